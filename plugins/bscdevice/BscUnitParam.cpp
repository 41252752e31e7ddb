// A BSC unit's parameter values: the display rows, row edits and single writes on the write
// thread, the read of all parameters on the acquisition thread, the row hint and the menu state.
#include "BscUnit.h"

#include "ClsValueList.h"
#include "FillText.h"
#include "HostTree.h"
#include "LinkData.h"
#include "NumberText.h"
#include "PinzVqx.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QLabel>
#include <QMenu>

#include <initializer_list>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bscdev {

namespace {
constexpr const char* kTraceFile = "ClsBSCUnit";
// The low 20 bits of a request tag hold the slot and the bits above hold a running number, so a
// slot must stay below 1048576 or it would spill into the number.
constexpr int kSlotBits = 20;

// The device keeps its grid as an untyped pointer. A missing device gives null, which the callers
// test before they touch the grid.
TClsValueList* Grid(TBSCDevice* d) { return d ? static_cast<TClsValueList*>(d->PropertyGrid) : nullptr; }

// The cast goes back through QWidget, the type the pointer is taken to hold, before qobject_cast
// checks the real class. A null pointer or a widget of another class comes out as null.
QLabel* Label(void* w) { return qobject_cast<QLabel*>(static_cast<QObject*>(static_cast<QWidget*>(w))); }
QProgressBar* Meter(void* w)
{
    return qobject_cast<QProgressBar*>(static_cast<QObject*>(static_cast<QWidget*>(w)));
}

// Masks A to I of the unit menu; entry k enables item k.
constexpr uint8_t kMasks[9][20] = {
    {},                                   // A disable all
    {0, 0, 0, 0, 1, 0, 0, 1},             // B connected, read (entry 5 by run state)
    {0, 0, 0, 0, 1, 0, 0, 1},             // C connected
    // D and E leave "Save Parameter Value" (item 8) off: the device has no such command.
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},    // D failed, read
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},    // E failed
    {0, 0, 0, 0, 1},                      // F offline, acquiring, read
    {},                                   // G offline, acquiring
    {1, 1},                               // H offline, stopped, read before disconnect
    {1, 1},                               // I offline, stopped
};
}  // namespace

// ---------------------------------------------------------------- helpers

void TBSCUnit::Post(std::function<void()> fn)
{
    // The queued call holds a weak pointer to m_life instead of keeping the unit alive. If m_life
    // is gone when the main thread gets to it, the call is dropped and its captured this is never
    // used.
    vqx::PostToMainThread([life = std::weak_ptr<int>(m_life), fn = std::move(fn)] {
        if (life.lock())
            fn();
    });
}

// Prepares the wait for one reply and has to run before the request is sent: a reset after sending
// could erase the signal of a quick reply. The raised sequence makes each tag differ from the one
// before, so a late reply to an older request does not match m_waitingTag. With sequence 3 and
// slot 5 the tag is 3 * 1048576 + 5 = 3145733. A waiting tag of 0 means that nobody waits.
intptr_t TBSCUnit::ArmRequest(int slot, vqx::TEvent& event)
{
    std::lock_guard<std::mutex> g(m_replyLock);
    RequestWatch.Restart();
    ReplyDone = false;
    event.Reset();
    const intptr_t tag = static_cast<intptr_t>((++m_sequence << kSlotBits) | slot);
    m_waitingTag = tag;
    Protocol->SetRequestTag(tag);
    return tag;
}

// Masks off the sequence number: 3145733 gives slot 5 again. What the slot indexes depends on the
// request: ParamGroups for a write, the entries of ReadAllList for the read of all parameters.
int TBSCUnit::TagSlot(intptr_t tag) const { return static_cast<int>(tag & ((intptr_t(1) << kSlotBits) - 1)); }

// Goes from an entry of the read list to its value through the entry's Group0Pos, which is the
// position in ParamValues. An entry or position out of range, or a list not yet set, gives null,
// so callers must test the result.
TParamValue* TBSCUnit::ReadAllValue(int entry) const
{
    if (!ReadAllList || entry < 0 || entry >= ReadAllList->Rows.Count)
        return nullptr;
    const int pos = ReadAllList->Rows.Items[entry].Group0Pos;
    return pos >= 0 && pos < ParamValues.Count ? ParamValues.Items[pos] : nullptr;
}

void TBSCUnit::MirrorToRow(const TParamValue& v)
{
    // The row of a parameter expanded per selector value shows what its members last got.
    TParamValues* g = v.Param ? GroupOfRow(v.Param->RowIndex) : nullptr;
    // A row that is not expanded needs no copy, and a value that is already the row's own would be
    // copied onto itself.
    if (!g || !g->Grouped || &g->Own == &v)
        return;
    g->Own.State = v.State;
    // A failure passes on its state alone, so the row keeps the last number that was read well.
    if (v.State != 1)
        return;
    g->Own.RawValue = v.RawValue;
    g->Own.Value = v.Value;
    g->Own.Decimals = v.Decimals;
    g->Own.Text = v.Text;
}

// Searches by the parameter's RowIndex, the index the grid hands to OnPropertyChange and
// OnEnterIndex. Groups without a parameter are passed over, so a group found here has a Param that
// can be used without a test.
TParamValues* TBSCUnit::GroupOfRow(int rowIndex) const
{
    for (TParamValues* r : ParamGroups)
        if (r->Param && r->Param->RowIndex == rowIndex)
            return r;
    return nullptr;
}

