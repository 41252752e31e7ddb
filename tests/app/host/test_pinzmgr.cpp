// The plug-in manager against real fixture libraries.
#include "AppTestSupport.h"
#include "ClsPinzMgr.h"
#include "PortOpen.h"

#include "DynLib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <new>

using namespace vqx::app;

namespace {

// Parameter ids understood by the fixture plug-ins: 1 reads the call log, 2 sets what their next
// connects report.
enum : int { RP_CALL_LOG = 1, RP_SET_CONNECT_RESULT = 2 };

// Returns the calls the instance has received so far, oldest first. The text is copied into a
// string of its own, and null Data gives an empty one.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, RP_CALL_LOG, nullptr};
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

// The flag travels in the Data pointer itself: 1 for success, null for refusal. It is a value and
// not an address, so it must not be dereferenced. The setting stays until the next call changes
// it.
void SetConnectResult(TPinzVqx* p, bool ok)
{
    TPinzReadParam rp{0, 0, RP_SET_CONNECT_RESULT, ok ? reinterpret_cast<void*>(1) : nullptr};
    p->ReadParam(&rp);
}

// Plug-in code stays mapped once loaded; what the host must give back is its handles.
bool StillLoaded(const std::string& path) { return vqx::OpenLibraryHandles(path) > 0; }

// The tests build trees of port, master, device and DAQ pin. In each CreatePinz call the second
// argument is the parent's id, -1 for none, and the last is the new instance's own id, so parents
// have to be created first.
class PinzMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"FixturePort.so", "FixtureMaster.so", "FixtureDevice.so", "FixturePin.so"})
            folder.AddFixture(f);
    }
    // Ends in a slash because file names are appended to it directly.
    std::string Plugin() const { return folder.Path() + "Plugin/"; }
    apptest::TProgramFolder folder;
};

}  // namespace

TEST_F(PinzMgrTest, ProbeCataloguesIdentitiesAndSkipsLibrariesThatCannotServe)
{
    folder.AddFixture("FixtureNoDelete.so");
    folder.AddFixture("FixtureScreen.rpu");  // screens belong to the screen catalogue
    folder.Write("Plugin/Broken.so", "this is not an ELF file");
    folder.Write("Plugin/readme.txt", "notes");

    TPinzMgr mgr(Plugin());
    int reports = 0;
    // The event pairs a function with a context pointer. The lambda captures nothing and reaches
    // the counter through its first argument, so reports has to outlive the manager's use of the
    // event.
    mgr.OnLoadError = TLoadErrorEvent([](void* n, const std::string&) { ++*static_cast<int*>(n); }, &reports);
    TTList<TPinzLoadFiles> list;
    // An entry left from before: the count of 4 below, not 5, shows that the scan empties the list
    // first.
    list.Add(TPinzLoadFiles{99, "stale.so", "stale", 2, nullptr});
    mgr.GetDevPinzList(&list);

    struct Expect {
        int Type;
        const char* File;
        const char* Name;
    };
    // The order is that of the file names, not of the types: 8, 2, 200, 0.
    const Expect expected[] = {{8, "FixtureDevice.so", "FixtureDevice"},
                               {2, "FixtureMaster.so", "FixtureMaster"},
                               {200, "FixturePin.so", "FixturePin"},
                               {0, "FixturePort.so", "FixturePort"}};
    // Stops the test on a wrong count, so that the loop does not index past the end of the list.
    ASSERT_EQ(list.Count, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].File);
        EXPECT_EQ(list[i].Type, expected[i].Type);
        EXPECT_EQ(list[i].FileName, expected[i].File);
        EXPECT_EQ(list[i].Name, expected[i].Name);
        EXPECT_EQ(list[i].NodeType, int(tntDeviceTree));
        EXPECT_EQ(list[i].Instance, nullptr);
    }
    // Failed loads and missing factories are skipped without a message; nothing stays loaded.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(mgr.Instances.Count, 0);
    // FixtureNoDelete.so is checked too: a library that is opened and then turned down has to give
    // its handle back like the accepted ones.
    for (const char* f : {"FixtureDevice.so", "FixtureNoDelete.so", "FixturePort.so"})
        EXPECT_FALSE(StillLoaded(Plugin() + f)) << f;
}

