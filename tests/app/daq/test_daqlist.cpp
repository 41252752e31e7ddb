// The IO list and the DAQ list: units and points, tags in and out, counts, filters, locks and
// the tag tree that screens read.
#include "DaqTestSupport.h"

#include "ClsRunUI.h"
#include "ClsValueList.h"

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace daqtest;

namespace {

// Looks a unit up by its present position among the top-level rows, so the index is only stable
// while the tree isn't re-sorted. Qt returns null for a position that doesn't exist, and callers
// use the result unchecked.
QTreeWidgetItem* UnitRow(TfrmIOList& io, int i) { return io.Tree()->topLevelItem(i); }

// Flattens the groups in tree order, and the tags within each, into one list. Names come from the
// point records, not from the row texts, so a test sees what the device's point really holds. A
// group without tags adds nothing.
std::vector<std::string> TagNames(TfrmDAQList& d)
{
    std::vector<std::string> out;
    for (TIONodeData* g : d.Groups())
        for (TIONodeData* t : d.Tags(g))
            out.push_back(t->IOPoint->TagName);
    return out;
}

// VarType 12 turns the analog kinds 0 and 1 into "DI" and "DO"; kinds 2 to 5 are tried with
// VarType 3 and have texts of their own. Kind 9 stands for an unknown kind, which must give an
// empty text.
TEST(SignalKind, TextFollowsKindAndBitType)
{
    struct Case {
        int Kind, VarType;
        const char* Text;
    };
    for (const Case c : {Case{0, 3, "AI"}, Case{0, 12, "DI"}, Case{1, 3, "AO"}, Case{1, 12, "DO"}, Case{2, 3, "DI"},
                         Case{3, 3, "DO"}, Case{4, 3, "String"}, Case{5, 3, "Video"}, Case{9, 3, ""}}) {
        TIOList io;
        io.SignalKind = c.Kind;
        io.VarType = c.VarType;
        EXPECT_EQ(vqx::daq::SignalKindText(io), c.Text) << c.Kind << "/" << c.VarType;
    }
}

// Follows one unit row through none, all and some of its points being tags. The row's second
// column is the address followed by (tags/points), so address 7 with two points starts as "7
// (0/2)".
TEST(IOList, UnitRowCountsItsTagsAndTurnsLimeWhenAllAreIn)
{
    TDaqRig rig;
    // Declared after the rig, so it is destroyed before it: its destructor withdraws the points
    // from an IO list that still exists. Tests here that keep a unit beside a rig rely on this
    // order unless they say otherwise.
    TFixtureUnit a("DevA", "7", 2);
    rig.AddUnit(a);
    QTreeWidgetItem* unit = UnitRow(*rig.Io, 0);
    ASSERT_EQ(unit->childCount(), 2);
    EXPECT_EQ(unit->text(0).toStdString(), "DevA");
    EXPECT_EQ(unit->text(1).toStdString(), "7 (0/2)");
    EXPECT_EQ(unit->child(1)->text(1).toStdString(), "CH2");
    EXPECT_EQ(unit->child(1)->text(2).toStdString(), "AI");
    // DAQ1Click works on the selection, so anything selected earlier must go first, or the result
    // would not show that the unit row alone was enough.
    rig.Io->Tree()->clearSelection();
    unit->setSelected(true);
    rig.Io->DAQ1Click();  // a unit row adds all its qualifying points
    EXPECT_EQ(unit->text(1).toStdString(), "7 (2/2)");
    EXPECT_EQ(unit->data(1, Qt::ForegroundRole).value<QColor>(), QColor(0, 255, 0));
    // The default tag name is the unit's address, an underscore and the point's source name.
    EXPECT_EQ(TagNames(*rig.Daq), (std::vector<std::string>{"7_CH1", "7_CH2"}));

    // The removal starts in the DAQ list, yet the IO list's row has to follow: its count falls to
    // 1 and the lime is taken off.
    rig.Daq->DeleteTag(static_cast<TIONodeData*>(a.Points->Items[0].IoNode));
    EXPECT_EQ(unit->text(1).toStdString(), "7 (1/2)");
    // The colour must be removed from the item, not replaced by another one: an unset role gives
    // an invalid QVariant.
    EXPECT_FALSE(unit->data(1, Qt::ForegroundRole).isValid());
    EXPECT_EQ(a.Points->Items[0].InDaqList, 0);
    SaveShot(rig.Io.get(), "io_list.png");
}

TEST(IOList, UnitsSortByNameOrAddressNumber)
{
    TDaqRig rig;
    // Addresses 10 and 9 tell a numeric sort from a text sort, since as text "10" comes before
    // "9". The other two addresses are no numbers at all.
    TFixtureUnit u10("DevB", "10", 1), u9("DevA", "9", 1), gw("DevC", "gw", 1), gw2("DevD", "gw2", 1);
    for (TFixtureUnit* u : {&u10, &u9, &gw, &gw2})
        rig.AddUnit(*u);
    QTreeWidget* t = rig.Io->Tree();
    auto order = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            out.push_back(t->topLevelItem(i)->text(0).toStdString());
        return out;
    };
    t->sortByColumn(1, Qt::AscendingOrder);
    const std::vector<std::string> byAddress = order();
    // Ascending by number puts 9 (DevA) before 10 (DevB), both after the two units without a
    // number. Only the last two places are compared, because the order of the first two is not
    // fixed.
    EXPECT_EQ(std::vector<std::string>(byAddress.end() - 2, byAddress.end()), (std::vector<std::string>{"DevA", "DevB"}));
    // Addresses that are no numbers are equal to each other, never less.
    EXPECT_FALSE(*t->topLevelItem(0) < *t->topLevelItem(1));
    EXPECT_FALSE(*t->topLevelItem(1) < *t->topLevelItem(0));
    // Column 0 sorts by the unit name, so here all four places are determined.
    t->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(order(), (std::vector<std::string>{"DevD", "DevC", "DevB", "DevA"}));
}

