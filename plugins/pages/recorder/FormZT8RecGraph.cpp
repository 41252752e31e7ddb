/*
 * Draws a list of logged records as two curves over time and lets the user zoom, pan, read values
 * with a cursor and hide or recolour a curve. Loading copies the records into the two series and
 * derives both axis ranges. The range members hold what is shown: the Apply methods push them to
 * the chart, and TimeAxisFromChart takes them back after the mouse changed the chart itself. YMin,
 * YMax and the saved time range are what an undone zoom returns to. Key events keep a modifier
 * state that chooses which axis the wheel and a right-button drag act on.
 */
#include "FormZT8RecGraph.h"

#include "ChartExport.h"
#include "Clslocalarea.h"
#include "FormGraphCfg.h"
#include "RecordViewerModel.h"
#include "ZT8RecordList.h"
#include "OpenForAnswer.h"
#include "NumberText.h"
#include "TimeTicker.h"

#include <QActionGroup>
#include <QColorDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <new>

namespace recorder {

namespace {

const char* const kDesignColumns[8] = {"No", "색상", "태그 이름", "시간", "데이터", "단위", "최대값", "최소값"};
// Goes column by column with kDesignColumns; both lengths must match the tree's eight columns,
// which the constructor walks by index.
const int kColumnWidths[8] = {40, 40, 100, 150, 70, 60, 70, 70};
const QColor kSilver(0xC0, 0xC0, 0xC0);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "#.00": two decimals and no leading zero before the point, rounded as every value text is
// (halves away from zero on the decimal text), so the cursor reads what the settings read.
QString HashDotZeroZero(double v)
{
    std::string s = NumberText(v, 2);
    // Only a lone leading zero is cut: "0.50" becomes ".50" and "-0.50" becomes "-.50", while
    // "10.50" does not start with "0." and stays.
    if (s.rfind("0.", 0) == 0)
        s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0)
        s.erase(1, 1);
    return Q(s);
}

void StyleAxis(QCPAxis* axis)
{
    axis->setBasePen(QPen(Qt::white));
    axis->setTickPen(QPen(Qt::white));
    axis->setSubTickPen(QPen(Qt::white));
    axis->setTickLabelColor(Qt::white);
    axis->setLabelColor(Qt::white);
    axis->grid()->setPen(QPen(QColor(70, 70, 70), 0, Qt::DotLine));
}

}  // namespace

void TRecordChart::paintEvent(QPaintEvent* e)
{
    // The plot is painted first, so that the cursor's boxes lie on top of it. They are drawn on
    // the widget, and a painter on a widget may only be opened inside its paint event.
    QCustomPlot::paintEvent(e);
    if (AfterDraw) {
        QPainter p(this);
        AfterDraw(p);
    }
}

void TRecordChart::mousePressEvent(QMouseEvent* e)
{
    const QCP::SelectionRectMode mode = selectionRectMode();
    // QCustomPlot starts its selection rectangle on a press of any button. Switching the mode off
    // for this one call keeps a right-button drag, which pans, from drawing a zoom rectangle too.
    if (e->button() != Qt::LeftButton && mode != QCP::srmNone) {
        setSelectionRectMode(QCP::srmNone);
        QCustomPlot::mousePressEvent(e);
        // Put back at once, so the next left press can zoom again.
        setSelectionRectMode(mode);
        return;
    }
    QCustomPlot::mousePressEvent(e);
}

