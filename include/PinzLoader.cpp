#include "PinzLoader.h"

#include "DynLib.h"
#include "Tracedaq.h"

TCreatePinzInstance PinzCreateFunc = nullptr;
TDeletePinzInstance PinzDeleteFunc = nullptr;

TModuleHandle LoadDllTable(const char* path, const TLoaderEntry* table)
{
    if (!path)
        return nullptr;
    TModuleHandle h = vqx::LoadLibraryFile(path);
    if (!h)
        return nullptr;
    for (const TLoaderEntry* e = table; e && e->Slot; ++e) {
        void* fn = vqx::LibrarySymbol(h, e->Name);
        if (!fn) {
            vqx::UnloadLibrary(h);
            return nullptr;
        }
        *e->Slot = fn;
    }
    return h;
}

TModuleHandle PINZ_LoadDll(const char* path)
{
    static const TLoaderEntry kTable[] = {
        {"CreatePinzInstance", reinterpret_cast<void**>(&PinzCreateFunc)},
        {"DeletePinzInstance", reinterpret_cast<void**>(&PinzDeleteFunc)},
        {nullptr, nullptr},
    };
    return LoadDllTable(path, kTable);
}

void FreeDllHandle(TModuleHandle* handle)
{
    if (!handle || !*handle)
        return;
    vqx::UnloadLibrary(*handle);
    *handle = nullptr;
}
