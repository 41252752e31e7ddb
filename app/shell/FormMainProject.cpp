// The main window's side of the project commands: its actions, panels and questions as the
// project commands see them.
#include "FormMain.h"

#include "Clsprojectfile.h"
#include "FormIOList.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include "FormProperty.h"
#include "FormRegister.h"

#include <QAction>
#include <QApplication>
#include <QSystemTrayIcon>

namespace vqx::app {

// Lets the project commands work through IProjectHost without knowing the window. It holds only a
// reference and keeps no state of its own, so the window must outlive it. Most panel calls do
// nothing while their panel is missing, which lets the commands run in a window that is only
// partly built.
class TMainProjectHost final : public IProjectHost {
public:
    explicit TMainProjectHost(TfrmMain& w) : W(w) {}

    QAction* A(TCommand c) const
    {
        // The command's value is the index into this table, so the names must stand in the order
        // of TCommand. A new command needs its name at the same position, or the calls below reach
        // the wrong action.
        static constexpr const char* kNames[] = {"actConnect",    "actProjectSave", "actSaveasPrj",  "actLogView",
                                                 "actProjectNew", "actProjectOpen", "actProjectList"};
        return W.Act(kNames[int(c)]);
    }

    bool Checked(TCommand c) const override { return A(c)->isChecked(); }
    void SetChecked(TCommand c, bool on) override { A(c)->setChecked(on); }
    void SetEnabled(TCommand c, bool on) override { A(c)->setEnabled(on); }
    bool IsEnabled(TCommand c) const override { return A(c)->isEnabled(); }
    void SetTitle(const QString& text) override
    {
        W.setWindowTitle(text);
        if (W.TrayIcon)
            W.TrayIcon->setToolTip(text);
    }
    QString Title() const override { return W.Title; }
    void TrayStill(int index) override { W.SetTrayStill(index); }
    QString MainText(int index) const override { return W.MainText(index); }
    void Status(int level, const QString& text) override { W.Status(level, text); }
    void SetBusy(bool busy) override
    {
        // Qt keeps override cursors on a stack, so each call with true needs one with false. An
        // unmatched true leaves the wait cursor on for the whole application.
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }

    IProjectFile* File() const override { return W.ProjectFile.get(); }
    QString FileError() const override
    {
        // LastError is read from the concrete TProjectFile. With no file, or another
        // implementation of the interface, the cast gives null and the error text is empty.
        auto* file = dynamic_cast<TProjectFile*>(W.ProjectFile.get());
        return file ? QString::fromStdString(file->LastError) : QString();
    }
    IPackageMode* Package() const override { return W.IsPackageMode() ? W.Package : nullptr; }
    QString LastPath() const override { return QString::fromStdString(W.Settings.LastPath); }
    void SetLastPath(const QString& folder) override { W.Settings.LastPath = folder.toStdString(); }
    // A connect phase other than 0 counts as connected even if the action is not checked, so both
    // have to be clear before this says no.
    bool Connected() const override { return W.RunControl->ConnectPhase != 0 || W.Act("actConnect")->isChecked(); }

    void ClearProjectPanel() override
    {
        if (W.Project)
            W.Project->ClearProject();
    }
    void ClearScreens() override
    {
        if (W.RunUI)
            W.RunUI->Clear();
    }
    void ClearDAQList() override
    {
        if (W.DAQLink)
            W.DAQLink->Clear();
    }
    void ClearDevices(bool package) override
    {
        if (W.MySystem)
            W.MySystem->Clear(package);
    }
    void ClearIOList() override
    {
        if (W.IOList)
            W.IOList->Clear();
    }
    void EnableCatalogueAdd() override
    {
        if (W.Register)
            W.Register->SetAddEnabled(true);
    }
    void ClearProperties() override
    {
        if (W.Prop)
            W.Prop->Clear();
    }
    void ResetWorkspaces(const QString& firstName) override
    {
        // The project panel resets the workspaces itself if it exists. Otherwise the window keeps
        // the first workspace and renames it, which gives the same starting point.
        if (W.Project) {
            W.Project->ResetWorkSpaces(firstName);
        } else if (W.WorkSpaces) {
            W.WorkSpaces->RemoveAllButFirst();
            W.WorkSpaces->SetName(0, firstName);
        }
        if (W.WorkSpaces)
            W.HostBox = W.WorkSpaces->GetBox(0);
    }
    void EndRunMode() override { W.RunControl->EndRunMode(); }
    void KeepDockLayout() override
    {
        // Layout 2 means that the project carries its own dock layout. The bytes stored here are
        // the ones ApplyLayout(2) reads when the project is opened again. A non-null info implies
        // that W.Project exists, since Info takes it from there.
        if (TProjectInfo* info = Info(); info && info->Layout == 2)
            W.Project->LayoutStream = W.DockLayoutBytes();
    }
    void ProjectOpened() override
    {
        TProjectInfo* info = Info();
        if (!info)
            return;
        // The layout is applied before run mode starts, so the panels are in place when the run
        // begins. A RunMode of 0 leaves the project opened but not started.
        if (info->Layout == 2)
            W.ApplyLayout(2);
        if (info->RunMode > 0)
            W.RunControl->StartRunMode();
    }
    bool RunWizard(std::function<void(int)> after) override
    {
        // False means that no wizard exists and after will not be called, so the caller has to go
        // on by itself. With true, after is called once the wizard has its result.
        if (!W.Wizard)
            return false;
        TPrjWizard block = W.HostObjects();
        // The window's own add-on asks its template question without waiting.
        if (W.Wizard == W.WizardAddon.get())
            W.WizardAddon->RunPrjWizardLater(block, after);
        else
            after(W.Wizard->RunPrjWizard(&block));
        return true;
    }

