// A run over the real plug-ins, loaded as the program loads them (the host's plug-in manager), whose
// unit cannot make its sample maps (a full or read-only /dev/shm): the device refuses it.
#include "ChildProcess.h"
#include "OwnMounts.h"
#include "ClsDeviceTree.h"
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "LinkData.h"
#include "PeerProcess.h"
#include "ProgramFolder.h"
#include "TreeRunHost.h"
#include "RunKinds.h"
#include "Tracedaq.h"
#include "WaitFor.h"

#include <pugixml.hpp>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace vqx::app;
using vqx::app::TRunControl;

namespace {

// A program folder of the real plug-ins this build made, with the sample meter's description.
struct TProgram {
    QTemporaryDir Dir;
    std::string Folder;
    TProgram()
    {
        Folder = Dir.path().toStdString() + "/";
        namespace fs = std::filesystem;
        fs::create_directories(Folder + "Plugin");
        fs::create_directories(Folder + "Device");
        for (const char* lib : {"Vqxtcpip.so", "Vqxmodbusmaster.so", "VqxmbDevice.so", "VqxmbUnit.so", "Vqxdaqpin.so"})
            fs::create_symlink(std::string(VQX_PLUGIN_DIR) + "/" + lib, Folder + "Plugin/" + lib);
        // The plug-ins find the model library beside the program folder they are loaded from.
        fs::create_symlink(std::string(VQX_BIN_DIR) + "/libVqxmbModel.so", Folder + "libVqxmbModel.so");
        fs::copy_file(std::string(VQX_BIN_DIR) + "/Device/GenericMeter.dev", Folder + "Device/plain.dev");
        fs::copy_file(std::string(VQX_BIN_DIR) + "/Device/DemoMeter.dev", Folder + "Device/demo.dev");
        vqx::SetProgramFolder(Folder);
    }
    ~TProgram() { vqx::SetProgramFolder({}); }
};

// A line of one device of a description (the plain one unless file names another) with one unit
// (address 2 unless unit says), over the peer at port; master holds the master's settings.
std::string PlainProject(quint16 port, const char* file = "plain.dev", int unit = 2, const char* master = "")
{
    return "<System><Node ID=\"1\" PID=\"-1\" DID=\"0\"><Property><SocketType>1</SocketType>"
           "<Address>127.0.0.1</Address><Port>" +
           std::to_string(port) +
           "</Port><TimeOut>2000</TimeOut></Property><Node ID=\"2\" PID=\"0\" DID=\"1\"><Property>" +
           master + "</Property>"
           "<Node ID=\"8\" PID=\"1\" DID=\"2\"><Property><Device File=\"" +
           file + "\"><Unit Address=\"" + std::to_string(unit) + "\"/></Device></Property></Node></Node></Node></System>";
}


// The unit node of the tree (the only node whose record has a unit's menu and state).
TLinkData* UnitLink(TfrmMySystem& form)
{
    for (TDevNode* n : form.Tree.AllNodes())
        if (n->Link && TDeviceTree::IsUnitNode(n->Link))
            return n->Link;
    return nullptr;
}

// Starts "Read AllParameters" on the unit as its menu does: the unit picked, its menu opened.
::testing::AssertionResult StartReadAll(TLinkData& unit)
{
    SendPinDevice(unit.Instance, PD_SELECT, reinterpret_cast<intptr_t>(unit.Node));
    QMenu* menu = unit.PopupMenu;
    if (!menu)
        return ::testing::AssertionFailure() << "the unit has no menu";
    emit menu->aboutToShow();
    const QList<QAction*> items = menu->actions();
    if (items.size() < 8 || !items[7]->isEnabled())
        return ::testing::AssertionFailure() << "Read All is not offered";
    items[7]->trigger();
    if (SendPinDevice(unit.Instance, PD_GET_RUN_HELD).Result != PD_RESULT_BUSY)
        return ::testing::AssertionFailure() << "no read of all parameters runs";
    return ::testing::AssertionSuccess();
}

// The names in folder.
std::vector<std::string> FilesOf(const char* folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// The tree's form over the real plug-ins of program, the lines it sends the panel kept in Panel.
struct THostForm {
    TTList<TPinzLoadFiles> Plugins;
    std::vector<std::string> Panel;
    TWzTrace Trace{TWzTrace::Receiver(
        [](void* lines, const char* line) { static_cast<std::vector<std::string>*>(lines)->push_back(line); },
        &Panel)};
    TfrmMySystem Form;

    explicit THostForm(const TProgram& program) : Form(nullptr, program.Folder + "Plugin/")
    {
        for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
                 {1, "Vqxtcpip"}, {2, "Vqxmodbusmaster"}, {8, "VqxmbDevice"}, {200, "Vqxdaqpin"}})
            Plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
        Form.Editor->PluginList = &Plugins;
        Form.Editor->DeviceFolder = program.Folder + "Device/";
        Form.Editor->TraceRecord.Trace = &Trace;
    }

