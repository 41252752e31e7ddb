#include "DynLib.h"

#include <dlfcn.h>

#include <cstring>
#include <strings.h>

namespace vqx {

namespace {
thread_local std::string g_lastError;
}

std::string NativeLibraryName(const std::string& path)
{
    if (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0)
        return path.substr(0, path.size() - 4) + ".so";
    return path;
}

TModuleHandle LoadLibraryFile(const std::string& path)
{
    std::string name = NativeLibraryName(path);
    // A bare name would make dlopen search the system paths; plug-ins are always files we name.
    if (name.find('/') == std::string::npos)
        name = "./" + name;
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        g_lastError = e ? e : "unknown error";
    }
    return h;
}

void* LibrarySymbol(TModuleHandle module, const char* name)
{
    if (!module || !name)
        return nullptr;
    dlerror();
    void* p = dlsym(module, name);
    if (!p) {
        const char* e = dlerror();
        g_lastError = e ? e : std::string("missing symbol ") + name;
    }
    return p;
}

void UnloadLibrary(TModuleHandle module)
{
    if (module)
        dlclose(module);
}

std::string LastLibraryError() { return g_lastError; }

}  // namespace vqx