TfrmGraph::TfrmGraph(QWidget* owner) : TRecordViewerWindow(owner)
{
    QVBoxLayout* layout = BuildFrame("frmGraph", QString::fromUtf8("ZT8 레코드 메모리 데이터 - 그래프"), 631, 373);
    setFocusPolicy(Qt::ClickFocus);
    LMDSpeedButton2 = BarButton("LMDSpeedButton2", QString::fromUtf8("이미지 저장"), 115);
    btnSetCfg = BarButton("btnSetCfg", QString::fromUtf8("그래프 설정"), 105);
    btnShowList = BarButton("btnShowList", QString::fromUtf8("리스트"), 72);
    btnShowList->setCheckable(true);
    btnShowList->setChecked(true);
    LMDSpeedButton1 = BarButton("LMDSpeedButton1", QString::fromUtf8("커서 모드"), 133);
    EndBar();

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    auto* modes = new QActionGroup(PopupMenu2);
    modes->setExclusive(true);
    const auto modeItem = [&](const char* name, const char* text, int tag) {
        QAction* a = PopupMenu2->addAction(QString::fromUtf8(text));
        a->setObjectName(name);
        // The tag is the mouse mode: Zoom1Click reads it from the action's data.
        a->setData(tag);
        a->setCheckable(true);
        modes->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { Zoom1Click(a); });
        return a;
    };
    Zoom1 = modeItem("Zoom1", "확대/축소 모드", 0);
    // setChecked does not emit triggered, so Zoom1Click does not run here and the window starts
    // with the modes its members were declared with.
    Zoom1->setChecked(true);
    DataView1 = modeItem("DataView1", "데이터 분석 모드", 1);
    N1 = modeItem("N1", "데이터 표시", 2);
    N1->setVisible(false);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    SaveImage1 = PopupMenu1->addAction("Save Image...");
    SaveImage1->setObjectName("SaveImage1");

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(2);
    Chart1 = new TRecordChart(Splitter1);
    Chart1->setObjectName("Chart1");
    Chart1->setMouseTracking(true);
    Chart1->setBackground(Qt::black);
    Chart1->axisRect()->setBackground(Qt::black);
    StyleAxis(Chart1->xAxis);
    StyleAxis(Chart1->yAxis);
    Chart1->legend->setVisible(false);
    // Room left of the plot for the cursor's value box.
    Chart1->axisRect()->setMinimumMargins(QMargins(56, 15, 15, 15));
    // Time labels stand apart at any width and any range.
    graphcfg::FitTimeAxisOnLayout(Chart1);
    // In this mode the plot draws the rectangle but leaves the ranges alone. The handler of
    // accepted below decides between zooming, undoing and doing nothing.
    Chart1->setSelectionRectMode(QCP::srmCustom);
    Chart1->selectionRect()->setPen(QPen(Qt::white, 1, Qt::DashLine));
    Series1 = Chart1->addGraph();
    Series1->setName("Series1");
    Series1->setPen(QPen(Qt::yellow));
    Series2 = Chart1->addGraph();
    Series2->setName("Series2");
    Series2->setPen(QPen(QColor(0, 255, 0)));
    // A straight line runs without end through its two points, so moving the cursor takes only two
    // points that share one coordinate.
    CursorVertical = new QCPItemStraightLine(Chart1);
    CursorHorizontal = new QCPItemStraightLine(Chart1);
    for (QCPItemStraightLine* line : {CursorVertical, CursorHorizontal}) {
        line->setPen(QPen(Qt::white));
        line->setSelectable(false);
        line->setVisible(false);
    }
    Splitter1->addWidget(Chart1);

    vst = new QTreeWidget(Splitter1);
    vst->setObjectName("vst");
    vst->setRootIsDecorated(false);
    vst->setColumnCount(8);
    QStringList captions;
    for (const char* c : kDesignColumns)
        captions << QString::fromUtf8(c);
    vst->setHeaderLabels(captions);
    for (int c = 0; c < 8; ++c)
        vst->setColumnWidth(c, kColumnWidths[c]);
    vst->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    vst->setStyleSheet("QTreeWidget{background:#808080;color:white;}"
                       "QHeaderView::section{color:navy;font-weight:bold;background:#d4d0c8;"
                       "border:1px solid #808080;}");
    vst->setMinimumHeight(0);
    Splitter1->addWidget(vst);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({300, 63});
    layout->addWidget(Splitter1, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->hide();
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(-100, -100, 20, 20);

    // These need the chart, its axes and both series, so they can only run after all of those were
    // made.
    ApplyTimeFormat();
    ApplySeriesLook();
    ApplyValueAxis();
    ApplyTimeAxis();
    Chart1->AfterDraw = [this](QPainter& p) { Chart1AfterDraw(p); };

    ChooseImageFile = [this](TImageChosen done) {
        auto* dialog = new QFileDialog(this);
        dialog->setObjectName("SaveDialog1");
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilters({"Bitmap File(*.bmp)", "PDF File(*.pdf)"});
        dialog->setDefaultSuffix("bmp");
        // The dialog is the window's child: it and its answer go with the window.
        OpenForAnswer(dialog, this, [dialog, done](int rc) {
            // The filter index counts from one, as SaveImage expects: 1 is the bitmap filter, 2
            // the PDF filter.
            if (rc == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                done(dialog->selectedFiles().first(), int(dialog->nameFilters().indexOf(dialog->selectedNameFilter())) + 1);
        });
    };

    connect(LMDSpeedButton2, &QPushButton::clicked, this, &TfrmGraph::SaveImage1Click);
    connect(SaveImage1, &QAction::triggered, this, &TfrmGraph::SaveImage1Click);
    connect(btnSetCfg, &QPushButton::clicked, this, &TfrmGraph::btnSetCfgClick);
    connect(btnShowList, &QPushButton::toggled, this, &TfrmGraph::btnShowListClick);
    connect(LMDSpeedButton1, &QPushButton::clicked, this, [this] {
        PopupMenu2->popup(LMDSpeedButton1->mapToGlobal(QPoint(0, LMDSpeedButton1->height())));
    });
    // The signal also comes for a changed text or background. Only column 0 holds the check box
    // that shows or hides a curve.
    connect(vst, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == 0)
            vstChecked();
    });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, &TfrmGraph::vstDblClick);

    connect(Chart1, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
        // Kept for the end of a selection, where the side of this point on which the button was
        // released tells a zoom from an undo.
        FPressAt = e->pos();
        Chart1Click();
        if (e->button() == Qt::RightButton) {
            FPanning = true;
            FPanFrom = e->pos();
        }
    });
    connect(Chart1, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        if (ChartTool1Active && PlotRect().contains(e->pos()))
            ChartTool1Change(e->pos().x(), e->pos().y(), Chart1->xAxis->pixelToCoord(e->pos().x()),
                             Chart1->yAxis->pixelToCoord(e->pos().y()));
        // The button's state is tested as well as the flag, so a pan whose release was missed does
        // not go on without the button.
        if (!FPanning || !(e->buttons() & Qt::RightButton))
            return;
        // The step since the last move event, not since the press: the range has already followed
        // the earlier steps.
        const QPoint d = e->pos() - FPanFrom;
        FPanFrom = e->pos();
        QCPAxis* x = Chart1->xAxis;
        QCPAxis* y = Chart1->yAxis;
        if (!FPanVerticalOnly) {
            // The range moves against the mouse, so that the curve goes with it. At half a second
            // a pixel, a move of 10 pixels to the right gives -5, and the axis shows times five
            // seconds earlier.
            const double dx = x->pixelToCoord(0) - x->pixelToCoord(d.x());
            x->setRange(x->range().lower + dx, x->range().upper + dx);
        }
        const double dy = y->pixelToCoord(0) - y->pixelToCoord(d.y());
        y->setRange(y->range().lower + dy, y->range().upper + dy);
        TimeAxisFromChart();
        // Called after the shift, because it may copy the new value range. What it decides about
        // vertical panning therefore counts from the next move on.
        Chart1Scroll();
        Chart1->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(Chart1, &QCustomPlot::mouseRelease, this, [this](QMouseEvent*) { FPanning = false; });
    connect(Chart1, &QCustomPlot::mouseWheel, this, [this](QWheelEvent* e) { Chart1MouseWheel(e->angleDelta().y()); });
    connect(Chart1->selectionRect(), &QCPSelectionRect::accepted, this, [this](const QRect& r, QMouseEvent* e) {
        // Drawn to the right it zooms in; drawn to the left it undoes the zoom. A click is a
        // click: it focuses the chart for the wheel and leaves the zoom alone.
        const QRect n0 = r.normalized();
        // Both sides must be short for a click. A drag 40 wide and 2 high passes this test: to the
        // left it undoes the zoom, to the right the next size test ignores it.
        if (n0.width() < 3 && n0.height() < 3)
            return;
        if (e->pos().x() < FPressAt.x()) {
            Chart1UndoZoom();
            return;
        }
        if (n0.width() < 3 || n0.height() < 3)
            return;
        Chart1->xAxis->setRange(Chart1->xAxis->pixelToCoord(n0.left()), Chart1->xAxis->pixelToCoord(n0.right()));
        // Pixels grow downwards and values upwards, so the lower end of the range comes from the
        // rectangle's bottom.
        Chart1->yAxis->setRange(Chart1->yAxis->pixelToCoord(n0.bottom()), Chart1->yAxis->pixelToCoord(n0.top()));
        TimeAxisFromChart();
        Chart1->replot();
    });

    // The window sees the keys before its controls, for the modifier state of the wheel.
    installEventFilter(this);
    // This reaches only the controls that exist now, among them the tree's viewport, whose presses
    // eventFilter looks for. Controls must therefore be created before this loop.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

TfrmGraph::~TfrmGraph() { ClearRecordList(FListRows); }

// ---------------------------------------------------------------- loading

// A record costs four numbers while the series are filled (8 bytes each), a point in each of the
// two series (16 bytes each) and the series' own sorting copy of their points. Measured with a
// first paint: 81 bytes a record.
constexpr long long kChartBytesPerRecord = 96;

void TfrmGraph::SetRecordList(const TZT8RecList* list)
{
    // Keys and values of the two channels, gathered apart so that each series is handed over in
    // one piece. They also give the value range further down.
    QVector<double> k1, v1, k2, v2;
    {
        const QSignalBlocker block(vst);
        vst->clear();
    }
    ClearRecordList(FListRows);
    // The points shown before go first: their memory counts for the new list.
    Series1->data()->clear();
    Series2->data()->clear();
    // Checked before any point is made: a chart that does not fit would end the program.
    const bool fits = list && RoomForRecords(*list, kChartBytesPerRecord);
    TDateTime first = 0, last = 0;
    // A null list and one that does not fit both count as empty: the loop is skipped, and the axes
    // and the tree are still reset.
    const int n = fits ? list->Count : 0;
    try {
        k1.reserve(n);
        v1.reserve(n);
        k2.reserve(n);
        v2.reserve(n);
        for (int i = 0; i < n; ++i) {
            const TZT8RecMem& e = list->Items[i];
            TDateTime x = 0;
            // A data record gives both series a point at the same time, a header record only the
            // first. A record whose pointer is null is left out and cannot become the first or
            // last time.
            if (e.Kind != 0 && e.Data) {
                const TZT8RecData& d = *e.Data;
                x = RecordTimeToDateTime(d.Time);
                k1.push_back(ChartKey(x));
                v1.push_back(ScaledValue(d.Value1, ChannelDecimals(d.Decimals, 1)));
                k2.push_back(ChartKey(x));
                v2.push_back(ScaledValue(d.Value2, ChannelDecimals(d.Decimals, 2)));
            } else if (e.Kind == 0 && e.Header) {
                const TZT8RecHeader& h = *e.Header;
                x = RecordTimeToDateTime(h.Time);
                k1.push_back(ChartKey(x));
                v1.push_back(ScaledValue(h.Value, ChannelDecimals(h.Channel, 1)));
            } else {
                continue;
            }
            // The row list serves as the flag for the first usable record: it is emptied above and
            // gets its rows here.
            if (FListRows.Count == 0) {
                // The first record names the rows: both channels of a data record, one of a header.
                first = x;
                const int kind = e.Kind != 0 ? 1 : 0;
                const auto* bytes =
                    kind ? reinterpret_cast<const uint8_t*>(e.Data) : reinterpret_cast<const uint8_t*>(e.Header);
                AddRecord(FListRows, bytes, kind);
                if (kind)
                    AddRecord(FListRows, bytes, kind);
            }
            // The last usable record in list order, not the latest time. ApplyTimeAxis puts the
            // two ends in order, so a list running backwards still shows.
            last = x;
        }
        // The order of the keys is not promised here, so QCustomPlot sorts the points itself.
        Series1->setData(k1, v1);
        Series2->setData(k2, v2);
    } catch (const std::bad_alloc&) {
        // The room went to something else meanwhile: the chart stays empty.
        Series1->data()->clear();
        // Memory may run out after the first series was filled, so both are emptied rather than
        // showing one channel alone.
        Series2->data()->clear();
        ClearRecordList(FListRows);
        // With the vectors empty, the ranges below come to zero and the axes are set as for an
        // empty list.
        k1.clear(), v1.clear(), k2.clear(), v2.clear();
        first = last = 0;
        TellNoRoom(*list, kChartBytesPerRecord);
    }

    // A channel without points counts as 0 and so takes part in the common range. Header records
    // with values from 50 to 60 leave the second channel empty: the range is 0 to 60, the margin
    // 6, and the axis runs from -6 to 66.
    const auto range = [](const QVector<double>& v, double& lo, double& hi) {
        lo = v.isEmpty() ? 0 : *std::min_element(v.begin(), v.end());
        hi = v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    double lo1, hi1, lo2, hi2;
    range(v1, lo1, hi1);
    range(v2, lo2, hi2);
    const double lo = std::min(lo1, lo2), hi = std::max(hi1, hi2);
    const double m = (hi - lo) * 0.1;
    YMin = lo - m;
    YMax = hi + m;
    SetValueAxis(YMin, YMax);
    // Kept as the range that undoing a zoom returns to as long as no saved range was set.
    FLoadedMin = first;
    FLoadedMax = last;
    FTimeFormat = "hh:nn:ss";
    ApplyTimeFormat();
    SetTimeAxis(first, last);

    {
        // Blocked, because setting check states and texts would call vstChecked for each change.
        // One call after the loop does for all rows.
        const QSignalBlocker block(vst);
        for (int i = 0; i < FListRows.Count; ++i) {
            auto* item = new QTreeWidgetItem(vst);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Checked);
            FillListRow(item, i);
        }
    }
    vstChecked();
    Chart1->replot();
}

void TfrmGraph::FillListRow(QTreeWidgetItem* item, int position)
{
    const TZT8RecMem& r = FListRows.Items[position];
    // The row's position picks the channel: when a data record came first, both rows hold that
    // same record, and only the position tells which name and colour belong to which.
    QCPGraph* series = position == 0 ? Series1 : Series2;
    item->setBackground(1, series->pen().color());
    std::string name;
    if (r.Kind != 0 && r.Data) {
        name = RecordNameText(position == 0 ? r.Data->Name1 : r.Data->Name2);
    } else if (r.Header) {
        // A header record about neither channel shows nothing at all.
        if (!HeaderIsChannel1(*r.Header) && !HeaderIsChannel2(*r.Header))
            return;
        name = RecordNameText(r.Header->Name);
    }
    item->setText(0, QString::number(position + 1));
    item->setText(2, Q(name));
    item->setTextAlignment(2, Qt::AlignCenter);
}

// ---------------------------------------------------------------- axes

void TfrmGraph::SetTimeAxis(TDateTime min, TDateTime max)
{
    // The members keep the range asked for. If ApplyTimeAxis widens it for display, the next wheel
    // step still counts from the true start.
    FTimeMin = min;
    FTimeMax = max;
    ApplyTimeAxis();
}

void TfrmGraph::SetValueAxis(double min, double max)
{
    FValueMin = min;
    FValueMax = max;
    ApplyValueAxis();
}

void TfrmGraph::ApplyTimeAxis()
{
    // Chart keys are seconds. A single record at key 100 has equal ends and is shown from 99 to
    // 101.
    double lo = ChartKey(FTimeMin), hi = ChartKey(FTimeMax);
    if (std::fabs(hi - lo) < 1e-3) {  // one point: a second either side, so that it shows
        lo -= 1;
        hi += 1;
    }
    Chart1->xAxis->setRange(std::min(lo, hi), std::max(lo, hi));
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmGraph::ApplyValueAxis()
{
    double lo = FValueMin, hi = FValueMax;
    // An axis of no height would show nothing: when all values are 5, the axis runs from 4 to 6.
    // The members keep 5.
    if (std::fabs(hi - lo) < 1e-9) {
        lo -= 1;
        hi += 1;
    }
    Chart1->yAxis->setRange(std::min(lo, hi), std::max(lo, hi));
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmGraph::TimeAxisFromChart()
{
    // Needed after a zoom or pan by mouse, which sets the chart directly. YMin and YMax stay
    // untouched here, so Chart1UndoZoom can still go back to them.
    FTimeMin = FromChartKey(Chart1->xAxis->range().lower);
    FTimeMax = FromChartKey(Chart1->xAxis->range().upper);
    FValueMin = Chart1->yAxis->range().lower;
    FValueMax = Chart1->yAxis->range().upper;
}

void TfrmGraph::ApplyTimeFormat()
{
    QSharedPointer<graphcfg::TTimeTicker> ticker(new graphcfg::TTimeTicker);
    ticker->setDateTimeFormat(Q(QtTimeFormat(FTimeFormat)));
    // The same zone as in TimeLabel. If they differed, the cursor's time and the axis labels would
    // be apart by the local offset.
    ticker->setDateTimeSpec(Qt::UTC);
    Chart1->xAxis->setTicker(ticker);
}

QString TfrmGraph::TimeLabel(TDateTime t) const
{
    // Rounded to whole milliseconds, since a key is a floating-point number: 12.9999999 seconds
    // should read as 13.000 and not as 12.999.
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ChartKey(t) * 1000.0)), Qt::UTC);
    return dt.toString(Q(QtTimeFormat(FTimeFormat)));
}

