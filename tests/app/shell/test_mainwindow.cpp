// The main window's start-up, languages, close, messages, workspaces and menus.
#include "MainWindowTestSupport.h"

#include <sys/inotify.h>
#include <unistd.h>

using namespace shelltest;

// Drives a real TfrmMain and reads the outcome from its widgets, signals and files. A case gets
// the window from Start(), or builds it by hand when it must act before the start-up steps have
// run, then works it through QActions found by object name. Questions to the user go through hooks
// such as AskChoice, AskSaveFileName and AskName, which receive a continuation: calling it gives
// the answer, and keeping it leaves the question open. Work that is queued shows up only once the
// event loop runs, so those checks sit behind WaitFor or a signal spy.
TEST_F(MainWindowTest, StartsWithItsPanelsCatalogueAndFirstWorkspace)
{
    auto w = Start();
    EXPECT_EQ(w->windowTitle(), "Veltrisan");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(w->StartupFailures.isEmpty()) << w->StartupFailures.join("; ").toStdString();
    EXPECT_TRUE(notices.isEmpty());

    // A hard stop, since the type list below makes sense only with four files. The vector
    // comparison then fixes their order too: {2, 8, 200, 0} would fail.
    ASSERT_EQ(w->PluginFiles.Count, 4);
    std::vector<int> types;
    for (const TPinzLoadFiles& f : w->PluginFiles)
        types.push_back(f.Type);
    EXPECT_EQ(types, (std::vector<int>{8, 2, 200, 0}));

    // findChild searches the whole object tree by object name, so renaming one of these breaks the
    // lookup. EXPECT instead of ASSERT lets one run report all the missing names.
    for (const char* name :
         {"amMainBar", "atbMain", "ActionManager1", "LMDDockSite1", "pnlToolProject", "pnlToolMySystem",
          "pnlToolDAQList", "pnToolProp", "pnlToolIOList", "pnlToolSupportDev", "pnlToolRui", "pnlToolMessage",
          "pnlDAQSpace", "pnlWorkSpace", "LMDScrollBox1", "TimerInit", "TimerConnectStatus", "TimerLogElasped",
          "TimerFileOpenDoIt", "PopupMenuTray", "PopupActionBar1", "pm1",
          "DropTextTarget1", "Edit1", "TfrmMessages", "vst", "cbxLevel", "btnHold", "btnClear", "LMDSpeedButton2"})
        EXPECT_NE(w->findChild<QObject*>(name), nullptr) << name;

    // Captions are three blanks and the Main text, hints the text alone.
    auto* save = w->findChild<QAction*>("actProjectSave");
    // Must stop the case here, because the next lines go through the pointer.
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
    // The window is destroyed before the configuration is read, so writes made on the way down
    // count as well. LastPath is expected as a key with an empty value, while TrayIcon must not
    // have been written at all, which "<missing>" tells apart.
    w.reset();
    EXPECT_EQ(Config("ShowMode"), "2");
    EXPECT_EQ(Config("WorkMonitor"), "0");
    EXPECT_EQ(Config("LastPath"), "");
    EXPECT_EQ(Config("Language"), "English");
    EXPECT_EQ(Config("TrayIcon"), "<missing>");
}

// The first window is made and dropped only to leave its files behind. The case then edits
// config.ini between the two runs and checks what the second window takes from it.
TEST_F(MainWindowTest, SecondStartReadsConfigurationAndLayoutBack)
{
    Start().reset();
    ASSERT_TRUE(folder.Read("default.xml").contains("<DockLayout"));
    vqx::TIniFile ini(folder.Path() + "config.ini");
    // "abc" is no number, so the second start must fall back to 2, the same value a first start
    // writes.
    ini.WriteString("Config", "ShowMode", "abc");
    ini.WriteString("Config", "LastPath", "/plant/projects/");
    ini.WriteString("Config", "TrayIcon", "1");
    // Taken before the second start, so the comparison below shows a rewrite even if the new
    // layout would also be well formed.
    const QByteArray layout = folder.Read("default.xml");

    auto w = Start();
    EXPECT_TRUE(w->StartupFailures.isEmpty()) << w->StartupFailures.join("; ").toStdString();
    EXPECT_EQ(w->Settings.ShowMode, 2);
    EXPECT_EQ(w->Settings.LastPath, "/plant/projects/");
    EXPECT_TRUE(w->Settings.TrayIconOn);
    EXPECT_EQ(folder.Read("default.xml"), layout);  // read, not rewritten
    // This window goes without Close(), so the values have to survive plain destruction too.
    w.reset();
    EXPECT_EQ(Config("LastPath"), "/plant/projects/");
    EXPECT_EQ(Config("TrayIcon"), "1");  // only ever read
}

