// The second family's image page library: identity, icon and the two factories.
#include "ClsInterface.h"

namespace zq9page {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_RECORDER_ZQ9,
    .Name = "ZQ9 UserLogo",
    .Version = "1.0.0.1",
    .Description = "ZQ9 User Logo Download Plugin Library",
    .TypeName = "ZQ9 User Logo Download Plugin Library",
    .Date = "2011.06.16",
    .CreateEntry = &CreateEntry,
    .MaxChild = -1,
};

}  // namespace zq9page

PINZ_PLUGIN_FACTORIES(TPinzVqx, zq9page::kLibrary)
