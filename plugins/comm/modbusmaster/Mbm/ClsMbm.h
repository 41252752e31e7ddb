#pragma once
// Modbus protocol engine of the master: frames one request (RTU, ASCII or TCP), sends it through
// the port, follows the reply as its bytes arrive, checks it and reports the reply data or a
// failure code. Every exchange ends with exactly one report. Each function the master speaks is one
// row of the function table in ClsMbm.cpp (request shape, quantity limit, reply length and body):
// building, limits and reply checks all read it.
#include "Closure.h"
#include "ClsQueueMem.h"
#include "MbFunctions.h"
#include "Clstimecheck.h"
#include "Event.h"
#include "PortLink.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mbm {

// Failure codes the engine raises itself. A device's exception code is passed on as it came and
// may be any of these numbers too: the failure's report says which of the two it is.
enum : unsigned char {
    MB_ERR_FUNCTION = 1,   // unsupported function code
    MB_ERR_ADDRESS = 2,    // only as a device's exception
    MB_ERR_VALUE = 3,      // too few write data bytes
    MB_ERR_SIZE = 4,       // short send, wrong reply length, reply larger than the buffer
    MB_ERR_BUSY_DEVICE = 6,
    MB_ERR_TIMEOUT = 7,    // no complete reply in time, or an unlisted reply function code
    MB_ERR_CRC = 9,        // check sum (CRC-16 or LRC) of the reply does not match
    MB_ERR_OFFLINE = 10,   // master disconnected, busy, or without a port
};

// Text of a failure as traces and ErrorText carry it: the engine's own code, or the exception
// code a device answered.
std::string MbErrorText(unsigned char code, bool fromDevice = false);

// Receive queue: a byte ring guarded by its owner's mutex. The owner creates the storage, the ring
// and the mutex; a view opened on it uses them without owning them.
class TSharedMemory {
public:
    explicit TSharedMemory(std::string name);
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    // create: allocate size bytes, a ring over them and the mutex; else only check that the view
    // took the owner's ring and mutex with ShareRing first. False when there is no mutex.
    bool Open(int size, bool create);
    void ShareRing(TSharedMemory& owner);

    bool RequestOwnership();
    void ReleaseOwnership();
    // Appends bytes (ownership held); a full ring drops its oldest byte. Wakes a waiting reader.
    void Push(const unsigned char* data, int n);
    // Takes every waiting byte in order, at most max, under the mutex.
    int PopAll(unsigned char* out, int max);
    int Count();
    // Waits up to ms for bytes pushed since the last wait (or for Wake).
    void WaitForData(int ms);
    // Ends a WaitForData at once.
    void Wake();

    // RequestOwnership waits Timeout ms; negative: kDefaultLockTimeoutMs.
    static constexpr int kDefaultLockTimeoutMs = 1000;
    std::string ShareName;
    int Timeout = -1;
    TQueueMem<unsigned char>* Ring = nullptr;
    int Size = 0;
    unsigned char* Buffer = nullptr;

private:
    std::shared_ptr<std::timed_mutex> m_mutex;
    std::shared_ptr<vqx::TEvent> m_arrived;
    bool m_owner = false;
};

// Hexadecimal text of bytes: two upper-case digits and one blank each.
std::string HexText(const unsigned char* data, int n);

class ClsModbusM {
public:
    static constexpr int kRxBufferSize = 1028;

    using TPortSend = TClosure<int(const void* data, int length)>;
    // fromDevice: the code is the exception code the device answered, not the engine's own.
    using TFailEvent = TClosure<void(unsigned char code, bool fromDevice)>;
    using TResultEvent = TClosure<void(int)>;

    ClsModbusM();
    ~ClsModbusM();
    ClsModbusM(const ClsModbusM&) = delete;
    ClsModbusM& operator=(const ClsModbusM&) = delete;

    // Claims the engine, takes the request and runs one exchange. A request while another one
    // runs fails with 10 at once and leaves the running one alone.
    void Request(unsigned char slave, unsigned char function, unsigned short address, unsigned short quantity,
                 const unsigned char* data, int length);
    // Runs one exchange for the request fields as they stand.
    void BuildRequest();

    void SetTCPMode(bool on);

    // The port's read-event closure on the thread that pumps this engine's claimed link: the
    // bytes (each at offset within its record of stride bytes) become the wait's next batch, as
    // the queue would have handed them over, without passing through it. False on any other
    // thread, or when the queue is not the engine's own size: the bytes then go to the queue.
    bool TakePumped(const unsigned char* records, int count, int stride, int offset);
    // The entry object's read event on the port: while it is the port's only one, a pump hands
    // the bytes over as they came instead of as records.
    TPortLink::TReadClosure OwnReader;
    // Width 1: Modbus RTU; 2: Modbus ASCII.
    void SetSerialMode(int width);
    bool IsAsciiMode() const { return !TcpMode && CharWidth != 1; }

    // False (with a trace naming the limit) when the request lies outside the Modbus limits.
    bool WithinLimits();

    // The checks per function code; length counts from the slave byte and includes two check
    // places after the protocol data unit.
    void CheckReply(const unsigned char* frame, int length);
    void ErrorProcess(unsigned char code, bool fromDevice = false);

