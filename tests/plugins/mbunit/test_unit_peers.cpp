// The unit plug-in against the libmodbus TCP slave through our TCP/IP port and Modbus master:
// every published type read into the sample maps (and read back by another process), and a
// point whose register the slave refuses.
#include "DataFile.h"
#include "ChildProcess.h"
#include "ScriptTimeLimit.h"
#include "PortLock.h"
#include "ModbusPeer.h"
#include "ProgramFolder.h"
#include "TraceViewer.h"

#include "ClsInterface.h"
#include "ClsReadMapFile.h"
#include "Tracedaq.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "model/LuaRunner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QByteArray>
#include <QDir>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sstream>

using namespace tcptest;
using namespace mbdev;

namespace {


std::string Point(const std::string& name, int type, int address, int r = 3, int size = 1,
                  const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(type) +
           "</ParamType><Address>" + std::to_string(address) + "</Address><R>" + std::to_string(r) +
           "</R><W>0</W><Size>" + std::to_string(size) + "</Size>" + extra + "</P>";
}

// The last value of each tag that a reader in another process received (through TReadMapFile),
// as "tag=value/decimals;", once `count` tags have a record. The main loop keeps running
// meanwhile, so replies go on converting.
std::string ReadInChild(const TTList<TIOList>& ios, int count)
{
    std::vector<std::string> args{"-n", std::to_string(count)};
    for (const TIOList& io : ios)
        if (io.MapName != "-1") {
            args.push_back(io.TagName);
            args.push_back(io.MapName);
        }
    vqxtest::TPeerProcess probe;
    if (!probe.Start(VQX_READMAP_PROBE, args))
        return {};
    std::string out;
    // The probe ends by itself within its own 30 s bound; a loaded machine may start it slowly.
    WaitUntil([&] {
        out += probe.ReadAvailable();
        return !probe.Running();
    }, 60000);
    out += probe.ReadAvailable();
    return QString::fromStdString(out).trimmed().toStdString();
}

class UnitPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(rig.Open(slave.Port()));
        port = rig.Port;
        master = rig.Master;
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
    }
    void TearDown() override
    {
        unitPlugin.reset();
        unit.reset();
        entry.reset();
        proc.reset();
    }
    // A unit of the description's points, every point selected, served by a unit plug-in.
    // listed: the description's IO list entries (a bit field is one entry and gives one point per bit used).
    // list: the IO list's entries as written (default: the first listed parameters).
    void MakeUnit(const std::string& params, int ioCount, int address = 1, const std::string& device = {},
                  int listed = -1, std::string list = {})
    {
        const std::string path = dir.path().toStdString() + "/d.dev";
        if (list.empty())
            for (int i = 0; i < (listed < 0 ? ioCount : listed); ++i)
                list += "<I>" + std::to_string(i) + "</I>";
        std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params>" + device + "<Param>" + params + "</Param><IOList>" + list +
                                   "</IOList></Params></Dev>";
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(path));
        unit = std::make_unique<TDeviceUnit>(entry.get(), address, -1, std::string{}, -1, -1);
        unit->SetCommProc(proc.get());
        unit->FrameTime = 2;
        unit->RepeatInterval = 20;
        ASSERT_EQ(unit->IOList.Count, ioCount);
        for (TIOList& io : unit->IOList) {
            io.InDaqList = 1;
            io.TagName = std::to_string(address) + "_" + io.SourceName;
        }
        unitPlugin = std::make_unique<mbunit::ClsInterface>();
        TPinDevice d(PD_SET_UNIT, 0, 0, {}, 0, unit.get());
        TPinzSendParam sp;
        sp.Code = SP_PIN_DEVICE;
        sp.Data = &d;
        unitPlugin->SendParam(&sp);
        EXPECT_EQ(d.Data, &unitPlugin->RetryCount);
        unitPlugin->Connect(nullptr);
    }
    void LogRequest(int command, int kind = 0, QIODevice* stream = nullptr)
    {
        TDataFileDevice sink(stream);
        TLogSaveParam p;
        p.Command = command;
        p.Kind = kind;
        p.Stream = stream ? &sink : nullptr;
        TPinDevice d(PD_LOG, 0, 0, {}, 0, &p);
        TPinzSendParam sp;
        sp.Code = SP_PIN_DEVICE;
        sp.Data = &d;
        unitPlugin->SendParam(&sp);
    }
    // The data file the unit's log writes as it stops.
    QByteArray WrittenLog()
    {
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        LogRequest(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &file);
        return file.data();
    }

    SlaveProcess slave{QStringList{"listen"}};
    TcpMasterRig rig;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    QTemporaryDir dir;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
    std::unique_ptr<mbunit::ClsInterface> unitPlugin;
};

}  // namespace

TEST_F(UnitPeer, EveryTypeReachesItsMapAsTheSlaveHoldsIt)
{
    ASSERT_EQ(slave.Command("set h 11 65336"), "ok");  // -200
    ASSERT_EQ(slave.Command("set h 30 300"), "ok");
    ASSERT_EQ(slave.Command("set h 31 7"), "ok");
    MakeUnit(Point("list", 0, 2) + Point("i8", 1, 3) + Point("u8", 2, 4) + Point("i16", 3, 11) +
                 Point("u16", 4, 12) + Point("i32", 5, 30, 3, 2) + Point("u32", 6, 30, 3, 2) + Point("f", 7, 5) +
                 Point("str", 8, 40, 3, 4) + Point("b", 9, 6) + Point("in", 4, 5, 4),
             11);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    EXPECT_EQ(unitPlugin->Maps.Count, 11);
    const std::string got = ReadInChild(unit->IOList, 10);
    unitPlugin->DAQStop(drtAcquire);
    EXPECT_EQ(unitPlugin->Maps.Count, 0);
    const std::string expected = "1_b=19/0;1_f=16/0;1_i16=-200/0;1_i32=" + std::to_string(300 * 65536 + 7) +
                                 "/0;1_i8=10/0;1_in=1005/0;1_list=7/0;1_u16=37/0;1_u32=" +
                                 std::to_string(300 * 65536 + 7) + "/0;1_u8=13/0;";
    EXPECT_EQ(got, expected) << "the string point publishes no map sample";
}

namespace {

std::string Bits(const std::string& prefix, int address, std::initializer_list<int> used)
{
    std::string bits;
    for (int n = 0; n < 8; ++n) {
        const bool use = std::find(used.begin(), used.end(), n) != used.end();
        bits += "<B><Name>" + prefix + std::to_string(n) + "</Name><Use>" + (use ? "1" : "0") +
                "</Use><Off>off</Off><On>on</On><Default>0</Default></B>";
    }
    return "<P><PropType>2</PropType><Name>" + prefix + "</Name><ParamType>10</ParamType><Address>" +
           std::to_string(address) + "</Address><R>3</R><Size>1</Size><Bits>" + bits + "</Bits></P>";
}

}  // namespace

TEST_F(UnitPeer, BitPointsOfARegisterComeFromOneReplyAndStayInIt)
{
    // Register 6 holds 19 (bits 0, 1, 4), register 7 holds 22 (bits 1, 2, 4).
    MakeUnit(Bits("a", 6, {0, 1, 3}) + Bits("b", 7, {4, 6}) + Point("pv", 4, 12), 6, 1, {}, 3);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    const std::string got = ReadInChild(unit->IOList, 6);
    unitPlugin->DAQStop(drtAcquire);
    EXPECT_EQ(got, "1_a0=1/0;1_a1=1/0;1_a3=0/0;1_b4=1/0;1_b6=0/0;1_pv=37/0;");
}

TEST_F(UnitPeer, OneBlockReadReachesTheHighestPoint)
{
    ASSERT_EQ(slave.Command("set h 30 300"), "ok");
    ASSERT_EQ(slave.Command("set h 31 7"), "ok");
    // The widest point is not the last one of the list.
    MakeUnit(Point("u16", 4, 12) + Point("i32", 5, 30, 3, 2) + Point("low", 4, 5), 3, 1,
             "<Device><ReadAllIO>1</ReadAllIO></Device>");
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    EXPECT_EQ(unitPlugin->BlockStart, 5);
    EXPECT_EQ(unitPlugin->BlockCount, 32 - 5);
    const std::string got = ReadInChild(unit->IOList, 3);
    unitPlugin->DAQStop(drtAcquire);
    EXPECT_EQ(got, "1_i32=" + std::to_string(300 * 65536 + 7) + "/0;1_low=16/0;1_u16=37/0;");
}

namespace {

int Frames(SlaveProcess& slave, int unit)
{
    return std::atoi(slave.Command("frames " + std::to_string(unit)).substr(7).c_str());
}

}  // namespace

TEST_F(UnitPeer, ARequestTheMasterRefusesCountsAsFailedAndFreesThePort)
{
    MakeUnit(Point("pv", 4, 12), 1);
    master->Disconnect();  // the request object refuses to send now
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    ASSERT_TRUE(WaitUntil([&] { return unitPlugin->State == mbunit::ClsInterface::stFailed; }, 60000));
    EXPECT_EQ(unitPlugin->RetryCount.load(), 3);
    // The failed state is set from the reply path; the worker lets the port go just after.
    EXPECT_TRUE(vqxtest::PortLockFreeSoon(port)) << "the worker gave the port back";
    unitPlugin->DAQStop(drtAcquire);
}

TEST_F(UnitPeer, AnUnansweredPollEndsWithinTheMasterTimeOutAndCountsAsFailed)
{
    // Each unanswered poll waits the master's time-out out and no more: the poll is the master's
    // request, which the time-out ends. The bounds below are only backstops against a poll that
    // never ends.
    constexpr int kBackstopMs = 60000;

    // One lost reply: the poll counts as failed, and its retry goes on. The count stays until
    // the next cycle, which starts a repeat interval after this one did: a cycle no longer than
    // the time-out would follow the retry at once and leave the count up for a moment only. The
    // interval is long enough that no stall of a loaded machine hides the count.
    ASSERT_EQ(slave.Command("silent 1"), "ok");
    MakeUnit(Point("pv", 4, 12), 1);
    unit->RepeatInterval = 15000;
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    EXPECT_TRUE(WaitUntil([&] { return unitPlugin->RetryCount.load() >= 1; }, kBackstopMs))
        << "the unanswered poll was not counted";
    EXPECT_EQ(ReadInChild(unit->IOList, 1), "1_pv=37/0;");
    EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning);
    EXPECT_TRUE(WaitUntil([&] { return unitPlugin->RetryCount.load() == 0; }, unit->RepeatInterval + kBackstopMs))
        << "the next cycle clears the count";
    unitPlugin->DAQStop(drtAcquire);
    unitPlugin.reset();
    unit.reset();

    // A unit that never answers: each poll fails once, the retries run out, the port is free.
    const int before = Frames(slave, 99);
    MakeUnit(Point("pv", 4, 12), 1, 99);
    LogRequest(LOG_START);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    const int limit = 3;
    ASSERT_TRUE(WaitUntil([&] { return unitPlugin->State == mbunit::ClsInterface::stFailed; }, kBackstopMs))
        << "the polls of a silent unit did not end";
    // Each failure was a time-out the master waited out, not a request failed at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(limit * (TcpMasterRig::kTimeoutMs - 50)));
    EXPECT_EQ(unitPlugin->RetryCount.load(), limit);
    EXPECT_EQ(Frames(slave, 99) - before, limit) << "one request for each counted failure";
    // The failed state is set from the reply path; the worker lets the port go just after.
    EXPECT_TRUE(vqxtest::PortLockFreeSoon(port)) << "the worker gave the port back";
    const QByteArray file = WrittenLog();
    ASSERT_EQ(file.size(), 2605 + 31);
    TDataFileChannel block;
    std::memcpy(&block, file.constData(), sizeof block);
    EXPECT_EQ(int(block.SampleCount), 1);
    TDAQData failed;
    std::memcpy(&failed, file.constData() + 2605, 31);
    EXPECT_EQ(int(failed.Valid), 0) << "the failed read is logged invalid";
    unitPlugin->DAQStop(drtAcquire);
}

