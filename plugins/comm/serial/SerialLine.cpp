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
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace rs232 {

bool SetCustomBaud(int fd, int baud);

namespace {

// How often a reader thread that waits out a claim looks whether the line closes or is free.
constexpr auto kClaimNap = std::chrono::milliseconds(20);

std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

struct TSerialLine::Shared {
    Shared() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Shared()
    {
        if (wake >= 0)
            ::close(wake);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Reads the line once under readLock and hands the bytes on: bytes, 0 when none waited, -1
    // when the device went away.
    int ReadAndDeliver(int from)
    {
        unsigned char buf[4096];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n > 0) {
            deliverer = std::this_thread::get_id();
            handler(buf, static_cast<int>(n));
            deliverer = std::thread::id();
            return static_cast<int>(n);
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    }
    // readLock, unless this thread holds it already: a handler may close the line.
    std::unique_lock<std::mutex> LockRead()
    {
        std::unique_lock<std::mutex> g(readLock, std::defer_lock);
        if (deliverer.load() != std::this_thread::get_id())
            g.lock();
        return g;
    }

    std::mutex io;  // held by a write and by closing, so a line never closes under a writer
    std::mutex readLock;  // one reader of the line at a time, bytes handed on in order; held by closing
    std::condition_variable unclaimed;
    bool claimed = false;  // under readLock
    std::atomic<std::thread::id> deliverer;  // the thread in the handler, under readLock
    std::atomic<int> fd{-1};
    // Lives as long as the line object: a Pump may still poll it while another thread closes.
    const int wake;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> generation{0};  // of the open line; an older reader ends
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
    m_noThread = false;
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
    uint64_t drained = 0;
    (void)!::read(m->wake, &drained, sizeof drained);
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> g(m->readLock);
        m->claimed = false;
        m->stop = false;
        generation = ++m->generation;
    }
    std::shared_ptr<Shared> s = m;
    try {
        m->reader = std::thread([s, fd, generation] {
            const auto ended = [&] { return s->stop || s->generation != generation; };
            while (!ended()) {
                {
                    // A requester that reads the reply itself has the line; look again later.
                    std::unique_lock<std::mutex> g(s->readLock);
                    while (s->claimed && !ended())
                        s->unclaimed.wait_for(g, kClaimNap);
                }
                pollfd p[2] = {{fd, POLLIN, 0}, {s->wake, POLLIN, 0}};
                const int r = poll(p, 2, -1);
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if (p[1].revents || ended())
                    break;
                if (p[0].revents & POLLIN) {
                    std::lock_guard<std::mutex> g(s->readLock);
                    if (s->claimed || ended())
                        continue;
                    if (s->ReadAndDeliver(fd) < 0)
                        break;  // the device went away
                    continue;
                }
                if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                    break;
            }
        });
    } catch (const std::system_error&) {
        // No thread left to the process: the line is not open, and the caller is told why.
        Close();
        m_noThread = true;
        if (error)
            *error = "cannot open " + settings.Port + ": no thread left to read it";
        return false;
    }
    return true;
}

void TSerialLine::Close()
{
    if (m->reader.joinable()) {
        {
            const auto g = m->LockRead();
            m->stop = true;
        }
        m->unclaimed.notify_all();
        // The wake stays readable until the line opens again: it also ends a write or a Pump that waits.
        const uint64_t one = 1;
        (void)!::write(m->wake, &one, sizeof one);
        // A read-event closure may close the line from the reader itself, or from a Pump while
        // the reader waits for the read lock: the reader then ends by itself.
        if (m->reader.get_id() == std::this_thread::get_id() || m->deliverer.load() == std::this_thread::get_id())
            m->reader.detach();
        else
            m->reader.join();
    }
    // In the order of a handler that writes: the read lock, then the write lock.
    const auto reading = m->LockRead();
    std::lock_guard<std::mutex> g(m->io);
    const int fd = m->fd.exchange(-1);
    if (fd >= 0) {
        (void)ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        ::close(fd);
    }
    m->claimed = false;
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
        poll(pf, 2, static_cast<int>(left));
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

bool TSerialLine::Claim(bool on)
{
    std::lock_guard<std::mutex> g(m->readLock);
    if (on && (m->fd.load() < 0 || m->stop))
        return false;
    m->claimed = on;
    return true;
}

int TSerialLine::Pump(int timeoutMs)
{
    const int fd = m->fd.load();
    if (fd < 0 || m->stop)
        return -1;
    pollfd p[2] = {{fd, POLLIN, 0}, {m->wake, POLLIN, 0}};
    const int r = poll(p, 2, timeoutMs < 0 ? 0 : timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (p[1].revents || m->stop)
        return -1;
    if (r == 0)
        return 0;
    if (!(p[0].revents & POLLIN))
        return -1;  // the device went away
    std::lock_guard<std::mutex> g(m->readLock);
    // Closed meanwhile: the descriptor may already belong to another file.
    if (m->fd.load() != fd || m->stop)
        return -1;
    return m->ReadAndDeliver(fd);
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
