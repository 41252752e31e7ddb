/*
 * Runs a bar graph window whose list holds one row per added tag and whose chart holds one bar per
 * checked row. Rows is the primary state: LayoutBars derives Series1 from it and stores each bar's
 * index in its row, so it has to run after rows or checks change and before RefreshChart paints.
 * During a run ApplyPull puts the newest records into the rows and straight into their bars. The
 * plot library draws the background, axes and grid, while Chart1AfterDraw paints bars and marks
 * over them. Painting and mouse hits share BarRect, so both follow the same geometry.
 */
#include "FormBarViewer.h"

#include "ChartExport.h"
#include "ClsReadMapFile.h"
#include "DeviceXMLData.h"
#include "Formmsg.h"
#include "FormGraphCfg.h"
#include "IOList.h"
#include "LinkData.h"
#include "MakeDateTime.h"
#include "ProjectTree.h"
#include "ScreenSettings.h"
#include "TagList.h"
#include "TagWalk.h"
#include "Tracedaq.h"
#include "ColorChoice.h"
#include "NewestRun.h"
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
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace rgraphbar {

using screens::FixedText;

namespace {

const char* const kTraceFile = "FormBarViewer";

using screens::Bgr;

int UnitState(const TLinkIOData2* row) { return screens::UnitStateOf(row ? row->Link : nullptr); }

// Milliseconds follow a colon, as the column heading's format has it: five past nine, 3 seconds
// and 7 milliseconds gives "09:05:03:007".
std::string TimeOfDayText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", p.Hour, p.Minute, p.Second, p.Millisecond);
    return buf;
}

}  // namespace

// A text's index is its number for Text and SetLanguage, for instance 27 for OK, 28 for Cancel and
// 56 for the question about a tag already listed. Empty strings hold their places, so an entry
// inserted or removed in the middle would shift all later texts.
const char* const kBuiltinTexts[] = {
    "Bar Graph", "", "Color", "Tag Name", "Time", "Data", "Unit", "Max", "Min", "Graph Setting", "Tag List", "",
    "", "", "Graph Setting", "Axis Setting", "X Axis", "Min", "Max", "", "Data Axis", "Min", "Max", "", "View 3D",
    "Bar Style", "Horizontal", "OK", "Cancel", "Vertical", "", "", "", "", "Save Image", "Show Data",
    "Reset Max/Min", "Delete All", "Delete", "Save to File", "Copy to Clipboard(Bitmap)",
    "Copy to Clipboard(MetaFile)", "", "", "Show TagName", "", "", "Move Up", "Move Down", "Device", "General",
    "Name", "About", "ID", "Config", "Update Interval", "is already on the graph. Add it again?"};
const int kBuiltinTextCount = int(sizeof kBuiltinTexts / sizeof kBuiltinTexts[0]);

// ---------------------------------------------------------------- construction

TfrmBarViewer::TfrmBarViewer(QWidget* owner) : TNewestScreen(owner)
{
    setObjectName("frmBarViewer");
    setWindowTitle(kBuiltinTexts[0]);
    resize(681, 402 + 24);
    screens::TStripLayout layout;
    layout.StripName = "Panel3";
    layout.StripMargins = QMargins(2, 1, 2, 1);
    layout.ListButton = QStringLiteral("리스트");
    layout.ButtonStyle = graphcfg::kBarButtonStyle;
    layout.Headings = {"", QStringLiteral("색상"), QStringLiteral("디바이스"), QStringLiteral("태그 이름"),
                       QStringLiteral("시간"), QStringLiteral("데이터"), QStringLiteral("단위"),
                       QStringLiteral("최대값"), QStringLiteral("최소값")};
    layout.Widths = kDefaultColumnWidths;
    layout.ListStyle = "QTreeWidget{background:gray; color:navy;} "
                       "QHeaderView::section{background:#303030; color:white; font-weight:bold; border:none;}";
    layout.CheckColumn = true;
    layout.ChartTracksMouse = true;
    layout.SplitSizes = {300, 88};
    // Comes before BuildMenus and FormCreate, which connect and style the chart, the list and the
    // buttons and so need them to exist.
    BuildLayout(layout, "Chart1", Chart1);

    MakeRun(this,
            screens::TNewestRunKind{"bar graph", kTraceFile, true, 1, "TfrmBarViewer::DAQRun", "TfrmBarViewer::DAQStop",
                                    "open bar graph rui readmap", "Bar Graph DAQRun Fail",
                                    "bar graph rui DAQRun", "bar graph rui DAQStop"},
            &TLinkIOData2::Link);
    TimerUpdate = MakeTimer("TimerUpdate", 100, true);
    connect(TimerAlarm, &QTimer::timeout, this, &TfrmBarViewer::TimerAlarmTimer);
    connect(TimerUpdate, &QTimer::timeout, this, [this] { RefreshChart(); });

    // FormCreate sets the check marks of actions that BuildMenus creates, so the two cannot change
    // places.
    BuildMenus();
    FormCreate();
}

// The run is stopped before FreeRun because DAQStop still works through FRun and repaints the
// rows.
TfrmBarViewer::~TfrmBarViewer()
{
    hide();
    DAQStop();
    FreeRun();
}

