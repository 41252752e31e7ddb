// Property grid: painting of every row kind, the row model, folding, scrolling and ownership.
#include "FormsTestUtil.h"

#include <QFont>
#include <QImage>
#include <QScrollBar>

namespace {

// Counts pixels in r that are far from white and from the light greys of the grid.
int InkPixels(const QImage& img, const QRect& r)
{
    // The clip to the image keeps pixelColor inside its range. A rectangle wholly outside gives an
    // empty intersection, so the loops don't run and the count is 0.
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) {
            const QColor px = img.pixelColor(x, y);
            // Lightness runs from 0 to 255 and is halfway between the strongest and weakest
            // channel. Pure red scores about 127 and counts as ink, while a grey of 192 doesn't.
            if (px.lightness() < 170)
                ++n;
        }
    return n;
}

// Counts pixels in r that are not white.
int PaintedPixels(const QImage& img, const QRect& r)
{
    // A looser measure than InkPixels: a pale grey text pixel counts here, which is what the
    // inactive colours need.
    int n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::white))
                ++n;
    return n;
}

// The match is exact, so blended edge pixels don't count. One plain pixel of the wanted colour is
// enough, and the search stops there.
bool HasColor(const QImage& img, const QRect& r, QColor want)
{
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            if (img.pixelColor(x, y) == want)
                return true;
    return false;
}

}  // namespace

// One row kind with the data it needs to have something to paint. ItemIndex is -1 where no list
// entry is chosen, and Name becomes part of the test's name.
struct PaintCase {
    const char* Name;
    int Kind;
    std::vector<std::string> Items;
    intptr_t ItemIndex;
    bool Checked;
};

// GridFixture supplies the grid, the list and the helpers for the plain TEST_F cases too, so the
// parameter is mixed in here instead of in the fixture.
class GridPaint : public GridFixture, public ::testing::WithParamInterface<PaintCase> {};

// Each kind paints something in its value cell, in both the active and the inactive colours,
// when it is not the selected row.
TEST_P(GridPaint, ValueCellIsPainted)
{
    const PaintCase& pc = GetParam();
    Add(pkCategory, "Group");
    // The colour kinds need text that reads as a colour for the swatch check below. The others get
    // wide, dense glyphs that leave plenty of pixels to count.
    TPropValue* row = Add(pc.Kind, "Name", pc.Kind == pkColor || pc.Kind == pkColorList ? "clRed" : "W8gM", pc.Items,
                          pc.ItemIndex);
    row->Checked = pc.Checked;
    TPropValue* off = Add(pc.Kind, "Disabled", "W8gM", pc.Items, pc.ItemIndex, false);
    off->Checked = pc.Checked;
    Add(pkStatic, "Other", "x");
    // The rows are 0 category, 1 enabled, 2 disabled and 3 other. Selecting row 3 keeps the
    // in-place editors away from the two rows being measured.
    Show(3);
    const QImage img = grid->grab().toImage();
    const int D = grid->GetDividerPos();
    for (int i : {1, 2}) {
        const int y = grid->GetYOffsetFromIndex(i);
        // The rectangle stays inside the cell so that grid lines don't count as content. With a
        // row height of 18 it covers y+1 to y+15, leaving out the top line and the last two lines
        // of the row.
        const QRect value(D + 2, y + 1, grid->width() - D - 40, grid->RowHeight() - 3);
        // Starts 5 pixels past the margin and ends at D-2, just short of the divider, so neither
        // the fold margin nor the divider line can pass for a painted name.
        const QRect name(grid->MarginWidth() + 5, y + 1, D - grid->MarginWidth() - 6, grid->RowHeight() - 3);
        EXPECT_GT(PaintedPixels(img, name), 3) << pc.Name << " row " << i << ": name not painted";
        // The enabled row must show dark ink. The disabled one may be drawn in a light grey that
        // InkPixels would skip, so for it any pixel that isn't white will do.
        if (i == 1)
            EXPECT_GT(InkPixels(img, value), 3) << pc.Name << ": value not painted in the active colour";
        else
            EXPECT_GT(PaintedPixels(img, value), 3) << pc.Name << ": inactive value not painted";
    }
    if (pc.Kind == pkColor || pc.Kind == pkColorList) {
        const int y = grid->GetYOffsetFromIndex(1);
        // The swatch sits at the left end of the value cell, so a 14 by 14 square there is enough.
        // Text alone wouldn't prove that the colour name was turned into a real colour.
        EXPECT_TRUE(HasColor(img, QRect(D + 2, y + 1, 14, 14), QColor(255, 0, 0))) << "no red swatch";
    }
}

