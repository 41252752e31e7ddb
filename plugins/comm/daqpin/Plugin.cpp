// The DAQ pin library: its identity and its two factories (its icon is the information form's).
#include "Library.h"

#include "ClsInterface.h"

namespace daqpin {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

const TPinzLibraryInfo kLibrary = {
    .Type = PT_DAQ_PIN,
    .Name = "DAQ Pin",
    .Version = "1.0.0.1",
    .Description = "DAQ Interface Plugin Library",
    .TypeName = "DAQ Interface Plugin Library",
    .Date = "2008.03.31",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
};

}  // namespace daqpin

PINZ_PLUGIN_FACTORIES(TPinzVqx, daqpin::kLibrary)