// Negative decimals mark a value that is shown by its text. Otherwise Value is an integer count of
// the smallest step: 1234 with 2 decimals is passed on as 12.34, while with NoScale it stays
// "1234".
std::string TBSCUnit::ValueText(const TParamValue& v)
{
    if (v.Decimals < 0)
        return v.Text;
    if (v.Decimals == 0 || v.NoScale)
        return std::to_string(v.Value);
    return NumberText(static_cast<double>(v.Value) / std::pow(10.0, v.Decimals), v.Decimals);
}

// Picks one mask and returns a pointer to this thread's buffer, which the next call on the same
// thread overwrites, so the result must be used at once and not stored.
const uint8_t* TBSCUnit::MenuMask(int connectState, int runState, int readAllState, bool disableAll)
{
    // Masks B and C decide entry 5 by the run state: a copy per answer.
    static thread_local uint8_t mask[20];
    // The order of the tests is the priority: disableAll first, then the connection, and the run
    // state last. A connected unit with readAllState 1 gets mask B even while it runs, not F. The
    // number chosen is the index in kMasks, 0 for A up to 8 for I.
    int m;
    if (disableAll)
        m = 0;
    else if (connectState == csConnected)
        m = readAllState == 1 ? 1 : 2;
    else if (connectState == csFailed)
        m = readAllState == 1 ? 3 : 4;
    else if (runState == rsRunning)
        m = readAllState == 1 ? 5 : 6;
    else
        m = readAllState == 2 ? 7 : 8;
    std::copy(std::begin(kMasks[m]), std::end(kMasks[m]), mask);
    // For a connected unit entry 5 is on as long as the unit is not running; in the other masks it
    // is off.
    if (m == 1 || m == 2)
        mask[5] = runState != rsRunning;
    return mask;
}

// ---------------------------------------------------------------- rows

void TBSCUnit::ShowUnitProperty()
{
    if (!Device)
        return;
    TPropList& rows = Device->DisplayRows;
    // Gives null for a row past the end, so a device with fewer rows is filled as far as its rows
    // go.
    auto row = [&](int i) { return i < rows.Count ? rows.Items[i] : nullptr; };
    for (int i : {GROW_DEVICE_NAME, GROW_ADDRESS, GROW_MODEL, GROW_VERSION})
        if (TPropValue* r = row(i))
            r->Kind = pkStatic;
    std::string model = ModelName;
    // The unit's own model name comes first. The device's list is asked when that name is empty,
    // and an index outside the list leaves the row blank.
    if (model.empty() && ModelIndex >= 0 && ModelIndex < Device->ModelNames.Count)
        model = Device->ModelNames.Items[ModelIndex];
    const std::pair<int, std::string> values[] = {
        {GROW_DEVICE_NAME, Device->ProductName}, {GROW_ADDRESS, std::to_string(Address)}, {GROW_MODEL, model},
        {GROW_REPEAT, std::to_string(RepeatInterval.load())}, {GROW_FRAME_TIME, std::to_string(FrameTime.load())},
        {GROW_UNIT_NAME, UnitName}, {GROW_VERSION, Version},
    };
    for (const auto& [i, text] : values)
        if (TPropValue* r = row(i))
            r->SetValue(text);
    // Copied once, because the reply handlers can change ConnectState in the middle and the
    // comparisons below must judge the same state.
    const int cs = ConnectState;
    if (cs == csOffline || cs == csConnecting || cs == csFailed) {
        for (TParamValues* g : ParamGroups)
            if (TPropValue* r = row(g->Row))
                r->Enabled = false;
        return;
    }
    for (TParamValues* g : ParamGroups) {
        TPropValue* r = row(g->Row);
        // One missing row ends the whole loop, which relies on the groups being kept in ascending
        // row order.
        if (!r)
            break;
        const TParamValue& v = g->Own;
        // Rows stay closed until a complete read has set ReadAllState to 1, as their values are
        // not known before. After that a failed value closes its row and marks it, and the mark is
        // what makes OnEnterIndex show the communication error.
        if (ReadingAll || ReadAllState != 1) {
            r->ReadOnly = false;
            r->Enabled = false;
        } else if (v.State == 2) {
            r->Enabled = false;
            r->Marked = true;
        } else {
            r->Enabled = true;
            r->Marked = false;
        }
        // Without a good value the row keeps the text or item it showed before.
        if (v.State != 1)
            continue;
        if (r->Kind == pkList || r->Kind == pkListStatic) {
            // The value is matched against the items' Data, not used as a position: with the data
            // 0, 2, 5 a value of 5 selects item 2. A value that no item has leaves -1, no
            // selection.
            r->ItemIndex = -1;
            for (int k = 0; g->Param && k < g->Param->ListValues.Count; ++k)
                if (g->Param->ListValues.Items[k].Data == v.Value) {
                    r->ItemIndex = k;
                    break;
                }
        } else {
            r->SetValue(ValueText(v));
        }
    }
}

