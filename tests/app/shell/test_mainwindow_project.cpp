// Projects and the operator's commands in the main window: new, open, save, connect, run, screens.
#include "MainWindowTestSupport.h"
#include "FormRUI.h"
#include "MemoryRoom.h"
#include "ScopedEnv.h"
#include <QLabel>

#include <QScrollBar>

using namespace shelltest;

namespace {

// A screen element of a project's UI list, in the first workspace.
std::string ScreenUi(int id, const char* caption, int left)
{
    return "<UI TabIndex=\"0\"><ID>" + std::to_string(id) + "</ID><Caption>" + caption +
           "</Caption><Height>200</Height><Width>200</Width><Left>" + std::to_string(left) + "</Left><Top>0</Top></UI>";
}

// Copies the built screen libraries into the program folder's plug-ins.
::testing::AssertionResult InstallScreenLibraries(apptest::TProgramFolder& folder, std::initializer_list<const char*> files)
{
    for (const char* f : files)
        if (!folder.AddProgramLibrary(QStringLiteral("Plugin/") + f))
            return ::testing::AssertionFailure() << f << " not copied";
    return ::testing::AssertionSuccess();
}

// A change, then Save with the save window cancelled: the names the window proposed.
std::vector<QString> NamesAskedByASave(vqx::app::TfrmMain& w)
{
    std::vector<QString> asked;
    w.AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString& name, auto done) {
        asked.push_back(name);
        done(QString());
    };
    w.SetModified();
    w.findChild<QAction*>("actProjectSave")->trigger();
    w.AskSaveFileName = nullptr;
    return asked;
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
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !w->Project->findChild<vqx::app::TfrmDataDir*>("TfrmDataDir"); }, 60000))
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
        // A panel line of what the project lacks; it then opens without its file name.
        const char* Lacks = nullptr;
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
        {"UI of an unknown type", project("", "<UI TabIndex=\"0\"><ID>9999</ID></UI>"), true, {}, 0, nullptr,
         "Screen \"screen 9999\" (type 9999) could not be opened: no installed plug-in reads it"},
        {"malformed XML", QByteArray("<Veltrisan><Project><General>"), false, {}, 0, nullptr},
    };
    const int traceFd = vqxtest::BindOwnTraceSocket(60000);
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
        if (c.Lacks) {
            EXPECT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, c.Lacks); }));
            EXPECT_EQ(w->windowTitle(), "Veltrisan");
        } else {
            EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
        }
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
    SetFixtureSwitch(port, kSetOpenAhead, true);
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

    SetFixtureSwitch(port, kAnswerOpen, true);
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
    SetFixtureSwitch(port, kAnswerOpen, true);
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
    // Enabled by the settle timer (seconds) of the log the disconnect ended.
    ASSERT_TRUE(apptest::WaitFor([&] { return log->isEnabled(); }, 60000));
    from = NowNs();
    w->OnScheduleLog(true, std::string());
    ASSERT_TRUE(apptest::WaitFor([&] { return Timeline(all, list, from).size() == 2; }));
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"DAQList:StartLogSave1", "FixtureAddon:Log1"}));
    from = NowNs();
    w->OnScheduleLog(false, "Night");
    ASSERT_TRUE(apptest::WaitFor([&] { return Timeline(all, list, from).size() == 2; }));
    EXPECT_EQ(Timeline(all, list, from), (std::vector<std::string>{"DAQList:StartLogSave0", "FixtureAddon:Log0"}));
    // The log's settle timer (seconds) enables the command again; a loaded machine may take long.
    ASSERT_TRUE(apptest::WaitFor([&] { return log->isEnabled(); }, 60000));

    // Run and stop without the disconnect: the view stops before acquisition, the time tool last.
    from = NowNs();
    run->trigger();
    EXPECT_EQ(Timeline(all, list, from),
              (std::vector<std::string>{"FixturePin:DAQStop1", "FixtureScreen:DAQStop1", "DAQList:SetDAQRun0",
                                        "FixturePin:DAQStop0", "FixtureAddon:DAQStop1"}));
    EXPECT_TRUE(HasMessage(*w, "Stop Run!"));
    connectAct->trigger();
}

// A screen or a device whose run cannot start (its thread could not start) refuses it: the
// panel names it, and Run shows only what really runs.
TEST_F(ProjectTest, AScreenOrDeviceThatRefusesItsRunIsNamedAndRunShowsWhatRuns)
{
    constexpr int kSetRunRefused = 11;
    struct Case {
        const char* name;
        bool screenRefuses, pinRefuses;
        bool runChecked;
    } const cases[] = {
        {"screen refuses", true, false, true},
        {"device refuses", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeDAQList list;
        auto w = Start();
        w->DAQLink = &list;
        TPinzVqx* pin = AddPin(*w);
        ASSERT_NE(pin, nullptr);
        TPinzVqx* screen = AddScreen(*w);
        ASSERT_NE(screen, nullptr);
        SetFixtureSwitch(screen, kSetRunRefused, c.screenRefuses);
        SetFixtureSwitch(pin, kSetRunRefused, c.pinRefuses);
        QAction* run = w->findChild<QAction*>("actDAQRun");
        QAction* connectAct = ConnectProject(*w);
        ASSERT_FALSE(HasFailure());
        run->trigger();
        EXPECT_EQ(run->isChecked(), c.runChecked);
        const QString screenLine = "Screen " + QString::fromUtf8(screen->GetName()) + " did not start its run";
        const QString deviceLine = "Device " + QString::fromUtf8(pin->GetName()) + " did not start its run";
        EXPECT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, c.screenRefuses ? screenLine : deviceLine); }));
        EXPECT_FALSE(HasMessage(*w, c.screenRefuses ? deviceLine : screenLine));
        EXPECT_EQ(HasMessage(*w, "Start Run!"), c.runChecked);
        if (run->isChecked())
            run->trigger();
        connectAct->trigger();
    }
}

