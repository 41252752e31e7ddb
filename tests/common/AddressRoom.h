#pragma once
// Runs a piece of a test in a child process whose address space may grow only by a given number
// of bytes beyond what it maps when the child starts. The limit counts from there, so the large
// ranges a sanitizer reserves at start-up do not count and the same test runs in every build.
#include "MemoryRoom.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vqxtest {

// Bytes the process maps now (its virtual size); 0 when it cannot be read.
inline long long MappedBytes()
{
    long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<long long>(sysconf(_SC_PAGESIZE));
}

// Runs body in a forked child whose address space is limited to limitOf(the bytes the child maps
// at its start); what it answers is as for RunWithAddressRoom.
inline int RunWithAddressLimit(const std::function<long long(long long mapped)>& limitOf,
                               const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const long long mapped = MappedBytes();
        const long long limit = limitOf(mapped);
        const rlimit lim{rlim_t(limit), rlim_t(limit)};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(90);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

// The child has only the calling thread: its body must not paint or wait on a worker (the raster
// engine hands work to a thread pool that the child does not have), so no events are run there.
// The child's wait status as waitpid gives it (test it with WIFEXITED / WIFSIGNALED); the body's
// answer is the child's exit code, 90 when the limit could not be set, -1 when no child ran.
inline int RunWithAddressRoom(long long room, const std::function<int()>& body)
{
    return RunWithAddressLimit([room](long long mapped) { return mapped + room; }, body);
}

// RunWithAddressRoom with room for records beyond what every window keeps back of the address
// space to paint and run with (vqx::AddressSpaceReserve: its pool threads' stacks and arenas),
// as the child counts it: a forked child runs none of its parent's threads.
inline int RunWithRecordRoom(long long room, const std::function<int()>& body)
{
    return RunWithAddressLimit([room](long long mapped) { return mapped + vqx::AddressSpaceReserve() + room; },
                               body);
}

// Runs one disabled case of this test binary in a fresh process of its own (its own application
// object and no thread of the parent's pools, so it may paint), with the given environment. The
// child's wait status; -1 when it did not end within boundSeconds (it is killed then) or did not run.
inline int RunCaseInNewProcess(const std::string& caseName,
                               const std::vector<std::pair<std::string, std::string>>& environment, int boundSeconds)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        // Under AddressSanitizer freed memory is held back from reuse, which no build of the
        // program does: the child's room would go to the sanitizer.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                    "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        const std::string filter = "--gtest_filter=" + caseName;
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(91);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// In a case run by RunCaseInNewProcess: limits the address space to what the process maps now,
// what every window keeps back, and room beyond that; false when the limit cannot be set.
inline bool LimitRecordRoom(long long room)
{
    const long long mapped = MappedBytes();
    const long long limit = mapped + vqx::AddressSpaceReserve() + room;
    const rlimit lim{rlim_t(limit), rlim_t(limit)};
    return mapped > 0 && setrlimit(RLIMIT_AS, &lim) == 0;
}

// In a case run by RunCaseInNewProcess: for the guard's life the address space may grow by what
// every window keeps back and room beyond that, from what the process maps now; the soft limit
// alone is set, so the old one comes back afterwards. Set is false when it could not be set.
struct TRecordRoomLimit {
    explicit TRecordRoomLimit(long long room)
    {
        const long long mapped = MappedBytes();
        if (mapped == 0 || getrlimit(RLIMIT_AS, &Old) != 0)
            return;
        const rlimit lim{rlim_t(mapped + vqx::AddressSpaceReserve() + room), Old.rlim_max};
        Set = setrlimit(RLIMIT_AS, &lim) == 0;
    }
    ~TRecordRoomLimit()
    {
        if (Set)
            setrlimit(RLIMIT_AS, &Old);
    }
    TRecordRoomLimit(const TRecordRoomLimit&) = delete;
    TRecordRoomLimit& operator=(const TRecordRoomLimit&) = delete;
    rlimit Old{};
    bool Set = false;
};

// Runs caseName in a new process (RunCaseInNewProcess) and expects it to end by itself and pass.
#define VQX_EXPECT_CASE_PASSES(caseName, ...)                                                                   \
    do {                                                                                                        \
        const int vqxStatus = vqxtest::RunCaseInNewProcess(caseName, __VA_ARGS__);                              \
        ASSERT_NE(vqxStatus, -1) << "the child did not end in time";                                            \
        ASSERT_TRUE(WIFEXITED(vqxStatus)) << "the child died of signal "                                        \
                                          << (WIFSIGNALED(vqxStatus) ? WTERMSIG(vqxStatus) : 0);                \
        EXPECT_EQ(WEXITSTATUS(vqxStatus), 0);                                                                   \
    } while (false)

}  // namespace vqxtest
