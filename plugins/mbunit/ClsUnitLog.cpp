#include "ClsUnitLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <system_error>

#include <sys/mman.h>

namespace mbunit {

TUnitLog::~TUnitLog()
{
    ClearLogChannels();
}

TDAQDataCh* TUnitLog::FindLogChannel(int ioIndex)
{
    if (ioIndex < 0 || static_cast<size_t>(ioIndex) >= FChannelOf.size())
        return nullptr;
    return FChannelOf[static_cast<size_t>(ioIndex)];
}

void TUnitLog::ClearLogChannels()
{
    FPool.reset();
    FChannelOf.clear();
    TUnitLogT::ClearLogChannels();
    FTimes.Clear();
}

void TTimeColumn::Clear()
{
    FBlocks.clear();
    FCount = 0;
    FLastBits = 0;
}

int64_t TTimeColumn::Append(double time, uint64_t bits)
{
    const auto slot = static_cast<size_t>(FCount) % kBlockTimes;
    if (slot == 0) {
        TSampleBlock block = TBlockPool::NewBlock();
        if (!block)
            return -1;
        try {
            FBlocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    std::memcpy(FBlocks.back().get() + slot * sizeof time, &time, sizeof time);
    FLastBits = bits;
    return FCount++;
}

TBlockPool::TBlockPool(int depth)
    : FDepth(static_cast<size_t>(std::max(depth, 1))), FSlabs(FDepth >= kSlabBlocks)
{
    FReady.reserve(FDepth + kSlabBlocks);  // the thread adds without reallocating
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to make blocks ahead: Take finds none, and each block is made when needed.
    }
}

TBlockPool::~TBlockPool()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
}

TSampleBlock TBlockPool::Take()
{
    TSampleBlock block;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FReady.empty())
            return nullptr;
        block = std::move(FReady.back());
        FReady.pop_back();
        wake = FReady.size() < FDepth;  // a slab's blocks keep the thread asleep for many takes
    }
    if (wake)
        FWake.notify_one();
    return block;
}

TSampleBlock TBlockPool::NewBlock()
{
    unsigned char* bytes = new (std::nothrow) unsigned char[kBlockBytes];
    if (!bytes)
        return nullptr;
    try {
        return TSampleBlock(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the pointer's constructor has let the bytes go
    }
}

namespace {
constexpr size_t kPageBytes = 4096;

// Writes one byte of each page, so that the kernel gives the memory its pages now.
void Touch(unsigned char* bytes, size_t n)
{
    for (size_t at = 0; at < n; at += kPageBytes)
        bytes[at] = 0;
}

// kSlabBytes of fresh memory with its pages in place, null when out of memory. The kernel
// fills the pages in one call (a third cheaper than a fault for each). No large pages are asked
// for: where the host backs them lazily (a virtual machine), faulting in a fresh large page
// costs several times what its 512 small pages do, and the pool's thread shares the
// acquisition's core.
unsigned char* MapSlab()
{
    void* m = mmap(nullptr, TBlockPool::kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                   -1, 0);
    return m == MAP_FAILED ? nullptr : static_cast<unsigned char*>(m);
}
}  // namespace

bool TBlockPool::MakeBlocks(std::vector<TSampleBlock>& out) const
{
    if (!FSlabs) {
        TSampleBlock block = NewBlock();
        if (!block)
            return false;
        Touch(block.get(), kBlockBytes);
        out.push_back(std::move(block));
        return true;
    }
    unsigned char* bytes = MapSlab();
    if (!bytes)
        return false;
    TSampleBlock slab;
    try {
        slab = TSampleBlock(bytes, [](unsigned char* p) { munmap(p, kSlabBytes); });
    } catch (const std::bad_alloc&) {
        return false;  // the pointer's constructor has unmapped the slab
    }
    for (size_t b = 0; b < kSlabBlocks; ++b)
        out.push_back(TSampleBlock(slab, slab.get() + b * kBlockBytes));
    return true;
}

void TBlockPool::Run()
{
    constexpr auto kPoll = std::chrono::milliseconds(200);
    std::vector<TSampleBlock> made;
    made.reserve(kSlabBlocks);
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
        if (FReady.size() >= FDepth) {
            FWake.wait_for(lock, kPoll);
            continue;
        }
        lock.unlock();
        const bool ok = MakeBlocks(made);
        lock.lock();
        for (TSampleBlock& b : made)
            FReady.push_back(std::move(b));
        made.clear();
        if (!ok)
            FWake.wait_for(lock, kPoll);
    }
}

