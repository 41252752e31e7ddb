#pragma once
// One unit (one slave address) of a device: its parameter values, its IO points, the unit
// plug-in that polls them, the connect check and the read objects the check starts. The recorder
// pages read it in place; the unit plug-in reaches it through IUnitDevice only.
#include "FillText.h"
#include "IOList.h"
#include "PinzVqx.h"
#include "_HPinDevice.h"
#include "model/ClsActions.h"
#include "model/ClsDeviceBase.h"
#include "model/UnitLink.h"

#include <atomic>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class IHostTree;
class QTimer;
class QWidget;

namespace mbdev {

class TDeviceXML;
class TMbmCommProc;
class TPropUIManage;
class TReadProp;
class TWriteProp;

// A range text as a number: its fraction kept, -9999 when it is not a number.
float RangeOf(const std::string& text);

// Indices of the unit's lines in the plug-in's language section ("_8").
enum : int {
    kTextReadingAll = 59,
    kTextWritingAll,
    kTextReadAllFailed,
    kTextReadStopped,
    kTextNotRead,
    kTextNoLongerConnected,
    kTextNoAnswer,
    kTextWrongCheck,
    kTextWrongLength,
    kTextMasterOffline,
    kTextNoSuchFunction,
    kTextRequestRefused,
    kTextMasterCode,
    kTextNotSent,
    kTextNoAnswerAfterTries,
    kTextExceptionCode,
    kTextUnitReading,
    kTextUnitWriting,
    kTextBusyOwnRows,
    kTextBusyOtherRows,
    kTextNotEntered,
    kTextRunRefused,
    kUnitTextEnd
};

// Why a unit's parameter rows take no key while it reads or writes all its parameters (built-in).
inline constexpr const char* kReadingAllHint = "Read All: no edits";
inline constexpr const char* kWritingAllHint = "Write All: no edits";

using vqx::FillText;

// IUnitDevice is its only base: the unit plug-in is handed the unit as that interface.
class TDeviceUnit : public IUnitDevice {
public:
    // Unit rows among the general rows.
    enum : int { kRowRepeatInterval = 4, kRowFrameTime = 5, kRowUnitName = 6 };
    // Where the unit plug-in is looked for, below the program folder.
    static constexpr const char* kUnitPluginPath = "Plugin/VqxmbUnit.so";

    TDeviceUnit(TDeviceXML* entry, int address, int modelIndex, const std::string& modelName, int hwVer, int swVer);
    virtual ~TDeviceUnit();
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
    // Why the unit plug-in could not start the last run; empty when it started or had nothing to do.
    std::string RunFault;
    int ModelIndex = -1;
    std::string ModelName;
    bool ReadingAll = false;
    bool WritingAll = false;
    int ReadAllState = 0;
    TParamAction ParamAction;
    TGroupPropAction GroupPropAction;
    TDeviceModelAction ModelAction;
    TTList<TReadQueue*> ReadProps;  // each one a TReadProp the unit made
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
    // Read all, write all and single writes (all on the main thread).
    TParamProp* ItemList = nullptr;  // group 1 while a sequence walks it
    int ItemIndex = 0;               // a position in ItemList
    int RetryCount = 0;
    TClosure<void(int)> OnNextRead;
    TClosure<void(int)> OnRunDone;  // 1 when a run starts by itself, 0 when one ends
    TTList<int> PendingActions;
    TTList<TReadProp*> ReadPropsToDelete;
    bool DeletingReadProps = false;
    std::unique_ptr<TWriteProp> WriteProp;
    std::string AllowedChars;
    // The unit panel's hint for the focused row; red for a failed read.
    std::string HintText;
    bool HintRed = false;
    // Why the unit's parameter rows take no key while it reads or writes all its parameters: short
    // enough for the panel's left half beside the progress meter.
    std::string WorkingHint() const
    {
        return WritingAll ? Tr(kTextWritingAll, kWritingAllHint) : Tr(kTextReadingAll, kReadingAllHint);
    }
    // The language text of the plug-in's section at index, else the built-in text.
    std::string Tr(int index, const char* fallback) const;
    // The unit as lines name it: its address, and its device's product name when there is one
    // (units of two device plug-ins may share an address).
    std::string LineName() const;
    std::unique_ptr<TPropUIManage> PageManager;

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
    // A requester going away (main thread, where results are handed out): its result closure,
    // if it still waits for one, is dropped.
    void ForgetWriteResult(TIOWriteDone done);

