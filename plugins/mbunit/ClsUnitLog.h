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

class QIODevice;

namespace mbunit {

struct TDAQDataCh {
    int32_t IOIndex = 0;
    TTList<TDAQData> Samples;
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

    // The CSV text of a valid sample of io.
    static std::string ValueText(const TIOList& io, const TDAQData& sample, const TTList<TLogListItem>& items);

private:
    bool WriteDataFile(QIODevice* stream);
    void WriteRowBlocks(TTList<TLogDataList*>* list);
    void ListItemsOf(const TIOList& io, TTList<TLogListItem>& out) const;

    std::mutex FLock;  // Logging and LogChannels: appends, and each whole request
};

}  // namespace mbunit
