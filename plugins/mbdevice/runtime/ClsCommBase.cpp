/*
 * Sends Modbus requests through a master on two roads that share the reply buffer and the traffic
 * stopwatch. The queued road keeps one request under FMutex and wakes a worker, which locks the
 * port, sends, waits for the reply and posts the outcome to the main thread, where a failed
 * request is sent again up to a limit. The direct road sends on the calling thread and does not
 * take the port lock itself. Both refuse to send until a master is set and connected. Posted calls
 * carry a life token, so they do nothing after this object is gone.
 */
#include "ClsCommBase.h"

#include "Clstimecheck.h"
#include "MasterTimeout.h"
#include "PinzVqx.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsCommBase";
// The master's "Retry" row, read in place.
constexpr int kRowRetry = 7;

// The text still belongs to the master's list; a row past the end gives null, so a master with
// fewer rows is accepted.
const char* RowText(TPinzVqx* p, int row)
{
    if (!p || !p->PropList || row >= p->PropList->Count)
        return nullptr;
    return p->PropList->Items[row]->Value;
}

}  // namespace

TMbmCommProc::TMbmCommProc(TPinzVqx* master)
    : FOwnWatch(std::make_unique<TTimeCounter>()), FLife(std::make_shared<int>(0))
{
    TrafficWatch = FOwnWatch.get();
    FThread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadCommExecute(t); });
    // A worker that cannot start now is started by the connect, or refuses it.
    FThread->Start();
    if (master)
        SetMaster(master);
}

TMbmCommProc::~TMbmCommProc()
{
    Stop();
    // Disconnected first, so that a send in progress gives up before the worker is stopped.
    Disconnect();
    // FQuit is raised before the events, so a worker woken by either one sees it, posts no failure
    // and leaves its loop. The wait comes before the reset because the worker uses this object's
    // members.
    FQuit = true;
    FRequestEvent.Set();
    FReplyEvent.Set();
    FThread->Terminate();
    FThread->WaitFor(-1);
    FThread.reset();
}

void TMbmCommProc::SetMaster(TPinzVqx* master)
{
    Master = master;
    // A life token is kept only for a master that has an entry; for any other, FMasterTracked is
    // false and the token stays empty.
    FMasterTracked = master && master->Entry();
    FMasterLife = FMasterTracked ? master->Entry()->LifeToken() : std::weak_ptr<void>();
    TrafficWatch = FOwnWatch.get();
    if (master && master->Parent) {
        // A stopwatch handed out by the master's parent is preferred and only borrowed; without
        // one the object's own keeps running.
        const TPinDevice d = SendPinDevice(master->Parent, PD_GET_TIME_COUNTER);
        if (d.Data)
            TrafficWatch = static_cast<TTimeCounter*>(d.Data);
    }
    TrafficWatch->Restart();
    const char* retry = RowText(master, kRowRetry);
    RetryText = retry ? retry : "3";
}

int TMbmCommProc::MasterTimeout() const { return vqx::MasterTimeout(MasterAlive() ? Master : nullptr); }

bool TMbmCommProc::IsConnected() const { return MasterAlive() && Master->Parent && Master->Connected; }

bool TMbmCommProc::Connect()
{
    if (!Master)
        return false;
    // The worker comes first: without it a queued request would be stored and never sent.
    // WorkerRefused lets the caller tell this failure from a refusal by the master.
    WorkerRefused = !FThread->Running() && !FThread->Start();
    if (WorkerRefused) {
        TRACE_PLACE("TMbmCommProc::Connect", kTraceFile);
        TraceMessage(4, "the request thread could not start");
        return false;
    }
    Master->Connected = Master->Connect(nullptr);
    if (!Master->Connected)
        return false;
    Master->DAQRun(drtAcquire);
    // Read again after DAQRun, so a connection lost while acquisition starts is not counted as
    // made.
    Connected = Master->Connected;
    // Without the port lock, which another device's check worker may hold through its reply's
    // time-out: the stopwatch's fields are atomic.
    TrafficWatch->Restart();
    return Master->Connected;
}

