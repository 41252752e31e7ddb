// The daily schedule's whole road: a row read from the project's general settings starts the log
// through the main window and the DAQ list of fixture units; its stop saves the row's tag name in
// front of the rule's name, inside the project's data folder whatever the tag name holds.
#include "DaqTestSupport.h"

#include "ClsDeviceTree.h"
#include "ClsLogSchedule.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProject.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <iterator>

using namespace daqtest;
using vqx::app::TfrmMain;
using vqx::app::TScheduleTime;
using vqx::app::TVqxLogSchedule;

namespace {

enum Day { Sun, Mon, Tue };

// A started main window with two points of one fixture unit in its DAQ list and a project whose
// schedule has one row: every day 08:00 to 17:00 with the stop time on, tag name "Night". The
// schedule reads the test's clock.
class ScheduleRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.AddLanguages();
        ASSERT_TRUE(QDir(root.path()).mkpath("data"));
        dataFolder = QDir(root.path() + "/data").canonicalPath();

        w = std::make_unique<TfrmMain>();
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
        w->show();
        ASSERT_TRUE(started.wait(60000));
        w->MySystem->Tree.OnUnitIOList(&unit.Link, 0, unit.Points);
        unit.ReportedTo = w->IOList;
        ASSERT_EQ(w->IOList->Tree()->topLevelItemCount(), 1);
        w->IOList->Tree()->topLevelItem(0)->setSelected(true);
        w->IOList->DAQ1Click();
        ASSERT_EQ(w->DAQList->Tags(w->DAQList->Groups()[0]).size(), 2u);

        pugi::xml_document doc;
        pugi::xml_node general = doc.append_child("General");
        general.append_child("Name").text() = "P1";
        general.append_child("DataFolder").text() = dataFolder.toUtf8().constData();
        general.append_child("NameRule").text() = "3,4,1,";  // "P1_0000"
        const std::string schedule = "<Schedule Active=\"1\"><Schedule><Active>1</Active><StartH>8</StartH>"
                                     "<StartM>0</StartM><StopH>17</StopH><StopM>0</StopM><StopCheck>1</StopCheck>"
                                     "<TagName>Night</TagName><Week0>1</Week0><Week1>1</Week1><Week2>1</Week2>"
                                     "</Schedule></Schedule>";
        pugi::xml_document rows;
        ASSERT_TRUE(rows.load_string(schedule.c_str()));
        general.append_copy(rows.first_child());
        w->Project->ReadGeneral(general, pugi::xml_node(), pugi::xml_node());
        ASSERT_TRUE(Schedule().Active);
        ASSERT_EQ(Schedule().Rows.Count, 1);
        Schedule().Clock = [this] { return now; };
        // The test plays the main window's log timer: its settle period (seconds) would clear the
        // saved file's name while a loaded machine is still waiting to read it.
        QTimer* logTimer = w->findChild<QTimer*>("TimerLogElasped");
        ASSERT_NE(logTimer, nullptr);
        logTimer->blockSignals(true);
        log = w->findChild<QAction*>("actDAQLog");
        logTime = w->findChild<QAction*>("actLogTime");
    }
    void TearDown() override
    {
        if (!w || !log)
            return;
        w->Project->SetDAQRun(false);
        log->setChecked(false);
        ASSERT_TRUE(apptest::WaitFor([&] { return !w->DAQList->Log.Busy(); }, 60000));
        w->MySystem->Tree.OnUnitIOList(&unit.Link, 1, nullptr);
    }

    TVqxLogSchedule& Schedule() { return w->Project->Schedule; }

    // The schedule's tick at that time; the log has started when the main window shows the time.
    void StartAt(TScheduleTime t)
    {
        now = t;
        Schedule().OnTimer();
        EXPECT_TRUE(log->isChecked());
        EXPECT_TRUE(apptest::WaitFor([&] { return logTime->isVisible() && !w->DAQList->Log.Busy(); }, 60000));
    }
    // The tick that stops; the file the main window names as saved ("" when none).
    QString StopAt(TScheduleTime t)
    {
        now = t;
        Schedule().OnTimer();
        EXPECT_FALSE(log->isChecked());
        EXPECT_TRUE(apptest::WaitFor([&] { return !w->DAQList->Log.Busy() && logTime->text().startsWith('/'); }, 60000))
            << logTime->text().toStdString();
        const QString saved = logTime->text();
        EXPECT_EQ(saved.toStdString(), w->DAQLink->LastLogFile());
        // The main window's settle timer, called instead of waited for: it resets the schedule.
        w->OnLogStopTimer();
        return saved;
    }
    // The names in a folder, comma-separated.
    static std::string Names(const QString& dir, QDir::Filters filters = QDir::Files)
    {
        return QDir(dir).entryList(filters, QDir::Name).join(',').toStdString();
    }
    QByteArray ExpectedChannels() const
    {
        return ExpectedChannel(unit.Points->Items[0], 0) + ExpectedChannel(unit.Points->Items[1], 1);
    }

    apptest::TProgramFolder folder;
    QTemporaryDir root;  // holds only the data folder: a file that escaped it would show here
    QString dataFolder;
    TFixtureUnit unit{"DevA", "5", 2};
    std::unique_ptr<TfrmMain> w;  // after the unit: the window lets go of its points first
    TScheduleTime now{Mon, 7, 59};
    QAction* log = nullptr;
    QAction* logTime = nullptr;
};

