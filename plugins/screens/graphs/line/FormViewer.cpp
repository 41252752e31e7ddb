/*
 * Draws tag values as lines over a sliding time window, with a list of the tags below the chart.
 * DAQRun fills the map reader from Rows and starts a worker; the worker copies records in
 * PullMaps, ApplyPull adds them to the series on the main thread, and a capped repaint leads to
 * RefreshChart. Rows, series and chart belong to the main thread, while the reader's buffers
 * belong to the worker until StopWorker reports that it has ended. Two-state tags are drawn in
 * bands under the main plot, which ArrangeDigitalAxes rebuilds after rows are added, removed,
 * shown or hidden. Code that changes check boxes sets the settingChecks property meanwhile, so
 * that the list's handler doesn't take the change for a click.
 */
#include "FormViewer.h"

#include "ClsReadMapFile.h"
#include "DeviceXMLData.h"
#include "ChartExport.h"
#include "ColorChoice.h"
#include "FormGraphCfg.h"
#include "Formmsg.h"
#include "IOList.h"
#include "LinkData.h"
#include "NumberText.h"
#include "PinzRxData.h"
#include "ProjectTree.h"
#include "ScreenSettings.h"
#include "TagList.h"
#include "TagWalk.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "OpenForAnswer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRubberBand>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace rgraph {

using screens::Bgr;
using screens::IntOr;
using screens::ParseReal;

namespace {

const char* const kTraceFile = "FormViewer";

// These are TColor values and pass through Bgr before Qt gets them. SetUpRow takes them in turn
// and starts over after the ninth.
constexpr TColor kSeriesColors[9] = {0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF00FF, 0x0000FF,
                                     0x4080FF, 0xC0C0C0, 0xFF8080, 0xFF0000};

int UnitState(const TLinkIOData2* row) { return screens::UnitStateOf(row ? row->Link : nullptr); }

// The milliseconds follow a colon, as in the list's heading: 9:05:07 and 42 ms gives 09:05:07:042.
std::string TimeText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", p.Hour, p.Minute, p.Second, p.Millisecond);
    return buf;
}

}  // namespace

// True for the two-state kinds. They are drawn as steps, get a band of their own and have their
// values reduced to a remainder of 2. A null tag is false.
bool IsStairs(const TIOList* io) { return io && (io->SignalKind == 2 || io->SignalKind == 3); }

// The position in this table is the text's number: ApplyTexts, SetLanguage and AskDuplicate ask
// for texts by it, for instance 56 for the duplicate question. An entry put in the middle would
// shift the later ones away from their numbers here and in the language sections.
const char* const kBuiltinTexts[] = {
    "Line Graph", "", "Color", "Tag Name", "Time", "Data", "Unit", "Max", "Min", "Graph Setting",
    "Tag List", "Zoom Mode", "Zoom Mode", "Data Analysis Mode", "Graph Setting", "Axis Setting",
    "Time Axis", "Hour", "Minute", "Second", "Y Axis", "Min", "Max", "Time Format", "Show Point",
    "Line Width", "Point", "OK", "Cancel", "Day Hour Minute(dd.hh.nn)", "Hour Minute(hh.nn)",
    "Hour Minute Second(hh.nn.ss)", "Minute Second(nn.ss)", "Minute Second Msec(nn.ss.zzz)", "Save Image",
    "ShowData", "Reset Max/Min", "Delete All", "Delete", "Save to File", "Copy to Clipboard(Bitmap)",
    "Copy to Clipboard(MetaFile)", "Show TagName Panel", "Show Tag CheckBox", "Show Flow TagName",
    "Show Flow Value", "Data Display", "Move Up", "Move Down", "Device", "General", "Name", "About", "ID",
    "Config", "Update Interval", "is already on the graph. Add it again?", "Digital Axis(%)"};
const int kBuiltinTextCount = int(sizeof kBuiltinTexts / sizeof kBuiltinTexts[0]);

// The project's formats write minutes as nn, where Qt expects mm, so hh:nn:ss becomes hh:mm:ss.
// The rest of the format is passed on as it is.
QString ChartTimeFormat(const std::string& format)
{
    QString f = QString::fromStdString(format);
    f.replace("nn", "mm", Qt::CaseInsensitive);
    return f;
}

// Compares the whole 24-bit number, so the top byte decides nearly alone: 0xFFFF00 lies above the
// limit and gets black, 0x00FFFF lies below it and gets white. The mask drops flag bits above the
// colour.
TColor ContrastColor(TColor c) { return (c & 0xFFFFFF) > 0x7F7F7F ? 0x000000 : 0xFFFFFF; }

// Style 0 and numbers outside the list give a square. Styles 10 to 12 have no ready shape in
// QCustomPlot and are built as closed paths from corners given between -1 and 1 around the point's
// centre.
QCPScatterStyle ScatterOf(int style, const QColor& colour, double size)
{
    auto polygon = [&](std::initializer_list<QPointF> pts) {
        QPainterPath path;
        bool first = true;
        for (const QPointF& p : pts) {
            if (first)
                path.moveTo(p * size / 2);
            else
                path.lineTo(p * size / 2);
            first = false;
        }
        path.closeSubpath();
        QCPScatterStyle ss(path, Qt::NoPen, colour, size);
        return ss;
    };
    QCPScatterStyle::ScatterShape shape = QCPScatterStyle::ssSquare;
    switch (style) {
    case 1: shape = QCPScatterStyle::ssCircle; break;
    case 2: shape = QCPScatterStyle::ssTriangle; break;
    case 3: shape = QCPScatterStyle::ssTriangleInverted; break;
    case 4: shape = QCPScatterStyle::ssCross; break;
    case 5: shape = QCPScatterStyle::ssPlus; break;
    case 6: shape = QCPScatterStyle::ssStar; break;
    case 7: shape = QCPScatterStyle::ssDiamond; break;
    case 8: shape = QCPScatterStyle::ssDot; break;
    case 9: shape = QCPScatterStyle::ssNone; break;
    case 10: return polygon({{-1, 0}, {1, -1}, {1, 1}});
    case 11: return polygon({{1, 0}, {-1, -1}, {-1, 1}});
    case 12: return polygon({{1, 0}, {0.5, -0.87}, {-0.5, -0.87}, {-1, 0}, {-0.5, 0.87}, {0.5, 0.87}});
    default: break;
    }
    QCPScatterStyle ss(shape, colour, colour, size);
    return ss;
}

// The check column's header images: 9 an empty box (all were unchecked), 13 a ticked one.
QIcon HeaderIcon(int image, const QWidget* w)
{
    QPixmap pm(13, 13);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QStyleOptionButton opt;
    opt.rect = pm.rect();
    opt.state = QStyle::State_Enabled | (image == 13 ? QStyle::State_On : QStyle::State_Off);
    w->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, w);
    return QIcon(pm);
}

// Puts the box 5 pixels right of and below the pointer, and flips it to the other side where it
// would pass the plot's edge. With a plot of 400 by 300 at the origin, a pointer at (390, 290) and
// a box of 100 by 50, the bottom would be 345 and the right edge 495, so the box goes to (285,
// 235). A top above the chart is brought back to 5.
QPoint PlaceReadout(const QRect& plot, QPoint pointer, QSize box)
{
    const int x = pointer.x(), y = pointer.y();
    int top = y + 5;
    if (top + box.height() > plot.top() + plot.height())
        top = y - box.height() - 5;
    if (top < 0)
        top = 5;
    int left = x + 5;
    if (x + box.width() + 5 > plot.left() + plot.width())
        left = x - box.width() - 5;
    return {left, top};
}

// ---------------------------------------------------------------- construction

TfrmViewer::TfrmViewer(QWidget* owner) : TScreenWindow(owner), FAlive(std::make_shared<std::atomic<bool>>(true))
{
    // The order of the construction matters: BuildMenus connects to the buttons, the chart and the
    // list made here, and FormCreate then sets check marks on the menu actions and hides
    // ChartTool2 through Zoom1Click. Neither can run before the widgets and timers exist.
    setObjectName("frmViewer");
    setWindowTitle("Line Graph");
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    resize(786, 445);

    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel3 = new QWidget(ClientArea());
    Panel3->setObjectName("Panel3");
    Panel3->setFixedHeight(23);
    Panel3->setAutoFillBackground(true);
    Panel3->setPalette(pal);
    auto* bar = new QHBoxLayout(Panel3);
    bar->setContentsMargins(2, 1, 2, 1);
    bar->setSpacing(2);
    auto button = [this, bar](const char* name, const QString& text) {
        auto* b = new QToolButton(Panel3);
        b->setObjectName(name);
        b->setText(text);
        b->setAutoRaise(true);
        b->setStyleSheet(graphcfg::kBarButtonStyle);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bar->addWidget(b);
        return b;
    };
    btnDrawRun = button("btnDrawRun", QStringLiteral("▶"));
    btnSaveImage = button("btnSaveImage", QStringLiteral("이미지 저장"));
    btnSetCfg = button("btnSetCfg", QStringLiteral("그래프 설정"));
    btnShowList = button("btnShowList", QStringLiteral("Tag List"));
    btnShowList->setCheckable(true);
    btnShowList->setChecked(true);
    LMDSpeedButton1 = button("LMDSpeedButton1", QStringLiteral("확대 축소 모드"));
    bar->addStretch(1);
    // On a narrow screen what does not fit goes into a menu, never over its neighbour.
    screens::KeepStripWhole(Panel3, bar);
    layout->addWidget(Panel3);

    Splitter1 = new QSplitter(Qt::Vertical, ClientArea());
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    Chart1 = new TChart(Splitter1);
    Chart1->setObjectName("Chart1");
    Chart1->setAcceptDrops(true);
    pnlList = MakeListPanel(Splitter1);
    // One width per column, in the order of the headings below. Column 1 has no heading and is
    // narrow because it shows just the row's colour.
    const int widths[kColumnCount] = {50, 15, 70, 150, 150, 80, 60, 70, 70};
    vst = MakeTagList(pnlList, {"", "", "Device", "Tag Name", "Time hh:mm:ss:msec", "Data", "Unit", "Max", "Min"},
                      widths,
                      "QTreeWidget{background:black; color:white;} QHeaderView{background:black;} "
                      "QHeaderView::section{background:#303030; color:white; border:none;}");
    vst->headerItem()->setIcon(0, HeaderIcon(HeaderImage, vst));
    pnlList->layout()->addWidget(vst);
    Splitter1->addWidget(Chart1);
    Splitter1->addWidget(pnlList);
    Splitter1->setSizes({300, 88});
    layout->addWidget(Splitter1, 1);
    KeepChartReadable(Chart1);

    ChartTool2 = new QLabel(Chart1);
    ChartTool2->setObjectName("ChartTool2");
    ChartTool2->setStyleSheet("QLabel{background:rgba(40,40,40,180); color:white; border:1px solid white; "
                              "border-radius:4px; padding:3px;}");
    ChartTool2->hide();

    FUnitWatch = screens::WatchUnits(this, Rows, &TLinkIOData2::Link, [this] { RepaintList(); });
    TimerAlarm = MakeTimer("TimerAlarm", 1000);
    tmrFlowTag = MakeTimer("tmrFlowTag", 10, true);
    TimerUpdate = MakeTimer("TimerUpdate", 100, true);
    connect(TimerAlarm, &QTimer::timeout, this, &TfrmViewer::TimerAlarmTimer);
    connect(TimerUpdate, &QTimer::timeout, this, [this] { RefreshChart(); });
    // Repaints asked for by the worker's passes go through this cap instead of calling
    // RefreshChart directly. MaxRefreshMs keeps the slowest of them until the next run starts.
    FRepaint = std::make_unique<screens::TRepaintCap>(this, [this] {
        TTimeCounter t;
        RefreshChart();
        MaxRefreshMs = std::max(MaxRefreshMs, t.GetElapsed());
    });
    // The labels may have been switched off between the timer's start and its tick, so the flag is
    // asked again here.
    connect(tmrFlowTag, &QTimer::timeout, this, [this] {
        if (ShowFlowTagName) {
            PlaceFlowLabels();
            RefreshChart();
        }
    });

    BuildMenus();
    FormCreate();
}

