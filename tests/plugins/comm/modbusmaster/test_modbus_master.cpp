// The Modbus master plug-in: rows and settings, its life with a port, and its requests.
#include "modbusmaster/ClsInterface.h"
#include "CommTestSupport.h"
#include "modbusmaster/Library.h"
#include "MbRequest.h"
#include "Modbusm.h"
#include "PanelLines.h"
#include "Tracedaq.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <thread>

using commtest::CreateFake;
using commtest::FakeOf;
using commtest::Hex;
using commtest::HexOf;

namespace {

// Builds a reply as the line would carry it. AppendCRC16 gets only a pointer and the length of the
// frame proper, so the two bytes for the check sum must be there before the call: five bytes in,
// seven out, with the length passed as 5.
std::vector<unsigned char> WithCrc(std::vector<unsigned char> f)
{
    f.resize(f.size() + 2);
    AppendCRC16(f.data(), static_cast<unsigned short>(f.size() - 2));
    return f;
}

// What reached one requester's closure.
struct TRequester {
    // Atomic, and raised last in OnRead, so that whoever sees the new count also sees the Length
    // and Data that belong to it.
    std::atomic<int> Reports{0};
    int Length = 0;
    std::vector<unsigned char> Data;
    // A negative length means failure, and then data holds a single byte, the failure code. That
    // is why one byte is copied for -1; using the length itself there would give an end pointer
    // before the start.
    static void OnRead(void* o, void*, int, int length, const void* data)
    {
        auto* r = static_cast<TRequester*>(o);
        r->Length = length;
        const auto* p = static_cast<const unsigned char*>(data);
        r->Data.assign(p, p + (length < 0 ? 1 : length));
        ++r->Reports;
    }
    DoNotifyUpdate Closure() { return DoNotifyUpdate(&OnRead, this); }
};

// Sends one request through the same parameter block a device plug-in would pass. The request and
// its data stay in the caller's memory and are only pointed to, which works because the master is
// done with them when SendData returns. The byte count is a uint8_t, so data may hold at most 255
// bytes.
int Send(TPinzVqx* master, int slave, int fn, int addr, int qty, const std::vector<unsigned char>& data = {})
{
    TMbRequest req{static_cast<uint8_t>(slave), static_cast<uint8_t>(fn), static_cast<uint16_t>(addr),
                   static_cast<uint16_t>(qty), 0, static_cast<uint8_t>(data.size()), data.data()};
    TPinzSendParam block{0, 0, 0, &req};
    return master->SendData(&block, sizeof block);
}

// A master under a fake serial port that answers each frame with the reply the test sets.
class MasterTest : public ::testing::Test {
protected:
    // The port is made first because the master needs it as its parent. If the ASSERT ends SetUp
    // early, TearDown still runs and deletes a null master, which does nothing.
    void SetUp() override
    {
        port = CreateFake(PT_SERIAL);
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        ASSERT_NE(master, nullptr);
        port->SetAddChildPinz(master);
        entry = static_cast<mbm::ClsInterface*>(master->Entry());
        // The reply is delivered from inside the send call, on the sending thread. It therefore
        // reaches the master before OnSend has returned, and a test must set its answer before it
        // sends.
        FakeOf(port)->OnSend = [this](const void* d, int n) {
            const auto* p = static_cast<const unsigned char*>(d);
            lastFrame.assign(p, p + n);
            if (!answer.empty())
                FakeOf(port)->Deliver(answer);
            return n;
        };
    }
    // The master goes first: while connected it is registered on the port and takes itself off
    // when freed, so the port must still exist at that moment.
    void TearDown() override
    {
        DeletePinz(master);
        DeletePinz(port);
    }
    static void DeletePinz(TPinzVqx* p) { delete p; }
    TPropValue* Row(int i) { return master->PropList->Items[i]; }

    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    // Points into the master and is not deleted here; it must not be used once the master is gone.
    mbm::ClsInterface* entry = nullptr;
    // The whole reply with its check sum, sent back for each frame. Empty means the slave stays
    // silent and the request runs into its time-out.
    std::vector<unsigned char> answer;
    std::vector<unsigned char> lastFrame;
};

}  // namespace

