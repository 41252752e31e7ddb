// Logging through the DAQ list with fixture units: data files and CSV files by the name rule or
// the save dialog, the overwrite question, snapshots, failures and queued requests.
#include "DaqTestSupport.h"

#include "ClsLogControl.h"
#include "DAQData.h"
#include "MakeDateTime.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QStringList>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

using namespace daqtest;

namespace {

// Two units; the tags of unit A are not next to each other in the DAQ list: A0, B1, A2.
class LogControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.AddUnit(a);
        rig.AddUnit(b);
        rig.AddTag(a, 0);
        rig.AddTag(b, 1);
        rig.AddTag(a, 2);
    }
    QByteArray ExpectedChannels() const
    {
        return ExpectedChannel(a.Points->Items[0], 0) + ExpectedChannel(a.Points->Items[2], 2) +
               ExpectedChannel(b.Points->Items[1], 1);
    }
    std::vector<std::string> Lines(const std::string& path) const
    {
        std::vector<std::string> out;
        for (const QByteArray& l : ReadFile(path).split('\n'))
            out.push_back(l.endsWith('\r') ? l.chopped(1).toStdString() : l.toStdString());
        if (!out.empty() && out.back().empty())
            out.pop_back();
        return out;
    }

    TDaqRig rig;
    TFixtureUnit a{"DevA", "1", 3};
    TFixtureUnit b{"DevB", "2", 2};
};

TEST_F(LogControl, DataFileByTheRuleHoldsHeaderAndEachChannelOnce)
{
    ASSERT_TRUE(rig.Log(1));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QDate day = before.date();
    const QTime clock = before.time();
    ASSERT_TRUE(rig.Log(0));
    const std::string path = rig.DataPath("P1_0000.ddf");
    EXPECT_EQ(rig.Daq->LastLogFile(), path);
    const QByteArray bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 1300);
    TDataFileHeader h;
    std::memcpy(&h, bytes.constData(), sizeof h);
    EXPECT_EQ(h.Version, 1.0);
    EXPECT_GE(h.CreateTime, MakeDateTime(day.year(), day.month(), day.day(), clock.hour(), clock.minute(),
                                         clock.second(), clock.msec()));
    EXPECT_STREQ(bytes.constData() + 16, "P1");
    EXPECT_STREQ(bytes.constData() + 272, "Co");
    EXPECT_STREQ(bytes.constData() + 528, "Me");
    EXPECT_STREQ(bytes.constData() + 784, "About");
    EXPECT_EQ(bytes.mid(1040, 260), QByteArray(260, '\0'));
    EXPECT_EQ(bytes.mid(1300), ExpectedChannels());
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf"));
    // One request per device and pass, though A's tags are not consecutive.
    for (const char* call : {"Log1", "Log2", "Log0"}) {
        EXPECT_EQ(a.Count(call), 1) << call << " " << a.Calls();
        EXPECT_EQ(b.Count(call), 1) << call;
    }
    EXPECT_TRUE(rig.Questions.empty());
    EXPECT_TRUE(rig.Errors.empty());
}

// The units write through the sink; the place where the earlier request carried the file stays
// empty, so a unit built for that request writes nothing instead of taking the sink for a file.
TEST_F(LogControl, TheEarlierRequestsFilePlaceStaysEmpty)
{
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0));
    EXPECT_EQ(ReadFile(rig.DataPath("P1_0000.ddf")).mid(1300), ExpectedChannels());
    for (const TFixtureUnit* u : {&a, &b}) {
        EXPECT_EQ(u->Count("Log0"), 1) << u->Calls();
        EXPECT_EQ(u->Count("OldFilePlaceSet"), 0) << u->Calls();
    }
}

// A value cell as the CSV holds it: the units write the system's decimal separator, and a cell
// that holds the CSV's own "," (a decimal comma) is quoted.
std::string CsvCellText(const std::string& text)
{
    return text.find(',') == std::string::npos ? text : "\"" + text + "\"";
}

