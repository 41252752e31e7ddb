// Sample maps and their reader library: the ring's byte arithmetic, opening by name, the reader
// entries, and writers and readers in separate processes.
#include "ChildProcess.h"
#include "OwnMounts.h"
#include "ClsReadMapFile.h"
#include "IOList.h"
#include "SharedMemory.h"
#include "TraceViewer.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string UniqueName(const std::string& tag)
{
    static std::atomic<int> n{0};
    return "t" + std::to_string(getpid()) + "_" + std::to_string(n++) + tag;
}

TDAQMapHeader MakeHeader(const std::string& name)
{
    TDAQMapHeader h;
    std::memset(&h, 0, sizeof h);
    vqx::CopyToField(h.MapName, name);
    h.TypeId = 9;
    h.RingSize = kDaqMapRingSize;
    return h;
}

TDAQData Record(int i)
{
    TDAQData d;
    d.Time = 46000.0 + i;
    d.Value = i * 1.5;
    d.Decimals = i % 4;
    vqx::CopyToField(d.Text, ("r" + std::to_string(i)));
    return d;
}

// A writer as the unit plug-in keeps it: the creator and the writing reader object.
struct TWriter {
    TSharedMem creator;
    TClsDaqMM writer;
    bool Make(const std::string& name) { return creator.MakeMapFile(MakeHeader(name)) && writer.SetOpenMemory(true, name); }
    void Write(int i)
    {
        const TDAQData d = Record(i);
        writer.WriteData(sizeof d, &d);
    }
};

// Marks the map as a writer inside a write leaves it (odd: begun, not ended), or as after it.
void SetInsideWrite(uint8_t* view, bool inside)
{
    uint32_t seq = 0;
    std::memcpy(&seq, view + offsetof(TDAQMapHeader, WriteSeq), sizeof seq);
    seq = inside ? (seq | 1u) : (seq | 1u) + 1u;
    std::memcpy(view + offsetof(TDAQMapHeader, WriteSeq), &seq, sizeof seq);
}

// Whole records of a batch, dropping the leading bytes of a record broken by a lap.
std::vector<TDAQData> Records(const uint8_t* p, int length)
{
    std::vector<TDAQData> out;
    for (int at = DaqBatchSkip(length); at + int(sizeof(TDAQData)) <= length; at += sizeof(TDAQData)) {
        TDAQData d;
        std::memcpy(&d, p + at, sizeof d);
        out.push_back(d);
    }
    return out;
}

}  // namespace

TEST(SampleMap, RingIndexesFollowTheRecordsWritten)
{
    struct Case {
        int records;
        int writeIndex;
        int readLength;
    };
    // 66 records fill 2046 of the 2047 usable bytes; the 67th wraps to index 29 and laps a
    // reader that has not read since the start: it gets the ring's 2047 bytes, the newest 66
    // records whole after one byte of the 67th-newest (the distance between the indexes alone,
    // 29 bytes, holds no whole record).
    const Case cases[] = {{0, 0, 0}, {1, 31, 31}, {66, 2046, 2046}, {67, 29, 2047}, {133, 27, 2047}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        const std::string name = UniqueName("ring");
        TWriter w;
        ASSERT_TRUE(w.Make(name));
        TClsDaqMM reader;
        reader.ReadOnly = true;
        ASSERT_TRUE(reader.SetOpenMemory(true, name));
        for (int i = 0; i < c.records; ++i)
            w.Write(i);
        const TDAQMapHeader* h = reader.GetHeader();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(int(h->WriteIndex), c.writeIndex);
        EXPECT_EQ(int(h->RingSize), kDaqMapRingSize);
        EXPECT_EQ(int(h->TypeId), 9);
        EXPECT_STREQ(h->MapName, name.c_str());
        int length = -1;
        const uint8_t* p = reader.GetData(length);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(length, c.readLength);
        if (length >= int(sizeof(TDAQData))) {
            // The batch ends with the newest record, whole.
            TDAQData last;
            std::memcpy(&last, p + length - sizeof last, sizeof last);
            EXPECT_EQ(double(last.Value), double(Record(c.records - 1).Value));
        }
        EXPECT_TRUE(reader.GetData(length) != nullptr);
        EXPECT_EQ(length, 0);
    }
}

TEST(SampleMap, WrappedRecordLiesAtTheRingEndAndStart)
{
    const std::string name = UniqueName("wrap");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    for (int i = 0; i < 67; ++i)
        w.Write(i);
    TfisSharedMemory raw;
    raw.ShareName = kDaqMapPrefix + name;
    ASSERT_TRUE(raw.OpenMemory());
    const uint8_t* ring = raw.MapMemory() + kDaqMapHeaderSize;
    const TDAQData expected = Record(66);
    uint8_t bytes[31];
    bytes[0] = ring[2047];
    std::memcpy(bytes + 1, ring, 30);
    EXPECT_EQ(std::memcmp(bytes, &expected, 31), 0);
}

