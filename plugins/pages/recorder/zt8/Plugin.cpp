// The first family's image page library: identity, icon and the two factories.
#include "ClsInterface.h"

namespace zt8page {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_RECORDER_ZT8,
    .Name = "ZT8 RecMemBackup",
    .Version = "1.0.0.1",
    .Description = "ZT8 User Logo Download Plugin Library",
    .TypeName = "ZT8 User Logo Download Plugin Library",
    .Date = "2009.03.20",
    .CreateEntry = &CreateEntry,
    .MaxChild = -1,
};

}  // namespace zt8page

PINZ_PLUGIN_FACTORIES(TPinzVqx, zt8page::kLibrary)
