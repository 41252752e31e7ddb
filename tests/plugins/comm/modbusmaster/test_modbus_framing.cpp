// The framing engine alone: frames it sends, replies it accepts or refuses, and its queue.
#include "CommTestSupport.h"
#include "modbusmaster/Mbm/ClsMbm.h"
#include "Modbusm.h"
#include "PinzRxData.h"
#include "PortLink.h"
#include "WaitFor.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using commtest::Hex;
using commtest::HexOf;
using mbm::ClsModbusM;

namespace {

// Picks the framing in TRig's constructor: Tcp calls SetTCPMode(true), Ascii and Rtu call
// SetSerialMode with 2 and 1.
enum class Mode { Rtu, Ascii, Tcp };

// Works on a copy and grows it before the call, because AppendCRC16 writes its two bytes behind
// the length it is given. 01 03 00 00 00 0A comes back as 01 03 00 00 00 0A C5 CD.
std::vector<unsigned char> WithCrc(std::vector<unsigned char> f)
{
    f.resize(f.size() + 2);
    // The length passed is the one before the growth, so the check covers the payload and not the
    // two bytes reserved for it.
    AppendCRC16(f.data(), static_cast<unsigned short>(f.size() - 2));
    return f;
}

std::vector<unsigned char> Text(const std::string& s) { return {s.begin(), s.end()}; }

// An engine on a queue of its own, with a port that records each frame and answers with the
// batches the test scripted.
struct TRig {
    // Declared before Engine, so it is destroyed after it: the engine's view shares this ring and
    // must not outlast it.
    mbm::TSharedMemory Queue{"MBM"};
    ClsModbusM Engine;
    std::vector<unsigned char> Sent;
    // Each inner vector is pushed on its own, so a reply cut into two entries reaches the queue as
    // two batches.
    std::vector<std::vector<unsigned char>> Answer;  // pushed while the frame is sent
    // Lowers only the count that Send returns. The frame is still recorded whole and the scripted
    // answer is still pushed.
    int ShortBy = 0;
    // Counts failures and results alike, so a test can demand exactly one end for each exchange. A
    // test that reuses the rig has to reset it.
    int Reports = 0;
    // The start value equals success, so a request that reported nothing would look like a good
    // one. Check Reports along with it.
    int Failure = -1;  // -1: success
    bool FromDevice = false;  // the failure is the device's exception code
    std::vector<unsigned char> Reply;
    std::atomic<int> Frames{0};  // frames handed to the port, readable from other threads

    // The owner's ring has to be open before the engine's view shares and opens it. The three
    // callbacks carry this rig's address, so a rig must stay where it was built. The time-out of
    // 150 ms keeps the cases that wait it out short; tests whose end must not depend on it set
    // their own.
    explicit TRig(Mode mode = Mode::Rtu)
    {
        Queue.Open(ClsModbusM::kRxBufferSize, true);
        Engine.QueueView->ShareRing(Queue);
        Engine.QueueView->Open(ClsModbusM::kRxBufferSize, false);
        Engine.PortSend = ClsModbusM::TPortSend(&Send, this);
        Engine.OnFail = ClsModbusM::TFailEvent(&Fail, this);
        Engine.OnResult = ClsModbusM::TResultEvent(&Result, this);
        Engine.Online = true;
        Engine.Timeout = 150;
        if (mode == Mode::Tcp)
            Engine.SetTCPMode(true);
        else
            Engine.SetSerialMode(mode == Mode::Ascii ? 2 : 1);
    }
    // Also called from helper threads while the engine waits, hence the ownership around the
    // write.
    void Push(const std::vector<unsigned char>& b)
    {
        Queue.RequestOwnership();
        Queue.Push(b.data(), static_cast<int>(b.size()));
        Queue.ReleaseOwnership();
    }
    // Runs inside Engine.Request. The answers are already in the queue when it returns, so the
    // engine must clear old bytes before it sends, not after, or it would lose the reply.
    static int Send(void* o, const void* d, int n)
    {
        auto* r = static_cast<TRig*>(o);
        r->Sent.assign(static_cast<const unsigned char*>(d), static_cast<const unsigned char*>(d) + n);
        for (const auto& b : r->Answer)
            r->Push(b);
        // Counted last: a thread that sees Frames above 0 knows that the frame is recorded and its
        // answers are pushed.
        ++r->Frames;
        return n - r->ShortBy;
    }
    // Leaves Reply alone, so after a failure on a reused rig Reply still holds the last good
    // answer.
    static void Fail(void* o, unsigned char code, bool fromDevice)
    {
        auto* r = static_cast<TRig*>(o);
        ++r->Reports;
        r->Failure = code;
        r->FromDevice = fromDevice;
    }
    // Copies the engine's reply at the moment of the report, so what a test compares does not
    // change with later requests.
    static void Result(void* o, int)
    {
        auto* r = static_cast<TRig*>(o);
        ++r->Reports;
        r->Failure = -1;
        r->Reply = r->Engine.Reply;
    }
    // Returns once the exchange has ended, with the report already made on the calling thread, so
    // tests read the rig's fields right after it. The casts narrow silently: slave and function
    // must fit one byte, address and quantity two.
    void Request(int slave, int fn, int addr, int qty, const std::vector<unsigned char>& data = {})
    {
        Engine.Request(static_cast<unsigned char>(slave), static_cast<unsigned char>(fn),
                       static_cast<unsigned short>(addr), static_cast<unsigned short>(qty), data.data(),
                       static_cast<int>(data.size()));
    }
};

const TPinzLibraryInfo kPumpPortLibrary{.Type = 1, .Name = "pump port"};

// A port that offers its link: the engine claims it and pumps it, and each pump hands the next
// scripted reads to the engine as the master's read event does on the pumping thread (through
// the queue when the engine does not take them).
class TPumpPort : public TPinzVqx, public TPortLink {
public:
    TPumpPort() : TPinzVqx(kPumpPortLibrary, nullptr, nullptr, nullptr) {}
    // The port outlives the engine, which leaves the link when it goes.
    void Serve(TRig& rig)
    {
        m_rig = &rig;
        rig.Engine.PortInstance = this;
    }
    // The nesting decides the timing: {{a, b}} is one pump with two reads, {{a}, {b}} is two pumps
    // with one read each. Each call to a pump method uses up one outer entry.
    std::vector<std::vector<std::vector<unsigned char>>> Pumps;  // per pump, its reads
    // A balance, not a total: a claim adds one and a release takes it away, so 0 after a request
    // means that the link was given back.
    int Claims = 0;
    bool Raw = false;  // the engine's closure is the only read event: reads go as they came

