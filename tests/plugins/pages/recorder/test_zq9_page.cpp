// The second family's image window: what its buttons write through the unit's write request.
#include "FormZQ9UserImage.h"
#include "Formmsg.h"
#include "RecorderImage.h"
#include "RecorderTestSupport.h"

#include "IniFile.h"
#include "ProgramFolder.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace recorder;
using vqxtest::WaitFor;

namespace {

// Stands in for the unit's write request, so the window's downloads and deletes can be checked
// without a device. The writer records each register and its bytes, accepts the request at once
// and reports the result from a timer, so a sequence moves on only while the event loop runs.
// Tests therefore start an action, wait for Ended() and then compare Writes. The fixture lends the
// window its connection state and running flag by pointer, and a temporary program folder holds
// the config.ini with the trigger word.
struct TWriter {
    bool Fail = false;
    std::vector<TZQ9Write> Writes;
    int Write(TIOList*, int, TIOWriteDone done, const uint8_t* data, int length, int, int address)
    {
        Writes.push_back({address, std::vector<uint8_t>(data, data + length)});
        // Fixed when the write is made, so changing Fail later does not alter an answer already on
        // its way.
        const int result = Fail ? 0 : 1;
        QTimer::singleShot(1, [done, result] { done(result); });
        // Acceptance is separate from the outcome: even with Fail set the request is taken, and
        // the failure arrives only through done.
        return 1;
    }
};

class ZQ9Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        vqx::SetProgramFolder(dir.path().toStdString());
        form.SetWriteRequest(TIOWriteEvent::Of<&TWriter::Write>(&writer));
        form.SetStatePtr(&state);
        form.SetRunFlagPtr(&running);
        form.show();
    }
    void TearDown() override { vqx::SetProgramFolder(""); }
    // Looks a button up by its present caption, so the result changes with SetLanguage; nullptr
    // when no caption matches.
    QPushButton* Button(const QString& text)
    {
        for (QPushButton* b : form.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    void LoadUnits()
    {
        for (int tag = 0; tag < 3; ++tag)
            ASSERT_TRUE(form.LoadUnitPicture(tag, rectest::SavePicture(dir.path(), QString("u%1.bmp").arg(tag),
                                                                        kZQ9Units[tag].Width, kZQ9Units[tag].Height)));
    }
    // Also true before anything was started, so wait on it only after the click or call that
    // starts the sequence.
    bool Ended() { return !form.Sequence().Running(); }

    QTemporaryDir dir;
    TWriter writer;
    int state = 1;
    uint8_t running = 0;
    // Declared last and so destroyed first, while the writer, state and flag it points to still
    // exist.
    TfrmZQ9UserImage form;
};

}  // namespace

TEST_F(ZQ9Page, UnitDownloadOfUser3)
{
    QPushButton* download = Button(QStringLiteral("다운로드"));
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->isEnabled());
    form.LoadUnitPicture(0, rectest::SavePicture(dir.path(), "a.bmp", 32, 10));
    form.LoadUnitPicture(1, rectest::SavePicture(dir.path(), "b.bmp", 32, 12));
    EXPECT_FALSE(download->isEnabled()) << "all three pictures are needed";
    form.LoadUnitPicture(2, rectest::SavePicture(dir.path(), "c.bmp", 72, 64));
    EXPECT_TRUE(download->isEnabled());
    rectest::Shot(form, "zq9_user_image_units.png");

    form.findChild<QListWidget*>()->setCurrentRow(3);
    download->click();
    // Can be checked right after the click: the first answer needs the event loop, so the sequence
    // is still running here.
    EXPECT_FALSE(Button("Close")->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Ended(); }, 60000));
    // Sizes are in bytes, at one bit per pixel: 32 x 10 gives 40, 32 x 12 gives 48, and 72 x 64
    // gives 576, sent as five pieces of 100 and one of 76. A piece of 100 bytes fills 50
    // registers, hence the steps from 6300 to 6550.
    const std::vector<std::pair<int, size_t>> expected = {{6000, 2},   {6100, 40},  {6200, 48},  {6300, 100}, {6350, 100},
                                                          {6400, 100}, {6450, 100}, {6500, 100}, {6550, 76}};
    ASSERT_EQ(writer.Writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writer.Writes[i].Register, expected[i].first);
        EXPECT_EQ(writer.Writes[i].Data.size(), expected[i].second);
    }
    // The selected row goes out first, as one register.
    EXPECT_EQ(writer.Writes[0].Data, (std::vector<uint8_t>{0x00, 0x03}));
    EXPECT_TRUE(Button("Close")->isEnabled());
    EXPECT_TRUE(download->isEnabled());
}