// A close writes the main program's keys of "config.ini" in one write (each write is flushed to
// the disk, which a slow disk makes long), and the file then holds all three.
TEST_F(MainWindowTest, ACloseWritesTheConfigurationFileOnce)
{
    auto w = Start();
    w->Settings.LastPath = "/plant/projects/";
    w->Settings.ShowMode = 1;
    // The watch is set up after Start(), so writes of the start-up are not counted. IN_NONBLOCK
    // makes read() return -1 once the queue is drained; without it the loop below would block for
    // ever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder is watched and not the file: a file moved into place under the name is a new one,
    // and a watch on the old file would not report it as config.ini.
    ASSERT_GE(inotify_add_watch(watch, folder.Path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    EXPECT_TRUE(Close(*w));
    // The kernel queues the events meanwhile, so writes made by the close and by the destructor
    // are both in the count.
    w.reset();
    int writes = 0;
    // Aligned because the bytes are read through an inotify_event pointer. One read() can bring
    // several events, but it does not cut one in two.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            // Only the exact name counts. A temporary file written beside config.ini is reported
            // under its own name and passes by; its move into place is what adds one.
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            // A whole write puts its file in place under the name; a write in place closes it.
            if (e->len > 0 && std::string(e->name) == "config.ini")
                ++writes;
            // Events differ in size: len covers the name with its closing null and padding, and
            // the header comes on top. "config.ini" needs 11 bytes with its null, so stepping by
            // the header alone would land inside the name.
            at += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    // One write together with the three values below proves that the keys travel together. A write
    // per key would give 3.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(Config("LastPath"), "/plant/projects/");
    EXPECT_EQ(Config("ShowMode"), "1");
    EXPECT_EQ(Config("WorkMonitor"), "0");
}

// A layout saved onto a disk that fills on the way keeps the layout that was there and says why.
TEST_F(MainWindowTest, ALayoutSavedOntoAFullDiskKeepsTheOldOne)
{
    auto w = Start();
    const QString path = folder.QPath() + "kept.xml";
    const QByteArray old("<DockLayout version=\"1\"><State>old</State></DockLayout>");
    folder.Write("kept.xml", old);
    QString error;
    // Starts as true, so the false checked below can only come from the call.
    bool ok = true;
    {
        // The limit lasts only for this block. The old file is written before it and the second
        // save comes after it, so only the first save runs short.
        const fixture::TFileSizeLimit full(16);
        ok = w->SaveDockLayout(path, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.startsWith(path + " cannot be written : ")) << error.toStdString();
    EXPECT_EQ(folder.Read("kept.xml"), old);
    // The wildcard and the Hidden filter would also list a half-written temporary file such as
    // "kept.xml.abc", so a failed save must clean up after itself.
    EXPECT_EQ(QDir(folder.QPath()).entryList({"kept.xml*"}, QDir::Files | QDir::Hidden), QStringList{"kept.xml"});
    // Same path again without the limit: the failed save must leave nothing behind that stops the
    // next one.
    ASSERT_TRUE(w->SaveDockLayout(path, &error));
    EXPECT_TRUE(folder.Read("kept.xml").contains("<DockLayout"));
}

// A layout file that cannot be parsed must cost only its own step. The failure is then expected in
// two places, the StartupFailures list and an "error" row of the message panel.
TEST_F(MainWindowTest, AFailedStartUpStepLeavesTheWindowUsableAndSaysWhy)
{
    // Both tags stay open, so this is no well-formed XML and the layout cannot be read from it.
    folder.Write("default.xml", "<DockLayout><State>");
    auto w = Start();
    EXPECT_TRUE(w->isEnabled());
    ASSERT_EQ(w->StartupFailures.size(), 1);
    EXPECT_TRUE(w->StartupFailures[0].contains("default.xml"));
    bool reported = false;
    // Goes through all the rows because other messages may stand before it. Column 0 holds the
    // level and column 3 the text, and both must match in the same row.
    for (int i = 0; i < w->Messages->RowCount(); ++i)
        reported = reported || (w->Messages->Row(i)->text(3).contains("default.xml") &&
                                 w->Messages->Row(i)->text(0) == "error");
    EXPECT_TRUE(reported);
}

// Follows the configured name to the texts on screen and to the checked menu entry. An unknown
// name such as "Japanese" ends in English, while a folder without language files leaves the Korean
// texts of the form and no checked entry.
TEST_F(MainWindowTest, ConfiguredLanguageAndItsFallbacks)
{
    // A null Configured means that no config.ini is written. Checked is the text of the ticked
    // entry of the language menu, empty when none is ticked.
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
        // A new folder for each case, so a config.ini left by the case before cannot choose the
        // language. It is declared before the window and therefore destroyed after it.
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
        // The language action gets its submenu only when there are files to choose from.
        EXPECT_EQ(w->findChild<QAction*>("actLang")->menu() != nullptr, c.WithFiles);
    }
}

TEST_F(MainWindowTest, ChangingTheLanguageReappliesTextsAndResendsPluginSections)
{
    // Built by hand because the spies must be connected before show(): the start-up sends the
    // language sections itself, and a spy connected afterwards would miss them.
    auto w = std::make_unique<TfrmMain>();
    QSignalSpy pins(w.get(), &TfrmMain::DevicePinLanguage);
    QSignalSpy screens(w.get(), &TfrmMain::RuiLanguage);
    QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
    w->show();
    ASSERT_TRUE(done.wait(60000));
    // The start-up hands the sections over once.
    ASSERT_EQ(pins.count(), 1);
    // Argument 0 is the command and tells a first delivery, PD_SET_LANGUAGE, from a later switch,
    // PD_CHANGE_LANGUAGE. Argument 1 is a pugixml node, which is only a handle into its document,
    // so that document must still be loaded when the node is read.
    EXPECT_EQ(pins[0][0].toInt(), int(PD_SET_LANGUAGE));
    EXPECT_STREQ(pins[0][1].value<pugi::xml_node>().child("_8").first_child().text().get(), "Address Scan Device...");
    // Every hint of the menus, the tool bar and the tray menu is in the language shown: in English
    // none keeps a Korean design text.
    const auto hangulHints = [&w] {
        QList<QAction*> shown;
        // A std::function, because a lambda held in auto cannot call itself by name. It captures
        // by reference, so the inner call finds the finished object.
        std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
            for (QAction* a : actions) {
                // Hidden actions are left out together with their submenus, as the user cannot see
                // their hints.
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
        // The range is that of the Hangul syllables in Unicode. The first letter of the Korean
        // "New Project" text, U+D504, lies inside it, while "L" at U+004C does not. The break
        // lists an action once however many such letters its hint has.
        for (QAction* a : shown)
            for (const QChar c : a->toolTip())
                if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) {
                    out << a->objectName() + "=" + a->toolTip();
                    break;
                }
        return out;
    };
    // Compared with an empty list instead of a count, so a failure prints the names and hints at
    // fault.
    EXPECT_EQ(hangulHints(), QStringList());
    EXPECT_EQ(w->findChild<QAction*>("actLayout")->toolTip(), w->findChild<QAction*>("actLayout")->text());
    EXPECT_EQ(w->findChild<QAction*>("actLang")->toolTip(), "Language");
    // Drops what the start-up sent, so the counts of 1 below belong to the switch alone.
    pins.clear();
    screens.clear();
    QAction* korean = nullptr;
    for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
        if (a->text() == "Korean")
            korean = a;
    ASSERT_NE(korean, nullptr);
    // The switch is done when trigger() returns: texts, titles, the saved language and the signals
    // are checked below without running the event loop.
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
        // The answer has no extension, yet the file is read back as korean.csv, so the export adds
        // it.
        answer(folder.QPath() + "korean");
    };
    w->findChild<QAction*>("miLocalExportCSV1")->trigger();
    const QString csv = QString::fromUtf8(folder.Read("korean.csv"));
    // A section is its name on a line of its own, followed by rows of index and text, with CRLF
    // line ends. A nested section joins the names, as in DevicePin-_8.
    EXPECT_TRUE(csv.startsWith(QString::fromUtf8("Main\r\n0,파일\r\n1,보기\r\n")));
    EXPECT_TRUE(csv.contains("\r\nDevicePin-_8\r\n"));
}

// Runs 3 roads times 5 answers, each with a new window. Whatever the road, the user must be asked
// exactly once, and an answer that does not go on must leave the changed project, its panels and
// the normal cursor as they were.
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
            // A "saved" case leaves this file behind. Without the removal the "discard" case after
            // it would find the file and fail the existence check at the end.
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
                // The third button is worded for the road: text 14 when closing, text 74 when
                // another project is about to replace this one.
                EXPECT_EQ(third, road == Closing ? w->MainText(14) : w->MainText(74));
                // Answers inside the hook, so the whole chain of question, save dialog and write
                // is over when the triggering call returns.
                done(c.Answer);
            };
            // The folder "missing" is not created, so a write to that path fails for want of its
            // parent folder.
            const QString target = folder.QPath() + (c.WriteOk ? "plant.dqp" : "missing/plant.dqp");
            w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) {
                // An empty name is how the dialog reports that it was cancelled.
                done(c.PickFile ? target : QString());
            };
            bool wentOn = false;
            if (road == Closing) {
                wentOn = Close(*w);
            } else if (road == Opening) {
                w->OpenProjectFile(other);
                // The other project counts as opened only when its name has replaced "Mine".
                wentOn = w->Project->GetProjectInfo()->Name == "Other";
            } else {
                QMimeData mime;
                mime.setUrls({QUrl::fromLocalFile(other)});
                // A drop is preceded by an enter event, which is where a widget accepts the drag.
                // Both are delivered by sendEvent and are handled before it returns, so mime may
                // live on the stack.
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
            // The file may exist only after save was chosen, a name was picked and the write
            // worked. "write fails", with 1, true and false, must leave none.
            EXPECT_EQ(QFileInfo::exists(folder.QPath() + "plant.dqp"), c.Answer == 1 && c.PickFile && c.WriteOk);
            if (road != Closing)
                w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
        }
    }
}

