// The device tree and the property panel over real fixture plug-ins loaded by the plug-in manager.
#include "ClsDeviceTree.h"
#include "ClsPinzMgr.h"
#include "ClsPropPanel.h"
#include "DeviceXMLData.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vqx::app;

namespace {

// Codes of the fixture plug-ins' ReadParam.
enum { RP_CALL_LOG = 1, RP_SET_CONNECT_RESULT = 2, RP_SET_BUSY = 3, RP_SET_RELAY = 4 };

// The plug-in answers by setting Data to its log text. The text is copied at once, so a result
// stays as it was while the log grows.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, RP_CALL_LOG, nullptr};
    p->ReadParam(&rp);
    return static_cast<const char*>(rp.Data);
}

// The flag travels in the Data pointer itself: null means off, any other value on.
void SetFlag(TPinzVqx* p, int code, bool on)
{
    TPinzReadParam rp{0, 0, code, on ? reinterpret_cast<void*>(1) : nullptr};
    p->ReadParam(&rp);
}

// The part of a call log written after the mark.
struct LogMark {
    TPinzVqx* p;
    size_t at;
    // Remembers only the length of the log, which works because the log is appended to and not
    // cleared.
    explicit LogMark(TPinzVqx* inst) : p(inst), at(CallLog(inst).size()) {}
    // Entries are separated by commas, so a new one after older ones starts with a comma that is
    // cut off: \"Connect\" growing to \"Connect,Cmd6\" gives \"Cmd6\". With an empty log at the
    // mark there is no comma to remove.
    std::string Since() const
    {
        std::string s = CallLog(p).substr(at);
        return s.empty() || s[0] != ',' ? s : s.substr(1);
    }
};

class DeviceTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mgr.GetDevPinzList(&plugins);
        ASSERT_GE(plugins.Count, 4);
        // Each event is kept as address, remove flag, number of host IO points and the instance's
        // call log, all taken while the event runs. That lets a test prove what had and had not
        // happened by then.
        tree.OnUnitIOList = TDeviceTree::TUnitIOListEvent(
            [](void* self, TLinkData* link, int remove, void*) {
                auto* t = static_cast<DeviceTreeTest*>(self);
                t->ioEvents.push_back(link->Text + ":" + std::to_string(remove) + ":" +
                                      std::to_string(t->tree.HostIOList.Count) + ":" + CallLog(link->Instance));
            },
            this);
        desc.ProductName = "GM-100";
        desc.Vendor = "Samples";
    }

    // A negative answer from the manager is raised to 0, so the first instance gets id 0.
    int NextId() const { return std::max(mgr.GetNextID(), 0); }

    // Creates an instance of the type under the parent's instance and a node for it.
    TDevNode* Add(TDevNode* parent, int type, bool withDescription = false)
    {
        // A root has no parent instance and passes -1.
        const int parentId = parent ? parent->Link->Instance->Info.DynamicID : -1;
        auto* link = new TLinkData;
        link->Instance = mgr.CreatePinzByType(&plugins, type, nullptr, TXmlNode(), NextId(), parentId);
        EXPECT_NE(link->Instance, nullptr) << type;
        if (withDescription)
            link->Description = &desc;
        // The plug-in hands out the address of its state word and not a copy. The link therefore
        // follows later changes, and tests can set a plug-in's state by writing through it.
        TPinDevice st = SendPinDevice(link->Instance, PD_GET_STATE);
        link->State = static_cast<int*>(st.Data);
        TPinDevice cap = SendPinDevice(link->Instance, PD_GET_CAPTION);
        link->Caption = static_cast<std::string*>(cap.Data);
        return tree.AddNode(parent, link);
    }
    TPinzVqx* AddPin(TDevNode* device)
    {
        // A pin is an instance below the device without a node in the tree. With its relay flag
        // set, the connect and run calls it gets can be read from the device's log.
        TPinzVqx* pin = mgr.CreatePinzByType(&plugins, 200, nullptr, TXmlNode(), NextId(),
                                             device->Link->Instance->Info.DynamicID);
        SetFlag(pin, RP_SET_RELAY, true);
        return pin;
    }
    // A second device node on the same device plug-in instance.
    TDevNode* AddSharedDevice(TDevNode* parent, TPinzVqx* instance)
    {
        // Shares the instance, so the number of instances does not grow, and leaves the state
        // pointer unset.
        auto* link = new TLinkData;
        link->Instance = instance;
        link->Description = &desc;
        return tree.AddNode(parent, link);
    }
    TDevNode* AddUnit(TDevNode* device, const std::string& address)
    {
        // A unit uses the instance and description of its device; the address in Text is what sets
        // it apart. It has no state of its own until a test points State at a variable.
        auto* link = new TLinkData;
        link->Instance = device->Link->Instance;
        link->Description = device->Link->Description;
        link->Text = address;
        return tree.AddNode(device, link);
    }

    // The manager is declared before the tree that holds its address, so the tree is destroyed
    // first.
    TPinzMgr mgr{VQX_FIXTURE_DIR "/"};
    TTList<TPinzLoadFiles> plugins;
    TDeviceTree tree{&mgr};
    TDeviceXMLData desc;
    std::vector<std::string> ioEvents;
};

}  // namespace

