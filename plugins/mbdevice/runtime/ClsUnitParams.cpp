// A unit's parameter sequences: read all (plain and through the script runner), one-item reads,
// write all, the single write of a grid edit, the reply decoder and the deferred steps.
#include "ClsCommBase.h"
#include "ClsDeviceUnit.h"
#include "ClsDeviceXML.h"
#include "ClsReadProp.h"
#include "ClsValueList.h"
#include "ClsWriteProp.h"
#include "MbFunctions.h"
#include "MbRequest.h"
#include "Formmsg.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/LuaRunner.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <string>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsDeviceUnit";

// The first byte is the highest; of more than four bytes the last four remain, and no bytes give
// 0.
uint32_t BigEndian(const uint8_t* d, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | d[i];
    return v;
}

// n bytes big-endian, the sign taken from the first byte.
int64_t SignedBigEndian(const uint8_t* d, int n)
{
    if (n <= 0)
        return 0;
    const int bits = 8 * (n > 4 ? 4 : n);
    const uint32_t v = BigEndian(d, n);
    if (bits == 32)
        return static_cast<int32_t>(v);
    // FF FE has 16 bits and reads 65534; its top bit is set, so 65536 is taken off and -2 results.
    // Four bytes took the cast above.
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int64_t>(v & sign ? static_cast<int64_t>(v) - (int64_t{1} << bits) : v);
}

std::string HexOf(const uint8_t* d, int n)
{
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        // Two digits for each byte, so 0A FF becomes "0aff"; the buffer holds the digits and the
        // closing zero.
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

}  // namespace

// Turns a row position of ItemList into an index of Values through the row's GroupIndex. It
// returns -1 without a list, for a position outside it, or when the index points outside Values;
// callers skip such a row.
int TDeviceUnit::EntryOf(int pos) const
{
    if (!ItemList || pos < 0 || pos >= ItemList->Rows.Count)
        return -1;
    const int entry = ItemList->Rows.Items[pos].GroupIndex;
    return entry >= 0 && entry < Values.Count ? entry : -1;
}

// ---------------------------------------------------------------- deferred steps

void TDeviceUnit::RunDeferred(TClosure<void(int)> step)
{
    // There is one slot: a step set before the pending one was taken replaces it. The step runs
    // from the timer, so the reply callback that asked for it returns first.
    FDeferred = step;
    FDeferredArg = 0;
    FProcTimer->start();
}

// May be called from a read thread, so the entry is queued under the lock and the rules run on the
// main thread. A burst of calls shares one timer, because FPropActArmed stays set until the timer
// fires and the loop then empties the whole queue.
void TDeviceUnit::SetRunProc_PropAct(int entry)
{
    {
        std::lock_guard<std::mutex> l(FQueueMutex);
        PendingActions.Add(entry);
        TRACE_PLACE("TDeviceUnit::SetRunProc_PropAct", kTraceFile);
        TraceMessage(4, "Add Run PropAct : %d, %d", PendingActions.Count, entry);
    }
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife)] {
        // The life token is tested first: once the unit is gone, its members may not be touched.
        if (life.expired() || FPropActArmed)
            return;
        FPropActArmed = true;
        QTimer::singleShot(10, [this, life] {
            if (life.expired())
                return;
            FPropActArmed = false;
            for (;;) {
                int next;
                {
                    std::lock_guard<std::mutex> l(FQueueMutex);
                    if (!PendingActions.Count)
                        break;
                    // The newest entry is taken first, and one queued twice is run twice.
                    next = PendingActions.Items[PendingActions.Count - 1];
                    PendingActions.Delete(PendingActions.Count - 1);
                }
                // Runs outside the lock, so that rules which queue further entries do not block on
                // it; the loop picks those up as well.
                SetActionsPropAll(next);
                if (SelectedUnit == this) {
                    SetDevicePropData();
                    if (OnRefreshGrid)
                        OnRefreshGrid();
                }
            }
        });
    });
}

// A read object reports its end from its own worker, and its destructor joins that worker.
// Deleting it there would wait for itself, so it is queued here and deleted on the main thread.
void TDeviceUnit::SetRunProc_DelReadProp(TReadProp* read)
{
    {
        std::lock_guard<std::mutex> l(FQueueMutex);
        ReadPropsToDelete.Add(read);
        TRACE_PLACE("TDeviceUnit::SetRunProc_DelReadProp", kTraceFile);
        TraceMessage(0, "Add Del ReadProp : %p, %d", static_cast<void*>(read), ReadPropsToDelete.Count);
    }
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife)] {
        // While a deletion pass runs no second timer is armed: that pass goes on until the queue
        // is empty and takes the new object too.
        if (life.expired() || FDelTimerArmed || DeletingReadProps)
            return;
        FDelTimerArmed = true;
        QTimer::singleShot(10, [this, life] {
            if (life.expired())
                return;
            FDelTimerArmed = false;
            DeletingReadProps = true;
            for (;;) {
                TReadProp* r;
                {
                    std::lock_guard<std::mutex> l(FQueueMutex);
                    if (!ReadPropsToDelete.Count)
                        break;
                    r = ReadPropsToDelete.Items[ReadPropsToDelete.Count - 1];
                    ReadPropsToDelete.Delete(ReadPropsToDelete.Count - 1);
                }
                // A read object queued twice, or already deleted by a stop, is deleted once.
                const int i = ReadProps.IndexOf(r);
                // The pointer is just compared with the list, not followed, so one that was
                // deleted before does no harm.
                if (i < 0)
                    continue;
                r->SetRun(false);
                ReadProps.Delete(i);
                // The action object's pointer is cleared before the delete, so nobody reaches the
                // freed object through it.
                if (ParamAction.OneTimeReadProp == r)
                    ParamAction.OneTimeReadProp = nullptr;
                delete r;
                TRACE_PLACE("TDeviceUnit::OnRunProcTimer_DelReadProp", kTraceFile);
                TraceMessage(1, "Del ReadProp 3 : %d", ReadProps.Count);
            }
            DeletingReadProps = false;
        });
    });
}

// ---------------------------------------------------------------- decoder

