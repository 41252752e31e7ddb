/*
 * Carries an exchange from its first frame to the Finished signal as a chain of send and reply
 * steps. Register selects the closure for the expected reply, Send starts the reply timer, and
 * Post moves the received bytes to the main thread, where Received decides the next step. Init,
 * logo and boot begin with the unlock frame, and Unlocked then branches by m_kind; a glyph goes
 * out directly. The address, m_kind, m_active and the block counters are the state these steps
 * share.
 */
#include "ZT8Exchange.h"

#include "RecorderImage.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QMetaObject>
#include <QPointer>

namespace recorder {

namespace {
const char* const kTraceFile = "FormUserImage";
}

TZT8Exchange::TZT8Exchange(TPinzVqx* port, uint8_t address, int replyTimeoutMs, QObject* parent)
    : QObject(parent), m_port(port), m_address(address)
{
    m_blockTimer.setSingleShot(true);
    m_blockTimer.setInterval(10);
    connect(&m_blockTimer, &QTimer::timeout, this, &TZT8Exchange::NextBlock);
    m_replyTimer.setSingleShot(true);
    // A zero or negative time-out would let the timer fire almost at once, so 1000 ms is used
    // instead.
    m_replyTimer.setInterval(replyTimeoutMs > 0 ? replyTimeoutMs : 1000);
    connect(&m_replyTimer, &QTimer::timeout, this, &TZT8Exchange::TimedOut);
}

TZT8Exchange::~TZT8Exchange()
{
    // The closures hold a plain pointer to this object, so they must leave the port before it
    // goes; m_port must be null or still alive here.
    RemoveHandlers();
}

void TZT8Exchange::RemoveHandlers()
{
    m_active = hNone;
    if (!m_port)
        return;
    m_port->SetDelReadEvent(nullptr, DoNotifyUpdate::Of<&TZT8Exchange::OnRs232Rx>(this));
    m_port->SetDelReadEvent(nullptr, DoNotifyUpdate::Of<&TZT8Exchange::OnRs232Rx2>(this));
    m_port->SetDelReadEvent(nullptr, DoNotifyUpdate::Of<&TZT8Exchange::OnRs232Rx3>(this));
}

void TZT8Exchange::Register(THandler handler)
{
    // Removing all three first keeps at most one closure on the port, whichever was active before.
    RemoveHandlers();
    m_active = handler;
    if (!m_port)
        return;
    switch (handler) {
    case hUnlock:
        m_port->SetAddReadEvent(nullptr, DoNotifyUpdate::Of<&TZT8Exchange::OnRs232Rx>(this));
        break;
    case hInitReply:
        m_port->SetAddReadEvent(nullptr, DoNotifyUpdate::Of<&TZT8Exchange::OnRs232Rx2>(this));
        break;
    case hAck:
        m_port->SetAddReadEvent(nullptr, DoNotifyUpdate::Of<&TZT8Exchange::OnRs232Rx3>(this));
        break;
    case hNone:
        break;
    }
}

void TZT8Exchange::Send(const TBytes& frame, const char* text)
{
    TRACE_PLACE("TfrmZT8UserImage::Send", kTraceFile);
    TraceMessage(0, text, int(frame.size()), HexDump(frame.data(), frame.size()).c_str());
    // Started even without a port, so an exchange that cannot send still ends through TimedOut.
    // The trace text must take the frame length as %d and the dump as %s, in that order.
    m_replyTimer.start();
    if (m_port)
        m_port->SendData(frame.data(), int(frame.size()));
}

void TZT8Exchange::StartInit(uint16_t accessCode, uint8_t area)
{
    m_kind = exInit;
    m_area = area;
    m_accessCode = accessCode;
    Register(hUnlock);
    m_unlock.Reset(m_address, accessCode);
    Send(UnlockFrame(m_address, accessCode), "zt8 password tx %d : %s");
}

void TZT8Exchange::StartLogo(uint16_t accessCode, TBytes buffer)
{
    m_kind = exLogo;
    m_buffer = std::move(buffer);
    m_accessCode = accessCode;
    Register(hUnlock);
    m_unlock.Reset(m_address, accessCode);
    Send(UnlockFrame(m_address, accessCode), "zt8 password tx %d : %s");
}

void TZT8Exchange::StartBoot(uint16_t accessCode, TBytes buffer)
{
    StartLogo(accessCode, std::move(buffer));
    // Replaced afterwards because StartLogo sets exLogo. The unlock step is the same for both
    // kinds; NextBlock is where the kind selects the block function code.
    m_kind = exBoot;
}

void TZT8Exchange::StartGlyph(int slot, TBytes glyph, const std::string& unitCode)
{
    m_kind = exGlyph;
    TRACE_PLACE("TfrmZT8UserImage::GetImageBuffer2", kTraceFile);
    TraceMessage(0, "unit image : %s", HexDump(glyph.data(), glyph.size()).c_str());
    Register(hInitReply);
    Send(GlyphFrame(m_address, slot, glyph, unitCode), "zt8 tx %d : %s");
}

// Runs on the port's receive thread. The length is in bytes of TPinzRxData records, so it is
// divided by the record size, and only the Value of each is kept. The bytes are copied before
// posting, so the main thread does not read the port's buffer.
void TZT8Exchange::Post(int handler, int length, const void* data)
{
    QByteArray bytes;
    const auto* rx = static_cast<const TPinzRxData*>(data);
    const int count = length / int(sizeof(TPinzRxData));
    for (int i = 0; rx && i < count; ++i)
        bytes.append(char(rx[i].Value));
    vqx::PostToMainThread(this, [this, handler, bytes] { Received(handler, bytes); });
}

void TZT8Exchange::OnRs232Rx(void*, int, int length, const void* data)
{
    Post(hUnlock, length, data);
}

void TZT8Exchange::OnRs232Rx2(void*, int, int length, const void* data)
{
    Post(hInitReply, length, data);
}

void TZT8Exchange::OnRs232Rx3(void*, int, int length, const void* data)
{
    Post(hAck, length, data);
}

void TZT8Exchange::Received(int handler, const QByteArray& bytes)
{
    // Bytes that a handler took before it was removed belong to no exchange any more.
    if (handler != m_active || m_kind == exNone)
        return;
    TRACE_PLACE("TfrmZT8UserImage::OnRs232Rx", kTraceFile);
    TraceMessage(0, "zt8 rx %d : %s", int(bytes.size()),
                 HexDump(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())).c_str());
    switch (handler) {
    case hUnlock:
        // The machine keeps its step between calls, so a reply split over several receptions still
        // completes. Bytes behind the completing one are left unread.
        for (char c : bytes)
            if (m_unlock.Feed(uint8_t(c))) {
                m_replyTimer.stop();
                RemoveHandlers();
                TraceMessage(4, "password ok!");
                Unlocked();
                return;
            }
        break;
    // Here the arrival of a reception is the reply: its content is not examined. The glyph
    // exchange waits in this state too.
    case hInitReply:
        m_replyTimer.stop();
        Finish(true, {});
        break;
    case hAck:
        for (char c : bytes)
            if (m_ack.Feed(uint8_t(c))) {
                m_replyTimer.stop();
                // Sets m_active to hNone, so receptions already posted for this block are dropped
                // during the pause before the next one.
                RemoveHandlers();
                TraceMessage(0, "logo ok!");
                // Advances only on an acknowledge, so m_blockNo is the block in flight, and equals
                // m_blocks once the last one is confirmed.
                ++m_blockNo;
                m_blockTimer.start();
                return;
            }
        break;
    default:
        break;
    }
}

