#include "ClsReadProp.h"

#include "ClsCommBase.h"
#include "Clstimecheck.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/ClsValueActions.h"

#include <chrono>

namespace mbdev {

namespace {
const char* const kTraceFile = "ClsReadProp";
// A one-time item is sent at most this often.
constexpr int kOneTimeSends = 3;
}  // namespace

TReadProp::TReadProp(TMbmCommProc* proc) : CommProc(proc), FLife(std::make_shared<int>(0))
{
    FThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadCommExecute(t); });
    FThread->Start();
}

TReadProp::~TReadProp()
{
    TRACE_PLACE("TReadProp::~TReadProp", kTraceFile);
    TraceMessage(0, "destory Read Prop 1 : %p", static_cast<void*>(this));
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

bool TReadProp::SetRun(bool start)
{
    if (start) {
        if (Run)
            return true;
        {
            std::lock_guard<std::mutex> l(FMutex);
            if (!FItems.Count)
                return false;
            FBusyDelay = 0;
        }
        Run = true;
        FRunEvent.Set();
        return true;
    }
    Run = false;
    {
        std::lock_guard<std::mutex> l(FMutex);
        FItems.Clear();
    }
    FReplyEvent.Set();
    FPauseEvent.Set();
    return false;
}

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
        if (!Enabled || !Run || !CommProc)
            continue;
        // Without a port nothing can be sent: the read fails like a refused one.
        const bool locked = CommProc->LockPort();
        if (locked) {
            // Frame spacing from the port's last traffic.
            int wait;
            {
                std::lock_guard<std::mutex> l(FMutex);
                const int frame = FBusyDelay > 0 ? FBusyDelay : (FrameInterval ? *FrameInterval : 0);
                wait = frame - static_cast<int>(CommProc->TrafficWatch->GetElapsed());
            }
            FPauseEvent.Reset();
            if (wait > 0 && Run && !FQuit)
                FPauseEvent.WaitFor(wait);
        }
        TMbComm item;
        {
            std::lock_guard<std::mutex> l(FMutex);
            if (!FItems.Count || !Run || FQuit) {
                if (locked)
                    CommProc->UnlockPort();
                continue;
            }
            item = FItems.Items[0];
            FReplied = false;
            FFailed = false;
            FAwaiting = true;
        }
        FReplyEvent.Reset();
        CommProc->SetDirectResult(TMbmCommProc::TResultEvent::Of<&TReadProp::OnCommReadResult>(this),
                                  TMbmCommProc::TFailEvent::Of<&TReadProp::OnCommReadFailResult>(this), FLife);
        const bool sent = locked && CommProc->SendRead(SlaveAddress, item.ObjType, item.Address, item.Count);
        if (sent)
            FReplyEvent.WaitFor(CommProc->MasterTimeout() + TMbmCommProc::kReplyMarginMs);
        {
            std::lock_guard<std::mutex> l(FMutex);
            // A refused send or a reply that never came counts as a failed read; a reply that
            // comes later is not taken for the next item.
            if (!FReplied)
                FFailed = true;
            FAwaiting = false;
        }
        if (locked)
            CommProc->UnlockPort();

        // One-time step.
        bool done = false;
        {
            std::lock_guard<std::mutex> l(FMutex);
            if (!FItems.Count)
                continue;
            TMbComm& first = FItems.Items[0];
            if (FFailed && first.RetryCount++ < kOneTimeSends - 1) {
                FBusyDelay = 0;
            } else {
                FItems.Delete(0);
                done = FItems.Count == 0;
            }
        }
        if (!done && Enabled && Run)
            FRunEvent.Set();
        if (done) {
            Run = false;
            TRACE_PLACE("TReadProp::SetModeCheck_OneTimeMode", kTraceFile);
            TraceMessage(2, "OneTime End ------------------------ : %p", static_cast<void*>(this));
            if (OnDelReadProp) {
                TDelEvent del = OnDelReadProp;
                vqx::PostToMainThread([del, this, life = std::weak_ptr<int>(FLife)] {
                    if (!life.expired())
                        del(this);
                });
            }
        }
    }
}

void TReadProp::OnCommReadResult(int length, const uint8_t* data)
{
    TMbComm item;
    {
        std::lock_guard<std::mutex> l(FMutex);
        if (!FAwaiting)
            return;
        if (length <= 0 || !FItems.Count) {
            FFailed = true;
            FReplied = true;
            FReplyEvent.Set();
            return;
        }
        FBusyDelay = 0;
        FFailed = false;
        item = FItems.Items[0];
    }
    uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | data[i];
    const auto v = static_cast<int64_t>(value);
    if (ReportAll || !item.ParamValue || v != item.ParamValue->ReadValue || v != item.ParamValue->Value) {
        if (OnReadResult)
            OnReadResult(length, data, 0, &item.Index, item.ParamValue);
        if (item.Mode == rmOneTime && OnActionsPropAll)
            OnActionsPropAll(item.Index);
    }
    {
        std::lock_guard<std::mutex> l(FMutex);
        FReplied = true;
    }
    FReplyEvent.Set();
}

void TReadProp::OnCommReadFailResult(int reason, const uint8_t* code)
{
    const int c = code ? *code : -1;
    TRACE_PLACE("TReadProp::OnCommReadFailResult", kTraceFile);
    TraceMessage(2, "unit OnCommReadFailResult fail : %d, %d", reason, c);
    {
        std::lock_guard<std::mutex> l(FMutex);
        // Only a busy device is asked again; any other failure drops the item.
        if (c == 6) {
            FFailed = true;
            FBusyDelay = 500;
        }
        FReplied = true;
    }
    FReplyEvent.Set();
}

}  // namespace mbdev
