#pragma once
// The demo project's road shared by the end-to-end programs: a program folder like an installed
// copy pointed at the demo slave, the slave itself, the main window's panel lines, readers of the
// logs' data files and CSV, the sample maps in the system and a viewer's reading of them, and the
// fixture that opens the demo in the main window.
#include "ClsDaqMM.h"
#include "CommTestSupport.h"
#include "DAQData.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProperty.h"
#include "Formmessages.h"
#include "MakeDateTime.h"
#include "ProgramFolder.h"
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

class QCustomPlot;
class QMenu;
class QTreeWidgetItem;
class QWidget;

namespace endtoend {

using vqx::app::TfrmMain;
using vqxtest::WaitFor;

extern const char* const kDemoTags[10];

// The project's texts that the logs carry in their headers.
extern const char* const kCompany;
extern const char* const kWorker;
extern const char* const kDescription;

// A program folder like an installed copy: the build's plug-ins, descriptions and languages, an
// empty Data/ and a copy of the demo project pointed at the slave's port, with header texts of its
// own and, when given, another master time-out.
struct TDemoFolder {
    QTemporaryDir Dir;
    QString Root;
    QString ProjectPath;
    bool Edited = true;

    TDemoFolder(int port, int masterTimeoutMs);
    ~TDemoFolder();

    // Replaces the first occurrence; a missing one means the demo changed under the test.
    void Replace(QByteArray& xml, const QByteArray& from, const QByteArray& to);
};

// The demo slave in a process of its own, on a free loopback port or the one given.
struct TSlave {
    commtest::TChild Child;
    int Port = 0;
    bool Start(int port = 0);
};

QByteArray FileBytes(const QString& path);
std::vector<std::string> Messages(TfrmMain* w);
int IndexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0);
bool HasMessage(TfrmMain* w, const std::string& text, int from = 0);
QAction* Act(TfrmMain* w, const char* name);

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

// Reads a data file by its layout: a 1300-byte header, then per channel a 2605-byte block and
// its 31-byte samples.
bool ReadDataFile(const QString& path, TFileHeader& header, std::vector<TChannel>& channels, std::string& why);

// Every CSV line split at commas (the demo's texts hold none).
std::vector<QStringList> ReadCsv(const QString& path);

std::vector<std::string> DAQListTags(TfrmMain* w);
// "name|address" (column 1) or "name|status" (column 2) of every row of the device tree, in order.
std::vector<std::string> DeviceTreeTexts(TfrmMain* w, int column = 1);
QCustomPlot* Graph(TfrmMain* w);
std::vector<std::string> GraphTags(TfrmMain* w);
int GraphSamples(TfrmMain* w);
bool EndsWith(const std::string& s, const std::string& end);
// Whether a shared-memory object is a sample map of a demo tag or the map's mutex.
bool IsDemoMapObject(const std::string& name);
// The sample-map objects ("DAQMM_") in the system's shared-memory folder.
std::set<std::string> SharedMapObjects();
// The sample-map objects a process has mapped, unlinked ones included.
std::set<std::string> MappedMapObjects(const std::string& mapsFile = "/proc/self/maps");
// The sample-map objects mapped by any process on this machine: another copy of the demo running
// meanwhile has maps of the same tags, live while it runs.
std::set<std::string> MappedAnywhere();
// A picture of the window for the screenshots folder.
void SaveShot(QWidget* w, const char* name);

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
    // Looks on for ms, as the samples come: a span whose length is the case's own choice.
    void WatchFor(int ms)
    {
        WaitFor(
            [&] {
                Look();
                return false;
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

// The demo opened in the main window against the demo slave. Its waits are backstops far past a
// loaded machine's pace: each returns as soon as its state is there.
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
        ASSERT_TRUE(started.wait(60000));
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
        ASSERT_TRUE(WaitFor([&] { return a->isEnabled(); }, 60000)) << action << " stays disabled";
        a->trigger();
    }
    // Makes the main window the active one, as a click on it does.
    void Activate()
    {
        W->activateWindow();
        QApplication::setActiveWindow(W.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    }
    void ExpectMessage(const std::string& text, int ms = 60000)
    {
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), text); }, ms)) << "no \"" << text << "\"";
    }
    // Connects; the units answer the check with the slave's versions and model.
    void Connect()
    {
        const int from = W->Messages->RowCount();
        Trigger("actConnect");
        ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Connect OK!", from); }, 60000));
        ASSERT_TRUE(WaitFor([&] {
            return HasMessage(W.get(), "1, Connect OK! DM-200, HW : 2, SW : 11", from) &&
                   HasMessage(W.get(), "2, Connect OK! DM-200, HW : 2, SW : 12", from);
        }, 60000)) << [&] {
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
        ASSERT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Start Run!", from); }, 60000));
    }
    // Logs until every demo channel has taken samples more since the log's start, and stops;
    // answers the saved file's name (empty when none was saved). The log then holds at least
    // samples - 1 of each channel, however slow the machine.
    QString LogSamples(size_t samples)
    {
        const int from = W->Messages->RowCount();
        Trigger("actDAQLog");
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Log Start", from); }, 60000));
        {
            TDemoMaps maps(getpid());
            EXPECT_TRUE(maps.WaitForSamples(samples)) << maps.Told();
        }
        Trigger("actDAQLog");
        QString saved;
        WaitFor([&] {
            for (const std::string& m : Messages(W.get()))
                if (m.rfind("Save Log : ", 0) == 0 && IndexOf(Messages(W.get()), m, from) >= 0)
                    saved = QString::fromStdString(m.substr(11));
            return !saved.isEmpty() || HasMessage(W.get(), "Log not saved", from);
        }, 60000);
        return saved;
    }
    void StopAndDisconnect()
    {
        const int from = W->Messages->RowCount();
        Trigger("actDAQRun");
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Stop Run!", from); }, 60000));
        Trigger("actConnect");
        EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), "Disconnect", from); }, 60000));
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
std::vector<std::string> GridRows(TfrmMain* w);
QTreeWidgetItem* TreeItem(TfrmMain* w, const QString& text);
// The device plug-in's node menu of that name ("UnitMenu", "DeviceMenu").
QMenu* NodeMenu(const char* name);
QMenu* UnitMenu();
// Opens the unit menu (its commands follow the unit's state as it opens) and starts Read All of
// the unit on show.
void StartReadAll();
// The device plug-in's Read All progress bar.
QWidget* ReadAllProgress();

}  // namespace endtoend
