#pragma once
// Entry object of the Modbus device plug-in: the devices of one instance (a description file
// each) with their units, the request procedure they share, and the host's code-54 commands.
#include "DeviceEntry.h"
#include "PinzVqx.h"

#include "ClsCommBase.h"
#include "ClsDeviceUnit.h"
#include "ClsDeviceXML.h"
#include "ScanCore.h"

#include <QPointer>

#include <string>
#include <utility>
#include <vector>

class QMenu;
class QProgressBar;
class QTimer;
class QWidget;
struct TUnitMaskBlock;

namespace mbdev {

struct TMbDevice {
    TDeviceXML* Entry = nullptr;
    TTList<TDeviceUnit*> Units;
};

class ClsInterface;

struct TMbEntryTraits {
    using TDevice = TMbDevice;
    using TUnit = TDeviceUnit;
    using TEntry = ClsInterface;
    static constexpr const char* kName = "MbDevice";
    // Units first: their unit plug-ins let go of the script runner before the entry frees it.
    static constexpr bool kUnitsFirst = true;
    // The unit passes the kind on to its unit plug-in, which runs for every kind.
    static constexpr bool kAcquireOnly = false;
    static TDeviceXML* Object(const TMbDevice& d) { return d.Entry; }
    static const std::string& Path(const TMbDevice& d) { return d.Entry->FilePath; }
    static void Link(TMbDevice& d, const TPinDevInfo& info)
    {
        d.Entry->Catalogue = info.Device;
        d.Entry->Node = info.Node;
        d.Entry->SetInfoRows(info.Device ? &info.Device->PropList : nullptr);
    }
    static TTList<std::string>* ModelNames(TMbDevice& d)
    {
        TDeviceBase* b = d.Entry->FirstBase();
        return b ? b->GetModelNames() : nullptr;
    }
    static double* Progress(TDeviceUnit& u) { return &u.Progress; }
    static void* Handle(TDeviceUnit& u) { return u.UnitPluginState; }
    static TTList<TIOList>* Points(TDeviceUnit& u) { return &u.IOList; }
    static int* State(TDeviceUnit& u) { return &u.ConnectState; }
    static bool Log(TDeviceUnit& u, TLogSaveParam* p, std::string& name) { return u.SendLogParam(p, &name); }
    static void Describe(TDeviceUnit& u, TPinUnitInfo& info)
    {
        info.Address = std::to_string(u.UnitAddress);
        info.SetLinkData = TClosure<void(TLinkData*)>::Of<&TDeviceUnit::SetLinkData>(&u);
    }
    static void ShowOn(TDeviceUnit& u, QWidget* panel, QWidget* meter)
    {
        u.UnitPanel = panel;
        u.ProgressMeter = meter;
    }
    static void SetTree(TDeviceUnit& u, IHostTree* tree) { u.SetTree(tree); }
    static void SetMenuState(TDeviceUnit& u, bool busy) { u.UpdateMenuState(busy); }
    static bool SetDAQRun(TDeviceUnit& u, bool run, TDaqRunType kind) { return u.SetDAQRun(run, kind); }
    static const std::string& RunFault(const TDeviceUnit& u) { return u.RunFault; }
    static bool Working(const TDeviceUnit& u) { return u.ReadingAll || u.WritingAll; }
    static bool Connected(const TDeviceUnit& u) { return u.ConnectState == 1; }
};

// Enabled device-menu items for the instance's and the device's state.
struct TDeviceMenuState {
    bool Delete, AddUnit, Scan, AutoScan, ReadAll, Copy;
};
TDeviceMenuState DeviceMenuState(bool connected, bool serialPort, bool daqRunning, bool deviceReadAll,
                                 const TTList<TDeviceUnit*>* units);

// Texts of the "_8" language section the plug-in uses (menus, dialogs, general rows).
inline constexpr int kLanguageTextCount = kUnitTextEnd;

class ClsInterface : public TDeviceEntry<TMbEntryTraits> {
public:
    ClsInterface();
    ~ClsInterface() override;

    // The rows of the selected node (Rows of the base): they belong to the descriptions or to
    // the host's catalogue, so clearing the list never frees them.
    TPropList& PropList = Rows;
    TMbmCommProc* CommProc = nullptr;
    QMenu* UnitMenu = nullptr;
    QMenu* DeviceMenu = nullptr;
    TMbDevice* CurrentDevice = nullptr;
    TMbDevice* ReadAllDevice = nullptr;
    TDeviceUnit* SelectedUnit = nullptr;
    // The unit whose description rows PropList holds; null when it holds other rows.
    TDeviceUnit* ShownUnit = nullptr;
    TDeviceUnit* RunningUnit = nullptr;
    uint8_t DaqRunning = 0;
    QWidget* UnitPanel = nullptr;
    QWidget* Progress = nullptr;
    uint8_t Busy = 0;
    TClsValueList* PropertyGrid = nullptr;
    TDeviceEvent OnDeviceEvent;
    uint8_t DeviceReadAll = 0;
    TUnitIOListEvent OnIOEvent;
    uint8_t Connected = 0;
    TRuiAddedEvent OnDeviceNotify;
    void* IOTree = nullptr;
    TUnitMaskBlock* UnitMaskInfo = nullptr;
    TPinTraceRecord* TraceRef = nullptr;
    TWzTrace* Trace = nullptr;

