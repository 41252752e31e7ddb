// Connect, run and log without a window: the order in which the device tree, the lists, the
// screens, the schedule and the time tool are told, and the commands' states.
#include "RunControl.h"

#include "FakePackage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace vqx::app;
using TCommand = IRunHost::TCommand;
using TTimer = IRunHost::TTimer;
using TLine = std::vector<std::string>;

namespace {

class TFakeList : public IDAQList {
public:
    explicit TFakeList(TLine& line) : FLine(line) {}
    virtual ~TFakeList() = default;
    void SetConnect(bool on) override { FLine.push_back(std::string("list:Connect") + (on ? "1" : "0")); }
    void SetDAQRun(bool on) override { FLine.push_back(std::string("list:Run") + (on ? "1" : "0")); }
    int StartLogSave(int mode, const std::string& tag, TLogDone done) override
    {
        FLine.push_back("list:Log" + std::to_string(mode) + (tag.empty() ? "" : " " + tag));
        Done = done;
        if (mode != 3 && !Busy)
            Running = mode == 1;
        if (Busy)
            Waiting.push_back(mode);
        return Answer;
    }
    bool DropWaitingStart() override
    {
        // As the log control: the starts that wait, and the stops asked after one of them.
        bool dropped = false;
        std::vector<int> kept;
        for (int mode : Waiting) {
            dropped = dropped || mode == 1;
            if (mode == 3 || (mode == 0 && !dropped))
                kept.push_back(mode);
        }
        Waiting = kept;
        if (dropped)
            FLine.push_back("list:DropStart");
        return dropped;
    }
    std::string LastLogFile() const override { return File; }
    bool LogBusy() const override { return Busy; }
    bool LogRunning() const override { return Running; }
    void SetLogSaveMode(int) override {}
    void SetProjectInfo(void*) override { FLine.push_back("list:ProjectInfo"); }
    void Clear() override {}
    IDAQTree* Tree() override { return nullptr; }

    TLogDone Done;
    int Answer = 1;
    std::string File;
    bool Busy = false;     // a request runs: the next one waits (the test begins it)
    std::vector<int> Waiting;  // the modes asked while busy
    bool Running = false;  // what the last begun start or stop left

private:
    TLine& FLine;
};

struct TCommandState {
    bool Checked = false;
    bool Enabled = true;
    bool Visible = true;
    QString Text;
};

// Records what the parts are told; commands keep their state for the test to read.
class TFakeHost : public IRunHost {
public:
    bool Checked(TCommand c) const override { return Cmd.at(c).Checked; }
    void SetChecked(TCommand c, bool on) override { Cmd[c].Checked = on; }
    void SetEnabled(TCommand c, bool on) override { Cmd[c].Enabled = on; }
    void SetVisible(TCommand c, bool on) override { Cmd[c].Visible = on; }
    void SetText(TCommand c, const QString& text) override { Cmd[c].Text = text; }
    void SetHint(TCommand, const QString&) override {}
    QString MainText(int index) const override { return "T" + QString::number(index); }
    void Status(int level, const QString& text) override
    {
        Line.push_back("status" + std::to_string(level) + ":" + text.toStdString());
    }
    void StartTimer(TTimer t, int ms) override
    {
        Line.push_back("timer:" + Name(t) + " " + std::to_string(ms));
        Running[t] = true;
    }
    void StopTimer(TTimer t) override
    {
        Line.push_back("stop:" + Name(t));
        Running[t] = false;
    }
    QDateTime Now() const override { return Clock; }

    IDAQList* List() const override { return HasList ? &FList : nullptr; }
    IPackageMode* Package() const override { return Packaged ? &FPackage : nullptr; }
    bool BeginConnect(TClosure<void(bool)> done) override
    {
        if (!HasTree)
            return false;
        Line.push_back("tree:BeginConnect");
        TreeDone = done;
        return true;
    }
    bool ConnectDone() const override { return TreeReady; }
    void ConnectPins(bool on) override { Line.push_back(std::string("pins:Connect") + (on ? "1" : "0")); }
    bool RunPins(bool on, TDaqRunType kind) override
    {
        Line.push_back(std::string("pins:Run") + (on ? "1" : "0") + (kind == drtView ? "/view" : "/acquire"));
        return !on || kind != drtAcquire || Acquires;
    }
    bool RunHeld() const override { return Held; }
    void RunScreens(bool on) override
    {
        Line.push_back(std::string("screens:Run") + (on ? "1" : "0"));
        ScreensOn = on;
    }
    bool ScreensRunning() const override { return ScreensOn; }
    void RunSchedule(bool on) override { Line.push_back(std::string("schedule:Run") + (on ? "1" : "0")); }
    void ScheduleLogState(bool on) override { Line.push_back(std::string("schedule:Log") + (on ? "1" : "0")); }
    void ResetSchedule() override { Line.push_back("schedule:Reset"); }
    int ProjectRunMode() const override { return RunMode; }
    void GiveListProjectInfo() override
    {
        if (HasList)
            FList.SetProjectInfo(nullptr);
    }
    void TimeToolRun(bool on) override { Line.push_back(std::string("timetool:Run") + (on ? "1" : "0")); }
    void TimeToolLog(bool on) override { Line.push_back(std::string("timetool:Log") + (on ? "1" : "0")); }
    void CatalogueConnect(bool on) override { Line.push_back(std::string("catalogue:Connect") + (on ? "1" : "0")); }
    void RefreshValues() override { Line.push_back("values:Refresh"); }
    void TrayStill(int index) override { Line.push_back("tray:" + std::to_string(index)); }
    void TrayCycling() override { Line.push_back("tray:Cycling"); }
    void SetBusy(bool busy) override { Line.push_back(std::string("busy:") + (busy ? "1" : "0")); }
    void OpenLogFile(const QString& path) override { Line.push_back("open:" + path.toStdString()); }

