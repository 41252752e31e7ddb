/*
 * Keeps a list of tags and draws each checked one as a coloured marker or polar bar. Every tag is
 * a row in Rows, and RebuildSeries turns the checked rows into points held in parallel in Series1
 * and Series2, linked back through PointIndex. During a run, ApplyPull stores new samples in the
 * rows and recolours those points; RefreshChart then repaints, and Chart1AfterDraw paints the
 * markers, legend and labels itself. Whatever adds, removes or checks rows must be followed by
 * RebuildSeries before the next repaint, or PointIndex no longer fits the series. FSettingChecks
 * tells changes made by code from the operator's own.
 */
#include "FormColorViewer.h"

#include "ChartExport.h"
#include "ClsReadMapFile.h"
#include "DeviceXMLData.h"
#include "Formmsg.h"
#include "FormGraphCfg.h"
#include "IOList.h"
#include "LinkData.h"
#include "MakeDateTime.h"
#include "PinzRxData.h"
#include "ProjectTree.h"
#include "ScreenSettings.h"
#include "TagList.h"
#include "TagWalk.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace rgraphcolor {

using screens::FixedText;
using screens::IntOr;

namespace {

const char* const kTraceFile = "FormColorViewer";
// Far outside the default 0 to 100 axes, so a point placed here is out of view.
constexpr double kPlaceholder = -20000.0;

// TColor keeps red in the lowest byte: 0x00FFFF gives red 255, green 255, blue 0.
QColor Bgr(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

int UnitState(const TLinkIOData2* row) { return screens::UnitStateOf(row ? row->Source : nullptr); }

// Milliseconds follow a colon and have three digits, as the column heading says: 42 ms after
// 9:05:07 reads 09:05:07:042.
std::string TimeOfDayText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", p.Hour, p.Minute, p.Second, p.Millisecond);
    return buf;
}

}  // namespace

// Texts are looked up by position, for example 23 for Delete and 56 for the duplicate question.
// Inserting or removing an entry, even an empty one, shifts every later number used with Text().
const char* const kBuiltinTexts[] = {
    "Color Map Graph", "", "Device", "Tag Name", "Time", "Data", "Unit", "Max", "Min", "Graph Setting",
    "Tag List", "Save Image", "Reset Max/Min", "Delete All", "Graph Setting", "View Type", "X Axis", "Min", "Max",
    "Marker Size", "Y Axis", "Min", "Max", "Delete", "Save to File", "Copy to Clipboard(Bitmap)",
    "Copy to Clipboard(MetaFile)", "OK", "Cancel", "Move Up", "Move Down", "Show Data", "Show Tag Name", "Color Map",
    "X Pos", "Y Pos", "", "", "Mark Set", "Angle", "Radius", "", "", "", "", "", "", "", "", "", "General", "Name",
    "About", "ID", "Config", "Update Interval", "is already on the graph. Add it again?"};
const int kBuiltinTextCount = int(sizeof kBuiltinTexts / sizeof kBuiltinTexts[0]);

// On a range of 0 to 100 the value 50 gives 50 / 100 * 255 = 127.5, cut to 127, and -10 gives
// -25.5, cut to -25. The result is not limited to 0..255. A value or width that is not finite
// gives 0.
int ColorIndex(double value, double minValue, double maxValue)
{
    const double width = maxValue - minValue;
    if (width == 0 || !std::isfinite(value) || !std::isfinite(width))
        return 0;
    const double c = value / width * 255.0;
    if (std::isnan(c))
        return 0;
    // Clamping comes before the cast, because converting a double outside the int range is
    // undefined in C++.
    return static_cast<int>(std::trunc(std::clamp(c, double(INT_MIN), double(INT_MAX))));
}

// ---------------------------------------------------------------- construction

