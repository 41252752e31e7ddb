#pragma once
// The tests' one wait for a condition. On the main thread queued calls and timers keep running
// (WaitUntil), so that what the condition waits for can happen; elsewhere it only sleeps between
// looks. Returns as soon as the condition holds: no fixed sleep before an assertion.
#include "WaitUntil.h"

#include <functional>

namespace vqxtest {

inline bool WaitFor(const std::function<bool()>& cond, int ms = 5000) { return vqx::WaitUntil(cond, ms); }

}  // namespace vqxtest

namespace vqxtest {

// Lets the calls already posted to the main thread run, and those they post in turn, without a
// clock: for an assertion that nothing (more) happens.
inline void RunPosted()
{
    for (int pass = 0; pass < 3; ++pass)
        vqx::WaitUntil([] { return true; }, 0);
}

}  // namespace vqxtest