TEST_F(UnitPeer, PointsBehindASelectorReadTheirOwnRegistersAsTheirOwnParameters)
{
    // One unsigned and one signed parameter behind a selector of two items: four points, two of
    // each parameter, each at its item's register.
    const std::string params = "<S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name><Data>20</Data></I>"
                               "<I><Name>B</Name><Data>40</Data></I></List></S>" +
                               Point("pv", 4, 1) + Point("t", 3, 2);
    for (const char* line : {"set h 21 1111", "set h 41 2222", "set h 22 65336", "set h 42 65436"})
        ASSERT_EQ(slave.Command(line), "ok");
    const std::string expected = "1_A.pv=1111/0;1_A.t=-200/0;1_B.pv=2222/0;1_B.t=-100/0;";
    struct Case {
        const char* name;
        std::string device;
    };
    const Case cases[] = {{"a request per point", ""}, {"one block", "<Device><ReadAllIO>1</ReadAllIO></Device>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeUnit(params, 4, 1, c.device, -1, "<I>1</I><I>2</I>");
        std::map<std::string, const void*> paramOf;
        for (const TIOList& io : unit->IOList)
            paramOf[io.SourceName] = io.Param;
        ASSERT_EQ(paramOf.size(), 4u);
        EXPECT_EQ(paramOf["A.pv"], paramOf["B.pv"]) << "one parameter makes both points";
        EXPECT_NE(paramOf["A.pv"], paramOf["A.t"]);
        ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
        const std::string got = ReadInChild(unit->IOList, 4);
        unitPlugin->DAQStop(drtAcquire);
        EXPECT_EQ(got, expected);
        unitPlugin.reset();
        unit.reset();
    }
}

TEST_F(UnitPeer, ARefusedRegisterIsRetriedToTheLimitThenTheUnitFails)
{
    MakeUnit(Point("good", 4, 12) + Point("bad", 4, 2500), 2);
    LogRequest(LOG_START);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    ASSERT_TRUE(WaitUntil([&] { return unitPlugin->State == mbunit::ClsInterface::stFailed; }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return unit->ConnectState == -1; }, 60000)) << "the unit reports the failure";
    EXPECT_EQ(unitPlugin->RetryCount.load(), 3);
    EXPECT_EQ(unit->IOList[1].PendingEnable, 1);
    EXPECT_EQ(unit->IOList[0].PendingEnable, 0);
    // The maps hold only valid records; the log has the failed read with Valid 0.
    TClsDaqMM reader;
    ASSERT_TRUE(reader.SetOpenMemory(true, unit->IOList[1].MapName));
    int n = -1;
    reader.GetData(n);
    EXPECT_EQ(n, 0);
    const QByteArray bytes = WrittenLog();
    ASSERT_GE(bytes.size(), 2 * 2605 + 31);
    TDataFileChannel good;
    std::memcpy(&good, bytes.constData(), sizeof good);
    const int goodSamples = good.SampleCount;
    ASSERT_GE(goodSamples, 1);
    TDataFileChannel bad;
    const int at = 2605 + 31 * goodSamples;
    std::memcpy(&bad, bytes.constData() + at, sizeof bad);
    EXPECT_STREQ(bad.Source, "bad");
    ASSERT_EQ(int(bad.SampleCount), 1);
    TDAQData failed;
    std::memcpy(&failed, bytes.constData() + at + 2605, 31);
    EXPECT_EQ(int(failed.Valid), 0);
    unitPlugin->DAQStop(drtAcquire);
}

namespace {

struct TMessages {
    std::vector<std::string> Lines;
    static void Take(void* self, const char* m) { static_cast<TMessages*>(self)->Lines.emplace_back(m); }
};

std::string CheckItem(const std::string& model)
{
    return Point("model", 8, 50, 3, 4, "<ValueAct>1</ValueAct><Default>" + model + "</Default>");
}

}  // namespace

TEST_F(UnitPeer, ConnectionCheckPassesFailsAndRetries)
{
    // Versions in the two registers before the model text "VQX-M100".
    for (const char* line : {"set h 48 7", "set h 49 9", "set h 50 22097", "set h 51 22573", "set h 52 19761",
                             "set h 53 12336", "set h 60 0", "set h 61 0", "set h 62 0", "set h 63 0"})
        ASSERT_EQ(slave.Command(line), "ok");
    struct Case {
        const char* name;
        std::string item;
        int address;
        int finalState;
        int frames;
        const char* text;
    };
    // A number item only refuses a unit whose value equals its default; one that differs lets it pass.
    const std::string numberItem =
        Point("serial", 4, 50, 3, 1, "<ValueAct>1</ValueAct><Default>0</Default>");
    const Case cases[] = {
        {"matching model", CheckItem("VQX-M1"), 1, 1, 1, "VQX-M100"},
        {"other model", CheckItem("ZZZ"), 1, -1, 1, ""},
        {"silent unit", CheckItem("VQX-M1"), 99, -1, 3, ""},
        {"number item other than its default", numberItem, 1, 1, 1, ""},
        // Registers 58, 59 (versions) are not 0; the item's own four registers 60..63 are: its
        // last eight bytes equal the default 0 and refuse the unit.
        {"Int32 item whose last eight bytes equal its default",
         Point("serial", 5, 60, 3, 4, "<ValueAct>1</ValueAct><Default>0</Default>"), 1, -1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int framesBefore = std::atoi(slave.Command("frames").substr(7).c_str());
        MakeUnit(c.item + Point("pv", 4, 12), 2, c.address);
        TMessages messages;
        TWzTrace trace{TWzTrace::Receiver(&TMessages::Take, &messages)};
        unit->Trace = &trace;
        unit->ConnectState = 2;
        std::vector<int> states{2};
        TPinDevice d(PD_CHECK_CONNECT, 0, 0, "1", 0, nullptr);
        TPinzSendParam sp;
        sp.Code = SP_PIN_DEVICE;
        sp.Data = &d;
        unitPlugin->SendParam(&sp);
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (states.back() != unit->ConnectState)
                    states.push_back(unit->ConnectState);
                return unit->ConnectState == c.finalState;
            },
            60000));
        // Nothing more comes after the verdict.
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(unit->ConnectState, c.finalState);
        const int frames = std::atoi(slave.Command("frames").substr(7).c_str()) - framesBefore;
        EXPECT_EQ(frames, c.frames);
        if (c.finalState == 1) {
            EXPECT_EQ(unit->HwVersion, 7);
            EXPECT_EQ(unit->SwVersion, 9);
            EXPECT_EQ(unitPlugin->CheckText, c.text);
            bool ok = false;
            for (const std::string& m : messages.Lines)
                ok = ok || m.find("1, Connect OK! ") != std::string::npos;
            EXPECT_TRUE(ok);
        }
        if (c.address == 99) {
            EXPECT_NE(std::find(states.begin(), states.end(), 3), states.end()) << "3 after each failed check";
        }
        unit->Trace = nullptr;
        unitPlugin.reset();
        unit.reset();
    }
}

namespace {

// The description's script, handed in place as the loader leaves it with the runner present.
void UseScript(TDeviceBase& base, const std::string& script)
{
    base.PluginPath = std::string(VQX_BIN_DIR) + "/Plugin/";
    base.LuaScript = script;
    base.LuaSource = 2;
    base.LuaDAQRun = 1;
}

}  // namespace

TEST_F(UnitPeer, ScriptGroupsReadTheirPointsAndTheRunHoldsTheRunner)
{
    ASSERT_EQ(slave.Command("set h 11 65336"), "ok");  // -200
    ASSERT_EQ(slave.Command("set h 30 300"), "ok");
    ASSERT_EQ(slave.Command("set h 31 7"), "ok");
    MakeUnit(Point("i16", 3, 11) + Point("u16", 4, 12) + Point("i32", 5, 30, 3, 2), 3);
    TDeviceBase& base = *unit->DeviceBase;
    UseScript(base, R"(
        function io_groups(a)
            table.sort(a)
            return { {3, a[1], 2, true, {{0, 2, 0}, {1, 2, 1}}}, {fc = 3, addr = a[3], count = 2, items = {{2, 4, 0}}} }
        end
        function before_group(reply) end)");
    base.LuaIOGroup = 1;
    base.LuaIOGroupResult = 1;
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    ASSERT_EQ(unitPlugin->GroupAddresses.Count, 3);
    EXPECT_NE(base.LuaHeld().first, nullptr);
    // The unit's worker asks the script for the groups at the run's first cycle.
    EXPECT_TRUE(WaitUntil([&] { return unitPlugin->GroupCount.load() == 2; }, 60000));
    const std::string got = ReadInChild(unit->IOList, 3);
    unitPlugin->DAQStop(drtAcquire);
    EXPECT_EQ(got, "1_i16=-200/0;1_i32=" + std::to_string(300 * 65536 + 7) + "/0;1_u16=37/0;");
    // A call under way when the stop came lets go of the runner as it returns.
    EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().first == nullptr; }, 60000)) << "the stop lets go of the runner";
    EXPECT_EQ(base.LuaHeld().second, 0);
}

namespace {

// One insert resizes a table whose integer keys all fall in one hash chain: minutes inside one
// instruction of the VM, where no hook runs; only the runner's bound ends it.
const char* const kEndlessStep =
    "local M = (1 << 19) - 1 local t = {} for i = 1, (1 << 18) + 1 do t[i * M] = true end";

// The time limit T of a script call the test sets. The bound of one call a worker already runs,
// the main chunk and one function (2 T) and the exchange (1 s), counts the worker's processor
// time; a worker's start adds 3 s. A worker the machine gives none is ended on the wall clock at
// ten times that (20 T and the exchange), later by the time it waited for a processor meanwhile
// (at most 300 s): the most one call takes on a machine loaded to any degree.
constexpr int kScriptTimeMs = 2000;
constexpr int kStarvedCallBoundMs = 20 * kScriptTimeMs + 1000;
constexpr int kWorkerStartMs = 3000;
constexpr int kMostProcessorWaitMs = 300000;

// A script worker of this process inside a call: its processor time grows.
bool AWorkerInACall()
{
    QDir proc("/proc");
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        std::ifstream in(("/proc/" + entry + "/stat").toStdString());
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != "VqxLuaWorker")
            continue;
        char state = 0;
        int ppid = 0;
        long utime = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld", &state, &ppid,
                        &utime) == 3 &&
            ppid == getpid() && state != 'Z' && utime > 5)
            return true;
    }
    return false;
}

