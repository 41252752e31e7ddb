// Message box and information form.
#include "Forminfo.h"
#include "Formmsg.h"
#include "PinzVqx.h"

#include "FormsTestUtil.h"
#include "WaitFor.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QWindow>
#include <QTabBar>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Finds a button by object name at any depth below the box, and gives null when there is none of
// that name.
QPushButton* Btn(QWidget* box, const char* name) { return box->findChild<QPushButton*>(name); }

}  // namespace

// Expected left edges for one mode and variant. A lone button is centred: 202 - 43 = 159. The pair
// 111 and 207 leaves a gap of 10 around the centre, and the three at 68, 159 and 250 have gaps of
// 5.
struct PlaceCase {
    int Mode;
    int Variant;
    int OkX, CancelX, ThirdX;  // -1: hidden
};

class MsgButtons : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(MsgButtons, PlacedByModeAndVariant)
{
    const PlaceCase& c = GetParam();
    // The box is never shown. SetButtons places the buttons at once, so their positions can be
    // read straight away.
    TfrmMsg box;
    box.SetButtons(c.Mode, c.Variant);
    auto check = [&](const char* name, int x) {
        QPushButton* b = Btn(&box, name);
        // isHidden is asked, not isVisible, because in a box that isn't on screen no button is
        // visible and the two cases would look the same.
        if (x < 0) {
            EXPECT_TRUE(b->isHidden()) << name;
        } else {
            EXPECT_FALSE(b->isHidden()) << name;
            EXPECT_EQ(b->x(), x) << name;
            EXPECT_EQ(b->y(), 229) << name;
        }
    };
    check("btnOk", c.OkX);
    check("btnCancel", c.CancelX);
    check("btnIgnore", c.ThirdX);
}

// half = 202, buttons 86 wide
INSTANTIATE_TEST_SUITE_P(Table, MsgButtons,
                         ::testing::Values(PlaceCase{0, 0, -1, 159, -1}, PlaceCase{0, 3, -1, 159, -1},
                                           PlaceCase{1, 1, 111, 207, -1}, PlaceCase{1, 0, 159, -1, -1},
                                           PlaceCase{1, 2, 159, -1, -1}, PlaceCase{2, 0, 159, -1, -1},
                                           PlaceCase{2, 2, 159, -1, -1}, PlaceCase{2, 3, 68, 159, 250},
                                           PlaceCase{1, 7, 70, 162, -1}, PlaceCase{2, 1, 70, 162, -1}));

// Expected is the number handed to the callback: 1 for OK, 2 for Cancel and 5 for the third
// button. None of them is 0, which the test uses for "no answer yet".
struct ResultCase {
    const char* Name;
    int Variant;
    const char* Press;  // button name, or "Escape"
    int Expected;
};

class MsgChoice : public ::testing::TestWithParam<ResultCase> {};

