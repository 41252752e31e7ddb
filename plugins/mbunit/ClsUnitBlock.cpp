// The block road: one request over the polled points' registers (or a few, when the span is
// too long for one), each point taking its own registers out of the reply that holds them (or
// the description's script converting the block).
#include "ClsInterface.h"
#include "ClsUnitRoads.h"

#include "Tracedaq.h"
#include "model/ClsDeviceBase.h"

#include <algorithm>

namespace mbunit {

using mbdev::TMBParamList;

void ClsInterface::GetReadIOsData()
{
    if (State != stRunning)
        return;
    FCycleTimer.Restart();
    if (!RetryPending && RetryCount > 0) {
        RetryCount = 0;
        RepaintLater();
    }
    const TMBParamList* low = ParamOf(Unit->Points().Items[LowestIndex]);
    for (const TReadBlock& block : Blocks) {
        if (!Unit->Requests()->LockPort())
            return;
        FrameWait(Unit->FrameMs());
        FReplyEvent.Reset();
        FReadStart = block.Start;
        const bool replied = SendAndTake(low ? low->R : mbdev::otHolding, block.Start, block.Count, rdBlock);
        Unit->Requests()->UnlockPort();
        if (replied)
            OnCommReadResultIOs(FReplyLength, FReply);
        // A failed block is retried with the whole cycle.
        if (State != stRunning || RetryPending)
            break;
    }
    if (State == stRunning && !RetryPending)
        LogUnaddressable();
    if (State != stRunning)
        return;
    const int wait = static_cast<int>((RetryPending ? 100 : Unit->RepeatMs()) - FCycleTimer.GetElapsed());
    if (wait > 0)
        FInterruptEvent.WaitFor(wait);
}

void ClsInterface::OnCommReadResultIOs(int n, const uint8_t* b)
{
    RetryPending = false;
    if (n != 0 && Unit && Unit->Description() && Unit->Description()->LuaEnable && GetLuaDataIO(n, b)) {
        // The script converted the block.
    } else if (n != 0 && Unit) {
        std::lock_guard<std::mutex> lock(FPublishLock);
        if (State == stRunning) {
            // Each polled point takes its registers out of the block by its own address.
            const auto log = Log.Hold();
            BeginReply();
            TTList<TIOList>& ios = Unit->Points();
            WalkPrefetching(ios, Log, ios.Count, [](int i) { return i; }, [&](int i) {
                TIOList& io = ios.Items[i];
                const TMBParamList* p = ParamOf(io);
                if (!p || !Polled(io, false))
                    return;
                const int at = 2 * (FirstRegister(i) - FReadStart);
                const int len = 2 * std::max(1, p->Size);
                if (at >= 0 && at + len <= n)
                    ConvertIOReply(i, len, b + at);
            });
        }
    }
    FReplied = true;
    FReplyEvent.Set();
}

}  // namespace mbunit
