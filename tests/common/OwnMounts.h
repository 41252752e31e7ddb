#pragma once
// A case that mounts over a system folder (a full or read-only /dev/shm, a small data folder) runs
// in a fresh copy of this test program inside a mount namespace of its own (unshare -rm), so the
// mounts go with it and nothing of the machine changes.
#include "ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <unistd.h>

extern char** environ;

namespace vqxtest {

// Whether a mount namespace of its own can be had here.
inline bool OwnMountsAvailable()
{
    return ::access("/usr/bin/unshare", X_OK) == 0 && std::system("/usr/bin/unshare -rm true >/dev/null 2>&1") == 0;
}

// Runs this test program's case testCase (a DISABLED_ one) in a mount namespace of its own, with
// the environment variable childMark set to 1 so the case knows it is the child. Its wait status
// within boundSeconds, as WaitForChild; -1 when it could not start.
inline int RunCaseWithOwnMounts(const std::string& testCase, const char* childMark, int boundSeconds)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back(std::string(childMark) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    std::string unshare = "/usr/bin/unshare";
    std::string options = "-rm";
    std::string program(self, static_cast<size_t>(n));
    std::string filter = "--gtest_filter=" + testCase;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* const argv[] = {unshare.data(), options.data(), program.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, unshare.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return WaitForChild(child, boundSeconds);
}

// In a mount namespace of its own: a tmpfs of 64 KiB over /dev/shm, read-only, or with freeBytes
// of it left free (a filler file takes the rest). Empty when done, else what failed and why.
inline std::string MountSmallShm(bool readOnly, size_t freeBytes = 0)
{
    constexpr size_t kSize = 64 * 1024;
    if (::mount("tmpfs", "/dev/shm", "tmpfs", readOnly ? MS_RDONLY : 0, "size=64k") != 0)
        return std::string("mount: ") + std::strerror(errno);
    if (readOnly || freeBytes >= kSize)
        return {};
    const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string("filler: ") + std::strerror(errno);
    const std::vector<char> bytes(kSize - freeBytes, 'f');
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    ::close(fd);
    if (n != ssize_t(bytes.size()))
        return "filler wrote " + std::to_string(n) + " bytes: " + std::strerror(error);
    return {};
}

}  // namespace vqxtest
