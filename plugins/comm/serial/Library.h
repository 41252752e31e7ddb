#pragma once
// Identity of the serial port library.
#include "PinzVqx.h"

namespace rs232 {
extern const TPinzLibraryInfo kLibrary;
}
