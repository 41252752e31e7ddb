#pragma once
// Closures a Modbus device unit hands its pages by address; a page copies them during the
// command. The page may call them from its own threads.
#include "Closure.h"

#include <cstdint>
#include <string>

// PD_SET_LOCK_EVENT / PD_SET_UNLOCK_EVENT: take and release the port around one of the page's
// requests (false: the port is gone).
using TPortLockEvent = TClosure<bool()>;
using TPortUnlockEvent = TClosure<void()>;
// PD_SET_OWNER_EVENT: the page's own connect check result for the unit; the unit takes it on
// its main thread whichever thread calls.
using TCheckResultEvent = TClosure<void(int state, const std::string& model, int sw, int hw)>;
// PD_SET_READ_REQUEST: a register read through the unit's write worker.
using TPageReadNext = TClosure<void(int value)>;
using TPageReadResult = TClosure<void(int length, const uint8_t* data)>;
using TPageReadFail = TClosure<void(int reason, const uint8_t* code)>;
using TPageReadRequest = TClosure<void(int objType, int address, int count, TPageReadNext next,
                                       TPageReadResult result, TPageReadFail fail)>;
// PD_SET_CLOSE_EVENT of a command page: the page tells the unit it closed.
using TPageClosedEvent = TClosure<void(void* page)>;