// The last argument turns Name into the test's suffix, as in
// Kinds/GridPaint.ValueCellIsPainted/Mask. The names must therefore be unique and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GridPaint,
    ::testing::Values(PaintCase{"EditButton", pkEditButton, {}, -1, false},
                      PaintCase{"ListEdit", pkListEdit, {"Alpha", "Beta"}, 1, false},
                      PaintCase{"Edit", pkEdit, {}, -1, false}, PaintCase{"List", pkList, {"One", "Two"}, 0, false},
                      PaintCase{"Static", pkStatic, {}, -1, false}, PaintCase{"Button", pkButton, {}, -1, false},
                      PaintCase{"ColorList", pkColorList, {}, -1, false},
                      PaintCase{"Color", pkColor, {}, -1, false},
                      PaintCase{"Combo", pkCombo, {"A1", "B2"}, -1, false},
                      PaintCase{"Date", pkDate, {}, -1, false},
                      PaintCase{"CheckEdit", pkCheckEdit, {}, -1, true},
                      PaintCase{"CheckList", pkCheckList, {"false", "true"}, 1, false},
                      PaintCase{"ListStatic", pkListStatic, {"Low", "High"}, 1, false},
                      PaintCase{"Mask", pkMask, {}, -1, false}),
    [](const auto& param) { return std::string(param.param.Name); });

// A screenshot of every row kind, one of them selected, for a person to look at.
TEST_F(GridFixture, ScreenshotOfEveryRowKind)
{
    // Window and grid get the same size, tall enough for the whole set: 19 rows of 18 pixels take
    // 342 of the 420, so no row is scrolled out of the picture.
    window->resize(360, 420);
    grid->setGeometry(0, 0, 360, 420);
    Add(pkCategory, "Communication");
    Add(pkEditButton, "Edit button", "settings");
    Add(pkListEdit, "List edit", "", {"9600", "19200"}, 1);
    Add(pkEdit, "Edit", "A&B 10")->SetUnit("mm");
    Add(pkList, "List", "", {"RTU", "TCP"}, 0);
    Add(pkStatic, "Static", "read only");
    Add(pkButton, "Button", "About");
    Add(pkCategory, "Display");
    Add(pkColorList, "Colour list", "", {"clLime", "clRed"}, 0);
    Add(pkColor, "Colour", "clBlue");
    Add(pkCombo, "Combo", "typed");
    Add(pkDate, "Date", "2024-05-17");
    Add(pkCheckEdit, "Check edit", "enabled")->Checked = true;
    Add(pkCheckList, "Check list", "", {"false", "true"}, 1);
    Add(pkListStatic, "List static", "", {"off", "on"}, 1);
    Add(pkMask, "Mask", "12:30")->SetEditMask("00:00;1;_");
    TPropValue* marked = Add(pkEdit, "Marked, bold", "42");
    marked->Marked = true;
    marked->Bold = true;
    Add(pkEdit, "Disabled", "7", {}, -1, false);
    TPropValue* ro = Add(pkEdit, "Read only", "8");
    ro->ReadOnly = true;
    // Row 3 is the "Edit" row with the unit, so the picture also shows the line editor placed over
    // a selected cell. The last check of the test relies on this choice.
    Show(3);
    // Pending layout and show events are handled before the grab, so the picture holds the editor
    // in its final place.
    QApplication::processEvents();
    const QImage img = window->grab().toImage();
    ASSERT_TRUE(img.save(ScreenshotPath("grid_rows.png")));
    EXPECT_FALSE(Edit()->isHidden());
}

