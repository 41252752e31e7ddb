/*
 * Drives a display unit's page: a worker thread composes the line from the editor's format and the
 * tag reader, encodes it and hands it to the unit's write closure about once per update interval.
 * The main thread owns the widgets, starts and stops the loop and counts write outcomes, which
 * reach it as posted calls. The two sides share the reader, the format, two auto-reset events and
 * some atomics; starting and composing both take the reader's lock before the format's. The next
 * write waits until the last outcome is counted or a stop intervenes. Settings are stored on one
 * read and applied on a later one.
 */
#include "FormQPXSet.h"
#include "NumberText.h"

#include "ClsReadMapFile.h"
#include "ClsValueList.h"
#include "DeviceXMLData.h"
#include "IONodeData.h"
#include "LinkData.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace qpx {

namespace {

const char* const kTraceFile = "FormQPXSet";

// Each write's result closure carries a ticket of its own; only the page's current ticket is
// found here, so a late result of an earlier write, or one for a page that has gone, is dropped.
std::mutex g_ticketLock;
std::unordered_map<uint64_t, TfrmQPXSet*> g_tickets;
uint64_t g_lastTicket = 0;

// The ticket number itself travels in the pointer and is never dereferenced. A callback that
// arrives after the page has gone therefore only carries a number that is no longer found in
// g_tickets.
void* TicketData(uint64_t ticket) { return reinterpret_cast<void*>(static_cast<uintptr_t>(ticket)); }
uint64_t TicketOf(void* data) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)); }

int IntOf(TXmlNode parent, const char* key, int fallback)
{
    // pugixml answers a missing child with a null node whose text is empty, so a missing key needs
    // no test of its own here and goes to TypedIntOr as empty text together with the fallback.
    return TypedIntOr(parent.child(key).text().get(), fallback);
}

void AddText(TXmlNode parent, const char* key, const std::string& value)
{
    parent.append_child(key).text().set(value.c_str());
}

void AddInt(TXmlNode parent, const char* key, long long value) { parent.append_child(key).text().set(value); }

}  // namespace

// ---------------------------------------------------------------- event

void TAutoEvent::Set()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_set = true;
    }
    m_cv.notify_all();
}

void TAutoEvent::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_set = false;
}

bool TAutoEvent::Wait(int ms)
{
    std::unique_lock<std::mutex> hold(m_lock);
    // The predicate covers a Set that came before the wait as well as spurious wake-ups. A
    // negative time counts as 0, so the call then only polls. Clearing the flag under the same
    // lock lets one Set release a single waiter.
    if (!m_cv.wait_for(hold, std::chrono::milliseconds(std::max(0, ms)), [this] { return m_set; }))
        return false;
    m_set = false;
    return true;
}

// The IO Source entries' readers in the tag reader, as composition asks for them.
class TfrmQPXSet::TReaderAdapter : public ITagReader {
public:
    explicit TReaderAdapter(vqx::TReadMapFile* reader) : Reader(reader) {}
    int NewRecords(int reader, TDAQData& last) override
    {
        // Returns how many whole records the reader holds and copies only the newest into last;
        // with none, last stays as it was. A length of two and a half records gives a count of 2
        // and copies the second. The copy goes through memcpy because the source is a plain byte
        // buffer without a promised alignment.
        int length = 0;
        const uint8_t* data = Reader->GetData(reader, length);
        const int count = data ? length / static_cast<int>(sizeof(TDAQData)) : 0;
        if (count > 0)
            std::memcpy(&last, data + static_cast<size_t>(count - 1) * sizeof(TDAQData), sizeof(TDAQData));
        return count;
    }
    vqx::TReadMapFile* Reader;
};

// ---------------------------------------------------------------- window

