/*
 * Keeps the list of BSC devices and their units, fills it from catalogue entries, a project
 * element or a scan, and routes tree selections and menu clicks to it. The units share one
 * protocol object and one row list, PropList, so a selection swaps the rows in that list together
 * with the OnSelectChange handler that receives their edits. A parameter read is a chain: a menu
 * click sets CommandUnit and Busy and starts the unit, and OnUnitRunCompleted either starts the
 * next unit of ReadAllDevice or clears the flags and, if Running is set, starts RunTimer to resume
 * acquisition. Objects are tied by plain pointers, so ForgetUnit and ForgetDevice must clear those
 * to an object before it is freed.
 */
#include "ClsInterface.h"

#include "ClsValueList.h"
#include "DeviceXMLData.h"
#include "FillText.h"
#include "FormUnitScan.h"
#include "HostTree.h"
#include "LinkData.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"

#include <QApplication>
#include "NodeMenu.h"

#include <QFontMetrics>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <tuple>

namespace bscdev {

namespace {

const char* const kTraceFile = "ClsInterface";

constexpr auto IntOf = &ConfigInt;

// A project names its description by a bare file name inside the device folder.
bool BareFileName(const std::string& name)
{
    // These three would name the device folder itself or its parent rather than a file in it.
    if (name.empty() || name == "." || name == "..")
        return false;
    // Both separators are refused on every platform, and an embedded zero byte too, since a C
    // string made from the name would end there. "a.xml" passes, "../a.xml" and "sub\a.xml" do
    // not.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Positions are what OnDeviceMenuPopup and the units' menu state address.
constexpr TNodeMenuItem kDeviceMenu[] = {
    {"Delete", 1, 15, true, true},
    {"Add Unit", 0, 16, true, true},
    {"-", -1, -1, false, true},
    {"Scan Device...", 2, 17, true, true},
    {"Read All Device Paramters", 3, 18, true, true},
    {"Write Select Device Parameter", 4, -1, true, false},
};

// The second field is the tag OnUnitMenuClick switches on, so it, and not the position, ties an
// item to its action: "Connect" is the tenth row but carries tag 7. Moving a row keeps its action
// but shifts the positions.
constexpr TNodeMenuItem kUnitMenu[] = {
    {"Delete", 0, 15, false, true},
    {"Change", 1, 19, false, true},
    {"-", -1, -1, false, true},
    {"Copy Property", 2, 20, false, true},
    {"-", -1, -1, false, true},
    {"Read AllParameters", 3, 21, true, true},
    {"Write All Paramters", 4, 22, false, true},
    {"-", -1, -1, false, true},
    {"Save Parameter Value", 6, 23, false, true},
    {"Connect", 7, 24, true, true},
};

}  // namespace

ClsInterface::ClsInterface()
{
    Protocol = new TBSCProtocol;
    Protocol->Tell = [this](int level, const std::string& text) { Tell(level, text); };
    // The default way to run the scan dialog; being a stored function, it can be replaced. The
    // callback is moved into the inner lambda because the answer can come after this call has
    // returned.
    RunScanDialog = [](TfrmUnitScan& dlg, std::function<void(bool)> done) {
        OpenKeptForAnswer(&dlg, nullptr, [done = std::move(done)](int rc) { done(rc == QDialog::Accepted); });
    };

    DeviceMenu = NewNodeMenu("BscDeviceMenu", kDeviceMenu, [this](int tag) { OnDeviceMenuClick(tag); });
    QObject::connect(DeviceMenu, &QMenu::aboutToShow, DeviceMenu, [this] { OnDeviceMenuPopup(); });
    UnitMenu = NewNodeMenu("BscUnitMenu", kUnitMenu, [this](int tag) { OnUnitMenuClick(tag); });
    // The state is set each time the menu is about to open, so it reflects Busy and the selected
    // unit of that moment.
    QObject::connect(UnitMenu, &QMenu::aboutToShow, UnitMenu, [this] {
        if (SelectedUnit)
            SelectedUnit->SetMenuState(Busy);
    });

    // Single shot with a short delay: the restart runs from the event loop, after the completion
    // handler that started the timer has returned. Starting it again while it is pending still
    // gives one restart.
    RunTimer = new QTimer;
    RunTimer->setSingleShot(true);
    RunTimer->setInterval(10);
    QObject::connect(RunTimer, &QTimer::timeout, RunTimer, [this] { RestartAcquisition(); });

    // Made without a parent, since UnitPanel may not be set yet. It has to stay hidden until
    // ShowProgress places it, as a parentless widget would open as a window of its own.
    Progress = new QProgressBar;
    Progress->setObjectName(QStringLiteral("BscProgress"));
    Progress->setTextVisible(true);
    Progress->setStyleSheet(QStringLiteral(
        "QProgressBar { background: white; text-align: center; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 white, stop:1 black); }"));
    Progress->hide();
}

// The order matters: a dead port is dropped before anything can use it, and the devices go before
// the protocol object their units point to.
ClsInterface::~ClsInterface()
{
    DropDeadPort();
    SetInit();
    // The grid outlives us: it must not keep our list or call into us.
    if (PropertyGrid) {
        if (PropertyGrid->GetSourceList() == &PropList)
            PropertyGrid->SetItem(nullptr, true);
        // Owner is the data OnUnitRunCompleted installs with its handler, so this recognises our
        // own handler and leaves another window's in place.
        if (PropertyGrid->OnChangeProp.Data == Owner)
            PropertyGrid->OnChangeProp = {};
    }
    delete RunTimer;
    delete DeviceMenu;
    delete UnitMenu;
    delete Protocol;
    // ShowProgress may have made the bar a child of UnitPanel, in which case Qt deletes it with
    // the panel; deleting a null pointer does nothing.
    delete Progress.data();
    ReadEvents.Clear();
    PropList.Clear();
}

void ClsInterface::SetParent(TPinzVqx* parent)
{
    Protocol->Port = parent;
    // An empty weak_ptr also reports expired, so this flag tells "no life token to watch" from
    // "the watched port is gone". Without it, a parent that has no entry would be dropped at the
    // next check.
    FPortTracked = parent && parent->Entry();
    FPortLife = FPortTracked ? parent->Entry()->LifeToken() : std::weak_ptr<void>();
}

// Has to run before any step that may use the port, as in OpenLine, CloseLine and the destructor.
// It only forgets the pointers and the connected state; nothing is called on the port, which no
// longer exists. Repeating it does no harm.
void ClsInterface::DropDeadPort()
{
    if (FPortTracked && FPortLife.expired()) {
        Protocol->Port = nullptr;
        Protocol->PortStopwatch = nullptr;
        Protocol->Connected = false;
    }
}

// Reaches the objects that exist now; devices made later get the same texts in SetAddDevice and
// ReadConfig.
void ClsInterface::OnLanguage()
{
    SetNodeMenuTexts(DeviceMenu, kDeviceMenu, Texts);
    SetNodeMenuTexts(UnitMenu, kUnitMenu, Texts);
    Protocol->SetLanguage(&Texts);
    for (TBscDevices* d : Devices) {
        d->Device->LanguageNode = LanguageNode;
        d->Device->SetGeneralCaptions(&Texts);
    }
}

// ---------------------------------------------------------------- rows shown

void ClsInterface::ShowRows(TPropList* rows, TBSCDevice* displayOf)
{
    // The list takes row pointers from its source, not copies of the rows. When the source frees
    // or rebuilds its rows, these entries are stale until ShowRows runs again.
    PropList.Clear();
    if (rows)
        for (TPropValue* r : *rows)
            PropList.Add(r);
    // Set only when the rows are a device's DisplayRows; RowsRebuilt compares it to decide whether
    // a rebuild concerns what is listed.
    FRowsOf = displayOf;
}

namespace {

// The busy lines in the plug-in's language section ("_10").
enum : int { kTextReadingAll = 41, kTextUnitReading = 45, kTextBusyOwnRows, kTextBusyOtherRows, kTextRunRefused = 52 };

}  // namespace

// Why the rows of a unit picked during a read take no edit: the reading unit's own parameter rows
// take none until its read ends (nothing typed there is kept), the others' edits wait.
std::string ClsInterface::BusyText() const
{
    const TBSCUnit* u = CommandUnit;
    if (!u)
        return {};
    // This sentence becomes %1 of the text chosen below. With the English texts and unit 5 reading
    // while another unit is selected, the result is "unit 5 is reading: edits wait until it ends".
    const std::string what = vqx::FillText(Text(kTextUnitReading, "unit %1 is reading"), {std::to_string(u->Address)});
    if (SelectedUnit == u)
        return vqx::FillText(
            Text(kTextBusyOwnRows, "%1: its parameters take edits when it ends, other edits wait until then"), {what});
    return vqx::FillText(Text(kTextBusyOtherRows, "%1: edits wait until it ends"), {what});
}

// Returned with its %1 still in place, unlike BusyText, which fills the address in; the caller has
// to supply the unit.
std::string ClsInterface::RunRefusedText() const
{
    return Text(kTextRunRefused, "Unit %1 cannot run, the run is refused");
}

bool ClsInterface::GridShowsRows() const { return PropertyGrid && PropertyGrid->GetSourceList() == &PropList; }

// ShowRows changes only the list, so a change that should be seen needs this call after it.
// Setting the list anew makes the grid take up the new row pointers.
void ClsInterface::ShowPropList()
{
    if (!PropertyGrid)
        return;
    // Another window's rows on show are its own, under its own change handler: left alone.
    TPropList* shown = PropertyGrid->GetSourceList();
    if (shown && shown != &PropList)
        return;
    // The grid keeps the row pointers of a list it already shows: it lets go of it first.
    if (shown)
        PropertyGrid->SetItem(nullptr, false);
    // Letting go of the rows may have handed the grid to another window meanwhile.
    if (PropertyGrid->GetSourceList())
        return;
    PropertyGrid->SetItem(&PropList, true);
    PropertyGrid->update();
}

// To be called after a device's rows were freed and built again. It does nothing when PropList
// lists something else, such as the protocol's rows or a device's HostRows.
void ClsInterface::RowsRebuilt(TBSCDevice* device)
{
    if (!FRowsOf || FRowsOf != device)
        return;
    // The units of a device share its DisplayRows, so they are filled again for the selected unit
    // before they are listed.
    if (SelectedUnit && SelectedUnit->Device == device) {
        SelectedUnit->ShowUnitProperty();
        ShowRows(&device->DisplayRows, device);
    } else {
        // No unit of this device is selected, so nobody can fill the rows: the old pointers are
        // dropped, and the edit handler with them.
        ShowRows(nullptr);
        OnSelectChange = {};
    }
    ShowPropList();
}

namespace {

// The meter takes the right half of the unit panel: the panel's text (why the rows take no key)
// stays readable beside it.
// The right half of the panel, or what is right of the text when that is longer: the reason the
// rows take no key stays whole beside the meter (at least 40 pixels of meter).
QRect MeterPlace(const QWidget& panel, const std::string& text)
{
    const QRect r = panel.rect();
    const int need = QFontMetrics(panel.font()).horizontalAdvance(QString::fromStdString(text)) + 12;
    // In a panel 400 wide, a text of 150 needs 162, so the meter starts at the half, 200. A text
    // of 300 needs 312 and leaves 88 for the meter; one of 380 needs 392 but is capped at 360,
    // which keeps the meter 40 wide.
    const int left = std::min(std::max(r.width() / 2, need), r.width() - 40);
    return {r.x() + left, r.y(), r.width() - left, r.height()};
}

}  // namespace

// Without a UnitPanel there is no place for the meter, so a request to show it hides it instead.
void ClsInterface::ShowProgress(bool show)
{
    if (!Progress)
        return;
    if (show && UnitPanel) {
        // Qt hides a widget whose parent is set, even to the same one, so the parent is changed
        // only when it differs, and show() comes after it.
        if (Progress->parentWidget() != UnitPanel)
            Progress->setParent(UnitPanel);
        Progress->setGeometry(MeterPlace(*UnitPanel, Text(kTextReadingAll, kReadingAllHint)));
        Progress->show();
        Progress->raise();
    } else {
        Progress->hide();
    }
}

// ---------------------------------------------------------------- connect and run

bool ClsInterface::OpenLine()
{
    DropDeadPort();
    return Protocol->Connect();
}

void ClsInterface::CloseLine()
{
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "BSC : disconnect1, %d", Devices.Count);
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "BSC : disconnect2, %d", Devices.Count);
    // Before Disconnect, so that the protocol does not close a line through a port object that is
    // already destroyed.
    DropDeadPort();
    Protocol->Disconnect();
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "BSC : disconnect3");
}