void TfrmBarViewer::BuildMenus()
{
    ListMenu = new QMenu(this);
    ListMenu->setObjectName("ListMenu");
    // The captions given here stand only until SetLanguage replaces them, with texts 38, 37 and 36
    // for the three entries named "Delete".
    actDelete = ListMenu->addAction("Delete", this, &TfrmBarViewer::Delete1Click);
    actClear = ListMenu->addAction("Delete", this, &TfrmBarViewer::Clear1Click);
    ListMenu->addSeparator();
    actReset = ListMenu->addAction("Delete", this, &TfrmBarViewer::N3Click);
    ListMenu->addSeparator();
    N7 = ListMenu->addAction(QStringLiteral("확장하기"), this, &TfrmBarViewer::N7Click);
    N7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    N8 = ListMenu->addAction(QStringLiteral("확장하기"), this, &TfrmBarViewer::N8Click);
    N8->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt reports this position in viewport coordinates for a scroll area such as the tree, so the
    // viewport maps it and not the tree, whose origin lies above the header.
    connect(vst, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { ListMenu->popup(vst->viewport()->mapToGlobal(p)); });

    PopupMenu3 = graphcfg::AttachExportMenu(btnSaveImage, Chart1, this, {&miSaveRun, &miBitmap1, &miMetaFile1},
                                            [this] { RefreshChart(); });

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    ShowData1 = pm1->addAction("ShowData");
    miShowTagName = pm1->addAction("Show TagName");
    pm1->addSeparator();
    miView3D = pm1->addAction("View 3D");
    for (QAction* a : {ShowData1, miShowTagName, miView3D})
        a->setCheckable(true);
    // The handlers hang on triggered, which setChecked does not emit. With toggled, the setChecked
    // calls in FormCreate, ReadConfig and the handlers themselves would flip the settings again.
    connect(ShowData1, &QAction::triggered, this, [this] { ShowData1Click(); });
    connect(miShowTagName, &QAction::triggered, this, [this] { miShowTagNameClick(); });
    connect(miView3D, &QAction::triggered, this, [this] { miView3DClick(); });

    connect(btnShowList, &QToolButton::clicked, this, &TfrmBarViewer::btnShowListClick);
    connect(btnSetCfg, &QToolButton::clicked, this, &TfrmBarViewer::btnSetCfgClick);
    connect(vst->header(), &QHeaderView::sectionClicked, this, &TfrmBarViewer::vstHeaderClick);
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { vstDblClick(); });
    // itemChanged also comes for text and colours written by the program. Column 0 holds the check
    // box but also the row number, so the column alone cannot tell a click; code that writes items
    // raises FSettingChecks meanwhile.
    connect(vst, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // vstChecked: the operator checked or unchecked a row.
        if (column != 0 || FSettingChecks)
            return;
        LayoutBars();
        RefreshChart();
        NotifyChanged();
    });
}

// Gives the screen its creation state: a stopped run, upright bars, a value axis from 0 to 100 and
// a category axis from -0.5 to 10, which starts half a position before bar 0.
void TfrmBarViewer::FormCreate()
{
    // Edit1 stays out of sight; a press on the chart gives it the keyboard focus.
    Edit1->move(-100, -100);
    YMin = 0.0;
    YMax = 100.0;
    XMin = -0.5;
    XMax = 10.0;
    ShowData = true;
    ShowTagName = true;
    View3D = true;
    BarStyle = 1;
    ShowData1->setChecked(ShowData);
    miShowTagName->setChecked(ShowTagName);
    miView3D->setChecked(View3D);
    Running = false;
    AlarmBlink = false;
    UpdateInterval = 1000;
    Reader = new vqx::TReadMapFile(this);
    // The colour comes through the callback and not as a return value, so the code after a
    // ChooseColor call must not count on a choice having been made.
    ChooseColor = [this](TColor c, std::function<void(TColor)> chosen) {
        screens::OpenColorChooser(this, c, std::move(chosen));
    };

    // A grey-to-black gradient, white manual axes, no zoom and no panning.
    QLinearGradient g(0, 0, 0, 1);
    // In this mode the gradient's 0 to 1 spans whatever area is filled, so it needs no new
    // coordinates when the chart is resized.
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, QColor(128, 128, 128));
    g.setColorAt(1, Qt::black);
    Chart1->setBackground(QBrush(g));
    Chart1->setInteractions(QCP::Interactions());
    QCPAxisRect* rect = Chart1->axisRect(0);
    rect->setBackground(Qt::NoBrush);
    for (QCPAxis* a : {Chart1->xAxis, Chart1->yAxis}) {
        a->setBasePen(QPen(Qt::white));
        a->setTickPen(QPen(Qt::white));
        a->setSubTickPen(QPen(Qt::white));
        a->setTickLabelColor(Qt::white);
        a->grid()->setPen(QPen(QColor(90, 90, 90), 0, Qt::DotLine));
    }
    Chart1->legend->setVisible(false);
    // The bars are no plottables of the chart; this hook paints them, so they appear only when the
    // chart is drawn.
    Chart1->AfterDraw = [this](QPainter& p) { Chart1AfterDraw(p); };
    Chart1->MousePress = [this](QMouseEvent* e) {
        // Chart1MouseDown: to the front, the host told, the chart's menu on the right button.
        raise();
        SelectInHost();
        Edit1->setFocus();
        vst->setProperty("wheelFree", false);
        if (e->button() == Qt::RightButton)
            pm1->popup(Chart1->mapToGlobal(e->position().toPoint()));
    };
    // HoverBar is -1 when the pointer is on no bar, and the tip is then hidden.
    Chart1->MouseMove = [this](QMouseEvent* e) {
        HoverBar = BarAt(e->position());
        if (HoverBar >= 0)
            QToolTip::showText(e->globalPosition().toPoint(), QString::fromStdString(TipText(HoverBar)), Chart1);
        else
            QToolTip::hideText();
    };
    Chart1->AcceptDrop = [this](QDropEvent* e) { return Chart1DragOver(e); };
    Chart1->Drop = [this](QDropEvent*) { vstDragDrop(); };
    Chart1->installEventFilter(this);
    // Puts the ranges and tickers in place before the first paint, with no bars yet.
    ApplyAxes();
}