void TMbmCommProc::Disconnect()
{
    // Only a connection marked by Connected is undone; otherwise the master's acquisition is left
    // alone.
    if (!MasterAlive() || !Connected) {
        Connected = false;
        return;
    }
    Master->DAQStop(drtAcquire);
    Master->Disconnect();
    Master->Connected = false;
    Connected = false;
    // A worker waiting for a reply gives up at once.
    FReplyEvent.Set();
}

bool TMbmCommProc::LockPort()
{
    if (!MasterAlive() || !Master->Parent)
        return false;
    // Each true result needs one UnlockPort, or other users of the parent stay locked out.
    Master->Parent->SetLock();
    return true;
}

void TMbmCommProc::UnlockPort()
{
    if (MasterAlive() && Master->Parent)
        Master->Parent->SetUnLock();
}

// ---------------------------------------------------------------- function codes

bool TMbmCommProc::FunctionOf(int objType, bool write, uint8_t& fc)
{
    // The casts below depend on both enumerations using the same numbers.
    static_assert(otCoil == int(TMbObject::Coil) && otDiscreteInput == int(TMbObject::DiscreteInput) &&
                  otHolding == int(TMbObject::Holding) && otInput == int(TMbObject::Input));
    // Reads and writes number their types differently: 2 is a discrete input when read but a
    // holding register when written. Function 0 marks a type that is not supported.
    if (!write)
        fc = objType >= otCoil && objType <= otInput ? MbReadFunction(static_cast<TMbObject>(objType)) : 0;
    else if (objType == wtCoil)
        fc = MbWriteFunction(TMbObject::Coil, false);
    else if (objType == wtHolding)
        fc = MbWriteFunction(TMbObject::Holding, false);
    else
        fc = 0;
    return fc != 0;
}

bool TMbmCommProc::AddressTo(int slave, TMbRequest& r)
{
    // An address that does not fit one byte is refused, never cut to another unit's (or the broadcast).
    if (!UnitAddressOk(slave))
        return false;
    r.Slave = static_cast<uint8_t>(slave);
    return true;
}

bool TMbmCommProc::MultiFunctionOf(int objType, int bytes, TMbRequest& r)
{
    if (!FunctionOf(objType, true, r.Function))
        return false;
    // Registers other than one go in one multiple write; a coil is written alone.
    if (objType == wtHolding && bytes != 2) {
        // Six bytes become a multiple write of three registers; two bytes keep the single write
        // chosen by FunctionOf.
        r.Function = MbWriteFunction(TMbObject::Holding, true);
        r.Quantity = static_cast<uint16_t>(bytes / 2);
    }
    // Callers rely on this limit when they narrow the byte count to the request's one-byte Length.
    if (bytes <= kMbMostWriteBytes)
        return true;
    TRACE_PLACE("TMbmCommProc::SendWriteMulti", kTraceFile);
    const std::string refusal = MbQuantityRefusal(MbWriteFunction(TMbObject::Holding, true), (bytes + 1) / 2);
    TraceMessage(2, "write refused : %s", refusal.c_str());
    return false;
}

