// The script runner over Lua: what a script's globals make of the five flags, the reads and
// writes it hands out, and scripts that try to leave the sandbox or never end: each is stopped,
// traced with its line, and fails only its own operation.
#include "LuaRunnerTestSupport.h"

#include "ClsLuaRunner.h"
#include "ClsWorkerRunner.h"
#include "ChildProcess.h"
#include "DynLib.h"
#include "FormLuaEdit.h"
#include "Formmsg.h"
#include "FullDisk.h"
#include "PeerProcess.h"
#include "ProgramFolder.h"
#include "TraceViewer.h"
#include "WaitFor.h"
#include "Tracedaq.h"
#include "model/LuaRunner.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"
#include "ScriptTimeLimit.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <climits>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace mbdev;
using luarun::TScriptRunner;

namespace {

using namespace luatest;

struct TFlags {
    int Read, Write, Daq, Group, GroupResult;
};

TFlags FlagsOf(const TLuaRunner& r)
{
    return {r.ReadItemsFlag, r.WriteItemsFlag, r.DAQRunFlag, r.IOGroupFlag, r.IOGroupResultFlag};
}

TEST(LuaRunner, TheScriptsGlobalsGiveTheFlags)
{
    const struct {
        const char* Script;
        TFlags Want;
    } cases[] = {
        {"", {0, 0, 0, 0, 0}},
        {"function read_items() return {} end", {1, 0, 0, 0, 0}},
        {"function write_steps(v) return {} end", {0, 1, 0, 0, 0}},
        {"function io_data(r, m) return {} end", {0, 0, 1, 0, 0}},
        {"function io_groups(a) return {} end", {0, 0, 1, 1, 0}},
        {"function after_group(r) end", {0, 0, 0, 0, 1}},
        {"function before_group(r) end function io_groups(a) return {} end", {0, 0, 1, 1, 1}},
        {"read_items = 5  write_steps = 'x'", {0, 0, 0, 0, 0}},
        {"function read_items() end error('half way')", {0, 0, 0, 0, 0}},
        {"this is not lua", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        TScriptRunner r(luarun::TraceScriptLine);
        r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
        r.ReadItemsFlag = 1;  // a load starts from nothing
        r.LoadScript(0, c.Script);
        const TFlags f = FlagsOf(r);
        EXPECT_EQ(f.Read, c.Want.Read);
        EXPECT_EQ(f.Write, c.Want.Write);
        EXPECT_EQ(f.Daq, c.Want.Daq);
        EXPECT_EQ(f.Group, c.Want.Group);
        EXPECT_EQ(f.GroupResult, c.Want.GroupResult);
    }
}

// What the unit would see of a script-driven read-all.
struct TReadRecorder {
    std::string Log;
    static void Next(void* self, int pos, int fc, int addr, int count)
    {
        static_cast<TReadRecorder*>(self)->Log += "next " + std::to_string(pos) + ":" + std::to_string(fc) + "/" +
                                                 std::to_string(addr) + "/" + std::to_string(count) + ";";
    }
    static void Result(void* self, int index, int state)
    {
        static_cast<TReadRecorder*>(self)->Log += "item " + std::to_string(index) + "," + std::to_string(state) + ";";
    }
    static void Fail(void* self) { static_cast<TReadRecorder*>(self)->Log += "fail;"; }
    static void Read(void* self, int length, const uint8_t* data, int* index, bool)
    {
        static_cast<TReadRecorder*>(self)->Log += "param " + std::to_string(*index) + "=" +
                                                 std::to_string(length) + ":" + std::to_string(data[0]) + ";";
    }
    static void Write(void* self, int pos, int fc, int addr, int count, const int* params, int words, const int32_t* w)
    {
        std::string s = "write " + std::to_string(pos) + ":" + std::to_string(fc) + "/" + std::to_string(addr) + " p";
        for (int i = 0; i < count; ++i)
            s += std::to_string(params[i]) + ",";
        s += " w";
        for (int i = 0; i < words; ++i)
            s += std::to_string(w[i]) + ",";
        static_cast<TReadRecorder*>(self)->Log += s + ";";
    }
    void Bind(TLuaRunner& r)
    {
        r.OnItemNext = TLuaRunner::TItemNext(&Next, this);
        r.OnItemResult = TLuaRunner::TItemResult(&Result, this);
        r.OnItemFail = TLuaRunner::TItemFail(&Fail, this);
        r.OnReadResult = TLuaRunner::TReadResult(&Read, this);
        r.OnWriteItem = TLuaRunner::TWriteItem(&Write, this);
    }
};

TEST(LuaRunner, ReadsHandEachReplyToTheirParametersAndWritesTheirSteps)
{
    const char* script = R"(
        function read_items()
            return { {3, 100, 2, {0, {pos = 1, offset = 1}}}, {fc = 4, addr = 7, count = 1, params = {2}} }
        end
        function write_steps(values)
            return { {fc = 6, addr = 10, params = {3}}, {16, 20, {4, 5}, {17, 18}} }
        end)";
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    TReadRecorder rec;
    rec.Bind(r);
    ASSERT_EQ(r.ReadItems(1, 0, script), 3) << "three parameters to read";
    r.ReadItem(0, 0);
    const uint8_t reply[] = {1, 2, 3, 4};
    r.CommResult(4, reply);
    r.ReadItem(2, 0);
    r.CommFail(0, nullptr);
    r.ReadItem(2, 1);  // the unit's retry asks for the same read
    r.CommResult(2, reply + 2);
    EXPECT_EQ(rec.Log, "next 0:3/100/2;param 0=4:1;param 1=2:3;item 2,0;next 2:4/7/1;fail;next 2:4/7/1;param 2=2:3;item 3,2;");

    rec.Log.clear();
    ASSERT_EQ(r.WriteItems(1, 0, script), 2);
    r.WriteStep(0, 0);
    r.WriteDone(1);
    r.WriteStep(1, 0);
    r.WriteDone(0);
    r.WriteStep(1, 1);
    r.WriteDone(1);
    EXPECT_EQ(rec.Log, "write 0:6/10 p3, w;item 1,0;write 1:16/20 p4,5, w17,18,;fail;write 1:16/20 p4,5, w17,18,;item 2,2;");

    // Reads out of Modbus range fail the start; nothing is handed out.
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 70000, 1, {0}}} end"), 0);
    EXPECT_NE(r.LastError().find("read 1"), std::string::npos) << r.LastError();
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 200, {0}}} end"), 0);
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 2, {{pos = 0, offset = 2}}}} end"), 0);
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return 7 end"), 0);
}

// write_steps sees the values it copies, keyed by the positions its steps name.
TEST(LuaRunner, WriteStepsSeeTheValuesTheyCopy)
{
    const char* script = R"(
        function write_steps(values)
            return { {fc = 6, addr = values[1], params = {0}}, {fc = 6, addr = 100 + values[0], params = {1}} }
        end)";
    struct TValues {
        static bool Of(void*, int position, int64_t* value)
        {
            if (position < 0 || position > 1)
                return false;
            *value = position == 0 ? 7 : 300;
            return true;
        }
    };
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    TReadRecorder rec;
    rec.Bind(r);
    r.OnValueOf = TLuaRunner::TValueOf(&TValues::Of, nullptr);
    ASSERT_EQ(r.WriteItems(1, 0, script), 2) << r.LastError();
    r.WriteStep(0, 0);
    r.WriteDone(1);
    r.WriteStep(1, 0);
    r.WriteDone(1);
    EXPECT_EQ(rec.Log, "write 0:6/300 p0, w;item 1,0;write 1:6/107 p1, w;item 2,2;");
}