bool TfrmBarViewer::ResetRun()
{
    // A connect while running stops the worker before the reader entries are rebuilt.
    DAQStop();
    FRun->Rebuild(Rows);
    Running = false;
    return true;
}

std::string TfrmBarViewer::Text(int k) const { return screens::LanguageText(LangTexts, kBuiltinTexts, kBuiltinTextCount, k); }

bool TfrmBarViewer::MoveSelectedRow(bool up)
{
    up ? N7Click() : N8Click();
    return true;
}

// ---------------------------------------------------------------- language

void TfrmBarViewer::SetLanguage(TXmlNode ruiNode)
{
    // Without the language section every caption stays as it was.
    if (!screens::ReadLanguageSection(LangTexts, ruiNode, "_1017", kBuiltinTextCount, "bar graph"))
        return;
    auto q = [this](int k) { return QString::fromStdString(LangTexts.Items[k]); };
    auto has = [this](int k) { return k < LangTexts.Count; };
    // A missing text leaves its caption as it is.
    setWindowTitle(q(0));
    if (RuiTree && RuiNode)
        RuiTree->RepaintNode(RuiNode);
    // Pairs of list column and text number: column 2, the device, takes text 49. Column 4 is
    // handled apart below because the time format is appended to its text, and column 0 has no
    // heading text.
    const int headers[][2] = {{1, 2}, {2, 49}, {3, 3}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};
    for (const auto& h : headers)
        if (has(h[1]))
            vst->headerItem()->setText(h[0], q(h[1]));
    if (has(4))
        vst->headerItem()->setText(4, q(4) + " hh:mm:ss:msec");
    const std::pair<QToolButton*, int> buttons[] = {{btnSetCfg, 9}, {btnShowList, 10}, {btnSaveImage, 34}};
    for (const auto& [b, k] : buttons)
        if (has(k))
            b->setText(q(k));
    const std::pair<QAction*, int> actions[] = {{actReset, 36},  {actClear, 37},    {actDelete, 38}, {miSaveRun, 39},
                                                {miBitmap1, 40}, {miMetaFile1, 41}, {N7, 47},        {N8, 48},
                                                {ShowData1, 35}, {miShowTagName, 44}, {miView3D, 24}};
    for (const auto& [a, k] : actions)
        if (has(k))
            a->setText(q(k));
}

// ---------------------------------------------------------------- tags and rows

bool TfrmBarViewer::TakesTag(const TIONodeData* rec) { return screens::TakesTag(rec); }

bool TfrmBarViewer::Chart1DragOver(const QDropEvent* e) const { return screens::IsTagDrag(e, IOTree); }

// Serves drops on the chart and on the list. The tags are taken from the selection of IOTree, not
// from the drop event.
void TfrmBarViewer::vstDragDrop()
{
    AddTags(IOTree);
    NotifyChanged();
}

// Takes tags only from a tree that carries the DAQ tree's mark, and none during a run, when the
// rows are tied to the reader's entries.
void TfrmBarViewer::AddTags(IDAQTree* source)
{
    if (Running || !source || source->TreeTag() != IDAQTree::kTreeTag)
        return;
    AddTagRecords(source->Selected(), source);
}

void TfrmBarViewer::AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source)
{
    if (Running)
        return;
    WalkTags(selected, 0, source);
}

// Add makes only the row; End lays out the bars, turns the list's updates back on and repaints. A
// walk over 50 tags therefore costs one layout and one refresh of the chart.
void TfrmBarViewer::WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source)
{
    screens::TTagWalk how = screens::ListTagWalk(this);
    how.Add = [this, source](TIONodeData* rec) { AddBarRow(rec, source); };
    how.End = [this] {
        LayoutBars();
        vst->setUpdatesEnabled(true);
        RefreshChart();
    };
    screens::WalkTags(how, std::move(walk), from, source);
}

