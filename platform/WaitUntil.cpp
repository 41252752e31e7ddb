/*
 * Polls a condition in one-millisecond sleeps against a deadline that clock changes cannot move.
 */
#include "WaitUntil.h"

#include <chrono>
#include <thread>

namespace vqx {

bool WaitUntil(const std::function<bool()>& pred, int ms)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        // Tested before the deadline, so a zero or negative ms still gets one look.
        if (pred())
            return true;
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vqx