TfrmColorViewer::TfrmColorViewer(QWidget* owner) : TNewestScreen(owner)
{
    setObjectName("frmColorViewer");
    setWindowTitle(kBuiltinTexts[0]);
    resize(640, 520);
    // This window neither snaps nor maximises (a stored maximised state reads as normal); its
    // moves and resizes reach the host like the others.
    SetMaximizable(false);

    screens::TStripLayout layout;
    layout.StripName = "Panel1";
    layout.StripMargins = QMargins(2, 1, 2, 1);
    layout.ListButton = QStringLiteral("태그 목록");
    layout.ButtonStyle = graphcfg::kBarButtonStyle;
    layout.Headings = {"", "", "Device", "Tag Name", "Time hh:mm:ss:msec", "Data", "Unit", "Max", "Min"};
    layout.Widths = kDefaultColumnWidths;
    layout.ListStyle = "QTreeWidget{background:black; color:white;} QHeaderView{background:black;} "
                       "QHeaderView::section{background:#303030; color:white; border:none;}";
    layout.CheckColumn = true;
    layout.SplitSizes = {340, 120};
    // The layout has to exist first: BuildMenus connects to its buttons, list and chart, and
    // FormCreate sets the menu entries that BuildMenus creates.
    BuildLayout(layout, "Chart1", Chart1);

    MakeRun(this,
            screens::TNewestRunKind{"colour map", kTraceFile, true, 1, "TfrmColorViewer::DAQRun",
                                    "TfrmColorViewer::DAQStop", "open Color graph rui readmap",
                                    "Color Graph DAQRun Fail", "Color graph rui DAQRun", "Color graph rui DAQStop"},
            &TLinkIOData2::Source);
    TimerUpdate = MakeTimer("TimerUpdate", 100, true);
    connect(TimerAlarm, &QTimer::timeout, this, &TfrmColorViewer::TimerAlarmTimer);
    connect(TimerUpdate, &QTimer::timeout, this, [this] { RefreshChart(); });

    BuildMenus();
    FormCreate();
}

// The run is stopped while its object still exists, and only then released. DAQStop returns at
// once when nothing is running.
TfrmColorViewer::~TfrmColorViewer()
{
    hide();
    DAQStop();
    FreeRun();
}

void TfrmColorViewer::BuildMenus()
{
    ListMenu = new QMenu(this);
    ListMenu->setObjectName("ListMenu");
    actDelete = ListMenu->addAction("Delete", this, &TfrmColorViewer::Delete1Click);
    actClear = ListMenu->addAction("Delete All", this, &TfrmColorViewer::Clear1Click);
    ListMenu->addSeparator();
    actReset = ListMenu->addAction("Reset Max/Min", this, &TfrmColorViewer::N3Click);
    ListMenu->addSeparator();
    N7 = ListMenu->addAction("Move Up", this, &TfrmColorViewer::N7Click);
    N7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    N8 = ListMenu->addAction("Move Down", this, &TfrmColorViewer::N8Click);
    N8->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt reports the position of a scroll area's context menu in viewport coordinates, so it is
    // mapped through the viewport and not through the list itself.
    connect(vst, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { ListMenu->popup(vst->viewport()->mapToGlobal(p)); });

    PopupMenu3 = graphcfg::AttachExportMenu(btnSaveImage, Chart1, this, {&miSaveRun, &miBitmap1, &miMetaFile1},
                                            [this] { RefreshChart(); });

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    ShowData1 = pm1->addAction("Show Data");
    miShowTagName = pm1->addAction("Show Tag Name");
    ShowData1->setCheckable(true);
    miShowTagName->setCheckable(true);
    // Qt has already toggled the check mark when triggered arrives. The handler flips the member
    // and writes the mark back from it, so the member decides what is shown.
    connect(ShowData1, &QAction::triggered, this, [this] { ShowData1Click(); });
    connect(miShowTagName, &QAction::triggered, this, [this] { miShowTagNameClick(); });

    connect(btnShowList, &QToolButton::clicked, this, &TfrmColorViewer::btnShowListClick);
    connect(btnSetCfg, &QToolButton::clicked, this, &TfrmColorViewer::btnSetCfgClick);
    connect(vst->header(), &QHeaderView::sectionClicked, this, &TfrmColorViewer::vstHeaderClick);
    // Qt emits itemChanged for text and colour changes as well as for checks. Without the test on
    // column and FSettingChecks, each repaint of a row would rebuild the series, which repaints
    // the rows again.
    connect(vst, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // vstChecked: the operator checked or unchecked a row.
        if (column != 0 || FSettingChecks)
            return;
        RebuildSeries();
        RefreshChart();
        NotifyChanged();
    });
}