TEST_F(DeviceTreeTest, IdsFollowTheLargestInUseAndThePinComesRightAfterItsDevice)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TPinzVqx* pin = AddPin(device);
    EXPECT_EQ(port->Link->Instance->Info.DynamicID, 0);
    EXPECT_EQ(master->Link->Instance->Info.DynamicID, 1);
    EXPECT_EQ(device->Link->Instance->Info.DynamicID, 2);
    EXPECT_EQ(pin->Info.DynamicID, 3);
    EXPECT_EQ(pin->Parent, device->Link->Instance);
    EXPECT_EQ(master->Link->Instance->Parent, port->Link->Instance);

    // After a deletion the next id still follows the largest in use.
    TDevNode* port2 = Add(nullptr, 0);
    EXPECT_EQ(port2->Link->Instance->Info.DynamicID, 4);
    // Removes ids 0 to 3 and leaves 4 as the largest. The next id is 5 although the low ones are
    // free, so an id is not given to a new instance while a larger one is in use.
    tree.DeleteNodes({port});
    EXPECT_EQ(mgr.GetNextID(), 5);
    TDevNode* port3 = Add(nullptr, 0);
    EXPECT_EQ(port3->Link->Instance->Info.DynamicID, 5);
}

TEST_F(DeviceTreeTest, NodeKindsAndWhatTheyMayDo)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TDevNode* unit = AddUnit(device, "3");
    struct Case { const char* name; TDevNode* node; TNodeKind kind; bool canAdd, canChange; };
    // A link without a description is a container, one with a description is a device, and an
    // address on top of that makes it a unit. Units can be added only to a device and changed only
    // on a unit.
    const Case cases[] = {
        {"port", port, nkContainer, false, false},
        {"master", master, nkContainer, false, false},
        {"device", device, nkDevice, true, false},
        {"unit", unit, nkUnit, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TDeviceTree::Kind(c.node->Link), c.kind);
        EXPECT_EQ(TDeviceTree::CanAddUnit(c.node->Link), c.canAdd);
        EXPECT_EQ(TDeviceTree::CanChangeUnit(c.node->Link), c.canChange);
    }
    struct Num { const char* text; bool whole; };
    // Only digits count, with at least one of them; a sign or a letter makes the text something
    // other than a whole number.
    for (Num n : {Num{"0", true}, Num{"17", true}, Num{"", false}, Num{"-1", false}, Num{"1a", false}, Num{"CH1", false}})
        EXPECT_EQ(TDeviceTree::IsWholeNumber(n.text), n.whole) << n.text;
}

TEST_F(DeviceTreeTest, DeletingTheLastDeviceRemovesTheMasterAndThePortLeftEmpty)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* first = Add(master, 8, true);
    TPinzVqx* device = first->Link->Instance;
    AddPin(first);
    TDevNode* second = AddSharedDevice(master, device);
    // Port, master, device and pin; the second device node adds no instance.
    ASSERT_EQ(mgr.Instances.Count, 4);

    // Starts as true, so the false checked at the end must have come from the tree.
    bool enabled = true;
    tree.OnConnectEnabled = TDeviceTree::TBoolEvent([](void* e, bool v) { *static_cast<bool*>(e) = v; }, &enabled);

    // A device node beside another of the same instance goes alone: PD_DELETE, instance kept.
    LogMark mark(device);
    tree.DeleteNodes({first});
    EXPECT_EQ(mark.Since(), "Cmd6");
    EXPECT_EQ(mgr.Instances.Count, 4);
    ASSERT_TRUE(tree.Contains(master));
    EXPECT_EQ(master->Children.size(), 1u);

    // The last one takes the instance with its pin, then the master and the port.
    tree.DeleteNodes({second});
    EXPECT_TRUE(tree.Empty());
    EXPECT_EQ(mgr.Instances.Count, 0);
    EXPECT_FALSE(enabled);
}

