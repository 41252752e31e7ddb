// The main window's side of connect, run and log: its commands, timers and panels as the run
// control sees them.
#include "FormMain.h"

#include "FormProject.h"
#include "FormMySystem.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "ClsValueList.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

namespace vqx::app {

// Gives the run control its view of the window: actions, timers, devices, screens and tools behind
// IRunHost. The order of connect, run and log is decided in the run control; this class only
// passes each step to the part concerned and answers with a neutral value where that part is
// missing.
class TMainRunHost final : public IRunHost {
public:
    explicit TMainRunHost(TfrmMain& w) : W(w) {}

    QAction* A(TCommand c) const
    {
        // Indexed by this interface's own TCommand, which has more entries than the project host's
        // table. The order must follow the enum here too.
        static constexpr const char* kNames[] = {"actConnect", "actDAQRun",   "actDAQLog",      "actLogView",
                                                 "actLogTime", "actLogBuffer", "actLogFile",    "actProjectNew",
                                                 "actProjectOpen", "actProjectList"};
        return W.Act(kNames[int(c)]);
    }
    QTimer* T(TTimer t) const
    {
        switch (t) {
        case TTimer::ConnectStatus: return W.TimerConnectStatus;
        case TTimer::LogElapsed: return W.TimerLogElasped;
        // RunMode leaves the switch and gets the timer returned below it, so the function has a
        // result for every value.
        case TTimer::RunMode: break;
        }
        return W.TimerFileOpenDoIt;
    }
    TProjectInfo* Info() const
    {
        return W.Project ? W.Project->GetProjectInfo() : nullptr;
    }

    bool Checked(TCommand c) const override { return A(c)->isChecked(); }
    void SetChecked(TCommand c, bool on) override { A(c)->setChecked(on); }
    void SetEnabled(TCommand c, bool on) override { A(c)->setEnabled(on); }
    void SetVisible(TCommand c, bool on) override { A(c)->setVisible(on); }
    void SetText(TCommand c, const QString& text) override { A(c)->setText(text); }
    void SetHint(TCommand c, const QString& text) override { A(c)->setToolTip(text); }
    QString MainText(int index) const override { return W.MainText(index); }
    void Status(int level, const QString& text) override { W.Status(level, text); }
    void StartTimer(TTimer t, int intervalMs) override
    {
        // The interval is set first so that start uses it. Starting a timer that is already
        // running begins its wait anew.
        T(t)->setInterval(intervalMs);
        T(t)->start();
    }
    void StopTimer(TTimer t) override { T(t)->stop(); }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }

