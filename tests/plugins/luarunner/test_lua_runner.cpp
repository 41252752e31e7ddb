// The script runner over Lua: what a script's globals make of the five flags, the reads and
// writes it hands out, and scripts that try to leave the sandbox or never end: each is stopped,
// traced with its line, and fails only its own operation.
#include "MbDeviceTestSupport.h"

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
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>
#include <time.h>

using namespace mbdev;
using luarun::TScriptRunner;

namespace {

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

// The processor time the calling thread has used so far.
std::chrono::nanoseconds ThreadCpuTime()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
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
    const int fd = vqxtest::BindOwnTraceSocket(3000);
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
        // In the processor time of the call (the runner runs on its caller's thread): a loaded
        // machine stretches the wall clock, not this.
        const auto t0 = ThreadCpuTime();
        EXPECT_EQ(r.ReadItems(1, 0, script.c_str()), 0);
        EXPECT_LT(ThreadCpuTime() - t0, std::chrono::seconds(20));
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

// Where a hostile body can sit: each entry of the runner that runs script code. The body is on
// line 2 of the script; the entry's own function is named first.
enum class EEntry { Load, ReadItems, WriteSteps, IOGroups, BeforeGroup, AfterGroup, IOData };

struct TEntryCase {
    EEntry Entry;
    const char* Function;  // as the trace line names it
};

const TEntryCase kEntries[] = {
    {EEntry::Load, "load"},
    {EEntry::ReadItems, "read_items"},
    {EEntry::WriteSteps, "write_steps"},
    {EEntry::IOGroups, "io_groups"},
    {EEntry::BeforeGroup, "before_group"},
    {EEntry::AfterGroup, "after_group"},
    {EEntry::IOData, "io_data"},
};

std::string HostileScript(EEntry e, const std::string& body)
{
    // A plain function beside the hostile one, for the second caller.
    const std::string plain = e == EEntry::IOData ? "\nfunction read_items() return {{3, 1, 1, {0}}} end"
                                                  : "\nfunction io_data(r, m) return {{true, 42}} end";
    switch (e) {
    case EEntry::Load: return "local x = 0\n" + body + plain;
    case EEntry::ReadItems: return "function read_items()\n" + body + "\nreturn {{3, 1, 1, {0}}} end" + plain;
    case EEntry::WriteSteps: return "function write_steps(v)\n" + body + "\nreturn {{6, 1, {0}}} end" + plain;
    case EEntry::IOGroups: return "function io_groups(a)\n" + body + "\nreturn {{3, 1, 1}} end" + plain;
    case EEntry::BeforeGroup: return "function before_group(r)\n" + body + "\nend" + plain;
    case EEntry::AfterGroup: return "function after_group(r)\n" + body + "\nend" + plain;
    case EEntry::IOData: return "function io_data(r, m)\n" + body + "\nreturn {{true, 1}} end" + plain;
    }
    return {};
}

// Runs the entry; false when it ended as a failure, as a hostile body must make it.
template <class TRunner>
bool RunEntry(TRunner& r, EEntry e, const std::string& script)
{
    const uint8_t reply[] = {0, 1};
    TTList<int> addresses;
    addresses.Add(1);
    switch (e) {
    case EEntry::Load: r.LoadScript(0, script.c_str()); return r.ReadItemsFlag || r.DAQRunFlag;
    case EEntry::ReadItems: return r.ReadItems(1, 0, script.c_str()) != 0;
    case EEntry::WriteSteps: return r.WriteItems(1, 0, script.c_str()) != 0;
    case EEntry::IOGroups: return r.StartGroups(1, 0, &addresses, script.c_str()) != 0;
    case EEntry::BeforeGroup:
    case EEntry::AfterGroup:
        // These hooks give nothing back, and the runner's last error is shared with the other
        // thread's call: their trace line is what tells.
        r.LoadScript(0, script.c_str());
        if (e == EEntry::BeforeGroup)
            r.BeforeGroupData(2, reply);
        else
            r.AfterGroupData(2, reply);
        return false;
    case EEntry::IOData: {
        TTList<TDAQDataLua*> list;
        r.GetIOData(0, script.c_str(), reply, &list, 2, "m");
        const bool any = list.Count > 0;
        for (TDAQDataLua* d : list)
            std::free(d);
        return any;
    }
    }
    return true;
}

// The plain function of the same script, called from a second thread while the hostile one
// runs: it waits for the runner, then completes with its own result.
template <class TRunner>
std::string RunPlain(TRunner& r, EEntry e, const std::string& script)
{
    if (e == EEntry::IOData)
        return "read_items " + std::to_string(r.ReadItems(1, 0, script.c_str()));
    TTList<TDAQDataLua*> list;
    const uint8_t reply[] = {0, 1};
    r.GetIOData(0, script.c_str(), reply, &list, 2, "m");
    std::string got = "io_data";
    for (TDAQDataLua* d : list) {
        const double v = d->Value;
        got += " " + std::to_string(static_cast<int>(v));
        std::free(d);
    }
    return got;
}

// Scripts that would hang the program or outlive their call: each ends at load and at every
// entry with its traced reason, a caller on another thread is served meanwhile, and the runner
// works again afterwards. Limits are set per case so that one reason is certain to come first.
// One test a script, so that each has its own time-out on a loaded machine.
using std::chrono::milliseconds;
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
    // square of its length: a reader function's one piece, and a text.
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
    // The call itself needs a fraction of its deadline, which leaves a loaded machine room to
    // reach the results; reading them back is bounded by their count, far below an unbounded
    // read's minutes.
    {"results that share one table and text", kSharedResults, LONG_MAX, milliseconds(4000),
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
        std::chrono::nanoseconds took{};
        std::thread hostile([&] {
            const auto t0 = ThreadCpuTime();
            passed = RunEntry(r, entry.Entry, script);
            took = ThreadCpuTime() - t0;
        });
        // At load the whole script fails, for every caller; else the plain function serves.
        const std::string plain = RunPlain(r, entry.Entry, script);
        hostile.join();
        EXPECT_FALSE(passed);
        // A case that the deadline ends ends near it. Counted in the processor time the call
        // used, which a loaded machine does not stretch as it stretches the wall clock; a loop
        // that never looks at the clock still runs far past it.
        if (c.Time < generous) {
            EXPECT_LT(took, 3 * c.Time)
                << std::chrono::duration_cast<milliseconds>(took).count() << " ms of processor time";
        }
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

// The case's name as a test name: its letters and digits.
template <class TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& info)
{
    std::string name;
    bool upper = true;
    for (const char ch : std::string(info.param.Name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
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
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.ReadItems(1, 0, script), 0);
        const auto took = std::chrono::steady_clock::now() - t0;
        // Ended at its own processor time, or on a loaded machine at the wall clock's backstop.
        EXPECT_LT(took, luarun::kWallTimesLimit * deadline + milliseconds(1000))
            << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
        EXPECT_NE(r.LastError().find("time limit reached"), std::string::npos) << r.LastError();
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
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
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
    const int fd = vqxtest::BindOwnTraceSocket(20000);
    ASSERT_GE(fd, 0);
    SkipEarlierTraceLines(fd);
    using std::chrono::milliseconds;
    const milliseconds limit(100);
    // What a hold may last: a main chunk and a function at their deadlines, and two seconds.
    const milliseconds holdBound = 2 * limit + milliseconds(2000);
    TScriptRunner r(luarun::TraceScriptLine);
    r.SetLimits(luarun::kMaxInstructions, limit);
    TStuckSource source;
    r.OnValueOf = TLuaRunner::TValueOf(&TStuckSource::ValueOf, &source);
    std::thread stuck([&] { EXPECT_EQ(r.WriteItems(1, 0, kCopyScript), 0); });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return source.Inside.load(); }, 20000));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.ReadItems(1, 0, kCopyScript), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 2 * limit) << "a busy runner is waited for";
    EXPECT_TRUE(r.Broken());
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script runner broken: a call has held it for"), "<nothing>");
    // Every later caller, on any thread, is refused without waiting.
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
        EXPECT_LT(took, holdBound / 2);
        const std::string line = vqxtest::ReceiveTraceLine(fd, "script runner broken: read_items not run");
        EXPECT_NE(line, "<nothing>");
    }
    EXPECT_STREQ(r.ScriptError(), "script runner broken: a call did not end");
    source.Go = true;
    stuck.join();
    EXPECT_EQ(r.ReadItems(1, 0, kCopyScript), 0) << "broken for good";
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