TEST(SampleMap, EveryPlaceARecordCanStartInTheRingKeepsItsBytes)
{
    // A ring of S bytes sharing no factor with 31: records 0 to S - 1 start at every index of
    // it once (record n at (31 n + 1) mod S), so each of the 30 ways a record can be cut by the
    // ring's end comes, and one record starts at index 0 itself. Rings other than the usual
    // one come from maps another writer made; 32, the smallest a map may have, holds one record.
    for (const int ring : {kDaqMapRingSize, 100, 40, 33, 32}) {
        SCOPED_TRACE(ring);
        const std::string name = UniqueName("cuts");
        TDAQMapHeader header = MakeHeader(name);
        header.RingSize = ring;
        TSharedMem creator;
        ASSERT_TRUE(creator.MakeMapFile(header));
        TClsDaqMM writer;
        ASSERT_TRUE(writer.SetOpenMemory(true, name));
        TClsDaqMM reader;
        reader.ReadOnly = true;
        ASSERT_TRUE(reader.SetOpenMemory(true, name));
        TfisSharedMemory raw;
        raw.ShareName = kDaqMapPrefix + name;
        ASSERT_TRUE(raw.OpenMemory());
        const uint8_t* view = raw.MapMemory();
        const uint8_t* bytes = view + kDaqMapHeaderSize;
        int cut = 0;
        for (int n = 0; n < ring; ++n) {
            SCOPED_TRACE(n);
            const TDAQData expected = Record(n);
            writer.WriteData(sizeof expected, &expected);
            const auto* e = reinterpret_cast<const uint8_t*>(&expected);
            const int start = (31 * n + 1) % ring;
            if (start + 31 > ring)
                ++cut;
            int wrong = 0;
            for (int i = 0; i < 31; ++i)
                wrong += bytes[(start + i) % ring] != e[i];
            ASSERT_EQ(wrong, 0) << "record starting at " << start;
            int32_t writeIndex = -1;
            std::memcpy(&writeIndex, view + offsetof(TDAQMapHeader, WriteIndex), sizeof writeIndex);
            ASSERT_EQ(writeIndex, (31 * (n + 1)) % ring);
            int length = -1;
            const uint8_t* p = reader.GetData(length);
            ASSERT_EQ(length, 31);
            ASSERT_EQ(std::memcmp(p, &expected, 31), 0);
        }
        EXPECT_EQ(cut, 30);  // starts S - 30 to S - 1; the one at S - 31 ends on the last byte
    }
}

TEST(SampleMap, ReaderBehindALapGetsTheNewestBytesAndRealigns)
{
    const std::string name = UniqueName("lap");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    TClsDaqMM reader;
    ASSERT_TRUE(reader.SetOpenMemory(true, name));
    for (int i = 0; i < 100; ++i)
        w.Write(i);
    int length = 0;
    const uint8_t* p = reader.GetData(length);
    // The whole ring: records 34 to 99, after the last byte of record 33.
    EXPECT_EQ(length, 2047);
    EXPECT_NE(length % 31, 0) << "the batch starts inside a record";
    std::vector<TDAQData> got = Records(p, length);
    ASSERT_EQ(got.size(), 66u);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(double(got[k].Value), double(Record(34 + int(k)).Value));
    w.Write(100);
    p = reader.GetData(length);
    ASSERT_EQ(length, 31);
    got = Records(p, length);
    ASSERT_EQ(got.size(), 1u);
    const TDAQData e = Record(100);
    EXPECT_EQ(std::memcmp(&got[0], &e, sizeof e), 0);
    // Lapped again since that read (67 records, 2077 bytes; the indexes are 29 bytes apart): the
    // newest 66 come, 102 to 167.
    for (int i = 101; i <= 167; ++i)
        w.Write(i);
    p = reader.GetData(length);
    EXPECT_EQ(length, 2047);
    got = Records(p, length);
    ASSERT_EQ(got.size(), 66u);
    EXPECT_EQ(double(got.front().Value), double(Record(102).Value));
    EXPECT_EQ(double(got.back().Value), double(Record(167).Value));
}

TEST(SampleMap, TenCharacterTextComesBackWithoutRunningOn)
{
    const std::string name = UniqueName("text");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    TClsDaqMM reader;
    ASSERT_TRUE(reader.SetOpenMemory(true, name));
    TDAQData d;
    d.Decimals = -1;
    std::memcpy(d.Text, "ABCDEFGHIJ", 10);
    w.writer.WriteData(sizeof d, &d);
    int length = 0;
    const uint8_t* p = reader.GetData(length);
    ASSERT_EQ(length, 31);
    TDAQData back;
    std::memcpy(&back, p, sizeof back);
    EXPECT_EQ(std::string(back.Text, strnlen(back.Text, sizeof back.Text)), "ABCDEFGHIJ");
    EXPECT_EQ(int(back.Valid), 1);
    EXPECT_EQ(int(back.Decimals), -1);
}

