// The script worker behind the runner: scripts that hang it or flood it end within their
// caller's bound at every entry, records of every size come whole, and a worker that is killed or
// missing fails its call alone.
#include "LuaRunnerTestSupport.h"

#include "ClsLuaRunner.h"
#include "ClsWorkerRunner.h"
#include "ProcessInfo.h"
#include "TraceViewer.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "model/ClsDeviceBase.h"
#include "runtime/ClsDeviceXML.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace mbdev;

namespace {

using namespace luatest;

using luarun::TWorkerRunner;

// A weak-keyed table whose entries form one shuffled chain from a single live key: the collector
// marks one link a pass while it converges, inside an allocation; the mode is set after
// setmetatable.
const char* const kWeakChain =
    "local mt = {} local w = setmetatable({}, mt) mt.__mode = 'k' math.randomseed(7) "
    "local keys = {} for i = 1, 50000 do keys[i] = {} end "
    "for i = 50000, 2, -1 do local j = math.random(i) keys[i], keys[j] = keys[j], keys[i] end "
    "for i = 1, 49999 do w[keys[i]] = keys[i + 1] end local head = keys[1] keys = nil "
    "for i = 1, 1e8 do local x = {i} end";
// Printing without end: the program's own standard output is a pipe nobody reads (made so by the
// test), which a print there would block on for good.
const char* const kEndlessPrint = "while true do print(('x'):rep(4096)) end";

struct TWorkerCase {
    const char* Name;
    const char* Body;
    bool FullStdout;
};

const TWorkerCase kWorkerCases[] = {
    {"hash chain insert", kHashChain, false},
    {"weak keyed chain", kWeakChain, false},
    {"endless print into a full pipe", kEndlessPrint, true},
};

// Points the process's standard output at a full pipe nobody reads while it lives.
class TFullStdout {
public:
    explicit TFullStdout(bool on)
    {
        if (!on || pipe2(Pipe, O_CLOEXEC) != 0)
            return;
        fcntl(Pipe[1], F_SETFL, O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (write(Pipe[1], chunk.data(), chunk.size()) > 0) {
        }
        fcntl(Pipe[1], F_SETFL, 0);
        std::fflush(stdout);
        Saved = dup(1);
        dup2(Pipe[1], 1);
    }
    ~TFullStdout()
    {
        if (Saved < 0)
            return;
        dup2(Saved, 1);
        close(Saved);
        close(Pipe[0]);
        close(Pipe[1]);
    }
    TFullStdout(const TFullStdout&) = delete;
    TFullStdout& operator=(const TFullStdout&) = delete;

private:
    int Pipe[2] = {-1, -1};
    int Saved = -1;
};

class HostileWorkerScripts : public ::testing::TestWithParam<TWorkerCase> {};

// At every entry the caller gets its answer within the call's bound, a second caller of the same
// runner is served or fails at once, a caller of another runner is served meanwhile, and the
// runner works afterwards.
TEST_P(HostileWorkerScripts, EndWithinTheCallersBoundAtEveryEntry)
{
    UseBuiltWorker();
    const TWorkerCase& c = GetParam();
    const milliseconds limit(100);
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    for (const TEntryCase& entry : kEntries) {
        SCOPED_TRACE(std::string(c.Name) + " in " + entry.Function);
        TWorkerRunner r;
        // A worker already running: the hostile call's bound has no start in it. The sound calls
        // get a bound a loaded machine meets; only the hostile ones the short one.
        r.SetLimits(LONG_MAX, kSoundCallMs);
        ASSERT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
        r.SetLimits(LONG_MAX, limit);
        const std::string script = HostileScript(entry.Entry, c.Body);
        // The group hooks load the script first: two calls.
        const int calls = entry.Entry == EEntry::BeforeGroup || entry.Entry == EEntry::AfterGroup ? 2 : 1;
        bool passed = true;
        milliseconds took{};
        std::string hostileError, plain, plainError, other;
        milliseconds otherTook{};
        {
            const TFullStdout full(c.FullStdout);
            std::thread hostile([&] {
                const auto t0 = SteadyClock::now();
                passed = RunEntry(r, entry.Entry, script);
                took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
                const char* why = r.ScriptError();  // this thread's own call's
                hostileError = why ? why : "";
            });
            // Another description's runner is served while this one's worker is stuck.
            std::thread another([&] {
                TWorkerRunner o;
                o.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
                const auto t0 = SteadyClock::now();
                other = RunPlain(o, EEntry::ReadItems, "function io_data(r, m) return {{true, 7}} end");
                otherTook = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
            });
            plain = RunPlain(r, entry.Entry, script);
            plainError = r.LastError();
            hostile.join();
            another.join();
        }
        EXPECT_FALSE(passed);
        // Ended at its bound, as its reason says: by the worker's own clock or by the worker's
        // end, no sooner than the limit (processor time grows no faster than the wall clock, and
        // the worker's end comes later still). A call queued behind the second caller's stopped
        // one fails at once with that one's reason. The body runs on for minutes when nothing ends
        // it: the backstop tells that from an end at the bound.
        EXPECT_NE(hostileError.find("time limit reached"), std::string::npos) << hostileError;
        if (hostileError.rfind("not run: the call of this script before it was stopped at its bound (", 0) != 0) {
            EXPECT_GE(took, limit) << took.count() << " ms";
        }
        EXPECT_LT(took, calls * kBackstop) << took.count() << " ms";
        // Served with its own answer; the backstop only keeps a wait for the hostile one's minutes
        // from holding the run.
        EXPECT_EQ(other, "io_data 7");
        EXPECT_LT(otherTook, kBackstop) << otherTook.count() << " ms";
        // The second caller of the same runner is served when it came first; queued behind the
        // call that was ended it fails at once with that call's reason (and a later call runs
        // again). A main chunk that never ends fails it either way.
        const std::string served = entry.Entry == EEntry::IOData ? "read_items 1" : "io_data 42";
        const std::string failed = entry.Entry == EEntry::IOData ? "read_items 0" : "io_data";
        if (entry.Entry == EEntry::Load) {
            EXPECT_EQ(plain, failed);
        } else if (plain != served) {
            EXPECT_EQ(plain, failed);
            EXPECT_EQ(plainError.rfind("not run: the call of this script before it was stopped at its bound (", 0), 0u)
                << plainError;
            EXPECT_NE(plainError.find("time limit reached"), std::string::npos) << plainError;
        }
        const std::string line = vqxtest::ReceiveTraceLine(fd, std::string("script error in ") + entry.Function);
        EXPECT_NE(line.find(" of inline script : "), std::string::npos) << line;
        EXPECT_NE(line.find("time limit reached"), std::string::npos) << line;
        // The runner is unharmed: once the refusal that follows a killed call has run out (one
        // bound from the kill, which came before the join), a normal script on it works. Waited
        // out without calls: each refused one would send a trace line into the short queue.
        std::this_thread::sleep_for(2 * limit + kExchangeMs);
        r.SetLimits(LONG_MAX, kSoundCallMs);
        EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
    }
    vqxtest::UnbindOwnTraceSocket(fd);
}

INSTANTIATE_TEST_SUITE_P(LuaRunner, HostileWorkerScripts, ::testing::ValuesIn(kWorkerCases), CaseName<TWorkerCase>);

// A description whose main chunk never leaves one table insert loads without its script: the main
// thread is not held for the insert's minutes, the script ends at its bound, and the message panel
// says why.
TEST(LuaRunner, ADescriptionLoadEndsAtTheBoundWhateverItsScriptDoes)
{
    const TProgramWithRunner program;
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    const std::string path = program.Write(
        "chain.dev", mbtest::Params("<LUA>" +
                                    QByteArray::fromStdString(std::string("function read_items() return {} end\n") +
                                                              kHashChain)
                                        .toBase64()
                                        .toStdString() +
                                    "</LUA>"));
    ASSERT_EQ(setenv("VQX_SCRIPT_TIME_MS", "100", 1), 0);
    TDeviceXML entry;
    entry.Trace = &trace;
    const auto t0 = SteadyClock::now();
    const bool loaded = entry.Load(path);
    const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
    ASSERT_TRUE(loaded);
    // The probe's runner takes its limit beside the main thread: kept until it has answered.
    ASSERT_TRUE(mbtest::ProbesAnswered(entry));
    const auto answeredAfter = SteadyClock::now() - t0;
    unsetenv("VQX_SCRIPT_TIME_MS");
    EXPECT_LT(took, kBackstop) << took.count() << " ms on the main thread";
    // Ended at the bound (the reason below), no sooner than the limit.
    EXPECT_GE(answeredAfter, milliseconds(100));
    TDeviceBase* d = entry.FirstBase();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->LuaSource, 2);
    EXPECT_FALSE(d->LuaReadItems);
    EXPECT_EQ(d->LuaRunner, nullptr);
    ASSERT_EQ(panel.Lines.size(), 1u);
    EXPECT_EQ(panel.Lines[0].rfind("3||", 0), 0u) << panel.Lines[0];
    // Ended by the worker's own clock between two inserts, or by its end inside one.
    EXPECT_NE(panel.Lines[0].find("chain.dev : loaded without its script: "), std::string::npos) << panel.Lines[0];
    EXPECT_NE(panel.Lines[0].find("time limit reached"), std::string::npos) << panel.Lines[0];
}

// A linked script past the bound is refused at load, named with its size; one removed after the
// load fails the run's calls, traced, and the program goes on.
TEST(LuaRunner, ALinkedScriptIsBoundedAndReadOncePerRunner)
{
    const TProgramWithRunner program;
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    const std::string big = program.Folder + "Device/big.lua";
    const std::string small = program.Folder + "Device/small.lua";
    std::filesystem::create_directories(program.Folder + "Device");
    {
        // 4 MB and one byte: a comment line after a real function.
        std::ofstream out(big, std::ios::binary);
        const std::string head = "function read_items() return {{3, 1, 1, {0}}} end\n--";
        out << head << std::string((4u << 20) + 1 - head.size(), 'x');
    }
    std::ofstream(small, std::ios::binary) << "function read_items() return {{3, 1, 1, {0}}} end\n";
    // Linked by their names in the program's description folder.
    const auto dev = [&](const char* name, const std::string& script) {
        return program.Write(name, mbtest::Params("<LUA FileLink=\"" + script.substr(script.rfind('/') + 1) +
                                                  "\"></LUA>"));
    };
    {
        TPanelLines panel;
        TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
        TDeviceXML entry;
        entry.Trace = &trace;
        ASSERT_TRUE(entry.Load(dev("big.dev", big)));
        ASSERT_TRUE(mbtest::ProbesAnswered(entry));
        TDeviceBase* d = entry.FirstBase();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->LuaReadItems);
        EXPECT_TRUE(d->LuaScript.empty());
        ASSERT_EQ(panel.Lines.size(), 1u);
        EXPECT_NE(panel.Lines[0].find("big.dev : loaded without its script: script file " + big +
                                      " is 4194305 bytes, more than the 4194304 a script may have"),
                  std::string::npos)
            << panel.Lines[0];
        // The runner refuses it the same way when it is handed the file.
        EXPECT_EQ(d->SetLuaReadItems(true), 0);
        EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in load of " + big).find("is 4194305 bytes"),
                  std::string::npos);
        d->SetLuaReadItems(false);
    }
    auto entry = mbtest::LoadEntry(dev("small.dev", small));
    ASSERT_TRUE(entry);
    TDeviceBase* d = entry->FirstBase();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->LuaReadItems);
    EXPECT_EQ(d->LuaSource, 1);
    // A run's runner reads the file at its first call and keeps its text for the later ones.
    EXPECT_EQ(d->SetLuaReadItems(true), 1);
    std::filesystem::remove(small);
    EXPECT_EQ(d->LuaRunner->ReadItems(1, 1, small.c_str()), 1) << "the text read at the run's start";
    EXPECT_EQ(d->SetLuaReadItems(false), 0);
    // The next run finds the file gone: its call fails, traced, and nothing else happens.
    EXPECT_EQ(d->SetLuaReadItems(true), 0);
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in load of " + small).find("script file not readable: " + small),
              std::string::npos);
    EXPECT_EQ(d->SetLuaReadItems(false), 0);
    vqxtest::UnbindOwnTraceSocket(fd);
}

