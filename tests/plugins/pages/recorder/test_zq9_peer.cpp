// The second family's image window on the whole write road: the device unit's write request,
// its write thread, our Modbus master and TCP/IP port, and the libmodbus slave (with a map wide
// enough for the image registers) logging the writes it receives.
#include "FormZQ9UserImage.h"
#include "ModbusPeer.h"
#include "RecorderImage.h"
#include "RecorderTestSupport.h"

#include "IniFile.h"
#include "ProgramFolder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"

#include "SampleUnit.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace recorder;
using namespace tcptest;

namespace {

// One logged register write: function, first register, register count.
struct TLogged {
    TLogged() = default;
    TLogged(int fn, int address, int count) : Fn(fn), Address(address), Count(count) {}
    int Fn = 0, Address = 0, Count = 0;
    std::vector<int> Values;
    bool operator==(const TLogged& o) const { return Fn == o.Fn && Address == o.Address && Count == o.Count; }
};

std::ostream& operator<<(std::ostream& os, const TLogged& w)
{
    return os << w.Fn << ":" << w.Address << "x" << w.Count;
}

// The slave's "writes L" answer: items "6:A=V;" or "16:A=V,V...;".
std::vector<TLogged> ParseWrites(const std::string& answer)
{
    std::vector<TLogged> out;
    std::string list = answer.rfind("writes ", 0) == 0 ? answer.substr(7) : std::string();
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ';');) {
        if (item.empty())
            continue;
        TLogged w;
        char colon = 0, eq = 0;
        std::stringstream s(item);
        s >> w.Fn >> colon >> w.Address >> eq;
        for (std::string v; std::getline(s, v, ',');)
            w.Values.push_back(std::stoi(v));
        w.Count = static_cast<int>(w.Values.size());
        out.push_back(w);
    }
    return out;
}

class ZQ9Peer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        vqx::SetProgramFolder(dir.path().toStdString() + "/");
        vqx::TIniFile ini(dir.filePath("config.ini").toStdString());
        ASSERT_TRUE(ini.WriteString("Recorder", "ZQ9TriggerWord", "5AA5"));
        ASSERT_TRUE(rig.Open(slave.Port(), MasterTimeoutMs()));
        proc = std::make_unique<mbdev::TMbmCommProc>();
        proc->SetMaster(rig.Master);
        ASSERT_TRUE(proc->Connect());
        const std::string dev = dir.filePath("r.dev").toStdString();
        std::ofstream(dev) << "<?xml version=\"1.0\"?><Dev><Params><Param><P><PropType>2</PropType><Name>Mode</Name>"
                              "<ParamType>4</ParamType><Address>1</Address><R>3</R><W>2</W><Size>1</Size></P>"
                              "</Param></Params></Dev>";
        entry = std::make_unique<mbdev::TDeviceXML>();
        ASSERT_TRUE(entry->Load(dev));
        unit = std::make_unique<mbdev::TDeviceUnit>(entry.get(), 5, -1, std::string(), -1, -1);
        unit->SetCommProc(proc.get());
        unit->ConnectState = 1;
        form = std::make_unique<TfrmZQ9UserImage>();
        form->SetWriteRequest(TIOWriteEvent::Of<&mbdev::TDeviceUnit::OnWriteIOValue>(unit.get()));
        form->SetStatePtr(&unit->ConnectState);
        form->SetRunFlagPtr(reinterpret_cast<const uint8_t*>(&unit->Running));
        form->show();
        ASSERT_EQ(slave.Command("writes"), "writes ");
    }
    void TearDown() override
    {
        form.reset();
        unit.reset();
        proc.reset();
        vqx::SetProgramFolder({});
    }
    // The master's "Timeout" row, set before it connects: ample for the writes that are answered.
    virtual const char* MasterTimeoutMs() const { return "10000"; }
    bool Ended() { return !form->Sequence().Running(); }
    std::vector<TLogged> Writes() { return ParseWrites(slave.Command("writes")); }

    QTemporaryDir dir;
    SlaveProcess slave{QStringList{"listen", "--items", "10000"}};
    TcpMasterRig rig;
    std::unique_ptr<mbdev::TMbmCommProc> proc;
    std::unique_ptr<mbdev::TDeviceXML> entry;
    std::unique_ptr<mbdev::TDeviceUnit> unit;
    std::unique_ptr<TfrmZQ9UserImage> form;
};

