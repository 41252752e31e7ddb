// The Modbus master library: its identity and its two factories (it has no icon).
#include "Library.h"

#include "ClsInterface.h"

namespace mbm {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

const TPinzLibraryInfo kLibrary = {
    .Type = PT_MODBUS_MASTER,
    .Name = "ModBus Master",
    .Version = "1.0.0.1",
    .Description = "ModBus Master Plugin Library",
    .TypeName = "ModBus Master Plugin Library",
    .Date = "2008.03.17",
    .CreateEntry = &CreateEntry,
    .NameFromRow1 = true,
    .NoIcon = true,
};

}  // namespace mbm

PINZ_PLUGIN_FACTORIES(TPinzVqx, mbm::kLibrary)