// Run while a device reads all its parameters: its acquisition waits for the read, and so does the
// run: the panel says it waits, and no screen is asked to run (a screen whose samples are not there
// yet is no refusal) and nothing says "Start Run!" meanwhile. The device's answer at the read's end
// decides: it runs, and the run starts (a screen that does not start then is named as refused), or
// a unit refused (the device named it), and Run goes off without "Start Run!".
TEST_F(ProjectTest, ARunHeldByAReadStartsOnlyWhenTheReadEndsAndTheDeviceRuns)
{
    constexpr int kSetBusy = 3;
    constexpr int kSetRunRefused = 11;
    const struct {
        const char* name;
        bool deviceRuns;
        bool screenRefuses;  // after the read
    } cases[] = {{"starts when the read ends", true, false},
                 {"a screen truly fails", true, true},
                 {"a unit refuses at the read's end", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeDAQList list;
        auto w = Start();
        w->DAQLink = &list;
        TPinzVqx* pin = AddPin(*w);
        ASSERT_NE(pin, nullptr);
        TPinzVqx* screen = AddScreen(*w);
        ASSERT_NE(screen, nullptr);
        QAction* run = w->findChild<QAction*>("actDAQRun");
        QAction* log = w->findChild<QAction*>("actDAQLog");
        QAction* connectAct = ConnectProject(*w);
        ASSERT_FALSE(HasFailure());
        SetFixtureSwitch(pin, kSetBusy, true);         // a read of all parameters runs
        SetFixtureSwitch(screen, kSetRunRefused, true);  // its map is not made yet
        run->trigger();
        EXPECT_TRUE(run->isChecked());
        EXPECT_FALSE(log->isEnabled()) << "no log of a run not started";
        const QString name = QString::fromUtf8(screen->GetName());
        const QString refused = "Screen " + name + " did not start its run";
        EXPECT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, w->MainText(83)); }));
        w->Status(2, "during the read");
        ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "during the read"); }));
        EXPECT_FALSE(HasMessage(*w, refused));
        EXPECT_FALSE(HasMessage(*w, "Screen " + name + " waits for the read to end")) << "no screen was asked";
        EXPECT_FALSE(HasMessage(*w, "Start Run!"));

        // The read ends: the device runs or refuses, and raises its event.
        SetFixtureSwitch(pin, kSetBusy, false);
        SetFixtureSwitch(screen, kSetRunRefused, c.screenRefuses);
        ASSERT_TRUE(bool(w->MySystem->Editor->OnRunRestart));
        w->MySystem->Editor->OnRunRestart(c.deviceRuns);
        // Lines reach the panel in their order: one sent after the end shows what came before it.
        w->Status(2, "after the read");
        ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "after the read"); }));
        EXPECT_EQ(HasMessage(*w, refused), c.screenRefuses);
        EXPECT_EQ(HasMessage(*w, "Start Run!"), c.deviceRuns);
        EXPECT_EQ(run->isChecked(), c.deviceRuns);
        EXPECT_EQ(log->isEnabled(), c.deviceRuns);
        if (run->isChecked())
            run->trigger();
        connectAct->trigger();
    }
}

TEST_F(ProjectTest, AFailedConnectIsOfflineAtOnceAndSaysDisconnectLater)
{
    auto w = Start();
    TPinzVqx* pin = AddPin(*w);
    ASSERT_NE(pin, nullptr);
    SetFixtureSwitch(pin, kSetConnectResult, false);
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

namespace {

// Saves the window's project at path with run mode 3: connect, run and log once it opens.
::testing::AssertionResult SaveConnectRunAndLogProject(TfrmMain& w, const QString& path)
{
    TPropValue* row = w.Project->Rows.Items[12];
    row->ItemIndex = 3;
    w.Project->OnPropertyChange(row, 12, pctSelect, nullptr);
    w.AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) { done(path); };
    bool saved = false;
    w.SaveProject([&](bool ok) { saved = ok; });
    return saved ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "not saved: " << path.toStdString();
}

}  // namespace

TEST_F(ProjectTest, RunModeThreeConnectsRunsAndLogsEachAfterThePrevious)
{
    const QString path = folder.QPath() + "auto.dqp";
    ASSERT_TRUE(SaveConnectRunAndLogProject(*Start(), path));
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
    // Cmd74: whether a read of all parameters holds its acquisition, asked once it ran.
    EXPECT_EQ(ReadLog(pin, kCallLog), "SetParent,Connect,DAQRun0,Cmd74,DAQRun1");
    ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Log Start"); }));
    w->findChild<QAction*>("actConnect")->trigger();
}