TfrmQPXSet::TfrmQPXSet(QWidget* owner) : TFormRUI(owner)
{
    setWindowTitle("QPX");
    setStyleSheet("TfrmQPXSet { background: black; }");
    resize(300, 150);
    auto* lay = new QVBoxLayout(ClientArea());
    lay->setContentsMargins(0, 0, 0, 0);
    LMDScrollBox1 = new QScrollArea(ClientArea());
    LMDScrollBox1->setStyleSheet("background: black;");
    LMDScrollBox1->setWidgetResizable(false);
    ledLabelQPX = new TLedLabel;
    ledLabelQPX->SetSegments(16, 20, 4);
    ledLabelQPX->SetColors(Qt::black, QColor(0, 0x31, 0), QColor(0, 255, 0));
    LMDScrollBox1->setWidget(ledLabelQPX);
    lay->addWidget(LMDScrollBox1);
    ledLabelQPX->setAcceptDrops(true);
    LMDScrollBox1->setAcceptDrops(true);
    ledLabelQPX->installEventFilter(this);
    LMDScrollBox1->viewport()->installEventFilter(this);

    // The editor works directly on this page's Links, Running and Texts through pointers, so it
    // must not outlive them; the destructor deletes it by hand for that reason.
    Editor = new TfrmSetFormat(this);
    Editor->setWindowFlag(Qt::Window);
    Editor->Links = &Links;
    Editor->Running = &Running;
    Editor->Texts = &Texts;
    Editor->ShowLEDColors(ledLabelQPX);
    Editor->OnDigitChange = [this](int d) { BlankPreview(d); };
    connect(Editor, &TfrmSetFormat::ColorsChanged, this, [this] { SyncColorRows(); });
    BlankPreview(Editor->Digit());

    FReader = new vqx::TReadMapFile(nullptr);
    FAdapter = new TReaderAdapter(FReader);

    Popup = new QMenu(this);
    Popup->setStyleSheet("QMenu { background: #FAFAFA; color: #6E1400; } QMenu::item:selected { background: #CBD5E6; }");
    QAction* setConfig = Popup->addAction("Set Config");
    connect(setConfig, &QAction::triggered, this, [this] { OpenEditor(); });
    connect(ledLabelQPX, &TLedLabel::DoubleClicked, this, [this] { OpenEditor(); });

    TimerSwitching = new QTimer(this);
    TimerSwitching->setInterval(10);
    connect(TimerSwitching, &QTimer::timeout, this, [this] { TimerSwitchingTimer(); });

    // Comes last because Execute uses the editor, the label and the reader adapter as soon as it
    // is woken.
    MakeDAQThread();
}

TfrmQPXSet::~TfrmQPXSet()
{
    // The order matters. The stop ends a pending wait and closes the reader, the join guarantees
    // that no loop still uses the adapter, the reader or the editor, and only then is the ticket
    // dropped, since a running loop could still draw a new one.
    StopDisplay(true);
    DestroyDAQThread();
    DropTicket();
    delete FAdapter;
    delete FReader;
    // Left to Qt's child clean-up, the editor would be destroyed after this class's members, with
    // its pointers to Links and Texts already dead. Its entries point to the links, so it goes
    // before them.
    delete Editor;
    Editor = nullptr;
    for (auto it = Links.rbegin(); it != Links.rend(); ++it)
        delete *it;
    Links.clear();
}

std::string TfrmQPXSet::GetCaption() { return windowTitle().toStdString(); }

void TfrmQPXSet::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
    if (RuiTree && RuiNode)
        RuiTree->RepaintNode(RuiNode);
}

void TfrmQPXSet::BlankPreview(int digit)
{
    ledLabelQPX->SetText(std::string(static_cast<size_t>(std::max(0, digit)), ' '));
    std::vector<int> kinds;
    {
        std::lock_guard<std::recursive_mutex> hold(Editor->Format.Lock);
        for (const TSegCell& c : Editor->Format.Cells)
            kinds.push_back(c.Kind);
    }
    ledLabelQPX->SetCellKinds(kinds);
    // Wide enough for all positions, not just the digits in use, and at least 649 pixels: a cell
    // width of 30 gives 30 * 24 + 8 = 728, while 20 gives 488 and so 649.
    ledLabelQPX->resize(std::max(649, ledLabelQPX->CellWidth() * kPositions + 8), 92);
}

void TfrmQPXSet::resizeEvent(QResizeEvent* e)
{
    TFormRUI::resizeEvent(e);
    if (LMDScrollBox1)
        LMDScrollBox1->update();
}

// ---------------------------------------------------------------- write loop

bool TfrmQPXSet::MakeDAQThread()
{
    Running = false;
    TRACE_PLACE("TfrmQPXSet::MakeDAQThread", kTraceFile);
    TraceMessage(0, "make thread qpx");
    try {
        FThread = std::thread([this] { Execute(); });
    } catch (const std::system_error&) {
        // No thread left to the process: the page stays open and editable, and a start asks again.
        TRACE_PLACE("TfrmQPXSet::MakeDAQThread", kTraceFile);
        TraceMessage(4, "QPX : the write thread could not start");
        return false;
    }
    TraceMessage(0, "start thread qpx");
    return true;
}

