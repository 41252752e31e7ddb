// The main program started offscreen in a throw-away program folder.
#include "AppTestSupport.h"
#include "ClsValueList.h"
#include "FileWindowDriver.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include <QTreeView>
#include <QFileSystemModel>
#include "FormShellDialogs.h"
#include "FormIOList.h"
#include "FormProjectList.h"
#include "ClsTrayIcons.h"
#include <QSystemTrayIcon>
#include "Formruilist.h"
#include "Clsprojectfile.h"
#include "Formmessages.h"
#include "Formmsg.h"
#include "FormSetName.h"
#include "FullDisk.h"
#include "IniFile.h"
#include "TraceViewer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QDropEvent>
#include <QSignalSpy>
#include <QFileDialog>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidgetItem>

#include <algorithm>
#include <functional>
#include <chrono>
#include <thread>

using namespace vqx::app;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"FixturePort.so", "FixtureMaster.so", "FixtureDevice.so", "FixturePin.so",
                              "FixtureNoDelete.so"})
            folder.AddFixture(f);
        folder.Write("Plugin/Broken.so", "not a library");
        folder.AddLanguages();
    }

    std::unique_ptr<TfrmMain> Start(const QStringList& args = {})
    {
        auto w = std::make_unique<TfrmMain>(args);
        w->ShowNotify = [this](const QString& text, const QString&) { notices << text; };
        QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
        w->show();
        EXPECT_TRUE(done.wait(10000));
        return w;
    }
    // Closes like the operator does and answers whether the window agreed.
    static bool Close(TfrmMain& w)
    {
        bool can = false;
        w.FormCloseQuery(can);
        return can;
    }
    std::string Config(const char* key) const
    {
        return vqx::TIniFile(folder.Path() + "config.ini").ReadString("Config", key, "<missing>");
    }

    apptest::TProgramFolder folder;
    QStringList notices;
};

}  // namespace

TEST_F(MainWindowTest, StartsWithItsPanelsCatalogueAndFirstWorkspace)
{
    auto w = Start();
    EXPECT_EQ(w->windowTitle(), "Veltrisan");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(w->StartupFailures.isEmpty()) << w->StartupFailures.join("; ").toStdString();
    EXPECT_TRUE(notices.isEmpty());

    ASSERT_EQ(w->PluginFiles.Count, 4);
    std::vector<int> types;
    for (const TPinzLoadFiles& f : w->PluginFiles)
        types.push_back(f.Type);
    EXPECT_EQ(types, (std::vector<int>{8, 2, 200, 0}));

    for (const char* name :
         {"amMainBar", "atbMain", "ActionManager1", "LMDDockSite1", "pnlToolProject", "pnlToolMySystem",
          "pnlToolDAQList", "pnToolProp", "pnlToolIOList", "pnlToolSupportDev", "pnlToolRui", "pnlToolMessage",
          "pnlDAQSpace", "pnlWorkSpace", "LMDScrollBox1", "TimerInit", "TimerConnectStatus", "TimerLogElasped",
          "TimerFileOpenDoIt", "PopupMenuTray", "PopupActionBar1", "pm1",
          "DropTextTarget1", "Edit1", "TfrmMessages", "vst", "cbxLevel", "btnHold", "btnClear", "LMDSpeedButton2"})
        EXPECT_NE(w->findChild<QObject*>(name), nullptr) << name;

    // Captions are three blanks and the Main text, hints the text alone.
    auto* save = w->findChild<QAction*>("actProjectSave");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "   Save Project");
    EXPECT_EQ(save->toolTip(), "Save Project");
    EXPECT_FALSE(w->findChild<QAction*>("actConnect")->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>("actLogin")->isVisible());
    EXPECT_EQ(w->findChild<QDockWidget*>("pnlDAQSpace")->windowTitle(), "DAQ Space");
    EXPECT_EQ(w->WorkSpaces->GetCount(), 1);
    EXPECT_EQ(w->HostBox, w->WorkSpaces->GetBox(0));

    // The first start writes the layout of the form.
    EXPECT_TRUE(folder.Read("default.xml").contains("<DockLayout"));

    // A picture of the started window for a person to look at.
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/main_window.png"));

    EXPECT_TRUE(Close(*w));
    w.reset();
    EXPECT_EQ(Config("ShowMode"), "2");
    EXPECT_EQ(Config("WorkMonitor"), "0");
    EXPECT_EQ(Config("LastPath"), "");
    EXPECT_EQ(Config("Language"), "English");
    EXPECT_EQ(Config("TrayIcon"), "<missing>");
}

TEST_F(MainWindowTest, SecondStartReadsConfigurationAndLayoutBack)
{
    Start().reset();
    ASSERT_TRUE(folder.Read("default.xml").contains("<DockLayout"));
    vqx::TIniFile ini(folder.Path() + "config.ini");
    ini.WriteString("Config", "ShowMode", "abc");
    ini.WriteString("Config", "LastPath", "/plant/projects/");
    ini.WriteString("Config", "TrayIcon", "1");
    const QByteArray layout = folder.Read("default.xml");

    auto w = Start();
    EXPECT_TRUE(w->StartupFailures.isEmpty()) << w->StartupFailures.join("; ").toStdString();
    EXPECT_EQ(w->Settings.ShowMode, 2);
    EXPECT_EQ(w->Settings.LastPath, "/plant/projects/");
    EXPECT_TRUE(w->Settings.TrayIconOn);
    EXPECT_EQ(folder.Read("default.xml"), layout);  // read, not rewritten
    w.reset();
    EXPECT_EQ(Config("LastPath"), "/plant/projects/");
    EXPECT_EQ(Config("TrayIcon"), "1");  // only ever read
}

// A layout saved onto a disk that fills on the way keeps the layout that was there and says why.
TEST_F(MainWindowTest, ALayoutSavedOntoAFullDiskKeepsTheOldOne)
{
    auto w = Start();
    const QString path = folder.QPath() + "kept.xml";
    const QByteArray old("<DockLayout version=\"1\"><State>old</State></DockLayout>");
    folder.Write("kept.xml", old);
    QString error;
    bool ok = true;
    {
        const fixture::TFileSizeLimit full(16);
        ok = w->SaveDockLayout(path, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.startsWith(path + " cannot be written : ")) << error.toStdString();
    EXPECT_EQ(folder.Read("kept.xml"), old);
    EXPECT_EQ(QDir(folder.QPath()).entryList({"kept.xml*"}, QDir::Files | QDir::Hidden), QStringList{"kept.xml"});
    ASSERT_TRUE(w->SaveDockLayout(path, &error));
    EXPECT_TRUE(folder.Read("kept.xml").contains("<DockLayout"));
}

TEST_F(MainWindowTest, AFailedStartUpStepLeavesTheWindowUsableAndSaysWhy)
{
    folder.Write("default.xml", "<DockLayout><State>");
    auto w = Start();
    EXPECT_TRUE(w->isEnabled());
    ASSERT_EQ(w->StartupFailures.size(), 1);
    EXPECT_TRUE(w->StartupFailures[0].contains("default.xml"));
    bool reported = false;
    for (int i = 0; i < w->Messages->RowCount(); ++i)
        reported = reported || (w->Messages->Row(i)->text(3).contains("default.xml") &&
                                 w->Messages->Row(i)->text(0) == "error");
    EXPECT_TRUE(reported);
}

TEST_F(MainWindowTest, ConfiguredLanguageAndItsFallbacks)
{
    struct Case {
        const char* Configured;
        bool WithFiles;
        const char* NewProject;
        const char* Checked;
    };
    const Case cases[] = {
        {"Korean", true, "   프로젝트 새로 만들기", "Korean"},
        {"English", true, "   New Project", "English"},
        {nullptr, true, "   New Project", "English"},     // "eng" is no file's name: English
        {"Japanese", true, "   New Project", "English"},
        {"Korean", false, "   프로젝트 새로 만들기", ""},  // no files: the form's own texts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Configured ? c.Configured : "<default>");
        apptest::TProgramFolder f;
        if (c.WithFiles)
            f.AddLanguages();
        if (c.Configured)
            f.Write("config.ini", QByteArray("[Config]\nLanguage=") + c.Configured + "\n");
        auto w = Start();
        EXPECT_EQ(w->findChild<QAction*>("actProjectNew")->text(), QString::fromUtf8(c.NewProject));
        QString checked;
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->isChecked())
                checked = a->text();
        EXPECT_EQ(checked, c.Checked);
        EXPECT_EQ(w->findChild<QAction*>("actLang")->menu() != nullptr, c.WithFiles);
    }
}

TEST_F(MainWindowTest, ChangingTheLanguageReappliesTextsAndResendsPluginSections)
{
    auto w = std::make_unique<TfrmMain>();
    QSignalSpy pins(w.get(), &TfrmMain::DevicePinLanguage);
    QSignalSpy screens(w.get(), &TfrmMain::RuiLanguage);
    QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
    w->show();
    ASSERT_TRUE(done.wait(10000));
    // The start-up hands the sections over once.
    ASSERT_EQ(pins.count(), 1);
    EXPECT_EQ(pins[0][0].toInt(), int(PD_SET_LANGUAGE));
    EXPECT_STREQ(pins[0][1].value<pugi::xml_node>().child("_8").first_child().text().get(), "Address Scan Device...");
    // Every hint of the menus, the tool bar and the tray menu is in the language shown: in English
    // none keeps a Korean design text.
    const auto hangulHints = [&w] {
        QList<QAction*> shown;
        std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
            for (QAction* a : actions) {
                if (!a->isVisible() || a->isSeparator())
                    continue;
                shown << a;
                if (a->menu())
                    collect(a->menu()->actions());
            }
        };
        collect(w->menuBar()->actions());
        collect(w->findChild<QToolBar*>()->actions());
        collect(w->findChild<QMenu*>("PopupMenuTray")->actions());
        QStringList out;
        for (QAction* a : shown)
            for (const QChar c : a->toolTip())
                if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) {
                    out << a->objectName() + "=" + a->toolTip();
                    break;
                }
        return out;
    };
    EXPECT_EQ(hangulHints(), QStringList());
    EXPECT_EQ(w->findChild<QAction*>("actLayout")->toolTip(), w->findChild<QAction*>("actLayout")->text());
    EXPECT_EQ(w->findChild<QAction*>("actLang")->toolTip(), "Language");
    pins.clear();
    screens.clear();
    QAction* korean = nullptr;
    for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
        if (a->text() == "Korean")
            korean = a;
    ASSERT_NE(korean, nullptr);
    korean->trigger();

    EXPECT_EQ(w->findChild<QAction*>("actProjectOpen")->text(), QString::fromUtf8("   프로젝트 열기"));
    EXPECT_EQ(w->findChild<QAction*>("actProjectOpen")->toolTip(), QString::fromUtf8("프로젝트 열기"));
    EXPECT_EQ(w->findChild<QMenu*>("mnuFile")->title(), QString::fromUtf8("파일"));
    EXPECT_EQ(w->findChild<QDockWidget*>("pnlToolMessage")->windowTitle(), QString::fromUtf8("메시지"));
    EXPECT_EQ(w->Messages->windowTitle(), QString::fromUtf8("메시지"));
    EXPECT_EQ(w->findChild<QAction*>("AddWorkSpace2")->text(), QString::fromUtf8("작업공간 추가"));
    EXPECT_EQ(w->findChild<QAction*>("actLang")->toolTip(), QString::fromUtf8("언어"));
    EXPECT_EQ(Config("Language"), "Korean");

    ASSERT_EQ(pins.count(), 1);
    EXPECT_EQ(pins[0][0].toInt(), int(PD_CHANGE_LANGUAGE));
    const auto pinNode = pins[0][1].value<pugi::xml_node>();
    EXPECT_STREQ(pinNode.name(), "DevicePin");
    EXPECT_STREQ(pinNode.child("_8").first_child().text().get(), "주소 스캔...");
    ASSERT_EQ(screens.count(), 1);
    EXPECT_STREQ(screens[0][1].value<pugi::xml_node>().name(), "RUI");

    // The CSV export of the loaded language.
    w->AskSaveFileName = [this](const QString&, const QString& filter, const QString&, const QString&, auto answer) {
        EXPECT_EQ(filter, "CSV File(*.csv)|*.csv");
        answer(folder.QPath() + "korean");
    };
    w->findChild<QAction*>("miLocalExportCSV1")->trigger();
    const QString csv = QString::fromUtf8(folder.Read("korean.csv"));
    EXPECT_TRUE(csv.startsWith(QString::fromUtf8("Main\r\n0,파일\r\n1,보기\r\n")));
    EXPECT_TRUE(csv.contains("\r\nDevicePin-_8\r\n"));
}

