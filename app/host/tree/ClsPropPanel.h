#pragma once
// What the property panel shows and which sub-commands it sends, apart from its window: the
// rows of the node selected in the device tree, or the header rows of a device description.
#include "DeviceXMLData.h"
#include "LinkData.h"
#include "PinzVqx.h"

#include <string>

namespace vqx::app {

// The grid operations the panel uses (the property grid implements them).
class IPropGrid {
public:
    virtual ~IPropGrid() = default;
    virtual void SetItem(TPropList* list, bool repaint) = 0;
    virtual void Clear() = 0;
    virtual void SetChangeEvent(TPropChangeEvent ev) = 0;
    virtual void ClearEnterIndex() = 0;
    virtual void SetLock(bool lock) = 0;
    // What device plug-ins receive in Arg1 of PD_SET_PROPERTY_GRID.
    virtual intptr_t Handle() = 0;
};

class TPropPanel {
public:
    explicit TPropPanel(IPropGrid* grid) : Grid(grid) {}

    // A device or unit node was added or loaded: lend its plug-in the status panel and the grid.
    void SetUnitPanel(int reserved, TLinkData* link);
    // The device tree's selection changed (null: cleared).
    void ShowProperty(void* tree, TLinkData* link);
    // A catalogue or IO-list entry was selected (null: none).
    void ShowDeviceInfo(TDeviceXMLData* description);
    void SetLocalText(const TTList<std::string>& table);
    // The project closed: forget the shown node.
    void Clear();
    // The shown node's plug-in lets go of the panel (its rows may already be off the grid).
    void ForgetShown();
    // Whether rows are the ones the shown node's plug-in put on the grid.
    bool ShowsRowsOfShownNode(const TPropList* rows) const;
    // The mask bar's buttons.
    void MaskClick(bool userGroup);

    IPropGrid* Grid;
    intptr_t StatusPanel = 0;        // Arg1 of PD_SET_UNIT_PANEL
    TTList<std::string> Texts;       // "Property" section
    TLinkData* ShownNode = nullptr;
    TUnitMaskBlock* MaskBlock = nullptr;
    std::string Title;
    bool MaskBarVisible = false;
    // Why the grid takes no edit (the busy plug-in's answer), empty while it takes them.
    std::string LockReason;
    // Another pick came: the lock put on for a busy answer and its reason go.
    void TakeBusyLockOff();
    TClosure<void()> OnClearStatus;  // empties the status panel's text

    bool FBusyLocked = false;  // the grid's lock is the one a busy answer put on

    static TPropChangeResult AcceptAll(void*, TPropValue*, int, TPropChangeType, void*) { return pcrOk; }
};

// "   " + text, the way the panel's title line starts.
std::string PanelTitle(const std::string& text);

}  // namespace vqx::app
