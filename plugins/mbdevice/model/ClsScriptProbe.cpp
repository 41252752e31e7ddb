#include "ClsScriptProbe.h"

#include "ClsDeviceBase.h"
#include "LuaRunner.h"
#include "PinzLoader.h"
#include "ProgramEnd.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsDeviceBase";

bool ScriptFileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// One probe of a script: what it loads and where its answer goes. Shared by the descriptions of a
// window that have the same script, the thread that runs it and those that wait for it.
struct TScriptProbe {
    // Set before it starts, then only read.
    bool FromFile = false;
    std::string Source;  // the file's path, or the text
    std::string RunnerPath;
    std::string Key;  // its script's key in the window that started it

    mutable std::mutex Lock;
    mutable std::condition_variable Ended;
    bool Done = false;
    bool Abandoned = false;  // nobody waits for the answer any more: its worker is ended
    TLuaRunner* Runner = nullptr;  // while its call runs
    TScriptProbeWindow::TAnswer Answer;

    std::vector<TDeviceBase*> Bases;  // main thread only: the descriptions that take the answer
    bool HadShortTurn = false;         // the pool's threads only, under the pool's lock

    bool IsAbandoned() const
    {
        const std::lock_guard<std::mutex> guard(Lock);
        return Abandoned;
    }

    // Ends a call under way at once (its worker is killed) and keeps the answer from being told.
    void Abandon()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Abandoned = true;
        if (Runner)
            Runner->Abandon();
    }
};

namespace {

// Starts at most this many probes at once (see Share): an open of more scripts runs them in
// turns, off the main thread all the same.
size_t MostProbeThreads()
{
    static const size_t most = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return std::clamp<size_t>(2 * static_cast<size_t>(std::max(cpus, 1)), 4, 32);
    }();
    return most;
}

// Probes under way at once, young and aged: half as many again as start at once. A probe runs to
// its own bound (after a short turn, when others were under way); with the processors shared among
// this many, a hostile one reaches its bound of processor time long before the wall clock's
// backstop, so hostile scripts cost a bounded number of workers and hold a sound one back by
// their processor time only.
size_t MostLiveProbes() { return MostProbeThreads() + MostProbeThreads() / 2; }

// Whether probes' workers run below the program: unless VQX_PROBES_YIELD is "0". A test run keeps
// many programs in one scheduling group, where the lowest priority would put the probes below
// every other program's work, not only below this program's.
bool ProbesYield()
{
    const char* v = std::getenv("VQX_PROBES_YIELD");
    return !(v && std::strcmp(v, "0") == 0);
}

// A probe's short turn: a part of a call's bound. A script that loads within it is answered without
// waiting for the whole bounds of the hostile scripts queued ahead of it.
long ShortTurnMs() { return std::max(ScriptTimeLimitMs() / 4, 10L); }

// Runs one probe on the calling thread: the script loaded in a runner of its own, whose worker
// yields the processors to the program (an open's main thread, a run's units). With a short turn
// (turnMs > 0), a load stopped at that bound is no answer: false, and the probe is left as it was,
// to run again with the whole bound.
bool RunScriptProbe(TScriptProbe& p, long turnMs)
{
    TScriptProbeWindow::TAnswer answer;
    TCreateLuaRunner create = nullptr;
    TDeleteLuaRunner destroy = nullptr;
    void* dll = LoadLuaRunnerFactories(p.RunnerPath.c_str(), create, destroy);
    TLuaRunner* runner = dll && create && destroy ? create() : nullptr;
    bool cut = false;
    if (runner) {
        bool ended = false;
        {
            const std::lock_guard<std::mutex> guard(p.Lock);
            ended = p.Abandoned;
            p.Runner = runner;
        }
        if (!ended) {
            if (ProbesYield())
                runner->YieldToProgram();
            if (turnMs > 0)
                runner->LimitCalls(static_cast<int>(turnMs));
            runner->LoadScript(p.FromFile ? 1 : 0, p.Source.c_str());
            cut = turnMs > 0 && runner->CallsStopped() > 0;
            const char* refused = runner->ScriptError();
            answer.Refusal = refused ? refused : "";
            answer.Flags[0] = runner->ReadItemsFlag;
            answer.Flags[1] = runner->WriteItemsFlag;
            answer.Flags[2] = runner->DAQRunFlag;
            answer.Flags[3] = runner->IOGroupFlag;
            answer.Flags[4] = runner->IOGroupResultFlag;
        }
        {
            const std::lock_guard<std::mutex> guard(p.Lock);
            p.Runner = nullptr;
        }
        destroy(runner);
    }
    if (dll)
        FreeDllHandle(&dll);
    if (cut)
        return false;
    const std::lock_guard<std::mutex> guard(p.Lock);
    p.Answer = std::move(answer);
    p.Done = true;
    p.Ended.notify_all();
    return true;
}

