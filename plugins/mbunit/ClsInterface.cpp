// The unit's entry object: its life, the run's set-up, the worker and the failure handling
// every road shares.
#include "ClsInterface.h"
#include "NumberText.h"
#include "ClsUnitRoads.h"
#include "MbFunctions.h"

#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/ClsDeviceBase.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace mbunit {

using mbdev::TMBParamList;

namespace {
// How long the worker looks at its stop flag while it idles between runs.
constexpr int kIdlePollMs = 200;
}  // namespace

// ---------------------------------------------------------------- life

ClsInterface::ClsInterface()
{
    FRetryTimer = new QTimer;
    FRetryTimer->setSingleShot(true);
    FRetryTimer->setInterval(10);
    QObject::connect(FRetryTimer, &QTimer::timeout, [this] { OnRetryTimer(); });
    FThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadDAQCommExecute(t); });
    // A worker that cannot start now is started by the connect or the run, or refuses them.
    FThread->Start();
}

bool ClsInterface::WorkerRuns()
{
    if (FThread->Running() || FThread->Start())
        return true;
    const std::string text = std::to_string(Unit ? Unit->SlaveAddress() : 0) + ", " +
                             (Unit ? Unit->NameText() : std::string()) +
                             " : the unit's read thread could not start (no thread left to the program); the unit "
                             "is not read";
    TRACE_PLACE("ClsInterface::WorkerRuns", kTraceFile);
    TraceMessage(4, "%s", text.c_str());
    if (Unit && Unit->TraceOut())
        Unit->TraceOut()->Send(4, "", text.c_str());
    return false;
}

void ClsInterface::PostPanelLine(int level, const std::string& text)
{
    // From the unit's thread too: the line is sent on the main thread, while the unit still lives.
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), level, text] {
        if (!life.expired() && Unit && Unit->TraceOut())
            Unit->TraceOut()->Send(level, "", text.c_str());
    });
}

ClsInterface::~ClsInterface()
{
    delete FRetryTimer;
    State = stStopped;
    Checking = false;
    FThread->Terminate();
    FInterruptEvent.Set();
    FReplyEvent.Set();
    FGoEvent.Set();
    FThread.reset();
    // Only now: a send of the worker calls the handlers until it returns.
    if (Unit && Unit->Requests())
        Unit->Requests()->Forget(this);
    ReleaseGroups();
    ReleaseMaps();
}

// Only the header rows every library shows; the unit has no settings of its own.
void ClsInterface::InitInformForm()
{
    BuildHeaderRows("ModBus Unit");
}

bool ClsInterface::Connect(void*)
{
    if (!WorkerRuns())
        return false;
    State = stStopped;
    {
        TLogSaveParam stop;
        stop.Command = LOG_STOP_DISCARD;
        Log.SetSaveDataFile(&stop);
    }
    TRACE_PLACE("ClsInterface::Connect", kTraceFile);
    TraceMessage(0, "%d, MbUnit : connect", Unit ? Unit->SlaveAddress() : 0);
    return true;
}

void ClsInterface::Disconnect()
{
    DAQStop(drtAcquire);
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "%d, MbUnit : disconnect", Unit ? Unit->SlaveAddress() : 0);
}

