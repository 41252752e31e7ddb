/*
 * Turns a raw register number and its limits into row text, dividing both by the same power of ten
 * so that value and range agree.
 */
#include "ClsValueTexts.h"

#include "ClsValueActions.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mbdev {

std::string RegisterValueText(int64_t raw, const TParamValue& v)
{
    if (v.Decimals <= 0)
        return std::to_string(raw);
    // With two decimals, raw 1234 becomes 12.34; a simple value stays 1234 and only its formatting
    // uses the decimals.
    const double x = v.Simple ? static_cast<double>(raw) : static_cast<double>(raw) / std::pow(10.0, v.Decimals);
    return NumberText(x, v.Decimals);
}

std::string RegisterRangeText(const TParamValue& v)
{
    const int d = std::max(v.Decimals, 0);
    double lo = LimitValue(v.Min), hi = LimitValue(v.Max);
    if (!v.Simple && d > 0) {
        lo /= std::pow(10.0, d);
        hi /= std::pow(10.0, d);
    }
    if (lo > hi)
        std::swap(lo, hi);
    return NumberText(lo, d) + " ~ " + NumberText(hi, d);
}

}  // namespace mbdev
