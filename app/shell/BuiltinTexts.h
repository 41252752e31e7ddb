#pragma once
#include <string>

namespace vqx::app {

// Entry index of the form's own "Main" texts; empty outside the table.
std::string BuiltinMainText(int index);

}  // namespace vqx::app
