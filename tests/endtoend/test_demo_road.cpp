// The demo project walked as an operator would: open, connect, run, log to a data file and to
// CSV, stop, disconnect, reopen; then once more with the slave killed in the middle of a log; the
// main window's file windows and question boxes answered through the real windows; a log named by
// the operator in the documents folder. The peer is the demo slave on a free loopback port.
#include "EndToEndSupport.h"
#include "FileWindowDriver.h"
#include "ClsDaqMM.h"
#include "ClsValueList.h"
#include "CommTestSupport.h"
#include "DAQData.h"
#include "FormDAQList.h"
#include "FormIOList.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"
#include "Formmessages.h"
#include "Formmsg.h"
#include "IOList.h"
#include "MakeDateTime.h"
#include "PinzRxData.h"
#include "ProgramFolder.h"
#include "ScopedEnv.h"
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace endtoend;

// A unit's rows stay in their groups through connect, Read All, disconnect, a second connect, a
// language switch and a reselect; the panel's caption names the unit the whole way.
TEST_F(DemoRoad, TheUnitsRowsKeepTheirGroupsThroughReconnectReadAllAndLanguage)
{
    const std::vector<std::string> unitRows = {
        "# General",     "Device Name", "Unit Address",  "Model Name", "Repeat Interval", "Frame Time",
        "Unit Name",     "Version",     "# Measurement", "Counter",    "Constant",        "Long counter",
        "Long constant", "Pulse",       "# Identity",    "Model",      "# Settings",      "Alarm limit"};
    const std::string caption = "   DM-200 Demo Meter >> 1";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit = TreeItem(W.get(), "1");
    ASSERT_NE(unit, nullptr);
    tree->setCurrentItem(unit);
    EXPECT_EQ(GridRows(W.get()), unitRows) << "selected, not connected";
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);

    auto disconnect = [&] {
        const int from = W->Messages->RowCount();
        Trigger("actConnect");
        ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Disconnect", from); }, 60000));
    };
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(GridRows(W.get()), unitRows) << "connected";

    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible()) << "Read All did not start";
    EXPECT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 60000)) << "Read All did not end";
    EXPECT_EQ(GridRows(W.get()), unitRows) << "after Read All";

    disconnect();
    EXPECT_EQ(GridRows(W.get()), unitRows) << "disconnected";
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(GridRows(W.get()), unitRows) << "connected again";
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);

    // Another language: the description's own rows keep their places and the caption the unit.
    QAction* other = nullptr;
    for (QAction* a : W->findChildren<QAction*>())
        if (a->objectName().startsWith("actLanguage") && !a->isChecked())
            other = a;
    ASSERT_NE(other, nullptr);
    QAction* before = nullptr;
    for (QAction* a : W->findChildren<QAction*>())
        if (a->objectName().startsWith("actLanguage") && a->isChecked())
            before = a;
    ASSERT_NE(before, nullptr);
    other->trigger();
    const std::vector<std::string> switched = GridRows(W.get());
    ASSERT_EQ(switched.size(), unitRows.size());
    for (size_t i = 8; i < unitRows.size(); ++i)
        EXPECT_EQ(switched[i], unitRows[i]) << "row " << i;
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption) << "the caption names the rows on show";
    before->trigger();
    EXPECT_EQ(GridRows(W.get()), unitRows) << "language back";
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);

    tree->setCurrentItem(TreeItem(W.get(), "2"));
    tree->setCurrentItem(unit);
    EXPECT_EQ(GridRows(W.get()), unitRows) << "reselected";
    disconnect();
    EXPECT_EQ(GridRows(W.get()), unitRows) << "disconnected at the end";
}

