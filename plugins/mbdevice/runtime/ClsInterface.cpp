#include "ClsInterface.h"

#include "ClsValueList.h"
#include "FormMbReport.h"
#include "FormUnitParamValue.h"
#include "FormUserGroup.h"
#include "HostTree.h"
#include "LinkData.h"
#include "NodeMenu.h"
#include "Tracedaq.h"

#include "ProgramFolder.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <strings.h>
#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsInterface";

constexpr auto IntOf = &ConfigInt;

}  // namespace

ClsInterface::ClsInterface()
{
    CommProc = new TMbmCommProc;
    CreateDeviceMenu();
    CreateUnitMenu();
    UnitMaskInfo = new TUnitMaskBlock;
    UnitMaskInfo->MaskItem = UnitMenu->actions().value(4);
    UnitMaskInfo->UserGroupItem = UnitMenu->actions().value(5);
    UnitMaskInfo->Click = TClosure<void(void*)>::Of<&ClsInterface::OnUnitMaskClick>(this);
    FMeter = new QProgressBar;
    FMeter->setObjectName(QStringLiteral("ReadAllProgress"));
    FMeter->setRange(0, 100);
    FMeter->hide();
    Progress = FMeter;
    RestartTimer = new QTimer;
    RestartTimer->setSingleShot(true);
    RestartTimer->setInterval(10);
    QObject::connect(RestartTimer, &QTimer::timeout, [this] { RestartAcquisition(); });
}

ClsInterface::~ClsInterface()
{
    SetInit();
    delete CommProc;
    delete UnitMaskInfo;
    delete UnitMenu;
    delete DeviceMenu;
    delete RestartTimer;
    delete FMeter.data();
    ReadEvents.Clear();
    PropList.Clear();
}

// ---------------------------------------------------------------- unit menu

namespace {

constexpr TNodeMenuItem kUnitMenu[] = {
    {"Delete", 0, 42, false, true},
    {"Change", 1, 43, false, true},
    {"-", -1, -1, true, true},
    {"Copy Property", 2, 2, false, false},
    {"Parameter Mask...", 3, 45, false, true},
    {"User Group...", 4, 58, false, true},
    {"-", -1, -1, true, true},
    {"Read AllParameters", 5, 3, true, true},
    {"Write All Paramters", 6, 4, false, false},
    {"-", -1, -1, true, true},
    {"Save Parameter Value", 8, 31, false, true},
    {"Connect", 9, 32, true, true},
};

// Positions are what UpdateDeviceMenu addresses.
constexpr TNodeMenuItem kDeviceMenu[] = {
    {"Delete", 1, 42, true, true},
    {"Add Unit", 0, 41, true, true},
    {"-", -1, -1, true, true},
    {"Address Scan Device...", 2, 0, true, true},
    {"Scan Auto Device...", 3, 44, true, false},
    {"Read All Device Paramters", 4, 1, true, true},
    {"Parameter Copy...", 5, 2, true, true},
    {"-", -1, -1, true, true},
    {"Report ModBus Mapping Table...", 6, 7, true, true},
    {"I/O Scritp", 7, 28, true, true},
};

}  // namespace

TDeviceMenuState DeviceMenuState(bool connected, bool serialPort, bool daqRunning, bool deviceReadAll,
                                 const TTList<TDeviceUnit*>* units)
{
    // Delete, add unit, address scan, auto scan, read all, copy.
    TDeviceMenuState e{};
    if (!connected) {
        e = {true, true, false, serialPort, false, false};
    } else if (daqRunning || deviceReadAll) {
    } else if (!units || units->Count == 0) {
        e.Scan = true;
    } else {
        bool busyUnit = false, allLost = true;
        for (TDeviceUnit* u : *units) {
            if (u->ConnectState == 3 || (u->ConnectState == 1 && (u->ReadingAll || u->WritingAll))) {
                busyUnit = true;
                break;
            }
            allLost = allLost && u->ConnectState == -1;
        }
        if (!busyUnit) {
            e.Scan = true;
            e.ReadAll = !allLost;
        }
    }
    return e;
}

bool ClsInterface::OpenLine()
{
    // The answers of the probes that have ended are taken, so that the units of this line start
    // with those scripts known; a probe still under way holds the connect back no more than the
    // window: what needs its answer waits for it (WhenScriptProbed), and a run polls nothing till then.
    TScriptProbeWindow::RunPutOff();
    if (CommProc->Connect())
        return true;
    if (CommProc->WorkerRefused && Trace) {
        const char* name = Owner ? Owner->GetName() : nullptr;
        Trace->Send(4, "", (std::string(name ? name : "") +
                            " : the request thread could not start (no thread left to the program); not connected")
                               .c_str());
    }
    return false;
}

