// The log schedule dialog offscreen, driven by object names; the project panel's schedule row; and
// the main window turning the schedule's decisions into log requests of the DAQ list.
#include "AppTestSupport.h"
#include "ClsLocals.h"
#include "DAQListLink.h"
#include "FormMain.h"
#include "FormProject.h"
#include "FormSceduleLog.h"
#include "Formmsg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vqx::app;

namespace {

enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

QString Screenshot(const char* file)
{
    const QString dir = QStringLiteral(VQX_BIN_DIR "/../screenshots");
    QDir().mkpath(dir);
    return dir + "/" + file;
}

// The "Schedule" table of one of the shipped language files.
TTList<std::string> ScheduleTexts(const apptest::TProgramFolder& folder, const char* language)
{
    folder.AddLanguages();
    TClsLocals locals(folder.Path());
    EXPECT_TRUE(locals.LoadLocal(locals.IndexOfLanguage(language))) << language;
    return locals.Table(ltSchedule);
}

// The message box the dialog has open, if any.
TfrmMsg* OpenBox(const QWidget& dlg)
{
    for (TfrmMsg* box : dlg.findChildren<TfrmMsg*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

QString BoxText(TfrmMsg* box) { return box->findChild<QLabel*>("lbMsg")->text(); }

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        texts = ScheduleTexts(folder, "English");
        dlg.SetLocalText(texts);
        dlg.show();
    }
    void Show()
    {
        dlg.SetSchedule(&schedule);
        QCoreApplication::processEvents();
    }
    void Click(int node)
    {
        QTreeWidgetItem* item = dlg.vst->topLevelItem(node);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(dlg.vst->viewport(), Qt::LeftButton, {}, dlg.vst->visualItemRect(item).center());
    }
    void SetTime(QSpinBox* h, QSpinBox* m, int hour, int minute)
    {
        h->setValue(hour);
        m->setValue(minute);
    }
    QString T(int i) const { return QString::fromStdString(texts[i]); }

    apptest::TProgramFolder folder;
    TTList<std::string> texts;
    TVqxLogSchedule schedule;
    TfrmSceduleLog dlg;
};

// A row that has been running a divided log, with a stop and a period set before.
TVqxLogScheduleInfo Stored()
{
    TVqxLogScheduleInfo r;
    r.Active = true;
    r.Running = true;
    r.Continuing = true;
    r.StartH = 6;
    r.StopH = 20;
    r.StopM = 15;
    r.DivideH = 2;
    r.TagName = "old";
    return r;
}

}  // namespace

TEST_F(EditorTest, BothLanguagesGiveTheTwentyEightTextsTheDialogShows)
{
    struct Caption {
        const char* Name;
        int Text;
        const char* Prefix;
    };
    const Caption captions[] = {{"LMDSpeedButton1", 2, ""}, {"pnlStart", 6, "  "},     {"pnlStop", 7, "  "},
                                {"pnlDivide", 26, "  "},    {"pnlWeek", 8, "  "},      {"LMDCheckBox1", 14, ""},
                                {"LMDCheckBox7", 20, ""},   {"btnAdd", 21, ""},        {"btnDel", 22, ""},
                                {"btnOk", 23, ""},          {"btnCancel", 24, ""}};
    for (const char* language : {"English", "Korean"}) {
        SCOPED_TRACE(language);
        const TTList<std::string> table = ScheduleTexts(folder, language);
        ASSERT_EQ(table.Count, 28);
        dlg.SetLocalText(table);
        EXPECT_EQ(dlg.windowTitle().toStdString(), table[0]);
        for (const Caption& c : captions) {
            QObject* o = dlg.findChild<QObject*>(c.Name);
            ASSERT_NE(o, nullptr) << c.Name;
            QString shown;
            if (auto* box = qobject_cast<QGroupBox*>(o))
                shown = box->title();
            else if (auto* button = qobject_cast<QAbstractButton*>(o))
                shown = button->text();
            EXPECT_EQ(shown.toStdString(), c.Prefix + table[c.Text]) << c.Name;
        }
    }
    EXPECT_EQ(ScheduleTexts(folder, "English")[27], "The stop time must be later than the start time.");
}