TEST(SampleMap, AReaderWaitsForAWriteToEndBoundedAndThenReadsIt)
{
    const std::string name = UniqueName("inside");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    for (int i = 0; i < 3; ++i)
        w.Write(i);
    TClsDaqMM reader;
    reader.ReadOnly = true;
    reader.Timeout = 100;
    ASSERT_TRUE(reader.SetOpenMemory(true, name));
    // This process made the map and lives: its write may still end, so nothing is taken.
    SetInsideWrite(w.writer.MapMemory(), true);
    int length = -1;
    EXPECT_NE(reader.GetData(length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(reader.GetHeader(), nullptr);
    SetInsideWrite(w.writer.MapMemory(), false);
    const uint8_t* p = reader.GetData(length);
    ASSERT_EQ(length, 93) << "the records wait for the next read";
    const std::vector<TDAQData> got = Records(p, length);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const TDAQData e = Record(i);
        EXPECT_EQ(std::memcmp(&got[size_t(i)], &e, sizeof e), 0) << i;
    }
    ASSERT_NE(reader.GetHeader(), nullptr);
    EXPECT_EQ(int(reader.GetHeader()->WriteIndex), 93);
}

TEST(SampleMap, AReaderBesideABusyWriterGetsOnlyWholeRecordsInOrder)
{
    const std::string name = UniqueName("busy");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    TClsDaqMM reader;
    reader.ReadOnly = true;
    ASSERT_TRUE(reader.SetOpenMemory(true, name));
    constexpr int kRecords = 100000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kRecords; ++i)
            w.Write(i);
        done = true;
    });
    // Each batch holds whole records of consecutive writes, after those of the batch before; a
    // lap may lose records between batches, never mix or break one inside a batch.
    int last = -1, batches = 0, broken = 0, backwards = 0;
    for (bool finished = false; !finished;) {
        finished = done.load();  // one more read after the writer has ended
        int length = 0;
        const uint8_t* p = reader.GetData(length);
        const std::vector<TDAQData> got = Records(p, length);
        if (got.empty())
            continue;  // nothing new
        ++batches;
        const int first = int(got.front().Time - 46000.0);
        if (first <= last)
            ++backwards;
        for (size_t k = 0; k < got.size(); ++k) {
            const TDAQData e = Record(first + int(k));
            if (std::memcmp(&got[k], &e, sizeof e) != 0)
                ++broken;
        }
        last = first + int(got.size()) - 1;
    }
    writer.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(backwards, 0);
    // Lapped or not, the read after the writer's end gets the last record.
    EXPECT_EQ(last, kRecords - 1);
    EXPECT_GT(batches, 0);
}

TEST(SampleMap, WriterWritesOnlyWhileOpenAndAgainOnceReopened)
{
    // The writer keeps the mapping and the mutex at hand; closing must let both go.
    const std::string name = UniqueName("reopen");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    TClsDaqMM reader;
    ASSERT_TRUE(reader.SetOpenMemory(true, name));
    w.writer.Prefetch();  // before any write
    w.Write(1);
    int n = 0;
    const uint8_t* p = reader.GetData(n);
    std::vector<TDAQData> got = Records(p, n);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Value, 1.5);
    ASSERT_TRUE(w.writer.SetOpenMemory(false, {}));
    EXPECT_FALSE(w.writer.MapMemory());
    EXPECT_FALSE(w.writer.RequestOwnership());
    w.writer.Prefetch();
    w.Write(2);  // closed: goes nowhere
    reader.GetData(n);
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(w.writer.SetOpenMemory(true, name));
    w.Write(3);
    // A reopened writer starts at the ring's start again; a reader opened now reads from there.
    TClsDaqMM late;
    ASSERT_TRUE(late.SetOpenMemory(true, name));
    p = late.GetData(n);
    got = Records(p, n);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Value, 4.5);
    EXPECT_EQ(std::string(got[0].Text), "r3");
}

TEST(SampleMap, OpeningAndCreatingByName)
{
    // Missing map.
    TClsDaqMM reader;
    EXPECT_FALSE(reader.SetOpenMemory(true, UniqueName("missing")));
    EXPECT_FALSE(reader.IsOpen());
    int length = 5;
    EXPECT_EQ(reader.GetData(length), nullptr);
    EXPECT_EQ(length, 0);

    // A mapping whose header names another map.
    const std::string name = UniqueName("other");
    TfisSharedMemory other;
    other.ShareName = kDaqMapPrefix + name;
    other.Size = kDaqMapHeaderSize + kDaqMapRingSize;
    ASSERT_TRUE(other.CreateMemory());
    const TDAQMapHeader h = MakeHeader(name + "x");
    std::memcpy(other.MapMemory(), &h, sizeof h);
    EXPECT_FALSE(reader.SetOpenMemory(true, name));
    EXPECT_FALSE(reader.IsOpen());

    // A name taken.
    const std::string taken = UniqueName("taken");
    TWriter first;
    ASSERT_TRUE(first.Make(taken));
    TSharedMem second;
    EXPECT_FALSE(second.MakeMapFile(MakeHeader(taken)));

    // Tag names with characters shared object names refuse, and names cut to 99 characters.
    const std::string longName = DaqMapName(std::string(120, 'T'));
    EXPECT_EQ(longName.size(), 99u);
    for (const std::string& n : {longName, UniqueName("a/b\\c/d")}) {
        SCOPED_TRACE(n);
        TWriter w;
        ASSERT_TRUE(w.Make(n));
        w.Write(1);
        TClsDaqMM r;
        ASSERT_TRUE(r.SetOpenMemory(true, n));
        EXPECT_STREQ(r.GetHeader()->MapName, n.c_str());
        r.GetData(length);
        EXPECT_EQ(length, 31);
    }
}

