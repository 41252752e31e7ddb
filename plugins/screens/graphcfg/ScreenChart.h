#pragma once
// The chart of a graph screen: a QCustomPlot that draws the screen's overlay after every paint
// (and into every exported picture), hands the mouse to the screen and takes tags dropped from
// the host's DAQ list. A hook left empty leaves the event to QCustomPlot.
#include <qcustomplot.h>

#include <functional>

namespace graphcfg {

class TScreenChart : public QCustomPlot {
    Q_OBJECT
public:
    using QCustomPlot::QCustomPlot;
    // Draws what the screen lays over the plot (data panel, value flags, cursor labels).
    std::function<void(QPainter&)> AfterDraw;
    std::function<void(QMouseEvent*)> MousePress, MouseMove, MouseRelease;
    std::function<void(QWheelEvent*)> Wheel;
    std::function<void()> MouseEnter, MouseLeave;
    // Whether the dragged data is something the screen takes; Drop then takes it.
    std::function<bool(QDropEvent*)> AcceptDrop;
    std::function<void(QDropEvent*)> Drop;

    // The plot as the operator sees it, overlay and boxes over it included, at the widget's size.
    QPixmap Picture();
    // The same as vectors on a PDF page of the widget's size.
    bool WritePdf(QIODevice* device);

protected:
    // The overlay, then the widgets the screen placed over the plot.
    void DrawOverPlot(QPainter& p);
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

}  // namespace graphcfg
