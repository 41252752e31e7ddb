#pragma once
// Trace lines for the outside trace viewer, and the host's status-message sender.
#include "Closure.h"

#include <cstddef>

// Sets the place (source line, "Class::Method", source file) carried by the next trace line of
// the calling thread; the place is cleared by that line.
void TraceSetPlace(int line, const char* function, const char* file);
// Formats and sends one trace line; level indexes "All", "debug", "info", "warn", "error".
void TraceMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with a channel number in the place suffix.
void TraceMessageEx(int channel, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// False while no viewer is bound (found by the last line sent, or looked for every 50 ms since):
// a hot path skips making lines nobody receives. True again once a line reaches a viewer.
bool TraceListening() noexcept;

#define TRACE_PLACE(function, file) TraceSetPlace(__LINE__, function, file)

// Name of the abstract Unix datagram socket that receives trace lines (the environment variable
// VQX_TRACE_SOCKET names another one).
inline constexpr const char* kTraceSocketName = "TFormTrace";
// Longest trace line with its terminating zero.
inline constexpr int kTraceBufferSize = 4096;
// Most bytes of lines waiting for a slow viewer, each line counted with kTraceLineOverhead. A
// normal burst stays far below it; lines past it are dropped, and one line then tells how many:
// "Trace : %d lines dropped, the viewer was too slow".
inline constexpr size_t kTraceQueueBytes = size_t{4} << 20;
inline constexpr size_t kTraceLineOverhead = 32;

// The host's status-message sender: "%d|%s|%s|" (level, source, text) to the message panel.
// Plug-ins get a pointer to the host's object and call Send with their own copy of this code,
// so the receiver is a closure of the host.
class TWzTrace {
public:
    using Receiver = TClosure<void(const char* message)>;

    explicit TWzTrace(Receiver receiver = {});
    ~TWzTrace();

    // Hands the line to the receiver on the main thread: directly there, queued from any other
    // thread (never blocking: the main thread may be waiting for that thread). No receiver: nothing.
    void Send(int level, const char* text1, const char* text2);

    Receiver Window;
};
