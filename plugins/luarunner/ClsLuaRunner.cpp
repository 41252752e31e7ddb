#include "ClsLuaRunner.h"

#include "BoundedLib.h"
#include "FieldText.h"
#include "MbFunctions.h"

#include <lua.hpp>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <thread>

namespace luarun {

namespace {

constexpr int kHookEvery = 1000;
// A caller waits for another's call to end: its main chunk and one function, each bounded.
constexpr std::chrono::milliseconds kLockSlack{2000};

// A copy writes at most one value per parameter of a description.
constexpr int kMaxCopyValues = 65536;
// Read-all positions and IO point indexes a script may name.
constexpr lua_Integer kMaxPosition = kMaxIndex;
constexpr lua_Integer kMaxIOIndex = kMaxIndex;
// Decimals of an IO value: -1 shows its text, 15 is all a double holds.
constexpr lua_Integer kMinDecimals = -1;
constexpr lua_Integer kMaxDecimals = 15;

// A text reaches the parser in pieces of this size, with a look at the clock between them. The
// parser makes no call the hook sees, and some texts (a long chain of 'and', of 'elseif') cost it
// time that grows with everything parsed before, so the time between two looks must stay small.
constexpr size_t kChunkPiece = 1024;
// Every goto and break the parser holds open is moved once for each one resolved before it (all at
// one label, or at the end of one loop), inside one step of the parser: a chunk may name few.
constexpr size_t kMaxJumps = 4096;

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The words "goto" and "break" in text[from, to), as whole words (also inside strings or
// comments, which only counts a few too many).
size_t JumpWords(const char* text, size_t from, size_t to, size_t len)
{
    size_t n = 0;
    for (size_t i = from; i < to; ++i) {
        if ((text[i] != 'g' && text[i] != 'b') || (i > 0 && IsNameChar(text[i - 1])) || len - i < 4)
            continue;
        size_t w = 0;
        if (std::strncmp(text + i, "goto", 4) == 0)
            w = 4;
        else if (len - i >= 5 && std::strncmp(text + i, "break", 5) == 0)
            w = 5;
        if (w && (i + w == len || !IsNameChar(text[i + w])))
            ++n;
    }
    return n;
}

const char* const kTooManyJumps = "too many goto or break statements to compile";

// The reader of a text chunk for load: upvalues the text, the offset of the next piece and the
// jumps handed over so far.
int ChunkPiece(lua_State* L)
{
    size_t len = 0;
    const char* text = lua_tolstring(L, lua_upvalueindex(1), &len);
    const auto at = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(2)));
    TScriptRunner* runner = TScriptRunner::OfState(L);
    runner->CheckTime(L);
    if (at >= len)
        return 0;
    const size_t n = std::min(kChunkPiece, len - at);
    const size_t jumps = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))) + JumpWords(text, at, at + n, len);
    if (jumps > kMaxJumps)
        runner->StopAt(L, 0, kTooManyJumps);
    lua_pushinteger(L, static_cast<lua_Integer>(jumps));
    lua_replace(L, lua_upvalueindex(3));
    lua_pushinteger(L, static_cast<lua_Integer>(at + n));
    lua_replace(L, lua_upvalueindex(2));
    lua_pushlstring(L, text + at, n);
    return 1;
}

// The pieces a reader function gives, gathered into one text (argument 1: the reader), as Lua's
// load takes them: up to a nil or an empty piece.
int GatherPieces(lua_State* L)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1))
            return luaL_error(L, "reader function must return a string");
        if (lua_rawlen(L, -1) == 0) {
            lua_pop(L, 1);
            break;
        }
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    return 1;
}

// load() of the sandbox: text chunks only, whatever mode the script asks for, handed to the parser
// piece by piece. A reader function's pieces are gathered first (under the call's memory limit and
// deadline, each one a call the hook sees); a text is named by itself, a reader's by "=(load)", as
// Lua's own load names them.
int SafeLoad(lua_State* L)
{
    TScriptRunner* runner = TScriptRunner::OfState(L);
    const bool hasEnv = lua_gettop(L) >= 4;  // even a nil environment, as Lua's load takes it
    lua_settop(L, std::max(lua_gettop(L), 4));
    const bool isText = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER;
    if (!isText) {
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_pushcfunction(L, &GatherPieces);
        lua_pushvalue(L, 1);
        const int rc = lua_pcall(L, 1, 1, 0);
        runner->CheckStopped(L);
        if (rc != LUA_OK) {
            luaL_pushfail(L);
            lua_insert(L, -2);
            return 2;  // as Lua's load gives a reader's error
        }
        lua_replace(L, 1);
    }
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, &ChunkPiece, 3);
    if (!lua_isnil(L, 2))
        lua_pushvalue(L, 2);
    else if (isText)
        lua_pushvalue(L, 1);
    else
        lua_pushliteral(L, "=(load)");
    lua_pushliteral(L, "t");
    if (hasEnv)
        lua_pushvalue(L, 4);
    lua_call(L, hasEnv ? 4 : 3, LUA_MULTRET);
    // The parser took the stop a piece raised as its own error: it goes on.
    runner->CheckStopped(L);
    return lua_gettop(L) - n;
}

// An error's text as the trace, the caller and the message panel get it: a script can raise (or a
// syntax error can quote) a text of many megabytes.
constexpr size_t kMaxErrorText = 1024;

