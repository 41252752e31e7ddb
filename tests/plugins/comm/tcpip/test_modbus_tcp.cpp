// Modbus TCP end to end: our TCP/IP port and Modbus master against a libmodbus slave on loopback,
// with the port as client and as server.
#include "Clstimecheck.h"
#include "ModbusPeer.h"
#include "TraceViewer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

using namespace tcptest;

namespace {

enum { MASTER_PROTOCOL = 5, MASTER_TIMEOUT = 6, PORT_SOCKET_TYPE = 5, PORT_PORT = 7, PORT_TIMEOUT = 8 };

class ModbusTcp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        portLib = std::make_unique<Library>("Vqxtcpip.so");
        masterLib = std::make_unique<Library>("Vqxmodbusmaster.so");
        ASSERT_TRUE(portLib->module && masterLib->module);
        port = portLib->create(qApp, nullptr, tntDeviceTree, false, nullptr);
        master = masterLib->create(qApp, port, tntDeviceTree, false, nullptr);
        ASSERT_TRUE(port && master);
        port->SetAddChildPinz(master);
        MasterRow(MASTER_PROTOCOL)->ItemIndex = 2;  // ModBus TCP
        SetMasterTimeout(kAnswerMs);
    }
    void TearDown() override
    {
        if (master)
            masterLib->destroy(master);
        if (port)
            portLib->destroy(port);
    }

    // The master's reply wait (the row's highest): an answering slave is never timed out, however
    // loaded the machine.
    static constexpr int kAnswerMs = 10000;
    // Cases that time a request out wait this; the time-out comes after it (less the little a
    // timer may fire early). A request that never ends is stopped by the backstop.
    static constexpr int kTimeoutMs = 5000;
    static constexpr int kTimedOutMinMs = kTimeoutMs - 100;
    static constexpr int kBackstopMs = 60000;

    // A request that times out ends once its time-out has passed. What ended one that did not is
    // told by its answer (a value, an exception's code, 10 for a line that is down) or by the
    // master's trace; its time only has the far backstop.
    static void ExpectEndedBy(bool timeOut, qint64 tookMs)
    {
        if (timeOut) {
            EXPECT_GE(tookMs, kTimedOutMinMs) << "the time-out was waited out";
        }
        EXPECT_LT(tookMs, kBackstopMs);
    }

    TPropValue* PortRow(int i) { return port->PropList->Items[i]; }
    TPropValue* MasterRow(int i) { return master->PropList->Items[i]; }
    void SetMasterTimeout(int ms)
    {
        MasterRow(MASTER_TIMEOUT)->SetValue(std::to_string(ms));
        master->PropertyChange(MasterRow(MASTER_TIMEOUT), MASTER_TIMEOUT, pctEdit, nullptr);
    }
    void PortClientTo(int p) { PortRow(PORT_PORT)->SetValue(std::to_string(p)); }
    int PortState() { return *static_cast<int*>(SendPinDevice(port, PD_GET_STATE).Data); }

    std::unique_ptr<Library> portLib, masterLib;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
};

struct Exchange {
    const char* name;
    uint8_t function;
    uint16_t address, quantity;
    std::vector<uint8_t> data;
    std::vector<uint8_t> expected;  // the reply data the master hands on
};

// The slave starts with coils off, discrete input i on when i % 3 == 0, holding register i =
// 3i + 1 and input register i = 1000 + i. Writes are read back by the next row.
const Exchange kExchanges[] = {
    {"read coils", 1, 0, 10, {}, {0x00, 0x00}},
    {"read discrete inputs", 2, 0, 10, {}, {0x49, 0x02}},
    {"read holding registers", 3, 2, 2, {}, {0x00, 0x07, 0x00, 0x0A}},
    {"read input registers", 4, 5, 1, {}, {0x03, 0xED}},
    {"write single coil", 5, 4, 0, {0xFF, 0x00}, {0xFF, 0x00}},
    {"coil 4 reads back on", 1, 0, 8, {}, {0x10}},
    {"write single register", 6, 100, 0, {0x12, 0x34}, {0x12, 0x34}},
    {"register 100 reads back", 3, 100, 1, {}, {0x12, 0x34}},
    {"write multiple coils", 15, 10, 10, {0xFF, 0x03}, {0x00, 0x0A, 0x00, 0x0A}},
    {"coils 10..19 read back", 1, 10, 10, {}, {0xFF, 0x03}},
    {"write multiple registers", 16, 200, 2, {0x00, 0x01, 0xBE, 0xEF}, {0x00, 0x02}},
    {"registers 200..201 read back", 3, 200, 2, {}, {0x00, 0x01, 0xBE, 0xEF}},
};

