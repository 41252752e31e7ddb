/*
 * Polls one addressed instrument over a serial protocol object shared with other units, and turns
 * the replies into samples for shared memory maps and a log. The constructor builds the parameter
 * values and the items that point at them, then starts an acquisition and a write thread.
 * SetConnect must come before SetDAQRun, which makes the maps and then wakes the acquisition
 * thread; that thread takes the port lock, sends one request and sleeps on ReplyEvent. The reply
 * is handed over on the main thread, which matches it to the request by its tag under m_replyLock,
 * publishes the sample and wakes the thread. A stop changes RunState first and then signals the
 * events, so that a woken thread finds the new state.
 */
#include "BscUnit.h"

#include "HostTree.h"
#include "IONodeData.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace bscdev {

namespace {

// The value lists of this plug-in's points, read by other libraries.
bool ReadListValue(const void* list, int index, TIOListItem& item)
{
    // The list arrives untyped: it has to be the ListItems pointer that BuildIOItems stores next
    // to this function, or the cast reads foreign memory.
    const auto* items = static_cast<const TTList<TListTypeValue>*>(list);
    if (index < 0 || index >= items->Count)
        return false;
    item.Text = items->Items[index].Name;
    item.Value = items->Items[index].Data;
    return true;
}
constexpr const char* kTraceFile = "ClsBSCUnit";
// With 20 bits the item index may run to 1048575. Sequence 3 and item 5 give the tag 3 * 1048576 +
// 5 = 3145733, and masking the low 20 bits gives 5 back. Two requests for one item differ in the
// sequence part, which is how a late reply is told from the current one.
constexpr int kItemBits = 20;  // a request's tag: sequence above, item index below

TIOList* NodePoint(void* node)
{
    // The node must really point to a TIONodeData, as nothing checks the cast. A null node gives a
    // null point, and callers that need a target then fall back to the item itself.
    return node ? static_cast<TIONodeData*>(node)->IOPoint : nullptr;
}
}  // namespace

bool TWzWaitForSingleObject::wait(vqx::TEvent& event, int ms, const std::string& prefix)
{
    // True when the event was signalled, false when the time ran out. The loop is there because a
    // wait may end slightly early: with 1000 ms and a wait that ends after 998, the remaining 2 ms
    // are waited as well. A time of 0 tests the event once and then gives up.
    TTimeCounter watch;
    // A negative time would wait without end (a "Timeout" typed below zero).
    int remaining = ms < 0 ? 0 : ms;
    for (;;) {
        if (event.WaitFor(remaining)) {
            TRACE_PLACE("TWzWaitForSingleObject::wait", "ClsWaitForSingleObject");
            TraceMessage(0, "%ssignal ok : WAIT_OBJECT_0", prefix.c_str());
            return true;
        }
        const int elapsed = static_cast<int>(watch.GetElapsed());
        remaining -= elapsed;
        if (remaining <= 0) {
            TRACE_PLACE("TWzWaitForSingleObject::wait", "ClsWaitForSingleObject");
            TraceMessage(2, "%swait break, %d, %d", prefix.c_str(), remaining, elapsed);
            return false;
        }
        watch.Restart();
        TRACE_PLACE("TWzWaitForSingleObject::wait", "ClsWaitForSingleObject");
        TraceMessage(0, "%sWAIT_TIMEOUT, %d", prefix.c_str(), remaining);
    }
}

// ---------------------------------------------------------------- construction

TBSCUnit::TBSCUnit(int address, TBSCDevice* device, int modelIndex)
    : Device(device), Address(address), ModelIndex(modelIndex)
{
    // Parameter values come first, because BuildIOItems stores pointers to them in the items. Both
    // lists are complete before the threads start, so the threads need no lock against their
    // construction.
    BuildParamValues();
    BuildIOItems();
    if (!Device || Device->ModelNames.Count == 0)
        ModelIndex = -1;
    if (Device)
        FrameTime = Device->FrameInterval;
    RunState = rsStopped;
    m_daqThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadDAQCommExecute(t); });
    m_writeThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadWriteCommExecute(t); });
    // A thread that cannot start now is started by the connect or the run, or refuses them.
    m_daqThread->Start();
    m_writeThread->Start();
}

