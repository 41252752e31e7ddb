// Serial port and Modbus master end to end against outside slaves on a pseudo-terminal pair:
// libmodbus for RTU, pymodbus for ASCII.
#include "CommTestSupport.h"
#include "MbRequest.h"
#include "WaitFor.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using commtest::Hex;
using commtest::HexOf;

namespace {

// What the slaves hold at start.
bool Coil(int i) { return i % 3 == 0; }
bool Input(int i) { return i % 2 == 1; }
// At address 999, the highest one the read cases reach, this gives 3004 or 0x0BBC, so both bytes
// of a register are put to use.
int Holding(int i) { return 3 * i + 7; }
int InputReg(int i) { return 1000 + i; }

// Packs bits the Modbus way, lowest address in the lowest bit, with the unused bits of the last
// byte left at 0. For coils 0 to 9, those at 0, 3, 6 and 9 are on: the first byte is 1 + 8 + 64 =
// 0x49, and coil 9 gives 0x02 in the second.
std::vector<unsigned char> Bits(bool (*bit)(int), int addr, int qty)
{
    std::vector<unsigned char> out(static_cast<size_t>((qty + 7) / 8));
    for (int i = 0; i < qty; ++i)
        if (bit(addr + i))
            out[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(1 << (i % 8));
    return out;
}

// Registers go high byte first: holding register 990 is 2977, which becomes 0B A1.
std::vector<unsigned char> Regs(int (*reg)(int), int addr, int qty)
{
    std::vector<unsigned char> out;
    for (int i = 0; i < qty; ++i) {
        out.push_back(static_cast<unsigned char>(reg(addr + i) >> 8));
        out.push_back(static_cast<unsigned char>(reg(addr + i) & 0xFF));
    }
    return out;
}

struct TAnswer {
    int Length = 0;  // -1: failed
    std::vector<unsigned char> Data;
    // Gives -1 for a success, so a table can state "no failure" in the same column as the codes.
    int Code() const { return Length < 0 && !Data.empty() ? Data[0] : -1; }
};

// Serial port and master on end B, the slave on end A.
class TChain {
public:
    // Builds the chain from the slave up to an open connection and returns false at the first step
    // that fails. Whatever exists by then is freed by the destructor.
    bool Start(bool ascii)
    {
        // The peer comes first, because the port finder below searches the directory it provides.
        if (!m_peer.Start(1, ascii))
            return false;
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        // Points the search at the peer's directory in place of the machine's own ports; the
        // rescan then fills the port row from it.
        serial->PortFinder->SetRoots(m_peer.DevRoot, m_peer.DevRoot + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        // Just the one pseudo-terminal may be listed. With none there is nothing to open, and with
        // more the row could stand on another one.
        if (port->PropList->Items[rs232::ROW_PORT]->ItemCount() != 1)
            return false;
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;  // 8N1 like the slaves
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        port->SetAddChildPinz(master);
        entry = static_cast<mbm::ClsInterface*>(master->Entry());
        // Must be set before Connect, since the protocol row is locked while the master is
        // connected.
        master->PropList->Items[mbm::ROW_PROTOCOL]->ItemIndex = ascii ? mbm::PROTOCOL_ASCII : mbm::PROTOCOL_RTU;
        SetTimeout(kAnswerMs);
        master->SetAddReadEvent(nullptr, DoNotifyUpdate(&OnRead, this));
        // Connecting the master opens the port beneath it, so both are checked.
        return master->Connect(nullptr) && port->Connected;
    }
    // The master is disconnected and freed before its parent port. Both pointers may still be null
    // after a failed Start. The peer is a member and is destroyed after this body, so the slave
    // outlives the port that talks to it.
    ~TChain()
    {
        if (master)
            master->Disconnect();
        delete master;
        delete port;
    }
    // The reply wait (the row's highest) for a request the slave answers: never outlasted by a
    // loaded machine. Only a case whose request must time out sets a short one.
    static constexpr int kAnswerMs = 10000;
    // Both calls are needed: the first only puts the text in the row, the second passes it to the
    // engine. The row takes 0 to 10000.
    void SetTimeout(int ms)
    {
        master->PropList->Items[mbm::ROW_TIMEOUT]->SetValue(std::to_string(ms));
        master->PropertyChange(master->PropList->Items[mbm::ROW_TIMEOUT], mbm::ROW_TIMEOUT, pctEdit, nullptr);
    }
    // Sends one request to slave 1 and returns its report, which is there when SendData comes
    // back. The list of answers has no lock, so only one thread at a time may call this.
    TAnswer Run(int fn, int addr, int qty, const std::vector<unsigned char>& data = {})
    {
        m_answers.clear();
        TMbRequest req{1, static_cast<uint8_t>(fn), static_cast<uint16_t>(addr), static_cast<uint16_t>(qty), 0,
                       static_cast<uint8_t>(data.size()), data.data()};
        TPinzSendParam block{0, 0, 0, &req};
        master->SendData(&block, sizeof block);
        EXPECT_EQ(m_answers.size(), 1u) << "one report per request";
        return m_answers.empty() ? TAnswer{} : m_answers.back();
    }
    std::string Slave(const std::string& command) { return m_peer.Slave.Command(command); }

    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    mbm::ClsInterface* entry = nullptr;

private:
    // On failure data is the single code byte, hence a copy of one byte when the length is
    // negative.
    static void OnRead(void* o, void*, int, int length, const void* data)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        static_cast<TChain*>(o)->m_answers.push_back(TAnswer{length, {p, p + (length < 0 ? 1 : length)}});
    }
    commtest::TRtuPeer m_peer;
    std::vector<TAnswer> m_answers;
};

class RtuPeer : public ::testing::Test {
protected:
    // Each test builds its own chain and starts its own slave, so what one test writes is not
    // there for the next.
    void SetUp() override { ASSERT_TRUE(chain.Start(false)) << "socat and the libmodbus slave must start"; }
    TChain chain;
};

class AsciiPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(chain.Start(true)) << "socat and the pymodbus slave must start"; }
    TChain chain;
};

