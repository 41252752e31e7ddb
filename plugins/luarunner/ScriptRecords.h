#pragma once
// What the two script runners share without the interpreter: the limits of a call and of every
// field of its results (the worker's runner keeps them, the program's runner checks them again),
// the records a script's reads, writes and groups give, and the script file's reader.
#include "LuaScriptRunner.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// The entries of TLuaRunner each runner overrides, declared alike in both.
#define VQX_SCRIPT_RUNNER_OVERRIDES                                                                               \
    void LoadScript(uint8_t fromFile, const char* text) override;                                                 \
    int ReadItems(uint8_t start, uint8_t fromFile, const char* text) override;                                    \
    void ReadItem(int index, uint8_t retry) override;                                                             \
    void CommFail(int reason, const uint8_t* code) override;                                                      \
    void CommResult(int length, const uint8_t* data) override;                                                    \
    int WriteItems(uint8_t start, uint8_t fromFile, const char* text) override;                                   \
    void WriteStep(int index, uint8_t retry) override;                                                            \
    void WriteDone(int16_t ok) override;                                                                          \
    void GetIOData(uint8_t fromFile, const char* text, const uint8_t* reply, TTList<TDAQDataLua*>* list,          \
                   int length, const char* model) override;                                                       \
    int StartGroups(uint8_t start, uint8_t fromFile, const TTList<int>* addresses, const char* text) override;    \
    void GetGroup(int index, int, TIODataInfoLua* group) override;                                                \
    void BeforeGroupData(int length, const uint8_t* data) override;                                               \
    void AfterGroupData(int length, const uint8_t* data) override;                                                \
    const char* ScriptError() override;

namespace luarun {

// Limits of one call into a script.
inline constexpr long kMaxInstructions = 20'000'000;
inline constexpr size_t kMaxMemory = 32u << 20;
// Bound of one call, in the processor time of the call's own thread (the worker's); the
// environment variable VQX_SCRIPT_TIME_MS (10 to 60000) sets another for the process. A call
// that is not scheduled ends on the wall clock at this many times the bound: room for a sound
// call that gets a tenth of a core on a busy desktop.
inline constexpr int kDefaultTimeLimitMs = kDefaultScriptTimeMs;
inline constexpr int kWallTimesLimit = 10;
std::chrono::milliseconds TimeLimitOfProcess();
// What a processor-time clock (the calling thread's, a worker process's) reads, in ns; -1 when it
// cannot be read.
long long CpuClockNs(clockid_t clock);
// The most a wall-clock bound is moved on for waits for a processor: a machine that gives a
// script no processor for longer than this fails its call all the same.
inline constexpr std::chrono::seconds kMostProcessorWait{300};
// A process's time spent waiting on a run queue, in ns (schedstat's second field: the waits up to
// its last turn on a processor), -1 when it cannot be read.
long long ProcessorWaitNs(pid_t pid);
// The state letter of a /proc/.../stat file ('R', 'S', 'T', ...), 0 when it cannot be read.
char ProcState(const std::string& statPath);
// Whether a thread of this process is running or waiting for a processor (not blocked, stopped
// or gone).
bool ThreadRunnable(pid_t tid);

// Limits of a call's results, field by field.
inline constexpr size_t kMaxResultEntries = size_t{1} << 18;  // entries of one list
inline constexpr size_t kMaxUnitText = size_t{1} << 20;       // one io_data entry's unit text
inline constexpr int kMaxIndex = 65535;                       // read-all positions, IO point indexes
inline constexpr int kMaxWriteItems = 256;                    // parameters, and words, of one write step

struct TParamAt {
    int Position = 0;  // read-all position
    int Offset = 0;    // registers from the reply's start
};
struct TRead {
    int Fc = 3, Address = 0, Count = 1;
    std::vector<TParamAt> Params;
};
struct TWrite {
    int Fc = 16, Address = 0;
    std::vector<int> Params;
    std::vector<int32_t> Words;
};
struct TGroup {
    int Fc = 3, Address = 0, Count = 1;
    bool Last = true;
    std::vector<TIOSourceInfo> Items;
};

// Hands to's OnReadResult each parameter of the read r from its reply (length bytes at data).
void HandOutRead(TLuaRunner& to, const TRead& r, int length, const uint8_t* data);

// The lists a script's last calls gave and the steps of a read-all, a copy and a run through
// them, alike in both runners. A step takes only this object's lock, never a call's: a step
// waits on no script. Each step answers through the closures of to.
class TScriptSteps {
public:
    // A new list, walked from its start (an empty one after a failed call).
    void SetReads(std::vector<TRead> reads);
    void SetWrites(std::vector<TWrite> writes);
    void SetGroups(std::vector<TGroup> groups);
    // The lists as they are (the script worker reads them back after its own call).
    const std::vector<TRead>& Reads() const { return FReads; }
    const std::vector<TWrite>& Writes() const { return FWrites; }
    const std::vector<TGroup>& Groups() const { return FGroups; }

    void ReadItem(TLuaRunner& to);
    void CommResult(TLuaRunner& to, int length, const uint8_t* data);
    void WriteStep(TLuaRunner& to, int index);
    void WriteDone(TLuaRunner& to, int16_t ok);
    void GetGroup(int index, TIODataInfoLua* group);

private:
    std::mutex FLock;
    std::vector<TRead> FReads;
    size_t FReadAt = 0;
    int FParamsDone = 0;
    std::vector<TWrite> FWrites;
    int FWriteAt = 0;
    std::vector<TGroup> FGroups;
};

// Reads a script file whole: a regular file only, refused past kMaxScriptBytes; false with the reason.
bool ReadScriptFile(const std::string& path, std::string& out, std::string& why);

}  // namespace luarun
