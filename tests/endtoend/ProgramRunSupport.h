#pragma once
// The shipped program run in processes of its own on the demo that logs by itself, as the
// end-to-end programs of its end drive it: its start, its signals and its wait status, the demo's
// sample maps it fills, the logs it leaves, and the panel's lines of the start after it.
#include "EndToEndSupport.h"
#include "MakeDateTime.h"
#include "ProcessInfo.h"
#include "ChildProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace endtoend {

using vqxtest::ProcFile;

// The bound of a wait for the program's start to reach the demo's log (or the script's check): a
// loaded machine was seen to take longer than 90 s for it, the virtual display's start included.
constexpr int kLogStartMs = 240000;

// The shipped program in a process of its own, in the program folder root, its output kept in that
// folder's "program.log"; without a project it starts empty. With slowSaves its log writes take
// slowMs more at the flush of "temp*.ddf.new", as on a slow disk. With virtualDisplay it runs as
// the run script runs it without a display (scripts/virtual_display.sh) in a process group of its
// own, as a terminal's foreground job.
class TProgramRun {
public:
    ~TProgramRun()
    {
        if (Pid > 0) {
            kill(Group ? -Pid : Pid, SIGKILL);
            vqxtest::WaitForChild(Pid, 10);
        }
    }
    bool Start(const QString& root, const QString& project, bool slowSaves, int slowMs = 1500,
               bool virtualDisplay = false)
    {
        LogPath = (root + "program.log").toStdString();
        std::vector<std::string> env;
        const auto dropped = [virtualDisplay](const char* e) {
            for (const char* name : {"LD_PRELOAD=", "VQX_PROGRAM_FOLDER="})
                if (std::strncmp(e, name, std::strlen(name)) == 0)
                    return true;
            for (const char* name : {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="})
                if (virtualDisplay && std::strncmp(e, name, std::strlen(name)) == 0)
                    return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!dropped(*e))
                env.emplace_back(*e);
        env.emplace_back("VQX_PROGRAM_FOLDER=" + root.toStdString());
        if (!TempFolder.empty())
            env.emplace_back("TMPDIR=" + TempFolder);
        if (ThroughStartScript)
            env.emplace_back("VQX_BUILD=" + std::filesystem::path(VQX_PROGRAM).parent_path().parent_path().string());
        if (slowSaves) {
            env.emplace_back("LD_PRELOAD=" VQX_SLOW_FSYNC);
            env.emplace_back("VQX_SLOW_FSYNC_MS=" + std::to_string(SaveGate.empty() ? slowMs : kGateBoundMs));
            env.emplace_back("VQX_SLOW_FSYNC_SUFFIX=.ddf.new");
            if (!SaveGate.empty())
                env.emplace_back("VQX_SLOW_FSYNC_GATE=" + SaveGate);
        }
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args;
        if (virtualDisplay)
            args = {"/bin/bash", VQX_SOURCE_DIR "/scripts/virtual_display.sh"};
        if (ThroughStartScript)
            args = {"/bin/bash", VQX_SOURCE_DIR "/scripts/start.sh"};
        // As nohup, a script's "&" and a wrapper's trap '' TERM start it: the ignore outlives the
        // exec, in the same process.
        if (IgnoreAtStart)
            args = {"/bin/sh", "-c", "trap '' HUP INT TERM; exec \"$0\" \"$@\""};
        if (!ThroughStartScript)
            args.push_back(VQX_PROGRAM);
        if (!project.isEmpty())
            args.push_back(project.toStdString());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Ctrl+C reaches the whole foreground group, whatever this process ignores.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | (virtualDisplay ? POSIX_SPAWN_SETSID : 0));
        Group = virtualDisplay;
        const int rc = posix_spawn(&Pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            Pid = -1;
        return Pid > 0;
    }
    // Signals the program, or with a group of its own the whole group.
    bool Signal(int signal) const { return kill(Group ? -Pid : Pid, signal) == 0; }
    // Whether the program's /proc status shows signal in the mask of that line ("SigCgt:",
    // "SigBlk:", "SigIgn:").
    bool InMask(const char* line, int signal) const
    {
        std::istringstream in(ProcFile("/proc/" + std::to_string(Pid) + "/status"));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(line, 0) == 0)
                return (std::strtoull(l.c_str() + std::strlen(line), nullptr, 16) >> (signal - 1)) & 1;
        return false;
    }
    // The program has taken its handler for signal, or holds it blocked until it has: from then
    // on the signal ends it as Exit does. Before, the system's default action ends it.
    bool SignalHandled(int signal) const { return InMask("SigCgt:", signal) || InMask("SigBlk:", signal); }
    // The wait status within seconds, as vqxtest::WaitForChild (-1: killed after the bound).
    int Wait(int seconds)
    {
        const int status = vqxtest::WaitForChild(Pid, seconds);
        Pid = -1;
        return status;
    }
    std::string Output() const
    {
        std::ifstream in(LogPath);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    pid_t Pid = -1;
    bool Group = false;
    bool IgnoreAtStart = false;  // started with SIGHUP, SIGINT and SIGTERM ignored
    // Started by the run script's starter (scripts/start.sh, which finds the program in the build
    // folder), rather than by the virtual display's script or directly.
    bool ThroughStartScript = false;
    std::string TempFolder;  // TMPDIR of the program and its scripts, when not empty
    std::string LogPath;
    // With slowSaves, a file of the test's: each flush of a log's file waits, once it is under way
    // (SaveHeld), until the test opens the gate (OpenSaveGate), rather than for a fixed time.
    std::string SaveGate;
    static constexpr int kGateBoundMs = 180000;
    // Waits (bounded) until a log's flush waits at the gate.
    bool SaveHeld() const
    {
        return WaitFor([&] { return QFile::exists(QString::fromStdString(SaveGate + ".held")); }, 60000);
    }
    bool OpenSaveGate() const { return QFile(QString::fromStdString(SaveGate)).open(QIODevice::WriteOnly); }
};

inline TDateTime DateTimeOf(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return MakeDateTime(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), c.msec());
}

// A data file of the logging demo holds every sample up to the stop: each demo tag's channel with
// least samples at least, the last no older than newest[i] for kDemoTags[i], and the file's size
// just that of its header, blocks and samples.
inline void ExpectWholeDemoLog(const QString& path, const std::vector<TDateTime>& newest, size_t least = 2)
{
    SCOPED_TRACE(path.toStdString());
    ASSERT_EQ(newest.size(), std::size(kDemoTags));
    TFileHeader header;
    std::vector<TChannel> channels;
    std::string why;
    ASSERT_TRUE(ReadDataFile(path, header, channels, why)) << why;
    ASSERT_EQ(channels.size(), std::size(kDemoTags));
    size_t samples = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i].Tag, kDemoTags[i]);
        samples += channels[i].Samples.size();
        ASSERT_GE(channels[i].Samples.size(), least) << channels[i].Tag;
        if (!channels[i].Samples.empty()) {
            EXPECT_GE(channels[i].Samples.back().Time, newest[i]) << channels[i].Tag;
        }
    }
    // Header 1300, ten channel blocks of 2605, 31 bytes a sample.
    EXPECT_EQ(QFileInfo(path).size(), qint64(1300 + 10 * 2605 + samples * 31));
}

