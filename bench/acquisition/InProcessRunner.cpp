// The runner library's two exports over the in-process runner, for the acquisition bench only:
// the yardstick the worker's hand-over is measured against, in the same moment.
#include "ClsLuaRunner.h"

#include <new>

extern "C" __attribute__((visibility("default"))) TLuaRunner* CreateLuaRunner()
{
    return new (std::nothrow) luarun::TScriptRunner;
}

extern "C" __attribute__((visibility("default"))) void DeleteLuaRunner(TLuaRunner* runner)
{
    luarun::TScriptRunner::Release(static_cast<luarun::TScriptRunner*>(runner));
}
