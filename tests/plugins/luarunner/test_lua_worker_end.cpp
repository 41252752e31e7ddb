// Where the script worker ends and what it refuses: it ends with its runner's process, a call
// ended at its bound refuses the script's next calls for a bound, probes of a project's scripts
// share one time at an open, and a linked script that is no regular file fails at once.
#include "LuaRunnerTestSupport.h"

#include "ClsLuaRunner.h"
#include "ClsWorkerRunner.h"
#include "ChildProcess.h"
#include "PeerProcess.h"
#include "ProcessInfo.h"
#include "ScopedEnv.h"
#include "ScriptTimeLimit.h"
#include "TraceViewer.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "model/ClsDeviceBase.h"
#include "model/LuaRunner.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace mbdev;
using luarun::TScriptRunner;

namespace {

using namespace luatest;
using luarun::TWorkerRunner;

// A stopped call's refusal lasts a little over a second (2 x 100 ms + 1 s here). Where the machine
// stalls longer between the stop and the next call, that call runs, which shows nothing of the
// refusal: the stop and the call are made again, a few times at most; a refusal that is never
// left fails every try.
constexpr int kRefusalTries = 5;

// A script whose read_items answers its first call and never leaves one step of the VM in the
// next ones (a worker's state keeps the count); head makes the text a case's own.
std::string HangsFromItsSecondCall(const std::string& head)
{
    return head + "function read_items()\n  if called then " + kHashChain +
           " end\n  called = true\n  return {{3, 1, 1, {0}}}\nend\n";
}

// The processor time a process has used, in clock ticks; -1 when it cannot be read.
long CpuTicks(pid_t pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(buf, ')');
    long utime = 0;
    return n > 0 && close && std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld", &utime) == 1
               ? utime
               : -1;
}

// The value of the one point a script's io_data gives for a two-byte reply; -1 when the call
// failed or gave another count.
double FirstIOValue(luarun::TWorkerRunner& r, const char* script)
{
    const uint8_t reply[] = {0, 1};
    TTList<TDAQDataLua*> list;
    r.GetIOData(0, script, reply, &list, 2, "m");
    const double value = list.Count == 1 ? list.Items[0]->Value : -1;
    for (TDAQDataLua* d : list)
        std::free(d);
    return value;
}

// No process pid runs: it is gone, or only its exit status is left.
bool Gone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return true;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(buf, ')');
    return n == 0 || !close || close[2] == 'Z' || close[2] == 'X';
}

// This test program started again with VQX_TEST_HOLD_WORKER set is the runner's process of the
// test below: it holds a worker inside one endless step of the VM, names it, and waits to be killed.
// Set to "benign first", it first names its own process id and the result of a benign call.
const bool gHoldsWorker = [] {
    const char* hold = std::getenv("VQX_TEST_HOLD_WORKER");
    if (!hold)
        return false;
    UseBuiltWorker();
    static TWorkerRunner r;
    r.SetLimits(LONG_MAX, milliseconds(60000));
    if (std::strcmp(hold, "benign first") == 0) {
        const int n = r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end");
        std::printf("pid %d benign %d %s\n", static_cast<int>(getpid()), n, r.LastError().c_str());
        std::fflush(stdout);
    }
    std::thread([] { r.ReadItems(1, 0, (std::string("function read_items() ") + kHashChain + " end").c_str()); })
        .detach();
    vqxtest::WaitFor([] { return r.WorkerPid() > 0; }, 60000);
    std::printf("worker %d\n", static_cast<int>(r.WorkerPid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    _exit(0);
}();

// The runner's process killed while its worker is inside a step no hook sees: the worker ends
// with it, not at its own processor limit a minute on.
TEST(LuaRunner, AWorkerEndsWithItsRunnersProcess)
{
    if (VQX_UNDER_THREAD_SANITIZER)
        GTEST_SKIP() << "ThreadSanitizer holds a signal back until the thread calls into a library, which the "
                        "VM's step never does; the AddressSanitizer build runs this";
    setenv("VQX_TEST_HOLD_WORKER", "1", 1);
    vqxtest::TPeerProcess holder;
    const bool started = holder.Start("/proc/self/exe", {"--gtest_filter=-*"});
    unsetenv("VQX_TEST_HOLD_WORKER");
    ASSERT_TRUE(started);
    std::string out;
    pid_t worker = -1;
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            out += holder.ReadAvailable();
            const size_t at = out.find("worker ");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos)
                worker = static_cast<pid_t>(std::atoi(out.c_str() + at + 7));
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        60000))
        << out;
    ASSERT_GT(worker, 0) << out;
    // In the call: its processor time grows.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return CpuTicks(worker) > 5; }, 60000));
    ASSERT_EQ(kill(holder.Pid(), SIGKILL), 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !holder.Running(); }, 60000));
    // The worker looks for its parent ten times a second, but a loaded machine may run it
    // seconds later; at its processor limit it would end only after two minutes of processor time.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return Gone(worker); }, 60000)) << "the worker outlived its runner";
    if (!Gone(worker))
        kill(worker, SIGKILL);
}

// The children of a process that are more than their exit status.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> found = vqxtest::ChildrenOf(parent);
    std::erase_if(found, [](pid_t child) { return vqxtest::ProcessGone(child); });
    return found;
}

// The children's process ids and command lines, for a failure's message.
std::string ChildrenText(pid_t parent)
{
    std::string text;
    for (const pid_t child : ChildrenOf(parent)) {
        std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
        std::string line;
        std::getline(in, line);
        std::replace(line.begin(), line.end(), '\0', ' ');
        text += "\n  " + std::to_string(child) + ": " + line;
    }
    return text;
}

// The program as process 1 of a PID namespace of its own (a container's entry point): its
// worker runs a benign script, and ends once the program is killed inside a step no hook sees.
TEST(LuaRunner, AWorkerServesAndEndsWithAProgramThatIsProcessOneOfItsNamespace)
{
    if (std::system("/usr/bin/unshare --pid --fork /bin/true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no PID namespace may be made here";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    setenv("VQX_TEST_HOLD_WORKER", "benign first", 1);
    vqxtest::TPeerProcess holder;
    const bool started = holder.Start("/usr/bin/unshare", {"--pid", "--fork", self, "--gtest_filter=-*"});
    unsetenv("VQX_TEST_HOLD_WORKER");
    ASSERT_TRUE(started);
    std::string out;
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            out += holder.ReadAvailable();
            const size_t at = out.find("worker ");
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        60000))
        << out;
    EXPECT_EQ(out.rfind("pid 1 benign 1 \n", 0), 0u) << out;
    // Seen from here: unshare, its child (the program, process 1 inside) and the program's worker.
    pid_t program = -1, worker = -1;
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            const std::vector<pid_t> p = ChildrenOf(holder.Pid());
            program = p.size() == 1 ? p[0] : -1;
            const std::vector<pid_t> w = program > 0 ? ChildrenOf(program) : std::vector<pid_t>{};
            worker = w.size() == 1 ? w[0] : -1;
            return worker > 0;
        },
        60000));
    // In the hostile call: its processor time grows.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return CpuTicks(worker) > 5; }, 60000));
    ASSERT_EQ(kill(program, SIGKILL), 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !holder.Running(); }, 60000));
    // A loaded machine may run the worker's look for its program seconds late; at its processor
    // limit it would end only after two minutes of processor time.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return Gone(worker); }, 60000)) << "the worker outlived its program";
    if (!Gone(worker))
        kill(worker, SIGKILL);
}

