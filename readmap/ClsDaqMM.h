#pragma once
// Sample maps: one named shared-memory block per running IO point, a 512-byte TDAQMapHeader
// followed by a byte ring of TDAQData records. The writer (a unit plug-in) creates a map with
// TSharedMem and writes through a TClsDaqMM; every reader, in any process, opens it with a
// TClsDaqMM of its own and keeps its own read index. A map has one writer, which never waits:
// it marks each write in the header's WriteSeq (odd while it writes), and a reader keeps what it
// copied only when WriteSeq was even and the same before and after the copy. The map's named
// mutex is still made, for RequestOwnership.
#include "ClsQueueMem.h"
#include "DAQData.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(VQX_READMAP_LIBRARY)
#define VQX_READMAP_API __attribute__((visibility("default")))
#else
#define VQX_READMAP_API
#endif

namespace vqx {
class TSharedMemory;
class TNamedMutex;
struct TNamedMutexBlock;
}  // namespace vqx

inline constexpr int kDaqMapRingSize = 2048;
inline constexpr int kDaqMapHeaderSize = sizeof(TDAQMapHeader);
inline constexpr const char* kDaqMapPrefix = "DAQMM_";
inline constexpr const char* kDaqMapMutexSuffix = "_SMMutex";

// A name for a new map of the tag: local time "MMDDHHNNSSZZZ", "_", a number 0..9999, the tag;
// at most 99 characters.
VQX_READMAP_API std::string DaqMapName(const std::string& tagName);

// The name the system gets for a shared object: tag names may carry characters that shared
// object names refuse, so writers and readers both pass through this.
VQX_READMAP_API std::string DaqMapObjectName(const std::string& shareName);

// Removes every sample map, with its two mutexes, whose header names a creating process that no
// longer runs (a run killed before it could remove its own). Maps of a running process, and maps
// whose creator is not recorded, are never touched. The share names of the maps removed.
VQX_READMAP_API std::vector<std::string> RemoveDeadMaps();

// Removes every sample map this process made, with its two mutexes, by name: for an end without
// the units' own (the display's loss), as they would at theirs. Whoever has one mapped keeps it
// until it lets go. The share names of the maps removed.
VQX_READMAP_API std::vector<std::string> RemoveOwnMaps();

// The ring and the header's write index change under a reader's copy, which WriteSeq then tells
// apart. ThreadSanitizer cannot follow that check: there the bytes go one relaxed atomic each.
#if defined(__SANITIZE_THREAD__)
#define VQX_MAP_BYTES_ATOMIC 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQX_MAP_BYTES_ATOMIC 1
#endif
#endif

inline void DaqMapStore(unsigned char* to, const void* from, size_t n)
{
#ifdef VQX_MAP_BYTES_ATOMIC
    const auto* in = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < n; ++i)
        __atomic_store_n(to + i, in[i], __ATOMIC_RELAXED);
#else
    std::memcpy(to, from, n);
#endif
}

#ifndef VQX_MAP_BYTES_ATOMIC
// A record as four words; the last two overlap in byte 23. The caller has often just stored
// the record's time or value: each field is loaded by itself, as it was stored, so that the
// load takes it from the store; a load across two such stores would wait until both had
// reached the cache, and with them every store before (the maps and log lines of the samples
// before, often not in the cache yet).
struct TDaqRecordWords {
    uint64_t Time, Value, Tail1, Tail2;  // bytes 0, 8, 16 and 23 on
};
[[gnu::always_inline]] inline TDaqRecordWords DaqMapRecordWords(const unsigned char* from)
{
    static_assert(sizeof(TDAQData) == 31 && offsetof(TDAQData, Decimals) == 16);
    TDaqRecordWords w;
    std::memcpy(&w.Time, from, 8);
    std::memcpy(&w.Value, from + 8, 8);
    std::memcpy(&w.Tail1, from + 16, 8);
    std::memcpy(&w.Tail2, from + 23, 8);
    // Kept in registers apart: merged into wider loads they would straddle the stores again.
    asm("" : "+r"(w.Time), "+r"(w.Value), "+r"(w.Tail1), "+r"(w.Tail2));
    return w;
}

// The first N bytes of field at ring index at, round to index 0 past the end; the index after.
template <int N>
[[gnu::always_inline]] inline int DaqMapStoreAround(unsigned char* ring, int at, int size, uint64_t field)
{
    if (at + N <= size) {
        std::memcpy(ring + at, &field, N);
    } else {
        for (int k = 0; k < N; ++k, field >>= 8)
            ring[at + k < size ? at + k : at + k - size] = static_cast<unsigned char>(field);
    }
    at += N;
    return at < size ? at : at - size;
}
#endif

// One record into the ring.
inline void DaqMapStoreRecord(unsigned char* to, const unsigned char* from)
{
#ifdef VQX_MAP_BYTES_ATOMIC
    DaqMapStore(to, from, sizeof(TDAQData));
#else
    const TDaqRecordWords w = DaqMapRecordWords(from);
    std::memcpy(to, &w.Time, 8);
    std::memcpy(to + 8, &w.Value, 8);
    std::memcpy(to + 16, &w.Tail1, 8);
    std::memcpy(to + 23, &w.Tail2, 8);
#endif
}

