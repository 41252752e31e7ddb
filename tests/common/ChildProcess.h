#pragma once
// Bounded waits on a forked child: its end, and a byte it writes into a pipe. A child that is
// stuck (on a lock it inherited across fork, or waiting for a parent that has given up) is
// killed, so that a test fails with a message instead of hanging.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vqxtest {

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

// RunCaseInChild with every thread of the child on one core, as a loaded machine may run them: a
// thread that is woken runs only once the running one gives way.
inline int RunCaseOnOneCore(const std::string& caseName, int boundSeconds)
{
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

}  // namespace vqxtest
