/*
 * Reads a list of device parameters one at a time on its own worker thread, through the
 * port-locked request procedure. Callers fill the list with AddItem and start it with
 * SetRun(true), which wakes the worker; the worker takes the first item, waits out the frame
 * spacing, sends the read and sleeps until a callback signals it. One-time items leave the list
 * when they are settled, repeat items are read again until their value changes or a stop value
 * comes. The list and reply flags are guarded by FMutex; the events cut waits short on stop or
 * destruction.
 */
#include "ClsReadProp.h"

#include "ClsCommBase.h"
#include "Clstimecheck.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/ClsValueActions.h"

#include <chrono>
#include <cstdlib>

namespace mbdev {

namespace {
const char* const kTraceFile = "ClsReadProp";
// A one-time item is sent at most this often.
constexpr int kOneTimeSends = 3;
}  // namespace

TReadProp::TReadProp(TMbmCommProc* proc) : CommProc(proc), FLife(std::make_shared<int>(0))
{
    // FThread is the last member declared, so the mutex, events and flags the worker uses exist
    // before its first pass.
    FThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadCommExecute(t); });
    FThread->Start();
}

TReadProp::~TReadProp()
{
    TRACE_PLACE("TReadProp::~TReadProp", kTraceFile);
    TraceMessage(0, "destory Read Prop 1 : %p", static_cast<void*>(this));
    // Run and FQuit change before the events are set, so a worker that wakes finds a reason to
    // leave. The join must end before any member goes, since the worker uses them to its last
    // pass.
    SetRun(false);
    FQuit = true;
    FPauseEvent.Set();
    FReplyEvent.Set();
    FRunEvent.Set();
    FThread->Terminate();
    FThread->WaitFor(-1);
    FThread.reset();
    FLife.reset();
}

void TReadProp::AddItem(int objType, int address, int count, int mode, int index, const std::string& stopValues,
                        TParamValue* value)
{
    std::lock_guard<std::mutex> l(FMutex);
    // Adding does not wake the worker: a running one meets the item once it is first in the list,
    // an idle one needs SetRun(true).
    FItems.Add(TMbComm{objType, address, count, mode, index, 0, stopValues, value});
}

int TReadProp::GetFirstItemIndex()
{
    std::lock_guard<std::mutex> l(FMutex);
    return FItems.Count ? FItems.Items[0].Index : -1;
}

int TReadProp::ItemCount()
{
    std::lock_guard<std::mutex> l(FMutex);
    return FItems.Count;
}

TMbComm TReadProp::ItemAt(int index)
{
    std::lock_guard<std::mutex> l(FMutex);
    return index >= 0 && index < FItems.Count ? FItems.Items[index] : TMbComm();
}

// Returns whether the object runs after the call: true when started or already running, false for
// an empty list and for a stop. A stop also drops the items that are still waiting.
bool TReadProp::SetRun(bool start)
{
    TRACE_PLACE("TReadProp::SetRun", kTraceFile);
    if (start) {
        TraceMessage(4, "Read Prop Run Start : %p, %d, %d", static_cast<void*>(this), Run ? 1 : 0, ItemCount());
        if (Run)
            return true;
        {
            std::lock_guard<std::mutex> l(FMutex);
            if (!FItems.Count)
                return false;
            TraceMessage(0, "Read Prop Run Start Num : %p, %d ---------- ", static_cast<void*>(this), FItems.Count);
            for (int i = 0; i < FItems.Count; ++i)
                TraceMessage(0, "  %02d. Read Prop Index : %p, %d", i + 1, static_cast<void*>(this),
                             FItems.Items[i].Index);
            // A new start does not inherit the delay of an earlier busy answer.
            FBusyDelay = 0;
        }
        // Run goes first: the worker tests it right after waking and would go back to idling if it
        // were still false.
        Run = true;
        FRunEvent.Set();
        return true;
    }
    // Run must be false before ClearList, which refuses to empty the list of an enabled, running
    // object.
    Run = false;
    FReplyEvent.Set();
    FPauseEvent.Set();
    ClearList();
    return false;
}

bool TReadProp::ClearList()
{
    TRACE_PLACE("TReadProp::ClearList", kTraceFile);
    if (Enabled && Run) {
        TraceMessage(0, "Read Prop Clear Cancel!");
        return false;
    }
    {
        // The worker reads a copy of the item in flight, so emptying the list frees nothing it holds.
        std::lock_guard<std::mutex> l(FMutex);
        FItems.Clear();
    }
    TraceMessage(0, "Read Prop Clear Ok!");
    return true;
}

void TReadProp::SetEnabled(bool enabled)
{
    Enabled = enabled;
    if (!enabled) {
        FPauseEvent.Set();
        FReplyEvent.Set();
        return;
    }
    // A start that came before the connect is taken up now.
    bool starved;
    {
        std::lock_guard<std::mutex> l(FMutex);
        starved = FStarved;
        FStarved = false;
    }
    if (starved && Run)
        FRunEvent.Set();
}

