// The entry object's read-all runs against the libmodbus TCP slave: a device-wide read-all walks
// the units whose check passed, the busy state ends with the last one, and acquisition is
// restarted only when it ran; a run whose unit goes away leaves the instance idle.
#include "ModbusPeer.h"

#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <cstdlib>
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

    SlaveProcess slave{QStringList{"listen"}};
    TcpMasterRig rig;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<ClsInterface> iface;
    TMbDevice* device = nullptr;  // owned by iface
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
        ASSERT_TRUE(WaitUntil([&] { return !iface->DeviceReadAll; }, 30000));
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
        ASSERT_TRUE(WaitUntil([&] { return running->ItemIndex >= 2; }, 5000));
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
    ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, 20000));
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
    ASSERT_TRUE(WaitUntil([&] { return !u->ReadingAll; }, 20000));
    EXPECT_EQ(u->ReadAllState, 1);
    EXPECT_EQ(Frames() - before, static_cast<int>(want.size())) << "one request a read of the script";
    for (const auto& [entry, value] : want) {
        EXPECT_EQ(u->Values[entry]->ReadState, 1) << u->Values[entry]->Param->Name;
        EXPECT_EQ(u->Values[entry]->Value, value) << u->Values[entry]->Param->Name;
    }
    EXPECT_EQ(base->LuaRunner, nullptr) << "the run let go of the runner";
}

}  // namespace
