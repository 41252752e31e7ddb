#include "ClsDaqMM.h"

#include "SharedMemory.h"
#include "Tracedaq.h"

#include <QDateTime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>

namespace {
constexpr const char* kTraceFile = "ClsDaqMM";

// What /proc tells of process pid: its state letter, its threads and when it started, in clock
// ticks after boot (fields 3, 20 and 22 of its stat line); all 0 when it is gone.
struct TProcessStat {
    char State = 0;
    long Threads = 0;
    uint64_t Start = 0;
};
TProcessStat ReadProcessStat(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return {};
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // The command name may hold blanks and parentheses: the fields go on after the last ')'.
    const char* p = std::strrchr(line, ')');
    if (!p)
        return {};
    ++p;
    TProcessStat stat;
    for (int field = 3; field <= 22 && *p; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 3)
            stat.State = *p;
        else if (field == 20)
            stat.Threads = std::strtol(p, nullptr, 10);
        else if (field == 22)
            stat.Start = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    return stat;
}

uint64_t ProcessStart(int pid) { return ReadProcessStat(pid).Start; }

// Where this process's ids mean something: its PID namespace and its boot; 0 and zeros when
// /proc does not tell.
struct TOwnerScope {
    uint64_t PidNs = 0;
    uint8_t Boot[16] = {};
};

TOwnerScope ReadOwnerScope()
{
    TOwnerScope scope;
    struct stat ns {};
    if (stat("/proc/self/ns/pid", &ns) == 0)
        scope.PidNs = static_cast<uint64_t>(ns.st_ino);
    if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char text[64] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        // 32 hexadecimal digits with dashes between.
        int digits = 0;
        for (size_t i = 0; i < n && digits < 32; ++i) {
            const char c = text[i];
            const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (v < 0)
                continue;
            scope.Boot[digits / 2] = static_cast<uint8_t>(scope.Boot[digits / 2] << 4 | v);
            ++digits;
        }
        if (digits != 32)
            std::memset(scope.Boot, 0, sizeof scope.Boot);
    }
    return scope;
}

const TOwnerScope& OwnScope()
{
    static const TOwnerScope scope = ReadOwnerScope();
    return scope;
}

bool Recorded(const uint8_t (&boot)[16])
{
    return std::any_of(std::begin(boot), std::end(boot), [](uint8_t b) { return b != 0; });
}

bool OwnerGone(const TDAQMapHeader& h)
{
    const int pid = h.OwnerPid;
    if (pid <= 0)
        return false;
    const TOwnerScope& own = OwnScope();
    // A map of an earlier boot has no living owner, whatever its id means now.
    if (Recorded(h.OwnerBoot) && Recorded(own.Boot) && std::memcmp(h.OwnerBoot, own.Boot, sizeof own.Boot) != 0)
        return true;
    // A program in another PID namespace sharing this /dev/shm (a container given the host's IPC)
    // is invisible here, or its id names another process: only an owner known to share this
    // namespace can be judged by its id.
    if (h.OwnerPidNs == 0 || own.PidNs == 0 || h.OwnerPidNs != own.PidNs)
        return false;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const TProcessStat now = ReadProcessStat(pid);
    // A process that has ended but is not yet reaped by its parent writes no more. Its first
    // thread alone may have ended, the others going on: that process still writes.
    if ((now.State == 'Z' || now.State == 'X') && now.Threads <= 1)
        return true;
    // The id may have been given to a later process.
    return h.OwnerStart != 0 && now.Start != 0 && now.Start != h.OwnerStart;
}

// Removes the objects (map and both mutexes) of the map shareName, whose header h was read, when
// h names an owner that is gone; outcome ends the trace line.
bool UnlinkIfOwnerGone(const std::string& shareName, const TDAQMapHeader& h, const char* outcome)
{
    if (!OwnerGone(h))
        return false;
    const std::string name = DaqMapObjectName(shareName);
    for (const char* suffix : {"", "_Mutex", kDaqMapMutexSuffix})
        shm_unlink(vqx::SharedObjectName(name + suffix).c_str());
    TraceMessage(3, "sample map %s left by process %d, which is gone: %s", shareName.c_str(),
                 static_cast<int>(h.OwnerPid), outcome);
    return true;
}

