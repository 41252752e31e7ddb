// The lists inside the main window: the device tree's unit reports reach the IO list, the DAQ
// list's tree is what plug-ins get, and the log's save dialog is the main window's.
#include "DaqTestSupport.h"
#include "FullDisk.h"

#include "ClsDeviceEditor.h"
#include "ClsDeviceTree.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProjectList.h"

#include "Formmsg.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include <gtest/gtest.h>

using namespace daqtest;
using vqx::app::TfrmMain;

namespace {

// The main window, shown and through its start-up; null when the start-up did not finish.
std::unique_ptr<TfrmMain> StartedMainWindow()
{
    auto w = std::make_unique<TfrmMain>();
    w->ShowNotify = [](const QString&, const QString&) {};
    QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
    w->show();
    if (!started.wait(60000))
        return nullptr;
    return w;
}

TEST(MainWindowLists, UnitsReachTheListsAndTheLogAsksThroughTheMainWindow)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    auto w = StartedMainWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->DAQList, nullptr);
    EXPECT_EQ(w->DAQLink, static_cast<IDAQList*>(w->DAQList));
    EXPECT_EQ(w->DAQLink->Tree()->TreeTag(), 100);
    EXPECT_EQ(w->MySystem->Editor->IOTree, static_cast<void*>(w->DAQLink->Tree()));
    EXPECT_EQ(w->findChild<QDockWidget*>("pnlToolDAQList")->widget(), w->DAQList);
    EXPECT_EQ(w->findChild<QDockWidget*>("pnlToolIOList")->widget(), w->IOList);

    TFixtureUnit a("DevA", "5", 2);
    vqx::app::TDeviceTree& tree = w->MySystem->Tree;
    tree.OnUnitIOList(&a.Link, 0, a.Points);
    a.ReportedTo = w->IOList;
    ASSERT_EQ(w->IOList->Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(tree.HostIOList.Count, 2) << "the host's own IO list is kept as before";
    w->IOList->Tree()->topLevelItem(0)->setSelected(true);
    w->IOList->DAQ1Click();
    EXPECT_EQ(w->DAQList->Tags(w->DAQList->Groups()[0]).size(), 2u);
    EXPECT_TRUE(w->isWindowModified() || w->Projects->Modified);

    QTemporaryDir data;
    const QString target = data.path() + "/picked.csv";
    QStringList asked;
    w->AskSaveFileName = [&](const QString&, const QString& filter, const QString&, const QString&, auto done) {
        asked << filter;
        done(target);
    };
    std::vector<bool> results;
    auto done = IDAQList::TLogDone([](void* r, bool ok, IDAQList*) { static_cast<std::vector<bool>*>(r)->push_back(ok); },
                                   &results);
    w->DAQLink->SetProjectInfo(nullptr);  // the window's project is asked at every request
    w->DAQLink->StartLogSave(1, {}, done);
    w->DAQLink->StartLogSave(0, {}, done);
    ASSERT_TRUE(apptest::WaitFor([&] { return results.size() == 2; }, 60000));
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    ASSERT_EQ(asked.size(), 1);  // a new project has an empty name rule
    EXPECT_TRUE(asked[0].contains("*.csv"));
    EXPECT_EQ(w->DAQLink->LastLogFile(), target.toStdString());
    EXPECT_TRUE(QFileInfo::exists(target));

    w->findChild<QDockWidget*>("pnlToolDAQList")->raise();
    SaveShot(w.get(), "main_window_daq_list.png");

    tree.OnUnitIOList(&a.Link, 1, nullptr);
    EXPECT_EQ(w->IOList->Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(w->DAQList->Tags(w->DAQList->Groups()[0]).empty());
    EXPECT_EQ(tree.HostIOList.Count, 0);
}

// The message box that is open now, once one opens.
TfrmMsg* OpenBox()
{
    TfrmMsg* found = nullptr;
    apptest::WaitFor(
        [&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<TfrmMsg*>(t); b && b->isVisible())
                    found = b;
            return found != nullptr;
        },
        10000);
    return found;
}

// The box's text as the operator reads it, line by line.
QStringList BoxLines(TfrmMsg* box)
{
    QTextDocument doc;
    doc.setHtml(box->findChild<QLabel*>("lbMsg")->text());
    return doc.toPlainText().split(QChar('\n'));
}

void Press(TfrmMsg* box, const char* button)
{
    auto* b = box->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isVisible()) << button;
    b->click();
    ASSERT_TRUE(apptest::WaitFor([&] { return !box->isVisible(); }, 60000));
}

TEST(MainWindowLists, AFailedStopTellsItsLinesAndItsKeptSamplesAreAskedForBeforeTheyGo)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    auto w = StartedMainWindow();
    ASSERT_NE(w, nullptr);
    TFixtureUnit a("DevA", "5", 2);
    w->MySystem->Tree.OnUnitIOList(&a.Link, 0, a.Points);
    a.ReportedTo = w->IOList;
    w->IOList->Tree()->topLevelItem(0)->setSelected(true);
    w->IOList->DAQ1Click();
    int changesAsked = 0;
    w->AskChoice = [&](const QString&, const QString&, const QString&, const QString&, std::function<void(int)> done) {
        ++changesAsked;
        done(5);  // the project's changes are let go
    };

    // The chosen folder does not exist: the move of "temp.ddf" fails with the system's reason.
    QTemporaryDir data;
    QString target = data.path() + "/missing/log.ddf";
    w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(target); };
    std::vector<bool> results;
    auto done = IDAQList::TLogDone([](void* r, bool ok, IDAQList*) { static_cast<std::vector<bool>*>(r)->push_back(ok); },
                                   &results);
    w->DAQLink->SetProjectInfo(nullptr);
    w->DAQLink->StartLogSave(1, {}, done);
    w->DAQLink->StartLogSave(0, {}, done);
    ASSERT_TRUE(apptest::WaitFor([&] { return results.size() == 2; }, 60000));
    EXPECT_EQ(results, (std::vector<bool>{true, false}));

    TfrmMsg* box = OpenBox();
    ASSERT_NE(box, nullptr) << "the failure box";
    const QStringList lines = BoxLines(box);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines[1].toStdString(), target.toStdString() + ": " + std::strerror(ENOENT));
    SaveShot(box, "log_failure_box.png");
    Press(box, "btnCancel");  // closed without a retry
    ASSERT_TRUE(w->DAQLink->KeptSamples());

    // Closing, opening and starting another project each ask first; Cancel keeps everything.
    QFile other(data.path() + "/other.dqp");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    struct Road {
        const char* name;
        std::function<void()> go;
    };
    const Road roads[] = {{"close", [&] { w->close(); }},
                          {"open", [&] { w->OpenProjectFile(other.fileName()); }},
                          {"new", [&] { w->findChild<QAction*>("actProjectNew")->trigger(); }}};
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        r.go();
        TfrmMsg* ask = OpenBox();
        ASSERT_NE(ask, nullptr) << "the kept samples are asked about";
        EXPECT_TRUE(ask->findChild<QPushButton*>("btnIgnore")->isVisible()) << "write, cancel and discard";
        if (r.name == roads[0].name)
            SaveShot(ask, "log_kept_samples_box.png");
        Press(ask, "btnCancel");
        vqxtest::RunPosted();  // the answer, queued after the box closed, has run
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->DAQLink->KeptSamples());
        EXPECT_EQ(w->DAQList->Tags(w->DAQList->Groups()[0]).size(), 2u) << "the project stays";
        EXPECT_EQ(changesAsked, 0);
    }

    // Write: the kept samples go to the file named now, then the close goes on.
    target = data.path() + "/log.ddf";
    w->close();
    TfrmMsg* ask = OpenBox();
    ASSERT_NE(ask, nullptr);
    Press(ask, "btnOk");
    ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 60000)) << "the close goes on once written";
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(changesAsked, 1);
}