void TDeviceUnit::SetReadResult(int length, const uint8_t* data, int advance, int* index, TParamValue* value)
{
    // The cases below index data[0] and data[n - 1], so they rely on at least one byte.
    if (!index || length <= 0 || !data)
        return;
    const int start = *index;
    TMBParamList* p = nullptr;
    TParamValue* v = value;
    int entry = -1;
    // There are two ways in: with a value object the parameter comes from it and index does not
    // choose the row; without one, index is a row position of ItemList.
    if (v) {
        p = v->Param;
        entry = Values.IndexOf(v);
    } else {
        entry = EntryOf(start);
        if (entry < 0)
            return;
        v = Values.Items[entry];
        p = ItemList->Params.Items[start];
    }
    if (!p)
        return;
    // 1 marks the row as answered, as 2 marks a failed one in OnCommReadFailResult. Write all
    // passes over rows that are not 0.
    v->ReadState = 1;
    TRACE_PLACE("TDeviceUnit::SetReadResult", kTraceFile);
    TraceMessage(0, "result %d, %d, %s : %s, %x", start, entry, p->Name.c_str(), HexOf(data, length).c_str(),
                 static_cast<unsigned>(v->Value));
    const int n = length;
    int64_t result = 0;
    switch (p->DataType()) {
    // A list value is not sign-extended from two bytes: FF FF becomes 65535, while four bytes FF
    // become -1.
    case dtList: result = static_cast<int32_t>(BigEndian(data, n)); break;
    case dtInt8: result = static_cast<int8_t>(data[n - 1]); break;
    case dtUInt8: result = data[n - 1]; break;
    case dtInt16:
    case dtUInt16: {
        uint16_t w;
        // With ValueInv 1 the bytes 12 34 give 0x1234, otherwise 0x3412. The first form takes the
        // last two bytes of the reply, the second the first two; a single byte is used as it is.
        if (p->ValueInv == 1)
            w = n >= 2 ? static_cast<uint16_t>((data[n - 2] << 8) | data[n - 1]) : data[0];
        else
            w = n >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : data[0];
        result = p->DataType() == dtInt16 ? static_cast<int16_t>(w) : static_cast<int64_t>(w);
        break;
    }
    case dtInt32:
    case dtUInt32: {
        const bool isSigned = p->DataType() == dtInt32;
        // Lengths other than 2 and 4 have no swapped form here and are read with the highest byte
        // first.
        if (p->ValueInv == 1 || (n != 2 && n != 4)) {
            result = isSigned ? SignedBigEndian(data, n) : static_cast<int64_t>(BigEndian(data, n));
        } else if (n == 2) {
            const uint16_t w = static_cast<uint16_t>(data[0] | (data[1] << 8));
            result = isSigned ? static_cast<int16_t>(w) : static_cast<int64_t>(w);
        } else {
            // The second register is the high half, each register keeping its high byte first: 00
            // 01 00 02 gives 0x00020001, which is 131073.
            const uint32_t w = (uint32_t{data[2]} << 24) | (uint32_t{data[3]} << 16) | (uint32_t{data[0]} << 8) | data[1];
            result = isSigned ? static_cast<int32_t>(w) : static_cast<int64_t>(w);
        }
        if (isSigned && v->Decimals == -2)
            v->Text = TActionBase::FormatDotPattern(v->Pattern, static_cast<int32_t>(result));
        break;
    }
    // The bit pattern is kept, not converted to a number: 3F 80 00 00 is stored as 1065353216.
    case dtFloat: result = static_cast<int32_t>(BigEndian(data, n)); break;
    case dtString: {
        std::string t;
        // The text ends at the first zero byte or at the end of the reply.
        for (int i = 0; i < n && data[i]; ++i)
            t += static_cast<char>(data[i]);
        v->Text = t;
        // The number is carried over, so the common assignment below leaves Value as it was.
        result = v->Value;
        break;
    }
    case dtTwoState: result = BigEndian(data, n) != 0 ? 1 : 0; break;
    case dtOneBit: {
        const uint32_t bits = BigEndian(data, n);
        // For one value object just its own bit is taken: of 0x0005, bit 2 gives 1.
        if (value || !ItemList) {
            v->ReadValue = v->Value = (bits >> p->BitIndex) & 1;
            break;
        }
        // Every bit of this register that follows is filled from the same reply. The walk starts
        // at the position handed in: a script's reads do not move ItemIndex.
        const int first = p->BitIndex;
        int& at = *index;
        // The walk ends at a row that is no bit, has a lower bit than the first one, or has no
        // entry. With the reply 0x000A and rows for bits 1, 2 and 3 the values become 1, 0 and 1,
        // and index moves on by three.
        while (at < ItemList->Params.Count) {
            TMBParamList* q = ItemList->Params.Items[at];
            const int e = EntryOf(at);
            if (q->ParamType != dtOneBit || q->BitIndex < first || e < 0)
                break;
            Values.Items[e]->ReadValue = Values.Items[e]->Value = (bits >> q->BitIndex) & 1;
            Values.Items[e]->ReadState = 1;
            ++at;
        }
        break;
    }
    default: break;
    }
    // Bits were stored in their own case, and a bit field has no case here; storing result, still
    // 0, would wipe both.
    if (p->DataType() != dtOneBit && p->DataType() != dtBitField)
        v->ReadValue = v->Value = result;
    if (entry >= 0)
        GroupPropAction.Action(entry, false);
    // A bit walk has already moved index past its rows, so it is stepped here just when it still
    // stands at the start.
    if (advance && *index == start)
        ++*index;
}

// ---------------------------------------------------------------- read all

void TDeviceUnit::ShowProgress(int position)
{
    // Row 30 of 120 shows 25 percent. A maximum of 0, as while the script is being asked for its
    // list, shows 0 instead of dividing by it.
    const int max = FProgressMax;
    Progress = max > 0 ? static_cast<double>(position) / max * 100.0 : 0;
    if (auto* meter = qobject_cast<QProgressBar*>(ProgressMeter)) {
        meter->setValue(static_cast<int>(Progress));
        const std::string product = DeviceBase && DeviceBase->DevInfo ? DeviceBase->DevInfo->ProductName : std::string();
        meter->setFormat(QString::fromStdString(product + ">>" + std::to_string(UnitAddress) + " : " +
                                                std::to_string(position) + "/" + std::to_string(max)));
    }
    RepaintNode();
}

