// The catalogue and device tree windows driven by their named components, with screenshots.
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "FormRegister.h"

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <set>
#include <string>

using namespace vqx::app;

namespace {

// Builds the catalogue and device tree windows, finds their widgets by object name and checks what
// clicks, keys and direct calls do to rows, icons, columns and callbacks. The windows report
// through events made of a plain function and an object pointer, so a test passes a local vector
// or flag and reads it afterwards. Tree tests create fixture plug-ins through the form's manager,
// hang them as links in the form's tree and call RebuildView before they read rows. The two codes
// here go to a plug-in's ReadParam.
enum { RP_CALL_LOG = 1, RP_SET_RELAY = 4 };

// The plug-in puts a C string into rp.Data and the return copies it, so the result no longer
// depends on the plug-in's buffer. Data must not be null afterwards, as a std::string can't be
// built from null.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, RP_CALL_LOG, nullptr};
    p->ReadParam(&rp);
    return static_cast<const char*>(rp.Data);
}

// The picture goes to a folder beside the binary folder, which mkpath creates when needed. The
// result of save is ignored, so no test depends on its picture.
void Shot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

// Holds no state: it only groups the tests under one suite name, and each test builds its own
// windows.
class TreeFormsTest : public ::testing::Test {
protected:
};

}  // namespace

TEST_F(TreeFormsTest, CatalogueListsSamplesSearchesAndAddsOnlyOffline)
{
    TfrmRegister form;
    form.DeviceFolder = VQX_SOURCE_DIR "/samples/Device/";
    struct Added {
        std::vector<TLinkData*> links;
        std::vector<TDeviceXMLData*> shown;
    } seen;
    // A lambda without captures converts to a plain function pointer; the address of seen comes
    // back as its first argument, so both events fill the same record.
    form.OnAddDevice = TfrmRegister::TAddDeviceEvent([](void* s, TLinkData* l) { static_cast<Added*>(s)->links.push_back(l); }, &seen);
    form.OnShowDevice =
        TfrmRegister::TShowDeviceEvent([](void* s, TDeviceXMLData* d) { static_cast<Added*>(s)->shown.push_back(d); }, &seen);
    form.ScanDevices();
    form.resize(420, 360);
    form.show();

    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_NE(vst, nullptr);
    // An assertion rather than an expectation: with fewer vendors topLevelItem(1) would be null
    // and the lines below would dereference it.
    ASSERT_EQ(vst->topLevelItemCount(), 2);
    EXPECT_EQ(vst->topLevelItem(0)->text(0), "Gateway Samples (1)");
    EXPECT_EQ(vst->topLevelItem(1)->text(0), "Veltrisan Samples (8)");
    ASSERT_EQ(vst->topLevelItem(1)->childCount(), 8);
    EXPECT_EQ(vst->topLevelItem(1)->child(0)->text(0), "DM-200 Demo Meter") << "sorted by product name";
    QTreeWidgetItem* meter = vst->topLevelItem(1)->child(1);
    EXPECT_EQ(meter->text(0), "GM-100 Panel Meter");
    EXPECT_FALSE(meter->icon(0).isNull());
    Shot(&form, "catalogue.png");

    vst->setCurrentItem(meter);
    ASSERT_FALSE(seen.shown.empty());
    EXPECT_EQ(seen.shown.back()->ProductName, "GM-100 Panel Meter");
    // Leaving the device for its vendor row still raises the event, but with a null description,
    // so the vector grows by a null entry.
    vst->setCurrentItem(vst->topLevelItem(0));
    EXPECT_EQ(seen.shown.back(), nullptr) << "a vendor shows no description";

    // The vendor row was current, so the meter is picked again: vstDblClick takes no argument and
    // works from the tree's own state. One link afterwards also proves that merely selecting rows
    // added none.
    vst->setCurrentItem(meter);
    meter->setSelected(true);
    form.vstDblClick();
    ASSERT_EQ(seen.links.size(), 1u);
    form.SetConnect(true);
    form.vstDblClick();
    EXPECT_EQ(seen.links.size(), 1u) << "nothing is added while connected";
    EXPECT_FALSE(form.findChild<QAction*>("miReNew")->isEnabled());
    // Back offline, or the Enter key further down could not add its device.
    form.SetConnect(false);

    // Typing filters by product name, case ignored; Enter adds the current match.
    auto* edt = form.findChild<QLineEdit*>("edtSearch");
    edt->setFocus();
    // The text below is set by code and not typed, so the test raises the flag itself. The column
    // test further down types real keys and leaves the flag alone.
    form.SearchActive = true;
    // Lower case on purpose: it has to match "ML-8 Modular Logger". A vendor without a match
    // disappears, and the number in the other's caption counts the matches, so 8 becomes 1.
    edt->setText("ml-8");
    EXPECT_TRUE(vst->topLevelItem(0)->isHidden());
    EXPECT_EQ(vst->topLevelItem(1)->text(0), "Veltrisan Samples (1)");
    Shot(&form, "catalogue_search.png");
    QTest::keyClick(edt, Qt::Key_Return);
    ASSERT_EQ(seen.links.size(), 2u);
    EXPECT_EQ(seen.links.back()->Description->ProductName, "ML-8 Modular Logger");
    edt->clear();
    EXPECT_FALSE(vst->topLevelItem(0)->isHidden());
    EXPECT_EQ(vst->topLevelItem(1)->text(0), "Veltrisan Samples (8)");
}

