// The connection check: the check item read on the worker, its reply judged, retries timed.
#include "ClsInterface.h"
#include "ClsUnitRoads.h"

#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/ClsDeviceBase.h"

#include <QTimer>

#include <algorithm>

namespace mbunit {

using mbdev::TMBParamList;

// Every verdict of the check goes through here, so FVerdict can tell the end of
// GetConnectCheckData whether one was already given. The callers pass 1 for a pass, -1 for a
// refusal or used-up retries, 3 for a failed request that will be retried and 0 when checking has
// stopped; -1 as a version means none was read.
void ClsInterface::ReportCheck(int result, const std::string& model, int hardware, int software)
{
    FVerdict = true;
    // The device unit takes the software version before the hardware version.
    Unit->SetConnectCheckResult(result, model, software, hardware);
}

// Holds the port through the whole run and reads the check items one after another. The two result
// handlers judge each reply and hand back their findings through FReplied, FailedCheck and
// FVerdict, with FReplyEvent waking this loop.
void ClsInterface::GetConnectCheckData()
{
    mbdev::IUnitRequests* proc = Unit->Requests();
    if (!proc->LockPort()) {
        // No port to ask through: the check fails as a request would.
        OnCommReadFailResultCheckConnect(1, nullptr);
        return;
    }
    // Checking may have been cleared while LockPort waited.
    if (!Checking) {
        proc->UnlockPort();
        return;
    }
    TTimeCounter* watch = proc->TrafficClock();
    // Keeps the frame gap to the last traffic: with a gap of 20 ms and 5 ms elapsed it waits 15.
    // Without a clock the difference is 0 and there is no wait.
    const int wait = static_cast<int>(Unit->FrameMs() - (watch ? watch->GetElapsed() : Unit->FrameMs()));
    if (wait > 0) {
        FReplyEvent.Reset();
        FReplyEvent.WaitFor(wait);
    }
    proc->SetDirectResult(
        mbdev::IUnitRequests::TResultEvent::Of<&ClsInterface::OnCommReadResultCheckConnect>(this),
        mbdev::IUnitRequests::TFailEvent::Of<&ClsInterface::OnCommReadFailResultCheckConnect>(this), FLife);
    TRACE_PLACE("ClsInterface::GetConnectCheckData", kTraceFile);
    TraceMessage(1, "%d, mbm unit connect check thread 1", Unit->SlaveAddress());
    // OnRetryTimer measures its 100 ms from this start.
    FCycleTimer.Restart();
    FReplyEvent.Reset();
    FVerdict = false;
    bool allAnswered = true;
    const mbdev::TParamProp& check = Unit->Description()->ParamProps[mbdev::pgCheck];
    for (int i = 0; i < check.Params.Count && Unit->CheckState() != -1 && Checking; ++i) {
        const TMBParamList* p = check.Params.Items[i];
        // Set before the send, because the reply handler judges the bytes by this item.
        FCheckItem = p;
        CurrentIndex = p->PropIndex;
        // An address in the check's own row takes precedence over the parameter's.
        const int address = i < check.Rows.Count ? check.Rows.Items[i].Address : p->Address;
        TRACE_PLACE("ClsInterface::GetConnectCheckData", kTraceFile);
        TraceMessage(0, "%d, mbm unit connect check thread 2 : %d, %d, %04X", Unit->SlaveAddress(), i,
                     Unit->SlaveAddress(), p->Address);
        FReplied = false;
        // The read begins two registers early, as the versions stand ahead of the item. For
        // address 102 and size 8 it asks for 10 registers from 100: bytes 0-1 are the hardware
        // version, 2-3 the software version, and the item starts at byte 4.
        if (!proc->SendRead(Unit->SlaveAddress(), p->R, address - 2, std::max(1, p->Size) + 2)) {
            OnCommReadFailResultCheckConnect(1, nullptr);
            allAnswered = false;
            break;
        }
        // FReplied is looked at again after a timeout, so a reply landing just as the wait ends
        // still counts. Otherwise the request is forgotten before the failure is reported.
        if (!FReplyEvent.WaitFor(proc->MasterTimeout() + kReplyMarginMs) && !FReplied) {
            proc->Forget(this);
            OnCommReadFailResultCheckConnect(1, nullptr);
            allAnswered = false;
            break;
        }
        // Set by either handler, on a refusal or a failed request; the remaining items are then
        // not asked.
        if (FailedCheck) {
            allAnswered = false;
            break;
        }
    }
    // Number items only refuse a unit; when every item answered and none refused, the unit
    // passes, or the connect would wait for a verdict that never comes.
    if (allAnswered && check.Params.Count > 0 && !FVerdict && Checking &&
        (Unit->CheckState() == 2 || Unit->CheckState() == 3))
        ReportCheck(1, {}, FLastHardware, FLastSoftware);
    FailedCheck = false;
    // The breaks in the loop lead here instead of returning, since the port must be released after
    // any outcome.
    proc->UnlockPort();
    TRACE_PLACE("ClsInterface::GetConnectCheckData", kTraceFile);
    TraceMessage(0, "%d, mbm unit UnLock------------------------", Unit->SlaveAddress());
}

// Judges one reply against FCheckItem. A string item can pass or refuse the unit at once; a number
// item can only refuse it. An empty reply gives no verdict, yet counts as answered. Each path ends
// by setting FReplyEvent.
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
    TraceMessage(0, "%d, modbus unit CheckConnect ok %d : %d", Unit->SlaveAddress(), CurrentIndex.load(), n);
    const TMBParamList* p = FCheckItem;
    if (n > 0 && p) {
        RetryCount = 0;
        if (p->ParamType == mbdev::dtString) {
            const int hardware = n >= 2 ? b[0] * 256 + b[1] : -1;
            const int software = n >= 4 ? b[2] * 256 + b[3] : -1;
            std::string text;
            // The text follows the two version registers and ends at the first zero byte or with
            // the reply.
            for (int k = 4; k < n && b[k]; ++k)
                text += static_cast<char>(b[k]);
            // Control characters count as blank too; taking the byte as unsigned keeps those from
            // 128 up out of it.
            auto blank = [](unsigned char c) { return c <= ' '; };
            while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
                text.pop_back();
            size_t from = 0;
            while (from < text.size() && blank(static_cast<unsigned char>(text[from])))
                ++from;
            CheckText = text.substr(from);
            TRACE_PLACE("ClsInterface::OnCommReadResultCheckConnect", kTraceFile);
            TraceMessage(0, "%d, check device : %s, %s", Unit->SlaveAddress(), CheckText.c_str(),
                         p->DefValue.Text.c_str());
            // The expected text may stand anywhere in the reply: "AB-1" accepts "AB-10".
            if (CheckText.find(p->DefValue.Text) != std::string::npos) {
                if (Unit->CheckState() == 2 || Unit->CheckState() == 3)
                    ReportCheck(1, CheckText, hardware, software);
            } else {
                ReportCheck(-1, {}, -1, -1);
                FailedCheck = true;
            }
        } else if (p->ParamType >= mbdev::dtList && p->ParamType <= mbdev::dtTwoState && p->ParamType != mbdev::dtString) {
            // Kept for the pass that GetConnectCheckData reports once all items have answered.
            FLastHardware = n >= 2 ? b[0] * 256 + b[1] : -1;
            FLastSoftware = n >= 4 ? b[2] * 256 + b[3] : -1;
            int64_t v = 0;
            switch (p->ParamType) {
            case mbdev::dtInt8: v = Accumulate(b, n, 8, true); break;
            case mbdev::dtUInt8: v = Accumulate(b, n, 8, false); break;
            case mbdev::dtInt16: v = Accumulate(b, n, 16, true); break;
            case mbdev::dtUInt16: v = Accumulate(b, n, 16, false); break;
            case mbdev::dtInt32: {
                // Every byte at its full position in 64 bits: the last eight bytes remain.
                uint64_t w = 0;
                for (int k = 0; k < n; ++k)
                    w = w << 8 | b[k];
                v = static_cast<int64_t>(w);
                break;
            }
            case mbdev::dtUInt32: v = Accumulate(b, n, 32, false); break;
            default: v = Accumulate(b, n, 32, true); break;
            }
            // Equality refuses the unit. Another value reports nothing here, leaving the verdict
            // to the later items or the end of the loop.
            if (v == p->DefValue.Value) {
                ReportCheck(-1, {}, -1, -1);
                FailedCheck = true;
            }
        }
    }
    // Set last, so that the waiting loop finds FailedCheck and the verdict already in place.
    FReplyEvent.Set();
}

