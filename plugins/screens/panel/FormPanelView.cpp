/*
 * Builds the panel window and carries one tag's data from its map to the screen. Connect opens the
 * map and starts a worker; PullLocked gathers bytes in FPending under FReadLock, TakePull moves
 * them out, and ApplyPass turns them into texts for the movie and the labels. FRow ties the tag,
 * its list line and the state kept between passes together. The reader's entry and FState may
 * change only under the lock or once the worker has ended. WriteConfig and ReadConfig store and
 * restore the look, the place and the tag.
 */
#include "FormPanelView.h"

#include "ClsReadMapFile.h"
#include "Clslocalarea.h"
#include "DeviceXMLData.h"
#include "IOList.h"
#include "LinkData.h"
#include "ProjectTree.h"
#include "MapPoller.h"
#include "ScreenWindow.h"
#include "Tracedaq.h"

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace panel {

using namespace gridpanel;

namespace {
const char* const kTraceFile = "FormPanelView";
// Indexes into Props; both users compare them with Props->Count first, so a shorter property list
// is simply not written to.
constexpr int ROW_NAME_ = 1;
constexpr int ROW_SOURCE_VIEW = 7;
constexpr int kTimeColumnText = 19;  // the "_1004" text of the tag list's time column
}  // namespace

// The position is the text number, so the order must match the "_1004" section: 0 is the title, 1
// the tag column, 2 and 3 the menu entries. The table ends at 18, so the time column's text 19 has
// no entry here.
const char* const kBuiltinTexts[] = {"Panel", "Tag Name", "Input Source View", "채널 삭제", "General", "Name",
                                     "About", "ID", "Config", "Display Mode", "Update Interval",
                                     "Input Source View", "Bottom Color", "Alarm Color", "Normal View Text Font",
                                     "Unit Font", "Value Font", "Vector", "Normal"};
const int kBuiltinTextCount = int(sizeof kBuiltinTexts / sizeof kBuiltinTexts[0]);
constexpr int kLeastWidth = 160;
constexpr int kLeastHeight = 120;

TfrmPanelView::TfrmPanelView(QWidget* owner, TPropList* props) : TScreenWindow(owner), Props(props)
{
    // Stays false until the constructor's end, so a press filtered before then does not select the
    // window in the host.
    Initialised = false;
    setObjectName("frmPanelView");
    setWindowTitle("Panel");
    resize(507, 312 + (CaptionBar() ? CaptionBar()->sizeHint().height() : 0));
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);
    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    nb1 = new QStackedWidget(ClientArea());
    nb1->setObjectName("nb1");
    // The order of the pages is the mode number: the movie must be page 0 and pnl1 page 1, because
    // SetMode passes the mode on as the index.
    sfPanel = new TPanelMovie(nb1);
    nb1->addWidget(sfPanel);
    pnl1 = new QFrame(nb1);
    pnl1->setObjectName("pnl1");
    pnl1->setAutoFillBackground(true);
    auto* normal = new QVBoxLayout(pnl1);
    normal->setContentsMargins(10, 10, 10, 10);
    normal->setSpacing(0);
    lbUnit = new QLabel(pnl1);
    lbUnit->setObjectName("lbUnit");
    lbUnit->setFixedHeight(47);
    lbUnit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* splitter = new QFrame(pnl1);
    splitter->setFixedHeight(2);
    splitter->setStyleSheet("background:#535353;");
    lbValue = new QLabel(pnl1);
    lbValue->setObjectName("lbValue");
    lbValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    normal->addWidget(lbUnit);
    normal->addWidget(splitter);
    normal->addWidget(lbValue, 1);
    nb1->addWidget(pnl1);
    layout->addWidget(nb1, 1);
    vst = new QTreeWidget(ClientArea());
    vst->setObjectName("vst");
    vst->setColumnCount(2);
    vst->setHeaderLabels({"Tag Name", "Time"});
    vst->setColumnWidth(0, 200);
    vst->setColumnWidth(1, 170);
    vst->setRootIsDecorated(false);
    vst->setFixedHeight(44);
    vst->setStyleSheet("QTreeWidget{background:#808080; color:white;} QHeaderView::section{background:#000080; "
                       "color:white; font-weight:bold; border:1px solid #404040;}");
    // An item view gets its drops and mouse presses at the viewport, so the drop flag and the
    // filter belong there and not on the tree itself.
    vst->viewport()->setAcceptDrops(true);
    vst->viewport()->installEventFilter(this);
    vst->hide();
    layout->addWidget(vst);
    NotifyHeaderDrags(vst->header());
    for (QWidget* w : {static_cast<QWidget*>(pnl1), static_cast<QWidget*>(lbUnit), static_cast<QWidget*>(lbValue)})
        w->installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    InputSourceView1 = PopupMenu1->addAction("Input Source View");
    InputSourceView1->setObjectName("InputSourceView1");
    InputSourceView1->setCheckable(true);
    InputSourceView1->setChecked(true);
    PopupMenu1->addSeparator();
    DeleteTag1 = PopupMenu1->addAction(QStringLiteral("채널 삭제"));
    DeleteTag1->setObjectName("DeleteTag1");
    connect(InputSourceView1, &QAction::triggered, this, &TfrmPanelView::InputSourceView1Click);
    connect(DeleteTag1, &QAction::triggered, this, &TfrmPanelView::DeleteTag1Click);
    // The request arrives in window coordinates, while popup wants screen ones, hence the mapping
    // below.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(mapToGlobal(p)); });

    TimerAlarm = MakeTimer("TimerAlarm", 1000);
    connect(TimerAlarm, &QTimer::timeout, this, &TfrmPanelView::TimerAlarmTimer);

    // The movie hands its mouse and drop events back through callbacks. Its drops pass onMovie as
    // true, which makes DropFrom refuse SignalKind 5; the list's drops take it.
    sfPanel->OnMoveWindow = [this](QMouseEvent* e) { MoveByMouse(e); };
    sfPanel->OnMouseDown = [this] {
        raise();
        sfPanel->setFocus();
        SelectInHost();
    };
    sfPanel->AcceptDrop = [this](const QDropEvent* e) { return DragOverMovie(e); };
    sfPanel->Drop = [this] { DropFrom(IOTree, true); };

    SetMode(0);
    nb1->setCurrentIndex(0);
    // The movie's start state.
    sfPanel->SetVariable("txtTime", "");
    sfPanel->SetVariable("txtValue", "");
    sfPanel->SetVariable("txtUnit", "");
    sfPanel->SetVariable("BottomColor", "0x808080");
    SetLabelFont(lbUnit, UnitColor, "Tahoma", 26, 0x00FF00, false);
    SetLabelFont(lbValue, ValueColor, "Tahoma", 48, 0x00FF00, false);
    BottomColor = kBottomGrey;
    AlarmColor = kAlarmPink;
    ApplyColor(BottomColor);
    Running = false;
    // One reader serves all runs of this window; Connect clears and refills it each time.
    ReadMap = new vqx::TReadMapFile(nullptr);
    // Stored smaller (down to 1 x 1), the window still shows its caption, unit and value lines.
    setMinimumSize(kLeastWidth, std::max(kLeastHeight, QWidget::layout()->totalMinimumSize().height()));
    Initialised = true;
}

