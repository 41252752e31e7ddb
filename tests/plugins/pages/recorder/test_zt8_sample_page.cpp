// The shipped first-family description as an operator uses it: its "User Images" row opens the
// real page library on a connected unit whose master sits on a serial port, and the page's
// first exchange (the logo area's initialisation) reaches the recorder simulator and is
// answered.
#include "CommTestSupport.h"
#include "IniFile.h"
#include "ProgramFolder.h"
#include "WaitFor.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include "SampleUnit.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using vqxtest::WaitFor;

namespace {

constexpr int kSlave = 4;

class ZT8SampleUserImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string folder = rectest::MakeSampleFolder(dir, "ZT8Recorder.dev", {"Vqxzt8UserLogoProp.pop"});
        vqx::TIniFile ini(folder + "config.ini");
        ASSERT_TRUE(ini.WriteString("Recorder", "ZT8AccessCode", "1a2b"));
        ASSERT_TRUE(english.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));

        // The serial port and the master on one end of a pseudo-terminal pair, the simulator on
        // the other.
        ASSERT_TRUE(pair.Ok());
        ASSERT_TRUE(sim.Start({std::string(VQX_PEER_DIR) + "/zt8_sim", pair.A(), std::to_string(kSlave), "1A2B"}));
        ASSERT_EQ(sim.ReadLine(60000), "ready");
        const std::string root = pair.Dir() + "/dev";
        std::filesystem::create_directories(root + "/serial/by-id");
        std::filesystem::create_symlink(pair.B(), root + "/serial/by-id/usb-Test_Adapter-if00-port0");
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        serial->PortFinder->SetRoots(root, root + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        ASSERT_EQ(port->PropList->Items[rs232::ROW_PORT]->ItemCount(), 1);
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        port->SetAddChildPinz(master);
        ASSERT_TRUE(master->Connect(nullptr) && port->Connected);

        ASSERT_NO_FATAL_FAILURE(rectest::MakeSampleUnit(master, folder + "Device/ZT8Recorder.dev", english, kSlave,
                                                        "ZT8", proc, entry, unit));
    }
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        proc.reset();
        if (master)
            master->Disconnect();
        delete master;
        delete port;
        sim.Stop();
        vqx::SetProgramFolder({});
    }

    QTemporaryDir dir;
    pugi::xml_document english;
    commtest::TPtyPair pair;
    commtest::TChild sim;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<mbdev::TMbmCommProc> proc;
    std::unique_ptr<mbdev::TDeviceXML> entry;
    std::unique_ptr<mbdev::TDeviceUnit> unit;
};

}  // namespace

TEST_F(ZT8SampleUserImages, ItsRowOpensThePageWhoseInitialiseTheRecorderAnswers)
{
    QWidget* page = rectest::OpenPageRow(*unit, "User Images");
    ASSERT_TRUE(page) << "open when the button's change returns";
    ASSERT_TRUE(unit->CommandPage());
    QPushButton* init = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == "Initialise")
            init = b;
    ASSERT_TRUE(init) << "the English texts reached the page";
    ASSERT_TRUE(init->isEnabled()) << "a connected, idle unit";
    QLabel* message = page->findChild<QLabel*>("lbCompleted");
    ASSERT_TRUE(message);
    init->click();
    ASSERT_FALSE(init->isEnabled()) << "busy with the exchange";
    // The page hears the recorder on the main thread: wait with it running, then read what the
    // simulator took.
    ASSERT_TRUE(WaitFor([&] { return init->isEnabled(); }, 60000)) << "the exchange ended";
    EXPECT_FALSE(message->isVisible()) << message->text().toStdString();
    EXPECT_EQ(sim.ReadLine(5000), "unlock ok");
    EXPECT_EQ(sim.ReadLine(5000), "init 0");
    page->close();
    ASSERT_TRUE(WaitFor([&] { return !unit->CommandPage(); }, 60000)) << "the unit ends the closed page";
}
