// The request procedure and a unit against the libmodbus TCP slave through our TCP/IP port and
// Modbus master: queued and direct requests, a silent slave, the check's follow-up reads, an
// IO point's write-back, and the sample meter's read all and grid writes.
#include "PortLock.h"
#include "ModbusPeer.h"

#include "RequestRecorder.h"
#include "ClsValueList.h"
#include "CommaLocale.h"
#include "PanelLines.h"
#include "Tracedaq.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsReadProp.h"
#include "runtime/ClsWriteProp.h"
#include "runtime/FormUnitParamValue.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tcptest;
using namespace mbdev;

namespace {


std::string Reg(const std::string& name, int address, const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>4</ParamType><Address>" +
           std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra + "</P>";
}

class MbDevicePeer : public ::testing::Test {
protected:
    MbDevicePeer() = default;
    explicit MbDevicePeer(const QStringList& slaveArgs) : slave(slaveArgs) {}
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(rig.Open(slave.Port()));
        port = rig.Port;
        master = rig.Master;
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
        req.Bind(*proc);
    }
    void TearDown() override
    {
        proc.reset();
    }
    bool PortFree() { return vqxtest::PortLockFreeSoon(port, 60000); }
    std::unique_ptr<TDeviceXML> Entry(const std::string& params)
    {
        const std::string path = dir.path().toStdString() + "/d.dev";
        std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params>" + params + "</Params></Dev>";
        auto e = std::make_unique<TDeviceXML>();
        if (!e->Load(path))
            return nullptr;
        return e;
    }

    SlaveProcess slave{QStringList{"listen"}};
    TcpMasterRig rig;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    TRequester req;
    QTemporaryDir dir;
};

TEST_F(MbDevicePeer, QueuedAndDirectRequestsReachTheRegisters)
{
    ASSERT_TRUE(proc->SetWriteRequest(1, wtHolding, 100, 0x1234, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "R,N,"; }, 60000));
    EXPECT_EQ(slave.Command("get h 100"), "value 4660");

    req.Log.clear();
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 2, 2, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "R,N,"; }, 60000));
    EXPECT_EQ(req.Bytes, (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x0A}));

    req.Log.clear();
    ASSERT_TRUE(proc->LockPort());
    ASSERT_TRUE(proc->SendRead(1, otInput, 5, 1));
    proc->UnlockPort();
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "DR,"; }, 60000));
    EXPECT_EQ(req.DirectBytes, (std::vector<uint8_t>{0x03, 0xED}));

    req.Log.clear();
    ASSERT_TRUE(proc->LockPort());
    const uint8_t words[] = {0x00, 0x01, 0xBE, 0xEF};
    ASSERT_TRUE(proc->SendWriteMulti(1, wtHolding, 200, 4, words));
    proc->UnlockPort();
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "DR,"; }, 60000));
    EXPECT_EQ(slave.Command("get h 201"), "value 48879");
}

TEST_F(MbDevicePeer, ASilentSlaveFailsEachRequestAndFreesThePort)
{
    ASSERT_EQ(slave.Command("silent 1"), "ok");
    ASSERT_TRUE(proc->LockPort());
    ASSERT_TRUE(proc->SendRead(1, otHolding, 0, 1));
    proc->UnlockPort();
    EXPECT_EQ(req.Log, "DF,") << "the failure reaches the sender at once";
    EXPECT_EQ(req.Code, 7);
    EXPECT_TRUE(PortFree());

    req.Log.clear();
    ASSERT_EQ(slave.Command("silent 3"), "ok");
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 0, 1, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "F,N,"; }, 60000));
    EXPECT_TRUE(PortFree());
    // The slave answers again.
    req.Log.clear();
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 3, 1, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "R,N,"; }, 60000));
    EXPECT_EQ(req.Bytes, (std::vector<uint8_t>{0x00, 0x0A}));
}

TEST_F(MbDevicePeer, TheCheckReadsItsFollowUpItemsOnce)
{
    auto entry = Entry("<Device><FrameInterval>5</FrameInterval></Device><Param>" + Reg("pv", 1) +
                       Reg("fw", 20, "<ValueAct>2</ValueAct>") + Reg("hw", 21, "<ValueAct>2</ValueAct>") +
                       "</Param><IOList><I>0</I></IOList>");
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.SetCommProc(proc.get());
    u.SetConnectCheckResult(1, "ANY", 1, 1);
    ASSERT_EQ(u.ReadProps.Count, 1);
    // Both items answered, the read object then deleted itself.
    ASSERT_TRUE(WaitUntil([&] { return u.ReadProps.Count == 0; }, 60000));
    EXPECT_EQ(u.Values[1]->Value, 3 * 20 + 1);
    EXPECT_EQ(u.Values[2]->Value, 3 * 21 + 1);
    EXPECT_TRUE(PortFree());
}

TEST_F(MbDevicePeer, ASilentFollowUpReadGivesUpAndFreesThePort)
{
    auto entry = Entry("<Param>" + Reg("fw", 20, "<ValueAct>2</ValueAct>") + "</Param>");
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.SetCommProc(proc.get());
    ASSERT_EQ(slave.Command("silent 1"), "ok");
    u.SetConnectCheckResult(1, "ANY", 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return u.ReadProps.Count == 0; }, 60000));
    EXPECT_EQ(u.Values[0]->Value, 0) << "a timed-out item is dropped without a result";
    EXPECT_TRUE(PortFree());
}

TEST_F(MbDevicePeer, AnIOWriteBehindASelectorLandsOnItsItemsRegister)
{
    auto entry = Entry("<Param><S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name><Data>256</Data></I>"
                       "<I><Name>B</Name><Data>512</Data></I></List></S>" +
                       Reg("pv", 1) + "</Param><IOList><I>1</I></IOList>");
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.SetCommProc(proc.get());
    ASSERT_EQ(u.IOList.Count, 2);
    TIOList& b = u.IOList[1];
    EXPECT_EQ(b.SourceName, "B.pv");
    int done = -1;
    const TIOWriteDone onDone([](void* self, int r) { *static_cast<int*>(self) = r; }, &done);
    const uint8_t value[] = {0x39, 0x05};  // 0x0539, as the value lies in memory
    ASSERT_EQ(b.WriteValue(&b, -1, onDone, value, 2, 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 60000));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(slave.Command("get h 513"), "value 1337");
    EXPECT_EQ(slave.Command("get h 1"), "value 4") << "the parameter's own address is untouched";
}

// IO points a description places at 65536 and at -1 (told at load): their write-back is refused
// before the wire, answered as failed, and never lands on register 0 or 65535.
TEST_F(MbDevicePeer, APointOutsideTheAddressSpaceIsNeverWritten)
{
    auto entry = Entry("<Param>" + Reg("far", 65536) + Reg("below", -1) + Reg("pv", 1) +
                       "</Param><IOList><I>0</I><I>1</I><I>2</I></IOList>");
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.SetCommProc(proc.get());
    ASSERT_EQ(u.IOList.Count, 3);
    ASSERT_EQ(slave.Command("set h 0 7"), "ok");
    const int before = std::atoi(slave.Command("frames").substr(7).c_str());
    const uint8_t value[] = {0x39, 0x05};
    for (int i : {0, 1}) {
        SCOPED_TRACE(u.IOList[i].SourceName);
        int done = -1;
        const TIOWriteDone onDone([](void* self, int r) { *static_cast<int*>(self) = r; }, &done);
        TIOList& point = u.IOList[i];
        ASSERT_EQ(point.WriteValue(&point, -1, onDone, value, 2, 0, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 60000));
        EXPECT_EQ(done, 0);
    }
    EXPECT_EQ(std::atoi(slave.Command("frames").substr(7).c_str()), before) << "nothing reached the slave";
    EXPECT_EQ(slave.Command("get h 0"), "value 7");
    // The point in range is written as before.
    int done = -1;
    const TIOWriteDone onDone([](void* self, int r) { *static_cast<int*>(self) = r; }, &done);
    TIOList& pv = u.IOList[2];
    ASSERT_EQ(pv.WriteValue(&pv, -1, onDone, value, 2, 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 60000));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(slave.Command("get h 1"), "value 1337");
    EXPECT_TRUE(PortFree());
}

