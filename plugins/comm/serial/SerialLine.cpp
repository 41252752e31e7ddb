#include "SerialLine.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace rs232 {

bool SetCustomBaud(int fd, int baud);

namespace {

std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

struct TSerialLine::Shared {
    std::mutex io;  // held by a write and by closing, so a line never closes under a writer
    std::atomic<int> fd{-1};
    int wake = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    RxHandler handler;
};

TSerialLine::TSerialLine(RxHandler handler, int writeTimeoutMs)
    : m_writeTimeoutMs(writeTimeoutMs), m(std::make_shared<Shared>())
{
    m->handler = std::move(handler);
}

TSerialLine::~TSerialLine() { Close(); }

bool TSerialLine::Connected() const { return m->fd.load() >= 0; }

int TSerialLine::Handle() const { return m->fd.load(); }

bool TSerialLine::Open(const TLineSettings& settings, std::string* error)
{
    Close();
    m_settings = settings;
    if (settings.StopBits == 1) {
        if (error)
            *error = "1.5 stop bits have no form on this system";
        return false;
    }
    const int fd = ::open(settings.Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno == EBUSY ? settings.Port + " is in use by another program"
                                    : Reason("cannot open " + settings.Port);
        return false;
    }
    // Another program that holds the port keeps it; once ours, the line refuses every other
    // opener, also those that take no lock (their reads would split the bytes with ours).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        if (error)
            *error = errno == EWOULDBLOCK || errno == EBUSY ? settings.Port + " is in use by another program"
                                                              : Reason("cannot hold " + settings.Port + " alone");
        ::close(fd);
        return false;
    }
    m->fd = fd;
    if (!Apply(error)) {
        ::close(fd);
        m->fd = -1;
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    m->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m->stop = false;
    std::shared_ptr<Shared> s = m;
    m->reader = std::thread([s] {
        unsigned char buf[4096];
        while (!s->stop) {
            pollfd p[2] = {{s->fd.load(), POLLIN, 0}, {s->wake, POLLIN, 0}};
            const int r = poll(p, 2, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (p[1].revents || s->stop)
                break;
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(p[0].fd, buf, sizeof buf);
                if (n > 0) {
                    s->handler(buf, static_cast<int>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                break;  // the device went away
            }
            if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                break;
        }
    });
    return true;
}

void TSerialLine::Close()
{
    if (m->reader.joinable()) {
        m->stop = true;
        // The wake stays readable until the line is closed: it also ends a write that waits.
        const uint64_t one = 1;
        (void)!::write(m->wake, &one, sizeof one);
        // A read-event closure may close the line from the reader itself: it then ends by itself.
        if (m->reader.get_id() == std::this_thread::get_id())
            m->reader.detach();
        else
            m->reader.join();
    }
    std::lock_guard<std::mutex> g(m->io);
    const int fd = m->fd.exchange(-1);
    if (fd >= 0) {
        (void)ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        ::close(fd);
    }
    if (m->wake >= 0) {
        ::close(m->wake);
        m->wake = -1;
    }
}

int TSerialLine::Write(const void* data, int length)
{
    std::lock_guard<std::mutex> g(m->io);
    const int fd = m->fd.load();
    if (fd < 0 || length < 0)
        return -1;
    const auto* p = static_cast<const unsigned char*>(data);
    int done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_writeTimeoutMs.load());
    while (done < length) {
        const ssize_t w = ::write(fd, p + done, static_cast<size_t>(length - done));
        if (w > 0) {
            done += static_cast<int>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // The line and the wake together: closing the line must not wait for a full line to drain.
        pollfd pf[2] = {{fd, POLLOUT, 0}, {m->wake, POLLIN, 0}};
        poll(pf, m->wake >= 0 ? 2 : 1, static_cast<int>(left));
        if (pf[1].revents || m->stop)
            break;
    }
    return done;
}

int TSerialLine::Read(void* buffer, int length)
{
    const int fd = m->fd.load();
    if (fd < 0 || length < 0)
        return -1;
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(length));
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    return static_cast<int>(n);
}

bool TSerialLine::Apply(std::string* error)
{
    const int fd = m->fd.load();
    if (fd < 0)
        return true;
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        if (error)
            *error = Reason("cannot read the line settings");
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(m_settings.DataBits >= 0 && m_settings.DataBits <= 3) ? m_settings.DataBits : 3];
    switch (m_settings.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (m_settings.StopBits == 1) {
        if (error)
            *error = "1.5 stop bits have no form on this system";
        return false;
    }
    if (m_settings.StopBits == 2)
        t.c_cflag |= CSTOPB;
    if (m_settings.HwFlow || m_settings.Rts == 2)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (m_settings.SwFlow)
        t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        if (error)
            *error = Reason("the line refused its settings");
        return false;
    }
    if (!SetCustomBaud(fd, m_settings.Baud)) {
        if (error)
            *error = Reason("the line refused " + std::to_string(m_settings.Baud) + " baud");
        return false;
    }
    // Modem lines: a pseudo-terminal has none, so their refusal is not an error.
    int dtr = TIOCM_DTR;
    (void)ioctl(fd, m_settings.Dtr == 0 ? TIOCMBIC : TIOCMBIS, &dtr);
    if (m_settings.Rts == 0 || m_settings.Rts == 1) {
        int rts = TIOCM_RTS;
        (void)ioctl(fd, m_settings.Rts == 0 ? TIOCMBIC : TIOCMBIS, &rts);
    }
    serial_rs485 rs{};
    if (ioctl(fd, TIOCGRS485, &rs) == 0) {
        const bool toggle = m_settings.Rts == 3;
        if (toggle != ((rs.flags & SER_RS485_ENABLED) != 0)) {
            rs.flags = toggle ? (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND) : 0;
            (void)ioctl(fd, TIOCSRS485, &rs);
        }
    }
    return true;
}

bool TSerialLine::SetBaud(int baud, std::string* error)
{
    m_settings.Baud = baud;
    return Apply(error);
}

bool TSerialLine::SetParity(int parity, std::string* error)
{
    m_settings.Parity = parity;
    return Apply(error);
}

bool TSerialLine::SetStopBits(int stopBits, std::string* error)
{
    m_settings.StopBits = stopBits;
    return Apply(error);
}

bool TSerialLine::SetDataBits(int dataBits, std::string* error)
{
    m_settings.DataBits = dataBits;
    return Apply(error);
}

bool TSerialLine::SetDtr(int dtr, std::string* error)
{
    m_settings.Dtr = dtr;
    return Apply(error);
}

bool TSerialLine::SetRts(int rts, std::string* error)
{
    m_settings.Rts = rts;
    return Apply(error);
}

}  // namespace rs232