TEST_F(PinzMgrTest, CreatedInstancesAreWiredUnderTheirParentWithTheirIds)
{
    TPinzMgr mgr(Plugin());
    int modified = 0;
    mgr.OnModified = TNotifyEvent([](void* n, void*) { ++*static_cast<int*>(n); }, &modified);

    pugi::xml_document doc;
    // The setting sits on a child of the node, and the node itself is what CreatePinz receives for
    // the master.
    doc.append_child("Node").append_child("Fixture").append_attribute("Setting") = 7;

    TPinzVqx* port = mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0);
    ASSERT_NE(port, nullptr);
    TPinzVqx* master = mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, doc.child("Node"), tntDeviceTree, 1);
    ASSERT_NE(master, nullptr);
    // Id 5 leaves a gap after 0 and 1. NextID then holds the highest id in use, 5, GetNextID()
    // gives 6, and looking up the unused id 4 finds nothing.
    TPinzVqx* device = mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 5);
    ASSERT_NE(device, nullptr);

    EXPECT_EQ(master->Parent, port);
    ASSERT_EQ(port->Children.Count, 1);
    EXPECT_EQ(port->Children[0], master);
    EXPECT_EQ(device->Parent, master);
    EXPECT_EQ(device->Info.DynamicID, 5);
    EXPECT_EQ(mgr.NextID, 5);
    EXPECT_EQ(mgr.GetNextID(), 6);
    EXPECT_EQ(mgr.GetPinzByID(1), master);
    EXPECT_EQ(mgr.GetPinzByID(4), nullptr);
    // The id is written in place, without the entry object's hook.
    EXPECT_EQ(CallLog(device).find("SetDynamicID"), std::string::npos);
    // Settings of the project element reach the instance.
    ASSERT_NE(master->PropList, nullptr);
    EXPECT_STREQ((*master->PropList)[2]->Value, "7");
    // The property-change closure marks the project modified.
    ASSERT_TRUE(bool(device->Entry()->OnPropChange));
    EXPECT_EQ(device->Entry()->OnPropChange(nullptr, 0, TPropChangeType(0), nullptr), pcrOk);
    EXPECT_EQ(modified, 1);

    // A file that cannot be loaded adds no list entry, so the count stays at 3. A refused
    // placement differs: its entry remains.
    EXPECT_EQ(mgr.CreatePinz("Missing.so", -1, nullptr, false, TXmlNode(), tntStandAlone, 9), nullptr);
    EXPECT_EQ(mgr.Instances.Count, 3);
}