TEST_F(MasterTest, NewMasterDefaults)
{
    // An ASSERT, since the table below reaches up to row 7 and a shorter list would be read past
    // its end.
    ASSERT_EQ(master->PropList->Count, 8);
    struct {
        int row;
        const char* name;
        const char* value;
    } rows[] = {{0, "General", ""}, {1, "Name", "ModBus Master"}, {2, "About", "..."}, {3, "ID", ""},
                {4, "Config", ""},  {5, "Protocol", ""},         {6, "Timeout", "1000"}, {7, "Retry", "3"}};
    for (const auto& r : rows) {
        EXPECT_STREQ(Row(r.row)->Name, r.name);
        EXPECT_STREQ(Row(r.row)->Value, r.value);
        EXPECT_EQ(Row(r.row)->ListIndex, r.row);
    }
    // The chosen protocol lives in ItemIndex, not in Value: the table above expects row 5 to have
    // an empty Value although RTU is selected.
    EXPECT_EQ(Row(5)->ItemIndex, 0);
    EXPECT_EQ(Row(5)->SelectedItem(), "RTU");
    EXPECT_STREQ(Row(6)->Unit, "msec");
    EXPECT_FALSE(Row(3)->Enabled);
    EXPECT_EQ(entry->Caption, "RTU");
    EXPECT_EQ(entry->State, 0);
    EXPECT_EQ(master->GetIcon(), nullptr);
    EXPECT_STREQ(master->GetName(), "ModBus Master");
    // GetName follows the Name row directly; no PropertyChange call is needed for it.
    Row(1)->SetValue("Line 3");
    EXPECT_STREQ(master->GetName(), "Line 3");
    master->SetDynamicID(17);
    EXPECT_STREQ(Row(3)->Value, "17");
}

// PinzCreate answers a refused placement with null. The same missing parent is refused in the
// device tree and accepted for a stand-alone master, so the node type decides there. A Modbus
// device is no parent for a master, though a serial or TCP port is.
TEST(MasterPlacement, NeedsAPortAsParent)
{
    TPinzVqx* serial = CreateFake(PT_SERIAL);
    TPinzVqx* tcp = CreateFake(PT_TCPIP);
    TPinzVqx* device = CreateFake(PT_MODBUS_DEVICE);
    struct {
        TPinzVqx* parent;
        TTreeNodeType type;
        bool accepted;
    } cases[] = {{serial, tntDeviceTree, true}, {tcp, tntDeviceTree, true}, {device, tntDeviceTree, false},
                 {nullptr, tntDeviceTree, false}, {nullptr, tntStandAlone, true}};
    for (const auto& c : cases) {
        TPinzVqx* m = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, c.parent, c.type, true, nullptr);
        EXPECT_EQ(m != nullptr, c.accepted);
        // Freed within the pass, while its parent still exists; for a refused case this deletes
        // null, which does nothing.
        delete m;
    }
    delete serial;
    delete tcp;
    delete device;
}