// A program folder that holds the real runner library, the program's folder while it lives.
struct TProgramWithRunner : mbtest::TDevFolder {
    TProgramWithRunner()
    {
        std::filesystem::create_directories(Folder + "Plugin");
        std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so",
                                   Folder + "Plugin/Vqx_LuaRunner.so");
        // The runner calls its scripts through the worker beside the program.
        std::filesystem::create_symlink(std::string(VQX_BIN_DIR) + "/VqxLuaWorker", Folder + "VqxLuaWorker");
        vqx::SetProgramFolder(Folder);
        // The script probes' time of an earlier case's loads ends with the event loop's turn, as
        // an operator's open comes after one.
        QCoreApplication::processEvents();
    }
    ~TProgramWithRunner() { vqx::SetProgramFolder({}); }
};

// The lines a description load sends the message panel.
struct TPanelLines {
    std::vector<std::string> Lines;
    void Take(const char* m) { Lines.push_back(m); }
};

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

// A description whose script takes long to compile loads without it, within the bound of one call
// (set short for this process) in the main thread's processor time, and the message panel says why.
TEST(LuaRunner, AScriptThatCompilesLongIsReportedAndTheDescriptionLoadsWithoutIt)
{
    const TProgramWithRunner program;
    TPanelLines panel;
    TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
    std::string script = "function read_items() return {} end\nlocal y = ";
    for (int i = 0; i < 100000; ++i)
        script += "x and ";
    script += "x";
    const std::string path = program.Write(
        "chain.dev", mbtest::Params("<LUA>" + QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA>"));
    ASSERT_EQ(setenv("VQX_SCRIPT_TIME_MS", "100", 1), 0);
    TDeviceXML entry;
    entry.Trace = &trace;
    const auto t0 = ThreadCpuTime();
    const bool loaded = entry.Load(path);
    const auto took = ThreadCpuTime() - t0;
    unsetenv("VQX_SCRIPT_TIME_MS");
    ASSERT_TRUE(loaded);
    EXPECT_LT(took, std::chrono::milliseconds(2000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms of processor time";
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
    // The library is opened once, through the SDK's loader, and let go by the last user.
    const std::string library = program.Folder + "Plugin/Vqx_LuaRunner.so";
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 0) << "the load's probe let go of it";
    d->SetLuaDll(true);
    TLuaRunner* shared = d->LuaRunner;
    ASSERT_TRUE(shared);
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
    d->SetLuaDll(true);
    EXPECT_EQ(d->LuaRunner, shared);
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
    d->SetLuaDll(false);
    EXPECT_EQ(d->LuaRunner, shared) << "still used by the other unit";
    EXPECT_EQ(d->SetLuaReadItems(true), 1);
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
    EXPECT_EQ(d->SetLuaReadItems(false), 0);
    EXPECT_EQ(d->LuaRunner, shared) << "the read run let go of its own load only";
    d->SetLuaDll(false);
    EXPECT_EQ(d->LuaRunner, nullptr);
    EXPECT_EQ(d->LuaDll, nullptr);
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 0);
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
    ASSERT_TRUE(vqxtest::WaitFor([&] { return source.Inside.load(); }, 20000));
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
    {
        TDeviceXML entry;
        EXPECT_NE(entry.LuaEditModule, nullptr);
        EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
        EXPECT_TRUE(EditLuaScriptText && EditLuaScriptFile && DeleteLuaSynEdit);
    }
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 0);
    const TEditLuaScriptText bound = EditLuaScriptText;
    vqx::SetProgramFolder(other.Folder);
    {
        TDeviceXML entry;
        EXPECT_EQ(entry.LuaEditModule, nullptr) << "the runner library has no editor exports";
        EXPECT_EQ(vqx::OpenLibraryHandles(other.Folder + "Plugin/VqxLuaEdit.so"), 0);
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

// ---------------------------------------------------------------- the script worker

// The runner the library hands out, over the worker this build made.
void UseBuiltWorker() { luarun::SetWorkerPath(std::string(VQX_BIN_DIR) + "/VqxLuaWorker"); }

using luarun::TWorkerRunner;
using SteadyClock = std::chrono::steady_clock;

// What a caller of the worker runner may wait for one call at most: a fresh worker's start, a
// main chunk and one function at their deadline, and the exchange; and, on top, room for a
// loaded machine. The scripts below run on for minutes when nothing ends them. A worker is given
// 3 s to start and 1 s for the exchange.
const milliseconds kStartMs(3000), kExchangeMs(1000);
milliseconds CallBound(milliseconds limit) { return kStartMs + 2 * limit + kExchangeMs; }
const milliseconds kLoadedMachine(10000);

// One insert resizes a table whose integer keys all fall in one hash chain: minutes inside one
// instruction of the VM, where no hook runs.
const char* const kHashChain =
    "local M = (1 << 19) - 1 local t = {} for i = 1, (1 << 18) + 1 do t[i * M] = true end";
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
    const int fd = vqxtest::BindOwnTraceSocket(30000);
    ASSERT_GE(fd, 0);
    for (const TEntryCase& entry : kEntries) {
        SCOPED_TRACE(std::string(c.Name) + " in " + entry.Function);
        TWorkerRunner r;
        r.SetLimits(LONG_MAX, limit);
        // A worker already running: the hostile call's bound has no start in it.
        ASSERT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
        const std::string script = HostileScript(entry.Entry, c.Body);
        // The group hooks load the script first: two calls.
        const int calls = entry.Entry == EEntry::BeforeGroup || entry.Entry == EEntry::AfterGroup ? 2 : 1;
        bool passed = true;
        milliseconds took{};
        std::string plain, plainError, other;
        milliseconds otherTook{};
        {
            const TFullStdout full(c.FullStdout);
            std::thread hostile([&] {
                const auto t0 = SteadyClock::now();
                passed = RunEntry(r, entry.Entry, script);
                took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
            });
            // Another description's runner is served while this one's worker is stuck.
            std::thread another([&] {
                TWorkerRunner o;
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
        EXPECT_LT(took, calls * (2 * limit + kExchangeMs) + kLoadedMachine) << took.count() << " ms";
        EXPECT_EQ(other, "io_data 7");
        EXPECT_LT(otherTook, CallBound(limit) + kLoadedMachine) << otherTook.count() << " ms";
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
        EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1) << r.LastError();
    }
    vqxtest::UnbindOwnTraceSocket(fd);
}

INSTANTIATE_TEST_SUITE_P(LuaRunner, HostileWorkerScripts, ::testing::ValuesIn(kWorkerCases), CaseName<TWorkerCase>);

// A description whose main chunk never leaves one table insert loads without its script on the
// main thread within one call's bound, and the message panel says why.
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
    unsetenv("VQX_SCRIPT_TIME_MS");
    ASSERT_TRUE(loaded);
    EXPECT_LT(took, CallBound(milliseconds(100)) + kLoadedMachine) << took.count() << " ms on the main thread";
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
    const int fd = vqxtest::BindOwnTraceSocket(10000);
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
    const int fd = vqxtest::BindOwnTraceSocket(10000);
    ASSERT_GE(fd, 0);
    const char* const plain = "function read_items() return {{3, 1, 1, {0}}} end";
    TWorkerRunner r;
    // Only the kill ends this call.
    r.SetLimits(LONG_MAX, milliseconds(60000));
    int got = -1;
    std::thread call([&] { got = r.ReadItems(1, 0, "function read_items() while true do end end"); });
    ASSERT_TRUE(vqxtest::WaitFor([&] { return r.WorkerPid() > 0; }, 20000));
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
        20000));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    call.join();
    EXPECT_EQ(got, 0);
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in read_items").find(
                  "of inline script : the script's worker ended by signal 9"),
              std::string::npos);
    r.SetLimits(luarun::kMaxInstructions, milliseconds(5000));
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
        20000));
    EXPECT_EQ(r.ReadItems(1, 0, plain), 1) << r.LastError();
    EXPECT_EQ(r.LastError(), "");
    EXPECT_NE(r.WorkerPid(), idle);

    // The executable missing: no worker, the call fails; once it is back, the next call works.
    TWorkerRunner m;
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
    const int fd = vqxtest::BindOwnTraceSocket(10000);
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