TEST(SampleMap, HeaderThatDoesNotFitItsMappingIsRefused)
{
    struct Case {
        const char* name;
        int mapping;     // bytes of the shared object
        int ringSize;    // as the header says
        int writeIndex;
        const char* trace;  // "" when the map opens
    };
    const Case cases[] = {
        {"ring larger than the mapping", 2560, 1024 * 1024, 0, "RingSize 1048576"},
        {"ring one byte past the mapping", 512 + 2048, 2049, 0, "RingSize 2049"},
        {"zero ring", 512 + 2048, 0, 0, "RingSize 0"},
        {"negative ring", 512 + 2048, -4096, 0, "RingSize -4096"},
        {"ring smaller than a record", 512 + 2048, 31, 0, "RingSize 31"},
        {"write index past the ring", 512 + 2048, 2048, 2048, "WriteIndex 2048"},
        {"negative write index", 512 + 2048, 2048, -1, "WriteIndex -1"},
        {"mapping shorter than a header", 100, 2048, 0, "header size 512"},
        {"ring filling the mapping exactly", 512 + 100, 100, 99, ""},
    };
    const int trace = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(trace, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = UniqueName("bad");
        TfisSharedMemory creator;
        creator.ShareName = kDaqMapPrefix + name;
        creator.Size = c.mapping;
        ASSERT_TRUE(creator.CreateMemory());
        TDAQMapHeader h = MakeHeader(name);
        h.RingSize = c.ringSize;
        h.WriteIndex = c.writeIndex;
        std::memcpy(creator.MapMemory(), &h, std::min<size_t>(sizeof h, size_t(c.mapping)));

        TClsDaqMM reader;
        int length = -1;
        if (!*c.trace) {
            ASSERT_TRUE(reader.SetOpenMemory(true, name));
            EXPECT_NE(reader.GetData(length), nullptr);
            EXPECT_EQ(length, 99);
            continue;
        }
        EXPECT_FALSE(reader.SetOpenMemory(true, name));
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.GetData(length), nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(reader.GetHeader(), nullptr);
        const std::string line = vqxtest::ReceiveTraceLine(trace, name);
        EXPECT_NE(line.find("sample map " + name + " refused: " + c.trace), std::string::npos)
            << line;
    }
    vqxtest::UnbindOwnTraceSocket(trace);
}

TEST(SampleMap, MapNameHasTimeNumberAndTag)
{
    const std::string n = DaqMapName("1_AI1");
    ASSERT_GT(n.size(), 14u);
    EXPECT_EQ(n[13], '_');
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(n[size_t(i)])));
    EXPECT_EQ(n.substr(n.size() - 5), "1_AI1");
    const size_t digits = n.size() - 14 - 5;
    EXPECT_GE(digits, 1u);
    EXPECT_LE(digits, 4u);
}

