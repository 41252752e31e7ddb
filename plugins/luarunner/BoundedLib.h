#pragma once
// The library functions of the sandbox that could run long inside one call into C, or swallow the
// runner's stop, replaced by versions that check the runner's deadline as they go.
struct lua_State;

namespace luarun {

// Installs the replacements into the opened base, string, table and coroutine libraries:
// string.find, match, gmatch and gsub (own matcher with a step count), table.insert, remove and
// move (loops with a step count), table.sort (its comparisons become calls the hook sees),
// setmetatable (refuses finalizers), pcall, xpcall, coroutine.resume and close (re-raise a stop).
void InstallBoundedLibrary(lua_State* L);

}  // namespace luarun