TBSCUnit::~TBSCUnit()
{
    TRACE_PLACE("TBSCUnit::~TBSCUnit", kTraceFile);
    TraceMessage(0, "Delete BSC Unit 1");
    // Another unit's acquisition thread may be about to send this unit's write, or sending it.
    if (Device) {
        // The order matters: first the waiting write is withdrawn so that nobody can pick it up
        // any more, then a write already running is told to give up and its two waits are woken,
        // and only then is its end awaited. Waiting first could block the main thread for the
        // whole reply time.
        Device->DropPendingWrite(this);
        // Its reply would reach that write only through the main thread, which waits here: the
        // write is given up instead of being waited out.
        m_writeGivenUp = true;
        WriteSleepEvent.Set();
        WriteReplyEvent.Set();
        Device->AwaitPendingWriteRun();
    }
    // The threads use the protocol, the items and the maps, so they end before any of these is
    // taken apart. ForgetRequester follows because a thread still alive could send another
    // request, whose hand-over would then reach a deleted unit.
    DestroyThreads();
    if (Protocol)
        Protocol->ForgetRequester(this);
    TRACE_PLACE("TBSCUnit::~TBSCUnit", kTraceFile);
    TraceMessage(0, "Delete BSC Unit 2");
    DeleteMaps();
    TRACE_PLACE("TBSCUnit::~TBSCUnit", kTraceFile);
    TraceMessage(0, "Delete BSC Unit 3");
    {
        std::lock_guard<std::mutex> g(LogLock);
        DeleteLogChannels();
    }
    TRACE_PLACE("TBSCUnit::~TBSCUnit", kTraceFile);
    TraceMessage(0, "Delete BSC Unit 4");
    // ParamGroups owns the records. ParamValues holds addresses inside those records or of their
    // members, so it is cleared without deleting anything.
    for (int i = ParamGroups.Count - 1; i >= 0; --i)
        delete ParamGroups.Items[i];
    ParamGroups.Clear();
    ParamValues.Clear();
    TRACE_PLACE("TBSCUnit::~TBSCUnit", kTraceFile);
    TraceMessage(0, "Delete BSC Unit 5");
}

void TBSCUnit::BuildParamValues()
{
    if (!Device)
        return;
    // Group 0 is walked once and gives exactly one value per entry, in entry order. BuildIOItems
    // relies on this when it uses Group0Pos as an index into ParamValues, so no entry may be
    // skipped or moved here.
    const TParamProp& g0 = Device->Groups[0];
    TParamValues* current = nullptr;
    int lastSelectorParam = -1;
    auto range = [](TParamValue& v, const TBscParamList* p) {
        // With just one of the two limit texts present the value keeps no range at all.
        if (!p->Min.Text.empty() && !p->Max.Text.empty()) {
            v.RangeSet = true;
            v.RangeMin = static_cast<float>(IntDef(p->Min.Text, -9999));
            v.RangeMax = static_cast<float>(IntDef(p->Max.Text, -9999));
        }
    };
    auto newRecord = [&](TBscParamList* p, bool grouped) {
        auto* r = new TParamValues;
        // The device's general rows stand before the parameter rows, hence the offset: with 6
        // general rows, ParamIndex 2 lands on row 8.
        r->Row = Device->GeneralRowCount + p->ParamIndex;
        r->ParamType = p->ParamType;
        r->Grouped = grouped;
        r->Param = p;
        r->Own.Param = p;
        range(r->Own, p);
        ParamGroups.Add(r);
        return r;
    };
    for (int e = 0; e < g0.Params.Count; ++e) {
        TBscParamList* p = g0.Params.Items[e];
        const TParamUI& ui = g0.Rows.Items[e];
        if (p->FollowsSelector) {
            // Neighbouring entries that follow the same selector share one record. Entries with
            // selector indexes 4, 4, a plain parameter, then 4 again give three records: a group
            // of two, a single one and a new group of one, because the plain entry resets
            // lastSelectorParam.
            if (!current || !current->Grouped || ui.ParamIndex != lastSelectorParam)
                current = newRecord(p, true);
            lastSelectorParam = ui.ParamIndex;
            auto* m = new TParamValue;
            m->Param = p;
            // Taken before the Add, so the slot equals the member's index in the group, counted
            // from 0.
            m->GroupSlot = current->Members.Count;
            range(*m, p);
            current->Members.Add(m);
        } else {
            current = newRecord(p, false);
            lastSelectorParam = -1;
        }
    }
    // Flattens the records back into entry order: grouped records give their members, the others
    // their own value. The Own value of a grouped record stays out, as it would shift the indexes
    // of what follows.
    for (TParamValues* r : ParamGroups) {
        if (r->Grouped)
            for (TParamValue* m : r->Members)
                ParamValues.Add(m);
        else
            ParamValues.Add(&r->Own);
    }
}

