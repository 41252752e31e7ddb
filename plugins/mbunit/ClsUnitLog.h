#pragma once
// The log side of one unit: while logging, every sample of a selected IO point, valid or not,
// is kept in that point's channel; a log request writes the channels into the host's data file
// or as CSV row blocks into its list.
#include "DAQData.h"
#include "IOList.h"
#include "TTList.h"
#include "UnitLog.h"
#include "_HPinDevice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace mbunit {

// A block of sample records; blocks cut from one slab share its memory.
using TSampleBlock = std::shared_ptr<unsigned char[]>;

// Sample memory made ready off the acquisition thread: the first write to a fresh page costs a
// page fault, which would otherwise fall inside a poll cycle. While fewer than its depth of
// blocks are ready, the pool's thread makes more. A pool of a slab's worth of blocks or more
// cuts them from slabs: one mapping for a slab's worth of blocks.
class TBlockPool {
public:
    static constexpr size_t kBlockBytes = size_t(16) << 10;
    static constexpr size_t kSlabBytes = size_t(1) << 20;
    static constexpr size_t kSlabBlocks = kSlabBytes / kBlockBytes;
    explicit TBlockPool(int depth);
    ~TBlockPool();
    TBlockPool(const TBlockPool&) = delete;
    TBlockPool& operator=(const TBlockPool&) = delete;
    // A ready block, or null when none is ready.
    TSampleBlock Take();
    // A block made on the caller's thread; null when no memory is left.
    static TSampleBlock NewBlock();

private:
    void Run();
    // Appends freshly touched blocks to out: a slab's worth, or one; false when out of memory.
    bool MakeBlocks(std::vector<TSampleBlock>& out) const;
    const size_t FDepth;
    const bool FSlabs;
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<TSampleBlock> FReady;
    bool FStop = false;
    std::thread FThread;
};

// The times of a unit's samples, each kept once: the samples of one reply share their time,
// and each channel keeps where its samples' times are in here, not the times themselves.
class TTimeColumn {
public:
    static constexpr size_t kBlockTimes = TBlockPool::kBlockBytes / sizeof(double);
    // The place of time: the last entry's when it is that time (bit for bit), else a new
    // entry's; -1 when no memory is left for one.
    int64_t IndexOf(double time)
    {
        uint64_t bits;
        std::memcpy(&bits, &time, sizeof bits);
        if (FCount > 0 && bits == FLastBits)
            return FCount - 1;
        return Append(time, bits);
    }
    double At(int64_t i) const
    {
        const auto at = static_cast<size_t>(i);
        double time;
        std::memcpy(&time, FBlocks[at / kBlockTimes].get() + at % kBlockTimes * sizeof time, sizeof time);
        return time;
    }
    void Clear();

private:
    int64_t Append(double time, uint64_t bits);
    int64_t FCount = 0;
    uint64_t FLastBits = 0;
    std::vector<TSampleBlock> FBlocks;
};

// A channel's samples in order, kept in blocks that never move: a long log grows without
// copying what it already holds. Values go into the blocks in the narrowest width that holds
// each of them exactly: 16-bit integers while they are (one register's values are), floats
// from the first that is not, doubles from the first that no float holds; times into a time
// column, which the channels of a unit share, the channel keeping runs of places in it (a
// reply's time is kept once for all of its samples); decimals, text and validity go into a list
// of changes, one entry where they differ from the sample before.
class TSampleLog {
public:
    // Without a column of the unit's, the log keeps its times in one of its own.
    TSampleLog() : FOwnTimes(std::make_unique<TTimeColumn>()) { FTimes = FOwnTimes.get(); }
    TSampleLog(const TSampleLog&) = delete;
    TSampleLog& operator=(const TSampleLog&) = delete;
    // Keeps the times in times (which outlives this log) from now on; only before the first sample.
    void ShareTimes(TTimeColumn* times)
    {
        if (Count == 0 && times) {
            FTimes = times;
            FOwnTimes.reset();
        }
    }

