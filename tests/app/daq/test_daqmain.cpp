// The lists inside the main window: the device tree's unit reports reach the IO list, the DAQ
// list's tree is what plug-ins get, and the log's save dialog is the main window's.
#include "DaqTestSupport.h"

#include "ClsDeviceEditor.h"
#include "ClsDeviceTree.h"
#include "FormMain.h"
#include "FormMySystem.h"

#include <QDockWidget>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace daqtest;
using vqx::app::TfrmMain;

namespace {

TEST(MainWindowLists, UnitsReachTheListsAndTheLogAsksThroughTheMainWindow)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    auto w = std::make_unique<TfrmMain>();
    w->ShowNotify = [](const QString&, const QString&) {};
    QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
    w->show();
    ASSERT_TRUE(started.wait(10000));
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

}  // namespace
