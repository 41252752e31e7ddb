#pragma once
// The data file's layout in one place: the program writes the header when it creates the file,
// then every logging unit its channel blocks, each followed by that channel's samples. The CSV
// row block of a channel and the text of a logged value are made here too, so that every device
// plug-in writes the same records.
#include "DAQData.h"
#include "IOList.h"
#include "TTList.h"
#include "_HPinDevice.h"

#include <cstdint>
#include <string>

class QIODevice;

// The project's texts in a data file's header.
struct TDataFileHeaderTexts {
    std::string ProjectName, Company, Worker, Description;
};

// One item of a point's value list as the log stores it.
struct TLogListItem {
    std::string Name;
    int32_t Value = 0;
};

// What a channel block and a CSV row block say about one logged point of a unit.
struct TLogChannelInfo {
    int32_t TypeId = 0;        // the writing plug-in's type id
    int32_t UnitAddress = 0;
    std::string DeviceModel;
    const TIOList* IO = nullptr;                       // null: the point's fields stay empty
    const TTList<TLogListItem>* ListItems = nullptr;  // the point's value list, or null
};

// Where a data file's bytes go. The host hands its open file to the units as one of these
// (TLogSaveParam::Stream); a unit writes to it through a TDataFileWriter of its own.
class IDataFileSink {
public:
    // Appends n bytes; false when not all of them went out (a full disk).
    virtual bool Append(const void* bytes, int64_t n) = 0;

protected:
    IDataFileSink() = default;
    ~IDataFileSink() = default;
    IDataFileSink(const IDataFileSink&) = default;
    IDataFileSink& operator=(const IDataFileSink&) = default;
};

// A sink over an open device, which it does not own.
class TDataFileDevice final : public IDataFileSink {
public:
    explicit TDataFileDevice(QIODevice* device) : FDevice(device) {}
    bool Append(const void* bytes, int64_t n) override;

private:
    QIODevice* FDevice;
};

// Writes a data file's parts to a sink. Every write is checked: a full disk shows as a short
// write, and Ok() stays false from the first one on.
class TDataFileWriter {
public:
    static constexpr int kMaxListItems = 16;

    explicit TDataFileWriter(IDataFileSink* sink) : FSink(sink) {}

    // The 1300-byte header; createTime is a date-time value.
    bool WriteHeader(const TDataFileHeaderTexts& texts, double createTime);
    // A channel's 2605-byte block announcing sampleCount records.
    bool WriteChannel(const TLogChannelInfo& info, int32_t sampleCount);
    // n records of 31 bytes, in order.
    bool WriteSamples(const TDAQData* first, int n);
    bool Ok() const { return FOk; }

    static TDataFileChannel ChannelBlock(const TLogChannelInfo& info, int32_t sampleCount);

private:
    bool Write(const void* bytes, int64_t n);
    IDataFileSink* FSink;
    bool FOk = true;
};

// A new CSV row block (the host frees it) with the channel's texts and no cells.
TLogDataList* NewLogRowBlock(const TLogChannelInfo& info);

// The CSV text of a valid sample of io: a list item's name for list types (empty when no item
// has the value), the sample's text when its decimals are negative, else the value in fixed
// notation with the system's decimal separator.
std::string LogValueText(const TIOList& io, const TDAQData& sample, const TTList<TLogListItem>& items);