    // Answers a single question, the request for the port's link, and ignores all other codes as
    // well as a null param. The cast selects the TPortLink base, whose address can differ from
    // that of the whole object because the class has two bases.
    void SendParam(const TPinzSendParam* param) override
    {
        auto* d = param && param->Code == SP_PIN_DEVICE ? static_cast<TPinDevice*>(param->Data) : nullptr;
        if (d && d->Cmd == PD_GET_PORT_LINK)
            d->Data = static_cast<TPortLink*>(this);
    }
    bool LinkUp() override { return true; }
    void SetLostEvent(TLostEvent, bool) override {}
    bool Claim(bool on) override
    {
        Claims += on ? 1 : -1;
        return true;
    }
    // Hands the bytes straight to the sink, but only if Raw is set and the closure named is the
    // engine's own reader. In the other cases it falls back to Pump, which delivers records. That
    // makes Raw the switch between the two ways of delivery.
    int PumpOnly(int ms, TReadClosure only, TRawSink sink) override
    {
        if (!Raw || !(only == m_rig->Engine.OwnReader))
            return Pump(ms);
        if (Pumps.empty()) {
            // With the script used up it acts as a silent line: it lets the time pass and reports
            // no bytes, so the engine's wait runs towards its time-out without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return 0;
        }
        int total = 0;
        for (const auto& read : Pumps.front()) {
            sink(read.data(), static_cast<int>(read.size()));
            total += static_cast<int>(read.size());
        }
        // Dropped only after all its reads are delivered, so the next entry has to wait for
        // another pump.
        Pumps.erase(Pumps.begin());
        return total;
    }
    // Wraps each read in TPinzRxData records and offers them to the engine. The value returned
    // counts the bytes of the reads, not those of the records.
    int Pump(int ms) override
    {
        if (Pumps.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return 0;
        }
        int total = 0;
        for (const auto& read : Pumps.front()) {
            std::vector<TPinzRxData> records;
            const int length = StampRxBytes(read.data(), static_cast<int>(read.size()), records);
            const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
            // The length is in bytes, so dividing it by the stride of 11 gives the number of
            // records; the offset tells the engine where in each record the data byte sits. If the
            // engine declines, the plain bytes of the read go into the queue instead, so they are
            // not lost.
            if (!m_rig->Engine.TakePumped(bytes, length / 11, 11, offsetof(TPinzRxData, Value)))
                m_rig->Push(read);
            total += static_cast<int>(read.size());
        }
        Pumps.erase(Pumps.begin());
        return total;
    }

private:
    // Null until Serve is called. Both pump methods use it while reads are scripted, so Serve has
    // to come before the first request.
    TRig* m_rig = nullptr;
};

// The reply to the first Modbus TCP frame of an engine (transaction 0) reading ten registers of
// slave 1, carrying the registers' values.
std::vector<unsigned char> TcpReplyOfTen(const std::vector<uint16_t>& registers)
{
    // The length field 00 17 is 23: unit, function and byte count, then the 20 register bytes that
    // 14 announces. With the six bytes in front the reply has 29. Both numbers are fixed, so the
    // caller must pass exactly ten registers.
    std::vector<unsigned char> r = Hex("00 00 00 00 00 17 01 03 14");
    for (uint16_t v : registers) {
        // Registers travel high byte first: 10 becomes 00 0A.
        r.push_back(static_cast<unsigned char>(v >> 8));
        r.push_back(static_cast<unsigned char>(v & 0xFF));
    }
    return r;
}

}  // namespace

// The LRC is the negated sum of the bytes, cut to eight bits. For 01 03 00 00 00 0A the sum is 0E
// and the LRC F2; the digits 1 to 9 add up to 1DD, which gives 23. Empty input leaves the CRC at
// its start value FFFF and the LRC at 0.
TEST(ModbusChecksums, KnownValues)
{
    struct Case {
        std::vector<unsigned char> data;
        unsigned short crc;
        unsigned char lrc;
    } cases[] = {
        {Text("123456789"), 0x4B37, static_cast<unsigned char>(-(0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39))},
        {{}, 0xFFFF, 0x00},
        {Hex("01 03"), CRC16(Hex("01 03").data(), 2), 0xFC},
        {Hex("01 03 00 00 00 0A"), 0xCDC5, 0xF2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRC16(c.data.data(), static_cast<unsigned short>(c.data.size())), c.crc) << HexOf(c.data);
        EXPECT_EQ(LRC(c.data.data(), static_cast<unsigned short>(c.data.size())), c.lrc) << HexOf(c.data);
    }
    // Six bytes are set and two are left free for the check, which AppendCRC16 writes in place
    // before it returns the new length, 8.
    unsigned char frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(AppendCRC16(frame, 6), 8);
    EXPECT_EQ(frame[6], 0xC5);  // low byte first on the wire
    EXPECT_EQ(frame[7], 0xCD);
}

// The cases fill this by position, so a field added or moved here shifts the values of every row.
struct TFrameCase {
    const char* name;
    Mode mode;
    int slave, fn, addr, qty;
    std::vector<unsigned char> data;
    std::vector<unsigned char> expectSent;  // empty: nothing may be sent
    std::vector<std::vector<unsigned char>> answer;
    int expectFailure;  // -1: success
    // Compared only when success is expected.
    std::vector<unsigned char> expectReply;
};

// Gives two bytes per register, the high one 0 and the low one 7, 10, 13 and so on; ten registers
// end with 00 22. The low byte would wrap from the 84th register on. The case of a TCP reply split
// inside its registers spells these values out by hand, so a change of the formula has to be made
// there too.
std::vector<unsigned char> Registers(int n)
{
    std::vector<unsigned char> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(0);
        v.push_back(static_cast<unsigned char>(i * 3 + 7));
    }
    return v;
}

