#pragma once
// Helpers of the TCP/IP port tests: loading the port library, collecting what its read events
// deliver, waiting while the event loop turns, and plain POSIX peers on loopback.
#include "HeldPort.h"
#include "PinzLoader.h"
#include "PinzVqx.h"
#include "WaitFor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tcptest {

inline void EnsureApplication()
{
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// The tests' common wait, with its ample default: it costs time only when what it waits for fails.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 60000) { return vqxtest::WaitFor(pred, ms); }

// A loaded plug-in library with its factories.
struct Library {
    TModuleHandle module = nullptr;
    TCreatePinzInstance create = nullptr;
    TDeletePinzInstance destroy = nullptr;

    explicit Library(const std::string& file)
    {
        module = PINZ_LoadDll((std::string(VQX_PLUGIN_DIR) + "/" + file).c_str());
        create = PinzCreateFunc;
        destroy = PinzDeleteFunc;
    }
    ~Library() { FreeDllHandle(&module); }
};

// Collects the bytes of TPinzRxData batches handed to a read-event closure (on the port's reader
// thread: Count and Clear take the lock that the closure holds).
struct RxCollector {
    std::vector<unsigned char> bytes;
    std::vector<int> lengths;
    std::vector<double> firstTimes;
    void* lastSender = nullptr;
    std::thread::id lastThread;
    std::mutex lock;

    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return bytes.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock);
        bytes.clear();
    }
    void OnRead(void* sender, int, int length, const void* data)
    {
        std::lock_guard<std::mutex> g(lock);
        lastSender = sender;
        lastThread = std::this_thread::get_id();
        lengths.push_back(length);
        // Records are packed: read their fields by offset, never through a misaligned double.
        const auto* raw = static_cast<const unsigned char*>(data);
        if (length >= 11) {
            double t = 0;
            std::memcpy(&t, raw + offsetof(TPinzRxData, Time), sizeof t);
            firstTimes.push_back(t);
        }
        for (int i = 0; i < length / 11; ++i)
            bytes.push_back(raw[i * 11 + offsetof(TPinzRxData, Value)]);
    }
    DoNotifyUpdate Closure() { return DoNotifyUpdate::Of<&RxCollector::OnRead>(this); }
};

// ---------------------------------------------------------------- POSIX peers

inline sockaddr_in Loopback(const char* ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A client socket connected from fromIp to 127.0.0.1:port; -1 when the connect failed.
inline int ConnectFrom(const char* fromIp, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Loopback(fromIp, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in to = Loopback("127.0.0.1", port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads what arrives on fd within ms (the event loop turns meanwhile); -1 once the peer closed.
inline int ReadSome(int fd, std::vector<unsigned char>* out, int ms)
{
    int total = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            unsigned char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return total > 0 ? total : -1;
            out->insert(out->end(), buf, buf + n);
            total += static_cast<int>(n);
            continue;
        }
        WaitUntil([] { return false; }, 2);
    }
    return total;
}

}  // namespace tcptest