void TBSCUnit::BuildIOItems()
{
    if (!Device)
        return;
    const TParamProp& g2 = Device->Groups[2];
    for (int k = 0; k < g2.Params.Count; ++k) {
        TBscParamList* p = g2.Params.Items[k];
        const TParamUI& ui = g2.Rows.Items[k];
        TIOList io;
        io.Available = 1;
        io.ParamIndex = k;
        // Parameters under a selector repeat their names, so the selector goes in front: selector
        // "CH1" and parameter "PV" become "CH1.PV".
        io.SourceName = ui.SelectorName.empty() ? p->Name : ui.SelectorName + "." + p->Name;
        io.SignalKind = p->SigType;
        io.VarType = p->ParamType;
        io.UnitText = p->Unit;
        // The item borrows the list from the device's parameter instead of holding a copy, so the
        // device's groups have to outlive the item.
        io.ListItems = &p->ListValues;
        io.ReadListItem = &ReadListValue;
        // The mode is a bit pair, 1 for write and 2 for read: 3 is both, 0 neither. Mode 1 keeps
        // an item out of the acquisition, since it cannot be read.
        io.AccessMode = p->Read ? (p->Write ? 3 : 2) : (p->Write ? 1 : 0);
        io.MapName = "-1";
        // A Group0Pos outside the list leaves the item without a value and with a null
        // EnableState, and GetReadDAQData skips such an item.
        TParamValue* v = ui.Group0Pos >= 0 && ui.Group0Pos < ParamValues.Count ? ParamValues.Items[ui.Group0Pos]
                                                                                 : nullptr;
        io.EnableState = v ? &v->Active : nullptr;
        io.Param = p;
        io.Value = v;
        IOItems.Add(io);
    }
}

// ---------------------------------------------------------------- host calls

void TBSCUnit::SetConnect(bool connect)
{
    TRACE_PLACE("TBSCUnit::SetConnect", kTraceFile);
    TraceMessage(0, "Set Connect Addr %d : %d", Address, connect ? 1 : 0);
    // ThreadsRun also tries to start a thread that is not running, so a connect after an earlier
    // shortage of threads can still succeed. Going offline does not need the threads and is not
    // refused.
    if (connect && !ThreadsRun()) {
        ConnectState = csFailed;
        RepaintNode();
        return;
    }
    if (connect) {
        RetryCount = 0;
        {
            std::lock_guard<std::mutex> g(LogLock);
            Logging = false;
        }
        // Undoes what going offline did: 1 was parked as 2 there and returns to 1 here, while any
        // other value starts again at 0.
        ReadAllState = ReadAllState == 2 ? 1 : 0;
        ConnectState = csConnecting;
        // Also clears rsFailed, which would make SetDAQRun refuse the next run.
        RunState = rsStopped;
        // No frame goes to the instrument: the unit counts as connected at once.
        ModelIndex = -1;
        ModelName.clear();
        ConnectState = csConnected;
        RepaintNode();
        // ResetPropValues already leaves the last parameter category out; a second cut would
        // take the next category (or the general rows) away too.
        if (Device)
            Device->ResetPropValues();
        HostMessage(2, std::to_string(Address) + ", Connect! " + (Device ? Device->ProductName : std::string()));
    } else {
        ConnectState = csOffline;
        if (ReadAllState == 1) {
            ReadAllState = 2;
        } else {
            ReadAllState = 0;
            ReadProgress = 0;
        }
        SetDAQRun(false);
    }
}

bool TBSCUnit::SetDAQRun(bool run)
{
    // Counts starts and stops alike. A thread still busy with an old request compares it with the
    // number it noted, and so notices a stop even when a new run has already set RunState back to
    // rsRunning.
    ++m_runSerial;
    // A stop always stops: a unit that failed or went offline must not keep its maps.
    if (!run) {
        // RunState changes before the events are set, so a thread woken from its pause or its
        // reply wait finds the run ended. The start event is reset so that a signal left over does
        // not begin another cycle.
        RunState = rsStopped;
        SleepEvent.Set();
        ReplyEvent.Set();
        DAQStartEvent.Reset();
        DeleteMaps();
        // A write edited during the run is not sent after it: its row shows the value read.
        if (Device && Device->DropPendingWrite(this)) {
            TRACE_PLACE("TBSCUnit::SetDAQRun", kTraceFile);
            TraceMessage(2, "%d, pending write dropped", Address);
            Post([this] { UnlockGrid(); });
        }
        return true;
    }
    RunFault.clear();
    // A failure during a run sets ConnectState as well as RunState. A stop clears only RunState,
    // so the unit has to be connected again before it can run.
    if (ConnectState == csOffline || ConnectState == csFailed || RunState == rsFailed || !ThreadsRun())
        return false;
    TRACE_PLACE("TBSCUnit::SetDAQRun", kTraceFile);
    TraceMessage(0, "%d, DAQRun 1 : %d", Address, IOItems.Count);
    int made = 0;
    for (TIOList& io : IOItems) {
        if ((io.InDaqList != 1 && io.Requested != 1) || io.AccessMode == 1)
            continue;
        // addRunIO has already deleted the maps of the earlier items when it fails, so there is
        // nothing left to undo here.
        if (!addRunIO(io))
            return false;
        ++made;
    }
    if (made == 0) {
        TRACE_PLACE("TBSCUnit::SetDAQRun", kTraceFile);
        TraceMessage(2, "%d, unit DAQRun fail", Address);
        return false;
    }
    for (TIOList& io : IOItems) {
        // Items switched off when their reads failed carry this mark; a new run switches them on
        // again and gives them another chance.
        if (io.PendingEnable == 1)
            SetTagState(io, 1);
        io.PendingEnable = 0;
    }
    // The thread reads ThreadProc and RunState as soon as it wakes, so both are set before the
    // start event.
    ThreadProc = tpReadDAQ;
    RunState = rsRunning;
    DAQStartEvent.Set();
    return true;
}

