/*
 * Plots channels dropped from a channel tree as curves over time and lists them below the chart.
 * Rows holds one entry per channel, tying its data, its series and its list item together; after
 * the rows change, RebuildAxes gives digital channels their own bands and RefreshRange then sets
 * the time window. Span, YMin, YMax and the scroll position form the lasting view, while a
 * rubber-band zoom alters only the axis ranges until UndoZoom restores them. The event filter
 * keeps ModifierState and WheelOff, which steer panning, the wheel and ScrollHook.
 */
#include "FormGraph.h"
#include "ChartExport.h"
#include "FormGraphCfg.h"
#include "OpenForAnswer.h"
#include "NumberText.h"
#include "TimeTicker.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryFile>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vqx::analyser {

namespace {
constexpr unsigned kPalette[8] = {65535, 65280, 16776960, 16711935, 255, 4227327, 16744576, 12632256};
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The SDK's reader of a typed whole number over a field's text, as the line graph's dialog reads it.
int IntOr(const QString& text, int def)
{
    return ::TypedIntOr(text.toStdString(), def);
}

void StyleAxis(QCPAxis* axis, const QColor& colour)
{
    axis->setBasePen(QPen(colour));
    axis->setTickPen(QPen(colour));
    axis->setSubTickPen(QPen(colour));
    axis->setTickLabelColor(colour);
    axis->setLabelColor(colour);
}
}  // namespace

// Turns a date-time in days into seconds since 1970-01-01, the unit of the chart's time axis:
// 25569.5, noon of that day, gives 0.5 * 86400 = 43200. The ticker formats in UTC, so no zone
// offset shifts the labels.
double ChartKey(TDateTime t)
{
    return (t - kUnixEpochDays) * 86400.0;
}

// Inverse of ChartKey: key 43200 gives 25569.5 again.
TDateTime FromChartKey(double key)
{
    return key / 86400.0 + kUnixEpochDays;
}

