/*
 * Shows live tag values in a table, one row per tag, and lets the user switch single bits of
 * output words. Rows come from dropped tags or from ReadConfig; DAQRun enters them in the map
 * reader, opens it and starts a worker. A pass has two steps: TakePull(false) copies raw bytes
 * into FPending, then TakePull(true) hands them to ApplyPass, which updates values, statistics and
 * cells. FReadLock guards the reader's entries, FSources and FPending against the worker. A run
 * must be stopped and its worker ended before the reader is closed, refilled or freed.
 */
#include "FormGridView.h"

#include "ClsReadMapFile.h"
#include "Clslocalarea.h"
#include "DeviceXMLData.h"
#include "Formmsg.h"
#include "IOList.h"
#include "LinkData.h"
#include "OpenForAnswer.h"
#include "PinzRxData.h"
#include "ProjectTree.h"
#include "MapPoller.h"
#include "TagList.h"
#include "ScreenWindow.h"
#include "TagWalk.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace grid {

using namespace gridpanel;

namespace {

const char* const kTraceFile = "FormGridView";

QColor Bgr(TColor c) { return ColorToQColor(c); }

uint32_t TickCount()
{
    using namespace std::chrono;
    // Cutting to 32 bits makes the count wrap after about 49.7 days. Take differences of two ticks
    // as unsigned numbers, as TimerCellUpdateTimer does, and the wrap does no harm.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A null tag counts as not analog, so a row's IO() can be passed unchecked. A true answer also
// tells the callers that io may be dereferenced.
bool IsAnalog(const TIOList* io) { return io && (io->SignalKind == 0 || io->SignalKind == 1); }

// The completion target of one bit write: it outlives neither the window's knowledge of the
// write nor the window itself unnoticed.
struct TWriteTicket {
    // Weak, so a ticket does not keep the flag alive. View is a plain pointer and may be used only
    // after this flag has been found and reads true.
    std::weak_ptr<std::atomic<bool>> Alive;
    TfrmGridView* View = nullptr;
    uint64_t Serial = 0;

    // Completion callback of a write. The flag is tested on the main thread, where the window's
    // own code runs, so the window cannot go away between the test and WriteDone. The ticket is
    // deleted here, after its one use; WriteBits deletes it only when no completion will come.
    static void Done(void* object, int result)
    {
        auto* t = static_cast<TWriteTicket*>(object);
        auto apply = [t, result] {
            std::shared_ptr<std::atomic<bool>> alive = t->Alive.lock();
            if (alive && *alive) {
                t->View->WriteDone(t->Serial, result);
            } else {
                TRACE_PLACE("TWriteTicket::Done", "FormGridView");
                TraceMessage(0, "grid : bit write %llu completed after its window closed, dropped",
                             static_cast<unsigned long long>(t->Serial));
            }
            delete t;
        };
        if (vqx::IsMainThread())
            apply();
        else
            vqx::PostToMainThread(apply);
    }
};

}  // namespace

// The position in this list is the text's number in Text, ApplyTexts and ShowBitEditor, and in the
// language section too: 22 is OK, 27 the question about a tag shown twice. Add new texts at the
// end, or the numbers used below point at the wrong ones.
const char* const kBuiltinTexts[] = {
    "Grid View", "No", "Tag Name", "Value", "Max", "Min", "Average", "Delete", "Delete All", "Unit", "Time",
    "Show Update", "Reset Max/Min/Average", "Move Up", "Move Down", "Device", "General", "Name", "About", "ID",
    "Config", "Update Interval", "OK", "Cancel", "Bit Data", "DEC", "HEX",
    "is already in the grid. Add it again?", "Row Color...", "Default Row Color"};
const int kBuiltinTextCount = int(sizeof kBuiltinTexts / sizeof kBuiltinTexts[0]);
constexpr int kLeastWidth = 200;
constexpr int kLeastHeight = 100;

// ---------------------------------------------------------------- delegate

TGridDelegate::TGridDelegate(TfrmGridView* view) : QStyledItemDelegate(view), m_view(view) {}

void TGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    m_view->PaintCell(p, option, index);
}

QSize TGridDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // The row pointer is stored in column 0 only, so an index of another column goes through its
    // sibling there.
    const TLinkIOData2* row = static_cast<TLinkIOData2*>(index.siblingAtColumn(0).data(Qt::UserRole).value<void*>());
    // A bit word needs two lines of lamps, 20 pixels each. HitBit relies on that 20 to tell the
    // upper line from the lower one.
    return QSize(40, row && m_view->IsBitTag(row) ? 40 : 20);
}

// ---------------------------------------------------------------- construction

TfrmGridView::TfrmGridView(QWidget* owner) : TScreenWindow(owner), FAlive(std::make_shared<std::atomic<bool>>(true))
{
    setObjectName("frmGridView");
    setWindowTitle("Grid View");
    resize(720, 290 + (CaptionBar() ? CaptionBar()->sizeHint().height() : 0));
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);

    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    vst = MakeTagList(ClientArea(), {"No", "Device", "Tag Name", "Time", "Value", "Unit", "Max", "Min", "Average"},
                      kDefaultColumnWidths,
                      "QTreeWidget{background:#808080; color:white;} QHeaderView::section{background:#000080; "
                      "color:white; font-weight:bold; height:20px; border:1px solid #404040;}");
    // Bit rows are twice as high as the others, so the tree must ask the delegate for the height
    // row by row.
    vst->setUniformRowHeights(false);
    // The view does not take ownership of its delegate; the parent passed here frees it.
    vst->setItemDelegate(new TGridDelegate(this));
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(vst);
    connect(vst, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu->popup(vst->viewport()->mapToGlobal(p)); });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this] { vstDblClick(); });

    FUnitWatch = screens::WatchUnits(this, Rows, &TLinkIOData2::TagEntry, [this] { vst->viewport()->update(); });
    TimerAlarm = MakeTimer("TimerAlarm", 1000);
    connect(TimerAlarm, &QTimer::timeout, this, &TfrmGridView::TimerAlarmTimer);
    TimerCellUpdate = MakeTimer("TimerCellUpdate", 100);
    connect(TimerCellUpdate, &QTimer::timeout, this, &TfrmGridView::TimerCellUpdateTimer);

    TRACE_PLACE("TfrmGridView::FormCreate", kTraceFile);
    TraceMessage(0, "Grid Parent : %p", static_cast<void*>(parentWidget()));
    BuildMenu();
    Connected = false;
    Running = false;
    // Owned by this window through a plain pointer. The destructor frees it, unless the worker has
    // not ended.
    ReadMap = new vqx::TReadMapFile(nullptr);
    Interval = 1000;
    // Stored smaller (down to 1 x 1), the window still shows its caption, headings and rows.
    setMinimumSize(kLeastWidth, std::max(kLeastHeight, QWidget::layout()->totalMinimumSize().height()));
}