bool TBSCUnit::addRunIO(TIOList& io)
{
    const std::string name = DaqMapName(io.TagName);
    TRACE_PLACE("TBSCUnit::addRunIO", kTraceFile);
    TraceMessage(0, "%d, unit CreateMemMap %s : %s", Address, io.TagName.c_str(), name.c_str());
    TDAQMapHeader header;
    // Clears the whole header first, so that fields and padding not filled in below do not carry
    // stray stack bytes into the shared map.
    std::memset(&header, 0, sizeof header);
    vqx::CopyToField(header.MapName, name);
    header.TypeId = TypeId;
    header.RingSize = kDaqMapRingSize;
    auto* map = new TSharedMem;
    if (!map->MakeMapFile(header)) {
        // The error is fetched before the delete, because it is kept in the map object.
        const int error = map->Error();
        delete map;
        TRACE_PLACE("TBSCUnit::addRunIO", kTraceFile);
        TraceMessage(2, "%d, unit MakeMapFile fail! : %s, %s", Address, io.TagName.c_str(), std::strerror(error));
        DeleteMaps();
        RunFault = "the sample map of " + io.TagName + " cannot be made: " + std::strerror(error);
        return false;
    }
    // From here DeleteMaps frees the map. The writer joins its list only after it has opened the
    // map, so the failure branch below must delete the writer itself.
    Maps.Add(map);
    auto* writer = new TClsDaqMM;
    if (!writer->SetOpenMemory(true, name)) {
        const int error = writer->Error();
        delete writer;
        DeleteMaps();
        RunFault = "the sample map of " + io.TagName + " cannot be opened" +
                   (error ? std::string(": ") + std::strerror(error) : std::string());
        TRACE_PLACE("TBSCUnit::addRunIO", kTraceFile);
        TraceMessage(2, "%d, unit SetOpenMemory fail!", Address);
        return false;
    }
    MapWriters.Add(writer);
    // An item that runs just because it was requested has no node in the acquisition list, so it
    // publishes through its own node.
    if (io.InDaqList == 0)
        io.DaqNode = io.IoNode;
    TIOList* target = NodePoint(io.DaqNode);
    if (!target)
        target = &io;
    // Name and writer go to the point behind DaqNode, which may be another object than io. Publish
    // looks the target up in the same way; a change here has to be made there too.
    target->MapName = name;
    target->MapWriter = writer;
    // A worker still ending the last run may be reading these marks.
    std::atomic_ref<uint8_t>(target->ReadOnce).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(io.ReadOnce).store(0, std::memory_order_relaxed);
    return true;
}

void TBSCUnit::DeleteMaps()
{
    // The writer pointers are cleared before the writers are deleted, so that Publish finds null
    // and not a freed object. Writers go before the maps they have open. Empty lists pass through
    // unharmed, so a second call or one after a half-made run is fine.
    for (TIOList& io : IOItems) {
        io.MapWriter = nullptr;
        if (TIOList* t = NodePoint(io.DaqNode))
            t->MapWriter = nullptr;
    }
    for (int i = MapWriters.Count - 1; i >= 0; --i) {
        MapWriters.Items[i]->SetOpenMemory(false, {});
        delete MapWriters.Items[i];
    }
    MapWriters.Clear();
    for (int i = Maps.Count - 1; i >= 0; --i) {
        Maps.Items[i]->CloseMapFile();
        delete Maps.Items[i];
    }
    Maps.Clear();
}

void TBSCUnit::SetAddress(int address)
{
    Address = address;
    // Without this a parked 2 would turn into 1 at the next connect, although it stems from the
    // former address.
    ReadAllState = 0;
}

void TBSCUnit::RepaintNode()
{
    if (Tree && Node)
        Tree->RepaintNode(Node);
}

