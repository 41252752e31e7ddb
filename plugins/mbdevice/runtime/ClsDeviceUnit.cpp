/*
 * Models one instrument on the bus: picks the description that fits it, lays out its parameter
 * values and host points, checks the connection and passes runs, reads and writes on. The chosen
 * description fills ParamValues, which owns the records; Values and the points in IOList borrow
 * pointers into them, so the three are rebuilt together. Connecting starts a check whose result
 * arrives in SetConnectCheckResult on the main thread, where the description is chosen again from
 * the reported versions and the read objects are enabled. Host writes travel through WriteProp
 * under tickets guarded by FDoneMutex. Read objects belong to the unit and end in StopReadProps.
 */
#include "ClsDeviceUnit.h"

#include "ClsCommBase.h"
#include "ClsDeviceXML.h"
#include "ClsPropUIManage.h"
#include "ClsReadProp.h"
#include "ClsValueList.h"
#include "ClsWriteProp.h"
#include "HostTree.h"
#include "LinkData.h"
#include "NumberText.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "model/ClsRuleTexts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsDeviceUnit";

std::string Upper(std::string s)
{
    // toupper is undefined for negative values, so each char passes through unsigned char first; a
    // byte such as 0xE9 would otherwise arrive as -23 where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

double NumberOr(const std::string& text, double fallback)
{
    // The fallback is stored before parsing and the parser's verdict is ignored, so the fallback
    // is the result whenever ParseReal writes nothing.
    double v = fallback;
    ruletext::ParseReal(text, v);
    return v;
}

// A typed whole number, read as every dialog reads one (no blanks); a row without a text holds none.
bool WholeNumber(const char* text, int& value)
{
    return text && StrictInt(text, value);
}

}  // namespace

float RangeOf(const std::string& text) { return static_cast<float>(NumberOr(text, -9999)); }

// The description comes first, then the unit plug-in, then the helpers that point into the unit.
// With a single description, GetDeviceBase already builds the point list here, because IOList is
// still empty.
TDeviceUnit::TDeviceUnit(TDeviceXML* entry, int address, int modelIndex, const std::string& modelName, int hwVer,
                         int swVer)
    : DeviceEntry(entry), UnitAddress(address), HwVersion(hwVer), SwVersion(swVer), ModelIndex(modelIndex),
      ModelName(modelName)
{
    TRACE_PLACE("TDeviceUnit::TDeviceUnit", kTraceFile);
    TraceMessage(0, "%d, MbUnit : create 1, %s", address, modelName.c_str());
    try {
        GetDeviceBase(hwVer, swVer, modelName);
        // A description that lists no model names gives ModelIndex nothing to point at.
        if (DeviceBase && !DeviceBase->ModelNames.Count)
            ModelIndex = -1;
        LoadUnitPlugin(vqx::ProgramFolder() + kUnitPluginPath);
    } catch (...) {
        // No destructor runs for a unit that could not be made (out of memory): what it holds so
        // far goes here.
        FreeMbUnit();
        // FreeMbUnit returns early when there is no plug-in instance, so a module loaded just
        // before the throw has to be released here.
        FreeDllHandle(&UnitModule);
        ClearValues();
        throw;
    }
    FrameTime = DeviceBase && DeviceBase->DevInfo ? DeviceBase->DevInfo->FrameInterval : 0;
    WriteProp = std::make_unique<TWriteProp>(this);
    // WriteProp and the read objects get the address of FrameTime, not a copy, so an edit of the
    // frame time row reaches them without another call. FrameTime must outlive them.
    WriteProp->FrameInterval = &FrameTime;
    PageManager = std::make_unique<TPropUIManage>(this);
    PageManager->OnCheckResult = TCheckResultEvent::Of<&TDeviceUnit::SetConnectCheckResult>(this);
    FProcTimer = std::make_unique<QTimer>();
    FProcTimer->setSingleShot(true);
    FProcTimer->setInterval(10);
    // The step is copied out and FDeferred emptied before the call, so a step may store a
    // follow-up in FDeferred without having it wiped when it returns.
    QObject::connect(FProcTimer.get(), &QTimer::timeout, [this] {
        const TClosure<void(int)> step = FDeferred;
        FDeferred = {};
        if (step)
            step(FDeferredArg);
    });
    ParamAction.OnReadParamLater = TClosure<void(int)>::Of<&TDeviceUnit::ReadParamLater>(this);
    TRACE_PLACE("TDeviceUnit::TDeviceUnit", kTraceFile);
    TraceMessage(0, "%d, MbUnit : create 2", address);
}

TDeviceUnit::~TDeviceUnit()
{
    // An open command page holds closures into the unit and its page manager, and the busy state.
    EndCommandPage();
    StopReadProps();
    FProcTimer->stop();
    // Pages hold the unit's closures: they go before anything they could call.
    PageManager.reset();
    // A write-back answered while the writer winds down has no one left to tell.
    {
        std::lock_guard<std::mutex> l(FDoneMutex);
        // The tickets are blanked, not removed: the writer's closures carry their addresses, and
        // OnTicketDone still reads the ticket when an answer comes in.
        for (TWriteTicket& t : FTickets)
            t.Done = {};
    }
    WriteProp.reset();
    ReleaseReadAllScript();
    // A write-back in flight must not call back into a freed unit.
    if (CommProc)
        CommProc->Forget(this);
    FreeMbUnit();
    ClearValues();
}