// Removes the objects of the map shareName when its header names an owner that is gone.
bool RemoveDeadMap(const std::string& shareName)
{
    TDAQMapHeader h;
    {
        vqx::TSharedMemory old(DaqMapObjectName(shareName));
        if (!old.Open(kDaqMapHeaderSize) || old.Created() || old.Size() < size_t(kDaqMapHeaderSize))
            return false;
        std::memcpy(&h, old.Data(), sizeof h);
    }
    TRACE_PLACE("TSharedMem::MakeMapFile", kTraceFile);
    return UnlinkIfOwnerGone(shareName, h, "made anew");
}
}  // namespace

namespace {

// Hands every sample map's share name and header to remove, which removes it or not; the share
// names of the maps removed.
template <typename F>
std::vector<std::string> RemoveMapsWhere(F remove)
{
    std::vector<std::string> removed;
    // Where the system keeps its shared objects, each under its system name without the '/'.
    DIR* dir = opendir("/dev/shm");
    if (!dir)
        return removed;
    const std::string lead = vqx::SharedObjectName(kDaqMapPrefix).substr(1);
    std::vector<std::string> candidates;
    while (const dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        if (file.compare(0, lead.size(), lead) == 0)
            candidates.push_back(file);
    }
    closedir(dir);
    for (const std::string& file : candidates) {
        // Only a whole header whose name gives back this very object is a map; a mutex is smaller.
        const int fd = shm_open(("/" + file).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        TDAQMapHeader h;
        const ssize_t n = pread(fd, &h, sizeof h, 0);
        close(fd);
        if (n != ssize_t(sizeof h))
            continue;
        h.MapName[sizeof h.MapName - 1] = 0;
        const std::string shareName = std::string(kDaqMapPrefix) + h.MapName;
        if (vqx::SharedObjectName(DaqMapObjectName(shareName)) != "/" + file)
            continue;
        if (remove(shareName, h))
            removed.push_back(shareName);
    }
    return removed;
}

// This very process made the map (the same id, started at the same time, in the same namespace).
bool OwnMap(const TDAQMapHeader& h)
{
    const TOwnerScope& own = OwnScope();
    return h.OwnerPid == static_cast<int32_t>(getpid()) && h.OwnerPidNs == own.PidNs &&
           h.OwnerStart == ProcessStart(getpid()) && std::memcmp(h.OwnerBoot, own.Boot, sizeof own.Boot) == 0;
}

}  // namespace

std::vector<std::string> RemoveDeadMaps()
{
    return RemoveMapsWhere([](const std::string& shareName, const TDAQMapHeader& h) {
        TRACE_PLACE("RemoveDeadMaps", kTraceFile);
        return UnlinkIfOwnerGone(shareName, h, "removed");
    });
}

std::vector<std::string> RemoveOwnMaps()
{
    return RemoveMapsWhere([](const std::string& shareName, const TDAQMapHeader& h) {
        if (!OwnMap(h))
            return false;
        const std::string name = DaqMapObjectName(shareName);
        for (const char* suffix : {"", "_Mutex", kDaqMapMutexSuffix})
            shm_unlink(vqx::SharedObjectName(name + suffix).c_str());
        return true;
    });
}

std::string DaqMapName(const std::string& tagName)
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> number(0, 9999);
    std::string name = QDateTime::currentDateTime().toString("MMddHHmmsszzz").toStdString() + "_" +
                       std::to_string(number(generator)) + tagName;
    if (name.size() > 99)
        name.resize(99);
    return name;
}

std::string DaqMapObjectName(const std::string& shareName)
{
    std::string s = shareName;
    for (char& c : s)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return s;
}

// ---------------------------------------------------------------- TfisSharedMemory

TfisSharedMemory::TfisSharedMemory() = default;

TfisSharedMemory::~TfisSharedMemory()
{
    CloseMemory();
}