// Puts the unit in the reading state, then picks the road: parameter by parameter through
// OnNextReadProc, or through the script runner. Both roads end in EndReadAll, which undoes the
// state set here.
void TDeviceUnit::StartReadAll()
{
    if (!DeviceBase)
        return;
    ReadAllState = 0;
    ReadingAll = true;
    FReadAllFailed = 0;
    FReadAllTold = false;
    DeletingReadProps = false;
    UpdateMenuState(true);
    RepaintNode();
    SetDevicePropData();
    if (OnRefreshGrid)
        OnRefreshGrid();
    ShowWorkingHint(true);
    for (TParamValue* v : Values)
        v->ListSection = 0;
    OnNextRead = TClosure<void(int)>::Of<&TDeviceUnit::OnNextReadProc>(this);
    ItemList = &DeviceBase->ParamProps[pgNotIO];
    FProgressMax = ItemList->Params.Count;
    ItemIndex = 0;
    RetryCount = 0;
    // The script's flags decide the road: while its check runs, the read-all starts when it ends.
    if (!DeviceBase->EnsureScriptProbed()) {
        if (Trace)
            Trace->Send(2, "", (std::to_string(UnitAddress) +
                                ", Read All waits: the description's script is being checked").c_str());
        DeviceBase->WhenScriptProbed(this, [this, alive = std::weak_ptr<int>(FLife)] {
            // The wait may outlast the run: it goes on only if the unit lives and the read-all is
            // still at its beginning.
            if (!alive.expired() && ReadingAll && ReadAllState == 0 && ItemIndex == 0)
                ReadAllByScript();
        });
        return;
    }
    ReadAllByScript();
}

// Without LuaReadItems the plain chain starts at once. Otherwise the script is first asked what it
// reads, and OnScriptReadList goes on with the answer.
void TDeviceUnit::ReadAllByScript()
{
    if (!DeviceBase->LuaReadItems) {
        OnNextReadProc(0);
        return;
    }
    if (!WriteProp) {
        OnReadAllFailed(0);
        return;
    }
    // The script says what it reads. It is asked on the unit's request worker, so that the main
    // thread only starts the run whatever the script does; the run holds the runner till its end.
    ReleaseReadAllScript();
    DeviceBase->SetLuaDll(true);
    FReadAllScript = true;
    FProgressMax = 0;
    // The worker's call captures the device base and not the unit, so it touches no unit state off
    // the main thread.
    TDeviceBase* base = DeviceBase;
    WriteProp->RunScriptCall(
        [base] {
            TWriteProp::TScriptResult r;
            r.Count = base->AskLuaItems(false, {}, r.Error);
            return r;
        },
        [this](const TWriteProp::TScriptResult& r) { OnScriptReadList(r.Count, r.Error); });
}

// FReadAllScript records that this run holds the runner, so the several ends of a run may call
// this and the hold is given back once.
void TDeviceUnit::ReleaseReadAllScript()
{
    if (!FReadAllScript)
        return;
    FReadAllScript = false;
    if (DeviceBase)
        DeviceBase->SetLuaReadItems(false);
}

void TDeviceUnit::OnScriptReadList(int params, const std::string& error)
{
    if (!ReadingAll || !DeviceBase) {
        // The run was ended meanwhile (a run of the unit's acquisition).
        ReleaseReadAllScript();
        return;
    }
    if (!error.empty()) {
        // The operator reads why in the message panel; the runner traced it too.
        TellReadAllFailed(error);
        // The cause has been told here, so EndReadAll adds no second line about the same failure.
        FReadAllTold = true;
        OnReadAllFailed(0);
        return;
    }
    FProgressMax = params;
    TLuaRunner* runner = DeviceBase->LuaRunner;
    if (!runner) {
        OnReadAllFailed(0);
        return;
    }
    // The runner belongs to the device base, so its closures are pointed at this unit before the
    // first item is asked for. From here each item's result or failure schedules the next
    // ReadItem.
    runner->OnItemNext = TLuaRunner::TItemNext::Of<&TDeviceUnit::OnReadItemsNext>(this);
    runner->OnItemResult = TLuaRunner::TItemResult::Of<&TDeviceUnit::OnScriptItemResult>(this);
    runner->OnItemFail = TLuaRunner::TItemFail::Of<&TDeviceUnit::OnScriptItemFail>(this);
    runner->OnReadResult = TLuaRunner::TReadResult::Of<&TDeviceUnit::OnScriptReadResult>(this);
    ItemIndex = 0;
    Progress = 0;
    RepaintNode();
    runner->ReadItem(0, 0);
}

// One step of the plain read-all. It finds the next readable row and requests it with OnNextRead
// as the completion, which leads back here. The reply and failure handlers move ItemIndex; this
// method moves it just past rows it does not read.
void TDeviceUnit::OnNextReadProc(int)
{
    TRACE_PLACE("TDeviceUnit::OnNextReadProc", kTraceFile);
    if (ConnectState != 1) {
        // The unit left the connected state: the run ends as a failed one, so nobody waits for it.
        TraceMessage(0, "ReadItems Stop!");
        OnReadAllFailed(0);
        return;
    }
    if (!ItemList)
        return;
    const int count = ItemList->Params.Count;
    for (; ItemIndex < count; ++ItemIndex) {
        const int e = EntryOf(ItemIndex);
        const TParamValue* v = e >= 0 ? Values.Items[e] : nullptr;
        // Rows without an entry, with EnableState 0 or 2, or with R equal to 0 are passed over.
        if (v && v->EnableState != 0 && v->EnableState != 2 && ItemList->Params.Items[ItemIndex]->R != 0)
            break;
    }
    // A list that is empty or has no readable row ends here as a complete read.
    if (ItemIndex >= count) {
        OnReadAllDone(0);
        return;
    }
    const TMBParamList* p = ItemList->Params.Items[ItemIndex];
    const TParamUI& u = ItemList->Rows.Items[ItemIndex];
    if (p->ParamType == dtOneBit)
        TraceMessage(0, "bit list type : %d, %s", p->BitIndex, p->Name.c_str());
    TraceMessage(0, "%d/%d, Next Read Proc : Unit(%d), addr(%d), updown(%d), type(%d), w_mode(%d), size(%d), %s",
                 ItemIndex, count, UnitAddress, u.Address, p->AddrUpDown, p->ParamType, p->W, p->Size, p->Name.c_str());
    ShowProgress(ItemIndex);
    // The handlers are set again for every item, because a single write and the script road put
    // their own into the same WriteProp.
    WriteProp->OnFail = TWriteProp::TFailEvent::Of<&TDeviceUnit::OnCommReadFailResult>(this);
    WriteProp->OnResult = TWriteProp::TResultEvent::Of<&TDeviceUnit::OnCommReadResult>(this);
    WriteProp->SetReadParamProc(EntryOf(ItemIndex), OnNextRead);
}