TEST(IOList, LoadedTagsGoStraightInAndLeaveWithTheirUnit)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 3);
    // InDaqList set before the unit is reported is how a point loaded as a tag arrives. The IO
    // list must pass it on to the DAQ list by itself, keeping the saved name.
    a.Points->Items[1].InDaqList = 1;
    a.Points->Items[1].TagName = "Saved";
    rig.AddUnit(a);
    rig.AddUnit(a);  // reported again with the same records: one row
    EXPECT_EQ(rig.Io->Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(TagNames(*rig.Daq), (std::vector<std::string>{"Saved"}));
    // Operation 1 withdraws the unit and needs no point list. The fixture's destructor sends the
    // same again at the end of the test, so withdrawing a unit that is already gone must be
    // harmless.
    rig.Io->OnUnitIOList(&a.Link, 1, nullptr);
    EXPECT_EQ(rig.Io->Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(TagNames(*rig.Daq).empty());
    EXPECT_EQ(a.Points->Items[1].InDaqList, 0);
    EXPECT_EQ(a.Points->Items[1].TagName, "1_CH2");  // the default name comes back
}

TEST(IOList, OnlyUsableFilterHidesAddedPointsWhileConnected)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 3);
    // Makes the third point unusable, so the filter has one point to hide for that reason and,
    // further down, another to hide because it was added.
    a.Points->Items[2].Available = 0;
    rig.AddUnit(a);
    auto* only = rig.Io->findChild<QAction*>("miOnlyUsable");
    ASSERT_NE(only, nullptr);
    only->trigger();  // offline: every point stays visible
    QTreeWidgetItem* unit = UnitRow(*rig.Io, 0);
    EXPECT_FALSE(unit->child(2)->isHidden());
    rig.Daq->SetConnect(true);  // the DAQ list takes the IO list along
    EXPECT_TRUE(unit->child(2)->isHidden());
    EXPECT_FALSE(unit->child(0)->isHidden());
    rig.Io->Tree()->setCurrentItem(unit->child(0));
    // Double-clicking the current point makes it a tag. With the filter on and the list connected,
    // a point that is already a tag is no longer on offer, so its row disappears.
    rig.Io->vstDblClick();
    EXPECT_TRUE(unit->child(0)->isHidden());
    // The rig answers yes to the question, so the tags go and the point is offered again.
    rig.Daq->Clear1Click();
    EXPECT_FALSE(unit->child(0)->isHidden());
    rig.Daq->SetConnect(false);
    // Disconnecting suspends the filter without switching it off: the unusable point shows again
    // while the menu item stays checked.
    EXPECT_FALSE(unit->child(2)->isHidden());
    EXPECT_TRUE(only->isChecked());
}

