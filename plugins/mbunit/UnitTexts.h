#pragma once
// The unit text that a status word's category and index select; empty for a pair outside the table.
#include <string>

namespace mbunit {

std::string GetUnitText(int category, int index);

}  // namespace mbunit
