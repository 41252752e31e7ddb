// New, open and save without a window: what a new project empties and in which order, where a
// save goes, what the operator is told when it fails, and the unsaved-changes question.
#include "FullDisk.h"
#include "ProjectCommands.h"
#include "SaveWhole.h"

#include "FakePackage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace vqx::app;
using TCommand = IProjectHost::TCommand;
using TLine = std::vector<std::string>;

namespace {

// A file that cannot be opened reads as "(missing)", so a lost file differs from an empty one when
// its text is compared.
std::string ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(missing)");
}

// A project file that writes its text whole; Load takes any file that exists.
class TFakeFile : public IProjectFile {
public:
    // Keeps a reference to the caller's log, so calls on the file land in the same sequence as
    // calls on the host and their relative order can be checked.
    explicit TFakeFile(TLine& line) : FLine(line) {}
    std::string FileName() const override { return Name; }
    // The call is logged before any outcome is decided, so failed loads show up in the log too.
    // RunsOutOfMemory wins over Loads, and a load in part still returns true.
    bool Load(const std::string& path) override
    {
        FLine.push_back("file:Load " + path);
        if (RunsOutOfMemory)
            throw std::bad_alloc();
        if (!Loads)
            return false;
        // After a load in part the name stays as Clear left it, which is empty, so a later save
        // has no file of its own to go to.
        if (!InPart)
            Name = path;
        return true;
    }
    // A non-empty text both signals that the load was partial and gives the reason that ends up in
    // the status line.
    std::string LoadedInPart() const override { return InPart ? "out of memory" : ""; }
    bool Save(const std::string& path) override
    {
        FLine.push_back("file:Save " + path);
        // Writes through the real SaveWholeFile, so a size limit set by a test makes it fail for
        // real and fills Error with the actual reason. Name changes only after the write
        // succeeded.
        if (!vqx::SaveWholeFile(path, Text, &Error))
            return false;
        Name = path;
        return true;
    }
    void Clear() override
    {
        FLine.push_back("file:Clear");
        Name.clear();
    }

    std::string Name;
    bool RunsOutOfMemory = false;
    bool InPart = false;  // parts left out for want of memory: no file name kept
    std::string Text = "<Project/>\n";
    std::string Error;
    bool Loads = true;

private:
    // Not owned: the log must outlive this object.
    TLine& FLine;
};

struct TAsked {
    QString Title, Filter, Dir, Name;
};

// Records what the parts are told; commands keep their state for the test to read.
class TFakeHost : public IProjectHost {
public:
    // at() throws on a missing key, so count() is asked first; a command that was never set reads
    // as unchecked.
    bool Checked(TCommand c) const override { return Checks.count(c) && Checks.at(c); }
    void SetChecked(TCommand c, bool on) override { Checks[c] = on; }
    void SetEnabled(TCommand c, bool on) override { Enabled[c] = on; }
    bool IsEnabled(TCommand c) const override { return Enabled.count(c) && Enabled.at(c); }
    void SetTitle(const QString& text) override { WindowTitle = text; }
    QString Title() const override { return "Veltrisan"; }
    void TrayStill(int index) override { Line.push_back("tray:" + std::to_string(index)); }
    QString MainText(int index) const override { return "T" + QString::number(index); }
    void Status(int level, const QString& text) override
    {
        Line.push_back("status" + std::to_string(level) + ":" + text.toStdString());
    }
    // Counts instead of storing a flag, so nested calls are allowed and a missing or surplus reset
    // leaves a value other than 0.
    void SetBusy(bool busy) override { Busy += busy ? 1 : -1; }

    // The interface hands out a non-const pointer from a const method, which is why FFile and
    // FPackage are mutable.
    IProjectFile* File() const override { return HasFile ? &FFile : nullptr; }
    QString FileError() const override { return QString::fromStdString(FFile.Error); }
    IPackageMode* Package() const override { return Packaged ? &FPackage : nullptr; }
    QString LastPath() const override { return Last; }
    void SetLastPath(const QString& folder) override { Last = folder; }
    bool Connected() const override { return IsConnected; }

