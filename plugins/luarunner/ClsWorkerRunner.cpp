#include "ClsWorkerRunner.h"

#include "ProgramFolder.h"
#include "ScriptWire.h"
#include "Tracedaq.h"
#include "FieldText.h"
#include "MbFunctions.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <system_error>
#include <thread>

extern char** environ;

namespace luarun {

using namespace wire;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kTraceFile = "ClsWorkerRunner";
const char* const kWorkerName = "VqxLuaWorker";
const char* const kMalformed = "the script worker gave a malformed reply";
const char* const kHeldStopped = "the script worker was stopped";

std::mutex gPathLock;
std::string gWorkerPath;

// What a reply may hold: the limits the worker's own runner keeps, checked again here.
constexpr uint32_t kMaxEntries = kMaxResultEntries;

bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The last call's error of each thread, for ScriptError: units of a description call their one
// runner from threads of their own, and each asks about its own call. Keyed by the runner's
// serial number, never reused: a runner made where an earlier one lived has another.
std::atomic<uint64_t> gNextSerial{1};
thread_local uint64_t tErrorOf = 0;
thread_local std::string tError;

}  // namespace

std::string WorkerPath()
{
    {
        const std::lock_guard<std::mutex> guard(gPathLock);
        if (!gWorkerPath.empty())
            return gWorkerPath;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&WorkerPath), &info) && info.dli_fname) {
        std::string dir = info.dli_fname;
        dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
        // The runner library sits in the plug-in folder, the worker beside the program.
        if (dir.size() >= 7 && dir.compare(dir.size() - 7, 7, "/Plugin") == 0)
            return dir.substr(0, dir.size() - 7) + "/" + kWorkerName;
    }
    return vqx::ProgramFolder() + kWorkerName;
}

void SetWorkerPath(const std::string& path)
{
    const std::lock_guard<std::mutex> guard(gPathLock);
    gWorkerPath = path;
}

TWorkerRunner::TWorkerRunner() : FSerial(gNextSerial.fetch_add(1)), FTimeLimitMs(TimeLimitOfProcess().count()) {}

TWorkerRunner::~TWorkerRunner()
{
    const std::lock_guard<std::mutex> guard(FLock);
    Stop();
}

void TWorkerRunner::SetLimits(long instructions, std::chrono::milliseconds time)
{
    FMaxInstructions = instructions;
    FTimeLimitMs = time.count();
}

pid_t TWorkerRunner::WorkerPid() { return FPidSeen.load(); }

void TWorkerRunner::Abandon()
{
    FAbandoned = true;
    // The call under way sees its worker's end at its next look, within a slice.
    const pid_t pid = FPidSeen.load();
    if (pid > 0)
        kill(pid, SIGKILL);
}

namespace {

constexpr int kLowestNice = 19;

// The lowest priority (nice 19) for the process or thread (0: the calling one): it takes a
// processor when the other work of its scheduling group leaves one, and still its share of the
// group's time among other programs. A refusal leaves it at the program's priority, which only
// costs the program time.
void ToLowestPriority(pid_t pid)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kLowestNice);
}

// Runs spawn on a thread of its own at the lowest priority, which the process it starts inherits:
// the process never runs a step above it (no spawn attribute sets a nice value, and one set after
// the spawn comes after the process's first steps). The thread cannot go back to the program's
// priority, hence one for each start. Without a thread the process is started here and lowered at
// once.
int SpawnAtLowestPriority(const std::function<int()>& spawn, const pid_t& pid)
{
    int rc = -1;
    try {
        std::thread starter([&] {
            ToLowestPriority(0);
            rc = spawn();
        });
        starter.join();
        return rc;
    } catch (const std::system_error&) {
    }
    rc = spawn();
    if (rc == 0)
        ToLowestPriority(pid);
    return rc;
}

}  // namespace

void TWorkerRunner::YieldToProgram()
{
    FYields = true;
    // A worker already running yields from now on; one started later yields from its start.
    const pid_t pid = FPidSeen.load();
    if (pid > 0)
        ToLowestPriority(pid);
}

void TWorkerRunner::LimitCalls(int ms)
{
    // A short turn: a call stopped early only runs again later, so the exchange and the worker's
    // start get the limit itself on top, not the second a sound call is spared for.
    FTimeLimitMs = std::clamp<long long>(ms, 1, TimeLimitOfProcess().count());
    FSlackMs = std::min<long long>(FTimeLimitMs.load(), kWorkerSlack.count());
}

int TWorkerRunner::CallsStopped() { return static_cast<int>(FStops.load()); }

std::string TWorkerRunner::LastError()
{
    const std::lock_guard<std::mutex> guard(FLock);
    return FError;
}

const char* TWorkerRunner::ScriptError()
{
    if (tErrorOf == FSerial)
        return tError.empty() ? nullptr : tError.c_str();
    return FError.empty() ? nullptr : FError.c_str();
}

