// The property panel window over real fixture plug-ins, and the language sections it and the
// device tree read from our language files.
#include "ClsDeviceTree.h"
#include "ClsPinzMgr.h"
#include "ClsValueList.h"
#include "DeviceXMLData.h"
#include "FormProperty.h"

#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <QScrollBar>
#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vqx::app;

namespace {

enum { RP_CALL_LOG = 1, RP_SET_BUSY = 3 };

std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, RP_CALL_LOG, nullptr};
    p->ReadParam(&rp);
    return static_cast<const char*>(rp.Data);
}

// What a plug-in heard since the mark.
struct LogMark {
    TPinzVqx* p;
    size_t at;
    explicit LogMark(TPinzVqx* inst) : p(inst), at(CallLog(inst).size()) {}
    std::string Since() const
    {
        std::string s = CallLog(p).substr(at);
        return s.empty() || s[0] != ',' ? s : s.substr(1);
    }
};

void Shot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

TTList<std::string> Section(const char* file, const char* section)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((std::string(VQX_SOURCE_DIR "/samples/lang/") + file).c_str())) << file;
    TTList<std::string> out;
    for (pugi::xml_node t = doc.child("Language").child(section).first_child(); t; t = t.next_sibling())
        out.Add(t.text().get());
    return out;
}

class PropFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mgr.GetDevPinzList(&plugins);
        desc.Vendor = "Veltrisan Samples";
        desc.ProductName = "GM-100 Panel Meter";
        desc.MakePropertyList();
        port = Add(nullptr, 0, false, "");
        master = Add(port, 2, false, "");
        device = Add(master, 8, true, "");
        unit = Add(device, -1, true, "1");
        form.resize(300, 420);
        form.show();
    }
    // type -1: a unit node on its device's instance.
    TDevNode* Add(TDevNode* parent, int type, bool withDescription, const std::string& text)
    {
        auto* link = new TLinkData;
        link->Instance = type < 0 ? parent->Link->Instance
                                  : mgr.CreatePinzByType(&plugins, type, nullptr, TXmlNode(), std::max(mgr.GetNextID(), 0),
                                                         parent ? parent->Link->Instance->Info.DynamicID : -1);
        if (withDescription)
            link->Description = &desc;
        link->Text = text;
        return tree.AddNode(parent, link);
    }
    QWidget* W(const char* name) const { return form.findChild<QWidget*>(name); }
    QString Title() const { return form.findChild<QLineEdit*>("edtDevice")->text(); }

    TPinzMgr mgr{VQX_FIXTURE_DIR "/"};
    TTList<TPinzLoadFiles> plugins;
    TDeviceTree tree{&mgr};
    TDeviceXMLData desc;
    TDevNode *port = nullptr, *master = nullptr, *device = nullptr, *unit = nullptr;
    TfrmProp form;
};

}  // namespace

TEST_F(PropFormTest, ComponentsCarryTheirNamesAndTheGridFillsThePropertyPage)
{
    for (const char* name : {"edtDevice", "pnlStatus", "pnlUnitMask", "btnMask", "btnUserGroup", "pgTab", "tsProperty"})
        EXPECT_NE(W(name), nullptr) << name;
    TClsValueList* grid = form.ValueList();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->parentWidget(), W("tsProperty"));
    EXPECT_EQ(grid->property("tag").toInt(), 1);
    EXPECT_TRUE(form.DeviceEdit()->isReadOnly());
    EXPECT_TRUE(form.DeviceEdit()->font().bold());
    EXPECT_FALSE(W("pnlUnitMask")->isVisible()) << "the mask bar starts hidden";
    // Laid out by the panel, the grid keeps a visible name column.
    EXPECT_GT(grid->GetDividerPos(), 4 * grid->MarginWidth());
    EXPECT_LT(grid->GetDividerPos(), grid->width());
    // What device plug-ins receive with sub-commands 3 and 4.
    EXPECT_EQ(form.Panel.StatusPanel, reinterpret_cast<intptr_t>(W("pnlStatus")));
    EXPECT_EQ(form.Panel.Grid->Handle(), reinterpret_cast<intptr_t>(grid));
}

