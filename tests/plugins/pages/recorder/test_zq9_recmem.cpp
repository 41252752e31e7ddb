// The second family's log-file window against a recorder peer that serves a folder of fixture
// files: the tree level by level, a file's information, downloads and what ends a sequence.
#include "FormZQ9RecMem.h"
#include "RecorderTestSupport.h"
#include "ZQ9LogTestUnit.h"

#include "AnalyserData.h"
#include "CommTestSupport.h"
#include "Formmsg.h"
#include "WaitFor.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

using namespace recorder;
using namespace vqx::analyser;
using vqxtest::WaitFor;

namespace {

const std::string kFixtures = VQX_SOURCE_DIR "/tests/fixtures/zq9";

// Reads in binary, so that no line end is translated. A file that cannot be opened gives an empty
// vector.
std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the window against a separate peer process. The peer serves the fixture folder and prints
// its port, the test unit connects to that port, and the window sends its requests through the
// unit's two closures. A test starts something on the window, waits with Idle(), then checks the
// tree, the files and Log(). Each Log() call answers the requests since the previous call, so
// tests call it once beforehand to drop what the setup caused.
class ZQ9RecMem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(peer.Start({VQX_PEER_DIR "/zq9_files_slave", kFixtures}));
        // The peer's first line reads "PORT <number>". substr(5) below cuts off the five
        // characters in front of the number.
        const std::string line = peer.ReadLine(10000);
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        unit = std::make_unique<zq9test::TTestUnit>(std::stoi(line.substr(5)));
        ASSERT_TRUE(unit->Connected());
        // The page waits past the unit's own 5 s, so that the unit's outcome comes first.
        form = std::make_unique<TfrmZQ9RecMem>(nullptr, 20000);
        form->SetWriteRequest(unit->WriteEvent());
        form->SetReadRequest(unit->ReadEvent());
        form->SetStatePtr(&state);
        form->SetRunFlagPtr(&running);
    }
    void TearDown() override
    {
        // The window goes first because it holds closures into the unit. The unit goes next, while
        // the peer it is connected to still runs.
        form.reset();
        unit.reset();
        peer.Stop();
    }
    // Shows the window, which lists the root, and waits for the listing to end.
    void Open()
    {
        form->show();
        ASSERT_TRUE(Idle());
    }
    // A session that is not running is not enough: while a download waits for the folder dialog
    // the tree stays disabled, and that counts as busy too.
    bool Idle() { return WaitFor([&] { return !form->Session().Running() && form->Tree()->isEnabled(); }, 60000); }
    // A null parent means the top level of the tree. The answer is null when no node has that text
    // in its first column.
    QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& name)
    {
        const int n = parent ? parent->childCount() : form->Tree()->topLevelItemCount();
        for (int i = 0; i < n; ++i) {
            QTreeWidgetItem* node = parent ? parent->child(i) : form->Tree()->topLevelItem(i);
            if (node->text(0) == name)
                return node;
        }
        return nullptr;
    }
    // Names in display order, so comparing with a list also checks the order. A null parent again
    // means the top level.
    QStringList Names(QTreeWidgetItem* parent)
    {
        QStringList out;
        const int n = parent ? parent->childCount() : form->Tree()->topLevelItemCount();
        for (int i = 0; i < n; ++i)
            out << (parent ? parent->child(i) : form->Tree()->topLevelItem(i))->text(0);
        return out;
    }
    // Clicks a node and waits for what it started.
    void Click(QTreeWidgetItem* node)
    {
        // A fatal assertion leaves this helper but not the test that called it, which is why tests
        // check the node from FileNode() themselves.
        ASSERT_NE(node, nullptr);
        form->vstMouseDown(node);
        ASSERT_TRUE(Idle());
    }
    // Opens 2011/6/<day> and answers the node of the file.
    QTreeWidgetItem* FileNode(const QString& day, const QString& file)
    {
        // Showing the window lists the root afresh. Tests that call this in a loop hide the window
        // at the end of each pass, since showing a visible window again does nothing.
        Open();
        QTreeWidgetItem* year = Child(nullptr, "2011");
        Click(year);
        QTreeWidgetItem* month = Child(year, "6");
        Click(month);
        QTreeWidgetItem* folderNode = Child(month, day);
        Click(folderNode);
        return Child(folderNode, file);
    }
    std::string Log() { return peer.Command("log"); }
    void Download(QTreeWidgetItem* node)
    {
        // Nodes selected earlier would otherwise still be selected when the download handler runs.
        form->Tree()->clearSelection();
        node->setSelected(true);
        form->miUploadLogFileClick();
        ASSERT_TRUE(Idle());
    }
    // Answers the message box now on screen, or null. Closed boxes may still be children of the
    // window, so visibility decides.
    TfrmMsg* OpenBox()
    {
        for (TfrmMsg* box : form->findChildren<TfrmMsg*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }

    QTemporaryDir folder;
    commtest::TChild peer;
    std::unique_ptr<zq9test::TTestUnit> unit;
    // The window keeps the addresses of these two values, and tests change them in place. A state
    // of 1 with a run flag of 0 lets it list; state 0 or a run flag of 1 blocks it.
    int state = 1;
    uint8_t running = 0;
    std::unique_ptr<TfrmZQ9RecMem> form;
};

}  // namespace