void TWorkerRunner::SetError(const std::string& message)
{
    FError = message;
    tErrorOf = FSerial;
    tError = message;
}

void TraceScriptLine(const std::string& line)
{
    TRACE_PLACE("TWorkerRunner::Call", kTraceFile);
    TraceMessage(2, "%s", line.c_str());
}

void TWorkerRunner::Trace(const std::string& line) { TraceScriptLine(line); }

void TWorkerRunner::Fail(const char* what, const std::string& message)
{
    SetError(message);
    Trace(std::string("script error in ") + what + " of " + FName + " : " + message);
}

namespace {

// Every signal at its default in the worker, but a hang-up, a Ctrl+C or a quit that this process
// ignores (started under nohup or with a script's "&") stays ignored there too: those are meant for
// the shell, and a worker they ended would lose its script's state.
sigset_t WorkerSignalDefaults()
{
    sigset_t set;
    sigfillset(&set);
    for (const int s : {SIGHUP, SIGINT, SIGQUIT}) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
            sigdelset(&set, s);
    }
    return set;
}

}  // namespace

bool TWorkerRunner::Start(std::string& why)
{
    const std::string path = WorkerPath();
    if (access(path.c_str(), X_OK) != 0) {
        why = "the script worker cannot start: " + path + ": " + std::strerror(errno);
        return false;
    }
    // The area: a memory file sealed at its size, so that the worker cannot shrink it under us.
    const int mem = memfd_create("vqx-script-area", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mem < 0 || ftruncate(mem, sizeof(TArea)) != 0 ||
        fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        why = std::string("the script worker cannot start: no shared area: ") + std::strerror(errno);
        if (mem >= 0)
            close(mem);
        return false;
    }
    void* map = mmap(nullptr, sizeof(TArea), PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
    const int memChild = map == MAP_FAILED ? -1 : fcntl(mem, F_DUPFD_CLOEXEC, 10);
    close(mem);
    if (memChild < 0) {
        why = std::string("the script worker cannot start: no shared area: ") + std::strerror(errno);
        if (map != MAP_FAILED)
            munmap(map, sizeof(TArea));
        return false;
    }
    auto* area = new (map) TArea{};
    const auto dropArea = [&] {
        close(memChild);
        munmap(area, sizeof(TArea));
    };
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        why = std::string("the script worker cannot start: no channel: ") + std::strerror(errno);
        dropArea();
        return false;
    }
    // Away from 3, where the worker takes it: a descriptor moved onto itself keeps close-on-exec.
    const int child = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    if (child < 0) {
        close(sv[0]);
        why = std::string("the script worker cannot start: no channel: ") + std::strerror(errno);
        dropArea();
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, child, 3);
    posix_spawn_file_actions_adddup2(&fa, memChild, kAreaFd);
    posix_spawn_file_actions_addclosefrom_np(&fa, kAreaFd + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    const sigset_t defaults = WorkerSignalDefaults();
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The worker ends as soon as this process is no longer its parent.
    std::string parent = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(path.c_str()), parent.data(), nullptr};
    pid_t pid = -1;
    const auto spawn = [&] { return posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ); };
    const int rc = FYields ? SpawnAtLowestPriority(spawn, pid) : spawn();
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(child);
    close(memChild);
    if (rc != 0) {
        close(sv[0]);
        munmap(area, sizeof(TArea));
        why = "the script worker cannot start: " + path + ": " + std::strerror(rc);
        return false;
    }
    FPid = pid;
    FPidSeen = pid;
    FHasCpuClock = clock_getcpuclockid(pid, &FCpuClock) == 0;
    FFd = sv[0];
    FArea = area;
    FCall = 0;
    FWorkerHas = false;
    return true;
}

void TWorkerRunner::Stop()
{
    if (FFd >= 0)
        close(FFd);
    FFd = -1;
    DropArea();
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    FPid = -1;
    FPidSeen = -1;
    FWorkerHas = false;
}

void TWorkerRunner::DropArea()
{
    if (FArea)
        munmap(FArea, sizeof(TArea));
    FArea = nullptr;
}

namespace {

// A sleep for a reply is cut into slices this long, so that a worker that died is seen soon.
constexpr int kLookEveryMs = 10;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

bool TWorkerRunner::Send(const std::string& data, Clock::time_point& deadline, std::string& why)
{
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = send(FFd, data.data() + at, data.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{FFd, POLLOUT, 0};
            const int left = MsLeft(deadline);
            if ((left == 0 || poll(&p, 1, left) == 0) && !GiveProcessorWait(deadline)) {
                why = "time limit reached";
                return false;
            }
            continue;
        }
        why = "the script worker ended";
        return false;
    }
    return true;
}

