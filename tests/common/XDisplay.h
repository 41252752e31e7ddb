#pragma once
// An X display seen from outside: the cookie an authority file holds for it, and whether its
// server lets a client in.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace vqxtest {

// The MIT-MAGIC-COOKIE-1 of display number in an X authority file (big-endian lengths before
// each field: family, address, number, name, data); empty when there is none.
inline QByteArray CookieFor(const QString& file, const QByteArray& number)
{
    QFile f(file);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    qsizetype at = 2;  // past the family
    auto field = [&](QByteArray& out) {
        if (at + 2 > bytes.size())
            return false;
        const int n = (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]);
        at += 2;
        if (at + n > bytes.size())
            return false;
        out = bytes.mid(at, n);
        at += n;
        return true;
    };
    QByteArray address, display, name, data;
    while (field(address) && field(display) && field(name) && field(data)) {
        if (display == number && name == "MIT-MAGIC-COOKIE-1")
            return data;
        at += 2;
    }
    return {};
}

// Opens a connection to X display number as the protocol's first step does, with cookie (none
// when empty): the server's first byte of answer, 1 when it takes the client, 0 when it refuses
// it; -1 when there was no answer.
inline int XServerAnswer(const QByteArray& number, const QByteArray& cookie)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.constData());
    QByteArray request("l\0\x0b\0\0\0", 6);  // little-endian, protocol 11.0
    const QByteArray name = cookie.isEmpty() ? QByteArray() : QByteArray("MIT-MAGIC-COOKIE-1");
    for (const qsizetype n : {name.size(), cookie.size()}) {
        request.append(char(n & 0xff));
        request.append(char(n >> 8));
    }
    request.append(QByteArray(2, '\0'));
    request.append(name + QByteArray((4 - name.size() % 4) % 4, '\0'));
    request.append(cookie + QByteArray((4 - cookie.size() % 4) % 4, '\0'));
    int answer = -1;
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    unsigned char first = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size() &&
        ::recv(fd, &first, 1, 0) == 1)
        answer = first;
    ::close(fd);
    return answer;
}

}  // namespace vqxtest