// Takes the first part by value, so joining leaves the caller's vector as it was and calls can be
// nested.
std::vector<unsigned char> Cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ModbusFraming, FramesAndReplies)
{
    // The whole reply has 25 bytes: 3 in front, 20 of registers and 2 of check. The cases cut it
    // after 7, which is inside the registers, and after 20, where it can never become complete.
    const auto read10 = WithCrc(Cat(Hex("01 03 14"), Registers(10)));
    // Sizes follow from the quantity: ten coils need two data bytes, so a reply with one is a size
    // error. TCP cases show what resynchronises: a length of 07 D0, 2000, rules out a header and
    // the search goes on until the time-out, while a believable header with a byte count of C8
    // behind a length of 5 is refused for its size. In ASCII the LRC of 01 03 00 00 00 02 is FA,
    // the negated sum 06.
    const TFrameCase cases[] = {
        {"read 10 holding registers", Mode::Rtu, 1, 3, 0, 10, {}, WithCrc(Hex("01 03 00 00 00 0A")), {read10}, -1, Registers(10)},
        {"reply split in two batches", Mode::Rtu, 1, 3, 0, 10, {}, WithCrc(Hex("01 03 00 00 00 0A")),
         {{read10.begin(), read10.begin() + 7}, {read10.begin() + 7, read10.end()}}, -1, Registers(10)},
        {"byte count disagrees with the quantity", Mode::Rtu, 1, 3, 0, 10, {}, WithCrc(Hex("01 03 00 00 00 0A")),
         {WithCrc(Cat(Hex("01 03 04"), Registers(2)))}, mbm::MB_ERR_SIZE, {}},
        {"truncated reply times out", Mode::Rtu, 1, 3, 0, 10, {}, WithCrc(Hex("01 03 00 00 00 0A")),
         {{read10.begin(), read10.begin() + 20}}, mbm::MB_ERR_TIMEOUT, {}},
        {"bytes behind a complete reply are ignored", Mode::Rtu, 1, 3, 0, 10, {}, WithCrc(Hex("01 03 00 00 00 0A")),
         {Cat(read10, Hex("55 AA"))}, -1, Registers(10)},
        {"stray byte in front does not shift the reply", Mode::Rtu, 1, 3, 0, 10, {}, WithCrc(Hex("01 03 00 00 00 0A")),
         {Cat(Hex("00"), read10)}, -1, Registers(10)},
        {"another slave's reply is passed over", Mode::Rtu, 1, 3, 0, 1, {}, WithCrc(Hex("01 03 00 00 00 01")),
         {Cat(WithCrc(Hex("02 03 02 00 99")), WithCrc(Hex("01 03 02 00 07")))}, -1, Hex("00 07")},
        {"wrong check sum", Mode::Rtu, 1, 3, 0, 1, {}, WithCrc(Hex("01 03 00 00 00 01")), {Hex("01 03 02 00 07 00 00")},
         mbm::MB_ERR_CRC, {}},
        {"exception passes the device's code", Mode::Rtu, 1, 3, 0x07D0, 1, {}, WithCrc(Hex("01 03 07 D0 00 01")),
         {WithCrc(Hex("01 83 02"))}, 2, {}},
        {"device's own exception code 0x0B", Mode::Rtu, 1, 4, 0, 1, {}, WithCrc(Hex("01 04 00 00 00 01")),
         {WithCrc(Hex("01 84 0B"))}, 0x0B, {}},
        {"no reply", Mode::Rtu, 1, 3, 0, 1, {}, WithCrc(Hex("01 03 00 00 00 01")), {}, mbm::MB_ERR_TIMEOUT, {}},
        {"read 10 coils", Mode::Rtu, 1, 1, 0, 10, {}, WithCrc(Hex("01 01 00 00 00 0A")), {WithCrc(Hex("01 01 02 49 02"))}, -1,
         Hex("49 02")},
        {"coil reply one byte short of the quantity", Mode::Rtu, 1, 1, 0, 10, {}, WithCrc(Hex("01 01 00 00 00 0A")),
         {WithCrc(Hex("01 01 01 49"))}, mbm::MB_ERR_SIZE, {}},
        {"write single coil", Mode::Rtu, 1, 5, 0x00AC, 0, Hex("FF 00"), WithCrc(Hex("01 05 00 AC FF 00")),
         {WithCrc(Hex("01 05 00 AC FF 00"))}, -1, Hex("FF 00")},
        {"write single coil without its two data bytes", Mode::Rtu, 1, 5, 0, 0, Hex("FF"), {}, {}, mbm::MB_ERR_VALUE, {}},
        {"write single register", Mode::Rtu, 1, 6, 1, 0, Hex("12 34"), WithCrc(Hex("01 06 00 01 12 34")),
         {WithCrc(Hex("01 06 00 01 12 34"))}, -1, Hex("12 34")},
        {"write 10 coils", Mode::Rtu, 1, 15, 0x13, 10, Hex("CD 01"), WithCrc(Hex("01 0F 00 13 00 0A 02 CD 01")),
         {WithCrc(Hex("01 0F 00 13 00 0A"))}, -1, Hex("00 13 00 0A")},
        {"write 10 coils with one data byte", Mode::Rtu, 1, 15, 0x13, 10, Hex("CD"), {}, {}, mbm::MB_ERR_VALUE, {}},
        {"write 2 registers", Mode::Rtu, 1, 16, 1, 2, Hex("00 0A 01 02"), WithCrc(Hex("01 10 00 01 00 02 04 00 0A 01 02")),
         {WithCrc(Hex("01 10 00 01 00 02"))}, -1, Hex("00 02")},
        {"write 2 registers with 3 data bytes", Mode::Rtu, 1, 16, 1, 2, Hex("00 0A 01"), {}, {}, mbm::MB_ERR_VALUE, {}},
        {"unsupported function code", Mode::Rtu, 1, 7, 0, 0, {}, {}, {}, mbm::MB_ERR_FUNCTION, {}},
        {"tcp read 10 registers", Mode::Tcp, 1, 3, 0, 10, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 0A"),
         {Cat(Hex("00 00 00 00 00 17 01 03 14"), Registers(10))}, -1, Registers(10)},
        {"tcp exception comes at once", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Hex("00 00 00 00 00 03 01 83 02")}, 2, {}},
        {"tcp length no reply can have is no header", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Hex("00 00 00 00 07 D0 01 03 02 00 07")}, mbm::MB_ERR_TIMEOUT, {}},
        {"tcp bytes behind the length its header says are another frame's", Mode::Tcp, 1, 3, 0, 1, {},
         Hex("00 00 00 00 00 06 01 03 00 00 00 01"), {Hex("00 00 00 00 00 05 01 03 02 00 07 00")}, -1, Hex("00 07")},
        {"tcp reply to another transaction is passed over by its length", Mode::Tcp, 1, 3, 0, 1, {},
         Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Cat(Hex("00 07 00 00 00 05 01 03 02 00 99"), Hex("00 00 00 00 00 05 01 03 02 00 07"))}, -1, Hex("00 07")},
        {"tcp reply of another unit is passed over", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Cat(Hex("00 00 00 00 00 05 02 03 02 00 99"), Hex("00 00 00 00 00 05 01 03 02 00 07"))}, -1, Hex("00 07")},
        {"tcp stale reply alone times out", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Hex("FF FF 00 00 00 05 01 03 02 00 07")}, mbm::MB_ERR_TIMEOUT, {}},
        {"tcp stray byte in front does not shift the header", Mode::Tcp, 1, 3, 0, 1, {},
         Hex("00 00 00 00 00 06 01 03 00 00 00 01"), {Hex("AA 00 00 00 00 00 05 01 03 02 00 07")}, -1, Hex("00 07")},
        {"tcp reply in pieces", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Hex("00 00 00"), Hex("00 00 05 01"), Hex("03 02 00 07")}, -1, Hex("00 07")},
        {"tcp reply split inside its registers", Mode::Tcp, 1, 3, 0, 10, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 0A"),
         {Hex("00 00 00 00 00 17 01 03 14 00 07 00 0A 00"), Hex("0D 00 10 00 13 00 16 00 19 00 1C 00 1F 00 22")},
         -1, Registers(10)},
        {"tcp bytes behind a reply of registers are another frame's", Mode::Tcp, 1, 3, 0, 10, {},
         Hex("00 00 00 00 00 06 01 03 00 00 00 0A"), {Cat(Cat(Hex("00 00 00 00 00 17 01 03 14"), Registers(10)), Hex("00 99"))},
         -1, Registers(10)},
        {"tcp wrong function code", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Hex("00 00 00 00 00 05 01 04 02 00 07")}, mbm::MB_ERR_TIMEOUT, {}},
        {"tcp byte count disagrees with its header", Mode::Tcp, 1, 3, 0, 1, {}, Hex("00 00 00 00 00 06 01 03 00 00 00 01"),
         {Hex("00 00 00 00 00 05 01 03 C8 00 07")}, mbm::MB_ERR_SIZE, {}},
        {"ascii read 2 registers", Mode::Ascii, 1, 3, 0, 2, {}, Text(":010300000002FA\r\n"), {Text(":0103040007000AE7\r\n")}, -1,
         Hex("00 07 00 0A")},
        {"ascii reply in lower case", Mode::Ascii, 1, 3, 0, 2, {}, Text(":010300000002FA\r\n"), {Text(":0103040007000ae7\r\n")}, -1,
         Hex("00 07 00 0A")},
        {"ascii wrong LRC", Mode::Ascii, 1, 3, 0, 2, {}, Text(":010300000002FA\r\n"), {Text(":0103040007000AE8\r\n")},
         mbm::MB_ERR_CRC, {}},
        {"ascii exception", Mode::Ascii, 1, 3, 0x07D0, 2, {}, Text(":010307D0000223\r\n"), {Text(":0183027A\r\n")}, 2, {}},
        {"ascii reply with odd digit count", Mode::Ascii, 1, 3, 0, 2, {}, Text(":010300000002FA\r\n"), {Text(":0103040007000AE\r\n")},
         mbm::MB_ERR_SIZE, {}},
        {"ascii noise before the frame", Mode::Ascii, 1, 6, 4, 0, Hex("03 E7"), Text(":0106000403E70B\r\n"),
         {Text("xx\r\n:0106000403E70B\r\n")}, -1, Hex("03 E7")},
    };
    for (const TFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts the transaction identifier at 0, which the expected TCP
        // frames rely on, and leaves no bytes of an earlier case.
        TRig rig(c.mode);
        rig.Answer = c.answer;
        rig.Request(c.slave, c.fn, c.addr, c.qty, c.data);
        EXPECT_EQ(rig.Reports, 1) << "every exchange ends with exactly one report";
        // For an invalid request the expected frame is empty, so this also proves that the refusal
        // came before the port was used.
        EXPECT_EQ(HexOf(rig.Sent), HexOf(c.expectSent));
        EXPECT_EQ(rig.Failure, c.expectFailure);
        if (c.expectFailure < 0) {
            EXPECT_EQ(HexOf(rig.Reply), HexOf(c.expectReply));
        }
        // Holds after refusals and failures too; an engine left busy could not serve the next
        // request.
        EXPECT_FALSE(rig.Engine.Busy);
    }
}

