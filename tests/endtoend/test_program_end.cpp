// The shipped program, run in processes of its own on the demo that logs by itself, ended by the
// signals of a logout, a lost terminal and Ctrl+C: while it logs (its save slowed, a second signal
// during it), at once after its start, with signals it was started ignoring, onto a CSV name that
// is taken, and two programs at the same moment.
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
using vqxtest::ProcessGone;
using vqxtest::ProcessesWith;

// The shipped program logging the demo ends on SIGTERM (a logout, a shutdown), SIGHUP (its
// terminal gone) and SIGINT (Ctrl+C) as Exit ends it, with nobody there to answer: exit status 0,
// the log stopped and written whole to its data file under the project's name rule, nothing left
// in the program folder, and the project file as it was. Every save is slowed; a second signal
// that comes while the save is in flight cuts nothing short.
TEST(ProgramEnd, ASignalEndsTheProgramAsExitDoesAndTheRunningLogIsWrittenWhole)
{
    struct Case {
        int Signal;
        bool AgainDuringTheSave;
    };
    const Case cases[] = {{SIGTERM, false}, {SIGTERM, true}, {SIGHUP, false},
                          {SIGHUP, true},   {SIGINT, false}, {SIGINT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.Signal)) + (c.AgainDuringTheSave ? ", again during the save" : ""));
        TLoggingDemo demo;
        ASSERT_TRUE(demo.Make());
        TProgramRun run;
        // The second signal's save waits at the flush until the signal is sent.
        if (c.AgainDuringTheSave)
            run.SaveGate = (demo.Folder->Root + "gate").toStdString();
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, true));
        ASSERT_TRUE(demo.LogStarted(run));
        // Two samples a unit at least in the log, and a third on its way.
        TDemoMaps maps(run.Pid);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        ASSERT_EQ(kill(run.Pid, c.Signal), 0);
        if (c.AgainDuringTheSave) {
            ASSERT_TRUE(run.SaveHeld()) << "no save in flight\n" << run.Output();
            EXPECT_TRUE(QFile::exists(demo.Folder->Root + "temp.ddf.new"));
            ASSERT_EQ(kill(run.Pid, c.Signal), 0);
            ASSERT_TRUE(run.OpenSaveGate());
        }
        ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 90);
        if (::testing::Test::HasFatalFailure())
            return;
        for (const char* left : {"temp.ddf", "temp.ddf.new", "temp.ddf.running"})
            EXPECT_FALSE(QFile::exists(demo.Folder->Root + left)) << left;
        EXPECT_EQ(FileBytes(demo.Folder->ProjectPath), demo.Project) << "the project file stays as it was";
    }
}

// Started as nohup or a script's "&" start it, with SIGHUP and SIGINT ignored, the program keeps
// them ignored while it logs (a hang-up or a Ctrl+C meant for the shell goes past it); SIGTERM,
// ignored at the start too (a wrapper's trap), still ends it as Exit does, with the log whole.
TEST(ProgramEnd, SignalsItWasStartedWithIgnoredStayIgnored)
{
    TLoggingDemo demo;
    ASSERT_TRUE(demo.Make());
    TProgramRun run;
    run.IgnoreAtStart = true;
    ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, false));
    ASSERT_TRUE(demo.LogStarted(run));
    EXPECT_TRUE(run.InMask("SigIgn:", SIGHUP));
    EXPECT_TRUE(run.InMask("SigIgn:", SIGINT));
    EXPECT_TRUE(run.InMask("SigCgt:", SIGTERM));
    ASSERT_TRUE(run.Signal(SIGHUP));
    ASSERT_TRUE(run.Signal(SIGINT));
    // Polls go on after both: had either been caught, the close would have stopped them.
    TDemoMaps maps(run.Pid);
    EXPECT_TRUE(maps.WaitForSamples(3)) << "after the ignored signals: " << maps.Told() << "\n" << run.Output();
    int status = 0;
    EXPECT_EQ(waitpid(run.Pid, &status, WNOHANG), 0) << "ended by an ignored signal\n" << run.Output();
    EXPECT_TRUE(QFile::exists(demo.Note)) << "the log still runs";
    ASSERT_TRUE(run.Signal(SIGTERM));
    ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 90);
}

// The same end of a CSV log whose name a file in the data folder already has: the log goes under
// the next free name, and that file stays as it was.
TEST(ProgramEnd, ASignalWhileLoggingToATakenCsvNameWritesTheNextFreeName)
{
    TLoggingDemo demo;
    ASSERT_TRUE(demo.Make());
    demo.Folder->Replace(demo.Project, "<NameRule>3,4,2,</NameRule>", "<NameRule>3,</NameRule>");
    demo.Folder->Replace(demo.Project, "<FileType>0</FileType>", "<FileType>1</FileType>");
    const QString data = demo.Folder->Root + "Data";
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(demo.LogInto(data));
    {
        QFile theirs(data + "/Demo.csv");
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly) && theirs.write("theirs") == 6);
    }
    TProgramRun run;
    ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, false));
    ASSERT_TRUE(demo.LogStarted(run));
    TDemoMaps maps(run.Pid);
    ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
    ASSERT_EQ(kill(run.Pid, SIGTERM), 0);
    const int status = run.Wait(90);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
    EXPECT_EQ(FileBytes(data + "/Demo.csv"), QByteArray("theirs"));
    const QByteArray written = FileBytes(data + "/Demo_2.csv");
    EXPECT_TRUE(written.contains("Tag Name,1_Counter")) << written.left(400).toStdString();
    EXPECT_EQ(QDir(data).entryList(QDir::Files).size(), 2) << QDir(data).entryList(QDir::Files).join(", ").toStdString();
}