// Cancels a restart that OnUnitRunCompleted has queued but that has not fired yet.
void ClsInterface::StopRestartTimer()
{
    RunTimer->stop();
}

void ClsInterface::RunStarting()
{
    TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
    TraceMessage(0, "%d", Busy ? 1 : 0);
}

void ClsInterface::UnitPanelSet()
{
    if (Progress && UnitPanel) {
        // Read before setParent, which hides the widget; the last step puts the earlier state
        // back.
        const bool shown = Progress->isVisible();
        Progress->setParent(UnitPanel);
        Progress->setGeometry(MeterPlace(*UnitPanel, Text(kTextReadingAll, kReadingAllHint)));
        Progress->setVisible(shown);
    }
}

// ---------------------------------------------------------------- deleting

void ClsInterface::ForgetUnit(TBSCUnit* unit)
{
    // The handler is checked as well as the selection, because the two can differ: FindMenuNode,
    // for one, clears the handler and leaves SelectedUnit as it was.
    if (SelectedUnit == unit || OnSelectChange.Data == unit) {
        SelectedUnit = nullptr;
        ShowRows(nullptr);
        OnSelectChange = {};
        ShowPropList();
    }
    if (PropertyGrid && PropertyGrid->OnEnterIndex.Data == unit)
        PropertyGrid->OnEnterIndex = {};
    // With the reading unit gone, its completion can no longer clear these flags, so they are
    // cleared here. Otherwise the menus would stay blocked by a read that has no end.
    if (CommandUnit == unit) {
        CommandUnit = nullptr;
        Busy = false;
        DeviceReadAll = false;
    }
    // SetSelect writes the selected unit into the units of all devices, so the pointer has to be
    // cleared in all of them too.
    ForEachUnit([unit](TBSCUnit* u) {
        if (u->SelectedUnit == unit)
            u->SelectedUnit = nullptr;
    });
}