// One record into a ring of size bytes from index at (at most size) on, going on at index 0
// past the ring's end. Loaded as DaqMapStoreRecord loads it; only the field that straddles the
// end is stored byte by byte.
inline void DaqMapStoreRecordAround(unsigned char* ring, int at, int size, const unsigned char* from)
{
#ifdef VQX_MAP_BYTES_ATOMIC
    for (int i = 0; i < int(sizeof(TDAQData)); ++i, ++at)
        __atomic_store_n(ring + (at < size ? at : at - size), from[i], __ATOMIC_RELAXED);
#else
    const TDaqRecordWords w = DaqMapRecordWords(from);
    if (at >= size)
        at -= size;
    at = DaqMapStoreAround<8>(ring, at, size, w.Time);
    at = DaqMapStoreAround<8>(ring, at, size, w.Value);
    at = DaqMapStoreAround<7>(ring, at, size, w.Tail1);  // bytes 16 to 22; Tail2 holds 23 to 30
    DaqMapStoreAround<8>(ring, at, size, w.Tail2);
#endif
}

inline void DaqMapLoad(void* to, const unsigned char* from, size_t n)
{
#ifdef VQX_MAP_BYTES_ATOMIC
    auto* out = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < n; ++i)
        out[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
#else
    std::memcpy(to, from, n);
#endif
}

// A map's views start on a page: the header's counters lie at their natural alignment.
static_assert(offsetof(TDAQMapHeader, WriteSeq) % alignof(uint32_t) == 0 &&
                  offsetof(TDAQMapHeader, WriteIndex) % alignof(int32_t) == 0,
              "the header's counters are read and written whole");
inline std::atomic_ref<uint32_t> DaqMapWriteSeq(const uint8_t* view)
{
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(view) + offsetof(TDAQMapHeader, WriteSeq)));
}
inline std::atomic_ref<int32_t> DaqMapWriteIndex(const uint8_t* view)
{
    return std::atomic_ref<int32_t>(
        *reinterpret_cast<int32_t*>(const_cast<uint8_t*>(view) + offsetof(TDAQMapHeader, WriteIndex)));
}

// How many leading bytes of a batch belong to a record broken by a lap of the ring; the whole
// records start after them.
inline int DaqBatchSkip(int length) { return length > 0 ? length % static_cast<int>(sizeof(TDAQData)) : 0; }

// A named mapping with its mutex ShareName + "_SMMutex".
class VQX_READMAP_API TfisSharedMemory {
public:
    std::string ShareName;
    int Timeout = -1;  // ms; negative: the mutex's own bound
    bool ReadOnly = false;

    TfisSharedMemory();
    virtual ~TfisSharedMemory();
    TfisSharedMemory(const TfisSharedMemory&) = delete;
    TfisSharedMemory& operator=(const TfisSharedMemory&) = delete;

    // A new mapping of Size zeroed bytes; false when one is held or the name is taken.
    bool CreateMemory();
    // The existing mapping of ShareName; false when none is there.
    bool OpenMemory();
    uint8_t* MapMemory() { return m_view; }
    bool UnMapMemory(void* view);
    bool CloseMemory();
    bool RequestOwnership();
    bool ReleaseOwnership();
    bool IsOpen() const { return m_map != nullptr; }
    // Bytes the open mapping really has (0 when none is open), whatever its header says.
    size_t MappedSize() const;
    // Why the last CreateMemory or OpenMemory failed (an errno value: EEXIST for a name taken).
    int Error() const { return m_error; }

private:
    void Hold(std::unique_ptr<vqx::TSharedMemory> map, std::unique_ptr<vqx::TNamedMutex> mutex);
    bool Failed(int error)
    {
        m_error = error;
        return false;
    }
    std::unique_ptr<vqx::TSharedMemory> m_map;
    std::unique_ptr<vqx::TNamedMutex> m_mutex;
    int m_error = 0;

protected:
    vqx::TNamedMutexBlock* m_lock = nullptr;  // the mutex's block as m_mutex holds it

    // Last: a derived map's writer keeps its own counters right after these two, on one line
    // with them.
public:
    int Size = 0;

protected:
    // The mapping as m_map holds it: a write reaches it from here, without a look into m_map.
    uint8_t* m_view = nullptr;
};

// The creator of a map.
class VQX_READMAP_API TSharedMem : public TfisSharedMemory {
public:
    // Creates the map and writes its header with this process as the owner. A map of that name
    // whose owner is gone (a writer that crashed) is removed and made anew; one whose owner lives
    // is not touched. Its memory is reserved as it is made: a full or read-only /dev/shm answers
    // false, with the reason in Error().
    bool MakeMapFile(TDAQMapHeader header);
    void CloseMapFile() { CloseMemory(); }
};

