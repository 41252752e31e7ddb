// The script's roads: the groups the description's script asks for, and a block reply the
// script turns into the points' values.
#include "ClsInterface.h"
#include "ClsUnitRoads.h"

#include "Tracedaq.h"
#include "model/ClsDeviceBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mbunit {

using mbdev::TMBParamList;

// Runs one cycle over the script's groups: each index is locked, prepared and sent by GroupStep,
// then converted by OnReadIODataGroupResult with the port free. Unlike the per-point road, it does
// not set the unit to stFailed itself when requests fail.
void ClsInterface::GetReadIOsDataGroup()
{
    if (State != stRunning)
        return;
    RetryPending = false;
    FailedCount = 0;
    // Has to come before the loop, since it may replace GroupCount, the loop's bound.
    AskGroups();
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
        TraceMessage(0, "%d, mbm unit start thread 1 : %d", Unit->SlaveAddress(), GroupCount.load());
    }
    FCycleTimer.Restart();
    for (int g = 0; g < GroupCount; ++g) {
        if (!Unit->Requests()->LockPort())
            return;
        CurrentIndex = g;
        // A step that throws gives the port back and ends the cycle; the next one comes after
        // the repeat interval, as after any other cycle.
        bool replied = false;
        try {
            // On false GroupStep has already unlocked the port, so this return must not unlock it
            // a second time.
            if (!GroupStep(g, replied))
                return;
        } catch (const std::exception& e) {
            Unit->Requests()->UnlockPort();
            TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
            TraceMessage(2, "ios data group error ------: %s", e.what());
            break;
        }
        Unit->Requests()->UnlockPort();
        if (replied)
            OnReadIODataGroupResult(FReplyLength, FReply);
        // The exchange reads and clears the mark in one step, so one failure is reported to the
        // script once. The mark is set by OnCommReadIODataGroupFailResult during the send.
        if (FGroupFailDue.exchange(false)) {
            // The script hears of the failure now that the port is free for the other units.
            const TScriptCall call(*this, true);
            if (call.Runner) {
                const uint8_t code = FGroupFailCode;
                call.Runner->AfterGroupData(1, &code);
            }
        }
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
    // Measured from the start of the cycle, so the time spent on requests and script calls counts
    // towards the repeat interval. With 500 ms set and 620 ms used the result is -120 and no wait
    // follows.
    const int wait = static_cast<int>(Unit->RepeatMs() - FCycleTimer.GetElapsed());
    if (wait > 0)
        FInterruptEvent.WaitFor(wait);
}

// Expects the port to be held by the caller. A false result means the port was given back here and
// the cycle is to end; a true result leaves it held, with replied telling whether there is a reply
// to convert.
bool ClsInterface::GroupStep(int g, bool& replied)
{
    if (State != stRunning) {
        Unit->Requests()->UnlockPort();
        return false;
    }
    // A positive NextFrameDelay replaces the unit's usual frame time for this request;
    // OnReadIODataGroupResult sets it back to 0.
    const int delay = NextFrameDelay;
    FrameWait(delay > 0 ? delay : Unit->FrameMs());
    {
        // The inner block ends the script call before the send, so the call object does not live
        // through the wait for a reply.
        const TScriptCall call(*this);
        if (!call.Runner) {
            Unit->Requests()->UnlockPort();
            return false;
        }
        call.Runner->GetGroup(g, 0, &Group);
    }
    // A retry keeps its count; the first request after it that is not a retry clears the count and
    // has the display repainted.
    if (!RetryPending && RetryCount > 0) {
        RetryCount = 0;
        RepaintLater();
    }
    FReplyEvent.Reset();
    if (TraceListening()) {
        TRACE_PLACE("ClsInterface::GetReadIOsDataGroup", kTraceFile);
        TraceMessage(0, "mbm unit start thread begin------: %d", Group.LastPart);
    }
    // A count of 0 or less from the script is raised to 1, so the request asks for at least one.
    replied = SendAndTake(Group.ReadType, Group.Address, std::max(1, static_cast<int>(Group.Count)), rdGroup);
    return true;
}

