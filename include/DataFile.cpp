/*
 * Turns logged channels into the data file's packed records and into CSV texts. The writer sends
 * each record through Write to its sink, which for TDataFileDevice is a Qt device, and the first
 * failure stays in FOk. A channel's block must go out before its samples, as it announces how many
 * follow. The CSV functions use neither the writer nor its state.
 */
#include "DataFile.h"

#include "NumberText.h"

#include <QIODevice>
#include <QLocale>

#include <algorithm>
#include <cstring>

bool TDataFileDevice::Append(const void* bytes, int64_t n)
{
    // QIODevice answers the count it took, or -1 on an error, so comparing with n catches a short
    // write as well as a failed one.
    return FDevice && FDevice->write(static_cast<const char*>(bytes), n) == n;
}

bool TDataFileWriter::Write(const void* bytes, int64_t n)
{
    // FOk is only ever cleared: after a failure later writes still reach the sink, but answer
    // false even when their own bytes went out.
    if (!FSink || !FSink->Append(bytes, n))
        FOk = false;
    return FOk;
}

bool TDataFileWriter::WriteHeader(const TDataFileHeaderTexts& texts, double createTime)
{
    TDataFileHeader h;
    // Zeroed first so that the reserved bytes reach the file as zeros, not as leftover stack
    // contents.
    std::memset(&h, 0, sizeof h);
    h.Version = 1.0;
    h.CreateTime = createTime;
    vqx::CopyToField(h.ProjectName, texts.ProjectName);
    vqx::CopyToField(h.Company, texts.Company);
    vqx::CopyToField(h.Worker, texts.Worker);
    vqx::CopyToField(h.Description, texts.Description);
    return Write(&h, sizeof h);
}

TDataFileChannel TDataFileWriter::ChannelBlock(const TLogChannelInfo& info, int32_t sampleCount)
{
    TDataFileChannel block;
    std::memset(&block, 0, sizeof block);
    block.TypeId = info.TypeId;
    block.UnitAddress = info.UnitAddress;
    vqx::CopyToField(block.DeviceModel, info.DeviceModel);
    if (const TIOList* io = info.IO) {
        vqx::CopyToField(block.Source, io->SourceName);
        vqx::CopyToField(block.TagName, io->TagName);
        vqx::CopyToField(block.Unit, io->UnitText);
        vqx::CopyToField(block.Description, io->Description);
        block.SignalKind = io->SignalKind;
        block.VarType = io->VarType;
        block.Decimals = io->Decimals;
    }
    if (const TTList<TLogListItem>* items = info.ListItems) {
        // The block has 16 slots, so a list of 20 items loses its last four.
        const int n = std::min(items->Count, kMaxListItems);
        block.ListCount = static_cast<uint8_t>(std::max(n, 0));
        for (int i = 0; i < n; ++i) {
            // A value of 300 is stored as 44, and -1 as 255.
            block.ListValues[i] = static_cast<uint8_t>(items->Items[i].Value & 0xFF);
            vqx::CopyToField(block.ListNames[i], sizeof block.ListNames[i], items->Items[i].Name);
        }
    }
    block.SampleCount = sampleCount;
    return block;
}

bool TDataFileWriter::WriteChannel(const TLogChannelInfo& info, int32_t sampleCount)
{
    const TDataFileChannel block = ChannelBlock(info, sampleCount);
    return Write(&block, sizeof block);
}

bool TDataFileWriter::WriteSamples(const TDAQData* first, int n)
{
    // An empty channel is no failure; the answer is that of the earlier writes.
    if (n <= 0)
        return FOk;
    return Write(first, int64_t(n) * int64_t(sizeof(TDAQData)));
}

TLogDataList* NewLogRowBlock(const TLogChannelInfo& info)
{
    auto* b = new TLogDataList;
    vqx::CopyToField(b->DeviceModel, info.DeviceModel);
    b->UnitAddress = info.UnitAddress;
    if (const TIOList* io = info.IO) {
        vqx::CopyToField(b->Source, io->SourceName);
        vqx::CopyToField(b->TagName, io->TagName);
        vqx::CopyToField(b->Unit, io->UnitText);
        vqx::CopyToField(b->Description, io->Description);
    }
    return b;
}

std::string LogValueText(const TIOList& io, const TDAQData& sample, const TTList<TLogListItem>& items)
{
    if (io.VarType == 0 || io.VarType == 9) {
        // An int32_t converts to double exactly, so equality is sound; the first of duplicate
        // values wins.
        for (const TLogListItem& it : items)
            if (double(it.Value) == sample.Value)
                return it.Name;
        return {};
    }
    if (sample.Decimals < 0)
        return std::string(sample.Text, strnlen(sample.Text, sizeof sample.Text));
    std::string s = NumberText(sample.Value, sample.Decimals);
    const QString point = QLocale::system().decimalPoint();
    // toLatin1 gives 0 outside Latin-1, and then the point stays; with a comma, 12.5 becomes 12,5.
    const char sep = point.size() == 1 && point.at(0).toLatin1() ? point.at(0).toLatin1() : '.';
    if (sep != '.')
        std::replace(s.begin(), s.end(), '.', sep);
    return s;
}