    int Count = 0;
    // Where the members an append reads (Count, FWidth, FNext to FTimes) end in this log.
    static constexpr size_t AppendReadEnd();
    // False (the sample dropped) when no memory is left for it. A new block comes from the pool
    // when one is ready there.
    bool Add(const TDAQData& sample, TBlockPool* pool = nullptr)
    {
        // Most samples land inside the last block, repeat the fields of the one before and go
        // on its run of times.
        return Append(sample, pool, FLast.Same(sample) ? FEnd : nullptr);
    }
    // Add for a sample with 0 decimals, no text and valid, as most of them are: while the last
    // change has those fields too, only the room left in the last block and the run of times
    // are checked.
    bool AddPlain(const TDAQData& sample, TBlockPool* pool = nullptr)
    {
        assert(TShared::Of(sample) == TShared::Plain());
        return Append(sample, pool, FPlainEnd);
    }
    // AddPlain for a value (a register's integer, or a double) whose time has place at in the
    // column already: the samples of one reply share it, and it is looked up once for all of
    // them. An integer is checked and kept as one.
    template <class V>
    bool AddPlainAt(V value, int64_t at, TBlockPool* pool = nullptr)
    {
        if (reinterpret_cast<uintptr_t>(FNext) >= reinterpret_cast<uintptr_t>(FPlainEnd) || at != FNextAt ||
            !Fits(FWidth, value)) {
            TDAQData sample(0.0);  // AddNew takes the place, not the time
            sample.Value = value;
            return AddNew(sample, at, pool);
        }
        Put(value, at);
        return true;
    }
    // The line the next Add writes towards the cache, once this object's own line is at hand,
    // and the line after it: a log's memory is fresh, and that line, asked for now, is there
    // when the samples reach it some replies later.
    void PrefetchNext() const
    {
        if (FNext) {  // none before the first sample
            __builtin_prefetch(FNext, 1);
            __builtin_prefetch(FNext + 64, 1);  // past the block's end only as a hint
        }
    }
    // Calls f(first, n) for runs of whole records rebuilt in order, oldest first.
    template <class F>
    void ForEachRun(F f) const
    {
        std::array<unsigned char, kRunRecords * sizeof(TDAQData)> run;  // records are packed
        size_t change = 0, times = 0, block = 0;
        for (int at = 0; at < Count;) {
            const int n = std::min(kRunRecords, Count - at);
            for (int k = 0; k < n; ++k, ++at) {
                while (change + 1 < FChanges.size() && FChanges[change + 1].From <= at)
                    ++change;
                while (times + 1 < FRuns.size() && FRuns[times + 1].From <= at)
                    ++times;
                while (block + 1 < FBlocks.size() && FBlocks[block + 1].From <= at)
                    ++block;
                const TDAQData d = Rebuild(at, FChanges[change], FRuns[times], FBlocks[block]);
                std::memcpy(run.data() + size_t(k) * sizeof d, &d, sizeof d);
            }
            f(reinterpret_cast<const TDAQData*>(run.data()), n);
        }
    }

private:
    static constexpr int kRunRecords = 256;
    // How a block keeps its values. Widths only grow along a channel: a value that does not fit
    // starts a block of the next width that holds it (a 16-bit one that the other 16-bit width
    // would hold goes to floats), so a channel changes width at most twice.
    enum class TWidth : uint8_t { Int16, UInt16, Float, Double };
    // Puts the sample into the last block when the room it may take there (up to end; null:
    // none) is not used up and it goes on the run of times and the block's width; else AddNew.
    bool Append(const TDAQData& sample, TBlockPool* pool, const unsigned char* end)
    {
        const int64_t at = FTimes->IndexOf(sample.Time);
        const double value = ValueOf(sample);
        if (reinterpret_cast<uintptr_t>(FNext) >= reinterpret_cast<uintptr_t>(end) || at != FNextAt ||
            !Fits(FWidth, value))
            return AddNew(sample, at, pool);
        Put(value, at);
        return true;
    }
    // True when the width holds value exactly: the same double comes back, bit for bit (the sign
    // of zero kept; NaN only in doubles).
    static bool Fits(TWidth width, double value)
    {
        switch (width) {
        case TWidth::Int16: return value >= -32768.0 && value <= 32767.0 && SameBits(double(int16_t(value)), value);
        case TWidth::UInt16: return value >= 0.0 && value <= 65535.0 && SameBits(double(uint16_t(value)), value);
        case TWidth::Float: return std::fabs(value) <= double(FLT_MAX) && double(float(value)) == value;
        case TWidth::Double: break;
        }
        return true;
    }
    // The same for an integer, without a double made of it while it is a 16-bit one.
    static bool Fits(TWidth width, int32_t value)
    {
        switch (width) {
        case TWidth::Int16: return value == int16_t(value);
        case TWidth::UInt16: return value == uint16_t(value);
        case TWidth::Float: return double(float(value)) == double(value);
        case TWidth::Double: break;
        }
        return true;
    }
    static bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
    // The width a block that starts with value takes after one of width from (none: the first).
    static TWidth WidthAfter(const TWidth* from, double value)
    {
        if (!from && Fits(TWidth::Int16, value))
            return TWidth::Int16;
        if (!from && Fits(TWidth::UInt16, value))
            return TWidth::UInt16;
        if ((!from || *from != TWidth::Double) && Fits(TWidth::Float, value))
            return TWidth::Float;
        return TWidth::Double;
    }
    static constexpr size_t BytesOf(TWidth width)
    {
        return width == TWidth::Double ? 8 : width == TWidth::Float ? 4 : 2;
    }
    // The value alone is loaded, as the caller stored it: one wide load across a value just
    // stored would wait until it, and every store before, reached the cache.
    static double ValueOf(const TDAQData& sample)
    {
        double value;
        std::memcpy(&value, &sample.Value, sizeof value);
        return value;
    }
    // The value into the last block, which has room for it in its width; at goes on the last
    // run of times.
    template <class V>
    void Put(V value, int64_t at)
    {
        switch (FWidth) {
        case TWidth::Int16: Store(FNext, int16_t(value)); break;
        case TWidth::UInt16: Store(FNext, uint16_t(value)); break;
        case TWidth::Float: Store(FNext, float(value)); break;
        case TWidth::Double: Store(FNext, double(value)); break;
        }
        FNextAt = at + FStep;
        ++Count;
    }
    // The fields a sample shares with the samples before it (Decimals, Text and Valid), kept in
    // the record's own layout: one sample's are checked against them as two words.
    struct TShared {
        static constexpr size_t kFrom = offsetof(TDAQData, Decimals);
        static constexpr size_t kBytes = sizeof(TDAQData) - kFrom;
        static_assert(kBytes == 15, "Decimals, Text and Valid close the record");
        unsigned char Bytes[16] = {};  // the last one stays 0
        static const TShared& Plain()
        {
            static const TShared plain = Of(TDAQData(0.0));
            return plain;
        }
        bool operator==(const TShared&) const = default;
        static TShared Of(const TDAQData& s)
        {
            TShared out;
            std::memcpy(out.Bytes, reinterpret_cast<const unsigned char*>(&s) + kFrom, kBytes);
            return out;
        }
        bool Same(const TDAQData& s) const
        {
            // Bytes 0 to 7 and 7 to 14 of the fields, against the same of the record.
            const unsigned char* r = reinterpret_cast<const unsigned char*>(&s) + kFrom;
            uint64_t a, b, c, d;
            std::memcpy(&a, Bytes, 8);
            std::memcpy(&b, Bytes + kBytes - 8, 8);
            std::memcpy(&c, r, 8);
            std::memcpy(&d, r + kBytes - 8, 8);
            return ((a ^ c) | (b ^ d)) == 0;
        }
    };
    // The shared fields from sample From on.
    struct TChange {
        int From = 0;
        TShared Shared;
    };
    // Sample From + k has the time at place At + k * Step of the column (Step 0: one time).
    struct TTimeRun {
        int From = 0;
        int64_t At = 0;
        int64_t Step = 0;
    };
    template <class T>
    static void Store(unsigned char*& to, T v)
    {
        std::memcpy(to, &v, sizeof v);
        to += sizeof v;
    }
    template <class T>
    static T Load(const unsigned char* from)
    {
        T v;
        std::memcpy(&v, from, sizeof v);
        return v;
    }
    // Values from sample From on, in the block's width.
    struct TValueBlock {
        TSampleBlock Bytes;
        int From = 0;
        TWidth Width = TWidth::Int16;
    };
    TDAQData Rebuild(int at, const TChange& change, const TTimeRun& run, const TValueBlock& block) const;
    // Add for a sample that starts a block, changes the shared fields or leaves the run of times.
    bool AddNew(const TDAQData& sample, int64_t at, TBlockPool* pool);
    // Right after Count, in its padding: an append reads it with the members below, all on the
    // channel's first line.
    TWidth FWidth = TWidth::Int16;  // the last block's
    // In the last block: where the next sample goes and its end (both null before the first).
    unsigned char* FNext = nullptr;
    unsigned char* FEnd = nullptr;
    // FEnd while the last change's fields are those AddPlain takes, else null: no room for it.
    unsigned char* FPlainEnd = nullptr;
    // The place in the column that goes on the last run, and that run's step; -1: none yet.
    int64_t FNextAt = -1;
    int64_t FStep = 0;
    TTimeColumn* FTimes;
    std::unique_ptr<TTimeColumn> FOwnTimes;
    TShared FLast;  // the fields of the last entry of FChanges, kept at hand
    std::vector<TValueBlock> FBlocks;
    std::vector<TChange> FChanges;
    std::vector<TTimeRun> FRuns;
};

