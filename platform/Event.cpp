#include "Event.h"

#include <chrono>

namespace vqx {

void TEvent::Set()
{
    {
        std::lock_guard<std::mutex> g(m_m);
        m_signaled = true;
    }
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void TEvent::Reset()
{
    std::lock_guard<std::mutex> g(m_m);
    m_signaled = false;
}

bool TEvent::WaitFor(int timeoutMs)
{
    std::unique_lock<std::mutex> l(m_m);
    auto ready = [this] { return m_signaled; };
    if (timeoutMs < 0)
        m_cv.wait(l, ready);
    else if (!m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!m_manual)
        m_signaled = false;
    return true;
}

bool TEvent::IsSet() const
{
    std::lock_guard<std::mutex> g(m_m);
    return m_signaled;
}

}  // namespace vqx