bool TWorkerRunner::Receive(std::string& body, Clock::time_point& deadline, std::string& why)
{
    // One reply answers one request: a small one comes in one read into a buffer kept for the
    // runner, a large one goes on straight into its place.
    constexpr size_t kPiece = 64 * 1024;
    if (!FRx)
        FRx.reset(new (std::nothrow) char[kPiece]);
    if (!FRx) {
        why = "no memory for the script worker's reply";
        return false;
    }
    size_t have = 0;   // bytes of the reply in body
    size_t head = 0;   // bytes in FRx while the head is not in
    size_t len = 0;
    bool sized = false;
    for (;;) {
        if (sized && have == len)
            return true;
        pollfd p{FFd, POLLIN, 0};
        const int left = MsLeft(deadline);
        const int ready = SpinReadable(FFd, kSpinMicros, FPid) ? 1 : left > 0 ? poll(&p, 1, left) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (GiveProcessorWait(deadline))
                continue;
            why = "time limit reached";
            return false;
        }
        char* into = sized ? body.data() + have : FRx.get() + head;
        const size_t want = sized ? len - have : kPiece - head;
        const ssize_t n = read(FFd, into, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            why = "the script worker ended";
            return false;
        }
        if (sized) {
            have += static_cast<size_t>(n);
            continue;
        }
        head += static_cast<size_t>(n);
        if (head < 4)
            continue;
        uint32_t n32 = 0;
        std::memcpy(&n32, FRx.get(), 4);
        len = n32;
        if (len > kMaxRecord || head > 4 + len) {
            why = kMalformed;
            return false;
        }
        try {
            body.resize(len);
        } catch (const std::bad_alloc&) {
            why = "no memory for the script worker's reply";
            return false;
        }
        have = head - 4;
        std::memcpy(body.data(), FRx.get() + 4, have);
        sized = true;
    }
}

long long TWorkerRunner::WorkerCpuNs() const { return FHasCpuClock ? CpuClockNs(FCpuClock) : -1; }

bool TWorkerRunner::WorkerOverTime()
{
    // The worker's time grows no faster than the wall clock: before FCpuLook it cannot be over.
    const auto now = Clock::now();
    if (FCpuDue < 0 || now < FCpuLook)
        return false;
    const long long cpu = WorkerCpuNs();
    if (cpu < 0)
        return false;  // the wall clock's backstop alone
    if (cpu >= FCpuDue)
        return true;
    FCpuLook = now + std::chrono::nanoseconds(FCpuDue - cpu);
    return false;
}

bool TWorkerRunner::WorkerHeldStopped()
{
    const auto now = Clock::now();
    if (FPid <= 0 || now < FStopLook)
        return false;
    FStopLook = now + std::chrono::milliseconds(100);
    const char state = ProcState("/proc/" + std::to_string(FPid) + "/stat");
    return state == 'T' || state == 't';
}

namespace {

// How often a call reads its worker's waits for a processor anew: a read costs a few
// microseconds, a unit's run may call many times a second.
constexpr std::chrono::milliseconds kWaitReadEvery{100};

}  // namespace

bool TWorkerRunner::GiveProcessorWait(Clock::time_point& deadline)
{
    if (FPid <= 0 || FWaitAtCall < 0)
        return false;
    const long long now = ProcessorWaitNs(FPid);
    if (now < 0)
        return false;
    const long long waited =
        std::min<long long>(now - FWaitAtCall, std::chrono::nanoseconds(kMostProcessorWait).count());
    if (waited <= FWaitGiven)
        return false;
    deadline += std::chrono::nanoseconds(waited - FWaitGiven);
    FWaitGiven = waited;
    return true;
}

bool TWorkerRunner::Call(const std::string& record, Clock::time_point deadline, std::string& why,
                         std::string& reply)
{
    TArea& a = *FArea;
    const uint32_t call = ++FCall;
    const size_t body = record.size() - 4;
    const bool inArea = body <= kAreaRecord;
    if (inArea)
        std::memcpy(a.CallData, record.data() + 4, body);
    a.CallBytes.store(inArea ? static_cast<uint32_t>(body) : kOnChannel, std::memory_order_relaxed);
    Publish(a.Call, a.WorkerSleeps, call);
    if (!inArea && !Send(record, deadline, why))
        return false;
    // The answer: looked for without sleeping while the deadline allows, then in slices, each
    // followed by a look at the channel, where a worker that ended shows its end.
    for (bool first = true;; first = false) {
        // Slept on as it is now: a worker that writes other counts here still ends at the deadline.
        const uint32_t seen = a.Answer.load(std::memory_order_acquire);
        if (seen == call)
            break;
        const int left = MsLeft(deadline);
        const long long spin =
            first ? std::min<long long>(kSpinMicros, std::chrono::duration_cast<std::chrono::microseconds>(
                                                         deadline - Clock::now()).count())
                  : 0;
        AwaitChange(a.Answer, a.RunnerSleeps, seen, static_cast<int>(std::max<long long>(spin, 0)),
                    std::min(left, kLookEveryMs), FPid);
        if (a.Answer.load(std::memory_order_acquire) == call)
            break;
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && a.Answer.load(std::memory_order_acquire) != call) {
            why = "the script worker ended";
            return false;
        }
        // The wall clock's backstop counts only time the worker could run: a worker kept waiting
        // for a processor is no hung script.
        const bool late = left == 0 && !GiveProcessorWait(deadline);
        if ((late || WorkerOverTime()) && a.Answer.load(std::memory_order_acquire) != call) {
            why = "time limit reached";
            return false;
        }
        if (WorkerHeldStopped() && a.Answer.load(std::memory_order_acquire) != call) {
            why = kHeldStopped;
            return false;
        }
        // Nobody waits for the answer any more (its worker may have started after the kill).
        if (FAbandoned && a.Answer.load(std::memory_order_acquire) != call) {
            why = "abandoned";
            return false;
        }
    }
    const uint32_t n = a.AnswerBytes.load(std::memory_order_acquire);
    if (n == kOnChannel)
        return Receive(reply, deadline, why);
    if (n > kAreaRecord) {
        why = kMalformed;
        return false;
    }
    // Copied out first: the worker can change the area while this side reads it.
    reply.assign(a.AnswerData, n);
    return true;
}

