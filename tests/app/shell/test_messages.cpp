// The message panel: parsing, look, hold, filters, export, the line limit and threads.
#include "AppTestSupport.h"
#include "Formmessages.h"
#include "Formmsg.h"
#include "FullDisk.h"
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <atomic>
#include <memory>
#include <new>
#include <thread>

using namespace vqx::app;

// A field is taken only when a bar closes it. So "abc|T|X" keeps its tag but gets an empty text,
// and a level that is not a number becomes 0 without spoiling the fields behind it.
TEST(MessagesTest, ParsesThreePartsClosedByBars)
{
    struct Case {
        const char* Line;
        int Level;
        const char* Tag;
        const char* Text;
    };
    // The bare "3" yields level 0 rather than 3, because no bar closes the number. Nothing clamps
    // the level either: -1 comes through unchanged, so code that uses it as an index has to check
    // the range itself.
    const Case cases[] = {
        {"2|T|X|", 2, "T", "X"},
        {"abc|T|X", 0, "T", ""},  // not a number; the text's closing bar is missing
        {"4||Port closed|", 4, "", "Port closed"},
        {"1|a|b|c|", 1, "a", "b"},  // a bar inside the text cuts it
        {"", 0, "", ""},
        {"3", 0, "", ""},
        {"-1|t|x|", -1, "t", "x"},
    };
    for (const Case& c : cases) {
        const TLinkMsg m = ParseStatusMessage(c.Line);
        EXPECT_EQ(m.Level, c.Level) << c.Line;
        EXPECT_EQ(m.Tag, c.Tag) << c.Line;
        EXPECT_EQ(m.Text, c.Text) << c.Line;
    }
}

class MessagePanelTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so rows, ticks and filter text do not carry over.
    // Tests that make their own panel do not get this call and must make it themselves where they
    // need it.
    void SetUp() override { panel.TimerInitTimer(); }
    TfrmMessages panel;
};

TEST_F(MessagePanelTest, RowsShowLevelNameTimeAndColourByLevel)
{
    struct Case {
        const char* Line;
        const char* Name;
        QColor Colour;
    };
    // Level 9 has no name, yet its row is still added, with an empty name and the default black.
    // Only 3 and 4 change the colour.
    const Case cases[] = {{"0|a|x|", "All", Qt::black},   {"1|a|x|", "debug", Qt::black},
                          {"2|a|x|", "info", Qt::black},  {"3|a|x|", "warn", Qt::magenta},
                          {"4|a|x|", "error", Qt::red},   {"9|a|x|", "", Qt::black}};
    for (const Case& c : cases)
        panel.AddMessage(c.Line);
    // This has to stop the test on a mismatch, since the loop below dereferences Row(i) for all
    // six indexes.
    ASSERT_EQ(panel.RowCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(cases[i].Line);
        QTreeWidgetItem* row = panel.Row(i);
        EXPECT_EQ(row->text(0), cases[i].Name);
        EXPECT_EQ(row->foreground(3).color(), cases[i].Colour);
        EXPECT_EQ(row->background(0).color(), QColor(225, 240, 255));
        EXPECT_EQ(row->background(2).color(), QColor(225, 240, 255));
        // The time is taken when the row is added, so only its shape can be checked: two digit
        // pairs, then hours, minutes, seconds and three more digits, all behind colons.
        EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$").match(row->text(1)).hasMatch())
            << row->text(1).toStdString();
    }
}

// Three messages go in and two rows come out. If hold merely delayed messages, releasing it would
// bring "held" back and row 1 would not be "after".
TEST_F(MessagePanelTest, HoldDropsMessagesForGood)
{
    auto* hold = panel.findChild<QToolButton*>("btnHold");
    ASSERT_NE(hold, nullptr);
    panel.AddMessage("2|a|before|");
    hold->setChecked(true);
    panel.AddMessage("2|a|held|");
    hold->setChecked(false);
    panel.AddMessage("2|a|after|");
    ASSERT_EQ(panel.RowCount(), 2);
    EXPECT_EQ(panel.Row(1)->text(3), "after");
}