void ClsInterface::ForgetDevice(TBscDevices* device)
{
    // Units first: each may be the selected or the reading one, and their pointers have to be
    // cleared while the units still exist.
    for (TBSCUnit* u : device->Units)
        ForgetUnit(u);
    // When the device's own node is selected, its HostRows are listed and FRowsOf is null; only
    // the handler's Data then shows that the list belongs to this device.
    if (FRowsOf == device->Device || OnSelectChange.Data == device) {
        ShowRows(nullptr);
        OnSelectChange = {};
        ShowPropList();
    }
    if (CurrentDevice == device)
        CurrentDevice = nullptr;
    if (ReadAllDevice == device) {
        ReadAllDevice = nullptr;
        DeviceReadAll = false;
    }
}

void ClsInterface::UnitDeleting(TBscDevices& device, TBSCUnit& unit, bool withDevice)
{
    TRACE_PLACE("ClsInterface::SetDelete", kTraceFile);
    TraceMessage(0, withDevice ? "delete Unit 2 : %s, %d" : "delete Unit1 : %s, %d", device.Device->ProductName.c_str(),
                 unit.Address);
}

// Frees the inner device but not the list entry that holds it. The trace comes first because it
// reads the name from the object being deleted.
void ClsInterface::FreeDevice(TBscDevices& device)
{
    TRACE_PLACE("ClsInterface::SetDelete", kTraceFile);
    TraceMessage(0, "delete Device : %s", device.Device->ProductName.c_str());
    delete device.Device;
    device.Device = nullptr;
}

// Flags and timer are reset before the devices go, so no queued restart can later run on a line
// whose units were removed. Both the destructor and ReadConfig rely on this.
void ClsInterface::SetInit()
{
    OnSelectChange = {};
    DeviceReadAll = Busy = Running = false;
    if (RunTimer)
        RunTimer->stop();
    DeleteAllDevices();
}

// The handler and the listed rows may belong to the node being deleted, so both are let go before
// DeleteNode runs.
void ClsInterface::SetDelete(intptr_t node)
{
    OnSelectChange = {};
    ShowRows(nullptr);
    if (DeleteNode(node) == dnUnit) {
        TRACE_PLACE("ClsInterface::SetDelete", kTraceFile);
        TraceMessage(0, "deleted Unit3");
    }
}

