// The analyser's readers: data files from the unit's write-out and by hand, damaged files, and
// recorder files built byte by byte; the rules of the command line, tiling and the graph window.
#include "AddressRoom.h"
#include "AnalyserFixtures.h"
#include "AnalyserRules.h"
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vqx::analyser;
using namespace fixtures;

namespace {

// A failed read is recorded with the reader's reason but does not end the test, and the pointer
// answered may then be null.
std::unique_ptr<TChData_List> LoadData(const std::string& path, std::string* error = nullptr)
{
    std::unique_ptr<TChData_List> out;
    std::string e;
    EXPECT_TRUE(ReadDDFFile(path, out, e)) << e;
    if (error)
        *error = e;
    return out;
}

std::unique_ptr<TZQ9DataFile> LoadRecorder(const std::string& path)
{
    std::unique_ptr<TZQ9DataFile> out;
    std::string e;
    EXPECT_TRUE(ReadRecorderFile(path, out, e)) << e;
    return out;
}

// column is the channel's place among the channels in use, which the caller must work out. Records
// points into f, so f has to outlive the row.
TZQ9DataList Row(const TZQ9DataFile& f, int channel, int column)
{
    TZQ9DataList r;
    r.Channel = channel;
    r.Column = column;
    r.Header = f.Header;
    r.Records = &f.Records;
    r.Path = f.Path;
    return r;
}

}  // namespace

// Goes the whole way from appended samples through the log's write-out to the reader. Times count
// in days, so 1.0 / 86400 is one second.
TEST(DataFile, UnitWriteOutBehindTheHeaderLoadsValuesTimesAndTexts)
{
    QTemporaryDir dir;
    const TDateTime t0 = At(2026, 3, 1, 10, 0, 0);
    TChannelSpec ai{"AI1", 0, 7, "degC", {{t0, 21.5}, {t0 + 1.0 / 86400, 22.5}, {t0 + 2.0 / 86400, -3.25}}, {}};
    TChannelSpec di{"Run", 2, 0, "", {{t0, 0}, {t0 + 1.0 / 86400, 1}}, {{0, "Stop"}, {1, "Go"}}};
    const auto file = LoadData(Write(dir, "unit.ddf", UnitDataFile({ai, di})));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Channels.size(), 2u);
    const TChData_Info& a = *file->Channels[0];
    EXPECT_EQ(FieldUtf8(a.Block.TagName), "AI1");
    EXPECT_EQ(FieldUtf8(a.Block.DeviceModel), "MODEL-X");
    EXPECT_EQ(a.Block.UnitAddress, 5);
    ASSERT_EQ(a.Count(), 3);
    EXPECT_DOUBLE_EQ((*a.Records)[2].Value, -3.25);
    EXPECT_DOUBLE_EQ((*a.Records)[1].Time, t0 + 1.0 / 86400);
    const TChData_Info& d = *file->Channels[1];
    EXPECT_EQ(d.Count(), 2);
    // The text is found by the number of the pair {1, "Go"}, so number and text did not change
    // places on their way through the log.
    EXPECT_EQ(ListNameOf(d.Block, 1), "Go");
    EXPECT_EQ(ChannelKindText(d.Block), "DI");
}

