// A device unit over its description: the description it picks, its values and ranges, its IO
// points and their write-back, and the connect check's answers with a fixture unit plug-in.
#include "MbDeviceTestSupport.h"

#include "ClsValueList.h"
#include "CommTestSupport.h"
#include "DataFile.h"

#include "PinzVqx.h"
#include "PortLock.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsReadProp.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace mbdev;
using mbtest::Params;

namespace {

std::string Reg(const std::string& name, int address, const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>4</ParamType><Address>" +
           std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra + "</P>";
}

// A selector with two items (registers 256 and 512 on) and one register behind it, a category,
// a read-only point with a bad range, a write-only point, a check item and a follow-up item.
const std::string kParams =
    "<Device><ProductName>Meter</ProductName><ModelList><M>AB12</M><M>CD34</M></ModelList></Device><Param>"
    "<S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name><Data>256</Data></I>"
    "<I><Name>B</Name><Data>512</Data></I></List></S>" +
    Reg("pv", 1, "<Min>0.5</Min><Max>99.9</Max><Unit>bar</Unit>") +
    "<C><PropType>0</PropType><Name>c</Name></C>" +
    "<P><PropType>2</PropType><Name>sp</Name><ParamType>4</ParamType><Address>10</Address><R>3</R><W>0</W>"
    "<Min>abc</Min><Max>5</Max></P>"
    "<P><PropType>2</PropType><Name>wo</Name><ParamType>4</ParamType><Address>11</Address><R>0</R><W>2</W></P>" +
    Reg("id", 12, "<ValueAct>1</ValueAct><ParamType>8</ParamType><Default>AB12</Default>") +
    Reg("fw", 20, "<ValueAct>2</ValueAct>") + "</Param><IOList><I>1</I><I>3</I><I>4</I></IOList>";

struct TMessages {
    std::vector<std::string> Lines;
    static void Take(void* self, const char* m) { static_cast<TMessages*>(self)->Lines.emplace_back(m); }
};

// A program folder holding the fixture unit plug-in (or none).
struct TProgramFolder {
    QTemporaryDir Dir;
    explicit TProgramFolder(bool withUnitPlugin)
    {
        const std::string root = Dir.path().toStdString() + "/";
        std::filesystem::create_directories(root + "Plugin");
        if (withUnitPlugin)
            std::filesystem::create_symlink(std::string(VQX_BIN_DIR) + "/fixtures/VqxmbUnit.so",
                                            root + TDeviceUnit::kUnitPluginPath);
        vqx::SetProgramFolder(root);
    }
    ~TProgramFolder() { vqx::SetProgramFolder({}); }
};

std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp;
    rp.Code = 1;
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

class Unit : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        Entry = mbtest::LoadEntry(Folder.Write("meter.dev", Params(kParams)));
        ASSERT_TRUE(Entry);
    }
    mbtest::TDevFolder Folder;
    std::unique_ptr<TDeviceXML> Entry;
};

