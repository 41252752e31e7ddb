#pragma once
// A unit's log channels and its answers to the host's log requests, the same for every device
// plug-in: while logging, every sample of a selected point, valid or not, goes to that point's
// channel; a write request puts the channels into the host's data file or its CSV row blocks.
#include "DataFile.h"
#include "Tracedaq.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Which points get a channel when logging starts.
enum class TLogSelect {
    DaqList,             // InDaqList == 1
    DaqListOrRequested,  // InDaqList == 1 or Requested == 1
};

// Calls f(first, n) for the samples of a plain list, in order; a kept sample store of another
// type has its own overload beside it.
template <class F>
void LogSampleRuns(const TTList<TDAQData>& samples, F f)
{
    if (samples.Count > 0)
        f(static_cast<const TDAQData*>(samples.Items), samples.Count);
}

// TChannel holds int32_t IOIndex and Samples (with Count, walked by LogSampleRuns).
template <class TChannel>
class TUnitLogT {
public:
    TUnitLogT(int typeId, TLogSelect select) : TypeId(typeId), Select(select) {}
    virtual ~TUnitLogT() { DeleteChannels(); }
    TUnitLogT(const TUnitLogT&) = delete;
    TUnitLogT& operator=(const TUnitLogT&) = delete;

    int TypeId = 0;
    int UnitAddress = 0;
    std::string DeviceModel;
    TTList<TIOList>* IOList = nullptr;  // the unit's points, not owned
    // The value list of a point; none when unset.
    std::function<void(const TIOList& io, TTList<TLogListItem>& out)> GetListItems;
    TLogSelect Select;

    bool Logging = false;
    TTList<TChannel*> LogChannels;  // in the order of the points

    // Handles one log request whole; the caller holds the unit's log lock throughout. False when
    // the unit could not write its samples (a data file write came up short, or no row blocks to
    // fill): the unit's PD_LOG answer carries that back up to the log control.
    bool HandleRequest(TLogSaveParam* p)
    {
        if (!p)
            return false;
        TRACE_PLACE("TUnitLog::SetSaveDataFile", kLogTraceFile);
        TraceMessage(0, "%d, unit save data File : %d", UnitAddress, p->Command);
        switch (p->Command) {
        case LOG_STOP_DISCARD:
            Logging = false;
            LoggingStopped();
            return true;
        case LOG_START:
            ClearLogChannels();
            OpenChannels();
            return true;
        case LOG_RESUME:
            // The last log's file was never written: its samples stay, and the new ones follow them.
            OpenChannels();
            return true;
        case LOG_WRITE_STOP:
            // The channels stay until the host has a complete file of them (LOG_SAVED): a write
            // that does not reach the disk must not cost a sample.
            Logging = false;
            LoggingStopped();
            return WriteOut(p);
        case LOG_SAVED:
            if (!Logging)
                ClearLogChannels();
            return true;
        default:
            // A snapshot, and any other request: written, and logging goes on.
            return WriteOut(p);
        }
    }

    // The point's channel, or null.
    virtual TChannel* FindLogChannel(int ioIndex)
    {
        for (TChannel* ch : LogChannels)
            if (ch->IOIndex == ioIndex)
                return ch;
        return nullptr;
    }
    virtual void ClearLogChannels() { DeleteChannels(); }

protected:
    // The channels are set for a log that starts or goes on; Logging is set after this.
    virtual void ChannelsOpened() {}
    virtual void LoggingStopped() {}

    const TIOList* PointOf(const TChannel* ch) const
    {
        return IOList && ch->IOIndex >= 0 && ch->IOIndex < IOList->Count ? &IOList->Items[ch->IOIndex] : nullptr;
    }

private:
    static constexpr const char* kLogTraceFile = "UnitLog";

    void DeleteChannels()
    {
        for (int i = LogChannels.Count - 1; i >= 0; --i)
            delete LogChannels.Items[i];
        LogChannels.Clear();
    }