void TBSCUnit::HostMessage(int level, const std::string& text)
{
    if (Trace)
        Trace->Send(level, "", text.c_str());
}

bool TBSCUnit::ThreadsRun()
{
    // Stops at the first thread that cannot be started; a thread started before it keeps running
    // and waits for its start event.
    for (vqx::TWorkerThread* t : {m_daqThread.get(), m_writeThread.get()})
        if (!t->Running() && !t->Start()) {
            HostMessage(4, Prefix() + (Device ? Device->ProductName : std::string()) +
                               " : the unit's threads could not start (no thread left to the program); the unit is "
                               "not read");
            return false;
        }
    return true;
}

// ---------------------------------------------------------------- threads

void TBSCUnit::DestroyThreads()
{
    TRACE_PLACE("TBSCUnit::DestroyDAQThread", kTraceFile);
    TraceMessage(0, "DestroyDAQThread 1");
    struct TPair {
        std::unique_ptr<vqx::TWorkerThread>& Thread;
        vqx::TEvent* Events[3];
    };
    // Each thread is listed with the events it can sleep on. An event added to a thread's waits
    // belongs here as well, or shutdown may have to sit out that wait.
    TPair pairs[2] = {{m_daqThread, {&SleepEvent, &ReplyEvent, &DAQStartEvent}},
                      {m_writeThread, {&WriteSleepEvent, &WriteReplyEvent, &WriteStartEvent}}};
    RunState = rsStopped;
    for (TPair& p : pairs) {
        if (!p.Thread)
            continue;
        p.Thread->Terminate();
        TRACE_PLACE("TBSCUnit::DestroyDAQThread", kTraceFile);
        TraceMessage(0, "stop thread bsc unit");
        // The thread may be in any of its waits; posted hand-overs keep running meanwhile.
        for (int tries = 0; tries < 500; ++tries) {
            // The events are set again in each round, since the thread may reset one or use up its
            // signal on the way to its next wait. The loop lasts at most about 500 * 20 ms = 10 s
            // per thread.
            for (vqx::TEvent* e : p.Events)
                e->Set();
            if (p.Thread->WaitFor(20))
                break;
        }
        PortLocked = false;
        p.Thread.reset();
        TRACE_PLACE("TBSCUnit::DestroyDAQThread", kTraceFile);
        TraceMessage(0, "close thread bsc unit");
    }
    TRACE_PLACE("TBSCUnit::DestroyDAQThread", kTraceFile);
    TraceMessage(0, "DestroyDAQThread 5");
}

void TBSCUnit::ThreadDAQCommExecute(vqx::TWorkerThread& thread)
{
    while (!thread.Terminated()) {
        // Waits in slices so that an ended thread never hangs on a lost signal.
        if (!DAQStartEvent.WaitFor(200))
            continue;
        if (thread.Terminated())
            break;
        TRACE_PLACE("TBSCUnit::ThreadDAQCommExecute", kTraceFile);
        TraceMessage(0, "THREAD 1");
        if (ThreadProc == tpReadParams)
            GetReadParamData(thread);
        else
            GetReadDAQData();
        TRACE_PLACE("TBSCUnit::ThreadDAQCommExecute", kTraceFile);
        TraceMessage(0, "THREAD 2");
        // GetReadDAQData does one pass over the items, and the thread signals itself for the next
        // one. A signal left standing after a stop does no harm there, as the pass returns at once
        // unless RunState is rsRunning.
        if (RunState == rsRunning)
            DAQStartEvent.Set();
        // A run whose items are all given up or read once would otherwise spin here.
        if (RunState == rsRunning && m_lastRequested == 0)
            SleepEvent.WaitFor(std::max(1, RepeatInterval.load()));
    }
}

void TBSCUnit::ThreadWriteCommExecute(vqx::TWorkerThread& thread)
{
    while (!thread.Terminated()) {
        if (!WriteStartEvent.WaitFor(200))
            continue;
        if (thread.Terminated())
            break;
        TRACE_PLACE("TBSCUnit::ThreadWriteCommExecute", kTraceFile);
        TraceMessage(0, "Write THREAD 1");
        // One signal leads to one call. Unlike the acquisition loop, nothing here sets the start
        // event again.
        SetWriteParamData(&thread);
        TRACE_PLACE("TBSCUnit::ThreadWriteCommExecute", kTraceFile);
        TraceMessage(0, "Write THREAD 2");
    }
}

