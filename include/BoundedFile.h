#pragma once
// A regular file read whole up to a bound: opened without blocking (a FIFO or a device put in the
// file's place would hold the reader for good) and measured on the opened descriptor, so that what
// was measured is what is read and a huge file is refused before any of it is read. Callers word
// the reason themselves from what the answer tells.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace vqx {

struct TBoundedFileRead {
    enum TFault {
        None,
        NotOpened,   // open or fstat failed; Error holds errno
        ReadFailed,  // a read failed; Error holds errno
        NotRegular,
        TooLarge,  // Size holds the size seen
        NoMemory,
    };
    TFault Fault = None;
    int Error = 0;
    unsigned long long Size = 0;

    explicit operator bool() const { return Fault == None; }
    std::string ErrorText() const { return std::strerror(Error); }
};

// out holds the whole file when the answer is None, and is empty otherwise. Nothing of the
// reading escapes as an exception.
inline TBoundedFileRead ReadRegularFileBounded(const std::string& path, unsigned long long maxBytes,
                                               std::string& out)
{
    TBoundedFileRead r;
    out.clear();
    const auto fail = [&](TBoundedFileRead::TFault fault, int error = 0) {
        out.clear();
        r.Fault = fault;
        r.Error = error;
        return r;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(TBoundedFileRead::NotOpened, errno);
    struct Closer {
        int Fd;
        ~Closer() { close(Fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(TBoundedFileRead::NotOpened, errno);
    if (!S_ISREG(st.st_mode))
        return fail(TBoundedFileRead::NotRegular);
    const auto tooLarge = [&](unsigned long long size) {
        r.Size = size;
        return fail(TBoundedFileRead::TooLarge);
    };
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
        return tooLarge(static_cast<unsigned long long>(st.st_size));
    const size_t cap = static_cast<size_t>(maxBytes) + 1;
    try {
        // One byte more than it had: a file that grew past the bound since is seen to.
        out.resize(static_cast<size_t>(st.st_size) + 1);
        size_t have = 0;
        while (have < out.size()) {
            const ssize_t n = read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(TBoundedFileRead::ReadFailed, errno);
            if (n == 0)
                break;
            have += static_cast<size_t>(n);
            if (have == out.size() && have <= maxBytes)
                out.resize(std::min(out.size() * 2, cap));
        }
        if (have > maxBytes)
            return tooLarge(have);
        // A file that shrank meanwhile gives what it still holds.
        out.resize(have);
    } catch (const std::bad_alloc&) {
        return fail(TBoundedFileRead::NoMemory);
    }
    return r;
}

}  // namespace vqx
