#include "ClsInterface.h"

#include "Tracedaq.h"
#include "UnitTexts.h"
#include "WorkerThread.h"
#include "model/ClsDeviceBase.h"
#include "model/ClsValueActions.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mbunit {

using mbdev::TMBParamList;

namespace {
constexpr const char* kTraceFile = "ClsInterface";
// How long the worker looks at its stop flag while it idles between runs.
constexpr int kIdlePollMs = 200;
// Added to the master's time-out before an unanswered request counts as failed.
constexpr int kReplyMarginMs = 1000;
enum : int { wkNone = 0, wkPerPoint = 1, wkBlock = 2, wkCheck = 3, wkGroup = 4 };
}  // namespace

int64_t Accumulate(const uint8_t* b, int n, int width, bool isSigned)
{
    uint64_t v = 0;
    for (int k = 0; k < n; ++k)
        v += static_cast<uint64_t>(static_cast<uint32_t>(b[k]) << ((8 * (n - 1 - k)) % 32));
    const uint64_t mask = width >= 64 ? ~0ull : ((1ull << width) - 1);
    v &= mask;
    if (isSigned && width < 64 && (v >> (width - 1)) & 1)
        return static_cast<int64_t>(v | ~mask);
    return static_cast<int64_t>(v);
}

// Calls each(k) for the n items of a reply in order, while the maps of the items ahead come
// towards the cache: the points' and writers' own lines two steps ahead, then, those being at
// hand, the lines of their maps and log channels. Unasked, each write would wait for its map's
// lines in turn. pointOf(k) is the point index of item k.
template <class PointOf, class Each>
void WalkPrefetching(const TTList<TIOList>& ios, const TUnitLog& log, int n, PointOf pointOf, Each each)
{
    constexpr int kStep = 4;
    auto point = [&](int k) {
        const int i = k >= 0 && k < n ? pointOf(k) : -1;
        return i >= 0 && i < ios.Count ? i : -1;
    };
    auto writer = [&](int i) { return static_cast<const TClsDaqMM*>(ios.Items[i].MapWriter); };
    for (int k = -2 * kStep; k < n; ++k) {
        if (const int i = point(k + 2 * kStep); i >= 0) {
            const TIOList& io = ios.Items[i];
            __builtin_prefetch(io.Param);  // the point's description and switch, read first
            if (io.EnableState)
                __builtin_prefetch(io.EnableState);
            if (const TClsDaqMM* w = writer(i))
                w->Prefetch();
            log.PrefetchChannel(i);
        }
        if (const int i = point(k + kStep); i >= 0) {
            if (const TClsDaqMM* w = writer(i))
                w->PrefetchMap();
            log.PrefetchSample(i);
        }
        if (k >= 0)
            each(k);
    }
}

bool DecodeReply(const TMBParamList& p, int n, const uint8_t* b, TDAQData& s, int64_t& raw)
{
    raw = 0;
    switch (p.ParamType) {
    case 0: case 7: case 9:
        raw = Accumulate(b, n, 32, true);
        break;
    case 1:
        raw = Accumulate(b, n, 8, true);
        break;
    case 2:
        raw = Accumulate(b, n, 8, false);
        break;
    case 3: case 4: case 12: {
        const bool sign = p.ParamType == 3;
        if (p.ValueInv == 1 || n < 2)
            raw = Accumulate(b, n, 16, sign);
        else
            raw = sign ? int64_t(int16_t(b[0] | b[1] << 8)) : int64_t(uint16_t(b[0] | b[1] << 8));
        break;
    }
    case 5: case 6: {
        const bool sign = p.ParamType == 5;
        if (p.ValueInv == 1) {
            const int from = n > 8 ? n - 8 : 0;
            uint64_t v = 0;
            for (int k = from; k < n; ++k)
                v = v << 8 | b[k];
            const int bits = 8 * (n - from);
            if (sign && bits > 0 && bits < 64 && (v >> (bits - 1)) & 1)
                v |= ~0ull << bits;
            raw = static_cast<int64_t>(v);
        } else if (n == 2) {
            raw = sign ? int64_t(int16_t(b[0] | b[1] << 8)) : int64_t(uint16_t(b[0] | b[1] << 8));
        } else if (n == 4) {
            const uint32_t v = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[0]) << 8 | b[1];
            raw = sign ? int64_t(int32_t(v)) : int64_t(v);
        }
        break;
    }
    default:
        // Strings, bit fields and unknown types carry no map sample.
        s.Value = 0;
        return false;
    }
    s.Value = static_cast<double>(raw);
    s.Decimals = 0;
    return true;
}

// ---------------------------------------------------------------- life

ClsInterface::ClsInterface()
{
    FRetryTimer = new QTimer;
    FRetryTimer->setSingleShot(true);
    FRetryTimer->setInterval(10);
    QObject::connect(FRetryTimer, &QTimer::timeout, [this] { OnRetryTimer(); });
    FThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadDAQCommExecute(t); });
    FThread->Start();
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
    if (Unit && Unit->CommProc)
        Unit->CommProc->Forget(this);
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
    State = stStopped;
    {
        TLogSaveParam stop;
        stop.Command = LOG_STOP_DISCARD;
        Log.SetSaveDataFile(&stop);
    }
    TRACE_PLACE("ClsInterface::Connect", kTraceFile);
    TraceMessage(0, "%d, MbUnit : connect", Unit ? Unit->UnitAddress : 0);
    return true;
}

void ClsInterface::Disconnect()
{
    DAQStop(drtAcquire);
    TRACE_PLACE("ClsInterface::Disconnect", kTraceFile);
    TraceMessage(0, "%d, MbUnit : disconnect", Unit ? Unit->UnitAddress : 0);
}

