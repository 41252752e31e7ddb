// The Modbus master library's two exports.
#include "Library.h"

PINZ_DEFINE_FACTORIES(TPinzVqx, mbm::kLibrary)
