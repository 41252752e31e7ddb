#include "MemoryRoom.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vqx {

namespace {

std::atomic<long long> g_room{-1};
std::mutex g_sourcesLock;
std::string g_meminfo;
std::string g_cgroupDir;

// A limit this large is a control group's way of saying "none" (cgroup v1 writes 2^63 less a page).
constexpr long long kNoGroupLimit = 1LL << 62;

std::string Source(const std::string& set, const char* environment)
{
    if (!set.empty())
        return set;
    const char* named = std::getenv(environment);
    return named ? std::string(named) : std::string();
}

// The first number of a file, or -1 when it has none ("max" included).
long long FileNumber(const std::string& path)
{
    std::ifstream f(path);
    long long value = -1;
    if (!(f >> value))
        return -1;
    return value;
}

long long AddressRoom()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return -1;
    long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const long long used = pages * static_cast<long long>(sysconf(_SC_PAGESIZE));
    return std::max(0LL, static_cast<long long>(lim.rlim_cur) - used);
}

long long AvailableMemory(const std::string& meminfo)
{
    std::ifstream f(meminfo.empty() ? "/proc/meminfo" : meminfo);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("MemAvailable:", 0) != 0)
            continue;
        long long kb = -1;
        std::istringstream(line.substr(13)) >> kb;
        return kb < 0 ? -1 : kb * 1024;
    }
    return -1;
}

// The group's page cache on its file lists, which the kernel takes back before it refuses the
// group a page: its use counts it, so a group that has read or written much sits at its limit.
// From memory.stat: v1 gives the whole subtree under "total_", v2's figures are the subtree's.
long long ReclaimableFilePages(const std::string& dir)
{
    std::ifstream f(dir + "/memory.stat");
    long long own = 0, subtree = 0;
    bool hasSubtree = false;
    std::string key;
    long long value = 0;
    while (f >> key >> value) {
        if (key == "active_file" || key == "inactive_file") {
            own += std::max(0LL, value);
        } else if (key == "total_active_file" || key == "total_inactive_file") {
            subtree += std::max(0LL, value);
            hasSubtree = true;
        }
    }
    return hasSubtree ? subtree : own;
}

// What one group may still charge: its limit less its use, its reclaimable page cache not
// counted as used; -1 when it has no limit.
long long GroupLevelRoom(const std::string& dir, const char* maxFile, const char* currentFile)
{
    const long long limit = FileNumber(dir + "/" + maxFile);
    if (limit < 0 || limit >= kNoGroupLimit)
        return -1;
    const long long used = std::max(0LL, FileNumber(dir + "/" + currentFile));
    const long long cache = std::min(used, ReclaimableFilePages(dir));
    return std::max(0LL, limit - (used - cache));
}