// A unit of the description entry at address, every point polled, with its own unit plug-in.
struct TRunUnit {
    std::unique_ptr<TDeviceUnit> Unit;
    std::unique_ptr<mbunit::ClsInterface> Plugin;
};

TRunUnit UnitOf(TDeviceXML* entry, TMbmCommProc* proc, int address)
{
    TRunUnit u;
    u.Unit = std::make_unique<TDeviceUnit>(entry, address, -1, std::string{}, -1, -1);
    u.Unit->SetCommProc(proc);
    u.Unit->FrameTime = 2;
    u.Unit->RepeatInterval = 20;
    for (TIOList& io : u.Unit->IOList) {
        io.InDaqList = 1;
        io.TagName = std::to_string(address) + "_" + io.SourceName;
    }
    u.Plugin = std::make_unique<mbunit::ClsInterface>();
    TPinDevice d(PD_SET_UNIT, 0, 0, {}, 0, u.Unit.get());
    TPinzSendParam sp;
    sp.Code = SP_PIN_DEVICE;
    sp.Data = &d;
    u.Plugin->SendParam(&sp);
    u.Plugin->Connect(nullptr);
    return u;
}

long long MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Whether any of lines carries token.
bool AnyCarries(const std::vector<std::string>& lines, const char* token)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(token) != std::string::npos; });
}

}  // namespace

// Units of one description whose script never ends inside one step of the VM: the run's start
// and its stop, made while a call is under way, take the main thread less than one call's bound
// (they waited for the calls, one bound and a worker's start a unit), and a unit of another
// description keeps its samples meanwhile.
TEST_F(UnitPeer, AHostileScriptHoldsNeitherRunNorStopNorOtherDescriptions)
{
    const vqxtest::TMachineLoadTurn turn;
    const vqxtest::TScriptTimeLimit timeLimit(kScriptTimeMs);
    struct Case {
        const char* name;
        int units;
        bool groups;  // io_groups never ends, else io_data of each block reply
    };
    const Case cases[] = {
        {"three units, io_data", 3, false},
        {"ten units, io_data", 10, false},
        {"three units, io_groups", 3, true},
        {"ten units, io_groups", 10, true},
    };
    const std::string hostile = dir.path().toStdString() + "/hostile.dev";
    std::ofstream(hostile) << "<?xml version=\"1.0\"?><Dev><Params><Device><ReadAllIO>1</ReadAllIO></Device><Param>" +
                                  Point("pv", 4, 12) + Point("low", 4, 5) + "</Param><IOList><I>0</I><I>1</I>"
                                  "</IOList></Params></Dev>";
    const std::string plain = dir.path().toStdString() + "/plain.dev";
    std::ofstream(plain) << "<?xml version=\"1.0\"?><Dev><Params><Param>" + Point("pv", 4, 12) +
                                "</Param><IOList><I>0</I></IOList></Params></Dev>";
    // A hostile call ends only at its bound, after seconds of its worker's own time, and the
    // runner traces that end: a start or a stop that came back before such a line did not wait.
    const int trace = vqxtest::BindOwnTraceSocket(1000);
    ASSERT_GE(trace, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's ended calls may still trace after it: only the first case's lines are
        // all its own.
        const bool ownLines = &c == &cases[0];
        auto bad = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(bad->Load(hostile));
        auto good = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(good->Load(plain));
        std::vector<TRunUnit> units;
        for (int a = 1; a <= c.units; ++a)
            units.push_back(UnitOf(bad.get(), proc.get(), a));
        TRunUnit other = UnitOf(good.get(), proc.get(), 20);
        TDeviceBase& base = *units.front().Unit->DeviceBase;
        for (const TRunUnit& u : units)
            ASSERT_EQ(u.Unit->DeviceBase, &base) << "one description";
        // A text of this case's own: a call ended at its bound refuses its script to every runner
        // for a while, and the last case's refusal would meet this one.
        const std::string own = std::string("-- ") + c.name + "\n";
        if (c.groups) {
            UseScript(base, own + "function io_groups(a) " + kEndlessStep + " return {} end");
            base.LuaIOGroup = 1;
        } else {
            UseScript(base, own + "function io_data(reply, model) " + kEndlessStep + " return {} end");
            base.LuaEnable = 1;
        }

        for (TRunUnit& u : units)
            ASSERT_TRUE(u.Plugin->DAQRun(drtAcquire));
        ASSERT_TRUE(other.Plugin->DAQRun(drtAcquire));
        if (ownLines) {
            EXPECT_FALSE(AnyCarries(vqxtest::TraceLinesArrived(trace), "time limit reached")) << "the run's start waited on the script";
        }
        EXPECT_NE(base.LuaHeld().first, nullptr);
        // Stopped while a worker runs one of the hostile calls. A loaded machine may start the
        // worker late: up to the wall clock's backstop of the earlier case's calls, which still
        // end meanwhile.
        EXPECT_TRUE(WaitUntil([&] { return AWorkerInACall(); }, 60000));
        for (TRunUnit& u : units)
            u.Plugin->DAQStop(drtAcquire);
        // The call under way still runs, and holds the runner, when the stop is back.
        if (ownLines) {
            EXPECT_FALSE(AnyCarries(vqxtest::TraceLinesArrived(trace), "time limit reached")) << "the stop waited on the script";
        }
        EXPECT_NE(base.LuaHeld().first, nullptr) << "the stop waited on the script";
        // The other description's unit publishes while the hostile calls end.
        EXPECT_EQ(ReadInChild(other.Unit->IOList, 1), "20_pv=37/0;");
        other.Plugin->DAQStop(drtAcquire);
        // Each unit's thread lets the runner go once its call has returned; the calls queued
        // behind the one that was ended fail at once with its reason (the runner's own cases show
        // that reason), so all end within one call's bound, whatever the count of units. How long
        // that bound lasts is the machine's to say: only its far end bounds the wait.
        EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().first == nullptr; },
                              kWorkerStartMs + kStarvedCallBoundMs + kMostProcessorWaitMs + 10000));
        EXPECT_EQ(base.LuaHeld().second, 0);
        units.clear();
    }
    vqxtest::UnbindOwnTraceSocket(trace);
}

// A unit whose script gives no group (none, or its call failed) with a repeat interval of 0: each
// cycle sends nothing and lasts its frame time (30 ms here) at least, instead of following the
// last at once for the whole run. The cycles are counted where each ends, asking the interval.
TEST_F(UnitPeer, ACycleThatSentNothingLastsItsFrameTime)
{
    struct TCountingUnit : TDeviceUnit {
        using TDeviceUnit::TDeviceUnit;
        mutable std::atomic<int> Cycles{0};
        int RepeatMs() const override
        {
            ++Cycles;
            return TDeviceUnit::RepeatMs();
        }
    };
    constexpr int kFrameMs = 30;
    const struct {
        const char* Name;
        const char* Script;
    } cases[] = {
        {"no group", "function io_groups(a) return {} end"},
        {"a failed call", "function io_groups(a) error('no groups today') end"},
    };
    const std::string path = dir.path().toStdString() + "/quiet.dev";
    std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params><Param>" + Point("pv", 4, 12) +
                               "</Param><IOList><I>0</I></IOList></Params></Dev>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDeviceXML quiet;
        ASSERT_TRUE(quiet.Load(path));
        TCountingUnit u(&quiet, 1, -1, std::string{}, -1, -1);
        u.SetCommProc(proc.get());
        u.FrameTime = kFrameMs;
        u.RepeatInterval = 0;
        for (TIOList& io : u.IOList) {
            io.InDaqList = 1;
            io.TagName = "1_" + io.SourceName;
        }
        UseScript(*u.DeviceBase, c.Script);
        u.DeviceBase->LuaIOGroup = 1;
        mbunit::ClsInterface plugin;
        TPinDevice d(PD_SET_UNIT, 0, 0, {}, 0, &u);
        TPinzSendParam sp;
        sp.Code = SP_PIN_DEVICE;
        sp.Data = &d;
        plugin.SendParam(&sp);
        plugin.Connect(nullptr);
        ASSERT_TRUE(plugin.DAQRun(drtAcquire));
        // The groups asked (a worker's start and one call) and the cycles under way.
        ASSERT_TRUE(WaitUntil([&] { return u.Cycles.load() >= 2; }, 60000));
        const auto t0 = std::chrono::steady_clock::now();
        const int before = u.Cycles.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const int cycles = u.Cycles.load() - before;
        const long long ms = MsSince(t0);
        plugin.DAQStop(drtAcquire);
        EXPECT_EQ(plugin.GroupCount.load(), 0);
        EXPECT_LE(cycles, ms / kFrameMs + 2) << cycles << " cycles in " << ms << " ms";
        EXPECT_TRUE(WaitUntil([&] { return u.DeviceBase->LuaHeld().first == nullptr; }, 60000));
    }
}

TEST_F(UnitPeer, ABlockReplyGoesThroughTheScriptWhileItIsEnabled)
{
    MakeUnit(Point("i16", 3, 11) + Point("u16", 4, 12) + Point("low", 4, 5), 3, 1,
             "<Device><ReadAllIO>1</ReadAllIO></Device>");
    TDeviceBase& base = *unit->DeviceBase;
    UseScript(base, R"(
        function io_data(reply, model)
            local n = #reply
            return { {true, n, 0, "", "V"}, {1, 6, 0, "", "%!%"}, {valid = 1, value = 7, decimals = 0} }
        end)");
    base.LuaEnable = 1;
    unit->IOList.Items[1].UnitText = "kept";
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    const std::string got = ReadInChild(unit->IOList, 3);
    unitPlugin->DAQStop(drtAcquire);
    // The block runs from register 5 to 12: 8 registers, 16 bytes.
    EXPECT_EQ(got, "1_i16=16/0;1_low=7/0;1_u16=6/0;");
    EXPECT_EQ(unit->IOList.Items[0].UnitText, "V");
    EXPECT_EQ(unit->IOList.Items[1].UnitText, "kept") << "%!% leaves the unit text";
    EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().first == nullptr; }, 60000));
}

