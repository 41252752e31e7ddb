#pragma once
// One instrument of a BSC device: its IO items and parameter values, the acquisition thread
// that polls the chosen items through the shared protocol, the sample maps of the running items
// and the log channels.
#include "BscDevice.h"
#include "BscProtocol.h"
#include "BscUnitLog.h"
#include "ClsDaqMM.h"
#include "Clstimecheck.h"
#include "Event.h"
#include "IOList.h"
#include "_HPinDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class IHostTree;
class TWzTrace;
namespace vqx { class TWorkerThread; }

namespace bscdev {

// An event wait that waits again for the rest of its time after an early wake-up.
class TWzWaitForSingleObject {
public:
    // True when the event was signalled.
    static bool wait(vqx::TEvent& event, int ms, const std::string& prefix);
};

// Why a unit's parameter rows take no key while it reads them all (built-in).
inline constexpr const char* kReadingAllHint = "Read All: no edits";

class TBSCUnit {
public:
    enum : int { rsRunning = 0, rsStopped = 1, rsFailed = 2 };
    enum : int { csOffline = 0, csConnected = 1, csConnecting = 2, csFailed = -1 };

    TBSCUnit(int address, TBSCDevice* device, int modelIndex);
    ~TBSCUnit();
    TBSCUnit(const TBSCUnit&) = delete;
    TBSCUnit& operator=(const TBSCUnit&) = delete;

    TBSCDevice* Device = nullptr;
    int Address = 0;
    std::atomic<int> RepeatInterval{1000};
    std::string UnitName;
    std::string Version;
    int ModelIndex = -1;
    TTList<TParamValues*> ParamGroups;  // owned
    TTList<TParamValue*> ParamValues;   // members or own values of ParamGroups
    std::atomic<int> RunState{rsStopped};
    std::atomic<int> ConnectState{csOffline};
    void* StatusLabel = nullptr;
    void* ProgressMeter = nullptr;
    TPropChangeEvent PropChangeEvent;
    double ReadProgress = 0;
    std::string ModelName;
    TBSCUnit* SelectedUnit = nullptr;
    std::atomic<int> FrameTime{500};
    std::atomic<bool> ReadingAll{false};
    TClosure<void()> RefreshEvent;
    TParamProp* ReadAllList = nullptr;
    TTList<TIOList> IOItems;  // built once: others keep pointers to the records
    std::atomic<int> FailCount{0};
    std::atomic<bool> Retrying{false};
    std::atomic<int> RetryCount{0};
    TTimeCounter CycleWatch;
    TTimeCounter RequestWatch;
    vqx::TEvent DAQStartEvent, ReplyEvent, SleepEvent;
    vqx::TEvent WriteStartEvent, WriteReplyEvent, WriteSleepEvent;
    TTList<TSharedMem*> Maps;
    TTList<TClsDaqMM*> MapWriters;
    // A BSC unit logs the items of the DAQ list only; under LogLock, as are the two below.
    TBscUnitLog Log{PT_BSC_DEVICE, TLogSelect::DaqList};
    TTList<TDAQDataCh*>& LogChannels = Log.LogChannels;
    TBSCProtocol* Protocol = nullptr;
    std::atomic<int> CurrentIndex{0};
    bool& Logging = Log.Logging;
    std::atomic<bool> ReplyDone{false};
    std::atomic<int> ReadAllState{0};
    TClosure<void(bool)> RunCompletedEvent;
    TParamValues* WriteGroup = nullptr;
    int WriteValue = 0;
    int WriteDecimals = 0;
    std::atomic<bool> PortLocked{false};
    TWzTrace* Trace = nullptr;
    intptr_t Node = 0;
    IHostTree* Tree = nullptr;
    int TypeId = PT_BSC_DEVICE;
    // Log channels are filled by the acquisition thread and the main thread and read by the
    // log request.
    std::mutex LogLock;

    void SetConnect(bool connect);
    // True when acquisition started; false when the unit does not run: offline, failed, nothing to acquire, or its sample maps
    // could not be made (RunFault then says why).
    bool SetDAQRun(bool run);
    std::string RunFault;
    void SetAddress(int address);
    void RepaintNode();

    // Hand-over of the protocol, main thread.
    void OnCommReadResult(int value, int decimals, const std::string& text);
    void OnCommReadFailResult(int value, int decimals, const std::string& text);

    // A log request of the host (main thread). False when a data file write came up short.
    bool SetSaveDataFile(TLogSaveParam* p);

