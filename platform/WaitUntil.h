#pragma once
// The one bounded wait of the program for code that cannot return to the event loop first.
#include <functional>

namespace vqx {

// Waits until pred answers true or ms milliseconds have passed; answers the last pred.
//
// On the main thread, posted calls, timers and socket events keep running meanwhile (so that a
// worker's Synchronize or a queued reply the predicate waits for can finish), but keyboard and
// mouse input stays queued until the caller returns: no handler of the operator runs inside. Off
// the main thread it only sleeps between looks.
//
// Use it only for a short wait on something another thread or a posted call finishes: a thread
// that is stopping, a probe that lets its libraries' posted calls run. Never wait here for the
// operator, for a dialog, or for a reply that a state machine could take in its own event.
bool WaitUntil(const std::function<bool()>& pred, int ms);

}  // namespace vqx
