// The script worker: holds one description script's Lua state for the runner library, which
// starts it, hands it one call at a time over the channel on descriptor 3 and ends it when a call
// outlives its deadline. It runs under hard limits of its own and holds nothing but its channel.
#include "ClsLuaRunner.h"
#include "ScriptWire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace luarun;
using namespace luarun::wire;

constexpr int kChannel = 3;
constexpr int kLimitEvery = 16;
constexpr long kParentLookMicros = 100000;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VQX_WORKER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQX_WORKER_SANITIZED 1
#endif

// Moves n bytes through the channel with io (read or write), going on after a signal; false
// when the channel closed or failed first.
template <class Byte, class Io>
bool WholeTransfer(Byte* b, size_t n, Io io)
{
    while (n > 0) {
        const ssize_t r = io(kChannel, b, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool ReadAll(void* p, size_t n) { return WholeTransfer(static_cast<char*>(p), n, ::read); }

bool WriteAll(const std::string& s) { return WholeTransfer(s.data(), s.size(), ::write); }

// Processor time for the next call: what the process has used, and a few seconds more; the
// runner ends the call by this process's time (or the wall clock) long before, this only ends a
// worker nobody ends.
void LimitCpuForCall(int timeMs)
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    rlimit cur{};
    getrlimit(RLIMIT_CPU, &cur);
    const rlim_t used = static_cast<rlim_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec);
    rlimit lim = cur;
    lim.rlim_cur = used + static_cast<rlim_t>(2 * timeMs / 1000) + 5;
    if (cur.rlim_max != RLIM_INFINITY && lim.rlim_cur > cur.rlim_max)
        lim.rlim_cur = cur.rlim_max;
    setrlimit(RLIMIT_CPU, &lim);
}

void SetHardLimits()
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifndef VQX_WORKER_SANITIZED
    // The sanitizers reserve terabytes of address space up front; elsewhere the state's own
    // 32 MB, the results and the program's libraries fit far below this.
    rlimit as{size_t{1} << 30, size_t{1} << 30};
    setrlimit(RLIMIT_AS, &as);
#endif
    LimitCpuForCall(0);
}