// Read objects that already exist are switched over here; later ones take CommProc when
// MakeReadProp creates them.
void TDeviceUnit::SetCommProc(TMbmCommProc* proc)
{
    CommProc = proc;
    for (int i = 0; i < ReadProps.Count; ++i)
        ReadPropAt(i)->CommProc = proc;
}

void TDeviceUnit::SetUnitAddress(int address)
{
    // The values read so far came from the old address, so the read-all state is dropped. Existing
    // read objects get the new address when a connect check next succeeds.
    UnitAddress = address;
    ReadAllState = 0;
}

// ---------------------------------------------------------------- descriptions

void TDeviceUnit::GetDeviceBase(int hw, int sw, const std::string& model)
{
    if (!DeviceEntry || !DeviceEntry->Bases.Count)
        return;
    TTList<TDeviceBase*>& bases = DeviceEntry->Bases;
    if (bases.Count == 1) {
        // An existing choice with points is left alone, so a reconnect does not rebuild the
        // records behind them. A description without points keeps IOList empty and is therefore
        // laid out again on each call.
        if (!DeviceBase || IOList.Count == 0)
            SetDeviceBase(bases.Items[0], IOList.Count == 0);
        return;
    }
    // With neither version known the first description is provisional: its values are laid out,
    // but no point list is built.
    if (hw < 0 && sw < 0) {
        SetDeviceBase(bases.Items[0], false);
        return;
    }
    for (int i = bases.Count - 1; i >= 0; --i) {
        TDeviceBase* b = bases.Items[i];
        const bool versions = hw >= b->HWVer && sw >= b->SWVer;
        // The versions are minimums and must both be met; a Check text adds the condition that the
        // model name contains it, case included.
        const bool match = b->Check.empty() ? versions : model.find(b->Check) != std::string::npos && versions;
        if (!match)
            continue;
        TRACE_PLACE("TDeviceUnit::GetDeviceBase", kTraceFile);
        TraceMessage(4, "Active DevBase : %d, %d, %d, %s", i, hw, sw, b->Check.c_str());
        if (b == DeviceBase) {
            // The same description is laid out again only when its points are still to be reported
            // after a successful check; otherwise the existing values and points stay valid.
            if (ConnectChecked && !IOListReported)
                SetDeviceBase(b, true);
        } else {
            SetDeviceBase(b, true);
        }
        return;
    }
    // With no match, the first description serves only while no point list has been built; after
    // that the current one stays.
    if (!IOListReported)
        SetDeviceBase(bases.Items[0], true);
}

void TDeviceUnit::SetDeviceBase(TDeviceBase* base, bool report)
{
    // SetDevice works from the DeviceBase member and ignores its first parameter, so the member
    // must be set before the call.
    DeviceBase = base;
    SetDevice(DeviceEntry, report);
}

void TDeviceUnit::ClearValues()
{
    // Values only borrows its pointers, so it is emptied before the records go. Group members are
    // allocated one by one and deleted here; a plain parameter's value sits inside its
    // TParamValues and goes with it.
    Values.Clear();
    for (TParamValues* v : ParamValues) {
        for (TParamValue* m : v->Members)
            delete m;
        delete v;
    }
    ParamValues.Clear();
}

void TDeviceUnit::BindActions()
{
    // The actions get pointers to the unit's lists, so refilling a list needs no new binding.
    // Device is a plain copy of the chosen description, which is why SetDevice binds again on each
    // change.
    for (TActionBase* a : {static_cast<TActionBase*>(&ParamAction), static_cast<TActionBase*>(&GroupPropAction),
                           static_cast<TActionBase*>(&ModelAction)}) {
        a->Device = DeviceBase;
        a->Texts = DeviceEntry ? &DeviceEntry->Texts : nullptr;
        a->ParamValues = &ParamValues;
        a->Values = &Values;
        a->IOList = &IOList;
    }
    ParamAction.ReadProps = &ReadProps;
    ParamAction.OnMakeReadProp = TClosure<TReadQueue*()>::Of<&TDeviceUnit::MakeReadQueue>(this);
}

