#include "ClsTCP.h"

#include "Tracedaq.h"
#include "WorkerThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace tcpip {

namespace {

constexpr const char* kTraceFile = "ClsTCP";
// Longest time one Send waits for a full socket to take its bytes.
constexpr int kSendTimeoutMs = 3000;
// Bytes handed on in one batch; what waits beyond it follows in the next batch at once.
constexpr int kReadChunk = 1024;
// How long the reader sleeps at most while a requester reads the socket itself.
constexpr int kClaimNapMs = 20;
// Pumps that wait at once after first reads that found nothing: one after the first such read,
// twice as many after each further one in a row, at most this many.
constexpr int kMostReadFirstRest = 16;

void NoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The dotted form of an address; a v4-mapped v6 address is given as v4.
std::string AddressText(const sockaddr_storage& a)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
    return text;
}

// The 16 bytes of an address in v6 form (v4 as v4-mapped); false when the text is no address.
bool AddressBytes(const std::string& text, unsigned char out[16])
{
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        std::memcpy(out + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out, &v6, 16);
        return true;
    }
    return false;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits up to ms for abortFd to turn readable; true when it did.
bool Aborted(int abortFd, int ms)
{
    pollfd p{abortFd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Connects to address:port within timeoutMs. Nothing that listens yet is tried again until the
// time-out: a slave may be starting. The connected socket, or -1 after the time-out or as soon as
// abortFd turns readable.
int Dial(const std::string& address, int port, int timeoutMs, int abortFd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        // An unknown host is no faster an answer than a refusal: the wait runs to its end.
        if (list)
            freeaddrinfo(list);
        Aborted(abortFd, RemainingMs(deadline));
        return -1;
    }
    int fd = -1;
    bool aborted = false;
    while (fd < 0 && !aborted && RemainingMs(deadline) > 0) {
        for (addrinfo* ai = list; ai && fd < 0 && !aborted; ai = ai->ai_next) {
            const int s = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s < 0)
                continue;
            if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
                ::close(s);
                continue;
            }
            pollfd p[2] = {{s, POLLOUT, 0}, {abortFd, POLLIN, 0}};
            int err = 0;
            socklen_t len = sizeof err;
            const int ready = poll(p, 2, RemainingMs(deadline));
            aborted = ready > 0 && (p[1].revents & POLLIN);
            if (!aborted && ready > 0 && p[0].revents && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                err == 0)
                fd = s;
            else
                ::close(s);
        }
        if (fd < 0 && !aborted)
            aborted = Aborted(abortFd, std::min(20, RemainingMs(deadline)));
    }
    freeaddrinfo(list);
    if (fd >= 0)
        NoDelay(fd);
    return fd;
}

}  // namespace

TClsTCP::TClsTCP()
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_abort = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SetMode(kModeClient);
    AllowedPeers = "127.0.0.1";
}

TClsTCP::~TClsTCP()
{
    // Nothing may reach the entry object any more while the sockets go down.
    OnRead = {};
    OnlyReader = {};
    OnLost = {};
    OnRefused = {};
    Close();
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_abort >= 0)
        ::close(m_abort);
}

void TClsTCP::SetMode(int mode) { Mode = mode != kModeServer ? kModeClient : kModeServer; }

bool TClsTCP::Open(int timeoutMs)
{
    m_noThread = false;
    return Mode == kModeServer ? ServerListen(timeoutMs) : ClientConnect(timeoutMs);
}

bool TClsTCP::ClientConnect(int timeoutMs)
{
    if (m_open && m_linkUp && m_fd >= 0 && m_openMode == kModeClient && m_reader.joinable())
        return true;
    Close();
    if (timeoutMs <= 0)
        return false;
    Counter.Restart();
    const int fd = Dial(Address, PortNumber, timeoutMs, m_abort);
    if (fd < 0)
        return false;
    return Adopt(fd);
}

void TClsTCP::DialAhead(int timeoutMs, TDialEvent done)
{
    Close();
    m_noThread = false;
    Counter.Restart();
    m_dialDone = done;
    const uint64_t generation = m_generation.load();
    try {
        m_dialer = std::thread([this, generation, address = Address, port = PortNumber, timeoutMs] {
            const int fd = Dial(address, port, timeoutMs, m_abort);
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_dialed = fd;
            }
            vqx::PostToMainThread(this, [this, generation] { FinishDial(generation); });
        });
    } catch (const std::system_error&) {
        // No thread left to the process: the dial fails as one that found nobody, told later
        // as every dial's end is.
        TRACE_PLACE("TClsTCP::DialAhead", kTraceFile);
        TraceMessage(4, "connect fail : %d, no thread to dial on", PortNumber);
        m_noThread = true;
        vqx::PostToMainThread(this, [this, generation] {
            if (generation != m_generation || m_dialer.joinable())
                return;
            const TDialEvent failed = m_dialDone;
            m_dialDone = {};
            if (failed)
                failed(false);
        });
    }
}