// An end that comes right after a step of the run mode (a signal's unattended end, the operator's
// close or Disconnect) ends the mode there: nothing it had still to start starts, not even while
// the close's disconnect settles for a second. The end is made the moment the step is done, before
// the event loop turns again.
TEST_F(ProjectTest, AnEndRightAfterARunModeStepStartsNoLaterStep)
{
    const QString path = folder.QPath() + "auto.dqp";
    ASSERT_TRUE(SaveConnectRunAndLogProject(*Start(), path));
    struct TCase {
        const char* Name;
        std::function<void(TfrmMain&)> End;
        bool Closes;
    } const ends[] = {
        {"SIGTERM", [](TfrmMain& w) { w.EndUnattended("SIGTERM"); }, true},
        {"a close", [](TfrmMain& w) { w.close(); }, true},
        {"Disconnect", [](TfrmMain& w) { w.findChild<QAction*>("actConnect")->trigger(); }, false},
    };
    for (const TCase& c : ends) {
        for (const bool afterRun : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (afterRun ? " after the run step" : " after the connect step"));
            TFakeDAQList list;  // outlives the window that holds it
            auto w = Start();
            w->DAQLink = &list;
            w->OpenProjectFile(path);
            ASSERT_NE(AddPin(*w), nullptr);
            bool ended = false;
            const auto endAt = [&](int step) {
                if (ended || w->RunControl->RunModeStep != step)
                    return;
                ended = true;
                c.End(*w);
            };
            // After the connect tick that reached "connected", or the run-mode tick that ran.
            QObject::connect(w->findChild<QTimer*>("TimerConnectStatus"), &QTimer::timeout, w.get(),
                             [&] { if (!afterRun) endAt(1); });
            QObject::connect(w->findChild<QTimer*>("TimerFileOpenDoIt"), &QTimer::timeout, w.get(),
                             [&] { if (afterRun) endAt(2); });
            ASSERT_TRUE(apptest::WaitFor([&] { return ended; }));
            EXPECT_EQ(w->RunControl->RunModeStep, 4);
            if (c.Closes)
                ASSERT_TRUE(apptest::WaitFor([&] { return !w->isVisible(); })) << "the close ended";
            else
                ASSERT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, "Disconnect"); }));
            // Ten times the step's interval beyond the close's own second.
            apptest::WaitFor([] { return false; }, 100);
            // The pin may be gone with the closed project: the list heard every run and log.
            const auto count = [&](const std::string& call) {
                return std::count_if(list.Calls.begin(), list.Calls.end(), [&](const auto& made) { return made.second == call; });
            };
            EXPECT_EQ(count("DAQList:SetDAQRun1"), afterRun ? 1 : 0) << "no run step after the end";
            EXPECT_EQ(count("DAQList:StartLogSave1"), 0) << "no log started";
            EXPECT_FALSE(list.Running);
        }
    }
}

