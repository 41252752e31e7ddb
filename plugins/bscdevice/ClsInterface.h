#pragma once
// Entry object of the BSC device plug-in: the devices of one instance with their units, the
// protocol object they share, the node menus and the host's code-54 commands.
#include "BscDevice.h"
#include "BscProtocol.h"
#include "BscUnit.h"
#include "ClsValueList.h"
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

// Texts of the "_10" language section: general rows, protocol rows, menus, row hint, scan dialog.
inline constexpr int kLanguageTextCount = 41;

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();
    ~ClsInterface() override;

    // The rows of the selected node (Rows of the base); they belong to others.
    TPropList& PropList = Rows;
    TTList<TBscDevices*> Devices;
    TPropChangeEvent Target;  // where PropertyChange goes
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

    // ---- slots of the plug-in object
    bool Connect(void* arg) override;
    void Disconnect() override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    void SetParent(TPinzVqx* parent) override;
    void InitInformForm() override;
    void SetDynamicID() override;
    TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    int SendData(const void*, int) override { return 0; }
    int ReadData(void*, int) override { return 0; }
    std::string InfoCaption() const override { return "BSC"; }
    int LanguageTextCount() const override { return kLanguageTextCount; }
    void OnLanguage() override;
    void OnPinDevice(TPinDevice* d) override;

    // ---- commands
    void SetInit();
    bool SetAddDevice(TPinDevice* d);
    bool SetAddUnit(TPinDevice* d);
    // 0 the plug-in's own rows, 1 a device, 2 a unit.
    int SetSelect(intptr_t node);
    void SetDelete(intptr_t node);
    // False when the unit keeps its address (busy, no such unit, or an address the frames cannot carry).
    bool SetChangeUnit(intptr_t node, const std::string& address);
    QMenu* FindMenuNode(intptr_t node);
    void ShowPropList();
    void OnRunTimer();
    TBSCUnit* FindUnit(intptr_t node) const;
    TBscDevices* FindDevice(intptr_t node) const;

    // ---- menus
    void OnDeviceMenuPopup();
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
    TPropList FHeaderRows;  // owned
    // Messages for the host's message panel given before it was known (level, text).
    std::vector<std::pair<int, std::string>> FHeldMessages;
    void Tell(int level, const std::string& text);
    void TellLoadFailure(const std::string& path, const std::string& why);
    void TellBadAddress(const std::string& text, const std::string& product);
    // The port may be freed before this instance: the protocol then lets go of it.
    std::weak_ptr<void> FPortLife;
    bool FPortTracked = false;
    void DropDeadPort();
    // The device whose display rows the property list shows, or null.
    TBSCDevice* FRowsOf = nullptr;
    bool ShowsHeaderRows() const
    {
        return FHeaderRows.Count && PropList.Count && PropList.Items[0] == FHeaderRows.Items[0];
    }
    void ShowRows(TPropList* rows, TBSCDevice* displayOf = nullptr);
    void ShowProgress(bool show);
    void SelectInTree(TBSCUnit* unit);
    void StartUnitRead(TBSCUnit* unit);
    void ForgetUnit(TBSCUnit* unit);
    void ForgetDevice(TBscDevices* device);
    void DeleteUnit(TBscDevices* device, int index, const char* trace);
    void DeleteDevice(int index);
    void WireUnit(TBSCUnit* u);
    static TPropChangeResult DeviceNoOp(void*, TPropValue*, int, TPropChangeType, void*) { return pcrOk; }
};

}  // namespace bscdev
