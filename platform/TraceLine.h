#pragma once
// Delivery of trace lines to the outside viewer: a datagram to the abstract Unix socket
// "TFormTrace" (or the one VQX_TRACE_SOCKET names). Nobody listening: the line is dropped.
#include <cstddef>

namespace vqx {

// Sends len bytes of text and its terminating zero.
void SendTraceLine(const char* text, size_t len);

// A line of the platform layer itself, with the place suffix that TraceMessage writes.
void TracePlatform(int level, int line, const char* function, const char* file, const char* text);

}  // namespace vqx