void ClsInterface::SendParam(const TPinzSendParam* param)
{
    if (!param || param->Code != SP_PIN_DEVICE || !param->Data)
        return;
    auto* d = static_cast<TPinDevice*>(param->Data);
    switch (d->Cmd) {
    case PD_SET_UNIT:
        Unit = static_cast<mbdev::TDeviceUnit*>(d->Data);
        if (Unit) {
            Log.UnitAddress = Unit->UnitAddress;
            Log.DeviceModel = Unit->ModelName;
            Log.IOList = &Unit->IOList;
            Log.GetListItems = [](const TIOList& io, TTList<TLogListItem>& out) {
                for (const TIOListItem& it : ListItemsOf(&io))
                    out.Add({it.Text, it.Value});
            };
        }
        d->Data = &RetryCount;
        break;
    case PD_LOG:
        if (Unit)
            Log.DeviceModel = Unit->ModelName;
        d->Result = Log.SetSaveDataFile(static_cast<TLogSaveParam*>(d->Data)) ? PD_RESULT_DONE : PD_RESULT_FAILED;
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

bool ClsInterface::Polled(const TIOList& io, bool readOnceRule) const
{
    if (!io.Available || (io.EnableState && *io.EnableState == 0) || io.AccessMode == 1 ||
        (io.InDaqList != 1 && io.Requested != 1))
        return false;
    return !(readOnceRule && io.SignalKind == 1 && io.ReadOnce);
}

TMBParamList* ClsInterface::ParamOf(const TIOList& io) const
{
    return static_cast<TMBParamList*>(io.Param);
}

int ClsInterface::RowAddress(int ioIndex) const
{
    // Behind a selector one parameter makes several points: each point's own row has its address.
    const TIOList& io = Unit->IOList.Items[ioIndex];
    const auto& rows = Unit->DeviceBase->ParamProps[mbdev::pgIO].Rows;
    if (io.ParamIndex >= 0 && io.ParamIndex < rows.Count)
        return rows.Items[io.ParamIndex].Address;
    const TMBParamList* p = ParamOf(io);
    return p ? p->Address : 0;
}

int ClsInterface::FirstRegister(int ioIndex) const
{
    // A count-down point's address names its last register.
    const TMBParamList* p = ParamOf(Unit->IOList.Items[ioIndex]);
    const int address = RowAddress(ioIndex);
    return p && p->AddrUpDown == 1 ? address - std::max(1, p->Size) + 1 : address;
}

int ClsInterface::RetryLimit() const
{
    const char* t = Unit && Unit->CommProc ? Unit->CommProc->GetRetrySetting() : nullptr;
    char* end = nullptr;
    const long v = t ? std::strtol(t, &end, 10) : 3;
    return t && end != t ? static_cast<int>(v) : 3;
}

bool ClsInterface::AddRunIO(TIOList& io)
{
    const std::string name = DaqMapName(io.TagName);
    TRACE_PLACE("ClsInterface::addRunIO", kTraceFile);
    TraceMessage(0, "%d, unit CreateMemMap %s : %s", Unit->UnitAddress, io.TagName.c_str(), name.c_str());
    TDAQMapHeader header;
    std::memset(&header, 0, sizeof header);
    VqxSetField(header.MapName, name.c_str());
    header.TypeId = PT_MODBUS_UNIT;
    header.RingSize = kDaqMapRingSize;
    auto* creator = new TSharedMem;
    if (!creator->MakeMapFile(header)) {
        delete creator;
        TRACE_PLACE("ClsInterface::addRunIO", kTraceFile);
        TraceMessage(2, "%d, unit MakeMapFile fail! : %s, %s", Unit->UnitAddress, io.TagName.c_str(), name.c_str());
        DropMaps();
        return false;
    }
    Maps.Add(creator);
    auto* writer = new TClsDaqMM;
    if (!writer->SetOpenMemory(true, name)) {
        delete writer;
        DropMaps();
        TRACE_PLACE("ClsInterface::addRunIO", kTraceFile);
        TraceMessage(2, "%d, unit SetOpenMemory fail!", Unit->UnitAddress);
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
    if (Unit)
        for (TIOList& io : Unit->IOList)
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
    if (!Unit || !Unit->DeviceBase || !Unit->CommProc)
        return false;
    NextFrameDelay = 0;
    TTList<TIOList>& ios = Unit->IOList;
    ++FRun;
    if (State != stFailed) {
        TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
        TraceMessage(0, "%d, DAQRun 1 : %d", Unit->UnitAddress, ios.Count);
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
            TraceMessage(2, "%d, unit DAQRun fail", Unit->UnitAddress);
            return false;
        }
    }
    TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
    TraceMessage(0, "%d, unit DAQRun Ok, %s, %d", Unit->UnitAddress, Unit->UnitName.c_str(), 0);
    for (TIOList& io : ios) {
        if (io.PendingEnable == 1)
            SetTagState(io, 1);
        io.PendingEnable = 0;
    }
    const mbdev::TDevInfo* info = Unit->DeviceBase->DevInfo;
    mbdev::TDeviceBase* base = Unit->DeviceBase;
    if (base->LuaDAQRun || base->LuaIOGroup) {
        // The description's script serves this run: its runner is held until the stop.
        std::lock_guard<std::mutex> lock(FGroupLock);
        if (!FGroupBase) {
            base->SetLuaDll(true);
            FGroupBase = base;
        }
    }
    if (base->LuaIOGroup) {
        // The script groups the registers of the points this run polls.
        GroupAddresses.Clear();
        for (int i = 0; i < ios.Count; ++i) {
            const TMBParamList* p = ParamOf(ios.Items[i]);
            if (!p || !Polled(ios.Items[i], false))
                continue;
            GroupAddresses.Add(FirstRegister(i));
        }
        std::lock_guard<std::mutex> lock(FGroupLock);
        const bool fromFile = FGroupBase->LuaSource == 1;
        GroupCount = FGroupBase->LuaRunner ? FGroupBase->LuaRunner->StartGroups(
                                                 1, fromFile, &GroupAddresses,
                                                 fromFile ? FGroupBase->LuaFile.c_str() : FGroupBase->LuaScript.c_str())
                                           : 0;
        TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
        TraceMessage(0, "%d, unit script groups : %d", Unit->UnitAddress, GroupCount);
        FWorkKind = wkGroup;
    } else if (info && info->ReadAllIO && ios.Count > 0) {
        // The block reaches from the lowest register of any point to the end of the highest point.
        int low = 65535, high = 0;
        for (int i = 0; i < ios.Count; ++i) {
            const TMBParamList* p = ParamOf(ios.Items[i]);
            const int a = FirstRegister(i);
            if (a < low) {
                low = a;
                LowestIndex = i;
            }
            high = std::max(high, a + std::max(1, p ? p->Size : 1));
        }
        BlockStart = low;
        BlockCount = high - low;
        FWorkKind = wkBlock;
    } else {
        FWorkKind = wkPerPoint;
    }
    State = stRunning;
    FGoEvent.Set();
    return true;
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
    TraceMessage(0, "%d, unit DAQStop Addr : %d, LockCount=%d", Unit ? Unit->UnitAddress : 0, State.load(), 0);
    ReleaseGroups();
    ReleaseMaps();
    TRACE_PLACE("ClsInterface::DAQStop", kTraceFile);
    TraceMessage(0, "%d, unit DAQStop Ok!", Unit ? Unit->UnitAddress : 0);
}

// ---------------------------------------------------------------- worker

void ClsInterface::ThreadDAQCommExecute(vqx::TWorkerThread& thread)
{
    TRACE_PLACE("ClsInterface::ThreadDAQCommExecute", kTraceFile);
    TraceMessage(0, "mbunit thread start");
    while (!thread.Terminated()) {
        if (!FGoEvent.WaitFor(kIdlePollMs))
            continue;
        if (thread.Terminated())
            break;
        // A stop that came after the last cycle's waits must not cut this cycle's: each cycle
        // looks at the state after this, so a stop from now on still ends its waits.
        FInterruptEvent.Reset();
        switch (FWorkKind.load()) {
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
        if (State == stRunning)
            FGoEvent.Set();
    }
    TRACE_PLACE("ClsInterface::ThreadDAQCommExecute", kTraceFile);
    TraceMessage(0, "mbunit thread end");
}

void ClsInterface::FrameWait(int frameMs)
{
    TTimeCounter* watch = Unit->CommProc->TrafficWatch;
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
    mbdev::TMbmCommProc* proc = Unit->CommProc;
    FReplied = false;
    FReplyLength = -1;
    // The reply's bytes are taken on this thread, inside the send; the caller gives the port
    // back before they are converted.
    const auto take = mbdev::TMbmCommProc::TResultEvent::Of<&ClsInterface::TakeReplyBytes>(this);
    if (road == rdGroup)
        proc->SetDirectResult(take, mbdev::TMbmCommProc::TFailEvent::Of<&ClsInterface::OnCommReadIODataGroupFailResult>(this),
                              FLife, true);
    else if (road == rdBlock)
        proc->SetDirectResult(take, mbdev::TMbmCommProc::TFailEvent::Of<&ClsInterface::OnCommReadFailResultIOs>(this),
                              FLife, true);
    else
        proc->SetDirectResult(take, mbdev::TMbmCommProc::TFailEvent::Of<&ClsInterface::OnCommReadFailResult>(this),
                              FLife, true);
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
        TraceMessage(0, "mbm unit start thread begin------");
    }
    if (!proc->SendRead(Unit->UnitAddress, objType, address, count)) {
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

void ClsInterface::GetReadIOData()
{
    if (State != stRunning)
        return;
    RetryPending = false;
    FailedCount = 0;
    TTList<TIOList>& ios = Unit->IOList;
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
        TraceMessage(0, "%d, mbm unit start thread 1 : %d", Unit->UnitAddress, ios.Count);
    }
    FCycleTimer.Restart();
    int attempts = 0, skipped = 0;
    for (int i = 0; i < ios.Count; ++i) {
        TIOList& io = ios.Items[i];
        const TMBParamList* p = ParamOf(io);
        if (!p || !Polled(io, true)) {
            ++skipped;
            continue;
        }
        ++attempts;
        CurrentIndex = i;
        FReplyEvent.Reset();
        if (!Unit->CommProc->LockPort())
            return;
        if (State != stRunning) {
            Unit->CommProc->UnlockPort();
            return;
        }
        FrameWait(Unit->FrameTime);
        const int start = FirstRegister(i);
        if (!RetryPending && RetryCount > 0) {
            RetryCount = 0;
            RepaintLater();
        }
        const bool replied = SendAndTake(p->R, start, std::max(1, p->Size), rdPoint);
        Unit->CommProc->UnlockPort();
        if (replied)
            OnCommReadResult(FReplyLength, FReply);
        if (State != stRunning) {
            TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
            TraceMessage(0, "pause thread because mbm unit daq stop");
            break;
        }
        if (io.SignalKind == 1)
            io.ReadOnce = 1;
        i = CurrentIndex;
        if (RetryPending) {
            --i;
            --attempts;
        }
    }
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
        TraceMessage(0, "%d, mbm unit start thread 5 : %d, %d, %d", Unit->UnitAddress, attempts, skipped,
                     FailedCount.load());
    }
    if (State != stRunning)
        return;
    if (attempts > 0 && attempts == FailedCount) {
        Unit->SetConnectCheckResult(-1, {}, -1, -1);
        State = stFailed;
        return;
    }
    const int wait = static_cast<int>(Unit->RepeatInterval - FCycleTimer.GetElapsed());
    if (wait > 0 && State == stRunning)
        FInterruptEvent.WaitFor(wait);
}

void ClsInterface::GetReadIOsData()
{
    if (State != stRunning)
        return;
    if (!Unit->CommProc->LockPort())
        return;
    FrameWait(Unit->FrameTime);
    FCycleTimer.Restart();
    FReplyEvent.Reset();
    if (!RetryPending && RetryCount > 0) {
        RetryCount = 0;
        RepaintLater();
    }
    const TMBParamList* low = ParamOf(Unit->IOList.Items[LowestIndex]);
    const bool replied = SendAndTake(low ? low->R : mbdev::otHolding, BlockStart, BlockCount, rdBlock);
    Unit->CommProc->UnlockPort();
    if (replied)
        OnCommReadResultIOs(FReplyLength, FReply);
    if (State != stRunning)
        return;
    const int wait = static_cast<int>((RetryPending ? 100 : Unit->RepeatInterval) - FCycleTimer.GetElapsed());
    if (wait > 0)
        FInterruptEvent.WaitFor(wait);
}

void ClsInterface::GetReadIOsDataGroup()
{
    if (State != stRunning)
        return;
    RetryPending = false;
    FailedCount = 0;
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
        TraceMessage(0, "%d, mbm unit start thread 1 : %d", Unit->UnitAddress, GroupCount);
    }
    FCycleTimer.Restart();
    for (int g = 0; g < GroupCount; ++g) {
        if (!Unit->CommProc->LockPort())
            return;
        CurrentIndex = g;
        // A step that throws gives the port back and ends the cycle; the next one comes after
        // the repeat interval, as after any other cycle.
        bool replied = false;
        try {
            if (!GroupStep(g, replied))
                return;
        } catch (const std::exception& e) {
            Unit->CommProc->UnlockPort();
            TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
            TraceMessage(2, "ios data group error ------: %s", e.what());
            break;
        }
        Unit->CommProc->UnlockPort();
        if (replied)
            OnReadIODataGroupResult(FReplyLength, FReply);
        if (State != stRunning) {
            TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
            TraceMessage(0, "pause thread because mbm unit daq stop");
            break;
        }
        // A retry, or a group the script splits into parts, asks for the same index again.
        if (RetryPending || Group.LastPart == 0)
            --g;
    }
    if (State != stRunning)
        return;
    const int wait = static_cast<int>(Unit->RepeatInterval - FCycleTimer.GetElapsed());
    if (wait > 0)
        FInterruptEvent.WaitFor(wait);
}

bool ClsInterface::GroupStep(int g, bool& replied)
{
    if (State != stRunning) {
        Unit->CommProc->UnlockPort();
        return false;
    }
    FrameWait(NextFrameDelay > 0 ? NextFrameDelay : Unit->FrameTime);
    {
        std::lock_guard<std::mutex> lock(FGroupLock);
        if (State != stRunning || !FGroupBase || !FGroupBase->LuaRunner) {
            Unit->CommProc->UnlockPort();
            return false;
        }
        FGroupBase->LuaRunner->GetGroup(g, 0, &Group);
    }
    if (!RetryPending && RetryCount > 0) {
        RetryCount = 0;
        RepaintLater();
    }
    FReplyEvent.Reset();
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
        TraceMessage(0, "mbm unit start thread begin------: %d", Group.LastPart);
    }
    replied = SendAndTake(Group.ReadType, Group.Address, std::max(1, static_cast<int>(Group.Count)), rdGroup);
    return true;
}

