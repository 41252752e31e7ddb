// The script runner over Lua: what a script's globals make of the five flags, the reads and
// writes it hands out, and scripts that try to leave the sandbox or never end: each is stopped,
// traced with its line, and fails only its own operation.
#include "MbDeviceTestSupport.h"

#include "ClsLuaRunner.h"
#include "DynLib.h"
#include "FormLuaEdit.h"
#include "ProgramFolder.h"
#include "TraceViewer.h"
#include "runtime/ClsDeviceXML.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>

using namespace mbdev;
using luarun::TScriptRunner;

namespace {

// These tests drive the Lua script runner at two levels. The first ones call a TScriptRunner
// directly: a script is loaded or started, the test then plays the part of the unit by asking for
// steps and reporting replies, and TReadRecorder writes the callbacks into one string to compare.
// The later ones load device descriptions, which open the runner or editor library from the
// program folder and count its users. That folder is process-wide state, so a test that sets it
// clears it at its end.
struct TFlags {
    int Read, Write, Daq, Group, GroupResult;
};

TFlags FlagsOf(const TLuaRunner& r)
{
    return {r.ReadItemsFlag, r.WriteItemsFlag, r.DAQRunFlag, r.IOGroupFlag, r.IOGroupResultFlag};
}

// Each script is loaded into a fresh runner. io_groups sets the Daq flag as well as its own, and
// before_group or after_group is enough for GroupResult. A global that is not a function sets
// nothing, and a script that fails halfway gives no flags even for functions it had already
// defined.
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
        TScriptRunner r;
        // Without this preset, the cases that expect 0 could not tell a cleared flag from one that
        // was never touched.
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
    // Callbacks append here in the order they arrive, so one comparison checks both their content
    // and their sequence.
    std::string Log;
    static void Next(void* self, int pos, int fc, int addr, int count)
    {
        static_cast<TReadRecorder*>(self)->Log += "next " + std::to_string(pos) + ":" + std::to_string(fc) + "/" +
                                                 std::to_string(addr) + "/" + std::to_string(count) + ";";
    }
    static void Result(void* self, int index, int state)
    {
        // The index is the position that follows the finished step, and the state is 0 while more
        // remain and 2 after the last. With three parameters, a first read covering positions 0
        // and 1 gives "item 2,0" and the final one "item 3,2".
        static_cast<TReadRecorder*>(self)->Log += "item " + std::to_string(index) + "," + std::to_string(state) + ";";
    }
    static void Fail(void* self) { static_cast<TReadRecorder*>(self)->Log += "fail;"; }
    static void Read(void* self, int length, const uint8_t* data, int* index, bool)
    {
        // Logs the parameter's position, the bytes left for it and the first of them, so the data
        // must hold at least one byte.
        static_cast<TReadRecorder*>(self)->Log += "param " + std::to_string(*index) + "=" +
                                                 std::to_string(length) + ":" + std::to_string(data[0]) + ";";
    }
    // Logs the step, then the parameters it covers after p and the literal words after w. A step
    // without words ends in a bare "w".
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
    // The runner keeps this object's address, so the recorder must stay in place while the runner
    // makes calls. OnValueOf is left unbound; the test that needs it sets it itself.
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
    TScriptRunner r;
    TReadRecorder rec;
    rec.Bind(r);
    // The result counts parameters and not reads: the first read serves two, the second one.
    ASSERT_EQ(r.ReadItems(1, 0, script), 3) << "three parameters to read";
    r.ReadItem(0, 0);
    const uint8_t reply[] = {1, 2, 3, 4};
    // Offsets count registers of two bytes. Parameter 0 gets all 4 bytes starting with 1;
    // parameter 1, at offset 1, gets the last 2 starting with 3.
    r.CommResult(4, reply);
    // Reads are asked for by parameter position. The first read took positions 0 and 1, so the
    // second starts at 2.
    r.ReadItem(2, 0);
    r.CommFail(0, nullptr);
    r.ReadItem(2, 1);  // the unit's retry asks for the same read
    r.CommResult(2, reply + 2);
    EXPECT_EQ(rec.Log, "next 0:3/100/2;param 0=4:1;param 1=2:3;item 2,0;next 2:4/7/1;fail;next 2:4/7/1;param 2=2:3;item 3,2;");