void TBSCUnit::GetReadDAQData()
{
    // Stays 0 on the early returns below, so the calling loop pauses if the unit is still running.
    m_lastRequested = 0;
    if (RunState != rsRunning || !Protocol || !Device)
        return;
    int requested = 0, skipped = 0;
    Retrying = false;
    FailCount = 0;
    TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
    TraceMessage(0, "%d, bsc unit start thread 1 : %d", Address, IOItems.Count);
    const std::string prefix = Prefix();
    for (int i = 0; i < IOItems.Count; ++i) {
        TIOList& io = IOItems.Items[i];
        if (io.Available == 0 || !io.EnableState || TagStateOf(&io) == 0 || io.AccessMode == 1) {
            ++skipped;
            continue;
        }
        if (io.InDaqList != 1 && io.Requested != 1)
            continue;
        if (io.SignalKind == 1 && std::atomic_ref<uint8_t>(io.ReadOnce).load(std::memory_order_relaxed)) {
            ++skipped;  // an output item is read once per run
            continue;
        }
        const auto* p = static_cast<const TBscParamList*>(io.Param);

        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(4, "%d, bsc unit Lock-------------------1 wait", Address);
        PortLocked = true;
        Protocol->LockPort();
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(4, "%d, bsc unit Lock-------------------1 enter", Address);
        CycleWatch.Restart();
        // Waiting for the port can take as long as other units' requests, so a stop may have come
        // in the meantime. Every return from here to the release has to unlock the port, or the
        // other units would wait for it forever.
        if (RunState != rsRunning) {
            Protocol->UnlockPort();
            PortLocked = false;
            return;
        }
        // A pending write goes before the next read while this thread already holds the port. It
        // belongs to the device, so it may be another unit's write.
        if (Device->HasPendingWrite()) {
            TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
            TraceMessage(2, "%d, Write Param ", Address);
            Device->RunPendingWrite();
        }
        ++requested;
        CurrentIndex = i;
        if (RunState != rsRunning) {
            Protocol->UnlockPort();
            PortLocked = false;
            return;
        }
        const int frame = FrameTime;
        // The gap between frames counts from the port's stopwatch, so time already passed is taken
        // off: a frame time of 50 ms with 30 elapsed leaves a wait of 20. Without a stopwatch
        // there is no wait.
        const int wait = Protocol->PortStopwatch ? frame - static_cast<int>(Protocol->PortStopwatch->GetElapsed()) : 0;
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(4, "%d, bsc unit Lock-------------------2 enter : %d, %d, %d", Address, RunState.load(), frame,
                     wait);
        if (wait > 0) {
            // An old signal would end the pause at once and send the frame too early.
            SleepEvent.Reset();
            SleepEvent.WaitFor(wait);
            TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
            TraceMessage(4, "%d, bsc unit Lock-------------------2-1 wait enter : %d, %d", Address, frame, wait);
        }
        // The protocol object is shared, so the previous requester's handlers may still be set.
        // Replacing them is allowed only while the port lock is held.
        Protocol->FailEvent = TBSCProtocol::TResultEvent::Of<&TBSCUnit::OnCommReadFailResult>(this);
        Protocol->ResultEvent = TBSCProtocol::TResultEvent::Of<&TBSCUnit::OnCommReadResult>(this);
        // The count belongs to one item: a first attempt starts from 0, a repeated one carries on.
        // The node is repainted only when there was a count to remove.
        if (!Retrying) {
            if (RetryCount > 0) {
                RetryCount = 0;
                RepaintNode();
            } else {
                RetryCount = 0;
            }
        }
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(0, "%d, bsc unit start thread begin------", Address);
        // Armed before the frame goes out: the reply may be handed over before the send returns.
        intptr_t tag;
        const unsigned runSerial = m_runSerial.load();
        {
            std::lock_guard<std::mutex> g(m_replyLock);
            RequestWatch.Restart();
            ReplyDone = false;
            ReplyEvent.Reset();
            // The sequence is raised first, so that a repeated request for the same item gets a
            // new tag and a late reply to the former one no longer matches.
            tag = static_cast<intptr_t>((++m_sequence << kItemBits) | i);
            m_waitingTag = tag;
        }
        Protocol->SetRequestTag(tag);
        const int no = Device->ProtocolMode == 0 ? Protocol->ReadDataCRC(Address, p->Bank, p->CMD)
                                                 : Protocol->ReadDataBCC(Address, p->CMD);
        if (no > 0)
            TWzWaitForSingleObject::wait(ReplyEvent, Protocol->Timeout, prefix);
        bool done;
        {
            // Withdrawing the tag and reading ReplyDone under one lock leaves no gap: a hand-over
            // either finished before and is counted, or comes afterwards and is treated as late.
            std::lock_guard<std::mutex> g(m_replyLock);
            m_waitingTag = 0;
            done = ReplyDone;
        }
        if (no == 0) {
            // Nothing went out, and asking again would send nothing either.
            Protocol->UnlockPort();
            PortLocked = false;
            TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
            TraceMessage(2, "%d, unit request fail : \"%s\" (bank %d) does not fit the frame", Address, p->CMD.c_str(),
                         p->Bank);
            GiveUp(i);
            return;
        }
        // Abandoned while the port is still ours: after the release the protocol may already
        // carry another unit's request. A reply accepted by then is published by its own
        // hand-over, for this item.
        const bool ready = !done && !Protocol->TimeoutUnlessAccepted();
        // Three outcomes are possible now: done means the hand-over has run, ready means a reply
        // was accepted but its hand-over is still to come, and neither means the request was
        // abandoned as a time-out.
        if (ready)
            Protocol->DeliverAccepted(no);
        i = CurrentIndex;
        Protocol->UnlockPort();
        PortLocked = false;
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(0, "%d, bsc unit UnLock------------------------, %d", Address, done ? 1 : 0);
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(0, "%d, bsc unit start thread 3 : %d, %d", Address, i, RunState.load());
        // A stop since the request ended its wait: that is no time-out, also when a new run has
        // begun meanwhile, which starts its own cycle.
        if (RunState != rsRunning || m_runSerial.load() != runSerial) {
            TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
            TraceMessage(0, "%d, pause thread because bsc unit daq stop", Address);
            break;
        }
        if (!done) {
            TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
            TraceMessage(2, "%d, Result Fail, ok event run? %d", Address, ready ? 1 : 0);
            if (ready) {
                // The hand-over of that reply is on its way to the main thread and publishes it
                // for this item; the request counts as answered.
                TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
                TraceMessage(2, "%d, ResultOK!", Address);
                Retrying = false;
            } else {
                Retrying = true;
                ++RetryCount;
                RepaintNode();
                TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
                TraceMessage(2, "%d, unit timeout : %d, %d, %d, %d, %d", Address, FailCount.load(),
                             Protocol->Timeout.load(), RetryCount.load(), Protocol->Retry.load(), ready ? 1 : 0);
                HostMessage(3, std::to_string(Address) + ", Unit Timeout! " + std::to_string(RetryCount.load()) + ", " +
                                   Device->ProductName);
                const int retry = Protocol->Retry;
                // With Retry 3 the first and second failure ask again and the third gives up, so
                // three requests go out. Both 0 and 1 give up after the first, and -1 repeats
                // without end. Time-outs and failed replies raise the same count.
                if (retry != -1 && RetryCount >= retry) {
                    GiveUp(i);
                    return;
                }
            }
        }
        if (io.SignalKind == 1)
            std::atomic_ref<uint8_t>(io.ReadOnce).store(1, std::memory_order_relaxed);
        if (Retrying) {
            // Cancels the step of the loop: from item 4, i drops to 3 and comes back to 4. The
            // repeat must not raise requested a second time, as it is compared with FailCount
            // below.
            --i;
            --requested;
        }
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(0, "%d, bsc unit start thread 4 : %d, %d, %d", Address, i, Retrying.load() ? 1 : 0,
                     RetryCount.load());
        // The interval runs from getting the port for one item to the next item, not over the
        // whole list. With 500 ms and 120 used, 380 are waited; a request slower than the interval
        // is followed by no pause.
        const int rest = RepeatInterval - static_cast<int>(CycleWatch.GetElapsed());
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(4, "%d, unit wait time 6 : %d, %d, %d", Address, RepeatInterval.load(), rest, RunState.load());
        if (rest > 0 && RunState == rsRunning)
            TWzWaitForSingleObject::wait(SleepEvent, rest, prefix);
    }
    m_lastRequested = requested;
    TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
    TraceMessage(0, "%d, bsc unit start thread 5 : %d, %d, %d", Address, requested, skipped, FailCount.load());
    // The first test keeps a pass without requests, where 0 equals 0, from counting as a failure.
    // Failures that went through GiveUp have returned before this point, so the count here comes
    // from OnCommReadFailResult.
    if (requested > 0 && requested == FailCount) {
        ConnectState = csFailed;
        RunState = rsFailed;
        RepaintNode();
        TRACE_PLACE("TBSCUnit::GetReadDAQData", kTraceFile);
        TraceMessage(2, "%d, disconnected!", Address);
        HostMessage(4, std::to_string(Address) + ", Disconnected! " + Device->ProductName);
    }
}

