// The first family's record-memory backup page library: identity and the two factories.
#include "ClsInterface.h"

namespace zt8recpage {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_RECORDER_ZT8,
    .Name = "ZT8 RecMemBackup",
    .Version = "1.0.0.1",
    .Description = "ZT8 Record Memory Backup Plugin Library",
    .TypeName = "ZT8 Record Memory Backup Plugin Library",
    .Date = "2009.03.19",
    .CreateEntry = &CreateEntry,
    .MaxChild = -1,
};

}  // namespace zt8recpage

PINZ_PLUGIN_FACTORIES(TPinzVqx, zt8recpage::kLibrary)
