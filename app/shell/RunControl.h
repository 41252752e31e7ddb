#pragma once
// Connect, run and log: the commands, the order in which they reach the device tree, the lists,
// the screens, the schedule and the time tool, and the run mode that chains them after a project
// opens. It holds no widgets; the main window answers through IRunHost.
#include "Closure.h"
#include "DAQListLink.h"
#include "ShellAddons.h"
#include "_HPinDevice.h"

#include <QDateTime>
#include <QString>

namespace vqx::app {

class IRunHost {
public:
    // The window's commands that connect, run and log change.
    enum class TCommand { Connect, Run, Log, LogView, LogTime, LogBuffer, LogFile, ProjectNew, ProjectOpen, ProjectList };
    enum class TTimer { ConnectStatus, LogElapsed, RunMode };

    virtual bool Checked(TCommand c) const = 0;
    virtual void SetChecked(TCommand c, bool on) = 0;
    virtual void SetEnabled(TCommand c, bool on) = 0;
    virtual void SetVisible(TCommand c, bool on) = 0;
    virtual void SetText(TCommand c, const QString& text) = 0;
    virtual void SetHint(TCommand c, const QString& text) = 0;
    virtual QString MainText(int index) const = 0;
    virtual void Status(int level, const QString& text) = 0;
    // Starts (or restarts) the timer; its timeout calls the matching Tick of TRunControl.
    virtual void StartTimer(TTimer t, int intervalMs) = 0;
    virtual void StopTimer(TTimer t) = 0;
    virtual QDateTime Now() const = 0;

    // The parts that are told, each nothing when the window has none.
    virtual IDAQList* List() const = 0;
    virtual IPackageMode* Package() const = 0;  // only while a package is loaded
    // The device tree connects; false (done never called) without a tree.
    virtual bool BeginConnect(TClosure<void(bool)> done) = 0;
    virtual bool ConnectDone() const = 0;
    virtual void ConnectPins(bool on) = 0;
    virtual bool RunPins(bool on, TDaqRunType kind) = 0;
    // A device's acquisition waits for a read of all parameters to end.
    virtual bool RunHeld() const = 0;
    virtual void RunScreens(bool on) = 0;
    virtual bool ScreensRunning() const = 0;
    virtual void RunSchedule(bool on) = 0;
    virtual void ScheduleLogState(bool on) = 0;
    virtual void ResetSchedule() = 0;
    // The project's run mode: 0 none, 1 connect, 2 and run, 3 and log.
    virtual int ProjectRunMode() const = 0;
    // The DAQ list takes the project's settings before a log starts.
    virtual void GiveListProjectInfo() = 0;
    virtual void TimeToolRun(bool on) = 0;
    virtual void TimeToolLog(bool on) = 0;
    virtual void CatalogueConnect(bool on) = 0;
    virtual void RefreshValues() = 0;
    virtual void TrayStill(int index) = 0;
    virtual void TrayCycling() = 0;
    virtual void SetBusy(bool busy) = 0;
    virtual void OpenLogFile(const QString& path) = 0;

    virtual ~IRunHost() = default;
};

class TRunControl {
public:
    using TCommand = IRunHost::TCommand;
    using TTimer = IRunHost::TTimer;
    static constexpr int kConnectTickMs = 200;
    static constexpr int kRunModeStepMs = 10;
    static constexpr int kLogTickMs = 500;
    static constexpr int kLogStopMs = 2000;
    static constexpr int kRunWaitsText = 83;  // Main text: the run waits for a read to end

    explicit TRunControl(IRunHost& host) : FHost(host) {}

    // The commands. toggled: the command's check already changed (it was triggered); a caller
    // that did not trigger it lets the command change its check.
    void ConnectCommand(bool toggled);
    void RunCommand(bool toggled);
    void LogCommand(bool toggled);
    void LogViewCommand();

    // A device restarted acquisition after a read of all parameters (runs), or a unit of it
    // refused to run then.
    void OnRunRestart(bool runs);
    // The run command waits for a read of all parameters before it counts as started.
    bool RunWaiting() const { return FRunWaiting; }

    // The device tree's answer to the connect command, once its ports have opened.
    void OnConnectResult(bool connected);
    // The DAQ list is done with a log request (main thread).
    void OnLogStateChanged(bool success, IDAQList* list);
    void OnLogViewSaved(bool success, IDAQList* list);
    void OnScheduleLog(bool on, const std::string& tagName);

    // The timers' timeouts.
    void ConnectStatusTick();
    void LogElapsedTick();
    void RunModeTick();
    // The log's end has settled: the log command and its time are reset.
    void OnLogStopTimer();

    // A project with a run mode has opened: connect first, then what its mode asks.
    void StartRunMode();
    // Any end (a disconnect, a stop, a failed connect, a close, a new or opened project) ends the
    // run mode first: no connect, run or log step of it starts after that.
    void EndRunMode();
    void Reset();

    int RunModeStep = 4;   // the next step of the run mode; 4 when none is pending
    int ConnectPhase = 0;  // 0 idle or connecting, 1 disconnecting, 2 connected
    int ConnectDots = 0;
    QDateTime LogStartTime;

private:
    void Toggle(TCommand c, bool toggled);
    void Caption(TCommand c, int text);
    void ConnectFailed();
    void ConnectStatus();
    void StopLogIfOn();
    // Acquisition runs: the rest of the run command.
    void RunStarted();
    // A run-mode step ended: 1 connected, 2 running.
    void RunModeReached(int mode);
    // Asks the list to start (on) or stop and save the log.
    void AskLog(IDAQList& list, bool on, const std::string& tagName);
    // The log's time stands still and the command waits until the stop's save is answered.
    void ShowLogStopping();

    IRunHost& FHost;
    bool FConnectFailed = false;  // the connect timer reports a failed connect
    bool FLogStopping = false;    // the log timer waits for the log's end to settle
    bool FLogSaving = false;      // a stop asked here is not answered yet
    bool FRunWaiting = false;     // the run command waits for a read's end to learn if it runs
};

}  // namespace vqx::app
