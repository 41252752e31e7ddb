#pragma once
// The skeleton of a device plug-in's entry object: the devices of one instance with their units,
// and everything every device plug-in does alike with them. It finds a unit or device by its tree
// node, deletes with everything that points into it forgotten first, answers the host commands
// whose steps are the same in every device plug-in (PD_ADD_DEVICE, PD_ADD_UNIT,
// PD_SET_UNIT_PANEL, PD_SET_PROPERTY_GRID, PD_SET_DEVICE_LINKS, PD_GET_POPUP_MENU, PD_GET_STATE,
// PD_GET_MODEL_NAMES, PD_CHANGE_UNIT, PD_SET_DEVICE_EVENT, PD_SET_IO_EVENT, PD_RELEASE_PANEL,
// PD_SET_TRACE and those that only hand out or set fields of units), builds the header rows,
// shows the ID, routes a property change, and connects, disconnects, runs and stops the units.
// A plug-in keeps what is its own: selection, the menus themselves, how a device or unit is made,
// its transport, its project element and its remaining commands, reached through the hooks below.
//
// TTraits gives the plug-in's types and fields:
//   using TDevice (a record with TTList<TUnit*> Units), using TUnit (with intptr_t Node,
//   std::string ModelName and UnitName), using TEntry (the entry class itself, derived from this
//   skeleton)
//   static constexpr const char* kName            "<name> : connected" in the connect trace
//   static constexpr bool kUnitsFirst             on disconnect and stop the units go before their
//                                                 device (else the device first)
//   static constexpr bool kAcquireOnly            runs and stops only for drtAcquire (and says so
//                                                 to PD_GET_RUN_KINDS)
//   static auto* Object(const TDevice&)          the device object (with intptr_t Node,
//                                                 PropertyGrid, GridRows (the entry's Rows, which
//                                                 its units lock and unlock only while the grid
//                                                 shows them or none) and SetRunning(bool))
//   static const std::string& Path(const TDevice&)  its description file
//   static void Link(TDevice&, const TPinDevInfo&)  the host's catalogue entry and node of a device
//   static TTList<std::string>* ModelNames(TDevice&)  its model names, or null
//   static double* Progress(TUnit&), static void* Handle(TUnit&)   what PD_GET_PROGRESS and
//                                                 PD_GET_UNIT_HANDLE hand out
//   static TTList<TIOList>* Points(TUnit&)        the unit's IO points
//   static int* State(TUnit&)                     the connect-state word the host reads
//   static bool Log(TUnit&, TLogSaveParam*, std::string& name)   a log request to one unit;
//                                                 false when it could not write its samples, with
//                                                 the name its own plug-in gave it (or none)
//   static void Describe(TUnit&, TPinUnitInfo&)   the unit's own fields of PD_GET_UNIT_INFO:
//                                                 Address, SetLinkData
//   static void ShowOn(TUnit&, panel, meter)      the unit panel and progress meter a unit uses
//   static void SetTree(TUnit&, IHostTree*), static void SetMenuState(TUnit&, bool busy)
//   static bool SetDAQRun(TUnit&, bool run, TDaqRunType)   a run or stop of one unit; for a run,
//                                                 false when the unit cannot run (its sample
//                                                 maps failed: it freed what it made), and the
//                                                 whole run is refused. A unit with nothing to
//                                                 acquire answers true. Traits whose SetDAQRun
//                                                 returns nothing always run.
//   static const std::string& RunFault(const TUnit&)   (optional) why the unit refused its run,
//                                                 for the operator's line
//   static bool Working(const TUnit&)             a read or write of all parameters is under way
//   static bool Connected(const TUnit&)           the unit answered its connect check
// TUnit also has int ModelIndex and Trace; TEntry has the fields Busy, DeviceReadAll,
// CurrentDevice, SelectedUnit, UnitPanel, Progress, PropertyGrid, OnDeviceEvent, OnIOEvent,
// TraceRef and Trace (their own types: the skeleton only reads and assigns them).
#include "FillText.h"
#include "HostTree.h"
#include "IOList.h"
#include "LinkData.h"
#include "PinzVqx.h"
#include "PortOpen.h"
#include "RunKinds.h"
#include "NumberText.h"
#include "TTList.h"
#include "Tracedaq.h"
#include "UnitAddressHeld.h"
#include "_HPinDevice.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A whole decimal integer of a project element, read as every typed number is (ReadIntText:
// blanks around it allowed); false (value unchanged) for anything else.
inline bool ConfigInt(const char* text, int& value) { return text && ReadIntText(text, value); }