void TMbmCommProc::PutValue(uint8_t* out, int objType, int value)
{
    // A coil switched on is FF 00 on the wire.
    const int v = objType == wtCoil && value == 1 ? 0xFF00 : value;
    // High byte first, as Modbus carries registers: 1234 goes out as 04 D2.
    out[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
    out[1] = static_cast<uint8_t>(v & 0xFF);
}

namespace {

// A register address and the span from it as a request carries them: from 0 to 65535. One
// outside is refused here, never cut into another register.
bool RegisterSpan(int address, int count, TMbRequest& r)
{
    // Summed in 64 bits so that a large address cannot overflow. Address 65530 with 6 registers
    // ends at 65535 and passes; with 10 it would end at 65539 and is refused. A count below 1 is
    // checked as 1.
    const int64_t last = static_cast<int64_t>(address) + std::max(count, 1) - 1;
    if (address < 0 || last > 0xFFFF) {
        TRACE_PLACE("TMbmCommProc::RegisterSpan", "ClsCommBase");
        TraceMessage(2, "address refused : %d, %d outside 0 ~ 65535", address, count);
        return false;
    }
    r.Address = static_cast<uint16_t>(address);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- queued road

bool TMbmCommProc::Queue(const TMbRequest& request, std::vector<uint8_t> data, TNextEvent next)
{
    if (!IsConnected())
        return false;
    {
        // There is one slot, not a list: a newer request replaces the one before it. The raised
        // Serial lets outcomes of the replaced request be recognised and dropped.
        std::lock_guard<std::mutex> l(FMutex);
        FQueued.Request = request;
        FQueued.Data = std::move(data);
        FQueued.Next = next;
        FQueued.Fail = OnFail;
        FQueued.Result = OnResult;
        ++FQueued.Serial;
    }
    OnNext = next;
    // Changed outside FMutex, while OnQueuedFailed counts it on the main thread, so requests have
    // to be queued from that thread too.
    RetryCount = 0;
    FRequestEvent.Set();
    return true;
}

bool TMbmCommProc::SetReadRequest(int slave, int objType, int address, int quantity, TNextEvent next)
{
    TMbRequest r{};
    if (!AddressTo(slave, r))
        return false;
    if (!FunctionOf(objType, false, r.Function) || !RegisterSpan(address, quantity, r))
        return false;
    r.Quantity = static_cast<uint16_t>(quantity);
    return Queue(r, {}, next);
}

bool TMbmCommProc::SetWriteRequest(int slave, int objType, int address, int value, TNextEvent next)
{
    TMbRequest r{};
    if (!AddressTo(slave, r))
        return false;
    if (!FunctionOf(objType, true, r.Function) || !RegisterSpan(address, 1, r))
        return false;
    // Data is not set here: the bytes travel in the queue entry, and the worker points the request
    // at its own copy before sending.
    r.Length = 2;
    std::vector<uint8_t> bytes(2);
    PutValue(bytes.data(), objType, value);
    return Queue(r, std::move(bytes), next);
}

bool TMbmCommProc::SetWriteMultiRequest(int slave, int objType, int address, const std::vector<uint8_t>& data,
                                        TNextEvent next)
{
    TMbRequest r{};
    if (!AddressTo(slave, r))
        return false;
    // The size is bounded before it is cast to int. The span rounds up to whole registers, five
    // bytes covering three, while a coil counts as one address.
    if (data.empty() || data.size() > 0xFFFF || !MultiFunctionOf(objType, static_cast<int>(data.size()), r) ||
        !RegisterSpan(address, objType == wtCoil ? 1 : static_cast<int>(data.size() + 1) / 2, r))
        return false;
    r.Length = static_cast<uint8_t>(data.size());
    return Queue(r, data, next);
}

void TMbmCommProc::ThreadCommExecute(vqx::TWorkerThread& thread)
{
    for (;;) {
        // The wait ends every 200 ms so that a stop is noticed even when no request arrives.
        if (!FRequestEvent.WaitFor(200)) {
            if (FQuit || thread.Terminated())
                return;
            continue;
        }
        if (FQuit || thread.Terminated())
            return;
        TQueued q;
        {
            // Works on a copy, so Queue may replace the request while this one is being sent.
            std::lock_guard<std::mutex> l(FMutex);
            FReplied = false;
            q = FQueued;
        }
        if (!LockPort()) {
            // A missing port is reported in the same way as a missing reply.
            vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), serial = q.Serial] {
                if (!life.expired())
                    OnQueuedFailed(serial);
            });
            continue;
        }
        {
            std::lock_guard<std::mutex> l(FMutex);
            // OnThreadReadEvent takes the serial from FSending. Data is set after the copy so that
            // it points into FSending's own bytes and not into those of another copy.
            FSending = q;
            FSending.Request.Data = FSending.Request.Length ? FSending.Data.data() : nullptr;
        }
        // Reset before the handler is added: a signal left from an earlier exchange cannot end
        // this wait, and a reply that comes during SendData is still noticed.
        FReplyEvent.Reset();
        const DoNotifyUpdate ev = DoNotifyUpdate::Of<&TMbmCommProc::OnThreadReadEvent>(this);
        Master->SetAddReadEvent(nullptr, ev);
        TPinzSendParam block;
        block.Data = &FSending.Request;
        Master->SendData(&block, 16);
        FReplyEvent.WaitFor(MasterTimeout() + kReplyMarginMs);
        Master->SetDelReadEvent(nullptr, ev);
        bool replied;
        {
            // FReplied is tested and set under the mutex here and in OnThreadReadEvent, so
            // whichever comes first settles the exchange and only one outcome is posted.
            std::lock_guard<std::mutex> l(FMutex);
            replied = FReplied;
            FReplied = true;  // a late answer is not taken
        }
        if (!replied && !FQuit) {
            TRACE_PLACE("TMbmCommProc::ThreadCommExecute", kTraceFile);
            TraceMessage(0, "mbcomm base thread timeout");
            // A send without any answer counts as a failed one, so the sequence goes on.
            vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), serial = q.Serial] {
                if (!life.expired())
                    OnQueuedFailed(serial);
            });
        }
        // The port is held until the handler is removed, so another sender using the lock cannot
        // have its reply taken for this one.
        UnlockPort();
    }
}

