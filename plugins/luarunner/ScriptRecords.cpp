/*
 * Reads clocks and process states from the system, and walks the lists of reads, writes and groups
 * that a script's calls have given. For reads, ReadItem announces the current one and CommResult
 * hands out its reply and moves on; for writes, WriteStep picks the entry by index and WriteDone
 * reports the index after it. The read and write steps copy what they need under the lock and
 * release it before calling back, so a callback may enter another step without deadlock.
 */
#include "ScriptRecords.h"

#include "ScriptFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace luarun {

std::chrono::milliseconds TimeLimitOfProcess()
{
    return std::chrono::milliseconds(ScriptTimeLimitMs());
}

long long CpuClockNs(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {

// The start of a /proc file (enough for its first fields); empty when it cannot be read.
std::string ProcHead(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

long long ProcessorWaitNs(pid_t pid)
{
    unsigned long long run = 0, wait = 0;
    const std::string text = ProcHead("/proc/" + std::to_string(pid) + "/schedstat");
    // Both fields must parse: an unreadable file gives an empty text and so -1, not a wait of 0.
    return std::sscanf(text.c_str(), "%llu %llu", &run, &wait) == 2 ? static_cast<long long>(wait) : -1;
}

char ProcState(const std::string& statPath)
{
    // The state follows the name, which may hold any character but ends at the last ')'.
    const std::string text = ProcHead(statPath);
    // For "12 (a) b) S 1" the last ')' is the one after b, and the state S stands two characters
    // on, past the space.
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : 0;
}

// A thread that is gone has no stat file, so its state reads as 0 and the answer is false.
bool ThreadRunnable(pid_t tid) { return ProcState("/proc/self/task/" + std::to_string(tid) + "/stat") == 'R'; }

void HandOutRead(TLuaRunner& to, const TRead& r, int length, const uint8_t* data)
{
    // Registers are two bytes from the offset's on; a coil or input-bit parameter gets its own
    // bit alone, as a one-bit read would answer it. Offsets are below a read's register limit: no sum here wraps.
    if (!data || length <= 0)
        return;
    for (const TParamAt& p : r.Params) {
        int at = p.Position;
        if (r.Fc >= 3) {
            // With 10 bytes of reply, offset 3 skips 6 and hands over the remaining 4; offset 5
            // skips all 10, and that parameter gets no result.
            const int skip = p.Offset * 2;
            if (skip < length)
                to.OnReadResult(length - skip, data + skip, &at, false);
        } else if (p.Offset / 8 < length) {
            // Offset 10 is bit 2 of data[1], counted from the lowest bit.
            const uint8_t bit = (data[p.Offset / 8] >> (p.Offset % 8)) & 1;
            to.OnReadResult(1, &bit, &at, false);
        }
    }
}

void TScriptSteps::SetReads(std::vector<TRead> reads)
{
    const std::lock_guard<std::mutex> guard(FLock);
    // The list and its position change under one lock, so no step can use an old position in a new
    // list.
    FReads = std::move(reads);
    FReadAt = 0;
    FParamsDone = 0;
}

void TScriptSteps::SetWrites(std::vector<TWrite> writes)
{
    const std::lock_guard<std::mutex> guard(FLock);
    FWrites = std::move(writes);
    FWriteAt = 0;
}

void TScriptSteps::SetGroups(std::vector<TGroup> groups)
{
    const std::lock_guard<std::mutex> guard(FLock);
    FGroups = std::move(groups);
}

void TScriptSteps::ReadItem(TLuaRunner& to)
{
    std::unique_lock<std::mutex> lock(FLock);
    const int done = FParamsDone;
    if (FReadAt >= FReads.size()) {
        lock.unlock();
        to.OnItemResult(done, 2);
        return;
    }
    // The position stays where it is, so asking again before a reply announces the same read.
    const TRead r = FReads[FReadAt];
    lock.unlock();
    to.OnItemNext(done, r.Fc, r.Address, r.Count);
}

void TScriptSteps::CommResult(TLuaRunner& to, int length, const uint8_t* data)
{
    std::unique_lock<std::mutex> lock(FLock);
    if (FReadAt >= FReads.size())
        return;
    // Moves on whatever the reply holds: with reads of 3 and 2 parameters the results are (3, 0)
    // and then (5, 2), even if a reply was too short for some of them. A reply after the last read
    // is dropped without a callback.
    const TRead r = FReads[FReadAt++];
    FParamsDone += static_cast<int>(r.Params.size());
    const int done = FParamsDone;
    const bool last = FReadAt >= FReads.size();
    lock.unlock();
    HandOutRead(to, r, length, data);
    to.OnItemResult(done, last ? 2 : 0);
}

void TScriptSteps::WriteStep(TLuaRunner& to, int index)
{
    std::unique_lock<std::mutex> lock(FLock);
    if (index < 0 || index >= static_cast<int>(FWrites.size())) {
        lock.unlock();
        to.OnItemResult(index, 2);
        return;
    }
    // WriteDone counts from this index, so it must be set before the callback below can lead
    // there.
    FWriteAt = index;
    // The callback gets pointers into this copy, which stay valid if SetWrites replaces the list
    // meanwhile, but only until the callback returns.
    const TWrite w = FWrites[static_cast<size_t>(index)];
    lock.unlock();
    to.OnWriteItem(index, w.Fc, w.Address, static_cast<int>(w.Params.size()), w.Params.data(),
                   static_cast<int>(w.Words.size()), w.Words.data());
}

void TScriptSteps::WriteDone(TLuaRunner& to, int16_t ok)
{
    std::unique_lock<std::mutex> lock(FLock);
    // FWriteAt itself is left alone; the next WriteStep sets it. With 3 writes, finishing index 2
    // reports 3 with the end code 2.
    const int next = FWriteAt + 1;
    const bool last = next >= static_cast<int>(FWrites.size());
    lock.unlock();
    if (!ok)
        to.OnItemFail();
    else
        to.OnItemResult(next, last ? 2 : 0);
}

void TScriptSteps::GetGroup(int index, TIODataInfoLua* group)
{
    const std::lock_guard<std::mutex> guard(FLock);
    // An index out of range leaves the caller's group as it was.
    if (!group || index < 0 || index >= static_cast<int>(FGroups.size()))
        return;
    const TGroup& g = FGroups[static_cast<size_t>(index)];
    group->Address = g.Address;
    group->Count = g.Count;
    group->ReadType = g.Fc;
    group->LastPart = g.Last ? 1 : 0;
    group->Items.Clear();
    for (const TIOSourceInfo& i : g.Items)
        group->Items.Add(i);
}

bool ReadScriptFile(const std::string& path, std::string& out, std::string& why)
{
    return vqx::ReadScriptFileBounded(path, out, why);
}

}  // namespace luarun
