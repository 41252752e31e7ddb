// The demo project walked as an operator would: open, connect, run, log to a data file and to
// CSV, stop, disconnect, reopen; then once more with the slave killed in the middle of a log.
// The peer is the libmodbus TCP slave with its demo registers, on a free loopback port.
#include "ChildProcess.h"
#include "ClsDaqMM.h"
#include "CommTestSupport.h"
#include "DAQData.h"
#include "FileWindowDriver.h"
#include "FormDAQList.h"
#include "FormMain.h"
#include "FormIOList.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"
#include "ClsValueList.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using vqx::app::TfrmMain;
using vqxtest::WaitFor;

namespace {

// The bytes of a file of /proc; empty when it cannot be read. A process that ends while its file
// is read fails the read (ESRCH): it reads as empty too, as a process that is gone.
std::string ProcFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            text.clear();
        break;
    }
    ::close(fd);
    return text;
}

const char* const kDemoTags[] = {"1_Counter",  "1_Constant",  "1_Long counter",  "1_Long constant",  "1_Pulse",
                                 "2_Counter",  "2_Constant",  "2_Long counter",  "2_Long constant",  "2_Pulse"};

// The project's texts that the logs carry in their headers.
const char* const kCompany = "Test Works";
const char* const kWorker = "Operator 7";
const char* const kDescription = "Demo road check";

// A program folder like an installed copy: the build's plug-ins, descriptions and languages, an
// empty Data/ and a copy of the demo project pointed at the slave's port, with header texts of its
// own and, when given, another master time-out.
struct TDemoFolder {
    QTemporaryDir Dir;
    QString Root;
    QString ProjectPath;
    bool Edited = true;

    TDemoFolder(int port, int masterTimeoutMs)
    {
        Root = Dir.path() + "/";
        for (const char* sub : {"Plugin", "Device", "lang"})
            std::filesystem::create_symlink(std::string(VQX_BIN_DIR "/") + sub, (Root + sub).toStdString());
        QDir(Root).mkpath("Data");
        QDir(Root).mkpath("Demo");
        QFile in(QStringLiteral(VQX_SOURCE_DIR "/samples/Demo/demo.dqp"));
        in.open(QIODevice::ReadOnly);
        QByteArray xml = in.readAll();
        Replace(xml, "<Port>15020</Port>", "<Port>" + QByteArray::number(port) + "</Port>");
        Replace(xml, "<Company></Company>", QByteArray("<Company>") + kCompany + "</Company>");
        Replace(xml, "<Worker></Worker>", QByteArray("<Worker>") + kWorker + "</Worker>");
        // The project's own description comes first; the points' ones stay empty.
        Replace(xml, "<Description></Description>", QByteArray("<Description>") + kDescription + "</Description>");
        if (masterTimeoutMs)
            Replace(xml, "<Timeout>1000</Timeout>", "<Timeout>" + QByteArray::number(masterTimeoutMs) + "</Timeout>");
        ProjectPath = Root + "Demo/demo.dqp";
        QFile out(ProjectPath);
        out.open(QIODevice::WriteOnly);
        out.write(xml);
        out.close();
        vqx::SetProgramFolder(Root.toStdString());
    }
    ~TDemoFolder() { vqx::SetProgramFolder({}); }

    // Replaces the first occurrence; a missing one means the demo changed under the test.
    void Replace(QByteArray& xml, const QByteArray& from, const QByteArray& to)
    {
        const qsizetype at = xml.indexOf(from);
        Edited = Edited && at >= 0;
        if (at >= 0)
            xml.replace(at, from.size(), to);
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
        // A sanitized start on a loaded machine may take seconds.
        const std::string line = Child.ReadLine(30000);
        if (line.rfind("PORT ", 0) != 0)
            return false;
        Port = std::stoi(line.substr(5));
        return true;
    }
};

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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

// One logged channel and one sample as the file holds them, read at their offsets.
struct TSample {
    double Time = 0;
    double Value = 0;
    int Decimals = 0;
    int Valid = 0;
};
struct TChannel {
    int TypeId = 0;
    int UnitAddress = 0;
    std::string DeviceModel, Source, Tag, Unit;
    int SignalKind = 0;
    int VarType = 0;
    int ListCount = 0;
    std::string ListName0, ListName1;
    std::vector<TSample> Samples;
};
struct TFileHeader {
    double Version = 0;
    double CreateTime = 0;
    std::string ProjectName, Company, Worker, Description;
};

template <class T>
T NumberAt(const QByteArray& b, qsizetype at)
{
    T v;
    std::memcpy(&v, b.constData() + at, sizeof v);
    return v;
}

std::string TextAt(const QByteArray& b, qsizetype at, size_t width)
{
    const char* p = b.constData() + at;
    return std::string(p, strnlen(p, width));
}

// Reads a data file by its layout: a 1300-byte header, then per channel a 2605-byte block and
// its 31-byte samples.
bool ReadDataFile(const QString& path, TFileHeader& header, std::vector<TChannel>& channels, std::string& why)
{
    constexpr qsizetype kHeader = 1300, kBlock = 2605, kSample = 31;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = "cannot open";
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() < kHeader) {
        why = "shorter than its header";
        return false;
    }
    header.Version = NumberAt<double>(bytes, 0);
    header.CreateTime = NumberAt<double>(bytes, 8);
    header.ProjectName = TextAt(bytes, 16, 256);
    header.Company = TextAt(bytes, 272, 256);
    header.Worker = TextAt(bytes, 528, 256);
    header.Description = TextAt(bytes, 784, 256);
    qsizetype at = kHeader;
    while (at < bytes.size()) {
        if (bytes.size() - at < kBlock) {
            why = "a channel block is cut";
            return false;
        }
        TChannel c;
        c.TypeId = NumberAt<int32_t>(bytes, at);
        c.UnitAddress = NumberAt<int32_t>(bytes, at + 4);
        c.DeviceModel = TextAt(bytes, at + 8, 256);
        c.Source = TextAt(bytes, at + 264, 256);
        c.Tag = TextAt(bytes, at + 520, 256);
        c.Unit = TextAt(bytes, at + 776, 256);
        c.SignalKind = NumberAt<int32_t>(bytes, at + 1544);
        c.VarType = NumberAt<int32_t>(bytes, at + 1548);
        c.ListCount = static_cast<uint8_t>(bytes[at + 1556]);
        c.ListName0 = TextAt(bytes, at + 1573, 64);
        c.ListName1 = TextAt(bytes, at + 1573 + 64, 64);
        const int count = NumberAt<int32_t>(bytes, at + 2601);
        at += kBlock;
        if (count < 0 || bytes.size() - at < count * kSample) {
            why = "the samples of " + c.Tag + " are cut";
            return false;
        }
        for (int i = 0; i < count; ++i, at += kSample)
            c.Samples.push_back({NumberAt<double>(bytes, at), NumberAt<double>(bytes, at + 8),
                                 NumberAt<int32_t>(bytes, at + 16), static_cast<uint8_t>(bytes[at + 30])});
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

// "name|address" (column 1) or "name|status" (column 2) of every row of the device tree, in order.
std::vector<std::string> DeviceTreeTexts(TfrmMain* w, int column = 1)
{
    std::vector<std::string> texts;
    auto* tree = w->MySystem->findChild<QTreeWidget*>("vst");
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        texts.push_back(((*it)->text(0) + "|" + (*it)->text(column)).toStdString());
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

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether a shared-memory object is a sample map of a demo tag or the map's mutex.
bool IsDemoMapObject(const std::string& name)
{
    if (name.find("DAQMM_") == std::string::npos)
        return false;
    for (const char* tag : kDemoTags)
        if (EndsWith(name, tag) || EndsWith(name, std::string(tag) + "_SMMutex"))
            return true;
    return false;
}

// The sample-map objects ("DAQMM_") in the system's shared-memory folder.
std::set<std::string> SharedMapObjects()
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.find("DAQMM_") != std::string::npos)
            names.insert(name);
    }
    return names;
}

// The sample-map objects a process has mapped, unlinked ones included.
std::set<std::string> MappedMapObjects(const std::string& mapsFile = "/proc/self/maps")
{
    std::set<std::string> names;
    std::istringstream maps(ProcFile(mapsFile));
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find("/dev/shm/");
        if (at == std::string::npos || line.find("DAQMM_", at) == std::string::npos)
            continue;
        std::string name = line.substr(at + 9);
        if (EndsWith(name, " (deleted)"))
            name.resize(name.size() - 10);
        names.insert(name);
    }
    return names;
}

// The sample-map objects mapped by any process on this machine: another copy of the demo running
// meanwhile has maps of the same tags, live while it runs.
std::set<std::string> MappedAnywhere()
{
    std::set<std::string> names;
    // Processes come and go while /proc is read: an error ends the walk, never throws.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos)
            names.merge(MappedMapObjects("/proc/" + pid + "/maps"));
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
        SlaveAge.start();
        ASSERT_TRUE(Slave.Start());
        Folder = std::make_unique<TDemoFolder>(Slave.Port, MasterTimeoutMs);
        ASSERT_TRUE(Folder->Edited) << "the demo project lacks a setting the test changes";
        PrepareFolder();
        if (HasFatalFailure())
            return;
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
    // Makes the main window the active one, as a click on it does.
    void Activate()
    {
        W->activateWindow();
        QApplication::setActiveWindow(W.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    }
    void ExpectMessage(const std::string& text, int ms = 10000)
    {
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), text); }, ms)) << "no \"" << text << "\"";
    }
    // Connects; the units answer the check with the slave's versions and model.
    void Connect()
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
    }
    void ConnectAndRun()
    {
        const int from = W->Messages->RowCount();
        Connect();
        if (HasFatalFailure())
            return;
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

    // A fixture's own changes to the program folder before the window starts.
    virtual void PrepareFolder() {}

    int MasterTimeoutMs = 0;  // 0: the demo's own
    QElapsedTimer SlaveAge;
    TSlave Slave;
    std::unique_ptr<TDemoFolder> Folder;
    std::unique_ptr<TfrmMain> W;
};

// The property panel's rows of a unit, category rows marked "# ", in the grid's order.
std::vector<std::string> GridRows(TfrmMain* w)
{
    std::vector<std::string> rows;
    TClsValueList* grid = w->Prop->ValueList();
    for (int i = 0; i < grid->GetCount(); ++i) {
        const TPropValue* r = grid->GetItem(i);
        rows.push_back((r->Kind == pkCategory ? "# " : "") + std::string(r->Name));
    }
    return rows;
}

QTreeWidgetItem* TreeItem(TfrmMain* w, const QString& text)
{
    auto* tree = w->MySystem->findChild<QTreeWidget*>("vst");
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

// The device plug-in's node menu of that name ("UnitMenu", "DeviceMenu").
QMenu* NodeMenu(const char* name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String(name))
            return qobject_cast<QMenu*>(top);
    return nullptr;
}
QMenu* UnitMenu() { return NodeMenu("UnitMenu"); }

