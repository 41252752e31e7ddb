// The time tool library: its identity, its icon and its two factories.
#include "ClsInterface.h"

#include <QPainter>

namespace timetool {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// A 32 x 32 picture of a stopwatch.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(32, 32, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    QPainter p(icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(4, 6, 24, 24));
    p.drawLine(16, 18, 16, 10);
    p.drawLine(16, 18, 22, 18);
    p.fillRect(QRect(13, 1, 6, 4), Qt::black);
    return icon;
}

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_TIME_TOOL,
    .Name = "Time Util",
    .Version = "1.0.0.1",
    .Description = "Time Tool Plugin Library",
    .TypeName = "Time Tool Plugin Library",
    .Date = "2011.03.15",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .NameWithoutRows = "Time Tool",
    .MakeIcon = &MakeIcon,
    .MaxChild = 1,
};

}  // namespace timetool

PINZ_PLUGIN_FACTORIES(TPinzVqx, timetool::kLibrary)