// The port says it took 7 of the 8 bytes. No answer is scripted, so a size error and not a
// time-out shows that the short count itself ended the exchange.
TEST(ModbusFraming, ShortSendFailsWithSize)
{
    TRig rig;
    rig.ShortBy = 1;
    rig.Request(1, 3, 0, 1);
    EXPECT_EQ(rig.Failure, mbm::MB_ERR_SIZE);
    EXPECT_EQ(rig.Reports, 1);
}

TEST(ModbusFraming, TcpTransactionIdentifierCountsAndWraps)
{
    TRig rig(Mode::Tcp);
    // No replies are scripted, so each request ends at once with a time-out. It uses up an
    // identifier all the same.
    rig.Engine.Timeout = 0;
    rig.Request(1, 3, 0, 1);
    EXPECT_EQ(HexOf({rig.Sent.begin(), rig.Sent.begin() + 2}), "00 00");
    rig.Request(1, 3, 0, 1);
    EXPECT_EQ(HexOf({rig.Sent.begin(), rig.Sent.begin() + 2}), "00 01");
    // The field holds the identifier for the next frame. FFFF is still sent as it is, and the
    // count goes on with 0.
    rig.Engine.TransactionId = 0xFFFF;
    rig.Request(1, 3, 0, 1);
    EXPECT_EQ(HexOf({rig.Sent.begin(), rig.Sent.begin() + 2}), "FF FF");
    rig.Request(1, 3, 0, 1);
    EXPECT_EQ(HexOf({rig.Sent.begin(), rig.Sent.begin() + 2}), "00 00");
}