// Opens the unit menu (its commands follow the unit's state as it opens) and starts Read All of
// the unit on show.
void StartReadAll()
{
    QMenu* menu = UnitMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 8);
    emit menu->aboutToShow();
    ASSERT_TRUE(menu->actions()[7]->isEnabled()) << menu->actions()[7]->text().toStdString();
    menu->actions()[7]->trigger();
}
// The device plug-in's Read All progress bar.
QWidget* ReadAllProgress()
{
    QWidget* progress = nullptr;
    for (QWidget* x : QApplication::allWidgets())
        if (x->objectName() == QStringLiteral("ReadAllProgress"))
            progress = x;
    return progress;
}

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
        ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Disconnect", from); }, 10000));
    };
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(GridRows(W.get()), unitRows) << "connected";

    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible()) << "Read All did not start";
    EXPECT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 15000)) << "Read All did not end";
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

// The demo meter with two more rows the grid writes by a pick: an on/off row on holding register
// 12 and a list row on 13 (1-based, as the description counts them).
class DemoGridEdits : public DemoRoad {
protected:
    // The delays and late replies these cases give the slave stay well within the master's time-out
    // on a loaded machine: a reply taken for lost would turn a slow write into a refused one.
    DemoGridEdits() { MasterTimeoutMs = 5000; }
    // The panel's lines, for a failure's message.
    std::string PanelText()
    {
        std::string all;
        for (const std::string& m : Messages(W.get()))
            all += "\n  " + m;
        return all;
    }
    void PrepareFolder() override
    {
        const std::string device = (Folder->Root + "Device").toStdString();
        std::filesystem::remove(device);
        std::filesystem::create_directory(device);
        for (const auto& f : std::filesystem::directory_iterator(VQX_BIN_DIR "/Device"))
            if (f.path().filename() != "DemoMeter.dev")
                std::filesystem::create_symlink(f.path(), device + "/" + f.path().filename().string());
        QFile in(QStringLiteral(VQX_BIN_DIR "/Device/DemoMeter.dev"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray xml = in.readAll();
        const QByteArray end = "<P10><PropType>0</PropType><Name>End</Name></P10>";
        ASSERT_GE(xml.indexOf(end), 0) << "the demo meter's last group moved";
        xml.replace(end,
                    "<P10><PropType>2</PropType><Name>Beeper</Name><ParamType>9</ParamType><Address>12</Address>"
                    "<R>3</R><W>2</W><Size>1</Size><Default>0</Default><Data>0</Data><List>"
                    "<I0><Name>Off</Name><Data>0</Data></I0><I1><Name>On</Name><Data>1</Data></I1></List></P10>"
                    "<P11><PropType>2</PropType><Name>Range</Name><ParamType>0</ParamType><Address>13</Address>"
                    "<R>3</R><W>2</W><Size>1</Size><Default>0</Default><Data>0</Data><List>"
                    "<I0><Name>Low</Name><Data>0</Data></I0><I1><Name>Mid</Name><Data>5</Data></I1>"
                    "<I2><Name>High</Name><Data>10</Data></I2></List></P11>"
                    "<P12><PropType>0</PropType><Name>End</Name></P12>");
        QFile out(QString::fromStdString(device + "/DemoMeter.dev"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml);
        for (const char* c : {"set h 10 31", "set h 11 0", "set h 12 0"})
            ASSERT_EQ(Slave.Child.Command(c), "ok") << c;
    }

    TClsValueList* Grid() { return W->Prop->ValueList(); }
    QLineEdit* Editor() { return Grid()->findChild<QLineEdit*>("Edit"); }
    // The grid takes edits and hands them to a plug-in.
    bool Editable() { return !Grid()->GetLock() && bool(Grid()->OnChangeProp); }
    int RowOf(const std::string& name)
    {
        for (int i = 0; i < Grid()->GetCount(); ++i)
            if (Grid()->GetItem(i)->Name == name)
                return i;
        return -1;
    }
    // The requests the slave answered unit 1 so far; -1 when it does not say.
    int FramesOf1()
    {
        const std::string f = Slave.Child.Command("frames 1");
        return f.rfind("frames ", 0) == 0 ? std::stoi(f.substr(7)) : -1;
    }
    // The register writes the slave received since the last look, "6:A=V;" each.
    std::string SlaveWrites()
    {
        const std::string w = Slave.Child.Command("writes");
        return w.rfind("writes ", 0) == 0 ? w.substr(7) : w;
    }
    // Moves the grid's selection to the row as the operator does: a click into the editor (or on
    // the first row in view when no row is selected) when the focus is elsewhere, then Up and Down
    // in the editor.
    void GoToRow(const std::string& name)
    {
        const int target = RowOf(name);
        ASSERT_GE(target, 0) << name;
        if (QApplication::focusWidget() != Editor()) {
            if (Editor()->isVisible())
                QTest::mouseClick(Editor(), Qt::LeftButton);
            else
                QTest::mouseClick(Grid(), Qt::LeftButton, {},
                                  QPoint(Grid()->MarginWidth() + 4, Grid()->RowHeight() / 2));
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000)) << "no editor";
        }
        for (int step = 0; Grid()->ItemIndex() != target && step < 100; ++step)
            QTest::keyClick(Editor(), Grid()->ItemIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(Grid()->ItemIndex(), target) << name;
    }
    struct TGridEdit {
        const char* Row;
        const char* Typed;  // nullptr: the item at Pick is picked from the row's list
        int Pick;
        const char* Writes;  // what the slave then received; empty: nothing
        const char* Panel;   // the refusal's line; empty: none
    };
    // One edit as the operator makes it in the grid's editor, and what the slave and the panel
    // then show; the title stays caption.
    void EditRow(const TGridEdit& e, const std::string& caption)
    {
        SCOPED_TRACE(std::string(e.Row) + " " + (e.Typed ? std::string("\"") + e.Typed + "\"" : std::to_string(e.Pick)));
        GoToRow(e.Row);
        if (HasFatalFailure())
            return;
        const std::string shown = Grid()->GetItem(RowOf(e.Row))->Value;
        const int lines = W->Messages->RowCount();
        // The keys go where the focus is: the grid's editor, as the operator left it.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, Editor());
        if (e.Typed) {
            QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(focus, QString::fromUtf8(e.Typed));
        } else {
            QTest::keyClick(focus, Qt::Key_Down, Qt::AltModifier);
            auto* list = Grid()->findChild<QListWidget*>("ListBox");
            ASSERT_TRUE(list && list->isVisible()) << "the row's list did not open";
            for (int step = 0; list->currentRow() != e.Pick && step < 10; ++step)
                QTest::keyClick(focus, list->currentRow() < e.Pick ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_EQ(list->currentRow(), e.Pick);
        }
        QTest::keyClick(focus, Qt::Key_Return);
        std::string writes;
        if (*e.Writes) {
            EXPECT_TRUE(WaitFor([&] {
                writes += SlaveWrites();
                return writes == e.Writes && !Grid()->GetLock();
            }, 10000)) << "the slave received \"" << writes << "\"" << PanelText();
        } else {
            EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), e.Panel, lines) && !Grid()->GetLock(); }, 10000))
                << "no \"" << e.Panel << "\"";
            EXPECT_EQ(SlaveWrites(), "") << "a refused edit sent something";
            EXPECT_TRUE(WaitFor([&] { return std::string(Grid()->GetItem(RowOf(e.Row))->Value) == shown; }, 5000))
                << "the row does not show the value in use";
        }
        if (*e.Writes && e.Typed) {
            EXPECT_EQ(std::string(Grid()->GetItem(RowOf(e.Row))->Value), e.Typed) << PanelText();
        } else if (*e.Writes) {
            EXPECT_EQ(Grid()->GetItem(RowOf(e.Row))->ItemIndex, e.Pick);
        }
        EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
        EXPECT_EQ(QApplication::focusWidget(), Editor()) << "the focus left the grid's editor";
        EXPECT_EQ(Grid()->ItemIndex(), RowOf(e.Row));
    }

    // Unit 1's Alarm limit written with the slave slowed: the keys typed during each write, and
    // what follows them after its end, go with the next Enter as typed.
    void TypeDuringOwnWrite(bool lastRow)
    {
        auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
        tree->setCurrentItem(TreeItem(W.get(), "1"));
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_NO_FATAL_FAILURE(StartReadAll());
        QWidget* progress = ReadAllProgress();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 15000)) << "Read All did not end";
        ASSERT_NO_FATAL_FAILURE(Activate());
        GoToRow("Alarm limit");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Grid()->ItemIndex() == Grid()->GetCount() - 1, lastRow) << "the row is not where the case wants it";
        SlaveWrites();
        const struct {
            const char* entered;  // typed and entered before the write
            const char* during;   // typed while the write is under way
            const char* after;    // typed after the write's end, then Enter
            const char* written;  // what the slave then received
            const char* held;     // unit 1's register 10 at the end
        } cases[] = {
            {"46", "12", "0", "6:10=46;6:10=120;", "value 120"},
            {"47", "98", "7", "6:10=47;6:10=987;", "value 987"},
            {"55", "3", "", "6:10=55;6:10=3;", "value 3"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.entered) + " then " + c.during + " then " + c.after);
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
            QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(Editor(), QString::fromUtf8(c.entered));
            ASSERT_EQ(Slave.Child.Command("delay 600"), "ok");
            QTest::keyClick(Editor(), Qt::Key_Return);
            ASSERT_TRUE(WaitFor([&] { return Grid()->GetLock(); }, 5000)) << "the write did not lock the row";
            QTest::keyClicks(Editor(), QString::fromUtf8(c.during));
            EXPECT_TRUE(Grid()->GetLock()) << "the write ended before the keys were typed";
            ASSERT_TRUE(WaitFor([&] { return !Grid()->GetLock(); }, 10000)) << "the write did not end";
            ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
            EXPECT_EQ(Editor()->text().toStdString(), c.during) << "the keys typed during the write were dropped";
            EXPECT_EQ(QApplication::focusWidget(), Editor()) << "the focus left the grid's editor";
            QTest::keyClicks(Editor(), QString::fromUtf8(c.after));
            QTest::keyClick(Editor(), Qt::Key_Return);
            std::string writes;
            EXPECT_TRUE(WaitFor([&] { return (writes += SlaveWrites()) == c.written && !Grid()->GetLock(); }, 10000))
                << "the slave received \"" << writes << "\"";
            EXPECT_EQ(Slave.Child.Command("get h 10 1"), c.held);
        }
    }
};