    rec.Log.clear();
    // Here the result counts steps: two, although they cover three parameters. WriteStep is
    // likewise called with the step's index.
    ASSERT_EQ(r.WriteItems(1, 0, script), 2);
    r.WriteStep(0, 0);
    r.WriteDone(1);
    r.WriteStep(1, 0);
    // A failed write logs "fail" and does not advance, so step 1 is asked for again and must come
    // out identical.
    r.WriteDone(0);
    r.WriteStep(1, 1);
    r.WriteDone(1);
    EXPECT_EQ(rec.Log, "write 0:6/10 p3, w;item 1,0;write 1:16/20 p4,5, w17,18,;fail;write 1:16/20 p4,5, w17,18,;item 2,2;");

    // Reads out of Modbus range fail the start; nothing is handed out.
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 70000, 1, {0}}} end"), 0);
    // The error names the offending read, counted from 1.
    EXPECT_NE(r.LastError().find("read 1"), std::string::npos) << r.LastError();
    // 200 registers exceed the 125 that Modbus allows in one read of holding registers.
    EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 200, {0}}} end"), 0);
    // A read of 2 registers has offsets 0 and 1, so offset 2 lies just past its end.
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
        // Supplies 7 for position 0 and 300 for position 1, and returns false for any other
        // position. It needs no object, so the binding below passes a null pointer.
        static bool Of(void*, int position, int64_t* value)
        {
            if (position < 0 || position > 1)
                return false;
            *value = position == 0 ? 7 : 300;
            return true;
        }
    };
    TScriptRunner r;
    TReadRecorder rec;
    rec.Bind(r);
    // Must be bound before WriteItems, which already runs write_steps and therefore needs the
    // values.
    r.OnValueOf = TLuaRunner::TValueOf(&TValues::Of, nullptr);
    ASSERT_EQ(r.WriteItems(1, 0, script), 2) << r.LastError();
    r.WriteStep(0, 0);
    r.WriteDone(1);
    r.WriteStep(1, 0);
    r.WriteDone(1);
    // The first address is values[1], which is 300; the second is 100 + values[0], which is 107.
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
    TScriptRunner r;
    TTList<int> addresses;
    addresses.Add(40);
    addresses.Add(41);
    // Lua arrays start at 1, so addresses[1] is 40 and #addresses is 2, which gives the first
    // group its address and count.
    ASSERT_EQ(r.StartGroups(1, 0, &addresses, script), 2);
    TIODataInfoLua g;
    r.GetGroup(0, 0, &g);
    EXPECT_EQ(g.Address, 40);
    EXPECT_EQ(g.Count, 2);
    EXPECT_EQ(g.ReadType, 3);
    // The script's explicit false gives 0. The second group leaves the field out and gets 1.
    EXPECT_EQ(g.LastPart, 0);
    ASSERT_EQ(g.Items.Count, 2);
    EXPECT_EQ(g.Items.Items[1].IOIndex, 1);
    EXPECT_EQ(g.Items.Items[1].RegisterOffset, 1);
    // The same record is filled again, so the item count of 0 below also shows that the two items
    // of the first group are gone.
    r.GetGroup(1, 0, &g);
    EXPECT_EQ(g.ReadType, 4);
    EXPECT_EQ(g.LastPart, 1);
    EXPECT_EQ(g.Items.Count, 0);
    r.BeforeGroupData(2, reinterpret_cast<const uint8_t*>("ab"));
    EXPECT_TRUE(r.LastError().empty());

    TTList<TDAQDataLua*> list;
    const uint8_t reply[] = {0x01, 0x02};
    // The script joins the two bytes high first: 1 * 256 + 2 = 258. The model name goes in as the
    // last argument and comes back as the unit of the second item.
    r.GetIOData(0, script, reply, &list, 2, "GM-100");
    ASSERT_EQ(list.Count, 2);
    // The check macros take their arguments by reference, which a field of a packed record does
    // not allow, hence the local copies here and below.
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
    // The records belong to the caller once the list is filled, and they are released with free,
    // not delete.
    for (TDAQDataLua* d : list)
        std::free(d);
}