namespace {

// Every whole record each point's map receives, read in this process while the unit runs.
// A map's ring holds 66 records: a read that comes more than 66 writes after the one before
// loses the oldest, by design. A record whose reads since the record before all came sooner
// must be the very next one (Follows).
struct TMapRecords {
    static constexpr uint32_t kRingRecords = (kDaqMapRingSize - 1) / sizeof(TDAQData);
    std::vector<std::unique_ptr<TClsDaqMM>> Readers;
    std::vector<std::vector<std::string>> Records;  // 31 bytes each
    std::vector<std::vector<bool>> Follows;  // by record: no record of the map can lie between it and the one before
    std::vector<uint32_t> SeqBefore;  // the map's WriteSeq just before the last read that moved on
    std::vector<bool> Lapped;  // a read since the last record may have lost records
    bool Open(const TTList<TIOList>& ios)
    {
        for (const TIOList& io : ios) {
            Readers.push_back(std::make_unique<TClsDaqMM>());
            if (!Readers.back()->SetOpenMemory(true, io.MapName))
                return false;
        }
        Records.resize(Readers.size());
        Follows.resize(Readers.size());
        SeqBefore.assign(Readers.size(), 0);  // a new map's count
        Lapped.assign(Readers.size(), false);
        return true;
    }
    // The writes the map's writer has ended; a new map has had none. WriteSeq goes two on for
    // each write: odd while one is under way.
    uint32_t Written(size_t k)
    {
        const TDAQMapHeader* h = Readers[k]->GetHeader();
        return h ? h->WriteSeq / 2 : 0;
    }
    // The last point's map first: a cycle publishes its points in their order, so a point read
    // after it never has fewer of the cycles it shows.
    void Drain()
    {
        for (size_t k = Readers.size(); k-- > 0;) {
            const TDAQMapHeader* h = Readers[k]->GetHeader();
            const uint32_t before = h ? h->WriteSeq : 0;
            int n = 0;
            const uint8_t* p = Readers[k]->GetData(n);
            // Nothing new (or no copy): the reader stands where it stood.
            if (!p || n <= 0)
                continue;
            h = Readers[k]->GetHeader();
            // The writes between the last read that moved on and this one: at most those begun
            // from just before that read to just after this one.
            if (!h || (h->WriteSeq + 1) / 2 - SeqBefore[k] / 2 > kRingRecords)
                Lapped[k] = true;
            SeqBefore[k] = before;
            for (int at = DaqBatchSkip(n); at + 31 <= n; at += 31) {
                Records[k].emplace_back(reinterpret_cast<const char*>(p + at), 31);
                Follows[k].push_back(!Lapped[k]);
                Lapped[k] = false;
            }
        }
    }
    // Map k holds records of the log channel log (one per cycle), in order, up to its last; a
    // record of a read that kept up is the log's very next one.
    void ExpectTheLogsRecords(size_t k, const std::vector<std::string>& log) const
    {
        const auto& got = Records[k];
        ASSERT_FALSE(got.empty());
        size_t at = 0;
        for (size_t g = 0; g < got.size(); ++g) {
            const size_t next = at;
            while (at < log.size() && log[at] != got[g])
                ++at;
            ASSERT_LT(at, log.size()) << "a map record that is not the log's next";
            // Read before the ring could lap: no record lost, none twice.
            if (Follows[k][g]) {
                ASSERT_EQ(at, next) << "map record " << g << " of a read that kept up";
            }
            ++at;
        }
        EXPECT_EQ(got.back(), log.back());
    }
};

TDAQData RecordOf(const std::string& bytes)
{
    TDAQData d(0.0);
    std::memcpy(&d, bytes.data(), sizeof d);
    return d;
}

// The values of those records, point by point.
struct TMapCounter : TMapRecords {
    std::vector<std::vector<double>> Values;
    bool Open(const TTList<TIOList>& ios)
    {
        if (!TMapRecords::Open(ios))
            return false;
        Values.resize(Records.size());
        return true;
    }
    void Drain()
    {
        TMapRecords::Drain();
        for (size_t k = 0; k < Records.size(); ++k)
            for (size_t i = Values[k].size(); i < Records[k].size(); ++i)
                Values[k].push_back(RecordOf(Records[k][i]).Value);
    }
};

// Reads the maps until they show at least atLeast whole cycles: the slave has had framesPerCycle
// frames of the unit for each sample of the cycle's last point, and none came while the maps were
// read, so no reply of a later cycle can be in them; the other points, read after the last one,
// show its cycles whole. However late the reading comes, it waits for such a moment instead of
// stopping the unit inside a repeat wait. The cycles then; 0 when no such moment came within the
// bound.
int WholeCycles(SlaveProcess& slave, int address, int framesBefore, int framesPerCycle, TMapCounter& maps,
                size_t lastPoint, int atLeast)
{
    int cycles = 0;
    const bool seen = WaitUntil(
        [&] {
            const int before = Frames(slave, address) - framesBefore;
            maps.Drain();
            const int after = Frames(slave, address) - framesBefore;
            cycles = int(maps.Values[lastPoint].size());
            return before == after && cycles >= atLeast && before == cycles * framesPerCycle;
        },
        60000);
    return seen ? cycles : 0;
}

}  // namespace

TEST_F(UnitPeer, EachPointGetsOneSampleACycleByEveryRoad)
{
    // Register 6 holds 19: bits 0 and 1 on, bit 3 off. Register 12 holds 37. The last point of
    // each cycle is pv.
    constexpr int kCycles = 4;
    struct Case {
        const char* name;
        int address;
        std::string device;
        bool groups;
        int framesPerCycle;
    };
    const Case cases[] = {
        {"a request per point", 1, "", false, 2},
        {"one block", 2, "<Device><ReadAllIO>1</ReadAllIO></Device>", false, 1},
        {"a script group naming every bit point", 3, "", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeUnit(Bits("a", 6, {0, 1, 3}) + Point("pv", 4, 12), 4, c.address, c.device, 2);
        unit->RepeatInterval = 400;
        if (c.groups) {
            UseScript(*unit->DeviceBase, R"(
                function io_groups(a)
                    table.sort(a)
                    return { {3, a[1], 7, true, {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 2, 6}}} }
                end)");
            unit->DeviceBase->LuaIOGroup = 1;
        }
        const int framesBefore = Frames(slave, c.address);
        ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
        TMapCounter maps;
        ASSERT_TRUE(maps.Open(unit->IOList));
        // Cycles of more frames, or of more or fewer samples, never show as whole ones.
        const int cycles = WholeCycles(slave, c.address, framesBefore, c.framesPerCycle, maps, 3, kCycles);
        unitPlugin->DAQStop(drtAcquire);
        ASSERT_GE(cycles, kCycles) << "no moment with whole cycles of " << c.framesPerCycle << " frames each";
        const double expected[] = {1, 1, 0, 37};
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(unit->IOList.Items[k].TagName);
            EXPECT_EQ(maps.Values[k], std::vector<double>(size_t(cycles), expected[k]));
        }
        unitPlugin.reset();
        unit.reset();
    }
}

TEST_F(UnitPeer, ValueActionsOfInt16AndInt32PointsAsTheSlaveHoldsThem)
{
    // m (Int32, registers 20 and 21 = 0xFF38 0x0002): a multi action takes the decimals from the
    // low byte of register 1 (2) and the unit from item 2 of the next parameter's list: -200 -> -2.00 m.
    // t3 (Int16, register 11 = -200) with one decimal: -20.0.
    // sw (status word, registers 30 and 31 = 0x00FA 0x0402): 250 with 2 decimals, unit 0/1.
    // raw (Int32 low register first over three registers 40..42 = 0x0001 0x3039 0x0000): decimals
    // from register 0 (1), value from registers 1 and 2 (0x0000 << 16 | 0x3039 = 12345): 1234.5.
    for (const char* line : {"set h 20 65336", "set h 21 2", "set h 11 65336", "set h 30 250", "set h 31 1026",
                             "set h 40 1", "set h 41 12345", "set h 42 0"})
        ASSERT_EQ(slave.Command(line), "ok");
    const std::string multi = "<ValueAct>11</ValueAct><Action><E Prop=\"0\" Mode=\"6\" Decimal=\"0\" Offset=\"1\" "
                              "AddrOffset=\"0\"/><E Prop=\"0\" Mode=\"5\" Offset=\"1\"/></Action>";
    const std::string units = "<P><PropType>2</PropType><Name>units</Name><ParamType>0</ParamType><Address>50</Address>"
                              "<R>3</R><W>0</W><Size>1</Size><List><I><Name>mm</Name><Data>0</Data></I><I><Name>cm"
                              "</Name><Data>1</Data></I><I><Name>m</Name><Data>2</Data></I></List></P>";
    const std::string fromReply = "<ValueInv>0</ValueInv><ValueAct>11</ValueAct><Action><E Prop=\"0\" Mode=\"6\" "
                                  "Decimal=\"0\" AddrOffset=\"0\"/><E Prop=\"0\" Mode=\"23\" AddrOffset=\"1\"/></Action>";
    MakeUnit(Point("m", 5, 20, 3, 2, multi) + units +
                 Point("t3", 3, 11, 3, 1, "<ValueAct>6</ValueAct><Action><D Prop=\"0\" Decimal=\"1\"/></Action>") +
                 Point("sw", 5, 30, 3, 2, "<ValueAct>9</ValueAct>") + Point("raw", 5, 40, 3, 3, fromReply),
             4, 1, {}, -1, "<I>0</I><I>2</I><I>3</I><I>4</I>");
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    const std::string got = ReadInChild(unit->IOList, 4);
    unitPlugin->DAQStop(drtAcquire);
    EXPECT_EQ(got, "1_m=-2/2;1_raw=1234.5/1;1_sw=2.5/2;1_t3=-20/1;");
    EXPECT_EQ(unit->IOList.Items[0].UnitText, "m");
    EXPECT_EQ(unit->IOList.Items[0].Decimals, 2);
    EXPECT_EQ(unit->IOList.Items[2].UnitText, "\u2109");
}

namespace {

// A runner of the tests' own: only the unit plug-in's group calls do anything.
struct TTestRunner : TLuaRunner {
    virtual ~TTestRunner() = default;
    void LoadScript(uint8_t, const char*) override {}
    int ReadItems(uint8_t, uint8_t, const char*) override { return 0; }
    void ReadItem(int, uint8_t) override {}
    void CommFail(int, const uint8_t*) override {}
    void CommResult(int, const uint8_t*) override {}
    int WriteItems(uint8_t, uint8_t, const char*) override { return 0; }
};

// A script runner of the test's own: two groups of one register each (11 and 12, or the
// register set for group 1), parts, a step that throws, and the calls it got.
struct TGroupRunner final : TTestRunner {
    int StartGroups(uint8_t, uint8_t, const TTList<int>*, const char*) override { return 2; }
    void GetGroup(int g, int, TIODataInfoLua* info) override
    {
        std::lock_guard<std::mutex> lock(Lock);
        Steps.push_back(g);
        if (g == ThrowAt)
            throw std::runtime_error("no such group");
        info->ReadType = 3;
        info->Address = g == 0 ? 11 : SecondAddress;
        info->Count = 1;
        // Group 0 comes in two parts when asked: the first part is not the last.
        info->LastPart = g == 0 && TwoParts && FirstPart ? 0 : 1;
        if (g == 0 && TwoParts)
            FirstPart = !FirstPart;
        info->Items.Clear();
        info->Items.Add({g, 2, 0});
    }
    void AfterGroupData(int n, const uint8_t* b) override
    {
        std::lock_guard<std::mutex> lock(Lock);
        After.push_back(n == 1 && b ? -int(*b) : n);
    }
    std::vector<int> StepsNow()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Steps;
    }
    std::vector<int> AfterNow()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return After;
    }
    std::mutex Lock;
    std::vector<int> Steps;
    std::vector<int> After;  // reply lengths; a failure as minus its error code
    int ThrowAt = -1;
    int SecondAddress = 12;
    bool TwoParts = false;
    bool FirstPart = true;
};

}  // namespace