    // Request fields.
    unsigned char Slave = 0;
    unsigned char Function = 0;
    unsigned short Address = 0;
    unsigned short Quantity = 0;
    unsigned char UnitSize = 2;
    unsigned char LastError = 0;
    bool LastFromDevice = false;  // LastError is the device's exception code
    std::atomic<bool> Busy{false};
    std::atomic<unsigned short> Timeout{10000};
    int RxCount = 0;
    int ExpectedLength = 0;
    bool FixedReply = false;
    unsigned char* RxBuffer = nullptr;
    TFailEvent OnFail;
    TResultEvent OnResult;
    std::vector<unsigned char> Reply;
    std::vector<unsigned char> RequestData;
    // The last frame sent and the last reply taken, as hexadecimal text.
    std::string TxText() const { return HexText(m_txFrame.data(), static_cast<int>(m_txFrame.size())); }
    std::string RxText() const { return HexText(m_rxFrame.data(), static_cast<int>(m_rxFrame.size())); }
    std::string ErrorText;
    TTimeCounter Stopwatch;
    // The mode and the port are set by the master's connect on the main thread, again (as they
    // stand) at the connect of each device on the master, while another device's worker may
    // be in an exchange that reads them: atomic words. PortSend is written only when it changes.
    std::atomic<int> CharWidth{1};
    std::atomic<bool> TcpMode{false};
    unsigned short TransactionId = 0;
    std::atomic<int> HeaderSize{0};
    std::atomic<int> TrailerSize{2};
    TPortSend PortSend;
    std::atomic<void*> PortInstance{nullptr};
    TSharedMemory* QueueView = nullptr;
    // Set by the master's Connect, cleared by its Disconnect; clearing it ends a wait at once.
    struct TOnline {
        std::atomic<bool> On{false};
        TSharedMemory* WakeOnDrop = nullptr;
        TOnline& operator=(bool on)
        {
            On = on;
            if (!on && WakeOnDrop)
                WakeOnDrop->Wake();
            return *this;
        }
        operator bool() const { return On.load(); }
    } Online;

private:
    enum class TParse { More, Complete, Exception, Overflow, BadFrame, WrongFunction };

    // The port's link, asked for once per port; null when the port offers none.
    void TakePortLink();
    void OnLinkLost();
    // Waits up to ms for more reply bytes: reading the socket on this thread when the port
    // lets the requester do so, else on the queue. False when the link went down.
    bool WaitMore(int ms);
    // Adds count bytes, stride apart, to the pumped batch, which keeps the queue's rule.
    void KeepPumped(const unsigned char* from, int count, int stride);
    // The sink of a pump that hands the bytes over as they came.
    void TakeRaw(const unsigned char* data, int length);
    // The bytes of this wait as a trace shows them.
    std::string DumpText(int mode) const;

    void Exchange();
    bool Send(std::vector<unsigned char>& frame);
    bool SendRTU(std::vector<unsigned char>& frame);
    bool SendTCP(std::vector<unsigned char>& frame);
    bool SendASCII(std::vector<unsigned char>& frame);
    bool ReadDataTimeChkRTU();
    bool ReadDataTimeChkTCP();
    bool ReadDataTimeChkASCII();
    // The wait of every mode (0 RTU, 1 TCP, 2 ASCII): polls the queue until the reply is
    // complete, fails, or the time-out has passed since the send.
    bool WaitReply(int mode);
    bool CompleteRTU();
    bool CompleteTCP();
    bool CompleteASCII();

    // Takes one received byte into RxBuffer if it fits the reply being followed.
    bool Store(unsigned char b);
    TParse ParseRTU(const unsigned char* batch, int n, int* badCode);
    TParse ParseTCP(const unsigned char* batch, int n, int* badCode);
    TParse ParseASCII(const unsigned char* batch, int n, int* badCode);
    bool Expired();

    void* m_linkPort = nullptr;
    TPortLink* m_link = nullptr;
    bool m_claimed = false;
    std::atomic<bool> m_linkLost{false};
    unsigned short m_sentId = 0;
    int m_skip = 0;  // bytes of a reply to another transaction still to pass over
    bool m_reported = false;
    bool m_exception = false;
    unsigned char m_exceptionCode = 0;
    bool m_complete = false;
    // ASCII reply state: inside a frame, a high nibble waiting, CR seen.
    bool m_asciiInFrame = false;
    int m_asciiHigh = -1;
    bool m_asciiCr = false;
    std::string m_dump;
    // Kept as bytes: the text is made only when a trace line or the information form shows it.
    std::vector<unsigned char> m_txFrame;
    std::vector<unsigned char> m_rxFrame;
    // The request being framed and sent; kept so that an exchange allocates nothing.
    std::vector<unsigned char> m_body;
    std::vector<unsigned char> m_frame;
    // Bytes a pump of the claimed link handed over (TakePumped), not yet parsed.
    bool m_pumpDirect = false;
    unsigned char m_pumped[kRxBufferSize] = {};
    int m_pumpedCount = 0;
};


}  // namespace mbm