// Compares value with the decimal number before each slash. A token that is empty or not wholly a
// number counts as -1. With "3/7/9" the 3 and the 7 are tested, while 9 has no slash after it and
// does not match.
bool TReadProp::IsStopValue(const std::string& stopValues, int64_t value)
{
    std::string rest = stopValues;
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
        const std::string token = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
        char* end = nullptr;
        long v = std::strtol(token.c_str(), &end, 10);
        if (token.empty() || *end != 0)
            v = -1;
        if (static_cast<int64_t>(static_cast<int32_t>(v)) == value)
            return true;
    }
    return false;
}

// One pass of the loop handles one read. A pass that ends without setting FRunEvent leaves the
// worker idle until SetRun or SetEnabled wakes it; the 200 ms wait bounds how long a quit can go
// unseen.
void TReadProp::ThreadCommExecute(vqx::TWorkerThread& thread)
{
    for (;;) {
        if (!FRunEvent.WaitFor(200)) {
            if (FQuit || thread.Terminated())
                return;
            continue;
        }
        if (FQuit || thread.Terminated())
            return;
        if (!Run || !CommProc)
            continue;
        if (!Enabled) {
            // Not connected yet: the object waits for the connect instead of ending for good.
            std::lock_guard<std::mutex> l(FMutex);
            FStarved = true;
            continue;
        }
        TRACE_PLACE("TReadProp::ThreadCommExecute", kTraceFile);
        TraceMessage(0, "Read Prop Start 1 : %d, %p, %d", ItemCount(), static_cast<void*>(this), Run ? 1 : 0);
        // Without a port nothing can be sent: the read fails like a refused one.
        const bool locked = CommProc->LockPort();
        if (locked) {
            // Frame spacing from the port's last traffic; after a busy answer the busy delay.
            int wait;
            {
                std::lock_guard<std::mutex> l(FMutex);
                // With a frame time of 50 ms and 30 ms since the last traffic the wait is 20 ms;
                // with a busy delay of 500 ms and 120 ms gone it is 380 ms. Zero or less means no
                // pause.
                const int frame = FBusyDelay > 0 ? FBusyDelay : (FrameInterval ? *FrameInterval : 0);
                wait = frame - static_cast<int>(CommProc->TrafficWatch->GetElapsed());
            }
            LastFrameWait = wait > 0 ? wait : 0;
            TRACE_PLACE("TReadProp::ThreadCommExecute", kTraceFile);
            TraceMessage(0, "Read Prop Start 4 : %d, %d, %p", Run ? 1 : 0, wait, static_cast<void*>(this));
            // An old signal is dropped before Run and FQuit are tested. A stop changes its flag
            // before it sets the event, so it is seen either by the test or by the wait.
            FPauseEvent.Reset();
            if (wait > 0 && Run && !FQuit)
                FPauseEvent.WaitFor(wait);
        }
        TMbComm item;
        {
            std::lock_guard<std::mutex> l(FMutex);
            // The list may have been emptied during the pause, so it is tested again, and the port
            // is given back before this pass is abandoned.
            if (!FItems.Count || !Run || FQuit) {
                if (locked)
                    CommProc->UnlockPort();
                continue;
            }
            item = FItems.Items[0];
            FReplied = false;
            FFailed = false;
            FChanged = false;
            // The flags, the event and the callbacks are all prepared before the send, so that
            // even an immediate reply is accepted.
            FAwaiting = true;
        }
        if (item.Mode == rmRepeat)
            FCycleWatch.Restart();
        FReplyEvent.Reset();
        CommProc->SetDirectResult(TMbmCommProc::TResultEvent::Of<&TReadProp::OnCommReadResult>(this),
                                  TMbmCommProc::TFailEvent::Of<&TReadProp::OnCommReadFailResult>(this), FLife);
        const bool sent = locked && CommProc->SendRead(SlaveAddress, item.ObjType, item.Address, item.Count);
        // Counts attempts: a pass without the port or with a refused send adds one too.
        ++Sends;
        if (sent)
            FReplyEvent.WaitFor(CommProc->MasterTimeout() + TMbmCommProc::kReplyMarginMs);
        bool failed, changed;
        {
            std::lock_guard<std::mutex> l(FMutex);
            // A refused send or a reply that never came counts as a failed read; a reply that
            // comes later is not taken for the next item.
            if (!FReplied)
                FFailed = true;
            FAwaiting = false;
            failed = FFailed;
            changed = FChanged;
        }
        if (locked)
            CommProc->UnlockPort();

        if (item.Mode == rmOneTime) {
            bool done = false;
            {
                std::lock_guard<std::mutex> l(FMutex);
                if (!FItems.Count)
                    continue;
                TMbComm& first = FItems.Items[0];
                // The old count is compared with 2: failures at counts 0 and 1 keep the item for
                // another pass, the one at count 2 removes it, which makes three sends.
                if (failed && first.RetryCount++ < kOneTimeSends - 1) {
                    FBusyDelay = 0;
                } else {
                    FItems.Delete(0);
                    done = FItems.Count == 0;
                }
            }
            if (done) {
                Run = false;
                TRACE_PLACE("TReadProp::SetModeCheck_OneTimeMode", kTraceFile);
                TraceMessage(2, "OneTime End ------------------------ : %p", static_cast<void*>(this));
                // The handler runs on this worker thread, and the destructor joins that thread, so
                // the handler must hand the deletion to another thread.
                if (OnDelReadProp)
                    OnDelReadProp(this);
                continue;
            }
        } else if (item.Mode == rmRepeat) {
            if (!failed) {
                if (changed) {
                    // The unit runs the rules of the parameter; the object idles until started again.
                    if (OnPropAct)
                        OnPropAct(item.Index);
                    continue;
                }
                // The cycle is timed from before the send, so the interval runs from read to read:
                // 1000 ms with 180 ms used leaves 820 ms to wait. A failed read skips this rest.
                const int rest = RepeatInterval - static_cast<int>(FCycleWatch.GetElapsed());
                TRACE_PLACE("TReadProp::SetModeCheck_RepeateMode", kTraceFile);
                TraceMessage(0, "Repeat Wait : %d, %p", rest, static_cast<void*>(this));
                if (rest > 0 && Run && !FQuit)
                    FPauseEvent.WaitFor(rest);
            }
        } else {
            continue;
        }
        if (Enabled && Run)
            FRunEvent.Set();
    }
}