TEST(LuaRunner, GroupsAndIODataForTheUnitPlugin)
{
    const char* script = R"(
        local seen = {}
        function io_groups(addresses)
            return { {3, addresses[1], #addresses, false, {{0, 2, 0}, {io = 1, bytes = 2, offset = 1}}},
                     {fc = 4, addr = 0, count = 1} }
        end
        function before_group(reply) seen[#seen + 1] = #reply end
        function io_data(reply, model)
            local hi, lo = reply:byte(1, 2)
            return { {true, hi * 256 + lo, 1, "x", "V"}, {valid = false, value = 0, unit = model} }
        end)";
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    TTList<int> addresses;
    addresses.Add(40);
    addresses.Add(41);
    ASSERT_EQ(r.StartGroups(1, 0, &addresses, script), 2);
    TIODataInfoLua g;
    r.GetGroup(0, 0, &g);
    EXPECT_EQ(g.Address, 40);
    EXPECT_EQ(g.Count, 2);
    EXPECT_EQ(g.ReadType, 3);
    EXPECT_EQ(g.LastPart, 0);
    ASSERT_EQ(g.Items.Count, 2);
    EXPECT_EQ(g.Items.Items[1].IOIndex, 1);
    EXPECT_EQ(g.Items.Items[1].RegisterOffset, 1);
    r.GetGroup(1, 0, &g);
    EXPECT_EQ(g.ReadType, 4);
    EXPECT_EQ(g.LastPart, 1);
    EXPECT_EQ(g.Items.Count, 0);
    r.BeforeGroupData(2, reinterpret_cast<const uint8_t*>("ab"));
    EXPECT_TRUE(r.LastError().empty());

    TTList<TDAQDataLua*> list;
    const uint8_t reply[] = {0x01, 0x02};
    r.GetIOData(0, script, reply, &list, 2, "GM-100");
    ASSERT_EQ(list.Count, 2);
    const int valid0 = list.Items[0]->Valid, valid1 = list.Items[1]->Valid;
    EXPECT_EQ(valid0, 1);
    const double value = list.Items[0]->Value;  // packed: read by value
    EXPECT_EQ(value, 258.0);
    const int decimals = list.Items[0]->Decimals;
    EXPECT_EQ(decimals, 1);
    EXPECT_STREQ(list.Items[0]->Text, "x");
    EXPECT_STREQ(list.Items[0]->Unit, "V");
    EXPECT_EQ(valid1, 0);
    EXPECT_STREQ(list.Items[1]->Unit, "GM-100");
    for (TDAQDataLua* d : list)
        std::free(d);
}

// Lines a runner told its sink, for the case that gives it.
std::vector<std::string> gSunk;
void Sink(const std::string& line) { gSunk.push_back(line); }

// The engine sends nothing anywhere of its own: a line goes to the sink its owner gives, and a
// runner without one (the worker's) keeps it for its reply; a failed call's error is the call's
// error, told by the sink's runner and by the caller of the quiet one.
TEST(LuaRunner, TheEngineTellsItsLinesToItsSinkOrKeepsThem)
{
    // The second item names IO point 70000, past the last index: it is left out, with a line.
    const char* groups = "function io_groups(a) return { {3, 0, 2, true, {{0, 2, 0}, {70000, 2, 1}}} } end";
    const char* failing = "function read_items() error('no list') end";
    const std::string leftOut =
        "script result of io_groups of inline script : group 1 item 2: {io 0..65535, bytes 1..registers left * 2, "
        "offset 0..count-1}: left out";
    TTList<int> addresses;
    addresses.Add(0);
    {
        gSunk.clear();
        TScriptRunner told(&Sink);
        told.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
        ASSERT_EQ(told.StartGroups(1, 0, &addresses, groups), 1);
        EXPECT_EQ(told.ReadItems(1, 0, failing), 0);
        ASSERT_EQ(gSunk.size(), 2u);
        EXPECT_EQ(gSunk[0], leftOut);
        EXPECT_EQ(gSunk[1].rfind("script error in read_items of inline script : ", 0), 0u) << gSunk[1];
        EXPECT_NE(gSunk[1].find("no list"), std::string::npos) << gSunk[1];
        EXPECT_TRUE(told.TakeNotes().empty()) << "a told line is not kept too";
    }
    gSunk.clear();
    TScriptRunner quiet;
    quiet.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    ASSERT_EQ(quiet.StartGroups(1, 0, &addresses, groups), 1);
    EXPECT_EQ(quiet.TakeNotes(), std::vector<std::string>{leftOut});
    EXPECT_TRUE(quiet.TakeNotes().empty()) << "taken once";
    EXPECT_EQ(quiet.ReadItems(1, 0, failing), 0);
    EXPECT_NE(quiet.LastError().find("no list"), std::string::npos) << quiet.LastError();
    EXPECT_EQ(quiet.ErrorWhat(), "read_items");
    EXPECT_TRUE(quiet.TakeNotes().empty()) << "the error goes back as the call's, not as a line";
    EXPECT_TRUE(gSunk.empty());
}

// The shared libraries an ELF file of this build names as needed, from its dynamic section.
std::vector<std::string> NeededLibraries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    auto at = [&](uint64_t offset, auto& into) {
        if (offset > f.size() || f.size() - offset < sizeof into)
            return false;
        std::memcpy(&into, f.data() + offset, sizeof into);
        return true;
    };
    Elf64_Ehdr eh{};
    if (!at(0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return out;
    for (uint64_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{}, strings{};
        if (!at(eh.e_shoff + i * eh.e_shentsize, sh) || sh.sh_type != SHT_DYNAMIC ||
            !at(eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize, strings))
            continue;
        for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= sh.sh_size; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d{};
            if (!at(sh.sh_offset + off, d) || d.d_tag == DT_NULL)
                break;
            const uint64_t name = strings.sh_offset + d.d_un.d_val;
            if (d.d_tag == DT_NEEDED && name < f.size())
                out.emplace_back(f.c_str() + name);
        }
    }
    return out;
}

// The worker holds the interpreter and nothing of the program's windows, events or trace; the
// program's runner library holds no interpreter.
TEST(LuaRunner, TheWorkerLinksNoQtAndTheRunnerLibraryNoLua)
{
    const std::vector<std::string> worker = NeededLibraries(std::string(VQX_BIN_DIR) + "/VqxLuaWorker");
    ASSERT_FALSE(worker.empty());
    EXPECT_TRUE(std::any_of(worker.begin(), worker.end(), [](const std::string& l) { return l.rfind("liblua5.4", 0) == 0; }));
    for (const std::string& l : worker)
        EXPECT_EQ(l.rfind("libQt", 0), std::string::npos) << l;
    const std::vector<std::string> library = NeededLibraries(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so");
    ASSERT_FALSE(library.empty());
    EXPECT_TRUE(std::any_of(library.begin(), library.end(), [](const std::string& l) { return l.rfind("libQt6Core", 0) == 0; }));
    for (const std::string& l : library)
        EXPECT_EQ(l.find("lua"), std::string::npos) << l;
}

// Every case binds the process's one trace socket name, and the trace sender gathers lines for a
// moment: lines an earlier case or step traced may still be on their way. The runner traces
// through this process's one sender, which sends in order, so once a mark traced now has come,
// every earlier line has come before it and the next line read is a later one.
void SkipEarlierTraceLines(int fd)
{
    static int marks = 0;
    const std::string mark = "<trace mark " + std::to_string(++marks) + ">";
    TraceMessage(2, "%s", mark.c_str());
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, mark), "<nothing>") << "the mark traced now did not come";
}