TEST_F(ZQ9Page, BootDownloadIs48Writes)
{
    form.ShowPage(1);
    // At one bit per pixel this picture would take 19200 bytes, so it has to be reduced to fit 48
    // writes. With 50 registers each, the last starts at 7000 + 47 * 50 = 9350.
    ASSERT_TRUE(form.LoadBootPicture(rectest::SavePicture(dir.path(), "boot.bmp", 640, 240)));
    rectest::Shot(form, "zq9_user_image_boot.png");
    form.btnDownloadClick();
    ASSERT_TRUE(WaitFor([&] { return Ended(); }, 60000));
    ASSERT_EQ(writer.Writes.size(), 48u);
    EXPECT_EQ(writer.Writes.front().Register, 7000);
    EXPECT_EQ(writer.Writes.back().Register, 9350);
}

TEST_F(ZQ9Page, DeleteWritesTheConfiguredTriggerWordOrNamesTheMissingKey)
{
    form.findChild<QListWidget*>()->setCurrentRow(2);
    form.Delete();
    // The missing key is noticed before the first step, so not even the position word goes out.
    EXPECT_TRUE(writer.Writes.empty());
    EXPECT_TRUE(form.Message()->isVisible());
    EXPECT_TRUE(form.Message()->text().contains("ZQ9TriggerWord"));
    rectest::Shot(form, "zq9_user_image_no_trigger.png");

    vqx::TIniFile ini(dir.filePath("config.ini").toStdString());
    // Written after the window has already failed once: the key must be read again at each delete,
    // not kept from the first. The text is hexadecimal and is sent high byte first, as C3 A5.
    ASSERT_TRUE(ini.WriteString("Recorder", "ZQ9TriggerWord", "C3A5"));
    form.Delete();
    ASSERT_TRUE(WaitFor([&] { return Ended(); }, 60000));
    ASSERT_EQ(writer.Writes.size(), 2u);
    EXPECT_EQ(writer.Writes[0].Register, 6000);
    EXPECT_EQ(writer.Writes[0].Data, (std::vector<uint8_t>{0x00, 0x02}));
    EXPECT_EQ(writer.Writes[1].Register, 6004);
    EXPECT_EQ(writer.Writes[1].Data, (std::vector<uint8_t>{0xC3, 0xA5}));
    EXPECT_FALSE(form.Message()->isVisible());
}

TEST_F(ZQ9Page, FailedWriteEndsWithMessageAndControlsBack)
{
    LoadUnits();
    writer.Fail = true;
    form.btnDownloadClick();
    ASSERT_TRUE(WaitFor([&] { return Ended(); }, 60000));
    // The first failure ends the sequence; none of the later images is tried.
    EXPECT_EQ(writer.Writes.size(), 1u);
    EXPECT_TRUE(form.Message()->isVisible());
    EXPECT_TRUE(form.Message()->text().contains("6000"));
    EXPECT_TRUE(Button("Close")->isEnabled());
    EXPECT_TRUE(Button(QStringLiteral("삭제"))->isEnabled());
    rectest::Shot(form, "zq9_user_image_failed.png");
}