// Rebuilds what hangs on the chosen description: records from its pgAll parameters, then the flat
// Values list, then, with report set, the points. The points look their values up in Values, so
// BuildIOList must come last. Without report IOList is left empty.
void TDeviceUnit::SetDevice(TDeviceXML*, bool report)
{
    // The host must forget the old points before their records go.
    if (report && Link && DeviceEntry && DeviceEntry->OnIOEvent && IOListReported)
        DeviceEntry->OnIOEvent(Link, 1, nullptr);
    IOList.Clear();
    ClearValues();
    BindActions();
    if (!DeviceBase)
        return;
    const TParamProp& all = DeviceBase->ParamProps[pgAll];
    TParamValues* open = nullptr;
    auto range = [](TParamValue& v, TMBParamList* p) {
        // A range counts only when both limits have a text; with just one of them, RangeSet is not
        // set here.
        if (p->MinValue.Text.empty() || p->MaxValue.Text.empty())
            return;
        v.RangeSet = 1;
        v.Min = RangeOf(p->MinValue.Text);
        v.Max = RangeOf(p->MaxValue.Text);
    };
    for (int i = 0; i < all.Params.Count; ++i) {
        TMBParamList* p = all.Params.Items[i];
        // Grid rows start with the general ones, so a parameter's row is shifted by their count:
        // with 3 general rows, ParamIndex 4 lies on row 7.
        const int row = all.Rows.Items[i].ParamIndex + DeviceBase->GeneralRowCount;
        if (p->FollowsSelector) {
            // Neighbouring parameters that follow a selector and share a row become members of one
            // record: three in succession on row 7 give one record with SubIndex 0, 1 and 2. A
            // different row, or a plain parameter in between, starts a new record.
            if (!open || open->RowIndex != row) {
                open = new TParamValues;
                open->RowIndex = row;
                open->ParamType = p->ParamType;
                open->Grouped = 1;
                open->Param = p;
                ParamValues.Add(open);
            }
            auto* m = new TParamValue;
            m->Param = p;
            // Taken before the member is added, so the current count is its own zero-based
            // position.
            m->SubIndex = open->Members.Count;
            range(*m, p);
            open->Members.Add(m);
            continue;
        }
        open = nullptr;
        auto* v = new TParamValues;
        v->RowIndex = row;
        v->ParamType = p->ParamType;
        v->Param = p;
        v->Value.Param = p;
        range(v->Value, p);
        ParamValues.Add(v);
    }
    // Each parameter adds exactly one value and groups are made of neighbours, so Values keeps the
    // order of pgAll: its entry k belongs to parameter k. GroupIndex is used as a position in this
    // list, so changing the order would tie points and reads to the wrong values.
    for (TParamValues* v : ParamValues) {
        if (v->Grouped)
            for (TParamValue* m : v->Members)
                Values.Add(m);
        else
            Values.Add(&v->Value);
    }
    TRACE_PLACE("TDeviceUnit::SetDevice", kTraceFile);
    TraceMessage(0, "SetDevice End");
    if (!report)
        return;
    BuildIOList();
    if (Link && DeviceEntry && DeviceEntry->OnIOEvent) {
        // The clearing call is made here as well because the one at the top is skipped on a first
        // report, while IOListReported is still false.
        DeviceEntry->OnIOEvent(Link, 1, nullptr);
        DeviceEntry->OnIOEvent(Link, 0, &IOList);
    }
    IOListReported = true;
}

void TDeviceUnit::BuildIOList()
{
    IOList.Clear();
    if (!DeviceBase)
        return;
    const TParamProp& io = DeviceBase->ParamProps[pgIO];
    for (int i = 0; i < io.Params.Count; ++i) {
        TMBParamList* p = io.Params.Items[i];
        const TParamUI& row = io.Rows.Items[i];
        TIOList r;
        r.Available = 1;
        r.ParamIndex = i;
        r.MapName = "-1";
        // A point in a named item is called item.parameter: item text Ch1 and parameter PV give
        // Ch1.PV; without an item text the parameter's name stands alone.
        r.SourceName = row.ItemText.empty() ? p->Name : row.ItemText + "." + p->Name;
        r.SignalKind = p->SigType;
        r.ListItems = &p->Values;
        r.ReadListItem = &ReadTTListItem<TListTypeValue>;
        // Combines the two directions: 0 for neither, 1 for write only, 2 for read only and 3 for
        // both. R and W count as absent when 0.
        r.AccessMode = p->R == 0 ? (p->W == 0 ? 0 : 1) : (p->W == 0 ? 2 : 3);
        r.Decimals = p->Decimal;
        r.VarType = p->ParamType;
        r.AutoDecimal = p->AutoDecimal ? 1 : 0;
        r.UnitText = p->Unit;
        r.Param = p;
        // A row whose GroupIndex lies outside Values still becomes a point, but with no value and
        // no enable state, so users of r.Value and r.EnableState must expect null.
        TParamValue* v = row.GroupIndex >= 0 && row.GroupIndex < Values.Count ? Values.Items[row.GroupIndex] : nullptr;
        r.Value = v;
        r.EnableState = v ? &v->EnableState : nullptr;
        r.WriteValue = TIOWriteEvent::Of<&TDeviceUnit::OnWriteIOValue>(this);
        r.MinValue = NumberOr(p->MinValue.Text, 0);
        r.MaxValue = NumberOr(p->MaxValue.Text, 0);
        IOList.Add(r);
    }
}

// ---------------------------------------------------------------- write-back