TEST(DAQList, AddsEachPointOnceAndRestoresTheDefaultNameOnRemoval)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "3", 2);
    rig.AddUnit(a);
    rig.AddTag(a, 0);
    // Adding the same record again must change nothing: one tag remains, and the modified count
    // stays at 1.
    rig.AddTag(a, 0);
    EXPECT_EQ(TagNames(*rig.Daq), (std::vector<std::string>{"3_CH1"}));
    EXPECT_EQ(rig.Modified, 1);
    // The point's DaqNode leads back to the very record the DAQ list holds for the tag, which is
    // how a point finds its tag.
    EXPECT_EQ(a.Points->Items[0].DaqNode, rig.Daq->Tags(rig.Daq->Groups()[0])[0]);

    // A name edited in the property grid is kept and marks the project modified.
    TClsValueList grid;
    QLineEdit header;
    rig.Daq->SetPropertyGrid(&grid, &header);
    QTreeWidgetItem* row = rig.Daq->TagTree()->topLevelItem(0)->child(0);
    rig.Daq->TagTree()->setCurrentItem(row);
    ASSERT_EQ(grid.GetSourceList(), &rig.Daq->PropRows());
    EXPECT_EQ(header.text().toStdString(), "   DevA >> 3 >> CH1");
    // Row 4 of a tag's properties is its name. SetValue changes only this row; the OnChangeProp
    // call below carries the new text into the point and the tag tree.
    TPropValue* name = rig.Daq->PropRows().Items[4];
    name->SetValue("Boiler");
    EXPECT_EQ(grid.OnChangeProp(name, 4, pctEdit, nullptr), pcrChanged);
    EXPECT_EQ(a.Points->Items[0].TagName, "Boiler");
    EXPECT_EQ(rig.Modified, 2);
    EXPECT_EQ(row->text(4).toStdString(), "Boiler");

    rig.Daq->TagTree()->selectAll();  // the groups too: they stay
    rig.Daq->Delete1Click();
    // One question covers the whole selection, not one per tag.
    EXPECT_EQ(rig.Questions.size(), 1u);
    EXPECT_TRUE(TagNames(*rig.Daq).empty());
    EXPECT_EQ(rig.Daq->Groups().size(), 2u);
    // The default name returns, not "Boiler": an edited name lasts only as long as the point is a
    // tag.
    EXPECT_EQ(a.Points->Items[0].TagName, "3_CH1");
    EXPECT_EQ(a.Points->Items[0].InDaqList, 0);
    EXPECT_EQ(a.Points->Items[0].DaqNode, nullptr);
    EXPECT_EQ(grid.GetSourceList(), nullptr) << "the grid let go of the removed tag's rows";
}