TEST_F(MessagePanelTest, LevelAndTextFilters)
{
    // "all" ticks and clears every level.
    for (bool on : {false, true}) {
        // Index 0 is the "all" item, with levels 1 to 4 behind it. Clearing comes first, so the
        // second pass has to set every tick again and cannot succeed on ticks left from the start.
        panel.SetLevelChecked(0, on);
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(panel.LevelChecked(i), on);
    }
    panel.AddMessage("1|dev|debug one|");
    panel.AddMessage("2|dev|info one|");
    // Clearing all and then ticking 2 to 4 leaves only debug off. The level filter acts on both
    // the row already there and, further down, on a debug row added afterwards.
    panel.SetLevelChecked(0, false);
    for (int i = 2; i <= 4; ++i)
        panel.SetLevelChecked(i, true);
    EXPECT_FALSE(panel.RowVisible(0));
    EXPECT_TRUE(panel.RowVisible(1));
    panel.AddMessage("1|dev|debug two|");
    EXPECT_FALSE(panel.RowVisible(2));

    // A change of the text filters the rows already present: "info one" with the tag "dev" holds
    // no "pump", so row 1 is hidden.
    panel.findChild<QLineEdit*>("Edit1")->setText("pump");
    EXPECT_FALSE(panel.RowVisible(1));
    panel.AddMessage("2|dev|info two|");  // the text filter is not applied to new rows
    EXPECT_TRUE(panel.RowVisible(3));
    panel.AddMessage("2|pump|tagged|");
    // Row 4 was added after the filter text was typed and has not been tested against it.
    // QLineEdit reports no change when the same text is set again, so the text goes through empty
    // first to make the filter run over all five rows.
    panel.findChild<QLineEdit*>("Edit1")->setText("");
    panel.findChild<QLineEdit*>("Edit1")->setText("pump");
    EXPECT_TRUE(panel.RowVisible(4));  // found in the tag
    EXPECT_FALSE(panel.RowVisible(3));
    EXPECT_FALSE(panel.RowVisible(2));  // level filter still applies
}

TEST_F(MessagePanelTest, SaveWritesHiddenRowsToo)
{
    panel.AddMessage("1|a|hidden row|");
    panel.AddMessage("4|b|shown row|");
    panel.SetLevelChecked(0, false);
    panel.SetLevelChecked(4, true);
    ASSERT_FALSE(panel.RowVisible(0));
    apptest::TProgramFolder folder;
    panel.AskSaveFile = [&](auto done) { done(folder.QPath() + "messages.txt"); };
    panel.findChild<QToolButton*>("LMDSpeedButton2")->click();
    // Skipping empty parts drops the piece that a line end after the last row would leave, so the
    // count is that of the rows.
    const QStringList lines = QString::fromUtf8(folder.Read("messages.txt")).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // A line holds level, time, tag and text, parted by tabs. Both ends are checked and the time
    // between them is left out, as it differs on every run.
    EXPECT_TRUE(lines[0].startsWith("debug\t"));
    EXPECT_TRUE(lines[0].endsWith("\ta\thidden row"));
    EXPECT_TRUE(lines[1].endsWith("\tb\tshown row"));
    // A missing folder is not created; the save reports failure through its return value.
    EXPECT_FALSE(panel.SaveToFile(folder.QPath() + "no/such/dir/x.txt"));
}

TEST_F(MessagePanelTest, ClearAsksFirstButThePopupItemDoesNot)
{
    panel.AddMessage("2|a|x|");
    QString asked;
    bool answer = false;
    // The handler reads answer by reference, so changing the variable below turns the same handler
    // from refusing into agreeing.
    panel.ConfirmClear = [&](const QString& text, const QString&, const QString&, auto done) {
        asked = text;
        done(answer);
    };
    panel.findChild<QToolButton*>("btnClear")->click();
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_EQ(panel.RowCount(), 1);
    answer = true;
    panel.findChild<QToolButton*>("btnClear")->click();
    EXPECT_EQ(panel.RowCount(), 0);
    panel.AddMessage("2|a|x|");
    // Emptied so that the last check can tell whether the popup action asked: any question would
    // fill it again.
    asked.clear();
    panel.findChild<QAction*>("ClearAll1")->trigger();
    EXPECT_EQ(panel.RowCount(), 0);
    EXPECT_TRUE(asked.isEmpty());
}