    // ---- parameters (main thread unless named otherwise)
    enum : int { tpReadDAQ = 0, tpReadParams = 1 };
    std::atomic<int> ThreadProc{tpReadDAQ};
    // Fills the device's display rows with this unit's values.
    void ShowUnitProperty();
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    // False when the row's text is no number: nothing is locked or sent.
    bool SetWriteItem(int rowIndex);
    void StartReadParams();
    void SetMenuState(bool disableAll);
    void InstallRowHint();
    void OnEnterIndex(TPropValue* row, int index);
    void SetReadAllMode(bool) {}
    void WriteAllParams() {}
    // One write of WriteGroup; thread null: run by the acquisition thread, which holds the port.
    void SetWriteParamData(vqx::TWorkerThread* thread);
    void OnCommParamReadResult(int value, int decimals, const std::string& text);
    void OnCommParamReadFailResult(int value, int decimals, const std::string& text);
    void OnCommParamWriteResult(int value, int decimals, const std::string& text);
    void OnCommParamWriteFailResult(int value, int decimals, const std::string& text);
    // The value a read-all entry stands for (its group-0 position), or null.
    TParamValue* ReadAllValue(int entry) const;
    // A read or failure of a member value shows in its row (main thread).
    void MirrorToRow(const TParamValue& v);
    // The record whose row is rowIndex, or null.
    TParamValues* GroupOfRow(int rowIndex) const;
    // Enable mask of the unit menu (20 entries) for the states given.
    static const uint8_t* MenuMask(int connectState, int runState, int readAllState, bool disableAll);
    // Text of a value as its row shows it.
    static std::string ValueText(const TParamValue& v);
    // The language text of the plug-in's section at index, else the built-in text.
    std::string Tr(int index, const char* fallback) const;
    // Why the unit's parameter rows take no key while it reads them all (the language's, else
    // kReadingAllHint).
    std::string ReadingHint() const;

    // The item's log channel, or null (caller holds LogLock).
    TDAQDataCh* FindLogChannel(int ioIndex) { return Log.FindLogChannel(ioIndex); }

private:
    void BuildParamValues();
    void BuildIOItems();
    bool addRunIO(TIOList& io);
    void DeleteMaps();
    void DeleteLogChannels() { Log.ClearLogChannels(); }
    void DestroyThreads();
    void ThreadDAQCommExecute(vqx::TWorkerThread& thread);
    void ThreadWriteCommExecute(vqx::TWorkerThread& thread);
    void GetReadDAQData();
    void GetReadParamData(vqx::TWorkerThread& thread);
    // Posts fn to the main thread; it is dropped when the unit is gone by then.
    void Post(std::function<void()> fn);
    // The read of all parameters ended: failed counts the parameters given up, why the cause of the
    // last failure (or of the early end); a failed read is told in one line.
    void ReadParamsEnded(bool complete, int failed = 0, const std::string& why = {});
    void ShowReadingHint(bool on);
    void ShowReadProgress(int i);
    void UnlockGrid();
    // Tag of a parameter request: sequence above, slot below.
    intptr_t ArmRequest(int slot, vqx::TEvent& event);
    int TagSlot(intptr_t tag) const;
    void GiveUp(int i);
    void AppendLog(int ioIndex, const TDAQData& sample);
    void Publish(int i, const TDAQData& sample);
    void HostMessage(int level, const std::string& text);
    // The read and write threads run, started now when they could not start with the unit; the
    // panel is told when they cannot. False then: the unit is neither connected nor run.
    bool ThreadsRun();
    std::string Prefix() const { return std::to_string(Address) + ", "; }

    std::unique_ptr<vqx::TWorkerThread> m_daqThread;
    std::unique_ptr<vqx::TWorkerThread> m_writeThread;
    // The request this unit's thread waits for: a hand-over of any other is late and only
    // publishes its sample. Guarded by m_replyLock with the thread's look at ReplyDone.
    std::mutex m_replyLock;
    intptr_t m_waitingTag = 0;
    // Counts the starts and stops of runs: a request's wait tells by it whether its run ended.
    std::atomic<unsigned> m_runSerial{0};
    int64_t m_sequence = 0;
    int m_lastRequested = 0;  // requests of the last cycle (acquisition thread)
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    // Set when the unit goes: a write of it still under way sends nothing more and stops waiting.
    std::atomic<bool> m_writeGivenUp{false};
};

}  // namespace bscdev
