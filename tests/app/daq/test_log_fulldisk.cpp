// A log stopped onto a file system that is full: the units' own logs behind the log control keep
// every sample, the partial file goes, the operator hears why, and the next stop writes them all.
#include "AnalyserData.h"
#include "ChildProcess.h"
#include "OwnMounts.h"
#include "ClsDaqMM.h"
#include "ClsInterface.h"
#include "ClsLogControl.h"
#include "DAQData.h"
#include "FullDisk.h"
#include "PeerProcess.h"
#include "SaveWhole.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <algorithm>
#include <latch>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace mbunit {
extern const TPinzLibraryInfo kLibrary;
}  // namespace mbunit

namespace {

using vqx::daq::TLogControl;
using vqx::daq::TLogTarget;

// Two units of two selected points each; sample k of channel c has the value 1000 c + k.
struct TUnit {
    TTList<TIOList> Points;
    std::unique_ptr<TPinzVqx> Pinz{PinzCreate<TPinzVqx>(mbunit::kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr)};
    mbunit::ClsInterface& Plugin = *static_cast<mbunit::ClsInterface*>(Pinz->Entry());
    explicit TUnit(int address)
    {
        for (int i = 0; i < 2; ++i) {
            TIOList io;
            io.InDaqList = 1;
            io.SourceName = "CH" + std::to_string(i + 1);
            io.TagName = std::to_string(address) + "_" + io.SourceName;
            io.VarType = 3;  // a number: the CSV shows the value
            Points.Add(io);
        }
        Plugin.Log.UnitAddress = address;
        Plugin.Log.IOList = &Points;
    }
};

TDAQData Sample(int channel, int k)
{
    TDAQData d(46000.0 + k / 86400.0);
    d.Value = 1000 * channel + k;
    return d;
}

// Project "P1" logging into the folder, its logs named project, separator, sequence: no question.
std::function<vqx::daq::TLogProject()> ProjectIn(const std::string& folder)
{
    return [folder] {
        vqx::daq::TLogProject p;
        p.Name = "P1";
        p.DataFolder = folder;
        p.NameRule = {3, 4, 1};
        return p;
    };
}

class LogFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        control.ProgramFolder = program.path().toStdString() + "/";
        control.CollectTargets = [this] {
            return std::vector<TLogTarget>{{a.Pinz.get(), nullptr}, {b.Pinz.get(), nullptr}};
        };
        control.GetProject = [this] {
            vqx::daq::TLogProject p;
            p.Name = "P1";
            p.DataFolder = data.path().toStdString();
            p.NameRule = {3, 4, 1};  // project name, separator, sequence: no question
            return p;
        };
        control.ShowError = [this](const std::string& text) { errors.push_back(text); };
    }
    // The requester's answer; a retry answers the failed stop's requester again.
    struct TAnswer {
        bool Done = false, Ok = false;
    } answer;
    bool Log(int mode) { return Log(control, mode); }
    bool Log(TLogControl& to, int mode)
    {
        return Answered([&] {
            to.StartLogSave(mode, {}, IDAQList::TLogDone(
                                               [](void* c, bool success, IDAQList*) {
                                                   static_cast<TAnswer*>(c)->Done = true;
                                                   static_cast<TAnswer*>(c)->Ok = success;
                                               },
                                               &answer));
        });
    }
    bool Answered(const std::function<void()>& ask)
    {
        answer = {};
        ask();
        EXPECT_TRUE(vqxtest::WaitFor([&] { return answer.Done; }, 60000));
        return answer.Ok;
    }
    // Every channel of the file holds samples 0..count - 1.
    void ExpectAllSamples(const std::string& file, int count)
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const std::vector<std::vector<double>> channels = Channels(f.readAll());
        ASSERT_EQ(channels.size(), 4u);
        for (int ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE(ch);
            ASSERT_EQ(channels[size_t(ch)].size(), size_t(count));
            for (int k = 0; k < count; ++k)
                ASSERT_EQ(channels[size_t(ch)][size_t(k)], 1000.0 * ch + k) << "sample " << k;
        }
    }
    // Samples from..to - 1 of every channel.
    void Append(int from, int to)
    {
        for (int k = from; k < to; ++k)
            for (int c = 0; c < 4; ++c)
                (c < 2 ? a : b).Plugin.Log.Append(c % 2, Sample(c, k));
    }
    // The channels of a data file: the samples' values per channel, in file order.
    static std::vector<std::vector<double>> Channels(const QByteArray& bytes)
    {
        std::vector<std::vector<double>> out;
        for (qsizetype at = 1300; at + 2605 <= bytes.size();) {
            TDataFileChannel block;
            std::memcpy(&block, bytes.constData() + at, sizeof block);
            at += 2605;
            std::vector<double> values;
            for (int k = 0; k < block.SampleCount && at + 31 <= bytes.size(); ++k, at += 31) {
                TDAQData d;
                std::memcpy(&d, bytes.constData() + at, 31);
                EXPECT_EQ(int(d.Valid), 1);
                values.push_back(d.Value);
            }
            out.push_back(values);
        }
        return out;
    }

    // Every channel's samples 0..count - 1 in a CSV file, each tag once, in channel order.
    static void ExpectCsvSamples(const std::string& file, int count)
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        const QStringList rows = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), 14 + count) << "14 heading rows, one row per sample";
        EXPECT_EQ(rows[9], "Tag Name,1_CH1,Tag Name,1_CH2,Tag Name,2_CH1,Tag Name,2_CH2");
        for (int k = 0; k < count; ++k) {
            const QStringList cells = rows[14 + k].split(',');
            ASSERT_EQ(cells.size(), 8) << "row of sample " << k;
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(cells[2 * ch + 1].toStdString(), std::to_string(1000 * ch + k)) << "channel " << ch;
        }
    }
    void AskRetryInto(std::vector<std::string>& asked, std::function<void(bool)>& retry)
    {
        control.AskRetry = [&asked, &retry](const std::string& text, const std::string&, const std::string&,
                                            std::function<void(bool)> done) {
            asked.push_back(text);
            retry = std::move(done);
        };
    }

    QTemporaryDir program, data;
    TUnit a{1}, b{2};
    TLogControl control;
    std::vector<std::string> errors;
};

TEST_F(LogFullDisk, ACsvRetryWritesEachTagOnceWithEverySample)
{
    vqx::daq::TfrmLogData view;
    control.LogData = &view;
    control.GetProject = [this] {
        vqx::daq::TLogProject p;
        p.Name = "P1";
        p.DataFolder = data.path().toStdString();
        p.NameRule = {3, 4, 1};
        p.FileType = 1;  // CSV
        return p;
    };
    std::vector<std::string> asked;
    std::function<void(bool)> retry;
    AskRetryInto(asked, retry);
    ASSERT_TRUE(Log(1));
    Append(0, 120);
    struct Step {
        const char* name;
        bool full;  // the data folder's file system has no room
        bool ok;
    };
    // The first stop fails, a retry while still full fails too, a retry with room writes.
    const Step steps[] = {{"first stop, disk full", true, false},
                          {"retry, still full", true, false},
                          {"retry with room", false, true}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        std::unique_ptr<fixture::TFileSizeLimit> full;
        if (st.full)
            full = std::make_unique<fixture::TFileSizeLimit>(2000);
        // The box's retry stays pressable: a copy is pressed, the box's own answer kept.
        const std::function<void(bool)> press = retry;
        const bool ok = st.name == steps[0].name ? Log(0) : Answered([&] { press(true); });
        full.reset();
        ASSERT_EQ(ok, st.ok);
        if (!st.ok) {
            ASSERT_TRUE(retry);
            EXPECT_NE(asked.back().find(std::strerror(EFBIG)), std::string::npos) << "the reason: " << asked.back();
            EXPECT_NE(asked.back().find(".csv: "), std::string::npos) << "the path: " << asked.back();
        }
    }
    ASSERT_FALSE(control.LastLogFile().empty());
    ExpectCsvSamples(control.LastLogFile(), 120);
    EXPECT_EQ(view.Data.Blocks.Count, 4) << "one row block per channel";

    // The file holds the samples now: a second press of the last box's retry writes nothing more.
    answer = {};
    retry(true);
    vqxtest::RunPosted();
    EXPECT_FALSE(control.Busy());
    EXPECT_FALSE(answer.Done);
    EXPECT_EQ(view.Data.Blocks.Count, 4);
    control.LogData = nullptr;
}

TEST_F(LogFullDisk, AMoveOntoAFullDataFolderOfAnotherFileSystemSaysWhyAndKeepsTheOldFile)
{
    // The data folder lies on the memory file system, the program folder on the disk: the move
    // is a copy, and the copy meets the full disk.
    QTemporaryDir other("/dev/shm/vqx-logs-XXXXXX");
    ASSERT_TRUE(other.isValid());
    struct stat x {}, y {};
    ASSERT_EQ(stat(program.path().toLocal8Bit().constData(), &x), 0);
    ASSERT_EQ(stat(other.path().toLocal8Bit().constData(), &y), 0);
    ASSERT_NE(x.st_dev, y.st_dev) << "the two folders must lie on two file systems";
    const std::string target = other.path().toStdString() + "/log.ddf";
    {
        QFile old(QString::fromStdString(target));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old log");
    }
    control.GetProject = [&] {
        vqx::daq::TLogProject p;
        p.Name = "P1";
        p.DataFolder = other.path().toStdString();
        return p;  // no name rule: the save window names the file
    };
    control.AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&,
                                  std::function<void(const QString&)> done) { done(QString::fromStdString(target)); };
    // The file system fills up while the replace question is open, after "temp.ddf" was written.
    std::unique_ptr<fixture::TFileSizeLimit> full;
    control.AskConfirm = [&](const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) {
        if (!full)
            full = std::make_unique<fixture::TFileSizeLimit>(5000);
        done(true);
    };
    std::vector<std::string> asked;
    std::function<void(bool)> retry;
    AskRetryInto(asked, retry);
    ASSERT_TRUE(Log(1));
    Append(0, 100);
    EXPECT_FALSE(Log(0));
    full.reset();
    ASSERT_EQ(asked.size(), 1u);
    const std::string& text = asked[0];
    EXPECT_EQ(text.find("The log could not be written.\n" + target + ": " + std::strerror(EFBIG)), 0u) << text;
    EXPECT_NE(text.find("\nThe samples are kept"), std::string::npos) << text;
    QFile old(QString::fromStdString(target));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old log") << "the old file stays whole";
    old.close();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target + ".part")));

    // Room again: the retry copies the whole file across.
    full.reset();
    control.AskConfirm = [](const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) {
        done(true);
    };
    ASSERT_TRUE(retry);
    ASSERT_TRUE(Answered([&] { std::exchange(retry, {})(true); }));
    EXPECT_EQ(control.LastLogFile(), target);
    ExpectAllSamples(target, 100);
    EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf"));
}

