#pragma once
// Identity of the DAQ pin library.
#include "PinzVqx.h"

namespace daqpin {
extern const TPinzLibraryInfo kLibrary;
}