void RunExchanges(Requester& rq)
{
    for (const auto& x : kExchanges) {
        SCOPED_TRACE(x.name);
        const MbAnswer a = rq.Send(1, x.function, x.address, x.quantity, x.data);
        ASSERT_EQ(a.length, static_cast<int>(x.expected.size())) << "failure code " << int(a.code);
        EXPECT_EQ(a.data, x.expected);
    }
}

}  // namespace

TEST_F(ModbusTcp, ClientReadsAndWritesEveryFunctionCode)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    EXPECT_EQ(PortState(), 1);
    Requester rq{master, {}};
    RunExchanges(rq);
    master->Disconnect();
    EXPECT_EQ(PortState(), 0) << "the master disconnects its port";
}

TEST_F(ModbusTcp, ExceptionsComeAtOnceAndSilenceTimesOut)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    Requester rq{master, {}};
    struct Case {
        const char* name;
        uint8_t unit, function;
        uint16_t address, quantity;
        uint8_t code;
        bool timesOut;
    } cases[] = {
        {"illegal address: exception 2 without waiting", 1, 3, 5000, 1, 2, false},
        {"too many registers: exception 3", 1, 3, 0, 200, 3, false},
        {"a unit that does not answer: 7 after the time-out", 99, 3, 0, 1, 7, true},
        {"the link works after a time-out", 1, 3, 0, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetMasterTimeout(c.timesOut ? kTimeoutMs : kAnswerMs);
        QElapsedTimer t;
        t.start();
        const MbAnswer a = rq.Send(c.unit, c.function, c.address, c.quantity);
        const qint64 took = t.elapsed();
        EXPECT_EQ(rq.answers, 1) << "exactly one answer";
        if (c.code == 0) {
            EXPECT_EQ(a.length, 2);
        } else {
            EXPECT_EQ(a.length, -1);
            EXPECT_EQ(a.code, c.code);
        }
        ExpectEndedBy(c.timesOut, took);
        rq.answers = 0;
    }
}

TEST_F(ModbusTcp, RequestsFromAWorkerThreadReachTheSocketThroughTheMainThread)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    std::atomic<int> ok{0}, failed{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Requester rq{master, {}};
        for (int i = 0; i < 100; ++i) {
            port->SetLock();
            const MbAnswer a = rq.Send(1, 3, static_cast<uint16_t>(i), 1);
            port->SetUnLock();
            const int v = 3 * i + 1;
            if (a.length == 2 && a.data[0] == (v >> 8) && a.data[1] == (v & 0xFF))
                ++ok;
            else
                ++failed;
        }
        done = true;
    });
    WaitUntil([&] { return done.load(); }, 30000);
    worker.join();
    EXPECT_EQ(ok.load(), 100);
    EXPECT_EQ(failed.load(), 0);
}

// Each device on a master connects it again, on the main thread, while the units of a device
// connected before send through it on their workers, each holding the port lock (the connect
// never takes it). A worker's request, the line's mode, the master's connected flag and the
// port's traffic clock, which the connect writes again as they stand, stay whole.
TEST_F(ModbusTcp, AWorkerSendsWhileTheMainThreadConnectsTheMasterAgain)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    auto* clock = static_cast<TTimeCounter*>(SendPinDevice(port, PD_GET_TIME_COUNTER).Data);
    ASSERT_NE(clock, nullptr);
    constexpr int kRequests = 100;
    std::atomic<bool> go{false}, done{false};
    std::atomic<int> ok{0}, connectedSeen{0}, negativeReadings{0};
    std::thread worker([&] {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Requester rq{master, {}};
        for (int i = 0; i < kRequests; ++i) {
            port->SetLock();
            // The frame wait's look at the port's last traffic, as a unit takes it.
            if (clock->GetElapsed() < 0)
                ++negativeReadings;
            if (master->Connected)
                ++connectedSeen;
            const MbAnswer a = rq.Send(1, 3, static_cast<uint16_t>(i), 1);
            port->SetUnLock();
            const int v = 3 * i + 1;
            if (a.length == 2 && a.data[0] == (v >> 8) && a.data[1] == (v & 0xFF))
                ++ok;
        }
        done = true;
    });
    bool allConnected = true;
    go = true;
    // As a device's connect does: the master, then the port's traffic clock restarted.
    WaitUntil(
        [&] {
            allConnected = master->Connect(nullptr) && allConnected;
            clock->Restart();
            return done.load();
        },
        60000);
    worker.join();
    EXPECT_EQ(ok.load(), kRequests);
    EXPECT_EQ(connectedSeen.load(), kRequests);
    EXPECT_EQ(negativeReadings.load(), 0);
    EXPECT_TRUE(allConnected);
    // The line stays the one it was: a request after the connects is answered on it.
    Requester rq{master, {}};
    const MbAnswer a = rq.Send(1, 4, 5, 1);
    ASSERT_EQ(a.length, 2) << "failure code " << int(a.code);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0x03, 0xED}));
}

