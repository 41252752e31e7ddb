// The display-unit page: its entry object, the write loop against a recorded write closure, the
// project settings and the format editor's entries and offsets.
#include "AddressRoom.h"
#include "ClsInterface.h"
#include "FormQPXSet.h"
#include "FormSetFormat.h"
#include "RightClickMenu.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <thread>

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <vector>

namespace qpx {
extern const TPinzLibraryInfo kLibrary;
}

using namespace qpx;
using screentest::TFakeDAQTree;
using screentest::TFakeUnit;
using vqxtest::WaitFor;

namespace {

void Shot(QWidget* w, const char* name)
{
    const QString dir = QString(VQX_BIN_DIR) + "/../tests/screenshots";
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
}

// The device unit's side of a page: the write closure, its answers, the owner notify.
struct TUnitSide {
    enum Answer { Ok, Fail, Silent, NotQueued, Held };
    std::mutex Lock;
    std::vector<std::vector<uint8_t>> Writes;
    std::vector<int> Slaves, Kinds, Registers;
    std::vector<TIOWriteDone> Pending;  // results held back in mode Held, in write order
    Answer Mode = Ok;
    int Notified = 0;
    int NotifiedState = 0;
    int Address = 7;
    int TimeoutMs = 1000;  // the master's "Timeout" row
    TTagedRUIPin Tag;
    int Closed = 0;
    int HostClosed = 0;

    int Write(TIOList* point, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType, int address)
    {
        Answer mode;
        {
            std::lock_guard<std::mutex> hold(Lock);
            EXPECT_EQ(point, nullptr);
            Writes.emplace_back(data, data + length);
            Slaves.push_back(slave);
            Kinds.push_back(objType);
            Registers.push_back(address);
            mode = Mode;
            if (mode == Held)
                Pending.push_back(done);
        }
        if (mode == NotQueued)
            return 0;
        if (mode == Ok)
            done(1);
        else if (mode == Fail)
            std::thread([done] { done(0); }).join();  // failures come from the communication thread
        return 1;
    }
    void Check(int state, const std::string& model, int, int)
    {
        ++Notified;
        NotifiedState = state;
        EXPECT_EQ(model, "");
    }
    int MasterTimeout() { return TimeoutMs; }
    void OnClose(void*, int) { ++Closed; }
    void OnHostClose(void*, int) { ++HostClosed; }
    int WriteCount()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return static_cast<int>(Writes.size());
    }
    void SetMode(Answer a)
    {
        std::lock_guard<std::mutex> hold(Lock);
        Mode = a;
    }
};

class QPXPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pinz = PinzCreate<TPinzVqx>(qpx::kLibrary, qApp, nullptr, tntStandAlone, false, nullptr);
        ASSERT_NE(Pinz, nullptr);
        Entry = static_cast<ClsInterface*>(Pinz->Entry());
        Unit.Tag.Pinz = Pinz;
        Unit.Tag.OwnerList = &Unit.Address;
        Unit.Tag.OnClose = TCloseEvent::Of<&TUnitSide::OnClose>(&Unit);
    }
    void TearDown() override { delete Pinz; }

    // What the Modbus device sends right after loading the page.
    void Load(const char* retry)
    {
        TIOWriteEvent write = TIOWriteEvent::Of<&TUnitSide::Write>(&Unit);
        TCheckResultEvent check = TCheckResultEvent::Of<&TUnitSide::Check>(&Unit);
        TMasterTimeoutQuery timeout = TMasterTimeoutQuery::Of<&TUnitSide::MasterTimeout>(&Unit);
        SendPinDevice(Pinz, PD_SET_IO_TREE, 0, 0, {}, static_cast<IDAQTree*>(&Tree));
        SendPinDevice(Pinz, PD_SET_OWNER, 0, 0, {}, &Unit.Tag);
        SendPinDevice(Pinz, PD_SET_WRITE_EVENT, reinterpret_cast<intptr_t>(retry), reinterpret_cast<intptr_t>(&timeout),
                      {}, &write);
        SendPinDevice(Pinz, PD_SET_OWNER_EVENT, 0, 0, {}, &check);
        void* window = nullptr;
        ASSERT_TRUE(Pinz->Connect(&window));
        ASSERT_EQ(window, static_cast<TFormRUI*>(View()));
    }
    // A new page for a case of a table: the master's 30 ms and a 10 ms margin bound the wait for
    // each result, one write every 50 ms, the unit answering as asked.
    void Fresh(const char* retry, TUnitSide::Answer answer)
    {
        TearDown();
        SetUp();
        Unit.Notified = 0;
        {
            std::lock_guard<std::mutex> hold(Unit.Lock);
            Unit.Writes.clear();
        }
        Unit.TimeoutMs = 30;
        Load(retry);
        View()->WriteMarginMs = 10;
        Editor()->SetUpdateInterval(50);
        Unit.SetMode(answer);
    }
    TfrmQPXSet* View() { return Entry->View; }
    TfrmSetFormat* Editor() { return View()->Editor; }
    void Drop(std::vector<TIONodeData*> tags)
    {
        Tree.Selection = tags;
        ASSERT_TRUE(View()->DropTags(&Tree));
    }

    TPinzVqx* Pinz = nullptr;
    ClsInterface* Entry = nullptr;
    TUnitSide Unit;
    TFakeDAQTree Tree;
    TFakeUnit Meter{"Maker", "QPX-24", "7"};
};

}  // namespace

