#include "ProjectCommands.h"

#include <new>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace vqx::app {

namespace {
using TCommand = IProjectHost::TCommand;

QString FolderOf(const QString& path)
{
    return QFileInfo(path).absolutePath() + "/";
}

// A name typed without an extension gets the project's own.
QString WithExtension(const QString& chosen, const QString& ext)
{
    return QFileInfo(chosen).suffix().isEmpty() && !ext.isEmpty() ? chosen + "." + ext : chosen;
}
}  // namespace

QString TProjectCommands::FileName() const
{
    IProjectFile* file = FHost.File();
    return file ? QString::fromStdString(file->FileName()) : QString();
}

void TProjectCommands::SetModified()
{
    if (Modified)
        return;
    IPackageMode* package = FHost.Package();
    const QString file = package ? QString::fromStdString(package->ProjectPath()) : FileName();
    FHost.SetTitle(file.isEmpty() ? FHost.Title() + " - *" : FHost.Title() + " - [" + file + "*]");
    Modified = true;
    FHost.SetEnabled(TCommand::Save, true);
}

void TProjectCommands::ShowAsNew()
{
    FHost.SetChecked(TCommand::Connect, false);
    FHost.SetEnabled(TCommand::SaveAs, false);
    FHost.SetEnabled(TCommand::LogView, false);
    FHost.SetTitle(FHost.Title());
    FHost.TrayStill(1);
    Modified = false;
    FHost.SetEnabled(TCommand::Save, true);
}

void TProjectCommands::EnableProjectCommands()
{
    for (TCommand c : {TCommand::ProjectNew, TCommand::ProjectList, TCommand::ProjectOpen})
        FHost.SetEnabled(c, true);
}

void TProjectCommands::NewProject()
{
    if (FHost.Package()) {
        // The package's project stays: its lists and devices are emptied, and it can connect again.
        FHost.ClearDAQList();
        FHost.ClearIOList();
        FHost.ClearDevices(true);
        FHost.ClearProperties();
        FHost.SetEnabled(TCommand::Connect, true);
        ShowAsNew();
        return;
    }
    FHost.SetEnabled(TCommand::ProjectList, false);
    FHost.SetEnabled(TCommand::ProjectOpen, false);
    FHost.ClearProjectPanel();
    if (IProjectFile* file = FHost.File())
        file->Clear();
    // Screens and pages go before the device plug-ins that own the pages, the lists' rows before
    // the units they point into; the log's last pass ended before (AskKeptSamples waits for it).
    FHost.ClearScreens();
    FHost.ClearDAQList();
    FHost.ClearIOList();
    // The device tree deletes the project's plug-in instances and their DAQ pins.
    FHost.ClearDevices(false);
    FHost.EnableCatalogueAdd();
    FHost.ClearProperties();
    FHost.ResetWorkspaces(FHost.MainText(75));
    FHost.SetEnabled(TCommand::Connect, false);
    FHost.SetEnabled(TCommand::ProjectList, true);
    FHost.SetEnabled(TCommand::ProjectOpen, true);
    ShowAsNew();
    FHost.EndRunMode();
}

void TProjectCommands::SavePackageProject(const QString& title, bool fromLastPath, std::function<void(bool)> done)
{
    // The package's plug-ins write their project themselves; the window names the file.
    IPackageMode* package = FHost.Package();
    auto chosen = [this, fromLastPath, done](const QString& name) {
        IPackageMode* p = FHost.Package();
        if (name.isEmpty() || !p) {
            if (done)
                done(false);
            return;
        }
        const QString target = WithExtension(name, QString::fromStdString(p->DefaultExt()));
        if (fromLastPath)
            FHost.SetLastPath(FolderOf(target));
        p->SaveProject(target.toStdString());
        ShowProjectFile(target);
        if (done)
            done(true);
    };
    if (!package ||
        !FHost.AskSaveFileName(title, QString::fromStdString(package->FileFilter()),
                               fromLastPath ? FHost.LastPath() : QString(),
                               QString::fromStdString(package->ProjectPath()), chosen)) {
        if (done)
            done(false);
    }
}

