// The device menu's scan and copy windows, and the units a scan adds.
#include "ClsInterface.h"

#include "FormPropCopy.h"
#include "FormUnitScan.h"
#include "DeviceXMLData.h"
#include "HostTree.h"
#include "LinkData.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"

#include <QPointer>
#include <QTimer>

namespace mbdev {

namespace {
const char* const kTraceFile = "ClsInterface";
}

// The result comes through the closure, which reads the ticked rows from the window itself, so the
// window must still exist when the answer arrives. Only acceptance adds units.
void ClsInterface::OpenUnitScan(TMbDevice* device)
{
    auto* w = new TfrmUnitScan;
    w->SetTexts(&Texts);
    w->SetCommProc(CommProc);
    w->SetDevice(device->Entry);
    w->Trace = Trace;
    AnswerLater(w, nullptr, [this, device, w](int result) {
        if (result != QDialog::Accepted)
            return;
        // The device may have gone while the window was open.
        for (TMbDevice* d : Devices)
            if (d == device) {
                // Up to here the captured pointer was only compared with the list, never
                // dereferenced.
                AddScannedUnits(device, w->CheckedRows());
                break;
            }
    });
    ScanDialogRunner()(*w);
}

void ClsInterface::OpenAutoScan(TMbDevice* device)
{
    auto* w = new TfrmAutoScan;
    // Qt deletes the window when it closes, so it has to come from the heap; nothing is read back
    // from it here.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->SetTexts(&Texts);
    w->SetCommProc(CommProc);
    w->SetDevice(device->Entry);
    ScanDialogRunner()(*w);
}

// The grid is refreshed through a queued call, which runs from the event loop after the window's
// destruction. RestartTimer is the context object: if it is deleted first, Qt drops the call and
// this is not touched.
void ClsInterface::OpenPropCopy(TMbDevice* device)
{
    auto* w = new TfrmPropCopy;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->Init(device->Entry, &device->Units, Connected, DaqRunning);
    // The window's rules work on the description's rows, which the grid may show for a unit:
    // once it is gone, the node on show fills them with its own values again.
    QObject::connect(w, &QObject::destroyed, RestartTimer, [this] { ReshowSelection(); }, Qt::QueuedConnection);
    ScanDialogRunner()(*w);
}

// Takes each row through the same order: address checks, tree node, unit, closures, then the
// reports to host and trace. A row that fails a check or gets no node is skipped and the rest go
// on. Returns the number of units added.
int ClsInterface::AddScannedUnits(TMbDevice* device, const std::vector<TLinkDataModel>& rows)
{
    int added = 0;
    TLinkData* deviceLink = HostTree ? HostTree->NodeLink(device->Entry->Node) : nullptr;
    for (const TLinkDataModel& row : rows) {
        if (!HostTree)
            break;
        // Units added by earlier rows are already in the list, so if address 5 comes twice, the
        // second row is skipped here without a message.
        bool known = false;
        for (TDeviceUnit* u : device->Units)
            known = known || u->UnitAddress == row.UnitAddress;
        if (known)
            continue;
        // Another device's unit on the line answers at this address: refused, and told.
        if (!AddressFree(row.UnitAddress, nullptr, DeviceName(*device)))
            continue;
        auto* link = new TLinkData;
        link->Instance = Owner;
        link->Description = device->Entry->Catalogue;
        link->Text = std::to_string(row.UnitAddress);
        link->ModelIndex = -1;
        link->PopupMenu = UnitMenu;
        // The node comes before the unit, so a refused node leaves no half-built unit to undo.
        const intptr_t node = HostTree->AddChildNode(device->Entry->Node, link);
        if (!node)
            continue;  // the tree freed the record
        link->Node = reinterpret_cast<void*>(node);
        auto* u = new TDeviceUnit(device->Entry, row.UnitAddress, -1, row.ModelText, row.HwVersion, row.SwVersion);
        u->Node = node;
        device->Units.Add(u);
        u->SetCommProc(CommProc);
        // Versions 3 and 12 give "HW : 3, SW : 12"; a -1 in either leaves the text empty.
        u->VersionText = row.HwVersion == -1 || row.SwVersion == -1
                             ? std::string()
                             : "HW : " + std::to_string(row.HwVersion) + ", SW : " + std::to_string(row.SwVersion);
        u->HwVersion = row.HwVersion;
        u->SwVersion = row.SwVersion;
        u->SetTree(HostTree);
        u->OnRefreshGrid = TClosure<void()>::Of<&ClsInterface::RefreshPropertyGrid>(this);
        u->OnPropChangeResult = OnPropChange;
        u->OnRunDone = TClosure<void(int)>::Of<&ClsInterface::OnUnitRunCompleted>(this);
        if (u->DeviceBase)
            u->DeviceBase->ResetPropValues();
        u->SetDevicePropData();
        u->SetGridEnterEvent();
        u->SetCheckState(1);
        u->ModelName = row.ModelText;
        u->UnitPanel = UnitPanel;
        u->ProgressMeter = Progress;
        u->Trace = Trace;
        u->SetLinkData(link);
        LinkUnit(*link, *u);
        // The unit's node reports to the same handlers as its device's node and takes that node's
        // parent link, not the device's link itself.
        if (deviceLink) {
            link->OnDelete = deviceLink->OnDelete;
            link->OnChange = deviceLink->OnChange;
            link->ParentLink = deviceLink->ParentLink;
        }
        if (OnIOEvent) {
            OnIOEvent(link, 0, &u->IOList);
            // Set only when a handler was there to receive the list.
            u->IOListReported = true;
        }
        if (u->DeviceBase)
            u->DeviceBase->DelLastPropGroup();
        RefreshPropertyGrid();  // the description's rows are new
        u->UpdateMenuState(Busy);
        if (Trace) {
            const std::string name = device->Entry->Catalogue ? device->Entry->Catalogue->ProductName : std::string();
            Trace->Send(2, "",
                        (std::to_string(u->UnitAddress) + ", ModBus Device Unit Connected : " + u->ModelName + ", " +
                         name + ", " + u->VersionText)
                            .c_str());
        }
        TRACE_PLACE("ClsInterface::AddScannedUnits", kTraceFile);
        TraceMessage(0, "Add Unit : %d", u->UnitAddress);
        ++added;
    }
    // Expanded once after the loop, and left as it is when no unit was added.
    if (added && HostTree)
        HostTree->Expand(device->Entry->Node);
    // Sent once per call, whatever the number of units added.
    if (OnPropChange)
        OnPropChange(nullptr, -2, static_cast<TPropChangeType>(4), nullptr);
    return added;
}

}  // namespace mbdev