// Works in three steps: the addresses are copied under FGroupLock, the script is started without
// it, and the lock is taken again to store the count. The script may run long, and EnterScript and
// ReleaseGroups need the same lock meanwhile.
void ClsInterface::AskGroups()
{
    TTList<int> addresses;
    {
        std::lock_guard<std::mutex> lock(FGroupLock);
        if (!FGroupsDue)
            return;
        // Cleared before the script starts, so a mark found again after the call belongs to a
        // newer request and makes this count stale.
        FGroupsDue = false;
        for (int a : GroupAddresses)
            addresses.Add(a);
    }
    int count = 0;
    {
        const TScriptCall call(*this);
        if (!call.Runner)
            return;
        // A LuaSource of 1 passes the file's name; other values pass the script text itself.
        const bool fromFile = FGroupBase->LuaSource == 1;
        count = call.Runner->StartGroups(1, fromFile, &addresses,
                                         fromFile ? FGroupBase->LuaFile.c_str() : FGroupBase->LuaScript.c_str());
    }
    // A stop (and maybe a new run, which asks again) came during the call: this count is not its.
    std::lock_guard<std::mutex> lock(FGroupLock);
    if (State != stRunning || FGroupsDue)
        return;
    GroupCount = count;
    TRACE_PLACE("ClsInterface::DAQRun", kTraceFile);
    TraceMessage(0, "%d, unit script groups : %d", Unit->SlaveAddress(), count);
}

// Admits a script call and counts it, so that ReleaseGroups cannot release the runner under it. A
// non-null result has to be matched by one LeaveScript; null counts nothing and must not be
// matched. With failedToo the call is also admitted in stFailed, which lets a failure still reach
// the script.
TLuaRunner* ClsInterface::EnterScript(bool failedToo)
{
    std::lock_guard<std::mutex> lock(FGroupLock);
    // A pending release refuses new calls, so the count can only fall to 0 and the release is not
    // put off without end.
    if ((State != stRunning && !(failedToo && State == stFailed)) || !FGroupBase || !FGroupBase->LuaRunner || FReleaseDue)
        return nullptr;
    ++FScriptCalls;
    return FGroupBase->LuaRunner;
}

// Ends a call admitted by EnterScript. If ReleaseGroups came while two calls were in, the first to
// leave takes the count from 2 to 1 and releases nothing; the second takes it to 0 and does the
// release.
void ClsInterface::LeaveScript()
{
    mbdev::TDeviceBase* release = nullptr;
    {
        std::lock_guard<std::mutex> lock(FGroupLock);
        if (--FScriptCalls == 0 && FReleaseDue) {
            release = FGroupBase;
            // The pointer is cleared under the lock, while SetLuaDll runs after it, so no later
            // EnterScript can hand out the runner being released.
            FGroupBase = nullptr;
            FReleaseDue = false;
        }
    }
    // The stop came during the call: its release is done here, on the call's thread.
    if (release)
        release->SetLuaDll(false);
}

// Drops the groups and releases the script at once, or leaves the release to the last running
// call.
void ClsInterface::ReleaseGroups()
{
    mbdev::TDeviceBase* release = nullptr;
    {
        std::lock_guard<std::mutex> lock(FGroupLock);
        GroupCount = 0;
        FGroupsDue = false;
        // A running call still uses FGroupBase, so the pointer stays set and only the mark is
        // made; LeaveScript finishes the work.
        if (FScriptCalls > 0) {
            FReleaseDue = FGroupBase != nullptr;
            return;
        }
        release = FGroupBase;
        FGroupBase = nullptr;
    }
    if (release)
        release->SetLuaDll(false);
}

// Gives the script a look at the raw reply before and after the items are published. FPublishLock
// covers just the conversion, so neither script call runs under it. An empty reply skips all three
// steps but still sets the reply event.
void ClsInterface::OnReadIODataGroupResult(int n, const uint8_t* b)
{
    RetryPending = false;
    NextFrameDelay = 0;
    const TScriptCall call(*this);
    if (TLuaRunner* runner = n != 0 && Unit ? call.Runner : nullptr) {
        if (FGroupBase->LuaIOGroupResult)
            runner->BeforeGroupData(n, b);
        {
            std::lock_guard<std::mutex> lock(FPublishLock);
            if (State == stRunning) {
                // Each item takes its registers out of the reply at its own offset.
                const auto log = Log.Hold();
                // Opens the reply once for all its items, before the first ConvertIOReply.
                BeginReply();
                const auto& items = Group.Items;
                WalkPrefetching(
                    Unit->Points(), Log, items.Count,
                    [&](int k) { return items.Items[k].IOIndex; },
                    [&](int k) {
                        const TIOSourceInfo& item = items.Items[k];
                        // In 64 bits: the runner's values are the script's, of any size.
                        const int64_t at = 2 * int64_t{item.RegisterOffset};
                        const int64_t bytes = item.ByteCount;
                        // Offsets count registers of two bytes: offset 3 with 4 bytes covers bytes
                        // 6 to 9, so the reply needs n of at least 10. With n = 8 the item is
                        // logged and left out, and the others still go on.
                        if (at >= 0 && bytes > 0 && at + bytes <= n && item.IOIndex >= 0 &&
                            item.IOIndex < Unit->Points().Count) {
                            ConvertIOReply(item.IOIndex, item.ByteCount, b + at);
                            return;
                        }
                        TRACE_PLACE("ClsInterface::OnReadIODataGroupResult", kTraceFile);
                        TraceMessage(2, "%d, group %d item %d left out: io %d, bytes %d, offset %d, reply %d",
                                     Unit->SlaveAddress(), CurrentIndex.load(), k, item.IOIndex, item.ByteCount,
                                     item.RegisterOffset, n);
                    });
            }
        }
        runner->AfterGroupData(n, b);
    }
    FReplied = true;
    FReplyEvent.Set();
}

