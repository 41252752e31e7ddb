// The first family's image window end to end: the real serial port and Modbus master on one end
// of a pseudo-terminal pair, our recorder simulator on the other.
#include "FormZT8UserImage.h"
#include "RecorderTestSupport.h"

#include "CommTestSupport.h"
#include "IniFile.h"
#include "ProgramFolder.h"
#include "WaitFor.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>

using namespace recorder;
using vqxtest::WaitFor;

namespace {

// Given both to the simulator and to the form, which must agree on it.
constexpr int kSlave = 4;

// Port and master on end B, the simulator on end A.
class TZT8Chain {
public:
    // timeoutMs: the master's "Timeout" row, which is what the page waits for each reply.
    bool Start(const std::vector<std::string>& flags, const char* timeoutMs)
    {
        // A step that fails returns at once. The destructor copes with a half-built chain, as port
        // and master stay null until they are created.
        if (!m_pair.Ok())
            return false;
        std::vector<std::string> argv{std::string(VQX_PEER_DIR) + "/zt8_sim", m_pair.A(), std::to_string(kSlave), "1A2B"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        // The port is opened only after the simulator reports ready, so no frame goes out before
        // it is listening.
        if (!Sim.Start(argv) || Sim.ReadLine(60000) != "ready")
            return false;
        // A small device tree takes the place of the system's: its one link leads to end B of the
        // pair. The port finder must then list exactly one port, and anything else fails the
        // start.
        const std::string root = m_pair.Dir() + "/dev";
        std::filesystem::create_directories(root + "/serial/by-id");
        std::filesystem::create_symlink(m_pair.B(), root + "/serial/by-id/usb-Test_Adapter-if00-port0");
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        // The roots have to be set before the rescan, which searches them.
        serial->PortFinder->SetRoots(root, root + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        if (port->PropList->Items[rs232::ROW_PORT]->ItemCount() != 1)
            return false;
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        port->SetAddChildPinz(master);
        master->PropList->Items[mbm::ROW_TIMEOUT]->SetValue(timeoutMs);
        master->PropertyChange(master->PropList->Items[mbm::ROW_TIMEOUT], mbm::ROW_TIMEOUT, pctEdit, nullptr);
        // Only the master is connected here; that the port is connected too must follow from it.
        return master->Connect(nullptr) && port->Connected;
    }
    ~TZT8Chain()
    {
        if (master)
            master->Disconnect();
        delete master;
        delete port;
        // The simulator is stopped in the destructor's body, because the members go afterwards and
        // m_pair, declared last, is destroyed first.
        Sim.Stop();
    }
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    commtest::TChild Sim;

private:
    commtest::TPtyPair m_pair;
};

class ZT8Peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        vqx::SetProgramFolder(dir.path().toStdString());
        vqx::TIniFile ini(dir.filePath("config.ini").toStdString());
        // Lower case here against "1A2B" for the simulator: the code is a hexadecimal number, so
        // the case of its letters must not matter.
        ASSERT_TRUE(ini.WriteString("Recorder", "ZT8AccessCode", "1a2b"));
    }
    void TearDown() override
    {
        // The form holds the chain's master, so it goes before the chain.
        form.reset();
        chain.reset();
        vqx::SetProgramFolder("");
    }
    // The replies that come are waited for amply: the most the master's row takes.
    void Open(const std::vector<std::string>& flags, const char* timeoutMs = "10000")
    {
        // The assignment destroys an earlier chain, so a form that still uses its master must be
        // gone before Open is called again.
        chain = std::make_unique<TZT8Chain>();
        ASSERT_TRUE(chain->Start(flags, timeoutMs));
        form = std::make_unique<TfrmZT8UserImage>();
        form->SetParentPinz(chain->master);
        form->SetUnit(kSlave, &running);
        form->show();
    }
    QPushButton* Button(const QString& text)
    {
        for (QPushButton* b : form->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    bool Idle() { return form->Exchange()->Running() == TZT8Exchange::exNone; }
    // Reads on from where the last call stopped. An empty result ends it early, so missing output
    // gives a short list and a failed comparison instead of a hang; lines beyond count stay
    // unread.
    std::vector<std::string> SimLines(size_t count)
    {
        std::vector<std::string> lines;
        while (lines.size() < count) {
            const std::string line = chain->Sim.ReadLine(3000);
            if (line.empty())
                break;
            lines.push_back(line);
        }
        return lines;
    }

    QTemporaryDir dir;
    std::unique_ptr<TZT8Chain> chain;
    uint8_t running = 0;
    std::unique_ptr<TfrmZT8UserImage> form;
};

std::vector<std::string> LogoLines()
{
    std::vector<std::string> lines{"unlock ok"};
    // Gives "block 63 0" to "block 63 14" and then "block 63 15 zero", with the function in
    // hexadecimal and the block number in decimal.
    for (int b = 0; b < 16; ++b)
        lines.push_back("block 63 " + std::to_string(b) + (b == 15 ? " zero" : ""));
    return lines;
}

}  // namespace

TEST_F(ZT8Peer, LogoDownloadSendsUnlockThenBlocksEachAfterItsAcknowledge)
{
    const struct {
        const char* name;
        std::vector<std::string> flags;
    } cases[] = {{"plain", {}}, {"unlock reply in pieces after stray bytes", {"split", "stray"}},
                 {"wrong acknowledge first", {"wrongack"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the previous case uses the master that Open is about to replace.
        form.reset();
        Open(c.flags);
        ASSERT_TRUE(form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 384, 80)));
        Button(QStringLiteral("다운로드"))->click();
        ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
        // All three cases expect the same 17 lines: neither stray bytes nor a wrong acknowledge
        // may lead to a repeated or skipped block.
        EXPECT_EQ(SimLines(17), LogoLines());
        // The page shows success in blue and failure in red, so the colour tells how the exchange
        // ended.
        EXPECT_EQ(form->Message()->styleSheet(), "color: blue;") << form->Message()->text().toStdString();
    }
}

TEST_F(ZT8Peer, GlyphOfSlotNineAndInitOfTheLogoArea)
{
    Open({});
    form->ShowPage(TfrmZT8UserImage::pgUnit);
    form->ChooseClass(12);
    form->ChooseUnit(7);
    ASSERT_TRUE(form->LoadGlyph(rectest::SavePicture(dir.path(), "g.bmp", 16, 16)));
    form->ChooseSavePos(9);
    Button(QStringLiteral("다운로드"))->click();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    // Slot 9 starts at register 2000 + 17 x 9 = 2153. The first line being the glyph also shows
    // that no unlock came before it.
    EXPECT_EQ(SimLines(1), std::vector<std::string>{"glyph 2153 1207"});

    form->ShowPage(TfrmZT8UserImage::pgLogo);
    ASSERT_TRUE(form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 384, 80)));
    form->Init();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    // The glyph line was read above, so these are the lines of the init alone.
    EXPECT_EQ(SimLines(2), (std::vector<std::string>{"unlock ok", "init 0"}));
    EXPECT_TRUE(form->Picture(TfrmZT8UserImage::pgLogo)->Empty());
}

TEST_F(ZT8Peer, SilentRecorderEndsTheExchangeWithAMessage)
{
    Open({"silent"}, "3000");  // the unlock's reply within 3 s, then the block's wait runs out
    ASSERT_TRUE(form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 384, 80)));
    Button(QStringLiteral("다운로드"))->click();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    // The unlock was accepted, so the failure below comes from the wait for the first block's
    // acknowledge.
    EXPECT_EQ(SimLines(1), std::vector<std::string>{"unlock ok"});
    EXPECT_EQ(form->Message()->styleSheet(), "color: red;");
    EXPECT_TRUE(Button("Close")->isEnabled());
    // The logo stays loaded after a failure, so the user can start the download again.
    EXPECT_TRUE(Button(QStringLiteral("다운로드"))->isEnabled());
}