void TClsTCP::FinishDial(uint64_t generation)
{
    // A Close since then gave this dial up and closed what it found.
    if (generation != m_generation || !m_dialer.joinable())
        return;
    m_dialer.join();
    int fd = -1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(fd, m_dialed);
    }
    const bool adopted = fd >= 0 && Adopt(fd);
    const TDialEvent done = m_dialDone;
    m_dialDone = {};
    if (done)
        done(adopted);
}

void TClsTCP::StopDialer()
{
    if (!m_dialer.joinable())
        return;
    m_dialDone = {};
    const uint64_t one = 1;
    (void)!::write(m_abort, &one, sizeof one);
    m_dialer.join();
    uint64_t drained = 0;
    (void)!::read(m_abort, &drained, sizeof drained);
    std::lock_guard<std::mutex> g(m_lock);
    if (m_dialed >= 0)
        ::close(m_dialed);
    m_dialed = -1;
}

bool TClsTCP::Adopt(int fd)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_fd = fd;
    }
    return StartReader();
}

bool TClsTCP::ServerListen(int)
{
    if (m_open && m_fd >= 0 && m_openMode == kModeServer && m_reader.joinable())
        return true;
    Close();
    Counter.Restart();
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = false;
    const int one = 1;
    if (fd >= 0) {
        const int zero = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(PortNumber));
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (!ok) {
        // Without IPv6 the server listens on IPv4 alone.
        if (fd >= 0)
            ::close(fd);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(PortNumber));
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (!ok || listen(fd, 16) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        TRACE_PLACE("TClsTCP::csServerListen", kTraceFile);
        TraceMessage(2, "listen fail : %d, %s", PortNumber, std::strerror(err));
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_fd = fd;
    }
    if (!StartReader())
        return false;
    TRACE_PLACE("TClsTCP::csServerListen", kTraceFile);
    TraceMessage(0, "listen");
    return true;
}

bool TClsTCP::StartReader()
{
    uint64_t drained = 0;
    (void)!::read(m_wake, &drained, sizeof drained);
    const uint64_t generation = ++m_generation;
    m_openMode = Mode.load();
    m_open = true;
    m_linkUp = true;
    try {
        m_reader = std::thread([this, generation] {
            if (m_openMode == kModeServer)
                ServerLoop(generation);
            else
                ReaderLoop(generation);
        });
    } catch (const std::system_error&) {
        // No thread left to the process: the port is not open, and the caller says so.
        m_open = false;
        m_linkUp = false;
        int fd = -1;
        {
            std::lock_guard<std::mutex> g(m_lock);
            fd = m_fd.exchange(-1);
        }
        if (fd >= 0)
            ::close(fd);
        TRACE_PLACE("TClsTCP::StartReader", kTraceFile);
        TraceMessage(4, "open fail : %d, no thread to read on", PortNumber);
        m_noThread = true;
        return false;
    }
    return true;
}

void TClsTCP::StopReader()
{
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    {
        std::lock_guard<std::mutex> g(m_readLock);
        m_unclaimed.notify_all();
    }
    if (!m_reader.joinable())
        return;
    // A read-event closure may close the port from the reader itself: it then ends by itself.
    if (m_reader.get_id() == std::this_thread::get_id())
        m_reader.detach();
    else
        m_reader.join();
}

void TClsTCP::Close()
{
    StopDialer();
    const bool wasLinked = m_linkUp.exchange(false);
    m_open = false;
    ++m_generation;
    StopReader();
    CloseSockets();
    if (wasLinked)
        CallLostEvents();
}

void TClsTCP::CloseSockets()
{
    std::scoped_lock g(m_lock, m_readLock);
    for (int i = static_cast<int>(m_clients.size()) - 1; i >= 0; --i)
        ::close(m_clients[static_cast<size_t>(i)].fd);
    m_clients.clear();
    m_clientCount = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_claimed = false;
}

bool TClsTCP::ParsePeers(const std::string& text, std::vector<std::string>* out)
{
    std::vector<std::string> peers;
    std::string word;
    auto flush = [&]() -> bool {
        if (word.empty())
            return true;
        unsigned char bytes[16];
        if (!AddressBytes(word, bytes))
            return false;
        peers.push_back(word);
        word.clear();
        return true;
    };
    for (char ch : text) {
        if (ch == ' ' || ch == ',' || ch == ';' || ch == '\t') {
            if (!flush())
                return false;
        } else {
            word += ch;
        }
    }
    if (!flush())
        return false;
    if (out)
        *out = std::move(peers);
    return true;
}

