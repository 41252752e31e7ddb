// The per-point road: one request per polled point, its reply converted alone.
#include "ClsInterface.h"
#include "ClsUnitRoads.h"

#include "Tracedaq.h"
#include "model/ClsDeviceBase.h"

#include <algorithm>

namespace mbunit {

using mbdev::TMBParamList;

// Makes one pass over the points. The loop position is shared through CurrentIndex: it is set
// before the send, and OnCommReadResult replaces it with what ConvertIOReply returns.
void ClsInterface::GetReadIOData()
{
    if (State != stRunning)
        return;
    RetryPending = false;
    FailedCount = 0;
    TTList<TIOList>& ios = Unit->Points();
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
        TraceMessage(0, "%d, mbm unit start thread 1 : %d", Unit->SlaveAddress(), ios.Count);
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
        // Counted as skipped, not attempted, so such a point cannot tip the all-failed test at the
        // end; its log channel still gets an invalid sample.
        if (!Addressable(i)) {
            ++skipped;
            TDAQData invalid;
            invalid.Valid = 0;
            Log.Append(i, invalid);
            continue;
        }
        ++attempts;
        CurrentIndex = i;
        FReplyEvent.Reset();
        if (!Unit->Requests()->LockPort())
            return;
        // A stop may have come while this thread waited for the port, which has to be given back
        // before leaving.
        if (State != stRunning) {
            Unit->Requests()->UnlockPort();
            return;
        }
        FrameWait(Unit->FrameMs());
        const int start = FirstRegister(i);
        if (!RetryPending && RetryCount > 0) {
            RetryCount = 0;
            RepaintLater();
        }
        const bool replied = SendAndTake(p->R, start, std::max(1, p->Size), rdPoint);
        // Given back before the conversion, so other users of the port need not wait for it.
        Unit->Requests()->UnlockPort();
        if (replied)
            OnCommReadResult(FReplyLength, FReply);
        if (State != stRunning) {
            TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
            TraceMessage(0, "pause thread because mbm unit daq stop");
            break;
        }
        if (io.SignalKind == 1)
            io.ReadOnce = 1;
        // If the conversion moved CurrentIndex from 4 to 6, the loop goes on at 7. A retry at 4
        // steps back to 3, so ++i asks 4 again, and the request is taken out of the attempts.
        i = CurrentIndex;
        if (RetryPending) {
            --i;
            --attempts;
        }
    }
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOData", kTraceFile);
        TraceMessage(0, "%d, mbm unit start thread 5 : %d, %d, %d", Unit->SlaveAddress(), attempts, skipped,
                     FailedCount.load());
    }
    if (State != stRunning)
        return;
    // Five attempts with five failures fail the unit; one answer among them, or no attempt at all,
    // does not.
    if (attempts > 0 && attempts == FailedCount) {
        Unit->SetConnectCheckResult(-1, {}, -1, -1);
        State = stFailed;
        return;
    }
    // With a repeat time of 1000 ms and 300 ms used, 700 ms remain; a longer cycle gets no wait.
    const int wait = static_cast<int>(Unit->RepeatMs() - FCycleTimer.GetElapsed());
    if (wait > 0 && State == stRunning)
        FInterruptEvent.WaitFor(wait);
}

// An empty reply converts nothing but still counts as replied. State is tested under FPublishLock.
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

}  // namespace mbunit
