// The TCP/IP port library: its identity, its icon and its two factories.
#include "Library.h"

#include "ClsInterface.h"

#include <QImage>

namespace tcpip {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

TBitmap* MakeIcon() { return new QImage(DrawPortPicture(16, 16)); }

}  // namespace

const TPinzLibraryInfo kLibrary{
    .Type = PT_TCPIP,
    .Name = "TCP/IP",
    .Version = "1.0.0.1",
    .Description = "TCP/IP Communication Plugin Library",
    .TypeName = "TCP/IP Communication Plugin Library",
    .Date = "2008.03.17",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .NameWithoutRows = nullptr,
    .MakeIcon = &MakeIcon,
};

}  // namespace tcpip

PINZ_PLUGIN_FACTORIES(TPinzVqx, tcpip::kLibrary)
