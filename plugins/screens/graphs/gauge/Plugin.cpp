// The gauge library: its identity, its icon and its two factories.
#include "ClsInterface.h"

#include <QPainter>

namespace rgraphgauge {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of a dial with its green and red arcs.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 150, 150), 2));
    p.setBrush(QColor(30, 30, 30));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(QPen(QColor(0, 200, 0), 3));
    p.drawArc(QRectF(6, 6, 20, 20), 225 * 16, -150 * 16);
    p.setPen(QPen(QColor(230, 0, 0), 3));
    p.drawArc(QRectF(6, 6, 20, 20), 45 * 16, -90 * 16);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(16, 16), QPointF(23, 9));
    return icon;
}

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_GAUGE,
    .Name = "Gauge Graph",
    .Version = "1.0.0.20",
    .Description = "Runtime Gauge Graph Plugin Library",
    .TypeName = "Gauge Graph",
    .Date = "2010.04.23",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace rgraphgauge

PINZ_PLUGIN_FACTORIES(TPinzVqx, rgraphgauge::kLibrary)