    // What happened since the last call.
    TLine Take()
    {
        TLine out;
        out.swap(Line);
        return out;
    }
    static std::string Name(TTimer t)
    {
        return t == TTimer::ConnectStatus ? "ConnectStatus" : t == TTimer::LogElapsed ? "LogElapsed" : "RunMode";
    }

    TLine Line;
    mutable TFakeList FList{Line};
    mutable TFakePackage FPackage{Line};
    std::map<TCommand, TCommandState> Cmd{
        {TCommand::Connect, {}},     {TCommand::Run, {}},        {TCommand::Log, {}},
        {TCommand::LogView, {}},     {TCommand::LogTime, {}},    {TCommand::LogBuffer, {}},
        {TCommand::LogFile, {}},     {TCommand::ProjectNew, {}}, {TCommand::ProjectOpen, {}},
        {TCommand::ProjectList, {}},
    };
    std::map<TTimer, bool> Running;
    TClosure<void(bool)> TreeDone;
    QDateTime Clock{QDate(2026, 12, 13), QTime(8, 30, 5)};
    bool HasTree = true;
    bool HasList = true;
    bool TreeReady = false;
    bool Acquires = true;
    bool Held = false;  // a device's acquisition waits for a read of all parameters
    bool Packaged = false;
    bool ScreensOn = false;
    int RunMode = 0;
};

// Connects through the tree's answer and the status timer's tick.
void Connect(TFakeHost& host, TRunControl& run)
{
    run.ConnectCommand(false);
    host.TreeDone(true);
    host.TreeReady = true;
    run.ConnectStatusTick();
    host.Take();
}

// Connected, running and logging; then a Log Stop whose save is still in flight.
void StopLogWithTheSaveInFlight(TFakeHost& host, TRunControl& run)
{
    Connect(host, run);
    run.RunCommand(false);
    run.LogCommand(false);
    host.FList.Done(true, &host.FList);
    run.LogCommand(false);
    host.FList.Busy = true;
}

// A project of run mode 3 opened: its connect step runs and the tree answers it.
void ConnectInRunMode(TFakeHost& host, TRunControl& run)
{
    host.RunMode = 3;
    run.StartRunMode();
    run.RunModeTick();
    host.TreeDone(true);
    host.TreeReady = true;
    run.ConnectStatusTick();
}

}  // namespace