    // ---- unit plug-in
    bool LoadUnitPlugin(const std::string& path);
    void FreeMbUnit();

    // ---- connect check
    void SetConnect(bool connect);
    void StartConnectCheck();
    // The check's answer; taken on the main thread only (posted there from any other).
    void SetConnectCheckResult(int state, const std::string& model, int sw, int hw) override;

    // ---- read objects
    TReadProp* MakeReadProp();
    TReadQueue* MakeReadQueue();
    // Read object i as the worker it is: every one is made by MakeReadProp.
    TReadProp* ReadPropAt(int i) const;
    void ResetReadProps(bool all);
    // Decodes a reply into a value by the parameter's data type. With value null the value is
    // the one of read-all position *index; advance moves *index on when the decoder did not.
    void SetReadResult(int length, const uint8_t* data, int advance, int* index, TParamValue* value);
    void SetRunProc_DelReadProp(TReadProp* read);
    void SetRunProc_PropAct(int entry);

    // ---- parameter sequences
    void StartReadAll();
    void OnNextReadProc(int value);
    void OnCommReadResult(int length, const uint8_t* data);
    void OnCommReadFailResult(int reason, const uint8_t* code);
    void OnReadAllDone(int value);
    void OnReadAllFailed(int value);
    // The script-driven road: the runner reads through these.
    void OnReadItemsNext(int position, int objType, int address, int count);
    void OnScriptItemResult(int index, int state);
    void OnScriptItemFail();
    void OnScriptReadResult(int length, const uint8_t* data, int* index, bool advance);
    bool GetReadItem(int index);
    void ReadParamLater(int value);
    void ConfirmReadAll(int value);
    void StartWriteAll();
    void OnNextWriteProc(int value);
    void OnWriteAllItemResult(int length, const uint8_t* data);
    bool SetWriteItem(int row);
    void OnCommTxResult(int length, const uint8_t* data);
    void OnCommTxFailResult(int reason, const uint8_t* code);
    void OnWriteDone(int value);
    void SaveRowValue(TPropValue* row);
    // One deferred step 10 ms later on ProcTimer; a later one replaces a pending one.
    void RunDeferred(TClosure<void(int)> step);
    // The group-0 entry of read-all position pos, -1 when there is none.
    int EntryOf(int pos) const;

    // ---- pages (form mode 1 or 2: property page kept by PageManager; 0 or 3: command page, one
    // at a time, open from LoadPage until its close closure names it)
    void LoadPage(int formMode, const std::string& path);
    // A page row's page: refused and told (the description and the row's text) unless it is a
    // bare file name in the page folder.
    void LoadRowPage(int formMode, const std::string& executePath);
    void ReadPageConfig(TXmlNode node, TPinReadType kind);
    void WritePageConfig(TXmlNode node);
    // The close closure of every page (main thread): a command page, a property page or a viewer.
    void OnPageClosed(void* page);
    // The open command page, null when none.
    TPinzVqx* CommandPage() const { return FCommand.Page; }
    // Ends the open command page now: its closures, instance and library go, then the run ends.
    void EndCommandPage();

    // Hooks the rules and the property rows fill: menu state, rows, actions, log.
    void UpdateMenuState(bool busy);
    // A run or stop of the unit. False when the run cannot start because the unit plug-in could not
    // make its sample maps (RunFault says why); a unit not yet checked or with nothing to acquire
    // answers true.
    bool SetDAQRun(bool run, TDaqRunType kind);
    // Hands a log request to the unit plug-in; false when it could not write its samples.
    // False when the unit plug-in could not write its samples; name (when given) then takes the
    // unit plug-in's own name for it.
    bool SendLogParam(TLogSaveParam* param, std::string* name = nullptr);
    // The units of one description share its rows: while another unit is on show this unit's
    // values stay out of them, and that unit fills them again (this unit's rules may have run
    // over them).
    void SetDevicePropData();
    void SetDevicePropData2(int entry);
    // The grid shows another unit, whose rows and lock are its own.
    bool OtherUnitShown() const { return SelectedUnit && SelectedUnit != this; }
    void SetGridEnterEvent();
    void OnGridEnterIndex(TPropValue* row, int index);
    void OnGridKeyFilter(int index, char* key);
    void SetActionsPropAll(int index);
    void RepaintNode() override;
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    // A read object reported entry: its row is shown again when the unit is selected.
    void OnReadObjectResult(int entry);

