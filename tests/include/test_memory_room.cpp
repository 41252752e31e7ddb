// The room a window may fill: the least of the address-space limit, the machine's MemAvailable and
// the control group's limit, less what is kept back for painting.
#include <gtest/gtest.h>

#include "../common/AddressRoom.h"
#include "MemoryRoom.h"
#include "../common/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>

namespace {

constexpr long long MB = 1LL << 20;

void WriteText(const QString& path, const char* text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

bool AddressSpaceLimited()
{
    rlimit lim{};
    return getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY;
}

struct TSourcesGuard {
    TSourcesGuard(const QString& meminfo, const QString& cgroup)
    {
        vqx::SetMemorySources(meminfo.toStdString(), cgroup.toStdString());
    }
    ~TSourcesGuard() { vqx::SetMemorySources({}, {}); }
};

}  // namespace

// Each figure the machine gives, alone and together: the least wins, the reserve of 16 MB comes
// off it, and a group at or over its limit leaves nothing.
TEST(MemoryRoom, TheLeastOfMemAvailableAndTheControlGroupLessTheReserve)
{
    if (AddressSpaceLimited())
        GTEST_SKIP() << "an address-space limit is set for the whole test run";
    QTemporaryDir dir;
    struct TCase {
        const char* Name;
        const char* Meminfo;     // nullptr: no such file
        const char* Max;         // memory.max (v2) or memory.limit_in_bytes (v1); nullptr: none
        const char* Current;     // memory.current or memory.usage_in_bytes
        bool V1;
        long long Room, Record;  // MemoryRoom and RecordRoom
        const char* Stat = nullptr;  // memory.stat; nullptr: none
    };
    const char* const meminfo200 = "MemTotal:        1000000 kB\nMemFree:            5000 kB\nMemAvailable:     204800 kB\n";
    const TCase cases[] = {
        {"MemAvailable alone", meminfo200, "max", "0", false, 209715200, 192937984},
        {"a group's limit below it", meminfo200, "104857600", "31457280", false, 73400320, 56623104},
        {"a group with room beyond it", meminfo200, "1073741824", "0", false, 209715200, 192937984},
        {"a v1 group without a limit", meminfo200, "9223372036854771712", "31457280", true, 209715200, 192937984},
        {"a v1 group with one", meminfo200, "52428800", "10485760", true, 41943040, 25165824},
        {"a group over its limit", meminfo200, "104857600", "115343360", false, 0, 0},
        {"less available than the reserve", "MemAvailable:       8192 kB\n", "max", "0", false, 8388608, 0},
        {"a group alone", "MemTotal: 1000 kB\n", "62914560", "0", false, 62914560, 46137344},
        // A group that has read or written much sits at its limit: its page cache is taken back
        // before the group is refused a page. 100 MB used, 80 MB of it cache: 80 MB of room.
        {"a group at its limit with page cache", meminfo200, "104857600", "104857600", false, 83886080, 67108864,
         "anon 20971520\nfile 83886080\nactive_file 20971520\ninactive_file 62914560\nunevictable 0\n"},
        // v1 counts its own lists apart from its subtree's ("total_"), which its use includes:
        // 50 MB used, 10 + 30 MB of the subtree's cache, so 40 MB of room.
        {"a v1 group at its limit with page cache", meminfo200, "52428800", "52428800", true, 41943040, 25165824,
         "cache 41943040\nactive_file 1048576\ninactive_file 1048576\ntotal_active_file 10485760\n"
         "total_inactive_file 31457280\n"},
        // A stat read mid-change may name more cache than the use it is part of: no more than the
        // whole use comes off, so the room never passes the limit. 100 MB.
        {"more cache than use", meminfo200, "104857600", "31457280", false, 104857600, 88080384,
         "active_file 52428800\ninactive_file 52428800\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = dir.filePath(QString::fromUtf8(c.Name).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString meminfo = folder + "/meminfo";
        WriteText(meminfo, c.Meminfo);
        WriteText(folder + (c.V1 ? "/memory.limit_in_bytes" : "/memory.max"), c.Max);
        WriteText(folder + (c.V1 ? "/memory.usage_in_bytes" : "/memory.current"), c.Current);
        if (c.Stat)
            WriteText(folder + "/memory.stat", c.Stat);
        const TSourcesGuard sources(meminfo, folder);
        EXPECT_EQ(vqx::MemoryRoom(), c.Room);
        EXPECT_EQ(vqx::RecordRoom(), c.Record);
        // 1000 items of 1 KB fit every room above 16 MB and more.
        EXPECT_EQ(vqx::RoomFor(1000, 1024), c.Record >= 1024000);
    }

    // With no figure at all the room is unknown, and nothing is refused on a guess.
    const TSourcesGuard none(dir.filePath("no_meminfo"), dir.filePath("no_group"));
    EXPECT_EQ(vqx::MemoryRoom(), -1);
    EXPECT_EQ(vqx::RecordRoom(), -1);
    EXPECT_TRUE(vqx::RoomFor(1LL << 40, 1024));
}

// On the machine the tests run on, with no limit set, the room is still a figure: the window
// checks against MemAvailable rather than treating "no limit" as "unlimited".
TEST(MemoryRoom, AMachineWithoutLimitsStillHasAFigure)
{
    EXPECT_GT(vqx::MemoryRoom(), 0);
    EXPECT_GE(vqx::RecordRoom(), 0);
    // No machine the tests run on has a petabyte to give.
    EXPECT_FALSE(vqx::RoomFor(1LL << 40, 1024));
}

// The environment names the sources for a whole process, as an operator's check or a child
// process uses them. Run by the case below with the sources' names set.
TEST(MemoryRoom, DISABLED_SourcesNamedByTheEnvironment)
{
    const char* meminfo = std::getenv("VQX_MEMINFO_FILE");
    const char* group = std::getenv("VQX_CGROUP_DIR");
    ASSERT_TRUE(meminfo && group);
    WriteText(QString::fromUtf8(meminfo), "MemAvailable:     102400 kB\n");
    WriteText(QString::fromUtf8(group) + "/memory.max", "83886080");
    WriteText(QString::fromUtf8(group) + "/memory.current", "20971520");
    // 80 MB less 20 MB used: 60 MB; less 16 MB kept back: 44 MB.
    EXPECT_EQ(vqx::MemoryRoom(), 62914560);
    EXPECT_EQ(vqx::RecordRoom(), 46137344);
}

TEST(MemoryRoom, TheEnvironmentNamesTheSources)
{
    if (AddressSpaceLimited())
        GTEST_SKIP() << "an address-space limit is set for the whole test run";
    QTemporaryDir dir;
    VQX_EXPECT_CASE_PASSES("MemoryRoom.DISABLED_SourcesNamedByTheEnvironment",
                           {{"VQX_MEMINFO_FILE", dir.filePath("meminfo").toStdString()},
                            {"VQX_CGROUP_DIR", dir.path().toStdString()}},
                           60);
}

// In a fresh process no pool thread runs: each of the pool's threads keeps back its stack and
// its 64 MB arena besides the 16 MB, 2 threads of 1 MB stacks 16 + 2 x 65 = 146 MB; once both
// run, only the 16 MB are kept back. Under an address-space limit with more available than it
// leaves, the limit less that reserve is the room (the process maps a little more meanwhile,
// never less). Run by the case below.
TEST(MemoryRoom, DISABLED_ReserveInAFreshProcess)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(2);
    pool->setStackSize(1u << 20);
    ASSERT_EQ(vqx::PooledThreadsRunning(), 0);
    EXPECT_EQ(vqx::AddressSpaceReserve(), 146 * MB);
    {
        QTemporaryDir dir;
        WriteText(dir.filePath("meminfo"), "MemAvailable:  104857600 kB\n");
        const TSourcesGuard sources(dir.filePath("meminfo"), dir.filePath("no_group"));
        const vqxtest::TRecordRoomLimit limit(40 * MB);
        ASSERT_TRUE(limit.Set);
        const long long room = vqx::RecordRoom();
        EXPECT_LE(room, 40 * MB);
        EXPECT_GT(room, 30 * MB);
    }
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 2; ++i)
        pool->start([&] {
            ++started;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    EXPECT_TRUE(vqxtest::WaitFor([&] { return started == 2; }, 60000));
    EXPECT_EQ(vqx::PooledThreadsRunning(), 2);
    EXPECT_EQ(vqx::AddressSpaceReserve(), 16 * MB);
    release = true;
    pool->waitForDone();
}

TEST(MemoryRoom, TheAddressSpaceReserveCountsThePoolThreadsStillToStart)
{
    // The child's allocations are traced through Qt's own frames as well, so that the block Qt's
    // pool may leave when its threads end with the process (tests/lsan.supp) is told from ours.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan && *asan ? asan + std::string(":") : "") + "fast_unwind_on_malloc=0";
    VQX_EXPECT_CASE_PASSES("MemoryRoom.DISABLED_ReserveInAFreshProcess", {{"ASAN_OPTIONS", options}}, 60);
}

// Pool threads that ended leave their stacks in the C library's cache and their malloc arenas
// free, both mapped already: the threads that start next take them, so the reserve counts none of
// them again. Two threads of 1 MB stacks run at once, each allocates (which gives it an arena of
// the C library's allocator), and both end: 16 MB is kept back, as while they ran. Under
// AddressSanitizer allocations never reach the C library's allocator, so no arena is left to take
// and each thread still to start counts its 64 MB: 16 + 2 x 64 = 144 MB. Run by the case below.
TEST(MemoryRoom, DISABLED_ReserveAfterThePoolThreadsEnded)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(2);
    pool->setStackSize(1u << 20);
    pool->setExpiryTimeout(20);
    ASSERT_EQ(vqx::PooledThreadsRunning(), 0);
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i)
        pool->start([&] {
            ++started;
            // Both at once, so that each has a thread and an arena of its own.
            while (started < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            volatile char* bytes = new char[1000];
            bytes[0] = 1;
            delete[] bytes;
        });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return started == 2; }, 60000));
    pool->waitForDone(10000);
    ASSERT_TRUE(vqxtest::WaitFor([] { return vqx::PooledThreadsRunning() == 0; }, 60000));
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    EXPECT_EQ(vqx::AddressSpaceReserve(), 144 * MB);
#else
    EXPECT_EQ(vqx::AddressSpaceReserve(), 16 * MB);
#endif
}

TEST(MemoryRoom, TheAddressSpaceReserveCountsNoStackOrArenaThatEndedThreadsLeft)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's allocator makes no C-library arenas and maps its own; the AddressSanitizer "
                    "build checks the figure";
#endif
#endif
    VQX_EXPECT_CASE_PASSES("MemoryRoom.DISABLED_ReserveAfterThePoolThreadsEnded", {}, 60);
}