TEST_F(MainWindowTest, CloseNeverLosesUnsavedWork)
{
    // A project on disk that the open and the drop roads try to open.
    folder.Write("other.dqp", "<Veltrisan><Project><General><Name>Other</Name></General></Project></Veltrisan>");
    const QString other = folder.QPath() + "other.dqp";
    enum TRoad { Closing, Opening, Dropping };
    struct Case {
        const char* Name;
        int Answer;        // 1 OK (save), 2 Cancel, 5 go on without saving
        bool PickFile;     // the save dialog is confirmed
        bool WriteOk;
        bool GoesOn;       // the window closes, or the other project is opened
    };
    const Case cases[] = {
        {"save dialog cancelled", 1, false, true, false},
        {"write fails", 1, true, false, false},
        {"cancel", 2, true, true, false},
        {"saved", 1, true, true, true},
        {"discard", 5, false, true, true},
    };
    for (TRoad road : {Closing, Opening, Dropping}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road == Closing ? "close: " : road == Opening ? "open: " : "drop: ") + c.Name);
            QFile::remove(folder.QPath() + "plant.dqp");
            auto w = Start();
            w->Project->GetProjectInfo()->Name = "Mine";
            w->SetModified();
            ASSERT_TRUE(w->Projects->Modified);
            EXPECT_EQ(w->windowTitle(), "Veltrisan - *");
            int asked = 0;
            w->AskChoice = [&](const QString& html, const QString&, const QString&, const QString& third, auto done) {
                ++asked;
                EXPECT_TRUE(html.contains("#00B050"));
                EXPECT_EQ(third, road == Closing ? w->MainText(14) : w->MainText(74));
                done(c.Answer);
            };
            const QString target = folder.QPath() + (c.WriteOk ? "plant.dqp" : "missing/plant.dqp");
            w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) {
                done(c.PickFile ? target : QString());
            };
            bool wentOn = false;
            if (road == Closing) {
                wentOn = Close(*w);
            } else if (road == Opening) {
                w->OpenProjectFile(other);
                wentOn = w->Project->GetProjectInfo()->Name == "Other";
            } else {
                QMimeData mime;
                mime.setUrls({QUrl::fromLocalFile(other)});
                QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w.get(), &enter);
                QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w.get(), &drop);
                wentOn = w->Project->GetProjectInfo()->Name == "Other";
            }
            EXPECT_EQ(wentOn, c.GoesOn);
            EXPECT_EQ(asked, 1);
            if (!c.GoesOn) {
                EXPECT_TRUE(w->Projects->Modified);
                EXPECT_EQ(w->Project->GetProjectInfo()->Name, "Mine");
                EXPECT_NE(w->Messages, nullptr);  // panels are still there
                EXPECT_TRUE(w->isVisible());
                EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            }
            EXPECT_EQ(QFileInfo::exists(folder.QPath() + "plant.dqp"), c.Answer == 1 && c.PickFile && c.WriteOk);
            if (road != Closing)
                w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
        }
    }
}

TEST_F(MainWindowTest, CloseQuestionAnsweredLaterClosesOrKeepsTheProject)
{
    for (const int answer : {2, 5}) {
        SCOPED_TRACE(answer);
        auto w = Start();
        w->SetModified();
        std::function<void(int)> pending;
        int asked = 0;
        w->AskChoice = [&](const QString&, const QString&, const QString&, const QString&, auto done) {
            ++asked;
            pending = done;
        };
        // While the question is open nothing goes, and a second close asks nothing more.
        EXPECT_FALSE(Close(*w));
        EXPECT_FALSE(Close(*w));
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(w->Projects->Modified);
        ASSERT_TRUE(pending);
        pending(answer);
        if (answer == 2) {
            EXPECT_TRUE(w->isVisible());
            EXPECT_TRUE(w->Projects->Modified);
            EXPECT_NE(w->Messages, nullptr);
            // The next close asks again.
            EXPECT_FALSE(Close(*w));
            EXPECT_EQ(asked, 2);
        } else {
            EXPECT_FALSE(w->isVisible());  // the window closed itself on the answer
        }
        w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
    }
}

TEST_F(MainWindowTest, QuestionWindowsAnswerTheirWindowOnlyWhileItLives)
{
    auto w = Start();
    // The name window opens and the command returns; Cancel adds nothing, OK adds the workspace.
    w->findChild<QAction*>("AddWorkSpace2")->trigger();
    QPointer<TfrmSetName> name = w->findChild<TfrmSetName*>();
    ASSERT_FALSE(name.isNull());
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->Name(), "DAQ Space");
    name->reject();
    EXPECT_EQ(w->WorkSpaces->GetCount(), 1);
    EXPECT_FALSE(w->Projects->Modified);
    EXPECT_TRUE(apptest::WaitFor([&] { return name.isNull(); }));
    w->findChild<QAction*>("AddWorkSpace2")->trigger();
    name = w->findChild<TfrmSetName*>();
    ASSERT_FALSE(name.isNull());
    name->edtName->setText("Line 2");
    name->accept();
    EXPECT_EQ(w->WorkSpaces->GetCount(), 1) << "the answer runs after the window has closed";
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCount() == 2; }));
    EXPECT_EQ(w->WorkSpaces->GetName(1), "Line 2");

    // The delete question is a box of its own; it closes with the window and answers nobody.
    w->Project->AskConfirm = nullptr;
    w->WorkSpaces->GetPanel(1)->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 1; }));
    w->findChild<QAction*>("DelWorkSpace2")->trigger();
    QPointer<TfrmMsg> box;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
            box = b;
    ASSERT_FALSE(box.isNull());
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);  // nothing before the answer
    w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
    EXPECT_TRUE(Close(*w));
    w.reset();
    EXPECT_TRUE(box.isNull() || !box->isVisible());
    EXPECT_TRUE(apptest::WaitFor([&] { return box.isNull(); }));
}

TEST_F(MainWindowTest, CommandLinePathKeepsItsCaseAndJoinsWithSingleBlanks)
{
    folder.Write("My Plant.DQP", "<Veltrisan/>");
    folder.Write("two  blanks.dqp", "<Veltrisan/>");
    const QString dir = folder.QPath();
    struct Case {
        QStringList Args;
        QString Expected;
    };
    const Case cases[] = {
        {{dir + "My", "Plant.DQP"}, dir + "My Plant.DQP"},
        {{" " + dir + "My Plant.DQP\t"}, dir + "My Plant.DQP"},
        {{dir + "my plant.dqp"}, QString()},  // another file on this platform
        {{dir + "two", "blanks.dqp"}, QString()},
        {{dir}, QString()},  // a folder is no file
        {{}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TfrmMain::GetCommandLinePath(c.Args), c.Expected) << c.Args.join('|').toStdString();
}

TEST_F(MainWindowTest, StatusMessagesFromWorkerThreadsReachThePanel)
{
    auto w = Start();
    const int before = w->Messages->RowCount();
    std::thread([&] { w->Trace->Send(3, "Unit 1", "time-out"); }).join();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->Messages->RowCount() == before + 1; }));
    QTreeWidgetItem* row = w->Messages->Row(before);
    EXPECT_EQ(row->text(0), "warn");
    EXPECT_EQ(row->text(2), "Unit 1");
    EXPECT_EQ(row->text(3), "time-out");
    EXPECT_EQ(row->foreground(3).color(), QColor(Qt::magenta));
}

TEST_F(MainWindowTest, WorkspaceCommands)
{
    auto w = Start();
    QString offered;
    bool confirm = false;
    w->AskName = [&](const QString&, const QString&, const QString&, const QString&, const QString& name,
                     auto done) {
        offered = name;
        if (confirm)
            done("Line 2");
    };
    w->findChild<QAction*>("AddWorkSpace2")->trigger();  // cancelled
    EXPECT_EQ(w->WorkSpaces->GetCount(), 1);
    EXPECT_FALSE(w->Projects->Modified);

    confirm = true;
    w->findChild<QAction*>("AddWorkSpace2")->trigger();
    EXPECT_EQ(offered, "DAQ Space");
    ASSERT_EQ(w->WorkSpaces->GetCount(), 2);
    EXPECT_EQ(w->WorkSpaces->GetName(1), "Line 2");
    EXPECT_EQ(w->HostBox, w->WorkSpaces->GetBox(1));
    EXPECT_TRUE(w->Projects->Modified);
    EXPECT_EQ(w->windowTitle(), "Veltrisan - *");

    // The first workspace cannot be deleted; an added one can.
    w->findChild<QDockWidget*>("pnlDAQSpace")->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 0; }));
    w->findChild<QAction*>("DelWorkSpace2")->trigger();
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);
    w->WorkSpaces->GetPanel(1)->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 1; }));
    // The project tree keeps one node per workspace; deleting asks first.
    ASSERT_NE(w->Project->GetWorkSpaceNode(1), nullptr);
    EXPECT_EQ(w->Project->GetWorkSpaceNode(1)->text(0), "Line 2");
    bool yes = false;
    int asked = 0;
    w->Project->AskConfirm = [&](const QString&, const QString&, const QString&, auto done) {
        ++asked;
        done(yes);
    };
    w->findChild<QAction*>("DelWorkSpace2")->trigger();
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);
    yes = true;
    w->findChild<QAction*>("DelWorkSpace2")->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(w->WorkSpaces->GetCount(), 1);
    EXPECT_EQ(w->Project->GetWorkSpaceNode(1), nullptr);
    EXPECT_EQ(w->HostBox, w->WorkSpaces->GetBox(0));
}

TEST_F(MainWindowTest, DeviceTreeGetsTheTraceSenderAndTheDialogTextsOfTheLanguage)
{
    auto w = Start();
    auto* tree = static_cast<TfrmMySystem*>(w->MySystem);
    // What the tree hands device plug-ins with PD_SET_TRACE reaches the message panel.
    ASSERT_EQ(tree->Editor->TraceRecord.Trace, w->Trace.get());
    const int rows = w->Messages->RowCount();
    tree->Editor->TraceRecord.Trace->Send(3, "unit 7", "no reply");
    ASSERT_EQ(w->Messages->RowCount(), rows + 1);
    EXPECT_EQ(w->Messages->Row(rows)->text(3), "no reply");

    struct Case {
        const char* Language;
        const char* AddUnitCaption;
        const char* UsedHeader;
        const char* InterfaceOk;
    };
    const Case cases[] = {
        {"English", "Add Unit", "Used", "OK"},
        {"Korean", "추가하기", "사용 디바이스", "확   인"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Language);
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->text() == c.Language && !a->isChecked())
                a->trigger();
        const std::vector<std::string>& add = tree->Editor->AddUnitTexts;
        const std::vector<std::string>& com = tree->Editor->InterfaceTexts;
        ASSERT_EQ(add.size(), 10u);
        ASSERT_EQ(com.size(), 5u);
        EXPECT_EQ(add[0], c.AddUnitCaption);
        EXPECT_EQ(add[5], c.UsedHeader);
        EXPECT_EQ(com[3], c.InterfaceOk);
    }
}

TEST_F(MainWindowTest, PluginsFreedWithTheWindowStillFindTheirTraceSender)
{
    // The window goes without a close query (the session ends): a plug-in that traces while
    // the tree frees it must still find the sender alive.
    auto w = Start();
    TWzTrace* trace = static_cast<TfrmMySystem*>(w->MySystem)->Editor->TraceRecord.Trace;
    ASSERT_NE(trace, nullptr);
    bool freed = false;
    QObject::connect(w->MySystem, &QObject::destroyed, [&] {
        trace->Send(2, "", "unit closed");
        freed = true;
    });
    w.reset();
    EXPECT_TRUE(freed);
}

TEST_F(MainWindowTest, NewProjectAndCloseDeleteTheProjectsPlugins)
{
    struct Case {
        const char* Name;
        bool ByClose;
    };
    for (const Case& c : {Case{"new project", false}, Case{"close", true}}) {
        SCOPED_TRACE(c.Name);
        // Declared before the window: its panel may go only when the window does.
        bool treeEmptiedFirst = false;
        auto w = Start();
        auto* tree = static_cast<TfrmMySystem*>(w->MySystem);
        TPinzMgr& mgr = *tree->Manager;
        auto* link = new TLinkData;
        link->Instance = mgr.CreatePinzByType(&w->PluginFiles, 0, nullptr, TXmlNode(), 0, -1);
        ASSERT_NE(link->Instance, nullptr);
        link->State = static_cast<int*>(SendPinDevice(link->Instance, PD_GET_STATE).Data);
        link->Caption = static_cast<std::string*>(SendPinDevice(link->Instance, PD_GET_CAPTION).Data);
        tree->Tree.AddNode(nullptr, link);
        tree->RebuildView();
        w->SetModified();
        w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
        // The tree is reset before any panel goes, so its plug-ins never outlive the others.
        QObject::connect(w->Prop, &QObject::destroyed, [&] { treeEmptiedFirst = mgr.Instances.Count == 0; });
        if (c.ByClose) {
            EXPECT_TRUE(Close(*w));
            EXPECT_TRUE(treeEmptiedFirst);
        } else {
            w->findChild<QAction*>("actProjectNew")->trigger();
            EXPECT_TRUE(tree->Tree.Empty());
            EXPECT_EQ(mgr.Instances.Count, 0);
            EXPECT_FALSE(w->Projects->Modified);
            EXPECT_EQ(w->windowTitle(), "Veltrisan");
        }
    }
}