// The page opened in a process whose address space has no room for its write thread's stack.
class QPXPageWithoutThreads : public QPXPage {
protected:
    void SetUp() override {}
    void TearDown() override
    {
        if (Pinz)
            QPXPage::TearDown();
    }
};

// A page whose write thread cannot start opens without an exception, stays editable, and refuses
// the start (the unit hears false) instead of pretending to write; once there is room again, the
// next start writes. Run by the case below, in a process of its own whose first thread this is
// (no stack of an ended thread is kept for reuse).
TEST_F(QPXPageWithoutThreads, DISABLED_OpensAndRefusesTheStartWithoutItsThread)
{
    {
        // 4 MB more than is mapped: the page's widgets fit, its thread's 8 MB stack does not.
        const vqxtest::TAddressGrowthLimit limit(4LL << 20);
        ASSERT_TRUE(limit.Set);
        EXPECT_NO_THROW(QPXPage::SetUp());
        ASSERT_NE(Pinz, nullptr);
        ASSERT_NE(View(), nullptr);
        EXPECT_NO_THROW(Load("3"));
        Editor()->SetDigit(7);
        Editor()->SetUpdateInterval(50);
        Editor()->AddEntry(nullptr, etUser, 0, "12", nullptr, 2, 1);
        EXPECT_EQ(Editor()->EntryCount(), 1);
        bool started = true;
        EXPECT_NO_THROW(started = Pinz->DAQRun(TDaqRunType(1)));
        EXPECT_FALSE(started);
        EXPECT_FALSE(View()->Running);
    }
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() >= 1; }));
    Pinz->DAQStop(TDaqRunType(1));
    std::lock_guard<std::mutex> hold(Unit.Lock);
    EXPECT_EQ(Unit.Writes[0], (std::vector<uint8_t>{0x01, 0x02, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}));
}

TEST(QPXPageThreads, APageWhoseThreadCannotStartOpensAndRefusesTheStart)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer cannot run under an address-space limit; the AddressSanitizer build runs this";
#endif
#endif
    VQX_EXPECT_CASE_PASSES("QPXPageWithoutThreads.DISABLED_OpensAndRefusesTheStartWithoutItsThread", {}, 300);
}

