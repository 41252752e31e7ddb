// The shipped recorder descriptions as an operator uses them: a page row of a connected unit
// opens the real page library, and the page's first command goes through the unit's request
// object, our Modbus master and TCP/IP port to the libmodbus slave and is answered.
#include "ModbusPeer.h"
#include "RecorderTestSupport.h"

#include "ProgramFolder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsPropUIManage.h"

#include "SampleUnit.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <vector>

using namespace tcptest;

namespace {

constexpr int kUnit = 2;

class SamplePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    // The description and the page libraries copied into a program folder laid out as shipped;
    // a unit of that description connected as the check answers for its model.
    void Open(const char* description, const char* model, const std::vector<std::string>& pages)
    {
        ASSERT_TRUE(dir.isValid());
        const std::string folder = rectest::MakeSampleFolder(dir, description, pages);
        ASSERT_TRUE(english.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
        ASSERT_TRUE(rig.Open(slave.Port(), "10000"));  // every request is answered: none may run out
        ASSERT_NO_FATAL_FAILURE(rectest::MakeSampleUnit(rig.Master, folder + "Device/" + description, english, kUnit,
                                                        model, proc, entry, unit));
    }
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        proc.reset();
        vqx::SetProgramFolder({});
    }
    void SetHolding(int address, int value)
    {
        ASSERT_EQ(slave.Command("set h " + std::to_string(address) + " " + std::to_string(value) + " " +
                                std::to_string(kUnit)),
                  "ok");
    }

    QTemporaryDir dir;
    pugi::xml_document english;
    SlaveProcess slave{QStringList{"listen", "--items", "1000"}};
    TcpMasterRig rig;
    std::unique_ptr<mbdev::TMbmCommProc> proc;
    std::unique_ptr<mbdev::TDeviceXML> entry;
    std::unique_ptr<mbdev::TDeviceUnit> unit;
};

}  // namespace

// The page reads the recorder's setting lock through the description's parameter; an unlocked
// recorder enables "Memory Information", whose answer fills the range and enables the upload.
TEST_F(SamplePage, ZT8RecordMemoryReadsTheLockThenTheMemoryInformation)
{
    ASSERT_NO_FATAL_FAILURE(Open("ZT8Recorder.dev", "ZT8", {"Vqxzt8RecMemProp.pop"}));
    SetHolding(120, 0);  // "Setting Lock" off
    const int range[8] = {3, 19, 20, 15, 4, 2, 8, 0};
    for (int i = 0; i < 8; ++i)
        SetHolding(90 + i, range[i]);
    // The setting lock as the page asks the unit for it: holding register 120 (the description's
    // 121, which counts from 1), one register.
    TPageParam lock;
    ASSERT_TRUE(unit->PageManager->PageParam(30, lock));
    EXPECT_EQ(lock.ObjType, 3);
    EXPECT_EQ(lock.Address, 120);
    EXPECT_EQ(lock.Count, 1);
    QWidget* page = rectest::OpenPageRow(*unit, "Record Memory");
    ASSERT_TRUE(page) << "open when the button's change returns";
    ASSERT_TRUE(unit->CommandPage());
    auto* memInfo = page->findChild<QToolButton*>("btnMemInfo");
    auto* upload = page->findChild<QToolButton*>("btnDataGet");
    ASSERT_TRUE(memInfo && upload);
    ASSERT_TRUE(WaitUntil([&] { return memInfo->isEnabled(); }, 60000))
        << "the lock read from register 120";
    memInfo->click();
    ASSERT_TRUE(WaitUntil([&] { return upload->isEnabled(); }, 60000));
    rectest::Shot(*page, "sample_zt8_record_memory.png");
    EXPECT_EQ(page->findChild<QLineEdit*>("edtStartTime")->text(), "03/19 20:15");
    EXPECT_EQ(page->findChild<QLineEdit*>("edtEndTime")->text(), "04/02 08:00");
    EXPECT_EQ(slave.Command("get h 89 " + std::to_string(kUnit)), "value 0") << "the memory range selected";
    page->findChild<QPushButton*>("btnCancel")->click();
    ASSERT_TRUE(WaitUntil([&] { return !unit->CommandPage(); }, 60000)) << "the unit ends the closed page";
}

// A locked recorder keeps "Memory Information" grey and says why.
TEST_F(SamplePage, ZT8RecordMemoryOfALockedRecorderStaysGrey)
{
    ASSERT_NO_FATAL_FAILURE(Open("ZT8Recorder.dev", "ZT8", {"Vqxzt8RecMemProp.pop"}));
    SetHolding(120, 1);
    QWidget* page = rectest::OpenPageRow(*unit, "Record Memory");
    ASSERT_TRUE(page);
    auto* note = page->findChild<QWidget*>("lbMsg");
    ASSERT_TRUE(note);
    // The lock is read from the recorder (its one request), and the answer keeps the page grey.
    ASSERT_TRUE(WaitUntil(
        [&] { return std::atoi(slave.Command("frames " + std::to_string(kUnit)).substr(7).c_str()) >= 1; }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return note->isVisible(); }, 60000));
    EXPECT_FALSE(page->findChild<QToolButton*>("btnMemInfo")->isEnabled());
    page->findChild<QPushButton*>("btnCancel")->click();
    ASSERT_TRUE(WaitUntil([&] { return !unit->CommandPage(); }, 60000));
}

// The display unit's "Display" row loads its page with the unit (a page kept as a screen); run,
// the page writes its line through the unit to register 1, and the slave takes it.
TEST_F(SamplePage, QPXDisplayWritesItsLineToTheUnit)
{
    ASSERT_NO_FATAL_FAILURE(Open("QPXDisplay.dev", "QPX", {"VqxQPXsetProp.pop"}));
    ASSERT_EQ(slave.Command("writes"), "writes ");
    EXPECT_EQ(rectest::OpenPageRow(*unit, "Display"), nullptr) << "no modal window: the page stays with the unit";
    ASSERT_EQ(unit->PageManager->Pages.Count, 1);
    TPinzVqx* page = unit->PageManager->Pages.Items[0]->Instance;
    EXPECT_EQ(page->Info.Type, 1022);
    unit->PageManager->Connect();
    ASSERT_TRUE(page->DAQRun(TDaqRunType(1)));
    std::string written;
    ASSERT_TRUE(WaitUntil(
        [&] {
            written += slave.Command("writes").substr(7);
            return written.find("16:1=") != std::string::npos;
        },
        60000))
        << written;
    page->DAQStop(TDaqRunType(1));
    unit->PageManager->Disconnect();
}