TEST(RunControlTest, ConnectRunLogAndDisconnectTellEveryoneInTheirOrder)
{
    TFakeHost host;
    TRunControl run(host);

    run.ConnectCommand(false);
    EXPECT_TRUE(host.Cmd[TCommand::Connect].Checked);
    EXPECT_TRUE(host.Cmd[TCommand::Connect].Enabled);  // the operator may switch it off again
    EXPECT_FALSE(host.Cmd[TCommand::ProjectOpen].Enabled);
    EXPECT_EQ(host.Cmd[TCommand::Connect].Text, "   T60");
    EXPECT_EQ(host.Take(), (TLine{"timer:ConnectStatus 200", "tree:BeginConnect"}));

    // The ports are still opening: the caption turns, nothing else happens.
    host.TreeDone(true);
    run.ConnectStatusTick();
    run.ConnectStatusTick();
    EXPECT_EQ(host.Cmd[TCommand::Connect].Text, "   T60.");
    EXPECT_EQ(host.Take(), (TLine{"timer:ConnectStatus 200"}));

    host.TreeReady = true;
    run.ConnectStatusTick();
    EXPECT_EQ(run.ConnectPhase, 2);
    EXPECT_EQ(host.Cmd[TCommand::Connect].Text, "   T57");
    EXPECT_TRUE(host.Cmd[TCommand::Run].Enabled);
    EXPECT_FALSE(host.Cmd[TCommand::ProjectNew].Enabled);
    EXPECT_EQ(host.Take(), (TLine{"stop:ConnectStatus", "list:Connect1", "catalogue:Connect1", "tray:1",
                                  "status2:Connect OK!"}));

    // Run: acquisition, schedule, lists, screens, view on the pins, then the time tool.
    run.RunCommand(false);
    EXPECT_TRUE(host.Cmd[TCommand::Run].Checked);
    EXPECT_TRUE(host.Cmd[TCommand::Log].Enabled);
    EXPECT_EQ(host.Cmd[TCommand::Run].Text, "   T58");
    EXPECT_EQ(host.Take(), (TLine{"pins:Run1/acquire", "schedule:Run1", "list:Run1", "screens:Run1", "pins:Run1/view",
                                  "tray:Cycling", "timetool:Run1", "status2:Start Run!"}));

    // The log starts when the list says so; the time tool hears it then.
    run.LogCommand(false);
    EXPECT_TRUE(host.Cmd[TCommand::LogView].Enabled);
    EXPECT_EQ(host.Take(), (TLine{"schedule:Log1", "list:Log1"}));
    host.FList.Done(true, &host.FList);
    EXPECT_TRUE(host.Cmd[TCommand::LogTime].Visible);
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "  T3508:30:05");
    EXPECT_EQ(host.Cmd[TCommand::Log].Text, "   T59");
    EXPECT_FALSE(host.Cmd[TCommand::LogBuffer].Enabled);
    EXPECT_EQ(host.Take(), (TLine{"list:ProjectInfo", "status2:Log Start", "timer:LogElapsed 500", "timetool:Log1"}));

    host.Clock = host.Clock.addSecs(3725);
    run.LogElapsedTick();
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "  T3508:30:05,  T3601:02:05");

    // Disconnect while logging and running: log stop, view stop on pins then screens, schedule,
    // acquisition stop, time tool, disconnect, lists offline.
    run.ConnectCommand(false);
    EXPECT_EQ(run.ConnectPhase, 0);
    EXPECT_FALSE(host.Cmd[TCommand::Connect].Checked);
    EXPECT_FALSE(host.Cmd[TCommand::Run].Checked);
    EXPECT_FALSE(host.Cmd[TCommand::Run].Enabled);
    EXPECT_TRUE(host.Cmd[TCommand::ProjectOpen].Enabled);
    EXPECT_EQ(host.Cmd[TCommand::Connect].Text, "   T23");
    EXPECT_EQ(host.Cmd[TCommand::Run].Text, "   T24");
    EXPECT_EQ(host.Take(),
              (TLine{"stop:LogElapsed", "status2:Log Stop", "schedule:Log0", "stop:LogElapsed", "list:Log0",
                     "pins:Run0/view", "screens:Run0", "schedule:Run0", "pins:Run0/acquire", "timetool:Run0", "pins:Connect0",
                     "catalogue:Connect0", "list:Connect0", "values:Refresh", "tray:0", "status2:Disconnect"}));

    // The log's end arrives later and names its file; the time tool hears it.
    host.FList.File = "/data/log1.ddf";
    host.FList.Done(true, &host.FList);
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "/data/log1.ddf");
    EXPECT_TRUE(host.Cmd[TCommand::LogBuffer].Enabled);
    EXPECT_EQ(host.Take(), (TLine{"timer:LogElapsed 2000", "timetool:Log0", "status2:Save Log : /data/log1.ddf"}));
    run.LogElapsedTick();
    EXPECT_FALSE(host.Cmd[TCommand::LogTime].Visible);
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "");
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);  // the screens are not running
    EXPECT_EQ(host.Take(), (TLine{"stop:LogElapsed", "schedule:Reset"}));
}

TEST(RunControlTest, StopWithoutDisconnectStopsTheViewBeforeAcquisitionAndTheTimeToolLast)
{
    TFakeHost host;
    TRunControl run(host);
    Connect(host, run);
    run.RunCommand(false);
    host.Take();
    run.RunCommand(false);
    EXPECT_FALSE(host.Cmd[TCommand::Run].Checked);
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
    EXPECT_EQ(host.Cmd[TCommand::Run].Text, "   T24");
    EXPECT_EQ(host.Take(), (TLine{"stop:LogElapsed", "pins:Run0/view", "schedule:Run0", "screens:Run0", "list:Run0",
                                  "pins:Run0/acquire", "tray:1", "timetool:Run0", "status2:Stop Run!"}));

    // Acquisition that does not start leaves the run off and tells nobody else.
    host.Acquires = false;
    run.RunCommand(false);
    EXPECT_FALSE(host.Cmd[TCommand::Run].Checked);
    EXPECT_EQ(host.Take(), (TLine{"pins:Run1/acquire"}));
}

