// A small device plug-in over the skeleton of include/DeviceEntry.h: it keeps nothing of the host
// commands itself, so what it answers is what a new device plug-in answers by construction.
#include "ClsValueList.h"
#include "DeviceEntry.h"
#include "HostTree.h"
#include "PortOpen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TFakeObject {
    intptr_t Node = 0;
    TClsValueList* PropertyGrid = nullptr;
    const TPropList* GridRows = nullptr;
    bool Running = false;
    void SetRunning(bool run) { Running = run; }
};

struct TFakeUnit {
    intptr_t Node = 0;
    std::string ModelName, UnitName;
    int ModelIndex = 0;
    int Address = 0;
    bool ReadingAll = false;
    bool LogWrites = true;
    std::string OwnLogName;  // the name a unit plug-in of its own gives it in a failed answer
    void* Tree = nullptr;
    TWzTrace* Trace = nullptr;
    TTList<TIOList> Points;
    int State = 0;
    double Progress = 0;
    bool Connected = false;
    bool Acquiring = false;
    bool Viewing = false;  // its pages run in the view kind
    bool MapFails = false;  // its sample maps cannot be made: it cannot run
    bool PagesFail = false;  // its pages cannot run in the view kind
    std::string Fault;      // why, as its plug-in says it
    int Stops = 0;
    void SetConnect(bool on) { Connected = on; }
};

struct TFakeDevice {
    TFakeObject Object;
    std::string Path;
    TTList<std::string> Models;
    TTList<TFakeUnit*> Units;
};

class TFakeEntry;

struct TFakeTraits {
    using TDevice = TFakeDevice;
    using TUnit = TFakeUnit;
    using TEntry = TFakeEntry;
    static constexpr const char* kName = "FakeDevice";
    static constexpr bool kUnitsFirst = true;
    static constexpr bool kAcquireOnly = false;
    static TFakeObject* Object(const TFakeDevice& d) { return const_cast<TFakeObject*>(&d.Object); }
    static const std::string& Path(const TFakeDevice& d) { return d.Path; }
    static void Link(TFakeDevice& d, const TPinDevInfo& info) { d.Object.Node = info.Node; }
    static TTList<std::string>* ModelNames(TFakeDevice& d) { return &d.Models; }
    static double* Progress(TFakeUnit& u) { return &u.Progress; }
    static void* Handle(TFakeUnit& u) { return &u.Address; }
    static TTList<TIOList>* Points(TFakeUnit& u) { return &u.Points; }
    static int* State(TFakeUnit& u) { return &u.State; }
    static bool Log(TFakeUnit& u, TLogSaveParam*, std::string& name)
    {
        name = u.OwnLogName;
        return u.LogWrites;
    }
    static void Describe(TFakeUnit& u, TPinUnitInfo& info) { info.Address = std::to_string(u.Address); }
    static void ShowOn(TFakeUnit&, QWidget*, void*) {}
    static void SetTree(TFakeUnit& u, IHostTree* tree) { u.Tree = tree; }
    static void SetMenuState(TFakeUnit&, bool) {}
    static bool SetDAQRun(TFakeUnit& u, bool run, TDaqRunType kind)
    {
        if (!run)
            ++u.Stops;
        // Each kind starts or stops only its own part: acquisition, or the pages of the view.
        const bool pagesFail = kind == drtView && u.PagesFail;
        const bool fails = run && (u.MapFails || pagesFail);
        if (kind == drtAcquire)
            u.Acquiring = run && !fails;
        else
            u.Viewing = run && !fails;
        const std::string tag = "T" + std::to_string(u.Address);
        u.Fault = !fails                ? ""
                  : u.MapFails          ? "the sample map of " + tag + " cannot be made: full"
                                        : "the page of " + tag + " cannot start";
        return !fails;
    }
    static const std::string& RunFault(const TFakeUnit& u) { return u.Fault; }
    static bool Working(const TFakeUnit& u) { return u.ReadingAll; }
    static bool Connected(const TFakeUnit& u) { return u.Connected; }
};