TEST_F(GridFixture, EveryNamedChildExists)
{
    // Other tests reach the grid's parts through findChild with these object names, so renaming
    // one in the grid breaks them. This test then says which name is gone.
    for (const char* name : {"ScrollBar", "Edit", "MaskEdit", "ValueButton", "ListBox", "PopupForm", "Calendar",
                             "CheckBox"})
        EXPECT_NE(grid->findChild<QWidget*>(name), nullptr) << name;
    // A timer is a QObject and not a widget, so the QWidget search above could never find it.
    EXPECT_NE(grid->findChild<QTimer*>("ClickTimer"), nullptr);
}

// A list index past the entries is clamped by painting, once, with the row itself corrected.
TEST_F(GridFixture, PaintingClampsAnIndexPastTheEntries)
{
    // Three entries with index 5 must end at 2, the last entry. The next row has one entry and
    // index 4, and must end at 0.
    TPropValue* listRow = Add(pkList, "List", "", {"a", "b", "c"}, 5);
    TPropValue* stat = Add(pkListStatic, "Static list", "", {"x"}, 4);
    TPropValue* none = Add(pkList, "Emptied", "v", {"only"}, 3);
    // Emptied after Add, so the option list still exists but holds nothing. There is no last entry
    // to fall back on, and the index must become -1.
    none->Items->clear();
    Add(pkEdit, "Other");
    Show(3);
    // repaint paints before it returns, unlike update, so the corrected indices can be read on the
    // next lines without running the event loop.
    grid->repaint();
    EXPECT_EQ(listRow->ItemIndex, 2);
    EXPECT_EQ(stat->ItemIndex, 0);
    EXPECT_EQ(none->ItemIndex, -1);
}

// Maximum and Page are in pixels, not rows. Both are 0 when the rows fit and the bar is hidden.
struct ScrollCase {
    int Rows;
    int Height;
    bool Shown;
    int Maximum;
    int Page;
};

// Combines the shared grid fixture with one size case per test.
class GridScroll : public GridFixture, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(GridScroll, RangeFollowsTheShownRows)
{
    const ScrollCase& sc = GetParam();
    // The height is set before the rows are added, so the scroll range is worked out for the size
    // the case asks for.
    grid->setGeometry(0, 0, 300, sc.Height);
    for (int i = 0; i < sc.Rows; ++i)
        Add(pkEdit, "Row", std::to_string(i).c_str());
    Show(0);
    auto* bar = grid->findChild<QScrollBar*>("ScrollBar");
    // isHidden looks at the bar's own state. isVisible would also depend on whether the windows
    // around it are on screen.
    EXPECT_EQ(!bar->isHidden(), sc.Shown);
    EXPECT_EQ(grid->ScrollMaximum(), sc.Maximum);
    EXPECT_EQ(grid->ScrollPageSize(), sc.Page);
    if (sc.Shown) {
        // Selecting the last row scrolls it into view.
        grid->SetItemIndex(sc.Rows - 1);
        // The offset is measured from the top of the view, with the scroll taken off. Unscrolled,
        // the last of 30 rows would start at 29 * 18 = 522, far below a view of 180, so this fails
        // unless the selection scrolled.
        const int y = grid->GetYOffsetFromIndex(sc.Rows - 1);
        EXPECT_GE(y, 0);
        EXPECT_LE(y + grid->RowHeight(), sc.Height);
    } else {
        EXPECT_EQ(grid->GetScrollPos(), 0);
    }
}

// A row is 18 pixels high. Ten rows make exactly 180 and still fit without a bar, eleven make 198
// and need one, and thirty make 540.
INSTANTIATE_TEST_SUITE_P(Sizes, GridScroll,
                         ::testing::Values(ScrollCase{30, 180, true, 540, 180}, ScrollCase{10, 180, false, 0, 0},
                                           ScrollCase{11, 180, true, 198, 180}));