TEST_F(ModbusTcp, PeerThatClosesShowsInStateFailsAtOnceAndReconnects)
{
    SlaveProcess slave({"listen", "--close-after", "2"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    Requester rq{master, {}};
    EXPECT_EQ(rq.Send(1, 3, 0, 1).length, 2);
    EXPECT_EQ(rq.Send(1, 3, 1, 1).length, 2);
    ASSERT_TRUE(WaitUntil([&] { return PortState() == 0; })) << "the port shows the loss";
    QElapsedTimer t;
    t.start();
    const MbAnswer a = rq.Send(1, 3, 0, 1);
    EXPECT_EQ(a.length, -1);
    EXPECT_EQ(a.code, 10) << "the connection is down: nothing is sent";
    ExpectEndedBy(false, t.elapsed());
    // A later Connect of the chain opens the socket again.
    master->Disconnect();
    ASSERT_TRUE(master->Connect(nullptr));
    EXPECT_EQ(PortState(), 1);
    EXPECT_EQ(rq.Send(1, 4, 0, 1).data, (std::vector<uint8_t>{0x03, 0xE8}));
}

TEST_F(ModbusTcp, ServerModeServesASlaveThatConnectsOut)
{
    vqxtest::THeldPort held;
    const int p = held.Port;
    PortRow(PORT_SOCKET_TYPE)->ItemIndex = 0;
    port->PropertyChange(PortRow(PORT_SOCKET_TYPE), PORT_SOCKET_TYPE, pctSelect, nullptr);
    PortRow(PORT_PORT)->SetValue(std::to_string(p));
    held.Release();
    ASSERT_TRUE(master->Connect(nullptr));
    SlaveProcess slave({"connect", QString::number(p)});
    ASSERT_EQ(slave.WaitLine("CONNECTED"), "");
    Requester rq{master, {}};
    // The accept comes through the main thread's event loop; the first request may race it.
    ASSERT_TRUE(WaitUntil([&] { return rq.Send(1, 4, 0, 1).length == 2; }, 60000));
    RunExchanges(rq);
    master->Disconnect();
    EXPECT_EQ(PortState(), 0);
}

TEST_F(ModbusTcp, FaultsEndEachRequestOnceWithTheirCodeAndTheNextGetsTheRightValues)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    Requester rq{master, {}};
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        uint16_t address;
        int code;  // 0: the right value comes
        bool timesOut;
        int minMs;  // the reply's own pieces take this at least
        bool reconnect;
        const char* after = nullptr;  // a command to the slave once the request has ended
        const char* why = nullptr;    // the master's trace line that tells what ended the request
    } cases[] = {
        {"no reply: 7 after the time-out", {"silent 1"}, 3, 7, true, 0, false},
        // The slave keeps the reply back until the request has timed out, then sends it: it
        // waits on the line when the next request goes out.
        {"late reply: 7, and the next request does not take it", {"hold 0"}, 3, 7, true, 0, false, "release"},
        {"a stale transaction id in front is passed over", {"stale 1"}, 3, 0, false, 0, false},
        {"a reply to another transaction only: 7", {"crc 1"}, 3, 7, true, 0, false},
        {"a garbage byte in front", {"prefix AA"}, 3, 0, false, 0, false},
        {"exception: its code at once", {}, 5000, 2, false, 0, false},
        {"reply in pieces", {"split 5 100"}, 3, 0, false, 90, false},
        {"wrong function code: 7 at once", {"fn 4"}, 3, 7, false, 0, false, nullptr,
         "function 4, 3 awaited"},
        {"short reply: 4 at once", {"short 2"}, 3, 4, false, 0, false},
        {"connection closed mid-request: 10 at once", {"close"}, 3, 10, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& cmd : c.commands)
            ASSERT_EQ(slave.Command(cmd), "ok") << cmd;
        SetMasterTimeout(c.timesOut ? kTimeoutMs : kAnswerMs);
        const int trace = c.why ? vqxtest::BindOwnTraceSocket(kBackstopMs) : -1;
        if (c.why) {
            ASSERT_GE(trace, 0);
            vqxtest::TraceLinesArrived(trace);
        }
        rq.answers = 0;
        QElapsedTimer t;
        t.start();
        const MbAnswer a = rq.Send(1, 3, c.address, 1);
        const qint64 took = t.elapsed();
        EXPECT_EQ(rq.answers, 1) << "exactly one report";
        if (c.code == 0) {
            EXPECT_EQ(a.data, (std::vector<uint8_t>{0x00, static_cast<uint8_t>(3 * c.address + 1)}));
        } else {
            EXPECT_EQ(a.length, -1);
            EXPECT_EQ(a.code, c.code);
        }
        EXPECT_GE(took, c.minMs);
        ExpectEndedBy(c.timesOut, took);
        if (c.why) {
            const std::string line = vqxtest::ReceiveTraceLine(trace, c.why);
            EXPECT_NE(line.find(c.why), std::string::npos) << "what ended the request: " << line;
            vqxtest::UnbindOwnTraceSocket(trace);
        }
        if (c.after) {
            ASSERT_EQ(slave.Command(c.after), "ok") << c.after;
        }
        SetMasterTimeout(kAnswerMs);  // the requests below are answered
        if (c.reconnect) {
            EXPECT_EQ(rq.Send(1, 3, 7, 1).code, 10) << "every later request fails with 10 until a reconnect";
            master->Disconnect();
            ASSERT_TRUE(master->Connect(nullptr));
        }
        // The next request gets the right values, whatever the fault left behind.
        rq.answers = 0;
        const MbAnswer next = rq.Send(1, 3, 7, 1);
        EXPECT_EQ(rq.answers, 1);
        EXPECT_EQ(next.data, (std::vector<uint8_t>{0x00, 22})) << "failure code " << int(next.code);
    }
}

