// The line graph's navigation: zoom, scroll, the wheel and the mouse on the chart.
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

// Shows one part of the chart and holds it there: Frozen is set and the run button shows the pause
// sign until Chart1UndoZoom or a vertical scroll with ShiftState 1 releases it. PlaceFlowLabels
// comes after both ranges are set, so it works with the new axes.
void TfrmViewer::Chart1Zoom(double keyLo, double keyHi, double valLo, double valHi)
{
    Frozen = true;
    btnDrawRun->setText(QStringLiteral("❚❚"));
    SetTimeRange(keyLo, keyHi);
    SetLeftRange(valLo, valHi);
    if (ShowFlowTagName)
        PlaceFlowLabels();
    RefreshChart();
}

void TfrmViewer::Chart1UndoZoom()
{
    Frozen = false;
    // The axis ends 5% of the span after EndTime: a span of 100 seconds gets 5 seconds of room on
    // the right.
    SetTimeRange(ToKey(StartTime), ToKey(EndTime + 0.05 * (EndTime - StartTime)));
    SetLeftRange(LeftMin, LeftMax);
    if (ShowFlowTagName)
        PlaceFlowLabels();
    btnDrawRun->setText(QStringLiteral("▶"));
    RefreshChart();
}

// Moves the view by a distance in axis units. Time moves only with ViewMode 0, no ListFocus and a
// ShiftState other than 1; in the other cases dKey is ignored and just the value axis moves.
void TfrmViewer::Chart1Scroll(double dKey, double dValue)
{
    Frozen = true;
    btnDrawRun->setText(QStringLiteral("❚❚"));
    if (!ListFocus && ViewMode == 0) {
        if (ShiftState == 1) {
            Chart1->yAxis->moveRange(dValue);
            // The moved range becomes the new LeftMin and LeftMax, so a later undo or wheel step
            // starts from it. The time axis was not touched, so the chart may go on running.
            LeftMax = Chart1->yAxis->range().upper;
            LeftMin = Chart1->yAxis->range().lower;
            Frozen = false;
            btnDrawRun->setText(QStringLiteral("▶"));
        } else {
            const QCPRange r = Chart1->xAxis->range();
            SetTimeRange(r.lower + dKey, r.upper + dKey);
            Chart1->yAxis->moveRange(dValue);
        }
        // The bands keep a fixed value range whatever the scroll: -0.5 to 1.5 leaves half a unit
        // around the levels 0 and 1.
        for (QCPAxisRect* band : FBandRects)
            band->axis(QCPAxis::atLeft)->setRange(-0.5, 1.5);
        if (ShowFlowTagName)
            PlaceFlowLabels();
        RefreshChart();
    } else {
        Chart1->yAxis->moveRange(dValue);
        if (ShowFlowTagName)
            PlaceFlowLabels();
        RefreshChart();
    }
}

// One wheel step changes the length of the time span, the top of the value axis, or both:
// ShiftState 0 does both, 1 only the time, 3 only the top. Format_Idx decides whether the time
// step is a minute or a second.
void TfrmViewer::WheelStep(int delta)
{
    const bool up = delta > 0;
    if (ShiftState == 0 || ShiftState == 1) {
        auto minuteDown = [this] {
            --Min;
            // Below minute 1 an hour is borrowed. With no hour left the minute stays at 1, so
            // stepping down cannot bring the span to zero.
            if (Min < 1) {
                if (Hour > 0) {
                    --Hour;
                    Min = 59;
                } else {
                    Min = 1;
                }
            }
        };
        auto secondDown = [this] {
            --Sec;
            if (Sec < 1) {
                if (Min > 0) {
                    --Min;
                    Sec = 59;
                } else {
                    Sec = 1;
                }
            }
        };
        bool changed = true;
        switch (Format_Idx) {
        case 0:
            if (up) {
                ++Min;
                // Hours are not wrapped here: one step up from 23:59 gives 24:00.
                Hour += Min / 60;
                Min %= 60;
            } else {
                minuteDown();
            }
            break;
        case 1:
            if (up) {
                ++Min;
                Hour = (Hour + Min / 60) % 24;
                Min %= 60;
            } else {
                minuteDown();
            }
            break;
        case 2:
        case 3:
            if (up) {
                ++Sec;
                // The carry runs from seconds to hours, and each quotient is taken before its
                // remainder overwrites it: 0:59:59 becomes second 60, then minute 60 and second 0,
                // then 1:00:00.
                Min += Sec / 60;
                Sec %= 60;
                Hour = (Hour + Min / 60) % 24;
                Min %= 60;
            } else {
                secondDown();
            }
            break;
        default: changed = false; break;
        }
        if (changed) {
            // The left edge stays where it is and the right edge is worked out from it. Both are
            // stored, so Chart1UndoZoom returns to this span.
            const TDateTime lo = FromKey(Chart1->xAxis->range().lower);
            const TDateTime hi = AddTime(Hour, Min, Sec, lo);
            SetTimeRange(ToKey(lo), ToKey(hi));
            StartTime = lo;
            EndTime = hi;
        }
    }
    if (ShiftState == 0 || ShiftState == 3) {
        if (up) {
            LeftMax += 1;
        } else {
            LeftMax -= 1;
            // The top must stay above the bottom: with LeftMin 0 and LeftMax 1 a step down is
            // taken back.
            if (LeftMax <= LeftMin)
                LeftMax += 1;
        }
        SetLeftRange(LeftMin, LeftMax);
    }
    RefreshChart();
}

