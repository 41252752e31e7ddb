#pragma once
// The tests' one wait for a condition. On the main thread queued calls and timers keep running
// (the test stands in for the event loop), so that what the condition waits for can happen;
// elsewhere it only sleeps between looks. Returns as soon as the condition holds: no fixed sleep
// before an assertion. Product code never pumps events: its bounded wait is vqx::WaitUntil.
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

namespace vqxtest {

inline bool WaitFor(const std::function<bool()>& cond, int ms = 60000)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    const bool pump = QCoreApplication::instance() && vqx::IsMainThread();
    for (;;) {
        if (pump)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (cond())
            return true;
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Lets the calls already posted to the main thread run, and those they post in turn, without a
// clock: for an assertion that nothing (more) happens.
inline void RunPosted()
{
    for (int pass = 0; pass < 3; ++pass)
        WaitFor([] { return true; }, 0);
}

}  // namespace vqxtest
