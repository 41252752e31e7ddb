// Both record viewer libraries loaded as the backup page loads them: Connect, then the owner's
// record, the list, the language node and the close closure; a second run only sends a list;
// closing hands the instance to an owner that frees it 100 ms later.
#include "DynLib.h"
#include "PinzLoader.h"
#include "RecordFixtures.h"
#include "RecorderTestSupport.h"
#include "TraceViewer.h"
#include "UnitPages.h"
#include "WaitFor.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <qcustomplot.h>

#include <string>

using rectest::DataRecord;
using rectest::HeaderRecord;
using rectest::TOwnedList;

namespace {

struct TViewerLibrary {
    const char* File;
    int Type;
    const char* Name;
    const char* RowName;
    const char* Window;  // the window's object name
    const char* Section;
    const char* DisconnectTrace;
    const char* DestroyTrace;
    bool CloseTrace;
};

const TViewerLibrary kLibraries[] = {
    {"Vqxzt8RecData.pop", PT_RECORDER_DATA, "ZT8 RecMemData", "ZT8 RecData Viewer", "frmSpreadView", "ZT8RecMemSpread",
     "zt8 recdata disconnect", "zt8 recdata ~ClsInterface", true},
    {"Vqxzt8RecGraph.pop", PT_RECORDER_GRAPH, "ZT8 RecMemGraph", "ZT8 RecData Graph", "frmGraph", "ZT8RecMemGraph",
     "zt8 recdata graph disconnect", "zt8 recdata graph ~ClsInterface", false},
};

void PrintTo(const TViewerLibrary& l, std::ostream* os) { *os << l.File; }

std::string PathOf(const TViewerLibrary& l) { return std::string(VQX_PLUGIN_DIR) + "/Prop/" + l.File; }

void Send(TPinzVqx* page, int cmd, void* data, int code = SP_PIN_DEVICE)
{
    TPinDevice d(cmd, 0, 0, "", 0, data);
    TPinzSendParam param;
    param.Code = code;
    param.Data = code == SP_PIN_DEVICE ? static_cast<void*>(&d) : data;
    page->SendParam(&param);
}

QList<QWidget*> Windows(const char* name)
{
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name)
            found << w;
    return found;
}

// What the window shows: grid rows, or list rows and points of the first series.
int RowsShown(QWidget* w)
{
    if (auto* grid = w->findChild<QTableView*>("vst"))
        return grid->model()->rowCount();
    auto* chart = w->findChild<QCustomPlot*>("Chart1");
    return chart ? chart->graph(0)->dataCount() : -1;
}

// Plays the device unit: remembers the record its close closure is called with and frees the
// instance and the library on its release timer, never inside the close event.
struct TFakeUnit {
    TPinzVqx* Instance = nullptr;
    TDeletePinzInstance Destroy = nullptr;
    TModuleHandle Module = nullptr;
    TTagedRUIPin* Pending = nullptr;
    int Calls = 0;
    bool WindowAliveInClosure = false;
    bool Freed = false;
    int Trace = -1;
    std::string TraceBeforeClosure;
    const TViewerLibrary* Library = nullptr;
    QTimer Release;

    TFakeUnit()
    {
        Release.setSingleShot(true);
        Release.setInterval(100);
        QObject::connect(&Release, &QTimer::timeout, [this] {
            Destroy(Instance);
            FreeDllHandle(&Module);
            Freed = true;
        });
    }
    static void Closed(void* self, void* pin)
    {
        auto* u = static_cast<TFakeUnit*>(self);
        ++u->Calls;
        u->Pending = static_cast<TTagedRUIPin*>(pin);
        u->WindowAliveInClosure = !Windows(u->Library->Window).isEmpty();
        if (u->Library->CloseTrace)
            u->TraceBeforeClosure = vqxtest::ReceiveTraceLine(u->Trace, "close zt8 rec data viewer");
        u->Release.start();
    }
};

class RecordViewerLibraries : public ::testing::TestWithParam<TViewerLibrary> {
protected:
    // A loaded machine may hold a line back for a while; only the check for no line waits it out.
    void SetUp() override { trace = vqxtest::BindOwnTraceSocket(5000); }
    void TearDown() override { vqxtest::UnbindOwnTraceSocket(trace); }
    int trace = -1;
};

}  // namespace