// A write-back goes through the unit's write worker, after the requests already waiting there,
// with a ticket of its own: a point's value as one single write to its own row's register, a
// block without a point (slave, object type and register given) as it is.
int TDeviceUnit::OnWriteIOValue(TIOList* point, int slave, TIOWriteDone done, const uint8_t* data, int length,
                                int objType, int address)
{
    // Returns 1 when the write was taken and its completion will come through the ticket, 0 when
    // it was refused and the completion is not called.
    if (!WriteProp || !CommProc || !data)
        return 0;
    if (!point) {
        if (length <= 0)
            return 0;
        // The limit is in bytes but the refusal speaks of registers, two bytes each, rounded up: 5
        // bytes count as 3 registers.
        if (length > kMbMostWriteBytes) {
            // Refused where the block is handed in, naming the limit; the worker never sees it.
            const std::string refusal = MbQuantityRefusal(MbWriteFunction(TMbObject::Holding, true), (length + 1) / 2);
            TRACE_PLACE("TDeviceUnit::OnWriteIOValue", kTraceFile);
            TraceMessage(2, "write refused : %s", refusal.c_str());
            return 0;
        }
        const TClosure<void(int16_t)> ticket = NewTicket(done);
        // A negative slave stands for this unit's own address; 0 is not negative and is passed on
        // as given.
        if (WriteProp->SetWriteMulti(slave < 0 ? UnitAddress : slave, address, objType, length, data, ticket))
            return 1;
        DropTicket(ticket);
        return 0;
    }
    if (length < 2)
        return 0;
    auto* p = static_cast<TMBParamList*>(point->Param);
    if (!p || !DeviceBase)
        return 0;
    // The point's own row: a point behind a selector writes its item's register.
    const TParamProp& io = DeviceBase->ParamProps[pgIO];
    // The index must still lead to the same parameter in the current description, so a point kept
    // from an earlier one is refused rather than written to a different register.
    if (point->ParamIndex < 0 || point->ParamIndex >= io.Rows.Count || io.Params.Items[point->ParamIndex] != p)
        return 0;
    // A point without a register goes out as -1, which the request refuses and answers as failed.
    const TRegisterSpan span = p->Registers(io.Rows.Items[point->ParamIndex].Address);
    const int reg = span.Held ? static_cast<int>(span.First) : -1;
    // The low byte comes first: the bytes 0x34, 0x12 give 0x1234, or 4660. The result lies between
    // 0 and 65535 and is not sign-extended.
    const int value = data[0] | (data[1] << 8);
    const TClosure<void(int16_t)> ticket = NewTicket(done);
    if (WriteProp->SetWriteSingle(UnitAddress, reg, p->W, 2, value, ticket))
        return 1;
    // Refused: the caller keeps its completion, and nothing here remembers it.
    DropTicket(ticket);
    return 0;
}

// Registers a completion and returns a closure that carries the ticket's address. FTickets is a
// std::list, so that address holds while other tickets come and go. The ticket must exist before
// the write is queued, because the worker may answer before the queueing call returns.
TClosure<void(int16_t)> TDeviceUnit::NewTicket(TIOWriteDone done)
{
    std::lock_guard<std::mutex> l(FDoneMutex);
    FTickets.push_back({this, done});
    return TClosure<void(int16_t)>(&TDeviceUnit::OnTicketDone, &FTickets.back());
}

void TDeviceUnit::DropTicket(TClosure<void(int16_t)> ticket)
{
    std::lock_guard<std::mutex> l(FDoneMutex);
    // Tickets are told apart by address, not by completion, since two writes may share the same
    // one. A ticket already gone is simply not found.
    FTickets.remove_if([&](const TWriteTicket& t) { return &t == ticket.Data; });
}

void TDeviceUnit::OnTicketDone(void* ticket, int16_t ok)
{
    auto* t = static_cast<TWriteTicket*>(ticket);
    TDeviceUnit* u = t->Unit;
    TIOWriteDone done;
    {
        std::lock_guard<std::mutex> l(u->FDoneMutex);
        // The completion is copied out and the ticket removed under the lock, then called after
        // the lock is released: it may start another write, and NewTicket takes the same
        // non-recursive mutex. The ticket must not be touched after the removal.
        done = t->Done;
        u->FTickets.remove_if([&](const TWriteTicket& k) { return &k == t; });
    }
    if (done)
        done(ok);
}

void TDeviceUnit::FailTickets()
{
    std::list<TWriteTicket> left;
    {
        std::lock_guard<std::mutex> l(FDoneMutex);
        // The whole list is swapped out so the completions run without the lock. This frees the
        // tickets, so the writer must have dropped its closures first; SetConnect calls
        // ClearResultProcs before this.
        left.swap(FTickets);
    }
    for (const TWriteTicket& t : left)
        if (t.Done)
            t.Done(0);
}

void TDeviceUnit::ForgetWriteResult(TIOWriteDone done)
{
    std::lock_guard<std::mutex> l(FDoneMutex);
    for (TWriteTicket& t : FTickets)
        if (t.Done == done)
            t.Done = {};
}

// ---------------------------------------------------------------- unit plug-in

bool TDeviceUnit::LoadUnitPlugin(const std::string& path)
{
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined counts as no plug-in,
    // and the unit goes on without one.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    UnitModule = PINZ_LoadDll(path.c_str());
    if (!UnitModule)
        return false;
    TCreatePinzInstance create = PinzCreateFunc;
    TDeletePinzInstance del = PinzDeleteFunc;
    UnitPlugin = create ? create(nullptr, nullptr, tntStandAlone, false, nullptr) : nullptr;
    if (!UnitPlugin) {
        FreeDllHandle(&UnitModule);
        return false;
    }
    DeleteUnitInstance = del;
    // The unit plug-in takes its unit as the interface it knows.
    IUnitDevice* link = this;
    const TPinDevice d = SendPinDevice(UnitPlugin, PD_SET_UNIT, 0, 0, {}, link);
    // An answer that returns the link just sent holds no state from the plug-in, so null is stored
    // instead.
    UnitPluginState = d.Data != link ? d.Data : nullptr;
    UnitPlugin->Connect(nullptr);
    return true;
}