TEST_F(ZQ9Peer, User3WritesTheModeThenTheThreeUnitImages)
{
    QString paths[3];
    for (int tag = 0; tag < 3; ++tag) {
        paths[tag] = rectest::SavePicture(dir.path(), QString("u%1.bmp").arg(tag), kZQ9Units[tag].Width,
                                          kZQ9Units[tag].Height);
        ASSERT_TRUE(form->LoadUnitPicture(tag, paths[tag]));
    }
    form->findChild<QListWidget*>()->setCurrentRow(3);
    form->btnDownloadClick();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    const std::vector<TLogged> writes = Writes();
    const std::vector<TLogged> expected = {{6, 6000, 1},   {16, 6100, 20},  {16, 6200, 24},
                                           {16, 6300, 50}, {16, 6350, 50},  {16, 6400, 50},
                                           {16, 6450, 50}, {16, 6500, 50},  {16, 6550, 38}};
    EXPECT_EQ(writes, expected);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].Values, std::vector<int>{3});
    // The registers hold the encoded pictures, high byte first.
    const std::vector<uint8_t> big = EncodeImage(FitToSlot(QImage(paths[2]), kZQ9Units[2]), kZQ9Units[2]);
    ASSERT_EQ(big.size(), 576u);
    EXPECT_EQ(writes.back().Values.front(), big[500] << 8 | big[501]);
    EXPECT_EQ(slave.Command("get h 6551 5"), "value " + std::to_string(big[502] << 8 | big[503]));
}

TEST_F(ZQ9Peer, TheBootImageIs48WritesOf50From7000)
{
    form->ShowPage(1);
    ASSERT_TRUE(form->LoadBootPicture(rectest::SavePicture(dir.path(), "boot.bmp", 320, 120)));
    form->btnDownloadClick();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    const std::vector<TLogged> writes = Writes();
    ASSERT_EQ(writes.size(), 48u);
    for (size_t n = 0; n < writes.size(); ++n)
        EXPECT_EQ(writes[n], (TLogged{16, 7000 + 50 * static_cast<int>(n), 50})) << n;
}

TEST_F(ZQ9Peer, ADeleteWritesOnlyTheModeAndTheTriggerWord)
{
    form->findChild<QListWidget*>()->setCurrentRow(7);
    form->Delete();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    const std::vector<TLogged> writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (TLogged{6, 6000, 1}));
    EXPECT_EQ(writes[0].Values, std::vector<int>{7});
    EXPECT_EQ(writes[1], (TLogged{6, 6004, 1}));
    EXPECT_EQ(writes[1].Values, std::vector<int>{0x5AA5});
}

// A master that gives up on each of its attempts after 1 s: the unanswered write's end comes soon.
class ZQ9PeerUnanswered : public ZQ9Peer {
protected:
    const char* MasterTimeoutMs() const override { return "1000"; }
};

// An unanswered write ends the sequence with a message, not silently.
TEST_F(ZQ9PeerUnanswered, AnUnansweredWriteEndsTheSequenceWithAMessage)
{
    ASSERT_EQ(slave.Command("answer 1"), "ok");  // our unit 5 gets no answer
    form->findChild<QListWidget*>()->setCurrentRow(1);
    form->Delete();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    EXPECT_TRUE(form->Message()->isVisible());
    // Tries of the first write only (the request is repeated), no step after it.
    const std::vector<TLogged> writes = Writes();
    ASSERT_FALSE(writes.empty());
    for (const TLogged& w : writes)
        EXPECT_EQ(w, (TLogged{6, 6000, 1}));
}

class ZQ9PeerLongFrame : public ZQ9Peer {
protected:
    const char* MasterTimeoutMs() const override { return "1000"; }
};

// The unit waits out its frame time of 6 s before each write, more than the master's time-out for
// its 3 attempts and both margins together (5 s): both writes of a delete are waited for, and a
// silent recorder still ends the sequence.
TEST_F(ZQ9PeerLongFrame, EachWriteWaitsTheUnitsFrameTimeAsWell)
{
    unit->FrameTime = 6000;
    form->SetMaster(rig.Master);
    form->SetFrameTime(&unit->FrameTime);
    EXPECT_EQ(form->Sequence().WriteTimeoutMs(), 11000) << "6 s, 1 s for each of the 3 attempts, 1 s and 1 s";
    form->findChild<QListWidget*>()->setCurrentRow(7);
    form->Delete();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    EXPECT_EQ(Writes().size(), 2u);

    ASSERT_EQ(slave.Command("answer 1"), "ok");  // our unit 5 gets no answer
    form->Delete();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    EXPECT_TRUE(form->Message()->isVisible());
}

