// The log-file page library as the Modbus device loads it: its identity, and what it keeps of
// the sub-commands that come before Connect.
#include "PinzLoader.h"
#include "UnitPages.h"
#include "_HPinDevice.h"
#include "zq9rec/ClsInterface.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>

#include <cstring>

namespace {

int Write(void*, TIOList*, int, TIOWriteDone, const uint8_t*, int, int, int) { return 1; }
void Read(void*, int, int, int, TPageReadNext, TPageReadResult, TPageReadFail) {}

// Wraps a sub-command as the device does: the command and its data go into a pin device, which is
// the data of the parameter. Both wrappers are gone when this returns.
void Send(ClsInterfaceBase& page, int cmd, void* data)
{
    TPinDevice d(cmd, 0, 0, "", 0, data);
    TPinzSendParam param;
    param.Code = SP_PIN_DEVICE;
    param.Data = &d;
    page.SendParam(&param);
}

}  // namespace

TEST(ZQ9RecMemEntry, LibraryIdentity)
{
    TModuleHandle lib = PINZ_LoadDll(VQX_PLUGIN_DIR "/Prop/Vqxzq9RecMemProp.pop");
    ASSERT_NE(lib, nullptr);
    // The loader fills these two once the library is loaded.
    const TCreatePinzInstance create = PinzCreateFunc;
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* page = create(qApp, nullptr, tntStandAlone, false, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Info.Type, PT_RECORDER_ZQ9);
    EXPECT_STREQ(page->Info.Name, "ZQ9 RecMemBackup");
    EXPECT_STREQ(page->Info.TypeName, "ZQ9 Record Memory Backup Plugin Library");
    EXPECT_EQ(page->GetMaxChild(nullptr), -1);
    // The page is destroyed by the library's own function and before the library is released,
    // since its code lives there.
    destroy(page);
    FreeDllHandle(&lib);
}

TEST(ZQ9RecMemEntry, KeepsWhatTheUnitHandsOver)
{
    zq9rec::ClsInterface page;
    // Only the address matters here: the page has to keep the pointer as it is.
    int unit = 0;
    int state = 1;
    uint8_t running = 0;
    TIOWriteEvent write(&Write, &unit);
    TPageReadRequest read(&Read, &unit);
    pugi::xml_document doc;
    doc.load_string("<DevicePin><ZQ9RecMem><t0>Log Files</t0></ZQ9RecMem></DevicePin>");
    TPageUnitInfo info;
    info.SlaveAddress = 3;
    info.Language = doc.child("DevicePin");
    Send(page, PD_SET_UNIT, &unit);
    Send(page, PD_SET_UNIT_INFO, &info);
    Send(page, PD_SET_WRITE_REQUEST, &write);
    Send(page, PD_SET_READ_REQUEST, &read);
    Send(page, PD_SET_STATE_PTR, &state);
    Send(page, PD_SET_STATE_PTR2, &running);
    // An unknown sub-command with null data must leave everything kept so far unchanged.
    Send(page, 9999, nullptr);
    EXPECT_EQ(page.DeviceUnit, &unit);
    EXPECT_EQ(page.WriteRequest, write);
    EXPECT_EQ(page.ReadRequest, read);
    EXPECT_EQ(page.StatePtr, &state);
    EXPECT_EQ(page.RunFlagPtr, &running);
    EXPECT_EQ(page.Unit.SlaveAddress, 3);
    EXPECT_EQ(page.Unit.Language, doc.child("DevicePin"));
}