void ClsInterface::CreateDeviceMenu()
{
    DeviceMenu = NewNodeMenu("DeviceMenu", kDeviceMenu, [this](int tag) { OnDeviceMenuClick(tag); });
    QObject::connect(DeviceMenu, &QMenu::aboutToShow, DeviceMenu, [this] { UpdateDeviceMenu(); });
}

void ClsInterface::UpdateDeviceMenu()
{
    if (!DeviceMenu)
        return;
    TPinzVqx* port = CommProc->Master ? CommProc->Master->Parent : nullptr;
    const TDeviceMenuState e = DeviceMenuState(Connected, port && port->Info.Type == 0, DaqRunning, DeviceReadAll,
                                               CurrentDevice ? &CurrentDevice->Units : nullptr);
    const QList<QAction*> a = DeviceMenu->actions();
    if (a.size() < static_cast<int>(std::size(kDeviceMenu)))
        return;
    a[0]->setEnabled(e.Delete);
    a[1]->setEnabled(e.AddUnit);
    a[3]->setEnabled(e.Scan);
    a[4]->setEnabled(e.AutoScan);
    a[5]->setEnabled(e.ReadAll);
    a[6]->setEnabled(e.Copy);
    a[8]->setEnabled(true);
    TDeviceBase* base = CurrentDevice ? CurrentDevice->Entry->FirstBase() : nullptr;
    a[9]->setEnabled(base && base->HasLuaScript());
    if (Texts.Count > 2)
        a[6]->setText(QString::fromStdString(Texts.Items[2]));
}

void ClsInterface::OnDeviceMenuClick(int tag)
{
    TMbDevice* d = CurrentDevice;
    if (!d)
        return;
    switch (tag) {
    case 0:
    case 1:
        if (HostTree)
            if (TLinkData* link = HostTree->NodeLink(d->Entry->Node)) {
                const TLinkNotifyEvent action = tag == 0 ? link->OnAdd : link->OnDelete;
                if (action)
                    action(nullptr);
            }
        break;
    case 4: {
        DeviceReadAll = 1;
        for (TMbDevice* x : Devices)
            for (TDeviceUnit* u : x->Units)
                u->ResetReadProps(true);
        ReadAllDevice = d;
        TDeviceUnit* first = NextConnectedUnit(*d, nullptr);
        if (!first) {
            DeviceReadAll = 0;
            break;
        }
        SelectedUnit = first;
        StartDeviceUnitRead(first);
        break;
    }
    case 2: OpenUnitScan(d); break;
    case 3: OpenAutoScan(d); break;
    case 5: OpenPropCopy(d); break;
    case 7:
        if (TDeviceBase* base = d->Entry->FirstBase())
            base->EditLuaScript(true);
        break;
    case 6: {
        auto* preview = new TfrmPrevReport;
        preview->SetTexts(Texts);
        preview->Report()->SetDeviceEntry(d->Entry);
        RunDialog(preview);
        break;
    }
    default: break;
    }
}

// One unit's turn of a device-wide read-all: shown as the selection while it reads.
void ClsInterface::StartDeviceUnitRead(TDeviceUnit* unit)
{
    RunningUnit = unit;
    SetSelect(unit->Node);
    if (unit->Tree) {
        unit->Tree->ClearSelection();
        unit->Tree->Select(unit->Node);
    }
    RefreshPropertyGrid();
    if (UnitPanel)
        ShowProgress(true);
    Busy = 1;
    unit->OnRunDone = TClosure<void(int)>::Of<&ClsInterface::OnUnitRunCompleted>(this);
    unit->StartReadAll();
}

void ClsInterface::ShowProgress(bool show)
{
    if (!FMeter)
        return;
    if (UnitPanel && FMeter->parentWidget() != UnitPanel)
        FMeter->setParent(UnitPanel);
    if (UnitPanel && show) {
        // The right half of the panel as it is now, or what is right of its text when that is
        // longer: the text (why the rows take no key) stays whole beside it.
        const int width = UnitPanel->width();
        const QFontMetrics metrics(UnitPanel->font());
        auto advance = [&metrics](const std::string& text) {
            return metrics.horizontalAdvance(QString::fromStdString(text));
        };
        const int need = std::max(advance(Text(kTextReadingAll, kReadingAllHint)),
                                  advance(Text(kTextWritingAll, kWritingAllHint))) + 12;
        const int left = std::min(std::max(width / 2, need), width - 44);
        FMeter->setGeometry(left, std::max(0, UnitPanel->height() - 24), std::max(40, width - left - 4), 20);
    }
    FMeter->setVisible(show);
}

void ClsInterface::EndLostRun(bool reshow)
{
    const bool wasBusy = Busy || DeviceReadAll;
    Busy = 0;
    DeviceReadAll = 0;
    ReadAllDevice = nullptr;
    ShowProgress(false);
    if (wasBusy && reshow)
        ReshowSelection();
    if (wasBusy && DaqRunning)
        RestartTimer->start();
}