TEST_F(GridFixture, ShrinkingTheListHidesTheBarAndResetsTheScroll)
{
    grid->setGeometry(0, 0, 300, 180);
    for (int i = 0; i < 30; ++i)
        Add(pkEdit, "Row");
    // Selecting the last of 30 rows forces a scroll position above 0, so there is something to
    // reset later.
    Show(29);
    EXPECT_GT(grid->GetScrollPos(), 0);
    // A second list over the first five rows of the same list. A TPropList holds pointers and
    // doesn't free the rows, so sharing them between two lists is fine.
    TPropList small;
    for (int i = 0; i < 5; ++i)
        small.Add(list.Items[i]);
    grid->SetItem(nullptr, false);
    // Five rows take 90 of the 180 pixels. A scroll position kept from the long list would leave
    // the view past the end of the short one.
    grid->SetItem(&small, true);
    EXPECT_TRUE(grid->findChild<QScrollBar*>("ScrollBar")->isHidden());
    EXPECT_EQ(grid->GetScrollPos(), 0);
    // small is a local and the grid belongs to the fixture, which outlives it. The grid has to let
    // go of the list before it goes out of scope.
    grid->SetItem(nullptr, false);
}

TEST_F(GridFixture, FoldingHidesRowsAndMovesTheSelectionToTheCategory)
{
    Add(pkEdit, "Before any category");
    Add(pkCategory, "First");
    Add(pkEdit, "a");
    Add(pkEdit, "b");
    Add(pkCategory, "Second");
    Add(pkEdit, "c");
    // Row 3 lies inside the category that is folded next, so the selection is about to lose its
    // row and must go somewhere.
    Show(3);
    ASSERT_EQ(grid->GetVisibleItemCount(), 6);
    Click(1, 4);  // the fold box in the margin
    EXPECT_FALSE(list.Items[1]->Expanded);
    // Rows 2 and 3 disappear, which leaves 0, 1, 4 and 5. The count is of rows that aren't folded
    // away, not of rows that fit in the window.
    EXPECT_EQ(grid->GetVisibleItemCount(), 4);
    EXPECT_EQ(grid->ItemIndex(), 1);
    EXPECT_FALSE(grid->IsRowShown(2));
    // The rows after the folded category move up by two rows.
    EXPECT_EQ(grid->GetYOffsetFromIndex(4), 2 * grid->RowHeight());
    // Hit testing must agree with the offsets used for painting: one pixel into the third visible
    // line gives list index 4, not 2. Indices are those of the list, whatever is folded.
    EXPECT_EQ(grid->GetItemIndexFromGraphY(2 * grid->RowHeight() + 1), 4);
    // Down from a folded category goes to the next category, Up comes back.
    Key(Edit(), Qt::Key_Down);
    EXPECT_EQ(grid->ItemIndex(), 4);
    Key(Edit(), Qt::Key_Up);
    EXPECT_EQ(grid->ItemIndex(), 1);
    Key(Edit(), Qt::Key_Up);
    EXPECT_EQ(grid->ItemIndex(), 0);
    // Rows before the first category never fold.
    Click(0, 4);
    EXPECT_TRUE(grid->IsRowShown(0));
    Click(1, 4);
    // The same click on the fold box opens the category again, and both hidden rows come back.
    EXPECT_TRUE(list.Items[1]->Expanded);
    EXPECT_EQ(grid->GetVisibleItemCount(), 6);
}