// ---------------------------------------------------------------- adding

bool ClsInterface::SetAddDevice(TPinDevice* p)
{
    // Arg2 carries the catalogue entry's address as an integer; zero means there is none and
    // nothing is created.
    auto* catalogue = reinterpret_cast<TDeviceXMLData*>(p->Arg2);
    if (!catalogue)
        return false;
    auto* entry = new TBscDevices;
    entry->Device = new TBSCDevice;
    TBSCDevice* d = entry->Device;
    d->Node = p->Arg1;
    d->HostDevice = catalogue;
    // HostDevice and HostRows point into the catalogue entry, which therefore has to outlive their
    // use by the device.
    d->HostRows = &catalogue->PropList;
    d->Owner = Owner;
    d->LanguageNode = LanguageNode;
    d->PropertyGrid = PropertyGrid.data();
    d->GridRows = &PropList;
    if (!d->Load(catalogue->Path)) {
        TRACE_PLACE("ClsInterface::SetAddDevice", kTraceFile);
        TraceMessage(2, "device not loaded : %s, %s", catalogue->Path.c_str(),
                     d->LoadError.c_str());
        // The reason is told before the device holding it is deleted. The entry has not joined
        // Devices yet, so both objects are freed here and nothing else needs undoing.
        TellLoadFailure(catalogue->Path, d->LoadError);
        delete d;
        delete entry;
        return false;
    }
    d->SetGeneralCaptions(&Texts);
    Devices.Add(entry);
    TRACE_PLACE("ClsInterface::SetAddDevice", kTraceFile);
    TraceMessage(0, "Add Device : %s", d->ProductName.c_str());
    return true;
}

// SetAddUnit, ReadConfig and AddScannedUnits call this before the unit joins its device's list, so
// a listed unit always has its protocol. The pointers are shared, not owned by the unit.
void ClsInterface::WireUnit(TBSCUnit* u)
{
    u->Protocol = Protocol;
    u->Trace = Trace;
    u->StatusLabel = UnitPanel.data();
    u->ProgressMeter = Progress.data();
    u->PropChangeEvent = OnPropChange;
    // Lets a unit have the grid refreshed without knowing this class; the closure holds a plain
    // pointer to this object, so the unit must not use it afterwards.
    u->RefreshEvent = TClosure<void()>::Of<&ClsInterface::ShowPropList>(this);
    u->Tree = HostTree;
}

bool ClsInterface::SetAddUnit(TPinDevice* p)
{
    auto* catalogue = reinterpret_cast<TDeviceXMLData*>(p->Arg2);
    if (!catalogue)
        return false;
    TBscDevices* device = nullptr;
    // The device is found by the path of its description, compared without regard to case; the
    // first match wins.
    for (TBscDevices* d : Devices)
        if (strcasecmp(d->Device->Path.c_str(), catalogue->Path.c_str()) == 0) {
            device = d;
            break;
        }
    int address = 0;
    // The order counts: CheckedUnitAddress fills in the address that AddressFree then tests.
    // Nothing is allocated yet, so a refusal needs no clean-up.
    if (!device ||
        !CheckedUnitAddress(p->Text, device->Device->PreDef, 0, kMaxUnitAddress, device->Device->ProductName, address) ||
        !AddressFree(address, nullptr, device->Device->ProductName))
        return false;
    auto* link = static_cast<TLinkData*>(p->Data);
    // The link is optional; without it the unit starts with model index -1 and is not linked to a
    // tree item.
    auto* u = new TBSCUnit(address, device->Device, link ? link->ModelIndex : -1);
    WireUnit(u);
    u->Node = p->Arg1;
    device->Units.Add(u);
    if (link)
        LinkUnit(*link, *u);
    u->SetMenuState(Busy);
    TRACE_PLACE("ClsInterface::SetAddUnit", kTraceFile);
    TraceMessage(0, "Add Unit : %d", address);
    return true;
}

void ClsInterface::TellLoadFailure(const std::string& path, const std::string& why)
{
    // Level 4 is used for errors such as this one, level 3 for warnings about values that were
    // replaced or kept.
    Tell(4, "Device description not loaded: " + path + ": " + (why.empty() ? "unknown error" : why));
}

// ---------------------------------------------------------------- selection