// One call: decodes the request, runs it on the runner and encodes the reply, kept in out (empty
// for a request that cannot be read). The records are kept from call to call, with their room.
const std::string& Serve(TScriptRunner& r, const std::string& body, TOut& out, TOut& payload)
{
    static const std::string none;
    TIn in(body.data(), body.size());
    out.Reset();
    payload.Reset();
    uint8_t op = 0, hasSource = 0, fromFile = 0;
    int64_t instructions = 0;
    int32_t timeMs = 0;
    std::string name;
    if (!in.U8(op) || !in.I64(instructions) || !in.I32(timeMs) || !in.U8(fromFile) || !in.Str(name, 4096) ||
        !in.U8(hasSource))
        return none;
    if (hasSource) {
        std::string source;
        if (!in.Str(source, kMaxRecord))
            return none;
        r.GiveSource(name, std::move(source));
    }
    r.ClearError();
    r.SetLimits(static_cast<long>(instructions), std::chrono::milliseconds(timeMs));
    // Renewed every few calls, with room for as many: three system calls less on most calls.
    static int sinceLimit = 0;
    if (sinceLimit-- <= 0) {
        LimitCpuForCall(kLimitEvery * timeMs);
        sinceLimit = kLimitEvery - 1;
    }
    const char* text = name.c_str();
    switch (op) {
    case opLoad:
        r.LoadScript(fromFile, text);
        for (uint8_t f : {r.ReadItemsFlag, r.WriteItemsFlag, r.DAQRunFlag, r.IOGroupFlag, r.IOGroupResultFlag})
            payload.U8(f);
        break;
    case opReadItems: {
        r.ReadItems(1, fromFile, text);
        payload.U32(static_cast<uint32_t>(r.Reads().size()));
        for (const auto& rd : r.Reads()) {
            payload.I32(rd.Fc);
            payload.I32(rd.Address);
            payload.I32(rd.Count);
            payload.U32(static_cast<uint32_t>(rd.Params.size()));
            for (const auto& p : rd.Params) {
                payload.I32(p.Position);
                payload.I32(p.Offset);
            }
        }
        break;
    }
    case opWriteSteps: {
        uint32_t n = 0;
        if (!in.Count(n, sizeof(int64_t)))
            return none;
        std::vector<int64_t> values(n);
        for (auto& v : values)
            in.I64(v);
        r.OnValueOf = TLuaRunner::TValueOf([](void* data, int position, int64_t* value) {
            const auto* vs = static_cast<const std::vector<int64_t>*>(data);
            if (position < 0 || static_cast<size_t>(position) >= vs->size())
                return false;
            *value = (*vs)[static_cast<size_t>(position)];
            return true;
        }, &values);
        r.WriteItems(1, fromFile, text);
        r.OnValueOf = {};
        payload.U32(static_cast<uint32_t>(r.Writes().size()));
        for (const auto& w : r.Writes()) {
            payload.I32(w.Fc);
            payload.I32(w.Address);
            payload.U32(static_cast<uint32_t>(w.Params.size()));
            for (int p : w.Params)
                payload.I32(p);
            payload.U32(static_cast<uint32_t>(w.Words.size()));
            for (int32_t v : w.Words)
                payload.I32(v);
        }
        break;
    }
    case opIOData: {
        std::string_view reply;
        std::string model;
        if (!in.Bytes(reply, kMaxRecord) || !in.Str(model, 4096))
            return none;
        TTList<TDAQDataLua*> list;
        r.GetIOData(fromFile, text, reinterpret_cast<const uint8_t*>(reply.data()), &list,
                    static_cast<int>(reply.size()), model.c_str());
        payload.U32(static_cast<uint32_t>(list.Count));
        for (int i = 0; i < list.Count; ++i) {
            const TDAQDataLua* d = list.Items[i];
            payload.U8(d->Valid ? 1 : 0);
            payload.F64(d->Value);
            payload.I32(d->Decimals);
            payload.Str(std::string_view(d->Text, strnlen(d->Text, sizeof d->Text)));
            payload.Str(d->Unit);
            std::free(list.Items[i]);
        }
        break;
    }
    case opIOGroups: {
        uint32_t n = 0;
        if (!in.Count(n, sizeof(int32_t)))
            return none;
        TTList<int> addresses;
        for (uint32_t i = 0; i < n; ++i) {
            int32_t a = 0;
            in.I32(a);
            addresses.Add(a);
        }
        r.StartGroups(1, fromFile, &addresses, text);
        payload.U32(static_cast<uint32_t>(r.Groups().size()));
        for (const auto& g : r.Groups()) {
            payload.I32(g.Fc);
            payload.I32(g.Address);
            payload.I32(g.Count);
            payload.U8(g.Last ? 1 : 0);
            payload.U32(static_cast<uint32_t>(g.Items.size()));
            for (const TIOSourceInfo& it : g.Items) {
                payload.I32(it.IOIndex);
                payload.I32(it.ByteCount);
                payload.I32(it.RegisterOffset);
            }
        }
        break;
    }
    case opBeforeGroup:
    case opAfterGroup: {
        std::string_view data;
        if (!in.Bytes(data, kMaxRecord))
            return none;
        // The state is opened for the caller's script first, as the unit's run has loaded it.
        r.LoadScript(fromFile, text);
        if (r.LastError().empty()) {
            const auto* p = reinterpret_cast<const uint8_t*>(data.data());
            if (op == opBeforeGroup)
                r.BeforeGroupData(static_cast<int>(data.size()), p);
            else
                r.AfterGroupData(static_cast<int>(data.size()), p);
        }
        break;
    }
    default:
        return none;
    }
    const std::vector<std::string> notes = r.TakeNotes();
    out.U8(op);
    out.Str(r.LastError().empty() ? std::string_view{} : std::string_view(r.ErrorWhat()));
    out.Str(r.LastError());
    out.U8(r.StoppedAtBound() ? 1 : 0);
    out.U32(static_cast<uint32_t>(notes.size()));
    for (const std::string& n : notes)
        out.Str(n);
    const std::string& p = payload.Done();
    out.Bytes(p.data() + 4, p.size() - 4);
    return out.Done();
}