bool TClsTCP::PeerAllowed(const std::string& address) const
{
    std::vector<std::string> peers;
    unsigned char peer[16];
    if (!ParsePeers(AllowedPeers.Get(), &peers) || !AddressBytes(address, peer))
        return false;
    for (const std::string& p : peers) {
        unsigned char allowed[16];
        if (AddressBytes(p, allowed) && std::memcmp(allowed, peer, 16) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- reader thread

bool TClsTCP::ReadAndDeliver(int fd)
{
    unsigned char buf[kReadChunk];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            OnRead(fd, buf, static_cast<int>(n));
            if (n < static_cast<ssize_t>(sizeof buf))
                return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        return false;
    }
}

void TClsTCP::ReaderLoop(uint64_t generation)
{
    const int fd = m_fd;
    for (;;) {
        {
            // A requester that reads the reply itself has the socket; look again later.
            std::unique_lock<std::mutex> g(m_readLock);
            while (m_claimed && m_generation == generation)
                m_unclaimed.wait_for(g, std::chrono::milliseconds(kClaimNapMs));
        }
        if (m_generation != generation)
            return;
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents || m_generation != generation)
            return;
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        std::unique_lock<std::mutex> g(m_readLock);
        if (m_claimed || m_generation != generation)
            continue;
        if (!ReadAndDeliver(fd))
            break;
    }
    ClientLost(generation);
}

void TClsTCP::ClientLost(uint64_t generation)
{
    if (m_generation != generation || !m_linkUp.exchange(false))
        return;
    m_open = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
    }
    CallLostEvents();
    // The state and its repaint belong to the main thread; a reconnect since then outdates this.
    vqx::PostToMainThread(this, [this, generation] {
        if (m_generation == generation)
            OnLost();
    });
}

void TClsTCP::ServerLoop(uint64_t generation)
{
    std::vector<pollfd> p;
    while (m_generation == generation) {
        p.clear();
        p.push_back({m_wake, POLLIN, 0});
        p.push_back({m_fd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (const Conn& c : m_clients)
                p.push_back({c.fd, POLLIN, 0});
        }
        if (poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents || m_generation != generation)
            return;
        if (p[1].revents & POLLIN)
            Accept();
        for (size_t i = 2; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            bool alive;
            {
                std::lock_guard<std::mutex> g(m_readLock);
                alive = ReadAndDeliver(p[i].fd);
            }
            if (!alive)
                DropClient(p[i].fd);
        }
    }
}

void TClsTCP::Accept()
{
    for (;;) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        const int c = accept4(m_fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0)
            return;
        const std::string text = AddressText(a);
        if (!PeerAllowed(text)) {
            ::close(c);
            TRACE_PLACE("TClsTCP::csServerAccept", kTraceFile);
            TraceMessage(2, "refused : %s is not in \"Allowed peers\"", text.c_str());
            vqx::PostToMainThread(this, [this, text] { OnRefused(text.c_str()); });
            continue;
        }
        NoDelay(c);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_clients.push_back({c, text});
            m_clientCount = static_cast<int>(m_clients.size());
        }
        TRACE_PLACE("TClsTCP::csServerAccept", kTraceFile);
        TraceMessage(0, "accept");
        TRACE_PLACE("TClsTCP::csServerConnect", kTraceFile);
        TraceMessage(0, "connect : %s", text.c_str());
    }
}

void TClsTCP::DropClient(int fd)
{
    std::string address;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (size_t i = 0; i < m_clients.size(); ++i) {
            if (m_clients[i].fd != fd)
                continue;
            address = m_clients[i].address;
            ::close(fd);
            m_clients.erase(m_clients.begin() + static_cast<long>(i));
            m_clientCount = static_cast<int>(m_clients.size());
            break;
        }
    }
    TRACE_PLACE("TClsTCP::csServerDisconnect", kTraceFile);
    TraceMessage(0, "disconnect : %s", address.c_str());
}

// ---------------------------------------------------------------- sending

