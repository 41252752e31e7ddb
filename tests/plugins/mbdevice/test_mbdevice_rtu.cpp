// The request procedure and a unit's read all against the libmodbus RTU slave on a
// pseudo-terminal pair, through our serial port and Modbus master.
#include "PortLock.h"
#include "CommTestSupport.h"
#include "WaitFor.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include "RequestRecorder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsWriteProp.h"
#include "MbDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace mbdev;

namespace {

// Sends Modbus requests over a real serial link and checks both ends of each exchange. SetUp
// builds a chain in which each part needs the one before it: the RTU slave, the port object opened
// on the slave's device directory, the master created on that port, and the request procedure
// bound to the master. Results come back through four callbacks into one TRequester, whose log
// string gives the order of events. The tests drive the procedure directly or through a
// TDeviceUnit, then ask the slave for its registers and check that the port lock was released.
class MbDeviceRtu : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        ASSERT_TRUE(peer.Start(1, false));
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        // The finder gets the peer's own directory and a subpath as its roots, so the rescan below
        // must list exactly one port, whatever serial ports the machine has.
        serial->PortFinder->SetRoots(peer.DevRoot, peer.DevRoot + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        ASSERT_EQ(port->PropList->Items[rs232::ROW_PORT]->ItemCount(), 1);
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        port->SetAddChildPinz(master);
        master->PropList->Items[mbm::ROW_PROTOCOL]->ItemIndex = mbm::PROTOCOL_RTU;
        master->PropList->Items[mbm::ROW_TIMEOUT]->SetValue("2000");  // an answering slave is never timed out
        master->PropertyChange(master->PropList->Items[mbm::ROW_TIMEOUT], mbm::ROW_TIMEOUT, pctEdit, nullptr);
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
        proc->OnResult = TMbmCommProc::TResultEvent::Of<&TRequester::Result>(&req);
        proc->OnFail = TMbmCommProc::TFailEvent::Of<&TRequester::Fail>(&req);
        proc->SetDirectResult(TMbmCommProc::TResultEvent::Of<&TRequester::DirectResult>(&req),
                              TMbmCommProc::TFailEvent::Of<&TRequester::DirectFail>(&req));
    }
    // Teardown runs in reverse order of creation, since the procedure uses the master and the
    // master was created on the port. It also runs after a failed ASSERT in SetUp, where the
    // pointers may still be null; reset and delete accept that.
    void TearDown() override
    {
        proc.reset();
        delete master;
        delete port;
    }
    bool PortFree() { return vqxtest::PortLockFreeSoon(port, 60000); }

    // Declared first and so destroyed last, after TearDown has let go of the port opened on it.
    commtest::TRtuPeer peer;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    TRequester req;
};

TEST_F(MbDeviceRtu, QueuedAndDirectRequestsReachTheRegistersAndSilenceFreesThePort)
{
    // Holding register i starts as 3i + 7.
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 4, 1, req.NextEvent()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return req.Log == "R,N,"; }));
    // Register 4 holds 3 * 4 + 7 = 19, and the reply bytes arrive high byte first: 00, then 19.
    EXPECT_EQ(req.Bytes, (std::vector<uint8_t>{0x00, 19}));

    req.Log.clear();
    ASSERT_TRUE(proc->SetWriteRequest(1, wtCoil, 3, 1, req.NextEvent()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return req.Log == "R,N,"; }));
    EXPECT_EQ(peer.Slave.Command("get c 3"), "value 1");

    req.Log.clear();
    // A direct request bypasses the queue, so the caller holds the port lock around the send
    // itself. 0x0102 reads back as 258; swapped bytes would give 513.
    ASSERT_TRUE(proc->LockPort());
    ASSERT_TRUE(proc->SendWriteSingle(1, wtHolding, 10, 0x0102));
    proc->UnlockPort();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return req.Log == "DR,"; }));
    EXPECT_EQ(peer.Slave.Command("get h 10"), "value 258");

    req.Log.clear();
    ASSERT_EQ(peer.Slave.Command("silent 1"), "ok");
    ASSERT_TRUE(proc->LockPort());
    ASSERT_TRUE(proc->SendRead(1, otHolding, 0, 1));
    proc->UnlockPort();
    EXPECT_EQ(req.Log, "DF,");
    EXPECT_EQ(req.Code, 7);
    EXPECT_TRUE(PortFree());

    req.Log.clear();
    // The queued request meets a longer silence than the direct one, yet the log must show one
    // failure followed by the next event, with no late result.
    ASSERT_EQ(peer.Slave.Command("silent 3"), "ok");
    ASSERT_TRUE(proc->SetReadRequest(1, otHolding, 0, 1, req.NextEvent()));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return req.Log == "F,N,"; }));
    EXPECT_TRUE(PortFree());
}