void ClsInterface::ReleaseGroups()
{
    std::lock_guard<std::mutex> lock(FGroupLock);
    GroupCount = 0;
    if (FGroupBase)
        FGroupBase->SetLuaDll(false);
    FGroupBase = nullptr;
}

// ---------------------------------------------------------------- replies

void ClsInterface::OnCommReadResult(int n, const uint8_t* b)
{
    RetryPending = false;
    NextFrameDelay = 0;
    if (n != 0 && Unit) {
        std::lock_guard<std::mutex> lock(FPublishLock);
        if (State == stRunning) {
            const auto log = Log.Hold();
            BeginReply();
            CurrentIndex = ConvertIOReply(CurrentIndex, n, b);
        }
    }
    FReplied = true;
    FReplyEvent.Set();
}

void ClsInterface::OnCommReadResultIOs(int n, const uint8_t* b)
{
    RetryPending = false;
    if (n != 0 && Unit && Unit->DeviceBase && Unit->DeviceBase->LuaEnable && GetLuaDataIO(n, b)) {
        // The script converted the block.
    } else if (n != 0 && Unit) {
        std::lock_guard<std::mutex> lock(FPublishLock);
        if (State == stRunning) {
            // Each polled point takes its registers out of the block by its own address.
            const auto log = Log.Hold();
            BeginReply();
            TTList<TIOList>& ios = Unit->IOList;
            WalkPrefetching(ios, Log, ios.Count, [](int i) { return i; }, [&](int i) {
                TIOList& io = ios.Items[i];
                const TMBParamList* p = ParamOf(io);
                if (!p || !Polled(io, false))
                    return;
                const int at = 2 * (FirstRegister(i) - BlockStart);
                const int len = 2 * std::max(1, p->Size);
                if (at >= 0 && at + len <= n)
                    ConvertIOReply(i, len, b + at);
            });
        }
    }
    FReplied = true;
    FReplyEvent.Set();
}