void TDeviceUnit::OnCommReadResult(int length, const uint8_t* data)
{
    TRACE_PLACE("TDeviceUnit::OnCommReadResult", kTraceFile);
    TraceMessage(0, "OnCommReadResult : %d, %d", length, ItemIndex);
    if (length != 0)
        SetReadResult(length, data, 1, &ItemIndex, nullptr);
}

std::string TDeviceUnit::Tr(int index, const char* fallback) const
{
    const TTList<std::string>* texts = DeviceEntry ? DeviceEntry->Texts : nullptr;
    // Without a text table, or with an index outside it, the built-in wording is used.
    return texts && index >= 0 && index < texts->Count ? texts->Items[index] : std::string(fallback);
}

std::string TDeviceUnit::LineName() const
{
    const std::string product = DeviceBase && DeviceBase->DevInfo ? DeviceBase->DevInfo->ProductName : std::string();
    // Address 3 with a product X gives "3 (X)"; without a product name just "3".
    return std::to_string(UnitAddress) + (product.empty() ? "" : " (" + product + ")");
}

// Why a read of a parameter failed, as the operator can act on it: the exception code the device
// answered, or the master's own failure (whose numbers an exception code may share), else how the
// request ended.
std::string TDeviceUnit::ReadFailCause(int reason, const uint8_t* code) const
{
    if (code && reason == TMbmCommProc::kFailException) {
        const std::string name = MbExceptionName(*code);
        // When the code has no known name the text ends after the number, as in "exception code
        // 9".
        return FillText(Tr(kTextExceptionCode, "exception code %1"), {std::to_string(*code)}) +
               (name.empty() ? "" : " (" + name + ")");
    }
    if (code) {
        switch (*code) {
        case MBF_TIMEOUT: return Tr(kTextNoAnswer, "no answer within the time-out");
        case MBF_CRC: return Tr(kTextWrongCheck, "a reply with a wrong check sum");
        case MBF_SIZE: return Tr(kTextWrongLength, "a reply of the wrong length");
        case MBF_OFFLINE: return Tr(kTextMasterOffline, "the master is offline");
        case MBF_FUNCTION: return Tr(kTextNoSuchFunction, "a function the master does not speak");
        case MBF_VALUE: return Tr(kTextRequestRefused, "a request the master refused");
        default: return FillText(Tr(kTextMasterCode, "the master's failure code %1"), {std::to_string(*code)});
        }
    }
    switch (reason) {
    case TMbmCommProc::kFailNotSent: return Tr(kTextNotSent, "the request was not sent (no open line)");
    case TMbmCommProc::kFailMaster: return Tr(kTextNoAnswer, "no answer within the time-out");
    default:
        return FillText(Tr(kTextNoAnswerAfterTries, "no answer after %1 tries"),
                        {std::to_string(TMbmCommProc::kQueuedSends)});
    }
}

// Marks the failed row and steps past it, so the chain goes on with the next one. Read all, write
// all and one-item reads share it; just a read-all counts its failures.
void TDeviceUnit::OnCommReadFailResult(int reason, const uint8_t* code)
{
    if (!ItemList)
        return;
    // Kept because ItemIndex moves below, while the count and the trace need the row that failed.
    const int failed = ItemIndex;
    const int e = EntryOf(failed);
    if (e >= 0)
        Values.Items[e]->ReadState = 2;
    bool moved = false;
    if (failed < ItemList->Params.Count && ItemList->Params.Items[failed]->ParamType == dtOneBit) {
        // The bits of the same register failed with it.
        const int first = ItemList->Params.Items[failed]->BitIndex;
        while (ItemIndex < ItemList->Params.Count) {
            const TMBParamList* q = ItemList->Params.Items[ItemIndex];
            const int qe = EntryOf(ItemIndex);
            if (q->ParamType != dtOneBit || q->BitIndex < first || qe < 0)
                break;
            Values.Items[qe]->ReadState = 2;
            ++ItemIndex;
            moved = true;
        }
    }
    // At least one row is passed in any case; a chain that stayed on the failed row would ask for
    // it for ever.
    if (!moved)
        ++ItemIndex;
    if (ReadingAll) {
        // Three bit rows failing from row 4 move ItemIndex to 7 and count as three. The cause of
        // the latest failure replaces the one before.
        FReadAllFailed += ItemIndex - failed;
        FReadAllCause = ReadFailCause(reason, code);
    }
    TRACE_PLACE("TDeviceUnit::OnCommReadFailResult", kTraceFile);
    TraceMessage(2, "Rx Comm Fail!, %d", failed);
}

