/*
 * Drives the add-unit dialog and the model dialog through their real widgets: rows are selected,
 * buttons clicked and keys pressed, then lists, colours, texts and the dialog result are read
 * back. The fixture's Open builds a fresh dialog, fills it and replaces the model question with a
 * canned answer, so no nested dialog waits for input. After that a test may switch to change mode
 * or name addresses held by other devices. What the widgets show is compared with the model behind
 * them, which Model() gives out.
 */
#include "Formadddevnode.h"
#include "Formmodel.h"
#include "GuiTest.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>

using vqx::host::TDevNodeDevice;
using vqx::host::TfrmDevNodeList;
using vqx::host::TfrmModel;

namespace {

// Reads the first column of the top-level rows in the order shown, so a comparison checks the
// sorting as well.
std::vector<std::string> Texts(QTreeWidget* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
}

// Clears the old selection first, so that exactly the given rows are selected. The rows must
// exist, since topLevelItem returns null for others and the result is used unchecked.
void Select(QTreeWidget* list, std::initializer_list<int> rows)
{
    list->clearSelection();
    for (int r : rows)
        list->topLevelItem(r)->setSelected(true);
}

}  // namespace

class DevNodeListTest : public GuiTest {
protected:
    // Open replaces the dialog and destroys the one before it, so widget pointers taken earlier
    // must be fetched again.
    std::unique_ptr<TfrmDevNodeList> dlg;
    std::vector<std::string> picked;  // the model lists the model dialog was asked with
    // The row the model question answers with; -1 stands for a cancelled question.
    int modelAnswer = -1;

