// The TCP/IP port plug-in as the host and the Modbus master use it: loaded from its library,
// driven through the plug-in object only, against real sockets on loopback.
#include "TcpTestSupport.h"
#include "PortLink.h"
#include "PortOpen.h"
#include "ChildProcess.h"
#include "PanelLines.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tcptest;

namespace {

enum { ROW_SOCKET_TYPE = 5, ROW_ADDRESS = 6, ROW_PORT = 7, ROW_TIMEOUT = 8, ROW_CLIENT_TYPE = 9, ROW_PEERS = 10 };

class TcpipPort : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        lib = std::make_unique<Library>("Vqxtcpip.so");
        ASSERT_TRUE(lib->module);
        port = lib->create(qApp, nullptr, tntDeviceTree, false, nullptr);
        ASSERT_TRUE(port);
    }
    void TearDown() override
    {
        if (port)
            lib->destroy(port);
        lib.reset();
    }

    TPropValue* Row(int i) { return port->PropList->Items[i]; }
    TPropChangeResult Edit(int i, const char* value)
    {
        Row(i)->SetValue(value);
        return port->PropertyChange(Row(i), i, pctEdit, nullptr);
    }
    TPropChangeResult Select(int i, int item)
    {
        Row(i)->ItemIndex = item;
        return port->PropertyChange(Row(i), i, pctSelect, nullptr);
    }
    int State() { return *static_cast<int*>(SendPinDevice(port, PD_GET_STATE).Data); }
    void ClientTo(int p, int timeoutMs = 10000)
    {
        Edit(ROW_PORT, std::to_string(p).c_str());
        Edit(ROW_TIMEOUT, std::to_string(timeoutMs).c_str());
    }
    // The port connected to peer as a client with reader's closure added, its link claimed;
    // null when any step failed.
    template <class Peer, class Reader>  // LoopbackPeer and RxCollector, declared below
    TPortLink* ClaimedLinkTo(Peer& peer, Reader& reader)
    {
        ClientTo(peer.Port());
        if (!port->Connect(nullptr))
            return nullptr;
        port->SetAddReadEvent(port, reader.Closure());
        if (!WaitUntil([&] { return peer.accepted.size() == 1; }))
            return nullptr;
        auto* link = static_cast<TPortLink*>(SendPinDevice(port, PD_GET_PORT_LINK).Data);
        return link && link->Claim(true) ? link : nullptr;
    }
    void ServerOn(int p)
    {
        Select(ROW_SOCKET_TYPE, 0);
        Edit(ROW_PORT, std::to_string(p).c_str());
    }

    std::unique_ptr<Library> lib;
    TPinzVqx* port = nullptr;
};

// A loopback server that the client mode connects to; keeps what it receives.
struct LoopbackPeer {
    QTcpServer server;
    QList<QTcpSocket*> accepted;
    QByteArray received;

    explicit LoopbackPeer(int port = 0)
    {
        server.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                accepted.append(s);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
            }
        });
    }
    int Port() const { return server.serverPort(); }
};

}  // namespace

TEST_F(TcpipPort, NewInstanceHasTheDocumentedRowsAndIdentity)
{
    EXPECT_EQ(port->Info.Type, PT_TCPIP);
    EXPECT_STREQ(port->Info.Name, "TCP/IP");
    EXPECT_STREQ(port->Info.Date, "2008.03.17");
    EXPECT_STREQ(port->Info.Description, "TCP/IP Communication Plugin Library");
    EXPECT_EQ(port->Info.NodeClass, ncContainer);
    ASSERT_EQ(port->PropList->Count, 11);
    struct Case {
        int row, kind;
        const char *name, *value;
        int item;
        bool enabled;
    } cases[] = {
        {0, pkCategory, "General", "", -1, true},
        {1, pkEdit, "Name", "TCP/IP", -1, true},
        {2, pkButton, "About", "...", -1, true},
        {3, pkStatic, "ID", "", -1, false},
        {4, pkCategory, "Config", "", -1, true},
        {5, pkList, "Socket Type", "", 1, true},
        {6, pkEdit, "Address", "127.0.0.1", -1, true},
        {7, pkEdit, "Port", "502", -1, true},
        {8, pkEdit, "Connection Timeout", "3000", -1, true},
        {9, pkList, "Client Type", "", 0, true},
        {10, pkEdit, "Allowed peers", "127.0.0.1", -1, false},  // a server row; client by default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Row(c.row)->Kind, c.kind);
        EXPECT_STREQ(Row(c.row)->Name, c.name);
        EXPECT_STREQ(Row(c.row)->Value, c.value);
        EXPECT_EQ(Row(c.row)->ItemIndex, c.item);
        EXPECT_EQ(Row(c.row)->Enabled, c.enabled);
    }
    EXPECT_EQ(*Row(ROW_SOCKET_TYPE)->Items, (TStrings{"Server", "Client"}));
    EXPECT_EQ(*Row(ROW_CLIENT_TYPE)->Items, (TStrings{"NonBlocking", "Blocking"}));
    EXPECT_STREQ(port->GetName(), "TCP/IP");
    ASSERT_NE(port->GetIcon(), nullptr);
    EXPECT_EQ(port->GetIcon(), port->GetIcon()) << "the icon is made once";
    port->SetDynamicID(42);
    EXPECT_STREQ(Row(3)->Value, "42");
    EXPECT_EQ(State(), 0);
}

