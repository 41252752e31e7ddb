// The unit's log: channels per selected IO point, the request commands, the data file's channel
// blocks and the CSV row blocks.
#include "DataFile.h"
#include "ClsUnitLog.h"
#include "LocaleText.h"
#include "TraceViewer.h"
#include "WaitFor.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using mbunit::TUnitLog;

namespace {

TIOList Point(const std::string& source, int inDaq, int requested, int varType = 3)
{
    TIOList io;
    io.SourceName = source;
    io.TagName = "5_" + source;
    io.UnitText = "degC";
    io.Description = "probe " + source;
    io.InDaqList = inDaq;
    io.Requested = requested;
    io.VarType = varType;
    io.SignalKind = 0;
    io.Decimals = 1;
    return io;
}

TDAQData Sample(double value, int decimals, bool valid = true)
{
    TDAQData d;
    d.Time = 46000.5;
    d.Value = value;
    d.Decimals = decimals;
    d.Valid = valid ? 1 : 0;
    return d;
}

struct TLogFixture : ::testing::Test {
    TTList<TIOList> ios;
    TUnitLog log{9};
    int listCount = 0;  // items of the list point (index 2)

    void SetUp() override
    {
        ios.Add(Point("AI1", 1, 0));
        ios.Add(Point("AI2", 0, 0));   // not selected
        ios.Add(Point("Mode", 0, 1, 0));  // list point, polled without being in the DAQ list
        log.UnitAddress = 5;
        log.DeviceModel = "MODEL-X";
        log.IOList = &ios;
        log.GetListItems = [this](const TIOList& io, TTList<mbunit::TLogListItem>& out) {
            if (io.VarType != 0)
                return;
            for (int i = 0; i < listCount; ++i)
                out.Add({"item" + std::to_string(i), i + 256});
        };
    }
    // A log started over `channels` points, each in the DAQ list.
    void StartWith(int channels)
    {
        ios.Clear();
        for (int c = 0; c < channels; ++c)
            ios.Add(Point("AI" + std::to_string(c), 1, 0));
        ASSERT_TRUE(Request(LOG_START, 0));
        ASSERT_EQ(log.LogChannels.Count, channels);
    }
    bool Request(int command, int kind, QIODevice* stream = nullptr, TTList<TLogDataList*>* list = nullptr)
    {
        TDataFileDevice sink(stream);
        TLogSaveParam p;
        p.Command = command;
        p.Kind = kind;
        p.Stream = stream ? &sink : nullptr;
        p.List = list;
        return log.SetSaveDataFile(&p);
    }
};

TDataFileChannel BlockAt(const QByteArray& bytes, int offset)
{
    TDataFileChannel b;
    std::memcpy(&b, bytes.constData() + offset, sizeof b);
    return b;
}

}  // namespace

TEST_F(TLogFixture, DataFileHasChannelBlocksEachFollowedByItsSamples)
{
    listCount = 20;
    ASSERT_TRUE(Request(LOG_START, 0));
    ASSERT_EQ(log.LogChannels.Count, 2);
    log.Append(0, Sample(21.5, 1));
    log.Append(0, Sample(0, 1, false));  // a failed read
    log.Append(1, Sample(9, 0));         // no channel: not logged
    log.Append(3, Sample(9, 0));         // no such point
    log.Append(-1, Sample(9, 0));
    log.Append(2, Sample(3, 0));
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &file));
    const QByteArray bytes = file.data();
    ASSERT_EQ(bytes.size(), 2605 + 2 * 31 + 2605 + 31);

    const TDataFileChannel a = BlockAt(bytes, 0);
    EXPECT_EQ(int(a.TypeId), 9);
    EXPECT_EQ(int(a.UnitAddress), 5);
    EXPECT_STREQ(a.DeviceModel, "MODEL-X");
    EXPECT_STREQ(a.Source, "AI1");
    EXPECT_STREQ(a.TagName, "5_AI1");
    EXPECT_STREQ(a.Unit, "degC");
    EXPECT_STREQ(a.Description, "probe AI1");
    EXPECT_EQ(int(a.VarType), 3);
    EXPECT_EQ(int(a.Decimals), 1);
    EXPECT_EQ(int(a.ListCount), 0);
    EXPECT_EQ(int(a.SampleCount), 2);
    // Field offsets as readers of the file take them.
    int32_t count = 0;
    std::memcpy(&count, bytes.constData() + 2601, 4);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(bytes.constData() + 264), "AI1");
    TDAQData failed;
    std::memcpy(&failed, bytes.constData() + 2605 + 31, 31);
    EXPECT_EQ(int(failed.Valid), 0);

    const TDataFileChannel m = BlockAt(bytes, 2605 + 62);
    EXPECT_STREQ(m.Source, "Mode");
    EXPECT_EQ(int(m.ListCount), 16);
    EXPECT_EQ(int(m.ListValues[15]), (15 + 256) & 0xFF);
    EXPECT_STREQ(m.ListNames[15], "item15");
    EXPECT_EQ(int(m.SampleCount), 1);
    EXPECT_FALSE(log.Logging);
    EXPECT_EQ(log.LogChannels.Count, 2) << "write out and stop keeps the channels until the file is whole";
    ASSERT_TRUE(Request(LOG_SAVED, 0));
    EXPECT_EQ(log.LogChannels.Count, 0);
}

TEST_F(TLogFixture, AStopWhoseFileWasNotWrittenKeepsItsSamplesIntoTheNextLog)
{
    // Point 0 logs 1 and 2; the write fails; the resumed log adds 3; then point 2 logs 4.
    Request(LOG_START, 0);
    log.Append(0, Sample(1, 0));
    log.Append(0, Sample(2, 0));
    Request(LOG_STOP_DISCARD, 0);
    QBuffer full;  // refuses every write, like a full disk
    full.open(QIODevice::ReadOnly);
    EXPECT_FALSE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &full));
    ASSERT_TRUE(Request(LOG_RESUME, 0));
    EXPECT_TRUE(log.Logging);
    log.Append(0, Sample(3, 0));
    log.Append(2, Sample(4, 0));
    Request(LOG_STOP_DISCARD, 0);
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &file));
    const QByteArray bytes = file.data();
    ASSERT_EQ(bytes.size(), 2605 + 3 * 31 + 2605 + 31);
    EXPECT_EQ(int(BlockAt(bytes, 0).SampleCount), 3);
    const double values[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        TDAQData d;
        std::memcpy(&d, bytes.constData() + 2605 + 31 * i, 31);
        EXPECT_EQ(d.Value, values[i]) << i;
    }
    const TDataFileChannel second = BlockAt(bytes, 2605 + 3 * 31);
    EXPECT_EQ(int(second.SampleCount), 1);
    // A start after a whole file begins afresh.
    ASSERT_TRUE(Request(LOG_SAVED, 0));
    ASSERT_TRUE(Request(LOG_RESUME, 0));
    EXPECT_EQ(log.FindLogChannel(0)->Samples.Count, 0);
}