TEST_F(LogControl, CsvByTheRuleHasHeaderRowsAndTimeValuePairs)
{
    rig.Project.FileType = 1;
    QFile(QString::fromStdString(rig.DataPath("Night___P1_0004.ddf"))).open(QIODevice::WriteOnly);
    QFile(QString::fromStdString(rig.DataPath("P1_0009.ddf"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0, "Night/.."));
    // The tag name goes in front, made safe; the number follows the files with that prefix.
    const std::string path = rig.DataPath("Night___P1_0005.csv");
    ASSERT_EQ(rig.Daq->LastLogFile(), path);
    const std::vector<std::string> lines = Lines(path);
    const int points[3] = {0, 2, 1};
    // The fixture's stamps: 46000.5 days + point days + sample seconds.
    const char* const kStamps[3][4] = {
        {"2025-12-09 12:00:00.000", "2025-12-09 12:00:01.000"},
        {"2025-12-10 12:00:00.000", "2025-12-10 12:00:01.000", "2025-12-10 12:00:02.000"},
        {"2025-12-11 12:00:00.000", "2025-12-11 12:00:01.000", "2025-12-11 12:00:02.000", "2025-12-11 12:00:03.000"}};
    ASSERT_EQ(lines.size(), size_t(14 + 4));  // the longest channel (point 2) has 4 samples
    EXPECT_EQ(lines[1], "Title,P1,,,,");
    EXPECT_EQ(lines[6], "Device,FixtureDevice,Device,FixtureDevice,Device,FixtureDevice");
    EXPECT_EQ(lines[8], "Ch Name,CH1,Ch Name,CH3,Ch Name,CH2");
    EXPECT_EQ(lines[9], "Tag Name,1_CH1,Tag Name,1_CH3,Tag Name,2_CH2");
    EXPECT_EQ(lines[13], "Time,Data,Time,Data,Time,Data");
    for (int i = 0; i < 4; ++i) {
        std::string expected;
        for (int c = 0; c < 3; ++c) {
            const int p = points[c];
            if (c)
                expected += ",";
            if (i < fixture::LogSampleCount(p) && fixture::LogSampleValid(p, i))
                expected += kStamps[p][i] + ("," + CsvCellText(fixture::LogValueText(p, i)));
            else
                expected += ",";
        }
        EXPECT_EQ(lines[size_t(14 + i)], expected) << "data row " << i;
    }
}

TEST_F(LogControl, EmptyDataFolderBecomesTheDocumentsFolder)
{
    rig.Project.DataFolder.clear();
    rig.Project.NameRule = {1, 4, 2};
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0, "Night"));
    const std::string docs = rig.Daq->Log.DocumentsFolder;
    EXPECT_EQ(rig.Project.DataFolder, docs);
    const QString saved = QString::fromStdString(rig.Daq->LastLogFile());
    EXPECT_TRUE(QFileInfo(saved).absolutePath() == QString::fromStdString(docs)) << saved.toStdString();
    EXPECT_TRUE(QFileInfo(saved).fileName().contains(QRegularExpression("^Night0000_\\d{10}\\.ddf$")))
        << saved.toStdString();
    EXPECT_EQ(ReadFile(saved.toStdString()).mid(1300), ExpectedChannels());
}

TEST_F(LogControl, SaveDialogPathAsksBeforeReplacing)
{
    rig.Project.NameRule = {};
    const std::string target = rig.DataPath("chosen.csv");
    rig.SaveAnswer = QString::fromStdString(rig.DataPath("chosen"));  // no extension: CSV, the last kind
    rig.Daq->Log.FileKind = LOG_KIND_CSV;
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0));
    ASSERT_EQ(rig.Proposed.size(), 1u);
    EXPECT_EQ(rig.Proposed[0], rig.DataPath("noname"));
    EXPECT_EQ(rig.Daq->LastLogFile(), target);
    const QByteArray first = ReadFile(target);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(rig.Questions.empty());

    // The same name again, declined: nothing touched, no file named as saved.
    QFile(QString::fromStdString(target)).open(QIODevice::WriteOnly | QIODevice::Truncate);
    rig.ConfirmAnswer = false;
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    EXPECT_EQ(rig.Questions.size(), 1u);
    EXPECT_TRUE(ReadFile(target).isEmpty());
    EXPECT_EQ(rig.Daq->LastLogFile(), "");

    // Accepted: replaced; a data file chosen by its extension.
    rig.ConfirmAnswer = true;
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0));
    EXPECT_FALSE(ReadFile(target).isEmpty());
    rig.SaveAnswer = QString::fromStdString(rig.DataPath("chosen.ddf"));
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0));
    EXPECT_EQ(ReadFile(rig.DataPath("chosen.ddf")).mid(1300), ExpectedChannels());

    // Cancelled: nothing written, no question about the earlier file.
    const size_t questions = rig.Questions.size();
    rig.SaveAnswer.clear();
    ASSERT_TRUE(rig.Log(1));
    EXPECT_TRUE(rig.Log(0));
    EXPECT_EQ(rig.Questions.size(), questions);
    EXPECT_EQ(rig.Daq->LastLogFile(), "");
}