TEST_F(TcpipPort, RowEditsAreCheckedAndSocketTypeTogglesRows)
{
    struct Case {
        int row;
        const char* value;
        TPropChangeResult expected;
    } cases[] = {
        {ROW_PORT, "0", pcrOutOfRange},    {ROW_PORT, "abc", pcrReject},   {ROW_PORT, "100000", pcrOutOfRange},
        {ROW_PORT, "65536", pcrOutOfRange}, {ROW_PORT, "65535", pcrOk}, {ROW_PORT, "502", pcrOk},     {ROW_TIMEOUT, "10001", pcrOutOfRange},
        {ROW_TIMEOUT, "0", pcrOk},         {ROW_TIMEOUT, "1 000", pcrReject}, {ROW_PEERS, "127.0.0.1, ::1", pcrOk},
        {ROW_PEERS, "10.0.0.300", pcrReject}, {ROW_PEERS, "", pcrOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Edit(c.row, c.value), c.expected) << "row " << c.row << " value " << c.value;

    EXPECT_EQ(Select(ROW_SOCKET_TYPE, 0), pcrChanged);
    for (int r : {ROW_ADDRESS, ROW_TIMEOUT, ROW_CLIENT_TYPE})
        EXPECT_FALSE(Row(r)->Enabled) << "server mode disables row " << r;
    EXPECT_TRUE(Row(ROW_PEERS)->Enabled);
    EXPECT_EQ(Select(ROW_SOCKET_TYPE, 1), pcrChanged);
    for (int r : {ROW_ADDRESS, ROW_TIMEOUT, ROW_CLIENT_TYPE})
        EXPECT_TRUE(Row(r)->Enabled) << "client mode enables row " << r;
    EXPECT_FALSE(Row(ROW_PEERS)->Enabled);

    // The About row asks the shell for the information form; here the shell answers 0.
    EXPECT_EQ(Edit(ROW_ADDRESS, "plc-7.local"), pcrOk);
    EXPECT_EQ(*static_cast<std::string*>(SendPinDevice(port, PD_GET_CAPTION).Data), "plc-7.local");
    EXPECT_NE(SendPinDevice(port, PD_GET_TIME_COUNTER).Data, nullptr);
    TPinzReadParam rp;
    rp.Code = 4;
    port->ReadParam(&rp);
    ASSERT_NE(rp.Data, nullptr);
    EXPECT_TRUE(*static_cast<bool*>(rp.Data));
}

TEST_F(TcpipPort, SettingsAreWrittenReadBackAndCopied)
{
    pugi::xml_document doc;
    TXmlNode empty = doc.append_child("Pin");
    port->ReadConfig(empty, prtDeviceTree);  // an empty element gets the defaults written
    const std::pair<const char*, const char*> defaults[] = {
        {"SocketType", "1"}, {"Address", "127.0.0.1"}, {"Port", "502"},
        {"TimeOut", "3000"}, {"ClientType", "0"},      {"AllowedPeers", "127.0.0.1"},
    };
    for (const auto& [name, text] : defaults)
        EXPECT_STREQ(empty.child(name).text().get(), text) << name;

    TXmlNode stored = doc.append_child("Stored");
    stored.append_child("SocketType").text().set("0");
    stored.append_child("Address").text().set("192.0.2.7");
    stored.append_child("Port").text().set("1502");
    stored.append_child("TimeOut").text().set("250");
    stored.append_child("ClientType").text().set("x");  // not a number: 0
    port->ReadConfig(stored, prtDeviceTree);
    EXPECT_EQ(Row(ROW_SOCKET_TYPE)->ItemIndex, 0);
    EXPECT_STREQ(Row(ROW_ADDRESS)->Value, "192.0.2.7");
    EXPECT_STREQ(Row(ROW_PORT)->Value, "1502");
    EXPECT_STREQ(Row(ROW_TIMEOUT)->Value, "250");
    EXPECT_EQ(Row(ROW_CLIENT_TYPE)->ItemIndex, 0);
    EXPECT_STREQ(Row(ROW_PEERS)->Value, "127.0.0.1") << "an older project keeps the default";

    // Writing twice into one element updates it instead of adding elements.
    Edit(ROW_PEERS, "127.0.0.1 127.0.0.5");
    port->WriteConfig(stored);
    port->WriteConfig(stored);
    int children = 0;
    for (TXmlNode c : stored.children()) {
        (void)c;
        ++children;
    }
    EXPECT_EQ(children, 6);
    EXPECT_STREQ(stored.child("AllowedPeers").text().get(), "127.0.0.1 127.0.0.5");

    // Copy into another port: address, port, time-out, client type, peers; not the socket type.
    TPinzVqx* other = lib->create(qApp, nullptr, tntDeviceTree, false, nullptr);
    Row(ROW_CLIENT_TYPE)->ItemIndex = 1;
    port->SetCopyPinz(other);
    TPropValue** o = other->PropList->Items;
    EXPECT_STREQ(o[ROW_ADDRESS]->Value, "192.0.2.7");
    EXPECT_STREQ(o[ROW_PORT]->Value, "1502");
    EXPECT_STREQ(o[ROW_TIMEOUT]->Value, "250");
    EXPECT_EQ(o[ROW_CLIENT_TYPE]->ItemIndex, 1);
    EXPECT_EQ(o[ROW_SOCKET_TYPE]->ItemIndex, 1);
    EXPECT_STREQ(o[ROW_PEERS]->Value, "127.0.0.1 127.0.0.5");
    lib->destroy(other);
}

// "Port" and "Connection Timeout" read one way, typed or stored: a whole number within the row's
// limits, blanks around it allowed. A stored time-out that is refused gives the default, a stored
// port that is none stays as it is and leaves the port unconnected (no other instrument is
// dialled); each is told in the panel. What the project refuses the row refuses when typed.
TEST_F(TcpipPort, PortAndTimeOutTypedAndStoredGiveTheSameAnswers)
{
    vqxtest::TPanelLines panelLines;
    std::vector<std::string>& panel = panelLines.Lines;
    SendPinDevice(port, PD_SET_TRACE, 0, 0, {}, &panelLines.Record);
    const struct {
        int Row;
        const char* Text;
        const char* Taken;  // null: refused
    } cases[] = {
        {ROW_TIMEOUT, "0", "0"},       {ROW_TIMEOUT, "10000", "10000"}, {ROW_TIMEOUT, " 250", "250"},
        {ROW_TIMEOUT, "2.5", nullptr}, {ROW_TIMEOUT, "1-5", nullptr},   {ROW_TIMEOUT, "", nullptr},
        {ROW_TIMEOUT, "10001", nullptr}, {ROW_PORT, "1", "1"},          {ROW_PORT, "65535", "65535"},
        {ROW_PORT, "1502 ", "1502"},   {ROW_PORT, "0", nullptr},        {ROW_PORT, "65536", nullptr},
        {ROW_PORT, "502.5", nullptr},  {ROW_PORT, "", nullptr},
    };
    for (const auto& c : cases) {
        const bool timeout = c.Row == ROW_TIMEOUT;
        SCOPED_TRACE(std::string(timeout ? "TimeOut " : "Port ") + c.Text);
        panel.clear();
        const std::string element = timeout ? "TimeOut" : "Port";
        pugi::xml_document doc;
        TXmlNode stored = doc.append_child("Stored");
        stored.append_child("Address").text().set("192.0.2.7");
        stored.append_child(element.c_str()).text().set(c.Text);
        stored.append_child(timeout ? "Port" : "TimeOut").text().set(timeout ? "502" : "3000");
        port->ReadConfig(stored, prtDeviceTree);
        if (c.Taken) {
            EXPECT_STREQ(Row(c.Row)->Value, c.Taken);
            EXPECT_EQ(panel, std::vector<std::string>{});
        } else if (timeout) {
            EXPECT_STREQ(Row(c.Row)->Value, "3000");
            EXPECT_EQ(panel, std::vector<std::string>{"3||TimeOut \"" + std::string(c.Text) +
                                                      "\" refused (TCP/IP 192.0.2.7): 3000 used; TimeOut takes 0 to 10000|"});
        } else {
            EXPECT_STREQ(Row(c.Row)->Value, c.Text);
            EXPECT_EQ(panel, std::vector<std::string>{"3||Port \"" + std::string(c.Text) +
                                                      "\" refused (TCP/IP 192.0.2.7): not connected; Port takes 1 to 65535|"});
            EXPECT_FALSE(port->Connect(nullptr)) << "no port is dialled in its place";
        }
        const TPropChangeResult typed = Edit(c.Row, c.Text);
        if (c.Taken) {
            EXPECT_EQ(typed, pcrOk);
            EXPECT_STREQ(Row(c.Row)->Value, c.Taken);
        } else {
            EXPECT_NE(typed, pcrOk);
        }
    }
}

TEST_F(TcpipPort, LanguageSectionRenamesRowsAndEntries)
{
    pugi::xml_document doc;
    TXmlNode section = doc.append_child("DevicePin").append_child("_1");
    for (int i = 0; i < 15; ++i)
        section.append_child("t").text().set(("T" + std::to_string(i)).c_str());
    TXmlNode lang = doc.child("DevicePin");
    SendPinDevice(port, PD_SET_LANGUAGE, 0, 0, {}, &lang);
    EXPECT_STREQ(Row(0)->Name, "T0");
    EXPECT_STREQ(Row(9)->Name, "T9");
    EXPECT_EQ(*Row(ROW_SOCKET_TYPE)->Items, (TStrings{"T10", "T11"}));
    EXPECT_EQ(*Row(ROW_CLIENT_TYPE)->Items, (TStrings{"T12", "T13"}));
    EXPECT_STREQ(Row(ROW_PEERS)->Name, "T14");
}

TEST_F(TcpipPort, ClientCarriesBytesBothWaysAndTakesEveryWaitingByte)
{
    LoopbackPeer peer;
    ClientTo(peer.Port());
    RxCollector rx;
    ASSERT_TRUE(port->Connect(nullptr));
    EXPECT_TRUE(port->Connected);
    EXPECT_EQ(State(), 1);
    for (int r : {ROW_SOCKET_TYPE, ROW_ADDRESS, ROW_PORT})
        EXPECT_FALSE(Row(r)->Enabled) << "row " << r << " is locked while open";
    port->SetAddReadEvent(port, rx.Closure());
    port->SetAddReadEvent(port, rx.Closure());  // the same pair is kept once
    ASSERT_TRUE(WaitUntil([&] { return peer.accepted.size() == 1; }));

    // 3000 bytes at once: more than one read of 1024 must not leave bytes in the socket.
    QByteArray block(3000, 0);
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7);
    peer.accepted[0]->write(block);
    peer.accepted[0]->flush();
    ASSERT_TRUE(WaitUntil([&] { return rx.Count() >= 3000; }, 60000)) << rx.Count() << " bytes came";
    EXPECT_EQ(rx.Count(), 3000u);
    EXPECT_EQ(std::memcmp(rx.bytes.data(), block.constData(), 3000), 0);
    for (int length : rx.lengths)
        EXPECT_LE(length, 1024 * 11) << "at most 1024 bytes a batch";
    EXPECT_EQ(rx.lastSender, port);
    EXPECT_NE(rx.lastThread, std::this_thread::get_id()) << "bytes arrive on the port's reader thread";
    ASSERT_FALSE(rx.firstTimes.empty());
    EXPECT_GT(rx.firstTimes[0], 40000.0) << "date-time in days since 1899-12-30";

    const unsigned char frame[] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    EXPECT_EQ(port->SendData(frame, sizeof frame), static_cast<int>(sizeof frame));
    ASSERT_TRUE(WaitUntil([&] { return peer.received.size() == sizeof frame; }));
    EXPECT_EQ(std::memcmp(peer.received.constData(), frame, sizeof frame), 0);

    // A second Connect while open keeps the connection.
    EXPECT_TRUE(port->Connect(nullptr));
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(peer.accepted.size(), 1);

    port->Disconnect();
    EXPECT_EQ(State(), 0);
    for (int r : {ROW_SOCKET_TYPE, ROW_ADDRESS, ROW_PORT})
        EXPECT_TRUE(Row(r)->Enabled);
    EXPECT_EQ(port->SendData(frame, sizeof frame), -1);
    // Disconnect dropped the registration: a new connection's bytes reach nobody.
    const size_t before = rx.Count();
    ASSERT_TRUE(port->Connect(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return peer.accepted.size() == 2; }));
    peer.accepted[1]->write("xyz");
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(rx.Count(), before);
}

