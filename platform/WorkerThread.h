#pragma once
// Worker thread with an execute callback, a terminate flag and calls onto the main (Qt) thread.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace vqx {

// True on the thread that runs the Qt event loop (or when no application object exists).
bool IsMainThread();
// Runs fn later on the main thread, in posting order; never blocks. Without an application
// object it runs at once.
void PostToMainThread(std::function<void()> fn);
// The same for a call that belongs to context: it is dropped when context is gone by then. Use
// it, not a queued invokeMethod with captures, from worker threads: Qt's own hand-over is a
// futex that race checkers cannot see, so every capture would look like a race.
void PostToMainThread(QObject* context, std::function<void()> fn);

// Marks the calling thread as calling read-event closures while the scope lives. Those closures
// run with their list locked, and the main thread may be waiting for that lock to remove one, so
// a closure must never wait for the main thread: debug builds make Synchronize check this. The
// mark is kept on the thread's QThread object, so one library sees what another set.
class TReadEventScope {
public:
    TReadEventScope();
    ~TReadEventScope();
    TReadEventScope(const TReadEventScope&) = delete;
    TReadEventScope& operator=(const TReadEventScope&) = delete;
};
// Number of read-event calls the calling thread is inside (always 0 in release builds).
int ReadEventDepth();

class TWorkerThread {
public:
    using ExecuteFn = std::function<void(TWorkerThread&)>;

    explicit TWorkerThread(ExecuteFn execute);
    // Asks the thread to end and waits StopTimeoutMs for it. A thread that does not end in time is
    // traced and let go: it keeps its own state (flags and execute callback) until it returns.
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    bool Start();  // false when already running, or when called from the thread itself
    void Terminate();
    bool Terminated() const;
    bool Running() const;

    // Runs fn on the main thread and waits for it; runs at once on the main thread. Answers false
    // when the thread was told to terminate, or the main thread began to wait for it, before the
    // main thread took the call (fn not run).
    // Never call it from a read-event closure (see TReadEventScope).
    bool Synchronize(std::function<void()> fn);

    // Waits for the thread to end, at most timeoutMs (negative: StopTimeoutMs). Nothing runs
    // meanwhile on the calling thread, not even on the main thread: a Synchronize not yet taken is
    // given up. Tell the thread to stop (Terminate, and set what it waits on) first.
    // True when the thread has ended.
    bool WaitFor(int timeoutMs);

    static constexpr int DefaultStopTimeoutMs = 10000;
    int StopTimeoutMs = DefaultStopTimeoutMs;

private:
    struct TState;
    // The thread's own handle on the shared state, handed to the execute callback.
    explicit TWorkerThread(std::shared_ptr<TState> state);

    std::shared_ptr<TState> m_state;
    std::thread m_thread;
    bool m_view = false;
};

}  // namespace vqx