// Splits by row: general rows change a setting of the unit at once, while parameter rows from
// GeneralRowCount on are handed to SetWriteItem, which merely starts a write. An accepted
// parameter edit therefore does not mean that the device has taken the value.
TPropChangeResult TBSCUnit::OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (!row || !Device)
        return pcrOk;
    if (index >= Device->GeneralRowCount) {
        bool write;
        if (row->Kind == pkEditButton)
            return pcrOk;
        // The grid reports more kinds of change than real edits. A list or combo row is written on
        // an edit, a pick or a double click; another row is written on each kind except a double
        // click on an edit field, which brings no new value.
        if (row->Kind == pkList || row->Kind == pkCombo)
            write = kind == pctEdit || kind == pctSelect || kind == pctDblClick;
        else
            write = !(kind == pctDblClick && row->Kind == pkEdit);
        if (!write)
            return pcrOk;
        TRACE_PLACE("TBSCUnit::OnPropertyChange", kTraceFile);
        TraceMessage(0, "property setting start");
        return SetWriteItem(index) ? pcrOk : pcrReject;
    }
    switch (index) {
    case GROW_REPEAT: {
        const long v = std::strtol(row->Value, nullptr, 10);
        // strtol gives 0 for text that does not start with a number, so such text is taken as 0
        // and not rejected.
        if (v < 0)
            return pcrReject;
        // Where long is wider than int the cast would wrap, so the value is capped first:
        // 3000000000 is stored as 2147483647.
        RepeatInterval = static_cast<int>(std::min<long>(v, INT32_MAX));
        return pcrOk;
    }
    case GROW_FRAME_TIME: {
        if (kind != pctEdit)
            return pcrOk;
        // The limits come from the row's own texts and both ends are allowed. FrameTime is later
        // read by the read and write threads as the shortest time to leave between uses of the
        // port.
        const int v = IntDef(row->Value, 0), lo = IntDef(row->Min, 0), hi = IntDef(row->Max, 0);
        if (v < lo || v > hi)
            return pcrReject;
        FrameTime = v;
        PropChangeEvent(row, index, pctListChanged, nullptr);
        return pcrOk;
    }
    case GROW_UNIT_NAME:
        if (kind != pctEdit)
            return pcrOk;
        if (Device->Owner) {
            // The tree copies the name under the instance's lock.
            Device->Owner->Lock.Enter();
            UnitName = row->Value;
            Device->Owner->Lock.Leave();
        } else {
            UnitName = row->Value;
        }
        RepaintNode();
        PropChangeEvent(row, index, pctListChanged, nullptr);
        return pcrOk;
    default: return pcrOk;
    }
}

// Checks an edit completely before anything is stored or sent, then leaves the write to another
// step through WriteGroup, WriteValue and WriteDecimals. False means that nothing was changed and
// the grid was not locked; true means that the rows stay locked until UnlockGrid runs.
bool TBSCUnit::SetWriteItem(int rowIndex)
{
    TRACE_PLACE("TBSCUnit::SetWriteItem", kTraceFile);
    TraceMessage(2, "Write Item Start : %d, %d", Address, rowIndex);
    TParamValues* g = GroupOfRow(rowIndex);
    TPropValue* row = Device && rowIndex >= 0 && rowIndex < Device->DisplayRows.Count
                          ? Device->DisplayRows.Items[rowIndex]
                          : nullptr;
    if (!g || !row)
        return false;
    // Mode 0 is the CRC frame, which carries bank and decimals as well; the other mode is the BCC
    // frame with the bare value. The permitted range depends on which one is in use.
    const bool crc = Device->ProtocolMode == 0;
    const int limit = WriteValueLimit(crc);
    // A value is written as typed or picked, or refused and told; the grid then shows the row as
    // it was.
    auto refuse = [&](const std::string& shown, const std::string& why) {
        const std::string line = "Unit " + std::to_string(Address) + ", " + (g->Param ? g->Param->Name : "") +
                                 ": \"" + shown + "\" " + why + ": nothing written";
        TRACE_PLACE("TBSCUnit::SetWriteItem", kTraceFile);
        TraceMessage(2, "%s", line.c_str());
        HostMessage(4, line);
        return false;
    };
    // Decimals can be negative for a value that is shown as text; such a row is written with 0
    // decimals.
    int value = 0;
    // A pick is sent at the decimals its value was read with, a typed number at the row's.
    const int decimals = std::max(0, g->Own.Decimals);
    if (row->Kind == pkList) {
        const intptr_t idx = row->ItemIndex;
        if (!g->Param || idx < 0 || idx >= g->Param->ListValues.Count)
            return refuse(std::to_string(idx), "is not an item of the list");
        const auto& item = g->Param->ListValues.Items[static_cast<int>(idx)];
        if (item.Data < -limit || item.Data > limit)
            return refuse(item.Name, "has the value " + std::to_string(item.Data) + ", outside -" +
                                         std::to_string(limit) + " ~ " + std::to_string(limit));
        value = item.Data;
    } else {
        // Steps are counted in 64 bits so that the limit test sees the full number typed.
        // Narrowing to int first could turn a far too large number into one that passes. At 1
        // decimal, 125 steps stand for 12.5, the reverse of ValueText.
        int64_t steps = 0;
        const TStepsRead read = ReadTypedSteps(row->Value, decimals, steps);
        if (read != TStepsRead::Ok)
            return refuse(row->Value, TypedStepsRefusal(read, decimals));
        // The frame carries so many digits and a sign; a wider value would reach the instrument cut.
        if (steps < -limit || steps > limit)
            return refuse(row->Value, "is outside " + StepsText(-limit, decimals) + " ~ " + StepsText(limit, decimals));
        value = static_cast<int>(steps);
    }
    // A CRC-8 frame carries the decimal point as one digit.
    if (!WriteFits(crc, value, crc ? decimals : 0))
        return refuse(row->Kind == pkList ? std::string(row->SelectedItem()) : std::string(row->Value),
                      "has " + std::to_string(decimals) + " decimals, more than the frame carries");
    // These fields must be complete before the write is triggered below, since SetWriteParamData
    // takes the whole job from them and gets no arguments for it.
    WriteGroup = g;
    WriteValue = value;
    WriteDecimals = decimals;
    if (TClsValueList* grid = Grid(Device)) {
        // Keeps a second edit from replacing the write fields before the first write has used
        // them. UnlockGrid takes the lock off again.
        grid->SetLockOf(Device->GridRows, true);
        grid->update();
    }
    // While the unit runs, the write is left with the device and later called with a null thread,
    // which tells SetWriteParamData not to take or release the port lock itself. Otherwise the
    // event wakes the write thread, which passes itself and does the locking.
    if (RunState == rsRunning)
        Device->SetPendingWrite(TBSCDevice::TPendingWrite(
            [](void* unit, void*) { static_cast<TBSCUnit*>(unit)->SetWriteParamData(nullptr); }, this));
    else if (!ReadingAll)
        WriteStartEvent.Set();
    return true;
}