void TProjectCommands::ShowProjectFile(const QString& path)
{
    FHost.SetTitle(FHost.Title() + " - [" + path + "]");
    FHost.SetEnabled(TCommand::SaveAs, true);
    Modified = false;
    FHost.SetEnabled(TCommand::Save, false);
}

void TProjectCommands::SaveProject(std::function<void(bool)> done)
{
    if (FHost.Package()) {
        SavePackageProject(FHost.MainText(39), true, std::move(done));
        return;
    }
    auto finish = [done](bool saved) {
        if (done)
            done(saved);
    };
    if (!FHost.File()) {
        FHost.Status(4, "The project cannot be saved: no project file support in this build");
        finish(false);
        return;
    }
    auto write = [this, finish](const QString& target) {
        IProjectFile* file = FHost.File();
        if (!file) {
            finish(false);
            return;
        }
        FHost.KeepDockLayout();
        if (!file->Save(target.toStdString())) {
            TellProjectFileFailure("Project not saved : " + target);
            finish(false);
            return;
        }
        ShowProjectFile(target);
        finish(true);
    };
    const QString current = FileName();
    if (!current.isEmpty() && QFileInfo::exists(current)) {
        write(current);
        return;
    }
    auto chosen = [this, write, finish](const QString& name) {
        if (name.isEmpty()) {
            finish(false);  // cancelled: nothing written, still modified
            return;
        }
        const QString target = WithExtension(name, "dqp");
        FHost.SetLastPath(FolderOf(target));
        write(target);
    };
    if (!FHost.AskSaveFileName(FHost.MainText(39), FHost.MainText(40), FHost.LastPath(), current, chosen))
        finish(false);
}

void TProjectCommands::SaveAsCommand()
{
    if (FHost.Package()) {
        SavePackageProject(FHost.MainText(41), false);
        return;
    }
    if (!FHost.File())
        return;
    // The window opens in the project's own folder (the last one used for a new project).
    const QString current = FileName();
    const QString folder = current.isEmpty() ? FHost.LastPath() : QFileInfo(current).absolutePath();
    FHost.AskSaveFileName(FHost.MainText(41), FHost.MainText(42), folder, QString(), [this](const QString& name) {
        IProjectFile* file = FHost.File();
        if (name.isEmpty() || !file)
            return;
        const QString target = WithExtension(name, "dqp");
        if (!file->Save(target.toStdString())) {
            TellProjectFileFailure("Project not saved : " + target);
            return;
        }
        ShowProjectFile(target);
    });
}

std::function<void()> TProjectCommands::HoldCommands()
{
    static constexpr TCommand kHeld[] = {TCommand::Connect, TCommand::ProjectNew, TCommand::ProjectList,
                                         TCommand::ProjectOpen};
    std::vector<std::pair<TCommand, bool>> before;
    for (TCommand c : kHeld) {
        before.emplace_back(c, FHost.IsEnabled(c));
        FHost.SetEnabled(c, false);
    }
    return [this, before] {
        for (const auto& [c, on] : before)
            FHost.SetEnabled(c, on);
    };
}

void TProjectCommands::StartNewProject(bool allowWizard, std::function<void(bool)> done)
{
    // While the answers are awaited (a log being saved, a question, the wizard) nothing connects
    // or starts another project: the reset acts on the project the operator asked about.
    auto release = HoldCommands();
    auto reset = [this, allowWizard, done, release] {
        auto after = [this, done, release](int result) {
            release();
            // Without the wizard the project is reset at once.
            if (result != 1 && result != -1)
                NewProject();
            if (done)
                done(true);
        };
        if (!allowWizard || !FHost.RunWizard(after))
            after(0);
    };
    auto keep = [done, release] {
        release();
        if (done)
            done(false);  // the unsaved project stays
    };
    // The log's kept samples go with the units: asked about first, then the project's changes.
    FHost.AskKeptSamples([this, reset, keep](bool goOn) {
        if (!goOn)
            keep();
        else if (!Modified)
            reset();
        else
            AskSaveChanges(FHost.MainText(74), reset, keep);
    });
}