TEST_F(LogControl, MissingTargetFolderIsAFailureAndKeepsTheTemporaryFile)
{
    rig.Project.DataFolder = rig.DataPath("missing");
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    EXPECT_EQ(rig.Daq->LastLogFile(), "");
    EXPECT_EQ(rig.Errors.size(), 1u);
    const QByteArray temp = ReadFile(rig.Folder.Path() + "temp.ddf");
    EXPECT_EQ(temp.mid(1300), ExpectedChannels()) << "the samples stay in temp.ddf";

    rig.Project.FileType = 1;
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    EXPECT_EQ(rig.Errors.size(), 2u);
}

TEST_F(LogControl, TheFailureMessagesRetryStopsAgainAndMovesTheLogOnceItsFolderExists)
{
    std::function<void(bool)> retry;
    rig.Daq->AskRetry = [&](const std::string& text, const std::string& yes, const std::string&, auto done) {
        rig.Errors.push_back(text + "|" + yes);
        retry = std::move(done);
    };
    rig.Project.DataFolder = rig.DataPath("missing");
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    ASSERT_EQ(rig.Errors.size(), 1u);
    EXPECT_NE(rig.Errors[0].find("|Retry"), std::string::npos) << rig.Errors[0];
    ASSERT_TRUE(retry);

    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(rig.DataPath("missing"))));
    const size_t answers = rig.Results.size();
    retry(true);
    ASSERT_TRUE(apptest::WaitFor([&] { return rig.Results.size() > answers; }, 60000));
    EXPECT_TRUE(rig.Results.back()) << "the stop's requester hears of the retry";
    const std::string path = rig.DataPath("missing/P1_0000.ddf");
    EXPECT_EQ(rig.Daq->LastLogFile(), path);
    // The fixture's units hand their channels over once; the units' own keeping of every sample
    // across the retry is the full-disk test's matter.
    EXPECT_GE(ReadFile(path).size(), 1300);
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf"));
    EXPECT_EQ(rig.Errors.size(), 1u);
}

// While the units hold samples that no file holds, a note beside this run's samples' file names
// the project and the log's start: from the start until a stop wrote them, or they were let go.
TEST_F(LogControl, ARunningLogsNoteStaysWhileTheUnitsHoldSamplesNoFileHolds)
{
    rig.Daq->Log.ProjectPath = [] { return std::string("/plant/line 2.dqp"); };
    const std::string note = rig.Folder.Path() + "temp.ddf.running";
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(rig.Log(1));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QList<QByteArray> lines = ReadFile(note).split('\n');
    ASSERT_EQ(lines.size(), 4) << ReadFile(note).toStdString();
    ASSERT_TRUE(lines[0].startsWith("started="));
    const QDateTime started = QDateTime::fromString(QString::fromUtf8(lines[0].mid(8)), "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(started.isValid()) << lines[0].toStdString();
    EXPECT_TRUE(started >= before && started <= after) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "project=P1");
    EXPECT_EQ(lines[2], "file=/plant/line 2.dqp");
    EXPECT_EQ(lines[3], "");
    ASSERT_TRUE(QDir().mkpath(rig.Folder.QPath() + "Data"));
    ASSERT_TRUE(rig.Log(3));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(note))) << "a snapshot leaves the log running";
    ASSERT_TRUE(rig.Log(0));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(note))) << "the stop wrote every sample";

    // A stop whose data file could not go into its folder: "temp.ddf" holds every sample, which
    // the next start recovers, so no note stays.
    rig.Project.DataFolder = rig.DataPath("missing");
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    EXPECT_EQ(ReadFile(rig.Folder.Path() + "temp.ddf").mid(1300), ExpectedChannels());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(note)));
    rig.Daq->Log.DiscardKept();

    // A CSV file that could not be written: its samples go into "temp.ddf" as a data file's
    // would, so no note stays; let go, that copy goes with them.
    rig.Project.FileType = 1;
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    EXPECT_EQ(ReadFile(rig.Folder.Path() + "temp.ddf").mid(1300), ExpectedChannels());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(note)));
    rig.Daq->Log.DiscardKept();
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf"));
}