void TfrmQPXSet::DestroyDAQThread()
{
    if (!FThread.joinable())
        return;
    Running = true;
    FResult.Set();
    TRACE_PLACE("TfrmQPXSet::DestroyDAQThread", kTraceFile);
    TraceMessage(0, "destroy daq thread qpx");
    FTerminate = true;
    // FGo wakes a loop that idles in its one-second wait. FResult is set once more after
    // FTerminate, because the loop may have consumed the first signal while FTerminate was still
    // false and would then sleep through another whole write bound, holding up the join.
    FGo.Set();
    FResult.Set();
    FThread.join();
    TraceMessage(0, "stop thread qpx");
    TraceMessage(0, "close thread qpx");
    Running = false;
}

int TfrmQPXSet::RetryLimit() const
{
    // The number of failed writes in a row after which HandleResult stops the page; 3 applies when
    // the unit hands over no text. A value of -1 means the page is not stopped for failures.
    if (!HasRetryText || RetryText.empty())
        return 3;
    return TypedIntOr(RetryText, 3);
}

int TfrmQPXSet::WriteWait(int masterTimeoutMs, int retryLimit, int marginMs, int frameTimeMs)
{
    return vqx::RequestWait(frameTimeMs, masterTimeoutMs, retryLimit, marginMs);
}

// Main thread, where the master's and the unit's rows are edited.
void TfrmQPXSet::TakeWriteWait()
{
    FWriteWaitMs = WriteWait(MasterTimeout ? MasterTimeout() : vqx::kDefaultMasterTimeoutMs, RetryLimit(),
                             WriteMarginMs.load(), FrameTime ? *FrameTime : 0);
}

int TfrmQPXSet::SlaveAddress() const
{
    // The tag's OwnerList must point to an int holding the address; without a tag or a list the
    // address is -1.
    return Tag && Tag->OwnerList ? *static_cast<const int*>(Tag->OwnerList) : -1;
}

int TfrmQPXSet::PageIndex() const
{
    std::lock_guard<std::recursive_mutex> hold(Editor->Format.Lock);
    return Editor->Format.PageIndex;
}

void TfrmQPXSet::Attach()
{
    std::lock_guard<std::mutex> hold(FReaderLock);
    FReader->Clear();
    Running = false;
    ConnectedMark = true;
}

bool TfrmQPXSet::StartDisplay()
{
    if (Running)
        return true;
    // Without its write thread nothing would be written: the start is refused, not pretended.
    if (!FThread.joinable() && !MakeDAQThread())
        return false;
    FFailCount = 0;
    TakeWriteWait();
    {
        std::lock_guard<std::mutex> hold(FReaderLock);
        FReader->Clear();
        std::lock_guard<std::recursive_mutex> format(Editor->Format.Lock);
        // The adapter asks for readers by number, so the readers are added in the order of the
        // entries. Other entry types get none.
        for (TLinkUser* e : Editor->Format.Entries)
            if (e->Type == etIOSource)
                FReader->Add(e->Link ? e->Link->IO() : nullptr);
        FReader->Open();
        Editor->Format.PageIndex = 0;
    }
    FSwitchCarry = 0;
    FSwitchWatch.start();
    TimerSwitching->start();
    // Must be true before FGo is set: a loop that woke earlier would compose the line, skip the
    // write and not signal itself again, and the page would stand still until the next start.
    Running = true;
    Editor->SetRunning(true);
    FResult.Set();
    FGo.Set();
    return true;
}

void TfrmQPXSet::StopDisplay(bool clearConnected)
{
    if (clearConnected)
        ConnectedMark = false;
    if (!Running)
        return;
    TimerSwitching->stop();
    if (Editor)
        Editor->SetRunning(false);
    Running = false;
    // Running alone cannot tell the loop about a stop that is followed at once by a start, as it
    // would read true again. The counter changes for good, so the loop gives up waiting for the
    // old write.
    ++FStops;
    FResult.Set();
    FGo.Reset();
    // Taken after Running went off, so the loop may finish composing its current line but starts
    // no write for it. The reader is closed only when that composition is done.
    std::lock_guard<std::mutex> hold(FReaderLock);
    FReader->Close();
}

