// The serial port library: its identity, its icon and its two factories.
#include "Library.h"

#include "ClsInterface.h"

#include <QImage>

namespace rs232 {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

// The port's tree icon: a small 9-pin connector.
TBitmap* MakeIcon()
{
    auto* icon = new QImage(16, 16, QImage::Format_ARGB32);
    icon->fill(Qt::transparent);
    for (int x = 1; x < 15; ++x)
        for (int y = 4; y < 12; ++y)
            if (x - 1 >= (y - 4) / 3 && 14 - x >= (y - 4) / 3)
                icon->setPixel(x, y, qRgb(70, 90, 130));
    for (int x : {3, 6, 9, 12})
        icon->setPixel(x, 6, qRgb(250, 210, 90));
    for (int x : {5, 8, 11})
        icon->setPixel(x, 9, qRgb(250, 210, 90));
    return icon;
}

}  // namespace

const TPinzLibraryInfo kLibrary = {
    .Type = PT_SERIAL,
    .Name = "RS-232",
    .Version = "1.0.0.1",
    .Description = "Serial Communication Plugin Library",
    .TypeName = "Serial Communication Plugin Library",
    .Date = "2008.03.12",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .MakeIcon = &MakeIcon,
};

}  // namespace rs232

PINZ_PLUGIN_FACTORIES(TPinzVqx, rs232::kLibrary)