TEST_F(Unit, ValuesBehindSelectorsAndRanges)
{
    TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
    // wo has no range texts: its type reads them as 0.
    // pv has one member per selector item; sp, wo, id and fw one value each.
    ASSERT_EQ(u.ParamValues.Count, 5);
    EXPECT_EQ(u.ParamValues[0]->Grouped, 1);
    ASSERT_EQ(u.ParamValues[0]->Members.Count, 2);
    EXPECT_EQ(u.ParamValues[0]->Members[1]->SubIndex, 1);
    EXPECT_EQ(u.ParamValues[0]->RowIndex, 8 + 1);
    ASSERT_EQ(u.Values.Count, 6);
    EXPECT_EQ(u.Values[1], u.ParamValues[0]->Members[1]);
    EXPECT_EQ(u.Values[2], &u.ParamValues[1]->Value);
    EXPECT_EQ(u.Values[0]->EnableState, -1);

    struct TCase {
        int Value;
        bool Set;
        float Min, Max;
    };
    const TCase cases[] = {{0, true, 0.5f, 99.9f}, {1, true, 0.5f, 99.9f}, {2, true, -9999.f, 5.f}, {3, true, 0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(u.Values[c.Value]->RangeSet, c.Set);
        EXPECT_FLOAT_EQ(u.Values[c.Value]->Min, c.Min);
        EXPECT_FLOAT_EQ(u.Values[c.Value]->Max, c.Max);
    }
    EXPECT_FLOAT_EQ(RangeOf("12"), 12.f);
    EXPECT_FLOAT_EQ(RangeOf("1e2x"), -9999.f);
}

TEST_F(Unit, IOListTable)
{
    TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
    EXPECT_TRUE(u.IOListReported);
    struct TRow {
        const char* Source;
        int Access;
        double Min, Max;
        const char* Unit;
        int Value;
    };
    const TRow rows[] = {{"A.pv", 3, 0.5, 99.9, "bar", 0},
                         {"B.pv", 3, 0.5, 99.9, "bar", 1},
                         {"sp", 2, 0, 5, "", 2},
                         {"wo", 1, 0, 0, "", 3}};
    ASSERT_EQ(u.IOList.Count, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TIOList& r = u.IOList[i];
        EXPECT_EQ(r.SourceName, rows[i].Source);
        EXPECT_EQ(r.AccessMode, rows[i].Access);
        EXPECT_DOUBLE_EQ(r.MinValue, rows[i].Min);
        EXPECT_DOUBLE_EQ(r.MaxValue, rows[i].Max);
        EXPECT_EQ(r.UnitText, rows[i].Unit);
        EXPECT_EQ(r.ParamIndex, i);
        EXPECT_EQ(r.Available, 1);
        EXPECT_EQ(r.InDaqList, 0);
        EXPECT_EQ(r.MapName, "-1");
        EXPECT_EQ(r.Value, u.Values[rows[i].Value]);
        EXPECT_EQ(r.EnableState, &u.Values[rows[i].Value]->EnableState);
        EXPECT_TRUE(r.WriteValue);
    }
}

TEST_F(Unit, GetDeviceBaseTable)
{
    // Three descriptions: plain, from software 2, and for models with "X" from hardware 1.
    const std::string path = Folder.Write(
        "v.dev", "<?xml version=\"1.0\"?><Dev><Version>"
                 "<A><Param>" + Reg("a", 1) + "</Param><IOList><I>0</I></IOList></A>"
                 "<B SWVer=\"2\"><Param>" + Reg("b", 1) + Reg("b2", 2) + "</Param><IOList><I>0</I><I>1</I></IOList></B>"
                 "<C HWVer=\"1\" Check=\"X\"><Param>" + Reg("c", 1) + "</Param><IOList><I>0</I></IOList></C>"
                 "</Version></Dev>");
    auto entry = mbtest::LoadEntry(path);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->Bases.Count, 3);
    struct TCase {
        int Hw, Sw;
        const char* Model;
        int Base;
        int Points;  // -1: not reported
    };
    const TCase cases[] = {
        {-1, -1, "", 0, -1},   // no versions: the first, not reported
        {0, 1, "", 0, -1},     // below software 2: the first again, already active
        {0, 2, "", 1, 2},      // software 2
        {1, 5, "AX1", 2, 1},   // hardware 1 and the model text
        {0, 5, "AX1", 1, 2},   // hardware 0 misses C
        {-1, 5, "", 0, 1},     // one version unknown: every test against -1 fails
        {3, -1, "", 0, 1},     // no match: the first, reported
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Hw) + "/" + std::to_string(c.Sw) + " " + c.Model);
        TDeviceUnit u(entry.get(), 1, -1, {}, -1, -1);
        u.GetDeviceBase(c.Hw, c.Sw, c.Model);
        EXPECT_EQ(u.DeviceBase, entry->Bases[c.Base]);
        EXPECT_EQ(u.IOListReported, c.Points >= 0);
        if (c.Points >= 0) {
            EXPECT_EQ(u.IOList.Count, c.Points);
        }
    }
    // One description and a built IO list: versions keep the list (and its records).
    TDeviceUnit single(Entry.get(), 1, -1, {}, -1, -1);
    const TIOList* first = &single.IOList[0];
    single.GetDeviceBase(3, 4, "AB12");
    EXPECT_EQ(&single.IOList[0], first);
}

