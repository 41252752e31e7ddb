/*
 * Shows the newest value of one tag as a dial, a linear scale, a number or an LED display, with a
 * list row of its details. A dropped tag replaces the earlier row, and BuildGauge attaches a
 * TGauge of the current kind to it. While running, ApplyPull writes each sample into the row and
 * its TGauge, and PaintGauge later draws from that TGauge through the chart's Paint hook. Setting
 * is shared: BuildGauge copies the scale from it, while the painters read the ranges and label
 * colour directly.
 */
#include "FormViewer.h"

#include "ChartExport.h"
#include "ColorChoice.h"
#include "ClsReadMapFile.h"
#include "DeviceXMLData.h"
#include "IOList.h"
#include "LinkData.h"
#include "MakeDateTime.h"
#include "ProjectTree.h"
#include "ScreenSettings.h"
#include "TagList.h"
#include "TagWalk.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace rgraphgauge {

using screens::FixedText;

namespace {

const char* const kTraceFile = "FormViewer";
// Start values that nearly any sample beats: with kNoMax stored, a first value of 5 gives
// max(-999999999, 5) = 5. CellText shows a blank while a row still holds them.
constexpr double kNoMax = -999999999.0;
constexpr double kNoMin = 999999999.0;

using screens::Bgr;

int UnitState(const TLinkIOData2* row) { return screens::UnitStateOf(row ? row->Link : nullptr); }

// Kinds 0 and 1 are treated as analog, 2 and 3 as digital. A null tag or another kind is neither,
// so such a row gets no extremes and no value text in the list.
bool Analog(const TIOList* io) { return io && (io->SignalKind == 0 || io->SignalKind == 1); }
bool Digital(const TIOList* io) { return io && (io->SignalKind == 2 || io->SignalKind == 3); }

std::string TimeOfDayText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[32];
    // The parts are padded with zeros, so five past nine and 7.042 seconds reads 09:05:07:042.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", p.Hour, p.Minute, p.Second, p.Millisecond);
    return buf;
}

std::string Trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// The box a text of the painter's font takes at anchor: centred on it, or ending at it (right
// aligned), as large as the text at that size so that it shows whole.
QRectF TextBox(const QPainter& p, const QString& text, QPointF anchor, Qt::Alignment align)
{
    const QFontMetricsF fm(p.font(), p.device());
    // The two extra pixels give the text some slack, so rounding does not clip its last character.
    const QSizeF size(fm.horizontalAdvance(text) + 2, fm.height());
    // For an anchor at x = 100 and a box 40 wide, right alignment starts at 60 and centring at 80.
    // Vertically the box is centred in both cases.
    const double left = (align & Qt::AlignRight) ? anchor.x() - size.width() : anchor.x() - size.width() / 2;
    return QRectF(QPointF(left, anchor.y() - size.height() / 2), size);
}

// The scale's label values from min to max in steps of step (at most 200 of them).
std::vector<double> ScaleTicks(double lo, double hi, double step)
{
    std::vector<double> out;
    // The comparisons are negated so that NaN fails them too. An unusable scale or step gives just
    // the two ends: 0 to 100 with step 0 yields 0 and 100, and the loop below cannot run
    // endlessly.
    if (!(hi > lo) || !(step > 0) || !std::isfinite(lo) || !std::isfinite(hi))
        return {lo, hi};
    // Ticks lie on multiples of the step, not on offsets from the minimum: lo = 5 with step 10
    // starts at ceil(0.5) * 10 = 10. The small subtraction keeps a quotient just above a whole
    // number from skipping its tick.
    const double first = std::ceil(lo / step - 1e-9) * step;
    // Repeated adding gathers rounding errors, so the end is compared with a little tolerance and
    // a value next to zero becomes exactly 0. From 0 to 100 in steps of 10 this gives eleven
    // ticks, the last one at 100.
    for (double v = first; v <= hi + step * 1e-9 && out.size() < 200; v += step)
        out.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return out;
}

QString Num(double v)
{
    // Ten significant digits hide the noise of the added steps: 0.30000000000000004 reads 0.3, and
    // 20.0 reads 20.
    return QString::number(v, 'g', 10);
}

}  // namespace

// The position in this table is the text number used by Text(k), by CaptionText of the entry
// object and by the settings dialog. The empty strings hold places, so inserting or removing an
// entry would shift the captions after it.
const char* const kBuiltinTexts[] = {
    "Gauge Graph", "", "", "Tag Name", "Time", "Data", "Unit", "Max", "Min", "Graph Setting", "List", "", "", "Gauge Type",
    "Graph Setting", "Setting", "Min", "Max", "Label Step", "TagName Visible", "Green Line Visible",
    "Red Line Visible", "Green Line Start", "Green Line End", "Red Line Start", "Red Line End", "TagName Color",
    "OK", "Cancel", "General", "Name", "About", "ID", "Config", "Save Image", "", "Reset Max/Min", "Delete All",
    "Delete", "Save to File", "Copy to Clipboard(Bitmap)", "Copy to Clipboard(MetaFile)", "Update Interval", "",
    "", "", "", "", "", "Device"};
const int kBuiltinTextCount = int(sizeof kBuiltinTexts / sizeof kBuiltinTexts[0]);

// ---------------------------------------------------------------- chart

void TGaugeChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The black ground is painted first and without regard to the hook, so a chart without a gauge
    // is plain black.
    p.fillRect(rect(), Qt::black);
    if (Paint)
        Paint(p);
}

void TGaugeChart::mousePressEvent(QMouseEvent* e)
{
    if (MousePress)
        MousePress(e);
}

