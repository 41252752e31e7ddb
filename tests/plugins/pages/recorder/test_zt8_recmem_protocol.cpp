// Record-memory backup of the first family: request frame, register rows, reply assembly and the
// upload range check.
#include "ZT8RecMemProtocol.h"

#include <gtest/gtest.h>

#include <vector>

using namespace recorder;

namespace {

// Modbus CRC-16 worked out bit by bit, from 0xFFFF with the reflected polynomial 0xA001. The tests
// use this calculation of their own, so the frame builder is not checked against itself.
uint16_t Crc(const std::vector<uint8_t>& b)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// address, 0x30, N, N area bytes, remaining (4, most significant first), 2 bytes.
std::vector<uint8_t> Reply(const std::vector<uint8_t>& area, uint32_t remaining)
{
    // The length byte holds at most 255, so a longer area would wrap it. A whole reply is N + 9
    // bytes: 3 in front, 4 for the remaining count, 2 at the end.
    std::vector<uint8_t> r{7, 0x30, uint8_t(area.size())};
    r.insert(r.end(), area.begin(), area.end());
    // The shifts 24, 16, 8, 0 send 500 as 00 00 01 F4.
    for (int s = 24; s >= 0; s -= 8)
        r.push_back(uint8_t(remaining >> s));
    // These two closing bytes are constant, not calculated from the reply, and the tests expect it
    // to complete with them.
    r.push_back(0xAA);
    r.push_back(0x55);
    return r;
}

// Tally of what the machine answered per byte. Bytes answered with fdMore are not counted, so a
// clean 12-byte reply gives Completed 1 and zeros elsewhere.
struct TFed {
    int Completed = 0;
    int FunctionErrors = 0;
    int Dropped = 0;
};

// The machine comes by reference and keeps its state between calls, while the tally starts from
// zero each time.
TFed FeedAll(TRecordReplyMachine& m, const std::vector<uint8_t>& bytes)
{
    TFed f;
    for (uint8_t b : bytes)
        switch (m.Feed(b)) {
        case TRecordReplyMachine::fdComplete: ++f.Completed; break;
        case TRecordReplyMachine::fdFunctionError: ++f.FunctionErrors; break;
        case TRecordReplyMachine::fdDropped: ++f.Dropped; break;
        case TRecordReplyMachine::fdMore: break;
        }
    return f;
}

}  // namespace

TEST(ZT8RecMemProtocol, RequestFrameAndRegisterRows)
{
    // The lowest and highest Modbus slave addresses, and one between them.
    for (uint8_t address : {uint8_t(1), uint8_t(6), uint8_t(247)}) {
        const TBytes f = RecordRequestFrame(address);
        const uint16_t crc = Crc({address, 0x30});
        // The CRC goes out low byte first, as Modbus RTU requires.
        EXPECT_EQ(f, (TBytes{address, 0x30, uint8_t(crc & 0xFF), uint8_t(crc >> 8)}));
    }
    const auto rows = RecInfoRows();
    std::vector<int> registers, controls;
    for (const TZT8_RecInfo& r : rows) {
        registers.push_back(r.Address);
        controls.push_back(r.Control);
        EXPECT_EQ(r.WriteType, 2);
        // Rows without a control (-1) are written but have no read function; the others are read
        // with function 3.
        EXPECT_EQ(r.ReadType, r.Control >= 0 ? 3 : 0);
    }
    // Order counts here: register 89 comes before and after the eight range registers 90 to 97.
    EXPECT_EQ(registers, (std::vector<int>{89, 90, 91, 92, 93, 94, 95, 96, 97, 89}));
    EXPECT_EQ(controls, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7, -1}));
}