void TDeviceUnit::FreeMbUnit()
{
    if (!UnitPlugin)
        return;
    TRACE_PLACE("TDeviceUnit::FreeMbUnit", kTraceFile);
    TraceMessage(0, "unit free : %p", static_cast<void*>(UnitPlugin));
    // The instance goes before its module, because the code that destroys it lives in that module.
    if (DeleteUnitInstance)
        DeleteUnitInstance(UnitPlugin);
    UnitPlugin = nullptr;
    UnitPluginState = nullptr;
    FreeDllHandle(&UnitModule);
}

// ---------------------------------------------------------------- connect check

void TDeviceUnit::StopReadProps()
{
    // Each object is disabled and stopped before it is deleted. OneTimeReadProp and the pending
    // deletions may name the same objects, so both are cleared too.
    for (int i = ReadProps.Count - 1; i >= 0; --i) {
        TReadProp* r = ReadPropAt(i);
        r->Enabled = false;
        r->SetRun(false);
        delete r;
    }
    ReadProps.Clear();
    ParamAction.OneTimeReadProp = nullptr;
    // A freed object's address may come back for a new one, which must not be deleted for it.
    std::lock_guard<std::mutex> l(FQueueMutex);
    ReadPropsToDelete.Clear();
}

void TDeviceUnit::SetConnect(bool connect)
{
    TRACE_PLACE("TDeviceUnit::SetConnect", kTraceFile);
    TraceMessage(0, "Set Connect Addr %d : %d", UnitAddress, connect ? 1 : 0);
    // Remembered before the flags are reset, since the grid lock below depends on whether a write
    // was pending.
    const bool writing = WritePending;
    WritePending = ReadingAll = WritingAll = Running = false;
    FProcTimer->stop();
    FDeferred = {};
    // A write whose answer will never be taken must not leave the grid locked.
    if (writing && DeviceEntry && DeviceEntry->PropertyGrid)
        DeviceEntry->PropertyGrid->SetLockOf(DeviceEntry->GridRows, false);
    if (connect) {
        // State 1 means the values have been read, 2 that they were read before a disconnect.
        // Disconnecting turns 1 into 2 and connecting turns 2 back into 1, so a finished read all
        // survives one disconnect and reconnect; two disconnects in a row, 1 to 2 to 0, lose it.
        ReadAllState = ReadAllState == 2 ? 1 : 0;
        SetCheckState(2);
        // The pages are connected first because StartConnectCheck can deliver a failed result
        // before it returns.
        PageManager->Connect();
        StartConnectCheck();
        return;
    }
    // Its requests would go nowhere now.
    EndCommandPage();
    StopReadProps();
    // The writer lets go of its closures before FailTickets frees the tickets those closures point
    // to.
    if (WriteProp)
        WriteProp->ClearResultProcs();
    // A read all that ends here lets go of the description's runner as its end would have.
    ReleaseReadAllScript();
    // The write-backs the worker dropped are told they failed, so nobody waits for them.
    FailTickets();
    PageManager->Disconnect();
    SetCheckState(0);
    RepaintNode();
    if (DeviceBase)
        DeviceBase->ResetPropValues();
    ReadAllState = ReadAllState == 1 ? 2 : 0;
    // Progress is kept while the finished read all is remembered as state 2.
    if (!ReadAllState)
        Progress = 0;
    if (UnitPlugin) {
        UnitPlugin->DAQStop(drtAcquire);
        SendPinDevice(UnitPlugin, PD_CHECK_CONNECT, 0, 0, "0");
    }
    if (DeviceBase)
        DeviceBase->DelLastPropGroup();
    // The description's rows are new: a grid that shows them takes them again.
    if (OnRefreshGrid)
        OnRefreshGrid();
}

void TDeviceUnit::StartConnectCheck()
{
    // A description with no check parameters has nothing to ask the instrument, so the unit counts
    // as connected at once, with no model known. This path does not go through
    // SetConnectCheckResult.
    if (!DeviceBase || DeviceBase->ParamProps[pgCheck].Params.Count == 0) {
        ModelIndex = -1;
        ModelName.clear();
        SetCheckState(1);
        RepaintNode();
        if (DeviceBase) {
            DeviceBase->ResetPropValues();
            DeviceBase->DelLastPropGroup();
        }
        if (OnRefreshGrid)
            OnRefreshGrid();
        return;
    }
    // Nobody would answer the check: it fails now instead of leaving the connect waiting.
    if (!UnitPlugin) {
        SetConnectCheckResult(0, {}, -1, -1);
        return;
    }
    SendPinDevice(UnitPlugin, PD_CHECK_CONNECT, 0, 0, "1");
}

