#pragma once
// The log side of one unit: while logging, every sample of a selected IO point, valid or not,
// is kept in that point's channel; a log request writes the channels into the host's data file
// or as CSV row blocks into its list.
#include "DAQData.h"
#include "IOList.h"
#include "TTList.h"
#include "_HPinDevice.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QIODevice;

namespace mbunit {

// A channel's samples in order, kept in blocks that never move: a long log grows without
// copying what it already holds.
class TSampleLog {
public:
    static constexpr size_t kBlock = 4096;
    int Count = 0;
    // False (the sample dropped) when no memory is left for it.
    bool Add(const TDAQData& sample);
    // The samples as runs of consecutive records, oldest first.
    const std::vector<std::vector<TDAQData>>& Blocks() const { return FBlocks; }

private:
    std::vector<std::vector<TDAQData>> FBlocks;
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
};

}  // namespace mbunit
