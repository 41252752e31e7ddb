#pragma once
// Identity of the Modbus master library.
#include "PinzVqx.h"

namespace mbm {
extern const TPinzLibraryInfo kLibrary;
}