void TfrmBarViewer::AddBarRow(TIONodeData* rec, IDAQTree* source)
{
    // The colour of the tag's position among its siblings in the DAQ list.
    int position = 0;
    // The first group that holds the tag decides. The third tag of a group has position 2 and
    // takes kBarColors[2], and so does the twelfth, as 11 % 9 is 2. Without a source, or when no
    // group holds the tag, position stays 0.
    if (source) {
        for (TIONodeData* g : source->Groups()) {
            const std::vector<TIONodeData*> tags = source->Tags(g);
            auto it = std::find(tags.begin(), tags.end(), rec);
            if (it != tags.end()) {
                position = int(it - tags.begin());
                break;
            }
        }
    }
    SetUpRow(rec, kBarColors[position % 9]);
}

// Answers whether the tag is listed, so an unchecked row counts too, unlike the row's own Shown.
bool TfrmBarViewer::IsShown(const TIONodeData* rec) const
{
    return std::any_of(Rows.begin(), Rows.end(), [rec](const TLinkIOData2* r) { return r->Link == rec; });
}

// The answer goes to done. Text 56 continues the sentence that the tag name begins, so a
// translation has to read on from the name.
void TfrmBarViewer::AskDuplicate(TIONodeData* rec, std::function<void(bool)> done)
{
    const std::string text = "<p><b><font size=\"4\">" + rec->IOPoint->TagName + "</font></b></p>" + Text(56);
    OpenMsgConfirm(text, Text(27), Text(28), 1, 0, this, std::move(done));
}

// Adds the row, its list item and its reader entry together at the end, so that the three keep the
// same order. rec and its IOPoint must not be null. No bar is made here: the caller runs
// LayoutBars once it has added its rows.
TLinkIOData2* TfrmBarViewer::SetUpRow(TIONodeData* rec, TColor color)
{
    auto* row = new TLinkIOData2;
    row->Link = rec;
    // Taken before the row joins Rows, so the count is the new row's own index: 0 for the first.
    row->ReaderIndex = RowCount();
    row->LastState = TagStateOf(rec->IOPoint);
    row->Color = color;
    row->Shown = true;
    auto* item = new QTreeWidgetItem;
    // The former value is put back later instead of false, so a caller that raised the flag itself
    // keeps it raised.
    const bool was = FSettingChecks;
    FSettingChecks = true;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    vst->addTopLevelItem(item);
    FSettingChecks = was;
    row->Node = item;
    Rows.push_back(row);
    Reader->Add(rec->IOPoint);
    // Needs row->Node, without which UpdateRowItem returns at once, and a place in Rows, from
    // which the row number in column 0 is found.
    UpdateRowItem(row);
    return row;
}

// Numbers the checked rows without gaps. With rows 0, 1 and 2 and row 1 unchecked, row 0 gets bar
// 0, row 2 gets bar 1 and row 1 gets -1; the labels still read "0" and "2" because they come from
// ReaderIndex. Each bar starts from the row's last numeric value, so checking a row again brings
// its bar back at that height.
void TfrmBarViewer::LayoutBars()
{
    Series1.clear();
    for (TLinkIOData2* r : Rows) {
        if (RowChecked(r)) {
            r->Shown = true;
            r->BarIndex = int(Series1.size());
            Series1.push_back({double(r->BarIndex), r->Value, r->Color, std::to_string(r->ReaderIndex)});
        } else {
            r->Shown = false;
            r->BarIndex = -1;
        }
    }
    ApplyAxes();
    RepaintList();
}

// BarStyle 1 stands the bars upright, with values on the y axis; otherwise they lie and the values
// run along x. The labels come from Series1, so this has to follow each change of the bars.
void TfrmBarViewer::ApplyAxes()
{
    QCPAxis* value = BarStyle == 1 ? Chart1->yAxis : Chart1->xAxis;
    QCPAxis* category = BarStyle == 1 ? Chart1->xAxis : Chart1->yAxis;
    value->setRange(YMin, YMax);
    category->setRange(XMin, XMax);
    // A new numeric ticker, since this axis may still carry the bar labels from the time before a
    // change of BarStyle.
    value->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    // The category axis shows each bar's label at its position.
    QSharedPointer<QCPAxisTickerText> labels(new QCPAxisTickerText);
    for (const TBar& b : Series1)
        labels->addTick(b.Position, QString::fromStdString(b.Label));
    category->setTicker(labels);
    // Puts bar 0 at the top when the bars lie, so that they read downwards like the list.
    category->setRangeReversed(BarStyle == 0);
    // Position 0 is bar 0, not a value: no zero line through it.
    category->grid()->setZeroLinePen(Qt::NoPen);
}

void TfrmBarViewer::DeleteIO(TIONodeData* rec)
{
    vst->clearSelection();
    // The same tag may be listed more than once, and all of its rows go.
    DeleteRowsOf([rec](const TLinkIOData2* r) { return r->Link == rec; });
    LayoutBars();
    RefreshChart();
}

void TfrmBarViewer::Delete1Click()
{
    if (!DeleteSelectedRows())
        return;
    LayoutBars();
    RefreshChart();
    NotifyChanged();
}