// A stop time not after the start time: the message, and only the fields before the stop time
// are taken; the old stop time, the period and the run-time marks stay.
TEST_F(EditorTest, SavingAStopTimeEqualToTheStartShowsTheMessageAndKeepsTheOldStop)
{
    schedule.Rows.Add(Stored());
    Show();
    Click(0);
    EXPECT_EQ(dlg.lbSelLog->text(), "1");
    EXPECT_TRUE(dlg.edtTagName->isEnabled());
    EXPECT_EQ(dlg.edtTagName->text(), "old");
    EXPECT_EQ(dlg.LMDSpinEdit3->value(), 20);
    EXPECT_EQ(dlg.LMDSpinEdit5->value(), 2);

    dlg.edtTagName->setText("Press 1");
    dlg.LMDCheckBox[Mon]->setChecked(true);
    dlg.LMDCheckBox[Wed]->setChecked(true);
    SetTime(dlg.LMDSpinEdit1, dlg.LMDSpinEdit2, 8, 0);
    dlg.CheckBox1->setChecked(true);
    SetTime(dlg.LMDSpinEdit3, dlg.LMDSpinEdit4, 8, 0);
    dlg.CheckBox2->setChecked(true);
    SetTime(dlg.LMDSpinEdit5, dlg.LMDSpinEdit6, 3, 30);
    dlg.btnAdd->click();

    TfrmMsg* box = OpenBox(dlg);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), T(27));
    EXPECT_EQ(box->findChild<QPushButton*>("btnCancel")->text(), T(23));
    EXPECT_EQ(dlg.focusWidget(), dlg.LMDSpinEdit3);
    box->grab().save(Screenshot("schedule_stop_message.png"));
    const TVqxLogScheduleInfo& r = schedule.Rows[0];
    EXPECT_EQ(r.TagName, "Press 1");
    const std::vector<bool> week(r.Week, r.Week + 7);
    EXPECT_EQ(week, (std::vector<bool>{false, true, false, true, false, false, false}));
    EXPECT_EQ(r.StartH, 8);
    EXPECT_TRUE(r.StopCheck);
    EXPECT_EQ(std::make_pair(r.StopH, r.StopM), std::make_pair(20, 15));
    EXPECT_FALSE(r.DivideCheck);
    EXPECT_EQ(r.DivideH, 2);
    EXPECT_TRUE(r.Running);
    EXPECT_TRUE(r.Continuing);
    box->btnCancelClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenBox(dlg), nullptr);

    // A later stop time is taken with the period, and the row starts afresh.
    SetTime(dlg.LMDSpinEdit3, dlg.LMDSpinEdit4, 17, 30);
    dlg.btnAdd->click();
    EXPECT_EQ(OpenBox(dlg), nullptr);
    EXPECT_EQ(std::make_pair(r.StopH, r.StopM), std::make_pair(17, 30));
    EXPECT_TRUE(r.DivideCheck);
    EXPECT_EQ(std::make_pair(r.DivideH, r.DivideM), std::make_pair(3, 30));
    EXPECT_FALSE(r.Running);
    EXPECT_FALSE(r.Continuing);
}