// A CSV log whose file cannot be written (its folder is full or gone) keeps its samples in a
// copy beside the program, as a data file's log does: the failure says why, a run that ends then
// leaves the copy to the next start (no log is named lost), and a CSV written at the retry takes
// the copy's place.
TEST_F(LogControl, ACsvLogThatCannotBeWrittenKeepsACopyOfItsSamplesUntilItIs)
{
    rig.Project.FileType = 1;
    rig.Project.DataFolder = rig.DataPath("missing");
    std::function<void(bool)> retry;
    rig.Daq->AskRetry = [&](const std::string& text, const std::string&, const std::string&, auto done) {
        rig.Errors.push_back(text);
        retry = done;
    };
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(0));
    ASSERT_EQ(rig.Errors.size(), 1u);
    EXPECT_NE(rig.Errors[0].find(rig.DataPath("missing/P1_0000.csv") + ": no such folder"), std::string::npos)
        << rig.Errors[0];
    EXPECT_EQ(ReadFile(rig.Folder.Path() + "temp.ddf").mid(1300), ExpectedChannels());
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf.running"));
    EXPECT_FALSE(rig.Daq->Log.SamplesInNoFile());

    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(rig.DataPath("missing"))));
    ASSERT_TRUE(retry);
    const size_t answers = rig.Results.size();
    retry(true);
    ASSERT_TRUE(apptest::WaitFor([&] { return rig.Results.size() > answers; }, 60000));
    EXPECT_TRUE(rig.Results.back());
    EXPECT_EQ(Lines(rig.DataPath("missing/P1_0000.csv")).size(), size_t(14 + 4)) << "the header and every row";
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf")) << "the copy went with the CSV written";
}

// A start finds the notes of runs that ended while logging: each of a run no longer living is
// told once, naming its project and the log's start, and goes; a living run's stays, as does
// this run's own.
TEST_F(LogControl, ANoteLeftByARunThatEndedIsToldOnceAndALivingRunsIsLeft)
{
    std::vector<std::string> told;
    rig.Daq->Log.Tell = [&](int level, const std::string& text) {
        if (level == 4)
            told.push_back(text);
    };
    rig.Folder.Write("temp.ddf.running", "started=2026-12-16 04:10:05\nproject=Demo\nfile=/plant/demo.dqp\n");
    rig.Folder.Write("temp_3.ddf.running", "started=2026-12-16 05:00:00\nproject=\nfile=\n");
    rig.Folder.Write("temp_4.ddf.running", "started=2026-12-16 06:30:00\nproject=\nfile=/plant/new.dqp\n");
    // Another program running in the same folder holds its samples' file's lock.
    rig.Folder.Write("temp_2.ddf.running", "started=2026-12-16 07:00:00\nproject=Other\nfile=\n");
    const int living = ::open((rig.Folder.Path() + "temp_2.ddf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(living, 0);
    ASSERT_EQ(::flock(living, LOCK_EX | LOCK_NB), 0);

    rig.Daq->Log.RecoverLeftLog();
    EXPECT_EQ(told, (std::vector<std::string>{
                        "A log could not be saved: the program ended while it ran. Project: Demo (/plant/demo.dqp), "
                        "log started 2026-12-16 04:10:05",
                        "A log could not be saved: the program ended while it ran. Project: -, log started "
                        "2026-12-16 05:00:00",
                        "A log could not be saved: the program ended while it ran. Project: /plant/new.dqp, "
                        "log started 2026-12-16 06:30:00"}));
    for (const char* gone : {"temp.ddf.running", "temp_3.ddf.running", "temp_4.ddf.running"})
        EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + gone)) << gone;
    EXPECT_TRUE(QFile::exists(rig.Folder.QPath() + "temp_2.ddf.running"));

    told.clear();
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(QFile::exists(rig.Folder.QPath() + "temp.ddf.running"));
    rig.Daq->Log.RecoverLeftLog();
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_TRUE(QFile::exists(rig.Folder.QPath() + "temp.ddf.running")) << "this run's own note stays";
    ASSERT_TRUE(rig.Log(0));
    ::close(living);
}

