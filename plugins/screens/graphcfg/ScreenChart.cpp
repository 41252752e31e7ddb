/*
 * Lets a screen hook into a plot widget and exports the plot together with what lies over it. On
 * screen, paintEvent draws the plot and then the overlay, while child widgets paint themselves.
 * Picture and WritePdf have no such help, so both replot and then call DrawOverPlot to add overlay
 * and child widgets.
 */
#include "ScreenChart.h"

#include <QPdfWriter>

namespace graphcfg {

void TScreenChart::DrawOverPlot(QPainter& p)
{
    if (AfterDraw)
        AfterDraw(p);
    // Boxes the screen shows as widgets over the plot (the readout) are part of what is seen.
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // isVisibleTo also holds for a box whose chart is itself not shown at the moment, so
        // exports do not depend on the chart being on screen. Child windows are left out.
        if (w && !w->isWindow() && w->isVisibleTo(this))
            w->render(&p, w->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
}

QPixmap TScreenChart::Picture()
{
    // Replotting at once, not queued, puts the latest data into the picture.
    replot(QCustomPlot::rpImmediateRefresh);
    QPixmap pixmap = toPixmap();
    if (!pixmap.isNull()) {
        QPainter p(&pixmap);
        DrawOverPlot(p);
    }
    return pixmap;
}

bool TScreenChart::WritePdf(QIODevice* device)
{
    replot(QCustomPlot::rpImmediateRefresh);
    QPdfWriter pdf(device);
    // One widget pixel becomes one point, and 72 dots per inch makes one point one painter unit.
    // An 800 by 600 widget gives an 800 by 600 point page, so overlay coordinates fit unchanged.
    pdf.setPageSize(QPageSize(size(), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(72);
    QCPPainter p;
    if (!p.begin(&pdf))
        return false;
    p.setMode(QCPPainter::pmVectorized);
    p.setMode(QCPPainter::pmNoCaching);
    toPainter(&p, width(), height());
    DrawOverPlot(p);
    return p.end();
}

void TScreenChart::paintEvent(QPaintEvent* e)
{
    // The base class must finish first: its painter has to be closed before another opens on this
    // widget, and the overlay must land on top.
    QCustomPlot::paintEvent(e);
    if (AfterDraw) {
        QPainter p(this);
        AfterDraw(p);
    }
}

// A set hook replaces QCustomPlot's handling, so its own dragging and selection stop unless the
// hook calls for them. The move, release and wheel handlers work alike.
void TScreenChart::mousePressEvent(QMouseEvent* e)
{
    if (MousePress)
        MousePress(e);
    else
        QCustomPlot::mousePressEvent(e);
}

void TScreenChart::mouseMoveEvent(QMouseEvent* e)
{
    if (MouseMove)
        MouseMove(e);
    else
        QCustomPlot::mouseMoveEvent(e);
}

void TScreenChart::mouseReleaseEvent(QMouseEvent* e)
{
    if (MouseRelease)
        MouseRelease(e);
    else
        QCustomPlot::mouseReleaseEvent(e);
}

void TScreenChart::wheelEvent(QWheelEvent* e)
{
    if (Wheel)
        Wheel(e);
    else
        QCustomPlot::wheelEvent(e);
}

// Unlike the button and wheel hooks, this one and MouseLeave run in addition to the base handling.
void TScreenChart::enterEvent(QEnterEvent* e)
{
    QCustomPlot::enterEvent(e);
    if (MouseEnter)
        MouseEnter();
}

void TScreenChart::leaveEvent(QEvent* e)
{
    QCustomPlot::leaveEvent(e);
    if (MouseLeave)
        MouseLeave();
}

void TScreenChart::dragEnterEvent(QDragEnterEvent* e)
{
    if (AcceptDrop && AcceptDrop(e))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TScreenChart::dragMoveEvent(QDragMoveEvent* e)
{
    if (AcceptDrop && AcceptDrop(e))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TScreenChart::dropEvent(QDropEvent* e)
{
    // The data is tested again at the drop itself, and without a Drop hook the event is not
    // accepted.
    if (AcceptDrop && AcceptDrop(e) && Drop) {
        e->acceptProposedAction();
        Drop(e);
    }
}

}  // namespace graphcfg
