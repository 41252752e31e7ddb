/*
 * Runs one log-file sequence at a time as a chain of register requests, each sent only after the
 * one before was answered. Tick asks NextRequest for the request of the current step and Send
 * passes it to the unit; the static On... closures bring the outcome to the main thread, where
 * WriteDone or ReadDone advances m_step and restarts the short timer. NextRequest finding nothing
 * more ends the sequence well; a refusal, a failed reply or a timeout ends it through Failed. Both
 * ways meet in Finish, which emits Ended.
 */
#include "ZQ9LogSession.h"

#include "Tracedaq.h"
#include "WorkerThread.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace recorder {

namespace {

const char* const kTraceFile = "FormRecMemBackup";

// The unit may answer a request after the window that made it is gone, and from its own
// thread. Its closures therefore carry a ticket, not the session: an outcome reaches a session
// only while that session still waits for that very request.
std::mutex g_ticketLock;
// Holds at most one entry per session, the request it waits for now; g_ticketLock guards the map
// and the counter.
std::unordered_map<uint64_t, TZQ9LogSession*> g_tickets;
// Counted up before use, so the first ticket is 1 and 0 stands for no ticket.
uint64_t g_lastTicket = 0;

// The number itself travels in the pointer, so there is nothing to free and the pointer must never
// be dereferenced.
void* TicketData(uint64_t ticket) { return reinterpret_cast<void*>(static_cast<uintptr_t>(ticket)); }
uint64_t TicketOf(void* data) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)); }

// Runs fn on the main thread for the session that waits for this ticket, if one does. Holding
// the lock while posting keeps the session alive until the call is queued against it.
template <class Fn>
void ToSession(uint64_t ticket, Fn fn)
{
    std::lock_guard<std::mutex> l(g_ticketLock);
    const auto at = g_tickets.find(ticket);
    if (at == g_tickets.end())
        return;
    TZQ9LogSession* session = at->second;
    // The call has to be queued, not run here: fn can reach DropTicket through Finish, which takes
    // this same non-recursive lock.
    vqx::PostToMainThread(session, [session, fn = std::move(fn)] { fn(session); });
}

}  // namespace

// Two single-shot timers drive the session: m_next starts the next step 5 ms after the last one,
// and m_timeout limits the wait for one reply.
TZQ9LogSession::TZQ9LogSession(QObject* parent, int replyTimeoutMs) : QObject(parent)
{
    m_next.setSingleShot(true);
    m_next.setInterval(5);
    connect(&m_next, &QTimer::timeout, this, &TZQ9LogSession::Tick);
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(replyTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        Failed(tr("The recorder did not answer the request for register %1.").arg(m_current.Register));
    });
}

// Taking the lock also waits for a ToSession that is just posting to this session; later outcomes
// find no ticket and are dropped.
TZQ9LogSession::~TZQ9LogSession() { DropTicket(); }

// Without a master this is the timer's own interval, which is the constructor's value until a
// start with another wait replaces it.
int TZQ9LogSession::ReplyTimeoutMs() const
{
    return m_master ? vqx::PageRequestWait(m_master, m_frameTime ? *m_frameTime : 0) : m_timeout.interval();
}

// Erasing the former ticket first makes a late answer to an earlier request find no session.
uint64_t TZQ9LogSession::NewTicket()
{
    std::lock_guard<std::mutex> l(g_ticketLock);
    g_tickets.erase(m_ticket);
    m_ticket = ++g_lastTicket;
    g_tickets[m_ticket] = this;
    return m_ticket;
}

void TZQ9LogSession::DropTicket()
{
    std::lock_guard<std::mutex> l(g_ticketLock);
    g_tickets.erase(m_ticket);
    m_ticket = 0;
}

// Sends nothing itself: the first request goes out from Tick once the event loop runs. False when
// a sequence is running or None is asked for, with the running one unaffected.
bool TZQ9LogSession::Start(TZQ9LogSequence sequence, const TZQ9LogTarget& target)
{
    if (Running() || sequence == TZQ9LogSequence::None)
        return false;
    m_sequence = sequence;
    m_target = target;
    m_step = 0;
    m_total = 0;
    const size_t prefix = Prefix().size();
    // A first estimate, the prefix plus the count read; ReadDone adds the reads that follow once
    // the count is known. GetFileInfo has no count read: 3 folders, name, command and information
    // read make 6.
    m_maximum = int(prefix) + (sequence == TZQ9LogSequence::GetFileInfo ? 0 : 1);
    if (sequence == TZQ9LogSequence::GetLogFile)
        m_data.clear();
    m_next.start();
    return true;
}