bool TSampleLog::AddNew(const TDAQData& sample, int64_t time, TBlockPool* pool)
{
    if (time < 0)
        return false;  // no memory for the time
    // A value the last block's width does not hold starts a block of a wider one.
    const double value = ValueOf(sample);
    const bool first = FBlocks.empty();
    const TWidth width = !first && Fits(FWidth, value) ? FWidth : WidthAfter(first ? nullptr : &FWidth, value);
    const bool starts = first || FNext == FEnd || width != FWidth;
    const bool changed = Count == 0 || !FLast.Same(sample);
    // A run of one sample takes the step to this one (times only go forward in the column).
    const bool steps = time != FNextAt && !FRuns.empty() && Count - FRuns.back().From == 1;
    const bool newRun = time != FNextAt && !steps;
    if (newRun) {
        try {
            FRuns.push_back({Count, time, 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (changed) {
        TChange change;
        change.From = Count;
        change.Shared = TShared::Of(sample);
        try {
            FChanges.push_back(change);
        } catch (const std::bad_alloc&) {
            if (newRun)
                FRuns.pop_back();
            return false;
        }
    }
    if (starts) {
        TSampleBlock block = pool ? pool->Take() : nullptr;
        if (!block)
            block = TBlockPool::NewBlock();
        bool kept = false;
        if (block) {
            try {
                FBlocks.push_back({std::move(block), Count, width});
                kept = true;
            } catch (const std::bad_alloc&) {
            }
        }
        if (!kept) {
            // The sample is dropped: its change and its run were never there.
            if (changed)
                FChanges.pop_back();
            if (newRun)
                FRuns.pop_back();
            return false;
        }
        FNext = FBlocks.back().Bytes.get();
        FEnd = FNext + TBlockPool::kBlockBytes;
        FWidth = width;
    }
    if (changed)
        FLast = FChanges.back().Shared;
    FPlainEnd = FLast == TShared::Plain() ? FEnd : nullptr;
    if (steps)
        FRuns.back().Step = time - FRuns.back().At;
    FStep = FRuns.back().Step;
    Put(value, time);
    return true;
}

TDAQData TSampleLog::Rebuild(int at, const TChange& change, const TTimeRun& run, const TValueBlock& block) const
{
    const unsigned char* bytes = block.Bytes.get();
    const unsigned char* from = bytes + static_cast<size_t>(at - block.From) * BytesOf(block.Width);
    double value = 0;
    switch (block.Width) {
    case TWidth::Int16: value = Load<int16_t>(from); break;
    case TWidth::UInt16: value = Load<uint16_t>(from); break;
    case TWidth::Float: value = Load<float>(from); break;
    case TWidth::Double: value = Load<double>(from); break;
    }
    TDAQData out(FTimes->At(run.At + (at - run.From) * run.Step));
    out.Value = value;
    std::memcpy(reinterpret_cast<unsigned char*>(&out) + TShared::kFrom, change.Shared.Bytes, TShared::kBytes);
    return out;
}

void TUnitLog::Append(int ioIndex, const TDAQData& sample)
{
    std::lock_guard<std::mutex> lock(FLock);
    AppendHeld(ioIndex, sample);
}

void TUnitLog::ChannelsOpened()
{
    // A channel kept from the last log has its samples' times here already; a new one starts here.
    for (TDAQDataCh* ch : LogChannels)
        ch->Samples.ShareTimes(&FTimes);
    const int count = IOList ? std::max(IOList->Count, 0) : 0;
    FChannelOf.assign(static_cast<size_t>(count), nullptr);
    for (TDAQDataCh* ch : LogChannels)
        if (ch->IOIndex >= 0 && ch->IOIndex < count && !FChannelOf[static_cast<size_t>(ch->IOIndex)])
            FChannelOf[static_cast<size_t>(ch->IOIndex)] = ch;
    try {
        // One ready block for each channel: the channels fill their blocks in step.
        FPool = std::make_unique<TBlockPool>(std::min(LogChannels.Count, kMaxPoolBlocks));
    } catch (const std::exception&) {
        FPool.reset();  // no thread to spare: the channels make their own blocks
    }
}

bool TUnitLog::SetSaveDataFile(TLogSaveParam* p)
{
    std::lock_guard<std::mutex> lock(FLock);
    return HandleRequest(p);
}

}  // namespace mbunit