std::string ErrorText(lua_State* L, const char* none)
{
    size_t len = 0;
    const int t = lua_type(L, -1);
    const char* msg = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tolstring(L, -1, &len) : nullptr;
    if (!msg)
        return none;
    const size_t n = strnlen(msg, std::min(len, kMaxErrorText));
    return n < len && n == kMaxErrorText ? std::string(msg, n) + "..." : std::string(msg, n);
}

// The script's results are read raw: a metamethod would run script code outside any call's bound.
lua_Integer RawLen(lua_State* L, int idx) { return static_cast<lua_Integer>(lua_rawlen(L, idx)); }

void RawField(lua_State* L, int idx, const char* name)
{
    idx = lua_absindex(L, idx);
    lua_pushstring(L, name);
    lua_rawget(L, idx);
}

// Pushes field name or array slot pos of the table at idx (nil when idx is no table).
void FieldOf(lua_State* L, int idx, const char* name, int pos)
{
    if (!lua_istable(L, idx)) {
        lua_pushnil(L);
        return;
    }
    idx = lua_absindex(L, idx);
    RawField(L, idx, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_rawgeti(L, idx, pos);
    }
}

// An integer of the table at idx: field name, else array slot pos; fallback when neither is one.
lua_Integer IntOf(lua_State* L, int idx, const char* name, int pos, lua_Integer fallback, bool* ok = nullptr)
{
    FieldOf(L, idx, name, pos);
    int isnum = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isnum);
    lua_pop(L, 1);
    if (ok)
        *ok = isnum != 0;
    return isnum ? v : fallback;
}

bool InRange(lua_Integer v, lua_Integer lo, lua_Integer hi) { return v >= lo && v <= hi; }

// What the results of one call may expand to: every entry looked at and every byte kept. A table or
// text that the results hold many times is counted each time it is taken, so a few kilobytes of
// script memory cannot become gigabytes, or minutes, here.
constexpr size_t kMaxResultBytes = kMaxMemory;

class TResultBudget {
public:
    // False from the take that passes a bound on.
    bool Take(size_t entries, size_t bytes)
    {
        Entries += entries;
        Bytes += bytes;
        return Entries <= kMaxResultEntries && Bytes <= kMaxResultBytes;
    }
    static std::string Exceeded()
    {
        return "results too large: more than " + std::to_string(kMaxResultEntries) + " entries or " +
               std::to_string(kMaxResultBytes >> 20) + " MB";
    }

private:
    size_t Entries = 0;
    size_t Bytes = 0;
};

const char* const kNoMemoryForResults = "no memory for the results";

}  // namespace

bool ScriptText(uint8_t fromFile, const char* text, std::string& out, std::string& why)
{
    out.clear();
    if (!text) {
        why = "no script";
        return false;
    }
    if (!fromFile) {
        out = text;
        return true;
    }
    return ReadScriptFile(text, out, why);
}

TScriptRunner::TScriptRunner(TLineSink sink) : FSink(sink), FTimeLimit(TimeLimitOfProcess()) {}

TScriptRunner::~TScriptRunner() { Close(); }

void TScriptRunner::SetLimits(long instructions, std::chrono::milliseconds time)
{
    FMaxInstructions = instructions;
    FTimeLimit = time;
}

TScriptRunner* TScriptRunner::OfState(lua_State* state)
{
    void* ud = nullptr;
    lua_getallocf(state, &ud);
    return static_cast<TScriptRunner*>(ud);
}

void* TScriptRunner::Alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    auto* self = static_cast<TScriptRunner*>(ud);
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        self->FMemory -= old;
        return nullptr;
    }
    // Outside a call only the runner itself allocates, and it must not meet an error there.
    if (self->FArmed && nsize > old && self->FMemory - old + nsize > kMaxMemory)
        return nullptr;  // the script gets "not enough memory"
    void* p = std::realloc(ptr, nsize);
    if (p)
        self->FMemory = self->FMemory - old + nsize;
    return p;
}

namespace {

// The line of the innermost script function on the stack, 0 when there is none.
int ScriptLine(lua_State* state)
{
    lua_Debug ar;
    for (int level = 0; lua_getstack(state, level, &ar); ++level)
        if (lua_getinfo(state, "l", &ar) && ar.currentline > 0)
            return ar.currentline;
    return 0;
}

}  // namespace

void TScriptRunner::StopAt(lua_State* state, int line, const char* reason)
{
    char text[96];
    std::snprintf(text, sizeof text, "script:%d: %s", line > 0 ? line : ScriptLine(state), reason);
    FStop = text;
    lua_pushlstring(state, FStop.data(), FStop.size());
    lua_error(state);
    __builtin_unreachable();
}

void TScriptRunner::CheckStopped(lua_State* state)
{
    if (FStop.empty())
        return;
    lua_pushlstring(state, FStop.data(), FStop.size());
    lua_error(state);
}

TScriptRunner::TBound TScriptRunner::TBound::From(std::chrono::milliseconds limit)
{
    const auto now = std::chrono::steady_clock::now();
    TBound b;
    b.WallEnd = now + kWallTimesLimit * limit;
    b.NextLook = now + limit;
    const long long cpu = CpuClockNs(CLOCK_THREAD_CPUTIME_ID);
    // Without the thread's clock the wall clock alone bounds the call, at the limit itself.
    b.CpuEnd = cpu < 0 ? -1 : cpu + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    if (cpu < 0)
        b.WallEnd = b.NextLook;
    return b;
}

TScriptRunner::TBound TScriptRunner::TBound::Ended()
{
    TBound b;
    b.WallEnd = b.NextLook = std::chrono::steady_clock::now();
    return b;
}

