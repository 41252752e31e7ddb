// The shipped program run by the run script without a display, inside the virtual X server the
// script starts: the signals to the script's group or to its own pid, and kills that no trap sees.
#include "EndToEndSupport.h"
#include "FormMain.h"
#include "Formmessages.h"
#include "ProcessInfo.h"
#include "ProgramRunSupport.h"
#include "ScopedEnv.h"
#include "WaitFor.h"
#include "XDisplay.h"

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
using vqxtest::ChildrenOf;
using vqxtest::CookieFor;
using vqxtest::DescendantsNamed;
using vqxtest::EnvironmentOf;
using vqxtest::ProcessGone;
using vqxtest::ProcessesWith;
using vqxtest::XServerAnswer;

// The run script without a display runs the program inside a virtual X server. The terminal's
// end (SIGHUP), a kill of the whole group (SIGTERM, as `kill -TERM -PGID` or `timeout` send) and
// Ctrl+C (SIGINT) reach the script and the program at once: the server outlives the program's
// close, so the running log is written whole (its save slowed, as on a slow disk) and the program
// ends with 0. The server admits only a client with the cookie the script gave the program.
TEST(ProgramEnd, ASignalToTheRunScriptsGroupKeepsTheLogAndItsDisplayAdmitsOnlyTheCookie)
{
    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TLoggingDemo demo;
        ASSERT_TRUE(demo.Make());
        TProgramRun run;
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, true, 1500, true));
        // Bounds far past the script's own for the server's start (60 s) and the program's: on a
        // loaded machine both were seen to take longer than 90 s and 60 s.
        ASSERT_TRUE(demo.LogStarted(run));
        // The program is the script's child beside the server.
        const pid_t program = ProgramOfScript(run.Pid);
        ASSERT_GT(program, 0) << run.Output();
        const std::string display = EnvironmentOf(program, "DISPLAY");
        const QString authority = QString::fromStdString(EnvironmentOf(program, "XAUTHORITY"));
        ASSERT_EQ(display.rfind(':', 0), 0u) << display;
        const QByteArray number = QByteArray::fromStdString(display.substr(1));
        ASSERT_FALSE(authority.isEmpty());
        // The cookie's file and its folder are the user's alone.
        const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther |
                            QFile::ExeGroup | QFile::ExeOther;
        EXPECT_EQ((QFileInfo(authority).permissions() & others).toInt(), 0);
        EXPECT_EQ((QFileInfo(QFileInfo(authority).path()).permissions() & others).toInt(), 0);
        const QByteArray cookie = CookieFor(authority, number);
        ASSERT_EQ(cookie.size(), 16);
        TDemoMaps maps(program);
        // The server answers: it lets the cookie's holder in (each look a connection of its own),
        // and then refuses the others.
        EXPECT_TRUE(WaitFor([&] { return XServerAnswer(number, cookie) == 1; }, 60000))
            << "the cookie's holder is let in";
        EXPECT_EQ(XServerAnswer(number, {}), 0) << "a client without the cookie is refused";
        QByteArray wrong = cookie;
        wrong[0] = char(~wrong[0]);
        EXPECT_EQ(XServerAnswer(number, wrong), 0) << "a client with another cookie is refused";

        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        ASSERT_TRUE(run.Signal(signal));
        ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 180);
        EXPECT_FALSE(QFileInfo::exists(authority)) << "the cookie goes with the server";
    }
}

