#pragma once
// Runs a piece of a test in a child process whose address space may grow only by a given number
// of bytes beyond what it maps when the child starts. The limit counts from there, so the large
// ranges a sanitizer reserves at start-up do not count and the same test runs in every build.
#include <cstdio>
#include <functional>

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

// The child has only the calling thread: its body must not paint or wait on a worker (the raster
// engine hands work to a thread pool that the child does not have), so no events are run there.
// The child's wait status as waitpid gives it (test it with WIFEXITED / WIFSIGNALED); the body's
// answer is the child's exit code, 90 when the limit could not be set, -1 when no child ran.
inline int RunWithAddressRoom(long long room, const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const long long mapped = MappedBytes();
        const rlimit lim{rlim_t(mapped + room), rlim_t(mapped + room)};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(90);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

}  // namespace vqxtest