TfrmGridView::~TfrmGridView()
{
    // The order matters. FAlive goes false first, so late write completions are dropped; then the
    // run is stopped and the worker joined. The rows go while ReadMap still exists, because
    // DeleteRows takes their entries out of it.
    hide();
    *FAlive = false;
    DAQStop();
    Connected = false;
    // A worker that would not end may still read the map: the reader is left to it.
    const bool ended = DestroyDAQThread();
    // A copy, because DeleteRows shrinks Rows while it walks the list it was given.
    std::vector<TLinkIOData2*> all = Rows;
    DeleteRows(all);
    if (ended)
        delete ReadMap;
    ReadMap = nullptr;
}

void TfrmGridView::BuildMenu()
{
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    // The office look of the pop-up menus.
    PopupMenu->setStyleSheet(
        "QMenu{background:#FAFAFA; color:#6E1400; border:1px solid #C5C6C5;}"
        "QMenu::item{padding:2px 8px 2px 30px;} QMenu::item:selected{background:#CBD6E6;}"
        "QMenu::item:disabled{color:#D8C5DE;} QMenu::separator{height:1px; background:#C5C6C5; margin:3px 6px;}");
    auto add = [this](const char* name, const char* text) {
        auto* a = PopupMenu->addAction(QString::fromUtf8(text));
        a->setObjectName(name);
        return a;
    };
    IO1 = add("IO1", "Delete");
    IO2 = add("IO2", "Delete");
    PopupMenu->addSeparator();
    miUpdate = add("miUpdate", "Delete");
    miUpdate->setCheckable(true);
    miUpdate->setChecked(true);
    miInitValue = add("miInitValue", "Delete");
    PopupMenu->addSeparator();
    N3 = add("N3", "확장하기");
    N3->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    N4 = add("N4", "확장하기");
    N4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    PopupMenu->addSeparator();
    miRowColor = add("miRowColor", "행 색상...");
    miDefaultColor = add("miDefaultColor", "기본 행 색상");
    // With this context a shortcut works only while the focus is in the widget that holds it or in
    // a child, so several grids in one window do not compete for the same keys.
    for (QAction* a : PopupMenu->actions())
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(IO1, &QAction::triggered, this, &TfrmGridView::IO1Click);
    connect(IO2, &QAction::triggered, this, &TfrmGridView::IO2Click);
    connect(miUpdate, &QAction::triggered, this, &TfrmGridView::miUpdateClick);
    connect(miInitValue, &QAction::triggered, this, &TfrmGridView::miInitValueClick);
    connect(N3, &QAction::triggered, this, &TfrmGridView::N3Click);
    connect(N4, &QAction::triggered, this, &TfrmGridView::N4Click);
    connect(miRowColor, &QAction::triggered, this, &TfrmGridView::RowColorClick);
    connect(miDefaultColor, &QAction::triggered, this, &TfrmGridView::DefaultColorClick);
}

// Answers true even when there was no row to move.
bool TfrmGridView::MoveSelectedRow(bool up)
{
    up ? N3Click() : N4Click();
    return true;
}

// ---------------------------------------------------------------- language

std::string TfrmGridView::Text(int k) const { return screens::LanguageText(Texts, kBuiltinTexts, kBuiltinTextCount, k); }

void TfrmGridView::SetLanguage(TXmlNode languageNode)
{
    QFont f = vst->font();
    f.setStyleStrategy(QFont::PreferDefault);
    vst->setFont(f);
    (void)LanguageCharset(GetLocalLanguage());
    Texts.Clear();
    for (const std::string& t : SectionTexts(languageNode, "_1005"))
        Texts.Add(t);
    // A section that is too short is traced but still used: the captions it lacks stay as they
    // are.
    if (Texts.Count > 0 && Texts.Count < kBuiltinTextCount) {
        TRACE_PLACE("TfrmGridView::SetLanguage", kTraceFile);
        TraceMessage(2, "grid : language section _1005 holds %d of %d texts", Texts.Count, kBuiltinTextCount);
    }
    if (Texts.Count > 0) {
        setWindowTitle(QString::fromStdString(Text(0)));
        if (RuiTree && RuiNode)
            RuiTree->RepaintNode(RuiNode);
        ApplyTexts();
    }
}

void TfrmGridView::ApplyTexts()
{
    // Only texts the section holds replace the built-in captions.
    auto set = [this](int k, auto&& apply) {
        if (k < Texts.Count)
            apply(QString::fromStdString(Texts.Items[k]));
    };
    // Gives the text number for each column from left to right: column 1 takes text 15, Device,
    // and column 3 takes text 10, Time.
    const int columnTexts[kColumnCount] = {1, 15, 2, 10, 3, 9, 4, 5, 6};
    for (int c = 0; c < kColumnCount; ++c)
        set(columnTexts[c], [this, c](const QString& t) { vst->headerItem()->setText(c, t); });
    const std::pair<QAction*, int> items[] = {{IO1, 7}, {IO2, 8}, {miUpdate, 11}, {miInitValue, 12},
                                              {N3, 13}, {N4, 14}, {miRowColor, 28}, {miDefaultColor, 29}};
    for (const auto& [a, k] : items)
        set(k, [a = a](const QString& t) { a->setText(t); });
}

// ---------------------------------------------------------------- run

bool TfrmGridView::ConnectStep()
{
    SetDeleteEnabled(true);
    // The reader starts empty; DAQRun enters the tags again in row order.
    ReaderClear();
    Running = false;
    Connected = true;
    return true;
}

void TfrmGridView::SetDeleteEnabled(bool on)
{
    IO1->setEnabled(on);
    IO2->setEnabled(on);
}

bool TfrmGridView::MakeDAQThread()
{
    // DestroyDAQThread leaves both events set. Without the reset a new worker would find them
    // signalled from the start.
    FWake.Reset();
    FPause.Reset();
    FGate.Release();
    FWorker = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& self) { WorkerLoop(self); });
    FWorker->StopTimeoutMs = 5000;
    TRACE_PLACE("TfrmGridView::MakeDAQThread", kTraceFile);
    TraceMessage(0, "make thread grid");
    if (!FWorker->Start())
        return false;  // told by the worker's own trace line
    TraceMessage(0, "start thread grid");
    return true;
}

// True when no worker is left. On false the worker may still be reading, so the caller must not
// close, refill or free ReadMap. Both events are set before the join, so a worker waiting on
// either one wakes up and can end.
bool TfrmGridView::DestroyDAQThread()
{
    if (!FWorker)
        return true;
    TRACE_PLACE("TfrmGridView::DestroyDAQThread", kTraceFile);
    TraceMessage(0, "destroy daq thread grid");
    FWake.Set();
    FPause.Set();
    if (!screens::JoinWorker(FWorker, "grid"))
        return false;
    TraceMessage(0, "stop thread grid");
    TraceMessage(0, "close thread grid");
    return true;
}