TEST_F(Unit, UnitRowEdits)
{
    TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
    int notified = 0;
    u.OnPropChangeResult = TPropChangeEvent(
        [](void* self, TPropValue*, int, TPropChangeType, void*) {
            ++*static_cast<int*>(self);
            return pcrOk;
        },
        &notified);
    struct TCase {
        int Row;
        const char* Value;
        TPropChangeType Kind;
        TPropChangeResult Answer;
        int Interval, Frame;
        const char* Name;
    };
    const TCase cases[] = {
        {4, "-1", pctEdit, pcrReject, 1000, 30, ""},
        {4, "0", pctEdit, pcrOk, 0, 30, ""},
        {4, "abc", pctEdit, pcrReject, 0, 30, ""},
        {4, "99999999999", pctEdit, pcrReject, 0, 30, ""},
        {5, "5001", pctEdit, pcrReject, 0, 30, ""},
        {5, "-1", pctEdit, pcrReject, 0, 30, ""},
        {5, "12x", pctEdit, pcrReject, 0, 30, ""},
        {5, "50", pctEdit, pcrOk, 0, 50, ""},
        {5, "70", pctSelect, pcrOk, 0, 50, ""},  // not an edit: accepted, not stored
        {6, "boiler", pctEdit, pcrOk, 0, 50, "boiler"},
        {7, "x", pctEdit, pcrOk, 0, 50, "boiler"},
    };
    u.FrameTime = 30;
    int expectedNotes = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Row) + " " + c.Value);
        TPropValue row(pkEdit, 0, "row", c.Value);
        row.SetMin("0");
        row.SetMax("5000");
        EXPECT_EQ(u.OnPropertyChange(&row, c.Row, c.Kind, nullptr), c.Answer);
        EXPECT_EQ(u.RepeatInterval, c.Interval);
        EXPECT_EQ(u.FrameTime, c.Frame);
        EXPECT_EQ(u.UnitName, c.Name);
        if (c.Answer == pcrOk && c.Row < 7 && c.Kind == pctEdit)
            ++expectedNotes;
        EXPECT_EQ(notified, expectedNotes);
    }
}

class CheckWithUnitPlugin : public Unit {
protected:
    TProgramFolder Program{true};
    TMessages Messages;
    TWzTrace Trace{TWzTrace::Receiver(&TMessages::Take, &Messages)};
};