// Consecutive edits of one connected unit's writable rows after Read All, typed into the row's
// editor or picked from its list with the keyboard, the focus staying in the grid: each reaches the
// slave's register or is refused with its panel line and nothing sent, and the panel's title names
// the unit the whole way. Alarm limit (register 10 as the slave counts, 0-based) is an unsigned
// word, 0 ~ 9999, no decimals; Beeper (11) is on/off; Range (12) a list Low 0, Mid 5, High 10.
TEST_F(DemoGridEdits, EveryGridEditOfAUnitReachesTheSlaveOrIsRefusedWithItsLine)
{
    const std::string caption = "   DM-200 Demo Meter >> 1";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    tree->setCurrentItem(TreeItem(W.get(), "1"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && !Grid()->GetLock(); }, 15000)) << "Read All did not end";
    ASSERT_GE(RowOf("Range"), 0) << "the rows picked from a list are not on show";
    ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
    SlaveWrites();
    ASSERT_NO_FATAL_FAILURE(Activate());

    const TGridEdit edits[] = {
        {"Alarm limit", "40", -1, "6:10=40;", ""},
        {"Alarm limit", "41", -1, "6:10=41;", ""},
        {"Alarm limit", "1.25", -1, "", "Unit 1, Alarm limit: \"1.25\" is not a whole number: nothing written"},
        {"Alarm limit", "abc", -1, "", "Unit 1, Alarm limit: \"abc\" is not a number: nothing written"},
        {"Alarm limit", "10000", -1, "", "Unit 1, Alarm limit: \"10000\" is outside 0 ~ 9999: nothing written"},
        {"Alarm limit", "9999", -1, "6:10=9999;", ""},
        {"Beeper", nullptr, 1, "6:11=1;", ""},
        {"Beeper", nullptr, 0, "6:11=0;", ""},
        {"Beeper", nullptr, 1, "6:11=1;", ""},
        {"Range", nullptr, 2, "6:12=10;", ""},
        {"Range", nullptr, 1, "6:12=5;", ""},
        {"Alarm limit", "42", -1, "6:10=42;", ""},
        {"Range", nullptr, 0, "6:12=0;", ""},
        {"Alarm limit", "0", -1, "6:10=0;", ""},
    };
    for (const TGridEdit& e : edits) {
        EditRow(e, caption);
        if (HasFatalFailure())
            return;
    }
    const std::pair<const char*, const char*> held[] = {{"get h 10", "value 0"}, {"get h 11", "value 1"},
                                                        {"get h 12", "value 0"}};
    for (const auto& [ask, value] : held)
        EXPECT_EQ(Slave.Child.Command(ask), value) << ask;
}

// Unit 2 of the demo is on show while unit 1 works: after the device's Read All (which reads unit 1,
// then unit 2), picked during a slowed Read All of unit 1, and picked during a write of unit 1
// whose reply comes 0.8 s late. Each time the rows under "... >> 2" stay unit 2's the whole way,
// and its edits, typed and picked, reach unit 2's registers or are refused with their line, while
// unit 1's registers keep what unit 1 was given.
TEST_F(DemoGridEdits, TheUnitOnShowKeepsItsRowsAndEditsWhileAnotherUnitWorks)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1", caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2 && unit1->parent());
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());

    auto title = [&] { return W->Prop->DeviceEdit()->text().toStdString(); };
    auto shown = [&](const char* row) {
        const int at = RowOf(row);
        return at < 0 ? std::string("<no row>") : std::string(Grid()->GetItem(at)->Value);
    };
    auto editable = [&] { return Editable(); };
    // On every pass of the event loop: the rows under unit 2's title are unit 2's.
    std::string wrong;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (wrong.empty() && title() == caption2 && shown("Unit Address") != "2")
            wrong = "Unit Address " + shown("Unit Address") + ", Alarm limit " + shown("Alarm limit");
    });
    watch.start();
    // Unit 2's title over unit 2's rows, its alarm limit as given.
    auto unit2Shown = [&](const char* limit) {
        EXPECT_EQ(title(), caption2);
        EXPECT_EQ(shown("Unit Address"), "2");
        EXPECT_EQ(shown("Alarm limit"), limit);
    };
    // Unit 1 picked again: its title, and its rows taking edits.
    auto unit1Editable = [&] {
        tree->setCurrentItem(unit1);
        return WaitFor([&] { return title() == caption1 && editable(); }, 10000);
    };
    // Edits of unit 2, then what the slave's registers hold ("get h A U" and its answer).
    auto edit = [&](std::initializer_list<TGridEdit> edits,
                    std::initializer_list<std::pair<const char*, const char*>> held) {
        SlaveWrites();
        for (const TGridEdit& e : edits) {
            EditRow(e, caption2);
            if (HasFatalFailure())
                return;
        }
        for (const auto& [ask, value] : held)
            EXPECT_EQ(Slave.Child.Command(ask), value) << ask;
    };

    {
        SCOPED_TRACE("after the device's Read All");
        tree->setCurrentItem(unit1->parent());
        QMenu* menu = NodeMenu("DeviceMenu");
        ASSERT_NE(menu, nullptr);
        ASSERT_GE(menu->actions().size(), 6);
        emit menu->aboutToShow();
        ASSERT_TRUE(menu->actions()[5]->isEnabled()) << menu->actions()[5]->text().toStdString();
        menu->actions()[5]->trigger();
        ASSERT_TRUE(WaitFor([&] {
            emit menu->aboutToShow();
            return menu->actions()[5]->isEnabled() && title() == caption2 && editable();
        }, 20000)) << "the read ended with \"" << title() << "\", the grid locked " << Grid()->GetLock()
                   << ", a handler " << bool(Grid()->OnChangeProp);
        edit({{"Alarm limit", "77", -1, "6:10=77;", ""},
              {"Alarm limit", "abc", -1, "", "Unit 2, Alarm limit: \"abc\" is not a number: nothing written"},
              {"Beeper", nullptr, 1, "6:11=1;", ""}},
             {{"get h 10 2", "value 77"}, {"get h 11 2", "value 1"}, {"get h 10 1", "value 31"}});
        if (HasFatalFailure())
            return;
    }
    {
        SCOPED_TRACE("picked during unit 1's slowed Read All");
        ASSERT_TRUE(unit1Editable());
        ASSERT_EQ(Slave.Child.Command("delay 200"), "ok");
        const int before = FramesOf1();
        ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
        tree->setCurrentItem(unit2);
        unit2Shown("77");
        EXPECT_FALSE(editable()) << "an edit now would look taken and go nowhere";
        // Unit 1's read goes on meanwhile.
        EXPECT_TRUE(WaitFor([&] { return FramesOf1() >= before + 2; }, 10000));
        unit2Shown("77");
        ASSERT_TRUE(WaitFor(editable, 20000)) << "the grid takes no edit after the read";
        ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
        unit2Shown("77");
        edit({{"Alarm limit", "78", -1, "6:10=78;", ""},
              {"Alarm limit", "10000", -1, "",
               "Unit 2, Alarm limit: \"10000\" is outside 0 ~ 9999: nothing written"},
              {"Range", nullptr, 2, "6:12=10;", ""}},
             {{"get h 10 2", "value 78"}, {"get h 12 2", "value 10"}, {"get h 10 1", "value 31"}});
        if (HasFatalFailure())
            return;
    }
    {
        SCOPED_TRACE("picked during unit 1's late write");
        ASSERT_TRUE(unit1Editable());
        GoToRow("Alarm limit");
        if (HasFatalFailure())
            return;
        QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Editor(), QStringLiteral("61"));
        ASSERT_EQ(Slave.Child.Command("late 800"), "ok");
        QTest::keyClick(Editor(), Qt::Key_Return);
        tree->setCurrentItem(unit2);
        unit2Shown("78");
        std::string first;  // the slave answers a command once its late reply is out
        EXPECT_TRUE(WaitFor([&] { return (first += SlaveWrites()) == "6:10=61;"; }, 10000)) << first << PanelText();
        edit({{"Alarm limit", "79", -1, "6:10=79;", ""}, {"Beeper", nullptr, 0, "6:11=0;", ""}},
             {{"get h 10 2", "value 79"}, {"get h 11 2", "value 0"}, {"get h 10 1", "value 61"}});
        if (HasFatalFailure())
            return;
        unit2Shown("79");
    }
    watch.stop();
    EXPECT_EQ(wrong, "") << "unit 2's title over another unit's rows";
}

// The lock on the grid while unit 1 reads all its parameters is its plug-in's: unit 2 picked during
// the read shows its rows locked and says why; a DAQ tag, a DAQ group or an IO-list row picked then
// fills the grid with its own rows, which take edits at once and after the read; unit 2 picked
// again after the read takes its edits. (The catalogue takes no pick while connected; its entry
// taking the lock off is the property panel's test.)
TEST_F(DemoGridEdits, TheBusyLockStaysWithTheBusyUnitsRows)
{
    const std::string caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2);
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    auto editable = [&] { return Editable(); };
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    // A click on the list's first row, the focus already in the list (its arrival makes a first row
    // current, which is no pick); the DAQ list's tag tree by the keys as in the other test (Down
    // from the group to its first tag, then Up back to the group).
    auto click = [](QTreeWidget* t) {
        t->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return t->hasFocus(); }, 5000));
        QTreeWidgetItem* top = t->topLevelItem(0);
        ASSERT_NE(top, nullptr);
        t->scrollToItem(top);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(top).center());
    };
    auto keys = [](QTreeWidget* t, bool group) {
        t->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return t->hasFocus(); }, 5000));
        QTest::keyClick(t, Qt::Key_Down);
        if (group)
            QTest::keyClick(t, Qt::Key_Up);
    };
    const struct {
        const char* what;
        const char* dock;
        QTreeWidget* list;
        std::function<void(QTreeWidget*)> pick;
        bool tag;
    } cases[] = {
        {"a DAQ tag", "pnlToolDAQList", W->DAQList->TagTree(), [&](QTreeWidget* t) { keys(t, false); }, true},
        {"a DAQ group", "pnlToolDAQList", W->DAQList->TagTree(), [&](QTreeWidget* t) { keys(t, true); }, false},
        {"an IO-list row", "pnlToolIOList", W->IOList->Tree(), click, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree->setCurrentItem(unit1);
        ASSERT_TRUE(WaitFor(editable, 10000));
        ASSERT_EQ(Slave.Child.Command("delay 200"), "ok");
        ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
        ASSERT_TRUE(progress->isVisible()) << "Read All did not start";
        tree->setCurrentItem(unit2);
        EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
        EXPECT_FALSE(editable());
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        W->findChild<QDockWidget*>(c.dock)->raise();
        ASSERT_TRUE(WaitFor([&] { return c.list->isVisible(); }, 5000));
        c.pick(c.list);
        if (HasFatalFailure())
            return;
        EXPECT_NE(W->Prop->DeviceEdit()->text().toStdString(), caption2) << "the pick took the grid";
        EXPECT_FALSE(Grid()->GetLock()) << "the rows picked are not the busy plug-in's";
        EXPECT_EQ(status->text().toStdString(), "");
        ASSERT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 30000)) << "Read All did not end";
        ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
        EXPECT_FALSE(Grid()->GetLock()) << "locked after the read";
        if (c.tag) {
            // The tag's own rows take an edit: its description, typed into the grid.
            const int at = RowOf("Description");
            ASSERT_GE(at, 0);
            Grid()->SetItemIndex(at);
            QTest::mouseClick(Editor(), Qt::LeftButton);
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
            QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(Editor(), QStringLiteral("boiler"));
            QTest::keyClick(Editor(), Qt::Key_Return);
            EXPECT_EQ(std::string(Grid()->GetItem(at)->Value), "boiler");
        }
    }
    // Unit 2 picked after the reads takes its edits: its name, typed into the grid.
    W->findChild<QDockWidget*>("pnlToolMySystem")->raise();
    tree->setCurrentItem(unit1);  // unit 2 is still the tree's current node
    tree->setCurrentItem(unit2);
    ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
    ASSERT_TRUE(WaitFor(editable, 10000));
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Editor(), QStringLiteral("Tank"));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(std::string(Grid()->GetItem(RowOf("Unit Name"))->Value), "Tank");
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
}