void ClsInterface::OnReadIODataGroupResult(int n, const uint8_t* b)
{
    RetryPending = false;
    NextFrameDelay = 0;
    std::lock_guard<std::mutex> groups(FGroupLock);
    if (n != 0 && State == stRunning && Unit && FGroupBase && FGroupBase->LuaRunner) {
        mbdev::TLuaRunner* runner = FGroupBase->LuaRunner;
        if (FGroupBase->LuaIOGroupResult)
            runner->BeforeGroupData(n, b);
        {
            std::lock_guard<std::mutex> lock(FPublishLock);
            if (State == stRunning) {
                // Each item takes its registers out of the reply at its own offset.
                const auto log = Log.Hold();
                BeginReply();
                const auto& items = Group.Items;
                WalkPrefetching(
                    Unit->IOList, Log, items.Count,
                    [&](int k) { return items.Items[k].IOIndex; },
                    [&](int k) {
                        const mbdev::TIOSourceInfo& item = items.Items[k];
                        const int at = 2 * item.RegisterOffset;
                        if (at >= 0 && item.ByteCount > 0 && at + item.ByteCount <= n)
                            ConvertIOReply(item.IOIndex, item.ByteCount, b + at);
                    });
            }
        }
        runner->AfterGroupData(n, b);
    }
    FReplied = true;
    FReplyEvent.Set();
}