namespace {

// What the demo slave holds behind each point: constants exactly; counters and the pulse by rule.
enum TKind { kCounter, kConstant, kLongCounter, kLongConstant, kPulse };
struct TDemoPoint {
    const char* Tag;
    int Unit;
    const char* Source;
    TKind Kind;
    double Constant;
};
const TDemoPoint kDemoPoints[] = {
    {"1_Counter", 1, "Counter", kCounter, 0},
    {"1_Constant", 1, "Constant", kConstant, 50},
    {"1_Long counter", 1, "Long counter", kLongCounter, 0},
    {"1_Long constant", 1, "Long constant", kLongConstant, 100001},
    {"1_Pulse", 1, "Pulse", kPulse, 0},
    {"2_Counter", 2, "Counter", kCounter, 0},
    {"2_Constant", 2, "Constant", kConstant, 60},
    {"2_Long counter", 2, "Long counter", kLongCounter, 0},
    {"2_Long constant", 2, "Long constant", kLongConstant, 100002},
    {"2_Pulse", 2, "Pulse", kPulse, 0},
};

const TDemoPoint* PointOf(const std::string& tag)
{
    for (const TDemoPoint& p : kDemoPoints)
        if (tag == p.Tag)
            return &p;
    return nullptr;
}

// The values one channel logged, in order, against what the slave can have held; slaveSeconds
// bounds how far its counters can have gone.
void ExpectDemoValues(const TDemoPoint& p, const std::vector<double>& v, double slaveSeconds)
{
    SCOPED_TRACE(p.Tag);
    for (size_t i = 0; i < v.size(); ++i) {
        switch (p.Kind) {
        case kConstant:
        case kLongConstant:
            EXPECT_EQ(v[i], p.Constant) << i;
            break;
        case kCounter:
            EXPECT_TRUE(v[i] >= 0 && v[i] <= std::min(99.0, slaveSeconds + 1)) << i << ": " << v[i];
            break;
        case kLongCounter:
            EXPECT_TRUE(v[i] >= 0 && v[i] <= 1000 * (slaveSeconds + 1) && std::fmod(v[i], 1000) == 0)
                << i << ": " << v[i];
            break;
        case kPulse:
            EXPECT_TRUE(v[i] == 0 || v[i] == 1) << i << ": " << v[i];
            break;
        }
        if (i > 0 && (p.Kind == kCounter || p.Kind == kLongCounter)) {
            EXPECT_GE(v[i], v[i - 1]) << i << ": the counter went back";
        }
    }
}

// A date-time value (days since 1899-12-30) this many seconds away.
double Seconds(double s) { return s / 86400.0; }

}  // namespace