TEST(RunControlTest, ALogTheScheduleStartsAndStopsReachesTheTimeTool)
{
    TFakeHost host;
    TRunControl run(host);
    Connect(host, run);
    run.RunCommand(false);
    host.Take();

    run.OnScheduleLog(true, "Night");
    EXPECT_TRUE(host.Cmd[TCommand::Log].Checked);
    EXPECT_EQ(host.Take(), (TLine{"list:Log1 Night"}));
    host.FList.Done(true, &host.FList);
    EXPECT_EQ(host.Take(), (TLine{"list:ProjectInfo", "status2:Log Start", "timer:LogElapsed 500", "timetool:Log1"}));

    run.OnScheduleLog(true, "Night");  // already logging
    EXPECT_EQ(host.Take(), TLine{});

    run.OnScheduleLog(false, "Night");
    EXPECT_EQ(host.Take(), (TLine{"stop:LogElapsed", "list:Log0 Night"}));
    host.FList.Done(false, &host.FList);  // the write failed: no file is named
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "");
    EXPECT_EQ(host.Take(), (TLine{"timer:LogElapsed 2000", "timetool:Log0", "status4:Log not saved"}));
}

// A Log Stop whose save takes long: the toolbar shows at once that nothing is logged, and Log is
// not offered until the save is answered. A start asked meanwhile (Log offered again by a run
// started again) waits behind the save; each answer shows the request it answers.
TEST(RunControlTest, ASaveInFlightShowsNothingLoggedAndEachAnswerShowsTheRequestItAnswers)
{
    TFakeHost host;
    TRunControl run(host);
    Connect(host, run);
    run.RunCommand(false);
    run.LogCommand(false);
    host.FList.Done(true, &host.FList);
    host.Clock = host.Clock.addSecs(60);
    run.LogElapsedTick();
    host.Take();

    run.LogCommand(false);  // Log Stop; its save runs on
    host.FList.Busy = true;
    EXPECT_FALSE(host.Cmd[TCommand::Log].Checked);
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
    EXPECT_EQ(host.Cmd[TCommand::Log].Text, "   T25");
    EXPECT_FALSE(host.Running[TTimer::LogElapsed]) << "the log time stands still";
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "  T3508:30:05,  T3600:01:00");
    EXPECT_EQ(host.Take(), (TLine{"status2:Log Stop", "schedule:Log0", "stop:LogElapsed", "list:Log0"}));

    // The run stops and starts again: Log is not offered while the save runs; the run mode's Log
    // step asks it all the same.
    run.RunCommand(false);
    run.RunCommand(false);
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
    host.Take();
    run.LogCommand(false);
    EXPECT_TRUE(host.Cmd[TCommand::Log].Checked);
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled) << "the start waits behind the save";
    EXPECT_EQ(host.Take(), (TLine{"schedule:Log1", "list:Log1"}));

    // The save's answer names its file; nothing is logged yet.
    host.Clock = host.Clock.addSecs(13);
    host.FList.File = "/data/log1.ddf";
    host.FList.Done(true, &host.FList);
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "/data/log1.ddf");
    EXPECT_EQ(host.Cmd[TCommand::Log].Text, "   T25");
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
    EXPECT_EQ(host.Take(), (TLine{"timer:LogElapsed 2000", "timetool:Log0", "status2:Save Log : /data/log1.ddf"}));

    // Then the start begins and is answered: the log runs from now.
    host.FList.Busy = false;
    host.FList.Running = true;
    host.FList.File.clear();
    host.Clock = host.Clock.addSecs(1);
    host.FList.Done(true, &host.FList);
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "  T3508:31:19");
    EXPECT_EQ(host.Cmd[TCommand::Log].Text, "   T59");
    EXPECT_TRUE(host.Cmd[TCommand::Log].Enabled);
    EXPECT_EQ(host.Take(), (TLine{"list:ProjectInfo", "status2:Log Start", "timer:LogElapsed 500", "timetool:Log1"}));
}