bool TfisSharedMemory::CreateMemory()
{
    if (m_map || Size <= 0)
        return false;
    const std::string name = DaqMapObjectName(ShareName);
    auto map = std::make_unique<vqx::TSharedMemory>(name);
    if (!map->Open(static_cast<size_t>(Size)))
        return Failed(map->Error());
    if (!map->Created())
        return Failed(EEXIST);
    auto mutex = std::make_unique<vqx::TNamedMutex>(name + kDaqMapMutexSuffix);
    if (!mutex->Open())
        return Failed(mutex->Error());
    m_error = 0;
    Hold(std::move(map), std::move(mutex));
    return true;
}

bool TfisSharedMemory::OpenMemory()
{
    if (m_map)
        return false;
    const std::string name = DaqMapObjectName(ShareName);
    auto map = std::make_unique<vqx::TSharedMemory>(name);
    if (ReadOnly) {
        // A reader's view: a fault in it can never write into a map other processes read.
        if (!map->OpenReadOnly())
            return false;
    } else if (!map->Open(static_cast<size_t>(Size > 0 ? Size : kDaqMapHeaderSize + kDaqMapRingSize)) ||
               map->Created()) {
        // Opening makes a missing object; one made here means there was no map (dropping it unlinks it).
        return false;
    }
    auto mutex = std::make_unique<vqx::TNamedMutex>(name + kDaqMapMutexSuffix);
    if (!mutex->Open() || mutex->Created())
        return false;
    Hold(std::move(map), std::move(mutex));
    return true;
}

void TfisSharedMemory::Hold(std::unique_ptr<vqx::TSharedMemory> map, std::unique_ptr<vqx::TNamedMutex> mutex)
{
    m_view = static_cast<uint8_t*>(map->Data());
    m_lock = mutex->Block();
    m_map = std::move(map);
    m_mutex = std::move(mutex);
}

size_t TfisSharedMemory::MappedSize() const
{
    return m_map ? m_map->Size() : 0;
}

bool TfisSharedMemory::UnMapMemory(void*)
{
    return m_map != nullptr;
}

bool TfisSharedMemory::CloseMemory()
{
    m_view = nullptr;
    m_lock = nullptr;
    m_mutex.reset();
    m_map.reset();
    return true;
}

bool TfisSharedMemory::RequestOwnership()
{
    if (!m_lock)
        return false;
    // A holder that died leaves the mutex recovered; the ring then holds at worst a broken
    // record, which readers skip like one cut by a lap.
    const vqx::TLockResult r = vqx::TNamedMutex::LockBlock(m_lock, Timeout);
    return r == vqx::TLockResult::Locked || r == vqx::TLockResult::Recovered;
}

bool TfisSharedMemory::ReleaseOwnership()
{
    if (!m_lock)
        return false;
    vqx::TNamedMutex::UnlockBlock(m_lock);
    return true;
}

// ---------------------------------------------------------------- TSharedMem

bool TSharedMem::MakeMapFile(TDAQMapHeader header)
{
    Size = header.RingSize + kDaqMapHeaderSize;
    ShareName = std::string(kDaqMapPrefix) + std::string(header.MapName, strnlen(header.MapName, sizeof header.MapName));
    header.OwnerPid = static_cast<int32_t>(getpid());
    header.OwnerStart = ProcessStart(getpid());
    header.OwnerPidNs = OwnScope().PidNs;
    std::memcpy(header.OwnerBoot, OwnScope().Boot, sizeof header.OwnerBoot);
    if (!CreateMemory() && !(RemoveDeadMap(ShareName) && CreateMemory()))
        return false;
    uint8_t* view = MapMemory();
    if (!view) {
        CloseMemory();
        return false;
    }
    std::memcpy(view, &header, sizeof header);
    UnMapMemory(view);
    return true;
}

// ---------------------------------------------------------------- TClsDaqMM

TClsDaqMM::~TClsDaqMM()
{
    SetOpenMemory(false, {});
}