// A device plug-in busy with a read of all parameters leaves the shared grid locked while its
// rows are on show; a tag or a group picked in the DAQ list then fills the grid with rows of its
// own, which take edits at once (and after the read, when the plug-in no longer shows anything).
TEST(DAQList, ATagOrGroupPickedAfterABusyDevicesRowsTakesEdits)
{
    const struct {
        const char* What;
        bool Group;
    } cases[] = {{"a tag", false}, {"a group", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TDaqRig rig;
        TFixtureUnit a("DevA", "3", 1);
        rig.AddUnit(a);
        rig.AddTag(a, 0);
        TClsValueList grid;
        QLineEdit header;
        rig.Daq->SetPropertyGrid(&grid, &header);
        grid.SetLock(true);  // what the panel does with a unit picked during a read of all parameters
        QTreeWidgetItem* group = rig.Daq->TagTree()->topLevelItem(0);
        rig.Daq->TagTree()->setCurrentItem(c.Group ? group : group->child(0));
        EXPECT_FALSE(grid.GetLock());
        // The steps below edit a tag's name, so a group is done once the lock is known to be off.
        if (c.Group)
            continue;
        TPropValue* name = rig.Daq->PropRows().Items[4];
        name->SetValue("Boiler");
        // Calling an empty handler would end the test run badly, so its presence is asserted
        // first.
        ASSERT_TRUE(bool(grid.OnChangeProp));
        EXPECT_EQ(grid.OnChangeProp(name, 4, pctEdit, nullptr), pcrChanged);
        EXPECT_EQ(a.Points->Items[0].TagName, "Boiler");
    }
}

// A tag on show in the property panel that goes, whichever way, leaves neither its rows nor its
// title there; a tag that goes while another is on show leaves that one's rows and title alone.
TEST(DAQList, ATagThatGoesTakesItsRowsAndTitleFromThePanel)
{
    enum Road { DeleteSelected, UnitGoes, DeleteAll };
    const struct {
        const char* What;
        Road How;
        int Shown;  // the tag on show (0 or 1); tag 0 goes, and with "DeleteAll" both
        bool Left;  // the panel still shows tag 1
    } cases[] = {
        {"the shown tag deleted", DeleteSelected, 0, false},
        {"another tag deleted", DeleteSelected, 1, true},
        {"the shown tag's unit goes", UnitGoes, 0, false},
        {"all tags deleted", DeleteAll, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TDaqRig rig;
        TFixtureUnit a("DevA", "3", 1), b("DevB", "4", 1);
        rig.AddUnit(a);
        rig.AddUnit(b);
        rig.AddTag(a, 0);
        rig.AddTag(b, 0);
        TClsValueList grid;
        QLineEdit header;
        rig.Daq->SetPropertyGrid(&grid, &header);
        QTreeWidgetItem* group = rig.Daq->TagTree()->topLevelItem(0);
        ASSERT_EQ(group->childCount(), 2);
        QTreeWidgetItem* tag0 = group->child(0);
        rig.Daq->TagTree()->setCurrentItem(group->child(c.Shown));
        ASSERT_EQ(grid.GetSourceList(), &rig.Daq->PropRows());
        ASSERT_EQ(header.text().toStdString(), c.Shown == 0 ? "   DevA >> 3 >> CH1" : "   DevB >> 4 >> CH1");
        switch (c.How) {
        case DeleteSelected:
            // In Qt the current row and the selected rows are separate. Clearing the selection and
            // selecting tag 0 leaves the shown row current, so in the second case tag 0 is deleted
            // while tag 1 stays on show.
            rig.Daq->TagTree()->clearSelection();
            tag0->setSelected(true);
            rig.Daq->Delete1Click();
            break;
        case UnitGoes: rig.Io->OnUnitIOList(&a.Link, 1, nullptr); break;
        case DeleteAll: rig.Daq->Clear1Click(); break;
        }
        ASSERT_EQ(TagNames(*rig.Daq).size(), c.How == DeleteAll ? 0u : 1u);
        if (c.Left) {
            EXPECT_EQ(grid.GetSourceList(), &rig.Daq->PropRows());
            EXPECT_EQ(header.text().toStdString(), "   DevB >> 4 >> CH1");
            // The source list is the same object for any tag, so the pointer alone would not show
            // whose rows it holds; the name value does.
            EXPECT_EQ(std::string(rig.Daq->PropRows().Items[4]->Value), "4_CH1");
        } else {
            EXPECT_EQ(grid.GetSourceList(), nullptr);
            EXPECT_EQ(grid.Count(), 0);
            EXPECT_EQ(header.text().toStdString(), "");
        }
    }
}

// The units outlive the lists (the main window frees the lists before the device tree, and new
// and open clear the lists): whichever way the lists go, no point keeps a link to a freed row,
// not even the IO-list link a unit plug-in copied into DaqNode for a point that is no tag.
TEST(DAQList, NoPointKeepsALinkToARowOfAListThatWent)
{
    enum Road { Close, NewOrOpen };
    for (const Road road : {Close, NewOrOpen}) {
        SCOPED_TRACE(road == Close ? "close" : "new or open");
        TFixtureUnit a("DevA", "3", 3), b("DevB", "4", 1);  // made first: they go after the lists
        // Held by pointer so that the lists can be destroyed in the middle of the pass while both
        // units live on.
        auto rig = std::make_unique<TDaqRig>();
        rig->AddUnit(a);
        rig->AddUnit(b);
        rig->AddTag(a, 0);
        rig->AddTag(a, 2);
        rig->AddTag(b, 0);
        TIOList& copied = a.Points->Items[1];  // polled but no tag: its DAQ-list link is its IO-list row
        copied.DaqNode = copied.IoNode;
        // These links must be set beforehand, or the null checks at the end would pass without
        // having shown anything.
        ASSERT_NE(copied.DaqNode, nullptr);
        ASSERT_NE(a.Points->Items[0].DaqNode, nullptr);
        ASSERT_NE(b.Points->Items[0].IoNode, nullptr);
        if (road == Close) {
            // The rig frees the DAQ list before the IO list. The units' QPointer to the IO list
            // then turns null, so their destructors don't report to a list that is gone.
            rig.reset();
        } else {
            // Same order as on closing: the DAQ list first, then the IO list. Here the lists
            // themselves survive and only their contents go.
            rig->Daq->Clear();
            rig->Io->Clear();
        }
        for (TFixtureUnit* u : {&a, &b})
            for (int i = 0; i < u->Points->Count; ++i) {
                EXPECT_EQ(u->Points->Items[i].DaqNode, nullptr) << u->Link.Text << " point " << i;
                EXPECT_EQ(u->Points->Items[i].IoNode, nullptr) << u->Link.Text << " point " << i;
            }
    }
}

// A fixture instance registered with the screens stands in for a screen, and its call log shows
// how often it was told of a removal.
TEST(DAQList, ScreensHearOfEveryRemovedTag)
{
    TDaqRig rig;
    vqx::app::TRunUI screens(nullptr, rig.Folder.Path() + "Plugin/");
    // It has no points and is never reported to the IO list; only its call log matters.
    TFixtureUnit screen("Screen", "0", 0);
    screens.AddRegisterPin(screen.Pinz);
    rig.Daq->RunUI = &screens;
    TFixtureUnit a("DevA", "1", 3);
    rig.AddUnit(a);
    for (int i = 0; i < 3; ++i)
        rig.AddTag(a, i);
    rig.Daq->DeleteTag(static_cast<TIONodeData*>(a.Points->Items[1].IoNode));
    EXPECT_EQ(screen.Count("Code83"), 1);
    rig.Daq->Clear();
    // The log keeps growing, so this is the one earlier removal plus the two tags that Clear takes
    // out.
    EXPECT_EQ(screen.Count("Code83"), 3);
    // The screen is destroyed before the object it is registered with, so its pointer is taken out
    // while it is still valid.
    screens.RemoveRegisterPin(screen.Pinz);
}

TEST(DAQList, DotKeyInTheTreeDeletesTheSelectionUnlessRunning)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 2);
    rig.AddUnit(a);
    rig.AddTag(a, 0);
    rig.AddTag(a, 1);
    QTreeWidget* tree = rig.Daq->TagTree();
    // Sends the key straight to the tree and returns after it has been handled, so the test needs
    // neither a visible window nor keyboard focus.
    auto press = [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Period, Qt::NoModifier, ".");
        QCoreApplication::sendEvent(tree, &key);
    };
    rig.Daq->SetDAQRun(true);
    tree->topLevelItem(0)->child(1)->setSelected(true);
    press();
    EXPECT_TRUE(rig.Questions.empty());
    rig.Daq->SetDAQRun(false);
    // The selection made while running is still there, so the same key now asks once and deletes
    // the second tag.
    press();
    EXPECT_EQ(rig.Questions.size(), 1u);
    EXPECT_EQ(TagNames(*rig.Daq), (std::vector<std::string>{"1_CH1"}));
}