namespace {

// Scripts refused after a walk's call of theirs (read_items, write_steps) was ended at its bound,
// by their file's path or their text's hash, for as long as such a call may take: the walk's
// next units, whose runners come and go, do not each wait a bound again. A load or a unit's run
// neither meets nor leaves a refusal.
struct TRefusal {
    Clock::time_point Until;
    std::string Why;
};
std::mutex gRefusalLock;
std::map<std::string, TRefusal> gRefusals;

std::string InlineKey(const std::string& text)
{
    return "text " + std::to_string(text.size()) + " " + std::to_string(std::hash<std::string>{}(text));
}

// The reason a call of this script is refused now, or empty.
std::string RefusalOf(const std::string& key)
{
    const std::lock_guard<std::mutex> guard(gRefusalLock);
    const auto it = gRefusals.find(key);
    if (it == gRefusals.end())
        return {};
    if (Clock::now() < it->second.Until)
        return it->second.Why;
    gRefusals.erase(it);
    return {};
}

void Refuse(const std::string& key, Clock::time_point until, const std::string& why)
{
    const std::lock_guard<std::mutex> guard(gRefusalLock);
    const auto now = Clock::now();
    for (auto it = gRefusals.begin(); it != gRefusals.end();)
        it = it->second.Until <= now ? gRefusals.erase(it) : std::next(it);
    gRefusals[key] = TRefusal{until, why};
}

}  // namespace

bool TWorkerRunner::Source(uint8_t fromFile, const char* text, const std::string*& source)
{
    FLastFromFile = fromFile ? 1 : 0;
    if (!text) {
        Fail("load", "no script");
        return false;
    }
    if (!fromFile) {
        // A text given inline is bounded as a file is.
        const size_t n = strnlen(text, kMaxScriptBytes + 1);
        if (n > kMaxScriptBytes) {
            Fail("load", "the inline script is more than the " + std::to_string(kMaxScriptBytes) +
                             " bytes a script may have");
            return false;
        }
        if (FInline.size() != n || FInline.compare(0, n, text, n) != 0) {
            FInline.assign(text, n);
            FInlineKey = InlineKey(FInline);
        }
        source = &FInline;
        FHasLast = true;
        return true;
    }
    // A linked file is read once for this runner: its calls all see the text its first one read.
    if (!FFileRead || FFilePath != text) {
        std::string why;
        FFilePath = text;
        FFileRead = false;
        if (!ReadScriptFile(FFilePath, FFileText, why)) {
            FFileText.clear();
            Fail("load", why);
            return false;
        }
        FFileRead = true;
    }
    source = &FFileText;
    FHasLast = true;
    return true;
}

TWorkerRunner::TTurn::TTurn(TWorkerRunner& runner) : Stops(runner.FStops.load()), Guard(runner.FLock)
{
    runner.FTurnStops = Stops;
}