namespace {

// The main window with the sample descriptions, a port > master > device branch of the fixture
// plug-ins in its tree, at a given size.
class MainWindowLookTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        QDir(folder.QPath()).mkpath("Device");
        for (const char* f : {"GenericMeter.dev", "MultiChannelRecorder.dev", "TcpGateway.dev"})
            QFile::copy(QStringLiteral(VQX_SOURCE_DIR "/samples/Device/") + f, folder.QPath() + "Device/" + f);
    }
    void TearDown() override
    {
        if (w) {
            w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
            Close(*w);
        }
        w.reset();
    }
    void StartAt(const QSize& size)
    {
        w = Start();
        // The frame correction after the first show would resize the window under the test.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !w->FrameFitting(); }, 5000));
        w->resize(size);
        QCoreApplication::processEvents();
        w->ArrangeDocks();  // as the start-up does for the window's size
        QCoreApplication::processEvents();
        TPinzMgr& mgr = *w->MySystem->Manager;
        auto add = [&](TDevNode* parent, int type, const std::string& text) {
            auto* link = new TLinkData;
            link->Instance = type < 0 ? parent->Link->Instance
                                      : mgr.CreatePinzByType(&w->PluginFiles, type, nullptr, TXmlNode(),
                                                             std::max(mgr.GetNextID(), 0),
                                                             parent ? parent->Link->Instance->Info.DynamicID : -1);
            link->Description = type == 8 || type < 0 ? Meter() : nullptr;
            link->Text = text;
            link->State = static_cast<int*>(SendPinDevice(link->Instance, PD_GET_STATE).Data);
            link->Caption = static_cast<std::string*>(SendPinDevice(link->Instance, PD_GET_CAPTION).Data);
            return w->MySystem->Tree.AddNode(parent, link);
        };
        TDevNode* port = add(nullptr, 0, "");
        TDevNode* device = add(add(port, 2, ""), 8, "");
        add(device, -1, "1");
        w->MySystem->OnSetUnitPanel(0, device->Link);
        w->MySystem->RebuildView();
        w->MySystem->findChild<QTreeWidget*>("vst")->expandAll();
        QCoreApplication::processEvents();
    }
    TDeviceXMLData* Meter() const
    {
        for (TLinkData* l : *w->Register->LinkList())
            if (l->Description->ProductName == "GM-100 Panel Meter")
                return l->Description;
        return nullptr;
    }
    QDockWidget* Dock(const char* name) const { return w->findChild<QDockWidget*>(name); }
    // Shown, not behind another tab and not squeezed to nothing.
    static bool Showing(QWidget* d) { return d->isVisible() && !d->visibleRegion().isEmpty() && d->width() > 0; }
    void Shot(const QString& name)
    {
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
        w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
    }
    void SwitchTo(const char* language)
    {
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->text() == language && !a->isChecked())
                a->trigger();
    }

    std::unique_ptr<TfrmMain> w;
};

}  // namespace

TEST(MainWindowPlacementTest, FrameLiesOnTheAvailableArea)
{
    struct Case {
        QRect Available;
        QMargins Frame;
        QRect Client;
    };
    const Case cases[] = {
        {{0, 0, 1600, 1000}, {0, 0, 0, 0}, {0, 0, 1600, 1000}},         // no frame yet
        {{0, 0, 1600, 1000}, {1, 29, 1, 1}, {1, 29, 1598, 970}},        // title bar above the client
        {{1600, 24, 1024, 744}, {4, 24, 4, 4}, {1604, 48, 1016, 716}},  // second monitor under a panel
        {{0, 0, 700, 500}, {1, 29, 1, 1}, {1, 29, 800, 600}},           // never below the minimum
    };
    for (const Case& c : cases) {
        const QRect client = FrameFitGeometry(c.Available, c.Frame, QSize(800, 600));
        EXPECT_EQ(client, c.Client);
        if (c.Available.width() >= 800) {
            EXPECT_TRUE(c.Available.contains(client.marginsAdded(c.Frame)));
        }
    }
}

// The tabs of the docked panels show their whole captions, however narrow the column.
TEST_F(MainWindowLookTest, DockTabsShowTheirWholeCaptions)
{
    StartAt(QSize(1054, 748));
    QStringList seen;
    for (QTabBar* bar : w->findChildren<QTabBar*>()) {
        if (!bar->isVisible())
            continue;
        for (int i = 0; i < bar->count(); ++i) {
            seen << bar->tabText(i);
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
                << bar->tabText(i).toStdString() << " is cut";
        }
    }
    for (const char* caption : {"Project", "My System", "Runtime Screen Library"})
        EXPECT_TRUE(seen.contains(caption)) << caption << " in " << seen.join('|').toStdString();
}

TEST_F(MainWindowLookTest, WorkspaceIsTheMainAreaAndNoDragLosesAPanel)
{
    for (const QSize size : {QSize(1600, 1000), QSize(1024, 768)}) {
        SCOPED_TRACE(size.width());
        StartAt(size);
        QDockWidget* ws = Dock("pnlDAQSpace");
        const char* const tools[] = {"pnlToolMySystem", "pnlToolSupportDev", "pnToolProp", "pnlToolMessage"};
        for (const char* t : tools) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(Showing(Dock(t)));
            if (Dock(t) != Dock("pnlToolMessage")) {  // the lists lie under the workspace
                EXPECT_GT(ws->width(), Dock(t)->width());
            }
            EXPECT_GE(Dock(t)->width(), 170);
            EXPECT_GE(Dock(t)->height(), 110);
        }
        EXPECT_GT(ws->width(), size.width() * 2 / 5);
        EXPECT_GT(ws->height(), Dock("pnlToolMessage")->height());
        // The message panel in place, with a line longer than it is wide.
        w->Trace->Send(3, "Unit 12", "no reply");
        w->Status(4, "Unit 12 did not answer: request 0x0003 at 40001 timed out after 1000 ms; the master retries 3 "
                     "times before the unit is marked offline and its tags read invalid, which the DAQ list shows");
        QCoreApplication::processEvents();
        auto* list = w->Messages->findChild<QTreeWidget*>("vst");
        EXPECT_LT(list->header()->sectionViewportPosition(3), list->viewport()->width() / 2);
        Shot(QStringLiteral("main_window_%1x%2.png").arg(size.width()).arg(size.height()));

        // Dragging the side and bottom separators as far as they go leaves every panel in view.
        auto* site = w->findChild<QMainWindow*>("LMDDockSite1");
        site->resizeDocks({Dock("pnlToolMySystem")}, {size.width()}, Qt::Horizontal);
        site->resizeDocks({Dock("pnlToolSupportDev")}, {size.width()}, Qt::Horizontal);
        site->resizeDocks({Dock("pnlToolMessage")}, {size.height()}, Qt::Vertical);
        QCoreApplication::processEvents();
        EXPECT_GE(ws->width(), 320);
        EXPECT_GE(ws->height(), 150);
        site->resizeDocks({Dock("pnlToolMessage"), Dock("pnlToolMySystem")}, {0, 0}, Qt::Horizontal);
        site->resizeDocks({Dock("pnlToolMessage")}, {0}, Qt::Vertical);
        QCoreApplication::processEvents();
        for (const char* t : tools) {
            SCOPED_TRACE(t);
            EXPECT_TRUE(Showing(Dock(t)));
            EXPECT_GE(Dock(t)->width(), 170);
            EXPECT_GE(Dock(t)->height(), 110);
        }

        // A closed panel or one behind another tab comes back by its View command.
        Dock("pnlToolMessage")->close();
        Dock("pnlToolIOList")->raise();
        QCoreApplication::processEvents();
        w->findChild<QAction*>("actMessage")->trigger();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Showing(Dock("pnlToolMessage")));
        EXPECT_GE(Dock("pnlToolMessage")->height(), 110);
        TearDown();
    }
}

TEST_F(MainWindowLookTest, CataloguePickBringsThePropertyPanelToTheFront)
{
    StartAt(QSize(1600, 1000));
    // Even when the operator has put the property panel behind the catalogue's tab.
    auto* site = w->findChild<QMainWindow*>("LMDDockSite1");
    site->tabifyDockWidget(Dock("pnlToolSupportDev"), Dock("pnToolProp"));
    Dock("pnlToolSupportDev")->raise();
    QCoreApplication::processEvents();
    ASSERT_FALSE(Showing(Dock("pnToolProp")));
    auto* vst = w->Register->findChild<QTreeWidget*>("vst");
    const auto found = vst->findItems("GM-100 Panel Meter", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());
    vst->setCurrentItem(found.first()->parent());
    QCoreApplication::processEvents();
    EXPECT_FALSE(Showing(Dock("pnToolProp"))) << "a vendor has nothing to show";
    vst->setCurrentItem(found.first());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Showing(Dock("pnToolProp")));
    EXPECT_EQ(w->Prop->DeviceEdit()->text(), "   Veltrisan Samples >> GM-100 Panel Meter");
}

TEST_F(MainWindowLookTest, EveryVisibleTextFollowsALanguageSwitch)
{
    struct Case {
        const char* Language;
        const char* Hint;
        const char* PropertyTab;
        const char* Mask;
        const char* UserGroup;
        const char* MessageHeader;
        const char* Hold;
        const char* TrayExport;
    };
    const Case cases[] = {
        {"Korean", "디바이스 검색", "속성", "마스크", "사용자 그룹", "내용", "멈춤", "CSV로 저장하기"},
        {"English", "Search device", "Property", "Mask", "User Group", "Text", "Hold", "Save as CSV"},
    };
    for (const QSize size : {QSize(1600, 1000), QSize(1024, 768)}) {
        StartAt(size);
        // A description on show in the property panel.
        auto* catalogue = w->Register->findChild<QTreeWidget*>("vst");
        const auto meter = catalogue->findItems("GM-100 Panel Meter", Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(meter.isEmpty());
        catalogue->setCurrentItem(meter.first());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Language);
            SwitchTo(c.Language);
            auto* search = w->Register->findChild<QLineEdit*>("edtSearch");
            EXPECT_TRUE(search->text().isEmpty()) << search->text().toStdString();
            EXPECT_EQ(search->placeholderText(), QString::fromUtf8(c.Hint));
            auto* tab = w->Prop->findChild<QTabWidget*>("pgTab");
            EXPECT_EQ(tab->tabText(0), QString::fromUtf8(c.PropertyTab));
            EXPECT_EQ(w->Prop->findChild<QPushButton*>("btnMask")->text(), QString::fromUtf8(c.Mask));
            EXPECT_EQ(w->Prop->findChild<QPushButton*>("btnUserGroup")->text(), QString::fromUtf8(c.UserGroup));
            EXPECT_EQ(w->Messages->findChild<QTreeWidget*>("vst")->headerItem()->text(3),
                      QString::fromUtf8(c.MessageHeader));
            EXPECT_EQ(w->Messages->findChild<QToolButton*>("btnHold")->text(), QString::fromUtf8(c.Hold));
            EXPECT_EQ(w->findChild<QAction*>("miLocalExportCSV1")->text(), QString::fromUtf8(c.TrayExport));
            ASSERT_EQ(w->Prop->ValueList()->Count(), 11);
            EXPECT_EQ(QString::fromUtf8(w->Prop->ValueList()->GetItem(7)->Name),
                      QString::fromUtf8(c.Language == std::string("Korean") ? "제조사" : "Vendor"));

            // Typing searches from an empty box: the hint never becomes part of the key.
            search->setFocus();
            QTest::keyClicks(search, "gm");
            EXPECT_EQ(search->text(), "gm");
            auto* vst = w->Register->findChild<QTreeWidget*>("vst");
            const auto found = vst->findItems("GM-100 Panel Meter", Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty());
            EXPECT_FALSE(found.first()->isHidden());
            Shot(QStringLiteral("catalogue_after_switch_to_%1_%2x%3.png")
                     .arg(c.Language)
                     .arg(size.width())
                     .arg(size.height()));
            search->clear();
            EXPECT_TRUE(search->text().isEmpty());
        }
        TearDown();
    }
}

TEST_F(MainWindowTest, CloseWhileConnectedWaitsOnATimerNotALoop)
{
    auto w = Start();
    w->findChild<QAction*>("actConnect")->setEnabled(true);
    w->findChild<QAction*>("actConnect")->setChecked(true);
    // The first query disconnects and answers at once; the window closes when the wait is over.
    EXPECT_FALSE(Close(*w));
    EXPECT_FALSE(w->findChild<QAction*>("actConnect")->isChecked());
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(w->Messages, nullptr);
    EXPECT_FALSE(Close(*w)) << "a second request during the wait does not close early";
    ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 5000));
    EXPECT_EQ(w->Messages, nullptr);
}

