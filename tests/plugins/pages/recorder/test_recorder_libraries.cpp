// Both page libraries loaded as the Modbus device loads a command page: the sub-commands, then
// Connect, which opens the application-modal window and returns; the window's end reaches the
// unit through the close closure, and deleting the page with its window open is clean.
#include "CommTestSupport.h"
#include "PinzLoader.h"
#include "RecorderTestSupport.h"
#include "UnitPages.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <vector>

namespace {

int Write(void*, TIOList*, int, TIOWriteDone, const uint8_t*, int, int, int) { return 0; }

// The unit's close closure: the pages it named.
void Closed(void* list, void* page) { static_cast<std::vector<void*>*>(list)->push_back(page); }

// Code 54 with a sub-command, as the Modbus device sends it.
void Send(TPinzVqx* page, int cmd, void* data) { SendPinDevice(page, cmd, 0, 0, {}, data); }

}  // namespace

TEST(RecorderLibraries, CommandPageOpensItsWindowModalAndTellsTheUnitWhenItEnds)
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
        std::vector<void*> closes;
        TPageClosedEvent closed(&Closed, &closes);
        Send(page, PD_SET_UNIT, &unitStand);
        Send(page, PD_SET_WRITE_REQUEST, &write);
        Send(page, PD_SET_STATE_PTR, &state);
        Send(page, PD_SET_STATE_PTR2, &running);
        Send(page, PD_SET_CLOSE_EVENT, &closed);
        EXPECT_TRUE(page->Connect(nullptr));
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog) << "open when Connect returns";
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog->windowTitle(), c.caption);
        rectest::Shot(*dialog, c.shot);
        EXPECT_TRUE(closes.empty());
        dialog->accept();
        EXPECT_EQ(closes, std::vector<void*>{page}) << "told once, naming the page";
        dialog->reject();
        EXPECT_EQ(closes.size(), 1u) << "the unit's closure was dropped with the first end";
        destroy(page);
        EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);

        // Deleted with its window open (its unit went): the window goes, the unit hears nothing.
        closes.clear();
        page = create(qApp, master, tntStandAlone, false, nullptr);
        Send(page, PD_SET_CLOSE_EVENT, &closed);
        EXPECT_TRUE(page->Connect(nullptr));
        QPointer<QWidget> open = QApplication::activeModalWidget();
        ASSERT_TRUE(open);
        destroy(page);
        EXPECT_TRUE(open.isNull());
        EXPECT_TRUE(closes.empty());
        EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);
        delete master;
        delete port;
        FreeDllHandle(&lib);
    }
}