TEST_F(DemoRoad, ConnectRunLogToDataFileAndCsvStopAndReopen)
{
    const std::vector<std::string> tree = DeviceTreeTexts(W.get());
    const std::vector<std::string> graphTags = GraphTags(W.get());
    ASSERT_EQ(graphTags.size(), 4u) << "the demo's graph shows four tags";

    const std::set<std::string> objectsBefore = SharedMapObjects();
    const int first = W->Messages->RowCount();
    ConnectAndRun();
    const double ddfFrom = PinzNowAsDateTime();
    const QString ddf = LogSamples(3);
    const double ddfTo = PinzNowAsDateTime();
    ASSERT_FALSE(ddf.isEmpty()) << "the data file was not saved";

    W->Project->GetProjectInfo()->FileType = 1;  // the next log goes to CSV
    const double csvFrom = PinzNowAsDateTime();
    const QString csv = LogSamples(3);
    const double csvTo = PinzNowAsDateTime();
    ASSERT_FALSE(csv.isEmpty()) << "the CSV file was not saved";

    ASSERT_TRUE(WaitFor([&] { return GraphSamples(W.get()) > 0; }, 60000)) << "the graph drew nothing";
    W->findChild<QDockWidget*>("pnlToolDAQList")->raise();
    SaveShot(W.get(), "endtoend_demo_running.png");
    // The run's own sample maps: one map and its mutex per point.
    const std::set<std::string> runObjects = MappedMapObjects();
    const auto objectsEndingIn = [&](const std::string& end) {
        return std::count_if(runObjects.begin(), runObjects.end(),
                             [&](const std::string& n) { return EndsWith(n, end); });
    };
    for (const char* tag : kDemoTags) {
        EXPECT_EQ(objectsEndingIn(tag), 1) << tag;
        EXPECT_EQ(objectsEndingIn(std::string(tag) + "_SMMutex"), 1) << tag;
    }
    StopAndDisconnect();
    const double slaveSeconds = SlaveAge.elapsed() / 1000.0;

    // The main thread's messages in their order: each unit's check before the connect is done,
    // and each log's stop before its saved name.
    const std::vector<std::string> lines = Messages(W.get());
    const int connected = IndexOf(lines, "Connect OK!", first);
    ASSERT_GE(connected, 0);
    for (const char* unit : {"1, Connect OK! DM-200, HW : 2, SW : 11", "2, Connect OK! DM-200, HW : 2, SW : 12"}) {
        const int i = IndexOf(lines, unit, first);
        EXPECT_TRUE(i >= 0 && i < connected) << "\"" << unit << "\" missing or after \"Connect OK!\"";
    }
    const std::string order[] = {"Connect OK!", "Start Run!", "Log Start", "Log Stop", "Save Log : " + ddf.toStdString(),
                                 "Log Start", "Log Stop", "Save Log : " + csv.toStdString(), "Stop Run!", "Disconnect"};
    int at = first;
    for (const std::string& m : order) {
        const int i = IndexOf(lines, m, at);
        EXPECT_GE(i, 0) << "\"" << m << "\" missing or out of order";
        if (i >= 0)
            at = i + 1;
    }

    // The data file: named by the rule in Data/; the header, one block per point, plausible samples.
    EXPECT_TRUE(ddf.startsWith(Folder->Root + "Data/Demo")) << ddf.toStdString();
    EXPECT_TRUE(ddf.endsWith(".ddf"));
    TFileHeader header;
    std::vector<TChannel> channels;
    std::string why;
    ASSERT_TRUE(ReadDataFile(ddf, header, channels, why)) << why;
    EXPECT_EQ(header.Version, 1.0);
    EXPECT_GE(header.CreateTime, ddfFrom - Seconds(1));
    EXPECT_LE(header.CreateTime, ddfTo + Seconds(1));
    EXPECT_EQ(header.ProjectName, "Demo");
    EXPECT_EQ(header.Company, kCompany);
    EXPECT_EQ(header.Worker, kWorker);
    EXPECT_EQ(header.Description, kDescription);
    ASSERT_EQ(channels.size(), std::size(kDemoPoints));
    std::set<std::string> logged;
    for (const TChannel& c : channels) {
        SCOPED_TRACE(c.Tag);
        const TDemoPoint* p = PointOf(c.Tag);
        ASSERT_NE(p, nullptr);
        logged.insert(c.Tag);
        EXPECT_EQ(c.TypeId, PT_MODBUS_UNIT);
        EXPECT_EQ(c.UnitAddress, p->Unit);
        EXPECT_EQ(c.DeviceModel, "DM-200");
        EXPECT_EQ(c.Source, p->Source);
        EXPECT_EQ(c.Unit, p->Kind == kCounter ? "s" : "");
        EXPECT_EQ(c.VarType, p->Kind == kPulse ? 9 : p->Kind == kLongCounter || p->Kind == kLongConstant ? 6 : 4);
        EXPECT_EQ(c.SignalKind, p->Kind == kPulse ? 2 : 0);
        if (p->Kind == kPulse) {
            EXPECT_EQ(c.ListCount, 2);
            EXPECT_EQ(c.ListName0, "Off");
            EXPECT_EQ(c.ListName1, "On");
        }
        EXPECT_GE(c.Samples.size(), 1u);
        // One sample a second over the log's span, however long a loaded machine made it.
        EXPECT_LE(double(c.Samples.size()), (ddfTo - ddfFrom) * 86400.0 + 2) << "more than one sample a second";
        std::vector<double> values;
        for (size_t i = 0; i < c.Samples.size(); ++i) {
            const TSample& d = c.Samples[i];
            EXPECT_EQ(d.Valid, 1) << i;
            EXPECT_EQ(d.Decimals, 0) << i;
            EXPECT_TRUE(d.Time >= ddfFrom - Seconds(1) && d.Time <= ddfTo + Seconds(1)) << i << " outside the log";
            if (i > 0) {
                EXPECT_GE(d.Time, c.Samples[i - 1].Time) << i;
            }
            values.push_back(d.Value);
        }
        ExpectDemoValues(*p, values, slaveSeconds);
    }
    EXPECT_EQ(logged.size(), std::size(kDemoPoints)) << "a point logged twice";

    // The CSV: 14 header rows as the log writes them, then a time and a value column per channel.
    EXPECT_TRUE(csv.endsWith(".csv"));
    const std::vector<QStringList> rows = ReadCsv(csv);
    const int columns = 2 * static_cast<int>(std::size(kDemoPoints));
    ASSERT_GT(rows.size(), 14u) << "no sample rows";
    for (size_t r = 0; r < rows.size(); ++r)
        ASSERT_EQ(rows[r].size(), columns) << "row " << r;
    const auto timeOf = [](const QString& text) {
        // The texts are wall-clock times: parsed as calendar parts, never through the local zone.
        const QDate d = QDate::fromString(text.left(10), "yyyy-MM-dd");
        const QTime t = QTime::fromString(text.mid(11), "HH:mm:ss.zzz");
        TDateTime v = -1.0;
        if (!d.isValid() || !t.isValid() ||
            !TryMakeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), v))
            return -1.0;
        return v;
    };
    EXPECT_EQ(rows[0][0], "Date");
    const double built = timeOf(rows[0][1]);
    EXPECT_TRUE(built >= csvFrom - Seconds(1) && built <= csvTo + Seconds(1)) << rows[0][1].toStdString();
    const char* const titles[] = {"Title", "Company", "Worker", "Description"};
    const char* const texts[] = {"Demo", kCompany, kWorker, kDescription};
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(rows[r][0], titles[r - 1]);
        EXPECT_EQ(rows[r][1], texts[r - 1]);
    }
    for (int r = 0; r <= 4; ++r)
        for (int c = 2; c < columns; ++c)
            EXPECT_EQ(rows[r][c], "") << r << "," << c;
    for (int c = 0; c < columns; ++c) {
        EXPECT_EQ(rows[5][c], "") << c;
        EXPECT_EQ(rows[12][c], "") << c;
    }
    std::set<std::string> csvTags;
    for (int c = 0; c < columns; c += 2) {
        const std::string tag = rows[9][c + 1].toStdString();
        SCOPED_TRACE(tag);
        const TDemoPoint* p = PointOf(tag);
        ASSERT_NE(p, nullptr) << "column " << c;
        csvTags.insert(tag);
        const std::pair<const char*, std::string> heads[] = {{"Device", "DM-200"},
                                                             {"Address", std::to_string(p->Unit)},
                                                             {"Ch Name", p->Source},
                                                             {"Tag Name", tag},
                                                             {"Unit", p->Kind == kCounter ? "s" : ""},
                                                             {"Description", ""},
                                                             {nullptr, {}},
                                                             {"Time", "Data"}};
        for (int r = 6; r <= 13; ++r) {
            if (!heads[r - 6].first)
                continue;
            EXPECT_EQ(rows[r][c].toStdString(), heads[r - 6].first) << "row " << r;
            EXPECT_EQ(rows[r][c + 1].toStdString(), heads[r - 6].second) << "row " << r;
        }
        std::vector<double> values;
        double before = 0;
        for (size_t r = 14; r < rows.size(); ++r) {
            const QString& time = rows[r][c];
            const QString& value = rows[r][c + 1];
            if (value.isEmpty()) {
                EXPECT_TRUE(time.isEmpty()) << "row " << r;
                continue;
            }
            const double t = timeOf(time);
            EXPECT_TRUE(t >= csvFrom - Seconds(1) && t <= csvTo + Seconds(1))
                << "row " << r << ": " << time.toStdString();
            EXPECT_GE(t, before) << "row " << r;
            before = t;
            if (p->Kind == kPulse) {
                EXPECT_TRUE(value == "Off" || value == "On") << "row " << r << ": " << value.toStdString();
                values.push_back(value == "On" ? 1 : 0);
            } else if (p->Kind == kConstant || p->Kind == kLongConstant) {
                EXPECT_EQ(value.toStdString(), std::to_string(static_cast<int>(p->Constant))) << "row " << r;
                values.push_back(value.toDouble());
            } else {
                bool number = false;
                values.push_back(value.toDouble(&number));
                EXPECT_TRUE(number) << "row " << r << ": " << value.toStdString();
            }
        }
        EXPECT_GE(values.size(), 1u);
        ExpectDemoValues(*p, values, slaveSeconds);
    }
    EXPECT_EQ(csvTags.size(), std::size(kDemoPoints));

    // Nothing of the run is left behind: no sample-map object mapped here, none the run made, and
    // none of the demo's tags new since before the run that no process holds.
    EXPECT_FALSE(QFile::exists(Folder->Root + "temp.ddf"));
    const auto leftovers = [&] {
        std::vector<std::string> left;
        for (const std::string& n : MappedMapObjects())
            left.push_back(n + " (still mapped)");
        std::set<std::string> unknown;
        for (const std::string& n : SharedMapObjects())
            if (runObjects.count(n))
                left.push_back(n);
            else if (!objectsBefore.count(n) && IsDemoMapObject(n))
                unknown.insert(n);
        if (!unknown.empty()) {
            const std::set<std::string> held = MappedAnywhere();
            for (const std::string& n : unknown)
                if (!held.count(n))
                    left.push_back(n + " (held by no process)");
        }
        return left;
    };
    EXPECT_TRUE(WaitFor([&] { return leftovers().empty(); }, 60000)) << [&] {
        std::string all;
        for (const std::string& n : leftovers())
            all += n + "\n";
        return all;
    }();

    // Closed and opened again, the project gives the same tree, DAQ list and graph tags.
    W->OpenProjectFile(Folder->ProjectPath);
    EXPECT_EQ(DeviceTreeTexts(W.get()), tree);
    EXPECT_EQ(DAQListTags(W.get()), std::vector<std::string>(std::begin(kDemoTags), std::end(kDemoTags)));
    EXPECT_EQ(GraphTags(W.get()), graphTags);
}