// A program started under nohup or with a script's "&" ignores a hang-up, a Ctrl+C and a quit
// meant for the shell: its worker, in the same process group, ignores them too and serves on with
// its script's state (its globals). A program that catches them leaves them at their default in
// the worker, which such a signal ends as it ends the program.
TEST(LuaRunner, TheWorkerKeepsTheIgnoresOfItsProgramAndWithThemItsScriptsState)
{
    const TProgramWithRunner program;
    const char* const script = "function read_items() return {} end\n"
                               "function io_data(reply, model) calls = (calls or 0) + 1 return {{true, calls}} end\n";
    const auto ioData = [&](TWorkerRunner& r) { return FirstIOValue(r, script); };
    // Whether the worker's /proc status shows signal in its ignored mask.
    const auto ignores = [](pid_t pid, int signal) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string l; std::getline(in, l);)
            if (l.rfind("SigIgn:", 0) == 0)
                return ((std::strtoull(l.c_str() + 7, nullptr, 16) >> (signal - 1)) & 1) != 0;
        return false;
    };
    for (const bool startedIgnoring : {true, false}) {
        SCOPED_TRACE(startedIgnoring ? "started ignoring SIGHUP, SIGINT and SIGQUIT" : "started with the defaults");
        struct sigaction ignore {};
        ignore.sa_handler = startedIgnoring ? SIG_IGN : SIG_DFL;
        sigemptyset(&ignore.sa_mask);
        struct sigaction before[3] {};
        const int shells[3] = {SIGHUP, SIGINT, SIGQUIT};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(sigaction(shells[i], &ignore, &before[i]), 0);
        {
            TWorkerRunner r;
            r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
            ASSERT_EQ(ioData(r), 1) << r.LastError();
            const pid_t worker = r.WorkerPid();
            ASSERT_GT(worker, 0);
            for (const int s : shells)
                EXPECT_EQ(ignores(worker, s), startedIgnoring) << strsignal(s);
            EXPECT_FALSE(ignores(worker, SIGTERM));
            for (const int s : {SIGHUP, SIGINT})
                ASSERT_EQ(kill(worker, s), 0);
            if (startedIgnoring) {
                EXPECT_EQ(ioData(r), 2) << "the same state serves on: " << r.LastError();
                EXPECT_EQ(r.WorkerPid(), worker);
            } else {
                EXPECT_TRUE(vqxtest::WaitFor([&] { return Gone(worker); }, 60000)) << "a hang-up ends the worker";
                EXPECT_NE(ioData(r), 2) << "no state outlives the worker";
            }
        }
        for (int i = 0; i < 3; ++i)
            sigaction(shells[i], &before[i], nullptr);
    }
}

// A call ended at its bound: the script's next calls fail at once with the reason, traced,
// starting no worker, for as long as the ended call's bound (2 x 100 ms + 1 s here); then they
// are served again. Only the call that must end has the short limit: the worker's start and a
// sound call are no test of a machine's speed.
TEST(LuaRunner, ACallEndedAtItsBoundRefusesTheScriptsCallsForABound)
{
    UseBuiltWorker();
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    TWorkerRunner r;
    r.SetLimits(LONG_MAX, milliseconds(20000));
    const std::string hangs = HangsFromItsSecondCall("-- ended at its bound\n");
    const char* const plain = hangs.c_str();
    ASSERT_EQ(r.ReadItems(1, 0, plain), 1) << r.LastError();
    // The second call is inside a step no hook sees, or stopped by the hook between two: only
    // the bound ends it.
    r.SetLimits(LONG_MAX, milliseconds(100));
    EXPECT_EQ(r.ReadItems(1, 0, plain), 0);
    EXPECT_NE(r.LastError().find("time limit reached"), std::string::npos) << r.LastError();
    // Killed at the bound, or kept when its own hook stopped the call.
    const pid_t left = r.WorkerPid();
    EXPECT_EQ(r.ReadItems(1, 0, plain), 0);
    EXPECT_EQ(r.LastError().rfind("refused for 1200 ms: a call of this script ", 0), 0u) << r.LastError();
    EXPECT_NE(r.LastError().find("time limit reached"), std::string::npos) << r.LastError();
    EXPECT_EQ(r.WorkerPid(), left) << "no worker started for a refused call";
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "refused for").find("script error in read_items of inline script : refused for 1200 ms"),
              std::string::npos);
    r.SetLimits(LONG_MAX, milliseconds(20000));
    EXPECT_TRUE(vqxtest::WaitFor([&] { return r.ReadItems(1, 0, plain) == 1; }, 20000)) << r.LastError();
    EXPECT_EQ(r.LastError(), "");
    vqxtest::UnbindOwnTraceSocket(fd);
}

// Calls limited to a part of the program's bound (a probe's short turn) end at that part, never
// past the program's own bound, with the limit itself for the exchange instead of a second: the
// refusal a stopped call leaves lasts as long as such a call may take (2 x 400 ms + 400 ms;
// 2 x 500 ms + 500 ms where 5 s was asked above a limit of 500 ms), and the runner counts the
// stop.
TEST(LuaRunner, CallsLimitedToAPartOfTheBoundEndThereAndNeverPastIt)
{
    UseBuiltWorker();
    const struct {
        int Program;  // ms
        int Asked;    // ms
        const char* Refusal;
    } cases[] = {
        {20000, 400, "refused for 1200 ms: a call of this script "},
        {500, 5000, "refused for 1500 ms: a call of this script "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Asked);
        const vqxtest::TScriptTimeLimit limit(c.Program);
        TWorkerRunner r;
        r.LimitCalls(c.Asked);
        // Its own text each time: a refusal of another case never meets it.
        const std::string hangs = "-- a part of the bound " + std::to_string(++n) + "\nfunction read_items() " +
                                  kHashChain + " return {} end\n";
        EXPECT_EQ(r.CallsStopped(), 0);
        EXPECT_EQ(r.ReadItems(1, 0, hangs.c_str()), 0);
        EXPECT_NE(r.LastError().find("time limit reached"), std::string::npos) << r.LastError();
        EXPECT_EQ(r.CallsStopped(), 1);
        EXPECT_EQ(r.ReadItems(1, 0, hangs.c_str()), 0);
        EXPECT_EQ(r.LastError().rfind(c.Refusal, 0), 0u) << r.LastError();
    }
}

// A call ended at its bound refuses its script to every runner of the process, not only to its
// own: a fresh runner (the next unit's, the next element's) is refused at once, starting no
// worker, while another script is served; a linked script is refused by its file's path. Once
// the refusal has run out the script is served again.
TEST(LuaRunner, ACallEndedAtItsBoundRefusesTheScriptToEveryRunner)
{
    UseBuiltWorker();
    const mbtest::TDevFolder folder;
    // Each case's own text: a refusal from another test never meets it.
    const std::string plain = HangsFromItsSecondCall("-- every runner\n");
    const std::string linked = folder.Write("every.lua", "-- linked\n" + plain);
    struct TCase {
        const char* Name;
        uint8_t FromFile;
        std::string Text;
    };
    const TCase cases[] = {{"inline", 0, plain}, {"linked file", 1, linked}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TWorkerRunner> fresh;
        for (int tries = 1;; ++tries) {
            {
                TWorkerRunner first;
                // The benign calls get a bound a loaded machine meets; only the stopped call the short one.
                first.SetLimits(LONG_MAX, milliseconds(20000));
                ASSERT_EQ(first.ReadItems(1, c.FromFile, c.Text.c_str()), 1) << first.LastError();
                // The second call never leaves one step of the VM (or is stopped by the hook between
                // two): only the bound ends it.
                first.SetLimits(LONG_MAX, milliseconds(100));
                EXPECT_EQ(first.ReadItems(1, c.FromFile, c.Text.c_str()), 0);
                EXPECT_NE(first.LastError().find("time limit reached"), std::string::npos) << first.LastError();
            }
            fresh = std::make_unique<TWorkerRunner>();
            // The refusal carries the killed call's window (2 x 100 ms + 1 s), whatever this runner's bound.
            fresh->SetLimits(LONG_MAX, milliseconds(20000));
            // Refused at once: no worker started (below) and no call run; the clock is only a backstop.
            const auto t0 = SteadyClock::now();
            const int items = fresh->ReadItems(1, c.FromFile, c.Text.c_str());
            // Served as a fresh worker's first call: come after the refusal's end.
            if (items == 1 && tries < kRefusalTries)
                continue;
            EXPECT_EQ(items, 0);
            EXPECT_LT(SteadyClock::now() - t0, kBackstop) << "refused at once, not after a bound";
            break;
        }
        TWorkerRunner& next = *fresh;
        EXPECT_EQ(next.LastError().rfind("refused for 1200 ms: a call of this script ", 0), 0u) << next.LastError();
        EXPECT_NE(next.LastError().find("time limit reached"), std::string::npos) << next.LastError();
        EXPECT_EQ(next.WorkerPid(), -1) << "no worker started for a refused call";
        // Another script of the same runner is served meanwhile.
        EXPECT_EQ(next.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}, {3, 2, 1, {1}}} end"), 2)
            << next.LastError();
        EXPECT_TRUE(vqxtest::WaitFor([&] { return next.ReadItems(1, c.FromFile, c.Text.c_str()) == 1; }, 20000))
            << next.LastError();
    }
}