TEST_F(EditorTest, SaveTakesTheStopAndPeriodOnlyWhenTheirBoxesAreChecked)
{
    struct Case {
        const char* Name;
        bool StopCheck;
        int StopH, StopM;
        bool DivideCheck;
        int DivideH, DivideM;
        // Stored afterwards.
        int WantStopH, WantStopM;
        bool WantDivide;
        int WantDivideH, WantDivideM;
    };
    const Case cases[] = {
        {"divide 0:00 saves divide off", true, 17, 0, true, 0, 0, 17, 0, false, 0, 0},
        {"divide 0:45 saves it", true, 17, 0, true, 0, 45, 17, 0, true, 0, 45},
        {"unchecked boxes keep the stored times", false, 5, 0, false, 3, 0, 20, 15, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        schedule.Rows.Clear();
        schedule.Rows.Add(Stored());
        Show();
        Click(0);
        SetTime(dlg.LMDSpinEdit1, dlg.LMDSpinEdit2, 8, 0);
        dlg.CheckBox1->setChecked(c.StopCheck);
        SetTime(dlg.LMDSpinEdit3, dlg.LMDSpinEdit4, c.StopH, c.StopM);
        dlg.CheckBox2->setChecked(c.DivideCheck);
        SetTime(dlg.LMDSpinEdit5, dlg.LMDSpinEdit6, c.DivideH, c.DivideM);
        dlg.btnAdd->click();
        EXPECT_EQ(OpenBox(dlg), nullptr);
        const TVqxLogScheduleInfo& r = schedule.Rows[0];
        EXPECT_EQ(r.StopCheck, c.StopCheck);
        EXPECT_EQ(std::make_pair(r.StopH, r.StopM), std::make_pair(c.WantStopH, c.WantStopM));
        EXPECT_EQ(r.DivideCheck, c.WantDivide);
        EXPECT_EQ(std::make_pair(r.DivideH, r.DivideM), std::make_pair(c.WantDivideH, c.WantDivideM));
        EXPECT_TRUE(dlg.vst->topLevelItem(0)->checkState(0) == Qt::Checked);
    }
}

TEST_F(EditorTest, AllDaysFollowsTheSundayBox)
{
    schedule.Rows.Add(TVqxLogScheduleInfo());
    Show();
    Click(0);
    using Week = std::vector<bool>;
    const std::pair<Week, bool> cases[] = {
        {{false, false, false, false, false, false, false}, true},
        {{false, true, true, true, true, true, true}, true},
        {{true, false, false, false, false, false, false}, false},
        {{true, true, false, true, false, true, true}, false},
    };
    for (const auto& [before, allOn] : cases) {
        for (int d = 0; d < 7; ++d)
            dlg.LMDCheckBox[d]->setChecked(before[d]);
        dlg.LMDSpeedButton2->click();
        for (int d = 0; d < 7; ++d)
            EXPECT_EQ(dlg.LMDCheckBox[d]->isChecked(), allOn) << "day " << d;
    }
}

TEST_F(EditorTest, AddCheckAndDeleteChangeTheScheduleAtOnce)
{
    Show();
    EXPECT_FALSE(dlg.edtTagName->isEnabled());
    dlg.LMDSpeedButton1->click();
    dlg.edtTagName->setText("first");
    dlg.btnAdd->click();
    dlg.LMDSpeedButton1->click();
    ASSERT_EQ(schedule.Rows.Count, 2);
    ASSERT_EQ(dlg.vst->topLevelItemCount(), 2);
    // The new row is selected and shows the new-row values.
    EXPECT_EQ(dlg.vst->currentItem(), dlg.vst->topLevelItem(1));
    EXPECT_EQ(dlg.lbSelLog->text(), "2");
    EXPECT_EQ(dlg.edtTagName->text(), "");
    EXPECT_EQ(dlg.LMDSpinEdit3->value(), 23);
    EXPECT_EQ(dlg.LMDSpinEdit4->value(), 59);
    EXPECT_EQ(dlg.LMDSpinEdit5->value(), 1);
    EXPECT_FALSE(dlg.CheckBox1->isChecked());
    EXPECT_FALSE(schedule.Rows[1].Active);
    dlg.edtTagName->setText("second");
    dlg.btnAdd->click();

    // The check box applies the row at once.
    dlg.vst->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(schedule.Rows[0].Active);
    dlg.vst->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(schedule.Rows[0].Active);

    // A click on the first row's check box, the second row selected: the first row is applied,
    // shown and the one Save writes into.
    const QRect first = dlg.vst->visualItemRect(dlg.vst->topLevelItem(0));
    QTest::mouseClick(dlg.vst->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 10, first.center().y()));
    EXPECT_TRUE(schedule.Rows[0].Active);
    EXPECT_EQ(dlg.lbSelLog->text(), "1");
    EXPECT_EQ(dlg.vst->currentItem(), dlg.vst->topLevelItem(0));
    dlg.edtTagName->setText("first, again");
    dlg.btnAdd->click();
    EXPECT_EQ(schedule.Rows[0].TagName, "first, again");
    EXPECT_EQ(schedule.Rows[1].TagName, "second");
    dlg.vst->topLevelItem(0)->setCheckState(0, Qt::Unchecked);

    // Nothing selected: the question comes, OK does nothing.
    dlg.vstChange(nullptr);
    EXPECT_EQ(dlg.lbSelLog->text(), "");
    EXPECT_FALSE(dlg.LMDSpinEdit1->isEnabled());
    dlg.btnDel->click();
    TfrmMsg* box = OpenBox(dlg);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), T(25));
    EXPECT_EQ(box->findChild<QPushButton*>("btnOk")->text(), T(23));
    EXPECT_EQ(box->findChild<QPushButton*>("btnCancel")->text(), T(24));
    box->btnOkClick();
    vqxtest::RunPosted();  // the answer runs once the box has closed
    EXPECT_EQ(schedule.Rows.Count, 2);

    // The first row: Cancel keeps it, OK deletes it and the second moves up.
    Click(0);
    dlg.btnDel->click();
    OpenBox(dlg)->btnCancelClick();
    vqxtest::RunPosted();
    EXPECT_EQ(schedule.Rows.Count, 2);
    dlg.btnDel->click();
    OpenBox(dlg)->btnOkClick();
    EXPECT_EQ(schedule.Rows.Count, 2) << "deleted inside the box's own click";
    vqxtest::RunPosted();
    ASSERT_EQ(schedule.Rows.Count, 1);
    EXPECT_EQ(schedule.Rows[0].TagName, "second");
    EXPECT_EQ(dlg.vst->topLevelItemCount(), 1);
    EXPECT_EQ(dlg.lbSelLog->text(), "");
    EXPECT_FALSE(dlg.edtTagName->isEnabled());

    // Rows cleared behind the dialog's back: its node no longer edits anything.
    Click(0);
    schedule.Rows.Clear();
    dlg.btnAdd->click();
    dlg.btnDel->click();
    OpenBox(dlg)->btnOkClick();
    vqxtest::RunPosted();
    EXPECT_EQ(schedule.Rows.Count, 0);
}