QRect TfrmGraph::PlotRect() const { return Chart1->axisRect()->rect(); }

void TfrmGraph::ApplySeriesLook()
{
    for (QCPGraph* s : {Series1, Series2}) {
        // pen() returns a copy, so it is changed and set again, which keeps the colour. The
        // markers take the curve's colour, and a new colour therefore needs another call of this
        // method.
        QPen pen = s->pen();
        pen.setWidth(LineWidth);
        s->setPen(pen);
        const QColor c = pen.color();
        s->setScatterStyle(PointsVisible ? QCPScatterStyle(QCPScatterStyle::ssSquare, Qt::NoPen, c, PointSize)
                                         : QCPScatterStyle(QCPScatterStyle::ssNone));
    }
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------- list

void TfrmGraph::vstChecked()
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i) {
        // Row 0 stands for the first series and row 1 for the second; there is no series for a
        // further row.
        QCPGraph* s = i == 0 ? Series1 : i == 1 ? Series2 : nullptr;
        if (s)
            s->setVisible(vst->topLevelItem(i)->checkState(0) == Qt::Checked);
    }
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmGraph::vstDblClick(QTreeWidgetItem* item, int column)
{
    const int row = vst->indexOfTopLevelItem(item);
    // Only the colour cell of the two channel rows opens the colour dialog.
    if (column != 1 || row < 0 || row > 1)
        return;
    QCPGraph* series = row == 0 ? Series1 : Series2;
    auto* dialog = new QColorDialog(series->pen().color(), this);
    dialog->setObjectName("clrGraph");
    FColour = dialog;
    // Row and series belong to this window, as the dialog does: a window gone takes both along.
    OpenForAnswer(dialog, this, [this, series, row, dialog](int rc) {
        if (rc != QDialog::Accepted)
            return;
        const QColor c = dialog->selectedColor();
        QPen pen = series->pen();
        pen.setColor(c);
        series->setPen(pen);
        ApplySeriesLook();
        // Looked up again by number, because a list loaded while the dialog was open has replaced
        // the row that was clicked, or has fewer rows.
        if (QTreeWidgetItem* it = vst->topLevelItem(row))
            it->setBackground(1, c);
        Chart1->replot(QCustomPlot::rpQueuedReplot);
    });
}