TEST_F(TcpipPort, FailedConnectsWaitTheirTimeOutOrFailAtOnce)
{
    const vqxtest::THeldPort closed;  // refuses every dial to the case's end
    // A listener no case may reach: a dial to it would be taken into its queue, so a case that
    // fails "at once" is shown to fail before any dial, whatever the time-out row holds. The
    // time-out 0 case points the port at it; the refused port texts after it leave the port's
    // last number there, which a dial in spite of the refusal would reach.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at = Loopback("127.0.0.1", 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const int listening = ntohs(at.sin_port);
    const auto reached = [listener] {
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    };
    // A wait that ran to the time-out ends after it (less the little a timer may fire early).
    constexpr int kWaitMs = 3000;
    constexpr int kBackstopMs = 60000;
    struct Case {
        const char* name;
        std::string portText;
        int timeoutMs;
        bool waits;
    } cases[] = {
        {"nothing listens: the wait runs to the time-out", std::to_string(closed.Port), kWaitMs, true},
        {"time-out 0 fails at once, with no dial", std::to_string(listening), 0, false},
        {"port beyond 65535 is refused before any dial", "70000", kWaitMs, false},
        {"a port with a decimal point is no port", "502.5", kWaitMs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Row(ROW_PORT)->SetValue(c.portText);
        Row(ROW_TIMEOUT)->SetValue(std::to_string(c.timeoutMs));
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(port->Connect(nullptr));
        const qint64 took = t.elapsed();
        if (c.waits) {
            EXPECT_GE(took, kWaitMs - 100) << "the dial was tried until the time-out";
        }
        EXPECT_LT(took, kBackstopMs);
        EXPECT_FALSE(reached()) << "no dial reached the listener";
        EXPECT_EQ(State(), 0);
        EXPECT_FALSE(port->Connected);
        EXPECT_TRUE(Row(ROW_PORT)->Enabled) << "rows are enabled again after a failed connect";
    }
    close(listener);
}

namespace {

// What a port opening ahead reports, in order, beside what else the main thread ran meanwhile.
struct OpenRecorder {
    std::vector<std::string> events;
    bool onMainThread = true;
    void OnDone(bool opened)
    {
        onMainThread = onMainThread && vqx::IsMainThread();
        events.push_back(opened ? "opened" : "failed");
    }
    TPortOpen Request() { return {TClosure<void(bool)>::Of<&OpenRecorder::OnDone>(this)}; }
    bool Answered() const { return !events.empty() && events.back() != "posted"; }
};

int OpenAhead(TPinzVqx* port, TPortOpen* request)
{
    return SendPinDevice(port, PD_OPEN_PORT, 0, 0, {}, request).Result;
}

}  // namespace

TEST_F(TcpipPort, OpenAheadOfASilentPeerLeavesTheMainThreadFreeAndConnectTakesItsAnswer)
{
    vqxtest::THeldPort held;  // nothing listens: the dial is tried again until the time-out
    const int silent = held.Port;
    // Long enough that even a loaded machine turns the main thread's timer many times meanwhile.
    ClientTo(silent, 3000);
    OpenRecorder rec;
    TPortOpen request = rec.Request();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    ASSERT_EQ(OpenAhead(port, &request), 1);
    EXPECT_TRUE(rec.events.empty()) << "the answer comes later, never within the request";
    EXPECT_EQ(State(), 2) << "connecting";
    vqx::PostToMainThread([&] { rec.events.push_back("posted"); });
    ASSERT_TRUE(WaitUntil([&] { return rec.Answered(); }, 60000));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"posted", "failed"}));
    EXPECT_TRUE(rec.onMainThread);
    EXPECT_GE(ticks, 5) << "timers ran on the main thread during the wait";
    EXPECT_EQ(State(), 0);

    // Connect takes the answer given: a peer that starts listening now is not dialled.
    held.Release();
    LoopbackPeer late(silent);
    ASSERT_TRUE(late.server.isListening());
    EXPECT_FALSE(port->Connect(nullptr));
    EXPECT_FALSE(port->Connect(nullptr)) << "a second master on the port gets the same answer";
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(Row(ROW_PORT)->Enabled);
    vqxtest::RunPosted();
    EXPECT_EQ(late.accepted.size(), 0);

    // The pass ends: the port forgets the answer, and the next Connect dials.
    OpenAhead(port, nullptr);
    EXPECT_TRUE(port->Connect(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return late.accepted.size() == 1; }));
    EXPECT_EQ(rec.events.size(), 2u);
}