// ---------------------------------------------------------------- worker's end, refusals, files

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
    if (std::strcmp(hold, "benign first") == 0) {
        const int n = r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end");
        std::printf("pid %d benign %d %s\n", static_cast<int>(getpid()), n, r.LastError().c_str());
        std::fflush(stdout);
    }
    r.SetLimits(LONG_MAX, milliseconds(60000));
    std::thread([] { r.ReadItems(1, 0, (std::string("function read_items() ") + kHashChain + " end").c_str()); })
        .detach();
    for (int i = 0; i < 2000 && r.WorkerPid() <= 0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    std::printf("worker %d\n", static_cast<int>(r.WorkerPid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    _exit(0);
}();

// The runner's process killed while its worker is inside a step no hook sees: the worker ends
// with it, not at its own processor limit a minute on.
TEST(LuaRunner, AWorkerEndsWithItsRunnersProcess)
{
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
        30000))
        << out;
    ASSERT_GT(worker, 0) << out;
    // In the call: its processor time grows.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return CpuTicks(worker) > 5; }, 20000));
    ASSERT_EQ(kill(holder.Pid(), SIGKILL), 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !holder.Running(); }, 30000));
    // The worker looks for its parent ten times a second, but a loaded machine may run it
    // seconds later; at its processor limit it would end only after two minutes of processor time.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return Gone(worker); }, 30000)) << "the worker outlived its runner";
    if (!Gone(worker))
        kill(worker, SIGKILL);
}

