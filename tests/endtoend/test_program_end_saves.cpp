// The shipped program's log when its end cannot save it as usual: killed while it logs, a save
// slower than the close's bound, the display lost during a log; and what the next start says of
// each.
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

#include <cerrno>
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
using vqxtest::ProcessGone;
using vqxtest::ProcessesWith;

// A run killed while it logs (kill -9, a crash, a power cut) cannot save its log; the next start
// in that program folder says so in the message panel, naming the project and when the log
// started, once.
TEST(ProgramEnd, AStartAfterARunKilledWhileLoggingSaysWhichLogCouldNotBeSaved)
{
    TLoggingDemo demo;
    ASSERT_TRUE(demo.Make());
    const QDateTime launched = QDateTime::currentDateTime().addSecs(-1);
    {
        TProgramRun run;
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, false));
        ASSERT_TRUE(demo.LogStarted(run));
        // Samples the units hold and no file does.
        TDemoMaps maps(run.Pid);
        ASSERT_TRUE(maps.WaitForSamples(1)) << maps.Told() << "\n" << run.Output();
        ASSERT_EQ(kill(run.Pid, SIGKILL), 0);
        const int status = run.Wait(60);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
    }
    const QDateTime killed = QDateTime::currentDateTime().addSecs(1);
    const std::string lead = "A log could not be saved: the program ended while it ran. Project: Demo (" +
                             demo.Folder->ProjectPath.toStdString() + "), log started ";
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "the start after the kill" : "the start after that");
        auto w = std::make_unique<TfrmMain>();
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
        w->show();
        ASSERT_TRUE(started.wait(60000));
        std::vector<std::string> told;
        for (const std::string& m : Messages(w.get()))
            if (m.rfind("A log could not be saved", 0) == 0)
                told.push_back(m);
        if (!first) {
            EXPECT_TRUE(told.empty()) << told.front();
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        ASSERT_EQ(told[0].substr(0, lead.size()), lead) << told[0];
        const QDateTime start =
            QDateTime::fromString(QString::fromStdString(told[0].substr(lead.size())), "yyyy-MM-dd HH:mm:ss");
        EXPECT_TRUE(start.isValid() && start >= launched && start <= killed) << told[0];
        EXPECT_FALSE(QFile::exists(demo.Note));
    }
}

// A save slower than the close's bound (a long log onto a slow disk or share) is let finish: the
// program ends with status 0 once the log is whole in its file, and the next start names nothing
// as lost. Killed while that save is flushed to the disk, the program leaves a file that already
// holds every sample: the next start recovers it and names no log as lost.
TEST(ProgramEnd, ASaveSlowerThanTheBoundIsLetFinishAndAKillDuringItLeavesAWholeFile)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed during the flush" : "let finish");
        TLoggingDemo demo;
        ASSERT_TRUE(demo.Make());
        TProgramRun run;
        // Longer than the bound of 8 s; the flush killed waits at a gate that never opens.
        if (killed)
            run.SaveGate = (demo.Folder->Root + "gate").toStdString();
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, true, 11000));
        ASSERT_TRUE(demo.LogStarted(run));
        TDemoMaps maps(run.Pid);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        ASSERT_TRUE(run.Signal(SIGTERM));
        if (killed) {
            // The note names the written file once every sample is in it, before the flush.
            ASSERT_TRUE(run.SaveHeld()) << "no flush under way\n" << run.Output();
            ASSERT_TRUE(FileBytes(demo.Note).contains("whole=")) << run.Output();
            ASSERT_TRUE(run.Signal(SIGKILL));
            const int status = run.Wait(60);
            ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
        } else {
            ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 90);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        const std::vector<std::string> lines = NextStartLines(demo.Folder->Root);
        EXPECT_EQ(LinesStartingWith(lines, kLostLine), std::vector<std::string>{});
        const std::vector<std::string> recovered = LinesStartingWith(lines, kRecoveredLine);
        ASSERT_EQ(recovered.size(), killed ? 1u : 0u);
        if (killed)
            ExpectWholeDemoLog(QString::fromStdString(recovered[0].substr(kRecoveredLine.size())),
                               maps.LogHoldsAtLeast());
        for (const char* left : {"temp.ddf", "temp.ddf.new", "temp.ddf.running"})
            EXPECT_FALSE(QFile::exists(demo.Folder->Root + left)) << left;
    }
}