// The dead-link run uses the longest master time-out the row takes, so that whatever waited one
// out is told apart by a bounded wait of half of it, however loaded the machine.
class DemoRoadDeadLink : public DemoRoad {
protected:
    DemoRoadDeadLink() { MasterTimeoutMs = kMasterTimeoutMs; }
    static constexpr int kMasterTimeoutMs = 60000;
    static constexpr int kWithinMs = kMasterTimeoutMs / 2;
    // Points drawn by each of the graph's tags.
    static std::vector<int> PointsPerTag(TfrmMain* w)
    {
        std::vector<int> n;
        if (QCustomPlot* plot = Graph(w))
            for (int i = 0; i < plot->graphCount(); ++i)
                n.push_back(plot->graph(i)->data()->size());
        return n;
    }
};

TEST_F(DemoRoadDeadLink, ASlaveKilledDuringALogEndsInASavedLogWithTheFailedReadsMarked)
{
    ConnectAndRun();
    const int from = W->Messages->RowCount();
    Trigger("actDAQLog");
    ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 60000));
    // Samples of both units reach the log before the kill: each of the graph's tags (of both
    // units) draws two more points.
    const std::vector<int> atStart = PointsPerTag(W.get());
    const size_t tags = GraphTags(W.get()).size();
    ASSERT_EQ(tags, 4u);
    const auto grown = [&] {
        const std::vector<int> now = PointsPerTag(W.get());
        size_t n = 0;
        for (size_t i = 0; i < now.size() && i < atStart.size(); ++i)
            n += now[i] >= atStart[i] + 2 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return grown() >= tags; }, kWithinMs)) << "no samples before the kill";
    const int killedAt = W->Messages->RowCount();
    ASSERT_EQ(kill(Slave.Child.Pid(), SIGKILL), 0);
    // The closed socket fails every request at once: each unit reports the failure well before
    // one of the master's time-outs could have passed.
    const auto failed = [&](const char* unit) {
        for (const std::string& m : Messages(W.get()))
            if (m.rfind(unit, 0) == 0 && IndexOf(Messages(W.get()), m, killedAt) >= 0)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return failed("1, Connect Fail!") && failed("2, Connect Fail!"); }, kWithinMs))
        << "the units did not report the dead link, or waited for a time-out";
    // The port closed with its peer; nothing below it reads as a live link.
    const std::vector<std::string> lost = {"TCP/IP|Offline", "ModBus Master|Offline", "DM-200 Demo Meter|(2) EA", "1|X", "2|X"};
    EXPECT_TRUE(WaitFor([&] { return DeviceTreeTexts(W.get(), 2) == lost; }, kWithinMs)) << [&] {
        std::string all;
        for (const std::string& s : DeviceTreeTexts(W.get(), 2))
            all += s + "\n";
        return all;
    }();
    Slave.Child.Stop();

    // The window keeps turning its events meanwhile: a call posted now runs while the master
    // would still wait out a time-out. A main thread held by that wait would run it only after.
    QElapsedTimer responsive;
    responsive.start();
    bool turned = false;
    QTimer::singleShot(0, W.get(), [&] { turned = true; });
    EXPECT_TRUE(WaitFor([&] { return turned; }, kWithinMs));
    EXPECT_LT(responsive.elapsed(), kWithinMs) << "the window waited for a time-out";

    Trigger("actDAQLog");
    QString saved;
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& m : Messages(W.get()))
            if (m.rfind("Save Log : ", 0) == 0)
                saved = QString::fromStdString(m.substr(11));
        return !saved.isEmpty();
    }, 60000)) << "the log of the dead link was not saved";

    // Stop and disconnect end within waits shorter than a time-out of the master, and none of
    // their commands holds the window for one.
    QElapsedTimer bound;
    bound.start();
    StopAndDisconnect();
    EXPECT_LT(bound.elapsed(), kWithinMs) << "stop and disconnect waited for a time-out";

    // Each unit logged its samples up to the kill, then its failed read marked invalid; nothing
    // valid follows a failed read.
    TFileHeader header;
    std::vector<TChannel> channels;
    std::string why;
    ASSERT_TRUE(ReadDataFile(saved, header, channels, why)) << why;
    ASSERT_EQ(channels.size(), std::size(kDemoTags));
    std::map<int, int> valid, invalid;
    for (const TChannel& c : channels) {
        bool failedBefore = false;
        for (const TSample& d : c.Samples) {
            EXPECT_FALSE(failedBefore && d.Valid) << c.Tag << ": a valid sample after a failed read";
            failedBefore = failedBefore || !d.Valid;
            (d.Valid ? valid : invalid)[c.UnitAddress]++;
        }
    }
    for (int unit : {1, 2}) {
        EXPECT_GT(valid[unit], 0) << "unit " << unit << ": the samples taken before the kill are kept";
        EXPECT_GT(invalid[unit], 0) << "unit " << unit << ": the failed read is marked invalid";
    }
}