TEST(DAQList, DeleteAllAsksCountsZeroAndMarksModified)
{
    TDaqRig rig;
    // Even with nothing to delete, the question is asked and a yes marks the project modified.
    rig.Daq->Clear1Click();
    EXPECT_EQ(rig.Questions.size(), 1u);
    EXPECT_EQ(rig.Daq->Counts(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rig.Modified, 1);
    rig.ConfirmAnswer = false;
    TFixtureUnit a("DevA", "3", 1);
    rig.AddUnit(a);
    rig.AddTag(a, 0);
    rig.Daq->Clear1Click();
    EXPECT_EQ(TagNames(*rig.Daq).size(), 1u) << "declined";
}

TEST(DAQList, KindTreeCountsAndFilters)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 6);
    // AI, AI bit, AO, AO bit, DO, String
    const std::pair<int, int> kinds[6] = {{0, 3}, {0, 12}, {1, 3}, {1, 12}, {3, 3}, {4, 3}};
    for (int i = 0; i < 6; ++i) {
        a.Points->Items[i].SignalKind = kinds[i].first;
        a.Points->Items[i].VarType = kinds[i].second;
    }
    rig.AddUnit(a);
    for (int i = 0; i < 6; ++i)
        rig.AddTag(a, i);
    // Points are counted by the kind their text shows, so the AI bit counts as DI and the AO bit
    // joins the DO point to make 2. The String point has no counter of its own and appears only in
    // the total of 6.
    EXPECT_EQ(rig.Daq->Counts(), (std::vector<int>{6, 1, 1, 1, 2, 0}));  // all, AI, AO, DI, DO, VIDEO
    QTreeWidget* kindTree = rig.Daq->KindTree();
    EXPECT_EQ(kindTree->topLevelItem(0)->text(1).toStdString(), "6");
    // The parent row of the kinds shows no number, not even a zero.
    EXPECT_EQ(kindTree->topLevelItem(1)->text(1).toStdString(), "");
    kindTree->setCurrentItem(kindTree->topLevelItem(1)->child(3));  // DO
    QTreeWidgetItem* group = rig.Daq->TagTree()->topLevelItem(0);
    std::vector<bool> visible;
    for (int i = 0; i < group->childCount(); ++i)
        visible.push_back(!group->child(i)->isHidden());
    // Rows stand in the order they were added, so the two left visible are the AO bit (index 3)
    // and the DO point (index 4).
    EXPECT_EQ(visible, (std::vector<bool>{false, false, false, true, true, false}));
    EXPECT_EQ(group->child(5)->text(5).toStdString(), "String");
    EXPECT_EQ(group->child(3)->text(6).toStdString(), "R");
    SaveShot(rig.Daq.get(), "daq_list.png");
}

