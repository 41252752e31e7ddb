#include "SharedMemory.h"

#include "WaitUntil.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vqx {

namespace {

// How long an opener waits for a creator in another process to finish setting the object up.
constexpr int kSetUpWaitMs = 1000;

// Creates the object (exclusively) or opens the existing one; fd or -1.
int CreateOrOpen(const std::string& sysName, bool& created)
{
    int fd = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = shm_open(sysName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    return fd;
}

// Sizes a new object and reserves its pages: tmpfs gives a page only at the first write into the
// mapping, and a full file system then ends the program (SIGBUS) where a failed call would do.
// 0, or the error.
int Reserve(int fd, size_t size)
{
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        return errno;
    int e = 0;
    do
        e = posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (e == EINTR);
    return e;
}

off_t FileSize(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

std::string SharedObjectName(const std::string& name)
{
    std::string s = "/vqx." + name;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] == '/')
            s[i] = '_';
    return s;
}

// ---------------------------------------------------------------- named mutex

TNamedMutex::TNamedMutex(std::string name) : m_name(std::move(name)) {}

TNamedMutex::~TNamedMutex()
{
    if (!m_block)
        return;
    munmap(m_block, sizeof(TBlock));
    if (m_created)
        shm_unlink(SharedObjectName(m_name).c_str());
}

bool TNamedMutex::Open()
{
    if (m_block)
        return true;
    const std::string sysName = SharedObjectName(m_name);
    bool created = false;
    const int fd = CreateOrOpen(sysName, created);
    if (fd < 0)
        return Failed(errno);
    if (created) {
        if (const int e = Reserve(fd, sizeof(TBlock))) {
            close(fd);
            shm_unlink(sysName.c_str());
            return Failed(e);
        }
    }
    if (!created && !WaitUntil([fd] { return FileSize(fd) >= off_t(sizeof(TBlock)); }, kSetUpWaitMs)) {
        close(fd);
        return Failed(ETIMEDOUT);
    }
    void* p = mmap(nullptr, sizeof(TBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    if (p == MAP_FAILED) {
        if (created)
            shm_unlink(sysName.c_str());
        return Failed(mapError);
    }
    auto* block = static_cast<TBlock*>(p);
    if (created) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&block->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        block->ready.store(1, std::memory_order_release);
    } else if (!WaitUntil([block] { return block->ready.load(std::memory_order_acquire) == 1; }, kSetUpWaitMs)) {
        munmap(p, sizeof(TBlock));
        return Failed(ETIMEDOUT);
    }
    m_block = block;
    m_created = created;
    m_error = 0;
    return true;
}

namespace {

constexpr int kSpinTries = 200;

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace

TLockResult TNamedMutex::LockBlockAfter(TNamedMutexBlock* block, int rc, int timeoutMs)
{
    // Holders keep the lock for a few hundred nanoseconds: a short spin on another core takes it
    // without the sleep and wake-up of the kernel wait.
    for (int spin = 0;; ++spin) {
        if (rc == 0)
            return TLockResult::Locked;
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&block->mutex);
            return TLockResult::Recovered;
        }
        if (rc != EBUSY || spin + 1 >= kSpinTries)
            break;
        SpinPause();
        rc = pthread_mutex_trylock(&block->mutex);
    }
    if (timeoutMs < 0)
        timeoutMs = DefaultTimeoutMs;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    switch (pthread_mutex_timedlock(&block->mutex, &until)) {
    case 0:
        return TLockResult::Locked;
    case EOWNERDEAD:
        // The holder died inside; the mutex is ours and usable again once marked consistent.
        pthread_mutex_consistent(&block->mutex);
        return TLockResult::Recovered;
    case ETIMEDOUT:
        return TLockResult::TimedOut;
    default:
        return TLockResult::Failed;
    }
}

// ---------------------------------------------------------------- shared memory

TSharedMemory::TSharedMemory(std::string name) : m_name(std::move(name)), m_mutex(m_name + "_Mutex") {}

TSharedMemory::~TSharedMemory()
{
    if (!m_data)
        return;
    munmap(m_data, m_size);
    if (m_created)
        shm_unlink(SharedObjectName(m_name).c_str());
}

bool TSharedMemory::Open(size_t size)
{
    if (m_data)
        return true;
    if (size == 0)
        return Failed(EINVAL);
    if (!m_mutex.Open())
        return Failed(m_mutex.Error());
    const std::string sysName = SharedObjectName(m_name);
    bool created = false;
    const int fd = CreateOrOpen(sysName, created);
    if (fd < 0)
        return Failed(errno);
    if (created) {
        if (const int e = Reserve(fd, size)) {
            close(fd);
            shm_unlink(sysName.c_str());
            return Failed(e);
        }
    }
    // A creator in another process sizes the object right after making it.
    if (!created && !WaitUntil([fd] { return FileSize(fd) > 0; }, kSetUpWaitMs)) {
        close(fd);
        return Failed(ETIMEDOUT);
    }
    const size_t mapped = created ? size : static_cast<size_t>(FileSize(fd));
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    if (p == MAP_FAILED) {
        if (created)
            shm_unlink(sysName.c_str());
        return Failed(mapError);
    }
    m_data = p;
    m_size = mapped;
    m_created = created;
    m_error = 0;
    return true;
}

bool TSharedMemory::OpenReadOnly()
{
    if (m_data)
        return true;
    // The memory first: a missing one leaves no mutex of this process behind.
    const int fd = shm_open(SharedObjectName(m_name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (!m_mutex.Open()) {
        close(fd);
        return false;
    }
    if (!WaitUntil([fd] { return FileSize(fd) > 0; }, kSetUpWaitMs)) {
        close(fd);
        return false;
    }
    const size_t mapped = static_cast<size_t>(FileSize(fd));
    void* p = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return false;
    m_data = p;
    m_size = mapped;
    return true;
}

}  // namespace vqx