TEST_F(UnitPeer, GroupStepsPartsThrowsRetriesAndFailure)
{
    struct Case {
        const char* name;
        int throwAt;
        int secondAddress;
        bool twoParts;
        std::vector<int> firstSteps;  // the first steps of the run
        std::vector<int> after;       // AfterGroupData of those steps
    };
    const Case cases[] = {
        {"a group in two parts is asked for again", -1, 12, true, {0, 0, 1, 0, 0, 1}, {2, 2, 2, 2, 2, 2}},
        // The throwing step gives the port back and ends the cycle; the next cycle starts over.
        {"a step that throws", 1, 12, false, {0, 1, 0, 1}, {2, 2}},
        // The slave refuses register 2500 (illegal data address, 2): retried up to the limit of 3.
        {"a refused group", -1, 2500, false, {0, 1, 1, 1}, {2, -2, -2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeUnit(Point("a", 4, 11) + Point("b", 4, 12), 2);
        unit->RepeatInterval = 100;
        TGroupRunner runner;
        runner.ThrowAt = c.throwAt;
        runner.SecondAddress = c.secondAddress;
        runner.TwoParts = c.twoParts;
        TDeviceBase& base = *unit->DeviceBase;
        base.PluginPath = "/nonexistent/";  // no runner library: the test's runner stays
        base.LuaRunner = &runner;
        base.LuaIOGroup = 1;
        const int trace = vqxtest::BindOwnTraceSocket(60000);
        ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
        // The steps, and the replies of those that were answered.
        ASSERT_TRUE(WaitUntil([&] { return (runner.StepsNow().size() >= c.firstSteps.size() &&
                                            runner.AfterNow().size() >= c.after.size()) ||
                                           unitPlugin->State != mbunit::ClsInterface::stRunning; },
                              60000));
        if (c.secondAddress == 2500) {
            ASSERT_TRUE(WaitUntil([&] { return unit->ConnectState == -1; }, 60000));
            EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stFailed);
            EXPECT_EQ(unitPlugin->RetryCount.load(), 3);
            // The unit is marked failed before the last refused step's reply reaches the runner.
            EXPECT_TRUE(WaitUntil([&] { return runner.AfterNow().size() >= c.after.size(); }, 60000));
        }
        if (c.throwAt >= 0) {
            EXPECT_NE(vqxtest::ReceiveTraceLine(trace, "ios data group error").find("------: no such group"),
                      std::string::npos);
            EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning);
        }
        unitPlugin->DAQStop(drtAcquire);
        vqxtest::UnbindOwnTraceSocket(trace);
        EXPECT_TRUE(vqxtest::PortLockFreeSoon(port));
        std::vector<int> steps = runner.StepsNow();
        ASSERT_GE(steps.size(), c.firstSteps.size());
        steps.resize(c.firstSteps.size());
        EXPECT_EQ(steps, c.firstSteps);
        std::vector<int> after = runner.AfterNow();
        ASSERT_GE(after.size(), c.after.size());
        after.resize(c.after.size());
        EXPECT_EQ(after, c.after);
        // However its calls ended (one threw), the run lets go of the runner.
        EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().second == 0; }, 60000));
        base.LuaRunner = nullptr;
        unitPlugin.reset();
        unit.reset();
    }
}

namespace {

// One group over registers 11 and 12: an item with the values of the case, then point 1 from
// register 12.
struct TItemsRunner final : TTestRunner {
    int StartGroups(uint8_t, uint8_t, const TTList<int>*, const char*) override { return 1; }
    void GetGroup(int, int, TIODataInfoLua* info) override
    {
        info->ReadType = 3;
        info->Address = 11;
        info->Count = 2;
        info->LastPart = 1;
        info->Items.Clear();
        info->Items.Add(Bad);
        info->Items.Add({1, 2, 1});
    }
    TIOSourceInfo Bad;
};

}  // namespace

// Every value of a group item that does not fit the reply or the unit leaves that item out,
// traced; the other point keeps its samples, and nothing reads past the reply.
TEST_F(UnitPeer, AGroupItemOutsideItsReplyIsLeftOutAlone)
{
    const struct {
        const char* Name;
        TIOSourceInfo Bad;
        const char* Says;
    } cases[] = {
        {"byte count near INT_MAX", {0, INT_MAX - 1, 1}, "io 0, bytes 2147483646, offset 1, reply 4"},
        {"byte count INT_MAX at offset 0", {0, INT_MAX, 0}, "io 0, bytes 2147483647, offset 0, reply 4"},
        {"byte count past the reply", {0, 4, 1}, "io 0, bytes 4, offset 1, reply 4"},
        {"negative byte count", {0, -2, 0}, "io 0, bytes -2, offset 0, reply 4"},
        {"zero byte count", {0, 0, 0}, "io 0, bytes 0, offset 0, reply 4"},
        {"offset near INT_MAX", {0, 2, INT_MAX}, "io 0, bytes 2, offset 2147483647, reply 4"},
        {"negative offset", {0, 2, -1}, "io 0, bytes 2, offset -1, reply 4"},
        {"offset INT_MIN", {0, 2, INT_MIN}, "io 0, bytes 2, offset -2147483648, reply 4"},
        {"io index past the points", {2, 2, 0}, "io 2, bytes 2, offset 0, reply 4"},
        {"io index INT_MAX", {INT_MAX, 2, 0}, "io 2147483647, bytes 2, offset 0, reply 4"},
        {"negative io index", {-1, 2, 0}, "io -1, bytes 2, offset 0, reply 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeUnit(Point("a", 4, 11) + Point("b", 4, 12), 2);
        unit->RepeatInterval = 100;
        TItemsRunner runner;
        runner.Bad = c.Bad;
        TDeviceBase& base = *unit->DeviceBase;
        base.PluginPath = "/nonexistent/";  // no runner library: the test's runner stays
        base.LuaRunner = &runner;
        base.LuaIOGroup = 1;
        const int trace = vqxtest::BindOwnTraceSocket(60000);
        ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
        TMapCounter maps;
        ASSERT_TRUE(maps.Open(unit->IOList));
        ASSERT_TRUE(WaitUntil(
            [&] {
                maps.Drain();
                return maps.Values[1].size() >= 2;
            },
            60000));
        // Lines of the case before may still be on their way: this case's values name its own.
        const std::string line = vqxtest::ReceiveTraceLine(trace, c.Says);
        EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning);
        unitPlugin->DAQStop(drtAcquire);
        vqxtest::UnbindOwnTraceSocket(trace);
        maps.Drain();
        EXPECT_NE(line.find("1, group 0 item 0 left out: "), std::string::npos) << line;
        EXPECT_TRUE(maps.Values[0].empty()) << "the item left out has no sample";
        ASSERT_GE(maps.Values[1].size(), 2u);
        EXPECT_EQ(maps.Values[1][0], 37.0);  // register 12
        // The stop does not wait on a script call: the unit's thread lets go of the runner once its
        // call has returned, and only then is the test's runner taken away.
        EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().second == 0; }, 60000));
        base.LuaRunner = nullptr;
        unitPlugin.reset();
        unit.reset();
    }
}

TEST_F(UnitPeer, ABusyReplyDropsThePointForTheCycleWithoutARetry)
{
    // The first request of the run, for a, comes back busy: a misses that cycle only, b does not.
    ASSERT_EQ(slave.Command("busy 1"), "ok");
    MakeUnit(Point("a", 4, 11) + Point("b", 4, 12), 2);
    unit->RepeatInterval = 400;
    const int framesBefore = Frames(slave, 1);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    TMapCounter maps;
    ASSERT_TRUE(maps.Open(unit->IOList));
    // Two frames a cycle, the busy one counted: a retry would show as a cycle of three.
    const int cycles = WholeCycles(slave, 1, framesBefore, 2, maps, 1, 2);
    EXPECT_EQ(unitPlugin->RetryCount.load(), 0);
    EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning);
    unitPlugin->DAQStop(drtAcquire);
    ASSERT_GE(cycles, 2) << "the busy point is not retried: no moment with whole cycles of two frames";
    EXPECT_EQ(maps.Values[0], std::vector<double>(size_t(cycles) - 1, 34)) << "a is read again in the next cycle";
    EXPECT_EQ(maps.Values[1], std::vector<double>(size_t(cycles), 37));
}

TEST_F(UnitPeer, ARequestOfAStoppedRunThatTimesOutLaterLeavesTheNextRunAlone)
{
    // One failure ends a run here. The run's first request goes unanswered; the operator stops
    // and starts again while the master still waits for it. Its time-out then comes inside the
    // new run, which it must not end: the point stays enabled and is read.
    proc->RetryText = "1";
    ASSERT_EQ(slave.Command("silent 1"), "ok");
    // The master's longest wait: the stop and the new run come well inside it, however slow the
    // machine.
    constexpr int kLongTimeoutMs = 10000;
    rig.Master->PropList->Items[TcpMasterRig::MasterTimeout]->SetValue(std::to_string(kLongTimeoutMs));
    rig.Master->PropertyChange(rig.Master->PropList->Items[TcpMasterRig::MasterTimeout], TcpMasterRig::MasterTimeout,
                               pctEdit, nullptr);
    ASSERT_STREQ(rig.Master->PropList->Items[TcpMasterRig::MasterTimeout]->Value, "10000");
    MakeUnit(Point("pv", 4, 12), 1);
    const int framesBefore = Frames(slave, 1);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    ASSERT_TRUE(WaitUntil([&] { return Frames(slave, 1) > framesBefore; }, 60000));
    unitPlugin->DAQStop(drtAcquire);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    TMapCounter maps;
    ASSERT_TRUE(maps.Open(unit->IOList));
    EXPECT_TRUE(WaitUntil(
        [&] {
            maps.Drain();
            return maps.Values[0].size() >= 2 || unitPlugin->State != mbunit::ClsInterface::stRunning;
        },
        kLongTimeoutMs + 60000));
    EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning);
    EXPECT_EQ(unitPlugin->RetryCount.load(), 0);
    EXPECT_NE(TagStateOf(&unit->IOList.Items[0]), 0) << "the point was not taken off";
    unitPlugin->DAQStop(drtAcquire);
    ASSERT_GE(maps.Values[0].size(), 2u);
    EXPECT_EQ(maps.Values[0][0], 37.0);
}

