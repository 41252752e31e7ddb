// The colour-map graph library: its identity, its icon and its two factories.
#include "ClsInterface.h"

#include <QPainter>

namespace rgraphcolor {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of coloured markers beside a scale.
TBitmap* MakeIcon()
{
    // The picture is allocated on the heap and handed to the caller; the local painter ends when
    // the function returns, before the caller can use the image.
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(2, 2, 28, 28), QColor(20, 20, 20));
    const TClsColMap map;
    map.DrawLegend(24, 24, cmHOT, p, 4, 28);
    const std::pair<QPoint, int> marks[] = {{{8, 9}, 250}, {{16, 15}, 170}, {{9, 22}, 90}, {{18, 25}, 200}};
    for (const auto& [c, index] : marks) {
        const TColor col = map.Color(cmJET, index);
        p.setPen(QPen(Qt::white, 1));
        // A TColor keeps red in its lowest byte, then green, then blue: 0x0000FF becomes
        // QColor(255, 0, 0).
        p.setBrush(QColor(int(col & 0xFF), int(col >> 8 & 0xFF), int(col >> 16 & 0xFF)));
        p.drawEllipse(c, 3, 3);
    }
    return icon;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; this declaration, placed
// before the definition, makes kLibrary visible to other translation units.
extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_COLOR_GRAPH,
    .Name = "Color Map Graph",
    .Version = "1.0.0.20",
    .Description = "Runtime Color Map Graph Plugin Library",
    .TypeName = "Color Map Graph",
    .Date = "2011.12.08",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace rgraphcolor

PINZ_PLUGIN_FACTORIES(TPinzVqx, rgraphcolor::kLibrary)