// A start that waits behind another request (a save, a snapshot) when the run stops, disconnects
// or the window closes never reached the units: it is dropped, no stop is asked after it (whose
// file would hold channel headers and no sample), and the panel shows no "Log Start" for the
// stopped project. The request in flight answers as before; the stop's settling offers Log again
// only to a run.
TEST(RunControlTest, AStartWaitingBehindASaveIsDroppedWhenTheRunStopsFirst)
{
    struct Road {
        const char* Name;
        void (*Go)(TRunControl&);
        TLine Told;  // after the drop
    };
    const Road roads[] = {
        {"run stop", [](TRunControl& r) { r.RunCommand(false); },
         {"pins:Run0/view", "schedule:Run0", "screens:Run0", "list:Run0", "pins:Run0/acquire", "tray:1",
          "timetool:Run0", "status2:Stop Run!"}},
        {"disconnect", [](TRunControl& r) { r.ConnectCommand(false); },
         {"pins:Run0/view", "screens:Run0", "schedule:Run0", "pins:Run0/acquire", "timetool:Run0", "pins:Connect0",
          "catalogue:Connect0", "list:Connect0", "values:Refresh", "tray:0", "status2:Disconnect"}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.Name);
        TFakeHost host;
        TRunControl run(host);
        StopLogWithTheSaveInFlight(host, run);
        ASSERT_FALSE(host.Cmd[TCommand::Log].Enabled);

        // The run stops and starts again during the save: Log is not offered; the schedule asks it.
        run.RunCommand(false);
        run.RunCommand(false);
        EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled) << "Log offered while the last stop's save runs";
        run.OnScheduleLog(true, "");
        ASSERT_TRUE(host.Cmd[TCommand::Log].Checked);
        host.Take();

        road.Go(run);
        EXPECT_FALSE(host.Cmd[TCommand::Log].Checked);
        EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
        EXPECT_EQ(host.Cmd[TCommand::Log].Text, "   T25");
        TLine told{"stop:LogElapsed", "list:DropStart", "schedule:Log0",
                   "status2:Log not started: it waited for a save and the run stopped first"};
        told.insert(told.end(), road.Told.begin(), road.Told.end());
        EXPECT_EQ(host.Take(), told) << "no stop asked after the dropped start";
        EXPECT_TRUE(host.FList.Waiting.empty());

        // The save in flight answers: its file is named once, and nothing starts.
        host.FList.Busy = false;
        host.FList.File = "/data/log1.ddf";
        host.FList.Done(true, &host.FList);
        EXPECT_EQ(host.Take(), (TLine{"timer:LogElapsed 2000", "timetool:Log0", "status2:Save Log : /data/log1.ddf"}));
        run.LogElapsedTick();
        EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled) << "nothing runs";
        EXPECT_FALSE(host.Cmd[TCommand::Log].Checked);
    }

    // Without the drop's road, the settling of the stop offers Log again to a run started since.
    TFakeHost host;
    TRunControl run(host);
    StopLogWithTheSaveInFlight(host, run);
    run.RunCommand(false);
    run.RunCommand(false);
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
    host.FList.Busy = false;
    host.FList.Done(true, &host.FList);
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled) << "while the stop settles";
    run.LogElapsedTick();
    EXPECT_TRUE(host.Cmd[TCommand::Log].Enabled) << "the run goes on: Log is offered";
}

// A start already on its way to the units when the run stops: its answer shows the log that ran,
// and then that its stop is being saved; the stop's answer names the file.
TEST(RunControlTest, AStartAnsweredAfterItsStopWasAskedShowsTheStopWaiting)
{
    TFakeHost host;
    TRunControl run(host);
    Connect(host, run);
    run.RunCommand(false);
    host.Take();
    run.LogCommand(false);
    host.FList.Busy = true;  // the start's pass runs
    run.RunCommand(false);   // the run stops: its log stop waits behind the start
    EXPECT_EQ(host.Take(), (TLine{"schedule:Log1", "list:Log1", "stop:LogElapsed", "status2:Log Stop",
                                  "schedule:Log0", "stop:LogElapsed", "list:Log0", "pins:Run0/view", "schedule:Run0",
                                  "screens:Run0", "list:Run0", "pins:Run0/acquire", "tray:1", "timetool:Run0",
                                  "status2:Stop Run!"}));

    host.FList.Running = true;
    host.FList.Done(true, &host.FList);  // the start
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled);
    EXPECT_EQ(host.Cmd[TCommand::Log].Text, "   T25");
    EXPECT_FALSE(host.Running[TTimer::LogElapsed]);
    EXPECT_EQ(host.Take(), (TLine{"list:ProjectInfo", "status2:Log Start", "timer:LogElapsed 500", "timetool:Log1",
                                  "stop:LogElapsed"}));

    host.FList.Running = false;
    host.FList.File = "/data/log2.ddf";
    host.FList.Done(true, &host.FList);  // the stop
    EXPECT_EQ(host.Take(), (TLine{"timer:LogElapsed 2000", "timetool:Log0", "status2:Save Log : /data/log2.ddf"}));
    run.LogElapsedTick();
    EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled) << "the run is off";
}