TEST_F(UnitPeer, RetrySettingMinusOneRetriesASilentUnitWithoutEnd)
{
    proc->RetryText = "-1";
    MakeUnit(Point("pv", 4, 12), 1, 99);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    // Three failures would end the run with the default setting.
    ASSERT_TRUE(WaitUntil([&] { return unitPlugin->RetryCount.load() >= 4; }, 60000));
    EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning);
    unitPlugin->DAQStop(drtAcquire);
    // The request under way ends with the master's time-out, and the worker asks no more.
    EXPECT_TRUE(vqxtest::PortLockFreeSoon(port));
}

TEST_F(UnitPeer, StopDuringTheRepeatWaitEndsItAtOnce)
{
    // A worker that slept out the ten minutes' repeat wait would not serve the next run within
    // the wait's bound.
    MakeUnit(Point("pv", 4, 12), 1);
    unit->RepeatInterval = 600000;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
        TMapCounter maps;
        ASSERT_TRUE(maps.Open(unit->IOList));
        ASSERT_TRUE(WaitUntil(
            [&] {
                maps.Drain();
                return !maps.Values[0].empty();
            },
            60000));
        unitPlugin->DAQStop(drtAcquire);
        EXPECT_EQ(maps.Values[0], std::vector<double>{37});
    }
}

TEST_F(UnitPeer, TwoUnitsOnOnePortBothGetTheirSamples)
{
    ASSERT_EQ(slave.Command("set h 12 500 2"), "ok");
    MakeUnit(Point("pv", 4, 12), 1, 1);
    // Declared so that the plug-in goes before its unit, and the unit before its description.
    auto firstEntry = std::move(entry);
    auto firstUnit = std::move(unit);
    auto first = std::move(unitPlugin);
    MakeUnit(Point("pv", 4, 12), 1, 2);
    ASSERT_TRUE(first->DAQRun(drtAcquire));
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    TMapCounter a, b;
    ASSERT_TRUE(a.Open(firstUnit->IOList));
    ASSERT_TRUE(b.Open(unit->IOList));
    ASSERT_TRUE(WaitUntil(
        [&] {
            a.Drain();
            b.Drain();
            return a.Values[0].size() >= 3 && b.Values[0].size() >= 3;
        },
        60000));
    first->DAQStop(drtAcquire);
    unitPlugin->DAQStop(drtAcquire);
    a.Drain();
    b.Drain();
    for (double v : a.Values[0])
        EXPECT_EQ(v, 37);
    for (double v : b.Values[0])
        EXPECT_EQ(v, 500) << "each unit reads its own registers";
    EXPECT_TRUE(vqxtest::PortLockFreeSoon(port));
    first.reset();
    firstUnit.reset();
    firstEntry.reset();
}

namespace {

// A runner that makes one group of every address it is given: from the lowest to the end of
// the widest point, each point at its address's offset. Sizes: the points' registers, in order.
struct TSpanRunner final : TTestRunner {
    int StartGroups(uint8_t, uint8_t, const TTList<int>* a, const char*) override
    {
        Addresses.assign(a->begin(), a->end());
        return 1;
    }
    void GetGroup(int, int, TIODataInfoLua* info) override
    {
        const int low = *std::min_element(Addresses.begin(), Addresses.end());
        int high = low;
        info->Items.Clear();
        for (size_t k = 0; k < Addresses.size(); ++k) {
            high = std::max(high, Addresses[k] + Sizes[k]);
            info->Items.Add({int(k), 2 * Sizes[k], Addresses[k] - low});
        }
        info->ReadType = 3;
        info->Address = low;
        info->Count = high - low;
        info->LastPart = 1;
    }
    std::vector<int> Sizes;
    std::vector<int> Addresses;
};

}  // namespace

TEST_F(UnitPeer, ACountDownPointReadsTheSameRegistersByEveryRoad)
{
    // Holding registers 10 to 24 hold their own numbers. A count-down point's address names its
    // last register: dn2 at 17 is registers 16, 17 (16 * 65536 + 17), dn4 at 23 is 20 to 23
    // (20 * 2^48 + 21 * 2^32 + 22 * 2^16 + 23), big-endian.
    for (int r = 10; r <= 24; ++r)
        ASSERT_EQ(slave.Command("set h " + std::to_string(r) + " " + std::to_string(r)), "ok");
    auto down = [](const std::string& name, int address, int size) {
        return Point(name, size == 1 ? 4 : 6, address, 3, size, "<AddrUpDown>1</AddrUpDown>");
    };
    struct Layout {
        const char* name;
        std::string params;
        std::vector<int> sizes;
        std::vector<double> values;  // the points in list order
        int blockStart, blockCount;
    };
    const Layout layouts[] = {
        {"one, two and four registers from low to high",
         down("dn1", 12, 1) + Point("up", 4, 14) + down("dn2", 17, 2) + down("dn4", 23, 4),
         {1, 1, 2, 4},
         {12, 14, 1048593, 5629589729968151.0},
         12, 12},
        {"two, four and one",
         down("dn2", 11, 2) + down("dn4", 16, 4) + Point("up", 4, 18) + down("dn1", 20, 1),
         {2, 4, 1, 1},
         {655371, 3659234827763728.0, 18, 20},
         10, 11},
        {"four, one and two",
         down("dn4", 13, 4) + Point("up", 4, 15) + down("dn1", 17, 1) + down("dn2", 22, 2),
         {4, 1, 1, 2},
         {2814797012533261.0, 15, 17, 1376278},
         10, 13},
    };
    enum Road { rdPoint, rdBlock, rdGroup, rdScript };
    const char* const roads[] = {"a request per point", "one block", "groups of a runner", "groups of the script"};
    for (const Layout& l : layouts)
        for (int road = rdPoint; road <= rdScript; ++road) {
            SCOPED_TRACE(std::string(l.name) + ", " + roads[road]);
            MakeUnit(l.params, 4, 1, road == rdBlock ? "<Device><ReadAllIO>1</ReadAllIO></Device>" : "");
            TSpanRunner runner;
            TDeviceBase& base = *unit->DeviceBase;
            if (road == rdGroup) {
                runner.Sizes = l.sizes;
                base.PluginPath = "/nonexistent/";  // no runner library: the test's runner stays
                base.LuaRunner = &runner;
                base.LuaIOGroup = 1;
            } else if (road == rdScript) {
                std::string sizes;
                for (int s : l.sizes)
                    sizes += std::to_string(s) + ",";
                UseScript(base, "local sizes = {" + sizes + R"(}
                    function io_groups(a)
                        local low, high, items = a[1], a[1], {}
                        for k = 1, #a do
                            low = math.min(low, a[k])
                            high = math.max(high, a[k] + sizes[k])
                        end
                        for k = 1, #a do items[k] = {k - 1, 2 * sizes[k], a[k] - low} end
                        return { {3, low, high - low, true, items} }
                    end)");
                base.LuaIOGroup = 1;
            }
            ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
            if (road == rdBlock) {
                EXPECT_EQ(unitPlugin->BlockStart, l.blockStart);
                EXPECT_EQ(unitPlugin->BlockCount, l.blockCount);
            }
            TMapCounter maps;
            ASSERT_TRUE(maps.Open(unit->IOList));
            const bool got = WaitUntil(
                [&] {
                    maps.Drain();
                    return std::all_of(maps.Values.begin(), maps.Values.end(), [](auto& v) { return !v.empty(); });
                },
                60000);
            unitPlugin->DAQStop(drtAcquire);
            EXPECT_TRUE(got) << "every point published";
            for (size_t k = 0; k < l.values.size(); ++k) {
                SCOPED_TRACE(unit->IOList.Items[k].SourceName);
                ASSERT_FALSE(maps.Values[k].empty());
                EXPECT_EQ(maps.Values[k].front(), l.values[k]);
            }
            if (road == rdGroup) {
                EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().second == 0; }, 60000));
                base.LuaRunner = nullptr;
            }
            unitPlugin.reset();
            unit.reset();
        }
}

TEST_F(UnitPeer, TheCountDownMessageNamesTheAddressAsTheDescriptionWritesIt)
{
    // The description counts from 1: its address 0 is register -1 of the protocol, and a
    // count-down point there has no room. The operator wrote 0 and reads 0.
    struct Case {
        const char* name;
        std::string device;
        int address, size;
        const char* expected;
    };
    const Case cases[] = {
        {"StartAddress 1, address 0, one register", "<Device><StartAddress>1</StartAddress></Device>", 0, 1,
         "1, 1_dn : count-down address 0 has no room below it for 1 registers; the point is not read"},
        {"StartAddress 1, address 1, two registers", "<Device><StartAddress>1</StartAddress></Device>", 1, 2,
         "1, 1_dn : count-down address 1 has no room below it for 2 registers; the point is not read"},
        {"StartAddress 0, address 0, two registers", "", 0, 2,
         "1, 1_dn : count-down address 0 has no room below it for 2 registers; the point is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeUnit(Point("dn", 6, c.address, 3, c.size, "<AddrUpDown>1</AddrUpDown>") + Point("up", 4, 14), 2, 1,
                 c.device);
        TMessages messages;
        TWzTrace trace{TWzTrace::Receiver(&TMessages::Take, &messages)};
        unit->Trace = &trace;
        LogRequest(LOG_START);
        ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
        auto said = [&] {
            for (const std::string& m : messages.Lines)
                if (m.find("count-down") != std::string::npos)
                    return m;
            return std::string();
        };
        const bool told = WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return !said().empty();
            },
            60000);
        unitPlugin->DAQStop(drtAcquire);
        EXPECT_TRUE(told);
        EXPECT_NE(said().find(c.expected), std::string::npos) << said();
        unit->Trace = nullptr;
        unitPlugin.reset();
        unit.reset();
    }
}