void TMbmCommProc::TakeReply(int length, const void* data)
{
    // A reply longer than the buffer is cut: of 1500 bytes the first 1024 are kept. Callers have
    // already checked that data is not null and length is positive.
    RxLength = length < kMaxData ? length : kMaxData;
    std::memcpy(RxData, data, static_cast<size_t>(RxLength));
    TrafficWatch->Restart();
}

void TMbmCommProc::OnThreadReadEvent(void*, int, int length, const void* data)
{
    TQueued q;
    {
        std::lock_guard<std::mutex> l(FMutex);
        if (FReplied)
            return;
        FReplied = true;
        q = FSending;
    }
    std::weak_ptr<int> life = FLife;
    if (length > 0 && data) {
        TakeReply(length, data);
        // Copied, because the next reply may overwrite RxData before the main thread gets to this
        // one.
        std::vector<uint8_t> bytes(RxData, RxData + RxLength);
        vqx::PostToMainThread([this, life, serial = q.Serial, bytes = std::move(bytes)] {
            if (life.expired())
                return;
            TQueued now;
            {
                std::lock_guard<std::mutex> l(FMutex);
                if (serial != FQueued.Serial)
                    return;
                now = FQueued;
            }
            // The closures as they are now: a requester that went away has been forgotten.
            if (now.Result)
                now.Result(static_cast<int>(bytes.size()), bytes.data());
            // Asked after the result closure has run, since that closure may have disconnected.
            if (IsConnected() && now.Next)
                now.Next(0);
        });
    } else {
        // An empty answer still shows traffic on the port, but goes through the retry count like a
        // missing one.
        TrafficWatch->Restart();
        vqx::PostToMainThread([this, life, serial = q.Serial] {
            if (!life.expired())
                OnQueuedFailed(serial);
        });
    }
    // Signalled last, so the worker keeps the port locked until the reply has been copied and
    // posted.
    FReplyEvent.Set();
}

void TMbmCommProc::OnQueuedFailed(unsigned serial)
{
    if (!IsConnected())
        return;
    TQueued q;
    {
        std::lock_guard<std::mutex> l(FMutex);
        // A newer request replaced this one: its own sends decide.
        if (serial != FQueued.Serial)
            return;
        // Copied so that the closures run with FMutex released; a closure that queues the next
        // request takes the same mutex.
        q = FQueued;
    }
    ++RetryCount;
    TRACE_PLACE("TMbmCommProc::OnRetryTimer", kTraceFile);
    TraceMessage(0, "retry proc : %d", RetryCount);
    // Failed sends are counted: with a limit of 3, the first two failures wake the worker again
    // and the third is reported.
    if (RetryCount < kQueuedSends) {
        FRequestEvent.Set();
        return;
    }
    // Next follows even after a failure, so one unanswered request does not halt a sequence.
    if (q.Fail)
        q.Fail(-1, nullptr);
    if (q.Next)
        q.Next(0);
}

// ---------------------------------------------------------------- direct road

void TMbmCommProc::Forget(const void* owner)
{
    {
        // The queue's copies and the members are both cleared, as Queue would otherwise copy a
        // forgotten closure into the next request. A direct result already posted holds its own
        // copy and depends on the life token instead.
        std::lock_guard<std::mutex> l(FMutex);
        if (FQueued.Result.Data == owner)
            FQueued.Result = {};
        if (FQueued.Fail.Data == owner)
            FQueued.Fail = {};
        if (FQueued.Next.Data == owner)
            FQueued.Next = {};
    }
    if (OnResult.Data == owner)
        OnResult = {};
    if (OnFail.Data == owner)
        OnFail = {};
    if (OnNext.Data == owner)
        OnNext = {};
    if (OnDirectResult.Data == owner)
        OnDirectResult = {};
    if (OnDirectFail.Data == owner)
        OnDirectFail = {};
}

