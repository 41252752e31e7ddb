#pragma once
// The entry object of the Modbus unit plug-in: one per device unit. The device unit and its
// request procedure are reached through the model's interfaces (model/UnitLink.h), never the
// device's runtime. Its worker polls the unit's IO points through the procedure, holding the port
// lock from the frame wait until the reply's bytes are taken, then converts the reply itself;
// samples go into the points' sample maps and, while logging, into the unit's log channels. What
// the lists and screens show of a point (decimals, unit text) goes to the main thread.
#include "ClsDaqMM.h"
#include "ClsUnitLog.h"
#include "Clstimecheck.h"
#include "PinzVqx.h"
#include "LuaScriptRunner.h"
#include "model/UnitLink.h"

#include "Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <vector>

class QTimer;
namespace vqx { class TWorkerThread; }
namespace mbdev {
class TDeviceBase;
struct TMBParamList;
}  // namespace mbdev

namespace mbunit {

// Turns the reply of one point into its sample's value; false for types that only log.
bool DecodeReply(const mbdev::TMBParamList& p, int n, const uint8_t* b, TDAQData& s, int64_t& raw);
// Applies the point's value actions to its sample (decimal change, status word, multi, value
// message); a point with actions of another kind keeps its raw value with 0 decimals, as one
// without actions. params: the description's parameter list, where a unit change finds its list;
// d, n: the reply, for an Int32 point whose reply is neither one nor two registers.
void RunAction(TIOList& io, const mbdev::TMBParamList& p, int64_t v, TDAQData& s,
               const mbdev::TMBParamList* const* params = nullptr, int paramCount = 0, const uint8_t* d = nullptr,
               int n = 0);
// The same on a point's decimals and unit text held apart from the point.
void RunAction(int& decimals, std::string& unitText, const mbdev::TMBParamList& p, int64_t v, TDAQData& s,
               const mbdev::TMBParamList* const* params, int paramCount, const uint8_t* d, int n);
// The reply bytes as one integer of width bits (8, 16 or 32), big-endian, bits beyond lost.
int64_t Accumulate(const uint8_t* b, int n, int width, bool isSigned);

class ClsInterface : public ClsInterfaceBase {
public:
    enum : int { stRunning = 0, stStopped = 1, stFailed = 2 };

    ClsInterface();
    ~ClsInterface() override;

    void InitInformForm() override;
    bool Connect(void* arg) override;
    void Disconnect() override;
    void SendParam(const TPinzSendParam* param) override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;

    mbdev::IUnitDevice* Unit = nullptr;
    TUnitLog Log{PT_MODBUS_UNIT};
    std::atomic<int> RetryCount{0};
    std::atomic<int> State{stStopped};
    std::atomic<bool> RetryPending{false};
    std::atomic<int> FailedCount{0};
    std::atomic<int> CurrentIndex{0};
    std::atomic<bool> Checking{false};
    std::atomic<int> NextFrameDelay{0};  // the worker's, set anew by DAQRun
    int BlockCount = 0;
    int BlockStart = 0;
    int LowestIndex = 0;
    // The block road's requests, in register order: one, unless the count-down points' first
    // registers push the span past what one request may ask (then split between points).
    struct TReadBlock {
        int Start = 0, Count = 0;
        bool operator==(const TReadBlock&) const = default;
    };
    std::vector<TReadBlock> Blocks;  // with LowestIndex, set by DAQRun under FBlocksLock
    int FReadStart = 0;  // the first register of the block being read
    // The script's groups of a run: the register addresses it was given (set by DAQRun under
    // the group lock) and the request of the group being read. The count is set by the worker's
    // first cycle of a run and cleared by DAQStop while the worker may still be walking the groups.
    std::atomic<int> GroupCount{0};
    TTList<int> GroupAddresses;
    TIODataInfoLua Group;
    TTList<TSharedMem*> Maps;
    TTList<TClsDaqMM*> Writers;

