// The lists inside the main window: the device tree's unit reports reach the IO list, the DAQ
// list's tree is what plug-ins get, and the log's save dialog is the main window's.
#include "DaqTestSupport.h"

#include "ClsDeviceEditor.h"
#include "ClsDeviceTree.h"
#include "FormMain.h"
#include "FormMySystem.h"

#include "Formmsg.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>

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
    if (!started.wait(10000))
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
    ASSERT_TRUE(apptest::WaitFor([&] { return results.size() == 2; }, 10000));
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
    ASSERT_TRUE(apptest::WaitFor([&] { return !box->isVisible(); }, 10000));
}

TEST(MainWindowLists, AFailedStopTellsItsLinesAndItsKeptSamplesAreAskedForBeforeTheyGo)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    auto w = StartedMainWindow();
    ASSERT_NE(w, nullptr);
    TFixtureUnit a("DevA", "5", 2);
    w->MySystem->Tree.OnUnitIOList(&a.Link, 0, a.Points);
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
    ASSERT_TRUE(apptest::WaitFor([&] { return results.size() == 2; }, 10000));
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
    ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 10000)) << "the close goes on once written";
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(changesAsked, 1);
}

}  // namespace