// The probes' threads and the probes waiting for one. Its owners end it (End): the last
// description's end, and the program's. It is never destroyed itself: a thread that outlives its
// end's bound still finds it at the program's exit.
class TProbePool {
public:
    // False when no thread could run it (none left to the program).
    bool Add(const std::shared_ptr<TScriptProbe>& probe)
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The program's end ends the threads before its exit tears anything down (main thread).
        if (FThreads.empty())
            vqx::AtProgramEnd(&TScriptProbeWindow::EndAll);
        // Ahead of the probes that wait for their whole bound after a short turn.
        const auto at = FQueue.insert(
            std::find_if(FQueue.begin(), FQueue.end(), [](const auto& q) { return q->HadShortTurn; }), probe);
        // A thread for each probe that may start now, and one to start the next once a probe
        // under way has run past its share: an idle one not yet woken for an earlier probe is not
        // free for this one.
        const size_t young = Young(Clock::now());
        const size_t free = young < MostProbeThreads() ? MostProbeThreads() - young : 0;
        if (FIdle < std::min(FQueue.size(), std::max<size_t>(free, 1)) && !Spawn() && FThreads.empty()) {
            FQueue.erase(at);
            return false;
        }
        FWake.notify_one();
        return true;
    }

    int Running()
    {
        std::lock_guard<std::mutex> guard(FLock);
        return static_cast<int>(FRunning.size());
    }

    int MostRunning()
    {
        std::lock_guard<std::mutex> guard(FLock);
        return static_cast<int>(FMostRunning);
    }

    // Ends the probes under way at once (their workers killed), drops those waiting, and waits
    // for the threads, at most bound; probes added later start threads anew. A thread still in
    // its probe at the bound is let go: it ends when its call returns, and touches only what is
    // never destroyed.
    void End(std::chrono::milliseconds bound)
    {
        std::vector<std::thread> threads;
        std::unique_lock<std::mutex> lock(FLock);
        ++FGeneration;
        for (const auto& r : FRunning)
            r.Probe->Abandon();
        for (const auto& p : FQueue)
            p->Abandon();
        FQueue.clear();
        threads.swap(FThreads);
        FWake.notify_all();
        const bool ended = FLeft.wait_for(lock, bound, [this] { return FInLoop == 0; });
        lock.unlock();
        const auto self = std::this_thread::get_id();
        for (std::thread& t : threads) {
            if (!t.joinable())
                continue;
            if (ended && t.get_id() != self)
                t.join();  // has left its loop: only the thread's own exit is left
            else
                t.detach();
        }
        if (!ended) {
            TRACE_PLACE("TProbePool::End", kTraceFile);
            TraceMessage(2, "a script probe did not end within %lld ms: its thread is let go",
                         static_cast<long long>(bound.count()));
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    // How long a full pool waits for a probe's end before it looks again.
    static constexpr std::chrono::milliseconds kLookAgain{200};
    struct TRun {
        std::shared_ptr<TScriptProbe> Probe;
        Clock::time_point Started;
        Clock::duration Share;
    };

    // How long a probe under way counts against the most that start at once: its call's limit of
    // processor time (the whole one, or its short turn's), on the wall clock. A sound script's
    // load is done long before; one still going is at the edge of its bound or past it, and
    // waiting for its end would hold the probes behind it for that bound (a sound one among many
    // hostile ones for several).
    static Clock::duration Share(long turnMs)
    {
        return std::chrono::milliseconds(turnMs > 0 ? turnMs : ScriptTimeLimitMs());
    }

    // Probes under way that still count (under FLock).
    size_t Young(Clock::time_point now) const
    {
        return static_cast<size_t>(std::count_if(FRunning.begin(), FRunning.end(),
                                                 [&](const TRun& r) { return now - r.Started < r.Share; }));
    }

    // When the first probe of the queue may start (under FLock): now, once the earliest young
    // probe ages, or, with every place held, once a probe ends (which wakes the queue; looked at
    // again after a while all the same).
    Clock::time_point NextStart(Clock::time_point now) const
    {
        if (Young(now) >= MostProbeThreads()) {
            Clock::time_point next = Clock::time_point::max();
            for (const TRun& r : FRunning)
                if (now - r.Started < r.Share)
                    next = std::min(next, r.Started + r.Share);
            return next;
        }
        return FRunning.size() < MostLiveProbes() ? now : now + kLookAgain;
    }

    // One more thread (under FLock); false when the program has none left.
    bool Spawn()
    {
        try {
            FThreads.emplace_back([this, generation = FGeneration] { Loop(generation); });
            ++FInLoop;
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void Loop(unsigned generation)
    {
        std::unique_lock<std::mutex> lock(FLock);
        const auto leave = [&] {
            --FInLoop;
            FLeft.notify_all();
        };
        for (;;) {
            ++FIdle;
            // Idle threads wait for work, or for a place; the pool's end wakes them.
            for (;;) {
                if (generation != FGeneration)
                    break;
                if (FQueue.empty()) {
                    FWake.wait(lock);
                    continue;
                }
                const Clock::time_point now = Clock::now();
                const Clock::time_point next = NextStart(now);
                if (next <= now)
                    break;
                FWake.wait_until(lock, next);
            }
            --FIdle;
            if (generation != FGeneration)
                return leave();
            std::shared_ptr<TScriptProbe> p = FQueue.front();
            FQueue.pop_front();
            // With other probes under way or waiting, a probe first has a short turn: hostile
            // scripts ahead of a sound one hold it back by their short turns only, and have their
            // whole bound after it. A probe alone has its whole bound at once.
            const long turnMs = !p->HadShortTurn && (!FQueue.empty() || !FRunning.empty()) ? ShortTurnMs() : 0;
            p->HadShortTurn = p->HadShortTurn || turnMs > 0;
            FRunning.push_back({p, Clock::now(), Share(turnMs)});
            FMostRunning = std::max(FMostRunning, FRunning.size());
            // What is left waits with a thread of its own that starts it once it may.
            if (!FQueue.empty() && FIdle == 0)
                Spawn();
            lock.unlock();
            const bool answered = RunScriptProbe(*p, turnMs);
            // The answer is taken on the main thread, as an event.
            if (answered && !p->IsAbandoned())
                vqx::PostToMainThread([p] {
                    // A description that goes meanwhile (an answer's callback may close one) is left.
                    const std::vector<TDeviceBase*> bases = p->Bases;
                    for (TDeviceBase* base : bases)
                        if (std::find(p->Bases.begin(), p->Bases.end(), base) != p->Bases.end())
                            base->TakeProbe(p);
                });
            lock.lock();
            FRunning.erase(std::find_if(FRunning.begin(), FRunning.end(), [&](const TRun& r) { return r.Probe == p; }));
            // Stopped at its short turn: to the queue's end, for its whole bound (a probe the
            // pool's end abandoned meanwhile is dropped with the rest).
            if (!answered && !p->IsAbandoned())
                FQueue.push_back(p);
            // A place is free: a thread waiting for one takes the queue's next.
            FWake.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FLeft;  // a thread left its loop
    std::deque<std::shared_ptr<TScriptProbe>> FQueue;
    std::vector<TRun> FRunning;
    std::vector<std::thread> FThreads;  // of this generation
    size_t FIdle = 0;
    size_t FInLoop = 0;  // threads of any generation not yet out of their loop
    size_t FMostRunning = 0;
    unsigned FGeneration = 0;  // an end starts the next; a thread of an earlier one leaves
};

// Never destroyed (see TProbePool).
TProbePool& Probes()
{
    static TProbePool* const pool = new TProbePool;
    return *pool;
}

// Descriptions alive: the last one's end ends the pool's threads.
std::atomic<int> gDescriptions{0};

// How long an end waits for the probes' threads: their workers are killed at once, so only their
// runners' return is left.
constexpr std::chrono::milliseconds kEndBound{5000};

// The window of one stretch of a thread's work: an open or an add, and whatever else runs before
// the thread's event loop does.
struct TProbeTime {
    bool Live = false;
    // A zero timer started with the window: it has fired once the event loop has run.
    QPointer<QTimer> Mark;
    TScriptProbeWindow::TCounts Counts;
    std::unordered_map<std::string, std::shared_ptr<TScriptProbe>> Probes;

    bool GoesOn() const { return Live && Mark && Mark->isActive(); }
    void Begin()
    {
        Live = true;
        Counts = {};
        Probes.clear();
        delete Mark.data();
        Mark = nullptr;
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            // Owned by the application, so that it goes with it whatever becomes of this library.
            Mark = new QTimer(app);
            Mark->setSingleShot(true);
            Mark->start(0);
        }
    }
};

thread_local TScriptProbeWindow* tProbeWindow = nullptr;
thread_local TProbeTime tProbeTime;

// The descriptions whose probe's answer has not been taken (main thread only).
std::vector<TDeviceBase*> gWaiting;

// The key of a script among the probes of one window.
std::string ProbeKey(bool fromFile, const std::string& file, const std::string& text)
{
    return fromFile ? "file " + file
                    : "text " + std::to_string(text.size()) + " " + std::to_string(std::hash<std::string>{}(text));
}

bool OnMainLoop()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

TScriptProbeWindow::TScriptProbeWindow() : FOuter(tProbeWindow)
{
    if (FOuter)
        return;
    tProbeWindow = this;
    if (!tProbeTime.GoesOn())
        tProbeTime.Begin();
}

TScriptProbeWindow::~TScriptProbeWindow()
{
    if (FOuter)
        return;
    tProbeWindow = nullptr;
    // Without an event loop to end it, the window ends with the outermost one.
    if (!tProbeTime.Mark) {
        tProbeTime.Live = false;
        tProbeTime.Probes.clear();
    }
}

TScriptProbeWindow* TScriptProbeWindow::Current() { return tProbeWindow; }

TScriptProbeWindow::TCounts TScriptProbeWindow::Counts() { return tProbeTime.Counts; }

int TScriptProbeWindow::PutOffCount() { return static_cast<int>(gWaiting.size()); }

int TScriptProbeWindow::RunningCount() { return Probes().Running(); }

int TScriptProbeWindow::MostRunningCount() { return Probes().MostRunning(); }

int TScriptProbeWindow::MostLive() { return static_cast<int>(MostLiveProbes()); }

void TScriptProbeWindow::EndAll() { Probes().End(kEndBound); }

void TScriptProbeWindow::DescriptionMade() { ++gDescriptions; }

void TScriptProbeWindow::DescriptionGone()
{
    if (--gDescriptions == 0)
        EndAll();
}

int TScriptProbeWindow::MostAtOnce() { return static_cast<int>(MostProbeThreads()); }

void TScriptProbeWindow::RunPutOff()
{
    const std::vector<TDeviceBase*> waiting = gWaiting;
    for (TDeviceBase* base : waiting)
        if (std::find(gWaiting.begin(), gWaiting.end(), base) != gWaiting.end())
            base->EnsureScriptProbed();
}

std::string ScriptRefusedLine(const std::string& why)
{
    std::string line = "loaded without its script: " + why +
                       ". Its units read, write and run by the description alone; mend the script, then open "
                       "the project again (or add the device again)";
    // Only a stop at the time limit is helped by more time; a memory or instruction limit is not.
    if (why.find("time limit reached") != std::string::npos)
        line += "; a script that needs more time than a call is given (" + std::to_string(ScriptTimeLimitMs()) +
                " ms of its own processor time) runs when the program is started with a longer "
                "VQX_SCRIPT_TIME_MS (ms)";
    return line;
}

void TDeviceBase::TellScriptRefused()
{
    if (ScriptRefusal.empty())
        return;
    TRACE_PLACE("TDeviceBase::ProbeScript", kTraceFile);
    TraceMessage(3, "%s", ScriptRefusal.c_str());
    if (OnScriptRefused)
        OnScriptRefused(ScriptRefusedLine(ScriptRefusal));
}

void TDeviceBase::TakeScriptAnswer(const TScriptProbeWindow::TAnswer& answer)
{
    LuaReadItems = answer.Flags[0] != 0;
    LuaWriteItems = answer.Flags[1] != 0;
    LuaDAQRun = answer.Flags[2] != 0;
    LuaIOGroup = answer.Flags[3] != 0;
    LuaIOGroupResult = answer.Flags[4] != 0;
    ScriptRefusal = answer.Refusal;
}

void TDeviceBase::Unlist()
{
    if (FListed)
        gWaiting.erase(std::remove(gWaiting.begin(), gWaiting.end(), this), gWaiting.end());
    FListed = false;
}

// Lets go of the probe: a probe no description waits for any more is ended at once.
void TDeviceBase::DropProbe()
{
    Unlist();
    FProbePutOff = false;
    if (!FProbe)
        return;
    auto& bases = FProbe->Bases;
    bases.erase(std::remove(bases.begin(), bases.end(), this), bases.end());
    if (bases.empty()) {
        FProbe->Abandon();
        // Its answer is lost with its worker: a later element of the same script probes anew.
        const auto known = tProbeTime.Probes.find(FProbe->Key);
        if (known != tProbeTime.Probes.end() && known->second == FProbe)
            tProbeTime.Probes.erase(known);
    }
    FProbe.reset();
}

void TDeviceBase::ProbeScript()
{
    DropProbe();
    LuaSource = 0;
    bool fromFile = false;
    if (ScriptFileExists(LuaFile)) {
        // Read by the probe's runner, off this thread.
        LuaSource = 1;
        fromFile = true;
    } else if (!LuaScript.empty()) {
        LuaSource = 2;
    } else {
        TellScriptRefused();  // an inline script too long to be read
        return;
    }
    TScriptProbeWindow* window = TScriptProbeWindow::Current();
    // The same script in another element (of this file or another) answers the same.
    const std::string key = ProbeKey(fromFile, LuaFile, LuaScript);
    std::shared_ptr<TScriptProbe> probe;
    if (window) {
        const auto known = tProbeTime.Probes.find(key);
        if (known != tProbeTime.Probes.end() && !known->second->IsAbandoned()) {
            ++tProbeTime.Counts.Reused;
            probe = known->second;
        }
    }
    if (!probe) {
        probe = std::make_shared<TScriptProbe>();
        probe->FromFile = fromFile;
        probe->Source = fromFile ? LuaFile : LuaScript;
        probe->RunnerPath = PluginPath + "Vqx_LuaRunner.so";
        probe->Key = key;
        // Off the main thread's event loop (no application, another thread) nothing would take
        // the answer later: the probe runs here.
        if (!OnMainLoop() || !Probes().Add(probe))
            RunScriptProbe(*probe, 0);
        if (window) {
            ++tProbeTime.Counts.Run;
            tProbeTime.Probes[key] = probe;
        }
    }
    FProbe = probe;
    probe->Bases.push_back(this);
    FProbePutOff = true;
    // Listed only where the main thread takes the answer later.
    if (OnMainLoop()) {
        gWaiting.push_back(this);
        FListed = true;
    }
    EnsureScriptProbed();
}

void TDeviceBase::TakeProbe(const std::shared_ptr<TScriptProbe>& probe)
{
    if (probe != FProbe || !FProbePutOff)
        return;
    TScriptProbeWindow::TAnswer answer;
    {
        const std::lock_guard<std::mutex> guard(probe->Lock);
        if (!probe->Done)
            return;
        answer = probe->Answer;
    }
    Unlist();
    FProbePutOff = false;
    TakeScriptAnswer(answer);
    TellScriptRefused();
    // Those that waited for the answer go on, each once.
    auto waiting = std::move(FWhenProbed);
    FWhenProbed.clear();
    for (auto& w : waiting)
        if (w.second)
            w.second();
}

bool TDeviceBase::EnsureScriptProbed()
{
    if (FProbePutOff && FProbe)
        TakeProbe(FProbe);
    return !FProbePutOff;
}

void TDeviceBase::WhenScriptProbed(const void* owner, std::function<void()> then)
{
    if (EnsureScriptProbed()) {
        if (then)
            then();
        return;
    }
    for (auto& w : FWhenProbed)
        if (w.first == owner) {
            w.second = std::move(then);
            return;
        }
    FWhenProbed.emplace_back(owner, std::move(then));
}

void TDeviceBase::ForgetScriptProbed(const void* owner)
{
    FWhenProbed.erase(std::remove_if(FWhenProbed.begin(), FWhenProbed.end(),
                                     [owner](const auto& w) { return w.first == owner; }),
                      FWhenProbed.end());
}

}  // namespace mbdev