TEST_F(ZQ9RecMem, TreeFillsLevelByLevelOnDemand)
{
    Open();
    EXPECT_EQ(Names(nullptr), (QStringList{"2011", "2012"}));
    // In the peer's log W2000=2 is a write of 2 to register 2000, and R2001x2 is a read of two
    // registers from 2001. A listing writes its command to 2000, reads the count at 2001, then
    // reads the entries, here two years at one register each.
    EXPECT_EQ(Log(), "log W2000=2;R2001x2;R2100x2;");

    QTreeWidgetItem* year = Child(nullptr, "2011");
    Click(year);
    EXPECT_EQ(Names(year), (QStringList{"6", "7"}));
    EXPECT_TRUE(year->isExpanded());
    // The chosen year is written before the command, so the recorder knows which folder the
    // command is about. Each level deeper adds one more register in front: 2006 for the month,
    // 2007 for the day.
    EXPECT_EQ(Log(), "log W2005=2011;W2000=3;R2001x2;R2100x2;");

    QTreeWidgetItem* month = Child(year, "6");
    Click(month);
    EXPECT_EQ(Names(month), (QStringList{"16", "17"}));
    EXPECT_EQ(Log(), "log W2005=2011;W2006=6;W2000=4;R2001x2;R2100x2;");

    QTreeWidgetItem* day = Child(month, "16");
    Click(day);
    EXPECT_EQ(Names(day), (QStringList{"EMPTY.zqd", "NINE.zqd", "SMALL100.zqd", QStringLiteral("기록01.zqd")}))
        << "the recorder's CP949 name is shown in UTF-8";
    // File names take 13 registers each and are read one request per name: the fourth starts at
    // 3000 + 3 x 13 = 3039.
    EXPECT_EQ(Log(), "log W2005=2011;W2006=6;W2007=16;W2000=5;R2001x2;R3000x13;R3013x13;R3026x13;R3039x13;");
    for (QTreeWidgetItem* file : {Child(day, "NINE.zqd"), Child(day, "SMALL100.zqd")})
        EXPECT_TRUE(file->text(1).isEmpty()) << "no information before the file is clicked";

    Click(year);
    EXPECT_EQ(Log(), "log ") << "a folder with children lists nothing";

    // A folder whose level is empty stays without children and lists again on every click; its
    // empty count asks for no entries.
    QTreeWidgetItem* empty = Child(year, "7");
    for (int pass = 0; pass < 2; ++pass) {
        Click(empty);
        EXPECT_EQ(empty->childCount(), 0);
        EXPECT_EQ(Log(), "log W2005=2011;W2006=7;W2000=4;R2001x2;");
    }
    // A right button lists as the left one does.
    QTreeWidgetItem* other = Child(nullptr, "2012");
    // The event goes to the viewport because that is the widget which receives a tree's mouse
    // events, with a position inside it.
    const QPoint at = form->Tree()->visualItemRect(other).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, form->Tree()->viewport()->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(form->Tree()->viewport(), &press);
    ASSERT_TRUE(Idle());
    // 2012 has no months, so its count of zero ends the listing without a read at 2100.
    EXPECT_EQ(Log(), "log W2005=2012;W2000=3;R2001x2;");
    EXPECT_FALSE(form->Message()->isVisible());
    form->resize(789, 484);
    rectest::Shot(*form, "zq9_recmem_tree.png");
}

