#include "ClsUnitLog.h"

#include "NumberText.h"
#include "Tracedaq.h"

#include <QIODevice>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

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
    // The channels are made in the order of their points.
    TDAQDataCh** end = LogChannels.Items + LogChannels.Count;
    TDAQDataCh** at = std::lower_bound(LogChannels.Items, end, ioIndex,
                                       [](const TDAQDataCh* ch, int i) { return ch->IOIndex < i; });
    return at != end && (*at)->IOIndex == ioIndex ? *at : nullptr;
}

void TUnitLog::ClearLogChannels()
{
    FPool.reset();
    for (int i = LogChannels.Count - 1; i >= 0; --i)
        delete LogChannels.Items[i];
    LogChannels.Clear();
}

TBlockPool::TBlockPool(int depth) : FDepth(static_cast<size_t>(std::max(depth, 1)))
{
    FReady.reserve(FDepth);  // the thread adds without reallocating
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

std::unique_ptr<unsigned char[]> TBlockPool::Take()
{
    std::unique_ptr<unsigned char[]> block;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FReady.empty())
            return nullptr;
        block = std::move(FReady.back());
        FReady.pop_back();
    }
    FWake.notify_one();
    return block;
}

void TBlockPool::Run()
{
    constexpr auto kPoll = std::chrono::milliseconds(200);
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
        if (FReady.size() >= FDepth) {
            FWake.wait_for(lock, kPoll);
            continue;
        }
        lock.unlock();
        std::unique_ptr<unsigned char[]> block;
        try {
            // Zero-filled: every page is written once here.
            block = std::make_unique<unsigned char[]>(TBlockPool::kSamples * sizeof(TDAQData));
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        if (block)
            FReady.push_back(std::move(block));
        else
            FWake.wait_for(lock, kPoll);
    }
}

bool TSampleLog::Add(const TDAQData& sample, TBlockPool* pool)
{
    const int at = Count % TBlockPool::kSamples;
    if (at == 0) {
        std::unique_ptr<unsigned char[]> block = pool ? pool->Take() : nullptr;
        if (!block)
            block.reset(new (std::nothrow) unsigned char[TBlockPool::kSamples * sizeof(TDAQData)]);
        if (!block)
            return false;
        try {
            FBlocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    new (FBlocks.back().get() + at * sizeof(TDAQData)) TDAQData(sample);
    ++Count;
    return true;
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
        if (IOList)
            for (int i = 0; i < IOList->Count; ++i) {
                const TIOList& io = IOList->Items[i];
                if (io.InDaqList == 1 || io.Requested == 1) {
                    auto* ch = new TDAQDataCh;
                    ch->IOIndex = i;
                    LogChannels.Add(ch);
                }
            }
        try {
            // One ready block for each channel: the channels fill their blocks in step.
            FPool = std::make_unique<TBlockPool>(std::min(LogChannels.Count, kMaxPoolBlocks));
        } catch (const std::exception&) {
            FPool.reset();  // no thread to spare: the channels make their own blocks
        }
        Logging = true;
        break;
    case LOG_WRITE_STOP:
        Logging = false;
        ok = p->Kind == LOG_KIND_DATAFILE ? WriteDataFile(static_cast<QIODevice*>(p->Stream))
                                          : (WriteRowBlocks(p->List), true);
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