bool TScriptRunner::TBound::Reached()
{
    const auto now = std::chrono::steady_clock::now();
    // The thread's time grows no faster than the wall clock: until NextLook it cannot be over.
    if (now < NextLook)
        return false;
    const long long cpu = CpuClockNs(CLOCK_THREAD_CPUTIME_ID);
    // Without the thread's clock the wall clock alone bounds the call.
    if (cpu < 0)
        return now >= WallEnd;
    // With it, only the script's own time counts: a call that a busy machine gives little of a
    // core is no costlier for it, and its caller's own bound ends a call that gets none.
    if (cpu >= CpuEnd)
        return true;
    NextLook = now + std::chrono::nanoseconds(CpuEnd - cpu);
    return false;
}

void TScriptRunner::CheckTime(lua_State* state, int line)
{
    if (!FArmed)
        return;
    CheckStopped(state);
    if (FBound.Reached()) {
        FAtBound = true;
        StopAt(state, line, "time limit reached");
    }
}

// Runs on every call into a function, Lua or C, and every kHookEvery instructions, in every
// coroutine of the state: a long run of either ends at the call's bounds.
void TScriptRunner::Hook(lua_State* state, lua_Debug* event)
{
    TScriptRunner* self = OfState(state);
    if (event->event == LUA_HOOKCOUNT) {
        self->FSteps += kHookEvery;
        lua_Debug ar;
        if (lua_getstack(state, 0, &ar) && lua_getinfo(state, "l", &ar) && ar.currentline > 0)
            self->FLine = ar.currentline;
        if (self->FArmed && self->FSteps > self->FMaxInstructions) {
            self->CheckStopped(state);
            self->FAtBound = true;
            self->StopAt(state, 0, "instruction limit reached");
        }
    } else if (self->FArmed) {
        // A memory error raised inside a library function, before the first count, has a line.
        // (A finalizer of the library's own that runs while the error unwinds has none.)
        if (const int line = ScriptLine(state); line > 0)
            self->FLine = line;
    }
    self->CheckTime(state);
}

namespace {

long long SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A call that never ends runs this library's code: the library stays loaded for good.
void PinLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&PinLibrary), &info) && info.dli_fname)
            (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

}  // namespace

bool TScriptRunner::THold::try_lock()
{
    if (!R.FLock.try_lock())
        return false;
    Owns = true;
    if (R.FDepth++ == 0) {
        thread_local const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        thread_local const clockid_t clock = [] {
            clockid_t c{};
            // Without one no read of it succeeds, and a waiter credits the holder nothing.
            return pthread_getcpuclockid(pthread_self(), &c) == 0 ? c : clockid_t{-1};
        }();
        R.FHolder = self;
        R.FHolderClock = clock;
        R.FHeldCpu = CpuClockNs(clock);
        R.FHeldSince = SteadyNow();
    }
    return true;
}

void TScriptRunner::THold::unlock()
{
    if (!Owns)
        return;
    Owns = false;
    if (--R.FDepth == 0)
        R.FHeldSince = 0;
    R.FLock.unlock();
}

bool TScriptRunner::Refuse(const char* what)
{
    Say(std::string("script runner broken: ") + what + " not run");
    return false;
}