TEST_F(QPXPage, IdentityRowsAndCaption)
{
    EXPECT_EQ(Pinz->Info.Type, 1022);
    EXPECT_STREQ(Pinz->GetName(), "QPX");
    ASSERT_EQ(Pinz->PropList->Count, 10);
    EXPECT_STREQ(Pinz->PropList->Items[TfrmQPXSet::kRowDigit]->Name, "Digit Num");
    EXPECT_STREQ(Pinz->PropList->Items[TfrmQPXSet::kRowBottomColor + 2]->Value, "clLime");
    Load("3");
    EXPECT_EQ(View()->GetCaption(), "QPX #7");
    TPropValue* name = Pinz->PropList->Items[ROW_NAME];
    name->SetValue("Line 1");
    EXPECT_EQ(Pinz->Entry()->PropertyChange(name, ROW_NAME, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(View()->GetCaption(), "Line 1");
    // The digit row goes through the editor's box and its range.
    TPropValue* digit = Pinz->PropList->Items[TfrmQPXSet::kRowDigit];
    digit->SetValue("30");
    Pinz->Entry()->PropertyChange(digit, TfrmQPXSet::kRowDigit, pctEdit, nullptr);
    EXPECT_EQ(Editor()->Digit(), 24);
    digit->SetValue("x");
    Pinz->Entry()->PropertyChange(digit, TfrmQPXSet::kRowDigit, pctEdit, nullptr);
    EXPECT_EQ(Editor()->Digit(), 24);  // 500 limited to the range
    TPropValue* colour = Pinz->PropList->Items[TfrmQPXSet::kRowBottomColor];
    colour->ItemIndex = 1;  // "Edit..."
    EXPECT_EQ(Pinz->Entry()->PropertyChange(colour, TfrmQPXSet::kRowBottomColor, pctSelect, nullptr), pcrColorDialog);
    EXPECT_EQ(colour->ItemIndex, -1);
    colour->SetValue("clRed");
    EXPECT_EQ(Pinz->Entry()->PropertyChange(colour, TfrmQPXSet::kRowBottomColor, pctDialog, nullptr), pcrOk);
    EXPECT_EQ(View()->ledLabelQPX->Background(), QColor(255, 0, 0));
    TPinDevice menu = SendPinDevice(Pinz, PD_GET_POPUP_MENU, 0, 0, {}, this);
    EXPECT_EQ(menu.Data, nullptr);
}

TEST_F(QPXPage, WritesTheLineFromRegisterOneOncePerInterval)
{
    Load("3");
    Editor()->SetDigit(7);
    Editor()->SetUpdateInterval(50);
    Editor()->AddEntry(nullptr, etUser, 0, "12", nullptr, 2, 1);
    EXPECT_FALSE(Pinz->DAQRun(TDaqRunType(0)));
    EXPECT_FALSE(View()->Running);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));  // a second start changes nothing
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() >= 3; }));
    Pinz->DAQStop(TDaqRunType(1));
    std::lock_guard<std::mutex> hold(Unit.Lock);
    EXPECT_EQ(Unit.Writes[0], (std::vector<uint8_t>{0x01, 0x02, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}));
    EXPECT_EQ(Unit.Slaves[0], 7);
    EXPECT_EQ(Unit.Kinds[0], 2);
    EXPECT_EQ(Unit.Registers[0], 1);
    ASSERT_TRUE(WaitFor([&] { return View()->ledLabelQPX->Text().substr(0, 2) == "12"; }));
}

TEST_F(QPXPage, FailuresAgainstTheRetrySetting)
{
    // The wait for a result: the master's 30 ms for each attempt and 10 ms more.
    struct Case {
        const char* retry;
        TUnitSide::Answer answer;
        bool stops;
        int bound;
    } cases[] = {
        {"3", TUnitSide::Fail, true, 100},
        {"", TUnitSide::Fail, true, 100},           // no number: 3
        {"3", TUnitSide::NotQueued, true, 100},     // a write the device did not queue fails as well
        {"3", TUnitSide::Silent, true, 100},        // no result in time fails as well
        {"-1", TUnitSide::Fail, false, 40},
        {"-1", TUnitSide::Silent, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.retry) + " " + std::to_string(c.answer));
        Fresh(c.retry, c.answer);
        ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
        EXPECT_EQ(View()->WriteWaitMs(), c.bound);
        if (c.stops) {
            ASSERT_TRUE(WaitFor([&] { return !View()->Running; }));
            EXPECT_EQ(Unit.WriteCount(), 3);
            EXPECT_EQ(Unit.Notified, 1);
            EXPECT_EQ(Unit.NotifiedState, -1);
            EXPECT_FALSE(View()->ConnectedMark);
        } else {
            ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() >= 5; }));
            EXPECT_TRUE(View()->Running);
            EXPECT_EQ(Unit.Notified, 0);
            Pinz->DAQStop(TDaqRunType(1));
        }
    }
}