// Each hostile body runs inside read_items (at its own line 2) and, for the ones that do their
// harm at load, as the main chunk of the description's script.
TEST(LuaRunner, HostileScriptsAreStoppedWithATracedLine)
{
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    const struct {
        const char* Name;
        std::string Body;
        const char* Says;
    } cases[] = {
        {"io.open", "io.open('/etc/passwd')", "io"},
        {"os.execute", "os.execute('touch /tmp/q-hostile')", "os"},
        {"require", "require('socket')", "require"},
        {"dofile", "dofile('/etc/passwd')", "dofile"},
        {"loadfile", "loadfile('/etc/passwd')", "loadfile"},
        {"debug.sethook", "debug.sethook()", "debug"},
        {"binary chunk", "assert(load('\\27Lua\\84\\0'))", "binary"},
        {"string.dump", "string.dump(print)", "dump"},
        {"endless loop", "while true do end", "instruction limit"},
        {"endless coroutine", "coroutine.wrap(function() while true do end end)()", "instruction limit"},
        {"huge string.rep", "local s = string.rep('x', 1 << 40)", "too large"},
        {"memory", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(64) .. i end", "memory limit"},
        // Before the first count of instructions: the line is the one of the library call.
        {"memory at once", "local s = ('x'):rep(2e7) .. ('y'):rep(2e7)", "memory limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SkipEarlierTraceLines(fd);
        // The call's time limit is set out of reach: each case ends by its own limit.
        const std::chrono::seconds generous(120);
        TScriptRunner r(luarun::TraceScriptLine);
        r.SetLimits(luarun::kMaxInstructions, generous);
        const std::string script = "function read_items()\n" + c.Body + "\nreturn {{3, 1, 1, {0}}} end";
        // Ended by its own limit, as its reason says; the wall clock only keeps a call that no
        // limit ends from holding the run (until the time limit, further off still).
        const auto t0 = SteadyClock::now();
        EXPECT_EQ(r.ReadItems(1, 0, script.c_str()), 0);
        EXPECT_LT(SteadyClock::now() - t0, kBackstop);
        EXPECT_NE(r.LastError().find(c.Says), std::string::npos) << r.LastError();
        const std::string line = vqxtest::ReceiveTraceLine(fd, "script:2:");
        EXPECT_NE(line.find("script error in read_items"), std::string::npos) << line;
        EXPECT_NE(line.find(c.Says), std::string::npos) << line;
        // The runner is usable again afterwards.
        EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1);

        // At load the whole script fails and says nothing of itself.
        TScriptRunner atLoad(luarun::TraceScriptLine);
        atLoad.SetLimits(luarun::kMaxInstructions, generous);
        atLoad.LoadScript(0, ("function read_items() end\n" + c.Body).c_str());
        EXPECT_EQ(atLoad.ReadItemsFlag, 0);
        EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in load"), "<nothing>");
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/q-hostile"));
    vqxtest::UnbindOwnTraceSocket(fd);
}


// Scripts that would hang the program or outlive their call: each ends at load and at every
// entry with its traced reason, a caller on another thread is served meanwhile, and the runner
// works again afterwards. Limits are set per case so that one reason is certain to come first.
// One test a script, so that each has its own time-out on a loaded machine.
const milliseconds generous(120000);  // only stops a hang; never the reason a case ends
const milliseconds shortBound(200);
const long fewInstructions = 2'000'000;

const milliseconds briefBound(100);

// Where a case does its harm: in the function it sits in; while its script compiles (every caller
// of that script then fails, traced as its load); or in the results its function gives back (only
// at the entries that take results).
enum class EReach { Function, Compile, Results };

struct THostileCase {
    const char* Name;
    std::string Body;
    long Instructions;
    milliseconds Time;
    const char* Says;
    EReach Reach = EReach::Function;
};

std::string Repeated(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// One entry table for every decoder (write_steps alone gets a values table v), held 20,000 times,
// each holding one table 20,000 times and one 1,000,000-byte text (within a unit text's own
// limit) twice: 2 MB of script memory that expands to 400 million read parameters or group items,
// ten million write words, or 20 GB of IO data units.
const char* const kSharedResults =
    "local q = {pos = 0, offset = 0, io = 0, bytes = 2} local big = {} for i = 1, 2e4 do big[i] = q end "
    "local s = ('u'):rep(1e6) "
    "local e = {fc = v and 16 or 3, addr = 1, count = 1, last = true, params = big, words = big, items = big, "
    "valid = true, value = 1, text = s, unit = s} "
    "local t = {} for i = 1, 2e4 do t[i] = e end do return t end";

const THostileCase kHostileCases[] = {
    {"bytecode loop", "while true do end", fewInstructions, generous, "instruction limit reached"},
    {"bytecode loop at the deadline", "while true do end", LONG_MAX, shortBound, "time limit reached"},
    {"allocation bomb", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(64) .. i end", LONG_MAX, generous,
     "memory limit reached"},
    {"finalizer loop", "setmetatable({}, {__gc = function() while true do end end})", LONG_MAX, generous,
     "finalizers are not allowed"},
    {"error in a finalizer", "setmetatable({}, {__gc = function() error('late') end})", LONG_MAX, generous,
     "finalizers are not allowed"},
    {"pattern blow-up", "string.rep('a', 30000):find(string.rep('.-', 60) .. 'b')", LONG_MAX, shortBound,
     "time limit reached"},
    {"huge string.rep", "local s = string.rep('x', 1 << 40)", LONG_MAX, generous, "resulting string too large"},
    {"gsub over a large string", "local s = ('a'):rep(2000000) for i = 1, 1000 do s = s:gsub('a', 'a') end",
     LONG_MAX, shortBound, "time limit reached"},
    {"deep recursion", "local function f(n) return f(n + 1) + 1 end f(1)", LONG_MAX, generous,
     "memory limit reached"},
    {"coroutine that never yields back", "coroutine.wrap(function() while true do end end)()",
     fewInstructions, generous, "instruction limit reached"},
    {"resume that swallows the stop",
     "local co = coroutine.create(function() while true do end end) while true do coroutine.resume(co) end",
     fewInstructions, generous, "instruction limit reached"},
    {"pcall that swallows the stop", "while true do pcall(function() while true do end end) end",
     fewInstructions, generous, "instruction limit reached"},
    {"table.insert under a false length",
     "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 0)", LONG_MAX,
     shortBound, "time limit reached"},
    {"table.move of a huge range", "table.move({}, 1, math.maxinteger // 2, 2)", LONG_MAX, shortBound,
     "time limit reached"},
    // Lua calls a message handler from inside the raise, where the hook is off once the error
    // is the runner's stop.
    {"xpcall's handler that never ends", "xpcall(function() error('x') end, function() while true do end end)",
     LONG_MAX, shortBound, "time limit reached"},
    {"xpcall's handler after a stop",
     "xpcall(function() while true do end end, function() while true do end end)", LONG_MAX, shortBound,
     "time limit reached"},
    // Copies of nothing: no allocation, no call, 2^50 times.
    {"string.rep of an empty string", "while true do local s = string.rep('', 2^50) end", LONG_MAX, shortBound,
     "time limit reached"},
    {"string.rep with an empty separator", "while true do local s = string.rep('', 1e9, '') end", LONG_MAX,
     shortBound, "time limit reached"},
    // A coroutine that the stop ended has its hook off: its to-be-closed values must not run.
    {"a stopped coroutine's close that never ends",
     "coroutine.wrap(function() local c <close> = setmetatable({}, {__close = function() while true do end end})"
     " while true do end end)()",
     LONG_MAX, shortBound, "time limit reached"},
    {"a close that never ends",
     "local c <close> = setmetatable({}, {__close = function() while true do end end}) while true do end", LONG_MAX,
     shortBound, "time limit reached"},
    {"an error object's __tostring",
     "local ok, e = pcall(error, setmetatable({}, {__tostring = function() while true do end end})) "
     "local s = tostring(e)",
     LONG_MAX, shortBound, "time limit reached"},
    {"%q over control characters", "local s = ('\\1'):rep(1e6) while true do local q = ('%q'):format(s) end",
     LONG_MAX, shortBound, "time limit reached"},
    {"format of a million escapes", "local f = ('%%'):rep(1e6) while true do local s = f:format() end",
     LONG_MAX, shortBound, "time limit reached"},
    {"table.concat of a large table",
     "local t = {} for i = 1, 1e5 do t[i] = '' end while true do local s = table.concat(t) end", LONG_MAX,
     shortBound, "time limit reached"},
    // Byte loops over a long text: they allocate once, then run without a look at anything.
    {"upper of a long text", "local s = (' '):rep(2e6) while true do local u = s:upper() end", LONG_MAX,
     shortBound, "time limit reached"},
    {"utf8.len of a long text", "local s = (' '):rep(2e6) while true do local n = utf8.len(s) end", LONG_MAX,
     shortBound, "time limit reached"},
    {"utf8.char of many characters",
     "local t = {} for i = 1, 1e5 do t[i] = 0x10FFFF end while true do local s = utf8.char(table.unpack(t)) end",
     LONG_MAX, shortBound, "time limit reached"},
    {"load of a long comment", "local s = ('-- '):rep(1e6) while true do local f = load(s) end", LONG_MAX,
     shortBound, "time limit reached"},
    {"a pack format of a million blanks", "string.packsize((' '):rep(1e6))", LONG_MAX, generous,
     "format too long"},
    // One step of the matcher scans the whole class: 2,000 start positions over a class of a
    // million characters, some 4 billion characters in all.
    {"a long character class", "local s = ('a'):rep(2000):find('[' .. ('b'):rep(1e6) .. ']')", LONG_MAX,
     briefBound, "time limit reached"},
    // The parser makes no call the hook sees, and a chain of 'and' costs it time that grows with the
    // square of its length (some 20 s for 100,000 terms): a reader function's one piece, and a text.
    {"load of a reader function",
     "local d = false local f = load(function() if d then return nil end d = true "
     "return 'local x; return ' .. ('x and '):rep(1e5) .. 'x' end)",
     LONG_MAX, briefBound, "time limit reached"},
    {"load of a long chain", "local f = load('local x; return ' .. ('x and '):rep(1e5) .. 'x')", LONG_MAX,
     briefBound, "time limit reached"},
    // All the open gotos are moved along once for each one that a label resolves.
    {"load of many gotos", "local f = load(('goto L '):rep(32000) .. '::L::')", LONG_MAX, generous,
     "too many goto or break statements to compile"},
    {"a script that compiles long", "local y = " + Repeated("x and ", 100000) + "x", LONG_MAX, briefBound,
     "time limit reached", EReach::Compile},
    {"a script of many breaks", "while x do " + Repeated("break ", 32000) + "end", LONG_MAX, generous,
     "too many goto or break statements to compile", EReach::Compile},
    // The call must reach its results, so it is given the generous limit: what ends it is the
    // count of its results (the reason), not the time a loaded machine takes to build them.
    {"results that share one table and text", kSharedResults, LONG_MAX, generous,
     "results too large: more than 262144 entries or 32 MB", EReach::Results},
};

class HostileScripts : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileScripts, EndsAtEveryEntryWhileAnotherCallerIsServed)
{
    const THostileCase& c = GetParam();
    const int fd = vqxtest::BindOwnTraceSocket(120000);
    ASSERT_GE(fd, 0);
    for (const TEntryCase& entry : kEntries) {
        if (c.Reach == EReach::Results &&
            (entry.Entry == EEntry::Load || entry.Entry == EEntry::BeforeGroup || entry.Entry == EEntry::AfterGroup))
            continue;  // they take no results
        SCOPED_TRACE(std::string(c.Name) + " in " + entry.Function);
        SkipEarlierTraceLines(fd);
        TScriptRunner r(luarun::TraceScriptLine);
        r.SetLimits(c.Instructions, c.Time);
        const std::string script = HostileScript(entry.Entry, c.Body);
        bool passed = true;
        std::atomic<bool> calling{false};
        SteadyClock::duration took{};
        std::thread hostile([&] {
            calling = true;
            const auto t0 = SteadyClock::now();
            passed = RunEntry(r, entry.Entry, script);
            took = SteadyClock::now() - t0;
        });
        // The second caller comes once the hostile call is on its way: it waits for the runner
        // (a call that came first would only leave the case weaker, never failing).
        ASSERT_TRUE(vqxtest::WaitFor([&] { return calling.load(); }, 60000));
        // At load the whole script fails, for every caller; else the plain function serves.
        const std::string plain = RunPlain(r, entry.Entry, script);
        hostile.join();
        EXPECT_FALSE(passed);
        // What ended the call is its reason (the trace line below). A stop at the time limit
        // comes no sooner than the limit: the limit counts the call's processor time, which grows
        // no faster than the wall clock (and a hostile call compiles and runs its own script,
        // whatever the other caller met). The wall clock's backstop only keeps a body that
        // nothing stops from holding the program.
        if (std::string(c.Says) == "time limit reached") {
            EXPECT_GE(took, c.Time) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
        }
        EXPECT_LT(took, kBackstop) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
        // A script that cannot compile fails every caller.
        const bool allFail = entry.Entry == EEntry::Load || c.Reach == EReach::Compile;
        if (entry.Entry == EEntry::IOData)
            EXPECT_EQ(plain, allFail ? "read_items 0" : "read_items 1");
        else
            EXPECT_EQ(plain, allFail ? "io_data" : "io_data 42");
        const std::string line = vqxtest::ReceiveTraceLine(
            fd, std::string("script error in ") + (c.Reach == EReach::Compile ? "load" : entry.Function));
        // Results have no line of their own.
        EXPECT_NE(line.find(c.Reach == EReach::Results ? "of inline script : results"
                                                       : "of inline script : script:2: "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(c.Says), std::string::npos) << line;
        // The runner is unharmed: a normal script on it works.
        r.SetLimits(luarun::kMaxInstructions, generous);
        EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
    }
    vqxtest::UnbindOwnTraceSocket(fd);
}


INSTANTIATE_TEST_SUITE_P(LuaRunner, HostileScripts, ::testing::ValuesIn(kHostileCases), CaseName<THostileCase>);

// The library functions the sandbox replaces give what Lua's own give: the expected text is
// what Lua 5.4's own library prints for the same lines (run as chunk "script"). In this process
// Lua prints a real number through the C library, in the locale the desktop gave the process.
TEST(LuaRunner, TheReplacedFunctionsGiveLuasOwnResults)
{
    char pi[16];
    std::snprintf(pi, sizeof pi, "%5.2f", 3.14159);
    const std::string script = R"lua(local out = {}
local function put(...) for i = 1, select('#', ...) do out[#out + 1] = tostring((select(i, ...))) end end
put(xpcall(function(a, b) return a + b end, error, 1, 2))
put(xpcall(error, function(m) return "handled " .. m end, "x"))
put(xpcall(function() error({code = 7}) end, function(e) return e.code end))
put(xpcall(function() error("x", 0) end, function(m) error("again") end))
put(xpcall(function() local t = nil; return t.x end, function(m) return "h:" .. m end))
put(pcall(xpcall, function() end))
local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
put(co(1), co(10))
put(pcall(co))
put(pcall(coroutine.wrap(function() error("boom", 0) end)))
put(pcall(coroutine.wrap(function() error("boom") end)))
put(select(2, pcall(coroutine.wrap(function() error({}) end))) ~= nil)
local closed = 0
put(pcall(coroutine.wrap(function() local c <close> = setmetatable({}, {__close = function() closed = closed + 1 end}) error("late", 0) end)))
put(closed)
put(string.rep("", 5), string.rep("ab", 3, ","), string.rep("", 3, "-"), string.rep("x", 0), string.rep("x", -1), string.rep("ab", 1, ","))
put(pcall(string.rep, "x", 1 << 40))
put(string.format("%5.2f|%d|%s|%q|%%|%x|%-3s|%c", 3.14159, 42, "hi", "a\n\"b\1" .. "2\0", 255, "z", 65))
put(string.format("%q|%q|%q", 1/0, 7, math.mininteger))
put(pcall(string.format, "%d", "x"))
put(pcall(string.format, "%d %d", 1))
put(pcall(function() return ("%d"):format(1.5) end))
put(pcall(function() return string.format("%d", 1.5) end))
put(pcall(function() return string.format("%y", 1) end))
put(pcall(function() return string.format("%5q", "a") end))
put(pcall(string.format, "%"))
put(pcall(string.format, "%s", setmetatable({}, {__tostring = function() return "T" end})))
put(pcall(string.format, "%s", setmetatable({}, {__tostring = function() error("own", 0) end})))
put(table.concat({1, "b", 3}, "-"), table.concat({}, "x"), table.concat({"a", "b", "c"}, "", 2, 3), table.concat({"a"}, ",", 3, 2))
put(pcall(table.concat, {1, {}, 3}))
put(("aBc1Z"):upper(), ("aBc"):lower(), ("abc"):reverse(), (""):reverse())
put(utf8.len("häß€"), utf8.len("häß€", 3), utf8.len("ab\xffc"), utf8.len("\xed\xa0\x80"), utf8.len("\xed\xa0\x80", 1, -1, true))
put(pcall(utf8.len, "abc", 5))
put(utf8.char(72, 228, 8364, 0x10FFFF, 0x7FFFFFFF) == "H\u{E4}\u{20AC}\u{10FFFF}\u{7FFFFFFF}", utf8.char())
put(pcall(utf8.char, 65, -1))
put(string.unpack("<i2 i2", string.pack("<i2 i2", 258, -2)), string.packsize("i4 i8"))
put(pcall(string.pack, "i4", "x"))
put(pcall(function() return string.pack("y", 1) end))
put(pcall(string.packsize, "s"))
put(load("return 1 + 1")(), load("syntax error here"), type(load(function() return nil end)))
local parts = {"return ", "40 ", "+ 2"}
put(load(function() return table.remove(parts, 1) end)())
put(select(2, load("x = = 1")), select(2, load("x = = 1", "=named")))
result = table.concat(out, "|"))lua"
                               "\nfunction io_data(r, m) return {{true, 0, 0, '', result}} end";
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    TTList<TDAQDataLua*> list;
    r.GetIOData(0, script.c_str(), nullptr, &list, 0, "");
    ASSERT_EQ(list.Count, 1) << r.LastError();
    EXPECT_EQ(std::string(list.Items[0]->Unit),
                 "true|3|false|handled x|false|7|false|error in error handling|"
                 "false|h:script:7: attempt to index a nil value (local 't')|"
                 "false|bad argument #2 to 'xpcall' (function expected, got no value)|"
                 "2|20|false|cannot resume dead coroutine|false|boom|false|script:13: boom|true|false|late|1|"
                 "|ab,ab,ab|--|||ab|false|resulting string too large|" +
                 std::string(pi) + "|42|hi|\"a\\\n\\\"b\\0012\\0\"|%|ff|z  |A|1e9999|7|0x8000000000000000|"
                 "false|bad argument #2 to 'string.format' (number expected, got string)|"
                 "false|bad argument #3 to 'string.format' (no value)|"
                 "false|script:24: bad argument #1 to 'format' (number has no integer representation)|"
                 "false|script:25: bad argument #2 to 'format' (number has no integer representation)|"
                 "false|script:26: invalid conversion '%y' to 'format'|"
                 "false|script:27: specifier '%q' cannot have modifiers|"
                 "false|bad argument #2 to 'string.format' (no value)|true|T|false|own|"
                 "1-b-3||bc||false|invalid value (table) at index 2 in table for 'concat'|"
                 "ABC1Z|abc|cba||4|nil|nil|nil|1|false|bad argument #2 to 'utf8.len' (initial position out of bounds)|"
                 "true||false|bad argument #2 to 'utf8.char' (value out of range)|258|12|"
                 "false|bad argument #2 to 'string.pack' (number expected, got string)|"
                 "false|script:40: invalid format option 'y'|"
                 "false|bad argument #1 to 'string.packsize' (variable-length format)|2|nil|function|42|"
                 "[string \"x = = 1\"]:1: unexpected symbol near '='|named:1: unexpected symbol near '='");
    for (TDAQDataLua* d : list)
        std::free(d);
}

// A stopped call leaves nothing for the next: a coroutine that the stop ended, kept in a global,
// would close its to-be-closed values with the hook off. The next call starts from the script
// anew, and is stopped again at its own deadline.
TEST(LuaRunner, AStoppedCallLeavesNothingForTheNextCall)
{
    using std::chrono::milliseconds;
    const milliseconds deadline(200);
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(LONG_MAX, deadline);
    const char* script = R"(function read_items()
        if co then coroutine.close(co) return {{3, 1, 1, {0}}} end
        co = coroutine.create(function()
            local c <close> = setmetatable({}, {__close = function() while true do end end})
            while true do end
        end)
        coroutine.resume(co)
    end)";
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        const auto t0 = SteadyClock::now();
        EXPECT_EQ(r.ReadItems(1, 0, script), 0);
        const auto took = SteadyClock::now() - t0;
        // Stopped by the time limit, after a deadline of its own (no stop left over from the
        // call before ends it sooner); a close run with the hook off never ends, which the
        // backstop tells.
        EXPECT_NE(r.LastError().find("time limit reached"), std::string::npos) << r.LastError();
        EXPECT_GE(took, deadline) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
        EXPECT_LT(took, kBackstop) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
    }
    r.SetLimits(luarun::kMaxInstructions, milliseconds(120000));
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
}

// An error object that is no text is named as such: its own __tostring, script code, is not run
// outside the call's bound.
TEST(LuaRunner, AnErrorObjectIsNotTurnedIntoTextByItsOwnMetamethod)
{
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(LONG_MAX, std::chrono::milliseconds(120000));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.ReadItems(1, 0,
                          "function read_items()\n"
                          "error(setmetatable({}, {__tostring = function() while true do end end}))\n"
                          "end"),
              0);
    // The reason tells that __tostring was not run (it would loop until the call's limit); the
    // wall clock only keeps a hang from holding the run.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kBackstop);
    EXPECT_EQ(r.LastError(), "error object");
}