TEST_F(TLogFixture, CommandsKeepRestartAndRepeat)
{
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    // A second start discards the first one's samples.
    Request(LOG_START, 0);
    log.Append(0, Sample(1, 0));
    Request(LOG_START, 0);
    log.Append(0, Sample(2, 0));
    // Stop keeps them; appends after it are not logged.
    Request(LOG_STOP_DISCARD, 0);
    log.Append(0, Sample(3, 0));
    ASSERT_EQ(log.FindLogChannel(0)->Samples.Count, 1);
    Request(LOG_START, 0);
    log.Append(0, Sample(4, 0));
    // Snapshots go on logging: the second holds the first's samples and the newer ones.
    ASSERT_TRUE(Request(LOG_SNAPSHOT, LOG_KIND_DATAFILE, &file));
    log.Append(0, Sample(5, 0));
    const int first = int(file.data().size());
    ASSERT_TRUE(Request(LOG_SNAPSHOT, LOG_KIND_DATAFILE, &file));
    EXPECT_EQ(first, 2 * 2605 + 31);
    EXPECT_EQ(int(file.data().size()) - first, 2 * 2605 + 2 * 31);
    EXPECT_TRUE(log.Logging);
    // A selected point never polled: a block with no samples.
    EXPECT_EQ(int(BlockAt(file.data(), 2605 + 31).SampleCount), 0);
}

TEST_F(TLogFixture, ShortWriteIsReportedAsFailure)
{
    Request(LOG_START, 0);
    log.Append(0, Sample(1, 0));
    QBuffer readOnly;  // refuses every write, like a full disk
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &readOnly));
}

TEST_F(TLogFixture, CsvRowBlocksCarryCellsPerSample)
{
    listCount = 3;
    Request(LOG_START, 0);
    log.Append(0, Sample(21.456, 2));
    log.Append(0, Sample(0, 0, false));
    TDAQData text = Sample(0, -1);
    std::memcpy(text.Text, "HHHHHHHHHH", 10);
    log.Append(0, text);
    log.Append(0, Sample(123456789012.0, 1));
    log.Append(2, Sample(257, 0));  // item1
    log.Append(2, Sample(99, 0));   // no item
    TTList<TLogDataList*> list;
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_CSV, nullptr, &list));
    ASSERT_EQ(list.Count, 2);
    const TLogDataList& a = *list.Items[0];
    EXPECT_STREQ(a.DeviceModel, "MODEL-X");
    EXPECT_EQ(a.UnitAddress, 5);
    EXPECT_STREQ(a.TagName, "5_AI1");
    ASSERT_EQ(a.Cells.Count, 4);
    EXPECT_EQ(a.Cells.Items[0].Value, vqxtest::WithSystemPoint("21.46"));
    EXPECT_EQ(int(a.Cells.Items[0].Valid), 1);
    EXPECT_EQ(int(a.Cells.Items[1].Valid), 0);
    EXPECT_EQ(a.Cells.Items[1].Value, "");
    EXPECT_EQ(a.Cells.Items[2].Value, "HHHHHHHHHH");
    EXPECT_NE(a.Cells.Items[3].Value.find('E'), std::string::npos);
    const TLogDataList& m = *list.Items[1];
    ASSERT_EQ(m.Cells.Count, 2);
    EXPECT_EQ(m.Cells.Items[0].Value, "item1");
    EXPECT_EQ(int(m.Cells.Items[1].Valid), 1);
    EXPECT_EQ(m.Cells.Items[1].Value, "");
    for (TLogDataList* b : list)
        delete b;
}

// A CSV cell rounds halves away from zero as the screens do, whatever the double's binary form.
TEST_F(TLogFixture, CsvCellsRoundHalvesAwayFromZero)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {{2.675, "2.68"}, {1.005, "1.01"}, {0.125, "0.13"}, {-2.675, "-2.68"}};
    Request(LOG_START, 0);
    for (const auto& c : cases)
        log.Append(0, Sample(c.value, 2));
    TTList<TLogDataList*> list;
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_CSV, nullptr, &list));
    ASSERT_GE(list.Count, 1);
    const TLogDataList& a = *list.Items[0];
    ASSERT_EQ(a.Cells.Count, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.Cells.Items[i].Value, vqxtest::WithSystemPoint(cases[i].text)) << cases[i].value;
    for (TLogDataList* b : list)
        delete b;
}

TEST_F(TLogFixture, ALongLogKeepsEverySampleInOrderInTheFileAndTheRows)
{
    // Across many storage blocks, with block boundaries looked at.
    constexpr int kCount = 9000;
    for (int kind : {LOG_KIND_DATAFILE, LOG_KIND_CSV}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(Request(LOG_START, 0));
        for (int i = 0; i < kCount; ++i)
            log.Append(0, Sample(i % 1000, 0));
        ASSERT_EQ(log.FindLogChannel(0)->Samples.Count, kCount);
        if (kind == LOG_KIND_DATAFILE) {
            QBuffer file;
            file.open(QIODevice::WriteOnly);
            ASSERT_TRUE(Request(LOG_WRITE_STOP, kind, &file));
            const QByteArray bytes = file.data();
            ASSERT_EQ(bytes.size(), 2605 + kCount * 31 + 2605);
            EXPECT_EQ(int(BlockAt(bytes, 0).SampleCount), kCount);
            for (int i : {0, 1023, 1024, 4095, 4096, 8191, 8192, 8999}) {
                TDAQData d;
                std::memcpy(&d, bytes.constData() + 2605 + 31 * i, 31);
                EXPECT_EQ(d.Value, double(i % 1000)) << i;
            }
        } else {
            TTList<TLogDataList*> list;
            ASSERT_TRUE(Request(LOG_WRITE_STOP, kind, nullptr, &list));
            ASSERT_EQ(list.Count, 2);
            ASSERT_EQ(list.Items[0]->Cells.Count, kCount);
            EXPECT_EQ(list.Items[0]->Cells.Items[1023].Value, "23");
            EXPECT_EQ(list.Items[0]->Cells.Items[1024].Value, "24");
            EXPECT_EQ(list.Items[0]->Cells.Items[4095].Value, "95");
            EXPECT_EQ(list.Items[0]->Cells.Items[4096].Value, "96");
            EXPECT_EQ(list.Items[0]->Cells.Items[8999].Value, "999");
            for (TLogDataList* b : list)
                delete b;
        }
    }
}