// The failures are counted on the main thread. One that is busy for longer than the wait bound
// still gets to count the third failure before the unit sees another write.
TEST_F(QPXPage, NoWriteAfterTheLimitWhileTheMainThreadIsBusy)
{
    for (TUnitSide::Answer answer : {TUnitSide::Fail, TUnitSide::NotQueued, TUnitSide::Silent}) {
        SCOPED_TRACE(answer);
        Fresh("3", answer);
        ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
        ASSERT_EQ(View()->WriteWaitMs(), 100);
        // No events meanwhile: the first write is out, then the main thread stays busy for many
        // times the wait bound, time in which a page that did not wait for the count would write
        // again.
        ASSERT_TRUE(vqx::WaitUntil([&] { return Unit.WriteCount() >= 1; }, 60000));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(WaitFor([&] { return !View()->Running; }));
        vqxtest::RunPosted();
        EXPECT_EQ(Unit.WriteCount(), 3);
        EXPECT_EQ(Unit.Notified, 1);
    }
}

TEST(QPXWriteWait, TheMastersTimeoutForEachAttemptAndTheMargin)
{
    struct Case {
        int timeoutMs, retry, marginMs, bound;
    } cases[] = {
        {1000, 3, 1000, 4000},
        {300, 3, 1000, 1900},
        {300, -1, 1000, 1300},  // never giving up still waits for one attempt
        {300, 0, 1000, 1300},
        {0, 3, 0, 3},           // a time-out of nothing still waits a little
        {2000000000, 1000, 1000, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeoutMs) + " x " + std::to_string(c.retry));
        EXPECT_EQ(TfrmQPXSet::WriteWait(c.timeoutMs, c.retry, c.marginMs), c.bound);
    }
}

// Without the master's time-out handed over, the page bounds its wait by the master's default.
TEST_F(QPXPage, WithoutTheMastersTimeoutTheDefaultBoundsTheWait)
{
    TIOWriteEvent write = TIOWriteEvent::Of<&TUnitSide::Write>(&Unit);
    SendPinDevice(Pinz, PD_SET_OWNER, 0, 0, {}, &Unit.Tag);
    SendPinDevice(Pinz, PD_SET_WRITE_EVENT, reinterpret_cast<intptr_t>("2"), 0, {}, &write);
    ASSERT_TRUE(Pinz->Connect(nullptr));
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    EXPECT_EQ(View()->WriteWaitMs(), 2 * vqx::kDefaultMasterTimeoutMs + TfrmQPXSet::kWriteMarginMs);
    Pinz->DAQStop(TDaqRunType(1));
}

// Each write's result is the test's to give, once it has seen the write: two failures, a success,
// two failures again, whatever the machine's pace between the writes.
TEST_F(QPXPage, SuccessInBetweenSetsTheCountBack)
{
    Unit.TimeoutMs = 60000;  // the page's own bound never ends a write here
    Load("3");
    Editor()->SetUpdateInterval(50);
    Unit.SetMode(TUnitSide::Held);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    struct Step {
        int result, failCount;
    } steps[] = {{0, 1}, {0, 2}, {1, 0}, {0, 1}, {0, 2}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() == int(i) + 1; }));
        TIOWriteDone done;
        {
            std::lock_guard<std::mutex> hold(Unit.Lock);
            ASSERT_EQ(Unit.Pending.size(), i + 1);
            done = Unit.Pending[i];
        }
        std::thread([&] { done(steps[i].result); }).join();  // results come from the communication thread
        ASSERT_TRUE(WaitFor([&] { return View()->FailCount() == steps[i].failCount; }));
    }
    // Two failures in a row are below the limit of three: the page goes on.
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() == 6; }));
    EXPECT_TRUE(View()->Running);
    EXPECT_EQ(Unit.Notified, 0);
    Pinz->DAQStop(TDaqRunType(1));
}

TEST_F(QPXPage, StopDuringAWriteFreesTheLoop)
{
    Load("3");
    Editor()->SetUpdateInterval(50);
    Unit.SetMode(TUnitSide::Silent);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() == 1; }));
    Pinz->DAQStop(TDaqRunType(1));
    EXPECT_FALSE(View()->Running);
    // A new start clears the count and writes again at once.
    Unit.SetMode(TUnitSide::Ok);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() >= 2; }, 60000));
    EXPECT_EQ(View()->FailCount(), 0);
    Pinz->DAQStop(TDaqRunType(1));
}