// Common end of both read-all roads. The message is built first, from counters that are reset
// right after it; then the flags and the display are put back and the script is released.
void TDeviceUnit::EndReadAll(bool done)
{
    // One line at the end names the unit and what went wrong, unless the failure was told already;
    // a whole read says nothing.
    if (ReadingAll && !FReadAllTold && (!done || FReadAllFailed > 0)) {
        std::string why = !done ? Tr(kTextReadStopped, "the read stopped before its end")
                                : FillText(Tr(kTextNotRead, "%1 of %2 parameters could not be read"),
                                           {std::to_string(FReadAllFailed),
                                            std::to_string(std::max(FProgressMax, FReadAllFailed))});
        // A lost connection goes before the last recorded cause, since it is what stopped the run.
        if (!done && ConnectState != 1)
            why += ": " + Tr(kTextNoLongerConnected, "the unit is no longer connected");
        else if (!FReadAllCause.empty())
            why += ": " + FReadAllCause;
        TellReadAllFailed(why);
    }
    FReadAllFailed = 0;
    FReadAllTold = false;
    FReadAllCause.clear();
    ShowWorkingHint(false);
    ReadingAll = false;
    ReadAllState = done ? 1 : 0;
    UpdateMenuState(false);
    Progress = done ? 100.0 : 0.0;
    RepaintNode();
    SetActionsPropAll(-2);
    SetActionsPropAll(-1);
    SetDevicePropData();
    if (OnRefreshGrid)
        OnRefreshGrid();
    ReleaseReadAllScript();
    // Told last, when ReadingAll is off and the runner is given back, so a listener finds the run
    // over.
    if (OnRunDone)
        OnRunDone(0);
}

// The unit on show tells in its panel why its parameter rows take no key while it reads all (its
// own read started with its rows on show, so no host lock says it); the line goes with the read.
void TDeviceUnit::ShowWorkingHint(bool on)
{
    auto* label = qobject_cast<QLabel*>(UnitPanel);
    if (!label || SelectedUnit != this)
        return;
    const QString hint = QString::fromStdString(WorkingHint());
    if (on) {
        HintText = WorkingHint();
        HintRed = false;
        label->setStyleSheet(QStringLiteral("color: black;"));
        // Removing the hint clears the label just when it still shows this text; a message put
        // there meanwhile stays.
        label->setText(hint);
    } else if (label->text() == hint) {
        HintText.clear();
        label->clear();
    }
}

// A failed read all is a warning: the unit's rows are not all the device's values.
void TDeviceUnit::TellReadAllFailed(const std::string& why)
{
    if (Trace)
        Trace->Send(3, "", FillText(Tr(kTextReadAllFailed, "Unit %1, Read All failed: %2"), {LineName(), why}).c_str());
}

void TDeviceUnit::OnReadAllDone(int) { EndReadAll(true); }
void TDeviceUnit::OnReadAllFailed(int) { EndReadAll(false); }

// ---------------------------------------------------------------- script-driven read all

void TDeviceUnit::OnReadItemsNext(int position, int objType, int address, int count)
{
    // Called by the runner for the registers it wants next. A unit that left the connected state
    // ends the run as failed, like the plain road.
    if (ConnectState != 1) {
        TRACE_PLACE("TDeviceUnit::OnReadItemsNext", kTraceFile);
        TraceMessage(0, "ReadItems Stop!");
        OnReadAllFailed(0);
        return;
    }
    ShowProgress(position);
    TLuaRunner* runner = DeviceBase ? DeviceBase->LuaRunner : nullptr;
    if (!runner)
        return;
    // Replies go to the runner, not to this unit's decoder; it hands decoded positions back
    // through OnScriptReadResult. No completion is passed, because the runner decides what
    // follows.
    WriteProp->OnFail = TWriteProp::TFailEvent::Of<&TLuaRunner::CommFail>(runner);
    WriteProp->OnResult = TWriteProp::TResultEvent::Of<&TLuaRunner::CommResult>(runner);
    WriteProp->SetReadRegs(objType, address, count, {});
}

// State 2 ends the run as complete; any other state goes on with the item at index. Both are
// deferred, so the runner returns from this callback before it is entered again.
void TDeviceUnit::OnScriptItemResult(int index, int state)
{
    RetryCount = 0;
    if (state == 2) {
        RunDeferred(TClosure<void(int)>::Of<&TDeviceUnit::OnReadAllDone>(this));
        return;
    }
    ItemIndex = index;
    RunDeferred(TClosure<void(int)>([](void* self, int) {
        auto* u = static_cast<TDeviceUnit*>(self);
        // The device base and its runner are looked up when the step runs, as they may have gone
        // since it was set.
        if (u->DeviceBase && u->DeviceBase->LuaRunner)
            u->DeviceBase->LuaRunner->ReadItem(u->ItemIndex, u->RetryCount != 0);
    }, this));
}

// Failures one and two ask for the same item again, with the retry flag set; the third ends the
// whole run. The plain road differs: there a failed parameter is stepped over.
void TDeviceUnit::OnScriptItemFail()
{
    if (++RetryCount < 3) {
        RunDeferred(TClosure<void(int)>([](void* self, int) {
            auto* u = static_cast<TDeviceUnit*>(self);
            if (u->DeviceBase && u->DeviceBase->LuaRunner)
                u->DeviceBase->LuaRunner->ReadItem(u->ItemIndex, u->RetryCount != 0);
        }, this));
        return;
    }
    RetryCount = 0;
    FReadAllCause = "a register the script asked for got no answer in 3 tries";
    RunDeferred(TClosure<void(int)>::Of<&TDeviceUnit::OnReadAllFailed>(this));
}

void TDeviceUnit::OnScriptReadResult(int length, const uint8_t* data, int* index, bool advance)
{
    // A block read hands the reply from the parameter's first register on: the parameter decodes
    // its own registers only, as its own read would have answered them.
    if (index && ItemList && *index >= 0 && *index < ItemList->Params.Count) {
        const TMBParamList* p = ItemList->Params.Items[*index];
        if (p && (p->R == 3 || p->R == 4))
            length = std::min(length, 2 * std::max(1, static_cast<int>(p->Size)));
    }
    SetReadResult(length, data, advance ? 1 : 0, index, nullptr);
}

// ---------------------------------------------------------------- one item, queued