    // ---- slots of the plug-in object (connect, runs, header rows and property changes are the
    // skeleton's)
    void SetParent(TPinzVqx* parent) override;
    // The project element is the device settings' own.
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    std::string InfoCaption() const override { return "ModBus Device"; }
    int LanguageTextCount() const override { return kLanguageTextCount; }
    void OnLanguage() override;
    bool OwnCommand(TPinDevice* d) override;

    // ---- commands
    void SetInit() override;
    bool SetAddDevice(intptr_t node, TDeviceXMLData* catalogue);
    bool SetAddUnit(intptr_t node, TDeviceXMLData* catalogue, const std::string& address, TLinkData* link);
    void SetDelete(intptr_t node) override;
    int SetSelect(intptr_t node) override;
    bool IsBusy() const override { return Busy != 0; }
    std::string BusyText() const override;
    std::string RunRefusedText() const override;
    bool GridShowsRows() const override;
    void* UnitMenuHandle() const override { return UnitMenu; }
    QMenu* GetPopupMenu(intptr_t node);
    void* PopupMenu(intptr_t node) override { return GetPopupMenu(node); }
    bool TakeAddress(TDeviceUnit& unit, const std::string& text) override;
    // The devices' entries take the host's events and message panel too.
    void EventsSet() override;
    void TraceSet() override;

    // ---- node menus, progress meter and restart timer
    void CreateDeviceMenu();
    void CreateUnitMenu();
    void UpdateDeviceMenu() override;
    void SetMenuTexts();
    void OnUnitMenuPopup();
    void OnUnitMenuClick(int tag);
    void OnDeviceMenuClick(int tag);
    // Scan and copy windows of a device; OK of the unit scan adds the ticked new addresses.
    void OpenUnitScan(TMbDevice* device);
    void OpenAutoScan(TMbDevice* device);
    void OpenPropCopy(TMbDevice* device);
    int AddScannedUnits(TMbDevice* device, const std::vector<TLinkDataModel>& rows);
    // The mask (sender MaskItem) or user-group window of the selected unit.
    void OnUnitMaskClick(void* sender);
    // The completion closure of a unit's read-all or write-all: 1 when a run starts by itself.
    void OnUnitRunCompleted(int started);
    // Acquisition starts again on every unit once a run that ended during it is over.
    void ShowProgress(bool show) override;
    QTimer* RestartTimer = nullptr;
    // Shows the rows again when the grid shows this instance's rows; when a connect, check or
    // disconnect made the shown unit's rows anew, the list takes the new rows first.
    void RefreshPropertyGrid();

private:
    bool FParentBound = false;
    // A typed unit address the frames can carry; false (with a message) for any other text.
    // A typed address the frames carry and no other unit on the line (but except) holds.
    bool CheckedUnitAddress(TMbDevice* device, const std::string& text, int& address, const TDeviceUnit* except);
    std::string DeviceName(TMbDevice& device) const override;
    bool FSelecting = false;  // a unit's selection is filling PropList
    QPointer<QProgressBar> FMeter;  // ours; the host's panel only shows it
    // A run whose unit went away: nothing will complete it, so the instance is idle again.
    // reshow: the host shows its selection again (not while a unit of it is being deleted).
    void EndLostRun(bool reshow);
    void StartDeviceUnitRead(TDeviceUnit* unit);
    // The skeleton's hooks.
    bool AddDevice(TPinDevice& d) override
    {
        return SetAddDevice(d.Arg1, reinterpret_cast<TDeviceXMLData*>(d.Arg2));
    }
    bool AddUnit(TPinDevice& d) override
    {
        return SetAddUnit(d.Arg1, reinterpret_cast<TDeviceXMLData*>(d.Arg2), d.Text, static_cast<TLinkData*>(d.Data));
    }
    bool OpenLine() override;
    void CloseLine() override;
    void StopRequests() override { CommProc->Stop(); }
    void SetRunFlag(bool running) override { DaqRunning = running; }
    void SetConnectedFlag(bool connected) override { Connected = connected; }
    void StopRestartTimer() override;
    // A unit or device about to be deleted: nothing of the instance may point into it afterwards.
    void ForgetUnit(TDeviceUnit* unit) override;
    void ForgetDevice(TMbDevice* device) override;
    void FreeDevice(TMbDevice& device) override;
    void UnitDeleting(TMbDevice& device, TDeviceUnit& unit, bool withDevice) override;
};

}  // namespace mbdev