    // Reads project and puts every tag in the DAQ list; answers the first tag that is read (null
    // when the project gave none).
    const TIOList* Read(const std::string& project)
    {
        pugi::xml_document doc;
        if (!doc.load_string(project.c_str()))
            return nullptr;
        Form.ReadXML(doc.child("System"));
        for (TIOList* io : Form.Tree.HostIOList)
            io->InDaqList = 1;
        for (const TIOList* io : Form.Tree.HostIOList)
            if (io->AccessMode != 1)
                return io;
        return nullptr;
    }
};

}  // namespace

// A full or read-only /dev/shm: the unit plug-in cannot make its points' sample maps, so the device
// refuses the run with a line naming the unit and the system's reason, keeps no map and goes on;
// once there is room the same devices run. Run in a fresh process with a mount namespace of its
// own, where one can be had.
TEST(RunRefusedHost, AUnitWithoutSampleMapsRefusesTheRunAndNamesItself)
{
    if (!vqxtest::OwnMountsAvailable())
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseWithOwnMounts(
        "RunRefusedHost.DISABLED_RunsWithoutSampleMapsInAFreshProcess", "VQX_SHM_RUN_CHILD", 240));
}

TEST(RunRefusedHost, DISABLED_RunsWithoutSampleMapsInAFreshProcess)
{
    if (!qEnvironmentVariableIsSet("VQX_SHM_RUN_CHILD"))
        GTEST_SKIP() << "runs only as the child of RunRefusedHost.AUnitWithoutSampleMapsRefusesTheRunAndNamesItself";
    const TProgram program;
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket*> accepted;
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = peer.nextPendingConnection())
            accepted.push_back(s);
    });
    struct Case {
        const char* What;
        bool ReadOnly;
        int Error;
    };
    for (const Case& c : {Case{"read-only", true, EROFS}, Case{"full", false, ENOSPC}}) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(vqxtest::MountSmallShm(c.ReadOnly), "");
        {
            THostForm host(program);
            TfrmMySystem& form = host.Form;
            std::vector<std::string>& panel = host.Panel;
            const TIOList* first = host.Read(PlainProject(peer.serverPort()));
            ASSERT_NE(first, nullptr);
            ASSERT_TRUE(form.SetConnect(true));

            std::vector<TPinzVqx*> refused;
            EXPECT_FALSE(form.SetDAQRun(true, drtAcquire, &refused));
            EXPECT_EQ(refused.size(), 1u) << "the device pin says it did not run";
            vqxtest::RunPosted();
            const std::string reason = "cannot run, the run is refused: the sample map of " + first->TagName +
                                       " cannot be made: " + std::strerror(c.Error) + "|";
            int told = 0;
            for (const std::string& line : panel)
                if (line.starts_with("3||Unit 2 ") && line.ends_with(reason))
                    ++told;
            EXPECT_EQ(told, 1) << "one line names the unit and the reason";
            for (const TIOList* io : form.Tree.HostIOList)
                EXPECT_EQ(io->MapWriter, nullptr) << io->SourceName;
            EXPECT_EQ(FilesOf("/dev/shm"), c.ReadOnly ? std::vector<std::string>{} : std::vector<std::string>{"filler"})
                << "nothing of the refused run is left";
            form.SetDAQRun(false, drtAcquire);

            // Room again (the namespace's own /dev/shm): the same devices run.
            ASSERT_EQ(::umount("/dev/shm"), 0) << std::strerror(errno);
            panel.clear();
            refused.clear();
            EXPECT_TRUE(form.SetDAQRun(true, drtAcquire, &refused));
            EXPECT_TRUE(refused.empty());
            for (const TIOList* io : form.Tree.HostIOList)
                EXPECT_NE(io->MapWriter, nullptr) << io->SourceName;
            for (const std::string& line : panel)
                EXPECT_EQ(line.find("cannot run"), std::string::npos) << line;
            form.SetDAQRun(false, drtAcquire);
            form.SetConnect(false);
            vqxtest::RunPosted();
            form.Clear();
            vqxtest::RunPosted();
        }
    }
}

// A Run asked while a unit reads all its parameters (the slave's answers reach the plug-in only
// when the test lets the main thread run) waits for the read. With /dev/shm full the unit cannot
// make its sample maps when the read ends: the device names it and why in one line, nothing says
// "Start Run!", Run goes off, no map is left, and the project's run step stays pending, so no log
// (of no samples) follows. With room again the same Run during a read runs once the read ends.
TEST(RunRefusedHost, ARunAskedDuringAReadAllRunsOrIsRefusedWhenTheReadEnds)
{
    if (!vqxtest::OwnMountsAvailable())
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseWithOwnMounts(
        "RunRefusedHost.DISABLED_RunsAfterAReadAllInAFreshProcess", "VQX_SHM_READ_ALL_CHILD", 240));
}

