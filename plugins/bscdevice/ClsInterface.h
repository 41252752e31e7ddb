#pragma once
// Entry object of the BSC device plug-in: the devices of one instance with their units, the
// protocol object they share, the node menus and the host's code-54 commands.
#include "BscDevice.h"
#include "BscProtocol.h"
#include "BscUnit.h"
#include "ClsValueList.h"
#include "DeviceEntry.h"
#include "DeviceXMLData.h"
#include "PinzVqx.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QMenu;
class QAction;
class QProgressBar;
class QTimer;
class QWidget;
class TWzTrace;
struct TPinTraceRecord;

namespace bscdev {

class TfrmUnitScan;

struct TBscDevices {
    TBSCDevice* Device = nullptr;  // owned
    TTList<TBSCUnit*> Units;       // owned
};

class ClsInterface;

struct TBscEntryTraits {
    using TDevice = TBscDevices;
    using TUnit = TBSCUnit;
    using TEntry = ClsInterface;
    static constexpr const char* kName = "BscDevice";
    static constexpr bool kUnitsFirst = false;
    static constexpr bool kAcquireOnly = true;
    static TBSCDevice* Object(const TBscDevices& d) { return d.Device; }
    static const std::string& Path(const TBscDevices& d) { return d.Device->Path; }
    static void Link(TBscDevices& d, const TPinDevInfo& info)
    {
        d.Device->Node = info.Node;
        d.Device->HostDevice = info.Device;
        d.Device->HostRows = info.Device ? &info.Device->PropList : nullptr;
    }
    static TTList<std::string>* ModelNames(TBscDevices& d) { return &d.Device->ModelNames; }
    // The host reads the state words as plain integers.
    static int* Word(std::atomic<int>& w)
    {
        static_assert(sizeof(std::atomic<int>) == sizeof(int));
        return reinterpret_cast<int*>(&w);
    }
    static double* Progress(TBSCUnit& u) { return &u.ReadProgress; }
    static void* Handle(TBSCUnit& u) { return Word(u.RetryCount); }
    static TTList<TIOList>* Points(TBSCUnit& u) { return &u.IOItems; }
    static int* State(TBSCUnit& u) { return Word(u.ConnectState); }
    static bool Log(TBSCUnit& u, TLogSaveParam* p, std::string&) { return u.SetSaveDataFile(p); }
    static void Describe(TBSCUnit& u, TPinUnitInfo& info) { info.Address = std::to_string(u.Address); }
    static void ShowOn(TBSCUnit& u, QWidget* panel, QProgressBar* meter)
    {
        u.StatusLabel = panel;
        u.ProgressMeter = meter;
    }
    static void SetTree(TBSCUnit& u, IHostTree* tree) { u.Tree = tree; }
    static void SetMenuState(TBSCUnit& u, bool busy) { u.SetMenuState(busy); }
    // Only a unit whose sample maps failed keeps the device from running; one offline runs on its
    // next connect.
    static bool SetDAQRun(TBSCUnit& u, bool run, TDaqRunType) { return u.SetDAQRun(run) || u.RunFault.empty(); }
    static const std::string& RunFault(const TBSCUnit& u) { return u.RunFault; }
    static bool Working(const TBSCUnit& u) { return u.ReadingAll; }
    static bool Connected(const TBSCUnit& u) { return u.ConnectState == TBSCUnit::csConnected; }
};

// Texts of the "_10" language section: general rows, protocol rows, menus, row hint, scan dialog.
inline constexpr int kLanguageTextCount = 53;

class ClsInterface : public TDeviceEntry<TBscEntryTraits> {
public:
    ClsInterface();
    ~ClsInterface() override;

    // The rows of the selected node (Rows of the base); they belong to others.
    TPropList& PropList = Rows;
    TBSCProtocol* Protocol = nullptr;
    QMenu* UnitMenu = nullptr;
    QMenu* DeviceMenu = nullptr;
    TBscDevices* CurrentDevice = nullptr;
    TBscDevices* ReadAllDevice = nullptr;
    TBSCUnit* SelectedUnit = nullptr;
    TBSCUnit* CommandUnit = nullptr;
    bool Running = false;
    QPointer<QWidget> UnitPanel;
    QPointer<QProgressBar> Progress;
    bool Busy = false;
    QPointer<TClsValueList> PropertyGrid;  // the host's; it may go first
    TDeviceEvent OnDeviceEvent;
    bool DeviceReadAll = false;
    TUnitIOListEvent OnIOEvent;
    QTimer* RunTimer = nullptr;
    bool IsConnected = false;
    TPinTraceRecord* TraceRef = nullptr;
    TWzTrace* Trace = nullptr;