TEST_F(TcpipPort, OpenAheadOfAListeningPeerIsTheConnectionThatConnectUses)
{
    LoopbackPeer peer;
    ClientTo(peer.Port());
    OpenRecorder rec;
    TPortOpen request = rec.Request();
    ASSERT_EQ(OpenAhead(port, &request), 1);
    ASSERT_TRUE(WaitUntil([&] { return rec.Answered(); }));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"opened"}));
    EXPECT_EQ(State(), 1);
    EXPECT_TRUE(port->Connect(nullptr));
    OpenAhead(port, nullptr);
    EXPECT_EQ(State(), 1) << "the end of the pass keeps a line that Connect took";
    const unsigned char b[] = {7, 8, 9};
    EXPECT_EQ(port->SendData(b, 3), 3);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.size() == 3; }));
    EXPECT_EQ(peer.accepted.size(), 1) << "one connection: Connect did not dial again";
    EXPECT_EQ(OpenAhead(port, &request), 0) << "an open port has nothing to open ahead";
}

TEST_F(TcpipPort, OpenAheadGivenUpOrNotTakenLeavesNothingOpen)
{
    // Given up while dialling: no answer, and no connection reaches a peer that starts later.
    vqxtest::THeldPort heldSilent;
    const int silent = heldSilent.Port;
    ClientTo(silent, 10000);
    OpenRecorder rec;
    TPortOpen request = rec.Request();
    ASSERT_EQ(OpenAhead(port, &request), 1);
    OpenAhead(port, nullptr);
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(Row(ROW_ADDRESS)->Enabled);
    heldSilent.Release();
    LoopbackPeer late(silent);
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(late.accepted.size(), 0);

    // Opened, but the pass ended before any Connect took it: closed again.
    ASSERT_EQ(OpenAhead(port, &request), 1);
    ASSERT_TRUE(WaitUntil([&] { return rec.Answered(); }));
    ASSERT_TRUE(WaitUntil([&] { return late.accepted.size() == 1; }));
    OpenAhead(port, nullptr);
    EXPECT_EQ(State(), 0);
    EXPECT_TRUE(WaitUntil([&] { return late.accepted[0]->state() == QAbstractSocket::UnconnectedState; }))
        << "the peer sees the line closed";

    // Connect while the dial is still under way (the host stopped waiting): it fails at once
    // and gives the dial up, so no answer follows and no peer is reached.
    rec.events.clear();
    vqxtest::THeldPort heldSlow;
    const int slow = heldSlow.Port;
    ClientTo(slow, 10000);
    ASSERT_EQ(OpenAhead(port, &request), 1);
    EXPECT_FALSE(port->Connect(nullptr));
    EXPECT_EQ(State(), 0);
    heldSlow.Release();
    LoopbackPeer later(slow);
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(later.accepted.size(), 0);
    OpenAhead(port, nullptr);

    // A port freed while it dials calls nobody.
    rec.events.clear();
    const vqxtest::THeldPort unanswered;
    ClientTo(unanswered.Port, 10000);
    ASSERT_EQ(OpenAhead(port, &request), 1);
    lib->destroy(port);
    port = nullptr;
    vqxtest::RunPosted();
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(TcpipPort, PortsThatOpenAtOnceAreLeftToConnect)
{
    OpenRecorder rec;
    TPortOpen request = rec.Request();
    ServerOn(0);
    EXPECT_EQ(OpenAhead(port, &request), 0) << "a server listens at once";
    EXPECT_EQ(State(), 0);
    Select(ROW_SOCKET_TYPE, 1);
    const vqxtest::THeldPort refusing;
    ClientTo(refusing.Port, 0);
    EXPECT_EQ(OpenAhead(port, &request), 0) << "time-out 0 fails at once";
    EXPECT_TRUE(Row(ROW_PORT)->Enabled);
    vqxtest::RunPosted();
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(TcpipPort, RemoteCloseShowsInStateAndConnectWorksAgain)
{
    LoopbackPeer peer;
    ClientTo(peer.Port());
    ASSERT_TRUE(port->Connect(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return peer.accepted.size() == 1; }));
    peer.accepted[0]->close();
    ASSERT_TRUE(WaitUntil([&] { return State() == 0; })) << "the loss shows in the state";
    const unsigned char b[] = {1, 2, 3};
    EXPECT_EQ(port->SendData(b, 3), -1) << "a send after the loss fails at once";
    ASSERT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(State(), 1);
    ASSERT_TRUE(WaitUntil([&] { return peer.accepted.size() == 2; }));
    EXPECT_EQ(port->SendData(b, 3), 3);
    ASSERT_TRUE(WaitUntil([&] { return peer.received.size() == 3; }));
}

TEST_F(TcpipPort, AClaimedLinkIsReadByItsPumpOnlyWhichWaitsItsTimeOutWhenNothingCame)
{
    LoopbackPeer peer;
    RxCollector rx;
    TPortLink* link = ClaimedLinkTo(peer, rx);
    ASSERT_TRUE(link);

    // Bytes that wait before the pump, and bytes that come while it waits: every byte once, in
    // order, on the pumping thread.
    peer.accepted[0]->write(QByteArray("\x01\x02\x03", 3));
    peer.accepted[0]->flush();
    int pumped = 0;
    ASSERT_TRUE(WaitUntil([&] {
        pumped += std::max(0, link->Pump(10));
        return rx.Count() >= 3;
    }));
    EXPECT_EQ(pumped, 3);
    const int peerFd = static_cast<int>(peer.accepted[0]->socketDescriptor());
    std::thread late([peerFd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const unsigned char b[] = {4, 5};
        (void)!::send(peerFd, b, sizeof b, 0);
    });
    const int got = link->Pump(60000);
    late.join();
    EXPECT_EQ(got, 2) << "the pump waited for the bytes that came meanwhile";
    EXPECT_EQ(rx.bytes, (std::vector<unsigned char>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rx.lastThread, std::this_thread::get_id()) << "the pump hands its bytes on on its own thread";

    // Nothing comes: each pump waits its whole time-out, whether or not the one before it found
    // bytes waiting at once.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(link->Pump(120), 0) << "round " << round;
        EXPECT_GE(t.elapsed(), 115) << "round " << round;
    }
    EXPECT_EQ(rx.Count(), 5u);

    // The other side closes: a pump tells that the link is down.
    peer.accepted[0]->close();
    int last = 0;
    ASSERT_TRUE(WaitUntil([&] {
        last = link->Pump(10);
        return last < 0;
    }));
    EXPECT_FALSE(link->LinkUp());
    link->Claim(false);
    port->Disconnect();
}

TEST_F(TcpipPort, APumpForTheOnlyReadEventHandsTheBytesOverAsTheyCame)
{
    LoopbackPeer peer;
    RxCollector own, other;
    TPortLink* link = ClaimedLinkTo(peer, own);
    ASSERT_TRUE(link);
    struct Sink {
        std::vector<unsigned char> bytes;
        void Take(const unsigned char* data, int length) { bytes.insert(bytes.end(), data, data + length); }
    } sink;
    const auto raw = TPortLink::TRawSink::Of<&Sink::Take>(&sink);
    auto pumpUntil = [&](size_t total) {
        return WaitUntil([&] {
            link->PumpOnly(10, own.Closure(), raw);
            return sink.bytes.size() + own.Count() + other.Count() >= total;
        });
    };

    // The closure is the port's only read event: the bytes come as they came, no record made.
    peer.accepted[0]->write(QByteArray("\x01\x02\x03", 3));
    peer.accepted[0]->flush();
    ASSERT_TRUE(pumpUntil(3));
    EXPECT_EQ(sink.bytes, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(own.Count(), 0u);

    // Another read event is there as well: both take the records, as from any pump.
    port->SetAddReadEvent(port, other.Closure());
    peer.accepted[0]->write(QByteArray("\x04\x05", 2));
    peer.accepted[0]->flush();
    ASSERT_TRUE(pumpUntil(3 + 4));
    EXPECT_EQ(sink.bytes.size(), 3u);
    EXPECT_EQ(own.bytes, (std::vector<unsigned char>{4, 5}));
    EXPECT_EQ(other.bytes, (std::vector<unsigned char>{4, 5}));

    // A pump for a closure that is not registered at all hands the records on as well.
    port->SetDelReadEvent(port, other.Closure());
    peer.accepted[0]->write(QByteArray("\x06", 1));
    peer.accepted[0]->flush();
    ASSERT_TRUE(WaitUntil([&] {
        link->PumpOnly(10, other.Closure(), raw);
        return own.Count() >= 3;
    }));
    EXPECT_EQ(own.bytes, (std::vector<unsigned char>{4, 5, 6}));
    EXPECT_EQ(sink.bytes.size(), 3u);
    link->Claim(false);
    port->Disconnect();
}

TEST_F(TcpipPort, SendsFromWorkerThreadsArriveWholeAndInOrder)
{
    LoopbackPeer peer;
    ClientTo(peer.Port());
    ASSERT_TRUE(port->Connect(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return peer.accepted.size() == 1; }));
    constexpr int kThreads = 3, kFrames = 200, kFrameSize = 8;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i) {
                unsigned char f[kFrameSize];
                std::memset(f, 0, sizeof f);
                f[0] = static_cast<unsigned char>(t);
                f[1] = static_cast<unsigned char>(i);
                // The device plug-ins serialise their requests with the port lock.
                port->SetLock();
                if (port->SendData(f, kFrameSize) != kFrameSize)
                    ++bad;
                port->SetUnLock();
            }
        });
    const int total = kThreads * kFrames * kFrameSize;
    const bool all = WaitUntil([&] { return peer.received.size() >= total; }, 60000);
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(all || WaitUntil([&] { return peer.received.size() >= total; }, 60000));
    EXPECT_EQ(bad.load(), 0);
    ASSERT_EQ(peer.received.size(), total);
    // Frames are whole and each worker's frames keep their order.
    int next[kThreads] = {};
    for (int off = 0; off < total; off += kFrameSize) {
        const int t = static_cast<unsigned char>(peer.received[off]);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(static_cast<unsigned char>(peer.received[off + 1]), static_cast<unsigned char>(next[t]++));
    }
}