TEST_P(RecordViewerLibraries, IdentityAndRows)
{
    const TViewerLibrary& l = GetParam();
    TModuleHandle lib = PINZ_LoadDll(PathOf(l).c_str());
    ASSERT_NE(lib, nullptr);
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* p = PinzCreateFunc(qApp, nullptr, tntStandAlone, false, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Info.Type, l.Type);
    EXPECT_STREQ(p->Info.Name, l.Name);
    EXPECT_STREQ(p->Info.Version, "1.0.0.1");
    EXPECT_EQ(p->Info.NodeClass, 1);
    EXPECT_EQ(p->Info.Group, 0);
    EXPECT_TRUE(p->CheckSupportPinz(nullptr, tntDeviceTree));
    EXPECT_EQ(p->GetMaxChild(nullptr), -1);
    EXPECT_STREQ(p->PropList->Items[ROW_NAME]->Value, l.RowName);
    EXPECT_EQ(p->Entry()->PropertyChange(p->PropList->Items[ROW_ABOUT], ROW_ABOUT, pctButton, nullptr), pcrShowInform);
    EXPECT_EQ(p->Entry()->PropertyChange(p->PropList->Items[ROW_NAME], ROW_NAME, pctEdit, nullptr), pcrOk);
    destroy(p);
    FreeDllHandle(&lib);
}

TEST_P(RecordViewerLibraries, BackupRunsRefreshTheWindowAndClosingFreesAfterTheCloseEvent)
{
    const TViewerLibrary& l = GetParam();
    const std::string path = PathOf(l);
    TFakeUnit unit;
    unit.Library = &l;
    unit.Trace = trace;
    unit.Module = PINZ_LoadDll(path.c_str());
    ASSERT_NE(unit.Module, nullptr);
    unit.Destroy = PinzDeleteFunc;
    TPinzVqx* p = PinzCreateFunc(qApp, nullptr, tntStandAlone, false, nullptr);
    ASSERT_NE(p, nullptr);
    unit.Instance = p;

    TOwnedList first;
    first.Add(DataRecord(0x12, {0, "A", -2345}, {0, "B", 100}, 0)).Add(DataRecord(0, {0, "A", 1}, {0, "B", 2}, 10));
    TTagedRUIPin tag;
    const TPageClosedEvent closed(&TFakeUnit::Closed, &unit);
    pugi::xml_document doc;
    pugi::xml_node language = doc.append_child("_8");
    language.append_child(l.Section).append_child("t0").text().set("Loaded caption");

    // Before Connect there is no window: sub-commands go nowhere and make none.
    Send(p, PD_SET_RECORD_LIST, &first.List);
    Send(p, PD_SET_OWNER, &tag);
    Send(p, PD_SET_CLOSE_EVENT, const_cast<TPageClosedEvent*>(&closed));
    EXPECT_TRUE(Windows(l.Window).isEmpty());

    Send(p, 0, qApp->activeWindow(), SP_MAIN_FORM);
    EXPECT_TRUE(p->Connect(nullptr));
    EXPECT_TRUE(p->Connect(nullptr));
    ASSERT_EQ(Windows(l.Window).size(), 1) << "one window per library";
    QPointer<QWidget> window = Windows(l.Window).front();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(RowsShown(window), 0);
    Send(p, PD_SET_OWNER, &tag);
    Send(p, PD_SET_RECORD_LIST, &first.List);
    Send(p, PD_SET_LANGUAGE, language.internal_object());
    Send(p, PD_SET_CLOSE_EVENT, const_cast<TPageClosedEvent*>(&closed));
    EXPECT_EQ(RowsShown(window), 2);
    EXPECT_EQ(window->windowTitle(), "Loaded caption");

    // A second backup run sends only the new list.
    {
        TOwnedList second;
        second.Add(HeaderRecord(0x40, {0, "H", 5}, 0))
            .Add(HeaderRecord(0x40, {0, "H", 6}, 10))
            .Add(HeaderRecord(0x40, {0, "H", 7}, 20));
        Send(p, PD_SET_RECORD_LIST, &second.List);
    }
    EXPECT_EQ(RowsShown(window), 3);

    window->close();
    EXPECT_EQ(unit.Calls, 1);
    EXPECT_EQ(unit.Pending, &tag);
    EXPECT_TRUE(unit.WindowAliveInClosure);
    if (l.CloseTrace) {
        EXPECT_NE(unit.TraceBeforeClosure.find("TfrmSpreadView::FormClose"), std::string::npos)
            << unit.TraceBeforeClosure;
    }
    ASSERT_FALSE(window.isNull()) << "closing only hides the window";
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(unit.Freed);

    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit.Freed; }, 60000));
    EXPECT_TRUE(window.isNull()) << "the instance took its window along";
    EXPECT_NE(vqxtest::ReceiveTraceLine(trace, l.DestroyTrace), "<nothing>");
    EXPECT_EQ(unit.Calls, 1);
    EXPECT_EQ(vqx::OpenLibraryHandles(path), 0);
}

