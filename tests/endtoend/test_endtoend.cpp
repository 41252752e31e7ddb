// The demo project walked as an operator would: open, connect, run, log to a data file and to
// CSV, stop, disconnect, reopen; then once more with the slave killed in the middle of a log.
// The peer is the libmodbus TCP slave with its demo registers, on a free loopback port.
#include "CommTestSupport.h"
#include "DAQData.h"
#include "FormDAQList.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include "Formmessages.h"
#include "IOList.h"
#include "ProgramFolder.h"
#include "WaitFor.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

using vqx::app::TfrmMain;
using vqxtest::WaitFor;

namespace {

const char* const kDemoTags[] = {"1_Counter",  "1_Constant",  "1_Long counter",  "1_Long constant",  "1_Pulse",
                                 "2_Counter",  "2_Constant",  "2_Long counter",  "2_Long constant",  "2_Pulse"};

// A program folder like an installed copy: the build's plug-ins, descriptions and languages, an
// empty Data/ and a copy of the demo project pointed at the slave's port.
struct TDemoFolder {
    QTemporaryDir Dir;
    QString Root;
    QString ProjectPath;

    explicit TDemoFolder(int port)
    {
        Root = Dir.path() + "/";
        for (const char* sub : {"Plugin", "Device", "lang"})
            std::filesystem::create_symlink(std::string(VQX_BIN_DIR "/") + sub, (Root + sub).toStdString());
        QDir(Root).mkpath("Data");
        QDir(Root).mkpath("Demo");
        QFile in(QStringLiteral(VQX_SOURCE_DIR "/samples/Demo/demo.dqp"));
        in.open(QIODevice::ReadOnly);
        QByteArray xml = in.readAll();
        xml.replace("<Port>15020</Port>", QByteArray("<Port>") + QByteArray::number(port) + "</Port>");
        ProjectPath = Root + "Demo/demo.dqp";
        QFile out(ProjectPath);
        out.open(QIODevice::WriteOnly);
        out.write(xml);
        out.close();
        vqx::SetProgramFolder(Root.toStdString());
    }
    ~TDemoFolder() { vqx::SetProgramFolder({}); }

    QStringList DataFiles(const QString& pattern) const
    {
        return QDir(Root + "Data").entryList({pattern}, QDir::Files, QDir::Name);
    }
};

struct TSlave {
    commtest::TChild Child;
    int Port = 0;
    bool Start(int port = 0)
    {
        std::vector<std::string> argv = {VQX_TCP_SLAVE, "listen", "--demo"};
        if (port) {
            argv.push_back("--port");
            argv.push_back(std::to_string(port));
        }
        if (!Child.Start(argv))
            return false;
        const std::string line = Child.ReadLine(5000);
        if (line.rfind("PORT ", 0) != 0)
            return false;
        Port = std::stoi(line.substr(5));
        return true;
    }
};

std::vector<std::string> Messages(TfrmMain* w)
{
    std::vector<std::string> lines;
    for (int i = 0; i < w->Messages->RowCount(); ++i)
        lines.push_back(w->Messages->Row(i)->text(3).toStdString());
    return lines;
}

int IndexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0)
{
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i] == text)
            return i;
    return -1;
}

bool HasMessage(TfrmMain* w, const std::string& text, int from = 0) { return IndexOf(Messages(w), text, from) >= 0; }

QAction* Act(TfrmMain* w, const char* name) { return w->findChild<QAction*>(name); }

// One logged channel as the file holds it.
struct TChannel {
    std::string Tag;
    std::vector<TDAQData> Samples;
};

// Reads a data file by its layout: the header, then per channel its block and its samples.
bool ReadDataFile(const QString& path, std::vector<TChannel>& channels, std::string& why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = "cannot open";
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() < static_cast<int>(sizeof(TDataFileHeader))) {
        why = "shorter than its header";
        return false;
    }
    qsizetype at = sizeof(TDataFileHeader);
    while (at < bytes.size()) {
        if (bytes.size() - at < static_cast<qsizetype>(sizeof(TDataFileChannel))) {
            why = "a channel block is cut";
            return false;
        }
        TDataFileChannel block;
        std::memcpy(&block, bytes.constData() + at, sizeof block);
        at += sizeof block;
        TChannel c;
        c.Tag.assign(block.TagName, strnlen(block.TagName, sizeof block.TagName));
        if (block.SampleCount < 0 || bytes.size() - at < block.SampleCount * static_cast<qsizetype>(sizeof(TDAQData))) {
            why = "the samples of " + c.Tag + " are cut";
            return false;
        }
        for (int i = 0; i < block.SampleCount; ++i) {
            TDAQData d;
            std::memcpy(&d, bytes.constData() + at, sizeof d);
            at += sizeof d;
            c.Samples.push_back(d);
        }
        channels.push_back(std::move(c));
    }
    return true;
}