// A slave whose maps cover every register, 0 to 65535, and a unit of a description loaded from
// text, written to through its grid as the operator types.
class SpanPeer : public MbDevicePeer {
protected:
    SpanPeer() : MbDevicePeer(QStringList{"listen", "--items", "65536"}) {}
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        MbDevicePeer::TearDown();
    }
    void Open(const std::string& params)
    {
        entry = Entry("<Device><FrameInterval>5</FrameInterval></Device><Param>" + params + "</Param>");
        ASSERT_TRUE(entry);
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string(), -1, -1);
        ASSERT_TRUE(unit->DeviceBase);
        unit->DeviceBase->ResetPropValues();
        unit->SetCommProc(proc.get());
        unit->ConnectState = 1;
        unit->StartReadAll();
        ASSERT_TRUE(WaitUntil([&] { return !unit->ReadingAll; }, 60000));
    }
    TParamValue& V(const std::string& name)
    {
        for (TParamValue* v : unit->Values)
            if (v->Param->Name == name)
                return *v;
        ADD_FAILURE() << name;
        return *unit->Values[0];
    }
    TPropValue* Row(const std::string& name) { return unit->DeviceBase->PropValues[V(name).Param->PropIndex]; }
    // Types text into the row (or picks item pick) and waits until the write has ended.
    void Edit(const std::string& name, const std::string& text, int pick = -1)
    {
        TPropValue* row = Row(name);
        if (pick >= 0) {
            row->ItemIndex = pick;
        } else {
            row->ItemIndex = -1;
            row->SetValue(text);
        }
        unit->OnPropertyChange(row, V(name).Param->PropIndex, pick >= 0 ? pctSelect : pctEdit, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
    }
    int Frames() { return std::atoi(slave.Command("frames").substr(7).c_str()); }

    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
};

std::string Field(const std::string& name, const std::string& fields)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><R>3</R><W>2</W>" + fields + "</P>";
}

// Two-register values counted down (AddrUpDown 1: the address names the last register) are read
// and written at the same two registers, and a register the description does not give as a number
// is never read or written, in place of register 0 or any other. What the slave receives, as it
// logs writes ("16:first=word,word;"): 70000 = 0x00011170 is the words 1 and 4464, high word first.
TEST_F(SpanPeer, ACountedDownPairIsReadAndWrittenWhereTheLoadPutsItAndNoNumberNamesNoRegister)
{
    const auto down = [](const std::string& name, int address) {
        return Field(name, "<ParamType>6</ParamType><Address>" + std::to_string(address) +
                               "</Address><Size>2</Size><AddrUpDown>1</AddrUpDown>");
    };
    const auto word = [](const std::string& name, const std::string& address) {
        return Field(name, "<ParamType>4</ParamType>" + address + "<Size>1</Size>");
    };
    for (const char* c : {"set h 0 1", "set h 1 4464", "set h 65534 1", "set h 65535 4464", "set h 2 9"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    const int before = Frames();
    ASSERT_NO_FATAL_FAILURE(Open(down("at 0", 0) + down("at 1", 1) + down("at 65535", 65535) +
                                 word("abc", "<Address>abc</Address>") + word("missing", "") +
                                 word("4e4", "<Address>4e4</Address>")));
    // Read all asked the two pairs and nothing else: no request for a register nobody gave.
    EXPECT_EQ(Frames() - before, 2);
    EXPECT_EQ(V("at 1").Value, 70000);
    EXPECT_EQ(V("at 65535").Value, 70000);
    slave.Command("writes");

    vqxtest::TPanelLines panel;
    unit->Trace = &panel.Trace;
    const struct {
        const char* Name;
        const char* Text;
        const char* Writes;  // what the slave received
        const char* Panel;   // empty: written
    } cases[] = {
        {"at 1", "70000", "writes 16:0=1,4464;", ""},
        {"at 65535", "70000", "writes 16:65534=1,4464;", ""},
        {"at 0", "70000", "writes ", "at 0: \"70000\" has no register: its address is outside 0 ~ 65535"},
        {"abc", "5", "writes ", "abc: \"5\" has no register: its description gives none"},
        {"missing", "5", "writes ", "missing: \"5\" has no register: its description gives none"},
        {"4e4", "5", "writes ", "4e4: \"5\" has no register: its description gives none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Text);
        ASSERT_EQ(slave.Command("set h 0 7"), "ok");
        panel.Lines.clear();
        ASSERT_NO_FATAL_FAILURE(Edit(c.Name, c.Text));
        EXPECT_EQ(slave.Command("writes"), c.Writes);
        if (*c.Panel)
            EXPECT_EQ(panel.Lines, std::vector<std::string>{"4||Unit 1, " + std::string(c.Panel) + ": nothing written|"});
        else
            EXPECT_EQ(panel.Lines, std::vector<std::string>{});
    }
    EXPECT_EQ(slave.Command("get h 2"), "value 9") << "the register after the pair at 1 is untouched";
    unit->Trace = nullptr;

    // Write all sends what a grid edit sends: each pair where it is read, nothing for the rest.
    for (TParamValue* v : unit->Values) {
        v->ReadState = 0;
        v->Value = 70000;
    }
    unit->StartWriteAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
    EXPECT_EQ(slave.Command("writes"), "writes 16:0=1,4464;16:65534=1,4464;");
    EXPECT_TRUE(PortFree());
}

// An on/off row shows the item whose value was read, whatever the order its description lists
// the items in, and a pick writes the picked item's value. A Min..Max its register holds no value
// of (300 ~ 400 on an unsigned byte) lets no value through, each refusal naming that cause.
TEST_F(SpanPeer, AnOnOffRowShowsTheItemReadAndARangeNoRegisterHoldsWritesNothing)
{
    const std::string onOff = Field("run", "<ParamType>9</ParamType><Address>10</Address><Size>1</Size><List>"
                                           "<I><Name>On</Name><Data>1</Data></I><I><Name>Off</Name><Data>0</Data></I></List>");
    const std::string offOn = Field("hold", "<ParamType>9</ParamType><Address>11</Address><Size>1</Size><List>"
                                            "<I><Name>Off</Name><Data>0</Data></I><I><Name>On</Name><Data>1</Data></I></List>");
    const std::string byte = Field("level", "<ParamType>2</ParamType><Address>12</Address><Size>1</Size>"
                                            "<Min>300</Min><Max>400</Max>");
    for (const char* c : {"set h 10 1", "set h 11 1", "set h 12 7"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    ASSERT_NO_FATAL_FAILURE(Open(onOff + offOn + byte));
    ASSERT_EQ(unit->ReadAllState, 1);
    EXPECT_EQ(Row("run")->ItemIndex, 0) << "On, listed first";
    EXPECT_EQ(Row("hold")->ItemIndex, 1) << "On, listed second";
    ASSERT_EQ(slave.Command("set h 10 0"), "ok");
    unit->StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit->ReadingAll; }, 60000));
    EXPECT_EQ(Row("run")->ItemIndex, 1) << "Off, listed second";
    slave.Command("writes");

    vqxtest::TPanelLines panel;
    unit->Trace = &panel.Trace;
    ASSERT_NO_FATAL_FAILURE(Edit("run", "", 0));
    EXPECT_EQ(slave.Command("writes"), "writes 6:10=1;") << "On picked";
    for (const char* text : {"350", "5", "255"}) {
        SCOPED_TRACE(text);
        panel.Lines.clear();
        ASSERT_NO_FATAL_FAILURE(Edit("level", text));
        EXPECT_EQ(slave.Command("writes"), "writes ");
        EXPECT_EQ(panel.Lines, std::vector<std::string>{"4||Unit 1, level: \"" + std::string(text) +
                                                        "\" cannot be written: its range 300 ~ 400 lies outside "
                                                        "what its register holds, 0 ~ 255: nothing written|"});
    }
    unit->Trace = nullptr;
}

TEST_F(MbDevicePeer, ABlockWriteWithoutAPointGoesThroughTheWriteWorker)
{
    auto entry = Entry("<Param>" + Reg("pv", 1) + "</Param><IOList><I>0</I></IOList>");
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    u.SetCommProc(proc.get());
    ASSERT_EQ(u.IOList.Count, 1);
    TIOList& b = u.IOList[0];
    int done = -1;
    const TIOWriteDone onDone([](void* self, int r) { *static_cast<int*>(self) = r; }, &done);

    // The block goes to the registers it names, as it is.
    const uint8_t block[] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(b.WriteValue(nullptr, -1, onDone, block, 4, wtHolding, 300), 1);
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 60000));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(slave.Command("get h 300"), "value 4660");
    EXPECT_EQ(slave.Command("get h 301"), "value 22136");
    done = -1;
    ASSERT_EQ(b.WriteValue(nullptr, 99, onDone, block, 4, wtHolding, 300), 1) << "unit 99 stays silent";
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 60000));
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(PortFree());
}