TEST_F(UnitPeer, ACountDownPointWithoutRoomFailsAloneAndALongBlockIsSplit)
{
    // Registers 9 to 12, 14, 16, 17 and 134 hold their own numbers: dn2 at 17 reads 16 * 65536 +
    // 17, dn4 at 12 reads 9 * 2^48 + 10 * 2^32 + 11 * 2^16 + 12, big-endian.
    for (int r : {9, 10, 11, 12, 14, 16, 17, 134})
        ASSERT_EQ(slave.Command("set h " + std::to_string(r) + " " + std::to_string(r)), "ok");
    auto down = [](const std::string& name, int address, int size) {
        return Point(name, size == 1 ? 4 : 6, address, 3, size, "<AddrUpDown>1</AddrUpDown>");
    };
    constexpr double kNone = -1;  // the point is never published
    struct Layout {
        const char* name;
        std::string params;
        std::vector<double> values;  // the points in list order
        std::vector<mbunit::ClsInterface::TReadBlock> blocks;
    };
    const Layout layouts[] = {
        // dn0 would begin at register -1: it fails alone, up (14) and dn2 (16, 17) read on.
        {"a count-down point at address 0 of two registers", down("dn0", 0, 2) + Point("up", 4, 14) + down("dn2", 17, 2),
         {kNone, 14, 1048593}, {{14, 4}}},
        // Without the correction the block is 12 to 134, 123 registers; dn4 at 12 begins at 9,
        // which makes it 126: two requests, 9 to 12 and 134.
        {"a block that the correction pushes past 125 registers", down("dn4", 12, 4) + Point("up", 4, 134),
         {2533317740789772.0, 134}, {{9, 4}, {134, 1}}},
    };
    const char* const roads[] = {"a request per point", "one block"};
    for (const Layout& l : layouts)
        for (int road = 0; road < 2; ++road) {
            SCOPED_TRACE(std::string(l.name) + ", " + roads[road]);
            MakeUnit(l.params, int(l.values.size()), 1, road == 1 ? "<Device><ReadAllIO>1</ReadAllIO></Device>" : "");
            LogRequest(LOG_START);
            ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
            if (road == 1) {
                EXPECT_EQ(unitPlugin->Blocks, l.blocks);
            }
            TMapCounter maps;
            ASSERT_TRUE(maps.Open(unit->IOList));
            const bool got = WaitUntil(
                [&] {
                    maps.Drain();
                    for (size_t k = 0; k < l.values.size(); ++k)
                        if (l.values[k] != kNone && maps.Values[k].size() < 2)
                            return false;
                    return true;
                },
                60000);
            EXPECT_EQ(unitPlugin->State.load(), mbunit::ClsInterface::stRunning) << "the unit did not fail";
            unitPlugin->DAQStop(drtAcquire);
            maps.Drain();
            EXPECT_TRUE(got) << "every addressable point published twice";
            for (size_t k = 0; k < l.values.size(); ++k) {
                SCOPED_TRACE(unit->IOList.Items[k].SourceName);
                if (l.values[k] == kNone) {
                    EXPECT_TRUE(maps.Values[k].empty());
                } else {
                    ASSERT_FALSE(maps.Values[k].empty());
                    EXPECT_EQ(maps.Values[k].front(), l.values[k]);
                }
            }
            // The log holds a failed sample of the point that cannot be asked, cycle by cycle.
            const QByteArray file = WrittenLog();
            TDataFileChannel block;
            ASSERT_GE(file.size(), qsizetype(sizeof block));
            std::memcpy(&block, file.constData(), sizeof block);
            if (l.values[0] == kNone) {
                ASSERT_GE(int(block.SampleCount), 1);
                TDAQData first;
                std::memcpy(&first, file.constData() + 2605, 31);
                EXPECT_EQ(int(first.Valid), 0);
            }
            unitPlugin.reset();
            unit.reset();
        }
}

namespace {

// The channels of a data file in order, each the list of its 31-byte records.
std::vector<std::vector<std::string>> FileChannels(const QByteArray& file)
{
    std::vector<std::vector<std::string>> channels;
    for (qsizetype at = 0; at + 2605 <= file.size();) {
        int32_t count = 0;
        std::memcpy(&count, file.constData() + at + 2601, 4);
        at += 2605;
        std::vector<std::string> records;
        for (int k = 0; k < count && at + 31 <= file.size(); ++k, at += 31)
            records.emplace_back(file.constData() + at, 31);
        channels.push_back(std::move(records));
    }
    return channels;
}

}  // namespace

TEST_F(UnitPeer, AHundredRegisterBlockKeepsEverySampleOfAThousandCyclesInMapsAndLog)
{
    // Holding registers 100..199; the slave holds 3a + 1 in register a unless set here. Points
    // p0..p97 take one register each, their types in turn UInt16, Int16, list, Int8, UInt8,
    // float, bool and string; p98 is an Int16 with one decimal; register 199 is a bit field
    // whose bits 0, 1 and 3 are points. Expected values by the reply decoding rules:
    //   101 = 65336: Int16 -200; 103 = 456 (0x01C8): Int8 -56; 104 = 456: UInt8 200;
    //   105 = 316: float 316; 106 = 319: bool 319; 107: a string, 0 in the log, no map record;
    //   198 = 65336: -200 with one decimal, -20; 199 = 11 (0b1011): bits 1, 1, 1.
    // After some hundred cycles 100 becomes 7, 101 becomes 100 and 199 becomes 0.
    for (const char* line : {"set h 101 65336", "set h 103 456", "set h 104 456", "set h 198 65336", "set h 199 11"})
        ASSERT_EQ(slave.Command(line), "ok");
    const int kTypes[] = {4, 3, 0, 1, 2, 7, 9, 8};
    std::string params;
    for (int k = 0; k < 98; ++k)
        params += Point("p" + std::to_string(k), kTypes[k % 8], 100 + k);
    params += Point("p98", 3, 198, 3, 1, "<ValueAct>6</ValueAct><Action><D Prop=\"0\" Decimal=\"1\"/></Action>");
    params += Bits("w", 199, {0, 1, 3});
    MakeUnit(params, 102, 1, "<Device><ReadAllIO>1</ReadAllIO></Device>", 100);
    unit->FrameTime = 0;
    unit->RepeatInterval = 2;
    LogRequest(LOG_START);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    EXPECT_EQ(unitPlugin->BlockStart, 100);
    EXPECT_EQ(unitPlugin->BlockCount, 100);
    TMapRecords maps;
    ASSERT_TRUE(maps.Open(unit->IOList));
    // Replies converted, counted by the writes to p0's map: the slave's frame count runs ahead of
    // them by the request under way (which a stop drops) and by any request that timed out.
    auto cyclesAtLeast = [&](uint32_t n) {
        return WaitUntil(
            [&] {
                maps.Drain();
                return maps.Written(0) >= n;
            },
            120000);
    };
    ASSERT_TRUE(cyclesAtLeast(300));
    for (const char* line : {"set h 100 7", "set h 101 100", "set h 199 0"})
        ASSERT_EQ(slave.Command(line), "ok");
    const bool ran = cyclesAtLeast(1000);
    unitPlugin->DAQStop(drtAcquire);
    maps.Drain();
    ASSERT_TRUE(ran);
    const auto channels = FileChannels(WrittenLog());
    ASSERT_EQ(channels.size(), 102u);

    // Every reply gives every point one sample, all with the reply's one time.
    const size_t cycles = channels[0].size();
    ASSERT_GE(cycles, 1000u);
    for (const auto& ch : channels)
        ASSERT_EQ(ch.size(), cycles);
    for (size_t j = 0; j < cycles; ++j) {
        const double time = RecordOf(channels[0][j]).Time;
        if (j > 0) {
            ASSERT_GE(time, RecordOf(channels[0][j - 1]).Time) << "cycle " << j;
        }
        for (size_t k = 0; k < channels.size(); ++k)
            ASSERT_EQ(RecordOf(channels[k][j]).Time, time) << "point " << k << ", cycle " << j;
    }

    // Each point's values, sample by sample: what its register held before the change and after.
    auto before = [&](size_t k) -> double {
        switch (k) {
        case 1: return -200;
        case 3: return -56;
        case 4: return 200;
        case 98: return -20;
        case 99: case 100: case 101: return 1;
        default: break;
        }
        const int v = 3 * (100 + int(k)) + 1;
        switch (kTypes[k % 8]) {
        case 3: return int16_t(v);
        case 1: return int8_t(v & 0xFF);
        case 2: return v & 0xFF;
        case 8: return 0;
        default: return v;
        }
    };
    // The rule above, worked out by hand for a few registers.
    EXPECT_EQ(before(5), 316);
    EXPECT_EQ(before(6), 319);
    EXPECT_EQ(before(11), 78);  // Int8 of 334 = 0x014E
    EXPECT_EQ(before(12), 81);  // UInt8 of 337 = 0x0151
    const std::map<size_t, double> after{{0, 7}, {1, 100}, {99, 0}, {100, 0}, {101, 0}};
    std::map<size_t, size_t> switchedAt;
    for (size_t k = 0; k < channels.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const auto changed = after.find(k);
        size_t j = 0;
        for (; j < cycles; ++j) {
            const TDAQData d = RecordOf(channels[k][j]);
            ASSERT_EQ(int(d.Valid), 1);
            ASSERT_EQ(d.Decimals, k == 98 ? 1 : 0);
            ASSERT_EQ(std::string(d.Text, sizeof d.Text), std::string(sizeof d.Text, '\0'));
            if (d.Value != before(k))
                break;
        }
        if (changed == after.end()) {
            EXPECT_EQ(j, cycles) << "value " << RecordOf(channels[k][std::min(j, cycles - 1)]).Value;
            continue;
        }
        ASSERT_GT(j, 0u) << "the first cycles read the old value";
        ASSERT_LT(j, cycles) << "the new value arrived";
        switchedAt[k] = j;
        for (; j < cycles; ++j)
            ASSERT_EQ(RecordOf(channels[k][j]).Value, changed->second) << "cycle " << j;
    }
    EXPECT_EQ(switchedAt[99], switchedAt[100]) << "the bits of one register change in one reply";
    EXPECT_EQ(switchedAt[99], switchedAt[101]);

    // The maps received the log's records, whole, in order, up to the last one.
    for (size_t k = 0; k < channels.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const auto& got = maps.Records[k];
        if (k < 98 && kTypes[k % 8] == 8) {
            EXPECT_TRUE(got.empty()) << "a string point publishes no map record";
            continue;
        }
        maps.ExpectTheLogsRecords(k, channels[k]);
    }
}