namespace {
// Returns the first visible box, or null if there is none. Hidden boxes are skipped because a
// closed one may still exist until it is deleted. A box left open by one test would be found by
// the next, so tests that open one wait for it to go.
TfrmMsg* OpenMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<TfrmMsg*>(w); box && box->isVisible())
            return box;
    return nullptr;
}
}  // namespace

// An export onto a disk that fills on the way keeps the file that was there and tells the operator.
TEST_F(MessagePanelTest, SaveOntoAFullDiskKeepsTheOldFileAndTellsTheOperator)
{
    // One row's text alone has 43 characters, so the export passes the limit of 16 set below
    // within its first line.
    for (int i = 0; i < 20; ++i)
        panel.AddMessage("2|pump|a message long enough to pass the room left|");
    apptest::TProgramFolder folder;
    const QByteArray old("old\r\nexport");
    folder.Write("messages.txt", old);
    panel.AskSaveFile = [&](auto done) { done(folder.QPath() + "messages.txt"); };
    {
        // The limit lives only in this inner scope, around the click. The checks below then run
        // without it.
        const fixture::TFileSizeLimit full(16);
        panel.findChild<QToolButton*>("LMDSpeedButton2")->click();
    }
    EXPECT_EQ(folder.Read("messages.txt"), old);
    // The trailing wildcard also matches leftovers such as "messages.txt.tmp". Exactly one entry
    // shows that the failed export left no partial file beside the old one.
    EXPECT_EQ(QDir(folder.QPath()).entryList({"messages.txt*"}, QDir::Files | QDir::Hidden),
              QStringList{"messages.txt"});
    // QPointer turns null when the box is deleted, which lets the wait at the end tell real
    // deletion from mere closing.
    QPointer<TfrmMsg> box = OpenMessageBox();
    ASSERT_FALSE(box.isNull()) << "the failed export is not told";
    EXPECT_TRUE(box->findChild<QLabel*>("lbMsg")->text().contains(folder.QPath() + "messages.txt"));
    box->close();
    EXPECT_TRUE(vqxtest::WaitFor([&] { return box.isNull(); }, 60000));
}

TEST_F(MessagePanelTest, ClearAsksWithTheSystemsOwnMessageBox)
{
    panel.AddMessage("2|a|x|");
    // The box opens and the click returns; nothing is cleared before the answer.
    panel.findChild<QToolButton*>("btnClear")->click();
    TfrmMsg* box = OpenMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->ButtonMode(), 1);
    EXPECT_EQ(panel.RowCount(), 1);
    // ConfirmClear is not replaced here, so the panel's own question is used. The rows survive the
    // return of btnOkClick() and go during the wait below, so callers must not expect an empty
    // panel right after the click.
    box->btnOkClick();
    EXPECT_EQ(panel.RowCount(), 1) << "cleared inside the box's own click";
    EXPECT_TRUE(vqxtest::WaitFor([&] { return panel.RowCount() == 0; }, 60000)) << "cleared once the box has closed";
    // The result is not checked; this wait lets the box go before the next test calls
    // OpenMessageBox().
    vqxtest::WaitFor([] { return OpenMessageBox() == nullptr; }, 60000);
}

TEST_F(MessagePanelTest, ClearBoxOfAGonePanelClosesAndAnswersNobody)
{
    // Made on the heap so that it can be deleted while its box is still open; the fixture's own
    // panel takes no part.
    auto* other = new TfrmMessages;
    other->AddMessage("2|a|x|");
    other->findChild<QToolButton*>("btnClear")->click();
    QPointer<TfrmMsg> box = OpenMessageBox();
    ASSERT_FALSE(box.isNull());
    delete other;
    // Either state is accepted, as the box may be deleted at once or only hidden for now. The null
    // test comes first because the pointer may already be cleared. The wait below then insists on
    // deletion.
    EXPECT_TRUE(box.isNull() || !box->isVisible());
    EXPECT_TRUE(vqxtest::WaitFor([&] { return box.isNull(); }, 60000));
}