TEST(DataFile, HandMadeLayouts)
{
    QTemporaryDir dir;
    // Header only: loads without channels.
    EXPECT_TRUE(LoadData(Write(dir, "empty.ddf", FileHeader()))->Channels.empty());

    // A channel without samples is followed directly by the next block.
    const QByteArray twoChannels =
        FileHeader() + Block("none", 0) + Block("two", 2) + Sample(45000.5, 1.5) + Sample(45000.6, 2.5);
    // The block of "none" is 2605 bytes long, so "two" starts at 1300 + 2605 = 3905, with no gap
    // for samples that are not there.
    const auto file = LoadData(Write(dir, "two.ddf", twoChannels));
    ASSERT_EQ(file->Channels.size(), 2u);
    EXPECT_EQ(file->Channels[0]->Count(), 0);
    EXPECT_EQ(FieldUtf8(file->Channels[1]->Block.TagName), "two");
    ASSERT_EQ(file->Channels[1]->Count(), 2);
    EXPECT_DOUBLE_EQ((*file->Channels[1]->Records)[1].Value, 2.5);

    // A bit of an analog output shows as "DO" with no variable type.
    TDataFileChannel bit{};
    bit.SignalKind = 1;
    bit.VarType = 12;
    EXPECT_EQ(ChannelKindText(bit), "DO");
    EXPECT_STREQ(VarTypeText(bit.VarType), "");

    // A tag in the legacy code page reads as UTF-8.
    const QByteArray cp949Tag = QByteArray::fromHex("bfc2b5b5");  // "온도"
    // The byte 0xbf cannot begin a UTF-8 character, so the tag only reads right when it is decoded
    // through the code page.
    const auto legacy = LoadData(Write(dir, "legacy.ddf", FileHeader() + Block(cp949Tag.constData(), 0)));
    EXPECT_EQ(FieldUtf8(legacy->Channels[0]->Block.TagName), "온도");
}