TEST_F(LogFullDisk, ALongKoreanTagNameReadsBackInWholeCharacters)
{
    // 1 + 3 * 100 bytes: a 256-byte field takes 255, which would end two bytes into the 85th
    // "한"; the field keeps "a" and 84 whole ones (253 bytes).
    std::string tag = "a";
    for (int i = 0; i < 100; ++i)
        tag += "한";
    a.Points.Items[0].TagName = tag;
    ASSERT_TRUE(Log(1));
    Append(0, 3);
    ASSERT_TRUE(Log(0));
    std::unique_ptr<vqx::analyser::TChData_List> file;
    std::string error;
    ASSERT_TRUE(vqx::analyser::ReadDDFFile(control.LastLogFile(), file, error)) << error;
    ASSERT_EQ(file->Channels.size(), 4u);
    std::string expected = "a";
    for (int i = 0; i < 84; ++i)
        expected += "한";
    const TDataFileChannel& block = file->Channels[0]->Block;
    EXPECT_EQ(vqx::analyser::FieldUtf8(block.TagName), expected);
    EXPECT_EQ(std::strlen(block.TagName), 253u);
    EXPECT_EQ(file->Channels[0]->Count(), 3);
}

TEST_F(LogFullDisk, EverySampleReachesTheFileOnceThereIsRoom)
{
    struct Case {
        const char* name;
        rlim_t room;  // bytes a file may have
    };
    // No room for the header: the file cannot be made. Room for the header and part of the
    // first channel: the samples' write comes up short.
    const Case cases[] = {{"full before the header", 1000}, {"full inside the samples", 1300 + 2605 + 31 * 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        ASSERT_TRUE(Log(1));
        Append(0, 200);
        {
            fixture::TFileSizeLimit full(c.room);
            EXPECT_FALSE(Log(0));
        }
        EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf")) << "the partial file is removed";
        EXPECT_EQ(control.LastLogFile(), "");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("temp.ddf"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(std::strerror(EFBIG)), std::string::npos) << "the reason: " << errors[0];
        EXPECT_NE(errors[0].find("the next Log Stop writes them"), std::string::npos) << errors[0];

        // Room again: the next log goes on after the kept samples and its stop writes them all.
        ASSERT_TRUE(Log(1));
        Append(200, 300);
        ASSERT_TRUE(Log(0));
        ASSERT_FALSE(control.LastLogFile().empty());
        ExpectAllSamples(control.LastLogFile(), 300);

        // A whole file lets the samples go: the next log starts empty.
        ASSERT_TRUE(Log(1));
        ASSERT_TRUE(Log(0));
        QFile next(QString::fromStdString(control.LastLogFile()));
        ASSERT_TRUE(next.open(QIODevice::ReadOnly));
        EXPECT_EQ(Channels(next.readAll()), std::vector<std::vector<double>>(4));
    }
}

TEST_F(LogFullDisk, TheMessagesRetryWritesEverySampleOnceThereIsRoom)
{
    std::vector<std::string> asked;
    std::function<void(bool)> retry;
    control.AskRetry = [&](const std::string& text, const std::string& yes, const std::string& no,
                           std::function<void(bool)> done) {
        asked.push_back(text + "|" + yes + "|" + no);
        retry = std::move(done);
    };
    ASSERT_TRUE(Log(1));
    Append(0, 150);
    {
        fixture::TFileSizeLimit full(1300 + 2605 + 31 * 50);
        EXPECT_FALSE(Log(0));
        ASSERT_TRUE(retry);
        // Still no room: the retry fails too, keeps the samples and offers another.
        EXPECT_FALSE(Answered([&] { std::exchange(retry, {})(true); }));
    }
    EXPECT_TRUE(errors.empty()) << "the message with the retry is the only one";
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].find(std::strerror(EFBIG)), std::string::npos) << "the reason: " << asked[1];
    EXPECT_NE(asked[1].find("|Retry|OK"), std::string::npos) << asked[1];
    EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf"));

    // Declined: nothing happens, and the answer stays for a later retry.
    ASSERT_TRUE(retry);
    retry(false);
    vqxtest::RunPosted();
    EXPECT_FALSE(control.Busy());

    ASSERT_TRUE(Answered([&] { retry(true); })) << "room again: the retry writes the file";
    ASSERT_FALSE(control.LastLogFile().empty());
    ExpectAllSamples(control.LastLogFile(), 150);
    EXPECT_EQ(asked.size(), 2u);

    // A whole file let the samples go: a second press writes nothing more.
    const std::string written = control.LastLogFile();
    answer = {};
    retry(true);
    vqxtest::RunPosted();
    EXPECT_FALSE(control.Busy());
    EXPECT_FALSE(answer.Done);
}

TEST_F(LogFullDisk, ARetryAfterTheNextStartLeavesTheSamplesToItsStop)
{
    std::function<void(bool)> retry;
    control.AskRetry = [&](const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) {
        retry = std::move(done);
    };
    ASSERT_TRUE(Log(1));
    Append(0, 100);
    {
        fixture::TFileSizeLimit full(1000);
        EXPECT_FALSE(Log(0));
    }
    ASSERT_TRUE(retry);
    ASSERT_TRUE(Log(1));
    Append(100, 120);
    answer = {};
    retry(true);  // the log runs again: this retry would stop it
    vqxtest::RunPosted();
    EXPECT_FALSE(control.Busy());
    EXPECT_FALSE(answer.Done);
    ASSERT_TRUE(Log(0));
    ExpectAllSamples(control.LastLogFile(), 120);
}