TEST_F(ZQ9RecMem, FileInformationFillsTheColumnsOnce)
{
    // The peer now reports this size whatever the fixture's real length, which makes the thousands
    // separators show.
    ASSERT_EQ(peer.Command("size 1234567"), "ok");
    QTreeWidgetItem* file = FileNode("17", "LOG00001.zqd");
    ASSERT_NE(file, nullptr);
    Log();
    Click(file);
    EXPECT_EQ(file->text(1), "1,234,567");
    EXPECT_EQ(file->text(2), "2");
    EXPECT_EQ(file->text(3), "2011.06.17 09:30:00");
    EXPECT_EQ(file->text(4), "2011.06.17 09:30:09");
    // The star stands for a write of several registers: the file name fills 13 of them from 2008.
    // Command 6 then asks for the information, which comes back in a single read of 15 registers.
    EXPECT_EQ(Log(), "log W2005=2011;W2006=6;W2007=17;W2008*13;W2000=6;R2021x15;");
    // Filled columns mark the file as read, so a second click sends no request.
    Click(file);
    EXPECT_EQ(Log(), "log ") << "a file whose information is read starts nothing";
    form->Tree()->setCurrentItem(file);
    rectest::Shot(*form, "zq9_recmem_file_info.png");
}

TEST_F(ZQ9RecMem, DownloadReadsTheDataWindowInTurnAndWritesTheReportedSize)
{
    // The data window is four blocks of 32 registers, 64 bytes each, from 5000 to 5127. After the
    // fourth block reading starts again at 5000. NINE.zqd needs nine blocks, so it goes round
    // twice and takes one more; SMALL100.zqd needs two.
    const struct {
        const char* day;
        const char* file;
        const char* blocks;
    } cases[] = {
        {"16", "SMALL100.zqd", "R5000x32;R5032x32;"},
        {"16", "NINE.zqd", "R5000x32;R5032x32;R5064x32;R5096x32;R5000x32;R5032x32;R5064x32;R5096x32;R5000x32;"},
        {"16", "기록01.zqd", "R5000x32;"},
    };
    form->FolderEdit()->setText(folder.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QTreeWidgetItem* file = FileNode(c.day, QString::fromUtf8(c.file));
        ASSERT_NE(file, nullptr);
        Log();
        Download(file);
        const std::string log = Log();
        // The fixed start of every download: folder, name, command 7, then the size at 2001. The
        // blocks come only after the size is known.
        EXPECT_EQ(log.rfind("log W2005=2011;W2006=6;W2007=16;W2008*13;W2000=7;R2001x2;", 0), 0u) << log;
        // The 8 skips "R2001x2;" itself and leaves only the block reads.
        EXPECT_EQ(log.substr(log.find("R2001x2;") + 8), c.blocks);
        const std::string written = folder.filePath(QString::fromUtf8(c.file)).toStdString();
        // The last block is read whole even when the file ends inside it. Equal bytes show that
        // the surplus was cut off at the reported size.
        EXPECT_EQ(FileBytes(written), FileBytes(kFixtures + "/2011/6/16/" + c.file));
        // The box has to be closed here, or OpenBox() in the next pass could find this one and
        // pass without a new one.
        TfrmMsg* box = OpenBox();
        ASSERT_NE(box, nullptr) << "the operator hears of the download";
        EXPECT_TRUE(box->findChild<QLabel*>() != nullptr);
        box->close();
        EXPECT_FALSE(form->Message()->isVisible());
        EXPECT_EQ(form->findChild<QProgressBar*>("prgData")->value(), 0);
        form->hide();
    }
}

