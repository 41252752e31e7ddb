#pragma once
// Named memory shared between processes (POSIX shared memory) and the named lock that guards it:
// a process-shared, robust mutex in a small mapping of its own. A holder that dies is recovered
// by the next Lock, and every Lock has a time-out.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace vqx {

enum class TLockResult {
    Locked,     // taken
    Recovered,  // taken from a holder that died; the guarded data may be half written
    TimedOut,   // not taken within the time-out
    Failed,     // no mutex (not open, or left unusable)
};

// The shared part of a named mutex: what a holder that locks it very often keeps at hand.
// ready turns 1 once the creator has set the mutex up; openers do not touch it before.
struct TNamedMutexBlock {
    std::atomic<unsigned> ready;
    pthread_mutex_t mutex;
};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the flag is shared between processes");

class TNamedMutex {
public:
    static constexpr int DefaultTimeoutMs = 5000;

    explicit TNamedMutex(std::string name);
    // Unmaps; the process that created the mutex also removes its name.
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Creates the mutex or opens the one of that name. False when neither works.
    bool Open();
    // Takes the mutex within timeoutMs (negative: DefaultTimeoutMs). Locked and Recovered hold it.
    TLockResult Lock(int timeoutMs = DefaultTimeoutMs) { return LockBlock(m_block, timeoutMs); }
    void Unlock() { UnlockBlock(m_block); }
    // The shared block, valid while this object stays open; null when not open.
    TNamedMutexBlock* Block() const { return m_block; }
    // Lock and Unlock on the block alone; a null block is Failed. A free mutex is taken and
    // given back without a call of ours: a writer of many small records locks for each.
    static TLockResult LockBlock(TNamedMutexBlock* block, int timeoutMs = DefaultTimeoutMs)
    {
        if (!block)
            return TLockResult::Failed;
        const int rc = pthread_mutex_trylock(&block->mutex);
        return rc == 0 ? TLockResult::Locked : LockBlockAfter(block, rc, timeoutMs);
    }
    static void UnlockBlock(TNamedMutexBlock* block)
    {
        if (block)
            pthread_mutex_unlock(&block->mutex);
    }

    const std::string& Name() const { return m_name; }
    bool Created() const { return m_created; }
    // Why the last Open failed (an errno value); 0 after one that worked.
    int Error() const { return m_error; }

private:
    bool Failed(int error)
    {
        m_error = error;
        return false;
    }
    // LockBlock after a first try that answered rc.
    static TLockResult LockBlockAfter(TNamedMutexBlock* block, int rc, int timeoutMs);
    using TBlock = TNamedMutexBlock;
    std::string m_name;
    TBlock* m_block = nullptr;
    bool m_created = false;
    int m_error = 0;
};

class TSharedMemory {
public:
    // The memory is named name, its mutex name + "_Mutex".
    explicit TSharedMemory(std::string name);
    // Unmaps; the process that created the memory also removes its name.
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    // Creates size zeroed bytes, or opens the memory of that name with the size its creator gave.
    // The bytes are reserved when they are made: a full file system fails here, never at a write.
    bool Open(size_t size);
    // Opens the memory another process made, for reading only: a write into it faults. False
    // when there is none of that name. The mutex is opened (or made) for locking as with Open.
    bool OpenReadOnly();
    void* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    bool Created() const { return m_created; }
    TNamedMutex& Mutex() { return m_mutex; }
    // Why the last Open failed (an errno value, its mutex's too); 0 after one that worked.
    int Error() const { return m_error; }

private:
    bool Failed(int error)
    {
        m_error = error;
        return false;
    }
    std::string m_name;
    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_created = false;
    int m_error = 0;
    TNamedMutex m_mutex;
};

// The system-wide name of a shared object: "/vqx." + name, with "/" made "_".
std::string SharedObjectName(const std::string& name);

}  // namespace vqx
