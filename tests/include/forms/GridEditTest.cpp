// Property grid editing: what the owner of the rows sees for each editor, and what its answers do.
#include "FormsTestUtil.h"
#include "PickTree.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QListWidget>

using Types = std::vector<TPropChangeType>;

struct EditCase {
    const char* Name;
    std::function<TPropValue*(GridFixture&)> Build;  // adds rows; answers the row under test
    std::function<TPropChangeResult(TPropValue*, TPropChangeType, void*)> Answer;
    std::function<void(GridFixture&, TPropValue*)> Act;
    Types Expected;
    std::function<void(GridFixture&, TPropValue*)> Check;
};

class GridEditRun : public GridFixture, public ::testing::WithParamInterface<EditCase> {};

namespace {

auto Always(TPropChangeResult r)
{
    return [r](TPropValue*, TPropChangeType, void*) { return r; };
}
// Answers r to one change type, pcrOk to the others.
auto On(TPropChangeType t, TPropChangeResult r)
{
    return [t, r](TPropValue*, TPropChangeType type, void*) { return type == t ? r : pcrOk; };
}

void TypeEnter(GridFixture& /*f*/, QLineEdit* e, const char* text)
{
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
    QApplication::processEvents();
}

QLineEdit* EditOf(GridFixture& f) { return f.grid->findChild<QLineEdit*>("Edit"); }
QListWidget* ListOf(GridFixture& f) { return f.grid->findChild<QListWidget*>("ListBox"); }

void ClickListEntry(GridFixture& f, int entry)
{
    QListWidget* lb = ListOf(f);
    ASSERT_FALSE(lb->isHidden());
    const QRect r = lb->visualItemRect(lb->item(entry));
    QTest::mouseClick(lb->viewport(), Qt::LeftButton, {}, r.center());
    QApplication::processEvents();
}

void AnswerColor(QColor c)
{
    WhenModal<QColorDialog>([c](QColorDialog* d) {
        d->setCurrentColor(c);
        d->accept();
    });
}

TPropValue* Row(GridFixture& f, int kind, const char* value, std::vector<std::string> items = {}, intptr_t idx = -1)
{
    f.Add(pkCategory, "Settings");
    TPropValue* r = f.Add(kind, "Row", value, std::move(items), idx);
    f.Add(pkStatic, "Other", "o");
    return r;
}

}  // namespace