// A write ended without its result (here by a stop); its result comes late, while the next
// write waits for its own: it is not taken for the next write's outcome.
TEST_F(QPXPage, ALateResultIsNotCountedAgainstTheNextWrite)
{
    Unit.TimeoutMs = 60000;  // the page's own bound never ends a write here
    Load("-1");
    Editor()->SetUpdateInterval(50);
    Unit.SetMode(TUnitSide::Held);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() == 1; }));
    Pinz->DAQStop(TDaqRunType(1));
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    ASSERT_TRUE(WaitFor([&] { return Unit.WriteCount() == 2; }));
    std::vector<TIOWriteDone> held;
    {
        std::lock_guard<std::mutex> hold(Unit.Lock);
        held = Unit.Pending;
    }
    ASSERT_EQ(held.size(), 2u);
    std::thread([&] { held[0](0); }).join();  // the first write's late failure
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(View()->FailCount(), 0);
    EXPECT_EQ(Unit.WriteCount(), 2) << "the second write still waits for its own result";
    std::thread([&] { held[1](0); }).join();
    ASSERT_TRUE(WaitFor([&] { return View()->FailCount() == 1; }));
    Pinz->DAQStop(TDaqRunType(1));
    // A result for a page that has gone is dropped.
    TearDown();
    held[1](1);
    SetUp();
}

TEST_F(QPXPage, StartWithoutWriteClosureWritesNothingAndEmptySwitchingListStaysStill)
{
    void* window = nullptr;
    ASSERT_TRUE(Pinz->Connect(&window));
    Editor()->SetUpdateInterval(50);
    Editor()->SetShowMode(1);
    Editor()->SetSwitchInterval(500);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    vqxtest::WaitFor([] { return false; }, 600);
    EXPECT_EQ(View()->PageIndex(), 0);
    EXPECT_TRUE(View()->Running);
    Pinz->DAQStop(TDaqRunType(1));
}

TEST_F(QPXPage, CloseTellsBothOwnersAndKeepsTheWindow)
{
    Load("3");
    TCloseEvent hostClose = TCloseEvent::Of<&TUnitSide::OnHostClose>(&Unit);
    TPinDevice d = SendPinDevice(Pinz, PD_SET_CLOSE_EVENT, 0, 0, {}, &hostClose);
    EXPECT_EQ(d.Data, static_cast<TFormRUI*>(View()));
    QWidget workspace;
    workspace.resize(900, 300);
    View()->setParent(&workspace);
    workspace.show();
    View()->show();
    View()->CaptionBar()->findChild<QToolButton*>("btnClose")->click();
    EXPECT_EQ(Unit.Closed, 1);
    EXPECT_EQ(Unit.HostClosed, 1);
    EXPECT_TRUE(Entry->View);
    View()->setParent(nullptr);
}