// Each hostile body runs inside read_items (at its own line 2) and, for the ones that do their
// harm at load, as the main chunk of the description's script.
TEST(LuaRunner, HostileScriptsAreStoppedWithATracedLine)
{
    // Opened before any script runs, so that the trace lines they cause can be read back here.
    const int fd = vqxtest::BindOwnTraceSocket(3000);
    ASSERT_GE(fd, 0);
    // Says is a fragment that must appear both in LastError and in the traced line, so a script
    // stopped for another reason does not pass.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptRunner r;
        const std::string script = "function read_items()\n" + c.Body + "\nreturn {{3, 1, 1, {0}}} end";
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.ReadItems(1, 0, script.c_str()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_NE(r.LastError().find(c.Says), std::string::npos) << r.LastError();
        // Lines of earlier tests may still be on their way: the one of this script has its line.
        const std::string line = vqxtest::ReceiveTraceLine(fd, "script:2:");
        EXPECT_NE(line.find("script error in read_items"), std::string::npos) << line;
        EXPECT_NE(line.find(c.Says), std::string::npos) << line;
        // The runner is usable again afterwards.
        EXPECT_EQ(r.ReadItems(1, 0, "function read_items() return {{3, 1, 1, {0}}} end"), 1);

        // At load the whole script fails and says nothing of itself.
        TScriptRunner atLoad;
        // The function is defined before the body fails, so the flag would be 1 if the runner kept
        // what a broken load had left behind.
        atLoad.LoadScript(0, ("function read_items() end\n" + c.Body).c_str());
        EXPECT_EQ(atLoad.ReadItemsFlag, 0);
        EXPECT_NE(vqxtest::ReceiveTraceLine(fd, "script error in load"), "<nothing>");
    }
    // The os.execute case would have created this file had its command run.
    EXPECT_FALSE(std::filesystem::exists("/tmp/q-hostile"));
    vqxtest::UnbindOwnTraceSocket(fd);
}