TEST_F(GridFixture, HiddenRowTakesNoSpaceAndCannotBeHit)
{
    Add(pkEdit, "a");
    // Hidden before the grid takes the list, so this covers a row that was never laid out, unlike
    // folding, which hides rows already shown.
    Add(pkEdit, "hidden")->Visible = false;
    Add(pkEdit, "c");
    Show(0);
    EXPECT_EQ(grid->GetYOffsetFromIndex(2), grid->RowHeight());
    // Two pixels below the first row the hit is already row 2. The hidden row keeps its index 1 in
    // the list but has no height, and Down steps over it as well.
    EXPECT_EQ(grid->GetItemIndexFromGraphY(grid->RowHeight() + 2), 2);
    Key(Edit(), Qt::Key_Down);
    EXPECT_EQ(grid->ItemIndex(), 2);
}

// Before is the row selected when a new list arrives and Expected is the index afterwards. The
// lists have five rows, so "none" is written as the row count and not as -1.
struct SetItemCase {
    const char* Name;
    int Before;
    int Expected;  // 5 = no row selected
};

class GridSetItem : public GridFixture, public ::testing::WithParamInterface<SetItemCase> {};

TEST_P(GridSetItem, SelectionAfterTakingAList)
{
    for (int i = 0; i < 5; ++i)
        Add(pkEdit, "r");
    TPropList other;
    other.Add(list.Items[0]);
    // A short list is taken and dropped first, so the case starts from a grid that has already
    // changed lists and not from a fresh one.
    grid->SetItem(&other, true);
    grid->SetItem(nullptr, false);
    // Put the grid's selection where the case wants it with a list that has enough rows.
    grid->SetItem(&list, false);
    grid->SetItemIndex(GetParam().Before);
    // A different list object with the same rows. Passing the same object again would just
    // repaint, as the next test shows, and the selection rule would not be reached.
    TPropList copy;
    for (TPropValue* r : list)
        copy.Add(r);
    // The index carries over to the new list when it is below the last row: 2 stays 2, but 4, the
    // last of five, ends as 5 and selects nothing.
    grid->SetItem(&copy, true);
    EXPECT_EQ(grid->ItemIndex(), GetParam().Expected) << GetParam().Name;
    // The index and the current row must tell the same story: no row object whenever the index
    // stands at the count.
    EXPECT_EQ(grid->GetCurrentItem() != nullptr, GetParam().Expected < 5);
    grid->SetItem(nullptr, false);
}

// The tests are numbered by index because the case names hold spaces and colons, which aren't
// allowed in a test name. Name shows up in the failure message instead.
INSTANTIATE_TEST_SUITE_P(Cases, GridSetItem,
                         ::testing::Values(SetItemCase{"keeps row 2", 2, 2}, SetItemCase{"last row: none", 4, 5},
                                           SetItemCase{"first row", 0, 0}),
                         [](const auto& param) { return std::to_string(param.index); });

TEST_F(GridFixture, SameListOnlyRepaintsAndNullForgetsIt)
{
    Add(pkEdit, "a", "1");
    Add(pkEdit, "b", "2");
    Show(1);
    // The grid compares the list it is given with the one it has. The same pointer keeps the
    // selection on row 1 instead of starting over.
    grid->SetItem(&list, true);
    EXPECT_EQ(grid->ItemIndex(), 1);
    grid->SetItem(nullptr, true);
    EXPECT_EQ(grid->GetCount(), 0);
    EXPECT_EQ(grid->GetSourceList(), nullptr);
    EXPECT_EQ(grid->GetCurrentItem(), nullptr);
    // With no row left the editor must go too, or it would float over an empty grid.
    EXPECT_TRUE(Edit()->isHidden());
}

TEST_F(GridFixture, ClearKeepsOptionListsClearAllItemFreesThem)
{
    TPropValue* a = Add(pkList, "a", "", {"x", "y"}, 0);
    Show(0);
    grid->Clear();
    // Clear drops the rows from the grid but leaves the row objects and their option lists alone,
    // so the same list can be shown again two lines down.
    EXPECT_NE(a->Items, nullptr);
    EXPECT_EQ(grid->GetCount(), 0);
    Show(0);
    // ClearAllItem also frees each row's option list and sets the pointer to null. The row object
    // survives, which is why it can still be read here.
    grid->ClearAllItem();
    EXPECT_EQ(a->Items, nullptr);
    EXPECT_EQ(grid->GetCount(), 0);
}