// Unit 1's few samples fit on the disk, unit 2's many do not: the message names unit 2, whose
// write came back failed through its answer, and not unit 1; both keep their samples.
TEST_F(LogFullDisk, TheUnitThatCouldNotWriteIsNamedInTheMessage)
{
    a.Plugin.Log.DeviceModel = "MA";
    b.Plugin.Log.DeviceModel = "MB";
    ASSERT_TRUE(Log(1));
    for (int k = 0; k < 400; ++k)
        for (int c = 0; c < 4; ++c)
            if (c >= 2 || k < 3)
                (c < 2 ? a : b).Plugin.Log.Append(c % 2, Sample(c, k));
    {
        // The header, unit 1's two channels of 3 samples, and less than one channel block more.
        fixture::TFileSizeLimit full(1300 + 2 * (2605 + 3 * 31) + 1000);
        EXPECT_FALSE(Log(0));
    }
    ASSERT_EQ(errors.size(), 1u);
    const std::string& text = errors[0];
    EXPECT_NE(text.find("\nThese units could not write their samples:\nModBus Unit: 2 (MB)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("(MA)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nThe samples are kept"), std::string::npos) << text;
    EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf")) << "the file without unit 2's samples is removed";

    // Room again: the next stop writes every unit's samples.
    ASSERT_TRUE(Log(1));
    ASSERT_TRUE(Log(0));
    QFile written(QString::fromStdString(control.LastLogFile()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const std::vector<std::vector<double>> channels = Channels(written.readAll());
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels[0].size(), 3u);
    EXPECT_EQ(channels[1].size(), 3u);
    EXPECT_EQ(channels[2].size(), 400u);
    EXPECT_EQ(channels[3].size(), 400u);
}

}  // namespace

namespace {

// The system's shared objects whose names hold mark.
std::vector<std::string> SharedObjectsMarked(const std::string& mark)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        if (e.path().filename().string().find(mark) != std::string::npos)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sample maps of this process, named mark + "_" + i, as a unit makes them when it runs.
std::vector<std::unique_ptr<TSharedMem>> MakeMaps(const std::string& mark, int count)
{
    std::vector<std::unique_ptr<TSharedMem>> maps;
    for (int i = 0; i < count; ++i) {
        TDAQMapHeader header;
        std::memset(&header, 0, sizeof header);
        const std::string name = mark + "_" + std::to_string(i);
        std::memcpy(header.MapName, name.c_str(), name.size());
        header.RingSize = kDaqMapRingSize;
        auto map = std::make_unique<TSharedMem>();
        EXPECT_TRUE(map->MakeMapFile(header)) << name;
        maps.push_back(std::move(map));
    }
    return maps;
}

constexpr const char* kKilledRunDir = "VQX_KILLED_RUN_DIR";
constexpr const char* kKilledRunMark = "VQX_KILLED_RUN_MARK";

}  // namespace

// The run that gets killed: the child process of the test below, which names its folder. Its
// stop fails (the data folder is gone), so "temp.ddf" stays whole in the program folder and the
// units keep 200 samples a channel; its three sample maps stay open until it is killed.
TEST_F(LogFullDisk, KilledRunChild)
{
    const QByteArray folder = qgetenv(kKilledRunDir);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of AKilledRunLeavesItsLogAndItsMapsToTheNextStart";
    control.ProgramFolder = folder.toStdString() + "/";
    control.GetProject = ProjectIn(folder.toStdString() + "/gone");
    ASSERT_TRUE(Log(1));
    Append(0, 200);
    ASSERT_FALSE(Log(0));
    ASSERT_TRUE(QFile::exists(folder + "/temp.ddf"));
    const auto maps = MakeMaps(qgetenv(kKilledRunMark).toStdString(), 3);
    QFile ready(folder + "/ready");
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    // Killed from outside, however long the parent takes to see "ready"; ends by itself only
    // once its parent is gone, or after a bound far above any wait of the parent's.
    const pid_t parent = getppid();
    for (int i = 0; i < 6000 && getppid() == parent; ++i)
        QThread::msleep(100);
}

TEST_F(LogFullDisk, AKilledRunLeavesItsLogAndItsMapsToTheNextStart)
{
    // Another program starting on this machine (a main window of a test beside this one) cleans up
    // dead runs' maps too, at any moment, and may be halfway through when this one looks: what is
    // asserted is what holds whoever removes them. That they go at all is the next start's doing
    // when nobody else does it.
    const std::string mark = "KilledRun" + std::to_string(getpid()) + "_";
    // The child finds its folder and its maps' mark in its environment.
    qputenv(kKilledRunDir, program.path().toLocal8Bit());
    qputenv(kKilledRunMark, QByteArray::fromStdString(mark + "dead"));
    vqxtest::TPeerProcess child;
    const bool started = child.Start(QCoreApplication::applicationFilePath().toStdString(),
                                     {"--gtest_filter=LogFullDisk.KilledRunChild"});
    qunsetenv(kKilledRunDir);
    qunsetenv(kKilledRunMark);
    ASSERT_TRUE(started);
    const bool ready = vqxtest::WaitFor([&] { return QFile::exists(program.path() + "/ready"); }, 60000);
    // A second program that goes on running: this one, with maps of its own.
    const auto living = MakeMaps(mark + "living", 2);
    const std::vector<std::string> livingObjects = SharedObjectsMarked(mark + "living");
    ::kill(child.Pid(), SIGKILL);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !child.Running(); }, 60000));
    ASSERT_TRUE(ready) << "the child reached its failed stop";
    ASSERT_LE(SharedObjectsMarked(mark + "dead").size(), 9u) << "three maps, each with two mutexes";
    ASSERT_EQ(livingObjects.size(), 6u);

    // The next start in the same folder.
    TLogControl next;
    next.ProgramFolder = program.path().toStdString() + "/";
    next.GetProject = [this] {
        vqx::daq::TLogProject p;
        p.DataFolder = data.path().toStdString();
        return p;
    };
    std::vector<std::string> told;
    next.Tell = [&](int, const std::string& text) { told.push_back(text); };
    const std::string recovered = next.RecoverLeftLog();
    // Other dead runs on this machine may be cleaned up too: only this one's are looked at.
    std::vector<std::string> removed;
    for (const std::string& name : RemoveDeadMaps())
        if (name.find(mark) != std::string::npos)
            removed.push_back(name);
    std::sort(removed.begin(), removed.end());

    EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf"));
    const QFileInfo file(QString::fromStdString(recovered));
    EXPECT_EQ(file.absolutePath(), QFileInfo(data.path()).absoluteFilePath());
    EXPECT_TRUE(file.fileName().startsWith("recovered_")) << recovered;
    EXPECT_EQ(file.suffix(), "ddf");
    ExpectAllSamples(recovered, 200);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "A log file left by a run that ended before it was saved was recovered: " + recovered);

    // What this start names is the dead run's maps, and only those; a cleaner halfway through
    // when it looked ends its removal within the bound.
    const std::vector<std::string> all{"DAQMM_" + mark + "dead_0", "DAQMM_" + mark + "dead_1",
                                       "DAQMM_" + mark + "dead_2"};
    EXPECT_TRUE(std::includes(all.begin(), all.end(), removed.begin(), removed.end()))
        << removed.size() << " removed, not all of the dead run's";
    EXPECT_TRUE(vqxtest::WaitFor([&] { return SharedObjectsMarked(mark + "dead").empty(); }, 60000))
        << "left of the dead run: " << SharedObjectsMarked(mark + "dead").size() << " objects";
    EXPECT_EQ(SharedObjectsMarked(mark + "living"), livingObjects) << "a running program's maps are never touched";
    // A second look finds nothing more to do.
    EXPECT_EQ(next.RecoverLeftLog(), "");
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(LogFullDisk, ALeftLogIsRecoveredBeforeTheNextStopWritesItsOwn)
{
    // "temp.ddf" of a run that ended before its move, found by this run's first stop.
    QFile left(program.path() + "/temp.ddf");
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(QByteArray(1300, 'L'));
    left.close();
    std::vector<std::string> told;
    control.Tell = [&](int, const std::string& text) { told.push_back(text); };
    ASSERT_TRUE(Log(1));
    Append(0, 20);
    ASSERT_TRUE(Log(0));
    ExpectAllSamples(control.LastLogFile(), 20);
    const QStringList found = QDir(data.path()).entryList({"recovered_*.ddf"}, QDir::Files);
    ASSERT_EQ(found.size(), 1) << found.join(',').toStdString();
    QFile kept(data.path() + "/" + found[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(1300, 'L')) << "moved whole, never deleted unread";
    ASSERT_EQ(told.size(), 1u);

    // This run's own "temp.ddf" of a failed move is its own: the next stop writes over it.
    control.GetProject = ProjectIn(data.path().toStdString() + "/gone");
    ASSERT_TRUE(Log(1));
    Append(0, 10);
    ASSERT_FALSE(Log(0));
    ASSERT_TRUE(QFile::exists(program.path() + "/temp.ddf"));
    EXPECT_FALSE(Log(0)) << "still no data folder";
    EXPECT_EQ(QDir(data.path()).entryList({"recovered_*.ddf"}, QDir::Files).size(), 1);
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(LogFullDisk, ASamplesFileOfADeclinedReplaceIsRecoveredOnceANewLogLetsItsSamplesGo)
{
    // Every stop names the same file, which exists: its replace is declined each time (no one
    // answers the question). The declined stop's "temp.ddf" is then the only copy of its samples
    // once the next start lets the units' samples go.
    control.GetProject = [this] {
        vqx::daq::TLogProject p;
        p.Name = "P1";
        p.DataFolder = data.path().toStdString();
        p.NameRule = {3};
        return p;
    };
    QFile old(data.path() + "/P1.ddf");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older log");
    old.close();
    std::vector<std::string> told;
    control.Tell = [&](int, const std::string& text) { told.push_back(text); };

    ASSERT_TRUE(Log(1));
    Append(0, 30);
    EXPECT_FALSE(Log(0)) << "declined";
    ASSERT_TRUE(QFile::exists(program.path() + "/temp.ddf"));
    ASSERT_TRUE(Log(1));
    Append(100, 110);
    EXPECT_FALSE(Log(0)) << "declined again";
    EXPECT_EQ(told.size(), 1u);
    const QStringList found = QDir(data.path()).entryList({"recovered_*.ddf"}, QDir::Files);
    ASSERT_EQ(found.size(), 1) << found.join(',').toStdString();
    ExpectAllSamples((data.path() + "/" + found[0]).toStdString(), 30);
    QFile kept(data.path() + "/P1.ddf");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("older log"));
}

namespace {

constexpr const char* kRewriteDir = "VQX_KILLED_REWRITE_DIR";
constexpr const char* kRewriteRoad = "VQX_KILLED_REWRITE_ROAD";
constexpr const char* kRewriteLimit = "VQX_KILLED_REWRITE_LIMIT";

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// The left samples' files and rewrites of a program folder.
QStringList LeftTempFiles(const QString& folder)
{
    return QDir(folder).entryList({"temp*.ddf", "temp*.ddf.new"}, QDir::Files);
}

}  // namespace

// The run killed inside a rewrite: the child process of the test below. Its first stop fails (the
// data folder is missing), so "temp.ddf" holds every kept sample, 100 a channel; a copy of it goes
// to kept.ddf beside the program folder. Then, with the data folder made, the road named in its
// environment runs with writes past the limit killing the process: "retry" presses the message's
// Retry, "resume" starts again (50 more samples a channel) and stops.
TEST_F(LogFullDisk, KilledRewriteChild)
{
    const QByteArray dir = qgetenv(kRewriteDir);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child of AKillAtEveryWriteOfARetryOrAResumeLeavesEveryKeptSampleOnDisk";
    const QByteArray road = qgetenv(kRewriteRoad);
    const rlim_t limit = rlim_t(qgetenv(kRewriteLimit).toLongLong());
    control.ProgramFolder = dir.toStdString() + "/prog/";
    control.GetProject = ProjectIn(dir.toStdString() + "/data");
    std::vector<std::string> asked;
    std::function<void(bool)> retry;
    AskRetryInto(asked, retry);
    ASSERT_TRUE(Log(1));
    Append(0, 100);
    ASSERT_FALSE(Log(0));
    ASSERT_TRUE(retry);
    ASSERT_TRUE(QFile::copy(dir + "/prog/temp.ddf", dir + "/kept.ddf"));
    ASSERT_TRUE(QDir().mkpath(dir + "/data"));
    if (road == "resume") {
        ASSERT_TRUE(Log(1));
        Append(100, 150);
    }
    ASSERT_TRUE(WriteAll(dir + "/pressed", {}));
    // A write past the limit ends the process, as a kill or a power cut would at that write.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit fsize{};
    getrlimit(RLIMIT_FSIZE, &fsize);
    fsize.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &fsize);
    const bool ok = road == "resume" ? Log(0) : Answered([&] { retry(true); });
    fsize.rlim_cur = fsize.rlim_max;
    setrlimit(RLIMIT_FSIZE, &fsize);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WriteAll(dir + "/through", {}));
}

