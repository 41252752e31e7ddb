// The request procedure and a unit against the libmodbus TCP slave through our TCP/IP port and
// Modbus master: queued and direct requests, a silent slave, the check's follow-up reads and an
// IO point's write-back.
#include "ModbusPeer.h"

#include "RequestRecorder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsReadProp.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <thread>

using namespace tcptest;
using namespace mbdev;

namespace {

enum { MASTER_PROTOCOL = 5, MASTER_TIMEOUT = 6, PORT_PORT = 7 };

std::string Reg(const std::string& name, int address, const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>4</ParamType><Address>" +
           std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra + "</P>";
}

class MbDevicePeer : public ::testing::Test {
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
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
        req.Bind(*proc);
    }
    void TearDown() override
    {
        proc.reset();
        if (master)
            masterLib->destroy(master);
        if (port)
            portLib->destroy(port);
    }
    bool PortFree()
    {
        std::atomic<bool> free{false};
        std::thread([&] {
            free = port->Lock.TryEnter();
            if (free)
                port->Lock.Leave();
        }).join();
        return free;
    }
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
    std::unique_ptr<Library> portLib, masterLib;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    TRequester req;
    QTemporaryDir dir;
};

TEST_F(MbDevicePeer, QueuedAndDirectRequestsReachTheRegisters)
{
    ASSERT_TRUE(proc->SetWriteRequest(1, wtHolding, 100, 0x1234, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "R,N,"; }));
    EXPECT_EQ(slave.Command("get h 100"), "value 4660");

    req.Log.clear();
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 2, 2, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "R,N,"; }));
    EXPECT_EQ(req.Bytes, (std::vector<uint8_t>{0x00, 0x07, 0x00, 0x0A}));

    req.Log.clear();
    ASSERT_TRUE(proc->LockPort());
    ASSERT_TRUE(proc->SendRead(1, otInput, 5, 1));
    proc->UnlockPort();
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "DR,"; }));
    EXPECT_EQ(req.DirectBytes, (std::vector<uint8_t>{0x03, 0xED}));

    req.Log.clear();
    ASSERT_TRUE(proc->LockPort());
    const uint8_t words[] = {0x00, 0x01, 0xBE, 0xEF};
    ASSERT_TRUE(proc->SendWriteMulti(1, wtHolding, 200, 4, words));
    proc->UnlockPort();
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "DR,"; }));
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
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "F,N,"; }, 5000));
    EXPECT_TRUE(PortFree());
    // The slave answers again.
    req.Log.clear();
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 3, 1, req.NextEvent()));
    ASSERT_TRUE(WaitUntil([&] { return req.Log == "R,N,"; }));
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
    ASSERT_TRUE(WaitUntil([&] { return u.ReadProps.Count == 0; }, 5000));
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
    ASSERT_TRUE(WaitUntil([&] { return u.ReadProps.Count == 0; }, 5000));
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
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(slave.Command("get h 513"), "value 1337");
    EXPECT_EQ(slave.Command("get h 1"), "value 4") << "the parameter's own address is untouched";
}

}  // namespace