// Answers only through the skeleton; a command that reaches its own switch is noted.
class TFakeEntry : public TDeviceEntry<TFakeTraits> {
public:
    bool Busy = false;
    bool DeviceReadAll = false;
    TFakeDevice* CurrentDevice = nullptr;
    TFakeUnit* SelectedUnit = nullptr;
    QWidget* UnitPanel = nullptr;
    void* Progress = nullptr;
    TClsValueList* PropertyGrid = nullptr;
    TDeviceEvent OnDeviceEvent;
    TUnitIOListEvent OnIOEvent;
    TPinTraceRecord* TraceRef = nullptr;
    TWzTrace* Trace = nullptr;

    int Meter = -1;  // last ShowProgress: -1 none, 0 hidden, 1 shown
    int EventsSetCalls = 0, TraceSetCalls = 0;
    std::string Unanswered;

    TFakeEntry()
    {
        auto* d = new TFakeDevice;
        d->Object.Node = 100;
        d->Path = "fake.dev";
        d->Models.Add("M-1");
        for (int a : {5, 6}) {
            auto* u = new TFakeUnit;
            u->Node = 10 + a;
            u->Address = a;
            u->ModelName = "M-" + std::to_string(a);
            u->ModelIndex = 1;
            d->Units.Add(u);
        }
        Devices.Add(d);
    }
    ~TFakeEntry() override { DeleteAllDevices(); }

    bool OwnCommand(TPinDevice* d) override
    {
        Unanswered += std::to_string(d->Cmd) + ",";
        return false;
    }
    TFakeUnit* Unit(int i) { return Devices.Items[0]->Units.Items[i]; }
    using TDeviceEntry::CommonCommands;
    using TDeviceEntry::Text;
    using TDeviceEntry::NextConnectedUnit;
    using TDeviceEntry::RestartAcquisition;
    int TimerStops = 0;
    bool RunFlag = false;  // the plug-in's own running flag, as the skeleton last set it

protected:
    bool AddDevice(TPinDevice&) override { return false; }
    bool AddUnit(TPinDevice&) override { return false; }
    void UpdateDeviceMenu() override {}
    void* PopupMenu(intptr_t) override { return nullptr; }
    bool OpenLine() override { return true; }
    void CloseLine() override {}
    void SetRunFlag(bool on) override { RunFlag = on; }
    void SetConnectedFlag(bool) override {}
    void StopRestartTimer() override { ++TimerStops; }
    void ShowProgress(bool show) override { Meter = show ? 1 : 0; }
    void ForgetUnit(TFakeUnit* u) override
    {
        if (SelectedUnit == u)
            SelectedUnit = nullptr;
    }
    void ForgetDevice(TFakeDevice*) override {}
    void FreeDevice(TFakeDevice&) override {}
    void SetInit() override {}
    void SetDelete(intptr_t) override {}
    int SetSelect(intptr_t) override { return 0; }
    bool IsBusy() const override { return Busy; }
    bool GridShowsRows() const override { return PropertyGrid && PropertyGrid->GetSourceList() == &Rows; }
    void* UnitMenuHandle() const override { return nullptr; }
    // The fake's slaves are 1 to 247, as whole decimal numbers.
    bool TakeAddress(TFakeUnit& u, const std::string& text) override
    {
        int a = 0;
        if (!ConfigInt(text.c_str(), a) || a < 1 || a > 247)
            return false;
        u.Address = a;
        return true;
    }
    void EventsSet() override { ++EventsSetCalls; }
    void TraceSet() override { ++TraceSetCalls; }
};

// What the host can see of the fake after a command.
std::string Seen(TFakeEntry& e)
{
    std::string s;
    for (int i = 0; i < 2; ++i) {
        const TFakeUnit& u = *e.Unit(i);
        s += "u" + std::to_string(u.Node) + "=" + std::to_string(u.Address) + "/" + u.ModelName + "/" +
             std::to_string(u.ModelIndex) + (u.Trace ? "/t" : "") + " ";
    }
    s += "sel=" + std::string(e.SelectedUnit ? std::to_string(e.SelectedUnit->Node) : "-");
    s += " meter=" + std::to_string(e.Meter);
    s += " events=" + std::to_string(e.EventsSetCalls) + (e.OnDeviceEvent ? "d" : "") + (e.OnIOEvent ? "i" : "");
    s += " trace=" + std::to_string(e.TraceSetCalls) + (e.Trace ? "t" : "");
    return s;
}