// An error text of a megabyte, raised or quoted by the parser, reaches the caller and the trace
// cut to its first 1024 bytes.
TEST(LuaRunner, ALongErrorTextIsCut)
{
    const struct {
        const char* Name;
        std::string Script;
        const char* Starts;
        const char* Ends;  // bytes 1021 to 1027
    } cases[] = {
        {"raised", "function read_items()\nerror(('x'):rep(1e6))\nend", "script:2: xxxx", "xxxx..."},
        {"quoted by the parser", "function read_items() end\nlocal s = \"" + std::string(1000000, 'y') + "\\q\"",
         "script:2: invalid escape sequence near '\"yyyy", "yyyy..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptRunner r(luarun::TraceScriptLine);
        r.SetLimits(luarun::kMaxInstructions, std::chrono::milliseconds(120000));
        EXPECT_EQ(r.ReadItems(1, 0, c.Script.c_str()), 0);
        EXPECT_EQ(r.LastError().size(), 1027u);
        EXPECT_EQ(r.LastError().rfind(c.Starts, 0), 0u) << r.LastError().substr(0, 40);
        EXPECT_EQ(r.LastError().substr(1020), c.Ends);
    }
}

// A value source of the parameter copy that does not answer until told: the call that asked
// for it holds the runner, out of reach of any stop.
struct TStuckSource {
    std::atomic<bool> Inside{false};
    std::atomic<bool> Go{false};
    static bool ValueOf(void* self, int, int64_t*)
    {
        auto* s = static_cast<TStuckSource*>(self);
        s->Inside = true;
        vqxtest::WaitFor([s] { return s->Go.load(); }, 60000);
        return false;
    }
};

const char* const kCopyScript =
    "function write_steps(v) return {} end function read_items() return {{3, 1, 1, {0}}} end";

// A call that cannot be stopped breaks the runner: the caller that waits for it gives up once the
// call has held the runner past every bound, and every later caller is refused at once, traced.
TEST(LuaRunner, ACallThatCannotBeStoppedBreaksTheRunner)
{
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    SkipEarlierTraceLines(fd);
    using std::chrono::milliseconds;
    const milliseconds limit(100);
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, limit);
    TStuckSource source;
    r.OnValueOf = TLuaRunner::TValueOf(&TStuckSource::ValueOf, &source);
    std::thread stuck([&] { EXPECT_EQ(r.WriteItems(1, 0, kCopyScript), 0); });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return source.Inside.load(); }, 60000));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.ReadItems(1, 0, kCopyScript), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 2 * limit) << "a busy runner is waited for";
    EXPECT_TRUE(r.Broken());
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script runner broken: a call has held it for"), "<nothing>");
    // Every later caller, on any thread, is refused without waiting: with the limit now a minute,
    // a caller that waited out a hold's bound (20 times the limit) would be held far past the
    // backstop.
    r.SetLimits(luarun::kMaxInstructions, milliseconds(60000));
    for (int caller = 0; caller < 2; ++caller) {
        SCOPED_TRACE(caller);
        int got = -1;
        std::chrono::steady_clock::duration took{};
        std::thread later([&] {
            const auto t1 = std::chrono::steady_clock::now();
            got = r.ReadItems(1, 0, kCopyScript);
            took = std::chrono::steady_clock::now() - t1;
        });
        later.join();
        EXPECT_EQ(got, 0);
        EXPECT_LT(took, kBackstop);
        const std::string line = vqxtest::ReceiveTraceLine(fd, "script runner broken: read_items not run");
        EXPECT_NE(line, "<nothing>");
    }
    EXPECT_STREQ(r.ScriptError(), "script runner broken: a call did not end");
    source.Go = true;
    stuck.join();
    EXPECT_EQ(r.ReadItems(1, 0, kCopyScript), 0) << "broken for good";
    vqxtest::UnbindOwnTraceSocket(fd);
}

