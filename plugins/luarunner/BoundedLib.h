#pragma once
// The library functions of the sandbox that could run long inside one call into C, or swallow the
// runner's stop, replaced by versions that check the runner's deadline as they go.
struct lua_State;

namespace luarun {

// Installs the replacements into the opened base, string, table, utf8 and coroutine libraries:
// string.find, match, gmatch and gsub (own matcher with a step count), string.rep (no loop over
// empty copies), string.format (one conversion at a time, own %q), string.upper, lower and
// reverse, table.insert, remove, move and concat, utf8.len and char (loops that look at the
// clock), string.pack, packsize and unpack (a long format is refused), table.sort (its comparisons
// become calls the hook sees), setmetatable (refuses finalizers), pcall and coroutine.resume
// (re-raise a stop), xpcall (its handler runs in a call of its own, with the hook on),
// coroutine.wrap and close (never close a coroutine that a stop ended).
void InstallBoundedLibrary(lua_State* L);

}  // namespace luarun
