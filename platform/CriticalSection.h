#pragma once
// Re-entrant lock that knows its holder, so a release by a thread that does not hold it is refused.
#include <atomic>
#include <mutex>
#include <thread>

namespace vqx {

class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    // Leaves once; does nothing (and answers false) when the calling thread does not hold the lock.
    bool Leave();
    bool HeldByCurrentThread() const;
    int Depth() const;  // recursion depth of the holder (0 when free); meaningful for the holder only

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;
};

// RAII guard for a TCriticalSection.
class TLockGuard {
public:
    explicit TLockGuard(TCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~TLockGuard() { m_cs.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TCriticalSection& m_cs;
};

}  // namespace vqx