// Ends the run before the rows go, and gives the reader back last. DAQStop returns at once when no
// run is on, so StopWorker is called again below for a worker that outlived an earlier stop.
// FAlive is shared, so a holder of the flag can still read it after the window is gone.
TfrmViewer::~TfrmViewer()
{
    // Hidden first, so the workspace repaints where the window was.
    hide();
    DAQStop();
    *FAlive = false;
    RebuildOnFree = false;
    // DeleteRows takes rows out of Rows, so it is given a copy of the list and not Rows itself.
    // The bands aren't rebuilt, as the chart is about to go.
    std::vector<TLinkIOData2*> all = Rows;
    DeleteRows(all, false);
    // A worker that would not end may still read the map: its buffers are left to it.
    if (StopWorker())
        delete ReadMap;
    ReadMap = nullptr;
}

// Builds the menus and connects the buttons and the list. The texts given here are first captions;
// ApplyTexts and SetLanguage replace them once a language section is loaded.
void TfrmViewer::BuildMenus()
{
    ListMenu = new QMenu(this);
    ListMenu->setObjectName("ListMenu");
    actDelete = ListMenu->addAction("Delete", this, &TfrmViewer::Delete1Click);
    actClear = ListMenu->addAction("Delete", this, &TfrmViewer::Clear1Click);
    ListMenu->addSeparator();
    actReset = ListMenu->addAction("Delete", this, &TfrmViewer::N3Click);
    ListMenu->addSeparator();
    // A selected row always marks the project, moved or not.
    auto moveFirstSelected = [this](bool up) {
        if (screens::MoveFirstSelected(vst, up, [this](int from, int to) { MoveRow(from, to); }))
            NotifyChanged();
    };
    // The keyboard and MoveSelectedRow trigger these same two actions, so a move marks the project
    // in one place whichever way it was asked for. The lambda is copied into each action because
    // the local one ends with BuildMenus.
    N7 = ListMenu->addAction(QStringLiteral("확장하기"), this, [moveFirstSelected] { moveFirstSelected(true); });
    N8 = ListMenu->addAction(QStringLiteral("확장하기"), this, [moveFirstSelected] { moveFirstSelected(false); });
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vst, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { ListMenu->popup(vst->viewport()->mapToGlobal(p)); });

    PopupMenu2 = new QMenu(this);
    // The group makes the three modes exclude each other, so checking one clears the one before.
    auto* modes = new QActionGroup(this);
    Zoom1 = PopupMenu2->addAction(QStringLiteral("확대/축소 모드"));
    DataView1 = PopupMenu2->addAction(QStringLiteral("데이터 분석 모드"));
    N1 = PopupMenu2->addAction(QStringLiteral("데이터 표시"));
    int tag = 0;
    for (QAction* a : {Zoom1, DataView1, N1}) {
        a->setCheckable(true);
        modes->addAction(a);
        // The number is captured by value, giving 0, 1 and 2 for the three actions in their order.
        // Zoom1Click stores it as ViewMode, so reordering the list above would change what each
        // action does.
        connect(a, &QAction::triggered, this, [this, tag] { Zoom1Click(tag); });
        ++tag;
    }
    LMDSpeedButton1->setMenu(PopupMenu2);
    LMDSpeedButton1->setPopupMode(QToolButton::InstantPopup);

    PopupMenu3 = graphcfg::AttachExportMenu(btnSaveImage, Chart1, this, {&miSaveRun, &miBitmap1, &miMetaFile1},
                                            [this] { RefreshChart(); });

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    ShowTagName1 = pm1->addAction("Show TagName Panel");
    ShowTagVisible1 = pm1->addAction("Show Tag CheckBox");
    pm1->addSeparator();
    ShowData1 = pm1->addAction("ShowData");
    ShowPoint1 = pm1->addAction("Show Point");
    pm1->addSeparator();
    ShowFlowTagName1 = pm1->addAction("Show Flow TagName");
    ShowFlowValue1 = pm1->addAction("Show Flow Value");
    for (QAction* a : {ShowTagName1, ShowTagVisible1, ShowData1, ShowPoint1, ShowFlowTagName1, ShowFlowValue1})
        a->setCheckable(true);
    // The legend carries the names that a click shows and hides, so the check box action is
    // disabled while the legend is off.
    connect(ShowTagName1, &QAction::triggered, this, [this](bool on) {
        ShowTagName = on;
        Chart1->legend->setVisible(on);
        ShowTagVisible1->setEnabled(on);
        RefreshChart();
    });
    connect(ShowTagVisible1, &QAction::triggered, this, [this](bool on) {
        ShowTagCheck = on;
        RefreshChart();
    });
    connect(ShowData1, &QAction::triggered, this, [this](bool on) {
        ShowData = on;
        RefreshChart();
    });
    // Whether points are drawn is part of each series' own style, so a repaint alone would not
    // show the change; the look is applied again to the rows first.
    connect(ShowPoint1, &QAction::triggered, this, [this](bool on) {
        ShowPoint = on;
        for (TLinkIOData2* r : Rows)
            ApplySeriesLook(r);
        RefreshChart();
    });
    connect(ShowFlowTagName1, &QAction::triggered, this, [this](bool on) {
        ShowFlowTagName = on;
        ShowFlowValue1->setEnabled(on);
        ShowFlowLabels(on);
    });
    connect(ShowFlowValue1, &QAction::triggered, this, [this](bool on) {
        ShowFlowTagValue = on;
        RefreshChart();
    });

    connect(btnSetCfg, &QToolButton::clicked, this, &TfrmViewer::btnSetCfgClick);
    vst->header()->setSectionsClickable(true);
    connect(vst->header(), &QHeaderView::sectionClicked, this, &TfrmViewer::vstHeaderClick);
    connect(btnDrawRun, &QToolButton::clicked, this, &TfrmViewer::btnDrawRunClick);
    connect(btnShowList, &QToolButton::clicked, this, &TfrmViewer::btnShowListClick);
    // vstDblClick: the colour cell opens the colour dialog for the row's series.
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 1)
            return;
        for (TLinkIOData2* r : Rows)
            if (r->Node == item) {
                screens::OpenColorChooser(this, r->Color, [this, r](TColor c) {
                    // The row may have gone while the window was open.
                    if (std::find(Rows.begin(), Rows.end(), r) == Rows.end())
                        return;
                    r->Color = c;
                    ApplySeriesLook(r);
                    UpdateRowItem(r);
                    RefreshChart();
                });
                return;
            }
    });
    connect(vst, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // vstChecked: the operator checked or unchecked a row.
        if (column != 0 || property("settingChecks").toBool())
            return;
        // The series take their visibility from the boxes before ArrangeDigitalAxes runs, because
        // that method sets each box from its series. The other way round, the operator's click
        // would be undone.
        for (TLinkIOData2* r : Rows)
            if (r->Series)
                r->Series->setVisible(RowChecked(r));
        ArrangeDigitalAxes();
        RefreshChart();
        NotifyChanged();
    });
}

