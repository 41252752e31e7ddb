#include "Tracedaq.h"

#include "TraceLine.h"
#include "WorkerThread.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>

namespace {

// The place belongs to the thread that set it, so another thread's line never takes it.
struct Place {
    int line = 0;
    char function[201] = {};
    char file[201] = {};
};
thread_local Place t_place;

void CopyCut(char* dst, size_t width, const char* src)
{
    std::memset(dst, 0, width);
    if (src)
        std::strncpy(dst, src, width - 1);
}

// Shortens text so that it ends before a UTF-8 character that would not fit in max bytes.
size_t Utf8Cut(const char* text, size_t len, size_t max)
{
    if (len <= max)
        return len;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

void TraceV(bool withChannel, int channel, int level, const char* format, va_list args)
{
    const int savedErrno = errno;
    char buf[kTraceBufferSize];
    char suffix[kTraceBufferSize] = {};
    int suffixLen = 0;
    if (t_place.line > 0) {
        suffixLen = withChannel
                        ? std::snprintf(suffix, sizeof suffix, "|14|Veltrisan|%d|%d|-1|%d|%s|%s", channel, level,
                                        t_place.line, t_place.function, t_place.file)
                        : std::snprintf(suffix, sizeof suffix, "|14|Veltrisan|0|%d|-1|%d|%s|%s", level,
                                        t_place.line, t_place.function, t_place.file);
        if (suffixLen < 0 || suffixLen >= kTraceBufferSize)
            suffixLen = 0;
    }
    const int textLen = std::vsnprintf(buf, sizeof buf, format, args);
    if (textLen < 0) {
        errno = savedErrno;
        return;  // a formatting error ends the call; the place stays set
    }
    size_t len = Utf8Cut(buf, std::min<size_t>(static_cast<size_t>(textLen), sizeof buf - 1),
                         sizeof buf - 1 - static_cast<size_t>(suffixLen));
    std::memcpy(buf + len, suffix, static_cast<size_t>(suffixLen));
    len += static_cast<size_t>(suffixLen);
    buf[len] = 0;
    vqx::SendTraceLine(buf, len);
    errno = savedErrno;
    t_place.line = 0;
}

}  // namespace

void TraceSetPlace(int line, const char* function, const char* file)
{
    t_place.line = line;
    CopyCut(t_place.function, sizeof t_place.function, function);
    CopyCut(t_place.file, sizeof t_place.file, file);
}

void TraceMessage(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceV(false, 0, level, format, args);
    va_end(args);
}

void TraceMessageEx(int channel, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceV(true, channel, level, format, args);
    va_end(args);
}

TWzTrace::TWzTrace(Receiver receiver) : Window(receiver) {}

TWzTrace::~TWzTrace() = default;

void TWzTrace::Send(int level, const char* text1, const char* text2)
{
    if (!Window)
        return;
    char buf[4097] = {};
    std::snprintf(buf, 1024, "%d|%s|%s|", level, text1 ? text1 : "", text2 ? text2 : "");
    const Receiver receiver = Window;
    if (vqx::IsMainThread()) {
        receiver(buf);
        return;
    }
    std::string line(buf);
    vqx::PostToMainThread([receiver, line] { receiver(line.c_str()); });
}
