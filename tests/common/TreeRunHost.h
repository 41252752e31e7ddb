#pragma once
// The run command's host over the real device tree, for tests that drive TRunControl against the
// plug-ins the host loads: the pins run through the tree, a device's answer at the end of a read
// of all parameters reaches the run control as the main window's does, and the rest is noted as
// lines ("status<level>:<text>", "screens:Run<0|1>", "timer:RunMode", "pins refused").
#include "FormMySystem.h"
#include "RunControl.h"

#include <string>
#include <vector>

namespace vqxtest {

class TTreeRunHost final : public vqx::app::IRunHost {
public:
    explicit TTreeRunHost(vqx::app::TfrmMySystem& form) : Form(form) {}
    bool Checked(TCommand c) const override { return Cmd[int(c)].Checked; }
    void SetChecked(TCommand c, bool on) override { Cmd[int(c)].Checked = on; }
    void SetEnabled(TCommand c, bool on) override { Cmd[int(c)].Enabled = on; }
    void SetVisible(TCommand, bool) override {}
    void SetText(TCommand, const QString&) override {}
    void SetHint(TCommand, const QString&) override {}
    QString MainText(int index) const override { return "T" + QString::number(index); }
    void Status(int level, const QString& text) override
    {
        Lines.push_back("status" + std::to_string(level) + ":" + text.toStdString());
    }
    void StartTimer(TTimer t, int) override
    {
        if (t == TTimer::RunMode)
            Lines.push_back("timer:RunMode");
    }
    void StopTimer(TTimer) override {}
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    IDAQList* List() const override { return nullptr; }
    IPackageMode* Package() const override { return nullptr; }
    bool BeginConnect(TClosure<void(bool)>) override { return false; }
    bool ConnectDone() const override { return true; }
    void ConnectPins(bool) override {}
    bool RunPins(bool on, TDaqRunType kind) override
    {
        std::vector<TPinzVqx*> refused;
        const bool any = Form.SetDAQRun(on, kind, &refused);
        if (!refused.empty())
            Lines.push_back("pins refused");
        return any;
    }
    bool RunHeld() const override { return Form.RunHeld(); }
    void RunScreens(bool on) override { Lines.push_back(std::string("screens:Run") + (on ? "1" : "0")); }
    bool ScreensRunning() const override { return false; }
    void RunSchedule(bool) override {}
    void ScheduleLogState(bool) override {}
    void ResetSchedule() override {}
    int ProjectRunMode() const override { return 3; }  // connect, run and log
    void GiveListProjectInfo() override {}
    void TimeToolRun(bool) override {}
    void TimeToolLog(bool) override {}
    void CatalogueConnect(bool) override {}
    void RefreshValues() override {}
    void TrayStill(int) override {}
    void TrayCycling() override {}
    void SetBusy(bool) override {}
    void OpenLogFile(const QString&) override {}

    struct TState {
        bool Checked = false;
        bool Enabled = false;
    };
    TState Cmd[10];
    std::vector<std::string> Lines;

private:
    vqx::app::TfrmMySystem& Form;
};

}  // namespace vqxtest
