#pragma once
// Dynamic libraries over dlopen. Names that other files carry with ".dll" are looked up as ".so".
#include <string>

namespace vqx {

using TModuleHandle = void*;

// ".dll" at the end of a name (any case) becomes ".so"; other names are kept.
std::string NativeLibraryName(const std::string& path);

// RTLD_NOW | RTLD_LOCAL; null on failure (LastLibraryError() tells why).
TModuleHandle LoadLibraryFile(const std::string& path);
void* LibrarySymbol(TModuleHandle module, const char* name);
void UnloadLibrary(TModuleHandle module);
std::string LastLibraryError();

}  // namespace vqx