TEST(ReadMapFile, EntriesIndexesAndReopen)
{
    const std::string name = UniqueName("tag");
    TWriter w;
    ASSERT_TRUE(w.Make(name));
    TIOList io;
    io.TagName = "1_AI1";
    io.MapName = name;
    TIOList missing;
    missing.TagName = "1_AI2";
    missing.MapName = UniqueName("gone");

    vqx::TReadMapFile empty;
    EXPECT_EQ(empty.Open(), 0);
    int length = 7;
    EXPECT_EQ(empty.GetData(0, length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(empty.GetHeader(0), nullptr);

    vqx::TReadMapFile rm;
    rm.Add(&io);
    rm.Add(&missing);
    rm.Add(&io);
    EXPECT_EQ(rm.Open(), 2);
    for (int bad : {-1, 3, 4}) {
        length = 7;
        EXPECT_EQ(rm.GetData(bad, length), nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(rm.GetHeader(bad), nullptr);
    }
    w.Write(1);
    w.Write(2);
    // Two entries of one tag read the same records independently.
    EXPECT_NE(rm.GetData(0, length), nullptr);
    EXPECT_EQ(length, 62);
    rm.GetData(2, length);
    EXPECT_EQ(length, 62);
    rm.GetData(0, length);
    EXPECT_EQ(length, 0);
    // The entry whose map failed to open.
    EXPECT_EQ(rm.GetData(1, length), nullptr);
    EXPECT_EQ(length, 0);
    ASSERT_NE(rm.GetHeader(0), nullptr);
    EXPECT_EQ(int(rm.GetHeader(0)->WriteIndex), 62);

    // Opening again starts each reader from ring index 1.
    EXPECT_EQ(rm.Open(), 2);
    EXPECT_EQ(rm.Open(), 2);
    rm.GetData(0, length);
    EXPECT_EQ(length, 62);

    // Delete takes the later entry of a tag added twice.
    w.Write(3);
    rm.Delete(&io);
    EXPECT_EQ(rm.Count(), 2);
    rm.GetData(0, length);
    EXPECT_EQ(length, 31) << "the first entry stays, with its own read index";
    rm.Delete(&io);
    EXPECT_EQ(rm.Count(), 1);
    rm.Close();
    EXPECT_EQ(rm.GetData(0, length), nullptr);
    rm.Clear();
    EXPECT_EQ(rm.Count(), 0);
}

namespace {

// Runs body in a child process; answers its id.
template <class F>
pid_t Child(F body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

bool ReadByte(int fd, char expected)
{
    // The other side holds a write end of the pipe too: a side that gave up never closes it.
    return vqxtest::ReadByteWithin(fd, expected, 60000);
}

// The child's wait status; -1 when it did not end in time (it is killed then).
int WaitExit(pid_t pid) { return vqxtest::WaitForChild(pid, 60); }

// A child that runs body (false: it failed), tells this process so and waits to be killed. Its
// pid, once it told; -1 when it did not within the bound (it is killed then).
template <class F>
pid_t WaitingChild(F body)
{
    int toParent[2];
    if (pipe(toParent) != 0)
        return -1;
    const pid_t pid = Child([&] {
        if (!body())
            return;
        (void)!write(toParent[1], "m", 1);
        pause();
    });
    const bool told = ReadByte(toParent[0], 'm');
    close(toParent[0]);
    close(toParent[1]);
    if (!told) {
        kill(pid, SIGKILL);
        WaitExit(pid);
        return -1;
    }
    return pid;
}

// The file of a map's object under /dev/shm: suffix "" the map, "_Mutex" and
// kDaqMapMutexSuffix its mutexes.
std::string MapObjectFile(const std::string& name, const char* suffix = "")
{
    return "/dev/shm" + vqx::SharedObjectName(DaqMapObjectName(kDaqMapPrefix + name)) + suffix;
}

}  // namespace

TEST(SampleMapProcesses, ReaderInAnotherProcessGetsTheWritersRecords)
{
    const std::string name = UniqueName("proc");
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = Child([&] {
        TWriter w;
        const bool ok = w.Make(name);
        if (write(toParent[1], ok ? "m" : "x", 1) != 1 || !ok)
            return;
        for (int i = 0; i < 40; ++i)
            w.Write(i);
        (void)!write(toParent[1], "a", 1);
        ReadByte(toChild[0], 'n');
        for (int i = 40; i < 140; ++i)
            w.Write(i);
        (void)!write(toParent[1], "b", 1);
        ReadByte(toChild[0], 'q');  // the map lives until the reader is done
    });
    ASSERT_GT(pid, 0);
    vqxtest::TChildGuard child(pid);
    ASSERT_TRUE(ReadByte(toParent[0], 'm'));
    TIOList io;
    io.MapName = name;
    io.TagName = "1_AI1";
    vqx::TReadMapFile rm;
    rm.Add(&io);
    ASSERT_EQ(rm.Open(), 1);
    ASSERT_TRUE(ReadByte(toParent[0], 'a'));
    int length = 0;
    const uint8_t* p = rm.GetData(0, length);
    std::vector<TDAQData> got = Records(p, length);
    ASSERT_EQ(got.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const TDAQData e = Record(i);
        EXPECT_EQ(std::memcmp(&got[size_t(i)], &e, sizeof e), 0) << i;
    }
    ASSERT_EQ(write(toChild[1], "n", 1), 1);
    ASSERT_TRUE(ReadByte(toParent[0], 'b'));
    // 100 records are more than a lap: the ring's newest 66 come (74 to 139), the oldest are lost.
    p = rm.GetData(0, length);
    EXPECT_EQ(length, 2047);
    got = Records(p, length);
    ASSERT_EQ(got.size(), 66u);
    EXPECT_EQ(double(got.back().Value), double(Record(139).Value));
    EXPECT_EQ(double(got.front().Value), double(Record(74).Value));
    ASSERT_EQ(write(toChild[1], "q", 1), 1);
    EXPECT_EQ(child.Wait(60), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST(SampleMapProcesses, MapsOfAWriterKilledAfterMakingThemAreMadeAnewByTheNextWriter)
{
    // Another program (or test) cleaning up dead maps on this machine may remove them first. Seen
    // before the next writer makes its map, the new map is made without this process telling of
    // it; taken between that look and the make, the round is run again, a bounded number of times.
    // A writer that never tells of the maps it replaces fails every round.
    const int trace = vqxtest::BindOwnTraceSocket(60000);
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 5) << "the dead writer's maps were taken by another cleaner in every round";
        const std::string names[] = {UniqueName("crashA"), UniqueName("crashB")};
        const pid_t pid = WaitingChild([&] {
            auto* a = new TWriter;  // kept until the kill
            auto* b = new TWriter;
            if (!a->Make(names[0]) || !b->Make(names[1]))
                return false;
            for (int i = 0; i < 5; ++i)
                a->Write(i);
            return true;
        });
        ASSERT_GT(pid, 0);
        vqxtest::TChildGuard child(pid);
        // While the writer lives, its maps are its own.
        TSharedMem intruder;
        EXPECT_FALSE(intruder.MakeMapFile(MakeHeader(names[0])));
        kill(pid, SIGKILL);
        child.Wait(60);

        bool taken = false;
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const bool left = access(MapObjectFile(name).c_str(), F_OK) == 0;
            TWriter next;
            ASSERT_TRUE(next.Make(name)) << "the dead writer's objects are replaced";
            if (left && vqxtest::ReceiveTraceLine(trace, name).find("which is gone") == std::string::npos)
                taken = true;
            TClsDaqMM reader;
            ASSERT_TRUE(reader.SetOpenMemory(true, name));
            next.Write(7);
            int length = 0;
            const uint8_t* p = reader.GetData(length);
            const std::vector<TDAQData> got = Records(p, length);
            ASSERT_EQ(got.size(), 1u) << "the ring starts empty, without the dead writer's records";
            EXPECT_EQ(double(got[0].Value), 7 * 1.5);
            EXPECT_EQ(int(reader.GetHeader()->OwnerPid), int(getpid()));
        }
        if (!taken)
            break;
    }
    vqxtest::UnbindOwnTraceSocket(trace);
}

TEST(SampleMapProcesses, MapsOfAWriterThatEndedAreRemovedBeforeItsParentReapsIt)
{
    // A killed program stays a zombie until its parent reaps it, which some parents take
    // seconds to do; it writes no more, and a program starting meanwhile removes its maps.
    // Another program cleaning up on this machine may take them first, or be halfway through
    // when this one looks: what is asserted holds whoever removes them.
    const std::string name = UniqueName("zombie");
    const pid_t pid = WaitingChild([&] {
        auto* w = new TWriter;  // kept until the kill
        if (!w->Make(name))
            return false;
        w->Write(1);
        return true;
    });
    ASSERT_GT(pid, 0);
    vqxtest::TChildGuard child(pid);
    kill(pid, SIGKILL);
    siginfo_t info{};
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            info.si_pid = 0;
            return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        },
        60000))
        << "the writer ended; it is left unreaped";

    RemoveDeadMaps();
    for (const char* suffix : {"", "_Mutex", kDaqMapMutexSuffix})
        EXPECT_TRUE(vqxtest::WaitFor([&] { return access(MapObjectFile(name, suffix).c_str(), F_OK) != 0; }, 60000))
            << "the ended writer's map is kept: " << suffix;
    EXPECT_NE(child.Wait(60), -1);
}