    void ClearProjectPanel() override { Line.push_back("clear:ProjectPanel"); }
    void ClearScreens() override { Line.push_back("clear:Screens"); }
    void ClearDAQList() override { Line.push_back("clear:DAQList"); }
    void ClearDevices(bool package) override { Line.push_back(package ? "clear:Devices package" : "clear:Devices"); }
    void ClearIOList() override { Line.push_back("clear:IOList"); }
    void EnableCatalogueAdd() override { Line.push_back("catalogue:AddEnabled"); }
    void ClearProperties() override { Line.push_back("clear:Properties"); }
    void ResetWorkspaces(const QString& name) override { Line.push_back("workspaces:" + name.toStdString()); }
    void EndRunMode() override { Line.push_back("runmode:End"); }
    void KeepDockLayout() override { Line.push_back("layout:Keep"); }
    void ProjectOpened() override { Line.push_back("project:Opened"); }
    // Runs the callback before returning, so a test can check the outcome on its next line. False
    // means there is no wizard, and the callback is then not called.
    bool RunWizard(std::function<void(int)> after) override
    {
        if (!HasWizard)
            return false;
        Line.push_back("wizard:Run");
        after(WizardAnswer);
        return true;
    }
    // Answers at once with SaveAnswer; an empty answer stands for a cancelled window. When CanAsk
    // is false the callback never runs and Asked keeps its empty fields, which lets a test see
    // that no window was opened.
    bool AskSaveFileName(const QString& title, const QString& filter, const QString& dir, const QString& name,
                         std::function<void(const QString&)> done) override
    {
        if (!CanAsk)
            return false;
        Asked = {title, filter, dir, name};
        done(SaveAnswer);
        return true;
    }
    bool AskOpenFileName(const QString& title, const QString& filter, const QString& dir,
                         std::function<void(const QString&)> done) override
    {
        if (!CanAsk)
            return false;
        Asked = {title, filter, dir, QString()};
        done(OpenAnswer);
        return true;
    }
    // Logs only the third button's text, because that is the one callers vary; the other two are
    // ignored.
    bool AskChoice(const QString& html, const QString&, const QString&, const QString& third,
                   std::function<void(int)> done) override
    {
        if (!CanAsk)
            return false;
        Line.push_back("ask:" + third.toStdString());
        ChoiceHtml = html;
        done(ChoiceAnswer);
        return true;
    }

    // Hands over the log and leaves it empty, so each check sees just the calls made since the
    // previous one.
    TLine Take()
    {
        TLine out;
        out.swap(Line);
        return out;
    }

    // Must stay declared ahead of FFile and FPackage: both take a reference to it in their
    // initialisers, and members are built in declaration order. A copied host would have parts
    // still writing to the original's log.
    TLine Line;
    mutable TFakeFile FFile{Line};
    mutable TFakePackage FPackage{Line};
    std::map<TCommand, bool> Checks, Enabled;
    QString WindowTitle, Last = "/last/", SaveAnswer, OpenAnswer, ChoiceHtml;
    TAsked Asked;
    int Busy = 0;
    // The tests below use 1 for OK, 2 for Cancel and 5 for the third button, so by default the
    // question is cancelled.
    int ChoiceAnswer = 2;
    int WizardAnswer = 0;
    bool HasFile = true, Packaged = false, IsConnected = false, CanAsk = true, HasWizard = false;
};

}  // namespace