    // ---- what the unit plug-in reads and sets of the unit
    int SlaveAddress() const override { return UnitAddress; }
    const std::string& ModelText() const override { return ModelName; }
    const std::string& NameText() const override { return UnitName; }
    TTList<TIOList>& Points() override { return IOList; }
    TDeviceBase* Description() const override { return DeviceBase; }
    IUnitRequests* Requests() const override;
    int FrameMs() const override { return FrameTime; }
    int RepeatMs() const override { return RepeatInterval; }
    // The unit plug-in's check worker reads the state while the main thread sets it: every write
    // goes through SetCheckState, and the worker's reads are atomic.
    int CheckState() const override { return std::atomic_ref<int>(const_cast<int&>(ConnectState)).load(); }
    void SetCheckState(int state) override { std::atomic_ref<int>(ConnectState).store(state); }
    TWzTrace* TraceOut() const override { return Trace; }
    void SetRunFault(const std::string& why) override { RunFault = why; }

private:
    TPropChangeResult OnParamRowChange(TPropValue* row, int index, TPropChangeType kind);
    void ClearValues();
    void BindActions();
    void StopReadProps();
    // A write-back's completion as the write worker calls it: one ticket a write in flight.
    struct TWriteTicket {
        TDeviceUnit* Unit;
        TIOWriteDone Done;
    };
    static void OnTicketDone(void* ticket, int16_t ok);
    TClosure<void(int16_t)> NewTicket(TIOWriteDone done);
    void DropTicket(TClosure<void(int16_t)> ticket);
    // Answers every write-back still waiting with a failure (the unit lost its connection).
    void FailTickets();
    void ShowProgress(int position);
    void EndReadAll(bool done);
    void TellReadAllFailed(const std::string& why);
    std::string ReadFailCause(int reason, const uint8_t* code) const;
    void ShowWorkingHint(bool on);
    // The read-all's list from the script, asked on the request worker, back on the main thread.
    void OnScriptReadList(int params, const std::string& error);
    // Lets go of the description's runner the read-all held, once.
    void ReleaseReadAllScript();
    // The read-all's road once the description's script flags are known.
    void ReadAllByScript();
    void FillRow(TParamValues* entry, TParamValue* value, TPropValue* row, bool single);
    void FillAllRows();
    void DecodeEcho(int entry, const uint8_t* data, int length);
    std::unique_ptr<QTimer> FProcTimer;
    TClosure<void(int)> FDeferred;
    int FDeferredArg = 0;
    int FWriteEntry = -1;
    int FProgressMax = 0;  // items of the running read all
    int FReadAllFailed = 0;  // parameters of the running read all that could not be read
    bool FReadAllTold = false;  // the running read all's failure is in the message panel already
    std::string FReadAllCause;  // why the last parameter of the running read all could not be read
    bool FReadAllScript = false;  // the running read all holds the description's runner
    bool FDelTimerArmed = false;
    bool FPropActArmed = false;
    std::mutex FQueueMutex;  // PendingActions and ReadPropsToDelete come from read threads
    std::list<TWriteTicket> FTickets;  // nodes stay where they are while others come and go
    std::mutex FDoneMutex;             // FTickets: write-backs may come from any thread
    std::shared_ptr<int> FLife = std::make_shared<int>(0);  // checked by calls posted to the main thread
    struct TCommandRun {
        TPinzVqx* Page = nullptr;
        void* Module = nullptr;
        TDeletePinzInstance Destroy = nullptr;
        unsigned Serial = 0;  // tells a stale posted end from the page open now
        bool Ending = false;
    };
    TCommandRun FCommand;
    void EndCommandPageLater();
};

}  // namespace mbdev
