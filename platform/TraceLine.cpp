#include "TraceLine.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vqx {

namespace {

int TraceSocket()
{
    static int fd = -1;
    static std::once_flag once;
    std::call_once(once, [] { fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    return fd;
}

// A blocking socket whose send waits for room in the viewer's queue, bounded by kTraceWaitMs.
int WaitingTraceSocket()
{
    static int fd = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            timeval tv{kTraceWaitMs / 1000, (kTraceWaitMs % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
    });
    return fd;
}

// The address of the viewer named name; answers its length.
socklen_t ViewerAddress(sockaddr_un& addr, const char* name)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    const size_t nameLen = std::min(std::strlen(name), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name, nameLen);  // abstract namespace: leading zero
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLen);
}

}  // namespace

std::string TraceViewerName()
{
    // A test run may point its own lines at a viewer of its own.
    const char* name = std::getenv("VQX_TRACE_SOCKET");
    return name && *name ? name : "TFormTrace";
}

bool TraceViewerBound(const std::string& name)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    const socklen_t addrLen = ViewerAddress(addr, name.c_str());
    int rc;
    do
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen);
    while (rc != 0 && errno == EINTR);
    close(fd);
    return rc == 0;
}

TTraceSent SendTraceLine(const char* text, size_t len, bool wait)
{
    const int fd = wait ? WaitingTraceSocket() : TraceSocket();
    if (fd < 0)
        return TTraceSent::NoViewer;
    sockaddr_un addr;
    const socklen_t addrLen = ViewerAddress(addr, TraceViewerName().c_str());
    // Nobody listening is the normal case: the line is dropped at once.
    for (;;) {
        if (sendto(fd, text, len + 1, (wait ? 0 : MSG_DONTWAIT) | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                   addrLen) >= 0)
            return TTraceSent::Sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? TTraceSent::ViewerBusy : TTraceSent::NoViewer;
    }
}

void TracePlatform(int level, int line, const char* function, const char* file, const char* text)
{
    char buf[4096];
    const int n = std::snprintf(buf, sizeof buf, "%s|14|Veltrisan|0|%d|-1|%d|%s|%s", text, level, line, function,
                                file);
    if (n < 0)
        return;
    SendTraceLine(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace vqx