// A download that fails, at the disk or on the way: no file under the recorder's name unless the
// download completed, and an earlier good file of that name stays as it was.
TEST_F(ZQ9RecMem, AFailedDownloadLeavesNoFileAndAnEarlierOneAsItWas)
{
    // Register 5032 is the second block of SMALL100.zqd, so in the two broken-off cases the first
    // 64 bytes have already arrived when the transfer fails.
    const struct {
        const char* Name;
        bool Earlier, FullDisk;
        const char* Fault;
        const char* Says;
    } cases[] = {
        {"full disk", false, true, nullptr, "could not be written"},
        {"full disk over an earlier file", true, true, nullptr, "could not be written"},
        {"broken off mid-transfer", true, false, "failreg 5032", "5032"},
        {"broken off mid-transfer, no earlier file", false, false, "failreg 5032", "5032"},
    };
    form->FolderEdit()->setText(folder.path());
    const QString target = folder.filePath("SMALL100.zqd");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the previous case left, so that each case starts with exactly the file it
        // asks for.
        QFile::remove(target);
        if (c.Earlier) {
            QFile earlier(target);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        // The file is listed before any fault is set, so that the failure falls in the download
        // and not in the listing.
        QTreeWidgetItem* file = FileNode("16", "SMALL100.zqd");
        ASSERT_NE(file, nullptr);
        if (c.Fault) {
            ASSERT_EQ(peer.Command(c.Fault), "ok");
        }
        {
            // The full disk lasts only until the end of this block. The earlier file is written
            // before it and the checks run after it.
            std::optional<rectest::TFullDisk> full;
            if (c.FullDisk)
                full.emplace();
            Download(file);
        }
        EXPECT_TRUE(form->Message()->isVisible());
        EXPECT_TRUE(form->Message()->text().contains(c.Says)) << form->Message()->text().toStdString();
        EXPECT_EQ(OpenBox(), nullptr) << "no word of a completed download";
        if (c.Earlier) {
            // The old content must survive byte for byte, which means the download may not open
            // the target for writing before it has everything.
            EXPECT_EQ(FileBytes(target.toStdString()), (std::vector<char>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
        } else {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
        // Hidden files are counted as well, so a partial file left under a temporary name would
        // show up here.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), c.Earlier ? 1 : 0);
        form->hide();
    }
}

TEST_F(ZQ9RecMem, DownloadedRecorderFileOpensInTheAnalyser)
{
    form->FolderEdit()->setText(folder.path());
    QTreeWidgetItem* file = FileNode("17", "LOG00001.zqd");
    ASSERT_NE(file, nullptr);
    Download(file);
    const std::string written = folder.filePath("LOG00001.zqd").toStdString();
    ASSERT_EQ(FileBytes(written), FileBytes(kFixtures + "/2011/6/17/LOG00001.zqd"));
    std::unique_ptr<TZQ9DataFile> loaded;
    std::string error;
    ASSERT_TRUE(ReadRecorderFile(written, loaded, error)) << error;
    // The analyser finds the same two channels that the tree shows for this file in its channel
    // column.
    EXPECT_EQ(RecorderUsedCount(loaded->Header), 2);
    EXPECT_EQ(RecorderChannelName(loaded->Header, 1), "CH02");
    if (TfrmMsg* box = OpenBox())
        box->close();
}

TEST_F(ZQ9RecMem, SizeZeroEndsWithoutFileOrMessage)
{
    form->FolderEdit()->setText(folder.path());
    QTreeWidgetItem* file = FileNode("16", "EMPTY.zqd");
    ASSERT_NE(file, nullptr);
    Log();
    Download(file);
    // The reported size of zero ends the sequence right after the size is read: no block is asked
    // for at 5000.
    EXPECT_EQ(Log(), "log W2005=2011;W2006=6;W2007=16;W2008*13;W2000=7;R2001x2;");
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(OpenBox(), nullptr);
    EXPECT_FALSE(form->Message()->isVisible());
}

TEST_F(ZQ9RecMem, NameThatLeavesTheFolderIsRefused)
{
    QTemporaryDir outside;
    // The target is a subfolder, so that "../SMALL100.zqd" would land in the parent, which is
    // inspected below as well.
    const QString inner = folder.filePath("inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    form->FolderEdit()->setText(inner);
    for (const char* name : {"../SMALL100.zqd", "..", "a\\b.zqd"}) {
        SCOPED_TRACE(name);
        // The peer lists the fixture under the given name, so the window gets the odd name from
        // the recorder as it would any other.
        ASSERT_EQ(peer.Command(std::string("rename SMALL100.zqd ") + name), "ok");
        QTreeWidgetItem* file = FileNode("16", name);
        ASSERT_NE(file, nullptr);
        Log();
        Download(file);
        // The name is checked before the first write, so a refused download leaves the recorder's
        // registers as they were.
        EXPECT_EQ(Log(), "log ") << "nothing is asked of the recorder";
        EXPECT_TRUE(form->Message()->isVisible());
        EXPECT_TRUE(form->Message()->text().contains(QString::fromUtf8(name)));
        EXPECT_TRUE(QDir(inner).isEmpty());
        // Only files are counted: the folder "inner" is there by design.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 0);
        EXPECT_TRUE(form->Tree()->isEnabled());
        form->hide();
    }
    rectest::Shot(*form, "zq9_recmem_refused_name.png");
}

TEST_F(ZQ9RecMem, FailedOrUnansweredRequestEndsTheSequenceAndSaysSo)
{
    // "fail 1" and "silent 1" hit the next request, which for a year is the write to 2005. The
    // other two let the sequence get as far as the count at 2001 or the entries at 2100. The
    // message has to name the register where it stopped.
    const struct {
        const char* fault;
        const char* reg;
    } cases[] = {{"fail 1", "2005"}, {"silent 1", "2005"}, {"failreg 2001", "2001"}, {"failreg 2100", "2100"}};
    Open();
    QTreeWidgetItem* year = Child(nullptr, "2011");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(peer.Command(c.fault), "ok");
        // The year stays without children after each failure, so the next click lists it again.
        // The silent case takes as long as the unit's own time-out, which ends before the page's
        // 20 s.
        Click(year);
        EXPECT_EQ(year->childCount(), 0);
        EXPECT_TRUE(form->Tree()->isEnabled());
        EXPECT_TRUE(form->Message()->isVisible());
        EXPECT_TRUE(form->Message()->text().contains(c.reg)) << form->Message()->text().toStdString();
        // The bar goes back to zero after a failure as after a completed download.
        EXPECT_EQ(form->findChild<QProgressBar*>("prgData")->value(), 0);
    }
    rectest::Shot(*form, "zq9_recmem_failed.png");
    Click(year);
    EXPECT_EQ(Names(year), (QStringList{"6", "7"})) << "the next click starts afresh";
    EXPECT_FALSE(form->Message()->isVisible());
}

TEST_F(ZQ9RecMem, LongListingIsReadInRequestsOfAtMost125Registers)
{
    ASSERT_EQ(peer.Command("extra 130"), "ok");
    Open();
    // The peer adds 130 entries to the two fixture years, 132 in all.
    EXPECT_EQ(form->Tree()->topLevelItemCount(), 132);
    EXPECT_EQ(form->Tree()->topLevelItem(131)->text(0), "1129");
    // Modbus allows at most 125 registers in one read, so 132 entries take two: 125 from 2100,
    // then the remaining 7 from 2225.
    EXPECT_EQ(Log(), "log W2000=2;R2001x2;R2100x125;R2225x7;");
    // Listing the root again replaces the tree.
    form->btnMemInfoClick();
    ASSERT_TRUE(Idle());
    // Still 132 and not 264: the old nodes were removed before the new ones came in.
    EXPECT_EQ(form->Tree()->topLevelItemCount(), 132);
}

TEST_F(ZQ9RecMem, MissingFolderAsksForOneAndWritesOnlyWhenChosen)
{
    // The first pass cancels the dialog and the second picks a folder, with everything else equal.
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose);
        form->FolderEdit()->setText(folder.filePath("missing"));
        QTreeWidgetItem* file = FileNode("16", "SMALL100.zqd");
        ASSERT_NE(file, nullptr);
        file->setSelected(true);
        // Called directly and not through Download(), whose Idle() would wait for a tree that
        // stays disabled until the dialog is answered.
        form->miUploadLogFileClick();
        ASSERT_TRUE(WaitFor([&] { return form->DataDir() && form->DataDir()->isVisible(); }, 60000));
        EXPECT_FALSE(form->Tree()->isEnabled()) << "the download waits for the folder";
        rectest::Shot(*form->DataDir(), "zq9_recmem_folder_dialog.png");
        if (choose) {
            ASSERT_TRUE(form->DataDir()->SetFolder(folder.path()));
            form->DataDir()->accept();
        } else {
            form->DataDir()->reject();
        }
        ASSERT_TRUE(Idle());
        EXPECT_EQ(QFile::exists(folder.filePath("SMALL100.zqd")), choose);
        // Only a chosen folder replaces the text of the edit field; cancelling keeps the missing
        // one.
        EXPECT_EQ(form->FolderEdit()->text(), choose ? folder.path() : folder.filePath("missing"));
        if (TfrmMsg* box = OpenBox())
            box->close();
        form->hide();
    }
}

TEST_F(ZQ9RecMem, DownloadEntryOnlyForFiles)
{
    QTreeWidgetItem* file = FileNode("16", "NINE.zqd");
    ASSERT_NE(file, nullptr);
    QTreeWidgetItem* day = file->parent();
    Log();
    form->Tree()->clearSelection();
    form->miUploadLogFileClick();
    EXPECT_EQ(Log(), "log ") << "nothing selected: nothing happens";
    day->setSelected(true);
    // The menu's popup handler sets the entry's state from the current selection. Calling it
    // directly needs no menu on screen.
    form->PopupMenu1Popup();
    EXPECT_FALSE(form->DownloadAction()->isEnabled());
    form->Tree()->clearSelection();
    file->setSelected(true);
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->DownloadAction()->isEnabled());
}

