// The entry object's read-all runs against the libmodbus TCP slave: a device-wide read-all walks
// the units whose check passed, the busy state ends with the last one, and acquisition is
// restarted only when it ran; a run whose unit goes away leaves the instance idle.
#include "luarunner/ScriptRecords.h"
#include "ModbusPeer.h"
#include "PanelLines.h"
#include "ProgramFolder.h"
#include "ScriptTimeLimit.h"
#include "TraceViewer.h"
#include "Tracedaq.h"

#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace tcptest;
using namespace mbdev;

namespace {

class DeviceRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(rig.Open(slave.Port()));
        port = rig.Port;
        master = rig.Master;
        iface = std::make_unique<ClsInterface>();
        iface->CommProc->SetMaster(master);
        ASSERT_TRUE(iface->CommProc->Connect());
        iface->Connected = 1;
        device = new TMbDevice;
        device->Entry = new TDeviceXML;
        ASSERT_TRUE(device->Entry->Load(std::string(VQX_SOURCE_DIR) + "/samples/Device/GenericMeter.dev"));
        device->Entry->Node = 100;
        iface->Devices.Add(device);
        // Unit 2 failed its check; 1 and 3 passed it (the slave answers every unit id).
        const int states[] = {1, 0, 1};
        for (int i = 0; i < 3; ++i) {
            auto* u = new TDeviceUnit(device->Entry, i + 1, -1, std::string(), -1, -1);
            ASSERT_TRUE(u->DeviceBase);
            u->SetCommProc(iface->CommProc);
            u->ConnectState = states[i];
            u->Node = 101 + i;
            device->Units.Add(u);
        }
        iface->CurrentDevice = device;
    }
    void TearDown() override
    {
        iface.reset();
    }
    int Frames() { return std::atoi(slave.Command("frames").substr(7).c_str()); }
    TDeviceUnit* U(int i) { return device->Units.Items[i]; }
    // A device of its own description (the inner text of "Params"), with one connected unit.
    TDeviceUnit* OwnUnit(const std::string& params)
    {
        const std::string path = folder.path().toStdString() + "/own" + std::to_string(++owned) + ".dev";
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Params>" + params + "</Params></Dev>";
        auto* own = new TMbDevice;
        own->Entry = new TDeviceXML;
        iface->Devices.Add(own);
        if (!own->Entry->Load(path))
            return nullptr;
        own->Entry->Node = 200 + 10 * owned;
        auto* u = new TDeviceUnit(own->Entry, 1, -1, std::string(), -1, -1);
        own->Units.Add(u);
        if (!u->DeviceBase)
            return nullptr;
        u->SetCommProc(iface->CommProc);
        u->ConnectState = 1;
        u->Node = own->Entry->Node + 1;
        return u;
    }

    SlaveProcess slave{QStringList{"listen"}};
    TcpMasterRig rig;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<ClsInterface> iface;
    TMbDevice* device = nullptr;  // owned by iface
    QTemporaryDir folder;
    int owned = 0;
};

TEST_F(DeviceRuns, ADeviceReadAllReadsEveryCheckedUnitAndSkipsTheOthers)
{
    for (const bool daq : {false, true}) {
        SCOPED_TRACE(daq ? "during acquisition" : "idle");
        for (int i = 0; i < 3; ++i)
            U(i)->ReadAllState = 0;
        iface->DaqRunning = daq;
        iface->OnDeviceMenuClick(4);
        EXPECT_EQ(iface->Busy, 1);
        EXPECT_EQ(iface->DeviceReadAll, 1);
        EXPECT_EQ(iface->RunningUnit, U(0));
        ASSERT_TRUE(WaitUntil([&] { return !iface->DeviceReadAll; }, 60000));
        EXPECT_EQ(iface->Busy, 0);
        EXPECT_EQ(U(0)->ReadAllState, 1);
        EXPECT_EQ(U(1)->ReadAllState, 0) << "the unit whose check failed is skipped";
        EXPECT_EQ(U(2)->ReadAllState, 1);
        EXPECT_EQ(iface->RunningUnit, U(2));
        EXPECT_FALSE(U(0)->ReadingAll || U(2)->ReadingAll);
        EXPECT_EQ(iface->RestartTimer->isActive(), daq) << "acquisition restarts only when it ran";
        // Stopped before the restart came due: it does not come.
        iface->DAQStop(static_cast<TDaqRunType>(0));
        EXPECT_FALSE(iface->RestartTimer->isActive());
    }
}