void TProjectCommands::AskSaveChanges(const QString& dropText, std::function<void()> goOn,
                                      std::function<void()> stay)
{
    const QString html = "<p><b><font size=\"2\"  color=\"#00B050\">" + QFileInfo(FileName()).fileName() +
                         "</font></b></p><p>&nbsp;</p>" + FHost.MainText(62);
    const bool asked = FHost.AskChoice(html, FHost.MainText(67), FHost.MainText(68), dropText,
                                       [this, goOn, stay](int answer) {
                                           if (answer == 1)
                                               // A cancelled save dialog or a failed write keeps the project.
                                               SaveProject([goOn, stay](bool saved) { saved ? goOn() : stay(); });
                                           else if (answer == 5)
                                               goOn();
                                           else
                                               stay();
                                       });
    if (!asked)
        stay();
}

void TProjectCommands::OpenCommand()
{
    IPackageMode* package = FHost.Package();
    const QString filter = package ? QString::fromStdString(package->FileFilter()) : FHost.MainText(38);
    FHost.AskOpenFileName(FHost.MainText(37), filter, FHost.LastPath(), [this](const QString& path) {
        if (!path.isEmpty())
            OpenProjectFile(path);
    });
}

void TProjectCommands::OpenProjectFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return;
    // Opening resets the project: never under a connected tree, a run or a log.
    if (FHost.Connected()) {
        FHost.Status(2, "Project not opened while connected : " + path);
        return;
    }
    FHost.SetBusy(true);
    // A question answered with Cancel leaves every command as it found it: Connect too, so that
    // kept samples can still be written by the next Log Stop.
    static constexpr TCommand kHeld[] = {TCommand::Connect, TCommand::ProjectNew, TCommand::ProjectList,
                                         TCommand::ProjectOpen, TCommand::LogView};
    std::vector<std::pair<TCommand, bool>> before;
    for (TCommand c : kHeld) {
        before.emplace_back(c, FHost.IsEnabled(c));
        FHost.SetEnabled(c, false);
    }
    StartNewProject(false, [this, path, before](bool reset) {
        if (!reset) {
            for (const auto& [c, on] : before)
                FHost.SetEnabled(c, on);
            FHost.SetBusy(false);
            return;
        }
        LoadProjectFile(path);
    });
}

void TProjectCommands::TellProjectFileFailure(const QString& what)
{
    FHost.Status(4, what);
    if (const QString why = FHost.FileError(); !why.isEmpty())
        FHost.Status(4, why);
}

void TProjectCommands::LoadProjectFile(const QString& path)
{
    FHost.SetLastPath(FolderOf(path));
    IPackageMode* package = FHost.Package();
    IProjectFile* file = FHost.File();
    bool loaded = false;
    try {
        loaded = package ? package->OpenProject(path.toStdString()) : file && file->Load(path.toStdString());
    } catch (const std::bad_alloc&) {
        // What was read stays, under no file name, so that no save writes over the file with it.
        EnableProjectCommands();
        FHost.Status(4, "Project not opened : " + path + " : out of memory");
        FHost.SetBusy(false);
        return;
    }
    EnableProjectCommands();
    if (!loaded) {
        // The reset already ran: an empty project is a sound end state.
        TellProjectFileFailure("Project not opened : " + path);
        FHost.SetBusy(false);
        return;
    }
    if (const std::string why = package ? std::string() : file->LoadedInPart(); !why.empty()) {
        // What did open is there to use and to save under a new name; the file stays whole.
        FHost.Status(4, "Project opened in part, without its file name : " + path + " : " + QString::fromStdString(why) +
                            "; a Save asks for a new name");
        ShowAsNew();
        FHost.SetEnabled(TCommand::SaveAs, true);
        FHost.SetEnabled(TCommand::Connect, true);
        FHost.ProjectOpened();
        FHost.SetBusy(false);
        return;
    }
    ShowProjectFile(path);
    FHost.SetEnabled(TCommand::Connect, true);
    if (!package)
        FHost.ProjectOpened();
    FHost.SetBusy(false);
}

}  // namespace vqx::app