// SIGTERM, SIGHUP or SIGINT in the first seconds of the shipped program, before, while or just
// after its start-up steps run (empty, or opening the demo that connects and logs by itself): no
// crash, the program ends as Exit ends it (status 0), the project file stays as it was, and a log
// that had started is whole in its file.
TEST(ProgramEnd, ASignalInTheFirstMomentsEndsTheProgramAsExitDoes)
{
    struct Case {
        int DelayMs;
        int Signal;
        bool Demo;
    };
    const Case cases[] = {{200, SIGTERM, false}, {500, SIGINT, false}, {1000, SIGHUP, false},
                          {2000, SIGTERM, false}, {3000, SIGINT, false}, {200, SIGHUP, true},
                          {500, SIGTERM, true},  {1000, SIGINT, true},  {2000, SIGHUP, true},
                          {3000, SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.Signal)) + " after " + std::to_string(c.DelayMs) + " ms" +
                     (c.Demo ? ", the demo" : ", no project"));
        TLoggingDemo demo;
        ASSERT_TRUE(demo.Make());
        TProgramRun run;
        ASSERT_TRUE(run.Start(demo.Folder->Root, c.Demo ? demo.Folder->ProjectPath : QString(), false));
        // The delay counts from the moment the program holds the signal for its handler: before
        // that, however slow a loaded machine makes the start, the system's default action ends it.
        ASSERT_TRUE(WaitFor([&] { return run.SignalHandled(c.Signal); }, 60000)) << run.Output();
        // What the program samples meanwhile, read as a viewer reads it: a log that has started
        // holds it up to a poll before the newest seen, however late a loaded machine polled.
        TDemoMaps maps(run.Pid);
        maps.WatchFor(c.DelayMs);
        ASSERT_TRUE(run.Signal(c.Signal));
        // The end comes once the start-up steps have run, which a loaded machine makes long.
        const int status = run.Wait(kLogStartMs / 1000);
        ASSERT_NE(status, -1) << "the program did not end\n" << run.Output();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << run.Output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
        EXPECT_EQ(FileBytes(demo.Folder->ProjectPath), demo.Project);
        for (const QString& f : QDir(demo.Folder->Root + "Data").entryList({"*.ddf"}, QDir::Files))
            ExpectWholeDemoLog(demo.Folder->Root + "Data/" + f, maps.LogHoldsAtLeast(), 0);
        EXPECT_FALSE(QFile::exists(demo.Note)) << "no log left unsaved";
    }
}

// Two programs log projects of the same name into one data folder and one shutdown ends both: each
// log gets a file of its own (the same second's name is taken by one, the other numbers its own),
// both whole; a few rounds, since the two stops meet in one second only most of the time.
TEST(ProgramEnd, TwoProgramsEndedTogetherNeverWriteTheirLogsToOneFile)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TLoggingDemo first, second;
        ASSERT_TRUE(first.Make());
        ASSERT_TRUE(second.Make());
        const QString data = first.Folder->Root + "Data";
        ASSERT_TRUE(second.LogInto(data));
        TProgramRun runs[2];
        ASSERT_TRUE(runs[0].Start(first.Folder->Root, first.Folder->ProjectPath, false));
        ASSERT_TRUE(runs[1].Start(second.Folder->Root, second.Folder->ProjectPath, false));
        for (const QString& note : {first.Note, second.Note})
            ASSERT_TRUE(WaitFor([&] { return QFile::exists(note); }, kLogStartMs)) << "a log did not start";
        TDemoMaps maps[2] = {TDemoMaps(runs[0].Pid), TDemoMaps(runs[1].Pid)};
        for (TDemoMaps& m : maps)
            ASSERT_TRUE(m.WaitForSamples(3)) << m.Told();
        for (TProgramRun& run : runs)
            ASSERT_TRUE(run.Signal(SIGTERM));
        for (TProgramRun& run : runs) {
            // A backstop only: the status tells how each ended.
            const int status = run.Wait(kLogStartMs / 1000);
            ASSERT_TRUE(status != -1 && WIFEXITED(status)) << run.Output();
            EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
        }
        const QStringList files = QDir(data).entryList({"*.ddf"}, QDir::Files);
        ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
        for (const QString& f : files)
            ExpectWholeDemoLog(data + "/" + f, TDemoMaps::Older(maps[0].LogHoldsAtLeast(), maps[1].LogHoldsAtLeast()));
    }
}