TEST_F(DeviceTreeTest, ClimbingStopsAtAnAncestorThatStillServesOthers)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* masterA = Add(port, 2);
    TDevNode* deviceA = Add(masterA, 8, true);
    AddPin(deviceA);
    TDevNode* masterB = Add(port, 2);
    TDevNode* deviceB = Add(masterB, 8, true);
    AddPin(deviceB);
    // The unit adds a node but no instance, so there are seven: the port and a master, device and
    // pin on each side.
    TDevNode* unitB = AddUnit(deviceB, "1");

    // A unit goes alone, its ancestors stay.
    tree.DeleteNodes({unitB});
    EXPECT_TRUE(tree.Contains(deviceB));
    EXPECT_EQ(mgr.Instances.Count, 7);

    // Takes device A, its pin and then master A, which has no children left. The climb ends at the
    // port because master B is still below it: 7 - 3 = 4 instances.
    tree.DeleteNodes({deviceA});
    EXPECT_FALSE(tree.Contains(masterA));
    ASSERT_TRUE(tree.Contains(port));
    EXPECT_TRUE(tree.Contains(masterB));
    EXPECT_EQ(mgr.Instances.Count, 4);  // port, master B, device B, its pin
    EXPECT_EQ(port->Link->Instance->Children.Count, 1) << "deleted instances leave their parent's list";
}

TEST_F(DeviceTreeTest, AUnitsIOPointersAreDroppedBeforeItsPlugInFreesThem)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TDevNode* unit1 = AddUnit(device, "1");
    TDevNode* unit2 = AddUnit(device, "2");
    // The records serve only as four distinct addresses to compare. The two units take turns in
    // the list, so removing one unit's points has to pick them out and not cut off a run.
    int records[4] = {};
    auto io = [&](int i) { return reinterpret_cast<TIOList*>(&records[i]); };
    tree.AddHostIO(unit1->Link, io(0));
    tree.AddHostIO(unit2->Link, io(1));
    tree.AddHostIO(unit1->Link, io(2));
    tree.AddHostIO(unit2->Link, io(3));

    tree.DeleteNodes({unit1});
    // The IO list closure ran while the plug-in still held the unit (no Cmd6 yet); the host list
    // had dropped the unit's two points before the delete reached the plug-in.
    ASSERT_EQ(ioEvents.size(), 1u);
    // The event names unit 1 with the remove flag set.
    EXPECT_EQ(ioEvents[0].substr(0, 4), "1:1:");
    EXPECT_EQ(ioEvents[0].find("Cmd6"), std::string::npos);
    ASSERT_EQ(tree.HostIOList.Count, 2);
    // The points left over keep their order.
    EXPECT_EQ(tree.HostIOList.Items[0], io(1));
    EXPECT_EQ(tree.HostIOList.Items[1], io(3));
    // Shows that the delete did reach the plug-in afterwards, so its absence from the event's log
    // is a matter of order.
    EXPECT_NE(CallLog(device->Link->Instance).find("Cmd6"), std::string::npos);

    // Deleting the device releases its remaining unit first.
    tree.DeleteNodes({device});
    EXPECT_EQ(tree.HostIOList.Count, 0);
    EXPECT_TRUE(tree.Empty());
}