    IDAQList* List() const override { return W.DAQLink; }
    IPackageMode* Package() const override { return W.IsPackageMode() ? W.Package : nullptr; }
    bool BeginConnect(TClosure<void(bool)> done) override
    {
        // False means that no device tree exists and done will not be called. With true, the tree
        // has taken over the call to done.
        if (!W.MySystem)
            return false;
        W.MySystem->BeginConnect(done);
        return true;
    }
    bool ConnectDone() const override { return W.MySystem && W.MySystem->IsConnectDone(); }
    void ConnectPins(bool on) override
    {
        if (W.MySystem)
            W.MySystem->SetConnect(on);
    }
    bool RunPins(bool on, TDaqRunType kind) override
    {
        if (!W.MySystem)
            return false;
        std::vector<TPinzVqx*> refused;
        // The result says whether any pin runs, and the refused pins come back separately, so a
        // run can succeed in part: with three devices and one refusal, this may return true and
        // still report one line.
        const bool any = W.MySystem->SetDAQRun(on, kind, &refused);
        // A pin speaks for its device: the device's own lines say why.
        for (TPinzVqx* pin : refused)
            W.TellNotRunning("Device", pin->Parent ? pin->Parent : pin);
        return any;
    }
    bool RunHeld() const override { return W.MySystem && W.MySystem->RunHeld(); }
    void RunScreens(bool on) override
    {
        if (!W.RunUI)
            return;
        const std::vector<TPinzVqx*> refused = W.RunUI->SetDAQRun(on, true);
        // With no refusals there is nothing to report, and the held state need not be asked for.
        if (refused.empty())
            return;
        // A screen whose samples wait for a device's read of all parameters starts when the read
        // ends (device event 0 starts the screens again); only a refusal then is told as one.
        const bool held = RunHeld();
        for (TPinzVqx* screen : refused) {
            const char* name = screen->GetName();
            // The held state is read once, after the start was tried, and applies to every refused
            // screen: either all are reported as waiting or all as not running. A screen with a
            // null or empty name appears as "?".
            if (held)
                W.Status(2, QString("Screen %1 waits for the read to end")
                                .arg(QString::fromUtf8(name && *name ? name : "?")));
            else
                W.TellNotRunning("Screen", screen);
        }
    }
    bool ScreensRunning() const override { return W.RunUI && W.RunUI->Running(); }
    void RunSchedule(bool on) override
    {
        if (W.Project)
            W.Project->SetDAQRun(on);
    }
    void ScheduleLogState(bool on) override
    {
        if (W.Project)
            W.Project->Schedule.SetLogState(on);
    }
    void ResetSchedule() override
    {
        if (W.Project)
            W.Project->Schedule.Reset();
    }
    // Without project info the mode is 0, the value that ProjectOpened in the project host also
    // treats as no automatic start.
    int ProjectRunMode() const override { return Info() ? Info()->RunMode : 0; }
    void GiveListProjectInfo() override
    {
        // Both the list and the project panel must exist, but the info itself may still be null
        // and is passed on as it is.
        if (W.DAQLink && W.Project)
            W.DAQLink->SetProjectInfo(Info());
    }
    void TimeToolRun(bool on) override
    {
        if (W.TimeTool)
            W.TimeTool->SetDAQRun(on);
    }
    void TimeToolLog(bool on) override
    {
        if (W.TimeTool)
            W.TimeTool->SetDAQLog(on);
    }
    void CatalogueConnect(bool on) override
    {
        if (W.Register)
            W.Register->SetConnect(on);
    }
    void RefreshValues() override
    {
        if (W.Prop && W.Prop->ValueList())
            W.Prop->ValueList()->update();
    }
    void TrayStill(int index) override { W.SetTrayStill(index); }
    void TrayCycling() override
    {
        if (W.TrayIcons)
            W.TrayIcons->SetCycling(true, 400);
    }
    void SetBusy(bool busy) override
    {
        // Every true has to be matched by a false here as well, since this shares the
        // application's cursor stack with the project host.
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    void OpenLogFile(const QString& path) override { W.StartOutside("Quorvane", {path}); }

private:
    TfrmMain& W;
};

std::unique_ptr<IRunHost> TfrmMain::MakeRunHost()
{
    // The run host keeps a reference to this window and must not be used after it.
    return std::make_unique<TMainRunHost>(*this);
}

// A checkable action has toggled itself before it calls its handler; other callers have not.

void TfrmMain::actConnectExecute()
{
    // True tells the run control that the action's check mark already shows the wanted state. A
    // call from a timer, another object or plain code passes false, and the mark still shows the
    // old state. Run and log below follow the same rule.
    RunControl->ConnectCommand(sender() == Act("actConnect"));
}

void TfrmMain::actDAQRunExecute()
{
    RunControl->RunCommand(sender() == Act("actDAQRun"));
}

void TfrmMain::actDAQLogExecute()
{
    RunControl->LogCommand(sender() == Act("actDAQLog"));
}

void TfrmMain::actLogViewExecute()
{
    RunControl->LogViewCommand();
}

void TfrmMain::OnLogStopTimer()
{
    RunControl->OnLogStopTimer();
}

void TfrmMain::OnScheduleLog(bool on, const std::string& tagName)
{
    RunControl->OnScheduleLog(on, tagName);
}

void TfrmMain::SetConnectEnabled(bool enabled)
{
    // Only the action is disabled; a call to actConnectExecute from code still reaches the run
    // control.
    Act("actConnect")->setEnabled(enabled);
}

void TfrmMain::actLogBufferExecute()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (!a)
        return;
    // Clicking the mode already in use would untick it, so the tick is set again and the chosen
    // mode stays marked. The mode number comes from the action's data, which lets the log mode
    // actions share this handler.
    a->setChecked(true);
    // Without a DAQ list the tick changes but no save mode is passed on.
    if (DAQLink)
        DAQLink->SetLogSaveMode(a->data().toInt());
}

}  // namespace vqx::app
