/*
 * Binds the exports of the script runner and script editor libraries to function pointers. Each
 * loader passes LoadDllTable a table ended by a null pair, and the two that serve the process-wide
 * pointers fill locals first and assign them only once a module came back. Those pointers are null
 * until a load succeeds, so test them before a call. FreeLuaDll does not reset them, so they must
 * not be called once the library is unloaded.
 */
#include "LuaRunner.h"

#include "DynLib.h"
#include "PinzLoader.h"

namespace mbdev {

TCreateLuaRunner CreateLuaRunner = nullptr;
TDeleteLuaRunner DeleteLuaRunner = nullptr;
TEditLuaScriptText EditLuaScriptText = nullptr;
TEditLuaScriptFile EditLuaScriptFile = nullptr;
TDeleteLuaSynEdit DeleteLuaSynEdit = nullptr;

// The loader binds into these first: a library lacking one export leaves the pointers in use as
// they were.
void* LoadLuaRunnerFactories(const char* path, TCreateLuaRunner& create, TDeleteLuaRunner& destroy)
{
    // No binding from an earlier load stays in the caller's variables; success is told by the
    // returned handle.
    create = nullptr;
    destroy = nullptr;
    const TLoaderEntry table[] = {
        {"CreateLuaRunner", reinterpret_cast<void**>(&create)},
        {"DeleteLuaRunner", reinterpret_cast<void**>(&destroy)},
        {nullptr, nullptr},
    };
    return LoadDllTable(path, table);
}

void* LoadLuaRunnerDll(const char* path)
{
    TCreateLuaRunner create = nullptr;
    TDeleteLuaRunner destroy = nullptr;
    const TLoaderEntry table[] = {
        {"CreateLuaRunner", reinterpret_cast<void**>(&create)},
        {"DeleteLuaRunner", reinterpret_cast<void**>(&destroy)},
        {nullptr, nullptr},
    };
    TModuleHandle module = LoadDllTable(path, table);
    if (!module)
        return nullptr;
    // Both change together, so a runner is not created by one library and deleted by another.
    CreateLuaRunner = create;
    DeleteLuaRunner = destroy;
    return module;
}

void* LoadLuaEditDll(const char* path)
{
    TEditLuaScriptText text = nullptr;
    TEditLuaScriptFile file = nullptr;
    TDeleteLuaSynEdit del = nullptr;
    const TLoaderEntry table[] = {
        {"EditLuaScriptText", reinterpret_cast<void**>(&text)},
        {"EditLuaScriptFile", reinterpret_cast<void**>(&file)},
        {"DeleteLuaSynEdit", reinterpret_cast<void**>(&del)},
        {nullptr, nullptr},
    };
    TModuleHandle module = LoadDllTable(path, table);
    if (!module)
        return nullptr;
    EditLuaScriptText = text;
    EditLuaScriptFile = file;
    DeleteLuaSynEdit = del;
    return module;
}

void FreeLuaDll(void** handle) { FreeDllHandle(handle); }

int LuaDllHandles(const char* path) { return path ? vqx::OpenLibraryHandles(path) : 0; }

}  // namespace mbdev
