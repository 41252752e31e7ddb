#pragma once
// One unit (one slave address) of a device. It works on the first description of its device
// until a connect check picks another; reading, writing and the unit plug-in come with the
// request road.
#include "_HPinDevice.h"
#include "model/ClsDeviceBase.h"

#include <string>

class IHostTree;
class QWidget;

namespace mbdev {

class TDeviceXML;
class TMbmCommProc;

class TDeviceUnit {
public:
    TDeviceUnit(TDeviceXML* entry, int address, int modelIndex, const std::string& modelName, int hwVer, int swVer);
    ~TDeviceUnit();
    TDeviceUnit(const TDeviceUnit&) = delete;
    TDeviceUnit& operator=(const TDeviceUnit&) = delete;

    TDeviceXML* DeviceEntry = nullptr;
    TDeviceBase* DeviceBase = nullptr;
    int UnitAddress = 0;
    int ModelIndex = -1;
    std::string ModelName;
    std::string UnitName;
    std::string VersionText;
    int HWVer = -1;
    int SWVer = -1;
    int ConnectState = 0;
    double Progress = 0;
    void* UnitPluginState = nullptr;
    TTList<TIOList>* IOList = nullptr;
    intptr_t Node = 0;
    IHostTree* Tree = nullptr;
    TWzTrace* Trace = nullptr;
    TMbmCommProc* CommProc = nullptr;
    TLinkData* Link = nullptr;
    QWidget* UnitPanel = nullptr;
    QWidget* ProgressMeter = nullptr;
    TDeviceUnit* SelectedUnit = nullptr;
    TPropChangeEvent OnPropChangeResult;
    TClosure<void()> OnRefreshGrid;
    bool ReadingAll = false;
    bool WritingAll = false;
    bool WritePending = false;
    bool Running = false;

    void SetCommProc(TMbmCommProc* proc) { CommProc = proc; }
    void SetTree(IHostTree* tree) { Tree = tree; }
    void SetLinkData(TLinkData* link) { Link = link; }
    void SetUnitAddress(int address);
    // Hooks the request road fills: menu state, connect, run, log, the property rows.
    void UpdateMenuState(bool busy);
    void SetConnect(bool connect);
    void SetDAQRun(bool run, TDaqRunType kind);
    void SendLogParam(TLogSaveParam* param);
    void SetDevicePropData();
    void SetGridEnterEvent();
    void SetActionsPropAll(int index);
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
};

}  // namespace mbdev