struct TReadCase {
    int fn, addr, qty;
    std::vector<unsigned char> expected;
};

// The ranges are chosen for their edges: 19 coils from 13 start and end inside a byte and fill
// three bytes with 5 bits spare, 990 to 999 lies at the top of the registers used here, and 125
// registers are the most one read may ask for.
std::vector<TReadCase> ReadCases()
{
    return {{1, 0, 10, Bits(Coil, 0, 10)},        {1, 13, 19, Bits(Coil, 13, 19)},
            {2, 0, 10, Bits(Input, 0, 10)},       {2, 7, 3, Bits(Input, 7, 3)},
            {3, 0, 10, Regs(Holding, 0, 10)},     {3, 990, 10, Regs(Holding, 990, 10)},
            {4, 0, 1, Regs(InputReg, 0, 1)},      {4, 100, 125, Regs(InputReg, 100, 125)}};
}

}  // namespace

TEST_F(RtuPeer, ReadsGiveWhatTheSlaveHolds)
{
    for (const TReadCase& c : ReadCases()) {
        const TAnswer a = chain.Run(c.fn, c.addr, c.qty);
        EXPECT_EQ(HexOf(a.Data), HexOf(c.expected)) << "function " << c.fn << " at " << c.addr;
    }
}

TEST_F(RtuPeer, WritesLandInTheSlave)
{
    // The master's report shows only what came back, so the slave is asked directly, past the
    // Modbus line, whether the write took effect.
    EXPECT_EQ(HexOf(chain.Run(5, 7, 0, Hex("FF 00")).Data), "FF 00");
    EXPECT_EQ(chain.Slave("get c 7"), "value 1");
    chain.Run(5, 7, 0, Hex("00 00"));
    EXPECT_EQ(chain.Slave("get c 7"), "value 0");

    // The slave prints registers in decimal: 0x1234 is 4660. Swapped bytes would show as 13330.
    EXPECT_EQ(HexOf(chain.Run(6, 5, 0, Hex("12 34")).Data), "12 34");
    EXPECT_EQ(chain.Slave("get h 5"), "value 4660");

    // Coils 20 to 29 from 0x35 0x02: on at 20, 22, 24, 25 and 29.
    EXPECT_EQ(HexOf(chain.Run(15, 20, 10, Hex("35 02")).Data), "00 14 00 0A");
    // The bits of 0x35 and 0x02 written out from the lowest up. Coils that must stay off are
    // checked too, so a shifted or reversed byte is noticed.
    const bool on[10] = {true, false, true, false, true, true, false, false, false, true};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(chain.Slave("get c " + std::to_string(20 + i)), on[i] ? "value 1" : "value 0") << 20 + i;

    // Function 16 reports the quantity alone, 00 03, while function 15 above reports start address
    // and quantity, 00 14 00 0A.
    EXPECT_EQ(HexOf(chain.Run(16, 30, 3, Hex("00 01 AB CD FF FF")).Data), "00 03");
    EXPECT_EQ(chain.Slave("get h 30"), "value 1");
    EXPECT_EQ(chain.Slave("get h 31"), "value 43981");
    EXPECT_EQ(chain.Slave("get h 32"), "value 65535");
    EXPECT_EQ(HexOf(chain.Run(3, 30, 3).Data), "00 01 AB CD FF FF");
}