bool TWorkerRunner::Exchange(uint8_t op, const char* what, uint8_t fromFile, const char* text, TPayload put,
                             const void* arg, std::string& reply)
{
    SetError({});
    FOutside = false;
    FName = fromFile ? (text ? text : "") : "inline script";
    if (FAbandoned) {
        Stop();
        Fail(what, "abandoned");
        return false;
    }
    // A call that waited for the runner while the call before it was stopped at its bound fails
    // at once with that reason, instead of waiting a bound of its own: units queued on one runner
    // behind a hostile call are let go together. A later call runs again.
    if (FStops.load() != FTurnStops) {
        Fail(what, "not run: the call of this script before it was stopped at its bound (" + FStopWhy + ")");
        return false;
    }
    // A walk's call of this script was ended at its bound a moment ago: the walk's next units
    // fail at once instead of each waiting a bound again. A linked file is refused by its path
    // before it is read.
    const auto refused = [&](const std::string& key) {
        const std::string why = RefusalOf(key);
        if (why.empty())
            return false;
        Fail(what, why);
        return true;
    };
    // Only the calls of a read-all or copy walk: a load and a unit's run are never refused.
    const bool walk = op == opReadItems || op == opWriteSteps;
    std::string key;
    if (walk && fromFile && text) {
        key = "file " + std::string(text);
        if (refused(key))
            return false;
    }
    const std::string* source = nullptr;
    try {
        if (!Source(fromFile, text, source))
            return false;
        if (walk && !fromFile) {
            key = FInlineKey;
            if (refused(key))
                return false;
        }
    } catch (const std::bad_alloc&) {
        FFileRead = false;
        Fail("load", "no memory for the script");
        return false;
    }
    const auto time = std::chrono::milliseconds(FTimeLimitMs.load());
    const auto slack = std::chrono::milliseconds(FSlackMs.load());
    // The worker's own bounds end the call first, with its exact reason; this one ends a call
    // that no hook or clock check reaches: a main chunk and one function, and the exchange, in
    // the worker's processor time, and on the wall clock at the worker's own backstop.
    auto allowance = 2 * time + slack;
    auto deadline = Clock::now() + 2 * kWallTimesLimit * time + kWorkerSlack;
    // A call ended at its bound: the calls queued behind it are let go, and a walk's next units
    // are refused for as long as such a call may take.
    const auto stopped = [&](const std::string& why, const char* how) {
        FStopWhy = why;
        ++FStops;
        if (!walk)
            return;
        const auto refuse = 2 * time + slack;
        Refuse(key, Clock::now() + refuse,
               "refused for " + std::to_string(refuse.count()) + " ms: a call of this script " + how + " (" + why +
                   ")");
    };
    std::string why;
    // Between calls nothing comes on the channel: a readable one is a worker that ended meanwhile
    // (killed from outside). It is replaced, so that this call does not fail for it.
    if (FPid > 0) {
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            Trace("the script worker of " + FName + " ended between calls: a new one is started");
            Stop();
        }
    }
    const bool started = FPid < 0;
    if (started) {
        if (!Start(why)) {
            Fail(what, why);
            return false;
        }
        deadline += kWorkerStart;
        allowance += slack;  // the start's own processor time
    }
    {
        // A worker started for this call has waited for nothing before it. Between reads the last
        // one stands: it credits the call at most kWaitReadEvery of waits from before the call.
        const auto now = Clock::now();
        if (started) {
            FWaitAtCall = 0;
            FWaitRead = now;
        } else if (FWaitAtCall < 0 || now - FWaitRead >= kWaitReadEvery) {
            FWaitAtCall = ProcessorWaitNs(FPid);
            FWaitRead = now;
        }
        FWaitGiven = 0;
        const long long cpu = WorkerCpuNs();
        FCpuDue = cpu < 0 ? -1 : cpu + std::chrono::duration_cast<std::chrono::nanoseconds>(allowance).count();
        FCpuLook = Clock::now() + allowance;
        // A worker stopped from outside uses no time: it is given up after the call's share.
        FStopLook = FCpuLook;
    }
    try {
        const bool give = !FWorkerHas || FWorkerName != FName || FWorkerSource != *source;
        if (FOut)
            FOut->Reset();
        else
            FOut = std::make_unique<TOut>();
        TOut& out = *FOut;
        out.U8(op);
        out.I64(FMaxInstructions.load());
        out.I32(static_cast<int32_t>(time.count()));
        out.U8(fromFile);
        out.Str(FName);
        out.U8(give ? 1 : 0);
        if (give)
            out.Str(*source);
        if (put)
            put(out, arg);
        const auto start = Clock::now();
        bool ok = Call(out.Done(), deadline, why, reply);
        if (!ok && why == kMalformed) {
            Stop();
            Fail(what, why);
            return false;
        }
        if (ok && give) {
            FWorkerHas = true;
            FWorkerName = FName;
            FWorkerSource = *source;
        }
        if (!ok) {
            int status = 0;
            const pid_t pid = FPid;
            const bool late = why == "time limit reached";
            const bool held = why == kHeldStopped;
            const bool ended = why == "the script worker ended";
            // Killed whatever it did: a worker that only seems to have ended is not waited for
            // without bound; one that has ended keeps the status it ended with.
            kill(pid, SIGKILL);
            close(FFd);
            FFd = -1;
            DropArea();
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            FPid = -1;
            FPidSeen = -1;
            FWorkerHas = false;
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (late) {
                why = "time limit reached: the script's worker was ended after " + std::to_string(ms) + " ms";
                stopped(why, "outlived its bound");
            } else if (held) {
                // No fault of the script's: the next call starts a fresh worker, and neither the
                // calls queued behind this one nor a walk's next units are refused for it.
                FOutside = true;
                why = "the script's worker was stopped from outside; it was ended after " + std::to_string(ms) +
                      " ms";
            } else if (WIFSIGNALED(status)) {
                FOutside = ended && !FAbandoned;
                why = "the script's worker ended by signal " + std::to_string(WTERMSIG(status));
            }
            else if (why == "the script worker ended")
                why = "the script's worker ended (exit " + std::to_string(WEXITSTATUS(status)) + ")";
            Fail(what, why);
            return false;
        }
        TIn in(reply.data(), reply.size());
        uint8_t echo = 0, atBound = 0;
        std::string errWhat, err;
        uint32_t notes = 0;
        std::string_view payload;
        bool good = in.U8(echo) && echo == op && in.Str(errWhat, 64) && in.Str(err, 64 * 1024) && in.U8(atBound) &&
                    atBound <= 1 && in.Count(notes, sizeof(uint32_t)) && notes <= 4096;
        std::vector<std::string> lines;
        for (uint32_t i = 0; good && i < notes; ++i) {
            lines.emplace_back();
            good = in.Str(lines.back(), 64 * 1024);
        }
        good = good && in.Bytes(payload, kMaxRecord) && in.Remaining() == 0;
        if (!good) {
            Stop();
            Fail(what, kMalformed);
            return false;
        }
        for (const std::string& l : lines)
            Trace(l);
        // What the worker's own runner traced as this call's error, traced here.
        if (!err.empty()) {
            SetError(err);
            Trace("script error in " + (errWhat.empty() ? std::string(what) : errWhat) + " of " + FName + " : " + err);
        }
        // Stopped by the worker's own bound: as costly as a killed call, so refused alike, and
        // the next units of a read-all or copy walk do not each wait the bound again.
        if (atBound && !err.empty())
            stopped(err, "was stopped at its bound");
        reply.assign(payload);
        return true;
    } catch (const std::bad_alloc&) {
        Stop();
        Fail(what, "no memory for the call");
        return false;
    }
}