void TMbmCommProc::SetDirectResult(TResultEvent result, TFailEvent fail, std::weak_ptr<void> life, bool onSender)
{
    OnDirectResult = result;
    OnDirectFail = fail;
    FDirectOnSender = onSender;
    FDirectLife = life;
    // Without a live token no owner is noted, and replies are then delivered without an owner
    // check.
    FDirectOwner = life.expired() ? nullptr : result.Data;
}

bool TMbmCommProc::SendDirect(TMbRequest& request)
{
    if (!IsConnected())
        return false;
    const DoNotifyUpdate ev = DoNotifyUpdate::Of<&TMbmCommProc::OnCommReadEvent>(this);
    // The handler is registered only around the send, so a direct reply has to arrive within
    // SendData.
    Master->SetAddReadEvent(nullptr, ev);
    TPinzSendParam block;
    block.Data = &request;
    Master->SendData(&block, 16);
    Master->SetDelReadEvent(nullptr, ev);
    return true;
}

bool TMbmCommProc::SendRead(int slave, int objType, int address, int quantity)
{
    TMbRequest r{};
    if (!AddressTo(slave, r))
        return false;
    if (!FunctionOf(objType, false, r.Function) || !RegisterSpan(address, quantity, r))
        return false;
    r.Quantity = static_cast<uint16_t>(quantity);
    return SendDirect(r);
}

bool TMbmCommProc::SendWriteSingle(int slave, int objType, int address, int value, TNextEvent)
{
    TMbRequest r{};
    if (!AddressTo(slave, r))
        return false;
    if (!FunctionOf(objType, true, r.Function))
        return false;
    if (!RegisterSpan(address, 1, r))
        return false;
    uint8_t bytes[2];
    PutValue(bytes, objType, value);
    r.Length = 2;
    r.Data = bytes;
    return SendDirect(r);
}

bool TMbmCommProc::SendWriteMulti(int slave, int objType, int address, int length, const uint8_t* data, TNextEvent)
{
    TMbRequest r{};
    if (!AddressTo(slave, r))
        return false;
    // Longer data than one request carries is refused, never cut.
    if (length < 0 || (length && !data) || !MultiFunctionOf(objType, length, r))
        return false;
    if (!RegisterSpan(address, objType == wtCoil ? 1 : (length + 1) / 2, r))
        return false;
    std::vector<uint8_t> bytes(data, data + length);
    r.Length = static_cast<uint8_t>(length);
    // The local copy lasts until SendDirect returns, by which time the handler is removed again.
    r.Data = bytes.data();
    return SendDirect(r);
}

void TMbmCommProc::OnCommReadEvent(void*, int channel, int length, const void* data)
{
    if (length > 0 && data) {
        TakeReply(length, data);
        // On the sender's thread the closure reads RxData itself, which holds good only until the
        // next reply.
        if (FDirectOnSender) {
            if (OnDirectResult)
                OnDirectResult(RxLength, RxData);
            return;
        }
        std::vector<uint8_t> bytes(RxData, RxData + RxLength);
        // The token is checked only while the closure still belongs to the owner that gave it; one
        // set since for another owner must not be dropped on its account.
        const bool tracked = FDirectOwner && OnDirectResult.Data == FDirectOwner;
        vqx::PostToMainThread([life = std::weak_ptr<int>(FLife), result = OnDirectResult, tracked,
                               owner = FDirectLife, bytes = std::move(bytes)] {
            if (tracked && owner.expired())
                return;
            if (!life.expired() && result)
                result(static_cast<int>(bytes.size()), bytes.data());
        });
        return;
    }
    TrafficWatch->Restart();
    // Runs inside the send, on the sending thread. The channel tells a device's exception from a
    // failure of the master, and data may be null.
    if (OnDirectFail)
        OnDirectFail(channel == MBF_DEVICE_EXCEPTION ? kFailException : kFailMaster, static_cast<const uint8_t*>(data));
}

}  // namespace mbdev