int DeviceEventValue = -1;
void DeviceEventSink(void*, int value) { DeviceEventValue = value; }

TEST(DeviceEntrySkeleton, AFakeDeviceAnswersTheSharedHostCommands)
{
    TWzTrace panel;
    TPinTraceRecord traceRecord;
    traceRecord.Trace = &panel;
    TTList<TPinUnitInfo> infos;
    TDeviceEvent deviceEvent(&DeviceEventSink, &infos);
    TUnitIOListEvent ioEvent([](void*, TLinkData*, int, void*) {}, &infos);
    TLogSaveParam log;

    struct Case {
        const char* Name;
        std::function<void(TFakeEntry&)> Before;
        int Cmd;
        intptr_t Arg1;
        std::string Text;
        void* Data;
        int Result;          // the answer's result
        std::string Answer;  // the answer's text
        const char* After;   // Seen() after the command
    };
    const char* const kUntouched = "u15=5/M-5/1 u16=6/M-6/1 sel=- meter=-1 events=0 trace=0";
    const Case cases[] = {
        {"change a unit's address", {}, PD_CHANGE_UNIT, 15, "7", nullptr, PD_RESULT_DONE, "",
         "u15=7//-1 u16=6/M-6/1 sel=- meter=-1 events=0 trace=0"},
        {"change to an address the plug-in refuses", {}, PD_CHANGE_UNIT, 15, "248", nullptr, PD_RESULT_FAILED, "",
         kUntouched},
        {"change to a text that is no number", {}, PD_CHANGE_UNIT, 15, "7a", nullptr, PD_RESULT_FAILED, "",
         kUntouched},
        {"change a node that is no unit", {}, PD_CHANGE_UNIT, 100, "7", nullptr, PD_RESULT_FAILED, "", kUntouched},
        {"change while busy", [](TFakeEntry& e) { e.Busy = true; }, PD_CHANGE_UNIT, 15, "7", nullptr,
         PD_RESULT_FAILED, "", kUntouched},
        {"device event", {}, PD_SET_DEVICE_EVENT, 0, "", &deviceEvent, PD_RESULT_DONE, "",
         "u15=5/M-5/1 u16=6/M-6/1 sel=- meter=-1 events=1d trace=0"},
        {"IO event", {}, PD_SET_IO_EVENT, 0, "", &ioEvent, PD_RESULT_DONE, "",
         "u15=5/M-5/1 u16=6/M-6/1 sel=- meter=-1 events=1i trace=0"},
        {"device event without a closure", {}, PD_SET_DEVICE_EVENT, 0, "", nullptr, PD_RESULT_DONE, "", kUntouched},
        {"release the panel of a unit reading all",
         [](TFakeEntry& e) {
             e.SelectedUnit = e.Unit(1);
             e.Unit(1)->ReadingAll = true;
         },
         PD_RELEASE_PANEL, 0, "", nullptr, PD_RESULT_DONE, "",
         "u15=5/M-5/1 u16=6/M-6/1 sel=- meter=1 events=0 trace=0"},
        {"release the panel of an idle unit", [](TFakeEntry& e) { e.SelectedUnit = e.Unit(0); }, PD_RELEASE_PANEL, 0,
         "", nullptr, PD_RESULT_DONE, "", "u15=5/M-5/1 u16=6/M-6/1 sel=- meter=0 events=0 trace=0"},
        {"release with no unit shown", {}, PD_RELEASE_PANEL, 0, "", nullptr, PD_RESULT_DONE, "",
         "u15=5/M-5/1 u16=6/M-6/1 sel=- meter=0 events=0 trace=0"},
        {"message panel", {}, PD_SET_TRACE, 0, "", &traceRecord, PD_RESULT_DONE, "",
         "u15=5/M-5/1/t u16=6/M-6/1/t sel=- meter=-1 events=0 trace=1t"},
        {"select while busy", [](TFakeEntry& e) { e.Busy = true; }, PD_SELECT, 15, "", nullptr, PD_RESULT_BUSY, "",
         kUntouched},
        {"run held while busy", [](TFakeEntry& e) { e.Busy = true; }, PD_GET_RUN_HELD, 0, "", nullptr, PD_RESULT_BUSY,
         "", kUntouched},
        {"run not held when idle", {}, PD_GET_RUN_HELD, 0, "", nullptr, PD_RESULT_DONE, "", kUntouched},
        {"unit info of a node that is no device", {}, PD_GET_UNIT_INFO, 15, "", &infos, PD_RESULT_DONE, "",
         kUntouched},
        {"a log one unit could not write",
         [](TFakeEntry& e) {
             e.Unit(1)->LogWrites = false;
             e.Unit(1)->UnitName = "Tank";
         },
         PD_LOG, 0, "", &log, PD_RESULT_FAILED, "6 - Tank (M-6)", kUntouched},
        {"a log two units could not write, one named by its own plug-in",
         [](TFakeEntry& e) {
             e.Unit(0)->LogWrites = false;
             e.Unit(0)->OwnLogName = "5 (own)";
             e.Unit(1)->LogWrites = false;
         },
         PD_LOG, 0, "", &log, PD_RESULT_FAILED, "5 (own)\n6 (M-6)", kUntouched},
        {"a log every unit wrote", {}, PD_LOG, 0, "", &log, PD_RESULT_DONE, "", kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeEntry entry;
        if (c.Before)
            c.Before(entry);
        TPinDevice d(c.Cmd, c.Arg1, 0, c.Text, 0, c.Data);
        TPinzSendParam block;
        block.Code = SP_PIN_DEVICE;
        block.Data = &d;
        entry.SendParam(&block);
        EXPECT_EQ(entry.Unanswered, "") << "the skeleton answers it";
        EXPECT_EQ(d.Result, c.Result);
        EXPECT_EQ(d.Text, c.Text.empty() ? c.Answer : c.Text);
        EXPECT_EQ(Seen(entry), c.After);
    }
    // The closures handed in are the ones the entry calls.
    TFakeEntry entry;
    TPinDevice d(PD_SET_DEVICE_EVENT, 0, 0, "", 0, &deviceEvent);
    TPinzSendParam block;
    block.Code = SP_PIN_DEVICE;
    block.Data = &d;
    entry.SendParam(&block);
    entry.OnDeviceEvent(0);
    EXPECT_EQ(DeviceEventValue, 0);
}

// The fake sets none of OwnsRows and CommonCommands and answers no command of its own: the
// skeleton's defaults are what a device plug-in needs. Its header rows are freed once (with
// AddressSanitizer a second free is reported), even when a plug-in sets OwnsRows; its language
// section is read; a command nobody answers reads as failed.
TEST(DeviceEntrySkeleton, LeftAtItsDefaultsAFakeDeviceGetsWhatEveryDevicePluginNeeds)
{
    for (const bool ownsRowsSet : {false, true}) {
        SCOPED_TRACE(ownsRowsSet ? "OwnsRows set by the plug-in" : "OwnsRows left");
        auto entry = std::make_unique<TFakeEntry>();
        EXPECT_FALSE(entry->OwnsRows);
        EXPECT_TRUE(entry->CommonCommands & pcLanguage);
        entry->InitInformForm();
        ASSERT_EQ(entry->Rows.Count, 5);
        if (ownsRowsSet)
            entry->OwnsRows = true;
        entry.reset();
    }

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Lang><_0><t>Eins</t><t>Zwei</t></_0></Lang>"));
    TXmlNode language = doc.document_element();
    struct Case {
        const char* Name;
        int Cmd;
        void* Data;
        int Result;
        const char* Offered;  // what the plug-in's OwnCommand was offered
    };
    static_assert(PD_SET_LANGUAGE == 15);
    const Case cases[] = {
        // Offered to the plug-in as well, answered by the skeleton's base.
        {"language", PD_SET_LANGUAGE, &language, PD_RESULT_DONE, "15,"},
        {"a command nobody answers", 9999, nullptr, PD_RESULT_FAILED, "9999,"},
        {"a port open ahead: a device opens none", PD_OPEN_PORT, nullptr, PD_RESULT_DONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeEntry entry;
        TPinDevice d(c.Cmd, 0, 0, "", PD_RESULT_DONE, c.Data);
        TPinzSendParam block;
        block.Code = SP_PIN_DEVICE;
        block.Data = &d;
        entry.SendParam(&block);
        EXPECT_EQ(d.Result, c.Result);
        EXPECT_EQ(entry.Unanswered, c.Offered);
        if (c.Cmd == PD_SET_LANGUAGE) {
            EXPECT_EQ(entry.Text(0, "-"), "Eins");
            EXPECT_EQ(entry.Text(1, "-"), "Zwei");
            EXPECT_EQ(entry.Text(2, "-"), "-");
        }
    }
}

// The restart after a read-all that held acquisition: every device and unit runs again, in the
// view kind too (its pages that run in it start then), the timer that brought it is stopped, and
// the host's device event hears 0.
TEST(DeviceEntrySkeleton, TheRestartRunsEveryDeviceAndUnitAndTellsTheHost)
{
    TFakeEntry entry;
    TDeviceEvent deviceEvent(&DeviceEventSink, &entry);
    TPinDevice d(PD_SET_DEVICE_EVENT, 0, 0, "", 0, &deviceEvent);
    TPinzSendParam block;
    block.Code = SP_PIN_DEVICE;
    block.Data = &d;
    entry.SendParam(&block);
    DeviceEventValue = -1;
    entry.RestartAcquisition();
    EXPECT_EQ(entry.TimerStops, 1);
    EXPECT_TRUE(entry.Devices.Items[0]->Object.Running);
    EXPECT_TRUE(entry.Unit(0)->Acquiring);
    EXPECT_TRUE(entry.Unit(1)->Acquiring);
    EXPECT_TRUE(entry.Unit(0)->Viewing);
    EXPECT_TRUE(entry.Unit(1)->Viewing);
    EXPECT_EQ(DeviceEventValue, 0);
}

// A unit whose sample maps fail refuses the run: the skeleton answers false, every unit is
// stopped again (the one before it freed what it made) and no device is left running; the panel
// names the unit and its plug-in's reason. Once the maps can be made, the same entry runs.
TEST(DeviceEntrySkeleton, AUnitThatCannotRunRefusesTheWholeRun)
{
    std::vector<std::string> lines;
    TWzTrace panel{TWzTrace::Receiver(
        [](void* to, const char* line) { static_cast<std::vector<std::string>*>(to)->push_back(line); }, &lines)};
    TFakeEntry entry;
    entry.Trace = &panel;
    entry.Unit(1)->MapFails = true;
    EXPECT_FALSE(entry.DAQRun(drtAcquire));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "3||Unit 6 (M-6) cannot run, the run is refused: the sample map of T6 cannot be made: full|"});
    EXPECT_FALSE(entry.Devices.Items[0]->Object.Running);
    EXPECT_FALSE(entry.Unit(0)->Acquiring) << "the unit that had started is stopped again";
    EXPECT_FALSE(entry.Unit(1)->Acquiring);
    EXPECT_EQ(entry.Unit(0)->Stops, 1);
    EXPECT_EQ(entry.Unit(1)->Stops, 1);

    entry.Unit(1)->MapFails = false;
    lines.clear();
    EXPECT_TRUE(entry.DAQRun(drtAcquire));
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_TRUE(entry.Devices.Items[0]->Object.Running);
    EXPECT_TRUE(entry.Unit(0)->Acquiring);
    EXPECT_TRUE(entry.Unit(1)->Acquiring);
    entry.DAQStop(drtAcquire);
    EXPECT_FALSE(entry.Unit(1)->Acquiring);
}