    // Converts the reply of IO point i and publishes it; answers the last point converted. Runs
    // after BeginReply, with the publish lock and the log held.
    int ConvertIOReply(int i, int n, const uint8_t* b);
    // The model text of the last check reply.
    std::string CheckText;

private:
    bool AddRunIO(TIOList& io);
    void ReleaseMaps();
    void DropMaps();  // with FPublishLock held
    bool Polled(const TIOList& io, bool readOnceRule) const
    {
        if (!io.Available || TagStateOf(&io) == 0 || io.AccessMode == 1 ||
            (io.InDaqList != 1 && io.Requested != 1))
            return false;
        return !(readOnceRule && io.SignalKind == 1 && io.ReadOnce);
    }
    int RowAddress(int ioIndex) const;
    // The register the point's value starts at; every road reads the point from there.
    int FirstRegister(int ioIndex) const;
    // False for a count-down point whose registers would begin below register 0 (or run past
    // 65535): no request can ask it, so it fails alone and the unit's other points read on.
    bool Addressable(int ioIndex) const;
    // A line for the message panel, sent on the main thread while this unit lives.
    void PostPanelLine(int level, const std::string& text);
    // Tells the operator once per run which polled points cannot be addressed.
    void TellUnaddressable();
    // A failed sample for every polled point that cannot be addressed, once per cycle.
    void LogUnaddressable();
    mbdev::TMBParamList* ParamOf(const TIOList& io) const;
    int RetryLimit() const;
    void Publish(TIOList& io, int ioIndex, const TDAQData& s, bool toMap);
    // One sample per point and reply: a reply starts a new serial, and a point converted once in
    // it is passed over when the reply names it again.
    // It also takes the reply's time, which all its samples carry.
    void BeginReply();
    bool FirstInReply(int ioIndex);
    // Where the block road finds each point of a run in a reply: every point with a parameter,
    // in point order, with its parameter, first register and map writer; and the points no
    // request can address. None of it changes while a run polls with the same maps, so it is
    // looked up once a run, not once a sample. Made and used with FPublishLock held.
    // How an item's registers become its sample, as its parameter fixes it for the run.
    enum : uint8_t {
        bkHigh,        // one register of an unsigned plain type, high byte first
        bkLow,         // the same, low byte first
        bkHighSigned,  // one register of a signed 16-bit type, high byte first
        bkLowSigned,   // the same, low byte first
        bkInt8,        // one register's low byte, signed
        bkUInt8,       // the same, unsigned
        bkWide,        // several registers of a plain type: DecodeReply
        bkLogOnly,     // a type without a map sample: logged with value 0
        bkWhole,       // bit points and Int16/Int32 with value actions: ConvertIOReply
    };
    struct TBlockItem {
        int Io = 0;
        int First = 0;
        const mbdev::TMBParamList* Param = nullptr;
        TClsDaqMM* Writer = nullptr;
        TIOList* Point = nullptr;
        int Bytes = 2;  // the point's registers, 2 bytes each
        int From = 0, To = 0;  // their bytes as counted from register 0: 2 x First, From + Bytes
        uint8_t Kind = bkWhole;
    };
    // Fills in an item's Bytes, From, To and Kind from its parameter and first register.
    static void PlanDecoding(TBlockItem& item);
    struct TBlockPlan {
        unsigned Run = 0;
        unsigned Maps = 0;
        const TIOList* Points = nullptr;
        int Count = -1;
        const void* Description = nullptr;
        std::vector<TBlockItem> Items;
        std::vector<int> Unaddressable;
    };
    TBlockPlan FBlockPlan;
    unsigned FMapsSerial = 0;  // counts the times the maps were dropped
    const TBlockPlan& BlockPlan();
    // Converts and publishes every polled point that the block reply (from FReadStart) holds.
    void ConvertBlock(const TBlockPlan& plan, int n, const uint8_t* b);
    std::vector<uint64_t> FPublished;
    uint64_t FReplySerial = 1;
    double FReplyTime = 0;
    void RepaintLater();

    // The worker.
    void ThreadDAQCommExecute(vqx::TWorkerThread& thread);
    void GetReadIOData();
    void GetReadIOsData();
    void GetReadIOsDataGroup();
    // One group request with the port held; false (the port given back) when the cycle ends.
    bool GroupStep(int g, bool& replied);
    void FrameWait(int frameMs);
    enum : int { rdPoint = 0, rdBlock = 1, rdGroup = 2 };
    // Sends and takes the reply's bytes (true); a refused or unanswered send counts as failed.
    bool SendAndTake(int objType, int address, int count, int road);
    void TakeReplyBytes(int n, const uint8_t* b);
    uint8_t FReply[mbdev::IUnitRequests::kMaxData] = {};
    int FReplyLength = -1;
    // Held while a reply is converted and published, and while the maps are made or dropped.
    std::mutex FPublishLock;
    // A point's decimals and unit text as the conversions left them; shown on the main thread.
    struct TShown {
        int Decimals = 0;
        std::string UnitText;
    };
    std::vector<TShown> FShown;
    TShown& Shown(int ioIndex);
    void ShowLater(int ioIndex, const TShown& before);
    std::atomic<unsigned> FRun{0};

