// The DAQ pin relay, and the three communication libraries as the host loads them.
#include "CommTestSupport.h"
#include "PinzLoader.h"
#include "daqpin/ClsInterface.h"
#include "daqpin/Library.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

using commtest::CreateFake;
using commtest::FakeOf;

namespace {

// Puts a pin under a scripted fake device. What the pin relays to its parent lands in the device's
// Log as a comma-separated list, so the cases compare the whole string and catch a missing, extra
// or misordered call alike.
class PinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = CreateFake(PT_MODBUS_DEVICE);
        // The device is passed as the parent, which is where the pin relays. A refused placement
        // gives null, so the assertion stops the case before the pin is used.
        pin = PinzCreate<TPinzVqx>(daqpin::kLibrary, nullptr, device, tntDeviceTree, false, nullptr);
        ASSERT_NE(pin, nullptr);
        device->SetAddChildPinz(pin);
    }
    void TearDown() override
    {
        // The pin goes first because it relays to the device and must not outlive it.
        delete pin;
        delete device;
    }
    // Rows are addressed by index: 3 shows the dynamic ID and 5 the buffer size. Moving a row in
    // the pin's list breaks the cases below.
    TPropValue* Row(int i) { return pin->PropList->Items[i]; }
    std::string& Log() { return FakeOf(device)->Log; }

    TPinzVqx* device = nullptr;
    TPinzVqx* pin = nullptr;
};

}  // namespace

// In the device tree the pin needs a parent, and neither a screen nor another pin will do.
// Stand-alone it is accepted both without a parent and under a screen.
TEST(PinPlacement, UnderOrdinaryPlugInsOnly)
{
    TPinzVqx* device = CreateFake(PT_MODBUS_DEVICE);
    TPinzVqx* screen = CreateFake(PT_LINE_GRAPH);
    TPinzVqx* otherPin = PinzCreate<TPinzVqx>(daqpin::kLibrary, nullptr, nullptr, tntStandAlone, true, nullptr);
    struct {
        TPinzVqx* parent;
        TTreeNodeType type;
        bool accepted;
    } cases[] = {{device, tntDeviceTree, true},   {screen, tntDeviceTree, false}, {otherPin, tntDeviceTree, false},
                 {nullptr, tntDeviceTree, false}, {nullptr, tntStandAlone, true}, {screen, tntStandAlone, true}};
    for (const auto& c : cases) {
        // A refused placement returns null instead of an instance, so the pointer itself is the
        // answer, and deleting null does nothing.
        TPinzVqx* p = PinzCreate<TPinzVqx>(daqpin::kLibrary, nullptr, c.parent, c.type, true, nullptr);
        EXPECT_EQ(p != nullptr, c.accepted);
        delete p;
    }
    delete otherPin;
    delete screen;
    delete device;
}

// The buffer size may be edited only while the pin is not connected. A refused connect leaves row
// 5 enabled, a successful one locks it and the disconnect frees it again.
TEST_F(PinTest, ConnectRelaysAndLocksTheBufferSize)
{
    FakeOf(device)->ConnectResult = false;
    EXPECT_FALSE(pin->Connect(nullptr));
    EXPECT_TRUE(Row(5)->Enabled);
    FakeOf(device)->ConnectResult = true;
    EXPECT_TRUE(pin->Connect(nullptr));
    EXPECT_FALSE(Row(5)->Enabled);
    EXPECT_EQ(Log(), "Connect,Connect");
    // The log accumulates, so it is emptied before each step whose calls are compared on their
    // own.
    Log().clear();
    pin->Disconnect();
    // The acquisition is stopped before the device is disconnected; the string fixes that order.
    EXPECT_EQ(Log(), "DAQStop0,Disconnect");
    EXPECT_TRUE(Row(5)->Enabled);
    Log().clear();
    pin->Disconnect();
    EXPECT_EQ(Log(), "") << "a pin that is not connected does not call its device";
}

TEST_F(PinTest, RunRegistersOnceAndStopRemoves)
{
    ASSERT_TRUE(pin->Connect(nullptr));
    EXPECT_TRUE(pin->DAQRun(drtAcquire));
    // A second run without a stop between must not register the read event again, or each block of
    // bytes would reach the pin twice.
    EXPECT_TRUE(pin->DAQRun(drtAcquire));
    EXPECT_EQ(FakeOf(device)->ReadEvents.Count(), 1);
    pin->DAQStop(drtAcquire);
    EXPECT_EQ(FakeOf(device)->ReadEvents.Count(), 0);
    FakeOf(device)->RunResult = false;
    EXPECT_FALSE(pin->DAQRun(drtView));
    EXPECT_EQ(FakeOf(device)->ReadEvents.Count(), 0) << "a refused run leaves no registration";
    EXPECT_FALSE(static_cast<daqpin::ClsInterface*>(pin->Entry())->Running);
}

