// Both page libraries loaded as the Modbus device loads a command page: the sub-commands, then
// Connect, which returns when the modal window closes.
#include "CommTestSupport.h"
#include "PinzLoader.h"
#include "RecorderTestSupport.h"
#include "UnitPages.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace {

int Write(void*, TIOList*, int, TIOWriteDone, const uint8_t*, int, int, int) { return 0; }

// Code 54 with a sub-command, as the Modbus device sends it.
void Send(TPinzVqx* page, int cmd, void* data) { SendPinDevice(page, cmd, 0, 0, {}, data); }

}  // namespace

TEST(RecorderLibraries, CommandPageRunsItsWindowModallyAndReturns)
{
    const struct {
        const char* file;
        int type;
        const char* caption;
        const char* shot;
    } cases[] = {{"Vqxzt8UserLogoProp.pop", PT_RECORDER_ZT8, "ZT8 User Image Download", "zt8_user_image_page.png"},
                 {"Vqxzq9UserLogoProp.pop", PT_RECORDER_ZQ9, "ZQ9 User Image Download", "zq9_user_image_page.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TModuleHandle lib = PINZ_LoadDll((std::string(VQX_PLUGIN_DIR) + "/Prop/" + c.file).c_str());
        ASSERT_NE(lib, nullptr);
        const TCreatePinzInstance create = PinzCreateFunc;
        const TDeletePinzInstance destroy = PinzDeleteFunc;
        TPinzVqx* port = commtest::CreateFake(PT_SERIAL);
        TPinzVqx* master = commtest::CreateFake(PT_MODBUS_MASTER, port);
        master->Connected = true;
        TPinzVqx* page = create(qApp, master, tntStandAlone, false, nullptr);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Info.Type, c.type);
        int unitStand = 0;
        int state = 1;
        uint8_t running = 0;
        TIOWriteEvent write(&Write, nullptr);
        TPageClosedEvent closed;
        Send(page, PD_SET_UNIT, &unitStand);
        Send(page, PD_SET_WRITE_REQUEST, &write);
        Send(page, PD_SET_STATE_PTR, &state);
        Send(page, PD_SET_STATE_PTR2, &running);
        Send(page, PD_SET_CLOSE_EVENT, &closed);
        QString caption;
        QTimer::singleShot(200, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                caption = dialog->windowTitle();
                rectest::Shot(*dialog, c.shot);
                dialog->accept();
            }
        });
        EXPECT_TRUE(page->Connect(nullptr));
        EXPECT_EQ(caption, c.caption);
        destroy(page);
        EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);
        delete master;
        delete port;
        FreeDllHandle(&lib);
    }
}