// Sets the defaults, prepares the chart and hooks up its events. The first window is one minute
// long, the value axis runs from -50 to 200, and the two-state bands share 30 percent of the
// height. The reader made here stays empty until a row is added.
void TfrmViewer::FormCreate()
{
    UpdateInterval = 1000;
    Format_Idx = 2;
    Hour = 0;
    Min = 1;
    Sec = 0;
    ShowPoint = true;
    PointStyle = 0;
    LineThick = 1;
    PointSize = 2;
    LeftMax = 200.0;
    LeftMin = -50.0;
    DIAxis = 30;
    ShowFlowTagName = false;
    ShowFlowTagValue = true;
    Running = false;
    Frozen = false;
    AlarmBlink = false;
    ListFocus = false;
    ShiftState = 0;
    FRefreshBusy = false;

    Chart1->setBackground(Qt::black);
    Chart1->setNoAntialiasingOnDrag(true);
    // Dozens of live lines are repainted every pass: plain polylines keep a pass within a frame.
    Chart1->setPlottingHint(QCP::phFastPolylines, true);
    Chart1->setNotAntialiasedElements(QCP::aePlottables | QCP::aeScatters);
    QCPAxisRect* rect = MainRect();
    rect->setBackground(Qt::black);
    // The right side is left out of the automatic margins because the value flags are painted
    // there; SetPlotsRightMargin sets that width by hand.
    rect->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
    rect->setMargins(QMargins(15, 0, 35, 0));
    for (QCPAxis* a : {Chart1->xAxis, Chart1->yAxis}) {
        a->setBasePen(QPen(Qt::white));
        a->setTickPen(QPen(Qt::white));
        a->setSubTickPen(QPen(Qt::white));
        a->setTickLabelColor(Qt::white);
        a->setLabelColor(Qt::white);
        a->grid()->setPen(QPen(QColor(80, 80, 80), 0, Qt::DotLine));
    }
    // Times are written as UTC here and in ChartTool1Change, so a key shows the clock time it was
    // made from with no shift by the local zone. Both places have to use the same zone.
    auto ticker = QSharedPointer<TTimeTicker>::create();
    ticker->setDateTimeSpec(Qt::UTC);
    Chart1->xAxis->setTicker(ticker);
    Chart1->legend->setVisible(false);
    Chart1->legend->setBrush(QColor(0, 0, 0, 100));
    Chart1->legend->setTextColor(Qt::white);
    Chart1->legend->setBorderPen(QPen(Qt::gray));
    // The free placement takes the legend's position and size as fractions of the plot, so it
    // moves and scales with the window.
    rect->insetLayout()->setInsetPlacement(0, QCPLayoutInset::ipFree);
    rect->insetLayout()->setInsetRect(0, QRectF(0.06, 0.2, 0.2, 0.2));
    // This graph belongs to no row, so FindSeriesNode returns null for it. It still counts in
    // graphCount and so shifts the colour that the first row gets.
    Series1 = Chart1->addGraph();
    Series1->removeFromLegend();
    Series1->setName("Series1");
    // The main plot and the bands join this group, which gives them equal side margins. Without
    // it, labels of different widths would make the same time fall at different x positions.
    FMarginGroup = new QCPMarginGroup(Chart1);
    rect->setMarginGroup(QCP::msLeft | QCP::msRight, FMarginGroup);
    // A click on a legend entry flips its series while ShowTagCheck is on. ArrangeDigitalAxes then
    // copies the new visibility into the row's check box and adds or removes its band.
    connect(Chart1, &QCustomPlot::legendClick, this, [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent*) {
        auto* pli = qobject_cast<QCPPlottableLegendItem*>(item);
        if (!ShowTagCheck || !pli)
            return;
        auto* g = qobject_cast<QCPGraph*>(pli->plottable());
        g->setVisible(!g->visible());
        ArrangeDigitalAxes();
    });

    Chart1->AfterDraw = [this](QPainter& p) { Chart1AfterDraw(p); };
    Chart1->MousePress = [this](QMouseEvent* e) { ChartMousePress(e); };
    Chart1->MouseMove = [this](QMouseEvent* e) { ChartMouseMove(e); };
    Chart1->MouseRelease = [this](QMouseEvent* e) { ChartMouseRelease(e); };
    Chart1->Wheel = [this](QWheelEvent* e) {
        if (!ListFocus)
            WheelStep(e->angleDelta().y());
    };
    Chart1->AcceptDrop = [this](QDropEvent* e) { return Chart1DragOver(e); };
    Chart1->Drop = [this](QDropEvent*) { vstDragDrop(); };
    // The wheel follows the pointer: the chart's while it is over the chart, else the list's.
    Chart1->MouseEnter = [this] { ListFocus = false; };
    Chart1->MouseLeave = [this] { ListFocus = true; };
    Chart1->setMouseTracking(true);
    Chart1->installEventFilter(this);
    // The number of ticks that fit depends on the plots' sizes, which are known once the layout
    // pass is done.
    connect(Chart1, &QCustomPlot::afterLayout, this, [this] {
        FitValueTicks();
        FitTimeTicks();
    });
    KeepPlotsReadable();

    ApplyTimeFormat("hh:nn:ss");
    StartTime = PinzNowAsDateTime();
    EndTime = AddTime(Hour, Min, Sec, StartTime);
    SetTimeRange(ToKey(StartTime), ToKey(EndTime));
    SetLeftRange(LeftMin, LeftMax);
    Zoom1->setChecked(true);
    Zoom1Click(0);
    ReadMap = new vqx::TReadMapFile(this);
    // The menu handlers listen to triggered, which setChecked does not emit, so bringing the check
    // marks in line with the defaults starts no handler.
    ShowData1->setChecked(ShowData);
    ShowPoint1->setChecked(ShowPoint);
    ShowFlowTagName1->setChecked(ShowFlowTagName);
    ShowFlowValue1->setChecked(ShowFlowTagValue);
    ShowFlowValue1->setEnabled(ShowFlowTagName);
    ShowTagName1->setChecked(ShowTagName);
    ShowTagVisible1->setChecked(ShowTagCheck);
    ShowTagVisible1->setEnabled(ShowTagName);
}

QCPAxisRect* TfrmViewer::MainRect() const { return Chart1->axisRect(0); }

void TfrmViewer::SelectRuiNode() { SelectInHost(); }

std::string TfrmViewer::Text(int k) const { return screens::LanguageText(LangTexts, kBuiltinTexts, kBuiltinTextCount, k); }

// Sets both events, so the worker goes on whichever of the two it is waiting for.
void TfrmViewer::ReleaseWorker()
{
    RunEvent.Set();
    WakeEvent.Set();
}

// Returns true whether or not a row could move.
bool TfrmViewer::MoveSelectedRow(bool up)
{
    (up ? N7 : N8)->trigger();
    return true;
}

// ---------------------------------------------------------------- language

void TfrmViewer::SetLanguage(TXmlNode ruiNode)
{
    // With an empty section the captions stay as they are. The order below matters: ApplyTexts
    // gives the mode button the general text 11, and the last loop replaces it with the name of
    // the mode in use.
    screens::ReadLanguageSection(LangTexts, ruiNode, "_1002", kBuiltinTextCount, "line graph");
    if (LangTexts.Count > 0) {
        setWindowTitle(QString::fromStdString(Text(0)));
        if (RuiTree && RuiNode)
            RuiTree->RepaintNode(RuiNode);
        ApplyTexts();
        ApplyTimeFormat(TimeFormat);
    }
    const std::pair<QAction*, int> checks[] = {{ShowPoint1, 24},       {ShowData1, 35},        {ShowTagName1, 42},
                                               {ShowTagVisible1, 43}, {ShowFlowTagName1, 44}, {ShowFlowValue1, 45}};
    // These captions are taken straight from the loaded section, so each number is checked against
    // its count. A section that ends at text 40 renames the first two actions and leaves the other
    // four alone.
    for (const auto& [a, k] : checks)
        if (k < LangTexts.Count)
            a->setText(QString::fromStdString(LangTexts.Items[k]));
    // The mode button names the mode in use; a new language changes nothing of the project.
    if (LangTexts.Count > 0)
        for (QAction* mode : {Zoom1, DataView1, N1})
            if (mode->isChecked())
                LMDSpeedButton1->setText(mode->text());
}

void TfrmViewer::ApplyTexts()
{
    auto q = [this](int k) { return QString::fromStdString(Text(k)); };
    vst->headerItem()->setText(1, q(2));
    vst->headerItem()->setText(2, q(49));
    vst->headerItem()->setText(3, q(3));
    vst->headerItem()->setText(4, q(4) + " hh:mm:ss:msec");
    // From column 5 on, the column's number is also its text's number: 5 Data, 6 Unit, 7 Max, 8
    // Min.
    for (int c = 5; c <= 8; ++c)
        vst->headerItem()->setText(c, q(c));
    btnSetCfg->setText(q(9));
    btnShowList->setText(q(10));
    LMDSpeedButton1->setText(q(11));
    Zoom1->setText(q(12));
    DataView1->setText(q(13));
    btnSaveImage->setText(q(34));
    N1->setText(q(46));
    actDelete->setText(q(38));
    actClear->setText(q(37));
    actReset->setText(q(36));
    N7->setText(q(47));
    N8->setText(q(48));
    miSaveRun->setText(q(39));
    miBitmap1->setText(q(40));
    miMetaFile1->setText(q(41));
}

// ---------------------------------------------------------------- tags and rows

bool TfrmViewer::Chart1DragOver(const QDropEvent* e) const { return screens::IsTagDrag(e, IOTree); }

void TfrmViewer::vstDragDrop()
{
    AddTags(IOTree);
    NotifyChanged();
}

// Tags are not added during a run, because the reader's entries and the run's row list were fixed
// when it started. The TreeTag check rejects a source that is not the tag tree.
void TfrmViewer::AddTags(IDAQTree* source)
{
    if (Running || !source || source->TreeTag() != IDAQTree::kTreeTag)
        return;
    AddTagRecords(source->Selected(), source);
}

void TfrmViewer::AddTagRecords(const std::vector<TIONodeData*>& selected, IDAQTree* source)
{
    if (Running)
        return;
    WalkTags(selected, 0, source);
}

// Adds a row for each record the walk accepts, and arranges the bands once when the walk ends.
// ArrangeDigitalAxes takes down and rebuilds the bands of the whole list, so calling it after each
// row would repeat that work for a large selection.
void TfrmViewer::WalkTags(std::vector<TIONodeData*> walk, size_t from, IDAQTree* source)
{
    screens::TTagWalk how = screens::ListTagWalk(this);
    how.Add = [this](TIONodeData* rec) { SetUpRow(rec); };
    how.End = [this] {
        vst->setUpdatesEnabled(true);
        ArrangeDigitalAxes();
    };
    screens::WalkTags(how, std::move(walk), from, source);
}

bool TfrmViewer::IsShown(const TIONodeData* rec) const
{
    return std::any_of(Rows.begin(), Rows.end(), [rec](const TLinkIOData2* r) { return r->Link == rec; });
}

void TfrmViewer::AskDuplicate(TIONodeData* rec, std::function<void(bool)> done)
{
    const std::string text =
        "<p><b><font size=\"4\">" + rec->IOPoint->TagName + "</font></b></p>" + Text(56);
    OpenMsgConfirm(text, "OK", "Cancel", 1, 0, this, std::move(done));
}