std::string Reg(const std::string& name, int address, int type, const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(type) +
           "</ParamType><Address>" + std::to_string(address) + "</Address><R>3</R><W>2</W>" + extra + "</P>";
}

TEST_F(MbDeviceRtu, ReadAllDecodesByByteOrderAndAWriteEchoesBack)
{
    const mbtest::TDevFolder folder;
    // The registers are a 20, b 21, c 22 and 23, d 24 and 25, e 2009, f 26 and 27. Entry e stands
    // before f so that its refused read has a successor to show that the pass continues.
    auto entry = mbtest::LoadEntry(folder.Write(
        "rtu.dev", mbtest::Params("<Param>" + Reg("a", 20, 3, "<Size>1</Size>") +
                                  Reg("b", 21, 3, "<Size>1</Size><ValueInv>0</ValueInv>") +
                                  Reg("c", 22, 5, "<Size>2</Size>") + Reg("d", 24, 5, "<Size>2</Size><ValueInv>0</ValueInv><Min>-9</Min><Max>999999</Max>") +
                                  Reg("e", 1999 + 10, 4, "<Size>1</Size>") + Reg("f", 26, 6, "<Size>2</Size><ValueInv>0</ValueInv>") +
                                  "</Param>")));
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
    ASSERT_EQ(u.Values.Count, 6);
    u.DeviceBase->ResetPropValues();
    u.SetCommProc(proc.get());
    // Set by hand, so the read-all can start without a connection check.
    u.ConnectState = 1;
    // 65336 is 0xFF38, or -200 as a signed word, and 14591 is 0x38FF, the same bytes swapped.
    // 100000 is 1 * 65536 + 34464: c holds the high word first, d the low word first.
    for (const char* c : {"set h 20 65336", "set h 21 14591", "set h 22 1", "set h 23 34464", "set h 24 34464",
                          "set h 25 1", "set h 26 0", "set h 27 2"})
        ASSERT_EQ(peer.Slave.Command(c), "ok") << c;
    u.StartReadAll();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !u.ReadingAll; }, 60000));
    EXPECT_EQ(u.ReadAllState, 1);
    EXPECT_EQ(u.Values[0]->Value, -200) << "FF 38 high byte first";
    EXPECT_EQ(u.Values[1]->Value, -200) << "38 FF low byte first";
    EXPECT_EQ(u.Values[2]->Value, 100000);
    EXPECT_EQ(u.Values[3]->Value, 100000);
    EXPECT_EQ(u.Values[4]->ReadState, 2) << "beyond the slave's map";
    EXPECT_EQ(u.Values[5]->ReadState, 1) << "the read after a refused one goes on";
    EXPECT_EQ(u.Values[5]->Value, 0x20000);

    // A grid edit of the low-word-first double word.
    TPropValue* row = u.DeviceBase->PropValues[u.Values[3]->Param->PropIndex];
    row->SetValue("-2");
    ASSERT_EQ(u.OnPropertyChange(row, u.Values[3]->Param->PropIndex, pctEdit, nullptr), pcrOk);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !u.WritePending; }));
    // -2 is 0xFFFFFFFE, so the low word 65534 goes to register 24 and the high word 65535 to
    // register 25.
    EXPECT_EQ(peer.Slave.Command("get h 24"), "value 65534");
    EXPECT_EQ(peer.Slave.Command("get h 25"), "value 65535");
    EXPECT_EQ(u.Values[3]->Value, -2);
    EXPECT_TRUE(PortFree());
}

}  // namespace