TEST_F(MainWindowTest, MenusToolBarAndTrayListTheirCommandsInOrder)
{
    auto w = Start();
    // "-" stands for a separator; hidden entries are listed too.
    auto names = [](const QList<QAction*>& actions) {
        QStringList out;
        for (QAction* a : actions)
            out << (a->isSeparator()                           ? QStringLiteral("-")
                    : a->objectName().isEmpty() && a->menu() ? a->menu()->objectName()
                                                             : a->objectName());
        return out.join(' ').toStdString();
    };
    struct Case {
        const char* Menu;
        const char* Entries;
    };
    const Case cases[] = {
        {"mnuFile", "actLogin actSetUser actProjectNew actProjectList actProjectOpen actProjectSave actSaveasPrj "
                    "actAddFavriot - actExit"},
        {"mnuView", "actProp actSUI actMySystem actProject actIOList actRuiList actDAQList actMessage"},
        {"mnuRun", "actConnect actDAQRun actDAQLog"},
        {"mnuTools", "actConfig actToolMbEdtior actTimeUtil actTcpipServer - Action10 actLang"},
        {"mnuWindow", "actStepAlign actHorizAlign actVertAlign"},
        {"mnuHelp", "actHelp actUpdate - actAbout"},
        {"PopupActionBar1", "Action12 Action14 Action13"},
        {"PopupMenuTray", "actRestore - actProjectList actProjectOpen - actConnect actDAQRun actDAQLog - miLocalFile - "
                          "actExit"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(w->findChild<QMenu*>(c.Menu)->actions()), c.Entries) << c.Menu;
    EXPECT_EQ(names(w->findChild<QToolBar*>("atbMain")->actions()),
              "actProjectNew actProjectOpen actProjectSave - actConnect actDAQRun actDAQLog actLogView actLogTime - "
              "actLayout");
    struct Key {
        const char* Action;
        const char* Shortcut;
    };
    for (const Key k : {Key{"actProjectNew", "Ctrl+N"}, Key{"actProjectOpen", "Ctrl+O"}, Key{"actProjectList", "Ctrl+P"},
                        Key{"actProjectSave", "Ctrl+S"}, Key{"actHelp", "F1"}, Key{"actExit", ""}})
        EXPECT_EQ(w->findChild<QAction*>(k.Action)->shortcut().toString(), k.Shortcut) << k.Action;
    for (const char* n : {"actConnect", "actDAQRun", "actDAQLog", "actLogBuffer", "actLogFile", "actTimeUtil",
                          "actTcpipServer", "Action12", "Action14", "Action13"})
        EXPECT_TRUE(w->findChild<QAction*>(n)->isCheckable()) << n;
    for (const char* n : {"actPreview", "actLogTime", "actConfig", "actStepAlign", "Action13", "actLogin", "actSetUser"})
        EXPECT_FALSE(w->findChild<QAction*>(n)->isVisible()) << n;
    EXPECT_EQ(w->findChild<QAction*>("Action14")->data().toInt(), 1);
    EXPECT_EQ(w->findChild<QAction*>("actLogFile")->data().toInt(), 1);
    EXPECT_TRUE(w->findChild<QAction*>("actLogBuffer")->isChecked());
    EXPECT_EQ(w->findChild<QAction*>("actLayout")->text(), "Layout - Basic");
    EXPECT_EQ(w->findChild<QAction*>("actRestore")->text(), "Show Window");
}

// ---------------------------------------------------------------- projects and the operator's commands

namespace {

enum : int { kCallLog = 1, kSetConnectResult = 2, kCloseWindow = 5, kCallTimes = 6 };

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The DAQ list as connect, run and log see it: records its calls on the same clock as the
// fixtures and answers log requests with a given result.
class TFakeDAQList : public IDAQList {
public:
    std::vector<std::pair<int64_t, std::string>> Calls;
    bool LogResult = true;
    std::string File;
    TLogDone Done;
    QObject Context;  // answers still queued die with the list
    virtual ~TFakeDAQList() = default;
    void Note(const std::string& s) { Calls.emplace_back(NowNs(), "DAQList:" + s); }
    void SetConnect(bool on) override { Note(std::string("SetConnect") + (on ? "1" : "0")); }
    void SetDAQRun(bool on) override { Note(std::string("SetDAQRun") + (on ? "1" : "0")); }
    int StartLogSave(int mode, const std::string&, TLogDone done) override
    {
        Note("StartLogSave" + std::to_string(mode));
        Done = done;
        if (mode != 1 && LogResult)
            File = "/data/log" + std::to_string(Calls.size()) + ".ddf";
        // The list answers from its log thread through the main thread's queue.
        QTimer::singleShot(0, &Context, [this, mode] { Done(mode == 1 || LogResult, this); });
        return 1;
    }
    std::string LastLogFile() const override { return File; }
    void SetLogSaveMode(int) override {}
    void SetProjectInfo(void*) override {}
    void Clear() override { Note("Clear"); }
    IDAQTree* Tree() override { return nullptr; }
};

std::string ReadLog(TPinzVqx* p, int code)
{
    TPinzReadParam r;
    r.Code = code;
    p->ReadParam(&r);
    return r.Data ? static_cast<const char*>(r.Data) : "";
}

// Every call of the fixtures and the fake list since `from`, in time order, "Name:Call".
std::vector<std::string> Timeline(const std::vector<TPinzVqx*>& fixtures, const TFakeDAQList& list, int64_t from)
{
    std::vector<std::pair<int64_t, std::string>> all;
    for (TPinzVqx* p : fixtures) {
        const QStringList entries = QString::fromStdString(ReadLog(p, kCallTimes)).split(';', Qt::SkipEmptyParts);
        for (const QString& e : entries) {
            const int at = e.lastIndexOf('@');
            all.emplace_back(e.mid(at + 1).toLongLong(), e.left(at).toStdString());
        }
    }
    for (const auto& c : list.Calls)
        all.push_back(c);
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (const auto& [t, s] : all)
        if (t >= from && s.find(":Cmd") == std::string::npos)
            out.push_back(s);
    return out;
}

bool HasMessage(TfrmMain& w, const QString& text)
{
    for (int i = 0; i < w.Messages->RowCount(); ++i)
        if (w.Messages->Row(i)->text(3) == text)
            return true;
    return false;
}

bool HasMessageStarting(TfrmMain& w, const QString& text)
{
    for (int i = 0; i < w.Messages->RowCount(); ++i)
        if (w.Messages->Row(i)->text(3).startsWith(text))
            return true;
    return false;
}

QTreeWidgetItem* ScreenEntry(TfrmMain& w)
{
    QTreeWidgetItem* root = w.RUIList->Tree()->topLevelItem(0);
    return root && root->childCount() ? root->child(0) : nullptr;
}

// A screen from the library panel, as a double-click makes it.
TPinzVqx* AddScreen(TfrmMain& w)
{
    const int before = w.RunUI->RunList.Count;
    w.RUIList->Tree()->setCurrentItem(ScreenEntry(w));
    w.RUIList->vstDblClick();
    return w.RunUI->RunList.Count > before ? w.RunUI->RunList.Items[w.RunUI->RunList.Count - 1]->Instance : nullptr;
}

// A DAQ pin in the device tree's manager, as the tree's connect and run reach it.
TPinzVqx* AddPin(TfrmMain& w)
{
    TPinzMgr& mgr = *w.MySystem->Manager;
    return mgr.CreatePinz("FixturePin.so", -1, nullptr, false, TXmlNode(), tntStandAlone, mgr.GetNextID() + 1);
}

std::vector<std::string> Names(pugi::xml_node n)
{
    std::vector<std::string> out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            out.push_back(c.name());
    return out;
}

void SaveShot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

class ProjectTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        folder.AddFixture("FixtureScreen.rpu");
    }
};

// Every pixel of the box's viewport outside its screen windows is the workspace fill: one grey
// per row, silver (192) at the top of the fill, darker towards its black bottom.
::testing::AssertionResult ShowsOnlyTheFill(TScrollBox* box, const char* when)
{
    QCoreApplication::processEvents();
    QWidget* view = box->viewport();
    const QImage img = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QRegion covered;
    for (QObject* o : box->Canvas()->children())
        if (auto* c = qobject_cast<QWidget*>(o); c && c->isVisible())
            covered += QRect(c->mapTo(view, QPoint(0, 0)), c->size());
    if (img.width() < 50 || img.height() < 50)
        return ::testing::AssertionFailure() << when << ": the workspace is only " << img.width() << "x" << img.height();
    int above = 256, first = -1;
    for (int y = 0; y < img.height(); ++y) {
        int grey = -1;
        for (int x = 0; x < img.width(); ++x) {
            if (covered.contains(QPoint(x, y)))
                continue;
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) != 255 || qRed(px) != qGreen(px) || qGreen(px) != qBlue(px) ||
                (grey >= 0 && qRed(px) != grey))
                return ::testing::AssertionFailure() << when << ": pixel " << x << "," << y << " is #" << std::hex
                                                     << px << std::dec << " in a row of grey " << grey;
            grey = qRed(px);
        }
        if (grey < 0)
            continue;
        if (grey > above)
            return ::testing::AssertionFailure() << when << ": row " << y << " is lighter than the one above";
        above = grey;
        if (first < 0)
            first = grey;
    }
    const int fillTop = view->mapTo(box->parentWidget(), QPoint(0, 0)).y();
    if (fillTop == 0 && first < 188)
        return ::testing::AssertionFailure() << when << ": the top row is grey " << first << ", not silver";
    return ::testing::AssertionSuccess();
}

}  // namespace

// The data-folder row's button opens the folder dialog without a nested loop: OK takes the
// chosen folder into the row and the project, Cancel changes nothing.
TEST_F(ProjectTest, DataFolderRowOpensTheFolderDialog)
{
    auto w = Start();
    QDir(folder.QPath()).mkpath("data/first");
    QDir(folder.QPath()).mkpath("data/second");
    TPropValue* row = w->Project->Rows.Items[6];
    row->SetValue((folder.QPath() + "data/first").toStdString());
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        w->Projects->Modified = false;
        EXPECT_EQ(w->Project->OnPropertyChange(row, 6, pctButton, nullptr), pcrChanged);
        auto* dlg = w->Project->findChild<vqx::app::TfrmDataDir*>("TfrmDataDir");
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->Folder(), folder.QPath() + "data/first") << "the dialog starts at the row's folder";
        EXPECT_FALSE(dlg->btnCreate->isVisible());
        auto* model = static_cast<QFileSystemModel*>(dlg->DirectoryListBox1->model());
        dlg->DirectoryListBox1->setCurrentIndex(model->index(folder.QPath() + "data/second"));
        if (ok)
            dlg->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/data_folder_dialog.png"));
        (ok ? dlg->btnOk : dlg->btnCancel)->click();
        QCoreApplication::processEvents();
        const std::string expected = (folder.QPath() + (ok ? "data/second" : "data/first")).toStdString();
        EXPECT_EQ(std::string(row->Value), expected);
        if (ok) {
            EXPECT_EQ(w->Project->GetProjectInfo()->DataFolder, expected);
        }
        EXPECT_EQ(w->Projects->Modified, ok);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !w->Project->findChild<vqx::app::TfrmDataDir*>("TfrmDataDir"); }, 2000))
            << "the dialog is freed when it closes";
    }
    w->Projects->Modified = false;  // nothing to ask at the close
}

TEST_F(ProjectTest, ANewProjectSavedAtOnceGivesTheSkeleton)
{
    auto w = Start();
    const QString path = folder.QPath() + "new.dqp";
    w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString& name, auto done) {
        EXPECT_TRUE(name.isEmpty());
        done(path);
    };
    w->findChild<QAction*>("actProjectSave")->trigger();
    EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
    EXPECT_FALSE(w->findChild<QAction*>("actProjectSave")->isEnabled());

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.toUtf8().constData()));
    pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "Veltrisan");
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_EQ(Names(root), std::vector<std::string>{"Project"});
    pugi::xml_node project = root.child("Project");
    EXPECT_EQ(Names(project), (std::vector<std::string>{"General", "System", "WorkSpace", "UIList", "Layout"}));
    pugi::xml_node g = project.child("General");
    EXPECT_EQ(Names(g), (std::vector<std::string>{"Name", "Company", "Worker", "Description", "DataFolder",
                                                  "DeskLayout", "NameRule", "FileType", "RunMode", "Schedule",
                                                  "Layout"}));
    EXPECT_STREQ(g.child("Name").text().get(), "New Project");
    for (const char* e : {"Company", "Worker", "Description", "DataFolder", "NameRule"})
        EXPECT_STREQ(g.child(e).text().get(), "") << e;
    for (const char* e : {"DeskLayout", "FileType", "RunMode", "Layout"})
        EXPECT_STREQ(g.child(e).text().get(), "0") << e;
    EXPECT_TRUE(Names(project.child("System")).empty());
    EXPECT_EQ(project.child("WorkSpace").attribute("WorkSpaceNum").as_int(), 1);
    EXPECT_EQ(Names(project.child("WorkSpace")), std::vector<std::string>{"WorkSpace"});
    EXPECT_STREQ(project.child("WorkSpace").child("WorkSpace").text().get(), "DAQ Space");
    EXPECT_TRUE(Names(project.child("UIList")).empty());
    EXPECT_TRUE(Names(project.child("Layout")).empty());
}

// Nothing of a screen, a closed project or another panel stays drawn in the workspace.
TEST_F(ProjectTest, TheWorkspacePaintsItsWholeAreaAfterEachProjectChange)
{
    auto w = Start();
    TScrollBox* box = w->WorkSpaces->GetBox(0);
    EXPECT_TRUE(ShowsOnlyTheFill(box, "after start-up"));

    const QString empty = folder.QPath() + "empty.dqp";
    w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(empty); };
    bool saved = false;
    w->SaveProject([&](bool ok) { saved = ok; });
    ASSERT_TRUE(saved);

    ASSERT_NE(AddScreen(*w), nullptr);
    ASSERT_FALSE(box->Canvas()->children().isEmpty());
    const QString withScreen = folder.QPath() + "screen.dqp";
    QString saveAsFolder;
    w->AskSaveFileName = [&](const QString&, const QString&, const QString& dir, const QString&, auto done) {
        saveAsFolder = dir;
        done(withScreen);
    };
    w->actSaveasPrjExecute();
    EXPECT_EQ(QDir(saveAsFolder), QDir(folder.QPath())) << "save as opens in the project's folder";
    ASSERT_TRUE(QFileInfo::exists(withScreen));
    w->Projects->Modified = false;
    EXPECT_TRUE(ShowsOnlyTheFill(box, "with a screen"));

    w->findChild<QAction*>("actProjectNew")->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunUI->RunList.Count == 0; }));
    EXPECT_TRUE(ShowsOnlyTheFill(box, "after New Project"));

    w->OpenProjectFile(withScreen);
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunUI->RunList.Count == 1; }));
    w->Projects->Modified = false;
    w->OpenProjectFile(empty);
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunUI->RunList.Count == 0; }));
    EXPECT_TRUE(ShowsOnlyTheFill(box, "after opening a second project"));

    w->resize(w->width() + 120, w->height() + 90);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShowsOnlyTheFill(box, "after a resize"));
    w->Projects->Modified = false;
}