TEST_P(RecordViewerLibraries, DisconnectAndDestroyTakeTheWindowWithTheirTrace)
{
    const TViewerLibrary& l = GetParam();
    TModuleHandle lib = PINZ_LoadDll(PathOf(l).c_str());
    ASSERT_NE(lib, nullptr);
    const TCreatePinzInstance create = PinzCreateFunc;
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* p = create(qApp, nullptr, tntStandAlone, false, nullptr);
    ASSERT_NE(p, nullptr);

    p->Disconnect();  // no window: no trace
    p->Connect(nullptr);
    ASSERT_EQ(Windows(l.Window).size(), 1);
    QPointer<QWidget> window = Windows(l.Window).front();
    p->Disconnect();
    EXPECT_TRUE(window.isNull());
    const std::string line = vqxtest::ReceiveTraceLine(trace, "zt8 recdata");
    EXPECT_NE(line.find(l.DisconnectTrace), std::string::npos) << line;
    EXPECT_NE(line.find("ClsInterface::Disconnect"), std::string::npos) << line;

    // A window closed without a closure stays hidden until its instance goes.
    p->Connect(nullptr);
    window = Windows(l.Window).front();
    window->close();
    ASSERT_FALSE(window.isNull());
    // A second instance of the library shares the one window.
    TPinzVqx* other = create(qApp, nullptr, tntStandAlone, false, nullptr);
    other->Connect(nullptr);
    EXPECT_EQ(Windows(l.Window).size(), 1);
    destroy(p);
    EXPECT_TRUE(window.isNull());
    EXPECT_NE(vqxtest::ReceiveTraceLine(trace, l.DestroyTrace), "<nothing>");
    destroy(other);
    FreeDllHandle(&lib);
}

// An owner that frees the instance inside the close closure (against its contract) does not
// pull the window from under its own close event.
TEST_P(RecordViewerLibraries, OwnerFreeingInsideTheClosureIsSurvived)
{
    const TViewerLibrary& l = GetParam();
    TModuleHandle lib = PINZ_LoadDll(PathOf(l).c_str());
    ASSERT_NE(lib, nullptr);
    struct TRash {
        TPinzVqx* Instance;
        TDeletePinzInstance Destroy;
        static void Closed(void* self, void*)
        {
            auto* r = static_cast<TRash*>(self);
            r->Destroy(r->Instance);
        }
    } rash{PinzCreateFunc(qApp, nullptr, tntStandAlone, false, nullptr), PinzDeleteFunc};
    rash.Instance->Connect(nullptr);
    TPageClosedEvent closed(&TRash::Closed, &rash);
    Send(rash.Instance, PD_SET_CLOSE_EVENT, &closed);
    QPointer<QWidget> window = Windows(l.Window).front();
    window->close();
    ASSERT_TRUE(vqxtest::WaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        },
        60000));
    FreeDllHandle(&lib);
}

std::string ViewerName(const ::testing::TestParamInfo<TViewerLibrary>& p)
{
    return p.param.Type == PT_RECORDER_DATA ? "Grid" : "Graph";
}

INSTANTIATE_TEST_SUITE_P(Viewers, RecordViewerLibraries, ::testing::ValuesIn(kLibraries), ViewerName);