TEST_F(DeviceRuns, ADeviceReadAllWithoutACheckedUnitLeavesNothingRunning)
{
    U(0)->ConnectState = U(2)->ConnectState = -1;
    const int before = Frames();
    iface->OnDeviceMenuClick(4);
    EXPECT_EQ(iface->Busy, 0);
    EXPECT_EQ(iface->DeviceReadAll, 0);
    EXPECT_EQ(iface->RunningUnit, nullptr);
    EXPECT_EQ(Frames(), before);
}

TEST_F(DeviceRuns, DeletingTheRunningUnitEndsTheRun)
{
    ASSERT_EQ(slave.Command("delay 30"), "ok");
    for (const int tag : {4, 5}) {
        SCOPED_TRACE(tag == 4 ? "device-wide" : "one unit");
        iface->DaqRunning = 1;
        if (tag == 4) {
            iface->OnDeviceMenuClick(4);
        } else {
            for (TDeviceUnit* u : device->Units)
                if (u->ConnectState == 1 && !iface->SelectedUnit)
                    iface->SelectedUnit = u;
            iface->OnUnitMenuClick(5);
        }
        ASSERT_EQ(iface->Busy, 1);
        TDeviceUnit* running = iface->RunningUnit;
        ASSERT_TRUE(running);
        ASSERT_TRUE(WaitUntil([&] { return running->ItemIndex >= 2; }, 60000));
        iface->SetDelete(running->Node);
        EXPECT_EQ(iface->Busy, 0);
        EXPECT_EQ(iface->DeviceReadAll, 0);
        EXPECT_TRUE(iface->RestartTimer->isActive());
        iface->RestartTimer->stop();
        // Nothing comes back to make the instance busy again.
        WaitUntil([] { return false; }, 200);
        EXPECT_EQ(iface->Busy, 0);
        for (TDeviceUnit* u : device->Units)
            EXPECT_FALSE(u->ReadingAll);
    }
}

// A script that reads, one request each, the registers the plain read-all read, fills the same
// values as the plain read-all.
TEST_F(DeviceRuns, AScriptedReadAllEqualsThePlainOne)
{
    for (const char* c : {"set h 100 65534", "set h 101 200", "set h 102 65336", "set h 103 2", "set h 104 17",
                          "set h 105 1", "set h 106 34464", "set h 107 34464", "set h 108 1", "set h 109 65535",
                          "set h 110 65535", "set h 113 18253", "set h 114 12592", "set h 117 1", "set h 118 5",
                          "set h 119 3077", "set h 121 13000"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    TDeviceUnit* u = U(0);
    TDeviceBase* base = u->DeviceBase;
    ASSERT_TRUE(base);
    base->ResetPropValues();
    u->StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, 60000));
    ASSERT_EQ(u->ReadAllState, 1);

    // The script: each position whose plain read passed, with the plain road's request.
    const TParamProp& list = base->ParamProps[pgNotIO];
    std::string reads;
    std::vector<std::pair<int, int64_t>> want;
    for (int pos = 0; pos < list.Params.Count; ++pos) {
        const TMBParamList* p = list.Params.Items[pos];
        const int entry = list.Rows.Items[pos].GroupIndex;
        if (!p->R || entry < 0 || entry >= u->Values.Count || u->Values[entry]->ReadState != 1)
            continue;
        const int size = p->Size > 0 ? p->Size : 1;
        const int address = p->AddrUpDown == 1 ? list.Rows.Items[pos].Address + 1 - size : list.Rows.Items[pos].Address;
        reads += "{" + std::to_string(p->R) + ", " + std::to_string(address) + ", " + std::to_string(size) + ", {" +
                 std::to_string(pos) + "}},\n";
        want.emplace_back(entry, u->Values[entry]->Value);
    }
    ASSERT_GE(want.size(), 10u);
    for (TParamValue* v : u->Values) {
        v->Value = 0;
        v->ReadState = 0;
    }
    base->LuaScript = "function read_items()\n return {\n" + reads + "}\nend\n";
    base->LuaSource = 2;
    base->LuaReadItems = 1;
    base->PluginPath = std::string(VQX_BIN_DIR) + "/Plugin/";
    const int before = Frames();
    u->StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, 60000));
    EXPECT_EQ(u->ReadAllState, 1);
    EXPECT_EQ(Frames() - before, static_cast<int>(want.size())) << "one request a read of the script";
    for (const auto& [entry, value] : want) {
        EXPECT_EQ(u->Values[entry]->ReadState, 1) << u->Values[entry]->Param->Name;
        EXPECT_EQ(u->Values[entry]->Value, value) << u->Values[entry]->Param->Name;
    }
    EXPECT_EQ(base->LuaRunner, nullptr) << "the run let go of the runner";
}

