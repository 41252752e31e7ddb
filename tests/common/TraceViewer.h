#pragma once
// Plays the trace viewer on a socket of this test process's own (VQX_TRACE_SOCKET), so that test
// processes running side by side neither share the viewer nor fill its short queue.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vqxtest {

// Binds "TFormTrace.<pid>" in the abstract namespace, points the trace lines of this process at
// it and answers the descriptor (-1 when it cannot be bound). recv waits at most recvTimeoutMs.
inline int BindOwnTraceSocket(int recvTimeoutMs)
{
    const std::string name = "TFormTrace." + std::to_string(getpid());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{recvTimeoutMs / 1000, (recvTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The environment is what every module of the process reads the name from, on threads that
    // trace meanwhile: it is written once, and only when it does not hold the name already.
    const char* now = std::getenv("VQX_TRACE_SOCKET");
    if (!now || name != now)
        setenv("VQX_TRACE_SOCKET", name.c_str(), 1);
    return fd;
}

// Closes the socket. The name stays: lines sent to it from now on find nobody and are dropped,
// as they are with no viewer, and the environment does not change under the threads that trace.
inline void UnbindOwnTraceSocket(int fd)
{
    if (fd >= 0)
        close(fd);
}

// The next line that carries token, or "<nothing>" when none arrives within the socket's time-out.
inline std::string ReceiveTraceLine(int fd, const std::string& token, bool* zeroTerminated = nullptr)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return "<nothing>";
        std::string line(buf, static_cast<size_t>(n - 1));
        if (line.find(token) == std::string::npos)
            continue;
        if (zeroTerminated)
            *zeroTerminated = buf[n - 1] == '\0';
        return line;
    }
}

// The lines that arrive before the one carrying token (all of them when none comes within the
// socket's time-out), in order.
inline std::vector<std::string> ReceiveTraceLinesBefore(int fd, const std::string& token)
{
    std::vector<std::string> lines;
    for (std::string l = ReceiveTraceLine(fd, ""); l != "<nothing>" && l.find(token) == std::string::npos;
         l = ReceiveTraceLine(fd, ""))
        lines.push_back(l);
    return lines;
}

// The trace lines that have come by now on fd, without waiting for more.
inline std::vector<std::string> TraceLinesArrived(int fd)
{
    std::vector<std::string> lines;
    char buf[8192];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        lines.emplace_back(buf, static_cast<size_t>(n - 1));
    return lines;
}

}  // namespace vqxtest