    bool AskSaveFileName(const QString& title, const QString& filter, const QString& dir, const QString& name,
                         std::function<void(const QString&)> done) override
    {
        // The question functions are optional. False tells the caller that nothing was asked and
        // that done will never be called; the two questions below keep the same rule.
        if (!W.AskSaveFileName)
            return false;
        W.AskSaveFileName(title, filter, dir, name, std::move(done));
        return true;
    }
    bool AskOpenFileName(const QString& title, const QString& filter, const QString& dir,
                         std::function<void(const QString&)> done) override
    {
        if (!W.AskOpenFileName)
            return false;
        W.AskOpenFileName(title, filter, dir, std::move(done));
        return true;
    }
    bool AskChoice(const QString& html, const QString& ok, const QString& cancel, const QString& third,
                   std::function<void(int)> done) override
    {
        if (!W.AskChoice)
            return false;
        W.AskChoice(html, ok, cancel, third, std::move(done));
        return true;
    }
    void AskKeptSamples(std::function<void(bool)> done) override
    {
        if (W.DAQLink)
            W.DAQLink->AskKeptSamples(std::move(done));
        else
            done(true);
    }

private:
    // Null both without a project panel and when the panel has no info, so callers need just one
    // test.
    TProjectInfo* Info() const { return W.Project ? W.Project->GetProjectInfo() : nullptr; }

    TfrmMain& W;
};

std::unique_ptr<IProjectHost> TfrmMain::MakeProjectHost()
{
    // The host refers to this window, so whoever owns it must release it before the window is
    // gone.
    return std::make_unique<TMainProjectHost>(*this);
}

void TfrmMain::SetModified(void*)
{
    // The argument is ignored: whatever reports a change, the project as a whole counts as
    // modified.
    Projects->SetModified();
}

void TfrmMain::NewProject()
{
    Projects->NewProject();
}

void TfrmMain::StartNewProject(bool allowWizard, std::function<void(bool)> done)
{
    Projects->StartNewProject(allowWizard, std::move(done));
}

void TfrmMain::AskSaveChanges(const QString& dropText, std::function<void()> goOn, std::function<void()> stay)
{
    Projects->AskSaveChanges(dropText, std::move(goOn), std::move(stay));
}

void TfrmMain::OpenProjectFile(const QString& path)
{
    Projects->OpenProjectFile(path);
}

void TfrmMain::LoadProjectFile(const QString& path)
{
    Projects->LoadProjectFile(path);
}

void TfrmMain::TellProjectFileFailure(const QString& what)
{
    Projects->TellProjectFileFailure(what);
}

void TfrmMain::SaveProject(std::function<void(bool)> done)
{
    Projects->SaveProject(std::move(done));
}

void TfrmMain::SavePackageProject(const QString& title, bool fromLastPath, std::function<void(bool)> done)
{
    Projects->SavePackageProject(title, fromLastPath, std::move(done));
}

void TfrmMain::ShowProjectFile(const QString& path)
{
    Projects->ShowProjectFile(path);
}

void TfrmMain::actProjectNewExecute()
{
    // No completion function is given here, unlike in StartNewProject above, because a menu
    // command has nothing to continue with.
    Projects->StartNewProject(WizardAllowed);
}

void TfrmMain::actProjectOpenExecute()
{
    Projects->OpenCommand();
}

void TfrmMain::actProjectSaveExecute()
{
    Projects->SaveProject();
}

void TfrmMain::actSaveasPrjExecute()
{
    Projects->SaveAsCommand();
}

}  // namespace vqx::app