// A script's block reads cover several parameters: each one decodes its own registers, or its own
// bit of a coil or input-bit reply.
TEST_F(DeviceRuns, AScriptedBlockReadDecodesEachParameterFromItsOwnPart)
{
    auto reg = [](const char* name, int type, int r, int size, const std::string& extra = {}) {
        return std::string("<P><PropType>2</PropType><Name>") + name + "</Name><ParamType>" + std::to_string(type) +
               "</ParamType><Address>1</Address><R>" + std::to_string(r) + "</R><W>0</W><Size>" +
               std::to_string(size) + "</Size>" + extra + "</P>";
    };
    const std::string twoState = "<List><I><Name>Off</Name><Data>0</Data></I><I><Name>On</Name><Data>1</Data></I></List>";
    TDeviceUnit* u = OwnUnit("<Param>" + reg("a", 3, 3, 1) + reg("b", 4, 3, 1) + reg("c", 6, 3, 2, "<ValueInv>0</ValueInv>") + reg("d", 1, 3, 1) +
                             reg("k0", 9, 1, 1, twoState) + reg("k1", 9, 1, 1, twoState) +
                             reg("k2", 9, 1, 1, twoState) + reg("i0", 9, 2, 1, twoState) +
                             reg("i1", 9, 2, 1, twoState) + "</Param>");
    ASSERT_TRUE(u);
    ASSERT_EQ(u->Values.Count, 9);
    // a -10, b 20, c 0x00010005 low word first, d the low byte 0xFE of 0x01FE; coils 1 0 1, inputs 0 1.
    for (const char* c : {"set h 10 65526", "set h 11 20", "set h 12 5", "set h 13 1", "set h 14 510", "set c 20 1",
                          "set c 21 0", "set c 22 1", "set d 30 0", "set d 31 1"})
        ASSERT_EQ(slave.Command(c), "ok") << c;
    TDeviceBase* base = u->DeviceBase;
    base->LuaScript = "function read_items() return {\n"
                      " {3, 10, 5, {0, {pos = 1, offset = 1}, {pos = 2, offset = 2}, {pos = 3, offset = 4}}},\n"
                      " {1, 20, 3, {4, {pos = 5, offset = 1}, {pos = 6, offset = 2}}},\n"
                      " {2, 30, 2, {7, {pos = 8, offset = 1}}},\n"
                      "} end\n";
    base->LuaSource = 2;
    base->LuaReadItems = 1;
    base->PluginPath = std::string(VQX_BIN_DIR) + "/Plugin/";
    const int before = Frames();
    u->StartReadAll();
    ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, 60000));
    EXPECT_EQ(u->ReadAllState, 1);
    EXPECT_EQ(Frames() - before, 3);
    const int64_t want[] = {-10, 20, 65541, -2, 1, 0, 1, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(u->Values[i]->ReadState, 1) << u->Values[i]->Param->Name;
        EXPECT_EQ(u->Values[i]->Value, want[i]) << u->Values[i]->Param->Name;
    }
}