// A call that a busy machine gives little of a core holds the runner past the bound a waiting
// caller puts on a hold, yet it is no call that cannot be stopped: its thread's waits for a
// processor do not count. Here the holder runs at the lowest priority on one core beside two busy
// loops (under 1% of the core), so its 50 ms of processor time take several times the 3 s that
// the waiter allows a hold on the wall clock. The waiter is served after it, and the runner stays
// whole.
TEST(LuaRunner, AStarvedCallIsWaitedForAndLeavesTheRunnerWhole)
{
    EXPECT_EQ(vqxtest::RunCaseOnOneCore("LuaRunner.DISABLED_AStarvedCallIsWaitedForAndLeavesTheRunnerWholeInChild", 300),
              0);
}

TEST(LuaRunner, DISABLED_AStarvedCallIsWaitedForAndLeavesTheRunnerWholeInChild)
{
    using std::chrono::milliseconds;
    const milliseconds limit(50);
    const auto holdBound = 2 * 10 * limit + milliseconds(2000);
    // The stop's reason comes by the trace: the runner's last error is the next caller's by then.
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(LONG_MAX, limit);
    ASSERT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
    const vqxtest::TBusyLoops busy(2);
    ASSERT_EQ(busy.Running(), 2);
    // The copy asks for its values inside its hold: the waiter comes once the hold has begun.
    struct TSeenSource {
        std::atomic<bool> Inside{false};
        static bool ValueOf(void* self, int, int64_t*)
        {
            static_cast<TSeenSource*>(self)->Inside = true;
            return false;
        }
    } source;
    r.OnValueOf = TLuaRunner::TValueOf(&TSeenSource::ValueOf, &source);
    std::chrono::steady_clock::duration held{};
    std::thread starved([&] {
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19), 0);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.WriteItems(1, 0,
                               "function write_steps(v) while true do end end "
                               "function read_items() return {{3, 1, 1, {0}}} end"),
                  0);
        held = std::chrono::steady_clock::now() - t0;
    });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return source.Inside.load(); }, 60000));
    const int served = r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end");
    const std::string servedError = r.LastError();
    starved.join();
    const std::string stopped = vqxtest::ReceiveTraceLine(fd, "script error in write_steps");
    EXPECT_NE(stopped.find("time limit reached"), std::string::npos) << stopped;
    EXPECT_GT(held, holdBound) << "the case made no starved hold: "
                               << std::chrono::duration_cast<milliseconds>(held).count() << " ms";
    EXPECT_EQ(served, 1) << servedError;
    EXPECT_FALSE(r.Broken());
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
    vqxtest::UnbindOwnTraceSocket(fd);
}