TEST(ModbusFraming, ExceptionSplitAfterItsSecondByteWaitsForTheCode)
{
    TRig rig;
    rig.Engine.Timeout = 60000;  // the case ends with the code, never with the time-out
    // 83 is function 3 with the top bit set, so these two bytes already say that it is an
    // exception but not which one.
    rig.Answer = {Hex("01 83")};
    // The rest comes once the engine has taken the first two bytes, so it holds them alone.
    std::atomic<bool> tookHalf{false};
    std::thread late([&] {
        // Both conditions are needed: the queue is empty before the send as well, and only after
        // Frames has counted does empty mean that the engine took the two bytes.
        tookHalf = vqxtest::WaitFor([&] { return rig.Frames.load() > 0 && rig.Queue.Count() == 0; }, 60000);
        const auto whole = WithCrc(Hex("01 83 02"));
        // Sends the three bytes that are left: the code 02 and the check C0 F1.
        rig.Push({whole.begin() + 2, whole.end()});
    });
    const auto t0 = std::chrono::steady_clock::now();
    rig.Request(1, 3, 0, 1);
    // Joined before the checks, because the thread writes tookHalf and uses the rig.
    late.join();
    EXPECT_TRUE(tookHalf.load());
    EXPECT_EQ(rig.Failure, 2) << "the code is only in the second part";
    EXPECT_EQ(rig.Reports, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "not the time-out";
}

TEST(ModbusFraming, ReplyThatCameTooLateIsNotTakenForTheNext)
{
    TRig rig;
    rig.Engine.Timeout = 50;
    rig.Request(1, 3, 10, 1);  // no reply in time
    ASSERT_EQ(rig.Failure, mbm::MB_ERR_TIMEOUT);
    // An RTU frame carries no transaction identifier, and this one matches the next request in
    // slave, function and size. Nothing in its bytes gives it away, so the engine has to drop what
    // is queued before it sends. The value 25 in place of 07 would show that it was taken.
    rig.Push(WithCrc(Hex("01 03 02 00 25")));  // its reply, late, before the next request
    rig.Answer = {WithCrc(Hex("01 03 02 00 07"))};
    rig.Engine.Timeout = 60000;  // this one is answered
    rig.Request(1, 3, 0, 1);
    EXPECT_EQ(rig.Failure, -1);
    EXPECT_EQ(HexOf(rig.Reply), "00 07");
}

TEST(ModbusFraming, DisconnectDuringTheWaitReportsOnce)
{
    // Each framing gets the start of a frame that it cannot finish, so the wait is left with half
    // a reply in hand.
    for (Mode mode : {Mode::Rtu, Mode::Tcp, Mode::Ascii}) {
        TRig rig(mode);
        rig.Engine.Timeout = 60000;  // only going offline ends the wait
        // Bytes arrive, then the master goes offline before the reply is complete.
        rig.Answer = {mode == Mode::Tcp ? Hex("00 00 00") : mode == Mode::Ascii ? Text(":01") : Hex("01 03")};
        std::thread off([&] {
            vqxtest::WaitFor([&] { return rig.Frames.load() > 0; }, 60000);
            // Set from another thread while Request is waiting, so the wait has to look at Online
            // again and again and not just once at its start.
            rig.Engine.Online = false;
        });
        rig.Request(1, 3, 0, 1);
        off.join();
        EXPECT_EQ(rig.Failure, mbm::MB_ERR_OFFLINE);
        EXPECT_EQ(rig.Reports, 1);
    }
}

TEST(ModbusFraming, RequestWithoutPortFailsAtOnce)
{
    mbm::ClsModbusM engine;
    int code = -1;
    // A lambda without captures can stand in for the plain function the event wants. The variable
    // to fill travels as the object pointer.
    engine.OnFail = ClsModbusM::TFailEvent([](void* o, unsigned char c, bool) { *static_cast<int*>(o) = c; }, &code);
    engine.Timeout = 60000;
    const auto t0 = std::chrono::steady_clock::now();
    // A null data pointer is passed with a length of 0, as a read has no data.
    engine.Request(1, 3, 0, 1, nullptr, 0);
    EXPECT_EQ(code, mbm::MB_ERR_OFFLINE);
    // Half the time-out, far beyond a busy machine: the refusal did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST(ModbusFraming, SecondRequestDuringTheWaitIsRefusedAndTheFirstCompletes)
{
    TRig rig;
    rig.Engine.Timeout = 60000;  // the first request ends with its reply
    // The refused request reports on its own thread; the rig's fields stay the first one's.
    struct Split {
        TRig* rig;
        // Stored by the second thread before it sends. Until then it holds an id that belongs to
        // no running thread, so a failure would be counted as the first request's.
        std::atomic<std::thread::id> second;
        std::atomic<int> reports{0};
        std::atomic<int> code{-1};
        static void Fail(void* o, unsigned char c, bool fromDevice)
        {
            auto* s = static_cast<Split*>(o);
            // A failure is reported on the thread that made the request, so the thread id is
            // enough to tell the two requests apart.
            if (std::this_thread::get_id() == s->second.load()) {
                ++s->reports;
                s->code = c;
            } else {
                TRig::Fail(s->rig, c, fromDevice);
            }
        }
    } split{&rig, {}, {}, {}};
    // Replaces only the failure handler. A good reply still goes to TRig::Result, which fills the
    // rig's fields for the first request.
    rig.Engine.OnFail = ClsModbusM::TFailEvent(&Split::Fail, &split);
    // Another thread sends through the same engine while the first request waits.
    std::thread second([&] {
        split.second = std::this_thread::get_id();
        // Sends only once the first request is out and waiting for its reply.
        vqxtest::WaitFor([&] { return rig.Frames.load() > 0; }, 60000);
        // Asks for address 5 where the first request asks for 0, so an overwritten request would
        // show in Engine.Address below.
        rig.Request(1, 3, 5, 1);
    });
    // The first request's reply is held until the second has been refused.
    std::thread reply([&] {
        // Fixes the order: first frame out, second request refused, then the reply. If the reply
        // came earlier, the engine might be free again and accept the second request.
        vqxtest::WaitFor([&] { return split.reports.load() > 0; }, 60000);
        rig.Push(WithCrc(Hex("01 03 02 00 07")));
    });
    // Blocks this thread until the reply thread has pushed the answer, so both helpers have to be
    // running before it.
    rig.Request(1, 3, 0, 1);
    reply.join();
    second.join();
    EXPECT_EQ(split.reports.load(), 1);
    // The refusal has the same code as a request without a port.
    EXPECT_EQ(split.code.load(), mbm::MB_ERR_OFFLINE);
    EXPECT_EQ(rig.Reports, 1) << "the running request reports once";
    EXPECT_EQ(rig.Engine.LastError, 0) << "the refused request leaves the running one's LastError";
    EXPECT_EQ(rig.Failure, -1);
    EXPECT_EQ(HexOf(rig.Reply), "00 07");
    EXPECT_EQ(rig.Engine.Slave, 1);
    EXPECT_EQ(rig.Engine.Address, 0) << "the refused request must not overwrite the running one";
}

TEST(ModbusQueue, FullRingDropsTheOldestByte)
{
    mbm::TSharedMemory q("MBM");
    // A ring opened with 1028 holds 1027 bytes at most, one less than its size.
    ASSERT_TRUE(q.Open(1028, true));
    std::vector<unsigned char> bytes(1028);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Byte i has the value i modulo 256, so the values at both ends tell which bytes were kept.
    q.RequestOwnership();
    q.Push(bytes.data(), 1027);
    q.ReleaseOwnership();
    EXPECT_EQ(q.Count(), 1027);
    q.RequestOwnership();
    // The ring is full here, so this byte pushes out byte 0, and the count stays at 1027.
    q.Push(&bytes[1027], 1);
    q.ReleaseOwnership();
    std::vector<unsigned char> out(2000);
    // Asks for more than the ring can hold; the value returned is the number of bytes really
    // taken.
    ASSERT_EQ(q.PopAll(out.data(), 2000), 1027);
    EXPECT_EQ(out[0], 1);
    // The newest byte is number 1027, which is 4 times 256 plus 3, so its value is 3.
    EXPECT_EQ(out[1026], static_cast<unsigned char>(1027));
}

// The name does not connect queues: each one opened as owner has its own ring, and a view reaches
// it only through ShareRing. Two engines in one process therefore do not see each other's bytes.
TEST(ModbusQueue, TwoQueuesOfOneNameKeepSeparateRings)
{
    mbm::TSharedMemory a("MBM");
    mbm::TSharedMemory b("MBM");
    a.Open(1028, true);
    b.Open(1028, true);
    const unsigned char x[3] = {1, 2, 3};
    a.RequestOwnership();
    a.Push(x, 3);
    a.ReleaseOwnership();
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(b.Count(), 0);
}

TEST(ModbusFraming, RepliesThatCannotBeTheAnswerFailAtOnce)
{
    struct Case {
        const char* name;
        Mode mode;
        std::vector<unsigned char> answer;
        // The foreign function code is reported as MB_ERR_TIMEOUT although no time-out has passed.
        // That is why the elapsed time is checked as well as the code.
        int failure;
    } cases[] = {
        {"tcp function code neither the request's nor its exception", Mode::Tcp,
         Hex("00 00 00 00 00 05 01 04 02 00 07"), mbm::MB_ERR_TIMEOUT},
        {"tcp exception", Mode::Tcp, Hex("00 00 00 00 00 03 01 83 02"), 2},
        {"tcp reply shorter than the quantity", Mode::Tcp, Hex("00 00 00 00 00 03 01 03 00"), mbm::MB_ERR_SIZE},
        {"rtu exception", Mode::Rtu, WithCrc(Hex("01 83 02")), 2},
        {"rtu wrong check sum", Mode::Rtu, Hex("01 03 02 00 07 00 00"), mbm::MB_ERR_CRC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig(c.mode);
        // With the rig's usual 150 ms a reply refused at once could not be told from one that was
        // waited out.
        rig.Engine.Timeout = 60000;  // far beyond what a busy machine adds
        rig.Answer = {c.answer};
        const auto t0 = std::chrono::steady_clock::now();
        rig.Request(1, 3, 0, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "no wait for the time-out";
        EXPECT_EQ(rig.Failure, c.failure);
        EXPECT_EQ(rig.Reports, 1);
    }
}

// A device's exception code reaches the requester as the device's, whatever its number, in every
// framing; the engine's own failures (a number an exception may share) as its own. The text the
// test page shows names which of the two it is.
TEST(ModbusFraming, ADevicesExceptionIsToldFromTheMastersOwnFailure)
{
    // The numbers do overlap: 4 is a device failure or the engine's own size error, 7, 9 and 10
    // likewise have two meanings. fromDevice decides, and the text follows it: "exception code 4
    // (Slave Device Failure)" against "4, size wrong". Exceptions 7 and 9 are shown by number
    // alone.
    struct Case {
        const char* name;
        Mode mode;
        std::vector<unsigned char> answer;  // empty: none
        int shortBy;                        // bytes the port leaves unsent
        bool online;
        int failure;
        bool fromDevice;
        const char* text;
    } cases[] = {
        {"rtu exception 1", Mode::Rtu, WithCrc(Hex("01 83 01")), 0, true, 1, true,
         "mb error : exception code 1 (Illegal Function)"},
        {"rtu exception 2", Mode::Rtu, WithCrc(Hex("01 83 02")), 0, true, 2, true,
         "mb error : exception code 2 (Illegal Data Address)"},
        {"tcp exception 3", Mode::Tcp, Hex("00 00 00 00 00 03 01 83 03"), 0, true, 3, true,
         "mb error : exception code 3 (Illegal Data Value)"},
        {"tcp exception 4", Mode::Tcp, Hex("00 00 00 00 00 03 01 83 04"), 0, true, 4, true,
         "mb error : exception code 4 (Slave Device Failure)"},
        {"ascii exception 4", Mode::Ascii, Text(":01830478\r\n"), 0, true, 4, true,
         "mb error : exception code 4 (Slave Device Failure)"},
        {"rtu exception 6", Mode::Rtu, WithCrc(Hex("01 83 06")), 0, true, 6, true,
         "mb error : exception code 6 (Slave Device Busy)"},
        {"tcp exception 7", Mode::Tcp, Hex("00 00 00 00 00 03 01 83 07"), 0, true, 7, true,
         "mb error : exception code 7"},
        {"rtu exception 9", Mode::Rtu, WithCrc(Hex("01 83 09")), 0, true, 9, true, "mb error : exception code 9"},
        {"tcp exception 10", Mode::Tcp, Hex("00 00 00 00 00 03 01 83 0A"), 0, true, 10, true,
         "mb error : exception code 10 (Gateway Path Unavailable)"},
        {"rtu exception 11", Mode::Rtu, WithCrc(Hex("01 83 0B")), 0, true, 11, true,
         "mb error : exception code 11 (Gateway Target Device Failed to Respond)"},
        {"own time-out", Mode::Tcp, {}, 0, true, mbm::MB_ERR_TIMEOUT, false, "mb error : 7, time out"},
        {"own wrong length", Mode::Tcp, Hex("00 00 00 00 00 03 01 03 00"), 0, true, mbm::MB_ERR_SIZE, false,
         "mb error : 4, size wrong"},
        {"own short send", Mode::Rtu, {}, 2, true, mbm::MB_ERR_SIZE, false, "mb error : 4, size wrong"},
        {"own wrong check sum", Mode::Rtu, Hex("01 03 02 00 07 00 00"), 0, true, mbm::MB_ERR_CRC, false,
         "mb error : 9, crc error"},
        {"own offline", Mode::Rtu, {}, 0, false, mbm::MB_ERR_OFFLINE, false, "mb error : 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig(c.mode);
        // Without this check an empty answer would be scripted as one batch of no bytes instead of
        // no batch.
        if (!c.answer.empty())
            rig.Answer = {c.answer};
        rig.ShortBy = c.shortBy;
        // Overrides the true set by the rig's constructor; the offline case has to fail without
        // any reply.
        rig.Engine.Online = c.online;
        rig.Request(1, 3, 0, 1);
        EXPECT_EQ(rig.Reports, 1);
        EXPECT_EQ(rig.Failure, c.failure);
        EXPECT_EQ(rig.FromDevice, c.fromDevice);
        // The engine keeps the origin as well, and it must agree with what the failure handler was
        // told.
        EXPECT_EQ(rig.Engine.LastFromDevice, c.fromDevice);
        EXPECT_EQ(rig.Engine.ErrorText, c.text);
    }
}

// A frame is ours only when its address, function and check all match; a frame too short for its
// kind is malformed. Each case follows a good reply of 20 register bytes, whose bytes must not
// stand in for what the frame lacks.
TEST(ModbusFraming, ExceptionFramesAreTakenOnlyWhenAddressFunctionAndCheckMatch)
{
    struct Case {
        const char* name;
        Mode mode;
        // These answer the second request on the rig, so the TCP ones carry transaction 1. In the
        // first case the length 2 covers unit and function only: the code byte is missing, and the
        // byte left in its place by the earlier reply must not be read as one.
        std::vector<std::vector<unsigned char>> answer;
        int failure;  // -1: the reply 00 07
    } cases[] = {
        {"tcp exception without its code byte", Mode::Tcp, {Hex("00 01 00 00 00 02 01 83")}, mbm::MB_ERR_SIZE},
        {"tcp exception", Mode::Tcp, {Hex("00 01 00 00 00 03 01 83 02")}, 2},
        {"rtu exception of another slave, then our reply", Mode::Rtu,
         {Cat(WithCrc(Hex("02 83 02")), WithCrc(Hex("01 03 02 00 07")))}, -1},
        {"rtu exception of another slave alone", Mode::Rtu, {WithCrc(Hex("02 83 02"))}, mbm::MB_ERR_TIMEOUT},
        {"rtu exception with a bad check", Mode::Rtu, {Hex("01 83 02 00 00")}, mbm::MB_ERR_CRC},
        {"rtu exception with its check late", Mode::Rtu, {Hex("01 83 02"), {0xC0, 0xF1}}, 2},
        {"rtu noise equal to the address before the reply", Mode::Rtu,
         {Cat(Hex("01"), WithCrc(Hex("01 03 02 00 07")))}, -1},
        {"rtu noise equal to the address in a batch of its own", Mode::Rtu,
         {Hex("01"), WithCrc(Hex("01 03 02 00 07"))}, -1},
        {"rtu noise equal to the address before an exception", Mode::Rtu, {Cat(Hex("01"), WithCrc(Hex("01 83 02")))}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig(c.mode);
        // The good reply for the first exchange, with transaction 0 in TCP. It fills the engine's
        // buffer with the bytes that must not leak into the second exchange.
        rig.Answer = {c.mode == Mode::Tcp ? Cat(Hex("00 00 00 00 00 17 01 03 14"), Registers(10))
                                          : WithCrc(Cat(Hex("01 03 14"), Registers(10)))};
        rig.Request(1, 3, 0, 10);
        // Stops the test here if the first exchange failed, as the second would then prove
        // nothing.
        ASSERT_EQ(rig.Failure, -1);
        // Only the count needs a reset: Failure is overwritten by the next report.
        rig.Reports = 0;
        rig.Answer = c.answer;
        rig.Request(1, 3, 0, 1);
        EXPECT_EQ(rig.Reports, 1);
        EXPECT_EQ(rig.Failure, c.failure);
        if (c.failure < 0) {
            EXPECT_EQ(HexOf(rig.Reply), "00 07");
        }
    }
}

TEST(ModbusFraming, RequestsOutsideTheModbusLimitsAreRefusedBeforeSending)
{
    struct Case {
        // The rows just over a write limit carry the right number of data bytes, so the quantity
        // alone can be the reason for the refusal: 1969 coils need 247 bytes and 124 registers
        // need 248. The row with 260 bytes for 2 registers equals 4 once cut to one byte, the
        // right count, and must still be refused.
        int fn, qty, dataBytes;
        bool sent;
    } cases[] = {
        {1, 2000, 0, true}, {1, 2001, 0, false}, {1, 0, 0, false},   {2, 2000, 0, true},  {2, 2001, 0, false},
        {3, 125, 0, true},  {3, 126, 0, false},  {3, 0, 0, false},   {4, 125, 0, true},   {4, 126, 0, false},
        {15, 1968, 246, true}, {15, 1969, 247, false}, {15, 0, 0, false}, {16, 123, 246, true}, {16, 124, 248, false},
        {16, 0, 0, false},
        // The byte count is compared whole: 2 registers with 260 bytes is no match modulo 256.
        {16, 2, 4 + 256, false}, {16, 2, 3, false},
    };
    for (Mode mode : {Mode::Rtu, Mode::Tcp})
        for (const auto& c : cases) {
            SCOPED_TRACE("function " + std::to_string(c.fn) + " quantity " + std::to_string(c.qty) + " bytes " +
                         std::to_string(c.dataBytes) + (mode == Mode::Tcp ? " tcp" : " rtu"));
            TRig rig(mode);
            // No reply is scripted, so an accepted request ends at once with a time-out, while a
            // refused one gives MB_ERR_VALUE.
            rig.Engine.Timeout = 0;
            // The value of the data bytes does not matter here, only their number.
            rig.Request(1, c.fn, 0, c.qty, std::vector<unsigned char>(static_cast<size_t>(c.dataBytes), 0x11));
            EXPECT_EQ(!rig.Sent.empty(), c.sent);
            EXPECT_EQ(rig.Reports, 1);
            EXPECT_EQ(rig.Failure, c.sent ? mbm::MB_ERR_TIMEOUT : mbm::MB_ERR_VALUE);
        }
}

TEST(ModbusFraming, RepliesReadByTheWaitsOwnPumpAreTakenAsFromTheQueue)
{
    // All registers are 1111, so an answer taken from this reply cannot be mistaken for the last
    // one.
    const std::vector<unsigned char> early = TcpReplyOfTen(std::vector<uint16_t>(10, 0x1111));
    const std::vector<unsigned char> last = TcpReplyOfTen({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const char* const lastData = "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A";
    // 29 + 1000 + 29 bytes: the queue keeps the last 1027 of them, so the first reply and two
    // bytes of the filler are gone and the last reply is the answer.
    std::vector<unsigned char> flood = early;
    // In total 1058 bytes, 31 more than the queue holds: the 29 of the first reply and two of the
    // filler. A run of FF cannot pass for a TCP header, whose protocol field is 0.
    flood.insert(flood.end(), 1000, 0xFF);
    flood.insert(flood.end(), last.begin(), last.end());
    // The first read contains the whole early reply, and the second has 5 bytes of filler and the
    // last reply. When both come in one pump, the answer must be the last reply, so the engine may
    // not settle on what it finds after the first read.
    const std::vector<unsigned char> first(flood.begin(), flood.begin() + 1024);
    const std::vector<unsigned char> rest(flood.begin() + 1024, flood.end());
    struct Case {
        const char* name;
        std::vector<std::vector<std::vector<unsigned char>>> pumps;
        int failure;
        const char* reply;
    } cases[] = {
        {"one read", {{last}}, -1, lastData},
        {"header, then the registers in a later pump", {{Hex("00 00 00 00 00 17 01")}, {std::vector<unsigned char>(last.begin() + 7, last.end())}}, -1, lastData},
        {"more than the queue holds, in one read", {{flood}}, -1, lastData},
        {"more than the queue holds, in two reads of one pump", {{first, rest}}, -1, lastData},
        {"a reply to another transaction in front", {{Hex("00 07 00 00 00 05 01 03 02 00 2A"), last}}, -1, lastData},
        {"an exception", {{Hex("00 00 00 00 00 03 01 83 02")}}, 2, ""},
        {"nothing", {}, mbm::MB_ERR_TIMEOUT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in three ways and must end the same: through TakePumped, through
        // PumpOnly's sink, and through the queue with no link to pump.
        for (int road : {0, 1, 2}) {
            SCOPED_TRACE(road == 0 ? "pumped as records" : road == 1 ? "pumped as they came" : "through the queue");
            const bool pumped = road != 2;
            // Declared before the rig, so it is destroyed after the engine that holds a pointer to
            // it.
            TPumpPort port;
            TRig rig(Mode::Tcp);
            // A reply read by a later pump must not meet a time-out a loaded machine outlasts
            // between the pumps; only the case with nothing to read waits one out.
            rig.Engine.Timeout = c.failure == mbm::MB_ERR_TIMEOUT ? 150 : 60000;
            // Does nothing when called. It is there as an identity: PumpOnly compares the closure
            // it gets with this one before it delivers raw bytes.
            rig.Engine.OwnReader = TPortLink::TReadClosure(
                [](void*, void*, int, int, const void*) {}, &rig);
            // Sets PortInstance as well, which the queue's way has to take back below.
            port.Serve(rig);
            port.Raw = road == 1;
            if (pumped) {
                port.Pumps = c.pumps;
            } else {
                // The same bytes reach the queue while the frame is sent.
                for (const auto& pump : c.pumps)
                    for (const auto& read : pump)
                        rig.Answer.push_back(read);
                // Without a port instance the engine has no link to claim, so it can only wait for
                // the queue.
                rig.Engine.PortInstance = nullptr;
            }
            rig.Request(1, 3, 0, 10);
            EXPECT_EQ(rig.Reports, 1);
            EXPECT_EQ(rig.Failure, c.failure);
            // Compared after failures too, which works because the rig is new and Reply is still
            // empty.
            EXPECT_EQ(HexOf(rig.Reply), c.reply);
            // Checked for the exception and the time-out as well as for good replies: each way out
            // of the wait has to release the link.
            EXPECT_EQ(port.Claims, 0) << "the claim ends with the exchange";
            EXPECT_EQ(rig.Queue.Count(), 0) << "nothing is left in the queue";
        }
    }
}