// Read all on the demo meter: its read-all list holds the model text and the alarm limit, so two
// requests reach the slave; the IO rows, which read all does not read, show no number afterwards.
TEST_F(MbDevicePeer, ReadAllShowsWhatItReadAndNoNumberForTheRest)
{
    TDeviceXML entry;
    ASSERT_TRUE(entry.Load(std::string(VQX_SOURCE_DIR) + "/samples/Device/DemoMeter.dev"));
    TDeviceUnit unit(&entry, 1, -1, std::string(), -1, -1);
    ASSERT_TRUE(unit.DeviceBase);
    unit.DeviceBase->ResetPropValues();
    unit.SetCommProc(proc.get());
    unit.ConnectState = 1;
    // "DM-200" from register 2 on (address 3 less the start address 1), two characters a register.
    // The alarm limit at address 11: register 10.
    for (const char* c : {"set h 2 17485", "set h 3 11570", "set h 4 12336", "set h 5 0", "set i 1 70", "set h 10 45"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    const int before = std::atoi(slave.Command("frames").substr(7).c_str());
    unit.StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit.ReadingAll; }, 60000));
    ASSERT_EQ(unit.ReadAllState, 1);
    EXPECT_EQ(std::atoi(slave.Command("frames").substr(7).c_str()) - before, 2);
    int unread = 0;
    for (TParamValue* v : unit.Values) {
        TPropValue* row = unit.DeviceBase->PropValues[v->Param->PropIndex];
        SCOPED_TRACE(v->Param->Name);
        if (v->Param->Name == "Model") {
            EXPECT_EQ(v->ReadState, 1);
            EXPECT_STREQ(row->Value, "DM-200");
            continue;
        }
        if (v->Param->Name == "Alarm limit") {
            EXPECT_EQ(v->ReadState, 1);
            EXPECT_TRUE(row->Enabled);
            EXPECT_STREQ(row->Value, "45");
            continue;
        }
        ASSERT_EQ(v->ReadState, 0);
        ++unread;
        EXPECT_FALSE(row->Enabled);
        if (row->Kind == pkList)
            EXPECT_EQ(row->ItemIndex, -1);
        else
            EXPECT_STREQ(row->Value, "");
    }
    EXPECT_EQ(unread, 5) << "counter, constant, both long values and the pulse";
}

// The demo slave as the README starts it, options only: it listens on the demo project's port
// 15020 and answers as the demo meter (unit 1: hardware version 2, software version 11).
TEST(DemoSlaveValueList, TheReadmeCommandServesTheDemoOnItsPort)
{
    EnsureApplication();
    {
        // Taken by a demo already running (or anything else): nothing to check here.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(probe, 0);
        int on = 1;
        setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(15020);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        close(probe);
        if (!free)
            GTEST_SKIP() << "port 15020 is taken";
    }
    SlaveProcess demo{QStringList{"--demo"}};
    ASSERT_EQ(demo.Port(), 15020);
    EXPECT_EQ(demo.Command("get h 0 1"), "value 2");
    EXPECT_EQ(demo.Command("get h 1 1"), "value 11");
}

// "Save Parameter Value" after a read all of the demo meter against the demo slave: the list
// shows what was read (the model text of holding registers 2-5, the alarm limit of holding
// register 10 = 3 * 10 + 1) and the files written from it carry the same rows.
TEST(DemoSlaveValueList, ShowsTheValuesReadAll)
{
    EnsureApplication();
    SlaveProcess demo{QStringList{"listen", "--demo"}};
    TcpMasterRig rig;
    ASSERT_TRUE(rig.Open(demo.Port()));
    TMbmCommProc proc;
    proc.SetMaster(rig.Master);
    ASSERT_TRUE(proc.Connect());
    TDeviceXML entry;
    ASSERT_TRUE(entry.Load(std::string(VQX_SOURCE_DIR) + "/samples/Device/DemoMeter.dev"));
    TDeviceUnit unit(&entry, 1, -1, std::string(), -1, -1);
    ASSERT_TRUE(unit.DeviceBase);
    unit.DeviceBase->ResetPropValues();
    unit.SetCommProc(&proc);
    unit.ConnectState = 1;
    unit.StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit.ReadingAll; }, 60000));
    ASSERT_EQ(unit.ReadAllState, 1);

    const std::vector<TValueRow> rows = UnitValueRows(unit, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    ASSERT_EQ(rows.size(), 16u) << "14 fixed rows, then Model and Alarm limit (the rest are IO points)";
    EXPECT_EQ(rows[3].Value, "Veltrisan Samples");
    EXPECT_EQ(rows[4].Value, "DM-200 Demo Meter");
    EXPECT_EQ(rows[6].Value, "1");
    const std::string want = "1\tModel\tDM-200\t\t\r\n"
                             "2\tAlarm limit\t31\ts\t0 ~ 9999 s\r\n";
    EXPECT_EQ(RowsAsText({rows.begin() + 14, rows.end()}, "\t"), want);
    EXPECT_EQ(rows[14].Kind, vkRow);
    EXPECT_EQ(rows[15].Kind, vkRow);

    // The window lists and saves the same rows.
    TfrmParamUnitValue form;
    form.SetUnit(unit);
    QTemporaryDir dir;
    const QString csv = dir.path() + "/values.csv";
    SaveDialogHook = [&](QWidget*, const QString&, const QString&, TFileChosen done) { done(csv, "CSV File(*.csv)"); };
    form.SaveAs(1);
    SaveDialogHook = nullptr;
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    EXPECT_NE(text.find("\r\n1,Model,DM-200,,\r\n2,Alarm limit,31,s,0 ~ 9999 s\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("---"), std::string::npos) << text;
    unit.SetCommProc(nullptr);
}

// A text typed into a parameter's row while its value has Decimals (held unscaled when Simple),
// and the slave's registers afterwards as (register, value) pairs.
struct TTypedEdit {
    const char* Name;
    int Decimals;
    bool Simple;
    const char* Text;
    std::vector<std::pair<int, int>> Registers;
};

// The sample meter on the slave: its loop registers lie beyond the slave's map (illegal
// addresses), its data-type registers are put in place with "set".
class MeterPeer : public MbDevicePeer {
protected:
    void SetUp() override
    {
        MbDevicePeer::SetUp();
        if (HasFatalFailure())
            return;
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(std::string(VQX_SOURCE_DIR) + "/samples/Device/GenericMeter.dev"));
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string(), -1, -1);
        ASSERT_TRUE(unit->DeviceBase);
        unit->DeviceBase->ResetPropValues();
        unit->SetCommProc(proc.get());
        unit->ConnectState = 1;
        unit->OnRunDone = TClosure<void(int)>([](void* self, int v) {
            static_cast<std::string*>(self)->append(std::to_string(v) + ",");
        }, &runs);
        for (int i = 0; i < unit->Values.Count; ++i)
            by[unit->Values[i]->Param->Name] = i;
        // Request addresses are the description's less its start address 1.
        for (const char* c : {"set h 100 65534", "set h 101 200", "set h 102 65336", "set h 103 2", "set h 104 17",
                              "set h 105 1", "set h 106 34464", "set h 107 34464", "set h 108 1", "set h 109 65535",
                              "set h 110 65535", "set h 113 18253", "set h 114 12592", "set h 115 0", "set h 116 0",
                              "set h 117 1", "set h 118 5", "set h 119 3077", "set h 120 0", "set h 121 13000"})
            ASSERT_EQ(slave.Command(c), "ok") << c;
    }
    void TearDown() override
    {
        unit.reset();
        MbDevicePeer::TearDown();
    }
    TParamValue& V(const std::string& name) { return *unit->Values[by.at(name)]; }
    TPropValue* Row(const std::string& name)
    {
        return unit->DeviceBase->PropValues[V(name).Param->PropIndex];
    }
    void ReadAll()
    {
        unit->StartReadAll();
        ASSERT_TRUE(WaitUntil([&] { return !unit->ReadingAll; }, 60000));
    }
    int Frames() { return std::atoi(slave.Command("frames").substr(7).c_str()); }
    struct TTypedCase {
        const char* Name;
        int Decimals;
        const char* Text;
        std::vector<std::pair<int, int>> Registers;
        std::string Panel;  // empty: written
    };
    // Types each case's text into its row at its decimals: the slave then holds the registers
    // given, and a refused text sent nothing, left the row as it was and told one panel line.
    // Every register of a case is set to 7 first.
    void ExpectTyped(const std::vector<TTypedCase>& cases)
    {
        vqxtest::TPanelLines panelLines;
        std::vector<std::string>& panel = panelLines.Lines;
        unit->Trace = &panelLines.Trace;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " " + c.Text + " at " + std::to_string(c.Decimals));
            for (const auto& [reg, value] : c.Registers)
                ASSERT_EQ(slave.Command("set h " + std::to_string(reg) + " 7"), "ok");
            TParamValue& v = V(c.Name);
            v.Decimals = c.Decimals;
            v.Simple = false;
            unit->SetDevicePropData();
            TPropValue* row = Row(c.Name);
            const std::string shown = row->Value;
            const int before = Frames();
            panel.clear();
            row->SetValue(c.Text);
            unit->OnPropertyChange(row, v.Param->PropIndex, pctEdit, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
            for (const auto& [reg, value] : c.Registers)
                EXPECT_EQ(slave.Command("get h " + std::to_string(reg)), "value " + std::to_string(value)) << reg;
            if (!c.Panel.empty()) {
                EXPECT_EQ(Frames(), before) << "nothing was sent";
                EXPECT_EQ(row->Value, shown) << "the row shows the value in use";
                EXPECT_EQ(panel, std::vector<std::string>{"4||Unit 1, " + c.Panel + ": nothing written|"});
            } else {
                EXPECT_EQ(panel, std::vector<std::string>{});
            }
        }
        unit->Trace = nullptr;
        EXPECT_TRUE(PortFree());
    }
    // Types the edit's text into its row with the value's decimals as the edit says and waits
    // until the write has ended; the unit's answer to the edit.
    TPropChangeResult Type(const TTypedEdit& e)
    {
        TParamValue& v = V(e.Name);
        v.Decimals = e.Decimals;
        v.Simple = e.Simple;
        TPropValue* row = Row(e.Name);
        // A pick sets only the row's choice, as the grid's list does; its text stays as it was.
        const bool pick = v.Param->ParamType == dtTwoState || v.Param->ParamType == dtOneBit;
        if (pick)
            row->ItemIndex = std::atoi(e.Text);
        else
            row->SetValue(e.Text);
        const TPropChangeResult answer =
            unit->OnPropertyChange(row, v.Param->PropIndex, pick ? pctSelect : pctEdit, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
        return answer;
    }
    void ExpectRegisters(const TTypedEdit& e)
    {
        for (const auto& [reg, value] : e.Registers)
            EXPECT_EQ(slave.Command("get h " + std::to_string(reg)), "value " + std::to_string(value)) << reg;
    }

    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
    std::map<std::string, int> by;
    std::string runs;
};