// ---------------------------------------------------------------- calls

// The list a call's reply gives, taken whole or not at all: a reply that breaks the worker's own
// limits is a worker gone wrong, which is ended.
template <class T>
bool TWorkerRunner::TakeReply(const char* what, const std::string& reply, bool (*take)(TIn&, std::vector<T>&),
                              std::vector<T>& into)
{
    TIn in(reply.data(), reply.size());
    const char* bad = nullptr;
    try {
        if (!take(in, into))
            bad = kMalformed;
    } catch (const std::bad_alloc&) {
        bad = "no memory for the results";
    }
    if (!bad)
        return true;
    into.clear();
    if (bad == kMalformed)
        Stop();
    Fail(what, bad);
    return false;
}

void TWorkerRunner::LoadScript(uint8_t fromFile, const char* text)
{
    ReadItemsFlag = WriteItemsFlag = DAQRunFlag = IOGroupFlag = IOGroupResultFlag = 0;
    const TTurn turn(*this);
    std::string reply;
    if (!Exchange(opLoad, "load", fromFile, text, nullptr, nullptr, reply)) {
        // A worker stopped or killed from outside says nothing of the script: it is loaded once
        // more, in a fresh worker, so that a sound script is not lost for it.
        if (!FOutside || FAbandoned)
            return;
        Trace("the script worker of " + FName + " was stopped or ended from outside: the load runs again");
        if (!Exchange(opLoad, "load", fromFile, text, nullptr, nullptr, reply))
            return;
    }
    TIn in(reply.data(), reply.size());
    uint8_t f[5] = {};
    for (uint8_t& b : f)
        if (!in.U8(b))
            return;
    ReadItemsFlag = f[0] != 0;
    WriteItemsFlag = f[1] != 0;
    DAQRunFlag = f[2] != 0;
    IOGroupFlag = f[3] != 0;
    IOGroupResultFlag = f[4] != 0;
}

namespace {

bool TakeReads(TIn& in, std::vector<TRead>& into)
{
    uint32_t n = 0;
    if (!in.Count(n, 16) || n > kMaxEntries)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        TRead r;
        uint32_t m = 0;
        if (!in.I32(r.Fc) || !in.I32(r.Address) || !in.I32(r.Count) || !InRange(r.Fc, 1, 4) ||
            !InRange(r.Address, 0, 65535) || !InRange(r.Count, 1, kMbMostReadRegisters) || !in.Count(m, 8) || m > kMaxEntries)
            return false;
        for (uint32_t k = 0; k < m; ++k) {
            TParamAt at;
            if (!in.I32(at.Position) || !in.I32(at.Offset) || !InRange(at.Position, 0, kMaxIndex) ||
                !InRange(at.Offset, 0, r.Count - 1))
                return false;
            r.Params.push_back(at);
        }
        into.push_back(std::move(r));
    }
    return true;
}

}  // namespace

