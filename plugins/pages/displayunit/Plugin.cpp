// The display-unit page library: its identity, its icon and its two factories.
#include "ClsInterface.h"

#include <QPainter>

namespace qpx {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of a display showing "88".
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.fillRect(QRect(1, 7, 30, 18), Qt::black);
    p.setPen(QPen(QColor(0, 255, 0), 2));
    for (int x : {5, 18}) {
        p.drawRect(QRect(x, 10, 8, 6));
        p.drawRect(QRect(x, 16, 8, 6));
    }
    return icon;
}

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_DISPLAY_UNIT,
    .Name = "QPX",
    .Version = "1.0.0.1",
    .Description = "Display Unit Set Plugin Library",
    .TypeName = "Display Unit Set Plugin Library",
    .Date = "2011.02.10",
    .CreateEntry = &CreateEntry,
    .MakeIcon = &MakeIcon,
    .MaxChild = -1,
};

}  // namespace qpx

PINZ_PLUGIN_FACTORIES(TPinzVqx, qpx::kLibrary)
