// The device menu's and the unit menu's enabled items for each state of the instance and of the
// units, and the two menus' items with their language captions.
#include "MbDeviceTestSupport.h"

#include "HostTree.h"
#include "LinkData.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>

using namespace mbdev;

namespace {

struct TUnitState {
    int Connect;
    bool Reading;
    bool Writing;
};

TEST(DeviceMenu, EnabledItemsFollowTheFirstRowThatHolds)
{
    const struct {
        const char* Name;
        bool Connected, Serial, Daq, ReadAll;
        std::vector<TUnitState> Units;
        bool NoDevice;
        TDeviceMenuState Want;  // delete, add unit, scan, auto scan, read all, copy
    } cases[] = {
        {"offline on a TCP/IP port", false, false, false, false, {{1, false, false}}, false, {1, 1, 0, 0, 0, 0}},
        {"offline on a serial port", false, true, false, false, {}, false, {1, 1, 0, 1, 0, 0}},
        {"offline wins over acquisition", false, false, true, true, {}, false, {1, 1, 0, 0, 0, 0}},
        {"acquisition running", true, true, true, false, {{1, false, false}}, false, {0, 0, 0, 0, 0, 0}},
        {"device-wide read-all", true, false, false, true, {{1, false, false}}, false, {0, 0, 0, 0, 0, 0}},
        {"no units", true, false, false, false, {}, false, {0, 0, 1, 0, 0, 0}},
        {"no device chosen", true, false, false, false, {}, true, {0, 0, 1, 0, 0, 0}},
        {"a unit retried by its plug-in", true, false, false, false, {{1, false, false}, {3, false, false}}, false,
         {0, 0, 0, 0, 0, 0}},
        {"a checked unit reading", true, false, false, false, {{-1, false, false}, {1, true, false}}, false,
         {0, 0, 0, 0, 0, 0}},
        {"a checked unit writing", true, false, false, false, {{1, false, true}}, false, {0, 0, 0, 0, 0, 0}},
        {"a failed unit's stale flag counts for nothing", true, false, false, false, {{0, true, false}}, false,
         {0, 0, 1, 0, 1, 0}},
        {"every unit lost", true, false, false, false, {{-1, false, false}, {-1, false, false}}, false,
         {0, 0, 1, 0, 0, 0}},
        {"one unit lost, one checked", true, false, false, false, {{-1, false, false}, {1, false, false}}, false,
         {0, 0, 1, 0, 1, 0}},
        {"units that failed their check", true, false, false, false, {{0, false, false}}, false, {0, 0, 1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::unique_ptr<TDeviceUnit>> owned;
        TTList<TDeviceUnit*> units;
        for (const TUnitState& s : c.Units) {
            owned.push_back(std::make_unique<TDeviceUnit>(nullptr, 1, -1, std::string(), -1, -1));
            owned.back()->ConnectState = s.Connect;
            owned.back()->ReadingAll = s.Reading;
            owned.back()->WritingAll = s.Writing;
            units.Add(owned.back().get());
        }
        const TDeviceMenuState e = DeviceMenuState(c.Connected, c.Serial, c.Daq, c.ReadAll, c.NoDevice ? nullptr : &units);
        EXPECT_EQ(e.Delete, c.Want.Delete);
        EXPECT_EQ(e.AddUnit, c.Want.AddUnit);
        EXPECT_EQ(e.Scan, c.Want.Scan);
        EXPECT_EQ(e.AutoScan, c.Want.AutoScan);
        EXPECT_EQ(e.ReadAll, c.Want.ReadAll);
        EXPECT_EQ(e.Copy, c.Want.Copy) << "the copy item is never enabled";
        units.Clear();
    }
}

// A tree of one node whose link record holds the unit menu.
class TOneNodeTree : public mbtest::THostTreeStub {
public:
    explicit TOneNodeTree(TLinkData* link) : m_link(link) {}
    TLinkData* NodeLink(intptr_t node) const override { return node == kNode ? m_link : nullptr; }
    intptr_t SelectedNode() const override { return kNode; }
    static constexpr intptr_t kNode = 7;

private:
    TLinkData* m_link;
};

// A unit of a one-parameter description, on a tree node whose link holds the instance's unit menu.
struct TMenuUnit {
    const mbtest::TDevFolder Folder;
    std::unique_ptr<TDeviceXML> Entry;
    ClsInterface Iface;
    TLinkData Link;
    TOneNodeTree Tree{&Link};
    std::unique_ptr<TDeviceUnit> Unit;
    QList<QAction*> Items;
    TMenuUnit()
    {
        mbtest::EnsureApp();
        Entry = mbtest::LoadEntry(Folder.Write(
            "u.dev", mbtest::Params("<Device><ProductName>M</ProductName></Device><Param><P><PropType>2</PropType>"
                                    "<Name>a</Name><ParamType>4</ParamType><Address>1</Address><R>3</R><W>6</W>"
                                    "<Size>1</Size></P></Param>")));
        if (!Entry)
            return;
        Link.PopupMenu = Iface.UnitMenu;
        Unit = std::make_unique<TDeviceUnit>(Entry.get(), 1, -1, std::string(), -1, -1);
        Unit->SetTree(&Tree);
        Unit->Node = TOneNodeTree::kNode;
        Iface.SelectedUnit = Unit.get();
        Items = Iface.UnitMenu->actions();
        // A hidden action always reads disabled: shown, the two hidden items tell their state too.
        for (QAction* action : Items)
            action->setVisible(true);
    }
    ~TMenuUnit()
    {
        if (Unit && Unit->DeviceBase)
            Unit->DeviceBase->Masks.Clear();
        Iface.SelectedUnit = nullptr;
    }
    // Every item the other way round from want, so each one is seen to be set.
    void SetOpposite(const std::string& want)
    {
        for (int i = 0; i < Items.size() && i < static_cast<int>(want.size()); ++i)
            if (want[i] != '-')
                Items[i]->setEnabled(want[i] == '0');
    }
    // By menu index: 1 enabled, 0 disabled, "-" a separator.
    std::string State() const
    {
        std::string got;
        for (QAction* a : Items)
            got += a->isSeparator() ? '-' : (a->isEnabled() ? '1' : '0');
        return got;
    }
};

// The unit menu's popup sets every item from the first row of the unit's state that holds;
// "copy" and "masks" come from the unit's description.
TEST(UnitMenu, EnabledItemsFollowTheFirstRowThatHolds)
{
    TMenuUnit m;
    ASSERT_TRUE(m.Unit && m.Unit->DeviceBase && m.Unit->DeviceBase->DevInfo);
    TDeviceUnit& unit = *m.Unit;
    ClsInterface& iface = m.Iface;
    const QList<QAction*>& a = m.Items;
    ASSERT_EQ(a.size(), 12);

    const struct {
        const char* Name;
        bool Busy;
        int Connect;
        bool Running;
        int ReadAll;
        bool Copy, Masks;
        const char* Want;  // by menu index: 1 enabled, 0 disabled, "-" a separator
    } cases[] = {
        {"busy wins over every state", true, 1, false, 1, true, true, "00-000-00-00"},
        {"checked, read-all done", false, 1, false, 1, true, true, "00-111-10-10"},
        {"checked, read-all not done", false, 1, false, 2, true, true, "00-111-10-00"},
        {"checked and running: no read-all", false, 1, true, 1, true, true, "00-111-00-10"},
        {"checked without copy or masks", false, 1, false, 0, false, false, "00-000-10-00"},
        {"lost", false, -1, false, 0, true, true, "00-011-00-11"},
        {"lost without masks", false, -1, true, 1, true, false, "00-000-00-11"},
        {"running, read-all done", false, 0, true, 1, true, true, "00-011-00-10"},
        {"running, read-all not done", false, 0, true, 2, true, true, "00-010-00-00"},
        {"stopped, read-all state 2", false, 0, false, 2, true, true, "11-011-00-10"},
        {"otherwise", false, 0, false, 1, true, true, "11-011-00-00"},
        {"otherwise without masks", false, 3, false, 0, true, false, "11-000-00-00"},
    };
    TMBParaMaskList mask;
    mask.FullName = "m";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string want = c.Want;
        ASSERT_EQ(want.size(), 12u);
        m.SetOpposite(want);
        unit.ConnectState = c.Connect;
        unit.Running = c.Running;
        unit.ReadAllState = c.ReadAll;
        unit.DeviceBase->DevInfo->ParameterCopy = c.Copy ? 1 : 0;
        unit.DeviceBase->Masks.Clear();
        if (c.Masks)
            unit.DeviceBase->Masks.Add(mask);
        iface.Busy = c.Busy ? 1 : 0;
        iface.OnUnitMenuPopup();
        EXPECT_EQ(m.State(), want);
    }

    // Without a node the unit has no menu to set.
    a[0]->setEnabled(true);
    unit.Node = 0;
    iface.Busy = 1;
    iface.OnUnitMenuPopup();
    EXPECT_TRUE(a[0]->isEnabled());
}

// A passed check sets the unit menu at once, without waiting for the menu to open.
TEST(UnitMenu, APassedCheckRefreshesTheMenu)
{
    TMenuUnit m;
    ASSERT_TRUE(m.Unit && m.Unit->DeviceBase && m.Unit->DeviceBase->DevInfo);
    ASSERT_EQ(m.Items.size(), 12);
    m.Unit->DeviceBase->DevInfo->ParameterCopy = 1;
    m.Unit->ConnectState = 0;
    m.Unit->ReadAllState = 0;
    const std::string checked = "00-100-10-00";  // "copy" and "Read All Parameters"
    m.SetOpposite(checked);
    m.Unit->SetConnectCheckResult(1, "M", 1, 1);
    EXPECT_EQ(m.Unit->ConnectState, 1);
    EXPECT_EQ(m.State(), checked);
}

TEST(DeviceMenu, ItemsCaptionsAndTheScriptItem)
{
    ClsInterface iface;
    ASSERT_TRUE(iface.DeviceMenu && iface.UnitMenu);
    const QList<QAction*> a = iface.DeviceMenu->actions();
    ASSERT_EQ(a.size(), 10);
    const char* captions[] = {"Delete", "Add Unit", "", "Address Scan Device...", "Scan Auto Device...",
                              "Read All Device Paramters", "Parameter Copy...", "", "Report ModBus Mapping Table...",
                              "I/O Scritp"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(a[i]->text().toStdString(), captions[i]) << i;
    EXPECT_TRUE(a[2]->isSeparator() && a[7]->isSeparator());
    EXPECT_FALSE(a[4]->isVisible()) << "the automatic scan is hidden";
    // Without a device the report stays, the script item needs a script.
    iface.UpdateDeviceMenu();
    EXPECT_TRUE(a[8]->isEnabled());
    EXPECT_FALSE(a[9]->isEnabled());

    // Language texts replace the captions by their index; separators keep theirs.
    for (int i = 0; i < kLanguageTextCount; ++i)
        iface.Texts.Add("T" + std::to_string(i));
    iface.OnLanguage();
    const char* texts[] = {"T42", "T41", "", "T0", "T44", "T1", "T2", "", "T7", "T28"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(a[i]->text().toStdString(), texts[i]) << i;
    const QList<QAction*> u = iface.UnitMenu->actions();
    ASSERT_EQ(u.size(), 12);
    EXPECT_EQ(u[7]->text().toStdString(), "T3");
    EXPECT_EQ(u[11]->text().toStdString(), "T32");
}

}  // namespace