// The language files hold both sections in full beside the Modbus device's own, and the node the
// device keeps for its units gives the windows their texts.
TEST_P(RecordViewerLibraries, LanguageFilesGiveTheWindowItsTexts)
{
    const TViewerLibrary& l = GetParam();
    TModuleHandle lib = PINZ_LoadDll(PathOf(l).c_str());
    ASSERT_NE(lib, nullptr);
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* p = PinzCreateFunc(qApp, nullptr, tntStandAlone, false, nullptr);
    p->Connect(nullptr);
    QWidget* window = Windows(l.Window).front();
    const QString design = window->windowTitle();
    for (const char* file : {"English.lang", "Korean.lang"}) {
        SCOPED_TRACE(file);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/" + file).c_str()));
        const pugi::xml_node pin = doc.document_element().child("DevicePin");
        const pugi::xml_node section = pin.child(l.Section);
        ASSERT_TRUE(section);
        EXPECT_EQ(std::distance(section.begin(), section.end()), l.Type == PT_RECORDER_DATA ? 8 : 35);
        Send(p, PD_CHANGE_LANGUAGE, pin.internal_object());
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(section.first_child().text().get()));
        TOwnedList list;
        list.Add(DataRecord(0x11, {0x05, "TEMP", 253, 0, 0}, {0, "HUMI", 481, 0, 2}, 0))
            .Add(DataRecord(0x11, {0, "TEMP", 261, 0, 0}, {0, "HUMI", 475, 0, 2}, 60));
        Send(p, PD_SET_RECORD_LIST, &list.List);
        rectest::Shot(*window, (std::string(l.Window) + "_" + std::string(file).substr(0, 2) + ".png").c_str());
    }
    if (l.Type == PT_RECORDER_GRAPH) {
        EXPECT_EQ(window->windowTitle(), design) << "the Korean file keeps the design caption";
    }
    destroy(p);
    FreeDllHandle(&lib);
}

// A window that goes with its host control is gone for the library too: later sub-commands,
// Disconnect and the destructor find no window, and Connect makes a new one.
TEST_P(RecordViewerLibraries, WindowDestroyedWithItsHostLeavesNoDanglingWindow)
{
    const TViewerLibrary& l = GetParam();
    TModuleHandle lib = PINZ_LoadDll(PathOf(l).c_str());
    ASSERT_NE(lib, nullptr);
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    auto* host = new QWidget;
    TPinzVqx* p = PinzCreateFunc(qApp, nullptr, tntStandAlone, false, host);
    ASSERT_NE(p, nullptr);
    p->Info.HostControl = host;
    p->Connect(nullptr);
    ASSERT_EQ(Windows(l.Window).size(), 1);
    EXPECT_EQ(Windows(l.Window).front()->parentWidget(), host) << "the host control owns the window";
    delete host;
    EXPECT_TRUE(Windows(l.Window).isEmpty());
    TOwnedList list;
    list.Add(DataRecord(0, {0, "A", 1}, {0, "B", 2}, 0));
    Send(p, PD_SET_RECORD_LIST, &list.List);
    p->Disconnect();
    EXPECT_EQ(vqxtest::ReceiveTraceLine(trace, l.DisconnectTrace), "<nothing>");
    p->Info.HostControl = nullptr;
    p->Connect(nullptr);
    ASSERT_EQ(Windows(l.Window).size(), 1);
    Send(p, PD_SET_RECORD_LIST, &list.List);
    EXPECT_EQ(RowsShown(Windows(l.Window).front()), 1);
    destroy(p);
    EXPECT_TRUE(Windows(l.Window).isEmpty());
    FreeDllHandle(&lib);
}

// A viewer opened from a control inside the main window is an owned tool window of the main
// window: transient for it, so the window manager keeps it above the main window when that is
// clicked; it goes with the main window.
TEST_P(RecordViewerLibraries, TheWindowIsAnOwnedToolWindowOfTheMainWindow)
{
    const TViewerLibrary& l = GetParam();
    TModuleHandle lib = PINZ_LoadDll(PathOf(l).c_str());
    ASSERT_NE(lib, nullptr);
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    auto* main = new QWidget;
    main->resize(800, 600);
    auto* control = new QWidget(main);
    main->show();
    TPinzVqx* p = PinzCreateFunc(qApp, nullptr, tntStandAlone, false, control);
    ASSERT_NE(p, nullptr);
    p->Info.HostControl = control;
    p->Connect(nullptr);
    ASSERT_EQ(Windows(l.Window).size(), 1);
    QWidget* w = Windows(l.Window).front();
    EXPECT_EQ(w->windowType(), Qt::Tool);
    EXPECT_EQ(w->parentWidget(), main);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), main->windowHandle());
    delete main;
    EXPECT_TRUE(Windows(l.Window).isEmpty());
    p->Info.HostControl = nullptr;
    destroy(p);
    FreeDllHandle(&lib);
}