// A started main window whose last Log Stop failed: the chosen folder does not exist, so the move
// of "temp.ddf" fails and the units keep their samples. The failure box is closed without a retry.
struct TFailedStop {
    apptest::TProgramFolder Folder;
    std::unique_ptr<TfrmMain> W;
    std::unique_ptr<TFixtureUnit> Unit;
    QTemporaryDir Data;
    QString Target;
    int ChangesAsked = 0;
    int SaveAsked = 0;
    std::vector<bool> Results;

    // Two more stops that fail in a row: their failure boxes, in the order of their stops.
    void FailTwice(std::vector<QPointer<TfrmMsg>>& boxes)
    {
        auto done = IDAQList::TLogDone(
            [](void* r, bool ok, IDAQList*) { static_cast<std::vector<bool>*>(r)->push_back(ok); }, &Results);
        for (int k = 0; k < 2; ++k) {
            const size_t before = Results.size();
            W->DAQLink->StartLogSave(1, {}, done);
            W->DAQLink->StartLogSave(0, {}, done);
            ASSERT_TRUE(apptest::WaitFor([&] { return Results.size() == before + 2; }, 60000));
            TfrmMsg* found = nullptr;
            ASSERT_TRUE(apptest::WaitFor(
                [&] {
                    for (QWidget* t : QApplication::topLevelWidgets())
                        if (auto* b = qobject_cast<TfrmMsg*>(t);
                            b && b->isVisible() && (boxes.empty() || b != boxes[0].data()))
                            found = b;
                    return found != nullptr;
                },
                10000));
            boxes.emplace_back(found);
        }
    }

    bool Start()
    {
        Folder.AddLanguages();
        W = StartedMainWindow();
        if (!W)
            return false;
        Unit = std::make_unique<TFixtureUnit>("DevA", "5", 2);
        W->MySystem->Tree.OnUnitIOList(&Unit->Link, 0, Unit->Points);
        Unit->ReportedTo = W->IOList;
        W->IOList->Tree()->topLevelItem(0)->setSelected(true);
        W->IOList->DAQ1Click();
        W->AskChoice = [this](const QString&, const QString&, const QString&, const QString&,
                              std::function<void(int)> done) {
            ++ChangesAsked;
            done(5);  // the project's changes are let go
        };
        Target = Data.path() + "/missing/log.ddf";
        W->AskSaveFileName = [this](const QString&, const QString&, const QString&, const QString&, auto done) {
            ++SaveAsked;
            done(Target);
        };
        auto done = IDAQList::TLogDone(
            [](void* r, bool ok, IDAQList*) { static_cast<std::vector<bool>*>(r)->push_back(ok); }, &Results);
        W->DAQLink->SetProjectInfo(nullptr);
        W->DAQLink->StartLogSave(1, {}, done);
        W->DAQLink->StartLogSave(0, {}, done);
        if (!apptest::WaitFor([&] { return Results.size() == 2; }, 60000))
            return false;
        TfrmMsg* box = OpenBox();
        if (!box)
            return false;
        Press(box, "btnCancel");
        return W->DAQLink->KeptSamples();
    }
};

// Two stops failed in a row leave two failure boxes; the later one's Retry writes every kept
// sample, and the older box, whose samples are now written, closes with it. The retry's
// requester reports the file, so the log control names none itself.
TEST(MainWindowLists, ARetryThatSavesClosesTheOlderFailureBox)
{
    TFailedStop run;
    ASSERT_TRUE(run.Start());
    TfrmMain& w = *run.W;
    std::vector<std::string> told;
    w.DAQList->Log.Tell = [&](int level, const std::string& text) { told.push_back(std::to_string(level) + " " + text); };
    std::vector<QPointer<TfrmMsg>> boxes;
    ASSERT_NO_FATAL_FAILURE(run.FailTwice(boxes));
    run.Target = run.Data.path() + "/log.ddf";
    Press(boxes[1], "btnOk");  // the later stop's Retry
    ASSERT_TRUE(apptest::WaitFor([&] { return QFileInfo::exists(run.Target); }, 60000));
    QPointer<TfrmMsg> first = boxes[0], second = boxes[1];
    ASSERT_TRUE(QFileInfo::exists(run.Target));
    ASSERT_TRUE(apptest::WaitFor([&] { return !w.DAQList->Log.Busy(); }, 60000));
    vqxtest::RunPosted();
    EXPECT_TRUE(!first || !first->isVisible()) << "no box offers samples already written";
    EXPECT_TRUE(!second || !second->isVisible());
    EXPECT_FALSE(w.DAQLink->KeptSamples());
    for (const std::string& t : told)
        EXPECT_EQ(t.find("Save Log"), std::string::npos) << "the retry's requester reports it: " << t;
}

// The close's Write of kept samples has no requester of its own: the panel names the file.
TEST(MainWindowLists, TheClosesWriteOfKeptSamplesNamesItsFile)
{
    TFailedStop run;
    ASSERT_TRUE(run.Start());
    TfrmMain& w = *run.W;
    std::vector<std::string> told;
    w.DAQList->Log.Tell = [&](int level, const std::string& text) { told.push_back(std::to_string(level) + " " + text); };
    run.Target = run.Data.path() + "/kept.ddf";
    w.close();
    TfrmMsg* ask = OpenBox();
    ASSERT_NE(ask, nullptr);
    Press(ask, "btnOk");  // Write
    ASSERT_TRUE(apptest::WaitFor([&] { return !w.isVisible(); }, 60000));
    ASSERT_TRUE(QFileInfo::exists(run.Target));
    EXPECT_EQ(told, std::vector<std::string>{"2 Save Log : " + run.Target.toStdString()});
}

const char* const kHeldCommands[] = {"actConnect", "actProjectNew", "actProjectOpen", "actProjectList", "actLogView"};

std::map<std::string, bool> CommandStates(TfrmMain& w)
{
    std::map<std::string, bool> on;
    for (const char* name : kHeldCommands)
        on[name] = w.findChild<QAction*>(name)->isEnabled();
    return on;
}