// Unit 2's editor clicked while unit 1 reads all its parameters (a slowed slave): the grid is
// locked and says edits wait; "1", "2" typed then stay in the editor, and "0" and Enter after the
// read write 120 to unit 2, never the 0 alone. Esc during the lock drops what was typed: the value
// typed after the read goes alone.
TEST_F(DemoGridEdits, KeysTypedDuringAnotherUnitsReadGoWithTheEntryAfterIt)
{
    const std::string caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2);
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    // Unit 2's parameters are read first: its rows then take edits.
    tree->setCurrentItem(unit2);
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 15000)) << "Read All did not end";
    const struct {
        const char* what;
        std::vector<int> locked;  // keys during the read (a character, or a Qt::Key)
        const char* kept;         // the editor's text when the read ended
        const char* after;        // typed after the read, then Enter
        const char* written;      // what the slave then received
        const char* held;         // unit 2's register 10 at the end
    } cases[] = {
        {"digits across the read's end", {'1', '2'}, "12", "0", "6:10=120;", "value 120"},
        {"Esc during the read", {'4', '4', Qt::Key_Escape}, "120", "5", "6:10=5;", "value 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree->setCurrentItem(unit2);
        ASSERT_TRUE(WaitFor([&] { return Editable() && W->Prop->DeviceEdit()->text().toStdString() == caption2; },
                            10000));
        GoToRow("Alarm limit");
        if (HasFatalFailure())
            return;
        const int row = Grid()->ItemIndex();
        tree->setCurrentItem(unit1);
        ASSERT_TRUE(WaitFor([&] { return Editable(); }, 10000));
        ASSERT_EQ(Slave.Child.Command("delay 200"), "ok");
        ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
        ASSERT_TRUE(progress->isVisible()) << "Read All did not start";
        const int before = FramesOf1();
        tree->setCurrentItem(unit2);
        ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
        ASSERT_FALSE(Editable());
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        ASSERT_EQ(Grid()->ItemIndex(), row) << "the row typed into is not the one on show";
        SlaveWrites();
        // The operator clicks the editor of the row on show and types while the read goes on.
        QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
        for (int k : c.locked) {
            if (k < 0x100)
                QTest::keyClick(Editor(), static_cast<char>(k));
            else
                QTest::keyClick(Editor(), static_cast<Qt::Key>(k));
        }
        EXPECT_TRUE(WaitFor([&] { return FramesOf1() >= before + 2; }, 10000)) << "the read went on";
        EXPECT_FALSE(Editable()) << "the read ended before the keys were typed";
        ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 30000)) << "Read All did not end";
        ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
        EXPECT_EQ(Editor()->text().toStdString(), c.kept);
        if (QApplication::focusWidget() != Editor())
            QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
        QTest::keyClicks(Editor(), QString::fromUtf8(c.after));
        QTest::keyClick(Editor(), Qt::Key_Return);
        std::string writes;
        EXPECT_TRUE(WaitFor([&] { return (writes += SlaveWrites()) == c.written && !Grid()->GetLock(); }, 10000))
            << "the slave received \"" << writes << "\"";
        EXPECT_EQ(Slave.Child.Command("get h 10 2"), c.held);
        EXPECT_EQ(Slave.Child.Command("get h 10 1"), "value 31") << "unit 1 was written";
    }
}

// Digits typed into a row while its own write is under way stay in its editor through the write's
// end, and the next Enter sends them with what follows, as typed: the slave never receives the
// last digits of a number alone (a write of 46, then "12" during it and "0" after it, is 120).
// Alarm limit is the unit's last row in the demo description as shipped, and a row among others
// with the grid's rows added.
class DemoShippedRows : public DemoGridEdits {
protected:
    void PrepareFolder() override {}
};

TEST_F(DemoGridEdits, KeysTypedDuringARowsOwnWriteGoWholeWithTheNextEnter)
{
    ASSERT_NO_FATAL_FAILURE(TypeDuringOwnWrite(false));
}

TEST_F(DemoShippedRows, KeysTypedDuringTheLastRowsOwnWriteGoWholeWithTheNextEnter)
{
    ASSERT_NO_FATAL_FAILURE(TypeDuringOwnWrite(true));
}

// A unit's name typed while a device-wide Read All moves the panel from that unit to the next one
// goes to no unit: the text typed before the move is dropped with a line naming the unit and the
// row, and the keys typed after it reach no editor, so neither unit's name takes a part of it.
TEST_F(DemoGridEdits, ANameTypedWhileTheDevicesReadAllMovesOnGoesToNoUnit)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1";
    const std::string caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2);
    auto title = [&] { return W->Prop->DeviceEdit()->text().toStdString(); };
    auto nameOf = [&](QTreeWidgetItem* unit) {
        tree->setCurrentItem(unit);
        const int row = RowOf("Unit Name");
        return row < 0 ? std::string("(no row)") : std::string(Grid()->GetItem(row)->Value);
    };
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 10000));
    const std::string name1 = nameOf(unit1);
    const std::string name2 = nameOf(unit2);
    tree->setCurrentItem(unit1);
    ASSERT_TRUE(WaitFor([&] { return Editable() && title() == caption1; }, 10000));
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    const int lines = W->Messages->RowCount();
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    SlaveWrites();
    ASSERT_EQ(Slave.Child.Command("delay 150"), "ok");
    QMenu* menu = NodeMenu("DeviceMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 6);
    emit menu->aboutToShow();
    ASSERT_TRUE(menu->actions()[5]->isEnabled()) << menu->actions()[5]->text().toStdString();
    menu->actions()[5]->trigger();
    ASSERT_EQ(title(), caption1) << "the device's read did not start with unit 1";
    if (QApplication::focusWidget() != Editor())
        QTest::mouseClick(Editor(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
    ASSERT_EQ(Grid()->ItemIndex(), RowOf("Unit Name"));
    QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Editor(), QStringLiteral("Tan"));
    ASSERT_EQ(title(), caption1) << "the read moved on before the name was typed";
    ASSERT_TRUE(WaitFor([&] { return title() == caption2; }, 30000)) << "the read did not move to unit 2";
    // The rest of the name, typed as the operator goes on, and its Enter.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("k1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_NE(Editor()->text().toStdString(), "k1") << "unit 2's editor took the keys typed for unit 1";
    EXPECT_TRUE(WaitFor([&] {
        return HasMessage(W.get(), "Unit 1, Unit Name: \"Tan\" was not entered: the panel moved to unit 2", lines);
    }, 5000)) << "the text typed was dropped without a line";
    ASSERT_TRUE(WaitFor([&] {
        emit menu->aboutToShow();
        return menu->actions()[5]->isEnabled() && !progress->isVisible() && Editable();
    }, 30000)) << "the device's read did not end";
    ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
    EXPECT_EQ(nameOf(unit2), name2);
    EXPECT_EQ(nameOf(unit1), name1);
    EXPECT_EQ(SlaveWrites(), "");
}

// The unit on show reading all its parameters: its parameter rows take no key and the panel says
// why, beside the progress bar. A DAQ tag picked during the read keeps the grid after it: the
// read's end leaves neither the unit's rows nor its row hint there.
TEST_F(DemoGridEdits, AUnitsOwnReadSaysWhyItsRowsTakeNoKeyAndLeavesOtherRowsAlone)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1";
    const std::string hint = "Read All: no edits";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    ASSERT_TRUE(unit1);
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 15000)) << "Read All did not end";
    GoToRow("Alarm limit");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Slave.Child.Command("delay 200"), "ok");
    const int propDockWidth = W->findChild<QDockWidget*>("pnToolProp")->width();
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    ASSERT_TRUE(progress->isVisible());
    EXPECT_EQ(status->text().toStdString(), hint) << "the read's start";
    EXPECT_TRUE(Editor()->isReadOnly()) << "a parameter row takes keys during its unit's read";
    // Up and down again: entering a parameter row says why too.
    QTest::keyClick(Editor(), Qt::Key_Up);
    QTest::keyClick(Editor(), Qt::Key_Down);
    EXPECT_EQ(status->text().toStdString(), hint) << "entering the row";
    EXPECT_GE(progress->geometry().left(), status->width() / 2 - 1) << "the progress bar covers the reason";
    EXPECT_LE(status->contentsRect().left() + status->fontMetrics().horizontalAdvance(status->text()),
              progress->geometry().left())
        << "the progress bar cuts the reason";
    EXPECT_EQ(W->findChild<QDockWidget*>("pnToolProp")->width(), propDockWidth) << "the reason widened the dock";
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption1);

    // A DAQ tag picked during the read, as the operator does: Down from the group to its first tag.
    W->findChild<QDockWidget*>("pnlToolDAQList")->raise();
    QTreeWidget* tags = W->DAQList->TagTree();
    ASSERT_TRUE(WaitFor([&] { return tags->isVisible(); }, 5000));
    tags->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return tags->hasFocus(); }, 5000));
    QTest::keyClick(tags, Qt::Key_Down);
    const std::string tagTitle = W->Prop->DeviceEdit()->text().toStdString();
    ASSERT_NE(tagTitle, caption1) << "the pick took the grid";
    const TPropList* tagRows = Grid()->GetSourceList();
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 30000)) << "Read All did not end";
    ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), tagTitle);
    EXPECT_EQ(Grid()->GetSourceList(), tagRows) << "the read's end took the grid back";
    EXPECT_FALSE(Grid()->GetLock());
    EXPECT_FALSE(bool(Grid()->OnEnterIndex)) << "the unit's row hint stayed on the tag's rows";
    for (int row = 0; row < Grid()->GetCount(); ++row) {
        Grid()->SetItemIndex(row);
        EXPECT_EQ(status->text().toStdString(), "") << "a hint on the tag's row " << Grid()->GetItem(row)->Name;
    }
}

