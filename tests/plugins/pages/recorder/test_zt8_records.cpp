// The first family's record list: cutting a reply's record area, the recorder calendar and the
// state texts.
#include "RecMemTestSupport.h"
#include "ZT8RecordList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace recorder;

namespace {

// Frees the records when a test leaves early through an ASSERT. The destructor also runs after an
// explicit ClearRecordList, so clearing an already empty list must do no harm.
struct TOwnedList {
    TZT8RecList List;
    ~TOwnedList() { ClearRecordList(List); }
};

}  // namespace

TEST(ZT8Records, RecordLayoutsAreByteExact)
{
    // Offsets such as 18 and 9 for the 4-byte times exist only without padding. The unit index is
    // the last byte of each record, which gives 24 bytes for data and 15 for a header.
    TZT8RecData d;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&d.Value1) - reinterpret_cast<uint8_t*>(&d), 7);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&d.Time) - reinterpret_cast<uint8_t*>(&d), 18);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&d.UnitIndex1) - reinterpret_cast<uint8_t*>(&d), 23);
    TZT8RecHeader h;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&h.Time) - reinterpret_cast<uint8_t*>(&h), 9);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&h.UnitIndex) - reinterpret_cast<uint8_t*>(&h), 14);
}

TEST(ZT8Records, AreasAreCutIntoWholeRecordsOnly)
{
    struct TCase {
        const char* Name;
        std::vector<std::vector<uint8_t>> Parts;
        std::vector<int> Kinds;
    };
    // The top bit of the first byte chooses the kind. 20 bytes of 0x80 announce a data record of
    // 24, so nothing is cut, although a header of 15 would fit; 14 zero bytes are one short of a
    // header.
    const std::vector<TCase> cases = {
        {"data, header, data", {rectest::DataRecordBytes(1), rectest::HeaderRecordBytes(2), rectest::DataRecordBytes(3)}, {1, 0, 1}},
        {"data then 20 bytes starting with bit 7", {rectest::DataRecordBytes(1), std::vector<uint8_t>(20, 0x80)}, {1}},
        {"data then a header and 5 bytes", {rectest::DataRecordBytes(1), rectest::HeaderRecordBytes(2), std::vector<uint8_t>(5, 0x80)}, {1, 0}},
        {"short of one header", {std::vector<uint8_t>(14, 0)}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> area;
        for (const auto& p : c.Parts)
            area.insert(area.end(), p.begin(), p.end());
        TOwnedList l;
        // The last argument is the length of the whole reply, 9 bytes more than its area.
        EXPECT_EQ(CutRecords(l.List, area.data(), int(area.size()), int(area.size()) + 9), int(c.Kinds.size()));
        // Must stop the test on a mismatch, since the loop indexes the expected kinds by the
        // list's count.
        ASSERT_EQ(l.List.Count, int(c.Kinds.size()));
        for (int i = 0; i < l.List.Count; ++i) {
            EXPECT_EQ(l.List.Items[i].Kind, c.Kinds[size_t(i)]);
            // Exactly one of the two pointers is set, and Kind tells which.
            EXPECT_EQ(l.List.Items[i].Kind == 1, l.List.Items[i].Data != nullptr);
            EXPECT_EQ(l.List.Items[i].Kind == 0, l.List.Items[i].Header != nullptr);
        }
    }
    // Records of later replies follow in order; a copy owns its own records.
    TOwnedList l, copy;
    const auto a = rectest::DataRecordBytes(7), b = rectest::HeaderRecordBytes(8);
    CutRecords(l.List, a.data(), 24, 33);
    CutRecords(l.List, b.data(), 15, 24);
    CopyRecordList(copy.List, l.List);
    // The source is cleared before the copy is read, so a copy that shared its records would show
    // up here.
    ClearRecordList(l.List);
    EXPECT_EQ(l.List.Count, 0);
    ASSERT_EQ(copy.List.Count, 2);
    // Time lies at an unaligned offset, so it is copied out before the macros take their arguments
    // by reference.
    const uint32_t first = copy.List.Items[0].Data->Time, second = copy.List.Items[1].Header->Time;  // packed
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(second, 8u);
}

TEST(ZT8Records, RecorderCalendarHasTwelveMonthsOfThirtyOneDays)
{
    struct TCase {
        uint32_t Time;
        const char* Text;
    };
    // A month is 31 * 86400 = 2678400 s and a year twelve of them, 32140800 s. In the last case
    // one year, one month, one day and 3661 s give 01 02/02 01:01:01.
    const TCase cases[] = {
        {0, "00 01/01 00:00:00"},
        {2678400, "00 02/01 00:00:00"},
        {2678400 + 30 * 86400, "00 02/31 00:00:00"},
        {32140799, "00 12/31 23:59:59"},
        {32140800, "01 01/01 00:00:00"},
        {32140800 + 2678400 + 86400 + 3661, "01 02/02 01:01:01"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RecordTimeToText(c.Time), c.Text) << c.Time;
}

TEST(ZT8Records, ValuesAndStates)
{
    EXPECT_DOUBLE_EQ(ScaledValue(-1234, 2), -12.34);
    EXPECT_DOUBLE_EQ(ScaledValue(-1234, 0), -1234);
    // One byte holds the decimals of two channels: the low half for channel 1, the high half for
    // channel 2.
    EXPECT_EQ(ChannelDecimals(0x12, 1), 2);
    EXPECT_EQ(ChannelDecimals(0x12, 2), 1);
    // One state byte carries the status and both alarms; each State function takes out its own
    // part.
    const uint8_t s = 0x6D;
    EXPECT_STREQ(StatusText(StateStatus(s)), "BURN");
    EXPECT_STREQ(AlarmText(1, StateAlarm1(s)), "LL");
    EXPECT_STREQ(AlarmText(2, StateAlarm2(s)), "HH");
    EXPECT_STREQ(AlarmText(2, 2), "\u2191");
    // A code without a text yields an empty string, not null, which EXPECT_STREQ would tell apart.
    EXPECT_STREQ(AlarmText(1, 6), "");
}