TEST_F(ProjectTest, LogResultsAreReadAndTheCursorAlwaysComesBack)
{
    TFakeDAQList list;  // outlives the window that holds it
    auto w = Start();
    w->DAQLink = &list;
    ASSERT_NE(AddPin(*w), nullptr);
    QAction* connectAct = ConnectProject(*w);
    ASSERT_FALSE(HasFailure());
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
    EXPECT_EQ(w->Project->CaptionEdit->text(), "     Run UI");
    // The first screen of a workspace: nothing is focused and the grid keeps no rows of it.
    const TPropList* rowsOfA = a->PropList;
    w->findChild<QToolButton*>("btnDel")->click();
    EXPECT_EQ(w->RunUI->RunList.Count, 0);
    EXPECT_EQ(w->RunUI->Selected(), nullptr);
    EXPECT_NE(grid->GetSourceList(), rowsOfA);
    EXPECT_EQ(grid->Count(), 0);
    EXPECT_EQ(w->Project->CaptionEdit->text(), "") << "no title of a screen that is gone";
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

// The texts of the message boxes on show, run together.
static QString ShownBoxText()
{
    QString text;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
            for (QLabel* l : b->findChildren<QLabel*>())
                text += l->text();
    return text;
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

// Tile gives every screen at least its least size and lays none over another: a line of
// windows that does not fit the workspace makes it scroll. The least heights are those of a line
// graph with one, four and sixteen digital tags.
TEST_F(ProjectTest, TileKeepsEveryLeastSizeAndLaysNoWindowOverAnother)
{
    struct Case {
        const char* what;
        int screens;
        int leastHeight;  // of the third screen; 0: none of its own
    };
    const Case cases[] = {
        {"six, one digital tag", 6, 270},
        {"six, four digital tags", 6, 600},
        {"six, sixteen digital tags", 6, 1200},
        {"twenty-four", 24, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = Start();
        w->resize(1600, 1000);
        QCoreApplication::processEvents();
        for (int i = 0; i < c.screens; ++i)
            ASSERT_NE(AddScreen(*w), nullptr);
        TScrollBox* box = w->WorkSpaces->GetBox(0);
        const QList<QWidget*> windows = box->Canvas()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(windows.size(), c.screens);
        // Every screen window is at least as large as the fixture's least; the third one as a
        // line graph with digital tags.
        for (QWidget* s : windows)
            s->setMinimumSize(204, 150);
        windows[2]->setMinimumSize(204, c.leastHeight);
        for (const char* action : {"actVertAlign", "actHorizAlign"}) {
            SCOPED_TRACE(action);
            w->findChild<QAction*>(action)->trigger();
            QCoreApplication::processEvents();
            for (int i = 0; i < c.screens; ++i) {
                const QRect r = windows[i]->geometry();
                EXPECT_GE(r.width(), windows[i]->minimumWidth()) << i;
                EXPECT_GE(r.height(), windows[i]->minimumHeight()) << i;
                EXPECT_GE(r.left(), 0) << i;
                EXPECT_GE(r.top(), 0) << i;
                // The scroll range holds every window.
                EXPECT_TRUE(box->Canvas()->rect().contains(r)) << i;
                for (int j = i + 1; j < c.screens; ++j)
                    EXPECT_FALSE(r.intersects(windows[j]->geometry())) << i << " / " << j;
            }
            // The scroll range is no larger than the windows need, once the scroll bars settled.
            int right = 0, bottom = 0;
            for (QWidget* s : windows) {
                right = std::max(right, s->x() + s->width());
                bottom = std::max(bottom, s->y() + s->height());
            }
            EXPECT_EQ(box->Canvas()->width(), std::max(right, box->viewport()->width()));
            EXPECT_EQ(box->Canvas()->height(), std::max(bottom, box->viewport()->height()));
        }
        // Beyond the workspace's height the box scrolls to the lowest window.
        if (c.leastHeight > box->viewport()->height()) {
            EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
        }
    }
}

// Where every window fits, Tile is the plain grid: five windows tiled vertically stand in
// columns of 2, 2 and 1, the last one as tall as the area; horizontally in rows of 2, 2 and 1,
// the last one as wide as the area. The area is the box less 5 pixels each way.
TEST_F(ProjectTest, TileOfWindowsThatFitIsThePlainGrid)
{
    auto w = Start();
    w->resize(1600, 1000);
    QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(AddScreen(*w), nullptr);
    TScrollBox* box = w->WorkSpaces->GetBox(0);
    const QList<QWidget*> windows = box->Canvas()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(windows.size(), 5);
    for (QWidget* s : windows)
        s->setMinimumSize(50, 50);
    const int W = box->width() - 5, H = box->height() - 5;
    w->findChild<QAction*>("actVertAlign")->trigger();
    const int cw = W / 3, rh = H / 2;
    const QRect columns[] = {{0, 0, cw, rh},      {0, rh, cw, rh},      {cw, 0, cw, rh},
                             {cw, rh, cw, rh},    {2 * cw, 0, cw, H}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(windows[i]->geometry(), columns[i]) << i;
    w->findChild<QAction*>("actHorizAlign")->trigger();
    const int rw = W / 2, ch = H / 3;
    const QRect rows[] = {{0, 0, rw, ch},      {rw, 0, rw, ch},      {0, ch, rw, ch},
                          {rw, ch, rw, ch},    {0, 2 * ch, W, ch}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(windows[i]->geometry(), rows[i]) << i;
}

// A screen stored minimised (Align 1) and then tiled is a normal window where Tile put it: the
// project writes it as such.
TEST_F(MainWindowTest, ATiledScreenIsSavedAsANormalWindow)
{
    ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
    for (const char* align : {"1", "2"}) {
        SCOPED_TRACE(align);
        folder.Write("kept.dqp", "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>"
                                 "Main</WorkSpace></WorkSpace><UIList><UI TabIndex=\"0\"><ID>1002</ID><Caption>Trend"
                                 "</Caption><Align>" + QByteArray(align) + "</Align><Height>300</Height><Width>400"
                                 "</Width><Left>20</Left><Top>30</Top></UI></UIList><Layout/></Project></Veltrisan>");
        const QString path = folder.QPath() + "kept.dqp";
        auto w = Start({path});
        ASSERT_EQ(w->Project->Screens().size(), 1u);
        w->findChild<QAction*>("actHorizAlign")->trigger();
        w->findChild<QAction*>("actProjectSave")->trigger();
        QCoreApplication::processEvents();
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(path.toStdString().c_str()));
        EXPECT_STREQ(doc.select_node("//UI/Align").node().text().get(), "0");
        EXPECT_STREQ(doc.select_node("//UI/Left").node().text().get(), "0");
        EXPECT_STREQ(doc.select_node("//UI/Top").node().text().get(), "0");
    }
}

// A maximised line graph whose least height grows above a low workspace (digital tags added)
// stays maximised: the workspace scrolls to hold it, and the project keeps it maximised.
TEST_F(MainWindowTest, AMaximisedScreenThatOutgrowsTheWorkspaceStaysMaximised)
{
    ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
    folder.Write("low.dqp", "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main"
                            "</WorkSpace></WorkSpace><UIList><UI TabIndex=\"0\"><ID>1002</ID><Caption>Trend</Caption>"
                            "<Align>2</Align><Height>300</Height><Width>400</Width><Left>20</Left><Top>30</Top>"
                            "<LeftMin>0.00</LeftMin><LeftMax>10.00</LeftMax></UI></UIList><Layout/></Project>"
                            "</Veltrisan>");
    const QString path = folder.QPath() + "low.dqp";
    auto w = Start({path});
    w->resize(1000, 560);
    QCoreApplication::processEvents();
    TScrollBox* box = w->WorkSpaces->GetBox(0);
    TFormRUI* screen = nullptr;
    for (QWidget* c : box->Canvas()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->inherits("TFormRUI"))
            screen = static_cast<TFormRUI*>(c);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->Maximized);
    // What four digital tags make of the line graph's least height.
    const int least = box->viewport()->height() + 300;
    screen->setMinimumSize(204, least);
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->Maximized);
    EXPECT_EQ(screen->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(screen->height(), least);
    EXPECT_GE(box->Canvas()->height(), least);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    w->findChild<QAction*>("actProjectSave")->trigger();
    QCoreApplication::processEvents();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.toStdString().c_str()));
    EXPECT_STREQ(doc.select_node("//UI/Align").node().text().get(), "2");
    // The bounds restored by the operator's next maximise command are the stored ones.
    EXPECT_STREQ(doc.select_node("//UI/Left").node().text().get(), "20");
    EXPECT_STREQ(doc.select_node("//UI/Height").node().text().get(), "300");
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
    ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
    folder.Write("graph.dqp", "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main"
                              "</WorkSpace></WorkSpace><UIList><UI TabIndex=\"0\"><ID>1002</ID><Caption>Trend</Caption>"
                              "<LeftMin>0.00</LeftMin><LeftMax>10.00</LeftMax></UI></UIList><Layout/></Project></Veltrisan>");
    auto w = Start();
    w->OpenProjectFile(folder.QPath() + "graph.dqp");
    ASSERT_EQ(w->Project->Screens().size(), 1u);
    EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + folder.QPath() + "graph.dqp]");
}

