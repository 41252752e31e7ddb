// The outside programs and files the main window starts: time tool, updater, manuals, packages, about.
#include "MainWindowTestSupport.h"

using namespace shelltest;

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
    const QString started = folder.QPath() + "started";
    const QString go = folder.QPath() + "go";
    // The updater runs until the test lets it go (bounded, should the test fail first).
    folder.Write("Ostrevel", ("#!/bin/sh\ntouch '" + started + "'\ni=0\nwhile [ ! -e '" + go +
                              "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\necho ran > '" + marker +
                              "'\n").toUtf8());
    QFile(folder.QPath() + "Ostrevel").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto w = Start();
    QAction* update = w->findChild<QAction*>("actUpdate");
    ASSERT_TRUE(update->isVisible());
    update->trigger();
    EXPECT_FALSE(update->isEnabled()) << "one updater at a time";
    EXPECT_TRUE(w->findChild<QAction*>("actProjectNew")->isEnabled());
    ASSERT_TRUE(apptest::WaitFor([&] { return QFile::exists(started); }, 60000)) << "the updater did not start";
    vqxtest::RunPosted();
    EXPECT_FALSE(update->isEnabled()) << "the entry came back while the updater runs";
    EXPECT_TRUE(w->findChild<QAction*>("actProjectNew")->isEnabled());
    folder.Write("go", "");
    ASSERT_TRUE(apptest::WaitFor([&] { return update->isEnabled(); }, 60000));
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

// Entries that name a library outside the plug-in folder are refused, each told in the message
// panel with the package and the entry; the package's other entries load and the program runs.
TEST_F(MainWindowTest, PackageEntriesOutsideThePluginFolderAreRefusedAndTheProgramRunsOn)
{
    QDir().mkpath(folder.QPath() + "evil");
    QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureDevice.so"), folder.QPath() + "evil/fake.so");
    QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureDevice.so"), folder.QPath() + "Outside.so");
    const QString absolute = folder.QPath() + "evil/fake.so";
    folder.Write("plant.xpr", (R"(<Package>
  <Load>
    <Port><FILE>FixturePort.dll</FILE><DID>3</DID></Port>
    <A><FILE>../evil/fake.so</FILE><DID>4</DID><PID>3</PID></A>
    <B><FILE>)" + absolute + R"(</FILE><DID>5</DID><PID>3</PID></B>
    <C><FILE>Outside.so</FILE><DID>6</DID><PID>3</PID></C>
  </Load>
  <SetUI Caption="Plant Monitor" MySystemNodeHideSelection="0"/>
</Package>)").toUtf8());
    auto w = Start({folder.QPath() + "plant.xpr"});
    ASSERT_NE(w->Package, nullptr);
    EXPECT_EQ(w->ExitStatus, 0);
    const QString file = folder.QPath() + "plant.xpr";
    for (const QString& line :
         {file + " : entry \"../evil/fake.so\" refused, a path that leaves the plug-in folder",
          file + " : entry \"" + absolute + "\" refused, an absolute path",
          file + " : entry \"Outside.so\" refused, no such file in the plug-in folder " + folder.QPath() + "Plugin/"})
        EXPECT_TRUE(HasMessage(*w, line)) << line.toStdString();
    const auto nodes = w->MySystem->Tree.AllNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->Link->Instance, w->MySystem->Manager->GetPinzByID(3));
    EXPECT_EQ(w->MySystem->Manager->GetPinzByID(4), nullptr);
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(w->isVisible());
}

// A package that cannot be read ends the program with a non-zero status, and not before the
// operator has read why: in a box that stays until answered, or on standard error without a
// screen.
TEST_F(MainWindowTest, APackageThatCannotBeReadSaysWhyThenTheProgramEndsAsFailed)
{
    std::string noCaption = R"(<Package><Load/><SetUI MySystemNodeHideSelection="1"/></Package>)";
    folder.Write("broken.xpr", "<Package><Load>");
    folder.Write("nocaption.xpr", QByteArray::fromStdString(noCaption));
    struct Case {
        const char* File;
        bool Screen;
        const char* Why;  // a piece of the reason
    };
    for (const Case c : {Case{"broken.xpr", true, "broken.xpr : "}, Case{"nocaption.xpr", true, "\"Caption\" missing"},
                         Case{"nocaption.xpr", false, "\"Caption\" missing"}}) {
        SCOPED_TRACE(std::string(c.File) + (c.Screen ? " on a screen" : " without a screen"));
        const QString path = folder.QPath() + c.File;
        auto w = std::make_unique<TfrmMain>(QStringList{path});
        w->HasScreen = c.Screen;
        QStringList boxes;
        std::function<void()> answer;
        w->ShowStayingNotify = [&](const QString& text, std::function<void()> answered) {
            boxes << text;
            answer = std::move(answered);
        };
        testing::internal::CaptureStderr();
        w->show();
        if (c.Screen) {
            ASSERT_TRUE(apptest::WaitFor([&] { return !boxes.isEmpty(); }, 60000));
            testing::internal::GetCapturedStderr();
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].startsWith("XPR Load error : " + path + "\n")) << boxes[0].toStdString();
            EXPECT_TRUE(boxes[0].contains(c.Why)) << boxes[0].toStdString();
            // Nothing closes the window while the box waits for its answer.
            apptest::WaitFor([] { return false; }, 300);
            EXPECT_TRUE(w->isVisible());
            answer();
        }
        ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); }, 60000));
        if (!c.Screen) {
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("XPR Load error : " + path.toStdString()), std::string::npos) << err;
            EXPECT_NE(err.find(c.Why), std::string::npos) << err;
            EXPECT_TRUE(boxes.isEmpty());
        }
        EXPECT_EQ(w->ExitStatus, 2);
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(w->Package, nullptr);
    }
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
    guard.start(60000);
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