// The display goes while the program logs (an X server's crash, a dropped remote session, a
// shutdown that ends the display with the program): the program ends at once, as its X11 platform
// ends it, but the log is whole, in the data folder or in the samples' file the next start
// recovers, and that next start says exactly one line of it, the true one. The run script's
// virtual X server is ended alone (killed) and together with the program (both asked to end).
TEST(ProgramEnd, TheDisplaysLossDuringALogKeepsTheLogWholeAndTheNextStartSaysOneLineOfIt)
{
    struct Case {
        const char* name;
        int ServerSignal;     // a crash (SIGKILL) or an end (SIGTERM)
        bool WithTheProgram;  // SIGTERM to the program at the same moment
        bool DuringTheSave;   // SIGTERM to the program first; the server goes while its slowed save runs
    };
    const Case cases[] = {{"the server killed alone", SIGKILL, false, false},
                          {"the server ended alone", SIGTERM, false, false},
                          {"the server and the program ended together", SIGTERM, true, false},
                          {"the server and the program ended together, again", SIGTERM, true, false},
                          {"the server killed while the close's save runs", SIGKILL, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoggingDemo demo;
        ASSERT_TRUE(demo.Make());
        TProgramRun run;
        // The close's save waits at its flush until the server is gone.
        if (c.DuringTheSave)
            run.SaveGate = (demo.Folder->Root + "gate").toStdString();
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, c.DuringTheSave, 3000, true));
        ASSERT_TRUE(demo.LogStarted(run));
        const pid_t program = ProgramOfScript(run.Pid);
        ASSERT_GT(program, 0) << run.Output();
        const std::vector<pid_t> servers = DescendantsNamed(run.Pid, "Xvfb");
        ASSERT_EQ(servers.size(), 1u) << run.Output();
        // Two samples a unit at least in the log, and a third on its way.
        TDemoMaps maps(program);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        const std::vector<TDateTime> ended = maps.LogHoldsAtLeast();
        if (c.DuringTheSave) {
            ASSERT_EQ(kill(program, SIGTERM), 0);
            ASSERT_TRUE(run.SaveHeld()) << "no save in flight\n" << run.Output();
            EXPECT_TRUE(QFile::exists(demo.Folder->Root + "temp.ddf.new"));
        }
        ASSERT_EQ(kill(servers[0], c.ServerSignal), 0);
        if (c.DuringTheSave) {
            // A moment for the program to see its display go while the save still waits (it may
            // end meanwhile, or wait for the save); then the save goes on.
            WaitFor([&] { return ProcessGone(program); }, 3000);
            ASSERT_TRUE(run.OpenSaveGate());
        }
        // Together: the display's loss may have ended the program (ESRCH) before its SIGTERM comes.
        if (c.WithTheProgram) {
            ASSERT_TRUE(kill(program, SIGTERM) == 0 || errno == ESRCH) << std::strerror(errno);
        }
        ASSERT_NE(run.Wait(90), -1) << "the program did not end\n" << run.Output();
        const std::string output = run.Output();

        const std::vector<std::string> lines = NextStartLines(demo.Folder->Root);
        EXPECT_EQ(LinesStartingWith(lines, kLostLine), std::vector<std::string>{}) << output;
        const std::vector<std::string> recovered = LinesStartingWith(lines, kRecoveredLine);
        const QStringList saved = QDir(demo.Folder->Root + "Data").entryList({"*.ddf"}, QDir::Files);
        // Saved by the close, or kept for the next start: one of the two, whole.
        EXPECT_EQ(recovered.size() + size_t(saved.size()), 1u)
            << saved.join(", ").toStdString() << "\n" << output;
        if (recovered.size() == 1)
            ExpectWholeDemoLog(QString::fromStdString(recovered[0].substr(kRecoveredLine.size())), ended);
        else if (saved.size() == 1)
            ExpectWholeDemoLog(demo.Folder->Root + "Data/" + saved[0], ended);
        for (const char* left : {"temp.ddf", "temp.ddf.new", "temp.ddf.running"})
            EXPECT_FALSE(QFile::exists(demo.Folder->Root + left)) << left;
        EXPECT_EQ(FileBytes(demo.Folder->ProjectPath), demo.Project) << "the project file stays as it was";
        // A second start has nothing more to say of it.
        const std::vector<std::string> again = NextStartLines(demo.Folder->Root);
        EXPECT_EQ(LinesStartingWith(again, kLostLine).size() + LinesStartingWith(again, kRecoveredLine).size(), 0u);
    }
}