// The children of a process, by their parent's process id in /proc.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return found;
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
        30000))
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
        10000));
    // In the hostile call: its processor time grows.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return CpuTicks(worker) > 5; }, 20000));
    ASSERT_EQ(kill(program, SIGKILL), 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !holder.Running(); }, 10000));
    EXPECT_TRUE(vqxtest::WaitFor([&] { return Gone(worker); }, 2000)) << "the worker outlived its program";
    if (!Gone(worker))
        kill(worker, SIGKILL);
}

// A call ended at its bound: the script's next calls fail at once with the reason, traced,
// starting no worker, for as long as a call's bound (2 x 100 ms + 1 s here); then they are
// served again.
TEST(LuaRunner, ACallEndedAtItsBoundRefusesTheScriptsCallsForABound)
{
    UseBuiltWorker();
    const int fd = vqxtest::BindOwnTraceSocket(10000);
    ASSERT_GE(fd, 0);
    TWorkerRunner r;
    r.SetLimits(LONG_MAX, milliseconds(100));
    const char* const plain = "function read_items() return {{3, 1, 1, {0}}} end";
    ASSERT_EQ(r.ReadItems(1, 0, plain), 1) << r.LastError();
    // A worker that answers nothing, as one inside a step no hook sees: only the bound ends the call.
    const pid_t stopped = r.WorkerPid();
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    EXPECT_EQ(r.ReadItems(1, 0, plain), 0);
    EXPECT_EQ(r.LastError().rfind("time limit reached: the script's worker was ended after ", 0), 0u) << r.LastError();
    EXPECT_EQ(r.ReadItems(1, 0, plain), 0);
    EXPECT_EQ(r.LastError().rfind("refused for 1200 ms: a call of this script outlived its bound (time limit "
                                  "reached: the script's worker was ended after ",
                                  0),
              0u)
        << r.LastError();
    EXPECT_EQ(r.WorkerPid(), -1) << "no worker started for a refused call";
    EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "refused for").find("script error in read_items of inline script : refused for 1200 ms"),
              std::string::npos);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return r.ReadItems(1, 0, plain) == 1; }, 20000)) << r.LastError();
    EXPECT_EQ(r.LastError(), "");
    vqxtest::UnbindOwnTraceSocket(fd);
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
    const std::string plain = "function read_items() return {{3, 1, 1, {0}}} end -- every runner\n";
    const std::string linked = folder.Write("every.lua", "-- linked\n" + plain);
    struct TCase {
        const char* Name;
        uint8_t FromFile;
        std::string Text;
    };
    const TCase cases[] = {{"inline", 0, plain}, {"linked file", 1, linked}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            TWorkerRunner first;
            // The benign calls get a bound a loaded machine meets; only the stopped call the short one.
            first.SetLimits(LONG_MAX, milliseconds(20000));
            ASSERT_EQ(first.ReadItems(1, c.FromFile, c.Text.c_str()), 1) << first.LastError();
            // A worker that answers nothing, as one inside a step no hook sees: only the bound ends the call.
            ASSERT_GT(first.WorkerPid(), 0);
            ASSERT_EQ(kill(first.WorkerPid(), SIGSTOP), 0);
            first.SetLimits(LONG_MAX, milliseconds(100));
            EXPECT_EQ(first.ReadItems(1, c.FromFile, c.Text.c_str()), 0);
            EXPECT_EQ(first.LastError().rfind("time limit reached: the script's worker was ended after ", 0), 0u)
                << first.LastError();
        }
        TWorkerRunner next;
        // The refusal carries the killed call's window (2 x 100 ms + 1 s), whatever this runner's bound.
        next.SetLimits(LONG_MAX, milliseconds(20000));
        const auto t0 = SteadyClock::now();
        EXPECT_EQ(next.ReadItems(1, c.FromFile, c.Text.c_str()), 0);
        EXPECT_LT(SteadyClock::now() - t0, milliseconds(2000)) << "refused at once, not after a bound";
        EXPECT_EQ(next.LastError().rfind("refused for 1200 ms: a call of this script outlived its bound (time limit "
                                         "reached: the script's worker was ended after ",
                                         0),
                  0u)
            << next.LastError();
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
    const char* const looping = "-- hook-stopped\nfunction read_items() while true do end end";
    {
        TWorkerRunner first;
        first.SetLimits(LONG_MAX, milliseconds(100));
        EXPECT_EQ(first.ReadItems(1, 0, looping), 0);
        EXPECT_EQ(first.LastError().rfind("script:2: ", 0), 0u) << first.LastError();
        EXPECT_NE(first.LastError().find(" limit reached"), std::string::npos) << first.LastError();
    }
    TWorkerRunner next;
    next.SetLimits(LONG_MAX, milliseconds(20000));
    const auto t0 = SteadyClock::now();
    EXPECT_EQ(next.ReadItems(1, 0, looping), 0);
    EXPECT_LT(SteadyClock::now() - t0, milliseconds(2000)) << "refused at once, not after a bound";
    EXPECT_EQ(next.LastError().rfind("refused for 1200 ms: a call of this script was stopped at its bound (script:2: ", 0),
              0u)
        << next.LastError();
    EXPECT_EQ(next.WorkerPid(), -1) << "no worker started for a refused call";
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
        // Each case's own text: the refusal is keyed by it.
        const std::string script = std::string("-- ") + c.Name +
                                   "\nfunction read_items() while true do end end\n"
                                   "function io_data(reply, model) if model == 'loop' then while true do end end "
                                   "return {{true, 5}} end";
        const uint8_t reply[] = {0, 1};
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
        next.SetLimits(LONG_MAX, milliseconds(100));
        next.LoadScript(0, script.c_str());
        EXPECT_EQ(next.ScriptError(), nullptr) << next.LastError();
        EXPECT_TRUE(next.ReadItemsFlag);
        EXPECT_TRUE(next.DAQRunFlag);
        EXPECT_EQ(ioData(next, "m"), "io_data 5") << next.LastError();
        EXPECT_EQ(next.ReadItems(1, 0, script.c_str()), 0);
        if (c.WalkRefused)
            EXPECT_EQ(next.LastError().rfind("refused for 1200 ms: a call of this script was stopped at its bound", 0), 0u)
                << next.LastError();
        else
            EXPECT_EQ(next.LastError().rfind("script:2: time limit reached", 0), 0u) << next.LastError();
    }
}

