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

int PageRequestWait(const TPinzVqx* master)
{
    const long long ms = static_cast<long long>(MasterTimeout(master)) + kUnitRequestMarginMs + kPageRequestMarginMs;
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

}  // namespace vqx