// Ends the sequence silently: Ended is not emitted, and an answer still under way is dropped with
// the ticket.
void TZQ9LogSession::Stop()
{
    if (!Running())
        return;
    m_next.stop();
    m_timeout.stop();
    DropTicket();
    m_sequence = TZQ9LogSequence::None;
}

// The requests whose number is known beforehand: folder numbers, file name where needed, then the
// command that refers to them. It is rebuilt from m_sequence and m_target at each step, so the
// target must not change while a sequence runs.
std::vector<TZQ9LogSession::TRequest> TZQ9LogSession::Prefix() const
{
    auto write = [](int reg, std::vector<uint8_t> data) {
        TRequest r;
        r.Register = reg;
        r.Data = std::move(data);
        return r;
    };
    const TZQ9LogTarget& t = m_target;
    std::vector<TRequest> out;
    int levels = 0;
    uint16_t command = 0;
    switch (m_sequence) {
    case TZQ9LogSequence::ListRoot: command = ZQ9_CMD_LIST_ROOT; break;
    case TZQ9LogSequence::ListFolder1: levels = 1; command = ZQ9_CMD_LIST_FOLDER1; break;
    case TZQ9LogSequence::ListFolder2: levels = 2; command = ZQ9_CMD_LIST_FOLDER2; break;
    case TZQ9LogSequence::ListFiles: levels = 3; command = ZQ9_CMD_LIST_FILES; break;
    case TZQ9LogSequence::GetFileInfo: levels = 3; command = ZQ9_CMD_FILE_INFO; break;
    case TZQ9LogSequence::GetLogFile: levels = 3; command = ZQ9_CMD_GET_FILE; break;
    case TZQ9LogSequence::None: return out;
    }
    const int folders[3] = {t.Folder0, t.Folder1, t.Folder2};
    // One write per level: ListRoot writes no folder, ListFolder2 writes Folder0 and Folder1.
    for (int level = 0; level < levels; ++level)
        out.push_back(write(ZQ9_REG_FOLDER + level, WordBytes(folders[level])));
    if (command == ZQ9_CMD_FILE_INFO || command == ZQ9_CMD_GET_FILE)
        out.push_back(write(ZQ9_REG_FILE_NAME, NameField(t.NameBytes)));
    out.push_back(write(ZQ9_REG_COMMAND, WordBytes(command)));
    if (command == ZQ9_CMD_FILE_INFO) {
        TRequest info;
        info.Read = true;
        info.Register = ZQ9_REG_FILE_INFO;
        info.Count = kZQ9InfoRegisters;
        info.Mode = ModeFileInfo;
        out.push_back(info);
    }
    return out;
}