// Projects saved when their line graphs' least sizes were smaller: one or two graphs grow as they
// are read, before or after the others are placed. Opened by both roads, the windows lie clear of
// each other, each at least as large as it was saved.
TEST_F(MainWindowTest, AProjectWhoseScreensGrowOnLoadOpensWithNoWindowOverAnother)
{
    ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
    const auto ui = [](const QRect& r, int tab) {
        return "<UI TabIndex=\"" + std::to_string(tab) + "\"><ID>1002</ID><Caption>Trend</Caption><Height>" +
               std::to_string(r.height()) + "</Height><Width>" + std::to_string(r.width()) + "</Width><Left>" + std::to_string(r.left()) +
               "</Left><Top>" + std::to_string(r.top()) + "</Top><LeftMin>0.00</LeftMin><LeftMax>10.00</LeftMax></UI>";
    };
    struct TCase {
        const char* Name;
        std::vector<QRect> Saved;  // clear of each other; those 100 high or less grow
        int Tab = 0;               // 1: a second workspace, behind the first while the project is read
    };
    const TCase cases[] = {
        {"the first of three grows", {{0, 0, 40, 40}, {40, 0, 400, 300}, {0, 300, 440, 300}}},
        {"two stacked grow over a third below", {{0, 0, 40, 40}, {0, 40, 40, 40}, {0, 80, 440, 300}}},
        {"two side by side grow over a third beside", {{0, 0, 40, 40}, {40, 0, 40, 40}, {80, 0, 400, 300}}},
        {"two stacked grow less than their height over a third",
         {{0, 0, 300, 100}, {0, 100, 300, 100}, {0, 200, 440, 300}}},
        {"two stacked grow over a third in a workspace behind the first",
         {{0, 0, 300, 100}, {0, 100, 300, 100}, {0, 200, 440, 300}}, 1},
    };
    for (const TCase& c : cases) {
        std::string project = "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"" +
                              std::to_string(c.Tab + 1) + "\"><WorkSpace>Main</WorkSpace>" +
                              (c.Tab ? "<WorkSpace>Second</WorkSpace>" : "") + "</WorkSpace><UIList>";
        for (const QRect& r : c.Saved)
            project += ui(r, c.Tab);
        project += "</UIList><Layout/></Project></Veltrisan>";
        folder.Write("grow.dqp", QByteArray::fromStdString(project));
        const QString path = folder.QPath() + "grow.dqp";
        for (const bool commandLine : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (commandLine ? ", command line" : ", File > Open"));
            auto w = commandLine ? Start({path}) : Start();
            if (!commandLine)
                w->OpenProjectFile(path);
            QCoreApplication::processEvents();
            ASSERT_EQ(w->Project->Screens().size(), c.Saved.size());
            std::vector<QRect> taken;
            ASSERT_NE(w->WorkSpaces->GetBox(c.Tab), nullptr);
            for (QWidget* s : w->WorkSpaces->GetBox(c.Tab)->Canvas()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (s->inherits("TFormRUI"))
                    taken.push_back(s->geometry());
            ASSERT_EQ(taken.size(), c.Saved.size());
            for (size_t i = 0; i < taken.size(); ++i) {
                EXPECT_GE(taken[i].width(), c.Saved[i].width());
                EXPECT_GE(taken[i].height(), c.Saved[i].height());
                if (c.Saved[i].height() <= 100) {
                    EXPECT_TRUE(taken[i].width() > c.Saved[i].width() || taken[i].height() > c.Saved[i].height())
                        << "screen " << i << " grew to its least size";
                }
                for (size_t j = i + 1; j < taken.size(); ++j)
                    EXPECT_FALSE(taken[i].intersects(taken[j]))
                        << "windows " << i << " and " << j << ": " << taken[i].x() << "," << taken[i].y() << " "
                        << taken[i].width() << "x" << taken[i].height() << " and " << taken[j].x() << ","
                        << taken[j].y() << " " << taken[j].width() << "x" << taken[j].height();
            }
            w->Projects->Modified = false;
        }
    }
}