void TReadProp::OnCommReadResult(int length, const uint8_t* data)
{
    TMbComm item;
    {
        std::lock_guard<std::mutex> l(FMutex);
        // Drops an answer that comes after the worker gave up, and a second answer to the same
        // read.
        if (!FAwaiting || FReplied)
            return;
        if (length <= 0 || !FItems.Count) {
            FFailed = true;
            FReplied = true;
            FReplyEvent.Set();
            return;
        }
        FBusyDelay = 0;
        FFailed = false;
        // The item is copied so that the handlers run without FMutex. It is not recursive, and
        // SetRepeateMode locks it again.
        item = FItems.Items[0];
    }
    uint64_t value = 0;
    // The first byte is the highest: 01 2C gives 300. No sign is applied, so FF FF is 65535; of
    // more than eight bytes the last eight remain.
    for (int i = 0; i < length; ++i)
        value = (value << 8) | data[i];
    if (item.Mode == rmOneTime)
        SetOneTimeMode(item, length, data, static_cast<int64_t>(value));
    else
        SetRepeateMode(item, static_cast<int64_t>(value));
    {
        std::lock_guard<std::mutex> l(FMutex);
        // Set after the handlers, so the worker is not woken to judge the item while they still
        // work on it.
        FReplied = true;
    }
    FReplyEvent.Set();
}

void TReadProp::SetOneTimeMode(TMbComm& item, int length, const uint8_t* data, int64_t v)
{
    // A value equal to both the read and the held one is not reported, unless ReportAll is set or
    // the item has no value object.
    if (!ReportAll && item.ParamValue && v == item.ParamValue->ReadValue && v == item.ParamValue->Value)
        return;
    if (OnReadResult)
        OnReadResult(length, data, 0, &item.Index, item.ParamValue);
    TRACE_PLACE("TReadProp::SetOneTimeMode", kTraceFile);
    TraceMessage(0, "OneTimeMode : %p, %d", static_cast<void*>(this), item.Index);
    if (OnActionsPropAll)
        OnActionsPropAll(item.Index);
    if (OnSetPropData)
        OnSetPropData(-1);
}

void TReadProp::SetRepeateMode(TMbComm& item, int64_t v)
{
    TParamValue* pv = item.ParamValue;
    if (IsStopValue(item.StopValues, v)) {
        TRACE_PLACE("TReadProp::SetRepeateMode", kTraceFile);
        TraceMessage(0, "Repeat Stop Condition : %d, %p", item.Index, static_cast<void*>(this));
        Run = false;
        if (pv && pv->ReadValue != v)
            pv->ReadValue = pv->Value = v;
        // A stop value counts as a change even when the stored value was the same, so the worker
        // still calls OnPropAct for it.
        std::lock_guard<std::mutex> l(FMutex);
        FChanged = true;
        return;
    }
    if (pv && pv->ReadValue != v) {
        pv->ReadValue = pv->Value = v;
        std::lock_guard<std::mutex> l(FMutex);
        FChanged = true;
    }
}

void TReadProp::OnCommReadFailResult(int reason, const uint8_t* code)
{
    const int c = code ? *code : -1;
    TRACE_PLACE("TReadProp::OnCommReadFailResult", kTraceFile);
    TraceMessage(2, "unit OnCommReadFailResult fail : %d, %d", reason, c);
    {
        std::lock_guard<std::mutex> l(FMutex);
        // Only a busy device is asked again; any other failure drops a one-time item.
        if (c == 6) {
            FFailed = true;
            FBusyDelay = kBusyDelayMs;
        }
        // Other failures leave FFailed false: the worker treats the pass as settled, removing a
        // one-time item and letting a repeat item wait out its interval.
        FReplied = true;
    }
    FReplyEvent.Set();
}

}  // namespace mbdev