int ClsInterface::SetSelect(intptr_t node)
{
    // Returns 1 for a device's node, 2 for a unit's and 0 for any other, which lists the
    // protocol's own rows. A unit whose device could not reset its rows also gives 2, with the
    // previous selection left in place.
    TRACE_PLACE("ClsInterface::SetSelect", kTraceFile);
    TraceMessage(4, "SetSelect");
    for (TBscDevices* d : Devices) {
        if (d->Device->Node == node) {
            ShowRows(d->Device->HostRows);
            CurrentDevice = d;
            // The device is passed as the handler's data, although the handler has nothing to
            // edit: that is how ForgetDevice recognises that this device is the one selected.
            OnSelectChange = TPropChangeEvent(&DeviceNoOp, d);
            for (TBscDevices* x : Devices)
                for (TBSCUnit* u : x->Units)
                    u->SelectedUnit = nullptr;
            SelectedUnit = nullptr;
            // Another owner's rows on show keep their lock (a busy plug-in's, the host's).
            if (PropertyGrid)
                PropertyGrid->SetLockOf(&PropList, false);
            return 1;
        }
        for (TBSCUnit* u : d->Units) {
            if (u->Node != node)
                continue;
            // The reset frees the rows a grid showing the list still holds: it lets go of them
            // first and takes the new ones back below, before its lock may repaint it.
            const bool shown = PropertyGrid && PropertyGrid->GetSourceList() == &PropList;
            if (shown)
                PropertyGrid->SetItem(nullptr, false);
            // On a refused reset the list goes back to the grid, unless the grid has taken another
            // one while it was empty.
            if (!d->Device->ResetPropValues()) {
                if (shown && !PropertyGrid->GetSourceList())
                    PropertyGrid->SetItem(&PropList, false);
                return 2;
            }
            // After the reset PropList still holds pointers to freed rows, so it is emptied before
            // anything else can read it.
            ShowRows(nullptr);
            SelectedUnit = u;
            for (TBscDevices* x : Devices)
                for (TBSCUnit* y : x->Units)
                    y->SelectedUnit = u;
            // Fills the device's DisplayRows for this unit, so it has to come before ShowRows
            // copies their pointers.
            u->ShowUnitProperty();
            CurrentDevice = d;
            ShowRows(&d->Device->DisplayRows, d->Device);
            // The grid is the unit's only while it shows the plug-in's rows or none (the host is
            // handing them): rows of another window or plug-in keep their row hint and their lock.
            // The units share the rows: what was typed goes back only to the unit it was typed for.
            if (PropertyGrid && PropertyGrid->ShowsRowsOrNone(&PropList)) {
                PropertyGrid->SetTypedKey(u);
                // shown was taken before the reset. The grid gets the list back only if it had it
                // then and has taken no other since.
                if (shown && !PropertyGrid->GetSourceList())
                    PropertyGrid->SetItem(&PropList, false);
                u->InstallRowHint();
                // The lock follows the protocol's pending write, so rows picked during a write
                // stay locked.
                PropertyGrid->SetLock(Protocol->WritePending);
            }
            TRACE_PLACE("ClsInterface::SetSelect", kTraceFile);
            TraceMessage(2, "Select ----- 1");
            OnSelectChange = TPropChangeEvent::Of<&TBSCUnit::OnPropertyChange>(u);
            // The meter belongs to the selected unit: it is hidden first and comes back only if
            // this unit is reading, whatever another unit is doing.
            ShowProgress(false);
            if (u->ReadingAll)
                ShowProgress(true);
            if (UnitPanel)
                UnitPanel->update();
            TRACE_PLACE("ClsInterface::SetSelect", kTraceFile);
            TraceMessage(2, "Select ----- 2");
            return 2;
        }
    }
    // The node belongs to no device or unit here, so the line's settings are listed and their
    // edits go to the protocol.
    ShowRows(&Protocol->Rows);
    CurrentDevice = nullptr;
    SelectedUnit = nullptr;
    OnSelectChange = TPropChangeEvent::Of<&TBSCProtocol::OnPropertyChange>(Protocol);
    return 0;
}

bool ClsInterface::TakeAddress(TBSCUnit& u, const std::string& text)
{
    int address = 0;
    const std::string prefix = u.Device ? u.Device->PreDef : std::string();
    const std::string product = u.Device ? u.Device->ProductName : std::string();
    // The unit itself is passed along so that its present address does not count as taken by
    // another. SetAddress runs only after both checks, so a refusal leaves the old address.
    if (!CheckedUnitAddress(text, prefix, 0, kMaxUnitAddress, product, address) || !AddressFree(address, &u, product))
        return false;
    u.SetAddress(address);
    return true;
}

QMenu* ClsInterface::FindMenuNode(intptr_t node)
{
    // This lookup has side effects: the rows and the edit handler are dropped for any node. For a
    // device they are set again below, while for a unit they stay empty until SetSelect runs.
    ShowRows(nullptr);
    OnSelectChange = {};
    for (TBscDevices* d : Devices) {
        for (TBSCUnit* u : d->Units)
            if (u->Node == node)
                return UnitMenu;
        if (d->Device->Node == node) {
            ShowRows(d->Device->HostRows);
            // The commands of the device menu work on CurrentDevice, so it has to be set before
            // the menu is handed out.
            CurrentDevice = d;
            OnSelectChange = TPropChangeEvent(&DeviceNoOp, d);
            return DeviceMenu;
        }
    }
    return UnitMenu;
}

// ---------------------------------------------------------------- command table

// ---------------------------------------------------------------- project element