void ClsInterface::CreateUnitMenu()
{
    UnitMenu = NewNodeMenu("UnitMenu", kUnitMenu, [this](int tag) { OnUnitMenuClick(tag); });
    QObject::connect(UnitMenu, &QMenu::aboutToShow, UnitMenu, [this] { OnUnitMenuPopup(); });
}

void ClsInterface::SetMenuTexts()
{
    SetNodeMenuTexts(UnitMenu, kUnitMenu, Texts);
    SetNodeMenuTexts(DeviceMenu, kDeviceMenu, Texts);
}

void ClsInterface::OnUnitMenuPopup()
{
    if (SelectedUnit)
        SelectedUnit->UpdateMenuState(Busy);
}

void ClsInterface::OnUnitMenuClick(int tag)
{
    TDeviceUnit* u = SelectedUnit;
    if (!u)
        return;
    switch (tag) {
    case 0:
    case 1:
        if (HostTree)
            if (TLinkData* link = HostTree->NodeLink(u->Node)) {
                const TLinkNotifyEvent action = tag == 0 ? link->OnDelete : link->OnChange;
                if (action)
                    action(nullptr);
            }
        break;
    case 2:
        if (CurrentDevice)
            OpenPropCopy(CurrentDevice);
        break;
    case 5:
    case 6:
        for (TMbDevice* d : Devices)
            for (TDeviceUnit* x : d->Units)
                x->ResetReadProps(true);
        RunningUnit = u;
        Busy = 1;
        ShowProgress(true);
        u->OnRunDone = TClosure<void(int)>::Of<&ClsInterface::OnUnitRunCompleted>(this);
        if (tag == 5)
            u->StartReadAll();
        else
            u->StartWriteAll();
        break;
    case 3:
    case 4: OnUnitMaskClick(tag == 3 ? UnitMaskInfo->MaskItem : UnitMaskInfo->UserGroupItem); break;
    case 8: {
        auto* list = new TfrmParamUnitValue;
        list->SetTexts(Texts);
        list->SetUnit(*u);
        RunDialog(list);
        break;
    }
    case 9: u->SetConnect(true); break;
    default: break;  // the copy window is not built yet
    }
}

void ClsInterface::OnUnitMaskClick(void* sender)
{
    TDeviceUnit* u = SelectedUnit;
    if (!u || !u->DeviceBase)
        return;
    auto* form = new TfrmUserGroup;
    form->Entry = u->DeviceEntry;
    form->Unit = u;
    if (sender == UnitMaskInfo->UserGroupItem)
        form->SetUserGroups(&u->DeviceBase->UserGroups);
    else
        form->SetMasks(&u->DeviceBase->Masks);
    form->SetTexts(Texts);
    RunDialog(form);
}

std::string ClsInterface::BusyText() const
{
    const TDeviceUnit* u = RunningUnit;
    if (!u)
        return {};
    const std::string what = FillText(u->WritingAll ? Text(kTextUnitWriting, "unit %1 is writing")
                                                    : Text(kTextUnitReading, "unit %1 is reading"),
                                      {std::to_string(u->UnitAddress)});
    // Its own parameter rows are not editable during its read: nothing typed there is kept.
    if (SelectedUnit == u)
        return FillText(
            Text(kTextBusyOwnRows, "%1: its parameters take edits when it ends, other edits wait until then"), {what});
    return FillText(Text(kTextBusyOtherRows, "%1: edits wait until it ends"), {what});
}

std::string ClsInterface::RunRefusedText() const
{
    return Text(kTextRunRefused, "Unit %1 cannot run, the run is refused");
}

bool ClsInterface::GridShowsRows() const { return PropertyGrid && PropertyGrid->GetSourceList() == &PropList; }

