// The record graph viewer library: identity and the two factories.
#include "ClsInterface.h"

namespace zt8graph {

namespace {

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

}  // namespace

extern const TPinzLibraryInfo kLibrary;
const TPinzLibraryInfo kLibrary = {
    .Type = PT_RECORDER_GRAPH,
    .Name = "ZT8 RecMemGraph",
    .Version = "1.0.0.1",
    .Description = "ZT8 Record Memory Graph Plugin Library",
    .TypeName = "ZT8 Record Memory Graph Plugin Library",
    .Date = "2009.04.21",
    .CreateEntry = &CreateEntry,
    .MaxChild = -1,
};

}  // namespace zt8graph

PINZ_PLUGIN_FACTORIES(TPinzVqx, zt8graph::kLibrary)