void TZT8Exchange::Unlocked()
{
    if (m_kind == exInit) {
        Register(hInitReply);
        Send(InitModeFrame(m_address, m_area), "zt8 init tx %d : %s");
        return;
    }
    m_blockNo = 0;
    // With 256-byte blocks, 1024 bytes give 4, numbered 0 to 3. An empty buffer gives 0, and
    // NextBlock then finishes with success without sending a block.
    m_blocks = int(m_buffer.size()) / kZT8BlockSize;
    emit Progress(0, m_blocks);
    m_blockTimer.start();
}

void TZT8Exchange::NextBlock()
{
    const bool logo = m_kind == exLogo;
    emit Progress(m_blockNo, m_blocks);
    TRACE_PLACE(logo ? "TfrmZT8UserImage::TimerDownloadLogoTimer" : "TfrmZT8UserImage::TimerDownloadBootTimer",
                kTraceFile);
    TraceMessage(0, logo ? "logo downloading : %d/%d" : "boot downloading : %d/%d", m_blockNo, m_blocks);
    if (m_blockNo >= m_blocks) {
        TraceMessage(4, logo ? "logo download OK!" : "boot download OK!");
        Finish(true, {});
        return;
    }
    // The closure is in place and the machine reset before the frame leaves, so a fast acknowledge
    // finds both ready.
    Register(hAck);
    m_ackCode = logo ? ZT8_FC_LOGO_BLOCK : ZT8_FC_BOOT_BLOCK;
    m_ack.Reset(m_address, m_ackCode);
    Send(BlockFrame(m_address, m_ackCode, m_blockNo, m_buffer), "zt8 tx %d : %s");
}

void TZT8Exchange::Finish(bool ok, const QString& message)
{
    // Kept for the signal, since m_kind is cleared first: a slot on Finished then sees no running
    // exchange and may start the next one.
    const int kind = m_kind;
    m_kind = exNone;
    m_replyTimer.stop();
    m_blockTimer.stop();
    RemoveHandlers();
    m_buffer.clear();
    emit Finished(kind, ok, message);
}

void TZT8Exchange::TimedOut()
{
    if (m_kind == exNone)
        return;
    TRACE_PLACE("TfrmZT8UserImage::TimedOut", kTraceFile);
    TraceMessage(4, "zt8 no reply (block %d)", m_blockNo);
    Finish(false, tr("The recorder did not answer."));
}

}  // namespace recorder