TEST_P(MsgChoice, ResultOfTheButtonThatClosedIt)
{
    const ResultCase& c = GetParam();
    // Copied into a string that the handler captures by value, since the handler runs later, once
    // the box is up.
    const std::string press = c.Press;
    // The handler is set up before the box is opened, so it is waiting when the box becomes the
    // modal window.
    WhenModal<TfrmMsg>([press](TfrmMsg* box) {
        if (press == "Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(Btn(box, press.c_str()), Qt::LeftButton);
    });
    int answer = 0;
    OpenMsgChoice("Save the project?", "Yes", "No", c.Variant, 0, "Later", nullptr, [&](int a) { answer = a; });
    // Opening returns at once and the answer comes through the callback later. A caller must not
    // expect a result on the next line.
    EXPECT_EQ(answer, 0) << "the box does not wait";
    ASSERT_TRUE(vqxtest::WaitFor([&] { return answer != 0; })) << c.Name;
    EXPECT_EQ(answer, c.Expected) << c.Name;
}

// Escape gives the same 2 as the Cancel button. The last case repeats Cancel in variant 1, whose
// buttons stand elsewhere, to show that the result depends on the button and not on its place.
INSTANTIATE_TEST_SUITE_P(Table, MsgChoice,
                         ::testing::Values(ResultCase{"ok", 3, "btnOk", 1}, ResultCase{"cancel", 3, "btnCancel", 2},
                                           ResultCase{"third", 3, "btnIgnore", 5},
                                           ResultCase{"escape", 3, "Escape", 2},
                                           ResultCase{"designPlaces", 1, "btnCancel", 2}),
                         [](const auto& param) { return std::string(param.param.Name); });

// The confirmation's answer, once the box closed; empty when it never came.
std::optional<bool> Confirm(const std::string& text, const std::string& ok, const std::string& cancel, int variant,
                            int delayMs)
{
    std::optional<bool> answer;
    OpenMsgConfirm(text, ok, cancel, variant, delayMs, nullptr, [&answer](bool yes) { answer = yes; });
    // The outcome of the wait isn't checked here. After a timeout the optional is still empty and
    // equals neither true nor false, so the caller's comparison fails.
    vqxtest::WaitFor([&] { return answer.has_value(); });
    return answer;
}

TEST(MsgBox, ConfirmAnswersTrueOnlyForOk)
{
    WhenModal<TfrmMsg>([](TfrmMsg* box) { QTest::mouseClick(Btn(box, "btnCancel"), Qt::LeftButton); });
    EXPECT_EQ(Confirm("Delete?", "OK", "Cancel", 1, 0), false);
    WhenModal<TfrmMsg>([](TfrmMsg* box) {
        // The caption passed to the call must reach the OK button, so a caller can name the action
        // itself.
        EXPECT_EQ(Btn(box, "btnOk")->text(), "Delete");
        QTest::mouseClick(Btn(box, "btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(Confirm("Delete?", "Delete", "Keep", 1, 0), true);
}

TEST(MsgBox, ClosesUnansweredWhenItsContextGoes)
{
    int answers = 0;
    // A plain QObject, not a widget: any object can be the context whose end closes the boxes.
    auto owner = std::make_unique<QObject>();
    OpenMsgConfirm("Delete?", "OK", "Cancel", 1, 0, owner.get(), [&](bool) { ++answers; });
    OpenMsgNotify("Done", "Close", owner.get(), [&] { ++answers; });
    // A QPointer turns null when its box is destroyed, so the wait below can watch for that
    // without touching a dead object.
    std::vector<QPointer<TfrmMsg>> boxes;
    // The open calls hand back no box, so the boxes are picked out of the application's top-level
    // windows. The visibility test leaves out closed boxes that aren't deleted yet.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
            boxes.emplace_back(b);
    ASSERT_EQ(boxes.size(), 2u);
    owner.reset();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !boxes[0] && !boxes[1]; })) << "the boxes go with their owner";
    // One more round of posted events gives a late callback the chance to show itself before the
    // count is checked.
    vqxtest::RunPosted();
    EXPECT_EQ(answers, 0);
}

// A box opens over the window its context lives in, owned by it (transient for it: a click on that
// window never hides the box behind), and never exactly on a box already open; a box of no
// context has no owner.
TEST(MsgBox, OpensOwnedByItsContextsWindowAndNeverExactlyOnAnother)
{
    // On the heap so the test can end the window while its boxes are still open.
    auto main = std::make_unique<QWidget>();
    main->resize(800, 600);
    main->show();
    auto* panel = new QWidget(main.get());
    // The holder has no window, but its parent does. The box has to climb from the object to the
    // panel and on to the main window.
    auto* holder = new QObject(panel);  // a context of no window of its own
    OpenMsgNotify("first", "OK", holder);
    OpenMsgConfirm("second", "OK", "Cancel", 1, 0, panel, [](bool) {});
    OpenMsgNotify("free", "OK", nullptr);
    std::vector<QPointer<TfrmMsg>> owned;
    QPointer<TfrmMsg> free;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible()) {
            // The box without a context is recognised by having no parent. The other two go in one
            // list because their order among the top-level windows isn't fixed.
            if (b->parentWidget())
                owned.emplace_back(b);
            else
                free = b;
        }
    ASSERT_EQ(owned.size(), 2u);
    ASSERT_NE(free, nullptr);
    for (TfrmMsg* b : owned) {
        // The parent is the window itself and not the panel that was passed, so both boxes hang on
        // the same owner.
        EXPECT_EQ(b->parentWidget(), main.get());
        // A native window handle exists only once the widget has been created on the platform, so
        // it is checked before the transient parent is read from it.
        ASSERT_NE(b->windowHandle(), nullptr);
        EXPECT_EQ(b->windowHandle()->transientParent(), main->windowHandle());
    }
    EXPECT_NE(owned[0]->pos(), owned[1]->pos()) << "one box hides the other";
    EXPECT_NE(free->pos(), owned[0]->pos());
    EXPECT_NE(free->pos(), owned[1]->pos());
    // No owner will take this box along, so it is closed by hand and doesn't stay open for the
    // next tests.
    free->close();
    main.reset();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !owned[0] && !owned[1]; })) << "the boxes go with their owner";
    vqxtest::RunPosted();
}