TEST(RunControlTest, AFailedConnectIsOfflineAtOnceAndSaysDisconnectOnTheNextTick)
{
    for (bool hasTree : {true, false}) {
        SCOPED_TRACE(hasTree ? "the tree answers no" : "no device tree");
        TFakeHost host;
        host.HasTree = hasTree;
        TRunControl run(host);
        run.ConnectCommand(false);
        if (hasTree)
            host.TreeDone(false);
        EXPECT_FALSE(host.Cmd[TCommand::Connect].Checked);
        EXPECT_TRUE(host.Cmd[TCommand::Connect].Enabled);
        EXPECT_FALSE(host.Cmd[TCommand::Run].Enabled);
        EXPECT_TRUE(host.Cmd[TCommand::ProjectOpen].Enabled);
        EXPECT_EQ(host.Cmd[TCommand::Connect].Text, "   T23");
        TLine expected{"timer:ConnectStatus 200"};
        if (hasTree)
            expected.push_back("tree:BeginConnect");
        for (const char* s : {"list:Connect0", "catalogue:Connect0", "tray:0", "timer:ConnectStatus 200"})
            expected.push_back(s);
        EXPECT_EQ(host.Take(), expected);
        run.ConnectStatusTick();
        EXPECT_EQ(host.Take(), (TLine{"stop:ConnectStatus", "status2:Disconnect"}));
        EXPECT_FALSE(host.Running[TTimer::ConnectStatus]);
    }
}