// The refusal line is the plug-in's own text, in the language it was given, with the unit filled
// in where that text puts it; the unit's reason follows.
TEST(DeviceEntrySkeleton, TheRefusalLineIsThePlugInsTextWithTheUnitWhereItStands)
{
    struct TKoreanEntry : TFakeEntry {
        std::string RunRefusedText() const override
        {
            return "\xEC\x9C\xA0\xEB\x8B\x9B %1\xEC\x9D\x84(\xEB\xA5\xBC) \xEC\x8B\xA4\xED\x96\x89\xED\x95\xA0 \xEC\x88\x98 "
                   "\xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4";
        }
    };
    std::vector<std::string> lines;
    TWzTrace panel{TWzTrace::Receiver(
        [](void* to, const char* line) { static_cast<std::vector<std::string>*>(to)->push_back(line); }, &lines)};
    TKoreanEntry entry;
    entry.Trace = &panel;
    entry.Unit(1)->MapFails = true;
    EXPECT_FALSE(entry.DAQRun(drtAcquire));
    EXPECT_EQ(lines, std::vector<std::string>{"3||\xEC\x9C\xA0\xEB\x8B\x9B 6 (M-6)\xEC\x9D\x84(\xEB\xA5\xBC) "
                                              "\xEC\x8B\xA4\xED\x96\x89\xED\x95\xA0 \xEC\x88\x98 "
                                              "\xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4: the sample map of T6 "
                                              "cannot be made: full|"});
    EXPECT_FALSE(entry.Unit(1)->Acquiring);
}