// Decides what the drag will be, for ChartMouseMove and ChartMouseRelease: FDragButton 3 moves a
// flow label, 1 draws a zoom rectangle, 2 scrolls. Labels are tested first, so a label under the
// pointer wins over the rectangle.
void TfrmViewer::ChartMousePress(QMouseEvent* e)
{
    ListFocus = false;
    raise();
    SelectRuiNode();
    ShiftStateFrom(e->modifiers());
    const QPoint pos = e->position().toPoint();
    FDragStart = FDragLast = pos;
    FDragButton = 0;
    if (e->button() == Qt::LeftButton) {
        for (TLinkIOData2* r : Rows) {
            QCPItemText* L = r->FlowLabel.Item;
            if (L && L->visible() && L->selectTest(pos, false) >= 0 && L->selectTest(pos, false) < 1) {
                FDragLabel = r;
                FDragButton = 3;
                return;
            }
        }
        if (ViewMode == 0) {
            FDragButton = 1;
            if (!FRubber)
                FRubber = new QRubberBand(QRubberBand::Rectangle, Chart1);
            FRubber->setGeometry(QRect(pos, QSize()));
            FRubber->show();
        }
    } else if (e->button() == Qt::RightButton) {
        FDragButton = 2;
    }
}

void TfrmViewer::ChartMouseMove(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (FDragButton == 3 && FDragLabel) {
        FDragLabel->FlowLabel.Left += pos.x() - FDragLast.x();
        OnFlowLabelDragging(FDragLabel);
        Chart1->replot(QCustomPlot::rpQueuedReplot);
    } else if (FDragButton == 1 && FRubber) {
        FRubber->setGeometry(QRect(FDragStart, pos).normalized());
    } else if (FDragButton == 2 && pos != FDragLast) {
        // Old place minus new place makes the chart follow the pointer: dragging from key 50 to
        // key 52 gives -2, and a range of 0 to 100 becomes -2 to 98.
        const double dKey = Chart1->xAxis->pixelToCoord(FDragLast.x()) - Chart1->xAxis->pixelToCoord(pos.x());
        const double dValue = Chart1->yAxis->pixelToCoord(FDragLast.y()) - Chart1->yAxis->pixelToCoord(pos.y());
        Chart1Scroll(ViewMode == 0 && ShiftState != 1 ? dKey : 0, dValue);
    }
    FDragLast = pos;
    if (FCursorActive)
        ChartTool1Change(pos.x(), pos.y());
}

void TfrmViewer::ChartMouseRelease(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const int button = FDragButton;
    // Cleared before the handlers below run, so a mouse event they cause finds no drag in
    // progress.
    FDragButton = 0;
    if (button == 3 && FDragLabel) {
        OnFlowLabelDragged(FDragLabel);
        FDragLabel = nullptr;
        RefreshChart();
        NotifyChanged();
    } else if (button == 1) {
        if (FRubber)
            FRubber->hide();
        const QPoint d = pos - FDragStart;
        // Both sides must exceed 4 pixels. A drag of 10 by 3 does nothing, while 20 by -10 undoes
        // the zoom. Pixels grow downwards, so the release point gives the lower value and the
        // start point the upper one.
        if (d.x() > 4 && d.y() > 4) {
            Chart1Zoom(Chart1->xAxis->pixelToCoord(FDragStart.x()), Chart1->xAxis->pixelToCoord(pos.x()),
                       Chart1->yAxis->pixelToCoord(pos.y()), Chart1->yAxis->pixelToCoord(FDragStart.y()));
        } else if (d.x() < -4 || d.y() < -4) {
            // A rectangle drawn up or to the left undoes the zoom.
            Chart1UndoZoom();
        }
    } else if (button == 2 && (pos - FDragStart).manhattanLength() < 3) {
        // A right press that ended less than 3 pixels from its start counts as a click and opens
        // the menu.
        pm1->popup(Chart1->mapToGlobal(pos));
    }
}

}  // namespace rgraph