TEST_F(CheckWithUnitPlugin, Results)
{
    struct TCase {
        const char* Name;
        std::vector<int> States;  // answers in order
        int State, ModelIndex, Enable;
        std::string Message;
    };
    const TCase cases[] = {
        {"passed", {1}, 1, 0, -1, "2||1, Connect OK! XAB12-3, HW : 1, SW : 515|"},
        {"failed", {-1}, -1, -1, -1, "4||1, Connect Fail! |"},
        {"retried then passed", {3, 1}, 1, 0, -1, "2||1, Connect OK! XAB12-3, HW : 1, SW : 515|"},
        {"given up", {0}, 0, -1, -1, "4||1, Connect Fail! |"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.Lines.clear();
        TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
        ASSERT_TRUE(u.UnitPlugin);
        EXPECT_TRUE(u.UnitPluginState);
        u.Trace = &Trace;
        u.SetConnect(true);
        EXPECT_EQ(u.ConnectState, 2);
        EXPECT_NE(CallLog(u.UnitPlugin).find("Check1"), std::string::npos);
        for (int s : c.States)
            u.SetConnectCheckResult(s, s == 1 ? "XAB12-3" : "", s == 1 ? 515 : -1, s == 1 ? 1 : -1);
        EXPECT_EQ(u.ConnectState, c.State);
        EXPECT_EQ(u.ModelIndex, c.ModelIndex);
        ASSERT_FALSE(Messages.Lines.empty());
        EXPECT_EQ(Messages.Lines.back(), c.Message);
        if (c.State == 1) {
            EXPECT_EQ(u.HwVersion, 1);
            EXPECT_EQ(u.SwVersion, 515);
            EXPECT_EQ(u.ModelName, "XAB12-3");
            // The follow-up item is read once by a read object of its own.
            ASSERT_EQ(u.ReadProps.Count, 1);
            EXPECT_EQ(u.ReadProps[0]->GetFirstItemIndex(), 5);
            EXPECT_TRUE(u.ReadPropAt(0)->ReportAll);
        } else {
            EXPECT_EQ(u.ReadProps.Count, 0);
            for (const TIOList& io : u.IOList)
                EXPECT_EQ(*io.EnableState, -1);
        }
        u.SetConnect(false);
        EXPECT_EQ(u.ConnectState, 0);
        EXPECT_NE(CallLog(u.UnitPlugin).find("Check0"), std::string::npos);
    }
}

TEST_F(CheckWithUnitPlugin, VersionsUnknownLeaveTheVersionTextEmpty)
{
    TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
    u.Trace = &Trace;
    u.SetConnect(true);
    u.SetConnectCheckResult(1, "cd34", -1, 5);
    EXPECT_EQ(u.VersionText, "");
    EXPECT_EQ(u.HwVersion, -1);
    EXPECT_EQ(u.ModelIndex, 1) << "matched in other letter case";
    EXPECT_EQ(u.ModelName, "CD34");
    EXPECT_EQ(Messages.Lines.back(), "2||1, Connect OK! CD34, |");
}

TEST_F(CheckWithUnitPlugin, AnAnswerFromAnotherThreadIsTakenOnTheMainThread)
{
    TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
    u.Trace = &Trace;
    u.SetConnect(true);
    std::thread([&] { u.SetConnectCheckResult(1, "AB12", 2, 3); }).join();
    EXPECT_EQ(u.ConnectState, 2) << "nothing changes before the main thread takes it";
    vqxtest::RunPosted();
    EXPECT_EQ(u.ConnectState, 1);
    EXPECT_EQ(u.VersionText, "HW : 3, SW : 2");
    // A unit gone before its posted answer runs is not touched.
    auto gone = std::make_unique<TDeviceUnit>(Entry.get(), 2, -1, std::string(), -1, -1);
    TDeviceUnit* raw = gone.get();
    std::thread([&] { raw->SetConnectCheckResult(-1, "", -1, -1); }).join();
    gone.reset();
    vqxtest::RunPosted();
}

TEST_F(CheckWithUnitPlugin, ADescriptionWithoutCheckParametersConnectsAtOnce)
{
    auto entry = mbtest::LoadEntry(Folder.Write("plain.dev", Params("<Param>" + Reg("pv", 1) + "</Param>")));
    ASSERT_TRUE(entry);
    TDeviceUnit u(entry.get(), 4, -1, "OLD", -1, -1);
    u.Trace = &Trace;
    u.SetConnect(true);
    EXPECT_EQ(u.ConnectState, 1);
    EXPECT_EQ(u.ModelName, "");
    EXPECT_EQ(u.ModelIndex, -1);
    EXPECT_TRUE(Messages.Lines.empty());
    EXPECT_EQ(CallLog(u.UnitPlugin).find("Check1"), std::string::npos);
}

TEST_F(Unit, RefusedFollowUpReadsCountAsFailedAndEnd)
{
    // A master with a port that is not connected refuses every send.
    TPinzVqx* port = commtest::CreateFake(PT_SERIAL);
    TPinzVqx* master = commtest::CreateFake(PT_MODBUS_MASTER, port);
    master->Parent = port;
    {
        TMbmCommProc proc;
        proc.SetMaster(master);
        TDeviceUnit u(Entry.get(), 1, -1, {}, -1, -1);
        u.SetCommProc(&proc);
        u.FrameTime = 1;
        u.SetConnectCheckResult(1, "AB12", 1, 1);
        ASSERT_EQ(u.ReadProps.Count, 1);
        // Three refused sends drop the item; the read object then asks to be deleted.
        EXPECT_TRUE(vqxtest::WaitFor([&] { return u.ReadProps.Count == 0; }, 60000));
        EXPECT_TRUE(vqxtest::PortLockFreeSoon(port));  // let go just after the last report
        EXPECT_EQ(commtest::FakeOf(master)->Log.find("SendData"), std::string::npos);
    }
    delete master;
    delete port;
}

// A data file that takes nothing: every write comes up short, as on a full disk.
class TRefusingSink final : public IDataFileSink {
public:
    bool Append(const void*, int64_t) override { return false; }
};

// The real unit plug-in behind a device unit: the unit's answer to a log write comes back to the
// device, so a write the unit could not make is not taken for a written one.
TEST_F(Unit, TheUnitPluginsLogAnswerComesBackToTheDevice)
{
    struct TRealUnitPlugin {
        QTemporaryDir Dir;
        TRealUnitPlugin()
        {
            const std::string root = Dir.path().toStdString() + "/";
            std::filesystem::create_directories(root + "Plugin");
            std::filesystem::create_symlink(std::string(VQX_PLUGIN_DIR) + "/VqxmbUnit.so",
                                            root + TDeviceUnit::kUnitPluginPath);
            vqx::SetProgramFolder(root);
        }
        ~TRealUnitPlugin() { vqx::SetProgramFolder({}); }
    } program;
    {
        TDeviceUnit u(Entry.get(), 3, -1, {}, -1, -1);
        ASSERT_TRUE(u.UnitPlugin);
        ASSERT_GT(u.IOList.Count, 0);
        u.IOList.Items[0].InDaqList = 1;
        TLogSaveParam start;
        start.Command = LOG_START;
        EXPECT_TRUE(u.SendLogParam(&start));

        TRefusingSink full;
        TLogSaveParam write;
        write.Command = LOG_WRITE_STOP;
        write.Kind = LOG_KIND_DATAFILE;
        write.Stream = &full;
        EXPECT_FALSE(u.SendLogParam(&write));

        // The point's channel is still there: a file that takes it gets its block.
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        TDataFileDevice sink(&file);
        write.Stream = &sink;
        EXPECT_TRUE(u.SendLogParam(&write));
        EXPECT_EQ(file.size(), 2605);
    }
}

TEST_F(Unit, AUnitWithoutUnitPluginEndsItsCheckAtOnce)
{
    TProgramFolder program(false);
    TMessages messages;
    TWzTrace trace(TWzTrace::Receiver(&TMessages::Take, &messages));
    TDeviceUnit u(Entry.get(), 2, -1, {}, -1, -1);
    EXPECT_FALSE(u.UnitPlugin);
    u.Trace = &trace;
    u.SetConnect(true);
    EXPECT_EQ(u.ConnectState, 0);
    ASSERT_EQ(messages.Lines.size(), 1u);
    EXPECT_EQ(messages.Lines[0], "4||2, Connect Fail! |");
}

}  // namespace