void TBSCUnit::GiveUp(int i)
{
    // Runs on the acquisition thread after the port has been released. The invalid sample goes to
    // the log and not to the map, and PendingEnable remembers that the tag was switched off here,
    // so that the next SetDAQRun can switch it on again.
    Retrying = false;
    ++FailCount;
    TDAQData failed;
    failed.Valid = 0;
    AppendLog(i, failed);
    TRACE_PLACE("TBSCUnit::GiveUp", kTraceFile);
    TraceMessage(2, "%d, unit retry fail : %d", Address, FailCount.load());
    TIOList& io = IOItems.Items[i];
    SetTagState(io, 0);
    io.PendingEnable = 1;
    ConnectState = csFailed;
    RunState = rsFailed;
    RepaintNode();
    HostMessage(4, std::to_string(Address) + ", Unit Disconnected! " + Device->ProductName);
}

// ---------------------------------------------------------------- hand-over (main thread)

void TBSCUnit::OnCommReadResult(int value, int decimals, const std::string& text)
{
    const intptr_t tag = Protocol ? Protocol->HandOverTag() : 0;
    // The index comes from the tag and not from CurrentIndex, because the thread may have moved on
    // to another item by the time a late reply arrives.
    const int i = static_cast<int>(tag & ((intptr_t(1) << kItemBits) - 1));
    // Held until the sample is published, so the acquisition thread cannot see ReplyDone or leave
    // its request halfway through.
    std::lock_guard<std::mutex> g(m_replyLock);
    // A late hand-over publishes its sample for the item it answers, and wakes nobody.
    const bool current = tag != 0 && tag == m_waitingTag;
    if (current) {
        Retrying = false;
        RequestWatch.Restart();
    }
    // After a stop the maps are gone, so nothing is published. The thread is still woken, but
    // without ReplyDone, and leaves through its own check of the run state.
    if (RunState != rsRunning) {
        if (current)
            ReplyEvent.Set();
        return;
    }
    if (i >= 0 && i < IOItems.Count) {
        TDAQData s;
        s.Valid = 1;
        if (value == kNotANumber) {
            // A reply that is no number travels as text, and -1 decimals marks it.
            decimals = -1;
            vqx::CopyToField(s.Text, text, vqx::TFieldEnd::Open);
        }
        s.Decimals = decimals;
        // The protocol delivers an integer and the place of the point: 1234 with 2 decimals
        // becomes 12.34, while with 0 or -1 decimals the value stays as it is.
        s.Value = decimals > 0 ? value / std::pow(10.0, decimals) : value;
        IOItems.Items[i].Decimals = decimals;
        Publish(i, s);
    }
    if (current) {
        ReplyDone = true;
        TRACE_PLACE("TBSCUnit::OnCommReadResult", kTraceFile);
        TraceMessage(0, "%d, read result ok", Address);
        ReplyEvent.Set();
    }
}

