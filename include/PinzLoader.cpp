/*
 * Opens shared libraries, copies their exported functions into pointer slots by name and words the
 * reasons when that fails. LoadBound does the work for both loaders: LoadDllTable takes the
 * caller's table, while PINZ_LoadDll uses a fixed pair of factories and adds the trace line and
 * the reason text. IsObjectFile and NoReaderReason help a caller judge and report such failures,
 * and FreeDllHandle ends a handle's life.
 */
#include "PinzLoader.h"

#include "DynLib.h"
#include "Tracedaq.h"

#include <cstdio>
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
    // Slots are filled as the names resolve, so those ahead of a missing name are already written:
    // use them only with a non-null handle.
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

TModuleHandle PINZ_LoadDll(const char* path, std::string* whyOut)
{
    static const TLoaderEntry kTable[] = {
        {"CreatePinzInstance", reinterpret_cast<void**>(&PinzCreateFunc)},
        {"DeletePinzInstance", reinterpret_cast<void**>(&PinzDeleteFunc)},
        {nullptr, nullptr},
    };
    // A library the loader refuses (no such file, not an object file, unresolved symbols, a
    // constructor that throws) is named in the trace; a missing export only answers null.
    if (whyOut)
        whyOut->clear();
    std::string why;
    try {
        bool loadFailed = false;
        TModuleHandle h = LoadBound(path, kTable, loadFailed);
        // A null path leaves here too, untraced, because loadFailed stays false.
        if (h || !loadFailed)
            return h;
        why = vqx::LastLibraryError();
    } catch (const std::exception& e) {
        why = e.what();
    }
    TRACE_PLACE("PINZ_LoadDll", "PinzLoader");
    TraceMessage(2, "Loading Fail : %s, %s", path ? path : "", why.c_str());
    if (whyOut) {
        // Copying the reason may run out of memory; the caller then still gets a null handle
        // instead of an exception.
        try {
            *whyOut = why.empty() ? "not loaded" : why;
        } catch (...) {
        }
    }
    return nullptr;
}

bool IsObjectFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char magic[4] = {};
    // A file shorter than four bytes fails the count, and the bytes are not compared.
    const bool elf = std::fread(magic, 1, 4, f) == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
                     magic[3] == 'F';
    std::fclose(f);
    return elf;
}

std::string NoReaderReason(const std::vector<TPinzLoadFailure>* failures)
{
    if (!failures || failures->empty())
        return "no installed plug-in reads it";
    if (failures->size() == 1)
        return "the plug-in library " + failures->front().FileName + " could not be loaded: " + failures->front().Why;
    std::string text = "plug-in libraries could not be loaded: ";
    for (size_t i = 0; i < failures->size(); ++i)
        text += (i ? "; " : "") + (*failures)[i].FileName + ": " + (*failures)[i].Why;
    return text;
}

void FreeDllHandle(TModuleHandle* handle)
{
    // Freeing the same handle variable twice unloads once, as the first call nulls it.
    if (!handle || !*handle)
        return;
    vqx::UnloadLibrary(*handle);
    *handle = nullptr;
}