void TfrmQPXSet::Execute()
{
    std::string text;
    uint8_t bytes[kBufferSize];
    TSegCell cells[kPositions];
    while (!FTerminate) {
        if (!FGo.Wait(1000))
            continue;
        if (FTerminate)
            break;
        // Started before composing, so the time for composing, writing and waiting for the result
        // all counts towards the update interval.
        QElapsedTimer cycle;
        cycle.start();
        // All buffers are refilled in each cycle, so a shorter line keeps nothing of the one
        // before it.
        text.assign(kBufferSize, ' ');
        std::memset(bytes, 0x3F, sizeof bytes);
        int dots = 0;
        std::string line;
        int n = 0;
        {
            // Held while composing and encoding but released before the write. A stop on the main
            // thread thus waits for a short computation at most and not for the device.
            std::lock_guard<std::mutex> hold(FReaderLock);
            line = GetQPXText(Editor->Format, FAdapter, text, dots);
            GetUnitCells(Editor->Format, cells);
            int shapes[kShapeLetters];
            {
                std::lock_guard<std::recursive_mutex> format(Editor->Format.Lock);
                std::memcpy(shapes, Editor->Format.Shapes, sizeof shapes);
                n = EncodeDisplay(Editor->Format.Digit, text, dots, cells, shapes, bytes);
            }
        }
        // While failures are being counted the preview keeps its last text; it moves on again
        // after a write that succeeds.
        if (FFailCount == 0) {
            // Dropped with the window when it goes first.
            vqx::PostToMainThread(this, [this, line] { ledLabelQPX->SetText(line); });
        }
        // A page without the unit's write closure has nothing to write to.
        if (WriteEvent && Running) {
            const uint64_t seq = NewTicket();
            const int stops = FStops.load();  // a stop and a quick start still end the wait below
            // The pending number must stand before WriteEvent runs, since the result may arrive on
            // another thread before that call returns. The reset removes a signal left from a
            // start or an earlier write, which would otherwise end the wait below at once.
            FPendingSeq = seq;
            FResult.Reset();
            if (!WriteEvent(nullptr, SlaveAddress(), TIOWriteDone(&OnWriteDone, TicketData(seq)), bytes, n, 2, 1))
                PostResult(seq, 0);  // nothing was queued: no result will come
            if (!FResult.Wait(FWriteWaitMs.load()))
                PostResult(seq, 0);  // no result in time counts as a failed write
            // The main thread counts the outcome and may stop the page for it: no next write goes
            // out before that, however late the main thread gets to it. A stop or the end of the
            // thread ends the wait as well.
            while (FCountedSeq.load() != seq && FStops.load() == stops && !FTerminate)
                FResult.Wait(FWriteWaitMs.load());
        }
        TRACE_PLACE("TfrmQPXSet::Execute", kTraceFile);
        TraceMessage(0, "QPX : %s, %s", line.substr(0, 64).c_str(), text.substr(0, 64).c_str());
        // Only the rest of the interval is slept: with an interval of 500 ms and a cycle of 120 ms
        // the wait is 380 ms. A cycle longer than the interval is followed by the next one without
        // a pause.
        const int remaining = Editor->UpdateInterval.load() - static_cast<int>(cycle.elapsed());
        if (remaining > 0) {
            TraceMessage(4, "QPX wait time : %d", remaining);
            FGo.Wait(remaining);
            TraceMessage(4, "QPX wait time end");
        }
        // The loop keeps itself going by this signal, because the wait at its top consumed the
        // last one. The pause above may also have swallowed the signal of a fresh start, and this
        // replaces it.
        if (Running)
            FGo.Set();
    }
    TRACE_PLACE("TfrmQPXSet::Execute", kTraceFile);
    TraceMessage(4, "QPX thread end");
}

uint64_t TfrmQPXSet::NewTicket()
{
    std::lock_guard<std::mutex> hold(g_ticketLock);
    // The page's old ticket leaves the map before the new one enters, so at most one ticket per
    // page can be found. Counting starts at 1, which keeps 0 free to mean no ticket.
    g_tickets.erase(FTicket);
    FTicket = ++g_lastTicket;
    g_tickets[FTicket] = this;
    return FTicket;
}

void TfrmQPXSet::DropTicket()
{
    std::lock_guard<std::mutex> hold(g_ticketLock);
    g_tickets.erase(FTicket);
    FTicket = 0;
}