// A read-all whose script never ends inside one step of the VM: the start returns at once (the
// script is asked on the unit's request worker), the run ends failed within the call's bound, and
// the message panel shows the reason the runner traced.
TEST_F(DeviceRuns, AHostileReadAllScriptHoldsNotTheMainThreadAndFailsWithItsReason)
{
    // The call's time limit T; the runner ends the call at 2 T + 1 s, plus 3 s for a worker's start.
    constexpr int kTimeMs = 2000;
    // On a loaded machine the processor time comes slowly: the wall clock's backstop bounds it,
    // moved on by the worker's waits for a processor. The wait below only stops a hang.
    constexpr int kWallBoundMs = 2 * luarun::kWallTimesLimit * kTimeMs + 1000 + 3000;
    constexpr int kEndBoundMs =
        kWallBoundMs + static_cast<int>(std::chrono::milliseconds(luarun::kMostProcessorWait).count()) + 60000;
    const vqxtest::TScriptTimeLimit timeLimit(kTimeMs);
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    vqxtest::TPanelLines panelCapture;
    std::vector<std::string>& panelLines = panelCapture.Lines;
    TWzTrace& panel = panelCapture.Trace;
    TDeviceUnit* u = OwnUnit("<Param><P><PropType>2</PropType><Name>a</Name><ParamType>4</ParamType><Address>1"
                             "</Address><R>3</R><W>0</W><Size>1</Size></P></Param>");
    ASSERT_TRUE(u);
    u->Trace = &panel;
    TDeviceBase* base = u->DeviceBase;
    // One insert resizes a table whose integer keys all fall in one hash chain: no hook runs.
    base->LuaScript = "function read_items() local M = (1 << 19) - 1 local t = {} "
                      "for i = 1, (1 << 18) + 1 do t[i * M] = true end return {} end";
    base->LuaSource = 2;
    base->LuaReadItems = 1;
    base->PluginPath = std::string(VQX_BIN_DIR) + "/Plugin/";
    const int before = Frames();
    u->StartReadAll();
    // The call ends only at its bound (seconds of the worker's own time): a start that waited on
    // it would come back after the runner traced its end.
    for (const std::string& line : vqxtest::TraceLinesArrived(fd))
        EXPECT_EQ(line.find("script error in read_items"), std::string::npos) << "the start waited on the script";
    EXPECT_TRUE(u->ReadingAll);
    ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, kEndBoundMs));
    EXPECT_EQ(u->ReadAllState, 0) << "a failed script call fails the read all";
    EXPECT_EQ(Frames(), before) << "nothing is read";
    const std::string traced = vqxtest::ReceiveTraceLine(fd, "script error in read_items of inline script");
    EXPECT_NE(traced.find("time limit reached: the script's worker was ended after"), std::string::npos) << traced;
    ASSERT_EQ(panelLines.size(), 1u);
    EXPECT_EQ(panelLines[0].rfind("3||Unit 1, Read All failed: time limit reached: the script's worker was ended after ", 0), 0u)
        << panelLines[0];
    EXPECT_EQ(base->LuaHeld(), (std::pair<TLuaRunner*, int>{nullptr, 0})) << "the run let go of the runner";
    u->Trace = nullptr;
    vqxtest::UnbindOwnTraceSocket(fd);
}