TEST_F(EditorTest, CardsShowTheRowsStateInItsColours)
{
    TVqxLogScheduleInfo applied = Stored();
    applied.StopCheck = true;
    applied.DivideCheck = true;
    applied.TagName = "Press line 1";
    for (int d = Mon; d <= Fri; ++d)
        applied.Week[d] = true;
    TVqxLogScheduleInfo fresh;
    TVqxLogScheduleInfo night = Stored();
    night.Active = false;
    night.StartH = 22;
    night.StopCheck = false;
    night.TagName = "압연 야간";
    for (const auto& r : {applied, fresh, night})
        schedule.Rows.Add(r);
    Show();
    EXPECT_TRUE(dlg.vst->topLevelItem(0)->checkState(0) == Qt::Checked);
    EXPECT_TRUE(dlg.vst->topLevelItem(1)->checkState(0) == Qt::Unchecked);

    // The state word below the line right of the times: orange when applied, grey otherwise.
    auto stateColours = [this](int row) {
        QImage img(640, 80, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        dlg.vstBeforeCellPaint(&p, row, 1, img.rect());
        p.end();
        int orange = 0, grey = 0;
        for (int y = 42; y < 80; ++y)
            for (int x = 271; x < 640; ++x) {
                const QColor c = img.pixelColor(x, y);
                orange += c.red() > 200 && c.green() > 90 && c.green() < 180 && c.blue() < 120;
                grey += std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12 && c.red() < 200;
            }
        return std::make_pair(orange, grey);
    };
    EXPECT_GT(stateColours(0).first, 0);
    EXPECT_EQ(stateColours(1).first, 0);
    EXPECT_GT(stateColours(1).second, 0);

    Click(0);
    QCoreApplication::processEvents();
    dlg.grab().save(Screenshot("schedule_editor.png"));
}

namespace {

// The DAQ list as the main window sees it: records each log request with its tag name and
// answers from the main thread's queue.
class TFakeDAQList : public IDAQList {
public:
    std::vector<std::pair<int, std::string>> Requests;
    TLogDone Done;
    QObject Context;
    virtual ~TFakeDAQList() = default;
    void SetConnect(bool) override {}
    void SetDAQRun(bool) override {}
    int StartLogSave(int mode, const std::string& tagName, TLogDone done) override
    {
        Requests.emplace_back(mode, tagName);
        Done = done;
        QTimer::singleShot(0, &Context, [this, mode] {
            if (mode != 3)
                Running = mode == 1;
            Done(true, this);
        });
        return 1;
    }
    bool LogRunning() const override { return Running; }
    bool Running = false;
    std::string LastLogFile() const override { return "/data/x.ddf"; }
    void SetLogSaveMode(int) override {}
    void SetProjectInfo(void*) override {}
    void Clear() override {}
    IDAQTree* Tree() override { return nullptr; }
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { folder.AddLanguages(); }
    std::unique_ptr<TfrmMain> Start()
    {
        auto w = std::make_unique<TfrmMain>(QStringList());
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
        w->show();
        EXPECT_TRUE(done.wait(60000));
        return w;
    }
    static TfrmSceduleLog* OpenEditor(TfrmMain& w)
    {
        w.Project->OnPropertyChange(w.Project->Rows.Items[9], 9, pctButton, nullptr);
        for (auto* dlg : w.Project->findChildren<TfrmSceduleLog*>("TfrmSceduleLog"))
            if (dlg->isVisible()) {
                EXPECT_TRUE(dlg->isModal());
                return dlg;
            }
        return nullptr;
    }

    apptest::TProgramFolder folder;
};

}  // namespace

// The schedule row opens the dialog on the project's schedule; Cancel keeps what was added,
// saved and deleted but neither refreshes the summary nor marks the project; OK does both.
TEST_F(PanelTest, ScheduleRowOpensTheEditorAndOnlyOkMarksTheProject)
{
    auto w = Start();
    TVqxLogSchedule& schedule = w->Project->Schedule;
    TPropValue* row = w->Project->Rows.Items[9];
    const std::string empty = row->Value;
    EXPECT_EQ(empty.substr(empty.size() - 6), " : 0/0");
    w->Projects->Modified = false;

    TfrmSceduleLog* dlg = OpenEditor(*w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Log Schedule");
    dlg->LMDSpeedButton1->click();
    dlg->edtTagName->setText("kept");
    dlg->btnAdd->click();
    dlg->LMDSpeedButton1->click();
    dlg->btnDel->click();
    OpenBox(*dlg)->btnOkClick();
    QPointer<TfrmSceduleLog> closing = dlg;
    dlg->btnCancel->click();
    ASSERT_TRUE(apptest::WaitFor([&] { return !closing || !closing->isVisible(); }));
    ASSERT_EQ(schedule.Rows.Count, 1);
    EXPECT_EQ(schedule.Rows[0].TagName, "kept");
    EXPECT_FALSE(w->Projects->Modified);
    EXPECT_EQ(std::string(row->Value), empty);

    dlg = OpenEditor(*w);
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->vst->topLevelItemCount(), 1);
    dlg->vst->topLevelItem(0)->setCheckState(0, Qt::Checked);
    dlg->LMDSpeedButton1->click();
    dlg->grab().save(Screenshot("schedule_editor_from_panel.png"));
    closing = dlg;
    dlg->btnOk->click();
    ASSERT_TRUE(apptest::WaitFor([&] { return !closing || !closing->isVisible(); }));
    EXPECT_TRUE(w->Projects->Modified);
    const std::string summary = row->Value;
    EXPECT_EQ(summary.substr(summary.size() - 6), " : 1/2");

    // The project file keeps the rows and the applied flag; a new project clears them.
    w->Project->Rows.Items[10]->ItemIndex = 1;
    w->Project->OnPropertyChange(w->Project->Rows.Items[10], 10, pctSelect, nullptr);
    pugi::xml_document doc;
    pugi::xml_node general = doc.append_child("General");
    w->Project->WriteGeneral(general, doc.append_child("UIList"), doc.append_child("WorkSpace"));
    EXPECT_STREQ(general.child("Schedule").attribute("Active").value(), "1");
    w->Project->ClearProject();
    EXPECT_EQ(schedule.Rows.Count, 0);
    EXPECT_FALSE(schedule.Active);
    EXPECT_EQ(w->Project->Rows.Items[10]->ItemIndex, 0);
    EXPECT_EQ(std::string(row->Value), empty);

    w->Project->ReadGeneral(general, pugi::xml_node(), pugi::xml_node());
    ASSERT_EQ(schedule.Rows.Count, 2);
    EXPECT_EQ(schedule.Rows[0].TagName, "kept");
    EXPECT_TRUE(schedule.Rows[0].Active);
    EXPECT_TRUE(schedule.Active);
    EXPECT_EQ(w->Project->Rows.Items[10]->ItemIndex, 1);
    EXPECT_EQ(std::string(row->Value), summary);
}

// A row's start and its divide stop reach the DAQ list through the main window; the stop carries
// the row's tag name as the row holds it (the list makes it safe for a file name); the reset after
// the stop has settled starts the next part.
TEST_F(PanelTest, ScheduleRequestsReachTheDAQListWithTheRowsTagName)
{
    TFakeDAQList list;  // outlives the window that holds it
    auto w = Start();
    w->DAQLink = &list;
    // The test plays the log timer, whose settle period (seconds) a loaded machine can outrun
    // between two of the assertions below: its real timeouts reach nobody.
    QTimer* logTimer = w->findChild<QTimer*>("TimerLogElasped");
    ASSERT_NE(logTimer, nullptr);
    logTimer->blockSignals(true);
    TVqxLogSchedule& schedule = w->Project->Schedule;
    TScheduleTime now{Mon, 8, 0};
    schedule.Clock = [&now] { return now; };
    TVqxLogScheduleInfo r;
    r.Active = true;
    r.StartH = 8;
    r.DivideCheck = true;
    r.TagName = "../Line 1/a";
    for (bool& d : r.Week)
        d = true;
    schedule.Rows.Add(r);
    w->Project->OnPropertyChange(w->Project->Rows.Items[10], 10, pctSelect, nullptr);  // still "not applied"
    EXPECT_FALSE(schedule.Active);
    w->Project->Rows.Items[10]->ItemIndex = 1;
    w->Project->OnPropertyChange(w->Project->Rows.Items[10], 10, pctSelect, nullptr);
    EXPECT_TRUE(schedule.Active);
    QAction* log = w->findChild<QAction*>("actDAQLog");

    using Requests = std::vector<std::pair<int, std::string>>;
    w->Project->SetDAQRun(true);
    ASSERT_TRUE(apptest::WaitFor([&] { return list.Requests.size() == 1; }));
    EXPECT_EQ(list.Requests, (Requests{{1, ""}}));
    EXPECT_TRUE(log->isChecked());

    now = {Mon, 9, 0};
    schedule.OnTimer();
    EXPECT_EQ(list.Requests, (Requests{{1, ""}, {0, "../Line 1/a"}}));
    EXPECT_FALSE(log->isChecked());
    EXPECT_TRUE(schedule.Rows[0].Done);
    vqxtest::RunPosted();  // the list's answer
    EXPECT_TRUE(logTimer->isActive()) << "the log's end settles on the timer";
    schedule.OnTimer();
    EXPECT_EQ(list.Requests.size(), 2u) << "a stopped row waits for the reset";

    // The main window's settle timer resets the schedule, which checks at once.
    w->OnLogStopTimer();
    ASSERT_TRUE(apptest::WaitFor([&] { return list.Requests.size() == 3; }));
    EXPECT_EQ(list.Requests.back(), (std::pair<int, std::string>{1, ""}));

    // Acquisition stops: the schedule stops checking.
    w->Project->SetDAQRun(false);
    EXPECT_FALSE(schedule.Timer.isActive());
    log->setChecked(false);
}
