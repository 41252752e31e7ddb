#include "ClsTCP.h"

#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cstring>

namespace tcpip {

namespace {
constexpr const char* kSource = "ClsTCP";
}

TClsTCP::TClsTCP()
{
    ServerSocket = new QTcpServer(this);
    connect(ServerSocket, &QTcpServer::newConnection, this, &TClsTCP::csServerAccept);

    ClientSocket = new QTcpSocket(this);
    connect(ClientSocket, &QTcpSocket::readyRead, this, &TClsTCP::csClientRead);
    connect(ClientSocket, &QTcpSocket::disconnected, this, &TClsTCP::csClientDisconnect);
    connect(ClientSocket, &QTcpSocket::errorOccurred, this, &TClsTCP::csClientError);
    SetMode(kModeClient);
}

TClsTCP::~TClsTCP()
{
    m_closing = true;
    // Signals of sockets torn down with this object must not reach the entry object any more.
    OnRead = {};
    OnLost = {};
    OnRefused = {};
    for (QTcpSocket* c : Clients) {
        c->disconnect(this);
        c->abort();
    }
    ClientSocket->disconnect(this);
    ClientSocket->abort();
}

void TClsTCP::SetMode(int mode) { Mode = mode != kModeServer ? kModeClient : kModeServer; }

bool TClsTCP::Open(int timeoutMs) { return Mode == kModeServer ? ServerListen(timeoutMs) : ClientConnect(timeoutMs); }

void TClsTCP::WaitSomeEvents()
{
    // The timer wakes the wait up even when no socket event comes.
    QTimer tick;
    tick.start(5);
    QEventLoop loop;
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool TClsTCP::ClientConnect(int timeoutMs)
{
    if (ClientSocket->state() == QAbstractSocket::ConnectedState) {
        m_open = true;
        return true;
    }
    m_closing = true;
    ClientSocket->abort();
    m_closing = false;
    if (timeoutMs <= 0)
        return false;
    ClientSocket->connectToHost(QString::fromStdString(Address), static_cast<quint16>(PortNumber));
    Counter.Restart();
    for (;;) {
        if (ClientSocket->state() == QAbstractSocket::ConnectedState) {
            m_open = true;
            return true;
        }
        if (Counter.GetElapsed() > timeoutMs) {
            m_closing = true;
            ClientSocket->abort();
            m_closing = false;
            return false;
        }
        WaitSomeEvents();
    }
}

bool TClsTCP::ServerListen(int)
{
    if (ServerSocket->isListening()) {
        m_open = true;
        return true;
    }
    Counter.Restart();
    if (!ServerSocket->listen(QHostAddress::Any, static_cast<quint16>(PortNumber))) {
        TraceSetPlace(__LINE__, "TClsTCP::csServerListen", kSource);
        TraceMessage(2, "listen fail : %d, %s", PortNumber, ServerSocket->errorString().toUtf8().constData());
        return false;
    }
    m_open = true;
    TraceSetPlace(__LINE__, "TClsTCP::csServerListen", kSource);
    TraceMessage(0, "listen");
    return true;
}

int TClsTCP::ListenPort() const { return ServerSocket->isListening() ? ServerSocket->serverPort() : 0; }

void TClsTCP::Close()
{
    m_closing = true;
    if (Mode == kModeServer) {
        for (int i = Clients.size() - 1; i >= 0; --i) {
            QTcpSocket* c = Clients.takeAt(i);
            c->disconnect(this);
            c->abort();
            c->deleteLater();
        }
        m_clientCount = 0;
        ServerSocket->close();
    } else {
        ClientSocket->abort();
    }
    m_open = false;
    m_closing = false;
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_pending.clear();
    m_flushQueued = false;
}

bool TClsTCP::ParsePeers(const std::string& text, std::vector<std::string>* out)
{
    std::vector<std::string> peers;
    std::string word;
    auto flush = [&]() -> bool {
        if (word.empty())
            return true;
        QHostAddress a;
        if (!a.setAddress(QString::fromStdString(word)))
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

bool TClsTCP::PeerAllowed(const QHostAddress& peer) const
{
    std::vector<std::string> peers;
    if (!ParsePeers(AllowedPeers, &peers))
        return false;
    for (const std::string& p : peers)
        if (QHostAddress(QString::fromStdString(p)).isEqual(peer, QHostAddress::TolerantConversion))
            return true;
    return false;
}

void TClsTCP::csServerAccept()
{
    while (QTcpSocket* c = ServerSocket->nextPendingConnection()) {
        const QHostAddress peer = c->peerAddress();
        QHostAddress v4 = peer;
        bool isV4 = false;
        const quint32 ip4 = peer.toIPv4Address(&isV4);
        if (isV4)
            v4 = QHostAddress(ip4);
        const QByteArray text = v4.toString().toUtf8();
        if (!PeerAllowed(peer)) {
            c->abort();
            c->deleteLater();
            TraceSetPlace(__LINE__, "TClsTCP::csServerAccept", kSource);
            TraceMessage(2, "refused : %s is not in \"Allowed peers\"", text.constData());
            OnRefused(text.constData());
            continue;
        }
        Clients.append(c);
        m_clientCount = Clients.size();
        connect(c, &QTcpSocket::readyRead, this, [this, c] { ReadAll(c); });
        connect(c, &QTcpSocket::disconnected, this, [this, c] { csServerDisconnect(c); });
        TraceSetPlace(__LINE__, "TClsTCP::csServerAccept", kSource);
        TraceMessage(0, "accept");
        TraceSetPlace(__LINE__, "TClsTCP::csServerConnect", kSource);
        TraceMessage(0, "connect : %s", text.constData());
        // Bytes may have come with the connection itself.
        if (c->bytesAvailable() > 0)
            ReadAll(c);
    }
}

void TClsTCP::csServerDisconnect(QTcpSocket* connection)
{
    const int i = Clients.indexOf(connection);
    if (i < 0)
        return;
    Clients.removeAt(i);
    m_clientCount = Clients.size();
    TraceSetPlace(__LINE__, "TClsTCP::csServerDisconnect", kSource);
    TraceMessage(0, "disconnect : %s", connection->peerAddress().toString().toUtf8().constData());
    connection->disconnect(this);
    connection->deleteLater();
}

void TClsTCP::csClientRead() { ReadAll(ClientSocket); }

void TClsTCP::ReadAll(QTcpSocket* connection)
{
    // Everything that waits is taken now: a reply split over reads would otherwise sit in the
    // socket until the next event and its request would time out.
    const QByteArray bytes = connection->readAll();
    if (!bytes.isEmpty())
        OnRead(connection, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<int>(bytes.size()));
}

void TClsTCP::csClientDisconnect()
{
    if (m_closing || !m_open)
        return;
    m_open = false;
    OnLost();
}

void TClsTCP::csClientError()
{
    if (m_closing)
        return;
    const bool wasOpen = m_open.exchange(false);
    m_closing = true;
    ClientSocket->abort();
    m_closing = false;
    if (wasOpen)
        OnLost();
}

int TClsTCP::WriteNow(const void* data, int length)
{
    if (Mode == kModeServer) {
        int result = 0;
        for (QTcpSocket* c : Clients) {
            result = static_cast<int>(c->write(static_cast<const char*>(data), length));
            c->flush();
        }
        return result;
    }
    if (ClientSocket->state() != QAbstractSocket::ConnectedState)
        return -1;
    const int n = static_cast<int>(ClientSocket->write(static_cast<const char*>(data), length));
    ClientSocket->flush();
    return n;
}

void TClsTCP::FlushPending()
{
    std::vector<unsigned char> bytes;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        bytes.swap(m_pending);
        m_flushQueued = false;
    }
    if (!bytes.empty())
        WriteNow(bytes.data(), static_cast<int>(bytes.size()));
}

int TClsTCP::Send(const void* data, int length)
{
    if (!data || length <= 0)
        return 0;
    if (QThread::currentThread() == thread()) {
        FlushPending();  // keep the order of bytes that workers queued before
        return WriteNow(data, length);
    }
    // Sockets belong to the main thread: a worker's bytes are queued for it, never written here.
    if (Mode == kModeServer ? m_clientCount.load() == 0 : !m_open.load())
        return Mode == kModeServer ? 0 : -1;
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_pending.insert(m_pending.end(), static_cast<const unsigned char*>(data),
                     static_cast<const unsigned char*>(data) + length);
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &TClsTCP::FlushPending, Qt::QueuedConnection);
    }
    return length;
}

int TClsTCP::Receive(void* buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    if (Mode == kModeServer) {
        int n = 0;
        for (QTcpSocket* c : Clients)
            n = static_cast<int>(c->read(static_cast<char*>(buffer), length));
        return n;
    }
    if (ClientSocket->state() != QAbstractSocket::ConnectedState)
        return -1;
    return static_cast<int>(ClientSocket->read(static_cast<char*>(buffer), length));
}

}  // namespace tcpip