// Builds the widgets first and connects them afterwards, so no slot runs on a half-built window.
// ShowError and ShowSettingsDialog are bound here as callable members; the other methods go
// through them and never name a dialog class.
TfrmGraph::TfrmGraph(QWidget* parent) : QWidget(parent)
{
    setObjectName("frmGraph");
    setWindowTitle(QString::fromUtf8("데이터 그래프"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName("pnlTop");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 2, 2, 2);
    auto button = [bar, barLayout](const char* name, const char* text) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(text));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        barLayout->addWidget(b);
        return b;
    };
    btnImage = button("btnImage", "이미지 저장");
    auto* imageMenu = new QMenu(btnImage);
    actSaveFile = imageMenu->addAction(QString::fromUtf8("파일로 저장"));
    actSaveFile->setObjectName("actSaveFile");
    actCopyBitmap = imageMenu->addAction(QString::fromUtf8("클립보드에 저장(Bitmap)"));
    actCopyBitmap->setObjectName("actCopyBitmap");
    actCopyMeta = imageMenu->addAction(QString::fromUtf8("클립보드에 저장(MetaFile)"));
    actCopyMeta->setObjectName("actCopyMeta");
    btnImage->setMenu(imageMenu);
    btnImage->setPopupMode(QToolButton::InstantPopup);
    btnSettings = button("btnSettings", "그래프 설정");
    btnList = button("btnList", "리스트");
    btnList->setCheckable(true);
    btnList->setChecked(true);
    btnCursor = button("btnCursor", "커서 모드");
    auto* cursorMenu = new QMenu(btnCursor);
    actZoomMode = cursorMenu->addAction(QString::fromUtf8("확대/축소 모드"));
    actZoomMode->setCheckable(true);
    actZoomMode->setChecked(true);
    actCursorMode = cursorMenu->addAction(QString::fromUtf8("데이터 분석 모드"));
    btnCursor->setMenu(cursorMenu);
    // The data-analysis mode is never offered: the zoom mode is always in force.
    btnCursor->hide();
    btnClearAll = button("btnClearAll", "모두 삭제");
    btnDelete = button("btnDelete", "채널 삭제");
    barLayout->addStretch(1);
    layout->addWidget(bar);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    auto* chartPanel = new QWidget(Splitter1);
    auto* chartLayout = new QVBoxLayout(chartPanel);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(0);
    Chart1 = new QCustomPlot(chartPanel);
    Chart1->setObjectName("Chart1");
    Chart1->setMouseTracking(true);
    chartLayout->addWidget(Chart1, 1);
    sbData = new QScrollBar(Qt::Horizontal, chartPanel);
    sbData->setObjectName("sbData");
    sbData->hide();
    chartLayout->addWidget(sbData);
    Splitter1->addWidget(chartPanel);

    vst = new QTreeWidget(Splitter1);
    vst->setObjectName("vst");
    vst->setRootIsDecorated(false);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The column order is relied on elsewhere: AddChannels writes columns 2 to 5 by number,
    // RenumberRows writes column 0, and column 1 shows the colour and opens the colour window on a
    // double click.
    vst->setHeaderLabels({"No", QString::fromUtf8("색상"), QString::fromUtf8("파일이름"), QString::fromUtf8("태그 이름"),
                          QString::fromUtf8("종류"), QString::fromUtf8("단위"), QString::fromUtf8("최소"),
                          QString::fromUtf8("최대"), QString::fromUtf8("시간"), QString::fromUtf8("데이터")});
    vst->setContextMenuPolicy(Qt::ActionsContextMenu);
    actDelete = new QAction("Delete", vst);
    actDelete->setObjectName("actDelete");
    vst->addAction(actDelete);
    Splitter1->addWidget(vst);
    // Extra height goes to the chart, while the list keeps its own.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setSizes({300, 79});
    layout->addWidget(Splitter1, 1);

    Edit1 = new QLineEdit("focus", this);
    Edit1->setObjectName("Edit1");
    // Lies outside the visible area. A press on the chart gives it the focus, so that key events
    // arrive at a widget watched by eventFilter.
    Edit1->setGeometry(-100, -100, 20, 20);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setNameFilters({"Bitmap File(*.bmp)", "PDF File(*.pdf)"});
    SaveDialog1->setDefaultSuffix("bmp");

    // The chart: a dark gradient, white time labels, the analog axis -50 .. 50.
    QLinearGradient gradient(0, 0, 0, 1);
    // In this mode the coordinates 0 to 1 span the painted object, so the gradient stretches with
    // the chart instead of ending after one pixel.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, ColorOf(8684676));
    gradient.setColorAt(0.74, QColor(30, 30, 30));
    gradient.setColorAt(1, Qt::black);
    Chart1->setBackground(QBrush(gradient));
    // The group keeps the left and right margins of all its members equal. RebuildAxes adds each
    // digital band to it, so that the same moment stands at the same x in the analog area and in
    // the bands.
    Chart1->axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, new QCPMarginGroup(Chart1));
    // Time labels stand apart at any width and any range.
    graphcfg::FitTimeAxisOnLayout(Chart1);
    StyleAxis(Chart1->xAxis, Qt::white);
    StyleAxis(Chart1->yAxis, Qt::white);
    Chart1->xAxis->grid()->setPen(QPen(QColor(90, 90, 90), 0, Qt::DotLine));
    Chart1->yAxis->grid()->setPen(QPen(QColor(90, 90, 90), 0, Qt::DotLine));
    Chart1->yAxis->setRange(YMin, YMax);
    // In custom mode the chart only draws the rectangle and does nothing with it; the handler of
    // accepted below decides between zooming in and going back.
    Chart1->setSelectionRectMode(QCP::srmCustom);
    ApplyTimeFormat();
    const TDateTime start = FromChartKey(Chart1->xAxis->range().lower);
    // Until there is data, the chart shows one minute from the axis's present lower end.
    Chart1->xAxis->setRange(ChartKey(start), ChartKey(AddSpan(start, 0, 1, 0)));

    connect(sbData, &QScrollBar::valueChanged, this, [this](int p) { ShowWindowAt(p); });
    connect(actSaveFile, &QAction::triggered, this, &TfrmGraph::SaveFileClick);
    connect(actCopyBitmap, &QAction::triggered, this, &TfrmGraph::CopyBitmap);
    connect(actCopyMeta, &QAction::triggered, this, &TfrmGraph::CopyVector);
    connect(btnSettings, &QToolButton::clicked, this, &TfrmGraph::SettingsClick);
    connect(btnList, &QToolButton::toggled, this, &TfrmGraph::ListToggle);
    connect(btnClearAll, &QToolButton::clicked, this, &TfrmGraph::ClearChannels);
    connect(btnDelete, &QToolButton::clicked, this, &TfrmGraph::DeleteSelected);
    connect(actDelete, &QAction::triggered, this, &TfrmGraph::DeleteSelected);
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        // Only the colour column reacts.
        if (column != 1)
            return;
        for (auto& row : Rows)
            if (row->Item == item) {
                auto* d = new QColorDialog(ColorOf(row->Colour), this);
                OpenForAnswer(d, this, [this, item, d](int rc) {
                    const QColor c = d->selectedColor();
                    // The row is found again: it may have gone while the window was open.
                    for (auto& r : Rows)
                        if (rc == QDialog::Accepted && r->Item == item && c.isValid())
                            SetRowColour(*r, c);
                });
                return;
            }
    });
    // The press position is kept to tell later in which direction the rectangle was drawn. A press
    // also turns the wheel back on, which matters after a click in the list has switched it off.
    connect(Chart1, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
        FPressAt = e->pos();
        WheelOff = false;
        Edit1->setFocus();
        if (e->button() == Qt::RightButton) {
            FPanning = true;
            FPanFrom = e->pos();
        }
    });
    connect(Chart1, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        // The button is checked on each move as well, so panning does not go on if the release
        // never reached the chart.
        if (!FPanning || !(e->buttons() & Qt::RightButton))
            return;
        const QPoint d = e->pos() - FPanFrom;
        FPanFrom = e->pos();
        QCPAxis* x = Chart1->xAxis;
        QCPAxis* y = Chart1->yAxis;
        // With Ctrl alone held (state 1) the time stays fixed and only the values move.
        if (ModifierState != 1) {
            // The shift is the coordinate distance of the pixels moved since the last event,
            // negated so that the curve follows the pointer: on an axis 600 pixels wide showing 60
            // seconds, 10 pixels to the right give -1 second.
            const double dx = x->pixelToCoord(0) - x->pixelToCoord(d.x());
            x->setRange(x->range().lower + dx, x->range().upper + dx);
            SyncBandRanges();
        }
        const double dy = y->pixelToCoord(0) - y->pixelToCoord(d.y());
        y->setRange(y->range().lower + dy, y->range().upper + dy);
        // With Ctrl held this stores the panned Y range as the lasting one; otherwise UndoZoom
        // brings the former limits back.
        ScrollHook();
        Chart1->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(Chart1, &QCustomPlot::mouseRelease, this, [this](QMouseEvent*) { FPanning = false; });
    connect(Chart1, &QCustomPlot::mouseWheel, this, [this](QWheelEvent* e) {
        // The wheel counts only while the pointer is on the chart and the list was not the last
        // thing pressed.
        if (!WheelOff)
            WheelStep(e->angleDelta().y());
    });
    connect(Chart1->selectionRect(), &QCPSelectionRect::accepted, this, [this](const QRect& r, QMouseEvent* e) {
        // Drawn to the right it zooms in; drawn to the left it returns to the scrolled window.
        if (e->pos().x() <= FPressAt.x() || r.width() < 3) {
            UndoZoom();
            return;
        }
        const QRect n = r.normalized();
        Chart1->xAxis->setRange(Chart1->xAxis->pixelToCoord(n.left()), Chart1->xAxis->pixelToCoord(n.right()));
        // Pixel rows grow downwards, so the bottom edge gives the lower limit. YMin, YMax and Span
        // are left alone here, which is what lets UndoZoom find the way back.
        Chart1->yAxis->setRange(Chart1->yAxis->pixelToCoord(n.bottom()), Chart1->yAxis->pixelToCoord(n.top()));
        SyncBandRanges();
        Chart1->replot();
    });

    // Key events go to whichever widget has the focus, and presses in the list go to its viewport,
    // not to the tree itself. Hence the filter sits on each of them.
    for (QWidget* w : {static_cast<QWidget*>(Chart1), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(vst),
                       vst->viewport(), static_cast<QWidget*>(this)})
        w->installEventFilter(this);
    ShowError = [this](const QString& message) {
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        // open() returns at once, so the box has to delete itself when it closes.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    // Fills the settings window from the given values and calls done only when it is accepted. The
    // call returns before the answer is there, so the lambda below holds its own copies of shown
    // and done.
    ShowSettingsDialog = [this](const TGraphCfgValues& shown, const TAnalyserTexts& t,
                                std::function<void(const TGraphCfgValues&)> done) {
        auto* d = new graphcfg::TfrmGraphCfg(this, graphcfg::kDotFormats);
        graphcfg::TfrmGraphCfg& dlg = *d;
        dlg.cbxShowData->hide();
        dlg.cbxPointStyle->hide();
        graphcfg::TGraphCfgCaptions c;
        // The order must match text entries 16 to 29: YMin stands at position 7 and takes entry
        // 23. A caption inserted in the middle would shift those after it.
        QString* const captions[] = {&c.Form,  &c.Group, &c.TimeAxis,   &c.Hour,      &c.Minute,
                                     &c.Second, &c.ValueAxis, &c.YMin, &c.YMax, &c.TimeFormat,
                                     &c.PointShow, &c.LineWidth, &c.Ok, &c.Cancel};
        for (int i = 0; i < 14; ++i)
            *captions[i] = t.Text(16 + i, "");
        c.Point = t.Text(50, "");
        c.DigitalShare = "DI Axis(%)";
        for (int i = 30; i <= 34; ++i)
            c.TimeTypes << t.Text(i, "");
        // One missing name drops the whole list, so SetCaptions gets either five translated names
        // or none, never a mix with blanks.
        if (c.TimeTypes.contains(QString()))
            c.TimeTypes.clear();
        dlg.SetCaptions(c);
        graphcfg::TGraphCfgFields f;
        f.YMax = shown.YMax, f.YMin = shown.YMin, f.Hours = shown.Hours, f.Minutes = shown.Minutes;
        f.Seconds = shown.Seconds, f.DigitalShare = shown.DigitalShare, f.TimeType = shown.TimeType;
        f.TimeFormat = shown.TimeFormat, f.PointShow = shown.PointShow, f.LineWidth = shown.LineWidth;
        f.PointSize = shown.PointSize;
        dlg.SetFields(f);
        OpenForAnswer(d, this, [d, shown, done = std::move(done)](int rc) {
            if (rc != QDialog::Accepted)
                return;
            const graphcfg::TGraphCfgFields g = d->Fields();
            TGraphCfgValues v = shown;
            // 17 significant digits bring a double back unchanged when ApplySettings reads the
            // text again.
            v.YMax = QString::number(d->YMax(), 'g', 17), v.YMin = QString::number(d->YMin(), 'g', 17);
            v.Hours = g.Hours, v.Minutes = g.Minutes, v.Seconds = g.Seconds, v.DigitalShare = g.DigitalShare;
            v.TimeType = g.TimeType, v.TimeFormat = g.TimeFormat, v.PointShow = g.PointShow;
            v.LineWidth = g.LineWidth, v.PointSize = g.PointSize;
            done(v);
        });
    };
}

TfrmGraph::~TfrmGraph() = default;

// Replaces the captions entry by entry, each with its own built-in fallback. The table is copied
// into FTexts because the settings window needs it later, when SettingsClick opens it.
void TfrmGraph::SetLocalText(const TAnalyserTexts& texts)
{
    FTexts = texts;
    vst->setProperty("charset", CharsetOf(ConfiguredLanguage()));
    setWindowTitle(texts.Text(0, "데이터 그래프"));
    btnSettings->setText(texts.Text(1, "그래프 설정"));
    btnList->setText(texts.Text(2, "리스트"));
    btnCursor->setText(texts.Text(3, "커서 모드"));
    btnClearAll->setText(texts.Text(4, "모두 삭제"));
    btnDelete->setText(texts.Text(5, "채널 삭제"));
    // Shares entry 5 with the button, as both delete the selected channels, but has its own
    // fallback.
    actDelete->setText(texts.Text(5, "Delete"));
    btnImage->setText(texts.Text(40, "이미지 저장"));
    actSaveFile->setText(texts.Text(37, "파일로 저장"));
    actCopyBitmap->setText(texts.Text(38, "클립보드에 저장(Bitmap)"));
    actCopyMeta->setText(texts.Text(39, "클립보드에 저장(MetaFile)"));
    actZoomMode->setText(texts.Text(35, "확대/축소 모드"));
    actCursorMode->setText(texts.Text(36, "데이터 분석 모드"));
    static const char* const columns[9] = {"색상", "파일이름", "태그 이름", "종류", "단위", "최소", "최대", "시간", "데이터"};
    // The number column is not translated; the nine others take entries 41 to 49.
    QStringList labels{"No"};
    for (int i = 0; i < 9; ++i)
        labels << texts.Text(41 + i, columns[i]);
    vst->setHeaderLabels(labels);
}

// A channel's chart holds its points once (16 bytes each), but filling it needs the keys and
// values (8 and 8) and a sorted copy (16) at the same time. Measured with a first paint: 25
// bytes a sample resident.
constexpr long long kChartBytesPerSample = 48;

// Turns each record into a row with its series and list item, then renumbers, rebuilds the axes
// and refreshes the range once for the whole batch. A channel that does not fit in memory is left
// out while the others are still added, and all refusals are shown in one message.
void TfrmGraph::AddChannels(const std::vector<const TDAQData_Info*>& rows)
{
    QStringList refused;
    for (const TDAQData_Info* info : rows) {
        // Null entries and those with role 0 are passed over without a message.
        if (!info || info->Role() == 0)
            continue;
        // Checked first, as the loader does: a chart that does not fit would end the program.
        const long long samples = info->Kind == fkDataFile ? info->Data->Count() : info->Recorder->Count();
        // A million samples, for example, ask for 48,000,000 bytes. The room is queried again for
        // each channel, since the ones added before may have used some of it.
        const long long need = samples * kChartBytesPerSample;
        const long long room = RecordRoom();
        const std::string name = info->Kind == fkDataFile
                                     ? FieldUtf8(info->Data->Block.TagName)
                                     : RecorderChannelName(info->Recorder->Header, info->Recorder->Channel);
        const auto refuse = [&](long long free) {
            refused << Q(info->Path + ": channel " + name + " is not charted: its " + std::to_string(samples) +
                         " samples need " + Megabytes(need) + " of memory, " + Megabytes(free) + " are free");
        };
        // A negative room turns the check off; the catch of bad_alloc further down then remains as
        // the guard.
        if (room >= 0 && need > room) {
            refuse(room);
            continue;
        }
        auto row = std::make_unique<TRow>();
        row->Kind = info->Kind;
        row->Path = info->Path;
        if (info->Kind == fkDataFile) {
            // The row gets its own TChData_Info, so clearing the cursor flag does not touch the
            // one in the tree's record.
            row->Data = std::make_unique<TChData_Info>(*info->Data);
            row->Data->CursorFlag = 0;
            // These two kinds are drawn as steps, and each such channel gets a band of its own in
            // RebuildAxes.
            row->Digital = row->Data->Block.SignalKind == 2 || row->Data->Block.SignalKind == 3;
        } else {
            // The row does not own the recorder data. It must outlive the row, because DataRange
            // reads it again on every refresh.
            row->Recorder = info->Recorder.get();
        }
        // The palette entry counts the chart's own empty series, so the first channel gets entry 2.
        row->Colour = kPalette[(Rows.size() + 2) % 8];
        const QColor colour = ColorOf(row->Colour);
        QCPGraph* g = Chart1->addGraph(Chart1->xAxis, Chart1->yAxis);
        g->setPen(QPen(colour, LineWidth));
        g->setScatterStyle(PointShow ? QCPScatterStyle(QCPScatterStyle::ssSquare, colour, colour, PointSize)
                                     : QCPScatterStyle(QCPScatterStyle::ssNone));
        // A step holds each value until the next sample, so a change from 0 to 1 shows as an edge
        // and not as a slope.
        g->setLineStyle(row->Digital ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
        row->Series = g;

        auto* item = new QTreeWidgetItem(vst);
        item->setText(2, Q(FileNameOf(row->Path)));
        if (row->Kind == fkDataFile) {
            const TDataFileChannel& b = row->Data->Block;
            item->setText(3, Q(FieldUtf8(b.TagName)));
            item->setText(4, QString::fromUtf8(SignalKindText(b.SignalKind)));
            item->setText(5, Q(FieldUtf8(b.Unit)));
        } else {
            item->setText(3, Q(RecorderChannelName(row->Recorder->Header, row->Recorder->Channel)));
            item->setText(5, Q(GraphUnitText(RecorderUnitCode(row->Recorder->Header, row->Recorder->Channel))));
        }
        item->setBackground(1, colour);
        row->Item = item;
        // The row is not in Rows yet, so a failure has to take back the series and the list item
        // by hand; the row itself goes with its unique_ptr.
        try {
            FillSeries(*row);
        } catch (const std::bad_alloc&) {
            // The room went to something else meanwhile.
            Chart1->removeGraph(row->Series);
            delete item;
            // The room may be negative, which would make no sense as a free amount in the message.
            refuse(std::max(0LL, RecordRoom()));
            continue;
        }
        Rows.push_back(std::move(row));
    }
    // RebuildAxes has to come before RefreshRange, which copies the time range to the bands that
    // exist by then.
    RenumberRows();
    RebuildAxes();
    RefreshRange();
    if (!refused.isEmpty() && ShowError)
        ShowError(refused.join('\n'));
}

void TfrmGraph::RenumberRows()
{
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        vst->topLevelItem(i)->setText(0, QString::number(i + 1));
}

// Copies the channel's records into its series as pairs of time and value. It may throw bad_alloc,
// which AddChannels handles.
void TfrmGraph::FillSeries(TRow& row)
{
    QVector<double> keys, values;
    if (row.Kind == fkDataFile) {
        const int n = row.Data->Count();
        keys.reserve(n);
        values.reserve(n);
        for (int i = 0; i < n; ++i) {
            const TDAQData d = (*row.Data->Records)[size_t(i)];
            keys.push_back(ChartKey(d.Time));
            values.push_back(d.Value);
        }
    } else {
        const int n = row.Recorder->Count();
        keys.reserve(n);
        values.reserve(n);
        for (int i = 0; i < n; ++i) {
            // The time of a recorder record is worked out from the header and the record's index,
            // not read from the record.
            keys.push_back(ChartKey(RecorderRecordTime(row.Recorder->Header, i)));
            values.push_back(RecorderValue((*row.Recorder->Records)[size_t(i)], row.Recorder->Column));
        }
    }
    row.Series->data()->clear();
    // The last argument says that the keys are already ascending, so the chart skips sorting.
    // Records out of time order would break its search for the visible points.
    row.Series->setData(keys, values, true);
}

// Rebuilds the digital bands from scratch: all series return to the analog axes, the old bands go,
// and each digital row gets a new axis rect below the analog area. The rows must already be in
// Rows, since the band labels are looked up there.
void TfrmGraph::RebuildAxes()
{
    // Digital series go back to the analog axes before their bands are dropped with their axes.
    for (auto& row : Rows)
        if (row->Series->keyAxis() != Chart1->xAxis) {
            row->Series->setKeyAxis(Chart1->xAxis);
            row->Series->setValueAxis(Chart1->yAxis);
        }
    for (QCPAxisRect* band : Bands)
        Chart1->plotLayout()->remove(band);
    Bands.clear();
    // Removing bands leaves empty cells behind. Dropping them brings the layout back to the analog
    // row 0, so the new bands can start at row 1.
    Chart1->plotLayout()->simplify();
    Chart1->plotLayout()->setRowStretchFactor(0, 1);

    QCPMarginGroup* group = Chart1->axisRect()->marginGroup(QCP::msLeft);
    for (auto& row : Rows) {
        if (!row->Digital)
            continue;
        auto* band = new QCPAxisRect(Chart1);
        Chart1->plotLayout()->addElement(int(Bands.size()) + 1, 0, band);
        band->setMarginGroup(QCP::msLeft | QCP::msRight, group);
        // An axis rect comes with a minimum size of its own, which would keep many bands from
        // shrinking to their share.
        band->setMinimumSize(0, 0);
        const QColor colour = ColorOf(row->Colour);
        QCPAxis* y = band->axis(QCPAxis::atLeft);
        QCPAxis* x = band->axis(QCPAxis::atBottom);
        StyleAxis(y, colour);
        // Half a unit of space keeps the levels 0 and 1 off the band's edges.
        y->setRange(-0.5, 1.5);
        QSharedPointer<QCPAxisTickerText> labels(new QCPAxisTickerText);
        labels->addTick(0, Q(ListTextOf(row->Series, 0)));
        labels->addTick(1, Q(ListTextOf(row->Series, 1)));
        y->setTicker(labels);
        StyleAxis(x, Qt::black);
        x->setTickLabels(false);
        // A band has its own time axis, which does not follow the main one by itself;
        // SyncBandRanges repeats this copy after later changes.
        x->setRange(Chart1->xAxis->range());
        x->grid()->setVisible(false);
        y->grid()->setVisible(false);
        row->Series->setKeyAxis(x);
        row->Series->setValueAxis(y);
        Bands.push_back(band);
    }
    if (!Bands.empty()) {
        const TBandLayout layout = DigitalBands(DigitalShare, int(Bands.size()));
        // The percentages serve as stretch factors: a band from 70 to 85 percent gets 15.
        // QCustomPlot accepts only factors above 0, so an area squeezed to nothing still gets 0.5.
        Chart1->plotLayout()->setRowStretchFactor(0, std::max(layout.AnalogEnd, 0.5));
        for (size_t j = 0; j < Bands.size(); ++j)
            Chart1->plotLayout()->setRowStretchFactor(int(j) + 1,
                                                      std::max(layout.Bands[j].second - layout.Bands[j].first, 0.5));
    }
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

// Name of a digital level, for the band's labels. Recorder channels and unknown series give an
// empty text.
std::string TfrmGraph::ListTextOf(const QCPGraph* series, int value) const
{
    for (const auto& row : Rows)
        if (row->Series == series)
            return row->Kind == fkDataFile ? ListNameOf(row->Data->Block, value) : std::string();
    return {};
}

// Finds the earliest start and the latest end over all channels: 10:00 to 10:05 and 10:03 to 10:20
// give 10:00 to 10:20. Only the first and last record are read, so the records must be in time
// order. Channels without records are skipped; if none has any, DataStart and DataEnd keep their
// former values.
void TfrmGraph::DataRange()
{
    bool any = false;
    TDateTime start = 0, end = 0;
    for (const auto& row : Rows) {
        TDateTime first, last;
        if (row->Kind == fkDataFile) {
            if (row->Data->Count() == 0)
                continue;
            first = row->Data->Records->front().Time;
            last = row->Data->Records->back().Time;
        } else {
            if (row->Recorder->Count() == 0)
                continue;
            first = RecorderRecordTime(row->Recorder->Header, 0);
            last = RecorderDataEnd(row->Recorder->Header, row->Recorder->Count());
        }
        // Without the flag the initial 0 would win the minimum, and the window would start far
        // before the data.
        start = any ? std::min(start, first) : first;
        end = any ? std::max(end, last) : last;
        any = true;
    }
    if (any) {
        DataStart = start;
        DataEnd = end;
    }
}

// Goes back to the start of the data with the present span, and offers the scroll bar only when
// the data runs past that window. It is the common last step after changes to channels, span or
// settings, so each of these gives up the scroll position.
void TfrmGraph::RefreshRange()
{
    DataRange();
    const TDateTime spanEnd = AddSpan(DataStart, Span.Hours, Span.Minutes, Span.Seconds);
    Chart1->xAxis->setRange(ChartKey(DataStart), ChartKey(spanEnd));
    SyncBandRanges();
    // The tolerance, in days, is about 0.09 milliseconds; it keeps rounding from bringing up a
    // scroll bar with nothing to scroll.
    if (DataEnd > spanEnd + 1e-9) {
        sbData->show();
        // Changing the maximum or the value would emit valueChanged and run ShowWindowAt in
        // between. Signals are held back and the window is shown once, explicitly.
        const QSignalBlocker block(sbData);
        // The bar counts seconds: five minutes of data with a span of one minute give a maximum of
        // 240.
        sbData->setMaximum(ScrollRange(spanEnd, DataEnd));
        sbData->setValue(0);
        ShowWindowAt(0);
    } else {
        sbData->hide();
    }
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

// Shows one span starting the given number of seconds after DataStart. The value axis is not
// moved, so a Y zoom survives scrolling.
void TfrmGraph::ShowWindowAt(int position)
{
    const TDateTime start = WindowStartAt(DataStart, position, TimeType);
    const TDateTime end = AddSpan(start, Span.Hours, Span.Minutes, Span.Seconds);
    Chart1->xAxis->setRange(ChartKey(start), ChartKey(end));
    SyncBandRanges();
    ScrollHook();
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

// Has to follow every change of the main time range, or the bands would show another period than
// the analog area above them.
void TfrmGraph::SyncBandRanges()
{
    for (QCPAxisRect* band : Bands)
        band->axis(QCPAxis::atBottom)->setRange(Chart1->xAxis->range());
}

// Runs after panning and scrolling. With Ctrl alone held, the visible Y range becomes the lasting
// one; in any case the bands get their fixed level range back. Nothing happens while WheelOff is
// set.
void TfrmGraph::ScrollHook()
{
    if (WheelOff)
        return;
    if (ModifierState == 1) {
        YMin = Chart1->yAxis->range().lower;
        YMax = Chart1->yAxis->range().upper;
    }
    for (QCPAxisRect* band : Bands)
        band->axis(QCPAxis::atLeft)->setRange(-0.5, 1.5);
}

// Works from the stored view and not from a history, so several zooms are undone in one go. A
// hidden scroll bar may still hold an old value, so 0 is used then.
void TfrmGraph::UndoZoom()
{
    ShowWindowAt(sbData->isVisible() ? sbData->value() : 0);
    Chart1->yAxis->setRange(YMin, YMax);
    Chart1->replot();
}

// The modifiers choose what a wheel step changes: none the span and the Y maximum, Ctrl only the
// span, Shift only the maximum. With Alt or Ctrl+Shift neither changes, but the view still returns
// to the start of the data.
void TfrmGraph::WheelStep(int delta)
{
    const bool up = delta > 0;
    const bool span = ModifierState == 0 || ModifierState == 1;
    const bool yMax = ModifierState == 0 || ModifierState == 3;
    if (span)
        StepSpan(Span, TimeType, up);
    if (yMax) {
        YMax = StepYMax(YMax, YMin, up);
        Chart1->yAxis->setRange(YMin, YMax);
    }
    RefreshRange();
}

void TfrmGraph::StoreModifiers(Qt::KeyboardModifiers m)
{
    const bool ctrl = m & Qt::ControlModifier, shift = m & Qt::ShiftModifier, alt = m & Qt::AltModifier;
    // The codes are 0 none, 1 Ctrl, 2 Alt, 3 Shift and 4 Ctrl with Shift. Alt counts only without
    // the other two, so Ctrl+Alt gives 1.
    ModifierState = ctrl && shift ? 4 : ctrl ? 1 : shift ? 3 : alt ? 2 : 0;
}

// Removes the series and the list item before the row that points to them. The selection is taken
// once beforehand; it may then hold pointers to deleted items, but they are only compared, never
// followed.
void TfrmGraph::DeleteSelected()
{
    const QList<QTreeWidgetItem*> selected = vst->selectedItems();
    for (auto it = Rows.begin(); it != Rows.end();) {
        if (selected.contains((*it)->Item)) {
            Chart1->removeGraph((*it)->Series);
            delete (*it)->Item;
            it = Rows.erase(it);
        } else {
            ++it;
        }
    }
    RenumberRows();
    RebuildAxes();
    RefreshRange();
}

// Like DeleteSelected for all rows, without renumbering, as the list is empty afterwards.
// DataRange then finds no data, so the chart stays at the last DataStart.
void TfrmGraph::ClearChannels()
{
    for (auto& row : Rows) {
        Chart1->removeGraph(row->Series);
        delete row->Item;
    }
    Rows.clear();
    RebuildAxes();
    RefreshRange();
}

void TfrmGraph::ApplyTimeFormat()
{
    QSharedPointer<graphcfg::TTimeTicker> ticker(new graphcfg::TTimeTicker);
    ticker->setDateTimeFormat(QtDateTimeFormat(TimeFormat));
    // Must stay UTC to match ChartKey, which adds no zone offset; local time would shift every
    // label.
    ticker->setDateTimeSpec(Qt::UTC);
    Chart1->xAxis->setTicker(ticker);
}

// Gives the present settings in the form the dialog edits, with typed numbers as text.
// ApplySettings takes the same structure back.
TGraphCfgValues TfrmGraph::SettingsValues() const
{
    TGraphCfgValues v;
    v.YMax = Q(FixedText(YMax, 2));
    v.YMin = Q(FixedText(YMin, 2));
    v.Hours = QString::number(Span.Hours);
    v.Minutes = QString::number(Span.Minutes);
    v.Seconds = QString::number(Span.Seconds);
    v.DigitalShare = QString::number(DigitalShare);
    v.TimeType = TimeType;
    v.TimeFormat = Q(TimeFormat);
    v.PointShow = PointShow;
    v.LineWidth = LineWidth;
    v.PointSize = PointSize;
    return v;
}

// Checks both Y limits before changing anything, so a bad number leaves the whole window as it
// was. The bands are then rebuilt because the digital share may differ, and the range is refreshed
// because the span may.
void TfrmGraph::ApplySettings(const TGraphCfgValues& v)
{
    // Read as every other dialog reads a typed number: "2,5" is 2.5.
    double yMax = 0, yMin = 0;
    const bool okMax = ReadRealText(v.YMax.toStdString(), yMax);
    const bool okMin = ReadRealText(v.YMin.toStdString(), yMin);
    if (!okMax || !okMin) {
        // Names the text that failed; when both did, the maximum.
        ShowError(QString("'%1' is not a valid floating point value").arg(okMax ? v.YMin : v.YMax));
        return;
    }
    YMax = yMax;
    YMin = yMin;
    Chart1->yAxis->setRange(YMin, YMax);
    // Text that is not a whole number falls back to 0 hours, 1 minute and 0 seconds, the same span
    // the window starts with.
    Span.Hours = IntOr(v.Hours, 0);
    Span.Minutes = IntOr(v.Minutes, 1);
    Span.Seconds = IntOr(v.Seconds, 0);
    // Values outside the range are pulled to its nearest end: a width of 9 becomes 5.
    LineWidth = std::clamp(v.LineWidth, 1, 5);
    PointSize = std::clamp(v.PointSize, 1, 10);
    TimeFormat = v.TimeFormat.toStdString();
    ApplyTimeFormat();
    PointShow = v.PointShow;
    TimeType = v.TimeType;
    DigitalShare = std::min(IntOr(v.DigitalShare, 30), 100);
    for (auto& row : Rows) {
        const QColor colour = ColorOf(row->Colour);
        row->Series->setPen(QPen(colour, LineWidth));
        row->Series->setScatterStyle(PointShow ? QCPScatterStyle(QCPScatterStyle::ssSquare, colour, colour, PointSize)
                                               : QCPScatterStyle(QCPScatterStyle::ssNone));
    }
    RebuildAxes();
    RefreshRange();
}

void TfrmGraph::SetRowColour(TRow& row, const QColor& c)
{
    // Red takes the low byte, then green, then blue: red 255, green 128, blue 0 give 255 + 128 *
    // 256 = 33023.
    row.Colour = unsigned(c.red()) | unsigned(c.green()) << 8 | unsigned(c.blue()) << 16;
    row.Item->setBackground(1, c);
    // The pen is copied and recoloured, so the line keeps its width.
    QPen pen = row.Series->pen();
    pen.setColor(c);
    row.Series->setPen(pen);
    QCPScatterStyle ss = row.Series->scatterStyle();
    ss.setBrush(c);
    row.Series->setScatterStyle(ss);
    // A digital channel's band draws its axis in the row's colour, so the bands have to be made
    // anew.
    RebuildAxes();
    Chart1->replot();
}

void TfrmGraph::SettingsClick()
{
    // The settings dialog is bound by whoever provides it; without one the button does nothing.
    if (!ShowSettingsDialog)
        return;
    ShowSettingsDialog(SettingsValues(), FTexts, [this](const TGraphCfgValues& values) { ApplySettings(values); });
}

// The index counts from 1 in the order of the save dialog's filters: 1 writes a bitmap, any other
// value a PDF.
bool TfrmGraph::SaveImage(const QString& path, int filterIndex)
{
    return graphcfg::SaveChartImage(Chart1, path, filterIndex == 1 ? graphcfg::ikBmp : graphcfg::ikPdf);
}

void TfrmGraph::SaveFileClick()
{
    // The window is kept for its last folder.
    OpenKeptForAnswer(SaveDialog1, this, [this](int rc) {
        if (rc != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty())
            return;
        // indexOf counts from 0 and gives -1 for an unknown filter, so the result is 1 or 2 for
        // the two filters and 0 otherwise, which SaveImage treats as PDF.
        const int index = int(SaveDialog1->nameFilters().indexOf(SaveDialog1->selectedNameFilter())) + 1;
        if (!SaveImage(SaveDialog1->selectedFiles().first(), index))
            ShowError(QString("%1: cannot be written").arg(SaveDialog1->selectedFiles().first()));
    });
}

void TfrmGraph::CopyBitmap()
{
    // Most changes only queue a replot; drawing now makes sure that the copied picture is up to
    // date.
    Chart1->replot();
    QApplication::clipboard()->setPixmap(Chart1->toPixmap());
}

// Puts the chart on the clipboard as PDF data. The chart writes a PDF only to a named file, so a
// temporary one is used, which is removed on return. If a step fails, the clipboard keeps what it
// had.
void TfrmGraph::CopyVector()
{
    QTemporaryFile tmp;
    if (!tmp.open())
        return;
    // Closing keeps the file and its name, and lets savePdf open it again by that name.
    tmp.close();
    Chart1->replot();
    if (!Chart1->savePdf(tmp.fileName()))
        return;
    QFile f(tmp.fileName());
    if (!f.open(QIODevice::ReadOnly))
        return;
    auto* mime = new QMimeData;
    mime->setData("application/pdf", f.readAll());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
}

void TfrmGraph::ListToggle(bool shown)
{
    vst->setVisible(shown);
}

// Watches keys, pointer and presses for the whole window and passes everything on except the "."
// key.
bool TfrmGraph::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(event);
        StoreModifiers(k->modifiers());
        // The "." key deletes the selected channels wherever the focus is among the watched
        // widgets. Returning true ends the event here; passed on, it could reach a parent that is
        // watched too and delete again.
        if (event->type() == QEvent::KeyPress && k->text() == ".") {
            DeleteSelected();
            return true;
        }
        break;
    }
    case QEvent::Enter:
        if (watched == Chart1)
            WheelOff = false;
        break;
    case QEvent::Leave:
        if (watched == Chart1)
            WheelOff = true;
        break;
    case QEvent::MouseButtonPress:
        if (watched == vst->viewport()) {
            WheelOff = true;
            auto* m = static_cast<QMouseEvent*>(event);
            // The pressed row becomes current without changing the selection, which is left to the
            // tree's own handling, so Ctrl and Shift clicks still work.
            if (QTreeWidgetItem* item = vst->itemAt(m->pos()))
                vst->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            BringToFront(this);
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// OnClose runs first, while the channels are still in place. They are then cleared, so a closed
// window holds no more pointers to recorder data.
void TfrmGraph::closeEvent(QCloseEvent* e)
{
    if (OnClose)
        OnClose(this);
    ClearChannels();
    QWidget::closeEvent(e);
}

// Accepts only drags that start in a channel tree of this program. A drag from another program has
// no source object, so the cast gives null and it is ignored.
void TfrmGraph::dragEnterEvent(QDragEnterEvent* e)
{
    if (qobject_cast<TChannelTree*>(e->source()))
        e->acceptProposedAction();
    else
        e->ignore();
}

// Checks the source again, then adds the tree's selected records; the drag itself carries no data
// that is read here.
void TfrmGraph::dropEvent(QDropEvent* e)
{
    auto* tree = qobject_cast<TChannelTree*>(e->source());
    if (!tree) {
        e->ignore();
        return;
    }
    AddChannels(tree->SelectedRecords());
    e->acceptProposedAction();
}

}  // namespace vqx::analyser