TEST(RunRefusedHost, DISABLED_RunsAfterAReadAllInAFreshProcess)
{
    if (!qEnvironmentVariableIsSet("VQX_SHM_READ_ALL_CHILD"))
        GTEST_SKIP() << "runs only as the child of RunRefusedHost.ARunAskedDuringAReadAllRunsOrIsRefusedWhenTheReadEnds";
    const TProgram program;
    vqxtest::TPeerProcess slave;
    slave.Start(VQX_TCP_SLAVE, {"listen", "--demo"});
    std::string out;
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        out += slave.ReadAvailable();
        return out.find('\n') != std::string::npos;
    }, 60000)) << out;
    ASSERT_TRUE(out.starts_with("PORT ")) << out;
    const int port = std::atoi(out.c_str() + 5);

    THostForm tree(program);
    TfrmMySystem& form = tree.Form;
    std::vector<std::string>& panel = tree.Panel;
    const TIOList* first = tree.Read(PlainProject(quint16(port), "demo.dev", 1, "<Mode>2</Mode>"));
    ASSERT_NE(first, nullptr);
    TLinkData* unit = UnitLink(form);
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(form.SetConnect(true));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit->State && *unit->State == 1; }, 60000))
        << "the unit's check passes: state " << (unit->State ? *unit->State : -9) << ", " << ::testing::PrintToString(panel);

    vqxtest::TTreeRunHost host(form);
    TRunControl run(host);
    host.Cmd[int(IRunHost::TCommand::Connect)].Checked = true;
    run.ConnectPhase = 2;
    form.Editor->OnRunRestart = TClosure<void(bool)>::Of<&TRunControl::OnRunRestart>(&run);
    const std::string reason = "cannot run, the run is refused: the sample map of " + first->TagName +
                               " cannot be made: " + std::strerror(ENOSPC) + "|";
    const auto refusals = [&] {
        int n = 0;
        for (const std::string& line : panel)
            n += line.starts_with("3||Unit 1 ") && line.ends_with(reason);
        return n;
    };

    // /dev/shm full: the Run during the read is refused when the read ends.
    ASSERT_EQ(vqxtest::MountSmallShm(false), "");
    run.RunModeStep = 1;  // the project's run step is pending: its log step follows only a run
    ASSERT_TRUE(StartReadAll(*unit));
    run.RunCommand(false);
    EXPECT_TRUE(run.RunWaiting());
    EXPECT_EQ(host.Lines, std::vector<std::string>{"status2:T83"});
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !run.RunWaiting(); })) << "the read ends";
    vqxtest::RunPosted();
    EXPECT_EQ(refusals(), 1) << "one line names the unit and the reason";
    EXPECT_EQ(host.Lines, std::vector<std::string>{"status2:T83"}) << "no Start Run!, no screen, no log step";
    EXPECT_FALSE(host.Cmd[int(IRunHost::TCommand::Run)].Checked);
    EXPECT_FALSE(host.Cmd[int(IRunHost::TCommand::Log)].Enabled);
    EXPECT_EQ(run.RunModeStep, 1);
    for (const TIOList* io : form.Tree.HostIOList)
        EXPECT_EQ(io->MapWriter, nullptr) << io->SourceName;
    EXPECT_EQ(FilesOf("/dev/shm"), std::vector<std::string>{"filler"}) << "nothing of the refused run is left";

    // Room again: the same Run during a read runs once the read ends, and the log step follows.
    ASSERT_EQ(::umount("/dev/shm"), 0) << std::strerror(errno);
    panel.clear();
    host.Lines.clear();
    ASSERT_TRUE(StartReadAll(*unit));
    run.RunCommand(false);
    EXPECT_TRUE(run.RunWaiting());
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !run.RunWaiting(); })) << "the read ends";
    EXPECT_EQ(host.Lines,
              (std::vector<std::string>{"status2:T83", "screens:Run1", "timer:RunMode", "status2:Start Run!"}));
    EXPECT_TRUE(host.Cmd[int(IRunHost::TCommand::Run)].Checked);
    EXPECT_EQ(run.RunModeStep, 2);
    EXPECT_EQ(refusals(), 0);
    for (const TIOList* io : form.Tree.HostIOList) {
        if (io->AccessMode != 1) {
            EXPECT_NE(io->MapWriter, nullptr) << io->SourceName;
        }
    }
    run.RunCommand(false);
    form.SetConnect(false);
    vqxtest::RunPosted();
    form.Clear();
    vqxtest::RunPosted();
}