TEST_F(MessagePanelTest, TextColumnTakesTheFreeWidthAndTheFiltersFit)
{
    const QString longText = "Unit 12 did not answer: request 0x0003 at 40001 timed out after 1000 ms; the master "
                             "retries 3 times before the unit is marked offline and its tags read invalid";
    struct Case {
        int Width;
        const char* Shot;
    };
    for (const Case c : {Case{520, "message_panel_long_line_narrow.png"}, Case{1200, "message_panel_long_line.png"}}) {
        SCOPED_TRACE(c.Width);
        TfrmMessages p;
        p.TimerInitTimer();
        p.resize(c.Width, 220);
        p.show();
        p.AddMessage("2||Project opened|");
        p.AddMessage(("4|Unit 12|" + longText.toStdString() + "|").c_str());
        p.AddMessage("3|Port COM3|no reply|");
        // Lets pending layout and resize events run before widths are read; without it the columns
        // could still have their old sizes.
        QCoreApplication::processEvents();
        auto* vst = p.findChild<QTreeWidget*>("vst");
        const QHeaderView* h = vst->header();
        // The viewport excludes the frame and any scroll bar, so it is the width the columns
        // really share.
        const int view = vst->viewport()->width();
        // Level, time and tag are as wide as their contents, the text starts in the left half
        // and runs to the right edge.
        EXPECT_LT(h->sectionSize(0), 80);
        EXPECT_LE(h->sectionSize(1), vst->fontMetrics().horizontalAdvance("00-00 00:00:00:000") + 30);
        // In the 520 pixel panel half the view is at most 260, so the fixed 300 is the bound. In
        // the 1200 pixel panel half the view takes over once the view is wider than 600.
        EXPECT_LT(h->sectionViewportPosition(3), std::max(view / 2, 300));
        EXPECT_NEAR(h->sectionViewportPosition(3) + h->sectionSize(3), view, 2);
        // The filters are readable: the level box shows a whole item, the text box has room.
        auto* level = p.findChild<QComboBox*>("cbxLevel");
        EXPECT_GE(level->width(), level->fontMetrics().horizontalAdvance("error") + 20);
        EXPECT_GE(p.findChild<QLineEdit*>("Edit1")->width(), 100);
        // The folder is made first because saving a picture does not create it. Neither result is
        // checked, so a picture that cannot be written does not fail the test.
        QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
        p.grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + c.Shot);
    }
}

TEST(MessagePanelLanguageTest, EveryVisibleTextFollowsTheLanguage)
{
    apptest::TProgramFolder folder;
    folder.AddLanguages();
    TClsLocals locals(folder.Path());
    TfrmMessages p;
    p.TimerInitTimer();
    struct Case {
        const char* Language;
        const char* Title;
        const char* Header3;
        const char* Hold;
        const char* Clear;
        const char* Export;
        const char* FilterAll;
    };
    const Case cases[] = {
        {"Korean", "메시지", "내용", "멈춤", "지우기", "내보내기", "모두"},
        {"English", "Messages", "Text", "Hold", "Clear", "Export", "All"},
    };
    // One panel goes through both languages, so the second pass shows that texts already set are
    // replaced and not just filled in once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Language);
        ASSERT_TRUE(locals.LoadLocal(locals.IndexOfLanguage(c.Language)));
        p.SetLocalText(locals);
        EXPECT_EQ(p.windowTitle(), QString::fromUtf8(c.Title));
        EXPECT_EQ(p.findChild<QTreeWidget*>("vst")->headerItem()->text(3), QString::fromUtf8(c.Header3));
        EXPECT_EQ(p.findChild<QToolButton*>("btnHold")->text(), QString::fromUtf8(c.Hold));
        EXPECT_EQ(p.findChild<QToolButton*>("btnClear")->text(), QString::fromUtf8(c.Clear));
        EXPECT_EQ(p.findChild<QToolButton*>("LMDSpeedButton2")->text(), QString::fromUtf8(c.Export));
        EXPECT_EQ(p.findChild<QComboBox*>("cbxLevel")->itemText(0), QString::fromUtf8(c.FilterAll));
    }
    // Renaming the filter items keeps their ticks and rows keep their level names.
    EXPECT_TRUE(p.LevelChecked(0));
    p.AddMessage("4|a|x|");
    EXPECT_EQ(p.Row(0)->text(0), "error");
    EXPECT_TRUE(p.RowVisible(0));
}