TEST_F(MeterPeer, ReadAllFillsEveryRowAsTheSlaveHoldsIt)
{
    ReadAll();
    EXPECT_EQ(unit->ReadAllState, 1);
    EXPECT_EQ(unit->Progress, 100.0);
    EXPECT_EQ(runs, "0,");
    const struct {
        const char* Name;
        int64_t Value;
    } cases[] = {
        {"Trim", -2},           {"Contrast", 200},       {"Offset", -200},  {"Resolution", 2},
        {"Station", 17},        {"Total", 100000},       {"Counter", 100000}, {"Hours", 4294967295LL},
        {"Beeper", 1},          {"Hold", 1},             {"Peak", 0},       {"Lock", 1},
        {"Limit", 3077},        {"Run time", 13000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(V(c.Name).ReadState, 1) << c.Name;
        EXPECT_EQ(V(c.Name).Value, c.Value) << c.Name;
    }
    EXPECT_EQ(V("Tag").Text, "GM10");
    // The rules ran after the read: the resolution gives the offset two decimals.
    EXPECT_EQ(V("Offset").Decimals, 2);
    EXPECT_STREQ(Row("Offset")->Value, "-2.00");
    EXPECT_STREQ(Row("Tag")->Value, "GM10");
    EXPECT_EQ(Row("Lock")->ItemIndex, 1);
    EXPECT_STREQ(Row("Limit")->Value, "12.05") << "the format shows two digits a part";
    // A register beyond the slave's map marks only its own row.
    EXPECT_EQ(V("Input type").ReadState, 2);
    EXPECT_TRUE(Row("Input type")->Marked);
    EXPECT_FALSE(Row("Input type")->Enabled);
    EXPECT_FALSE(Row("Trim")->Marked);
    EXPECT_TRUE(Row("Trim")->Enabled);
    EXPECT_TRUE(PortFree());
}

TEST_F(MeterPeer, TheThreeBitsOfOneRegisterAreReadWithOneRequest)
{
    // Everything but the bits is disabled, so the frames counted are the bits' own.
    for (TParamValue* v : unit->Values)
        if (v->Param->ParamType != dtOneBit)
            v->EnableState = 0;
    const int before = Frames();
    ReadAll();
    EXPECT_EQ(Frames() - before, 1);
    EXPECT_EQ(V("Hold").Value, 1);
    EXPECT_EQ(V("Lock").Value, 1);
}

bool WritesOneBit(const std::string& name) { return name == "Peak"; }

// One table of grid edits: the row's text goes to the slave's registers as the data type says.
TEST_F(MeterPeer, GridEditsReachTheRegisters)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    const TTypedEdit cases[] = {
        {"Offset", 2, false, "12.34", {{102, 1234}}},
        {"Offset", 2, true, "12", {{102, 12}}},
        {"Trim", 0, false, "-1", {{100, 0xFFFF}}},
        {"Contrast", 0, false, "300", {{101, 7}}},  // beyond an unsigned byte: refused, nothing written
        {"Limit", 0, false, "12.5", {{119, 3077}}},
        {"Run time", -2, false, "1.30.00", {{120, 0}, {121, 13000}}},
        {"Total", 0, false, "-100000", {{105, 0xFFFE}, {106, 0x7960}}},
        {"Counter", 0, false, "100000", {{107, 0x86A0}, {108, 1}}},
        {"Hours", 0, false, "70000", {{109, 1}, {110, 0x1170}}},
        {"Tag", 0, false, "AB", {{113, 0x4142}, {114, 0}, {115, 0}, {116, 0}}},
        {"Beeper", 0, false, "0", {{117, 0}}},
        // Hold and Lock are on (5): switching Peak on keeps both.
        {"Peak", 0, false, "1", {{118, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Text);
        if (WritesOneBit(c.Name))
            ASSERT_EQ(slave.Command("set h 118 5"), "ok");
        else
            for (const auto& [reg, value] : c.Registers)
                ASSERT_EQ(slave.Command("set h " + std::to_string(reg) + " 7"), "ok");
        V(c.Name).Pattern = "12.59.59";
        EXPECT_EQ(Type(c), pcrOk);
        ExpectRegisters(c);
    }
    // The echo of a two-register write keeps the value that was sent.
    EXPECT_EQ(V("Total").Value, -100000);
    EXPECT_EQ(V("Offset").Value, 12);
    EXPECT_TRUE(PortFree());
}

// What the operator types into a row of each register type, and what the slave then holds: the
// number as typed when the type and the description's Min..Max hold it, else nothing at all, the
// row as it was and one panel line naming the row, the text and the range allowed. Every register
// of a row is set to 7 first, so a refused row leaves 7. Register values worked out by hand:
// -100 = 65436, -9999 = 55537, 999999 = 0x000F423F (high word first), -999999 = 0xFFF0BDC1 (low
// word 0xBDC1 = 48577 first).
TEST_F(MeterPeer, TypedEditsReachTheRegisters)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    ExpectTyped({
        // s8, Min -100, Max 100
        {"Trim", 0, "-100", {{100, 65436}}, ""},
        {"Trim", 0, "100", {{100, 100}}, ""},
        {"Trim", 0, "101", {{100, 7}}, "Trim: \"101\" is outside -100 ~ 100"},
        {"Trim", 0, "-101", {{100, 7}}, "Trim: \"-101\" is outside -100 ~ 100"},
        {"Trim", 0, "128", {{100, 7}}, "Trim: \"128\" is outside -100 ~ 100"},
        {"Trim", 0, "-0", {{100, 0}}, ""},
        {"Trim", 0, " 5", {{100, 5}}, ""},
        // u8, Min 0, Max 255
        {"Contrast", 0, "255", {{101, 255}}, ""},
        {"Contrast", 0, "256", {{101, 7}}, "Contrast: \"256\" is outside 0 ~ 255"},
        {"Contrast", 0, "-1", {{101, 7}}, "Contrast: \"-1\" is outside 0 ~ 255"},
        {"Contrast", 0, "1e3", {{101, 7}}, "Contrast: \"1e3\" is outside 0 ~ 255"},
        {"Contrast", 0, "1e2", {{101, 100}}, ""},
        {"Contrast", 0, "2,5", {{101, 7}}, "Contrast: \"2,5\" is not a whole number"},
        // s16, Min -9999, Max 9999, in register steps whatever the decimals
        {"Offset", 0, "-9999", {{102, 55537}}, ""},
        {"Offset", 0, "9999", {{102, 9999}}, ""},
        {"Offset", 0, "10000", {{102, 7}}, "Offset: \"10000\" is outside -9999 ~ 9999"},
        {"Offset", 0, "70000", {{102, 7}}, "Offset: \"70000\" is outside -9999 ~ 9999"},
        {"Offset", 0, "-32769", {{102, 7}}, "Offset: \"-32769\" is outside -9999 ~ 9999"},
        {"Offset", 1, "2,5", {{102, 25}}, ""},
        {"Offset", 1, "1000.0", {{102, 7}}, "Offset: \"1000.0\" is outside -999.9 ~ 999.9"},
        // u16, the instrument's own address: Min 1, Max 247
        {"Station", 0, "247", {{104, 247}}, ""},
        {"Station", 0, "1", {{104, 1}}, ""},
        {"Station", 0, "0", {{104, 7}}, "Station: \"0\" is outside 1 ~ 247"},
        {"Station", 0, "248", {{104, 7}}, "Station: \"248\" is outside 1 ~ 247"},
        {"Station", 0, "65537", {{104, 7}}, "Station: \"65537\" is outside 1 ~ 247"},
        {"Station", 0, "1e3", {{104, 7}}, "Station: \"1e3\" is outside 1 ~ 247"},
        // s32 high word first, Min -999999, Max 999999
        {"Total", 0, "999999", {{105, 15}, {106, 16959}}, ""},
        {"Total", 0, "1000000", {{105, 7}, {106, 7}}, "Total: \"1000000\" is outside -999999 ~ 999999"},
        {"Total", 0, "1e3", {{105, 0}, {106, 1000}}, ""},
        {"Total", 0, "-0", {{105, 0}, {106, 0}}, ""},
        // s32 low word first
        {"Counter", 0, "-999999", {{107, 48577}, {108, 65520}}, ""},
        {"Counter", 0, "-1000000", {{107, 7}, {108, 7}}, "Counter: \"-1000000\" is outside -999999 ~ 999999"},
        // u32 high word first, no description range
        {"Hours", 0, "4294967295", {{109, 65535}, {110, 65535}}, ""},
        {"Hours", 0, "4294967296", {{109, 7}, {110, 7}}, "Hours: \"4294967296\" is outside 0 ~ 4294967295"},
        {"Hours", 0, "4294967297", {{109, 7}, {110, 7}}, "Hours: \"4294967297\" is outside 0 ~ 4294967295"},
        {"Hours", 0, "-1", {{109, 7}, {110, 7}}, "Hours: \"-1\" is outside 0 ~ 4294967295"},
        // float: never written
        {"Gain", 0, "1.5", {{111, 7}, {112, 7}}, "Gain: \"1.5\" cannot be written to a floating-point register"},
    });
}

// A text a desktop may have written with grouped thousands ("1.000" is 1000 on a German desktop,
// "1,000" on an English one) is never written as a value 1000 times smaller: nothing is sent and
// the line says why, on every integer type and at 1 and 2 decimals, whatever the process's locale.
// At 3 decimals one mark before three digits is the row's decimal point. Other texts are read as
// before. Registers worked out by hand: 1.500 at 3 decimals = 1500 steps, 2,5 at 1 decimal = 25.
TEST_F(MeterPeer, TextsThatMayGroupThousandsAreRefusedOnEveryDesktop)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    const std::string grouped = "\" may hold a thousands separator: type the number without one";
    const std::vector<TTypedCase> cases = {
        {"Offset", 0, "1.000", {{102, 7}}, "Offset: \"1.000" + grouped},
        {"Offset", 0, "1,000", {{102, 7}}, "Offset: \"1,000" + grouped},
        {"Offset", 0, "2.000", {{102, 7}}, "Offset: \"2.000" + grouped},
        {"Offset", 0, "1.500", {{102, 7}}, "Offset: \"1.500" + grouped},
        {"Offset", 1, "10.000", {{102, 7}}, "Offset: \"10.000" + grouped},
        {"Offset", 2, "1.000", {{102, 7}}, "Offset: \"1.000" + grouped},
        {"Offset", 1, "1.000,5", {{102, 7}}, "Offset: \"1.000,5" + grouped},
        {"Offset", 0, "1000", {{102, 1000}}, ""},
        {"Offset", 1, "2,5", {{102, 25}}, ""},
        {"Offset", 1, "2.5", {{102, 25}}, ""},
        {"Offset", 3, "1.500", {{102, 1500}}, ""},
        {"Offset", 0, "1 000", {{102, 7}}, "Offset: \"1 000\" is not a number"},
        {"Trim", 0, "-1.000", {{100, 7}}, "Trim: \"-1.000" + grouped},
        {"Contrast", 0, "1.000", {{101, 7}}, "Contrast: \"1.000" + grouped},
        {"Station", 0, "2.000", {{104, 7}}, "Station: \"2.000" + grouped},
        {"Total", 0, "1.234.567", {{105, 7}, {106, 7}}, "Total: \"1.234.567" + grouped},
        {"Hours", 0, "1,000", {{109, 7}, {110, 7}}, "Hours: \"1,000" + grouped},
    };
    {
        const vqxtest::TCommaLocale comma;
        SCOPED_TRACE("locale " + comma.Name());
        ExpectTyped(cases);
    }
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "C.UTF-8")) {
        SCOPED_TRACE("locale C.UTF-8");
        ExpectTyped(cases);
    }
    std::setlocale(LC_ALL, old.c_str());
}