// A device-wide read-all over the units of one description whose read_items never ends: the first
// unit's call is ended at its bound, by the runner's kill (a step of the VM no hook sees) or by the
// worker's own hook (a plain loop), and each later unit is refused at once with that reason
// without running the script, so that the walk takes about one bound whatever the count of units
// (one bound a unit was the fault).
TEST_F(DeviceRuns, ADeviceReadAllOverAHostileScriptTakesOneBoundForAllItsUnits)
{
    constexpr int kTimeMs = 2000;
    // The call ends at its bound; on a loaded machine the processor time comes slowly: the wall
    // clock's backstop bounds it, moved on by the worker's waits for a processor. The wait below
    // only stops a hang.
    constexpr int kWallBoundMs = 2 * luarun::kWallTimesLimit * kTimeMs + 1000 + 3000;
    constexpr int kProcessorWaitMs = static_cast<int>(std::chrono::milliseconds(luarun::kMostProcessorWait).count());
    const vqxtest::TScriptTimeLimit timeLimit(kTimeMs);
    struct TCase {
        const char* Name;
        const char* Body;    // of read_items
        const char* First;   // in the first unit's line
        const char* Later;   // how the later units' refusal names the first call's end
    };
    const TCase cases[] = {
        // One insert resizes a table whose integer keys all fall in one hash chain: no hook runs.
        {"killed", "local M = (1 << 19) - 1 local t = {} for i = 1, (1 << 18) + 1 do t[i * M] = true end return {}",
         "time limit reached: the script's worker was ended after ",
         "outlived its bound (time limit reached: the script's worker was ended after "},
        // The worker's hook stops it at its time or its instructions, whichever comes first.
        {"hook-stopped", "while true do end", " limit reached", "was stopped at its bound (script:"},
    };
    for (const TCase& c : cases)
        for (const int units : {1, 4}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(units) + " units");
            vqxtest::TPanelLines panelCapture;
            TDeviceUnit* first = OwnUnit("<Param><P><PropType>2</PropType><Name>a</Name><ParamType>4</ParamType>"
                                         "<Address>1</Address><R>3</R><W>0</W><Size>1</Size></P></Param>");
            ASSERT_TRUE(first);
            TMbDevice* own = iface->Devices[iface->Devices.Count - 1];
            for (int a = 2; a <= units; ++a) {
                auto* u = new TDeviceUnit(own->Entry, a, -1, std::string(), -1, -1);
                own->Units.Add(u);
                ASSERT_EQ(u->DeviceBase, first->DeviceBase) << "one description";
                u->SetCommProc(iface->CommProc);
                u->ConnectState = 1;
                u->Node = own->Entry->Node + a;
            }
            for (TDeviceUnit* u : own->Units)
                u->Trace = &panelCapture.Trace;
            TDeviceBase* base = first->DeviceBase;
            // A text of this case's own: no refusal of another case or test meets it.
            base->LuaScript = "-- " + std::string(c.Name) + " " + std::to_string(units) +
                              " units\nfunction read_items() " + c.Body + " end";
            base->LuaSource = 2;
            base->LuaReadItems = 1;
            base->PluginPath = std::string(VQX_BIN_DIR) + "/Plugin/";
            iface->CurrentDevice = own;
            iface->OnDeviceMenuClick(4);
            ASSERT_EQ(iface->DeviceReadAll, 1);
            ASSERT_TRUE(WaitUntil([&] { return !iface->DeviceReadAll; }, units * kWallBoundMs + kProcessorWaitMs + 60000));
            // One bound for the walk: only the first unit runs the script; each later one is
            // refused for the first call's end without a call of its own (its line says so).
            std::vector<std::string>& lines = panelCapture.Lines;
            ASSERT_EQ(lines.size(), static_cast<size_t>(units));
            EXPECT_EQ(lines[0].rfind("3||Unit 1, Read All failed: ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(c.First), std::string::npos) << lines[0];
            // The refusal lasts the bound of a call a worker already runs: 2 T + 1 s.
            for (int a = 2; a <= units; ++a)
                EXPECT_EQ(lines[static_cast<size_t>(a - 1)].rfind(
                              "3||Unit " + std::to_string(a) +
                                  ", Read All failed: refused for 5000 ms: a call of this script " + c.Later,
                              0),
                          0u)
                    << lines[static_cast<size_t>(a - 1)];
            for (TDeviceUnit* u : own->Units) {
                EXPECT_EQ(u->ReadAllState, 0);
                u->Trace = nullptr;
            }
            EXPECT_EQ(base->LuaHeld(), (std::pair<TLuaRunner*, int>{nullptr, 0})) << "the walk let go of the runner";
        }
}

// A description loaded on a connected line, and a read-all started before any turn of the event
// loop, while its script's probe may still run beside the window: the read-all takes the probe's
// answer when it comes, and the script's read_items says what is read (register 10); a script
// without read_items leaves the read-all to the description (the parameter's own register 1).
TEST_F(DeviceRuns, AReadAllStartedBeforeTheProbesAnswerGoesTheScriptsRoad)
{
    ASSERT_EQ(slave.Command("set h 1 5"), "ok");
    ASSERT_EQ(slave.Command("set h 10 42"), "ok");
    const struct {
        const char* Script;
        int64_t Value;
    } cases[] = {
        {"function read_items() return {{3, 10, 1, {0}}} end", 42},
        {"function write_steps(v) return {{6, 10, {0}}} end", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        // Counted before the load: the peer's commands run the event loop, which would probe.
        const int before = Frames();
        TDeviceUnit* u = nullptr;
        {
            // The probe's runner is the program's.
            vqx::SetProgramFolder(std::string(VQX_BIN_DIR) + "/");
            TScriptProbeWindow open;
            u = OwnUnit("<Param><P><PropType>2</PropType><Name>a</Name><ParamType>4</ParamType><Address>1</Address>"
                        "<R>3</R><W>0</W><Size>1</Size></P></Param><LUA>" +
                        QByteArray(c.Script).toBase64().toStdString() + "</LUA>");
            vqx::SetProgramFolder({});
        }
        ASSERT_TRUE(u);
        TDeviceBase* base = u->DeviceBase;
        base->PluginPath = std::string(VQX_BIN_DIR) + "/Plugin/";
        u->StartReadAll();
        // The probe's worker runs at the lowest priority: a busy machine gives it little of a core.
        ASSERT_TRUE(WaitUntil([&] { return !base->ScriptProbePutOff() && !u->ReadingAll; }, 600000));
        EXPECT_EQ(u->ReadAllState, 1);
        EXPECT_EQ(Frames() - before, 1);
        EXPECT_EQ(u->Values[0]->ReadState, 1);
        EXPECT_EQ(u->Values[0]->Value, c.Value);
        EXPECT_EQ(base->LuaHeld(), (std::pair<TLuaRunner*, int>{nullptr, 0})) << "the run let go of the runner";
    }
}

// A point's write-back while the unit writes all: the write-back waits its turn at the unit's
// write worker and takes no step of the write-all; both end, and the instance is idle again.
TEST_F(DeviceRuns, APointWriteBackDuringAWriteAllLeavesBothComplete)
{
    auto reg = [](const char* name, int address) {
        return std::string("<P><PropType>2</PropType><Name>") + name + "</Name><ParamType>4</ParamType><Address>" +
               std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size></P>";
    };
    TDeviceUnit* u = OwnUnit("<Param>" + reg("io", 20) + reg("p1", 21) + reg("p2", 22) + reg("p3", 23) + reg("p4", 24) +
                             reg("p5", 25) + "</Param><IOList><I>0</I></IOList>");
    ASSERT_TRUE(u);
    ASSERT_EQ(u->IOList.Count, 1);
    for (int i = 1; i <= 5; ++i) {
        u->Values[i]->Value = 10 + i;
        u->Values[i]->ReadState = 0;  // not yet written
        u->Values[i]->WriteFlag = 1;
    }
    ASSERT_EQ(slave.Command("delay 20"), "ok");
    auto* meter = qobject_cast<QProgressBar*>(iface->Progress);
    ASSERT_TRUE(meter);
    u->ProgressMeter = meter;
    iface->SelectedUnit = u;
    iface->OnUnitMenuClick(6);
    ASSERT_EQ(iface->Busy, 1);
    ASSERT_TRUE(WaitUntil([&] { return u->ItemIndex >= 2; }, 60000));
    EXPECT_FALSE(meter->isHidden()) << "write all shows the meter";
    std::vector<int> done;
    const TIOWriteDone onDone([](void* self, int r) { static_cast<std::vector<int>*>(self)->push_back(r); }, &done);
    const uint8_t value[] = {0x39, 0x05};  // 0x0539 as it lies in memory
    TIOList& point = u->IOList[0];
    ASSERT_EQ(point.WriteValue(&point, -1, onDone, value, 2, 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return !iface->Busy && !done.empty(); }, 60000));
    EXPECT_FALSE(u->WritingAll);
    EXPECT_EQ(u->ReadAllState, 1) << "the write-all ran to its end";
    EXPECT_EQ(done, std::vector<int>{1});
    // The last step's text (the description names no product), and the meter gone at the end.
    EXPECT_EQ(meter->format().toStdString(), ">>1 : 4/5");
    EXPECT_TRUE(meter->isHidden());
    EXPECT_EQ(slave.Command("get h 20"), "value 1337");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(slave.Command("get h " + std::to_string(20 + i)), "value " + std::to_string(10 + i));
}

}  // namespace