// ---------------------------------------------------------------- the real file windows and boxes

// The file windows and question boxes of the main window answered through the real windows, on
// the demo project whose units own request threads: every answer resets or writes the project
// after its window has closed, stopping those threads on the way.
class DemoRealWindows : public DemoRoad, public ::testing::WithParamInterface<vqxtest::TFileAnswer> {
protected:
    // Answers the question box now shown with the named button ("btnOk", "btnCancel" or
    // "btnIgnore", the third: "Don't Save").
    static bool PressInBox(const char* button)
    {
        TfrmMsg* box = nullptr;
        WaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        });
        auto* b = box ? box->findChild<QPushButton*>(button) : nullptr;
        if (!b)
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }
    // Opens the project at path by File > Open Project, answering the real file window.
    void OpenByWindow(const QString& path)
    {
        Trigger("actProjectOpen");
        QFileDialog* d = vqxtest::WaitForFileWindow();
        ASSERT_NE(d, nullptr) << "no file window";
        ASSERT_EQ(vqxtest::AnswerFileWindow(d, path, GetParam()), "");
    }
    bool Loaded(const QString& path)
    {
        return WaitFor([&] {
            return W->windowTitle().contains(path) && DAQListTags(W.get()).size() == std::size(kDemoTags) &&
                   Act(W.get(), "actProjectOpen")->isEnabled();
        }, 60000);
    }
    QString Copy(const char* name)
    {
        const QString to = Folder->Root + "Demo/" + name;
        QFile::copy(Folder->ProjectPath, to);
        return to;
    }
};

