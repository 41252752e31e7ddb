// The log-file window on the closures a Modbus device unit hands its command pages, through our
// TCP/IP port and Modbus master, against the recorder peer.
#include "FormZQ9RecMem.h"
#include "ModbusPeer.h"

#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsWriteProp.h"

#include "ProgramFolder.h"

#include "SampleUnit.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace tcptest;
using namespace mbdev;
using namespace recorder;

namespace {

const std::string kFixtures = VQX_SOURCE_DIR "/tests/fixtures/zq9";

// Binary, so that the comparison is byte for byte.
std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks through one level only. A null parent means the top level, and a missing name gives null.
QTreeWidgetItem* Child(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& name)
{
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* node = parent ? parent->child(i) : tree->topLevelItem(i);
        if (node->text(0) == name)
            return node;
    }
    return nullptr;
}

// Builds the chain of a real device: the peer process, a TCP master connected to its port, the
// communication process on that master, and a device unit made from a small description. The
// window gets the unit's own closures, so a request passes through every layer and its outcome
// comes back the same way. Derived classes change only the master's time-out.
class ZQ9RecMemUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(rig.Open(slave.Port(), MasterTimeoutMs()));
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(rig.Master);
        ASSERT_TRUE(proc->Connect());
        const std::string path = dir.path().toStdString() + "/d.dev";
        // A description with a single parameter is enough to load the entry. The page's registers
        // do not come from it.
        std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params><P><PropType>2</PropType><Name>a</Name>"
                               "<ParamType>4</ParamType><Address>0</Address><R>3</R><W>2</W><Size>1</Size></P>"
                               "</Params></Dev>";
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(path));
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string("ZQ9"), 1, 1);
        unit->SetCommProc(proc.get());
        // Set by hand, as the window reads this very field through its pointer and lists nothing
        // while it is not connected.
        unit->ConnectState = 1;
        // The read closure below is bound to this object, so it must exist first.
        ASSERT_TRUE(unit->WriteProp);
        form = std::make_unique<TfrmZQ9RecMem>();
        // As the unit hands them to a command page.
        form->SetWriteRequest(TIOWriteEvent::Of<&TDeviceUnit::OnWriteIOValue>(unit.get()));
        form->SetReadRequest(TPageReadRequest::Of<&TWriteProp::SetReadRequest>(unit->WriteProp.get()));
        form->SetStatePtr(&unit->ConnectState);
        form->SetRunFlagPtr(&running);
        form->FolderEdit()->setText(dir.path());
    }
    void TearDown() override
    {
        // Reverse order of building: the window points into the unit, and the unit was given the
        // entry and the communication process.
        form.reset();
        unit.reset();
        entry.reset();
        proc.reset();
    }
    // The master's "Timeout" row, set before it connects: ample for the requests that are answered.
    virtual const char* MasterTimeoutMs() const { return "10000"; }
    // As long as either condition fails, a request or the folder dialog is still open.
    bool Idle() { return WaitUntil([&] { return !form->Session().Running() && form->Tree()->isEnabled(); }, 60000); }
    void Click(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        form->vstMouseDown(node);
        ASSERT_TRUE(Idle());
    }

    // Declared first and so destroyed last: the peer outlives the master that is connected to it.
    SlaveProcess slave{QStringList{QString::fromStdString(kFixtures)}};
    TcpMasterRig rig;
    std::unique_ptr<TMbmCommProc> proc;
    QTemporaryDir dir;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
    uint8_t running = 0;
    std::unique_ptr<TfrmZQ9RecMem> form;
};

}  // namespace

TEST_F(ZQ9RecMemUnit, ListsAndDownloadsThroughTheUnitsRequests)
{
    form->show();
    ASSERT_TRUE(Idle());
    QTreeWidget* tree = form->Tree();
    QTreeWidgetItem* year = Child(tree, nullptr, "2011");
    Click(year);
    QTreeWidgetItem* month = Child(tree, year, "6");
    Click(month);
    QTreeWidgetItem* day = Child(tree, month, "16");
    Click(day);
    QTreeWidgetItem* file = Child(tree, day, "NINE.zqd");
    ASSERT_NE(file, nullptr);
    file->setSelected(true);
    form->miUploadLogFileClick();
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    EXPECT_EQ(FileBytes(dir.filePath("NINE.zqd").toStdString()), FileBytes(kFixtures + "/2011/6/16/NINE.zqd"));

    // The month's listing writes its registers normally and then fails at reading the count. The
    // failure has to come back through the unit with the register's number.
    ASSERT_EQ(slave.Command("failreg 2001"), "ok");
    Click(Child(tree, year, "7"));
    EXPECT_TRUE(form->Message()->isVisible());
    EXPECT_TRUE(form->Message()->text().contains("2001"));
}

namespace {

class ZQ9RecMemLongFrame : public ZQ9RecMemUnit {
protected:
    // Short, so that the unit's frame time outweighs the master's part of the wait.
    const char* MasterTimeoutMs() const override { return "1000"; }
};

}  // namespace