// A project holding a maximised screen opens unmodified by every road: given on the command line
// (as the run script starts the program) and through File > Open. The workspace changing size
// afterwards is no change of the operator's; Tile is, and the screen stays where Tile put it.
TEST_F(MainWindowTest, AProjectWithAMaximisedScreenOpensUnmodifiedByEveryRoad)
{
    ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
    folder.Write("max.dqp", "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main"
                            "</WorkSpace></WorkSpace><UIList><UI TabIndex=\"0\"><ID>1002</ID><Caption>Trend</Caption>"
                            "<Align>2</Align><Height>300</Height><Width>400</Width><Left>20</Left><Top>30</Top>"
                            "<LeftMin>0.00</LeftMin><LeftMax>10.00</LeftMax></UI></UIList><Layout/></Project>"
                            "</Veltrisan>");
    const QString path = folder.QPath() + "max.dqp";
    for (const bool commandLine : {true, false}) {
        SCOPED_TRACE(commandLine ? "command line" : "File > Open");
        auto w = commandLine ? Start({path}) : Start();
        if (!commandLine)
            w->OpenProjectFile(path);
        QCoreApplication::processEvents();
        ASSERT_EQ(w->Project->Screens().size(), 1u);
        QWidget* screen = nullptr;
        for (QWidget* c : w->WorkSpaces->GetBox(0)->Canvas()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->inherits("TFormRUI"))
                screen = c;
        ASSERT_NE(screen, nullptr);
        QWidget* view = w->WorkSpaces->GetBox(0)->viewport();
        EXPECT_EQ(screen->geometry(), QRect(0, 0, view->width() - 5, view->height() - 5));
        EXPECT_FALSE(w->Projects->Modified);
        EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");

        // The window manager or the operator gives the main window another size: the screen
        // follows the workspace, and the project is as it was read.
        w->resize(1400, 900);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->geometry(), QRect(0, 0, view->width() - 5, view->height() - 5));
        EXPECT_FALSE(w->Projects->Modified);

        w->findChild<QAction*>("actHorizAlign")->trigger();
        EXPECT_TRUE(w->Projects->Modified);
        const QRect tiled = screen->geometry();
        w->resize(1100, 760);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->geometry(), tiled);
        w->Projects->Modified = false;
    }
}