// A request framed on the channel: one too large for the area.
bool ReadFramed(std::string& body)
{
    uint32_t n = 0;
    if (!ReadAll(&n, 4) || n > kMaxRecord)
        return false;
    body.resize(n);
    return ReadAll(body.data(), n);
}

// The runner's end of the channel has closed when nothing else can be read from it.
bool RunnerGone()
{
    pollfd p{kChannel, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return recv(kChannel, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The runner's process, as the runner named it; the worker ends as soon as its parent is another
// (the runner's process ended and the worker was handed on), inside any step of the VM: a timer's
// signal looks. The parent-death signal of the kernel is not used: it follows the thread that
// started the worker, and a description's worker outlives the unit thread that happened to.
pid_t gParent = 0;

void LookForParent(int)
{
    if (getppid() != gParent)
        _exit(0);
}

// False when the parent given is not (or no longer) this process's parent. A runner's process
// may be process 1 of its namespace (a container's entry point): its worker's parent is then 1
// for as long as it lives, and the namespace's processes all end with it.
bool WatchParent(const char* given)
{
    char* end = nullptr;
    const long v = given ? std::strtol(given, &end, 10) : 0;
    if (!given || end == given || *end || v < 1 || v > INT32_MAX)
        return false;
    gParent = static_cast<pid_t>(v);
    struct sigaction sa {};
    sa.sa_handler = &LookForParent;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGALRM, &sa, nullptr) != 0)
        return false;
    const itimerval every{{0, kParentLookMicros}, {0, kParentLookMicros}};
    if (setitimer(ITIMER_REAL, &every, nullptr) != 0)
        return false;
    // Looked at once the timer runs: a runner that ended before is seen here.
    return getppid() == gParent;
}

}  // namespace

int main(int argc, char** argv)
{
    // Whatever the parent left open is not this process's to hold.
    close_range(kAreaFd + 1, ~0U, 0);
    std::signal(SIGPIPE, SIG_IGN);
    if (!WatchParent(argc > 1 ? argv[1] : nullptr))
        return 1;
    struct stat st {};
    if (fstat(kAreaFd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(TArea)))
        return 1;
    void* map = mmap(nullptr, sizeof(TArea), PROT_READ | PROT_WRITE, MAP_SHARED, kAreaFd, 0);
    close(kAreaFd);
    if (map == MAP_FAILED)
        return 1;
    TArea& a = *static_cast<TArea*>(map);
    SetHardLimits();
    TScriptRunner runner;  // quiet: its lines go back with the replies
    std::string body;
    TOut out, payload;
    const pid_t parent = getppid();
    uint32_t seen = 0;  // a fresh area: the runner counts its calls from 1
    for (;;) {
        // The next call is looked for without sleeping a while (only when a processor is free),
        // then slept for in slices, each followed by a look at whether the runner is still there.
        while (!AwaitChange(a.Call, a.WorkerSleeps, seen, kSpinMicros, 1000, parent))
            if (RunnerGone())
                return 0;
        seen = a.Call.load(std::memory_order_acquire);
        const uint32_t n = a.CallBytes.load(std::memory_order_acquire);
        if (n == kOnChannel) {
            if (!ReadFramed(body))
                return RunnerGone() ? 0 : 1;
        } else if (n <= kAreaRecord) {
            body.assign(a.CallData, n);
        } else {
            return 1;
        }
        const std::string& reply = Serve(runner, body, out, payload);
        if (reply.empty())
            return 1;
        const size_t size = reply.size() - 4;
        if (size <= kAreaRecord) {
            std::memcpy(a.AnswerData, reply.data() + 4, size);
            a.AnswerBytes.store(static_cast<uint32_t>(size), std::memory_order_relaxed);
            Publish(a.Answer, a.RunnerSleeps, seen);
        } else {
            a.AnswerBytes.store(kOnChannel, std::memory_order_relaxed);
            Publish(a.Answer, a.RunnerSleeps, seen);
            if (!WriteAll(reply))
                return 1;
        }
    }
}
