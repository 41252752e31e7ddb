#pragma once
// The script runner and the script editor as the Modbus device libraries load them; the runner
// library and the editor are separate libraries loaded only when present.
#include "LuaScriptRunner.h"

namespace mbdev {

using ::TCreateLuaRunner;
using ::TDAQDataLua;
using ::TDeleteLuaRunner;
using ::TDeleteLuaSynEdit;
using ::TEditLuaScriptFile;
using ::TEditLuaScriptText;
using ::TIODataInfoLua;
using ::TIOSourceInfo;
using ::TLuaRunner;

// Loads the runner library through the SDK's loader (LoadDllTable) and binds its two exports into
// the process-wide pointers below; null when the file or an export is missing. The handle is
// freed with FreeLuaDll.
void* LoadLuaRunnerDll(const char* path);
// The same, binding the two exports into create and destroy only (threads other than the main one).
void* LoadLuaRunnerFactories(const char* path, TCreateLuaRunner& create, TDeleteLuaRunner& destroy);
// Loads the editor library the same way and binds its three exports into the pointers below.
void* LoadLuaEditDll(const char* path);
// Frees a handle that one of the loaders above gave, in the table that counted it (each library
// carries its own copy of the SDK's loader); leaves the handle null.
void FreeLuaDll(void** handle);
// Handles of the library at path that the loaders above hold open.
int LuaDllHandles(const char* path);

extern TCreateLuaRunner CreateLuaRunner;
extern TDeleteLuaRunner DeleteLuaRunner;
extern TEditLuaScriptText EditLuaScriptText;
extern TEditLuaScriptFile EditLuaScriptFile;
extern TDeleteLuaSynEdit DeleteLuaSynEdit;

}  // namespace mbdev