TEST_F(TLogFixture, ManyChannelsFillingTheirBlocksInStepKeepTheirOwnSamples)
{
    // Enough channels that the log's memory comes in slabs shared by the channels' blocks, and
    // samples past a block's 4096 values.
    constexpr int kChannels = 80, kCount = 4200;
    ASSERT_NO_FATAL_FAILURE(StartWith(kChannels));
    for (int i = 0; i < kCount; ++i)
        for (int c = 0; c < kChannels; ++c)
            log.Append(c, Sample(c * 10000 + i, 0));
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &file));
    const QByteArray bytes = file.data();
    constexpr int kChannelBytes = 2605 + kCount * 31;
    ASSERT_EQ(bytes.size(), kChannels * kChannelBytes);
    const struct {
        int channel, index;
        double value;
    } cases[] = {{0, 0, 0},         {0, 4095, 4095},     {0, 4096, 4096},     {1, 0, 10000},
                 {1, 2047, 12047},  {1, 2048, 12048},    {63, 4095, 634095},  {63, 4096, 634096},
                 {64, 0, 640000},   {64, 4199, 644199},  {79, 4096, 794096},  {79, 4199, 794199}};
    for (const auto& k : cases) {
        const int at = k.channel * kChannelBytes;
        EXPECT_EQ(int(BlockAt(bytes, at).SampleCount), kCount) << k.channel;
        TDAQData d;
        std::memcpy(&d, bytes.constData() + at + 2605 + 31 * k.index, 31);
        EXPECT_EQ(d.Value, k.value) << k.channel << " " << k.index;
    }
    // Every other sample too: none lost, doubled or moved at any channel's block edges.
    int wrong = 0;
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kCount; ++i) {
            TDAQData d;
            std::memcpy(&d, bytes.constData() + c * kChannelBytes + 2605 + 31 * i, 31);
            wrong += d.Value != double(c * 10000 + i) || d.Time != 46000.5;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TLogFixture, DecimalsTextAndValidityChangingAcrossBlockEdgesComeBackWithEachSample)
{
    // Changes at the first and last sample, on both sides of the times' block edge (2048)
    // and of the write's runs (256), and a change that lasts one sample.
    struct Span {
        int from, decimals;
        const char* text;
        bool valid;
    };
    const Span spans[] = {{0, 1, "", true},     {255, 1, "", false},  {256, -1, "OVER", true}, {257, 2, "", true},
                          {2047, -1, "BURN", true}, {2048, -1, "BURNOUT", true}, {2049, 2, "", true},
                          {4000, 0, "", false}, {4001, 3, "", true},  {4199, -1, "HHHHHHHHHH", true}};
    constexpr int kCount = 4200;
    ASSERT_TRUE(Request(LOG_START, 0));
    size_t span = 0;
    for (int i = 0; i < kCount; ++i) {
        while (span + 1 < std::size(spans) && spans[span + 1].from <= i)
            ++span;
        TDAQData d = Sample(i * 0.5, spans[span].decimals, spans[span].valid);
        d.Time = 46000.0 + i / 86400.0;
        std::memcpy(d.Text, spans[span].text, std::min<size_t>(std::strlen(spans[span].text), sizeof d.Text));
        log.Append(0, d);
    }
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &file));
    const QByteArray bytes = file.data();
    ASSERT_EQ(bytes.size(), 2605 + kCount * 31 + 2605);
    const struct {
        int index;
        double value;
        int decimals;
        std::string text;
        int valid;
    } cases[] = {{0, 0, 1, "", 1},           {254, 127, 1, "", 1},        {255, 127.5, 1, "", 0},
                 {256, 128, -1, "OVER", 1},  {257, 128.5, 2, "", 1},      {2046, 1023, 2, "", 1},
                 {2047, 1023.5, -1, "BURN", 1}, {2048, 1024, -1, "BURNOUT", 1}, {2049, 1024.5, 2, "", 1},
                 {3999, 1999.5, 2, "", 1},   {4000, 2000, 0, "", 0},      {4001, 2000.5, 3, "", 1},
                 {4198, 2099, 3, "", 1},     {4199, 2099.5, -1, "HHHHHHHHHH", 1}};
    for (const auto& k : cases) {
        TDAQData d;
        std::memcpy(&d, bytes.constData() + 2605 + 31 * k.index, 31);
        EXPECT_EQ(d.Value, k.value) << k.index;
        EXPECT_EQ(d.Time, 46000.0 + k.index / 86400.0) << k.index;
        EXPECT_EQ(int(d.Decimals), k.decimals) << k.index;
        EXPECT_EQ(std::string(d.Text, strnlen(d.Text, sizeof d.Text)), k.text) << k.index;
        EXPECT_EQ(int(d.Valid), k.valid) << k.index;
    }
}