int TWorkerRunner::ReadItems(uint8_t start, uint8_t fromFile, const char* text)
{
    FLists.SetReads({});
    if (!start)
        return 0;
    const TTurn turn(*this);
    std::string reply;
    std::vector<TRead> reads;
    if (!Exchange(opReadItems, "read_items", fromFile, text, nullptr, nullptr, reply) ||
        !TakeReply("read_items", reply, &TakeReads, reads))
        return 0;
    int params = 0;
    for (const auto& r : reads)
        params += static_cast<int>(r.Params.size());
    FLists.SetReads(std::move(reads));
    return params;
}

void TWorkerRunner::ReadItem(int, uint8_t) { FLists.ReadItem(*this); }

void TWorkerRunner::CommFail(int, const uint8_t*) { OnItemFail(); }

void TWorkerRunner::CommResult(int length, const uint8_t* data) { FLists.CommResult(*this, length, data); }

namespace {

bool TakeWrites(TIn& in, std::vector<TWrite>& into)
{
    uint32_t n = 0;
    if (!in.Count(n, 16) || n > kMaxEntries)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        TWrite w;
        uint32_t m = 0;
        if (!in.I32(w.Fc) || !in.I32(w.Address) || !(w.Fc == 5 || w.Fc == 6 || w.Fc == 15 || w.Fc == 16) ||
            !InRange(w.Address, 0, 65535) || !in.Count(m, 4) || m > kMaxWriteItems)
            return false;
        for (uint32_t k = 0; k < m; ++k) {
            int32_t v = 0;
            if (!in.I32(v) || !InRange(v, 0, kMaxIndex))
                return false;
            w.Params.push_back(v);
        }
        if (!in.Count(m, 4) || m > kMaxWriteItems)
            return false;
        for (uint32_t k = 0; k < m; ++k) {
            int32_t v = 0;
            if (!in.I32(v) || !InRange(v, -32768, 65535))
                return false;
            w.Words.push_back(v);
        }
        into.push_back(std::move(w));
    }
    return true;
}

struct TValues {
    std::vector<int64_t> V;
};

void PutValues(TOut& out, const void* arg)
{
    const auto* v = static_cast<const TValues*>(arg);
    out.U32(static_cast<uint32_t>(v->V.size()));
    for (int64_t x : v->V)
        out.I64(x);
}

}  // namespace

int TWorkerRunner::WriteItems(uint8_t start, uint8_t fromFile, const char* text)
{
    // The values come from the caller's own closure, asked before the runner is held: a caller
    // that never answers holds no other.
    TValues values;
    int64_t value = 0;
    if (start)
        for (int i = 0; i <= kMaxIndex && OnValueOf && OnValueOf(i, &value); ++i)
            values.V.push_back(value);
    FLists.SetWrites({});
    if (!start)
        return 0;
    const TTurn turn(*this);
    std::string reply;
    std::vector<TWrite> writes;
    if (!Exchange(opWriteSteps, "write_steps", fromFile, text, &PutValues, &values, reply) ||
        !TakeReply("write_steps", reply, &TakeWrites, writes))
        return 0;
    const int steps = static_cast<int>(writes.size());
    FLists.SetWrites(std::move(writes));
    return steps;
}

void TWorkerRunner::WriteStep(int index, uint8_t) { FLists.WriteStep(*this, index); }

void TWorkerRunner::WriteDone(int16_t ok) { FLists.WriteDone(*this, ok); }

// ---------------------------------------------------------------- a unit's run

namespace {

struct TIOArgs {
    std::string_view Reply;
    const char* Model;
};

void PutIOData(TOut& out, const void* arg)
{
    const auto* a = static_cast<const TIOArgs*>(arg);
    out.Bytes(a->Reply.data(), a->Reply.size());
    out.Str(a->Model ? a->Model : "");
}

}  // namespace

