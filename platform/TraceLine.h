#pragma once
// Delivery of trace lines to the outside viewer: a datagram to the abstract Unix socket
// "TFormTrace" (or the one VQX_TRACE_SOCKET names). Nobody listening: the line is dropped.
#include <cstddef>
#include <string>

namespace vqx {

enum class TTraceSent { Sent, NoViewer, ViewerBusy };

// Longest wait for a viewer whose queue is full, when the sender may wait.
inline constexpr int kTraceWaitMs = 500;

// Sends len bytes of text and its terminating zero. With wait, a viewer whose queue is full is
// waited for, at most kTraceWaitMs; without, the line is then dropped (ViewerBusy).
TTraceSent SendTraceLine(const char* text, size_t len, bool wait = false);

// The viewer's socket name as lines are sent to it now.
std::string TraceViewerName();
// Whether a viewer is bound to the socket named name now: a connect that sends nothing.
bool TraceViewerBound(const std::string& name);

// A line of the platform layer itself, with the place suffix that TraceMessage writes.
void TracePlatform(int level, int line, const char* function, const char* file, const char* text);

}  // namespace vqx