TEST_F(TcpipPort, ServerCarriesBytesOfEveryClientAndSendsToAll)
{
    vqxtest::THeldPort held;
    const int p = held.Port;
    ServerOn(p);
    held.Release();
    ASSERT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(State(), 1);
    RxCollector rx;
    port->SetAddReadEvent(port, rx.Closure());
    const unsigned char hello[] = {0xAA, 0x55};
    EXPECT_EQ(port->SendData(hello, 2), 0) << "no client yet";

    const int a = ConnectFrom("127.0.0.1", p);
    const int b = ConnectFrom("127.0.0.1", p);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both clients' bytes reach the same closure.
    ASSERT_EQ(send(a, "AB", 2, 0), 2);
    ASSERT_TRUE(WaitUntil([&] { return rx.Count() == 2; }));
    ASSERT_EQ(send(b, "CD", 2, 0), 2);
    ASSERT_TRUE(WaitUntil([&] { return rx.Count() == 4; }));
    EXPECT_EQ(std::string(rx.bytes.begin(), rx.bytes.end()), "ABCD");

    EXPECT_EQ(port->SendData(hello, 2), 2);
    for (int fd : {a, b}) {
        std::vector<unsigned char> got;
        WaitUntil([&] { return ReadSome(fd, &got, 1) < 0 || got.size() >= 2; });
        EXPECT_EQ(got, (std::vector<unsigned char>{0xAA, 0x55}));
    }
    // Clients that leave are dropped from the list.
    close(a);
    close(b);
    ASSERT_TRUE(WaitUntil([&] { return port->SendData(hello, 2) == 0; }));
    port->Disconnect();
    EXPECT_EQ(State(), 0);
    EXPECT_LT(ConnectFrom("127.0.0.1", p), 0) << "the server no longer listens";
}

