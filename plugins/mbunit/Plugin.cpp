// The Modbus unit library: its identity and its two factories.
#include "ClsInterface.h"

namespace mbunit {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_MODBUS_UNIT,
    .Name = "ModBus Unit",
    .Version = "1.0.0.1",
    .Description = "ModBus Unit Plugin Library",
    .TypeName = "ModBus Unit Plugin Library",
    .Date = "2009.03.23",
    .CreateEntry = &CreateEntry,
};

}  // namespace mbunit

PINZ_PLUGIN_FACTORIES(TPinzVqx, mbunit::kLibrary)