TEST_P(GridEditRun, OwnerSeesTheChangeCalls)
{
    const EditCase& c = GetParam();
    TPropValue* row = c.Build(*this);
    rec.Answer = c.Answer;
    Show(1);
    c.Act(*this, row);
    vqxtest::WaitFor([&] { return rec.Types() == c.Expected; }, 60000);
    EXPECT_EQ(rec.Types(), c.Expected) << c.Name;
    for (const auto& call : rec.Calls)
        EXPECT_EQ(call.Index, 1) << c.Name << ": index is the grid's selection";
    if (c.Check)
        c.Check(*this, row);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GridEditRun,
    ::testing::Values(
        EditCase{"EditCommitAccepted", [](GridFixture& f) { return Row(f, pkEdit, "10"); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) { TypeEnter(f, EditOf(f), "12"); }, Types{pctEdit},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_STREQ(r->Value, "12");
                     EXPECT_EQ(f.rec.Calls[0].Value, "12") << "Value holds the new text at the call";
                 }},
        EditCase{"EditOutOfRangeKeepsTheEditorOpen", [](GridFixture& f) { return Row(f, pkEdit, "10"); },
                 Always(pcrOutOfRange), [](GridFixture& f, TPropValue*) { TypeEnter(f, EditOf(f), "12"); },
                 Types{pctEdit},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_STREQ(r->Value, "10");
                     EXPECT_FALSE(EditOf(f)->isHidden());
                     EXPECT_TRUE(EditOf(f)->hasFocus());
                     EXPECT_EQ(EditOf(f)->text(), "10");
                     EXPECT_EQ(f.grid->ItemIndex(), 1);
                 }},
        EditCase{"EditRejectRestores", [](GridFixture& f) { return Row(f, pkEdit, "10"); }, Always(pcrReject),
                 [](GridFixture& f, TPropValue*) { TypeEnter(f, EditOf(f), "99"); }, Types{pctEdit},
                 [](GridFixture&, TPropValue* r) { EXPECT_STREQ(r->Value, "10"); }},
        EditCase{"EditRepaintAnswerCountsAsRefusal", [](GridFixture& f) { return Row(f, pkEdit, "10"); },
                 Always(pcrRepaint), [](GridFixture& f, TPropValue*) { TypeEnter(f, EditOf(f), "11"); },
                 Types{pctEdit}, [](GridFixture&, TPropValue* r) { EXPECT_STREQ(r->Value, "10"); }},
        EditCase{"EnterWithoutTypingCallsNothing", [](GridFixture& f) { return Row(f, pkEdit, "10"); },
                 Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     EditOf(f)->setFocus();
                     QTest::keyClick(EditOf(f), Qt::Key_Return);
                     QTest::keyClick(EditOf(f), Qt::Key_Return);
                 },
                 Types{}, nullptr},
        EditCase{"ComboTypedTextDropsTheChoice",
                 [](GridFixture& f) { return Row(f, pkCombo, "", {"a", "b", "c"}, 2); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) { TypeEnter(f, EditOf(f), "free"); }, Types{pctEdit},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_EQ(f.rec.Calls[0].ItemIndex, -1);
                     EXPECT_STREQ(r->Value, "free");
                 }},
        EditCase{"ComboRejectPutsTheChoiceBack",
                 [](GridFixture& f) { return Row(f, pkCombo, "b", {"a", "b", "c"}, 1); }, Always(pcrReject),
                 [](GridFixture& f, TPropValue*) { TypeEnter(f, EditOf(f), "zz"); }, Types{pctEdit},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_EQ(r->ItemIndex, 1);
                     EXPECT_STREQ(r->Value, "b");
                     EXPECT_EQ(EditOf(f)->text(), "b");
                 }},
        EditCase{"ListOpenAndClickGivesTwoCalls",
                 [](GridFixture& f) { return Row(f, pkList, "", {"RTU", "TCP", "ASCII"}, 0); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     f.Key(EditOf(f), Qt::Key_Down, Qt::AltModifier);
                     ClickListEntry(f, 2);
                 },
                 Types{pctListOpen, pctSelect},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_EQ(r->ItemIndex, 2);
                     EXPECT_EQ(f.rec.Calls[1].ItemIndex, 2);
                     EXPECT_EQ(EditOf(f)->text(), "ASCII");
                     EXPECT_TRUE(ListOf(f)->isHidden());
                 }},
        EditCase{"ListRejectPutsTheEntryBack",
                 [](GridFixture& f) { return Row(f, pkList, "", {"RTU", "TCP"}, 0); }, On(pctSelect, pcrReject),
                 [](GridFixture& f, TPropValue*) {
                     f.Key(EditOf(f), Qt::Key_Down, Qt::AltModifier);
                     ClickListEntry(f, 1);
                 },
                 Types{pctListOpen, pctSelect},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_EQ(r->ItemIndex, 0);
                     EXPECT_TRUE(ListOf(f)->isHidden());
                     EXPECT_EQ(EditOf(f)->text(), "RTU");
                 }},
        EditCase{"ListEnterTakesTheEntry",
                 [](GridFixture& f) { return Row(f, pkList, "", {"RTU", "TCP", "ASCII"}, 0); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     f.Key(EditOf(f), Qt::Key_Down, Qt::AltModifier);
                     f.Key(EditOf(f), Qt::Key_Down);
                     f.Key(EditOf(f), Qt::Key_Return);
                 },
                 Types{pctListOpen, pctSelect}, [](GridFixture&, TPropValue* r) { EXPECT_EQ(r->ItemIndex, 1); }},
        EditCase{"ListRefusedOpensEmpty", [](GridFixture& f) { return Row(f, pkList, "", {"RTU", "TCP"}, 0); },
                 On(pctListOpen, pcrReject),
                 [](GridFixture& f, TPropValue*) { f.Key(EditOf(f), Qt::Key_Down, Qt::AltModifier); },
                 Types{pctListOpen},
                 [](GridFixture& f, TPropValue*) {
                     EXPECT_FALSE(ListOf(f)->isHidden());
                     EXPECT_EQ(ListOf(f)->count(), 0);
                 }},
        EditCase{"CheckEditCallsNothing", [](GridFixture& f) { return Row(f, pkCheckEdit, "on"); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     auto* cb = f.grid->findChild<QCheckBox*>("CheckBox");
                     ASSERT_FALSE(cb->isHidden());
                     QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(7, cb->height() / 2));
                 },
                 Types{}, [](GridFixture&, TPropValue* r) { EXPECT_TRUE(r->Checked); }},
        EditCase{"CheckListAreaOfAnotherRow",
                 [](GridFixture& f) {
                     TPropValue* r = Row(f, pkCheckList, "", {"false", "true"}, 0);
                     return r;
                 },
                 Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     f.grid->SetItemIndex(2);
                     f.Click(1, f.grid->GetDividerPos() + 6);
                 },
                 Types{pctSelect},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_EQ(f.grid->ItemIndex(), 1);
                     EXPECT_TRUE(r->Checked);
                     EXPECT_EQ(r->ItemIndex, 1);
                     EXPECT_TRUE(f.grid->findChild<QCheckBox*>("CheckBox")->isChecked());
                 }},
        EditCase{"ButtonFaceOfAnotherRowPressesIt", [](GridFixture& f) { return Row(f, pkButton, "About"); },
                 Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     f.grid->SetItemIndex(2);
                     f.Click(1, f.ButtonX());
                 },
                 Types{pctButton}, [](GridFixture& f, TPropValue*) { EXPECT_EQ(f.grid->ItemIndex(), 1); }},
        EditCase{"ListFaceOfAnotherRowOpensTheList",
                 [](GridFixture& f) { return Row(f, pkList, "", {"a", "b"}, 0); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     f.grid->SetItemIndex(2);
                     f.Click(1, f.ButtonX());
                 },
                 Types{pctListOpen}, [](GridFixture& f, TPropValue*) { EXPECT_FALSE(ListOf(f)->isHidden()); }},
        EditCase{"ColorAnswerToAListChoiceRunsTheDialog",
                 [](GridFixture& f) { return Row(f, pkColor, "clRed", {"clRed", "clLime"}, 0); },
                 On(pctSelect, pcrColorDialog),
                 [](GridFixture& f, TPropValue*) {
                     f.Key(EditOf(f), Qt::Key_Down, Qt::AltModifier);
                     AnswerColor(QColor(0, 0, 255));
                     ClickListEntry(f, 1);
                 },
                 Types{pctListOpen, pctSelect, pctDialog},
                 [](GridFixture&, TPropValue* r) { EXPECT_STREQ(r->Value, "clBlue"); }},
        EditCase{"ColorAnswerToACommitWritesTheRowsEntry",
                 [](GridFixture& f) { return Row(f, pkColorList, "", {"clRed", "clLime"}, 1); },
                 On(pctEdit, pcrColorDialog),
                 [](GridFixture& f, TPropValue*) {
                     AnswerColor(QColor(255, 255, 255));
                     TypeEnter(f, EditOf(f), "clBlack");
                 },
                 Types{pctEdit, pctDialog},
                 [](GridFixture&, TPropValue* r) {
                     EXPECT_STREQ(r->Value, "clWhite");
                     EXPECT_EQ((*r->Items)[1], "clWhite");
                     EXPECT_EQ((*r->Items)[0], "clRed");
                 }},
        EditCase{"ButtonAnswerColorWithoutAnEntryWritesOnlyValue",
                 [](GridFixture& f) { return Row(f, pkEditButton, "clRed", {"clRed"}, -1); },
                 On(pctButton, pcrColorDialog),
                 [](GridFixture& f, TPropValue*) {
                     AnswerColor(QColor(0, 255, 0));
                     f.grid->findChild<QAbstractButton*>("ValueButton")->click();
                 },
                 Types{pctButton, pctDialog},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_STREQ(r->Value, "clLime");
                     ASSERT_EQ(r->Items->size(), 1u);
                     EXPECT_EQ((*r->Items)[0], "clRed");
                     EXPECT_EQ(EditOf(f)->text(), "clLime");
                 }},
        EditCase{"DateFromTheCalendarCallsNothing", [](GridFixture& f) { return Row(f, pkDate, "2024-05-17"); },
                 Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     f.grid->findChild<QAbstractButton*>("ValueButton")->click();
                     auto* cal = f.grid->findChild<QCalendarWidget*>("Calendar");
                     ASSERT_FALSE(f.grid->findChild<QWidget*>("PopupForm")->isHidden());
                     EXPECT_EQ(cal->selectedDate(), QDate(2024, 5, 17));
                     cal->setSelectedDate(QDate(2025, 1, 2));
                     emit cal->activated(QDate(2025, 1, 2));
                 },
                 Types{},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_STREQ(r->Value, "2025-01-02");
                     EXPECT_EQ(EditOf(f)->text(), "2025-01-02");
                     EXPECT_TRUE(f.grid->findChild<QWidget*>("PopupForm")->isHidden());
                 }},
        EditCase{"MaskCommitsThroughTheMaskEditor",
                 [](GridFixture& f) {
                     TPropValue* r = Row(f, pkMask, "12:30");
                     r->SetEditMask("00:00;1;_");
                     return r;
                 },
                 Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     QLineEdit* m = f.MaskEdit();
                     ASSERT_FALSE(m->isHidden());
                     EXPECT_TRUE(EditOf(f)->isHidden());
                     m->setFocus();
                     m->setCursorPosition(0);
                     QTest::keyClicks(m, "0945");
                     QTest::keyClick(m, Qt::Key_Return);
                 },
                 Types{pctEdit}, [](GridFixture&, TPropValue* r) { EXPECT_STREQ(r->Value, "09:45"); }},
        EditCase{"DoubleClickWrapsAChoiceRow",
                 [](GridFixture& f) { return Row(f, pkList, "", {"a", "b", "c"}, 2); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) { QTest::mouseDClick(EditOf(f), Qt::LeftButton); },
                 Types{pctDblClick},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_EQ(f.rec.Calls[0].ItemIndex, 0);
                     EXPECT_EQ(r->ItemIndex, 0);
                     EXPECT_EQ(EditOf(f)->text(), "a");
                 }},
        EditCase{"DoubleClickWithoutChoiceKeepsMinusOne",
                 [](GridFixture& f) { return Row(f, pkList, "", {"a", "b"}, -1); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) { QTest::mouseDClick(EditOf(f), Qt::LeftButton); },
                 Types{pctDblClick}, [](GridFixture&, TPropValue* r) { EXPECT_EQ(r->ItemIndex, -1); }},
        EditCase{"DoubleClickRejectPutsTheEntryBack",
                 [](GridFixture& f) { return Row(f, pkCheckList, "", {"false", "true"}, 1); }, Always(pcrReject),
                 [](GridFixture& f, TPropValue*) { QTest::mouseDClick(EditOf(f), Qt::LeftButton); },
                 Types{pctDblClick}, [](GridFixture&, TPropValue* r) { EXPECT_EQ(r->ItemIndex, 1); }},
        EditCase{"LeavingTheEditorCommits", [](GridFixture& f) { return Row(f, pkEdit, "1"); }, Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     QLineEdit* e = EditOf(f);
                     e->setFocus();
                     QApplication::processEvents();
                     e->selectAll();
                     QTest::keyClicks(e, "7");
                     auto* other = new QLineEdit(f.window.get());
                     other->show();
                     other->setFocus();
                     QApplication::processEvents();
                 },
                 Types{pctEdit}, [](GridFixture&, TPropValue* r) { EXPECT_STREQ(r->Value, "7"); }},
        EditCase{"ClickOnAnotherRowCommitsAnEditRow", [](GridFixture& f) { return Row(f, pkEdit, "1"); },
                 Always(pcrOk),
                 [](GridFixture& f, TPropValue*) {
                     QLineEdit* e = EditOf(f);
                     e->setFocus();
                     e->selectAll();
                     QTest::keyClicks(e, "5");
                     f.Click(2, 60);
                 },
                 Types{pctEdit},
                 [](GridFixture& f, TPropValue* r) {
                     EXPECT_STREQ(r->Value, "5");
                     EXPECT_EQ(f.grid->ItemIndex(), 2);
                 }},
        EditCase{"NewListAnswerIsTaken",
                 [](GridFixture& f) { return Row(f, pkList, "", {"a", "b"}, 0); },
                 [](TPropValue*, TPropChangeType kind, void* data) {
                     static TPropList fresh;
                     static TPropValue a(pkEdit, 0, "new 0", "x"), b(pkEdit, 0, "new 1", "y"),
                         c(pkEdit, 0, "new 2", "z");
                     if (fresh.Count == 0) {
                         fresh.Add(&a);
                         fresh.Add(&b);
                         fresh.Add(&c);
                     }
                     if (kind != pctSelect)
                         return pcrOk;
                     static_cast<void**>(data)[1] = &fresh;
                     return pcrNewList;
                 },
                 [](GridFixture& f, TPropValue*) {
                     f.Key(EditOf(f), Qt::Key_Down, Qt::AltModifier);
                     ClickListEntry(f, 1);
                 },
                 Types{pctListOpen, pctSelect},
                 [](GridFixture& f, TPropValue*) {
                     EXPECT_EQ(f.grid->GetCount(), 3);
                     EXPECT_STREQ(f.grid->GetCurrentItem()->Name, "new 1");
                     f.grid->SetItem(nullptr, false);
                 }}),
    [](const auto& param) { return std::string(param.param.Name); });