// Belongs on the main thread, so the write reaches it through Post. The rows are filled again from
// the stored values before the lock goes, which puts a row back to its last known value when the
// write failed.
void TBSCUnit::UnlockGrid()
{
    if (SelectedUnit == this)
        ShowUnitProperty();
    if (TClsValueList* grid = Grid(Device)) {
        grid->SetLockOf(Device->GridRows, false);
        grid->update();
    }
}

// Sends the one write prepared by SetWriteItem and waits for its answer. With a thread given it
// takes the port lock and releases it; with null it leaves the port lock alone. Each way out posts
// UnlockGrid, as the grid would otherwise stay locked.
void TBSCUnit::SetWriteParamData(vqx::TWorkerThread* thread)
{
    if (Device)
        Device->DropPendingWrite(this);
    Retrying = false;
    TParamValues* g = WriteGroup;
    if (!g || !Protocol || !Device) {
        Post([this] { UnlockGrid(); });
        return;
    }
    const TBscParamList* p = g->Param;
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(0, "%d, bsc unit start write thread 1 : %d", Address, IOItems.Count);
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(4, "%d, bsc unit write Lock-------------------1 wait", Address);
    if (thread) {
        PortLocked = true;
        Protocol->LockPort();
    }
    Protocol->WritePending = true;
    CurrentIndex = p->GroupPos;
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(0, "Start Write Item : %s", p->Name.c_str());
    const int frame = FrameTime;
    // The rest of the frame time since the port was last used: a frame of 50 with 20 elapsed waits
    // 30, with 70 elapsed it gives -20 and no wait. Without a stopwatch there is no wait.
    const int wait = Protocol->PortStopwatch ? frame - static_cast<int>(Protocol->PortStopwatch->GetElapsed()) : 0;
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(4, "%d, bsc unit write Lock-------------------2 enter : %d, %d, %d", Address, frame, wait, 0);
    if (wait > 0) {
        // The event is reset before the flag is tested. In the other order a give-up between the
        // two would have its signal erased and the full wait would be spent.
        WriteSleepEvent.Reset();
        if (!m_writeGivenUp)
            WriteSleepEvent.WaitFor(wait);
    }
    // The read of all parameters sets its own handlers on the same Protocol, so each request
    // installs its pair again before it is sent.
    Protocol->FailEvent = TBSCProtocol::TResultEvent::Of<&TBSCUnit::OnCommParamWriteFailResult>(this);
    Protocol->ResultEvent = TBSCProtocol::TResultEvent::Of<&TBSCUnit::OnCommParamWriteResult>(this);
    RetryCount = 0;
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(0, "bsc unit start write thread begin------");
    // The slot is the group's position in ParamGroups; OnCommParamWriteResult finds the row again
    // from it.
    ArmRequest(ParamGroups.IndexOf(g), WriteReplyEvent);
    // Checked after the arming, which clears the event a give-up sets.
    const bool givenUp = m_writeGivenUp;
    // Stays -1 when the write was given up; 0 means the request did not fit the frame, and a
    // positive number is a request that was sent. The wait, the trace and the hand-over below rely
    // on these cases.
    int no = -1;
    if (!givenUp)
        no = Device->ProtocolMode == 0 ? Protocol->WriteDataCRC(Address, p->Bank, p->CMD, WriteValue, WriteDecimals)
                                       : Protocol->WriteDataBCC(Address, p->CMD, WriteValue);
    // A request that was not sent gets no answer, so waiting for one would just spend the
    // time-out.
    if (no > 0)
        WriteReplyEvent.WaitFor(std::max(0, Protocol->Timeout.load()));
    bool done;
    {
        // ReplyDone is read and the tag cleared under the lock the handlers take. A reply is thus
        // either counted here as done or finds no waiting request afterwards; it cannot fall
        // between the two and signal the next request.
        std::lock_guard<std::mutex> lock(m_replyLock);
        m_waitingTag = 0;
        done = ReplyDone;
    }
    if (no == 0) {
        TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
        TraceMessage(2, "%d, unit write fail : \"%s\" (bank %d) does not fit the frame", Address, p->CMD.c_str(),
                     p->Bank);
    }
    if (givenUp) {
        Protocol->WritePending = false;
        TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
        TraceMessage(2, "%d, unit write given up : the unit is deleted", Address);
    }
    // A reply accepted by now is stored by its own hand-over; an unsent write has none.
    const bool accepted = no > 0 && !done && !Protocol->TimeoutUnlessAccepted();
    // The value is handed over before the port is released. The waiting tag is already 0, so the
    // handler stores the value without signalling a wait.
    if (accepted)
        Protocol->DeliverAccepted(no);
    if (thread)
        Protocol->UnlockPort();
    PortLocked = false;
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(0, "%d, bsc unit Unlock start write thread 3 : %d, %d", Address, Protocol->Timeout.load(),
                 done ? 1 : 0);
    // Reached by a time-out and by a write that was not sent. A refusal from the device sets
    // ReplyDone and is counted in its own handler, so it is not counted twice.
    if (!done && !accepted) {
        ++FailCount;
        TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
        TraceMessage(2, "%d, unit write timeout : %d", Address, FailCount.load());
    }
    const bool failed = !done && !accepted;
    // Values are changed on the main thread. The groups may have been rebuilt by the time this
    // runs, so the pointer is first looked up in ParamGroups and used only if it is still there.
    // The failed state is set before UnlockGrid, which then draws the row as marked.
    Post([this, g, failed] {
        if (failed && ParamGroups.IndexOf(g) >= 0)
            g->Own.State = 2;
        UnlockGrid();
    });
    TRACE_PLACE("TBSCUnit::SetWriteParamData", kTraceFile);
    TraceMessage(0, "%d, bsc unit start thread 4 : %d, %d", Address, Retrying.load() ? 1 : 0, RetryCount.load());
}