// The format row typed in the grid's mask editor and left by a click on another row: its value
// is written, or refused with its line, as when Enter leaves it; never dropped without a word.
// The row shows 12.05 at first; 10.03 is 10 x 256 + 3 = 2563; 21.05 is above the Max 20.9.
TEST_F(MeterPeer, AFormatRowLeftByAClickOnAnotherRowIsWrittenOrRefused)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    QWidget window;
    window.resize(420, 1200);
    auto* grid = new TClsValueList(&window);
    grid->setGeometry(0, 0, 420, 1200);
    entry->PropertyGrid = grid;
    grid->OnChangeProp = TPropChangeEvent::Of<&TDeviceUnit::OnPropertyChange>(unit.get());
    unit->SetDevicePropData();
    grid->SetItem(&unit->DeviceBase->PropValues, true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    vqxtest::TPanelLines panelLines;
    unit->Trace = &panelLines.Trace;
    const int limit = V("Limit").Param->PropIndex;
    const struct {
        const char* Digits;  // typed into the mask from its start
        int Register;
        const char* Panel;  // empty: written
    } cases[] = {
        {"1003", 2563, ""},
        {"2105", 7, "Unit 1, Limit: \"21.05\" is outside 0.0 ~ 20.9: nothing written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Digits);
        ASSERT_EQ(slave.Command("set h 119 7"), "ok");
        panelLines.Lines.clear();
        grid->SetItemIndex(limit);
        auto* mask = grid->findChild<QLineEdit*>("MaskEdit");
        ASSERT_FALSE(mask->isHidden()) << Row("Limit")->EditMask;
        mask->setFocus();
        mask->setCursorPosition(0);
        QTest::keyClicks(mask, c.Digits);
        QTest::mouseClick(grid, Qt::LeftButton, {},
                          QPoint(60, grid->GetYOffsetFromIndex(limit - 1) + grid->RowHeight() / 2));
        EXPECT_EQ(grid->ItemIndex(), limit - 1);
        ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending && !grid->GetLock(); }, 60000));
        EXPECT_EQ(slave.Command("get h 119"), "value " + std::to_string(c.Register));
        EXPECT_EQ(panelLines.Lines,
                  *c.Panel ? std::vector<std::string>{"4||" + std::string(c.Panel) + "|"} : std::vector<std::string>{});
    }
    unit->Trace = nullptr;
    entry->PropertyGrid = nullptr;
    EXPECT_TRUE(PortFree());
}