// Takes the outcome of a connect check; state 1 is success and any other value a failure. A call
// from another thread is posted to the main thread with its texts copied, and dropped there if the
// unit has gone in the meantime.
void TDeviceUnit::SetConnectCheckResult(int state, const std::string& model, int sw, int hw)
{
    if (!vqx::IsMainThread()) {
        vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), state, model, sw, hw] {
            if (!life.expired())
                SetConnectCheckResult(state, model, sw, hw);
        });
        return;
    }
    SetCheckState(state);
    if (state == 1) {
        // Set before GetDeviceBase, which reads it to decide whether an already chosen description
        // still has to report its points.
        ConnectChecked = true;
        GetDeviceBase(hw, sw, model);
        // Both arms of the conditional yield one temporary, so this is a copy of the parameter set
        // that the reference keeps alive to the end of the block.
        const TParamProp& after = DeviceBase ? DeviceBase->ParamProps[pgAfterCheck] : TParamProp{};
        if (DeviceBase && after.Params.Count) {
            TReadProp* r = MakeReadProp();
            r->SetEnabled(true);
            r->ReportAll = true;
            for (int i = 0; i < after.Params.Count; ++i) {
                TMBParamList* p = after.Params.Items[i];
                const TParamUI& row = after.Rows.Items[i];
                TParamValue* v = row.GroupIndex >= 0 && row.GroupIndex < Values.Count ? Values.Items[row.GroupIndex]
                                                                                       : nullptr;
                if (v)
                    v->Value = 0;
                // An item without a register is asked at -1: refused at the request, it fails alone.
                const TRegisterSpan span = p->Registers(row.Address);
                r->AddItem(p->R, span.Held ? static_cast<int>(span.First) : -1, span.Count, rmOneTime, row.GroupIndex,
                           {}, v);
            }
            r->SetRun(true);
        }
        TRACE_PLACE("TDeviceUnit::SetConnectCheckResult", kTraceFile);
        TraceMessage(4, "%d, Check Connet Ok 1 : %s", UnitAddress, model.c_str());
        // Brings objects made before the check up to date: they may carry an older address, and
        // MakeReadProp leaves them disabled unless the unit is connected.
        for (int i = 0; i < ReadProps.Count; ++i) {
            TReadProp* r = ReadPropAt(i);
            r->SlaveAddress = UnitAddress;
            r->SetEnabled(true);
        }
        for (TIOList& io : IOList)
            io.Available = 1;
        const std::string upper = Upper(model);
        // An adapting description takes the reported name as it is. Otherwise the first listed
        // name found inside the reported one wins, ignoring case: with ABC listed before ABC-12, a
        // reported abc-12x gives ABC. Empty names are skipped because they would match everything,
        // and with no match the earlier index and name stay.
        if (DeviceBase && DeviceBase->Adapt) {
            ModelName = model;
        } else if (DeviceBase) {
            for (int i = 0; i < DeviceBase->ModelNames.Count; ++i)
                if (!DeviceBase->ModelNames.Items[i].empty() &&
                    upper.find(Upper(DeviceBase->ModelNames.Items[i])) != std::string::npos) {
                    ModelIndex = i;
                    ModelName = DeviceBase->ModelNames.Items[i];
                    break;
                }
        }
        // If either version is missing, the stored numbers stay as they were and only the text is
        // cleared.
        if (sw == -1 || hw == -1) {
            VersionText.clear();
        } else {
            HwVersion = hw;
            SwVersion = sw;
            VersionText = "HW : " + std::to_string(hw) + ", SW : " + std::to_string(sw);
        }
        UpdateMenuState(false);
        if (DeviceBase) {
            DeviceBase->ResetPropValues();
            DeviceBase->DelLastPropGroup();
            ModelAction.Action(ModelIndex, ModelName);
        }
        // Only a unit whose read all was carried over the reconnect gets here with state 1, set
        // again by SetConnect.
        if (ReadAllState == 1) {
            SetActionsPropAll(-2);
            SetActionsPropAll(-1);
        }
        // From here on the name is the reported one in capitals; the listed name chosen above was
        // needed by ModelAction before this.
        ModelName = upper;
        if (SelectedUnit == this)
            SetDevicePropData();
        // Also when another unit of the description is on show: its rows were made anew too.
        if (OnRefreshGrid)
            OnRefreshGrid();
        TRACE_PLACE("TDeviceUnit::SetConnectCheckResult", kTraceFile);
        TraceMessage(4, "%d, Check Connet Ok : %s Model (%d/%d)", UnitAddress, model.c_str(), ModelIndex,
                     DeviceBase ? DeviceBase->ModelNames.Count : 0);
        if (Trace)
            Trace->Send(2, "",
                        (std::to_string(UnitAddress) + ", Connect OK! " + ModelName + ", " + VersionText).c_str());
        // A unit that connects while its device is already running joins the run here. RunFault
        // then holds the plug-in's reason if it cannot.
        if (DeviceEntry && DeviceEntry->Running && !SetDAQRun(true, drtAcquire) && Trace)
            Trace->Send(3, "", ("Unit " + std::to_string(UnitAddress) + " (" + ModelName +
                                ") cannot run: " + RunFault)
                                   .c_str());
    } else {
        StopReadProps();
        ModelIndex = -1;
        TRACE_PLACE("TDeviceUnit::SetConnectCheckResult", kTraceFile);
        TraceMessage(2, "%d, Check Connet Fail : %s", UnitAddress, ModelName.c_str());
        if (DeviceBase) {
            DeviceBase->ResetPropValues();
            DeviceBase->DelLastPropGroup();
        }
        // The points stay listed after a failure but are marked with state -1.
        for (TIOList& io : IOList)
            SetTagState(io, -1);
        if (SelectedUnit == this)
            SetDevicePropData();
        if (OnRefreshGrid)
            OnRefreshGrid();
        if (Trace)
            Trace->Send(4, "", (std::to_string(UnitAddress) + ", Connect Fail! " + ModelName).c_str());
    }
    RepaintNode();
}