TfrmPanelView::~TfrmPanelView()
{
    hide();
    // Dropped before the teardown, so that none of the steps below can call it.
    OnPropChangeResult = {};
    Stop();
    // A worker that would not end may still read the map: the reader is left to it.
    const bool ended = JoinWorker();
    // ClearTag still calls ReadMap->Delete, so it has to come before the reader is deleted.
    ClearTag();
    if (ended)
        delete ReadMap;
    ReadMap = nullptr;
}

std::string TfrmPanelView::Text(int k) const { return screens::LanguageText(Texts, kBuiltinTexts, kBuiltinTextCount, k); }

// Measures from the press and not from the last move, so skipped events add no drift. Pressed at
// 300,200 with the window at 100,50, a move to 320,190 proposes 120,40. The press must come first,
// as it stores both start points.
void TfrmPanelView::MoveByMouse(QMouseEvent* e)
{
    const QPoint global = e->globalPosition().toPoint();
    if (e->type() == QEvent::MouseButtonPress) {
        FDragStart = global;
        FWindowStart = pos();
    } else if (e->type() == QEvent::MouseMove) {
        MoveProposed(FWindowStart + (global - FDragStart));
    }
}

void TfrmPanelView::SetLanguage(TXmlNode languageNode)
{
    (void)LanguageCharset(GetLocalLanguage());
    Texts.Clear();
    for (const std::string& t : SectionTexts(languageNode, "_1004"))
        Texts.Add(t);
    // An empty section leaves the captions as they are; a short one changes just those whose
    // numbers it reaches.
    if (Texts.Count == 0)
        return;
    setWindowTitle(QString::fromStdString(Text(0)));
    if (RuiTree && RuiNode)
        RuiTree->RepaintNode(RuiNode);
    if (1 < Texts.Count)
        vst->headerItem()->setText(0, QString::fromStdString(Texts.Items[1]));
    // Text 13 is the "Alarm Color" row's caption, so the time column has a text of its own.
    if (kTimeColumnText < Texts.Count)
        vst->headerItem()->setText(1, QString::fromStdString(Texts.Items[kTimeColumnText]));
    if (2 < Texts.Count)
        InputSourceView1->setText(QString::fromStdString(Texts.Items[2]));
    if (3 < Texts.Count)
        DeleteTag1->setText(QString::fromStdString(Texts.Items[3]));
}