// A call that the worker's own hook stops (its time or its instructions) refuses its script to
// every runner of the process for a bound, as a killed call does: the next caller fails at once
// with that reason, starting no worker, while another script is served.
TEST(LuaRunner, ACallStoppedByTheHookRefusesTheScriptLikeAKilledOne)
{
    UseBuiltWorker();
    std::unique_ptr<TWorkerRunner> fresh;
    for (int tries = 1;; ++tries) {
        // Each try's own text: the refusal a try's late call left never meets the next try.
        const std::string text =
            "-- hook-stopped " + std::to_string(tries) + "\nfunction read_items() while true do end end";
        const char* const looping = text.c_str();
        {
            TWorkerRunner first;
            first.SetLimits(LONG_MAX, milliseconds(100));
            EXPECT_EQ(first.ReadItems(1, 0, looping), 0);
            EXPECT_EQ(first.LastError().rfind("script:2: ", 0), 0u) << first.LastError();
            EXPECT_NE(first.LastError().find(" limit reached"), std::string::npos) << first.LastError();
        }
        fresh = std::make_unique<TWorkerRunner>();
        // Its own bound as short: a call come after the refusal's end is stopped as the first was.
        fresh->SetLimits(LONG_MAX, milliseconds(100));
        const auto t0 = SteadyClock::now();
        EXPECT_EQ(fresh->ReadItems(1, 0, looping), 0);
        if (fresh->LastError().rfind("script:2: ", 0) == 0 && tries < kRefusalTries)
            continue;
        EXPECT_LT(SteadyClock::now() - t0, kBackstop) << "refused at once, not after a bound";
        break;
    }
    TWorkerRunner& next = *fresh;
    EXPECT_EQ(next.LastError().rfind("refused for 1200 ms: a call of this script was stopped at its bound (script:2: ", 0),
              0u)
        << next.LastError();
    EXPECT_EQ(next.WorkerPid(), -1) << "no worker started for a refused call";
    next.SetLimits(LONG_MAX, milliseconds(20000));
    EXPECT_EQ(next.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end -- another"), 1)
        << next.LastError();
}

// After a call stopped at its bound, a fresh runner (as the next unit's) is refused the script
// only for the calls of a read-all or copy walk, and only after a walk's call was stopped: a
// description's load and a unit's run are served, whatever call was stopped before (a run that
// inherited the refusal, or a load right after a run's stopped call, was the fault).
TEST(LuaRunner, AStoppedCallRefusesOnlyTheRestOfAWalk)
{
    UseBuiltWorker();
    struct TCase {
        const char* Name;
        bool WalkStopped;  // read_items was stopped, else io_data
        bool WalkRefused;  // the next read_items is refused at once
    };
    const TCase cases[] = {{"a walk's call stopped", true, true}, {"a run's call stopped", false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint8_t reply[] = {0, 1};
        // The load and the run below are served while the refusal lasts: the walk's call after
        // them is refused (tried again where the machine let the refusal end before it).
        for (int tries = 1;; ++tries) {
            // Each case's and try's own text: the refusal is keyed by it.
            const std::string script = std::string("-- ") + c.Name + " " + std::to_string(tries) +
                                       "\nfunction read_items() while true do end end\n"
                                       "function io_data(reply, model) if model == 'loop' then while true do end end "
                                       "return {{true, 5}} end";
            const auto ioData = [&](TWorkerRunner& r, const char* model) {
                TTList<TDAQDataLua*> list;
                r.GetIOData(0, script.c_str(), reply, &list, 2, model);
                std::string got = "io_data";
                for (TDAQDataLua* d : list) {
                    got += " " + std::to_string(static_cast<int>(d->Value));
                    std::free(d);
                }
                return got;
            };
            {
                TWorkerRunner first;
                first.SetLimits(LONG_MAX, milliseconds(100));
                if (c.WalkStopped)
                    EXPECT_EQ(first.ReadItems(1, 0, script.c_str()), 0);
                else
                    EXPECT_EQ(ioData(first, "loop"), "io_data");
                EXPECT_NE(first.LastError().find("time limit reached"), std::string::npos) << first.LastError();
            }
            TWorkerRunner next;
            next.SetLimits(LONG_MAX, milliseconds(20000));
            next.LoadScript(0, script.c_str());
            EXPECT_EQ(next.ScriptError(), nullptr) << next.LastError();
            EXPECT_TRUE(next.ReadItemsFlag);
            EXPECT_TRUE(next.DAQRunFlag);
            EXPECT_EQ(ioData(next, "m"), "io_data 5") << next.LastError();
            next.SetLimits(LONG_MAX, milliseconds(100));
            EXPECT_EQ(next.ReadItems(1, 0, script.c_str()), 0);
            const bool ran = next.LastError().rfind("script:2: time limit reached", 0) == 0;
            if (c.WalkRefused && ran && tries < kRefusalTries)
                continue;
            if (c.WalkRefused)
                EXPECT_EQ(next.LastError().rfind("refused for 1200 ms: a call of this script was stopped at its bound", 0),
                          0u)
                    << next.LastError();
            else
                EXPECT_TRUE(ran) << next.LastError();
            break;
        }
    }
}

// A core shared with three busy loops, as a busy desktop: the call limit counts the script's own
// processor time, so a main chunk that needs a third to a half of it loads, though it takes more
// than the limit on the wall clock (a sound script refused on a busy core was the fault), and a
// loop without end is still stopped at the limit, with its reason, within the caller's bound. The
// rest of the limit is room for a virtual machine's stalls, which its guest charges to the thread
// that was running.
TEST(LuaRunner, TheBoundCountsTheScriptsOwnTimeOnABusyCore)
{
    EXPECT_EQ(vqxtest::RunCaseOnOneCore("LuaRunner.DISABLED_TheBoundCountsTheScriptsOwnTimeOnABusyCoreInChild", 300), 0);
}

TEST(LuaRunner, DISABLED_TheBoundCountsTheScriptsOwnTimeOnABusyCoreInChild)
{
    UseBuiltWorker();
    const vqxtest::TBusyLoops busy(3);
    ASSERT_EQ(busy.Running(), 3);
    const milliseconds limit(1500);
    // 500 to 700 ms of one core's time in any build (the interpreter's own work, no allocation
    // the sanitizers slow): 24 million turns of a register checksum. A quarter of the core makes
    // that 2 to 3 s on the wall clock.
    const std::string sound = "local sum = 0 for r = 1, 24000000 do sum = (sum + r * 7919) % 65536 end\n"
                              "function read_items() return {{3, 1, 1, {0}}} end";
    const std::string endless = "function read_items() return {} end\nwhile true do end";
    TWorkerRunner r;
    r.SetLimits(LONG_MAX, limit);
    r.LoadScript(0, "function read_items() return {} end");  // the worker's start is no part of it
    ASSERT_EQ(r.ScriptError(), nullptr) << r.LastError();
    r.LoadScript(0, sound.c_str());
    EXPECT_EQ(r.ScriptError(), nullptr) << r.LastError();
    EXPECT_TRUE(r.ReadItemsFlag);
    EXPECT_EQ(r.ReadItems(1, 0, sound.c_str()), 1) << r.LastError();
    // A stall only ends the loop sooner: a shorter limit keeps the case short.
    const milliseconds endlessLimit(500);
    r.SetLimits(LONG_MAX, endlessLimit);
    const auto t0 = SteadyClock::now();
    r.LoadScript(0, endless.c_str());
    const auto endlessTook = SteadyClock::now() - t0;
    ASSERT_NE(r.ScriptError(), nullptr);
    EXPECT_EQ(r.LastError().rfind("script:2: time limit reached", 0), 0u) << r.LastError();
    EXPECT_FALSE(r.ReadItemsFlag);
    // Stopped by the worker's clock (the reason above), after the limit's own time on the wall
    // clock; the loop runs on for good when nothing ends it.
    EXPECT_GE(endlessTook, endlessLimit);
    EXPECT_LT(endlessTook, kBackstop);
}

// Opens a project of the device files (in the program's device folder) in iface, as an open of its
// own (the time of the load before ended with a turn of the event loop); answers how long the open
// held the main thread.
SteadyClock::duration OpenProject(ClsInterface& iface, const std::vector<std::string>& files)
{
    std::string project = "<Property>";
    for (const std::string& f : files)
        project += "<Device File=\"" + f + "\"/>";
    project += "</Property>";
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(project.c_str()));
    QCoreApplication::processEvents();
    const auto t0 = SteadyClock::now();
    iface.ReadConfig(doc.document_element(), prtDeviceTree);
    return SteadyClock::now() - t0;
}

// Waits (bounded) for every description's probe to be answered, the main thread's event loop
// running meanwhile; counts the turns of a 10 ms timer that came while answers were still due.
struct TProbesAnswered {
    int TicksWhileDue = 0;
    bool Wait(int ms)
    {
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [this] {
            if (TScriptProbeWindow::PutOffCount() > 0)
                ++TicksWhileDue;
        });
        tick.start(10);
        return vqxtest::WaitFor([] { return TScriptProbeWindow::PutOffCount() == 0; }, ms);
    }
};