TEST(DAQList, SortsTagRowsOnlyAndKeepsTheGroups)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 3);
    rig.AddUnit(a);
    const char* names[3] = {"b", "c", "a"};
    for (int i = 0; i < 3; ++i) {
        // Set after the unit is reported and before the tag is added, so the chosen name is the
        // one the tag gets. The names are out of order to make both sort directions move rows.
        a.Points->Items[i].TagName = names[i];
        rig.AddTag(a, i);
    }
    rig.Daq->TagTree()->sortByColumn(4, Qt::AscendingOrder);
    EXPECT_EQ(TagNames(*rig.Daq), (std::vector<std::string>{"a", "b", "c"}));
    rig.Daq->TagTree()->sortByColumn(4, Qt::DescendingOrder);
    EXPECT_EQ(TagNames(*rig.Daq), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(rig.Daq->Groups()[0]->IOPoint->TagName, "Standard Tags");
    // Equal names are not less than each other: a strict weak order.
    a.Points->Items[1].TagName = "a";
    QTreeWidgetItem* group = rig.Daq->TagTree()->topLevelItem(0);
    std::vector<QTreeWidgetItem*> same;
    for (int i = 0; i < group->childCount(); ++i)
        if (group->child(i)->text(4) == "a")
            same.push_back(group->child(i));
    ASSERT_EQ(same.size(), 2u);
    QTreeWidgetItem* x = same[0];
    QTreeWidgetItem* y = same[1];
    // The row's comparison uses the tree's current sort column, still the name column here.
    // Sorting needs equal rows to compare false both ways, and a row to be not less than itself.
    EXPECT_FALSE(*x < *y);
    EXPECT_FALSE(*y < *x);
    EXPECT_FALSE(*x < *x);
    EXPECT_EQ(rig.Daq->TagTree()->topLevelItem(0), rig.Daq->Groups()[0]->TreeNode);
}

TEST(DAQList, RunningLocksDeletingAndDragging)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 2);
    rig.AddUnit(a);
    rig.AddTag(a, 0);
    rig.Daq->SetConnect(true);
    rig.Daq->SetDAQRun(true);
    EXPECT_FALSE(rig.Daq->findChild<QPushButton*>("btnDel")->isEnabled());
    EXPECT_FALSE(rig.Daq->findChild<QPushButton*>("btnAllDel")->isEnabled());
    // The run state set on the DAQ list must reach the IO list too, or points could still be added
    // during a run.
    EXPECT_FALSE(rig.Io->findChild<QAction*>("DAQ1")->isEnabled());
    EXPECT_FALSE(rig.Daq->TagTree()->dragEnabled());
    rig.Daq->TagTree()->selectAll();
    // Called directly, past the disabled buttons, so the handlers have to check the run state
    // themselves. The rig would answer yes, so a question asked here would cost the tag.
    rig.Daq->Delete1Click();
    rig.Daq->Clear1Click();
    EXPECT_TRUE(rig.Questions.empty());
    EXPECT_EQ(TagNames(*rig.Daq).size(), 1u);
    // Only the run ends; the connection stays up. Deleting and dragging are therefore locked by
    // running, not by being connected.
    rig.Daq->SetDAQRun(false);
    EXPECT_TRUE(rig.Daq->findChild<QPushButton*>("btnDel")->isEnabled());
    EXPECT_TRUE(rig.Daq->TagTree()->dragEnabled());
}