// ---------------------------------------------------------------- look

void TfrmPanelView::ApplyColor(TColor c)
{
    // Colours both pages, so a mode switch needs no recolouring. The movie wants red first: a
    // TColor of 0x0000FF goes to it as 0xFF0000. BottomColor is not touched, which lets the alarm
    // blink use this too.
    sfPanel->SetBackgroundColor(MovieRgb(c));
    QPalette pal = pnl1->palette();
    pal.setColor(QPalette::Window, ColorToQColor(c));
    pnl1->setPalette(pal);
}

// Unlike ApplyColor, this also remembers the colour, which is what the panel returns to after an
// alarm.
void TfrmPanelView::SetBottomColor(TColor c)
{
    BottomColor = c;
    ApplyColor(c);
}

// Any value but 1 becomes 0, so an odd stored number still picks an existing page.
void TfrmPanelView::SetMode(int mode)
{
    FMode = mode == 1 ? 1 : 0;
    nb1->setCurrentIndex(FMode);
}

void TfrmPanelView::SetInterval(int ms) { FInterval = screens::IntervalOf(ms); }

int TfrmPanelView::IntervalMs() const { return FInterval; }

// Keeps the list and the menu tick in step. setChecked does not emit triggered, so
// InputSourceView1Click does not run and no change is reported.
void TfrmPanelView::SetListVisible(bool on)
{
    vst->setVisible(on);
    InputSourceView1->setChecked(on);
}

// isVisible would also be false while the window itself is not shown, and WriteConfig would then
// store a shown list as hidden.
bool TfrmPanelView::ListVisible() const { return !vst->isHidden(); }

// A size of zero or less becomes 8, since setPointSize needs a positive one. The colour is also
// kept in the caller's field, because WriteConfig takes it from there and not from the style
// sheet.
void TfrmPanelView::SetLabelFont(QLabel* label, TColor& color, const std::string& name, int size, TColor c, bool bold)
{
    QFont f(QString::fromStdString(name));
    f.setPointSize(size > 0 ? size : 8);
    f.setBold(bold);
    label->setFont(f);
    color = c;
    label->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(ColorToQColor(c).name()));
}

// ---------------------------------------------------------------- tag

bool TfrmPanelView::DragOverMovie(const QDropEvent* e) const
{
    // The drag must come from this window's own IO tree, because DropFrom reads that tree's
    // selection and not the dropped data. A run keeps its tag, so drags are refused meanwhile.
    return !Running && e && e->mimeData() && e->mimeData()->hasFormat(kDAQTagsMime) && IOTree &&
           IOTree->TreeTag() == IDAQTree::kTreeTag && e->source() == IOTree->View();
}