// Projects of 10 and of 25 devices, each linking a sound script of its own whose main chunk builds
// a register table (20 to 90 ms of one core's time), opened on a core shared with three busy
// loops: every description keeps its script and its flags (the later ones lost to the open's time
// was the fault), answered beside the window while its event loop runs, also when the line
// connects at once; and a unit's run asks each description's own script for its values.
TEST(LuaRunner, EverySoundScriptOfAProjectKeepsItsScriptOnABusyCore)
{
    EXPECT_EQ(vqxtest::RunCaseOnOneCore("LuaRunner.DISABLED_EverySoundScriptOfAProjectKeepsItsScriptOnABusyCoreInChild",
                                        600),
              0);
}

TEST(LuaRunner, DISABLED_EverySoundScriptOfAProjectKeepsItsScriptOnABusyCoreInChild)
{
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const vqxtest::TScriptTimeLimit timeLimit(1000);
    const vqxtest::TBusyLoops busy(3);
    ASSERT_EQ(busy.Running(), 3);
    for (const int devices : {10, 25}) {
        SCOPED_TRACE(std::to_string(devices) + " devices");
        std::vector<std::string> files;
        for (int i = 0; i < devices; ++i) {
            const std::string name = "p" + std::to_string(devices) + "_" + std::to_string(i);
            // 40000 to 175000 registers: at most a few tens of milliseconds of the script's own
            // time in a sanitized build, a sound script far from its limit (the rest is room for a
            // virtual machine's stalls, which its guest charges to the running thread), though
            // several times that on this busy core's wall clock, shared with three loops and the
            // other probes. The value tells the script (and that its table is whole).
            const int registers = 40000 + (i % 10) * 15000;
            program.Write("Device/" + name + ".lua",
                          "local regs = {}\nfor r = 1, " + std::to_string(registers) +
                              " do regs[r] = (r * 7919) % 65536 end\n"
                              "function io_data(reply, model) return {{true, #regs == " +
                              std::to_string(registers) + " and " + std::to_string(devices * 1000 + i) +
                              " or -1}} end\n");
            program.Write("Device/" + name + ".dev", mbtest::Params("<LUA FileLink=\"" + name + ".lua\"></LUA>"));
            files.push_back(name + ".dev");
        }
        TPanelLines panel;
        TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
        ClsInterface iface;
        iface.Trace = &trace;
        OpenProject(iface, files);
        ASSERT_EQ(iface.Devices.Count, devices);
        // Connecting the line waits for none of them.
        if (devices == 10)
            iface.Connect(nullptr);
        TProbesAnswered answered;
        ASSERT_TRUE(answered.Wait(300000));
        EXPECT_TRUE(panel.Lines.empty()) << panel.Lines.front();
        const uint8_t reply[] = {0, 1};
        for (int i = 0; i < devices; ++i) {
            SCOPED_TRACE(i);
            TDeviceBase* base = iface.Devices[i]->Entry->FirstBase();
            ASSERT_TRUE(base);
            EXPECT_EQ(base->LuaSource, 1);
            EXPECT_FALSE(base->ScriptProbePutOff());
            EXPECT_EQ(base->ScriptRefusal, "");
            EXPECT_TRUE(base->LuaDAQRun);
            EXPECT_FALSE(base->LuaReadItems);
            base->SetLuaDll(true);
            ASSERT_TRUE(base->LuaRunner);
            TTList<TDAQDataLua*> list;
            base->LuaRunner->GetIOData(1, base->LuaFile.c_str(), reply, &list, 2, "m");
            ASSERT_EQ(list.Count, 1) << (base->LuaRunner->ScriptError() ? base->LuaRunner->ScriptError() : "");
            const double value = list.Items[0]->Value;  // a packed record's field
            EXPECT_EQ(value, devices * 1000 + i);
            for (TDAQDataLua* d : list)
                std::free(d);
            base->SetLuaDll(false);
        }
    }
}

// Waits (bounded) until n probes run at once, or as many as the machine's processors allow.
bool AllRunAtOnce(int n)
{
    const int most = std::min(n, TScriptProbeWindow::MostAtOnce());
    return vqxtest::WaitFor([most] { return TScriptProbeWindow::RunningCount() >= most; }, 60000);
}

