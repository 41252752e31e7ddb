#include "ClsMbm.h"

#include "Modbusm.h"
#include "Tracedaq.h"

#include "PinzVqx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace mbm {

namespace {

constexpr const char* kTraceFile = "Mbm/ClsMbm";

// The engine whose wait pumps its claimed link on this thread, while the pump runs.
thread_local const ClsModbusM* t_pumping = nullptr;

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

std::string MbErrorText(unsigned char code, bool fromDevice)
{
    if (fromDevice)
        return "mb error : " + MbExceptionText(code);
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
    // A free lock is taken at once, without reading the clock for a deadline.
    if (m_mutex->try_lock())
        return true;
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
    if (!Ring || n <= 0 || !Ring->Buffer || Ring->Size < 2)
        return;
    // The ring's own rules (one place free, the oldest byte dropped when full) in two copies
    // instead of a division per byte.
    TQueueMem<unsigned char>& r = *Ring;
    const int size = r.Size;
    if (n > size - 1) {
        data += n - (size - 1);
        n = size - 1;
    }
    int count = r.WriteIndex - r.ReadIndex;
    if (count < 0)
        count += size;
    const int room = size - 1 - count;
    if (n > room) {
        r.ReadIndex += n - room;
        if (r.ReadIndex >= size)
            r.ReadIndex -= size;
    }
    int w = r.WriteIndex + 1;
    if (w == size)
        w = 0;
    const int first = std::min(n, size - w);
    std::memcpy(r.Buffer + w, data, static_cast<size_t>(first));
    std::memcpy(r.Buffer, data + first, static_cast<size_t>(n - first));
    r.WriteIndex = w + n - 1;
    if (r.WriteIndex >= size)
        r.WriteIndex -= size;
    if (m_arrived)
        m_arrived->Set();
}

int TSharedMemory::PopAll(unsigned char* out, int max)
{
    if (!Ring || !RequestOwnership())
        return 0;
    TQueueMem<unsigned char>& r = *Ring;
    int n = 0;
    if (r.Buffer && r.Size >= 2) {
        const int size = r.Size;
        int count = r.WriteIndex - r.ReadIndex;
        if (count < 0)
            count += size;
        n = std::min(count, max);
        if (n > 0) {
            int rd = r.ReadIndex + 1;
            if (rd == size)
                rd = 0;
            const int first = std::min(n, size - rd);
            std::memcpy(out, r.Buffer + rd, static_cast<size_t>(first));
            std::memcpy(out + first, r.Buffer, static_cast<size_t>(n - first));
            r.ReadIndex = rd + n - 1;
            if (r.ReadIndex >= size)
                r.ReadIndex -= size;
        }
    }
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

void TSharedMemory::Wake()
{
    if (m_arrived)
        m_arrived->Set();
}

// ---------------------------------------------------------------- engine

ClsModbusM::ClsModbusM()
{
    QueueView = new TSharedMemory("MBM");
    Online.WakeOnDrop = QueueView;
    SetTCPMode(false);
    RxBuffer = new unsigned char[kRxBufferSize]();
}

ClsModbusM::~ClsModbusM()
{
    if (m_link)
        m_link->SetLostEvent(TPortLink::TLostEvent::Of<&ClsModbusM::OnLinkLost>(this), false);
    Online.WakeOnDrop = nullptr;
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
        // The running exchange keeps its fields, LastError included; only the newcomer is told.
        OnFail(MB_ERR_OFFLINE, false);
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
        OnFail(MB_ERR_OFFLINE, false);
        return;
    }
    Exchange();
}

void ClsModbusM::Exchange()
{
    // A request refused before it is framed shows no frame, never the one before it.
    m_txFrame.clear();
    Reply.clear();
    LastError = 0;
    LastFromDevice = false;
    RxCount = 0;
    ExpectedLength = 0;
    m_reported = false;
    m_exception = false;
    m_complete = false;
    m_asciiInFrame = false;
    m_asciiHigh = -1;
    m_asciiCr = false;
    m_dump.clear();
    m_skip = 0;
    try {
        if (!PortSend || !QueueView) {
            // Never connected: there is no port to send through.
            ErrorProcess(MB_ERR_OFFLINE);
        } else if (TakePortLink(); m_link && !m_link->LinkUp()) {
            // The connection went down: nothing is sent until the port connects again.
            TRACE_PLACE(TcpMode ? "ClsModbusM::SendTCP" : "ClsModbusM::SendRTU", kTraceFile);
            TraceMessage(2, "disconnected mbm");
            ErrorProcess(MB_ERR_OFFLINE);
        } else if (!WithinLimits()) {
            ErrorProcess(MB_ERR_VALUE);
        } else {
            m_linkLost = false;
            m_claimed = m_link && m_link->Claim(true);
            // A reply that came after its own exchange gave up must not pass for this one.
            unsigned char sink[kRxBufferSize];
            while (QueueView->PopAll(sink, kRxBufferSize) > 0) {
            }
            std::vector<unsigned char>& body = m_body;
            body.assign({Slave, Function, static_cast<unsigned char>(Address >> 8),
                         static_cast<unsigned char>(Address & 0xFF)});
            const size_t have = RequestData.size();
            FixedReply = false;
            const TMbFunction* f = FindMbFunction(Function);
            if (!f) {
                ErrorProcess(MB_ERR_FUNCTION);
            } else {
                UnitSize = f->UnitSize;
                const size_t coilBytes = (static_cast<size_t>(Quantity) + 7) / 8;
                if (f->Request == TRequestShape::OneValue && have < 2) {
                    ErrorProcess(MB_ERR_VALUE);
                } else if (f->Request == TRequestShape::Coils && have < coilBytes) {
                    TRACE_PLACE("ClsModbusM::BuildRequest", kTraceFile);
                    TraceMessage(2, "mb request refused : %d data bytes for %d coils, %d needed",
                                 static_cast<int>(have), Quantity, static_cast<int>(coilBytes));
                    ErrorProcess(MB_ERR_VALUE);
                } else if (f->Request == TRequestShape::Registers && have != 2u * Quantity) {
                    // Compared whole: a byte count is no count of these registers modulo 256.
                    TRACE_PLACE("ClsModbusM::BuildRequest", kTraceFile);
                    TraceMessage(2, "mb request refused : byte count %d does not match %d registers",
                                 static_cast<int>(have), Quantity);
                    ErrorProcess(MB_ERR_VALUE);
                } else {
                    AppendMbRequestData(body, *f, Quantity, RequestData.data(), have, coilBytes);
                }
                if (f->Reply == TReplyShape::Echo) {
                    // Parsers take an echo reply by its fixed length, not by a byte count.
                    FixedReply = true;
                    ExpectedLength = 4;
                }
            }
            if (!m_reported)
                Send(body);
        }
    } catch (...) {
    }
    if (m_claimed) {
        m_link->Claim(false);
        m_claimed = false;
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
    std::vector<unsigned char>& frame = m_frame;
    frame.resize(body.size() + 2);
    std::copy(body.begin(), body.end(), frame.begin());
    AppendCRC16(frame.data(), static_cast<unsigned short>(body.size()));
    m_txFrame.assign(frame.begin(), frame.end());
    const int sent = PortSend(frame.data(), static_cast<int>(frame.size()));
    if (TraceListening()) {
        TRACE_PLACE("ClsModbusM::SendRTU", kTraceFile);
        TraceMessageEx(1, 0, "mb tx %d, %d : %s", sent, static_cast<int>(frame.size()), TxText().c_str());
    }
    if (sent != static_cast<int>(frame.size())) {
        ErrorProcess(MB_ERR_SIZE);
        return false;
    }
    return ReadDataTimeChkRTU();
}

bool ClsModbusM::SendTCP(std::vector<unsigned char>& body)
{
    std::vector<unsigned char>& frame = m_frame;
    frame.resize(body.size() + 6);
    const size_t follow = body.size();
    m_sentId = TransactionId;
    frame[0] = static_cast<unsigned char>(TransactionId >> 8);
    frame[1] = static_cast<unsigned char>(TransactionId & 0xFF);
    frame[2] = 0;
    frame[3] = 0;
    frame[4] = static_cast<unsigned char>((follow >> 8) & 0xFF);
    frame[5] = static_cast<unsigned char>(follow & 0xFF);
    std::copy(body.begin(), body.end(), frame.begin() + 6);
    TransactionId = static_cast<unsigned short>(TransactionId + 1);
    m_txFrame.assign(frame.begin(), frame.end());
    const int sent = PortSend(frame.data(), static_cast<int>(frame.size()));
    if (sent != static_cast<int>(frame.size())) {
        ErrorProcess(MB_ERR_SIZE);
        return false;
    }
    if (TraceListening()) {
        TRACE_PLACE("ClsModbusM::SendTCP", kTraceFile);
        TraceMessage(0, "mb tx %d : %s", static_cast<int>(frame.size()), TxText().c_str());
    }
    return ReadDataTimeChkTCP();
}

bool ClsModbusM::SendASCII(std::vector<unsigned char>& body)
{
    static const char digits[] = "0123456789ABCDEF";
    body.push_back(LRC(body.data(), static_cast<unsigned short>(body.size())));
    std::vector<unsigned char>& frame = m_frame;
    frame.clear();
    frame.reserve(body.size() * 2 + 3);
    frame.push_back(':');
    for (unsigned char b : body) {
        frame.push_back(static_cast<unsigned char>(digits[b >> 4]));
        frame.push_back(static_cast<unsigned char>(digits[b & 0x0F]));
    }
    frame.push_back('\r');
    frame.push_back('\n');
    m_txFrame.assign(frame.begin(), frame.end());
    const int sent = PortSend(frame.data(), static_cast<int>(frame.size()));
    if (TraceListening()) {
        TRACE_PLACE("ClsModbusM::SendASCII", kTraceFile);
        TraceMessageEx(1, 0, "mb tx %d, %d : %s", sent, static_cast<int>(frame.size()), TxText().c_str());
    }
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

std::string ClsModbusM::DumpText(int mode) const
{
    // Modbus ASCII is text already.
    return mode == 2 ? m_dump : HexText(reinterpret_cast<const unsigned char*>(m_dump.data()), static_cast<int>(m_dump.size()));
}

bool ClsModbusM::TakePumped(const unsigned char* records, int count, int stride, int offset)
{
    if (t_pumping != this)
        return false;
    KeepPumped(records + offset, count, stride);
    return true;
}

void ClsModbusM::TakeRaw(const unsigned char* data, int length) { KeepPumped(data, length, 1); }

void ClsModbusM::KeepPumped(const unsigned char* from, int count, int stride)
{
    if (count <= 0)
        return;
    // The queue keeps its last size - 1 bytes, dropping the oldest; so does this batch.
    constexpr int kKeep = kRxBufferSize - 1;
    if (count > kKeep) {
        from += static_cast<size_t>(count - kKeep) * static_cast<size_t>(stride);
        count = kKeep;
    }
    const int drop = m_pumpedCount + count - kKeep;
    if (drop > 0) {
        std::memmove(m_pumped, m_pumped + drop, static_cast<size_t>(m_pumpedCount - drop));
        m_pumpedCount -= drop;
    }
    unsigned char* to = m_pumped + m_pumpedCount;
    if (stride == 1) {
        std::memcpy(to, from, static_cast<size_t>(count));
    } else {
        for (int i = 0; i < count; ++i, from += stride)
            to[i] = *from;
    }
    m_pumpedCount += count;
}

bool ClsModbusM::WaitMore(int ms)
{
    if (m_claimed) {
        // The port hands what it reads to its read events on this thread, inside the pump.
        const ClsModbusM* outer = t_pumping;
        t_pumping = m_pumpDirect ? this : nullptr;
        const int r = m_pumpDirect && OwnReader
                          ? m_link->PumpOnly(ms, OwnReader, TPortLink::TRawSink::Of<&ClsModbusM::TakeRaw>(this))
                          : m_link->Pump(ms);
        t_pumping = outer;
        if (r < 0)
            m_linkLost = true;
        return !m_linkLost;
    }
    // Woken as soon as bytes arrive, the link drops or the master goes offline.
    QueueView->WaitForData(ms);
    return !m_linkLost;
}

void ClsModbusM::TakePortLink()
{
    void* const instance = PortInstance.load();
    if (instance == m_linkPort)
        return;
    const auto lost = TPortLink::TLostEvent::Of<&ClsModbusM::OnLinkLost>(this);
    if (m_link)
        m_link->SetLostEvent(lost, false);
    m_link = nullptr;
    m_linkPort = instance;
    if (auto* port = static_cast<TPinzVqx*>(instance))
        m_link = static_cast<TPortLink*>(SendPinDevice(port, PD_GET_PORT_LINK).Data);
    if (m_link)
        m_link->SetLostEvent(lost, true);
}

void ClsModbusM::OnLinkLost()
{
    m_linkLost = true;
    QueueView->Wake();
}

bool ClsModbusM::WithinLimits()
{
    // Quantities as the Modbus application protocol allows them in one request.
    const TMbFunction* f = FindMbFunction(Function);
    if (!f || f->MostQuantity == 0 || (Quantity >= 1 && Quantity <= f->MostQuantity))
        return true;
    const std::string refusal = MbQuantityRefusal(Function, Quantity);
    if (refusal.empty())
        return true;
    TRACE_PLACE("ClsModbusM::BuildRequest", kTraceFile);
    TraceMessage(2, "mb request refused : %s", refusal.c_str());
    return false;
}

ClsModbusM::TParse ClsModbusM::ParseRTU(const unsigned char* batch, int n, int* badCode)
{
    const unsigned char exceptionFn = static_cast<unsigned char>(Function + 0x80);
    for (int i = 0; i < n; ++i) {
        if (!Store(batch[i]))
            return TParse::Overflow;
        // Only our slave's reply to our function may begin the buffer: a leading byte that is not
        // such a start (noise, another slave's frame) is dropped, and what follows it is tried.
        while (RxCount > 0 && (RxBuffer[0] != Slave ||
                               (RxCount >= 2 && RxBuffer[1] != Function && RxBuffer[1] != exceptionFn))) {
            std::memmove(RxBuffer, RxBuffer + 1, static_cast<size_t>(RxCount - 1));
            --RxCount;
        }
        if (RxCount < 3)
            continue;
        m_exception = RxBuffer[1] == exceptionFn;
        // Whole lengths: an exception is address, function, code and the CRC.
        const int whole = m_exception ? 5 : FixedReply ? 8 : RxBuffer[2] + 5;
        ExpectedLength = whole - 3;
        if (RxCount < whole)
            continue;
        if (!m_exception)
            return TParse::Complete;
        const unsigned short crc = CRC16(RxBuffer, 3);
        if (RxBuffer[3] != (crc & 0xFF) || RxBuffer[4] != (crc >> 8)) {
            *badCode = MB_ERR_CRC;
            return TParse::BadFrame;
        }
        m_exceptionCode = RxBuffer[2];
        return TParse::Exception;
    }
    return TParse::More;
}

ClsModbusM::TParse ClsModbusM::ParseTCP(const unsigned char* batch, int n, int* badCode)
{
    int i = 0;
    if (RxCount == 0 && m_skip == 0 && !m_exception && n >= 8 && batch[2] == 0 && batch[3] == 0 && batch[4] == 0 &&
        batch[5] >= 2 && batch[5] <= 254 && batch[0] * 256 + batch[1] == m_sentId && batch[6] == Slave &&
        batch[7] == Function) {
        // Our reply's header and function, whole at the batch's start: taken at once, as the
        // byte steps below would take them.
        std::memcpy(RxBuffer, batch, 8);
        RxCount = 8;
        ExpectedLength = batch[5];
        if (ExpectedLength == 2) {
            m_complete = true;
            return TParse::Complete;
        }
        i = 8;
    }
    for (; i < n; ++i) {
        if (m_skip == 0 && RxCount >= 8 && !m_exception) {
            // Inside the data of our reply, whose header and function are in: nothing but the end
            // is looked for, so the bytes up to it are taken at once.
            const int take = std::min(n - i, ExpectedLength + 6 - RxCount);
            if (take > 0 && RxCount + take <= kRxBufferSize) {
                std::memcpy(RxBuffer + RxCount, batch + i, static_cast<size_t>(take));
                RxCount += take;
                i += take - 1;
                if (RxCount - 6 == ExpectedLength) {
                    m_complete = true;
                    return TParse::Complete;
                }
                continue;
            }
        }
        const unsigned char b = batch[i];
        if (m_skip > 0) {
            --m_skip;
            continue;
        }
        if (!Store(b))
            return TParse::Overflow;
        // A protocol identifier other than 0 or a length no reply can have means these bytes are
        // no header (a stray byte in front): slide on until they are one.
        while (RxCount >= 4 && RxCount <= 6 &&
               (RxBuffer[2] != 0 || RxBuffer[3] != 0 ||
                (RxCount == 6 && (RxBuffer[4] != 0 || RxBuffer[5] < 2 || RxBuffer[5] > 254)))) {
            std::memmove(RxBuffer, RxBuffer + 1, static_cast<size_t>(RxCount - 1));
            --RxCount;
        }
        if (RxCount == 7) {
            ExpectedLength = RxBuffer[4] * 256 + RxBuffer[5];
            const int id = RxBuffer[0] * 256 + RxBuffer[1];
            if (id != m_sentId || RxBuffer[6] != Slave) {
                // The reply to another transaction (one that came too late) or of another unit:
                // passed over whole, by its own length.
                TRACE_PLACE("ClsModbusM::ReadDataTimeChkTCP", kTraceFile);
                TraceMessage(2, "mb rx : reply of transaction %d, unit %d skipped (%d bytes), %d awaited", id,
                             RxBuffer[6], 6 + ExpectedLength, m_sentId);
                m_skip = ExpectedLength - 1;
                RxCount = 0;
            }
            continue;
        }
        if (RxCount == 8) {
            if (b == static_cast<unsigned char>(Function + 0x80)) {
                m_exception = true;
                // Unit, function and code: a shorter exception has no code to report.
                if (ExpectedLength != 3) {
                    *badCode = MB_ERR_SIZE;
                    return TParse::BadFrame;
                }
            } else if (b != Function) {
                return TParse::WrongFunction;
            }
        } else if (RxCount == 9 && m_exception) {
            m_exceptionCode = b;
            return TParse::Exception;
        }
        if (RxCount >= 8 && RxCount - 6 == ExpectedLength) {
            m_complete = true;
            return TParse::Complete;
        }
    }
    return TParse::More;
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
    unsigned char queued[kRxBufferSize];
    // While the link is claimed, the port hands its bytes over only inside this thread's pump,
    // which passes them straight here: the queue, emptied after the claim, stays empty. A queue
    // of another size than the batch would keep other bytes, so it is then used as ever.
    m_pumpDirect = m_claimed && QueueView->Size == kRxBufferSize;
    m_pumpedCount = 0;
    for (bool first = true;; first = false) {
        const unsigned char* batch = m_pumped;
        int n = m_pumpedCount;
        m_pumpedCount = 0;
        if (!m_pumpDirect) {
            batch = queued;
            n = QueueView->PopAll(queued, kRxBufferSize);
        }
        int badCode = 0;
        TParse r = TParse::More;
        if (n > 0) {
            r = mode == 0 ? ParseRTU(batch, n, &badCode) : mode == 1 ? ParseTCP(batch, n, &badCode)
                                                               : ParseASCII(batch, n, &badCode);
            // Kept as bytes: the hexadecimal text is made only for a trace line that shows it.
            m_dump.append(reinterpret_cast<const char*>(batch), static_cast<size_t>(n));
        }
        if (!Online || m_linkLost) {
            TRACE_PLACE(place, kTraceFile);
            TraceMessage(2, "disconnected mbm");
            ErrorProcess(MB_ERR_OFFLINE);
            return false;
        }
        switch (r) {
        case TParse::Exception:
            TRACE_PLACE(place, kTraceFile);
            TraceMessage(2, "mb rx : %s, %d", DumpText(mode).c_str(), m_exceptionCode);
            ErrorProcess(m_exceptionCode, true);
            return false;
        case TParse::Overflow:
            ErrorProcess(MB_ERR_SIZE);
            return false;
        case TParse::WrongFunction:
            // Neither the request's function nor its exception: the rest is not read as a header.
            TRACE_PLACE(place, kTraceFile);
            TraceMessage(2, "mb rx %d : %s, function %d, %d awaited", RxCount, HexText(RxBuffer, RxCount).c_str(),
                         RxBuffer[RxCount - 1], Function);
            ErrorProcess(MB_ERR_TIMEOUT);
            return false;
        case TParse::BadFrame:
            TRACE_PLACE(place, kTraceFile);
            TraceMessage(2, "mb rx %d : %s", RxCount, HexText(RxBuffer, RxCount).c_str());
            ErrorProcess(static_cast<unsigned char>(badCode));
            return false;
        case TParse::Complete:
            return mode == 0 ? CompleteRTU() : mode == 1 ? CompleteTCP() : CompleteASCII();
        case TParse::More: break;
        }
        // The first round of a pumped wait follows the restart at once (no queue lock to wait
        // for), so the restart's reading is its own: no time has passed then but for a time-out
        // of 0, which is over at the first look.
        double elapsed = 0;
        if (!first || !m_pumpDirect || Timeout.load() == 0) {
            if (Expired()) {
                if (mode == 0) {
                    TRACE_PLACE(place, kTraceFile);
                    TraceMessage(2, "mb rx %d : %s, %d, %d", RxCount, DumpText(mode).c_str(),
                                 static_cast<int>(Stopwatch.Elapsed), Timeout.load());
                }
                ErrorProcess(MB_ERR_TIMEOUT);
                return false;
            }
            // The reading that found the time not yet out also tells what is left of it.
            elapsed = Stopwatch.Elapsed;
        }
        const double left = static_cast<double>(Timeout.load()) - elapsed;
        WaitMore(std::max(1, static_cast<int>(std::ceil(left))));
    }
}

bool ClsModbusM::CompleteRTU()
{
    const unsigned short crc = CRC16(RxBuffer, static_cast<unsigned short>(RxCount - 2));
    const unsigned char lo = crc & 0xFF;
    const unsigned char hi = crc >> 8;
    m_rxFrame.assign(RxBuffer, RxBuffer + RxCount);
    if (TraceListening()) {
        TRACE_PLACE("ClsModbusM::ReadDataTimeChkRTU", kTraceFile);
        TraceMessageEx(1, 0, "mb rx %d : %s, Num(%d), %4X, CRC(%2X %2X)", RxCount, RxText().c_str(), RxCount - 2, crc,
                       lo, hi);
    }
    if (RxBuffer[RxCount - 2] == lo && RxBuffer[RxCount - 1] == hi) {
        CheckReply(RxBuffer, RxCount);
        return true;
    }
    ErrorProcess(MB_ERR_CRC);
    TRACE_PLACE("ClsModbusM::ReadDataTimeChkRTU", kTraceFile);
    TraceMessage(2, "mb rx %d : %s, .. %2X %2X : %2X %2X", RxCount, DumpText(0).c_str(), lo, hi, RxBuffer[RxCount - 2],
                 RxBuffer[RxCount - 1]);
    return false;
}

bool ClsModbusM::CompleteTCP()
{
    m_rxFrame.assign(RxBuffer, RxBuffer + RxCount);
    if (TraceListening()) {
        TRACE_PLACE("ClsModbusM::ReadDataTimeChkTCP", kTraceFile);
        TraceMessage(0, "mb rx %d : %s, Num(%d)", RxCount, RxText().c_str(), RxCount);
    }
    CheckReply(RxBuffer + 6, RxCount - 4);
    return true;
}

bool ClsModbusM::CompleteASCII()
{
    m_rxFrame.assign(RxBuffer, RxBuffer + RxCount);
    if (TraceListening()) {
        TRACE_PLACE("ClsModbusM::ReadDataTimeChkASCII", kTraceFile);
        TraceMessageEx(1, 0, "mb rx %d : %s, LRC(%2X)", RxCount, RxText().c_str(), RxBuffer[RxCount - 1]);
    }
    // Without its LRC, plus the two check places the length rules count.
    CheckReply(RxBuffer, RxCount - 1 + 2);
    return true;
}

void ClsModbusM::CheckReply(const unsigned char* frame, int length)
{
    const unsigned char fn = frame[1];
    const TMbFunction* f = FindMbFunction(fn);
    if (!f) {
        // The exception reply of a function we speak carries the device's code.
        if ((fn & 0x80) != 0 && FindMbFunction(static_cast<unsigned char>(fn & 0x7F)))
            ErrorProcess(frame[2], true);
        else
            ErrorProcess(MB_ERR_TIMEOUT);
        return;
    }
    const bool counted = f->Reply != TReplyShape::Echo;
    // A byte count that disagrees with the length would hand out bytes that are not the reply.
    if (length != MbReplyLength(*f, Quantity) || (counted && frame[2] != length - 5)) {
        ErrorProcess(MB_ERR_SIZE);
        return;
    }
    if (counted)
        Reply.assign(frame + 3, frame + 3 + frame[2]);
    else
        Reply.assign(frame + f->EchoFrom, frame + 6);
    m_reported = true;
    OnResult(0);
}

void ClsModbusM::ErrorProcess(unsigned char code, bool fromDevice)
{
    const std::string text = MbErrorText(code, fromDevice);
    TRACE_PLACE("ClsModbusM::ErrorProcess", kTraceFile);
    TraceMessage(2, "%s", text.c_str());
    ErrorText = text;
    LastError = code;
    LastFromDevice = fromDevice;
    m_reported = true;
    OnFail(code, fromDevice);
}

}  // namespace mbm