TEST(MainWindowLists, CancelOnEveryRoadLeavesEveryCommandAsItWasConnectIncluded)
{
    TFailedStop run;
    ASSERT_TRUE(run.Start());
    TfrmMain& w = *run.W;
    // A project that can connect: the promise "the next Log Stop writes them" needs Connect.
    w.findChild<QAction*>("actConnect")->setEnabled(true);
    w.findChild<QAction*>("actLogView")->setEnabled(false);
    const std::map<std::string, bool> before = CommandStates(w);
    ASSERT_TRUE(before.at("actConnect"));

    QFile other(run.Data.path() + "/other.dqp");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    w.ShowProjectList = [&](vqx::app::TfrmProjectList& list, auto done) {
        list.ChosenPath = other.fileName();
        done(true);
    };
    w.AskOpenFileName = [&](const QString&, const QString&, const QString&, auto done) { done(other.fileName()); };
    struct Road {
        const char* name;
        std::function<void()> go;
    };
    const Road roads[] = {
        {"close", [&] { w.close(); }},
        {"open file", [&] { w.findChild<QAction*>("actProjectOpen")->trigger(); }},
        {"open from the list", [&] { w.findChild<QAction*>("actProjectList")->trigger(); }},
        {"drop of a file",
         [&] {
             QMimeData mime;
             mime.setUrls({QUrl::fromLocalFile(other.fileName())});
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             // The window's drop target, as the drag manager hands it the drop.
             QObject* target = w.findChild<QObject*>("DropTextTarget1");
             ASSERT_NE(target, nullptr);
             target->eventFilter(&w, &drop);
         }},
        {"new", [&] { w.findChild<QAction*>("actProjectNew")->trigger(); }},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        r.go();
        TfrmMsg* ask = OpenBox();
        ASSERT_NE(ask, nullptr) << "the kept samples are asked about";
        Press(ask, "btnCancel");
        vqxtest::RunPosted();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.DAQLink->KeptSamples());
        EXPECT_EQ(w.DAQList->Tags(w.DAQList->Groups()[0]).size(), 2u) << "the project stays";
        EXPECT_EQ(CommandStates(w), before);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no busy cursor is left";
    }
    EXPECT_EQ(run.ChangesAsked, 0);

    // The next Log Start and Log Stop write the kept samples as promised.
    run.Target = run.Data.path() + "/log.ddf";
    auto done = IDAQList::TLogDone(
        [](void* r, bool ok, IDAQList*) { static_cast<std::vector<bool>*>(r)->push_back(ok); }, &run.Results);
    w.DAQLink->StartLogSave(1, {}, done);
    w.DAQLink->StartLogSave(0, {}, done);
    ASSERT_TRUE(apptest::WaitFor([&] { return run.Results.size() == 4; }, 60000));
    EXPECT_EQ(run.Results, (std::vector<bool>{true, false, true, true}));
    EXPECT_TRUE(QFileInfo::exists(run.Target));
    EXPECT_FALSE(w.DAQLink->KeptSamples());
    EXPECT_EQ(run.Unit->Count("Log4"), 1) << run.Unit->Calls() << ": the second start resumes after the kept samples";
}