// A core shared with three busy loops, as a busy desktop: the call limit counts the script's own
// processor time, so a main chunk that needs half of it loads, though it takes several times the
// limit on the wall clock (a sound script refused on a busy core was the fault), and a loop
// without end is still stopped at the limit, with its reason, within the caller's bound.
TEST(LuaRunner, TheBoundCountsTheScriptsOwnTimeOnABusyCore)
{
    EXPECT_EQ(vqxtest::RunCaseOnOneCore("LuaRunner.DISABLED_TheBoundCountsTheScriptsOwnTimeOnABusyCoreInChild", 300), 0);
}

TEST(LuaRunner, DISABLED_TheBoundCountsTheScriptsOwnTimeOnABusyCoreInChild)
{
    UseBuiltWorker();
    const vqxtest::TBusyLoops busy(3);
    ASSERT_EQ(busy.Running(), 3);
    const milliseconds limit(500);
    // About 180 ms of one core's time: a table of 700000 registers.
    const std::string sound = "local regs = {} for r = 1, 700000 do regs[r] = (r * 7919) % 65536 end\n"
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
    const auto t0 = SteadyClock::now();
    r.LoadScript(0, endless.c_str());
    const auto endlessTook = SteadyClock::now() - t0;
    ASSERT_NE(r.ScriptError(), nullptr);
    EXPECT_EQ(r.LastError().rfind("script:2: time limit reached", 0), 0u) << r.LastError();
    EXPECT_FALSE(r.ReadItemsFlag);
    EXPECT_LT(endlessTook, CallBound(luarun::kWallTimesLimit * limit) + kLoadedMachine);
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

// Projects of 10 and of 25 devices, each linking a sound script of its own whose main chunk builds
// a register table (20 to 90 ms of one core's time), opened on a core shared with three busy
// loops: every description keeps its script and its flags (the later ones lost to the open's time
// was the fault), probed by the turns of the event loop after the open or when the line connects;
// the open, and each turn, holds the main thread about one bound at most; and a unit's run asks
// each description's own script for its values.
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
    const milliseconds limit(300);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
    const vqxtest::TBusyLoops busy(3);
    ASSERT_EQ(busy.Running(), 3);
    for (const int devices : {10, 25}) {
        SCOPED_TRACE(std::to_string(devices) + " devices");
        std::vector<std::string> files;
        for (int i = 0; i < devices; ++i) {
            const std::string name = "p" + std::to_string(devices) + "_" + std::to_string(i);
            // 80000 to 350000 registers; the value tells the script (and that its table is whole).
            const int registers = 80000 + (i % 10) * 30000;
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
        EXPECT_LT(OpenProject(iface, files), CallBound(limit)) << "the open held the main thread";
        ASSERT_EQ(iface.Devices.Count, devices);
        if (devices == 10) {
            // Connecting the line probes every one left first.
            iface.Connect(nullptr);
        } else {
            // The event loop probes the rest, one a turn.
            SteadyClock::duration longestTurn{};
            for (int turn = 0; turn < devices && TScriptProbeWindow::PutOffCount() > 0; ++turn) {
                const auto t0 = SteadyClock::now();
                QCoreApplication::processEvents();
                longestTurn = std::max(longestTurn, SteadyClock::now() - t0);
            }
            EXPECT_LT(longestTurn, CallBound(limit)) << "a turn of the event loop held the main thread";
        }
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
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

// The description loads of a project's open share one time for their script probes: with a main
// chunk that never leaves one step of the VM in every element, the first probe is ended at its
// bound and every later element, of the same file or of the project's other devices, has its
// probe put off (or, one script in all, takes the first one's answer): the load holds the main
// thread about one bound (five bounds a file and twenty-five for the project were the fault).
// Descriptions deleted with their probes still put off leave none behind.
TEST(LuaRunner, HostileScriptsCostTheLoadOfAFileOrAProjectOneBound)
{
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
    // The first element (when probed) is without its script for its time; every other one took
    // that answer (one script in all) or waits for its own probe.
    const auto allHeld = [](const TDeviceXML& entry, bool firstProbed, bool same = false) {
        EXPECT_EQ(entry.Bases.Count, 5);
        for (int i = 0; i < entry.Bases.Count; ++i) {
            const TDeviceBase* d = entry.Bases.Items[i];
            SCOPED_TRACE(i);
            EXPECT_FALSE(d->LuaReadItems);
            EXPECT_EQ(d->LuaRunner, nullptr);
            if ((i == 0 && firstProbed) || same) {
                EXPECT_FALSE(d->ScriptProbePutOff());
                EXPECT_NE(d->ScriptRefusal.find("time limit reached"), std::string::npos) << d->ScriptRefusal;
            } else {
                EXPECT_TRUE(d->ScriptProbePutOff());
                EXPECT_EQ(d->ScriptRefusal, "");
            }
        }
    };
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "one script in every element" : "a script of its own in each element");
        // Each file a load of its own: the time of the last one ended with the event loop's turn.
        QCoreApplication::processEvents();
        TPanelLines panel;
        TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
        {
            TDeviceXML entry;
            entry.Trace = &trace;
            const std::string path = file(same ? "same.dev" : "own.dev", same);
            const auto t0 = SteadyClock::now();
            ASSERT_TRUE(entry.Load(path));
            const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
            EXPECT_LT(took, 2 * CallBound(limit) + kLoadedMachine) << took.count() << " ms on the main thread";
            allHeld(entry, true, same);
            const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
            EXPECT_EQ(counts.Run, 1);
            EXPECT_EQ(counts.PutOff, same ? 0 : 4);
            EXPECT_EQ(TScriptProbeWindow::PutOffCount(), same ? 0 : 4);
            // A warning each for the elements without their script, naming what to do.
            ASSERT_EQ(panel.Lines.size(), same ? 5u : 1u);
            // Ended by the worker's own clock between two inserts, or by its end inside one.
            for (const std::string& line : panel.Lines) {
                EXPECT_EQ(line.rfind("3||" + path + " : loaded without its script: ", 0), 0u) << line;
                EXPECT_NE(line.find(". Its units read, write and run by the description alone; "
                                    "mend the script, then open the project again (or add the device again); a "
                                    "script that needs more time than a call is given (2000 ms of its own processor "
                                    "time) runs when the program is started with a longer VQX_SCRIPT_TIME_MS (ms)"),
                          std::string::npos)
                    << line;
                EXPECT_NE(line.find("time limit reached"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0) << "a deleted description's probe is dropped";
    }
    // A project of five devices, each its own description of five elements with scripts of their
    // own, after one whose script is sound: that one is probed as ever.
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
        const auto took = std::chrono::duration_cast<milliseconds>(OpenProject(iface, files));
        EXPECT_LT(took, 2 * CallBound(limit) + kLoadedMachine) << took.count() << " ms on the main thread";
        ASSERT_EQ(iface.Devices.Count, 6);
        const TDeviceBase* sound = iface.Devices[0]->Entry->FirstBase();
        ASSERT_TRUE(sound);
        EXPECT_TRUE(sound->LuaReadItems);
        EXPECT_EQ(sound->ScriptRefusal, "");
        for (int i = 1; i < 6; ++i) {
            SCOPED_TRACE("device " + std::to_string(i));
            allHeld(*iface.Devices[i]->Entry, i == 1);
        }
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 24);
        EXPECT_EQ(panel.Lines.size(), 1u);
    }
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
    // Nothing is left for the event loop to run on a description that is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.Lines.size(), 1u);
}

// A project's open gives all its script probes one time, whatever its masters: three masters
// (three plug-in instances), each with a description of five elements whose scripts are each
// their own and never leave one step of the VM. The first probe, ended at its bound, spends the
// open's time; every later element of every master has its probe put off. Each turn of the event
// loop then runs one of them, which is refused in its turn with a warning. Once the event loop
// has run, the next open has a time of its own.
TEST(LuaRunner, AProjectOpenGivesItsScriptProbesOneTimeWhateverItsMasters)
{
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
    for (int m = 0; m < 4; ++m) {
        projects.push_back(file("m" + std::to_string(m) + ".dev"));
        masters.push_back(std::make_unique<ClsInterface>());
        masters.back()->Trace = &trace;
    }
    QCoreApplication::processEvents();
    const auto t0 = SteadyClock::now();
    for (int m = 0; m < 3; ++m)
        masters[static_cast<size_t>(m)]->ReadConfig(projects[static_cast<size_t>(m)].document_element(), prtDeviceTree);
    const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
    EXPECT_LT(took, CallBound(limit) + kLoadedMachine) << took.count() << " ms on the main thread";
    const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
    EXPECT_EQ(counts.Run, 1);
    EXPECT_EQ(counts.PutOff, 14);
    EXPECT_EQ(counts.Reused, 0);
    ASSERT_EQ(panel.Lines.size(), 1u);
    // One turn of the event loop, one probe: refused in its turn, told.
    const auto turn = SteadyClock::now();
    QCoreApplication::processEvents();
    EXPECT_LT(SteadyClock::now() - turn, CallBound(limit) + kLoadedMachine);
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 13);
    ASSERT_EQ(panel.Lines.size(), 2u);
    EXPECT_EQ(panel.Lines[1].rfind("3||", 0), 0u) << panel.Lines[1];
    EXPECT_NE(panel.Lines[1].find("m0.dev : loaded without its script: "), std::string::npos) << panel.Lines[1];
    EXPECT_NE(panel.Lines[1].find("time limit reached"), std::string::npos) << panel.Lines[1];
    {
        const TDeviceBase* second = masters[0]->Devices[0]->Entry->Bases.Items[1];
        EXPECT_FALSE(second->ScriptProbePutOff());
        EXPECT_NE(second->ScriptRefusal.find("limit reached"), std::string::npos) << second->ScriptRefusal;
    }
    // The rest go with their masters; the next open, after the event loop's turn, probes again.
    for (int m = 0; m < 3; ++m)
        masters[static_cast<size_t>(m)].reset();
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
    QCoreApplication::processEvents();
    masters[3]->ReadConfig(projects[3].document_element(), prtDeviceTree);
    const TScriptProbeWindow::TCounts next = TScriptProbeWindow::Counts();
    EXPECT_EQ(next.Run, 1);
    EXPECT_EQ(next.PutOff, 4);
    masters[3].reset();
    EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
}

// 300 elements of one file, each with a benign script. Linking one script file, the open probes
// it once and every element takes that answer. Each with a script of its own, the open runs
// probes for about one call limit and puts the others off, so that the open takes at most that
// time and one probe more than the same file without scripts (every element probed was the
// fault); no element loses its script (a script lost to the open's time was the fault): each turn
// of the event loop probes one more, and a line's connect probes the rest.
TEST(LuaRunner, ManyElementsWithScriptsCostTheOpenOneTime)
{
    const TProgramWithRunner program;
    std::filesystem::create_directories(program.Folder + "Device");
    const milliseconds limit(100);
    const vqxtest::TScriptTimeLimit timeLimit(static_cast<int>(limit.count()));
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
    const auto open = [&](const std::string& path, TPanelLines& panel, milliseconds& took) {
        QCoreApplication::processEvents();
        TWzTrace trace(TWzTrace::Receiver::Of<&TPanelLines::Take>(&panel));
        auto entry = std::make_unique<TDeviceXML>();
        entry->Trace = &trace;
        const auto t0 = SteadyClock::now();
        EXPECT_TRUE(entry->Load(path));
        took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t0);
        entry->Trace = nullptr;
        return entry;
    };
    milliseconds plainTook{}, linkedTook{}, ownTook{};
    TPanelLines plainPanel, linkedPanel, ownPanel;
    const auto plain = open(file("plain.dev", kNone), plainPanel, plainTook);
    EXPECT_EQ(plain->Bases.Count, kElements);
    EXPECT_EQ(TScriptProbeWindow::Counts().Run, 0);

    const auto linked = open(file("linked.dev", kLinked), linkedPanel, linkedTook);
    {
        SCOPED_TRACE("one linked script");
        const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
        EXPECT_EQ(counts.Run, 1);
        EXPECT_EQ(counts.Reused, kElements - 1);
        EXPECT_EQ(counts.PutOff, 0);
        ASSERT_EQ(linked->Bases.Count, kElements);
        for (const TDeviceBase* d : linked->Bases) {
            EXPECT_EQ(d->LuaSource, 1);
            EXPECT_TRUE(d->LuaReadItems);
            EXPECT_EQ(d->ScriptRefusal, "");
        }
        EXPECT_TRUE(linkedPanel.Lines.empty());
    }

    auto own = open(file("own.dev", kOwn), ownPanel, ownTook);
    {
        SCOPED_TRACE("a script of its own in each element");
        const TScriptProbeWindow::TCounts counts = TScriptProbeWindow::Counts();
        EXPECT_GE(counts.Run, 1);
        EXPECT_EQ(counts.Run + counts.PutOff, kElements);
        EXPECT_EQ(counts.Reused, 0);
        ASSERT_EQ(own->Bases.Count, kElements);
        ASSERT_GE(counts.PutOff, 3) << "300 probes in 100 ms";
        int probed = 0;
        for (const TDeviceBase* d : own->Bases) {
            EXPECT_EQ(d->ScriptRefusal, "");
            if (d->ScriptProbePutOff()) {
                EXPECT_FALSE(d->LuaReadItems);
            } else {
                EXPECT_TRUE(d->LuaReadItems);
                ++probed;
            }
        }
        EXPECT_EQ(probed, counts.Run);
        EXPECT_TRUE(ownPanel.Lines.empty());
        EXPECT_LT(ownTook, 2 * plainTook + limit + CallBound(limit) + kLoadedMachine)
            << ownTook.count() << " ms against " << plainTook.count() << " ms without scripts";
        // The event loop's turns probe the next ones in their order, one a turn.
        const int left = TScriptProbeWindow::PutOffCount();
        EXPECT_EQ(left, counts.PutOff);
        for (int turn = 0; turn < 2; ++turn)
            QCoreApplication::processEvents();
        const int after = TScriptProbeWindow::PutOffCount();
        EXPECT_LT(after, left);
        EXPECT_GE(after, left - 2);
        for (int i = 0; i < kElements - after; ++i)
            EXPECT_TRUE(own->Bases.Items[i]->LuaReadItems) << i;
        // A description whose script is asked for first is probed first; a line's connect probes
        // the others.
        TDeviceBase* last = own->Bases.Items[kElements - 1];
        ASSERT_TRUE(last->ScriptProbePutOff());
        last->EnsureScriptProbed();
        EXPECT_TRUE(last->LuaReadItems);
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), after - 1);
        own.reset();
        EXPECT_EQ(TScriptProbeWindow::PutOffCount(), 0);
    }
}