TEST_F(PinTest, RelayEnableCodes)
{
    TPinzVqx* child = CreateFake(PT_MODBUS_UNIT, pin);
    ASSERT_TRUE(pin->Connect(nullptr));
    Log().clear();
    unsigned char enable = 1;
    // A non-zero enable byte is handed down to the child only; the device sees nothing.
    SendPinzCode(pin, SP_RELAY_ENABLE, &enable);
    EXPECT_EQ(FakeOf(child)->Log, "Code40");
    EXPECT_EQ(Log(), "");
    enable = 0;
    // A zero byte makes the pin stop and disconnect its device, but pin->Connected stays true.
    // That is why the host's later Disconnect still gets through and relays the same two calls
    // again.
    SendPinzCode(pin, SP_RELAY_ENABLE, &enable);
    EXPECT_EQ(Log(), "DAQStop0,Disconnect");
    EXPECT_TRUE(pin->Connected) << "the shell's flag stays set";
    Log().clear();
    pin->Disconnect();
    EXPECT_EQ(Log(), "DAQStop0,Disconnect") << "the host's disconnect relays once more";
    SendPinzCode(pin, SP_RELAY, nullptr);
    SendPinDevice(pin, PD_GET_CAPTION);
    // Three more codes went to the pin after the first Code40, yet only two more entries reached
    // the child.
    EXPECT_EQ(FakeOf(child)->Log, "Code40,Code40,Code21");
    delete child;
}

TEST(PinUnderAScreen, StopsWithTheViewKind)
{
    TPinzVqx* screen = CreateFake(PT_LINE_GRAPH);
    TPinzVqx* pin = PinzCreate<TPinzVqx>(daqpin::kLibrary, nullptr, screen, tntStandAlone, false, nullptr);
    ASSERT_TRUE(pin->Connect(nullptr));
    pin->Disconnect();
    // Under the line graph the stop arrives as DAQStop1, where the pin in the device tree sends
    // DAQStop0.
    EXPECT_EQ(FakeOf(screen)->Log, "Connect,DAQStop1,Disconnect");
    delete pin;
    delete screen;
}

TEST_F(PinTest, BufferSizeSettings)
{
    struct {
        // Both ends of 1 to 20000000 are accepted. A number outside gives pcrOutOfRange, while
        // text that is no number, such as 12a, gives pcrReject.
        const char* value;
        TPropChangeResult result;
    } edits[] = {{"0", pcrOutOfRange}, {"12a", pcrReject}, {"20000001", pcrOutOfRange}, {"1", pcrOk}, {"20000000", pcrOk}};
    for (const auto& e : edits) {
        Row(5)->SetValue(e.value);
        EXPECT_EQ(pin->PropertyChange(Row(5), 5, pctEdit, nullptr), e.result) << e.value;
    }
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("Pin");
    Row(5)->SetValue("8192000");
    // The node has no BufferSize element yet, so reading creates it from the row's present value,
    // 8192000. Once the element exists, as with 77 below, reading takes the value from it.
    pin->ReadConfig(node, prtDeviceTree);
    EXPECT_STREQ(node.child("BufferSize").text().get(), "8192000");
    Row(5)->SetValue("4096");
    pin->WriteConfig(node);
    EXPECT_STREQ(node.child("BufferSize").text().get(), "4096");
    EXPECT_FALSE(node.child("BufferSize").next_sibling()) << "writing twice updates the same element";
    node.child("BufferSize").text().set("77");
    pin->ReadConfig(node, prtDeviceTree);
    EXPECT_STREQ(Row(5)->Value, "77");

    TPinzVqx* other = PinzCreate<TPinzVqx>(daqpin::kLibrary, nullptr, device, tntDeviceTree, false, nullptr);
    // The copy runs from the pin the method is called on into its argument.
    pin->SetCopyPinz(other);
    EXPECT_STREQ(other->PropList->Items[5]->Value, "77");
    delete other;
    pin->SetDynamicID(42);
    EXPECT_STREQ(Row(3)->Value, "42");
    EXPECT_STREQ(pin->GetName(), "DAQ Pin");
}

// The libraries as the host sees them: two factories, the identity block and the placement test.
TEST(CommLibraries, LoadWithTheirIdentity)
{
    struct Case {
        const char* file;
        int type;
        const char* name;
        const char* date;
        int icon;  // 1 has one, 0 none, -1 the shared form decides
    } cases[] = {{"Vqxrs232.so", PT_SERIAL, "RS-232", "2008.03.12", 1},
                 {"Vqxmodbusmaster.so", PT_MODBUS_MASTER, "ModBus Master", "2008.03.17", 0},
                 {"Vqxdaqpin.so", PT_DAQ_PIN, "DAQ Pin", "2008.03.31", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TModuleHandle lib = PINZ_LoadDll((std::string(VQX_PLUGIN_DIR) + "/" + c.file).c_str());
        ASSERT_NE(lib, nullptr);
        // Both factories are read from the loader's globals right after this library is loaded, so
        // the pair in the locals belongs to it and not to another turn of the loop.
        const TCreatePinzInstance create = PinzCreateFunc;
        const TDeletePinzInstance destroy = PinzDeleteFunc;
        TPinzVqx* probe = create(nullptr, nullptr, tntStandAlone, true, nullptr);
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->GetPinInfo()->Type, c.type);
        EXPECT_STREQ(probe->GetPinInfo()->Name, c.name);
        EXPECT_STREQ(probe->GetPinInfo()->Date, c.date);
        EXPECT_EQ(probe->GetPinInfo()->NodeClass, ncContainer);
        // Instances go back through the library's own delete function, and both must be gone
        // before FreeDllHandle, since their code lives in the library.
        destroy(probe);
        TPinzVqx* full = create(nullptr, nullptr, tntStandAlone, false, nullptr);
        ASSERT_NE(full, nullptr);
        EXPECT_STREQ(full->GetName(), c.name);
        if (c.icon >= 0) {
            EXPECT_EQ(full->GetIcon() != nullptr, c.icon == 1);
        }
        destroy(full);
        FreeDllHandle(&lib);
    }
}