TEST(SampleMapProcesses, AWriterWhoseFirstThreadEndedWhileAnotherWritesOnKeepsItsMaps)
{
    // Such a process shows its first thread ended, as an ended process that is not yet reaped
    // does; but it still writes.
    const std::string name = UniqueName("leader");
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = Child([&] {
        auto* w = new TWriter;  // outlives the first thread
        if (!w->Make(name))
            return;
        std::thread([w] {
            for (int i = 0;; ++i) {
                w->Write(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }).detach();
        (void)!write(toParent[1], "m", 1);
        // This thread alone ends, without unwinding through the test's frames.
        syscall(SYS_exit, 0);
    });
    vqxtest::TChildGuard child(pid);
    ASSERT_TRUE(ReadByte(toParent[0], 'm'));
    close(toParent[0]);
    close(toParent[1]);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            std::ifstream in(stat);
            std::string line;
            std::getline(in, line);
            const size_t close = line.rfind(')');
            return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
        },
        60000))
        << "the first thread ended";

    const std::vector<std::string> removed = RemoveDeadMaps();
    EXPECT_EQ(std::find(removed.begin(), removed.end(), kDaqMapPrefix + name), removed.end());
    for (const char* suffix : {"", "_Mutex", kDaqMapMutexSuffix})
        EXPECT_EQ(access(MapObjectFile(name, suffix).c_str(), F_OK), 0) << "the living writer's map is removed: " << suffix;
    kill(pid, SIGKILL);
    EXPECT_NE(child.Wait(60), -1);
    RemoveDeadMaps();  // its maps, now of a writer that is gone
}