TEST_F(LogFullDisk, AKillAtEveryWriteOfARetryOrAResumeLeavesEveryKeptSampleOnDisk)
{
    struct Road {
        const char* name;
        qint64 whole;  // bytes of the rewrite: header, four channel blocks, 31 bytes a sample
    };
    const Road roads[] = {{"retry", 1300 + 4 * (2605 + 31 * 100)}, {"resume", 1300 + 4 * (2605 + 31 * 150)}};
    for (const Road& road : roads) {
        // A limit every 2 KiB meets each write of the rewrite (the header's, then the file's
        // buffer-sized ones) at least once, and the last byte ends it at its final write.
        std::vector<qint64> limits;
        for (qint64 at = 0; at < road.whole; at += 2048)
            limits.push_back(at);
        limits.push_back(road.whole - 1);
        for (const qint64 limit : limits) {
            SCOPED_TRACE(std::string(road.name) + ", killed at byte " + std::to_string(limit));
            QTemporaryDir run;
            ASSERT_TRUE(QDir().mkpath(run.path() + "/prog"));
            qputenv(kRewriteDir, run.path().toLocal8Bit());
            qputenv(kRewriteRoad, road.name);
            qputenv(kRewriteLimit, QByteArray::number(limit));
            vqxtest::TPeerProcess child;
            const bool started = child.Start(QCoreApplication::applicationFilePath().toStdString(),
                                             {"--gtest_filter=LogFullDisk.KilledRewriteChild"});
            qunsetenv(kRewriteDir);
            qunsetenv(kRewriteRoad);
            qunsetenv(kRewriteLimit);
            ASSERT_TRUE(started);
            ASSERT_TRUE(vqxtest::WaitFor([&] { return !child.Running(); }, 60000));
            ASSERT_TRUE(QFile::exists(run.path() + "/pressed")) << "the child reached the road";
            ASSERT_FALSE(QFile::exists(run.path() + "/through")) << "the child was killed inside it";
            const QByteArray kept = ReadAll(run.path() + "/kept.ddf");
            ASSERT_EQ(kept.size(), 1300 + 4 * (2605 + 31 * 100));

            // The next start in the same folder.
            TLogControl next;
            next.ProgramFolder = run.path().toStdString() + "/prog/";
            next.GetProject = [&run] {
                vqx::daq::TLogProject p;
                p.DataFolder = run.path().toStdString() + "/data";
                return p;
            };
            next.RecoverLeftLog();
            EXPECT_EQ(LeftTempFiles(run.path() + "/prog"), QStringList{});
            // One recovered file holds every kept sample, byte for byte after its header.
            int whole = 0;
            const QStringList recovered = QDir(run.path() + "/data").entryList({"recovered_*.ddf"}, QDir::Files);
            for (const QString& name : recovered) {
                const QByteArray bytes = ReadAll(run.path() + "/data/" + name);
                if (bytes.mid(1300) == kept.mid(1300)) {
                    ++whole;
                    ExpectAllSamples((run.path() + "/data/" + name).toStdString(), 100);
                }
            }
            EXPECT_EQ(whole, 1) << recovered.join(',').toStdString();
        }
    }
}

// A rewrite made whole but not yet put in place (the run ended between the two): the kept file
// and the rewrite, which alone holds the resumed samples, are both recovered.
TEST_F(LogFullDisk, AWholeRewriteNotYetInPlaceIsRecoveredBesideTheKeptFile)
{
    const QString prog = program.path();
    QByteArray kept;
    {
        TLogControl first;
        first.ProgramFolder = prog.toStdString() + "/";
        first.CollectTargets = control.CollectTargets;
        first.GetProject = ProjectIn(data.path().toStdString() + "/gone");
        ASSERT_TRUE(Log(first, 1));
        Append(0, 40);
        ASSERT_FALSE(Log(first, 0));
        kept = ReadAll(prog + "/temp.ddf");
        ASSERT_EQ(kept.size(), 1300 + 4 * (2605 + 31 * 40));
        ASSERT_TRUE(Log(first, 1));
        Append(40, 60);
        ASSERT_FALSE(Log(first, 0));
        ASSERT_TRUE(QFile::rename(prog + "/temp.ddf", prog + "/temp.ddf.new"));
        ASSERT_TRUE(WriteAll(prog + "/temp.ddf", kept));
    }
    std::vector<std::string> told;
    control.Tell = [&](int, const std::string& text) { told.push_back(text); };
    const std::string first = control.RecoverLeftLog();
    EXPECT_EQ(LeftTempFiles(prog), QStringList{});
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(ReadAll(QString::fromStdString(first)), kept) << "the kept file first, moved whole";
    const QStringList recovered = QDir(data.path()).entryList({"recovered_*.ddf"}, QDir::Files, QDir::Name);
    ASSERT_EQ(recovered.size(), 2);
    const QString rewrite = data.path() + "/" + (QFileInfo(QString::fromStdString(first)).fileName() == recovered[0]
                                                     ? recovered[1]
                                                     : recovered[0]);
    ExpectAllSamples(rewrite.toStdString(), 60);
}

TEST_F(LogFullDisk, ASecondRunInTheSameFolderNeverTakesTheFirstOnesSamplesFile)
{
    const QString prog = program.path();
    auto first = std::make_unique<TLogControl>();
    first->ProgramFolder = prog.toStdString() + "/";
    first->CollectTargets = control.CollectTargets;
    first->GetProject = ProjectIn(data.path().toStdString() + "/gone");
    ASSERT_TRUE(Log(*first, 1));
    Append(0, 50);
    ASSERT_FALSE(Log(*first, 0));
    EXPECT_EQ(first->OwnTempName(), prog.toStdString() + "/temp.ddf");
    const QByteArray kept = ReadAll(prog + "/temp.ddf");
    ASSERT_EQ(kept.size(), 1300 + 4 * (2605 + 31 * 50));

    // The second run: no unit of its own, so its logs hold the header alone.
    TLogControl second;
    second.ProgramFolder = prog.toStdString() + "/";
    second.GetProject = ProjectIn(data.path().toStdString());
    EXPECT_EQ(second.RecoverLeftLog(), "") << "the first run holds its file";
    EXPECT_EQ(second.OwnTempName(), prog.toStdString() + "/temp_2.ddf");
    ASSERT_TRUE(Log(second, 1));
    ASSERT_TRUE(Log(second, 0));
    EXPECT_EQ(ReadAll(QString::fromStdString(second.LastLogFile())).size(), 1300);
    EXPECT_EQ(ReadAll(prog + "/temp.ddf"), kept) << "the first run's file is never written over";
    EXPECT_EQ(QDir(data.path()).entryList({"recovered_*.ddf"}, QDir::Files), QStringList{});

    EXPECT_EQ(QDir(prog).entryList({"*.lock"}, QDir::Files), (QStringList{"temp.ddf.lock", "temp_2.ddf.lock"}));

    // The first run ends with its samples unsaved: its lock goes, its file stays for the living.
    // A lock file a killed run left without a file goes with it.
    first.reset();
    ASSERT_TRUE(WriteAll(prog + "/temp_7.ddf.lock", {}));
    const std::string recovered = second.RecoverLeftLog();
    ASSERT_FALSE(recovered.empty());
    EXPECT_EQ(ReadAll(QString::fromStdString(recovered)), kept);
    ExpectAllSamples(recovered, 50);
    EXPECT_EQ(LeftTempFiles(prog), QStringList{});
    EXPECT_EQ(QDir(prog).entryList({"*.lock"}, QDir::Files), QStringList{"temp_2.ddf.lock"});
}

TEST_F(LogFullDisk, ALeftCopyPartGoesAtTheNextStartAndNothingElse)
{
    QByteArray header(1300, '\0');
    const double version = 1.0;
    std::memcpy(header.data(), &version, sizeof version);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool held;  // a living copy holds its lock
        bool removed;
    };
    const Case cases[] = {
        {"P1_0001.ddf.part", {}, false, true},                       // killed before its first byte
        {"P1_0002.ddf.part", header + QByteArray(500, 'x'), false, true},  // killed inside
        {"P1_0003.ddf.part", QByteArray(header.constData(), 5), false, true},  // inside the version
        {"P1_0004.ddf.part", header, true, false},                   // a copy that runs
        {"notes.ddf.part", "not a data file", false, false},         // somebody else's
        {"P1_0005.csv.part", {}, false, false},                      // no copy of ours
        {"P1_0006.ddf", header, false, false},                       // a log
    };
    std::vector<int> locks;
    for (const Case& c : cases) {
        const QString path = data.path() + "/" + c.name;
        ASSERT_TRUE(WriteAll(path, c.bytes)) << c.name;
        if (c.held) {
            const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    EXPECT_EQ(control.RecoverLeftLog(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = data.path() + "/" + c.name;
        EXPECT_EQ(QFile::exists(path), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(ReadAll(path), c.bytes);
        }
    }
    for (const int fd : locks)
        ::close(fd);
}

// A left file that cannot go into the data folder: the message names that folder and why, and
// the file stays whole where it is; this run writes nothing over it. This run's own samples go
// into a samples' file of their own all the same: into the data folder where they fit (a left
// file too big for the room there), else kept for the next stop.
TEST_F(LogFullDisk, ALeftFileThatCannotGoIntoTheDataFolderIsNamedWithTheFolder)
{
    QTemporaryDir shm("/dev/shm/vqx-logs-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    ASSERT_TRUE(WriteAll(data.path() + "/file", "a file, no folder"));
    struct Case {
        const char* name;
        std::string folder;
        int error;
        rlim_t room;  // bytes a file may have; 0 no limit
        bool saved;   // this run's log goes into the folder
    };
    const Case cases[] = {
        // The left file's 35905 bytes do not fit, this run's log of 12960 does.
        {"full, on another file system", shm.path().toStdString(), EFBIG, 20000, true},
        {"not a folder", data.path().toStdString() + "/file/logs", ENOTDIR, 0, false},
    };
    // A header, one channel block and 1000 samples.
    const QByteArray left(1300 + 2605 + 31 * 1000, 'L');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir prog;
        ASSERT_TRUE(WriteAll(prog.path() + "/temp.ddf", left));
        errors.clear();
        std::vector<std::string> told;
        TLogControl next;
        next.ProgramFolder = prog.path().toStdString() + "/";
        next.CollectTargets = control.CollectTargets;
        next.ShowError = control.ShowError;
        next.Tell = [&](int, const std::string& text) { told.push_back(text); };
        next.GetProject = ProjectIn(c.folder);
        const std::string named = prog.path().toStdString() + "/temp.ddf -> " + c.folder + ": " + std::strerror(c.error);
        {
            std::unique_ptr<fixture::TFileSizeLimit> full;
            if (c.room)
                full = std::make_unique<fixture::TFileSizeLimit>(c.room);
            ASSERT_TRUE(Log(next, 1));
            Append(0, 10);
            EXPECT_EQ(Log(next, 0), c.saved);
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].find("A log file left by an earlier run could not be recovered: " + named), 0u) << told[0];
        EXPECT_EQ(ReadAll(prog.path() + "/temp.ddf"), left) << "the left file stays whole";
        if (c.saved) {
            EXPECT_EQ(errors, std::vector<std::string>{});
            EXPECT_EQ(QFileInfo(QString::fromStdString(next.LastLogFile())).absolutePath(), QFileInfo(shm.path()).absoluteFilePath());
            ExpectAllSamples(next.LastLogFile(), 10);
            EXPECT_EQ(QDir(QString::fromStdString(c.folder)).entryList(QDir::Files).size(), 1);
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].find("The log could not be written.\n"), 0u) << errors[0];
            EXPECT_NE(errors[0].find(std::strerror(c.error)), std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find("The samples are kept: the next Log Stop writes them."), std::string::npos);
            // Kept in a samples' file of this run's own, beside the left one.
            ExpectAllSamples(prog.path().toStdString() + "/temp_2.ddf", 10);
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(c.folder)));
        }
    }
}