TEST_F(ZQ9RecMem, NotConnectedOrAcquiringListsNothing)
{
    // Two separate reasons to refuse: not connected, and connected while an acquisition runs.
    for (auto [s, r] : {std::pair{0, uint8_t(0)}, std::pair{1, uint8_t(1)}}) {
        state = s;
        running = r;
        form->UpdateButtons();
        form->show();
        // Runs whatever showing the window may have posted, so that a listing started with a delay
        // would be seen by the checks below.
        vqxtest::RunPosted();
        EXPECT_FALSE(form->Session().Running());
        EXPECT_EQ(form->Tree()->topLevelItemCount(), 0);
        EXPECT_TRUE(form->findChild<QLabel*>("LMDSimpleLabel1")->isVisible());
        EXPECT_FALSE(form->findChild<QPushButton*>("btnMemInfo")->isEnabled());
        form->hide();
    }
    // Read once after both passes, so it covers both.
    EXPECT_EQ(Log(), "log ");
    rectest::Shot(*form, "zq9_recmem_blocked.png");
}

// --- without the peer ---------------------------------------------------------------------

namespace {

// Keeps the outcome closures of the requests it is handed and answers when the test says.
struct THeldRequests {
    // These stay empty until the window hands over a request, so testing one as a bool tells how
    // far the window has come.
    TPageReadResult Result;
    TPageReadFail Fail;
    TIOWriteDone Done;
    // Reports the write as accepted but leaves the outcome open, which keeps the window waiting
    // until the test calls Done.
    int Write(TIOList*, int, TIOWriteDone done, const uint8_t*, int, int, int)
    {
        Done = done;
        return 1;
    }
    void Read(int, int, int, TPageReadNext, TPageReadResult result, TPageReadFail fail)
    {
        Result = result;
        Fail = fail;
    }
};

}  // namespace