void TfrmGridView::WorkerLoop(vqx::TWorkerThread& self)
{
    // The first step only collects bytes. The second takes all that has gathered and applies it;
    // it repaints cells and reads a menu check, so it has to run where widgets may be used.
    screens::RunKeptPasses(
        self, FLoop, [this] { TakePull(false); },
        [this] {
            TPull pulled = TakePull(true);
            ApplyPass(pulled);
        });
}

// Joins a newer pull to one not applied yet. The bytes are appended behind the older ones, so the
// stream stays in order and no part of a record is lost: 3 bytes held and 5 new ones make 8. Of
// the state only the newer one counts.
void TfrmGridView::MergePull(TPull& held, TPull& newer)
{
    // Matched by row: a row deleted between the two pulls leaves the newer one shorter.
    for (TPulledRow& n : newer) {
        auto it = std::find_if(held.begin(), held.end(), [&](const TPulledRow& h) { return h.Row == n.Row; });
        if (it == held.end()) {
            held.push_back(std::move(n));
            continue;
        }
        it->State = n.State;
        it->Bytes.insert(it->Bytes.end(), n.Bytes.begin(), n.Bytes.end());
    }
}

// Copies what the worker needs from the rows, so that it does not walk Rows while the window
// changes it. It takes no lock itself: call it with FReadLock held, and again whenever a row
// leaves or a ReaderIndex changes during a run.
void TfrmGridView::MakeSources()
{
    FSources.clear();
    for (TLinkIOData2* r : Rows)
        FSources.push_back({r, r->ReaderIndex, r->IO() ? r->IO()->EnableState : nullptr});
}

// With take false, reads the maps and adds the result to FPending, returning nothing. With take
// true, reads nothing and hands over all that was pending. The lock covers both, so a pull is
// either wholly in the result or wholly left for the next one.
TfrmGridView::TPull TfrmGridView::TakePull(bool take)
{
    const std::lock_guard lock(FReadLock);
    if (!take) {
        TPull newer = PullMaps();
        MergePull(FPending, newer);
        return {};
    }
    TPull out = std::move(FPending);
    // A moved-from vector is valid but its content is unspecified, so it is emptied by hand.
    FPending.clear();
    return out;
}

// Needs FReadLock held, as TakePull does. The bytes are copied out of the reader, so they can be
// taken apart later without the lock.
TfrmGridView::TPull TfrmGridView::PullMaps()
{
    const bool everyMap = Pass == psDouble;  // the 8-byte pass reads whatever the state word says
    TPull out;
    out.reserve(FSources.size());
    for (const TPullSource& src : FSources) {
        TPulledRow p;
        p.Row = src.Row;
        // Read atomically, because another thread may write the state word meanwhile. A row
        // without such a word counts as enabled.
        p.State = src.State ? std::atomic_ref<int32_t>(*src.State).load(std::memory_order_relaxed) : 1;
        if (p.State != 0 || everyMap) {
            int length = 0;
            if (const uint8_t* bytes = ReadMap->GetData(src.ReaderIndex, length); bytes && length > 0)
                p.Bytes.assign(bytes, bytes + length);
        }
        // Rows without bytes are passed on too, so that RecordPass still learns of a changed
        // state.
        out.push_back(std::move(p));
    }
    return out;
}

bool TfrmGridView::DAQRun()
{
    if (Running)
        return true;
    // An empty grid counts as running but has no worker, no timers and no open map. DAQStop copes
    // with that, since DestroyDAQThread answers true when there is no worker.
    if (Rows.empty()) {
        Running = true;
        return true;
    }
    // A worker of the last run that has not ended still reads the map as it was.
    if (!DestroyDAQThread())
        return false;
    // The reader is filled anew in row order, so entry i belongs to row i. Rows may have been
    // moved or added since the last run.
    ReaderClear();
    for (int i = 0; i < RowCount(); ++i) {
        TLinkIOData2* r = Rows[size_t(i)];
        ReaderAdd(r->IO());
        r->ReaderIndex = i;
        // kNoMin and kNoMax stand for "no value yet": CellText shows a dash for them.
        r->MinValue = kNoMin;
        r->MaxValue = kNoMax;
        r->AvgValue = 0;
        r->HasAvgValue = false;
        r->Alarm = false;
        r->Updated = false;
        r->LastState = StateOf(r->IO());
        r->Carry.Clear();
    }
    TRACE_PLACE("TfrmGridView::DAQRun", kTraceFile);
    TraceMessage(0, "open grid viewer readmap");
    if (ReadMap->Open() == 0) {
        SetDeleteEnabled(false);
        ReadMap->Close();
        TRACE_PLACE("TfrmGridView::DAQRun", kTraceFile);
        TraceMessage(2, "panel grid ReadMap fail!");
        return false;
    }
    // The first row whose header can be read chooses the pass; none: records.
    Pass = psRecord;
    for (int i = 0; i < RowCount(); ++i)
        if (TDAQMapHeader* h = ReadMap->GetHeader(i)) {
            Pass = h->TypeId == 70 ? psDouble : psRecord;
            break;
        }
    {
        // The sources are made and old bytes dropped in one locked step, so bytes from an earlier
        // run cannot be merged with those of this one.
        const std::lock_guard lock(FReadLock);
        MakeSources();
        FPending.clear();
    }
    SetDeleteEnabled(false);
    TimerAlarm->start();
    FUnitWatch->Start();
    TimerCellUpdate->start();
    ++FGeneration;
    Running = true;
    RepaintAll();
    // A first pass on this thread fills the cells without waiting for the worker. Running must be
    // true by now, or ReadPass returns at once, and the worker is not started yet, so nobody else
    // uses the reader.
    ReadPass();
    // Without its reader the grid would show a run that never updates: the start is undone.
    if (!MakeDAQThread()) {
        // DAQStop does its work only while Running is true, so the flag must still be set here.
        DAQStop();
        TRACE_PLACE("TfrmGridView::DAQRun", kTraceFile);
        TraceMessage(4, "grid DAQRun fail : no thread to read the map");
        return false;
    }
    return true;
}

// Ends a run; does nothing when none is on. The timers stop first, then Running goes false, then
// the worker is joined. If it will not end, the map stays open and DAQRun tries the join again
// before it touches the reader.
void TfrmGridView::DAQStop()
{
    if (!Running)
        return;
    TimerAlarm->stop();
    FUnitWatch->Stop();
    TimerCellUpdate->stop();
    Running = false;
    ++FGeneration;
    // The map's buffers are the worker's until it has ended.
    if (DestroyDAQThread()) {
        const std::lock_guard lock(FReadLock);
        FPending.clear();
        ReadMap->Close();
    }
    SetDeleteEnabled(true);
    BlinkPhase = false;
    for (TLinkIOData2* r : Rows)
        r->Updated = false;
    RepaintAll();
}