TEST_F(ProjectTest, ASaveOntoAFullDiskLeavesTheOldProjectAndSaysWhy)
{
    auto w = Start();
    const QString path = folder.QPath() + "kept.dqp";
    w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(path); };
    bool saved = false;
    w->SaveProject([&](bool ok) { saved = ok; });
    ASSERT_TRUE(saved);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_GT(before.size(), 200);

    w->Projects->Modified = true;
    {
        const fixture::TFileSizeLimit full(100);
        w->SaveProject([&](bool ok) { saved = ok; });
    }
    EXPECT_FALSE(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "the old project is byte for byte as it was";
    EXPECT_TRUE(HasMessage(*w, "Project not saved : " + path));
    EXPECT_TRUE(HasMessageStarting(*w, path + " cannot be written : "));
    EXPECT_EQ(QDir(folder.QPath()).entryList({"kept.dqp.*"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(w->Projects->Modified);
    w->Projects->Modified = false;
}

TEST_F(ProjectTest, SavedAndOpenedInAFreshWindowTheProjectComesBackWhole)
{
    const QString path = folder.QPath() + "plant.dqp";
    QByteArray layout;
    {
        auto w = Start();
        ASSERT_EQ(w->RunUI->Catalogue.Count, 1);
        EXPECT_EQ(w->RunUI->Catalogue.Items[0].Type, 1002);
        ASSERT_NE(ScreenEntry(*w), nullptr);
        // The device tree: a port with its settings.
        TfrmMySystem* tree = w->MySystem;
        auto* link = new TLinkData;
        link->Instance = tree->Manager->CreatePinzByType(&w->PluginFiles, 0, nullptr, TXmlNode(), 0, -1);
        ASSERT_NE(link->Instance, nullptr);
        link->State = static_cast<int*>(SendPinDevice(link->Instance, PD_GET_STATE).Data);
        link->Caption = static_cast<std::string*>(SendPinDevice(link->Instance, PD_GET_CAPTION).Data);
        tree->Tree.AddNode(nullptr, link);
        tree->RebuildView();
        // Two workspaces, one screen in each.
        w->AskName = [](const QString&, const QString&, const QString&, const QString&, const QString&, auto done) {
            done("Line 2");
        };
        w->findChild<QAction*>("AddWorkSpace2")->trigger();
        ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 1; }));
        TPinzVqx* second = AddScreen(*w);
        ASSERT_NE(second, nullptr);
        w->findChild<QDockWidget*>("pnlDAQSpace")->raise();
        ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 0 && w->Project->CurrentBox == w->WorkSpaces->GetBox(0); }));
        TPinzVqx* first = AddScreen(*w);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Info.DynamicID, 102);
        EXPECT_EQ(second->Info.DynamicID, 101);
        first->Entry()->Row(2)->SetValue("7");
        first->PropertyChange(first->Entry()->Row(2), 2, pctEdit, nullptr);
        ASSERT_EQ(w->Project->Screens(), (std::vector<TPinzVqx*>{first, second}));
        // The screen's node shows its window's caption; the screens were told of the tree.
        QTreeWidgetItem* node = w->Project->FindScreenNode(first);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(1), "FixtureScreen window");
        const std::string calls = ReadLog(first, kCallLog);
        for (const char* c : {"Cmd15", "Cmd27", "Cmd44", "Cmd11", "Cmd17", "Code7", "Connect"})
            EXPECT_NE(calls.find(c), std::string::npos) << c;
        // Layout choice 2 through the project's row.
        TPropValue* row = w->Project->Rows.Items[13];
        row->ItemIndex = 2;
        w->Project->OnPropertyChange(row, 13, pctSelect, nullptr);
        TPropValue* rule = w->Project->Rows.Items[1];
        rule->SetValue("Plant A");
        w->Project->OnPropertyChange(rule, 1, pctEdit, nullptr);
        EXPECT_TRUE(w->Projects->Modified);
        w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(path); };
        w->findChild<QAction*>("actProjectSave")->trigger();
        EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
        layout = w->Project->LayoutStream;
        EXPECT_FALSE(layout.isEmpty());
        EXPECT_TRUE(Close(*w));
    }
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.toUtf8().constData()));
    pugi::xml_node project = doc.child("Veltrisan").child("Project");
    EXPECT_EQ(project.child("WorkSpace").attribute("WorkSpaceNum").as_int(), 2);
    std::vector<std::string> tabs;
    for (pugi::xml_node ui : project.child("UIList").children("UI"))
        tabs.push_back(std::string(ui.child("ID").text().get()) + "@" + ui.attribute("TabIndex").value());
    EXPECT_EQ(tabs, (std::vector<std::string>{"1002@0", "1002@1"}));
    EXPECT_FALSE(std::string(project.child("General").child("LayoutData").text().get()).empty());
    EXPECT_EQ(Names(project.child("System")).size(), 1u);

    auto w = Start();
    w->OpenProjectFile(path);
    EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
    EXPECT_FALSE(w->Projects->Modified);
    EXPECT_FALSE(w->findChild<QAction*>("actProjectSave")->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("actConnect")->isEnabled());
    EXPECT_EQ(w->Project->GetProjectInfo()->Name, "Plant A");
    // The rows carry the language's names: row 1 is the project's name.
    EXPECT_STREQ(w->Project->Rows.Items[0]->Name, "General");
    EXPECT_STREQ(w->Project->Rows.Items[1]->Name, "Project Name");
    EXPECT_STREQ(w->Project->Rows.Items[1]->Value, "Plant A");
    EXPECT_STREQ(w->Project->Rows.Items[4]->Name, "Description");
    EXPECT_EQ(w->Project->GetProjectInfo()->Layout, 2);
    EXPECT_EQ(w->Project->LayoutStream, layout);
    ASSERT_EQ(w->WorkSpaces->GetCount(), 2);
    EXPECT_EQ(w->WorkSpaces->GetName(1), "Line 2");
    EXPECT_EQ(w->Project->GetWorkSpaceNode(1)->text(0), "Line 2");
    const std::vector<TPinzVqx*> screens = w->Project->Screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0]->Info.DynamicID, 101);
    EXPECT_EQ(screens[1]->Info.DynamicID, 102);
    EXPECT_STREQ(screens[0]->Entry()->Row(2)->Value, "7");
    EXPECT_STREQ(screens[1]->Entry()->Row(2)->Value, "0");
    EXPECT_EQ(w->WorkSpaces->IndexOfForm(w->Project->RecordOf(w->Project->FindScreenNode(screens[0]))->Window), 0);
    EXPECT_EQ(w->WorkSpaces->IndexOfForm(w->Project->RecordOf(w->Project->FindScreenNode(screens[1]))->Window), 1);
    EXPECT_EQ(w->MySystem->Manager->Instances.Count, 1);
    w->SetModified();
    EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "*]");

    w->findChild<QDockWidget*>("pnlToolProject")->raise();
    w->Project->Tree()->expandAll();
    SaveShot(w->Project, "project_panel.png");
    w->findChild<QDockWidget*>("pnlToolRui")->raise();
    SaveShot(w->RUIList, "screen_library_panel.png");
    w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
}

TEST_F(ProjectTest, LoadInputsTable)
{
    struct Case {
        const char* Name;
        QByteArray Xml;
        bool Opens;
        std::vector<int> Rule;
        int Screens;
        const char* Trace;  // a trace line the load must send, or null
    };
    auto project = [](const char* general, const char* uiList) {
        return QByteArray("<Veltrisan><Project><General>") + general +
               "</General><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main</WorkSpace></WorkSpace><UIList>" +
               uiList + "</UIList><Layout/></Project></Veltrisan>";
    };
    const Case cases[] = {
        {"rule with final comma", project("<NameRule>1,4,2,</NameRule>", ""), true, {1, 4, 2}, 0, nullptr},
        {"rule without final comma", project("<NameRule>1,4,2</NameRule>", ""), true, {1, 4}, 0, nullptr},
        {"rule with a piece that is no number", project("<NameRule>x,3,</NameRule>", ""), true, {-1, 3}, 0, nullptr},
        {"empty rule", project("<NameRule></NameRule>", ""), true, {}, 0, nullptr},
        {"TabIndex past the workspaces",
         project("", "<UI TabIndex=\"5\"><ID>1002</ID></UI><UI TabIndex=\"0\"><ID>1002</ID></UI>"), true, {}, 2,
         "TabIndex 5 names no workspace"},
        {"UI of an unknown type", project("", "<UI TabIndex=\"0\"><ID>9999</ID></UI>"), true, {}, 0, nullptr},
        {"malformed XML", QByteArray("<Veltrisan><Project><General>"), false, {}, 0, nullptr},
    };
    const int traceFd = vqxtest::BindOwnTraceSocket(2000);
    auto w = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = folder.QPath() + "case.dqp";
        folder.Write("case.dqp", c.Xml);
        // The viewer's queue is short: empty it so that the load's lines find room.
        char drain[4096];
        while (traceFd >= 0 && recv(traceFd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        w->OpenProjectFile(path);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        for (const char* n : {"actProjectNew", "actProjectOpen", "actProjectList"})
            EXPECT_TRUE(w->findChild<QAction*>(n)->isEnabled()) << n;
        if (!c.Opens) {
            EXPECT_TRUE(HasMessage(*w, "Project not opened : " + path));
            EXPECT_EQ(w->windowTitle(), "Veltrisan");
            EXPECT_TRUE(w->Project->Screens().empty());
            EXPECT_EQ(w->Project->GetProjectInfo()->Name, "New Project");
            continue;
        }
        EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
        EXPECT_EQ(w->Project->GetProjectInfo()->NameRule, c.Rule);
        // Row 7 names every token, also those without a caption in "config.ini".
        const std::string shown = w->Project->Rows.Items[7]->Value;
        EXPECT_EQ(shown, w->Project->NameRuleText(c.Rule));
        if (c.Rule == std::vector<int>{1, 4, 2}) {
            EXPECT_EQ(shown, "[Sequence] + [-] + [Date Time]");
        }
        EXPECT_EQ(int(w->Project->Screens().size()), c.Screens);
        for (TPinzVqx* s : w->Project->Screens())
            EXPECT_EQ(w->WorkSpaces->IndexOfForm(w->Project->RecordOf(w->Project->FindScreenNode(s))->Window), 0);
        if (c.Trace && traceFd >= 0) {
            bool seen = false;
            char buf[4096];
            for (int i = 0; i < 200 && !seen; ++i) {
                const ssize_t n = recv(traceFd, buf, sizeof buf - 1, 0);
                if (n <= 0)
                    break;
                buf[n] = 0;
                seen = std::string(buf, size_t(n)).find(c.Trace) != std::string::npos;
            }
            EXPECT_TRUE(seen);
        }
    }
    if (traceFd >= 0)
        vqxtest::UnbindOwnTraceSocket(traceFd);
}

// A port that opens on a thread of its own: the command shows its connecting state and the pins
// wait until the port has answered; switched off meanwhile, the pins are never connected.
TEST_F(ProjectTest, ConnectWaitsForThePortsThatOpenAheadBeforeThePinsConnect)
{
    enum : int { kSetOpenAhead = 8, kAnswerOpen = 9 };
    auto tell = [](TPinzVqx* p, int code, bool on) {
        TPinzReadParam r;
        r.Code = code;
        r.Data = on ? reinterpret_cast<void*>(1) : nullptr;
        p->ReadParam(&r);
    };
    TFakeDAQList list;
    auto w = Start();
    w->DAQLink = &list;
    TPinzMgr& mgr = *w->MySystem->Manager;
    const int id = mgr.GetNextID() + 2;
    TPinzVqx* port = mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, id);
    mgr.CreatePinz("FixtureMaster.so", id, nullptr, false, TXmlNode(), tntDeviceTree, id + 1);
    mgr.CreatePinz("FixtureDevice.so", id + 1, nullptr, false, TXmlNode(), tntDeviceTree, id + 2);
    TPinzVqx* pin = mgr.CreatePinz("FixturePin.so", id + 2, nullptr, false, TXmlNode(), tntDeviceTree, id + 3);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(pin, nullptr);
    tell(port, kSetOpenAhead, true);
    const std::vector<TPinzVqx*> all{port, pin};
    QAction* connectAct = w->findChild<QAction*>("actConnect");
    connectAct->setEnabled(true);

    int64_t from = NowNs();
    connectAct->trigger();
    vqxtest::RunPosted();
    EXPECT_TRUE(connectAct->isChecked());
    EXPECT_TRUE(connectAct->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>("actDAQRun")->isEnabled());
    EXPECT_FALSE(w->MySystem->IsConnectDone());
    EXPECT_TRUE(w->MySystem->Tree.Connected) << "no edits while the ports open";
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"FixturePort:OpenAhead"}));

    tell(port, kAnswerOpen, true);
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunControl->ConnectPhase == 2; }));
    EXPECT_TRUE(HasMessage(*w, "Connect OK!"));
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"FixturePort:OpenAhead", "FixturePin:Connect",
                                                                    "FixturePort:OpenEnd", "DAQList:SetConnect1"}));
    connectAct->trigger();
    ASSERT_FALSE(connectAct->isChecked());

    // Switched off before the port answered: the wait ends, and a late answer changes nothing.
    from = NowNs();
    connectAct->trigger();
    vqxtest::RunPosted();
    ASSERT_TRUE(connectAct->isChecked());
    connectAct->trigger();
    EXPECT_FALSE(connectAct->isChecked());
    EXPECT_FALSE(w->MySystem->Tree.Connected);
    tell(port, kAnswerOpen, true);
    vqxtest::RunPosted();
    EXPECT_FALSE(connectAct->isChecked());
    EXPECT_EQ(w->RunControl->ConnectPhase, 0);
    const std::vector<std::string> line = Timeline(all, list, from);
    EXPECT_EQ(std::count(line.begin(), line.end(), "FixturePin:Connect"), 0);
    // The disconnect steps run as always; the wait ends with the pins' disconnect.
    EXPECT_EQ(line, (std::vector<std::string>{"FixturePort:OpenAhead", "FixturePin:DAQStop1", "FixturePin:DAQStop0",
                                              "FixturePort:OpenEnd", "FixturePin:Disconnect", "DAQList:SetConnect0"}));
}