// Every CSV line split at commas (the demo's texts hold none).
std::vector<QStringList> ReadCsv(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly | QIODevice::Text);
    std::vector<QStringList> rows;
    while (!f.atEnd())
        rows.push_back(QString::fromUtf8(f.readLine()).trimmed().split(','));
    return rows;
}

std::vector<std::string> DAQListTags(TfrmMain* w)
{
    std::vector<std::string> tags;
    for (TIONodeData* g : w->DAQList->Groups())
        for (TIONodeData* t : w->DAQList->Tags(g))
            tags.push_back(t->IOPoint->TagName);
    return tags;
}

std::vector<std::string> DeviceTreeTexts(TfrmMain* w)
{
    std::vector<std::string> texts;
    auto* tree = w->MySystem->findChild<QTreeWidget*>("vst");
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        texts.push_back(((*it)->text(0) + "|" + (*it)->text(1)).toStdString());
    return texts;
}

QCustomPlot* Graph(TfrmMain* w) { return w->findChild<QCustomPlot*>(); }

std::vector<std::string> GraphTags(TfrmMain* w)
{
    std::vector<std::string> names;
    if (QCustomPlot* plot = Graph(w))
        for (int i = 0; i < plot->graphCount(); ++i)
            for (const char* tag : kDemoTags)
                if (plot->graph(i)->name() == QString::fromUtf8(tag))
                    names.push_back(tag);
    std::sort(names.begin(), names.end());
    return names;
}

int GraphSamples(TfrmMain* w)
{
    int n = 0;
    if (QCustomPlot* plot = Graph(w))
        for (int i = 0; i < plot->graphCount(); ++i)
            n += plot->graph(i)->data()->size();
    return n;
}

// The demo's sample maps in the system's shared-memory folder (another copy of the demo running on
// this machine has its own, so a test compares with what was there before it ran).
std::set<std::string> DemoMaps()
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.find("DAQMM_") != std::string::npos && name.find("_Long constant") != std::string::npos)
            names.insert(name);
    }
    return names;
}

void SaveShot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

class DemoRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Slave.Start());
        Folder = std::make_unique<TDemoFolder>(Slave.Port);
        W = std::make_unique<TfrmMain>();
        W->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy started(W.get(), &TfrmMain::StartupFinished);
        W->resize(1400, 900);
        W->show();
        ASSERT_TRUE(started.wait(15000));
        W->OpenProjectFile(Folder->ProjectPath);
        ASSERT_EQ(DAQListTags(W.get()).size(), std::size(kDemoTags));
    }
    void TearDown() override
    {
        W.reset();
        Folder.reset();
    }

    void Trigger(const char* action)
    {
        QAction* a = Act(W.get(), action);
        ASSERT_TRUE(WaitFor([&] { return a->isEnabled(); }, 10000)) << action << " stays disabled";
        a->trigger();
    }
    void ExpectMessage(const std::string& text, int ms = 10000)
    {
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), text); }, ms)) << "no \"" << text << "\"";
    }
    // Connects and runs; the units answer the check with the slave's versions and model.
    void ConnectAndRun()
    {
        const int from = W->Messages->RowCount();
        Trigger("actConnect");
        ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Connect OK!", from); }, 15000));
        ASSERT_TRUE(WaitFor([&] {
            return HasMessage(W.get(), "1, Connect OK! DM-200, HW : 2, SW : 11", from) &&
                   HasMessage(W.get(), "2, Connect OK! DM-200, HW : 2, SW : 12", from);
        }, 15000)) << [&] {
            std::string all;
            for (const std::string& m : Messages(W.get()))
                all += m + "\n";
            return all;
        }();
        Trigger("actDAQRun");
        ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Start Run!", from); }, 10000));
    }
    // Logs for about ms and stops; answers the saved file's name (empty when none was saved).
    QString LogFor(int ms)
    {
        const int from = W->Messages->RowCount();
        Trigger("actDAQLog");
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 10000));
        WaitFor([] { return false; }, ms);
        Trigger("actDAQLog");
        QString saved;
        WaitFor([&] {
            for (const std::string& m : Messages(W.get()))
                if (m.rfind("Save Log : ", 0) == 0 && IndexOf(Messages(W.get()), m, from) >= 0)
                    saved = QString::fromStdString(m.substr(11));
            return !saved.isEmpty() || HasMessage(W.get(), "Log not saved", from);
        }, 15000);
        return saved;
    }
    void StopAndDisconnect()
    {
        const int from = W->Messages->RowCount();
        Trigger("actDAQRun");
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Stop Run!", from); }, 10000));
        Trigger("actConnect");
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Disconnect", from); }, 10000));
    }

    TSlave Slave;
    std::unique_ptr<TDemoFolder> Folder;
    std::unique_ptr<TfrmMain> W;
};

