#pragma once
// The script runner object and the script editor's exports as the Modbus device libraries use
// them; the runner library ("Plugin/Vqx_LuaRunner.so") and the editor ("Plugin/VqxLuaEdit.so")
// are separate libraries loaded only when present.
#include "Closure.h"

#include <cstdint>

namespace mbdev {

struct TLuaRunner {
    virtual void LoadScript(uint8_t fromFile, const char* text) = 0;                 // slot 0
    virtual int ReadItems(uint8_t start, uint8_t fromFile, const char* text) = 0;    // slot 1
    // Reads item index of a started read-all (retry set when it is read again).
    virtual void ReadItem(int index, uint8_t retry) = 0;                            // slot 2
    // The reply of the register read the runner asked for, or its failure.
    virtual void CommFail(int reason, const uint8_t* code) = 0;                     // slot 3
    virtual void CommResult(int length, const uint8_t* data) = 0;                   // slot 4
    virtual int WriteItems(uint8_t start, uint8_t fromFile, const char* text) = 0;   // slot 5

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

protected:
    ~TLuaRunner() = default;
};

using TCreateLuaRunner = TLuaRunner* (*)();
using TDeleteLuaRunner = void (*)(TLuaRunner*);
using TEditLuaScriptText = void (*)(const char* text);
using TEditLuaScriptFile = void (*)(const char* path);
using TDeleteLuaSynEdit = void (*)();

// Loads the runner library and binds its two exports into the process-wide pointers below; null
// when the file or an export is missing.
void* LoadLuaRunnerDll(const char* path);
// Loads the editor library and binds its three exports into the process-wide pointers below.
void* LoadLuaEditDll(const char* path);
void FreeDllHandle(void*& module);

extern TCreateLuaRunner CreateLuaRunner;
extern TDeleteLuaRunner DeleteLuaRunner;
extern TEditLuaScriptText EditLuaScriptText;
extern TEditLuaScriptFile EditLuaScriptFile;
extern TDeleteLuaSynEdit DeleteLuaSynEdit;

}  // namespace mbdev
