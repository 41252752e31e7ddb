#include "MemoryRoom.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace vqx {

namespace {
std::atomic<long long> g_room{-1};
}  // namespace

long long MemoryRoom()
{
    const long long injected = g_room.load();
    if (injected >= 0)
        return injected;
    rlimit lim {};
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return -1;
    long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const long long used = pages * static_cast<long long>(sysconf(_SC_PAGESIZE));
    return std::max(0LL, static_cast<long long>(lim.rlim_cur) - used);
}

void SetMemoryRoom(long long bytes) { g_room = bytes; }

long long RecordRoom()
{
    const long long room = MemoryRoom();
    return room < 0 ? -1 : std::max(0LL, room - kMemoryReserve);
}

bool RoomFor(long long count, long long bytesEach)
{
    const long long room = RecordRoom();
    return room < 0 || count <= 0 || count <= room / std::max(1LL, bytesEach);
}

std::string Megabytes(long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace vqx
