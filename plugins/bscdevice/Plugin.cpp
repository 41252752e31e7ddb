// The BSC device library: its identity and its two factories.
#include "ClsInterface.h"

namespace bscdev {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_BSC_DEVICE,
    .Name = "BSC",
    .Version = "1.0.0.1",
    .Description = "BSC Protocol Plugin Library",
    .TypeName = "BSC Protocol Plugin Library",
    .Date = "2010.12.27",
    .CreateEntry = &CreateEntry,
};

}  // namespace bscdev

PINZ_PLUGIN_FACTORIES(TPinzVqx, bscdev::kLibrary)
