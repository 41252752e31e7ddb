// Both image page libraries given their unit's record as the Modbus device gives it: the slave
// address opens the first family's page when the unit is connected and idle, its parameter
// reading closes it again, and both windows take their texts from the unit's language node.
#include "CommTestSupport.h"
#include "PinzLoader.h"
#include "RecorderTestSupport.h"
#include "UnitPages.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <functional>

namespace {

int Write(void*, TIOList*, int, TIOWriteDone, const uint8_t*, int, int, int) { return 0; }

// Code 54 with a sub-command, as the Modbus device sends it.
void Send(TPinzVqx* page, int cmd, void* data) { SendPinDevice(page, cmd, 0, 0, {}, data); }

struct TShown {
    QString Title;
    QString Download;
    bool NoteShown = true;
};

// Loads the page, hands it what the Modbus device hands a command page and opens it; answers what
// its window showed, then closes it.
TShown RunPage(const char* file, TPageUnitInfo* info, const char* shot)
{
    TShown shown;
    TModuleHandle lib = PINZ_LoadDll((std::string(VQX_PLUGIN_DIR) + "/Prop/" + file).c_str());
    EXPECT_NE(lib, nullptr);
    if (!lib)
        return shown;
    const TCreatePinzInstance create = PinzCreateFunc;
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* port = commtest::CreateFake(PT_SERIAL);
    TPinzVqx* master = commtest::CreateFake(PT_MODBUS_MASTER, port);
    master->Connected = true;
    TPinzVqx* page = create(qApp, master, tntStandAlone, false, nullptr);
    int unitStand = 0;
    int state = 1;
    uint8_t running = 0;
    TIOWriteEvent write(&Write, nullptr);
    TPageClosedEvent closed;
    Send(page, PD_SET_UNIT, &unitStand);
    if (info)
        Send(page, PD_SET_UNIT_INFO, info);
    Send(page, PD_SET_WRITE_REQUEST, &write);
    Send(page, PD_SET_STATE_PTR, &state);
    Send(page, PD_SET_STATE_PTR2, &running);
    Send(page, PD_SET_CLOSE_EVENT, &closed);
    EXPECT_TRUE(page->Connect(nullptr));
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        shown.Title = dialog->windowTitle();
        shown.Download = dialog->findChild<QPushButton*>("btnDownload")->text();
        shown.NoteShown = dialog->findChild<QLabel*>("LMDSimpleLabel1")->isVisible();
        rectest::Shot(*dialog, shot);
        dialog->accept();
    }
    destroy(page);
    delete master;
    delete port;
    FreeDllHandle(&lib);
    return shown;
}

class RecorderUnitInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(english.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
        ASSERT_TRUE(korean.load_file(VQX_SOURCE_DIR "/samples/lang/Korean.lang"));
    }
    pugi::xml_document english;
    pugi::xml_document korean;
};

}  // namespace

TEST_F(RecorderUnitInfo, TheFirstFamilysPageOpensForAConnectedIdleUnitAndClosesWhileItReads)
{
    bool reading = false;
    TPageUnitInfo info;
    info.SlaveAddress = 6;
    info.ParamReading = &reading;
    info.Language = english.child("Language").child("DevicePin");
    TShown shown = RunPage("Vqxzt8UserLogoProp.pop", &info, "zt8_user_image_english.png");
    EXPECT_FALSE(shown.NoteShown) << "connected and idle: no note";
    EXPECT_EQ(shown.Title, "ZT8 User Image Download");
    EXPECT_EQ(shown.Download, "Download");

    reading = true;
    shown = RunPage("Vqxzt8UserLogoProp.pop", &info, "zt8_user_image_reading.png");
    EXPECT_TRUE(shown.NoteShown) << "the unit reads its parameters";
    EXPECT_EQ(shown.Download, "Download");

    // Without the record the address is unknown: no exchange is offered.
    shown = RunPage("Vqxzt8UserLogoProp.pop", nullptr, "zt8_user_image_no_record.png");
    EXPECT_TRUE(shown.NoteShown);
    EXPECT_EQ(shown.Download, QStringLiteral("다운로드")) << "no language node: the built-in text";
}

TEST_F(RecorderUnitInfo, BothWindowsReadTheirSectionOfTheUnitsLanguageNode)
{
    const struct {
        const char* file;
        pugi::xml_document* language;
        const char* title;
        const char* download;
        const char* shot;
    } cases[] = {
        {"Vqxzt8UserLogoProp.pop", &korean, "ZT8 사용자 이미지 다운로드", "다운로드", "zt8_user_image_korean.png"},
        {"Vqxzq9UserLogoProp.pop", &english, "ZQ9 User Image Download", "Download", "zq9_user_image_english.png"},
        {"Vqxzq9UserLogoProp.pop", &korean, "ZQ9 사용자 이미지 다운로드", "다운로드", "zq9_user_image_korean.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        TPageUnitInfo info;
        info.SlaveAddress = 3;
        info.Language = c.language->child("Language").child("DevicePin");
        const TShown shown = RunPage(c.file, &info, c.shot);
        EXPECT_EQ(shown.Title, QString::fromUtf8(c.title));
        EXPECT_EQ(shown.Download, QString::fromUtf8(c.download));
    }
    // A node without the section keeps every built-in text.
    pugi::xml_document bare;
    bare.load_string("<DevicePin><_8><t0>x</t0></_8><ZQ9UserImage/></DevicePin>");
    TPageUnitInfo info;
    info.Language = bare.child("DevicePin");
    const TShown shown = RunPage("Vqxzq9UserLogoProp.pop", &info, "zq9_user_image_bare.png");
    EXPECT_EQ(shown.Title, "ZQ9 User Image Download");
    EXPECT_EQ(shown.Download, QStringLiteral("다운로드"));
}
