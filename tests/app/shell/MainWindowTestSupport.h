#pragma once
// The main program started offscreen in a throw-away program folder: the window fixture and the
// helpers its tests share.
#include "AppTestSupport.h"
#include "ClsValueList.h"
#include "FileWindowDriver.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include <QTreeView>
#include <QFileSystemModel>
#include "FormShellDialogs.h"
#include "FormIOList.h"
#include "FormProjectList.h"
#include "ClsTrayIcons.h"
#include <QSystemTrayIcon>
#include "Formruilist.h"
#include "Clsprojectfile.h"
#include "Formmessages.h"
#include "Formmsg.h"
#include "FormSetName.h"
#include "FullDisk.h"
#include "IniFile.h"
#include "TraceViewer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QDropEvent>
#include <QSignalSpy>
#include <QFileDialog>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidgetItem>

#include <algorithm>
#include <functional>
#include <chrono>
#include <thread>

using namespace vqx::app;

// Named, not anonymous: the test suites of several files share these fixtures.
namespace shelltest {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"FixturePort.so", "FixtureMaster.so", "FixtureDevice.so", "FixturePin.so",
                              "FixtureNoDelete.so"})
            folder.AddFixture(f);
        folder.Write("Plugin/Broken.so", "not a library");
        folder.AddLanguages();
    }

    std::unique_ptr<TfrmMain> Start(const QStringList& args = {})
    {
        auto w = std::make_unique<TfrmMain>(args);
        w->ShowNotify = [this](const QString& text, const QString&) { notices << text; };
        QSignalSpy done(w.get(), &TfrmMain::StartupFinished);
        w->show();
        EXPECT_TRUE(done.wait(60000));
        return w;
    }
    // Closes like the operator does and answers whether the window agreed.
    static bool Close(TfrmMain& w)
    {
        bool can = false;
        w.FormCloseQuery(can);
        return can;
    }
    std::string Config(const char* key) const
    {
        return vqx::TIniFile(folder.Path() + "config.ini").ReadString("Config", key, "<missing>");
    }

    apptest::TProgramFolder folder;
    QStringList notices;
};


// ---------------------------------------------------------------- projects and the operator's commands


enum : int { kCallLog = 1, kSetConnectResult = 2, kCloseWindow = 5, kCallTimes = 6 };

inline int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The DAQ list as connect, run and log see it: records its calls on the same clock as the
// fixtures and answers log requests with a given result.
class TFakeDAQList : public IDAQList {
public:
    std::vector<std::pair<int64_t, std::string>> Calls;
    bool LogResult = true;
    std::string File;
    TLogDone Done;
    QObject Context;  // answers still queued die with the list
    virtual ~TFakeDAQList() = default;
    void Note(const std::string& s) { Calls.emplace_back(NowNs(), "DAQList:" + s); }
    void SetConnect(bool on) override { Note(std::string("SetConnect") + (on ? "1" : "0")); }
    void SetDAQRun(bool on) override { Note(std::string("SetDAQRun") + (on ? "1" : "0")); }
    int StartLogSave(int mode, const std::string&, TLogDone done) override
    {
        Note("StartLogSave" + std::to_string(mode));
        Done = done;
        if (mode != 1 && LogResult)
            File = "/data/log" + std::to_string(Calls.size()) + ".ddf";
        // The list answers from its log thread through the main thread's queue.
        QTimer::singleShot(0, &Context, [this, mode] {
            if (mode != 3)
                Running = mode == 1;
            Done(mode == 1 || LogResult, this);
        });
        return 1;
    }
    bool LogRunning() const override { return Running; }
    bool Running = false;
    std::string LastLogFile() const override { return File; }
    void SetLogSaveMode(int) override {}
    void SetProjectInfo(void*) override {}
    void Clear() override { Note("Clear"); }
    IDAQTree* Tree() override { return nullptr; }
};

inline std::string ReadLog(TPinzVqx* p, int code)
{
    TPinzReadParam r;
    r.Code = code;
    p->ReadParam(&r);
    return r.Data ? static_cast<const char*>(r.Data) : "";
}

// Every call of the fixtures and the fake list since `from`, in time order, "Name:Call".
inline std::vector<std::string> Timeline(const std::vector<TPinzVqx*>& fixtures, const TFakeDAQList& list, int64_t from)
{
    std::vector<std::pair<int64_t, std::string>> all;
    for (TPinzVqx* p : fixtures) {
        const QStringList entries = QString::fromStdString(ReadLog(p, kCallTimes)).split(';', Qt::SkipEmptyParts);
        for (const QString& e : entries) {
            const int at = e.lastIndexOf('@');
            all.emplace_back(e.mid(at + 1).toLongLong(), e.left(at).toStdString());
        }
    }
    for (const auto& c : list.Calls)
        all.push_back(c);
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (const auto& [t, s] : all)
        if (t >= from && s.find(":Cmd") == std::string::npos)
            out.push_back(s);
    return out;
}