void TfrmGraph::btnShowListClick(bool pressed)
{
    vst->setVisible(pressed);
}

// After a press in the list the wheel no longer changes the chart's axes, until Chart1Click resets
// the flag.
void TfrmGraph::vstClick() { ListClicked = true; }

// ---------------------------------------------------------------- settings and image

void TfrmGraph::btnSetCfgClick()
{
    // One settings dialog at a time; SettingsClosed clears the pointer and so allows the next.
    if (FCfg)
        return;
    auto* dlg = new graphcfg::TfrmGraphCfg(this, graphcfg::kColonFormats, false);
    dlg->cbxShowData->hide();
    dlg->cbxPointStyle->hide();
    const auto text = [this](size_t k) { return k < LangTexts.size() ? Q(LangTexts[k]) : QString(); };
    graphcfg::TGraphCfgCaptions c;
    // The order is that of the language entries from 14 on, so it must not change: YMin is number
    // 7 here and takes entry 21, and Cancel, number 14, takes entry 28. The time types follow from
    // entry 29.
    QString* const captions[] = {&c.Form,  &c.Group, &c.TimeAxis,   &c.Hour,      &c.Minute,    &c.Second,
                                 &c.ValueAxis, &c.YMin, &c.YMax, &c.TimeFormat, &c.PointShow, &c.LineWidth,
                                 &c.Point, &c.Ok, &c.Cancel};
    for (size_t i = 0; i < 15; ++i)
        *captions[i] = text(14 + i);
    // A section too short for the five time types gets the list in this window's formats.
    if (LangTexts.size() > 33) {
        for (size_t i = 29; i <= 33; ++i)
            c.TimeTypes << text(i);
    } else {
        for (const char* t : {"일시분(dd:hh:nn)", "시분(hh:nn)", "시분초(hh:nn:ss)", "분초(nn:ss)", "분초밀리(nn:ss:zzz)"})
            c.TimeTypes << QString::fromUtf8(t);
    }
    dlg->SetCaptions(c);

    graphcfg::TGraphCfgFields f;
    // The one value text: halves away from zero, as the analyser and the line graph show them.
    f.YMax = QString::fromStdString(NumberText(YMax, 2));
    f.YMin = QString::fromStdString(NumberText(YMin, 2));
    f.Hours = QString::number(SpanHours);
    f.Minutes = QString::number(SpanMinutes);
    f.Seconds = QString::number(SpanSeconds);
    f.PointShow = PointsVisible;
    f.LineWidth = LineWidth;
    f.PointSize = PointSize;
    f.TimeType = TimeType;
    f.TimeFormat = Q(FTimeFormat);
    dlg->SetFields(f);
    // Set before the dialog is opened, because SettingsClosed reads the fields through this
    // pointer.
    FCfg = dlg;
    OpenForAnswer(dlg, this, [this](int rc) { SettingsClosed(rc); });
}