// Sets the starting state that stays in force until ReadConfig replaces it. The members, the menu
// check marks and the axes are set together, so they agree from the start.
void TfrmColorViewer::FormCreate()
{
    // The edit field is moved out of sight but still takes the keyboard focus when the chart is
    // pressed.
    Edit1->move(-100, -100);
    YMax = 100.0;
    YMin = 0.0;
    XMax = 100.0;
    XMin = 0.0;
    MarkerSize = 10;
    ViewType = 0;
    ShowData = false;
    ShowTagName = false;
    MapType = cmHOT;
    miShowTagName->setEnabled(false);
    miShowTagName->setChecked(false);
    ShowData1->setChecked(false);
    Running = false;
    Blink = false;
    UpdateInterval = 1000;
    OnBoundsChange = TBoundsChangeEvent();
    // SetUpRow registers each tag here, so the reader must exist before the first row is added.
    Reader = new vqx::TReadMapFile(this);

    // A black-to-grey gradient, fixed invisible axes, no zoom and no panning.
    QLinearGradient g(0, 0, 0, 1);
    // The gradient runs from 0 to 1, which in this mode means the full height of the painted area.
    // In the default mode it would span a single pixel.
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, QColor(128, 128, 128));
    Chart1->setBackground(QBrush(g));
    Chart1->setInteractions(QCP::Interactions());
    QCPAxisRect* rect = Chart1->axisRect(0);
    rect->setBackground(Qt::NoBrush);
    // Fixed margins keep the plot area in place. The 30 pixels on the right hold the colour
    // legend, which starts 5 pixels beyond the plot and ends 5 before the chart's edge.
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(20, 15, 30, 15));
    for (QCPAxis* a : rect->axes())
        a->setVisible(false);
    Chart1->legend->setVisible(false);
    // QCustomPlot supplies only the background and the coordinate mapping; markers, bars and
    // labels are painted in this hook.
    Chart1->AfterDraw = [this](QPainter& p) { Chart1AfterDraw(p); };
    Chart1->MousePress = [this](QMouseEvent* e) {
        // Chart1MouseDown: to the front, the chart's menu on the right button, the host told.
        raise();
        SelectInHost();
        Edit1->setFocus();
        if (e->button() == Qt::RightButton)
            pm1->popup(Chart1->mapToGlobal(e->position().toPoint()));
    };
    Chart1->AcceptDrop = [this](QDropEvent* e) { return Chart1DragOver(e); };
    Chart1->Drop = [this](QDropEvent*) { vstDragDrop(); };
    Chart1->installEventFilter(this);
    Chart1->yAxis->setRange(YMin, YMax);
    Chart1->xAxis->setRange(XMin, XMax);
    Series2.Active = true;
    // Gives both series their point 0, which the drawing loops skip.
    ResetSeries(kPlaceholder, kPlaceholder);
}

std::string TfrmColorViewer::Text(int k) const { return screens::LanguageText(LangTexts, kBuiltinTexts, kBuiltinTextCount, k); }

// The answer is true whatever the move did.
bool TfrmColorViewer::MoveSelectedRow(bool up)
{
    up ? N7Click() : N8Click();
    return true;
}

// ---------------------------------------------------------------- language

void TfrmColorViewer::moveEvent(QMoveEvent* e)
{
    // A move marks the project modified here as well as reaching the host.
    TScreenWindow::moveEvent(e);
    NotifyChanged();
}

// The list and button texts change only when the section yielded texts, while the two entries of
// the chart's menu are set on every call.
void TfrmColorViewer::SetLanguage(TXmlNode ruiNode)
{
    screens::ReadLanguageSection(LangTexts, ruiNode, "_1029", kBuiltinTextCount, "color map");
    if (LangTexts.Count > 0) {
        setWindowTitle(QString::fromStdString(Text(0)));
        if (RuiTree && RuiNode)
            RuiTree->RepaintNode(RuiNode);
        ApplyTexts();
    }
    ShowData1->setText(QString::fromStdString(Text(31)));
    miShowTagName->setText(QString::fromStdString(Text(32)));
}

