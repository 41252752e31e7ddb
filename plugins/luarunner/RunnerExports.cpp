// The runner library's two exports.
#include "ClsLuaRunner.h"

extern "C" __attribute__((visibility("default"))) TLuaRunner* CreateLuaRunner()
{
    return new luarun::TScriptRunner;
}

extern "C" __attribute__((visibility("default"))) void DeleteLuaRunner(TLuaRunner* runner)
{
    luarun::TScriptRunner::Release(static_cast<luarun::TScriptRunner*>(runner));
}