// An inline script past the bound is refused as the description is read, before it is decoded
// or handed to a runner: the description loads without it, the size named.
TEST(LuaRunner, AnInlineScriptPastTheBoundIsRefusedAsTheDescriptionIsRead)
{
    const TProgramWithRunner program;
    const std::string head = "function read_items() return {{3, 1, 1, {0}}} end\n--";
    const std::string script = head + std::string((4u << 20) + 1 - head.size(), 'x');
    const std::string path = program.Write(
        "inline.dev", mbtest::Params("<LUA>" + QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA>"));
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    TDeviceXML entry;
    entry.Trace = &trace;
    ASSERT_TRUE(entry.Load(path));
    ASSERT_TRUE(mbtest::ProbesAnswered(entry));
    TDeviceBase* d = entry.FirstBase();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->LuaScript.empty());
    EXPECT_FALSE(d->LuaReadItems);
    EXPECT_EQ(d->LuaRunner, nullptr);
    ASSERT_EQ(panel.Lines.size(), 1u);
    EXPECT_NE(panel.Lines[0].find("inline.dev : loaded without its script: the inline script is 4194305 bytes, more "
                                  "than the 4194304 a script may have"),
              std::string::npos)
        << panel.Lines[0];
}

// A worker killed from outside in the middle of a call, and a worker that cannot start: the call
// fails with its traced reason, the program goes on, and the next call works.
TEST(LuaRunner, AWorkerKilledOrMissingFailsTheCallAlone)
{
    UseBuiltWorker();
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    const char* const plain = "function read_items() return {{3, 1, 1, {0}}} end";
    TWorkerRunner r;
    // Only the kill ends this call.
    r.SetLimits(LONG_MAX, milliseconds(60000));
    int got = -1;
    std::thread call([&] { got = r.ReadItems(1, 0, "function read_items() while true do end end"); });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return r.WorkerPid() > 0; }, 60000));
    const pid_t pid = r.WorkerPid();
    // Let the call reach the worker before it is killed: wait for its processor time to grow.
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            if (!f)
                return false;
            char buf[1024] = {};
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            const char* close = std::strrchr(buf, ')');
            long utime = 0;
            return n > 0 && close &&
                   std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld", &utime) == 1 &&
                   utime > 5;
        },
        60000));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    call.join();
    EXPECT_EQ(got, 0);
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in read_items").find(
                  "of inline script : the script's worker ended by signal 9"),
              std::string::npos);
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    EXPECT_EQ(r.ReadItems(1, 0, plain), 1) << r.LastError();
    EXPECT_NE(r.WorkerPid(), pid);
    // Killed between calls: the next call is served by a fresh worker, not failed.
    const pid_t idle = r.WorkerPid();
    ASSERT_GT(idle, 0);
    ASSERT_EQ(kill(idle, SIGKILL), 0);
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            std::FILE* f = std::fopen(("/proc/" + std::to_string(idle) + "/stat").c_str(), "r");
            if (!f)
                return false;
            char buf[1024] = {};
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            const char* close = std::strrchr(buf, ')');
            return n > 0 && close && close[1] == ' ' && close[2] == 'Z';
        },
        60000));
    EXPECT_EQ(r.ReadItems(1, 0, plain), 1) << r.LastError();
    EXPECT_EQ(r.LastError(), "");
    EXPECT_NE(r.WorkerPid(), idle);

    // The executable missing: no worker, the call fails; once it is back, the next call works.
    TWorkerRunner m;
    m.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    luarun::SetWorkerPath("/nonexistent/VqxLuaWorker");
    m.LoadScript(0, plain);
    EXPECT_EQ(m.ReadItemsFlag, 0);
    EXPECT_EQ(m.LastError(),
              std::string("the script worker cannot start: /nonexistent/VqxLuaWorker: ") + std::strerror(ENOENT));
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in load").find(
                  "of inline script : the script worker cannot start: /nonexistent/VqxLuaWorker"),
              std::string::npos);
    UseBuiltWorker();
    m.LoadScript(0, plain);
    EXPECT_EQ(m.ReadItemsFlag, 1);
    vqxtest::UnbindOwnTraceSocket(fd);
}

