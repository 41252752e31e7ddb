#pragma once
// What the unit plug-in uses of the Modbus device: the device unit it polls (handed by
// PD_SET_UNIT) and the unit's request procedure. The device's runtime implements both; the unit
// plug-in sees only these, so it neither includes the runtime nor links it.
#include "Closure.h"
#include "IOList.h"
#include "TTList.h"

#include <cstdint>
#include <memory>
#include <string>

class TTimeCounter;
class TWzTrace;

namespace mbdev {

class TDeviceBase;

// Modbus object types of a description's R and W values.
enum : int { otCoil = 1, otDiscreteInput = 2, otHolding = 3, otInput = 4 };
// Write object types.
enum : int { wtCoil = 1, wtHolding = 2 };

// The direct road of the request procedure: the caller holds the port lock on its own thread and
// sends at once; the failure closure runs inside the send, the result closure on the main thread
// or, asked so, inside the send too.
class IUnitRequests {
public:
    using TResultEvent = TClosure<void(int length, const uint8_t* data)>;
    using TFailEvent = TClosure<void(int reason, const uint8_t* code)>;
    // The longest reply a request brings.
    static constexpr int kMaxData = 1024;

    // The port lock: the critical section of the master's parent. False without a port.
    virtual bool LockPort() = 0;
    virtual void UnlockPort() = 0;
    // The master's "Retry" text.
    virtual const char* GetRetrySetting() const = 0;
    // The master's reply time-out in ms.
    virtual int MasterTimeout() const = 0;
    // The port's traffic stopwatch, null when there is none.
    virtual TTimeCounter* TrafficClock() const = 0;
    // Sets both direct closures; with a life token, a reply that finds its owner gone is dropped.
    virtual void SetDirectResult(TResultEvent result, TFailEvent fail, std::weak_ptr<void> life = {},
                                 bool onSender = false) = 0;
    // True once sent, whatever the master answered; false when nothing was sent.
    virtual bool SendRead(int slave, int objType, int address, int quantity) = 0;
    // Drops every closure bound to owner, so that nothing calls it any more.
    virtual void Forget(const void* owner) = 0;

protected:
    ~IUnitRequests() = default;
};

// One device unit as its unit plug-in polls it. The unit's IO points and description are used in
// place; the check's answer and the node's repaint go back through the unit.
class IUnitDevice {
public:
    virtual int SlaveAddress() const = 0;
    virtual const std::string& ModelText() const = 0;
    virtual const std::string& NameText() const = 0;
    virtual TTList<TIOList>& Points() = 0;
    virtual TDeviceBase* Description() const = 0;
    // Null until the device gives the unit its procedure.
    virtual IUnitRequests* Requests() const = 0;
    // The unit's frame interval and repeat interval in ms.
    virtual int FrameMs() const = 0;
    virtual int RepeatMs() const = 0;
    // The unit's connection state as its node shows it; the check's retries set it to 3.
    virtual int CheckState() const = 0;
    virtual void SetCheckState(int state) = 0;
    // The trace window of the device, null when there is none.
    virtual TWzTrace* TraceOut() const = 0;
    virtual void RepaintNode() = 0;
    // The check's answer; taken on the main thread only (posted there from any other).
    virtual void SetConnectCheckResult(int state, const std::string& model, int sw, int hw) = 0;
    // Why the unit cannot run (a sample map that could not be made); told by the unit plug-in's
    // run start on the main thread, before it answers false.
    virtual void SetRunFault(const std::string& why) = 0;

protected:
    ~IUnitDevice() = default;
};

}  // namespace mbdev