// The whole log is compared, so an extra, missing or reordered call fails. NewProject itself asks
// nothing: Modified is true here, yet no "ask:" entry is expected.
TEST(ProjectCommandsTest, ANewProjectEmptiesThePartsInTheirOrder)
{
    struct TCase {
        const char* Name;
        bool Packaged;
        TLine Expected;
        bool ConnectEnabled;
    } const cases[] = {
        {"project file", false,
         {"clear:ProjectPanel", "file:Clear", "clear:Screens", "clear:DAQList", "clear:IOList", "clear:Devices",
          "catalogue:AddEnabled", "clear:Properties", "workspaces:T75", "tray:1", "runmode:End"},
         false},
        // The package keeps its project and its screens and may connect again at once.
        {"package", true,
         {"clear:DAQList", "clear:IOList", "clear:Devices package", "clear:Properties", "tray:1"},
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.Packaged = c.Packaged;
        host.FFile.Name = "/p/old.dqp";
        // Starts out checked, so that the unchecked state below can only come from NewProject.
        host.Checks[TCommand::Connect] = true;
        TProjectCommands projects(host);
        projects.Modified = true;
        projects.NewProject();
        EXPECT_EQ(host.Take(), c.Expected);
        // The one command state that differs: an emptied project has nothing to connect to, while
        // a package may connect again.
        EXPECT_EQ(host.Enabled[TCommand::Connect], c.ConnectEnabled);
        EXPECT_FALSE(host.Checks[TCommand::Connect]);
        EXPECT_FALSE(host.Enabled[TCommand::SaveAs]);
        EXPECT_TRUE(host.Enabled[TCommand::Save]);
        EXPECT_FALSE(projects.Modified);
        // The bare title, without a bracketed path or a star, because the project has neither a
        // file name nor changes any more.
        EXPECT_EQ(host.WindowTitle, "Veltrisan");
    }
}

// The target is the current file only if that file still exists on disk. Otherwise the window is
// opened in the last used folder, and an answer without extension gets one: "unit4" is written as
// "unit4.dqp", while "unit4.xml" stays as it is.
TEST(ProjectCommandsTest, SaveGoesToTheProjectsFileOrAsksForOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.path() + "/plant.dqp";
    ASSERT_TRUE(vqx::SaveWholeFile(existing.toStdString(), "old"));
    struct TCase {
        const char* Name;
        QString Current;  // the project's file
        bool CanAsk;
        QString Answer;   // the save window's answer, relative to the folder
        bool Saved;
        QString Written;  // relative to the folder; empty when nothing was written
        // The folder the window started in; empty means it was never opened.
        QString AskedDir;
    } const cases[] = {
        {"its file exists", existing, true, "", true, "plant.dqp", ""},
        {"never saved, a name without extension", "", true, "unit4", true, "unit4.dqp", "/last/"},
        {"never saved, a name with its own extension", "", true, "unit4.xml", true, "unit4.xml", "/last/"},
        {"its file was deleted", dir.path() + "/gone.dqp", true, "again.dqp", true, "again.dqp", "/last/"},
        {"the operator cancelled", "", true, "", false, "", "/last/"},
        {"no save window", "", false, "", false, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.FFile.Name = c.Current.toStdString();
        host.CanAsk = c.CanAsk;
        // An empty answer must stay empty instead of becoming the bare folder path, since empty is
        // what stands for a cancel.
        host.SaveAnswer = c.Answer.isEmpty() ? QString() : dir.path() + "/" + c.Answer;
        TProjectCommands projects(host);
        projects.SetModified();
        // -1 means the callback never ran, which differs from 0 for "not saved". Even without a
        // save window the callback is owed an answer, so that case expects 0.
        int answer = -1;
        projects.SaveProject([&](bool saved) { answer = saved; });
        EXPECT_EQ(answer, int(c.Saved));
        EXPECT_EQ(host.Asked.Dir, c.AskedDir);
        // The change mark goes away only with a successful save; a cancel must leave it, or the
        // changes could be dropped later without a question.
        EXPECT_EQ(projects.Modified, !c.Saved);
        if (!c.Written.isEmpty()) {
            const QString target = dir.path() + "/" + c.Written;
            // The dock layout has to be kept before the file is written, or the written project
            // would miss the current layout.
            EXPECT_EQ(host.Take(), (TLine{"layout:Keep", "file:Save " + target.toStdString()}));
            EXPECT_EQ(host.WindowTitle, "Veltrisan - [" + target + "]");
            EXPECT_FALSE(host.Enabled[TCommand::Save]);
            EXPECT_TRUE(host.Enabled[TCommand::SaveAs]);
            // Just a name chosen in the window moves the last used folder, so the case that saves
            // to its existing file is left out.
            if (c.Current != existing) {
                EXPECT_EQ(host.Last, dir.path() + "/");
            }
        } else {
            // Without a target not even the dock layout is kept, and the last used folder stays
            // put.
            EXPECT_EQ(host.Take(), TLine{});
            EXPECT_EQ(host.Last, "/last/");
        }
    }
}

// Both ways of saving aim at the same existing file, so the old content is at stake each time. The
// failure has to leave the file, the change mark and the title exactly as they were.
TEST(ProjectCommandsTest, ASaveOntoAFullDiskKeepsTheOldFileTheProjectAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/plant.dqp";
    const std::string old = "<Project Name=\"old\"/>\n";
    ASSERT_TRUE(vqx::SaveWholeFile(path.toStdString(), old));
    for (bool saveAs : {false, true}) {
        SCOPED_TRACE(saveAs ? "save as" : "save");
        TFakeHost host;
        host.FFile.Name = path.toStdString();
        // 64 KiB against a limit of 4096 bytes, so the write cannot complete.
        host.FFile.Text = std::string(64 * 1024, 'x');
        host.SaveAnswer = path;
        TProjectCommands projects(host);
        projects.SetModified();
        // The star inside the brackets marks unsaved changes; the same title is expected again
        // after the failed save.
        EXPECT_EQ(host.WindowTitle, "Veltrisan - [" + path + "*]");
        int answer = -1;
        {
            // Lives only inside this block, so the limit is gone before the checks run.
            fixture::TFileSizeLimit full(4096);
            if (saveAs)
                projects.SaveAsCommand();
            else
                projects.SaveProject([&](bool saved) { answer = saved; });
        }
        EXPECT_EQ(ReadAll(path), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"plant.dqp"});  // no temporary left
        // SaveAsCommand takes no callback, so the answer keeps its start value of -1; SaveProject
        // reports 0.
        EXPECT_EQ(answer, saveAs ? -1 : 0);
        EXPECT_TRUE(projects.Modified);
        EXPECT_EQ(host.WindowTitle, "Veltrisan - [" + path + "*]");
        const TLine line = host.Take();
        // A save logs the kept layout, the file call and two status lines, which makes 4; save as
        // does not keep the layout, which makes 3. This has to stop the test on a mismatch,
        // because the lines below index from the end.
        ASSERT_EQ(line.size(), saveAs ? 3u : 4u);
        EXPECT_EQ(line[line.size() - 2], "status4:Project not saved : " + path.toStdString());
        // The reason follows the failure, in the file object's own words.
        EXPECT_FALSE(host.FFile.Error.empty());
        EXPECT_EQ(line.back(), "status4:" + host.FFile.Error);
    }
}

// Exactly one of the two callbacks may run. If the question cannot be asked, the answer is "stay",
// so changes are never dropped by default.
TEST(ProjectCommandsTest, UnsavedChangesAreSavedDroppedOrKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct TCase {
        const char* Name;
        bool CanAsk;
        int Answer;
        bool SaveChosen;  // the save window gets a name
        const char* Outcome;
    } const cases[] = {
        {"OK and saved", true, 1, true, "goOn"},
        {"OK, save window cancelled", true, 1, false, "stay"},
        {"Cancel", true, 2, false, "stay"},
        {"the third button drops the changes", true, 5, false, "goOn"},
        {"the question cannot be asked", false, 0, false, "stay"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.CanAsk = c.CanAsk;
        host.ChoiceAnswer = c.Answer;
        // The project has no file name yet, so choosing OK leads to the save window, and
        // cancelling that window also counts as "stay".
        host.SaveAnswer = c.SaveChosen ? dir.path() + "/kept.dqp" : QString();
        TProjectCommands projects(host);
        projects.SetModified();
        std::string outcome;
        // The callbacks append, so running both, or one of them twice, gives a longer text that
        // matches no expected outcome.
        projects.AskSaveChanges("Drop", [&] { outcome += "goOn"; }, [&] { outcome += "stay"; });
        EXPECT_EQ(outcome, c.Outcome);
        // Dropping the changes lets the caller go on but does not clear Modified; that is left to
        // what follows. Of the five cases only the real save clears it.
        EXPECT_EQ(projects.Modified, std::string(c.Outcome) == "stay" || c.Answer == 5);
    }
}

// The callback gets true when there is a new project, whoever made it. A wizard answer of 1 means
// the wizard made it and nothing more is emptied; with 0 the commands empty the project
// themselves. Cancel on the changes question reports false and touches nothing.
TEST(ProjectCommandsTest, NewProjectAsksFirstAndLetsTheWizardMakeTheProject)
{
    struct TCase {
        const char* Name;
        bool Modified, Wizard;
        int ChoiceAnswer, WizardAnswer;
        bool Reset;
        bool Emptied;  // the commands emptied the project themselves
    } const cases[] = {
        {"unchanged, no wizard", false, false, 0, 0, true, true},
        {"changed, Cancel", true, false, 2, 0, false, false},
        {"changed, dropped", true, false, 5, 0, true, true},
        {"the wizard made the project", false, true, 0, 1, true, false},
        {"the wizard was closed", false, true, 0, 0, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.HasWizard = c.Wizard;
        host.ChoiceAnswer = c.ChoiceAnswer;
        host.WizardAnswer = c.WizardAnswer;
        TProjectCommands projects(host);
        projects.Modified = c.Modified;
        // Separates "never called" (-1) from "called with false" (0).
        int reset = -1;
        projects.StartNewProject(true, [&](bool r) { reset = r; });
        EXPECT_EQ(reset, int(c.Reset));
        const TLine line = host.Take();
        EXPECT_EQ(std::count(line.begin(), line.end(), "clear:ProjectPanel"), c.Emptied ? 1 : 0);
        // The question appears just for a modified project; T74 is the third button's text as
        // MainText(74) returns it here.
        EXPECT_EQ(std::count(line.begin(), line.end(), "ask:T74"), c.Modified ? 1 : 0);
    }
}

// The reset comes before the load, so a failed load leaves an empty project and not the previous
// one. An open while connected and a path that does not exist are turned down before the reset,
// the latter without a message.
TEST(ProjectCommandsTest, OpenResetsThenLoadsAndSaysWhyItCouldNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/line2.dqp";
    ASSERT_TRUE(vqx::SaveWholeFile(path.toStdString(), "<Project/>"));
    const std::string p = path.toStdString();
    struct TCase {
        const char* Name;
        QString Path;
        bool Connected, Loads;
        TLine Expected;
        bool ConnectEnabled;
        // The defaults let the rows that do not run short of memory leave these two out.
        bool OutOfMemory = false;
        bool InPart = false;
    } const cases[] = {
        {"opened", path, false, true,
         {"clear:ProjectPanel", "file:Clear", "clear:Screens", "clear:DAQList", "clear:IOList", "clear:Devices",
          "catalogue:AddEnabled", "clear:Properties", "workspaces:T75", "tray:1", "runmode:End", "file:Load " + p,
          "project:Opened"},
         true},
        {"unreadable", path, false, false,
         {"clear:ProjectPanel", "file:Clear", "clear:Screens", "clear:DAQList", "clear:IOList", "clear:Devices",
          "catalogue:AddEnabled", "clear:Properties", "workspaces:T75", "tray:1", "runmode:End", "file:Load " + p,
          "status4:Project not opened : " + p, "status4:bad root"},
         false},
        {"out of memory while read", path, false, false,
         {"clear:ProjectPanel", "file:Clear", "clear:Screens", "clear:DAQList", "clear:IOList", "clear:Devices",
          "catalogue:AddEnabled", "clear:Properties", "workspaces:T75", "tray:1", "runmode:End", "file:Load " + p,
          "status4:Project not opened : " + p + " : out of memory"},
         false, true},
        {"read in part for want of memory", path, false, true,
         {"clear:ProjectPanel", "file:Clear", "clear:Screens", "clear:DAQList", "clear:IOList", "clear:Devices",
          "catalogue:AddEnabled", "clear:Properties", "workspaces:T75", "tray:1", "runmode:End", "file:Load " + p,
          "status4:Project opened in part, without its file name : " + p +
              " : out of memory; a Save asks for a new name",
          "tray:1", "project:Opened"},
         true, false, true},
        {"while connected", path, true, true, {"status2:Project not opened while connected : " + p}, false},
        {"no such file", dir.path() + "/none.dqp", false, true, {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.IsConnected = c.Connected;
        host.FFile.Loads = c.Loads;
        // Set up front because the fake's Load never fills Error itself. The out-of-memory row
        // also carries "bad root", yet expects "out of memory" in its only status line, so the
        // exception's reason replaces the file's.
        host.FFile.Error = c.Loads ? "" : "bad root";
        // Makes Load throw std::bad_alloc, which OpenProjectFile has to catch: the busy count must
        // still return to 0 and a status line must follow.
        host.FFile.RunsOutOfMemory = c.OutOfMemory;
        host.FFile.InPart = c.InPart;
        TProjectCommands projects(host);
        projects.OpenProjectFile(c.Path);
        EXPECT_EQ(host.Take(), c.Expected);
        EXPECT_EQ(host.Busy, 0);  // the wait cursor always comes back
        EXPECT_EQ(host.Enabled[TCommand::Connect], c.ConnectEnabled);
        // More than one entry means the open got as far as the reset; the refused cases log one
        // line or none and have no new folder or title to check.
        if (c.Expected.size() > 1) {
            EXPECT_EQ(host.Last, dir.path() + "/");
            EXPECT_TRUE(host.Enabled[TCommand::ProjectOpen]);
            // The path appears only after a complete load; a failed one or one in part shows the
            // bare title.
            EXPECT_EQ(host.WindowTitle, c.Loads && !c.InPart ? "Veltrisan - [" + path + "]" : QString("Veltrisan"));
        }
        if (c.InPart) {
            // Nothing to save yet; Save and Save As ask for a name, never the file's own.
            EXPECT_EQ(host.FFile.FileName(), "");
            EXPECT_FALSE(projects.Modified);
            EXPECT_TRUE(host.Enabled[TCommand::Save]);
            EXPECT_TRUE(host.Enabled[TCommand::SaveAs]);
        }
    }
}

// An open may switch these commands while it works, so a cancelled question has to leave each one
// as it was found, not in some fixed state.
TEST(ProjectCommandsTest, CancelOnTheChangesQuestionOfAnOpenLeavesEveryCommandAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/other.dqp";
    ASSERT_TRUE(vqx::SaveWholeFile(path.toStdString(), "<Project/>"));
    const TCommand held[] = {TCommand::Connect, TCommand::ProjectNew, TCommand::ProjectList, TCommand::ProjectOpen,
                             TCommand::LogView};
    struct TCase {
        const char* Name;
        // Connect is on in one case and off in the other, so neither always enabling nor always
        // disabling it on a cancel would pass.
        std::map<TCommand, bool> Before;
    } const cases[] = {
        {"an opened project that can connect",
         {{TCommand::Connect, true}, {TCommand::ProjectNew, true}, {TCommand::ProjectList, true},
          {TCommand::ProjectOpen, true}, {TCommand::LogView, false}}},
        {"a new project that cannot",
         {{TCommand::Connect, false}, {TCommand::ProjectNew, true}, {TCommand::ProjectList, true},
          {TCommand::ProjectOpen, true}, {TCommand::LogView, false}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        for (TCommand cmd : held)
            host.Enabled[cmd] = c.Before.at(cmd);
        host.ChoiceAnswer = 2;  // Cancel
        TProjectCommands projects(host);
        projects.SetModified();
        // Discards whatever SetModified may have logged, so the next check covers the open alone.
        host.Take();
        projects.OpenProjectFile(path);
        EXPECT_EQ(host.Take(), (TLine{"ask:T74"})) << "asked, and nothing cleared or loaded";
        for (TCommand cmd : held)
            EXPECT_EQ(host.Enabled[cmd], c.Before.at(cmd)) << int(cmd);
        EXPECT_EQ(host.Busy, 0);
        EXPECT_TRUE(projects.Modified);
    }
}

// With a package the file object is not involved: the log holds a single package call and no
// "layout:Keep". A name without extension gets .pkp, so "/q/plant" becomes "/q/plant.pkp", while
// "/q/plant.bak" is kept.
TEST(ProjectCommandsTest, APackageSavesItsOwnProjectUnderTheNameChosen)
{
    struct TCase {
        const char* Name;
        bool SaveAs;
        QString Answer;
        TLine Expected;
        // Save starts in the last used folder and updates it from the chosen path, here to "/q/".
        // Save as passes no folder and leaves the last one alone.
        QString AskedDir, LastPath;
    } const cases[] = {
        {"save, no extension", false, "/q/plant", {"package:Save /q/plant.pkp"}, "/last/", "/q/"},
        {"save as, own extension", true, "/q/plant.bak", {"package:Save /q/plant.bak"}, "", "/last/"},
        {"cancelled", false, "", {}, "/last/", "/last/"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeHost host;
        host.Packaged = true;
        host.FPackage.Path = "/q/old.pkp";
        host.SaveAnswer = c.Answer;
        TProjectCommands projects(host);
        projects.SetModified();
        EXPECT_EQ(host.WindowTitle, "Veltrisan - [/q/old.pkp*]");
        if (c.SaveAs)
            projects.SaveAsCommand();
        else
            projects.SaveProject();
        EXPECT_EQ(host.Take(), c.Expected);
        EXPECT_EQ(host.Asked.Title, c.SaveAs ? "T41" : "T39");
        EXPECT_EQ(host.Asked.Filter, "Package projects (*.pkp)");
        // The current package path is offered as the name in both windows, folder included.
        EXPECT_EQ(host.Asked.Name, "/q/old.pkp");
        EXPECT_EQ(host.Asked.Dir, c.AskedDir);
        EXPECT_EQ(host.Last, c.LastPath);
        // No expected call means the window was cancelled, and then the changes stay marked.
        EXPECT_EQ(projects.Modified, c.Expected.empty());
    }
}