// What a script returns is read raw: metamethods of its tables would run outside any call.
TEST(LuaRunner, ResultsAreReadWithoutRunningTheirMetamethods)
{
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, std::chrono::milliseconds(120000));
    const char* script = R"(
        local trap = {__index = function() while true do end end, __len = function() while true do end end}
        setmetatable(_G, trap)
        function read_items() return setmetatable({{3, 5, 1, setmetatable({0}, trap)}}, trap) end
        function io_groups(a) return setmetatable({}, trap) end)";
    r.LoadScript(0, script);
    EXPECT_EQ(r.ReadItemsFlag, 1);
    EXPECT_EQ(r.WriteItemsFlag, 0) << "a missing global is looked up raw";
    EXPECT_EQ(r.ReadItems(1, 0, script), 1);
    TTList<int> addresses;
    EXPECT_EQ(r.StartGroups(1, 0, &addresses, script), 0);
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {5, 'x'} end"), 0);
    EXPECT_NE(r.LastError().find("read 1"), std::string::npos) << r.LastError();
}

// The pattern and table functions are the sandbox's own: the results are those of Lua's own
// library for the same script.
TEST(LuaRunner, PatternFunctionsKeepTheirResults)
{
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, kSoundCallMs);
    const char* script = R"lua(
        local out = {}
        local function put(...) for _, v in ipairs({...}) do out[#out + 1] = tostring(v) end end
        put(("key = value"):find("(%w+)%s*=%s*(%w+)"))
        put(("a.b"):find(".", 1, true))
        put(("hello"):find("l"))
        put(("x"):find("y"))
        put(("THE (quick) fox"):find("%((%a+)%)"))
        put(("f(a(b)c)d"):match("%b()"))
        put(("THE quick"):match("%f[%a]%a+", 4))
        put(("2024-01-31"):match("^(%d+)-(%d+)-(%d+)$"))
        put(("abc"):match("()b()"))
        put(("aaa"):match("a-$"))
        put(("[x]"):match("[]x[]+"))
        put(("abcabc"):match("(a)(b)c%1%2"))
        put(("hello world"):gsub("o", "0"))
        put(("hello world"):gsub("(%w+)", "<%1>"))
        put(("abc"):gsub("", "-"))
        put(("abc"):gsub("%w", {a = "1", b = false}))
        put(("abc"):gsub("%w", function(c) if c == "c" then return "3" end end))
        put(("a,b,,c"):gsub(",", ";", 2))
        put(("x y z"):gsub("^%a", "_"))
        for k, v in ("a=1, b=2"):gmatch("(%w+)=(%w+)") do put(k .. v) end
        for w in ("one two"):gmatch("%a+", 4) do put(w) end
        put(pcall(string.find, "a", "[a"))
        put(pcall(string.gsub, "a", "a", "%2"))
        function read_items() return {} end
        result = table.concat(out, "|")
        local t = {3, 1, 2} table.sort(t) table.insert(t, 1, 0) table.insert(t, 9)
        put(table.remove(t, 2), table.concat(t, ","), table.concat(table.move({1, 2, 3}, 1, 3, 2), ","))
        result2 = out[#out - 2] .. "|" .. out[#out - 1] .. "|" .. out[#out]
        function io_data(r, m) return {{true, 0, 0, "", result}, {true, 0, 0, "", result2}} end)lua";
    TTList<TDAQDataLua*> list;
    r.GetIOData(0, script, nullptr, &list, 0, "");
    ASSERT_EQ(list.Count, 2) << r.LastError();
    EXPECT_STREQ(list.Items[0]->Unit,
                 "1|11|key|value|2|2|3|3|5|11|quick|(a(b)c)|quick|2024|01|31|2|3|aaa|[x]|a|b|"
                 "hell0 w0rld|2|<hello> <world>|2|-a-b-c-|4|1bc|3|ab3|3|a;b;,c|2|_ y z|1|a1|b2|two|"
                 "false|malformed pattern (missing ']')|false|invalid capture index %2");
    EXPECT_STREQ(list.Items[1]->Unit, "1|0,2,3,9|1,1,2,3");
    for (TDAQDataLua* d : list)
        std::free(d);
}