TEST_F(TLogFixture, ChannelsSharingReplyTimesAndKeepingTheirOwnGetBackEachSamplesTime)
{
    // The samples of one reply share its time; other roads stamp each sample on its own. Per
    // cycle: points 0 and 1 from one reply (point 1 misses every 7th), points 2 and 3 each from
    // a reply of its own; every 50th cycle point 0 gets a second sample of the same time, every
    // 97th point 3 one of a time long past, and point 3 alone reads invalid now and then. Half
    // way the log stops, its write fails and it resumes. Enough cycles that every channel
    // crosses its values' block edge (4096) and the times theirs (2048).
    constexpr int kChannels = 4, kCycles = 4800;
    ASSERT_NO_FATAL_FAILURE(StartWith(kChannels));
    std::vector<std::vector<TDAQData>> sent(kChannels);
    int stamp = 0, value = 0;
    auto time = [&] { return 46000.0 + ++stamp / 86400.0; };
    auto append = [&](int c, double t, bool valid = true) {
        TDAQData d = Sample(++value, 0, valid);
        d.Time = t;
        log.Append(c, d);
        sent[size_t(c)].push_back(d);
    };
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == kCycles / 2) {
            Request(LOG_STOP_DISCARD, 0);
            QBuffer full;  // refuses every write
            full.open(QIODevice::ReadOnly);
            ASSERT_FALSE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &full));
            ASSERT_TRUE(Request(LOG_RESUME, 0));
        }
        const double reply = time();
        append(0, reply);
        if (cycle % 7 != 3)
            append(1, reply);
        if (cycle % 50 == 0)
            append(0, reply);
        append(2, time());
        append(3, time(), cycle % 13 != 5);
        if (cycle % 97 == 5)
            append(3, 46000.0 + 1 / 86400.0);
    }
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Request(LOG_WRITE_STOP, LOG_KIND_DATAFILE, &file));
    const QByteArray bytes = file.data();
    int at = 0;
    for (int c = 0; c < kChannels; ++c) {
        const std::vector<TDAQData>& want = sent[size_t(c)];
        ASSERT_GT(int(want.size()), 4096) << c;
        ASSERT_LE(at + 2605, int(bytes.size()));
        ASSERT_EQ(int(BlockAt(bytes, at).SampleCount), int(want.size())) << c;
        at += 2605;
        ASSERT_LE(at + int(want.size()) * 31, int(bytes.size()));
        for (size_t k = 0; k < want.size(); ++k, at += 31) {
            TDAQData d(0.0);
            std::memcpy(&d, bytes.constData() + at, 31);
            // Packed fields, compared as copies.
            const double gotTime = d.Time, gotValue = d.Value, wantTime = want[k].Time, wantValue = want[k].Value;
            ASSERT_EQ(gotTime, wantTime) << c << " " << k;
            ASSERT_EQ(gotValue, wantValue) << c << " " << k;
            ASSERT_EQ(int(d.Valid), int(want[k].Valid)) << c << " " << k;
        }
    }
    EXPECT_EQ(at, int(bytes.size()));
}

TEST(SampleLog, PlainSamplesAmongOthersAcrossBlockEdgesKeepTheirOwnFields)
{
    // Samples with 0 decimals, no text and valid go in by AddPlain, the others by Add; a plain
    // one may also come by Add. Spans start at the first sample, right after a one-sample
    // change, on both sides of the memory's block edges (2048, 4096) and at the last sample.
    struct Span {
        int from, decimals;
        const char* text;
        bool valid, byAdd;
    };
    const Span spans[] = {{0, 0, "", true, false},      {10, 0, "", false, true},     {11, 0, "", true, false},
                          {500, 0, "", true, true},     {501, 0, "", true, false},    {2047, -1, "BURN", true, true},
                          {2048, 0, "", true, false},   {3000, 2, "", true, true},    {3003, 0, "", true, false},
                          {4095, 0, "", true, false},   {4096, 1, "", true, true},    {4097, 0, "", true, false},
                          {4199, 0, "", false, true}};
    constexpr int kCount = 4200;
    auto spanOf = [&](int i) {
        size_t k = 0;
        while (k + 1 < std::size(spans) && spans[k + 1].from <= i)
            ++k;
        return spans[k];
    };
    mbunit::TSampleLog samples;
    for (int i = 0; i < kCount; ++i) {
        const Span s = spanOf(i);
        TDAQData d(46000.0 + i / 86400.0);
        d.Value = i * 0.5;
        d.Decimals = s.decimals;
        std::memcpy(d.Text, s.text, std::strlen(s.text));
        d.Valid = s.valid ? 1 : 0;
        ASSERT_TRUE(s.byAdd ? samples.Add(d) : samples.AddPlain(d)) << i;
    }
    ASSERT_EQ(samples.Count, kCount);
    int at = 0;
    samples.ForEachRun([&](const TDAQData* run, int n) {
        for (int k = 0; k < n; ++k, ++at) {
            const Span s = spanOf(at);
            TDAQData d(0.0);
            std::memcpy(&d, reinterpret_cast<const unsigned char*>(run) + 31 * k, 31);
            ASSERT_EQ(d.Time, 46000.0 + at / 86400.0) << at;
            ASSERT_EQ(d.Value, at * 0.5) << at;
            ASSERT_EQ(int(d.Decimals), s.decimals) << at;
            ASSERT_EQ(std::string(d.Text, strnlen(d.Text, sizeof d.Text)), s.text) << at;
            ASSERT_EQ(int(d.Valid), s.valid ? 1 : 0) << at;
        }
    });
    EXPECT_EQ(at, kCount);
}

namespace {

// A plain sample whose value has these IEEE 754 double bits.
TDAQData WithValueBits(uint64_t bits)
{
    TDAQData d(46000.0);
    std::memcpy(&d.Value, &bits, sizeof bits);
    return d;
}

// The value bits of every sample of the log, as its records are rebuilt.
std::vector<uint64_t> ValueBitsOf(const mbunit::TSampleLog& log)
{
    std::vector<uint64_t> out;
    log.ForEachRun([&](const TDAQData* run, int n) {
        for (int k = 0; k < n; ++k) {
            uint64_t bits;
            std::memcpy(&bits, reinterpret_cast<const unsigned char*>(run) + 31 * k + offsetof(TDAQData, Value),
                        sizeof bits);
            out.push_back(bits);
        }
    });
    return out;
}

}  // namespace