void ClsInterface::RefreshPropertyGrid()
{
    // Another instance's rows may be on show: those are left alone.
    if (!GridShowsRows())
        return;
    const int selected = PropertyGrid->ItemIndex();
    const std::vector<TPropValue*> shown(PropList.Items, PropList.Items + PropList.Count);
    // What the operator typed (during a write of the row, its kept keys) and not yet entered.
    QString typed;
    const bool held = PropertyGrid->TypedText(typed);
    // The grid keeps its row pointers for a list it already shows; the rows may be new ones.
    PropertyGrid->SetItem(nullptr, false);
    // Letting go of the rows may have handed the grid to another window meanwhile: it keeps it.
    if (PropertyGrid->GetSourceList())
        return;
    // A description's rows are freed and made anew by every unit of it that connects, checks or
    // disconnects: the list would keep the freed rows, so it takes the unit's rows as a click does.
    if (ShownUnit && ShownUnit->DeviceBase && !FSelecting) {
        const TPropList& rows = *ShownUnit->DeviceBase->GetPropValues();
        auto same = [&rows, this] {
            bool equal = rows.Count == PropList.Count;
            for (int i = 0; equal && i < rows.Count; ++i)
                equal = rows.Items[i] == PropList.Items[i];
            return equal;
        };
        if (!same())
            SetSelect(ShownUnit->Node);
        if (!same())
            PropList.Clear();  // never hand the grid a freed row
    }
    PropertyGrid->SetItem(&PropList, true);
    // The same rows back keep the row the operator works on selected: the grid drops a selection
    // of the last row with a new list, and with it the editor the next value is typed into.
    const bool sameRows = std::equal(shown.begin(), shown.end(), PropList.Items, PropList.Items + PropList.Count);
    if (selected >= 0 && selected < PropList.Count && PropertyGrid->ItemIndex() != selected && sameRows) {
        PropertyGrid->SetItemIndex(selected);
        // Selected anew, the row's editor shows its value: the text typed into it comes back, so
        // that the next Enter sends it whole and the next key adds to it.
        QString now;
        if (held && PropertyGrid->ItemIndex() == selected && !PropertyGrid->TypedText(now))
            PropertyGrid->KeepTypedText(typed);
    }
    PropertyGrid->update();
}

void ClsInterface::OnUnitRunCompleted(int started)
{
    if (started) {
        for (TMbDevice* d : Devices)
            for (TDeviceUnit* x : d->Units)
                x->ResetReadProps(true);
        Busy = 1;
        return;
    }
    TDeviceUnit* running = RunningUnit;
    if (!running) {
        // The unit that ran was deleted meanwhile.
        EndLostRun(true);
        return;
    }
    if (DeviceReadAll) {
        TMbDevice* dev = ReadAllDevice;
        const int count = dev ? dev->Units.Count : 0;
        const int i = dev ? dev->Units.IndexOf(running) : -1;
        TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
        TraceMessage(0, "Dev 1 : Begin");
        if (i < 0) {
            EndLostRun(true);
            return;
        }
        TraceMessage(0, "Dev 2 : %d == %d, %d", i, count - 1, Devices.Count);
        TDeviceUnit* next = NextConnectedUnit(*dev, running);
        if (next) {
            ShowProgress(false);
            for (TMbDevice* d : Devices)
                for (TDeviceUnit* x : d->Units)
                    if (x != next)
                        x->ResetReadProps(false);
            StartDeviceUnitRead(next);
            return;
        }
        // The last unit with a passed check is done.
        DeviceReadAll = 0;
        ReadAllDevice = nullptr;
        for (int k = 0; k < Devices.Count; ++k) {
            TraceMessage(0, "Dev 3 : %d", k);
            for (TDeviceUnit* x : Devices.Items[k]->Units)
                if (x != running)
                    x->ResetReadProps(false);
        }
        Busy = 0;
        TraceMessage(0, "Dbg 4");
        running->ResetReadProps(false);
        // The operator may have picked another unit meanwhile: its edits are its own.
        if (SelectedUnit == running)
            OnSelectChange = TPropChangeEvent::Of<&TDeviceUnit::OnPropertyChange>(running);
        RefreshPropertyGrid();
        ShowProgress(false);
        ReshowSelection();
        if (DaqRunning)
            RestartTimer->start();
        running->UpdateMenuState(Busy);
        return;
    }
    for (TMbDevice* d : Devices)
        for (TDeviceUnit* x : d->Units)
            if (x != running)
                x->ResetReadProps(false);
    Busy = 0;
    running->ResetReadProps(false);
    ShowProgress(false);
    if (running == SelectedUnit) {
        SetSelect(running->Node);
        RefreshPropertyGrid();
        TRACE_PLACE("ClsInterface::OnUnitRunCompleted", kTraceFile);
        TraceMessage(4, "OnUnitRunCompleted : %d", DaqRunning);
    }
    ReshowSelection();
    if (UnitPanel)
        UnitPanel->update();
    if (DaqRunning)
        RestartTimer->start();
    running->UpdateMenuState(Busy);
}

// ---------------------------------------------------------------- slots

void ClsInterface::SetParent(TPinzVqx* parent)
{
    // The master is taken once, when the information form is made; a later parent is ignored.
    if (FParentBound)
        return;
    FParentBound = true;
    CommProc->SetMaster(parent);
}

// ---------------------------------------------------------------- project element