void ClsInterface::WriteConfig(TXmlNode node)
{
    // Old children go first, so saving twice into the same node does not list the devices twice.
    while (node.first_child())
        node.remove_child(node.first_child());
    TXmlNode bsc = node.append_child("BSC");
    bsc.append_attribute("TimeOut") = Protocol->Timeout.load();
    bsc.append_attribute("Retry") = Protocol->Retry.load();
    for (TBscDevices* d : Devices) {
        TXmlNode dev = node.append_child("Device");
        // Only the bare name is stored: a path ending in "Device/a.xml" is saved as "a.xml", and
        // ReadConfig puts the folder of the running program in front again. BareFileName accepts
        // just this form.
        dev.append_attribute("File") = std::filesystem::path(d->Device->Path).filename().string().c_str();
        for (TBSCUnit* u : d->Units) {
            TXmlNode unit = dev.append_child("Unit");
            unit.append_attribute("Address") = u->Address;
            unit.append_attribute("Model") = u->ModelIndex;
            unit.append_attribute("Interval") = u->RepeatInterval.load();
            unit.append_attribute("UnitName") = u->UnitName.c_str();
            unit.append_attribute("FrameInterval") = u->FrameTime.load();
            WriteDaqSelection(unit, u->IOItems);
        }
    }
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType)
{
    // Reading replaces the whole configuration: all devices are freed before the first element is
    // looked at, and faulty elements are skipped one by one without stopping the rest.
    SetInit();
    // The rows shown may have belonged to the devices just freed.
    ShowRows(&FHeaderRows);
    ShowPropList();
    const std::string folder = vqx::ProgramFolder() + "Device/";
    for (TXmlNode dev = node.first_child(); dev; dev = dev.next_sibling()) {
        if (dev.type() != pugi::node_element)
            continue;
        if (std::string(dev.name()) == "BSC") {
            // Within the protocol's own rows' limits; what they would refuse is told, not taken.
            int timeout = 1000, retry = 3;
            // Pairing each range with its target runs both settings through the same check. An
            // absent attribute leaves the default, 1000 for the timeout and 3 for the retries.
            for (const auto& [r, value] : {std::pair<const TBscSettingRange*, int*>{&kBscTimeoutRange, &timeout},
                                           std::pair<const TBscSettingRange*, int*>{&kBscRetryRange, &retry}})
                if (dev.attribute(r->File)) {
                    const std::string why =
                        ReadMsSetting(r->File, dev.attribute(r->File).value(), r->Lo, r->Hi, r->Def, "BSC", *value);
                    if (!why.empty())
                        Tell(3, why);
                }
            Protocol->SetTimeoutTime(timeout);
            Protocol->SetRetryCount(retry);
            Protocol->PropChangeEvent = OnPropChange;
            continue;
        }
        const std::string file = dev.attribute("File").value();
        if (!BareFileName(file)) {
            TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
            TraceMessage(2, "device file refused : %s", file.c_str());
            Tell(4, "Device description not loaded: \"" + file + "\": not a file of the device folder");
            continue;
        }
        auto* entry = new TBscDevices;
        entry->Device = new TBSCDevice;
        TBSCDevice* d = entry->Device;
        d->Owner = Owner;
        d->LanguageNode = LanguageNode;
        d->PropertyGrid = PropertyGrid.data();
    d->GridRows = &PropList;
        if (!d->Load(folder + file)) {
            TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
            TraceMessage(2, "device not loaded : %s, %s", file.c_str(), d->LoadError.c_str());
            TellLoadFailure(folder + file, d->LoadError);
            // The entry was not added to Devices, so it is freed here. The units in this element
            // are skipped with it, as they cannot exist without their device.
            delete d;
            delete entry;
            continue;
        }
        d->SetGeneralCaptions(&Texts);
        Devices.Add(entry);
        TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
        TraceMessage(0, "Add Device : %s", d->ProductName.c_str());
        for (TXmlNode e = dev.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element)
                continue;
            // MaxAddress 0 (units added one at a time) and -1 (the plain list) offer no highest address.
            const TUnitAddressRead a = ReadUnitAddress(e.attribute("Address").value(), 0, kMaxUnitAddress,
                                                       d->MaxAddress > 0 ? d->MaxAddress : INT_MAX, d->ProductName);
            // A unit kept above the description's addresses works: a warning, not an error.
            if (!a.Message.empty())
                Tell(a.Keep ? 3 : 4, a.Message);
            // Message and Keep are independent: an address can be kept with a warning, and only
            // Keep decides whether the unit is created.
            if (!a.Keep) {
                TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
                TraceMessage(2, "unit address refused : %s", e.attribute("Address").value());
                continue;
            }
            const int address = a.Address;
            // Add and change refuse an address another unit on the line holds; so does a file.
            if (!AddressFree(address, nullptr, d->ProductName))
                continue;
            int interval = 1000, frame = -1;
            const std::string owner = d->ProductName + ", unit " + std::to_string(address);
            if (e.attribute("Interval")) {
                const std::string why =
                    ReadMsSetting("Interval", e.attribute("Interval").value(), 0, INT_MAX, 1000, owner, interval);
                if (!why.empty())
                    Tell(3, why);
            }
            // A negative frame time stands for the description's.
            if (e.attribute("FrameInterval") && !IntOf(e.attribute("FrameInterval").value(), frame))
                Tell(3, std::string("FrameInterval \"") + e.attribute("FrameInterval").value() + "\" refused (" + owner +
                            "): the description's frame time used");
            // Covers a missing attribute and a negative one: "-5" ends as the description's frame
            // time, while "20" stays 20.
            if (frame < 0)
                frame = d->FrameInterval;
            auto* u = new TBSCUnit(address, d, -1);
            WireUnit(u);
            u->RepeatInterval = interval;
            u->UnitName = e.attribute("UnitName").value();
            u->FrameTime = frame;
            entry->Units.Add(u);
            for (TXmlNode io = e.first_child(); io; io = io.next_sibling()) {
                if (io.type() != pugi::node_element)
                    continue;
                // An empty text means the selection was taken; otherwise it holds the reason,
                // which is told while the unit stays in the project.
                if (const std::string why = ReadDaqSelection(io, u->IOItems, owner); !why.empty())
                    Tell(3, why);
            }
        }
    }
}

// ---------------------------------------------------------------- menus

