#include "RunControl.h"

#include <QTime>

namespace vqx::app {

namespace {
const QString kBlanks = QStringLiteral("   ");
}

void TRunControl::Toggle(TCommand c, bool toggled)
{
    if (!toggled)
        FHost.SetChecked(c, !FHost.Checked(c));
}

void TRunControl::Caption(TCommand c, int text)
{
    FHost.SetText(c, kBlanks + FHost.MainText(text));
    FHost.SetHint(c, FHost.MainText(text));
}

void TRunControl::Reset()
{
    FRunWaiting = false;
    RunModeStep = 4;
    ConnectPhase = 0;
}

void TRunControl::StartRunMode()
{
    RunModeStep = 0;
    FHost.StartTimer(TTimer::RunMode, kRunModeStepMs);
}

void TRunControl::EndRunMode()
{
    if (RunModeStep == 4)
        return;  // no step pending: its timer is not running either
    RunModeStep = 4;
    FHost.StopTimer(TTimer::RunMode);
}

void TRunControl::RunModeReached(int mode)
{
    if (RunModeStep == 4)
        return;
    // The project's run mode goes on to the next step, or it is done.
    const int wanted = FHost.ProjectRunMode();
    if (wanted > mode) {
        RunModeStep = mode;
        FHost.StartTimer(TTimer::RunMode, kRunModeStepMs);
    } else if (wanted == mode) {
        RunModeStep = 4;
    }
}

void TRunControl::StopLogIfOn()
{
    FHost.StopTimer(TTimer::LogElapsed);
    if (!FHost.Checked(TCommand::Log))
        return;
    IDAQList* list = FHost.Package() ? nullptr : FHost.List();
    if (list && list->DropWaitingStart()) {
        // The start still waited behind a save and never reached the units: there is no log to
        // stop, and a stop would write a file of no samples.
        FHost.SetChecked(TCommand::Log, false);
        FHost.SetEnabled(TCommand::LogView, false);
        FHost.ScheduleLogState(false);
        FHost.SetText(TCommand::Log, kBlanks + FHost.MainText(25));
        FHost.Status(2, "Log not started: it waited for a save and the run stopped first");
        RunModeStep = 4;
        return;
    }
    LogCommand(false);
}

void TRunControl::ConnectCommand(bool toggled)
{
    if (ConnectPhase == 1)
        return;
    Toggle(TCommand::Connect, toggled);
    FHost.SetText(TCommand::LogTime, QString());
    FHost.SetVisible(TCommand::LogTime, false);
    if (FHost.Checked(TCommand::Connect)) {
        for (TCommand c : {TCommand::Connect, TCommand::ProjectNew, TCommand::ProjectList, TCommand::ProjectOpen})
            FHost.SetEnabled(c, false);
        ConnectDots = 0;
        Caption(TCommand::Connect, 60);
        // Ports open on their own threads: the connecting caption turns meanwhile, and the
        // operator may switch the command off again.
        FConnectFailed = false;
        FHost.StartTimer(TTimer::ConnectStatus, kConnectTickMs);
        FHost.SetEnabled(TCommand::Connect, true);
        if (!FHost.BeginConnect(TClosure<void(bool)>::Of<&TRunControl::OnConnectResult>(this)))
            OnConnectResult(false);
        return;
    }
    // Disconnect: the log ends first, the view stops on the pins, then on the screens, the
    // schedule goes idle, acquisition stops, and only then the pins disconnect.
    EndRunMode();
    ConnectPhase = 1;
    FRunWaiting = false;
    StopLogIfOn();
    FHost.RunPins(false, drtView);
    FHost.RunScreens(false);
    FHost.RunSchedule(false);
    FHost.RunPins(false, drtAcquire);
    FHost.TimeToolRun(false);
    FHost.ConnectPins(false);
    FHost.CatalogueConnect(false);
    if (IDAQList* list = FHost.List())
        list->SetConnect(false);
    FHost.SetChecked(TCommand::Run, false);
    FHost.SetChecked(TCommand::Log, false);
    FHost.SetEnabled(TCommand::Log, false);
    FHost.SetEnabled(TCommand::LogView, false);
    FHost.SetEnabled(TCommand::ProjectOpen, true);
    FHost.SetEnabled(TCommand::ProjectList, true);
    FHost.SetEnabled(TCommand::Run, false);
    FHost.SetEnabled(TCommand::ProjectNew, true);
    Caption(TCommand::Connect, 23);
    Caption(TCommand::Run, 24);
    FHost.RefreshValues();
    ConnectPhase = 0;
    FHost.TrayStill(0);
    FHost.Status(2, "Disconnect");
}

void TRunControl::OnConnectResult(bool connected)
{
    if (!FHost.Checked(TCommand::Connect))
        return;
    if (connected) {
        FConnectFailed = false;
        FHost.StartTimer(TTimer::ConnectStatus, kConnectTickMs);
    } else {
        // The run mode's pending steps stay: a later connect by hand still takes them.
        for (TCommand c : {TCommand::Connect, TCommand::ProjectNew, TCommand::ProjectOpen, TCommand::ProjectList})
            FHost.SetEnabled(c, true);
        FHost.SetEnabled(TCommand::Run, false);
        ConnectPhase = 0;
        FHost.SetChecked(TCommand::Connect, false);
        if (IDAQList* list = FHost.List())
            list->SetConnect(false);
        FHost.CatalogueConnect(false);
        Caption(TCommand::Connect, 23);
        FHost.TrayStill(0);
        // "Disconnect" is said on the next tick, not at once.
        FConnectFailed = true;
        FHost.StartTimer(TTimer::ConnectStatus, kConnectTickMs);
    }
    FHost.SetEnabled(TCommand::Connect, true);
}

void TRunControl::ConnectStatusTick()
{
    if (FConnectFailed)
        ConnectFailed();
    else
        ConnectStatus();
}

void TRunControl::ConnectStatus()
{
    if (!FHost.Checked(TCommand::Connect)) {
        FHost.StopTimer(TTimer::ConnectStatus);
        return;
    }
    ConnectDots %= 4;
    FHost.SetText(TCommand::Connect, kBlanks + FHost.MainText(60) + QString(ConnectDots, '.'));
    ++ConnectDots;
    if (!FHost.ConnectDone())
        return;
    FHost.StopTimer(TTimer::ConnectStatus);
    ConnectPhase = 2;
    if (IDAQList* list = FHost.List())
        list->SetConnect(true);
    FHost.CatalogueConnect(true);
    FHost.SetEnabled(TCommand::Run, true);
    FHost.SetChecked(TCommand::Run, false);
    for (TCommand c : {TCommand::ProjectOpen, TCommand::ProjectList, TCommand::ProjectNew})
        FHost.SetEnabled(c, false);
    FHost.SetEnabled(TCommand::Connect, true);
    Caption(TCommand::Connect, 57);
    FHost.TrayStill(1);
    if (IPackageMode* package = FHost.Package(); package && package->RunEntryHidden())
        FHost.SetEnabled(TCommand::Log, true);
    RunModeReached(1);
    FHost.Status(2, "Connect OK!");
}

void TRunControl::ConnectFailed()
{
    FHost.StopTimer(TTimer::ConnectStatus);
    FConnectFailed = false;
    FHost.SetText(TCommand::Connect, kBlanks + FHost.MainText(23));
    FHost.SetChecked(TCommand::Connect, false);
    FHost.Status(2, "Disconnect");
}

void TRunControl::RunCommand(bool toggled)
{
    Toggle(TCommand::Run, toggled);
    FHost.SetText(TCommand::LogTime, QString());
    FHost.SetVisible(TCommand::LogTime, false);
    if (FHost.Checked(TCommand::Run)) {
        // Acquisition first, so that the sample maps exist before anything views them.
        const bool acquiring = FHost.RunPins(true, drtAcquire);
        FHost.SetChecked(TCommand::Run, acquiring);
        // A run that does not start keeps the run mode's log step pending for a run by hand.
        if (!acquiring)
            return;
        // A device reading all its parameters starts its units when the read ends, and only then
        // is it known whether they run: until then nothing counts the run as started.
        if (FHost.RunHeld()) {
            FRunWaiting = true;
            FHost.Status(2, FHost.MainText(kRunWaitsText));
            return;
        }
        RunStarted();
        return;
    }
    if (FRunWaiting) {
        // Nothing but the held acquisition was started: no run to stop.
        EndRunMode();
        FRunWaiting = false;
        FHost.RunPins(false, drtAcquire);
        return;
    }
    // Stop: the view stops on the pins and the screens before acquisition stops.
    EndRunMode();
    StopLogIfOn();
    FHost.RunPins(false, drtView);
    FHost.RunSchedule(false);
    FHost.RunScreens(false);
    if (IDAQList* list = FHost.List())
        list->SetDAQRun(false);
    FHost.RunPins(false, drtAcquire);
    FHost.SetChecked(TCommand::Log, false);
    FHost.SetEnabled(TCommand::LogView, false);
    FHost.SetEnabled(TCommand::Log, false);
    Caption(TCommand::Run, 24);
    FHost.TrayStill(1);
    FHost.TimeToolRun(false);
    FHost.Status(2, "Stop Run!");
}

void TRunControl::RunStarted()
{
    FHost.RunSchedule(true);
    if (IDAQList* list = FHost.List())
        list->SetDAQRun(true);
    FHost.RunScreens(true);
    FHost.RunPins(true, drtView);
    // While the last stop's save runs or settles, its answer offers the log again.
    FHost.SetEnabled(TCommand::Log, !FLogSaving && !FLogStopping);
    FHost.SetEnabled(TCommand::LogView, false);
    Caption(TCommand::Run, 58);
    FHost.TrayCycling();
    FHost.TimeToolRun(true);
    RunModeReached(2);
    FHost.Status(2, "Start Run!");
}

void TRunControl::OnRunRestart(bool runs)
{
    if (FRunWaiting) {
        if (runs) {
            FRunWaiting = false;
            RunStarted();
            return;
        }
        // Another device still reading answers at its own read's end.
        if (FHost.RunHeld())
            return;
        // Refused like a run that does not start: the device named the unit and why; Run goes
        // off and the run mode's later steps stay pending.
        FRunWaiting = false;
        FHost.RunPins(false, drtAcquire);
        FHost.SetChecked(TCommand::Run, false);
        return;
    }
    if (!FHost.Checked(TCommand::Run))
        return;
    if (runs)
        FHost.RunScreens(true);  // the screens view the maps made anew
    else
        RunCommand(false);  // a unit that cannot run leaves no run to show
}

void TRunControl::LogCommand(bool toggled)
{
    Toggle(TCommand::Log, toggled);
    const bool on = FHost.Checked(TCommand::Log);
    if (IPackageMode* package = FHost.Package()) {
        package->SetDAQLog(on);
        // The package writes its own log: the DAQ list's last file is not this log's.
        OnLogStateChanged(true, nullptr);
    } else {
        FHost.SetEnabled(TCommand::LogView, on);
        if (!on)
            FHost.Status(2, "Log Stop");
        FHost.ScheduleLogState(on);
        if (IDAQList* list = FHost.List())
            AskLog(*list, on, {});
        else
            OnLogStateChanged(false, nullptr);  // no list: nothing is written
    }
    RunModeStep = 4;
}

void TRunControl::AskLog(IDAQList& list, bool on, const std::string& tagName)
{
    // A stop shows at once that nothing is logged any more, and the command waits for its save;
    // a start waits too when it is behind another request.
    if (!on) {
        ShowLogStopping();
        FLogSaving = true;
    } else if (list.LogBusy())
        FHost.SetEnabled(TCommand::Log, false);
    list.StartLogSave(on ? 1 : 0, tagName, IDAQList::TLogDone::Of<&TRunControl::OnLogStateChanged>(this));
}

void TRunControl::ShowLogStopping()
{
    FHost.StopTimer(TTimer::LogElapsed);
    FHost.SetText(TCommand::Log, kBlanks + FHost.MainText(25));
    FHost.SetEnabled(TCommand::Log, false);
}

void TRunControl::OnLogStateChanged(bool success, IDAQList* list)
{
    // What the answered request left running, not what was asked since: a stop's save may end
    // after the next start was asked, and the start is answered after it.
    const bool on = list ? list->LogRunning() : FHost.Checked(TCommand::Log);
    if (on) {
        FHost.GiveListProjectInfo();
        LogStartTime = FHost.Now();
        FHost.SetText(TCommand::LogTime, "  " + FHost.MainText(35) + LogStartTime.toString("HH:mm:ss"));
        FHost.SetVisible(TCommand::LogTime, true);
        FHost.SetText(TCommand::Log, kBlanks + FHost.MainText(59));
        FHost.Status(2, "Log Start");
        FLogStopping = false;
        FHost.StartTimer(TTimer::LogElapsed, kLogTickMs);
        // Here, not at the command: a log the schedule starts reaches the time tool too.
        FHost.TimeToolLog(true);
        // A stop asked meanwhile waits behind this start.
        if (FHost.Checked(TCommand::Log))
            FHost.SetEnabled(TCommand::Log, true);
        else
            ShowLogStopping();
    } else {
        FLogSaving = false;
        const QString file = list ? QString::fromStdString(list->LastLogFile()) : QString();
        FHost.SetText(TCommand::LogTime, success ? file : QString());
        FHost.SetText(TCommand::Log, kBlanks + FHost.MainText(25));
        FHost.SetEnabled(TCommand::Log, false);
        FLogStopping = true;
        FHost.StartTimer(TTimer::LogElapsed, kLogStopMs);
        FHost.TimeToolLog(false);
        // A failed or declined save names no file, least of all an earlier one.
        if (success && !file.isEmpty())
            FHost.Status(2, "Save Log : " + file);
        else if (list)
            FHost.Status(4, "Log not saved");
    }
    FHost.SetEnabled(TCommand::LogBuffer, !on);
    FHost.SetEnabled(TCommand::LogFile, !on);
}

void TRunControl::LogElapsedTick()
{
    if (FLogStopping) {
        OnLogStopTimer();
        return;
    }
    const qint64 secs = LogStartTime.secsTo(FHost.Now());
    const QString duration = QTime(0, 0).addSecs(int(secs % 86400)).toString("HH:mm:ss");
    const QString text =
        "  " + FHost.MainText(35) + LogStartTime.toString("HH:mm:ss") + ",  " + FHost.MainText(36) + duration;
    FHost.SetText(TCommand::LogTime, text);
    FHost.SetHint(TCommand::LogTime, text);
}

void TRunControl::OnLogStopTimer()
{
    FHost.StopTimer(TTimer::LogElapsed);
    FLogStopping = false;
    const bool enable = FHost.Package() ? ConnectPhase == 2 : FHost.ScreensRunning();
    FHost.SetEnabled(TCommand::Log, enable);
    FHost.SetText(TCommand::Log, kBlanks + FHost.MainText(25));
    FHost.SetText(TCommand::LogTime, QString());
    FHost.SetVisible(TCommand::LogTime, false);
    FHost.SetEnabled(TCommand::LogView, false);
    FHost.ResetSchedule();
}

void TRunControl::OnScheduleLog(bool on, const std::string& tagName)
{
    if (FHost.Checked(TCommand::Log) == on)
        return;
    FHost.SetChecked(TCommand::Log, on);
    if (IDAQList* list = FHost.List())
        AskLog(*list, on, tagName);
    else
        OnLogStateChanged(false, nullptr);
}

void TRunControl::LogViewCommand()
{
    IDAQList* list = FHost.List();
    if (!list)
        return;
    FHost.SetBusy(true);
    if (list->StartLogSave(3, {}, IDAQList::TLogDone::Of<&TRunControl::OnLogViewSaved>(this)) != 1)
        FHost.SetBusy(false);  // refused: no reply will come
}

void TRunControl::OnLogViewSaved(bool success, IDAQList* list)
{
    FHost.SetBusy(false);
    const QString file = list ? QString::fromStdString(list->LastLogFile()) : QString();
    // A failed snapshot would show an older file as if it were the one just taken.
    if (!success || file.isEmpty()) {
        FHost.Status(4, "Log view not saved");
        return;
    }
    FHost.OpenLogFile(file);
}

void TRunControl::RunModeTick()
{
    FHost.StopTimer(TTimer::RunMode);
    // A step goes on only from the state the one before it reached: a run on a project that is
    // not connected, or a log on one that does not run, is no step of the mode any more.
    const bool connected = ConnectPhase == 2 && FHost.Checked(TCommand::Connect);
    const int step = RunModeStep;
    if ((step == 1 && !connected) || (step == 2 && !(connected && FHost.Checked(TCommand::Run)))) {
        RunModeStep = 4;
        return;
    }
    // Unchecking first makes each toggle end in the on state.
    switch (step) {
    case 0:
        FHost.SetChecked(TCommand::Connect, false);
        ConnectCommand(false);
        break;
    case 1:
        FHost.SetChecked(TCommand::Run, false);
        RunCommand(false);
        break;
    case 2:
        FHost.SetChecked(TCommand::Log, false);
        LogCommand(false);
        break;
    default: break;
    }
}

}  // namespace vqx::app