// With nobody to answer, a stop asks nothing: a rule that asks for the name takes the name it
// would propose, and a file of that name is not replaced: the log takes the first free name
// numbered after it.
TEST_F(LogControl, AnUnattendedStopAsksNothingAndReplacesNoFile)
{
    rig.Project.NameRule = {};
    rig.Daq->Log.Unattended = true;
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0));
    EXPECT_TRUE(rig.Proposed.empty());
    const std::string path = rig.DataPath("noname.ddf");
    EXPECT_EQ(rig.Daq->LastLogFile(), path);
    EXPECT_EQ(ReadFile(path).mid(1300), ExpectedChannels());

    QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly | QIODevice::Truncate);
    ASSERT_TRUE(QFile(QString::fromStdString(rig.DataPath("noname_2.ddf"))).open(QIODevice::WriteOnly));
    ASSERT_TRUE(rig.Log(1));
    EXPECT_TRUE(rig.Log(0));
    EXPECT_TRUE(rig.Questions.empty());
    EXPECT_TRUE(ReadFile(path).isEmpty());
    EXPECT_TRUE(ReadFile(rig.DataPath("noname_2.ddf")).isEmpty());
    EXPECT_EQ(rig.Daq->LastLogFile(), rig.DataPath("noname_3.ddf"));
    EXPECT_EQ(ReadFile(rig.DataPath("noname_3.ddf")).mid(1300), ExpectedChannels());
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf"));
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf.running")) << "a file holds the samples";
}

// Unattended, a CSV log whose rule names a file that is there goes under the first free name
// numbered after it, as a data file does, and the file there stays as it was.
TEST_F(LogControl, AnUnattendedCsvStopReplacesNoFile)
{
    rig.Project.FileType = 1;
    rig.Project.NameRule = {3};
    rig.Daq->Log.Unattended = true;
    ASSERT_TRUE(WriteFile(rig.DataPath("P1.csv"), "theirs"));
    ASSERT_TRUE(rig.Log(1));
    ASSERT_TRUE(rig.Log(0));
    EXPECT_TRUE(rig.Questions.empty());
    EXPECT_EQ(ReadFile(rig.DataPath("P1.csv")), "theirs");
    EXPECT_EQ(rig.Daq->LastLogFile(), rig.DataPath("P1_2.csv"));
    const std::vector<std::string> lines = Lines(rig.DataPath("P1_2.csv"));
    ASSERT_EQ(lines.size(), size_t(14 + 4));  // the header and the longest channel's 4 samples
    EXPECT_EQ(lines[1], "Title,P1,,,,");
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf"));
    EXPECT_FALSE(QFile::exists(rig.Folder.QPath() + "temp.ddf.running")) << "a file holds the samples";
}

