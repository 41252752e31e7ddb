#include "LuaRunner.h"

#include <dlfcn.h>

namespace mbdev {

TCreateLuaRunner CreateLuaRunner = nullptr;
TDeleteLuaRunner DeleteLuaRunner = nullptr;
TEditLuaScriptText EditLuaScriptText = nullptr;
TEditLuaScriptFile EditLuaScriptFile = nullptr;
TDeleteLuaSynEdit DeleteLuaSynEdit = nullptr;

void* LoadLuaRunnerDll(const char* path)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    auto create = reinterpret_cast<TCreateLuaRunner>(dlsym(module, "CreateLuaRunner"));
    auto destroy = reinterpret_cast<TDeleteLuaRunner>(dlsym(module, "DeleteLuaRunner"));
    if (!create || !destroy) {
        dlclose(module);
        return nullptr;
    }
    CreateLuaRunner = create;
    DeleteLuaRunner = destroy;
    return module;
}

void* LoadLuaEditDll(const char* path)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    auto text = reinterpret_cast<TEditLuaScriptText>(dlsym(module, "EditLuaScriptText"));
    auto file = reinterpret_cast<TEditLuaScriptFile>(dlsym(module, "EditLuaScriptFile"));
    auto del = reinterpret_cast<TDeleteLuaSynEdit>(dlsym(module, "DeleteLuaSynEdit"));
    if (!text || !file || !del) {
        dlclose(module);
        return nullptr;
    }
    EditLuaScriptText = text;
    EditLuaScriptFile = file;
    DeleteLuaSynEdit = del;
    return module;
}

void FreeDllHandle(void*& module)
{
    if (module)
        dlclose(module);
    module = nullptr;
}

}  // namespace mbdev
