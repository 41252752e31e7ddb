#pragma once
// Auto-reset and manual-reset events.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vqx {

class TEvent {
public:
    explicit TEvent(bool manualReset = false, bool initialState = false)
        : m_manual(manualReset), m_signaled(initialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // True when signalled within the time (ms; negative waits without limit). An auto-reset event
    // is reset by the wait that takes it, so one Set wakes one waiter.
    bool WaitFor(int timeoutMs);
    bool IsSet() const;

private:
    // True when set, and false again for an auto-reset event.
    bool Take();
    std::mutex m_m;
    std::condition_variable m_cv;
    const bool m_manual;
    std::atomic<bool> m_signaled;
};

}  // namespace vqx