// Paths that would read past an option list do nothing instead.
struct PastEndCase {
    const char* Name;
    int Kind;
    std::vector<std::string> Items;
    intptr_t ItemIndex;
    bool NullList;
};

class GridPastEnd : public GridFixture, public ::testing::WithParamInterface<PastEndCase> {};

TEST_P(GridPastEnd, SelectDoubleClickAndCommitStaySafe)
{
    const PastEndCase& c = GetParam();
    TPropValue* row = Row(*this, c.Kind, "clRed", c.Items, c.ItemIndex);
    if (c.NullList) {
        delete row->Items;
        row->Items = nullptr;
    }
    rec.Answer = Always(pcrColorDialog);
    Show(1);
    grid->repaint();
    AnswerColor(QColor(0, 0, 128));
    QTest::mouseDClick(Edit(), Qt::LeftButton);
    WaitModalAnswers();
    if (row->Items) {
        EXPECT_EQ(row->Items->size(), c.Items.size()) << "no entry added or written past the list";
    }
    Type(Edit(), "clGreen");
    Key(Edit(), Qt::Key_Return);
    WaitModalAnswers();
    // The commit of a row without its entry does nothing.
    if (c.NullList || row->ItemIndex >= row->ItemCount()) {
        EXPECT_TRUE(std::none_of(rec.Calls.begin(), rec.Calls.end(),
                                 [](const auto& k) { return k.Type == pctEdit; }));
    }
    QApplication::processEvents();
    if (auto* d = QApplication::activeModalWidget())
        d->close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridPastEnd,
    ::testing::Values(PastEndCase{"ColorListPastEnd", pkColorList, {"clRed", "clLime"}, 9, false},
                      PastEndCase{"ColorNoList", pkColor, {}, 1, true},
                      PastEndCase{"CheckListPastEnd", pkCheckList, {"false", "true"}, 3, false},
                      PastEndCase{"CheckListNoList", pkCheckList, {}, 1, true},
                      PastEndCase{"ListEditNoList", pkListEdit, {}, 1, true},
                      PastEndCase{"ListNoList", pkList, {}, 2, true}),
    [](const auto& param) { return std::string(param.param.Name); });

