#include "WorkerThread.h"

#include "Event.h"
#include "TraceLine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <cassert>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>

#if defined(__SANITIZE_THREAD__)
#define VQX_THREAD_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQX_THREAD_CHECKED 1
#endif
#endif
#ifdef VQX_THREAD_CHECKED
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vqx {

namespace {
constexpr const char* kTraceFile = "WorkerThread";

#ifndef NDEBUG
constexpr const char* kDepthProperty = "vqxReadEventDepth";

void AddReadEventDepth(int delta)
{
    QThread* t = QThread::currentThread();
    t->setProperty(kDepthProperty, t->property(kDepthProperty).toInt() + delta);
}
#endif
}  // namespace

bool IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

namespace {
// Calls wait here, not inside Qt's event: Qt's own hand-over (a futex) is invisible to race
// checkers, so a call posted with its captures would look like a race on every capture. The
// event only says "run the oldest one", so the order of posting is kept. Never destroyed: a
// worker may post while the program's exit tears this module's other statics down.
struct TPosted {
    std::mutex Lock;
    std::deque<std::function<void()>> Calls;
};
TPosted& Posted()
{
    static TPosted* const posted = new TPosted;
    return *posted;
}

void RunOldestPosted()
{
    TPosted& posted = Posted();
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> g(posted.Lock);
        if (posted.Calls.empty())
            return;
        fn = std::move(posted.Calls.front());
        posted.Calls.pop_front();
    }
    fn();
}

// The event itself is made by the posting thread and freed by the main thread after Qt's hidden
// hand-over: under ThreadSanitizer the post releases and the receipt acquires the queue, so the
// checker sees the order Qt keeps.
#ifdef VQX_THREAD_CHECKED
void HandOverReleased() { __tsan_release(&Posted()); }
void HandOverAcquired() { __tsan_acquire(&Posted()); }
#else
void HandOverReleased() {}
void HandOverAcquired() {}
#endif

const QEvent::Type kRunPosted = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the main thread, never destroyed (as the queue): it runs one posted call per event.
class TPostedRunner : public QObject {
public:
    bool event(QEvent* e) override
    {
        HandOverAcquired();  // before the event is looked at
        if (e->type() != kRunPosted)
            return QObject::event(e);
        RunOldestPosted();
        return true;
    }
};

TPostedRunner* Runner(QCoreApplication* app)
{
    static TPostedRunner* const runner = [app] {
        auto* r = new TPostedRunner;
        r->moveToThread(app->thread());
        return r;
    }();
    return runner;
}

}  // namespace

void PostToMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    {
        TPosted& posted = Posted();
        std::lock_guard<std::mutex> g(posted.Lock);
        posted.Calls.push_back(std::move(fn));
    }
    auto* e = new QEvent(kRunPosted);
    HandOverReleased();
    QCoreApplication::postEvent(Runner(app), e);
}

void PostToMainThread(QObject* context, std::function<void()> fn)
{
    PostToMainThread([guard = QPointer<QObject>(context), fn = std::move(fn)] {
        if (guard)
            fn();
    });
}

#ifndef NDEBUG
TReadEventScope::TReadEventScope() { AddReadEventDepth(1); }
TReadEventScope::~TReadEventScope() { AddReadEventDepth(-1); }
int ReadEventDepth() { return QThread::currentThread()->property(kDepthProperty).toInt(); }
#else
TReadEventScope::TReadEventScope() = default;
TReadEventScope::~TReadEventScope() = default;
int ReadEventDepth() { return 0; }
#endif

struct TWorkerThread::TState {
    explicit TState(ExecuteFn fn) : execute(std::move(fn)) {}
    ExecuteFn execute;
    std::atomic<bool> terminated{false};
    std::atomic<bool> running{false};
    TEvent ended{true, true};
    // Set while the main thread waits for this thread: a Synchronize it has not taken yet can
    // never be taken then, so the thread gives it up instead of waiting out the bound.
    std::atomic<int> mainWaiting{0};
};

TWorkerThread::TWorkerThread(ExecuteFn execute) : m_state(std::make_shared<TState>(std::move(execute))) {}

TWorkerThread::TWorkerThread(std::shared_ptr<TState> state) : m_state(std::move(state)), m_view(true) {}

TWorkerThread::~TWorkerThread()
{
    if (m_view)
        return;
    Terminate();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id() || !WaitFor(StopTimeoutMs)) {
        char text[160];
        std::snprintf(text, sizeof text, "TWorkerThread : thread did not stop within %d ms, detached", StopTimeoutMs);
        TracePlatform(2, __LINE__, "TWorkerThread::~TWorkerThread", kTraceFile, text);
        m_thread.detach();
        return;
    }
    m_thread.join();  // the callback has returned; only the thread's exit is left
}

// False also when no thread can start: the caller is told, and nothing throws.
bool TWorkerThread::Start()
{
    if (m_view || m_state->running.load())
        return false;
    if (m_thread.joinable())
        m_thread.join();  // ended already (running is false)
    m_state->terminated.store(false);
    m_state->ended.Reset();
    m_state->running.store(true);
    try {
        m_thread = std::thread([state = m_state] {
            TWorkerThread self(state);
            state->execute(self);
            state->running.store(false);
            state->ended.Set();
        });
    } catch (const std::system_error&) {
        // No thread left to the process (its address space or its task limit): the caller is
        // told, and nothing waits for a callback that never runs.
        m_state->running.store(false);
        m_state->ended.Set();
        TracePlatform(4, __LINE__, "TWorkerThread::Start", kTraceFile, "TWorkerThread : the thread could not start");
        return false;
    }
    return true;
}

void TWorkerThread::Terminate() { m_state->terminated.store(true); }

bool TWorkerThread::Terminated() const { return m_state->terminated.load(); }

bool TWorkerThread::Running() const { return m_state->running.load(); }

namespace {
struct SyncCall {
    std::mutex m;
    bool taken = false;
    bool cancelled = false;
    TEvent done{true};
};
}  // namespace

bool TWorkerThread::Synchronize(std::function<void()> fn)
{
    if (IsMainThread()) {
        fn();
        return true;
    }
#ifndef NDEBUG
    if (ReadEventDepth() > 0) {
        TracePlatform(2, __LINE__, "TWorkerThread::Synchronize", kTraceFile,
                      "TWorkerThread : Synchronize inside a read-event call");
        assert(!"Synchronize inside a read-event call");
    }
#endif
    auto call = std::make_shared<SyncCall>();
    PostToMainThread([call, fn] {
        {
            std::lock_guard<std::mutex> g(call->m);
            if (call->cancelled)
                return;
            call->taken = true;
        }
        fn();
        call->done.Set();
    });
    for (;;) {
        if (call->done.WaitFor(20))
            return true;
        if (Terminated() || m_state->mainWaiting.load() > 0) {
            std::lock_guard<std::mutex> g(call->m);
            if (!call->taken) {
                call->cancelled = true;
                return false;
            }
        }
    }
}

bool TWorkerThread::WaitFor(int timeoutMs)
{
    const std::shared_ptr<TState> state = m_state;
    const int bound = timeoutMs < 0 ? StopTimeoutMs : timeoutMs;
    if (!IsMainThread())
        return state->ended.WaitFor(bound);
    // No event is processed here: the caller may be a window's answer or a command halfway
    // through. What the thread posts meanwhile runs after the caller returns, or is dropped with
    // its context.
    state->mainWaiting.fetch_add(1);
    const bool ended = state->ended.WaitFor(bound);
    state->mainWaiting.fetch_sub(1);
    return ended;
}

}  // namespace vqx