// Brings the line, its points and its floating label in line with the row's colour and the shared
// settings. Callers use it after a change of colour or of ShowPoint. Width and point size are
// raised to at least 1, so a stored 0 still draws. A row without a series is left alone.
void TfrmViewer::ApplySeriesLook(TLinkIOData2* row)
{
    QCPGraph* g = row->Series;
    if (!g)
        return;
    const QColor c = Bgr(row->Color);
    g->setPen(QPen(c, std::max(1, LineThick)));
    QCPScatterStyle ss = ShowPoint ? ScatterOf(PointStyle, c, std::max(1, PointSize))
                                   : QCPScatterStyle(QCPScatterStyle::ssNone);
    ss.setPen(Qt::NoPen);
    ss.setBrush(c);
    g->setScatterStyle(ss);
    if (row->FlowLabel.Item)
        row->FlowLabel.Item->setColor(c);
}

// Creates what belongs to one tag: the row, its list item, its reader entry, its series and its
// floating label. Rows keeps the row until DeleteRows frees it and takes the chart's parts away
// with it. The caller has to pass a record with an IOPoint, which is used here unchecked, and
// arrange the bands afterwards.
TLinkIOData2* TfrmViewer::SetUpRow(TIONodeData* rec)
{
    auto* row = new TLinkIOData2;
    row->Link = rec;
    // Stand for no value yet: CellText shows them as an empty cell, and the first sample in
    // ApplyPull replaces them through min and max.
    row->MinValue = kNoMin;
    row->MaxValue = kNoMax;
    row->TextSample = false;
    // Read before the row is appended, so the count is the index the row is about to get.
    row->ReaderIndex = RowCount();
    row->LastState = TagStateOf(rec->IOPoint);
    auto* item = new QTreeWidgetItem;
    property("settingChecks");
    // Without this mark, the itemChanged handler would take the new item's check for the
    // operator's and mark the project as changed.
    setProperty("settingChecks", true);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    vst->addTopLevelItem(item);
    setProperty("settingChecks", false);
    row->Node = item;
    Rows.push_back(row);
    ReadMap->Add(rec->IOPoint);

    QCPGraph* g = Chart1->addGraph(Chart1->xAxis, Chart1->yAxis);
    row->Series = g;
    // The count already includes the new graph. With Series1 as the one graph before it, the first
    // row sees 2 and takes the third colour, 0xFFFF00; the eighth row sees 9 and starts again at
    // the first.
    row->Color = kSeriesColors[Chart1->graphCount() % 9];
    g->setName(QString::fromStdString(rec->IOPoint->TagName));
    // A two-state value holds until the next sample, so it is drawn level and then jumps; the
    // other kinds are joined by straight lines.
    g->setLineStyle(IsStairs(rec->IOPoint) ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
    g->setAdaptiveSampling(true);
    // FlowLabel
    auto* label = new QCPItemText(Chart1);
    label->setClipToAxisRect(false);
    // The label is placed in pixels of the chart and not on the axes, so scrolling doesn't carry
    // it along; PlaceFlowLabels moves it. It stays hidden until the labels are switched on.
    label->position->setType(QCPItemPosition::ptAbsolute);
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPadding(QMargins(4, 2, 4, 2));
    label->setBrush(QColor(30, 30, 30, 200));
    label->setPen(QPen(Qt::gray));
    label->setText(g->name());
    label->setVisible(false);
    label->position->setCoords(40, 20);
    row->FlowLabel.Item = label;
    row->FlowLabel.Left = 40;
    ApplySeriesLook(row);
    UpdateRowItem(row);
    return row;
}

bool TfrmViewer::RowChecked(const TLinkIOData2* row) const
{
    return row && row->Node && row->Node->checkState(0) == Qt::Checked;
}

// Puts back the earlier mark instead of clearing it, because vstHeaderClick calls this in a loop
// that has set the mark for its own changes.
void TfrmViewer::SetRowChecked(TLinkIOData2* row, bool checked)
{
    if (!row || !row->Node)
        return;
    const bool was = property("settingChecks").toBool();
    setProperty("settingChecks", true);
    row->Node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    setProperty("settingChecks", was);
}

TLinkIOData2* TfrmViewer::FindSeriesNode(const QCPGraph* series) const
{
    for (TLinkIOData2* r : Rows)
        if (r->Series == series)
            return r;
    return nullptr;
}

// Takes the first item with this value when several share it, and gives an empty text when none
// matches.
std::string TfrmViewer::GetListText(const TLinkIOData2* row, int value) const
{
    const TIOList* io = row ? row->IO() : nullptr;
    for (const TIOListItem& it : ListItemsOf(io))
        if (it.Value == value)
            return it.Text;
    return {};
}

// Rebuilds the bands from nothing: the series go back to the main plot, the old bands are removed,
// and each visible two-state row gets a new band with its own value axis. A row's check box is set
// from its series' visibility on the way, so a caller changes the series first and calls this
// afterwards.
void TfrmViewer::ArrangeDigitalAxes()
{
    // This has to come before the removal below. Removing a band deletes its axes, and a series
    // still attached to them would have nothing left to draw on.
    for (TLinkIOData2* r : Rows)
        if (r->Series) {
            r->Series->setKeyAxis(Chart1->xAxis);
            r->Series->setValueAxis(Chart1->yAxis);
        }
    for (QCPAxisRect* band : FBandRects)
        Chart1->plotLayout()->remove(band);
    FBandRects.clear();
    // Taking elements out leaves empty grid rows; closing them up keeps the row count equal to the
    // number of stretch factors set at the end.
    Chart1->plotLayout()->simplify();
    for (TLinkIOData2* r : Rows) {
        if (!r->Series)
            continue;
        SetRowChecked(r, r->Series->visible());
        if (!r->Series->visible() || !IsStairs(r->IO()))
            continue;
        auto* band = new QCPAxisRect(Chart1);
        // A new element lands on the current layer ("main"), where its background would cover
        // the lines drawn before it.
        band->setLayer("background");
        band->setBackground(Qt::black);
        band->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
        // The right margin the value flags keep on the main plot.
        band->setMargins(QMargins(15, 0, MainRect()->margins().right(), 0));
        band->setMarginGroup(QCP::msLeft | QCP::msRight, FMarginGroup);
        QCPAxis* left = band->axis(QCPAxis::atLeft);
        QCPAxis* bottom = band->axis(QCPAxis::atBottom);
        const QColor c = Bgr(r->Color);
        left->setBasePen(QPen(c));
        left->setTickPen(QPen(c));
        left->setSubTicks(false);
        left->setTickLabelColor(Qt::white);
        // Places state 0 a quarter of the way up and state 1 three quarters: (0 + 0.5) / 2 is 0.25
        // and (1 + 0.5) / 2 is 0.75. Neither line then runs along the band's edge.
        left->setRange(-0.5, 1.5);
        auto text = QSharedPointer<QCPAxisTickerText>::create();
        text->addTick(0, QString::fromStdString(GetListText(r, 0)));
        text->addTick(1, QString::fromStdString(GetListText(r, 1)));
        left->setTicker(text);
        left->grid()->setPen(QPen(QColor(60, 60, 60), 0, Qt::DotLine));
        // The bands share the main axis' ticker, so a new time format and the tick positions apply
        // to the bands as well. Their range is copied here and kept in step by SetTimeRange.
        bottom->setTicker(Chart1->xAxis->ticker());
        bottom->setBasePen(QPen(Qt::white));
        bottom->setTickPen(QPen(Qt::white));
        bottom->setSubTickPen(QPen(Qt::white));
        bottom->setTickLabels(false);
        bottom->setTickLabelColor(Qt::white);
        bottom->grid()->setPen(QPen(QColor(60, 60, 60), 0, Qt::DotLine));
        bottom->setRange(Chart1->xAxis->range());
        Chart1->plotLayout()->addElement(Chart1->plotLayout()->rowCount(), 0, band);
        r->Series->setKeyAxis(bottom);
        r->Series->setValueAxis(left);
        FBandRects.push_back(band);
    }
    const int n = int(FBandRects.size());
    // The main plot takes what DIAxis leaves and the bands share DIAxis equally. With 30 and three
    // bands the factors are 70, 10, 10 and 10; without bands the main plot gets 100. The lower
    // limit of 1 is needed because QCustomPlot accepts only factors above 0.
    QList<double> stretch{double(n > 0 ? std::max(1, 100 - DIAxis) : 100)};
    for (int j = 0; j < n; ++j)
        stretch << std::max(1.0, double(DIAxis) / n);
    // Just the lowest band shows time labels, as the bands above share its time axis.
    if (n > 0)
        FBandRects.back()->axis(QCPAxis::atBottom)->setTickLabels(true);
    Chart1->plotLayout()->setRowStretchFactors(stretch);
    Chart1->plotLayout()->setRowSpacing(0);
    KeepPlotsReadable();
    RefreshChart();
}

namespace {

// The height one line of an axis' tick labels takes.
int LabelLine(const QCPAxis* axis) { return QFontMetrics(axis->tickLabelFont()).height(); }

}  // namespace

// Gives each plot a least size and hands the resulting total to the chart, so that it can't be
// squeezed below it. With labels 15 pixels high the main plot keeps at least 60 pixels and a band
// 34. It has to run again when the bands or the right margin change.
void TfrmViewer::KeepPlotsReadable()
{
    QCPAxisRect* main = MainRect();
    // Two or three value labels, with room between them, and one time label with its gap: the
    // margins the value and state labels take come on top, so no plot is ever left without
    // width.
    main->setMinimumSize(TimeLabelRoom(), 4 * LabelLine(Chart1->yAxis));
    // A band's two states lie half its height apart.
    for (QCPAxisRect* band : FBandRects)
        band->setMinimumSize(0, 2 * LabelLine(band->axis(QCPAxis::atLeft)) + 4);
    // The margins the axes need come with a layout pass.
    QCPLayoutGrid* grid = Chart1->plotLayout();
    grid->update(QCPLayoutElement::upPreparation);
    grid->update(QCPLayoutElement::upMargins);
    const QSize least = grid->minimumOuterSizeHint();
    KeepChartReadable(Chart1, least.height(), least.width());
}

// Asks for one value label per two and a half label heights, held between 2 and 5. With labels 15
// pixels high, a plot of 120 pixels gives 240 / 75, so 3, and one of 300 gives 8, cut to 5. It
// returns early when the count is unchanged, as it runs after every layout pass.
void TfrmViewer::FitValueTicks()
{
    QCPAxis* y = Chart1->yAxis;
    // The ticker may step to a rounder value up to half again as dense as asked; fewer than two
    // may leave a single label.
    const int count = std::clamp(MainRect()->height() * 2 / (5 * LabelLine(y)), 2, 5);
    if (y->ticker()->tickCount() == count)
        return;
    y->ticker()->setTickCount(count);
    // The labels of the pass now drawing.
    MainRect()->update(QCPLayoutElement::upPreparation);
}

void TfrmViewer::RenumberRows() { screens::NumberRows(Rows); }

// Detaches each row from the reader, the chart and a drag in progress before it is freed. During a
// run its place in FRunRows is set to null and not erased, because the worker's records find their
// row by that index and ApplyPull skips the null. With rebuild false the caller arranges the bands
// itself or is closing the window.
void TfrmViewer::DeleteRows(const std::vector<TLinkIOData2*>& rows, bool rebuild)
{
    screens::FreeRows(Rows, rows, [this](TLinkIOData2* row) {
        if (Running) {
            // The worker may be reading this entry: the row leaves the pass, and the next run
            // builds the reader entries anew.
            for (TLinkIOData2*& r : FRunRows)
                if (r == row)
                    r = nullptr;
        } else if (ReadMap) {
            // vstFreeNode
            ReadMap->Delete(row->IO());
        }
        if (row->Series)
            Chart1->removeGraph(row->Series);
        if (row->FlowLabel.Item)
            Chart1->removeItem(row->FlowLabel.Item);
        if (FDragLabel == row)
            FDragLabel = nullptr;
    });
    if (rebuild && !rows.empty()) {
        ArrangeDigitalAxes();
        if (ShowFlowTagName)
            PlaceFlowLabels();
    }
}

// Removes the rows of one tag, also during a run. The same tag may be on the graph more than once,
// so the matches are collected first and deleted together.
void TfrmViewer::DeleteIO(TIONodeData* rec)
{
    std::vector<TLinkIOData2*> doomed;
    for (TLinkIOData2* r : Rows)
        if (r->Link == rec)
            doomed.push_back(r);
    vst->clearSelection();
    RebuildOnFree = !doomed.empty();
    DeleteRows(doomed, RebuildOnFree);
    RenumberRows();
    RefreshChart();
}

void TfrmViewer::Delete1Click()
{
    // The menu action is disabled during a run, but the list's Delete key arrives here as well, so
    // the method refuses for itself.
    if (Running)
        return;
    RebuildOnFree = true;
    std::vector<TLinkIOData2*> doomed;
    for (TLinkIOData2* r : Rows)
        if (r->Node->isSelected())
            doomed.push_back(r);
    DeleteRows(doomed, true);
    RenumberRows();
    RefreshChart();
    NotifyChanged();
}

void TfrmViewer::Clear1Click()
{
    if (Running)
        return;
    // The rows go without a rebuild, and the bands are arranged once below, when Rows is empty.
    RebuildOnFree = false;
    std::vector<TLinkIOData2*> all = Rows;
    DeleteRows(all, false);
    RefreshChart();
    ArrangeDigitalAxes();
    if (ShowFlowTagName)
        PlaceFlowLabels();
    NotifyChanged();
}

void TfrmViewer::N3Click()
{
    screens::ResetExtremes(Rows, [this](TLinkIOData2* r) { UpdateRowItem(r); });
}

// Repaints the list after a move, since the number and the striped background depend on the
// position. A move during a run is harmless to the incoming data: FRunRows holds the rows in the
// order of the start, so records still reach the row they were read for.
void TfrmViewer::MoveRow(int from, int to)
{
    const bool was = property("settingChecks").toBool();
    setProperty("settingChecks", true);
    const bool moved = screens::MoveListRow(Rows, vst, from, to);
    setProperty("settingChecks", was);
    if (moved)
        RepaintList();
}

// Gives the text of one cell, for the list as well as for RowsText, so both show the same. State 0
// empties time and data. Outside a run the data cell shows two dashes, so the last run's value
// isn't taken for a live one.
std::string TfrmViewer::CellText(const TLinkIOData2* row, int column) const
{
    const TIOList* io = row->IO();
    const int s = TagStateOf(io);
    switch (column) {
    case 0: {
        const auto it = std::find(Rows.begin(), Rows.end(), row);
        return std::to_string(int(it - Rows.begin()) + 1);
    }
    case 1: return {};
    case 2: {
        const TDeviceXMLData* d = DescriptionOf(row->Link);
        return d ? d->ProductName : std::string();
    }
    case 3: return io ? io->TagName : std::string();
    case 4: return s != 0 ? row->TimeText : std::string();
    case 5: {
        if (s == 0 || !io)
            return {};
        if (!Running)
            return "--";
        const bool list = HasListItems(io) && !row->ValueText.empty();
        if (io->SignalKind == 0 || io->SignalKind == 1) {
            if (list)
                return GetListText(row, std::atoi(row->ValueText.c_str()));
            // With these two codes the sample carries a text instead of a number, so the text is
            // shown as it came.
            if (row->Decimals == -1 || row->Decimals == -2)
                return row->SampleText;
            return row->ValueText;
        }
        if (io->SignalKind == 2 || io->SignalKind == 3)
            return list ? GetListText(row, std::atoi(row->ValueText.c_str())) : std::string();
        return {};
    }
    case 6: return io ? io->UnitText : std::string();
    case 7:
    case 8: {
        // A dash means that the column doesn't apply to this tag: two-state kinds and tags whose
        // value stands for a list text have no useful minimum or maximum. An empty cell means that
        // no value has arrived yet.
        if (!io || (HasListItems(io) && !row->ValueText.empty()) || (io->SignalKind != 0 && io->SignalKind != 1))
            return "-";
        const double v = column == 7 ? row->MaxValue : row->MinValue;
        if (v == (column == 7 ? kNoMax : kNoMin))
            return {};
        return NumberText(v, io->Decimals);
    }
    default: return {};
    }
}

// Compares each text and colour with what the item holds and sets only what differs, as this runs
// for the whole list after a pass with news and unneeded changes would repaint cells for nothing.
// The mark keeps the item's change signals from the check handler.
void TfrmViewer::UpdateRowItem(TLinkIOData2* row)
{
    QTreeWidgetItem* item = row->Node;
    if (!item)
        return;
    const bool was = property("settingChecks").toBool();
    setProperty("settingChecks", true);
    const int pos = vst->indexOfTopLevelItem(item);
    const bool online = UnitState(row) == 1;
    for (int c = 0; c < kColumnCount; ++c) {
        const QString t = QString::fromStdString(CellText(row, c));
        if (item->text(c) != t)
            item->setText(c, t);
        // Stripes follow the place in the list. The colour column shows the series' colour
        // instead, and the data cell of a row with a text sample turns pink on the blink's on
        // phase while its unit is online.
        QColor back = pos % 2 == 1 ? QColor(0x55, 0x55, 0x55) : QColor(Qt::black);
        if (c == 1)
            back = Bgr(row->Color);
        else if (c == 5 && row->TextSample && AlarmBlink && online)
            back = Bgr(0xFF80FF);
        if (item->background(c).color() != back)
            item->setBackground(c, back);
        QColor fore = Qt::white;
        if (Running && !online)
            fore = Bgr(0xC0C0C0);
        else if (c == 5)
            fore = Bgr(0x00FFFF);
        if (item->foreground(c).color() != fore)
            item->setForeground(c, fore);
    }
    for (int c : {5, 7, 8})
        if (item->textAlignment(c) != int(Qt::AlignRight | Qt::AlignVCenter))
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    setProperty("settingChecks", was);
}

void TfrmViewer::RepaintList()
{
    for (TLinkIOData2* r : Rows)
        UpdateRowItem(r);
}

// ---------------------------------------------------------------- run

TDateTime TfrmViewer::AddTime(int h, int m, int s, TDateTime base)
{
    // Adds by hand with carries from seconds up to days. 23:59:30 plus one minute gives 60
    // minutes, which carry to 24 hours and then to one day, so the result is 00:00:30 on the next
    // day. Milliseconds of the base are dropped.
    const TDateTimeParts p = DecodeDateTime(base);
    const int seconds = s + p.Second;
    const int minutes = m + p.Minute + seconds / 60;
    const int hours = h + p.Hour + minutes / 60;
    const int days = hours / 24;
    // A TDateTime counts in days, so adding a whole number crosses month and year ends correctly;
    // the result is decoded again to get the new date's parts.
    const TDateTime date = MakeDateTime(p.Year, p.Month, p.Day, 0, 0, 0, 0) + days;
    const TDateTimeParts d = DecodeDateTime(date);
    return MakeDateTime(d.Year, d.Month, d.Day, hours % 24, minutes % 60, seconds % 60, 0);
}

// The span depends on t because AddTime drops the milliseconds: one minute from 12:00:00.400 ends
// at 12:01:00.000 and so spans 59.6 seconds.
TDateTime TfrmViewer::WindowSpan(int h, int m, int s, TDateTime t) { return AddTime(h, m, s, t) - t; }

// The bands have time axes of their own, so a range set on the main axis alone would leave them
// showing another stretch of time.
void TfrmViewer::SetTimeRange(double lo, double hi)
{
    Chart1->xAxis->setRange(lo, hi);
    for (QCPAxisRect* band : FBandRects)
        band->axis(QCPAxis::atBottom)->setRange(lo, hi);
}

void TfrmViewer::SetLeftRange(double lo, double hi) { Chart1->yAxis->setRange(lo, hi); }

bool TfrmViewer::ResetRun()
{
    DAQStop();
    Running = false;
    return true;
}

// Starts a run: it waits for an old worker, fills the reader anew, clears the series, sets the
// window and then starts the worker. A call during a run returns true and changes nothing. On
// failure it returns false with Running off, so it can be called again.
bool TfrmViewer::DAQRun()
{
    if (Running)
        return true;
    // Without rows there is nothing to read, so the run counts as started with no worker and no
    // open map. Edits are still refused until DAQStop.
    if (Rows.empty()) {
        Running = true;
        return true;
    }
    // A worker of the last run that has not ended still reads the map as it was.
    if (!StopWorker())
        return false;
    ReadMap->Close();
    ReadMap->Clear();
    FSources.clear();
    FRunRows.clear();
    // One index ties the reader's entry, FSources and FRunRows together, so the three have to be
    // filled in the same order. FSources gives the worker the state's address, so that it need not
    // touch a row, which the main thread may free.
    for (int i = 0; i < RowCount(); ++i) {
        TLinkIOData2* r = Rows[size_t(i)];
        ReadMap->Add(r->IO());
        r->ReaderIndex = i;
        FSources.push_back({i, r->IO() ? r->IO()->EnableState : nullptr});
        FRunRows.push_back(r);
    }
    TRACE_PLACE("TfrmViewer::DAQRun", kTraceFile);
    TraceMessage(0, "open graph rui readmap");
    // Zero means that the map could not be opened. The return comes before the series are cleared,
    // so the curves of the last run stay on the chart.
    if (ReadMap->Open() == 0) {
        TRACE_PLACE("TfrmViewer::DAQRun", kTraceFile);
        TraceMessage(2, "Graph DAQRun Fail");
        return false;
    }
    for (TLinkIOData2* r : Rows) {
        if (r->Series)
            r->Series->data()->clear();
        r->MaxValue = kNoMax;
        r->MinValue = kNoMin;
        r->ValueText.clear();
        r->TextSample = false;
        UpdateRowItem(r);
    }
    StartTime = PinzNowAsDateTime();
    EndTime = AddTime(Hour, Min, Sec, StartTime);
    // The axis runs past the window's end by a twentieth of its length, 3 seconds for one minute,
    // so the newest point doesn't touch the right edge.
    SetTimeRange(ToKey(StartTime), ToKey(EndTime + 0.05 * (EndTime - StartTime)));
    RefreshChart();
    ++FGeneration;
    // Set before the worker is started, because DAQStop does nothing while Running is off and is
    // needed below to undo a failed start.
    Running = true;
    RecordsDrawn = 0;
    MaxApplyMs = TotalApplyMs = MaxRefreshMs = 0;
    Applies = 0;
    actDelete->setEnabled(false);
    actClear->setEnabled(false);
    TimerAlarm->start();
    FUnitWatch->Start();
    WakeEvent.Set();
    FGate.Release();
    TRACE_PLACE("TfrmViewer::DAQRun", kTraceFile);
    TraceMessage(0, "graph rui DAQRun");
    FWorker = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& self) { WorkerLoop(self); });
    FWorker->StopTimeoutMs = 5000;
    if (!FWorker->Start()) {
        // Without its reader the graph would show a run that never draws: the start is undone.
        DAQStop();
        TRACE_PLACE("TfrmViewer::DAQRun", kTraceFile);
        TraceMessage(4, "Graph DAQRun Fail : no thread to read the map");
        return false;
    }
    RunEvent.Set();
    return true;
}