void ClsInterface::WriteConfig(TXmlNode node)
{
    for (TMbDevice* d : Devices) {
        TXmlNode dev = node.append_child("Device");
        dev.append_attribute("File") = std::filesystem::path(d->Entry->FilePath).filename().string().c_str();
        for (TDeviceUnit* u : d->Units) {
            TXmlNode unit = dev.append_child("Unit");
            unit.append_attribute("Address") = u->UnitAddress;
            unit.append_attribute("Model") = u->ModelIndex;
            unit.append_attribute("SWVer") = u->SwVersion;
            unit.append_attribute("HWVer") = u->HwVersion;
            unit.append_attribute("ModelName") = u->ModelName.c_str();
            unit.append_attribute("Interval") = u->RepeatInterval;
            unit.append_attribute("UnitName") = u->UnitName.c_str();
            unit.append_attribute("FrameInterval") = u->FrameTime;
            WriteDaqSelection(unit, u->IOList);
            u->WritePageConfig(unit);
        }
    }
}

void ClsInterface::ReadConfig(TXmlNode node, TPinReadType kind)
{
    SetInit();
    // The descriptions' script probes of the whole open share one time.
    const TScriptProbeWindow probes;
    const std::string folder = vqx::ProgramFolder() + "Device/";
    for (TXmlNode dev = node.first_child(); dev; dev = dev.next_sibling()) {
        if (dev.type() != pugi::node_element)
            continue;
        std::string path;
        const std::string file = dev.attribute("File").value();
        if (!ResolveDeviceLink(folder, file, path)) {
            TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
            TraceMessage(2, "device file refused : %s", file.c_str());
            Tell(4, "Device description not loaded: \"" + file + "\": not a file of the device folder");
            continue;
        }
        auto* device = new TMbDevice;
        device->Entry = new TDeviceXML;
        device->Entry->Instance = Owner;
        device->Entry->IOTree = IOTree;
        device->Entry->Trace = Trace;  // the host sends its trace sender before the settings
        device->Entry->SetOnDeviceNotify(OnDeviceNotify);
        // An entry without descriptions has nothing a unit could work on.
        std::error_code ec;
        const bool exists = std::filesystem::is_regular_file(path, ec);
        if (!device->Entry->Load(path) || !device->Entry->FirstBase()) {
            const std::string why = !device->Entry->LoadError.empty() ? device->Entry->LoadError
                                    : exists                             ? "it cannot be read"
                                                                         : "no such file";
            delete device->Entry;
            delete device;
            Tell(4, "Device description not loaded: " + path + ": " + why);
            continue;
        }
        Devices.Add(device);
        const TDevInfo* info = device->Entry->FirstBase()->DevInfo;
        const std::string product = info ? info->ProductName : std::string();
        // MaxAddress 0 (units added one at a time) and -1 (the plain list) offer no highest address.
        const int maxAddress = !info                 ? TMbmCommProc::kMaxUnitAddress
                               : info->MaxAddress > 0 ? info->MaxAddress
                                                      : INT_MAX;
        for (TXmlNode e = dev.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element)
                continue;
            const TUnitAddressRead a = ReadUnitAddress(e.attribute("Address").value(), TMbmCommProc::kMinUnitAddress,
                                                       TMbmCommProc::kMaxUnitAddress, maxAddress, product);
            // A unit kept above the description's addresses works: a warning, not an error.
            if (!a.Message.empty())
                Tell(a.Keep ? 3 : 4, a.Message);
            if (!a.Keep) {
                TRACE_PLACE("ClsInterface::ReadConfig", kTraceFile);
                TraceMessage(2, "unit address refused : %s", e.attribute("Address").value());
                continue;
            }
            const int address = a.Address;
            // Add and change refuse an address another unit on the line holds; so does a file.
            if (!AddressFree(address, nullptr, product))
                continue;
            int sw = -1, hw = -1, interval = 1000, frame = -1;
            if (!IntOf(e.attribute("SWVer").value(), sw))
                sw = -1;
            if (!IntOf(e.attribute("HWVer").value(), hw))
                hw = -1;
            const std::string owner = product + ", unit " + std::to_string(address);
            if (e.attribute("Interval")) {
                const std::string why = ReadMsSetting("Interval", e.attribute("Interval").value(), 0, INT_MAX, 1000,
                                                      owner, interval);
                if (!why.empty())
                    Tell(3, why);
            }
            // A negative frame time stands for the unit's own default.
            if (e.attribute("FrameInterval") && !IntOf(e.attribute("FrameInterval").value(), frame)) {
                Tell(3, std::string("FrameInterval \"") + e.attribute("FrameInterval").value() + "\" refused (" + owner +
                            "): the description's frame time used");
                frame = -1;
            }
            auto* u = new TDeviceUnit(device->Entry, address, -1, e.attribute("ModelName").value(), hw, sw);
            u->Trace = Trace;
            u->SetCommProc(CommProc);
            u->RepeatInterval = interval;
            u->UnitName = e.attribute("UnitName").value();
            u->UnitPanel = UnitPanel;
            u->ProgressMeter = Progress;
            u->OnRefreshGrid = TClosure<void()>::Of<&ClsInterface::RefreshPropertyGrid>(this);
            u->OnPropChangeResult = OnPropChange;
            if (frame >= 0)
                u->FrameTime = frame;
            device->Units.Add(u);
            u->OnRunDone = TClosure<void(int)>::Of<&ClsInterface::OnUnitRunCompleted>(this);
            for (TXmlNode io = e.first_child(); io; io = io.next_sibling()) {
                if (io.type() != pugi::node_element)
                    continue;
                if (std::strcmp(io.name(), "RUI") == 0) {
                    u->ReadPageConfig(io, kind);
                    continue;
                }
                if (const std::string why = ReadDaqSelection(io, u->IOList, owner); !why.empty())
                    Tell(3, why);
            }
        }
    }
}