    bool Selected(const TIOList& io) const
    {
        return io.InDaqList == 1 || (Select == TLogSelect::DaqListOrRequested && io.Requested == 1);
    }

    // Gives every selected point without a channel a new one, keeping those there are (whatever
    // their point is now), all in the order of the points; then logs on.
    void OpenChannels()
    {
        std::vector<TChannel*> all(LogChannels.begin(), LogChannels.end());
        const int count = IOList ? std::max(IOList->Count, 0) : 0;
        for (int i = 0; i < count; ++i)
            if (Selected(IOList->Items[i]) &&
                std::none_of(all.begin(), all.end(), [i](const TChannel* ch) { return ch->IOIndex == i; })) {
                auto* ch = new TChannel;
                ch->IOIndex = i;
                all.push_back(ch);
            }
        std::stable_sort(all.begin(), all.end(),
                         [](const TChannel* a, const TChannel* b) { return a->IOIndex < b->IOIndex; });
        LogChannels.Clear();
        for (TChannel* ch : all)
            LogChannels.Add(ch);
        ChannelsOpened();
        Logging = true;
    }

    TLogChannelInfo InfoOf(const TChannel* ch, TTList<TLogListItem>& items) const
    {
        TLogChannelInfo info;
        info.TypeId = TypeId;
        info.UnitAddress = UnitAddress;
        info.DeviceModel = DeviceModel;
        info.IO = PointOf(ch);
        items.Clear();
        if (info.IO && GetListItems)
            GetListItems(*info.IO, items);
        info.ListItems = &items;
        return info;
    }

    bool WriteOut(TLogSaveParam* p)
    {
        if (p->Kind != LOG_KIND_DATAFILE)
            return WriteRowBlocks(p->List);
        const bool ok = WriteDataFile(p->Stream);
        if (!ok) {
            TRACE_PLACE("TUnitLog::SetSaveDataFile", kLogTraceFile);
            TraceMessage(4, "%d, data file write failed", UnitAddress);
        }
        return ok;
    }

    bool WriteDataFile(IDataFileSink* sink)
    {
        if (!sink)
            return false;
        TDataFileWriter file(sink);
        TTList<TLogListItem> items;
        for (const TChannel* ch : LogChannels) {
            file.WriteChannel(InfoOf(ch, items), ch->Samples.Count);
            LogSampleRuns(ch->Samples, [&](const TDAQData* run, int n) { file.WriteSamples(run, n); });
        }
        return file.Ok();
    }

    // False without the list to fill: the rows of this unit's channels are missing then.
    bool WriteRowBlocks(TTList<TLogDataList*>* list)
    {
        if (!list)
            return false;
        TRACE_PLACE("TUnitLog::SetSaveDataFile", kLogTraceFile);
        TraceMessage(0, "log csv 1 : %p", static_cast<void*>(list));
        TTList<TLogListItem> items;
        std::vector<TLogDataList*> blocks;
        for (const TChannel* ch : LogChannels) {
            TLogDataList* b = NewLogRowBlock(InfoOf(ch, items));
            list->Add(b);
            blocks.push_back(b);
            TRACE_PLACE("TUnitLog::SetSaveDataFile", kLogTraceFile);
            TraceMessage(0, "log csv 2 : %x", static_cast<unsigned>(list->Count));
        }
        for (size_t c = 0; c < blocks.size(); ++c) {
            const TChannel* ch = LogChannels.Items[c];
            const TLogChannelInfo info = InfoOf(ch, items);
            LogSampleRuns(ch->Samples, [&](const TDAQData* run, int n) {
                for (const TDAQData& d : std::span(run, static_cast<size_t>(n))) {
                    TLogData cell;
                    cell.Time = d.Time;
                    cell.Valid = d.Valid ? 1 : 0;
                    if (d.Valid && info.IO)
                        cell.Value = LogValueText(*info.IO, d, items);
                    blocks[c]->Cells.Add(cell);
                }
            });
        }
        return true;
    }
};