inline bool HasMessage(TfrmMain& w, const QString& text)
{
    for (int i = 0; i < w.Messages->RowCount(); ++i)
        if (w.Messages->Row(i)->text(3) == text)
            return true;
    return false;
}

inline bool HasMessageStarting(TfrmMain& w, const QString& text)
{
    for (int i = 0; i < w.Messages->RowCount(); ++i)
        if (w.Messages->Row(i)->text(3).startsWith(text))
            return true;
    return false;
}

inline QTreeWidgetItem* ScreenEntry(TfrmMain& w)
{
    QTreeWidgetItem* root = w.RUIList->Tree()->topLevelItem(0);
    return root && root->childCount() ? root->child(0) : nullptr;
}

// A screen from the library panel, as a double-click makes it.
inline TPinzVqx* AddScreen(TfrmMain& w)
{
    const int before = w.RunUI->RunList.Count;
    w.RUIList->Tree()->setCurrentItem(ScreenEntry(w));
    w.RUIList->vstDblClick();
    return w.RunUI->RunList.Count > before ? w.RunUI->RunList.Items[w.RunUI->RunList.Count - 1]->Instance : nullptr;
}

// A DAQ pin in the device tree's manager, as the tree's connect and run reach it.
inline TPinzVqx* AddPin(TfrmMain& w)
{
    TPinzMgr& mgr = *w.MySystem->Manager;
    return mgr.CreatePinz("FixturePin.so", -1, nullptr, false, TXmlNode(), tntStandAlone, mgr.GetNextID() + 1);
}

// Sets one of a fixture plug-in's switches: its ReadParam code, with a datum for on.
inline void SetFixtureSwitch(TPinzVqx* p, int code, bool on)
{
    TPinzReadParam r;
    r.Code = code;
    r.Data = on ? reinterpret_cast<void*>(1) : nullptr;
    p->ReadParam(&r);
}

// Connects the window's project and waits until it is connected; answers the Connect command.
inline QAction* ConnectProject(TfrmMain& w)
{
    QAction* connect = w.findChild<QAction*>("actConnect");
    connect->setEnabled(true);
    connect->trigger();
    EXPECT_TRUE(apptest::WaitFor([&] { return w.RunControl->ConnectPhase == 2; })) << "not connected";
    return connect;
}

inline std::vector<std::string> Names(pugi::xml_node n)
{
    std::vector<std::string> out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            out.push_back(c.name());
    return out;
}

inline void SaveShot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

class ProjectTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        folder.AddFixture("FixtureScreen.rpu");
    }
};

// Every pixel of the box's viewport outside its screen windows is the workspace fill: one grey
// per row, silver (192) at the top of the fill, darker towards its black bottom.
inline ::testing::AssertionResult ShowsOnlyTheFill(TScrollBox* box, const char* when)
{
    QCoreApplication::processEvents();
    QWidget* view = box->viewport();
    const QImage img = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QRegion covered;
    for (QObject* o : box->Canvas()->children())
        if (auto* c = qobject_cast<QWidget*>(o); c && c->isVisible())
            covered += QRect(c->mapTo(view, QPoint(0, 0)), c->size());
    if (img.width() < 50 || img.height() < 50)
        return ::testing::AssertionFailure() << when << ": the workspace is only " << img.width() << "x" << img.height();
    int above = 256, first = -1;
    for (int y = 0; y < img.height(); ++y) {
        int grey = -1;
        for (int x = 0; x < img.width(); ++x) {
            if (covered.contains(QPoint(x, y)))
                continue;
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) != 255 || qRed(px) != qGreen(px) || qGreen(px) != qBlue(px) ||
                (grey >= 0 && qRed(px) != grey))
                return ::testing::AssertionFailure() << when << ": pixel " << x << "," << y << " is #" << std::hex
                                                     << px << std::dec << " in a row of grey " << grey;
            grey = qRed(px);
        }
        if (grey < 0)
            continue;
        if (grey > above)
            return ::testing::AssertionFailure() << when << ": row " << y << " is lighter than the one above";
        above = grey;
        if (first < 0)
            first = grey;
    }
    const int fillTop = view->mapTo(box->parentWidget(), QPoint(0, 0)).y();
    if (fillTop == 0 && first < 188)
        return ::testing::AssertionFailure() << when << ": the top row is grey " << first << ", not silver";
    return ::testing::AssertionSuccess();
}

}  // namespace shelltest