TEST_F(ProjectTest, ConnectRunStopAndDisconnectReachEveryoneInTheirOrder)
{
    QDir(folder.QPath()).mkpath("Tools");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureAddon.so"), folder.QPath() + "Tools/Vqx_TimeTool.so"));
    TFakeDAQList list;  // outlives the window that holds it
    auto w = Start();
    w->DAQLink = &list;
    TPinzVqx* pin = AddPin(*w);
    ASSERT_NE(pin, nullptr);
    TPinzVqx* screen = AddScreen(*w);
    ASSERT_NE(screen, nullptr);
    w->findChild<QAction*>("actTimeUtil")->trigger();
    TPinzVqx* tool = w->TimeTool->Lib.Instance;  // the time tool's window is open
    ASSERT_NE(tool, nullptr);
    const std::vector<TPinzVqx*> all{pin, screen, tool};
    QAction* connectAct = w->findChild<QAction*>("actConnect");
    QAction* run = w->findChild<QAction*>("actDAQRun");
    QAction* log = w->findChild<QAction*>("actDAQLog");
    connectAct->setEnabled(true);

    int64_t from = NowNs();
    connectAct->trigger();
    EXPECT_TRUE(connectAct->isChecked());
    EXPECT_FALSE(w->findChild<QAction*>("actProjectOpen")->isEnabled());
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunControl->ConnectPhase == 2; }));
    EXPECT_EQ(connectAct->text(), "   " + w->MainText(57));
    EXPECT_TRUE(run->isEnabled());
    EXPECT_TRUE(HasMessage(*w, "Connect OK!"));
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"FixturePin:Connect", "DAQList:SetConnect1"}));

    // Run: acquisition, schedule, lists, screens, view on the pins, then the time tool.
    from = NowNs();
    run->trigger();
    EXPECT_TRUE(run->isChecked());
    EXPECT_TRUE(log->isEnabled());
    EXPECT_TRUE(w->RunUI->Running());
    EXPECT_TRUE(w->Project->Schedule.Running);
    EXPECT_EQ(Timeline(all, list, from),
              (std::vector<std::string>{"FixturePin:DAQRun0", "DAQList:SetDAQRun1", "FixtureScreen:DAQRun1",
                                        "FixturePin:DAQRun1", "FixtureAddon:DAQRun1"}));
    EXPECT_TRUE(HasMessage(*w, "Start Run!"));

    from = NowNs();
    log->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Log Start"); }));
    EXPECT_TRUE(w->findChild<QAction*>("actLogTime")->isVisible());
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"DAQList:StartLogSave1", "FixtureAddon:Log1"}));

    // Disconnect while logging and running: log stop, view stop on pins then screens, schedule,
    // acquisition stop, time tool, disconnect, lists offline; the log's end reaches the time tool.
    from = NowNs();
    connectAct->trigger();
    EXPECT_FALSE(connectAct->isChecked());
    EXPECT_EQ(w->RunControl->ConnectPhase, 0);
    EXPECT_FALSE(w->Project->Schedule.Running);
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessageStarting(*w, "Save Log : /data/log"); }));
    EXPECT_EQ(Timeline(all, list, from),
              (std::vector<std::string>{"DAQList:StartLogSave0", "FixturePin:DAQStop1", "FixtureScreen:DAQStop1",
                                        "FixturePin:DAQStop0", "FixtureAddon:DAQStop1", "FixturePin:Disconnect",
                                        "DAQList:SetConnect0", "FixtureAddon:Log0"}));
    EXPECT_FALSE(run->isChecked());
    EXPECT_FALSE(run->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("actProjectOpen")->isEnabled());
    EXPECT_TRUE(HasMessage(*w, "Disconnect"));

    // A log the schedule starts and stops reaches the time tool as well.
    connectAct->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunControl->ConnectPhase == 2; }));
    run->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return log->isEnabled(); }, 5000));
    from = NowNs();
    w->OnScheduleLog(true, std::string());
    ASSERT_TRUE(apptest::WaitFor([&] { return Timeline(all, list, from).size() == 2; }));
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"DAQList:StartLogSave1", "FixtureAddon:Log1"}));
    from = NowNs();
    w->OnScheduleLog(false, "Night");
    ASSERT_TRUE(apptest::WaitFor([&] { return Timeline(all, list, from).size() == 2; }));
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"DAQList:StartLogSave0", "FixtureAddon:Log0"}));
    ASSERT_TRUE(apptest::WaitFor([&] { return log->isEnabled(); }, 5000));

    // Run and stop without the disconnect: the view stops before acquisition, the time tool last.
    from = NowNs();
    run->trigger();
    EXPECT_EQ(Timeline(all, list, from),
              (std::vector<std::string>{"FixturePin:DAQStop1", "FixtureScreen:DAQStop1", "DAQList:SetDAQRun0",
                                        "FixturePin:DAQStop0", "FixtureAddon:DAQStop1"}));
    EXPECT_TRUE(HasMessage(*w, "Stop Run!"));
    connectAct->trigger();
}

TEST_F(ProjectTest, AFailedConnectIsOfflineAtOnceAndSaysDisconnectLater)
{
    auto w = Start();
    TPinzVqx* pin = AddPin(*w);
    ASSERT_NE(pin, nullptr);
    TPinzReadParam r;
    r.Code = kSetConnectResult;
    r.Data = nullptr;
    pin->ReadParam(&r);
    QAction* connectAct = w->findChild<QAction*>("actConnect");
    connectAct->setEnabled(true);
    connectAct->trigger();
    EXPECT_FALSE(connectAct->isChecked());
    EXPECT_TRUE(connectAct->isEnabled());
    EXPECT_EQ(connectAct->text(), "   " + w->MainText(23));
    EXPECT_FALSE(w->findChild<QAction*>("actDAQRun")->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("actProjectOpen")->isEnabled());
    EXPECT_FALSE(HasMessage(*w, "Disconnect"));
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Disconnect"); }));
    EXPECT_FALSE(w->findChild<QTimer*>("TimerConnectStatus")->isActive());
}

TEST_F(ProjectTest, RunModeThreeConnectsRunsAndLogsEachAfterThePrevious)
{
    const QString path = folder.QPath() + "auto.dqp";
    {
        auto w = Start();
        TPropValue* row = w->Project->Rows.Items[12];
        row->ItemIndex = 3;
        w->Project->OnPropertyChange(row, 12, pctSelect, nullptr);
        w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(path); };
        bool saved = false;
        w->SaveProject([&](bool ok) { saved = ok; });
        ASSERT_TRUE(saved);
    }
    TFakeDAQList list;  // outlives the window that holds it
    auto w = Start();
    w->DAQLink = &list;
    // The pin comes with the device tree of a real project; here it is put in before the open.
    w->OpenProjectFile(path);
    TPinzVqx* pin = AddPin(*w);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(w->RunControl->RunModeStep, 0);
    ASSERT_TRUE(apptest::WaitFor([&] { return w->findChild<QAction*>("actDAQLog")->isChecked(); }));
    EXPECT_TRUE(w->findChild<QAction*>("actDAQRun")->isChecked());
    EXPECT_EQ(w->RunControl->RunModeStep, 4);
    EXPECT_EQ(ReadLog(pin, kCallLog), "SetParent,Connect,DAQRun0,DAQRun1");
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Log Start"); }));
    w->findChild<QAction*>("actConnect")->trigger();
}

TEST_F(ProjectTest, LogResultsAreReadAndTheCursorAlwaysComesBack)
{
    TFakeDAQList list;  // outlives the window that holds it
    auto w = Start();
    w->DAQLink = &list;
    ASSERT_NE(AddPin(*w), nullptr);
    QAction* connectAct = w->findChild<QAction*>("actConnect");
    connectAct->setEnabled(true);
    connectAct->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunControl->ConnectPhase == 2; }));
    w->findChild<QAction*>("actDAQRun")->trigger();
    list.File = "/data/older.ddf";
    list.LogResult = false;
    w->findChild<QAction*>("actDAQLog")->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Log Start"); }));
    // A failed snapshot starts no analyser and gives the cursor back.
    w->findChild<QAction*>("actLogView")->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Log view not saved"); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A failed save is not announced with the name of an earlier file.
    w->findChild<QAction*>("actDAQLog")->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Log not saved"); }));
    EXPECT_FALSE(HasMessageStarting(*w, "Save Log : "));
    connectAct->trigger();
}

TEST_F(ProjectTest, OpenAndDropAreRefusedWhileConnected)
{
    const QString path = folder.QPath() + "other.dqp";
    {
        auto w = Start();
        w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(path); };
        bool saved = false;
        w->SaveProject([&](bool ok) { saved = ok; });
        ASSERT_TRUE(saved);
    }
    auto w = Start();
    ASSERT_NE(AddPin(*w), nullptr);
    TPinzVqx* screen = AddScreen(*w);
    ASSERT_NE(screen, nullptr);
    QAction* connectAct = w->findChild<QAction*>("actConnect");
    connectAct->setEnabled(true);
    connectAct->trigger();
    auto drop = [&] {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &enter);
        QDropEvent ev(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.get(), &ev);
    };
    drop();  // while connecting
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunControl->ConnectPhase == 2; }));
    drop();  // connected
    w->OpenProjectFile(path);
    EXPECT_EQ(w->Project->Screens(), std::vector<TPinzVqx*>{screen});
    EXPECT_EQ(w->windowTitle(), "Veltrisan - *");
    connectAct->trigger();
    w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
    drop();  // offline again: the drop opens
    EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
    EXPECT_TRUE(w->Project->Screens().empty());
}

TEST_F(ProjectTest, DeletedScreensLeaveNothingBehind)
{
    auto w = Start();
    TPinzVqx* a = AddScreen(*w);
    TPinzVqx* b = AddScreen(*w);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(w->RunUI->RunList.Count, 2);
    // Select b: the grid shows its rows; the delete button frees b, selects a and marks modified.
    w->Project->SelectNode(intptr_t(w->Project->FindScreenNode(b)));
    TClsValueList* grid = w->Prop->ValueList();
    EXPECT_EQ(grid->GetSourceList(), b->PropList);
    w->Projects->Modified = false;
    w->findChild<QToolButton*>("btnDel")->click();
    EXPECT_EQ(w->RunUI->RunList.Count, 1);
    EXPECT_EQ(w->RunUI->RunList.Items[0]->Instance, a);
    EXPECT_TRUE(w->Projects->Modified);
    EXPECT_EQ(w->Project->Screens(), std::vector<TPinzVqx*>{a});
    EXPECT_EQ(grid->GetSourceList(), a->PropList);
    EXPECT_EQ(w->RunUI->Selected(), a);
    // The first screen of a workspace: nothing is focused and the grid keeps no rows of it.
    const TPropList* rowsOfA = a->PropList;
    w->findChild<QToolButton*>("btnDel")->click();
    EXPECT_EQ(w->RunUI->RunList.Count, 0);
    EXPECT_EQ(w->RunUI->Selected(), nullptr);
    EXPECT_NE(grid->GetSourceList(), rowsOfA);
    EXPECT_EQ(grid->Count(), 0);
    EXPECT_FALSE(w->findChild<QToolButton*>("btnDel")->isEnabled());

    // A screen that closes its window is deleted from a timer and the root's rows come back.
    TPinzVqx* c = AddScreen(*w);
    ASSERT_NE(c, nullptr);
    w->Project->SelectNode(intptr_t(w->Project->FindScreenNode(c)));
    TPinzReadParam r;
    r.Code = kCloseWindow;
    c->ReadParam(&r);
    ASSERT_TRUE(apptest::WaitFor([&] { return w->RunUI->RunList.Count == 0; }));
    EXPECT_TRUE(w->Project->Screens().empty());
    EXPECT_EQ(grid->GetSourceList(), &w->Project->Rows);
    EXPECT_EQ(w->RunUI->Selected(), nullptr);
}