TEST(ZT8RecMemProtocol, ReplyAssembly)
{
    TRecordReplyMachine m;
    // Nothing is taken before a request went out.
    EXPECT_EQ(FeedAll(m, Reply({1, 2, 3}, 5)).Dropped, 12);

    // Expect() arms the machine for one reply; completing it disarms the machine again, so each
    // request needs its own call.
    m.Expect();
    const TFed f = FeedAll(m, Reply({0x81, 2, 3}, 500));
    EXPECT_EQ(f.Completed, 1);
    EXPECT_EQ(m.Length(), 12);
    EXPECT_EQ(m.Expected(), 12);
    EXPECT_EQ(m.AreaLength(), 3);
    // Holds only if the area is read as unsigned bytes; a signed 0x81 would compare as -127.
    EXPECT_EQ(m.Area()[0], 0x81);
    EXPECT_EQ(m.Remaining(), 500);
    EXPECT_FALSE(m.Expecting());
    EXPECT_EQ(FeedAll(m, {1, 0x30, 0}).Dropped, 3) << "bytes after a complete reply belong to none";

    // A wrong function code restarts the assembly; the byte is not taken as an address again.
    m.Expect();
    // Byte 7 passes as the address and 0x03 is refused as the function code. The 7 that follows
    // starts a new reply without another Expect().
    std::vector<uint8_t> bytes{7, 0x03};
    const std::vector<uint8_t> good = Reply({}, 0);
    bytes.insert(bytes.end(), good.begin(), good.end());
    const TFed e = FeedAll(m, bytes);
    EXPECT_EQ(e.FunctionErrors, 1);
    EXPECT_EQ(e.Completed, 1);
    EXPECT_EQ(m.Remaining(), 0);

    // A top bit in the remaining count reads as negative: the read ends.
    m.Expect();
    // As a signed 32-bit number 0x80000001 is -2147483647.
    FeedAll(m, Reply({}, 0x80000001u));
    EXPECT_LT(m.Remaining(), 0);
}

TEST(ZT8RecMemProtocol, StrayBytesNeverRunPastTheAnnouncedLength)
{
    TRecordReplyMachine m;
    m.Expect();
    // The longest reply (N = 255) followed by far more than the buffer holds.
    std::vector<uint8_t> bytes{7, 0x30, 255};
    // 3 + 255 + 4 + 2 = 264 bytes make the longest reply; the other 2000 must be dropped without
    // lengthening it.
    bytes.resize(264 + 2000, 0xEE);
    const TFed f = FeedAll(m, bytes);
    EXPECT_EQ(f.Completed, 1);
    EXPECT_EQ(f.Dropped, 2000);
    EXPECT_EQ(m.Length(), kRecordReplyMax);
}

TEST(ZT8RecMemProtocol, UploadRange)
{
    // Each range is month, day, hour, minute of the start, then of the end, with no year. This one
    // runs from 12/20 10:00 to 1/10 10:00, so its end has the smaller month.
    const std::array<int, 8> winter{12, 20, 10, 0, 1, 10, 10, 0};
    const std::array<int, 8> spring{3, 19, 20, 15, 4, 2, 8, 0};
    const struct {
        const char* name;
        std::array<std::string, 8> chosen;
        std::array<int, 8> memory;
        bool valid;
    } cases[] = {
        {"over the turn of the year, both starts in 2008", {"12", "30", "10", "0", "1", "2", "10", "0"}, winter, true},
        {"the memory range itself", {"12", "20", "10", "0", "1", "10", "10", "0"}, winter, true},
        {"start after end", {"3", "25", "0", "0", "3", "20", "0", "0"}, spring, false},
        {"begins before the memory", {"3", "19", "20", "14", "4", "1", "0", "0"}, spring, false},
        {"ends after the memory", {"3", "20", "0", "0", "4", "2", "8", "1"}, spring, false},
        {"within the memory", {"3", "20", "0", "0", "4", "2", "8", "0"}, spring, true},
        {"day that does not exist", {"3", "20", "0", "0", "4", "31", "0", "0"}, spring, false},
        {"a letter", {"3", "2O", "0", "0", "4", "1", "0", "0"}, spring, false},
        {"an empty box", {"3", "", "0", "0", "4", "1", "0", "0"}, spring, false},
        {"an hour past the day", {"3", "20", "24", "0", "4", "1", "0", "0"}, spring, false},
        {"memory that holds no date", {"3", "20", "0", "0", "4", "1", "0", "0"}, {0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    // Both ends of the memory belong to the range: an end of 08:00 passes and 08:01 fails, while a
    // start of 20:14 is one minute too early for 20:15.
    for (const auto& c : cases)
        EXPECT_EQ(UploadRangeValid(c.chosen, c.memory), c.valid) << c.name;
}
