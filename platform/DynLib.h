#pragma once
// Dynamic libraries over dlopen. Names that other files carry with ".dll" are looked up as ".so".
#include <string>

namespace vqx {

using TModuleHandle = void*;

// ".dll" at the end of a name (any case) becomes ".so"; other names are kept.
std::string NativeLibraryName(const std::string& path);

// RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE; null on failure (LastLibraryError() tells why). A
// loaded library's code stays mapped until the process ends; the handles are still counted.
// A library that a file names (a package entry, a description's page row) is taken only as a
// bare file name inside folder (".\" or "./" before it is allowed). Empty when accepted, and
// *path is then the library's file in folder; otherwise why it is refused.
std::string PluginFileRefusal(const std::string& folder, const std::string& entry, std::string* path);

TModuleHandle LoadLibraryFile(const std::string& path);
void* LibrarySymbol(TModuleHandle module, const char* name);
void UnloadLibrary(TModuleHandle module);
std::string LastLibraryError();
// Handles of the library at path that this module opened and has not closed yet.
int OpenLibraryHandles(const std::string& path);

}  // namespace vqx