// A runner told to yield to the program (a description's probe) has its worker at the lowest
// priority (nice 19), the running one at once and a fresh one from its start, and its scripts
// still answer; a runner not told so (a unit's run) keeps its worker at the program's own.
TEST(LuaRunner, AYieldingRunnersWorkersRunAtTheLowestPriorityAndOthersAtTheProgramsOwn)
{
    UseBuiltWorker();
    const char* const plain = "function read_items() return {{3, 1, 1, {0}}} end";
    TWorkerRunner probe;
    TWorkerRunner unit;
    for (TWorkerRunner* r : {&probe, &unit}) {
        r->SetLimits(luarun::kMaxInstructions, kSoundCallMs);
        ASSERT_EQ(r->ReadItems(1, 0, plain), 1) << r->LastError();
        ASSERT_GT(r->WorkerPid(), 0);
        EXPECT_EQ(vqxtest::NiceOf(r->WorkerPid()), 0);
    }
    const pid_t running = probe.WorkerPid();
    probe.YieldToProgram();
    EXPECT_EQ(vqxtest::NiceOf(running), 19);
    EXPECT_EQ(probe.ReadItems(1, 0, plain), 1) << probe.LastError();
    EXPECT_EQ(probe.WorkerPid(), running);
    // Its next worker yields from its start.
    ASSERT_EQ(kill(running, SIGKILL), 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return vqxtest::ProcessGone(running); }, 60000));
    EXPECT_EQ(probe.ReadItems(1, 0, plain), 1) << probe.LastError();
    ASSERT_GT(probe.WorkerPid(), 0);
    EXPECT_NE(probe.WorkerPid(), running);
    EXPECT_EQ(vqxtest::NiceOf(probe.WorkerPid()), 19);
    EXPECT_EQ(unit.ReadItems(1, 0, plain), 1) << unit.LastError();
    EXPECT_EQ(vqxtest::NiceOf(unit.WorkerPid()), 0);
}