void TfrmQPXSet::OnWriteDone(void* ticket, int ok)
{
    // The lock stays held while the result is posted. The destructor's DropTicket needs the same
    // lock, so a page found here cannot be destroyed before the post is made.
    std::lock_guard<std::mutex> hold(g_ticketLock);
    const auto it = g_tickets.find(TicketOf(ticket));
    if (it != g_tickets.end())
        it->second->PostResult(it->first, ok);
}

void TfrmQPXSet::PostResult(uint64_t seq, int ok)
{
    vqx::PostToMainThread(this, [this, seq, ok] { HandleResult(seq, ok); });
}

// Main thread: the stop touches the timer and the editor.
void TfrmQPXSet::HandleResult(uint64_t seq, int ok)
{
    // One write can be reported twice with the same number, by the device and by the timed-out
    // wait. The exchange lets the first report through and sets the pending number to 0, so the
    // second one returns, as does a report on an earlier write.
    uint64_t expected = seq;
    if (seq == 0 || !FPendingSeq.compare_exchange_strong(expected, 0))
        return;  // a result of a write already counted
    if (ok) {
        FFailCount = 0;
    } else {
        // Only failures in a row count, since a success sets the counter back to 0. With a limit
        // of 3 the third failure stops the page; with 0 or 1 the first one does.
        const int count = ++FFailCount;
        const int limit = RetryLimit();
        if (limit != -1 && count >= limit) {
            TRACE_PLACE("TfrmQPXSet::HandleResult", kTraceFile);
            TraceMessage(2, "Write Fail QPX : %d", count);
            StopDisplay(true);
            if (OnOwnerNotify)
                OnOwnerNotify(-1, std::string(), -1, -1);
        }
    }
    // The next write is bounded by the rows as they stand now.
    TakeWriteWait();
    // The number is stored before the signal, because the loop checks it on waking and would
    // otherwise go back to waiting. It also comes after the stop and the new bound, so that the
    // next write sees both.
    FCountedSeq = seq;
    FResult.Set();
}

void TfrmQPXSet::TimerSwitchingTimer()
{
    std::lock_guard<std::recursive_mutex> hold(Editor->Format.Lock);
    if (Editor->Format.ShowMode != 1)
        return;
    // The carry holds how late the last switch was, so delays do not add up. With 500 ms and a
    // switch at 507 ms the carry is -7, and the next one is due after 493 ms. A stall of 1700 ms
    // leaves -1200, which is worked off by switches on the next two ticks.
    const int remaining =
        Editor->SwitchInterval.load() + FSwitchCarry - static_cast<int>(FSwitchWatch.elapsed());
    if (remaining >= 0)
        return;
    FSwitchCarry = remaining;
    FSwitchWatch.restart();
    const int count = Editor->EntryCount();
    // Without entries there is nothing to switch to.
    Editor->Format.PageIndex = count > 0 ? (Editor->Format.PageIndex + 1) % count : 0;
}

// ---------------------------------------------------------------- commands

void TfrmQPXSet::SetLanguage(TXmlNode node)
{
    Texts.clear();
    // Only elements count, so a comment inside the section does not shift the numbers by which the
    // texts are found.
    for (TXmlNode t : node.child("_1022").children())
        if (t.type() == pugi::node_element)
            Texts.push_back(t.text().get());
    // A short section keeps the built-in captions of what it lacks.
    // Texts 0 to 8 name the rows; the id row between "About" and "Config" keeps its caption.
    static const int kRowOfText[9] = {0, 1, 2, 4, 5, 6, 7, 8, 9};
    if (Rows)
        for (int i = 0; i < 9 && i < static_cast<int>(Texts.size()); ++i)
            if (kRowOfText[i] < Rows->Count)
                Rows->Items[kRowOfText[i]]->SetName(Texts[static_cast<size_t>(i)]);
    if (Texts.size() > 24)
        Popup->actions().first()->setText(QString::fromStdString(Texts[24]));
    // The editor reads the same Texts through its pointer, so it is refreshed only after they are
    // filled.
    Editor->ApplyTexts(GetCaption());
}

void TfrmQPXSet::SetIOTree(IDAQTree* tree)
{
    IOTree = tree;
    Editor->IOTree = tree;
}

void TfrmQPXSet::DeleteIO(const TIONodeData* record) { Editor->DeleteIO(record); }

void TfrmQPXSet::OpenEditor()
{
    Editor->OnPropChange = OnPropChange;
    Editor->show();
    Editor->raise();
}