TEST(SampleLog, EveryValueComesBackBitForBitWhetherAFloatHoldsItOrNot)
{
    // The first value, -0.0, no 16-bit integer holds: the channel keeps floats, and from the
    // first value that no float holds, doubles. Each table value is logged at a place in a long
    // run of register values: before and after the edges of float blocks (4096 values) and
    // double blocks (2048), and as the first value that no float holds.
    struct Special {
        int at;
        uint64_t bits;  // the value's IEEE 754 double bits
    };
    const Special specials[] = {
        {0, 0x8000000000000000},     // -0.0
        {1, 0x0000000000000000},     // +0.0
        {4095, 0x4170000000000000},  // 2^24 = 16777216, a float
        {4096, 0x47EFFFFFE0000000},  // FLT_MAX
        {4097, 0x36A0000000000000},  // 2^-149, the least float (subnormal)
        {5000, 0xC0DFFFC000000000},  // -32767
        {6000, 0x4170000010000000},  // 16777217: no float holds it, doubles from here
        {6001, 0x3FB999999999999A},  // 0.1
        {6002, 0x7FF8000000000123},  // a NaN with a payload
        {6003, 0x7FF0000000000000},  // +infinity
        {6004, 0x47F0000000000000},  // 2^128, past FLT_MAX
        {6005, 0x0000000000000001},  // the least double (subnormal)
        {8047, 0x8000000000000000},  // -0.0, the last of the first double block (6000 to 8047)
        {8048, 0x3FF0000000000000},  // 1.0, the first of the next
    };
    constexpr int kCount = 9000;
    auto bitsAt = [&](int i) {
        for (const Special& sp : specials)
            if (sp.at == i)
                return sp.bits;
        double v = double((i * 37) % 65536) - 32768;  // a signed register's value
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    mbunit::TSampleLog samples;
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(i % 3 == 0 ? samples.Add(WithValueBits(bitsAt(i))) : samples.AddPlain(WithValueBits(bitsAt(i))))
            << i;
    const std::vector<uint64_t> got = ValueBitsOf(samples);
    ASSERT_EQ(int(got.size()), kCount);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(got[size_t(i)], bitsAt(i)) << i;

    // Each value no float holds, as the first such of its log, between register values.
    for (const uint64_t first : {0x4170000010000000ull, 0x3FB999999999999Aull, 0x7FF8000000000123ull,
                                 0x7FF0000000000000ull, 0x47F0000000000000ull, 0xC7F0000000000000ull,
                                 0x0000000000000001ull}) {
        mbunit::TSampleLog log;
        std::vector<uint64_t> sent;
        for (int i = 0; i < 21; ++i) {
            const double v = double(i * 1000 - 7000);
            uint64_t b;
            std::memcpy(&b, &v, sizeof b);
            sent.push_back(i == 10 ? first : b);
            ASSERT_TRUE(log.AddPlain(WithValueBits(sent.back())));
        }
        EXPECT_EQ(ValueBitsOf(log), sent) << std::hex << first;
    }
}

TEST(SampleLog, SixteenBitValuesAndTheWidthsAfterThemComeBackBitForBit)
{
    // One register's values are kept as 16-bit integers (8192 to a block), signed unless the
    // first value needs unsigned; a value that width does not hold moves the channel to floats,
    // and one no float holds to doubles. Every case runs past a block edge or a change of width.
    const double nan = std::bit_cast<double>(0x7FF8000000000123ull);
    struct Case {
        const char* name;
        int count;
        int (*base)(int);  // the register value at each place not in specials
        std::vector<std::pair<int, double>> specials;
    };
    const Case cases[] = {
        {"signed, across a block edge, then a float and a double", 9000, [](int i) { return (i * 37) % 65536 - 32768; },
         {{0, -32768.0},
          {8191, 32767.0},
          {8192, -1.0},
          {8500, 40000.0},
          {8501, -32768.0},
          {8502, 0.5},
          {8600, 16777217.0},
          {8601, -0.0}}},
        {"unsigned, across a block edge, then a negative value", 9000, [](int i) { return (i * 37) % 65536; },
         {{0, 65535.0}, {8191, 0.0}, {8192, 32768.0}, {8500, -1.0}, {8501, 65535.0}, {8600, 1e300}}},
        {"signed, then one past its top", 100, [](int i) { return i - 50; }, {{60, 32768.0}, {61, -32768.0}}},
        {"signed, then one past its bottom", 100, [](int i) { return i - 50; }, {{60, -32769.0}}},
        {"unsigned, then one past its top", 100, [](int i) { return 40000 + i; }, {{60, 65536.0}, {61, 0.0}}},
        {"first past both 16-bit widths, low", 50, [](int i) { return i; }, {{0, -32769.0}}},
        {"first past both 16-bit widths, high", 50, [](int i) { return i; }, {{0, 65536.0}}},
        {"first a fraction", 50, [](int i) { return i; }, {{0, 0.25}}},
        {"first a NaN", 50, [](int i) { return i; }, {{0, nan}}},
        {"a 16-bit run, then -0.0", 50, [](int i) { return i; }, {{20, -0.0}, {21, 0.0}}},
    };
    for (const Case& c : cases) {
        mbunit::TSampleLog log;
        std::vector<uint64_t> sent;
        for (int i = 0; i < c.count; ++i) {
            double v = c.base(i);
            for (const auto& [at, special] : c.specials)
                if (at == i)
                    v = special;
            sent.push_back(std::bit_cast<uint64_t>(v));
            ASSERT_TRUE(i % 2 ? log.Add(WithValueBits(sent.back())) : log.AddPlain(WithValueBits(sent.back())))
                << c.name << ", " << i;
        }
        const std::vector<uint64_t> got = ValueBitsOf(log);
        ASSERT_EQ(got.size(), sent.size()) << c.name;
        for (size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ(got[i], sent[i]) << c.name << ", sample " << i;
    }
}

TEST(SampleLog, RegisterValuesAppendedAtTheirReplysPlaceComeBackWithTheirTimes)
{
    // A block reply appends each register's value at the place its reply's time took in the
    // unit's column, as an integer. Every case crosses a block edge or a change of width, and
    // some have replies the channel missed (a place skipped) or values that were no register's
    // in between (appended as doubles).
    struct Case {
        const char* name;
        int count;
        int (*value)(int);       // the register value of sample i
        int (*place)(int);       // the place of its reply's time: i, or later
        int fractionEvery;       // every so many samples, 0.5 is appended as a double instead (0: none)
    };
    const Case cases[] = {
        {"signed, across a block edge", 8300, [](int i) { return (i * 37) % 65536 - 32768; }, [](int i) { return i; }, 0},
        {"signed, then one unsigned only holds", 200, [](int i) { return i == 150 ? 40000 : i - 100; },
         [](int i) { return i; }, 0},
        {"unsigned, then a negative one", 200, [](int i) { return i == 150 ? -1 : 40000 + i; }, [](int i) { return i; }, 0},
        {"replies missed now and then", 300, [](int i) { return i; }, [](int i) { return i + i / 7; }, 0},
        {"a fraction now and then", 300, [](int i) { return 1000 - i; }, [](int i) { return i; }, 50},
    };
    for (const Case& c : cases) {
        mbunit::TTimeColumn column;
        mbunit::TSampleLog log;
        log.ShareTimes(&column);
        std::vector<std::pair<double, double>> sent;  // time, value
        int lastPlace = -1;
        for (int i = 0; i < c.count; ++i) {
            // Every place up to this reply's is taken in the column, as replies take them.
            const double time = 46000.0 + c.place(i) / 86400.0;
            for (; lastPlace < c.place(i); ++lastPlace)
                ASSERT_EQ(column.IndexOf(46000.0 + (lastPlace + 1) / 86400.0), lastPlace + 1);
            if (c.fractionEvery && i % c.fractionEvery == 7) {
                TDAQData d(time);
                d.Value = 0.5;
                ASSERT_TRUE(log.AddPlain(d)) << c.name << ", " << i;
                sent.push_back({time, 0.5});
                continue;
            }
            ASSERT_TRUE(log.AddPlainAt(c.value(i), c.place(i))) << c.name << ", " << i;
            sent.push_back({time, double(c.value(i))});
        }
        std::vector<std::pair<double, double>> got;
        log.ForEachRun([&](const TDAQData* run, int n) {
            for (int k = 0; k < n; ++k) {
                TDAQData d;
                std::memcpy(&d, reinterpret_cast<const unsigned char*>(run) + 31 * k, 31);
                got.push_back({d.Time, d.Value});
                ASSERT_EQ(d.Decimals, 0);
                ASSERT_EQ(d.Valid, 1);
            }
        });
        ASSERT_EQ(got.size(), sent.size()) << c.name;
        for (size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ(got[i], sent[i]) << c.name << ", sample " << i;
    }

    // Without memory for its reply's time (no place), the sample is dropped and the ones after
    // it go on.
    mbunit::TTimeColumn column;
    mbunit::TSampleLog log;
    log.ShareTimes(&column);
    ASSERT_EQ(column.IndexOf(46000.0), 0);
    ASSERT_TRUE(log.AddPlainAt(5, 0));
    EXPECT_FALSE(log.AddPlainAt(6, -1));
    ASSERT_EQ(column.IndexOf(46001.0), 1);
    ASSERT_TRUE(log.AddPlainAt(7, 1));
    EXPECT_EQ(log.Count, 2);
}

TEST(BlockPool, BlocksOfAPoolOfManyDoNotOverlapAndHoldWhatIsWritten)
{
    // A depth above one slab's worth: the pool hands out blocks cut from slabs.
    constexpr int kDepth = 70, kTaken = 150;
    mbunit::TBlockPool pool(kDepth);
    std::vector<mbunit::TSampleBlock> blocks;
    // Bounded: the pool's thread makes the blocks while this waits for them.
    vqxtest::WaitFor([&] {
        while (mbunit::TSampleBlock b = pool.Take()) {
            blocks.push_back(std::move(b));
            if (static_cast<int>(blocks.size()) == kTaken)
                break;
        }
        return static_cast<int>(blocks.size()) == kTaken;
    });
    ASSERT_EQ(static_cast<int>(blocks.size()), kTaken);
    // A block holds 16 KB of values (4096 floats or 2048 doubles): every one of its bytes is
    // filled, with a pattern of the block and the byte's place, so that any overlap shows.
    constexpr size_t kBytes = 16 * 1024;
    auto pattern = [](size_t b, size_t at) { return static_cast<unsigned char>((b * 7 + at / 4096 + at) % 251); };
    for (size_t b = 0; b < blocks.size(); ++b)
        for (size_t at = 0; at < kBytes; ++at)
            blocks[b].get()[at] = pattern(b, at);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const unsigned char* p = blocks[b].get();
        size_t wrong = 0, first = kBytes;
        for (size_t at = 0; at < kBytes; ++at)
            if (p[at] != pattern(b, at)) {
                ++wrong;
                first = std::min(first, at);
            }
        EXPECT_EQ(wrong, 0u) << "block " << b << ", first wrong byte " << first;
    }
}

// ---------------------------------------------------------------- reply decoding

#include "ClsInterface.h"
#include "model/ClsDeviceBase.h"

TEST(ReplyDecoding, TypesByteOrderAndWidth)
{
    struct Case {
        int type;
        int valueInv;
        std::vector<uint8_t> reply;
        bool published;
        double value;
    };
    const Case cases[] = {
        {3, 1, {0xFF, 0x38}, true, -200},
        {3, 0, {0x38, 0xFF}, true, -200},
        {4, 1, {0xFF, 0x38}, true, 65336},
        {1, 1, {0x12, 0xFE}, true, -2},          // one register: its low byte
        {2, 1, {0x12, 0xFE}, true, 254},
        {5, 0, {0x00, 0x02, 0x00, 0x01}, true, 65538},  // low register first
        {5, 1, {0xFF, 0xFF, 0xFF, 0xFE}, true, -2},
        {6, 1, {0xFF, 0xFF, 0xFF, 0xFE}, true, 4294967294.0},
        {0, 1, {0x00, 0x07}, true, 7},
        {9, 1, {0x00, 0x01}, true, 1},
        {8, 1, {0x41, 0x42}, false, 0},          // strings only log
        {10, 1, {0x00, 0x01}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " inv " << c.valueInv);
        mbdev::TMBParamList p;
        p.ParamType = c.type;
        p.ValueInv = c.valueInv;
        TDAQData s;
        int64_t raw = 0;
        EXPECT_EQ(mbunit::DecodeReply(p, int(c.reply.size()), c.reply.data(), s, raw), c.published);
        EXPECT_EQ(double(s.Value), c.value);
        EXPECT_EQ(int(s.Decimals), 0) << "without actions the raw value has 0 decimals";
    }
}

TEST(ReplyDecoding, OneRegisterOfEveryTypeAndByteOrder)
{
    // 0xFF38: 65336, as Int16 -200, low byte first 0x38FF = 14591.
    // 0x01F6: 502, low byte 0xF6 = 246 (Int8 -10), low byte first 0xF601 = 62977 (Int16 -2559).
    struct Case {
        int type;
        int valueInv;
        std::vector<uint8_t> reply;
        bool published;
        double value;
    };
    const Case cases[] = {
        {0, 1, {0xFF, 0x38}, true, 65336},   // list: 32-bit accumulation
        {7, 1, {0xFF, 0x38}, true, 65336},   // float: an integer
        {9, 1, {0xFF, 0x38}, true, 65336},
        {1, 1, {0x01, 0xF6}, true, -10},     // Int8: the low byte
        {1, 0, {0x01, 0xF6}, true, -10},     // whatever the byte order flag
        {2, 1, {0x01, 0xF6}, true, 246},
        {3, 1, {0xFF, 0x38}, true, -200},
        {3, 0, {0x01, 0xF6}, true, -2559},
        {4, 0, {0x01, 0xF6}, true, 62977},
        {12, 1, {0xFF, 0x38}, true, 65336},
        {12, 0, {0xFF, 0x38}, true, 14591},
        {5, 1, {0xFF, 0x38}, true, -200},    // Int32 of one register: sign from the first byte
        {6, 1, {0xFF, 0x38}, true, 65336},
        {5, 0, {0x01, 0xF6}, true, -2559},   // low byte first, sign from the second byte
        {6, 0, {0x01, 0xF6}, true, 62977},
        {8, 1, {0x41, 0x42}, false, 0},      // strings only log
        {13, 1, {0x00, 0x01}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " inv " << c.valueInv);
        mbdev::TMBParamList p;
        p.ParamType = c.type;
        p.ValueInv = c.valueInv;
        TDAQData s;
        int64_t raw = -1;
        EXPECT_EQ(mbunit::DecodeReply(p, 2, c.reply.data(), s, raw), c.published);
        EXPECT_EQ(double(s.Value), c.value);
        EXPECT_EQ(double(raw), c.value);
        EXPECT_EQ(int(s.Decimals), 0);
    }
}

#include "model/ClsValueActions.h"

TEST(ReplyDecoding, ValueActions)
{
    using A = mbdev::TValueActions;
    struct Case {
        const char* name;
        int valueAct;
        int64_t raw;
        double value;
        int decimals;
        const char* text;
        const char* unit = "";
    };
    const Case cases[] = {
        {"status word", 9, 0x00FA0402, 2.5, 2, "", "\u2109"},
        {"status word over range", 9, 0x00FA0406, 2.5, -1, "HHHH", "\u2109"},
        {"decimal change", 6, -200, -20.0, 1, ""},
        {"value message", 14, 3, 3, -1, "BURNOUT"},
        {"value message without match", 14, 4, 4, 0, ""},
        {"kind without a conversion", 7, 1234, 1234, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbdev::TMBParamList p;
        p.ParamType = 3;
        p.ValueAct = c.valueAct;
        p.Actions = new A;
        p.Actions->DecimalChangeList = new TTList<A::TActionDecimalChange>;
        A::TActionDecimalChange dc;
        dc.Decimal = 1;
        p.Actions->DecimalChangeList->Add(dc);
        p.Actions->ValueMsgList = new TTList<A::TActionValueMsg>;
        A::TActionValueMsg msg;
        msg.Value = 3;
        msg.Msg = "BURNOUT";
        p.Actions->ValueMsgList->Add(msg);
        TIOList io;
        TDAQData s;
        mbunit::RunAction(io, p, c.raw, s);
        EXPECT_EQ(double(s.Value), c.value);
        EXPECT_EQ(int(s.Decimals), c.decimals);
        EXPECT_EQ(std::string(s.Text, strnlen(s.Text, sizeof s.Text)), c.text);
        EXPECT_EQ(io.UnitText, c.unit);
    }
}

// The status word's action leaves a trace line of what it made of the word: with the word for an
// action of mode 0, without it otherwise. 0x00FA0406: 250 in the high half, 2 decimals, status 1
// (HHHH, decimals -1), unit category 0, index 1; 0x00FA0402: the same without a status.
TEST(ReplyDecoding, TheStatusWordsActionIsTraced)
{
    using A = mbdev::TValueActions;
    const struct {
        int Mode;
        int64_t Raw;
        const char* Line;
    } cases[] = {
        {0, 0x00FA0406, "action unit_status_decimal : FA0406, 2.50, status 1, decimal -1, HHHH, 0, 1"},
        {1, 0x00FA0402, "action unit_status_decimal : 2.50, status 0, decimal 2, , 0, 1"},
    };
    const int trace = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(trace, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        mbdev::TMBParamList p;
        p.ParamType = 3;
        p.ValueAct = 9;
        p.Actions = new A;
        p.Actions->Mode = c.Mode;
        TIOList io;
        TDAQData s;
        mbunit::RunAction(io, p, c.Raw, s);
        // Lines of earlier cases may still be on their way: the one wanted is looked for.
        EXPECT_NE(vqxtest::ReceiveTraceLine(trace, c.Line), "<nothing>");
    }
    vqxtest::UnbindOwnTraceSocket(trace);
}

namespace {

// One entry of a multi action: kind 6 {Offset, Decimal, AddrOffset}, kinds 5 and 23 {Offset, -,
// AddrOffset}, kind 16 {value, -, -, message}.
struct TMultiEntry {
    int kind;
    int a = 0;
    int b = 0;
    int c = 0;
    const char* msg = "";
};

}  // namespace

TEST(ReplyDecoding, MultiActionEntriesInOrder)
{
    using A = mbdev::TValueActions;
    struct Case {
        const char* name;
        int mode;
        int addrUpDown;
        std::vector<TMultiEntry> entries;
        int64_t raw;
        std::vector<uint8_t> reply;  // empty: the registers come out of raw
        double value;
        int decimals;
        const char* text;
        const char* unit;
    };
    const Case cases[] = {
        // First register 0x04D2 = 1234 with the entry's own 2 decimals.
        {"fixed decimals", 0, 0, {{6, 0, 2, -1}}, 0x04D20000, {}, 12.34, 2, "", ""},
        // First register 0xFF38 = -200; decimals from the low byte of register 1 (0x0301): 1.
        {"decimals from a register", 0, 0, {{6, 1, 0, 0}}, int64_t(0xFF380301), {}, -20.0, 1, "", ""},
        {"message of the first register stops the walk", 0, 0, {{16, -1, 0, 0, "OVER"}, {6, 0, 2, -1}},
         int64_t(0xFFFF0000), {}, -1, -1, "OVER", ""},
        {"message without a match", 0, 0, {{16, 5, 0, 0, "X"}, {6, 0, 1, -1}}, 0x00640000, {}, 10.0, 1, "", ""},
        // Unit index: low byte of register 1 (0x0102) = 2 in the list of parameter 1 + 1.
        {"unit from the list one parameter on", 0, 0, {{5, 1}, {6, 0, 1, -1}}, 0x000A0102, {}, 1.0, 1, "", "m"},
        // Counted from the first register of a value whose address counts down: 1 + 1 - 2 + 1.
        {"unit with the address counting down", 0, 1, {{5, 1}, {6, 0, 1, -1}}, 0x000A0102, {}, 1.0, 1, "", "c"},
        // Register 1 = 0xFF9C = -100 becomes the value, scaled by the decimals so far.
        {"value from another register", 0, 0, {{6, 0, 1, -1}, {23, 1}}, 0x0005FF9C, {}, -10.0, 1, "", ""},
        {"message of that register", 0, 0, {{6, 0, 1, -1}, {23, 1}, {16, -100, 0, 0, "LOW"}}, 0x0005FF9C, {}, -100,
         -1, "LOW", ""},
        // Mode 1: decimals from register 1's low byte (2), value 0x00C8 = 200 from the first.
        {"other mode, decimals from a register", 1, 0, {{6, 1, -1, 0}, {5, 1}, {23, 1}}, 0x00C80002, {}, 2.0, 2, "",
         ""},
        {"other mode, fixed decimals on 32 bits", 1, 0, {{6, 0, 3, 0}}, 0x00010000, {}, 65.536, 3, "", ""},
        // Reply bytes: decimals in register 0 (2); value in registers 1 and 2, low register first:
        // 0x0000 << 16 | 0x3039 = 12345; unit index in register 3 (5) of parameter 1 + 1's list.
        {"reply: decimals, value and unit", 0, 0, {{6, 0, 0, 0}, {23, 0, 0, 1}, {5, 1, 0, 3}}, 0,
         {0x00, 0x02, 0x30, 0x39, 0x00, 0x00, 0x00, 0x05}, 123.45, 2, "", "ft"},
        // A message before any value entry has nothing to compare; the one after it matches 12345.
        {"reply: message of the value read", 0, 0, {{16, 0, 0, 0, "ZERO"}, {23, 0, 0, 1}, {16, 12345, 0, 0, "FULL"}},
         0, {0x00, 0x02, 0x30, 0x39, 0x00, 0x00, 0x00, 0x05}, 12345, -1, "FULL", ""},
        {"reply: entries past its end", 0, 0, {{6, 0, 0, 10}, {23, 0, 0, 3}, {5, 0, 0, 4}}, 0,
         {0x00, 0x02, 0x30, 0x39, 0x00, 0x00, 0x00, 0x05}, 0, 0, "", ""},
    };
    // The description's parameters: the point is parameter 1; 1 and 2 carry lists.
    mbdev::TMBParamList params[4];
    for (const char* t : {"a", "b", "c"})
        params[1].AddListItem(t, 0);
    for (const char* t : {"mm", "cm", "m", "km", "in", "ft"})
        params[2].AddListItem(t, 0);
    const mbdev::TMBParamList* list[4] = {&params[0], &params[1], &params[2], &params[3]};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbdev::TMBParamList p;
        p.ParamType = 5;
        p.Size = 2;
        p.ParamIndex = 1;
        p.AddrUpDown = c.addrUpDown;
        p.ValueAct = 11;
        p.Actions = new A;
        p.Actions->SetType(11);
        p.Actions->Mode = c.mode;
        for (const TMultiEntry& e : c.entries) {
            const int k = p.Actions->AddMulti(0, e.kind);
            ASSERT_GE(k, 0);
            A::TActionMulti* m = p.Actions->MultiList->Items[k];
            if (m->DecimalChange()) {
                m->DecimalChange()->Offset = e.a;
                m->DecimalChange()->Decimal = e.b;
                m->DecimalChange()->AddrOffset = e.c;
            } else if (m->UnitChange()) {
                m->UnitChange()->Offset = e.a;
                m->UnitChange()->AddrOffset = e.c;
            } else if (m->ValueMsg()) {
                m->ValueMsg()->Value = e.a;
                m->ValueMsg()->Msg = e.msg;
            }
        }
        TIOList io;
        TDAQData s;
        mbunit::RunAction(io, p, c.raw, s, list, 4, c.reply.empty() ? nullptr : c.reply.data(),
                          int(c.reply.size()));
        EXPECT_DOUBLE_EQ(double(s.Value), c.value);
        EXPECT_EQ(int(s.Decimals), c.decimals);
        EXPECT_EQ(std::string(s.Text, strnlen(s.Text, sizeof s.Text)), c.text);
        EXPECT_EQ(io.UnitText, c.unit);
        if (c.decimals >= 0) {
            EXPECT_EQ(io.Decimals, c.decimals) << "the point shows the decimals found";
        }
    }
}

#include "UnitTexts.h"

TEST(ReplyDecoding, UnitTextIndexStaysInItsCategory)
{
    EXPECT_EQ(mbunit::GetUnitText(0, 0), "\u2103");
    EXPECT_EQ(mbunit::GetUnitText(0, 24), "US0");
    EXPECT_EQ(mbunit::GetUnitText(0, 25), "") << "past the category's last text";
    EXPECT_EQ(mbunit::GetUnitText(15, 3), "R");
    EXPECT_EQ(mbunit::GetUnitText(43, 4), "Gy");
    EXPECT_EQ(mbunit::GetUnitText(44, 0), "");
    EXPECT_EQ(mbunit::GetUnitText(63, 63), "");
}

// ---------------------------------------------------------------- a worker that cannot start

#include "ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A unit whose read thread could not start with it (no address space left for the thread's
// stack) refuses its connect rather than connecting a unit that reads nothing; once there is
// room again, the connect starts the thread. Run in a fresh process: one that ran other cases
// keeps their ended threads' stacks for reuse, and a thread on a kept stack needs no new room.
TEST(UnitWorker, AUnitWhoseReadThreadCannotStartRefusesItsConnect)
{
    VQX_EXPECT_THREAD_CASE_PASSES("UnitWorker.DISABLED_AUnitWhoseReadThreadCannotStartRefusesItsConnectInAFreshProcess");
}

// Run by the case above: in a forked child whose address space may grow by 3 MB only, the
// thread's 8 MB stack does not fit.
TEST(UnitWorker, DISABLED_AUnitWhoseReadThreadCannotStartRefusesItsConnectInAFreshProcess)
{
    const int status = vqxtest::RunWithSoftAddressGrowth(
        3LL << 20,
        [&](const rlimit& old) {
            int code = 0;
            {
                mbunit::ClsInterface unit;
                if (unit.Connect(nullptr))
                    code = 2;
                else if (setrlimit(RLIMIT_AS, &old) != 0)
                    code = 91;
                else if (!unit.Connect(nullptr))
                    code = 3;
            }
            return code;
        },
        60);
    VQX_EXPECT_CHILD_PASSED(status);
}
