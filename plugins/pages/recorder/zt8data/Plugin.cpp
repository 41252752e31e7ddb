// The record grid viewer library: identity and the two factories.
#include "ClsInterface.h"

namespace zt8data {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_RECORDER_DATA,
    .Name = "ZT8 RecMemData",
    .Version = "1.0.0.1",
    .Description = "ZT8 Record Data Viewer Plugin Library",
    .TypeName = "ZT8 Record Data Viewer Plugin Library",
    .Date = "2009.03.20",
    .CreateEntry = &CreateEntry,
    .MaxChild = -1,
};

}  // namespace zt8data

PINZ_PLUGIN_FACTORIES(TPinzVqx, zt8data::kLibrary)