TEST_F(TcpipPort, ServerClosesPeersNotInAllowedPeersAndSaysSo)
{
    std::vector<std::string> status;
    struct Sink {
        std::vector<std::string>* lines;
        void Receive(const char* m) { lines->push_back(m); }
    } sink{&status};
    TWzTrace trace(TWzTrace::Receiver::Of<&Sink::Receive>(&sink));
    TWzTrace* tracePtr = &trace;
    SendPinDevice(port, PD_SET_TRACE, 0, 0, {}, &tracePtr);

    vqxtest::THeldPort held;
    const int p = held.Port;
    ServerOn(p);
    held.Release();
    ASSERT_TRUE(port->Connect(nullptr));
    RxCollector rx;
    port->SetAddReadEvent(port, rx.Closure());

    struct Case {
        const char* allowed;
        const char* from;
        bool accepted;
    } cases[] = {
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1, 127.0.0.2", "127.0.0.2", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allowed) + " <- " + c.from);
        ASSERT_EQ(Edit(ROW_PEERS, c.allowed), pcrOk);
        status.clear();
        rx.Clear();
        const int fd = ConnectFrom(c.from, p);
        ASSERT_GE(fd, 0);
        send(fd, "hi", 2, MSG_NOSIGNAL);
        std::vector<unsigned char> got;
        if (c.accepted) {
            // The bytes reach the closure; the connection is still open after them.
            EXPECT_TRUE(WaitUntil([&] { return rx.Count() >= 2; }));
            EXPECT_EQ(ReadSome(fd, &got, 300), 0) << "the connection stays open";
            EXPECT_EQ(rx.Count(), 2u);
            EXPECT_TRUE(status.empty());
        } else {
            EXPECT_TRUE(WaitUntil([&] { return ReadSome(fd, &got, 1) < 0; })) << "the connection is closed";
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(rx.Count() == 0) << "no byte of a refused peer reaches the closures";
            // The reader thread closes the connection and posts the message to the main thread.
            WaitUntil([&] { return !status.empty(); }, 60000);
            ASSERT_EQ(status.size(), 1u);
            EXPECT_NE(status[0].find(c.from), std::string::npos) << status[0];
            EXPECT_NE(status[0].find("Allowed peers"), std::string::npos) << status[0];
        }
        close(fd);
        WaitUntil([&] { return port->SendData("x", 1) == 0; }, 60000);
    }
}

