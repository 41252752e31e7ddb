#include "BscUnit.h"

#include "NumberText.h"
#include "Tracedaq.h"

#include <QIODevice>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace bscdev {

namespace {
constexpr const char* kTraceFile = "ClsBSCUnit";
constexpr int kMaxListItems = 16;

const TTList<TListTypeValue>* ListOf(const TIOList& io)
{
    return static_cast<const TTList<TListTypeValue>*>(io.ListItems);
}
}  // namespace

std::string FixedText(double value, int decimals)
{
    std::string s = NumberText(value, decimals);
    const QString point = QLocale::system().decimalPoint();
    const char sep = point.size() == 1 && point.at(0).toLatin1() ? point.at(0).toLatin1() : '.';
    if (sep != '.')
        std::replace(s.begin(), s.end(), '.', sep);
    return s;
}

std::string LogValueText(const TIOList& io, const TDAQData& sample)
{
    if (io.VarType == 0 || io.VarType == 9) {
        if (const auto* list = ListOf(io))
            for (const TListTypeValue& v : *list)
                if (double(v.Data) == sample.Value)
                    return v.Name;
        return {};
    }
    if (sample.Decimals < 0)
        return std::string(sample.Text, strnlen(sample.Text, sizeof sample.Text));
    return FixedText(sample.Value, sample.Decimals);
}

TDAQDataCh* TBSCUnit::FindLogChannel(int ioIndex)
{
    for (TDAQDataCh* ch : LogChannels)
        if (ch->IOIndex == ioIndex)
            return ch;
    return nullptr;
}

void TBSCUnit::AppendLog(int ioIndex, const TDAQData& sample)
{
    std::lock_guard<std::mutex> g(LogLock);
    if (!Logging)
        return;
    if (TDAQDataCh* ch = FindLogChannel(ioIndex))
        ch->Samples.Add(sample);
}

void TBSCUnit::DeleteLogChannels()
{
    for (int i = LogChannels.Count - 1; i >= 0; --i)
        delete LogChannels.Items[i];
    LogChannels.Clear();
}

bool TBSCUnit::SetSaveDataFile(TLogSaveParam* p)
{
    if (!p)
        return false;
    std::lock_guard<std::mutex> g(LogLock);
    TRACE_PLACE("TBSCUnit::SetSaveDataFile", kTraceFile);
    TraceMessage(0, "%d, unit save data File : %d", Address, p->Command);
    bool ok = true;
    switch (p->Command) {
    case LOG_START:
    case LOG_RESUME:
        // A resume keeps the channels of a log no file holds yet and adds those missing.
        if (p->Command == LOG_START)
            DeleteLogChannels();
        for (int i = 0; i < IOItems.Count; ++i)
            if (IOItems.Items[i].InDaqList == 1 && !FindLogChannel(i)) {
                auto* ch = new TDAQDataCh;
                ch->IOIndex = i;
                LogChannels.Add(ch);
            }
        Logging = true;
        break;
    case LOG_STOP_DISCARD:
        Logging = false;
        break;
    case LOG_WRITE_STOP:
    case LOG_SNAPSHOT:
        // The channels stay until the host has the file whole (LOG_SAVED).
        if (p->Command == LOG_WRITE_STOP)
            Logging = false;
        if (p->Kind == LOG_KIND_DATAFILE)
            ok = WriteDataFile(p->Stream);
        else
            WriteRowBlocks(p->List);
        break;
    case LOG_SAVED:
        if (!Logging)
            DeleteLogChannels();
        break;
    default:
        break;
    }
    return ok;
}

bool TBSCUnit::WriteDataFile(void* streamPtr)
{
    auto* stream = static_cast<QIODevice*>(streamPtr);
    if (!stream)
        return false;
    bool ok = true;
    for (TDAQDataCh* ch : LogChannels) {
        if (ch->IOIndex < 0 || ch->IOIndex >= IOItems.Count)
            continue;
        const TIOList& io = IOItems.Items[ch->IOIndex];
        TDataFileChannel block;
        std::memset(&block, 0, sizeof block);
        block.TypeId = TypeId;
        block.UnitAddress = Address;
        VqxSetField(block.DeviceModel, Device ? Device->ProductName.c_str() : "");
        VqxSetField(block.Source, io.SourceName.c_str());
        VqxSetField(block.TagName, io.TagName.c_str());
        VqxSetField(block.Unit, io.UnitText.c_str());
        VqxSetField(block.Description, io.Description.c_str());
        block.SignalKind = io.SignalKind;
        block.VarType = io.VarType;
        block.Decimals = io.Decimals;
        if (const auto* list = ListOf(io)) {
            const int n = std::min(list->Count, kMaxListItems);
            block.ListCount = static_cast<uint8_t>(n);
            for (int k = 0; k < n; ++k) {
                block.ListValues[k] = static_cast<uint8_t>(list->Items[k].Data & 0xFF);
                VqxSetField(block.ListNames[k], sizeof block.ListNames[k], list->Items[k].Name.c_str());
            }
        }
        block.SampleCount = ch->Samples.Count;
        // A full disk shows as a short write; the caller must not take the file as whole.
        if (stream->write(reinterpret_cast<const char*>(&block), sizeof block) != qint64(sizeof block))
            ok = false;
        for (const TDAQData& d : ch->Samples)
            if (stream->write(reinterpret_cast<const char*>(&d), sizeof d) != qint64(sizeof d))
                ok = false;
    }
    return ok;
}

void TBSCUnit::WriteRowBlocks(TTList<TLogDataList*>* list)
{
    if (!list)
        return;
    TRACE_PLACE("TBSCUnit::SetSaveDataFile", kTraceFile);
    TraceMessage(0, "log csv 1 : %p", static_cast<void*>(list));
    TTList<TLogDataList*> blocks;
    int rows = 0;
    for (TDAQDataCh* ch : LogChannels) {
        auto* b = new TLogDataList;
        VqxSetField(b->DeviceModel, Device ? Device->ProductName.c_str() : "");
        b->UnitAddress = Address;
        if (ch->IOIndex >= 0 && ch->IOIndex < IOItems.Count) {
            const TIOList& io = IOItems.Items[ch->IOIndex];
            VqxSetField(b->Source, io.SourceName.c_str());
            VqxSetField(b->TagName, io.TagName.c_str());
            VqxSetField(b->Unit, io.UnitText.c_str());
            VqxSetField(b->Description, io.Description.c_str());
        }
        list->Add(b);
        blocks.Add(b);
        rows = std::max(rows, ch->Samples.Count);
        TRACE_PLACE("TBSCUnit::SetSaveDataFile", kTraceFile);
        TraceMessage(0, "log csv 2 : %x", static_cast<unsigned>(list->Count));
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < LogChannels.Count; ++c) {
            TDAQDataCh* ch = LogChannels.Items[c];
            if (r >= ch->Samples.Count)
                continue;
            const TDAQData& d = ch->Samples.Items[r];
            TLogData cell;
            cell.Time = d.Time;
            cell.Valid = d.Valid ? 1 : 0;
            if (d.Valid && ch->IOIndex >= 0 && ch->IOIndex < IOItems.Count)
                cell.Value = LogValueText(IOItems.Items[ch->IOIndex], d);
            blocks.Items[c]->Cells.Add(cell);
        }
}

}  // namespace bscdev