TEST(DAQList, TreeGivesGroupsTagsSelectionAndTheDragMime)
{
    TDaqRig rig;
    TFixtureUnit a("DevA", "1", 3);
    rig.AddUnit(a);
    rig.AddTag(a, 0);
    rig.AddTag(a, 2);
    IDAQTree* tree = rig.Daq->Tree();
    EXPECT_EQ(tree->TreeTag(), 100);
    EXPECT_EQ(tree->View(), rig.Daq->TagTree());
    const std::vector<TIONodeData*> groups = tree->Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->NodeKind, TIONodeData::Group);
    EXPECT_EQ(groups[1]->IOPoint->TagName, "Advanced Tags");
    const std::vector<TIONodeData*> tags = tree->Tags(groups[0]);
    ASSERT_EQ(tags.size(), 2u);
    // Point 1 was never added, so the second tag is the point at index 2: positions in the group
    // don't match positions in the unit.
    EXPECT_EQ(tags[1]->IOPoint, &a.Points->Items[2]);
    EXPECT_EQ(tags[1]->LinkData, &a.Link);
    // A tag's TreeNode is the same as in the IO list's record of that point, whereas a group's is
    // its own row in the tag tree.
    EXPECT_EQ(tags[1]->TreeNode, a.Points->Items[2].IoNode ? static_cast<TIONodeData*>(a.Points->Items[2].IoNode)->TreeNode
                                                              : nullptr);
    QTreeWidgetItem* row = rig.Daq->TagTree()->topLevelItem(0)->child(1);
    row->setSelected(true);
    EXPECT_EQ(tree->Selected(), (std::vector<TIONodeData*>{tags[1]}));
    // Row 1 under the first group, the same tag as the row selected above, addressed through the
    // model because drag data is made from indexes.
    const QModelIndex index = rig.Daq->TagTree()->model()->index(1, 0, rig.Daq->TagTree()->model()->index(0, 0));
    // The model hands over a new object that the caller must free, hence the unique_ptr.
    std::unique_ptr<QMimeData> mime(rig.Daq->TagTree()->model()->mimeData({index}));
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->hasFormat(kDAQTagsMime));
}

TEST(DAQList, TextsFollowTheLanguageSection)
{
    TDaqRig rig;
    TTList<std::string> t;
    // Each text carries its own index, so a wrong one shows at once which entry was used in its
    // place.
    for (int i = 0; i < 35; ++i)
        t.Add("T" + std::to_string(i));
    rig.Daq->SetLocalText(t);
    EXPECT_EQ(rig.Daq->windowTitle().toStdString(), "T0");
    EXPECT_EQ(rig.Daq->TagTree()->headerItem()->text(8).toStdString(), "T15");
    // This heading stays "R/W" whatever the language section holds.
    EXPECT_EQ(rig.Daq->TagTree()->headerItem()->text(6).toStdString(), "R/W");
    EXPECT_EQ(rig.Daq->Groups()[1]->IOPoint->TagName, "T33");
    EXPECT_STREQ(rig.Daq->PropRows().Items[5]->Name, "T23");
    EXPECT_EQ(rig.Daq->findChild<QPushButton*>("btnAllSel")->text().toStdString(), "T28");
}

// Long headings of a language are shown whole: each column is as wide as its heading needs.
TEST(DAQList, ColumnsAreAsWideAsTheirHeadings)
{
    TDaqRig rig;
    TTList<std::string> t;
    for (int i = 0; i < 35; ++i)
        t.Add(i >= 5 && i <= 15 ? "A long column heading " + std::to_string(i) : "T" + std::to_string(i));
    // Replaces the long text at index 8, so the headings differ in length and one width for all
    // columns is not what is being measured.
    t.Items[8] = "Variable Type";
    rig.Daq->SetLocalText(t);
    QHeaderView* header = rig.Daq->TagTree()->header();
    for (int c = 0; c < rig.Daq->TagTree()->columnCount(); ++c) {
        const QString text = rig.Daq->TagTree()->headerItem()->text(c);
        // Measured with the header's own font. Wider is allowed, since a section also needs room
        // around its text.
        EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(text)) << text.toStdString();
    }
}

}  // namespace