TEST(MainWindowLists, AWriteThatWritesNothingLeavesTheSamplesKeptAndTheNextCloseAsksAgain)
{
    TFailedStop run;
    ASSERT_TRUE(run.Start());
    TfrmMain& w = *run.W;
    QFile existing(run.Data.path() + "/taken.ddf");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier log");
    existing.close();
    struct Case {
        const char* name;
        QString target;         // what the save dialog answers; empty: cancelled
        bool replaceAsked;      // the target exists: "Replace it?" is answered Cancel
        bool viaRetry;          // written by Retry of another failed stop, not by the close's Write
    };
    const Case cases[] = {
        {"the save dialog cancelled", QString(), false, false},
        {"the replace declined", existing.fileName(), true, false},
        {"the replace declined on a retry", existing.fileName(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int savesBefore = run.SaveAsked;
        if (c.viaRetry) {
            // Another log whose stop fails; the failure box's Retry writes every kept sample.
            run.Target = run.Data.path() + "/missing/log.ddf";
            const size_t before = run.Results.size();
            auto done = IDAQList::TLogDone(
                [](void* r, bool ok, IDAQList*) { static_cast<std::vector<bool>*>(r)->push_back(ok); }, &run.Results);
            w.DAQLink->StartLogSave(1, {}, done);
            w.DAQLink->StartLogSave(0, {}, done);
            ASSERT_TRUE(apptest::WaitFor([&] { return run.Results.size() == before + 2; }, 60000));
            TfrmMsg* failed = OpenBox();
            ASSERT_NE(failed, nullptr) << "the failure box";
            run.Target = c.target;
            Press(failed, "btnOk");  // Retry
            ASSERT_TRUE(apptest::WaitFor([&] { return run.SaveAsked == savesBefore + 2; }, 60000));
        } else {
            run.Target = c.target;
            w.close();
            TfrmMsg* ask = OpenBox();
            ASSERT_NE(ask, nullptr);
            Press(ask, "btnOk");  // Write
            ASSERT_TRUE(apptest::WaitFor([&] { return run.SaveAsked == savesBefore + 1; }, 60000));
        }
        if (c.replaceAsked) {
            TfrmMsg* replace = OpenBox();
            ASSERT_NE(replace, nullptr) << "the replace question";
            EXPECT_TRUE(BoxLines(replace).join(' ').contains("already exists"));
            Press(replace, "btnCancel");
        }
        vqxtest::RunPosted();
        ASSERT_TRUE(apptest::WaitFor([&] { return !w.DAQList->Log.Busy(); }, 60000));
        vqxtest::RunPosted();
        EXPECT_TRUE(w.isVisible()) << "nothing was written: the window stays";
        EXPECT_TRUE(w.DAQLink->KeptSamples());
        QFile kept(existing.fileName());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("earlier log")) << "the old file is untouched";

        // The next close asks again.
        w.close();
        TfrmMsg* again = OpenBox();
        ASSERT_NE(again, nullptr) << "the close asks again";
        Press(again, "btnCancel");
        vqxtest::RunPosted();
        EXPECT_TRUE(w.isVisible());
    }
}

TEST(MainWindowLists, DeletingUnitsWhileSamplesAreKeptAsksFirstAndCancelKeepsThem)
{
    TFailedStop run;
    ASSERT_TRUE(run.Start());
    TfrmMain& w = *run.W;
    auto* link = new TLinkData;
    link->Text = "7";
    vqx::app::TDevNode* node = w.MySystem->Tree.AddNode(nullptr, link);
    w.MySystem->RebuildView();
    auto* vst = w.MySystem->findChild<QTreeWidget*>("vst");
    ASSERT_EQ(vst->topLevelItemCount(), 1);
    vst->topLevelItem(0)->setSelected(true);
    vst->setCurrentItem(vst->topLevelItem(0));
    int deleteAsked = 0;
    w.MySystem->OnAsk = vqx::app::TfrmMySystem::TAskEvent(
        [](void* n, const QString&, const QString&, const QString&) {
            ++*static_cast<int*>(n);
            return true;  // the tree's own question: yes
        },
        &deleteAsked);

    w.MySystem->btnDelClick();
    TfrmMsg* ask = OpenBox();
    ASSERT_NE(ask, nullptr) << "the kept samples are asked about before the units go";
    EXPECT_TRUE(BoxLines(ask).join(' ').contains("samples of the last Log Stop")) << BoxLines(ask).join('|').toStdString();
    EXPECT_TRUE(ask->findChild<QPushButton*>("btnIgnore")->isVisible()) << "write, cancel and discard";
    Press(ask, "btnCancel");
    vqxtest::RunPosted();
    EXPECT_EQ(deleteAsked, 1);
    EXPECT_TRUE(w.MySystem->Tree.Contains(node)) << "Cancel deletes nothing";
    EXPECT_TRUE(w.DAQLink->KeptSamples());

    // Deleting the tags from the DAQ list leaves their unit without a write request: asked too.
    struct TagRoad {
        const char* name;
        std::function<void()> go;
    };
    const TagRoad tagRoads[] = {{"delete the selected tags", [&] { w.DAQList->Delete1Click(); }},
                                {"delete all tags", [&] { w.DAQList->Clear1Click(); }}};
    for (const TagRoad& r : tagRoads) {
        SCOPED_TRACE(r.name);
        w.DAQList->TagTree()->selectAll();
        r.go();
        TfrmMsg* sure = OpenBox();
        ASSERT_NE(sure, nullptr) << "the list's own question";
        Press(sure, "btnOk");
        vqxtest::RunPosted();
        TfrmMsg* kept = OpenBox();
        ASSERT_NE(kept, nullptr) << "then the kept samples";
        EXPECT_TRUE(BoxLines(kept).join(' ').contains("samples of the last Log Stop"));
        Press(kept, "btnCancel");
        vqxtest::RunPosted();
        EXPECT_EQ(w.DAQList->Tags(w.DAQList->Groups()[0]).size(), 2u) << "Cancel deletes nothing";
        EXPECT_TRUE(w.DAQLink->KeptSamples());
    }

    // Discard: the samples are let go, with the file of their failed move, and the delete goes on.
    EXPECT_TRUE(QFile::exists(run.Folder.QPath() + "temp.ddf"));
    vst = w.MySystem->findChild<QTreeWidget*>("vst");
    vst->topLevelItem(0)->setSelected(true);
    vst->setCurrentItem(vst->topLevelItem(0));
    w.MySystem->btnDelClick();
    ask = OpenBox();
    ASSERT_NE(ask, nullptr);
    Press(ask, "btnIgnore");
    vqxtest::RunPosted();
    EXPECT_TRUE(w.MySystem->Tree.Empty());
    EXPECT_FALSE(w.DAQLink->KeptSamples());
    EXPECT_FALSE(QFile::exists(run.Folder.QPath() + "temp.ddf"));
}

// Header 1300, two channel blocks of 2605, and the 2 + 3 samples of 31 bytes.
constexpr qint64 kWholeLogBytes = 1300 + 2 * 2605 + 5 * 31;

// A device plug-in in the tree with one unit of two points in the DAQ list; a log runs, and its
// Log Stop's write takes long (a long log, a slow disk or a network folder): the device holds it
// until the case has seen what happens meanwhile and lets it go (Release).
struct TSlowSave {
    TDeviceXMLData Description;
    apptest::TProgramFolder Folder;
    std::unique_ptr<TfrmMain> W;
    QTemporaryDir Data;
    QString Target;
    TPinzVqx* Instance = nullptr;
    vqx::app::TDevNode* Device = nullptr;
    std::vector<bool> Results;
    // The log starts and stops by the window's Log command (enabled as while running), which
    // then answers for the requests; otherwise the test asks the list itself.
    bool ByCommand = false;
    // Points of the unit beyond the two logged: in the IO list, not in the DAQ list.
    int SpareNames = 0;
    // The Log Stop's save window is left open: its answer is kept here, and Start returns once it is.
    bool HoldTheName = false;
    std::function<void(const QString&)> HeldName;
    // Where Start's Log Stop is taken to have gone far enough; unset: its write is in flight.
    std::function<bool()> StopReached;

    bool Start()
    {
        Folder.AddLanguages();
        Folder.AddFixture("FixtureDevice.so");
        W = StartedMainWindow();
        if (!W)
            return false;
        vqx::app::TfrmMySystem& sys = *W->MySystem;
        Instance = sys.Manager->CreatePinz("FixtureDevice.so", -1, nullptr, false, TXmlNode(), tntStandAlone, 0);
        if (!Instance) {
            ADD_FAILURE() << "no fixture device";
            return false;
        }
        Description.ProductName = "DevA";
        auto* device = new TLinkData;
        device->Instance = Instance;
        device->Description = &Description;
        Device = sys.Tree.AddNode(nullptr, device);
        auto* unit = new TLinkData;
        unit->Instance = Instance;
        unit->Description = &Description;
        unit->Text = "5";
        sys.Tree.AddNode(Device, unit);
        TPinzReadParam rp;
        rp.Code = fixture::RP_IO_LIST;
        Instance->ReadParam(&rp);
        auto* points = static_cast<TTList<TIOList>*>(rp.Data);
        for (int i = 0; i < 2 + SpareNames; ++i) {
            TIOList io;
            io.Available = 1;
            io.SourceName = "CH" + std::to_string(i + 1);
            io.UnitText = "V";
            io.VarType = 3;
            io.AccessMode = 2;
            points->Add(io);
        }
        sys.Tree.OnUnitIOList(unit, 0, points);
        sys.RebuildView();
        QTreeWidgetItem* unitRow = W->IOList->Tree()->topLevelItem(0);
        if (SpareNames == 0) {
            unitRow->setSelected(true);
        } else {
            unitRow->child(0)->setSelected(true);
            unitRow->child(1)->setSelected(true);
        }
        W->IOList->DAQ1Click();
        W->IOList->Tree()->clearSelection();
        Target = Data.path() + "/log.ddf";
        W->AskSaveFileName = [this](const QString&, const QString&, const QString&, const QString&, auto done) {
            if (HoldTheName)
                HeldName = done;
            else
                done(Target);
        };
        W->AskChoice = [](const QString&, const QString&, const QString&, const QString&,
                          std::function<void(int)> done) { done(5); };  // the project's changes go
        W->DAQLink->SetProjectInfo(nullptr);
        QAction* log = W->findChild<QAction*>("actDAQLog");
        if (ByCommand) {
            log->setEnabled(true);
            log->trigger();
        } else {
            W->DAQLink->StartLogSave(1, {}, Done());
        }
        if (!apptest::WaitFor([&] { return ByCommand ? Told("Log Start") : Results.size() == 1; }, 60000)) {
            ADD_FAILURE() << "no log start";
            return false;
        }
        // A question of the Log Stop's own comes before its write, or after it; then the write
        // is not what the case holds.
        if (!HoldTheName && !StopReached)
            Hold();
        // The Log Stop: its write is in the device's hands once the rewrite file is there.
        if (ByCommand)
            log->trigger();
        else
            W->DAQLink->StartLogSave(0, {}, Done());
        if (HoldTheName)
            return apptest::WaitFor([&] { return bool(HeldName); }, 60000);
        if (StopReached)
            return apptest::WaitFor(StopReached, 60000);
        return apptest::WaitFor([&] { return QFile::exists(Folder.QPath() + "temp.ddf.new"); }, 60000) &&
               W->DAQLink->LogBusy();
    }
    // A write held at the end of a failed case would keep the window's close waiting.
    ~TSlowSave()
    {
        if (!W || !W->MySystem || !Instance)
            return;
        for (int i = 0; i < W->MySystem->Manager->Instances.Count; ++i)
            if (W->MySystem->Manager->Instances.Items[i]->Instance == Instance)
                Release();
    }
    // The list's own question of a delete answered yes while the save holds it.
    void ConfirmHeldDelete()
    {
        TfrmMsg* sure = OpenBox();
        ASSERT_NE(sure, nullptr) << "the list's own question";
        Press(sure, "btnOk");
        ASSERT_TRUE(
            apptest::WaitFor([&] { return Told("The log is being saved: this goes on once it is written."); }, 60000));
        ASSERT_TRUE(W->DAQLink->LogBusy());
    }
    // Once the save ends, the held delete has left the one tag of that source, and the log's
    // file holds every sample.
    void ExpectOneTagLeftAfterTheSave(const char* source)
    {
        Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return W->DAQList->Tags(W->DAQList->Groups()[0]).size() == 1; }, 60000));
        vqxtest::RunPosted();
        const auto left = W->DAQList->Tags(W->DAQList->Groups()[0]);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]->IOPoint->SourceName, source);
        EXPECT_EQ(Results, (std::vector<bool>{true, true}));
        EXPECT_EQ(QFileInfo(Target).size(), kWholeLogBytes);
    }
    void SetWriteDelay(int ms)
    {
        TPinzReadParam delay{0, 0, 10 /* RP_SET_WRITE_DELAY */, reinterpret_cast<void*>(intptr_t(ms))};
        Instance->ReadParam(&delay);
    }
    // The device's log writes wait from now on until Release.
    void Hold() { SetWriteDelay(-1); }
    void Release() { SetWriteDelay(0); }
    IDAQList::TLogDone Done()
    {
        return IDAQList::TLogDone([](void* r, bool ok, IDAQList*) { static_cast<TSlowSave*>(r)->Results.push_back(ok); },
                                  this);
    }
    bool Told(const QString& text) const { return Line(text) != nullptr; }
    // The panel's first line of that text.
    QTreeWidgetItem* Line(const QString& text) const
    {
        for (int i = 0; W->Messages && i < W->Messages->RowCount(); ++i)
            if (W->Messages->Row(i)->text(3) == text)
                return W->Messages->Row(i);
        return nullptr;
    }
    // The panel's lines of the log command, in order.
    QStringList LogLines() const
    {
        QStringList out;
        for (int i = 0; W->Messages && i < W->Messages->RowCount(); ++i)
            if (const QString t = W->Messages->Row(i)->text(3); t.startsWith("Log ") || t.startsWith("Save Log"))
                out << t;
        return out;
    }
};


