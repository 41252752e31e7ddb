#include "ClsPropPanel.h"

namespace vqx::app {

std::string PanelTitle(const std::string& text) { return "   " + text; }

namespace {

TPropChangeEvent InstanceChangeEvent(TPinzVqx* instance)
{
    return TPropChangeEvent(
        [](void* obj, TPropValue* row, int index, TPropChangeType kind, void* data) {
            return static_cast<TPinzVqx*>(obj)->PropertyChange(row, index, kind, data);
        },
        instance);
}

}  // namespace

void TPropPanel::SetUnitPanel(int, TLinkData* link)
{
    if (!link || !link->Instance)
        return;
    SendPinDevice(link->Instance, PD_SET_UNIT_PANEL, StatusPanel);
    SendPinDevice(link->Instance, PD_SET_PROPERTY_GRID, Grid ? Grid->Handle() : 0);
}

void TPropPanel::TakeBusyLockOff()
{
    LockReason.clear();
    // Only the lock this panel put on for a busy answer: a plug-in's own lock it sets again itself.
    if (FBusyLocked && Grid)
        Grid->SetLock(false);
    FBusyLocked = false;
}

void TPropPanel::ForgetShown()
{
    if (ShownNode && ShownNode->Instance) {
        SendPinDevice(ShownNode->Instance, PD_RELEASE_PANEL);
        MaskBarVisible = false;
    }
    ShownNode = nullptr;
}

bool TPropPanel::ShowsRowsOfShownNode(const TPropList* rows) const
{
    return ShownNode && ShownNode->Instance && rows == ShownNode->Instance->PropList;
}

void TPropPanel::ShowProperty(void*, TLinkData* link)
{
    Grid->ClearEnterIndex();
    OnClearStatus();
    TakeBusyLockOff();

    if (!link) {
        ForgetShown();
        Title.clear();
        Grid->SetItem(nullptr, true);
        Grid->SetChangeEvent({});
        return;
    }
    TPinzVqx* inst = link->Instance;
    if (!inst)
        return;

    if (inst->Info.NodeClass == ncContainer) {
        Title = PanelTitle(link->Description ? link->Description->ProductName : std::string(inst->GetName()));
        Grid->SetItem(inst->PropList, true);
        Grid->SetChangeEvent(InstanceChangeEvent(inst));
        Grid->SetLock(false);
        return;
    }

    // The plug-in frees and makes anew the rows the grid may show, and may lock or unlock the
    // grid (which repaints it) before it hands them back: the grid holds none of them meanwhile.
    Grid->SetItem(nullptr, false);
    const TPinDevice sel = SendPinDevice(inst, PD_SELECT, reinterpret_cast<intptr_t>(link->Node));
    ShownNode = link;
    if (link->Description)
        link->Description->SetLocalText(Texts);
    const std::string product = link->Description ? link->Description->ProductName : std::string();
    if (link->Text.empty())
        Title = PanelTitle(product);
    else if (link->Description)
        Title = PanelTitle(product + " >> " + link->Text);
    else
        Title = PanelTitle(link->Text);
    // The plug-in locks or unlocks the grid itself while it handles the selection.
    Grid->SetItem(inst->PropList, true);
    if (sel.Result == PD_RESULT_BUSY) {
        // Until the plug-in's work ends and it has its node shown again, an edit would look taken
        // and go nowhere: the grid takes none, and says why.
        Grid->SetChangeEvent({});
        Grid->SetLock(true);
        FBusyLocked = true;
        LockReason = !sel.Text.empty() ? sel.Text
                                       : (product.empty() ? std::string(inst->GetName()) : product) +
                                             " is busy: edits wait until it ends";
        return;
    }
    Grid->SetChangeEvent(InstanceChangeEvent(inst));
    const TPinDevice mask = SendPinDevice(inst, PD_GET_UNIT_MASK, reinterpret_cast<intptr_t>(link->Node));
    MaskBlock = static_cast<TUnitMaskBlock*>(mask.Data);
    MaskBarVisible = MaskBlock && MaskBlock->ShowFlag != 0;
}

void TPropPanel::ShowDeviceInfo(TDeviceXMLData* description)
{
    Grid->ClearEnterIndex();
    // A lock a busy plug-in's answer left is about its rows, never a description's.
    TakeBusyLockOff();
    Grid->SetLock(false);
    if (!description) {
        Title.clear();
        Grid->Clear();
        Grid->SetChangeEvent({});
        return;
    }
    Title = PanelTitle(description->Vendor + " >> " + description->ProductName);
    description->SetLocalText(Texts);
    Grid->SetItem(&description->PropList, true);
    Grid->SetChangeEvent(TPropChangeEvent(&AcceptAll, this));
}

void TPropPanel::SetLocalText(const TTList<std::string>& table)
{
    Texts = table;
    if (ShownNode && ShownNode->Instance && ShownNode->Instance->Info.NodeClass == ncDeviceWithUnits &&
        ShownNode->Description)
        ShownNode->Description->SetLocalText(Texts);
}

void TPropPanel::Clear() { ShownNode = nullptr; }

void TPropPanel::MaskClick(bool userGroup)
{
    if (!MaskBlock || !MaskBlock->Click)
        return;
    MaskBlock->Click(userGroup ? MaskBlock->UserGroupItem : MaskBlock->MaskItem);
}

}  // namespace vqx::app
