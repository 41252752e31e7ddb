/*
 * Drives the dialog that picks an interface for a device, either a new one from the left-hand tree
 * vst or one already added from vst2. The fixture fills both lists from the same chains and shows
 * the dialog; the tests then move the current row, press keys and read the answer back.
 * Selection() carries both cases in one number: a new interface answers its row, an added one 1000
 * plus its row. The two trees share a single choice, so choosing in one clears the other.
 */
#include "Formcominterface.h"
#include "GuiTest.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

using vqx::host::TChain;
using vqx::host::TComCandidate;
using vqx::host::TfrmComInterface;

namespace {

// Passed to the dialog to name each chain by its type; the names become the rows of the
// new-interface tree.
std::string PluginName(int type)
{
    switch (type) {
    case 0: return "RS-232";
    case 1: return "TCP/IP";
    default: return "";
    }
}

}  // namespace

class ComInterfaceTest : public GuiTest {
protected:
    const std::vector<TChain> chains = {{0, 2, 8}, {1, 2, 8}};
    // Only the addresses matter: each stands for one existing link, so UsedLinks() can be checked
    // by identity.
    int links[4] = {};
    std::unique_ptr<TfrmComInterface> dlg;

    void Open(const std::vector<TComCandidate>& used)
    {
        dlg = std::make_unique<TfrmComInterface>();
        dlg->SetNewList("Meter", chains, &PluginName);
        dlg->SetUsedList(chains, used);
        dlg->show();
    }
};

TEST_F(ComInterfaceTest, EmptyTreeOffersNewInterfacesWithTheFirstChosen)
{
    Open({});
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Meter - DAQ 인터페이스");
    EXPECT_EQ(dlg->findChild<QLabel*>("Label1")->text().toStdString(), "새로운 DAQ 인터페이스");
    EXPECT_EQ(dlg->findChild<QLabel*>("Label2")->text().toStdString(), "추가된 DAQ 인터페이스");
    EXPECT_EQ(dlg->findChild<QPushButton*>("LMDButton2")->text().toStdString(), "취   소");
    ASSERT_EQ(dlg->vst->topLevelItemCount(), 2);
    EXPECT_EQ(dlg->vst->topLevelItem(1)->text(0), "TCP/IP");
    EXPECT_EQ(dlg->vst2->topLevelItemCount(), 0);
    EXPECT_TRUE(dlg->vst->topLevelItem(0)->isSelected());
    EXPECT_TRUE(dlg->btnOk->isEnabled());
    EXPECT_EQ(dlg->Selection(), 0);
}

TEST_F(ComInterfaceTest, ExistingInterfacesAndTheChoiceAcrossLists)
{
    // The entry of type 1014 fits neither chain and is left out, so the rows map to links 0, 2 and
    // 3. The second text follows a dash only when it is not empty.
    Open({{0, "COM A", "ttyS0", false, &links[0]},
          {1014, "Panel", "", false, &links[1]},
          {1, "TCP", "10.0.0.5", true, &links[2]},
          {0, "COM B", "", false, &links[3]}});
    ASSERT_EQ(dlg->vst2->topLevelItemCount(), 3);
    EXPECT_EQ(dlg->vst2->topLevelItem(0)->text(0), "COM A - ttyS0");
    EXPECT_EQ(dlg->vst2->topLevelItem(1)->text(0), "TCP - 10.0.0.5");
    EXPECT_EQ(dlg->vst2->topLevelItem(2)->text(0), "COM B");
    EXPECT_EQ(dlg->UsedLinks(), (std::vector<void*>{&links[0], &links[2], &links[3]}));

    struct Step {
        QTreeWidget* list;
        int row;
        bool ok;
        int selection;
    } steps[] = {
        {dlg->vst2, 0, true, 1000},
        {dlg->vst2, 1, false, 1001},  // carries this description already
        {dlg->vst, 1, true, 1},
        {dlg->vst2, 2, true, 1002},
    };
    // The steps switch between the trees and run in order; row 1 of vst2 can be chosen but turns
    // OK off, and the next step must turn it on again.
    for (const Step& s : steps) {
        s.list->setCurrentItem(s.list->topLevelItem(s.row));
        QTreeWidget* other = s.list == dlg->vst ? dlg->vst2 : dlg->vst;
        EXPECT_TRUE(other->selectedItems().isEmpty());
        EXPECT_EQ(dlg->btnOk->isEnabled(), s.ok) << s.row;
        EXPECT_EQ(dlg->Selection(), s.selection);
    }
    Screenshot(dlg.get(), "interface_dialog");

    dlg->vst2->setCurrentItem(dlg->vst2->topLevelItem(1));
    // A double click on the row that cannot be accepted leaves the dialog open; Return on row 0
    // then accepts it.
    dlg->vstDblClick(dlg->vst2->topLevelItem(1));
    EXPECT_TRUE(dlg->isVisible());
    dlg->vst2->setCurrentItem(dlg->vst2->topLevelItem(0));
    PressKey(dlg->vst2, Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->Selection(), 1000);
}

TEST_F(ComInterfaceTest, LocalTextsNameTheParts)
{
    Open({});
    dlg->SetLocalText({"Interface", "New", "Added", "OK", "Cancel"});
    EXPECT_EQ(dlg->Label2->text(), "Added");
    EXPECT_EQ(dlg->btnOk->text(), "OK");
    // The title joins the device name and the local caption, so the list is set again after the
    // texts change and before the title is checked.
    dlg->SetNewList("Meter", chains, &PluginName);
    EXPECT_EQ(dlg->windowTitle(), "Meter - Interface");
}
