#pragma once
// Qt's thread pools end their threads in two steps: waitForDone() returns once a thread has left
// its loop, but the thread frees its per-thread record later, in the thread's exit cleanup. Qt
// Core's static destructors remove that cleanup at process exit, so a thread a loaded machine
// holds back past that point keeps its record and the exit leak check reports it. A test main()
// that may have painted (painting starts the global pool) waits here until the threads are gone.
#include "MemoryRoom.h"

#include <QThreadPool>

#include <chrono>
#include <thread>

namespace vqxtest {

// Asks the global pool, if it is still there, to end its threads and waits, at most ms in all,
// until no pool thread is left in the process. Call it after the application object is gone: its
// destructor has waited for the pools Qt keeps with it and deleted the global one. False when
// threads are still there at the bound.
inline bool EndPoolThreads(int ms)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->waitForDone(ms);
    while (vqx::PooledThreadsRunning() > 0) {
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vqxtest