// Asks the worker to end and then sets both events, in that order, so that a worker woken from its
// wait finds the request. False means that it has not ended in time; callers then leave the
// reader's buffers alone.
bool TfrmViewer::StopWorker()
{
    if (FWorker) {
        FWorker->Terminate();
        WakeEvent.Set();
        RunEvent.Set();
    }
    return screens::JoinWorker(FWorker, "line graph");
}

// Ends a run and gives back the menu actions it had disabled. Running is cleared first, which also
// makes the last RepaintList write the dashes of a stopped list. A second call returns at once.
void TfrmViewer::DAQStop()
{
    if (!Running)
        return;
    Running = false;
    ++FGeneration;
    WakeEvent.Set();
    RunEvent.Set();
    // The map's buffers are the worker's until it has ended.
    if (StopWorker())
        ReadMap->Close();
    FRepaint->Cancel();
    actClear->setEnabled(true);
    actDelete->setEnabled(true);
    TimerAlarm->stop();
    FUnitWatch->Stop();
    AlarmBlink = false;
    RepaintList();
    TRACE_PLACE("TfrmViewer::DAQStop", kTraceFile);
    TraceMessage(0, "graph rui DAQStop");
}

// The worker's body, given to RunPasses as three steps: collect a batch, merge a newer batch into
// one still waiting, and apply a batch. A pass without records or a changed state is no news.
void TfrmViewer::WorkerLoop(vqx::TWorkerThread& self)
{
    // Starts at -1, so a first state of 0 or 1 counts as a change and reaches the rows even when
    // no record came with it.
    std::vector<int> lastStates(FSources.size(), -1);
    // The rows and series belong to the main thread: each pass is applied there.
    screens::RunPasses<std::vector<TPulledRow>>(
        self, FLoop,
        [&](std::vector<TPulledRow>& batch) {
            batch = PullMaps();
            bool news = false;
            for (const TPulledRow& p : batch) {
                if (!p.Records.empty() || lastStates[size_t(p.ReaderIndex)] != p.State)
                    news = true;
                lastStates[size_t(p.ReaderIndex)] = p.State;
            }
            return news;
        },
        [](std::vector<TPulledRow>& held, std::vector<TPulledRow>& newer) {
            // Every record is drawn: the newer ones follow the held ones.
            for (size_t i = 0; i < held.size() && i < newer.size(); ++i) {
                // PullMaps returns one entry per source in the same order, so equal positions
                // belong to the same tag. The newer state replaces the held one, as only the
                // latest matters.
                held[i].State = newer[i].State;
                held[i].Records.insert(held[i].Records.end(), newer[i].Records.begin(), newer[i].Records.end());
            }
        },
        [this](std::vector<TPulledRow>& batch) {
            TTimeCounter t;
            const int r = ApplyPull(batch);
            // 2 means that a checked row got records and the chart has to move; 1 means that just
            // the list changed. While the view is frozen the range stays put, though StartTime and
            // EndTime go on.
            if (r == 2) {
                if (!Frozen)
                    SetTimeRange(ToKey(StartTime), ToKey(EndTime + 0.05 * (EndTime - StartTime)));
                FRepaint->Request();
            }
            if (r >= 1 && pnlList->isVisible())
                RepaintList();
            LastApplyMs = t.GetElapsed();
            MaxApplyMs = std::max(MaxApplyMs, LastApplyMs);
            TotalApplyMs += LastApplyMs;
            ++Applies;
        });
}