void ClsInterface::SendParam(const TPinzSendParam* param)
{
    if (!param || param->Code != SP_PIN_DEVICE || !param->Data)
        return;
    auto* d = static_cast<TPinDevice*>(param->Data);
    switch (d->Cmd) {
    case PD_SET_UNIT:
        Unit = static_cast<mbdev::IUnitDevice*>(d->Data);
        if (Unit) {
            Log.UnitAddress = Unit->SlaveAddress();
            Log.DeviceModel = Unit->ModelText();
            Log.IOList = &Unit->Points();
            Log.GetListItems = [](const TIOList& io, TTList<TLogListItem>& out) {
                for (const TIOListItem& it : ListItemsOf(&io))
                    out.Add({it.Text, it.Value});
            };
        }
        d->Data = &RetryCount;
        break;
    case PD_LOG:
        if (Unit)
            Log.DeviceModel = Unit->ModelText();
        if (Log.SetSaveDataFile(static_cast<TLogSaveParam*>(d->Data))) {
            d->Result = PD_RESULT_DONE;
        } else {
            // The unit that could not write names itself, as its device names it.
            d->Result = PD_RESULT_FAILED;
            d->Text = LogUnitName(std::to_string(Log.UnitAddress), Unit ? Unit->NameText() : std::string(),
                                  Log.DeviceModel);
        }
        break;
    case PD_CHECK_CONNECT:
        if (d->Text == "1" && Unit) {
            // A passed check may rebuild the unit's IO points: polling ends first, and the same
            // worker runs the check only after its current cycle.
            if (State == stRunning) {
                State = stStopped;
                FInterruptEvent.Set();
            }
            RetryCount = 0;
            Checking = true;
            FWorkKind = wkCheck;
            FGoEvent.Set();
        } else {
            Checking = false;
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- run

TMBParamList* ClsInterface::ParamOf(const TIOList& io) const
{
    return static_cast<TMBParamList*>(io.Param);
}

int ClsInterface::RowAddress(int ioIndex) const
{
    // Behind a selector one parameter makes several points: each point's own row has its address.
    const TIOList& io = Unit->Points().Items[ioIndex];
    const auto& rows = Unit->Description()->ParamProps[mbdev::pgIO].Rows;
    if (io.ParamIndex >= 0 && io.ParamIndex < rows.Count)
        return rows.Items[io.ParamIndex].Address;
    const TMBParamList* p = ParamOf(io);
    return p ? p->Address : 0;
}

int ClsInterface::FirstRegister(int ioIndex) const
{
    // A count-down point's address names its last register.
    const TMBParamList* p = ParamOf(Unit->Points().Items[ioIndex]);
    const int address = RowAddress(ioIndex);
    return p ? static_cast<int>(p->Registers(address).First) : address;
}

bool ClsInterface::Addressable(int ioIndex) const
{
    const TMBParamList* p = ParamOf(Unit->Points().Items[ioIndex]);
    return p ? p->Registers(RowAddress(ioIndex)).Held : mbdev::RegisterSpanOf(RowAddress(ioIndex), 1, false).Held;
}

void ClsInterface::TellUnaddressable()
{
    const TTList<TIOList>& ios = Unit->Points();
    for (int i = 0; i < ios.Count; ++i) {
        const TIOList& io = ios.Items[i];
        const TMBParamList* p = ParamOf(io);
        if (!p || !Polled(io, false) || Addressable(i))
            continue;
        // The operator reads the address as the description writes it, before StartAddress is taken off.
        const mbdev::TDevInfo* info = Unit->Description() ? Unit->Description()->DevInfo : nullptr;
        const int written = RowAddress(i) + (info ? info->StartAddress : 0);
        const std::string text = std::to_string(Unit->SlaveAddress()) + ", " + io.TagName + " : count-down address " +
                                 std::to_string(written) + " has no room below it for " +
                                 std::to_string(std::max(1, p->Size)) + " registers; the point is not read";
        TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
        TraceMessage(2, "%s", text.c_str());
        if (Unit->TraceOut())
            PostPanelLine(3, text);
    }
}

void ClsInterface::LogUnaddressable()
{
    std::lock_guard<std::mutex> lock(FPublishLock);
    const TTList<TIOList>& ios = Unit->Points();
    for (const int i : BlockPlan().Unaddressable)
        if (Polled(ios.Items[i], false)) {
            TDAQData invalid;
            invalid.Valid = 0;
            Log.Append(i, invalid);
        }
}

int ClsInterface::RetryLimit() const
{
    const char* t = Unit && Unit->Requests() ? Unit->Requests()->GetRetrySetting() : nullptr;
    return t ? TypedIntOr(t, 3) : 3;
}

bool ClsInterface::AddRunIO(TIOList& io)
{
    const std::string name = DaqMapName(io.TagName);
    TRACE_PLACE("ClsInterface::addRunIO", kTraceFile);
    TraceMessage(0, "%d, unit CreateMemMap %s : %s", Unit->SlaveAddress(), io.TagName.c_str(), name.c_str());
    TDAQMapHeader header;
    std::memset(&header, 0, sizeof header);
    vqx::CopyToField(header.MapName, name);
    header.TypeId = PT_MODBUS_UNIT;
    header.RingSize = kDaqMapRingSize;
    auto* creator = new TSharedMem;
    if (!creator->MakeMapFile(header)) {
        const int error = creator->Error();
        delete creator;
        TRACE_PLACE("ClsInterface::addRunIO", kTraceFile);
        TraceMessage(2, "%d, unit MakeMapFile fail! : %s, %s, %s", Unit->SlaveAddress(), io.TagName.c_str(),
                     name.c_str(), std::strerror(error));
        DropMaps();
        Unit->SetRunFault("the sample map of " + io.TagName + " cannot be made: " + std::strerror(error));
        return false;
    }
    Maps.Add(creator);
    auto* writer = new TClsDaqMM;
    if (!writer->SetOpenMemory(true, name)) {
        const int writerError = writer->Error();
        delete writer;
        DropMaps();
        TRACE_PLACE("ClsInterface::addRunIO", kTraceFile);
        TraceMessage(2, "%d, unit SetOpenMemory fail!", Unit->SlaveAddress());
        Unit->SetRunFault("the sample map of " + io.TagName + " cannot be opened" +
                          (writerError ? std::string(": ") + std::strerror(writerError) : std::string()));
        return false;
    }
    Writers.Add(writer);
    io.MapName = name;
    io.MapWriter = writer;
    io.ReadOnce = 0;
    return true;
}

void ClsInterface::ReleaseMaps()
{
    std::lock_guard<std::mutex> lock(FPublishLock);
    DropMaps();
}

void ClsInterface::DropMaps()
{
    ++FMapsSerial;
    if (Unit)
        for (TIOList& io : Unit->Points())
            io.MapWriter = nullptr;
    for (int i = Writers.Count - 1; i >= 0; --i) {
        Writers.Items[i]->SetOpenMemory(false, {});
        delete Writers.Items[i];
    }
    Writers.Clear();
    for (int i = Maps.Count - 1; i >= 0; --i) {
        Maps.Items[i]->CloseMapFile();
        delete Maps.Items[i];
    }
    Maps.Clear();
}

bool ClsInterface::DAQRun(TDaqRunType)
{
    if (!Unit || !Unit->Description() || !Unit->Requests() || !WorkerRuns())
        return false;
    NextFrameDelay = 0;
    TTList<TIOList>& ios = Unit->Points();
    ++FRun;
    if (State != stFailed) {
        TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
        TraceMessage(0, "%d, DAQRun 1 : %d", Unit->SlaveAddress(), ios.Count);
        // A worker still ending the last run's cycle converts nothing while the maps change.
        std::lock_guard<std::mutex> lock(FPublishLock);
        FShown.clear();
        DropMaps();
        int made = 0;
        for (TIOList& io : ios) {
            if (io.AccessMode == 1 || (io.InDaqList != 1 && io.Requested != 1))
                continue;
            if (!AddRunIO(io))
                return false;
            ++made;
        }
        if (!made) {
            TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
            TraceMessage(2, "%d, unit DAQRun fail", Unit->SlaveAddress());
            return false;
        }
    }
    TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
    TraceMessage(0, "%d, unit DAQRun Ok, %s, %d", Unit->SlaveAddress(), Unit->NameText().c_str(), 0);
    for (TIOList& io : ios) {
        if (io.PendingEnable == 1)
            SetTagState(io, 1);
        io.PendingEnable = 0;
    }
    mbdev::TDeviceBase* base = Unit->Description();
    if (!base->EnsureScriptProbed()) {
        // The description's script is still being checked: the run polls nothing until its
        // answer has come, so that its first sample is the script's, and the window goes on.
        const std::string text =
            std::to_string(Unit->SlaveAddress()) + ", the run waits: its description's script is being checked";
        TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
        TraceMessage(2, "%s", text.c_str());
        if (Unit->TraceOut())
            PostPanelLine(2, text);
        FWorkKind = wkNone;
        const std::weak_ptr<int> alive = FLife;
        const unsigned run = FRun;
        base->WhenScriptProbed(this, [this, alive, run] {
            if (!alive.expired() && FRun == run && State == stRunning)
                TakeRunRoad();
        });
    } else {
        TakeRunRoad();
    }
    TellUnaddressable();
    State = stRunning;
    FGoEvent.Set();
    return true;
}

void ClsInterface::TakeRunRoad()
{
    TTList<TIOList>& ios = Unit->Points();
    const mbdev::TDevInfo* info = Unit->Description()->DevInfo;
    mbdev::TDeviceBase* base = Unit->Description();
    if (base->LuaDAQRun || base->LuaIOGroup) {
        // The description's script serves this run: its runner is held until the stop. A hold
        // whose release the last stop left to a call still running goes on as this run's.
        std::lock_guard<std::mutex> lock(FGroupLock);
        FReleaseDue = false;
        if (!FGroupBase) {
            base->SetLuaDll(true);
            FGroupBase = base;
        }
    }
    if (base->LuaIOGroup) {
        // The script groups the registers of the points this run polls; the worker asks it.
        std::lock_guard<std::mutex> lock(FGroupLock);
        GroupAddresses.Clear();
        for (int i = 0; i < ios.Count; ++i) {
            const TMBParamList* p = ParamOf(ios.Items[i]);
            if (!p || !Polled(ios.Items[i], false))
                continue;
            GroupAddresses.Add(FirstRegister(i));
        }
        GroupCount = 0;
        FGroupsDue = true;
        FWorkKind = wkGroup;
    } else if (info && info->ReadAllIO && ios.Count > 0) {
        // The block reaches from the lowest register of any point to the end of the highest point.
        struct TSpan {
            int First, End;
        };
        std::vector<TSpan> spans;
        int lowestIndex = 0;
        int low = 65536;
        for (int i = 0; i < ios.Count; ++i) {
            if (!Addressable(i))
                continue;
            const TMBParamList* p = ParamOf(ios.Items[i]);
            const int a = FirstRegister(i);
            if (a < low) {
                low = a;
                lowestIndex = i;
            }
            spans.push_back({a, a + std::max(1, p ? p->Size : 1)});
        }
        std::sort(spans.begin(), spans.end(), [](const TSpan& x, const TSpan& y) { return x.First < y.First; });
        // One request asks at most what its read function allows. The description keeps its
        // block within that; only the count-down correction can stretch it, and then it is split.
        const TMBParamList* lowest = ParamOf(ios.Items[lowestIndex]);
        const int type = lowest ? lowest->R : mbdev::otHolding;
        const bool bits = type == mbdev::otCoil || type == mbdev::otDiscreteInput;
        const int limit = bits ? kMbMostReadBits : kMbMostReadRegisters;
        std::vector<TReadBlock> blocks;
        for (const TSpan& sp : spans) {
            if (!blocks.empty()) {
                TReadBlock& b = blocks.back();
                const int end = b.Start + b.Count;
                // A new request starts only between points, never inside one.
                if (sp.First < end || std::max(end, sp.End) - b.Start <= limit) {
                    b.Count = std::max(end, sp.End) - b.Start;
                    continue;
                }
            }
            blocks.push_back({sp.First, sp.End - sp.First});
        }
        if (blocks.size() > 1) {
            TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
            TraceMessage(0, "%d, unit block split : %d requests", Unit->SlaveAddress(), int(blocks.size()));
        }
        {
            // The last run's worker may still be ending its cycle over the blocks.
            std::lock_guard<std::mutex> lock(FBlocksLock);
            LowestIndex = lowestIndex;
            Blocks = std::move(blocks);
            FBlocksSerial.fetch_add(1, std::memory_order_release);
        }
        BlockStart = Blocks.empty() ? 0 : Blocks.front().Start;
        BlockCount = Blocks.empty() ? 0 : Blocks.front().Count;
        FWorkKind = wkBlock;
    } else {
        FWorkKind = wkPerPoint;
    }
}

void ClsInterface::DAQStop(TDaqRunType)
{
    State = stStopped;
    ++FRun;
    Checking = false;
    FInterruptEvent.Set();
    FReplyEvent.Set();
    FGoEvent.Reset();
    TRACE_PLACE("ClsInterface::DAQStop", kTraceFile);
    TraceMessage(0, "%d, unit DAQStop Addr : %d, LockCount=%d", Unit ? Unit->SlaveAddress() : 0, State.load(), 0);
    ReleaseGroups();
    ReleaseMaps();
    TRACE_PLACE("ClsInterface::DAQStop", kTraceFile);
    TraceMessage(0, "%d, unit DAQStop Ok!", Unit ? Unit->SlaveAddress() : 0);
}

// ---------------------------------------------------------------- worker

void ClsInterface::ThreadDAQCommExecute(vqx::TWorkerThread& thread)
{
    TRACE_PLACE("ClsInterface::ThreadDAQCommExecute", kTraceFile);
    TraceMessage(0, "mbunit thread start");
    bool running = false;
    while (!thread.Terminated()) {
        // A running unit goes straight on to its next cycle: a start that came meanwhile is
        // taken as this one; otherwise the worker waits to be set going.
        if (running)
            FGoEvent.Reset();
        else if (!FGoEvent.WaitFor(kIdlePollMs))
            continue;
        if (thread.Terminated())
            break;
        // A stop that came after the last cycle's waits must not cut this cycle's: each cycle
        // looks at the state after this, so a stop from now on still ends its waits.
        FInterruptEvent.Reset();
        const unsigned sends = FSends;
        const auto cycleStart = std::chrono::steady_clock::now();
        const int kind = FWorkKind.load();
        switch (kind) {
        case wkPerPoint: GetReadIOData(); break;
        case wkBlock: GetReadIOsData(); break;
        case wkGroup: GetReadIOsDataGroup(); break;
        case wkCheck:
            if (FRetryDelayMs > 0)
                FInterruptEvent.WaitFor(FRetryDelayMs.exchange(0));
            GetConnectCheckData();
            break;
        default: break;
        }
        // A cycle that sent nothing (no group, no point polled, no port) lasts at least its frame
        // time: with a repeat interval of 0 the next would follow at once, and so on for the run.
        if (kind != wkCheck && FSends == sends && State == stRunning && Unit) {
            const auto took = std::chrono::steady_clock::now() - cycleStart;
            const long long wait = std::max(1, Unit->FrameMs()) -
                                   std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
            if (wait > 0)
                FInterruptEvent.WaitFor(static_cast<int>(wait));
        }
        running = State == stRunning;
    }
    TRACE_PLACE("ClsInterface::ThreadDAQCommExecute", kTraceFile);
    TraceMessage(0, "mbunit thread end");
}

void ClsInterface::FrameWait(int frameMs)
{
    // No frame time: whatever time passed since the last traffic, nothing is left to wait.
    if (frameMs <= 0)
        return;
    TTimeCounter* watch = Unit->Requests()->TrafficClock();
    const int wait = static_cast<int>(frameMs - (watch ? watch->GetElapsed() : frameMs));
    if (wait > 0)
        FInterruptEvent.WaitFor(wait);
}

void ClsInterface::RepaintLater()
{
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife)] {
        if (!life.expired() && Unit)
            Unit->RepaintNode();
    });
}