TEST_F(PinzMgrTest, RefusedPlacementKeepsAnEntryThatEveryWalkPassesOver)
{
    TPinzMgr mgr(Plugin());
    EXPECT_EQ(mgr.GetNextID(), -1);
    // A device needs a master as parent.
    EXPECT_EQ(mgr.CreatePinz("FixtureDevice.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0), nullptr);
    // The list count includes entries without an instance, so code walking Instances has to check
    // Instance for null before using it.
    ASSERT_EQ(mgr.Instances.Count, 1);
    EXPECT_EQ(mgr.Instances[0]->Instance, nullptr);
    // With no live instance GetNextID() stays at -1, although id 0 was asked for and the list
    // holds an entry.
    EXPECT_EQ(mgr.GetNextID(), -1);
    EXPECT_EQ(mgr.GetPinzByID(0), nullptr);
    EXPECT_FALSE(mgr.SetConnect(true));
    EXPECT_FALSE(mgr.SetDAQRun(true, drtAcquire));
    EXPECT_FALSE(mgr.DeletePinz(nullptr));
}

// An instance whose making runs out of memory (its information form's grid here) leaves no list
// entry, no child under its parent and no library handle; the next one is made as ever.
TEST_F(PinzMgrTest, AnInstanceThatRunsOutOfMemoryWhileMadeLeavesNothingBehind)
{
    TPinzMgr mgr(Plugin());
    TPinzVqx* port = mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0);
    ASSERT_NE(port, nullptr);
    const std::string master = Plugin() + "FixtureMaster.so";
    // Checked beforehand so that the same check after the failure proves the handle was returned,
    // and not that it was held by something else.
    ASSERT_FALSE(StillLoaded(master));
    // The variable names the point that is to fail, and it is gone once the fault has fired.
    // Finding it still set afterwards would mean the exception came from elsewhere.
    qputenv("VQX_FAULT_AT", "ValueList");
    EXPECT_THROW(mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, TXmlNode(), tntDeviceTree, 1), std::bad_alloc);
    EXPECT_FALSE(qEnvironmentVariableIsSet("VQX_FAULT_AT")) << "the fault was reached";
    // Clears the variable even if the fault was not reached; otherwise it could strike the second
    // creation below or a later test in the same process.
    qunsetenv("VQX_FAULT_AT");
    EXPECT_EQ(mgr.Instances.Count, 1);
    EXPECT_EQ(port->Children.Count, 0);
    EXPECT_EQ(mgr.GetPinzByID(1), nullptr);
    EXPECT_FALSE(StillLoaded(master));
    // The same id 1 is used again, which works because the failed attempt left nothing registered
    // under it.
    TPinzVqx* again = mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, TXmlNode(), tntDeviceTree, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Parent, port);
    EXPECT_EQ(mgr.Instances.Count, 2);
}

TEST_F(PinzMgrTest, DeletingADeviceFreesItsPinAndLeavesNoDanglingChild)
{
    TPinzMgr mgr(Plugin());
    TPinzVqx* port = mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0);
    TPinzVqx* master = mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, TXmlNode(), tntDeviceTree, 1);
    TPinzVqx* first = mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 2);
    ASSERT_NE(mgr.CreatePinz("FixturePin.so", 2, nullptr, false, TXmlNode(), tntDeviceTree, 3), nullptr);
    TPinzVqx* second = mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 4);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(master->Children.Count, 2);
    ASSERT_NE(TPinzMgr::GetChildDAQPin(first), nullptr);

    // Both devices share a type id: the removal must go by identity, not by type.
    ASSERT_TRUE(mgr.DeletePinz(second));
    ASSERT_EQ(master->Children.Count, 1);
    EXPECT_EQ(master->Children[0], first);

    ASSERT_TRUE(mgr.DeletePinz(first));
    EXPECT_EQ(master->Children.Count, 0);
    EXPECT_EQ(mgr.GetPinzByID(3), nullptr);  // its DAQ pin went with it
    // Five instances were made; the second device, the first device and its pin are gone, which
    // leaves the port and the master.
    EXPECT_EQ(mgr.Instances.Count, 2);
    // The device is no longer in the list, so the manager refuses it. The pointer is stale by now
    // and serves only as a value to look up.
    EXPECT_FALSE(mgr.DeletePinz(first));
    EXPECT_FALSE(StillLoaded(Plugin() + "FixturePin.so"));
    // Two instances came from this library, so its handles are all back only after both devices
    // are deleted.
    EXPECT_FALSE(StillLoaded(Plugin() + "FixtureDevice.so"));
    // The next id follows from the instances still present, 0 and 1, so it is 2 even though id 4
    // had been given out.
    EXPECT_EQ(mgr.GetNextID(), 2);
}