// A right click on the page's display and around it opens the page's own menu in a workspace
// that has a menu of its own for right clicks that reach it; outside the page, the workspace's.
TEST_F(QPXPage, ARightClickOpensThePagesOwnMenu)
{
    Load("3");
    QWidget workspace;
    workspace.resize(900, 400);
    vqxtest::TOuterMenu outer(&workspace);
    View()->setParent(&workspace);
    View()->setGeometry(10, 10, 500, 200);
    workspace.show();
    View()->show();
    QApplication::processEvents();
    QWidget* display = View()->ledLabelQPX;
    QWidget* around = View()->LMDScrollBox1->viewport();
    const struct {
        const char* Name;
        QWidget* Target;
        QPoint At;
        const char* First;
    } cases[] = {
        {"the display", display, QPoint(display->width() / 2, display->height() / 2), "Set Config"},
        {"around the display", around, QPoint(around->width() - 3, around->height() - 3), "Set Config"},
        {"the workspace", &workspace, QPoint(880, 380), vqxtest::TOuterMenu::kEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(vqxtest::RightClickMenu(c.Target, c.At).First.toStdString(), c.First);
    }
    View()->setParent(nullptr);
}

TEST_F(QPXPage, SettingsAreStoredThenApplied)
{
    Load("3");
    TIONodeData* t1 = Meter.AddTag("Volt", 3);
    TIONodeData* t2 = Meter.AddTag("Amp", 4);
    Tree.StandardTags = {t1, t2};
    Drop({t1, t2});
    Editor()->AddEntry(nullptr, etUser, 0, "AB", nullptr, 2, 0);
    Editor()->SetDigit(24);
    Editor()->SetCell(20, skUnit, 5);
    Editor()->SetShape(slH, 1);
    View()->SetCaption("Saved");
    pugi::xml_document doc;
    TXmlNode e = doc.append_child("RUI");
    Pinz->WriteConfig(e);
    EXPECT_STREQ(e.attribute("ID").value(), "1022");
    EXPECT_EQ(e.child("DAQList").select_nodes("DAQ").size(), 3u);
    EXPECT_STREQ(e.child("QPXTYPE").child("_20").attribute("TYPE").value(), "5");
    EXPECT_FALSE(e.child("QPXTYPE").child("_19").attribute("TYPE"));

    // A fresh page whose device lost its second tag.
    TearDown();
    SetUp();
    Load("3");
    Tree.StandardTags = {t1};
    Pinz->ReadConfig(TXmlNode(), TPinReadType(1));  // nothing stored yet: nothing read
    EXPECT_EQ(Editor()->EntryCount(), 0);
    Pinz->ReadConfig(e, TPinReadType(0));
    EXPECT_EQ(Editor()->EntryCount(), 0);  // stored only
    doc.reset();                            // the caller's element may go away
    Pinz->ReadConfig(TXmlNode(), TPinReadType(1));
    ASSERT_EQ(Editor()->EntryCount(), 2);
    EXPECT_EQ(Editor()->Entry(0)->Link->Node, t1);
    EXPECT_EQ(Editor()->Entry(1)->Type, etUser);
    EXPECT_EQ(Editor()->Entry(1)->UserText, "AB");
    EXPECT_EQ(Editor()->Entry(1)->Offset, 5);
    EXPECT_EQ(View()->GetCaption(), "Saved");
    EXPECT_EQ(Editor()->Digit(), 24);
    EXPECT_EQ(View()->ledLabelQPX->Text(), std::string(24, ' '));
    EXPECT_EQ(Editor()->Format.Cells[20].Kind, skUnit);
    EXPECT_EQ(Editor()->Format.Cells[20].UnitCode, 5);
    EXPECT_EQ(Editor()->Format.Shapes[slH], 1);
    EXPECT_STREQ(Pinz->PropList->Items[TfrmQPXSet::kRowDigit]->Value, "24");
    View()->resize(700, 160);
    View()->ledLabelQPX->SetText("  12.5 AB  V");
    Shot(View(), "qpx_page");
}

// The stored window state: 1 is a minimised window, kept as such when stored again.
TEST_F(QPXPage, AStoredMinimisedWindowOpensMinimised)
{
    Load("3");
    pugi::xml_document doc;
    TXmlNode e = doc.append_child("RUI");
    Pinz->WriteConfig(e);
    EXPECT_STREQ(e.child("Align").text().get(), "0");
    e.child("Align").text().set("1");
    TearDown();
    SetUp();
    Load("3");
    Pinz->ReadConfig(e, TPinReadType(0));
    Pinz->ReadConfig(TXmlNode(), TPinReadType(1));
    EXPECT_TRUE(View()->isMinimized());
    pugi::xml_document again;
    TXmlNode stored = again.append_child("RUI");
    Pinz->WriteConfig(stored);
    EXPECT_STREQ(stored.child("Align").text().get(), "1");
}

TEST_F(QPXPage, DropsAndOffsets)
{
    Load("3");
    TIONodeData* a = Meter.AddTag("A", 1);
    TIONodeData* b = Meter.AddTag("B", 2);
    TIONodeData* c = Meter.AddTag("C", 3);
    TIONodeData* video = Meter.AddTag("V", 4, 5);
    Tree.StandardTags = {a, b, c, video};
    // A group replaces the walk by its tags; video tags are passed over.
    Drop({&Tree.Standard});
    ASSERT_EQ(Editor()->EntryCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Editor()->Entry(i)->Offset, 5 * i);
        EXPECT_EQ(Editor()->Entry(i)->Width, 5);
        EXPECT_EQ(Editor()->Entry(i)->Align, 1);
    }
    // A tag with a link is not taken twice; once its entry is deleted it can be dropped again.
    Drop({a});
    EXPECT_EQ(Editor()->EntryCount(), 3);
    Editor()->DeleteRow(0);
    EXPECT_EQ(View()->Links.size(), 2u);
    Drop({a});
    EXPECT_EQ(Editor()->EntryCount(), 3);
    // Removal from the DAQ list takes the entries and the link.
    SendPinzCode(Pinz, SP_IO_DELETED, b);
    EXPECT_EQ(Editor()->EntryCount(), 2);
    EXPECT_EQ(View()->Links.size(), 2u);
    // Another source is refused, and so is any drop while running.
    TFakeDAQTree other;
    other.Tag = 5;
    other.Selection = {c};
    EXPECT_FALSE(View()->DropTags(&other));

    Editor()->ClearEntries();
    Editor()->SetCell(2, skUnit, 1);
    Editor()->SetCell(3, skUnit, 1);
    Editor()->AddEntry(nullptr, etUser, 0, "x", nullptr, 4, 1);
    Editor()->AddEntry(nullptr, etUser, 0, "y", nullptr, 1, 1);
    Editor()->UpdateOffsets();
    EXPECT_EQ(Editor()->Entry(0)->Offset, 0);
    EXPECT_EQ(Editor()->Entry(1)->Offset, 6);
    EXPECT_EQ(Editor()->NextOffset(), 7);

    TLinkUser* time = Editor()->AddDateTime(13);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->Width, 11);
    Editor()->SetDateTimeFormat(Editor()->EntryCount() - 1, 7);
    EXPECT_EQ(time->Width, 5);
    Editor()->SetDateTimeFormat(Editor()->EntryCount() - 1, 13);
    EXPECT_EQ(time->Width, 11);
    Editor()->SelectRow(1);
    emit Editor()->edSource->textEdited("12.5");
    EXPECT_EQ(Editor()->seNum->value(), 3);

    // Marking positions 4 to 7 as unit lamps sets the code on the last one only.
    Editor()->MarkPositions(3, 6);
    Editor()->SetMarkedKind(skUnit, 2);
    for (int i = 3; i <= 6; ++i)
        EXPECT_EQ(Editor()->Format.Cells[i].Kind, skUnit) << i;
    EXPECT_EQ(Editor()->Format.Cells[6].UnitCode, 2);
    EXPECT_EQ(Editor()->Format.Cells[5].UnitCode, 0);

    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    Tree.Selection = {c};
    EXPECT_FALSE(View()->DropTags(&Tree));
    EXPECT_FALSE(Editor()->btnAddUser->isEnabled());
    Pinz->DAQStop(TDaqRunType(1));
    EXPECT_TRUE(Editor()->btnAddUser->isEnabled());

    Editor()->show();
    Editor()->SelectRow(0);
    Shot(Editor(), "qpx_format_editor");
    Editor()->hide();
}

