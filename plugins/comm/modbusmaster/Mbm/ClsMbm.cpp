#include "ClsMbm.h"

#include "Modbusm.h"
#include "Tracedaq.h"

#include <QCoreApplication>


namespace mbm {

namespace {

constexpr const char* kFile = "Mbm/ClsMbm";

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string HexText(const unsigned char* data, int n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
        s += ' ';
    }
    return s;
}

std::string MbErrorText(unsigned char code)
{
    const char* suffix = "";
    switch (code) {
    case MB_ERR_ADDRESS: suffix = ", Illegal Data Address"; break;
    case MB_ERR_VALUE: suffix = ", Illegal Data Value"; break;
    case MB_ERR_SIZE: suffix = ", size wrong"; break;
    case MB_ERR_BUSY_DEVICE: suffix = ", Slave Device Busy"; break;
    case MB_ERR_TIMEOUT: suffix = ", time out"; break;
    case MB_ERR_CRC: suffix = ", crc error"; break;
    default: break;
    }
    return "mb error : " + std::to_string(code) + suffix;
}

// ---------------------------------------------------------------- receive queue

TSharedMemory::TSharedMemory(std::string name) : ShareName(std::move(name)) {}

TSharedMemory::~TSharedMemory()
{
    if (m_owner) {
        delete Ring;
        delete[] Buffer;
    }
    Ring = nullptr;
    Buffer = nullptr;
}

bool TSharedMemory::Open(int size, bool create)
{
    if (create) {
        // A plain lock of this process: the ring is never seen by another one.
        m_mutex = std::make_shared<std::timed_mutex>();
        Size = size;
        Buffer = new unsigned char[static_cast<size_t>(size)]();
        Ring = new TQueueMem<unsigned char>;
        Ring->SetBuffer(Buffer, size);
        Ring->Reset();
        m_arrived = std::make_shared<vqx::TEvent>();
        m_owner = true;
    }
    return m_mutex != nullptr;
}

void TSharedMemory::ShareRing(TSharedMemory& owner)
{
    Ring = owner.Ring;
    Buffer = owner.Buffer;
    Size = owner.Size;
    m_arrived = owner.m_arrived;
    m_mutex = owner.m_mutex;
}

bool TSharedMemory::RequestOwnership()
{
    if (!m_mutex)
        return false;
    // No time-out given still waits a bounded time: a holder that never lets go must not stop us.
    // A system-clock deadline makes it pthread_mutex_timedlock, which ThreadSanitizer sees (the
    // steady-clock form is a lock call it does not know, so it reports every unlock).
    const int ms = Timeout < 0 ? kDefaultLockTimeoutMs : Timeout;
    return m_mutex->try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
}

void TSharedMemory::ReleaseOwnership()
{
    if (m_mutex)
        m_mutex->unlock();
}

void TSharedMemory::Push(const unsigned char* data, int n)
{
    if (!Ring || n <= 0)
        return;
    Ring->Push(data, n);
    if (m_arrived)
        m_arrived->Set();
}

int TSharedMemory::PopAll(unsigned char* out, int max)
{
    if (!Ring || !RequestOwnership())
        return 0;
    const int n = Ring->PopBuffer(out, max);
    ReleaseOwnership();
    return n;
}

int TSharedMemory::Count()
{
    if (!Ring || !RequestOwnership())
        return 0;
    const int n = Ring->GetCount();
    ReleaseOwnership();
    return n;
}

void TSharedMemory::WaitForData(int ms)
{
    if (m_arrived)
        m_arrived->WaitFor(ms);
}

// ---------------------------------------------------------------- engine

ClsModbusM::ClsModbusM()
{
    QueueView = new TSharedMemory("MBM");
    SetTCPMode(false);
    RxBuffer = new unsigned char[kRxBufferSize]();
}

ClsModbusM::~ClsModbusM()
{
    delete[] RxBuffer;
    delete QueueView;
}

void ClsModbusM::SetTCPMode(bool on)
{
    TcpMode = on;
    if (on) {
        CharWidth = 1;
        HeaderSize = 6;
        TrailerSize = 0;
    } else {
        SetSerialMode(CharWidth);
    }
}

void ClsModbusM::SetSerialMode(int width)
{
    TcpMode = false;
    CharWidth = width;
    if (width == 1) {
        HeaderSize = 0;
        TrailerSize = 2;
    } else {
        HeaderSize = 1;
        TrailerSize = 4;
    }
}

void ClsModbusM::Request(unsigned char slave, unsigned char function, unsigned short address,
                         unsigned short quantity, const unsigned char* data, int length)
{
    bool idle = false;
    if (!Busy.compare_exchange_strong(idle, true)) {
        // The running exchange keeps its fields (LastError too); only the newcomer is told.
        OnFail(MB_ERR_OFFLINE);
        return;
    }
    Slave = slave;
    Function = function;
    Address = address;
    Quantity = quantity;
    if (data && length > 0)
        RequestData.assign(data, data + length);
    else
        RequestData.clear();
    Exchange();
}

void ClsModbusM::BuildRequest()
{
    bool idle = false;
    if (!Busy.compare_exchange_strong(idle, true)) {
        OnFail(MB_ERR_OFFLINE);
        return;
    }
    Exchange();
}

void ClsModbusM::Exchange()
{
    Reply.clear();
    LastError = 0;
    RxCount = 0;
    ExpectedLength = 0;
    m_reported = false;
    m_exception = false;
    m_complete = false;
    m_asciiInFrame = false;
    m_asciiHigh = -1;
    m_asciiCr = false;
    m_dump.clear();
    try {
        if (!PortSend || !QueueView) {
            // Never connected: there is no port to send through.
            ErrorProcess(MB_ERR_OFFLINE);
        } else {
            // A reply that came after its own exchange gave up must not pass for this one.
            unsigned char sink[kRxBufferSize];
            while (QueueView->PopAll(sink, kRxBufferSize) > 0) {
            }
            const unsigned char a[2] = {static_cast<unsigned char>(Address >> 8),
                                        static_cast<unsigned char>(Address & 0xFF)};
            const unsigned char q[2] = {static_cast<unsigned char>(Quantity >> 8),
                                        static_cast<unsigned char>(Quantity & 0xFF)};
            std::vector<unsigned char> body = {Slave, Function, a[0], a[1]};
            const size_t have = RequestData.size();
            FixedReply = false;
            switch (Function) {
            case 1:
            case 2:
            case 3:
            case 4:
                UnitSize = Function <= 2 ? 1 : 2;
                body.insert(body.end(), {q[0], q[1]});
                break;
            case 5:
            case 6:
                UnitSize = 2;
                if (have < 2) {
                    ErrorProcess(MB_ERR_VALUE);
                    break;
                }
                body.insert(body.end(), {RequestData[0], RequestData[1]});
                FixedReply = true;
                ExpectedLength = 4;
                break;
            case 15: {
                UnitSize = 2;
                const size_t n = (static_cast<size_t>(Quantity) + 7) / 8;
                if (have < n) {
                    ErrorProcess(MB_ERR_VALUE);
                    break;
                }
                body.insert(body.end(), {q[0], q[1], static_cast<unsigned char>(n)});
                body.insert(body.end(), RequestData.begin(), RequestData.begin() + static_cast<long>(n));
                FixedReply = true;
                ExpectedLength = 4;
                break;
            }
            case 16:
                UnitSize = 2;
                if (have < (2u * Quantity) % 256u) {
                    ErrorProcess(MB_ERR_VALUE);
                    break;
                }
                body.insert(body.end(), {q[0], q[1], static_cast<unsigned char>(have & 0xFF)});
                body.insert(body.end(), RequestData.begin(), RequestData.end());
                FixedReply = true;
                ExpectedLength = 4;
                break;
            default:
                ErrorProcess(MB_ERR_FUNCTION);
                break;
            }
            if (!m_reported)
                Send(body);
        }
    } catch (...) {
    }
    // Whatever ended the exchange, the requester hears of it exactly once.
    if (!m_reported)
        ErrorProcess(MB_ERR_OFFLINE);
    Busy = false;
}

bool ClsModbusM::Send(std::vector<unsigned char>& body)
{
    if (TcpMode)
        return SendTCP(body);
    if (CharWidth != 1)
        return SendASCII(body);
    return SendRTU(body);
}

bool ClsModbusM::SendRTU(std::vector<unsigned char>& body)
{
    std::vector<unsigned char> frame(body.size() + 2);
    std::copy(body.begin(), body.end(), frame.begin());
    AppendCRC16(frame.data(), static_cast<unsigned short>(body.size()));
    TxText = HexText(frame.data(), static_cast<int>(frame.size()));
    const int sent = PortSend(frame.data(), static_cast<int>(frame.size()));
    TRACE_PLACE("ClsModbusM::SendRTU", kFile);
    TraceMessageEx(1, 0, "mb tx %d, %d : %s", sent, static_cast<int>(frame.size()), TxText.c_str());
    if (sent != static_cast<int>(frame.size())) {
        ErrorProcess(MB_ERR_SIZE);
        return false;
    }
    return ReadDataTimeChkRTU();
}

bool ClsModbusM::SendTCP(std::vector<unsigned char>& body)
{
    std::vector<unsigned char> frame(body.size() + 6);
    const size_t follow = body.size();
    frame[0] = static_cast<unsigned char>(TransactionId >> 8);
    frame[1] = static_cast<unsigned char>(TransactionId & 0xFF);
    frame[2] = 0;
    frame[3] = 0;
    frame[4] = static_cast<unsigned char>((follow >> 8) & 0xFF);
    frame[5] = static_cast<unsigned char>(follow & 0xFF);
    std::copy(body.begin(), body.end(), frame.begin() + 6);
    TransactionId = static_cast<unsigned short>(TransactionId + 1);
    TxText = HexText(frame.data(), static_cast<int>(frame.size()));
    const int sent = PortSend(frame.data(), static_cast<int>(frame.size()));
    if (sent != static_cast<int>(frame.size())) {
        ErrorProcess(MB_ERR_SIZE);
        return false;
    }
    TRACE_PLACE("ClsModbusM::SendTCP", kFile);
    TraceMessage(0, "mb tx %d : %s", static_cast<int>(frame.size()), TxText.c_str());
    return ReadDataTimeChkTCP();
}

bool ClsModbusM::SendASCII(std::vector<unsigned char>& body)
{
    static const char digits[] = "0123456789ABCDEF";
    body.push_back(LRC(body.data(), static_cast<unsigned short>(body.size())));
    std::vector<unsigned char> frame;
    frame.reserve(body.size() * 2 + 3);
    frame.push_back(':');
    for (unsigned char b : body) {
        frame.push_back(static_cast<unsigned char>(digits[b >> 4]));
        frame.push_back(static_cast<unsigned char>(digits[b & 0x0F]));
    }
    frame.push_back('\r');
    frame.push_back('\n');
    TxText = HexText(frame.data(), static_cast<int>(frame.size()));
    const int sent = PortSend(frame.data(), static_cast<int>(frame.size()));
    TRACE_PLACE("ClsModbusM::SendASCII", kFile);
    TraceMessageEx(1, 0, "mb tx %d, %d : %s", sent, static_cast<int>(frame.size()), TxText.c_str());
    if (sent != static_cast<int>(frame.size())) {
        ErrorProcess(MB_ERR_SIZE);
        return false;
    }
    return ReadDataTimeChkASCII();
}

bool ClsModbusM::Store(unsigned char b)
{
    if (RxCount >= kRxBufferSize)
        return false;
    RxBuffer[RxCount++] = b;
    return true;
}

bool ClsModbusM::Expired()
{
    return Stopwatch.GetElapsed() > static_cast<double>(Timeout.load());
}

void ClsModbusM::Idle()
{
    // Woken as soon as bytes arrive; at most 1 ms so that the caller's messages keep flowing.
    QueueView->WaitForData(1);
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

ClsModbusM::TParse ClsModbusM::ParseRTU(const unsigned char* batch, int n)
{
    const unsigned char exceptionFn = static_cast<unsigned char>(Function + 0x80);
    for (int i = 0; i < n; ++i) {
        const unsigned char b = batch[i];
        switch (RxCount) {
        case 0:
            if (b == Slave) {
                Store(b);
            } else if (i + 1 < n && batch[i + 1] == exceptionFn) {
                Store(b);
                Store(batch[++i]);
                m_exception = true;
                ExpectedLength = 2;
            }
            break;
        case 1:
            if (b == Function) {
                Store(b);
            } else if (b == exceptionFn) {
                Store(b);
                m_exception = true;
                ExpectedLength = 2;
            } else {
                RxCount = 0;
            }
            break;
        case 2:
            Store(b);
            if (m_exception) {
                m_exceptionCode = b;
                return TParse::Exception;
            }
            ExpectedLength = FixedReply ? ExpectedLength + 1 : b + 2;
            break;
        default:
            if (!Store(b))
                return TParse::Overflow;
            if (RxCount - 3 == ExpectedLength)
                return TParse::Complete;
            break;
        }
    }
    return TParse::More;
}

ClsModbusM::TParse ClsModbusM::ParseTCP(const unsigned char* batch, int n)
{
    for (int i = 0; i < n; ++i) {
        const unsigned char b = batch[i];
        if (m_complete) {
            // Bytes behind a complete reply count against its length.
            if (!Store(b))
                return TParse::Overflow;
            continue;
        }
        switch (RxCount) {
        case 0:
        case 1:
        case 2:
        case 3:
            Store(b);
            break;
        case 4:
            ExpectedLength = b * 256;
            Store(b);
            break;
        case 5:
            ExpectedLength += b;
            Store(b);
            if (6 + ExpectedLength > kRxBufferSize)
                return TParse::Overflow;
            break;
        case 6:
            if (b == Slave)
                Store(b);
            else
                RxCount = 0;
            break;
        case 7:
            if (b == Function) {
                Store(b);
            } else if (b == static_cast<unsigned char>(Function + 0x80)) {
                Store(b);
                m_exception = true;
            } else {
                RxCount = 0;
            }
            break;
        default:
            if (!Store(b))
                return TParse::Overflow;
            if (m_exception) {
                m_exceptionCode = b;
                return TParse::Exception;
            }
            if (RxCount - 6 == ExpectedLength)
                m_complete = true;
            break;
        }
    }
    return m_complete ? TParse::Complete : TParse::More;
}

ClsModbusM::TParse ClsModbusM::ParseASCII(const unsigned char* batch, int n, int* badCode)
{
    for (int i = 0; i < n; ++i) {
        const unsigned char c = batch[i];
        if (c == ':') {
            RxCount = 0;
            m_asciiInFrame = true;
            m_asciiHigh = -1;
            m_asciiCr = false;
            continue;
        }
        if (!m_asciiInFrame)
            continue;
        if (m_asciiCr) {
            m_asciiInFrame = false;
            if (c != '\n') {
                RxCount = 0;
                continue;
            }
            if (m_asciiHigh >= 0 || RxCount < 3) {
                *badCode = MB_ERR_SIZE;
                return TParse::BadFrame;
            }
            if (LRC(RxBuffer, static_cast<unsigned short>(RxCount - 1)) != RxBuffer[RxCount - 1]) {
                *badCode = MB_ERR_CRC;
                return TParse::BadFrame;
            }
            if (RxBuffer[0] != Slave) {
                RxCount = 0;  // another slave's frame: wait for ours
                continue;
            }
            if (RxBuffer[1] == static_cast<unsigned char>(Function + 0x80)) {
                if (RxCount != 4) {
                    *badCode = MB_ERR_SIZE;
                    return TParse::BadFrame;
                }
                m_exceptionCode = RxBuffer[2];
                return TParse::Exception;
            }
            if (RxBuffer[1] != Function) {
                RxCount = 0;
                continue;
            }
            return TParse::Complete;
        }
        if (c == '\r') {
            m_asciiCr = true;
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) {
            // Not a frame of ours after all; the next ':' starts again.
            m_asciiInFrame = false;
            RxCount = 0;
            continue;
        }
        if (m_asciiHigh < 0) {
            m_asciiHigh = v;
        } else {
            if (!Store(static_cast<unsigned char>((m_asciiHigh << 4) | v)))
                return TParse::Overflow;
            m_asciiHigh = -1;
        }
    }
    return TParse::More;
}

bool ClsModbusM::ReadDataTimeChkRTU() { return WaitReply(0); }
bool ClsModbusM::ReadDataTimeChkTCP() { return WaitReply(1); }
bool ClsModbusM::ReadDataTimeChkASCII() { return WaitReply(2); }

bool ClsModbusM::WaitReply(int mode)
{
    static const char* const places[3] = {"ClsModbusM::ReadDataTimeChkRTU", "ClsModbusM::ReadDataTimeChkTCP",
                                          "ClsModbusM::ReadDataTimeChkASCII"};
    const char* place = places[mode];
    Stopwatch.Restart();
    unsigned char batch[kRxBufferSize];
    for (;;) {
        const int n = QueueView->PopAll(batch, kRxBufferSize);
        int badCode = 0;
        TParse r = TParse::More;
        if (n > 0) {
            r = mode == 0 ? ParseRTU(batch, n) : mode == 1 ? ParseTCP(batch, n) : ParseASCII(batch, n, &badCode);
            if (mode == 2)
                m_dump.append(reinterpret_cast<const char*>(batch), static_cast<size_t>(n));
            else
                m_dump += HexText(batch, n);
        }
        if (!Online) {
            TRACE_PLACE(place, kFile);
            TraceMessage(2, "disconnected mbm");
            ErrorProcess(MB_ERR_OFFLINE);
            return false;
        }
        switch (r) {
        case TParse::Exception:
            TRACE_PLACE(place, kFile);
            TraceMessage(2, "mb rx : %s, %d", m_dump.c_str(), m_exceptionCode);
            ErrorProcess(m_exceptionCode);
            return false;
        case TParse::Overflow:
            ErrorProcess(MB_ERR_SIZE);
            return false;
        case TParse::BadFrame:
            TRACE_PLACE(place, kFile);
            TraceMessage(2, "mb rx %d : %s", RxCount, HexText(RxBuffer, RxCount).c_str());
            ErrorProcess(static_cast<unsigned char>(badCode));
            return false;
        case TParse::Complete:
            return mode == 0 ? CompleteRTU() : mode == 1 ? CompleteTCP() : CompleteASCII();
        case TParse::More: break;
        }
        if (Expired()) {
            if (mode == 0) {
                TRACE_PLACE(place, kFile);
                TraceMessage(2, "mb rx %d : %s, %d, %d", RxCount, m_dump.c_str(), static_cast<int>(Stopwatch.Elapsed),
                             Timeout.load());
            }
            ErrorProcess(MB_ERR_TIMEOUT);
            return false;
        }
        Idle();
    }
}

bool ClsModbusM::CompleteRTU()
{
    const unsigned short crc = CRC16(RxBuffer, static_cast<unsigned short>(RxCount - 2));
    const unsigned char lo = crc & 0xFF;
    const unsigned char hi = crc >> 8;
    RxText = HexText(RxBuffer, RxCount);
    TRACE_PLACE("ClsModbusM::ReadDataTimeChkRTU", kFile);
    TraceMessageEx(1, 0, "mb rx %d : %s, Num(%d), %4X, CRC(%2X %2X)", RxCount, RxText.c_str(), RxCount - 2, crc, lo,
                   hi);
    if (RxBuffer[RxCount - 2] == lo && RxBuffer[RxCount - 1] == hi) {
        CheckReply(RxBuffer, RxCount);
        return true;
    }
    ErrorProcess(MB_ERR_CRC);
    TRACE_PLACE("ClsModbusM::ReadDataTimeChkRTU", kFile);
    TraceMessage(2, "mb rx %d : %s, .. %2X %2X : %2X %2X", RxCount, m_dump.c_str(), lo, hi, RxBuffer[RxCount - 2],
                 RxBuffer[RxCount - 1]);
    return false;
}

bool ClsModbusM::CompleteTCP()
{
    RxText = HexText(RxBuffer, RxCount);
    TRACE_PLACE("ClsModbusM::ReadDataTimeChkTCP", kFile);
    TraceMessage(0, "mb rx %d : %s, Num(%d)", RxCount, RxText.c_str(), RxCount);
    CheckReply(RxBuffer + 6, RxCount - 4);
    return true;
}

bool ClsModbusM::CompleteASCII()
{
    RxText = HexText(RxBuffer, RxCount);
    TRACE_PLACE("ClsModbusM::ReadDataTimeChkASCII", kFile);
    TraceMessageEx(1, 0, "mb rx %d : %s, LRC(%2X)", RxCount, RxText.c_str(), RxBuffer[RxCount - 1]);
    // Without its LRC, plus the two check places the length rules count.
    CheckReply(RxBuffer, RxCount - 1 + 2);
    return true;
}

void ClsModbusM::CheckReply(const unsigned char* frame, int length)
{
    const unsigned char fn = frame[1];
    int expected = -1;
    switch (fn) {
    case 1:
    case 2: expected = (Quantity + 7) / 8 + 5; break;
    case 3:
    case 4: expected = Quantity * UnitSize + 5; break;
    case 5:
    case 15:
    case 16: expected = 8; break;
    case 6: expected = UnitSize + 6; break;
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x8F:
    case 0x90: ErrorProcess(frame[2]); return;
    default: ErrorProcess(MB_ERR_TIMEOUT); return;
    }
    // A byte count that disagrees with the length would hand out bytes that are not the reply.
    if (length != expected || (fn <= 4 && frame[2] != length - 5)) {
        ErrorProcess(MB_ERR_SIZE);
        return;
    }
    switch (fn) {
    case 1:
    case 2:
    case 3:
    case 4: Reply.assign(frame + 3, frame + 3 + frame[2]); break;
    case 15: Reply.assign(frame + 2, frame + 6); break;
    default: Reply.assign(frame + 4, frame + 6); break;
    }
    m_reported = true;
    OnResult(0);
}

void ClsModbusM::ErrorProcess(unsigned char code)
{
    const std::string text = MbErrorText(code);
    TRACE_PLACE("ClsModbusM::ErrorProcess", kFile);
    TraceMessage(2, "%s", text.c_str());
    ErrorText = text;
    LastError = code;
    m_reported = true;
    OnFail(code);
}

}  // namespace mbm
