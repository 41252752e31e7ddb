// A run over the real plug-ins, loaded as the program loads them (the host's plug-in manager), whose
// unit cannot make its sample maps (a full or read-only /dev/shm): the device refuses it.
#include "ChildProcess.h"
#include "OwnMounts.h"
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "LinkData.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "WaitFor.h"

#include <pugixml.hpp>

#include <QCoreApplication>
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
        vqx::SetProgramFolder(Folder);
    }
    ~TProgram() { vqx::SetProgramFolder({}); }
};

// A line of one device of the plain description with one unit, address 2, whose checks are never
// answered.
std::string PlainProject(quint16 port)
{
    return "<System><Node ID=\"1\" PID=\"-1\" DID=\"0\"><Property><SocketType>1</SocketType>"
           "<Address>127.0.0.1</Address><Port>" +
           std::to_string(port) +
           "</Port><TimeOut>2000</TimeOut></Property><Node ID=\"2\" PID=\"0\" DID=\"1\"><Property/>"
           "<Node ID=\"8\" PID=\"1\" DID=\"2\"><Property><Device File=\"plain.dev\"><Unit Address=\"2\"/>"
           "</Device></Property></Node></Node></Node></System>";
}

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
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {1, "Vqxtcpip"}, {2, "Vqxmodbusmaster"}, {8, "VqxmbDevice"}, {200, "Vqxdaqpin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
    std::vector<std::string> panel;
    TWzTrace trace{TWzTrace::Receiver(
        [](void* lines, const char* line) { static_cast<std::vector<std::string>*>(lines)->push_back(line); },
        &panel)};
    const auto shmFiles = [] {
        std::vector<std::string> names;
        if (DIR* dir = opendir("/dev/shm")) {
            while (const dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            closedir(dir);
        }
        return names;
    };
    struct Case {
        const char* What;
        bool ReadOnly;
        int Error;
    };
    for (const Case& c : {Case{"read-only", true, EROFS}, Case{"full", false, ENOSPC}}) {
        SCOPED_TRACE(c.What);
        panel.clear();
        ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", c.ReadOnly ? MS_RDONLY : 0, "size=64k"), 0) << std::strerror(errno);
        if (!c.ReadOnly) {
            const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            const std::vector<char> bytes(64 * 1024, 'f');
            EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())) << std::strerror(errno);
            ::close(fd);
        }
        {
            TfrmMySystem form(nullptr, program.Folder + "Plugin/");
            form.Editor->PluginList = &plugins;
            form.Editor->DeviceFolder = program.Folder + "Device/";
            form.Editor->TraceRecord.Trace = &trace;
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_string(PlainProject(peer.serverPort()).c_str()));
            form.ReadXML(doc.child("System"));
            ASSERT_GT(form.Tree.HostIOList.Count, 0);
            for (TIOList* io : form.Tree.HostIOList)
                io->InDaqList = 1;
            const TIOList* first = nullptr;
            for (const TIOList* io : form.Tree.HostIOList)
                if (!first && io->AccessMode != 1)
                    first = io;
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
            EXPECT_EQ(shmFiles(), c.ReadOnly ? std::vector<std::string>{} : std::vector<std::string>{"filler"})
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
