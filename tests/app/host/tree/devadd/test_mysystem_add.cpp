/*
 * Drives the device form from a catalogue entry to a finished tree without a user. A description
 * written to a temporary folder is scanned into the catalogue, whose links the form shares with
 * its editor's plug-in list and folder. The two dialog hooks answer at once, so adding and
 * changing run to their end inside one call. The test then compares the drawn tree as indented
 * text and checks the selection, the buttons and the property event.
 */
#include "ClsDeviceCatalog.h"
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace vqx::app;
using vqx::host::TfrmComInterface;
using vqx::host::TfrmDevNodeList;

namespace {

// Writes the tree as text, one line for each row with a blank for each level, so a unit under
// port, master and device starts with three blanks.
std::string Items(QTreeWidget* tree)
{
    std::string out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int level) {
        out += std::string(size_t(level), ' ') + item->text(0).toStdString() + "\n";
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), level + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return out;
}

}  // namespace

TEST(MySystemAdd, CatalogueAddAndTheAddButtonBuildTheTree)
{
    // QApplication keeps a reference to argc and the argv pointers, so they are static and outlive
    // this function.
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);

    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // scan. Its chain 0;2;8 names the types of the port, master and device plug-ins listed below.
    std::ofstream(folder + "meter.dev") << "<D><Params><Device><Vendor>Tests</Vendor><ProductName>Meter</ProductName>"
                                           "<MaxAddress>8</MaxAddress><Supported><Chain>0;2;8</Chain></Supported>"
                                           "</Device></Params></D>";
    TDeviceCatalog catalog;
    catalog.Scan(folder);
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {0, "FixturePort"}, {2, "FixtureMaster"}, {8, "FixtureUnitDevice"}, {200, "FixturePin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});

    TfrmMySystem form(nullptr, std::string(VQX_FIXTURE_DIR) + "/");
    form.CatalogLinks = &catalog.LinkList;
    form.Editor->PluginList = &plugins;
    form.Editor->DeviceFolder = folder;
    form.Editor->RunInterfaceDialog = [](TfrmComInterface&, auto done) { done(true); };
    // Enters 3 and then 1, each confirmed with Return; the tree must list them as 1 and 3.
    // sendEvent delivers before it returns and takes no ownership, so the event can live on the
    // stack.
    form.Editor->RunUnitDialog = [](TfrmDevNodeList& d, auto done) {
        for (const char* a : {"3", "1"}) {
            d.edtNum->setText(a);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(d.edtNum, &enter);
        }
        done(true);
    };
    form.resize(320, 240);
    form.show();

    TDevNode* device = form.AddDevice(catalog.LinkList[0]);
    ASSERT_NE(device, nullptr);
    auto* vst = form.findChild<QTreeWidget*>("vst");
    auto* btnAdd = form.findChild<QToolButton*>("btnAdd");
    ASSERT_TRUE(vst && btnAdd);
    EXPECT_EQ(Items(vst), "FixturePort\n FixtureMaster\n  Meter\n");
    ASSERT_EQ(vst->selectedItems().size(), 1);
    EXPECT_EQ(vst->selectedItems()[0]->text(0), "Meter");  // the node handled last is selected
    EXPECT_TRUE(btnAdd->isEnabled());

    btnAdd->click();
    EXPECT_EQ(Items(vst), "FixturePort\n FixtureMaster\n  Meter\n   1 - model -1\n   3 - model -1\n");
    EXPECT_EQ(form.Tree.Roots().size(), 1u);

    // A changed address shows in the property panel at once, not at the next click.
    std::vector<std::string> shown;
    form.OnShowProperty = TfrmMySystem::TShowPropertyEvent(
        [](void* self, void*, TLinkData* link) {
            static_cast<std::vector<std::string>*>(self)->push_back(link ? link->Text : "-");
        },
        &shown);
    form.Editor->RunUnitDialog = [](TfrmDevNodeList& d, auto done) {
        d.edtNum->setText("5");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(d.edtNum, &enter);
        done(true);
    };
    // The change button works on the selection, so it is emptied first and then holds the unit
    // alone.
    vst->clearSelection();
    QTreeWidgetItem* three = vst->topLevelItem(0)->child(0)->child(0)->child(1);
    ASSERT_EQ(three->text(0), "3 - model -1");
    three->setSelected(true);
    // Drops what the selection itself reported, so an entry found later comes from the change.
    shown.clear();
    auto* btnChange = form.findChild<QToolButton*>("btnChange");
    ASSERT_TRUE(btnChange && btnChange->isEnabled());
    btnChange->click();
    EXPECT_EQ(Items(vst), "FixturePort\n FixtureMaster\n  Meter\n   1 - model -1\n   5 - model -1\n");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "5");

    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(form.grab().save(shots + "/mysystem_added.png"));
}