// Copies what the ring holds for each source since the last pass. It runs on the worker and keeps
// to FSources and the reader, leaving rows and series to ApplyPull. A source with state 0 still
// gives an entry, with no records, so that its row learns of the state.
std::vector<TPulledRow> TfrmViewer::PullMaps()
{
    std::vector<TPulledRow> out;
    out.reserve(FSources.size());
    for (const TPullSource& src : FSources) {
        TPulledRow p;
        p.ReaderIndex = src.ReaderIndex;
        // The state is changed by other code while this thread runs, hence the atomic read;
        // relaxed order is enough for a lone flag. A tag without a state counts as on.
        p.State = src.State ? std::atomic_ref<int32_t>(*src.State).load(std::memory_order_relaxed) : 1;
        if (p.State != 0) {
            int length = 0;
            const uint8_t* bytes = ReadMap->GetData(src.ReaderIndex, length);
            if (bytes && length > 0) {
                // A batch that begins inside a record (the reader fell a lap behind) starts
                // with the tail of a record the ring overwrote: whole records follow it.
                const int skip = DaqBatchSkip(length);
                const int n = (length - skip) / int(sizeof(TDAQData));
                p.Records.reserve(size_t(n));
                for (int i = 0; i < n; ++i) {
                    TDAQData rec;
                    // The bytes are copied into a real record because a position in the ring need
                    // not suit the record's alignment.
                    std::memcpy(&rec, bytes + skip + i * int(sizeof(TDAQData)), sizeof rec);
                    if (rec.Valid != 0)
                        p.Records.push_back(rec);
                }
            }
        }
        out.push_back(std::move(p));
        std::this_thread::yield();
    }
    return out;
}

// Adds a batch to the series and rows, on the main thread. It returns 0 when no record was taken,
// 1 when records came for unchecked rows only, and 2 when a checked row got some. EndTime moves
// with the newest record, and StartTime follows one window behind.
int TfrmViewer::ApplyPull(std::vector<TPulledRow>& pulled)
{
    bool news = false, moved = false;
    for (TPulledRow& p : pulled) {
        // A batch may be applied after one of its rows was deleted; its place is then null, and
        // the records are dropped.
        if (p.ReaderIndex < 0 || p.ReaderIndex >= int(FRunRows.size()))
            continue;
        TLinkIOData2* row = FRunRows[size_t(p.ReaderIndex)];
        if (!row)
            continue;
        if (p.State != row->LastState) {
            row->LastState = p.State;
            UpdateRowItem(row);
        }
        if (p.State == 0) {
            row->TextSample = false;
            continue;
        }
        const TIOList* io = row->IO();
        const bool stairs = IsStairs(io);
        const bool checked = RowChecked(row);
        for (const TDAQData& rec : p.Records) {
            row->SampleText.assign(rec.Text, strnlen(rec.Text, sizeof rec.Text));
            row->Decimals = rec.Decimals;
            const TDateTime t = rec.Time;
            const double v = rec.Value;
            if (t >= EndTime) {
                EndTime = t;
                StartTime = t - WindowSpan(Hour, Min, Sec, t);
            }
            if (checked)
                moved = true;
            news = true;
            ++RecordsDrawn;
            QCPGraphDataContainer* pts = row->Series->data().data();
            // A NaN breaks the line, so a text sample leaves a gap instead of a false value. Code
            // -1 also marks the row for the alarm, while -2 leaves that mark as it was. Neither
            // touches the minimum or maximum.
            if (row->Decimals == -1) {
                row->Series->addData(ToKey(t), qQNaN());
                row->TextSample = true;
            } else if (row->Decimals == -2) {
                row->Series->addData(ToKey(t), qQNaN());
            } else {
                row->Series->addData(ToKey(t), v);
                row->MinValue = std::min(row->MinValue, v);
                row->MaxValue = std::max(row->MaxValue, v);
                if (t >= EndTime && pts->size() > 5 && !Frozen && checked) {
                    // A point at the window start counts as not later than it, whatever the
                    // rounding of the window arithmetic left.
                    const double startKey = ToKey(StartTime) + 1e-6;
                    // Drops points that have left the window but keeps five at or before its
                    // start, so the line still enters from the left edge. With keys 0 to 10 and a
                    // start at 7, k stops at 3, and the points 0 to 2 go. Frozen or unchecked
                    // series aren't trimmed, so a held view keeps its points.
                    int k = 0;
                    while (k < pts->size() - 5 && (pts->constBegin() + k + 5)->key <= startKey)
                        ++k;
                    if (k > 0)
                        pts->removeBefore((pts->constBegin() + k)->key);
                }
                row->TextSample = false;
            }
            row->TimeText = TimeText(t);
            if (stairs) {
                // Brings a two-state value down to its remainder: 3.7 is cut to 3 and gives 1.
                // List texts are looked up by this number.
                const long long iv = static_cast<long long>(std::trunc(v)) % 2;
                row->ValueText = std::to_string(iv);
            } else {
                row->ValueText = NumberText(v, io ? io->Decimals : 0);
            }
        }
    }
    return news && moved ? 2 : news ? 1 : 0;
}