TEST_F(MasterTest, ReadConfigTable)
{
    // Each case gives the XML and what the rows must hold after it. A Retry that is missing,
    // unreadable or below -1 ends as 3, even in the case that follows one with a Retry of 1. 70000
    // is above the row's 10000; cut to 16 bits it would be 4464, a value the row would have
    // accepted.
    struct Case {
        const char* xml;
        intptr_t mode;
        const char* timeout;
        const char* retry;
    } cases[] = {
        {"<M><Mode>2</Mode><Timeout>500</Timeout></M>", 2, "500", "3"},
        {"<M><Mode>1</Mode><Timeout>500</Timeout><Retry>abc</Retry></M>", 1, "500", "3"},
        {"<M><Mode>0</Mode><Timeout>500</Timeout><Retry>-2</Retry></M>", 0, "500", "3"},
        {"<M><Mode>0</Mode><Timeout>500</Timeout><Retry>10</Retry></M>", 0, "500", "10"},
        {"<M><Mode>7</Mode><Timeout>500</Timeout><Retry>1</Retry></M>", 0, "500", "1"},    // not a protocol
        {"<M><Mode>x</Mode><Timeout>70000</Timeout><Retry>1</Retry></M>", 0, "1000", "1"},  // would wrap
        {"<M><Mode>2</Mode><Timeout></Timeout></M>", 2, "1000", "3"},  // an empty time-out is refused
        // A damaged time-out is refused, the row keeps its value; blanks around a number are read.
        {"<M><Mode>2</Mode><Timeout>abc</Timeout></M>", 2, "1000", "3"},
        {"<M><Mode>2</Mode><Timeout>2,5</Timeout></M>", 2, "1000", "3"},
        {"<M><Mode>2</Mode><Timeout>99999999999</Timeout></M>", 2, "1000", "3"},
        {"<M><Mode>2</Mode><Timeout> 500 </Timeout></M>", 2, "500", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Each case starts from 1000, so a 500 in the row can only come from this case's XML and
        // not from the one before.
        Row(6)->SetValue("1000");
        pugi::xml_document doc;
        doc.load_string(c.xml);
        master->ReadConfig(doc.first_child(), prtDeviceTree);
        EXPECT_EQ(Row(5)->ItemIndex, c.mode);
        // The caption must follow the loaded protocol, also when an unknown Mode fell back to
        // index 0.
        EXPECT_EQ(entry->Caption, Row(5)->SelectedItem());
        EXPECT_STREQ(Row(6)->Value, c.timeout);
        EXPECT_STREQ(Row(7)->Value, c.retry);
    }
}

TEST_F(MasterTest, RefusedStoredValuesAreTraced)
{
    // The catcher has to be in place before ReadConfig, which writes its traces during the call.
    commtest::TTraceCatcher traces;
    ASSERT_TRUE(traces.Ok());
    pugi::xml_document doc;
    // 65536 is the smallest number that 16 bits cannot hold. It would turn into 0, and 0 is a
    // time-out the row takes, so the refusal has to happen on the full number.
    doc.load_string("<M><Mode>9</Mode><Timeout>65536</Timeout></M>");
    master->ReadConfig(doc.first_child(), prtDeviceTree);
    EXPECT_TRUE(traces.Contains("stored Mode \"9\""));
    EXPECT_TRUE(traces.Contains("Timeout \"65536\" refused (ModBus Master): 1000 used"));
}

TEST_F(MasterTest, EmptyElementChangesNothingAndWriteConfigRoundTrips)
{
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("Master");
    // The element has no children yet, so this load must leave the time-out at its default.
    master->ReadConfig(node, prtDeviceTree);
    EXPECT_STREQ(Row(6)->Value, "1000");
    Row(5)->ItemIndex = 2;
    Row(6)->SetValue("250");
    Row(7)->SetValue("5");
    // A child left from an earlier save; WriteConfig must clear the element before it writes, or
    // old settings would pile up beside the new ones.
    node.append_child("Stale");
    master->WriteConfig(node);
    EXPECT_FALSE(node.child("Stale"));
    // The protocol is stored as its index, not as its text, so the order of the choices in the row
    // is part of the stored format.
    EXPECT_STREQ(node.child("Mode").text().get(), "2");
    EXPECT_STREQ(node.child("Timeout").text().get(), "250");
    EXPECT_STREQ(node.child("Retry").text().get(), "5");
    EXPECT_FALSE(node.child("Name"));
}

// Two kinds of refusal are kept apart: a whole number outside the limits gives pcrOutOfRange
// (20000, or a Retry of 101), and text that is no number gives pcrReject (12a, or nothing at all).
TEST_F(MasterTest, EditsOfTimeoutAndRetry)
{
    struct Case {
        int row;
        const char* value;
        TPropChangeResult result;
    } cases[] = {{6, "20000", pcrOutOfRange}, {6, "12a", pcrReject}, {6, "", pcrReject},  {6, "250", pcrOk},
                 {7, "-2", pcrOutOfRange},    {7, "101", pcrOutOfRange}, {7, "x", pcrReject}, {7, "-1", pcrOk}};
    for (const Case& c : cases) {
        // SetValue only places the text in the row, as typing does; PropertyChange then judges it
        // and hands an accepted value to the engine.
        Row(c.row)->SetValue(c.value);
        EXPECT_EQ(master->PropertyChange(Row(c.row), c.row, pctEdit, nullptr), c.result) << c.row << " " << c.value;
    }
    // 250 was the only time-out accepted in the loop. The three refused ones before it must not
    // have reached the engine later.
    EXPECT_EQ(entry->Engine->Timeout, 250);
    Row(6)->SetValue("");
    EXPECT_EQ(master->PropertyChange(Row(6), 6, pctEdit, nullptr), pcrReject);
    EXPECT_EQ(entry->Engine->Timeout, 250) << "a refused time-out leaves the one in use";
    // Zero is a legal time-out and must reach the engine as 0, unlike the empty text, which is
    // refused and not read as zero.
    Row(6)->SetValue("0");
    EXPECT_EQ(master->PropertyChange(Row(6), 6, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(entry->Engine->Timeout, 0);
}

// The master's Timeout and Retry read one way, typed or stored: a whole number within the row's
// limits, blanks around it allowed. What the project refuses (telling the panel and taking the
// default) the row refuses when typed, and what one takes the other takes.
TEST_F(MasterTest, TimeoutAndRetryTypedAndStoredGiveTheSameAnswers)
{
    vqxtest::TPanelLines panelLines;
    std::vector<std::string>& panel = panelLines.Lines;
    // Hands the master the closure through which it tells the panel of refusals. Without it the
    // list would stay empty and each refused case below would fail.
    SendPinDevice(master, PD_SET_TRACE, 0, 0, {}, &panelLines.Record);
    const struct {
        int Row;
        const char* Text;
        const char* Taken;  // null: refused
    } cases[] = {
        {6, "500", "500"}, {6, " 800 ", "800"}, {6, "0", "0"},   {6, "10000", "10000"}, {6, "10001", nullptr},
        {6, "2.5", nullptr}, {6, "1-5", nullptr}, {6, "", nullptr}, {6, "-1", nullptr},  {6, "abc", nullptr},
        {7, "-1", "-1"},   {7, "100", "100"},   {7, "101", nullptr}, {7, "-2", nullptr}, {7, "2.5", nullptr},
        {7, "", nullptr},
    };
    for (const auto& c : cases) {
        const bool timeout = c.Row == 6;
        SCOPED_TRACE(std::string(timeout ? "Timeout " : "Retry ") + c.Text);
        // Lines of the case before must go, because the comparison is with the complete list and
        // not with its last entry.
        panel.clear();
        const std::string element = timeout ? "Timeout" : "Retry";
        pugi::xml_document doc;
        doc.load_string(("<M><" + element + ">" + c.Text + "</" + element + "></M>").c_str());
        master->ReadConfig(doc.first_child(), prtDeviceTree);
        if (c.Taken) {
            // The row shows the number without its blanks: the stored text " 800 " becomes 800.
            EXPECT_STREQ(Row(c.Row)->Value, c.Taken);
            EXPECT_EQ(panel, std::vector<std::string>{});
        } else {
            // A refused stored value gives the default, not the last good one: before 10001 the
            // row had accepted 10000, yet it must now show 1000. The panel gets exactly one line,
            // for this case 3||Timeout "10001" refused (ModBus Master): 1000 used; Timeout takes 0
            // to 10000|
            EXPECT_STREQ(Row(c.Row)->Value, timeout ? "1000" : "3");
            EXPECT_EQ(panel, std::vector<std::string>{"3||" + element + " \"" + c.Text + "\" refused (ModBus Master): " +
                                                      (timeout ? "1000 used; Timeout takes 0 to 10000|"
                                                               : "3 used; Retry takes -1 to 100|")});
        }
        // The second half puts the same text through the typed path, overwriting what the load
        // left in the row.
        Row(c.Row)->SetValue(c.Text);
        const TPropChangeResult typed = master->PropertyChange(Row(c.Row), c.Row, pctEdit, nullptr);
        if (c.Taken) {
            EXPECT_EQ(typed, pcrOk);
            EXPECT_STREQ(Row(c.Row)->Value, c.Taken);
        } else {
            // Any refusal will do here, since a number out of range and a text that is no number
            // have different results.
            EXPECT_NE(typed, pcrOk);
        }
    }
}

TEST_F(MasterTest, ProtocolChoiceShowsAtOnceAndLocksWhileConnected)
{
    int notified = 0;
    // Counts only pctListChanged, so other notices sent on the way do not disturb the expected
    // single one.
    master->SetPropChangeResult(TPropChangeEvent(
        [](void* o, TPropValue*, int, TPropChangeType kind, void*) {
            if (kind == pctListChanged)
                ++*static_cast<int*>(o);
            return pcrOk;
        },
        &notified));
    Row(5)->ItemIndex = 2;
    // Setting ItemIndex alone tells nobody. This call is what renews the caption and sends the
    // list notice, before there is any connection.
    master->PropertyChange(Row(5), 5, pctSelect, nullptr);
    EXPECT_EQ(entry->Caption, "ModBus TCP");
    EXPECT_EQ(notified, 1);
    // The reply carries a pointer to a std::string, so it is checked for null before it is read.
    TPinDevice caption = SendPinDevice(master, PD_GET_CAPTION);
    ASSERT_NE(caption.Data, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(caption.Data), "ModBus TCP");
    ASSERT_TRUE(master->Connect(nullptr));
    EXPECT_TRUE(entry->Engine->TcpMode);
    // There are two locks with different spans: the protocol is locked from Connect to Disconnect,
    // the retry count only between DAQRun and DAQStop.
    EXPECT_TRUE(Row(5)->ReadOnly);
    master->DAQRun(drtAcquire);
    EXPECT_TRUE(Row(7)->ReadOnly);
    master->DAQStop(drtAcquire);
    EXPECT_FALSE(Row(7)->ReadOnly);
    master->Disconnect();
    EXPECT_FALSE(Row(5)->ReadOnly);
}

TEST_F(MasterTest, CopyTakesTimeoutAndProtocolOnly)
{
    // A second master under the same port. It must be deleted before the test ends, because
    // TearDown frees the port.
    TPinzVqx* other = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
    Row(5)->ItemIndex = 2;
    Row(6)->SetValue("777");
    Row(7)->SetValue("9");
    other->PropList->Items[1]->SetValue("Other");
    // Copies from master to other. Retry stays at other's default of 3 although the source holds
    // 9, and the name given to other stays as well.
    master->SetCopyPinz(other);
    EXPECT_EQ(other->PropList->Items[5]->ItemIndex, 2);
    EXPECT_STREQ(other->PropList->Items[6]->Value, "777");
    EXPECT_STREQ(other->PropList->Items[7]->Value, "3");
    EXPECT_STREQ(other->PropList->Items[1]->Value, "Other");
    delete other;
}

TEST_F(MasterTest, ShortLanguageSectionKeepsTheRestOfTheCaptions)
{
    pugi::xml_document doc;
    // Three texts for eight rows. They are matched by position, so rows 0 to 2 take them and the
    // rest must keep their captions instead of turning empty or being read past the end of the
    // list.
    doc.load_string("<DevicePin><_2><t>Allgemein</t><t>Name</t><t>Info</t></_2></DevicePin>");
    TXmlNode node = doc.first_child();
    SendPinDevice(master, PD_SET_LANGUAGE, 0, 0, {}, &node);
    EXPECT_STREQ(Row(0)->Name, "Allgemein");
    EXPECT_STREQ(Row(2)->Name, "Info");
    EXPECT_STREQ(Row(5)->Name, "Protocol");
    EXPECT_STREQ(Row(7)->Name, "Retry");
    EXPECT_EQ(entry->LangTexts.Count, 3);
}

TEST_F(MasterTest, ConnectRegistersOnThePortAndDisconnectDropsEverything)
{
    // A port that fails to open must leave nothing behind: state 0 and no read event on the port.
    FakeOf(port)->ConnectResult = false;
    EXPECT_FALSE(master->Connect(nullptr));
    EXPECT_EQ(entry->State, 0);
    EXPECT_EQ(FakeOf(port)->ReadEvents.Count(), 0);
    FakeOf(port)->ConnectResult = true;
    ASSERT_TRUE(master->Connect(nullptr));
    ASSERT_TRUE(master->Connect(nullptr));
    EXPECT_EQ(FakeOf(port)->ReadEvents.Count(), 1) << "a second connect keeps a single registration";
    EXPECT_EQ(entry->State, 1);
    // One listener and one failure closure are set only so that their removal by Disconnect can be
    // seen.
    TRequester child;
    master->SetAddReadEvent(nullptr, child.Closure());
    entry->SetOwnFail(mbm::ClsInterface::TOwnFail([](void*, unsigned char, bool) {}, &child));
    master->Disconnect();
    EXPECT_EQ(entry->State, 0);
    EXPECT_EQ(entry->ReadEvents.Count(), 0);
    EXPECT_FALSE(entry->OwnFail());
    // The master passes the disconnect on to its port, which notes it in the fake's log.
    EXPECT_NE(FakeOf(port)->Log.find("Disconnect"), std::string::npos);
}

TEST_F(MasterTest, FreedMasterIsNoLongerCalledByItsOpenPort)
{
    ASSERT_TRUE(master->Connect(nullptr));
    ASSERT_EQ(FakeOf(port)->ReadEvents.Count(), 1);
    DeletePinz(master);
    // Keeps TearDown from deleting the same master a second time.
    master = nullptr;
    EXPECT_EQ(FakeOf(port)->ReadEvents.Count(), 0);
    FakeOf(port)->Deliver(Hex("01 03 02 00 2A"));  // would reach the freed master's queue
}

TEST_F(MasterTest, RequestsReachTheRequesterBeforeSendDataReturns)
{
    ASSERT_TRUE(master->Connect(nullptr));
    TRequester child;
    master->SetAddReadEvent(nullptr, child.Closure());
    // The requester gets the payload without address, function and count: 01 03 04 00 07 00 0A
    // gives four bytes. A write of one register gives the value alone, 12 34. Failures have length
    // -1 and a code: 02 from the slave's exception, 07 for silence, 09 for a wrong check sum.
    // Function 9 ends with 01 and not with the 07 of an unanswered request.
    struct Case {
        int fn, addr, qty;
        std::vector<unsigned char> data;
        std::vector<unsigned char> answer;
        int length;
        std::string delivered;
    } cases[] = {
        {3, 0, 2, {}, WithCrc(Hex("01 03 04 00 07 00 0A")), 4, "00 07 00 0A"},
        {6, 1, 0, Hex("12 34"), WithCrc(Hex("01 06 00 01 12 34")), 2, "12 34"},
        {3, 0, 2, {}, WithCrc(Hex("01 83 02")), -1, "02"},
        {3, 0, 2, {}, {}, -1, "07"},
        {4, 0, 1, {}, Hex("01 04 02 00 07 00 00"), -1, "09"},
        {9, 0, 1, {}, {}, -1, "01"},
    };
    // A short wait, since the silent case has to run through it in full.
    Row(6)->SetValue("100");
    master->PropertyChange(Row(6), 6, pctEdit, nullptr);
    for (const Case& c : cases) {
        answer = c.answer;
        const int before = child.Reports;
        // SendData returns 0 for failed requests too; a failure shows only in what the closure is
        // given. The count is read straight after it without waiting, which is the point of the
        // test.
        EXPECT_EQ(Send(master, 1, c.fn, c.addr, c.qty, c.data), 0);
        EXPECT_EQ(child.Reports, before + 1);
        EXPECT_EQ(child.Length, c.length);
        EXPECT_EQ(HexOf(child.Data), c.delivered);
    }
}

TEST_F(MasterTest, RequestBeforeTheFirstConnectFailsAtOnce)
{
    TRequester child;
    // Read events can be registered before any Connect, and they hear of the failure as well.
    master->SetAddReadEvent(nullptr, child.Closure());
    // What ends the request is told by its code: 10, nothing sent, not 7 after the time-out. The
    // clock is only a far backstop.
    Row(6)->SetValue("10000");
    master->PropertyChange(Row(6), 6, pctEdit, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(master, 1, 3, 0, 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    EXPECT_EQ(child.Reports, 1);
    EXPECT_EQ(child.Length, -1);
    // Guards the index below: with no data, the read of element 0 would be out of bounds.
    ASSERT_EQ(child.Data.size(), 1u);
    EXPECT_EQ(int(child.Data[0]), 10) << "the master is offline: nothing went out";
    EXPECT_EQ(HexOf(child.Data), "0A");
    EXPECT_TRUE(FakeOf(port)->Log.find("SendData") == std::string::npos);
}

TEST_F(MasterTest, AfterDisconnectOnlyNewRegistrationsHear)
{
    ASSERT_TRUE(master->Connect(nullptr));
    TRequester early;
    // Registered before the disconnect, which drops it. The object lives on to the end of the
    // test, so a wrong call would be counted rather than hit freed memory.
    master->SetAddReadEvent(nullptr, early.Closure());
    master->Disconnect();
    ASSERT_TRUE(master->Connect(nullptr));
    TRequester late;
    master->SetAddReadEvent(nullptr, late.Closure());
    answer = WithCrc(Hex("01 03 02 00 07"));
    Send(master, 1, 3, 0, 1);
    EXPECT_EQ(early.Reports, 0);
    EXPECT_EQ(late.Reports, 1);
}

// The own failure closure hears of a failure first, then the read events; both are told whether
// the code is the device's exception code (the read event on channel MBF_DEVICE_EXCEPTION) or the
// master's own failure of the same number (channel 0).
TEST_F(MasterTest, OwnFailureClosureComesFirst)
{
    ASSERT_TRUE(master->Connect(nullptr));
    // Static, so that the lambdas can write to it without a capture; only a lambda without
    // captures converts to the plain function pointer a closure takes.
    static std::string order;
    entry->SetOwnFail(mbm::ClsInterface::TOwnFail(
        [](void*, unsigned char c, bool fromDevice) { order += "own" + std::to_string(c) + (fromDevice ? "d" : "m"); },
        nullptr));
    master->SetAddReadEvent(nullptr, DoNotifyUpdate([](void*, void*, int channel, int len, const void* data) {
        order += ",read" + std::to_string(len) + "@" + std::to_string(channel) + ":" +
                 std::to_string(*static_cast<const unsigned char*>(data));
    }, nullptr));
    // The strings are read from the left: own7m,read-1@0:7 means the own closure came first with
    // code 7 from the master, then a read event of length -1 on channel 0 with first byte 7. In
    // the next case the same 7 comes from the device, giving d and channel 1.
    const struct {
        const char* what;
        const char* timeout;
        std::vector<unsigned char> answer;
        const char* order;
    } cases[] = {
        {"the master's time-out", "0", {}, "own7m,read-1@0:7"},
        {"the device's exception 7", "1000", WithCrc(Hex("01 83 07")), "own7d,read-1@1:7"},
        {"the device's exception 4", "1000", WithCrc(Hex("01 83 04")), "own4d,read-1@1:4"},
        {"the master's wrong check sum", "1000", Hex("01 03 02 00 07 00 00"), "own9m,read-1@0:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        order.clear();
        // With a time-out of 0 and no answer the first case fails without a wait. The others get
        // 1000, and their replies come during the send.
        Row(6)->SetValue(c.timeout);
        master->PropertyChange(Row(6), 6, pctEdit, nullptr);
        answer = c.answer;
        Send(master, 1, 3, 0, 1);
        EXPECT_EQ(order, c.order);
    }
    entry->SetOwnFail({});
}

// The test page sends from the main thread while device workers send too: every request still
// ends with exactly one report, and the closure list survives registrations on all threads.
// Requesters on several threads hold the port's lock around their request, as the device
// plug-ins do; each hears exactly its own reply (the register echoes its address) and no other.
TEST_F(MasterTest, RequestsFromSeveralThreadsEachEndOnce)
{
    ASSERT_TRUE(master->Connect(nullptr));
    // Replaces the fixture's handler, whose answer and lastFrame would be shared by all threads.
    // This one works from the frame alone: byte 3 is the low half of the register address, so a
    // request for 0x12 is answered with the value 00 12.
    FakeOf(port)->OnSend = [this](const void* d, int n) {
        const auto* p = static_cast<const unsigned char*>(d);
        if (n >= 4)
            FakeOf(port)->Deliver(WithCrc({p[0], 3, 2, 0, p[3]}));
        return n;
    };
    constexpr int kRequesters = 4;
    constexpr int kEach = 40;
    struct TOwn {
        int Address = 0;
        std::atomic<int> Reports{0};
        std::atomic<int> Foreign{0};
        static void OnRead(void* o, void*, int, int length, const void* data)
        {
            auto* r = static_cast<TOwn*>(o);
            const auto* b = static_cast<const unsigned char*>(data);
            // A failure has length -1 and one data byte, so it counts as foreign too, and the
            // length test comes first to keep b[1] from being read in that case.
            if (length != 2 || b[0] != 0 || b[1] != r->Address)
                ++r->Foreign;
            ++r->Reports;
        }
    } own[kRequesters];
    auto run = [&](int t) {
        own[t].Address = 0x10 + t;
        const DoNotifyUpdate closure(&TOwn::OnRead, &own[t]);
        for (int i = 0; i < kEach; ++i) {
            // The lock spans registration, request and removal. While it is held no other
            // requester's closure is in the list, and since the reply comes before Send returns,
            // it can only reach this one. A lock around Send alone would let the replies reach the
            // closures of waiting threads.
            port->SetLock();
            master->SetAddReadEvent(nullptr, closure);
            Send(master, 1, 3, own[t].Address, 1);
            master->SetDelReadEvent(nullptr, closure);
            port->SetUnLock();
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < kRequesters; ++t)
        workers.emplace_back(run, t);
    // The main thread takes part as requester 0, after the workers have started, so that its
    // requests compete with theirs.
    run(0);
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < kRequesters; ++t) {
        EXPECT_EQ(own[t].Reports.load(), kEach) << "requester " << t;
        EXPECT_EQ(own[t].Foreign.load(), 0) << "requester " << t;
    }
    // After 160 requests the engine must be free again; a flag left set would mean some request
    // never finished.
    EXPECT_FALSE(entry->Engine->Busy);
}
