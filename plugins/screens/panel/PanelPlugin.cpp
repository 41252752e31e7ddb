// The panel screen library: its identity, its icon and its two factories.
#include "PanelInterface.h"

#include <QPainter>

namespace panel {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of a value panel.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.fillRect(QRect(2, 6, 28, 20), QColor(68, 68, 68));
    p.fillRect(QRect(2, 22, 28, 4), QColor(128, 128, 128));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(3, 7, 25, 14), Qt::AlignRight | Qt::AlignVCenter, "88");
    return icon;
}

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_PANEL,
    .Name = "Panel",
    .Version = "1.0.0.1",
    .Description = "Panel Plugin Library",
    .TypeName = "Panel",
    .Date = "2009.04.08",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace panel

PINZ_PLUGIN_FACTORIES(TPinzVqx, panel::kLibrary)
