#pragma once
// Socket wrapper of the TCP/IP port: one client socket, or one listening server with the list of
// accepted connections, on plain POSIX sockets. A reader thread hands received bytes to OnRead as
// soon as they arrive; Send writes at once on the caller's thread under the port's lock. What
// the main thread shows (a lost connection, a refused peer) is posted to it, never waited for.
#include "Closure.h"
#include "Clstimecheck.h"
#include "PortLink.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tcpip {

enum : int { kModeServer = 0, kModeClient = 1 };

// A text that the main thread sets while the reader thread reads it.
class TLockedText {
public:
    TLockedText& operator=(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_text = text;
        return *this;
    }
    std::string Get() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text;
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

class TClsTCP : public QObject, public TPortLink {
    Q_OBJECT
public:
    // Bytes that arrived on one connection (its descriptor); on the reader thread, or on the
    // thread of a Pump.
    using TReadEvent = TClosure<void(int connection, const unsigned char* data, int length)>;
    // The client connection was closed by the other side or by an error (main thread).
    using TLostEvent = TClosure<void()>;
    // A connection from an address that is not allowed was closed (main thread).
    using TRefusedEvent = TClosure<void(const char* address)>;
    // Whether the closure is the one read event the bytes would reach (on the pumping thread).
    using TOnlyReader = TClosure<bool(const TPortLink::TReadClosure& ev)>;

    TClsTCP();
    ~TClsTCP() override;

    // mode 0 server, any other client.
    void SetMode(int mode);
    // Connects (client) or listens (server) within timeoutMs; true when open.
    bool Open(int timeoutMs);
    bool ClientConnect(int timeoutMs);
    bool ServerListen(int timeoutMs);
    // Client mode: connects on a thread of its own within timeoutMs, while the caller's thread
    // goes on; done is called on the main thread with whether the line is open. Close gives the
    // attempt up, and done is not called then.
    using TDialEvent = TClosure<void(bool opened)>;
    void DialAhead(int timeoutMs, TDialEvent done);
    // Ends the connections of the current mode, or gives up a connect under way.
    void Close();
    // Client: bytes written, -1 when not connected or the write failed. Server: the result of
    // the last connection's send, 0 without connections.
    int Send(const void* data, int length);
    // Reads bytes still waiting (server: each connection in turn into the buffer's start).
    int Receive(void* buffer, int length);

    // Client connected, or server listening.
    bool IsOpen() const { return m_open.load(); }
    // The last open or connect under way failed because no thread could start for it; answered
    // once, then false until a later open fails the same way.
    bool TakeNoThread() { return m_noThread.exchange(false); }
    int ClientCount() const { return m_clientCount.load(); }

    // Parses a list of addresses separated by blanks, "," or ";"; false on a word that is no address.
    static bool ParsePeers(const std::string& text, std::vector<std::string>* out);

    // TPortLink, for the Modbus master above the port.
    TPortLink* Link() { return this; }
    bool LinkUp() override;
    void SetLostEvent(TPortLink::TLostEvent ev, bool add) override;
    bool Claim(bool on) override;
    int Pump(int timeoutMs) override;
    int PumpOnly(int timeoutMs, TReadClosure only, TRawSink sink) override;

    TTimeCounter Counter;
    int PortNumber = 502;
    std::string Address = "127.0.0.1";
    uint8_t ClientType = 0;  // 0 non-blocking, 1 blocking; the reader thread serves both alike
    // Set by the main thread's connect (again, as it stands, at each device's connect over the
    // port); read by Send on a requester's thread.
    std::atomic<int> Mode{kModeClient};
    TLockedText AllowedPeers;
    TReadEvent OnRead;
    TLostEvent OnLost;
    TRefusedEvent OnRefused;
    TOnlyReader OnlyReader;

private:
    struct Conn {
        int fd;
        std::string address;
    };

    // False when its thread cannot start: the port is closed again.
    bool StartReader();
    void StopReader();
    void ReaderLoop(uint64_t generation);
    void ServerLoop(uint64_t generation);
    void Accept();
    // Reads what waits on fd and hands it on (read lock held); false when the peer closed.
    bool ReadAndDeliver(int fd);
    void ClientLost(uint64_t generation);
    void CallLostEvents();
    void DropClient(int fd);
    bool PeerAllowed(const std::string& address) const;
    int WriteAll(int fd, const unsigned char* data, int length);
    void CloseSockets();
    void FinishDial(uint64_t generation);
    void StopDialer();
    // Takes a connected client socket and starts reading it; false when its reader cannot start
    // (the socket is closed then).
    bool Adopt(int fd);
    // Where a pump hands its bytes: to OnRead, or as they came to Sink while Only is the one
    // read event.
    struct TPumpTarget {
        TReadClosure Only;
        TRawSink Sink;
    };
    int PumpTo(int timeoutMs, const TPumpTarget* raw);
    // A pump's read of what waits on fd, handed on (read lock taken): bytes handed on, -1 when
    // the link is down or was replaced; nothing (when asked) tells that not a byte was waiting.
    int TakeWaiting(int fd, uint64_t generation, bool* nothing, const TPumpTarget* raw);

    std::mutex m_lock;      // sockets and the client list; held by every write
    std::mutex m_readLock;  // one reader of the sockets at a time, bytes handed on in order
    std::condition_variable m_unclaimed;
    bool m_claimed = false;
    std::atomic<int> m_fd{-1};  // client socket or listening socket
    std::atomic<int> m_openMode{kModeClient};
    int m_wake = -1;        // readable while the sockets are closing
    std::vector<Conn> m_clients;
    std::thread m_reader;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_linkUp{false};
    std::atomic<int> m_clientCount{0};
    std::mutex m_lostLock;
    std::vector<TPortLink::TLostEvent> m_lostEvents;
    int m_abort = -1;       // readable while a connect under way is given up
    std::thread m_dialer;   // a connect under way (DialAhead)
    int m_dialed = -1;      // what it found, under m_lock, until the main thread takes it
    TDialEvent m_dialDone;
    std::atomic<bool> m_noThread{false};
    // Pumps left that wait before reading (a pump reads first when it is 0), and the first reads
    // in a row that found nothing waiting.
    std::atomic<int> m_readFirstRest{0};
    std::atomic<int> m_readFirstMisses{0};
};

}  // namespace tcpip