void TWorkerRunner::GetIOData(uint8_t fromFile, const char* text, const uint8_t* reply, TTList<TDAQDataLua*>* list,
                              int length, const char* model)
{
    const TTurn turn(*this);
    if (!list)
        return;
    const TIOArgs args{std::string_view(reinterpret_cast<const char*>(reply),
                                        reply && length > 0 ? static_cast<size_t>(length) : 0),
                       model};
    std::string& got = FReply;
    if (!Exchange(opIOData, "io_data", fromFile, text, &PutIOData, &args, got))
        return;
    // Whole or nothing: the entries join the caller's list only when all of them were taken.
    TIn in(got.data(), got.size());
    std::vector<TDAQDataLua*> taken;
    const char* bad = nullptr;
    try {
        uint32_t n = 0;
        if (!in.Count(n, 21) || n > kMaxEntries)
            bad = kMalformed;
        else
            taken.reserve(n);
        for (uint32_t i = 0; i < n && !bad; ++i) {
            uint8_t valid = 0;
            double value = 0;
            int32_t decimals = 0;
            std::string_view sample, unit;
            if (!in.U8(valid) || !in.F64(value) || !in.I32(decimals) || !InRange(decimals, -1, 15) ||
                !in.Bytes(sample, sizeof(TDAQDataLua::Text) - 1) || !in.Bytes(unit, kMaxUnitText) ||
                unit.find('\0') != std::string_view::npos) {
                bad = kMalformed;
                break;
            }
            auto* d = static_cast<TDAQDataLua*>(std::calloc(1, sizeof(TDAQDataLua) + unit.size()));
            if (!d) {
                bad = "no memory for the results";
                break;
            }
            taken.push_back(d);
            d->Valid = valid ? 1 : 0;
            d->Value = value;
            d->Decimals = decimals;
            vqx::CopyToField(d->Text, sample);
            std::memcpy(d->Unit, unit.data(), unit.size());
            d->Unit[unit.size()] = 0;
        }
        const int had = list->Count;
        for (size_t i = 0; i < taken.size() && !bad; ++i)
            if (list->Add(taken[i]) < 0)
                bad = "no memory for the results";
        if (bad)
            while (list->Count > had)
                list->Delete(list->Count - 1);
    } catch (const std::bad_alloc&) {
        bad = "no memory for the results";
    }
    if (bad) {
        for (TDAQDataLua* d : taken)
            std::free(d);
        Fail("io_data", bad);
    }
    if (FReply.capacity() > (1u << 20))
        std::string().swap(FReply);
}

namespace {

bool TakeGroups(TIn& in, std::vector<TGroup>& into)
{
    uint32_t n = 0;
    if (!in.Count(n, 17) || n > kMaxEntries)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        TGroup g;
        uint8_t last = 1;
        uint32_t m = 0;
        if (!in.I32(g.Fc) || !in.I32(g.Address) || !in.I32(g.Count) || !in.U8(last) || !InRange(g.Fc, 1, 4) ||
            !InRange(g.Address, 0, 65535) || !InRange(g.Count, 1, kMbMostReadRegisters) || !in.Count(m, 12) || m > kMaxEntries)
            return false;
        g.Last = last != 0;
        for (uint32_t k = 0; k < m; ++k) {
            TIOSourceInfo it;
            // Each item within its group's reply, counted in 64 bits.
            if (!in.I32(it.IOIndex) || !in.I32(it.ByteCount) || !in.I32(it.RegisterOffset) ||
                !InRange(it.IOIndex, 0, kMaxIndex) || !InRange(it.RegisterOffset, 0, g.Count - 1) ||
                !InRange(it.ByteCount, 1, 2 * (int64_t{g.Count} - it.RegisterOffset)))
                return false;
            g.Items.push_back(it);
        }
        into.push_back(std::move(g));
    }
    return true;
}

void PutAddresses(TOut& out, const void* arg)
{
    const auto* a = static_cast<const TTList<int>*>(arg);
    const int n = a ? a->Count : 0;
    out.U32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i)
        out.I32(a->Items[i]);
}

}  // namespace

int TWorkerRunner::StartGroups(uint8_t start, uint8_t fromFile, const TTList<int>* addresses, const char* text)
{
    FLists.SetGroups({});
    if (!start)
        return 0;
    const TTurn turn(*this);
    std::string reply;
    std::vector<TGroup> groups;
    if (!Exchange(opIOGroups, "io_groups", fromFile, text, &PutAddresses, addresses, reply) ||
        !TakeReply("io_groups", reply, &TakeGroups, groups))
        return 0;
    const int n = static_cast<int>(groups.size());
    FLists.SetGroups(std::move(groups));
    return n;
}

void TWorkerRunner::GetGroup(int index, int, TIODataInfoLua* group) { FLists.GetGroup(index, group); }

namespace {

void PutData(TOut& out, const void* arg)
{
    const auto* d = static_cast<const std::string_view*>(arg);
    out.Bytes(d->data(), d->size());
}

}  // namespace

// The hooks run on the script of the runner's last call (the run's groups came from it).
void TWorkerRunner::BeforeGroupData(int length, const uint8_t* data)
{
    const TTurn turn(*this);
    if (!FHasLast)
        return;
    const std::string_view d(reinterpret_cast<const char*>(data), data && length > 0 ? static_cast<size_t>(length) : 0);
    std::string reply;
    Exchange(opBeforeGroup, "before_group", FLastFromFile, FLastFromFile ? FFilePath.c_str() : FInline.c_str(),
             &PutData, &d, reply);
}

void TWorkerRunner::AfterGroupData(int length, const uint8_t* data)
{
    const TTurn turn(*this);
    if (!FHasLast)
        return;
    const std::string_view d(reinterpret_cast<const char*>(data), data && length > 0 ? static_cast<size_t>(length) : 0);
    std::string reply;
    Exchange(opAfterGroup, "after_group", FLastFromFile, FLastFromFile ? FFilePath.c_str() : FInline.c_str(),
             &PutData, &d, reply);
}

}  // namespace luarun