TEST_P(DemoRealWindows, OpenProjectLandsWithTheDemoConnectedBeforeAndNot)
{
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected before" : "never connected");
        if (connected) {
            ConnectAndRun();
            StopAndDisconnect();
        }
        const QString path = Copy(connected ? "after_run.dqp" : "fresh.dqp");
        OpenByWindow(path);
        ASSERT_TRUE(Loaded(path)) << W->windowTitle().toStdString();
        EXPECT_EQ(vqxtest::ShownFileWindow(), nullptr);
    }
    // The project answers again: it connects after the reset.
    ConnectAndRun();
    StopAndDisconnect();
}

// "Don't Save" inside Open: the box's answer resets the project, then the new one loads.
TEST_P(DemoRealWindows, DontSaveInsideOpenResetsAndLoads)
{
    W->SetModified();
    const QString path = Copy("other.dqp");
    OpenByWindow(path);
    ASSERT_TRUE(PressInBox("btnIgnore"));
    ASSERT_TRUE(Loaded(path)) << W->windowTitle().toStdString();
    EXPECT_FALSE(W->Projects->Modified);
}

// Save As through the real save window (Return in the name box or the Save button; a double-click
// picks an existing file and is Open's way): the project is written where the operator named it.
TEST_P(DemoRealWindows, SaveAsWritesWhereTheWindowSaid)
{
    if (GetParam() == vqxtest::TFileAnswer::DoubleClick)
        GTEST_SKIP() << "a double-click names an existing file: Open's way";
    const QString path = Folder->Root + "Demo/saved_as.dqp";
    Trigger("actSaveasPrj");
    QFileDialog* d = vqxtest::WaitForFileWindow();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(vqxtest::AnswerFileWindow(d, path, GetParam()), "");
    ASSERT_TRUE(WaitFor([&] { return W->windowTitle().contains(path); }));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("<TagName>2_Pulse</TagName>"));
}