// Stores the written value under the slot in the tag, even when the reply comes after the wait has
// ended, because the device has taken it all the same. Waking the waiter is a separate matter and
// needs the tag that is still awaited.
void TBSCUnit::OnCommParamWriteResult(int value, int decimals, const std::string& text)
{
    const intptr_t tag = Protocol ? Protocol->HandOverTag() : 0;
    std::lock_guard<std::mutex> lock(m_replyLock);
    const bool current = tag != 0 && tag == m_waitingTag;
    const int slot = TagSlot(tag);
    // The result belongs to the row written, whatever its selector members.
    if (tag != 0 && slot >= 0 && slot < ParamGroups.Count) {
        TParamValue& v = ParamGroups.Items[slot]->Own;
        v.State = 1;
        v.RawValue = v.Value = value;
        // A reply with negative decimals brings no decimal point, so the row keeps the one it was
        // read with.
        if (decimals >= 0)
            v.Decimals = decimals;
    }
    TRACE_PLACE("TBSCUnit::OnCommParamWriteResult", kTraceFile);
    TraceMessage(2, "%d, param data : %d, %d, %s", Address, value, decimals, text.c_str());
    // A late reply must not set the event: the next request would take it for its own answer.
    if (current) {
        Retrying = false;
        RequestWatch.Restart();
        ReplyDone = true;
        WriteReplyEvent.Set();
    }
}

void TBSCUnit::OnCommParamWriteFailResult(int, int, const std::string&)
{
    const intptr_t tag = Protocol ? Protocol->HandOverTag() : 0;
    std::lock_guard<std::mutex> lock(m_replyLock);
    // A failure that nobody waits for any more is dropped. Unlike a late value it holds nothing to
    // store, and it must not count against the current request.
    if (tag == 0 || tag != m_waitingTag)
        return;
    ++RetryCount;
    if (RetryCount < 3) {
        Retrying = true;
        TRACE_PLACE("TBSCUnit::OnCommParamWriteFailResult", kTraceFile);
        TraceMessage(2, "%d, unit retry : %d", Address, RetryCount.load());
        HostMessage(2, std::to_string(Address) + ", Unit Retry! " + std::to_string(RetryCount.load()) + ", " +
                           (Device ? Device->ProductName : std::string()));
    } else {
        const int slot = TagSlot(tag);
        if (slot >= 0 && slot < ParamGroups.Count)
            ParamGroups.Items[slot]->Own.State = 2;
        Retrying = false;
        ++FailCount;
        ConnectState = csFailed;
        RunState = rsFailed;
        HostMessage(2, std::to_string(Address) + ", Retry Fail! " + (Device ? Device->ProductName : std::string()));
    }
    // A refusal is an answer too: it ends the wait at once and keeps SetWriteParamData from
    // treating the write as timed out.
    ReplyDone = true;
    WriteReplyEvent.Set();
}

// ---------------------------------------------------------------- read of all parameters

void TBSCUnit::StartReadParams()
{
    // The two flags come first because the menu and the rows drawn below are derived from them;
    // ShowUnitProperty closes the parameter rows while ReadingAll is set.
    ReadAllState = 0;
    ReadingAll = true;
    SetMenuState(false);
    RepaintNode();
    ShowUnitProperty();
    if (TClsValueList* grid = Grid(Device))
        grid->update();
    ShowReadingHint(true);
    // Both the reading loop and ReadAllValue index into this list, so it has to be in place before
    // the thread is woken and must not change during the read.
    ReadAllList = Device ? &Device->Groups[1] : nullptr;
    const int count = ReadAllList ? ReadAllList->Params.Count : 0;
    QProgressBar* meter = Meter(ProgressMeter);
    if (meter && StatusLabel) {
        meter->show();
        // Qt shows a bar with minimum and maximum 0 as a busy indicator, so an empty list gets a
        // maximum of 1.
        meter->setMaximum(std::max(1, count));
        meter->setValue(0);
        meter->setFormat(QString());
    }
    RetryCount = 0;
    // The event comes last: the thread it wakes finds the list, the cleared retry count and the
    // kind of work already set.
    ThreadProc = tpReadParams;
    DAQStartEvent.Set();
}

void TBSCUnit::ShowReadProgress(int i)
{
    QProgressBar* meter = Meter(ProgressMeter);
    const int count = ReadAllList ? ReadAllList->Params.Count : 0;
    if (meter && StatusLabel) {
        meter->setValue(i);
        meter->setFormat(QString::fromStdString((Device ? Device->ProductName : std::string()) + ">>" +
                                                std::to_string(Address) + " : " + std::to_string(i) + "/" +
                                                std::to_string(meter->maximum())));
    }
    // Guards the division for an empty list. Entry 30 of 120 stores 25.0; the last entry, 119,
    // stays just below 100, and ReadParamsEnded sets the full 100.
    if (count > 0)
        LinkStoreDouble(ReadProgress, static_cast<double>(i) / count * 100.0);
    RepaintNode();
}

namespace {

// The unit's lines in the plug-in's language section ("_10"), after the texts of its rows and menus.
enum : int { kTextReadingAll = 41, kTextReadAllFailed, kTextReadStopped, kTextNotRead };
// The causes a read gives up with, after the entry's busy lines.
enum : int { kTextMarkedFailed = 48, kTextNotConnected, kTextNoFit, kTextNoAnswer };

using vqx::FillText;

}  // namespace