TEST_F(RtuPeer, FaultsOfTheSlaveAndTheLine)
{
    // Only the requests that must time out (code 7) wait the short time; the others, and the
    // request after each fault, are answered and get the long wait.
    constexpr int kTimeOutMs = 300;
    struct Case {
        const char* name;
        const char* command;  // to the slave first, or null
        int fn, addr, qty;
        int code;  // -1: success
    } cases[] = {
        {"illegal address", nullptr, 3, 2000, 1, 2},
        {"illegal address of coils", nullptr, 1, 995, 10, 2},
        {"slave does not answer", "silent 1", 3, 0, 1, 7},
        {"corrupted check sum", "crc 1", 3, 0, 2, 9},
        {"stray byte in front of the reply", "prefix FF", 3, 0, 2, -1},
        {"the line works again", nullptr, 4, 0, 2, -1},
        {"reply in pieces", "split 4 100", 3, 0, 2, -1},
        {"wrong function code: the reply is not ours", "fn 4", 3, 0, 2, 7},
        {"short reply never completes", "short 2", 3, 0, 2, 7},
    };
    // The order matters, because all cases use one slave and one line. No command takes a fault
    // back, so silent, crc, fn and short must be used up by the case's own request, or the check
    // at the end of the pass would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command) {
            ASSERT_EQ(chain.Slave(c.command), "ok");
        }
        chain.SetTimeout(c.code == 7 ? kTimeOutMs : TChain::kAnswerMs);
        const auto t0 = std::chrono::steady_clock::now();
        const TAnswer a = chain.Run(c.fn, c.addr, c.qty);
        EXPECT_EQ(a.Code(), c.code);
        if (c.code == 7) {
            // Shows that code 7 came from waiting and not from an early refusal. The 10 ms are
            // slack for the clock.
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kTimeOutMs - 10));
        }
        if (c.code < 0) {
            // The cases that succeed all read registers, two bytes each: a quantity of 2 gives
            // length 4.
            EXPECT_EQ(a.Length, 2 * c.qty);
        }
        // Whatever the fault left on the line, the next request gets the right values.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        chain.SetTimeout(TChain::kAnswerMs);
        // Register 7 holds 28, so 00 1C must come back; bytes left from the fault would spoil it.
        EXPECT_EQ(HexOf(chain.Run(3, 7, 1).Data), HexOf(Regs(Holding, 7, 1)));
    }
}