void ClsInterface::StopRestartTimer()
{
    RestartTimer->stop();
}

void ClsInterface::CloseLine()
{
    CommProc->Disconnect();
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "MbDevice : disconnect, %d", Devices.Count);
}

void ClsInterface::OnLanguage()
{
    if (Texts.Count)
        SetMenuTexts();
    for (TMbDevice* d : Devices) {
        d->Entry->Language = LanguageNode;
        d->Entry->SetTexts(&Texts);
    }
}

// ---------------------------------------------------------------- deleting

void ClsInterface::ForgetUnit(TDeviceUnit* unit)
{
    if (SelectedUnit == unit || OnSelectChange.Data == unit || ShownUnit == unit) {
        SelectedUnit = nullptr;
        ShownUnit = nullptr;
        PropList.Clear();
        OnSelectChange = {};
    }
    if (RunningUnit == unit) {
        RunningUnit = nullptr;
        if (unit->ReadingAll || unit->WritingAll || DeviceReadAll)
            EndLostRun(false);
    }
    ForEachUnit([unit](TDeviceUnit* u) {
        if (u->SelectedUnit == unit)
            u->SelectedUnit = nullptr;
    });
}

void ClsInterface::ForgetDevice(TMbDevice* device)
{
    for (TDeviceUnit* u : device->Units)
        ForgetUnit(u);
    // The rows shown and the change handler may belong to its descriptions or its entry even
    // when another device has been added since.
    bool shown = CurrentDevice == device || OnSelectChange.Data == device->Entry;
    for (TDeviceBase* b : device->Entry->Bases)
        for (TPropValue* r : PropList)
            shown = shown || b->PropValues.IndexOf(r) >= 0 || b->TemplateProps.IndexOf(r) >= 0;
    if (shown) {
        PropList.Clear();
        ShownUnit = nullptr;
        OnSelectChange = {};
    }
    if (CurrentDevice == device)
        CurrentDevice = nullptr;
    if (ReadAllDevice == device)
        ReadAllDevice = nullptr;
}

void ClsInterface::UnitDeleting(TMbDevice&, TDeviceUnit& u, bool withDevice)
{
    if (withDevice) {
        TRACE_PLACE("ClsInterface::SetInit", kTraceFile);
        TraceMessage(0, "delete Unit : %d", u.UnitAddress);
    } else {
        TRACE_PLACE("ClsInterface::SetDelete", kTraceFile);
        TraceMessage(0, "delete Unit : %s, %d", u.DeviceBase ? u.DeviceBase->DevInfo->ProductName.c_str() : "",
                     u.UnitAddress);
    }
}

void ClsInterface::FreeDevice(TMbDevice& device)
{
    delete device.Entry;
    device.Entry = nullptr;
}

void ClsInterface::SetInit()
{
    OnSelectChange = {};
    DeviceReadAll = Busy = DaqRunning = 0;
    DeleteAllDevices();
}

void ClsInterface::SetDelete(intptr_t node)
{
    OnSelectChange = {};
    PropList.Clear();
    ShownUnit = nullptr;
    DeleteNode(node);
}

// ---------------------------------------------------------------- adding

bool ClsInterface::SetAddDevice(intptr_t node, TDeviceXMLData* catalogue)
{
    if (!catalogue)
        return false;
    auto* device = new TMbDevice;
    device->Entry = new TDeviceXML;
    device->Entry->Instance = Owner;
    // Set before the load, so that a file that cannot be read is reported in the message panel.
    device->Entry->Trace = Trace;
    if (!device->Entry->Load(catalogue->Path)) {
        delete device->Entry;
        delete device;
        return false;
    }
    TDeviceXML* e = device->Entry;
    e->Node = node;
    e->Catalogue = catalogue;
    e->Language = LanguageNode;
    e->SetTexts(&Texts);
    e->SetOnDeviceNotify(OnDeviceNotify);
    e->SetInfoRows(&catalogue->PropList);
    e->PropertyGrid = PropertyGrid;
    e->GridRows = &PropList;
    e->IOTree = IOTree;
    e->OnDeviceEvent = OnDeviceEvent;
    e->OnIOEvent = OnIOEvent;
    Devices.Add(device);
    TRACE_PLACE("ClsInterface::SetAddDevice", kTraceFile);
    TraceMessage(0, "Add Device : %s", catalogue->ProductName.c_str());
    return true;
}