// The layouts below are this compiler's own, and it checks them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t TSampleLog::AppendReadEnd()
{
    return std::max({offsetof(TSampleLog, Count) + sizeof Count, offsetof(TSampleLog, FWidth) + sizeof FWidth,
                     offsetof(TSampleLog, FNext) + sizeof FNext, offsetof(TSampleLog, FEnd) + sizeof FEnd,
                     offsetof(TSampleLog, FPlainEnd) + sizeof FPlainEnd, offsetof(TSampleLog, FNextAt) + sizeof FNextAt,
                     offsetof(TSampleLog, FStep) + sizeof FStep, offsetof(TSampleLog, FTimes) + sizeof FTimes});
}

// On a line of its own: an append takes Count and the members after it up to FTimes, all in
// the first 64 bytes.
struct alignas(64) TDAQDataCh {
    int32_t IOIndex = 0;
    TSampleLog Samples;
};
static_assert(offsetof(TDAQDataCh, Samples) + TSampleLog::AppendReadEnd() <= 64,
              "what an append reads lies on the channel's first line");
#pragma GCC diagnostic pop

// One list item of an IO point as the log needs it.
using TLogListItem = ::TLogListItem;

// Every sample of a channel in runs of whole records, oldest first.
template <class F>
void LogSampleRuns(const TSampleLog& samples, F f)
{
    samples.ForEachRun(f);
}

