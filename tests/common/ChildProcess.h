#pragma once
// Bounded waits on a forked child: its end, and a byte it writes into a pipe; a child whose
// address space may grow only so far. A child that is stuck (on a lock it inherited across fork,
// or waiting for a parent that has given up) is killed, so that a test fails with a message
// instead of hanging.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>

#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vqxtest {

// Bytes the process maps now (its virtual size); 0 when it cannot be read. Plain system calls
// and no allocation, so that a forked child may ask it.
inline long long MappedBytes()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    long long pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + (text[i] - '0');
    return pages * static_cast<long long>(sysconf(_SC_PAGESIZE));
}

// Waits up to boundSeconds for child to end. Its wait status (test it with WIFEXITED /
// WIFSIGNALED); -1 when it did not end in time (it is killed and reaped then) or cannot be
// waited for.
inline int WaitForChild(pid_t child, int boundSeconds)
{
    if (child <= 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            // A killed process ends; its wait is no longer open-ended.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads one byte from fd within boundMs; true when it came and is the expected one. False when
// nothing came in time, the writer closed its end, or another byte came.
inline bool ReadByteWithin(int fd, char expected, int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 && c == expected;
    }
}

// Kills and reaps a child that is still owned when the scope ends (a failed assertion returns
// early): no test leaves a process behind.
struct TChildGuard {
    explicit TChildGuard(pid_t pid) : Pid(pid) {}
    ~TChildGuard()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            WaitForChild(Pid, 10);
        }
    }
    // The child's wait status within boundSeconds, as WaitForChild; the guard lets it go.
    int Wait(int boundSeconds)
    {
        const int status = WaitForChild(Pid, boundSeconds);
        Pid = -1;
        return status;
    }
    TChildGuard(const TChildGuard&) = delete;
    TChildGuard& operator=(const TChildGuard&) = delete;
    pid_t Pid;
};

// Runs one case of this test binary (a disabled one too) in a new process: with the environment
// envp (null: this one's), its threads on cores (null: this process's). The child's wait status;
// -1 when it did not run or end within boundSeconds (it is killed then). Everything is made
// before the fork: between fork and exec the child only sets its cores and execs, as an
// allocation there could wait on a lock held by another of the parent's threads.
inline int RunCaseInChild(const std::string& caseName, char* const* envp, const cpu_set_t* cores, int boundSeconds)
{
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + caseName;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* const argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!cores || sched_setaffinity(0, sizeof *cores, cores) == 0) {
            if (envp)
                execve(program.c_str(), argv, envp);
            else
                execv(program.c_str(), argv);
        }
        _exit(91);
    }
    return WaitForChild(child, boundSeconds);
}

// A case that loads the machine on purpose (busy loops on one core, many workers that never end)
// holds this turn while it does: such cases of all the test programs running at once on this
// machine take turns, so that none loads a core another one measures on. Taken within
// boundSeconds, or the case goes on without it (Held() false) rather than wait without end.
class TMachineLoadTurn {
public:
    explicit TMachineLoadTurn(int boundSeconds = 900)
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vqx-tests-load-turn.lock";
        FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (FFd < 0)
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FHeld = true;
    }
    ~TMachineLoadTurn()
    {
        if (FFd >= 0)
            ::close(FFd);  // the lock goes with the descriptor
    }
    bool Held() const { return FHeld; }
    TMachineLoadTurn(const TMachineLoadTurn&) = delete;
    TMachineLoadTurn& operator=(const TMachineLoadTurn&) = delete;

private:
    int FFd = -1;
    bool FHeld = false;
};

// RunCaseInChild with every thread of the child on one core, as a loaded machine may run them: a
// thread that is woken runs only once the running one gives way. The child runs in its turn
// among the cases that load the machine.
inline int RunCaseOnOneCore(const std::string& caseName, int boundSeconds)
{
    const TMachineLoadTurn turn;
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &cores)) {
            CPU_SET(c, &one);
            break;
        }
    return RunCaseInChild(caseName, nullptr, &one, boundSeconds);
}

