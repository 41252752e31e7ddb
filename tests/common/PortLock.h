#pragma once
// Whether a port's lock is free: the worker holds it only while a request waits for its reply.
#include "PinzVqx.h"
#include "WaitFor.h"

#include <atomic>
#include <thread>

namespace vqxtest {

// Asked from another thread, because the lock is recursive for the thread that holds it.
inline bool PortLockFreeNow(TPinzVqx* port)
{
    std::atomic<bool> free{false};
    std::thread([&] {
        free = port->Lock.TryEnter();
        if (free)
            port->Lock.Leave();
    }).join();
    return free.load();
}

// A worker lets the port go just after it reports a result, so a check made right after the report
// allows it a moment.
inline bool PortLockFreeSoon(TPinzVqx* port, int ms = 20000)
{
    return WaitFor([port] { return PortLockFreeNow(port); }, ms);
}

}  // namespace vqxtest