void TfrmColorViewer::ApplyTexts()
{
    auto q = [this](int k) { return QString::fromStdString(Text(k)); };
    // Column 1 shows the marker's colour and has no heading.
    vst->headerItem()->setText(1, QString());
    vst->headerItem()->setText(2, q(2));
    vst->headerItem()->setText(3, q(3));
    vst->headerItem()->setText(4, q(4) + " hh:mm:ss:msec");
    // Columns 5 to 8 have the same numbers as their texts, so one index serves both.
    for (int c = 5; c <= 8; ++c)
        vst->headerItem()->setText(c, q(c));
    btnSetCfg->setText(q(9));
    btnShowList->setText(q(10));
    btnSaveImage->setText(q(11));
    actDelete->setText(q(23));
    actClear->setText(q(13));
    actReset->setText(q(12));
    N7->setText(q(29));
    N8->setText(q(30));
    miSaveRun->setText(q(24));
    miBitmap1->setText(q(25));
    miMetaFile1->setText(q(26));
}

// ---------------------------------------------------------------- tags and rows

bool TfrmColorViewer::Chart1DragOver(const QDropEvent* e) const { return screens::IsTagDrag(e, IOTree); }

void TfrmColorViewer::vstDragDrop()
{
    AddTags(IOTree);
    NotifyChanged();
}

// Takes the selection of a tag tree. Nothing is added during a run, without a source, or when the
// source's tag shows it to be another kind of tree.
void TfrmColorViewer::AddTags(IDAQTree* source)
{
    if (Running || !source || source->TreeTag() != IDAQTree::kTreeTag)
        return;
    AddTagRecords(source->Selected(), source);
}

void TfrmColorViewer::AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source)
{
    if (Running)
        return;
    WalkTags(selected, 0, source);
}

// Add only creates rows. The series and the chart are brought up to date in End, so adding many
// tags does not rebuild them for each one.
void TfrmColorViewer::WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source)
{
    screens::TTagWalk how = screens::ListTagWalk(this);
    how.Add = [this](TIONodeData* rec) { SetUpRow(rec)->Shown = true; };
    how.End = [this] {
        RebuildSeries();
        vst->setUpdatesEnabled(true);
        RefreshChart();
    };
    screens::WalkTags(how, std::move(walk), from, source);
}

// Compares the tag record itself and not its name. An unchecked row counts as well: the question
// is whether the tag is in the list, not whether its marker is visible.
bool TfrmColorViewer::IsShown(const TIONodeData* rec) const
{
    return std::any_of(Rows.begin(), Rows.end(), [rec](const TLinkIOData2* r) { return r->Source == rec; });
}

// The answer reaches the caller through done, which is handed on to the dialog. The record must
// have an IOPoint, since its tag name heads the question.
void TfrmColorViewer::AskDuplicate(TIONodeData* rec, std::function<void(bool)> done)
{
    const std::string text = "<p><b><font size=\"4\">" + rec->IOPoint->TagName + "</font></b></p>" + Text(56);
    OpenMsgConfirm(text, Text(27), Text(28), 1, 0, this, std::move(done));
}

// Creates a row with its list item and registers its tag with the reader. The record must have an
// IOPoint. The row has no point yet: PointIndex stays -1 until the caller runs RebuildSeries.
TLinkIOData2* TfrmColorViewer::SetUpRow(TIONodeData* rec)
{
    auto* row = new TLinkIOData2;
    row->Source = rec;
    row->MinValue = rec->IOPoint->MinValue;
    row->MaxValue = rec->IOPoint->MaxValue;
    row->IsText = false;
    // Read before the row is appended, so it equals the index the row is about to get: 0 for the
    // first.
    row->ReaderIndex = RowCount();
    row->LastState = TagStateOf(rec->IOPoint);
    row->Shown = true;
    auto* item = new QTreeWidgetItem;
    // Keeps the itemChanged handler from rebuilding the series for a half-made row.
    FSettingChecks = true;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    vst->addTopLevelItem(item);
    FSettingChecks = false;
    row->Node = item;
    Rows.push_back(row);
    Reader->Add(rec->IOPoint);
    // Has to come after the push_back, because the first column shows the row's position in Rows.
    UpdateRowItem(row);
    return row;
}

// Leaves each series with one yellow point at index 0 that belongs to no row. Tags start at index
// 1, which is why a PointIndex below 1 means no point.
void TfrmColorViewer::ResetSeries(double px, double py)
{
    for (TMarkSeries* s : {&Series1, &Series2}) {
        s->Clear();
        s->Add(px, py, std::string(), kPointYellow);
    }
}