void ClsInterface::OnCommReadIODataGroupFailResult(int, const uint8_t* code)
{
    {
        std::lock_guard<std::mutex> lock(FGroupLock);
        if (State == stRunning && FGroupBase && FGroupBase->LuaRunner)
            FGroupBase->LuaRunner->AfterGroupData(1, code);
    }
    if (State != stRunning) {
        FReplied = true;
        FReplyEvent.Set();
        return;
    }
    Fail(code, rdGroup);
}

bool ClsInterface::GetLuaDataIO(int n, const uint8_t* b)
{
    TTList<mbdev::TDAQDataLua*> list;
    mbdev::TDeviceBase* base = Unit->DeviceBase;
    const bool fromFile = base->LuaSource == 1;
    {
        std::lock_guard<std::mutex> groups(FGroupLock);
        if (!base->LuaRunner)
            return false;
        if (State != stRunning)
            return true;
        TRACE_PLACE("ClsInterface::GetLuaDataIO", kTraceFile);
        TraceMessage(0, "LuaGet_IOData : 1...%d", n);
        base->LuaRunner->GetIOData(fromFile, fromFile ? base->LuaFile.c_str() : base->LuaScript.c_str(), b, &list, n,
                                   Unit->ModelName.c_str());
    }
    TTList<TIOList>& ios = Unit->IOList;
    if (list.Count != ios.Count) {
        TRACE_PLACE("ClsInterface::GetLuaDataIO", kTraceFile);
        TraceMessage(2, "%d, Unit io = %d, Lua = %d", Unit->UnitAddress, ios.Count, list.Count);
    } else {
        std::lock_guard<std::mutex> lock(FPublishLock);
        const auto log = Log.Hold();
        for (int i = 0; i < ios.Count && State == stRunning; ++i) {
            TIOList& io = ios.Items[i];
            if (!Polled(io, false))
                continue;
            const mbdev::TDAQDataLua* e = list.Items[i];
            TDAQData s;
            s.Value = e->Value;
            s.Decimals = e->Decimals;
            std::memcpy(s.Text, e->Text, sizeof s.Text);
            s.Valid = e->Valid != 0;
            TShown& shown = Shown(i);
            const TShown before = shown;
            shown.Decimals = s.Decimals;
            if (!std::strstr(e->Unit, "%!%"))
                shown.UnitText = e->Unit;
            ShowLater(i, before);
            Publish(io, i, s, true);
        }
    }
    for (int i = list.Count - 1; i >= 0; --i)
        std::free(list.Items[i]);
    return true;
}

ClsInterface::TShown& ClsInterface::Shown(int i)
{
    if (FShown.size() != static_cast<size_t>(Unit->IOList.Count)) {
        FShown.resize(static_cast<size_t>(Unit->IOList.Count));
        for (int k = 0; k < Unit->IOList.Count; ++k)
            FShown[size_t(k)] = {Unit->IOList.Items[k].Decimals, Unit->IOList.Items[k].UnitText};
    }
    return FShown[static_cast<size_t>(i)];
}

void ClsInterface::ShowLater(int i, const TShown& before)
{
    const TShown now = FShown[static_cast<size_t>(i)];
    if (now.Decimals == before.Decimals && now.UnitText == before.UnitText)
        return;
    // The lists and screens read these on the main thread; a later run drops what is left over.
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), run = FRun.load(), i, now] {
        if (life.expired() || !Unit || run != FRun || i >= Unit->IOList.Count)
            return;
        TIOList& io = Unit->IOList.Items[i];
        io.Decimals = now.Decimals;
        io.UnitText = now.UnitText;
    });
}

void ClsInterface::OnCommReadFailResult(int, const uint8_t* code) { Fail(code, rdPoint); }
void ClsInterface::OnCommReadFailResultIOs(int, const uint8_t* code) { Fail(code, rdBlock); }