    // Opens the scan dialog and returns; done(true) when it closed with OK. The caller deletes
    // the dialog after the answer.
    std::function<void(TfrmUnitScan&, std::function<void(bool ok)> done)> RunScanDialog;

    // ---- slots of the plug-in object (connect, runs, header rows and property changes are the
    // skeleton's)
    void SetParent(TPinzVqx* parent) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    int SendData(const void*, int) override { return 0; }
    int ReadData(void*, int) override { return 0; }
    std::string InfoCaption() const override { return "BSC"; }
    int LanguageTextCount() const override { return kLanguageTextCount; }
    void OnLanguage() override;

    // ---- commands
    void SetInit() override;
    bool SetAddDevice(TPinDevice* d);
    bool SetAddUnit(TPinDevice* d);
    int SetSelect(intptr_t node) override;
    void SetDelete(intptr_t node) override;
    bool IsBusy() const override { return Busy; }
    std::string BusyText() const override;
    std::string RunRefusedText() const override;
    bool GridShowsRows() const override;
    void* UnitMenuHandle() const override { return UnitMenu; }
    // False for a text that is no whole number, an address the frames cannot carry or one another
    // unit on the line holds (the operator is told of the latter two).
    bool TakeAddress(TBSCUnit& unit, const std::string& text) override;
    std::string DeviceName(TBscDevices& device) const override { return device.Device ? device.Device->ProductName : std::string(); }
    void ShowNoRows() override { ShowRows(nullptr); }
    QMenu* FindMenuNode(intptr_t node);
    void* PopupMenu(intptr_t node) override { return FindMenuNode(node); }
    void ShowPropList();

    // ---- menus
    void OnDeviceMenuPopup();
    void UpdateDeviceMenu() override { OnDeviceMenuPopup(); }
    void OnDeviceMenuClick(int tag);
    void OnUnitMenuClick(int tag);
    void OnUnitRunCompleted(bool flag);
    // Device menu enabling for the present state (6 entries).
    std::vector<bool> DeviceMenuMask() const;
    void ScanDevice();
    void AddScannedUnits(TBscDevices* device, TfrmUnitScan& dlg);
    // A scan answered after this interface went does nothing.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    // A device rebuilt its display rows: the list and the grid must not keep the freed ones.
    void RowsRebuilt(TBSCDevice* device);
    void ReadAllDeviceParams();

private:
    void TellLoadFailure(const std::string& path, const std::string& why);
    // The port may be freed before this instance: the protocol then lets go of it.
    std::weak_ptr<void> FPortLife;
    bool FPortTracked = false;
    void DropDeadPort();
    // The device whose display rows the property list shows, or null.
    TBSCDevice* FRowsOf = nullptr;
    void ShowRows(TPropList* rows, TBSCDevice* displayOf = nullptr);
    void ShowProgress(bool show) override;
    // The skeleton's hooks.
    bool AddDevice(TPinDevice& d) override { return SetAddDevice(&d); }
    bool AddUnit(TPinDevice& d) override { return SetAddUnit(&d); }
    // The progress meter moves onto the panel the host handed.
    void UnitPanelSet() override;
    bool OpenLine() override;
    void CloseLine() override;
    void DeviceConnected(TBscDevices& d) override { RowsRebuilt(d.Device); }
    void SetRunFlag(bool running) override { Running = running; }
    void SetConnectedFlag(bool connected) override { IsConnected = connected; }
    void StopRestartTimer() override;
    void RunStarting() override;
    void SelectInTree(TBSCUnit* unit);
    void StartUnitRead(TBSCUnit* unit);
    void ForgetUnit(TBSCUnit* unit) override;
    void ForgetDevice(TBscDevices* device) override;
    void FreeDevice(TBscDevices& device) override;
    void UnitDeleting(TBscDevices& device, TBSCUnit& unit, bool withDevice) override;
    void WireUnit(TBSCUnit* u);
    static TPropChangeResult DeviceNoOp(void*, TPropValue*, int, TPropChangeType, void*) { return pcrOk; }
};

}  // namespace bscdev
