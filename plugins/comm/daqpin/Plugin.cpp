// The DAQ pin library's two exports.
#include "Library.h"

PINZ_DEFINE_FACTORIES(TPinzVqx, daqpin::kLibrary)