void ClsInterface::Fail(const uint8_t* code, int road)
{
    const bool block = road != rdPoint;
    const int e = code ? *code : -1;
    const int address = Unit ? Unit->UnitAddress : 0;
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
            if (Unit->Trace && !block) {
                const std::string text = std::to_string(address) + ", Unit Retry : " + std::to_string(count) + ", " +
                                         Unit->ModelName;
                vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), text] {
                    if (!life.expired() && Unit && Unit->Trace)
                        Unit->Trace->Send(3, "", text.c_str());
                });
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
                if (i >= 0 && i < Unit->IOList.Count) {
                    TIOList& io = Unit->IOList.Items[i];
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

// ---------------------------------------------------------------- conversion

void ClsInterface::Publish(TIOList& io, int ioIndex, const TDAQData& s, bool toMap)
{
    if (toMap && s.Valid && io.MapWriter)
        static_cast<TClsDaqMM*>(io.MapWriter)->WriteData(sizeof s, &s);
    Log.AppendHeld(ioIndex, s);
}

namespace {

double Scaled(double x, int decimals)
{
    return decimals > 0 ? x / std::pow(10.0, decimals) : x;
}

void SetSampleText(TDAQData& s, const std::string& text)
{
    VqxSetField(s.Text, text.c_str());
    // A text of 10 characters fills the whole field.
    if (text.size() >= sizeof s.Text)
        std::memcpy(s.Text, text.data(), sizeof s.Text);
}

// The entries of a kind-11 action in order. Without reply bytes the registers come out of the
// value v (register 0 first); with them, out of the reply at each entry's register offset.
void RunMulti(std::string& unitText, const TMBParamList& p, int64_t v, TDAQData& s, int& dec,
              const TMBParamList* const* params, int paramCount, const uint8_t* d, int n)
{
    using A = mbdev::TValueActions;
    const A& a = *p.Actions;
    const int size = std::max(1, p.Size);
    auto reg = [&](int r) -> int {
        const int shift = 16 * (size - 1 - r);
        return r >= 0 && shift >= 0 && shift < 64 ? static_cast<int>((static_cast<uint64_t>(v) >> shift) & 0xFFFF) : 0;
    };
    // The register at addrOffset of the reply; false when the reply does not reach it.
    auto replyReg = [&](int addrOffset, int& out) {
        const int j = 2 * addrOffset;
        if (!d || j < 0 || j + 2 > n)
            return false;
        out = d[j] << 8 | d[j + 1];
        return true;
    };
    auto unitFromList = [&](int offset, int k) {
        int at = p.ParamIndex + offset;
        if (p.AddrUpDown == 1)
            at += 1 - size;
        if (!params || at < 0 || at >= paramCount || !params[at])
            return;
        const TMBParamList& target = *params[at];
        if (k >= 0 && k < target.Values.Count)
            unitText = target.Values.Items[k].Text;
    };
    const bool mode0 = a.Mode == 0;
    const bool bytes = mode0 && d;
    int h = int16_t(reg(0));
    bool read23 = false;
    int value23 = 0;
    for (const A::TActionMulti* e : *a.MultiList) {
        if (!e)
            continue;
        switch (e->Kind) {
        case 16:
            if (e->ValueMsg() && (bytes ? read23 && e->ValueMsg()->Value == value23 : e->ValueMsg()->Value == h)) {
                s.Value = e->ValueMsg()->Value;
                SetSampleText(s, e->ValueMsg()->Msg);
                s.Decimals = -1;
                return;
            }
            break;
        case 6: {
            if (!e->DecimalChange())
                break;
            const A::TActionDecimalChange& c = *e->DecimalChange();
            if (!mode0) {
                if (c.Decimal == -1) {
                    dec = reg(c.Offset) & 255;
                    s.Value = Scaled(h, dec);
                } else {
                    dec = c.Decimal;
                    s.Value = Scaled(double(int32_t(v)), dec);
                }
            } else if (!bytes) {
                dec = c.AddrOffset < 0 ? c.Decimal : reg(c.Offset) & 255;
                s.Value = Scaled(h, dec);
            } else {
                int r = 0;
                if (c.AddrOffset < 0)
                    dec = c.Decimal;
                else if (replyReg(c.AddrOffset, r))
                    dec = r;
                else
                    break;
            }
            s.Decimals = dec;
            break;
        }
        case 5: {
            if (!mode0 || !e->UnitChange())
                break;
            const A::TActionUnitChange& u = *e->UnitChange();
            int k = 0;
            if (!bytes)
                k = reg(u.Offset) & 255;
            else if (!replyReg(u.AddrOffset, k))
                break;
            unitFromList(u.Offset, k);
            break;
        }
        case 23: {
            if (!mode0 || !e->UnitChange())
                break;
            const A::TActionUnitChange& u = *e->UnitChange();
            if (!bytes) {
                h = int16_t(reg(u.Offset));
                s.Value = Scaled(h, s.Decimals);
                break;
            }
            // Two registers, the low one first.
            const int j = 2 * u.AddrOffset;
            if (j < 0 || j + 4 > n)
                break;
            value23 = static_cast<int32_t>(uint32_t(d[j + 2]) << 24 | uint32_t(d[j + 3]) << 16 | uint32_t(d[j]) << 8 |
                                           d[j + 1]);
            read23 = true;
            s.Value = Scaled(value23, s.Decimals);
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

void RunAction(TIOList& io, const TMBParamList& p, int64_t v, TDAQData& s, const TMBParamList* const* params,
               int paramCount, const uint8_t* d, int n)
{
    RunAction(io.Decimals, io.UnitText, p, v, s, params, paramCount, d, n);
}

void RunAction(int& decimals, std::string& unitText, const TMBParamList& p, int64_t v, TDAQData& s,
               const TMBParamList* const* params, int paramCount, const uint8_t* d, int n)
{
    int dec = decimals;
    const mbdev::TValueActions* a = p.Actions;
    s.Value = static_cast<double>(v);
    s.Decimals = 0;
    if (a) {
        if (p.ValueAct == 6 && a->DecimalChangeList && a->DecimalChangeList->Count > 0) {
            const auto& c = a->DecimalChangeList->Items[0];
            dec = c.Decimal;
            s.Decimals = dec;
            s.Value = c.Simple ? double(uint32_t(v)) : double(int32_t(v)) / std::pow(10.0, dec);
        } else if (p.ValueAct == 9) {
            // Status word: value in the high register; decimals, status and unit in the low one.
            const uint32_t w = static_cast<uint32_t>(v);
            dec = static_cast<int>(w & 3);
            s.Value = double(int16_t(w >> 16)) / std::pow(10.0, dec);
            s.Decimals = dec;
            std::memset(s.Text, 0, sizeof s.Text);
            static const char* const kStatus[] = {"", "HHHH", "LLLL", "BURN"};
            const int status = static_cast<int>((w >> 2) & 3);
            if (status) {
                VqxSetField(s.Text, kStatus[status]);
                s.Decimals = -1;
            }
            unitText = GetUnitText(static_cast<int>((w >> 4) & 63), static_cast<int>((w >> 10) & 63));
        } else if (p.ValueAct == 11 && a->MultiList) {
            RunMulti(unitText, p, v, s, dec, params, paramCount, d, n);
        } else if (p.ValueAct == 14 && a->ValueMsgList) {
            for (const auto& m : *a->ValueMsgList)
                if (m.Value == v) {
                    SetSampleText(s, m.Msg);
                    s.Decimals = -1;
                    break;
                }
        }
        // Other action kinds keep the raw value with 0 decimals, as a point without actions.
    }
    decimals = dec;
}

void ClsInterface::BeginReply()
{
    ++FReplySerial;
    FReplyTime = PinzNowAsDateTime();
}

bool ClsInterface::FirstInReply(int i)
{
    if (FPublished.size() != static_cast<size_t>(Unit->IOList.Count))
        FPublished.assign(static_cast<size_t>(Unit->IOList.Count), 0);
    uint64_t& stamp = FPublished[static_cast<size_t>(i)];
    if (stamp == FReplySerial)
        return false;
    stamp = FReplySerial;
    return true;
}

int ClsInterface::ConvertIOReply(int i, int n, const uint8_t* b)
{
    TTList<TIOList>& ios = Unit->IOList;
    if (i < 0 || i >= ios.Count)
        return i;
    TIOList& io = ios.Items[i];
    const TMBParamList* p = ParamOf(io);
    if (!p)
        return i;
    if (p->ParamType == mbdev::dtOneBit) {
        // The bit points of one register share its address; one reply gives them all, and the
        // walk never leaves the register. A block or group reply may name several of them: each
        // point gets its one sample of the reply.
        const int64_t w = Accumulate(b, n, 32, true);
        const int reg = RowAddress(i);
        auto sameRegister = [&](int k) {
            const TMBParamList* bp = ParamOf(ios.Items[k]);
            return bp && bp->ParamType == mbdev::dtOneBit && RowAddress(k) == reg;
        };
        auto publishBit = [&](int k) {
            TIOList& bio = ios.Items[k];
            if ((bio.InDaqList != 1 && bio.Requested != 1) || !FirstInReply(k))
                return;
            TDAQData s(FReplyTime);
            s.Value = double((w >> std::clamp(ParamOf(bio)->BitIndex, 0, 15)) & 1);
            Publish(bio, k, s, true);
        };
        int first = i;
        while (first > 0 && sameRegister(first - 1))
            --first;
        int last = i;
        while (last + 1 < ios.Count && sameRegister(last + 1))
            ++last;
        for (int k = first; k <= last; ++k)
            publishBit(k);
        return last;
    }
    if (!FirstInReply(i))
        return i;
    TDAQData s(FReplyTime);
    int64_t raw = 0;
    const bool toMap = DecodeReply(*p, n, b, s, raw);
    if (toMap && (p->ParamType == 3 || p->ParamType == 5)) {
        // An Int32 reply of neither one nor two registers leaves its registers to the actions.
        const bool bytes = p->ParamType == 5 && p->ValueInv != 1 && n != 2 && n != 4;
        const TTList<TMBParamList*>& params = Unit->DeviceBase->Params;
        TShown& shown = Shown(i);
        const TShown before = shown;
        RunAction(shown.Decimals, shown.UnitText, *p, raw, s, params.Items, params.Count, bytes ? b : nullptr,
                  bytes ? n : 0);
        ShowLater(i, before);
    }
    Publish(io, i, s, toMap);
    return i;
}

// ---------------------------------------------------------------- connection check

void ClsInterface::ReportCheck(int result, const std::string& model, int hardware, int software)
{
    FVerdict = true;
    // The device unit takes the software version before the hardware version.
    Unit->SetConnectCheckResult(result, model, software, hardware);
}

void ClsInterface::GetConnectCheckData()
{
    mbdev::TMbmCommProc* proc = Unit->CommProc;
    if (!proc->LockPort()) {
        // No port to ask through: the check fails as a request would.
        OnCommReadFailResultCheckConnect(1, nullptr);
        return;
    }
    if (!Checking) {
        proc->UnlockPort();
        return;
    }
    TTimeCounter* watch = proc->TrafficWatch;
    const int wait = static_cast<int>(Unit->FrameTime - (watch ? watch->GetElapsed() : Unit->FrameTime));
    if (wait > 0) {
        FReplyEvent.Reset();
        FReplyEvent.WaitFor(wait);
    }
    proc->SetDirectResult(
        mbdev::TMbmCommProc::TResultEvent::Of<&ClsInterface::OnCommReadResultCheckConnect>(this),
        mbdev::TMbmCommProc::TFailEvent::Of<&ClsInterface::OnCommReadFailResultCheckConnect>(this), FLife);
    TRACE_PLACE("ClsInterface::GetConnectCheckData", kTraceFile);
    TraceMessage(1, "%d, mbm unit connect check thread 1", Unit->UnitAddress);
    FCycleTimer.Restart();
    FReplyEvent.Reset();
    FVerdict = false;
    bool allAnswered = true;
    const mbdev::TParamProp& check = Unit->DeviceBase->ParamProps[mbdev::pgCheck];
    for (int i = 0; i < check.Params.Count && Unit->ConnectState != -1 && Checking; ++i) {
        const TMBParamList* p = check.Params.Items[i];
        FCheckItem = p;
        CurrentIndex = p->PropIndex;
        const int address = i < check.Rows.Count ? check.Rows.Items[i].Address : p->Address;
        TRACE_PLACE("ClsInterface::GetConnectCheckData", kTraceFile);
        TraceMessage(0, "%d, mbm unit connect check thread 2 : %d, %d, %04X", Unit->UnitAddress, i, Unit->UnitAddress,
                     p->Address);
        FReplied = false;
        if (!proc->SendRead(Unit->UnitAddress, p->R, address - 2, std::max(1, p->Size) + 2)) {
            OnCommReadFailResultCheckConnect(1, nullptr);
            allAnswered = false;
            break;
        }
        if (!FReplyEvent.WaitFor(proc->MasterTimeout() + kReplyMarginMs) && !FReplied) {
            proc->Forget(this);
            OnCommReadFailResultCheckConnect(1, nullptr);
            allAnswered = false;
            break;
        }
        if (FailedCheck) {
            allAnswered = false;
            break;
        }
    }
    // Number items only refuse a unit; when every item answered and none refused, the unit
    // passes, or the connect would wait for a verdict that never comes.
    if (allAnswered && check.Params.Count > 0 && !FVerdict && Checking &&
        (Unit->ConnectState == 2 || Unit->ConnectState == 3))
        ReportCheck(1, {}, FLastHardware, FLastSoftware);
    FailedCheck = false;
    proc->UnlockPort();
    TRACE_PLACE("ClsInterface::GetConnectCheckData", kTraceFile);
    TraceMessage(0, "%d, mbm unit UnLock------------------------", Unit->UnitAddress);
}

void ClsInterface::OnCommReadResultCheckConnect(int n, const uint8_t* b)
{
    RetryPending = false;
    FReplied = true;
    if (!Checking || !Unit) {
        if (Unit)
            ReportCheck(0, {}, -1, -1);
        FReplyEvent.Set();
        return;
    }
    TRACE_PLACE("ClsInterface::OnCommReadResultCheckConnect", kTraceFile);
    TraceMessage(0, "%d, modbus unit CheckConnect ok %d : %d", Unit->UnitAddress, CurrentIndex.load(), n);
    const TMBParamList* p = FCheckItem;
    if (n > 0 && p) {
        RetryCount = 0;
        if (p->ParamType == mbdev::dtString) {
            const int hardware = n >= 2 ? b[0] * 256 + b[1] : -1;
            const int software = n >= 4 ? b[2] * 256 + b[3] : -1;
            std::string text;
            for (int k = 4; k < n && b[k]; ++k)
                text += static_cast<char>(b[k]);
            auto blank = [](unsigned char c) { return c <= ' '; };
            while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
                text.pop_back();
            size_t from = 0;
            while (from < text.size() && blank(static_cast<unsigned char>(text[from])))
                ++from;
            CheckText = text.substr(from);
            TRACE_PLACE("ClsInterface::OnCommReadResultCheckConnect", kTraceFile);
            TraceMessage(0, "%d, check device : %s, %s", Unit->UnitAddress, CheckText.c_str(), p->DefValue.Text.c_str());
            if (CheckText.find(p->DefValue.Text) != std::string::npos) {
                if (Unit->ConnectState == 2 || Unit->ConnectState == 3)
                    ReportCheck(1, CheckText, hardware, software);
            } else {
                ReportCheck(-1, {}, -1, -1);
                FailedCheck = true;
            }
        } else if (p->ParamType >= 0 && p->ParamType <= 9 && p->ParamType != mbdev::dtString) {
            FLastHardware = n >= 2 ? b[0] * 256 + b[1] : -1;
            FLastSoftware = n >= 4 ? b[2] * 256 + b[3] : -1;
            int64_t v = 0;
            switch (p->ParamType) {
            case 1: v = Accumulate(b, n, 8, true); break;
            case 2: v = Accumulate(b, n, 8, false); break;
            case 3: v = Accumulate(b, n, 16, true); break;
            case 4: v = Accumulate(b, n, 16, false); break;
            case 5: {
                // Every byte at its full position in 64 bits: the last eight bytes remain.
                uint64_t w = 0;
                for (int k = 0; k < n; ++k)
                    w = w << 8 | b[k];
                v = static_cast<int64_t>(w);
                break;
            }
            case 6: v = Accumulate(b, n, 32, false); break;
            default: v = Accumulate(b, n, 32, true); break;
            }
            if (v == p->DefValue.Value) {
                ReportCheck(-1, {}, -1, -1);
                FailedCheck = true;
            }
        }
    }
    FReplyEvent.Set();
}

void ClsInterface::OnCommReadFailResultCheckConnect(int, const uint8_t*)
{
    TRACE_PLACE("ClsInterface::OnCommReadFailResultCheckConnect", kTraceFile);
    TraceMessage(2, "%d, unit OnCommReadFailResultCheckConnect fail : %d", Unit ? Unit->UnitAddress : 0, -1);
    FReplied = true;
    FailedCheck = true;
    if (Checking && Unit) {
        ReportCheck(3, {}, -1, -1);
        FReplyEvent.Set();
        vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife)] {
            if (!life.expired())
                FRetryTimer->start();
        });
    } else {
        FReplyEvent.Set();
        if (Unit)
            ReportCheck(0, {}, -1, -1);
    }
}

void ClsInterface::OnRetryTimer()
{
    if (!Unit)
        return;
    if (!Checking) {
        ReportCheck(0, {}, -1, -1);
        return;
    }
    if (Unit->ConnectState == 0) {
        TRACE_PLACE("ClsInterface::OnRetryTimer", kTraceFile);
        TraceMessage(4, "%d, Retry Connection Disconnected", Unit->UnitAddress);
        return;
    }
    const int count = ++RetryCount;
    Unit->RepaintNode();
    if (RetryLimit() > count) {
        Unit->ConnectState = 3;
        Unit->RepaintNode();
        TRACE_PLACE("ClsInterface::OnRetryTimer", kTraceFile);
        TraceMessage(0, "%d, Retry Connect Check : %d, %d", Unit->UnitAddress, count, Checking ? 1 : 0);
        if (Unit->Trace)
            Unit->Trace->Send(3, "",
                              (std::to_string(Unit->UnitAddress) + ", Retry Connect Check : " + std::to_string(count) +
                               ", " + Unit->ModelName)
                                  .c_str());
        // The check starts again 100 ms after the last one began, from the worker.
        const int wait = static_cast<int>(100 - FCycleTimer.GetElapsed());
        FRetryDelayMs = wait > 0 ? wait : 0;
        FWorkKind = wkCheck;
        FGoEvent.Set();
    } else {
        ReportCheck(-1, {}, -1, -1);
    }
}

}  // namespace mbunit