TEST(ZQ9RecMemAlone, OutcomeAfterTheWindowIsGoneNeverReachesIt)
{
    THeldRequests held;
    int state = 1;
    uint8_t running = 0;
    auto form = std::make_unique<TfrmZQ9RecMem>(nullptr, 60000);
    form->SetWriteRequest(TIOWriteEvent::Of<&THeldRequests::Write>(&held));
    form->SetReadRequest(TPageReadRequest::Of<&THeldRequests::Read>(&held));
    form->SetStatePtr(&state);
    form->SetRunFlagPtr(&running);
    form->show();
    // The root listing begins with a write, so the first closure to arrive is Done.
    ASSERT_TRUE(WaitFor([&] { return bool(held.Done); }));
    // An outcome of 1 is success and moves the sequence on to its read. The window is then
    // destroyed with that read still open.
    held.Done(1);
    ASSERT_TRUE(WaitFor([&] { return bool(held.Result); }));
    form.reset();
    // A new window waits for its own first write.
    THeldRequests fresh;
    auto next = std::make_unique<TfrmZQ9RecMem>(nullptr, 60000);
    next->SetWriteRequest(TIOWriteEvent::Of<&THeldRequests::Write>(&fresh));
    next->SetReadRequest(TPageReadRequest::Of<&THeldRequests::Read>(&fresh));
    next->SetStatePtr(&state);
    next->SetRunFlagPtr(&running);
    next->show();
    ASSERT_TRUE(WaitFor([&] { return bool(fresh.Done); }));
    // The unit answers the first window late, from its own thread, after that window closed.
    const uint8_t reply[4] = {0, 2, 0, 0};
    // All the closures of the closed window are called, the result, the failure and the old write.
    // Each of them could end or advance a sequence if it reached a window.
    std::thread late([&] {
        held.Result(4, reply);
        held.Fail(1, nullptr);
        held.Done(0);
    });
    late.join();
    // The thread has been joined, so anything its calls posted to this thread is already queued
    // and is delivered here.
    vqxtest::RunPosted();
    EXPECT_TRUE(next->Session().Running()) << "a late outcome ended the new window's sequence";
    EXPECT_FALSE(next->Message()->isVisible());
    // The new window asks for its read only after its own write succeeds. A closure here would
    // mean that it took the other window's outcome.
    EXPECT_FALSE(bool(fresh.Result)) << "the new window went on without its own write's outcome";
    fresh.Done(1);
    EXPECT_TRUE(WaitFor([&] { return bool(fresh.Result); })) << "its own outcome is taken";
}