void TGaugeChart::contextMenuEvent(QContextMenuEvent* e)
{
    // The gauge's own menu opens from the press: no outer window's menu replaces it.
    if (MousePress)
        e->accept();
    else
        QWidget::contextMenuEvent(e);
}

void TGaugeChart::dragEnterEvent(QDragEnterEvent* e)
{
    if (AcceptDrop && AcceptDrop(e))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TGaugeChart::dragMoveEvent(QDragMoveEvent* e)
{
    // The question is asked again at each move, and refusing here shows the operator that the drag
    // cannot be dropped.
    if (AcceptDrop && AcceptDrop(e))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TGaugeChart::dropEvent(QDropEvent* e)
{
    // The drop is checked once more before it is acted on, since accepting the drag earlier does
    // not bind the drop itself.
    if (AcceptDrop && AcceptDrop(e) && Drop) {
        e->acceptProposedAction();
        Drop(e);
    }
}

// ---------------------------------------------------------------- construction

TfrmViewer::TfrmViewer(QWidget* owner) : TNewestScreen(owner)
{
    setObjectName("frmGaugeViewer");
    setWindowTitle(kBuiltinTexts[0]);
    resize(380, 398 + 24);
    // Kept in a member function object so that the settings dialog can call it and it can be
    // replaced. The chosen colour comes back through the callback and not as a return value.
    ChooseColor = [this](TColor c, std::function<void(TColor)> chosen) {
        screens::OpenColorChooser(this, c, std::move(chosen));
    };

    screens::TStripLayout layout;
    layout.Margins = QMargins(2, 1, 1, 1);
    layout.StripName = "Panel3";
    layout.StripMargins = QMargins(0, 1, 2, 1);
    layout.ListButton = QStringLiteral("리스트");
    layout.ButtonWidths[0] = 119;
    layout.ButtonWidths[1] = 105;
    layout.ButtonWidths[2] = 72;
    layout.ButtonStyle = graphcfg::kBarButtonStyle;
    // One width per column, in the order of the headings; CellText and the header table in
    // SetLanguage use the same column numbers.
    const int widths[kColumnCount] = {70, 150, 150, 80, 60, 70, 70};
    layout.Headings = {QStringLiteral("디바이스"), QStringLiteral("태그 이름"), QStringLiteral("시간"),
                       QStringLiteral("데이터"), QStringLiteral("단위"), QStringLiteral("최대값"),
                       QStringLiteral("최소값")};
    layout.Widths = widths;
    layout.ListStyle = "QTreeWidget{background:gray; color:navy;} "
                       "QHeaderView::section{background:#303030; color:white; font-weight:bold; border:none;}";
    layout.SplitSizes = {320, 59};
    BuildLayout(layout, "ChartGauge", ChartGauge);

    // A gauge shows whatever state its tag is in.
    MakeRun(this,
            screens::TNewestRunKind{"gauge", kTraceFile, false, 4, "TfrmViewer::DAQRun", "TfrmViewer::DAQStop",
                                    "open gauge graph rui readmap", "gauge Graph DAQRun Fail",
                                    "gauge graph rui DAQRun", "graph rui DAQStop"},
            &TLinkIOData2::Link);
    connect(TimerAlarm, &QTimer::timeout, this, &TfrmViewer::TimerAlarmTimer);

    // The menus attach to the list, the buttons and the chart, so the layout has to be built
    // before. FormCreate follows because its mouse hook opens PopupMenu1.
    BuildMenus();
    FormCreate();
}

TfrmViewer::~TfrmViewer()
{
    // DAQStop still uses FRun, the timers and the menu actions, so the run is stopped while they
    // exist, and FRun is released only afterwards.
    hide();
    DAQStop();
    FreeRun();
}

void TfrmViewer::BuildMenus()
{
    ListMenu = new QMenu(this);
    ListMenu->setObjectName("ListMenu");
    actDelete = ListMenu->addAction(QStringLiteral("선택한 IO삭제"), this, &TfrmViewer::Delete1Click);
    actClear = ListMenu->addAction(QStringLiteral("모든 IO삭제"), this, &TfrmViewer::Clear1Click);
    ListMenu->addSeparator();
    actReset = ListMenu->addAction(QStringLiteral("최소 최대값 초기화"), this, &TfrmViewer::N3Click);
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    // The requested position is in the coordinates of the list's viewport, so the viewport and not
    // the tree maps it to the screen.
    connect(vst, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { ListMenu->popup(vst->viewport()->mapToGlobal(p)); });

    PopupMenu3 = graphcfg::AttachExportMenu(btnSaveImage, ChartGauge, this, {&miSaveRun, &miBitmap1, &miMetaFile1},
                                            [this] { RefreshChart(); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    QMenu* kinds = PopupMenu1->addMenu("Gauge Type");
    miGaugeType1 = kinds->menuAction();
    auto* group = new QActionGroup(this);
    const char* names[5] = {"Circle Gauge", "Horizental Liner", "Vertical Linear", "Numeric Gauge", "LED Gauge"};
    // The index k is the gauge kind handed to BuildGauge, so the names have to stay in the order
    // of the gk constants.
    for (int k = 0; k < 5; ++k) {
        GaugeItems[k] = kinds->addAction(names[k]);
        GaugeItems[k]->setCheckable(true);
        group->addAction(GaugeItems[k]);
        // triggered fires on the operator's choice but not on setChecked. BuildGauge can therefore
        // tick the item of its kind without calling CircleGauge1Click again.
        connect(GaugeItems[k], &QAction::triggered, this, [this, k] { CircleGauge1Click(k); });
    }
    GaugeItems[0]->setChecked(true);

    connect(btnShowList, &QToolButton::clicked, this, &TfrmViewer::btnShowListClick);
    connect(btnSetCfg, &QToolButton::clicked, this, &TfrmViewer::btnSetCfgClick);
}

void TfrmViewer::FormCreate()
{
    // The edit is moved out of sight but can still hold the keyboard focus, which a press on the
    // chart gives it.
    Edit1->move(-100, -100);
    GaugeType = gkCircle;
    UpdateInterval = 1000;
    Running = false;
    AlarmBlink = false;
    Reader = new vqx::TReadMapFile(this);
    Setting = TGaugeSetting();
    // The chart widget knows nothing of tags or gauges; these four hooks connect its painting,
    // mouse and drop events with the viewer.
    ChartGauge->Paint = [this](QPainter& p) { PaintGauge(p); };
    ChartGauge->MousePress = [this](QMouseEvent* e) {
        // ChartGaugeClick and ChartGaugeMouseDown: to the front, the host told, the kind menu.
        raise();
        SelectInHost();
        vst->setProperty("wheelFree", false);
        Edit1->setFocus();
        // The place of the press is relative to the chart, so it is mapped to the screen for the
        // menu. popup returns at once, without waiting for a choice.
        if (e->button() == Qt::RightButton)
            PopupMenu1->popup(ChartGauge->mapToGlobal(e->position().toPoint()));
    };
    ChartGauge->AcceptDrop = [this](QDropEvent* e) { return ChartGaugeDragOver(e); };
    ChartGauge->Drop = [this](QDropEvent*) { AddDroppedTag(IOTree); };
    ChartGauge->installEventFilter(this);
}

bool TfrmViewer::ResetRun()
{
    // A connect while running stops the worker before the reader entries are rebuilt.
    DAQStop();
    // The entries are rebuilt from the current rows, so this belongs after the stop and before the
    // next run.
    FRun->Rebuild(Rows);
    Running = false;
    return true;
}

std::string TfrmViewer::Text(int k) const { return screens::LanguageText(LangTexts, kBuiltinTexts, kBuiltinTextCount, k); }

bool TfrmViewer::MoveSelectedRow(bool up)
{
    up ? N7Click() : N8Click();
    return true;
}

// ---------------------------------------------------------------- language

void TfrmViewer::SetLanguage(TXmlNode ruiNode)
{
    screens::ReadLanguageSection(LangTexts, ruiNode, "_1018", kBuiltinTextCount, "gauge");
    auto q = [this](int k) { return QString::fromStdString(Text(k)); };
    // Without any texts read, the captions given at construction stay as they are. Only the title
    // of the kind menu, set after this block, is assigned in either case.
    if (LangTexts.Count > 0) {
        setWindowTitle(q(0));
        if (RuiTree && RuiNode)
            RuiTree->RepaintNode(RuiNode);
        // Text number for each column: the device column takes 49, and the other six take 3 to 8
        // in order. The time column also gets the format that TimeOfDayText writes.
        const int headers[kColumnCount] = {49, 3, 4, 5, 6, 7, 8};
        for (int c = 0; c < kColumnCount; ++c)
            vst->headerItem()->setText(c, c == 2 ? q(4) + " hh:mm:ss:msec" : q(headers[c]));
        btnSetCfg->setText(q(9));
        btnShowList->setText(q(10));
        btnSaveImage->setText(q(34));
        actReset->setText(q(36));
        actClear->setText(q(37));
        actDelete->setText(q(38));
        miSaveRun->setText(q(39));
        miBitmap1->setText(q(40));
        miMetaFile1->setText(q(41));
    }
    miGaugeType1->setText(q(13));
}

// ---------------------------------------------------------------- tag and gauge

bool TfrmViewer::ChartGaugeDragOver(const QDropEvent* e) const { return screens::IsTagDrag(e, IOTree); }

void TfrmViewer::AddDroppedTag(IDAQTree* source)
{
    // A running gauge keeps its tag, and only a tree that carries the expected tag value is asked
    // for its selection.
    if (Running || !source || source->TreeTag() != IDAQTree::kTreeTag)
        return;
    AddTagRecords(source->Selected(), source);
}

void TfrmViewer::AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source)
{
    // Tested here as well because this method can be called without AddDroppedTag, and the rows
    // must not be deleted during a run.
    if (Running)
        return;
    // The dropped tag replaces the one shown.
    DeleteAllRows();
    // The gauge shows one tag, so only the first selected record counts. A group stands for its
    // first tag, and an empty group gives no record.
    TIONodeData* rec = selected.empty() ? nullptr : selected.front();
    if (rec && rec->NodeKind == TIONodeData::Group) {
        const std::vector<TIONodeData*> tags = source ? source->Tags(rec) : std::vector<TIONodeData*>();
        rec = tags.empty() ? nullptr : tags.front();
    }
    // By now the former row is deleted, so a missing record or one of signal kind 5 leaves the
    // chart empty.
    if (rec && rec->IOPoint && rec->IOPoint->SignalKind != 5) {
        SetUpRow(rec);
        BuildGauge(GaugeType);
    }
    // Repaints in the cases where BuildGauge was not called too, so that the deleted tag's gauge
    // disappears.
    RefreshChart();
}

TLinkIOData2* TfrmViewer::SetUpRow(TIONodeData* rec)
{
    auto* row = new TLinkIOData2;
    row->Link = rec;
    // Taken before the row is appended, so the index equals the row's place in Rows. The tag is
    // added to Reader in the same order further down, and the two must stay aligned.
    row->ReaderIndex = RowCount();
    auto* item = new QTreeWidgetItem;
    vst->addTopLevelItem(item);
    row->Node = item;
    Rows.push_back(row);
    Reader->Add(rec->IOPoint);
    // Comes last because filling the cells needs both the link and the tree item of the row.
    UpdateRowItem(row);
    return row;
}

void TfrmViewer::BuildGauge(int kind)
{
    // A gauge lives on the first row, so without a row nothing is built and GaugeType keeps its
    // value.
    if (Rows.empty())
        return;
    // An unknown kind falls back to the dial, which also keeps the index into GaugeItems within
    // its five entries.
    if (kind < gkCircle || kind > gkLED)
        kind = gkCircle;
    for (TLinkIOData2* r : Rows)
        r->Series.reset();
    const TIOList* io = Rows.front()->IO();
    auto g = std::make_unique<TGauge>();
    g->Kind = kind;
    // The dial and the linear kinds use the scale, the value and the title. The other two use the
    // texts in Markers: 0 is the value, 1 the unit and 2 the tag name.
    if (kind <= gkVertical) {
        g->Min = Setting.ScaleMin;
        g->Max = Setting.ScaleMax;
        g->Step = Setting.LabelStep;
        // A rebuilt gauge starts at 0 and takes the real value with the next sample that ApplyPull
        // brings.
        g->Value = 0;
        g->Title = io ? io->TagName : std::string();
    } else {
        g->Markers[2] = io ? io->TagName : std::string();
        g->Markers[1] = io ? io->UnitText : std::string();
    }
    // The items form an exclusive group, so ticking this one clears the one before.
    GaugeItems[kind]->setChecked(true);
    GaugeType = kind;
    Rows.front()->Series = std::move(g);
    RefreshChart();
}

void TfrmViewer::CircleGauge1Click(int kind)
{
    BuildGauge(kind);
    // The change is reported here and not in BuildGauge, which also runs when a tag is dropped.
    NotifyChanged();
}

void TfrmViewer::DeleteIO(TIONodeData* rec)
{
    DeleteRowsOf([rec](const TLinkIOData2* r) { return r->Link == rec; });
    RefreshChart();
}

void TfrmViewer::Delete1Click()
{
    if (!DeleteSelectedRows())
        return;
    RefreshChart();
    NotifyChanged();
}

void TfrmViewer::Clear1Click()
{
    if (Running)
        return;
    DeleteAllRows();
    RefreshChart();
    NotifyChanged();
}

void TfrmViewer::N7Click()
{
    screens::MoveFirstSelected(vst, true, [this](int from, int to) { MoveRow(from, to); });
}

void TfrmViewer::N8Click()
{
    screens::MoveFirstSelected(vst, false, [this](int from, int to) { MoveRow(from, to); });
}

void TfrmViewer::btnShowListClick()
{
    screens::ShowList(*Splitter1, *pnlList, btnShowList->isChecked());
}

std::string TfrmViewer::CellText(const TLinkIOData2* row, int column) const
{
    const TIOList* io = row->IO();
    // State 0 blanks the time and data cells, while the name, unit and extremes are still shown.
    const int s = TagStateOf(io);
    switch (column) {
    case 0: {
        const TDeviceXMLData* d = DescriptionOf(row->Link);
        return d ? d->ProductName : std::string();
    }
    case 1: return io ? io->TagName : std::string();
    case 2: return s != 0 ? row->TimeText : std::string();
    case 3: {
        if (s == 0 || !io)
            return {};
        // Decimals of -1 or -2 marks a sample that is a text and not a number, so the text itself
        // is shown in place of the formatted value.
        if (Analog(io))
            return row->Decimals == -1 || row->Decimals == -2 ? row->SampleText : row->ValueText;
        // A digital value selects an entry of the tag's text list: the value text "2.00" is cut to
        // 2, and the text for 2 is shown. Before the first sample the value text is empty and so
        // is the cell.
        if (Digital(io) && HasListItems(io) && !row->ValueText.empty())
            return GetListText(row, int(std::trunc(std::atof(row->ValueText.c_str()))));
        return {};
    }
    case 4: return io ? io->UnitText : std::string();
    case 5:
    case 6: {
        if (!Analog(io))
            return "-";
        const double v = column == 5 ? row->MaxValue : row->MinValue;
        // Comparing doubles for equality works here because the start value is assigned from the
        // same constant and not computed.
        if (v == (column == 5 ? kNoMax : kNoMin))
            return {};
        return FixedText(v, io->Decimals);
    }
    default: return {};
    }
}

int TfrmViewer::BlinkCell(const TLinkIOData2* row) const
{
    // The cell that shows the text sample blinks.
    return row && row->Decimals == -1 && AlarmBlink && UnitState(row) == 1 ? 3 : -1;
}

void TfrmViewer::UpdateRowItem(TLinkIOData2* row)
{
    QTreeWidgetItem* item = row->Node;
    if (!item)
        return;
    const int pos = vst->indexOfTopLevelItem(item);
    const bool online = UnitState(row) == 1;
    // The result is the column to highlight, 3 or -1. As -1 matches no column, the loop below then
    // colours no cell specially.
    const int blink = BlinkCell(row);
    for (int c = 0; c < kColumnCount; ++c) {
        const QString t = QString::fromStdString(CellText(row, c));
        // Text and colours are set only when they differ, which spares the tree needless item
        // changes when samples arrive often.
        if (item->text(c) != t)
            item->setText(c, t);
        // The ground alternates with the row's position; the blink colour below replaces it for a
        // single cell.
        QColor back = pos % 2 == 1 ? QColor(0x55, 0x55, 0x55) : QColor(Qt::gray);
        if (c == blink)
            back = QColor(255, 128, 255);
        if (item->background(c).color() != back)
            item->setBackground(c, back);
        QColor fore = Qt::white;
        // Grey for a unit that is not online is tested before the yellow of the data column, so
        // during a run an offline tag shows its data in grey too.
        if (Running && !online)
            fore = QColor(0xC0, 0xC0, 0xC0);
        else if (c == 3)
            fore = Qt::yellow;
        if (item->foreground(c).color() != fore)
            item->setForeground(c, fore);
    }
}

// ---------------------------------------------------------------- run

bool TfrmViewer::DAQRun()
{
    // Starting twice is harmless: the second call reports success and leaves the extremes and the
    // last value as they are.
    if (Running)
        return true;
    return FRun->Run(Rows, [this] {
        for (TLinkIOData2* r : Rows) {
            // The extremes go back to their start values and the value text is emptied, so nothing
            // of an earlier run mixes with this one.
            r->MaxValue = kNoMax;
            r->MinValue = kNoMin;
            r->ValueText.clear();
            r->HasData = false;
        }
        RefreshChart();
        RepaintList();
        // Rows must not disappear while the run works with them, so both delete actions are
        // disabled until DAQStop enables them again.
        actDelete->setEnabled(false);
        actClear->setEnabled(false);
        TimerAlarm->start();
        FUnitWatch->Start();
    });
}

void TfrmViewer::DAQStop()
{
    if (!Running)
        return;
    // The run is stopped before the delete actions come back, so a row cannot be deleted from the
    // menu while samples are still being taken.
    FRun->Stop(Rows);
    actDelete->setEnabled(true);
    actClear->setEnabled(true);
    TimerAlarm->stop();
    FUnitWatch->Stop();
    RepaintList();
}

int TfrmViewer::ApplyPull(const screens::TNewestBatch& pulled)
{
    bool took = false;
    for (const screens::TNewestRecord& p : pulled) {
        // A record without data, or one for which no row is found, is passed over and does not
        // count as taken.
        TLinkIOData2* row = p.HasRecord ? FRun->RowOf(p) : nullptr;
        if (!row)
            continue;
        const TDAQData& rec = p.Record;
        // std::max and std::min take references, and a reference cannot be bound to a member of a
        // packed record, hence this local copy.
        const double value = rec.Value;  // the record is packed
        const TIOList* io = row->IO();
        // The text field need not end in a zero when it is full, so its length is limited to the
        // size of the array.
        row->SampleText.assign(rec.Text, strnlen(rec.Text, sizeof rec.Text));
        row->Decimals = rec.Decimals;
        row->HasData = true;
        // Set before the gauge is looked at, so a row without a gauge still reports that its list
        // data changed.
        took = true;
        row->TimeText = TimeOfDayText(rec.Time);
        row->ValueText = FixedText(rec.Value, io ? io->Decimals : 0);
        // The same test as in CellText: a text sample must change neither the extremes nor the
        // pointer, so the gauge keeps its last number.
        const bool number = rec.Decimals != -1 && rec.Decimals != -2;
        if (Analog(io) && number) {
            // The extremes of the values taken, reset at every run and by the list menu.
            row->MaxValue = std::max(row->MaxValue, value);
            row->MinValue = std::min(row->MinValue, value);
        }
        TGauge* g = row->Series.get();
        if (!g)
            continue;
        const std::string unit = io ? io->UnitText : std::string();
        const std::string name = io ? io->TagName : std::string();
        switch (g->Kind) {
        case gkCircle:
            if (Analog(io) && number) {
                g->Value = rec.Value;
                // Builds a title such as "Temp : 12.50 C" from the tag name, the formatted value
                // and the unit.
                g->Title = name + " : " + row->ValueText + " " + unit;
            }
            break;
        case gkHorizontal:
        case gkVertical:
            if (Analog(io) && number)
                g->Value = rec.Value;
            break;
        default:
            g->Markers[2] = name;
            g->Markers[1] = unit;
            // An analog tag shows its number, or the sample's own text when it is none. A digital
            // tag shows the entry of its text list; without a list the marker keeps what it had.
            if (Analog(io))
                g->Markers[0] = number ? row->ValueText : row->SampleText;
            else if (Digital(io) && HasListItems(io) && !row->ValueText.empty())
                g->Markers[0] = GetListText(row, int(std::trunc(std::atof(row->ValueText.c_str()))));
            break;
        }
    }
    // The result is 2 as soon as one record reached a row, and 0 when the whole batch was passed
    // over.
    return took ? 2 : 0;
}

void TfrmViewer::TimerAlarmTimer()
{
    // A row alarms while its unit is acquired and it has a sample.
    const auto alarms = [](const TLinkIOData2* r) { return TagStateOf(r->IO()) != 0 && r->HasData; };
    // The list is repainted only when the tick reports a change; BlinkCell reads AlarmBlink during
    // that repaint.
    if (screens::AlarmTick(Running, Rows, alarms, AlarmBlink, TimerAlarm))
        RepaintList();
}

void TfrmViewer::RefreshChart()
{
    // A refresh asked for while one repaints is dropped.
    if (FRefreshBusy)
        return;
    FRefreshBusy = true;
    ++RefreshCount;
    // repaint draws before it returns, unlike update, so the busy flag covers the whole painting
    // and RefreshCount counts the refreshes carried out.
    ChartGauge->repaint();
    FRefreshBusy = false;
}

// ---------------------------------------------------------------- drawing

void TfrmViewer::PaintGauge(QPainter& p)
{
    const TGauge* g = Gauge();
    if (!g)
        return;
    const QRect r = ChartGauge->rect().adjusted(4, 1, -4, -4);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (g->Kind) {
    case gkCircle: PaintDial(p, *g, r); break;
    case gkHorizontal: PaintLinear(p, *g, r, true); break;
    case gkVertical: PaintLinear(p, *g, r, false); break;
    case gkNumeric: PaintNumeric(p, *g, r, false); break;
    default: PaintNumeric(p, *g, r, true); break;
    }
}

void TfrmViewer::PaintDial(QPainter& p, const TGauge& g, const QRect& r)
{
    // The dial fills the upper 80 % of the chart; the tag label takes the bands below.
    const int h = r.height();
    // The diameter is limited by the width or by 80 % of the height: an area of 300 by 400 gives
    // min(300, 320) - 10 = 290. At 20 or less nothing is drawn, the tag label included.
    const double size = std::min(r.width(), int(h * 0.8)) - 10;
    if (size <= 20)
        return;
    const QPointF c(r.center().x(), r.top() + h * 0.4);
    const double radius = size / 2;
    const double span = g.Max - g.Min;
    // 270 degrees from the lower left, clockwise.
    auto angleOf = [&](double v) {
        // A value beyond the scale stops at its end, and a scale with equal ends puts everything
        // at the minimum instead of dividing by zero.
        const double f = span != 0 ? std::clamp((v - g.Min) / span, 0.0, 1.0) : 0.0;
        // On a scale from 0 to 100, the value 0 lies at 225 degrees (lower left), 50 at 90 degrees
        // (straight up) and 100 at -45 degrees (lower right).
        return 225.0 - 270.0 * f;
    };
    auto at = [&](double deg, double rr) {
        const double a = deg * M_PI / 180.0;
        // Angles count counter-clockwise while y grows downwards on the screen, so the sine is
        // subtracted.
        return QPointF(c.x() + rr * std::cos(a), c.y() - rr * std::sin(a));
    };
    QRadialGradient face(c, radius);
    face.setColorAt(0, QColor(60, 60, 60));
    face.setColorAt(1, QColor(15, 15, 15));
    p.setPen(QPen(QColor(150, 150, 150), 3));
    p.setBrush(face);
    p.drawEllipse(c, radius, radius);
    const QRectF arcRect(c.x() - radius * 0.82, c.y() - radius * 0.82, radius * 1.64, radius * 1.64);
    auto range = [&](double from, double to, const QColor& col) {
        const double a0 = angleOf(from), a1 = angleOf(to);
        p.setPen(QPen(col, std::max(3.0, radius * 0.08), Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree, and a negative length runs clockwise. A range
        // of 0 to 70 on a 0 to 100 scale starts at 225 * 16 = 3600 and has the length (36 - 225) *
        // 16 = -3024.
        p.drawArc(arcRect, int(a0 * 16), int((a1 - a0) * 16));
    };
    if (Setting.GreenVisible)
        range(Setting.GreenStart, Setting.GreenEnd, QColor(0, 200, 0));
    if (Setting.RedVisible)
        range(Setting.RedStart, Setting.RedEnd, QColor(230, 0, 0));
    QFont f("Tahoma");
    f.setPixelSize(std::max(8, int(radius * 0.11)));
    f.setBold(true);
    p.setFont(f);
    for (double v : ScaleTicks(g.Min, g.Max, g.Step)) {
        const double a = angleOf(v);
        p.setPen(QPen(QColor(200, 200, 200), 2));
        p.drawLine(at(a, radius * 0.92), at(a, radius * 0.78));
        p.setPen(QColor(192, 192, 192));
        p.drawText(TextBox(p, Num(v), at(a, radius * 0.62), Qt::AlignCenter), Qt::AlignCenter, Num(v));
    }
    // The pointer.
    const double a = angleOf(g.Value) * M_PI / 180.0;
    const QPointF tip = at(angleOf(g.Value), radius * 0.85);
    // This vector is at right angles to the pointer, so adding and subtracting it at the centre
    // gives the needle a base 8 % of the radius wide.
    const QPointF side(std::sin(a) * radius * 0.04, std::cos(a) * radius * 0.04);
    QPolygonF needle;
    needle << c + side << tip << c - side;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 60, 60));
    p.drawPolygon(needle);
    p.setBrush(QColor(200, 200, 200));
    // The hub is drawn after the needle to cover its base.
    p.drawEllipse(c, radius * 0.07, radius * 0.07);
    // ChartGaugeAfterDraw: the tag label in the bands at 80 to 90 and 90 to 100 % of the height.
    if (!Setting.LabelVisible || Rows.empty())
        return;
    const TIOList* io = Rows.front()->IO();
    const int w = ChartGauge->width();
    const int ch = ChartGauge->height();
    QFont lf("Tahoma");
    lf.setPointSize(9);
    p.setFont(lf);
    p.setPen(Bgr(Setting.LabelColor));
    // The bands are measured on the full chart height, not on the inset rectangle used for the
    // dial.
    p.drawText(QRect(QPoint(0, int(0.8 * ch)), QPoint(w, int(0.9 * ch))), Qt::AlignCenter,
               QString::fromStdString(Trimmed(io ? io->TagName : std::string())));
    lf.setPointSize(11);
    p.setFont(lf);
    p.drawText(QRect(QPoint(0, int(0.9 * ch)), QPoint(w, ch)), Qt::AlignCenter,
               QString::fromStdString(Rows.front()->ValueText + " " + Trimmed(io ? io->UnitText : std::string())));
}

void TfrmViewer::PaintLinear(QPainter& p, const TGauge& g, const QRect& r, bool horizontal)
{
    const double span = g.Max - g.Min;
    auto frac = [&](double v) { return span != 0 ? std::clamp((v - g.Min) / span, 0.0, 1.0) : 0.0; };
    // The scale track, the ranges on it, the ticks and labels, the pointer.
    const QRectF track = horizontal ? QRectF(r.left() + 30, r.center().y() - 12, r.width() - 60, 24)
                                    : QRectF(r.center().x() - 12, r.top() + 20, 24, r.height() - 50);
    // Gives an x for the horizontal scale and a y for the vertical one. Vertically it counts up
    // from the bottom: 25 on a 0 to 100 scale lies 50 pixels above the bottom of a track 200 high.
    auto pos = [&](double v) {
        return horizontal ? track.left() + frac(v) * track.width() : track.bottom() - frac(v) * track.height();
    };
    p.setPen(QPen(QColor(100, 100, 100), 1));
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(track);
    // The range is a strip 6 pixels wide on one edge of the track. On the vertical scale the start
    // lies below the end, so the rectangle has a negative height until normalized turns it round.
    auto range = [&](double from, double to, const QColor& col) {
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        if (horizontal)
            p.drawRect(QRectF(QPointF(pos(from), track.bottom() - 6), QPointF(pos(to), track.bottom())).normalized());
        else
            p.drawRect(QRectF(QPointF(track.right() - 6, pos(from)), QPointF(track.right(), pos(to))).normalized());
    };
    if (Setting.GreenVisible)
        range(Setting.GreenStart, Setting.GreenEnd, QColor(0, 200, 0));
    if (Setting.RedVisible)
        range(Setting.RedStart, Setting.RedEnd, QColor(230, 0, 0));
    QFont f("Tahoma");
    f.setPixelSize(horizontal ? 16 : 13);
    f.setBold(true);
    p.setFont(f);
    for (double v : ScaleTicks(g.Min, g.Max, g.Step)) {
        p.setPen(QPen(QColor(0x64, 0x64, 0x64), 1));
        // Despite its name this is the y coordinate when the scale is vertical.
        const double x = pos(v);
        if (horizontal) {
            p.drawLine(QPointF(x, track.bottom()), QPointF(x, track.bottom() + 10));
            p.setPen(QColor(192, 192, 192));
            p.drawText(TextBox(p, Num(v), QPointF(x, track.bottom() + 20), Qt::AlignCenter), Qt::AlignCenter, Num(v));
        } else {
            p.drawLine(QPointF(track.left() - 10, x), QPointF(track.left(), x));
            p.setPen(QColor(0x64, 0x64, 0x64));
            p.drawText(TextBox(p, Num(v), QPointF(track.left() - 14, x), Qt::AlignRight | Qt::AlignVCenter),
                       Qt::AlignRight | Qt::AlignVCenter, Num(v));
        }
    }
    // The value bar and its pointer.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 130, 230));
    const double v = pos(g.Value);
    if (horizontal) {
        // The bar leaves the lowest 8 pixels of the track free, so it does not cover the 6 pixel
        // range strip; the vertical bar does the same on the right.
        p.drawRect(QRectF(QPointF(track.left(), track.top() + 4), QPointF(v, track.bottom() - 8)));
        QPolygonF tri;
        tri << QPointF(v, track.top()) << QPointF(v - 7, track.top() - 12) << QPointF(v + 7, track.top() - 12);
        p.setBrush(QColor(255, 60, 60));
        p.drawPolygon(tri);
    } else {
        p.drawRect(QRectF(QPointF(track.left() + 4, v), QPointF(track.right() - 8, track.bottom())));
        QPolygonF tri;
        tri << QPointF(track.right(), v) << QPointF(track.right() + 12, v - 7) << QPointF(track.right() + 12, v + 7);
        p.setBrush(QColor(255, 60, 60));
        p.drawPolygon(tri);
    }
    // The tag name as the scale's title.
    if (!Setting.LabelVisible)
        return;
    QFont tf("Tahoma");
    tf.setPointSize(10);
    p.setFont(tf);
    p.setPen(Bgr(Setting.LabelColor));
    const QString title = QString::fromStdString(g.Title);
    if (horizontal) {
        p.drawText(QRectF(r.left(), track.bottom() + 32, r.width(), 22), Qt::AlignCenter, title);
    } else {
        // The origin moves to the left edge and the axes turn by -90 degrees, so the title reads
        // upwards and the track's height becomes its line width. save and restore keep this turn
        // from affecting later drawing.
        p.save();
        p.translate(r.left() + 12, track.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-track.height() / 2, -10, track.height(), 20), Qt::AlignCenter, title);
        p.restore();
    }
}

namespace {

// Segments a to g of a seven-segment digit, bit 0 = a.
int SegmentsOf(QChar ch)
{
    static const int digits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    // isDigit also accepts digits of other scripts, but digitValue maps them to 0 to 9, so the
    // index stays inside the table.
    if (ch.isDigit())
        return digits[ch.digitValue()];
    switch (ch.toUpper().unicode()) {
    case '-': return 0x40;
    // A blank has no lit segment but is a known character, so it still takes up a cell; -1 instead
    // sends the caller to an ordinary font.
    case ' ': return 0;
    case 'A': return 0x77;
    case 'B': return 0x7C;
    case 'C': return 0x39;
    case 'D': return 0x5E;
    case 'E': return 0x79;
    case 'F': return 0x71;
    case 'H': return 0x76;
    case 'L': return 0x38;
    case 'N': return 0x54;
    case 'O': return 0x3F;
    case 'P': return 0x73;
    case 'R': return 0x50;
    case 'U': return 0x3E;
    default: return -1;
    }
}

void DrawSegmentDigit(QPainter& p, QRectF box, int segs, const QColor& on, const QColor& off)
{
    // The bar thickness follows the width. For a box of 50 by 100 it is 8, the upright bars are 50
    // - 12 = 38 long, and they fit exactly between the top, middle and bottom bars.
    const double t = box.width() * 0.16;
    const double w = box.width(), h = box.height();
    const double x = box.left(), y = box.top();
    // The order of the bars is tied to the bits from SegmentsOf: bar s is lit by bit s.
    const QRectF bars[7] = {
        {x + t, y, w - 2 * t, t},                 // a
        {x + w - t, y + t, t, h / 2 - 1.5 * t},   // b
        {x + w - t, y + h / 2 + t / 2, t, h / 2 - 1.5 * t},  // c
        {x + t, y + h - t, w - 2 * t, t},         // d
        {x, y + h / 2 + t / 2, t, h / 2 - 1.5 * t},  // e
        {x, y + t, t, h / 2 - 1.5 * t},           // f
        {x + t, y + h / 2 - t / 2, w - 2 * t, t}, // g
    };
    p.setPen(Qt::NoPen);
    for (int s = 0; s < 7; ++s) {
        // Unlit segments are painted too, in the dim colour, so the whole figure stays visible as
        // on a real display.
        p.setBrush((segs >> s) & 1 ? on : off);
        p.drawRoundedRect(bars[s], t / 3, t / 3);
    }
}

}  // namespace

void TfrmViewer::PaintNumeric(QPainter& p, const TGauge& g, const QRect& r, bool led)
{
    const QString value = QString::fromStdString(g.Markers[0]);
    const QString unit = QString::fromStdString(g.Markers[1]);
    const QString name = QString::fromStdString(g.Markers[2]);
    QFont small("Tahoma");
    small.setPointSize(11);
    p.setFont(small);
    p.setPen(Bgr(Setting.LabelColor));
    p.drawText(QRect(r.left(), r.top() + 4, r.width(), 24), Qt::AlignCenter, name);
    const QRect panel(r.left() + 10, r.top() + 32, r.width() - 20, std::max(30, r.height() - 70));
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.setBrush(QColor(10, 10, 10));
    p.drawRoundedRect(panel, 6, 6);
    if (led) {
        // An empty value counts as one character, which keeps the cell width sensible before the
        // first sample.
        const int n = std::max<int>(1, int(value.size()));
        // The cell is limited by the panel's width, with half a cell to spare, or by its height.
        // Five characters on a panel of 360 by 330 give min(65.4, 181.5) = 65.4 pixels.
        const double cell = std::min(panel.width() / (n + 0.5), panel.height() * 0.55);
        const double digitW = cell * 0.8, digitH = cell * 1.5;
        double x = panel.center().x() - n * cell / 2;
        const double y = panel.center().y() - digitH / 2;
        const QColor on(0, 255, 60), off(0, 20, 6);
        for (QChar ch : value) {
            // A point gets no cell of its own: a digit fills 80 % of its cell, and the dot sits in
            // the gap left before x. x is not advanced, so the next digit follows directly.
            if (ch == '.' || ch == ',') {
                p.setPen(Qt::NoPen);
                p.setBrush(on);
                p.drawEllipse(QPointF(x - cell * 0.12, y + digitH - cell * 0.06), cell * 0.07, cell * 0.07);
                continue;
            }
            const int segs = SegmentsOf(ch);
            if (segs >= 0) {
                DrawSegmentDigit(p, QRectF(x, y, digitW, digitH), segs, on, off);
            } else {
                QFont lf("Courier");
                // A character without a segment form is drawn in a font of the digit's height, in
                // the same cell, so the spacing stays even.
                lf.setPixelSize(int(digitH));
                p.setFont(lf);
                p.setPen(on);
                p.drawText(QRectF(x, y, digitW, digitH), Qt::AlignCenter, QString(ch));
            }
            x += cell;
        }
    } else {
        QFont big("Tahoma");
        big.setBold(true);
        // The size is bounded by two thirds of the height and by the width shared among the
        // characters, counted as at least three. "12.5" on a panel of 300 by 200 gives min(133,
        // 75) = 75 pixels.
        big.setPixelSize(std::max(10, std::min(panel.height() * 2 / 3, panel.width() / std::max<int>(3, int(value.size())))));
        p.setFont(big);
        p.setPen(QColor(255, 255, 0));
        p.drawText(panel, Qt::AlignCenter, value);
    }
    // Either branch may have changed the painter's font, so the small one is set again for the
    // unit.
    p.setFont(small);
    p.setPen(QColor(192, 192, 192));
    p.drawText(QRect(r.left(), panel.bottom() + 4, r.width() - 14, 24), Qt::AlignRight | Qt::AlignVCenter, unit);
}

// ---------------------------------------------------------------- events

bool TfrmViewer::eventFilter(QObject* watched, QEvent* e)
{
    // The shared filter sees the events of the chart and the list first, and an event it handles
    // ends here; the rest go on to the base form.
    if (FilterChartAndList(this, ChartGauge, kColumnCount, watched, e, [this] { AddDroppedTag(IOTree); }))
        return true;
    return TFormRUI::eventFilter(watched, e);
}

}  // namespace rgraphgauge
