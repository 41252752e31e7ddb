#pragma once
// One unit (one slave address) of a device: its parameter values, its IO points, the unit
// plug-in that polls them, the connect check and the read objects the check starts. The unit
// plug-in and the recorder pages read it in place.
#include "IOList.h"
#include "_HPinDevice.h"
#include "model/ClsActions.h"
#include "model/ClsDeviceBase.h"

#include <memory>
#include <string>

class IHostTree;
class QWidget;

namespace mbdev {

class TDeviceXML;
class TMbmCommProc;
class TReadProp;

// The values of one property row: one value, or one member per selector item.
struct TParamValues {
    int32_t RowIndex = 0;
    int32_t ParamType = 0;
    uint8_t Grouped = 0;
    TMBParamList* Param = nullptr;
    TParamValue Value;
    TTList<TParamValue*> Members;  // owned
};

// A range text as a number: its fraction kept, -9999 when it is not a number.
float RangeOf(const std::string& text);

class TDeviceUnit {
public:
    // Unit rows among the general rows.
    enum : int { kRowRepeatInterval = 4, kRowFrameTime = 5, kRowUnitName = 6 };
    // Where the unit plug-in is looked for, below the program folder.
    static constexpr const char* kUnitPluginPath = "Plugin/VqxmbUnit.so";

    TDeviceUnit(TDeviceXML* entry, int address, int modelIndex, const std::string& modelName, int hwVer, int swVer);
    ~TDeviceUnit();
    TDeviceUnit(const TDeviceUnit&) = delete;
    TDeviceUnit& operator=(const TDeviceUnit&) = delete;

    TDeviceXML* DeviceEntry = nullptr;
    TDeviceBase* DeviceBase = nullptr;
    int UnitAddress = 0;
    int RepeatInterval = 1000;
    TTList<TParamValues*> ParamValues;
    TTList<TParamValue*> Values;  // flat, by row of parameter group 0
    TTList<TIOList> IOList;
    TMbmCommProc* CommProc = nullptr;
    std::string UnitName;
    std::string VersionText;
    int HwVersion = -1;
    int SwVersion = -1;
    TPropChangeEvent OnPropChangeResult;
    TPinzDeleteFunc DeleteUnitInstance = nullptr;
    QWidget* UnitPanel = nullptr;
    QWidget* ProgressMeter = nullptr;
    bool Running = false;
    int ConnectState = 0;
    bool RunRefused = false;
    int ModelIndex = -1;
    std::string ModelName;
    bool ReadingAll = false;
    bool WritingAll = false;
    int ReadAllState = 0;
    TParamAction ParamAction;
    TGroupPropAction GroupPropAction;
    TDeviceModelAction ModelAction;
    TTList<TReadProp*> ReadProps;
    TDeviceUnit* SelectedUnit = nullptr;
    bool WritePending = false;
    int FrameTime = 0;
    double Progress = 0;
    void* UnitPluginState = nullptr;
    TLinkData* Link = nullptr;
    bool ConnectChecked = false;
    bool IOListReported = false;
    TWzTrace* Trace = nullptr;
    void* UnitModule = nullptr;
    TPinzVqx* UnitPlugin = nullptr;
    intptr_t Node = 0;
    IHostTree* Tree = nullptr;
    TClosure<void()> OnRefreshGrid;

    void SetCommProc(TMbmCommProc* proc);
    void SetTree(IHostTree* tree) { Tree = tree; }
    void SetLinkData(TLinkData* link) { Link = link; }
    void SetUnitAddress(int address);

    // ---- descriptions, values and IO points
    void GetDeviceBase(int hw, int sw, const std::string& model);
    void SetDeviceBase(TDeviceBase* base, bool report);
    void SetDevice(TDeviceXML* entry, bool report);
    void BuildIOList();
    int OnWriteIOValue(TIOList* point, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType,
                       int address);

    // ---- unit plug-in
    bool LoadUnitPlugin(const std::string& path);
    void FreeMbUnit();

    // ---- connect check
    void SetConnect(bool connect);
    void StartConnectCheck();
    // The check's answer; taken on the main thread only (posted there from any other).
    void SetConnectCheckResult(int state, const std::string& model, int sw, int hw);

    // ---- read objects
    TReadProp* MakeReadProp();
    void ResetReadProps(bool all);
    void SetReadResult(int length, const uint8_t* data, int reserved, int* index, TParamValue* value);
    void SetRunProc_DelReadProp(TReadProp* read);

    // Hooks the rules and the property rows fill: menu state, rows, actions, log.
    void UpdateMenuState(bool busy);
    void SetDAQRun(bool run, TDaqRunType kind);
    void SendLogParam(TLogSaveParam* param);
    void SetDevicePropData();
    void SetGridEnterEvent();
    void SetActionsPropAll(int index);
    void RepaintNode();
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);

private:
    void ClearValues();
    void BindActions();
    void StopReadProps();
    void OnWriteDone(int length, const uint8_t* data);
    void OnWriteFail(int reason, const uint8_t* code);
    void OnWriteNext(int value);
    TIOWriteDone FWriteDone;
    int FWriteResult = 0;
    std::shared_ptr<int> FLife = std::make_shared<int>(0);  // checked by calls posted to the main thread
};

}  // namespace mbdev