TEST_F(MessagePanelTest, KeepsTheNewestLinesUpToTheLimit)
{
    for (int i = 0; i < TfrmMessages::MaxLines + 3; ++i)
        panel.AddMessage(("2|t|" + std::to_string(i) + "|").c_str());
    ASSERT_EQ(panel.RowCount(), TfrmMessages::MaxLines);
    EXPECT_EQ(panel.Row(0)->text(3), "3");
    EXPECT_EQ(panel.Row(TfrmMessages::MaxLines - 1)->text(3), QString::number(TfrmMessages::MaxLines + 2));
}

namespace {
// Sits between the trace and the panel, notes the thread of each delivery and passes the line on.
// The flag starts true and is only ever set to false, so a single delivery on a wrong thread is
// remembered. It is atomic because such a delivery would write it from that other thread.
struct TThreadProbe {
    TWzTrace::Receiver Target;
    std::atomic<bool> OnMainThread{true};
    static void Receive(void* o, const char* line)
    {
        auto* self = static_cast<TThreadProbe*>(o);
        if (QThread::currentThread() != qApp->thread())
            self->OnMainThread = false;
        self->Target(line);
    }
};
}  // namespace

TEST_F(MessagePanelTest, MessagesFromWorkerThreadsArriveOnTheMainThread)
{
    TThreadProbe probe;
    // Set before any line is sent, since Receive() calls Target without checking it. The probe is
    // also declared before the trace that holds its address, so it outlives it.
    probe.Target = panel.Receiver();
    TWzTrace trace(TWzTrace::Receiver(&TThreadProbe::Receive, &probe));
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            trace.Send(2, "Unit1", ("sample " + std::to_string(i)).c_str());
    });
    // The main thread is blocked here until all 20 sends have returned. Send() therefore must not
    // wait for delivery on the main thread, or the two would wait for each other for good.
    worker.join();
    ASSERT_TRUE(apptest::WaitFor([&] { return panel.RowCount() == 20; }));
    EXPECT_TRUE(probe.OnMainThread);
    EXPECT_EQ(panel.Row(0)->text(2), "Unit1");
    EXPECT_EQ(panel.Row(19)->text(3), "sample 19");  // posting order kept
}

TEST(MessagePanelLifetimeTest, LinesQueuedForAFreedPanelAreDropped)
{
    // The next panel is made exactly where the freed one was, as the allocator may well do.
    struct Destroy {
        // The panel lives in a local buffer, so only its destructor may run; a plain delete would
        // try to free memory that never came from the heap.
        void operator()(TfrmMessages* p) const { p->~TfrmMessages(); }
    };
    // Declared before both panel pointers, so the storage outlives whatever is built in it. The
    // alignment is needed because a plain byte array guarantees none that suits the panel.
    alignas(TfrmMessages) unsigned char place[sizeof(TfrmMessages)];
    std::unique_ptr<TfrmMessages, Destroy> panel(new (place) TfrmMessages);
    TWzTrace trace(panel->Receiver());
    std::atomic<bool> delivered{false};
    // Joining at once keeps the main thread from running its event loop, so the line and the
    // marker are both still queued when the panel is destroyed.
    std::thread([&] {
        trace.Send(2, "", "late");
        // Queued behind the line: once it has run, the line has been handed on too.
        vqx::PostToMainThread([&] { delivered = true; });
    }).join();
    // The old panel must be gone before the next is built, as both use the same bytes. The
    // receiver taken from the old one now refers to an address where a different, living panel
    // stands.
    panel.reset();
    std::unique_ptr<TfrmMessages, Destroy> next(new (place) TfrmMessages);
    // That a line does not arrive cannot be waited for directly, so the wait is for the marker
    // queued behind it. Checking the row count sooner would pass even if the line were still on
    // its way.
    ASSERT_TRUE(apptest::WaitFor([&] { return delivered.load(); }));
    EXPECT_EQ(next->RowCount(), 0) << "the freed panel's line reached the panel at its address";

    // Its own lines still arrive.
    TWzTrace own(next->Receiver());
    std::thread([&] { own.Send(2, "", "own"); }).join();
    ASSERT_TRUE(apptest::WaitFor([&] { return next->RowCount() == 1; }));
    EXPECT_EQ(next->Row(0)->text(3), "own");
}
