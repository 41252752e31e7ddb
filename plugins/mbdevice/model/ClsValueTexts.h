#pragma once
// The texts a parameter's row shows for its register value and its range, at the value's decimals
// and scale; the number text itself is NumberText's.
#include <cstdint>
#include <string>

namespace mbdev {

struct TParamValue;

// The text a row shows for the register value raw at the value's decimals: scaled by them
// unless the value is simple, whole when it has none.
std::string RegisterValueText(int64_t raw, const TParamValue& value);
// The value's range as "low ~ high" at its decimals, scaled as its register value is.
std::string RegisterRangeText(const TParamValue& value);

}  // namespace mbdev