// Calls with large and small records in turn through one worker: a reply block, a script text and
// a result list each larger than one call's 64 KiB of shared room come whole, and each small call
// after them gets its own answer, not a part of the one before.
TEST(LuaRunner, LargeAndSmallRecordsInTurnEachComeWhole)
{
    UseBuiltWorker();
    // io_data answers the reply's length, its first and last byte, and as many points as the
    // model asks for (value i at point i, unit "V"); a padding comment makes a script large.
    const std::string body =
        "function io_data(r, m) local t = {{true, #r, 0}, {true, r:byte(1), 0}, {true, r:byte(#r), 0}}"
        " for i = 1, tonumber(m) do t[#t + 1] = {true, i, 0, '', 'V'} end return t end";
    const std::string large = "-- " + std::string(70000, 'p') + "\n" + body;
    std::string block(70000, '\x11');
    block.front() = '\x01';
    block.back() = '\x7f';
    const uint8_t twoBytes[] = {0x05, 0x06};
    struct TCall {
        const char* What;
        const std::string* Script;
        const uint8_t* Reply;
        int Length;
        const char* Points;
        double Expect[3];  // length, first, last
        int Entries;
    };
    const auto* blockBytes = reinterpret_cast<const uint8_t*>(block.data());
    const TCall calls[] = {
        {"a reply block of 70000 bytes", &body, blockBytes, 70000, "0", {70000, 1, 127}, 3},
        {"a small call after it", &body, twoBytes, 2, "0", {2, 5, 6}, 3},
        {"4000 points: a reply of about 88 KB", &body, twoBytes, 2, "4000", {2, 5, 6}, 4003},
        {"a small call after that", &body, twoBytes, 2, "1", {2, 5, 6}, 4},
        {"a script of 70000 bytes and more", &large, twoBytes, 2, "2", {2, 5, 6}, 5},
        {"the same script, not sent again", &large, blockBytes, 70000, "0", {70000, 1, 127}, 3},
    };
    TWorkerRunner r;
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.What);
        TTList<TDAQDataLua*> list;
        r.GetIOData(0, c.Script->c_str(), c.Reply, &list, c.Length, c.Points);
        EXPECT_EQ(r.LastError(), "");
        ASSERT_EQ(list.Count, c.Entries);
        for (int i = 0; i < 3; ++i) {
            const double v = list.Items[i]->Value;
            EXPECT_EQ(v, c.Expect[i]) << "entry " << i;
        }
        if (c.Entries > 3) {
            const double last = list.Items[c.Entries - 1]->Value;
            EXPECT_EQ(last, c.Entries - 3.0);
            EXPECT_STREQ(list.Items[c.Entries - 1]->Unit, "V");
        }
        for (TDAQDataLua* d : list)
            std::free(d);
    }
}