TEST_F(DeviceTreeTest, ConnectReachesEachDeviceOnceAndConnectDoneFollowsTheStates)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TPinzVqx* pin = AddPin(device);
    // Gives the instance a second device node, which would bring a second Connect if pins were
    // reached by node and not by instance.
    AddSharedDevice(master, device->Link->Instance);
    TDevNode* unit = AddUnit(device, "1");
    int unitState = 0;
    unit->Link->State = &unitState;
    TPinzVqx* dev = device->Link->Instance;

    LogMark mark(dev);
    EXPECT_TRUE(tree.SetConnect(true));
    EXPECT_TRUE(tree.Connected);
    EXPECT_EQ(mark.Since(), "Connect") << "one pin per device plug-in instance, however many device nodes";
    // All states are still 0 here: an idle node does not hold up the connect, only one that is
    // connecting or checking does.
    EXPECT_TRUE(tree.IsConnectDone());

    struct Case { const char* name; int* word; int value; bool done; };
    // States 2 and 3 mean still waiting, while 1 and -1 are settled, so a failed unit counts as
    // done. Each case leaves its value behind, so the order matters: the unit is settled before
    // the port is tried, and the port before the device.
    const Case cases[] = {
        {"unit connecting", &unitState, 2, false},
        {"unit checking", &unitState, 3, false},
        {"unit on", &unitState, 1, true},
        {"unit failed", &unitState, -1, true},
        {"port connecting", port->Link->State, 2, false},
        {"port on", port->Link->State, 1, true},
        {"device checking", device->Link->State, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *c.word = c.value;
        EXPECT_EQ(tree.IsConnectDone(), c.done);
    }
    *device->Link->State = 1;

    // A second mark, so the Connect from above does not show up among the run calls.
    LogMark run(dev);
    EXPECT_TRUE(tree.SetDAQRun(true, drtAcquire));
    EXPECT_TRUE(tree.SetDAQRun(false, drtAcquire));
    EXPECT_EQ(run.Since(), "DAQRun0,DAQStop0");

    // A failed connect disconnects every pin again and stays offline.
    EXPECT_TRUE(tree.SetConnect(false));
    SetFlag(pin, RP_SET_CONNECT_RESULT, false);
    LogMark fail(dev);
    EXPECT_FALSE(tree.SetConnect(true));
    EXPECT_FALSE(tree.Connected);
    EXPECT_EQ(fail.Since(), "Disconnect");

    // With no nodes there is nothing to wait for, so the answer is true.
    TDeviceTree empty(&mgr);
    EXPECT_TRUE(empty.IsConnectDone());
}