TEST(RunControlTest, TheRunModeChainsConnectRunAndLogEachAfterThePrevious)
{
    struct TCase {
        int Mode;
        bool Run, Log;
    } const cases[] = {{1, false, false}, {2, true, false}, {3, true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        TFakeHost host;
        host.RunMode = c.Mode;
        TRunControl run(host);
        run.StartRunMode();
        EXPECT_EQ(run.RunModeStep, 0);
        EXPECT_EQ(host.Take(), (TLine{"timer:RunMode 10"}));
        run.RunModeTick();
        host.TreeDone(true);
        host.TreeReady = true;
        run.ConnectStatusTick();
        // Each step starts when the one before it is done, one timer tick later.
        while (host.Running[TTimer::RunMode])
            run.RunModeTick();
        EXPECT_TRUE(host.Cmd[TCommand::Connect].Checked);
        EXPECT_EQ(host.Cmd[TCommand::Run].Checked, c.Run);
        EXPECT_EQ(host.Cmd[TCommand::Log].Checked, c.Log);
        EXPECT_EQ(run.RunModeStep, 4);
    }
}

// Whatever ends the connect or the run while the run mode still has a step to go (the operator's
// Disconnect or Stop, a close or another project) ends the mode there: its timer
// stops, and a tick that was already on its way starts nothing either. Only the mode's own steps
// before the end happened.
TEST(RunControlTest, AnEndBeforeTheRunModesNextStepEndsTheModeAndNoLaterStepStarts)
{
    enum TAt { kAfterConnect, kAfterRun };
    struct TCase {
        const char* Name;
        TAt At;
        std::function<void(TFakeHost&, TRunControl&)> End;
        bool Connected, Running;  // what the end leaves
    } const cases[] = {
        {"Disconnect after the connect", kAfterConnect, [](TFakeHost&, TRunControl& r) { r.ConnectCommand(false); },
         false, false},
        {"Disconnect after the run", kAfterRun, [](TFakeHost&, TRunControl& r) { r.ConnectCommand(false); }, false,
         false},
        {"Stop after the run", kAfterRun, [](TFakeHost&, TRunControl& r) { r.RunCommand(false); }, true, false},
        {"a close or another project after the connect", kAfterConnect,
         [](TFakeHost&, TRunControl& r) { r.EndRunMode(); }, true, false},
        {"a close or another project after the run", kAfterRun, [](TFakeHost&, TRunControl& r) { r.EndRunMode(); },
         true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        TRunControl run(host);
        ConnectInRunMode(host, run);
        ASSERT_EQ(run.RunModeStep, 1);
        if (c.At == kAfterRun) {
            run.RunModeTick();
            ASSERT_TRUE(host.Cmd[TCommand::Run].Checked);
            ASSERT_EQ(run.RunModeStep, 2);
        }
        ASSERT_TRUE(host.Running[TTimer::RunMode]);
        c.End(host, run);
        EXPECT_EQ(run.RunModeStep, 4);
        EXPECT_FALSE(host.Running[TTimer::RunMode]);
        host.Take();
        // A timeout already queued when the timer stopped.
        run.RunModeTick();
        EXPECT_EQ(host.Cmd[TCommand::Connect].Checked, c.Connected);
        EXPECT_EQ(host.Cmd[TCommand::Run].Checked, c.Running);
        EXPECT_FALSE(host.Cmd[TCommand::Log].Checked);
        for (const std::string& told : host.Take())
            EXPECT_EQ(told.rfind("list:Log", 0), std::string::npos) << told;
        EXPECT_FALSE(host.FList.Running) << "no log was started";
    }
}

// A step of the run mode that fails (the instrument not up yet after a power cut) is no end: its
// later steps stay pending, and the operator's own Connect or Run takes them once it succeeds.
TEST(RunControlTest, AFailedStepOfTheRunModeLeavesItsLaterStepsToTheOperatorsCommand)
{
    enum TFails { kConnect, kRun };
    struct TCase {
        const char* Name;
        int Mode;
        TFails Fails;
        bool Logs;  // the log follows the operator's command
    } const cases[] = {
        {"run mode 2, the connect fails", 2, kConnect, false},
        {"run mode 3, the connect fails", 3, kConnect, true},
        {"run mode 3, the run fails", 3, kRun, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.RunMode = c.Mode;
        TRunControl run(host);
        run.StartRunMode();
        run.RunModeTick();
        if (c.Fails == kConnect) {
            host.TreeDone(false);
            run.ConnectStatusTick();  // "Disconnect"
            EXPECT_FALSE(host.Cmd[TCommand::Connect].Checked);
            EXPECT_EQ(run.RunModeStep, 0);
        } else {
            host.TreeDone(true);
            host.TreeReady = true;
            run.ConnectStatusTick();
            host.Acquires = false;
            run.RunModeTick();
            EXPECT_FALSE(host.Cmd[TCommand::Run].Checked);
            EXPECT_EQ(run.RunModeStep, 1);
        }
        EXPECT_FALSE(host.Running[TTimer::RunMode]) << "nothing retries by itself";
        host.Take();

        // Later, by hand: the instrument is up now.
        host.Acquires = true;
        if (c.Fails == kConnect) {
            run.ConnectCommand(false);
            host.TreeDone(true);
            host.TreeReady = true;
            run.ConnectStatusTick();
            ASSERT_TRUE(host.Running[TTimer::RunMode]) << "the run step is armed";
            run.RunModeTick();
        } else {
            run.RunCommand(false);
        }
        EXPECT_TRUE(host.Cmd[TCommand::Run].Checked);
        if (c.Logs) {
            ASSERT_TRUE(host.Running[TTimer::RunMode]) << "the log step is armed";
            run.RunModeTick();
        }
        EXPECT_EQ(host.Cmd[TCommand::Log].Checked, c.Logs);
        EXPECT_EQ(host.FList.Running, c.Logs);
        EXPECT_EQ(run.RunModeStep, 4);
        EXPECT_FALSE(host.Running[TTimer::RunMode]);
    }
}

// A run asked while a device reads all its parameters waits for the read's end before anything
// counts it as started: no screen, list, schedule, log or "Start Run!" meanwhile, only the line
// that it waits. At the end the device's answer decides: it runs (the run goes on as any run, and
// the run mode's log step follows), or a unit refused (the device named it: Run goes off, only
// the held acquisition is stopped, and the run mode's step stays for a run by hand). Another
// device still reading answers at its own end; a stop while waiting stops only the acquisition.
TEST(RunControlTest, ARunHeldByAReadCountsAsStartedOnlyWhenTheReadEndsAndItRuns)
{
    enum TEnd { kRuns, kRefused, kRefusedWhileAnotherReads, kStopped };
    struct TCase {
        const char* Name;
        TEnd End;
        TLine AtTheEnd;
        bool RunChecked;
        int RunModeStep;
    } const cases[] = {
        {"it runs", kRuns,
         {"schedule:Run1", "list:Run1", "screens:Run1", "pins:Run1/view", "tray:Cycling", "timetool:Run1",
          "timer:RunMode 10", "status2:Start Run!"},
         true, 2},
        {"a unit refused", kRefused, {"pins:Run0/acquire"}, false, 1},
        {"refused while another device reads", kRefusedWhileAnotherReads, {}, true, 1},
        {"stopped while waiting", kStopped, {"stop:RunMode", "pins:Run0/acquire"}, false, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        TRunControl run(host);
        ConnectInRunMode(host, run);
        ASSERT_TRUE(host.Running[TTimer::RunMode]) << "the run step is armed";
        host.Take();
        host.Cmd[TCommand::Log].Enabled = false;  // as connected
        host.Held = true;
        run.RunModeTick();
        EXPECT_TRUE(host.Cmd[TCommand::Run].Checked);
        EXPECT_FALSE(host.Cmd[TCommand::Log].Enabled) << "no log of a run not started";
        EXPECT_EQ(host.Cmd[TCommand::Run].Text, "");
        EXPECT_EQ(run.RunModeStep, 1);
        EXPECT_TRUE(run.RunWaiting());
        EXPECT_EQ(host.Take(), (TLine{"stop:RunMode", "pins:Run1/acquire", "status2:T83"}));

        switch (c.End) {
        case kRuns: host.Held = false; run.OnRunRestart(true); break;
        case kRefused: host.Held = false; run.OnRunRestart(false); break;
        case kRefusedWhileAnotherReads: run.OnRunRestart(false); break;
        case kStopped: run.RunCommand(false); break;
        }
        EXPECT_EQ(host.Take(), c.AtTheEnd);
        EXPECT_EQ(host.Cmd[TCommand::Run].Checked, c.RunChecked);
        EXPECT_EQ(host.Cmd[TCommand::Log].Enabled, c.End == kRuns);
        EXPECT_EQ(run.RunModeStep, c.RunModeStep);
        EXPECT_EQ(run.RunWaiting(), c.End == kRefusedWhileAnotherReads);
        EXPECT_FALSE(host.FList.Running);
    }
}

// A device that restarts after a read while the run is already on (a read a rule started): its
// restart views the maps made anew; a unit that refuses then leaves no run to show, so the run
// stops as a stop does.
TEST(RunControlTest, ARestartDuringARunningRunRestartsTheScreensOrStopsTheRun)
{
    for (const bool runs : {true, false}) {
        SCOPED_TRACE(runs);
        TFakeHost host;
        TRunControl run(host);
        Connect(host, run);
        run.RunCommand(false);
        host.Take();
        run.OnRunRestart(runs);
        const TLine restarted{"screens:Run1"};
        const TLine stopped{"stop:LogElapsed", "pins:Run0/view", "schedule:Run0", "screens:Run0", "list:Run0",
                            "pins:Run0/acquire", "tray:1", "timetool:Run0", "status2:Stop Run!"};
        EXPECT_EQ(host.Take(), runs ? restarted : stopped);
        EXPECT_EQ(host.Cmd[TCommand::Run].Checked, runs);
    }
}

// A step never starts from a state the one before it did not leave, whoever changed that state:
// no run on a project that is not connected, no log on one that does not run.
TEST(RunControlTest, ARunModeStepStartsOnlyFromTheStateThePreviousStepReached)
{
    for (const bool atLog : {false, true}) {
        SCOPED_TRACE(atLog ? "the log step on a project that stopped running" : "the run step, not connected");
        TFakeHost host;
        TRunControl run(host);
        ConnectInRunMode(host, run);
        if (atLog) {
            run.RunModeTick();
            host.Cmd[TCommand::Run].Checked = false;
        } else {
            host.Cmd[TCommand::Connect].Checked = false;
        }
        host.Take();
        run.RunModeTick();
        EXPECT_EQ(run.RunModeStep, 4);
        EXPECT_FALSE(host.Cmd[TCommand::Run].Checked);
        EXPECT_FALSE(host.Cmd[TCommand::Log].Checked);
        EXPECT_EQ(host.Take(), (TLine{"stop:RunMode"}));
    }
}

TEST(RunControlTest, APackageLogsThroughItsOwnInstances)
{
    TFakeHost host;
    host.Packaged = true;
    host.FPackage.HidesRun = true;
    TRunControl run(host);
    Connect(host, run);
    EXPECT_TRUE(host.Cmd[TCommand::Log].Enabled);  // the package hides the run entry
    run.LogCommand(false);
    EXPECT_EQ(host.Take(), (TLine{"package:Log1", "list:ProjectInfo", "status2:Log Start", "timer:LogElapsed 500",
                                  "timetool:Log1"}));
    // The DAQ list's file of an earlier log is neither named as this log's nor is the log failed.
    host.FList.File = "/data/earlier.ddf";
    run.LogCommand(false);
    EXPECT_EQ(host.Take(), (TLine{"package:Log0", "timer:LogElapsed 2000", "timetool:Log0"}));
    EXPECT_EQ(host.Cmd[TCommand::LogTime].Text, "");
    run.LogElapsedTick();
    EXPECT_TRUE(host.Cmd[TCommand::Log].Enabled);  // still connected
}

TEST(RunControlTest, LogViewOpensOnlyTheSnapshotJustTaken)
{
    struct TCase {
        const char* Name;
        int Answer;
        bool Success;
        std::string File;
        TLine Expected;
    } const cases[] = {
        {"refused", 0, false, "", {"busy:1", "list:Log3", "busy:0"}},
        {"written", 1, true, "/data/snap.ddf", {"busy:1", "list:Log3", "busy:0", "open:/data/snap.ddf"}},
        {"failed", 1, false, "/data/old.ddf", {"busy:1", "list:Log3", "busy:0", "status4:Log view not saved"}},
        {"no file", 1, true, "", {"busy:1", "list:Log3", "busy:0", "status4:Log view not saved"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        TRunControl run(host);
        host.FList.Answer = c.Answer;
        host.FList.File = c.File;
        run.LogViewCommand();
        if (c.Answer == 1)
            host.FList.Done(c.Success, &host.FList);
        EXPECT_EQ(host.Take(), c.Expected);
    }
}