#ifdef VQX_BSC_SIM
// The demo's Modbus units beside a BSC unit (the TX-4 sample, unit 3, on a serial line to our
// simulator), each plug-in reading all its parameters while the other does. The operator is on a
// unit of the plug-in still reading when the other's read ends: the grid stays locked with that
// reason and no handler, and the name typed meanwhile goes to the unit picked once its own
// plug-in's read ends. After both, an edit of each plug-in's unit reaches its instrument.
TEST_F(DemoGridEdits, AModbusAndABscReadAllOverlapEachPluginsLockIsItsOwn)
{
    commtest::TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    commtest::TChild sim;
    ASSERT_TRUE(sim.Start({VQX_BSC_SIM, pair.A(), "crc", "3"}));
    ASSERT_EQ(sim.ReadLine(15000), "ready");
    ASSERT_EQ(sim.Command("set 3 A1 5 0"), "ok");
    vqx::app::TfrmMySystem* form = W->MySystem;
    ASSERT_TRUE(form->CatalogLinks);
    TLinkData* tx4 = nullptr;
    for (TLinkData* l : *form->CatalogLinks)
        if (l->Description && l->Description->FileName() == "TX4Controller.dev")
            tx4 = l;
    ASSERT_NE(tx4, nullptr);
    form->Editor->RunInterfaceDialog = [](vqx::host::TfrmComInterface& d, auto done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(0));
        done(true);
    };
    form->Editor->RunUnitDialog = [](vqx::host::TfrmDevNodeList& d, auto done) {
        d.edtNum->setText("3");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(d.edtNum, &enter);
        done(true);
    };
    vqx::app::TDevNode* bscDevice = form->AddDevice(tx4);
    ASSERT_NE(bscDevice, nullptr);
    TPinzVqx* bscPort = bscDevice->Link->Instance->Parent;
    ASSERT_TRUE(bscPort && bscPort->Info.Type == PT_SERIAL);
    bscPort->PropList->Items[6]->SetItems({commtest::TPtyPair::Resolve(pair.B()) + "=pty"});
    bscPort->PropList->Items[6]->ItemIndex = 0;
    form->Editor->AddUnits(bscDevice);
    ASSERT_EQ(bscDevice->Children.size(), 1u);
    TLinkData* bscUnit = bscDevice->Children[0]->Link;
    form->Editor->RunInterfaceDialog = {};
    form->Editor->RunUnitDialog = {};
    form->UpdateRows();

    auto* tree = form->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    QTreeWidgetItem* unit3 = TreeItem(W.get(), "3");
    ASSERT_TRUE(unit1 && unit2 && unit3) << [&] {
        std::string all;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            all += (*it)->text(0).toStdString() + "|";
        return all;
    }();
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(WaitFor([&] { return LinkLoadInt(bscUnit->State) == 1; }, 15000)) << "the BSC unit is not connected";
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    auto title = [&] { return W->Prop->DeviceEdit()->text().toStdString(); };
    const std::string caption1 = "   DM-200 Demo Meter >> 1", caption2 = "   DM-200 Demo Meter >> 2",
                      caption3 = "   TX-4 Temperature Controller >> 3";
    // A unit's menu command: Read All of a Modbus unit (7) or a BSC unit (5).
    auto readAll = [&](QTreeWidgetItem* unit, int item) {
        tree->setCurrentItem(unit);
        QMenu* menu = unit == unit3 ? bscUnit->PopupMenu : UnitMenu();
        ASSERT_NE(menu, nullptr);
        emit menu->aboutToShow();
        ASSERT_TRUE(menu->actions()[item]->isEnabled()) << menu->actions()[item]->text().toStdString();
        menu->actions()[item]->trigger();
    };
    // Whether each plug-in reads: its device menu offers no command while one of its units does.
    QMenu* bscDeviceMenu = bscDevice->Link->PopupMenu;
    ASSERT_NE(bscDeviceMenu, nullptr);
    auto bscReads = [&] {
        emit bscDeviceMenu->aboutToShow();
        return !bscDeviceMenu->actions()[3]->isEnabled();
    };
    QMenu* modbusUnitMenu = UnitMenu();
    auto modbusReads = [&] {
        emit modbusUnitMenu->aboutToShow();
        return !modbusUnitMenu->actions()[7]->isEnabled();
    };
    // Both units' rows read before the overlaps, so that their rows take edits.
    // Each read of the unit on show says why its parameter rows take no key meanwhile.
    for (QTreeWidgetItem* u : {unit2, unit3}) {
        ASSERT_NO_FATAL_FAILURE(readAll(u, u == unit3 ? 5 : 7));
        EXPECT_EQ(status->text().toStdString(), "Read All: no edits");
        ASSERT_TRUE(WaitFor([&] { return !bscReads() && !modbusReads() && Editable(); }, 20000));
        EXPECT_EQ(status->text().toStdString(), "") << "the read's line stayed after it";
    }
    // The row typed into in both: "Unit Name", row 6 of every unit's general rows.
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    const int nameRow = Grid()->ItemIndex();
    auto typeWhileLocked = [&](const char* text) {
        ASSERT_EQ(Grid()->ItemIndex(), nameRow);
        QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
        QTest::keyClicks(Editor(), QString::fromUtf8(text));
        EXPECT_EQ(Editor()->text().toStdString(), text);
    };
    auto enterTyped = [&](const char* text) {
        ASSERT_EQ(Editor()->text().toStdString(), text) << "what was typed during the lock";
        if (QApplication::focusWidget() != Editor())
            QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
        QTest::keyClick(Editor(), Qt::Key_Return);
    };

    {
        SCOPED_TRACE("the Modbus read ends while the BSC unit on show still reads");
        ASSERT_EQ(sim.Command("silent 1000 3"), "ok");  // the BSC read waits out every attempt
        ASSERT_NO_FATAL_FAILURE(readAll(unit3, 5));
        ASSERT_EQ(Slave.Child.Command("delay 100"), "ok");
        ASSERT_NO_FATAL_FAILURE(readAll(unit1, 7));
        tree->setCurrentItem(unit3);
        ASSERT_EQ(title(), caption3);
        ASSERT_FALSE(Editable());
        const std::string reason = status->text().toStdString();
        EXPECT_EQ(reason, "unit 3 is reading: its parameters take edits when it ends, other edits wait until then");
        ASSERT_NO_FATAL_FAILURE(typeWhileLocked("Oven2"));
        ASSERT_TRUE(WaitFor([&] { return !modbusReads(); }, 30000)) << "the Modbus read did not end";
        ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
        ASSERT_TRUE(bscReads()) << "the BSC read ended first: no overlap";
        EXPECT_EQ(title(), caption3);
        EXPECT_TRUE(Grid()->GetLock()) << "the Modbus read's end unlocked the BSC unit's rows";
        EXPECT_FALSE(bool(Grid()->OnChangeProp));
        EXPECT_EQ(status->text().toStdString(), reason);
        ASSERT_EQ(sim.Command("silent 0"), "ok");
        ASSERT_TRUE(WaitFor([&] { return !bscReads() && Editable(); }, 60000)) << "the BSC read did not end";
        EXPECT_EQ(title(), caption3);
        ASSERT_NO_FATAL_FAILURE(enterTyped("Oven2"));
        EXPECT_TRUE(WaitFor([&] { return *bscUnit->UnitName == "Oven2"; }, 5000)) << *bscUnit->UnitName;
    }
    {
        SCOPED_TRACE("the BSC read ends while the Modbus unit on show still reads");
        ASSERT_EQ(Slave.Child.Command("delay 300"), "ok");
        ASSERT_NO_FATAL_FAILURE(readAll(unit1, 7));
        ASSERT_NO_FATAL_FAILURE(readAll(unit3, 5));
        tree->setCurrentItem(unit2);
        ASSERT_EQ(title(), caption2);
        ASSERT_FALSE(Editable());
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        ASSERT_NO_FATAL_FAILURE(typeWhileLocked("Tank2"));
        ASSERT_TRUE(WaitFor([&] { return !bscReads(); }, 30000)) << "the BSC read did not end";
        ASSERT_TRUE(modbusReads()) << "the Modbus read ended first: no overlap";
        EXPECT_EQ(title(), caption2);
        EXPECT_TRUE(Grid()->GetLock()) << "the BSC read's end unlocked the Modbus unit's rows";
        EXPECT_FALSE(bool(Grid()->OnChangeProp));
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        ASSERT_TRUE(WaitFor([&] { return !modbusReads() && Editable(); }, 60000)) << "the Modbus read did not end";
        ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
        EXPECT_EQ(title(), caption2);
        ASSERT_NO_FATAL_FAILURE(enterTyped("Tank2"));
        EXPECT_EQ(std::string(Grid()->GetItem(nameRow)->Value), "Tank2");
    }
    // Each plug-in's unit takes an edit of its instrument afterwards.
    tree->setCurrentItem(unit3);
    ASSERT_TRUE(WaitFor([&] { return Editable() && title() == caption3; }, 10000));
    GoToRow("Alarm delay");
    if (HasFatalFailure())
        return;
    QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Editor(), QStringLiteral("45"));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return sim.Command("writes 3 A1") == "writes 45/0"; }, 10000))
        << sim.Command("writes 3 A1");
    tree->setCurrentItem(unit1);
    ASSERT_TRUE(WaitFor([&] { return Editable() && title() == caption1; }, 10000));
    SlaveWrites();
    EditRow({"Alarm limit", "44", -1, "6:10=44;", ""}, caption1);
    W->findChild<QAction*>("actConnect")->trigger();
}
#endif

// Typed text in a row of the unit that reads all its parameters stays through the read's
// refreshes of the unit's rows, and its Enter after the read writes it. Esc after typing puts the
// row's value back: a click on another row then writes nothing.
TEST_F(DemoGridEdits, TypedTextOutlivesTheReadsRefreshesAndEscSendsNothing)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    tree->setCurrentItem(TreeItem(W.get(), "1"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 10000));
    GoToRow("Alarm limit");
    if (HasFatalFailure())
        return;
    SlaveWrites();

    // Esc after typing: nothing reaches the slave, whether the operator then clicks another row.
    QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Editor(), QStringLiteral("79"));
    QTest::keyClick(Editor(), Qt::Key_Escape);
    QTest::keyClick(Editor(), Qt::Key_Escape);
    EXPECT_EQ(Editor()->text().toStdString(), std::string(Grid()->GetItem(RowOf("Alarm limit"))->Value));
    const int other = RowOf("Unit Name");
    ASSERT_GE(other, 0);
    QTest::mouseClick(Grid(), Qt::LeftButton, {},
                      QPoint(Grid()->MarginWidth() + 4, Grid()->GetYOffsetFromIndex(other) + Grid()->RowHeight() / 2));
    EXPECT_EQ(Grid()->ItemIndex(), other);
    // The slave answers a command only after the requests before it: nothing was written.
    EXPECT_EQ(SlaveWrites(), "");
    EXPECT_EQ(Slave.Child.Command("get h 10 1"), "value 31");

    // Typed during a slowed Read All of the same unit into a row the read leaves editable (its
    // name): the replies refresh the rows, the text stays, and its Enter after the read takes it.
    ASSERT_EQ(Slave.Child.Command("delay 200"), "ok");
    ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
    ASSERT_TRUE(progress->isVisible());
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(Editor()->isReadOnly()) << "the row takes no typing during the read";
    QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Editor(), QStringLiteral("Boiler"));
    const int before = FramesOf1();
    EXPECT_TRUE(WaitFor([&] { return FramesOf1() >= before + 3; }, 10000)) << "the read went on";
    EXPECT_EQ(Editor()->text().toStdString(), "Boiler") << "a refresh put the row's value back";
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 30000)) << "Read All did not end";
    ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
    EXPECT_EQ(Editor()->text().toStdString(), "Boiler") << "the read's end put the row's value back";
    ASSERT_EQ(Grid()->ItemIndex(), RowOf("Unit Name"));
    if (QApplication::focusWidget() != Editor())
        QTest::mouseClick(Editor(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 5000));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(std::string(Grid()->GetItem(RowOf("Unit Name"))->Value), "Boiler");
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption1);
}

