// The TCP/IP port library: its identity and its two factories.
#include "ClsInterface.h"

namespace tcpip {
QImage* MakeTcpIcon();
}

namespace {

ClsInterfaceBase* CreateEntry() { return new tcpip::ClsInterface; }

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
    .MakeIcon = &tcpip::MakeTcpIcon,
};

}  // namespace

PINZ_DEFINE_FACTORIES(TPinzVqx, kLibrary)