TEST_F(DeviceTreeTest, RowTextsAndColours)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TDevNode* unit = AddUnit(device, "7");
    int state = 1, counter = 3;
    double progress = 100;
    std::string name = "Boiler", caption = "GM-100A";
    // The link gets addresses of local variables, so the test changes what a cell shows by
    // assigning to them.
    unit->Link->State = &state;
    unit->Link->Counter = &counter;
    unit->Link->UnitName = &name;
    unit->Link->Caption = &caption;
    unit->Link->Progress = &progress;

    EXPECT_EQ(tree.CellText(port, 0), "FixturePort");
    EXPECT_EQ(tree.CellText(port, 1), "FixturePort");
    EXPECT_EQ(tree.CellText(port, 2), "Offline");
    // A live unit sits below an open port and master.
    *port->Link->State = 1;
    // A plug-in may hand out no state word, so the pointer is tested before it is written.
    if (master->Link->State)
        *master->Link->State = 1;
    EXPECT_EQ(tree.CellText(device, 0), "GM-100");
    EXPECT_EQ(tree.CellText(device, 1), "Samples");
    // The third column of a device counts the units below it, here one.
    EXPECT_EQ(tree.CellText(device, 2), "(1) EA");
    EXPECT_EQ(tree.CellText(unit, 0), "7 - Boiler");
    EXPECT_EQ(tree.CellText(unit, 1), "GM-100A");
    // A counter above 0 is put in brackets after the state text.
    EXPECT_EQ(tree.CellText(unit, 2), "Online(3)");

    struct StateCase { int state; const char* unitText; const char* containerText; };
    // For an unknown value such as 9 a unit shows X and a container shows Offline. The port takes
    // the same state as the unit, so the waiting texts of a unit must come through even when its
    // port is not open.
    for (StateCase c : {StateCase{0, "Offline", "Offline"}, StateCase{2, "Connecting", "Connecting"},
                        StateCase{3, "Checking", "Checking"}, StateCase{9, "X", "Offline"}}) {
        state = c.state;
        *port->Link->State = c.state;
        EXPECT_EQ(tree.CellText(unit, 2), c.unitText) << c.state;
        EXPECT_EQ(tree.CellText(port, 2), c.containerText) << c.state;
    }
    // Without a state word the cell stays empty and does not claim to be offline.
    unit->Link->State = nullptr;
    EXPECT_EQ(tree.CellText(unit, 2), "");
    unit->Link->State = &state;

    // A unit in state 1 with a counter of 3 is red; the bar is green when complete.
    state = 1;
    *port->Link->State = 1;
    EXPECT_EQ(tree.CellStyle(unit, 2).Colour, 0xFF0000u);
    // With the counter back at 0 the same online unit turns from red to blue.
    counter = 0;
    EXPECT_EQ(tree.CellStyle(unit, 2).Colour, 0x0000FFu);
    EXPECT_EQ(tree.CellStyle(port, 1).Colour, 0x008000u);
    EXPECT_TRUE(tree.CellStyle(port, 1).Bold);
    EXPECT_EQ(tree.CellStyle(device, 1).Colour, 0x000080u);
    EXPECT_TRUE(tree.CellStyle(master, 0).Bold);
    EXPECT_FALSE(tree.CellStyle(device, 0).Bold);
    EXPECT_EQ(TDeviceTree::ProgressBar(unit->Link).Colour, 0x008000u);
    // Below 100 the bar is blue. With the unit offline it turns gray whatever the progress is.
    progress = 40;
    EXPECT_EQ(TDeviceTree::ProgressBar(unit->Link).Colour, 0x0000FFu);
    state = 0;
    EXPECT_EQ(TDeviceTree::ProgressBar(unit->Link).Colour, 0x808080u);
    // The port has no progress value, so no bar is drawn for it.
    EXPECT_FALSE(TDeviceTree::ProgressBar(port->Link).Shown);

    // The device row is 35 high when the second argument is 2 and 20 when it is 1; a unit row
    // stays at 20.
    EXPECT_EQ(TDeviceTree::NodeHeight(device, 2), 35);
    EXPECT_EQ(TDeviceTree::NodeHeight(unit, 2), 20);
    EXPECT_EQ(TDeviceTree::NodeHeight(device, 1), 20);

    // A caption changing under a busy lock is read again once the lock is free.
    TPinzVqx* dev = device->Link->Instance;
    dev->SetLock();
    caption = "changed";
    // The lock is held by this thread, so the reading happens on another one. CellText must answer
    // with the text it showed last and not wait: join runs before the unlock, so a waiting reader
    // would never end.
    std::thread([&] { EXPECT_EQ(tree.CellText(unit, 1), "GM-100A"); }).join();
    dev->SetUnLock();
    EXPECT_EQ(tree.CellText(unit, 1), "changed");
}

// A port that lost its link reports itself closed while the master and the units below it still
// hold their last state until they next send: no row below a closed container may read as live.
TEST_F(DeviceTreeTest, NothingBelowAClosedPortReadsAsALiveLink)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TDevNode* unit = AddUnit(device, "1");
    // Local words replace the plug-ins' own, so each level can be set alone, including states that
    // contradict each other.
    int portState = 1, masterState = 1, unitState = 1;
    double progress = 100;
    port->Link->State = &portState;
    master->Link->State = &masterState;
    unit->Link->State = &unitState;
    unit->Link->Progress = &progress;

    constexpr uint32_t green = 0x008000, gray = 0x808080, blue = 0x0000FF;
    // The three numbers are the stored states from the port down, followed by the texts and
    // colours expected for them.
    struct Case {
        int port, master, unit;
        const char *portText, *masterText, *unitText;
        uint32_t masterColour, unitColour, barColour;
    };
    // Only a stored 1 is overruled by a closed container above: 0,1,1 reads Offline on all three
    // rows. A unit's -1 or 3 keeps its own text, but its colour and its bar turn gray all the
    // same.
    const Case cases[] = {
        {1, 1, 1, "Online", "Online", "Online", green, blue, green},
        // The peer went away: the port closed, the master and the unit have not sent since.
        {0, 1, 1, "Offline", "Offline", "Offline", gray, gray, gray},
        // Their next requests failed: the unit gave up, the master still holds 1.
        {0, 1, -1, "Offline", "Offline", "X", gray, gray, gray},
        // A master closed below an open port.
        {1, 0, 1, "Online", "Offline", "Offline", gray, gray, gray},
        // A unit still checking keeps saying so.
        {0, 1, 3, "Offline", "Offline", "Checking", gray, gray, gray},
        {0, 0, 0, "Offline", "Offline", "Offline", gray, gray, gray},
    };
    for (const Case& c : cases) {
        portState = c.port;
        masterState = c.master;
        unitState = c.unit;
        const std::string at = std::to_string(c.port) + "," + std::to_string(c.master) + "," + std::to_string(c.unit);
        EXPECT_EQ(tree.CellText(port, 2), c.portText) << at;
        EXPECT_EQ(tree.CellText(master, 2), c.masterText) << at;
        EXPECT_EQ(tree.CellText(unit, 2), c.unitText) << at;
        EXPECT_EQ(tree.CellStyle(master, 2).Colour, c.masterColour) << at;
        // Bold goes with green, so a master below a closed port loses both at once.
        EXPECT_EQ(tree.CellStyle(master, 2).Bold, c.masterColour == green) << at;
        EXPECT_EQ(tree.CellStyle(unit, 2).Colour, c.unitColour) << at;
        EXPECT_EQ(TDeviceTree::ProgressBar(unit->Link).Colour, c.barColour) << at;
    }
}