int TClsTCP::WriteAll(int fd, const unsigned char* data, int length)
{
    int done = 0;
    // The clock is read only once the socket is full: a send that goes through at once has no
    // wait to bound.
    std::chrono::steady_clock::time_point deadline{};
    bool waiting = false;
    while (done < length) {
        const ssize_t w = ::send(fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<int>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (!waiting) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
            waiting = true;
        }
        const int left = RemainingMs(deadline);
        if (left <= 0)
            break;
        // Closing the port must not wait for a full socket to drain.
        pollfd p[2] = {{fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
        poll(p, 2, left);
        if (p[1].revents)
            break;
    }
    return done;
}

int TClsTCP::Send(const void* data, int length)
{
    if (!data || length <= 0)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::lock_guard<std::mutex> g(m_lock);
    if (Mode == kModeServer) {
        int result = 0;
        for (const Conn& c : m_clients)
            result = WriteAll(c.fd, bytes, length);
        return result;
    }
    if (m_fd < 0 || !m_linkUp)
        return -1;
    return WriteAll(m_fd, bytes, length);
}

int TClsTCP::Receive(void* buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    std::scoped_lock g(m_lock, m_readLock);
    if (Mode == kModeServer) {
        int n = 0;
        for (const Conn& c : m_clients)
            n = static_cast<int>(recv(c.fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT));
        return n;
    }
    if (m_fd < 0)
        return -1;
    const ssize_t n = recv(m_fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- link of the master

bool TClsTCP::LinkUp() { return m_openMode == kModeServer ? m_open.load() : m_linkUp.load(); }

void TClsTCP::CallLostEvents()
{
    // Called under the list's lock, so that a removal waits for a call in progress; the
    // closures only take note and wake their owner.
    std::lock_guard<std::mutex> g(m_lostLock);
    for (const auto& ev : m_lostEvents)
        ev();
}

void TClsTCP::SetLostEvent(TPortLink::TLostEvent ev, bool add)
{
    std::lock_guard<std::mutex> g(m_lostLock);
    for (size_t i = 0; i < m_lostEvents.size(); ++i)
        if (m_lostEvents[i] == ev) {
            if (!add)
                m_lostEvents.erase(m_lostEvents.begin() + static_cast<long>(i));
            return;
        }
    if (add)
        m_lostEvents.push_back(ev);
}

bool TClsTCP::Claim(bool on)
{
    // The server's bytes come from many connections; its reader keeps them.
    if (m_openMode == kModeServer)
        return false;
    std::lock_guard<std::mutex> g(m_readLock);
    if (on && m_fd < 0)
        return false;
    m_claimed = on;
    return true;
}

int TClsTCP::TakeWaiting(int fd, uint64_t generation, bool* nothing, const TPumpTarget* raw)
{
    std::unique_lock<std::mutex> g(m_readLock);
    if (m_fd != fd || m_generation != generation)
        return -1;
    unsigned char buf[kReadChunk];
    int total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (raw && OnlyReader && OnlyReader(raw->Only))
                raw->Sink(buf, static_cast<int>(n));
            else
                OnRead(fd, buf, static_cast<int>(n));
            total += static_cast<int>(n);
            if (n < static_cast<ssize_t>(sizeof buf))
                return total;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (nothing)
                *nothing = total == 0;
            return total;
        }
        break;
    }
    g.unlock();
    ClientLost(generation);
    return total > 0 ? total : -1;
}

int TClsTCP::Pump(int timeoutMs) { return PumpTo(timeoutMs, nullptr); }

int TClsTCP::PumpOnly(int timeoutMs, TReadClosure only, TRawSink sink)
{
    const TPumpTarget raw{only, sink};
    return PumpTo(timeoutMs, &raw);
}

int TClsTCP::PumpTo(int timeoutMs, const TPumpTarget* raw)
{
    const uint64_t generation = m_generation;
    const int fd = m_fd;
    if (fd < 0 || !m_linkUp)
        return -1;
    // A peer that answers while the request is still on its way out (one on the same core often
    // runs as soon as the request reaches it) has its reply waiting already: it is read at once,
    // as the wait would have found it. After a read that found nothing the next pumps wait at
    // once, more of them the more such reads come in a row, so a peer that answers later costs
    // hardly a call more.
    const int rest = m_readFirstRest.load(std::memory_order_relaxed);
    if (rest == 0) {
        bool nothing = false;
        const int got = TakeWaiting(fd, generation, &nothing, raw);
        if (!nothing) {
            m_readFirstMisses.store(0, std::memory_order_relaxed);
            return got;
        }
        const int misses = std::min(m_readFirstMisses.load(std::memory_order_relaxed) + 1, 5);
        m_readFirstMisses.store(misses, std::memory_order_relaxed);
        m_readFirstRest.store(std::min(1 << (misses - 1), kMostReadFirstRest), std::memory_order_relaxed);
    } else {
        m_readFirstRest.store(rest - 1, std::memory_order_relaxed);
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int r = poll(p, 2, timeoutMs < 0 ? 0 : timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (p[1].revents || m_generation != generation)
        return -1;
    if (r == 0)
        return 0;
    return TakeWaiting(fd, generation, nullptr, raw);
}

}  // namespace tcpip