// Here the hook keeps the continuation and returns, as a question window that stays open does.
// Answer 2 must put the window back to where a new close asks again; answer 5 must finish the
// close without a further request.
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
        // Resumes the first close. Its effect is checked right below without waiting, so it has to
        // take place within this call.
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
        // asked and pending are declared after the window and are gone before it is destroyed.
        // This hook refers to neither, and it answers 5, go on without saving.
        w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
    }
}

// Uses the real question windows instead of hooks. QPointer turns null when its window is deleted,
// which lets the case see both that it closed and that it was freed.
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
    // The deletion comes later, from the event loop. It must be over before the command runs
    // again, or findChild could return the cancelled window.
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
    // The delete command works on the current workspace, and raising a panel makes it current only
    // after events have run, hence the wait.
    w->WorkSpaces->GetPanel(1)->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 1; }));
    w->findChild<QAction*>("DelWorkSpace2")->trigger();
    QPointer<TfrmMsg> box;
    // The box is looked for among the top-level widgets that are visible, so one already closed
    // but not yet deleted is not taken for it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
            box = b;
    ASSERT_FALSE(box.isNull());
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);  // nothing before the answer
    // The added workspace has marked the project as changed, so the close will ask; 5 goes on
    // without saving.
    w->AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
    EXPECT_TRUE(Close(*w));
    w.reset();
    EXPECT_TRUE(box.isNull() || !box->isVisible());
    EXPECT_TRUE(apptest::WaitFor([&] { return box.isNull(); }));
}

