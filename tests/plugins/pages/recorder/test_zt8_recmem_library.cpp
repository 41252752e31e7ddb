// The record-memory backup page library as the Modbus device runs it: a read, OK, and the two
// viewers (fixture stand-ins beside the program) loaded once, then only handed the new list.
#include "RecMemTestSupport.h"
#include "RecorderTestSupport.h"

#include "CommTestSupport.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "WaitFor.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

using commtest::FakeOf;
using vqxtest::WaitFor;
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kAddress = 9;

// The unit's list of loaded pages: found by path, adopted, released when a viewer closes; the
// command page's own close is counted.
struct TLoadedPages {
    std::vector<TTagedRUIPin*> Records;
    int PageCloses = 0;

    TPinzVqx* Find(const std::string& path)
    {
        for (TTagedRUIPin* r : Records)
            if (r->Path == path)
                return r->Pinz;
        return nullptr;
    }
    void Adopt(TTagedRUIPin* record) { Records.push_back(record); }
    void Closed(void* page)
    {
        if (std::find(Records.begin(), Records.end(), page) == Records.end()) {
            ++PageCloses;
            return;
        }
        auto* record = static_cast<TTagedRUIPin*>(page);
        std::erase(Records, record);
        Release(record);
    }
    static void Release(TTagedRUIPin* r)
    {
        r->DeleteFunc(r->Pinz);
        FreeDllHandle(&r->Module);
        delete r;
    }
    ~TLoadedPages()
    {
        for (TTagedRUIPin* r : Records)
            Release(r);
    }
};

std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, 1, nullptr};
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

// Code 54 with a sub-command, as the Modbus device sends it.
void Send(TPinzVqx* page, int cmd, void* data) { SendPinDevice(page, cmd, 0, 0, {}, data); }

class RecMemLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const fs::path prop = fs::path(dir.path().toStdString()) / "Plugin/Prop";
        fs::create_directories(prop);
        fs::create_symlink(fs::path(VQX_FIXTURE_DIR) / "FixtureRecData.pop", prop / "Vqxzt8RecData.pop");
        fs::create_symlink(fs::path(VQX_FIXTURE_DIR) / "FixtureRecGraph.pop", prop / "Vqxzt8RecGraph.pop");
        dataPath = (fs::path(dir.path().toStdString()) / "Plugin/Prop/Vqxzt8RecData.pop").string();
        graphPath = (fs::path(dir.path().toStdString()) / "Plugin/Prop/Vqxzt8RecGraph.pop").string();
        vqx::SetProgramFolder(dir.path().toStdString());

        lib = PINZ_LoadDll((std::string(VQX_PLUGIN_DIR) + "/Prop/Vqxzt8RecMemProp.pop").c_str());
        ASSERT_NE(lib, nullptr);
        create = PinzCreateFunc;
        destroy = PinzDeleteFunc;
        port = commtest::CreateFake(PT_SERIAL);
        master = commtest::CreateFake(PT_MODBUS_MASTER, port);
        master->Connected = true;
        // A recorder with two records.
        FakeOf(port)->OnSend = [this](const void* data, int length) {
            const auto* b = static_cast<const uint8_t*>(data);
            if (length == 4 && b[1] == 0x30) {
                std::vector<uint8_t> reply{kAddress, 0x30, 39};
                reply.resize(3 + 39, 0);
                reply[3] = 0x80;
                reply[3 + 24 + 1] = 0x40;
                reply.insert(reply.end(), {0, 0, 0, 0, 0, 0});
                FakeOf(port)->Deliver(reply);
            }
            return length;
        };
        unit.ReadAllState = 1;
        unit.Language.append_child("Lang");
    }
    void TearDown() override
    {
        pages.reset();
        delete master;
        delete port;
        FreeDllHandle(&lib);
        vqx::SetProgramFolder("");
    }
    // Loads the page as the Modbus device does and opens it; drive() works its window, whose end
    // the page reports through the close closure.
    void Run(const std::function<void(QDialog&)>& drive)
    {
        TPinzVqx* page = create(qApp, master, tntStandAlone, false, nullptr);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Info.Type, PT_RECORDER_ZT8);
        TPageUnitInfo info = unit.Info(kAddress);
        info.FindPage = TPageFind::Of<&TLoadedPages::Find>(pages.get());
        info.AdoptPage = TPageAdopt::Of<&TLoadedPages::Adopt>(pages.get());
        TIOWriteEvent write = unit.WriteEvent();
        TPageReadRequest read = unit.ReadEvent();
        TPageClosedEvent closed = TPageClosedEvent::Of<&TLoadedPages::Closed>(pages.get());
        int state = 1;
        int unitStand = 0;
        Send(page, PD_SET_UNIT, &unitStand);
        Send(page, PD_SET_UNIT_INFO, &info);
        Send(page, PD_SET_WRITE_REQUEST, &write);
        Send(page, PD_SET_READ_REQUEST, &read);
        Send(page, PD_SET_STATE_PTR, &state);
        Send(page, PD_SET_STATE_PTR2, &running);
        Send(page, PD_SET_CLOSE_EVENT, &closed);
        EXPECT_TRUE(page->Connect(nullptr));
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        EXPECT_TRUE(dialog) << "open when Connect returns";
        const int closes = pages->PageCloses;
        if (dialog)
            drive(*dialog);
        EXPECT_TRUE(WaitFor([&] { return pages->PageCloses == closes + 1; }, 60000));
        destroy(page);
        EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);
    }
    static void ReadAndAccept(QDialog& dialog, const char* shot = nullptr)
    {
        auto* memInfo = dialog.findChild<QToolButton*>("btnMemInfo");
        auto* dataGet = dialog.findChild<QToolButton*>("btnDataGet");
        ASSERT_TRUE(memInfo && dataGet);
        memInfo->click();
        ASSERT_TRUE(WaitFor([&] { return memInfo->isEnabled() && dataGet->isEnabled(); }, 60000));
        dataGet->click();
        ASSERT_TRUE(WaitFor([&] { return dataGet->isEnabled(); }, 60000));
        if (shot)
            rectest::Shot(dialog, shot);
        auto* ok = dialog.findChild<QPushButton*>("btnOk");
        ASSERT_TRUE(ok->isEnabled());
        ok->click();
    }

    QTemporaryDir dir;
    std::string dataPath, graphPath;
    TModuleHandle lib = nullptr;
    TCreatePinzInstance create = nullptr;
    TDeletePinzInstance destroy = nullptr;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    rectest::TFakeUnit unit;
    uint8_t running = 0;
    std::unique_ptr<TLoadedPages> pages = std::make_unique<TLoadedPages>();
};

}  // namespace

