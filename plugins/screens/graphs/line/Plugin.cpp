// The line graph library: its identity, its icon and its two factories.
#include "ClsInterface.h"

#include <QPainter>

namespace rgraph {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of a chart with two lines.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before the painter draws on it.
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(2, 2, 28, 28), QColor(20, 20, 20));
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(5, 4, 5, 27);
    p.drawLine(5, 27, 29, 27);
    p.setPen(QPen(QColor(0, 255, 255), 2));
    // Image y grows downwards: the step from (16, 18) to (21, 8) draws a rising line.
    p.drawPolyline(QPolygon({QPoint(6, 22), QPoint(11, 14), QPoint(16, 18), QPoint(21, 8), QPoint(28, 12)}));
    p.setPen(QPen(QColor(255, 0, 255), 2));
    p.drawPolyline(QPolygon({QPoint(6, 25), QPoint(12, 24), QPoint(18, 20), QPoint(24, 22), QPoint(28, 18)}));
    return icon;
}

}  // namespace

// A const object at namespace scope has internal linkage by default. This declaration, placed
// before the definition, gives kLibrary external linkage, so it can be named from other
// translation units.
extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_LINE_GRAPH,
    .Name = "Line Graph",
    .Version = "1.5.2.35",
    .Description = "Runtime Line Graph Plugin Library",
    .TypeName = "Line Graph",
    .Date = "2010.03.04",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace rgraph

PINZ_PLUGIN_FACTORIES(TPinzVqx, rgraph::kLibrary)