// The arguments are joined with one blank, trimmed at the ends, and kept only if the result names
// an existing file. "My" and "Plant.DQP" give "My Plant.DQP". The file with two blanks cannot be
// reached from split arguments: the join gives one blank, no such file exists, and the result is
// empty.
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
    // join() returns once Send has returned on the other thread, so what is waited for below is
    // only the delivery to the panel in the GUI thread.
    std::thread([&] { w->Trace->Send(3, "Unit 1", "time-out"); }).join();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->Messages->RowCount() == before + 1; }));
    // New rows go to the end, so the old row count is the index of the new row. Level 3 is shown
    // as "warn" in magenta.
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
        // The proposed name is recorded on each call, but the continuation is called only when
        // confirm is set. Returning without calling it stands for Cancel.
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
    // The new workspace becomes the host at once, without being raised first.
    EXPECT_EQ(w->HostBox, w->WorkSpaces->GetBox(1));
    EXPECT_TRUE(w->Projects->Modified);
    EXPECT_EQ(w->windowTitle(), "Veltrisan - *");

    // The first workspace cannot be deleted; an added one can.
    w->findChild<QDockWidget*>("pnlDAQSpace")->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 0; }));
    // With index 0 current the command must change nothing: the count stays 2.
    w->findChild<QAction*>("DelWorkSpace2")->trigger();
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);
    w->WorkSpaces->GetPanel(1)->raise();
    ASSERT_TRUE(apptest::WaitFor([&] { return w->WorkSpaces->GetCurrent() == 1; }));
    // The project tree keeps one node per workspace; deleting asks first.
    ASSERT_NE(w->Project->GetWorkSpaceNode(1), nullptr);
    EXPECT_EQ(w->Project->GetWorkSpaceNode(1)->text(0), "Line 2");
    bool yes = false;
    int asked = 0;
    // yes is captured by reference, so the same hook refuses the first time and agrees the second.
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
    // Deleting the host workspace must hand HostBox back to the one that is left, or it would
    // point to a box that is gone.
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
    // Sent from the GUI thread the row is there at once, with no wait as for a worker thread.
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
        // A language already checked is not triggered again, so the first round tests the texts
        // set by the start-up and the second those set by a switch.
        for (QAction* a : w->findChild<QMenu*>("mnuLanguage")->actions())
            if (a->text() == c.Language && !a->isChecked())
                a->trigger();
        const std::vector<std::string>& add = tree->Editor->AddUnitTexts;
        const std::vector<std::string>& com = tree->Editor->InterfaceTexts;
        // The sizes stop the case before the fixed indexes below could run past the end.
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
    // destroyed is emitted while the window takes the tree down. If the sender went before the
    // tree, Send would run on freed memory here. The flag proves that the handler ran at all.
    QObject::connect(w->MySystem, &QObject::destroyed, [&] {
        trace->Send(2, "", "unit closed");
        freed = true;
    });
    w.reset();
    EXPECT_TRUE(freed);
}