bool ClsInterface::SetAddUnit(intptr_t node, TDeviceXMLData* catalogue, const std::string& address, TLinkData* link)
{
    if (!catalogue)
        return false;
    TMbDevice* device = nullptr;
    for (TMbDevice* d : Devices)
        if (strcasecmp(d->Entry->FilePath.c_str(), catalogue->Path.c_str()) == 0) {
            device = d;
            break;
        }
    // A unit needs a description to work on.
    if (!device || !device->Entry->FirstBase())
        return false;
    int slave = 0;
    if (!CheckedUnitAddress(device, address, slave, nullptr))
        return false;
    auto* u = new TDeviceUnit(device->Entry, slave, link ? link->ModelIndex : -1, {}, -1, -1);
    u->Trace = Trace;
    u->Node = node;
    u->SetCommProc(CommProc);
    u->UnitPanel = UnitPanel;
    u->ProgressMeter = Progress;
    u->OnRefreshGrid = TClosure<void()>::Of<&ClsInterface::RefreshPropertyGrid>(this);
    u->OnPropChangeResult = OnPropChange;
    // A command page marks the instance busy through it before any run was started.
    u->OnRunDone = TClosure<void(int)>::Of<&ClsInterface::OnUnitRunCompleted>(this);
    u->SetLinkData(link);
    device->Units.Add(u);
    if (link)
        LinkUnit(*link, *u);
    u->UpdateMenuState(Busy);
    TRACE_PLACE("ClsInterface::SetAddUnit", kTraceFile);
    TraceMessage(0, "Add Unit : %d", u->UnitAddress);
    return true;
}

bool ClsInterface::CheckedUnitAddress(TMbDevice* device, const std::string& text, int& address,
                                      const TDeviceUnit* except)
{
    const TDeviceBase* base = device && device->Entry ? device->Entry->FirstBase() : nullptr;
    const std::string product = device ? DeviceName(*device) : std::string();
    const std::string prefix = base ? base->PreDef : std::string();
    return TDeviceEntry::CheckedUnitAddress(text, prefix, TMbmCommProc::kMinUnitAddress,
                                            TMbmCommProc::kMaxUnitAddress, product, address) &&
           AddressFree(address, except, product);
}

std::string ClsInterface::DeviceName(TMbDevice& device) const
{
    const TDeviceBase* base = device.Entry ? device.Entry->FirstBase() : nullptr;
    return base && base->DevInfo ? base->DevInfo->ProductName : std::string();
}

// ---------------------------------------------------------------- selection