// Pulls and applies in one go on the calling thread. Bytes the worker has left pending are taken
// along, ahead of the new ones.
void TfrmGridView::ReadPass()
{
    if (!Running || Pass == psNone)
        return;
    TakePull(false);
    TPull pulled = TakePull(true);
    ApplyPass(pulled);
}

void TfrmGridView::ApplyPass(TPull& pulled)
{
    ++Passes;
    if (Pass == psDouble)
        DoublePass(pulled);
    else if (Pass == psRecord)
        RecordPass(pulled);
}

// Turns the bytes of each row into its newest record and from that into value, texts, alarm and
// statistics. A row drops out early when it is gone, disabled, without a full record or with an
// invalid one; the last value then stays as it was.
void TfrmGridView::RecordPass(TPull& pulled)
{
    for (TPulledRow& p : pulled) {
        // A row deleted since the pull is left out.
        if (std::find(Rows.begin(), Rows.end(), p.Row) == Rows.end())
            continue;
        TLinkIOData2* r = p.Row;
        const TIOList* io = r->IO();
        const int state = p.State;
        // Repainted on a change of state alone, because CellText blanks the time and value of a
        // disabled row.
        if (state != r->LastState) {
            r->LastState = state;
            RepaintRow(r);
        }
        if (state == 0) {
            // A disabled row must not go on blinking, and bytes pulled before it was disabled are
            // not evaluated.
            if (r->Alarm) {
                r->Alarm = false;
                RepaintRow(r);
            }
            continue;
        }
        TDAQData d;
        // No record to show in this pass: the row keeps its last value, time and alarm.
        if (!r->Carry.Newest(p.Bytes.data(), int(p.Bytes.size()), d))
            continue;
        if (d.Valid == 0) {
            if (r->Alarm) {
                r->Alarm = false;
                RepaintRow(r);
            }
            continue;
        }
        r->LastValue = d.Value;
        r->TimeText = DateTimeText(d.Time);
        r->StatusText = RecordText(d);
        r->Decimals = d.Decimals;
        if (miUpdate->isChecked())
            r->Updated = true;
        r->LastUpdateTick = TickCount();
        // Alarm, minimum, maximum and average are kept for analog rows only; the others just show
        // the new value.
        if (!IsAnalog(io)) {
            RepaintRow(r);
            continue;
        }
        // The record's Decimals also carries a status: -1 raises the alarm, and -2 leaves the
        // alarm as it is. In both cases d.Value stays out of the statistics.
        if (r->Decimals == -1) {
            r->Alarm = true;
        } else if (r->Decimals != -2) {
            const double v = d.Value;
            if (v < r->MinValue)
                r->MinValue = v;
            if (v > r->MaxValue)
                r->MaxValue = v;
            if (!r->HasAvgValue) {
                r->AvgValue = v;
                r->HasAvgValue = true;
            } else {
                // Not the arithmetic mean: each new value counts for half. The values 10, 20 and
                // 40 give 10, then 15, then 27.5. HasAvgValue lets the first value stand alone
                // instead of being halved against 0.
                r->AvgValue = (r->AvgValue + v) * 0.5;
            }
            r->Alarm = false;
        }
        RepaintRow(r);
    }
}

// The pass for maps that hold bare 8-byte values. These bring no status or decimals of their own,
// so the status text is cleared and the decimals come from the tag.
void TfrmGridView::DoublePass(TPull& pulled)
{
    for (TPulledRow& p : pulled) {
        if (std::find(Rows.begin(), Rows.end(), p.Row) == Rows.end())
            continue;
        TLinkIOData2* r = p.Row;
        double v = 0;
        if (!r->Carry.NewestDouble(p.Bytes.data(), int(p.Bytes.size()), v))
            continue;
        const TIOList* io = r->IO();
        r->LastValue = v;
        r->StatusText.clear();
        r->Decimals = io ? io->Decimals : 0;
        // IsAnalog has already refused a null tag, so io can be used here without another test.
        if (IsAnalog(io) && io->Decimals != -1) {
            r->MinValue = std::min(r->MinValue, v);
            r->MaxValue = std::max(r->MaxValue, v);
            r->AvgValue = r->HasAvgValue ? (r->AvgValue + v) * 0.5 : v;
            r->HasAvgValue = true;
        }
        RepaintRow(r);
    }
}

void TfrmGridView::TimerAlarmTimer()
{
    if (!Running) {
        TimerAlarm->stop();
        BlinkPhase = false;
        RepaintAll();
        return;
    }
    // Flips once per timer tick, so an alarm cell is pink on every second tick. Only rows in alarm
    // need painting for it.
    BlinkPhase = !BlinkPhase;
    for (TLinkIOData2* r : Rows)
        if (r->Alarm)
            RepaintRow(r);
}

void TfrmGridView::TimerCellUpdateTimer()
{
    if (!Running) {
        TimerCellUpdate->stop();
        return;
    }
    if (!miUpdate->isChecked())
        return;
    const uint32_t now = TickCount();
    // The update mark goes more than 300 ms after the last value; at a tick of 100 ms that is
    // roughly 300 to 400 ms. The unsigned difference survives a wrap: last 4294967200 and now 200
    // give 296, so the mark stays. A row whose unit state is not 1 keeps its mark.
    for (TLinkIOData2* r : Rows)
        if (r->Updated && UnitStateOf(r->TagEntry) == 1 && now - r->LastUpdateTick > 300) {
            r->Updated = false;
            RepaintRow(r);
        }
}

// ---------------------------------------------------------------- cells and painting

bool TfrmGridView::IsBitTag(const TLinkIOData2* row) const { return row && row->IO() && row->IO()->VarType == 12; }

// The text of one cell, used for painting and for the copied table alike. A row without a tag
// gives an empty text in all columns.
std::string TfrmGridView::CellText(const TLinkIOData2* row, int column) const
{
    const TIOList* io = row ? row->IO() : nullptr;
    if (!io)
        return {};
    const int state = StateOf(io);
    const bool analog = IsAnalog(io);
    const bool items = HasListItems(io);
    switch (column) {
    case 0: {
        // The number shown is the row's place in Rows plus one, looked up anew each time, so it
        // stays right after moves and deletions.
        const auto it = std::find(Rows.begin(), Rows.end(), row);
        return std::to_string(int(it - Rows.begin()) + 1);
    }
    case 1: {
        const TDeviceXMLData* d = DescriptionOf(row->TagEntry);
        return d ? d->ProductName : std::string();
    }
    case 2: return io->TagName;
    case 3: return state != 0 ? row->TimeText : std::string();
    case 4:
        if (state == 0)
            return {};
        if (io->SignalKind == 2 || io->SignalKind == 3)
            return items ? ListText(io, row->LastValue) : std::string();
        if (!analog)
            return {};
        if (items)
            return ListText(io, row->LastValue);
        // The record carries a status instead of a number, so its text is shown in place of the
        // value.
        if (row->Decimals == -1 || row->Decimals == -2)
            return row->StatusText;
        // Blanks only: PaintCell draws lamps for these words, so the digits would matter to nobody
        // but the copied table.
        if (io->VarType == 12)
            return "     ";
        if (HasListTable(io) && (io->Decimals == -1 || io->Decimals == -2))
            return row->StatusText;
        return FixedText(row->LastValue, io->Decimals);
    case 5: return analog ? io->UnitText : std::string("-");
    case 6:
    case 7:
    case 8: {
        if (items)
            return "-";
        if (!analog)
            return column == 6 && HasListTable(io) ? std::string() : std::string("-");
        if (io->VarType == 12)
            return "-";
        const double v = column == 6 ? row->MaxValue : column == 7 ? row->MinValue : row->AvgValue;
        // The average has no "no value" mark of its own. MaxValue changes with the first value, so
        // it answers for both columns 6 and 8.
        const bool none = column == 7 ? row->MinValue == kNoMin : row->MaxValue == kNoMax;
        if (none)
            return "-";
        if (io->Decimals == -1 || io->Decimals == -2)
            return column == 8 && HasListTable(io) ? row->StatusText : std::string();
        return FixedText(v, io->Decimals);
    }
    default: return {};
    }
}