TEST_F(RecMemLibrary, OkLoadsBothViewersOnceAndLaterRunsOnlyHandThemTheList)
{
    Run([](QDialog& d) { ReadAndAccept(d, "zt8_recmem_page.png"); });
    ASSERT_EQ(pages->Records.size(), 2u);
    EXPECT_EQ(pages->Records[0]->Path, dataPath);
    EXPECT_EQ(pages->Records[1]->Path, graphPath);
    EXPECT_EQ(CallLog(pages->Records[0]->Pinz), "MainForm,Connect,Owner:Vqxzt8RecData.pop,List:2:DH,Language:Lang,Close");
    EXPECT_EQ(CallLog(pages->Records[1]->Pinz), "MainForm,Connect,Owner:Vqxzt8RecGraph.pop,List:2:DH,Language:Lang,Close");

    Run([](QDialog& d) { ReadAndAccept(d); });
    ASSERT_EQ(pages->Records.size(), 2u) << "no viewer is loaded twice";
    for (TTagedRUIPin* r : pages->Records)
        EXPECT_EQ(CallLog(r->Pinz).substr(CallLog(r->Pinz).rfind(",Close") + 6), ",List:2:DH") << r->Path;

    Run([](QDialog& d) { d.findChild<QPushButton*>("btnCancel")->click(); });
    for (TTagedRUIPin* r : pages->Records)
        EXPECT_EQ(CallLog(r->Pinz).substr(CallLog(r->Pinz).rfind(",Close") + 6), ",List:2:DH") << "Cancel hands on nothing";

    // A viewer that closes goes back to the unit through the close closure it was handed.
    TPinzReadParam close{0, 0, 5, nullptr};
    pages->Records[1]->Pinz->ReadParam(&close);
    ASSERT_EQ(pages->Records.size(), 1u);
    Run([](QDialog& d) { ReadAndAccept(d); });
    ASSERT_EQ(pages->Records.size(), 2u);
    EXPECT_EQ(pages->Records[1]->Path, graphPath);
    EXPECT_EQ(CallLog(pages->Records[1]->Pinz), "MainForm,Connect,Owner:Vqxzt8RecGraph.pop,List:2:DH,Language:Lang,Close");
}

TEST_F(RecMemLibrary, MissingViewerIsSkippedAndTheOtherStillLoads)
{
    fs::remove(dataPath);
    Run([](QDialog& d) { ReadAndAccept(d); });
    ASSERT_EQ(pages->Records.size(), 1u);
    EXPECT_EQ(pages->Records[0]->Path, graphPath);
}

