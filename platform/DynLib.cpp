#include "DynLib.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <strings.h>

namespace vqx {

namespace {
thread_local std::string g_lastError;

// Open handles per library. Never destroyed: a thread that ends during the program's exit may
// still close a library after this module's other statics are gone.
struct THandleTable {
    std::mutex Lock;
    std::map<void*, int> Count;
};
THandleTable& Handles()
{
    static THandleTable* const table = new THandleTable;
    return *table;
}
}

std::string NativeLibraryName(const std::string& path)
{
    if (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0)
        return path.substr(0, path.size() - 4) + ".so";
    return path;
}

std::string PluginFileRefusal(const std::string& folder, const std::string& entry, std::string* path)
{
    std::string name = entry;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (!name.empty() && name[0] == '/')
        return "an absolute path";
    if (name.size() >= 2 && name[1] == ':')
        return "an absolute path";
    while (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    if (name.empty() || name == ".")
        return "no file name";
    if (name == ".." || name.compare(0, 3, "../") == 0 || name.find("/../") != std::string::npos ||
        (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0))
        return "a path that leaves the plug-in folder";
    if (name.find('/') != std::string::npos || name.find(':') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return "a path, not a bare file name";
    const std::string full = folder + NativeLibraryName(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(full, ec))
        return "no such file in the plug-in folder " + folder;
    if (path)
        *path = full;
    return {};
}

TModuleHandle LoadLibraryFile(const std::string& path)
{
    std::string name = NativeLibraryName(path);
    // A bare name would make dlopen search the system paths; plug-ins are always files we name.
    if (name.find('/') == std::string::npos)
        name = "./" + name;
    // Plug-in code stays mapped once loaded: closures, queued calls and shared-pointer control
    // blocks made by one plug-in can outlive its instance in another plug-in's objects, and
    // their code must still be there when they run or are released.
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        const char* e = dlerror();
        g_lastError = e ? e : "unknown error";
        return h;
    }
    THandleTable& t = Handles();
    std::lock_guard<std::mutex> l(t.Lock);
    ++t.Count[h];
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
    if (!module)
        return;
    {
        THandleTable& t = Handles();
        std::lock_guard<std::mutex> l(t.Lock);
        auto it = t.Count.find(module);
        if (it != t.Count.end() && --it->second <= 0)
            t.Count.erase(it);
    }
    dlclose(module);
}

int OpenLibraryHandles(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return 0;
    dlclose(h);
    THandleTable& t = Handles();
    std::lock_guard<std::mutex> l(t.Lock);
    auto it = t.Count.find(h);
    return it == t.Count.end() ? 0 : it->second;
}

std::string LastLibraryError() { return g_lastError; }

}  // namespace vqx