bool TfrmPanelView::DragOverList(const QDropEvent* e) const
{
    // Refuses a group already during the drag; the movie accepts it at this stage and leaves the
    // refusal to DropFrom.
    if (!DragOverMovie(e))
        return false;
    const std::vector<TIONodeData*> sel = IOTree->Selected();
    return !sel.empty() && sel.front() && sel.front()->NodeKind != TIONodeData::Group;
}

void TfrmPanelView::DropFrom(IDAQTree* source, bool onMovie)
{
    if (!source || source->TreeTag() != IDAQTree::kTreeTag || Running)
        return;
    const std::vector<TIONodeData*> sel = source->Selected();
    TIONodeData* rec = sel.empty() ? nullptr : sel.front();
    if (!rec || rec->NodeKind == TIONodeData::Group || !rec->IOPoint)
        return;
    if (onMovie && rec->IOPoint->SignalKind == 5)
        return;
    SetTag(rec);
    setWindowTitle(QString::fromStdString(rec->IOPoint->TagName));
    if (RuiTree && RuiNode)
        RuiTree->RepaintNode(RuiNode);
    // The row takes at most 255 bytes: a name of 300 loses its last 45, one of 20 stays whole. The
    // title above gets the full name.
    if (Props && ROW_NAME_ < Props->Count)
        Props->Items[ROW_NAME_]->SetValue(rec->IOPoint->TagName.substr(0, 255));
    NotifyChanged();
}

// The old row goes first, so the panel holds at most one tag. The map is not opened here; Connect
// hands the entry to the reader.
void TfrmPanelView::SetTag(TIONodeData* rec)
{
    ClearTag();
    FRow = new TLinkIOData2;
    FRow->TagEntry = rec;
    FRow->Node = new QTreeWidgetItem(vst);
    FRow->Node->setText(0, QString::fromStdString(rec->IOPoint ? rec->IOPoint->TagName : std::string()));
}

void TfrmPanelView::ClearTag()
{
    if (!FRow)
        return;
    {
        // A running worker reads the reader's entry: it goes between two pulls.
        const std::lock_guard lock(FReadLock);
        if (ReadMap)
            ReadMap->Delete(FRow->IO());
        // The word belongs to the entry that is leaving, so the pointer goes under the same lock.
        // With FReading false, a later PullLocked returns at once.
        FState = nullptr;
        FReading = false;
        FPending = {};
    }
    // Deleting the item also takes it out of vst. PullLocked does not use FRow, so the row itself
    // can go outside the lock.
    delete FRow->Node;
    delete FRow;
    FRow = nullptr;
}

void TfrmPanelView::DeleteTag1Click()
{
    // The row goes first, so a pass applied later finds no entry and cannot write over the cleared
    // texts.
    ClearTag();
    sfPanel->SetVariable("txtTime", "");
    sfPanel->SetVariable("txtValue", "");
    sfPanel->SetVariable("txtUnit", "");
    setWindowTitle(QString::fromStdString(Text(0)));
    NotifyChanged();
}

// Does nothing unless the row refers to rec. TagEntry is not owned, so the row must not outlive
// that entry. Unlike DeleteTag1Click, this reports no change.
void TfrmPanelView::DeleteIO(TIONodeData* rec)
{
    if (!FRow || FRow->TagEntry != rec)
        return;
    ClearTag();
    sfPanel->SetVariable("txtTime", "");
    sfPanel->SetVariable("txtValue", "");
    sfPanel->SetVariable("txtUnit", "");
    lbValue->clear();
    lbUnit->clear();
    setWindowTitle(QString::fromStdString(Text(0)));
}

void TfrmPanelView::InputSourceView1Click()
{
    // A checkable action has already flipped its tick when triggered arrives, so this is the
    // wanted state.
    const bool on = InputSourceView1->isChecked();
    vst->setVisible(on);
    if (Props && ROW_SOURCE_VIEW < Props->Count)
        Props->Items[ROW_SOURCE_VIEW]->ItemIndex = on ? 1 : 0;
    NotifyChanged();
}