TEST_F(GridFixture, ModelOperationsKeepIndicesChecked)
{
    TPropValue* a = Add(pkEdit, "a");
    TPropValue* b = Add(pkEdit, "b");
    Show(0);
    // The row lives on the stack, so the grid may link and unlink it but must never delete it.
    TPropValue extra(pkEdit, 0, "extra");
    EXPECT_FALSE(grid->InsertItem(2, &extra));  // the end is refused
    // The valid range for an insert is the same as for a lookup, 0 to count-1. Index 2 with two
    // rows was refused above, and index 0 gives extra, a, b.
    EXPECT_TRUE(grid->InsertItem(0, &extra));
    EXPECT_EQ(grid->GetItem(0), &extra);
    // Swaps the last two, giving extra, b, a. Taking out row 0 later leaves b, a, which is why the
    // final check finds a at index 1.
    grid->ExchangeItem(1, 2);
    EXPECT_EQ(grid->GetItem(1), b);
    grid->ExchangeItem(0, 3);  // outside: nothing
    EXPECT_EQ(grid->GetItem(0), &extra);
    grid->DelItem(0);
    EXPECT_EQ(grid->GetCount(), 2);
    // A lookup outside the range throws, while the insert above reports false and the exchange
    // ignores the call. Callers have to handle each in its own way.
    EXPECT_THROW(grid->GetItem(2), EArrayBounds);
    EXPECT_THROW(grid->GetItem(-1), EArrayBounds);
    EXPECT_EQ(grid->GetItem(1), a);
    grid->SetItem(nullptr, false);
}

// The grid's destruction touches no row: the owner may have freed them already.
TEST(GridOwnership, DestroyingTheGridAfterTheRowsAreGone)
{
    // Grid, list and rows are all on the heap so that the test can choose the order of
    // destruction: rows, then the list, then the grid.
    auto* grid = new TClsValueList;
    auto* rows = new TPropList;
    for (int i = 0; i < 3; ++i) {
        auto* r = new TPropValue(pkList, 0, "r");
        r->SetItems({"a", "b"});
        r->ItemIndex = 0;
        r->Enabled = true;
        rows->Add(r);
    }
    grid->SetItem(rows, true);
    // The grab makes the grid paint, so it has really used the rows before they are freed.
    grid->grab();
    for (TPropValue* r : *rows)
        delete r;
    delete rows;
    delete grid;  // the sanitizer reports any touch of the freed rows
}

TEST(GridOwnership, DestroyingTheGridLeavesTheOptionListsToTheOwner)
{
    TPropValue row(pkList, 0, "r");
    row.SetItems({"a"});
    TPropList rows;
    rows.Add(&row);
    {
        // The inner scope ends the grid while row and list still live. Its destructor must not do
        // what ClearAllItem does and free the option lists.
        TClsValueList grid;
        grid.SetItem(&rows, true);
    }
    ASSERT_NE(row.Items, nullptr);
    EXPECT_EQ(row.Items->size(), 1u);
}

TEST_F(GridFixture, LockPaintsInactiveAndIgnoresInput)
{
    // A button row is selected because its ValueButton is on screen, so locking has a visible
    // child to hide and unlocking one to bring back.
    Add(pkButton, "a", "x");
    Add(pkEdit, "b", "1");
    Show(0);
    EXPECT_FALSE(Child("ValueButton")->isHidden());
    grid->SetLock(true);
    EXPECT_TRUE(Child("ValueButton")->isHidden());
    EXPECT_TRUE(Edit()->isReadOnly());
    Click(1, 60);
    EXPECT_EQ(grid->ItemIndex(), 0);
    Key(Edit(), Qt::Key_Down);
    EXPECT_EQ(grid->ItemIndex(), 0);
    QTest::mouseDClick(Edit(), Qt::LeftButton);
    // A call to the owner may be posted instead of made at once. Running the posted events first
    // keeps a late call from slipping past the empty check.
    vqxtest::RunPosted();
    EXPECT_TRUE(rec.Calls.empty());
    grid->SetLock(false);
    EXPECT_FALSE(Child("ValueButton")->isHidden());
}