// A run asked during a read of all parameters starts no unit; the read's end starts them. A unit
// that cannot run then refuses as at a run: one line naming it and why, every unit stopped again
// in what had started (the view before acquisition), the plug-in's run flag off, and the host's
// device event hears the refusal, not a restart. With room again the next restart runs.
TEST(DeviceEntrySkeleton, AUnitThatCannotRunWhenTheReadEndsRefusesTheHeldRun)
{
    struct Case {
        const char* What;
        bool PagesFail;  // else its sample maps fail
        const char* Line;
        int Stops;  // each unit's stops: acquisition, and the view when it had started
    } const cases[] = {
        {"sample maps", false, "3||Unit 6 (M-6) cannot run, the run is refused: the sample map of T6 cannot be made: full|",
         1},
        {"pages of the view", true, "3||Unit 6 (M-6) cannot run, the run is refused: the page of T6 cannot start|", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> lines;
        TWzTrace panel{TWzTrace::Receiver(
            [](void* to, const char* line) { static_cast<std::vector<std::string>*>(to)->push_back(line); },
            &lines)};
        TFakeEntry entry;
        entry.Trace = &panel;
        TDeviceEvent deviceEvent(&DeviceEventSink, &entry);
        TPinDevice d(PD_SET_DEVICE_EVENT, 0, 0, "", 0, &deviceEvent);
        TPinzSendParam block;
        block.Code = SP_PIN_DEVICE;
        block.Data = &d;
        entry.SendParam(&block);
        entry.Busy = true;
        entry.Unit(1)->MapFails = !c.PagesFail;
        entry.Unit(1)->PagesFail = c.PagesFail;
        EXPECT_TRUE(entry.DAQRun(drtAcquire)) << "held by the read, not refused";
        EXPECT_TRUE(entry.DAQRun(drtView));
        EXPECT_FALSE(entry.Unit(0)->Acquiring) << "no unit starts during the read";
        EXPECT_TRUE(entry.RunFlag);
        EXPECT_EQ(lines, std::vector<std::string>{});

        entry.Busy = false;
        DeviceEventValue = -1;
        entry.RestartAcquisition();
        EXPECT_EQ(DeviceEventValue, DE_RUN_REFUSED);
        EXPECT_EQ(lines, std::vector<std::string>{c.Line});
        EXPECT_FALSE(entry.Devices.Items[0]->Object.Running);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(entry.Unit(i)->Acquiring) << "stopped again";
            EXPECT_FALSE(entry.Unit(i)->Viewing);
            EXPECT_EQ(entry.Unit(i)->Stops, c.Stops);
        }
        EXPECT_FALSE(entry.RunFlag);

        // Room again: the next run held by a read restarts and the host hears so.
        entry.Unit(1)->MapFails = entry.Unit(1)->PagesFail = false;
        lines.clear();
        entry.Busy = true;
        EXPECT_TRUE(entry.DAQRun(drtAcquire));
        entry.Busy = false;
        entry.RestartAcquisition();
        EXPECT_EQ(DeviceEventValue, DE_RUN_RESTARTED);
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_TRUE(entry.Unit(1)->Acquiring);
        EXPECT_TRUE(entry.Unit(1)->Viewing);
        EXPECT_TRUE(entry.RunFlag);
    }
}