// When the row has no point in the current view, the result is false and c is left untouched.
bool TfrmColorViewer::PointColor(const TLinkIOData2* row, TColor& c) const
{
    const TMarkSeries& s = ViewType == 1 ? Series1 : Series2;
    if (!row || row->PointIndex < 1 || row->PointIndex >= int(s.Points.size()))
        return false;
    c = s.Points[size_t(row->PointIndex)].Color;
    return true;
}

// Numbers the checked rows from 1 in list order: with the second of three rows unchecked, the
// points are 1, -1 and 2. Both series get the same points, so changing the view needs no rebuild.
void TfrmColorViewer::RebuildSeries()
{
    // A row keeps the colour its value gave it; a new point starts yellow.
    std::vector<TColor> kept(Rows.size(), kPointYellow);
    // The old PointIndex is valid only against the old series, so the colours are collected before
    // the reset. Series2 is enough as source, since ApplyPull colours both alike.
    for (size_t i = 0; i < Rows.size(); ++i) {
        const int k = Rows[i]->PointIndex;
        if (k >= 1 && k < int(Series2.Points.size()))
            kept[i] = Series2.Points[size_t(k)].Color;
    }
    ResetSeries(0.0, 200000.0);
    int counter = 1;
    for (size_t i = 0; i < Rows.size(); ++i) {
        TLinkIOData2* r = Rows[i];
        if (RowChecked(r)) {
            r->Shown = true;
            r->PointIndex = counter++;
            const std::string name = r->IO() ? r->IO()->TagName : std::string();
            Series1.Add(r->PosX, r->PosY, name, kept[i]);
            Series2.Add(r->PosX, r->PosY, name, kept[i]);
        } else {
            r->Shown = false;
            r->PointIndex = -1;
        }
    }
    RepaintList();
}

// Removes every row of the tag, including duplicates the operator agreed to. Unlike Delete1Click
// it does not report a change to the project.
void TfrmColorViewer::DeleteIO(TIONodeData* rec)
{
    vst->clearSelection();
    DeleteRowsOf([rec](const TLinkIOData2* r) { return r->Source == rec; });
    RebuildSeries();
    RefreshChart();
}

void TfrmColorViewer::Delete1Click()
{
    if (!DeleteSelectedRows())
        return;
    RebuildSeries();
    RefreshChart();
    NotifyChanged();
}

void TfrmColorViewer::Clear1Click()
{
    if (Running)
        return;
    DeleteAllRows();
    // No rows are left, so only point 0 is put back and no full rebuild is needed.
    ResetSeries(0.0, 200000.0);
    RefreshChart();
    NotifyChanged();
}

void TfrmColorViewer::N7Click()
{
    screens::MoveFirstSelected(vst, true, [this](int from, int to) { MoveRow(from, to); });
    NotifyChanged();
}

void TfrmColorViewer::N8Click()
{
    screens::MoveFirstSelected(vst, false, [this](int from, int to) { MoveRow(from, to); });
    NotifyChanged();
}

// A click on the first heading checks or unchecks all rows. The first row decides: if it is
// unchecked, all become checked, otherwise all become unchecked.
void TfrmColorViewer::vstHeaderClick(int column)
{
    if (column != 0 || Rows.empty())
        return;
    const bool check = !RowChecked(Rows.front());
    for (TLinkIOData2* r : Rows)
        SetRowChecked(r, check);
    vst->headerItem()->setIcon(0, screens::CheckAllIcon(vst, check));
    RebuildSeries();
    RefreshChart();
}

void TfrmColorViewer::btnShowListClick()
{
    screens::ShowList(*Splitter1, *pnlList, btnShowList->isChecked());
    NotifyChanged();
}

void TfrmColorViewer::ShowData1Click()
{
    ShowData = !ShowData;
    ShowData1->setChecked(ShowData);
    miShowTagName->setEnabled(ShowData);
    RefreshChart();
}

void TfrmColorViewer::miShowTagNameClick()
{
    ShowTagName = !ShowTagName;
    miShowTagName->setChecked(ShowTagName);
    RefreshChart();
}