bool ClsInterface::SendAndTake(int objType, int address, int count, int road)
{
    mbdev::IUnitRequests* proc = Unit->Requests();
    FReplied = false;
    FReplyLength = -1;
    FRequestRun = FRun.load();
    // The reply's bytes are taken on this thread, inside the send; the caller gives the port
    // back before they are converted.
    const auto take = mbdev::IUnitRequests::TResultEvent::Of<&ClsInterface::TakeReplyBytes>(this);
    if (road == rdGroup)
        proc->SetDirectResult(
            take, mbdev::IUnitRequests::TFailEvent::Of<&ClsInterface::OnCommReadIODataGroupFailResult>(this), FLife,
            true);
    else if (road == rdBlock)
        proc->SetDirectResult(take, mbdev::IUnitRequests::TFailEvent::Of<&ClsInterface::OnCommReadFailResultIOs>(this),
                              FLife, true);
    else
        proc->SetDirectResult(take, mbdev::IUnitRequests::TFailEvent::Of<&ClsInterface::OnCommReadFailResult>(this),
                              FLife, true);
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
        TraceMessage(0, "mbm unit start thread begin------");
    }
    ++FSends;
    if (!proc->SendRead(Unit->SlaveAddress(), objType, address, count)) {
        // Nothing was sent (master not connected, bad read object): a failed request.
        Fail(nullptr, road);
        return false;
    }
    if (FReplyLength >= 0)
        return true;
    // Neither a reply nor a failure came back: the request counts as failed.
    if (!FReplied && State == stRunning) {
        proc->Forget(this);
        Fail(nullptr, road);
    }
    return false;
}