TEST_F(UnitPeer, ABlockMixingPolledPointsOfBothByteOrdersWithPointsNotPolledPublishesEachPolledOne)
{
    // Registers 20..30 in one block; the slave holds 3a + 1 in register a unless set here.
    //   20 = 61 (0x003D), UInt16 low byte first: 0x3D00 = 15616;
    //   21 = 0x38FF, Int16 low byte first: 0xFF38 = -200;
    //   22 = 0x80FF, Int32 of one register, low byte first: 0xFF80 = -128;
    //   23: not in the DAQ list nor requested; 24: write only; 27: its state word is 0;
    //   25, 26 = 76, 79, Int32 low register first: 79 x 65536 + 76 = 5177420;
    //   28, 29: a string of two registers, 0 in the log and no map record;
    //   30 = 91, UInt16 high byte first.
    ASSERT_EQ(slave.Command("set h 21 14591"), "ok");
    ASSERT_EQ(slave.Command("set h 22 33023"), "ok");
    const std::string low = "<ValueInv>0</ValueInv>";
    MakeUnit(Point("u16lo", 4, 20, 3, 1, low) + Point("i16lo", 3, 21, 3, 1, low) + Point("i32one", 5, 22, 3, 1, low) +
                 Point("off", 4, 23) + Point("wo", 4, 24) + Point("i32lo", 5, 25, 3, 2, low) + Point("stopped", 4, 27) +
                 Point("str", 8, 28, 3, 2) + Point("u16", 4, 30),
             9, 1, "<Device><ReadAllIO>1</ReadAllIO></Device>");
    unit->FrameTime = 0;
    unit->RepeatInterval = 2;
    unit->IOList.Items[3].InDaqList = 0;
    unit->IOList.Items[4].AccessMode = 1;
    ASSERT_NE(unit->IOList.Items[6].EnableState, nullptr);
    SetTagState(unit->IOList.Items[6], 0);
    LogRequest(LOG_START);
    ASSERT_TRUE(unitPlugin->DAQRun(drtAcquire));
    EXPECT_EQ(unitPlugin->BlockStart, 20);
    EXPECT_EQ(unitPlugin->BlockCount, 11);
    // The points with a map: every one in the DAQ list that is not write only.
    const std::vector<int> mapped{0, 1, 2, 5, 6, 7, 8};
    TTList<TIOList> withMaps;
    for (int k : mapped)
        withMaps.Add(unit->IOList.Items[k]);
    TMapRecords maps;
    ASSERT_TRUE(maps.Open(withMaps));
    // Replies converted, counted by the writes to u16lo's map (not the slave's frames, which
    // count the request under way too).
    const bool ran = WaitUntil(
        [&] {
            maps.Drain();
            return maps.Written(0) >= 50;
        },
        60000);
    unitPlugin->DAQStop(drtAcquire);
    maps.Drain();
    ASSERT_TRUE(ran);
    const auto channels = FileChannels(WrittenLog());

    // A channel for every point in the DAQ list, in list order; "off" has none.
    const struct {
        const char* name;
        int point;
        bool polled;
        double value;
    } expected[] = {{"u16lo", 0, true, 15616},   {"i16lo", 1, true, -200}, {"i32one", 2, true, -128},
                    {"wo", 4, false, 0},         {"i32lo", 5, true, 5177420}, {"stopped", 6, false, 0},
                    {"str", 7, true, 0},         {"u16", 8, true, 91}};
    ASSERT_EQ(channels.size(), std::size(expected));
    const size_t cycles = channels[0].size();
    ASSERT_GE(cycles, 50u);
    for (size_t c = 0; c < std::size(expected); ++c) {
        const auto& e = expected[c];
        SCOPED_TRACE(e.name);
        if (!e.polled) {
            EXPECT_TRUE(channels[c].empty());
            continue;
        }
        ASSERT_EQ(channels[c].size(), cycles);
        for (size_t j = 0; j < cycles; ++j) {
            const TDAQData d = RecordOf(channels[c][j]);
            ASSERT_EQ(d.Value, e.value) << "cycle " << j;
            ASSERT_EQ(d.Decimals, 0);
            ASSERT_EQ(std::string(d.Text, sizeof d.Text), std::string(sizeof d.Text, '\0'));
            ASSERT_EQ(int(d.Valid), 1);
            ASSERT_EQ(d.Time, RecordOf(channels[0][j]).Time) << "one time per reply, cycle " << j;
        }
    }
    // Each map holds the log's records of its point in order up to the last; the point not
    // polled and the string point have none.
    for (size_t m = 0; m < mapped.size(); ++m) {
        const int point = mapped[m];
        size_t c = 0;
        while (expected[c].point != point)
            ++c;
        SCOPED_TRACE(expected[c].name);
        const auto& got = maps.Records[m];
        if (!expected[c].polled || point == 7) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        maps.ExpectTheLogsRecords(m, channels[c]);
    }
}

// Two units of one description whose io_data's first call builds a register table, on a core
// shared with three busy loops: that call takes tens to hundreds of milliseconds of the script's
// own time (the sanitized builds' most), and several times that on the wall clock. The call limit
// is set far above what the slowest build needs, so that only a fault can end the call: the
// first call is not stopped, and each unit's very first sample holds the script's values (a
// first call stopped, the script then refused to every unit and its table made anew at each call,
// held back the first sample for seconds or for the whole run, or gave the registers' own).
TEST(UnitPeerOnABusyCore, ARunWhoseFirstScriptCallIsLongGetsItsSamplesAtOnce)
{
    EXPECT_EQ(vqxtest::RunCaseOnOneCore("UnitPeer.DISABLED_ARunWhoseFirstScriptCallIsLongGetsItsSamplesAtOnceInChild", 600), 0);
}

TEST_F(UnitPeer, DISABLED_ARunWhoseFirstScriptCallIsLongGetsItsSamplesAtOnceInChild)
{
    // The worker's own bound at 10 s of the script's time, its caller's at 2 x 10 s + 1 s and a
    // start's 3 s; on the wall clock 20 x 10 s + 1 s + 3 s. The table's build needs a tenth of
    // that in the slowest build, stalls of a virtual machine charged to the thread included.
    constexpr int kTimeMs = 10000;
    constexpr int kWallBoundMs = 20 * kTimeMs + 1000 + 3000;
    const vqxtest::TScriptTimeLimit timeLimit(kTimeMs);
    const std::string path = dir.path().toStdString() + "/first.dev";
    std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params><Device><ReadAllIO>1</ReadAllIO></Device><Param>" +
                               Point("pv", 4, 12) + Point("low", 4, 5) + "</Param><IOList><I>0</I><I>1</I>"
                               "</IOList></Params></Dev>";
    TDeviceXML first;
    ASSERT_TRUE(first.Load(path));
    std::vector<TRunUnit> units;
    for (int a = 1; a <= 2; ++a)
        units.push_back(UnitOf(&first, proc.get(), a));
    TDeviceBase& base = *units.front().Unit->DeviceBase;
    UseScript(base, R"(
        function io_data(reply, model)
            if not regs then
                regs = {}
                for r = 1, 350000 do regs[r] = (r * 7919) % 65536 end
            end
            return {{true, 41}, {true, #regs == 350000 and 42 or -1}}
        end)");
    base.LuaEnable = 1;
    const vqxtest::TBusyLoops busy(3);
    ASSERT_EQ(busy.Running(), 3);
    for (TRunUnit& u : units)
        ASSERT_TRUE(u.Plugin->DAQRun(drtAcquire));
    TMapRecords maps[2];
    for (size_t k = 0; k < 2; ++k)
        ASSERT_TRUE(maps[k].Open(units[k].Unit->IOList));
    // Bounded by a first call ended at the wall clock's backstop, and a second one's start.
    const bool sampled = WaitUntil(
        [&] {
            for (TMapRecords& m : maps)
                if (m.Written(0) == 0 || m.Written(1) == 0)
                    return false;
            return true;
        },
        kWallBoundMs + 60000);
    EXPECT_TRUE(sampled) << "the first samples of both units";
    // Each unit's first sample of each point holds the script's value: a first call stopped would
    // have refused the script, and the registers' own values (37, 16) would stand there.
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("unit " + std::to_string(k + 1));
        maps[k].Drain();
        for (size_t point = 0; point < 2; ++point) {
            ASSERT_FALSE(maps[k].Lapped[point]);
            ASSERT_FALSE(maps[k].Records[point].empty());
            const TDAQData d = RecordOf(maps[k].Records[point].front());
            EXPECT_EQ(d.Value, point == 0 ? 41 : 42) << "point " << point;
            EXPECT_EQ(int(d.Valid), 1);
        }
    }
    EXPECT_EQ(ReadInChild(units[0].Unit->IOList, 2), "1_low=42/0;1_pv=41/0;");
    EXPECT_EQ(ReadInChild(units[1].Unit->IOList, 2), "2_low=42/0;2_pv=41/0;");
    for (TRunUnit& u : units)
        u.Plugin->DAQStop(drtAcquire);
    EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().first == nullptr; }, kWallBoundMs + 60000));
    units.clear();
}

// Two units of a description whose script's main chunk builds a register table, run straight
// after the open while the script's probe still runs beside the window: the run polls nothing
// until the answer has come (taken by the event loop), and every unit's first sample is the
// script's value, not the registers' own (a run that went the description's road first was the
// fault).
TEST_F(UnitPeer, ARunStartedWhileItsScriptIsCheckedGivesTheScriptsValuesFromItsFirstSample)
{
    ASSERT_EQ(slave.Command("set h 12 7"), "ok");
    ASSERT_EQ(slave.Command("set h 5 8"), "ok");
    // Far above what the table's build takes in the slowest build on a loaded machine: no call
    // of this case may be ended by it.
    const vqxtest::TScriptTimeLimit timeLimit(30000);
    const std::string script = "local regs = {}\nfor r = 1, 350000 do regs[r] = (r * 7919) % 65536 end\n"
                               "function io_data(reply, model) return {{true, 41}, {true, #regs == 350000 and 42 or -1}} end\n";
    const std::string path = dir.path().toStdString() + "/checked.dev";
    std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params><Device><ReadAllIO>1</ReadAllIO></Device><Param>" +
                               Point("pv", 4, 12) + Point("low", 4, 5) + "</Param><IOList><I>0</I><I>1</I>"
                               "</IOList><LUA>" + QByteArray::fromStdString(script).toBase64().toStdString() +
                               "</LUA></Params></Dev>";
    // The probe's runner is the program's.
    vqx::SetProgramFolder(std::string(VQX_BIN_DIR) + "/");
    TDeviceXML checked;
    const bool loaded = checked.Load(path);
    vqx::SetProgramFolder({});
    ASSERT_TRUE(loaded);
    std::vector<TRunUnit> units;
    for (int a = 1; a <= 2; ++a)
        units.push_back(UnitOf(&checked, proc.get(), a));
    TDeviceBase& base = *units.front().Unit->DeviceBase;
    base.LuaEnable = 1;
    for (TRunUnit& u : units)
        ASSERT_TRUE(u.Plugin->DAQRun(drtAcquire));
    TMapRecords maps[2];
    for (size_t k = 0; k < 2; ++k)
        ASSERT_TRUE(maps[k].Open(units[k].Unit->IOList));
    // The answer is taken on this thread only, so at each look the state read first still holds
    // when the maps are read: while the answer is due, no unit has a sample. How many looks fall
    // while the script is checked is the machine's affair; what a look sees is not.
    int samplesWhileChecked = 0;
    const bool sampled = WaitUntil(
        [&] {
            const bool beingChecked = base.ScriptProbePutOff();
            bool all = true;
            for (TMapRecords& m : maps) {
                m.Drain();
                for (const auto& r : m.Records) {
                    all = all && !r.empty();
                    samplesWhileChecked += beingChecked ? static_cast<int>(r.size()) : 0;
                }
            }
            return all;
        },
        60000);
    ASSERT_TRUE(sampled);
    EXPECT_EQ(samplesWhileChecked, 0) << "a unit polled while its script was checked";
    EXPECT_FALSE(base.ScriptProbePutOff());
    EXPECT_TRUE(base.LuaDAQRun);
    for (size_t k = 0; k < 2; ++k)
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("unit " + std::to_string(k) + " point " + std::to_string(i));
            TDAQData first;
            std::memcpy(&first, maps[k].Records[i].front().data(), sizeof first);
            EXPECT_EQ(first.Value, i == 0 ? 41 : 42);
        }
    for (TRunUnit& u : units)
        u.Plugin->DAQStop(drtAcquire);
    EXPECT_TRUE(WaitUntil([&] { return base.LuaHeld().first == nullptr; }, 60000));
    units.clear();
}