// A log stopped while no unit gave a sample (every unit offline) is still a file, as the rule
// names it: the panel says that it holds no sample. A log with samples says nothing more.
TEST_F(LogFullDisk, ALogOfNoSampleIsNamedAsEmpty)
{
    vqx::daq::TfrmLogData view;
    control.LogData = &view;
    std::vector<std::string> told;
    control.Tell = [&](int, const std::string& text) { told.push_back(text); };
    struct Case {
        const char* kind;
        int fileType;
        int samples;
    };
    const Case cases[] = {{"ddf, empty", 0, 0}, {"csv, empty", 1, 0}, {"ddf, 3 samples", 0, 3}, {"csv, 3 samples", 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        control.GetProject = [this, &c] {
            vqx::daq::TLogProject p;
            p.Name = "P1";
            p.DataFolder = data.path().toStdString();
            p.NameRule = {3, 4, 1};
            p.FileType = c.fileType;
            return p;
        };
        told.clear();
        ASSERT_TRUE(Log(1));
        Append(0, c.samples);
        ASSERT_TRUE(Log(0));
        if (c.samples == 0) {
            EXPECT_EQ(told, std::vector<std::string>{"The log holds no sample: no unit gave one while it ran. " +
                                                     control.LastLogFile()});
        } else {
            EXPECT_EQ(told, std::vector<std::string>{});
        }
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// A data folder that is full (a small file system of its own): the box of a CSV log gives the
// system's reason as the data file's box does, in the desktop's language, both from the system's
// own texts. Run in a fresh process with a mount namespace of its own, where one can be had.
TEST(FullFolder, TheCsvAndTheDataFilesBoxesGiveTheSystemsReason)
{
    if (!vqxtest::OwnMountsAvailable())
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseWithOwnMounts(
        "LogFullDisk.DISABLED_AFullFolderIsToldWithTheSystemsReasonInAFreshProcess", "VQX_FULL_FOLDER_CHILD", 180));
}

TEST_F(LogFullDisk, DISABLED_AFullFolderIsToldWithTheSystemsReasonInAFreshProcess)
{
    if (!qEnvironmentVariableIsSet("VQX_FULL_FOLDER_CHILD"))
        GTEST_SKIP() << "runs only as the child of FullFolder.TheCsvAndTheDataFilesBoxesGiveTheSystemsReason";
    QTemporaryDir full;
    ASSERT_EQ(::mount("tmpfs", full.path().toLocal8Bit().constData(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    vqx::daq::TfrmLogData view;
    control.LogData = &view;
    for (const int fileType : {0, 1}) {
        SCOPED_TRACE(fileType == 0 ? "data file" : "CSV");
        control.GetProject = [&full, fileType] {
            vqx::daq::TLogProject p;
            p.Name = "P1";
            p.DataFolder = full.path().toStdString();
            p.NameRule = {3, 4, 1};
            p.FileType = fileType;
            return p;
        };
        // Full to the last byte: the first write of a log fails.
        {
            QFile filler(full.path() + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            for (int i = 0; i < 16 && filler.write(block) == block.size() && filler.flush(); ++i) {
            }
        }
        errors.clear();
        ASSERT_TRUE(Log(1));
        Append(0, 1000);
        EXPECT_FALSE(Log(0));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].find("The log could not be written.\n" + full.path().toStdString() + "/P1_"), 0u) << errors[0];
        EXPECT_NE(errors[0].find(std::string(": ") + std::strerror(ENOSPC)), std::string::npos) << errors[0];
        // The samples are kept; the next stop, once there is room, writes them.
        EXPECT_EQ(QDir(full.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"});
        ASSERT_EQ(::umount(full.path().toLocal8Bit().constData()), 0);
        ASSERT_TRUE(Log(0));
        if (fileType == 0)
            ExpectAllSamples(control.LastLogFile(), 1000);
        else
            ExpectCsvSamples(control.LastLogFile(), 1000);
        ASSERT_EQ(::mount("tmpfs", full.path().toLocal8Bit().constData(), "tmpfs", 0, "size=16k"), 0);
    }
}

// A snapshot of the same second (open in the analyser, or another run's) stays as it was: the
// next one takes a name of its own.
TEST_F(LogFullDisk, ASnapshotNeverWritesOverAnEarlierOneOfTheSameSecond)
{
    const QString folder = program.path() + "/Data";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Every second of the next minute already has its snapshot.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    for (int s = 0; s <= 60; ++s) {
        earlier << "temp_" + now.addSecs(s).toString("yyyyMMdd_HHmmss") + ".ddf";
        ASSERT_TRUE(WriteAll(folder + "/" + earlier.back(), "earlier snapshot"));
    }
    ASSERT_TRUE(Log(1));
    Append(0, 7);
    ASSERT_TRUE(Log(3));
    const QFileInfo made(QString::fromStdString(control.LastLogFile()));
    EXPECT_EQ(made.absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_FALSE(earlier.contains(made.fileName())) << made.fileName().toStdString();
    EXPECT_TRUE(made.fileName().endsWith("_2.ddf")) << made.fileName().toStdString();
    ExpectAllSamples(control.LastLogFile(), 7);
    for (const QString& name : earlier)
        EXPECT_EQ(ReadAll(folder + "/" + name), "earlier snapshot") << name.toStdString();
}

// A log's file name may take all 255 bytes a folder allows, on every road: a move in the same
// file system, a copy onto another (whose temporary name must fit as well), and with nobody to
// answer onto a taken name, whose "_2" is cut where it would not fit (never inside a character).
TEST_F(LogFullDisk, NamesUpToTheFoldersLimitAreSavedOnEveryRoad)
{
    QTemporaryDir other("/dev/shm/vqx-names-XXXXXX");
    ASSERT_TRUE(other.isValid());
    std::string korean;  // 83 three-byte characters
    for (int i = 0; i < 83; ++i)
        korean += "한";
    std::string cutKorean;  // 82 of them: the 83rd would end past byte 249
    for (int i = 0; i < 82; ++i)
        cutKorean += "한";
    struct Case {
        const char* name;
        std::string base;  // the project's name; the file is base + ".ddf"
        bool otherMount;
        bool taken;           // a file of that name is there, nobody answers
        std::string written;  // the name the log gets
    };
    const Case cases[] = {
        {"251 bytes, another mount", std::string(247, 'a'), true, false, std::string(247, 'a') + ".ddf"},
        {"253 bytes, another mount", std::string(249, 'b'), true, false, std::string(249, 'b') + ".ddf"},
        {"255 bytes, another mount", std::string(251, 'c'), true, false, std::string(251, 'c') + ".ddf"},
        {"255 bytes, the same mount", std::string(251, 'd'), false, false, std::string(251, 'd') + ".ddf"},
        {"252 bytes taken, another mount", std::string(248, 'e'), true, true, std::string(248, 'e') + "_2.ddf"},
        {"255 bytes taken, another mount", std::string(251, 'f'), true, true, std::string(249, 'f') + "_2.ddf"},
        {"255 bytes of characters taken, the same mount", "gg" + korean, false, true, "gg" + cutKorean + "_2.ddf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.otherMount ? other.path() : data.path();
        control.GetProject = [&c, &folder] {
            vqx::daq::TLogProject p;
            p.Name = c.base;
            p.DataFolder = folder.toStdString();
            p.NameRule = {3};  // the project's name: no question
            return p;
        };
        const QString first = folder + "/" + QString::fromStdString(c.base) + ".ddf";
        if (c.taken) {
            ASSERT_TRUE(WriteAll(first, "theirs"));
        }
        control.Unattended = c.taken;
        errors.clear();
        ASSERT_TRUE(Log(1));
        Append(0, 30);
        EXPECT_TRUE(Log(0)) << (errors.empty() ? std::string() : errors[0]);
        EXPECT_EQ(control.LastLogFile(), folder.toStdString() + "/" + c.written);
        ExpectAllSamples(folder.toStdString() + "/" + c.written, 30);
        if (c.taken) {
            EXPECT_EQ(ReadAll(first), "theirs");
        }
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(files.size(), c.taken ? 2 : 1) << files.join(", ").toStdString();
        EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf"));
        for (const QString& f : files)
            QFile::remove(folder + "/" + f);
    }
}

// A project's name that makes the rule's name longer than a folder allows: the name is cut to fit
// (the rule's parts as far as they fit, never a part of a character) and a mark of the whole name
// keeps it apart from other cut names; every Log Stop saves its log, the next one of the same
// name too.
TEST_F(LogFullDisk, ARuleNameLongerThanTheFolderAllowsIsCutAndEveryLogIsSaved)
{
    std::string korean80, korean83;
    for (int i = 0; i < 83; ++i)
        (i < 80 ? korean80 : korean83) += "한";
    korean83 = korean80 + korean83;
    vqx::daq::TfrmLogData view;
    control.LogData = &view;
    struct Case {
        const char* name;
        std::string project;
        std::vector<int> rule;
        int fileType;
        std::string kept;  // the bytes of the rule's name before the mark; empty: the name is whole
        const char* ext;
    };
    const Case cases[] = {
        {"246 characters, name and time", std::string(246, 'a'), {3, 4, 2}, 0, std::string(242, 'a'), ".ddf"},
        {"246 characters, name and time, CSV", std::string(246, 'b'), {3, 4, 2}, 1, std::string(242, 'b'), ".csv"},
        {"247 characters, name and sequence", std::string(247, 'c'), {3, 4, 1}, 0, std::string(242, 'c'), ".ddf"},
        {"80 Korean characters, name, sequence and time", korean80, {3, 4, 1, 4, 2}, 0, korean80 + "_0", ".ddf"},
        {"83 Korean characters: the cut falls inside the 81st", korean83, {3, 4, 2}, 0, korean80, ".ddf"},
        {"80 Korean characters, name and time: 255 bytes, whole", korean80, {3, 4, 2}, 0, "", ".ddf"},
    };
    control.Unattended = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control.GetProject = [this, &c] {
            vqx::daq::TLogProject p;
            p.Name = c.project;
            p.DataFolder = data.path().toStdString();
            p.NameRule = c.rule;
            p.FileType = c.fileType;
            return p;
        };
        const QString mark = c.kept.empty() ? QString("_\\d{10}") : QString("~[0-9a-f]{8}");
        const QRegularExpression expected("^" + QRegularExpression::escape(QString::fromStdString(c.kept.empty() ? c.project : c.kept)) +
                                          mark + QRegularExpression::escape(c.ext) + "$");
        std::vector<std::string> saved;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first stop" : "second stop");
            errors.clear();
            ASSERT_TRUE(Log(1));
            Append(0, 20);
            EXPECT_TRUE(Log(0)) << (errors.empty() ? std::string() : errors[0]);
            EXPECT_EQ(errors, std::vector<std::string>{});
            const std::string file = control.LastLogFile();
            const std::string name = QFileInfo(QString::fromStdString(file)).fileName().toStdString();
            EXPECT_LE(name.size(), 255u);
            if (round == 0) {
                EXPECT_TRUE(expected.match(QString::fromStdString(name)).hasMatch()) << name;
                EXPECT_EQ(name.size(), c.kept.empty() ? 255u : c.kept.size() + 9 + 4) << name;
            }
            if (c.fileType == 0)
                ExpectAllSamples(file, 20);
            else
                ExpectCsvSamples(file, 20);
            saved.push_back(file);
        }
        EXPECT_NE(saved[0], saved[1]) << "the second log never goes over the first";
        const QStringList files = QDir(data.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(files.size(), 2) << files.join(", ").toStdString();
        for (const QString& f : files)
            QFile::remove(data.path() + "/" + f);
    }
}

// A path the file system refuses as too long however its name is cut (a data folder nested deep):
// the samples are kept and the box says the path must be shorter, never that the next Log Stop
// writes them as it is. Once the folder is shorter, the next Log Stop writes them.
TEST_F(LogFullDisk, APathTooLongForTheFileSystemIsToldAsSuch)
{
    std::string deep = data.path().toStdString();
    while (deep.size() < 3900) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << std::strerror(errno);
    }
    std::string folder = deep;
    control.GetProject = [&folder] {
        vqx::daq::TLogProject p;
        p.Name = std::string(240, 'p');
        p.DataFolder = folder;
        p.NameRule = {3};
        return p;
    };
    errors.clear();
    ASSERT_TRUE(Log(1));
    Append(0, 10);
    EXPECT_FALSE(Log(0));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\nThe samples are kept, but the log's path is too long for the file system: the next Log "
                             "Stop writes them once the data folder or the project's name is shorter."),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(errors[0].find("The samples are kept: the next Log Stop writes them."), std::string::npos) << errors[0];

    folder = data.path().toStdString();
    errors.clear();
    ASSERT_TRUE(Log(0)) << (errors.empty() ? std::string() : errors[0]);
    EXPECT_EQ(control.LastLogFile(), folder + "/" + std::string(240, 'p') + ".ddf");
    ExpectAllSamples(control.LastLogFile(), 10);
}

// A drop folder on another mount (mode 733, someone else's): the program may put files in but not
// open the folder to flush it. A whole copy there is saved, told so once, and no later Log Stop
// writes it again. Runs in a fresh process without the powers that let root open any folder.
TEST(DropFolder, AWholeCopyIntoAFolderThatCannotBeOpenedIsSavedOnce)
{
    const char* setpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0 || ::access(setpriv, X_OK) != 0)
        GTEST_SKIP() << "a folder this user cannot open needs root to hand it to another user, and setpriv";
    QTemporaryDir shm("/dev/shm/vqx-drop-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    const QString drop = shm.path() + "/drop";
    ASSERT_TRUE(QDir().mkpath(drop));
    ASSERT_EQ(::chown(drop.toLocal8Bit().constData(), 65534, 65534), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(drop.toLocal8Bit().constData(), 0733), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("VQX_DROP_FOLDER=" + drop.toStdString());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::string caps = "--bounding-set=-dac_override,-dac_read_search";
    std::string filter = "--gtest_filter=LogFullDisk.DISABLED_AWholeCopyIntoADropFolderInAFreshProcess";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* const argv[] = {const_cast<char*>(setpriv), caps.data(), self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, setpriv, nullptr, nullptr, argv, envp.data()), 0);
    VQX_EXPECT_CHILD_PASSED(vqxtest::WaitForChild(child, 180));
    EXPECT_EQ(QDir(drop).entryList(QDir::Files | QDir::Hidden), QStringList{"P1_0000.ddf"});
}

TEST_F(LogFullDisk, DISABLED_AWholeCopyIntoADropFolderInAFreshProcess)
{
    const QString drop = qEnvironmentVariable("VQX_DROP_FOLDER");
    if (drop.isEmpty())
        GTEST_SKIP() << "runs only as the child of DropFolder.AWholeCopyIntoAFolderThatCannotBeOpenedIsSavedOnce";
    ASSERT_LT(::open(drop.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0) << "the folder opens";
    struct stat x {}, y {};
    ASSERT_EQ(stat(program.path().toLocal8Bit().constData(), &x), 0);
    ASSERT_EQ(stat(drop.toLocal8Bit().constData(), &y), 0);
    ASSERT_NE(x.st_dev, y.st_dev) << "the two folders must lie on two file systems";
    control.GetProject = ProjectIn(drop.toStdString());
    std::vector<std::string> told;
    control.Tell = [&told](int, const std::string& text) { told.push_back(text); };
    ASSERT_TRUE(Log(1));
    Append(0, 40);
    EXPECT_TRUE(Log(0)) << (errors.empty() ? std::string() : errors[0]);
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(control.LastLogFile(), drop.toStdString() + "/P1_0000.ddf");
    EXPECT_FALSE(control.KeptSamples()) << "the samples are in the file";
    ExpectAllSamples(drop.toStdString() + "/P1_0000.ddf", 40);
    EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf"));
    EXPECT_EQ(told, std::vector<std::string>{});
}

// A run that ends while the samples of a Log Stop it could not write wait in its samples' file:
// the next start recovers that file as a data file, and for a CSV log its one line says so and
// how to get the CSV from it.
TEST_F(LogFullDisk, ARecoveredCsvLogsLineSaysHowToGetTheCsv)
{
    struct Case {
        const char* name;
        int fileType;
        std::string after;  // what the line says after the recovered file's path
    };
    const Case cases[] = {
        {"CSV log", 1,
         " It was a CSV log: open this data file in the data analyser, put its channels on a sheet and export "
         "the sheet as CSV."},
        {"data file log", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder is a file: no log can be written there.
        const QString blocked = program.path() + "/blocked";
        ASSERT_TRUE(WriteAll(blocked, "a file, not a folder"));
        {
            vqx::daq::TfrmLogData view;
            TLogControl first;
            first.ProgramFolder = control.ProgramFolder;
            first.CollectTargets = control.CollectTargets;
            first.LogData = &view;
            first.GetProject = [&blocked, &c] {
                vqx::daq::TLogProject p;
                p.Name = "P1";
                p.DataFolder = blocked.toStdString();
                p.NameRule = {3, 4, 1};
                p.FileType = c.fileType;
                return p;
            };
            std::vector<std::string> shown;
            first.ShowError = [&shown](const std::string& text) { shown.push_back(text); };
            ASSERT_TRUE(Log(first, 1));
            Append(0, 25);
            EXPECT_FALSE(Log(first, 0));
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_TRUE(first.KeptSamples());
            ASSERT_TRUE(QFile::exists(program.path() + "/temp.ddf")) << "the samples wait in their file";
        }  // the run ends
        QFile::remove(blocked);
        TLogControl next;
        next.ProgramFolder = control.ProgramFolder;
        next.GetProject = [this] {
            vqx::daq::TLogProject p;
            p.DataFolder = data.path().toStdString();
            return p;
        };
        std::vector<std::string> told;
        next.Tell = [&told](int, const std::string& text) { told.push_back(text); };
        const std::string recovered = next.RecoverLeftLog();
        ASSERT_FALSE(recovered.empty());
        EXPECT_EQ(QFileInfo(QString::fromStdString(recovered)).suffix(), "ddf");
        ExpectAllSamples(recovered, 25);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], "A log file left by a run that ended before it was saved was recovered: " + recovered + c.after);
        // Only the lock of the next start's own samples' file.
        EXPECT_EQ(QDir(program.path()).entryList({"temp*"}, QDir::Files | QDir::Hidden), QStringList{"temp.ddf.lock"});
        EXPECT_EQ(next.RecoverLeftLog(), "");
        EXPECT_EQ(told.size(), 1u);
        QFile::remove(QString::fromStdString(recovered));
    }
}

// A run that ended after its samples' file held every sample, before the note of its running log
// went (the rewrite flushed, or already renamed into place): the next start recovers the file and
// says one line of it, that it was recovered, never also that the log could not be saved.
TEST_F(LogFullDisk, ALogWholeInItsSamplesFileIsToldOnceAsRecovered)
{
    struct Case {
        const char* name;
        const char* fileName;  // where the whole file is
    };
    const Case cases[] = {{"the rewrite renamed into place", "temp.ddf"}, {"the rewrite not yet renamed", "temp.ddf.new"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString blocked = program.path() + "/blocked";
        ASSERT_TRUE(WriteAll(blocked, "a file, not a folder"));
        {
            TLogControl first;
            first.ProgramFolder = control.ProgramFolder;
            first.CollectTargets = control.CollectTargets;
            first.GetProject = ProjectIn(blocked.toStdString());
            first.ShowError = [](const std::string&) {};
            ASSERT_TRUE(Log(first, 1));
            Append(0, 20);
            EXPECT_FALSE(Log(first, 0));
        }
        QFile::remove(blocked);
        const QString whole = program.path() + "/" + c.fileName;
        if (whole != program.path() + "/temp.ddf") {
            ASSERT_TRUE(QFile::rename(program.path() + "/temp.ddf", whole));
        }
        const qint64 size = QFileInfo(whole).size();
        ASSERT_GT(size, 1300);
        ASSERT_TRUE(WriteAll(program.path() + "/temp.ddf.running",
                             "started=2026-03-01 10:00:00\nproject=P1\nfile=\nwhole=" + program.path().toUtf8() +
                                 "/temp.ddf.new " + QByteArray::number(size) + "\n"));
        TLogControl next;
        next.ProgramFolder = control.ProgramFolder;
        next.GetProject = [this] {
            vqx::daq::TLogProject p;
            p.DataFolder = data.path().toStdString();
            return p;
        };
        std::vector<std::string> told;
        next.Tell = [&told](int, const std::string& text) { told.push_back(text); };
        const std::string recovered = next.RecoverLeftLog();
        ASSERT_FALSE(recovered.empty());
        ExpectAllSamples(recovered, 20);
        EXPECT_EQ(told, std::vector<std::string>{
                            "A log file left by a run that ended before it was saved was recovered: " + recovered});
        EXPECT_FALSE(QFile::exists(program.path() + "/temp.ddf.running"));
        QFile::remove(QString::fromStdString(recovered));
    }
}

// A folder on the disk and one on another file system (a move there is a copy).
class DataFileMove : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(disk.isValid());
        ASSERT_TRUE(shm.isValid());
    }
    QTemporaryDir disk, shm{"/dev/shm/vqx-move-XXXXXX"};
};

// A recovery never moves onto a file another run put there first; a save onto a chosen name
// replaces it, whole or not at all.
TEST_F(DataFileMove, WithoutReplaceAnExistingTargetStaysAndTheSourceToo)
{
    struct Case {
        const char* name;
        QString folder;
        bool replace;
        bool moved;
    };
    const Case cases[] = {
        {"same file system, no replace", disk.path(), false, false},
        {"other file system, no replace", shm.path(), false, false},
        {"same file system, replace", disk.path(), true, true},
        {"other file system, replace", shm.path(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString from = disk.path() + "/from.ddf", to = c.folder + "/to.ddf";
        ASSERT_TRUE(WriteAll(from, "new log"));
        ASSERT_TRUE(WriteAll(to, "old log"));
        std::string error;
        EXPECT_EQ(vqx::daq::MoveDataFile(from.toStdString(), to.toStdString(), &error, c.replace), c.moved);
        EXPECT_EQ(ReadAll(to), c.moved ? "new log" : "old log");
        EXPECT_EQ(QFile::exists(from), !c.moved);
        EXPECT_FALSE(QFile::exists(to + ".part"));
        if (!c.moved) {
            EXPECT_NE(error.find(std::strerror(EEXIST)), std::string::npos) << error;
        }
        QFile::remove(from);
        QFile::remove(to);
    }
}

// Two programs put logs of one name into one folder at the same moment (one shutdown ends both):
// the step that puts a log in place takes the name only where no file has it, so one gets it and
// the other's log stays whole where it was, never written over. Racing threads, many rounds.
namespace {

// Two writers race for one name in each of many rounds: a data file's move onto a folder of the
// disk and onto one of another file system (a copy), and the CSV's write.
void ExpectTwoWritersNeverShareAName(const QString& disk, const QString& other)
{
    struct Case {
        const char* name;
        QString folder;  // of the target; the sources are on the disk
        bool csv;        // the CSV's write instead of a data file's move
    };
    const Case cases[] = {
        {"data file, same file system", disk + "/same", false},
        {"data file, other file system", other, false},
        {"CSV file", disk + "/csv", true},
    };
    constexpr int kRounds = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        for (int round = 0; round < kRounds; ++round) {
            const QString to = c.folder + "/log_" + QString::number(round) + ".ddf";
            const QByteArray mine[2] = {QByteArray(70000, 'a'), QByteArray(50000, 'b')};
            QString from[2];
            QDir().mkpath(disk + "/from");
            for (int i = 0; i < 2; ++i) {
                from[i] = disk + "/from/" + QString::number(i) + ".ddf";
                ASSERT_TRUE(WriteAll(from[i], mine[i]));
            }
            std::latch ready(2);
            bool put[2] = {false, false};
            auto write = [&](int i) {
                ready.arrive_and_wait();
                put[i] = c.csv ? vqx::SaveNewWholeFile(to.toStdString(), mine[i].toStdString())
                               : vqx::daq::MoveDataFile(from[i].toStdString(), to.toStdString(), nullptr, false);
            };
            std::thread first(write, 0), second(write, 1);
            first.join();
            second.join();
            ASSERT_NE(put[0], put[1]) << "round " << round << ": exactly one has the name";
            const int winner = put[0] ? 0 : 1;
            EXPECT_EQ(ReadAll(to), mine[winner]) << "round " << round;
            if (!c.csv) {
                EXPECT_EQ(ReadAll(from[1 - winner]), mine[1 - winner]) << "round " << round << ": the other stays";
            }
            EXPECT_EQ(QDir(c.folder).entryList(QDir::Files).size(), round + 1) << "round " << round << ": no part left";
        }
    }
}

}  // namespace

TEST_F(DataFileMove, TwoWritersOfOneNameAtOnceNeverBothHaveIt)
{
    ExpectTwoWritersNeverShareAName(disk.path(), shm.path());
}

// A file system that refuses hard links and the no-replace rename (FAT or exFAT through FUSE, a
// network mount): a preloaded library makes the folders of a fresh process so. Each case below
// runs there: a log goes in whole under its name all the same, and never over another file.
namespace {
constexpr const char* kNoLinksRoot = "VQX_NO_LINKS_ROOT";
constexpr const char* kNoLinksOther = "VQX_NO_LINKS_OTHER";

// The folder the parent made for the child (empty in a run of its own, which then skips).
QString NoLinksFolder(const char* name)
{
    return qEnvironmentVariable(name);
}

// The preloaded library is at work in folder: a link and a no-replace rename there are refused,
// as such a file system refuses them.
void ExpectLinksRefusedIn(const QString& folder)
{
    const std::string a = (folder + "/probe_a").toStdString(), b = (folder + "/probe_b").toStdString();
    ASSERT_TRUE(WriteAll(QString::fromStdString(a), "probe"));
    errno = 0;
    EXPECT_EQ(::link(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(b)));
    ::unlink(a.c_str());
}
}  // namespace

TEST(NoLinkFileSystem, LogsGoInWholeUnderTheirNamesAndNeverShareOne)
{
    QTemporaryDir root, other("/dev/shm/vqx-nolinks-XXXXXX");
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(other.isValid());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "VQX_NO_LINKS", 12) != 0)
            env.emplace_back(*e);
    env.emplace_back("LD_PRELOAD=" VQX_NO_LINKS);
    env.emplace_back("VQX_NO_LINKS_UNDER=" + root.path().toStdString() + ":" + other.path().toStdString());
    env.emplace_back(std::string(kNoLinksRoot) + "=" + root.path().toStdString());
    env.emplace_back(std::string(kNoLinksOther) + "=" + other.path().toStdString());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const char* child : {"LogFullDisk.DISABLED_StopsAttendedOrNotWriteTheLogWholeWhereLinksAreRefusedInAFreshProcess",
                              "LogFullDisk.DISABLED_ALeftLogIsRecoveredWholeWhereLinksAreRefusedInAFreshProcess",
                              "DataFileMove.DISABLED_TwoWritersNeverShareANameWhereLinksAreRefusedInAFreshProcess"}) {
        SCOPED_TRACE(child);
        VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseInChild(child, envp.data(), nullptr, 180));
    }
}

// A data file and a CSV log, each stopped by hand onto a free name and then unattended onto the
// same name, now taken: the first goes in under its name, the second under "_2"; the folder
// holds the two logs alone.
TEST_F(LogFullDisk, DISABLED_StopsAttendedOrNotWriteTheLogWholeWhereLinksAreRefusedInAFreshProcess)
{
    const QString root = NoLinksFolder(kNoLinksRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of NoLinkFileSystem.LogsGoInWholeUnderTheirNamesAndNeverShareOne";
    ExpectLinksRefusedIn(root);
    vqx::daq::TfrmLogData view;
    control.LogData = &view;
    struct Case {
        const char* kind;
        int fileType;
    };
    for (const Case& c : {Case{"ddf", 0}, Case{"csv", 1}}) {
        SCOPED_TRACE(c.kind);
        const QString prog = root + "/prog_" + c.kind, logs = root + "/data_" + c.kind;
        ASSERT_TRUE(QDir().mkpath(prog));
        ASSERT_TRUE(QDir().mkpath(logs));
        TLogControl one;
        one.ProgramFolder = prog.toStdString() + "/";
        one.CollectTargets = control.CollectTargets;
        one.LogData = &view;
        one.ShowError = control.ShowError;
        one.GetProject = [logs, &c] {
            vqx::daq::TLogProject p;
            p.Name = "P1";
            p.DataFolder = logs.toStdString();
            p.NameRule = {3};  // the project's name alone: the second stop meets the first's file
            p.FileType = c.fileType;
            return p;
        };
        const std::string first = (logs + "/P1." + c.kind).toStdString();
        const std::string second = (logs + "/P1_2." + c.kind).toStdString();
        ASSERT_TRUE(Log(one, 1));
        Append(0, 20);
        ASSERT_TRUE(Log(one, 0)) << (errors.empty() ? "" : errors.back());
        EXPECT_EQ(one.LastLogFile(), first);
        const QByteArray firstBytes = ReadAll(QString::fromStdString(first));
        one.EndUnattended();
        ASSERT_TRUE(Log(one, 1));
        Append(0, 15);
        ASSERT_TRUE(Log(one, 0)) << (errors.empty() ? "" : errors.back());
        EXPECT_EQ(one.LastLogFile(), second);
        if (c.fileType == 0) {
            ExpectAllSamples(first, 20);
            ExpectAllSamples(second, 15);
        } else {
            ExpectCsvSamples(first, 20);
            ExpectCsvSamples(second, 15);
        }
        EXPECT_EQ(ReadAll(QString::fromStdString(first)), firstBytes) << "the first log stays as it was";
        EXPECT_EQ(QDir(logs).entryList(QDir::Files), (QStringList{QString("P1.") + c.kind, QString("P1_2.") + c.kind}));
        EXPECT_EQ(QDir(prog).entryList({"temp*"}, QDir::Files), QStringList{"temp.ddf.lock"}) << "no samples' file left";
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// A run that ended before its stop left its samples' file: the next start moves it whole into the
// data folder, beside a recovered file of the same name already there.
TEST_F(LogFullDisk, DISABLED_ALeftLogIsRecoveredWholeWhereLinksAreRefusedInAFreshProcess)
{
    const QString root = NoLinksFolder(kNoLinksRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of NoLinkFileSystem.LogsGoInWholeUnderTheirNamesAndNeverShareOne";
    ExpectLinksRefusedIn(root);
    const QString prog = root + "/prog", logs = root + "/data";
    ASSERT_TRUE(QDir().mkpath(prog));
    ASSERT_TRUE(QDir().mkpath(logs));
    {
        // Its stop fails (no data folder), so the samples' file stays whole in the program folder.
        TLogControl lost;
        lost.ProgramFolder = prog.toStdString() + "/";
        lost.CollectTargets = control.CollectTargets;
        lost.GetProject = ProjectIn((logs + "/gone").toStdString());
        ASSERT_TRUE(Log(lost, 1));
        Append(0, 30);
        ASSERT_FALSE(Log(lost, 0));
        ASSERT_TRUE(QFile::copy(prog + "/temp.ddf", root + "/kept.ddf"));
    }
    ASSERT_TRUE(QFile::exists(prog + "/temp.ddf"));
    const QString stamp = QFileInfo(prog + "/temp.ddf").lastModified().toString("yyyyMMdd_HHmmss");
    const QString taken = logs + "/recovered_" + stamp + ".ddf";
    ASSERT_TRUE(WriteAll(taken, "an earlier recovery"));

    TLogControl next;
    next.ProgramFolder = prog.toStdString() + "/";
    next.GetProject = [logs] {
        vqx::daq::TLogProject p;
        p.DataFolder = logs.toStdString();
        return p;
    };
    std::vector<std::string> told;
    next.Tell = [&](int, const std::string& text) { told.push_back(text); };
    std::string error;
    const std::string recovered = next.RecoverLeftLog(&error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(recovered, (logs + "/recovered_" + stamp + "_2.ddf").toStdString());
    ExpectAllSamples(recovered, 30);
    EXPECT_EQ(ReadAll(QString::fromStdString(recovered)), ReadAll(root + "/kept.ddf"));
    EXPECT_EQ(ReadAll(taken), "an earlier recovery");
    EXPECT_FALSE(QFile::exists(prog + "/temp.ddf"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "A log file left by a run that ended before it was saved was recovered: " + recovered);
}

TEST_F(DataFileMove, DISABLED_TwoWritersNeverShareANameWhereLinksAreRefusedInAFreshProcess)
{
    const QString root = NoLinksFolder(kNoLinksRoot), other = NoLinksFolder(kNoLinksOther);
    if (root.isEmpty() || other.isEmpty())
        GTEST_SKIP() << "runs only as the child of NoLinkFileSystem.LogsGoInWholeUnderTheirNamesAndNeverShareOne";
    ExpectLinksRefusedIn(root);
    ExpectLinksRefusedIn(other);
    // A writer that finds the name taken gives it up for the next: a move may claim its target's
    // name only once it can put its file there, and never let the name go again. Watched in the
    // target's folder, whose events are all queued by the time the move returns.
    struct Case {
        const char* name;
        QString folder;
    };
    for (const Case& c : {Case{"same file system", root + "/claims"}, Case{"other file system", other + "/claims"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        const QString from = root + "/claimed_from.ddf", to = c.folder + "/claimed.ddf";
        ASSERT_TRUE(WriteAll(from, "the log"));
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << std::strerror(errno);
        ASSERT_GE(::inotify_add_watch(watch, c.folder.toLocal8Bit().constData(), IN_DELETE | IN_MOVED_FROM), 0);
        std::string error;
        EXPECT_TRUE(vqx::daq::MoveDataFile(from.toStdString(), to.toStdString(), &error, false)) << error;
        EXPECT_EQ(ReadAll(to), "the log");
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            EXPECT_STRNE(e->len ? e->name : "", "claimed.ddf") << "the name was let go after it was claimed";
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
        ::close(watch);
    }
    ExpectTwoWritersNeverShareAName(root + "/race", other + "/race");
}

// A data folder whose file system refuses the log's name itself (a FAT stick refusing characters
// it cannot store): each stop of the Korean-named project says the folder refuses that name and
// keeps the samples, never that the next Log Stop writes them; once the project's name changes
// the next stop writes them all. Run in a fresh process for each errno such a folder gives.
namespace {
constexpr const char* kRefusedNamesUnder = "VQX_REFUSED_NAMES_UNDER";
}  // namespace

TEST(RefusedName, EveryStopSaysTheFolderRefusesTheNameAndARenamedProjectWritesTheSamples)
{
    for (const int e : {EPERM, EINVAL, EILSEQ}) {
        SCOPED_TRACE(std::strerror(e));
        QTemporaryDir refusing;
        ASSERT_TRUE(refusing.isValid());
        std::vector<std::string> env;
        for (char** v = environ; *v; ++v)
            if (std::strncmp(*v, "LD_PRELOAD=", 11) != 0 && std::strncmp(*v, "VQX_REFUSED_NAMES", 17) != 0)
                env.emplace_back(*v);
        env.emplace_back("LD_PRELOAD=" VQX_REFUSED_NAMES);
        env.emplace_back(std::string(kRefusedNamesUnder) + "=" + refusing.path().toStdString());
        env.emplace_back("VQX_REFUSED_NAMES_ERRNO=" + std::to_string(e));
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        VQX_EXPECT_CHILD_PASSED(vqxtest::RunCaseInChild(
            "LogFullDisk.DISABLED_AFolderThatRefusesTheNameIsToldAsSuchInAFreshProcess", envp.data(), nullptr, 180));
    }
}

TEST_F(LogFullDisk, DISABLED_AFolderThatRefusesTheNameIsToldAsSuchInAFreshProcess)
{
    const QString refusing = qEnvironmentVariable(kRefusedNamesUnder);
    if (refusing.isEmpty())
        GTEST_SKIP() << "runs only as the child of RefusedName.EveryStopSaysTheFolderRefusesTheNameAndARenamedProjectWritesTheSamples";
    const int e = qEnvironmentVariableIntValue("VQX_REFUSED_NAMES_ERRNO");
    // The preloaded library is at work: a Korean name is refused there, an ASCII one is not.
    {
        const std::string korean = refusing.toStdString() + "/\xEC\xB8\xA1\xEC\xA0\x95", ascii = refusing.toStdString() + "/probe";
        errno = 0;
        EXPECT_EQ(::open(korean.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), -1);
        EXPECT_EQ(errno, e);
        const int fd = ::open(ascii.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        ::unlink(ascii.c_str());
    }
    vqx::daq::TfrmLogData view;
    control.LogData = &view;
    struct Case {
        const char* kind;
        int fileType;
        const char* ext;
    };
    for (const Case& c : {Case{"data file", 0, ".ddf"}, Case{"CSV", 1, ".csv"}}) {
        SCOPED_TRACE(c.kind);
        const std::string folder = refusing.toStdString() + "/" + (c.fileType == 0 ? "ddf" : "csv");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        std::string name = "\xEC\xB8\xA1\xEC\xA0\x95";  // "측정"
        control.GetProject = [&folder, &name, &c] {
            vqx::daq::TLogProject p;
            p.Name = name;
            p.DataFolder = folder;
            p.NameRule = {3, 4, 1};
            p.FileType = c.fileType;
            return p;
        };
        ASSERT_TRUE(Log(1));
        Append(0, 20);
        for (int stop = 0; stop < 2; ++stop) {
            SCOPED_TRACE(stop == 0 ? "first stop" : "second stop, the same name");
            errors.clear();
            EXPECT_FALSE(Log(0));
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].find("The log could not be written.\n" + folder + "/\xEC\xB8\xA1\xEC\xA0\x95_0000" + c.ext +
                                     ": "),
                      0u)
                << errors[0];
            EXPECT_NE(errors[0].find(std::strerror(e)), std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find("\nThe samples are kept, but the folder " + folder + " refuses the file name "
                                     "\xEC\xB8\xA1\xEC\xA0\x95_0000" + c.ext +
                                     ": a Log Stop writes them once the data folder or the project's name is changed."),
                      std::string::npos)
                << errors[0];
            EXPECT_EQ(errors[0].find("the next Log Stop writes them"), std::string::npos) << errors[0];
            EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden), QStringList{});
        }
        name = "P1";
        errors.clear();
        ASSERT_TRUE(Log(0)) << (errors.empty() ? std::string() : errors[0]);
        EXPECT_EQ(control.LastLogFile(), folder + "/P1_0000" + c.ext);
        if (c.fileType == 0)
            ExpectAllSamples(control.LastLogFile(), 20);
        else
            ExpectCsvSamples(control.LastLogFile(), 20);
    }
}