TEST_F(GridFixture, DividerDragStopsThirtyPixelsFromTheEdges)
{
    Add(pkEdit, "a");
    Show(0);
    const int D = grid->GetDividerPos();
    const QPoint start(D, 5);
    // Sent, not simulated: a simulated move to where the pointer already is (left there by an
    // earlier test) delivers no event at all.
    QMouseEvent hover(QEvent::MouseMove, QPointF(start), grid->mapToGlobal(QPointF(start)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    // The pointer rests on the divider before the press, as it would with a real mouse.
    QApplication::sendEvent(grid, &hover);
    QTest::mousePress(grid, Qt::LeftButton, {}, start);
    // The positions 310 and 20 are out of bounds and are ignored, not clamped, so the divider
    // stays at 200 both times. The move to 100 shows that the drag is still alive after them.
    for (int x : {200, 310, 20, 100}) {
        // A move event carries no button of its own. The held left button goes in the second,
        // "buttons" argument, which is how a drag differs from a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 5), grid->mapToGlobal(QPointF(x, 5)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid, &move);
        if (x == 310 || x == 20) {
            EXPECT_EQ(grid->GetDividerPos(), 200);
        }
    }
    EXPECT_EQ(grid->GetDividerPos(), 100);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(100, 5));
    // The editor follows the divider.
    EXPECT_EQ(Edit()->x(), 102);
}

// Back can differ from Text, since one colour can be written in several ways but is read back in
// one form.
struct ColorCase {
    const char* Text;
    bool Ok;
    TColor Color;
    const char* Back;  // ColorToString of Color
};

class ColorNames : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorNames, ReadAndWritten)
{
    const ColorCase& c = GetParam();
    // A marker value that is none of the table's colours. On failure the output must be left as it
    // was, so a caller can keep its old colour.
    TColor got = 0x12345678;
    EXPECT_EQ(StringToColor(c.Text, got), c.Ok) << c.Text;
    if (!c.Ok) {
        EXPECT_EQ(got, 0x12345678u);
        return;
    }
    EXPECT_EQ(got, c.Color) << c.Text;
    EXPECT_EQ(ColorToString(got), c.Back);
}

// Red is the lowest byte, so 0x0000FF is red and $00FF0000 is blue. Names ignore case, plain
// digits are decimal, and a colour without a name comes back as $ and eight hex digits. Trailing
// letters and values over 32 bits are refused.
INSTANTIATE_TEST_SUITE_P(Table, ColorNames,
                         ::testing::Values(ColorCase{"clRed", true, 0x0000FF, "clRed"},
                                           ColorCase{"CLLIME", true, 0x00FF00, "clLime"},
                                           ColorCase{"clBtnFace", true, 0xFF00000F, "clBtnFace"},
                                           ColorCase{"$00FF0000", true, 0xFF0000, "clBlue"},
                                           ColorCase{"0x00123456", true, 0x123456, "$00123456"},
                                           ColorCase{"255", true, 0x0000FF, "clRed"},
                                           ColorCase{"clLtGray", true, 0xC0C0C0, "clSilver"},
                                           ColorCase{"red", false, 0, ""}, ColorCase{"", false, 0, ""},
                                           ColorCase{"12abc", false, 0, ""},
                                           ColorCase{"$1FFFFFFFF", false, 0, ""}));

TEST(GridText, FontTextIsFamilySizeAndColourText)
{
    // The size is in points, as QFont takes it. The colour part follows the same rules as
    // ColorToString: a name if there is one, otherwise hex.
    EXPECT_EQ(FontToString(QFont("Tahoma", 26), 0x00FF00), "Tahoma,26,clLime");
    EXPECT_EQ(FontToString(QFont("Noto Sans", 9), 0x123456), "Noto Sans,9,$00123456");
    EXPECT_EQ(FontToString(QFont("Tahoma", 8), 0xFF00000F), "Tahoma,8,clBtnFace");
}