    void Open(const TDevNodeDevice& dev, const std::vector<vqx::host::TDAQUseUnit>& existing,
              const std::vector<std::string>& models = {})
    {
        dlg = std::make_unique<TfrmDevNodeList>();
        dlg->SetModels(models);
        dlg->SetMaxLabel("Max Device : ");
        dlg->SetDevice(dev, existing);
        // Answers at once through done. The answer is read when the question comes, not when Open
        // runs, so a test can change modelAnswer between clicks.
        dlg->PickModel = [this](const std::vector<std::string>& names, auto done) {
            picked = names;
            done(modelAnswer);
        };
        // The dialog has to be shown, because the tests tell open from closed by isVisible.
        dlg->show();
    }
    // Finds a widget by its object name, so renaming one fails here. The function returns a value
    // and therefore cannot use ASSERT_NE: a missing widget is reported, but null still goes back
    // to the caller.
    template <class T>
    T* Child(const char* name)
    {
        T* w = dlg->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(DevNodeListTest, ComponentsAndTheirTexts)
{
    Open({"Meter", "", 10, 0}, {});
    struct Case {
        const char* name;
        const char* text;
    } buttons[] = {{"btnAllUse", "모두 사용하기"}, {"btnAllClear", "모두 사용 안함"}, {"btnLeft", "<"},
                   {"btnRight", ">"}, {"btnOk", "OK"}, {"btnCancel", "Cancel"}};
    for (const Case& c : buttons)
        EXPECT_EQ(Child<QPushButton>(c.name)->text().toStdString(), c.text);
    EXPECT_EQ(Child<QLabel>("lbMaxAddress")->text().toStdString(), "Max Device : 10");
    EXPECT_EQ(dlg->windowTitle().toStdString(), "추가하기 - Meter");
    EXPECT_EQ(Child<QTreeWidget>("vst1")->headerItem()->text(0).toStdString(), "디바이스 리스트");
    EXPECT_EQ(Child<QTreeWidget>("vst2")->headerItem()->text(0).toStdString(), "사용 디바이스");
    EXPECT_EQ(Child<QTreeWidget>("vst2")->headerItem()->text(1).toStdString(), "모델");
    EXPECT_NE(Child<QLineEdit>("edtNum"), nullptr);
    EXPECT_EQ(Texts(dlg->vst1).size(), 10u);

    // The captions go by position: the fourth is the maximum label, the seventh the OK button and
    // the tenth the model column.
    dlg->SetLocalText({"Add", "All", "None", "Max", "Devices", "Used", "Yes", "No", "Change", "Model"});
    EXPECT_EQ(dlg->btnOk->text(), "Yes");
    EXPECT_EQ(dlg->lbMaxAddress->text(), "Max : ");
    EXPECT_EQ(dlg->vst2->headerItem()->text(1), "Model");
}

TEST_F(DevNodeListTest, MaximumLabelKeepsOneSeparatorBeforeTheNumber)
{
    // A separator is added only where the prefix has none: "Max. address" gets " : ", while "Max:"
    // stays as it is and gives "Max:32". An empty prefix leaves the bare number.
    struct Case {
        const char* prefix;
        const char* shown;
    } cases[] = {{"Max. address", "Max. address : 32"}, {"Max Device : ", "Max Device : 32"},
                 {"Max:", "Max:32"}, {"", "32"}};
    for (const Case& c : cases) {
        dlg = std::make_unique<TfrmDevNodeList>();
        dlg->SetMaxLabel(c.prefix);
        dlg->SetDevice({"Meter", "", 32, 0}, {});
        EXPECT_EQ(dlg->lbMaxAddress->text().toStdString(), c.shown) << c.prefix;
    }
}

TEST_F(DevNodeListTest, ExistingUnitsAreGrayAndCannotBeAddedAgain)
{
    Open({"Meter", "U", 5, 0}, {{"U2", -1}, {"U4", 0}});
    EXPECT_EQ(Texts(dlg->vst1)[0], "U1");
    EXPECT_EQ(Texts(dlg->vst2), (std::vector<std::string>{"U2", "U4"}));
    // In the offer, light gray marks an address in use and dark blue a free one. In the used list,
    // existing units are gray and newly added ones red.
    EXPECT_EQ(dlg->vst1->topLevelItem(1)->foreground(0).color(), QColor(219, 219, 219));
    EXPECT_EQ(dlg->vst1->topLevelItem(0)->foreground(0).color(), QColor(Qt::darkBlue));
    EXPECT_EQ(dlg->vst2->topLevelItem(0)->foreground(0).color(), QColor(Qt::gray));

    // Row 1 is U2, which exists already, so the arrow must leave the used list as it was.
    Select(dlg->vst1, {1});
    dlg->btnRight->click();
    EXPECT_EQ(Texts(dlg->vst2), (std::vector<std::string>{"U2", "U4"}));

    Select(dlg->vst1, {4, 0});
    dlg->btnRight->click();
    EXPECT_EQ(Texts(dlg->vst2), (std::vector<std::string>{"U1", "U2", "U4", "U5"}));
    EXPECT_EQ(dlg->vst2->topLevelItem(0)->foreground(0).color(), QColor(Qt::red));
    // The selection has to be gone after adding, because the arrow turns to the typed address when
    // no row is selected.
    EXPECT_TRUE(dlg->vst1->selectedItems().isEmpty());
    EXPECT_TRUE(dlg->isVisible());

    // taking back: the added ones go, the existing ones stay
    Select(dlg->vst2, {0, 1, 3});
    // The rows are U1, U2 and U5; only U2 existed before, so it is the one that stays.
    dlg->btnLeft->click();
    EXPECT_EQ(Texts(dlg->vst2), (std::vector<std::string>{"U2", "U4"}));
    EXPECT_TRUE(dlg->Model().NewUnits().empty());
    // A file size above zero shows that the picture was really written.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Screenshot(dlg.get(), "add_unit_dialog"))).size() > 0);
}

TEST_F(DevNodeListTest, TypedAddressWithEnterOrArrow)
{
    Open({"Meter", "", 10, 0}, {});
    // Enter adds the address, empties the field and keeps the dialog open for the next one; the
    // arrow further down closes it.
    dlg->edtNum->setText("7");
    PressKey(dlg->edtNum, Qt::Key_Return);
    EXPECT_EQ(Texts(dlg->vst2), (std::vector<std::string>{"7"}));
    EXPECT_TRUE(dlg->edtNum->text().isEmpty());
    EXPECT_TRUE(dlg->isVisible());

    dlg->edtNum->setText("11");  // not offered
    PressKey(dlg->edtNum, Qt::Key_Return);
    EXPECT_EQ(Texts(dlg->vst2).size(), 1u);
    // The refused text stays in the field, so it can be corrected instead of typed again.
    EXPECT_EQ(dlg->edtNum->text(), "11");

    dlg->edtNum->setText("3");
    dlg->btnRight->click();  // nothing selected: selects 3, adds it and closes with OK
    EXPECT_EQ(Texts(dlg->vst2), (std::vector<std::string>{"3", "7"}));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(DevNodeListTest, ControlEnterClosesWithOk)
{
    Open({"Meter", "", 3, 0}, {});
    // The field is empty, so the key combination accepts the dialog without needing an address.
    PressKey(dlg->edtNum, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(DevNodeListTest, ModelDialogForNewUnits)
{
    // The manual check is 1 and there are models, so adding units asks for a model first.
    Open({"Meter", "", 4, 1}, {}, {"M-100", "M-200", "M-300"});
    modelAnswer = -1;
    Select(dlg->vst1, {0});
    dlg->btnRight->click();
    EXPECT_EQ(picked, (std::vector<std::string>{"M-100", "M-200", "M-300"}));
    EXPECT_TRUE(dlg->Model().Used().empty());  // cancelled

    // The question is asked for the whole selection, and its answer goes to the units added by
    // that click.
    modelAnswer = 2;
    Select(dlg->vst1, {0, 1});
    dlg->btnRight->click();
    ASSERT_EQ(dlg->Model().Used().size(), 2u);
    EXPECT_EQ(dlg->Model().Used()[1].ModelIndex, 2);

    // Two units are in the list before this click and none after it, so a cancelled question does
    // not bring the earlier ones back.
    modelAnswer = -1;
    dlg->btnAllUse->click();  // cancelled: the list stays empty
    EXPECT_TRUE(dlg->Model().Used().empty());
    modelAnswer = 1;
    dlg->btnAllUse->click();
    EXPECT_EQ(dlg->Model().NewUnits().size(), 4u);
    // The four units carry the new answer 1; the earlier answer 2 is not kept for the first two.
    EXPECT_EQ(dlg->Model().NewUnits()[3].ModelIndex, 1);
    dlg->btnAllClear->click();
    EXPECT_TRUE(Texts(dlg->vst2).empty());
}

TEST_F(DevNodeListTest, NoAddressesForMaxAddressZeroOrLess)
{
    // With no addresses offered, the typed 1 matches no row, so the arrow adds nothing and does
    // not close the dialog either.
    for (int max : {0, -1}) {
        Open({"Meter", "", max, 0}, {{"1", -1}});
        EXPECT_TRUE(Texts(dlg->vst1).empty());
        dlg->edtNum->setText("1");
        dlg->btnRight->click();
        EXPECT_TRUE(dlg->Model().NewUnits().empty());
        EXPECT_TRUE(dlg->isVisible());
    }
}

TEST_F(DevNodeListTest, ChangeModeOffersOnlyFreeAddresses)
{
    Open({"Meter", "", 6, 0}, {{"2", -1}, {"5", -1}});
    dlg->SetChangeMode("2");
    EXPECT_EQ(dlg->windowTitle().toStdString(), "변경하기 - Meter - 2");
    // Only the choice of one address is left in change mode, so everything for adding and removing
    // is off. OK is off too until a free address is selected.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->btnAllUse, dlg->btnAllClear, dlg->btnLeft, dlg->btnRight, dlg->vst2, dlg->btnOk})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Row 1 is address 2, the unit being changed; it is marked apart from the addresses other
    // units hold.
    EXPECT_EQ(dlg->vst1->topLevelItem(1)->foreground(0).color(), QColor(Qt::red));
    EXPECT_TRUE(dlg->vst1->topLevelItem(1)->font(0).bold());
    EXPECT_EQ(dlg->vst1->topLevelItem(1)->background(0).color(), QColor(Qt::yellow));

    // Row n is address n + 1, so the clicks try 3, 2, 5 and 1. The last one shows that OK comes
    // back on after refusals.
    struct Case {
        int row;
        bool ok;
    } clicks[] = {{2, true}, {1, false}, {4, false} /* unit 5's address */, {0, true}};
    for (const Case& c : clicks) {
        Select(dlg->vst1, {c.row});
        EXPECT_EQ(dlg->btnOk->isEnabled(), c.ok) << "row " << c.row;
    }
    Screenshot(dlg.get(), "change_unit_dialog");

    Select(dlg->vst1, {4});
    dlg->vst1DblClick();  // another unit's address does not close
    EXPECT_TRUE(dlg->isVisible());
    // Selecting the unit's own address leaves OK off, yet a double click on it accepts.
    Select(dlg->vst1, {1});
    dlg->vst1DblClick();  // its own address closes with OK and the address stays
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->SelectedText(), "2");
}

TEST_F(DevNodeListTest, ChangeModeTypedAddress)
{
    Open({"Meter", "", 6, 0}, {{"2", -1}, {"5", -1}});
    dlg->SetChangeMode("2");
    // An offered address that is in use empties the field, the unit's own included, while one
    // outside the offer stays there. The closing case has to be last, since all of them run on the
    // same dialog.
    struct Case {
        const char* typed;
        bool closes;
        const char* editAfter;
    } cases[] = {{"2", false, ""}, {"5", false, ""}, {"9", false, "9"}, {"4", true, "4"}};
    for (const Case& c : cases) {
        dlg->edtNum->setText(c.typed);
        PressKey(dlg->edtNum, Qt::Key_Return);
        EXPECT_EQ(!dlg->isVisible(), c.closes) << c.typed;
        EXPECT_EQ(dlg->edtNum->text().toStdString(), c.editAfter) << c.typed;
    }
    EXPECT_EQ(dlg->SelectedText(), "4");
}

// Addresses units of other devices on the same line hold: shown taken, never added or changed
// to on any road of the dialog, each refusal told in one line naming the device that holds it.
TEST_F(DevNodeListTest, AddressesAnotherDeviceOnTheLineHoldsAreRefusedAndTold)
{
    const std::string byMeter = "Unit address 1 refused (Gauge): a unit of Meter on this line holds it";
    const std::string byMeterB = "Unit address 4 refused (Gauge): a unit of Meter B on this line holds it";
    Open({"Gauge", "U", 6, 0}, {{"U2", -1}});
    // Each entry gives the address text, its number and the holding device, whose name ends up in
    // the refusal line.
    dlg->SetHeldElsewhere({{"U1", 1, "Meter"}, {"U4", 4, "Meter B"}});
    QLabel* held = Child<QLabel>("lbHeld");
    // Stops the test when the label is missing, because it is dereferenced from here on.
    ASSERT_NE(held, nullptr);
    // Held addresses alone do not bring up the label; it waits for a refusal. Until then the gray
    // row and its tooltip tell of them.
    EXPECT_FALSE(held->isVisible());
    EXPECT_EQ(dlg->vst1->topLevelItem(0)->foreground(0).color(), QColor(219, 219, 219));
    EXPECT_EQ(dlg->vst1->topLevelItem(0)->toolTip(0).toStdString(), byMeter);
    EXPECT_EQ(dlg->vst1->topLevelItem(2)->foreground(0).color(), QColor(Qt::darkBlue));

    struct Case {
        const char* Road;
        std::function<void()> Do;
        std::vector<std::string> Used;  // the used list after it
        std::string Told;               // lbHeld's text, shown when not empty
    };
    // The cases share one dialog and build on each other, so their order matters: U3, added by the
    // second, is in every later list. That second case also shows that a success clears the line
    // left by the refusal before it. Rows 3 and 4 are U4 and U5: the free one is added although
    // the other is refused. The last case meets both U1 and U4, but the label has room for one
    // line and shows U4's.
    const Case cases[] = {
        {"typed and Enter", [&] { dlg->edtNum->setText("U1"); PressKey(dlg->edtNum, Qt::Key_Return); }, {"U2"}, byMeter},
        {"a free address typed", [&] { dlg->edtNum->setText("U3"); PressKey(dlg->edtNum, Qt::Key_Return); },
         {"U2", "U3"}, ""},
        {"selected and arrow", [&] { Select(dlg->vst1, {0}); dlg->btnRight->click(); }, {"U2", "U3"}, byMeter},
        {"two selected, one held", [&] { Select(dlg->vst1, {3, 4}); dlg->btnRight->click(); }, {"U2", "U3", "U5"},
         byMeterB},
        {"all used", [&] { dlg->btnAllUse->click(); }, {"U2", "U3", "U5", "U6"}, byMeterB},
    };
    for (const Case& c : cases) {
        // Names the road in every failure message of this round.
        SCOPED_TRACE(c.Road);
        c.Do();
        EXPECT_EQ(Texts(dlg->vst2), c.Used);
        EXPECT_EQ(held->text().toStdString(), c.Told);
        EXPECT_EQ(held->isVisible(), !c.Told.empty());
        EXPECT_TRUE(dlg->isVisible());
    }
    std::vector<std::string> added;
    for (const auto& e : dlg->Model().NewUnits())
        added.push_back(e.Text);
    // U2 is missing because it existed before, U1 and U4 because they are held elsewhere.
    EXPECT_EQ(added, (std::vector<std::string>{"U3", "U5", "U6"}));

    // The change of U2: another device's address is not offered, typed or clicked.
    Open({"Gauge", "U", 6, 0}, {{"U2", -1}});
    dlg->SetHeldElsewhere({{"U1", 1, "Meter"}, {"U4", 4, "Meter B"}});
    dlg->SetChangeMode("U2");
    // The second Open destroyed the first dialog together with its label, so the old pointer must
    // not be used any more.
    held = Child<QLabel>("lbHeld");
    // In change mode the selection alone is enough to show the refusal; no button has to be
    // pressed.
    Select(dlg->vst1, {0});
    EXPECT_FALSE(dlg->btnOk->isEnabled());
    EXPECT_EQ(held->text().toStdString(), byMeter);
    dlg->vst1DblClick();
    EXPECT_TRUE(dlg->isVisible());
    // Row 2 is U3, a free address: it turns OK on and takes the old refusal away.
    Select(dlg->vst1, {2});
    EXPECT_TRUE(dlg->btnOk->isEnabled());
    EXPECT_FALSE(held->isVisible());
    dlg->edtNum->setText("U4");
    PressKey(dlg->edtNum, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(held->text().toStdString(), byMeterB);
    dlg->edtNum->setText("U5");
    PressKey(dlg->edtNum, Qt::Key_Return);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->SelectedText(), "U5");
}

class ModelDialogTest : public GuiTest {};

TEST_F(ModelDialogTest, OkOnlyWithAChoice)
{
    TfrmModel dlg;
    dlg.SetModels({"A", "B", "C"});
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Model");
    EXPECT_EQ(dlg.vst->headerItem()->text(0).toStdString(), "모델 리스트");
    EXPECT_FALSE(dlg.btnOk->isEnabled());
    EXPECT_EQ(dlg.vst->topLevelItem(1)->background(0).color(), QColor(244, 243, 234));
    // A disabled button ignores clicks, so the dialog must still be open afterwards.
    dlg.btnOk->click();
    EXPECT_TRUE(dlg.isVisible());
    dlg.vst->setCurrentItem(dlg.vst->topLevelItem(2));
    EXPECT_TRUE(dlg.btnOk->isEnabled());
    // A double click accepts like OK, and SelectedModel is the zero-based row: "C" gives 2.
    dlg.vstDblClick(dlg.vst->topLevelItem(2));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.SelectedModel, 2);
}