void TBSCUnit::Publish(int i, const TDAQData& s)
{
    TIOList& io = IOItems.Items[i];
    TIOList* target = NodePoint(io.DaqNode);
    if (!target)
        target = &io;
    // Without a writer the sample still reaches the log.
    if (auto* writer = static_cast<TClsDaqMM*>(target->MapWriter))
        writer->WriteData(sizeof s, &s);
    AppendLog(i, s);
}

void TBSCUnit::OnCommReadFailResult(int, int, const std::string&)
{
    const intptr_t tag = Protocol ? Protocol->HandOverTag() : 0;
    std::lock_guard<std::mutex> g(m_replyLock);
    // A late failure is dropped, unlike a late result: the thread has already dealt with that
    // request, and counting it here would use up a retry twice.
    if (tag == 0 || tag != m_waitingTag)
        return;
    const int i = static_cast<int>(tag & ((intptr_t(1) << kItemBits) - 1));
    ++RetryCount;
    RepaintNode();
    const int retry = Protocol->Retry;
    // The same limit as for time-outs in GetReadDAQData; the two tests have to stay alike. This
    // one runs on the main thread while the acquisition thread waits for the answer.
    if (retry == -1 || RetryCount < retry) {
        Retrying = true;
        TRACE_PLACE("TBSCUnit::OnCommReadFailResult", kTraceFile);
        TraceMessage(2, "%d, unit retry : %d", Address, RetryCount.load());
    } else {
        Retrying = false;
        ++FailCount;
        TDAQData failed;
        failed.Valid = 0;
        AppendLog(i, failed);
        TRACE_PLACE("TBSCUnit::OnCommReadFailResult", kTraceFile);
        TraceMessage(2, "%d, unit retry fail : %d", Address, FailCount.load());
        if (i >= 0 && i < IOItems.Count) {
            TIOList& io = IOItems.Items[i];
            SetTagState(io, 0);
            io.PendingEnable = 1;
        }
        ConnectState = csFailed;
        RunState = rsFailed;
    }
    // Set for a failure too: it means that the request was answered, so the thread does not count
    // a time-out on top. Whether to ask again is told by Retrying, and giving up by RunState.
    ReplyDone = true;
    ReplyEvent.Set();
}

}  // namespace bscdev
