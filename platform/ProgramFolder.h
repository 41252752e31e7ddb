#pragma once
#include <string>

namespace vqx {

// Folder of the running executable, with a trailing "/". Plug-in libraries get the main
// program's folder this way too. Tests may point it elsewhere.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);  // empty: back to the executable's folder

}  // namespace vqx