void TfrmBarViewer::Clear1Click()
{
    if (Running)
        return;
    DeleteAllRows();
    // With no rows left there is nothing to lay out; ApplyAxes then drops the old labels from the
    // category axis.
    Series1.clear();
    ApplyAxes();
    RefreshChart();
    NotifyChanged();
}

void TfrmBarViewer::N7Click()
{
    screens::MoveFirstSelected(vst, true, [this](int from, int to) { MoveRow(from, to); });
    NotifyChanged();
}

void TfrmBarViewer::N8Click()
{
    screens::MoveFirstSelected(vst, false, [this](int from, int to) { MoveRow(from, to); });
    NotifyChanged();
}

// A click on the check column's heading sets all rows to the opposite of the first: if row 0 is
// checked, every row is unchecked, whatever the others were. The bars are laid out once, after the
// last row.
void TfrmBarViewer::vstHeaderClick(int column)
{
    if (column != 0 || Rows.empty())
        return;
    const bool check = !RowChecked(Rows.front());
    for (TLinkIOData2* r : Rows)
        SetRowChecked(r, check);
    vst->headerItem()->setIcon(0, screens::CheckAllIcon(vst, check));
    LayoutBars();
    RefreshChart();
}

// Each bar holds its own copy of the colour, so the bars are rebuilt for the new one to show.
void TfrmBarViewer::SetRowColor(TLinkIOData2* row, TColor c)
{
    if (!row)
        return;
    row->Color = c;
    LayoutBars();
    RefreshChart();
}

void TfrmBarViewer::vstDblClick()
{
    QTreeWidgetItem* item = vst->currentItem();
    // Only the colour column, 1, reacts to a double click.
    if (!item || vst->currentColumn() != 1)
        return;
    const int i = vst->indexOfTopLevelItem(item);
    TLinkIOData2* row = Row(i);
    if (!row || !ChooseColor)
        return;
    ChooseColor(row->Color, [this, row](TColor c) {
        // The row may have gone while the window was open.
        if (std::find(Rows.begin(), Rows.end(), row) != Rows.end())
            SetRowColor(row, c);
    });
}

void TfrmBarViewer::btnShowListClick()
{
    screens::ShowList(*Splitter1, *pnlList, btnShowList->isChecked());
    NotifyChanged();
}

// The field leads and the menu entry is set to match it, so the method works the same when called
// without a click on the menu.
void TfrmBarViewer::ShowData1Click()
{
    ShowData = !ShowData;
    ShowData1->setChecked(ShowData);
    miShowTagName->setEnabled(ShowData);
    RefreshChart();
}

void TfrmBarViewer::miShowTagNameClick()
{
    ShowTagName = !ShowTagName;
    miShowTagName->setChecked(ShowTagName);
    RefreshChart();
}

void TfrmBarViewer::miView3DClick()
{
    View3D = !View3D;
    miView3D->setChecked(View3D);
    RefreshChart();
}

// Gives the text of one cell from the row's present state and changes nothing. UpdateRowItem
// compares it with the text on display.
std::string TfrmBarViewer::CellText(const TLinkIOData2* row, int column) const
{
    const TIOList* io = row->IO();
    const int s = TagStateOf(io);
    const bool list = HasListItems(io) && !row->ValueText.empty();
    // A list item is chosen by the whole part of the value, so "3.70" selects item 3. An empty
    // ValueText would give 0, but list is false then and the number goes unused.
    const int listValue = int(std::trunc(std::atof(row->ValueText.c_str())));
    switch (column) {
    case 0: return std::to_string(int(std::find(Rows.begin(), Rows.end(), row) - Rows.begin()));
    case 2: {
        const TDeviceXMLData* d = DescriptionOf(row->Link);
        return d ? d->ProductName : std::string();
    }
    case 3: return io ? io->TagName : std::string();
    case 4: return s != 0 ? row->TimeText : std::string();
    // Empty while the tag's state is 0 and "--" while the screen is stopped. In a run, signal
    // kinds 0 and 1 show the list text, the sample's own text or the number, in that order of
    // preference; kinds 2 and 3 show a list text or nothing.
    case 5: {
        if (s == 0 || !io)
            return {};
        if (!Running)
            return "--";
        if (io->SignalKind == 0 || io->SignalKind == 1) {
            if (list)
                return GetListText(row, listValue);
            if (row->Decimals == -1 || row->Decimals == -2)
                return row->SampleText;
            return row->ValueText;
        }
        if (io->SignalKind == 2 || io->SignalKind == 3)
            return list ? GetListText(row, listValue) : std::string();
        return {};
    }
    case 6: return io ? io->UnitText : std::string();
    case 7:
    case 8: {
        // Extremes make sense only for plain numbers of signal kinds 0 and 1, so other tags and
        // those with list texts show "-".
        if (!io || list || (io->SignalKind != 0 && io->SignalKind != 1))
            return "-";
        const double v = column == 7 ? row->MaxValue : row->MinValue;
        // These are the start values that DAQRun assigns. As long as one stands, no numeric record
        // has come in the run and the cell stays empty. The exact comparison works because the
        // same constant was stored.
        if (v == (column == 7 ? -999999999.0 : 999999999.0))
            return {};
        return FixedText(v, io->Decimals);
    }
    default: return {};
    }
}