IUnitRequests* TDeviceUnit::Requests() const
{
    return CommProc;
}

void TDeviceUnit::RepaintNode()
{
    if (Tree && Node)
        Tree->RepaintNode(Node);
}

// ---------------------------------------------------------------- read objects

TReadProp* TDeviceUnit::MakeReadProp()
{
    auto* r = new TReadProp(CommProc);
    r->OnReadResult = TReadProp::TReadResult::Of<&TDeviceUnit::SetReadResult>(this);
    r->OnDelReadProp = TReadProp::TDelEvent::Of<&TDeviceUnit::SetRunProc_DelReadProp>(this);
    r->OnActionsPropAll = TClosure<void(int)>::Of<&TDeviceUnit::SetActionsPropAll>(this);
    r->OnPropAct = TClosure<void(int)>::Of<&TDeviceUnit::SetRunProc_PropAct>(this);
    r->OnSetPropData = TClosure<void(int)>::Of<&TDeviceUnit::OnReadObjectResult>(this);
    r->SlaveAddress = UnitAddress;
    r->FrameInterval = &FrameTime;
    r->Enabled = ConnectState == 1;
    ReadProps.Add(r);
    TRACE_PLACE("TDeviceUnit::MakeReadProp", kTraceFile);
    TraceMessage(1, "MakeReadProp : %p, %d", static_cast<void*>(r), ReadProps.Count);
    return r;
}

TReadQueue* TDeviceUnit::MakeReadQueue() { return MakeReadProp(); }

TReadProp* TDeviceUnit::ReadPropAt(int i) const { return static_cast<TReadProp*>(ReadProps.Items[i]); }

// With all set, the read objects are deleted and nothing is started again here; otherwise the
// parameter action sets up its reads anew.
void TDeviceUnit::ResetReadProps(bool all)
{
    if (!all)
        SetActionsPropAll(-1);
    else
        StopReadProps();
}

// ---------------------------------------------------------------- hooks

void TDeviceUnit::UpdateMenuState(bool busy)
{
    TLinkData* link = Tree && Node ? Tree->NodeLink(Node) : nullptr;
    QMenu* menu = link ? link->PopupMenu : nullptr;
    if (!menu)
        return;
    const bool copy = DeviceBase && DeviceBase->DevInfo && DeviceBase->DevInfo->ParameterCopy != 0;
    const bool masks = DeviceBase && DeviceBase->Masks.Count > 0;
    // Enabled items by position: delete, change, copy, mask, group, read all, save, connect.
    bool e[8] = {};
    if (busy) {
    } else if (ConnectState == 1) {
        e[2] = copy;
        e[3] = e[4] = masks;
        e[5] = !Running;
        e[6] = ReadAllState == 1;
    } else if (ConnectState == -1) {
        e[3] = e[4] = masks;
        e[6] = e[7] = true;
    } else if (Running) {
        e[3] = masks;
        e[4] = masks && ReadAllState == 1;
        e[6] = ReadAllState == 1;
    } else {
        e[0] = e[1] = true;
        e[3] = e[4] = masks;
        // State 2 keeps saving possible while disconnected, since the values of the finished read
        // all are still held.
        e[6] = ReadAllState == 2;
    }
    // Maps each flag to its place in the menu: e[5], read all, goes to action 7. Positions 2, 6
    // and 9 are left untouched and a shorter menu is tolerated.
    const int positions[8] = {0, 1, 3, 4, 5, 7, 10, 11};
    const QList<QAction*> actions = menu->actions();
    for (int i = 0; i < 8; ++i)
        if (positions[i] < actions.size())
            actions[positions[i]]->setEnabled(e[i]);
    if (actions.size() > 8)
        actions[8]->setEnabled(false);
}

bool TDeviceUnit::SetDAQRun(bool run, TDaqRunType kind)
{
    // Ended on a later pass: the device lowers its run flag only after its units stopped, and the
    // end of the run must not see it still up and restart acquisition.
    if (!run)
        EndCommandPageLater();
    if (ConnectState == 0 || ConnectState == -1) {
        TRACE_PLACE("TDeviceUnit::SetDAQRun", kTraceFile);
        TraceMessage(2, "Connect be not Checked : %d", ConnectState);
        // An unconnected unit does not fail the device's run: the call returns true and RunRefused
        // records that this unit took no part. A stop also ends here in that state, leaving
        // Running as it was.
        RunRefused = true;
        return true;
    }
    ReadingAll = WritingAll = RunRefused = false;
    Running = run;
    if (run)
        PageManager->DAQRun(kind);
    else
        PageManager->DAQStop(kind);
    // Only acquisition concerns the plug-in; for other run kinds telling the pages is enough.
    if (kind != drtAcquire || !UnitPlugin)
        return true;
    if (!run) {
        UnitPlugin->DAQStop(drtAcquire);
        return true;
    }
    // The plug-in also answers false for a unit with no point to poll: only a fault it names
    // keeps the unit from running.
    RunFault.clear();
    return UnitPlugin->DAQRun(drtAcquire) || RunFault.empty();
}

