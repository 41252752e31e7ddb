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
    if (FBlocksSerial.load(std::memory_order_acquire) != FCycleBlocksSerial) {
        // A new run sets the blocks anew, maybe while this cycle of the last run still goes on:
        // the cycles take their own copy, anew only after such a change.
        std::lock_guard<std::mutex> lock(FBlocksLock);
        FCycleBlocks = Blocks;
        FCycleLowestIndex = LowestIndex;
        FCycleBlocksSerial = FBlocksSerial.load(std::memory_order_relaxed);
    }
    const TMBParamList* low = ParamOf(Unit->Points().Items[FCycleLowestIndex]);
    for (const TReadBlock& block : FCycleBlocks) {
        if (!Unit->Requests()->LockPort())
            return;
        FrameWait(Unit->FrameMs());
        // The reply is taken inside the send on this thread: no wait for ReplyEvent follows, and
        // every wait for it resets it first, so the event is neither reset nor set per block.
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
    // A repeat interval of 0 leaves nothing to wait whatever the cycle took: no clock is read.
    const int interval = RetryPending ? 100 : Unit->RepeatMs();
    const int wait = interval > 0 ? static_cast<int>(interval - FCycleTimer.GetElapsed()) : 0;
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
            const TBlockPlan& plan = BlockPlan();
            const auto log = Log.Hold();
            BeginReply();
            ConvertBlock(plan, n, b);
        }
    }
    FReplied = true;
}

const ClsInterface::TBlockPlan& ClsInterface::BlockPlan()
{
    TTList<TIOList>& ios = Unit->Points();
    const unsigned run = FRun;
    TBlockPlan& plan = FBlockPlan;
    if (plan.Run == run && plan.Maps == FMapsSerial && plan.Points == ios.Items && plan.Count == ios.Count &&
        plan.Description == Unit->Description())
        return plan;
    plan.Run = run;
    plan.Maps = FMapsSerial;
    plan.Points = ios.Items;
    plan.Count = ios.Count;
    plan.Description = Unit->Description();
    plan.Items.clear();
    plan.Unaddressable.clear();
    for (int i = 0; i < ios.Count; ++i) {
        TIOList& io = ios.Items[i];
        if (!ParamOf(io))
            continue;
        TBlockItem item{i, FirstRegister(i), ParamOf(io), static_cast<TClsDaqMM*>(io.MapWriter), &io};
        PlanDecoding(item);
        plan.Items.push_back(item);
        if (!Addressable(i))
            plan.Unaddressable.push_back(i);
    }
    return plan;
}

}  // namespace mbunit