// Close, New, Open and the tree's Delete while the Log Stop's write is in flight: the operator is
// told that the log is being saved, the write finishes whole into the chosen file, and only then
// do the devices go (AddressSanitizer reports any call into a freed plug-in).
TEST(MainWindowLists, CloseNewOpenAndDeleteWaitForTheLogBeingSavedAndTheFileHoldsEverySample)
{
    struct Road {
        const char* name;
        std::function<void(TSlowSave&)> go;
        std::function<bool(TSlowSave&)> done;
    };
    auto treeEmpty = [](TSlowSave& s) { return s.W->MySystem->Tree.Empty(); };
    const Road roads[] = {
        {"close", [](TSlowSave& s) { s.W->close(); }, [](TSlowSave& s) { return !s.W->isVisible(); }},
        {"new", [](TSlowSave& s) { s.W->findChild<QAction*>("actProjectNew")->trigger(); }, treeEmpty},
        {"open",
         [](TSlowSave& s) {
             const QString other = s.Data.path() + "/other.dqp";
             QFile f(other);
             f.open(QIODevice::WriteOnly);
             f.close();
             s.W->AskOpenFileName = [other](const QString&, const QString&, const QString&, auto done) { done(other); };
             s.W->findChild<QAction*>("actProjectOpen")->trigger();
         },
         treeEmpty},
        {"delete the device",
         [](TSlowSave& s) {
             auto* vst = s.W->MySystem->findChild<QTreeWidget*>("vst");
             vst->topLevelItem(0)->setSelected(true);
             vst->setCurrentItem(vst->topLevelItem(0));
             s.W->MySystem->OnAsk = vqx::app::TfrmMySystem::TAskEvent(
                 [](void*, const QString&, const QString&, const QString&) { return true; }, nullptr);
             s.W->MySystem->btnDelClick();
         },
         treeEmpty},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        TSlowSave s;
        ASSERT_TRUE(s.Start());
        r.go(s);
        EXPECT_TRUE(apptest::WaitFor(
            [&] { return s.Told("The log is being saved: this goes on once it is written."); }, 60000));
        EXPECT_FALSE(r.done(s)) << "the road went on before the save";
        s.Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return r.done(s); }, 60000));
        EXPECT_EQ(s.Results, (std::vector<bool>{true, true})) << "the stop was saved before the road went on";
        EXPECT_EQ(QFileInfo(s.Target).size(), kWholeLogBytes);
        EXPECT_FALSE(QFile::exists(s.Folder.QPath() + "temp.ddf.new"));
        if (s.W->MySystem) {
            EXPECT_EQ(s.W->MySystem->Manager->Instances.Count, 0) << "the device went after the save";
        }
    }
}