void TfrmViewer::UpdateTimeAxis()
{
    if (!Frozen)
        SetTimeRange(ToKey(StartTime), ToKey(EndTime + 0.05 * (EndTime - StartTime)));
    RefreshChart();
}

void TfrmViewer::TimerAlarmTimer()
{
    // A row alarms while its unit is acquired and its sample is a text.
    const auto alarms = [](const TLinkIOData2* r) { return r->TextSample && TagStateOf(r->IO()) != 0; };
    if (screens::AlarmTick(Running, Rows, alarms, AlarmBlink, TimerAlarm))
        RepaintList();
}

void TfrmViewer::RefreshChart()
{
    // A refresh asked for while one repaints (an event raised by the repaint) is dropped.
    if (FRefreshBusy)
        return;
    FRefreshBusy = true;
    // The labels ride on the newest values of this repaint, not of the one before.
    if (ShowFlowTagName)
        PlaceFlowLabels();
    // Runs right before the replot, because the number of points to skip depends on the range and
    // plot width about to be drawn.
    ThinOutPoints();
    Chart1->replot(QCustomPlot::rpImmediateRefresh);
    FRefreshBusy = false;
}

// ---------------------------------------------------------------- drawing

void TfrmViewer::ThinOutPoints()
{
    // Points closer than their own size merge into the line anyway; drawing each of thousands
    // of them would cost most of a repaint.
    const double width = std::max(1, MainRect()->width());
    for (TLinkIOData2* r : Rows) {
        QCPGraph* g = r->Series;
        if (!g || !ShowPoint || !g->visible())
            continue;
        const QCPRange range = g->keyAxis()->range();
        const auto pts = g->data();
        // Works out how many points share the room of one. With 2000 points in view, size 2 and a
        // plot 600 pixels wide, 2000 * 3 / 600 is 10, so 9 are skipped after each one drawn. The
        // line itself still uses every point.
        const int shown = int(pts->findEnd(range.upper) - pts->findBegin(range.lower));
        const int skip = std::max(0, int(shown * (PointSize + 1) / width) - 1);
        if (g->scatterSkip() != skip)
            g->setScatterSkip(skip);
    }
}

// Uses the axis the series is attached to, so a two-state value lands in its own band and not on
// the main scale.
int TfrmViewer::ValuePixel(const TLinkIOData2* row, double v) const
{
    QCPAxis* axis = row->Series ? row->Series->valueAxis() : Chart1->yAxis;
    return int(std::lround(axis->coordToPixel(v)));
}

void TfrmViewer::SetPlotsRightMargin(int right)
{
    MainRect()->setMargins(QMargins(15, 0, right, 0));
    for (QCPAxisRect* band : FBandRects)
        band->setMargins(QMargins(15, 0, right, 0));
}