bool TfrmPanelView::eventFilter(QObject* watched, QEvent* e)
{
    if (!vst)  // the base filters its own parts while it is made
        return TFormRUI::eventFilter(watched, e);
    if (watched == vst->viewport()) {
        if (TakeListDrop(e, [this](const QDropEvent* d) { return DragOverList(d); }, [this] { DropFrom(IOTree, false); }))
            return true;
        switch (e->type()) {
        // The press goes on to the base afterwards, so the list still handles it.
        case QEvent::MouseButtonPress: raise(); break;
        default: break;
        }
    } else if ((watched == pnl1 || watched == lbUnit || watched == lbValue)) {
        // Only these two types are known to be mouse events here, so only they are cast; for the
        // rest m stays null.
        auto* m = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove
                      ? static_cast<QMouseEvent*>(e)
                      : nullptr;
        if (m && e->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
            raise();
            if (Initialised)
                SelectInHost();
            // Stores the start points; without it the moves that follow would be measured from an
            // earlier drag.
            MoveByMouse(m);
            return true;
        }
        if (m && e->type() == QEvent::MouseMove && (m->buttons() & Qt::LeftButton)) {
            MoveByMouse(m);
            return true;
        }
    }
    return TFormRUI::eventFilter(watched, e);
}

// ---------------------------------------------------------------- run

bool TfrmPanelView::Connect()
{
    // A second call during a run changes nothing. Without a tag the panel counts as running though
    // it has no worker. Each path that returns false leaves Running off, so the call can be
    // repeated.
    if (Running)
        return true;
    Running = false;
    if (!FRow) {
        Running = true;
        return true;
    }
    // A worker of the last run that has not ended still reads the map as it was.
    if (!JoinWorker())
        return false;
    // Cleared first, so the row's entry is number 0, the index GetHeader and GetData use.
    ReadMap->Clear();
    ReadMap->Add(FRow->IO());
    // What was kept from the last run must not be joined to this run's first bytes.
    FRow->Carry.Clear();
    TRACE_PLACE("TfrmPanelView::Connect", kTraceFile);
    TraceMessage(0, "open panel swf viewer readmap");
    if (ReadMap->Open() == 0) {
        ReadMap->Close();
        TRACE_PLACE("TfrmPanelView::Connect", kTraceFile);
        TraceMessage(2, "panel swf viewer ReadMap fail!");
        return false;
    }
    // A header that cannot be read leaves the record handler.
    const TDAQMapHeader* h = ReadMap->GetHeader(0);
    // TypeId 70 selects ApplyDoubles for the whole run. It is settled before the worker starts,
    // because PullLocked depends on it too.
    FDoublePass = h && h->TypeId == 70;
    {
        // All that a pull needs is set before the worker starts, so its first pass finds the entry
        // open and no bytes of an earlier run.
        const std::lock_guard lock(FReadLock);
        FState = FRow->IO() ? FRow->IO()->EnableState : nullptr;
        FReading = true;
        FPending = {};
    }
    // Both start and stop count this up, so that a pass from an earlier run can be told from one
    // of this run.
    ++FGeneration;
    // Must be set before Start: the loop is given this flag, and the Stop that undoes a failed
    // start returns at once without it.
    Running = true;
    // JoinWorker left both events set; still set, they would cut short the new worker's waits.
    FWake.Reset();
    FPause.Reset();
    FGate.Release();
    FWorker = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& self) { WorkerLoop(self); });
    FWorker->StopTimeoutMs = 5000;
    if (!FWorker->Start()) {
        // Without its reader the panel would show a run that never updates: the start is undone.
        Stop();
        TRACE_PLACE("TfrmPanelView::Connect", kTraceFile);
        TraceMessage(4, "panel swf viewer fail : no thread to read the map");
        return false;
    }
    return true;
}

// Both events are set first, so a worker waiting on either wakes up and can end. False means that
// it has not ended, and the callers then leave the map alone.
bool TfrmPanelView::JoinWorker()
{
    FWake.Set();
    FPause.Set();
    return screens::JoinWorker(FWorker, "panel");
}

void TfrmPanelView::WorkerLoop(vqx::TWorkerThread& self)
{
    // The first function gathers, the second applies. TakePull gets false because the pull is
    // already done; bytes of several pulls can pile up and are then applied together.
    screens::RunKeptPasses(
        self, FLoop,
        [this] {
            const std::lock_guard lock(FReadLock);
            PullLocked();
        },
        [this] { ApplyPass(TakePull(false)); });
}

