#pragma once
// The Modbus master's reply time-out, as the pages and requesters below a master bound their
// waits by it.
class TPinzVqx;

namespace vqx {

// The master's "Timeout" row. Read by position: a language section renames its caption.
inline constexpr int kMasterTimeoutRow = 6;
inline constexpr int kDefaultMasterTimeoutMs = 1000;

// The time-out in milliseconds; 1000 without a master, without the row or without a positive
// number in it. Read it on the main thread: the row's text is edited there.
int MasterTimeout(const TPinzVqx* master);

// A unit's writer waits the master's time-out and this much more for one request.
inline constexpr int kUnitRequestMarginMs = 1000;
// What a page waits past the unit's own bound, so that the unit's outcome always comes first.
inline constexpr int kPageRequestMarginMs = 1000;

// The longest a page waits for the outcome of one request it hands a unit of this master.
int PageRequestWait(const TPinzVqx* master);

}  // namespace vqx
