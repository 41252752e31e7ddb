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

struct TMbEntryTraits {
    using TDevice = TMbDevice;
    using TUnit = TDeviceUnit;
    static TDeviceXML* Object(const TMbDevice& d) { return d.Entry; }
    static const std::string& Path(const TMbDevice& d) { return d.Entry->FilePath; }
    static double* Progress(TDeviceUnit& u) { return &u.Progress; }
    static void* Handle(TDeviceUnit& u) { return u.UnitPluginState; }
    static void Log(TDeviceUnit& u, TLogSaveParam* p) { u.SendLogParam(p); }
    static void Describe(TDeviceUnit& u, TPinUnitInfo& info)
    {
        info.Address = std::to_string(u.UnitAddress);
        info.IOList = &u.IOList;
        info.StateRef = &u.ConnectState;
        info.SetLinkData = TClosure<void(TLinkData*)>::Of<&TDeviceUnit::SetLinkData>(&u);
    }
};

// Enabled device-menu items for the instance's and the device's state.
struct TDeviceMenuState {
    bool Delete, AddUnit, Scan, AutoScan, ReadAll, Copy;
};
TDeviceMenuState DeviceMenuState(bool connected, bool serialPort, bool daqRunning, bool deviceReadAll,
                                 const TTList<TDeviceUnit*>* units);

// Texts of the "_8" language section the plug-in uses (menus, dialogs, general rows).
inline constexpr int kLanguageTextCount = 59;

class ClsInterface : public ClsInterfaceBase, public TDeviceEntry<TMbEntryTraits> {
public:
    ClsInterface();
    ~ClsInterface() override;

    // The rows of the selected node (Rows of the base): they belong to the descriptions or to
    // the host's catalogue, so clearing the list never frees them.
    TPropList& PropList = Rows;
    TPropChangeEvent OnSelectChange;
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

    // ---- slots of the plug-in object
    bool Connect(void* arg) override;
    void Disconnect() override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetParent(TPinzVqx* parent) override;
    // The instance's own rows (header rows 0 to 4) are shown until a node is selected.
    void InitInformForm() override;
    void SetDynamicID() override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;
    // The project element is the device settings' own.
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    std::string InfoCaption() const override { return "ModBus Device"; }
    int LanguageTextCount() const override { return kLanguageTextCount; }
    void OnLanguage() override;
    void OnPinDevice(TPinDevice* d) override;

    // ---- commands
    void SetInit() override;
    bool SetAddDevice(intptr_t node, TDeviceXMLData* catalogue);
    bool SetAddUnit(intptr_t node, TDeviceXMLData* catalogue, const std::string& address, TLinkData* link);
    void SetDelete(intptr_t node) override;
    int SetSelect(intptr_t node) override;
    bool IsBusy() const override { return Busy != 0; }
    void* UnitMenuHandle() const override { return UnitMenu; }
    QMenu* GetPopupMenu(intptr_t node);
    void ChangeUnitAddress(intptr_t node, const std::string& address);
    void ReleasePanel();

    // ---- node menus, progress meter and restart timer
    void CreateDeviceMenu();
    void CreateUnitMenu();
    void UpdateDeviceMenu();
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
    void OnRestartTimer();
    void ShowProgress(bool show);
    QTimer* RestartTimer = nullptr;
    // Shows the rows again when the grid shows this instance's rows; when a connect, check or
    // disconnect made the shown unit's rows anew, the list takes the new rows first.
    void RefreshPropertyGrid();

private:
    bool FParentBound = false;
    bool FSelecting = false;  // a unit's selection is filling PropList
    QPointer<QProgressBar> FMeter;  // ours; the host's panel only shows it
    // A run whose unit went away: nothing will complete it, so the instance is idle again.
    void EndLostRun();
    void StartDeviceUnitRead(TDeviceUnit* unit);
    TPropList FHeaderRows;  // owned
    bool ShowsHeaderRows() const { return FHeaderRows.Count && PropList.Count && PropList.Items[0] == FHeaderRows.Items[0]; }
    // A unit or device about to be deleted: nothing of the instance may point into it afterwards.
    void ForgetUnit(TDeviceUnit* unit) override;
    void ForgetDevice(TMbDevice* device) override;
    void FreeDevice(TMbDevice& device) override;
    void UnitDeleting(TMbDevice& device, TDeviceUnit& unit, bool withDevice) override;
};

}  // namespace mbdev