void TfrmPanelView::PullLocked()
{
    if (!FReading)
        return;
    // Each pull overwrites the state but appends the bytes, so a late apply sees the newest state
    // and loses no data. Without a state word the state is 1.
    FPending.State = FState ? std::atomic_ref<int32_t>(*FState).load(std::memory_order_relaxed) : 1;
    // ApplyRecords blanks the display at state 0 and needs no bytes for that; ApplyDoubles ignores
    // the state, so its map is still read.
    if (FPending.State == 0 && !FDoublePass)
        return;
    int length = 0;
    if (const uint8_t* bytes = ReadMap->GetData(0, length); bytes && length > 0)
        FPending.Bytes.insert(FPending.Bytes.end(), bytes, bytes + length);
}

// Moves the bytes out in one locked step, so applying them needs no lock. The state is put back
// for the next call: after a 0 with no new pull, the next result is 0 again and not the default 1.
TfrmPanelView::TPending TfrmPanelView::TakePull(bool pullFirst)
{
    // The mutex is not recursive, so PullLocked relies on this lock and takes none itself.
    const std::lock_guard lock(FReadLock);
    if (pullFirst)
        PullLocked();
    if (!FReading && FRow)
        FPending.State = StateOf(FRow->IO());  // not running: the word as it is now
    TPending out = std::move(FPending);
    FPending = {};
    FPending.State = out.State;
    return out;
}

void TfrmPanelView::ApplyPass(const TPending& pulled)
{
    if (FDoublePass)
        ApplyDoubles(pulled);
    else
        ApplyRecords(pulled);
}

void TfrmPanelView::Stop()
{
    if (!Running)
        return;
    // Set before the join, so the loop finds the run ended when it wakes. If the worker does not
    // end, the map stays open and the next Connect tries the join again.
    Running = false;
    ++FGeneration;
    // The map's buffers are the worker's until it has ended.
    if (JoinWorker() && ReadMap) {
        const std::lock_guard lock(FReadLock);
        FReading = false;
        FPending = {};
        ReadMap->Close();
    }
    // A blink may stop while the alarm colour shows, so the bottom colour is put back as well.
    TimerAlarm->stop();
    ApplyColor(BottomColor);
}

// The label page has no place for the time, so that goes to the movie alone.
void TfrmPanelView::SetValueTexts(const std::string& time, const std::string& value)
{
    sfPanel->SetVariable("txtValue", value);
    sfPanel->SetVariable("txtTime", time);
    lbValue->setText(QString::fromStdString(value));
}

void TfrmPanelView::TimerDAQTimer_ModBus() { ApplyRecords(TakePull(true)); }

void TfrmPanelView::TimerDAQTimer_Double() { ApplyDoubles(TakePull(true)); }