// The colour answer works on the row's own entries, not on those of the list opened last.
TEST_F(GridFixture, ColorAnswerUsesTheRowsOwnList)
{
    TPropValue* first = Add(pkColorList, "First", "", {"clRed", "clLime", "clBlue"}, 2);
    TPropValue* second = Add(pkColorList, "Second", "", {"clBlack"}, 0);
    rec.Answer = On(pctEdit, pcrColorDialog);
    Show(0);
    Key(Edit(), Qt::Key_Down, Qt::AltModifier);  // fills the drop-down with the first row's entries
    Key(Edit(), Qt::Key_Escape);
    grid->SetItemIndex(1);
    AnswerColor(QColor(255, 0, 255));
    Type(Edit(), "clAqua");
    Key(Edit(), Qt::Key_Return);
    vqxtest::WaitFor([&] { return (*second->Items)[0] == "clFuchsia"; }, 60000);
    EXPECT_EQ((*second->Items)[0], "clFuchsia");
    EXPECT_EQ((*first->Items)[2], "clBlue");
    EXPECT_EQ(first->Items->size(), 3u);
}

// A repaint, or the owner handing the same list again, keeps what the operator is typing.
TEST_F(GridFixture, RepaintKeepsTypedText)
{
    TPropValue* row = Add(pkEdit, "Set point", "10");
    Add(pkStatic, "Measured", "1.0");
    Show(0);
    Edit()->setFocus();
    Edit()->selectAll();
    QTest::keyClicks(Edit(), "123");
    row->SetValue("11");  // a device plug-in updates the row meanwhile
    grid->SetItem(&list, true);
    grid->repaint();
    QApplication::processEvents();
    EXPECT_EQ(Edit()->text(), "123");
    EXPECT_TRUE(rec.Calls.empty());
    // An untouched editor follows its row.
    grid->SetItemIndex(1);
    list.Items[1]->SetValue("2.5");
    grid->repaint();
    EXPECT_EQ(Edit()->text(), "2.5");
}

