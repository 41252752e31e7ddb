#include "WorkerThread.h"

#include "Event.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <mutex>

namespace vqx {

bool IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void PostToMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

TWorkerThread::TWorkerThread(ExecuteFn execute) : m_execute(std::move(execute)) {}

TWorkerThread::~TWorkerThread()
{
    Terminate();
    WaitFor(DefaultStopTimeoutMs);
    Join();
}

bool TWorkerThread::Start()
{
    if (m_running.load())
        return false;
    Join();
    m_terminated.store(false);
    m_running.store(true);
    m_thread = std::thread([this] {
        m_execute(*this);
        m_running.store(false);
    });
    return true;
}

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
        if (Terminated()) {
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
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const bool pump = IsMainThread() && QCoreApplication::instance();
    while (m_running.load()) {
        if (timeoutMs >= 0 && clock::now() >= deadline)
            return false;
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TWorkerThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

}  // namespace vqx
