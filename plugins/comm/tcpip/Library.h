#pragma once
// Identity of the TCP/IP port library.
#include "PinzVqx.h"

namespace tcpip {
extern const TPinzLibraryInfo kLibrary;
}