// Five elements of a file whose main chunks never leave one step of the VM, each its own script
// or one script in all: the load returns with every probe still under way beside the window
// (none runs on the main thread), all of them at once (one bound for the file, not one an
// element); the event loop runs while they do; each element is then told refused, with the remedy
// of a longer time, its reason the time limit. One script in all is probed once. Descriptions
// deleted with their probes under way end those probes at once and leave nothing behind.
TEST(LuaRunner, HostileScriptsCostTheLoadOfAFileOrAProjectOneBound)
{
    // Many workers at once load every core: in turn with the cases that measure on a busy one.
    const vqxtest::TMachineLoadTurn turn;
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const milliseconds limit(2000);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
    // Five elements; each element's script its own (a comment apart) unless same is set.
    const auto file = [&](const std::string& name, bool same) {
        std::string elements;
        for (int i = 0; i < 5; ++i) {
            const std::string script = (same ? std::string("-- one\n") : "-- " + name + " " + std::to_string(i) + "\n") +
                                       "function read_items() return {} end\n" + kHashChain;
            elements += "<V" + std::to_string(i) + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\"><LUA>" +
                        QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></V" + std::to_string(i) +
                        ">";
        }
        return program.Write("Device/" + name,
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements + "</Version></Dev>");
    };
    const auto allRefused = [](const TDeviceXML& entry) {
        EXPECT_EQ(entry.Bases.Count, 5);
        for (int i = 0; i < entry.Bases.Count; ++i) {
            const TDeviceBase* d = entry.Bases.Items[i];
            SCOPED_TRACE(i);
            EXPECT_FALSE(d->LuaReadItems);
            EXPECT_EQ(d->LuaRunner, nullptr);
            EXPECT_FALSE(d->ScriptProbePutOff());
            EXPECT_NE(d->ScriptRefusal.find("time limit reached"), std::string::npos) << d->ScriptRefusal;
        }
    };
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "one script in every element" : "a script of its own in each element");
        QCoreApplication::processEvents();
        TPanelLines panel;
        TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
        const std::string path = file(same ? "same.dev" : "own.dev", same);
        TDeviceXML entry;
        entry.Trace = &trace;
        ASSERT_TRUE(entry.Load(path));
        const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
        EXPECT_EQ(counts.Run, same ? 1 : 5);
        EXPECT_EQ(counts.Reused, same ? 4 : 0);
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 5) << "every answer is still due after the load";
        for (const TDeviceBase* d : entry.Bases)
            EXPECT_TRUE(d->ScriptProbePutOff());
        EXPECT_TRUE(panel.Lines.empty());
        EXPECT_TRUE(AllRunAtOnce(same ? 1 : 5));
        TProbesAnswered answered;
        // The probes' workers run at the lowest priority and are given their waits for a
        // processor: on a busy machine they end at their bound minutes later. Only stops a hang.
        ASSERT_TRUE(answered.Wait(600000));
        EXPECT_GT(answered.TicksWhileDue, 0) << "the event loop ran while the probes did";
        allRefused(entry);
        // A warning for each element without its script, naming what to do.
        ASSERT_EQ(panel.Lines.size(), 5u);
        for (const std::string& line : panel.Lines) {
            EXPECT_EQ(line.rfind("3||" + path + " : loaded without its script: ", 0), 0u) << line;
            EXPECT_NE(line.find(". Its units read, write and run by the description alone; "
                                "mend the script, then open the project again (or add the device again); a "
                                "script that needs more time than a call is given (2000 ms of its own processor "
                                "time) runs when the program is started with a longer VQX_SCRIPT_TIME_MS (ms)"),
                      std::string::npos)
                << line;
        }
    }
    // A project of five devices, each its own description of five elements with scripts of their
    // own, after one whose script is sound, deleted while its probes run: they end at once. Their
    // limit is a minute here, so that their own end (25 minutes of processor time) is far beyond
    // any bound below: the end the deletion makes is told from it whatever the machine's speed.
    const vqxtest::TScriptTimeLimit projectLimit(60000);
    program.Write("Device/sound.dev",
                  mbtest::Params("<LUA>" +
                                 QByteArray("function read_items() return {} end").toBase64().toStdString() +
                                 "</LUA>"));
    std::vector<std::string> files{"sound.dev"};
    for (int i = 0; i < 5; ++i) {
        files.push_back("dev" + std::to_string(i) + ".dev");
        file(files.back(), false);
    }
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    {
        ClsInterface iface;
        iface.Trace = &trace;
        OpenProject(iface, files);
        ASSERT_EQ(iface.Devices.Count, 6);
        EXPECT_EQ(TScriptProbeWindow::Counts().Run, 26);
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 26);
        const TDeviceBase* sound = iface.Devices[0]->Entry->FirstBase();
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !sound->ScriptProbePutOff(); }, 60000));
        EXPECT_TRUE(sound->LuaReadItems);
        EXPECT_EQ(sound->ScriptRefusal, "");
        EXPECT_TRUE(AllRunAtOnce(25));
    }
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
    // Ended by the deletion: their own end would come only after a minute of a core each.
    EXPECT_TRUE(vqxtest::WaitFor([] { return TScriptProbeWindow::RunningCount() == 0; }, 60000));
    // Nothing is told of a description that is gone.
    vqxtest::RunPosted();
    EXPECT_TRUE(panel.Lines.empty()) << panel.Lines.front();
}

// Three masters (three plug-in instances), each with a description of five elements whose
// scripts are each their own and never leave one step of the VM: the open returns with all
// fifteen probes under way at once beside the window, and a line's connect waits for none; each
// is then refused in its turn with a warning.
TEST(LuaRunner, AProjectOpenProbesTheScriptsOfEveryMasterAtOnce)
{
    // Many workers at once load every core: in turn with the cases that measure on a busy one.
    const vqxtest::TMachineLoadTurn turn;
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const milliseconds limit(500);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
    const auto file = [&](const std::string& name) {
        std::string elements;
        for (int i = 0; i < 5; ++i) {
            const std::string script = "-- masters " + name + " " + std::to_string(i) +
                                       "\nfunction read_items() return {} end\n" + kHashChain;
            elements += "<V" + std::to_string(i) + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\"><LUA>" +
                        QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></V" + std::to_string(i) +
                        ">";
        }
        program.Write("Device/" + name,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements + "</Version></Dev>");
        pugi::xml_document doc;
        doc.load_string(("<Property><Device File=\"" + name + "\"/></Property>").c_str());
        return doc;
    };
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    std::vector<std::unique_ptr<ClsInterface>> masters;
    std::vector<pugi::xml_document> projects;
    for (int m = 0; m < 3; ++m) {
        projects.push_back(file("m" + std::to_string(m) + ".dev"));
        masters.push_back(std::make_unique<ClsInterface>());
        masters.back()->Trace = &trace;
    }
    QCoreApplication::processEvents();
    for (int m = 0; m < 3; ++m)
        masters[static_cast<size_t>(m)]->ReadConfig(projects[static_cast<size_t>(m)].document_element(), prtDeviceTree);
    const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
    EXPECT_EQ(counts.Run, 15);
    EXPECT_EQ(counts.Reused, 0);
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 15);
    masters[0]->Connect(nullptr);
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 15) << "the connect waited for a probe";
    EXPECT_TRUE(AllRunAtOnce(15));
    TProbesAnswered answered;
    // Lowest-priority workers on a busy machine end at their bound minutes later: only stops a hang.
    ASSERT_TRUE(answered.Wait(600000));
    EXPECT_GT(answered.TicksWhileDue, 0);
    ASSERT_EQ(panel.Lines.size(), 15u);
    for (const std::string& line : panel.Lines) {
        EXPECT_EQ(line.rfind("3||", 0), 0u) << line;
        EXPECT_NE(line.find(" : loaded without its script: "), std::string::npos) << line;
        EXPECT_NE(line.find("time limit reached"), std::string::npos) << line;
    }
    for (auto& m : masters)
        for (const TDeviceBase* d : m->Devices[0]->Entry->Bases)
            EXPECT_NE(d->ScriptRefusal.find("time limit reached"), std::string::npos) << d->ScriptRefusal;
}

