#include "PinzLoader.h"

#include "DynLib.h"
#include "Tracedaq.h"

#include <exception>
#include <string>

TCreatePinzInstance PinzCreateFunc = nullptr;
TDeletePinzInstance PinzDeleteFunc = nullptr;

namespace {

// loadFailed tells a library that would not load from one that lacks a name of the table.
TModuleHandle LoadBound(const char* path, const TLoaderEntry* table, bool& loadFailed)
{
    loadFailed = false;
    if (!path)
        return nullptr;
    TModuleHandle h = vqx::LoadLibraryFile(path);
    if (!h) {
        loadFailed = true;
        return nullptr;
    }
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

}  // namespace

TModuleHandle LoadDllTable(const char* path, const TLoaderEntry* table)
{
    bool loadFailed = false;
    return LoadBound(path, table, loadFailed);
}

TModuleHandle PINZ_LoadDll(const char* path)
{
    static const TLoaderEntry kTable[] = {
        {"CreatePinzInstance", reinterpret_cast<void**>(&PinzCreateFunc)},
        {"DeletePinzInstance", reinterpret_cast<void**>(&PinzDeleteFunc)},
        {nullptr, nullptr},
    };
    // A library the loader refuses (no such file, not an object file, unresolved symbols, a
    // constructor that throws) is named in the trace; a missing export only answers null.
    std::string why;
    try {
        bool loadFailed = false;
        TModuleHandle h = LoadBound(path, kTable, loadFailed);
        if (h || !loadFailed)
            return h;
        why = vqx::LastLibraryError();
    } catch (const std::exception& e) {
        why = e.what();
    }
    TRACE_PLACE("PINZ_LoadDll", "PinzLoader");
    TraceMessage(2, "Loading Fail : %s, %s", path ? path : "", why.c_str());
    return nullptr;
}

void FreeDllHandle(TModuleHandle* handle)
{
    if (!handle || !*handle)
        return;
    vqx::UnloadLibrary(*handle);
    *handle = nullptr;
}
