/*
 * Draws the tray lamps in code and shows either a still one or a turning cycle. The constructor
 * prepares all pictures once; after that a timer only steps FFrame and swaps the icon, which may
 * be null.
 */
#include "ClsTrayIcons.h"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace vqx::app {

namespace {

// A round lamp with an optional bright sector at angle (degrees) for the running frames.
QIcon Lamp(const QColor& colour, int sector = -1)
{
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::black, 2));
    g.setBrush(colour);
    g.drawEllipse(3, 3, 26, 26);
    if (sector >= 0) {
        g.setPen(Qt::NoPen);
        g.setBrush(colour.lighter(170));
        // Qt measures pie angles in sixteenths of a degree, so 90 * 16 is a quarter of the lamp.
        g.drawPie(3, 3, 26, 26, sector * 16, 90 * 16);
    }
    return QIcon(p);
}

}  // namespace

TTrayIcons::TTrayIcons(QSystemTrayIcon* icon, QObject* parent) : QObject(parent), FIcon(icon), FTimer(new QTimer(this))
{
    Still << Lamp(QColor(128, 128, 128)) << Lamp(QColor(0, 160, 0));
    for (int a = 0; a < 360; a += 90)
        Frames << Lamp(QColor(0, 110, 220), a);
    connect(FTimer, &QTimer::timeout, this, &TTrayIcons::NextFrame);
}

void TTrayIcons::ShowStill(int index)
{
    if (index >= 0 && index < Still.size() && FIcon)
        FIcon->setIcon(Still[index]);
}

void TTrayIcons::SetCycling(bool on, int intervalMs)
{
    // The last frame stays on show until ShowStill replaces it.
    if (!on) {
        FTimer->stop();
        return;
    }
    FFrame = 0;
    if (FIcon)
        FIcon->setIcon(Frames[FFrame]);
    FTimer->start(intervalMs);
}

bool TTrayIcons::Cycling() const
{
    return FTimer->isActive();
}

void TTrayIcons::NextFrame()
{
    // With the four frames made above, 3 wraps to 0; an empty list would divide by zero.
    FFrame = (FFrame + 1) % Frames.size();
    if (FIcon)
        FIcon->setIcon(Frames[FFrame]);
}

}  // namespace vqx::app