// The least room of a group and every parent up to the hierarchy's mount; -1 when none limits.
long long GroupChainRoom(const std::string& mount, std::string path, const char* maxFile, const char* currentFile)
{
    long long room = -1;
    for (;;) {
        const long long level = GroupLevelRoom(mount + path, maxFile, currentFile);
        if (level >= 0)
            room = room < 0 ? level : std::min(room, level);
        if (path.empty() || path == "/")
            return room;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

long long GroupRoom(const std::string& injectedDir)
{
    if (!injectedDir.empty()) {
        const long long v2 = GroupLevelRoom(injectedDir, "memory.max", "memory.current");
        return v2 >= 0 ? v2 : GroupLevelRoom(injectedDir, "memory.limit_in_bytes", "memory.usage_in_bytes");
    }
    // "0::/path" names the unified (v2) group; "N:...memory...:/path" a v1 memory group.
    std::ifstream f("/proc/self/cgroup");
    std::string line;
    long long room = -1;
    const auto least = [&room](long long r) {
        if (r >= 0)
            room = room < 0 ? r : std::min(room, r);
    };
    while (std::getline(f, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.rfind("0::", 0) == 0) {
            least(GroupChainRoom("/sys/fs/cgroup", path, "memory.max", "memory.current"));
            least(GroupChainRoom("/sys/fs/cgroup/unified", path, "memory.max", "memory.current"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            least(GroupChainRoom("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes"));
        }
    }
    return room;
}

struct TRooms {
    long long Address = -1;   // under the address-space limit
    long long Available = -1; // the machine's MemAvailable
    long long Group = -1;     // the control group's
};

TRooms Rooms()
{
    std::string meminfo, cgroupDir;
    {
        const std::lock_guard<std::mutex> hold(g_sourcesLock);
        meminfo = Source(g_meminfo, "VQX_MEMINFO_FILE");
        cgroupDir = Source(g_cgroupDir, "VQX_CGROUP_DIR");
    }
    return {AddressRoom(), AvailableMemory(meminfo), GroupRoom(cgroupDir)};
}

long long Least(std::initializer_list<long long> rooms)
{
    long long least = -1;
    for (long long r : rooms)
        if (r >= 0)
            least = least < 0 ? r : std::min(least, r);
    return least;
}

}  // namespace

long long MemoryRoom()
{
    const long long injected = g_room.load();
    if (injected >= 0)
        return injected;
    const TRooms r = Rooms();
    return Least({r.Address, r.Available, r.Group});
}

void SetMemoryRoom(long long bytes) { g_room = bytes; }

void SetMemorySources(const std::string& meminfo, const std::string& cgroupDir)
{
    const std::lock_guard<std::mutex> hold(g_sourcesLock);
    g_meminfo = meminfo;
    g_cgroupDir = cgroupDir;
}

namespace {

// The threads of the process besides the main one, and those of them Qt's pools run.
struct TTasks {
    int Others = 0;
    int Pooled = 0;
};

TTasks Tasks()
{
    TTasks t;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return t;
    int all = 0;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        ++all;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "Thread (pooled)")
            ++t.Pooled;
    }
    closedir(tasks);
    t.Others = std::max(0, all - 1);
    return t;
}

// The stack a pool thread gets: the pool's, else the process's stack limit (what a new
// thread's default is).
long long PoolStackSize()
{
    const QThreadPool* pool = QThreadPool::globalInstance();
    const long long set = pool ? static_cast<long long>(pool->stackSize()) : 0;
    if (set > 0)
        return set;
    rlimit lim{};
    return getrlimit(RLIMIT_STACK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? static_cast<long long>(lim.rlim_cur)
                                                                                 : 8LL << 20;
}

struct TMapped {
    int Stacks = 0;  // of the given size: a guard page, then the stack itself
    int Arenas = 0;  // malloc arenas besides the main one: 64 MB at a 64 MB boundary
};

// Counts the thread stacks and malloc arenas that the process maps now, whether a thread still
// uses them or not: a thread that ended leaves its arena for the next one and its stack in the
// C library's cache.
TMapped MappedThreadRegions(long long stackSize)
{
    TMapped m;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    struct TRegion {
        unsigned long long From = 0, To = 0;
        bool Writable = false, None = false, Anonymous = false;
    };
    std::vector<TRegion> regions;
    while (std::getline(maps, line)) {
        TRegion r;
        char perms[5] = {};
        unsigned long long offset = 0, inode = 0;
        char dev[16] = {};
        int nameAt = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %llx %15s %llu %n", &r.From, &r.To, perms, &offset, dev, &inode,
                        &nameAt) < 6)
            continue;
        r.Writable = perms[0] == 'r' && perms[1] == 'w';
        r.None = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
        r.Anonymous = inode == 0 && (nameAt <= 0 || static_cast<size_t>(nameAt) >= line.size());
        regions.push_back(r);
    }
    const unsigned long long arena = static_cast<unsigned long long>(kPoolThreadArena);
    const unsigned long long stack = static_cast<unsigned long long>(stackSize);
    for (size_t i = 0; i + 1 < regions.size(); ++i) {
        const TRegion& a = regions[i];
        const TRegion& b = regions[i + 1];
        if (!a.Anonymous || !b.Anonymous || a.To != b.From)
            continue;
        // An arena: its used part, then the part not yet given out, ending 64 MB after its start.
        if (a.Writable && b.None && a.From % arena == 0 && b.To - a.From == arena)
            ++m.Arenas;
        // A stack: its guard page below, then the stack, the guard taken from the stack's size
        // or added to it (as the C library's version does).
        else if (a.None && b.Writable && a.To - a.From < b.To - b.From &&
                 (b.To - a.From == stack || b.To - b.From == stack))
            ++m.Stacks;
    }
    return m;
}

// What the pool's global instance may run at most, as the program or a test set it: fitting it
// to the address space lowers it, and this is what it goes back to.
std::mutex g_poolLock;
int g_poolCeiling = 0;  // 0: the pool was never lowered
int g_poolFitted = 0;   // what the last fit set

int PoolCeiling(const QThreadPool* pool)
{
    const int now = pool ? pool->maxThreadCount() : 1;
    const std::lock_guard<std::mutex> hold(g_poolLock);
    // Set by someone else since the last fit: that is the ceiling now.
    if (g_poolCeiling == 0 || now != g_poolFitted)
        return std::max(1, now);
    return std::max(1, g_poolCeiling);
}

struct TThreadCost {
    long long Stack = 0;
    int CachedStacks = 0;  // stacks of ended threads that new threads take first
    int FreeArenas = 0;    // arenas of ended threads that new threads take first
    int ArenasLeft = 0;    // arenas the C library may still make
    int Running = 0;       // pool threads running
    // What k threads more map.
    long long Of(int k) const
    {
        const long long stacks = std::max(0, k - CachedStacks);
        const long long arenas = std::min(std::max(0, k - FreeArenas), ArenasLeft);
        return stacks * Stack + arenas * kPoolThreadArena;
    }
};

TThreadCost ThreadCost()
{
    TThreadCost c;
    c.Stack = PoolStackSize();
    const TTasks tasks = Tasks();
    const TMapped mapped = MappedThreadRegions(c.Stack);
    c.Running = tasks.Pooled;
    // Every other thread may hold one of each: only what is mapped beyond them is free.
    c.CachedStacks = std::max(0, mapped.Stacks - tasks.Others);
    c.FreeArenas = std::max(0, mapped.Arenas - tasks.Others);
    // The C library makes at most 8 arenas a core, the main one among them.
    const long long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    c.ArenasLeft = static_cast<int>(std::max(0LL, 8 * cores - 1 - mapped.Arenas));
    return c;
}

}  // namespace