TEST(GridText, CopyToBufferAndTextToInt)
{
    char field[8] = "same";
    // The result says whether the field changed, not whether the text fitted: equal text gives
    // false, and a shortened copy gives true.
    EXPECT_FALSE(CopyToBuffer(field, sizeof field, "same"));
    EXPECT_TRUE(CopyToBuffer(field, sizeof field, "longer than the field"));
    // Eight bytes hold seven characters and the closing zero, so the cut falls after the blank. In
    // the next case five letters and a three-byte character would need eight bytes plus the zero,
    // so the whole character is dropped.
    EXPECT_STREQ(field, "longer ");
    // A multi-byte character is never cut in two.
    EXPECT_TRUE(CopyToBuffer(field, sizeof field, "abcde\xED\x95\x9C"));
    EXPECT_STREQ(field, "abcde");
    // Reads the leading number and ignores what follows it, so a value with its unit still
    // converts. Text without a number gives 0, the same as a real zero.
    EXPECT_EQ(TextToInt("42 mm"), 42);
    EXPECT_EQ(TextToInt("-7"), -7);
    EXPECT_EQ(TextToInt("mm"), 0);
    EXPECT_EQ(TextToInt(nullptr), 0);
}

struct MaskCase {
    const char* Mask;
    const char* Qt;
};
class EditMasks : public ::testing::TestWithParam<MaskCase> {};
TEST_P(EditMasks, Translated) { EXPECT_EQ(EditMaskToInputMask(GetParam().Mask).toStdString(), GetParam().Qt); }
// The digit codes swap: 0 means a required digit in the source mask and 9 does in Qt. The middle
// field is dropped, the last one becomes the blank character, and _ is used when it is missing. A
// leading ! disappears, while > and an escaped character are kept.
INSTANTIATE_TEST_SUITE_P(Table, EditMasks,
                         ::testing::Values(MaskCase{"00:00;1;_", "99:99;_"}, MaskCase{"!999.9;0;*", "000.0;*"},
                                           MaskCase{"LL-aa", "AA-nn;_"}, MaskCase{">CCC", ">XXX;_"},
                                           MaskCase{"\\A00", "\\A99;_"}, MaskCase{"", ""}));

// A grid that runs out of memory while it is made, with its editors and calendar pop-up already
// made: it throws, and its owner is left with no child and no pop-up window of it (each freed
// once; AddressSanitizer ends the test at a second free). The next grid is made whole.
TEST(GridMaking, AGridThatRunsOutOfMemoryWhileMadeLeavesNothingBehind)
{
    QWidget owner;
    // Counts are taken before and compared after, because other tests may have left windows of
    // their own open.
    const int children = int(owner.children().size());
    const int windows = int(QApplication::topLevelWidgets().size());
    qputenv("VQX_FAULT_AT", "ValueList");
    EXPECT_THROW(new TClsValueList(&owner), std::bad_alloc);
    // The fault removes its variable when it fires, so it strikes once. That the variable is gone
    // shows that the throw came from the chosen place.
    EXPECT_FALSE(qEnvironmentVariableIsSet("VQX_FAULT_AT"));
    // Cleared again in case the fault never fired, so that a failure here doesn't make the grids
    // of later tests throw.
    qunsetenv("VQX_FAULT_AT");
    EXPECT_EQ(int(owner.children().size()), children);
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windows);

    auto* grid = new TClsValueList(&owner);
    EXPECT_NE(grid->findChild<TWZPopupForm*>("PopupForm"), nullptr);
    // The owner gains exactly one child. The editors and the pop-up hang under the grid, so they
    // go with it when the owner is destroyed.
    EXPECT_EQ(int(owner.children().size()), children + 1);
}