// The program ends unattended while a stop's question is open (the save window of a rule that
// asks, or the replace question): the control answers it as an unattended stop would, so the
// log is written under the proposed name (never over a file), and the window's own answer that
// comes later changes nothing.
TEST_F(LogControl, AnUnattendedEndAnswersTheOpenSaveWindowOrReplaceQuestion)
{
    struct Case {
        const char* name;
        std::vector<int> rule;
        const char* chosen;               // the save window's answer; null: left open
        std::vector<const char*> before;  // files in the data folder before the stop
        const char* written;              // where the log goes
        bool asked;                       // the replace question was open
    };
    const Case cases[] = {
        {"save window open", {}, nullptr, {}, "noname.ddf", false},
        {"save window open, proposed name taken", {}, nullptr, {"noname.ddf"}, "noname_2.ddf", false},
        {"replace question of a chosen name", {}, "chosen.ddf", {"chosen.ddf"}, "noname.ddf", true},
        {"replace question of the proposed name", {}, "noname.ddf", {"noname.ddf"}, "noname_2.ddf", true},
        {"replace question of the rule's name", {3}, nullptr, {"P1.ddf"}, "P1_2.ddf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDaqRig r;
        TFixtureUnit ua{"DevA", "1", 3}, ub{"DevB", "2", 2};
        r.Project.NameRule = c.rule;
        r.AddUnit(ua);
        r.AddUnit(ub);
        r.AddTag(ua, 0);
        r.AddTag(ub, 1);
        r.AddTag(ua, 2);
        const QByteArray channels = ExpectedChannel(ua.Points->Items[0], 0) + ExpectedChannel(ua.Points->Items[2], 2) +
                                    ExpectedChannel(ub.Points->Items[1], 1);
        std::function<void(const QString&)> named;
        std::function<void(bool)> replace;
        r.Daq->Log.AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString&, auto done) {
            if (c.chosen)
                done(QString::fromStdString(r.DataPath(c.chosen)));
            else
                named = done;
        };
        r.Daq->AskConfirm = [&](const std::string&, const std::string&, const std::string&, auto done) {
            replace = done;
        };
        for (const char* f : c.before)
            ASSERT_TRUE(WriteFile(r.DataPath(f), "theirs"));
        ASSERT_TRUE(r.Log(1));
        const size_t answers = r.Results.size();
        r.Daq->StartLogSave(0, {}, IDAQList::TLogDone([](void* x, bool ok, IDAQList*) {
            static_cast<TDaqRig*>(x)->Results.push_back(ok);
        }, &r));
        ASSERT_TRUE(apptest::WaitFor([&] { return bool(c.asked ? bool(replace) : bool(named)); }, 60000));
        r.Daq->Log.EndUnattended();
        ASSERT_TRUE(apptest::WaitFor([&] { return r.Results.size() > answers; }, 60000));
        EXPECT_TRUE(r.Results.back());
        EXPECT_EQ(r.Daq->LastLogFile(), r.DataPath(c.written));
        EXPECT_EQ(ReadFile(r.DataPath(c.written)).mid(1300), channels);
        for (const char* f : c.before)
            EXPECT_EQ(ReadFile(r.DataPath(f)), "theirs") << f;
        // The window answers after all: nothing more happens.
        if (named)
            named(QString::fromStdString(r.DataPath("late.ddf")));
        if (replace)
            replace(true);
        vqxtest::RunPosted();
        EXPECT_EQ(r.Results.size(), answers + 1);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(r.DataPath("late.ddf"))));
        EXPECT_TRUE(r.Daq->Log.Idle());
        EXPECT_FALSE(QFile::exists(r.Folder.QPath() + "temp.ddf.running"));
    }
}

TEST_F(LogControl, SnapshotWritesUnderDataAndGoesOnLogging)
{
    // Without the "Data" folder the snapshot cannot be made; the requester still hears of it.
    ASSERT_TRUE(rig.Log(1));
    EXPECT_FALSE(rig.Log(3));
    EXPECT_EQ(rig.Errors.size(), 1u);

    ASSERT_TRUE(QDir(rig.Folder.QPath()).mkpath("Data"));
    ASSERT_TRUE(rig.Log(3));
    const QString file = QString::fromStdString(rig.Daq->LastLogFile());
    EXPECT_TRUE(file.startsWith(rig.Folder.QPath() + "Data/temp_")) << file.toStdString();
    EXPECT_TRUE(QFileInfo(file).fileName().contains(QRegularExpression("^temp_\\d{8}_\\d{6}\\.ddf$")));
    EXPECT_EQ(ReadFile(file.toStdString()).mid(1300), ExpectedChannels());
    EXPECT_EQ(a.Count("Log3"), 1);  // one per pass; the failed pass sent none
    EXPECT_EQ(a.Count("Log2"), 0);  // still logging
}