// A panel made narrow pulls the divider in; made wide again it puts the divider back where it
// stood (the grid's 150), so the names are as whole as before.
TEST_F(PropFormTest, ADividerPulledInByANarrowPanelGoesBackWhenItWidens)
{
    TClsValueList* grid = form.ValueList();
    form.resize(400, 500);
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(grid->GetDividerPos(), 150);
    form.resize(120, 500);
    QCoreApplication::processEvents();
    EXPECT_LT(grid->GetDividerPos(), 100) << "the narrow panel keeps a value column";
    form.resize(400, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->GetDividerPos(), 150);
}

// The same with rows that need a scroll bar at the narrow, short size and none at the wide,
// tall one, where the divider stands at half the panel: it still goes back there, whatever the
// scroll bar was at the moment the panel widened.
TEST_F(PropFormTest, ADividerPulledInWhileTheScrollBarShowsGoesBackWhenTheBarGoes)
{
    TClsValueList* grid = form.ValueList();
    TPropList rows;
    for (int i = 0; i < 30; ++i)
        rows.Add(new TPropValue(pkEdit, 0, "Row " + std::to_string(i), "1"));
    grid->SetItem(&rows, true);
    form.resize(300, 1000);
    form.show();
    QCoreApplication::processEvents();
    const QScrollBar* bar = grid->findChild<QScrollBar*>("ScrollBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isHidden()) << "30 rows fit the tall panel";
    const int wide = grid->GetDividerPos();
    ASSERT_GT(wide, 100);
    const struct {
        const char* Name;
        QSize Narrow;
    } cases[] = {
        {"narrow and short", QSize(130, 250)},
        {"narrower and short", QSize(100, 250)},
        {"narrow only", QSize(130, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        form.resize(c.Narrow);
        QCoreApplication::processEvents();
        EXPECT_LT(grid->GetDividerPos(), wide) << "the narrow panel keeps a value column";
        form.resize(300, 1000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(bar->isHidden());
        EXPECT_EQ(grid->GetDividerPos(), wide);
    }
    grid->SetItem(nullptr, false);
    for (TPropValue* r : rows)
        delete r;
}

// However the panel came to a width (straight, through a narrower one, through a short one whose
// scroll bar showed, in steps as a dragged window edge gives them), the name column ends where
// it shows the longest name whole when the width leaves the value column room; widened again
// it stands where it stood (the grid's 150).
TEST_F(PropFormTest, TheNameColumnShowsTheLongestNameWhateverWidthsThePanelPassedThrough)
{
    TClsValueList* grid = form.ValueList();
    // The grid lets go of the rows before they go, on every way out of the test.
    struct TOwnedRows : TPropList {
        TClsValueList* Grid;
        explicit TOwnedRows(TClsValueList* g) : Grid(g) {}
        ~TOwnedRows()
        {
            Grid->SetItem(nullptr, false);
            for (TPropValue* r : *this)
                delete r;
        }
    } rows(grid);
    rows.Add(new TPropValue(pkEdit, 0, "Response Timeout", "1000"));
    for (int i = 0; i < 18; ++i)
        rows.Add(new TPropValue(pkEdit, 0, "Row " + std::to_string(i), "1"));
    rows.Add(new TPropValue(pkEdit, 0, "Bold Address", "7"));
    rows.Items[rows.Count - 1]->Bold = true;
    grid->SetItem(&rows, true);
    // Where each name ends as the grid draws it: from the margin plus 5, at 8 points.
    auto nameEnd = [&](const TPropValue* r) {
        QFont f = grid->font();
        f.setPointSize(8);
        f.setBold(r->Bold);
        return grid->MarginWidth() + 5 + QFontMetrics(f).horizontalAdvance(QString::fromUtf8(r->Name));
    };
    int need = 0;
    for (const TPropValue* r : rows)
        need = std::max(need, nameEnd(r));
    ASSERT_LT(need, 150) << "the longest name fits the grid's own divider";
    auto cut = [&] {
        QStringList names;
        for (const TPropValue* r : rows)
            if (nameEnd(r) > grid->GetDividerPos())
                names << QString::fromUtf8(r->Name);
        return names.join('|').toStdString();
    };
    // Half of this panel is less than the longest name; the rest leaves the values 80 pixels and more.
    const QSize end(need * 3 / 2 + 20, 500);
    const QSize wide(400, 500);
    const struct {
        const char* Name;
        std::vector<QSize> Path;
    } cases[] = {
        {"straight", {end}},
        {"through a narrower panel", {QSize(100, 500), end}},
        {"through a short panel with its scroll bar", {QSize(end.width(), 150), end}},
        {"in steps", {QSize(300, 480), QSize(250, 450), QSize(200, 500), QSize(end.width() - 10, 500), end}},
    };
    int straight = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        form.resize(wide);
        QCoreApplication::processEvents();
        ASSERT_EQ(grid->GetDividerPos(), 150);
        for (const QSize& step : c.Path) {
            form.resize(step);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(cut(), "") << "divider at " << grid->GetDividerPos() << " in a grid " << grid->width() << " wide";
        if (straight < 0)
            straight = grid->GetDividerPos();
        EXPECT_EQ(grid->GetDividerPos(), straight) << "the same width gives the same name column";
        form.resize(wide);
        QCoreApplication::processEvents();
        EXPECT_EQ(grid->GetDividerPos(), 150);
    }
}

TEST_F(PropFormTest, SelectionsShowTitleRowsAndMaskBarAndSendTheSubCommands)
{
    TPinzVqx* dev = device->Link->Instance;
    LogMark added(dev);
    form.SetUnitPanel(0, device->Link);
    EXPECT_EQ(added.Since(), "Cmd3,Cmd4");

    struct Case {
        const char* what;
        TDevNode* node;
        bool busy;
        const char* title;
        const char* heard;  // by the device plug-in
        bool maskBar;
        bool editsReachPlugin;
    };
    const Case cases[] = {
        {"unit", unit, false, "   GM-100 Panel Meter >> 1", "Cmd5,Cmd46", true, true},
        {"container after a unit", port, false, "   FixturePort", "", true, true},
        {"device node", device, false, "   GM-100 Panel Meter", "Cmd5,Cmd46", true, true},
        {"running device", unit, true, "   GM-100 Panel Meter >> 1", "Cmd5", true, false},
        {"cleared", nullptr, false, "", "Cmd29", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPinzReadParam busy{0, 0, RP_SET_BUSY, c.busy ? reinterpret_cast<void*>(1) : nullptr};
        dev->ReadParam(&busy);
        W("pnlStatus")->setProperty("text", "left by the plug-in");
        LogMark heard(dev);
        form.ShowProperty(&tree, c.node ? c.node->Link : nullptr);
        EXPECT_EQ(heard.Since(), c.heard);
        EXPECT_EQ(Title(), c.title);
        EXPECT_EQ(W("pnlUnitMask")->isVisible(), c.maskBar);
        // A locked grid says why; otherwise the status panel is the plug-in's, emptied.
        EXPECT_EQ(form.findChild<QLabel*>("pnlStatus")->text().toStdString(),
                  c.busy ? "GM-100 Panel Meter is busy: edits wait until it ends" : "");
        EXPECT_EQ(bool(form.ValueList()->OnChangeProp), c.editsReachPlugin);
        if (c.node) {
            // A running plug-in's rows take no edit that would look taken and go nowhere.
            EXPECT_EQ(form.ValueList()->GetLock(), c.busy);
            EXPECT_EQ(form.ValueList()->GetSourceList(), c.node->Link->Instance->PropList);
            EXPECT_EQ(form.ValueList()->Count(), c.node->Link->Instance->PropList->Count);
        } else {
            EXPECT_EQ(form.ValueList()->Count(), 0);
        }
    }
    TPinzReadParam idle{0, 0, RP_SET_BUSY, nullptr};
    dev->ReadParam(&idle);

    // The bar's buttons share it by halves and call the plug-in's handler with their item.
    form.ShowProperty(&tree, unit->Link);
    Shot(&form, "property_panel_unit.png");
    auto* bar = form.findChild<QFrame*>("pnlUnitMask");
    bar->resize(201, bar->height());
    EXPECT_EQ(W("btnMask")->width(), 100);
    EXPECT_EQ(W("btnUserGroup")->x(), 100);
    EXPECT_EQ(W("btnUserGroup")->width(), 101);
    LogMark clicks(dev);
    QTest::mouseClick(form.findChild<QPushButton*>("btnMask"), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QPushButton*>("btnUserGroup"), Qt::LeftButton);
    EXPECT_EQ(clicks.Since(), "MaskClick:mask,MaskClick:group");
}

// A unit's row hint in the status panel and its key filter on the grid belong to its rows: when the
// catalogue, the IO list, the DAQ list, the project panel or another tree node takes the grid, the
// status panel shows none of the unit's hint and the grid drops no typed key for the unit; when the
// unit shows its own rows again, its hint for the row is back.
TEST_F(PropFormTest, AUnitsRowHintAndKeyFilterGoWithItsRows)
{
    TClsValueList* grid = form.ValueList();
    auto* status = form.findChild<QLabel*>("pnlStatus");
    // What a unit does when the grid enters one of its rows: a hint, and only digits for the row.
    struct THint {
        QLabel* Status;
        TClsValueList* Grid;
        static void Enter(void* self, TPropValue*, int)
        {
            auto* h = static_cast<THint*>(self);
            h->Status->setText(QStringLiteral("Alarm limit : 0 ~ 9999 s"));
            h->Grid->OnEditKeyPress2 = TEditKeyPressEvent(
                [](void*, QObject*, int& key) {
                    if (key < '0' || key > '9')
                        key = 0;
                },
                h);
        }
    } hint{status, grid};
    TPropList other;
    TPropValue name;
    name.SetName("Tag Name");
    other.Add(&name);
    auto entered = [&] {
        grid->OnEnterIndex = TEnterIndexEvent(&THint::Enter, &hint);
        grid->SetItemIndex(0);
        return status->text() == QStringLiteral("Alarm limit : 0 ~ 9999 s") && grid->OnEditKeyPress2;
    };
    const struct {
        const char* What;
        std::function<void()> Take;
    } takes[] = {
        {"catalogue or IO-list pick", [&] { form.ShowDeviceInfo(&desc); }},
        {"the DAQ list's or project panel's rows", [&] {
             grid->OnEnterIndex = {};
             grid->SetItem(&other, true);
         }},
        {"a DAQ group or project node: no rows", [&] {
             grid->OnEnterIndex = {};
             grid->Clear();
         }},
        {"a port picked in the device tree", [&] { form.ShowProperty(&tree, port->Link); }},
    };
    for (const auto& t : takes) {
        SCOPED_TRACE(t.What);
        form.ShowProperty(&tree, unit->Link);
        ASSERT_TRUE(entered());
        t.Take();
        EXPECT_EQ(status->text().toStdString(), "");
        EXPECT_FALSE(grid->OnEditKeyPress2) << "a typed letter would be dropped for the unit";
    }
    other.Clear();

    // The unit's own rows handed to the grid again: the grid enters the row, the hint is back.
    form.ShowProperty(&tree, unit->Link);
    ASSERT_TRUE(entered());
    TPropList* rows = grid->GetSourceList();
    grid->SetItem(nullptr, false);
    grid->SetItem(rows, true);
    EXPECT_EQ(status->text().toStdString(), "Alarm limit : 0 ~ 9999 s");
    EXPECT_TRUE(grid->OnEditKeyPress2);
    grid->OnEnterIndex = {};
}

// The device tree letting go of its selection (as a connect or an answered dialog does with no
// node current) takes down only the rows its node put on the grid: the project panel's rows, put
// there since, stay with their title; the plug-in hears that it no longer shows.
TEST_F(PropFormTest, ATreeThatLetsGoOfItsSelectionLeavesAnotherWindowsRows)
{
    TClsValueList* grid = form.ValueList();
    auto* title = form.findChild<QLineEdit*>("edtDevice");
    TPropList project;
    TPropValue name;
    name.SetName("Project Name");
    project.Add(&name);
    TPinzVqx* dev = device->Link->Instance;

    form.ShowProperty(&tree, unit->Link);
    // The project panel takes the grid and the title line as it does on its own pick.
    grid->SetItem(&project, true);
    title->setText(QStringLiteral("    Project"));
    LogMark heard(dev);
    form.ShowProperty(&tree, nullptr);
    EXPECT_EQ(heard.Since(), "Cmd29");
    EXPECT_EQ(grid->GetSourceList(), &project);
    EXPECT_EQ(title->text().toStdString(), "    Project");
    EXPECT_FALSE(W("pnlUnitMask")->isVisible());

    // Its own node's rows on show: they go, with the title.
    form.ShowProperty(&tree, unit->Link);
    form.ShowProperty(&tree, nullptr);
    EXPECT_EQ(grid->Count(), 0);
    EXPECT_EQ(Title(), "");
    grid->SetItem(nullptr, false);
    project.Clear();
}

// The lock a busy answer puts on is the busy plug-in's: another owner of the grid (a catalogue
// or IO-list entry, a container node) gets it unlocked, and the busy plug-in's own node shown
// again after its work takes edits. The lock's reason goes with it.
TEST_F(PropFormTest, TheBusyLockStaysWithTheBusyPluginsRows)
{
    TClsValueList* grid = form.ValueList();
    auto* status = form.findChild<QLabel*>("pnlStatus");
    TPinzVqx* dev = device->Link->Instance;
    TDeviceXMLData entry;
    entry.Vendor = "V";
    entry.ProductName = "P";
    entry.MakePropertyList();
    auto setBusy = [dev](bool on) {
        TPinzReadParam busy{0, 0, RP_SET_BUSY, on ? reinterpret_cast<void*>(1) : nullptr};
        dev->ReadParam(&busy);
    };
    struct Case {
        const char* then;
        std::function<void()> pick;
        const TPropList* rows;  // null: the picked node's instance's rows
    };
    const Case cases[] = {
        {"a catalogue or IO-list entry", [&] { form.ShowDeviceInfo(&entry); }, &entry.PropList},
        {"a container node", [&] { form.ShowProperty(&tree, port->Link); }, port->Link->Instance->PropList},
        {"the unit again once the work ended",
         [&] {
             setBusy(false);
             form.ShowProperty(&tree, unit->Link);
         },
         unit->Link->Instance->PropList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        setBusy(true);
        form.ShowProperty(&tree, unit->Link);
        ASSERT_TRUE(grid->GetLock());
        EXPECT_EQ(status->text().toStdString(), "GM-100 Panel Meter is busy: edits wait until it ends");
        c.pick();
        setBusy(false);
        EXPECT_FALSE(grid->GetLock());
        EXPECT_EQ(grid->GetSourceList(), c.rows);
        EXPECT_TRUE(status->text().isEmpty());
        EXPECT_TRUE(bool(grid->OnChangeProp));
    }
}

TEST_F(PropFormTest, CatalogueEntryShowsTheHeaderRowsInTheLanguageOfTheFile)
{
    form.ShowProperty(&tree, unit->Link);
    form.SetLocalText(Section("English.lang", "Property"));
    EXPECT_EQ(form.windowTitle(), "Property");

    TDeviceXMLData entry;
    entry.Vendor = "V";
    entry.ProductName = "P";
    entry.Descript = "Four-wire meter";
    entry.MakePropertyList();
    std::vector<std::string> builtIn;
    for (TPropValue* row : entry.PropList)
        builtIn.push_back(row->Name);

    form.ShowDeviceInfo(&entry);
    EXPECT_EQ(Title(), "   V >> P");
    ASSERT_EQ(form.ValueList()->Count(), 11);
    TPropValue* description = form.ValueList()->GetItem(1);
    EXPECT_EQ(form.ValueList()->OnChangeProp(description, 1, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(entry.Descript, "Four-wire meter") << "an accepted edit changes nothing";
    Shot(&form, "property_panel_description.png");

    // The English file's rows carry the header rows' own names, in order; Korean renames them all.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(std::string(form.ValueList()->GetItem(i)->Name), builtIn[size_t(i)]) << i;
    const TTList<std::string> korean = Section("Korean.lang", "Property");
    form.SetLocalText(korean);
    form.ShowDeviceInfo(&entry);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(std::string(form.ValueList()->GetItem(i)->Name), korean.Items[i + 1]) << i;

    form.ShowDeviceInfo(nullptr);
    EXPECT_EQ(Title(), "");
    EXPECT_EQ(form.ValueList()->Count(), 0);
    EXPECT_FALSE(form.ValueList()->OnChangeProp);
}

// A device plug-in refills one list for every node it selects: the grid must take the new rows,
// not keep pointers to the ones the plug-in freed.
TEST(PropGridAdapterTest, TheSameListHandedAgainIsReadAfresh)
{
    TClsValueList grid;
    TValueListGrid adapter(&grid);
    TPropList list;
    auto row = [](const char* name) {
        auto* r = new TPropValue;
        TClsValueList::CopyString(r->Name, sizeof r->Name, name);
        return r;
    };
    list.Add(row("first"));
    adapter.SetItem(&list, true);
    ASSERT_EQ(grid.GetItem(0), list.Items[0]);

    delete list.Items[0];
    list.Clear();
    list.Add(row("second"));
    list.Add(row("third"));
    adapter.SetItem(&list, true);
    ASSERT_EQ(grid.Count(), 2);
    EXPECT_EQ(grid.GetItem(0), list.Items[0]);
    EXPECT_STREQ(grid.GetItem(1)->Name, "third");
    grid.Clear();
    for (TPropValue* r : list)
        delete r;
}

// The sections the device tree and the property panel read: every language file has each
// entry the code asks for, and the columns and header rows in the order the windows use them.
TEST(LanguageFilesTest, TreeCatalogueAndPropertySectionsAreComplete)
{
    struct Need {
        const char* section;
        int entries;
    };
    const Need needs[] = {{"MySystem", 25}, {"SupportDevice", 8}, {"Property", 15}};
    for (const char* file : {"English.lang", "Korean.lang"})
        for (const Need& n : needs) {
            const TTList<std::string> t = Section(file, n.section);
            EXPECT_EQ(t.Count, n.entries) << file << " " << n.section;
            for (int i = 0; i < t.Count; ++i)
                EXPECT_FALSE(t.Items[i].empty()) << file << " " << n.section << " " << i;
        }
    const TTList<std::string> tree = Section("English.lang", "MySystem");
    ASSERT_GE(tree.Count, 9);
    EXPECT_EQ(tree.Items[6], "Name");
    EXPECT_EQ(tree.Items[7], "Address");
    EXPECT_EQ(tree.Items[8], "Status");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
    EXPECT_TRUE(doc.child("Language").child("DevicePin").child("_8")) << "the device plug-in's own texts";
}