// The unit waits out its frame time of 6 s before each request, more than the master's time-out
// for its 3 attempts and both margins together (5 s): every request is waited for until its
// answer comes, and a silent recorder still fails.
TEST_F(ZQ9RecMemLongFrame, EachRequestWaitsTheUnitsFrameTimeAsWell)
{
    // The window gets the address of this value along with the master, and computes its reply time
    // from both.
    unit->FrameTime = 6000;
    form->SetMaster(rig.Master);
    form->SetFrameTime(&unit->FrameTime);
    EXPECT_EQ(form->Session().ReplyTimeoutMs(), 11000) << "6 s, 1 s for each of the 3 attempts, 1 s and 1 s";
    form->show();
    // The root listing is three requests, a write and two reads, each after a 6 s wait. That makes
    // at least 18 s, well within this limit.
    ASSERT_TRUE(WaitUntil([&] { return !form->Session().Running() && form->Tree()->isEnabled(); }, 60000));
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    QTreeWidgetItem* year = Child(form->Tree(), nullptr, "2011");
    ASSERT_NE(year, nullptr);

    // Enough silent replies to cover every attempt the master makes, so no retry is answered.
    ASSERT_EQ(slave.Command("silent 1000"), "ok");
    form->vstMouseDown(year);
    ASSERT_TRUE(WaitUntil([&] { return !form->Session().Running() && form->Tree()->isEnabled(); }, 60000));
    EXPECT_TRUE(form->Message()->isVisible());
    // 2005 takes the year and is the first write of this listing, so the sequence ends there.
    EXPECT_EQ(form->Message()->text().toStdString(), "The write to register 2005 failed.");
}

namespace {

class ZQ9RecMemSlowMaster : public ZQ9RecMemUnit {
protected:
    const char* MasterTimeoutMs() const override { return "10000"; }  // the most its row takes
};

}  // namespace

// A master's time-out above what the page used to wait: the reply that comes after 9 s is
// waited for and taken, as the unit itself waits for it.
TEST_F(ZQ9RecMemSlowMaster, ASlowReplyWithinTheMastersTimeoutIsTaken)
{
    form->SetMaster(rig.Master);
    // 3 x 10 s + 1 s + 1 s. No frame time is set here, so it adds nothing.
    EXPECT_EQ(form->Session().ReplyTimeoutMs(), 32000) << "10 s for each of the 3 attempts, the unit's 1 s and the page's 1 s";
    // 9 s is within the 10 s of a single attempt, so the first attempt already gets its answer.
    ASSERT_EQ(slave.Command("late 9000"), "ok");
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return !form->Session().Running() && form->Tree()->isEnabled(); }, 60000));
    EXPECT_FALSE(form->Message()->isVisible()) << form->Message()->text().toStdString();
    EXPECT_NE(Child(form->Tree(), nullptr, "2011"), nullptr);
}

namespace {

// The shipped second-family description as an operator uses it: its "Log Files" row opens the
// real page library on a connected unit, and the page's listing is answered by the recorder.
class ZQ9SampleLogFiles : public ::testing::Test {
protected:
    // Sets up a program folder with the description and the page library, so that the unit finds
    // both as in an installed program.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string folder = rectest::MakeSampleFolder(dir, "ZQ9Recorder.dev", {"Vqxzq9RecMemProp.pop"});
        ASSERT_TRUE(english.load_file(VQX_SOURCE_DIR "/samples/lang/English.lang"));
        ASSERT_TRUE(rig.Open(slave.Port(), "1000"));
        // The helper's own assertions would leave only the helper. This wrapper ends the setup as
        // well when one of them fails.
        ASSERT_NO_FATAL_FAILURE(rectest::MakeSampleUnit(rig.Master, folder + "Device/ZQ9Recorder.dev", english, 1,
                                                        "ZQ9", proc, entry, unit));
    }
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        proc.reset();
        // The program folder is cleared again, as the temporary one disappears with this fixture.
        vqx::SetProgramFolder({});
    }

    QTemporaryDir dir;
    pugi::xml_document english;
    SlaveProcess slave{QStringList{QString::fromStdString(kFixtures)}};
    TcpMasterRig rig;
    std::unique_ptr<TMbmCommProc> proc;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
};

}  // namespace

TEST_F(ZQ9SampleLogFiles, ItsRowOpensThePageWhoseListingTheRecorderAnswers)
{
    QWidget* page = rectest::OpenPageRow(*unit, "Log Files");
    ASSERT_TRUE(page) << "open when the button's change returns";
    ASSERT_TRUE(unit->CommandPage());
    // The page comes from the loaded library, so its controls are found by their object names.
    auto* tree = page->findChild<QTreeWidget*>("vst");
    auto* memInfo = page->findChild<QPushButton*>("btnMemInfo");
    ASSERT_TRUE(tree && memInfo);
    // click() on a disabled button does nothing, so the test waits until it can be pressed.
    ASSERT_TRUE(WaitUntil([&] { return memInfo->isEnabled(); }, 60000));
    memInfo->click();
    ASSERT_TRUE(WaitUntil([&] { return Child(tree, nullptr, "2011") != nullptr && memInfo->isEnabled(); }, 60000))
        << "the recorder's years listed";
    auto* message = page->findChild<QLabel*>("lbMessage");
    // The text is read only when the check fails, and then the label is known to exist.
    EXPECT_TRUE(!message || !message->isVisible()) << message->text().toStdString();
    page->close();
    // Closing the window does not end the page at once; the unit lets go of it a little later.
    ASSERT_TRUE(WaitUntil([&] { return !unit->CommandPage(); }, 60000)) << "the unit ends the closed page";
}
