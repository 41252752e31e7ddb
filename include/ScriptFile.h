#pragma once
// A description script's file read whole: only a regular file of at most kMaxScriptBytes, opened
// without blocking (a FIFO or a device put in the script's place would hold the reader for good)
// and measured on the opened descriptor, so that what was measured is what is read.
#include "LuaScriptRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace vqx {

// False with the reason (the file named) when the file cannot be read, is no regular file, or is
// larger than a script may be; nothing of the reading escapes as an exception.
inline bool ReadScriptFileBounded(const std::string& path, std::string& out, std::string& why)
{
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = "script file not readable: " + path;
        return false;
    }
    struct Closer {
        int Fd;
        ~Closer() { close(Fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = "script file not readable: " + path;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "script file " + path + " is not a regular file";
        return false;
    }
    const auto tooLarge = [&](unsigned long long size) {
        why = "script file " + path + " is " + std::to_string(size) + " bytes, more than the " +
              std::to_string(kMaxScriptBytes) + " a script may have";
        return false;
    };
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxScriptBytes)
        return tooLarge(static_cast<unsigned long long>(st.st_size));
    try {
        // One byte more than it had: a file that grew past the limit since is seen to.
        out.resize(static_cast<size_t>(st.st_size) + 1);
        size_t have = 0;
        while (have < out.size()) {
            const ssize_t n = read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out.clear();
                why = "script file not readable: " + path + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0)
                break;
            have += static_cast<size_t>(n);
            if (have == out.size() && have <= kMaxScriptBytes)
                out.resize(std::min(out.size() * 2, kMaxScriptBytes + 1));
        }
        if (have > kMaxScriptBytes) {
            out.clear();
            return tooLarge(have);
        }
        // A file that shrank meanwhile gives what it still holds.
        out.resize(have);
    } catch (const std::bad_alloc&) {
        out.clear();
        why = "no memory for the script file " + path;
        return false;
    }
    return true;
}

}  // namespace vqx
