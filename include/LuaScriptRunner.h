#pragma once
// The script runner's interface: the object the runner library ("Plugin/Vqx_LuaRunner.so")
// makes for a description, the records it fills for the unit plug-in, and the exports of the
// runner and of the script editor ("Plugin/VqxLuaEdit.so").
#include "Closure.h"
#include "TTList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Limit of one script call, ms of the script's own processor time (a call that is not scheduled
// ends at a few times it on the wall clock): the environment variable VQX_SCRIPT_TIME_MS (10 to
// 60000) when it is set, else 300. The runner bounds each call by it.
inline constexpr int kDefaultScriptTimeMs = 300;
inline long ScriptTimeLimitMs()
{
    const char* v = std::getenv("VQX_SCRIPT_TIME_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    return ms >= 10 && ms <= 60000 ? ms : kDefaultScriptTimeMs;
}

// Longest description script, linked or inline: far above any real one. A longer one is refused
// at load, with its file and size named.
inline constexpr size_t kMaxScriptBytes = size_t{4} << 20;

// One request of a script's group during a unit's run, and the IO points its reply serves.
struct TIOSourceInfo {
    int32_t IOIndex = 0;
    int32_t ByteCount = 0;
    int32_t RegisterOffset = 0;  // in registers from the reply's start
};
struct TIODataInfoLua {
    int32_t Address = 0;
    int32_t Count = 0;
    int32_t ReadType = 0;  // read object 1 to 4
    uint8_t LastPart = 1;  // 0: ask for the same group again after its reply
    TTList<TIOSourceInfo> Items;
};
// One IO point's value from a block reply; malloc'ed by the runner, freed by the taker.
#pragma pack(push, 1)
struct TDAQDataLua {
    int32_t Valid;
    double Value;
    int32_t Decimals;
    char Text[10];
    char Unit[1];  // zero-terminated, as long as it needs
};
#pragma pack(pop)

struct TLuaRunner {
    virtual void LoadScript(uint8_t fromFile, const char* text) = 0;                 // slot 0
    virtual int ReadItems(uint8_t start, uint8_t fromFile, const char* text) = 0;    // slot 1
    // Reads item index of a started read-all (retry set when it is read again).
    virtual void ReadItem(int index, uint8_t retry) = 0;                            // slot 2
    // The reply of the register read the runner asked for, or its failure.
    virtual void CommFail(int reason, const uint8_t* code) = 0;                     // slot 3
    virtual void CommResult(int length, const uint8_t* data) = 0;                   // slot 4
    virtual int WriteItems(uint8_t start, uint8_t fromFile, const char* text) = 0;   // slot 5
    // Parameter copy: one write step (retry set when it is repeated), and a write's completion.
    virtual void WriteStep(int, uint8_t) {}                                          // slot 6
    // A call did not end within its bounds: the runner refuses every caller; the description
    // makes a new one at its next load.
    virtual bool Broken() { return false; }                                          // slot 7
    // From any thread: a call under way ends at once, failed, and no later one runs (a probe
    // nobody waits for any more).
    virtual void Abandon() {}                                                        // slot 8
    virtual void WriteDone(int16_t) {}                                               // slot 9
    // The unit plug-in while a unit runs: block replies to IO values, and the script's groups.
    virtual void GetIOData(uint8_t, const char*, const uint8_t*, TTList<TDAQDataLua*>*, int, const char*) {}  // 10
    virtual int StartGroups(uint8_t, uint8_t, const TTList<int>*, const char*) { return 0; }  // slot 11
    virtual void GetGroup(int, int, TIODataInfoLua*) {}                              // slot 12
    virtual void BeforeGroupData(int, const uint8_t*) {}                             // slot 13
    virtual void AfterGroupData(int, const uint8_t*) {}                              // slot 14
    // Why the last operation's script failed, or null: read after LoadScript.
    virtual const char* ScriptError() { return nullptr; }                           // slot 15
    // From any thread: the runner's work takes a processor only when the program's own threads
    // leave one (the lowest priority, nice 19), from now on.
    virtual void YieldToProgram() {}                                                  // slot 16
    // From the calling thread, before its calls: a short turn. Each call is bounded by ms of
    // processor time (at most the program's own limit), and its exchange and its worker's start
    // by as much again instead of a second: a call stopped early is run again later.
    virtual void LimitCalls(int) {}                                                   // slot 17
    // Calls of this runner ended at their bound so far (time, instructions or memory).
    virtual int CallsStopped() { return 0; }                                          // slot 18

    int32_t Reserved = 0;
    // What the loaded script does, in this order.
    uint8_t ReadItemsFlag = 0;
    uint8_t WriteItemsFlag = 0;
    uint8_t DAQRunFlag = 0;
    uint8_t IOGroupFlag = 0;
    uint8_t IOGroupResultFlag = 0;

    // What the unit hands the runner for a script-driven read-all: the next registers to read,
    // the end of an item (state 2 ends the reading), a failed item, and a reply to decode.
    using TItemNext = TClosure<void(int position, int objType, int address, int count)>;
    using TItemResult = TClosure<void(int index, int state)>;
    using TItemFail = TClosure<void()>;
    using TReadResult = TClosure<void(int length, const uint8_t* data, int* index, bool advance)>;
    TItemNext OnItemNext;
    TItemResult OnItemResult;
    TItemFail OnItemFail;
    TReadResult OnReadResult;
    // A write of the parameter copy: function code, register, the parameters it writes and,
    // when the script gives them, its own data words.
    using TWriteItem = TClosure<void(int position, int fc, int address, int count, const int* params, int wordCount,
                                     const int32_t* words)>;
    TWriteItem OnWriteItem;
    // The values a parameter copy writes, by the positions its steps name; false past the last.
    // Set for the time of WriteItems only.
    using TValueOf = TClosure<bool(int position, int64_t* value)>;
    TValueOf OnValueOf;

protected:
    ~TLuaRunner() = default;
};

using TCreateLuaRunner = TLuaRunner* (*)();
using TDeleteLuaRunner = void (*)(TLuaRunner*);
using TEditLuaScriptText = void (*)(const char* text);
using TEditLuaScriptFile = void (*)(const char* path);
using TDeleteLuaSynEdit = void (*)();