namespace {

// A grid that records what the panel asks of it.
class RecordingGrid : public IPropGrid {
public:
    // Records the call and keeps the list, so a test can check both the order of calls and which
    // rows are on show.
    void SetItem(TPropList* list, bool) override { Shown = list; Calls.push_back(list ? "SetItem" : "SetItem(none)"); }
    void Clear() override { Shown = nullptr; Calls.push_back("Clear"); }
    // Keeps the handler; a test calls it to play the part of a user editing a row.
    void SetChangeEvent(TPropChangeEvent ev) override { Change = ev; }
    void ClearEnterIndex() override {}
    void SetLock(bool lock) override { Calls.push_back(lock ? "Lock" : "Unlock"); }
    intptr_t Handle() override { return reinterpret_cast<intptr_t>(this); }

    TPropList* Shown = nullptr;
    TPropChangeEvent Change;
    std::vector<std::string> Calls;
};

}  // namespace

TEST_F(DeviceTreeTest, PropertyPanelSendsTheSubCommandsInOrder)
{
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    TDevNode* unit = AddUnit(device, "1");
    TPinzVqx* dev = device->Link->Instance;
    TPinzVqx* portInst = port->Link->Instance;
    RecordingGrid grid;
    TPropPanel panel(&grid);

    LogMark added(dev);
    // Announcing a newly added device sends 3 and then 4, before any selection.
    panel.SetUnitPanel(0, device->Link);
    EXPECT_EQ(added.Since(), "Cmd3,Cmd4");

    LogMark sel(dev);
    // Selecting a unit sends 5 and then 46 to the instance it shares with its device.
    panel.ShowProperty(&tree, unit->Link);
    EXPECT_EQ(sel.Since(), "Cmd5,Cmd46");
    EXPECT_EQ(panel.Title, "   GM-100 >> 1");
    EXPECT_TRUE(panel.MaskBarVisible);
    // The rows come from the shared instance, so a unit shows its device's list.
    EXPECT_EQ(grid.Shown, dev->PropList);
    // True reaches the plug-in as a click on the group and false as a click on the mask.
    panel.MaskClick(true);
    panel.MaskClick(false);
    EXPECT_NE(CallLog(dev).find("MaskClick:group,MaskClick:mask"), std::string::npos);

    // A container shows its own rows, unlocked, and hears nothing.
    LogMark portLog(portInst);
    LogMark none(dev);
    grid.Calls.clear();
    panel.ShowProperty(&tree, port->Link);
    EXPECT_EQ(portLog.Since(), "");
    EXPECT_EQ(none.Since(), "") << "selecting another node sends no release";
    // The rows are set before the lock is lifted, and neither step is repeated.
    EXPECT_EQ(grid.Calls, (std::vector<std::string>{"SetItem", "Unlock"}));
    EXPECT_EQ(panel.Title, "   FixturePort");
    TPropValue* row = portInst->PropList->Items[2];
    // Calls the stored handler as the grid would after an edit.
    EXPECT_EQ(grid.Change(row, 2, pctEdit, nullptr), pcrOk);
    EXPECT_NE(CallLog(portInst).find("Change2:0"), std::string::npos) << "edits go straight to the plug-in";

    // While the plug-in runs its rows are shown but edits reach nobody and 46 is not asked.
    SetFlag(dev, RP_SET_BUSY, true);
    LogMark busy(dev);
    panel.ShowProperty(&tree, device->Link);
    EXPECT_EQ(busy.Since(), "Cmd5");
    // The handler is taken away and not just ignored, so no edit can reach a running plug-in.
    EXPECT_FALSE(grid.Change);
    EXPECT_EQ(panel.Title, "   GM-100");

    LogMark cleared(dev);
    // Selecting nothing is the step that releases the plug-in with 29, and it also clears the
    // grid, the title and the mask bar.
    panel.ShowProperty(&tree, nullptr);
    EXPECT_EQ(cleared.Since(), "Cmd29");
    EXPECT_EQ(grid.Shown, nullptr);
    EXPECT_EQ(panel.ShownNode, nullptr);
    EXPECT_FALSE(panel.MaskBarVisible);
    EXPECT_EQ(panel.Title, "");

    // A description shows its header rows; every edit is accepted and changes nothing.
    TDeviceXMLData d;
    d.Vendor = "V";
    d.ProductName = "P";
    d.MakePropertyList();
    panel.ShowDeviceInfo(&d);
    EXPECT_EQ(grid.Shown, &d.PropList);
    EXPECT_EQ(panel.Title, "   V >> P");
    // The handler accepts the edit so that the grid has no error to show, although header rows are
    // read-only information.
    EXPECT_EQ(grid.Change(d.PropList.Items[1], 1, pctEdit, nullptr), pcrOk);
    panel.ShowDeviceInfo(nullptr);
    EXPECT_EQ(grid.Calls.back(), "Clear");
}