// The shipped descriptions, as "Supported Devices" lists them from the program's Device folder,
// name the display-unit page and both pages of the first recorder family, and every page they
// name is a library in the program's Plugin folder (with the record viewers the backup page opens).
TEST_F(TreeFormsTest, ShippedDescriptionsReachThePages)
{
    TfrmRegister form;
    form.DeviceFolder = VQX_BIN_DIR "/Device/";
    std::vector<TDeviceXMLData*> shown;
    form.OnShowDevice = TfrmRegister::TShowDeviceEvent(
        [](void* s, TDeviceXMLData* d) { static_cast<std::vector<TDeviceXMLData*>*>(s)->push_back(d); }, &shown);
    form.ScanDevices();
    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_NE(vst, nullptr);
    // The pages a listed description names in its command rows (property type 3).
    auto pagesOf = [&](const char* product) {
        // A set, because several rows, or entries of the same name under different vendors, may
        // name one page, and the comparison below should not depend on their order.
        std::set<std::string> pages;
        for (int v = 0; v < vst->topLevelItemCount(); ++v)
            for (int d = 0; d < vst->topLevelItem(v)->childCount(); ++d) {
                QTreeWidgetItem* item = vst->topLevelItem(v)->child(d);
                if (item->text(0) != QString::fromLatin1(product))
                    continue;
                // Emptied before each pick, so that a description left from an earlier entry can't
                // pass for this one. An entry that reports nothing is skipped, and its pages then
                // show up as missing in the comparison.
                shown.clear();
                vst->setCurrentItem(item);
                if (shown.empty() || !shown.back())
                    continue;
                pugi::xml_document doc;
                if (!doc.load_file(shown.back()->Path.c_str()))
                    continue;
                // Takes elements of whatever name directly below a Param, chosen by the text of
                // their PropType child. A row without ExecutePath yields an empty string, which
                // would also make the comparison fail.
                for (pugi::xpath_node row : doc.select_nodes("//Param/*[PropType='3']")) {
                    std::string path = row.node().child_value("ExecutePath");
                    // Backslashes become slashes so that one spelling serves both the comparison
                    // and the file check: Plugin\Prop\X.pop is kept as Plugin/Prop/X.pop.
                    std::replace(path.begin(), path.end(), '\\', '/');
                    pages.insert(path);
                }
            }
        return pages;
    };
    const struct {
        const char* Product;
        std::set<std::string> Pages;
    } cases[] = {
        {"QPX Display Unit", {"Plugin/Prop/VqxQPXsetProp.pop"}},
        {"ZT8 Recorder", {"Plugin/Prop/Vqxzt8RecMemProp.pop", "Plugin/Prop/Vqxzt8UserLogoProp.pop"}},
        {"ZQ9 Recorder", {"Plugin/Prop/Vqxzq9RecMemProp.pop", "Plugin/Prop/Vqxzq9UserLogoProp.pop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Product);
        EXPECT_EQ(pagesOf(c.Product), c.Pages);
        for (const std::string& page : c.Pages)
            EXPECT_TRUE(QFile::exists(QString::fromStdString(VQX_BIN_DIR "/" + page))) << page;
    }
    for (const char* viewer : {"Vqxzt8RecData.pop", "Vqxzt8RecGraph.pop"})
        EXPECT_TRUE(QFile::exists(QString(VQX_PLUGIN_DIR "/Prop/") + viewer)) << viewer;
}

// A click on the entry or node that is already current shows it again: after a catalogue pick
// the grid holds the catalogue's rows, and a click on the selected tree node brings its own back.
TEST_F(TreeFormsTest, ClickingTheCurrentEntryOrNodeShowsItAgain)
{
    // Item views take mouse events on their viewport, and visualItemRect answers in viewport
    // coordinates. The item must be laid out and visible, which is why the catalogue is expanded
    // before its child row is clicked.
    auto click = [](QTreeWidget* vst, QTreeWidgetItem* item) {
        QTest::mouseClick(vst->viewport(), Qt::LeftButton, {}, vst->visualItemRect(item).center());
    };
    TfrmRegister catalogue;
    catalogue.DeviceFolder = VQX_SOURCE_DIR "/samples/Device/";
    std::vector<TDeviceXMLData*> shown;
    catalogue.OnShowDevice = TfrmRegister::TShowDeviceEvent(
        [](void* s, TDeviceXMLData* d) { static_cast<std::vector<TDeviceXMLData*>*>(s)->push_back(d); }, &shown);
    catalogue.ScanDevices();
    catalogue.resize(420, 360);
    catalogue.show();
    auto* cvst = catalogue.findChild<QTreeWidget*>("vst");
    ASSERT_NE(cvst, nullptr);
    cvst->expandAll();
    QTreeWidgetItem* meter = cvst->topLevelItem(1)->child(1);
    click(cvst, meter);
    ASSERT_EQ(cvst->currentItem(), meter);
    // Drops what the first click reported. The second click doesn't change the current item, so
    // the one report counted below can't come from a change of current item.
    shown.clear();
    click(cvst, meter);
    ASSERT_EQ(shown.size(), 1u) << "the current entry is shown again";
    EXPECT_EQ(shown[0]->ProductName, "GM-100 Panel Meter");

    TfrmMySystem form(nullptr, VQX_FIXTURE_DIR "/");
    TTList<TPinzLoadFiles> plugins;
    form.Manager->GetDevPinzList(&plugins);
    auto* link = new TLinkData;
    // Type 0 serves as the port in these tests; the last argument is the parent's id, and -1 makes
    // it a root.
    link->Instance = form.Manager->CreatePinzByType(&plugins, 0, nullptr, TXmlNode(), 0, -1);
    form.Tree.AddNode(nullptr, link);
    // AddNode changes only the form's node tree in these tests' eyes; the rows are read after the
    // view has been rebuilt from it.
    form.RebuildView();
    form.resize(360, 260);
    form.show();
    std::vector<TLinkData*> rows;
    form.OnShowProperty = TfrmMySystem::TShowPropertyEvent(
        [](void* o, void*, TLinkData* l) { static_cast<std::vector<TLinkData*>*>(o)->push_back(l); }, &rows);
    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_NE(vst, nullptr);
    QTreeWidgetItem* portItem = vst->topLevelItem(0);
    click(vst, portItem);
    ASSERT_TRUE(portItem->isSelected());
    rows.clear();
    click(vst, portItem);
    ASSERT_EQ(rows.size(), 1u) << "the selected node is shown again";
    EXPECT_EQ(rows[0], link);
}

// The repaint runs five times a second: a node keeps the icon it has until its image or the
// show mode changes (a new pixmap per pass filled the pixmap cache and leaked its keys).
TEST_F(TreeFormsTest, RepaintKeepsEachNodesIconUntilItsImageChanges)
{
    TfrmMySystem form(nullptr, VQX_FIXTURE_DIR "/");
    TTList<TPinzLoadFiles> plugins;
    form.Manager->GetDevPinzList(&plugins);
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.setPixel(0, 0, qRgb(255, 255, 255));  // the corner colour is the transparent one
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "BMP");
    // AddIcon takes the picture as base64 text and answers its index. The first one added gets 1,
    // since 0 is the index the node starts with below.
    const int image = form.AddIcon(bmp.toBase64().toStdString());
    ASSERT_EQ(image, 1);
    auto* link = new TLinkData;
    link->Instance = form.Manager->CreatePinzByType(&plugins, 0, nullptr, TXmlNode(), 0, -1);
    link->ImageIndex = 0;
    form.Tree.AddNode(nullptr, link);
    int mode = 2;
    // The form is given the address, not the value: the later writes to mode take effect at the
    // next UpdateRows without another SetShowMode.
    form.SetShowMode(&mode);
    form.RebuildView();
    form.show();
    QTreeWidgetItem* item = form.findChild<QTreeWidget*>("vst")->topLevelItem(0);
    ASSERT_NE(item, nullptr);
    // The cache key names the icon's contents, so an equal key means the very same icon, while one
    // built afresh would carry another key even if it looked alike.
    const qint64 first = item->icon(0).cacheKey();
    ASSERT_FALSE(item->icon(0).isNull());
    for (int i = 0; i < 20; ++i)
        form.UpdateRows();
    EXPECT_EQ(item->icon(0).cacheKey(), first) << "the same icon, not a new one per pass";

    link->ImageIndex = image;
    form.UpdateRows();
    const qint64 changed = item->icon(0).cacheKey();
    EXPECT_NE(changed, first);
    // Enlarged from 8 to 32 pixels, each source pixel covers 4 by 4, so point 16,16 lies in source
    // pixel 4,4, clear of the transparent corner.
    EXPECT_EQ(item->icon(0).pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
    form.UpdateRows();
    EXPECT_EQ(item->icon(0).cacheKey(), changed);

    mode = 0;
    form.UpdateRows();
    EXPECT_TRUE(item->icon(0).isNull()) << "text only";
    mode = 2;
    form.UpdateRows();
    EXPECT_FALSE(item->icon(0).isNull());
}

TEST_F(TreeFormsTest, CatalogueColumnsShareThePanelsWidthAndTheHintIsNoText)
{
    TfrmRegister form;
    form.DeviceFolder = VQX_SOURCE_DIR "/samples/Device/";
    form.ScanDevices();
    auto* vst = form.findChild<QTreeWidget*>("vst");
    auto* edt = form.findChild<QLineEdit*>("edtSearch");
    form.show();
    // The widths shrink and grow in turn, so columns that only follow the panel in one direction
    // fail.
    for (const int width : {480, 200, 900}) {
        SCOPED_TRACE(width);
        form.resize(width, 400);
        // Lets pending resize and layout events run before the sizes are read.
        QCoreApplication::processEvents();
        const QHeaderView* h = vst->header();
        const int view = vst->viewport()->width();
        EXPECT_NEAR(h->sectionSize(0) + h->sectionSize(1), view, 2) << "no free width, no scrolling";
        EXPECT_GT(h->sectionSize(0), h->sectionSize(1)) << "the device names have the larger part";
    }
    Shot(&form, "catalogue_wide.png");

    // The hint is the placeholder, whatever the language: the box's text stays empty.
    TTList<std::string> texts;
    // The position decides which control gets a text: the search hint is the eighth, index 7,
    // which is the one replaced below.
    for (const char* t : {"Supported Devices", "Rescan", "Add", "Expand All", "Collapse All", "Device", "Description",
                          "Search device"})
        texts.Add(t);
    form.SetLocalText(texts);
    EXPECT_TRUE(edt->text().isEmpty());
    EXPECT_EQ(edt->placeholderText(), "Search device");
    texts.Items[7] = "Gerät suchen";
    form.SetLocalText(texts);
    EXPECT_TRUE(edt->text().isEmpty());
    EXPECT_EQ(edt->placeholderText(), QString::fromUtf8("Gerät suchen"));
    edt->setFocus();
    QTest::keyClicks(edt, "ml");
    EXPECT_EQ(edt->text(), "ml");
    EXPECT_TRUE(vst->topLevelItem(0)->isHidden()) << "the key is the typed text alone";
}

TEST_F(TreeFormsTest, DeviceTreeNameColumnTakesTheFreeWidth)
{
    TfrmMySystem form(nullptr, VQX_FIXTURE_DIR "/");
    auto* vst = form.findChild<QTreeWidget*>("vst");
    ASSERT_NE(vst, nullptr);
    form.show();
    for (const int width : {420, 900, 200}) {
        SCOPED_TRACE(width);
        form.resize(width, 400);
        QCoreApplication::processEvents();
        const QHeaderView* h = vst->header();
        EXPECT_EQ(h->sectionSize(1), 80);
        EXPECT_EQ(h->sectionSize(2), 80);
        const int view = vst->viewport()->width();
        // Decided by the measured viewport, as frame and scroll bar make it narrower than the
        // window. The two fixed columns take 80 + 80 = 160, so a viewport of 420 would leave 260
        // for the names.
        if (view - 160 >= TfrmMySystem::kNameColumnMin)
            EXPECT_NEAR(h->sectionSize(0) + 160, view, 2) << "the names take the free width";
        else
            EXPECT_EQ(h->sectionSize(0), TfrmMySystem::kNameColumnMin) << "a narrow panel scrolls rather than squeezing the names";
    }
}

TEST_F(TreeFormsTest, DeviceTreeShowsStatesAndDeletesWithConfirmation)
{
    TfrmMySystem form(nullptr, VQX_FIXTURE_DIR "/");
    TTList<TPinzLoadFiles> plugins;
    form.Manager->GetDevPinzList(&plugins);
    TDeviceXMLData desc;
    desc.ProductName = "GM-100 Panel Meter";
    desc.Vendor = "Veltrisan Samples";
    QFile icon(QStringLiteral(VQX_SOURCE_DIR "/samples/Device/GenericMeter.dev"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    const QByteArray xml = icon.readAll();
    // The 6 is the length of "<ICON>", so a points at the first character after the tag and b - a
    // is the length of the base64 text between the tags.
    const int a = xml.indexOf("<ICON>") + 6, b = xml.indexOf("</ICON>");
    const int image = form.AddIcon(xml.mid(a, b - a).toStdString());
    EXPECT_EQ(image, 1);
    EXPECT_EQ(form.AddIcon("not base64!"), 0);

    TPinzMgr& mgr = *form.Manager;
    // Parents must be added first, because a child is created with its parent's DynamicID. State
    // and Caption are pointers the plug-in answers with, so the row follows the plug-in's own
    // values; max turns a negative next id into 0.
    auto add = [&](TDevNode* parent, int type, bool withDesc) {
        auto* link = new TLinkData;
        link->Instance = mgr.CreatePinzByType(&plugins, type, nullptr, TXmlNode(), std::max(mgr.GetNextID(), 0),
                                              parent ? parent->Link->Instance->Info.DynamicID : -1);
        link->State = static_cast<int*>(SendPinDevice(link->Instance, PD_GET_STATE).Data);
        link->Caption = static_cast<std::string*>(SendPinDevice(link->Instance, PD_GET_CAPTION).Data);
        if (withDesc) {
            link->Description = &desc;
            link->ImageIndex = image;
        }
        return form.Tree.AddNode(parent, link);
    };
    TDevNode* port = add(nullptr, 0, false);
    TDevNode* master = add(port, 2, false);
    TDevNode* device = add(master, 8, true);
    // The port and the master are open: below a closed one every unit reads offline.
    *port->Link->State = 1;
    *master->Link->State = 1;
    TPinzVqx* pin = mgr.CreatePinzByType(&plugins, 200, nullptr, TXmlNode(), mgr.GetNextID(), 2);
    // The value 1 travels in the pointer itself, not as the address of a number.
    TPinzReadParam relay{0, 0, RP_SET_RELAY, reinterpret_cast<void*>(1)};
    pin->ReadParam(&relay);
    int state = 1, counter = 12;
    double progress = 60;
    std::string caption = "GM-100", name = "Boiler";
    std::vector<TDevNode*> units;
    // Both units share the device's plug-in instance and the same local values; only the address
    // text differs. Deleting one unit must therefore leave the instance alive.
    for (const char* addr : {"1", "2"}) {
        auto* link = new TLinkData;
        link->Instance = device->Link->Instance;
        link->Description = &desc;
        link->Text = addr;
        link->State = &state;
        link->Counter = &counter;
        link->Progress = &progress;
        link->Caption = &caption;
        link->UnitName = &name;
        units.push_back(form.Tree.AddNode(device, link));
    }
    int mode = 2;
    form.SetShowMode(&mode);
    form.RebuildView();
    form.resize(360, 260);
    form.show();
    EXPECT_TRUE(form.SetConnect(true));
    EXPECT_TRUE(form.IsConnectDone());
    Shot(&form, "devicetree.png");

    auto* vst = form.findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unitItem = vst->topLevelItem(0)->child(0)->child(0)->child(0);
    EXPECT_EQ(unitItem->text(0), "1 - Boiler");
    EXPECT_EQ(unitItem->text(2), "Online(12)");
    EXPECT_EQ(unitItem->foreground(2).color(), QColor(255, 0, 0));

    // While connected the editing buttons stay disabled whatever is selected.
    unitItem->setSelected(true);
    vst->setCurrentItem(unitItem);
    EXPECT_FALSE(form.findChild<QToolButton*>("btnDel")->isEnabled());
    EXPECT_TRUE(form.SetConnect(false));
    vst = form.findChild<QTreeWidget*>("vst");
    EXPECT_TRUE(form.findChild<QToolButton*>("btnDel")->isEnabled());
    EXPECT_FALSE(form.findChild<QToolButton*>("btnAdd")->isEnabled());
    EXPECT_TRUE(form.findChild<QToolButton*>("btnChange")->isEnabled());

    // Cancel keeps the tree; OK deletes the unit alone.
    bool answer = false;
    // The handler reads answer at the moment of asking, so changing the variable is enough to
    // switch from Cancel to OK.
    form.OnAsk = TfrmMySystem::TAskEvent([](void* o, const QString&, const QString&, const QString&) { return *static_cast<bool*>(o); }, &answer);
    form.btnDelClick();
    // Port, master, device and two units make five; the pin was created in the manager alone and
    // has no node.
    EXPECT_EQ(form.Tree.AllNodes().size(), 5u);
    answer = true;
    form.btnDelClick();
    EXPECT_EQ(form.Tree.AllNodes().size(), 4u);
    EXPECT_NE(CallLog(device->Link->Instance).find("Cmd6"), std::string::npos);

    // The show mode's menu items switch the icons and the heights.
    form.findChild<QAction*>("miShowText")->trigger();
    EXPECT_EQ(mode, 0);
    form.findChild<QAction*>("miShowIcon32")->trigger();
    EXPECT_EQ(mode, 2);
    Shot(&form, "devicetree_after_delete.png");

    // Deleting the device takes the master and the port with it.
    vst = form.findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* devItem = vst->topLevelItem(0)->child(0)->child(0);
    vst->clearSelection();
    devItem->setSelected(true);
    form.btnDelClick();
    EXPECT_TRUE(form.Tree.Empty());
    EXPECT_EQ(vst->topLevelItemCount(), 0);
    // Zero includes the pin, which never had a node: it goes along with the plug-ins above it.
    EXPECT_EQ(mgr.Instances.Count, 0);
}