void TfrmGraph::SettingsClosed(int result)
{
    graphcfg::TfrmGraphCfg* dlg = FCfg;
    FCfg = nullptr;  // deleted once this answer returns
    if (!dlg || result != QDialog::Accepted)
        return;
    const graphcfg::TGraphCfgFields f = dlg->Fields();
    // The value boxes are hidden and hold what the window wrote; a number that will not read
    // keeps the range.
    double yMax = YMax, yMin = YMin;
    // Both numbers are read into copies first, so that one readable value does not change one end
    // of the range alone.
    if (graphcfg::ParseAxisValue(f.YMax, yMax) && graphcfg::ParseAxisValue(f.YMin, yMin)) {
        YMax = yMax;
        YMin = yMin;
    }
    SetValueAxis(YMin, YMax);
    PointsVisible = f.PointShow;
    PointSize = f.PointSize;
    LineWidth = f.LineWidth;
    ApplySeriesLook();
    // The span is only stored here and leaves the time axis as it is. The next wheel step starts
    // from it.
    const graphcfg::TSpanParts span = graphcfg::NormaliseSpan(f.Hours, f.Minutes, f.Seconds);
    SpanHours = span.Hour;
    SpanMinutes = span.Min;
    SpanSeconds = span.Sec;
    FTimeFormat = f.TimeFormat.toStdString();
    ApplyTimeFormat();
    // The time range on show becomes the one that undoing a zoom returns to, even if it was
    // reached by zooming.
    SavedTimeMin = FTimeMin;
    SavedTimeMax = FTimeMax;
    FSavedSet = true;
    TimeType = f.TimeType;
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmGraph::SaveImage1Click()
{
    if (!ChooseImageFile)
        return;
    // The answer may come after the window was destroyed: then it is dropped.
    const QPointer<TfrmGraph> self(this);
    ChooseImageFile([self](const QString& path, int filterIndex) {
        if (self && !path.isEmpty())
            self->SaveImage(path, filterIndex);
    });
}

bool TfrmGraph::SaveImage(const QString& path, int filterIndex)
{
    // Index 1 writes a bitmap, any other index a PDF.
    return graphcfg::SaveChartImage(Chart1, path, filterIndex == 1 ? graphcfg::ikBmp : graphcfg::ikPdf);
}

// ---------------------------------------------------------------- navigation

void TfrmGraph::Zoom1Click(QAction* item)
{
    if (!item)
        return;
    MouseMode = item->data().toInt();
    item->setChecked(true);
    // Mode 0 has the selection rectangle, mode 1 the cursor with its two lines, and a further mode
    // has neither.
    ChartTool2Active = false;
    ChartTool1Active = MouseMode == 1;
    Chart1->setSelectionRectMode(MouseMode == 0 ? QCP::srmCustom : QCP::srmNone);
    CursorVertical->setVisible(ChartTool1Active);
    CursorHorizontal->setVisible(ChartTool1Active);
    // Without language texts the button keeps its design caption and does not take the name of the
    // chosen mode.
    if (!LangTexts.empty())
        LMDSpeedButton1->setText(item->text());
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmGraph::ChartTool1Change(int x, int y, double xValue, double yValue)
{
    if (MouseMode != 1)
        return;
    // The pixel position is kept for the boxes that Chart1AfterDraw paints. The lines below take
    // axis coordinates, so they stay at their value when the axes move.
    CursorX = x;
    CursorY = y;
    CursorYText = HashDotZeroZero(yValue);
    CursorXText = TimeLabel(FromChartKey(xValue));
    CursorVertical->point1->setCoords(xValue, 0);
    CursorVertical->point2->setCoords(xValue, 1);
    CursorHorizontal->point1->setCoords(0, yValue);
    CursorHorizontal->point2->setCoords(1, yValue);
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmGraph::Chart1AfterDraw(QPainter& p)
{
    const QRect r = PlotRect();
    // The pixel position may lie outside the plot after the window was made smaller; then no boxes
    // are drawn.
    if (!ChartTool1Active || CursorX < r.left() || CursorX > r.right() || CursorY < r.top() || CursorY > r.bottom())
        return;
    p.setFont(QFont("Tahoma", 9));
    const auto box = [&p](const QRect& b, const QString& text) {
        p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
        p.setBrush(kSilver);
        p.drawRect(b);
        p.setBrush(Qt::NoBrush);
        p.drawText(b, Qt::AlignCenter, text);
    };
    // The value box fills the margin left of the plot, 10 pixels above and below the cursor. With
    // the smallest margin of 56 it ends at pixel 54. The time box lies under the plot, 30 pixels
    // to either side.
    box(QRect(QPoint(0, CursorY - 10), QPoint(r.left() - 2, CursorY + 10)), CursorYText);
    box(QRect(QPoint(CursorX - 30, r.bottom() + 2), QPoint(CursorX + 30, r.bottom() + 20)), CursorXText);
}

void TfrmGraph::Chart1MouseWheel(int delta)
{
    if (ListClicked)
        return;
    const bool up = delta > 0;
    // State 0 changes both axes, state 1 only the time span and state 3 only the value axis. In
    // any other state the wheel does nothing.
    const bool span = ModifierState == 0 || ModifierState == 1;
    const bool value = ModifierState == 0 || ModifierState == 3;
    if (span) {
        TGraphSpan s{SpanHours, SpanMinutes, SpanSeconds};
        StepSpan(s, TimeType, up);
        SpanHours = s.Hours;
        SpanMinutes = s.Minutes;
        SpanSeconds = s.Seconds;
        // The start stays and the end is start plus span: from 08:00:00 a span of ten minutes ends
        // at 08:10:00. A zoomed or panned range thus keeps its left edge.
        SetTimeAxis(FTimeMin, AddTimeSpan(FTimeMin, SpanHours, SpanMinutes, SpanSeconds));
        // The new range is also the one to undo to, so undoing a later zoom does not take back the
        // wheel step.
        SavedTimeMin = FTimeMin;
        SavedTimeMax = FTimeMax;
        FSavedSet = true;
    }
    if (value) {
        // Only the top moves; YMin stays where it is.
        YMax = StepYMax(YMax, YMin, up);
        SetValueAxis(YMin, YMax);
    }
}

void TfrmGraph::Chart1Scroll()
{
    if (ListClicked || MouseMode != 0)
        return;
    // In state 1 a drag moves the value axis alone, and the range it reaches is kept in YMin and
    // YMax. In other states it is a passing view that Chart1UndoZoom takes back.
    if (ModifierState == 1) {
        FPanVerticalOnly = true;
        YMax = Chart1->yAxis->range().upper;
        YMin = Chart1->yAxis->range().lower;
    } else {
        FPanVerticalOnly = false;
    }
}

void TfrmGraph::Chart1UndoZoom()
{
    // Before a wheel step or the settings set the saved range, the loaded list's range it is.
    if (FSavedSet)
        SetTimeAxis(SavedTimeMin, SavedTimeMax);
    else
        SetTimeAxis(FLoadedMin, FLoadedMax);
    // Zooming with the rectangle leaves YMin and YMax alone, so they still hold the value range
    // from before it.
    SetValueAxis(YMin, YMax);
}

void TfrmGraph::Chart1Click()
{
    // Gives the wheel back to the chart. The focus goes over the edit box placed outside the
    // visible area and ends on the window, away from the list or button that had it.
    ListClicked = false;
    Edit1->setFocus();
    setFocus();
}

void TfrmGraph::FormKeyDown(QKeyEvent* e)
{
    // The event's modifiers are those held after it, also for a modifier key's own press and release.
    const Qt::KeyboardModifiers m = e->modifiers();
    // The state is kept between events, because the wheel and scroll handlers read it later
    // without asking the keyboard.
    ModifierState = ModifierStateOf(m.testFlag(Qt::ControlModifier), m.testFlag(Qt::ShiftModifier),
                                    m.testFlag(Qt::AltModifier));
}

bool TfrmGraph::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches: each event goes on to the base class, so the controls still get
    // their keys and presses.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: FormKeyDown(static_cast<QKeyEvent*>(event)); break;
    case QEvent::MouseButtonPress:
        // A tree receives its mouse presses in its viewport, so comparing with the tree itself
        // would not match.
        if (watched == vst->viewport())
            vstClick();
        break;
    default: break;
    }
    return TRecordViewerWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- language

void TfrmGraph::SetLanguage(pugi::xml_node node)
{
    const int charset = ListCharset(GetLocalLanguage());
    vst->setProperty("charset", charset);
    vst->header()->setProperty("charset", charset);
    // Emptied first, since the entries are found by position and a second call would otherwise
    // append behind the old ones.
    LangTexts.clear();
    for (pugi::xml_node t : node.child("ZT8RecMemGraph").children())
        if (t.type() == pugi::node_element)
            LangTexts.emplace_back(t.text().get());
    // A short section keeps the design texts of what it does not reach.
    const size_t n = LangTexts.size();
    const auto text = [this](size_t k) { return Q(LangTexts[k]); };
    if (n > 0)
        setWindowTitle(text(0));
    // A section of four entries has the window title and three column names: columns 0 to 2 change
    // and the other five keep their text.
    for (size_t c = 0; c < 8 && 1 + c < n; ++c)
        vst->headerItem()->setText(int(c), text(1 + c));
    if (n > 9)
        btnSetCfg->setText(text(9));
    if (n > 10)
        btnShowList->setText(text(10));
    if (n > 11)
        LMDSpeedButton1->setText(text(11));
    if (n > 12)
        Zoom1->setText(text(12));
    if (n > 13)
        DataView1->setText(text(13));
    // Entries 14 to 33 belong to the settings dialog, which reads them from LangTexts when it
    // opens, so the next one used here is 34.
    if (n > 34) {
        LMDSpeedButton2->setText(text(34));
        SaveImage1->setText(text(34));
    }
}

}  // namespace recorder