TLinkIOData2* TfrmGridView::RowOf(const QTreeWidgetItem* item) const
{
    return item ? static_cast<TLinkIOData2*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Paints in layers, the later over the earlier: row colour, update mark, alarm, grid lines, then
// lamps or text. A colour chosen by the user replaces the alternating greys, and selection only
// darkens it, so the row stays recognisable.
void TfrmGridView::PaintCell(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TLinkIOData2* row = static_cast<TLinkIOData2*>(index.siblingAtColumn(0).data(Qt::UserRole).value<void*>());
    if (!row)
        return;
    const int column = index.column();
    const QRect cell = option.rect;
    const int place = index.row();
    QColor back = row->UserColor ? Bgr(row->RowColor) : place % 2 == 1 ? Bgr(kOddRowGrey) : QColor(128, 128, 128);
    if (option.state & QStyle::State_Selected)
        back = back.darker(140);
    p->fillRect(cell, back);
    const bool connected = UnitStateOf(row->TagEntry) == 1;
    // During a run a row without connection does not show the mark, since its value is not fresh.
    if (column == 3 && row->Updated && !(Running && !connected))
        p->fillRect(cell, Bgr(kUpdateGrey));
    if (column == 4 && row->Alarm && BlinkPhase && connected)
        p->fillRect(cell, Bgr(kAlarmPink));
    p->setPen(QColor(64, 64, 64));
    p->drawLine(cell.bottomLeft(), cell.bottomRight());
    p->drawLine(cell.topRight(), cell.bottomRight());
    if (column == 4 && IsBitTag(row)) {
        PaintBitCell(*p, cell, row);
        return;
    }
    QColor text = column == 4 ? QColor(255, 255, 0) : QColor(Qt::white);
    if (Running && !connected)
        text = Bgr(kSilver);
    p->setPen(text);
    int align = Qt::AlignVCenter;
    align |= column == 3 || column == 5 ? Qt::AlignHCenter : column == 4 || column >= 6 ? Qt::AlignRight : Qt::AlignLeft;
    p->setFont(option.font);
    p->drawText(cell.adjusted(3, 0, -3, 0), align, QString::fromStdString(CellText(row, column)));
}

// Gives the bit under a point measured from the cell's top left corner, or -1 to the right of the
// lamps. Lamps stand 8 pixels apart: at x 30, y 25 the offset is 27, column 3, lower line, so 15 -
// 3 is bit 12. Points 0 to 2 pixels from the left edge fall on the first lamp. Keep it in step
// with PaintBitCell.
int TfrmGridView::HitBit(int x, int y)
{
    int e = x - 3;
    if (e < 0)
        e = x + 4;
    if (e >= 64)
        return -1;
    return y < 20 ? 7 - e / 8 : 15 - e / 8;
}

void TfrmGridView::PaintBitCell(QPainter& p, const QRect& cell, const TLinkIOData2* row) const
{
    const TIOList* io = row->IO();
    const bool live = Running && StateOf(io) != 0;
    const bool output = io->SignalKind == 1;
    const int half = cell.height() / 2;
    QFont f = p.font();
    f.setPointSize(9);
    p.setFont(f);
    p.setPen(io->SignalKind != 0 ? QColor(255, 255, 0) : QColor(0, 255, 0));
    const int v = int(row->LastValue);
    char low[8] = "--", high[8] = "--";
    // The low byte stands beside the upper line of lamps and the high byte beside the lower one.
    // Dashes stay when the grid is stopped or the row disabled.
    if (live) {
        std::snprintf(low, sizeof low, "%02X", v & 0xFF);
        std::snprintf(high, sizeof high, "%02X", (v >> 8) & 0xFF);
    }
    const QFontMetrics fm(f);
    p.drawText(QPoint(cell.right() - 20, cell.top() + 3 + fm.ascent()), QString::fromLatin1(low));
    p.drawText(QPoint(cell.right() - 20, cell.top() + half + 3 + fm.ascent()), QString::fromLatin1(high));
    p.setPen(Qt::NoPen);
    for (int n = 0; n < 16; ++n) {
        // Bits run from 15 down. The first eight go to the lower line, the rest to the upper: n 3
        // is bit 12 in column 3 of the lower line, 26 pixels from the left, which is where HitBit
        // finds it.
        const int bit = 15 - n;
        const int col = n % 8;
        const int rowTop = cell.top() + (n < 8 ? half : 0);
        const int left = cell.left() + 8 * col + 2;
        const QRect lamp(QPoint(left, rowTop + 2), QPoint(left + 7 - 1, rowTop + half - 1 - 1));
        QColor c = Bgr(kLampOff);
        if (live)
            c = (v >> bit) & 1 ? (output ? QColor(255, 0, 0) : QColor(0, 255, 0))
                               : QApplication::palette().color(QPalette::Light);
        // The shadow of an output lamp is drawn first, one pixel down and right, so that the lamp
        // covers all but its edge.
        if (output)
            p.fillRect(lamp.translated(1, 1), Qt::black);
        p.fillRect(lamp, c);
    }
}

void TfrmGridView::RepaintRow(const TLinkIOData2* row)
{
    if (row && row->Node)
        vst->viewport()->update(vst->visualItemRect(row->Node));
}

void TfrmGridView::RepaintAll() { vst->viewport()->update(); }

// ---------------------------------------------------------------- rows

bool TfrmGridView::vstDragOver(const QDropEvent* e) const { return !Running && screens::IsTagDrag(e, IOTree); }

void TfrmGridView::vstDragDrop()
{
    // Tested again at the drop itself. No tags are taken during a run, because the reader's
    // entries are made at its start.
    if (!IOTree || IOTree->TreeTag() != IDAQTree::kTreeTag || Running)
        return;
    AddTagRecords(IOTree->Selected(), IOTree);
}

void TfrmGridView::AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source)
{
    WalkTags(selected, 0, source);
}