void TfrmPanelView::ApplyRecords(const TPending& pulled)
{
    TLinkIOData2* row = FRow;
    const TIOList* io = row ? row->IO() : nullptr;
    if (!io)
        return;
    if (pulled.State == 0) {
        if (row->Node)
            row->Node->setText(1, QString());
        sfPanel->SetVariable("txtTime", "");
        sfPanel->SetVariable("txtValue", "");
        lbValue->clear();
        lbUnit->clear();
        return;
    }
    TDAQData d;
    // Without a record to show, the texts of the last pass stay.
    if (!row->Carry.Newest(pulled.Bytes.data(), int(pulled.Bytes.size()), d))
        return;
    row->TimeText = DateTimeText(d.Time);
    if (ListVisible() && row->Node)
        row->Node->setText(1, QString::fromStdString(row->TimeText));
    // Such a record has already moved the list's time on, but the shown value stays as it was.
    if (d.Valid == 0)
        return;
    // A pass can also be asked for outside a run; dashes then stand in for the value, so it is not
    // taken for a live one.
    if (!Running) {
        sfPanel->SetVariable("txtTime", "");
        sfPanel->SetVariable("txtValue", "--");
        lbValue->setText("--");
        return;
    }
    if (io->SignalKind == 0 || io->SignalKind == 1) {
        if (HasListItems(io)) {
            SetValueTexts(row->TimeText, ListText(io, d.Value));
            return;
        }
        // Negative Decimals in the record mark a status text, not a number of places. Both values
        // show it, but only -1 starts the blink. An active timer is not started again, since that
        // would restart its wait and quick passes could keep it from ever firing.
        if (d.Decimals == -1 || d.Decimals == -2) {
            SetValueTexts(row->TimeText, RecordText(d));
            if (d.Decimals == -1 && !TimerAlarm->isActive())
                TimerAlarm->start();
        } else {
            sfPanel->SetVariable("txtTime", row->TimeText);
            // The number of places comes from the entry, not from the record.
            const std::string t = FixedText(d.Value, io->Decimals);
            sfPanel->SetVariable("txtValue", t);
            lbValue->setText(QString::fromStdString(t));
            // An ordinary number ends the alarm; a -2 record leaves a running blink alone.
            if (TimerAlarm->isActive()) {
                TimerAlarm->stop();
                ApplyColor(BottomColor);
            }
        }
        sfPanel->SetVariable("txtUnit", io->UnitText);
        lbUnit->setText(QString::fromStdString(io->UnitText));
    } else if (io->SignalKind == 2 || io->SignalKind == 3) {
        // These kinds have no status text here, so a blink still running ends. Without list items
        // no value is written.
        if (TimerAlarm->isActive()) {
            TimerAlarm->stop();
            ApplyColor(BottomColor);
        }
        if (HasListItems(io))
            SetValueTexts(row->TimeText, ListText(io, d.Value));
    }
}

void TfrmPanelView::ApplyDoubles(const TPending& pulled)
{
    const TIOList* io = FRow ? FRow->IO() : nullptr;
    if (!io)
        return;
    double v = 0;
    if (!FRow->Carry.NewestDouble(pulled.Bytes.data(), int(pulled.Bytes.size()), v))
        return;
    if (io->SignalKind != 0 && io->SignalKind != 1)
        return;
    // Here -1 is the entry's own setting, whereas ApplyRecords looks for it in the record. It
    // blanks the value but still lets the unit through.
    if (io->Decimals == -1) {
        sfPanel->SetVariable("txtTime", "");
        sfPanel->SetVariable("txtValue", "");
        lbValue->clear();
    } else {
        sfPanel->SetVariable("txtValue", FixedText(v, io->Decimals));
    }
    sfPanel->SetVariable("txtUnit", io->UnitText);
    lbUnit->setText(QString::fromStdString(io->UnitText));
}

void TfrmPanelView::TimerAlarmTimer()
{
    // Catches a tick that arrives after the run has ended, so the panel does not stay in the alarm
    // colour.
    if (!Running) {
        TimerAlarm->stop();
        ApplyColor(BottomColor);
        return;
    }
    // Two ticks make one full blink. The phase is not reset between alarms, so a blink may begin
    // with either colour.
    BlinkPhase = !BlinkPhase;
    ApplyColor(BlinkPhase ? AlarmColor : BottomColor);
}

// ---------------------------------------------------------------- settings