// A port whose thread cannot start does not connect and says why in the host's message panel,
// once: the host itself only hears that the connect failed. Once there is room again it connects.
TEST_F(TcpipPort, APortWhoseThreadCannotStartSaysSoInThePanel)
{
    VQX_EXPECT_THREAD_CASE_PASSES("TcpipPort.DISABLED_APortWhoseThreadCannotStartSaysSoInAFreshProcess");
}

// Run by the case above: each open is tried while the address space may grow by 3 MB only, so no
// thread's 8 MB stack fits. Nothing before has ended a thread whose stack could be taken again.
TEST_F(TcpipPort, DISABLED_APortWhoseThreadCannotStartSaysSoInAFreshProcess)
{
    vqxtest::TPanelLines panel;
    SendPinDevice(port, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    LoopbackPeer peer;
    ASSERT_TRUE(peer.server.isListening());
    vqxtest::THeldPort heldServer;
    const int serverPort = heldServer.Port;
    const std::string why = ", its thread could not start (no thread left to the program)";
    struct Case {
        const char* name;
        bool server, ahead;
    } const cases[] = {{"client", false, false}, {"client opened ahead", false, true}, {"server", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.Lines.clear();
        if (c.server) {
            ServerOn(serverPort);
            heldServer.Release();
        }
        else
            ClientTo(peer.Port());
        OpenRecorder rec;
        TPortOpen request = rec.Request();
        {
            vqxtest::TAddressGrowthLimit tight(3LL << 20);
            ASSERT_TRUE(tight.Set);
            if (c.ahead) {
                ASSERT_EQ(OpenAhead(port, &request), 1);
                ASSERT_TRUE(WaitUntil([&] { return rec.Answered(); }));
                EXPECT_EQ(rec.events, std::vector<std::string>{"failed"});
            }
            EXPECT_FALSE(port->Connect(nullptr));
            if (c.ahead) {
                EXPECT_FALSE(port->Connect(nullptr)) << "a second master on the port takes the same answer";
                OpenAhead(port, nullptr);
            }
        }
        EXPECT_EQ(State(), 0);
        const std::string where = c.server ? "TCP/IP server port " + std::to_string(serverPort) + " : not listening"
                                           : "TCP/IP 127.0.0.1:" + std::to_string(peer.Port()) + " : not connected";
        EXPECT_EQ(panel.Lines, std::vector<std::string>{"4||" + where + why + "|"});
        port->Disconnect();
    }
    panel.Lines.clear();
    Select(ROW_SOCKET_TYPE, 1);
    ClientTo(peer.Port());
    EXPECT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(panel.Lines, std::vector<std::string>{});
    port->Disconnect();
}