// The text of one cell, worked out from the row and its tag on each call. Column 1 falls to the
// default and stays empty, because it carries only a colour.
std::string TfrmColorViewer::CellText(const TLinkIOData2* row, int column) const
{
    const TIOList* io = row->IO();
    const int s = TagStateOf(io);
    switch (column) {
    case 0: return std::to_string(int(std::find(Rows.begin(), Rows.end(), row) - Rows.begin()));
    case 2: {
        const TDeviceXMLData* d = DescriptionOf(row->Source);
        return d ? d->ProductName : std::string();
    }
    case 3: return io ? io->TagName : std::string();
    case 4: return s != 0 ? row->TimeText : std::string();
    case 5: {
        if (s == 0 || !io)
            return {};
        // Values of an earlier run are not shown while stopped; the cell reads -- instead.
        if (!Running)
            return "--";
        // For a tag with list items the number selects an item's text. The formatted value is cut
        // to a whole number first, so 3.00 selects 3.
        const bool list = HasListItems(io) && !row->ValueText.empty();
        const int listValue = int(std::trunc(std::atof(row->ValueText.c_str())));
        if (io->SignalKind == 0 || io->SignalKind == 1) {
            if (list)
                return GetListText(row, listValue);
            if (row->SampleDecimals == -1 || row->SampleDecimals == -2)
                return row->SampleText;
            return row->ValueText;
        }
        if (io->SignalKind == 2 || io->SignalKind == 3)
            return list ? GetListText(row, listValue) : std::string();
        return {};
    }
    case 6: return io ? io->UnitText : std::string();
    case 7:
    case 8: return "-";
    default: return {};
    }
}

// Writes only texts and colours that differ from what the item has, which avoids needless
// repaints. In the colour cell the marker's colour replaces the alternating background.
void TfrmColorViewer::UpdateRowItem(TLinkIOData2* row)
{
    QTreeWidgetItem* item = row->Node;
    if (!item)
        return;
    // Restored at the end and not simply cleared, because a caller may already have set the flag.
    const bool was = FSettingChecks;
    FSettingChecks = true;
    const int pos = vst->indexOfTopLevelItem(item);
    const bool online = UnitState(row) == 1;
    for (int c = 0; c < kColumnCount; ++c) {
        const QString t = QString::fromStdString(CellText(row, c));
        if (item->text(c) != t)
            item->setText(c, t);
        QColor back = pos % 2 == 1 ? QColor(0x55, 0x55, 0x55) : QColor(Qt::black);
        TColor pc = 0;
        if (c == 1 && PointColor(row, pc))
            back = Bgr(pc);
        else if (c == 5 && row->IsText && Blink && online)
            back = QColor(255, 128, 255);
        if (item->background(c).color() != back)
            item->setBackground(c, back);
        QColor fore = Qt::white;
        if (Running && !online)
            fore = QColor(0xC0, 0xC0, 0xC0);
        else if (c == 5)
            fore = Qt::yellow;
        if (item->foreground(c).color() != fore)
            item->setForeground(c, fore);
    }
    FSettingChecks = was;
}

// ---------------------------------------------------------------- run

bool TfrmColorViewer::ResetRun()
{
    // The run is stopped before the reader is emptied, so the list is not cleared under a running
    // worker.
    DAQStop();
    Running = false;
    Reader->Clear();
    return true;
}

// Asking for a run while one is active counts as success. The callback holds this screen's own
// share: it clears the old values, locks the delete entries and starts the alarm timer and the
// unit watch.
bool TfrmColorViewer::DAQRun()
{
    if (Running)
        return true;
    // The rows keep the colour range of their tag (or of the mark dialog) across runs.
    return FRun->Run(Rows, [this] {
        for (TLinkIOData2* r : Rows) {
            r->ValueText.clear();
            r->IsText = false;
            UpdateRowItem(r);
        }
        actDelete->setEnabled(false);
        actClear->setEnabled(false);
        TimerAlarm->start();
        FUnitWatch->Start();
    });
}

// Undoes what DAQRun set up and does nothing when no run is active, so ResetRun and the destructor
// can call it freely.
void TfrmColorViewer::DAQStop()
{
    if (!Running)
        return;
    FRun->Stop(Rows);
    actDelete->setEnabled(true);
    actClear->setEnabled(true);
    TimerAlarm->stop();
    FUnitWatch->Stop();
    // Cleared before the repaint, so no row keeps its alarm colour after the stop.
    Blink = false;
    RepaintList();
}

