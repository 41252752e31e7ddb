/*
 * Appends samples to a unit's log and answers save requests from it. Both methods hold LogLock, so
 * no sample is added while a request is being handled.
 */
#include "BscUnit.h"

namespace bscdev {

void TBSCUnit::AppendLog(int ioIndex, const TDAQData& sample)
{
    std::lock_guard<std::mutex> g(LogLock);
    if (!Logging)
        return;
    if (TDAQDataCh* ch = FindLogChannel(ioIndex))
        ch->Samples.Add(sample);
}

bool TBSCUnit::SetSaveDataFile(TLogSaveParam* p)
{
    std::lock_guard<std::mutex> g(LogLock);
    Log.TypeId = TypeId;
    Log.UnitAddress = Address;
    Log.DeviceModel = Device ? Device->ProductName : std::string();
    Log.IOList = &IOItems;
    // ListItems is untyped and cast here; an item without a list adds nothing.
    Log.GetListItems = [](const TIOList& io, TTList<TLogListItem>& out) {
        if (const auto* list = static_cast<const TTList<TListTypeValue>*>(io.ListItems))
            for (const TListTypeValue& v : *list)
                out.Add({v.Name, v.Data});
    };
    return Log.HandleRequest(p);
}

}  // namespace bscdev