// "Don't Save" inside New: the box's answer resets the project and its units' threads.
TEST_P(DemoRealWindows, DontSaveInsideNewResets)
{
    if (GetParam() != vqxtest::TFileAnswer::Button)
        GTEST_SKIP() << "no file window on this road";
    ConnectAndRun();
    StopAndDisconnect();
    W->SetModified();
    Trigger("actProjectNew");
    ASSERT_TRUE(PressInBox("btnIgnore"));
    ASSERT_TRUE(WaitFor([&] { return DAQListTags(W.get()).empty() && !W->Projects->Modified; }, 60000));
}

INSTANTIATE_TEST_SUITE_P(Table, DemoRealWindows,
                         ::testing::Values(vqxtest::TFileAnswer::ReturnInName, vqxtest::TFileAnswer::DoubleClick,
                                           vqxtest::TFileAnswer::Button),
                         [](const auto& p) { return std::string(vqxtest::FileAnswerName(p.param)); });

// The demo as a new project has it: no data folder, and the operator names each log. The
// operator's home is a folder of the test's own.
class DemoNoDataFolder : public DemoRoad {
protected:
    void PrepareFolder() override
    {
        QFile in(Folder->ProjectPath);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray xml = in.readAll();
        in.close();
        Folder->Replace(xml, "<DataFolder>Data</DataFolder>", "<DataFolder></DataFolder>");
        Folder->Replace(xml, "<NameRule>3,4,2,</NameRule>", "<NameRule>0,</NameRule>");
        QFile out(Folder->ProjectPath);
        ASSERT_TRUE(Folder->Edited && out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    out.write(xml) == xml.size());
        ASSERT_TRUE(QDir().mkpath(Home.path() + "/Documents"));
        HomeSet.emplace("HOME", Home.path().toLocal8Bit());
        ConfigGone.emplace("XDG_CONFIG_HOME", std::nullopt);
    }
    QTemporaryDir Home;
    // Put back once the program of the case has ended (members go after TearDown).
    std::optional<vqxtest::TScopedEnv> HomeSet, ConfigGone;
};

// Log Stop's save window opens in the documents folder, not on the list of drives, and the name
// typed there puts the log there.
TEST_F(DemoNoDataFolder, TheLogsSaveWindowOpensInTheDocumentsFolderAndTheLogGoesThere)
{
    ConnectAndRun();
    ASSERT_FALSE(HasFatalFailure());
    const int from = W->Messages->RowCount();
    Trigger("actDAQLog");
    ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 60000));
    // The save window follows the log's stop once it has settled, and the save follows the
    // window's answer: each waited for as a state, with bounds far past a loaded machine's pace.
    const int stop = W->Messages->RowCount();
    Trigger("actDAQLog");
    ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Stop", stop); }, 120000)) << "the log did not stop";
    QFileDialog* d = vqxtest::WaitForFileWindow(120000);
    ASSERT_NE(d, nullptr) << "no save window";
    const QString documents = Home.path() + "/Documents";
    EXPECT_EQ(d->directory().absolutePath().toStdString(), documents.toStdString());
    ASSERT_EQ(vqxtest::TypeNameInFileWindow(d, "night"), "");
    ASSERT_TRUE(WaitFor([] { return vqxtest::ShownFileWindow() == nullptr; }, 120000)) << "the save window stayed";
    ExpectMessage("Save Log : " + (documents + "/night.ddf").toStdString(), 120000);
    EXPECT_TRUE(QFileInfo::exists(documents + "/night.ddf"));
    StopAndDisconnect();
}