TEST_F(DemoRoad, ConnectRunLogToDataFileAndCsvStopAndReopen)
{
    const std::vector<std::string> tree = DeviceTreeTexts(W.get());
    const std::vector<std::string> graphTags = GraphTags(W.get());
    ASSERT_EQ(graphTags.size(), 4u) << "the demo's graph shows four tags";

    const std::set<std::string> mapsBefore = DemoMaps();
    const int first = W->Messages->RowCount();
    ConnectAndRun();
    const QString ddf = LogFor(3000);
    ASSERT_FALSE(ddf.isEmpty()) << "the data file was not saved";

    W->Project->GetProjectInfo()->FileType = 1;  // the next log goes to CSV
    const QString csv = LogFor(2500);
    ASSERT_FALSE(csv.isEmpty()) << "the CSV file was not saved";

    ASSERT_TRUE(WaitFor([&] { return GraphSamples(W.get()) > 0; }, 5000)) << "the graph drew nothing";
    W->findChild<QDockWidget*>("pnlToolDAQList")->raise();
    SaveShot(W.get(), "endtoend_demo_running.png");
    StopAndDisconnect();

    // The main thread's messages in their order.
    const std::vector<std::string> lines = Messages(W.get());
    const char* const order[] = {"Connect OK!", "Start Run!", "Log Start", "Log Stop", "Log Start", "Log Stop",
                                 "Stop Run!",   "Disconnect"};
    int at = first;
    for (const char* m : order) {
        const int i = IndexOf(lines, m, at);
        EXPECT_GE(i, 0) << "\"" << m << "\" missing or out of order";
        if (i >= 0)
            at = i + 1;
    }
    for (const char* unit : {"1, Connect OK! DM-200, HW : 2, SW : 11", "2, Connect OK! DM-200, HW : 2, SW : 12"})
        EXPECT_GE(IndexOf(lines, unit, first), 0) << unit;

    // The data file: named by the rule in Data/, one block per tag, plausible samples.
    EXPECT_TRUE(ddf.startsWith(Folder->Root + "Data/Demo")) << ddf.toStdString();
    EXPECT_TRUE(ddf.endsWith(".ddf"));
    std::vector<TChannel> channels;
    std::string why;
    ASSERT_TRUE(ReadDataFile(ddf, channels, why)) << why;
    ASSERT_EQ(channels.size(), std::size(kDemoTags));
    std::map<std::string, const TChannel*> byTag;
    for (const TChannel& c : channels)
        byTag[c.Tag] = &c;
    for (const char* tag : kDemoTags) {
        SCOPED_TRACE(tag);
        ASSERT_TRUE(byTag.count(tag));
        const std::vector<TDAQData>& s = byTag[tag]->Samples;
        EXPECT_GE(s.size(), 1u);
        EXPECT_LE(s.size(), 10u) << "one sample a second over about three seconds";
        for (size_t i = 0; i < s.size(); ++i) {
            // Packed records: their fields are copied before gtest takes them by reference.
            const int valid = s[i].Valid;
            EXPECT_EQ(valid, 1) << i;
            if (i > 0) {
                const double t = s[i].Time, before = s[i - 1].Time;
                EXPECT_GE(t, before);
            }
        }
    }
    const auto values = [&](const char* tag) {
        std::vector<double> v;
        for (const TDAQData& d : byTag[tag]->Samples)
            v.push_back(static_cast<double>(d.Value));
        return v;
    };
    for (double v : values("1_Constant"))
        EXPECT_EQ(v, 50);
    for (double v : values("2_Constant"))
        EXPECT_EQ(v, 60);
    for (double v : values("1_Long constant"))
        EXPECT_EQ(v, 100001);
    for (double v : values("2_Long constant"))
        EXPECT_EQ(v, 100002);
    for (const char* tag : {"1_Counter", "2_Counter"}) {
        const std::vector<double> v = values(tag);
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_TRUE(v[i] >= 0 && v[i] <= 99) << tag << " " << v[i];
            if (i > 0) {
                EXPECT_TRUE(v[i] >= v[i - 1] || (v[i - 1] >= 95 && v[i] <= 5)) << tag << " goes back";
            }
        }
    }
    for (const char* tag : {"1_Long counter", "2_Long counter"}) {
        const std::vector<double> v = values(tag);
        for (size_t i = 1; i < v.size(); ++i)
            EXPECT_GE(v[i], v[i - 1]) << tag;
    }
    for (const char* tag : {"1_Pulse", "2_Pulse"})
        for (double v : values(tag))
            EXPECT_TRUE(v == 0 || v == 1) << tag << " " << v;

    // The CSV: 14 header rows, then a time and a value column per channel with the same values.
    EXPECT_TRUE(csv.endsWith(".csv"));
    const std::vector<QStringList> rows = ReadCsv(csv);
    ASSERT_GT(rows.size(), 14u) << "no sample rows";
    EXPECT_EQ(rows[14].size(), static_cast<int>(2 * std::size(kDemoTags)));
    for (size_t r = 14; r < rows.size(); ++r)
        for (int c = 0; c + 1 < rows[r].size(); c += 2) {
            const QString tag = QString::fromUtf8(kDemoTags[c / 2]);
            if (rows[r][c + 1].isEmpty())
                continue;
            if (tag.endsWith("_Constant")) {
                EXPECT_EQ(rows[r][c + 1].toDouble(), tag.startsWith('1') ? 50 : 60) << r << "," << c;
            } else if (tag.endsWith("Long constant")) {
                EXPECT_EQ(rows[r][c + 1].toDouble(), tag.startsWith('1') ? 100001 : 100002) << r << "," << c;
            }
        }

    // Nothing of the run is left behind.
    EXPECT_FALSE(QFile::exists(Folder->Root + "temp.ddf"));
    EXPECT_TRUE(WaitFor([&] { return DemoMaps() == mapsBefore; }, 5000)) << "sample maps left after the stop";

    // Closed and opened again, the project gives the same tree, DAQ list and graph tags.
    W->OpenProjectFile(Folder->ProjectPath);
    EXPECT_EQ(DeviceTreeTexts(W.get()), tree);
    EXPECT_EQ(DAQListTags(W.get()), std::vector<std::string>(std::begin(kDemoTags), std::end(kDemoTags)));
    EXPECT_EQ(GraphTags(W.get()), graphTags);
}

