#pragma once
// The description scripts' runner over Lua 5.4. A script states what it does by the globals it
// defines; every call into it (compiling the script included) runs in a sandbox with an
// instruction, a memory and a time limit, its results are read back under a budget of their own,
// and a failing call is traced with its line and ends the operation as a failure.
#include "ScriptRecords.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace luarun {

class TScriptRunner final : public TLuaRunner {
public:
    // Where the lines the runner tells go (a script's error, a result left out, a refused entry).
    using TLineSink = void (*)(const std::string& line);
    // sink: null keeps the lines for TakeNotes (the script worker, which hands them back with its
    // replies): the engine itself sends nothing anywhere.
    explicit TScriptRunner(TLineSink sink = nullptr);
    ~TScriptRunner();
    TScriptRunner(const TScriptRunner&) = delete;
    TScriptRunner& operator=(const TScriptRunner&) = delete;

    VQX_SCRIPT_RUNNER_OVERRIDES

    // A call's time: the limit counts the calling thread's own processor time, so that a call
    // kept waiting by a busy machine is not stopped for it (a call that is not scheduled at all is
    // ended by its caller's bound); the wall clock counts only where the thread has no clock.
    struct TBound {
        std::chrono::steady_clock::time_point WallEnd;
        std::chrono::steady_clock::time_point NextLook;  // before it the limit cannot be reached
        long long CpuEnd = 0;                            // the thread's processor time, ns
        static TBound From(std::chrono::milliseconds limit);
        static TBound Ended();
        bool Reached();
    };

    // The last error of a script call, empty when the last call passed.
    const std::string& LastError() const { return FError; }
    // A call of this runner did not end within its bounds: every caller is refused from then on.
    bool Broken() override { return FBroken.load(); }
    // DeleteLuaRunner: deletes the runner, or, when a call still holds it past its bounds, leaves
    // it (and the library) in place for that call and marks it broken.
    static void Release(TScriptRunner* runner);
    // Limits of the calls from now on (any thread).
    void SetLimits(long instructions, std::chrono::milliseconds time);

    // For the sandbox's library: the runner of a state, and the stop of a call that ran out of
    // time (raised as a Lua error; a stopped call stays stopped until it has returned).
    static TScriptRunner* OfState(lua_State* state);
    // line: the script line to name, 0 for the innermost script function's.
    void CheckTime(lua_State* state, int line = 0);
    void CheckStopped(lua_State* state);
    [[noreturn]] void StopAt(lua_State* state, int line, const char* reason);

    using TParamAt = luarun::TParamAt;
    using TRead = luarun::TRead;
    using TWrite = luarun::TWrite;
    using TGroup = luarun::TGroup;
    // What the last ReadItems, WriteItems or StartGroups took from the script.
    const std::vector<TRead>& Reads() const { return FLists.Reads(); }
    const std::vector<TWrite>& Writes() const { return FLists.Writes(); }
    const std::vector<TGroup>& Groups() const { return FLists.Groups(); }
    // The operation the last error belongs to ("load", "io_data", ...).
    const std::string& ErrorWhat() const { return FErrorWhat; }
    // The script worker: the text of the script named name, read by its caller; the calls' own
    // text argument is then only its name.
    void GiveSource(std::string name, std::string source);
    void ClearError()
    {
        FError.clear();
        FErrorWhat.clear();
        FAtBound = false;
    }
    // A call since the last ClearError was stopped at its time or instruction limit.
    bool StoppedAtBound() const { return FAtBound; }
    // Lines a quiet runner kept back since they were last taken.
    std::vector<std::string> TakeNotes()
    {
        const std::lock_guard<std::mutex> guard(FNotesLock);
        return std::exchange(FNotes, {});
    }

private:
    // Makes a fresh sandboxed state and runs the script's main chunk in it.
    bool Open(uint8_t fromFile, const char* text);
    bool OpenSource(const std::string& source);
    // Compiles the main chunk under the memory limit and the deadline of the call that runs it.
    bool Compile(const std::string& source, const TBound& bound);
    // After a stopped call the state is made anew from the same source before script code runs
    // again: nothing the stopped call left behind survives it.
    bool Revive();
    void Close();
    // Pushes the global function name; false (nothing pushed) when the script has none.
    bool PushFunction(const char* name);
    // Calls the function under it with nargs arguments, leaving nres results; false on an error.
    // The call ends at bound, or at its time limit from now when none is given.
    bool Call(int nargs, int nres, const char* what, const TBound* bound = nullptr);
    void Fail(const char* what, const std::string& message);
    // A result left out while the call goes on: told, or kept back for the worker's reply.
    void Note(const char* what, const std::string& message);
    // A line told to the sink, or kept (at most 64 between two TakeNotes).
    void Say(const std::string& line);
    // One entry's hold of the runner's lock; it records since when the runner is held, so that a
    // waiting caller can tell a call that cannot be stopped from a busy runner.
    class THold {
    public:
        explicit THold(TScriptRunner& runner) : R(runner) {}
        ~THold() { unlock(); }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
        bool try_lock();
        void unlock();

    private:
        TScriptRunner& R;
        bool Owns = false;
    };
    // Takes the runner's lock for one entry; false (traced) when the runner is broken, when the
    // call that holds it has outlived every bound (the runner is then broken), or when other
    // callers kept it for longer than two such calls.
    bool Enter(THold& hold, const char* what);
    bool Refuse(const char* what);
    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize);
    static void Hook(lua_State* L, lua_Debug* ar);

    const TLineSink FSink;
    std::recursive_mutex FLock;  // the unit plug-in calls from its worker thread
    int FDepth = 0;              // holds of the lock's owner
    std::atomic<long long> FHeldSince{0};  // steady-clock nanoseconds, 0 while free
    // The holding thread, its processor clock and its processor time at the hold's start (-1
    // unknown), set before FHeldSince.
    std::atomic<pid_t> FHolder{0};
    std::atomic<clockid_t> FHolderClock{};
    std::atomic<long long> FHeldCpu{-1};
    std::atomic<bool> FBroken{false};
    bool FStale = false;         // a call was stopped: the state is made anew before the next
    lua_State* L = nullptr;
    size_t FMemory = 0;
    long FSteps = 0;
    std::atomic<long> FMaxInstructions{kMaxInstructions};
    std::atomic<std::chrono::milliseconds> FTimeLimit{std::chrono::milliseconds(kDefaultTimeLimitMs)};
    // Set only while a call (or the closing of a state) runs: limits and the hook apply then.
    bool FArmed = false;
    TBound FBound;
    std::string FStop;  // the stop's message while a stopped call unwinds
    bool FAtBound = false;
    int FLine = 0;  // the script line the count hook saw last
    std::string FError;
    std::string FErrorWhat;
    std::mutex FNotesLock;  // a refused entry tells its line outside the runner's lock
    std::vector<std::string> FNotes;
    bool FGiven = false;
    std::string FGivenName, FGivenSource;
    std::string FSource;  // the text the state was opened with
    std::string FName;    // the script's file, or "inline script"
    TScriptSteps FLists;  // the lists the last calls gave: a step never waits on a call
};

// The script's text: the file's bytes when fromFile is set, else text itself; false when the
// file cannot be read.
bool ScriptText(uint8_t fromFile, const char* text, std::string& out, std::string& why);

}  // namespace luarun