// Processes that only spin, beside the test on the cores it runs on (a child forked from the
// calling thread keeps its cores), for the object's life: a busy machine as a desktop may be.
// Each child spins without a system call and is killed and reaped when the object goes.
class TBusyLoops {
public:
    explicit TBusyLoops(int count)
    {
        std::fflush(nullptr);
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Gone with the test, however it ends (an abort runs no destructor).
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (child > 0)
                Pids[Count++] = child;
            if (Count == kMost)
                break;
        }
    }
    ~TBusyLoops()
    {
        for (int i = 0; i < Count; ++i) {
            kill(Pids[i], SIGKILL);
            WaitForChild(Pids[i], 10);
        }
    }
    TBusyLoops(const TBusyLoops&) = delete;
    TBusyLoops& operator=(const TBusyLoops&) = delete;
    int Running() const { return Count; }

private:
    static constexpr int kMost = 8;
    pid_t Pids[kMost] = {};
    int Count = 0;
};

// Limits the address space to growth bytes beyond what the process maps now: the soft limit, and
// with hard the hard one too; false when it could not be set. Another thread may hold a mapping
// for a moment as the size is read (the allocator maps twice a new arena's room and gives half
// back): the size is read again once the limit is set, and the limit set from the lower size
// until it holds still.
inline bool LimitAddressGrowth(long long growth, bool hard)
{
    rlimit old{};
    long long mapped = MappedBytes();
    if (mapped == 0 || getrlimit(RLIMIT_AS, &old) != 0)
        return false;
    for (int tries = 0; tries < 100; ++tries) {
        const rlim_t limit = rlim_t(mapped + growth);
        const rlimit lim{limit, hard ? limit : old.rlim_max};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            return false;
        const long long now = MappedBytes();
        if (now == 0 || now >= mapped)
            break;
        mapped = now;
    }
    return true;
}

// In a case run in a child of its own: for the guard's life the address space may grow by growth
// bytes from what the process maps now; the soft limit alone is set, so the old one comes back
// afterwards. Set is false when it could not be set.
struct TAddressGrowthLimit {
    explicit TAddressGrowthLimit(long long growth)
    {
        Set = getrlimit(RLIMIT_AS, &Old) == 0 && LimitAddressGrowth(growth, false);
    }
    ~TAddressGrowthLimit()
    {
        if (Set)
            setrlimit(RLIMIT_AS, &Old);
    }
    TAddressGrowthLimit(const TAddressGrowthLimit&) = delete;
    TAddressGrowthLimit& operator=(const TAddressGrowthLimit&) = delete;
    rlimit Old{};
    bool Set = false;
};

// Runs body in a forked child whose address space may grow by growth bytes beyond what it maps at
// its start. Only the soft limit is lowered, so body may give the room back with
// setrlimit(RLIMIT_AS, &old). The body's answer is the child's exit code, 90 when the limit could
// not be set; the child's wait status as WaitForChild, -1 when no child ran.
inline int RunWithSoftAddressGrowth(long long growth, const std::function<int(const rlimit& old)>& body,
                                    int boundSeconds)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        TAddressGrowthLimit tight(growth);
        _exit(tight.Set ? body(tight.Old) : 90);
    }
    return WaitForChild(child, boundSeconds);
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQX_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef VQX_UNDER_THREAD_SANITIZER
#define VQX_UNDER_THREAD_SANITIZER 0
#endif

// Expects the wait status of a child that ended by itself with exit code 0.
#define VQX_EXPECT_CHILD_PASSED(childStatus)                                                                    \
    do {                                                                                                        \
        const int vqxStatus = (childStatus);                                                                    \
        ASSERT_NE(vqxStatus, -1) << "the child did not end in time";                                            \
        ASSERT_TRUE(WIFEXITED(vqxStatus)) << "the child died of signal "                                        \
                                          << (WIFSIGNALED(vqxStatus) ? WTERMSIG(vqxStatus) : 0);                \
        EXPECT_EQ(WEXITSTATUS(vqxStatus), 0);                                                                   \
    } while (false)

// Runs caseName in a new process with this one's environment (RunCaseInChild) and expects it to
// end by itself and pass. For a case whose thread cannot start: skipped under ThreadSanitizer,
// which ends the child on the thread it takes as leaked.
#define VQX_EXPECT_THREAD_CASE_PASSES(caseName)                                                                 \
    do {                                                                                                        \
        if (VQX_UNDER_THREAD_SANITIZER)                                                                         \
            GTEST_SKIP() << "ThreadSanitizer ends the child on the thread it takes as leaked; the "             \
                            "AddressSanitizer build runs this";                                                 \
        VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseInChild(caseName, nullptr, nullptr, 120));                      \
    } while (false)

}  // namespace vqxtest
