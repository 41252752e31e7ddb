#pragma once
// Worker thread with an execute callback, a terminate flag and calls onto the main (Qt) thread.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vqx {

// True on the thread that runs the Qt event loop (or when no application object exists).
bool IsMainThread();
// Runs fn later on the main thread, in posting order; never blocks. Without an application
// object it runs at once.
void PostToMainThread(std::function<void()> fn);

class TWorkerThread {
public:
    using ExecuteFn = std::function<void(TWorkerThread&)>;

    explicit TWorkerThread(ExecuteFn execute);
    // Asks the thread to end and waits for it (bounded by DefaultStopTimeoutMs, then joins).
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    bool Start();  // false when already running
    void Terminate() { m_terminated.store(true); }
    bool Terminated() const { return m_terminated.load(); }
    bool Running() const { return m_running.load(); }

    // Runs fn on the main thread and waits for it; runs at once on the main thread. Answers false
    // when the thread was told to terminate before the main thread took the call (fn not run).
    bool Synchronize(std::function<void()> fn);

    // Waits for the thread to end (ms, negative: no limit). On the main thread the event loop keeps
    // turning so that a pending Synchronize can finish. True when the thread has ended.
    bool WaitFor(int timeoutMs);

    static constexpr int DefaultStopTimeoutMs = 10000;

private:
    void Join();

    ExecuteFn m_execute;
    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_running{false};
};

}  // namespace vqx