TEST(DataFile, DamagedFilesAreRefusedWithTheirReason)
{
    QTemporaryDir dir;
    // 1300 bytes of header, 2605 of block and three samples of 31 make 3998; the cuts below are
    // measured from these sizes.
    const QByteArray whole = FileHeader() + Block("A", 3) + Sample(1, 1) + Sample(2, 2) + Sample(3, 3);
    // reason is a piece of the expected message, enough to tell which check refused the file.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // cut_values keeps two samples and 5 bytes of the third. oversized announces the largest
    // int32, and 31 times that is 66571993057 bytes, which a 32-bit product cannot hold.
    // second_cut shows that the message counts channels from 1.
    const Case cases[] = {
        {"empty.ddf", QByteArray(), "header"},
        {"cut_header.ddf", whole.left(700), "header"},
        {"cut_block.ddf", whole.left(1300 + 1000), "block of channel 1"},
        {"cut_values.ddf", whole.left(1300 + 2605 + 31 * 2 + 5), "announces 3 samples"},
        {"negative.ddf", FileHeader() + Block("A", -1), "negative sample count"},
        {"oversized.ddf", FileHeader() + Block("A", 0x7fffffff) + Sample(1, 1), "announces 2147483647"},
        {"second_cut.ddf", FileHeader() + Block("A", 0) + Block("B", 1), "channel 2"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(dir, c.name, c.bytes);
        std::unique_ptr<TChData_List> out;
        std::string error;
        EXPECT_FALSE(ReadDDFFile(path, out, error)) << c.name;
        EXPECT_FALSE(out) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    std::unique_ptr<TChData_List> out;
    std::string error;
    // A missing file has a reason of its own, apart from that of an empty one.
    EXPECT_FALSE(ReadDDFFile(dir.filePath("missing.ddf").toStdString(), out, error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

// A record is 20 bytes and 4 more for each channel in use: 68 with all twelve, 24 with one, 20
// with none.
TEST(RecorderFile, RecordLengthFollowsTheUsedChannels)
{
    QTemporaryDir dir;
    TRecorder all;
    std::vector<float> twelve;
    // Each value equals its channel number, so a read from the wrong column shows.
    for (int c = 0; c < 12; ++c) {
        all.Use(c, "CH");
        twelve.push_back(float(c));
    }
    all.Add(0, 0, twelve);
    all.Add(0, 0, twelve);
    const auto full = LoadRecorder(Write(dir, "all.zqd", all.Bytes()));
    EXPECT_EQ(RecorderRecordLength(full->Header), 68);
    ASSERT_EQ(full->Records.size(), 2u);  // the second record ends with the file and counts
    EXPECT_FLOAT_EQ(RecorderValue(full->Records[1], 11), 11.0f);

    TRecorder one;
    // Channel 4 is the only one in use, so its value is in column 0.
    one.Use(4, "T1");
    one.Add(0, 0, {1.5f});
    one.Add(0, 0, {2.5f});
    one.Add(0, 0, {3.5f});
    // 10 bytes are fewer than the 24 of a record; were they taken as one, the size below would be
    // 4.
    QByteArray bytes = one.Bytes() + QByteArray(10, '\x7f');  // a cut tail is not a record
    const auto single = LoadRecorder(Write(dir, "one.zqd", bytes));
    EXPECT_EQ(RecorderRecordLength(single->Header), 24);
    ASSERT_EQ(single->Records.size(), 3u);
    EXPECT_FLOAT_EQ(RecorderValue(single->Records[2], 0), 3.5f);
    EXPECT_EQ(single->Records[2].Bytes[24], 0);  // the slot is zero after the record

    TRecorder none;
    none.Add(0, 0, {});
    EXPECT_EQ(LoadRecorder(Write(dir, "none.zqd", none.Bytes()))->Records.size(), 1u);

    std::unique_ptr<TZQ9DataFile> out;
    std::string error;
    // One byte less than the header's 1464.
    const std::string shortPath = Write(dir, "short.zqd", QByteArray(1463, '\0'));
    EXPECT_FALSE(ReadRecorderFile(shortPath, out, error));
    EXPECT_FALSE(out);
    EXPECT_NE(error.find(shortPath), std::string::npos);
    EXPECT_NE(error.find("shorter than"), std::string::npos) << error;
    EXPECT_FALSE(ReadRecorderFile(Write(dir, "nothing.zqd", {}), out, error));
}

namespace {

// A recorder file of 1.44 GB with one channel: 60 000 000 records of 24 bytes, whose 68-byte
// slots need 4 080 000 000 bytes. Sparse: it takes no room on the disk.
std::string HugeRecorder(const QTemporaryDir& dir)
{
    TRecorder one;
    one.Use(0, "T1");
    const std::string path = Write(dir, "huge.zqd", one.Bytes());
    // Growing the file this way leaves a hole behind the real header, and the hole reads as zeros.
    // The header's 1464 bytes are added on top, so that exactly 60000000 records follow it.
    EXPECT_EQ(truncate(path.c_str(), 1464 + 60000000LL * 24), 0);
    return path;
}

}  // namespace

// Refused before any record is made, with the file and the reason; the next file loads.
TEST(RecorderFile, AFileLargerThanTheMemoryLeftIsRefused)
{
    QTemporaryDir dir;
    const std::string path = HugeRecorder(dir);
    const TRoomGuard room(2500LL << 20);
    std::unique_ptr<TZQ9DataFile> out;
    std::string error;
    // 60000000 slots of 68 bytes are 4080000000 bytes, 3891 MB when rounded, which is more than
    // the room set above.
    EXPECT_FALSE(ReadRecorderFile(path, out, error));
    EXPECT_FALSE(out);
    // 2500 MB left, 16 of them kept back for the windows to paint with.
    EXPECT_EQ(error, path + ": too large to load: its 60000000 records need 3891 MB of memory, 2484 MB are free");

    // The room is still 2500 MB here: one slot fits, and the refusal left nothing behind that
    // would stop the next read.
    TRecorder small;
    small.Use(2, "T2");
    small.Add(0, 0, {4.5f});
    const auto f = LoadRecorder(Write(dir, "small.zqd", small.Bytes()));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->Records.size(), 1u);
    EXPECT_FLOAT_EQ(RecorderValue(f->Records[0], 0), 4.5f);
}

// The same under a real address-space limit of 2.5 GB, in a child process. The address
// sanitizer reserves more than that for itself, so only a build without it runs this.
TEST(RecorderFile, AFileLargerThanTheAddressSpaceLimitIsRefusedInAChild)
{
#if defined(VQX_TEST_UNDER_SANITIZER)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit; the test above covers the check";
#else
    QTemporaryDir dir;
    const std::string path = HugeRecorder(dir);
    // No thread of Qt's pool is left to hold a lock the child would inherit.
    vqxtest::EndPoolThreads(vqxtest::kPoolEndBeforeForkMs);
    // Flushed so that the child does not start with a copy of output still waiting in the buffers.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Soft and hard limit alike, and set only in the child, so the tests that follow in the
        // parent run without it.
        const rlimit lim{2500ULL << 20, 2500ULL << 20};
        std::unique_ptr<TZQ9DataFile> out;
        std::string error;
        // The limit is set first, and a failure to set it counts as a failed test. The message is
        // compared only up to the memory needed, because what is free depends on what the process
        // has already mapped.
        const bool refused = setrlimit(RLIMIT_AS, &lim) == 0 && !ReadRecorderFile(path, out, error) &&
                             error.find(path + ": too large to load: its 60000000 records need 3891 MB") == 0;
        // The exit status carries the result, as a failed EXPECT in the child would not reach the
        // parent. _exit runs no destructors, so the child does not remove the directory that the
        // parent still uses.
        _exit(refused ? 0 : 1);
    }
    const int status = vqxtest::WaitForChild(child, vqxtest::kChildBoundSeconds);
    ASSERT_NE(status, -1) << "the child did not end in time";
    // A child ended by a signal, as in a crash, has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(RecorderFile, ColumnsTimesSentinelsAndAlarms)
{
    QTemporaryDir dir;
    TRecorder r;
    // The channels in use, 3, 5, 7 and 8, take columns 0 to 3 at offsets 20, 24, 28 and 32.
    r.Use(3, "C3");
    r.Use(5, "C5", 15, 3, 2);
    r.Use(7, "C7");
    r.Use(8, "C8");
    r.AlarmType(7, 1, 2);
    r.AlarmType(8, 0, 1);
    r.Start(0);
    r.Interval(1);
    // 18 is binary 10010. With four bits per channel from channel 7 on, bit 1 is channel 7's
    // second alarm and bit 4 is channel 8's first. The large negative numbers are marks, exact in
    // a float, that show as text in place of a value.
    r.Add(0, 18, {10.0f, -250000000.0f, -260000000.0f, -210000000.0f});
    const auto f = LoadRecorder(Write(dir, "cols.zqd", r.Bytes()));
    ASSERT_EQ(f->Records.size(), 1u);
    const TZQ9Data& rec = f->Records[0];
    EXPECT_FLOAT_EQ(RecorderValue(rec, 0), 10.0f);  // channel 3: column 0 at offset 20
    float at24;
    std::memcpy(&at24, rec.Bytes + 24, 4);
    EXPECT_FLOAT_EQ(at24, -250000000.0f);  // channel 5: column 1 at offset 24
    EXPECT_EQ(RecorderValueText(Row(*f, 5, 1), 0), "BURN");
    EXPECT_EQ(RecorderValueText(Row(*f, 7, 2), 0), "BURN");
    EXPECT_EQ(RecorderValueText(Row(*f, 8, 3), 0), "HHHH");
    EXPECT_EQ(RecorderValueText(Row(*f, 3, 0), 0), "10.0");
    // Alarm word 18 at offset 16: channel 7 alarm 2, channel 8 alarm 1.
    EXPECT_EQ(RecorderAlarm(rec, 7, 1), 1);
    EXPECT_EQ(RecorderAlarm(rec, 7, 0), 0);
    EXPECT_EQ(RecorderAlarm(rec, 8, 0), 1);
    EXPECT_EQ(RecorderAlarm(rec, 8, 1), 0);
    // Channel 0 has its bits in the other alarm word, which is 0 here.
    EXPECT_EQ(RecorderAlarm(rec, 0, 1), 0);
    // The hint counts alarms from 1: index 1 shows as AL2, with the text of the type 2 set above.
    EXPECT_EQ(AlarmHintText(Row(*f, 7, 2), 0), "AL2:PV.Lo\n");
    EXPECT_EQ(ChannelListUnitText(3), "Kcal/m3");
    // The graph leaves unit 3 blank where the channel list names it.
    EXPECT_EQ(GraphUnitText(3), "        ");
    EXPECT_EQ(ChannelListUnitText(74), "        ");
    EXPECT_STREQ(InputTypeText(15), "JPT100");
    EXPECT_EQ(RecorderDeviceText(f->Header), "");
}

TEST(RecorderFile, GregorianTimes)
{
    struct Case {
        uint32_t seconds;
        TCalendarTime want;
    };
    const uint32_t feb28End = (31 + 28) * 86400u - 1;  // 2000-02-28 23:59:59
    // 36583 days and the last day's 86399 seconds make 3160857599, more than a signed 32-bit
    // number holds, hence the unsigned product.
    const uint32_t to2100 = uint32_t(QDate(2000, 1, 1).daysTo(QDate(2100, 2, 28))) * 86400u + 86399u;
    // 2000 is a leap year, being divisible by 400, and 2100 is not, so 28 February 2100 is
    // followed by 1 March. The last row is the largest count: 49710 days and 23295 seconds, which
    // is 06:28:15.
    const Case cases[] = {
        {0, {2000, 1, 1, 0, 0, 0}},
        {feb28End, {2000, 2, 28, 23, 59, 59}},
        {feb28End + 1, {2000, 2, 29, 0, 0, 0}},
        {to2100, {2100, 2, 28, 23, 59, 59}},
        {to2100 + 1, {2100, 3, 1, 0, 0, 0}},
        {0xFFFFFFFFu, {2136, 2, 7, 6, 28, 15}},
    };
    for (const Case& c : cases) {
        const TCalendarTime t = DecodeRecorderTime(c.seconds);
        EXPECT_EQ(std::vector<int>({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
                  std::vector<int>({c.want.Year, c.want.Month, c.want.Day, c.want.Hour, c.want.Minute, c.want.Second}))
            << c.seconds;
    }
    TRecorder r;
    r.Start(feb28End);
    r.Interval(1);
    const QByteArray h = r.Header;
    const auto* header = reinterpret_cast<const uint8_t*>(h.constData());
    // Record 1 lies one interval after the start, here one second past 23:59:59 on 28 February.
    EXPECT_DOUBLE_EQ(RecorderRecordTime(header, 1), MakeDateTime(2000, 2, 29, 0, 0, 0, 0));
}

TEST(Rules, CommandLineAndReaderChoice)
{
    // The main program's joining: no existence test here, a missing file is reported when read.
    using vqx::app::JoinCommandLine;
    EXPECT_EQ(JoinCommandLine({"a", "b.ddf"}), "a b.ddf");
    // Only the ends are trimmed: the empty argument leaves the spaces on both sides of it in
    // place.
    EXPECT_EQ(JoinCommandLine({" /x/a", "", "b.ddf "}), "/x/a  b.ddf");
    // Control characters at the ends go as blanks do, also an argument made of nothing else.
    EXPECT_EQ(JoinCommandLine({"\t/x/Run.DDF\r\n", "\x01"}), "/x/Run.DDF");
    EXPECT_EQ(JoinCommandLine({" ", "\t"}), "");
    EXPECT_EQ(JoinCommandLine({}), "");
    EXPECT_EQ(OpenKindOf("/d/RUN.DDF"), okDataFile);
    EXPECT_EQ(OpenKindOf("log.Zqd"), okRecorder);
    EXPECT_EQ(OpenKindOf("x.csv"), okCsv);
    EXPECT_EQ(OpenKindOf("notes.txt"), okNone);
    // Without a dot the name has no extension, whatever its letters.
    EXPECT_EQ(OpenKindOf("ddf"), okNone);
}

TEST(Rules, TilingRowsAndRectangles)
{
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {1, {1}}, {2, {1, 1}}, {3, {2, 1}}, {5, {2, 2, 1}}, {7, {3, 2, 2}}};
    // In these cases the number of rows is the square root of n rounded up, and rows that hold one
    // more come first: 7 gives rows of 3, 2 and 2.
    for (const auto& [n, rows] : cases)
        EXPECT_EQ(TileGroups(n), rows) << n;
    // Of the 805 by 605 given, 800 by 600 are tiled.
    const std::vector<QRect> two = TileHorizontal(2, 805, 605);
    EXPECT_EQ(two, (std::vector<QRect>{QRect(0, 0, 800, 300), QRect(0, 300, 800, 300)}));
    const std::vector<QRect> side = TileVertical(2, 805, 605);
    EXPECT_EQ(side, (std::vector<QRect>{QRect(0, 0, 400, 600), QRect(400, 0, 400, 600)}));
    const std::vector<QRect> five = TileHorizontal(5, 805, 605);
    ASSERT_EQ(five.size(), 5u);
    // Five windows stand in rows of 2, 2 and 1, each 600 / 3 = 200 high; the one alone in the last
    // row takes the full width.
    EXPECT_EQ(five[4], QRect(0, 400, 800, 200));
    EXPECT_EQ(five[1], QRect(400, 0, 400, 200));
}

TEST(Rules, MonitorPlacement)
{
    const QRect work(0, 0, 1900, 1040);
    const std::vector<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // The work area is the answer with a single screen, for number 0 and for a number past the
    // last screen; number 1 of two gets that screen's whole rectangle.
    EXPECT_EQ(PlaceOnMonitor(1, {QRect(0, 0, 1920, 1080)}, work), work);
    EXPECT_EQ(PlaceOnMonitor(1, two, work), two[1]);
    EXPECT_EQ(PlaceOnMonitor(0, two, work), work);
    EXPECT_EQ(PlaceOnMonitor(2, two, work), work);  // the stored number equals the count
}

TEST(Rules, GraphTimeWindow)
{
    const TDateTime start = At(2026, 5, 4, 10, 0, 0);
    const TDateTime spanEnd = AddSpan(start, 0, 1, 0);
    // Times are compared to 1e-9 of a day, about 86 microseconds, since sums of day fractions are
    // not exact.
    EXPECT_NEAR(spanEnd, At(2026, 5, 4, 10, 1, 0), 1e-9);
    // One step per second: from 10:01 to 10:05 is 240.
    EXPECT_EQ(ScrollRange(spanEnd, At(2026, 5, 4, 10, 5, 0)), 240);
    EXPECT_NEAR(WindowStartAt(start, 60, 1), At(2026, 5, 4, 10, 1, 0), 1e-9);
    EXPECT_NEAR(WindowStartAt(start, 3725, 2), At(2026, 5, 4, 11, 2, 5), 1e-9);
    EXPECT_NEAR(AddSpan(At(2026, 5, 4, 23, 59, 30), 0, 1, 0), At(2026, 5, 5, 0, 0, 30), 1e-9);
    // Milliseconds of the start are dropped.
    EXPECT_NEAR(AddSpan(start + 0.4 / 86400, 0, 0, 1), At(2026, 5, 4, 10, 0, 1), 1e-9);

    TSpan span;
    StepSpan(span, 1, false);
    EXPECT_EQ(std::vector<int>({span.Hours, span.Minutes, span.Seconds}), std::vector<int>({0, 1, 0}));
    // Taking off the last hour gives 0:59, not the 0:01 of a plain subtraction.
    span = {1, 1, 0};
    StepSpan(span, 0, false);
    EXPECT_EQ(std::vector<int>({span.Hours, span.Minutes}), std::vector<int>({0, 59}));
    span = {0, 59, 59};
    StepSpan(span, 2, true);
    EXPECT_EQ(std::vector<int>({span.Hours, span.Minutes, span.Seconds}), std::vector<int>({1, 0, 0}));
    span = {0, 0, 1};
    StepSpan(span, 3, false);
    EXPECT_EQ(span.Seconds, 1);
    // One down from -49 would meet the lower bound of -50, so the value stays.
    EXPECT_EQ(StepYMax(-49, -50, false), -49);
    EXPECT_EQ(StepYMax(50, -50, false), 49);

    // The digital part takes 30 of 100: the analog part ends at 70, and the band runs from 71 to
    // 101 after a gap of 1. Two channels share the same span at 15 each, 71 to 86 and 86 to 101.
    const TBandLayout one = DigitalBands(30, 1);
    EXPECT_DOUBLE_EQ(one.AnalogEnd, 70);
    ASSERT_EQ(one.Bands.size(), 1u);
    EXPECT_DOUBLE_EQ(one.Bands[0].first, 71);
    EXPECT_DOUBLE_EQ(one.Bands[0].second, 101);
    const TBandLayout two = DigitalBands(30, 2);
    ASSERT_EQ(two.Bands.size(), 2u);
    EXPECT_DOUBLE_EQ(two.Bands[0].second - two.Bands[0].first, 15);
    EXPECT_DOUBLE_EQ(two.Bands[1].first, 86);
    EXPECT_TRUE(DigitalBands(30, 0).Bands.empty());
}

TEST(Rules, TextFormats)
{
    const TDateTime t = MakeDateTime(2026, 5, 4, 9, 8, 7, 65);
    EXPECT_EQ(FormatDateTimeText("hh:nn:ss.zzz", t), "09:08:07.065");
    EXPECT_EQ(FormatDateTimeText("dd.hh.nn", t), "04.09.08");
    EXPECT_EQ(FormatDateTimeText("nn.ss.zzz", t), "08.07.065");
    // Qt writes minutes as mm, so nn has to be changed before a format goes to Qt.
    EXPECT_EQ(QtDateTimeFormat("hh.nn.ss"), "hh.mm.ss");
    EXPECT_STREQ(GraphTimeFormat(0), "dd.hh.nn");
    EXPECT_STREQ(GraphTimeFormat(4), "nn.ss.zzz");
    EXPECT_EQ(FixedText(21.456, 2), "21.46");
    EXPECT_EQ(FixedText(-3, 0), "-3");
    // A number this long changes to ten significant digits with an exponent, and the one decimal
    // asked for is not used.
    EXPECT_EQ(FixedText(12345678901.0, 1), "1.234567890E+10");
    // The column under a click counts the part of the sheet scrolled out of view.
    EXPECT_EQ(ColumnAtX({100, 100, 100}, 50, 0), 0);
    // 50 + 150 = 200 is where the third column begins: a left edge belongs to its own column.
    EXPECT_EQ(ColumnAtX({100, 100, 100}, 50, 150), 2);
    // The three columns end at 300, so 350 lies outside them.
    EXPECT_EQ(ColumnAtX({100, 100, 100}, 350, 0), -1);
}

TEST(Rules, SheetExports)
{
    const TSheet sheet = {{"a.ddf", "T,1        "}, {"M/1", "\"q\""}, {"10:00", "line\nbreak"}};
    // Plain text quotes nothing, so a line break inside a cell goes out as it is; the last row
    // ends with a line end too.
    EXPECT_EQ(SheetToText(sheet, '\t'), "a.ddf\tT,1        \r\nM/1\t\"q\"\r\n10:00\tline\nbreak\r\n");
    // Only cells with a comma, a quote or a line break are put in quotes, and quotes inside are
    // doubled: "q" becomes """q""".
    EXPECT_EQ(SheetToCSV(sheet), "a.ddf,\"T,1        \"\r\nM/1,\"\"\"q\"\"\"\r\n10:00,\"line\nbreak\"\r\n");
    const std::string html = SheetToHTML(sheet);
    EXPECT_NE(html.find("<th>a.ddf</th>"), std::string::npos);
    EXPECT_NE(html.find("<td>&quot;q&quot;</td>"), std::string::npos);
    // The syllable is U+C628, 50728. RTF takes a signed 16-bit number, so it becomes 50728 - 65536
    // = -14808, followed by ? for readers without Unicode. The brace is escaped, or it would open
    // a group.
    const std::string rtf = SheetToRTF({{"온{"}});
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("\\u-14808?\\{\\cell"), std::string::npos) << rtf;
}