// The run script without a display (scripts/run.sh execs scripts/start.sh once it has built),
// logging the demo: a SIGTERM to its own pid alone (a supervisor, `kill PID`) ends the program as
// Exit does, with the log whole. SIGKILL, which no trap sees, of the script alone, of the virtual
// display's script or of their whole group leaves no X server and no cookie folder behind once
// the program has gone; while the program lives, it keeps its display.
TEST(ProgramEnd, TheRunScriptPassesItsOwnSignalOnAndNoKillLeavesItsDisplayBehind)
{
    enum TEnd { kTermToItsPid, kKillTheScript, kKillTheDisplaysScript, kKillTheGroup };
    const std::pair<TEnd, const char*> cases[] = {{kTermToItsPid, "SIGTERM to the script's pid"},
                                                  {kKillTheScript, "SIGKILL to the script"},
                                                  {kKillTheDisplaysScript, "SIGKILL to the display's script"},
                                                  {kKillTheGroup, "SIGKILL to the group"}};
    for (const auto& [end, name] : cases) {
        SCOPED_TRACE(name);
        TLoggingDemo demo;
        ASSERT_TRUE(demo.Make());
        TProgramRun run;
        run.ThroughStartScript = true;
        run.TempFolder = (demo.Folder->Root + "tmp").toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(run.TempFolder)));
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, false, 0, true));
        ASSERT_TRUE(demo.LogStarted(run));
        // The starter's child is the display's script; the program is that one's child with a display.
        pid_t displays = -1, program = -1;
        for (const pid_t child : ChildrenOf(run.Pid))
            for (const pid_t grandchild : ChildrenOf(child))
                if (!EnvironmentOf(grandchild, "DISPLAY").empty()) {
                    displays = child;
                    program = grandchild;
                }
        ASSERT_GT(program, 0) << run.Output();
        const std::string folder = run.TempFolder + "/";
        const auto servers = [&] { return ProcessesWith("Xvfb", folder); };
        ASSERT_EQ(servers().size(), 1u) << "one X server with its cookie in the folder";
        TDemoMaps maps(program);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        switch (end) {
        case kTermToItsPid:
            ASSERT_EQ(kill(run.Pid, SIGTERM), 0);
            ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 180);
            break;
        case kKillTheScript:
        case kKillTheDisplaysScript:
            ASSERT_EQ(kill(end == kKillTheScript ? run.Pid : displays, SIGKILL), 0);
            WaitFor([] { return false; }, 1000);
            EXPECT_FALSE(ProcessGone(program)) << "the program lives on";
            EXPECT_EQ(servers().size(), 1u) << "and keeps its display";
            ASSERT_EQ(kill(program, SIGTERM), 0);
            EXPECT_TRUE(WaitFor([&] { return ProcessGone(program); }, kLogStartMs)) << "the program did not end";
            EXPECT_EQ(QDir(demo.Folder->Root + "Data").entryList({"*.ddf"}, QDir::Files).size(), 1)
                << "its own SIGTERM still writes the log";
            break;
        case kKillTheGroup:
            ASSERT_EQ(kill(-run.Pid, SIGKILL), 0);
            EXPECT_TRUE(WaitFor([&] { return ProcessGone(program); }, 60000));
            break;
        }
        // The script's private folder is mktemp's "tmp.*" (Qt's own runtime folder may stand beside it).
        const auto privateFolders = [&] {
            return QDir(QString::fromStdString(run.TempFolder)).entryList({"tmp.*"}, QDir::AllEntries | QDir::Hidden);
        };
        // A server left behind is told with its pid, state and parent, and what the watcher saw
        // and did (its lines on the scripts' standard error, "vqx-display-watcher: ...").
        EXPECT_TRUE(WaitFor([&] {
            return servers().empty() && privateFolders().isEmpty() && ProcessesWith("bash", folder).empty();
        }, 90000)) << "outlived the scripts and the program: " << servers().size() << " X servers, "
                   << privateFolders().join(", ").toStdString() << ", " << ProcessesWith("bash", folder).size()
                   << " watchers\nX servers: " << vqxtest::DescribeProcessesWith("Xvfb", folder)
                   << "\nwatchers: " << vqxtest::DescribeProcessesWith("bash", folder)
                   << "\nthe scripts said:\n" << run.Output();
        for (const pid_t left : servers())
            kill(left, SIGKILL);
    }
}
