#pragma once
// The host's record of one device-tree node. Device plug-ins fill in pointers to their own unit
// data (caption, unit name, state word, counter, progress) and the tree reads them when it paints.
//
// Those values change on the plug-ins' worker threads while the main thread paints, so both sides
// keep to one rule: the state word, the counter and the progress are written and read as atomics
// (LinkStoreInt / LinkStoreDouble on the writer's side), and the caption and unit-name texts are
// changed only while the writer holds the lock of the node's instance (TPinzVqx::Lock). The tree
// copies the texts under that lock, never waiting for it: when the lock is busy it keeps the copy
// it took last time.
#include "Closure.h"

#include <atomic>
#include <string>

class TPinzVqx;
class TDeviceXMLData;
class QMenu;
class QWidget;

using TLinkNotifyEvent = TClosure<void(void* sender)>;

struct TLinkData {
    TPinzVqx* Instance = nullptr;          // device and unit nodes share their device plug-in's
    TDeviceXMLData* Description = nullptr; // owned by the catalogue
    void* Node = nullptr;                  // the tree node holding this record (the node key)
    QMenu* PopupMenu = nullptr;            // as the plug-in returned it
    int ImageIndex = -1;
    std::string Text;                      // unit address, or an instance name
    int ModelIndex = -1;
    std::string* Caption = nullptr;        // "Address" column text, owned by the plug-in
    std::string* UnitName = nullptr;
    int* State = nullptr;                  // connection state word; 2 and 3: still connecting
    int* Counter = nullptr;                // a unit's acquisition counter, shown when positive
    double* Progress = nullptr;            // read-all progress in percent
    TLinkNotifyEvent OnAdd;
    TLinkNotifyEvent OnDelete;
    TLinkNotifyEvent OnChange;
    TLinkData* ParentLink = nullptr;
    QWidget* Panel = nullptr;              // dock panel of a panel device

    // Copies of the texts taken under the instance lock, kept for painting.
    std::string CaptionCopy;
    std::string UnitNameCopy;
};

// Writer side: plug-ins store into the words they handed out.
inline void LinkStoreInt(int& word, int value) { std::atomic_ref<int>(word).store(value, std::memory_order_relaxed); }
inline void LinkStoreDouble(double& word, double value)
{
    std::atomic_ref<double>(word).store(value, std::memory_order_relaxed);
}

// Reader side.
inline int LinkLoadInt(int* word) { return std::atomic_ref<int>(*word).load(std::memory_order_relaxed); }
inline double LinkLoadDouble(double* word) { return std::atomic_ref<double>(*word).load(std::memory_order_relaxed); }

// The block a device plug-in answers PD_GET_UNIT_MASK with: calling Click with MaskItem or
// UserGroupItem as sender opens its mask or user-group dialog.
struct TUnitMaskBlock {
    TClosure<void(void* sender)> Click;
    int ShowFlag = 0;  // non-zero: the unit has masks and user groups
    void* MaskItem = nullptr;
    void* UserGroupItem = nullptr;
};