// Supplies the rules and actions for adding tags; the shared walk calls them. A tag is skipped,
// asked about or added according to Takes and Shown. The answer to a question comes through a
// callback, so the walk gets its own list, moved in, and does not depend on the caller's.
void TfrmGridView::WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source)
{
    auto shown = [this](const TIONodeData* rec) {
        return std::any_of(Rows.begin(), Rows.end(), [rec](const TLinkIOData2* r) { return r->TagEntry == rec; });
    };
    screens::TTagWalk how;
    // A digital tag shown already is skipped without a question.
    how.Takes = [shown](const TIONodeData* rec) {
        const TIOList* io = rec->IOPoint;
        return io && io->SignalKind != 5 && !((io->SignalKind == 1 || io->SignalKind == 3) && shown(rec));
    };
    how.Shown = shown;
    how.Ask = [this](TIONodeData* rec, std::function<void(bool)> done) {
        const std::string text = "<p><b><font size=\"4\">" + rec->IOPoint->TagName + "</font></b></p>" + Text(27);
        OpenMsgConfirm(text, Text(22), Text(23), 1, 0, this, std::move(done));
    };
    how.Add = [this](TIONodeData* rec) { AppendRow(rec); };
    // Adding is barred while the grid runs, also when a run starts between two tags.
    how.Busy = [this] { return Running.load(); };
    how.Begin = [this] { vst->setUpdatesEnabled(false); };
    how.End = [this] {
        vst->setUpdatesEnabled(true);
        NotifyChanged();
    };
    screens::WalkTags(how, std::move(walk), from, source);
}

// Makes a row at the end of the grid. The row is allocated here and held by Rows; the tree item
// carries its address in column 0, which is how painting and mouse handling get back to it. No
// reader entry is made: DAQRun does that.
TLinkIOData2* TfrmGridView::AppendRow(TIONodeData* rec)
{
    auto* row = new TLinkIOData2;
    row->TagEntry = rec;
    row->Node = new QTreeWidgetItem(vst);
    row->Node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(row)));
    // Taken before the push_back, so it equals the place the new row is about to get.
    row->ReaderIndex = RowCount();
    row->LastState = StateOf(row->IO());
    Rows.push_back(row);
    return row;
}

std::vector<TLinkIOData2*> TfrmGridView::SelectedRows() const
{
    std::vector<TLinkIOData2*> out;
    for (TLinkIOData2* r : Rows)
        if (r->Node && r->Node->isSelected())
            out.push_back(r);
    return out;
}

// Takes rows out of the reader, the list and the tree. Do not pass Rows itself, since it shrinks
// meanwhile; callers pass a copy or a selection.
void TfrmGridView::DeleteRows(const std::vector<TLinkIOData2*>& rows)
{
    // A running worker reads the reader's entries: they change between its passes only.
    const std::lock_guard lock(FReadLock);
    screens::FreeRows(Rows, rows, [this](const TLinkIOData2* r) {
        // vstFreeNode: the tag's entry leaves the reader.
        if (ReadMap)
            ReaderDelete(r->IO());
        if (PendingRow == r) {
            // A write still in flight for this row is dropped when it completes.
            PendingRow = nullptr;
            PendingEditor = false;
        }
    });
    // Deleted entries shift the later ones, so the indexes must be found again before the sources
    // are made. Without new sources a running worker would go on reading with old indexes for rows
    // that are gone.
    RenumberReader();
    if (Running)
        MakeSources();
    RepaintAll();
}

// Gives each row the first free entry of its own tag, in the order of the old indexes. Take rows
// A, B, A with entries 0, 1, 2: after the first row goes, the entries are A, B. Row B keeps 1 and
// the remaining A moves from 2 to 0.
void TfrmGridView::RenumberReader()
{
    // Every row reads an entry of its own tag, and two rows of one tag read different entries.
    std::vector<TLinkIOData2*> byOld = Rows;
    std::stable_sort(byOld.begin(), byOld.end(),
                     [](const TLinkIOData2* a, const TLinkIOData2* b) { return a->ReaderIndex < b->ReaderIndex; });
    std::vector<bool> taken(FReaderTags.size(), false);
    for (TLinkIOData2* r : byOld) {
        int found = -1;
        for (size_t i = 0; i < FReaderTags.size() && found < 0; ++i)
            if (!taken[i] && FReaderTags[i] == r->IO())
                found = int(i);
        // No entry for this tag, as for a row added since the reader was last filled; DAQRun will
        // number it.
        if (found < 0)
            continue;
        taken[size_t(found)] = true;
        if (r->ReaderIndex != found) {
            r->ReaderIndex = found;
            // Carried bytes belong to the old entry and must not be joined to those of another
            // one.
            r->Carry.Clear();
        }
    }
}

// FReaderTags mirrors the reader's entries in the same order, and RenumberReader trusts it. Change
// the two only together.
void TfrmGridView::ReaderAdd(TIOList* io)
{
    ReadMap->Add(io);
    FReaderTags.push_back(io);
}

void TfrmGridView::ReaderDelete(TIOList* io)
{
    ReadMap->Delete(io);
    // Searched from the end, so of two entries for one tag the later leaves the mirror. The mirror
    // fits only while the reader's Delete drops the same one.
    for (size_t i = FReaderTags.size(); i-- > 0;)
        if (FReaderTags[i] == io) {
            FReaderTags.erase(FReaderTags.begin() + std::ptrdiff_t(i));
            break;
        }
}

void TfrmGridView::ReaderClear()
{
    ReadMap->Clear();
    FReaderTags.clear();
}

void TfrmGridView::IO1Click()
{
    DeleteRows(SelectedRows());
    NotifyChanged();
}

void TfrmGridView::IO2Click()
{
    vst->selectAll();
    std::vector<TLinkIOData2*> all = Rows;
    DeleteRows(all);
    NotifyChanged();
}

void TfrmGridView::DeleteIO(TIONodeData* rec)
{
    // Collected first, because DeleteRows changes Rows. One tag may have several rows, and all of
    // them go.
    std::vector<TLinkIOData2*> gone;
    for (TLinkIOData2* r : Rows)
        if (r->TagEntry == rec)
            gone.push_back(r);
    if (!gone.empty())
        DeleteRows(gone);
}

void TfrmGridView::miUpdateClick()
{
    // The action has flipped its check already when triggered from the menu.
    for (TLinkIOData2* r : Rows)
        if (r->Updated) {
            r->Updated = false;
            RepaintRow(r);
        }
    NotifyChanged();
}

void TfrmGridView::miInitValueClick()
{
    // The statistics start over: the next valid value of an analog row becomes its average
    // outright.
    for (TLinkIOData2* r : Rows) {
        r->MinValue = kNoMin;
        r->MaxValue = kNoMax;
        r->AvgValue = 0;
        r->HasAvgValue = false;
    }
}