TEST_F(ProjectTest, HeaderMenuOfAWorkspaceBehindAnotherActsOnThatWorkspace)
{
    auto w = Start();
    QString typed;
    w->AskName = [&](const QString&, const QString&, const QString&, const QString&, const QString&, auto done) {
        done(typed);
    };
    w->Project->AskConfirm = [](const QString&, const QString&, const QString&, auto done) { done(true); };
    auto* add = w->findChild<QAction*>("AddWorkSpace2");
    typed = "Line 2";
    add->trigger();
    TPinzVqx* first = AddScreen(*w);
    typed = "Line 3";
    add->trigger();
    TPinzVqx* second = AddScreen(*w);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(w->WorkSpaces->GetCount(), 3);
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->FindShowing() == w->WorkSpaces->GetBox(2); }));

    // Each workspace's scroll range follows its own screens.
    TScrollBox* box1 = w->WorkSpaces->GetBox(1);
    TScrollBox* box2 = w->WorkSpaces->GetBox(2);
    QWidget* secondWindow = box2->Canvas()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    ASSERT_NE(secondWindow, nullptr);
    secondWindow->move(1800, 1400);
    EXPECT_GE(box2->Canvas()->width(), 1800 + secondWindow->width());
    EXPECT_GE(box2->Canvas()->height(), 1400 + secondWindow->height());
    EXPECT_LT(box1->Canvas()->width(), 1800);

    auto header = [&](int index, const char* action) {
        w->pnlDAQSpaceHeaderPopup(w->WorkSpaces->GetPanel(index), QPoint(5, 5));
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
        w->findChild<QAction*>(action)->trigger();
    };
    typed = "Line 2b";
    header(1, "ReName2");
    EXPECT_EQ(w->WorkSpaces->GetName(1), "Line 2b");
    EXPECT_EQ(w->WorkSpaces->GetName(2), "Line 3");
    EXPECT_EQ(w->Project->GetWorkSpaceNode(1)->text(0), "Line 2b");
    EXPECT_EQ(w->Project->GetWorkSpaceNode(2)->text(0), "Line 3");

    // Delete from the header of workspace 1 while workspace 2 shows: workspace 1 goes with its
    // screen and its tree node; workspace 2 and its screen stay.
    header(1, "DelWorkSpace2");
    ASSERT_EQ(w->WorkSpaces->GetCount(), 2);
    EXPECT_EQ(w->WorkSpaces->GetName(1), "Line 3");
    EXPECT_EQ(w->WorkSpaces->GetBox(1), box2);
    EXPECT_EQ(w->Project->GetWorkSpaceNode(1)->text(0), "Line 3");
    EXPECT_EQ(w->Project->GetWorkSpaceNode(2), nullptr);
    EXPECT_FALSE(w->Project->IsScreenInTree(first));
    EXPECT_TRUE(w->Project->IsScreenInTree(second));
    EXPECT_EQ(w->RunUI->RunList.Count, 1);
    // The first workspace's header offers no delete.
    header(0, "DelWorkSpace2");
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);
}

TEST_F(MainWindowTest, TimeToolAndServerEntriesFollowTheirLibraries)
{
    {
        auto w = Start();
        EXPECT_FALSE(w->findChild<QAction*>("actTimeUtil")->isVisible());
        EXPECT_FALSE(w->findChild<QAction*>("actTcpipServer")->isVisible());
        Close(*w);
    }
    QDir(folder.QPath()).mkpath("Tools");
    for (const char* to : {"Tools/Vqx_TimeTool.so", "VqxtcpServer.so"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureAddon.so"), folder.QPath() + to));
    auto w = Start();
    QAction* time = w->findChild<QAction*>("actTimeUtil");
    QAction* server = w->findChild<QAction*>("actTcpipServer");
    ASSERT_TRUE(time->isVisible());
    ASSERT_TRUE(server->isVisible());
    time->trigger();
    EXPECT_TRUE(time->isChecked());
    ASSERT_NE(w->TimeTool->Lib.Instance, nullptr);
    // The tool's window closes: the check goes.
    TPinzReadParam close{0, 0, 5, nullptr};
    w->TimeTool->Lib.Instance->ReadParam(&close);
    EXPECT_FALSE(time->isChecked());
    server->trigger();
    EXPECT_TRUE(server->isChecked());
    EXPECT_TRUE(w->TcpServer->Running());
    EXPECT_EQ(server->text(), "   " + w->MainText(65));
    EXPECT_TRUE(notices.contains(w->MainText(66))) << notices.join('|').toStdString();
    EXPECT_EQ(w->TcpServer->Block.Locals, w->Locals.get());
    EXPECT_EQ(w->TcpServer->Block.CatalogTree, static_cast<void*>(w->Register->Tree()));
    EXPECT_EQ(w->TcpServer->Block.IOListTree, static_cast<void*>(w->IOList->Tree()));
    server->trigger();
    EXPECT_FALSE(w->TcpServer->Running());
    EXPECT_FALSE(server->isChecked());
    EXPECT_EQ(server->text(), "   " + w->MainText(64));
}

// Help > Update starts the updater and keeps its entry off until the updater has ended; the
// window stays usable meanwhile.
TEST_F(MainWindowTest, UpdateRunsTheUpdaterAndWaitsForItsEnd)
{
    const QString marker = folder.QPath() + "updated";
    folder.Write("Ostrevel", ("#!/bin/sh\nsleep 0.3\necho ran > '" + marker + "'\n").toUtf8());
    QFile(folder.QPath() + "Ostrevel").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto w = Start();
    QAction* update = w->findChild<QAction*>("actUpdate");
    ASSERT_TRUE(update->isVisible());
    update->trigger();
    EXPECT_FALSE(update->isEnabled()) << "one updater at a time";
    EXPECT_TRUE(w->findChild<QAction*>("actProjectNew")->isEnabled());
    ASSERT_TRUE(apptest::WaitFor([&] { return update->isEnabled(); }, 10000));
    EXPECT_TRUE(QFile::exists(marker)) << "the entry comes back only after the updater's end";
}

// Help without a manual names the file it looked for.
TEST_F(MainWindowTest, HelpWithoutAManualSaysWhichFileIsMissing)
{
    auto w = Start();
    w->findChild<QAction*>("actHelp")->trigger();
    EXPECT_TRUE(notices.contains("Manual not found : " + folder.QPath() + "document/Manual_ENG.pdf"))
        << notices.join('|').toStdString();
}

TEST_F(MainWindowTest, PackageOnTheCommandLineRunsTheProgramItsWay)
{
    QList<bool> formToolBar;
    {
        auto plain = Start();
        for (QAction* a : plain->findChild<QToolBar*>()->actions())
            formToolBar << a->isVisible();
        Close(*plain);
    }
    folder.Write("plant.xpr", R"(<Package>
  <Load>
    <Port><FILE>FixturePort.dll</FILE><DID>3</DID><Param _0="7" _2="9"/></Port>
    <Device><FILE>FixtureDevice.dll</FILE><DID>4</DID><PID>3</PID></Device>
  </Load>
  <SetUI Caption="Plant Monitor" MySystemNodeHideSelection="0">
    <Toolbar><t>0</t><t>1</t></Toolbar>
    <Menu><File show="1">)" + QByteArray("<i>1</i>").repeated(30) + R"(</File><Edit show="0"/></Menu>
    <Version><Ver>2.1</Ver><Buildby>2026.12.12</Buildby></Version>
    <Extention><Project Description="Plant project" Ext="plp" Filter="Plant(*.plp)|*.plp"/></Extention>
  </SetUI>
</Package>)");
    auto w = Start({folder.QPath() + "plant.xpr"});
    ASSERT_NE(w->Package, nullptr);
    EXPECT_TRUE(w->Package->IsLoaded());
    EXPECT_TRUE(w->windowTitle().startsWith("Plant Monitor")) << w->windowTitle().toStdString();
    EXPECT_EQ(w->VersionText, "Version 2.1");
    EXPECT_EQ(w->Package->FileFilter(), "Plant(*.plp)|*.plp");
    TPinzVqx* port = w->MySystem->Manager->GetPinzByID(3);
    TPinzVqx* device = w->MySystem->Manager->GetPinzByID(4);
    ASSERT_TRUE(port && device);
    EXPECT_EQ(device->Parent, port);
    TPinzReadParam rp{0, 0, 1, nullptr};
    port->ReadParam(&rp);
    const std::string log = static_cast<const char*>(rp.Data);
    EXPECT_NE(log.find("Code7"), std::string::npos);
    EXPECT_EQ(log.find("Code9"), std::string::npos);
    bool listed = false;
    for (int i = 0; i < w->PluginFiles.Count; ++i)
        listed |= w->PluginFiles.Items[i].Instance == port;
    EXPECT_TRUE(listed);
    // The device tree shows them as one chain; the empty project left them in place.
    const auto nodes = w->MySystem->Tree.AllNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->Link->Instance, port);
    EXPECT_EQ(nodes[1]->Link->Instance, device);
    EXPECT_EQ(nodes[1]->Parent, nodes[0]);
    EXPECT_TRUE(w->findChild<QAction*>("actConnect")->isEnabled());

    // The listed tool-bar entries and menus follow the package; the rest stay as the form has them.
    const QList<QAction*> bar = w->findChild<QToolBar*>()->actions();
    ASSERT_EQ(bar.size(), formToolBar.size());
    EXPECT_FALSE(bar[0]->isVisible());
    EXPECT_TRUE(bar[1]->isVisible());
    for (int i = 2; i < bar.size(); ++i)
        EXPECT_EQ(bar[i]->isVisible(), formToolBar[i]) << i;
    const QList<QAction*> menus = w->menuBar()->actions();
    EXPECT_TRUE(menus[0]->isVisible());
    EXPECT_FALSE(menus[1]->isVisible());
    EXPECT_TRUE(menus[2]->isVisible());
    // Entries of a listed menu follow their flags (the tool bar's own list is applied last).
    EXPECT_TRUE(menus[0]->menu()->actions()[1]->isVisible());
    SaveShot(w.get(), "package_mode.png");

    // Open and save go to the package's plug-ins with the package's filter and extension.
    const QString project = folder.QPath() + "line.plp";
    folder.Write("line.plp", "plant data");
    QString filter;
    w->AskOpenFileName = [&](const QString&, const QString& f, const QString&, auto done) {
        filter = f;
        done(project);
    };
    w->findChild<QAction*>("actProjectOpen")->trigger();
    EXPECT_EQ(filter, "Plant(*.plp)|*.plp");
    EXPECT_EQ(w->Package->ProjectPath(), project.toStdString());
    EXPECT_EQ(w->windowTitle(), "Plant Monitor - [" + project + "]");
    EXPECT_EQ(w->MySystem->Manager->GetPinzByID(3), port);  // the open kept the package's plug-ins
    w->AskSaveFileName = [&](const QString&, const QString& f, const QString&, const QString& name, auto done) {
        EXPECT_EQ(f, "Plant(*.plp)|*.plp");
        EXPECT_EQ(name, project);
        done(folder.QPath() + "copy");
    };
    w->findChild<QAction*>("actSaveasPrj")->trigger();
    EXPECT_EQ(w->Package->ProjectPath(), folder.Path() + "copy.plp");
    EXPECT_EQ(w->windowTitle(), "Plant Monitor - [" + folder.QPath() + "copy.plp]");
    port->ReadParam(&rp);
    const std::string after = static_cast<const char*>(rp.Data);
    EXPECT_EQ(after.substr(after.rfind("Cmd38")), "Cmd38,Cmd30,Cmd30");

    // A new project keeps the package's plug-ins and can connect at once.
    w->Projects->Modified = false;
    w->findChild<QAction*>("actProjectNew")->trigger();
    EXPECT_TRUE(w->findChild<QAction*>("actConnect")->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>("actConnect")->isChecked());
    EXPECT_FALSE(w->findChild<QAction*>("actSaveasPrj")->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("actProjectSave")->isEnabled());
    EXPECT_EQ(w->MySystem->Manager->GetPinzByID(3), port);
    EXPECT_FALSE(w->Projects->Modified);
}

TEST_F(MainWindowTest, APackageThatCannotBeReadSaysSoAndTheWindowCloses)
{
    folder.Write("broken.xpr", "<Package><Load>");
    const QString path = folder.QPath() + "broken.xpr";
    auto w = std::make_unique<TfrmMain>(QStringList{path});
    w->ShowNotify = [this](const QString& text, const QString&) { notices << text; };
    w->show();
    ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 10000));
    EXPECT_TRUE(notices.contains("XPR Load error : " + path)) << notices.join("|").toStdString();
    EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(w->Package, nullptr);
}

TEST_F(MainWindowTest, HelpOpensTheManualOfTheLanguageWhenItExists)
{
    auto w = Start();
    QStringList opened;
    w->OpenDocument = [&](const QString& path) { opened << path; };
    QAction* help = w->findChild<QAction*>("actHelp");
    help->trigger();  // no manual yet: nothing
    EXPECT_TRUE(opened.isEmpty());
    QDir(folder.QPath()).mkpath("document");
    folder.Write("document/Manual_ENG.pdf", "%PDF");
    folder.Write("document/Manual_KOR.pdf", "%PDF");
    for (const char* language : {"English", "Korean"}) {
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->text() == language && !a->isChecked())
                a->trigger();
        help->trigger();
    }
    EXPECT_EQ(opened, QStringList({folder.QPath() + "document/Manual_ENG.pdf",
                                   folder.QPath() + "document/Manual_KOR.pdf"}));
}

TEST_F(ProjectTest, ProjectListOpensTheChosenProject)
{
    auto w = Start();
    const QString path = folder.QPath() + "listed.dqp";
    w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(path); };
    w->findChild<QAction*>("actProjectSave")->trigger();
    ASSERT_TRUE(QFile::exists(path));
    w->findChild<QAction*>("actProjectNew")->trigger();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->windowTitle() == "Veltrisan"; }));
    folder.Write("Projects.xml", "<Projects><List><File type=\"1\" Path=\"" + path.toUtf8() + "\"/></List></Projects>");
    QStringList rows;
    w->ShowProjectList = [&](TfrmProjectList& list, auto done) {
        list.FormShow();
        rows << list.vst->topLevelItem(0)->text(5);
        list.vst->setCurrentItem(list.vst->topLevelItem(0));
        done(true);
    };
    w->findChild<QAction*>("actProjectList")->trigger();
    EXPECT_EQ(rows, QStringList({path}));
    ASSERT_TRUE(apptest::WaitFor([&] { return w->windowTitle().contains(path); }));
}

