// The bar graph library: its identity, its icon and its two factories.
#include "ClsInterface.h"

#include <QPainter>

namespace rgraphbar {

namespace {

// Each call makes a new entry, and the caller receives the raw pointer.
ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of three coloured bars.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.fillRect(QRect(2, 2, 28, 28), QColor(20, 20, 20));
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(5, 27, 28, 27);
    p.drawLine(5, 5, 5, 27);
    const int heights[] = {12, 20, 8};
    for (int i = 0; i < 3; ++i) {
        const TColor c = kBarColors[i];
        // The bars stand on the axis at y = 27: the second starts at x = 15, y = 7 and is 20 high.
        // TColor keeps red in the low byte, so 0x00FFFF unpacks to 255, 255, 0, which is yellow.
        p.fillRect(QRect(8 + i * 7, 27 - heights[i], 5, heights[i]), QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)));
    }
    return icon;
}

}  // namespace

// A const at namespace scope has internal linkage by default; this declaration makes it external.
extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_BAR_GRAPH,
    .Name = "Bar Graph",
    .Version = "1.0.0.20",
    .Description = "Runtime Bar Graph Plugin Library",
    .TypeName = "Bar Graph",
    .Date = "2010.04.23",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace rgraphbar

PINZ_PLUGIN_FACTORIES(TPinzVqx, rgraphbar::kLibrary)