// Moving or resizing any screen window is a change of the project; a window moved out of reach
// comes back to where its edge can be caught.
TEST_F(MainWindowTest, ScreenMovesMarkTheProjectAndStayWithinReach)
{
    ASSERT_TRUE(InstallScreenLibraries(folder, {"VqxRgraph.rpu", "Vqxgrid.rpu", "VqxpanelSwf.rpu"}));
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

// A file window without a usable folder (a new project's log, a first start) opens in the
// documents folder, or home without one, and a name typed there is taken there, never in "/".
TEST_F(MainWindowTest, AFileWindowWithoutAFolderOpensInTheDocumentsFolder)
{
    const QString home = folder.QPath() + "home";
    ASSERT_TRUE(QDir().mkpath(home + "/Documents"));
    const vqxtest::TScopedEnv homeSet("HOME", home.toLocal8Bit());
    const vqxtest::TScopedEnv configGone("XDG_CONFIG_HOME", std::nullopt);
    auto w = Start();

    struct Case {
        QString Dir;
        bool Documents;  // the documents folder exists
        QString Expected;
    };
    const Case cases[] = {
        {"", true, home + "/Documents"},
        {folder.QPath() + "gone", true, home + "/Documents"},
        {folder.QPath() + "gone", false, home},
        {folder.QPath() + "Data", false, folder.QPath() + "Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dir.toStdString());
        if (!c.Documents) {
            ASSERT_TRUE(QDir(home + "/Documents").removeRecursively());
        }
        ASSERT_TRUE(c.Dir.isEmpty() || c.Dir.endsWith("gone") || QDir().mkpath(c.Dir));
        QString answer = "<none>";
        w->AskSaveFileName("Save", "DAQ Data File(*.ddf)|*.ddf", c.Dir, "noname",
                           [&](const QString& chosen) { answer = chosen; });
        QFileDialog* d = vqxtest::WaitForFileWindow();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->directory().absolutePath().toStdString(), c.Expected.toStdString());
        ASSERT_EQ(vqxtest::TypeNameInFileWindow(d, "night"), "");
        ASSERT_TRUE(apptest::WaitFor([&] { return answer != "<none>"; }));
        EXPECT_EQ(answer.toStdString(), (c.Expected + "/night.ddf").toStdString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(apptest::WaitFor([] { return vqxtest::ShownFileWindow() == nullptr; }));
    }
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

// A project load that runs out of memory while a screen is made or wired: that screen alone stays
// out, whole (no instance, window or tree row of it is left), one box names it, and the others
// load and close cleanly. Under AddressSanitizer a child freed twice or a leaked library object
// ends the test.
TEST_F(MainWindowTest, AScreenThatRunsOutOfMemoryOnLoadIsRefusedAndTheOthersOpen)
{
    ASSERT_TRUE(InstallScreenLibraries(folder, {"VqxRgraph.rpu", "Vqxgrid.rpu", "VqxpanelSwf.rpu"}));
    const std::string project =
        "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"2\"><WorkSpace>Main</WorkSpace>"
        "<WorkSpace>Line 2</WorkSpace></WorkSpace><UIList>" +
        ScreenUi(1002, "Trend", 0) + ScreenUi(1014, "Plant panel", 210) + ScreenUi(1015, "Table", 420) +
        "</UIList><Layout/></Project></Veltrisan>";
    folder.Write("oom.dqp", QByteArray::fromStdString(project));
    const QString path = folder.QPath() + "oom.dqp";

    struct Case {
        const char* Fault;  // where the allocation fails; empty: the room check refuses
        std::vector<std::string> Refused;  // screens
        bool SecondWorkspace = true;
    };
    const Case cases[] = {
        {"WireScreen:0", {"Trend"}},
        {"WireScreen:1", {"Plant panel"}},
        {"WireScreen:2", {"Table"}},
        {"ValueList:0", {"Trend"}},
        {"ValueList:1", {"Plant panel"}},
        {"ValueList:2", {"Table"}},
        {"", {"Trend", "Plant panel", "Table"}, false},
    };
    const auto boxTexts = [] {
        QStringList out;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
                for (QLabel* l : b->findChildren<QLabel*>())
                    if (!l->text().isEmpty())
                        out << l->text();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.Fault ? c.Fault : "no room");
        auto w = Start();
        ASSERT_TRUE(boxTexts().isEmpty());
        if (*c.Fault)
            qputenv("VQX_FAULT_AT", c.Fault);
        else
            vqx::SetMemoryRoom(4LL << 20);
        w->OpenProjectFile(path);
        vqx::SetMemoryRoom(-1);
        EXPECT_FALSE(qEnvironmentVariableIsSet("VQX_FAULT_AT")) << "the fault was reached";
        qunsetenv("VQX_FAULT_AT");
        QCoreApplication::processEvents();

        // The others are in the tree, in the run list and on the canvas; the refused one nowhere.
        const size_t opened = 3 - c.Refused.size();
        EXPECT_EQ(w->Project->Screens().size(), opened);
        EXPECT_EQ(w->RunUI->RunList.Count, int(opened));
        int windows = 0;
        for (QWidget* child : w->WorkSpaces->GetBox(0)->Canvas()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            windows += child->inherits("TFormRUI") ? 1 : 0;
        EXPECT_EQ(windows, int(opened));

        QStringList told;
        ASSERT_TRUE(apptest::WaitFor([&] { return !(told = boxTexts()).isEmpty(); }));
        const QString text = told.join('\n');
        std::vector<std::string> lines;
        for (const std::string& name : c.Refused)
            lines.push_back("Screen \"" + name + "\" could not be opened: out of memory");
        if (!c.SecondWorkspace)
            lines.push_back("Workspace \"Line 2\" could not be opened: out of memory");
        for (const std::string& line : lines)
            EXPECT_TRUE(QString(text).replace("&quot;", "\"").contains(QString::fromStdString(line)))
                << text.toStdString();
        EXPECT_EQ(text.count("could not be opened: out of memory"), int(lines.size())) << text.toStdString();
        EXPECT_EQ(w->WorkSpaces->GetCount(), c.SecondWorkspace ? 2 : 1);

        // The project holds less than its file: it keeps no file name, so a change's Save asks
        // for a new one and the file stays as it was.
        const QByteArray onDisk = folder.Read("oom.dqp");
        EXPECT_EQ(w->ProjectFile->FileName(), "");
        EXPECT_EQ(w->windowTitle(), "Veltrisan");
        EXPECT_TRUE(HasMessage(*w, "Project opened in part, without its file name : " + path +
                                     " : out of memory; a Save asks for a new name"));
        EXPECT_EQ(NamesAskedByASave(*w), std::vector<QString>{QString()});
        EXPECT_EQ(folder.Read("oom.dqp"), onDisk);

        // The project closes with what it has, and the next load opens every screen.
        w->Projects->Modified = false;
        w->OpenProjectFile(path);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->Project->Screens().size(), 3u);
        EXPECT_EQ(w->RunUI->RunList.Count, 3);
        w->Projects->Modified = false;
        EXPECT_TRUE(Close(*w));
    }
}

// A project made where more plug-ins were installed: each screen or device-tree node whose library
// is not installed here is named in the panel, the rest opens, and the project keeps no file name,
// so that a Save asks for one and never writes the smaller project over the file.
TEST_F(MainWindowTest, ElementsNoInstalledLibraryReadsAreNamedAndTheFileIsNotSavedOver)
{
    ASSERT_TRUE(InstallScreenLibraries(folder, {"Vqxgrid.rpu", "VqxpanelSwf.rpu"}));
    const std::string foreignNode =
        "<Node ID=\"9917\" PID=\"-1\" DID=\"4\"><Property File=\"meter.xml\"/>"
        "<Node ID=\"9918\" PID=\"4\" DID=\"5\"><Property/></Node></Node>";
    const std::string nodeLine = "Device tree node 4 (type 9917, meter.xml) and the nodes below it could not be "
                                 "opened: no installed plug-in reads it";
    const std::string screenLine = "Screen \"Trend\" (type 1002) could not be opened: no installed plug-in reads it";
    struct Case {
        const char* Name;
        bool GraphInstalled;  // the line graph's library
        bool ForeignNode;
        std::vector<std::string> Lines;
        size_t Screens;
    };
    const Case cases[] = {
        {"a screen's library missing", false, false, {screenLine}, 2},
        {"a node's plug-in missing", true, true, {nodeLine}, 3},
        {"both", false, true, {screenLine, nodeLine}, 2},
        {"everything installed", true, false, {}, 3},
    };
    const QString graph = folder.QPath() + "Plugin/VqxRgraph.rpu";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(graph);
        if (c.GraphInstalled) {
            ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
        }
        const std::string project = "<Veltrisan><Project><General/><System>" +
                                    std::string(c.ForeignNode ? foreignNode : "") +
                                    "</System><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main</WorkSpace></WorkSpace><UIList>" +
                                    ScreenUi(1002, "Trend", 0) + ScreenUi(1014, "Plant panel", 210) + ScreenUi(1015, "Table", 420) +
                                    "</UIList><Layout/></Project></Veltrisan>";
        folder.Write("made_elsewhere.dqp", QByteArray::fromStdString(project));
        const QString path = folder.QPath() + "made_elsewhere.dqp";
        const QByteArray onDisk = folder.Read("made_elsewhere.dqp");

        auto w = Start();
        w->OpenProjectFile(path);
        EXPECT_EQ(w->Project->Screens().size(), c.Screens);
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(apptest::WaitFor([&] { return HasMessage(*w, QString::fromStdString(line)); })) << line;
        const QString partLine = "Project opened in part, without its file name : " + path +
                                 " : a plug-in it names is not installed; a Save asks for a new name";
        if (c.Lines.empty()) {
            EXPECT_EQ(w->ProjectFile->FileName(), path.toStdString());
            EXPECT_EQ(w->windowTitle(), "Veltrisan - [" + path + "]");
            EXPECT_FALSE(HasMessageStarting(*w, "Project opened in part"));
            w->Projects->Modified = false;
            EXPECT_TRUE(Close(*w));
            continue;
        }
        EXPECT_TRUE(HasMessage(*w, partLine));
        EXPECT_EQ(w->ProjectFile->FileName(), "");
        EXPECT_EQ(w->windowTitle(), "Veltrisan");
        EXPECT_EQ(NamesAskedByASave(*w), std::vector<QString>{QString()}) << "the Save asks for a name";
        EXPECT_EQ(folder.Read("made_elsewhere.dqp"), onDisk);
        w->Projects->Modified = false;
        EXPECT_TRUE(Close(*w));
    }
}

// A workspace added from its header menu with too little memory left for its windows is
// refused with the box that names it, as a screen is; with room it is added.
TEST_F(ProjectTest, AWorkspaceAddedWithoutRoomForItsWindowsIsRefusedAndTold)
{
    auto w = Start();
    w->AskName = [](const QString&, const QString&, const QString&, const QString&, const QString&, auto done) {
        done(QString("Line 2"));
    };
    auto* add = w->findChild<QAction*>("AddWorkSpace2");
    vqx::SetMemoryRoom(4LL << 20);
    add->trigger();
    vqx::SetMemoryRoom(-1);
    EXPECT_EQ(w->WorkSpaces->GetCount(), 1);
    EXPECT_FALSE(w->Projects->Modified);
    QString text;
    ASSERT_TRUE(apptest::WaitFor([&] { return !(text = ShownBoxText()).isEmpty(); }));
    EXPECT_TRUE(text.replace("&quot;", "\"").contains("Workspace \"Line 2\" could not be opened: out of memory"))
        << text.toStdString();
    add->trigger();
    EXPECT_EQ(w->WorkSpaces->GetCount(), 2);
    w->Projects->Modified = false;
    EXPECT_TRUE(Close(*w));
}

// A screen added from the screen library that runs out of memory while it is wired: it goes
// whole, the box names it, and the project is as it was.
TEST_F(ProjectTest, AScreenAddedWhenMemoryRunsOutGoesWholeAndIsTold)
{
    auto w = Start();
    ASSERT_NE(AddScreen(*w), nullptr);
    ASSERT_EQ(w->Project->Screens().size(), 1u);
    qputenv("VQX_FAULT_AT", "WireScreen");
    EXPECT_EQ(AddScreen(*w), nullptr);
    EXPECT_FALSE(qEnvironmentVariableIsSet("VQX_FAULT_AT")) << "the fault was reached";
    qunsetenv("VQX_FAULT_AT");
    EXPECT_EQ(w->RunUI->RunList.Count, 1);
    EXPECT_EQ(w->Project->Screens().size(), 1u);
    QString text;
    ASSERT_TRUE(apptest::WaitFor([&] { return !(text = ShownBoxText()).isEmpty(); }));
    EXPECT_TRUE(text.contains("could not be opened: out of memory")) << text.toStdString();
    ASSERT_NE(AddScreen(*w), nullptr) << "the next one is added as ever";
    EXPECT_EQ(w->Project->Screens().size(), 2u);
    w->Projects->Modified = false;
    EXPECT_TRUE(Close(*w));
}
