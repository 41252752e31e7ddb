// The grid screen library: its identity, its icon and its two factories.
#include "GridInterface.h"

#include <QPainter>

namespace grid {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of a small table.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.fillRect(QRect(2, 4, 28, 24), QColor(128, 128, 128));
    p.fillRect(QRect(2, 4, 28, 6), QColor(0, 0, 128));
    p.setPen(Qt::white);
    for (int y = 10; y <= 28; y += 6)
        p.drawLine(2, y, 29, y);
    p.drawLine(12, 4, 12, 27);
    p.drawLine(21, 4, 21, 27);
    return icon;
}

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_GRID,
    .Name = "Grid",
    .Version = "1.0.0.1",
    .Description = "Grid Plugin Library",
    .TypeName = "Grid",
    .Date = "2009.04.08",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace grid

PINZ_PLUGIN_FACTORIES(TPinzVqx, grid::kLibrary)