// A unit picked while another unit reads all its parameters: the plug-in answers that it is busy
// and says why, for the property panel to show beside the locked rows. Once the read ended, the
// pick is answered as any other.
TEST_F(DeviceRuns, AUnitPickedDuringAReadAllIsAnsweredBusyWithItsReason)
{
    iface->SelectedUnit = U(0);
    iface->OnUnitMenuClick(5);
    ASSERT_EQ(iface->Busy, 1);
    TPinDevice pick(PD_SELECT, U(2)->Node, 0, "", 0, nullptr);
    iface->OnPinDevice(&pick);
    EXPECT_EQ(pick.Result, PD_RESULT_BUSY);
    EXPECT_EQ(pick.Text, "unit 1 is reading: edits wait until it ends");
    TPinDevice held(PD_GET_RUN_HELD, 0, 0, "", 0, nullptr);
    iface->OnPinDevice(&held);
    EXPECT_EQ(held.Result, PD_RESULT_BUSY) << "a run started now waits for the read";
    ASSERT_TRUE(WaitUntil([&] { return !iface->Busy; }, 60000));
    TPinDevice after(PD_SELECT, U(2)->Node, 0, "", 0, nullptr);
    iface->OnPinDevice(&after);
    EXPECT_EQ(after.Result, PD_RESULT_DONE);
    EXPECT_EQ(after.Text, "");
}