// 300 elements of one file, each with a benign script. Linking one script file, the open probes
// it once and every element takes that answer. Each with a script of its own, every element is
// probed beside the window and none loses its script; the open costs the main thread about what
// the same file without scripts costs.
TEST(LuaRunner, ManyElementsWithScriptsCostTheOpenOneTime)
{
    // Many workers at once load every core: in turn with the cases that measure on a busy one.
    const vqxtest::TMachineLoadTurn turn;
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    // Far above what each script needs (a millisecond): 300 probes on a loaded virtual machine
    // meet its stalls, which the guest charges to the thread that was running.
    const vqxtest::TScriptTimeLimit timeLimit(1000);
    constexpr int kElements = 300;
    program.Write("Device/benign.lua", "function read_items() return {{3, 1, 1, {0}}} end\n");
    enum TKind { kNone, kLinked, kOwn };
    const auto file = [&](const std::string& name, TKind kind) {
        std::string elements;
        for (int i = 0; i < kElements; ++i) {
            const std::string tag = "V" + std::to_string(i);
            std::string lua;
            if (kind == kLinked)
                lua = "<LUA FileLink=\"benign.lua\"></LUA>";
            else if (kind == kOwn)
                lua = "<LUA>" +
                      QByteArray::fromStdString("-- " + name + " " + std::to_string(i) +
                                                "\nfunction read_items() return {{3, 1, 1, {0}}} end\n")
                          .toBase64()
                          .toStdString() +
                      "</LUA>";
            elements += "<" + tag + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\">" + lua + "</" + tag + ">";
        }
        return program.Write("Device/" + name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements +
                                                   "</Version></Dev>");
    };
    const auto open = [&](const std::string& path, TPanelLines& panel) {
        QCoreApplication::processEvents();
        TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
        auto entry = std::make_unique<TDeviceXML>();
        entry->Trace = &trace;
        EXPECT_TRUE(entry->Load(path));
        TProbesAnswered answered;
        EXPECT_TRUE(answered.Wait(300000));
        entry->Trace = nullptr;
        return entry;
    };
    TPanelLines plainPanel, linkedPanel, ownPanel;
    const auto plain = open(file("plain.dev", kNone), plainPanel);
    EXPECT_EQ(plain->Bases.Count, kElements);
    EXPECT_EQ(TScriptProbeWindow::Counts().Run, 0);
    for (const auto kind : {kLinked, kOwn}) {
        SCOPED_TRACE(kind == kLinked ? "one linked script" : "a script of its own in each element");
        TPanelLines& panel = kind == kLinked ? linkedPanel : ownPanel;
        const auto entry = open(file(kind == kLinked ? "linked.dev" : "own.dev", kind), panel);
        const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
        EXPECT_EQ(counts.Run, kind == kLinked ? 1 : kElements);
        EXPECT_EQ(counts.Reused, kind == kLinked ? kElements - 1 : 0);
        ASSERT_EQ(entry->Bases.Count, kElements);
        for (const TDeviceBase* d : entry->Bases) {
            EXPECT_EQ(d->LuaSource, kind == kLinked ? 1 : 2);
            EXPECT_TRUE(d->LuaReadItems);
            EXPECT_EQ(d->ScriptRefusal, "");
        }
        EXPECT_TRUE(panel.Lines.empty());
    }
}

// Two device files of one project linking one script file, the first failing after its first
// element (its second cannot be read): the probe the first file started goes with it (its worker
// ended, its answer empty) and is never handed on; the second file's element probes the script
// anew and keeps it, flags and all.
TEST(LuaRunner, AProbeAbandonedWithItsFileIsNeverHandedOn)
{
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const vqxtest::TScriptTimeLimit timeLimit(20000);
    // Its load takes some hundreds of ms of a core: still under way when the first file fails.
    program.Write("Device/shared.lua", "local x = 0\nfor i = 1, 4000000 do x = x + i end\n"
                                       "function read_items() return {} end\n");
    program.Write("Device/first.dev",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>"
                  "<V0 HWVer=\"0\" SWVer=\"0\"><LUA FileLink=\"shared.lua\"></LUA></V0>"
                  "<V1 HWVer=\"1\" SWVer=\"0\"><Param><C/></Param><IOList><I>1</I></IOList></V1></Version></Dev>");
    program.Write("Device/second.dev", mbtest::Params("<LUA FileLink=\"shared.lua\"></LUA>"));
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    ClsInterface iface;
    iface.Trace = &trace;
    OpenProject(iface, {"first.dev", "second.dev"});
    ASSERT_EQ(iface.Devices.Count, 1) << "the first file is not loaded";
    const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
    EXPECT_EQ(counts.Run, 2);
    EXPECT_EQ(counts.Reused, 0);
    TProbesAnswered answered;
    ASSERT_TRUE(answered.Wait(120000));
    const TDeviceBase* base = iface.Devices[0]->Entry->FirstBase();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->LuaSource, 1);
    EXPECT_TRUE(base->LuaReadItems) << "the script's flags";
    EXPECT_EQ(base->ScriptRefusal, "");
    for (const std::string& line : panel.Lines)
        EXPECT_EQ(line.find("loaded without its script"), std::string::npos) << line;
}

// Five turns of the pool's cap of descriptions of a file (a hundred and twenty where the machine
// has eight processors) whose scripts never leave one step of the VM, each its own, and after them
// one whose script is sound: the probes under way at once, and their workers, never pass the
// pool's cap; each hostile probe ends at its own bound of processor time (refused for the time
// limit), and the sound one is answered, loaded. The hostile ones still under way when their
// descriptions go end at once, their workers with them. Whether the sound one is answered before
// the hostile ones' whole bounds hangs on how fast workers start beside each other here (a short
// turn counts the start too): Description.ProbesBehindAnotherHaveAShortTurnAndThenTheWholeBound
// shows the turns' order with probes that hold until the test lets them go.
TEST(LuaRunner, HostileScriptsHoldAtMostTheCapOfWorkersAndASoundOneIsAnswered)
{
    // Many workers at once load every core: in turn with the cases that measure on a busy one.
    const vqxtest::TMachineLoadTurn turn;
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const milliseconds limit(300);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
    const int cap = TScriptProbeWindow::MostLive();
    ASSERT_GT(cap, TScriptProbeWindow::MostAtOnce()) << "room for aged probes beside the young ones";
    const int kHostile = 5 * cap;
    std::string elements;
    for (int i = 0; i <= kHostile; ++i) {
        const std::string script = i < kHostile ? "-- hostile " + std::to_string(i) +
                                                      "\nfunction read_items() return {} end\n" + kHashChain
                                                : std::string("function read_items() return {} end\n");
        elements += "<V" + std::to_string(i) + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\"><LUA>" +
                    QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></V" + std::to_string(i) + ">";
    }
    const std::string path = program.Write(
        "Device/many.dev", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements + "</Version></Dev>");
    {
        QCoreApplication::processEvents();
        TDeviceXML entry;
        ASSERT_TRUE(entry.Load(path));
        ASSERT_EQ(entry.Bases.Count, kHostile + 1);
        EXPECT_EQ(TScriptProbeWindow::Counts().Run, kHostile + 1);
        const TDeviceBase* sound = entry.Bases.Items[kHostile];
        int mostWorkers = 0;
        int mostRunning = 0;
        // A look at the workers every 20 ms: more would take the processors from them.
        auto nextLook = SteadyClock::now();
        // The hostile ones ahead of it cost a call's processor time each, shared by the processors.
        ASSERT_TRUE(vqxtest::WaitFor(
            [&] {
                mostRunning = std::max(mostRunning, TScriptProbeWindow::RunningCount());
                if (SteadyClock::now() < nextLook)
                    return !sound->ScriptProbePutOff();
                nextLook = SteadyClock::now() + milliseconds(20);
                mostWorkers = std::max(mostWorkers, static_cast<int>(ChildrenOf(getpid()).size()));
                return !sound->ScriptProbePutOff();
            },
            480000));
        EXPECT_TRUE(sound->LuaReadItems);
        EXPECT_EQ(sound->ScriptRefusal, "");
        EXPECT_LE(mostRunning, cap);
        EXPECT_LE(mostWorkers, cap);
        EXPECT_LE(TScriptProbeWindow::MostRunningCount(), cap);
        // Those answered before it ended at their own bound: each refused.
        for (int i = 0; i < kHostile; ++i) {
            const TDeviceBase* d = entry.Bases.Items[i];
            if (d->ScriptProbePutOff())
                continue;
            EXPECT_NE(d->ScriptRefusal.find("time limit reached"), std::string::npos) << d->ScriptRefusal;
            EXPECT_FALSE(d->LuaReadItems);
        }
    }
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
    EXPECT_TRUE(vqxtest::WaitFor([] { return TScriptProbeWindow::RunningCount() == 0; }, 60000));
    EXPECT_TRUE(vqxtest::WaitFor([] { return ChildrenOf(getpid()).empty(); }, 60000))
        << "no worker is left:" << ChildrenText(getpid());
}