// Uses the built-in text when the device has no language table or the table ends before the index.
// The texts belong to the main thread, so worker code calls this inside a posted function.
std::string TBSCUnit::Tr(int index, const char* fallback) const
{
    const TTList<std::string>* texts = Device ? Device->LanguageTexts : nullptr;
    return texts && index >= 0 && index < texts->Count ? texts->Items[index] : std::string(fallback);
}

// Short enough for the panel's left half beside the progress meter.
std::string TBSCUnit::ReadingHint() const { return Tr(kTextReadingAll, kReadingAllHint); }

// The unit on show tells in its panel why its parameter rows take no key while it reads them all;
// the line goes with the read.
void TBSCUnit::ShowReadingHint(bool on)
{
    QLabel* label = Label(StatusLabel);
    if (!label || SelectedUnit != this)
        return;
    if (on) {
        label->setStyleSheet(QStringLiteral("color: black"));
        label->setText(QString::fromStdString(ReadingHint()));
    } else if (label->text() == QString::fromStdString(ReadingHint())) {
        // Cleared only if the hint is still there, so a message that has replaced it in the
        // meantime stays.
        label->clear();
    }
}

// Closes a read on the main thread, in full or broken off. A complete read may still have failed
// parameters: it sets ReadAllState to 1, and the failed rows are closed by their own state. A read
// that broke off leaves ReadAllState at 0, so all parameter rows stay closed.
void TBSCUnit::ReadParamsEnded(bool complete, int failed, const std::string& why)
{
    ShowReadingHint(false);
    if (!complete || failed > 0) {
        const int count = ReadAllList ? ReadAllList->Params.Count : 0;
        // The device is named: a unit of another device plug-in may have the same address.
        const std::string product = Device ? Device->ProductName : std::string();
        std::string what = complete ? FillText(Tr(kTextNotRead, "%1 of %2 parameters could not be read"),
                                               {std::to_string(failed), std::to_string(std::max(count, failed))})
                                    : Tr(kTextReadStopped, "the read stopped before its end");
        if (!why.empty())
            what += ": " + why;
        HostMessage(3, FillText(Tr(kTextReadAllFailed, "Unit %1, Read All failed: %2"),
                                {std::to_string(Address) + (product.empty() ? "" : " (" + product + ")"), what}));
    }
    // Has to be cleared before the rows and the menu are refreshed below, or ShowUnitProperty
    // would draw the parameter rows as still being read.
    ReadingAll = false;
    if (complete) {
        ReadAllState = 1;
        LinkStoreDouble(ReadProgress, 100.0);
    }
    SetMenuState(false);
    RepaintNode();
    if (QProgressBar* meter = Meter(ProgressMeter))
        meter->hide();
    if (SelectedUnit == this)
        ShowUnitProperty();
    if (RunCompletedEvent)
        RunCompletedEvent(false);
}