// The lists and trees beside the panel hand it their own rows only when the operator picks one of
// theirs: the focus arriving in each (the toolkit then makes a first row current) leaves the unit's
// rows, their handler, the title and the unit's row hint as they were; a click or a key on a row
// then shows that row's, and none of the unit's hint (no list shows a hint of its own).
TEST_F(DemoGridEdits, TheFocusArrivingInAListIsNoPickAClickOrAKeyIs)
{
    const std::string caption = "   DM-200 Demo Meter >> 1";
    auto* devices = W->MySystem->findChild<QTreeWidget*>("vst");
    ASSERT_NO_FATAL_FAILURE(Activate());
    const struct {
        const char* Dock;
        QTreeWidget* Tree;
        bool ByKey;         // picked by the Down key (to the first tag under the group), else by a click
        const char* Shown;  // the title after the click; nullptr: another than the unit's
    } cases[] = {
        {"pnlToolIOList", W->IOList->Tree(), false, "   Veltrisan Samples >> DM-200 Demo Meter"},
        {"pnlToolSupportDev", W->Register->Tree(), false, nullptr},
        {"pnlToolDAQList", W->DAQList->TagTree(), true, nullptr},
        {"pnlToolProject", W->Project->Tree(), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dock);
        devices->setCurrentItem(TreeItem(W.get(), "2"));
        devices->setCurrentItem(TreeItem(W.get(), "1"));
        ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
        GoToRow("Repeat Interval");
        if (HasFatalFailure())
            return;
        auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
        ASSERT_NE(status, nullptr);
        const QString hint = status->text();
        ASSERT_TRUE(hint.startsWith(QStringLiteral("Repeat Interval : "))) << hint.toStdString();
        TPropList* rows = Grid()->GetSourceList();
        const TPropChangeEvent handler = Grid()->OnChangeProp;
        ASSERT_NE(rows, nullptr);
        W->findChild<QDockWidget*>(c.Dock)->raise();
        ASSERT_TRUE(WaitFor([&] { return c.Tree->isVisible(); }, 5000));
        c.Tree->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return c.Tree->hasFocus(); }, 5000));
        EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
        EXPECT_EQ(Grid()->GetSourceList(), rows);
        EXPECT_TRUE(Grid()->OnChangeProp == handler) << "the grid's handler changed";
        EXPECT_EQ(status->text(), hint);
        QTreeWidgetItem* first = c.Tree->topLevelItem(0);
        ASSERT_NE(first, nullptr);
        if (c.ByKey)
            QTest::keyClick(c.Tree, Qt::Key_Down);
        else
            QTest::mouseClick(c.Tree->viewport(), Qt::LeftButton, {}, c.Tree->visualItemRect(first).center());
        if (c.Shown) {
            EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), c.Shown);
        } else {
            EXPECT_NE(W->Prop->DeviceEdit()->text().toStdString(), caption);
        }
        EXPECT_NE(Grid()->GetSourceList(), rows) << "a click on a row is a pick";
        EXPECT_EQ(status->text().toStdString(), "") << "the unit's row hint stays under another's rows";
    }
}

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

TEST_F(DemoRoad, ConnectRunLogToDataFileAndCsvStopAndReopen)
{
    const std::vector<std::string> tree = DeviceTreeTexts(W.get());
    const std::vector<std::string> graphTags = GraphTags(W.get());
    ASSERT_EQ(graphTags.size(), 4u) << "the demo's graph shows four tags";

    const std::set<std::string> objectsBefore = SharedMapObjects();
    const int first = W->Messages->RowCount();
    ConnectAndRun();
    const double ddfFrom = PinzNowAsDateTime();
    const QString ddf = LogFor(3000);
    const double ddfTo = PinzNowAsDateTime();
    ASSERT_FALSE(ddf.isEmpty()) << "the data file was not saved";

    W->Project->GetProjectInfo()->FileType = 1;  // the next log goes to CSV
    const double csvFrom = PinzNowAsDateTime();
    const QString csv = LogFor(2500);
    const double csvTo = PinzNowAsDateTime();
    ASSERT_FALSE(csv.isEmpty()) << "the CSV file was not saved";

    ASSERT_TRUE(WaitFor([&] { return GraphSamples(W.get()) > 0; }, 20000)) << "the graph drew nothing";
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
    EXPECT_TRUE(WaitFor([&] { return leftovers().empty(); }, 20000)) << [&] {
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
    ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 10000));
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
    }, 15000)) << "the log of the dead link was not saved";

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

namespace {

// A loopback port bound and not listened on (Port 0 when none was had): a connect to it is
// refused, and no peer of a case running beside this one can take it (a port found free and let
// go was taken so once) until Release() gives it to the slave this case starts there.
class TUnusedLoopbackPort {
public:
    TUnusedLoopbackPort()
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            Port = ntohs(a.sin_port);
    }
    ~TUnusedLoopbackPort() { Release(); }
    TUnusedLoopbackPort(const TUnusedLoopbackPort&) = delete;
    TUnusedLoopbackPort& operator=(const TUnusedLoopbackPort&) = delete;
    void Release()
    {
        if (FFd >= 0)
            close(FFd);
        FFd = -1;
    }
    int Port = 0;

private:
    int FFd = -1;
};

}  // namespace

// Nothing listens at the project's address: the TCP/IP port waits out its 3000 ms time-out on a
// thread of its own. The window goes on meanwhile (the connecting caption turns, timers run), the
// failure then comes as the connect command gives it, and a later connect to a slave that has
// started in between succeeds.
TEST(DemoSilentPeer, ConnectWaitsOffTheMainThreadThenFailsAsTheCommandSays)
{
    TUnusedLoopbackPort unused;
    const int silent = unused.Port;
    ASSERT_GT(silent, 0);
    TDemoFolder folder(silent, 0);
    ASSERT_TRUE(folder.Edited);
    auto w = std::make_unique<TfrmMain>();
    w->ShowNotify = [](const QString&, const QString&) {};
    QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
    w->show();
    ASSERT_TRUE(started.wait(15000));
    w->OpenProjectFile(folder.ProjectPath);
    QAction* connectAct = Act(w.get(), "actConnect");
    ASSERT_TRUE(WaitFor([&] { return connectAct->isEnabled(); }, 10000));

    const QString offline = connectAct->text();
    const int from = w->Messages->RowCount();
    // What the main thread's own timer saw while the port waited: on a busy machine it may tick
    // seldom, but a main thread blocked by the connect would see no caption turn at all.
    int ticks = 0;
    QStringList turns;
    QString connecting;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (connectAct->isChecked() && connectAct->text().startsWith(connecting + ".") && !turns.contains(connectAct->text()))
            turns << connectAct->text();
    });
    connectAct->trigger();
    // Back from the command before the port could know its answer.
    EXPECT_TRUE(connectAct->isChecked());
    EXPECT_TRUE(connectAct->isEnabled()) << "the operator may switch it off while it connects";
    EXPECT_FALSE(Act(w.get(), "actProjectOpen")->isEnabled());
    EXPECT_FALSE(w->MySystem->IsConnectDone());
    connecting = connectAct->text();
    ticker.start(10);

    auto all = [&] {
        std::string text;
        for (const std::string& m : Messages(w.get()))
            text += m + "\n";
        return text;
    };
    ASSERT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", from); }, 15000)) << all();
    EXPECT_FALSE(turns.isEmpty()) << "the connecting caption turned while the port waited";
    EXPECT_GE(ticks, 2) << "the main thread's timers ran during the wait";
    EXPECT_FALSE(HasMessage(w.get(), "Connect OK!", from)) << all();
    EXPECT_FALSE(connectAct->isChecked());
    EXPECT_EQ(connectAct->text(), offline);
    EXPECT_FALSE(Act(w.get(), "actDAQRun")->isEnabled());
    EXPECT_TRUE(Act(w.get(), "actProjectOpen")->isEnabled());

    // Switched off while the port waits: offline at once, and the wait given up reports nothing
    // after the port's time-out.
    const int off = w->Messages->RowCount();
    connectAct->trigger();
    ASSERT_TRUE(connectAct->isChecked());
    connectAct->trigger();
    EXPECT_FALSE(connectAct->isChecked());
    EXPECT_TRUE(w->MySystem->IsConnectDone());
    WaitFor([] { return false; }, 3500);
    const std::vector<std::string> after = Messages(w.get());
    EXPECT_EQ(std::count(after.begin() + off, after.end(), "Disconnect"), 1) << all();
    EXPECT_FALSE(connectAct->isChecked());

    // The port forgot that answer: with a slave there now, the next connect goes through.
    unused.Release();
    TSlave slave;
    ASSERT_TRUE(slave.Start(silent));
    const int again = w->Messages->RowCount();
    connectAct->trigger();
    EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Connect OK!", again); }, 15000)) << all();
    connectAct->trigger();
    EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", again); }, 10000));
}

// A project of run mode 2 (run) or 3 (log) opened while its instrument is not up yet (after a power
// cut): its connect fails, and nothing more happens by itself. Once the slave is up and the
// operator connects by hand, the run follows the connect, and in mode 3 the log follows the run.
TEST(DemoRunMode, AFailedConnectLeavesTheRunAndTheLogToTheOperatorsConnect)
{
    for (const int mode : {2, 3}) {
        SCOPED_TRACE("run mode " + std::to_string(mode));
        TUnusedLoopbackPort unused;
        const int port = unused.Port;
        ASSERT_GT(port, 0);
        TDemoFolder folder(port, 0);
        QByteArray xml = FileBytes(folder.ProjectPath);
        folder.Replace(xml, "<RunMode>0</RunMode>", "<RunMode>" + QByteArray::number(mode) + "</RunMode>");
        QFile out(folder.ProjectPath);
        ASSERT_TRUE(folder.Edited && out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(xml) == xml.size());
        out.close();
        auto w = std::make_unique<TfrmMain>();
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
        w->show();
        ASSERT_TRUE(started.wait(15000));
        const auto all = [&] {
            std::string text;
            for (const std::string& m : Messages(w.get()))
                text += m + "\n";
            return text;
        };
        const int opened = w->Messages->RowCount();
        w->OpenProjectFile(folder.ProjectPath);
        QAction* connectAct = Act(w.get(), "actConnect");
        ASSERT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", opened); }, 20000))
            << "the run mode's connect did not fail\n" << all();
        ASSERT_TRUE(WaitFor([&] { return connectAct->isEnabled() && !connectAct->isChecked(); }, 10000));
        // Nothing retries by itself.
        WaitFor([] { return false; }, 500);
        EXPECT_FALSE(HasMessage(w.get(), "Connect OK!", opened)) << all();

        unused.Release();
        TSlave slave;
        ASSERT_TRUE(slave.Start(port));
        const int by = w->Messages->RowCount();
        connectAct->trigger();
        ASSERT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Connect OK!", by); }, 20000)) << all();
        EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Start Run!", by); }, 10000))
            << "the run did not follow the connect\n" << all();
        EXPECT_TRUE(Act(w.get(), "actDAQRun")->isChecked());
        if (mode == 3) {
            EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Log Start", by); }, 10000))
                << "the log did not follow the run\n" << all();
            EXPECT_TRUE(Act(w.get(), "actDAQLog")->isChecked());
        } else {
            WaitFor([] { return false; }, 500);
            EXPECT_FALSE(HasMessage(w.get(), "Log Start", by)) << all();
            EXPECT_FALSE(Act(w.get(), "actDAQLog")->isChecked());
        }
        // Stopped by hand: a mode-3 log is saved, then the project goes offline.
        const int stop = w->Messages->RowCount();
        Act(w.get(), "actDAQRun")->trigger();
        EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Stop Run!", stop); }, 10000)) << all();
        if (mode == 3) {
            EXPECT_TRUE(WaitFor([&] {
                const std::vector<std::string> lines = Messages(w.get());
                return std::any_of(lines.begin() + stop, lines.end(),
                                   [](const std::string& m) { return m.rfind("Save Log : ", 0) == 0; });
            }, 15000)) << all();
        }
        connectAct->trigger();
        EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", stop); }, 10000)) << all();
    }
}

