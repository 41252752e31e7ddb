#include "Event.h"

#include <chrono>

namespace vqx {

// The flag is set and cleared under the lock where a waiter may sleep on it; an event already in
// the state asked for, and a wait that finds it set, need no lock. An auto-reset event is taken
// by exchanging the flag, so one Set never lets two waits through.

void TEvent::Set()
{
    if (m_signaled.load(std::memory_order_acquire))
        return;  // nobody sleeps on a set event
    {
        std::lock_guard<std::mutex> g(m_m);
        m_signaled.store(true, std::memory_order_release);
    }
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void TEvent::Reset()
{
    if (!m_signaled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> g(m_m);
    m_signaled.store(false, std::memory_order_release);
}

bool TEvent::Take()
{
    if (m_manual)
        return m_signaled.load(std::memory_order_acquire);
    bool set = true;
    return m_signaled.compare_exchange_strong(set, false, std::memory_order_acq_rel);
}

bool TEvent::WaitFor(int timeoutMs)
{
    if (Take())
        return true;
    std::unique_lock<std::mutex> l(m_m);
    auto ready = [this] { return Take(); };
    if (timeoutMs < 0) {
        m_cv.wait(l, ready);
        return true;
    }
    return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), ready);
}

bool TEvent::IsSet() const
{
    return m_signaled.load(std::memory_order_acquire);
}

}  // namespace vqx
