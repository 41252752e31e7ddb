/*
 * Bounds a page's wait for one request: two rows of the master's property list, each replaced by a
 * default when unusable, are combined with the frame time and margins.
 */
#include "MasterTimeout.h"
#include "NumberText.h"

#include "PinzVqx.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vqx {

namespace {

// The positive number in the master's row, or fallback.
int PositiveRow(const TPinzVqx* master, int index, int fallback)
{
    // Row 7 needs a Count of at least 8.
    if (!master || !master->PropList || master->PropList->Count <= index)
        return fallback;
    const TPropValue* row = master->PropList->Items[index];
    if (!row)
        return fallback;
    int v = fallback;
    return ReadIntIn(row->Value, 1, INT_MAX, v) == TIntRead::Ok ? v : fallback;
}

}  // namespace

int MasterTimeout(const TPinzVqx* master) { return PositiveRow(master, kMasterTimeoutRow, kDefaultMasterTimeoutMs); }

int MasterAttempts(const TPinzVqx* master) { return PositiveRow(master, kMasterRetryRow, 1); }

int RequestWait(int frameTimeMs, int masterTimeoutMs, int attempts, int marginMs)
{
    // Widened before multiplying, since a large time-out times the attempts can overflow int. For
    // example, 20 + 1000 x 3 + 1000 gives 5020 - 1000 = 4020.
    const long long ms = static_cast<long long>(std::max(0, frameTimeMs)) +
                         static_cast<long long>(std::max(1, masterTimeoutMs)) * std::max(1, attempts) +
                         std::max(0, marginMs);
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

int PageRequestWait(const TPinzVqx* master, int frameTimeMs)
{
    // Without a master and with frame time 0: 1000 x 1 + 2000 = 3000 ms.
    return RequestWait(frameTimeMs, MasterTimeout(master), MasterAttempts(master),
                       kUnitRequestMarginMs + kPageRequestMarginMs);
}

}  // namespace vqx
