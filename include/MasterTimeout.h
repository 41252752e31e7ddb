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

// The master's "Retry" row, read by position as well.
inline constexpr int kMasterRetryRow = 7;
// Attempts per request by the master's "Retry": one without the row or without a positive number.
int MasterAttempts(const TPinzVqx* master);

// A unit's writer waits the master's time-out and this much more for one request.
inline constexpr int kUnitRequestMarginMs = 1000;
// What a page waits past the unit's own bound, so that the unit's outcome always comes first.
inline constexpr int kPageRequestMarginMs = 1000;

// A unit sends a request only after its frame time has passed since the last traffic on the
// port; then the master waits its time-out for each attempt. The bound of a wait for the outcome
// is that, plus the margin: frame + time-out (at least 1 ms) x attempts (at least one) + margin,
// at most INT_MAX.
int RequestWait(int frameTimeMs, int masterTimeoutMs, int attempts, int marginMs);

// The longest a page waits for the outcome of one request it hands a unit of this master whose
// "Frame Time" is frameTimeMs. Read both on the main thread at each request: the rows are
// edited there.
int PageRequestWait(const TPinzVqx* master, int frameTimeMs = 0);

}  // namespace vqx