TEST_F(GridFixture, KeyboardNavigationStopsAtTheEnds)
{
    Add(pkEdit, "a", "1");
    Add(pkList, "b", "", {"x", "y"}, 0);
    Add(pkEdit, "c", "3");
    Show(0);
    Key(Edit(), Qt::Key_Up);
    EXPECT_EQ(grid->ItemIndex(), 0);
    Key(Edit(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(grid->ItemIndex(), 0);
    Key(Edit(), Qt::Key_Down);
    Key(Edit(), Qt::Key_Down);
    EXPECT_EQ(grid->ItemIndex(), 2);
    Key(Edit(), Qt::Key_Down);
    EXPECT_EQ(grid->ItemIndex(), 2);
    Key(Edit(), Qt::Key_Up);
    Key(Edit(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_FALSE(Child("ListBox")->isHidden());
    EXPECT_EQ(rec.Types(), (Types{pctListOpen}));
}

struct HeightCase {
    int Entries;
    int Height;
};
class GridListHeight : public GridFixture, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(GridListHeight, ListOpensWithItsHeight)
{
    std::vector<std::string> items;
    for (int i = 0; i < GetParam().Entries; ++i)
        items.push_back("e" + std::to_string(i));
    Add(pkList, "l", "", items, 0);
    Show(0);
    grid->ShowListItem(0);
    EXPECT_EQ(Child("ListBox")->height(), GetParam().Height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GridListHeight,
                         ::testing::Values(HeightCase{3, 45}, HeightCase{7, 105}, HeightCase{8, 120},
                                           HeightCase{12, 120}));

TEST_F(GridFixture, WithoutOwnerACommitRaisesOnChange)
{
    grid->OnChangeProp = {};
    struct Counter {
        int N = 0;
        void Hit(QObject*) { ++N; }
    } counter;
    grid->OnChange = TNotifyEvent::Of<&Counter::Hit>(&counter);
    TPropValue* row = Add(pkEdit, "a", "1");
    Show(0);
    Type(Edit(), "2");
    Key(Edit(), Qt::Key_Return);
    EXPECT_EQ(counter.N, 1);
    EXPECT_STREQ(row->Value, "2");
}

TEST_F(GridFixture, DisabledCheckRowIsNotToggledByAClick)
{
    Add(pkEdit, "a");
    TPropValue* row = Add(pkCheckList, "b", "", {"false", "true"}, 0, false);
    Show(0);
    Click(1, grid->GetDividerPos() + 6);
    EXPECT_FALSE(row->Checked);
    EXPECT_EQ(row->ItemIndex, 0);
    EXPECT_TRUE(rec.Calls.empty());
}

// After a commit, or after the grid reloads the editor from its row (the value button), the
// editor follows its row again: the owner's own value shows, a later device update shows, and
// leaving the editor does not send the old typed text a second time.
struct FollowCase {
    const char* Name;
    int Kind;
    TPropChangeType Trigger;  // pctEdit: Enter; pctButton: the value button
};

class GridEditorFollows : public GridFixture, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(GridEditorFollows, AfterTheOwnerAnswered)
{
    const FollowCase& c = GetParam();
    TPropValue* row = Add(c.Kind, "Set point", "10");
    Add(pkStatic, "Measured", "1.0");
    rec.Answer = [](TPropValue* r, TPropChangeType, void*) {
        r->SetValue("12.0");  // the owner writes the value in its own form and accepts
        return pcrOk;
    };
    Show(0);
    Type(Edit(), "12");
    if (c.Trigger == pctEdit)
        Key(Edit(), Qt::Key_Return);
    else
        grid->findChild<QAbstractButton*>("ValueButton")->click();
    grid->repaint();
    EXPECT_EQ(Edit()->text(), "12.0") << c.Name;
    row->SetValue("13");  // a later update from the device
    grid->repaint();
    EXPECT_EQ(Edit()->text(), "13") << c.Name;
    auto* other = new QLineEdit(window.get());
    other->show();
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(rec.Types(), (Types{c.Trigger})) << c.Name;
    EXPECT_STREQ(row->Value, "13") << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GridEditorFollows,
                         ::testing::Values(FollowCase{"EditCommit", pkEdit, pctEdit},
                                           FollowCase{"EditButtonCommit", pkEditButton, pctEdit},
                                           FollowCase{"EditButtonPress", pkEditButton, pctButton}),
                         [](const auto& param) { return std::string(param.param.Name); });

// A press on another row commits only the kinds that commit on a press, a format row's mask
// editor among them; the others drop the typed text.
struct PressCase {
    const char* Name;
    int Kind;
    const char* Mask;  // the row's edit mask, typed into the mask editor
    const char* Typed;
    const char* After;  // the row's value after the press
};

class GridPressCommit : public GridFixture, public ::testing::WithParamInterface<PressCase> {};

TEST_P(GridPressCommit, PressOnAnotherRow)
{
    const PressCase& c = GetParam();
    const bool mask = c.Mask != nullptr;
    TPropValue* row = ShowRowOver(c.Kind, "Typed", c.Mask, {"old", "other"}, pkStatic);
    QLineEdit* editor = mask ? MaskEdit() : Edit();
    ASSERT_FALSE(editor->isHidden());
    TypeOver(editor, mask, c.Typed);
    Click(1, 60);
    EXPECT_EQ(grid->ItemIndex(), 1);
    const bool commits = std::string(c.After) != (mask ? "12:30" : "old");
    EXPECT_EQ(rec.Types(), commits ? Types{pctEdit} : Types{}) << c.Name;
    EXPECT_STREQ(row->Value, c.After) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, GridPressCommit,
                         ::testing::Values(PressCase{"Edit", pkEdit, nullptr, "new", "new"},
                                           PressCase{"Combo", pkCombo, nullptr, "new", "new"},
                                           PressCase{"EditButton", pkEditButton, nullptr, "new", "new"},
                                           PressCase{"Mask", pkMask, "00:00;1;_", "0945", "09:45"},
                                           PressCase{"ListEdit", pkListEdit, nullptr, "new", "old"},
                                           PressCase{"CheckEdit", pkCheckEdit, nullptr, "new", "old"},
                                           PressCase{"Date", pkDate, nullptr, "new", "old"}),
                         [](const auto& param) { return std::string(param.param.Name); });

// Esc in an open editor cancels what was typed: the row's value is back in the editor, and
// leaving the editor afterwards (a click on another row, the focus going to another window)
// sends the owner nothing, whatever the kind of row. Typed again after the Esc, a press on
// another row commits as before.
struct EscCase {
    const char* Name;
    int Kind;
    const char* Mask;     // a format row's edit mask, typed into the mask editor
    const char* Shown;    // what the editor shows of the row's value
    const char* Typed;
    const char* Retyped;  // typed after the Esc and committed by a press on another row
    const char* After;    // the row's value after that press
};

class GridEscape : public GridFixture, public ::testing::WithParamInterface<EscCase> {
protected:
    TPropValue* Build(const EscCase& c) { return ShowRowOver(c.Kind, "Alarm limit", c.Mask, {"40", "41"}, pkEdit); }
    QLineEdit* Editor(const EscCase& c) const { return c.Mask ? MaskEdit() : Edit(); }
    void TypeInto(const EscCase& c, const char* text)
    {
        TypeOver(Editor(c), c.Mask != nullptr, text);
        QApplication::processEvents();
    }
};

TEST_P(GridEscape, TypedThenEscSendsNothingOnLeaving)
{
    const EscCase& c = GetParam();
    TPropValue* row = Build(c);
    const std::string value = row->Value;
    ASSERT_FALSE(Editor(c)->isHidden());
    TypeInto(c, c.Typed);
    ASSERT_NE(Editor(c)->text().toStdString(), c.Shown) << "the typed text is in the editor";
    Key(Editor(c), Qt::Key_Escape);
    EXPECT_EQ(Editor(c)->text().toStdString(), c.Shown);
    Key(Editor(c), Qt::Key_Escape);  // twice, as the operator did
    Click(1, 60);
    EXPECT_EQ(grid->ItemIndex(), 1);
    EXPECT_EQ(rec.Types(), Types{});
    EXPECT_EQ(row->Value, value);
    // Back on the row, the editor shows its value.
    Click(0, 60);
    EXPECT_EQ(Editor(c)->text().toStdString(), c.Shown);
    EXPECT_EQ(rec.Types(), Types{});
}

TEST_P(GridEscape, TypedThenEscSendsNothingWhenTheFocusLeaves)
{
    const EscCase& c = GetParam();
    TPropValue* row = Build(c);
    const std::string value = row->Value;
    TypeInto(c, c.Typed);
    Key(Editor(c), Qt::Key_Escape);
    auto* other = new QLineEdit(window.get());
    other->show();
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(rec.Types(), Types{});
    EXPECT_EQ(row->Value, value);
}

TEST_P(GridEscape, TypedAgainAfterEscAPressOnAnotherRowStillCommits)
{
    const EscCase& c = GetParam();
    TPropValue* row = Build(c);
    TypeInto(c, c.Typed);
    Key(Editor(c), Qt::Key_Escape);
    TypeInto(c, c.Retyped);
    Click(1, 60);
    const bool commits = std::string(c.After) != (c.Mask ? "12:30" : "40");
    EXPECT_EQ(rec.Types(), commits ? Types{pctEdit} : Types{});
    EXPECT_STREQ(row->Value, c.After);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GridEscape,
                         ::testing::Values(EscCase{"Edit", pkEdit, nullptr, "40", "79", "55", "55"},
                                           EscCase{"Combo", pkCombo, nullptr, "40", "79", "55", "55"},
                                           EscCase{"EditButton", pkEditButton, nullptr, "40", "79", "55", "55"},
                                           EscCase{"ListEdit", pkListEdit, nullptr, "40", "79", "55", "40"},
                                           EscCase{"Format", pkMask, "00:00;1;_", "12:30", "0945", "1015", "10:15"}),
                         [](const auto& param) { return std::string(param.param.Name); });

// Esc with a list row's drop-down open closes it and keeps the row's entry: an entry moved to
// with the arrow keys is never sent.
TEST_F(GridFixture, EscInAnOpenDropDownKeepsTheRowsEntry)
{
    TPropValue* row = Add(pkList, "Mode", "", {"off", "on", "auto"}, 0);
    Add(pkEdit, "Other", "o");
    Show(0);
    Edit()->setFocus();
    Key(Edit(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_FALSE(Child("ListBox")->isHidden());
    Key(Edit(), Qt::Key_Down);
    Key(Edit(), Qt::Key_Escape);
    EXPECT_TRUE(Child("ListBox")->isHidden());
    EXPECT_EQ(Edit()->text(), "off");
    Click(1, 60);
    EXPECT_EQ(rec.Types(), (Types{pctListOpen}));
    EXPECT_EQ(row->ItemIndex, 0);
}

// A refill of the same rows (a device's reply: the grid lets go of the list and takes it back)
// keeps the text being typed into the open editor, and its Enter then commits it. Rows handed back
// for another owner's key (another unit of a description whose units share one list) or another
// list do not get it: the editor shows the row's value.
TEST_F(GridFixture, TypedTextKeptThroughARefillOfTheSameOwnersRows)
{
    const int unit1 = 1, unit2 = 2;
    const struct {
        const char* What;
        const void* KeyBack;
        bool OtherList;
        const char* Shown;
    } cases[] = {
        {"the same unit's rows", &unit1, false, "79"},
        {"another unit's rows", &unit2, false, "41"},
        {"another list between", &unit1, true, "41"},
    };
    TPropValue* row = Add(pkEdit, "Alarm limit", "40");
    Add(pkStatic, "Measured", "1.0");
    TPropList other;
    TPropValue otherRow(pkEdit, 0, "Alarm limit", "5"), otherLast(pkStatic, 0, "Measured", "2.0");
    other.Add(&otherRow);
    other.Add(&otherLast);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        rec.Calls.clear();
        row->SetValue("40");
        grid->SetItem(nullptr, false);
        grid->SetTypedKey(&unit1);
        Show(0);
        Type(Edit(), "79");
        grid->SetItem(nullptr, false);
        row->SetValue("41");  // the reply's value
        if (c.OtherList) {
            grid->SetItem(&other, true);
            grid->SetItem(nullptr, false);
        }
        grid->SetTypedKey(c.KeyBack);
        grid->SetItem(&list, true);
        EXPECT_EQ(grid->ItemIndex(), 0);
        EXPECT_EQ(Edit()->text().toStdString(), c.Shown);
        EXPECT_TRUE(rec.Calls.empty());
        Edit()->setFocus();
        Key(Edit(), Qt::Key_Return);
        EXPECT_STREQ(row->Value, c.Shown == std::string("79") ? "79" : "41");
        EXPECT_EQ(rec.Types(), c.Shown == std::string("79") ? Types{pctEdit} : Types{});
    }
    grid->SetItem(nullptr, false);
}

// Rows of another owner put on the grid while the operator types into the editor (a device's
// Read All moving to its next unit) do not take the keyboard: the keys that follow were meant for
// the rows that went, so they reach neither editor and nothing is entered for either owner. The
// same owner's rows handed back keep the editor, its text and the keyboard.
TEST_F(GridFixture, AnotherOwnersRowsTakingOverWhileTypingDoNotTakeTheKeys)
{
    const int unit1 = 1, unit2 = 2;
    const struct {
        const char* What;
        const void* KeyBack;
        bool EditorKeeps;     // the editor has the keyboard after the handover
        const char* Entered;  // what the owner gets with the rest and Enter; empty: nothing
    } cases[] = {
        {"the same unit's rows", &unit1, true, "Tank1"},
        {"another unit's rows", &unit2, false, ""},
    };
    TPropValue* row = Add(pkEdit, "Unit Name", "Oven");
    Add(pkStatic, "Measured", "1.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        rec.Calls.clear();
        row->SetValue("Oven");
        grid->SetItem(nullptr, false);
        grid->SetTypedKey(&unit1);
        Show(0);
        Edit()->setFocus();
        ASSERT_TRUE(vqxtest::WaitFor([this] { return Edit()->hasFocus(); }, 60000));
        QTest::keyClick(Edit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Edit(), "Tan");
        grid->SetItem(nullptr, false);
        grid->SetTypedKey(c.KeyBack);
        grid->SetItem(&list, true);
        EXPECT_EQ(QApplication::focusWidget() == Edit(), c.EditorKeeps);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, "k1");
        QTest::keyClick(focus, Qt::Key_Return);
        if (*c.Entered) {
            ASSERT_EQ(rec.Calls.size(), 1u);
            EXPECT_EQ(rec.Calls[0].Value, c.Entered);
        } else {
            EXPECT_TRUE(rec.Calls.empty()) << rec.Calls[0].Value;
            EXPECT_STREQ(row->Value, "Oven");
            EXPECT_EQ(Edit()->text().toStdString(), "Oven");
        }
    }
    grid->SetItem(nullptr, false);
}

// The owner may hand the grid another list and free the old rows while one of the grid's
// dialogs is open (a device rebuilding its rows on a timer): the dialog's answer is then
// dropped instead of being written into the freed row.
struct DialogSwapCase {
    const char* Name;
    int Kind;
    TPropChangeType Trigger;  // the call answered with the dialog
    bool Font;
};

class GridDialogSwap : public GridFixture, public ::testing::WithParamInterface<DialogSwapCase> {};

TEST_P(GridDialogSwap, RowsFreedWhileTheDialogIsOpen)
{
    const DialogSwapCase& c = GetParam();
    QFont font("DejaVu Sans", 9);
    auto* row = new TPropValue(c.Kind, 0, "Colour", "clRed");
    row->SetItems({"clRed", "clLime"});
    row->ItemIndex = c.Font ? reinterpret_cast<intptr_t>(&font) : 0;
    row->Enabled = true;
    TPropList own;
    own.Add(row);
    auto* spare = new TPropValue(pkStatic, 0, "Spare", "s");
    own.Add(spare);
    TPropValue fresh(pkStatic, 0, "Rebuilt", "r");
    TPropList rebuilt;
    rebuilt.Add(&fresh);
    const TPropChangeType trigger = c.Trigger;
    rec.Answer = [trigger, &c](TPropValue*, TPropChangeType t, void*) {
        return t == trigger ? (c.Font ? pcrFontDialog : pcrColorDialog) : pcrOk;
    };
    grid->SetItem(&own, true);
    grid->SetItemIndex(0);
    QApplication::processEvents();
    auto swap = [&] {
        grid->SetItem(nullptr, false);
        grid->SetItem(&rebuilt, true);
        delete row;
        delete spare;
        own.Clear();
    };
    if (c.Font)
        WhenModal<QFontDialog>([&](QFontDialog* d) {
            swap();
            d->accept();
        });
    else
        WhenModal<QColorDialog>([&](QColorDialog* d) {
            swap();
            d->setCurrentColor(QColor(0, 0, 255));
            d->accept();
        });
    switch (c.Trigger) {
    case pctEdit:
        Type(Edit(), "clBlack");
        Key(Edit(), Qt::Key_Return);
        break;
    case pctButton:
        grid->findChild<QAbstractButton*>("ValueButton")->click();
        break;
    case pctSelect:
        Key(Edit(), Qt::Key_Down, Qt::AltModifier);
        ClickListEntry(*this, 1);
        break;
    default:
        QTest::mouseDClick(Edit(), Qt::LeftButton);
        break;
    }
    WaitModalAnswers();
    // The sanitizer reports a write into the freed row; the owner hears of no dialog result.
    EXPECT_EQ(rec.Types().back(), c.Trigger) << c.Name;
    EXPECT_STREQ(fresh.Value, "r");
    EXPECT_EQ(grid->GetSourceList(), &rebuilt);
    grid->SetItem(nullptr, false);
}

// The grid itself is freed while its colour or font dialog is open (its window closed).
TEST_P(GridDialogSwap, GridFreedWhileTheDialogIsOpen)
{
    const DialogSwapCase& c = GetParam();
    QFont font("DejaVu Sans", 9);
    auto* row = new TPropValue(c.Kind, 0, "Colour", "clRed");
    row->SetItems({"clRed", "clLime"});
    row->ItemIndex = c.Font ? reinterpret_cast<intptr_t>(&font) : 0;
    row->Enabled = true;
    TPropList own;
    own.Add(row);
    const TPropChangeType trigger = c.Trigger;
    rec.Answer = [trigger, &c](TPropValue*, TPropChangeType t, void*) {
        return t == trigger ? (c.Font ? pcrFontDialog : pcrColorDialog) : pcrOk;
    };
    grid->SetItem(&own, true);
    grid->SetItemIndex(0);
    QApplication::processEvents();
    QPointer<TClsValueList> alive(grid);
    auto freeGrid = [this] { delete grid; };
    if (c.Font)
        WhenModal<QFontDialog>([&](QFontDialog*) { freeGrid(); });
    else
        WhenModal<QColorDialog>([&](QColorDialog*) { freeGrid(); });
    switch (c.Trigger) {
    case pctEdit:
        Type(Edit(), "clBlack");
        Key(Edit(), Qt::Key_Return);
        break;
    case pctButton:
        grid->findChild<QAbstractButton*>("ValueButton")->click();
        break;
    case pctSelect:
        Key(Edit(), Qt::Key_Down, Qt::AltModifier);
        ClickListEntry(*this, 1);
        break;
    default:
        QTest::mouseDClick(Edit(), Qt::LeftButton);
        break;
    }
    WaitModalAnswers();
    // The sanitizer reports any touch of the freed grid or of its dialog.
    EXPECT_TRUE(alive.isNull()) << c.Name;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    grid = nullptr;
    delete row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridDialogSwap,
    ::testing::Values(DialogSwapCase{"ColourAfterCommit", pkColorList, pctEdit, false},
                      DialogSwapCase{"ColourAfterButton", pkEditButton, pctButton, false},
                      DialogSwapCase{"ColourAfterListClick", pkColor, pctSelect, false},
                      DialogSwapCase{"ColourAfterDoubleClick", pkColorList, pctDblClick, false},
                      DialogSwapCase{"ColourAfterButtonRowDoubleClick", pkButton, pctDblClick, false},
                      DialogSwapCase{"FontAfterButton", pkButton, pctButton, true},
                      DialogSwapCase{"FontAfterButtonRowDoubleClick", pkEditButton, pctDblClick, true}),
    [](const auto& param) { return std::string(param.param.Name); });

// An owner that hands the grid its rows anew once a commit is done (a device plug-in after its
// write was answered) leaves the focus in the grid's editor: the control after the grid in the
// window, a tree that would take the focus as a pick of its first row, gets neither the focus nor a
// current row, and every value typed next reaches the owner as well.
struct RefillCase {
    const char* Name;
    bool Later;  // the rows come back after the answer, from the event queue
};

class GridRefillKeepsFocus : public GridFixture, public ::testing::WithParamInterface<RefillCase> {};

TEST_P(GridRefillKeepsFocus, EveryTypedValueReachesTheOwner)
{
    const RefillCase& c = GetParam();
    auto* next = new TPickTree(window.get());
    new QTreeWidgetItem(next, QStringList{QStringLiteral("first")});
    next->setGeometry(0, 200, 320, 40);
    next->show();
    Add(pkEdit, "Alarm limit", "31");
    Add(pkStatic, "Measured", "1");
    auto refill = [this] {
        grid->SetItem(nullptr, false);
        grid->SetItem(&list, true);
    };
    rec.Answer = [&](TPropValue*, TPropChangeType, void*) {
        if (c.Later)
            QTimer::singleShot(0, grid, refill);
        else
            refill();
        return pcrOk;
    };
    Show(0);
    Edit()->setFocus();
    ASSERT_TRUE(vqxtest::WaitFor([this] { return Edit()->hasFocus(); }, 60000));
    for (const char* text : {"40", "41", "42"}) {
        SCOPED_TRACE(text);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, Edit());
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focus, text);
        QTest::keyClick(focus, Qt::Key_Return);
        vqxtest::RunPosted();
    }
    std::vector<std::string> values;
    for (const ChangeRecorder::Call& call : rec.Calls)
        values.push_back(call.Value);
    EXPECT_EQ(values, (std::vector<std::string>{"40", "41", "42"}));
    EXPECT_EQ(QApplication::focusWidget(), Edit());
    EXPECT_EQ(next->currentItem(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, GridRefillKeepsFocus,
                         ::testing::Values(RefillCase{"InTheAnswer", false}, RefillCase{"AfterTheAnswer", true}),
                         [](const auto& param) { return std::string(param.param.Name); });

// Keys typed into the editor while the grid is locked (its owner busy) are kept there as typed and
// go with the entry once the lock is off: "1", "2" typed locked and "0", Enter after send 120,
// never the 0 alone. Nothing reaches the owner while locked; Esc drops what was kept; a refill of
// the same owner's rows during the lock keeps it; the owner's key filter holds for kept keys.
TEST_F(GridFixture, KeysTypedWhileLockedGoWithTheEntryAfterTheLock)
{
    struct Dropper {
        // The owner's filter of a row that takes digits only.
        void Filter(QObject*, int& key)
        {
            if (key < '0' || key > '9')
                key = 0;
        }
    } dropper;
    const struct {
        const char* What;
        const char* Before;  // typed before the lock
        std::vector<int> Locked;  // keys while locked (Qt::Key, or a character)
        bool Refill;         // the owner hands the same rows again during the lock
        bool Filter;
        const char* After;   // typed after the lock, then Enter
        const char* Kept;    // the editor's text when the lock goes
        const char* Sent;    // the value the owner gets with Enter after; empty: nothing
    } cases[] = {
        {"digits typed locked, then the last digit", "", {'1', '2'}, false, false, "0", "12", "120"},
        {"Enter locked sends nothing, Enter after sends all", "", {'1', '2', Qt::Key_Return}, false, false, "", "12",
         "12"},
        {"Backspace edits what was kept", "", {'1', '2', '5', Qt::Key_Backspace}, false, false, "0", "12", "120"},
        {"Esc drops what was kept", "", {'1', '2', Qt::Key_Escape}, false, false, "7", "40", "7"},
        {"typed before the lock, more during it", "9", {'1'}, false, false, "", "91", "91"},
        {"a refill of the same rows during the lock", "", {'1', '2'}, true, false, "0", "12", "120"},
        {"the key filter holds for kept keys", "", {'1', 'x', '2'}, false, true, "0", "12", "120"},
        {"nothing typed", "", {}, false, false, "", "40", ""},
    };
    const int key = 1;
    TPropValue* row = Add(pkEdit, "Alarm limit", "40");
    Add(pkStatic, "Measured", "1.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        rec.Calls.clear();
        row->SetValue("40");
        grid->SetTypedKey(&key);
        grid->OnEditKeyPress2 = c.Filter ? TEditKeyPressEvent::Of<&Dropper::Filter>(&dropper) : TEditKeyPressEvent{};
        Show(0);
        Edit()->setFocus();
        Edit()->selectAll();
        if (*c.Before)
            QTest::keyClicks(Edit(), c.Before);
        grid->SetLock(true);
        for (int k : c.Locked) {
            if (k < 0x100)
                QTest::keyClick(Edit(), static_cast<char>(k));
            else
                QTest::keyClick(Edit(), static_cast<Qt::Key>(k));
        }
        if (c.Refill) {
            grid->SetItem(nullptr, false);
            grid->SetItem(&list, true);
        }
        EXPECT_TRUE(rec.Calls.empty()) << "a locked grid sent an edit";
        EXPECT_STREQ(row->Value, "40");
        grid->SetLock(false);
        EXPECT_EQ(Edit()->text().toStdString(), c.Kept);
        QTest::keyClicks(Edit(), c.After);
        Key(Edit(), Qt::Key_Return);
        if (*c.Sent) {
            ASSERT_EQ(rec.Calls.size(), 1u);
            EXPECT_EQ(rec.Calls[0].Type, pctEdit);
            EXPECT_EQ(rec.Calls[0].Value, c.Sent);
            EXPECT_STREQ(row->Value, c.Sent);
        } else {
            EXPECT_TRUE(rec.Calls.empty());
            EXPECT_STREQ(row->Value, "40");
        }
    }
    grid->OnEditKeyPress2 = {};
    grid->SetItem(nullptr, false);
}

// Keys typed while locked into a row that takes no typing (a list, a disabled row) are not kept:
// the editor shows the row's value when the lock goes and nothing is sent.
TEST_F(GridFixture, KeysTypedWhileLockedIntoARowWithoutTypingAreNotKept)
{
    TPropValue* list1 = Add(pkList, "Range", "", {"Low", "High"}, 0);
    TPropValue* off = Add(pkEdit, "Off", "5", {}, -1, false);
    for (int at : {0, 1}) {
        SCOPED_TRACE(at == 0 ? "a list row" : "a disabled row");
        rec.Calls.clear();
        Show(at);
        Edit()->setFocus();
        grid->SetLock(true);
        QTest::keyClicks(Edit(), "12");
        grid->SetLock(false);
        EXPECT_EQ(Edit()->text().toStdString(), at == 0 ? "Low" : "5");
        Key(Edit(), Qt::Key_Return);
        EXPECT_TRUE(rec.Calls.empty());
    }
    EXPECT_EQ(list1->ItemIndex, 0);
    EXPECT_STREQ(off->Value, "5");
    grid->SetItem(nullptr, false);
}

// An owner's lock is set or lifted only while the grid shows that owner's rows, or none: another
// owner's rows keep the lock they have.
TEST_F(GridFixture, AnOwnersLockIsSetOnlyOnItsOwnRowsOrNone)
{
    Add(pkEdit, "a", "1");
    TPropList mine, other;
    TPropValue o(pkEdit, 0, "b", "2");
    other.Add(&o);
    const struct {
        const char* What;
        TPropList* Shown;  // null: no rows
        bool LockedBefore;
        const TPropList* Of;
        bool Lock;
        bool LockedAfter;
    } cases[] = {
        {"another owner lifts nothing", &list, true, &other, false, true},
        {"another owner locks nothing", &list, false, &other, true, false},
        {"the owner lifts its lock", &list, true, &list, false, false},
        {"the owner locks its rows", &list, false, &list, true, true},
        {"no rows: the owner about to hand them", nullptr, true, &other, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        grid->SetItem(c.Shown, true);
        grid->SetLock(c.LockedBefore);
        grid->SetLockOf(c.Of, c.Lock);
        EXPECT_EQ(grid->GetLock(), c.LockedAfter);
        grid->SetLock(false);
    }
    grid->SetItem(nullptr, false);
}
