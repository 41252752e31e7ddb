// The demo's link to its instrument: a connect to an address where nothing listens, the run mode's
// steps after a failed connect, the demo slave on a port in use, and the demo opened while memory
// runs out.
#include "EndToEndSupport.h"
#include "HeldPort.h"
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

// Nothing listens at the project's address: the TCP/IP port tries again until its time-out, on a
// thread of its own. The window goes on meanwhile (the connecting caption turns, timers run), the
// failure then comes as the connect command gives it, and a later connect to a slave that has
// started in between succeeds. A refusal is retried to the time-out's end, so no peer can end the
// wait sooner: the port waits the longest time-out its row takes, and the caption's turn is seen
// in it however seldom a loaded machine lets the main thread run.
TEST(DemoSilentPeer, ConnectWaitsOffTheMainThreadThenFailsAsTheCommandSays)
{
    constexpr int kPortTimeoutMs = 10000;
    vqxtest::THeldPort unused;
    const int silent = unused.Port;
    ASSERT_GT(silent, 0);
    TDemoFolder folder(silent, 0);
    QByteArray xml = FileBytes(folder.ProjectPath);
    folder.Replace(xml, "<TimeOut>3000</TimeOut>", "<TimeOut>" + QByteArray::number(kPortTimeoutMs) + "</TimeOut>");
    {
        QFile out(folder.ProjectPath);
        ASSERT_TRUE(folder.Edited && out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    out.write(xml) == xml.size());
    }
    auto w = std::make_unique<TfrmMain>();
    w->ShowNotify = [](const QString&, const QString&) {};
    QSignalSpy started(w.get(), &TfrmMain::StartupFinished);
    w->show();
    ASSERT_TRUE(started.wait(60000));
    w->OpenProjectFile(folder.ProjectPath);
    QAction* connectAct = Act(w.get(), "actConnect");
    ASSERT_TRUE(WaitFor([&] { return connectAct->isEnabled(); }, 60000));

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
    // The caption's turn and the timer's ticks, seen before the port's answer came.
    bool answered = false;
    ASSERT_TRUE(WaitFor([&] {
        answered = HasMessage(w.get(), "Disconnect", from) || HasMessage(w.get(), "Connect OK!", from);
        return answered || (!turns.isEmpty() && ticks >= 2);
    }, 120000)) << all();
    EXPECT_FALSE(answered) << "the port answered before the connecting caption turned\n" << all();
    EXPECT_FALSE(turns.isEmpty()) << "the connecting caption turned while the port waited";
    EXPECT_GE(ticks, 2) << "the main thread's timers ran during the wait";
    EXPECT_FALSE(w->MySystem->IsConnectDone()) << "the port still waits";
    ASSERT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", from); }, 120000)) << all();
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
    WaitFor([] { return false; }, kPortTimeoutMs + 500);
    const std::vector<std::string> after = Messages(w.get());
    EXPECT_EQ(std::count(after.begin() + off, after.end(), "Disconnect"), 1) << all();
    EXPECT_FALSE(connectAct->isChecked());

    // The port forgot that answer: with a slave there now, the next connect goes through.
    unused.Release();
    TSlave slave;
    ASSERT_TRUE(slave.Start(silent));
    const int again = w->Messages->RowCount();
    connectAct->trigger();
    EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Connect OK!", again); }, 60000)) << all();
    connectAct->trigger();
    EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", again); }, 60000));
}

// A project of run mode 2 (run) or 3 (log) opened while its instrument is not up yet (after a power
// cut): its connect fails, and nothing more happens by itself. Once the slave is up and the
// operator connects by hand, the run follows the connect, and in mode 3 the log follows the run.
TEST(DemoRunMode, AFailedConnectLeavesTheRunAndTheLogToTheOperatorsConnect)
{
    for (const int mode : {2, 3}) {
        SCOPED_TRACE("run mode " + std::to_string(mode));
        vqxtest::THeldPort unused;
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
        ASSERT_TRUE(started.wait(60000));
        const auto all = [&] {
            std::string text;
            for (const std::string& m : Messages(w.get()))
                text += m + "\n";
            return text;
        };
        const int opened = w->Messages->RowCount();
        w->OpenProjectFile(folder.ProjectPath);
        QAction* connectAct = Act(w.get(), "actConnect");
        ASSERT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", opened); }, 60000))
            << "the run mode's connect did not fail\n" << all();
        ASSERT_TRUE(WaitFor([&] { return connectAct->isEnabled() && !connectAct->isChecked(); }, 60000));
        // Nothing retries by itself.
        WaitFor([] { return false; }, 500);
        EXPECT_FALSE(HasMessage(w.get(), "Connect OK!", opened)) << all();

        unused.Release();
        TSlave slave;
        ASSERT_TRUE(slave.Start(port));
        const int by = w->Messages->RowCount();
        connectAct->trigger();
        ASSERT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Connect OK!", by); }, 60000)) << all();
        EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Start Run!", by); }, 60000))
            << "the run did not follow the connect\n" << all();
        EXPECT_TRUE(Act(w.get(), "actDAQRun")->isChecked());
        if (mode == 3) {
            EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Log Start", by); }, 60000))
                << "the log did not follow the run\n" << all();
            EXPECT_TRUE(Act(w.get(), "actDAQLog")->isChecked());
        } else {
            // The run was the mode's last step: none is pending, so nothing starts the log.
            EXPECT_TRUE(WaitFor([&] { return w->RunControl->RunModeStep == 4; }, 60000))
                << "a run-mode step is pending";
            vqxtest::RunPosted();
            EXPECT_FALSE(HasMessage(w.get(), "Log Start", by)) << all();
            EXPECT_FALSE(Act(w.get(), "actDAQLog")->isChecked());
        }
        // Stopped by hand: a mode-3 log is saved, then the project goes offline.
        const int stop = w->Messages->RowCount();
        Act(w.get(), "actDAQRun")->trigger();
        EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Stop Run!", stop); }, 60000)) << all();
        if (mode == 3) {
            EXPECT_TRUE(WaitFor([&] {
                const std::vector<std::string> lines = Messages(w.get());
                return std::any_of(lines.begin() + stop, lines.end(),
                                   [](const std::string& m) { return m.rfind("Save Log : ", 0) == 0; });
            }, 60000)) << all();
        }
        connectAct->trigger();
        EXPECT_TRUE(WaitFor([&] { return HasMessage(w.get(), "Disconnect", stop); }, 60000)) << all();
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
    EXPECT_EQ(second.ReadLine(60000), "tcp_modbus_slave: port " + port + " on 127.0.0.1 is already in use");
    EXPECT_EQ(second.ReadLine(60000), "exit 3");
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
        ASSERT_TRUE(started.wait(60000));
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
        EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }, 60000));
        EXPECT_EQ(FileBytes(folder.ProjectPath), onDisk);
    }
}
