#pragma once
// The project commands: new, open, save and save as, for a project file and for a package's
// project, with the unsaved-changes question before a project is dropped. It holds no widgets;
// the main window answers through IProjectHost.
#include "ShellAddons.h"

#include <QString>

#include <functional>
#include <string>

namespace vqx::app {

// The project document as the main window uses it; the project file object provides it.
class IProjectFile {
public:
    virtual ~IProjectFile() = default;
    virtual std::string FileName() const = 0;  // empty for a project never saved
    virtual bool Load(const std::string& path) = 0;
    virtual bool Save(const std::string& path) = 0;
    virtual void Clear() = 0;
    // Why the last load left parts out (for want of memory, or of a plug-in that reads them);
    // empty when it read the whole file. The project then holds less than its file, so it keeps no
    // file name (a Save asks for one and never writes over the file).
    virtual std::string LoadedInPart() const { return {}; }
};

class IProjectHost {
public:
    enum class TCommand { Connect, Save, SaveAs, LogView, ProjectNew, ProjectOpen, ProjectList };

    virtual bool Checked(TCommand c) const = 0;
    virtual void SetChecked(TCommand c, bool on) = 0;
    virtual void SetEnabled(TCommand c, bool on) = 0;
    virtual bool IsEnabled(TCommand c) const = 0;
    // The window's title (and the tray icon's hint); Title() is the program's own name.
    virtual void SetTitle(const QString& text) = 0;
    virtual QString Title() const = 0;
    virtual void TrayStill(int index) = 0;
    virtual QString MainText(int index) const = 0;
    virtual void Status(int level, const QString& text) = 0;
    virtual void SetBusy(bool busy) = 0;

    virtual IProjectFile* File() const = 0;
    // Why the project file's last load or save failed; empty when it does not know.
    virtual QString FileError() const = 0;
    virtual IPackageMode* Package() const = 0;  // only while a package is loaded
    virtual QString LastPath() const = 0;       // the folder of the last project, with its '/'
    virtual void SetLastPath(const QString& folder) = 0;
    // Connecting, connected or disconnecting.
    virtual bool Connected() const = 0;

    // What a new project empties, in this order.
    virtual void ClearProjectPanel() = 0;
    virtual void ClearScreens() = 0;
    virtual void ClearDAQList() = 0;
    virtual void ClearDevices(bool package) = 0;
    virtual void ClearIOList() = 0;
    virtual void EnableCatalogueAdd() = 0;
    virtual void ClearProperties() = 0;
    virtual void ResetWorkspaces(const QString& firstName) = 0;
    virtual void EndRunMode() = 0;
    // The dock layout goes into the project when the project keeps its own.
    virtual void KeepDockLayout() = 0;
    // A project file was read: its layout and run mode apply.
    virtual void ProjectOpened() = 0;
    // Runs the project wizard; after gets its answer (1 or -1: the wizard made the project).
    // False when there is no wizard.
    virtual bool RunWizard(std::function<void(int)> after) = 0;

    // Questions; each returns false (and never answers) when it cannot be asked.
    virtual bool AskSaveFileName(const QString& title, const QString& filter, const QString& dir, const QString& name,
                                 std::function<void(const QString&)> done) = 0;
    virtual bool AskOpenFileName(const QString& title, const QString& filter, const QString& dir,
                                 std::function<void(const QString&)> done) = 0;
    // Answers 1 OK, 2 Cancel, 5 the third button.
    virtual bool AskChoice(const QString& html, const QString& ok, const QString& cancel, const QString& third,
                           std::function<void(int)> done) = 0;
    // Before the project's units go: the log's samples that no file holds yet are written, let
    // go or kept (the DAQ list asks); done(true) to go on. Nothing kept: done(true) at once.
    virtual void AskKeptSamples(std::function<void(bool goOn)> done) { done(true); }

    virtual ~IProjectHost() = default;
};

class TProjectCommands {
public:
    explicit TProjectCommands(IProjectHost& host) : FHost(host) {}

    QString FileName() const;
    void SetModified();
    // Empties the project (a package's keeps its file) and shows it as new.
    void NewProject();
    // Asks about unsaved changes, then resets the project (through the wizard when allowed);
    // done(false) when the operator kept the project.
    void StartNewProject(bool allowWizard, std::function<void(bool reset)> done = {});
    // Greys Connect, New, Open and open-from-list while an answer is awaited (a log being saved,
    // a question); the closure gives each back the state it had.
    std::function<void()> HoldCommands();
    // "The project has been changed" with OK (save first), Cancel and dropText (go on without
    // saving): goOn once saved or dropped, stay on Cancel or a save that did not happen.
    void AskSaveChanges(const QString& dropText, std::function<void()> goOn, std::function<void()> stay);
    void OpenCommand();
    void OpenProjectFile(const QString& path);
    // Loads a project file after the old project was reset.
    void LoadProjectFile(const QString& path);
    // Runs the save command; done(true) once the project was written, done(false) when the
    // operator cancelled or the write failed.
    void SaveProject(std::function<void(bool saved)> done = {});
    void SaveAsCommand();
    // Save and save as in package mode; done(true) when the package was told of a file.
    void SavePackageProject(const QString& title, bool fromLastPath, std::function<void(bool saved)> done = {});
    // The project now matches its file: the title names the file and nothing is left to save.
    void ShowProjectFile(const QString& path);
    // The failure and, when the project file knows it, the reason, in the message list.
    void TellProjectFileFailure(const QString& what);

    bool Modified = false;

private:
    void ShowAsNew();
    void EnableProjectCommands();

    IProjectHost& FHost;
};

}  // namespace vqx::app
