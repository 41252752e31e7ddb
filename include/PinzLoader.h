#pragma once
// Loading of plug-in libraries and binding of their factories by name.
#include "PinzVqx.h"

#include <string>
#include <vector>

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

// Loads a plug-in library and binds CreatePinzInstance and DeletePinzInstance. When the system
// loader refuses the library (no such file, a library it needs not found, an unresolved symbol, a
// constructor that throws), why gets the loader's reason when given; a library that loads but
// lacks a factory leaves why empty.
TModuleHandle PINZ_LoadDll(const char* path, std::string* why = nullptr);

// A library of a plug-in folder that the system loader refused, with its reason (a library it
// needs that is not found, an unresolved symbol): the plug-in it holds is installed but reads
// nothing.
struct TPinzLoadFailure {
    std::string FileName;
    std::string Why;
};

// True when the file at path is an object file (ELF), so that a load that failed failed for the
// library's own reason; a file that is none is no plug-in library at all.
bool IsObjectFile(const std::string& path);

// Why no plug-in of a folder reads an element's type, for the line that names the element: "no
// installed plug-in reads it", or, when libraries of the folder could not be loaded (the likely
// readers), those libraries with the loader's reasons.
std::string NoReaderReason(const std::vector<TPinzLoadFailure>* failures);

// Unloads the library when the handle is set; leaves the handle null.
void FreeDllHandle(TModuleHandle* handle);