// Puts one plug-in into the device tree by hand and checks that both roads free it through the
// manager. On a close it must be gone before the property panel is destroyed; for a new project
// the window stays, so tree, manager and title are checked directly.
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
        // The link keeps the pointers that the plug-in hands out and not copies, so they are good
        // only as long as the plug-in lives.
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

// A connected window refuses the first close, disconnects and closes itself later. The event loop
// keeps running during the wait, so a second close can arrive and must be refused as well.
TEST_F(MainWindowTest, CloseWhileConnectedWaitsOnATimerNotALoop)
{
    auto w = Start();
    // The action is disabled after a start, so the case enables and checks it itself to put the
    // window in the connected state.
    w->findChild<QAction*>("actConnect")->setEnabled(true);
    w->findChild<QAction*>("actConnect")->setChecked(true);
    // The first query disconnects and answers at once; the window closes when the wait is over.
    EXPECT_FALSE(Close(*w));
    EXPECT_FALSE(w->findChild<QAction*>("actConnect")->isChecked());
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(w->Messages, nullptr);
    EXPECT_FALSE(Close(*w)) << "a second request during the wait does not close early";
    ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 60000));
    // The panels are freed by the finished close and the pointer is cleared, although the window
    // object itself still exists.
    EXPECT_EQ(w->Messages, nullptr);
}