// Every row kind that is not a plain number, typed or picked in the grid: the slave then holds
// the value as typed (or the picked item's value), or nothing was sent, the row shows what it
// showed and one panel line names the row, the text and why. Every register of a case is set to 7
// first, so a refused case leaves 7. Registers worked out by hand: a format value is whole part
// x 256 + tenths (12.5 = 3077, 20.9 = 5129, 12 = 3072); a dotted value of the pattern 12.59.59
// is its parts side by side (1.30.00 = 13000, 12.59.59 = 125959 = 1 x 65536 + 60423, high word
// in the first register); a text is two characters a register, high byte first ("AB" = 0x4142 =
// 16706, "CD" = 17220, "EF" = 17734, "GH" = 18248).
TEST_F(MeterPeer, EveryRowKindWritesTheValueTypedOrPickedOrRefusesIt)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    // Resolution's list in sections: section 1 holds 10 and 1000, section 2 a value no register holds.
    TMBParamList* resolution = V("Resolution").Param;
    resolution->AddListItem("-", 0);
    resolution->AddListItem("x10", 10);
    resolution->AddListItem("x1000", 1000);
    resolution->AddListItem("-", 0);
    resolution->AddListItem("huge", 70000);
    vqxtest::TPanelLines panelLines;
    std::vector<std::string>& panel = panelLines.Lines;
    unit->Trace = &panelLines.Trace;
    const struct {
        const char* Name;
        int Section;       // of a list; -9: not a list in sections
        bool Combo;        // the list row takes typed values
        int Pick;          // the item picked; -1: the text is typed
        const char* Text;  // typed, or the picked item's name
        std::vector<std::pair<int, int>> Registers;  // a coil A as the address -A - 1
        const char* Panel;                           // empty: written
    } cases[] = {
        // format "whole.tenths", Min 0.0, Max 20.9
        {"Limit", -9, false, -1, "12.5", {{119, 3077}}, ""},
        {"Limit", -9, false, -1, "20.9", {{119, 5129}}, ""},
        {"Limit", -9, false, -1, "0.0", {{119, 0}}, ""},
        {"Limit", -9, false, -1, "12.05", {{119, 3077}}, ""},
        {"Limit", -9, false, -1, "12", {{119, 3072}}, ""},
        {"Limit", -9, false, -1, " 12.5 ", {{119, 3077}}, ""},
        {"Limit", -9, false, -1, "abc", {{119, 7}}, "Limit: \"abc\" is not a number"},
        {"Limit", -9, false, -1, "", {{119, 7}}, "Limit: \"\" is not a number"},
        {"Limit", -9, false, -1, " ", {{119, 7}}, "Limit: \" \" is not a number"},
        {"Limit", -9, false, -1, "1e1", {{119, 7}}, "Limit: \"1e1\" is not a number"},
        {"Limit", -9, false, -1, "2,5", {{119, 7}}, "Limit: \"2,5\" is not a number"},
        {"Limit", -9, false, -1, "12.5.1", {{119, 7}}, "Limit: \"12.5.1\" is not a number"},
        {"Limit", -9, false, -1, "256.5", {{119, 7}}, "Limit: \"256.5\" is outside 0.0 ~ 20.9"},
        {"Limit", -9, false, -1, "12.261", {{119, 7}}, "Limit: \"12.261\" is outside 0.0 ~ 20.9"},
        {"Limit", -9, false, -1, "-0.5", {{119, 7}}, "Limit: \"-0.5\" is outside 0.0 ~ 20.9"},
        {"Limit", -9, false, -1, "21.5", {{119, 7}}, "Limit: \"21.5\" is outside 0.0 ~ 20.9"},
        {"Limit", -9, false, -1, "12.10", {{119, 7}}, "Limit: \"12.10\" is outside 0.0 ~ 20.9"},
        // dotted, pattern 12.59.59, two registers
        {"Run time", -9, false, -1, "1.30.00", {{120, 0}, {121, 13000}}, ""},
        {"Run time", -9, false, -1, "12.59.59", {{120, 1}, {121, 60423}}, ""},
        {"Run time", -9, false, -1, "30", {{120, 0}, {121, 30}}, ""},
        {"Run time", -9, false, -1, "9.1.30.00", {{120, 7}, {121, 7}}, "Run time: \"9.1.30.00\" does not fit 12.59.59"},
        {"Run time", -9, false, -1, "-5.00.00", {{120, 7}, {121, 7}}, "Run time: \"-5.00.00\" does not fit 12.59.59"},
        {"Run time", -9, false, -1, "1.60.00", {{120, 7}, {121, 7}}, "Run time: \"1.60.00\" does not fit 12.59.59"},
        {"Run time", -9, false, -1, "1..00", {{120, 7}, {121, 7}}, "Run time: \"1..00\" does not fit 12.59.59"},
        {"Run time", -9, false, -1, "1:30", {{120, 7}, {121, 7}}, "Run time: \"1:30\" is not a number"},
        // list: the picked item's value
        {"Resolution", 0, false, 2, "0.01", {{103, 2}}, ""},
        {"Resolution", 0, false, 0, "1", {{103, 0}}, ""},
        // list in sections: the item of the section, or a typed number read whole
        {"Resolution", 1, false, 1, "x1000", {{103, 1000}}, ""},
        {"Resolution", 1, false, 0, "x10", {{103, 10}}, ""},
        {"Resolution", 2, false, 0, "huge", {{103, 7}}, "Resolution: \"huge\" is outside -32768 ~ 65535"},
        {"Resolution", 1, true, -1, "12", {{103, 12}}, ""},
        {"Resolution", 1, true, -1, "abc", {{103, 7}}, "Resolution: \"abc\" is not a number"},
        {"Resolution", 1, true, -1, "40000", {{103, 7}}, "Resolution: \"40000\" is outside -32768 ~ 32767"},
        // on/off: the picked item's value, whatever the row's text
        {"Beeper", -9, false, 1, "On", {{117, 1}}, ""},
        {"Beeper", -9, false, 0, "Off", {{117, 0}}, ""},
        {"Run / Stop", -9, false, 1, "Run", {{-1, 1}}, ""},
        {"Run / Stop", -9, false, 0, "Stop", {{-1, 0}}, ""},
        // text of four registers
        {"Tag", -9, false, -1, "AB", {{113, 16706}, {114, 0}, {115, 0}, {116, 0}}, ""},
        {"Tag", -9, false, -1, "ABCDEFGH", {{113, 16706}, {114, 17220}, {115, 17734}, {116, 18248}}, ""},
        {"Tag", -9, false, -1, "ABCDEFGHI", {{113, 7}, {114, 7}, {115, 7}, {116, 7}},
         "Tag: \"ABCDEFGHI\" is longer than 8 characters"},
    };
    auto regText = [](int reg) { return reg < 0 ? "c " + std::to_string(-reg - 1) : "h " + std::to_string(reg); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Section) + " " + std::to_string(c.Pick) + " \"" +
                     c.Text + "\"");
        for (const auto& [reg, value] : c.Registers)
            ASSERT_EQ(slave.Command("set " + regText(reg) + (reg < 0 ? " 0" : " 7")), "ok");
        TParamValue& v = V(c.Name);
        v.Decimals = std::string(c.Name) == "Run time" ? -2 : 0;
        v.Pattern = "12.59.59";
        if (c.Section != -9)
            v.ListSection = c.Section;
        unit->SetDevicePropData();
        TPropValue* row = Row(c.Name);
        if (c.Section >= 1) {
            // The rules show a section's own items in the row.
            row->SetItems(c.Section == 1 ? TStrings{"x10", "x1000"} : TStrings{"huge"});
            row->Kind = c.Combo ? pkCombo : pkList;
        }
        const std::string shown = row->Value;
        const intptr_t shownIndex = row->ItemIndex;
        const int before = Frames();
        panel.clear();
        if (c.Pick >= 0) {
            row->ItemIndex = c.Pick;
        } else {
            row->ItemIndex = -1;
            row->SetValue(c.Text);
        }
        unit->OnPropertyChange(row, v.Param->PropIndex, c.Pick >= 0 ? pctSelect : pctEdit, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
        for (const auto& [reg, value] : c.Registers)
            EXPECT_EQ(slave.Command("get " + regText(reg)), "value " + std::to_string(value)) << reg;
        if (*c.Panel) {
            EXPECT_EQ(Frames(), before) << "nothing was sent";
            EXPECT_EQ(row->Value, shown) << "the row shows the value in use";
            EXPECT_EQ(row->ItemIndex, shownIndex) << "the row shows the item in use";
            EXPECT_EQ(panel, std::vector<std::string>{"4||Unit 1, " + std::string(c.Panel) + ": nothing written|"});
        } else {
            EXPECT_EQ(panel, std::vector<std::string>{});
        }
        v.ListSection = 0;
    }
    unit->Trace = nullptr;
    EXPECT_TRUE(PortFree());
}