void TfrmGridView::MoveRow(int from, int to)
{
    if (screens::MoveListRow(Rows, vst, from, to))
        RepaintAll();
}

void TfrmGridView::N3Click()
{
    if (screens::MoveFirstSelected(vst, true, [this](int from, int to) { MoveRow(from, to); }))
        NotifyChanged();
}

void TfrmGridView::N4Click()
{
    if (screens::MoveFirstSelected(vst, false, [this](int from, int to) { MoveRow(from, to); }))
        NotifyChanged();
}

void TfrmGridView::RowColorClick()
{
    // The rows selected now are coloured when the colour comes.
    auto apply = [this](TColor c) {
        // The selection is read when the colour arrives, not when the dialog opens.
        for (TLinkIOData2* r : SelectedRows()) {
            r->UserColor = true;
            r->RowColor = c;
        }
        RepaintAll();
        NotifyChanged();
    };
    // A handler set in RunColorDialog replaces the dialog and gets the same apply function.
    if (RunColorDialog) {
        RunColorDialog(apply);
        return;
    }
    auto* d = new QColorDialog(Qt::white, this);
    OpenForAnswer(d, this, [apply, d](int rc) {
        const QColor q = d->selectedColor();
        // A cancelled dialog leaves the rows as they are.
        if (rc == QDialog::Accepted && q.isValid())
            apply(QColorToColor(q));
    });
}

void TfrmGridView::DefaultColorClick()
{
    const std::vector<TLinkIOData2*> sel = SelectedRows();
    if (sel.empty())
        return;
    // Only the flag is cleared. RowColor keeps the old colour, and WriteConfig still stores it.
    for (TLinkIOData2* r : sel)
        r->UserColor = false;
    RepaintAll();
    NotifyChanged();
}

// The whole grid as text: headings first, then the rows, with tabs between cells and CR LF after
// each line, a form that spreadsheets accept when pasted.
QString TfrmGridView::TableText() const
{
    QString text;
    QStringList head;
    for (int c = 0; c < kColumnCount; ++c)
        head << vst->headerItem()->text(c);
    text += head.join('\t') + "\r\n";
    for (TLinkIOData2* r : Rows) {
        QStringList cells;
        for (int c = 0; c < kColumnCount; ++c)
            cells << QString::fromStdString(CellText(r, c));
        text += cells.join('\t') + "\r\n";
    }
    return text;
}

// ---------------------------------------------------------------- keys and mouse

void TfrmGridView::keyPressEvent(QKeyEvent* e)
{
    if (!(e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_Delete) {
        DeleteRows(SelectedRows());
        NotifyChanged();
        return;
    }
    TScreenWindow::keyPressEvent(e);
}

bool TfrmGridView::eventFilter(QObject* watched, QEvent* e)
{
    if (!vst)  // the base filters its own parts while it is made
        return TFormRUI::eventFilter(watched, e);
    if (watched == vst->viewport()) {
        if (TakeListDrop(e, [this](const QDropEvent* d) { return vstDragOver(d); }, [this] { vstDragDrop(); }))
            return true;
        switch (e->type()) {
        // Press and release are not consumed: they go on to the base below, so the tree still
        // selects rows.
        case QEvent::MouseButtonPress:
            raise();
            SelectInHost();
            break;
        case QEvent::MouseButtonRelease:
            vstMouseUp(static_cast<QMouseEvent*>(e)->position().toPoint());
            break;
        default: break;
        }
    } else if (watched == vst && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        if (ctrl && k->key() == Qt::Key_C) {
            QApplication::clipboard()->clear();
            QApplication::clipboard()->setText(TableText());
            return true;
        }
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            EnterKey();
            return true;
        }
        // The tree would use these keys itself, so they are handed to the window's own key
        // handling and kept from the tree.
        if ((ctrl && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) || (!ctrl && k->key() == Qt::Key_Delete)) {
            keyPressEvent(k);
            return true;
        }
    }
    return TFormRUI::eventFilter(watched, e);
}

// A click during a run on the value cell of an enabled output word. On a lamp it writes the word
// with that bit switched; to the right of the lamps it only notes the row, so that a following
// double click opens the editor.
void TfrmGridView::vstMouseUp(QPoint pos)
{
    // Cleared at each release, so a double click opens the editor only if the release before it
    // fell beside the lamps.
    PendingEditor = false;
    if (!Running)
        return;
    QTreeWidgetItem* item = vst->itemAt(pos);
    TRACE_PLACE("TfrmGridView::vstMouseUp", kTraceFile);
    TraceMessage(0, "MouseUp 1: %p", static_cast<void*>(item));
    TLinkIOData2* row = RowOf(item);
    if (!row || StateOf(row->IO()) == 0)
        return;
    TraceMessage(0, "MouseUp 2: %p", static_cast<void*>(item));
    if (!(row->IO()->SignalKind == 1 && row->IO()->VarType == 12))
        return;
    TraceMessage(0, "MouseUp 3: %p", static_cast<void*>(item));
    const int column = vst->columnAt(pos.x());
    if (column != 4)
        return;
    const QRect cell = vst->visualItemRect(item);
    const int left = vst->header()->sectionViewportPosition(4);
    // The point is made relative to the cell as it lies on screen; the section position takes
    // horizontal scrolling into account.
    const int bit = HitBit(pos.x() - left, pos.y() - cell.top());
    TraceMessage(0, "MouseUp 4: %p, %d", static_cast<void*>(item), bit);
    if (bit < 0) {
        PendingEditor = true;
        PendingRow = row;
        return;
    }
    // XOR switches the one bit and leaves the rest: word 5 with bit 1 becomes 7, and with bit 0 it
    // becomes 4.
    const uint16_t word = uint16_t(uint16_t(int64_t(row->LastValue)) ^ (1u << bit));
    TraceMessage(0, "MouseUp 5: %p, %d", static_cast<void*>(item), int(word));
    WriteBits(row, word);
    TraceMessage(0, "MouseUp 6: %p, %d", static_cast<void*>(item), int(word));
}

// Starts the write of a whole word. Row, value and serial are kept in members until WriteDone, and
// there is one set of them: a second write replaces the first, whose completion then no longer
// matches and is dropped.
void TfrmGridView::WriteBits(TLinkIOData2* row, uint16_t value)
{
    TIOList* io = row ? row->IO() : nullptr;
    if (!io)
        return;
    PendingRow = row;
    BitValue = value;
    PendingSerial = ++FWriteSerial;
    auto* ticket = new TWriteTicket{FAlive, this, PendingSerial};
    const TIOWriteDone done(&TWriteTicket::Done, ticket);
    // A write the unit did not take on brings no completion.
    if (!io->WriteValue || io->WriteValue(io, -1, done, reinterpret_cast<const uint8_t*>(&BitValue), 2, -1, -1) != 1)
        delete ticket;
}