TEST(ZQ9RecMemAlone, UnansweredRequestEndsAfterTheReplyTime)
{
    THeldRequests held;
    int state = 1;
    uint8_t running = 0;
    TfrmZQ9RecMem form(nullptr, 200);
    // No read request is set, as the sequence never gets past its first write.
    form.SetWriteRequest(TIOWriteEvent::Of<&THeldRequests::Write>(&held));
    form.SetStatePtr(&state);
    form.SetRunFlagPtr(&running);
    form.show();
    ASSERT_TRUE(WaitFor([&] { return !form.Session().Running(); }, 60000));
    EXPECT_TRUE(form.Tree()->isEnabled());
    // 2000 is the command register, the first one a root listing writes to.
    EXPECT_TRUE(form.Message()->text().contains("2000"));
    // Its late answer changes nothing.
    held.Done(1);
    vqxtest::RunPosted();
    EXPECT_FALSE(form.Session().Running());
}

TEST(ZQ9RecMemAlone, LanguageSectionOfTheUnit)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<DevicePin><ZQ9RecMem><t0>Log Files</t0><t1>List</t1><t2>Upload</t2><t3>Folder</t3>"
                                "</ZQ9RecMem></DevicePin>"));
    TfrmZQ9RecMem form;
    // Entries are matched by number: t0 is the window title, t1 the list button, t3 the folder
    // label.
    form.SetDeviceUnit(nullptr, doc.child("DevicePin"));
    EXPECT_EQ(form.windowTitle(), "Log Files");
    EXPECT_EQ(form.findChild<QPushButton*>("btnMemInfo")->text(), "List");
    EXPECT_EQ(form.findChild<QLabel*>("Label2")->text(), "Folder");
    // Entries the short section lacks keep the design texts, the dialog's too.
    EXPECT_EQ(form.Tree()->headerItem()->text(0), QStringLiteral("이름"));
    EXPECT_EQ(form.findChild<QPushButton*>("btnCancel")->text(), "Cancel");
    EXPECT_EQ(form.findChild<QLabel*>("LMDSimpleLabel1")->text(), QStringLiteral("연결상태에서만 실행 가능합니다."));
    // Opens the folder dialog, which takes its texts from the window. It is rejected and the
    // posted events are run before it is opened again with other texts.
    form.LMDSpeedButton1Click();
    ASSERT_NE(form.DataDir(), nullptr);
    EXPECT_EQ(form.DataDir()->windowTitle(), QStringLiteral("데이터 폴더"));
    form.DataDir()->reject();
    vqxtest::RunPosted();

    // Seventeen texts that carry their own index, so each check shows which entry a control takes:
    // tree column 4 takes entry 11, the dialog's title entry 4.
    std::vector<std::string> full;
    for (int i = 0; i < 17; ++i)
        full.push_back("T" + std::to_string(i));
    form.SetLanguage(full);
    EXPECT_EQ(form.Tree()->headerItem()->text(4), "T11");
    EXPECT_EQ(form.findChild<QPushButton*>("btnOk")->text(), "T14");
    form.LMDSpeedButton1Click();
    ASSERT_NE(form.DataDir(), nullptr);
    EXPECT_EQ(form.DataDir()->windowTitle(), "T4");
    EXPECT_EQ(form.DataDir()->findChild<QPushButton*>("btnCancel")->text(), "T15");
    form.DataDir()->reject();
    vqxtest::RunPosted();

    // The shipped language file keeps the section one level deeper, below its Language element.
    pugi::xml_document korean;
    ASSERT_TRUE(korean.load_file(VQX_SOURCE_DIR "/samples/lang/Korean.lang"));
    TfrmZQ9RecMem shipped;
    shipped.SetDeviceUnit(nullptr, korean.child("Language").child("DevicePin"));
    EXPECT_EQ(shipped.findChild<QPushButton*>("btnMemInfo")->text(), QStringLiteral("메모리 정보"));
    EXPECT_EQ(shipped.Tree()->headerItem()->text(2), QStringLiteral("채널수"));
}