// A box has its title bar (the window manager then gives it the keyboard and keeps it above its
// owner), names the program there, and holds its owner's input until it is answered.
TEST(MsgBox, HasItsTitleBarAndHoldsItsOwnersInputUntilAnswered)
{
    auto main = std::make_unique<QWidget>();
    main->resize(800, 600);
    main->show();
    bool answered = false;
    OpenMsgNotify("Manual not found : /x/Manual_ENG.pdf", "OK", main.get(), [&] { answered = true; });
    TfrmMsg* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    // The title bar is tested through the window flags, which hold on every platform, whether or
    // not a window manager draws the bar.
    EXPECT_FALSE(box->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(box->windowType(), Qt::Dialog);
    EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
    // Without this check an empty display name would equal an empty title, and the line above
    // would pass for nothing.
    EXPECT_FALSE(box->windowTitle().isEmpty());
    // Window modal blocks the owner's window, not the whole application, so windows unrelated to
    // the owner stay usable.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    // The window manager activating the owner (a click on it) has the box take the activation back.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return box->isActiveWindow(); }));
    // The owner asks for the activation while the box is open. The box must end up active again,
    // or keys would go to a window that can't take input.
    main->activateWindow();
    EXPECT_TRUE(vqxtest::WaitFor([&] { return box->isActiveWindow(); }));
    QTest::mouseClick(box->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return answered; }));
    // The owner goes last, after the answer has come. Earlier it would have taken the box down
    // unanswered.
    main.reset();
    vqxtest::RunPosted();
}

