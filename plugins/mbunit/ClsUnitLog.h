#pragma once
// The log side of one unit: while logging, every sample of a selected IO point, valid or not,
// is kept in that point's channel; a log request writes the channels into the host's data file
// or as CSV row blocks into its list.
#include "DAQData.h"
#include "IOList.h"
#include "TTList.h"
#include "_HPinDevice.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QIODevice;

namespace mbunit {

// A block of sample records; blocks cut from one slab share its memory.
using TSampleBlock = std::shared_ptr<unsigned char[]>;

// Sample memory made ready off the acquisition thread: the first write to a fresh page costs a
// page fault, which would otherwise fall inside a poll cycle. While fewer than its depth of
// blocks are ready, the pool's thread makes more. A pool of a slab's worth of blocks or more
// cuts them from slabs the kernel may back with one large page each: one fault in place of 512.
class TBlockPool {
public:
    static constexpr int kSamples = 1024;  // records a block holds
    static constexpr size_t kBlockBytes = kSamples * sizeof(TDAQData);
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
// copying what it already holds.
class TSampleLog {
public:
    int Count = 0;
    // False (the sample dropped) when no memory is left for it. A new block comes from the pool
    // when one is ready there.
    bool Add(const TDAQData& sample, TBlockPool* pool = nullptr);
    // Calls f(first, n) for each run of consecutive records, oldest first.
    template <class F>
    void ForEachRun(F f) const
    {
        for (size_t b = 0; b < FBlocks.size(); ++b)
            f(reinterpret_cast<const TDAQData*>(FBlocks[b].get()),
              std::min(TBlockPool::kSamples, Count - TBlockPool::kSamples * static_cast<int>(b)));
    }

private:
    std::vector<TSampleBlock> FBlocks;
};

struct TDAQDataCh {
    int32_t IOIndex = 0;
    TSampleLog Samples;
};

// One list item of an IO point as the log needs it.
struct TLogListItem {
    std::string Name;
    int32_t Value = 0;
};

class TUnitLog {
public:
    static constexpr int kMaxListItems = 16;
    static constexpr int kMaxPoolBlocks = 256;

    explicit TUnitLog(int typeId) : TypeId(typeId) {}
    ~TUnitLog();
    TUnitLog(const TUnitLog&) = delete;
    TUnitLog& operator=(const TUnitLog&) = delete;

    int TypeId = 0;
    int UnitAddress = 0;
    std::string DeviceModel;
    TTList<TIOList>* IOList = nullptr;  // the unit's points, not owned
    // The list items of a point; the unit binds it to its description's value lists.
    std::function<void(const TIOList& io, TTList<TLogListItem>& out)> GetListItems;

    bool Logging = false;
    TTList<TDAQDataCh*> LogChannels;

    // Handles one log request completely. False when a data file write came up short.
    bool SetSaveDataFile(TLogSaveParam* p);
    TDAQDataCh* FindLogChannel(int ioIndex);
    void ClearLogChannels();
    // Keeps a copy of the sample while logging, when the point has a channel.
    void Append(int ioIndex, const TDAQData& sample);
    // The same for the many samples of one reply: Hold once, then AppendHeld for each.
    std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(FLock); }
    void AppendHeld(int ioIndex, const TDAQData& sample);

    // The CSV text of a valid sample of io.
    static std::string ValueText(const TIOList& io, const TDAQData& sample, const TTList<TLogListItem>& items);

private:
    bool WriteDataFile(QIODevice* stream);
    void WriteRowBlocks(TTList<TLogDataList*>* list);
    void ListItemsOf(const TIOList& io, TTList<TLogListItem>& out) const;

    std::mutex FLock;  // Logging and LogChannels: appends, and each whole request
    std::vector<TDAQDataCh*> FChannelOf;  // LogChannels by point index: one look per sample
    std::unique_ptr<TBlockPool> FPool;  // while logging
};

}  // namespace mbunit