// Brings the item's texts and colours up to the row's state, writing only what differs, as each
// write makes the tree emit itemChanged and repaint.
void TfrmBarViewer::UpdateRowItem(TLinkIOData2* row)
{
    QTreeWidgetItem* item = row->Node;
    if (!item)
        return;
    const bool was = FSettingChecks;
    // Without the flag a new row number in column 0 would pass for an operator's click and lay out
    // the bars again.
    FSettingChecks = true;
    const int pos = vst->indexOfTopLevelItem(item);
    const bool online = UnitState(row) == 1;
    for (int c = 0; c < kColumnCount; ++c) {
        const QString t = QString::fromStdString(CellText(row, c));
        if (item->text(c) != t)
            item->setText(c, t);
        QColor back = pos % 2 == 1 ? QColor(0x55, 0x55, 0x55) : QColor(Qt::gray);
        // The colour column shows the bar's colour in any state. The data column turns pink on the
        // blink phase of a text sample, but only while the unit is online; all other cells keep
        // the alternating row shade.
        if (c == 1)
            back = Bgr(row->Color);
        else if (c == 5 && row->TextSample && AlarmBlink && online)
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

bool TfrmBarViewer::DAQRun()
{
    // A second start counts as success and leaves the extremes gathered so far untouched.
    if (Running)
        return true;
    return FRun->Run(Rows, [this] {
        for (TLinkIOData2* r : Rows) {
            // The extremes start at the wrong ends so that the first number sets both: after a
            // first value of 42, minimum and maximum are 42. Value is not reset, so a bar keeps
            // its last height until a new record comes.
            r->MaxValue = -999999999.0;
            r->MinValue = 999999999.0;
            r->ValueText.clear();
            r->TextSample = false;
        }
        RepaintList();
        actDelete->setEnabled(false);
        actClear->setEnabled(false);
        TimerAlarm->start();
        FUnitWatch->Start();
    });
}

// Does nothing when no run is on, so the destructor and ResetRun can call it without asking first.
void TfrmBarViewer::DAQStop()
{
    if (!Running)
        return;
    FRun->Stop(Rows);
    actDelete->setEnabled(true);
    actClear->setEnabled(true);
    TimerAlarm->stop();
    FUnitWatch->Stop();
    // Cleared before the repaint, so no row is left in the alarm colour after the stop.
    AlarmBlink = false;
    RepaintList();
}

// Takes one batch of newest records into the rows. The answer is 2 when a record came for a
// checked row, 1 when records came only for unchecked ones and 0 when there was none; a mere
// change of state repaints its row here and does not raise the answer.
int TfrmBarViewer::ApplyPull(const screens::TNewestBatch& pulled)
{
    bool news = false, shownNews = false;
    for (const screens::TNewestRecord& p : pulled) {
        TLinkIOData2* row = FRun->RowOf(p);
        // An entry that belongs to no row is passed over.
        if (!row)
            continue;
        if (p.State != row->LastState) {
            row->LastState = p.State;
            UpdateRowItem(row);
        }
        // A tag in state 0 loses its text alarm, and a record that came with it is ignored.
        if (p.State == 0) {
            row->TextSample = false;
            continue;
        }
        if (!p.HasRecord)
            continue;
        const TDAQData& rec = p.Record;
        // std::min and std::max take references, which cannot be bound to a field of a packed
        // record, hence the aligned copy.
        const double value = rec.Value;  // the record is packed
        // The length is limited to the array, since a text that fills it need not end in a zero
        // byte.
        row->SampleText.assign(rec.Text, strnlen(rec.Text, sizeof rec.Text));
        row->Decimals = rec.Decimals;
        news = true;
        if (row->Shown)
            shownNews = true;
        // Decimals of -1 marks a text, 0 or more a number. Any other negative value, such as -2,
        // renews only the sample text, the time and the bar, and leaves the extremes and the last
        // number as they were.
        if (rec.Decimals == -1) {
            row->TextSample = true;
        } else if (rec.Decimals >= 0) {
            row->MinValue = std::min(row->MinValue, value);
            row->MaxValue = std::max(row->MaxValue, value);
            // The tag's own decimals shape the text, not the record's: with 2 decimals a value of
            // 12.345 is listed as "12.35".
            row->ValueText = FixedText(rec.Value, row->IO() ? row->IO()->Decimals : 0);
            row->Value = rec.Value;
            row->TextSample = false;
        }
        row->TimeText = TimeOfDayText(rec.Time);
        // The bar takes the record's value, a text sample's too.
        if (row->Shown && row->BarIndex >= 0 && row->BarIndex < int(Series1.size()))
            Series1[size_t(row->BarIndex)].Value = rec.Value;
    }
    return shownNews ? 2 : news ? 1 : 0;
}

void TfrmBarViewer::TimerAlarmTimer()
{
    // A row alarms while its unit is acquired and its sample is a text.
    const auto alarms = [](const TLinkIOData2* r) { return TagStateOf(r->IO()) != 0 && r->TextSample; };
    if (screens::AlarmTick(Running, Rows, alarms, AlarmBlink, TimerAlarm))
        RepaintList();
}

void TfrmBarViewer::RefreshChart()
{
    // A refresh asked for while one repaints is dropped.
    if (FRefreshBusy)
        return;
    FRefreshBusy = true;
    ++RefreshCount;
    // An immediate refresh paints before replot returns, so the flag covers the drawing too. With
    // a queued one it would be cleared before the paint.
    Chart1->replot(QCustomPlot::rpImmediateRefresh);
    FRefreshBusy = false;
}

// ---------------------------------------------------------------- drawing

QRectF TfrmBarViewer::BarRect(int bar) const
{
    // An index without a bar gives an empty rectangle, which contains no point and is not painted.
    if (bar < 0 || bar >= int(Series1.size()))
        return {};
    const TBar& b = Series1[size_t(bar)];
    QCPAxis* value = BarStyle == 1 ? Chart1->yAxis : Chart1->xAxis;
    QCPAxis* category = BarStyle == 1 ? Chart1->xAxis : Chart1->yAxis;
    // A bar fills 0.7 of the distance between two positions: bar 2 reaches from 1.65 to 2.35,
    // which leaves a gap of 0.3 to the next.
    const double c0 = category->coordToPixel(b.Position - 0.35);
    const double c1 = category->coordToPixel(b.Position + 0.35);
    // Bars grow from zero, or from the bound nearest to zero when the axis does not include it: a
    // range of 20 to 100 gives a base of 20, one of -50 to -10 a base of -10.
    const double v0 = value->coordToPixel(std::max(YMin, std::min(0.0, YMax)));
    const double v1 = value->coordToPixel(b.Value);
    // Pixel rows count downwards and a value may lie on either side of the base, so the corners
    // come in any order; normalized() gives the positive width and height that later tests rely
    // on.
    return BarStyle == 1 ? QRectF(QPointF(c0, v0), QPointF(c1, v1)).normalized()
                         : QRectF(QPointF(v0, c0), QPointF(v1, c1)).normalized();
}

// Only the front face counts, not the shadow or the drawn depth. The answer is -1 when pos is on
// no bar.
int TfrmBarViewer::BarAt(QPointF pos) const
{
    for (int i = int(Series1.size()) - 1; i >= 0; --i)
        if (BarRect(i).contains(pos))
            return i;
    return -1;
}

std::string TfrmBarViewer::MarkText(int bar) const
{
    for (const TLinkIOData2* r : Rows) {
        if (r->BarIndex != bar)
            continue;
        const std::string name = r->IO() ? r->IO()->TagName : std::string();
        const std::string unit = r->IO() ? r->IO()->UnitText : std::string();
        // For a tag T1 at 12.5 with unit V the mark reads "T1 : 12.5 V", or "T1 : X" while its
        // state is 0. With tag names off it is "12.5 V" in either state.
        if (ShowTagName || !ShowData)
            return TagStateOf(r->IO()) == 0 ? name + " : X" : name + " : " + r->ValueText + " " + unit;
        return r->ValueText + " " + unit;
    }
    return {};
}

// Unlike the mark, the tip names the tag whatever the menu choices are. Unchecked rows carry -1
// and so match no bar.
std::string TfrmBarViewer::TipText(int bar) const
{
    for (const TLinkIOData2* r : Rows) {
        if (r->BarIndex != bar)
            continue;
        const std::string name = r->IO() ? r->IO()->TagName : std::string();
        const std::string unit = r->IO() ? r->IO()->UnitText : std::string();
        return TagStateOf(r->IO()) != 0 ? name + " : " + r->ValueText + " " + unit : name + " : X";
    }
    return {};
}

QRectF TfrmBarViewer::PlaceMark(QRectF box, const QRect& plot, const std::vector<QRectF>& placed) const
{
    // Inside the plot, so that no mark covers an axis label.
    const auto inside = [&plot](QRectF b) {
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // does not allow. In a plot from 50 to 90 a mark 60 wide would get the limit 30; it is
        // raised to 50 and the mark starts at the left edge.
        b.moveLeft(std::clamp(b.left(), double(plot.left()), std::max(double(plot.left()), plot.right() - b.width())));
        b.moveTop(std::clamp(b.top(), double(plot.top()), std::max(double(plot.top()), plot.bottom() - b.height())));
        return b;
    };
    box = inside(box);
    // A mark that would cover an earlier one moves on, across the bars (up beside upright
    // bars, right beside lying ones), and wraps to the other end of the plot once.
    const QPointF step = BarStyle == 1 ? QPointF(0, -(box.height() + 1)) : QPointF(box.width() + 1, 0);
    const auto covers = [&placed](const QRectF& b) {
        return std::any_of(placed.begin(), placed.end(), [&b](const QRectF& o) { return o.intersects(b); });
    };
    const QRectF first = box;
    // The number of moves is bounded by the marks already placed plus one, so the search ends even
    // when the plot is full. A mark that finds no free place returns to its first one, near its
    // bar.
    for (size_t n = 0; n <= placed.size() && covers(box); ++n) {
        QRectF next = box.translated(step);
        if (!plot.contains(next.toAlignedRect()))
            next = BarStyle == 1 ? QRectF(QPointF(box.left(), plot.bottom() - box.height()), box.size())
                                 : QRectF(QPointF(plot.left(), box.top()), box.size());
        box = inside(next);
    }
    return covers(box) ? first : box;
}

// Runs inside the chart's drawing and paints in two passes, all bars and then all marks, so that
// no bar hides a mark.
void TfrmBarViewer::Chart1AfterDraw(QPainter& p)
{
    const QRect plot = Chart1->axisRect(0)->rect();
    p.save();
    // The extra 30 pixels at the top and right leave room for the depth faces. A bar whose value
    // lies beyond the axis is cut off here, since BarRect does not limit it.
    p.setClipRect(plot.adjusted(0, -30, 30, 0));
    p.setRenderHint(QPainter::Antialiasing, true);
    const double depth = View3D ? 8.0 : 0.0;
    for (int i = 0; i < int(Series1.size()); ++i) {
        const QRectF r = BarRect(i);
        // A bar with value 0 has no height but still a width and is drawn as a line; only a
        // rectangle without either is passed over.
        if (r.isEmpty() && r.width() <= 0 && r.height() <= 0)
            continue;
        const QColor base = Bgr(Series1[size_t(i)].Color);
        // Shadow 3 by 3, then the bar with a gradient from its colour to grey.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawRect(r.translated(3, 3));
        if (depth > 0) {
            // The drawn depth: a darker top and side face.
            QPolygonF top, side;
            top << r.topLeft() << r.topLeft() + QPointF(depth, -depth) << r.topRight() + QPointF(depth, -depth)
                << r.topRight();
            side << r.topRight() << r.topRight() + QPointF(depth, -depth) << r.bottomRight() + QPointF(depth, -depth)
                 << r.bottomRight();
            p.setBrush(base.lighter(120));
            p.drawPolygon(top);
            p.setBrush(base.darker(160));
            p.drawPolygon(side);
        }
        QLinearGradient g;
        // Grey lies at the bottom of an upright bar or the left of a lying one, and the bar's own
        // colour holds from 55 percent on. The direction is fixed, so a bar below zero is grey at
        // its value end.
        if (BarStyle == 1) {
            g.setStart(r.bottomLeft());
            g.setFinalStop(r.topLeft());
        } else {
            g.setStart(r.topLeft());
            g.setFinalStop(r.topRight());
        }
        g.setColorAt(0, QColor(128, 128, 128));
        g.setColorAt(0.55, base);
        g.setColorAt(1, base);
        p.setBrush(g);
        p.setPen(QPen(base.darker(130), 1));
        p.drawRect(r);
    }
    // Ends the clipping as well, so the callout lines may leave the area the bars were held to.
    p.restore();
    if (!ShowData)
        return;
    // Marks: a callout of 8 pixels from the bar's end.
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    // Measures with the very font set on the painter, or the boxes would not fit their texts.
    const QFontMetrics fm(font);
    std::vector<QRectF> placed;
    for (int i = 0; i < int(Series1.size()); ++i) {
        const QRectF r = BarRect(i);
        const QString text = QString::fromStdString(MarkText(i));
        // The text gets 3 pixels of room on the left and right and 1 above and below.
        const QSize size = fm.size(0, text) + QSize(6, 2);
        QPointF end = BarStyle == 1 ? QPointF(r.center().x(), r.top()) : QPointF(r.right(), r.center().y());
        const QPointF tip = BarStyle == 1 ? end - QPointF(0, 8) : end + QPointF(8, 0);
        QRectF box = BarStyle == 1 ? QRectF(tip.x() - size.width() / 2.0, tip.y() - size.height(), size.width(),
                                            size.height())
                                   : QRectF(tip.x(), tip.y() - size.height() / 2.0, size.width(), size.height());
        // Marks are placed in bar order, so an earlier bar keeps its place and a later mark gives
        // way.
        box = PlaceMark(box, plot, placed);
        placed.push_back(box);
        p.setPen(QPen(Qt::white, 1));
        // The line runs to the mark's first place, also when PlaceMark has moved the box
        // elsewhere.
        p.drawLine(end, tip);
        p.setBrush(QColor(255, 255, 225));
        p.setPen(QPen(Qt::gray, 1));
        p.drawRect(box);
        p.setPen(Qt::black);
        p.drawText(box, Qt::AlignCenter, text);
    }
}

// ---------------------------------------------------------------- events

bool TfrmBarViewer::eventFilter(QObject* watched, QEvent* e)
{
    // The resize is not swallowed: it goes on to the base filter below. A running timer is left
    // alone, since restarting it would put the refresh off for as long as the resizing lasts.
    if (watched == Chart1 && e->type() == QEvent::Resize) {
        // Chart1Resize: a burst of resizes gives one refresh 100 ms after the first.
        if (!TimerUpdate->isActive())
            TimerUpdate->start();
    } else if (FilterChartAndList(this, Chart1, kColumnCount, watched, e, [this] { vstDragDrop(); })) {
        return true;
    }
    return TFormRUI::eventFilter(watched, e);
}

}  // namespace rgraphbar
