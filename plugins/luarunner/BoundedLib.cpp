// Raising a Lua error unwinds these C frames with longjmp: no function here keeps an object with a
// destructor alive across a call that may raise.
#include "BoundedLib.h"

#include "ClsLuaRunner.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace luarun {

namespace {

// Steps between two looks at the clock.
constexpr unsigned kTickEvery = 1024;

// A step that costs more than one (a compared capture) is charged by its length, so the clock is
// looked at as often as the work grows.
void Tick(lua_State* L, unsigned& steps, size_t cost = 1)
{
    if (cost >= kTickEvery || (steps += static_cast<unsigned>(cost)) >= kTickEvery) {
        steps = 0;
        TScriptRunner::OfState(L)->CheckTime(L);
    }
}

// ---------------------------------------------------------------- pattern matching

constexpr int kMaxCaptures = 32;
constexpr int kMaxDepth = 200;  // nested matcher calls: keeps the C stack small
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;

struct TMatch {
    lua_State* L;
    const char* Subject;
    const char* SubjectEnd;
    const char* PatternEnd;
    int Depth;
    int Level;
    unsigned Steps;
    struct {
        const char* Init;
        ptrdiff_t Len;
    } Capture[kMaxCaptures];
};

void Reset(TMatch& m)
{
    m.Level = 0;
    m.Depth = 0;
}

// A class is scanned for its end at every step that meets it: each character is charged.
const char* ClassEnd(TMatch& m, const char* p)
{
    const char c = *p++;
    if (c == '%') {
        if (p >= m.PatternEnd)
            luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (p < m.PatternEnd && *p == '^')
            ++p;
        do {  // the first character after '[' or '[^' is a member, even ']'
            Tick(m.L, m.Steps);
            if (p >= m.PatternEnd)
                luaL_error(m.L, "malformed pattern (missing ']')");
            const char d = *p++;
            if (d == '%' && p < m.PatternEnd)
                ++p;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool InClass(int c, int cls)
{
    bool in = false;
    switch (std::tolower(cls)) {
    case 'a': in = std::isalpha(c); break;
    case 'c': in = std::iscntrl(c); break;
    case 'd': in = std::isdigit(c); break;
    case 'g': in = std::isgraph(c); break;
    case 'l': in = std::islower(c); break;
    case 'p': in = std::ispunct(c); break;
    case 's': in = std::isspace(c); break;
    case 'u': in = std::isupper(c); break;
    case 'w': in = std::isalnum(c); break;
    case 'x': in = std::isxdigit(c); break;
    default: return cls == c;
    }
    return std::isupper(cls) ? !in : in;
}

// p at '[', last at its closing ']'.
bool InSet(TMatch& m, int c, const char* p, const char* last)
{
    bool yes = true;
    if (p[1] == '^') {
        yes = false;
        ++p;
    }
    while (++p < last) {
        Tick(m.L, m.Steps);
        if (*p == '%') {
            ++p;
            if (InClass(c, static_cast<unsigned char>(*p)))
                return yes;
        } else if (p[1] == '-' && p + 2 < last) {
            p += 2;
            if (static_cast<unsigned char>(p[-2]) <= c && c <= static_cast<unsigned char>(*p))
                return yes;
        } else if (static_cast<unsigned char>(*p) == c) {
            return yes;
        }
    }
    return !yes;
}

bool SingleMatch(TMatch& m, const char* s, const char* p, const char* ep)
{
    if (s >= m.SubjectEnd)
        return false;
    const int c = static_cast<unsigned char>(*s);
    switch (*p) {
    case '.': return true;
    case '%': return InClass(c, static_cast<unsigned char>(p[1]));
    case '[': return InSet(m, c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* Match(TMatch& m, const char* s, const char* p);

const char* Balance(TMatch& m, const char* s, const char* p)
{
    if (p + 1 >= m.PatternEnd)
        luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
    if (s >= m.SubjectEnd || *s != *p)
        return nullptr;
    const char open = *p, close = p[1];
    int depth = 1;
    while (++s < m.SubjectEnd) {
        Tick(m.L, m.Steps);
        if (*s == close) {
            if (--depth == 0)
                return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

const char* Greedy(TMatch& m, const char* s, const char* p, const char* ep)
{
    ptrdiff_t n = 0;
    while (SingleMatch(m, s + n, p, ep)) {
        Tick(m.L, m.Steps);
        ++n;
    }
    for (; n >= 0; --n)
        if (const char* r = Match(m, s + n, ep + 1))
            return r;
    return nullptr;
}

const char* Lazy(TMatch& m, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* r = Match(m, s, ep + 1))
            return r;
        if (!SingleMatch(m, s, p, ep))
            return nullptr;
        ++s;
    }
}

const char* OpenCapture(TMatch& m, const char* s, const char* p, ptrdiff_t what)
{
    if (m.Level >= kMaxCaptures)
        luaL_error(m.L, "too many captures");
    m.Capture[m.Level].Init = s;
    m.Capture[m.Level].Len = what;
    ++m.Level;
    const char* r = Match(m, s, p);
    if (!r)
        --m.Level;
    return r;
}

const char* CloseCapture(TMatch& m, const char* s, const char* p)
{
    int open = m.Level - 1;
    while (open >= 0 && m.Capture[open].Len != kCapUnfinished)
        --open;
    if (open < 0)
        luaL_error(m.L, "invalid pattern capture");
    m.Capture[open].Len = s - m.Capture[open].Init;
    const char* r = Match(m, s, p);
    if (!r)
        m.Capture[open].Len = kCapUnfinished;
    return r;
}

int CaptureIndex(TMatch& m, int digit)
{
    const int l = digit - '1';
    if (l < 0 || l >= m.Level || m.Capture[l].Len == kCapUnfinished)
        luaL_error(m.L, "invalid capture index %%%d", l + 1);
    return l;
}

const char* BackReference(TMatch& m, const char* s, int digit)
{
    const int l = CaptureIndex(m, digit);
    const size_t len = static_cast<size_t>(m.Capture[l].Len);
    Tick(m.L, m.Steps, len);
    if (static_cast<size_t>(m.SubjectEnd - s) >= len && std::memcmp(m.Capture[l].Init, s, len) == 0)
        return s + len;
    return nullptr;
}

const char* Match(TMatch& m, const char* s, const char* p)
{
    if (++m.Depth > kMaxDepth)
        luaL_error(m.L, "pattern too complex");
    const char* result = nullptr;
    for (;;) {
        Tick(m.L, m.Steps);
        if (p == m.PatternEnd) {
            result = s;
            break;
        }
        if (*p == '(') {
            result = p + 1 < m.PatternEnd && p[1] == ')' ? OpenCapture(m, s, p + 2, kCapPosition)
                                                         : OpenCapture(m, s, p + 1, kCapUnfinished);
            break;
        }
        if (*p == ')') {
            result = CloseCapture(m, s, p + 1);
            break;
        }
        if (*p == '$' && p + 1 == m.PatternEnd) {
            result = s == m.SubjectEnd ? s : nullptr;
            break;
        }
        if (*p == '%' && p + 1 < m.PatternEnd && p[1] == 'b') {
            s = Balance(m, s, p + 2);
            if (!s)
                break;
            p += 4;
            continue;
        }
        if (*p == '%' && p + 1 < m.PatternEnd && p[1] == 'f') {
            p += 2;
            if (p >= m.PatternEnd || *p != '[')
                luaL_error(m.L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(m, p);
            const int before = s == m.Subject ? 0 : static_cast<unsigned char>(s[-1]);
            const int here = s < m.SubjectEnd ? static_cast<unsigned char>(*s) : 0;
            if (InSet(m, before, p, ep - 1) || !InSet(m, here, p, ep - 1))
                break;
            p = ep;
            continue;
        }
        if (*p == '%' && p + 1 < m.PatternEnd && std::isdigit(static_cast<unsigned char>(p[1]))) {
            s = BackReference(m, s, static_cast<unsigned char>(p[1]));
            if (!s)
                break;
            p += 2;
            continue;
        }
        const char* ep = ClassEnd(m, p);
        const char q = ep < m.PatternEnd ? *ep : '\0';
        if (!SingleMatch(m, s, p, ep)) {
            if (q == '*' || q == '?' || q == '-') {  // zero of them is a match
                p = ep + 1;
                continue;
            }
            break;
        }
        if (q == '?') {
            if ((result = Match(m, s + 1, ep + 1)) != nullptr)
                break;
            p = ep + 1;
            continue;
        }
        if (q == '+') {
            result = Greedy(m, s + 1, p, ep);
            break;
        }
        if (q == '*') {
            result = Greedy(m, s, p, ep);
            break;
        }
        if (q == '-') {
            result = Lazy(m, s, p, ep);
            break;
        }
        ++s;
        p = ep;
    }
    --m.Depth;
    return result;
}

void PushCapture(TMatch& m, int i, const char* s, const char* e)
{
    if (i >= m.Level) {
        if (i != 0)
            luaL_error(m.L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(m.L, s, static_cast<size_t>(e - s));  // the whole match
        return;
    }
    const ptrdiff_t len = m.Capture[i].Len;
    if (len == kCapUnfinished)
        luaL_error(m.L, "unfinished capture");
    if (len == kCapPosition)
        lua_pushinteger(m.L, m.Capture[i].Init - m.Subject + 1);
    else
        lua_pushlstring(m.L, m.Capture[i].Init, static_cast<size_t>(len));
}

// With s null, only real captures are pushed (find's extra results).
int PushCaptures(TMatch& m, const char* s, const char* e)
{
    const int n = m.Level == 0 && s ? 1 : m.Level;
    luaL_checkstack(m.L, n, "too many captures");
    for (int i = 0; i < n; ++i)
        PushCapture(m, i, s, e);
    return n;
}

void Begin(TMatch& m, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    m.L = L;
    m.Subject = s;
    m.SubjectEnd = s + ls;
    m.PatternEnd = p + lp;
    m.Steps = 0;
    Reset(m);
}

// A 1-based, possibly negative start position as an offset into a subject of length len.
size_t StartOffset(lua_Integer pos, size_t len)
{
    if (pos > 0)
        return static_cast<size_t>(pos) - 1;
    if (pos == 0 || pos < -static_cast<lua_Integer>(len))
        return 0;
    return len + static_cast<size_t>(pos);
}

bool HasSpecials(const char* p, size_t lp)
{
    for (size_t i = 0; i < lp; ++i)
        if (p[i] && std::strchr("^$*+?.([%-", p[i]))
            return true;
    return false;
}

int FindOrMatch(lua_State* L, bool find)
{
    size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const size_t init = StartOffset(luaL_optinteger(L, 3, 1), ls);
    if (init > ls) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
        const void* at = lp == 0 ? s + init : memmem(s + init, ls - init, p, lp);
        if (!at) {
            lua_pushnil(L);
            return 1;
        }
        const char* a = static_cast<const char*>(at);
        lua_pushinteger(L, a - s + 1);
        lua_pushinteger(L, static_cast<lua_Integer>(a - s + lp));
        return 2;
    }
    TMatch m;
    const bool anchor = lp > 0 && *p == '^';
    if (anchor) {
        ++p;
        --lp;
    }
    Begin(m, L, s, ls, p, lp);
    const char* from = s + init;
    do {
        Reset(m);
        if (const char* e = Match(m, from, p)) {
            if (!find)
                return PushCaptures(m, from, e);
            lua_pushinteger(L, from - s + 1);
            lua_pushinteger(L, e - s);
            return PushCaptures(m, nullptr, nullptr) + 2;
        }
    } while (from++ < m.SubjectEnd && !anchor);
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFn(lua_State* L) { return FindOrMatch(L, false); }

// gmatch's iterator: upvalues subject, pattern, next offset, end offset of the last match (-1 none).
int GmatchStep(lua_State* L)
{
    size_t ls = 0, lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    const lua_Integer last = lua_tointeger(L, lua_upvalueindex(4));
    const lua_Integer at = lua_tointeger(L, lua_upvalueindex(3));
    if (at > static_cast<lua_Integer>(ls))
        return 0;
    TMatch m;
    Begin(m, L, s, ls, p, lp);
    for (const char* from = s + at; from <= m.SubjectEnd; ++from) {
        Reset(m);
        const char* e = Match(m, from, p);
        if (e && e - s != last) {
            lua_pushinteger(L, e - s);
            lua_copy(L, -1, lua_upvalueindex(3));
            lua_replace(L, lua_upvalueindex(4));
            return PushCaptures(m, from, e);
        }
    }
    return 0;
}

int Gmatch(lua_State* L)
{
    size_t ls = 0;
    luaL_checklstring(L, 1, &ls);
    luaL_checkstring(L, 2);
    size_t init = StartOffset(luaL_optinteger(L, 3, 1), ls);
    if (init > ls)
        init = ls + 1;  // nothing left to match
    lua_settop(L, 2);
    lua_pushinteger(L, static_cast<lua_Integer>(init));
    lua_pushinteger(L, -1);
    lua_pushcclosure(L, &GmatchStep, 4);
    return 1;
}

void AddReplacement(TMatch& m, luaL_Buffer* b, const char* s, const char* e, int kind)
{
    lua_State* L = m.L;
    if (kind == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        const int n = PushCaptures(m, s, e);
        lua_call(L, n, 1);
    } else if (kind == LUA_TTABLE) {
        PushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    } else {
        size_t lr = 0;
        const char* r = lua_tolstring(L, 3, &lr);
        for (size_t i = 0; i < lr; ++i) {
            Tick(L, m.Steps);
            if (r[i] != '%') {
                luaL_addchar(b, r[i]);
                continue;
            }
            ++i;
            const char d = i < lr ? r[i] : '\0';
            if (d == '%') {
                luaL_addchar(b, '%');
            } else if (d == '0') {
                luaL_addlstring(b, s, static_cast<size_t>(e - s));
            } else if (std::isdigit(static_cast<unsigned char>(d))) {
                PushCapture(m, d - '1', s, e);
                luaL_tolstring(L, -1, nullptr);
                lua_remove(L, -2);
                luaL_addvalue(b);
            } else {
                luaL_error(L, "invalid use of '%c' in replacement string", '%');
            }
        }
        return;
    }
    if (!lua_toboolean(L, -1)) {  // nil or false: the match stays as it was
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    } else {
        luaL_addvalue(b);
    }
}

int Gsub(lua_State* L)
{
    size_t ls = 0, lp = 0;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int kind = lua_type(L, 3);
    const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1);
    luaL_argexpected(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                     "string/function/table");
    const bool anchor = lp > 0 && *p == '^';
    if (anchor) {
        ++p;
        --lp;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    TMatch m;
    Begin(m, L, src, ls, p, lp);
    const char* last = nullptr;
    lua_Integer n = 0;
    while (n < most) {
        Reset(m);
        const char* e = Match(m, src, p);
        if (e && e != last) {
            ++n;
            AddReplacement(m, &b, src, e, kind);
            src = last = e;
        } else if (src < m.SubjectEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    luaL_addlstring(&b, src, static_cast<size_t>(m.SubjectEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// ---------------------------------------------------------------- string building

// string.rep: Lua's own loops n - 1 times however little it copies, so an empty string with an
// empty separator spins without allocating. Here the result is built by doubling what is there.
int Rep(lua_State* L)
{
    size_t l = 0, lsep = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0 || l + lsep == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t unit = l + lsep;
    if (unit < l || unit > static_cast<size_t>(INT_MAX) / static_cast<lua_Unsigned>(n))
        return luaL_error(L, "resulting string too large");
    const size_t total = static_cast<size_t>(n) * unit - lsep;
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, total);
    std::memcpy(p, s, l);
    if (n > 1) {
        std::memcpy(p + l, sep, lsep);
        for (size_t done = unit; done < total;) {
            const size_t more = done < total - done ? done : total - done;
            std::memcpy(p + done, p, more);
            done += more;
        }
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// %q of a string, as Lua writes it, looking at the clock as it goes: a control character costs a
// formatted number, several times the bytes it adds.
void AddQuoted(lua_State* L, luaL_Buffer* b, const char* s, size_t len)
{
    unsigned steps = 0;
    luaL_addchar(b, '"');
    for (size_t i = 0; i < len; ++i) {
        Tick(L, steps);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c == '\n') {
            luaL_addchar(b, '\\');
            luaL_addchar(b, static_cast<char>(c));
        } else if (std::iscntrl(c)) {
            char code[10];
            const bool digitNext = i + 1 < len && std::isdigit(static_cast<unsigned char>(s[i + 1]));
            std::snprintf(code, sizeof code, digitNext ? "\\%03d" : "\\%d", c);
            luaL_addstring(b, code);
        } else {
            luaL_addchar(b, static_cast<char>(c));
        }
    }
    luaL_addchar(b, '"');
}

// Raises the error that a library function of Lua's own, called from here in protected mode,
// left on the stack, as Lua's own would have raised it for the script: "bad argument #k to '?'"
// names the argument of this call (k + shift) and this function; its own other complaints get
// the place of the calling script line.
int RaiseAsOwn(lua_State* L, int shift, bool (*own)(const char*))
{
    size_t lm = 0;
    const char* m = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &lm) : nullptr;
    if (!m)
        return lua_error(L);
    int k = 0;
    int used = 0;
    if (std::sscanf(m, "bad argument #%d to '?' (%n", &k, &used) == 1 && used > 0 && lm > static_cast<size_t>(used) &&
        m[lm - 1] == ')') {
        lua_pushlstring(L, m + used, lm - static_cast<size_t>(used) - 1);
        return luaL_argerror(L, k + shift, lua_tostring(L, -1));
    }
    if (own(m)) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// Of format: an error raised by a __tostring goes on as it is.
bool FormatsOwn(const char* m)
{
    for (const char* own : {"invalid conversion", "specifier '%q'", "invalid format string",
                            "value has no literal form", "'__tostring' must return"})
        if (std::strncmp(m, own, std::strlen(own)) == 0)
            return true;
    return false;
}

// string.format with Lua's own in upvalue 1, given one conversion at a time: the walk over the
// format looks at the clock, so a format of a huge number of conversions or escapes ends at the
// deadline. Errors of a conversion name its argument as Lua's own would.
int Format(lua_State* L)
{
    const int top = lua_gettop(L);
    size_t lf = 0;
    const char* f = luaL_checklstring(L, 1, &lf);
    const char* const end = f + lf;
    TScriptRunner* runner = TScriptRunner::OfState(L);
    int arg = 1;
    unsigned steps = 0;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (f < end) {
        Tick(L, steps);
        if (*f != '%') {
            const void* at = std::memchr(f, '%', static_cast<size_t>(end - f));
            const char* to = at ? static_cast<const char*>(at) : end;
            luaL_addlstring(&b, f, static_cast<size_t>(to - f));
            f = to;
            continue;
        }
        if (f + 1 < end && f[1] == '%') {
            luaL_addchar(&b, '%');
            f += 2;
            continue;
        }
        if (++arg > top)
            return luaL_argerror(L, arg, "no value");
        // The conversion as Lua reads it: flags, width and precision, then its letter.
        const char* spec = f++;
        f += std::strspn(f, "-+ #0123456789.");
        if (f < end)
            ++f;
        const size_t specLen = static_cast<size_t>(f - spec);
        if (specLen == 2 && spec[1] == 'q' && lua_type(L, arg) == LUA_TSTRING) {
            size_t ls = 0;
            const char* str = lua_tolstring(L, arg, &ls);
            AddQuoted(L, &b, str, ls);
            continue;
        }
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushlstring(L, spec, specLen);
        lua_pushvalue(L, arg);
        const int rc = lua_pcall(L, 2, 1, 0);
        runner->CheckStopped(L);
        if (rc != LUA_OK)
            return RaiseAsOwn(L, arg - 2, &FormatsOwn);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    return 1;
}

// upper, lower and reverse: one pass over the bytes, with a look at the clock every block.
template <typename TByteOf>
int EachByte(lua_State* L, TByteOf byteOf)
{
    size_t l = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, l);
    constexpr size_t kBlock = 64 * 1024;
    for (size_t from = 0; from < l; from += kBlock) {
        TScriptRunner::OfState(L)->CheckTime(L);
        const size_t to = std::min(l, from + kBlock);
        for (size_t i = from; i < to; ++i)
            p[i] = byteOf(s, l, i);
    }
    luaL_pushresultsize(&b, l);
    return 1;
}

int Upper(lua_State* L)
{
    return EachByte(L, [](const char* s, size_t, size_t i) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    });
}

int Lower(lua_State* L)
{
    return EachByte(L, [](const char* s, size_t, size_t i) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    });
}

int Reverse(lua_State* L)
{
    return EachByte(L, [](const char* s, size_t l, size_t i) { return s[l - i - 1]; });
}

// string.pack, packsize and unpack with Lua's own in upvalue 1. Lua walks the format an option at
// a time and looks at nothing else meanwhile; formats are short, so a long one is refused.
constexpr size_t kMaxPackFormat = 64 * 1024;

bool AllOwn(const char*) { return true; }

int PackFamily(lua_State* L)
{
    size_t lf = 0;
    luaL_checklstring(L, 1, &lf);
    luaL_argcheck(L, lf <= kMaxPackFormat, 1, "format too long");
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int rc = lua_pcall(L, n, LUA_MULTRET, 0);
    TScriptRunner::OfState(L)->CheckStopped(L);
    if (rc != LUA_OK)
        return rc == LUA_ERRRUN ? RaiseAsOwn(L, 0, &AllOwn) : lua_error(L);
    return lua_gettop(L);
}

// ---------------------------------------------------------------- utf8

constexpr unsigned kMaxUnicode = 0x10FFFFu;
constexpr unsigned kMaxUtf = 0x7FFFFFFFu;

// The character at s as Lua's utf8 library reads it (s ends in a zero byte); null when invalid.
const char* Utf8Decode(const char* s, bool strict)
{
    static const unsigned limits[] = {~0u, 0x80u, 0x800u, 0x10000u, 0x200000u, 0x4000000u};
    unsigned c = static_cast<unsigned char>(s[0]);
    unsigned res = 0;
    if (c < 0x80) {
        res = c;
    } else {
        int count = 0;
        for (; c & 0x40; c <<= 1) {
            const unsigned cc = static_cast<unsigned char>(s[++count]);
            if ((cc & 0xC0) != 0x80)
                return nullptr;
            res = (res << 6) | (cc & 0x3F);
        }
        res |= (c & 0x7F) << (count * 5);
        if (count > 5 || res > kMaxUtf || res < limits[count])
            return nullptr;
        s += count;
    }
    if (strict && (res > kMaxUnicode || (0xD800u <= res && res <= 0xDFFFu)))
        return nullptr;
    return s + 1;
}

lua_Integer RelativePosition(lua_Integer pos, size_t len)
{
    if (pos >= 0)
        return pos;
    if (0u - static_cast<size_t>(pos) > len)
        return 0;
    return static_cast<lua_Integer>(len) + pos + 1;
}

int Utf8Len(lua_State* L)
{
    size_t len = 0;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = RelativePosition(luaL_optinteger(L, 2, 1), len);
    lua_Integer posj = RelativePosition(luaL_optinteger(L, 3, -1), len);
    const bool lax = lua_toboolean(L, 4);
    luaL_argcheck(L, 1 <= posi && --posi <= static_cast<lua_Integer>(len), 2, "initial position out of bounds");
    luaL_argcheck(L, --posj < static_cast<lua_Integer>(len), 3, "final position out of bounds");
    lua_Integer n = 0;
    unsigned steps = 0;
    while (posi <= posj) {
        Tick(L, steps);
        const char* next = Utf8Decode(s + posi, !lax);
        if (!next) {
            lua_pushnil(L);
            lua_pushinteger(L, posi + 1);
            return 2;
        }
        posi = next - s;
        ++n;
    }
    lua_pushinteger(L, n);
    return 1;
}

void AddUtf8(luaL_Buffer* b, unsigned long x)
{
    char buf[8];
    int n = 1;
    if (x < 0x80) {
        buf[7] = static_cast<char>(x);
    } else {
        unsigned mfb = 0x3f;
        do {
            buf[8 - n++] = static_cast<char>(0x80 | (x & 0x3f));
            x >>= 6;
            mfb >>= 1;
        } while (x > mfb);
        buf[8 - n] = static_cast<char>((~mfb << 1) | x);
    }
    luaL_addlstring(b, buf + 8 - n, static_cast<size_t>(n));
}

int Utf8Char(lua_State* L)
{
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    unsigned steps = 0;
    for (int i = 1; i <= n; ++i) {
        Tick(L, steps);
        const auto code = static_cast<lua_Unsigned>(luaL_checkinteger(L, i));
        luaL_argcheck(L, code <= kMaxUtf, i, "value out of range");
        AddUtf8(&b, static_cast<unsigned long>(code));
    }
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------- table loops

int Insert(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer end = luaL_len(L, 1) + 1;  // the first empty slot
    lua_Integer pos = end;
    switch (lua_gettop(L)) {
    case 2: break;
    case 3: {
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(end), 2,
                      "position out of bounds");
        unsigned steps = 0;
        for (lua_Integer i = end; i > pos; --i) {
            Tick(L, steps);
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int Remove(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer size = luaL_len(L, 1);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    lua_geti(L, 1, pos);
    unsigned steps = 0;
    for (; pos < size; ++pos) {
        Tick(L, steps);
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int Move(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int to = lua_isnoneornil(L, 5) ? 1 : 5;
    luaL_checktype(L, to, LUA_TTABLE);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        unsigned steps = 0;
        if (t > e || t <= f || (to != 1 && !lua_compare(L, 1, to, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; ++i) {
                Tick(L, steps);
                lua_geti(L, 1, f + i);
                lua_seti(L, to, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; --i) {
                Tick(L, steps);
                lua_geti(L, 1, f + i);
                lua_seti(L, to, t + i);
            }
        }
    }
    lua_pushvalue(L, to);
    return 1;
}

int Concat(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    size_t lsep = 0;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    const lua_Integer last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkinteger(L, 4);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    unsigned steps = 0;
    for (; i <= last; ++i) {
        Tick(L, steps);
        lua_geti(L, 1, i);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                              static_cast<LUAI_UACINT>(i));
        luaL_addvalue(&b);
        if (i == last)
            break;  // also keeps i from running past the largest integer
        luaL_addlstring(&b, sep, lsep);
    }
    luaL_pushresult(&b);
    return 1;
}

// The default order of table.sort as a function: each comparison is then a call the hook sees.
int Less(lua_State* L)
{
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
}

int Sort(lua_State* L)
{
    if (lua_isnoneornil(L, 2)) {
        lua_settop(L, 1);
        lua_pushcfunction(L, &Less);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// ---------------------------------------------------------------- finalizers and stops

// A finalizer would run at a collection or when the state is closed, outside any call's bound.
int SetMetatable(lua_State* L)
{
    const int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    if (t == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL)
            return luaL_error(L, "finalizers are not allowed");
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int AfterCatcher(lua_State* L, int, lua_KContext)
{
    TScriptRunner::OfState(L)->CheckStopped(L);
    return lua_gettop(L);
}

// xpcall(f, handler, ...): f runs as under pcall, and a runtime error then goes to the handler in
// a protected call of its own. Lua's own xpcall calls the handler from inside the raise, where the
// hook is off whenever the error is the runner's stop, so a handler that loops would never end.
// The sandbox has no debug library: the handler cannot tell that the stack has already unwound.
int AfterXpcall(lua_State* L, int status, lua_KContext)
{
    TScriptRunner* runner = TScriptRunner::OfState(L);
    runner->CheckStopped(L);
    // 1 f, 2 handler, 3 true, then the results or the error object.
    if (status == LUA_OK || status == LUA_YIELD)
        return lua_gettop(L) - 2;
    lua_pushboolean(L, 0);
    lua_replace(L, 3);
    if (status == LUA_ERRRUN) {
        lua_pushvalue(L, 2);
        lua_insert(L, -2);
        const int handled = lua_pcall(L, 1, 1, 0);
        runner->CheckStopped(L);
        if (handled != LUA_OK) {
            lua_pop(L, 1);
            lua_pushliteral(L, "error in error handling");  // what Lua gives for a failing handler
        }
    }
    lua_settop(L, 4);
    return 2;
}

int Xpcall(lua_State* L)
{
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    return AfterXpcall(L, lua_pcallk(L, n - 2, LUA_MULTRET, 0, 0, &AfterXpcall), 0);
}


// The function coroutine.wrap gives: Lua's own closes a coroutine that ended in an error, and one
// that the stop ended has its hook off, so its to-be-closed values would run unbounded. Such a
// coroutine is left as it is (the runner drops the whole state after a stop) and the stop goes on.
int WrapStep(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int n = lua_gettop(L);
    if (!lua_checkstack(co, n))
        return luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, n);
    int results = 0;
    const int status = lua_resume(co, L, n, &results);
    TScriptRunner* runner = TScriptRunner::OfState(L);
    runner->CheckStopped(L);
    if (status == LUA_OK || status == LUA_YIELD) {
        if (!lua_checkstack(L, results + 1)) {
            lua_pop(co, results);
            return luaL_error(L, "too many results to resume");
        }
        lua_xmove(co, L, results);
        return results;
    }
    lua_xmove(co, L, 1);
    int ended = lua_status(co);
    if (ended != LUA_OK && ended != LUA_YIELD) {
        ended = lua_resetthread(co);  // its to-be-closed values, with the hook on
        lua_xmove(co, L, 1);
        runner->CheckStopped(L);
    }
    if (ended != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int Wrap(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, &WrapStep, 1);
    return 1;
}

// pcall and its kind with the original in upvalue 1: a stopped call is not caught by the script.
int Catcher(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &AfterCatcher);
    return AfterCatcher(L, LUA_OK, 0);
}

// coroutine.close: a stop goes on before any to-be-closed value of the coroutine could run.
int Close(lua_State* L)
{
    TScriptRunner::OfState(L)->CheckStopped(L);
    return Catcher(L);
}

void Replace(lua_State* L, int table, const char* name, lua_CFunction fn, bool wrapsOriginal)
{
    if (wrapsOriginal) {
        lua_getfield(L, table, name);
        lua_pushcclosure(L, fn, 1);
    } else {
        lua_pushcfunction(L, fn);
    }
    lua_setfield(L, table, name);
}

}  // namespace

void InstallBoundedLibrary(lua_State* L)
{
    lua_pushglobaltable(L);
    const int g = lua_gettop(L);
    Replace(L, g, "setmetatable", &SetMetatable, false);
    Replace(L, g, "pcall", &Catcher, true);
    Replace(L, g, "xpcall", &Xpcall, false);
    lua_getfield(L, g, LUA_STRLIBNAME);
    const int str = lua_gettop(L);
    Replace(L, str, "find", &Find, false);
    Replace(L, str, "match", &MatchFn, false);
    Replace(L, str, "gmatch", &Gmatch, false);
    Replace(L, str, "gsub", &Gsub, false);
    Replace(L, str, "rep", &Rep, false);
    Replace(L, str, "format", &Format, true);
    Replace(L, str, "upper", &Upper, false);
    Replace(L, str, "lower", &Lower, false);
    Replace(L, str, "reverse", &Reverse, false);
    for (const char* name : {"pack", "packsize", "unpack"})
        Replace(L, str, name, &PackFamily, true);
    lua_getfield(L, g, LUA_TABLIBNAME);
    const int tab = lua_gettop(L);
    Replace(L, tab, "insert", &Insert, false);
    Replace(L, tab, "remove", &Remove, false);
    Replace(L, tab, "move", &Move, false);
    Replace(L, tab, "sort", &Sort, true);
    Replace(L, tab, "concat", &Concat, false);
    lua_getfield(L, g, LUA_UTF8LIBNAME);
    const int utf = lua_gettop(L);
    Replace(L, utf, "len", &Utf8Len, false);
    Replace(L, utf, "char", &Utf8Char, false);
    lua_getfield(L, g, LUA_COLIBNAME);
    const int co = lua_gettop(L);
    Replace(L, co, "resume", &Catcher, true);
    Replace(L, co, "close", &Close, true);
    Replace(L, co, "wrap", &Wrap, false);
    lua_settop(L, g - 1);
}

}  // namespace luarun