// The unit log of a Modbus unit: points in the DAQ list or requested get a channel; appends find
// their channel by one look, and sample memory comes ready from a pool while logging.
class TUnitLog : public TUnitLogT<TDAQDataCh> {
public:
    static constexpr int kMaxListItems = TDataFileWriter::kMaxListItems;
    static constexpr int kMaxPoolBlocks = 256;

    explicit TUnitLog(int typeId) : TUnitLogT(typeId, TLogSelect::DaqListOrRequested) {}
    ~TUnitLog() override;

    // Handles one log request completely. False when a data file write came up short.
    bool SetSaveDataFile(TLogSaveParam* p);
    TDAQDataCh* FindLogChannel(int ioIndex) override;
    void ClearLogChannels() override;
    // Keeps a copy of the sample while logging, when the point has a channel.
    void Append(int ioIndex, const TDAQData& sample);
    // The same for the many samples of one reply: Hold once, then AppendHeld for each.
    std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(FLock); }
    void AppendHeld(int ioIndex, const TDAQData& sample) { AppendHeld(ChannelAt(ioIndex), sample); }
    void AppendHeld(TDAQDataCh* ch, const TDAQData& sample)
    {
        if (ch)
            ch->Samples.Add(sample, FPool.get());
    }
    // The channels of points 0 to count - 1 as they are now, for the many appends of one reply
    // made with the log held all along: every entry null while not logging.
    // At: the place of the reply's time in the channels' column (-1 while not logging, or when
    // no memory was left for it: the appends then drop their samples).
    struct THeldChannels {
        TDAQDataCh* const* Of = nullptr;
        TBlockPool* Pool = nullptr;
        bool Logging = false;
        int64_t At = -1;
    };
    THeldChannels HeldChannels(size_t count, double time)
    {
        if (!Logging) {
            if (FNoChannels.size() < count)
                FNoChannels.resize(count, nullptr);
            return {FNoChannels.data(), nullptr, false, -1};
        }
        const int64_t at = FTimes.IndexOf(time);
        if (FChannelOf.size() >= count)
            return {FChannelOf.data(), FPool.get(), true, at};
        // The points grew since the log started: the new ones have no channel.
        FHeldChannels.assign(count, nullptr);
        std::copy(FChannelOf.begin(), FChannelOf.end(), FHeldChannels.begin());
        return {FHeldChannels.data(), FPool.get(), true, at};
    }
    // What AppendHeld takes for the point, towards the cache, held as AppendHeld is: first the
    // channel's own line, then (that being at hand) the line its next sample goes to.
    void PrefetchChannel(int ioIndex) const
    {
        if (const TDAQDataCh* ch = ChannelAt(ioIndex))
            __builtin_prefetch(ch);
    }
    void PrefetchSample(int ioIndex) const
    {
        if (const TDAQDataCh* ch = ChannelAt(ioIndex))
            ch->Samples.PrefetchNext();
    }

protected:
    void ChannelsOpened() override;
    void LoggingStopped() override { FPool.reset(); }

private:
    // The point's channel while logging, or null.
    TDAQDataCh* ChannelAt(int ioIndex) const
    {
        return Logging && ioIndex >= 0 && static_cast<size_t>(ioIndex) < FChannelOf.size()
                   ? FChannelOf[static_cast<size_t>(ioIndex)]
                   : nullptr;
    }

    std::mutex FLock;  // Logging and LogChannels: appends, and each whole request
    TTimeColumn FTimes;  // the channels' times; cleared with them
    std::vector<TDAQDataCh*> FChannelOf;  // LogChannels by point index: one look per sample
    std::vector<TDAQDataCh*> FNoChannels, FHeldChannels;  // what HeldChannels gives when FChannelOf does not do
    std::unique_ptr<TBlockPool> FPool;  // while logging
};

}  // namespace mbunit
