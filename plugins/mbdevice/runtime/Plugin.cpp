// The Modbus device library: its identity and its two factories.
#include "ClsInterface.h"

namespace mbdev {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_MODBUS_DEVICE,
    .Name = "ModBus Device",
    .Version = "1.0.0.1",
    .Description = "ModBus Device Plugin Library",
    .TypeName = "ModBus Device Plugin Library",
    .Date = "2008.03.17",
    .CreateEntry = &CreateEntry,
};

}  // namespace mbdev

PINZ_PLUGIN_FACTORIES(TPinzVqx, mbdev::kLibrary)