// A description's probe runs its script's worker at the lowest priority (nice 19), below the
// program's main thread and its units' runs, from the worker's start; VQX_PROBES_YIELD=0 (a test
// run, where every program shares one scheduling group) keeps it at the program's own.
TEST(LuaRunner, AProbesWorkerRunsAtTheLowestPriorityUnlessTheRunSaysOtherwise)
{
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const vqxtest::TScriptTimeLimit timeLimit(60000);
    const struct {
        const char* Yield;  // nullptr: not set
        int Nice;
    } cases[] = {{nullptr, 19}, {"1", 19}, {"0", 0}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Yield ? c.Yield : "not set");
        const vqxtest::TScopedEnv yield("VQX_PROBES_YIELD",
                                        c.Yield ? std::optional<QByteArray>(c.Yield) : std::nullopt);
        // Its own text each time (no refusal or answer of another case meets it); it never leaves
        // one step of the VM, so its worker stays while it is looked at.
        const std::string script = "-- priority " + std::to_string(++n) + "\nfunction read_items() return {} end\n" +
                                   kHashChain;
        const std::string path = program.Write(
            "Device/priority" + std::to_string(n) + ".dev",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version><V0 HWVer=\"0\" SWVer=\"0\"><LUA>" +
                QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></V0></Version></Dev>");
        pid_t worker = -1;
        {
            TDeviceXML entry;
            ASSERT_TRUE(entry.Load(path));
            ASSERT_TRUE(vqxtest::WaitFor(
                [&] {
                    const std::vector<pid_t> children = ChildrenOf(getpid());
                    worker = children.empty() ? -1 : children.front();
                    return worker > 0;
                },
                60000));
            EXPECT_EQ(vqxtest::NiceOf(worker), c.Nice);
        }
        // The description gone, its probe is abandoned and its worker ended.
        EXPECT_TRUE(vqxtest::WaitFor([] { return ChildrenOf(getpid()).empty(); }, 60000))
            << "no worker is left:" << ChildrenText(getpid());
    }
}

// Ten descriptions whose scripts never leave one step of the VM, on one core: the probes start a
// turn of the young ones each share, up to the cap, and each ends at its bound of processor time,
// so the open costs about one bound for each turn of the cap (not one for each turn of four): more
// probes than start at once run together, the aged ones beside the young; the event loop runs
// meanwhile, and each is told refused.
TEST(LuaRunner, TenHostileScriptsOnOneCoreCostOneBound)
{
    EXPECT_EQ(vqxtest::RunCaseOnOneCore("LuaRunner.DISABLED_TenHostileScriptsOnOneCoreCostOneBoundInChild", 600), 0);
}

TEST(LuaRunner, DISABLED_TenHostileScriptsOnOneCoreCostOneBoundInChild)
{
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const milliseconds limit(300);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
    std::string elements;
    for (int i = 0; i < 10; ++i) {
        const std::string script = "-- one core " + std::to_string(i) + "\nfunction read_items() return {} end\n" +
                                   kHashChain;
        elements += "<V" + std::to_string(i) + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\"><LUA>" +
                    QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></V" + std::to_string(i) + ">";
    }
    const std::string path = program.Write(
        "Device/ten.dev", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements + "</Version></Dev>");
    QCoreApplication::processEvents();
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    const auto t0 = SteadyClock::now();
    TDeviceXML entry;
    entry.Trace = &trace;
    ASSERT_TRUE(entry.Load(path));
    TProbesAnswered answered;
    ASSERT_TRUE(answered.Wait(120000));
    const auto took = SteadyClock::now() - t0;
    EXPECT_GT(answered.TicksWhileDue, 0) << "the event loop ran while the probes did";
    // Each ends at its bound (the refusals below), no sooner than the limit.
    EXPECT_GE(took, limit);
    // A probe ages (counts no more against the most that start at once) after the limit's time
    // on the wall clock, and none of the first turn ends before it has run its own limit of
    // processor time: the next probes start beside the first ones, more than one turn of four.
    ASSERT_GT(10, TScriptProbeWindow::MostAtOnce()) << "run on one core by its parent case";
    ASSERT_GT(TScriptProbeWindow::MostLive(), TScriptProbeWindow::MostAtOnce());
    EXPECT_GT(TScriptProbeWindow::MostRunningCount(), TScriptProbeWindow::MostAtOnce())
        << "the probes ran in turns of the young ones alone";
    EXPECT_EQ(panel.Lines.size(), 10u);
    for (const TDeviceBase* d : entry.Bases)
        EXPECT_NE(d->ScriptRefusal.find("time limit reached"), std::string::npos) << d->ScriptRefusal;
    EXPECT_LE(TScriptProbeWindow::MostRunningCount(), TScriptProbeWindow::MostLive());
}

// A worker stopped from outside (a stop signal) between two calls of its runner: a script's load
// (a probe) is not lost for it, but loaded again in a fresh worker once the call's share of time
// has passed; a unit's call fails that once, with the reason, refuses nothing, and the next call
// is served by a fresh worker.
TEST(LuaRunner, AWorkerStoppedFromOutsideLosesNoScript)
{
    const TProgramWithRunner program;
    const milliseconds limit(300);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
    const char* const script = "function read_items() return {} end\n"
                               "function io_data(reply, model) return {{true, 7}} end\n";
    const auto ioData = [&](TWorkerRunner& r) { return FirstIOValue(r, script); };
    {
        SCOPED_TRACE("a load");
        TWorkerRunner r;
        r.LoadScript(0, script);
        ASSERT_EQ(r.ScriptError(), nullptr) << r.LastError();
        const pid_t stopped = r.WorkerPid();
        ASSERT_GT(stopped, 0);
        ASSERT_EQ(kill(stopped, SIGSTOP), 0);
        r.LoadScript(0, script);
        EXPECT_EQ(r.ScriptError(), nullptr) << r.LastError();
        EXPECT_TRUE(r.ReadItemsFlag);
        EXPECT_NE(r.WorkerPid(), stopped);
        EXPECT_TRUE(Gone(stopped));
    }
    {
        SCOPED_TRACE("a unit's call");
        TWorkerRunner r;
        ASSERT_EQ(ioData(r), 7) << r.LastError();
        const pid_t stopped = r.WorkerPid();
        ASSERT_EQ(kill(stopped, SIGSTOP), 0);
        EXPECT_EQ(ioData(r), -1);
        EXPECT_NE(r.LastError().find("stopped from outside"), std::string::npos) << r.LastError();
        EXPECT_TRUE(Gone(stopped));
        EXPECT_EQ(ioData(r), 7) << r.LastError();
        // Nothing refused: a walk's call of the script is served.
        TWorkerRunner next;
        next.ReadItems(1, 0, script);
        EXPECT_EQ(next.ScriptError(), nullptr) << next.LastError();
    }
}