// Called for a failed request, and directly by GetConnectCheckData when the port, the send or the
// wait fails. While checking goes on it arranges a retry; otherwise it reports 0.
void ClsInterface::OnCommReadFailResultCheckConnect(int, const uint8_t*)
{
    TRACE_PLACE("ClsInterface::OnCommReadFailResultCheckConnect", kTraceFile);
    TraceMessage(2, "%d, unit OnCommReadFailResultCheckConnect fail : %d", Unit ? Unit->SlaveAddress() : 0, -1);
    FReplied = true;
    FailedCheck = true;
    if (Checking && Unit) {
        ReportCheck(3, {}, -1, -1);
        FReplyEvent.Set();
        // A QTimer must be started on its own thread, hence the post. The weak FLife keeps the
        // posted call from touching an object that is gone by then.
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

// Decides after a failed check whether to ask again or give up.
void ClsInterface::OnRetryTimer()
{
    if (!Unit)
        return;
    if (!Checking) {
        ReportCheck(0, {}, -1, -1);
        return;
    }
    if (Unit->CheckState() == 0) {
        TRACE_PLACE("ClsInterface::OnRetryTimer", kTraceFile);
        TraceMessage(4, "%d, Retry Connection Disconnected", Unit->SlaveAddress());
        return;
    }
    // Counts failures since the last reply with data, which resets it. With a limit of 3, the
    // first two start a new check and the third reports -1.
    const int count = ++RetryCount;
    Unit->RepaintNode();
    if (RetryLimit() > count) {
        // State 3 is one of the two in which a check may report a pass, so it is set before the
        // worker starts.
        Unit->SetCheckState(3);
        Unit->RepaintNode();
        TRACE_PLACE("ClsInterface::OnRetryTimer", kTraceFile);
        TraceMessage(0, "%d, Retry Connect Check : %d, %d", Unit->SlaveAddress(), count, Checking ? 1 : 0);
        if (TWzTrace* trace = Unit->TraceOut())
            trace->Send(3, "",
                        (std::to_string(Unit->SlaveAddress()) + ", Retry Connect Check : " + std::to_string(count) +
                         ", " + Unit->ModelText())
                            .c_str());
        // The check starts again 100 ms after the last one began, from the worker.
        const int wait = static_cast<int>(100 - FCycleTimer.GetElapsed());
        // If the last check began 70 ms ago, 30 remain; after 100 ms or more the delay is 0.
        FRetryDelayMs = wait > 0 ? wait : 0;
        FWorkKind = wkCheck;
        // The delay and the kind of work must be stored before this event wakes the worker.
        FGoEvent.Set();
    } else {
        ReportCheck(-1, {}, -1, -1);
    }
}

}  // namespace mbunit
