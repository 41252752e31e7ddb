#pragma once
// One IO point of a device unit. The unit owns the records (a TTList<TIOList>, by value); the
// host's IO list, the DAQ list, the screens and the unit plug-in hold pointers to them while the
// project is open, so every library that reads them shares this declaration.
#include "Closure.h"
#include "TTList.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TIOList;

// Completion of a write-back: 1 written, 0 failed.
using TIOWriteDone = TClosure<void(int result)>;
// Write-back of a value through the point's unit: (point or null, slave address (-1: the unit's
// own), completion, data bytes, length, object type, register address) -> 1 when handed on.
using TIOWriteEvent = TClosure<int(TIOList* point, int slave, TIOWriteDone done, const uint8_t* data, int length,
                                   int objType, int address)>;

// One item of a point's value list as every library reads it.
struct TIOListItem {
    std::string Text;
    int32_t Value = 0;
};
// Reads item `index` of the list that ListItems points to; false past its end. Each device
// plug-in keeps its value lists in a type of its own and sets its reader beside ListItems, so
// other libraries never cast the list.
using TIOListItemReader = bool (*)(const void* list, int index, TIOListItem& item);

// What a unit checks of a point for each sample lies in its first 32 bytes.
struct TIOList {
    uint8_t Available = 0;         // 1: the point can be used
    int32_t InDaqList = 0;         // 1: in the DAQ list (set by the host)
    int32_t Requested = 0;         // 1: polled although not in the DAQ list
    int32_t AccessMode = 0;        // 0 none, 1 write only, 2 read only, 3 read and write
    uint8_t ReadOnce = 0;          // analog output read once already
    int32_t* EnableState = nullptr;  // the enable state of the point's parameter value
    int32_t ParamIndex = 0;        // position of the point's row in the IO rows
    std::string MapName;           // sample map name; "-1" until the unit plug-in runs
    void* MapWriter = nullptr;
    TIOWriteEvent WriteValue;
    int32_t PendingEnable = 0;
    double MinValue = 0;
    double MaxValue = 0;
    std::string SourceName;        // parameter name, or "<selector item>.<parameter name>"
    std::string TagName;           // set by the DAQ list
    int32_t SignalKind = 0;        // 0 AI, 1 AO, 2 DI, 3 DO, 4 string
    void* ListItems = nullptr;     // the parameter's value-list items (the device plug-in's type)
    TIOListItemReader ReadListItem = nullptr;  // reads ListItems; null: no list
    std::string UnitText;
    std::string Description;       // set by the DAQ list
    int32_t VarType = 0;
    int32_t Decimals = 0;
    uint8_t AutoDecimal = 0;
    void* DaqNode = nullptr;       // the host's DAQ-list node of the point
    void* IoNode = nullptr;        // the host's IO-list node of the point
    void* Param = nullptr;         // the point's parameter in the active description
    void* Value = nullptr;         // the point's value record in the unit
};
static_assert(offsetof(TIOList, AccessMode) < 32 && offsetof(TIOList, EnableState) + sizeof(int32_t*) <= 32);

// The point's state word (1 acquiring, 0 not), read while its unit may write it; a point
// without a state word counts as acquiring, and so does no point at all.
inline int TagStateOf(const TIOList* io)
{
    return io && io->EnableState ? std::atomic_ref<int32_t>(*io->EnableState).load(std::memory_order_relaxed) : 1;
}

// Sets the point's state word, which the screens' workers read meanwhile; a point without one
// has nothing to set.
inline void SetTagState(TIOList& io, int32_t state)
{
    if (io.EnableState)
        std::atomic_ref<int32_t>(*io.EnableState).store(state, std::memory_order_relaxed);
}

// The value list of a point, read through its device plug-in's reader.
inline std::vector<TIOListItem> ListItemsOf(const TIOList* io)
{
    std::vector<TIOListItem> items;
    if (!io || !io->ListItems || !io->ReadListItem)
        return items;
    TIOListItem item;
    for (int i = 0; io->ReadListItem(io->ListItems, i, item); ++i)
        items.push_back(item);
    return items;
}

// True when the point has a value list with at least one item.
inline bool HasListItems(const TIOList* io)
{
    TIOListItem first;
    return io && io->ListItems && io->ReadListItem && io->ReadListItem(io->ListItems, 0, first);
}

// A reader for device plug-ins whose list items have Text and Value members in a TTList.
template <typename Item>
bool ReadTTListItem(const void* list, int index, TIOListItem& item)
{
    const auto* items = static_cast<const TTList<Item>*>(list);
    if (index < 0 || index >= items->Count)
        return false;
    item.Text = items->Items[index].Text;
    item.Value = items->Items[index].Value;
    return true;
}
