#pragma once
// Closures a Modbus device unit hands its pages by address; a page copies them during the
// command. The page may call them from its own threads.
#include "Closure.h"
#include "PinzVqx.h"

#include <cstdint>
#include <string>

// PD_SET_LOCK_EVENT / PD_SET_UNLOCK_EVENT: take and release the port around one of the page's
// requests (false: the port is gone).
using TPortLockEvent = TClosure<bool()>;
using TPortUnlockEvent = TClosure<void()>;
// PD_SET_WRITE_EVENT, Arg2 (our own): pointer to a closure answering the reply time-out in ms of
// the Modbus master over the unit (1000 once it is gone); the page copies it and calls it on its
// main thread.
using TMasterTimeoutQuery = TClosure<int()>;
// PD_SET_OWNER_EVENT: the page's own connect check result for the unit; the unit takes it on
// its main thread whichever thread calls.
using TCheckResultEvent = TClosure<void(int state, const std::string& model, int sw, int hw)>;
// PD_SET_READ_REQUEST: a register read through the unit's write worker.
using TPageReadNext = TClosure<void(int value)>;
using TPageReadResult = TClosure<void(int length, const uint8_t* data)>;
using TPageReadFail = TClosure<void(int reason, const uint8_t* code)>;
using TPageReadRequest = TClosure<void(int objType, int address, int count, TPageReadNext next,
                                       TPageReadResult result, TPageReadFail fail)>;
// PD_SET_CLOSE_EVENT of a command page: the page tells the unit its window closed, naming its own
// instance (a viewer it handed over names its record). The unit deletes the page on a later pass.
using TPageClosedEvent = TClosure<void(void* page)>;

// One parameter of the unit's parameter group as a page needs it: where it lives and, once the
// unit has read it, its value.
struct TPageParam {
    int ObjType = 0;  // 1 to 4: function code of its read
    int Address = 0;
    int Count = 0;
    bool HasValue = false;
    int Value = 0;
};
using TPageParamQuery = TClosure<bool(int index, TPageParam& out)>;
// The unit's loaded page of that path, or none.
using TPageFind = TClosure<TPinzVqx*(const std::string& path)>;
// Hands a page the command page loaded (instance, module, DeleteFunc, Path filled) to the unit,
// which numbers it, keeps it in its loaded pages and frees it after the page's close closure
// (PD_SET_CLOSE_EVENT) named its record. The unit owns the record from then on.
using TPageAdopt = TClosure<void(TTagedRUIPin* record)>;

// PD_SET_UNIT_INFO: what a command page may know of its unit. Sent right after PD_SET_UNIT; the
// page copies the record during the call. A property page gets it too, with FrameTime alone. Pointers and closures stay valid until the unit
// deletes the page; a closure may be empty.
struct TPageUnitInfo {
    int SlaveAddress = -1;
    const int* FrameTime = nullptr;      // the unit's "Frame Time" in ms; read on the main thread
    const bool* ParamReading = nullptr;  // set while a read of all parameters runs
    const int* ReadAllState = nullptr;   // 1 once every parameter has been read
    TXmlNode Language;                   // the unit's language node (sections by window name)
    TPageParamQuery Param;
    TPageFind FindPage;
    TPageAdopt AdoptPage;
};