TEST(DemoSlave, APortInUseEndsItWithOneLineNamingThePort)
{
    TSlave first;
    ASSERT_TRUE(first.Start());
    const std::string port = std::to_string(first.Port);
    commtest::TChild second;
    ASSERT_TRUE(second.Start({"/bin/sh", "-c",
                              std::string(VQX_TCP_SLAVE) + " listen --demo --port " + port + " 2>&1; echo exit $?"}));
    EXPECT_EQ(second.ReadLine(30000), "tcp_modbus_slave: port " + port + " on 127.0.0.1 is already in use");
    EXPECT_EQ(second.ReadLine(5000), "exit 3");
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
        }, 15000);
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
    ASSERT_TRUE(WaitFor([&] { return DAQListTags(W.get()).empty() && !W->Projects->Modified; }, 15000));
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
    ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 10000));
    Trigger("actDAQLog");
    QFileDialog* d = vqxtest::WaitForFileWindow();
    ASSERT_NE(d, nullptr) << "no save window";
    const QString documents = Home.path() + "/Documents";
    EXPECT_EQ(d->directory().absolutePath().toStdString(), documents.toStdString());
    ASSERT_EQ(vqxtest::TypeNameInFileWindow(d, "night"), "");
    ExpectMessage("Save Log : " + (documents + "/night.ddf").toStdString(), 15000);
    EXPECT_TRUE(QFileInfo::exists(documents + "/night.ddf"));
    StopAndDisconnect();
}

}  // namespace

namespace {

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
            env.emplace_back("VQX_SLOW_FSYNC_MS=" + std::to_string(slowMs));
            env.emplace_back("VQX_SLOW_FSYNC_SUFFIX=.ddf.new");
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
};

TDateTime DateTimeOf(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return MakeDateTime(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), c.msec());
}

// A data file of the logging demo holds every sample up to the stop: each demo tag's channel with
// least samples at least, the last no older than newest[i] for kDemoTags[i], and the file's size
// just that of its header, blocks and samples.
void ExpectWholeDemoLog(const QString& path, const std::vector<TDateTime>& newest, size_t least = 2)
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

// The same, each channel's last sample no older than a poll before the stop was asked for.
void ExpectWholeDemoLog(const QString& path, const QDateTime& stopped, size_t least = 2)
{
    ExpectWholeDemoLog(path, std::vector<TDateTime>(std::size(kDemoTags), DateTimeOf(stopped.addMSecs(-1500))),
                       least);
}

// The demo's sample maps of a running program, read as a viewer reads them: what each channel
// gains from the first look on. A case that ends a logging program waits for this state rather
// than for a time, and knows which samples the log must hold however slow the machine was.
class TDemoMaps {
public:
    explicit TDemoMaps(pid_t program) : Program(program) { Look(); }

    // Waits (bounded) until every demo channel has had at least n samples since the first look.
    bool WaitForSamples(size_t n, int ms = 60000)
    {
        return WaitFor(
            [&] {
                Look();
                for (const TChannelSeen& c : Seen)
                    if (c.Samples < n)
                        return false;
                return true;
            },
            ms);
    }
    // Each channel's samples seen, for a failure's message ("-": its map not found yet).
    std::string Told() const
    {
        std::string text;
        for (size_t i = 0; i < std::size(kDemoTags); ++i)
            text += std::string(kDemoTags[i]) + " " + (Seen[i].Reader ? std::to_string(Seen[i].Samples) : "-") + "; ";
        return text;
    }
    // By kDemoTags: the time of the sample a poll before the newest seen, the oldest that the log
    // of a stop asked for now must hold at least (the newest may still be on its way there).
    std::vector<TDateTime> LogHoldsAtLeast() const
    {
        std::vector<TDateTime> out;
        for (const TChannelSeen& c : Seen)
            out.push_back(c.BeforeNewest);
        return out;
    }
    // The same over several programs whose logs the case cannot tell apart: the older of each.
    static std::vector<TDateTime> Older(const std::vector<TDateTime>& a, const std::vector<TDateTime>& b)
    {
        std::vector<TDateTime> out(a.size());
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            out[i] = std::min(a[i], b[i]);
        return out;
    }

private:
    struct TChannelSeen {
        std::string Name;  // of the map open
        std::unique_ptr<TClsDaqMM> Reader;
        size_t Samples = 0;
        TDateTime Newest = 0, BeforeNewest = 0;
    };
    // Opens each channel's newest map where it is not the one open (a unit whose run starts again
    // makes new maps; names begin with their time), passing over what it held before, then takes
    // what each gained.
    void Look()
    {
        const std::set<std::string> mapped = MappedMapObjects("/proc/" + std::to_string(Program) + "/maps");
        for (size_t i = 0; i < std::size(kDemoTags); ++i) {
            TChannelSeen& c = Seen[i];
            std::string newest;
            for (const std::string& name : mapped)
                if (name.find(kDaqMapPrefix) != std::string::npos && EndsWith(name, kDemoTags[i]))
                    newest = std::max(newest, name);
            if (!newest.empty() && newest != c.Name) {
                // The object's name is the system's for the map's share name (see SharedObjectName).
                const std::string share = newest.substr(newest.find(kDaqMapPrefix) + std::strlen(kDaqMapPrefix));
                auto reader = std::make_unique<TClsDaqMM>();
                int skipped = 0;
                if (reader->SetOpenMemory(true, share)) {
                    reader->GetData(skipped);
                    c.Reader = std::move(reader);
                    c.Name = newest;
                    continue;
                }
            }
            if (!c.Reader)
                continue;
            int n = 0;
            const uint8_t* p = c.Reader->GetData(n);
            for (int at = p ? DaqBatchSkip(n) : n; at + int(sizeof(TDAQData)) <= n; at += int(sizeof(TDAQData))) {
                TDAQData record;
                std::memcpy(&record, p + at, sizeof record);
                c.BeforeNewest = c.Newest;
                c.Newest = record.Time;
                ++c.Samples;
            }
        }
    }
    pid_t Program;
    TChannelSeen Seen[std::size(kDemoTags)];
};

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
        // A loaded machine answers the run mode's connect late, not never: at the demo's own
        // time-out (1 s) a late answer fails the connect, and the run and the log wait for the
        // operator's Connect, which no one here gives.
        Folder = std::make_unique<TDemoFolder>(Slave.Port, 5000);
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
void ExpectEndedWithTheLogWhole(TProgramRun& run, const TLoggingDemo& demo, const std::vector<TDateTime>& newest,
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

}  // namespace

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
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, true));
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                               << run.Output();
        // Two samples a unit at least in the log, and a third on its way.
        TDemoMaps maps(run.Pid);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        ASSERT_EQ(kill(run.Pid, c.Signal), 0);
        if (c.AgainDuringTheSave) {
            ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Folder->Root + "temp.ddf.new"); }, 20000))
                << "no save in flight\n" << run.Output();
            ASSERT_EQ(kill(run.Pid, c.Signal), 0);
        }
        ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 30);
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
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                           << run.Output();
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
    ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 30);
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
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                           << run.Output();
    TDemoMaps maps(run.Pid);
    ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
    ASSERT_EQ(kill(run.Pid, SIGTERM), 0);
    const int status = run.Wait(30);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
    EXPECT_EQ(FileBytes(data + "/Demo.csv"), QByteArray("theirs"));
    const QByteArray written = FileBytes(data + "/Demo_2.csv");
    EXPECT_TRUE(written.contains("Tag Name,1_Counter")) << written.left(400).toStdString();
    EXPECT_EQ(QDir(data).entryList(QDir::Files).size(), 2) << QDir(data).entryList(QDir::Files).join(", ").toStdString();
}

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
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                               << run.Output();
        // Samples the units hold and no file does.
        TDemoMaps maps(run.Pid);
        ASSERT_TRUE(maps.WaitForSamples(1)) << maps.Told() << "\n" << run.Output();
        ASSERT_EQ(kill(run.Pid, SIGKILL), 0);
        const int status = run.Wait(10);
        ASSERT_TRUE(WIFSIGNALED(status));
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
        ASSERT_TRUE(started.wait(15000));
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

namespace {

// The panel's lines of a start in the program folder root (the environment's), without a project;
// a home of its own under root keeps what the start recovers in the test's folder.
std::vector<std::string> NextStartLines(const QString& root)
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
        if (started.wait(15000))
            lines = Messages(w.get());
        else
            ADD_FAILURE() << "the next start did not end";
    }
    qputenv("HOME", home);
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& lead)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(lead, 0) == 0)
            out.push_back(l);
    return out;
}

const std::string kLostLine = "A log could not be saved";
const std::string kRecoveredLine = "A log file left by a run that ended before it was saved was recovered: ";

}  // namespace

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
        WaitFor([] { return false; }, c.DelayMs);
        const QDateTime signalled = QDateTime::currentDateTime();
        ASSERT_TRUE(run.Signal(c.Signal));
        const int status = run.Wait(60);
        ASSERT_NE(status, -1) << "the program did not end\n" << run.Output();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << run.Output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
        EXPECT_EQ(FileBytes(demo.Folder->ProjectPath), demo.Project);
        for (const QString& f : QDir(demo.Folder->Root + "Data").entryList({"*.ddf"}, QDir::Files))
            ExpectWholeDemoLog(demo.Folder->Root + "Data/" + f, signalled, 0);
        EXPECT_FALSE(QFile::exists(demo.Note)) << "no log left unsaved";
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
        // Longer than the bound of 8 s.
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, true, 11000));
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                               << run.Output();
        TDemoMaps maps(run.Pid);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        ASSERT_TRUE(run.Signal(SIGTERM));
        if (killed) {
            // The note names the written file once every sample is in it, before the flush.
            ASSERT_TRUE(WaitFor([&] { return FileBytes(demo.Note).contains("whole="); }, 30000)) << run.Output();
            ASSERT_TRUE(run.Signal(SIGKILL));
            ASSERT_TRUE(WIFSIGNALED(run.Wait(10)));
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
            ASSERT_TRUE(WaitFor([&] { return QFile::exists(note); }, 90000)) << "a log did not start";
        TDemoMaps maps[2] = {TDemoMaps(runs[0].Pid), TDemoMaps(runs[1].Pid)};
        for (TDemoMaps& m : maps)
            ASSERT_TRUE(m.WaitForSamples(3)) << m.Told();
        for (TProgramRun& run : runs)
            ASSERT_TRUE(run.Signal(SIGTERM));
        for (TProgramRun& run : runs) {
            const int status = run.Wait(60);
            ASSERT_TRUE(status != -1 && WIFEXITED(status)) << run.Output();
            EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
        }
        const QStringList files = QDir(data).entryList({"*.ddf"}, QDir::Files);
        ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
        for (const QString& f : files)
            ExpectWholeDemoLog(data + "/" + f, TDemoMaps::Older(maps[0].LogHoldsAtLeast(), maps[1].LogHoldsAtLeast()));
    }
}

namespace {

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    std::istringstream in(ProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child = 0; in >> child;)
        out.push_back(child);
    return out;
}