// A description whose script is hostile loads without it, and the message panel says why.
TEST(LuaRunner, AHostileScriptIsReportedAndTheDescriptionLoadsWithoutIt)
{
    const TProgramWithRunner program;
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    const std::string path = program.Write(
        "gc.dev", mbtest::Params("<LUA>" + QByteArray("function read_items() return {} end\n"
                                                      "setmetatable({}, {__gc = function() while true do end end})")
                                               .toBase64()
                                               .toStdString() +
                                 "</LUA>"));
    TDeviceXML entry;
    entry.Trace = &trace;
    ASSERT_TRUE(entry.Load(path));
    ASSERT_TRUE(mbtest::ProbesAnswered(entry));
    TDeviceBase* d = entry.FirstBase();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->LuaReadItems);
    EXPECT_EQ(d->LuaRunner, nullptr);
    ASSERT_EQ(panel.Lines.size(), 1u);
    // A warning: the reason, then what to do.
    EXPECT_EQ(panel.Lines[0].rfind("3||", 0), 0u) << panel.Lines[0];
    EXPECT_NE(panel.Lines[0].find("gc.dev : loaded without its script: script:2: finalizers are not allowed. Its units "
                                  "read, write and run by the description alone; mend the script, then open the "
                                  "project again (or add the device again)|"),
              std::string::npos)
        << panel.Lines[0];
}

// A description whose script takes long to compile loads without it, the compile ended at the
// bound of one call (set short for this process) off the main thread, and the message panel says
// why.
TEST(LuaRunner, AScriptThatCompilesLongIsReportedAndTheDescriptionLoadsWithoutIt)
{
    const TProgramWithRunner program;
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    // Some 20 s of the parser's time when nothing ends it.
    std::string script = "function read_items() return {} end\nlocal y = ";
    for (int i = 0; i < 100000; ++i)
        script += "x and ";
    script += "x";
    const std::string path = program.Write(
        "chain.dev", mbtest::Params("<LUA>" + QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA>"));
    ASSERT_EQ(setenv("VQX_SCRIPT_TIME_MS", "100", 1), 0);
    TDeviceXML entry;
    entry.Trace = &trace;
    const auto t0 = SteadyClock::now();
    const bool loaded = entry.Load(path);
    const auto loadTook = SteadyClock::now() - t0;
    ASSERT_TRUE(loaded);
    // The probe's runner takes its limit beside the main thread: kept until it has answered.
    ASSERT_TRUE(mbtest::ProbesAnswered(entry));
    const auto answeredAfter = SteadyClock::now() - t0;
    unsetenv("VQX_SCRIPT_TIME_MS");
    // The whole compile runs for many times the limit: the main thread is not held for it, and the limit ended
    // it (the panel's reason below), no sooner than the limit's own time.
    EXPECT_LT(loadTook, kBackstop) << std::chrono::duration_cast<milliseconds>(loadTook).count() << " ms";
    EXPECT_GE(answeredAfter, milliseconds(100));
    TDeviceBase* d = entry.FirstBase();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->LuaSource, 2);
    EXPECT_FALSE(d->LuaReadItems);
    EXPECT_EQ(d->LuaRunner, nullptr);
    ASSERT_EQ(panel.Lines.size(), 1u);
    EXPECT_NE(panel.Lines[0].find("chain.dev : loaded without its script: script:2: time limit reached"),
              std::string::npos)
        << panel.Lines[0];
}

// How much of the address space the process holds now, in bytes (VmSize).
size_t AddressSpaceInUse()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// Results that expand far past the memory left fail their call, traced, and the program goes on:
// the entry runs in a child process whose address space may grow by 768 MB only. Prints the
// call's error and ends with 0 when the call failed and nothing was handed out.
void RunSharedResultsUnderALimit(EEntry e)
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + (size_t{768} << 20);
    if (limit.rlim_cur <= (size_t{768} << 20) || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(3);
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, std::chrono::milliseconds(60000));
    const std::string script = HostileScript(e, kSharedResults);
    const bool passed = RunEntry(r, e, script);
    std::fprintf(stderr, "%s\n", r.LastError().c_str());
    std::fflush(stderr);
    _exit(passed ? 1 : 0);
}

TEST(LuaRunner, OversizedResultsFailTheCallUnderALimitedAddressSpace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A shared table, and a shared text (each child process starts the whole test program anew).
    for (const TEntryCase& entry : {kEntries[1], kEntries[6]}) {
        SCOPED_TRACE(entry.Function);
        EXPECT_EXIT(RunSharedResultsUnderALimit(entry.Entry), ::testing::ExitedWithCode(0),
                    "results too large: more than 262144 entries or 32 MB");
    }
}

// The real runner library behind a description: a script that never ends leaves the
// description loaded without flags, and units that share it share one runner.
TEST(LuaRunner, TheDescriptionLoadsWhateverItsScriptDoes)
{
    const TProgramWithRunner program;
    const auto b64 = [](const char* s) { return QByteArray(s).toBase64().toStdString(); };
    {
        auto entry = mbtest::LoadEntry(program.Write(
            "hang.dev", mbtest::Params("<LUA>" + b64("function read_items() return {} end while true do end") + "</LUA>")));
        ASSERT_TRUE(entry);
        TDeviceBase* d = entry->FirstBase();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->LuaSource, 2);
        EXPECT_FALSE(d->LuaReadItems);
        EXPECT_EQ(d->LuaDll, nullptr);
    }
    // A load of its own: the last one's probe time ended with the event loop's turn.
    QCoreApplication::processEvents();
    auto entry = mbtest::LoadEntry(program.Write(
        "ok.dev", mbtest::Params("<LUA>" + b64("function io_data(r, m) return {} end "
                                               "function read_items() return {{3, 0, 1, {0}}} end") + "</LUA>")));
    ASSERT_TRUE(entry);
    TDeviceBase* d = entry->FirstBase();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->LuaReadItems);
    EXPECT_TRUE(d->LuaDAQRun);
    // Two units start their run on the shared description; the first to stop keeps it for the other.
    // The library is opened once (one handle, the description's; the handles are counted by the
    // model library's own loader) and let go by the last user.
    EXPECT_EQ(d->LuaDll, nullptr) << "the load's probe let go of it";
    d->SetLuaDll(true);
    TLuaRunner* shared = d->LuaRunner;
    void* const handle = d->LuaDll;
    ASSERT_TRUE(shared);
    ASSERT_TRUE(handle);
    d->SetLuaDll(true);
    EXPECT_EQ(d->LuaRunner, shared);
    EXPECT_EQ(d->LuaDll, handle);
    d->SetLuaDll(false);
    EXPECT_EQ(d->LuaRunner, shared) << "still used by the other unit";
    EXPECT_EQ(d->SetLuaReadItems(true), 1);
    EXPECT_EQ(d->LuaDll, handle);
    EXPECT_EQ(d->SetLuaReadItems(false), 0);
    EXPECT_EQ(d->LuaRunner, shared) << "the read run let go of its own load only";
    d->SetLuaDll(false);
    EXPECT_EQ(d->LuaRunner, nullptr);
    EXPECT_EQ(d->LuaDll, nullptr);
    d->SetLuaDll(false);  // an unpaired free does nothing
    EXPECT_EQ(d->LuaUsers, 0);
}

