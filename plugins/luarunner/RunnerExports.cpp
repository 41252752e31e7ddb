// The runner library's two exports: every runner calls its script in a worker process.
#include "ClsWorkerRunner.h"

#include <new>

extern "C" __attribute__((visibility("default"))) TLuaRunner* CreateLuaRunner()
{
    return new (std::nothrow) luarun::TWorkerRunner;
}

extern "C" __attribute__((visibility("default"))) void DeleteLuaRunner(TLuaRunner* runner)
{
    delete static_cast<luarun::TWorkerRunner*>(runner);
}