// A description's script runs in the worker, which keeps the "C" locale whatever the desktop's
// (this process has the desktop's): its numbers read and print the same on every desktop, so
// "1,5" is no number there and 2.5 prints with its point.
TEST(LuaRunner, TheWorkersNumbersAreTheSameOnEveryDesktop)
{
    UseBuiltWorker();
    const std::string script =
        "function io_data(r, m) return {{true, tonumber('0.5') * 4, 0, '', tostring(2.5) .. '|' .. "
        "string.format('%.3f', 1.5) .. '|' .. tostring(tonumber('1,5')) .. '|' .. 7 / 2}} end";
    TWorkerRunner r;
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    TTList<TDAQDataLua*> list;
    r.GetIOData(0, script.c_str(), nullptr, &list, 0, "");
    ASSERT_EQ(list.Count, 1) << r.LastError();
    const double value = list.Items[0]->Value;
    EXPECT_EQ(value, 2.0);
    EXPECT_STREQ(list.Items[0]->Unit, "2.5|1.500|nil|3.5");
    for (TDAQDataLua* d : list)
        std::free(d);
}

// Every field a script hands back, out of its range, fails its call (or, for a group's item, is
// left out) with its traced reason; the values in range around it are kept.
TEST(LuaRunner, OutOfRangeResultsFailTheirCallTraced)
{
    UseBuiltWorker();
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    const std::string big = "9007199254740993";  // 2^53 + 1: wider than 32 bits
    const struct {
        const char* Name;
        EEntry Entry;
        std::string Result;
        const char* Says;
    } cases[] = {
        {"group fc", EEntry::IOGroups, "{{5, 1, 1}}", "group 1: {fc 1..4, addr 0..65535, count 1..125"},
        {"group address", EEntry::IOGroups, "{{3, 65536, 1}}", "group 1: {fc 1..4"},
        {"group address wider than 32 bits", EEntry::IOGroups, "{{3, " + big + ", 1}}", "group 1: {fc 1..4"},
        {"group count", EEntry::IOGroups, "{{3, 1, 126}}", "group 1: {fc 1..4"},
        {"group count wrapping to 1", EEntry::IOGroups, "{{3, 1, 4294967297}}", "group 1: {fc 1..4"},
        {"item io index", EEntry::IOGroups, "{{3, 1, 2, true, {{65536, 2, 0}, {1, 2, 1}}}}", "group 1 item 1: {io 0..65535"},
        {"item io index wrapping", EEntry::IOGroups, "{{3, 1, 2, true, {{4294967296, 2, 0}, {1, 2, 1}}}}",
         "group 1 item 1: {io"},
        {"item byte count near INT_MAX", EEntry::IOGroups, "{{3, 1, 2, true, {{0, 2147483646, 1}, {1, 2, 1}}}}",
         "group 1 item 1: {io"},
        {"item byte count past its group", EEntry::IOGroups, "{{3, 1, 2, true, {{0, 4, 1}, {1, 2, 1}}}}",
         "group 1 item 1: {io"},
        {"item byte count wrapping to 2", EEntry::IOGroups, "{{3, 1, 2, true, {{0, 4294967298, 0}, {1, 2, 1}}}}",
         "group 1 item 1: {io"},
        {"item offset", EEntry::IOGroups, "{{3, 1, 2, true, {{0, 2, 2}, {1, 2, 1}}}}", "group 1 item 1: {io"},
        {"item negative offset", EEntry::IOGroups, "{{3, 1, 2, true, {{0, 2, -1}, {1, 2, 1}}}}", "group 1 item 1: {io"},
        {"read fc", EEntry::ReadItems, "{{0, 1, 1, {0}}}", "read 1: {fc 1..4, addr 0..65535, count 1..125"},
        {"read address wider than 32 bits", EEntry::ReadItems, "{{3, " + big + ", 1, {0}}}", "read 1: {fc 1..4"},
        {"read count", EEntry::ReadItems, "{{3, 1, 0, {0}}}", "read 1: {fc 1..4"},
        {"read position", EEntry::ReadItems, "{{3, 1, 1, {65536}}}", "read 1: a parameter position or offset"},
        {"read position wrapping to 0", EEntry::ReadItems, "{{3, 1, 1, {4294967296}}}", "read 1: a parameter position"},
        {"read offset", EEntry::ReadItems, "{{3, 1, 2, {{0, 2}}}}", "read 1: a parameter position or offset"},
        {"write fc", EEntry::WriteSteps, "{{3, 1, {0}}}", "write 1: {fc 5, 6, 15 or 16, addr 0..65535"},
        {"write address", EEntry::WriteSteps, "{{6, -1, {0}}}", "write 1: {fc 5, 6, 15 or 16"},
        {"write address wrapping to 1", EEntry::WriteSteps, "{{6, 4294967297, {0}}}", "write 1: {fc 5, 6, 15 or 16"},
        {"write position", EEntry::WriteSteps, "{{16, 1, {65536}}}", "write 1: a parameter position is out of 0..65535"},
        {"write word", EEntry::WriteSteps, "{{16, 1, {0}, {65536}}}", "write 1: a data word is out of -32768..65535"},
        {"write word below", EEntry::WriteSteps, "{{16, 1, {0}, {-32769}}}", "write 1: a data word is out of"},
        {"io data decimals", EEntry::IOData, "{{true, 1, 16}}", "io_data 1: decimals out of -1..15"},
        {"io data decimals wrapping to 2", EEntry::IOData, "{{true, 1, 4294967298}}", "io_data 1: decimals out of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TWorkerRunner r;
        // Each call must reach its results: a generous limit.
        r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
        const char* fn = c.Entry == EEntry::IOGroups     ? "io_groups(a)"
                         : c.Entry == EEntry::ReadItems  ? "read_items()"
                         : c.Entry == EEntry::WriteSteps ? "write_steps(v)"
                                                         : "io_data(r, m)";
        const std::string script = std::string("function ") + fn + " return " + c.Result + " end";
        const uint8_t reply[] = {0, 1, 0, 2};
        TTList<int> addresses;
        addresses.Add(1);
        int got = -1;
        switch (c.Entry) {
        case EEntry::IOGroups: got = r.StartGroups(1, 0, &addresses, script.c_str()); break;
        case EEntry::ReadItems: got = r.ReadItems(1, 0, script.c_str()); break;
        case EEntry::WriteSteps: got = r.WriteItems(1, 0, script.c_str()); break;
        default: {
            TTList<TDAQDataLua*> list;
            r.GetIOData(0, script.c_str(), reply, &list, 4, "m");
            got = list.Count;
            for (TDAQDataLua* d : list)
                std::free(d);
        }
        }
        const std::string line = vqxtest::ReceiveTraceLine(fd, c.Says);
        EXPECT_NE(line, "<nothing>");
        if (std::string(c.Name).rfind("item", 0) == 0) {
            // The item alone is left out: its group stays, with the item in range.
            EXPECT_EQ(got, 1);
            TIODataInfoLua g;
            r.GetGroup(0, 0, &g);
            ASSERT_EQ(g.Items.Count, 1);
            EXPECT_EQ(g.Items.Items[0].IOIndex, 1);
            EXPECT_EQ(g.Items.Items[0].ByteCount, 2);
            EXPECT_EQ(g.Items.Items[0].RegisterOffset, 1);
            EXPECT_NE(line.find("script result of io_groups of inline script : "), std::string::npos) << line;
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_NE(line.find("script error in "), std::string::npos) << line;
        }
    }
    vqxtest::UnbindOwnTraceSocket(fd);
}

}  // namespace