bool TDeviceUnit::GetReadItem(int index)
{
    if (!CommProc || !DeviceBase)
        return false;
    CommProc->OnFail = TMbmCommProc::TFailEvent::Of<&TDeviceUnit::OnCommReadFailResult>(this);
    CommProc->OnResult = TMbmCommProc::TResultEvent::Of<&TDeviceUnit::OnCommReadResult>(this);
    ItemList = &DeviceBase->ParamProps[pgNotIO];
    // An empty completion keeps this read from starting the read-all chain; StartReadAll sets its
    // own again.
    OnNextRead = {};
    ItemIndex = index;
    // False means that nothing was queued: a position outside the list, a row with no read
    // function, a span that is not held, or a refused request.
    if (index < 0 || index >= ItemList->Params.Count)
        return false;
    const TMBParamList* p = ItemList->Params.Items[index];
    const TParamUI& u = ItemList->Rows.Items[index];
    TRACE_PLACE("TDeviceUnit::GetReadItem", kTraceFile);
    TraceMessage(0, "%d/%d, Next Read Proc : Unit(%d), addr(%d), updown(%d), type(%d), w_mode(%d), size(%d), %s", index,
                 ItemList->Params.Count, UnitAddress, u.Address, p->AddrUpDown, p->ParamType, p->W, p->Size,
                 p->Name.c_str());
    if (!p->R)
        return false;
    const TRegisterSpan span = p->Registers(u.Address);
    if (!span.Held)
        return false;
    return CommProc->SetReadRequest(UnitAddress, p->R, static_cast<int>(span.First), span.Count, OnNextRead);
}

void TDeviceUnit::ReadParamLater(int)
{
    // The question is opened from the timer, after the caller has returned.
    RunDeferred(TClosure<void(int)>::Of<&TDeviceUnit::ConfirmReadAll>(this));
}

void TDeviceUnit::ConfirmReadAll(int)
{
    TTList<std::string>* texts = DeviceEntry ? DeviceEntry->Texts : nullptr;
    // The highest text used is number 24, so the table needs at least 25 entries; with fewer
    // nothing is asked and nothing is read.
    if (!texts || texts->Count < 25)
        return;
    // The question waits for nobody; the timer goes with the unit, and the box closes unanswered then.
    OpenMsgConfirm(texts->Items[6], texts->Items[23], texts->Items[24], 1, 5000, FProcTimer.get(), [this](bool ok) {
        if (!ok)
            return;
        // Reports the run as begun; EndReadAll reports its end with 0.
        if (OnRunDone)
            OnRunDone(1);
        StartReadAll();
    });
}

// ---------------------------------------------------------------- write all

void TDeviceUnit::StartWriteAll()
{
    // Starts the write chain at the first row. OnNextWriteProc is called directly this once; later
    // steps come from a request's completion or from the timer.
    if (!DeviceBase || !CommProc)
        return;
    ReadAllState = 0;
    WritingAll = true;
    SetDevicePropData();
    if (OnRefreshGrid)
        OnRefreshGrid();
    ShowWorkingHint(true);
    ItemList = &DeviceBase->ParamProps[pgNotIO];
    FProgressMax = ItemList->Params.Count;
    ItemIndex = 0;
    OnNextWriteProc(0);
}

// Marks the row as done and moves on. The reply's bytes are not decoded.
void TDeviceUnit::OnWriteAllItemResult(int, const uint8_t*)
{
    const int e = EntryOf(ItemIndex);
    if (e >= 0)
        Values.Items[e]->ReadState = 1;
    ++ItemIndex;
}