// The steps of a read-all and of a copy, and their release, wait on no call: while another
// thread's call holds the runner (its worker stopped from outside, so that it ends only when the
// test kills the worker, or past its share of time on the wall clock), each step answers from the
// lists the last calls gave. Each thread reads its own call's error.
TEST(LuaRunner, StepsWaitOnNoCallOfAnotherThread)
{
    UseBuiltWorker();
    TWorkerRunner r;
    // A call's share: 2 x 60 s + 1 s, far beyond the steps below however slowly a loaded machine
    // runs them; the other thread's call ends only when the test kills its worker.
    r.SetLimits(LONG_MAX, milliseconds(60000));
    const char* const script = "function read_items() return {{3, 7, 2, {0, 1}}} end "
                               "function write_steps(v) return {{6, 9, {4}}} end";
    ASSERT_EQ(r.ReadItems(1, 0, script), 2) << r.LastError();
    ASSERT_EQ(r.WriteItems(1, 0, script), 1) << r.LastError();
    std::vector<std::string> seen;
    r.OnItemNext = TLuaRunner::TItemNext([](void* log, int done, int fc, int address, int count) {
        static_cast<std::vector<std::string>*>(log)->push_back("next " + std::to_string(done) + " " + std::to_string(fc) +
                                                               " " + std::to_string(address) + " " + std::to_string(count));
    }, &seen);
    r.OnReadResult = TLuaRunner::TReadResult([](void* log, int length, const uint8_t*, int* index, bool) {
        static_cast<std::vector<std::string>*>(log)->push_back("value " + std::to_string(index ? *index : -1) + " " +
                                                               std::to_string(length));
    }, &seen);
    r.OnItemResult = TLuaRunner::TItemResult([](void* log, int index, int state) {
        static_cast<std::vector<std::string>*>(log)->push_back("result " + std::to_string(index) + " " +
                                                               std::to_string(state));
    }, &seen);
    r.OnWriteItem = TLuaRunner::TWriteItem([](void* log, int position, int fc, int address, int count, const int* params,
                                              int, const int32_t*) {
        static_cast<std::vector<std::string>*>(log)->push_back("write " + std::to_string(position) + " " +
                                                               std::to_string(fc) + " " + std::to_string(address) + " " +
                                                               std::to_string(count) + " " +
                                                               std::to_string(count > 0 ? params[0] : -1));
    }, &seen);
    const pid_t worker = r.WorkerPid();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGSTOP), 0);
    std::atomic<bool> started{false}, ended{false};
    std::string otherError;
    std::thread other([&] {
        TTList<int> addresses;
        addresses.Add(7);
        started = true;
        r.StartGroups(1, 0, &addresses, script);
        const char* why = r.ScriptError();
        otherError = why ? why : "";
        ended = true;
    });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return started.load(); }, 60000));
    // The call takes the runner within microseconds of the flag; a step that came first would
    // only leave this case weaker, never failing.
    std::this_thread::sleep_for(milliseconds(300));
    r.ReadItem(0, 0);
    const uint8_t reply[4] = {0, 5, 0, 6};
    r.CommResult(4, reply);
    r.WriteStep(0, 0);
    r.WriteDone(1);
    EXPECT_EQ(r.ReadItems(0, 0, nullptr), 0) << "the release";
    // The other call ends only once its worker is gone, killed below: a step that waited on it
    // would have come back only after its share of time (121 s), with the call ended.
    EXPECT_FALSE(ended.load()) << "a step waited on the other thread's call";
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    other.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"next 0 3 7 2", "value 0 4", "value 1 4", "result 2 2", "write 0 6 9 1 4",
                                              "result 1 2"}));
    EXPECT_EQ(otherError, "the script's worker ended by signal 9");
    EXPECT_EQ(r.ScriptError(), nullptr) << "this thread's last call passed";
    r.OnItemNext = {};
    r.OnReadResult = {};
    r.OnItemResult = {};
    r.OnWriteItem = {};
}

// A linked script put back as something other than a regular file: every runner's first call
// (a run's runner reads it) fails at once with the reason, and blocks on nothing.
TEST(LuaRunner, ALinkedScriptThatIsNoRegularFileFailsItsCallAtOnce)
{
    UseBuiltWorker();
    const std::string dir = std::filesystem::temp_directory_path() / ("vqx-script-kinds-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/s.lua";
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }},
        {"a directory", [&] { return std::filesystem::create_directory(path); }},
        {"a device file", [&] {
             std::error_code ec;
             std::filesystem::create_symlink("/dev/zero", path, ec);
             return !ec;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << "function read_items() return {{3, 1, 1, {0}}} end";
        {
            TWorkerRunner loaded;
            loaded.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
            ASSERT_EQ(loaded.ReadItems(1, 1, path.c_str()), 1) << loaded.LastError();
        }
        std::filesystem::remove_all(path);
        ASSERT_TRUE(c.make());
        for (int inProcess = 0; inProcess < 2; ++inProcess) {
            luarun::TScriptRunner own(luarun::TraceScriptLine);
            TWorkerRunner worker;
            TLuaRunner* r = inProcess ? static_cast<TLuaRunner*>(&own) : &worker;
            std::atomic<bool> done{false};
            int got = -1;
            std::thread call([&] {
                got = r->ReadItems(1, 1, path.c_str());
                done = true;
            });
            const bool ended = vqxtest::WaitFor([&] { return done.load(); }, 60000);
            if (!ended) {
                // A reader stuck in a FIFO's open is let go by a writer's open.
                const int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (w >= 0)
                    close(w);
            }
            call.join();
            EXPECT_TRUE(ended) << "the call blocked on the file";
            EXPECT_EQ(got, 0);
            const char* err = r->ScriptError();
            EXPECT_EQ(std::string(err ? err : ""), "script file " + path + " is not a regular file");
        }
        std::filesystem::remove_all(path);
    }
    std::filesystem::remove_all(dir);
}

// A thread's last error belongs to the runner it called: a runner made in the storage where an
// earlier one lived, called from another thread, reports its own call's error to the thread that
// called the earlier one, whichever of the two calls failed.
TEST(LuaRunner, ARunnerMadeWhereAnEarlierOneLivedReportsItsOwnError)
{
    UseBuiltWorker();
    const std::string dir = std::filesystem::temp_directory_path() / ("vqx-script-slot-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    const std::string failed = "script file " + dir + " is not a regular file";
    const char* const passing = "function read_items() return {{3, 1, 1, {0}}} end";
    // A linked "script" that is a directory fails; the inline one passes.
    auto call = [&](TWorkerRunner& r, bool fail) {
        r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
        return fail ? r.ReadItems(1, 1, dir.c_str()) : r.ReadItems(1, 0, passing);
    };
    auto errorOf = [](TWorkerRunner& r) {
        const char* e = r.ScriptError();
        return std::string(e ? e : "(none)");
    };
    alignas(TWorkerRunner) unsigned char slot[sizeof(TWorkerRunner)];
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "the first call fails" : "the second call fails");
        auto* first = new (slot) TWorkerRunner;
        EXPECT_EQ(call(*first, firstFails), firstFails ? 0 : 1);
        EXPECT_EQ(errorOf(*first), firstFails ? failed : "(none)");
        first->~TWorkerRunner();
        auto* second = new (slot) TWorkerRunner;
        int got = -1;
        std::thread other([&] { got = call(*second, !firstFails); });
        other.join();
        EXPECT_EQ(got, firstFails ? 1 : 0);
        EXPECT_EQ(errorOf(*second), firstFails ? "(none)" : failed);
        second->~TWorkerRunner();
    }
    std::filesystem::remove_all(dir);
}

// A unit text at the one limit the worker and the program share passes; one byte more fails the
// call with the script's reason, and the worker stays for the next call.
TEST(LuaRunner, AUnitTextPastItsLimitFailsTheCallAndKeepsTheWorker)
{
    UseBuiltWorker();
    const auto script = [](size_t n) {
        return "function io_data(r, m) return {{1, 2, 0, '', string.rep('u', " + std::to_string(n) + ")}} end";
    };
    const std::string atLimit = script(1048576), past = script(1048577);
    const uint8_t reply[2] = {0, 1};
    TWorkerRunner r;
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    const auto run = [&](const std::string& s, size_t& unitLen) {
        TTList<TDAQDataLua*> list;
        r.GetIOData(0, s.c_str(), reply, &list, 2, "m");
        const int n = list.Count;
        unitLen = n == 1 ? std::strlen(list.Items[0]->Unit) : 0;
        for (TDAQDataLua* d : list)
            std::free(d);
        return n;
    };
    size_t unit = 0;
    ASSERT_EQ(run(atLimit, unit), 1) << r.LastError();
    EXPECT_EQ(unit, 1048576u);
    const pid_t pid = r.WorkerPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run(past, unit), 0);
    EXPECT_EQ(r.LastError(), "io_data 1: unit text of 1048577 bytes, more than the 1048576 one may have");
    EXPECT_EQ(r.WorkerPid(), pid) << "the worker stays";
    EXPECT_EQ(run(atLimit, unit), 1) << r.LastError();
    EXPECT_EQ(r.WorkerPid(), pid);
    // The program's own runner keeps the same limit.
    luarun::TScriptRunner own(luarun::TraceScriptLine);
    TTList<TDAQDataLua*> list;
    own.GetIOData(0, past.c_str(), reply, &list, 2, "m");
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(own.LastError(), "io_data 1: unit text of 1048577 bytes, more than the 1048576 one may have");
}

}  // namespace