// The real runner library behind a description: a script that never ends leaves the
// description loaded without flags, and units that share it share one runner.
TEST(LuaRunner, TheDescriptionLoadsWhateverItsScriptDoes)
{
    const mbtest::TDevFolder program;
    std::filesystem::create_directories(program.Folder + "Plugin");
    // The description finds the runner library in the Plugin folder below the program folder. A
    // copy at its own path also keeps the handle counts below apart from other uses of the
    // library.
    std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so",
                               program.Folder + "Plugin/Vqx_LuaRunner.so");
    vqx::SetProgramFolder(program.Folder);
    const auto b64 = [](const char* s) { return QByteArray(s).toBase64().toStdString(); };
    {
        auto entry = mbtest::LoadEntry(program.Write(
            "hang.dev", mbtest::Params("<LUA>" + b64("function read_items() return {} end while true do end") + "</LUA>")));
        ASSERT_TRUE(entry);
        TDeviceBase* d = entry->FirstBase();
        ASSERT_TRUE(d);
        // 2 marks a script embedded in the description, as base64 in its LUA element. It stays set
        // although the script failed to load; the flags and the library do not.
        EXPECT_EQ(d->LuaSource, 2);
        EXPECT_FALSE(d->LuaReadItems);
        EXPECT_EQ(d->LuaDll, nullptr);
    }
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
    // Users are counted. Two loads make 2, one release leaves 1, the read run raises it to 2 and
    // lowers it again, and the last release closes the library. The handle count stays at 1
    // throughout, because the library is opened for the first user alone.
    d->SetLuaDll(true);
    TLuaRunner* shared = d->LuaRunner;
    ASSERT_TRUE(shared);
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
    d->SetLuaDll(true);
    EXPECT_EQ(d->LuaRunner, shared);
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
    d->SetLuaDll(false);
    EXPECT_EQ(d->LuaRunner, shared) << "still used by the other unit";
    // Starting the read run takes its own load of the runner and returns the number of parameters
    // to read, here 1. Stopping it returns 0.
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
    vqx::SetProgramFolder({});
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
    // 1 marks a script linked as a file, in contrast to the embedded one above.
    EXPECT_EQ(d->LuaSource, 1);
    EXPECT_TRUE(d->LuaReadItems);
    EXPECT_FALSE(d->LuaWriteItems);
    EXPECT_EQ(d->SetLuaReadItems(true), 1);
    TReadRecorder rec;
    // The runner exists only once SetLuaReadItems(true) has loaded it, so the recorder cannot be
    // bound earlier.
    rec.Bind(*d->LuaRunner);
    d->LuaRunner->ReadItem(0, 0);
    EXPECT_EQ(rec.Log, "next 0:3/2/4;");
    // Ends the run, which was the sole user, so the runner pointer is null afterwards.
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
    // The runner library is stored under the editor's file name: it is a valid library that opens,
    // but the exports looked for are not in it.
    std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so",
                               other.Folder + "Plugin/VqxLuaEdit.so");
    vqx::SetProgramFolder(program.Folder);
    {
        // Constructing the entry opens the library and binds the exports; the end of the scope
        // lets go of it, which the handle count after the block confirms.
        TDeviceXML entry;
        EXPECT_NE(entry.LuaEditModule, nullptr);
        EXPECT_EQ(vqx::OpenLibraryHandles(library), 1);
        EXPECT_TRUE(EditLuaScriptText && EditLuaScriptFile && DeleteLuaSynEdit);
    }
    EXPECT_EQ(vqx::OpenLibraryHandles(library), 0);
    // Kept for comparison and not called, since no entry holds the library open at this point.
    const TEditLuaScriptText bound = EditLuaScriptText;
    vqx::SetProgramFolder(other.Folder);
    {
        TDeviceXML entry;
        EXPECT_EQ(entry.LuaEditModule, nullptr) << "the runner library has no editor exports";
        // A refused library must also be closed again, or each failed entry would leave a handle
        // behind.
        EXPECT_EQ(vqx::OpenLibraryHandles(other.Folder + "Plugin/VqxLuaEdit.so"), 0);
    }
    EXPECT_EQ(EditLuaScriptText, bound);
    vqx::SetProgramFolder({});
}

TEST(LuaEditor, ShowsTheScriptAndSavesOnlyToItsFile)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("io.lua", "function read_items()\n  return {}\nend\n");
    // With an empty path there is no file to write to: the button is disabled, and a direct call
    // to Save() returns false too.
    luarun::TfrmLuaEdit text(QStringLiteral("return 1"), QString());
    EXPECT_FALSE(text.btnSave->isEnabled());
    EXPECT_FALSE(text.Save());

    // The text and the path are passed separately; the path is what enables saving.
    luarun::TfrmLuaEdit file(QStringLiteral("function read_items()\n  return {}\nend\n"), QString::fromStdString(path));
    file.show();
    EXPECT_TRUE(file.btnSave->isEnabled());
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(file.grab().save(shots + "/lua_script_editor.png"));
    file.Editor->setPlainText(QStringLiteral("-- edited\n"));
    file.btnSave->click();
    // A successful save also closes the dialog as accepted.
    EXPECT_EQ(file.result(), QDialog::Accepted);
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole content is compared, so a remainder of the longer old script after the new line
    // would fail the check.
    EXPECT_EQ(f.readAll(), QByteArray("-- edited\n"));
}

}  // namespace