// Paints over the finished chart: the value texts at the top, a flag beside the plot at each last
// value, and the cursor. It runs within a paint, so a margin it finds too narrow is set for the
// next one and asked for through TimerUpdate. The texts are gathered and measured first, since the
// column widths depend on the widest of them.
void TfrmViewer::Chart1AfterDraw(QPainter& p)
{
    const QRect plot = MainRect()->rect();
    if (ShowFlowTagName)
        PlaceFlowLabels();
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    int rightMargin = MainRect()->margins().right();
    if (ShowData) {
        // What each shown row writes: its name, then a value with its unit or a state text.
        struct TLine {
            TLinkIOData2* Row;
            QString Name, Value, Unit;
            bool State = false, HasUnit = false, HasValue = false;
        };
        std::vector<TLine> lines;
        for (TLinkIOData2* r : Rows) {
            if (!r->Series || !r->Series->visible())
                continue;
            const TIOList* io = r->IO();
            TLine l{r, QString::fromStdString(io ? io->TagName : std::string()), {}, {}};
            const auto pts = r->Series->data();
            if (!pts->isEmpty() && io) {
                // Can be NaN after a text sample. The state below then counts as 0, since a NaN
                // can't be turned into an integer.
                const double last = (pts->constEnd() - 1)->value;
                if ((io->SignalKind == 0 || io->SignalKind == 1) && r->Decimals == -1) {
                    l.Value = QString::fromStdString(r->SampleText);
                    l.HasValue = true;
                } else if (io->SignalKind == 0 || io->SignalKind == 1) {
                    l.Value = QString::fromStdString(r->ValueText);
                    l.HasValue = true;
                } else if (IsStairs(io) && HasListItems(io)) {
                    const int d = std::isfinite(last) ? int(static_cast<long long>(std::trunc(last)) % 2) : 0;
                    l.Value = QString::fromStdString(GetListText(r, d));
                    l.State = l.HasValue = true;
                }
                l.HasUnit = r->Decimals != -1;
                if (l.HasUnit)
                    l.Unit = QString::fromStdString(io->UnitText);
            }
            lines.push_back(l);
        }
        // The columns keep their 130, 30 and 30 pixels (a state text the value's and the unit's
        // 60) and grow to the widest text each holds, so that every text shows whole.
        const QFontMetrics fm = p.fontMetrics();
        constexpr int kUnitGap = 4;
        int nameWidth = 130, valueWidth = 30, unitWidth = 30, stateWidth = 60;
        for (const TLine& l : lines) {
            nameWidth = std::max(nameWidth, fm.horizontalAdvance(l.Name));
            if (l.State)
                stateWidth = std::max(stateWidth, fm.horizontalAdvance(l.Value) +
                                                      (l.Unit.isEmpty() ? 0 : kUnitGap + fm.horizontalAdvance(l.Unit)));
            else
                valueWidth = std::max(valueWidth, fm.horizontalAdvance(l.Value));
            unitWidth = std::max(unitWidth, fm.horizontalAdvance(l.Unit));
        }
        stateWidth = std::max(stateWidth, valueWidth + unitWidth);
        // With the smallest widths this is 130 + 60, so a column starts every 190 pixels.
        const int pitch = nameWidth + std::max(valueWidth + unitWidth, stateWidth);
        int col = 0, rowIndex = 0;
        size_t longest = 0;
        int widest = 0;  // the widest text a flag shows
        for (const TLine& l : lines) {
            TLinkIOData2* r = l.Row;
            const TIOList* io = r->IO();
            const int y = plot.top() + 16 * rowIndex;
            int x = plot.left() + pitch * col + 10;
            const QColor c = Bgr(r->Color);
            p.setPen(c);
            p.drawText(QRect(x, y, nameWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, l.Name);
            const auto pts = r->Series->data();
            if (!pts->isEmpty() && io) {
                x += nameWidth;
                const double last = (pts->constEnd() - 1)->value;
                auto flag = [&](double h, const QString& text) {
                    widest = std::max(widest, fm.horizontalAdvance(text));
                    // The flag sits at the height of the value on the row's own axis, 8 pixels to
                    // either side, and fills the room between the plot and the window's edge.
                    const int hp = ValuePixel(r, h);
                    const QRect box(plot.right() + 3, hp - 8, width() - (plot.right() + 3) - 2, 16);
                    p.fillRect(box, c);
                    p.setPen(Bgr(ContrastColor(r->Color)));
                    p.drawText(box, Qt::AlignCenter, text);
                    p.setPen(c);
                };
                if (l.State) {
                    const int d = std::isfinite(last) ? int(static_cast<long long>(std::trunc(last)) % 2) : 0;
                    // A state text takes the value's and the unit's room, so that it shows whole.
                    p.drawText(QRect(x, y, stateWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, l.Value);
                    flag(d, l.Value);
                    longest = std::max(longest, size_t(l.Value.size()));
                } else if (l.HasValue) {
                    p.drawText(QRect(x, y, valueWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, l.Value);
                    // A NaN has no height on the axis, so a text sample is written at the top but
                    // gets no flag.
                    if (std::isfinite(last))
                        flag(last, r->Decimals == -1 ? l.Value : QString::fromStdString(NumberText(last, io->Decimals)));
                }
                if (l.HasUnit && !(l.State && l.Unit.isEmpty())) {
                    p.setPen(c);
                    // A state's unit follows its text.
                    x += l.State ? fm.horizontalAdvance(l.Value) + kUnitGap : valueWidth;
                    p.drawText(QRect(x, y, unitWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, l.Unit);
                }
            }
            ++rowIndex;
            // True at the third line, whose y is 32 below the top, so a column holds three rows;
            // the fourth line starts the next column at the top.
            if (y > plot.top() + 16) {
                ++col;
                rowIndex = 0;
            }
        }
        // The flag box is the margin less 5 pixels; a flag's text wider than it widens it.
        const int wanted = longest >= 4 ? std::max({rightMargin, 50, widest + 9})
                                        : std::max(std::min(rightMargin, 35), widest + 9);
        // A widest text of 40 pixels asks for 49. The margin can shrink again only when no state
        // text has four or more characters. The next paint finds the margin equal to what it
        // wants, so the repaints come to rest.
        if (wanted != rightMargin) {
            SetPlotsRightMargin(wanted);
            TimerUpdate->start();
            // The plot keeps its least width beside the wider margin (after this paint).
            QMetaObject::invokeMethod(this, [this] { KeepPlotsReadable(); }, Qt::QueuedConnection);
        }
    } else if (rightMargin > 35) {
        SetPlotsRightMargin(35);
        TimerUpdate->start();
        QMetaObject::invokeMethod(this, [this] { KeepPlotsReadable(); }, Qt::QueuedConnection);
    }
    // Mode 1 draws a cross with the value in the left margin and the time below the plot; mode 2
    // draws just the upright line, as its values are in the ChartTool2 box. The position and texts
    // come from ChartTool1Change, and a pointer off the plot draws nothing.
    if (FCursorActive && ViewMode == 1 && CursorX >= plot.left() && CursorX <= plot.right() &&
        CursorY >= plot.top() && CursorY <= plot.bottom()) {
        QFont f("Tahoma", 9);
        p.setFont(f);
        p.setPen(QPen(Qt::white));
        p.drawLine(plot.left(), CursorY, plot.right(), CursorY);
        p.drawLine(CursorX, plot.top(), CursorX, plot.bottom());
        const QRect value(0, CursorY - 8, plot.left() - 2, 16);
        p.fillRect(value, QColor(0xC0, 0xC0, 0xC0));
        p.setPen(QPen(Qt::black));
        p.drawRect(value);
        p.drawText(value, Qt::AlignCenter, QString::fromStdString(CursorYText));
        const QRect time(CursorX - 30, plot.bottom() + 2, 60, 14);
        p.fillRect(time, QColor(0xC0, 0xC0, 0xC0));
        p.drawRect(time);
        p.drawText(time, Qt::AlignCenter, QString::fromStdString(CursorXText));
    } else if (FCursorActive && ViewMode == 2 && CursorX >= plot.left() && CursorX <= plot.right()) {
        p.setPen(QPen(Qt::white));
        p.drawLine(CursorX, plot.top(), CursorX, plot.bottom());
    }
}

// Freezes the view and not the run: records still arrive, but the time range stays and the series
// aren't trimmed. Releasing it goes through Chart1UndoZoom.
void TfrmViewer::btnDrawRunClick()
{
    Frozen = !Frozen;
    btnDrawRun->setText(Frozen ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    if (!Frozen)
        Chart1UndoZoom();
}

void TfrmViewer::btnShowListClick()
{
    screens::ShowList(*Splitter1, *pnlList, btnShowList->isChecked());
    NotifyChanged();
}

// Switches between zoom (0), the cross cursor (1) and the value box (2). Checking the action here
// emits no triggered signal, so the call doesn't come back to itself. Without a loaded language
// the mode button keeps its first caption.
void TfrmViewer::Zoom1Click(int mode)
{
    ViewMode = mode;
    (mode == 0 ? Zoom1 : mode == 1 ? DataView1 : N1)->setChecked(true);
    FCursorActive = mode != 0;
    if (mode != 2)
        ChartTool2->hide();
    RefreshChart();
    if (LangTexts.Count > 0)
        LMDSpeedButton1->setText((mode == 0 ? Zoom1 : mode == 1 ? DataView1 : N1)->text());
    NotifyChanged();
}

// A click on the check column's heading gives the whole list one state, the opposite of the first
// row's: if that is checked, the others are unchecked too, however mixed they were. The series
// follow before the bands are arranged, as ArrangeDigitalAxes reads their visibility.
void TfrmViewer::vstHeaderClick(int column)
{
    if (column == 0) {
        if (Rows.empty())
            return;
        const bool uncheck = RowChecked(Rows.front());
        setProperty("settingChecks", true);
        for (TLinkIOData2* r : Rows) {
            SetRowChecked(r, !uncheck);
            if (r->FlowLabel.Item)
                r->FlowLabel.Item->setVisible(!uncheck && ShowFlowTagName);
            r->FlowLabel.Shown = !uncheck && ShowFlowTagName;
            if (r->Series)
                r->Series->setVisible(!uncheck);
        }
        setProperty("settingChecks", false);
        HeaderImage = uncheck ? 9 : 13;
        vst->headerItem()->setIcon(0, HeaderIcon(HeaderImage, vst));
    }
    ArrangeDigitalAxes();
    RefreshChart();
}

// Takes the pointer's place in pixels and prepares what the cursor shows: two texts in mode 1,
// which Chart1AfterDraw paints, or the filled value box in mode 2. Key and value are read on the
// main plot's axes.
void TfrmViewer::ChartTool1Change(int x, int y)
{
    CursorX = x;
    CursorY = y;
    const double key = Chart1->xAxis->pixelToCoord(x);
    const double value = Chart1->yAxis->pixelToCoord(y);
    if (ViewMode == 1) {
        CursorYText = NumberText(value, 2);
        // The cast isn't checked at run time, so the axis has to keep a date and time ticker such
        // as the one set in FormCreate.
        const auto* ticker = static_cast<QCPAxisTickerDateTime*>(Chart1->xAxis->ticker().data());
        CursorXText = QCPAxisTickerDateTime::keyToDateTime(key)
                          .toUTC()
                          .toString(ticker->dateTimeFormat())
                          .toStdString();
    } else if (ViewMode == 2) {
        QString box = QCPAxisTickerDateTime::keyToDateTime(key).toUTC().toString(ChartTimeFormat(TimeFormat)) + "\n\n";
        bool any = false;
        for (TLinkIOData2* r : Rows) {
            if (!r->Series || !r->Series->visible() || !r->IO())
                continue;
            const auto pts = r->Series->data();
            bool found = false;
            double v = 0;
            // Looks for the two points around the pointer's time and takes the later one's value
            // without interpolation. The search is strict on both sides, so a time before the
            // first point or after the last gives no line for this row.
            for (int i = 1; i < pts->size(); ++i)
                if ((pts->constBegin() + i - 1)->key < key && key < (pts->constBegin() + i)->key) {
                    v = (pts->constBegin() + i)->value;
                    found = true;
                    break;
                }
            // A NaN marks a gap left by a text sample, so there is no number to show there.
            if (!found || !std::isfinite(v))
                continue;
            std::string text;
            if (IsStairs(r->IO()))
                text = GetListText(r, int(static_cast<long long>(std::trunc(v)) % 2));
            else
                text = NumberText(v, r->Decimals < 0 ? 0 : r->Decimals);
            box += QString::fromStdString(r->IO()->TagName + " : " + text + (r->Decimals == -2 ? "  " : "") +
                                          r->IO()->UnitText + "    \n");
            any = true;
        }
        if (!any) {
            ChartTool2->hide();
            return;
        }
        ChartTool2->setText(box.trimmed());
        ChartTool2->adjustSize();
        ChartTool2->move(PlaceReadout(MainRect()->rect(), {x, y}, ChartTool2->size()));
        ChartTool2->show();
    }
    // During a run the next pass repaints the chart anyway; when stopped, nothing else would draw
    // the cursor at its new place.
    if (!Running)
        RefreshChart();
}

// Packs the keys into one code: 1 Ctrl, 2 Alt, 3 Shift, 4 Ctrl with Shift, 0 none. Ctrl outranks
// Alt, so both together give 1. keyPressEvent relies on 1 excluding Shift.
void TfrmViewer::ShiftStateFrom(Qt::KeyboardModifiers m)
{
    const bool ctrl = m & Qt::ControlModifier, shift = m & Qt::ShiftModifier, alt = m & Qt::AltModifier;
    ShiftState = ctrl && shift ? 4 : ctrl ? 1 : shift ? 3 : alt ? 2 : 0;
}

void TfrmViewer::keyPressEvent(QKeyEvent* e)
{
    ShiftStateFrom(e->modifiers());
    // FormKeyDown: with Ctrl alone, Up and Down move the selected row.
    if (ShiftState == 1 && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
        (e->key() == Qt::Key_Up ? N7 : N8)->trigger();
        return;
    }
    // Keys not used here go on to the base class, which would otherwise not see them.
    TFormRUI::keyPressEvent(e);
}

void TfrmViewer::keyReleaseEvent(QKeyEvent* e)
{
    ShiftStateFrom(e->modifiers());
    TFormRUI::keyReleaseEvent(e);
}

// ---------------------------------------------------------------- mouse

bool TfrmViewer::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Chart1 && e->type() == QEvent::Resize) {
        // Chart1Resize: a burst of resizes leads to one refresh 100 ms after the first.
        FitTimeTicks();
        if (!TimerUpdate->isActive())
            TimerUpdate->start();
        if (ShowFlowTagName)
            tmrFlowTag->start();
    } else if (watched == vst->viewport()) {
        // A drag or drop that was handled ends here, so the list's own handling doesn't act on it
        // as well.
        if (TakeListDrop(e, [this](const QDropEvent* d) { return vstDragOver(d); }, [this] { vstDragDrop(); }))
            return true;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            // A click hands the wheel to the list; the chart takes it back when the pointer enters
            // it.
            ListFocus = true;
            raise();
            SelectRuiNode();
            break;
        default: break;
        }
    } else if (watched == vst && e->type() == QEvent::KeyPress) {
        const auto cell = [this](const TLinkIOData2* r, int c) { return CellText(r, c); };
        // The Delete key takes the same way as the menu, with its refusal during a run. The text
        // is built only if the key asks for it, from the same cells that the list shows.
        if (TakeListKey(static_cast<QKeyEvent*>(e), [this] { Delete1Click(); },
                        [this, &cell] { return screens::RowsText(Rows, kColumnCount, cell); }))
            return true;
    }
    return TFormRUI::eventFilter(watched, e);
}

// ---------------------------------------------------------------- settings

}  // namespace rgraph