// A device-wide read-all goes from one connected unit to the next, skipping those that are not.
TEST(DeviceEntrySkeleton, AReadAllTakesTheConnectedUnitsInOrder)
{
    TFakeEntry entry;
    TFakeDevice& device = *entry.Devices.Items[0];
    auto* third = new TFakeUnit;
    third->Node = 17;
    device.Units.Add(third);
    entry.Unit(0)->Connected = false;
    entry.Unit(1)->Connected = true;
    third->Connected = true;
    TFakeUnit stranger;
    stranger.Connected = true;
    struct Case {
        TFakeUnit* After;
        TFakeUnit* Next;
    };
    const Case cases[] = {
        {nullptr, entry.Unit(1)}, {entry.Unit(0), entry.Unit(1)}, {entry.Unit(1), third}, {third, nullptr},
        {&stranger, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry.NextConnectedUnit(device, c.After), c.Next) << (c.After ? c.After->Node : 0);
    third->Connected = false;
    EXPECT_EQ(entry.NextConnectedUnit(device, entry.Unit(1)), nullptr) << "the last connected one ends it";
}

// The host's tree as far as a plug-in's end of work shows: which node it asked to show again.
struct TShowAgainTree : IHostTree {
    TShowAgainTree() = default;
    virtual ~TShowAgainTree() = default;
    intptr_t Selected = 0;
    std::vector<intptr_t> ShownAgain;
    void RepaintAll() override {}
    void RepaintNode(intptr_t) override {}
    TLinkData* NodeLink(intptr_t) const override { return nullptr; }
    intptr_t AddChildNode(intptr_t, TLinkData*) override { return 0; }
    void Expand(intptr_t) override {}
    void ClearSelection() override { Selected = 0; }
    void Select(intptr_t node) override { Selected = node; }
    intptr_t SelectedNode() const override { return Selected; }
    void SelectionChanged(intptr_t node) override { ShownAgain.push_back(node); }
};

// A connect or disconnect that ends a busy instance (its PD_SELECT answered busy, so the host left
// the grid locked and without the instance's handler) has the host show its selection again: only
// when that selection is one of the instance's nodes and the grid still shows the instance's rows.
TEST(DeviceEntrySkeleton, AConnectOrDisconnectThatEndsTheBusyWorkHasTheHostShowItsNodeAgain)
{
    TPropList others;
    const struct {
        const char* What;
        bool Busy;
        intptr_t Selected;
        bool OwnRows;  // else the grid shows another window's rows
        std::vector<intptr_t> ShownAgain;
    } cases[] = {
        {"busy, a unit selected", true, 15, true, {15}},
        {"busy, the device selected", true, 100, true, {100}},
        {"idle", false, 15, true, {}},
        {"busy, another window's rows", true, 15, false, {}},
        {"busy, another plug-in's node", true, 999, true, {}},
        {"busy, nothing selected", true, 0, true, {}},
    };
    for (const auto& c : cases)
        for (const bool connect : {false, true}) {
            SCOPED_TRACE(std::string(c.What) + (connect ? ", connect" : ", disconnect"));
            TFakeEntry entry;
            TClsValueList grid;
            TShowAgainTree tree;
            TPinDevice d(PD_GET_STATE, 15, 0, "", 0, static_cast<IHostTree*>(&tree));
            TPinzSendParam block;
            block.Code = SP_PIN_DEVICE;
            block.Data = &d;
            entry.SendParam(&block);
            entry.PropertyGrid = &grid;
            grid.SetItem(c.OwnRows ? &entry.Rows : &others, false);
            tree.Selected = c.Selected;
            entry.Busy = c.Busy;
            if (connect)
                entry.Connect(nullptr);
            else
                entry.Disconnect();
            EXPECT_FALSE(entry.Busy);
            EXPECT_EQ(tree.ShownAgain, c.ShownAgain);
        }
}

}  // namespace