// New while the Log Stop's write is in flight: the panel says so at a level shown with debug lines
// filtered out; until the save ends and the project is reset nothing connects or opens another
// project, and the save is named when it ends.
TEST(MainWindowLists, NewDuringASaveHoldsConnectAndOpenUntilItResetsTheProjectItWasAskedFor)
{
    TSlowSave s;
    s.ByCommand = true;
    ASSERT_TRUE(s.Start());
    TfrmMain& w = *s.W;
    ASSERT_NE(w.Messages, nullptr);
    w.Messages->SetLevelChecked(0, false);  // all off, then every level but debug on
    for (int level : {2, 3, 4})
        w.Messages->SetLevelChecked(level, true);
    ASSERT_FALSE(w.Messages->LevelChecked(1));
    QAction* connect = w.findChild<QAction*>("actConnect");
    connect->setEnabled(true);  // a project that can connect

    w.findChild<QAction*>("actProjectNew")->trigger();
    const QString being = "The log is being saved: this goes on once it is written.";
    ASSERT_TRUE(apptest::WaitFor([&] { return s.Told(being); }, 60000));
    EXPECT_EQ(s.Line(being)->text(0), "info");
    EXPECT_FALSE(s.Line(being)->isHidden());
    ASSERT_TRUE(w.DAQLink->LogBusy()) << "the save still runs";
    for (const char* name : {"actConnect", "actProjectNew", "actProjectOpen", "actProjectList"})
        EXPECT_FALSE(w.findChild<QAction*>(name)->isEnabled()) << name;
    connect->trigger();
    EXPECT_FALSE(connect->isChecked()) << "no connect while the New waits";
    s.Release();

    ASSERT_TRUE(apptest::WaitFor([&] { return s.W->MySystem->Tree.Empty(); }, 60000));
    EXPECT_EQ(QFileInfo(s.Target).size(), kWholeLogBytes);
    EXPECT_EQ(s.LogLines(), (QStringList{"Log Start", "Log Stop", "Save Log : " + s.Target}));
    EXPECT_FALSE(connect->isChecked());
    EXPECT_FALSE(connect->isEnabled()) << "a new project has nothing to connect";
    for (const char* name : {"actProjectNew", "actProjectOpen", "actProjectList"})
        EXPECT_TRUE(w.findChild<QAction*>(name)->isEnabled()) << name;
}

// A close while the Log Stop's write is in flight, by the operator or with nobody to answer: as
// for a New, the panel says the log is being saved at a level shown with debug lines filtered
// out, and nothing connects or opens another project until the save ends and the window goes.
TEST(MainWindowLists, ACloseDuringASaveSaysSoAndHoldsConnectAndOpenAsNewDoes)
{
    struct Road {
        const char* Name;
        void (*Go)(TfrmMain&);
        const char* Being;
    };
    const Road roads[] = {
        {"operator", [](TfrmMain& w) { w.close(); }, "The log is being saved: this goes on once it is written."},
        {"unattended", [](TfrmMain& w) { w.EndUnattended("SIGTERM"); },
         "The log is being saved: the program ends once it is written."},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.Name);
        TSlowSave s;
        s.ByCommand = true;
        ASSERT_TRUE(s.Start());
        TfrmMain& w = *s.W;
        w.Messages->SetLevelChecked(0, false);  // all off, then every level but debug on
        for (int level : {2, 3, 4})
            w.Messages->SetLevelChecked(level, true);
        QAction* connect = w.findChild<QAction*>("actConnect");
        connect->setEnabled(true);  // a project that can connect
        r.Go(w);
        ASSERT_TRUE(apptest::WaitFor([&] { return s.Told(r.Being); }, 60000));
        EXPECT_EQ(s.Line(r.Being)->text(0), "info");
        EXPECT_FALSE(s.Line(r.Being)->isHidden());
        ASSERT_TRUE(w.DAQLink->LogBusy()) << "the save still runs";
        for (const char* name : {"actConnect", "actProjectNew", "actProjectOpen", "actProjectList"})
            EXPECT_FALSE(w.findChild<QAction*>(name)->isEnabled()) << name;
        connect->trigger();
        EXPECT_FALSE(connect->isChecked()) << "no connect while the close waits";
        s.Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return !w.isVisible(); }, 60000));
        EXPECT_EQ(QFileInfo(s.Target).size(), kWholeLogBytes);
    }
}

// Log Stop with a slow write: from the press the toolbar shows that nothing is logged (the
// command reads "Log", the log time stands still) and Log is not offered until the save is named.
// A Log offered again meanwhile (a run started again) starts a log once the save is written,
// and that log's own stop writes a whole file.
TEST(MainWindowLists, ALogStopShowsNothingLoggedWhileItsSaveRunsAndALaterLogWaitsForIt)
{
    TSlowSave s;
    s.ByCommand = true;
    ASSERT_TRUE(s.Start());
    TfrmMain& w = *s.W;
    QAction* log = w.findChild<QAction*>("actDAQLog");
    QAction* time = w.findChild<QAction*>("actLogTime");
    EXPECT_FALSE(log->isChecked());
    EXPECT_FALSE(log->isEnabled());
    EXPECT_EQ(log->text(), "   Log");
    log->trigger();
    EXPECT_FALSE(log->isChecked()) << "a greyed Log does nothing";

    // While the first save runs the log time does not go on: over 1.5 s of the held save at least,
    // then to its end.
    const QString stood = time->text();
    EXPECT_TRUE(stood.startsWith("  Log start : ")) << stood.toStdString();
    for (int look = 0; look < 30; ++look) {
        ASSERT_TRUE(w.DAQLink->LogBusy());
        EXPECT_EQ(time->text(), stood);
        apptest::WaitFor([] { return false; }, 50);
    }
    s.Release();
    ASSERT_TRUE(apptest::WaitFor([&] {
        if (!w.DAQLink->LogBusy())
            return true;
        EXPECT_EQ(time->text(), stood);
        return false;
    }, 60000));
    EXPECT_EQ(time->text(), s.Target) << "the saved file is named";
    EXPECT_EQ(s.LogLines(), (QStringList{"Log Start", "Log Stop", "Save Log : " + s.Target}));

    // A second log whose stop is slow too; Log is offered during its save, as a run started again
    // offers it.
    const QString first = s.Target;
    log->setEnabled(true);
    log->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return s.LogLines().size() == 4; }, 60000));
    ASSERT_TRUE(apptest::WaitFor([&] { return log->isEnabled(); }, 60000));
    s.Target = s.Data.path() + "/second.ddf";
    s.Hold();
    log->trigger();  // Log Stop
    ASSERT_TRUE(apptest::WaitFor([&] { return QFile::exists(s.Folder.QPath() + "temp.ddf.new"); }, 60000));
    log->setEnabled(true);
    log->trigger();  // Log again, while the save runs
    EXPECT_TRUE(log->isChecked());
    EXPECT_FALSE(log->isEnabled()) << "the start waits behind the save";
    EXPECT_EQ(log->text(), "   Log");
    EXPECT_EQ(s.LogLines().size(), 5) << "the start went before the save";
    s.Release();
    ASSERT_TRUE(apptest::WaitFor([&] { return s.LogLines().size() == 7; }, 60000));
    EXPECT_EQ(s.LogLines(), (QStringList{"Log Start", "Log Stop", "Save Log : " + first, "Log Start", "Log Stop",
                                         "Save Log : " + s.Target, "Log Start"}));
    EXPECT_EQ(QFileInfo(s.Target).size(), kWholeLogBytes);
    EXPECT_EQ(log->text(), "   Log Stop");
    ASSERT_TRUE(apptest::WaitFor([&] { return log->isEnabled(); }, 60000));

    // Its Log Stop writes what the log that started after the save holds.
    s.SetWriteDelay(0);
    s.Target = s.Data.path() + "/third.ddf";
    log->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return s.Told("Save Log : " + s.Target); }, 60000));
    EXPECT_EQ(QFileInfo(s.Target).size(), kWholeLogBytes);
    EXPECT_FALSE(s.Told("Log not saved"));
}

