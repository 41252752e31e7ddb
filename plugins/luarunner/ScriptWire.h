#pragma once
// The records between the runner library and its script worker: a 32-bit length, then the
// fields, each integer little-endian as the host keeps it (both ends are one build). Every read
// is checked against what is left: a reply is taken apart as untrusted input.
#include <chrono>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>

namespace luarun::wire {

// Largest record either way: a request carries at most the script and a reply, a reply at most
// the results a call may keep (see the runner's result budget) with room for their framing.
inline constexpr uint32_t kMaxRecord = 96u << 20;

// Waits up to micros for fd to become readable by looking, not sleeping: a reply or the next
// call usually comes within a few microseconds, far sooner than a sleeping thread wakes again.
inline bool SpinReadable(int fd, int micros)
{
    // On a single processor the other side cannot answer while this one looks.
    static const bool alone = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) <= 1;
    }();
    if (alone)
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

enum EOp : uint8_t { opLoad = 1, opReadItems, opWriteSteps, opIOData, opIOGroups, opBeforeGroup, opAfterGroup };

class TOut {
public:
    TOut() { Buf.resize(4); }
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