// A unit address of a project element checked against what the frames carry (lo..hi) and the
// highest address the description offers (maxAddress; above it the unit is kept, so that a
// project saved under an older description still opens). Message is the line for the message
// panel, empty when there is none to give.
struct TUnitAddressRead {
    bool Keep = false;
    int Address = 0;
    std::string Message;
};
inline TUnitAddressRead ReadUnitAddress(const char* text, int lo, int hi, int maxAddress, const std::string& product)
{
    TUnitAddressRead r;
    const std::string shown = text ? text : "";
    switch (ReadIntIn(shown, lo, hi, r.Address)) {
    case TIntRead::NotANumber:
        r.Message = "Unit address \"" + shown + "\" refused (" + product + "): not a whole number";
        return r;
    case TIntRead::OutOfRange:
        r.Message = "Unit address " + shown + " refused (" + product + "): addresses are " + std::to_string(lo) +
                    " to " + std::to_string(hi);
        return r;
    case TIntRead::Ok: break;
    }
    r.Keep = true;
    if (r.Address > maxAddress)
        r.Message = "Unit address " + std::to_string(r.Address) + " kept (" + product +
                    "): above the description's MaxAddress " + std::to_string(maxAddress);
    return r;
}

// A millisecond setting of a project element read within lo..hi; anything else gives def and a
// message for the panel naming the setting, its owner and the text (empty when it was read).
inline std::string ReadMsSetting(const char* name, const char* text, int lo, int hi, int def, const std::string& owner,
                                 int& value)
{
    const std::string shown = text ? text : "";
    if (ReadIntIn(shown, lo, hi, value) == TIntRead::Ok)
        return {};
    value = def;
    return std::string(name) + " \"" + shown + "\" refused (" + owner + "): " + std::to_string(def) + " used; " +
           name + " takes " + std::to_string(lo) + " to " + std::to_string(hi);
}

// A unit element's "IO" children: each point in the DAQ list with its index and texts.
inline void WriteDaqSelection(pugi::xml_node unit, const TTList<TIOList>& points)
{
    for (int i = 0; i < points.Count; ++i) {
        const TIOList& io = points.Items[i];
        if (io.InDaqList != 1)
            continue;
        pugi::xml_node e = unit.append_child("IO");
        e.append_attribute("Source") = i;
        e.append_child("TagName").text() = io.TagName.c_str();
        e.append_child("Unit").text() = io.UnitText.c_str();
        e.append_child("Description").text() = io.Description.c_str();
        e.append_child("DecimalPoint").text() = io.Decimals;
    }
}

// One "IO" child read back into the point it names; one naming no point is passed over. The
// answer is the message panel's line for what was not taken as written (owner names the unit),
// empty when all was.
inline std::string ReadDaqSelection(pugi::xml_node io, TTList<TIOList>& points, const std::string& owner)
{
    int source = -1;
    const std::string tag = io.child_value("TagName");
    if (!ConfigInt(io.attribute("Source").value(), source) || source < 0 || source >= points.Count)
        return std::string("IO Source \"") + io.attribute("Source").value() + "\" refused (" + owner + "): " +
               (points.Count ? "points are 0 to " + std::to_string(points.Count - 1)
                             : std::string("the unit has no points")) +
               "; tag \"" + tag + "\" is not in the DAQ list";
    TIOList& point = points.Items[source];
    point.InDaqList = 1;
    point.TagName = tag;
    const std::string unitText = io.child_value("Unit");
    if (!unitText.empty())
        point.UnitText = unitText;
    point.Description = io.child_value("Description");
    int decimals = 0;
    const char* decimalText = io.child_value("DecimalPoint");
    if (ConfigInt(decimalText, decimals)) {
        point.Decimals = decimals;
    } else if (io.child("DecimalPoint")) {
        return std::string("IO DecimalPoint \"") + decimalText + "\" refused (" + owner + ", tag \"" + tag + "\"): " +
               std::to_string(point.Decimals) + " used";
    }
    return {};
}

class QMenu;
class QWidget;
class TClsValueList;

template <class TTraits>
class TDeviceEntry : public ClsInterfaceBase {
public:
    using TDevice = typename TTraits::TDevice;
    using TUnit = typename TTraits::TUnit;