TEST(SampleMapProcesses, AWriterKilledInsideAWriteHoldsNoReaderUp)
{
    // A process that dies holding the map's mutex, or inside a write of a map it made (the
    // write count left odd): a reader with the default bound (5 s) reads the record before it.
    struct Case {
        const char* name;
        bool childMakesTheMap;
    };
    const Case cases[] = {{"mutex holder", false}, {"inside a write", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = UniqueName("killed");
        TWriter w;
        if (!c.childMakesTheMap) {
            ASSERT_TRUE(w.Make(name));
            w.Write(1);
        }
        int toParent[2];
        ASSERT_EQ(pipe(toParent), 0);
        const pid_t pid = Child([&] {
            if (c.childMakesTheMap) {
                TWriter own;
                if (!own.Make(name))
                    return;
                own.Write(1);
                SetInsideWrite(own.writer.MapMemory(), true);
                (void)!write(toParent[1], "h", 1);
                pause();
            }
            TClsDaqMM other;
            if (!other.SetOpenMemory(true, name) || !other.RequestOwnership())
                return;
            (void)!write(toParent[1], "h", 1);
            pause();
        });
        vqxtest::TChildGuard child(pid);
        ASSERT_TRUE(ReadByte(toParent[0], 'h'));
        // Opened while its writer lives: once it is dead, another program cleaning up on this
        // machine may remove its map's name, never a mapping that is open.
        TClsDaqMM reader;
        ASSERT_TRUE(reader.SetOpenMemory(true, name));
        kill(pid, SIGKILL);
        child.Wait(60);

        int length = 0;
        const uint8_t* p = reader.GetData(length);
        ASSERT_EQ(length, 31);
        const TDAQData e = Record(1);
        EXPECT_EQ(std::memcmp(p, &e, sizeof e), 0);
        if (!c.childMakesTheMap) {
            w.Write(2);
            reader.GetData(length);
            EXPECT_EQ(length, 31) << "the writer goes on";
        }
        close(toParent[0]);
        close(toParent[1]);
        if (c.childMakesTheMap) {
            // The killed writer's objects go as the next writer of the name replaces them; a
            // sweep of every dead map would take other tests' too.
            TWriter next;
            EXPECT_TRUE(next.Make(name));
        }
    }
}

namespace {
constexpr int kFaulted = 42;
extern "C" void ExitFaulted(int) { _exit(kFaulted); }
}  // namespace

TEST(SampleMapProcesses, AReaderThatWritesIntoItsViewFaultsAndTheMapStaysWhole)
{
    struct Case {
        const char* name;
        bool readOnly;
        int exitCode;
        double firstValue;  // of the map's first record afterwards
    };
    // The writer's own view is writable: the same write goes through there and shows.
    const Case cases[] = {{"reader", true, kFaulted, 1.5}, {"writer", false, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = UniqueName(c.name);
        TWriter w;
        ASSERT_TRUE(w.Make(name));
        w.Write(1);  // Value 1.5
        const pid_t pid = Child([&] {
            struct sigaction sa {};
            sa.sa_handler = ExitFaulted;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGSEGV, &sa, nullptr);
            sigaction(SIGBUS, &sa, nullptr);
            TClsDaqMM other;
            other.ReadOnly = c.readOnly;
            if (!other.SetOpenMemory(true, name))
                _exit(1);
            // The Value field of the ring's first record (ring index 1).
            const double v = -1;
            std::memcpy(other.MapMemory() + kDaqMapHeaderSize + 1 + 8, &v, sizeof v);
        });
        ASSERT_GT(pid, 0);
        const int status = WaitExit(pid);
        ASSERT_NE(status, -1) << "the child did not end in time";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        TClsDaqMM reader;
        reader.ReadOnly = true;
        ASSERT_TRUE(reader.SetOpenMemory(true, name));
        int length = 0;
        // GetData sets length: read it in a statement of its own, after the call.
        const uint8_t* bytes = reader.GetData(length);
        const std::vector<TDAQData> got = Records(bytes, length);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(double(got[0].Value), c.firstValue);
    }
}

// A map's header records the PID namespace and the boot of the process that made it: a program
// of another namespace sharing this /dev/shm (a container given the host's IPC) sees other ids,
// and must never take the owner of a map for gone by an id it cannot judge. The owner here is
// this very process, its start recorded wrong, so that its id names "a later process" to a
// judge that trusts it.
TEST(SampleMapProcesses, AnOwnerOfAnotherPidNamespaceIsNeverTakenForGone)
{
    struct stat ns {};
    ASSERT_EQ(stat("/proc/self/ns/pid", &ns), 0);
    struct Case {
        const char* What;
        uint64_t PidNs;  // recorded namespace
        bool OtherBoot;  // the recorded boot is not this one
        bool Removed;
    };
    const uint64_t own = uint64_t(ns.st_ino);
    const Case cases[] = {
        {"this namespace and boot", own, false, true},
        {"another namespace", own + 1, false, false},
        {"namespace not recorded", 0, false, false},
        {"an earlier boot", own + 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Another program cleaning up dead maps on this machine may take a removable map first:
        // the round runs again, a bounded number of times.
        for (int round = 0;; ++round) {
            ASSERT_LT(round, 5) << "another cleaner took the map in every round";
            const std::string name = UniqueName("ns");
            TWriter w;
            ASSERT_TRUE(w.Make(name));
            const int fd = shm_open(vqx::SharedObjectName(DaqMapObjectName(kDaqMapPrefix + name)).c_str(), O_RDWR, 0);
            ASSERT_GE(fd, 0);
            TDAQMapHeader h;
            ASSERT_EQ(pread(fd, &h, sizeof h, 0), ssize_t(sizeof h));
            EXPECT_EQ(h.OwnerPid, getpid());
            EXPECT_EQ(h.OwnerPidNs, own) << "the maker's namespace is recorded";
            EXPECT_TRUE(std::any_of(std::begin(h.OwnerBoot), std::end(h.OwnerBoot), [](uint8_t b) { return b; }));
            h.OwnerStart = 1;
            h.OwnerPidNs = c.PidNs;
            if (c.OtherBoot)
                h.OwnerBoot[0] ^= 0xFF;
            ASSERT_EQ(pwrite(fd, &h, sizeof h, 0), ssize_t(sizeof h));
            close(fd);

            const std::vector<std::string> removed = RemoveDeadMaps();
            const bool named = std::find(removed.begin(), removed.end(), kDaqMapPrefix + name) != removed.end();
            if (!c.Removed) {
                EXPECT_FALSE(named) << "a living owner's map is removed";
                break;
            }
            if (named) {
                EXPECT_NE(access(MapObjectFile(name).c_str(), F_OK), 0);
                break;
            }
        }
    }
}

// /dev/shm read-only, full, or with room for a map's mutex but not for the map: the map is refused
// with the system's reason and leaves nothing behind, the process goes on (a page taken only at
// the first write would end it with SIGBUS), and once there is room the map is made and written.
// Run in a fresh process with a mount namespace of its own, where one can be had.
TEST(SampleMapFolder, AFullOrReadOnlySharedMemoryFolderRefusesTheMapWithItsReason)
{
    if (!vqxtest::OwnMountsAvailable())
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseWithOwnMounts(
        "SampleMapFolder.DISABLED_RefusedMapsInAFreshProcess", "VQX_SHM_FOLDER_CHILD", 120));
}

TEST(SampleMapFolder, DISABLED_RefusedMapsInAFreshProcess)
{
    if (!std::getenv("VQX_SHM_FOLDER_CHILD"))
        GTEST_SKIP() << "runs only as the child of SampleMapFolder.AFullOrReadOnlySharedMemoryFolderRefusesTheMapWithItsReason";
    constexpr long kPage = 4096;
    struct Case {
        const char* What;
        bool ReadOnly;
        long PagesFree;  // what the filler leaves of the 16 pages
        int Error;
        bool PlainFits;  // a memory of one page and its mutex
    };
    const Case cases[] = {
        {"read-only", true, 16, EROFS, false},
        {"full", false, 0, ENOSPC, false},
        {"room for a mutex alone", false, 1, ENOSPC, false},
        {"room for the map's memory and one mutex, not its second", false, 2, ENOSPC, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(vqxtest::MountSmallShm(false, size_t(c.PagesFree * kPage)), "");
        struct statvfs st {};
        ASSERT_EQ(::statvfs("/dev/shm", &st), 0);
        ASSERT_EQ(long(st.f_bavail) * long(st.f_bsize), c.PagesFree * kPage) << "the folder is filled as the case asks";
        if (c.ReadOnly) {
            ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
        }
        const auto left = [] {
            std::vector<std::string> names;
            if (DIR* dir = opendir("/dev/shm")) {
                while (const dirent* e = readdir(dir))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        names.emplace_back(e->d_name);
                closedir(dir);
            }
            std::sort(names.begin(), names.end());
            return names;
        };

        const std::string name = UniqueName("room");
        TSharedMem creator;
        EXPECT_FALSE(creator.MakeMapFile(MakeHeader(name)));
        EXPECT_EQ(creator.Error(), c.Error) << std::strerror(creator.Error());
        EXPECT_FALSE(creator.IsOpen());
        if (!c.PlainFits) {
            vqx::TSharedMemory plain(name + "_plain");
            EXPECT_FALSE(plain.Open(size_t(kDaqMapHeaderSize + kDaqMapRingSize)));
            EXPECT_EQ(plain.Error(), c.Error) << std::strerror(plain.Error());
            EXPECT_EQ(plain.Data(), nullptr);
        }
        EXPECT_EQ(left(), c.PagesFree < 16 ? std::vector<std::string>{"filler"} : std::vector<std::string>{})
            << "a refused map leaves nothing of it";

        // Room again: the map is made, written and read.
        if (c.ReadOnly) {
            ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", MS_REMOUNT, "size=64k"), 0) << std::strerror(errno);
        }
        ::unlink("/dev/shm/filler");
        {
            TWriter w;
            ASSERT_TRUE(w.Make(name)) << std::strerror(w.creator.Error());
            EXPECT_EQ(w.creator.Error(), 0);
            for (int i = 0; i < 3; ++i)
                w.Write(i);
            TClsDaqMM reader;
            ASSERT_TRUE(reader.SetOpenMemory(true, name));
            int length = 0;
            const uint8_t* p = reader.GetData(length);
            ASSERT_EQ(length, 3 * int(sizeof(TDAQData)));
            const std::vector<TDAQData> got = Records(p, length);
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(double(got[2].Value), 3.0);
        }
        ASSERT_EQ(::umount("/dev/shm"), 0) << std::strerror(errno);
    }
}

// An end without the writers' own ends (the display's loss) removes by name every map this process
// made, with its two mutexes, and never a map another living process made; a writer and a reader
// that hold one mapped go on.
TEST(SampleMapProcesses, AnEndWithoutTheWritersRemovesThisProcesssOwnMapsOnly)
{
    const std::string mine = UniqueName("own"), second = UniqueName("own2"), other = UniqueName("other");
    TWriter a, b, o;
    ASSERT_TRUE(a.Make(mine));
    ASSERT_TRUE(b.Make(second));
    ASSERT_TRUE(o.Make(other));
    // The third as another program made it: that program (the parent) runs, its start not recorded,
    // so no cleaner takes it for gone either.
    {
        const int fd = shm_open(vqx::SharedObjectName(DaqMapObjectName(kDaqMapPrefix + other)).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        TDAQMapHeader h;
        ASSERT_EQ(pread(fd, &h, sizeof h, 0), ssize_t(sizeof h));
        h.OwnerPid = getppid();
        h.OwnerStart = 0;
        ASSERT_EQ(pwrite(fd, &h, sizeof h, 0), ssize_t(sizeof h));
        close(fd);
    }
    TClsDaqMM reader;
    reader.ReadOnly = true;
    ASSERT_TRUE(reader.SetOpenMemory(true, mine));

    std::vector<std::string> removed = RemoveOwnMaps();
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{kDaqMapPrefix + mine, kDaqMapPrefix + second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const std::string& name : {mine, second}) {
        SCOPED_TRACE(name);
        const std::string object = DaqMapObjectName(kDaqMapPrefix + name);
        for (const char* suffix : {"", "_Mutex", kDaqMapMutexSuffix})
            EXPECT_NE(access(("/dev/shm" + vqx::SharedObjectName(object + suffix)).c_str(), F_OK), 0) << suffix;
    }
    EXPECT_EQ(access(MapObjectFile(other).c_str(), F_OK), 0) << "another living program's map is removed";
    ASSERT_NE(reader.GetHeader(), nullptr);
    EXPECT_EQ(int(reader.GetHeader()->OwnerPid), int(getpid())) << "the reader's mapping stays";
    // The writer's mapping stays too: what it writes now, the reader reads.
    a.Write(1);
    int length = 0;
    const uint8_t* bytes = reader.GetData(length);
    ASSERT_NE(bytes, nullptr);
    const std::vector<TDAQData> read = Records(bytes, length);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Value, 1.5);
    EXPECT_EQ(RemoveOwnMaps(), std::vector<std::string>{}) << "nothing of this process is left";
}
