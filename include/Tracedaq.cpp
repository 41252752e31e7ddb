#include "Tracedaq.h"

#include "FieldText.h"
#include "TraceLine.h"
#include "WorkerThread.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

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
    vqx::CopyToField(dst, width, src ? std::string_view(src) : std::string_view());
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

// False only while the last line found no viewer and no look since has found one.
std::atomic<bool> g_listening{true};
// How often the sender looks for a viewer while nobody listens.
constexpr std::chrono::milliseconds kViewerLookPeriod{50};

void SendLine(const char* text, size_t len)
{
    vqx::SendTraceLine(text, len);
}

// Lines go out on a thread of their own, in the order they were made: a request that traces
// never waits for the socket. The thread gathers lines for a moment after the first one, so a
// busy requester does not wake it once per line. It waits for a viewer that reads slower than
// lines come; a viewer that takes nothing for the whole bounded wait is taken for stalled, and
// lines pass it by without waiting until it takes one again. Lines waiting or being sent hold
// at most kTraceQueueBytes: past that, lines are dropped until the queue is taken, and one
// line after the taken ones tells how many.
class TTraceSender {
public:
    void Post(const char* text, size_t len)
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (m_stopped) {
            g.unlock();
            SendLine(text, len);
            return;
        }
        // A thread that cannot start (no address space or task left) drops the line: the
        // caller's work goes on, and the next line tries again.
        if (!m_thread.joinable() && !StartThread())
            return;
        const size_t cost = len + kTraceLineOverhead;
        // Once a line is dropped, later ones are too, so that none overtakes the count.
        if (m_dropped > 0 || m_bytes + cost > kTraceQueueBytes) {
            if (m_dropped++ == 0)
                m_wake.notify_one();
            return;
        }
        const bool wasEmpty = m_lines.empty();
        try {
            m_lines.emplace_back(text, len);
        } catch (const std::bad_alloc&) {
            return;  // no memory for the line: dropped like one the thread cannot take
        }
        m_bytes += cost;
        if (wasEmpty)
            m_wake.notify_one();
    }
    // Sends what is left and ends the thread; later lines are sent at once.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stopped = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    // Held across a fork, so that the child's copy of the lock is free (see ForkPrepare).
    void HoldForFork() { m_lock.lock(); }
    void ReleaseAfterFork() { m_lock.unlock(); }

private:
    bool StartThread() noexcept
    {
        try {
            m_thread = std::thread([this] { Run(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    void Run()
    {
        std::vector<std::string> batch;
        std::unique_lock<std::mutex> g(m_lock);
        // Dropped lines wake the thread too: their count is owed even when nothing waits.
        const auto ready = [this] { return m_stopped || !m_lines.empty() || m_dropped > 0; };
        for (;;) {
            if (g_listening.load(std::memory_order_relaxed)) {
                m_wake.wait(g, ready);
            } else if (!m_wake.wait_for(g, kViewerLookPeriod, ready)) {
                // Callers skip lines while nobody listens, so no line would tell that a viewer
                // came: look for it.
                g.unlock();
                if (vqx::TraceViewerBound(m_lookName))
                    g_listening.store(true, std::memory_order_relaxed);
                g.lock();
                continue;
            }
            if (!m_stopped) {
                g.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                g.lock();
            }
            batch.swap(m_lines);
            if (m_dropped > 0) {
                char marker[96];
                const int n = std::snprintf(marker, sizeof marker, "Trace : %d lines dropped, the viewer was too slow",
                                            m_dropped);
                batch.emplace_back(marker, static_cast<size_t>(n));
                m_bytes += static_cast<size_t>(n) + kTraceLineOverhead;
                m_dropped = 0;
            }
            const bool last = m_stopped;
            g.unlock();
            for (const std::string& line : batch) {
                const vqx::TTraceSent sent = vqx::SendTraceLine(line.data(), line.size(), !m_viewerStalled);
                m_viewerStalled = sent == vqx::TTraceSent::ViewerBusy;
                g_listening.store(sent != vqx::TTraceSent::NoViewer, std::memory_order_relaxed);
                // The rest of the batch was made before nobody listened and would be refused
                // too, each at the cost of a call into the kernel.
                if (sent == vqx::TTraceSent::NoViewer) {
                    // Read now, while a caller's line has just come in order after its setting.
                    m_lookName = vqx::TraceViewerName();
                    break;
                }
            }
            size_t taken = 0;
            for (const std::string& line : batch)
                taken += line.size() + kTraceLineOverhead;
            batch.clear();
            g.lock();
            m_bytes -= taken;
            if (last && m_lines.empty())
                return;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::string> m_lines;
    std::thread m_thread;
    bool m_stopped = false;
    size_t m_bytes = 0;            // of the lines waiting and the batch being sent
    int m_dropped = 0;             // lines dropped since the queue was last taken
    bool m_viewerStalled = false;  // the sender thread's own
    std::string m_lookName;        // the sender thread's own: where to look for a viewer
};

std::mutex g_senderLock;
TTraceSender* g_sender = nullptr;
bool g_senderDown = false;

void PostLine(const char* text, size_t len)
{
    {
        std::lock_guard<std::mutex> g(g_senderLock);
        if (!g_senderDown) {
            if (!g_sender)
                g_sender = new (std::nothrow) TTraceSender;
            if (g_sender)
                g_sender->Post(text, len);
            return;
        }
    }
    // A line traced while the program or its library goes down, or in a forked child, is sent at once.
    SendLine(text, len);
}

// A forked child has only the thread that called fork: the sender's thread is not there, and a
// lock that thread held at that moment would stay held for ever, so that the child's first line
// would wait without end. Both locks are taken across the fork; the child leaves the parent's
// sender behind (its thread cannot be joined there) and sends its own lines at once.
TTraceSender* g_senderLeftByFork = nullptr;

void ForkPrepare()
{
    g_senderLock.lock();
    if (g_sender)
        g_sender->HoldForFork();
}

void ForkParent()
{
    if (g_sender)
        g_sender->ReleaseAfterFork();
    g_senderLock.unlock();
}

void ForkChild()
{
    if (g_sender) {
        g_sender->ReleaseAfterFork();
        g_senderLeftByFork = g_sender;
        g_sender = nullptr;
    }
    g_senderDown = true;
    g_senderLock.unlock();
}

[[maybe_unused]] const int g_forkHandlers = pthread_atfork(ForkPrepare, ForkParent, ForkChild);

// The thread must end before the code it runs is unloaded with its library.
__attribute__((destructor)) void StopTraceSender()
{
    TTraceSender* sender = nullptr;
    {
        std::lock_guard<std::mutex> g(g_senderLock);
        g_senderDown = true;
        std::swap(sender, g_sender);
    }
    if (sender) {
        sender->Stop();
        delete sender;
    }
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
    PostLine(buf, len);
    errno = savedErrno;
    t_place.line = 0;
}

}  // namespace

bool TraceListening() noexcept
{
    return g_listening.load(std::memory_order_relaxed);
}

void TraceSetPlace(int line, const char* function, const char* file)
{
    t_place.line = line;
    CopyCut(t_place.function, sizeof t_place.function, function);
    CopyCut(t_place.file, sizeof t_place.file, file);
}

// Never throws: a line that finds no memory, or whose sender thread cannot start, is dropped.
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