namespace {

// A unit of a sample description, connected as one of its models, and its property grid.
struct TSampleUnit {
    void Connect(const std::string& file, const char* model)
    {
        mbtest::EnsureApp();
        Entry = mbtest::LoadEntry(std::string(VQX_SOURCE_DIR) + "/samples/Device/" + file);
        ASSERT_TRUE(Entry);
        Unit = std::make_unique<TDeviceUnit>(Entry.get(), 1, -1, std::string(), -1, -1);
        ASSERT_TRUE(Unit->DeviceBase);
        Unit->SetConnectCheckResult(1, model, 0, 0);
        ASSERT_EQ(Unit->ConnectState, 1);
        Unit->SetDevicePropData();
        Grid.resize(300, 1000);
        Grid.SetItem(&Unit->DeviceBase->PropValues, true);
    }
    // The rows the grid shows, a group's caption marked "# ".
    std::vector<std::string> Shown()
    {
        std::vector<std::string> shown;
        for (int i = 0; i < Grid.Count(); ++i)
            if (Grid.IsRowShown(i))
                shown.push_back((Grid.GetItem(i)->Kind == pkCategory ? "# " : "") + std::string(Grid.GetItem(i)->Name));
        return shown;
    }

    std::unique_ptr<TDeviceXML> Entry;
    std::unique_ptr<TDeviceUnit> Unit;
    TClsValueList Grid;
};

}  // namespace

// The demo meter connected: its property grid shows every group and parameter an operator is
// told of, the writable alarm limit included (the grid leaves out a description's last group,
// which the demo keeps empty for that).
TEST(DemoMeter, ConnectedUnitShowsEveryGroupAndParameterInTheGrid)
{
    TSampleUnit demo;
    ASSERT_NO_FATAL_FAILURE(demo.Connect("DemoMeter.dev", "DM-200"));
    EXPECT_EQ(demo.Shown(), (std::vector<std::string>{"# General", "Device Name", "Unit Address", "Model Name",
                                                      "Repeat Interval", "Frame Time", "Unit Name", "Version",
                                                      "# Measurement", "Counter", "Constant", "Long counter",
                                                      "Long constant", "Pulse", "# Identity", "Model", "# Settings",
                                                      "Alarm limit"}));
    const TPropValue* limit = demo.Grid.GetItem(demo.Grid.Count() - 1);
    EXPECT_STREQ(limit->Name, "Alarm limit");
    EXPECT_EQ(limit->Kind, pkEdit) << "a writable row";
}