// The steps of a read-all and of a copy, and their release, wait on no call: while another
// thread's call holds the runner (its worker stopped, so that only the bound ends the call), each
// step answers at once from the lists the last calls gave. Each thread reads its own call's error.
TEST(LuaRunner, StepsWaitOnNoCallOfAnotherThread)
{
    UseBuiltWorker();
    TWorkerRunner r;
    r.SetLimits(LONG_MAX, milliseconds(1000));  // a call's bound: 2 x 1 s + 1 s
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
    ASSERT_TRUE(vqxtest::WaitFor([&] { return started.load(); }, 5000));
    // The call takes the runner within microseconds of the flag; a step that came first would
    // only leave this case weaker, never failing.
    std::this_thread::sleep_for(milliseconds(300));
    const auto t = SteadyClock::now();
    r.ReadItem(0, 0);
    const uint8_t reply[4] = {0, 5, 0, 6};
    r.CommResult(4, reply);
    r.WriteStep(0, 0);
    r.WriteDone(1);
    EXPECT_EQ(r.ReadItems(0, 0, nullptr), 0) << "the release";
    const auto ms = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - t).count();
    EXPECT_LT(ms, 1000) << "a step waited on the other thread's call";
    EXPECT_FALSE(ended.load()) << "the other call was still under way";
    other.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"next 0 3 7 2", "value 0 4", "value 1 4", "result 2 2", "write 0 6 9 1 4",
                                              "result 1 2"}));
    EXPECT_EQ(otherError.rfind("time limit reached: the script's worker was ended after ", 0), 0u) << otherError;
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
            const bool ended = vqxtest::WaitFor([&] { return done.load(); }, 10000);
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
    r.SetLimits(luarun::kMaxInstructions, milliseconds(5000));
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