// Runs on the acquisition thread and sends one request per pass, waiting for its reply through
// ReplyEvent. The handlers store the value and set Retrying, which decides whether the next pass
// asks for the same parameter again. Rows, meter and messages are touched through Post alone. A
// terminated thread leaves without reporting an end.
void TBSCUnit::GetReadParamData(vqx::TWorkerThread& thread)
{
    Retrying = false;
    TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
    TraceMessage(0, "%d, bsc unit start thread 1 : %d", Address, IOItems.Count);
    CycleWatch.Restart();
    const int count = ReadAllList ? ReadAllList->Params.Count : 0;
    // What the one line at the end says: how many parameters were given up, and the last cause.
    // The last cause, told in the operator's language on the main thread (the texts are its).
    enum class TCause { None, NoFit, NoAnswer } cause = TCause::None;
    int failed = 0, timeout = 0, tries = 0;
    for (int i = 0; i < count && Protocol && Device; ++i) {
        if (thread.Terminated())
            return;
        const TBscParamList* p = ReadAllList->Params.Items[i];
        CurrentIndex = i;
        TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
        TraceMessage(4, "%d, bsc unit Lock-------------------1 wait", Address);
        PortLocked = true;
        // The port is taken for one parameter at a time, not for the whole list, so that other
        // requests on the same port get their turn during a long read.
        Protocol->LockPort();
        const int frame = FrameTime;
        // Worked out once the lock is held, because whoever had the port before may have used it a
        // moment ago.
        const int wait = Protocol->PortStopwatch ? frame - static_cast<int>(Protocol->PortStopwatch->GetElapsed()) : 0;
        TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
        TraceMessage(4, "%d, bsc unit Lock-------------------2 enter : %d, %d, %d", Address, RunState.load(), frame,
                     wait);
        if (wait > 0) {
            SleepEvent.Reset();
            SleepEvent.WaitFor(wait);
            TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
            TraceMessage(4, "%d, bsc unit Lock-------------------2-1 wait enter : %d, %d, %d", Address, RunState.load(),
                         frame, wait);
        }
        Protocol->FailEvent = TBSCProtocol::TResultEvent::Of<&TBSCUnit::OnCommParamReadFailResult>(this);
        Protocol->ResultEvent = TBSCProtocol::TResultEvent::Of<&TBSCUnit::OnCommParamReadResult>(this);
        // A repeated request keeps its count, so the failures of one parameter add up to the
        // limit; a new parameter starts from 0.
        if (!Retrying)
            RetryCount = 0;
        TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
        TraceMessage(0, "bsc unit start thread begin------");
        // The slot is the entry in ReadAllList, which ReadAllValue turns into the value; a write
        // uses a position in ParamGroups instead.
        ArmRequest(i, ReplyEvent);
        const int no = Device->ProtocolMode == 0 ? Protocol->ReadDataCRC(Address, p->Bank, p->CMD)
                                                 : Protocol->ReadDataBCC(Address, p->CMD);
        if (no > 0)
            ReplyEvent.WaitFor(std::max(0, Protocol->Timeout.load()));
        bool done;
        {
            // The same closing step as in SetWriteParamData: after it a late reply can still store
            // its value but no longer signals.
            std::lock_guard<std::mutex> lock(m_replyLock);
            m_waitingTag = 0;
            done = ReplyDone;
        }
        if (no == 0) {
            TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
            TraceMessage(2, "%d, unit read fail : \"%s\" (bank %d) does not fit the frame", Address, p->CMD.c_str(),
                         p->Bank);
        }
        const bool accepted = no > 0 && !done && !Protocol->TimeoutUnlessAccepted();
        if (accepted)
            Protocol->DeliverAccepted(no);
        Protocol->UnlockPort();
        PortLocked = false;
        // Tested after the port has been released, so that leaving here keeps no lock. A unit that
        // was marked failed by OnCommParamReadFailResult also ends its read at this point.
        if (ConnectState != csConnected || thread.Terminated()) {
            TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
            TraceMessage(0, "ReadItems Stop!");
            // A NAK or a wrong check byte three times marks the unit failed; else it was disconnected.
            const bool marked = ConnectState == csFailed;
            // The end is still reported: whoever waits for this read goes on.
            Post([this, marked] {
                ReadParamsEnded(false, 0,
                                marked ? Tr(kTextMarkedFailed, "a NAK or a wrong check byte 3 times: the unit is marked failed")
                                       : Tr(kTextNotConnected, "the unit is no longer connected"));
            });
            return;
        }
        TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
        TraceMessage(0, "%d, bsc unit Unlock start thread 3 : %d, %d", Address, i, RunState.load());
        if (!done && !accepted) {
            // The loop changes i before the posted call runs, so the call gets its own copy. It
            // looks the value up when it runs and does nothing if the entry no longer has one.
            const int slot = i;
            Post([this, slot] {
                if (TParamValue* v = ReadAllValue(slot)) {
                    v->State = 2;
                    MirrorToRow(*v);
                }
            });
            // An unsent request is not asked again: it would not fit the frame the next time either.
            Retrying = no > 0;
            if (!Retrying) {
                ++failed;
                cause = TCause::NoFit;
            }
            if (Retrying) {
                Protocol->SetTimeout();
                ++RetryCount;
                TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
                TraceMessage(2, "%d, unit timoeut : %d, %d, %d, %d", Address, FailCount.load(),
                             Protocol->Timeout.load(), RetryCount.load(), Protocol->Retry.load());
                // Counts 1 and 2 ask again and 3 gives the parameter up, so it is sent three times
                // at most. The unit stays connected and the loop goes on with the next parameter,
                // while a third NAK marks the whole unit failed.
                if (RetryCount > 2) {
                    Retrying = false;
                    ++failed;
                    cause = TCause::NoAnswer;
                    timeout = Protocol->Timeout.load();
                    tries = RetryCount.load();
                    TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
                    TraceMessage(2, "%d, unit retry fail : %d", Address, FailCount.load());
                }
            }
        } else if (accepted) {
            // The value came by the hand-over after the wait was closed, where the handler no
            // longer clears the flag. Left set from an earlier try, it would have the same
            // parameter read once more.
            Retrying = false;
        }
        i = CurrentIndex;
        // Steps back so that the loop's increment lands on the same parameter: 7 becomes 6 here
        // and 7 again in the next pass.
        if (Retrying)
            --i;
        const int shown = i;
        Post([this, shown] { ShowReadProgress(shown); });
        TRACE_PLACE("TBSCUnit::GetReadParamData", kTraceFile);
        TraceMessage(0, "%d, bsc unit start thread 4 : %d, %d, %d", Address, i, Retrying.load() ? 1 : 0,
                     RetryCount.load());
    }
    if (thread.Terminated())
        return;
    // Only plain numbers and the cause are captured; the sentence is put together on the main
    // thread. With several failed parameters it names the cause of the last one, next to the count
    // of all.
    Post([this, failed, cause, timeout, tries] {
        const std::string why =
            cause == TCause::NoFit      ? Tr(kTextNoFit, "a request that does not fit the frame")
            : cause == TCause::NoAnswer ? FillText(Tr(kTextNoAnswer, "no answer within the time-out (%1 ms, %2 tries)"),
                                                   {std::to_string(timeout), std::to_string(tries)})
                                        : std::string();
        ReadParamsEnded(true, failed, why);
    });
}

// Works like OnCommParamWriteResult, but finds its value through the read list. A late value is
// still stored under the parameter it was asked for, and the loop is woken only by the reply it
// waits for.
void TBSCUnit::OnCommParamReadResult(int value, int decimals, const std::string& text)
{
    const intptr_t tag = Protocol ? Protocol->HandOverTag() : 0;
    std::lock_guard<std::mutex> lock(m_replyLock);
    const bool current = tag != 0 && tag == m_waitingTag;
    if (tag != 0) {
        if (TParamValue* v = ReadAllValue(TagSlot(tag))) {
            v->State = 1;
            v->RawValue = v->Value = value;
            // Taken as it comes, negative included: ValueText then shows the text and not the
            // number.
            v->Decimals = decimals;
            // A value without a number shows its text.
            v->Text = text;
            MirrorToRow(*v);
        }
    }
    TRACE_PLACE("TBSCUnit::OnCommParamReadResult", kTraceFile);
    TraceMessage(2, "%d, param data : %d, %d, %s", Address, value, decimals, text.c_str());
    if (current) {
        Retrying = false;
        RequestWatch.Restart();
        ReplyDone = true;
        ReplyEvent.Set();
    }
}

