#pragma once
// A loopback TCP port that no one else can take: bound, never listened on, so a connect to it is
// refused at once, and the system gives it to no other socket (a case beside this one, a peer's
// "port 0") until the holder lets it go. A case whose own peer is to serve there releases it just
// before that peer binds; a port that is only to refuse stays held to the case's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqxtest {

class THeldPort {
public:
    THeldPort()
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            Port = ntohs(a.sin_port);
    }
    ~THeldPort() { Release(); }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;

    // Lets the port go, for the case's own peer to bind it next. Port keeps its number.
    void Release()
    {
        if (FFd >= 0)
            close(FFd);
        FFd = -1;
    }

    int Port = 0;  // 0 when no port could be had

private:
    int FFd = -1;
};

}  // namespace vqxtest