    // Reply and failure handlers.
    void OnCommReadResult(int n, const uint8_t* b);
    void OnCommReadResultIOs(int n, const uint8_t* b);
    void OnCommReadFailResult(int reason, const uint8_t* code);
    void OnCommReadFailResultIOs(int reason, const uint8_t* code);
    void OnReadIODataGroupResult(int n, const uint8_t* b);
    void OnCommReadIODataGroupFailResult(int reason, const uint8_t* code);
    void Fail(const uint8_t* code, int road);
    // A block reply turned into the points' values by the description's script; false when the
    // description has no runner.
    bool GetLuaDataIO(int n, const uint8_t* b);
    // The run's road by its description's script (main thread): at the run's start, or when the
    // script's check has ended after it; the worker polls by it from then on.
    void TakeRunRoad();
    // The description whose runner this run holds (null: none). Its lock is held only to look
    // at the hold, never across a script call: a call counts itself in FScriptCalls, and a stop
    // that comes meanwhile leaves the release to the call's thread (FReleaseDue), so that the
    // main thread never waits on a script.
    void ReleaseGroups();
    // The held runner for one call (null: the run stopped or holds none; failedToo: also in a run
    // that the call's own failure has just failed); LeaveScript after it.
    TLuaRunner* EnterScript(bool failedToo = false);
    void LeaveScript();
    // One call's hold of the runner, let go however the call ends (a runner may throw).
    class TScriptCall {
    public:
        explicit TScriptCall(ClsInterface& owner, bool failedToo = false)
            : FOwner(owner), Runner(owner.EnterScript(failedToo))
        {
        }
        ~TScriptCall()
        {
            if (Runner)
                FOwner.LeaveScript();
        }
        TScriptCall(const TScriptCall&) = delete;
        TScriptCall& operator=(const TScriptCall&) = delete;

    private:
        ClsInterface& FOwner;

    public:
        TLuaRunner* const Runner;
    };
    // The script's groups of this run, asked on the worker's thread at the run's first cycle.
    void AskGroups();
    mbdev::TDeviceBase* FGroupBase = nullptr;
    std::mutex FGroupLock;
    int FScriptCalls = 0;
    bool FReleaseDue = false;
    bool FGroupsDue = false;
    // A failed group request's code, handed to the script after the port is given back.
    std::atomic<bool> FGroupFailDue{false};
    std::atomic<uint8_t> FGroupFailCode{0};
    // The block road's requests as a cycle of the worker took them (its own copy).
    std::mutex FBlocksLock;
    std::atomic<unsigned> FBlocksSerial{0};  // counts the changes of Blocks
    // The worker's copy of Blocks and LowestIndex, as of change FCycleBlocksSerial.
    std::vector<TReadBlock> FCycleBlocks;
    int FCycleLowestIndex = 0;
    unsigned FCycleBlocksSerial = 0;

    // The connection check.
    void GetConnectCheckData();
    void OnCommReadResultCheckConnect(int n, const uint8_t* b);
    void OnCommReadFailResultCheckConnect(int reason, const uint8_t* code);
    void OnRetryTimer();
    void ReportCheck(int result, const std::string& model, int hardware, int software);
    const mbdev::TMBParamList* FCheckItem = nullptr;
    std::atomic<bool> FailedCheck{false};
    // A result was reported in this check cycle; the versions of the last numeric reply.
    std::atomic<bool> FVerdict{false};
    std::atomic<int> FLastHardware{-1}, FLastSoftware{-1};
    std::atomic<int> FRetryDelayMs{0};
    QTimer* FRetryTimer = nullptr;

    std::atomic<int> FWorkKind{0};
    TTimeCounter FCycleTimer;
    unsigned FSends = 0;  // the worker's requests sent, counted to tell a cycle that sent none
    vqx::TEvent FGoEvent;
    vqx::TEvent FReplyEvent;
    vqx::TEvent FInterruptEvent;
    std::atomic<bool> FReplied{false};
    // The run (FRun) the worker's request under way was sent in; the worker's own.
    unsigned FRequestRun = 0;
    std::unique_ptr<vqx::TWorkerThread> FThread;
    // The worker runs, started now when it could not start with the unit; the panel is told when
    // it cannot. False then: the unit refuses its connect and its run.
    bool WorkerRuns();
    std::shared_ptr<int> FLife = std::make_shared<int>(0);
};

}  // namespace mbunit