TEST_F(PinzMgrTest, ConnectAndRunAreRelayedToEveryDaqPin)
{
    TPinzMgr mgr(Plugin());
    mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0);
    mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, TXmlNode(), tntDeviceTree, 1);
    mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 2);
    TPinzVqx* pinA = mgr.CreatePinz("FixturePin.so", 2, nullptr, false, TXmlNode(), tntDeviceTree, 3);
    mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 4);
    TPinzVqx* pinB = mgr.CreatePinz("FixturePin.so", 4, nullptr, false, TXmlNode(), tntDeviceTree, 5);
    ASSERT_NE(pinA, nullptr);
    ASSERT_NE(pinB, nullptr);

    struct Case {
        bool a, b, expected;
    };
    // One connected pin is enough for success: true/false and false/true give true, false/false
    // gives false. Both pins are still asked each time, as the three Connect entries in both logs
    // below show.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
        SetConnectResult(pinA, c.a);
        SetConnectResult(pinB, c.b);
        EXPECT_EQ(mgr.SetConnect(true), c.expected) << c.a << c.b;
    }
    // The last case left both pins refusing to connect, yet the run call succeeds: its result does
    // not depend on the connect result.
    EXPECT_TRUE(mgr.SetDAQRun(true, drtView));
    mgr.SetDAQRun(false, drtAcquire);
    EXPECT_TRUE(mgr.SetConnect(false));
    for (TPinzVqx* pin : {pinA, pinB})
        EXPECT_EQ(CallLog(pin), "SetParent,Connect,Connect,Connect,DAQRun1,DAQStop0,Disconnect");
    // The device plug-ins themselves are driven only through their pins.
    EXPECT_EQ(CallLog(mgr.GetPinzByID(2)), "SetParent");
}

// Two branches share the port 0 and the master 1, so a walk up from each pin would meet them
// twice; the logs show that one OpenPorts call asks them once.
TEST_F(PinzMgrTest, OpenPortsAsksEachInstanceAboveTheDaqPinsOnce)
{
    TPinzMgr mgr(Plugin());
    mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0);
    mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, TXmlNode(), tntDeviceTree, 1);
    mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 2);
    mgr.CreatePinz("FixturePin.so", 2, nullptr, false, TXmlNode(), tntDeviceTree, 3);
    mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 4);
    mgr.CreatePinz("FixturePin.so", 4, nullptr, false, TXmlNode(), tntDeviceTree, 5);
    // A port without any pin below it is not opened.
    mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 6);

    const TPortOpen request{};
    EXPECT_EQ(mgr.OpenPorts(&request), 0) << "the fixtures open nothing ahead";
    // A null request is passed on as well. Together with the call before, it makes the two Cmd72
    // entries in the expected logs.
    EXPECT_EQ(mgr.OpenPorts(nullptr), 0);
    const struct {
        int id;
        const char* log;
    } expected[] = {
        {0, "SetParent,Cmd72,Cmd72"}, {1, "SetParent,Cmd72,Cmd72"}, {2, "SetParent,Cmd72,Cmd72"},
        {3, "SetParent"},             {4, "SetParent,Cmd72,Cmd72"}, {5, "SetParent"},
        {6, "SetParent"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(CallLog(mgr.GetPinzByID(e.id)), e.log) << "instance " << e.id;
}

TEST_F(PinzMgrTest, ClearFreesEverythingChildrenFirst)
{
    TPinzMgr mgr(Plugin());
    TPinzVqx* port = mgr.CreatePinz("FixturePort.so", -1, nullptr, false, TXmlNode(), tntDeviceTree, 0);
    mgr.CreatePinz("FixtureMaster.so", 0, nullptr, false, TXmlNode(), tntDeviceTree, 1);
    mgr.CreatePinz("FixtureDevice.so", 1, nullptr, false, TXmlNode(), tntDeviceTree, 2);
    ASSERT_NE(port, nullptr);
    // From here on port points to a freed instance and must not be used.
    mgr.Clear();
    EXPECT_EQ(mgr.Instances.Count, 0);
    // NextID returns to 0, its value for an emptied manager, while GetNextID() reports -1 as it
    // does before the first creation.
    EXPECT_EQ(mgr.NextID, 0);
    EXPECT_EQ(mgr.GetNextID(), -1);
    EXPECT_FALSE(StillLoaded(Plugin() + "FixturePort.so"));
}