// The first two failures set Retrying and the loop sends the request again. The third marks the
// parameter and the unit as failed, and the loop then stops at its test of ConnectState. Time-outs
// raise the same RetryCount, so both kinds of failure of one parameter add up.
void TBSCUnit::OnCommParamReadFailResult(int, int, const std::string&)
{
    const intptr_t tag = Protocol ? Protocol->HandOverTag() : 0;
    std::lock_guard<std::mutex> lock(m_replyLock);
    if (tag == 0 || tag != m_waitingTag)
        return;
    ++RetryCount;
    if (RetryCount < 3) {
        Retrying = true;
        TRACE_PLACE("TBSCUnit::OnCommParamReadFailResult", kTraceFile);
        TraceMessage(2, "%d, unit retry : %d", Address, RetryCount.load());
    } else {
        if (TParamValue* v = ReadAllValue(TagSlot(tag))) {
            v->State = 2;
            MirrorToRow(*v);
        }
        Retrying = false;
        ++FailCount;
        ConnectState = csFailed;
        RunState = rsFailed;
    }
    // Tells the loop that an answer came, so that it does not count the same failure again as a
    // time-out.
    ReplyDone = true;
    ReplyEvent.Set();
}

// ---------------------------------------------------------------- menu and hint

void TBSCUnit::SetMenuState(bool disableAll)
{
    if (!Tree || !Node)
        return;
    TLinkData* link = Tree->NodeLink(Node);
    QMenu* menu = link ? link->PopupMenu : nullptr;
    if (!menu)
        return;
    const uint8_t* mask = MenuMask(ConnectState, RunState, ReadAllState, disableAll);
    // Qt lists separators among the actions, so they take up an entry of the mask too. Items after
    // the twentieth keep their state.
    const QList<QAction*> items = menu->actions();
    for (int k = 0; k < items.size() && k < 20; ++k)
        items[k]->setEnabled(mask[k] != 0);
}

void TBSCUnit::InstallRowHint()
{
    // The grid holds a single handler, so the unit that installs its own last is the one that
    // answers for the hints.
    if (TClsValueList* grid = Grid(Device))
        grid->OnEnterIndex = TEnterIndexEvent::Of<&TBSCUnit::OnEnterIndex>(this);
}

// Fills the panel for the row entered. A marked row shows its error and nothing else; otherwise
// the old text is cleared first, so the early returns further down leave the panel empty and not
// with the hint of another row.
void TBSCUnit::OnEnterIndex(TPropValue* row, int index)
{
    QLabel* label = Label(StatusLabel);
    if (!label || !row || !Device)
        return;
    if (row->Marked) {
        label->setStyleSheet(QStringLiteral("color: red"));
        label->setText(QStringLiteral(" comm error!"));
        return;
    }
    label->setStyleSheet(QStringLiteral("color: black"));
    label->clear();
    const TTList<std::string>* texts = Device->LanguageTexts;
    // The caption is entry 25 of the table, so the table needs at least 26 entries; a shorter one
    // gives the English word.
    const std::string caption = texts && texts->Count > 25 ? texts->Items[25] : std::string("Range");
    std::string hint;
    if (index == GROW_REPEAT) {
        // Shown without an upper end, as OnPropertyChange sets no limit for this row but the size
        // of an int.
        hint = caption + " : " + row->Min + " ~ " + " " + row->Unit;
    } else if (index == GROW_FRAME_TIME) {
        hint = caption + " : " + row->Min + " ~ " + row->Max + " " + row->Unit;
    } else if (ReadingAll && index >= Device->GeneralRowCount) {
        // A parameter row takes no key during the read: the panel says why.
        hint = ReadingHint();
    } else if (ConnectState != csOffline && !ReadingAll) {
        TParamValues* g = GroupOfRow(index);
        if (!g || g->Own.State != 1 || row->Kind == pkStatic)
            return;
        const TParamValue& v = g->Own;
        const TBscParamList* p = g->Param;
        if (row->Kind == pkList && row->ItemIndex < 0) {
            row->ItemIndex = v.Value;
            return;
        }
        if (v.RangeSet) {
            // Decimals also tell how the range is kept: -2 means its ends are texts, -1 means
            // numbers without scaling, and 0 or more means integers to be scaled. A range of 0 to
            // 4000 with 1 decimal becomes 0 to 400 with one digit shown.
            if (v.Decimals == -2) {
                hint = caption + " : " + v.Text2 + " ~ " + v.Text3 + " " + p->Unit;
            } else {
                double lo = v.RangeMin, hi = v.RangeMax;
                if (v.Decimals != -1 && !v.NoScale) {
                    lo /= std::pow(10.0, v.Decimals);
                    hi /= std::pow(10.0, v.Decimals);
                }
                // The ends can arrive in reverse order; the hint puts the lower one first.
                if (lo > hi)
                    std::swap(lo, hi);
                const int digits = v.Decimals == -1 ? 0 : v.Decimals;
                hint = caption + " : " + NumberText(lo, digits) + " ~ " + NumberText(hi, digits) + " " + p->Unit;
            }
        } else if (p->ParamType != 0 && (p->ParamType < 8 || p->ParamType > 11) && !p->Write) {
            // Stands in when the value has no range of its own: the texts of the parameter list
            // are shown as they are. Type 0, types 8 to 11 and parameters with Write set get no
            // range here.
            hint = caption + " : " + p->Min.Text + " ~ " + p->Max.Text + " " + p->Unit;
        }
    }
    label->setText(QString::fromStdString(hint));
}

}  // namespace bscdev