    // What every device plug-in must have is set here: the rows shown are the skeleton's header
    // rows or a device's or unit's, never the entry object's to free, and the language section
    // is read.
    TDeviceEntry()
    {
        OwnsRows = false;
        CommonCommands |= pcLanguage;
    }
    ~TDeviceEntry() override
    {
        // Whatever a plug-in set, the rows shown are freed by their owners alone.
        OwnsRows = false;
        Rows.Clear();
        for (TPropValue* r : FHeaderRows)
            delete r;
    }

    // The shared commands, then the plug-in's own (OwnCommand); a command neither answers
    // reads as failed, never as done.
    void OnPinDevice(TPinDevice* d) final
    {
        if (SharedCommand(d))
            return;
        if (!OwnCommand(d) && !CommonAnswered(d->Cmd))
            d->Result = PD_RESULT_FAILED;
    }

    TTList<TDevice*> Devices;  // owned, with their units
    // Where a change in the grid goes while a device's or unit's rows are shown.
    TPropChangeEvent OnSelectChange;

    // The instance's own rows (header rows 0 to 4) are shown until a node is selected.
    void InitInformForm() override
    {
        OwnsRows = false;
        CommonCommands |= pcLanguage;
        BuildHeaderRows(InfoCaption());
        for (TPropValue* r : Rows)
            FHeaderRows.Add(r);
    }
    void SetDynamicID() override
    {
        if (FHeaderRows.Count > ROW_ID && Owner)
            FHeaderRows.Items[ROW_ID]->SetValue(std::to_string(Owner->Info.DynamicID));
    }
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override
    {
        if (!OnSelectChange && ShowsHeaderRows())
            return ClsInterfaceBase::PropertyChange(row, index, kind, data);
        return OnSelectChange ? OnSelectChange(row, index, kind, data) : pcrOk;
    }

    bool Connect(void*) override
    {
        const bool held = Self().Busy;
        Self().Busy = false;
        Self().DeviceReadAll = false;
        SetRunFlag(false);
        if (!OpenLine()) {
            TRACE_PLACE("ClsInterface::Connect", "ClsInterface");
            TraceMessage(2, "MbDevice : fail connect");
            if (held)
                ReshowSelection();
            return false;
        }
        for (TDevice* d : Devices) {
            TTraits::Object(*d)->SetRunning(false);
            for (TUnit* u : d->Units)
                u->SetConnect(true);
            DeviceConnected(*d);
        }
        SetConnectedFlag(true);
        TRACE_PLACE("ClsInterface::Connect", "ClsInterface");
        TraceMessage(0, "%s : connected", TTraits::kName);
        if (held)
            ReshowSelection();
        return true;
    }
    void Disconnect() override
    {
        StopRestartTimer();
        const bool held = Self().Busy;
        Self().Busy = false;
        SetRunFlag(false);
        StopUnits([](TUnit& u) { u.SetConnect(false); });
        CloseLine();
        SetConnectedFlag(false);
        ReadEvents.Clear();
        ShowProgress(false);
        if (held)
            ReshowSelection();
    }
    // True when the devices run. A unit that cannot run refuses the whole run: every unit
    // stops again (freeing what it made), and the host hears false and tells the operator.
    // While busy no unit starts: the read's end starts them (RestartAcquisition).
    bool DAQRun(TDaqRunType kind) override
    {
        if (!(kRunKinds & RunKindBit(kind)))
            return false;
        RunStarting();
        if (!Self().Busy)
            if (TUnit* refusing = RunUnits(kind)) {
                RefuseRun(*refusing, {kind});
                return false;
            }
        SetRunFlag(true);
        return true;
    }
    void DAQStop(TDaqRunType kind) override
    {
        if (!(kRunKinds & RunKindBit(kind)))
            return;
        // A restart due after a run must not start acquisition again once it was stopped.
        StopRestartTimer();
        StopUnits([kind](TUnit& u) { UnitRuns(u, false, kind); });
        StopRequests();
        SetRunFlag(false);
    }