int ClsInterface::SetSelect(intptr_t node)
{
    TRACE_PLACE("ClsInterface::SetSelect", kTraceFile);
    TraceMessage(4, "SetSelect");
    for (TMbDevice* d : Devices) {
        if (d->Entry->Node == node) {
            PropList.Clear();
            ShownUnit = nullptr;
            OnSelectChange = {};
            if (TPropList* rows = d->Entry->GetInfoRows())
                for (TPropValue* r : *rows)
                    PropList.Add(r);
            CurrentDevice = d;
            OnSelectChange = TPropChangeEvent::Of<&TDeviceXML::AcceptChange>(d->Entry);
            for (TMbDevice* x : Devices)
                for (TDeviceUnit* u : x->Units)
                    u->SelectedUnit = nullptr;
            // Another owner's rows on show keep their lock (a busy plug-in's, the host's).
            if (PropertyGrid && PropertyGrid->ShowsRowsOrNone(&PropList)) {
                PropertyGrid->SetTypedKey(d);
                PropertyGrid->SetLock(false);
            }
            return 1;
        }
        for (TDeviceUnit* u : d->Units) {
            if (u->Node != node)
                continue;
            TDeviceBase* base = u->DeviceBase;
            // What the operator is typing into a row of the unit on show, before its rows go.
            QString typed;
            TDeviceUnit* typedFor = ShownUnit;
            const bool held = typedFor && typedFor != u && GridShowsRows() && PropertyGrid->TypedText(typed);
            const TPropValue* typedRow = held ? PropertyGrid->GetCurrentItem() : nullptr;
            const std::string typedName = typedRow ? typedRow->Name : std::string();
            if (!base || !base->ResetPropValues())
                return 2;
            PropList.Clear();
            const bool outer = !FSelecting;
            FSelecting = true;
            SelectedUnit = u;
            OnSelectChange = TPropChangeEvent::Of<&TDeviceUnit::OnPropertyChange>(u);
            // Before the rows are filled: they are this unit's from now on.
            for (TMbDevice* x : Devices)
                for (TDeviceUnit* y : x->Units)
                    y->SelectedUnit = u;
            base->DelLastPropGroup();
            if (u->ConnectState == 1)
                u->SetActionsPropAll(-1);
            u->SetDevicePropData();
            // The grid is the unit's only while it shows the plug-in's rows or none (the host is
            // handing them): rows of another window or plug-in keep their row hint and their lock.
            const bool ours = PropertyGrid && PropertyGrid->ShowsRowsOrNone(&PropList);
            if (ours)
                u->SetGridEnterEvent();
            CurrentDevice = d;
            for (TPropValue* r : *base->GetPropValues())
                PropList.Add(r);
            if (ours) {
                // A grid that shows the list still holds the rows the reset freed: it takes the
                // new ones before a change of its lock repaints it. The units of a description
                // share the list: what was typed goes back only to the unit it was typed for.
                if (PropertyGrid->GetSourceList() == &PropList) {
                    PropertyGrid->SetItem(nullptr, false);
                    PropertyGrid->SetTypedKey(u);
                    PropertyGrid->SetItem(&PropList, false);
                }
                PropertyGrid->SetTypedKey(u);
                PropertyGrid->SetLock(u->WritePending);
            }
            // The text goes with the unit it was typed for, which is no longer on show (a device's
            // Read All moving on): it is not entered, and the operator is told so.
            if (held && typedFor->Trace) {
                const std::string line =
                    FillText(Text(kTextNotEntered, "Unit %1, %2: \"%3\" was not entered: the panel moved to unit %4"),
                             {std::to_string(typedFor->UnitAddress), typedName, typed.toStdString(),
                              std::to_string(u->UnitAddress)});
                typedFor->Trace->Send(3, "", line.c_str());
            }
            ShownUnit = u;
            if (outer)
                FSelecting = false;
            ShowProgress(false);
            if (u->ReadingAll || u->WritingAll)
                ShowProgress(true);
            if (UnitPanel)
                UnitPanel->update();
            return 2;
        }
    }
    return 0;
}

QMenu* ClsInterface::GetPopupMenu(intptr_t node)
{
    PropList.Clear();
    OnSelectChange = {};
    for (TMbDevice* d : Devices) {
        for (TDeviceUnit* u : d->Units)
            if (u->Node == node)
                return UnitMenu;
        if (d->Entry->Node == node) {
            ShownUnit = nullptr;
            if (TPropList* rows = d->Entry->GetInfoRows())
                for (TPropValue* r : *rows)
                    PropList.Add(r);
            CurrentDevice = d;
            OnSelectChange = TPropChangeEvent::Of<&TDeviceXML::AcceptChange>(d->Entry);
            return DeviceMenu;
        }
    }
    return nullptr;
}

bool ClsInterface::TakeAddress(TDeviceUnit& u, const std::string& text)
{
    TMbDevice* device = nullptr;
    for (TMbDevice* d : Devices)
        if (d->Units.IndexOf(&u) >= 0)
            device = d;
    int slave = 0;
    if (!CheckedUnitAddress(device, text, slave, &u))
        return false;
    u.SetUnitAddress(slave);
    return true;
}

void ClsInterface::EventsSet()
{
    for (TMbDevice* x : Devices) {
        x->Entry->OnDeviceEvent = OnDeviceEvent;
        x->Entry->OnIOEvent = OnIOEvent;
    }
}

void ClsInterface::TraceSet()
{
    for (TMbDevice* x : Devices)
        x->Entry->Trace = Trace;
}

// ---------------------------------------------------------------- command table

bool ClsInterface::OwnCommand(TPinDevice* d)
{
    // Its own: the IO tree and the page notice go on to the descriptions' entries, and the mask
    // block is one of a description's.
    switch (d->Cmd) {
    case PD_SET_IO_TREE:
        IOTree = d->Data;
        for (TMbDevice* x : Devices)
            x->Entry->IOTree = IOTree;
        return true;
    case PD_SET_DEVICE_NOTIFY:
        if (d->Data)
            OnDeviceNotify = *static_cast<TRuiAddedEvent*>(d->Data);
        return true;
    case PD_GET_UNIT_MASK:
        if (TDeviceUnit* u = FindUnit(d->Arg1)) {
            UnitMaskInfo->ShowFlag = u->DeviceBase ? u->DeviceBase->Masks.Count : 0;
            d->Data = UnitMaskInfo;
        }
        return true;
    default: return false;
    }
}

}  // namespace mbdev
