#include "ClsUnitLog.h"

#include "NumberText.h"
#include "Tracedaq.h"

#include <QIODevice>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include <sys/mman.h>

namespace mbunit {

namespace {
constexpr const char* kTraceFile = "ClsUnitLog";

// Fixed-point with decimals digits after rounding to 10 significant digits; a value with more
// than 10 digits before the separator comes out in scientific notation.
std::string FixedText(double value, int decimals)
{
    std::string s = NumberText(value, decimals);
    const QChar point = QLocale::system().decimalPoint().at(0);
    if (point != QLatin1Char('.'))
        for (char& c : s)
            if (c == '.')
                c = point.toLatin1() ? point.toLatin1() : '.';
    return s;
}
}  // namespace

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
    for (int i = LogChannels.Count - 1; i >= 0; --i)
        delete LogChannels.Items[i];
    LogChannels.Clear();
}

TBlockPool::TBlockPool(int depth)
    : FDepth(static_cast<size_t>(std::max(depth, 1))), FSlabs(FDepth >= kSlabBlocks)
{
    FReady.reserve(FDepth + kSlabBlocks);  // the thread adds without reallocating
    FThread = std::thread([this] { Run(); });
}

TBlockPool::~TBlockPool()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWake.notify_one();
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

// kSlabBytes aligned to their size, so that one large page can back them; null when out of memory.
unsigned char* MapSlab()
{
    const size_t slab = TBlockPool::kSlabBytes;
    void* m = mmap(nullptr, 2 * slab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<unsigned char*>(m);
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(base) % slab;
    const size_t head = misalign ? slab - misalign : 0;
    if (head)
        munmap(base, head);
    munmap(base + head + slab, slab - head);
    madvise(base + head, slab, MADV_HUGEPAGE);  // a hint: without large pages the slab still works
    return base + head;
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
    Touch(bytes, kSlabBytes);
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

bool TSampleLog::Add(const TDAQData& sample, TBlockPool* pool)
{
    const int at = Count % TBlockPool::kSamples;
    const bool changed = Count == 0 || !FLast.Same(sample);
    if (changed) {
        TChange change;
        change.From = Count;
        change.Decimals = sample.Decimals;
        std::memcpy(change.Text, sample.Text, sizeof change.Text);
        change.Valid = sample.Valid;
        try {
            FChanges.push_back(change);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (at == 0) {
        TSampleBlock block = pool ? pool->Take() : nullptr;
        if (!block)
            block = TBlockPool::NewBlock();
        bool kept = false;
        if (block) {
            try {
                FBlocks.push_back(std::move(block));
                kept = true;
            } catch (const std::bad_alloc&) {
            }
        }
        if (!kept) {
            if (changed)
                FChanges.pop_back();  // the sample is dropped: its change was never there
            return false;
        }
        FTail = FBlocks.back().get();
    }
    if (changed)
        FLast = FChanges.back();
    new (FTail + size_t(at) * sizeof(TSampleCore)) TSampleCore{sample.Time, sample.Value};
    ++Count;
    return true;
}

TDAQData TSampleLog::Rebuild(int at, const TChange& change) const
{
    TSampleCore core;
    std::memcpy(&core,
                FBlocks[static_cast<size_t>(at / TBlockPool::kSamples)].get() +
                    size_t(at % TBlockPool::kSamples) * sizeof(TSampleCore),
                sizeof core);
    TDAQData out(core.Time);
    out.Value = core.Value;
    out.Decimals = change.Decimals;
    std::memcpy(out.Text, change.Text, sizeof out.Text);
    out.Valid = change.Valid;
    return out;
}

void TUnitLog::Append(int ioIndex, const TDAQData& sample)
{
    std::lock_guard<std::mutex> lock(FLock);
    AppendHeld(ioIndex, sample);
}

void TUnitLog::AppendHeld(int ioIndex, const TDAQData& sample)
{
    if (!Logging)
        return;
    if (TDAQDataCh* ch = FindLogChannel(ioIndex))
        ch->Samples.Add(sample, FPool.get());
}

void TUnitLog::ListItemsOf(const TIOList& io, TTList<TLogListItem>& out) const
{
    out.Clear();
    if (GetListItems)
        GetListItems(io, out);
}

void TUnitLog::OpenChannels()
{
    // Channels that hold samples are kept, whatever their point is now; every selected point
    // without one gets a new one. All in the order of the points.
    std::vector<TDAQDataCh*> all(LogChannels.begin(), LogChannels.end());
    const int count = IOList ? std::max(IOList->Count, 0) : 0;
    for (int i = 0; i < count; ++i) {
        const TIOList& io = IOList->Items[i];
        if ((io.InDaqList == 1 || io.Requested == 1) &&
            std::none_of(all.begin(), all.end(), [i](const TDAQDataCh* ch) { return ch->IOIndex == i; })) {
            auto* ch = new TDAQDataCh;
            ch->IOIndex = i;
            all.push_back(ch);
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const TDAQDataCh* a, const TDAQDataCh* b) { return a->IOIndex < b->IOIndex; });
    LogChannels.Clear();
    FChannelOf.assign(static_cast<size_t>(count), nullptr);
    for (TDAQDataCh* ch : all) {
        LogChannels.Add(ch);
        if (ch->IOIndex >= 0 && ch->IOIndex < count && !FChannelOf[static_cast<size_t>(ch->IOIndex)])
            FChannelOf[static_cast<size_t>(ch->IOIndex)] = ch;
    }
    try {
        // One ready block for each channel: the channels fill their blocks in step.
        FPool = std::make_unique<TBlockPool>(std::min(LogChannels.Count, kMaxPoolBlocks));
    } catch (const std::exception&) {
        FPool.reset();  // no thread to spare: the channels make their own blocks
    }
    Logging = true;
}

bool TUnitLog::SetSaveDataFile(TLogSaveParam* p)
{
    if (!p)
        return false;
    std::lock_guard<std::mutex> lock(FLock);
    TRACE_PLACE("ClsInterface::SetSaveDataFile", kTraceFile);
    TraceMessage(0, "%d, unit save data File : %d", UnitAddress, p->Command);
    bool ok = true;
    switch (p->Command) {
    case LOG_STOP_DISCARD:
        Logging = false;
        FPool.reset();
        break;
    case LOG_START:
        ClearLogChannels();
        OpenChannels();
        break;
    case LOG_RESUME:
        // The last log's file was never written: its samples stay, and the new ones follow them.
        OpenChannels();
        break;
    case LOG_WRITE_STOP:
        // The channels stay until the host has a complete file of them (LOG_SAVED): a write
        // that does not reach the disk must not cost a sample.
        Logging = false;
        FPool.reset();
        ok = p->Kind == LOG_KIND_DATAFILE ? WriteDataFile(static_cast<QIODevice*>(p->Stream))
                                          : (WriteRowBlocks(p->List), true);
        break;
    case LOG_SAVED:
        if (!Logging)
            ClearLogChannels();
        break;
    default:
        ok = p->Kind == LOG_KIND_DATAFILE ? WriteDataFile(static_cast<QIODevice*>(p->Stream))
                                          : (WriteRowBlocks(p->List), true);
        break;
    }
    return ok;
}

bool TUnitLog::WriteDataFile(QIODevice* stream)
{
    if (!stream)
        return false;
    bool ok = true;
    TTList<TLogListItem> items;
    for (TDAQDataCh* ch : LogChannels) {
        const TIOList* io = IOList && ch->IOIndex >= 0 && ch->IOIndex < IOList->Count ? &IOList->Items[ch->IOIndex]
                                                                                        : nullptr;
        TDataFileChannel block;
        std::memset(&block, 0, sizeof block);
        block.TypeId = TypeId;
        block.UnitAddress = UnitAddress;
        VqxSetField(block.DeviceModel, DeviceModel.c_str());
        if (io) {
            VqxSetField(block.Source, io->SourceName.c_str());
            VqxSetField(block.TagName, io->TagName.c_str());
            VqxSetField(block.Unit, io->UnitText.c_str());
            VqxSetField(block.Description, io->Description.c_str());
            block.SignalKind = io->SignalKind;
            block.VarType = io->VarType;
            block.Decimals = io->Decimals;
            ListItemsOf(*io, items);
            const int n = std::min(items.Count, kMaxListItems);
            block.ListCount = static_cast<uint8_t>(n);
            for (int i = 0; i < n; ++i) {
                block.ListValues[i] = static_cast<uint8_t>(items.Items[i].Value & 0xFF);
                VqxSetField(block.ListNames[i], sizeof block.ListNames[i], items.Items[i].Name.c_str());
            }
        }
        block.SampleCount = ch->Samples.Count;
        // A full disk shows as a short write; the caller must not take the file as whole.
        if (stream->write(reinterpret_cast<const char*>(&block), sizeof block) != qint64(sizeof block))
            ok = false;
        ch->Samples.ForEachRun([&](const TDAQData* run, int n) {
            const qint64 bytes = qint64(n) * qint64(sizeof(TDAQData));
            if (stream->write(reinterpret_cast<const char*>(run), bytes) != bytes)
                ok = false;
        });
    }
    if (!ok) {
        TRACE_PLACE("ClsInterface::SetSaveDataFile", kTraceFile);
        TraceMessage(4, "%d, data file write failed", UnitAddress);
    }
    return ok;
}

std::string TUnitLog::ValueText(const TIOList& io, const TDAQData& sample, const TTList<TLogListItem>& items)
{
    if (io.VarType == 0 || io.VarType == 9) {
        for (const TLogListItem& it : items)
            if (double(it.Value) == sample.Value)
                return it.Name;
        return {};
    }
    if (sample.Decimals < 0)
        return std::string(sample.Text, strnlen(sample.Text, sizeof sample.Text));
    return FixedText(sample.Value, sample.Decimals);
}

void TUnitLog::WriteRowBlocks(TTList<TLogDataList*>* list)
{
    if (!list)
        return;
    TRACE_PLACE("ClsInterface::SetSaveDataFile", kTraceFile);
    TraceMessage(0, "log csv 1 : %p", static_cast<void*>(list));
    TTList<TLogDataList*> blocks;
    for (TDAQDataCh* ch : LogChannels) {
        const TIOList* io = IOList && ch->IOIndex >= 0 && ch->IOIndex < IOList->Count ? &IOList->Items[ch->IOIndex]
                                                                                        : nullptr;
        auto* b = new TLogDataList;
        VqxSetField(b->DeviceModel, DeviceModel.c_str());
        b->UnitAddress = UnitAddress;
        if (io) {
            VqxSetField(b->Source, io->SourceName.c_str());
            VqxSetField(b->TagName, io->TagName.c_str());
            VqxSetField(b->Unit, io->UnitText.c_str());
            VqxSetField(b->Description, io->Description.c_str());
        }
        list->Add(b);
        blocks.Add(b);
        TRACE_PLACE("ClsInterface::SetSaveDataFile", kTraceFile);
        TraceMessage(0, "log csv 2 : %x", list->Count);
    }
    TTList<TLogListItem> items;
    for (int c = 0; c < LogChannels.Count; ++c) {
        TDAQDataCh* ch = LogChannels.Items[c];
        const TIOList* io = IOList && ch->IOIndex >= 0 && ch->IOIndex < IOList->Count ? &IOList->Items[ch->IOIndex]
                                                                                        : nullptr;
        if (io)
            ListItemsOf(*io, items);
        ch->Samples.ForEachRun([&](const TDAQData* run, int n) {
            for (const TDAQData& d : std::span(run, static_cast<size_t>(n))) {
                TLogData cell;
                cell.Time = d.Time;
                cell.Valid = d.Valid ? 1 : 0;
                if (d.Valid && io)
                    cell.Value = ValueText(*io, d, items);
                blocks.Items[c]->Cells.Add(cell);
            }
        });
    }
}

}  // namespace mbunit