TEST(MsgBox, EscapeDoesNothingWithoutACancelButton)
{
    // Variant 0 shows OK alone, so there is no Cancel for Escape to stand for. The box must stay
    // open until OK is clicked, and the answer is then true.
    WhenModal<TfrmMsg>([](TfrmMsg* box) {
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(box->isVisible());
        QTest::mouseClick(Btn(box, "btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(Confirm("Done", "OK", "Cancel", 0, 0), true);
}

TEST(MsgBox, DelayedOkClosesItselfForVariantTwo)
{
    bool wasDisabled = false, barShown = false;
    // The handler only looks and presses nothing, so the box can close just through its own timer.
    // The states are copied out because the box is gone when they are checked.
    WhenModal<TfrmMsg>([&](TfrmMsg* box) {
        wasDisabled = !Btn(box, "btnOk")->isEnabled();
        barShown = !box->findChild<QProgressBar*>("LMDProgressFill1")->isHidden();
    });
    // After the 1000 ms the box closes as if OK had been pressed, so the confirmation comes back
    // true without any user action.
    EXPECT_EQ(Confirm("Closing in a second", "OK", "Cancel", 2, 1000), true);
    EXPECT_TRUE(wasDisabled);
    EXPECT_TRUE(barShown);
}

TEST(MsgBox, DelayedOkOnlyEnablesForOtherVariants)
{
    TfrmMsg box;
    box.SetButtons(1, 1);
    // The delay comes after SetButtons, so the variant that decides between closing and merely
    // enabling is already known.
    box.SetDelay(400);
    box.show();
    QPushButton* ok = Btn(&box, "btnOk");
    EXPECT_FALSE(ok->isEnabled());
    // The limit is generous for slow machines. The wait ends as soon as the button is enabled,
    // normally after about 400 ms.
    QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 60000);
    EXPECT_TRUE(box.isVisible());
    // The bar counts in milliseconds up to the delay, so it stands at 400 when the button comes
    // free.
    EXPECT_EQ(box.findChild<QProgressBar*>("LMDProgressFill1")->value(), 400);
}

TEST(MsgBox, NoDelayNoProgressBar)
{
    TfrmMsg box;
    box.SetButtons(1, 1);
    // A delay of 0 means no waiting at all: OK is usable at once and the timer isn't started, so
    // nothing can close the box later.
    box.SetDelay(0);
    EXPECT_TRUE(box.findChild<QProgressBar*>("LMDProgressFill1")->isHidden());
    EXPECT_TRUE(Btn(&box, "btnOk")->isEnabled());
    EXPECT_FALSE(box.findChild<QTimer*>("Timer1")->isActive());
}

TEST(MsgBox, LineFeedsRemovedInConfirmKeptInNotify)
{
    // The label texts are copied while each box is open and compared after both have closed.
    QString confirmText, notifyText;
    WhenModal<TfrmMsg>([&](TfrmMsg* box) {
        confirmText = box->findChild<QLabel*>("lbMsg")->text();
        QTest::mouseClick(Btn(box, "btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(Confirm("first\nsecond", "OK", "Cancel", 1, 0), true);
    WhenModal<TfrmMsg>([&](TfrmMsg* box) {
        notifyText = box->findChild<QLabel*>("lbMsg")->text();
        // A notice uses the Cancel button as its only one, with the caller's caption on it. Code
        // that looks for btnOk in a notice finds it hidden.
        EXPECT_TRUE(Btn(box, "btnOk")->isHidden());
        EXPECT_EQ(Btn(box, "btnCancel")->text(), "Close");
        QTest::mouseClick(Btn(box, "btnCancel"), Qt::LeftButton);
    });
    bool closed = false;
    OpenMsgNotify("first\nsecond", "Close", nullptr, [&] { closed = true; });
    EXPECT_TRUE(vqxtest::WaitFor([&] { return closed; }));
    // The confirmation drops the line feed without putting a blank in its place, so the two words
    // run together. The notice turns it into a markup line break.
    EXPECT_EQ(confirmText, "firstsecond");
    EXPECT_EQ(notifyText, "first<br>second");
}

TEST(MsgBox, Screenshot)
{
    TfrmMsg box;
    box.SetCaptions("OK", "Cancel", "나가기");
    // Mode 2 with variant 3 is the combination that shows all three buttons. With the delay below,
    // the picture has the progress bar too.
    box.SetButtons(2, 3);
    box.SetMessage("Can't load dll : <b>Vqxrs232.so</b><br>프로젝트를 저장할까요?", false);
    box.SetDelay(1000);
    box.show();
    QApplication::processEvents();
    ASSERT_TRUE(box.grab().save(ScreenshotPath("message_box.png")));
}

TEST(MsgBox, DraggingMovesTheBox)
{
    TfrmMsg box;
    box.show();
    // The window manager may still move a box that isn't mapped yet, so the starting position is
    // read only after it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 60000));
    const QPoint before = box.pos();
    QWidget* panel = box.findChild<QWidget*>("pnlBtm");
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(5, 5));
    // The move goes straight to the panel. Its global point is worked out before the box moves, so
    // the distance from the press at 5,5 is exactly 40,20.
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 25), panel->mapToGlobal(QPointF(45, 25)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &move);
    // The panel has moved with the box by now, so the same local point lies 40,20 further on the
    // screen. The release must not shift the box a second time.
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(45, 25));
    EXPECT_EQ(box.pos(), before + QPoint(40, 20));
}

// ---------------------------------------------------------------- information form

namespace {

// A stand-alone plug-in entry with three rows. It counts change reports and living objects, so the
// tests can see who told it what and whether it was freed.
class InfoEntry : public ClsInterfaceBase {
public:
    // Static because the library makes the entry through a function pointer and the tests never
    // hold the object. Changes adds up across tests, so a test that reads it sets it to 0 first.
    static inline int Changes = 0;
    static inline int Alive = 0;
    InfoEntry() { ++Alive; }
    ~InfoEntry() override
    {
        // The entry frees the rows it added before it stops counting as alive, so Alive at 0 means
        // that the rows are gone too.
        ClearRows();
        --Alive;
    }
    void InitInformForm() override
    {
        AddRow(pkCategory, 0, "General");
        TPropValue* r = AddRow(pkEdit, 0, "Name", "Port 1");
        // The row is enabled explicitly because the tests type into it. It has index 1, after the
        // category, and the tests refer to it by that number.
        r->Enabled = true;
        AddRow(pkStatic, 0, "State", "Closed");
    }
    TPropChangeResult PropertyChange(TPropValue*, int, TPropChangeType kind, void*) override
    {
        // Counted for each kind of change, so a second report for one edit would show up as 2. An
        // edit is answered with the "show the form" result to test how the form takes that.
        ++Changes;
        return kind == pctEdit ? pcrShowInform : pcrOk;
    }
};

ClsInterfaceBase* MakeInfoEntry() { return new InfoEntry; }

// The identity that the About page displays, with the function that makes the entry in the last
// field. The texts are repeated in the tests below and must change together.
const TPinzLibraryInfo kLibrary{
    PT_SERIAL, "Serial", "1.2.0.3", "RS-232 port", "Serial Port", "2024.05.17", &MakeInfoEntry,
};

}  // namespace

TEST(InfoForm, AboutPageShowsTheIdentityAndTabsSwitchPages)
{
    TPinzVqx pinz(kLibrary, qApp, nullptr, nullptr);
    // Without a parent the form becomes a window of its own. It isn't shown here, and its fields
    // and pages can be read all the same.
    pinz.InitInformForm(nullptr);
    ASSERT_TRUE(pinz.HasInformForm());
    TfrmInfo* form = pinz.Info.InformForm;
    // The first two fields both show the longer title, not the short name "Serial". The date,
    // version and description follow.
    const std::pair<const char*, const char*> edits[] = {{"edtInfo0", "Serial Port"}, {"edtInfo1", "Serial Port"},
                                                         {"edtInfo2", "2024.05.17"}, {"edtInfo3", "1.2.0.3"},
                                                         {"edtInfo4", "RS-232 port"}};
    for (const auto& [name, text] : edits)
        EXPECT_EQ(form->findChild<QLineEdit*>(name)->text(), text) << name;
    auto* tabs = form->findChild<QTabBar*>("TabSet1");
    auto* pages = form->findChild<QStackedWidget*>("nbTab");
    EXPECT_EQ(pages->currentIndex(), 0);
    // Switching the tab must switch the page through the form's own connection. The pages are
    // checked by object name, so the test also ties each tab to the right content.
    tabs->setCurrentIndex(1);
    EXPECT_EQ(pages->currentWidget()->objectName(), "About");
    tabs->setCurrentIndex(0);
    EXPECT_EQ(pages->currentWidget()->objectName(), "Info");
    EXPECT_NE(pinz.GetIcon(), nullptr);
}

TEST(InfoForm, EmbeddedGridShowsAndEditsThePluginRows)
{
    InfoEntry::Changes = 0;
    QWidget host;
    host.resize(510, 416);
    // On the heap because the order of destruction is part of the test: the object goes first,
    // while the host is still alive.
    auto* pinz = new TPinzVqx(kLibrary, qApp, nullptr, nullptr);
    pinz->InitInformForm(&host);
    pinz->ShowInformForm(true);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    TfrmInfo* form = pinz->Info.InformForm;
    EXPECT_EQ(form->parentWidget(), &host);
    TClsValueList* grid = form->ValueList();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), "ValueList");
    EXPECT_EQ(grid->GetCount(), 3);
    // Selecting the "Name" row puts the line editor on it, which must happen before anything is
    // typed.
    grid->SetItemIndex(1);
    auto* edit = grid->findChild<QLineEdit*>("Edit");
    edit->setFocus();
    // The old text is selected so that the typing replaces it. Otherwise the keys would be added
    // to "Port 1".
    edit->selectAll();
    QTest::keyClicks(edit, "Port 2");
    QTest::keyClick(edit, Qt::Key_Return);
    // The plug-in's "show the form" answer is taken as accepted: the form is already showing.
    EXPECT_EQ(InfoEntry::Changes, 1);
    EXPECT_STREQ(pinz->PropList->Items[1]->Value, "Port 2");
    ASSERT_TRUE(host.grab().save(ScreenshotPath("info_form.png")));
    delete pinz;  // frees the form, the entry object and its rows before the grid would
    EXPECT_EQ(InfoEntry::Alive, 0);
}

// A form of its own: Escape drops what was typed, the window's close commits it.
TEST(InfoForm, EscapeDropsTheTypedTextWhileClosingCommitsIt)
{
    // Escape must leave no change report and the old value, while closing must give one report and
    // the new value. The value shows what the row holds and the count what the plug-in was told.
    const struct {
        bool escape;
        int changes;
        const char* value;
    } cases[] = {{true, 0, "Port 1"}, {false, 1, "Port 9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escape ? "Escape" : "close");
        InfoEntry::Changes = 0;
        auto* pinz = new TPinzVqx(kLibrary, qApp, nullptr, nullptr);
        pinz->InitInformForm(nullptr);
        TfrmInfo* form = pinz->Info.InformForm;
        // Despite its name the call returns while the form is open, so the test can go on to type
        // into it.
        form->ShowModal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 60000));
        TClsValueList* grid = form->ValueList();
        grid->SetItemIndex(1);
        auto* edit = grid->findChild<QLineEdit*>("Edit");
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "Port 9");
        if (c.escape)
            QTest::keyClick(edit, Qt::Key_Escape);
        else
            form->close();
        // Lets the work set off by the key or the close finish before the results are read. Both
        // ways must end with the form hidden.
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(InfoEntry::Changes, c.changes);
        EXPECT_STREQ(pinz->PropList->Items[1]->Value, c.value);
        // Each case gets a fresh object and form, so the value committed by one can't leak into
        // the next.
        delete pinz;
    }
}

TEST(InfoForm, HostWidgetDestroyedFirst)
{
    auto* host = new QWidget;
    auto* pinz = new TPinzVqx(kLibrary, qApp, nullptr, nullptr);
    pinz->InitInformForm(host);
    host->show();
    QApplication::processEvents();
    delete host;  // takes the form and the entry object with it
    // The object must notice that its form is gone and drop its pointers, or the delete at the end
    // would free the form and the rows a second time.
    EXPECT_FALSE(pinz->HasInformForm());
    EXPECT_EQ(pinz->PropList, nullptr);
    EXPECT_EQ(InfoEntry::Alive, 0);
    delete pinz;
}