int PooledThreadsRunning() { return Tasks().Pooled; }

long long AddressSpaceReserve()
{
    const TThreadCost cost = ThreadCost();
    // Only the threads the pool may still start: up to its most as last fitted, since one the
    // fit left out never maps a stack or an arena.
    const QThreadPool* pool = QThreadPool::globalInstance();
    const int most = pool ? std::max(1, pool->maxThreadCount()) : 1;
    return kMemoryReserve + cost.Of(std::max(0, most - cost.Running));
}

int FitPoolToAddressSpace()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool)
        return 0;
    const int ceiling = PoolCeiling(pool);
    int fit = ceiling;
    const long long room = AddressRoom();
    if (room >= 0) {
        const TThreadCost cost = ThreadCost();
        int more = 0;
        while (cost.Running + more < ceiling && kMemoryReserve + cost.Of(more + 1) <= room)
            ++more;
        // The pool starts one thread whatever its most: that one comes out of kMemoryReserve.
        fit = std::max(1, cost.Running + more);
    }
    const std::lock_guard<std::mutex> hold(g_poolLock);
    if (fit != pool->maxThreadCount())
        pool->setMaxThreadCount(fit);
    g_poolCeiling = ceiling;
    g_poolFitted = fit;
    return fit;
}

long long RecordRoom()
{
    const long long injected = g_room.load();
    if (injected >= 0)
        return std::max(0LL, injected - kMemoryReserve);
    const TRooms r = Rooms();
    const auto less = [](long long room, long long reserve) { return room < 0 ? -1 : std::max(0LL, room - reserve); };
    // The pool's reserve reads every thread's name: only asked for under an address-space limit.
    // There the pool is fitted too, so that a paint after a refusal starts only the threads that
    // find their room.
    if (r.Address >= 0)
        FitPoolToAddressSpace();
    const long long address = r.Address < 0 ? -1 : less(r.Address, AddressSpaceReserve());
    return Least({address, less(r.Available, kMemoryReserve), less(r.Group, kMemoryReserve)});
}

bool RoomFor(long long count, long long bytesEach)
{
    const long long room = RecordRoom();
    return room < 0 || count <= 0 || count <= room / std::max(1LL, bytesEach);
}

std::string Megabytes(long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace vqx