// A Read All whose unit gets no answer, an exception or a reply the master cannot take ends with one
// warning line in the message panel naming the unit, its device (a unit of another device plug-in
// may have the same address) and why; a device's exception code is named as the device's, whatever
// its number, never as one of the master's own failures. A Read All that reads every parameter adds
// none.
TEST_F(DeviceRuns, AReadAllThatGetsNoAnswerEndsWithOneLineNamingTheUnit)
{
    // The master's reply wait: a short one only where the slave stays silent (the unanswered
    // parameter costs it, and its retries, once); a slave that answers is never timed out, however
    // loaded the machine.
    const auto replyWait = [&](int ms) {
        master->PropList->Items[TcpMasterRig::MasterTimeout]->SetValue(std::to_string(ms));
        master->PropertyChange(master->PropList->Items[TcpMasterRig::MasterTimeout], TcpMasterRig::MasterTimeout,
                               pctEdit, nullptr);
    };
    vqxtest::TPanelLines panel;
    // One parameter, holding register 1 of unit 1, of a device named PM-1.
    TDeviceUnit* u = OwnUnit("<Device><ProductName>PM-1</ProductName></Device><Param><P><PropType>2</PropType>"
                             "<Name>a</Name><ParamType>4</ParamType><Address>1</Address><R>3</R><W>0</W><Size>1</Size>"
                             "</P></Param>");
    ASSERT_TRUE(u);
    u->Trace = &panel.Trace;
    const std::string head = "3||Unit 1 (PM-1), Read All failed: 1 of 1 parameters could not be read: ";
    const struct {
        const char* what;
        std::vector<const char*> slaveCommands;  // how the slave answers
        std::string cause;                       // empty: no line
    } cases[] = {
        {"the slave answers", {"answer"}, ""},
        {"the slave is gone for the unit", {"answer 3"}, "no answer within the time-out"},
        {"exception 1", {"answer", "except 50 1"}, "exception code 1 (Illegal Function)"},
        {"exception 2", {"except 50 2"}, "exception code 2 (Illegal Data Address)"},
        {"exception 3", {"except 50 3"}, "exception code 3 (Illegal Data Value)"},
        {"exception 4", {"except 50 4"}, "exception code 4 (Slave Device Failure)"},
        {"exception 6", {"except 0 1", "busy 50"}, "exception code 6 (Slave Device Busy)"},
        {"exception 7", {"busy 0", "except 50 7"}, "exception code 7"},
        {"exception 10", {"except 50 10"}, "exception code 10 (Gateway Path Unavailable)"},
        {"exception 11", {"except 50 11"}, "exception code 11 (Gateway Target Device Failed to Respond)"},
        {"a reply one byte short", {"except 0 1", "short 1"}, "a reply of the wrong length"},
        {"the slave answers again", {"answer"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* command : c.slaveCommands)
            ASSERT_EQ(slave.Command(command), "ok") << command;
        replyWait(c.cause == "no answer within the time-out" ? 300 : 30000);
        panel.Lines.clear();
        u->StartReadAll();
        ASSERT_TRUE(u->ReadingAll);
        ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, 60000));
        EXPECT_EQ(panel.Lines,
                  c.cause.empty() ? std::vector<std::string>{} : std::vector<std::string>{head + c.cause + "|"});
    }
    u->Trace = nullptr;
    ASSERT_EQ(slave.Command("except 0 1"), "ok");
    ASSERT_EQ(slave.Command("busy 0"), "ok");
    ASSERT_EQ(slave.Command("answer"), "ok");
}