// Every sample description connected: the grid ends with the description's last real group and
// its parameters; the empty end group each sample keeps for the grid to leave out is not shown.
TEST(SampleDescriptions, ConnectedUnitShowsTheLastRealGroupOfEachSample)
{
    struct TCase {
        const char* File;
        const char* Model;
        std::vector<std::string> Tail;  // the last rows shown, from the last group's caption on
    };
    const TCase cases[] = {
        {"DemoMeter.dev", "DM-200", {"# Settings", "Alarm limit"}},
        // Its bit field "Options" is a row for each bit it uses.
        {"GenericMeter.dev",
         "GM-100",
         {"# Data types", "Trim", "Contrast", "Offset", "Resolution", "Station", "Total", "Counter", "Hours", "Gain",
          "Tag", "Beeper", "Hold", "Peak", "Lock", "Limit", "Run time"}},
        {"ScriptMeter.dev", "DM-200", {"# Identity", "Model"}},
        {"TcpGateway.dev", "GW-1", {"# Values", "Value"}},
        {"ZQ9Recorder.dev", "ZQ9", {"# Identity", "Model"}},
        // The setting lock its record memory page reads comes last.
        {"ZT8Recorder.dev", "ZT8", {"# Environment", "Setting Lock"}},
        {"QPXDisplay.dev", "QPX", {"# Identity", "Model"}},
        {"MultiChannelRecorder.dev", "ML-8 AI4", {"# Module", "Sample period"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TSampleUnit sample;
        ASSERT_NO_FATAL_FAILURE(sample.Connect(c.File, c.Model));
        const std::vector<std::string> shown = sample.Shown();
        ASSERT_GE(shown.size(), c.Tail.size());
        EXPECT_EQ(std::vector<std::string>(shown.end() - std::ptrdiff_t(c.Tail.size()), shown.end()), c.Tail);
    }
}

// The ZT8 sample's register map is its own: no row of it writes a register (its record memory
// page writes the range it needs itself), so every register row is shown static, and the
// setting lock stays the 31st register row outside the IO list, where that page reads it.
TEST(SampleDescriptions, TheZT8SampleWritesNoRegisterFromItsRows)
{
    TSampleUnit zt8;
    ASSERT_NO_FATAL_FAILURE(zt8.Connect("ZT8Recorder.dev", "ZT8"));
    const TDeviceBase& d = *zt8.Unit->DeviceBase;
    std::vector<std::string> writable;
    for (const TMBParamList* p : d.Params)
        if (p->PropType == ptRegister && p->W != 0)
            writable.push_back(p->Name);
    EXPECT_EQ(writable, std::vector<std::string>{});
    for (int i = 0; i < zt8.Grid.Count(); ++i) {
        const TPropValue* row = zt8.Grid.GetItem(i);
        if (row->Kind == pkCategory)
            continue;
        if (std::string(row->Name).rfind("CH", 0) == 0 || std::string(row->Name) == "Setting Lock") {
            EXPECT_EQ(row->Kind, pkStatic) << row->Name;
        }
    }
    ASSERT_GT(d.ParamProps[pgNotIO].Params.Count, 30);
    EXPECT_EQ(d.ParamProps[pgNotIO].Params.Items[30]->Name, "Setting Lock");
    EXPECT_EQ(d.ParamProps[pgNotIO].Rows.Items[30].Address, 120);
}

// The samples that name pages: each page is a button row of the unit's grid, in its group.
TEST(SampleDescriptions, PagesAreButtonRowsOfTheirGroup)
{
    struct TCase {
        const char* File;
        const char* Model;
        std::vector<std::string> Group;  // the group's caption and rows, as shown
        std::vector<std::string> Buttons;
    };
    const TCase cases[] = {
        {"QPXDisplay.dev", "QPX", {"# Display unit", "Display"}, {"Display"}},
        {"ZT8Recorder.dev", "ZT8", {"# Recorder", "User Images", "Record Memory"}, {"User Images", "Record Memory"}},
        {"ZQ9Recorder.dev", "ZQ9", {"# Recorder", "User Images", "Log Files"}, {"User Images", "Log Files"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TSampleUnit sample;
        ASSERT_NO_FATAL_FAILURE(sample.Connect(c.File, c.Model));
        const std::vector<std::string> shown = sample.Shown();
        const auto at = std::search(shown.begin(), shown.end(), c.Group.begin(), c.Group.end());
        EXPECT_NE(at, shown.end());
        std::vector<std::string> buttons;
        for (int i = 0; i < sample.Grid.Count(); ++i)
            if (sample.Grid.IsRowShown(i) && sample.Grid.GetItem(i)->Kind == pkEditButton)
                buttons.push_back(sample.Grid.GetItem(i)->Name);
        EXPECT_EQ(buttons, c.Buttons);
    }
}