// Derives the request from m_step and m_total alone: first the prefix, then the count read, then
// the reads of entries or blocks. False means that the sequence is complete, not that something
// failed.
bool TZQ9LogSession::NextRequest(TRequest& out)
{
    const std::vector<TRequest> prefix = Prefix();
    const int fixed = int(prefix.size());
    if (m_step < fixed) {
        out = prefix[size_t(m_step)];
        return true;
    }
    if (m_sequence == TZQ9LogSequence::GetFileInfo)
        return false;
    out = {};
    out.Read = true;
    if (m_step == fixed) {
        out.Register = ZQ9_REG_COUNT;
        out.Count = 2;
        out.Mode = ModeCount;
        return true;
    }
    // Index among the reads after the count. A download has a prefix of 5, so step 5 reads the
    // count and step 6 is block 0.
    const int i = m_step - fixed - 1;
    switch (m_sequence) {
    case TZQ9LogSequence::ListRoot:
    case TZQ9LogSequence::ListFolder1:
    case TZQ9LogSequence::ListFolder2: {
        // A long level comes in reads of at most 125 registers; an empty one needs none.
        const int offset = kZQ9MaxReadRegisters * i;
        // With 300 folders the reads start at 0, 125 and 250 and take 125, 125 and 50 registers;
        // the next offset, 375, ends the listing.
        if (offset >= m_total)
            return false;
        out.Register = ZQ9_REG_LOGFILE_DIR + offset;
        out.Count = std::min(kZQ9MaxReadRegisters, m_total - offset);
        out.Mode = ModeFolders;
        return true;
    }
    case TZQ9LogSequence::ListFiles:
        if (i >= m_total)
            return false;
        // The stride of 13 registers equals kZQ9NameBytes / 2, so names lie back to back and each
        // read takes exactly one.
        out.Register = ZQ9_REG_LOGFILE_ENTRY + 13 * i;
        out.Count = kZQ9NameBytes / 2;
        out.Mode = ModeFileName;
        return true;
    case TZQ9LogSequence::GetLogFile:
        if (i >= BlockCount(m_total))
            return false;
        TRACE_PLACE("TfrmZQ9RecMem::OnTimerCommGetLogFile", kTraceFile);
        TraceMessage(0, "Log File Download : %d/%d", m_step, m_maximum);
        // The window repeats after four blocks: blocks 0 to 3 are read at 5000, 5032, 5064 and
        // 5096, block 4 at 5000 again. Blocks therefore have to be read in order.
        out.Register = BlockRegister(i);
        out.Count = kZQ9BlockRegisters;
        out.Mode = ModeFileData;
        return true;
    default:
        return false;
    }
}

void TZQ9LogSession::Tick()
{
    m_next.stop();
    if (!Running())
        return;
    // Emitted before the request is chosen, so the last tick, which finds nothing more to send,
    // still reports the full count.
    emit Progress(m_step, m_maximum);
    TRequest r;
    if (!NextRequest(r)) {
        Finish(true, {});
        return;
    }
    Send(r);
}

void TZQ9LogSession::Send(const TRequest& r)
{
    // Kept for the reply, whose closures carry only the ticket: ReadDone takes the mode from here
    // and the messages take the register.
    m_current = r;
    // Ticket and timeout are set before the unit is called, because its answer can come from
    // another thread before the call returns.
    const uint64_t ticket = NewTicket();
    m_timeout.start(ReplyTimeoutMs());
    if (r.Read) {
        if (!m_read) {
            Failed(tr("The read of register %1 was refused: the unit is not connected.").arg(r.Register));
            return;
        }
        m_read(3, r.Register, r.Count, TPageReadNext(&OnReadNext, TicketData(ticket)),
               TPageReadResult(&OnReadResult, TicketData(ticket)), TPageReadFail(&OnReadFail, TicketData(ticket)));
        return;
    }
    const int queued = m_write ? m_write(nullptr, -1, TIOWriteDone(&OnWriteDone, TicketData(ticket)), r.Data.data(),
                                         int(r.Data.size()), 2, r.Register)
                               : 0;
    // A missing m_write counts as refused too. The ticket is compared so that a refusal is not
    // charged to a session that has moved on during the call.
    if (!queued && ticket == m_ticket)
        Failed(tr("The write to register %1 was refused: the unit is not connected.").arg(r.Register));
}

void TZQ9LogSession::OnWriteDone(void* ticket, int result)
{
    const uint64_t t = TicketOf(ticket);
    ToSession(t, [t, result](TZQ9LogSession* s) { s->WriteDone(t, result); });
}

// Progress of a read is ignored; only its result or failure settles the request.
void TZQ9LogSession::OnReadNext(void*, int) {}

void TZQ9LogSession::OnReadResult(void* ticket, int length, const uint8_t* bytes)
{
    const uint64_t t = TicketOf(ticket);
    // Copied because the reply is handled later on the main thread, when the unit's buffer may be
    // gone. No bytes or a length of 0 or less gives an empty reply.
    std::vector<uint8_t> copy;
    if (bytes && length > 0)
        copy.assign(bytes, bytes + length);
    ToSession(t, [t, copy = std::move(copy)](TZQ9LogSession* s) { s->ReadDone(t, copy); });
}

