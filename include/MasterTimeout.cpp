#include "MasterTimeout.h"

#include "PinzVqx.h"

#include <climits>
#include <cstdlib>

namespace vqx {

int MasterTimeout(const TPinzVqx* master)
{
    if (!master || !master->PropList || master->PropList->Count <= kMasterTimeoutRow)
        return kDefaultMasterTimeoutMs;
    const TPropValue* row = master->PropList->Items[kMasterTimeoutRow];
    if (!row)
        return kDefaultMasterTimeoutMs;
    char* end = nullptr;
    const long ms = std::strtol(row->Value, &end, 10);
    return end != row->Value && ms > 0 && ms <= INT_MAX ? static_cast<int>(ms) : kDefaultMasterTimeoutMs;
}

}  // namespace vqx