bool TScriptRunner::Enter(THold& hold, const char* what)
{
    if (FBroken)
        return Refuse(what);
    // An entry holds the runner for a main chunk and one function, each ending at its bounds
    // (on the wall clock, the backstop of each).
    const auto bound =
        std::chrono::duration_cast<std::chrono::nanoseconds>(2 * kWallTimesLimit * FTimeLimit.load() + kLockSlack);
    const long long start = SteadyNow();
    // The holder's waits for a processor do not count against it: a busy machine slows a call
    // that ends at its bounds, it does not make one that cannot be stopped. At each look (every
    // few rounds: a look costs microseconds) a holder that is runnable is credited the time since
    // the last look less the processor time it got; a blocked one (a callback that never returns)
    // or one that runs gets nothing.
    constexpr long long kLookEvery = 20'000'000;
    constexpr long long kMostWait = std::chrono::nanoseconds(kMostProcessorWait).count();
    long long hold0 = 0;  // the hold being looked at (its start)
    pid_t holder = 0;
    clockid_t holderClock{};
    long long cpuSeen = -1;  // the holder's processor time at the last look
    long long lookAt = 0;
    long long holdCredit = 0;  // the holder's waits since its hold's start
    long long credit = 0;      // all holders' waits while this caller waited
    // Polled tries rather than a timed lock: the race checker does not see a timed mutex's
    // clock wait, and would take what the lock guards as raced.
    while (!hold.try_lock()) {
        if (FBroken)
            return Refuse(what);
        const long long now = SteadyNow();
        const long long since = FHeldSince.load();
        if (since != hold0) {
            // A new hold is looked at from its start: a holder that has waited for a processor
            // since then, before this caller came, is credited too.
            hold0 = since;
            holder = FHolder.load();
            holderClock = FHolderClock.load();
            cpuSeen = FHeldCpu.load();
            // The holder is known only while the hold it was set for stands.
            if (since == 0 || FHeldSince.load() != since)
                cpuSeen = -1;
            lookAt = since;
            holdCredit = 0;
        }
        if (cpuSeen >= 0 && now - lookAt >= kLookEvery) {
            const long long cpu = CpuClockNs(holderClock);
            const bool runnable = ThreadRunnable(holder);
            if (cpu >= cpuSeen && FHeldSince.load() == since) {
                const long long got = cpu - cpuSeen;
                holdCredit += runnable ? std::max(0LL, (now - lookAt) - got) : 0;
                // This caller's own wait counts only what came while it waited.
                credit += runnable ? std::max(0LL, (now - std::max(lookAt, start)) - got) : 0;
                cpuSeen = cpu;
            }
            lookAt = now;
        }
        const long long held = now - since - std::min(holdCredit, kMostWait);
        if (since != 0 && held > bound.count()) {
            if (!FBroken.exchange(true)) {
                PinLibrary();
                Say("script runner broken: a call has held it for " + std::to_string((now - since) / 1000000) +
                    " ms; " + what + " not run");
                return false;
            }
            return Refuse(what);
        }
        if (now - start - std::min(credit, kMostWait) > 2 * bound.count()) {
            Say(std::string("script runner busy: ") + what + " not run");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (FBroken) {
        hold.unlock();
        return Refuse(what);
    }
    // Whatever an entry that returned early left on the stack goes now.
    if (L && FDepth == 1)
        lua_settop(L, 0);
    return true;
}

void TScriptRunner::Release(TScriptRunner* runner)
{
    if (!runner)
        return;
    bool free = false;
    {
        THold hold(*runner);
        free = runner->Enter(hold, "delete");
    }
    if (free) {
        delete runner;
        return;
    }
    // Left to the call that still runs in it; kept where the leak checker sees it kept.
    PinLibrary();
    static std::mutex lock;
    static auto* left = new std::vector<TScriptRunner*>;
    const std::lock_guard<std::mutex> guard(lock);
    left->push_back(runner);
}

const char* TScriptRunner::ScriptError()
{
    if (FBroken)
        return "script runner broken: a call did not end";
    return FError.empty() ? nullptr : FError.c_str();
}

void TScriptRunner::Close()
{
    if (L) {
        // Nothing of the script should run here (finalizers are refused); whatever does meets
        // a call that is already out of time.
        FStop.clear();
        FBound = TBound::Ended();
        FArmed = true;
        lua_close(L);
        FArmed = false;
    }
    L = nullptr;
    FSource.clear();
    FStale = false;
}

void TScriptRunner::Note(const char* what, const std::string& message)
{
    Say(std::string("script result of ") + what + " of " + FName + " : " + message);
}

void TScriptRunner::Say(const std::string& line)
{
    if (FSink) {
        FSink(line);
        return;
    }
    const std::lock_guard<std::mutex> guard(FNotesLock);
    if (FNotes.size() < 64)
        FNotes.push_back(line);
}

void TScriptRunner::GiveSource(std::string name, std::string source)
{
    FGiven = true;
    FGivenName = std::move(name);
    FGivenSource = std::move(source);
}

void TScriptRunner::Fail(const char* what, const std::string& message)
{
    FError = message;
    FErrorWhat = what;
    // A kept runner's caller tells the error with the reply it hands on.
    if (FSink)
        FSink(std::string("script error in ") + what + " of " + FName + " : " + message);
}

bool TScriptRunner::Open(uint8_t fromFile, const char* text)
{
    std::string source;
    FName = fromFile ? (text ? text : "") : "inline script";
    if (FGiven) {
        FName = FGivenName;
        if (L && !FStale && FGivenSource == FSource)
            return true;
        return OpenSource(FGivenSource);
    }
    std::string why;
    if (!ScriptText(fromFile, text, source, why)) {
        Close();
        Fail("load", why);
        return false;
    }
    if (L && !FStale && source == FSource)
        return true;
    return OpenSource(source);
}

bool TScriptRunner::Revive()
{
    if (!FStale)
        return L != nullptr;
    const std::string source = FSource;
    return OpenSource(source);
}

bool TScriptRunner::OpenSource(const std::string& source)
{
    Close();
    L = lua_newstate(&TScriptRunner::Alloc, this);
    if (!L) {
        Fail("load", "no memory for the script");
        return false;
    }
    // Set once for the state: coroutines the script makes take it over.
    lua_sethook(L, &TScriptRunner::Hook, LUA_MASKCOUNT | LUA_MASKCALL, kHookEvery);
    // Base without file access, then the pure libraries only.
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    lua_pop(L, 1);
    for (const char* name : {"dofile", "loadfile", "require", "collectgarbage"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, "load");
    lua_pushcclosure(L, &SafeLoad, 1);
    lua_setglobal(L, "load");
    const struct {
        const char* Name;
        lua_CFunction Open;
    } libs[] = {{LUA_STRLIBNAME, luaopen_string},
                {LUA_TABLIBNAME, luaopen_table},
                {LUA_MATHLIBNAME, luaopen_math},
                {LUA_UTF8LIBNAME, luaopen_utf8},
                {LUA_COLIBNAME, luaopen_coroutine}};
    for (const auto& lib : libs) {
        luaL_requiref(L, lib.Name, lib.Open, 1);
        lua_pop(L, 1);
    }
    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);
    InstallBoundedLibrary(L);
    FSource = source;
    // Compiling and running the main chunk are one call's work: one deadline for both.
    const TBound bound = TBound::From(FTimeLimit.load());
    if (!Compile(source, bound) || !Call(0, 0, "load", &bound)) {
        Close();
        return false;
    }
    return true;
}

namespace {

// The main chunk on its way to the parser, a piece at a time (see kChunkPiece).
struct TSourcePieces {
    TScriptRunner* Runner;
    const std::string* Text;
    size_t At = 0;
    size_t Jumps = 0;
    int Line = 1;  // of the last byte handed over
};

const char* SourcePiece(lua_State* L, void* ud, size_t* size)
{
    auto* p = static_cast<TSourcePieces*>(ud);
    p->Runner->CheckTime(L, p->Line);
    const size_t len = p->Text->size();
    *size = 0;
    if (p->At >= len)
        return nullptr;
    const char* text = p->Text->data();
    const size_t n = std::min(kChunkPiece, len - p->At);
    p->Jumps += JumpWords(text, p->At, p->At + n, len);
    p->Line += static_cast<int>(std::count(text + p->At, text + p->At + n - 1, '\n'));
    if (p->Jumps > kMaxJumps)
        p->Runner->StopAt(L, p->Line, kTooManyJumps);
    const char* piece = text + p->At;
    p->At += n;
    if (p->At < len && text[p->At - 1] == '\n')
        ++p->Line;  // the next piece starts a line
    *size = n;
    return piece;
}

}  // namespace

bool TScriptRunner::Compile(const std::string& source, const TBound& bound)
{
    FError.clear();
    FStop.clear();
    FBound = bound;
    TSourcePieces pieces{this, &source};
    FArmed = true;
    const int rc = lua_load(L, &SourcePiece, &pieces, "=script", "t");
    FArmed = false;
    if (rc == LUA_OK)
        return true;
    std::string reason;
    if (!FStop.empty())
        reason = FStop;
    else if (rc == LUA_ERRMEM)
        reason = "script:" + std::to_string(pieces.Line) + ": memory limit reached";
    else
        reason = ErrorText(L, "?");
    FStop.clear();
    lua_pop(L, 1);
    Fail("load", reason);
    return false;
}

bool TScriptRunner::PushFunction(const char* name)
{
    if (!L)
        return false;
    // Raw: the script may have given its globals an __index.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    RawField(L, -1, name);
    lua_remove(L, -2);
    if (lua_isfunction(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

bool TScriptRunner::Call(int nargs, int nres, const char* what, const TBound* bound)
{
    FError.clear();
    FSteps = 0;
    FLine = 0;
    FStop.clear();
    FBound = bound ? *bound : TBound::From(FTimeLimit.load());
    FArmed = true;
    const int rc = lua_pcall(L, nargs, nres, 0);
    FArmed = false;
    if (rc == LUA_OK && FStop.empty())
        return true;
    std::string reason;
    if (!FStop.empty()) {
        FStale = true;
        reason = FStop;  // whatever error the stop turned into on its way out
    } else if (rc == LUA_ERRMEM) {
        // A memory error carries no place: the line the hook saw last stands for it.
        reason = "script:" + std::to_string(FLine) + ": memory limit reached";
    } else {
        reason = ErrorText(L, "error object");
    }
    FStop.clear();
    lua_pop(L, rc == LUA_OK ? nres : 1);
    Fail(what, reason);
    return false;
}

void TScriptRunner::LoadScript(uint8_t fromFile, const char* text)
{
    ReadItemsFlag = WriteItemsFlag = DAQRunFlag = IOGroupFlag = IOGroupResultFlag = 0;
    THold lock(*this);
    if (!Enter(lock, "load"))
        return;
    if (!Open(fromFile, text))
        return;
    auto has = [this](const char* name) {
        const bool f = PushFunction(name);
        if (f)
            lua_pop(L, 1);
        return f;
    };
    ReadItemsFlag = has("read_items");
    WriteItemsFlag = has("write_steps");
    IOGroupFlag = has("io_groups");
    DAQRunFlag = has("io_data") || IOGroupFlag;
    IOGroupResultFlag = has("before_group") || has("after_group");
}

// ---------------------------------------------------------------- read all

int TScriptRunner::ReadItems(uint8_t start, uint8_t fromFile, const char* text)
{
    THold lock(*this);
    if (!Enter(lock, "read_items"))
        return 0;
    FLists.SetReads({});
    if (!start || !Open(fromFile, text) || !PushFunction("read_items"))
        return 0;
    if (!Call(0, 1, "read_items"))
        return 0;
    int params = 0;
    std::vector<TRead> reads;
    std::string bad;
    TResultBudget budget;
    const int top = lua_gettop(L) - 1;
    try {
        if (!lua_istable(L, -1)) {
            bad = "read_items must return a table";
        } else {
            const lua_Integer n = RawLen(L, -1);
            for (lua_Integer i = 1; i <= n && bad.empty(); ++i) {
                if (!budget.Take(1, sizeof(TRead))) {
                    bad = TResultBudget::Exceeded();
                    break;
                }
                lua_rawgeti(L, -1, i);
                const int t = lua_gettop(L);
                TRead r;
                bool okFc = false, okAddr = false;
                const lua_Integer fc = IntOf(L, t, "fc", 1, 0, &okFc);
                const lua_Integer addr = IntOf(L, t, "addr", 2, -1, &okAddr);
                const lua_Integer count = IntOf(L, t, "count", 3, 1);
                r.Fc = static_cast<int>(std::clamp<lua_Integer>(fc, -1, 65536));
                r.Address = static_cast<int>(std::clamp<lua_Integer>(addr, -1, 65536));
                r.Count = static_cast<int>(std::clamp<lua_Integer>(count, -1, 65536));
                if (!lua_istable(L, t) || !okFc || !okAddr || !InRange(fc, 1, 4) || !InRange(addr, 0, 65535) ||
                    !InRange(count, 1, kMbMostReadRegisters)) {
                    bad = "read " + std::to_string(i) + ": {fc 1..4, addr 0..65535, count 1.." +
                          std::to_string(kMbMostReadRegisters) + ", params}";
                } else {
                    FieldOf(L, t, "params", 4);
                    if (lua_istable(L, -1)) {
                        const int pt = lua_gettop(L);
                        const lua_Integer m = RawLen(L, pt);
                        for (lua_Integer k = 1; k <= m; ++k) {
                            if (!budget.Take(1, sizeof(TParamAt))) {
                                bad = TResultBudget::Exceeded();
                                break;
                            }
                            lua_rawgeti(L, pt, k);
                            TParamAt at;
                            lua_Integer pos = -1, offset = 0;
                            if (lua_istable(L, -1)) {
                                pos = IntOf(L, lua_gettop(L), "pos", 1, -1);
                                offset = IntOf(L, lua_gettop(L), "offset", 2, 0);
                            } else {
                                pos = luaL_opt(L, lua_tointeger, -1, -1);
                            }
                            lua_pop(L, 1);
                            at.Position = static_cast<int>(std::clamp<lua_Integer>(pos, -1, kMaxPosition));
                            at.Offset = static_cast<int>(std::clamp<lua_Integer>(offset, -1, kMbMostReadRegisters));
                            if (!InRange(pos, 0, kMaxPosition) || !InRange(offset, 0, r.Count - 1)) {
                                bad = "read " + std::to_string(i) + ": a parameter position or offset is out of range";
                                break;
                            }
                            r.Params.push_back(at);
                        }
                    }
                    lua_pop(L, 1);
                    params += static_cast<int>(r.Params.size());
                    reads.push_back(std::move(r));
                }
                lua_settop(L, t - 1);
            }
        }
    } catch (const std::bad_alloc&) {
        bad = kNoMemoryForResults;
    }
    lua_settop(L, top);
    if (!bad.empty()) {
        Fail("read_items", bad);
        return 0;
    }
    FLists.SetReads(std::move(reads));
    return params;
}

// A step waits on no call: a broken runner fails it, else the list the last call gave is walked.
void TScriptRunner::ReadItem(int, uint8_t)
{
    if (FBroken) {
        Refuse("read item");
        OnItemFail();
        return;
    }
    FLists.ReadItem(*this);
}

void TScriptRunner::CommFail(int, const uint8_t*) { OnItemFail(); }

void TScriptRunner::CommResult(int length, const uint8_t* data)
{
    if (FBroken) {
        Refuse("read result");
        OnItemFail();
        return;
    }
    FLists.CommResult(*this, length, data);
}

// ---------------------------------------------------------------- parameter copy

int TScriptRunner::WriteItems(uint8_t start, uint8_t fromFile, const char* text)
{
    THold lock(*this);
    if (!Enter(lock, "write_steps"))
        return 0;
    FLists.SetWrites({});
    if (!start || !Open(fromFile, text) || !PushFunction("write_steps"))
        return 0;
    // The values the copy writes, keyed by the positions the steps name.
    lua_newtable(L);
    int64_t value = 0;
    for (int i = 0; i < kMaxCopyValues && OnValueOf && OnValueOf(i, &value); ++i) {
        lua_pushinteger(L, static_cast<lua_Integer>(value));
        lua_seti(L, -2, i);
    }
    if (!Call(1, 1, "write_steps"))
        return 0;
    std::vector<TWrite> writes;
    std::string bad;
    TResultBudget budget;
    const int top = lua_gettop(L) - 1;
    try {
        if (!lua_istable(L, -1)) {
            bad = "write_steps must return a table";
        } else {
            const lua_Integer n = RawLen(L, -1);
            for (lua_Integer i = 1; i <= n && bad.empty(); ++i) {
                if (!budget.Take(1, sizeof(TWrite))) {
                    bad = TResultBudget::Exceeded();
                    break;
                }
                lua_rawgeti(L, -1, i);
                const int t = lua_gettop(L);
                TWrite w;
                bool okFc = false, okAddr = false;
                const lua_Integer fc = IntOf(L, t, "fc", 1, 0, &okFc);
                const lua_Integer addr = IntOf(L, t, "addr", 2, -1, &okAddr);
                w.Fc = static_cast<int>(std::clamp<lua_Integer>(fc, 0, 17));
                w.Address = static_cast<int>(std::clamp<lua_Integer>(addr, -1, 65536));
                if (!lua_istable(L, t) || !okFc || !okAddr || !(fc == 5 || fc == 6 || fc == 15 || fc == 16) ||
                    !InRange(addr, 0, 65535)) {
                    bad = "write " + std::to_string(i) + ": {fc 5, 6, 15 or 16, addr 0..65535, params, words}";
                } else {
                    for (const auto& [name, pos, into] :
                         {std::tuple<const char*, int, int>{"params", 3, 0}, std::tuple<const char*, int, int>{"words", 4, 1}}) {
                        FieldOf(L, t, name, pos);
                        if (lua_istable(L, -1)) {
                            const lua_Integer m = std::min<lua_Integer>(RawLen(L, -1), kMaxWriteItems);
                            if (m > 0 && !budget.Take(static_cast<size_t>(m), static_cast<size_t>(m) * sizeof(int32_t))) {
                                bad = TResultBudget::Exceeded();
                                lua_pop(L, 1);
                                break;
                            }
                            for (lua_Integer k = 1; k <= m; ++k) {
                                lua_rawgeti(L, -1, k);
                                const lua_Integer v = lua_tointeger(L, -1);
                                lua_pop(L, 1);
                                // A position names one of the copy's values; a word is one register.
                                if (into == 0 ? !InRange(v, 0, kMaxCopyValues - 1) : !InRange(v, -32768, 65535)) {
                                    bad = "write " + std::to_string(i) + ": " +
                                          (into == 0 ? "a parameter position is out of 0..65535"
                                                     : "a data word is out of -32768..65535");
                                    break;
                                }
                                if (into == 0)
                                    w.Params.push_back(static_cast<int>(v));
                                else
                                    w.Words.push_back(static_cast<int32_t>(v));
                            }
                            if (!bad.empty()) {
                                lua_pop(L, 1);
                                break;
                            }
                        }
                        lua_pop(L, 1);
                    }
                    writes.push_back(std::move(w));
                }
                lua_settop(L, t - 1);
            }
        }
    } catch (const std::bad_alloc&) {
        bad = kNoMemoryForResults;
    }
    lua_settop(L, top);
    if (!bad.empty()) {
        Fail("write_steps", bad);
        return 0;
    }
    const int steps = static_cast<int>(writes.size());
    FLists.SetWrites(std::move(writes));
    return steps;
}

void TScriptRunner::WriteStep(int index, uint8_t)
{
    if (FBroken) {
        Refuse("write step");
        OnItemFail();
        return;
    }
    FLists.WriteStep(*this, index);
}

void TScriptRunner::WriteDone(int16_t ok)
{
    if (FBroken) {
        Refuse("write result");
        OnItemFail();
        return;
    }
    FLists.WriteDone(*this, ok);
}

// ---------------------------------------------------------------- a unit's run

void TScriptRunner::GetIOData(uint8_t fromFile, const char* text, const uint8_t* reply,
                              TTList<TDAQDataLua*>* list, int length, const char* model)
{
    THold lock(*this);
    if (!Enter(lock, "io_data"))
        return;
    if (!list || !Open(fromFile, text) || !PushFunction("io_data"))
        return;
    lua_pushlstring(L, reinterpret_cast<const char*>(reply), reply && length > 0 ? static_cast<size_t>(length) : 0);
    lua_pushstring(L, model ? model : "");
    if (!Call(2, 1, "io_data"))
        return;
    // Whole or nothing: the entries join the caller's list only when all of them were taken.
    std::vector<TDAQDataLua*> taken;
    std::string bad;
    TResultBudget budget;
    const int top = lua_gettop(L) - 1;
    try {
        const lua_Integer n = lua_istable(L, -1) ? RawLen(L, -1) : 0;
        for (lua_Integer i = 1; i <= n && bad.empty(); ++i) {
            if (!budget.Take(1, sizeof(TDAQDataLua))) {
                bad = TResultBudget::Exceeded();
                break;
            }
            lua_rawgeti(L, -1, i);
            const int t = lua_gettop(L);
            if (lua_istable(L, t)) {
                FieldOf(L, t, "valid", 1);
                const bool valid = lua_toboolean(L, -1) && !(lua_isinteger(L, -1) && lua_tointeger(L, -1) == 0);
                lua_pop(L, 1);
                FieldOf(L, t, "value", 2);
                const double value = lua_tonumber(L, -1);
                lua_pop(L, 1);
                const lua_Integer dec = IntOf(L, t, "decimals", 3, 0);
                if (!InRange(dec, kMinDecimals, kMaxDecimals)) {
                    bad = "io_data " + std::to_string(i) + ": decimals out of -1..15";
                    break;
                }
                const int decimals = static_cast<int>(dec);
                // The texts stay on the stack, unconverted when they are no strings, until copied.
                FieldOf(L, t, "text", 4);
                size_t sampleLen = 0;
                const char* sample = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                                         ? lua_tolstring(L, -1, &sampleLen)
                                         : "";
                FieldOf(L, t, "unit", 5);
                size_t unitLen = 3;
                const char* unit = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                                       ? lua_tolstring(L, -1, &unitLen)
                                       : "%!%";
                if (unitLen > kMaxUnitText) {
                    bad = "io_data " + std::to_string(i) + ": unit text of " + std::to_string(unitLen) +
                          " bytes, more than the " + std::to_string(kMaxUnitText) + " one may have";
                    break;
                }
                const size_t sampleKept = std::min(sampleLen, sizeof(TDAQDataLua::Text) - 1);
                if (!budget.Take(0, sampleKept + unitLen + 1)) {
                    bad = TResultBudget::Exceeded();
                    break;
                }
                auto* d = static_cast<TDAQDataLua*>(std::calloc(1, sizeof(TDAQDataLua) + unitLen));
                if (!d) {
                    bad = kNoMemoryForResults;
                    break;
                }
                taken.push_back(d);
                d->Valid = valid ? 1 : 0;
                d->Value = value;
                d->Decimals = decimals;
                vqx::CopyToField(d->Text, std::string_view(sample, sampleLen));
                std::memcpy(d->Unit, unit, unitLen);
                d->Unit[unitLen] = 0;
            }
            lua_settop(L, t - 1);
        }
        const int had = list->Count;
        for (size_t i = 0; i < taken.size() && bad.empty(); ++i)
            if (list->Add(taken[i]) < 0)
                bad = kNoMemoryForResults;
        if (!bad.empty())
            while (list->Count > had)
                list->Delete(list->Count - 1);
    } catch (const std::bad_alloc&) {
        bad = kNoMemoryForResults;
    }
    lua_settop(L, top);
    if (!bad.empty()) {
        for (TDAQDataLua* d : taken)
            std::free(d);
        Fail("io_data", bad);
    }
}

int TScriptRunner::StartGroups(uint8_t start, uint8_t fromFile, const TTList<int>* addresses, const char* text)
{
    THold lock(*this);
    if (!Enter(lock, "io_groups"))
        return 0;
    FLists.SetGroups({});
    if (!start || !Open(fromFile, text) || !PushFunction("io_groups"))
        return 0;
    lua_createtable(L, addresses ? addresses->Count : 0, 0);
    if (addresses)
        for (int i = 0; i < addresses->Count; ++i) {
            lua_pushinteger(L, addresses->Items[i]);
            lua_rawseti(L, -2, i + 1);
        }
    if (!Call(1, 1, "io_groups"))
        return 0;
    std::vector<TGroup> groups;
    std::string bad;
    TResultBudget budget;
    const int top = lua_gettop(L) - 1;
    try {
        if (lua_istable(L, -1)) {
            const lua_Integer n = RawLen(L, -1);
            for (lua_Integer i = 1; i <= n && bad.empty(); ++i) {
                if (!budget.Take(1, sizeof(TGroup))) {
                    bad = TResultBudget::Exceeded();
                    break;
                }
                lua_rawgeti(L, -1, i);
                const int t = lua_gettop(L);
                TGroup g;
                const lua_Integer fc = IntOf(L, t, "fc", 1, 0);
                const lua_Integer addr = IntOf(L, t, "addr", 2, -1);
                const lua_Integer count = IntOf(L, t, "count", 3, 0);
                FieldOf(L, t, "last", 4);
                g.Last = lua_isnil(L, -1) || lua_toboolean(L, -1);
                lua_pop(L, 1);
                if (!lua_istable(L, t) || !InRange(fc, 1, 4) || !InRange(addr, 0, 65535) ||
                    !InRange(count, 1, kMbMostReadRegisters)) {
                    bad = "group " + std::to_string(i) + ": {fc 1..4, addr 0..65535, count 1.." +
                          std::to_string(kMbMostReadRegisters) + ", last, items}";
                } else {
                    g.Fc = static_cast<int>(fc);
                    g.Address = static_cast<int>(addr);
                    g.Count = static_cast<int>(count);
                    FieldOf(L, t, "items", 5);
                    if (lua_istable(L, -1)) {
                        const int it = lua_gettop(L);
                        const lua_Integer m = RawLen(L, it);
                        for (lua_Integer k = 1; k <= m; ++k) {
                            if (!budget.Take(1, sizeof(TIOSourceInfo))) {
                                bad = TResultBudget::Exceeded();
                                break;
                            }
                            lua_rawgeti(L, it, k);
                            const int e = lua_gettop(L);
                            if (lua_istable(L, e)) {
                                // Checked as the script's 64-bit integers, before they are narrowed.
                                const lua_Integer io = IntOf(L, e, "io", 1, -1);
                                const lua_Integer bytes = IntOf(L, e, "bytes", 2, 2);
                                const lua_Integer offset = IntOf(L, e, "offset", 3, 0);
                                if (InRange(io, 0, kMaxIOIndex) && InRange(offset, 0, g.Count - 1) &&
                                    InRange(bytes, 1, 2 * (g.Count - offset))) {
                                    TIOSourceInfo info;
                                    info.IOIndex = static_cast<int32_t>(io);
                                    info.ByteCount = static_cast<int32_t>(bytes);
                                    info.RegisterOffset = static_cast<int32_t>(offset);
                                    g.Items.push_back(info);
                                } else {
                                    Note("io_groups", "group " + std::to_string(i) + " item " + std::to_string(k) +
                                                          ": {io 0.." + std::to_string(kMaxIOIndex) +
                                                          ", bytes 1..registers left * 2, offset 0..count-1}: left out");
                                }
                            }
                            lua_settop(L, e - 1);
                        }
                    }
                    lua_pop(L, 1);
                    groups.push_back(std::move(g));
                }
                lua_settop(L, t - 1);
            }
        }
    } catch (const std::bad_alloc&) {
        bad = kNoMemoryForResults;
    }
    lua_settop(L, top);
    if (!bad.empty()) {
        Fail("io_groups", bad);
        return 0;
    }
    const int n = static_cast<int>(groups.size());
    FLists.SetGroups(std::move(groups));
    return n;
}

void TScriptRunner::GetGroup(int index, int, TIODataInfoLua* group)
{
    if (FBroken) {
        Refuse("group");
        return;
    }
    FLists.GetGroup(index, group);
}

void TScriptRunner::BeforeGroupData(int length, const uint8_t* data)
{
    THold lock(*this);
    if (!Enter(lock, "before_group"))
        return;
    if (!Revive() || !PushFunction("before_group"))
        return;
    lua_pushlstring(L, reinterpret_cast<const char*>(data), data && length > 0 ? static_cast<size_t>(length) : 0);
    Call(1, 0, "before_group");
}

void TScriptRunner::AfterGroupData(int length, const uint8_t* data)
{
    THold lock(*this);
    if (!Enter(lock, "after_group"))
        return;
    if (!Revive() || !PushFunction("after_group"))
        return;
    lua_pushlstring(L, reinterpret_cast<const char*>(data), data && length > 0 ? static_cast<size_t>(length) : 0);
    Call(1, 0, "after_group");
}

}  // namespace luarun