bool TClsDaqMM::SetOpenMemory(bool open, const std::string& name)
{
    if (!open) {
        ReadBuffer.clear();
        ReadBuffer.shrink_to_fit();
        CloseMemory();
        return true;
    }
    ShareName = kDaqMapPrefix + name;
    ReadBuffer.clear();
    CloseMemory();
    Size = 0;
    if (!OpenMemory())
        return false;
    const uint8_t* view = MapMemory();
    if (!view) {
        CloseMemory();
        return false;
    }
    // Another process wrote the header: nothing in it is trusted before it fits the mapping.
    const size_t mapped = MappedSize();
    auto refuse = [&](const char* field, long long value) {
        TRACE_PLACE("TClsDaqMM::SetOpenMemory", kTraceFile);
        TraceMessage(2, "sample map %s refused: %s %lld (mapping of %zu bytes)", name.c_str(), field,
                     value, mapped);
        CloseMemory();
        return false;
    };
    if (mapped < size_t(kDaqMapHeaderSize))
        return refuse("header size", kDaqMapHeaderSize);
    TDAQMapHeader header;
    DaqMapLoad(&header, view, sizeof header);  // the fields checked here never change after creation
    UnMapMemory(const_cast<uint8_t*>(view));
    header.MapName[sizeof header.MapName - 1] = 0;
    if (name != header.MapName) {
        TRACE_PLACE("TClsDaqMM::SetOpenMemory", kTraceFile);
        TraceMessage(2, "sample map %s refused: MapName %s", name.c_str(), header.MapName);
        CloseMemory();
        return false;
    }
    // A ring must hold one whole record and lie inside the mapping.
    if (header.RingSize <= int(sizeof(TDAQData)) || header.RingSize > kDaqMapRingSize * 1024 ||
        size_t(kDaqMapHeaderSize) + size_t(header.RingSize) > mapped)
        return refuse("RingSize", header.RingSize);
    if (header.WriteIndex < 0 || header.WriteIndex >= header.RingSize)
        return refuse("WriteIndex", header.WriteIndex);
    Size = kDaqMapHeaderSize + header.RingSize;
    ReadBuffer.assign(static_cast<size_t>(header.RingSize), 0);
    Ring.Reset();
    // Read from the map's start, as the ring's indexes are.
    FReadSeq = 0;
    // Written on from where the map's count stands (even: a writer that died inside a write
    // left it odd), so that a reader's count never comes back to a value it has seen.
    FWriteSeq = (header.WriteSeq + 1u) & ~1u;
    return true;
}

namespace {
// The byte-by-byte push, for what the record path does not take; kept out of the writes.
[[gnu::noinline]] int PushBytes(TQueueMem<unsigned char>& ring, const unsigned char* data, int length)
{
    return ring.Push(data, length);
}
}  // namespace

inline int TClsDaqMM::PushRecord(const unsigned char* data, int length)
{
    const int size = Ring.Size;
    const int w = Ring.WriteIndex;
    const int r = Ring.ReadIndex;
    if (length >= size - 1 || w < 0 || w >= size || r < 0 || r >= size)
        return PushBytes(Ring, data, length);
    // The bytes go after the write index in at most two pieces, as Push would put them one by
    // one; the oldest bytes of a full ring give way. Both indexes lie in the ring, so each wraps
    // with one step back at most: no division on this path, taken for every sample.
    if (length == int(sizeof(TDAQData))) {
        // A record cut by the ring's end: the maps of a unit's points run in step, so every one
        // of them comes here in the same reply, once a lap.
        DaqMapStoreRecordAround(Ring.Buffer, w + 1, size, data);
    } else {
        const int first = std::min(length, size - 1 - w);
        DaqMapStore(Ring.Buffer + w + 1, data, static_cast<size_t>(first));
        DaqMapStore(Ring.Buffer, data + first, static_cast<size_t>(length - first));
    }
    const int count = w >= r ? w - r : w - r + size;
    const int held = std::min(count + length, size - 1);
    int written = w + length;
    if (written >= size)
        written -= size;
    int read = written - held;
    if (read < 0)
        read += size;
    Ring.WriteIndex = written;
    Ring.ReadIndex = read;
    return written;
}

