#pragma once
// How much more memory the process may map, so that a window that lays out all of a file's
// records can refuse with a message before it commits, instead of dying on the way.
#include <string>

namespace vqx {

// Bytes the process may still map: what SetMemoryRoom set, else its address-space limit less
// what it maps now; -1 when it has no such limit.
long long MemoryRoom();
// Sets what MemoryRoom answers; -1 (the default) takes the address-space limit again. For tests.
void SetMemoryRoom(long long bytes);
// Kept back from every window's share of the room: what the window needs besides its records
// (repaint buffers, the allocator's own bookkeeping) and what was freed but is still mapped.
constexpr long long kMemoryReserve = 16LL << 20;
// The room a window may fill with records: MemoryRoom less the reserve, at least 0; -1 when the
// process has no limit.
long long RecordRoom();
// True when count items of bytesEach fit RecordRoom (always with no limit).
bool RoomFor(long long count, long long bytesEach);
// Whole megabytes, rounded up, with their unit: "3891 MB".
std::string Megabytes(long long bytes);

}  // namespace vqx
