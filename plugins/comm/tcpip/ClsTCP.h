#pragma once
// Socket wrapper of the TCP/IP port: one client socket, or one listening server with the list of
// accepted connections. Sockets live on the main thread; their events and the read callback run
// there. Send may be called from any thread.
#include "Closure.h"
#include "Clstimecheck.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QHostAddress;

namespace tcpip {

enum : int { kModeServer = 0, kModeClient = 1 };

class TClsTCP : public QObject {
    Q_OBJECT
public:
    // Bytes that arrived on one connection (all that were waiting).
    using TReadEvent = TClosure<void(QTcpSocket* connection, const unsigned char* data, int length)>;
    // The client connection was closed by the other side or by an error.
    using TLostEvent = TClosure<void()>;
    // A connection from an address that is not allowed was closed.
    using TRefusedEvent = TClosure<void(const char* address)>;

    TClsTCP();
    ~TClsTCP() override;

    // mode 0 server, any other client.
    void SetMode(int mode);
    // Connects (client) or listens (server) within timeoutMs; true when open.
    bool Open(int timeoutMs);
    bool ClientConnect(int timeoutMs);
    bool ServerListen(int timeoutMs);
    // Ends the connections of the current mode.
    void Close();
    // Client: bytes handed to the connection, -1 when it is not open. Server: the result of the
    // last connection's send, 0 without connections. From a worker thread the bytes are queued
    // and written by the main thread in order.
    int Send(const void* data, int length);
    // Reads bytes still waiting (server: each connection in turn into the buffer's start).
    int Receive(void* buffer, int length);

    // Client connected, or server listening.
    bool IsOpen() const { return m_open.load(); }
    int ClientCount() const { return m_clientCount.load(); }
    // The port the server listens on (useful when it was given as a free port).
    int ListenPort() const;

    // Parses a list of addresses separated by blanks, "," or ";"; false on a word that is no address.
    static bool ParsePeers(const std::string& text, std::vector<std::string>* out);

    TTimeCounter Counter;
    int PortNumber = 502;
    std::string Address = "127.0.0.1";
    uint8_t ClientType = 0;  // 0 non-blocking, 1 blocking; Qt sockets are event driven either way
    int Mode = kModeClient;
    std::string AllowedPeers = "127.0.0.1";
    TReadEvent OnRead;
    TLostEvent OnLost;
    TRefusedEvent OnRefused;
    QList<QTcpSocket*> Clients;

private:
    void csServerAccept();
    void csServerDisconnect(QTcpSocket* connection);
    void csClientRead();
    void csClientDisconnect();
    void csClientError();
    void ReadAll(QTcpSocket* connection);
    bool PeerAllowed(const QHostAddress& peer) const;
    // Writes what worker threads queued (main thread).
    void FlushPending();
    int WriteNow(const void* data, int length);
    // Runs the event loop for a moment so that socket events arrive while a connect waits.
    void WaitSomeEvents();

    QTcpServer* ServerSocket = nullptr;
    QTcpSocket* ClientSocket = nullptr;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_clientCount{0};
    bool m_closing = false;

    std::mutex m_pendingLock;
    std::vector<unsigned char> m_pending;
    bool m_flushQueued = false;
};

}  // namespace tcpip