TEST_F(ProjectTest, WindowMenuTilesTheScreensOfTheShowingWorkspace)
{
    auto w = Start();
    TPinzVqx* a = AddScreen(*w);
    TPinzVqx* b = AddScreen(*w);
    ASSERT_TRUE(a && b);
    const QList<QWidget*> windows =
        w->WorkSpaces->GetBox(0)->Canvas()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(windows.size(), 2);
    w->findChild<QAction*>("actVertAlign")->trigger();  // two columns side by side
    EXPECT_EQ(windows[0]->y(), windows[1]->y());
    EXPECT_NE(windows[0]->x(), windows[1]->x());
    w->findChild<QAction*>("actHorizAlign")->trigger();  // two rows
    EXPECT_EQ(windows[0]->x(), windows[1]->x());
    EXPECT_NE(windows[0]->y(), windows[1]->y());
}

TEST_F(ProjectTest, TrayPicturesFollowConnectAndRun)
{
    auto w = Start();
    auto* tray = w->findChild<QSystemTrayIcon*>("TrayIcon");
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(w->TrayIconSet, nullptr);
    EXPECT_EQ(w->TrayIcons, static_cast<ITrayIcons*>(w->TrayIconSet));
    const auto key = [&] { return tray->icon().cacheKey(); };
    // Idle after start-up: one of the still pictures.
    EXPECT_TRUE(key() == w->TrayIconSet->Still[0].cacheKey() || key() == w->TrayIconSet->Still[1].cacheKey());
    w->TrayIcons->ShowStill(1);
    EXPECT_EQ(key(), w->TrayIconSet->Still[1].cacheKey());
    w->TrayIcons->SetCycling(true, 20);
    EXPECT_TRUE(w->TrayIconSet->Cycling());
    ASSERT_TRUE(apptest::WaitFor([&] { return w->TrayIconSet->Frame() >= 2; }));
    EXPECT_EQ(key(), w->TrayIconSet->Frames[w->TrayIconSet->Frame()].cacheKey());
    w->TrayIcons->SetCycling(false, 20);
    EXPECT_FALSE(w->TrayIconSet->Cycling());
    w->TrayIcons->ShowStill(0);
    EXPECT_EQ(key(), w->TrayIconSet->Still[0].cacheKey());
}

// The line graph hands its window back through Connect's argument while a project loads.
TEST_F(MainWindowTest, ProjectWithALineGraphOpens)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_PLUGIN_DIR "/VqxRgraph.rpu"), folder.QPath() + "Plugin/VqxRgraph.rpu"));
    folder.Write("graph.dqp", "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main"
                              "</WorkSpace></WorkSpace><UIList><UI TabIndex=\"0\"><ID>1002</ID><Caption>Trend</Caption>"
                              "<LeftMin>0.00</LeftMin><LeftMax>10.00</LeftMax></UI></UIList><Layout/></Project></Veltrisan>");
    auto w = Start();
    w->OpenProjectFile(folder.QPath() + "graph.dqp");
    ASSERT_EQ(w->Project->Screens().size(), 1u);
    EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + folder.QPath() + "graph.dqp]");
}

// Moving or resizing any screen window is a change of the project; a window moved out of reach
// comes back to where its edge can be caught.
TEST_F(MainWindowTest, ScreenMovesMarkTheProjectAndStayWithinReach)
{
    for (const char* f : {"VqxRgraph.rpu", "Vqxgrid.rpu", "VqxpanelSwf.rpu"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_PLUGIN_DIR "/") + f, folder.QPath() + "Plugin/" + f)) << f;
    auto w = Start();
    std::vector<QTreeWidgetItem*> entries;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* i) {
        if (!i->childCount())
            entries.push_back(i);
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c));
    };
    for (int i = 0; i < w->RUIList->Tree()->topLevelItemCount(); ++i)
        for (int c = 0; c < w->RUIList->Tree()->topLevelItem(i)->childCount(); ++c)
            walk(w->RUIList->Tree()->topLevelItem(i)->child(c));
    ASSERT_EQ(entries.size(), 3u);
    for (QTreeWidgetItem* entry : entries) {
        SCOPED_TRACE(entry->text(0).toStdString());
        QWidget* canvas = w->WorkSpaces->GetBox(0)->Canvas();
        const QList<QWidget*> before = canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        w->RUIList->Tree()->setCurrentItem(entry);
        w->RUIList->vstDblClick();
        QWidget* window = nullptr;
        for (QWidget* c : canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!before.contains(c) && c->inherits("TFormRUI"))
                window = c;
        ASSERT_NE(window, nullptr);
        QCoreApplication::processEvents();

        w->Projects->Modified = false;
        window->move(window->x() + 30, window->y() + 20);
        EXPECT_TRUE(w->Projects->Modified) << "a move";
        w->Projects->Modified = false;
        window->resize(window->width() + 40, window->height() + 30);
        EXPECT_TRUE(w->Projects->Modified) << "a resize";

        const int width = window->width();
        window->move(-width - 200, -100);
        EXPECT_EQ(window->pos(), QPoint(1 - width, 0));
        window->move(-width / 2, 50);
        EXPECT_EQ(window->pos(), QPoint(-width / 2, 50)) << "partly in view: left where it is";
        window->move(40, -1);
        EXPECT_EQ(window->pos(), QPoint(40, 0));

        // A move made while the window was out of view (its workspace tab behind another)
        // arrives when it shows: no change of the operator's.
        w->Projects->Modified = false;
        window->hide();
        window->move(60, 70);
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->pos(), QPoint(60, 70));
        EXPECT_FALSE(w->Projects->Modified);
    }
    w->Projects->Modified = false;
}

// Two screen libraries with one type id: the library picked in the screen library is the one made.
TEST_F(MainWindowTest, TheScreenLibraryMakesThePickedLibraryWhereTypeIdsRepeat)
{
    for (const char* to : {"Plugin/ScreenA.rpu", "Plugin/ScreenB.rpu"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureScreen.rpu"), folder.QPath() + to));
    auto w = Start();
    ASSERT_EQ(w->RunUI->Catalogue.Count, 2);
    ASSERT_EQ(w->RunUI->Catalogue.Items[0].Type, w->RunUI->Catalogue.Items[1].Type);
    for (int pick : {1, 0}) {
        const std::string file = w->RunUI->Catalogue.Items[pick].FileName;
        w->RunUI->CreateRunPinFromUI(&w->RunUI->Catalogue.Items[pick]);
        ASSERT_GT(w->RunUI->RunList.Count, 0);
        EXPECT_EQ(w->RunUI->RunList.Items[w->RunUI->RunList.Count - 1]->FileName, file);
    }
    EXPECT_EQ(w->RunUI->Catalogue.Items[1].FileName, "ScreenB.rpu");
    w->Projects->Modified = false;
}

// The save window answers with the extension of the kind chosen in it when none was typed.
TEST_F(MainWindowTest, TheSaveWindowAnswersWithTheChosenKind)
{
    auto w = Start();
    for (const char* kind : {"CSV File(*.csv)", "DAQ Data File(*.ddf)"}) {
        QString answer = "<none>";
        w->AskSaveFileName("Save", "DAQ Data File(*.ddf)|*.ddf|CSV File(*.csv)|*.csv", folder.QPath(), "",
                           [&](const QString& chosen) { answer = chosen; });
        QFileDialog* d = nullptr;
        for (QFileDialog* f : w->findChildren<QFileDialog*>("SaveDialog1"))
            if (f->isVisible())
                d = f;
        ASSERT_NE(d, nullptr);
        d->selectNameFilter(kind);
        d->selectFile(folder.QPath() + "night");
        static_cast<QDialog*>(d)->accept();  // as the OK button does
        ASSERT_TRUE(apptest::WaitFor([&] { return answer != "<none>"; }));
        EXPECT_EQ(answer, folder.QPath() + "night" + (QString(kind).startsWith("CSV") ? ".csv" : ".ddf"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Help > About shows the program's own about window, with its version.
TEST_F(MainWindowTest, AboutShowsTheProgramsAboutWindow)
{
    auto w = Start();
    w->findChild<QAction*>("actAbout")->trigger();
    QWidget* about = nullptr;
    ASSERT_TRUE(apptest::WaitFor([&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "frmAbout" && t->isVisible())
                about = t;
        return about != nullptr;
    }));
    EXPECT_EQ(about->windowTitle(), "About Veltrisan");
    about->close();
}

// The main window's save windows answered through the real file window, by Return in the name
// box and by the Save button: each answer writes its file once the window has closed.
TEST_F(MainWindowTest, RealSaveWindowsWriteAfterTheyClosed)
{
    struct TRoad {
        const char* Name;
        void (*Open)(TfrmMain&);
        const char* File;
    };
    const TRoad roads[] = {
        {"project as", [](TfrmMain& m) { m.actSaveasPrjExecute(); }, "as.dqp"},
        {"messages", [](TfrmMain& m) { m.Messages->LMDSpeedButton2Click(); }, "messages.txt"},
        {"language export", [](TfrmMain& m) { m.miLocalExportCSV1Click(); }, "language.csv"},
    };
    auto w = Start();
    for (const TRoad& road : roads)
        for (const vqxtest::TFileAnswer how : {vqxtest::TFileAnswer::ReturnInName, vqxtest::TFileAnswer::Button}) {
            SCOPED_TRACE(std::string(road.Name) + " by " + vqxtest::FileAnswerName(how));
            const QString path = folder.QPath() + vqxtest::FileAnswerName(how) + "_" + road.File;
            road.Open(*w);
            QFileDialog* d = vqxtest::WaitForFileWindow();
            ASSERT_NE(d, nullptr) << "no file window";
            ASSERT_EQ(vqxtest::AnswerFileWindow(d, path, how), "");
            EXPECT_FALSE(QFileInfo::exists(path)) << "written inside the window's own handlers";
            ASSERT_TRUE(apptest::WaitFor([&] { return QFileInfo::exists(path); })) << path.toStdString();
            EXPECT_EQ(vqxtest::ShownFileWindow(), nullptr);
        }
}

// File > Exit with the time tool's window open: the window goes with the main window and the
// program's event loop ends.
TEST_F(MainWindowTest, ExitWithTheTimeToolOpenEndsTheEventLoop)
{
    QDir(folder.QPath()).mkpath("Tools");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_BIN_DIR "/Tools/Vqx_TimeTool.so"), folder.QPath() + "Tools/Vqx_TimeTool.so"));
    auto w = Start();
    w->EndsProgram = true;
    w->findChild<QAction*>("actTimeUtil")->trigger();
    const auto timeWindow = [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "frmTime" && t->isVisible())
                return t;
        return static_cast<QWidget*>(nullptr);
    };
    ASSERT_NE(timeWindow(), nullptr) << "the time tool shows its window";

    QTimer::singleShot(0, w.get(), [&w] { w->findChild<QAction*>("actExit")->trigger(); });
    // Should the loop not end, this ends it with another code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(timeWindow(), nullptr) << "the time tool's window closed with the main window";
}

// A package start reads its own plug-ins only: no plug-in folder scan, no catalogue, no screen
// host, and the dock layout file is neither read nor written, whether it exists or not.
TEST_F(MainWindowTest, APackageStartLeavesTheLayoutFileAndTheCatalogueAlone)
{
    QDir(folder.QPath()).mkpath("Device");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_SOURCE_DIR "/samples/Device/DemoMeter.dev"),
                            folder.QPath() + "Device/DemoMeter.dev"));
    folder.Write("plant.xpr", R"(<Package>
  <Load>
    <Port><FILE>FixturePort.dll</FILE><DID>3</DID></Port>
    <Device><FILE>FixtureDevice.dll</FILE><DID>4</DID><PID>3</PID></Device>
  </Load>
  <SetUI Caption="Plant Monitor" MySystemNodeHideSelection="0">
    <Version><Ver>2.1</Ver><Buildby>2026.12.12</Buildby></Version>
    <Extention><Project Description="Plant project" Ext="plp" Filter="Plant(*.plp)|*.plp"/></Extention>
  </SetUI>
</Package>)");
    for (const bool layoutThere : {false, true}) {
        SCOPED_TRACE(layoutThere ? "a layout file is there" : "no layout file");
        QFile::remove(folder.QPath() + "default.xml");
        if (layoutThere)
            folder.Write("default.xml", "not a layout: reading it would fail");
        auto w = Start({folder.QPath() + "plant.xpr"});
        ASSERT_TRUE(w->Package && w->Package->IsLoaded()) << notices.join('|').toStdString();
        EXPECT_TRUE(w->StartupFailures.isEmpty()) << w->StartupFailures.join("; ").toStdString();
        EXPECT_EQ(w->PluginFiles.Count, 2) << "the package's two plug-ins, nothing of the plug-in folder";
        EXPECT_EQ(w->RunUI.get(), nullptr);
        EXPECT_EQ(w->Register->LinkList()->Count, 0);
        EXPECT_EQ(w->Register->Tree()->topLevelItemCount(), 0);
        EXPECT_FALSE(w->Register->OnAddDevice) << "nothing can be added from the catalogue";
        EXPECT_EQ(w->MySystem->Tree.AllNodes().size(), 2u);
        EXPECT_TRUE(Close(*w));
        w.reset();
        if (layoutThere)
            EXPECT_EQ(folder.Read("default.xml"), "not a layout: reading it would fail");
        else
            EXPECT_FALSE(QFileInfo::exists(folder.QPath() + "default.xml"));
    }
    // The same folder without a package: the catalogue lists the description.
    QFile::remove(folder.QPath() + "default.xml");
    auto w = Start();
    EXPECT_EQ(w->Register->LinkList()->Count, 1);
    EXPECT_TRUE(w->Register->OnAddDevice);
    EXPECT_NE(w->RunUI.get(), nullptr);
    Close(*w);
}
