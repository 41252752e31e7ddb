/*
 * Paints a small display from named text variables and passes mouse and drop events on to
 * callbacks. The setters only store a value and request a repaint; paintEvent reads everything
 * afresh and scales one fixed stage to the widget. Each callback may be unset, and is tested
 * before it is called.
 */
#include "PanelMovie.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

namespace panel {

int MovieColor(const std::string& text, int fallback)
{
    // At least one character must follow the prefix: a bare "0x" would otherwise parse as black.
    if (text.size() < 3 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0))
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + 2, &end, 16);
    // Parsing must reach the end of the text, so "0x12G" gives the fallback. The mask drops a
    // leading byte: "0x00FF80FF" gives 0xFF80FF.
    return *end == 0 ? int(v & 0xFFFFFF) : fallback;
}

namespace {
QColor Rgb(int rrggbb) { return QColor((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }
}  // namespace

TPanelMovie::TPanelMovie(QWidget* parent) : QWidget(parent)
{
    setObjectName("sfPanel");
    setAcceptDrops(true);
    setFocusPolicy(Qt::ClickFocus);
    m_vars["BottomColor"] = "0x808080";
}

void TPanelMovie::SetVariable(const std::string& name, const std::string& value)
{
    m_vars[name] = value;
    update();
}

std::string TPanelMovie::GetVariable(const std::string& name) const
{
    // Looking up with find adds no entry; an unknown name reads as empty text.
    auto it = m_vars.find(name);
    return it == m_vars.end() ? std::string() : it->second;
}

void TPanelMovie::SetBackgroundColor(int rrggbb)
{
    m_background = rrggbb & 0xFFFFFF;
    update();
}

void TPanelMovie::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Filled before the transform, so the margins beside the stage get the background too.
    p.fillRect(rect(), Rgb(m_background));
    // The stage keeps its 140 x 40 proportions, centred.
    const double s = std::min(width() / 140.0, height() / 40.0);
    // Shifting comes before scaling, so the offset is in widget pixels. At 280 x 100, s is 2 and
    // the stage moves down by 10.
    p.translate((width() - 140 * s) / 2, (height() - 40 * s) / 2);
    p.scale(s, s);
    p.fillRect(QRectF(0, 34, 140, 6), Rgb(MovieColor(GetVariable("BottomColor"), 0x808080)));
    p.setPen(Qt::white);
    QFont small("Tahoma");
    // Font sizes are in stage units and grow with the scale: 6 becomes 12 at s = 2.
    small.setPixelSize(6);
    p.setFont(small);
    p.drawText(QRectF(2, 1, 136, 8), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(GetVariable("txtTime")));
    QFont unit("Tahoma");
    unit.setPixelSize(8);
    p.setFont(unit);
    p.drawText(QRectF(112, 12, 26, 20), Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(GetVariable("txtUnit")));
    QFont big("Tahoma");
    big.setPixelSize(20);
    big.setBold(true);
    p.setFont(big);
    p.drawText(QRectF(2, 9, 108, 24), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(GetVariable("txtValue")));
}

void TPanelMovie::mousePressEvent(QMouseEvent* e)
{
    // A right press ends here, so neither callback sees it.
    if (e->button() == Qt::RightButton) {
        e->accept();  // the movie's own menu never opens
        return;
    }
    if (e->button() == Qt::LeftButton && OnMoveWindow)
        OnMoveWindow(e);
    if (OnMouseDown)
        OnMouseDown();
}

void TPanelMovie::mouseMoveEvent(QMouseEvent* e)
{
    // Move events carry no single button; the held ones are in buttons().
    if ((e->buttons() & Qt::LeftButton) && OnMoveWindow)
        OnMoveWindow(e);
}

void TPanelMovie::mouseReleaseEvent(QMouseEvent* e)
{
    // On release it is the reverse: buttons() no longer holds the released button, button() names
    // it.
    if (e->button() == Qt::LeftButton && OnMoveWindow)
        OnMoveWindow(e);
}

void TPanelMovie::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

void TPanelMovie::dragEnterEvent(QDragEnterEvent* e)
{
    // Without an AcceptDrop callback every drag is refused.
    if (AcceptDrop && AcceptDrop(e))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TPanelMovie::dragMoveEvent(QDragMoveEvent* e)
{
    if (AcceptDrop && AcceptDrop(e))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TPanelMovie::dropEvent(QDropEvent* e)
{
    // The drop is checked once more, and Drop receives no event, so the data can be examined only
    // in AcceptDrop.
    if (AcceptDrop && AcceptDrop(e)) {
        e->acceptProposedAction();
        if (Drop)
            Drop();
    }
}

}  // namespace panel