void ClsInterface::TakeReplyBytes(int n, const uint8_t* b)
{
    FReplyLength = std::clamp(n, 0, static_cast<int>(sizeof FReply));
    if (b && FReplyLength > 0)
        std::memcpy(FReply, b, static_cast<size_t>(FReplyLength));
}

// ---------------------------------------------------------------- failures

void ClsInterface::OnCommReadFailResult(int, const uint8_t* code) { Fail(code, rdPoint); }
void ClsInterface::OnCommReadFailResultIOs(int, const uint8_t* code) { Fail(code, rdBlock); }

void ClsInterface::Fail(const uint8_t* code, int road)
{
    // The stop of its run gave the request up, and a run started since has its own count: a
    // request the master times out only now fails nothing of it.
    if (FRequestRun != FRun.load()) {
        FReplied = true;
        FReplyEvent.Set();
        return;
    }
    const bool block = road != rdPoint;
    const int e = code ? *code : -1;
    const int address = Unit ? Unit->SlaveAddress() : 0;
    TRACE_PLACE("ClsInterface::OnCommReadFailResult", kTraceFile);
    TraceMessage(2, "%d, unit OnCommReadFailResult fail : %d, %d", address, -1, e);
    if (e == 6) {
        NextFrameDelay = 1000;
        if (RetryCount > 0) {
            RetryCount = 0;
            RepaintLater();
        }
        RetryPending = false;
    } else if (Unit) {
        const int limit = RetryLimit();
        const int count = ++RetryCount;
        RepaintLater();
        if (block)
            NextFrameDelay = 0;
        if (limit == -1 || count < limit) {
            RetryPending = true;
            TRACE_PLACE("ClsInterface::OnCommReadFailResult", kTraceFile);
            TraceMessage(2, "%d, unit retry : %d", address, count);
            if (Unit->TraceOut() && !block) {
                const std::string text = std::to_string(address) + ", Unit Retry : " + std::to_string(count) + ", " +
                                         Unit->ModelText();
                PostPanelLine(3, text);
            }
        } else {
            RetryPending = false;
            if (road == rdGroup)
                ++FailedCount;
            if (!block) {
                ++FailedCount;
                const int i = CurrentIndex;
                TDAQData invalid;
                invalid.Valid = 0;
                Log.Append(i, invalid);
                if (i >= 0 && i < Unit->Points().Count) {
                    TIOList& io = Unit->Points().Items[i];
                    SetTagState(io, 0);
                    io.PendingEnable = 1;
                }
            }
            TRACE_PLACE("ClsInterface::OnCommReadFailResult", kTraceFile);
            TraceMessage(2, "%d, unit retry fail : %d", address, FailedCount.load());
            const std::string model;
            const int hardware = -1, software = -1;
            Unit->SetConnectCheckResult(-1, model, software, hardware);
            State = stFailed;
        }
    }
    FReplied = true;
    FReplyEvent.Set();
}

}  // namespace mbunit
