#pragma once
// The records between the runner library and its script worker: a 32-bit length, then the
// fields, each integer little-endian as the host keeps it (both ends are one build). Every read
// is checked against what is left: a reply is taken apart as untrusted input.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

namespace luarun::wire {

// Largest record either way: a request carries at most the script and a reply, a reply at most
// the results a call may keep (see the runner's result budget) with room for their framing.
inline constexpr uint32_t kMaxRecord = 96u << 20;

inline bool SpinWorthwhile(pid_t other);

// Waits up to micros for fd to become readable by looking, not sleeping: a reply or the next
// call usually comes within a few microseconds, far sooner than a sleeping thread wakes again.
inline bool SpinReadable(int fd, int micros, pid_t other)
{
    // With no processor free the other side cannot answer while this one looks.
    if (!SpinWorthwhile(other))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    do {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 0)
            return true;
        sched_yield();
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
inline constexpr int kSpinMicros = 200;

// True when the other side (process other) may run on another processor now: the two may use
// two processors between them, and the machine's load is below its count of processors.
// Looked at again every 50 ms.
inline bool SpinWorthwhile(pid_t other)
{
    thread_local std::chrono::steady_clock::time_point next{};
    thread_local pid_t last = 0;
    thread_local bool worth = false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next && other == last)
        return worth;
    next = now + std::chrono::milliseconds(50);
    last = other;
    worth = false;
    cpu_set_t mine, theirs, both;
    CPU_ZERO(&mine);
    CPU_ZERO(&theirs);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
        return worth;
    if (other <= 0 || sched_getaffinity(other, sizeof theirs, &theirs) != 0)
        theirs = mine;
    CPU_OR(&both, &mine, &theirs);
    if (CPU_COUNT(&both) <= 1)
        return worth;
    // A free processor on average over the last minute: the count of runnable tasks at one
    // moment comes and goes too fast to tell.
    double load[1] = {};
    worth = getloadavg(load, 1) == 1 && load[0] < get_nprocs();
    return worth;
}

// The area a runner shares with its worker: the request and reply of one call at a time, and two
// counters the sides sleep on (futex words; the area is a sealed memory file, mapped by both).
// The worker may write anything here: the runner copies a reply out before it reads it.
inline constexpr uint32_t kAreaRecord = 64u << 10;
inline constexpr uint32_t kOnChannel = ~0u;  // this record goes over the channel, framed
inline constexpr int kAreaFd = 4;            // where the worker finds the area

struct TArea {
    std::atomic<uint32_t> Call;         // the runner's last call, counted
    std::atomic<uint32_t> Answer;       // the call the worker answered last
    std::atomic<uint32_t> WorkerSleeps; // the worker waits on Call in the kernel
    std::atomic<uint32_t> RunnerSleeps; // the runner waits on Answer in the kernel
    std::atomic<uint32_t> CallBytes;    // the request's size in CallData, or kOnChannel
    std::atomic<uint32_t> AnswerBytes;  // the reply's size in AnswerData, or kOnChannel
    char CallData[kAreaRecord];
    char AnswerData[kAreaRecord];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while *word is old, at most ms; the area is shared, so the futex is not private.
inline void FutexWait(std::atomic<uint32_t>& word, uint32_t old, int ms)
{
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, old, &ts, nullptr, 0);
}
inline void FutexWake(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Publishes value in word and wakes the other side if it sleeps on it: with both stores and loads
// sequentially consistent, either the sleeper sees the value or this side sees the sleeper.
inline void Publish(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleeps, uint32_t value)
{
    word.store(value, std::memory_order_seq_cst);
    if (sleeps.load(std::memory_order_seq_cst))
        FutexWake(word);
}

// Waits until word is no longer old: a look without sleeping first (only when another processor
// may answer, at most spinMicros), then sleeps of at most sliceMs. False when a sleep ended with
// word still old, so that the caller may look at its deadline and at the other side.
inline bool AwaitChange(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleeps, uint32_t old, int spinMicros,
                        int sliceMs, pid_t other)
{
    if (word.load(std::memory_order_acquire) != old)
        return true;
    if (spinMicros > 0 && SpinWorthwhile(other)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
        do {
            for (int i = 0; i < 64; ++i) {
                if (word.load(std::memory_order_acquire) != old)
                    return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        } while (std::chrono::steady_clock::now() < end);
    } else if (spinMicros > 0) {
        // Sharing a processor: a few turns handed over let the other side answer before this
        // one sleeps, and save it the wake-up.
        for (int i = 0; i < 4; ++i) {
            sched_yield();
            if (word.load(std::memory_order_acquire) != old)
                return true;
        }
    }
    if (sliceMs <= 0)
        return word.load(std::memory_order_acquire) != old;
    sleeps.store(1, std::memory_order_seq_cst);
    if (word.load(std::memory_order_seq_cst) == old)
        FutexWait(word, old, sliceMs);
    sleeps.store(0, std::memory_order_seq_cst);
    return word.load(std::memory_order_acquire) != old;
}

enum EOp : uint8_t { opLoad = 1, opReadItems, opWriteSteps, opIOData, opIOGroups, opBeforeGroup, opAfterGroup };

class TOut {
public:
    TOut()
    {
        Buf.reserve(256);
        Buf.resize(4);
    }
    // Empty again, keeping the room it has unless that is large.
    void Reset()
    {
        if (Buf.capacity() > (1u << 20))
            std::string().swap(Buf);
        Buf.resize(4);
    }
    void U8(uint8_t v) { Buf.push_back(static_cast<char>(v)); }
    void I32(int32_t v) { Raw(&v, sizeof v); }
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void I64(int64_t v) { Raw(&v, sizeof v); }
    void F64(double v) { Raw(&v, sizeof v); }
    void Bytes(const void* p, size_t n)
    {
        U32(static_cast<uint32_t>(n));
        Raw(p, n);
    }
    void Str(std::string_view s) { Bytes(s.data(), s.size()); }
    // The whole record with its length in front.
    const std::string& Done()
    {
        const uint32_t n = static_cast<uint32_t>(Buf.size() - 4);
        std::memcpy(Buf.data(), &n, 4);
        return Buf;
    }
    size_t Size() const { return Buf.size(); }

private:
    void Raw(const void* p, size_t n) { Buf.append(static_cast<const char*>(p), n); }
    std::string Buf;
};

class TIn {
public:
    TIn(const char* data, size_t size) : P(data), Left(size) {}
    bool U8(uint8_t& v) { return Raw(&v, sizeof v); }
    bool I32(int32_t& v) { return Raw(&v, sizeof v); }
    bool U32(uint32_t& v) { return Raw(&v, sizeof v); }
    bool I64(int64_t& v) { return Raw(&v, sizeof v); }
    bool F64(double& v) { return Raw(&v, sizeof v); }
    // A length-prefixed field of at most max bytes, pointing into the record.
    bool Bytes(std::string_view& v, size_t max)
    {
        uint32_t n = 0;
        if (!U32(n) || n > max || n > Left)
            return false;
        v = std::string_view(P, n);
        P += n;
        Left -= n;
        return true;
    }
    bool Str(std::string& v, size_t max)
    {
        std::string_view s;
        if (!Bytes(s, max))
            return false;
        v.assign(s);
        return true;
    }
    // A count of entries that each take at least minBytes: never more than the record can hold.
    bool Count(uint32_t& n, size_t minBytes)
    {
        return U32(n) && static_cast<uint64_t>(n) * minBytes <= Left;
    }
    size_t Remaining() const { return Left; }

private:
    bool Raw(void* v, size_t n)
    {
        if (n > Left)
            return false;
        std::memcpy(v, P, n);
        P += n;
        Left -= n;
        return true;
    }
    const char* P;
    size_t Left;
};

}  // namespace luarun::wire