void TfrmPanelView::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    auto add = [&node](const char* name, const std::string& v) { node.append_child(name).text().set(v.c_str()); };
    auto num = [&add](const char* name, long long v) { add(name, std::to_string(v)); };
    add("Caption", GetCaption());
    num("Align", AlignValue());
    // A maximised window keeps the bounds it is restored to.
    const QRect bounds = NormalBounds();
    num("Height", bounds.height());
    num("Width", bounds.width());
    num("Left", bounds.x());
    num("Top", bounds.y());
    num("Tag", FormTag);
    // These two colours are written as decimal numbers, kBottomGrey as 4473924, while the font
    // colours below go out as ColorToString text. ReadConfig passes both forms through
    // ColorFromString.
    num("BtmColor", int32_t(BottomColor));
    num("AlarmColor", int32_t(AlarmColor));
    num("Interval", IntervalMs());
    num("ViewMode", FMode);
    add("UnitFontName", lbUnit->font().family().toStdString());
    num("UnitFontSize", lbUnit->font().pointSize());
    add("UnitFontColor", ColorToString(UnitColor));
    num("UnitFontBold", lbUnit->font().bold() ? 1 : 0);
    add("ValueFontName", lbValue->font().family().toStdString());
    num("ValueFontSize", lbValue->font().pointSize());
    add("ValueFontColor", ColorToString(ValueColor));
    num("ValueFontBold", lbValue->font().bold() ? 1 : 0);
    num("Column_0", vst->columnWidth(0));
    num("Column_1", vst->columnWidth(1));
    TXmlNode list = node.append_child("DAQList");
    // The tag is stored by vendor, product, address and ParamIndex, because a pointer means
    // nothing in the next session. Missing parts become empty texts or -1. GridView sits inside
    // this element, so it is written only when there is a tag.
    if (FRow) {
        TXmlNode daq = list.append_child("DAQ");
        const TDeviceXMLData* d = DescriptionOf(FRow->TagEntry);
        const TLinkData* link = FRow->TagEntry ? FRow->TagEntry->LinkData : nullptr;
        daq.append_child("Vendor").text().set(d ? d->Vendor.c_str() : "");
        daq.append_child("Name").text().set(d ? d->ProductName.c_str() : "");
        daq.append_child("Address").text().set(link ? link->Text.c_str() : "");
        daq.append_child("IO").text().set(FRow->IO() ? FRow->IO()->ParamIndex : -1);
        daq.append_child("GridView").text().set(ListVisible() ? 1 : 0);
    }
}

namespace {
// An absent child and an empty one both give def, as pugixml returns an empty text for a missing
// node. An empty UnitFontName thus yields Tahoma.
std::string TextOr(TXmlNode node, const char* name, const char* def)
{
    const char* t = node.child(name).text().get();
    return t && *t ? std::string(t) : std::string(def);
}
}  // namespace

void TfrmPanelView::ReadConfig(TXmlNode node)
{
    if (!node)
        return;
    screens::ReadWindowPlace(*this, node);
    FormTag = ChildIntOr(node, "Tag", 0);
    // The default text 0x00444444 is the same grey as kBottomGrey: 4473924 is 444444 in
    // hexadecimal.
    SetBottomColor(ColorFromString(TextOr(node, "BtmColor", "0x00444444"), kBottomGrey));
    SetMode(IntOr(TextOr(node, "ViewMode", "0").c_str(), 0));
    SetLabelFont(lbUnit, UnitColor, TextOr(node, "UnitFontName", "Tahoma"), ChildIntOr(node, "UnitFontSize", 26),
                 ColorFromString(TextOr(node, "UnitFontColor", "clLime"), 0x00FF00),
                 ChildIntOr(node, "UnitFontBold", 0) == 1);
    SetLabelFont(lbValue, ValueColor, TextOr(node, "ValueFontName", "Tahoma"), ChildIntOr(node, "ValueFontSize", 48),
                 ColorFromString(TextOr(node, "ValueFontColor", "clLime"), 0x00FF00),
                 ChildIntOr(node, "ValueFontBold", 0) == 1);
    AlarmColor = ColorFromString(TextOr(node, "AlarmColor", "0x00FF80FF"), kAlarmPink);
    SetInterval(screens::IntervalOf(node.child("Interval").text().get()));
    vst->setColumnWidth(0, ChildIntOr(node, "Column_0", 200));
    vst->setColumnWidth(1, ChildIntOr(node, "Column_1", 170));
    setWindowTitle(QString::fromUtf8(node.child("Caption").text().get()));
    // The element's name is not checked. If several entries are found in the tree, each SetTag
    // replaces the one before and the last stays.
    for (TXmlNode daq : node.child("DAQList").children()) {
        if (daq.type() != pugi::node_element)
            continue;
        SetListVisible(ChildIntOr(daq, "GridView", 1) != 0);
        TIONodeData* rec = FindIOItem(IOTree, daq.child("Vendor").text().get(), daq.child("Name").text().get(),
                                      ChildIntOr(daq, "IO", -1), daq.child("Address").text().get());
        // A tag that is not found leaves the row as it was, and the rest of the settings still
        // hold. The tree has to be set before this call for the search to find anything.
        if (rec)
            SetTag(rec);
    }
}

}  // namespace panel