// A signal, the session's end or the window's close before the start-up steps have run (they
// run from the event loop, after the window is first shown): the steps run first, then the
// window closes as it would have at once; nothing calls a freed panel (the address sanitizer
// tells), and a second signal meanwhile ends nothing twice.
TEST_F(MainWindowTest, AnEndOrACloseBeforeTheStartUpStepsComesOnceTheyHaveRun)
{
    struct Case {
        const char* name;
        std::function<void(TfrmMain&)> end;
    };
    const Case cases[] = {
        {"SIGTERM", [](TfrmMain& w) { w.EndUnattended("SIGTERM"); }},
        {"SIGINT twice", [](TfrmMain& w) {
             w.EndUnattended("SIGINT");
             w.EndUnattended("SIGINT");
         }},
        {"the window's close", [](TfrmMain& w) { w.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand to get in between show() and the start-up steps, which wait in the event
        // loop until done.wait() runs it.
        auto w = std::make_unique<TfrmMain>();
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
        w->show();
        c.end(*w);
        EXPECT_TRUE(w->isVisible()) << "nothing closes before the steps";
        EXPECT_NE(w->MySystem, nullptr);
        ASSERT_TRUE(done.wait(60000));
        ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 60000));
        EXPECT_EQ(w->MySystem, nullptr);
        EXPECT_EQ(w->Messages, nullptr);
        // Compares pointers, not texts: c refers to an element of cases, so the names are the same
        // pointer only for the last case. The two signal cases must report an unattended end, the
        // plain close must not.
        EXPECT_EQ(w->EndingUnattended(), c.name != cases[2].name);
        EXPECT_EQ(w->ExitStatus, 0);
    }
}

// Joins the entries of each menu into one line and compares it whole, so a missing, extra or moved
// entry fails and the message shows both orders.
TEST_F(MainWindowTest, MenusToolBarAndTrayListTheirCommandsInOrder)
{
    auto w = Start();
    // "-" stands for a separator; hidden entries are listed too.
    auto names = [](const QList<QAction*>& actions) {
        QStringList out;
        // A separator is tested first, then an action without a name of its own is listed under
        // the name of its submenu, so that it does not leave an empty place in the line.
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
    // The empty text for actExit demands that it has no shortcut.
    for (const Key k : {Key{"actProjectNew", "Ctrl+N"}, Key{"actProjectOpen", "Ctrl+O"}, Key{"actProjectList", "Ctrl+P"},
                        Key{"actProjectSave", "Ctrl+S"}, Key{"actHelp", "F1"}, Key{"actExit", ""}})
        EXPECT_EQ(w->findChild<QAction*>(k.Action)->shortcut().toString(), k.Shortcut) << k.Action;
    for (const char* n : {"actConnect", "actDAQRun", "actDAQLog", "actLogBuffer", "actLogFile", "actTimeUtil",
                          "actTcpipServer", "Action12", "Action14", "Action13"})
        EXPECT_TRUE(w->findChild<QAction*>(n)->isCheckable()) << n;
    // Visibility here is a property of the action and does not need an open menu. actLogTime is
    // hidden and still has its place in the tool bar list above.
    for (const char* n : {"actPreview", "actLogTime", "actConfig", "actStepAlign", "Action13", "actLogin", "actSetUser"})
        EXPECT_FALSE(w->findChild<QAction*>(n)->isVisible()) << n;
    EXPECT_EQ(w->findChild<QAction*>("Action14")->data().toInt(), 1);
    EXPECT_EQ(w->findChild<QAction*>("actLogFile")->data().toInt(), 1);
    EXPECT_TRUE(w->findChild<QAction*>("actLogBuffer")->isChecked());
    EXPECT_EQ(w->findChild<QAction*>("actLayout")->text(), "Layout - Basic");
    EXPECT_EQ(w->findChild<QAction*>("actRestore")->text(), "Show Window");
}