class ZQ9PeerSlowMaster : public ZQ9Peer {
protected:
    const char* MasterTimeoutMs() const override { return "10000"; }  // the most its row takes
};

// A master's time-out above what the page used to wait: a write answered after 9 s is waited
// for, and the sequence goes on to its end.
TEST_F(ZQ9PeerSlowMaster, AWriteAnsweredWithinTheMastersTimeoutIsWaitedFor)
{
    form->SetMaster(rig.Master);
    EXPECT_EQ(form->Sequence().WriteTimeoutMs(), 32000) << "10 s for each of the 3 attempts, the unit's 1 s and the page's 1 s";
    ASSERT_EQ(slave.Command("late 9000"), "ok");
    form->findChild<QListWidget*>()->setCurrentRow(7);
    form->Delete();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60000));
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    const std::vector<TLogged> writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (TLogged{6, 6004, 1}));
}

}  // namespace

namespace {

// The sample recorder description as an operator uses it: its page row opens the real page
// library on a connected unit, whose delete goes through the unit to the slave.
class ZQ9SampleRecorder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string folder = rectest::MakeSampleFolder(dir, "ZQ9Recorder.dev", {"Vqxzq9UserLogoProp.pop"});
        vqx::TIniFile ini(folder + "config.ini");
        ASSERT_TRUE(ini.WriteString("Recorder", "ZQ9TriggerWord", "0A0B"));
        ASSERT_TRUE(english.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
        ASSERT_TRUE(rig.Open(slave.Port(), "10000"));  // every write is answered: none may run out
        ASSERT_NO_FATAL_FAILURE(rectest::MakeSampleUnit(rig.Master, folder + "Device/ZQ9Recorder.dev", english, 2,
                                                        "ZQ9", proc, entry, unit));
        ASSERT_EQ(slave.Command("writes"), "writes ");
    }
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        proc.reset();
        vqx::SetProgramFolder({});
    }

    QTemporaryDir dir;
    pugi::xml_document english;
    SlaveProcess slave{QStringList{"listen", "--items", "10000"}};
    TcpMasterRig rig;
    std::unique_ptr<mbdev::TMbmCommProc> proc;
    std::unique_ptr<mbdev::TDeviceXML> entry;
    std::unique_ptr<mbdev::TDeviceUnit> unit;
};

// Clicks the button of that text in the active modal window (after a screenshot); false when
// there is none.
bool ClickInModal(const QString& text, const char* shot)
{
    auto* window = QApplication::activeModalWidget();
    if (!window)
        return false;
    rectest::Shot(*window, shot);
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

}  // namespace

TEST_F(ZQ9SampleRecorder, ItsPageRowOpensTheImagePageWhoseDeleteReachesTheRecorder)
{
    QWidget* page = rectest::OpenPageRow(*unit, "User Images");
    ASSERT_TRUE(page) << "open when the button's change returns";
    ASSERT_TRUE(unit->CommandPage());
    EXPECT_EQ(page->windowTitle(), "ZQ9 User Image Download");
    EXPECT_FALSE(page->findChild<QLabel*>("LMDSimpleLabel1")->isVisible()) << "a connected, idle unit";
    page->findChild<QListWidget*>("lbxUnitPos")->setCurrentRow(4);
    ASSERT_TRUE(ClickInModal("Delete", "zq9_sample_recorder_page.png"));
    // The question comes up over the page without waiting for its answer.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() != page; }, 60000));
    EXPECT_TRUE(ClickInModal("OK", "zq9_sample_recorder_delete_question.png"));
    auto* close = page->findChild<QPushButton*>("btnOk");
    ASSERT_TRUE(close);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == page && close->isEnabled(); }, 60000));
    EXPECT_TRUE(ClickInModal("Close", "zq9_sample_recorder_deleted.png"));
    ASSERT_TRUE(WaitUntil([&] { return !unit->CommandPage(); }, 60000)) << "the unit ends the closed page";
    const std::vector<TLogged> writes = ParseWrites(slave.Command("writes"));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (TLogged{6, 6000, 1}));
    EXPECT_EQ(writes[0].Values, std::vector<int>{4});
    EXPECT_EQ(writes[1], (TLogged{6, 6004, 1}));
    EXPECT_EQ(writes[1].Values, std::vector<int>{0x0A0B});
}