std::vector<bool> ClsInterface::DeviceMenuMask() const
{
    // One character for each menu position, separators included: "110000" enables Delete and Add
    // Unit and nothing else.
    auto mask = [](const char* bits) {
        std::vector<bool> m;
        for (const char* c = bits; *c; ++c)
            m.push_back(*c == '1');
        return m;
    };
    // Without a connection only the project itself can be edited; the commands that need the line
    // come with one.
    if (!IsConnected)
        return mask("110000");
    if (Running || DeviceReadAll)
        return mask("000000");
    // A device without units can only be scanned. This return also ensures that the loop below
    // sees at least one unit, as allFailed would otherwise stay true for an empty list.
    if (!CurrentDevice || CurrentDevice->Units.Count == 0)
        return mask("000100");
    bool allFailed = true;
    for (TBSCUnit* u : CurrentDevice->Units) {
        if (u->ConnectState == TBSCUnit::csConnected && u->ReadingAll)
            return mask("000000");
        allFailed = allFailed && u->ConnectState == TBSCUnit::csFailed;
    }
    // The two masks differ at position 4, "Read All Device Paramters": there is nothing to read
    // when every unit has failed to connect.
    return allFailed ? mask("000101") : mask("000111");
}

void ClsInterface::OnDeviceMenuPopup()
{
    const std::vector<bool> m = DeviceMenuMask();
    const QList<QAction*> items = DeviceMenu->actions();
    for (int i = 0; i < items.size() && i < static_cast<int>(m.size()); ++i)
        items[i]->setEnabled(m[static_cast<size_t>(i)]);
}

void ClsInterface::OnDeviceMenuClick(int tag)
{
    if (!CurrentDevice)
        return;
    // Adding and deleting go through the tree's link, so without a tree or a link those two
    // commands do nothing. A delete may free the current device, so nothing uses it after the
    // call.
    TLinkData* link = HostTree ? HostTree->NodeLink(CurrentDevice->Device->Node) : nullptr;
    switch (tag) {
    case 0:
        if (link)
            link->OnAdd(nullptr);
        break;
    case 1:
        if (link)
            link->OnDelete(nullptr);
        break;
    case 2: ScanDevice(); break;
    case 3: ReadAllDeviceParams(); break;
    default: break;
    }
}

void ClsInterface::ScanDevice()
{
    // Kept in a local because CurrentDevice can change before the dialog is answered.
    TBscDevices* device = CurrentDevice;
    // Centred on the program's window.
    auto* dlg = new TfrmUnitScan(QApplication::activeWindow());
    dlg->SetDevice(device->Device);
    dlg->SetLanguage(&Texts);
    dlg->Protocol = Protocol;
    // The answer may come before RunScanDialog returns (a replaced dialog) or later.
    auto state = std::make_shared<std::pair<bool, bool>>(true, false);  // during the call, answered
    // Lets the callback find out that this object has been destroyed; it must be tested before any
    // member is touched.
    std::weak_ptr<int> alive = FAlive;
    RunScanDialog(*dlg, [this, alive, state, dlg, device](bool ok) {
        state->second = true;
        // An answer after the call comes from the dialog itself, so it may not be deleted at once.
        // deleteLater waits for the event loop, and the dialog stays readable for AddScannedUnits
        // below.
        if (!state->first)
            dlg->deleteLater();
        // The device may have gone while the dialog was open.
        if (ok && !alive.expired() && HostTree && Devices.IndexOf(device) >= 0)
            AddScannedUnits(device, *dlg);
    });
    state->first = false;
    // Answered during the call: the callback left the dialog alone, so it is freed here. If no
    // answer has come yet, the callback frees it later.
    if (state->second)
        delete dlg;
}

void ClsInterface::AddScannedUnits(TBscDevices* device, TfrmUnitScan& dlg)
{
    const intptr_t deviceNode = device->Device->Node;
    TLinkData* deviceLink = HostTree->NodeLink(deviceNode);
    bool added = false;
    for (const auto& [row, checked] : dlg.Result()) {
        if (!checked)
            continue;
        bool exists = false;
        for (TBSCUnit* u : device->Units)
            exists = exists || u->Address == row.Address;
        // Already a unit of this device, so a repeated scan adds only what is new and says nothing
        // about the rest.
        if (exists)
            continue;
        // Another device's unit on the line answers at this address: refused, and told.
        if (!AddressFree(row.Address, nullptr, device->Device->ProductName))
            continue;
        auto* link = new TLinkData;
        link->Instance = Owner;
        link->Description = static_cast<TDeviceXMLData*>(device->Device->HostDevice);
        link->Text = std::to_string(row.Address);
        link->ImageIndex = -1;
        link->PopupMenu = UnitMenu;
        link->ParentLink = deviceLink;
        auto* u = new TBSCUnit(row.Address, device->Device, -1);
        WireUnit(u);
        u->PropChangeEvent = {};
        // A version of -1 on either side leaves the text unset; hardware 2 and software 5 give "HW
        // : 2, SW : 5".
        if (row.HwVersion != -1 && row.SwVersion != -1)
            u->Version = "HW : " + std::to_string(row.HwVersion) + ", SW : " + std::to_string(row.SwVersion);
        u->ConnectState = TBSCUnit::csConnected;
        u->ModelName = row.ModelName;
        LinkUnit(*link, *u);
        const intptr_t key = HostTree->AddChildNode(deviceNode, link);
        // A zero key means the tree made no node. The unit has not joined the device yet, so it
        // can be deleted and the next row tried.
        if (!key) {
            delete u;
            continue;
        }
        u->Node = key;
        device->Units.Add(u);
        // The rows are built once here: the rebuild already leaves the last category out.
        device->Device->ResetPropValues();
        u->ShowUnitProperty();
        u->InstallRowHint();
        if (OnIOEvent)
            OnIOEvent(link, 0, &u->IOItems);
        added = true;
    }
    // Each added unit reset the shared rows and filled them for itself. This fills them again for
    // the selected unit, or empties the list if none of this device is selected.
    RowsRebuilt(device->Device);
    if (added)
        HostTree->Expand(deviceNode);
}

