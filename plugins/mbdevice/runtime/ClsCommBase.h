#pragma once
// The request procedure of one plug-in instance: every unit, read object, write and page of the
// instance hands its Modbus requests to the master above the instance through it.
//
// Queued road: one request at a time is kept here; the procedure's worker takes the port lock,
// sends, and the reply (or, after three failed sends, the failure) reaches the requester on the
// main thread, followed by its next-request closure.
// Direct road: the caller holds the port lock on its own thread and sends at once; the reply
// reaches its result closure on the main thread, a failure its failure closure at once.
// Every reply travels to the main thread with its own bytes and the closure that was current
// when it was taken, so one road never overwrites what the other has still to deliver.
#include "Closure.h"
#include "MbFunctions.h"
#include "MbRequest.h"
#include "model/UnitLink.h"

#include "Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TPinzVqx;
class TTimeCounter;
namespace vqx { class TWorkerThread; }

namespace mbdev {

// The unit plug-in reaches the procedure through IUnitRequests (its object and write types are
// declared there too).
class TMbmCommProc : public IUnitRequests {
public:
    using TNextEvent = TClosure<void(int value)>;

    // A polled unit's address, one byte on the wire; 0 is the broadcast every instrument takes.
    static constexpr int kMinUnitAddress = 1;
    static constexpr int kMaxUnitAddress = 255;
    static bool UnitAddressOk(int slave) { return slave >= kMinUnitAddress && slave <= kMaxUnitAddress; }
    static constexpr int kQueuedSends = 3;
    // The reason a failure closure is handed: the request was not sent; the master failed it (its
    // own code, or none when its answer never came); the device answered it with its exception
    // code; or every send of the queued road failed.
    static constexpr int kFailNotSent = 0;
    static constexpr int kFailMaster = 1;
    static constexpr int kFailException = 2;
    static constexpr int kFailAllSends = -1;
    // Added to the master's time-out before a reply wait gives up.
    static constexpr int kReplyMarginMs = 1000;

    explicit TMbmCommProc(TPinzVqx* master = nullptr);
    virtual ~TMbmCommProc();
    TMbmCommProc(const TMbmCommProc&) = delete;
    TMbmCommProc& operator=(const TMbmCommProc&) = delete;

    // Binds the master, fetches the port's traffic stopwatch and the master's "Retry" text.
    void SetMaster(TPinzVqx* master);
    // Connects the master; false without one or when it does not connect.
    bool Connect();
    // The last Connect failed because the request thread could not start.
    bool WorkerRefused = false;
    void Disconnect();
    void Stop() {}

    // The port lock: the critical section of the master's parent. False without a port.
    bool LockPort() override;
    void UnlockPort() override;
    const char* GetRetrySetting() const override { return RetryText; }
    // The master's reply time-out in ms ("Timeout" row, 1000 when it has none).
    int MasterTimeout() const override;
    TTimeCounter* TrafficClock() const override { return TrafficWatch; }
    bool IsConnected() const;

    // Queued road; the caller stores OnFail/OnResult first.
    bool SetReadRequest(int slave, int objType, int address, int quantity, TNextEvent next);
    bool SetWriteRequest(int slave, int objType, int address, int value, TNextEvent next);
    // A multiple write on the queued road (both registers of a 32-bit value in one request).
    bool SetWriteMultiRequest(int slave, int objType, int address, const std::vector<uint8_t>& data, TNextEvent next);
    // Direct road; the caller holds the port lock and stores OnDirectFail/OnDirectResult first.
    // True once sent, whatever the master answered; false when nothing was sent.
    bool SendRead(int slave, int objType, int address, int quantity) override;
    bool SendWriteSingle(int slave, int objType, int address, int value, TNextEvent unused = {});
    bool SendWriteMulti(int slave, int objType, int address, int length, const uint8_t* data,
                        TNextEvent unused = {});

    TTimeCounter* TrafficWatch = nullptr;
    const char* RetryText = "3";
    TPinzVqx* Master = nullptr;
    int RetryCount = 0;
    bool Connected = false;
    // The last reply taken on either road (a copy; deliveries carry their own).
    int RxLength = 0;
    uint8_t RxData[kMaxData] = {};

    TNextEvent OnNext;
    TFailEvent OnFail;
    TResultEvent OnResult;
    TFailEvent OnDirectFail;
    TResultEvent OnDirectResult;
    // Drops every closure bound to owner, queued or stored, so that nothing calls it any more.
    void Forget(const void* owner) override;
    // Sets both direct closures; with a life token, a reply that finds its owner gone is dropped.
    // onSender: the result closure runs on the sending thread inside the send, as the failure
    // closure does, instead of on the main thread.
    void SetDirectResult(TResultEvent result, TFailEvent fail, std::weak_ptr<void> life = {},
                         bool onSender = false) override;

private:
    struct TQueued {
        TMbRequest Request{};
        std::vector<uint8_t> Data;
        TNextEvent Next;
        TFailEvent Fail;
        TResultEvent Result;
        unsigned Serial = 0;
    };
    // Every request's unit address, set here alone: false for one the wire cannot carry.
    static bool AddressTo(int slave, TMbRequest& r);
    static bool FunctionOf(int objType, bool write, uint8_t& fc);
    // The function and quantity of a write of bytes data bytes; false, with the limit named in
    // the trace, when one request cannot carry them.
    static bool MultiFunctionOf(int objType, int bytes, TMbRequest& r);
    static void PutValue(uint8_t* out, int objType, int value);
    bool SendDirect(TMbRequest& request);
    bool Queue(const TMbRequest& request, std::vector<uint8_t> data, TNextEvent next);
    void ThreadCommExecute(vqx::TWorkerThread& thread);
    void OnThreadReadEvent(void* sender, int channel, int length, const void* data);
    void OnCommReadEvent(void* sender, int channel, int length, const void* data);
    void TakeReply(int length, const void* data);
    void OnQueuedFailed(unsigned serial);

    // The master may be freed before this object (the host deletes a parent first).
    bool MasterAlive() const { return Master && (!FMasterTracked || !FMasterLife.expired()); }

    std::weak_ptr<void> FDirectLife;
    const void* FDirectOwner = nullptr;  // the object the life token belongs to
    bool FDirectOnSender = false;
    std::weak_ptr<void> FMasterLife;
    bool FMasterTracked = false;
    std::unique_ptr<TTimeCounter> FOwnWatch;
    std::shared_ptr<int> FLife;
    std::mutex FMutex;  // guards the queued request and FReplied; never held across a wait
    vqx::TEvent FRequestEvent;
    vqx::TEvent FReplyEvent;
    std::atomic<bool> FQuit{false};
    TQueued FQueued;          // the request as queued (main thread)
    TQueued FSending;         // the worker's copy while it sends
    bool FReplied = false;    // the queued send has its answer
    std::unique_ptr<vqx::TWorkerThread> FThread;
};

}  // namespace mbdev