TEST_F(LogControl, RequestsWhileBusyRunAfterInOrder)
{
    std::vector<std::pair<int, bool>> order;
    struct Ctx {
        std::vector<std::pair<int, bool>>* Order;
        int Mode;
    };
    Ctx start{&order, 1}, stop{&order, 0};
    auto done = [](void* c, bool ok, IDAQList*) {
        auto* x = static_cast<Ctx*>(c);
        x->Order->push_back({x->Mode, ok});
    };
    rig.Daq->StartLogSave(1, {}, IDAQList::TLogDone(done, &start));
    rig.Daq->StartLogSave(0, {}, IDAQList::TLogDone(done, &stop));
    ASSERT_TRUE(apptest::WaitFor([&] { return order.size() == 2; }, 60000));
    EXPECT_EQ(order, (std::vector<std::pair<int, bool>>{{1, true}, {0, true}}));
    EXPECT_EQ(ReadFile(rig.DataPath("P1_0000.ddf")).mid(1300), ExpectedChannels());
}

TEST(DataFile, HeaderTextsAreCutWithoutSplittingACharacter)
{
    QTemporaryDir dir;
    vqx::daq::TLogHeaderTexts texts;
    texts.ProjectName = std::string(254, 'x') + "\xED\x95\x9C";  // a Korean character across byte 255
    const std::string path = dir.path().toStdString() + "/h.ddf";
    ASSERT_TRUE(vqx::daq::CreateDataFile(path, texts));
    const QByteArray bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 1300);
    EXPECT_EQ(std::string(bytes.constData() + 16), std::string(254, 'x'));
    EXPECT_FALSE(vqx::daq::CreateDataFile(dir.path().toStdString() + "/no/h.ddf", texts));
    if (QFileInfo::exists("/dev/full")) {
        EXPECT_FALSE(vqx::daq::CreateDataFile("/dev/full", texts)) << "a header that does not reach the disk";
    }
}

}  // namespace

namespace {

class LogEndAtOnce : public LogControl {};

}  // namespace

// The program ends at once with its log running (its display gone, no event loop any more): every
// sample the units hold goes whole into the samples' file on the calling thread, the note of the
// running log goes, and a CSV log's file is marked so the next start says how to get the CSV.
TEST_F(LogEndAtOnce, TheRunningLogGoesWholeIntoTheSamplesFile)
{
    for (const int fileType : {0, 1}) {
        SCOPED_TRACE(fileType == 0 ? "data file" : "CSV");
        rig.Project.FileType = fileType;
        ASSERT_TRUE(rig.Log(1));
        const std::string samples = rig.Folder.Path() + "temp.ddf";
        ASSERT_TRUE(QFile::exists(QString::fromStdString(samples + ".running"))) << "the log runs";
        std::string kept;
        EXPECT_TRUE(rig.Daq->Log.KeepSamplesForNextStart(10000, &kept));
        EXPECT_EQ(kept, samples);
        const QByteArray bytes = ReadFile(samples);
        ASSERT_GE(bytes.size(), 1300);
        EXPECT_STREQ(bytes.constData() + 16, "P1");
        EXPECT_EQ(bytes.mid(1300), ExpectedChannels());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(samples + ".running")));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(samples + ".new")));
        EXPECT_EQ(QFile::exists(QString::fromStdString(samples + ".csv")), fileType == 1);
        // Nothing more is held in no file: a second call writes nothing.
        kept.clear();
        EXPECT_TRUE(rig.Daq->Log.KeepSamplesForNextStart(10000, &kept));
        EXPECT_EQ(kept, "");
        EXPECT_TRUE(rig.Errors.empty());
        QFile::remove(QString::fromStdString(samples));
        QFile::remove(QString::fromStdString(samples + ".csv"));
        ASSERT_TRUE(rig.Log(0));
    }
}