// Stores a batch in the rows and point colours but does not repaint the chart; the result tells
// the caller how much is needed. A row's item is refreshed here only when its unit state changed.
int TfrmColorViewer::ApplyPull(const screens::TNewestBatch& pulled)
{
    bool news = false, shownNews = false;
    for (const screens::TNewestRecord& p : pulled) {
        TLinkIOData2* row = FRun->RowOf(p);
        if (!row)
            continue;
        if (p.State != row->LastState) {
            row->LastState = p.State;
            UpdateRowItem(row);
        }
        // A unit that is not acquired ends the text alarm. The last value and the marker's colour
        // stay.
        if (p.State == 0) {
            row->IsText = false;
            continue;
        }
        if (!p.HasRecord)
            continue;
        const TDAQData& rec = p.Record;
        // The length is bounded by the array, so a text that fills it without a closing zero is
        // read no further.
        row->SampleText.assign(rec.Text, strnlen(rec.Text, sizeof rec.Text));
        row->SampleDecimals = rec.Decimals;
        news = true;
        if (row->Shown)
            shownNews = true;
        // A Decimals of -1 marks a text sample and 0 or more a number. Any other negative leaves
        // the last number and the alarm state alone. A number is shown with the tag's own
        // decimals, not the sample's.
        if (rec.Decimals == -1) {
            row->IsText = true;
        } else if (rec.Decimals >= 0) {
            row->ValueText = FixedText(rec.Value, row->IO() ? row->IO()->Decimals : 0);
            row->Value = rec.Value;
            row->IsText = false;
        }
        row->TimeText = TimeOfDayText(rec.Time);
        if (row->Shown) {
            const TColor c = ColMap.Color(MapType, ColorIndex(rec.Value, row->MinValue, row->MaxValue));
            // Both series are coloured, so the other view shows current colours as soon as it is
            // chosen.
            for (TMarkSeries* s : {&Series1, &Series2})
                if (row->PointIndex >= 1 && row->PointIndex < int(s->Points.size()))
                    s->Points[size_t(row->PointIndex)].Color = c;
        }
    }
    return shownNews ? 2 : news ? 1 : 0;
}

void TfrmColorViewer::TimerAlarmTimer()
{
    // A row alarms while its unit is acquired and its sample is a text.
    const auto alarms = [](const TLinkIOData2* r) { return TagStateOf(r->IO()) != 0 && r->IsText; };
    if (screens::AlarmTick(Running, Rows, alarms, Blink, TimerAlarm))
        RepaintList();
}

void TfrmColorViewer::RefreshChart()
{
    // A refresh asked for while one repaints is dropped.
    if (FRefreshBusy)
        return;
    FRefreshBusy = true;
    ++RefreshCount;
    // An immediate replot paints before it returns, so the busy flag covers the whole drawing.
    Chart1->replot(QCustomPlot::rpImmediateRefresh);
    FRefreshBusy = false;
}

// ---------------------------------------------------------------- drawing

QPointF TfrmColorViewer::PointPixel(double x, double y) const
{
    return {Chart1->xAxis->coordToPixel(x), Chart1->yAxis->coordToPixel(y)};
}