TEST_F(DemoRoad, ASlaveKilledDuringALogEndsInASavedLogWithTheFailedReadsMarked)
{
    ConnectAndRun();
    const int from = W->Messages->RowCount();
    Trigger("actDAQLog");
    ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 10000));
    WaitFor([] { return false; }, 2500);
    Slave.Child.Stop();
    // The closed socket fails every request at once: the window keeps turning its events.
    QElapsedTimer responsive;
    responsive.start();
    WaitFor([] { return false; }, 3000);
    EXPECT_LT(responsive.elapsed(), 6000);

    Trigger("actDAQLog");
    QString saved;
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& m : Messages(W.get()))
            if (m.rfind("Save Log : ", 0) == 0)
                saved = QString::fromStdString(m.substr(11));
        return !saved.isEmpty();
    }, 15000)) << "the log of the dead link was not saved";

    QElapsedTimer bound;
    bound.start();
    StopAndDisconnect();
    EXPECT_LT(bound.elapsed(), 20000);

    std::vector<TChannel> channels;
    std::string why;
    ASSERT_TRUE(ReadDataFile(saved, channels, why)) << why;
    ASSERT_EQ(channels.size(), std::size(kDemoTags));
    int valid = 0, invalid = 0;
    for (const TChannel& c : channels)
        for (const TDAQData& d : c.Samples)
            (d.Valid ? valid : invalid)++;
    EXPECT_GT(valid, 0) << "the samples taken before the kill are kept";
    EXPECT_GT(invalid, 0) << "the failed reads are marked invalid";
}

TEST(DemoSlave, APortInUseEndsItWithOneLineNamingThePort)
{
    TSlave first;
    ASSERT_TRUE(first.Start());
    const std::string port = std::to_string(first.Port);
    commtest::TChild second;
    ASSERT_TRUE(second.Start({"/bin/sh", "-c",
                              std::string(VQX_TCP_SLAVE) + " listen --demo --port " + port + " 2>&1; echo exit $?"}));
    EXPECT_EQ(second.ReadLine(5000), "tcp_modbus_slave: port " + port + " on 127.0.0.1 is already in use");
    EXPECT_EQ(second.ReadLine(5000), "exit 3");
}

}  // namespace