void TfrmGridView::WriteDone(uint64_t serial, int result)
{
    if (result != 1)
        return;
    // The row was deleted, or a newer write took its place. BitValue no longer belongs to this
    // serial and must not be shown.
    if (serial != PendingSerial || !PendingRow) {
        TRACE_PLACE("TfrmGridView::WriteDone", kTraceFile);
        TraceMessage(0, "grid : bit write %llu completed for a row that is gone, dropped",
                     static_cast<unsigned long long>(serial));
        return;
    }
    // The written word is shown at once, without waiting for the next read. After a failed write
    // the old value stays.
    PendingRow->LastValue = double(BitValue);
    PendingRow->TimeText = DateTimeText(PinzNowAsDateTime());
    RepaintRow(PendingRow);
}

void TfrmGridView::EnterKey()
{
    TLinkIOData2* row = RowOf(vst->currentItem());
    if (vst->currentColumn() != 4 || !Running || !row || !row->IO())
        return;
    if (!(row->IO()->SignalKind == 1 && row->IO()->VarType == 12))
        return;
    // Enter does what a click beside the lamps followed by a double click would do.
    PendingEditor = true;
    PendingRow = row;
    vstDblClick();
}

// Opens the editor for the row noted by vstMouseUp or EnterKey; other double clicks do nothing.
// The editor answers later through write, where -1 means cancelled or no valid word.
void TfrmGridView::vstDblClick()
{
    if (!PendingEditor || !PendingRow)
        return;
    TLinkIOData2* row = PendingRow;
    auto write = [this, row](int v) {
        if (v == -1)
            return;
        // The row may have gone while the editor was open.
        if (std::find(Rows.begin(), Rows.end(), row) == Rows.end())
            return;
        WriteBits(row, uint16_t(v & 0xFFFF));
    };
    if (RunBitEditor)
        RunBitEditor(row, write);
    else
        ShowBitEditor(row, write);
}

}  // namespace grid

#include "FormBitData.h"

namespace grid {

// Builds the dialog, fills it and returns its answer through done: the word for OK, -1 for
// anything else.
void TfrmGridView::ShowBitEditor(TLinkIOData2* row, std::function<void(int)> done)
{
    auto* d = new TfrmBitData(this);
    TfrmBitData& dlg = *d;
    const std::pair<QWidget*, int> texts[] = {{dlg.btnOk, 22}, {dlg.btnCancel, 23}, {dlg.Label4, 25},
                                              {dlg.Label5, 26}, {dlg.pnlTitle, 24}};
    for (const auto& [w, k] : texts)
        if (k < Texts.Count) {
            const QString t = QString::fromStdString(Texts.Items[k]);
            // Buttons and labels share no base class with setText, so each widget is cast to find
            // the right one.
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                b->setText(t);
            else if (auto* l = qobject_cast<QLabel*>(w))
                l->setText(t);
        }
    dlg.setWindowTitle(QString::fromStdString(row->IO()->TagName));
    // Setting the decimal field runs edtValueChange, which fills the other three. Fifteen digits
    // keep a 16-bit word free of an exponent.
    dlg.edtValue->setText(QString::number(row->LastValue, 'g', 15));
    OpenForAnswer(d, this, [d, done = std::move(done)](int rc) { done(rc == 1 ? d->Result() : -1); });
}

}  // namespace grid

namespace grid {

void TfrmGridView::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    auto num = [&node](const char* name, long long v) { node.append_child(name).text().set(std::to_string(v).c_str()); };
    node.append_child("Caption").text().set(GetCaption().c_str());
    num("Align", AlignValue());
    // A maximised window keeps the bounds it is restored to.
    const QRect bounds = NormalBounds();
    num("Height", bounds.height());
    num("Width", bounds.width());
    num("Left", bounds.x());
    num("Top", bounds.y());
    num("Tag", FormTag);
    num("Interval", Interval);
    num("ShowUpdate", miUpdate->isChecked() ? 1 : 0);
    screens::WriteColumnWidths(node, *vst, kColumnCount);
    TXmlNode list = node.append_child("DAQList");
    // Rows are stored in grid order, and ReadConfig appends them in that order. Vendor, name,
    // address and IO together are what it uses to find the tag again.
    for (TLinkIOData2* r : Rows) {
        TXmlNode daq = list.append_child("DAQ");
        const TDeviceXMLData* d = DescriptionOf(r->TagEntry);
        const TLinkData* link = r->TagEntry ? r->TagEntry->LinkData : nullptr;
        daq.append_child("Vendor").text().set(d ? d->Vendor.c_str() : "");
        daq.append_child("Name").text().set(d ? d->ProductName.c_str() : "");
        daq.append_child("Address").text().set(link ? link->Text.c_str() : "");
        daq.append_child("IO").text().set(r->IO() ? r->IO()->ParamIndex : -1);
        daq.append_child("UserRowColor").text().set(r->UserColor ? 1 : 0);
        // Written as a signed 32-bit number, so that ReadConfig can read it as an int and cast it
        // back to TColor.
        daq.append_child("RowColor").text().set(std::to_string(int32_t(r->RowColor)).c_str());
    }
}

void TfrmGridView::ReadConfig(TXmlNode node)
{
    if (!node)
        return;
    ReadWindowHead(node);
    FormTag = ChildIntOr(node, "Tag", 0);
    Interval = screens::IntervalOf(node.child("Interval").text().get());
    // On unless stored as 0. setChecked does not emit triggered, so miUpdateClick does not run and
    // loading reports no change through it.
    miUpdate->setChecked(ChildIntOr(node, "ShowUpdate", 1) != 0);
    vst->setUpdatesEnabled(false);
    screens::ReadColumnWidths(node, *vst, kReadColumnDefaults, kColumnCount);
    for (TXmlNode daq : node.child("DAQList").children()) {
        if (daq.type() != pugi::node_element)
            continue;
        const std::string vendor = daq.child("Vendor").text().get();
        const std::string name = daq.child("Name").text().get();
        const int io = ChildIntOr(daq, "IO", -1);
        const std::string address = daq.child("Address").text().get();
        bool userColor = false;
        TColor color = 0;
        // Without this element no colour is read, and the row gets the alternating greys.
        if (daq.child("UserRowColor")) {
            userColor = ChildIntOr(daq, "UserRowColor", 0) != 0;
            color = TColor(ChildIntOr(daq, "RowColor", 0));
        }
        TIONodeData* rec = FindIOItem(IOTree, vendor, name, io, address);
        // A tag that is not in the tree gets no row, so the next WriteConfig leaves it out.
        if (!rec)
            continue;
        TLinkIOData2* row = AppendRow(rec);
        row->UserColor = userColor;
        row->RowColor = color;
    }
    vst->setUpdatesEnabled(true);
}

}  // namespace grid