TEST_F(ScheduleRoad, ARowStartsTheLogAndItsStopSavesTagAndRuleNameInTheDataFolder)
{
    // Acquisition starts: the reset checks at once, before the start time nothing happens.
    w->Project->SetDAQRun(true);
    ASSERT_TRUE(apptest::WaitFor([&] { return Schedule().Timer.interval() == TVqxLogSchedule::kInterval; }));
    EXPECT_FALSE(log->isChecked());
    EXPECT_EQ(unit.Count("Log1"), 0);

    StartAt({Mon, 8, 0});
    EXPECT_EQ(unit.Count("Log1"), 1) << unit.Calls();
    EXPECT_EQ(Names(dataFolder), "");
    now = {Mon, 12, 0};
    Schedule().OnTimer();
    EXPECT_TRUE(log->isChecked()) << "a running row goes on until its stop time";

    const QString first = StopAt({Mon, 17, 0});
    EXPECT_EQ(first.toStdString(), dataFolder.toStdString() + "/NightP1_0000.ddf");
    const QByteArray bytes = ReadFile(first.toStdString());
    ASSERT_GT(bytes.size(), 1300);
    EXPECT_STREQ(bytes.constData() + 16, "P1");
    EXPECT_EQ(bytes.mid(1300), ExpectedChannels());
    EXPECT_FALSE(QFile::exists(folder.QPath() + "temp.ddf"));

    // Once reset, the row does not start again after its stop time, but does the next day; the
    // number follows the files that begin with the tag name.
    EXPECT_TRUE(apptest::WaitFor([&] { return Schedule().Timer.interval() == TVqxLogSchedule::kInterval; }));
    EXPECT_FALSE(log->isChecked());
    StartAt({Tue, 8, 0});
    EXPECT_EQ(StopAt({Tue, 17, 0}).toStdString(), dataFolder.toStdString() + "/NightP1_0001.ddf");
    EXPECT_EQ(Names(dataFolder), "NightP1_0000.ddf,NightP1_0001.ddf");
    EXPECT_EQ(unit.Count("Log1"), 2);
    EXPECT_EQ(Names(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot), "data");
}

TEST_F(ScheduleRoad, TagNamesWithFolderPartsStillSaveInsideTheDataFolder)
{
    struct Case {
        const char* Tag;
        const char* File;
    };
    const Case cases[] = {
        {"../up", "___upP1_0000.ddf"},
        {"../../etc/x", "______etc_xP1_0000.ddf"},
        {"/abs/x", "_abs_xP1_0000.ddf"},
        {"Line 1/a", "Line 1_aP1_0000.ddf"},
        {"..", "__P1_0000.ddf"},
    };
    w->Project->SetDAQRun(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tag);
        Schedule().Rows.Items[0].TagName = c.Tag;
        StartAt({Mon, 8, 0});
        const QString saved = StopAt({Mon, 17, 0});
        EXPECT_EQ(QFileInfo(saved).absolutePath().toStdString(), dataFolder.toStdString());
        EXPECT_EQ(QFileInfo(saved).fileName().toStdString(), c.File);
        EXPECT_EQ(ReadFile(saved.toStdString()).mid(1300), ExpectedChannels());
    }
    EXPECT_EQ(QDir(dataFolder).entryList(QDir::Files).size(), qsizetype(std::size(cases)));
    EXPECT_EQ(Names(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot), "data");
    EXPECT_EQ(QDir(folder.QPath()).entryList({"*.ddf", "*.csv"}, QDir::Files).join(',').toStdString(), "");
}

}  // namespace
