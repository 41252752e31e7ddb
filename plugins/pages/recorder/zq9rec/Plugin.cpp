// The second family's log-file page library: identity and the two factories.
#include "ClsInterface.h"

namespace zq9rec {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_RECORDER_ZQ9,
    .Name = "ZQ9 RecMemBackup",
    .Version = "1.0.0.1",
    .Description = "ZQ9 Record Memory Backup Plugin Library",
    .TypeName = "ZQ9 Record Memory Backup Plugin Library",
    .Date = "2011.06.16",
    .CreateEntry = &CreateEntry,
    .MaxChild = -1,
};

}  // namespace zq9rec

PINZ_PLUGIN_FACTORIES(TPinzVqx, zq9rec::kLibrary)