bool TfrmQPXSet::DropTags(IDAQTree* source)
{
    if (Running)
        return false;
    Editor->OnPropChange = OnPropChange;
    // Fails only for a missing or foreign tree. A drop whose tags are all shown already still
    // counts as accepted and opens the editor.
    if (!Editor->AddTags(source))
        return false;
    OpenEditor();
    return true;
}

void TfrmQPXSet::CloseClicked()
{
    // The window stays; both owners hear of the request.
    if (Tag && Tag->OnClose)
        Tag->OnClose(Tag->Pinz, 0);
    if (OnHostClose)
        OnHostClose(Tag ? static_cast<void*>(Tag->Pinz) : static_cast<void*>(Pinz), 0);
}

void TfrmQPXSet::SelectOwnNode()
{
    if (!RuiTree || !RuiNode)
        return;
    RuiTree->SelectNode(RuiNode);
    if (OnSelect)
        OnSelect(reinterpret_cast<void*>(RuiNode));
}

bool TfrmQPXSet::eventFilter(QObject* watched, QEvent* e)
{
    if (ledLabelQPX && LMDScrollBox1 && (watched == ledLabelQPX || watched == LMDScrollBox1->viewport())) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // The enter and move events derive from QDropEvent, so one cast serves all three. Only
            // a drag that starts in the host's own tag list passes, and none while the page runs,
            // because the readers were set up at the start.
            auto* d = static_cast<QDropEvent*>(e);
            const bool ok = d->mimeData() && d->mimeData()->hasFormat(kDAQTagsMime) && IOTree &&
                            IOTree->TreeTag() == IDAQTree::kTreeTag && d->source() == IOTree->View() && !Running;
            if (!ok) {
                d->ignore();
                return true;
            }
            d->acceptProposedAction();
            if (e->type() == QEvent::Drop)
                DropTags(IOTree);
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            raise();
            SelectOwnNode();
            if (m->button() == Qt::RightButton)
                Popup->popup(m->globalPosition().toPoint());
            // The press goes on to the label, which still needs it to report double clicks.
            return false;
        }
        case QEvent::ContextMenu:
            // The page's menu opened on the press: the right click ends here, so the workspace's
            // menu does not replace it.
            e->accept();
            return true;
        default: break;
        }
    }
    return TFormRUI::eventFilter(watched, e);
}

// ---------------------------------------------------------------- colours and rows

void TfrmQPXSet::ApplyLedColors(TColor background, TColor unlit, TColor lit)
{
    // The label holds the colours and the editor copies them from it, so the label is set first.
    ledLabelQPX->SetColors(ColorToQColor(background), ColorToQColor(unlit), ColorToQColor(lit));
    Editor->ShowLEDColors(ledLabelQPX);
}

void TfrmQPXSet::SyncColorRows()
{
    if (!Rows || Rows->Count < kRowBottomColor + 3)
        return;
    Rows->Items[kRowBottomColor]->SetValue(ColorToString(QColorToColor(ledLabelQPX->Background())));
    Rows->Items[kRowBottomColor + 1]->SetValue(ColorToString(QColorToColor(ledLabelQPX->Unlit())));
    Rows->Items[kRowBottomColor + 2]->SetValue(ColorToString(QColorToColor(ledLabelQPX->Lit())));
}

// ---------------------------------------------------------------- settings

void TfrmQPXSet::ReadConfig(TXmlNode element, TPinReadType kind)
{
    // Kind 0 only keeps a copy in the page's own document and drops the previous one, even when
    // the element is null. Any other kind applies what was kept, so the two reads must come in
    // that order.
    if (kind == 0) {
        // Applied on the next read, when the host's DAQ list holds the tags.
        FStored.reset();
        if (element)
            FStored.append_copy(element);
        return;
    }
    // Nothing stored yet: nothing to read.
    if (TXmlNode stored = FStored.first_child())
        ReadStored(stored);
}