// A caller that never answers from its own value closure holds no other caller of the runner:
// the values are asked for before the runner is held.
TEST(LuaRunner, ACallerStuckInItsOwnClosureHoldsNoOtherCaller)
{
    const TProgramWithRunner program;
    const std::string lua = "<LUA>" + QByteArray(kCopyScript).toBase64().toStdString() + "</LUA>";
    auto entry = mbtest::LoadEntry(program.Write("copy.dev", mbtest::Params(lua)));
    ASSERT_TRUE(entry);
    TDeviceBase* d = entry->FirstBase();
    ASSERT_TRUE(d);
    d->SetLuaDll(true);
    TLuaRunner* runner = d->LuaRunner;
    ASSERT_TRUE(runner);
    TStuckSource source;
    runner->OnValueOf = TLuaRunner::TValueOf(&TStuckSource::ValueOf, &source);
    std::thread stuck([&] { runner->WriteItems(1, 0, kCopyScript); });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return source.Inside.load(); }, 60000));
    EXPECT_EQ(runner->ReadItems(1, 0, kCopyScript), 1) << "served while the other caller is stuck";
    EXPECT_FALSE(runner->Broken());
    EXPECT_EQ(d->SetLuaReadItems(true), 1);
    EXPECT_EQ(d->LuaRunner, runner);
    EXPECT_EQ(d->SetLuaReadItems(false), 0);
    source.Go = true;
    stuck.join();
    d->SetLuaDll(false);
    EXPECT_EQ(d->LuaRunner, nullptr);
}

// The sample description beside the programs links its script; the script's reads come back
// through the real runner library.
TEST(LuaRunner, TheSampleScriptMeterReadsThroughItsLinkedScript)
{
    vqx::SetProgramFolder(std::string(VQX_BIN_DIR) + "/");
    auto entry = mbtest::LoadEntry(std::string(VQX_BIN_DIR) + "/Device/ScriptMeter.dev");
    ASSERT_TRUE(entry);
    TDeviceBase* d = entry->FirstBase();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->LuaSource, 1);
    EXPECT_TRUE(d->LuaReadItems);
    EXPECT_FALSE(d->LuaWriteItems);
    EXPECT_EQ(d->SetLuaReadItems(true), 1);
    TReadRecorder rec;
    rec.Bind(*d->LuaRunner);
    d->LuaRunner->ReadItem(0, 0);
    EXPECT_EQ(rec.Log, "next 0:3/2/4;");
    EXPECT_EQ(d->SetLuaReadItems(false), 0);
    EXPECT_EQ(d->LuaRunner, nullptr);
    vqx::SetProgramFolder({});
}

// The editor shows the script as it is; only a script that came from a file can be saved.
// Each device entry binds the editor library's three exports and lets go of it when it goes; a
// library without them is refused and leaves the bound exports as they were.
TEST(LuaEditor, TheLibraryIsBoundWithEachEntryAndLetGoWithIt)
{
    const mbtest::TDevFolder program;
    const mbtest::TDevFolder other;
    for (const std::string& folder : {program.Folder, other.Folder})
        std::filesystem::create_directories(folder + "Plugin");
    const std::string library = program.Folder + "Plugin/VqxLuaEdit.so";
    std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/VqxLuaEdit.so", library);
    std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so",
                               other.Folder + "Plugin/VqxLuaEdit.so");
    vqx::SetProgramFolder(program.Folder);
    // The handles are counted by the model library's own loader (the model is a shared library
    // with its own copy of the SDK), and given back to the same one: the count it keeps of the
    // editor comes back to none however often an entry comes and goes.
    const int before = LuaDllHandles(library.c_str());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            TDeviceXML entry;
            EXPECT_NE(entry.LuaEditModule, nullptr);
            EXPECT_TRUE(EditLuaScriptText && EditLuaScriptFile && DeleteLuaSynEdit);
            TDeviceXML second;
            EXPECT_EQ(second.LuaEditModule, entry.LuaEditModule) << "one library, opened again";
            EXPECT_EQ(LuaDllHandles(library.c_str()), before + 2);
        }
        EXPECT_EQ(LuaDllHandles(library.c_str()), before);
    }
    const TEditLuaScriptText bound = EditLuaScriptText;
    vqx::SetProgramFolder(other.Folder);
    {
        TDeviceXML entry;
        EXPECT_EQ(entry.LuaEditModule, nullptr) << "the runner library has no editor exports";
    }
    EXPECT_EQ(EditLuaScriptText, bound);
    vqx::SetProgramFolder({});
}

TEST(LuaEditor, ShowsTheScriptAndSavesOnlyToItsFile)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("io.lua", "function read_items()\n  return {}\nend\n");
    luarun::TfrmLuaEdit text(QStringLiteral("return 1"), QString());
    EXPECT_FALSE(text.btnSave->isEnabled());
    EXPECT_FALSE(text.Save());

    luarun::TfrmLuaEdit file(QStringLiteral("function read_items()\n  return {}\nend\n"), QString::fromStdString(path));
    file.show();
    EXPECT_TRUE(file.btnSave->isEnabled());
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(file.grab().save(shots + "/lua_script_editor.png"));
    file.Editor->setPlainText(QStringLiteral("-- edited\n"));
    file.btnSave->click();
    EXPECT_EQ(file.result(), QDialog::Accepted);
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("-- edited\n"));
}

// A script with lines past 10000 characters (a 4 MiB one-line script) is shown with those lines
// cut at 10000 characters and a mark, read-only, with a line that says so, and cannot be saved
// over its file: what is shown is not the script. Lines up to the bound are shown whole.
TEST(LuaEditor, LinesPastTheBoundAreShownCutAndTheScriptReadOnly)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("long.lua", "-- kept\n");
    const QString atBound = QString(10000, QChar('a'));
    const QString huge = QStringLiteral("x = '") + QString((4 << 20) - 6, QChar('y')) + QStringLiteral("'");
    struct TCase {
        const char* Name;
        QString Text;
        QString Shown;  // empty: the text as it is
        int Cut;
    };
    const TCase cases[] = {
        {"a line at the bound", QStringLiteral("-- a\n") + atBound + QStringLiteral("\nend\n"), QString(), 0},
        {"one 4 MiB line", huge, QStringLiteral("x = '") + QString(9995, QChar('y')) + QStringLiteral(" \u2026"), 1},
        {"two long lines among short ones",
         QStringLiteral("-- a\n") + atBound + QStringLiteral("b\n-- c\n") + atBound + QStringLiteral("cc\n"),
         QStringLiteral("-- a\n") + atBound + QStringLiteral(" \u2026\n-- c\n") + atBound + QStringLiteral(" \u2026\n"),
         2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        luarun::TfrmLuaEdit editor(c.Text, QString::fromStdString(path));
        editor.show();
        EXPECT_EQ(editor.Editor->toPlainText(), c.Shown.isEmpty() ? c.Text : c.Shown);
        EXPECT_EQ(editor.Editor->isReadOnly(), c.Cut > 0);
        EXPECT_EQ(editor.btnSave->isEnabled(), c.Cut == 0);
        EXPECT_EQ(editor.lblCut->isVisible(), c.Cut > 0);
        if (c.Cut) {
            EXPECT_EQ(editor.lblCut->text(), QString::number(c.Cut) +
                                                 QStringLiteral(" line(s) longer than 10000 characters are shown cut; "
                                                                "the script is shown read-only and cannot be saved here."));
            EXPECT_FALSE(editor.Save());
        }
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("-- kept\n"));
}

// A save onto a disk that fills on the way keeps the script that was there, leaves the editor
// open and tells the operator.
TEST(LuaEditor, ASaveOntoAFullDiskKeepsTheOldScriptAndTellsTheOperator)
{
    const mbtest::TDevFolder folder;
    const std::string old = "function read_items()\n  return {}\nend\n";
    const std::string path = folder.Write("io.lua", old);
    luarun::TfrmLuaEdit editor(QString::fromStdString(old), QString::fromStdString(path));
    editor.show();
    editor.Editor->setPlainText(QString(200, QChar('x')));
    {
        const fixture::TFileSizeLimit full(16);
        editor.btnSave->click();
    }
    EXPECT_NE(editor.result(), QDialog::Accepted);
    EXPECT_TRUE(editor.isVisible());
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), old);
    const QFileInfo info(f);
    EXPECT_EQ(info.dir().entryList({"io.lua*"}, QDir::Files | QDir::Hidden), QStringList{"io.lua"});
    TfrmMsg* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
            box = b;
    ASSERT_TRUE(box) << "the failed save is not told";
    EXPECT_TRUE(box->findChild<QLabel*>("lbMsg")->text().contains(QString::fromStdString(path)));
    box->close();
}

}  // namespace