void ClsInterface::SelectInTree(TBSCUnit* unit)
{
    // The selection is made here directly, so it also works without a tree; the tree is then
    // brought into line with it.
    SetSelect(unit->Node);
    if (HostTree) {
        HostTree->ClearSelection();
        HostTree->Select(unit->Node);
    }
    ShowPropList();
}

void ClsInterface::StartUnitRead(TBSCUnit* unit)
{
    Busy = true;
    // Set before the read starts, so that the end of the read cannot be missed.
    unit->RunCompletedEvent = TClosure<void(bool)>::Of<&ClsInterface::OnUnitRunCompleted>(this);
    unit->StartReadParams();
}

void ClsInterface::ReadAllDeviceParams()
{
    DeviceReadAll = true;
    // Kept apart from CurrentDevice, which changes when the operator picks another node while the
    // chain is running.
    ReadAllDevice = CurrentDevice;
    TBSCUnit* first = NextConnectedUnit(*ReadAllDevice, nullptr);
    if (!first) {
        DeviceReadAll = false;
        return;
    }
    // CommandUnit is the unit that reads, SelectedUnit the one that is picked. They start out the
    // same but can part during the read, which is why later steps compare them.
    SelectedUnit = CommandUnit = first;
    SelectInTree(first);
    if (UnitPanel)
        ShowProgress(true);
    StartUnitRead(first);
}

void ClsInterface::OnUnitMenuClick(int tag)
{
    TBSCUnit* u = SelectedUnit;
    if (!u)
        return;
    TLinkData* link = HostTree ? HostTree->NodeLink(u->Node) : nullptr;
    switch (tag) {
    case 0:
        if (link)
            link->OnDelete(nullptr);
        break;
    case 1:
        if (link)
            link->OnChange(nullptr);
        break;
    case 3:
        // DeviceReadAll is left alone here, so after a single read OnUnitRunCompleted takes its
        // second part and starts no further unit.
        CommandUnit = u;
        ShowProgress(true);
        StartUnitRead(u);
        break;
    case 7:
        u->SetConnect(true);
        // Connecting may have rebuilt the device's rows, so the list and the grid are refreshed
        // from them.
        RowsRebuilt(u->Device);
        break;
    default: break;
    }
}

void ClsInterface::OnUnitRunCompleted(bool)
{
    if (DeviceReadAll && ReadAllDevice) {
        TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
        TraceMessage(0, "Dev 1 : Begin");
        TTList<TBSCUnit*>& units = ReadAllDevice->Units;
        int at = -1;
        // Finds where the chain stands. If the unit is no longer in the list, at stays -1 and the
        // chain ends instead of starting from a guess.
        for (int i = 0; i < units.Count; ++i) {
            TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
            TraceMessage(0, "Dev 1 : %d/%d", i, units.Count);
            if (units.Items[i] == CommandUnit) {
                TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
                TraceMessage(0, "Dev 2 : %d == %d, %d", i, units.Count, at);
                at = i;
                break;
            }
        }
        // With three units, 0 and 1 go on to look for a following unit, while 2 is the last and
        // falls through to the end of the chain.
        if (at >= 0 && at < units.Count - 1) {
            TBSCUnit* next = NextConnectedUnit(*ReadAllDevice, units.Items[at]);
            if (next) {
                // Has to change before the next read starts, because the next completion looks up
                // its place in the list by CommandUnit.
                CommandUnit = next;
                SelectInTree(next);
                ShowProgress(false);
                if (next->ReadingAll)
                    ShowProgress(true);
                StartUnitRead(next);
                if (UnitPanel)
                    ShowProgress(true);
                return;
            }
            // No later unit is connected, so the chain ends early. Busy is cleared before the
            // selection is shown again, and acquisition resumes only if it was meant to be
            // running.
            DeviceReadAll = false;
            Busy = false;
            ReshowSelection();
            if (Running)
                RunTimer->start();
            return;
        }
        DeviceReadAll = false;
        TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
        TraceMessage(0, "Dev 3 : %d", Devices.Count);
        Busy = false;
        TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
        TraceMessage(0, "Dbg 4");
        // The handler goes with our rows only: another window's rows keep theirs.
        if (GridShowsRows()) {
            // Edits in the grid are sent to Owner, which is passed as the handler's data because a
            // lambda without captures cannot hold it. The destructor checks the same value to
            // remove the handler.
            PropertyGrid->OnChangeProp = TPropChangeEvent(
                [](void* o, TPropValue* row, int index, TPropChangeType kind, void* data) {
                    return static_cast<TPinzVqx*>(o)->PropertyChange(row, index, kind, data);
                },
                Owner);
            PropertyGrid->update();
        }
        // The operator may have picked another unit meanwhile: its edits are its own.
        if (CommandUnit && CommandUnit == SelectedUnit)
            OnSelectChange = TPropChangeEvent::Of<&TBSCUnit::OnPropertyChange>(CommandUnit);
        ReshowSelection();
        if (Running)
            RunTimer->start();
        return;
    }
    // End of a single read, which is not part of a chain.
    Busy = false;
    if (CommandUnit && CommandUnit == SelectedUnit) {
        // Selecting the unit again resets its rows and fills them anew after the read. If the
        // operator has moved to another unit, that selection is kept.
        SetSelect(CommandUnit->Node);
        ShowPropList();
        TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
        TraceMessage(4, "OnUnitRunCompleted : %d", Running ? 1 : 0);
    }
    ReshowSelection();
    if (UnitPanel)
        UnitPanel->update();
    if (Running)
        RunTimer->start();
}

}  // namespace bscdev