// A missing code is kept as 0. Once the unit no longer runs, no script call is marked and no retry
// is arranged; the reply event is set so that a waiter is not held up.
void ClsInterface::OnCommReadIODataGroupFailResult(int, const uint8_t* code)
{
    // Called inside the send, with the port held: the script is called once it is given back.
    FGroupFailCode = code ? code[0] : 0;
    FGroupFailDue = State == stRunning;
    if (State != stRunning) {
        FReplied = true;
        FReplyEvent.Set();
        return;
    }
    Fail(code, rdGroup);
}

// Returns false if no runner is held, so the reply was not handled here. True means the script's
// road took it, even when nothing was published because the call was refused or the counts differ.
bool ClsInterface::GetLuaDataIO(int n, const uint8_t* b)
{
    TTList<TDAQDataLua*> list;
    {
        // Only a runner this run holds is called; the call runs off the group lock.
        std::unique_lock<std::mutex> groups(FGroupLock);
        if (!FGroupBase || !FGroupBase->LuaRunner)
            return false;
        // EnterScript takes this same non-recursive mutex, so entering a script call with it still
        // held would deadlock.
        groups.unlock();
        const TScriptCall call(*this);
        if (!call.Runner)
            return true;
        mbdev::TDeviceBase* base = FGroupBase;
        const bool fromFile = base->LuaSource == 1;
        TRACE_PLACE("ClsInterface::GetLuaDataIO", kTraceFile);
        TraceMessage(0, "LuaGet_IOData : 1...%d", n);
        call.Runner->GetIOData(fromFile, fromFile ? base->LuaFile.c_str() : base->LuaScript.c_str(), b, &list, n,
                               Unit->ModelText().c_str());
    }
    TTList<TIOList>& ios = Unit->Points();
    // Entry i belongs to point i by position alone, so a list of another length cannot be matched
    // and none of it is published.
    if (list.Count != ios.Count) {
        TRACE_PLACE("ClsInterface::GetLuaDataIO", kTraceFile);
        TraceMessage(2, "%d, Unit io = %d, Lua = %d", Unit->SlaveAddress(), ios.Count, list.Count);
    } else {
        std::lock_guard<std::mutex> lock(FPublishLock);
        const auto log = Log.Hold();
        for (int i = 0; i < ios.Count && State == stRunning; ++i) {
            TIOList& io = ios.Items[i];
            if (!Polled(io, false))
                continue;
            const TDAQDataLua* e = list.Items[i];
            // Decimals from -1 to 15 pass; a missing entry is also left out and is logged with
            // decimals 0.
            if (!e || e->Decimals < -1 || e->Decimals > 15) {
                TRACE_PLACE("ClsInterface::GetLuaDataIO", kTraceFile);
                TraceMessage(2, "%d, io data %d left out: decimals %d", Unit->SlaveAddress(), i, e ? e->Decimals : 0);
                continue;
            }
            TDAQData s;
            s.Value = e->Value;
            s.Decimals = e->Decimals;
            std::memcpy(s.Text, e->Text, sizeof s.Text);
            s.Valid = e->Valid != 0;
            TShown& shown = Shown(i);
            // A copy, because the reference below changes the stored state and ShowLater needs
            // what stood there before.
            const TShown before = shown;
            shown.Decimals = s.Decimals;
            // A unit text containing this mark leaves the shown unit as it was; other texts, an
            // empty one included, replace it.
            if (!std::strstr(e->Unit, "%!%"))
                shown.UnitText = e->Unit;
            ShowLater(i, before);
            Publish(io, i, s, true);
        }
    }
    // The entries belong to this method after the call and are freed on both branches, so the
    // runner has to allocate them with malloc. A null entry is harmless to free.
    for (int i = list.Count - 1; i >= 0; --i)
        std::free(list.Items[i]);
    return true;
}

}  // namespace mbunit