void TZQ9LogSession::OnReadFail(void* ticket, int, const uint8_t*)
{
    const uint64_t t = TicketOf(ticket);
    ToSession(t, [t](TZQ9LogSession* s) { s->ReadFailed(t); });
}

void TZQ9LogSession::WriteDone(uint64_t ticket, int result)
{
    // Checked again here because the timeout or Stop can end the request between posting and
    // running this call.
    if (!Running() || ticket != m_ticket)
        return;
    m_timeout.stop();
    // Only the result 1 counts as success; anything else ends the whole sequence without a retry.
    if (result != 1) {
        Failed(tr("The write to register %1 failed.").arg(m_current.Register));
        return;
    }
    ++m_step;
    m_next.start();
}

void TZQ9LogSession::ReadFailed(uint64_t ticket)
{
    if (!Running() || ticket != m_ticket)
        return;
    Failed(tr("The read of register %1 failed.").arg(m_current.Register));
}

// Handles a reply by the mode of the request it answers, then moves on one step. A reply too short
// for the count or the file information ends the sequence.
void TZQ9LogSession::ReadDone(uint64_t ticket, const std::vector<uint8_t>& bytes)
{
    if (!Running() || ticket != m_ticket)
        return;
    m_timeout.stop();
    const int length = int(bytes.size());
    TRACE_PLACE("TfrmZQ9RecMem::OnCommReadOkResult", kTraceFile);
    switch (m_current.Mode) {
    case ModeCount: {
        if (length < 4) {
            Failed(tr("The recorder's reply for register %1 was too short.").arg(m_current.Register));
            return;
        }
        // Entries for a listing, bytes for a download; NextRequest takes the end of the sequence
        // from it.
        m_total = RegistersToInt32(bytes.data());
        TraceMessage(0, "TotalSize = %d", m_total);
        int follow = 0;
        switch (m_sequence) {
        case TZQ9LogSequence::ListFiles: follow = std::max(m_total, 0); break;
        case TZQ9LogSequence::GetLogFile: follow = BlockCount(m_total); break;
        default: follow = m_total > 0 ? (m_total + kZQ9MaxReadRegisters - 1) / kZQ9MaxReadRegisters : 0; break;
        }
        // Steps so far, this one and the reads to come, counted as NextRequest will make them. 300
        // folders below one folder give 2 + 1 + 3 = 6.
        m_maximum = m_step + 1 + follow;
        break;
    }
    case ModeFolders: {
        const int level = m_sequence == TZQ9LogSequence::ListRoot ? 0 : m_sequence == TZQ9LogSequence::ListFolder1 ? 1 : 2;
        emit FoldersListed(level, FolderNumbers(bytes.data(), length));
        break;
    }
    case ModeFileName:
        // Cut to the field's 26 bytes, since a name that fills it has no closing zero.
        emit FileListed(NameBytesOf(bytes.data(), std::min(length, kZQ9NameBytes)));
        break;
    case ModeFileInfo: {
        TZQ9FileInfo info;
        if (!DecodeFileInfo(bytes.data(), length, info)) {
            Failed(tr("The recorder's reply for register %1 was too short.").arg(m_current.Register));
            return;
        }
        emit FileInfoRead(info);
        break;
    }
    case ModeFileData:
        // Blocks are appended whole and in order: with full replies a file of 65 bytes leaves 128
        // bytes here.
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        break;
    }
    // A receiver may have stopped the session meanwhile.
    if (!Running())
        return;
    ++m_step;
    m_next.start();
}

void TZQ9LogSession::Failed(const QString& message)
{
    TRACE_PLACE("TfrmZQ9RecMem::OnReadFail", kTraceFile);
    TraceMessage(2, "%s", message.toStdString().c_str());
    Finish(false, message);
}

// The state is cleared before Ended is emitted, so a receiver can call Start for the next sequence
// from its slot; m_last still tells which one ended.
void TZQ9LogSession::Finish(bool ok, const QString& message)
{
    m_next.stop();
    m_timeout.stop();
    DropTicket();
    m_last = m_sequence;
    m_sequence = TZQ9LogSequence::None;
    emit Ended(ok, message);
}

}  // namespace recorder