TEST_F(ZQ9Page, BlockedWhileNotConnectedOrAcquiring)
{
    // With all pictures loaded, a grey download button can only come from the state or the running
    // flag.
    LoadUnits();
    // Each condition blocks by itself: first not connected but idle, then connected but acquiring.
    for (auto [s, r] : {std::pair{0, uint8_t(0)}, std::pair{1, uint8_t(1)}}) {
        state = s;
        running = r;
        form.UpdateButtons();
        EXPECT_FALSE(Button(QStringLiteral("다운로드"))->isEnabled());
        EXPECT_FALSE(Button(QStringLiteral("삭제"))->isEnabled());
        bool noteShown = false;
        for (QLabel* l : form.findChildren<QLabel*>())
            noteShown |= l->text() == QStringLiteral("연결상태에서만 실행 가능합니다.") && l->isVisible();
        EXPECT_TRUE(noteShown);
    }
    rectest::Shot(form, "zq9_user_image_blocked.png");
}

TEST_F(ZQ9Page, ShortLanguageSectionKeepsDesignTexts)
{
    // The third text captions the delete button; the list ends there, so the download button and
    // title keep theirs.
    form.SetLanguage({"Bitmap(*.bmp)", "Units", "Delete"});
    EXPECT_NE(Button("Delete"), nullptr);
    EXPECT_NE(Button(QStringLiteral("다운로드")), nullptr);
    EXPECT_EQ(form.windowTitle(), "ZQ9 User Image Download");
}

namespace {

TfrmMsg* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
            return b;
    return nullptr;
}

}  // namespace

// The delete question opens without waiting: Cancel writes nothing, an answer about another page
// than the one now shown deletes nothing, OK deletes, and a window that goes takes its box along.
TEST_F(ZQ9Page, DeleteQuestionAnswersLater)
{
    // With the key present, a case without writes is due to the answer and not to a missing
    // trigger word.
    vqx::TIniFile ini(dir.filePath("config.ini").toStdString());
    ASSERT_TRUE(ini.WriteString("Recorder", "ZQ9TriggerWord", "C3A5"));
    form.findChild<QListWidget*>()->setCurrentRow(2);
    struct Case {
        const char* Name;
        bool Ok;
        int PageMeanwhile;  // -1: none
        size_t Writes;
    };
    for (const Case& c : {Case{"cancel", false, -1, 0}, Case{"page changed", true, 1, 0}, Case{"ok", true, -1, 2}}) {
        SCOPED_TRACE(c.Name);
        // Undoes the page change of the case before, so the question is about the unit images
        // again.
        form.ShowPage(0);
        writer.Writes.clear();
        Button(QStringLiteral("삭제"))->click();
        // Becomes null when the box is destroyed, which the wait below relies on.
        QPointer<TfrmMsg> box = OpenBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->findChild<QLabel*>("lbMsg")->text(), "Delete the unit images of this position?");
        EXPECT_TRUE(writer.Writes.empty()) << "nothing is written before the answer";
        if (c.PageMeanwhile >= 0)
            form.ShowPage(c.PageMeanwhile);
        if (c.Ok)
            box->btnOkClick();
        else
            box->btnCancelClick();
        ASSERT_TRUE(WaitFor([&] { return !box; }));
        ASSERT_TRUE(WaitFor([&] { return Ended(); }, 60000));
        vqxtest::RunPosted();
        EXPECT_EQ(writer.Writes.size(), c.Writes);
    }

    // A window of its own on the heap, so that it can be destroyed while its question is still
    // open.
    auto gone = std::make_unique<TfrmZQ9UserImage>();
    gone->SetWriteRequest(TIOWriteEvent::Of<&TWriter::Write>(&writer));
    gone->SetStatePtr(&state);
    gone->SetRunFlagPtr(&running);
    QPushButton* del = nullptr;
    for (QPushButton* b : gone->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("삭제"))
            del = b;
    ASSERT_TRUE(del && del->isEnabled());
    del->click();
    QPointer<TfrmMsg> box = OpenBox();
    ASSERT_TRUE(box);
    gone.reset();
    EXPECT_TRUE(WaitFor([&] { return !box; })) << "the box goes with its window";
}
