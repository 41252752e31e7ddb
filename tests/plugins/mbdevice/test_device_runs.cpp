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

using namespace tcptest;
using namespace mbdev;

namespace {

enum { MASTER_PROTOCOL = 5, MASTER_TIMEOUT = 6, PORT_PORT = 7 };

class DeviceRuns : public ::testing::Test {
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
        master->PropList->Items[MASTER_PROTOCOL]->ItemIndex = 2;  // ModBus TCP
        master->PropList->Items[MASTER_TIMEOUT]->SetValue("300");
        master->PropertyChange(master->PropList->Items[MASTER_TIMEOUT], MASTER_TIMEOUT, pctEdit, nullptr);
        port->PropList->Items[PORT_PORT]->SetValue(std::to_string(slave.Port()));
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
        if (master)
            masterLib->destroy(master);
        if (port)
            portLib->destroy(port);
    }
    int Frames() { return std::atoi(slave.Command("frames").substr(7).c_str()); }
    TDeviceUnit* U(int i) { return device->Units.Items[i]; }

    SlaveProcess slave{QStringList{"listen"}};
    std::unique_ptr<Library> portLib, masterLib;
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
        iface->RestartTimer->stop();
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

}  // namespace