TEST_F(MeterPeer, RefusedEditsSendNothingAndRestoreTheRow)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    const struct {
        const char* Name;
        const char* Text;
    } cases[] = {{"Offset", "1a"}, {"Offset", "99999"}, {"Limit", "21.5"}, {"Limit", "12.10"}, {"Gain", "1.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Text);
        TPropValue* row = Row(c.Name);
        const std::string shown = row->Value;
        const int before = Frames();
        row->SetValue(c.Text);
        unit->OnPropertyChange(row, V(c.Name).Param->PropIndex, pctEdit, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
        EXPECT_EQ(Frames(), before) << "nothing was sent";
        EXPECT_EQ(row->Value, shown);
    }
    EXPECT_EQ(slave.Command("get h 102"), "value 65336");
    EXPECT_EQ(slave.Command("get h 119"), "value 3077");
}

// Typed decimals against the value's decimals: scaled into the register, or refused with nothing
// sent and the row as it was; never cut. Registers worked out by hand (two's complement, 32-bit
// values high word first when ValueInv is 1, low word first otherwise).
TEST_F(MeterPeer, TypedDecimalsAreScaledOrRefused)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    const TTypedEdit cases[] = {  // no registers: refused
        {"Offset", 0, false, "12", {{102, 12}}},
        {"Offset", 0, false, "12.0", {{102, 12}}},
        {"Offset", 0, false, "12.34", {}},
        {"Offset", 1, false, "12.3", {{102, 123}}},
        {"Offset", 1, false, "-0.5", {{102, 65531}}},
        {"Offset", 1, false, "12.34", {}},
        {"Offset", 2, false, "12.34", {{102, 1234}}},
        {"Offset", 2, false, "400.00", {}},  // 40000 is beyond a signed 16-bit register
        {"Offset", 2, true, "12.34", {}},     // held unscaled: no room for decimals
        {"Trim", 0, false, "1.5", {}},
        {"Contrast", 0, false, "2.5", {}},
        {"Station", 0, false, "12.3", {}},
        {"Station", 0, false, "12", {{104, 12}}},
        {"Total", 2, false, "-1.25", {{105, 65535}, {106, 65411}}},
        {"Total", 1, false, "1.25", {}},
        {"Total", 2, false, "30000000.00", {}},  // 3000000000 is beyond a signed 32-bit value
        {"Counter", 1, false, "10000.5", {{107, 34469}, {108, 1}}},
        {"Hours", 0, false, "7.5", {}},
        {"Hours", 0, false, "7", {{109, 0}, {110, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Decimals) + (c.Simple ? " simple " : " ") + c.Text);
        TParamValue& v = V(c.Name);
        v.Decimals = c.Decimals;
        v.Simple = c.Simple;
        unit->SetDevicePropData();
        TPropValue* row = Row(c.Name);
        const std::string shown = row->Value;
        const int before = Frames();
        Type(c);
        if (c.Registers.empty()) {
            EXPECT_EQ(Frames(), before) << "nothing was sent";
            EXPECT_EQ(row->Value, shown) << "the row shows what it showed";
            continue;
        }
        ExpectRegisters(c);
    }
}

TEST_F(MeterPeer, WriteAllSendsBothRegistersOfA32BitValue)
{
    ReadAll();
    for (TParamValue* v : unit->Values)
        v->ReadState = 1;
    V("Total").Value = -100000;
    V("Total").ReadState = 0;
    V("Hours").Value = 70000;
    V("Hours").ReadState = 0;
    V("Gain").ReadState = 0;  // never written: skipped
    unit->StartWriteAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
    EXPECT_EQ(unit->ReadAllState, 1);
    EXPECT_EQ(runs, "0,0,");
    EXPECT_EQ(slave.Command("get h 105"), "value 65534");
    EXPECT_EQ(slave.Command("get h 106"), "value 31072");
    EXPECT_EQ(slave.Command("get h 109"), "value 1");
    EXPECT_EQ(slave.Command("get h 110"), "value 4464");
}

// Write all never cuts a value to its register's width: a value its register cannot hold is
// skipped and told, the values around it are written.
TEST_F(MeterPeer, WriteAllSkipsAValueItsRegisterCannotHold)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    vqxtest::TPanelLines panelLines;
    std::vector<std::string>& panel = panelLines.Lines;
    unit->Trace = &panelLines.Trace;
    for (TParamValue* v : unit->Values)
        v->ReadState = 1;
    for (const char* c : {"set h 100 7", "set h 101 7", "set h 104 7", "set h 109 7", "set h 110 7"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    const struct {
        const char* Name;
        int64_t Value;
    } pending[] = {{"Trim", -129}, {"Contrast", 300}, {"Station", 65537}, {"Hours", 4294967296LL}};
    for (const auto& p : pending) {
        V(p.Name).Value = p.Value;
        V(p.Name).ReadState = 0;
    }
    V("Offset").Value = -2;
    V("Offset").ReadState = 0;
    unit->StartWriteAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
    unit->Trace = nullptr;
    for (int reg : {100, 101, 104, 109, 110})
        EXPECT_EQ(slave.Command("get h " + std::to_string(reg)), "value 7") << reg;
    EXPECT_EQ(slave.Command("get h 102"), "value 65534") << "the value around them is written";
    EXPECT_EQ(panel, (std::vector<std::string>{
                         "4||Unit 1, Trim: \"-129\" is outside -100 ~ 100: nothing written|",
                         "4||Unit 1, Contrast: \"300\" is outside 0 ~ 255: nothing written|",
                         "4||Unit 1, Station: \"65537\" is outside 1 ~ 247: nothing written|",
                         "4||Unit 1, Hours: \"4294967296\" is outside 0 ~ 4294967295: nothing written|",
                     }));
}

// Write all sends a value only where a grid edit of the same number would: within the register
// type and the description's Min..Max (Trim -100..100, Contrast 0..255, Offset -9999..9999 steps
// at the two decimals the resolution gives, Station 1..247, Total and Counter -999999..999999,
// Hours without a range, Limit 0.0..20.9). A refused value sends nothing and is told in the
// panel as a refused edit is. Registers worked out by hand: -100 = 65436, 999999 = 0x000F423F,
// 70000 = 0x00011170 high word first, 20.9 = 20 * 256 + 9.
TEST_F(MeterPeer, WriteAllSkipsAValueOutsideTheDescriptionsRange)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    ASSERT_EQ(V("Offset").Decimals, 2);
    vqxtest::TPanelLines panelLines;
    std::vector<std::string>& panel = panelLines.Lines;
    unit->Trace = &panelLines.Trace;
    const struct {
        const char* Name;
        int64_t Value;
        const char* Text;  // of a format value
        std::vector<std::pair<int, int>> Registers;
        const char* Panel;  // empty: written
    } cases[] = {
        {"Trim", -100, "", {{100, 65436}}, ""},
        {"Trim", 101, "", {{100, 7}}, "Trim: \"101\" is outside -100 ~ 100"},
        {"Contrast", 255, "", {{101, 255}}, ""},
        {"Offset", 9999, "", {{102, 9999}}, ""},
        {"Offset", 10000, "", {{102, 7}}, "Offset: \"100.00\" is outside -99.99 ~ 99.99"},
        {"Offset", -10000, "", {{102, 7}}, "Offset: \"-100.00\" is outside -99.99 ~ 99.99"},
        {"Station", 247, "", {{104, 247}}, ""},
        {"Station", 1, "", {{104, 1}}, ""},
        {"Station", 0, "", {{104, 7}}, "Station: \"0\" is outside 1 ~ 247"},
        {"Station", 248, "", {{104, 7}}, "Station: \"248\" is outside 1 ~ 247"},
        {"Total", 999999, "", {{105, 15}, {106, 16959}}, ""},
        {"Total", 1000000, "", {{105, 7}, {106, 7}}, "Total: \"1000000\" is outside -999999 ~ 999999"},
        {"Counter", -1000000, "", {{107, 7}, {108, 7}}, "Counter: \"-1000000\" is outside -999999 ~ 999999"},
        {"Hours", 70000, "", {{109, 1}, {110, 4464}}, ""},
        {"Limit", 0, "20.9", {{119, 5129}}, ""},
        {"Limit", 0, "21.5", {{119, 7}}, "Limit: \"21.5\" is outside 0.0 ~ 20.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Value) + " " + c.Text);
        for (TParamValue* v : unit->Values)
            v->ReadState = 1;  // written already: skipped
        for (const auto& [reg, value] : c.Registers)
            ASSERT_EQ(slave.Command("set h " + std::to_string(reg) + " 7"), "ok");
        TParamValue& v = V(c.Name);
        v.Value = c.Value;
        v.Text = c.Text;
        v.ReadState = 0;
        panel.clear();
        const int before = Frames();
        unit->StartWriteAll();
        ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
        for (const auto& [reg, value] : c.Registers)
            EXPECT_EQ(slave.Command("get h " + std::to_string(reg)), "value " + std::to_string(value)) << reg;
        if (*c.Panel) {
            EXPECT_EQ(Frames(), before) << "nothing was sent";
            EXPECT_EQ(panel, std::vector<std::string>{"4||Unit 1, " + std::string(c.Panel) + ": nothing written|"});
        } else {
            EXPECT_EQ(Frames(), before + 1);
            EXPECT_EQ(panel, std::vector<std::string>{});
        }
    }

    // A refused value among others: the others are written.
    for (TParamValue* v : unit->Values)
        v->ReadState = 1;
    for (const char* c : {"set h 100 7", "set h 101 7", "set h 104 7"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    const std::pair<const char*, int64_t> pending[] = {{"Trim", 50}, {"Contrast", 200}, {"Station", 300}};
    for (const auto& [name, value] : pending) {
        V(name).Value = value;
        V(name).ReadState = 0;
    }
    panel.clear();
    unit->StartWriteAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
    unit->Trace = nullptr;
    EXPECT_EQ(slave.Command("get h 100"), "value 50");
    EXPECT_EQ(slave.Command("get h 101"), "value 200");
    EXPECT_EQ(slave.Command("get h 104"), "value 7");
    EXPECT_EQ(panel, std::vector<std::string>{"4||Unit 1, Station: \"300\" is outside 1 ~ 247: nothing written|"});
}

// Write all of one value of every kind of register, read back from the slave: a signed byte
// sign-extended, a text in all its registers, three bits merged into their register, a format
// value (whole part high, tenths low) and a 32-bit value low word first.
TEST_F(MeterPeer, WriteAllSendsEveryDataTypeAsItsRegistersHoldIt)
{
    ReadAll();
    ASSERT_EQ(unit->ReadAllState, 1);
    for (TParamValue* v : unit->Values)
        v->ReadState = 1;  // written already: skipped
    const auto pending = [&](const char* name) -> TParamValue& {
        TParamValue& v = V(name);
        v.ReadState = 0;
        return v;
    };
    pending("Trim").Value = -2;
    pending("Tag").Text = "XY12AB";
    pending("Hold").Value = 1;
    pending("Peak").Value = 1;
    pending("Lock").Value = 0;
    pending("Limit").Text = "7.9";
    pending("Counter").Value = 100005;
    unit->StartWriteAll();
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
    EXPECT_EQ(unit->ReadAllState, 1);
    const std::pair<int, int> want[] = {
        {100, 65534},                                          // -2
        {113, 0x5859}, {114, 0x3132}, {115, 0x4142}, {116, 0},  // "XY" "12" "AB" and zeros
        {118, 3},                                              // Hold bit 0, Peak bit 1
        {119, 7 * 256 + 9},                                    // 7.9
        {107, 0x86A5}, {108, 1},                               // 100005 = 0x000186A5
    };
    for (const auto& [reg, value] : want)
        EXPECT_EQ(slave.Command("get h " + std::to_string(reg)), "value " + std::to_string(value)) << reg;
}

TEST_F(MeterPeer, AUnitThatLeavesTheConnectedStateEndsItsReadAllAndWriteAll)
{
    ASSERT_EQ(slave.Command("delay 30"), "ok");
    unit->StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return unit->ItemIndex >= 3; }, 60000));
    unit->ConnectState = 0;  // a page reported a failed check
    ASSERT_TRUE(WaitUntil([&] { return !unit->ReadingAll; }, 60000));
    EXPECT_EQ(runs, "0,") << "the run ends through its completion";
    EXPECT_EQ(unit->ReadAllState, 0);
    EXPECT_TRUE(PortFree());

    // The same for write all.
    for (TParamValue* v : unit->Values)
        v->ReadState = 0;
    unit->ConnectState = 1;
    unit->StartWriteAll();
    ASSERT_TRUE(WaitUntil([&] { return unit->ItemIndex >= 3; }, 60000));
    unit->ConnectState = 0;
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritingAll; }, 60000));
    EXPECT_EQ(runs, "0,0,");
    EXPECT_TRUE(PortFree());
}

TEST_F(MeterPeer, ASlaveKilledMidReadFailsTheRestAndEndsNormally)
{
    ASSERT_EQ(slave.Command("delay 30"), "ok");
    unit->StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return unit->ItemIndex >= 3; }, 60000));
    slave.Command("quit", 300);
    ASSERT_TRUE(WaitUntil([&] { return !unit->ReadingAll; }, 60000));
    EXPECT_EQ(runs, "0,");
    EXPECT_EQ(unit->Progress, 100.0);
    EXPECT_EQ(V("Run time").ReadState, 2) << "the last row failed";
    EXPECT_EQ(V("Trim").ReadState, 2);
    EXPECT_TRUE(PortFree());
}

}  // namespace