void TfrmQPXSet::ReadStored(TXmlNode e)
{
    if (pugi::xml_attribute tab = e.attribute("TabIndex"))
        TabIndex = tab.as_int();
    SetCaption(e.child("Caption").text().get());
    IntOf(e, "Show", 1);
    const int align = IntOf(e, "Align", 0);
    resize(IntOf(e, "Width", 300), IntOf(e, "Height", 300));
    move(IntOf(e, "Left", 0), IntOf(e, "Top", 0));
    if (align == 2 && !Maximized)
        SysCommand(SC_MAXIMIZE);
    else if (align == 1)
        setWindowState(windowState() | Qt::WindowMinimized);
    setProperty("Tag", IntOf(e, "Tag", 0));
    Editor->SetUpdateInterval(IntOf(e, "Interval", 1000));
    const int digit = IntOf(e, "Digit", 10);
    Editor->SetDigit(digit);
    // The defaults are the constructor's colours in decimal: 12544 is 0x3100, a green of 0x31, and
    // 65280 is 0xFF00, a green of 255.
    ApplyLedColors(static_cast<TColor>(IntOf(e, "LED_BTMCOLOR", 0)),
                   static_cast<TColor>(IntOf(e, "LED_INACTIVECOLOR", 12544)),
                   static_cast<TColor>(IntOf(e, "LED_COLOR", 65280)));
    if (Rows && Rows->Count >= kRowBottomColor + 3) {
        // The rows take the values back from the editor, whose spin boxes have limited them: a
        // stored digit count of 30 shows as 24.
        Rows->Items[kRowDigit]->SetValue(std::to_string(Editor->Digit()));
        Rows->Items[kRowDigit + 1]->SetValue(std::to_string(Editor->UpdateInterval.load()));
        SyncColorRows();
    }
    const int mode = IntOf(e, "SHOWMODE", 0);
    Editor->SetSwitchInterval(IntOf(e, "SwitchingInterval", 500));
    TXmlNode cells = e.child("QPXTYPE");
    for (int i = 0; i < kPositions; ++i) {
        const std::string key = "_" + std::to_string(i);
        TXmlNode c = cells.child(key.c_str());
        const int k = IntOf(cells, key.c_str(), 0);
        Editor->SetCell(i, k, k == skUnit ? c.attribute("TYPE").as_int(0) : 0);
    }
    TXmlNode shapes = e.child("SEGTYPE");
    for (int i = 0; i < kShapeLetters; ++i)
        Editor->SetShape(i, IntOf(shapes, ("_" + std::to_string(i)).c_str(), 0));
    // The mode and the cells must be in place before entries are added. AddEntry keeps unit codes
    // only in switching mode, and it works out each offset from the cells that are unit segments.
    Editor->SetShowMode(mode);
    BlankPreview(Editor->Digit());

    // Entries point to links, so they are removed first.
    Editor->ClearEntries();
    for (auto it = Links.rbegin(); it != Links.rend(); ++it)
        delete *it;
    Links.clear();
    for (TXmlNode daq : e.child("DAQList").children("DAQ")) {
        const int type = IntOf(daq, "TYPE", 0);
        IntOf(daq, "Visible", 1);
        const int alignment = IntOf(daq, "ALIGN", 0);
        const std::string text = daq.child("USERTEXT").text().get();
        const int timeFormat = IntOf(daq, "USERTIME", 0);
        const int width = IntOf(daq, "NUM", 5);
        int units[kPositions];
        const bool switching = mode == 1;
        TXmlNode unitNode = daq.child("UNITTYPE");
        for (int i = 0; i < kPositions; ++i)
            units[i] = switching ? IntOf(unitNode, ("_" + std::to_string(i)).c_str(), 0) : 0;
        if (type == etUser || type == etDateTime) {
            Editor->AddEntry(nullptr, type, type == etDateTime ? timeFormat : 0, text, switching ? units : nullptr,
                             width, alignment);
            continue;
        }
        if (!IOTree)
            continue;
        const std::string vendor = daq.child("Vendor").text().get();
        const std::string name = daq.child("Name").text().get();
        const std::string address = daq.child("Address").text().get();
        const int io = IntOf(daq, "IO", -1);
        TIONodeData* found = nullptr;
        for (TIONodeData* g : IOTree->Groups())
            for (TIONodeData* rec : IOTree->Tags(g)) {
                // A tag is recognised by vendor, product name, address and IO index together; the
                // first match wins, and the test on found skips the rest of the walk.
                if (found || !rec || !rec->IOPoint || !rec->LinkData)
                    continue;
                const TDeviceXMLData* d = rec->LinkData->Description;
                if (d && d->Vendor == vendor && d->ProductName == name && rec->LinkData->Text == address &&
                    rec->IOPoint->ParamIndex == io)
                    found = rec;
            }
        if (!found)
            continue;  // the tag left the project
        // Entries that show the same tag share one link, so a second link is made only for a tag
        // not met before. It joins Links before AddEntry, which takes the colour from the list's
        // size.
        TLinkIOData2* link = nullptr;
        for (TLinkIOData2* l : Links)
            if (l->Node == found)
                link = l;
        if (!link) {
            link = new TLinkIOData2(found);
            Links.push_back(link);
        }
        Editor->AddEntry(link, type, 0, text, switching ? units : nullptr, width, alignment);
    }
}