TEST_F(DeviceTreeTest, APanelDeviceKeepsOnePanelAndIsForgottenByThePropertyPanelBeforeItGoes)
{
    // This value makes the device one that gets a panel, and it has to be set before the first
    // refresh looks at the description.
    desc.VirtualDevice = 2;
    TDevNode* port = Add(nullptr, 0);
    TDevNode* master = Add(port, 2);
    TDevNode* device = Add(master, 8, true);
    AddPin(device);
    TPinzVqx* dev = device->Link->Instance;

    // Owns the widgets until the test ends. The free event only counts, so a panel pointer stays
    // valid for the checks.
    struct Panels {
        std::vector<std::unique_ptr<QWidget>> made;
        int freed = 0;
    } panels;
    tree.OnCreateDockPanel = TDeviceTree::TCreateDockPanel(
        [](void* self, const std::string&, int) -> QWidget* {
            auto* p = static_cast<Panels*>(self);
            p->made.push_back(std::make_unique<QWidget>());
            return p->made.back().get();
        },
        &panels);
    tree.OnFreeObject = TDeviceTree::TObjectEvent([](void* self, QWidget*) { ++static_cast<Panels*>(self)->freed; }, &panels);

    // Set before the first refresh: the log must hold one Connect after two passes, as the second
    // finds the panel already there.
    LogMark connected(dev);
    tree.Refresh();
    tree.Refresh();
    ASSERT_EQ(panels.made.size(), 1u) << "a later pass reuses the panel it made";
    EXPECT_EQ(device->Link->Panel, panels.made[0].get());
    EXPECT_EQ(connected.Since(), "Connect");

    // The property panel shows the panel device when it is deleted.
    RecordingGrid grid;
    TPropPanel panel(&grid);
    // The tree calls this before it frees the instance. Without it the panel would keep a pointer
    // to the deleted link and the grid would keep its rows.
    tree.OnClearProperty = TDeviceTree::TNotify([](void* p) { static_cast<TPropPanel*>(p)->ShowProperty(nullptr, nullptr); }, &panel);
    panel.ShowProperty(&tree, device->Link);
    ASSERT_EQ(panel.ShownNode, device->Link);

    tree.DeleteNodes({device});
    EXPECT_EQ(panels.freed, 1);
    EXPECT_EQ(panel.ShownNode, nullptr);
    EXPECT_EQ(grid.Shown, nullptr) << "the grid must not keep the freed instance's rows";
    EXPECT_TRUE(tree.Empty());
    EXPECT_EQ(mgr.Instances.Count, 0);
    // Clearing once more must be harmless: the panel holds no node, so there is no freed instance
    // it could send a release to.
    panel.ShowProperty(&tree, nullptr);
}
