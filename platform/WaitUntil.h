#pragma once
// The one bounded wait of the program for code that cannot return to the event loop first.
#include <functional>

namespace vqx {

// Waits until pred answers true or ms milliseconds have passed; answers the last pred.
//
// It only sleeps between looks, on every thread: no posted call, timer or window event runs
// inside, so a caller's state (and any window whose answer is running) stays as it was. A wait on
// the main thread must therefore never need the main thread: wait only for something another
// thread or process finishes on its own (a thread that was told to stop, a peer sizing a shared
// object). Never wait here for the operator, a dialog or a posted call.
bool WaitUntil(const std::function<bool()>& pred, int ms);

}  // namespace vqx