TEST(QPXFormat, RowColoursRepeatAfterTheNinth)
{
    EXPECT_EQ(TfrmSetFormat::RowColor(0), 0x00FF00u);
    EXPECT_EQ(TfrmSetFormat::RowColor(8), 0x00FFFFu);
    EXPECT_EQ(TfrmSetFormat::RowColor(9), TfrmSetFormat::RowColor(0));
    EXPECT_EQ(TfrmSetFormat::RowColor(20), TfrmSetFormat::RowColor(2));
}

TEST_F(QPXPage, ShortLanguageSectionKeepsTheBuiltInCaptions)
{
    pugi::xml_document doc;
    TXmlNode rui = doc.append_child("RUI");
    TXmlNode s = rui.append_child("_1022");
    s.append_child("t0").text().set("Allgemein");
    s.append_child("t1").text().set("Titel");
    SendPinDevice(Pinz, PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_STREQ(Pinz->PropList->Items[0]->Name, "Allgemein");
    EXPECT_STREQ(Pinz->PropList->Items[TfrmQPXSet::kRowDigit]->Name, "Digit Num");
    EXPECT_EQ(Editor()->btnSave->text(), "Save");
    doc.reset();
    ASSERT_TRUE(doc.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/Korean.lang").c_str()));
    TXmlNode ko = doc.document_element().child("RUI");
    ASSERT_TRUE(ko.child("_1022"));
    EXPECT_EQ(std::distance(ko.child("_1022").begin(), ko.child("_1022").end()), 50);
    SendPinDevice(Pinz, PD_CHANGE_LANGUAGE, 0, 0, {}, ko.internal_object());
    EXPECT_EQ(Editor()->btnSave->text(), QString::fromUtf8("저장"));
}