void TClsDaqMM::WriteSlow(int length, const void* data)
{
    uint8_t* view = MapMemory();
    if (length <= 0 || !data || !view)
        return;
    BeginWrite(view);
    Ring.SetBuffer(view + kDaqMapHeaderSize, Size - kDaqMapHeaderSize);
    EndWrite(view, PushRecord(static_cast<const unsigned char*>(data), length));
}

template <class F>
bool TClsDaqMM::CopySteady(F copy) const
{
    const uint8_t* view = m_view;
    if (!view)
        return false;
    std::atomic_ref<uint32_t> seq = DaqMapWriteSeq(view);
    // A write takes well under a microsecond; a writer that stays inside one longer has been
    // stopped, or has died.
    constexpr int kSpins = 200;
    constexpr auto kNap = std::chrono::microseconds(50);
    constexpr auto kOwnerLook = std::chrono::milliseconds(10);
    std::chrono::steady_clock::time_point until{}, nextLook{};
    for (int attempt = 0;; ++attempt) {
        const uint32_t before = seq.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            copy();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq.load(std::memory_order_relaxed) == before)
                return true;
        }
        if (attempt < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (attempt == kSpins) {
            until = now + std::chrono::milliseconds(Timeout >= 0 ? Timeout : vqx::TNamedMutex::DefaultTimeoutMs);
            nextLook = now;
        }
        if ((before & 1u) != 0 && now >= nextLook) {
            nextLook = now + kOwnerLook;
            TDAQMapHeader owner;
            DaqMapLoad(&owner, view, sizeof owner);
            if (OwnerGone(owner)) {
                // At worst one record is broken; readers skip it like one cut by a lap.
                copy();
                return true;
            }
        }
        if (now >= until)
            return false;
        std::this_thread::sleep_for(kNap);
    }
}

uint8_t* TClsDaqMM::GetData(int& length)
{
    length = 0;
    if (!IsOpen())
        return nullptr;
    uint8_t* view = MapMemory();
    const int size = Size - kDaqMapHeaderSize;
    const int from = Ring.ReadIndex;
    if (!view || size <= 1 || from < 0 || from >= size || ReadBuffer.size() < size_t(size))
        return ReadBuffer.data();
    Ring.SetBuffer(view + kDaqMapHeaderSize, size);
    const unsigned char* ring = Ring.Buffer;
    int writeIndex = -1;
    int count = 0;
    uint32_t seq = 0;
    const bool steady = CopySteady([&] {
        seq = DaqMapWriteSeq(view).load(std::memory_order_relaxed);
        writeIndex = DaqMapWriteIndex(view).load(std::memory_order_relaxed);
        // A write index outside the ring would walk past the view.
        if (writeIndex < 0 || writeIndex >= size) {
            count = 0;
            return;
        }
        // Every write is one record: more of them since the last read than the ring holds have
        // lapped it, and the distance between the indexes no longer counts them (it may count
        // none). The ring's newest bytes are then all that is left of them.
        int start = from;
        if ((seq - FReadSeq) / 2 > static_cast<uint32_t>((size - 1) / int(sizeof(TDAQData))))
            start = writeIndex + 1 < size ? writeIndex + 1 : 0;
        // The bytes after start up to the write index, in at most two pieces.
        count = writeIndex >= start ? writeIndex - start : writeIndex - start + size;
        const int first = std::min(count, size - 1 - start);
        DaqMapLoad(ReadBuffer.data(), ring + start + 1, static_cast<size_t>(first));
        DaqMapLoad(ReadBuffer.data() + first, ring, static_cast<size_t>(count - first));
    });
    if (!steady || writeIndex < 0 || writeIndex >= size)
        return ReadBuffer.data();
    Ring.WriteIndex = writeIndex;
    Ring.ReadIndex = writeIndex;
    FReadSeq = seq;
    length = count;
    return ReadBuffer.data();
}

TDAQMapHeader* TClsDaqMM::GetHeader()
{
    if (!IsOpen() || !CopySteady([this] { DaqMapLoad(&Header, m_view, sizeof Header); }))
        return nullptr;
    return &Header;
}