TEST_F(RtuPeer, RequestsPastTheModbusLimitsPutNothingOnTheLine)
{
    // Pairs on both sides of each limit. The data size fits the quantity, as 1969 coils need 247
    // bytes and 124 registers 248, so it is the quantity alone that breaks the rule.
    struct Case {
        int fn, qty, dataBytes;
        bool sent;
    } cases[] = {
        {1, 2000, 0, true}, {1, 2001, 0, false}, {1, 0, 0, false},   {3, 125, 0, true},   {3, 126, 0, false},
        {4, 0, 0, false},   {15, 1968, 246, true}, {15, 1969, 247, false}, {16, 123, 246, true}, {16, 124, 248, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("function " + std::to_string(c.fn) + " quantity " + std::to_string(c.qty));
        const std::string before = chain.Slave("frames");
        const TAnswer a = chain.Run(c.fn, 0, c.qty, std::vector<unsigned char>(static_cast<size_t>(c.dataBytes)));
        const std::string after = chain.Slave("frames");
        // Only the slave's frame count is checked for requests within the limits, not their
        // result: 2000 coils from 0 reach past the slave's last one and may well be answered with
        // an exception.
        if (c.sent) {
            EXPECT_NE(after, before) << "the slave saw the request";
        } else {
            // Code 3 is the master's own answer here, as the unchanged frame count shows.
            EXPECT_EQ(a.Code(), 3);
            EXPECT_EQ(after, before) << "the slave saw no frame";
        }
    }
}

TEST_F(RtuPeer, AWorkerIsServedWhileTheMainThreadIsBlocked)
{
    std::atomic<bool> mainBlocked{false};
    std::atomic<bool> mainFree{false};
    // Holds -1 until the worker is done, then 1 if it was served during the block or 0 if only
    // after it.
    std::atomic<int> servedWhileBlocked{-1};
    std::atomic<int> length{-2};
    std::thread worker([&] {
        // The request must not start before the main thread is blocked, or it could be served by a
        // main thread that is still running.
        while (!mainBlocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The length is stored before servedWhileBlocked, which is the flag the main thread waits
        // for.
        length = chain.Run(3, 0, 10).Length;
        servedWhileBlocked = mainFree ? 0 : 1;
    });
    // The main thread stays blocked until the worker has its reply (or a bound far past any load
    // passes): a reply that needed the main thread would come only once it is free again.
    QTimer::singleShot(0, [&] {
        mainBlocked = true;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (servedWhileBlocked < 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mainFree = true;
    });
    // Twice the bound of the block, so that the loop outlasts it and can still handle events for a
    // reply that did need the main thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (servedWhileBlocked < 0 && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(length.load(), 20);
    EXPECT_EQ(servedWhileBlocked.load(), 1) << "the reply does not wait for the main thread";
}

TEST_F(RtuPeer, AWorkersReplyIsReadOnTheWorkersOwnThread)
{
    ASSERT_NE(SendPinDevice(chain.port, PD_GET_PORT_LINK).Data, nullptr) << "the serial port offers its link";
    struct TSeen {
        std::mutex Lock;
        std::vector<std::thread::id> Threads;
        // Notes the thread on which the port hands over bytes. The lock is needed because those
        // calls could come from several threads if the rule under test were broken.
        static void OnRead(void* o, void*, int, int, const void*)
        {
            auto* s = static_cast<TSeen*>(o);
            std::lock_guard<std::mutex> g(s->Lock);
            s->Threads.push_back(std::this_thread::get_id());
        }
    } seen;
    // Registered on the port, not on the master, to see the raw bytes as they come in rather than
    // the finished reply.
    chain.port->SetAddReadEvent(nullptr, DoNotifyUpdate(&TSeen::OnRead, &seen));
    std::thread::id workerId;
    std::vector<int> lengths;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        // From the shortest reply to the longest: 1, 100 and 125 registers give 2, 200 and 250
        // bytes.
        for (int qty : {1, 100, 125})
            lengths.push_back(chain.Run(3, 0, qty).Length);
    });
    worker.join();
    // The closure is found by its function and object. It has to go before the test returns, since
    // seen is a local and the fixture's port lives longer.
    chain.port->SetDelReadEvent(nullptr, DoNotifyUpdate(&TSeen::OnRead, &seen));
    EXPECT_EQ(lengths, (std::vector<int>{2, 200, 250}));
    std::lock_guard<std::mutex> g(seen.Lock);
    // Without this, a port that reported nothing would pass the loop below with nothing to
    // compare.
    ASSERT_FALSE(seen.Threads.empty());
    for (const auto& id : seen.Threads)
        EXPECT_EQ(id, workerId) << "a reply byte was handed over from another thread";
}

TEST_F(RtuPeer, LateReplyIsNotTakenForTheNextRequest)
{
    // Well below the slave's delay of 400, so the request has already failed when its reply comes.
    chain.SetTimeout(150);
    ASSERT_EQ(chain.Slave("delay 400"), "ok");
    struct TCount {
        std::atomic<int> Bytes{0};
        // The lengths of the port's events count 11 for a byte, so the 7 bytes of the late reply
        // add up from 77.
        static void OnRead(void* o, void*, int, int length, const void*) { static_cast<TCount*>(o)->Bytes += length / 11; }
    } late;
    chain.port->SetAddReadEvent(nullptr, DoNotifyUpdate(&TCount::OnRead, &late));
    EXPECT_EQ(chain.Run(3, 10, 1).Code(), 7);
    // Set back before the next request, whose own reply is to come at once.
    ASSERT_EQ(chain.Slave("delay 0"), "ok");
    // Its reply (address, function, count, 2 data bytes, check sum: 7 bytes) reaches the port
    // before the next request goes out.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return late.Bytes.load() >= 7; }, 60000)) << late.Bytes.load();
    chain.port->SetDelReadEvent(nullptr, DoNotifyUpdate(&TCount::OnRead, &late));
    chain.SetTimeout(TChain::kAnswerMs);  // this request is answered
    // An RTU reply does not name the register it is for. The late one, 00 25 for register 10, has
    // the same address, function and count as the reply awaited here, 00 07 for register 0, so
    // only dropping the old bytes before sending keeps them apart.
    const TAnswer a = chain.Run(3, 0, 1);
    EXPECT_EQ(HexOf(a.Data), HexOf(Regs(Holding, 0, 1))) << "not register 10's late value";
}

TEST_F(RtuPeer, ExceptionInTwoPiecesIsReportedWhenItsCodeArrives)
{
    // The first piece ends after address and function byte, so the exception code is in the
    // second, 120 ms later. The master must not report on the strength of 01 83 alone; the lower
    // bound of 100 ms below leaves some slack for the clock.
    ASSERT_EQ(chain.Slave("split 2 120"), "ok");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(chain.Run(3, 3000, 1).Code(), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

TEST_F(RtuPeer, DisconnectingTheMasterClosesThePortForAll)
{
    chain.master->Disconnect();
    EXPECT_FALSE(chain.port->Connected);
    EXPECT_EQ(static_cast<rs232::ClsInterface*>(chain.port->Entry())->State, 0);
    ASSERT_TRUE(chain.master->Connect(nullptr));
    // Disconnect dropped the closure that Start had registered, so a new one is needed after the
    // reconnect. A count of 1 proves the old one is gone; otherwise there would be two.
    chain.master->SetAddReadEvent(nullptr, DoNotifyUpdate([](void*, void*, int, int, const void*) {}, nullptr));
    EXPECT_EQ(chain.entry->ReadEvents.Count(), 1);
}

TEST_F(AsciiPeer, ReadsAndWrites)
{
    for (const TReadCase& c : ReadCases()) {
        // Leaves out just the read of 125 registers; all the other cases ask for 19 items or
        // fewer.
        if (c.qty > 20)
            continue;
        EXPECT_EQ(HexOf(chain.Run(c.fn, c.addr, c.qty).Data), HexOf(c.expected)) << "function " << c.fn;
    }
    EXPECT_EQ(HexOf(chain.Run(6, 4, 0, Hex("03 E7")).Data), "03 E7");
    // Reads back over the line what was just written, in place of asking the slave directly as the
    // RTU test does.
    EXPECT_EQ(HexOf(chain.Run(3, 4, 1).Data), "03 E7");
    EXPECT_EQ(HexOf(chain.Run(16, 40, 2, Hex("00 2A 10 00")).Data), "00 02");
    EXPECT_EQ(HexOf(chain.Run(3, 40, 2).Data), "00 2A 10 00");
    // Coil 2 starts off, since 2 is no multiple of 3. This write turns it on, and with coil 0 on
    // from the start the read below gives 1 + 4 = 05.
    EXPECT_EQ(HexOf(chain.Run(5, 2, 0, Hex("FF 00")).Data), "FF 00");
    EXPECT_EQ(HexOf(chain.Run(1, 0, 3).Data), "05");  // coils 0 and 2 on
}

TEST_F(AsciiPeer, IllegalAddressComesBackAsException2)
{
    EXPECT_EQ(chain.Run(3, 5000, 1).Code(), 2);
    // The exception must leave the line usable: the next read gets register 0's value, 00 07.
    EXPECT_EQ(HexOf(chain.Run(3, 0, 1).Data), HexOf(Regs(Holding, 0, 1)));
}
