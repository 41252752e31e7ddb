#pragma once
// Loading of plug-in libraries and binding of their factories by name.
#include "PinzVqx.h"

using TModuleHandle = void*;

// One entry of a loader's function table; the table ends with an entry whose Slot is null.
struct TLoaderEntry {
    const char* Name;
    void** Slot;
};

// Loads the library at path and binds each name of the table into its slot. A missing name
// unloads the library and answers null. A path ending in ".dll" is looked up as ".so".
TModuleHandle LoadDllTable(const char* path, const TLoaderEntry* table);

// The factories bound by the last successful PINZ_LoadDll of this module; callers copy them at once.
extern TCreatePinzInstance PinzCreateFunc;
extern TDeletePinzInstance PinzDeleteFunc;

// Loads a plug-in library and binds CreatePinzInstance and DeletePinzInstance.
TModuleHandle PINZ_LoadDll(const char* path);

// Unloads the library when the handle is set; leaves the handle null.
void FreeDllHandle(TModuleHandle* handle);