bool TDeviceUnit::SendLogParam(TLogSaveParam* param, std::string* name)
{
    if (!UnitPlugin || !param)
        return true;  // no unit plug-in, no samples to write
    const TPinDevice answer = SendPinDevice(UnitPlugin, PD_LOG, 0, 0, {}, param);
    if (answer.Result != PD_RESULT_FAILED)
        return true;
    if (name)
        *name = answer.Text;
    return false;
}

void TDeviceUnit::OnReadObjectResult(int entry)
{
    // The grid shows the selected unit, so results of other units do not touch it.
    if (SelectedUnit != this)
        return;
    SetDevicePropData2(entry);
    if (OnRefreshGrid)
        OnRefreshGrid();
}
void TDeviceUnit::SetActionsPropAll(int index) { ParamAction.SetActionsPropAll(index); }

TPropChangeResult TDeviceUnit::OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    // Rows below this count belong to the unit itself and are handled here; the rest are
    // parameters of the instrument and go to OnParamRowChange.
    const int general = DeviceBase ? DeviceBase->GeneralRowCount : kGeneralRowCount;
    if (!row)
        return pcrOk;
    if (index >= general)
        return OnParamRowChange(row, index, kind);
    switch (index) {
    case kRowRepeatInterval: {
        int v = 0;
        if (!WholeNumber(row->Value, v) || v < 0)
            return pcrReject;
        RepeatInterval = v;
        OnPropChangeResult(row, index, pctListChanged, nullptr);
        return pcrOk;
    }
    case kRowFrameTime: {
        if (kind != pctEdit)
            return pcrOk;
        int v = 0, lo = 0, hi = 0;
        // A limit applies only if its text is a whole number: with Min 10 and an empty Max, 5 is
        // rejected and 5000 accepted.
        if (!WholeNumber(row->Value, v) || (WholeNumber(row->Min, lo) && v < lo) ||
            (WholeNumber(row->Max, hi) && v > hi))
            return pcrReject;
        FrameTime = v;
        OnPropChangeResult(row, index, pctListChanged, nullptr);
        return pcrOk;
    }
    case kRowUnitName:
        if (kind != pctEdit)
            return pcrOk;
        UnitName = row->Value;
        if (Tree)
            Tree->RepaintAll();
        OnPropChangeResult(row, index, pctListChanged, nullptr);
        return pcrOk;
    default: return pcrOk;
    }
}

TPropChangeResult TDeviceUnit::OnParamRowChange(TPropValue* row, int index, TPropChangeType kind)
{
    if (!DeviceBase)
        return pcrOk;
    const int n = DeviceBase->IndexOfParamByProp(index);
    const bool connected = CommProc && CommProc->IsConnected();
    // Rows that open a page are not written.
    if (row->Kind == pkEditButton) {
        const int general = DeviceBase->GeneralRowCount;
        // Only the upper bound needs testing, because OnPropertyChange sends rows here from the
        // general count upwards.
        const TMBParamList* p = index - general < DeviceBase->Params.Count ? DeviceBase->Params.Items[index - general]
                                                                           : nullptr;
        if (kind == pctButton && p && p->PropType == ptPage && !p->ExecutePath.empty())
            LoadRowPage(p->FormMode, p->ExecutePath);
        return pcrOk;
    }
    if (row->Kind == pkList || row->Kind == pkCombo) {
        if (kind != pctEdit && kind != pctSelect && kind != pctDblClick)
            return pcrOk;
        const int general = DeviceBase->GeneralRowCount;
        const TMBParamList* p = index - general < DeviceBase->Params.Count ? DeviceBase->Params.Items[index - general]
                                                                           : nullptr;
        // Changing a selector writes nothing to the instrument; it only switches which item's
        // values the rows show. That needs a finished read all, so before it the change is
        // rejected.
        if (p && p->PropType == ptSelector) {
            if (ReadAllState != 1)
                return pcrReject;
            // If this selector belongs to the synchronised set, each selector in the set takes its
            // item. SyncProp holds parameter positions, so the general row count is added to reach
            // the grid row.
            if (DeviceBase->SyncProp.IndexOf(index - general) >= 0)
                for (int r : DeviceBase->SyncProp)
                    if (r + general < DeviceBase->PropValues.Count)
                        DeviceBase->PropValues.Items[r + general]->ItemIndex = row->ItemIndex;
            SetActionsPropAll(-1);
            SetDevicePropData();
            return pcrChanged;
        }
        if (n < 0 || !connected)
            return pcrReject;
    } else {
        if (!connected)
            return pcrReject;
        // A double click on an edit row carries no new value, so it is accepted without a write;
        // while disconnected it has already been rejected above.
        if (kind == pctDblClick && row->Kind == pkEdit)
            return pcrOk;
        if (n < 0)
            return pcrReject;
    }
    TRACE_PLACE("TDeviceUnit::OnPropertyChange", kTraceFile);
    TraceMessage(0, "property setting start");
    return SetWriteItem(index) ? pcrOk : pcrReject;
}

}  // namespace mbdev