// A Log start waiting behind the Log Stop's save when the run stops, the project disconnects or
// the window closes never reached the units: it is dropped. No "Log Start" shows for the stopped
// project, and no second file of channel headers and no samples is written or announced.
TEST(MainWindowLists, ALogStartWaitingBehindASaveIsDroppedWhenTheRunStopsFirst)
{
    struct Road {
        const char* Name;
        const char* Command;  // checked as the running project has it, then triggered
        bool Closes;
    };
    const Road roads[] = {{"run stop", "actDAQRun", false}, {"disconnect", "actConnect", false}, {"close", "actConnect", true}};
    const QString dropped = "Log not started: it waited for a save and the run stopped first";
    for (const Road& r : roads) {
        SCOPED_TRACE(r.Name);
        TSlowSave s;
        s.ByCommand = true;
        ASSERT_TRUE(s.Start());
        TfrmMain& w = *s.W;
        const QString first = s.Target;
        QAction* log = w.findChild<QAction*>("actDAQLog");
        log->setEnabled(true);  // offered as a run started before the save offered it
        log->trigger();
        ASSERT_TRUE(log->isChecked());
        ASSERT_TRUE(w.DAQLink->LogBusy()) << "the start waits behind the save";
        s.Target = s.Data.path() + "/nobody_asked.ddf";

        QAction* command = w.findChild<QAction*>(r.Command);
        command->setEnabled(true);
        command->setChecked(true);
        if (r.Closes)
            w.close();
        else
            command->trigger();
        EXPECT_FALSE(log->isChecked());
        EXPECT_EQ(log->text(), "   Log");
        EXPECT_TRUE(s.Told(dropped));
        s.Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return !w.DAQLink->LogBusy(); }, 60000));
        vqxtest::RunPosted();
        if (r.Closes) {
            ASSERT_TRUE(apptest::WaitFor([&] { return !w.isVisible(); }, 60000));
        } else {
            EXPECT_EQ(s.LogLines(), (QStringList{"Log Start", "Log Stop", dropped, "Save Log : " + first}));
            EXPECT_FALSE(log->isChecked());
        }
        EXPECT_EQ(QFileInfo(first).size(), kWholeLogBytes);
        EXPECT_FALSE(QFile::exists(s.Target)) << "a file nobody asked for";
    }
}

// A DAQ-list Delete confirmed while the Log Stop's write is in flight deletes the tags it asked
// about, whatever the operator selects before the save ends.
TEST(MainWindowLists, ADeleteConfirmedDuringASaveDeletesTheTagsItAskedAbout)
{
    TSlowSave s;
    ASSERT_TRUE(s.Start());
    TfrmMain& w = *s.W;
    QTreeWidget* tags = w.DAQList->TagTree();
    auto row = [&](const char* source) -> QTreeWidgetItem* {
        for (int g = 0; g < tags->topLevelItemCount(); ++g)
            for (int c = 0; c < tags->topLevelItem(g)->childCount(); ++c)
                if (tags->topLevelItem(g)->child(c)->text(3) == source)
                    return tags->topLevelItem(g)->child(c);
        return nullptr;
    };
    auto pick = [&](const char* source) {
        tags->clearSelection();
        row(source)->setSelected(true);
        tags->setCurrentItem(row(source));
    };
    ASSERT_NE(row("CH1"), nullptr);
    ASSERT_NE(row("CH2"), nullptr);
    pick("CH1");
    w.DAQList->Delete1Click();
    ASSERT_NO_FATAL_FAILURE(s.ConfirmHeldDelete());
    pick("CH2");  // the operator goes on with another row

    ASSERT_NO_FATAL_FAILURE(s.ExpectOneTagLeftAfterTheSave("CH2"));
}

// "Delete all" confirmed during a save deletes the tags there when it was asked: a tag added
// while the save held it stays.
TEST(MainWindowLists, ADeleteAllConfirmedDuringASaveKeepsATagAddedWhileItWaited)
{
    TSlowSave s;
    s.SpareNames = 1;
    ASSERT_TRUE(s.Start());
    TfrmMain& w = *s.W;
    ASSERT_EQ(w.DAQList->Tags(w.DAQList->Groups()[0]).size(), 2u);
    w.DAQList->Clear1Click();
    ASSERT_NO_FATAL_FAILURE(s.ConfirmHeldDelete());
    QTreeWidgetItem* spare = w.IOList->Tree()->topLevelItem(0)->child(2);
    ASSERT_NE(spare, nullptr);
    spare->setSelected(true);
    w.IOList->DAQ1Click();
    ASSERT_EQ(w.DAQList->Tags(w.DAQList->Groups()[0]).size(), 3u) << "the spare point is added during the save";

    ASSERT_NO_FATAL_FAILURE(s.ExpectOneTagLeftAfterTheSave("CH3"));
}

