#pragma once
// What a port may offer the Modbus master beside SendData and its read events: whether its link
// is up, a call when the link goes down, and reading a reply on the requester's own thread. The
// master asks for it with sub-command PD_GET_PORT_LINK of code 54 (Data receives a TPortLink*);
// a port that does not answer leaves Data null and is used through SendData and read events only.
#include "Closure.h"

enum : int { PD_GET_PORT_LINK = 71 };

class TPortLink {
public:
    using TLostEvent = TClosure<void()>;

    // False once the connection was lost or closed, until the port connects again.
    virtual bool LinkUp() = 0;
    // Adds (add true) or removes a closure the port calls, on whatever thread noticed it, when
    // the link goes down. A removal waits for a call in progress.
    virtual void SetLostEvent(TLostEvent ev, bool add) = 0;
    // Claims the link for one exchange: while claimed the port's own reader leaves incoming bytes
    // to Pump. False when the port cannot hand its bytes over (its reader keeps delivering).
    virtual bool Claim(bool on) = 0;
    // Waits up to timeoutMs for bytes and hands them to the read-event closures on the calling
    // thread, as records like any other batch. Bytes handed on, 0 after the time-out, -1 when the
    // link is down.
    virtual int Pump(int timeoutMs) = 0;

    using TReadClosure = TClosure<void(void* sender, int channel, int length, const void* data)>;
    using TRawSink = TClosure<void(const unsigned char* data, int length)>;
    // As Pump; but a batch that would reach the closure only, no other one being registered on
    // the port, goes to sink as the bytes came, without records. A port that cannot tell pumps
    // as Pump does.
    virtual int PumpOnly(int timeoutMs, TReadClosure only, TRawSink sink)
    {
        (void)only;
        (void)sink;
        return Pump(timeoutMs);
    }

protected:
    ~TPortLink() = default;
};
