#pragma once
// How much more memory the process may take, so that a window that lays out all of a file's
// records can refuse with a message before it commits, instead of dying on the way.
#include <string>

namespace vqx {

// The least of what the process may still map under its address-space limit, what the machine
// has available (MemAvailable) and what its control group may still charge (memory.max less
// memory.current, whose page cache on the file lists of memory.stat counts as free, up through
// every parent group with a limit); what SetMemoryRoom set instead, when set. -1 only when none
// of them can be read.
long long MemoryRoom();
// Sets what MemoryRoom answers; -1 (the default) takes the machine's figures again. For tests.
void SetMemoryRoom(long long bytes);
// Reads the machine's figures from these instead: a file in /proc/meminfo's form and a control
// group's folder (its memory.max, memory.current and memory.stat; that group alone, not its
// parents). An empty text takes the real source again. The environment names them for a whole
// process: VQX_MEMINFO_FILE and VQX_CGROUP_DIR. For tests.
void SetMemorySources(const std::string& meminfo, const std::string& cgroupDir);

// Kept back from every window's share of the machine's memory: what the window needs besides its
// records to paint and run. A first paint of a 1600 x 1000 window was measured at 8 MB resident
// (its backing store and the pool threads' first pages, 46 KB a thread); twice that is kept.
constexpr long long kMemoryReserve = 16LL << 20;
// Kept back, besides kMemoryReserve, under an address-space limit for each thread of Qt's pool:
// the raster engine starts all of them at the first large paint, each with its stack (8 MB
// unless the pool sets less) and its own malloc arena (64 MB of address space). Measured: a pool
// thread adds 72 MB (73749 KB) of address space. A paint whose thread cannot start never ends.
constexpr long long kPoolThreadArena = 64LL << 20;
// What is kept back of the address space: kMemoryReserve, and what the threads the pool may still
// start (up to its most, as last fitted) will map: a stack each, unless one that ended left its
// stack in the C library's cache, and an arena each, unless one that ended left its arena free or
// the library makes no more. Both are counted in the process's mapped regions.
long long AddressSpaceReserve();
// Threads of Qt's pools that run now.
int PooledThreadsRunning();
// Under an address-space limit, sets the most threads of Qt's global pool to those that run and
// those more whose stacks and arenas fit what is left besides kMemoryReserve, at least 1 and at
// most what it was set to before; without a limit that most comes back. Called before a window
// paints near the limit: a paint whose pool thread cannot start never ends. Gives the most set.
int FitPoolToAddressSpace();

// The room a window may fill with records: each figure of MemoryRoom less what is kept back of
// it, the least of them, at least 0; -1 only when MemoryRoom knows none. Under an address-space
// limit it fits the pool too (FitPoolToAddressSpace).
long long RecordRoom();
// True when count items of bytesEach fit RecordRoom (always when no figure is known).
bool RoomFor(long long count, long long bytesEach);
// Whole megabytes, rounded up, with their unit: "3891 MB".
std::string Megabytes(long long bytes);

}  // namespace vqx
