// The device menu's enabled items for each state of the instance and of the device's units, and
// the two menus' items with their language captions.
#include "MbDeviceTestSupport.h"

#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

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