// The value of name in the environment process pid started with; empty when not there.
std::string EnvironmentOf(pid_t pid, const std::string& name)
{
    std::istringstream in(ProcFile("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.substr(name.size() + 1);
    return {};
}

// The MIT-MAGIC-COOKIE-1 of display number in an X authority file (big-endian lengths before
// each field: family, address, number, name, data); empty when there is none.
QByteArray CookieFor(const QString& file, const QByteArray& number)
{
    const QByteArray bytes = FileBytes(file);
    qsizetype at = 2;  // past the family
    auto field = [&](QByteArray& out) {
        if (at + 2 > bytes.size())
            return false;
        const int n = (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]);
        at += 2;
        if (at + n > bytes.size())
            return false;
        out = bytes.mid(at, n);
        at += n;
        return true;
    };
    QByteArray address, display, name, data;
    while (field(address) && field(display) && field(name) && field(data)) {
        if (display == number && name == "MIT-MAGIC-COOKIE-1")
            return data;
        at += 2;
    }
    return {};
}

// Opens a connection to X display number as the protocol's first step does, with cookie (none
// when empty): the server's first byte of answer, 1 when it takes the client, 0 when it refuses
// it; -1 when there was no answer.
int XServerAnswer(const QByteArray& number, const QByteArray& cookie)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.constData());
    QByteArray request("l\0\x0b\0\0\0", 6);  // little-endian, protocol 11.0
    const QByteArray name = cookie.isEmpty() ? QByteArray() : QByteArray("MIT-MAGIC-COOKIE-1");
    for (const qsizetype n : {name.size(), cookie.size()}) {
        request.append(char(n & 0xff));
        request.append(char(n >> 8));
    }
    request.append(QByteArray(2, '\0'));
    request.append(name + QByteArray((4 - name.size() % 4) % 4, '\0'));
    request.append(cookie + QByteArray((4 - cookie.size() % 4) % 4, '\0'));
    int answer = -1;
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    unsigned char first = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size() &&
        ::recv(fd, &first, 1, 0) == 1)
        answer = first;
    ::close(fd);
    return answer;
}

}  // namespace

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
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 240000)) << "the log did not start\n"
                                                                                << run.Output();
        // The program is the script's child beside the server.
        pid_t program = -1;
        for (const pid_t child : ChildrenOf(run.Pid))
            if (!EnvironmentOf(child, "DISPLAY").empty())
                program = child;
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

namespace {

// The processes whose command line starts with program and holds text (a zombie's is empty).
std::vector<pid_t> ProcessesWith(const std::string& program, const std::string& text)
{
    std::vector<pid_t> found;
    // Processes come and go while /proc is read: an error ends the walk, never throws.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string line = ProcFile("/proc/" + pid + "/cmdline");
        if (line.rfind(program, 0) == 0 && line.find(text) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10)));
    }
    return found;
}

// Whether process pid is gone (or only its exit status is left).
bool ProcessGone(pid_t pid)
{
    std::string stat = ProcFile("/proc/" + std::to_string(pid) + "/stat");
    stat = stat.substr(0, stat.find('\n'));
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The processes below pid, at any depth, whose command name is name.
std::vector<pid_t> DescendantsNamed(pid_t pid, const std::string& name)
{
    std::vector<pid_t> out;
    for (const pid_t child : ChildrenOf(pid)) {
        std::string command = ProcFile("/proc/" + std::to_string(child) + "/comm");
        command = command.substr(0, command.find('\n'));
        if (command == name)
            out.push_back(child);
        for (const pid_t below : DescendantsNamed(child, name))
            out.push_back(below);
    }
    return out;
}

}  // namespace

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
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                               << run.Output();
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
            ExpectEndedWithTheLogWhole(run, demo, maps.LogHoldsAtLeast(), 60);
            break;
        case kKillTheScript:
        case kKillTheDisplaysScript:
            ASSERT_EQ(kill(end == kKillTheScript ? run.Pid : displays, SIGKILL), 0);
            WaitFor([] { return false; }, 1000);
            EXPECT_FALSE(ProcessGone(program)) << "the program lives on";
            EXPECT_EQ(servers().size(), 1u) << "and keeps its display";
            ASSERT_EQ(kill(program, SIGTERM), 0);
            EXPECT_TRUE(WaitFor([&] { return ProcessGone(program); }, 60000)) << "the program did not end";
            EXPECT_EQ(QDir(demo.Folder->Root + "Data").entryList({"*.ddf"}, QDir::Files).size(), 1)
                << "its own SIGTERM still writes the log";
            break;
        case kKillTheGroup:
            ASSERT_EQ(kill(-run.Pid, SIGKILL), 0);
            EXPECT_TRUE(WaitFor([&] { return ProcessGone(program); }, 10000));
            break;
        }
        // The script's private folder is mktemp's "tmp.*" (Qt's own runtime folder may stand beside it).
        const auto privateFolders = [&] {
            return QDir(QString::fromStdString(run.TempFolder)).entryList({"tmp.*"}, QDir::AllEntries | QDir::Hidden);
        };
        EXPECT_TRUE(WaitFor([&] {
            return servers().empty() && privateFolders().isEmpty() && ProcessesWith("bash", folder).empty();
        }, 15000)) << "outlived the scripts and the program: " << servers().size() << " X servers, "
                   << privateFolders().join(", ").toStdString() << ", " << ProcessesWith("bash", folder).size()
                   << " watchers";
        for (const pid_t left : servers())
            kill(left, SIGKILL);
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
        ASSERT_TRUE(run.Start(demo.Folder->Root, demo.Folder->ProjectPath, c.DuringTheSave, 3000, true));
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Note); }, 90000)) << "the log did not start\n"
                                                                               << run.Output();
        pid_t program = -1;
        for (const pid_t child : ChildrenOf(run.Pid))
            if (!EnvironmentOf(child, "DISPLAY").empty())
                program = child;
        ASSERT_GT(program, 0) << run.Output();
        const std::vector<pid_t> servers = DescendantsNamed(run.Pid, "Xvfb");
        ASSERT_EQ(servers.size(), 1u) << run.Output();
        // Two samples a unit at least in the log, and a third on its way.
        TDemoMaps maps(program);
        ASSERT_TRUE(maps.WaitForSamples(3)) << maps.Told() << "\n" << run.Output();
        const std::vector<TDateTime> ended = maps.LogHoldsAtLeast();
        if (c.DuringTheSave) {
            ASSERT_EQ(kill(program, SIGTERM), 0);
            ASSERT_TRUE(WaitFor([&] { return QFile::exists(demo.Folder->Root + "temp.ddf.new"); }, 30000))
                << "no save in flight\n" << run.Output();
        }
        ASSERT_EQ(kill(servers[0], c.ServerSignal), 0);
        if (c.WithTheProgram) {
            ASSERT_EQ(kill(program, SIGTERM), 0);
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

// The demo opened while memory runs out in its device tree (each of its three nodes in turn) or
// while its screen is wired: what could not be read is named, the rest opens, and the project
// keeps no file name. A change's Save and the close's Save ask for a new name; the file on disk
// stays as it was, and nothing of a refused plug-in instance stays behind.
TEST(DemoOutOfMemory, APartlyReadProjectKeepsNoFileNameSoNoSaveWritesOverTheFile)
{
    TSlave slave;
    ASSERT_TRUE(slave.Start());
    TDemoFolder folder(slave.Port, 0);
    ASSERT_TRUE(folder.Edited);
    const QByteArray onDisk = FileBytes(folder.ProjectPath);
    struct Case {
        const char* Fault;
        const char* Refused;  // the panel line that names what was left out
    };
    // The device's units make their windows as the device reads them: a fault at any of them
    // leaves the whole device out (its port and master stay).
    const char* const device = "Device tree node 2 (DemoMeter.dev) could not be opened: out of memory";
    const Case cases[] = {
        {"ValueList:0", device},
        {"ValueList:1", device},
        {"ValueList:2", device},
        {"WireScreen:0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fault);
        auto w = std::make_unique<TfrmMain>();
        w->ShowNotify = [](const QString&, const QString&) {};
        QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
        w->show();
        ASSERT_TRUE(started.wait(15000));
        qputenv("VQX_FAULT_AT", c.Fault);
        w->OpenProjectFile(folder.ProjectPath);
        EXPECT_FALSE(qEnvironmentVariableIsSet("VQX_FAULT_AT")) << "the fault was reached";
        qunsetenv("VQX_FAULT_AT");
        const std::vector<std::string> lines = Messages(w.get());
        std::string all;
        for (const std::string& m : lines)
            all += m + "\n";
        EXPECT_TRUE(HasMessage(w.get(), "Project opened in part, without its file name : " +
                                            folder.ProjectPath.toStdString() +
                                            " : out of memory; a Save asks for a new name"))
            << all;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& m) { return EndsWith(m, "could not be opened: out of memory"); }),
                  c.Refused ? 1 : 0)
            << all;
        if (c.Refused) {
            EXPECT_TRUE(HasMessage(w.get(), c.Refused)) << all;
            // The port and the master; nothing half made of the device, and none of its tags.
            EXPECT_EQ(DeviceTreeTexts(w.get()).size(), 2u);
            EXPECT_TRUE(DAQListTags(w.get()).empty());
        }
        EXPECT_EQ(w->ProjectFile->FileName(), "");
        EXPECT_EQ(w->windowTitle(), "Veltrisan");
        for (const vqx::app::TPinList* e : w->MySystem->Manager->Instances)
            EXPECT_NE(e->Instance, nullptr) << e->FileName << " left an entry without an instance";

        int named = 0;
        w->AskSaveFileName = [&](const QString&, const QString&, const QString&, const QString& name, auto done) {
            EXPECT_EQ(name, QString());
            ++named;
            done(QString());
        };
        int asked = 0;
        int answer = 1;
        w->AskChoice = [&](const QString&, const QString&, const QString&, const QString&,
                           std::function<void(int)> done) {
            ++asked;
            done(answer);
        };
        w->SetModified();
        Act(w.get(), "actProjectSave")->trigger();
        EXPECT_EQ(named, 1) << "a change's Save asks for a name";
        // The close's Save: a name is asked again; with none given the window stays.
        w->close();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(named, 2);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(FileBytes(folder.ProjectPath), onDisk);
        answer = 5;
        w->close();
        EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }, 10000));
        EXPECT_EQ(FileBytes(folder.ProjectPath), onDisk);
    }
}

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
                        for (const pid_t child : ChildrenOf(run.Pid))
                            if (!EnvironmentOf(child, "DISPLAY").empty())
                                program = child;
                        return program != run.Pid;
                    },
                    90000))
                    << run.Output();
            }
            // The worker is a child of the probe's thread, which /proc lists apart from the main one's.
            ASSERT_TRUE(WaitFor([&] { return !WorkersOf(demo.Folder->Root).empty(); }, 90000))
                << "the script's check did not start\n" << run.Output();
            if (c.DisplayLost) {
                const std::vector<pid_t> servers = DescendantsNamed(run.Pid, "Xvfb");
                ASSERT_EQ(servers.size(), 1u) << run.Output();
                ASSERT_EQ(kill(servers[0], SIGKILL), 0);
            } else {
                ASSERT_TRUE(WaitFor([&] { return run.SignalHandled(c.Signal); }, 30000));
                ASSERT_EQ(kill(program, c.Signal), 0);
            }
            const int status = run.Wait(60);
            const std::string output = run.Output();
            ASSERT_NE(status, -1) << "the program did not end\n" << output;
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                           << "\n" << output;
            EXPECT_EQ(WEXITSTATUS(status), c.Status) << output;
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
            EXPECT_TRUE(WaitFor([&] { return WorkersOf(demo.Folder->Root).empty(); }, 20000))
                << "a script worker outlived the program";
        }
}
