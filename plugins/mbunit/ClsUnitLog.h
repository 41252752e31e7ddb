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
#include <condition_variable>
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

// What a channel keeps of each sample in memory: its time and value. The rest of the record
// rarely changes from one sample to the next and is kept once per change.
struct TSampleCore {
    double Time;
    double Value;
};

// Sample memory made ready off the acquisition thread: the first write to a fresh page costs a
// page fault, which would otherwise fall inside a poll cycle. While fewer than its depth of
// blocks are ready, the pool's thread makes more. A pool of a slab's worth of blocks or more
// cuts them from slabs: one mapping for a slab's worth of blocks.
class TBlockPool {
public:
    static constexpr int kSamples = 2048;  // records a block holds
    static constexpr size_t kBlockBytes = kSamples * sizeof(TSampleCore);
    static constexpr size_t kSlabBytes = size_t(2) << 20;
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

// A channel's samples in order, kept in blocks that never move: a long log grows without
// copying what it already holds. Time and value go into the blocks; decimals, text and
// validity go into a list of changes, one entry where they differ from the sample before.
class TSampleLog {
public:
    int Count = 0;
    // False (the sample dropped) when no memory is left for it. A new block comes from the pool
    // when one is ready there.
    bool Add(const TDAQData& sample, TBlockPool* pool = nullptr)
    {
        // Most samples land inside the last block and repeat the fields of the one before.
        const int at = Slot();
        if (at == 0 || !FLast.Same(sample))
            return AddNew(sample, pool);
        new (FTail + size_t(at) * sizeof(TSampleCore)) TSampleCore{sample.Time, sample.Value};
        ++Count;
        return true;
    }
    // The line the next Add writes towards the cache, once this object's own line is at hand.
    void PrefetchNext() const
    {
        if (FTail)
            __builtin_prefetch(FTail + size_t(Slot()) * sizeof(TSampleCore), 1);
    }
    // Calls f(first, n) for runs of whole records rebuilt in order, oldest first.
    template <class F>
    void ForEachRun(F f) const
    {
        std::array<unsigned char, kRunRecords * sizeof(TDAQData)> run;  // records are packed
        size_t change = 0;
        for (int at = 0; at < Count;) {
            const int n = std::min(kRunRecords, Count - at);
            for (int k = 0; k < n; ++k, ++at) {
                while (change + 1 < FChanges.size() && FChanges[change + 1].From <= at)
                    ++change;
                const TDAQData d = Rebuild(at, FChanges[change]);
                std::memcpy(run.data() + size_t(k) * sizeof d, &d, sizeof d);
            }
            f(reinterpret_cast<const TDAQData*>(run.data()), n);
        }
    }

private:
    static constexpr int kRunRecords = 256;
    // Where the next sample goes in the last block; Count never falls below 0.
    int Slot() const { return static_cast<int>(static_cast<unsigned>(Count) % TBlockPool::kSamples); }
    // The fields a sample shares with the samples before it, from sample From on.
    struct TChange {
        int From = 0;
        int32_t Decimals = 0;
        char Text[sizeof(TDAQData::Text)] = {};
        uint8_t Valid = 0;
        bool Same(const TDAQData& s) const
        {
            return Decimals == s.Decimals && Valid == s.Valid && std::memcmp(Text, s.Text, sizeof Text) == 0;
        }
    };
    TDAQData Rebuild(int at, const TChange& change) const;
    // Add for a sample that starts a block or changes the shared fields.
    bool AddNew(const TDAQData& sample, TBlockPool* pool);
    unsigned char* FTail = nullptr;  // the last block: one look per sample
    TChange FLast;  // the last entry of FChanges, kept at hand
    std::vector<TSampleBlock> FBlocks;
    std::vector<TChange> FChanges;
};

struct TDAQDataCh {
    int32_t IOIndex = 0;
    TSampleLog Samples;
};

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
    // The same on the point's channel as HeldChannel gave it, with the log held since.
    TDAQDataCh* HeldChannel(int ioIndex) const { return ChannelAt(ioIndex); }
    void AppendHeld(TDAQDataCh* ch, const TDAQData& sample)
    {
        if (ch)
            ch->Samples.Add(sample, FPool.get());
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
    std::vector<TDAQDataCh*> FChannelOf;  // LogChannels by point index: one look per sample
    std::unique_ptr<TBlockPool> FPool;  // while logging
};

}  // namespace mbunit
