#pragma once
// Runs a piece of a test in a child process whose address space may grow only by a given number
// of bytes beyond what it maps when the child starts. The limit counts from there, so the large
// ranges a sanitizer reserves at start-up do not count and the same test runs in every build.
#include "ChildProcess.h"
#include "MemoryRoom.h"
#include "PoolThreads.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vqxtest {

// A forked child has only the thread that forked: a lock another thread held at that moment (the
// allocator's, a pool's) stays held in the child for ever, and the child would wait on it.
// Qt's pool threads are ended first (EndPoolThreads) so that the child inherits none of theirs.
constexpr int kPoolEndBeforeForkMs = 20000;

// How long a child of these tests may run before it is taken as stuck and killed.
constexpr int kChildBoundSeconds = 120;

// Runs body in a forked child whose address space may grow by the bytes growth answers, asked in
// the child, beyond what it maps at its start. Its wait status as waitpid gives it (test it with
// WIFEXITED / WIFSIGNALED); the body's answer is the child's exit code, 90 when the limit could
// not be set; -1 when no child ran or it did not end within boundSeconds (it is killed then).
inline int RunWithAddressGrowthOf(const std::function<long long()>& growth, const std::function<int()>& body,
                                  int boundSeconds = kChildBoundSeconds)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!LimitAddressGrowth(growth(), true))
            _exit(90);
        _exit(body());
    }
    return WaitForChild(child, boundSeconds);
}

// RunWithAddressGrowthOf with a growth known beforehand.
inline int RunWithAddressGrowth(long long growth, const std::function<int()>& body,
                                int boundSeconds = kChildBoundSeconds)
{
    return RunWithAddressGrowthOf([growth] { return growth; }, body, boundSeconds);
}

// The child has only the calling thread: its body must not paint or wait on a worker (the raster
// engine hands work to a thread pool that the child does not have), so no events are run there.
// The pool's threads are ended first, so that the child inherits no lock one of them holds.
inline int RunWithAddressRoom(long long room, const std::function<int()>& body)
{
    EndPoolThreads(kPoolEndBeforeForkMs);
    return RunWithAddressGrowth(room, body);
}

// RunWithAddressRoom with room for records beyond what every window keeps back of the address
// space to paint and run with (vqx::AddressSpaceReserve: its pool threads' stacks and arenas).
// It is measured in the child, as the child counts it: there the stacks and arenas of the
// parent's other threads, which the child does not run, are free for the threads it starts.
inline int RunWithRecordRoom(long long room, const std::function<int()>& body)
{
    EndPoolThreads(kPoolEndBeforeForkMs);
    return RunWithAddressGrowthOf([room] { return vqx::AddressSpaceReserve() + room; }, body);
}

// Runs one disabled case of this test binary in a fresh process of its own (its own application
// object and no thread of the parent's pools, so it may paint), with the given environment. The
// child's wait status; -1 when it did not end within boundSeconds (it is killed then) or did not run.
inline int RunCaseInNewProcess(const std::string& caseName,
                               const std::vector<std::pair<std::string, std::string>>& environment, int boundSeconds)
{
    std::vector<std::string> variables;
    std::string asan;
    for (char** e = environ; *e; ++e) {
        const std::string variable(*e);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = name == "ASAN_OPTIONS";
        for (const auto& given : environment)
            replaced = replaced || given.first == name;
        if (name == "ASAN_OPTIONS")
            asan = variable.substr(std::min(variable.size(), name.size() + 1));
        if (!replaced)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : environment) {
        if (name == "ASAN_OPTIONS")
            asan = value;
        else
            variables.push_back(name + "=" + value);
    }
    // Under AddressSanitizer freed memory is held back from reuse, which no build of the
    // program does: the child's room would go to the sanitizer.
    variables.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") +
                        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    return RunCaseInChild(caseName, envp.data(), nullptr, boundSeconds);
}

// In a case run by RunCaseInNewProcess: limits the address space to what the process maps now,
// what every window keeps back, and room beyond that; false when the limit cannot be set.
inline bool LimitRecordRoom(long long room)
{
    return LimitAddressGrowth(vqx::AddressSpaceReserve() + room, true);
}

// The same with room beyond what every window keeps back of the address space.
struct TRecordRoomLimit : TAddressGrowthLimit {
    explicit TRecordRoomLimit(long long room) : TAddressGrowthLimit(vqx::AddressSpaceReserve() + room) {}
};

// Runs caseName in a new process (RunCaseInNewProcess) and expects it to end by itself and pass.
#define VQX_EXPECT_CASE_PASSES(caseName, ...)                                                                   \
    do {                                                                                                        \
        VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseInNewProcess(caseName, __VA_ARGS__));                            \
    } while (false)

}  // namespace vqxtest