// One step of the write-all: it either sends the current row, whose completion leads back here, or
// skips it. Every branch must do one of the two, or end the run, for otherwise the chain would
// stop with WritingAll still set.
void TDeviceUnit::OnNextWriteProc(int)
{
    TRACE_PLACE("TDeviceUnit::OnNextWriteProc", kTraceFile);
    if (!ItemList || !CommProc)
        return;
    if (ConnectState != 1) {
        TraceMessage(0, "WriteItems Stop!");
        ShowWorkingHint(false);
        WritingAll = false;
        SetDevicePropData();
        if (OnRunDone)
            OnRunDone(0);
        return;
    }
    // Set at each step, because GetReadItem puts its own handlers into the same request procedure.
    // The failure handler steps past the row, as in a read.
    CommProc->OnFail = TMbmCommProc::TFailEvent::Of<&TDeviceUnit::OnCommReadFailResult>(this);
    CommProc->OnResult = TMbmCommProc::TResultEvent::Of<&TDeviceUnit::OnWriteAllItemResult>(this);
    const int count = ItemList->Params.Count;
    // The end of the list counts as success, even when rows were skipped or refused on the way.
    if (ItemIndex >= count) {
        ShowWorkingHint(false);
        WritingAll = false;
        ReadAllState = 1;
        SetDevicePropData();
        if (OnRefreshGrid)
            OnRefreshGrid();
        if (OnRunDone)
            OnRunDone(0);
        TraceMessage(0, "Set Write Items OK!");
        return;
    }
    ShowProgress(ItemIndex);
    TMBParamList* p = ItemList->Params.Items[ItemIndex];
    const TParamUI& u = ItemList->Rows.Items[ItemIndex];
    const int e = EntryOf(ItemIndex);
    TParamValue* v = e >= 0 ? Values.Items[e] : nullptr;
    TraceMessage(0, "%d/%d, Next Send Proc : Unit(%d), addr(%d), type(%d), w_mode(%d), size(%d), %s", ItemIndex, count,
                 UnitAddress, u.Address, p->ParamType, p->W, p->Size, p->Name.c_str());
    const auto skip = [this] {
        ++ItemIndex;
        // The next step goes through the timer instead of a direct call, so a long run of skipped
        // rows does not nest one call in another.
        RunDeferred(TClosure<void(int)>::Of<&TDeviceUnit::OnNextWriteProc>(this));
    };
    const bool held = v && v->RWPriority > 0 && (v->RWLevel == 1 || v->RWLevel == 2);
    // The registers the row reads, from the first: the same ones are written.
    const TRegisterSpan span = p->Registers(u.Address);
    // A row is sent if it has an entry, a write function, its write flag, no priority hold, an
    // enabled state, a held span, and ReadState 0. That last test also passes over bits already
    // sent along with an earlier row.
    if (!v || !p->W || !v->WriteFlag || held || v->EnableState == 0 || v->EnableState == 2 || v->ReadState != 0 ||
        !span.Held) {
        skip();
        return;
    }
    const int firstRegister = static_cast<int>(span.First);
    const TClosure<void(int)> next = TClosure<void(int)>::Of<&TDeviceUnit::OnNextWriteProc>(this);
    // A value the grid would refuse when typed is never sent: not cut to its register's width,
    // not outside the description's Min..Max. It is skipped and told; the others are written.
    const auto refuse = [&](const std::string& shown, const std::string& why) {
        const std::string line = NotWrittenLine(UnitAddress, p->Name, shown, why);
        TraceMessage(2, "%s", line.c_str());
        if (Trace)
            Trace->Send(4, "", line.c_str());
        skip();
    };
    std::string shown, why;
    if (p->ValueAct == 7) {
        uint16_t word = 0;
        if (!EncodeFormatValue(*p, v->Text, word, &why)) {
            // Text that cannot be encoded is reported when a reason was given, and passed over
            // silently when not.
            if (why.empty())
                skip();
            else
                refuse(v->Text, why);
            return;
        }
        // A request that was not accepted brings no reply to continue from, so the step goes on by
        // itself.
        if (!CommProc->SetWriteRequest(UnitAddress, p->W, firstRegister, word, next))
            skip();
        return;
    }
    const int type = p->DataType();
    const TPropValue* row = p->PropIndex >= 0 && p->PropIndex < DeviceBase->PropValues.Count
                                ? DeviceBase->PropValues.Items[p->PropIndex]
                                : nullptr;
    if (!HeldValueFits(*p, *v, row && row->Kind == pkCombo, v->Value, shown, why)) {
        refuse(shown, why);
        return;
    }
    // Four registers hold eight characters; a Size of 0 is counted as one register, which holds
    // two.
    if (type == dtString && v->Text.size() > static_cast<size_t>(std::max(p->Size, 1)) * 2) {
        // A text longer than its registers is refused as the grid refuses it, never cut.
        refuse(v->Text, "is longer than " + std::to_string(std::max(p->Size, 1) * 2) + " characters");
        return;
    }
    if ((type == dtInt32 || type == dtUInt32) && p->Size > 2) {
        skip();  // no register layout the grid writes either
        return;
    }
    if ((type == dtInt32 || type == dtUInt32) && p->Size == 2) {
        // Both registers in one multiple write, in the parameter's byte order.
        v->WriteValue = v->Value;
        if (!CommProc->SetWriteMultiRequest(UnitAddress, p->W, firstRegister, RegisterBytes32(v->Value, p->ValueInv),
                                            next))
            skip();
        return;
    }
    if (type == dtString && p->Size > 1) {
        // Every register of the text in one write, zeros after its end, as a grid edit sends it:
        // a text longer than two characters is never left half old (one that a request cannot
        // carry is refused by the request procedure, and skipped).
        std::vector<uint8_t> bytes(static_cast<size_t>(p->Size) * 2, 0);
        // With Size 3 the text "ABC" is sent as 41 42 43 00 00 00.
        std::copy_n(v->Text.begin(), std::min(v->Text.size(), bytes.size()), bytes.begin());
        if (!CommProc->SetWriteMultiRequest(UnitAddress, p->W, firstRegister, bytes, next))
            skip();
        return;
    }
    int value = 0;
    switch (type) {
    case dtList:
    case dtInt16:
    case dtUInt16:
    case dtInt32:
    // One register is sent, so a negative value goes out as its low 16 bits: -2 becomes 65534.
    case dtUInt32: value = static_cast<int>(v->Value & 0xFFFF); break;
    case dtInt8: value = static_cast<int8_t>(v->Value & 0xFF); break;
    case dtUInt8: value = static_cast<int>(v->Value & 0xFF); break;
    case dtString:
        // The first character is the high byte: "AB" gives 0x4142 and "A" gives 0x4100.
        value = v->Text.empty() ? 0
                                : (static_cast<uint8_t>(v->Text[0]) << 8) |
                                      (v->Text.size() > 1 ? static_cast<uint8_t>(v->Text[1]) : 0);
        break;
    case dtTwoState: value = v->Value != 0 ? 1 : 0; break;
    case dtOneBit: {
        const int first = p->BitIndex;
        value = static_cast<int>((v->Value & 1) << first);
        // The following bit rows are gathered into the same word: bits 0, 1 and 3 with values 1, 0
        // and 1 give 9. They are marked as done here, so later steps skip them; the first row is
        // marked when the reply comes.
        for (int k = ItemIndex + 1; k < count; ++k) {
            const TMBParamList* q = ItemList->Params.Items[k];
            const int qe = EntryOf(k);
            if (q->ParamType != dtOneBit || q->BitIndex < first || qe < 0)
                break;
            value |= static_cast<int>((Values.Items[qe]->Value & 1) << q->BitIndex);
            Values.Items[qe]->ReadState = 1;
        }
        break;
    }
    // Types without a case, such as dtFloat, are not written by this run.
    default: skip(); return;
    }
    if (!CommProc->SetWriteRequest(UnitAddress, p->W, firstRegister, value, next))
        skip();
}

// ---------------------------------------------------------------- single write

void TDeviceUnit::SaveRowValue(TPropValue* row)
{
    row->SavedItemIndex = row->ItemIndex;
    row->SetSavedValue(row->Value);
}

// Starts the write of one edited grid row. True means that it was handed to WriteProp, and
// OnCommTxResult or OnCommTxFailResult follows; false means that nothing was sent and no state
// changed.
bool TDeviceUnit::SetWriteItem(int rowIndex)
{
    if (!DeviceBase || !WriteProp)
        return false;
    const int first = DeviceBase->IndexOfParamByProp(rowIndex);
    if (first < 0)
        return false;
    const TMBParamList* p = DeviceBase->ParamProps[pgAll].Params.Items[first];
    // A parameter that follows a selector has its values in a row: first 10 with selector index 2
    // addresses entry 12.
    const int entry = first + (p->FollowsSelector ? DeviceBase->GetSelectorIndex(p->ParamIndex) : 0);
    if (entry >= Values.Count || !ParamAction.GetWriteParam(entry, Running))
        return false;
    if (rowIndex >= DeviceBase->PropValues.Count)
        return false;
    // The reply handlers get bytes but no entry, so it is remembered here for OnCommTxResult and
    // OnWriteDone.
    FWriteEntry = entry;
    TRACE_PLACE("TDeviceUnit::SetWriteItem", kTraceFile);
    TraceMessage(0, "Start Write Item");
    WritePending = true;
    WriteProp->OnFail = TWriteProp::TFailEvent::Of<&TDeviceUnit::OnCommTxFailResult>(this);
    WriteProp->OnResult = TWriteProp::TResultEvent::Of<&TDeviceUnit::OnCommTxResult>(this);
    WriteProp->SetWriteParamProc(entry);
    return true;
}