void TfrmQPXSet::WriteConfig(TXmlNode e)
{
    if (!e)
        return;
    if (e.attribute("ID"))
        e.attribute("ID") = PT_DISPLAY_UNIT;
    else
        e.append_attribute("ID") = PT_DISPLAY_UNIT;
    // Values are appended, not replaced, so the element is expected to come without earlier
    // settings; ReadStored would take the first child of a name.
    AddText(e, "Caption", GetCaption());
    AddInt(e, "Show", isVisible() ? 1 : 0);
    AddInt(e, "Align", Maximized ? 2 : isMinimized() ? 1 : 0);
    AddInt(e, "Height", height());
    AddInt(e, "Width", width());
    AddInt(e, "Left", x());
    AddInt(e, "Top", y());
    AddInt(e, "Tag", property("Tag").toInt());
    AddInt(e, "Interval", Editor->UpdateInterval.load());
    AddInt(e, "Digit", Editor->Digit());
    AddInt(e, "LED_BTMCOLOR", QColorToColor(ledLabelQPX->Background()));
    AddInt(e, "LED_INACTIVECOLOR", QColorToColor(ledLabelQPX->Unlit()));
    AddInt(e, "LED_COLOR", QColorToColor(ledLabelQPX->Lit()));
    // Held to the end, so the mode, the cells and the entries written belong to one state of the
    // format.
    std::lock_guard<std::recursive_mutex> hold(Editor->Format.Lock);
    const TQPXFormat& f = Editor->Format;
    AddInt(e, "SHOWMODE", f.ShowMode);
    AddInt(e, "SwitchingInterval", Editor->SwitchInterval.load());
    TXmlNode cells = e.append_child("QPXTYPE");
    for (int i = 0; i < kPositions; ++i) {
        TXmlNode c = cells.append_child(("_" + std::to_string(i)).c_str());
        c.text().set(f.Cells[i].Kind);
        if (f.Cells[i].Kind == skUnit)
            c.append_attribute("TYPE") = f.Cells[i].UnitCode;
    }
    TXmlNode shapes = e.append_child("SEGTYPE");
    for (int i = 0; i < kShapeLetters; ++i)
        AddInt(shapes, ("_" + std::to_string(i)).c_str(), f.Shapes[i]);
    TXmlNode list = e.append_child("DAQList");
    for (const TLinkUser* u : f.Entries) {
        TXmlNode daq = list.append_child("DAQ");
        AddInt(daq, "TYPE", u->Type);
        AddInt(daq, "ALIGN", u->Align);
        AddText(daq, "USERTEXT", u->UserText);
        AddInt(daq, "USERTIME", u->TimeFormat);
        AddInt(daq, "NUM", u->Width);
        // Not read back: AddEntry works the offsets out again from the widths and the unit cells.
        AddInt(daq, "OFFSET", u->Offset);
        if (f.ShowMode == 1) {
            TXmlNode units = daq.append_child("UNITTYPE");
            for (int i = 0; i < kPositions; ++i)
                AddInt(units, ("_" + std::to_string(i)).c_str(), u->UnitCells[i].UnitCode);
        }
        // These are the four values by which ReadStored finds the tag again. An entry without a
        // link gets empty texts and an IO index of -1.
        if (u->Type <= etIOTagName) {
            const TIONodeData* n = u->Link ? u->Link->Node : nullptr;
            const TLinkData* link = n ? n->LinkData : nullptr;
            const TDeviceXMLData* d = link ? link->Description : nullptr;
            AddText(daq, "Vendor", d ? d->Vendor : "");
            AddText(daq, "Name", d ? d->ProductName : "");
            AddText(daq, "Address", link ? link->Text : "");
            AddInt(daq, "IO", n && n->IOPoint ? n->IOPoint->ParamIndex : -1);
        }
    }
}

}  // namespace qpx