// Runs within each replot and paints over the chart's background: first the markers or bars, then
// the legend, and the labels last so they stay on top.
void TfrmColorViewer::Chart1AfterDraw(QPainter& p)
{
    const QRect plot = Chart1->axisRect(0)->rect();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (ViewType == 1) {
        // Polar bars: angle X in degrees counter-clockwise from the right, radius Y over the
        // left axis' range, a bar 10 degrees wide.
        const QPointF centre = QRectF(plot).center();
        const double rMax = std::min(plot.width(), plot.height()) / 2.0;
        p.setPen(QPen(QColor(160, 160, 160), 1));
        p.setBrush(Qt::NoBrush);
        for (int ring = 1; ring <= 4; ++ring)
            p.drawEllipse(centre, rMax * ring / 4, rMax * ring / 4);
        // The sine is negated because y grows downwards on the screen, while the angles run
        // counter-clockwise.
        for (int a = 0; a < 360; a += 30)
            p.drawLine(centre, centre + QPointF(rMax * std::cos(a * M_PI / 180), -rMax * std::sin(a * M_PI / 180)));
        const double span = YMax - YMin;
        for (size_t i = 1; i < Series1.Points.size(); ++i) {
            const TMarkPoint& pt = Series1.Points[i];
            // With a range of 0 to 100, a Y of 50 reaches half the outer radius. A value above the
            // range stops at the rim; one at or below YMin has no length and is skipped.
            const double r = span != 0 ? std::clamp((pt.Y - YMin) / span, 0.0, 1.0) * rMax : 0;
            if (r <= 0)
                continue;
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Bgr(pt.Color));
            // Qt takes pie angles in sixteenths of a degree. A bar at 90 starts at (90 - 5) * 16 =
            // 1360 and spans 160, which centres it on its angle.
            p.drawPie(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), int((pt.X - 5) * 16), 10 * 16);
        }
    } else {
        const double d = MarkerSize;
        for (size_t i = 1; i < Series2.Points.size(); ++i) {
            const TMarkPoint& pt = Series2.Points[i];
            const QPointF c = PointPixel(pt.X, pt.Y);
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(Bgr(pt.Color));
            p.drawEllipse(c, d / 2, d / 2);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    TClsColMap legend;
    // The bottom of a QRect is its last pixel row, so 1 is added to get the height: a top of 15
    // and a bottom of 114 give 100.
    legend.DrawLegend(plot.bottom() - plot.top() + 1, plot.right() + 5, MapType, p, plot.top(), Chart1->width() - 5);
    if (!ShowData)
        return;
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    for (const TDataLabel& l : DataLabels()) {
        p.setPen(Bgr(l.Color));
        p.drawText(l.Rect, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(l.Text));
    }
}

// Builds the label texts and places from the rows and takes the colours from the current view's
// points. Nothing is drawn here.
std::vector<TfrmColorViewer::TDataLabel> TfrmColorViewer::DataLabels() const
{
    std::vector<TDataLabel> out;
    const TMarkSeries& s = ViewType == 1 ? Series1 : Series2;
    // Only the shown rows before the first unshown one have their position plus 1 as point.
    for (int i = 0; i < RowCount(); ++i) {
        const TLinkIOData2* r = Rows[size_t(i)];
        if (i + 1 != r->PointIndex || r->PointIndex >= int(s.Points.size()))
            continue;
        const int x = int(Chart1->xAxis->coordToPixel(r->PosX));
        // The half size is added in axis units, as the labels always sat.
        const int y = int(Chart1->yAxis->coordToPixel(r->PosY + MarkerSize / 2));
        const std::string unit = r->IO() ? r->IO()->UnitText : std::string();
        std::string text = r->ValueText + " " + unit;
        // Value and unit read like 12.5 bar; with names switched on this becomes Level1 : 12.5
        // bar.
        if (ShowTagName)
            text = (r->IO() ? r->IO()->TagName : std::string()) + " : " + text;
        out.push_back({QRect(x, y, 130, 20), text, s.Points[size_t(r->PointIndex)].Color});
    }
    return out;
}

// ---------------------------------------------------------------- events

bool TfrmColorViewer::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Chart1 && e->type() == QEvent::Resize) {
        // Chart1Resize: a burst of resizes gives one refresh 100 ms after the first.
        if (!TimerUpdate->isActive())
            TimerUpdate->start();
    } else if (watched == CaptionBar() || (watched && watched->parent() == CaptionBar())) {
        // The caption drags the window without snapping; a double click does not maximise.
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            if (auto* m = static_cast<QMouseEvent*>(e); m->button() == Qt::LeftButton) {
                FDragging = true;
                // The difference between pointer and window stays fixed during the drag. With the
                // pointer at 500 and the window at 400 it is 100, so a pointer at 520 moves the
                // window to 420. It also absorbs the offset between global and parent coordinates.
                FDragOffset = m->globalPosition().toPoint() - pos();
            }
            OperatorPressed();
            return true;
        case QEvent::MouseMove:
            if (FDragging)
                move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - FDragOffset);
            return true;
        case QEvent::MouseButtonRelease: FDragging = false; return true;
        case QEvent::MouseButtonDblClick: return true;
        default: break;
        }
    } else if (FilterChartAndList(this, Chart1, kColumnCount, watched, e, [this] { vstDragDrop(); })) {
        return true;
    }
    return TFormRUI::eventFilter(watched, e);
}

}  // namespace rgraphcolor