// The same road with the program's own viewers: both windows show what was read, and a viewer
// closed by the operator goes back to the unit through the close closure.
class RecMemWithViewers : public RecMemLibrary {
protected:
    void SetUp() override
    {
        RecMemLibrary::SetUp();
        for (const std::string& path : {dataPath, graphPath}) {
            fs::remove(path);
            fs::create_symlink(fs::path(VQX_PLUGIN_DIR) / "Prop" / fs::path(path).filename(), path);
        }
    }
    static QWidget* Window(const char* name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                return w;
        return nullptr;
    }
};

TEST_F(RecMemWithViewers, OkShowsTheRecordsInBothViewersAndAClosedViewerIsReleased)
{
    Run([](QDialog& d) { ReadAndAccept(d); });
    ASSERT_EQ(pages->Records.size(), 2u);
    QWidget* grid = Window("frmSpreadView");
    ASSERT_TRUE(grid && Window("frmGraph"));
    auto* table = grid->findChild<QTableView*>("vst");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->model()->rowCount(), 2) << "one row a record";
    rectest::Shot(*grid, "zt8_recmem_grid_viewer.png");

    grid->close();
    ASSERT_TRUE(WaitFor([&] { return pages->Records.size() == 1u; }, 60000));
    EXPECT_EQ(pages->Records[0]->Path, graphPath);
    EXPECT_FALSE(Window("frmSpreadView"));
}

// The window manager's view of a window's owner: WM_TRANSIENT_FOR as the X server holds it, read
// by xprop; empty off X (the offscreen platform) or without xprop.
static std::string TransientForOnX(const QWidget& w)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()), QStringLiteral("WM_TRANSIENT_FOR")});
    if (!xprop.waitForFinished(10000))
        return {};
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
    const int at = out.indexOf(QStringLiteral("# "));
    return at < 0 ? out.toStdString() : QString::number(out.mid(at + 2).toULongLong(nullptr, 16)).toStdString();
}

// The client windows in the window manager's stacking order, bottom first (_NET_CLIENT_LIST_STACKING
// of the root window); empty off X or without a window manager.
static std::vector<unsigned long long> StackingOnX()
{
    std::vector<unsigned long long> ids;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return ids;
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (!xprop.waitForFinished(10000))
        return ids;
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    const int at = out.indexOf(QStringLiteral("# "));
    if (at >= 0)
        for (const QString& id : out.mid(at + 2).split(QLatin1Char(',')))
            ids.push_back(id.trimmed().toULongLong(nullptr, 16));
    return ids;
}

// The page made as the Modbus device makes it (no host control) opens its window and then both
// viewers as owned windows of the program's main window: the viewers are its tool windows,
// transient for it (on X, WM_TRANSIENT_FOR names it), so a click on the main window leaves them
// above it; they go with it.
TEST_F(RecMemWithViewers, ThePageAndBothViewersAreOwnedByTheMainWindow)
{
    auto* main = new QMainWindow;
    main->setObjectName("frmMain");
    main->resize(800, 600);
    main->show();
    ASSERT_TRUE(WaitFor([&] { return main->windowHandle() && main->windowHandle()->isExposed(); }, 60000));
    QWidget* pageOwner = nullptr;
    Run([&pageOwner](QDialog& d) {
        pageOwner = d.parentWidget();
        ReadAndAccept(d);
    });
    EXPECT_EQ(pageOwner, main) << "the page's window";
    ASSERT_EQ(pages->Records.size(), 2u);
    for (const char* name : {"frmSpreadView", "frmGraph"}) {
        SCOPED_TRACE(name);
        QWidget* w = Window(name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowType(), Qt::Tool);
        EXPECT_EQ(w->parentWidget(), main);
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_EQ(w->windowHandle()->transientParent(), main->windowHandle());
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            EXPECT_TRUE(WaitFor([&] { return TransientForOnX(*w) == std::to_string(main->winId()); }, 60000))
                << "WM_TRANSIENT_FOR " << TransientForOnX(*w) << ", the main window " << main->winId();
        }
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Under a window manager: two clicks on the main window leave both viewers above it.
        for (int click = 0; click < 2; ++click) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                          QString::number(main->winId()), QStringLiteral("40"),
                                                          QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")});
            WaitFor([] { return false; }, 300);
        }
        auto above = [&](const QWidget* w) {
            const std::vector<unsigned long long> order = StackingOnX();
            const auto m = std::find(order.begin(), order.end(), main->winId());
            const auto v = std::find(order.begin(), order.end(), w->winId());
            return m != order.end() && v != order.end() && v > m;
        };
        for (const char* name : {"frmSpreadView", "frmGraph"}) {
            EXPECT_TRUE(WaitFor([&] { return above(Window(name)); }, 60000)) << name << " below the main window";
        }
    }
    // The viewers go with the main window (their instances stay the unit's to free).
    delete main;
    EXPECT_FALSE(Window("frmSpreadView"));
    EXPECT_FALSE(Window("frmGraph"));
}
