// The serial port library's two exports.
#include "Library.h"

PINZ_DEFINE_FACTORIES(TPinzVqx, rs232::kLibrary)