TEST_F(ModbusTcp, RequestsAtTheLimitsAreAnsweredAndPastThemNothingIsSent)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    Requester rq{master, {}};
    struct Case {
        uint8_t function;
        uint16_t quantity;
        int dataBytes;
        int replyLength;  // -1: refused with 3, nothing on the wire
    } cases[] = {
        {1, 2000, 0, 250}, {1, 2001, 0, -1}, {1, 0, 0, -1},  {2, 2000, 0, 250}, {2, 2001, 0, -1},
        {3, 125, 0, 250},  {3, 126, 0, -1},  {3, 0, 0, -1},  {4, 125, 0, 250},  {4, 126, 0, -1},
        {15, 1968, 246, 4}, {15, 1969, 247, -1}, {16, 123, 246, 2}, {16, 124, 248, -1}, {16, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("function " + std::to_string(c.function) + " quantity " + std::to_string(c.quantity));
        const std::string before = slave.Command("frames");
        const MbAnswer a = rq.Send(1, c.function, 0, c.quantity, std::vector<uint8_t>(static_cast<size_t>(c.dataBytes)));
        const std::string after = slave.Command("frames");
        if (c.replyLength < 0) {
            EXPECT_EQ(a.length, -1);
            EXPECT_EQ(a.code, 3);
            EXPECT_EQ(after, before) << "the slave saw no frame";
        } else {
            EXPECT_EQ(a.length, c.replyLength) << "failure code " << int(a.code);
            EXPECT_NE(after, before);
        }
    }
}

// The main thread stays blocked until the worker has its reply (or a bound passes): a reply that
// needed the main thread would come only once it is free again.
TEST_F(ModbusTcp, AWorkerIsServedWhileTheMainThreadIsBlocked)
{
    SlaveProcess slave({"listen"});
    PortClientTo(slave.Port());
    ASSERT_TRUE(master->Connect(nullptr));
    std::atomic<bool> mainBlocked{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> answeredWhileBlocked{false};
    std::atomic<int> length{-2};
    std::thread worker([&] {
        while (!mainBlocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Requester rq{master, {}};
        port->SetLock();
        length = rq.Send(1, 3, 0, 10).length;
        port->SetUnLock();
        answeredWhileBlocked = mainBlocked.load();
        answered = true;
    });
    QTimer::singleShot(0, [&] {
        mainBlocked = true;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answered && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mainBlocked = false;
    });
    WaitUntil([&] { return answered.load(); }, 60000);
    worker.join();
    EXPECT_EQ(length.load(), 20);
    EXPECT_TRUE(answeredWhileBlocked.load()) << "the reply waited for the main thread";
}

TEST_F(ModbusTcp, SlaveKeepsAMapPerUnitAndListensOnAFixedPort)
{
    vqxtest::THeldPort held;
    const int fixed = held.Port;
    held.Release();
    SlaveProcess slave({"listen", "--port", QString::number(fixed)});
    ASSERT_EQ(slave.Port(), fixed);
    PortClientTo(fixed);
    ASSERT_TRUE(master->Connect(nullptr));
    Requester rq{master, {}};
    ASSERT_EQ(slave.Command("set h 10 777 2"), "ok");
    EXPECT_EQ(rq.Send(2, 3, 10, 1).data, (std::vector<uint8_t>{0x03, 0x09})) << "unit 2 holds 777";
    EXPECT_EQ(rq.Send(1, 3, 10, 1).data, (std::vector<uint8_t>{0x00, 31})) << "unit 1 keeps 3i + 1";
    EXPECT_EQ(rq.Send(2, 6, 11, 0, {0x00, 0x2A}).length, 2);
    EXPECT_EQ(slave.Command("get h 11 2"), "value 42");
    EXPECT_EQ(slave.Command("get h 11"), "value 34") << "a write to unit 2 leaves unit 1 alone";
}