// The program a run script started beside its X server (its child with a display); -1 when there
// is none yet.
inline pid_t ProgramOfScript(pid_t script)
{
    for (const pid_t child : vqxtest::ChildrenOf(script))
        if (!vqxtest::EnvironmentOf(child, "DISPLAY").empty())
            return child;
    return -1;
}

// The demo with its run mode at "log": opened from the command line, it connects, runs and logs
// by itself.
struct TLoggingDemo {
    TSlave Slave;
    std::unique_ptr<TDemoFolder> Folder;
    QByteArray Project;
    QString Note;

    bool Make()
    {
        if (!Slave.Start())
            return false;
        // A loaded machine answers the run mode's connect late, not never: a late answer taken
        // for lost fails a unit's connect, and its run and log wait for the operator's Connect,
        // which no one here gives. The slave always answers: the longest time-out the row takes.
        Folder = std::make_unique<TDemoFolder>(Slave.Port, 10000);
        QByteArray xml = FileBytes(Folder->ProjectPath);
        Folder->Replace(xml, "<RunMode>0</RunMode>", "<RunMode>3</RunMode>");
        QFile out(Folder->ProjectPath);
        if (!Folder->Edited || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(xml) != xml.size())
            return false;
        out.close();
        Project = xml;
        Note = Folder->Root + "temp.ddf.running";
        return true;
    }
    // Waits (bounded) for run's log of the demo to start.
    ::testing::AssertionResult LogStarted(const TProgramRun& run, int ms = kLogStartMs) const
    {
        if (WaitFor([&] { return QFile::exists(Note); }, ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the log did not start\n" << run.Output();
    }
    // The project's logs go into folder.
    bool LogInto(const QString& folder)
    {
        Folder->Replace(Project, "<DataFolder>Data</DataFolder>", "<DataFolder>" + folder.toUtf8() + "</DataFolder>");
        QFile out(Folder->ProjectPath);
        return Folder->Edited && out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               out.write(Project) == Project.size();
    }
};

// The program, signalled while it logged the demo, ends as Exit ends it within seconds: status 0,
// and the log whole in the data folder's one file.
inline void ExpectEndedWithTheLogWhole(TProgramRun& run, const TLoggingDemo& demo, const std::vector<TDateTime>& newest,
                                int seconds)
{
    const int status = run.Wait(seconds);
    ASSERT_NE(status, -1) << "the program did not end\n" << run.Output();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
    const QStringList files = QDir(demo.Folder->Root + "Data").entryList({"*.ddf"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString() << "\n" << run.Output();
    ExpectWholeDemoLog(demo.Folder->Root + "Data/" + files[0], newest);
}

// The panel's lines of a start in the program folder root (the environment's), without a project;
// a home of its own under root keeps what the start recovers in the test's folder.
inline std::vector<std::string> NextStartLines(const QString& root)
{
    const QByteArray home = qgetenv("HOME");
    QDir(root).mkpath("home/Documents");
    qputenv("HOME", (root + "home").toLocal8Bit());
    std::vector<std::string> lines;
    {
        auto w = std::make_unique<TfrmMain>();
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
        w->show();
        if (started.wait(60000))
            lines = Messages(w.get());
        else
            ADD_FAILURE() << "the next start did not end";
    }
    qputenv("HOME", home);
    return lines;
}

inline std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& lead)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(lead, 0) == 0)
            out.push_back(l);
    return out;
}

inline const std::string kLostLine = "A log could not be saved";
inline const std::string kRecoveredLine = "A log file left by a run that ended before it was saved was recovered: ";

}  // namespace endtoend