// Two failed stops leave two failure boxes that offer the same kept samples. Retry on the older
// box writes them, or says why it does not.
TEST(MainWindowLists, RetryOnTheOlderFailureBoxWritesTheKeptSamplesOrSaysWhyNot)
{
    struct Case {
        const char* name;
        std::function<void(TFailedStop&, TfrmMsg* newer)> before;  // what came since the boxes opened
        std::string told;                                           // "" when the retry writes
    };
    const Case cases[] = {
        {"nothing since", [](TFailedStop&, TfrmMsg*) {}, ""},
        {"the newer box's Retry writes them now",
         [](TFailedStop& run, TfrmMsg* newer) {
             TPinzReadParam hold{0, 0, 10 /* RP_SET_WRITE_DELAY */, reinterpret_cast<void*>(intptr_t(-1))};
             run.Unit->Pinz->ReadParam(&hold);  // until the older box has been answered
             Press(newer, "btnOk");
             ASSERT_TRUE(apptest::WaitFor(
                 [&] { return QFile::exists(run.Folder.QPath() + "temp.ddf.new"); }, 60000));
         },
         "3 Retry: the kept samples are being written now."},
        {"a log runs",
         [](TFailedStop& run, TfrmMsg*) {
             const size_t before = run.Results.size();
             run.W->DAQLink->StartLogSave(1, {}, IDAQList::TLogDone([](void* r, bool ok, IDAQList*) {
                 static_cast<std::vector<bool>*>(r)->push_back(ok);
             }, &run.Results));
             ASSERT_TRUE(apptest::WaitFor([&] { return run.Results.size() == before + 1; }, 60000));
         },
         "3 Retry: a log runs now; its Log Stop writes the kept samples."},
        {"let go",
         [](TFailedStop& run, TfrmMsg*) { run.W->DAQList->Log.DiscardKept(); },
         "3 Retry: the samples of that Log Stop are no longer kept; nothing was written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFailedStop run;
        ASSERT_TRUE(run.Start());
        TfrmMain& w = *run.W;
        std::vector<std::string> told;
        w.DAQList->Log.Tell = [&](int level, const std::string& text) {
            told.push_back(std::to_string(level) + " " + text);
        };
        std::vector<QPointer<TfrmMsg>> boxes;
        ASSERT_NO_FATAL_FAILURE(run.FailTwice(boxes));
        run.Target = run.Data.path() + "/log.ddf";
        const size_t asked = run.Results.size();
        c.before(run, boxes[1]);
        if (::testing::Test::HasFatalFailure())
            return;
        told.clear();
        Press(boxes[0], "btnOk");  // the older box's Retry
        if (c.told.empty()) {
            ASSERT_TRUE(apptest::WaitFor([&] { return run.Results.size() == asked + 1; }, 60000));
            EXPECT_TRUE(run.Results.back()) << "the retry's requester hears it was written";
            EXPECT_EQ(QFileInfo(run.Target).size(), kWholeLogBytes) << "every kept sample";
            EXPECT_FALSE(w.DAQLink->KeptSamples());
            vqxtest::RunPosted();
            EXPECT_TRUE(!boxes[1] || !boxes[1]->isVisible()) << "the newer box offers nothing any more";
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_TRUE(apptest::WaitFor([&] { return !told.empty(); }, 60000));
            EXPECT_EQ(told, std::vector<std::string>{c.told});
            TPinzReadParam release{0, 0, 10 /* RP_SET_WRITE_DELAY */, reinterpret_cast<void*>(intptr_t(0))};
            run.Unit->Pinz->ReadParam(&release);
            ASSERT_TRUE(apptest::WaitFor([&] { return !w.DAQLink->LogBusy(); }, 60000));
            vqxtest::RunPosted();
            EXPECT_EQ(run.SaveAsked, c.name == cases[1].name ? 4 : 3) << "only the newer box's retry asked a name";
        }
    }
}

// The program ends with nobody to answer (a signal, the session's end) while the Log Stop's
// write is in flight, once or with the signal again meanwhile: the write finishes whole into its
// file, no question comes (the project's changes stay unsaved), and the window closes.
TEST(MainWindowLists, AnUnattendedEndWaitsForTheLogBeingSavedAsksNothingAndCloses)
{
    for (const int times : {1, 2}) {
        SCOPED_TRACE(times);
        TSlowSave s;
        ASSERT_TRUE(s.Start());
        int asked = 0;
        s.W->AskChoice = [&](const QString&, const QString&, const QString&, const QString&,
                             std::function<void(int)>) { ++asked; };
        s.W->SetModified();
        s.W->EndUnattended("SIGTERM");
        EXPECT_TRUE(s.Told("SIGTERM: the program closes."));
        if (times == 2) {
            s.W->EndUnattended("SIGHUP");
            EXPECT_TRUE(s.Told("SIGHUP again: the program is closing and ends once the log is written."));
        }
        EXPECT_TRUE(apptest::WaitFor(
            [&] { return s.Told("The log is being saved: the program ends once it is written."); }, 60000));
        EXPECT_TRUE(s.W->isVisible()) << "closed before the save";
        s.Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return !s.W->isVisible(); }, 60000));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(s.Results, (std::vector<bool>{true, true}));
        // Header 1300, two channel blocks of 2605, and the 2 + 3 samples of 31 bytes.
        EXPECT_EQ(QFileInfo(s.Target).size(), 1300 + 2 * 2605 + 5 * 31);
        EXPECT_FALSE(QFile::exists(s.Folder.QPath() + "temp.ddf.new"));
        EXPECT_FALSE(QFile::exists(s.Folder.QPath() + "temp.ddf.running")) << "every sample is in a file";
    }
}

// An unattended end after a Log Stop that could not write its file (the disk is full; the close's
// one more write fails too) still closes, and says so in its exit status; with the log written the
// status is 0.
TEST(MainWindowLists, AnUnattendedEndThatLeavesALogUnsavedSaysSoInTheExitStatus)
{
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "the disk full" : "room on the disk");
        TSlowSave s;
        ASSERT_TRUE(s.Start());
        s.Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return s.Results.size() == 2; }, 60000));
        s.W->DAQLink->StartLogSave(1, {}, s.Done());
        ASSERT_TRUE(apptest::WaitFor([&] { return s.Results.size() == 3; }, 60000));
        s.Target = s.Data.path() + "/second.ddf";
        std::optional<fixture::TFileSizeLimit> limit;
        if (full)
            limit.emplace(1000);  // less than a data file's header
        s.W->DAQLink->StartLogSave(0, {}, s.Done());
        ASSERT_TRUE(apptest::WaitFor([&] { return s.Results.size() == 4; }, 60000));
        EXPECT_EQ(s.Results[3], !full);
        s.W->EndUnattended("SIGTERM");
        ASSERT_TRUE(apptest::WaitFor([&] { return !s.W->isVisible(); }, 60000));
        limit.reset();
        EXPECT_EQ(s.W->ExitStatus, full ? 4 : 0);
        EXPECT_EQ(QFile::exists(s.Target), !full);
        // What the program's last line on stderr says with that status.
        if (full) {
            const std::string& lost = s.W->LostLogText;
            EXPECT_EQ(lost.rfind("the log", 0), 0u) << lost;
            EXPECT_NE(lost.find(" could not be written to any file: its samples are lost ("), std::string::npos) << lost;
            EXPECT_NE(lost.find(std::strerror(EFBIG)), std::string::npos) << lost;
            EXPECT_NE(lost.find("The message panel said why; the next start from " + s.Folder.QPath().toStdString() +
                                " names the log in its message panel."),
                      std::string::npos)
                << lost;
        } else {
            EXPECT_EQ(s.W->LostLogText, "");
        }
    }
}

// The program ends unattended while the Log Stop's own question is open: the save window of a
// rule that asks, or the "Replace it?" question of a name that is taken. The log is written whole
// under the name the window proposed (not over the taken file), and the window closes; an answer
// from the window after that changes nothing.
TEST(MainWindowLists, AnUnattendedEndAnswersTheLogsOpenSaveWindowOrReplaceQuestion)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "the replace question open" : "the save window open");
        TSlowSave s;
        const QString taken = s.Data.path() + "/log.ddf";
        if (replace) {
            QFile f(taken);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("theirs") == 6);
            f.close();
            s.StopReached = [] { return OpenBox() != nullptr; };
        } else {
            s.HoldTheName = true;
        }
        ASSERT_TRUE(s.Start());
        const QString documents = s.Data.path() + "/Documents";
        s.W->DAQList->Log.DocumentsFolder = documents.toStdString();
        s.W->EndUnattended("SIGTERM");
        s.Release();
        ASSERT_TRUE(apptest::WaitFor([&] { return !s.W->isVisible(); }, 60000));
        EXPECT_EQ(s.Results, (std::vector<bool>{true, true}));
        EXPECT_EQ(QFileInfo(documents + "/noname.ddf").size(), kWholeLogBytes);
        if (replace) {
            QFile f(taken);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "theirs");
        }
        if (s.HeldName)
            s.HeldName(s.Data.path() + "/late.ddf");
        vqxtest::RunPosted();
        EXPECT_FALSE(QFile::exists(s.Data.path() + "/late.ddf"));
        EXPECT_EQ(s.Results.size(), 2u);
    }
}

}  // namespace