// The writer and reader of one map. A write takes Size and m_view, the base's last members, and
// Ring and FWriteSeq here, its first: one line of the object (it starts on a line), which
// Prefetch asks for.
// Aligned as a GNU attribute beside the export one: GCC takes no alignas after it.
class VQX_READMAP_API __attribute__((aligned(64))) TClsDaqMM : public TfisSharedMemory {
public:
    TQueueMem<unsigned char> Ring;  // first: near the members a write takes

private:
    uint32_t FWriteSeq = 0;  // the map's WriteSeq as this object, its writer, left it

public:
    std::vector<uint8_t> ReadBuffer;
    TDAQMapHeader Header{};

    // True when what a write takes of this object (Size to FWriteSeq) lies on one line.
    static constexpr bool WriteOnOneLine();
    ~TClsDaqMM() override;
    // Opens the map of name, or closes what is held (open false). False when the map is missing
    // or its header does not fit the mapping (another map's name, a ring the mapping does not
    // hold, a write index outside the ring); such a map is traced and nothing is read from it.
    bool SetOpenMemory(bool open, const std::string& name);
    // Appends bytes (one whole record) to the ring. One thread writes a map at a time.
    void WriteData(int length, const void* data)
    {
        // A record that ends before the ring's end, nearly every write, goes without a call.
        uint8_t* view = m_view;
        const int size = Size - kDaqMapHeaderSize;
        const int w = Ring.WriteIndex;
        const int r = Ring.ReadIndex;
        if (length != int(sizeof(TDAQData)) || !data || !view || w < 0 || r < 0 || r >= size ||
            w + length >= size) {
            WriteSlow(length, data);
            return;
        }
        BeginWrite(view);
        unsigned char* ring = view + kDaqMapHeaderSize;
        DaqMapStoreRecord(ring + w + 1, static_cast<const unsigned char*>(data));
        // As Push byte by byte: once the ring is full, each new byte drops the oldest.
        const int count = w >= r ? w - r : w - r + size;
        const int written = w + length;
        int read = written - std::min(count + length, size - 1);
        if (read < 0)
            read += size;
        Ring.SetBuffer(ring, size);
        Ring.WriteIndex = written;
        Ring.ReadIndex = read;
        EndWrite(view, written);
    }
    // Brings the line of this object that WriteData reads towards the cache; a writer of many
    // maps in a row asks for those of the next ones. The map's own lines are not asked for: they
    // are only written, every map starts on a page so the header lines of all of them share one
    // cache set, and the writes of a hundred maps ran no faster with those hints.
    void Prefetch() const { __builtin_prefetch(&Size); }
    // The bytes written since the previous call; length 0 when none or the map could not be
    // had, null when not open. After more records than the ring holds, its whole content (the
    // newest bytes; the oldest records are lost). Waits (bounded by Timeout, or 5 s when
    // negative) only while the writer is inside a write.
    uint8_t* GetData(int& length);
    // A copy of the map's header; null when the map could not be had.
    TDAQMapHeader* GetHeader();

private:
    // A write between these two: readers never hold the writer up, they see WriteSeq odd, or
    // changed after their copy, and copy again. The count is this writer's own, kept here: the
    // map's lines are only written, never waited for.
    void BeginWrite(uint8_t* view)
    {
        DaqMapWriteSeq(view).store(FWriteSeq | 1u, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void EndWrite(uint8_t* view, int writeIndex)
    {
        DaqMapWriteIndex(view).store(writeIndex, std::memory_order_relaxed);
        FWriteSeq = (FWriteSeq | 1u) + 1u;
        DaqMapWriteSeq(view).store(FWriteSeq, std::memory_order_release);
    }
    // WriteData of what the inline road does not take: other lengths, a record that wraps.
    void WriteSlow(int length, const void* data);
    // Runs copy until it ran with no write beside it; false when none did within the bound.
    // A writer that died inside a write leaves its ring as it is: the copy is then kept.
    template <class F>
    bool CopySteady(F copy) const;
    // Appends a record to the ring in place; answers the new write index.
    int PushRecord(const unsigned char* data, int length);

    uint32_t FReadSeq = 0;  // the map's WriteSeq at this reader's last read (0: the map's start)
};

// The layout is this compiler's own, and it checks it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr bool TClsDaqMM::WriteOnOneLine()
{
    const size_t first = std::min({offsetof(TClsDaqMM, Size), offsetof(TClsDaqMM, m_view), offsetof(TClsDaqMM, Ring),
                                   offsetof(TClsDaqMM, FWriteSeq)});
    const size_t end = std::max({offsetof(TClsDaqMM, Size) + sizeof Size, offsetof(TClsDaqMM, m_view) + sizeof m_view,
                                 offsetof(TClsDaqMM, Ring) + sizeof Ring, offsetof(TClsDaqMM, FWriteSeq) + sizeof FWriteSeq});
    return first / 64 == (end - 1) / 64;
}
static_assert(TClsDaqMM::WriteOnOneLine(), "what a write takes lies on one line of the writer");
#pragma GCC diagnostic pop
