// The shipped program ended while a description's script is being checked by its worker.
#include "EndToEndSupport.h"
#include "FormMain.h"
#include "Formmessages.h"
#include "ProcessInfo.h"
#include "ProgramRunSupport.h"
#include "ScopedEnv.h"
#include "WaitFor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace endtoend;
using vqxtest::DescendantsNamed;
using vqxtest::EnvironmentOf;
using vqxtest::ProcessGone;
using vqxtest::ProcessesWith;

namespace {

// The demo whose meter description carries a sound script whose load takes seconds of processor
// time in one long call into the matcher: the program's end comes while the script is checked.
struct TProbingDemo {
    TSlave Slave;
    std::unique_ptr<TDemoFolder> Folder;

    bool Make()
    {
        if (!Slave.Start())
            return false;
        Folder = std::make_unique<TDemoFolder>(Slave.Port, 0);
        namespace fs = std::filesystem;
        const std::string devices = (Folder->Root + "Device").toStdString();
        std::error_code error;
        fs::create_symlink(VQX_BIN_DIR "/VqxLuaWorker", (Folder->Root + "VqxLuaWorker").toStdString(), error);
        fs::remove(devices, error);
        fs::create_directory(devices, error);
        for (const fs::directory_entry& e : fs::directory_iterator(VQX_BIN_DIR "/Device", error))
            fs::copy_file(e.path(), devices + "/" + e.path().filename().string(), error);
        const QString meter = QString::fromStdString(devices) + "/DemoMeter.dev";
        QByteArray xml = FileBytes(meter);
        const QByteArray script = "local s = string.rep('a', 20000)\nlocal hit = s:find('^.-.-b')\n";
        const qsizetype at = xml.lastIndexOf("</Params>");
        if (at < 0)
            return false;
        xml.insert(at, "<LUA>" + script.toBase64() + "</LUA>");
        QFile out(meter);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(xml) == xml.size();
    }
};

// A script worker that served the program with the given folder, still alive.
std::vector<pid_t> WorkersOf(const QString& root)
{
    std::vector<pid_t> left;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm("/proc/" + name + "/comm");
        std::string command;
        std::getline(comm, command);
        const pid_t pid = static_cast<pid_t>(std::stoi(name));
        if (command == "VqxLuaWorker" && !ProcessGone(pid) &&
            EnvironmentOf(pid, "VQX_PROGRAM_FOLDER") == root.toStdString())
            left.push_back(pid);
    }
    return left;
}

}  // namespace

// The shipped program ended while a description's script is being checked (its worker under
// way): SIGTERM, SIGHUP and SIGINT end it as Exit does (status 0), the display's loss with status
// 1; no end crashes or leaves a sanitizer's report, and no worker is left behind.
TEST(ProgramEnd, AnEndWhileADescriptionsScriptIsCheckedEndsThePlainWay)
{
    // The script's check takes far longer than any end.
    const vqxtest::TScopedEnv limit("VQX_SCRIPT_TIME_MS", "60000");
    struct Case {
        const char* Name;
        int Signal;         // to the program
        bool DisplayLost;   // its X server killed instead
        int Status;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, false, 0},
                          {"SIGHUP", SIGHUP, false, 0},
                          {"SIGINT", SIGINT, false, 0},
                          {"the display lost", 0, true, 1}};
    constexpr int kRounds = 2;
    for (const Case& c : cases)
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.Name) + ", round " + std::to_string(round));
            TProbingDemo demo;
            ASSERT_TRUE(demo.Make());
            TProgramRun run;
            ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, false, 0, c.DisplayLost));
            pid_t program = run.Pid;
            if (c.DisplayLost) {
                ASSERT_TRUE(WaitFor(
                    [&] {
                        program = ProgramOfScript(run.Pid);
                        return program > 0;
                    },
                    kLogStartMs))
                    << run.Output();
            }
            // The worker is a child of the probe's thread, which /proc lists apart from the main one's.
            ASSERT_TRUE(WaitFor([&] { return !WorkersOf(demo.Folder->Root).empty(); }, kLogStartMs))
                << "the script's check did not start\n" << run.Output();
            if (c.DisplayLost) {
                const std::vector<pid_t> servers = DescendantsNamed(run.Pid, "Xvfb");
                ASSERT_EQ(servers.size(), 1u) << run.Output();
                ASSERT_EQ(kill(servers[0], SIGKILL), 0);
            } else {
                ASSERT_TRUE(WaitFor([&] { return run.SignalHandled(c.Signal); }, 60000));
                ASSERT_EQ(kill(program, c.Signal), 0);
            }
            // A backstop only: the status tells how it ended.
            const int status = run.Wait(kLogStartMs / 1000);
            const std::string output = run.Output();
            ASSERT_NE(status, -1) << "the program did not end\n" << output;
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                           << "\n" << output;
            EXPECT_EQ(WEXITSTATUS(status), c.Status) << output;
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
            EXPECT_TRUE(WaitFor([&] { return WorkersOf(demo.Folder->Root).empty(); }, 60000))
                << "a script worker outlived the program";
        }
}