// Shows the held values again, then ends the pending state and unlocks the grid rows, unless
// another unit is shown in the grid. OnWriteDone does the same after a success, once the rules
// have run.
void TDeviceUnit::OnCommTxFailResult(int, const uint8_t*)
{
    SetDevicePropData();
    TRACE_PLACE("TDeviceUnit::OnCommTxFailResult", kTraceFile);
    TraceMessage(2, "Tx Comm Fail!");
    WritePending = false;
    if (DeviceEntry && DeviceEntry->PropertyGrid && !OtherUnitShown())
        DeviceEntry->PropertyGrid->SetLockOf(DeviceEntry->GridRows, false);
    if (OnRefreshGrid)
        OnRefreshGrid();
}

// Takes the new value of an entry from the reply to its write. The caller ensures a valid entry
// and at least one byte; result starts as the held value, so an answer that tells nothing leaves
// it unchanged.
void TDeviceUnit::DecodeEcho(int entry, const uint8_t* data, int length)
{
    TParamValue* v = Values.Items[entry];
    const TMBParamList* p = DeviceBase->ParamProps[pgAll].Params.Items[entry];
    const int n = length;
    int64_t result = v->Value;
    switch (p->ParamType) {
    case dtList: {
        const TPropValue* row = p->PropIndex < DeviceBase->PropValues.Count ? DeviceBase->PropValues.Items[p->PropIndex]
                                                                           : nullptr;
        // A coil that was switched on is echoed as FF 00, which must become 1 and not 65280.
        if (p->W == wtCoil && n >= 2 && data[0] == 0xFF && data[1] == 0)
            result = 1;
        else if (row && row->Kind == pkCombo && n >= 2)
            result = static_cast<int16_t>((data[0] << 8) | data[1]);
        else
            result = static_cast<int32_t>(BigEndian(data, n));
        break;
    }
    case dtInt8: result = static_cast<int8_t>(data[n - 1]); break;
    case dtUInt8: result = data[n - 1]; break;
    case dtInt16:
    case dtUInt16: {
        const uint16_t w = p->ValueInv == 1 ? static_cast<uint16_t>(BigEndian(data, n))
                                            : static_cast<uint16_t>(data[0] | (n > 1 ? data[1] << 8 : 0));
        result = p->ParamType == dtInt16 ? static_cast<int16_t>(w) : static_cast<int64_t>(w);
        break;
    }
    case dtInt32:
    case dtUInt32:
        if (p->Size > 1) {
            // The echo of a multiple write is the register count, not the value.
            const int sum = n >= 2 ? (data[0] << 8 | data[1]) : 0;
            // For Size 2 the bytes 00 02 confirm the write, and the value kept in WriteValue is
            // taken; any other count keeps the old value.
            if (sum == p->Size)
                result = v->WriteValue;
        } else {
            // One register is decoded as a read would be. The local position and advance 0 keep
            // ItemIndex where it is.
            int at = 0;
            SetReadResult(length, data, 0, &at, v);
            result = v->Value;
        }
        if (p->ParamType == dtInt32 && v->Decimals == -2)
            v->Text = TActionBase::FormatDotPattern(v->Pattern, static_cast<int32_t>(result));
        break;
    case dtFloat:
        result = static_cast<int32_t>(p->ValueInv == 1 ? BigEndian(data, n)
                                                       : (n >= 2 ? uint32_t(data[0] | data[1] << 8) : data[0]));
        break;
    case dtTwoState:
        result = (n >= 2 && data[0] == 0xFF && data[1] == 0) ? 1 : (BigEndian(data, n) != 0 ? 1 : 0);
        break;
    // Texts, bits and other types keep what they hold; nothing is stored and no list action runs.
    default: return;
    }
    v->ReadValue = v->Value = result;
    TRACE_PLACE("TDeviceUnit::OnCommTxResult", kTraceFile);
    TraceMessage(0, "result %d : type(%d), %d", entry, p->ParamType, static_cast<int>(result));
    // Runs after the new value is stored, since it is handed the value object.
    if (p->ParamType == dtList)
        ParamAction.SetListActionRun(DeviceBase->ParamProps[pgAll].Params.Items[entry], v);
}

void TDeviceUnit::OnCommTxResult(int length, const uint8_t* data)
{
    TRACE_PLACE("TDeviceUnit::OnCommTxResult", kTraceFile);
    TraceMessage(0, "Comm Tx OK! : %d", length);
    if (FWriteEntry < 0 || FWriteEntry >= Values.Count || !DeviceBase)
        return;
    Values.Items[FWriteEntry]->ReadState = 1;
    if (length > 0 && data)
        DecodeEcho(FWriteEntry, data, length);
    // The rules run from the timer, after this reply callback has returned.
    RunDeferred(TClosure<void(int)>::Of<&TDeviceUnit::OnWriteDone>(this));
}

void TDeviceUnit::OnWriteDone(int)
{
    // The rules go before SetDevicePropData, so the grid data is built from what they changed. The
    // lock is lifted after that, and the refresh comes last.
    if (FWriteEntry >= 0)
        SetActionsPropAll(FWriteEntry);
    SetDevicePropData();
    WritePending = false;
    if (DeviceEntry && DeviceEntry->PropertyGrid && !OtherUnitShown())
        DeviceEntry->PropertyGrid->SetLockOf(DeviceEntry->GridRows, false);
    if (OnRefreshGrid)
        OnRefreshGrid();
    TRACE_PLACE("TDeviceUnit::OnWriteDone", kTraceFile);
    TraceMessage(0, "End Write Item Result Ok");
}

}  // namespace mbdev