    TUnit* FindUnit(intptr_t node) const
    {
        for (TDevice* d : Devices)
            for (TUnit* u : d->Units)
                if (u->Node == node)
                    return u;
        return nullptr;
    }
    TDevice* FindDevice(intptr_t node) const
    {
        for (TDevice* d : Devices)
            if (TTraits::Object(*d)->Node == node)
                return d;
        return nullptr;
    }
    // f(unit) for every unit of every device, in device order and unit order.
    template <class F>
    void ForEachUnit(F f) const
    {
        for (TDevice* d : Devices)
            for (TUnit* u : d->Units)
                f(u);
    }

protected:
    TPropList FHeaderRows;  // owned

    // What goes to the operator's message panel: held until the host gives it (TellHeld).
    std::vector<std::pair<int, std::string>> FHeldMessages;
    void Tell(int level, const std::string& text)
    {
        if (Self().Trace)
            Self().Trace->Send(level, "", text.c_str());
        else
            FHeldMessages.emplace_back(level, text);
    }
    // What went wrong before the host gave its message panel: told when it gives it (PD_SET_TRACE).
    void TellHeld()
    {
        if (!Self().Trace)
            return;
        for (const auto& [level, text] : FHeldMessages)
            Self().Trace->Send(level, "", text.c_str());
        FHeldMessages.clear();
    }
    // A typed unit address within lo..hi, what the plug-in's frames carry; false (with a message
    // naming product) for any other text. The dialogs name the addresses of a description with
    // a "PreDef" prefix (prefix) followed by the number, which is the address.
    bool CheckedUnitAddress(const std::string& text, const std::string& prefix, int lo, int hi,
                            const std::string& product, int& address)
    {
        // The add and change dialogs offer the description's addresses: only what the frames cannot
        // carry is refused here.
        const bool prefixed = !prefix.empty() && text.size() > prefix.size() && text.starts_with(prefix);
        const std::string number = prefixed ? text.substr(prefix.size()) : text;
        const TUnitAddressRead a = ReadUnitAddress(number.c_str(), lo, hi, INT_MAX, product);
        if (!a.Keep) {
            TRACE_PLACE("ClsInterface", "ClsInterface");
            TraceMessage(2, "unit address refused : %s", text.c_str());
            Tell(4, a.Message);
            return false;
        }
        address = a.Address;
        return true;
    }
    // The device whose unit (other than except) holds address: the devices of one instance share
    // one line, so two units with one address would poll one instrument. Null when none does.
    TDevice* HolderOf(int address, const TUnit* except)
    {
        for (TDevice* d : Devices)
            for (TUnit* u : d->Units) {
                if (u == except)
                    continue;
                TPinUnitInfo info;
                TTraits::Describe(*u, info);
                int held = 0;
                if (ReadIntText(info.Address, held) && held == address)
                    return d;
            }
        return nullptr;
    }
    // False, with one panel line naming the device that holds it, when address is another unit's.
    bool AddressFree(int address, const TUnit* except, const std::string& product)
    {
        TDevice* holder = HolderOf(address, except);
        if (!holder)
            return true;
        TRACE_PLACE("ClsInterface", "ClsInterface");
        TraceMessage(2, "unit address held : %d", address);
        Tell(4, UnitAddressHeldMessage(address, product, DeviceName(*holder)));
        return false;
    }
    // How the panel names a device: its description file unless the plug-in knows better.
    virtual std::string DeviceName(TDevice& device) const
    {
        const std::string& path = TTraits::Path(device);
        const size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    bool ShowsHeaderRows() const
    {
        return FHeaderRows.Count && Rows.Count && Rows.Items[0] == FHeaderRows.Items[0];
    }

    // A command of the plug-in's own (not one SharedCommand answers): true when answered, and
    // then Result is what the plug-in left (preset PD_RESULT_DONE); false reads as failed.
    virtual bool OwnCommand(TPinDevice* /*d*/) { return false; }
    // Makes the device or unit the command describes; false when none was made.
    virtual bool AddDevice(TPinDevice& d) = 0;
    virtual bool AddUnit(TPinDevice& d) = 0;
    // Enables the device menu's items for CurrentDevice and the instance's state.
    virtual void UpdateDeviceMenu() = 0;
    // The menu (QMenu*) of the node; the node's rows become the shown ones.
    virtual void* PopupMenu(intptr_t node) = 0;
    // The host handed its unit panel (already in UnitPanel).
    virtual void UnitPanelSet() {}
    // The transport: opened on connect (false: not connected), closed on disconnect, its
    // requests under way ended on stop.
    virtual bool OpenLine() = 0;
    virtual void CloseLine() = 0;
    virtual void StopRequests() {}
    // After a device and its units are connected.
    virtual void DeviceConnected(TDevice&) {}
    // The flags the plug-in keeps under its own names.
    virtual void SetRunFlag(bool running) = 0;
    virtual void SetConnectedFlag(bool connected) = 0;
    virtual void StopRestartTimer() = 0;
    virtual void ShowProgress(bool show) = 0;
    // Acquisition starts now.
    virtual void RunStarting() {}
    // The unit takes the address the text names, read as the plug-in reads a new unit's; false,
    // the operator told why, when it may not.
    virtual bool TakeAddress(TUnit& unit, const std::string& text) = 0;
    // No rows of the instance are shown.
    virtual void ShowNoRows() { Rows.Clear(); }
    // The host handed its device or IO event (already in OnDeviceEvent and OnIOEvent), or its
    // message panel (already in Trace and in every unit's Trace; what Tell held goes there
    // after TraceSet).
    virtual void EventsSet() {}
    virtual void TraceSet() {}

    // What the instance keeps of a unit or device about to be deleted is let go here.
    virtual void ForgetUnit(TUnit* unit) = 0;
    virtual void ForgetDevice(TDevice* device) = 0;
    // The device object is freed (the record and its units are the entry's).
    virtual void FreeDevice(TDevice& device) = 0;
    // Told before a unit is deleted, alone or with its device.
    virtual void UnitDeleting(TDevice&, TUnit&, bool /*withDevice*/) {}
    // The host's commands to empty the instance, delete a node and select one.
    virtual void SetInit() = 0;
    virtual void SetDelete(intptr_t node) = 0;
    // 0 the instance's own rows, 1 a device, 2 a unit.
    virtual int SetSelect(intptr_t node) = 0;
    // A read or write of all parameters is under way.
    virtual bool IsBusy() const = 0;
    // While busy: why the unit's rows take no edit, for the property panel (empty: the host says it).
    virtual std::string BusyText() const { return {}; }
    // The operator's line for a unit that refused the run, %1 the unit, in the plug-in's language.
    virtual std::string RunRefusedText() const { return "Unit %1 cannot run, the run is refused"; }
    // The host's property grid shows Rows (not another window's rows).
    virtual bool GridShowsRows() const = 0;
    // The pop-up menu (QMenu*) of the units.
    virtual void* UnitMenuHandle() const = 0;

    // The unit of device after after (from the first when after is null) that is connected; null
    // when none is, or when after is none of the device's: the order a device-wide read-all takes.
    TUnit* NextConnectedUnit(TDevice& device, TUnit* after) const
    {
        int k = 0;
        if (after && (k = device.Units.IndexOf(after) + 1) == 0)
            return nullptr;
        for (; k < device.Units.Count; ++k)
            if (TTraits::Connected(*device.Units.Items[k]))
                return device.Units.Items[k];
        return nullptr;
    }

    // Work that answered PD_SELECT busy has ended: the host left the grid locked and without the
    // instance's handler, so it shows its selected node again when that node is ours and the grid
    // still shows our rows (another window's rows are left alone).
    void ReshowSelection()
    {
        if (!HostTree || !GridShowsRows())
            return;
        const intptr_t node = HostTree->SelectedNode();
        if (node && (FindUnit(node) || FindDevice(node)))
            HostTree->SelectionChanged(node);
    }

    // The restart due after a read-all that held acquisition: every device and unit runs
    // again in each kind the run took it in (the pages of the view kind too), and the host hears
    // of it: device event DE_RUN_RESTARTED. A unit that cannot run refuses as at a run: its line,
    // every unit stopped again, and DE_RUN_REFUSED, so the host never counts the run as started.
    void RestartAcquisition()
    {
        StopRestartTimer();
        for (TDaqRunType kind : {drtAcquire, drtView}) {
            if (!(kRunKinds & RunKindBit(kind)))
                continue;
            if (TUnit* refusing = RunUnits(kind)) {
                // What this restart started stops again, the view before acquisition.
                if (kind == drtView)
                    RefuseRun(*refusing, {drtView, drtAcquire});
                else
                    RefuseRun(*refusing, {drtAcquire});
                Self().OnDeviceEvent(DE_RUN_REFUSED);
                return;
            }
        }
        Self().OnDeviceEvent(DE_RUN_RESTARTED);
    }

    // The host's record of a unit's node points at the words of the unit the tree shows, and at
    // the unit menu.
    void LinkUnit(TLinkData& link, TUnit& u)
    {
        link.State = TTraits::State(u);
        link.Counter = static_cast<int*>(TTraits::Handle(u));
        link.Caption = &u.ModelName;
        link.UnitName = &u.UnitName;
        link.Progress = TTraits::Progress(u);
        link.PopupMenu = static_cast<QMenu*>(UnitMenuHandle());
    }

    void DeleteUnitAt(TDevice* device, int index)
    {
        TUnit* u = device->Units.Items[index];
        ForgetUnit(u);
        device->Units.Delete(index);
        delete u;
    }
    void DeleteDeviceAt(int index)
    {
        TDevice* d = Devices.Items[index];
        ForgetDevice(d);
        for (int k = d->Units.Count - 1; k >= 0; --k) {
            UnitDeleting(*d, *d->Units.Items[k], true);
            DeleteUnitAt(d, k);
        }
        FreeDevice(*d);
        Devices.Delete(index);
        delete d;
    }
    void DeleteAllDevices()
    {
        for (int i = Devices.Count - 1; i >= 0; --i)
            DeleteDeviceAt(i);
    }
    enum TDeleted { dnNone, dnUnit, dnDevice };
    // Deletes the unit or the device of node.
    TDeleted DeleteNode(intptr_t node)
    {
        for (int i = Devices.Count - 1; i >= 0; --i) {
            TDevice* d = Devices.Items[i];
            for (int k = 0; k < d->Units.Count; ++k) {
                if (d->Units.Items[k]->Node != node)
                    continue;
                UnitDeleting(*d, *d->Units.Items[k], false);
                DeleteUnitAt(d, k);
                return dnUnit;
            }
            if (TTraits::Object(*d)->Node == node) {
                DeleteDeviceAt(i);
                return dnDevice;
            }
        }
        return dnNone;
    }

    // Answers the host commands every device plug-in answers alike; false for any other.
    bool SharedCommand(TPinDevice* d)
    {
        switch (d->Cmd) {
        case PD_ADD_DEVICE: {
            const bool added = AddDevice(*d);
            Self().CurrentDevice = Devices.Count ? Devices.Items[Devices.Count - 1] : nullptr;
            UpdateDeviceMenu();
            d->Result = added ? PD_RESULT_DONE : PD_RESULT_FAILED;
            return true;
        }
        case PD_ADD_UNIT: {
            TUnit* u = AddUnit(*d) ? FindUnit(d->Arg1) : nullptr;
            d->Result = u ? PD_RESULT_DONE : PD_RESULT_FAILED;
            if (u)
                d->Data = TTraits::Points(*u);
            return true;
        }
        case PD_SET_UNIT_PANEL:
            Self().UnitPanel = reinterpret_cast<QWidget*>(d->Arg1);
            UnitPanelSet();
            ForEachUnit([this](TUnit* u) {
                TTraits::ShowOn(*u, Self().UnitPanel, Self().Progress);
                TTraits::SetMenuState(*u, Self().Busy);
            });
            return true;
        case PD_SET_PROPERTY_GRID: {
            auto* grid = reinterpret_cast<TClsValueList*>(d->Arg1);
            Self().PropertyGrid = grid;
            for (TDevice* x : Devices) {
                TTraits::Object(*x)->PropertyGrid = grid;
                TTraits::Object(*x)->GridRows = &Rows;
            }
            return true;
        }
        case PD_SET_DEVICE_LINKS:
            if (auto* pairs = static_cast<TTList<TPinDevInfo>*>(d->Data))
                for (int i = 0; i < pairs->Count && i < Devices.Count; ++i)
                    TTraits::Link(*Devices.Items[i], pairs->Items[i]);
            return true;
        case PD_GET_POPUP_MENU: d->Data = PopupMenu(d->Arg1); return true;
        case PD_GET_STATE:
            HostTree = static_cast<IHostTree*>(d->Data);
            // The host reads a state word here: a unit it does not know has none.
            d->Data = nullptr;
            if (TUnit* u = FindUnit(d->Arg1)) {
                TTraits::SetTree(*u, HostTree);
                TTraits::SetMenuState(*u, Self().Busy);
                d->Data = TTraits::State(*u);
            }
            return true;
        case PD_GET_MODEL_NAMES:
            if (TDevice* dev = FindDevice(d->Arg1))
                if (TTList<std::string>* names = TTraits::ModelNames(*dev))
                    d->Data = names;
            return true;
        case PD_INIT: SetInit(); return true;
        case PD_DELETE: SetDelete(d->Arg1); return true;
        case PD_SELECT:
            if (SetSelect(d->Arg1) == 2)
                d->Data = reinterpret_cast<void*>(intptr_t(1));
            if (IsBusy()) {
                d->Result = PD_RESULT_BUSY;
                d->Text = BusyText();
            }
            return true;
        case PD_GET_UNIT_INFO: {
            auto* list = static_cast<TTList<TPinUnitInfo>*>(d->Data);
            TDevice* dev = FindDevice(d->Arg1);
            if (!dev || !list)
                return true;
            list->Clear();
            for (TUnit* u : dev->Units) {
                TPinUnitInfo info;
                info.NodeRef = &u->Node;
                info.Menu = UnitMenuHandle();
                info.UnitPluginState = TTraits::Handle(*u);
                info.TreeRef = reinterpret_cast<void**>(&u->Tree);
                info.IOList = TTraits::Points(*u);
                info.StateRef = TTraits::State(*u);
                info.ModelNameRef = &u->ModelName;
                info.UnitNameRef = &u->UnitName;
                info.ProgressRef = TTraits::Progress(*u);
                TTraits::Describe(*u, info);
                list->Add(info);
            }
            return true;
        }
        case PD_GET_DEVICE_NAMES:
            if (auto* names = static_cast<TTList<std::string>*>(d->Data))
                for (TDevice* x : Devices)
                    names->Add(TTraits::Path(*x));
            return true;
        case PD_SET_UNIT: {
            auto* keys = static_cast<TTList<intptr_t>*>(d->Data);
            TDevice* dev = FindDevice(d->Arg1);
            if (dev && keys)
                for (int j = 0; j < dev->Units.Count && j < keys->Count; ++j)
                    dev->Units.Items[j]->Node = keys->Items[j];
            return true;
        }
        case PD_LOG:
            if (d->Data) {
                auto* p = static_cast<TLogSaveParam*>(d->Data);
                // Every unit writes; those that could not go back up named in the answer.
                ForEachUnit([p, d](TUnit* u) {
                    // A unit's own plug-in may name it in its answer; else it is named here.
                    std::string name;
                    if (TTraits::Log(*u, p, name))
                        return;
                    if (name.empty()) {
                        TPinUnitInfo info;
                        TTraits::Describe(*u, info);
                        name = LogUnitName(info.Address, u->UnitName, u->ModelName);
                    }
                    d->Result = PD_RESULT_FAILED;
                    d->Text += d->Text.empty() ? name : "\n" + name;
                    TRACE_PLACE("ClsInterface::SendParam", "ClsInterface");
                    TraceMessage(3, "%s : unit log not written : %s", TTraits::kName, name.c_str());
                });
                TRACE_PLACE("ClsInterface::SendParam", "ClsInterface");
                TraceMessage(0, "data file : %d", p->Command);
            }
            return true;
        case PD_GET_CAPTION:
            if (TUnit* u = FindUnit(d->Arg1))
                d->Data = &u->ModelName;
            return true;
        case PD_GET_UNIT_HANDLE:
            if (TUnit* u = FindUnit(d->Arg1))
                d->Data = TTraits::Handle(*u);
            return true;
        case PD_GET_PROGRESS:
            if (TUnit* u = FindUnit(d->Arg1))
                d->Data = TTraits::Progress(*u);
            return true;
        case PD_OPEN_PORT:
            // A device opens no line ahead: its port, above it, answers for the line.
            d->Result = PD_RESULT_DONE;
            return true;
        case PD_CHANGE_UNIT: d->Result = ChangeUnit(d->Arg1, d->Text) ? PD_RESULT_DONE : PD_RESULT_FAILED; return true;
        case PD_SET_DEVICE_EVENT:
            if (d->Data) {
                Self().OnDeviceEvent = *static_cast<TDeviceEvent*>(d->Data);
                EventsSet();
            }
            return true;
        case PD_SET_IO_EVENT:
            if (d->Data) {
                Self().OnIOEvent = *static_cast<TUnitIOListEvent*>(d->Data);
                EventsSet();
            }
            return true;
        case PD_RELEASE_PANEL: {
            // The meter stays while the unit that was shown still reads or writes all.
            const bool working = Self().SelectedUnit && TTraits::Working(*Self().SelectedUnit);
            Self().SelectedUnit = nullptr;
            ShowProgress(working);
            return true;
        }
        case PD_GET_RUN_KINDS: AnswerRunKinds(d, kRunKinds); return true;
        case PD_GET_RUN_HELD: d->Result = Self().Busy ? PD_RESULT_BUSY : PD_RESULT_DONE; return true;
        case PD_SET_TRACE:
            if (d->Data) {
                Self().TraceRef = static_cast<TPinTraceRecord*>(d->Data);
                Self().Trace = Self().TraceRef->Trace;
                ForEachUnit([this](TUnit* u) { u->Trace = Self().Trace; });
                TraceSet();
                TellHeld();
            }
            return true;
        default:
            return false;
        }
    }

    // A unit takes the address of the text: refused while busy, for a node that is no unit, or
    // an address the plug-in does not take. Nothing of the instance is shown meanwhile; the
    // unit's model is found again.
    bool ChangeUnit(intptr_t node, const std::string& text)
    {
        if (Self().Busy)
            return false;
        TUnit* u = FindUnit(node);
        ShowNoRows();
        OnSelectChange = {};
        if (!u || !TakeAddress(*u, text))
            return false;
        if (Owner)
            Owner->Lock.Enter();
        u->ModelName.clear();
        if (Owner)
            Owner->Lock.Leave();
        u->ModelIndex = -1;
        return true;
    }

private:
    // The run kinds the devices take part in; the others' runs and stops are not theirs.
    static constexpr int kRunKinds = TTraits::kAcquireOnly ? RunKindBit(drtAcquire) : kEveryRunKind;
    typename TTraits::TEntry& Self() { return static_cast<typename TTraits::TEntry&>(*this); }
    // The operator's line for a unit that refused the run: which unit, and why when its traits say.
    std::string RefusalText(TUnit& u) const
    {
        TPinUnitInfo info;
        TTraits::Describe(u, info);
        std::string text = vqx::FillText(
            RunRefusedText(), {info.Address + (u.ModelName.empty() ? std::string() : " (" + u.ModelName + ")")});
        if constexpr (requires { TTraits::RunFault(u); }) {
            const std::string& why = TTraits::RunFault(u);
            if (!why.empty())
                text += ": " + why;
        }
        return text;
    }
    // Every device runs and its units in kind; the first unit that cannot run, or null.
    TUnit* RunUnits(TDaqRunType kind)
    {
        for (TDevice* d : Devices) {
            TTraits::Object(*d)->SetRunning(true);
            for (TUnit* u : d->Units)
                if (!UnitRuns(*u, true, kind))
                    return u;
        }
        return nullptr;
    }
    // The run is refused for unit: the operator's line, and every unit stops again in the kinds
    // that were started, in that order.
    void RefuseRun(TUnit& unit, std::initializer_list<TDaqRunType> started)
    {
        const std::string text = RefusalText(unit);
        TRACE_PLACE("ClsInterface::DAQRun", "ClsInterface");
        TraceMessage(2, "%s : %s", TTraits::kName, text.c_str());
        Tell(3, text);
        for (TDaqRunType kind : started)
            StopUnits([kind](TUnit& u) { UnitRuns(u, false, kind); });
        SetRunFlag(false);
    }
    // A unit's answer to a run or stop, whichever way its traits give it.
    static bool UnitRuns(TUnit& u, bool run, TDaqRunType kind)
    {
        if constexpr (std::is_void_v<decltype(TTraits::SetDAQRun(u, run, kind))>) {
            TTraits::SetDAQRun(u, run, kind);
            return true;
        } else {
            return TTraits::SetDAQRun(u, run, kind);
        }
    }
    // unitStep for every unit, before or after its device stops running, as the plug-in needs.
    template <class F>
    void StopUnits(F unitStep)
    {
        for (TDevice* d : Devices) {
            if (!TTraits::kUnitsFirst)
                TTraits::Object(*d)->SetRunning(false);
            for (TUnit* u : d->Units)
                unitStep(*u);
            if (TTraits::kUnitsFirst)
                TTraits::Object(*d)->SetRunning(false);
        }
    }
};
