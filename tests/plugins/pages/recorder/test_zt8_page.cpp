// The first family's image window over a port that records frames and answers as a recorder.
#include "FormZT8UserImage.h"
#include "Formmsg.h"
#include "RecorderImage.h"
#include "RecorderTestSupport.h"

#include "CommTestSupport.h"
#include "IniFile.h"
#include "ProgramFolder.h"
#include "WaitFor.h"
#include "_HPinDevice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>

using namespace recorder;
using commtest::FakeOf;
using vqxtest::WaitFor;

namespace {

// The fake recorder answers from this address and the form is told to use it, so the two must
// agree.
constexpr uint8_t kAddress = 6;

// A fake Modbus master sits on a fake serial port. The form is given only the master, yet its
// frames come out at the port, where they are recorded in sent and Answer plays the recorder. The
// tests drive the form by its buttons and methods, and change the conditions through running,
// answering, Connected and config.ini.
class ZT8Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // config.ini and the saved unit list lie under this folder, so each test has its own. It
        // must be set before the form is built, because the form reads the unit list in its
        // constructor.
        vqx::SetProgramFolder(dir.path().toStdString());
        port = commtest::CreateFake(PT_SERIAL);
        master = commtest::CreateFake(PT_MODBUS_MASTER, port);
        ASSERT_EQ(master->Parent, port);
        master->Connected = true;
        FakeOf(port)->OnSend = [this](const void* data, int length) {
            const auto* b = static_cast<const uint8_t*>(data);
            sent.emplace_back(b, b + length);
            // The reply is handed to the port from inside the send, before the send has returned
            // its length. An exchange must cope with an answer that comes this early.
            Answer(sent.back());
            return length;
        };
        form = std::make_unique<TfrmZT8UserImage>();
        form->SetParentPinz(master);
        // The form gets the address of running, not its value, so a test can change the flag later
        // and call UpdateButtons.
        form->SetUnit(kAddress, &running);
        form->show();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of creation: the form uses the master, and the master is
        // a child of the port.
        form.reset();
        delete master;
        delete port;
        vqx::SetProgramFolder("");
    }
    // A recorder with access code 1A2B: answers unlock, init, glyph and blocks.
    void Answer(const TBytes& frame)
    {
        // The size check covers the read of byte 1. The frame refers to an element of sent, which
        // may move if a delivery leads to another send, so nothing here reads the frame after
        // Deliver.
        if (!answering || frame.size() < 2)
            return;
        // An unlock with another code gets no answer at all, so a wrong code would show as a
        // timeout and not as a refusal.
        if (frame[1] == 0x61 && frame[2] == 0x1A && frame[3] == 0x2B)
            FakeOf(port)->Deliver({kAddress, 0x61, 0x1A, 0x2B, 0, 0});
        else if (frame[1] == 0x62 || frame[1] == 0x10)
            FakeOf(port)->Deliver({kAddress, frame[1], 0, 0});
        else if (frame[1] == 0x63 || frame[1] == 0x60)
            FakeOf(port)->Deliver({kAddress, frame[1], 0, 0, 0, 0, 0});
    }
    void SetAccessCode(const char* code)
    {
        // The form already exists when a test calls this, so the code has to be looked up when a
        // download or init starts.
        vqx::TIniFile ini(dir.filePath("config.ini").toStdString());
        ASSERT_TRUE(ini.WriteString("Recorder", "ZT8AccessCode", code));
    }
    QPushButton* Button(const QString& text)
    {
        // Buttons are found by the caption they show at the moment, so a changed language changes
        // what is found. The result is nullptr when no caption matches.
        for (QPushButton* b : form->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // This also holds before an exchange has begun. A wait on it right after a click works only
    // because the click starts the exchange before it returns; the check of sent afterwards proves
    // that something ran.
    bool Idle() { return form->Exchange()->Running() == TZT8Exchange::exNone; }
    std::string ListPath() const { return dir.filePath("Plugin/Prop/ZT8Unit.xml").toStdString(); }

    QTemporaryDir dir;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    uint8_t running = 0;
    bool answering = true;
    std::vector<TBytes> sent;
    std::unique_ptr<TfrmZT8UserImage> form;
};

}  // namespace

TEST_F(ZT8Page, LogoDownloadUnlocksThenSendsSixteenBlocks)
{
    SetAccessCode("1A2B");
    QPushButton* download = Button(QStringLiteral("다운로드"));
    // Without a picture there is nothing to send, so the button stays off until LoadLogo succeeds.
    EXPECT_FALSE(download->isEnabled());
    ASSERT_TRUE(form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 400, 100)));
    EXPECT_TRUE(download->isEnabled());
    rectest::Shot(*form, "zt8_user_image_logo.png");
    download->click();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent[0], UnlockFrame(kAddress, 0x1A2B));
    // The expected bytes come from the picture the form holds after loading, not from the 400 x
    // 100 file. The test thus judges the transfer and leaves the fitting of the picture aside.
    const TBytes logo = EncodeImage(form->Picture(TfrmZT8UserImage::pgLogo)->Picture(), kZT8Logo);
    for (int block = 0; block < 16; ++block)
        EXPECT_EQ(sent[size_t(block) + 1], BlockFrame(kAddress, 0x63, block, logo)) << block;
    EXPECT_TRUE(form->Message()->isVisible());
    EXPECT_TRUE(Button("Close")->isEnabled());
    rectest::Shot(*form, "zt8_user_image_logo_done.png");
}

TEST_F(ZT8Page, MissingAccessCodeRefusesAndNamesTheKey)
{
    form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 384, 80));
    // The order counts: the first round runs with no key in the file, and nothing would remove the
    // key once the second round has written it. "12345" has one digit too many for a code.
    for (const char* bad : {"", "12345"}) {
        if (*bad)
            SetAccessCode(bad);
        Button(QStringLiteral("다운로드"))->click();
        EXPECT_TRUE(sent.empty()) << bad;
        EXPECT_TRUE(form->Message()->text().contains("ZT8AccessCode")) << bad;
        EXPECT_TRUE(Button("Close")->isEnabled());
    }
}

TEST_F(ZT8Page, InitOnLogoPageSendsAreaZeroAndClearsTheLogo)
{
    SetAccessCode("1A2B");
    form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 384, 80));
    form->Init();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    ASSERT_EQ(sent.size(), 2u);
    // The area byte is 0 for the logo page; sent[0] is the unlock.
    EXPECT_EQ(sent[1], InitModeFrame(kAddress, 0));
    EXPECT_TRUE(form->Picture(TfrmZT8UserImage::pgLogo)->Empty());
    // With the logo cleared there is nothing left to download, while init needs no picture and
    // stays available.
    EXPECT_FALSE(Button(QStringLiteral("다운로드"))->isEnabled());
    EXPECT_TRUE(Button(QStringLiteral("초기화"))->isEnabled());
}

TEST_F(ZT8Page, GlyphOfSlotNineCarriesTheUnitCode)
{
    form->ShowPage(TfrmZT8UserImage::pgUnit);
    // Class 12 and unit 7 join to the code "1207", which the frame carries as 0x12, 0x07.
    form->ChooseClass(12);
    form->ChooseUnit(7);
    ASSERT_TRUE(form->LoadGlyph(rectest::SavePicture(dir.path(), "g.bmp", 16, 16)));
    form->ChooseSavePos(9);
    EXPECT_TRUE(Button(QStringLiteral("다운로드"))->isEnabled());
    rectest::Shot(*form, "zt8_user_image_unit.png");
    Button(QStringLiteral("다운로드"))->click();
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    ASSERT_EQ(sent.size(), 1u);  // no unlock before a glyph
    ASSERT_EQ(sent[0].size(), 43u);
    // Bytes 2 and 3 hold the first register, high byte first: 2000 + 17 x 9 = 2153.
    EXPECT_EQ((sent[0][2] << 8) | sent[0][3], 2153);
    EXPECT_EQ(sent[0][39], 0x12);
    EXPECT_EQ(sent[0][40], 0x07);
}

TEST_F(ZT8Page, ClassZeroAttachesNoLoaderAndKeepsDownloadOff)
{
    form->ShowPage(TfrmZT8UserImage::pgUnit);
    form->ChooseClass(0);
    form->ChooseUnit(2);
    form->ChooseSavePos(3);
    // With class 0 there is no loader, so no glyph can be given and the chosen slot alone must not
    // enable the download.
    EXPECT_FALSE(form->Picture(TfrmZT8UserImage::pgUnit)->LoaderAttached());
    EXPECT_FALSE(Button(QStringLiteral("다운로드"))->isEnabled());
    // The same window then takes class 42, which shows that the missing loader is not a lasting
    // state.
    form->ChooseClass(42);
    form->ChooseUnit(5);
    EXPECT_TRUE(form->Picture(TfrmZT8UserImage::pgUnit)->LoaderAttached());
}

TEST_F(ZT8Page, SavingAGlyphAppendsOnceThenReplaces)
{
    form->ShowPage(TfrmZT8UserImage::pgUnit);
    form->ChooseClass(23);
    form->ChooseUnit(1);
    // -1 means the chosen unit has no entry in the saved list yet.
    EXPECT_EQ(form->CurrentUnit(), -1);
    ASSERT_TRUE(form->LoadGlyph(rectest::SavePicture(dir.path(), "g.bmp", 16, 16)));
    form->btnUnitSaveClick();
    ASSERT_EQ(form->UserUnits().Units().size(), 1u);
    EXPECT_EQ(form->UserUnits().Units()[0].Code, "2301");
    // This is a copy, since the second save changes the entry itself.
    const std::string first = form->UserUnits().Units()[0].Image;
    // The second picture has another size but goes under the same code 2301, so the list must stay
    // at one entry with new image data.
    ASSERT_TRUE(form->LoadGlyph(rectest::SavePicture(dir.path(), "h.bmp", 8, 8)));
    form->btnUnitSaveClick();
    ASSERT_EQ(form->UserUnits().Units().size(), 1u);
    EXPECT_NE(form->UserUnits().Units()[0].Image, first);

    // A new window reads the saved glyph back for the unit: a one-bit 16 x 16 bitmap.
    TfrmZT8UserImage again;
    // The second window read the list file when it was constructed, so it knows only what the
    // saves above wrote there.
    again.SetParentPinz(master);
    again.SetUnit(kAddress, &running);
    again.ChooseClass(23);
    again.ChooseUnit(1);
    // The index in the list, where the one saved unit is at 0.
    EXPECT_EQ(again.CurrentUnit(), 0);
    const QImage glyph = again.Picture(TfrmZT8UserImage::pgUnit)->Picture();
    EXPECT_EQ(glyph.size(), QSize(16, 16));
    // The encoded bytes are compared rather than the images, so a difference in pixel format alone
    // does not matter.
    EXPECT_EQ(EncodeImage(glyph, kZT8Glyph), EncodeImage(form->Picture(TfrmZT8UserImage::pgUnit)->Picture(), kZT8Glyph));
}

TEST_F(ZT8Page, MalformedUnitListIsReportedAndKept)
{
    // The list is read in the constructor, so the window from SetUp goes and a new one is built
    // once the bad file is in place.
    form.reset();
    QDir().mkpath(dir.filePath("Plugin/Prop"));
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the new form reads it. The XML breaks off with both elements open.
    std::ofstream(ListPath()) << "<Units><Unit Code=\"0101\">";
    form = std::make_unique<TfrmZT8UserImage>();
    EXPECT_TRUE(form->Message()->text().contains("ZT8Unit.xml"));
    form->ChooseClass(1);
    form->ChooseUnit(1);
    form->LoadGlyph(rectest::SavePicture(dir.path(), "g.bmp", 16, 16));
    form->btnUnitSaveClick();
    std::ifstream in(ListPath());
    // The file must be unchanged to the byte: a save after a failed read would otherwise replace
    // the user's list by the one new glyph.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<Units><Unit Code=\"0101\">");
}

TEST_F(ZT8Page, SilentRecorderEndsWithMessageAndControlsBack)
{
    SetAccessCode("1A2B");
    // Frames are still recorded, only the replies stop, so the exchange has to end by its own
    // timeout.
    answering = false;
    form->ShowPage(TfrmZT8UserImage::pgBoot);
    ASSERT_TRUE(form->LoadBoot(rectest::SavePicture(dir.path(), "boot.bmp", 256, 64)));
    Button(QStringLiteral("다운로드"))->click();
    EXPECT_FALSE(Button("Close")->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
    // Only the unlock went out; no block may follow without its reply.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(form->Message()->isVisible());
    EXPECT_FALSE(form->Message()->text().isEmpty());
    EXPECT_TRUE(Button("Close")->isEnabled());
    // The boot picture is still loaded, so the download can be tried again.
    EXPECT_TRUE(Button(QStringLiteral("다운로드"))->isEnabled());
    EXPECT_EQ(port->Entry()->ReadEvents.Count(), 0);
    rectest::Shot(*form, "zt8_user_image_boot_silent.png");
}

TEST_F(ZT8Page, BlockedWhileAcquiringOrDisconnected)
{
    form->LoadLogo(rectest::SavePicture(dir.path(), "logo.bmp", 384, 80));
    running = 1;
    // The form has no notice of the changed flag; it looks at it again in UpdateButtons.
    form->UpdateButtons();
    EXPECT_FALSE(Button(QStringLiteral("다운로드"))->isEnabled());
    EXPECT_FALSE(Button(QStringLiteral("초기화"))->isEnabled());
    // The flag goes back first, so that the next check rests on the lost connection alone.
    running = 0;
    master->Connected = false;
    form->UpdateButtons();
    EXPECT_FALSE(Button(QStringLiteral("다운로드"))->isEnabled());
    rectest::Shot(*form, "zt8_user_image_blocked.png");
}

TEST_F(ZT8Page, LanguageSectionsShortAndFull)
{
    // Two entries are too few for a full section, so the built-in captions must remain.
    form->SetLanguage({"Logo", "Unit"});
    EXPECT_EQ(form->windowTitle(), "ZT8 User Image Download");
    EXPECT_NE(Button(QStringLiteral("초기화")), nullptr);
    EXPECT_EQ(form->findChild<QListWidget*>("lbxSavePos")->item(9)->text(), "User unit font 0");

    std::vector<std::string> full;
    // Each entry carries its own index, so the captions below show which entry went where: 17 to
    // the title, 2 and 13 to buttons.
    for (int i = 0; i < 24; ++i)
        full.push_back("T" + std::to_string(i));
    full[14] = "Glyph ";
    full[15] = "slot";
    form->SetLanguage(full);
    EXPECT_EQ(form->windowTitle(), "T17");
    EXPECT_NE(Button("T2"), nullptr);
    EXPECT_NE(Button("T13"), nullptr);
    // A slot's caption is entry 14, a digit and entry 15. The digit is the row plus one, with 0
    // for the tenth: row 0 shows 1 and row 9 shows 0.
    EXPECT_EQ(form->findChild<QListWidget*>("lbxSavePos")->item(0)->text(), "Glyph 1 slot");
    EXPECT_EQ(form->findChild<QListWidget*>("lbxSavePos")->item(9)->text(), "Glyph 0 slot");
}

// On the unit page Init asks first, without waiting: Cancel sends nothing, an answer after the
// page changed sends nothing, OK initialises the unit area.
TEST_F(ZT8Page, UnitInitQuestionAnswersLater)
{
    SetAccessCode("1A2B");
    // Only a visible box counts, so one that was answered but not yet deleted is not taken for the
    // open one.
    const auto openBox = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
                return b;
        // The cast gives both return statements the same type; a bare nullptr would break the
        // deduction of the lambda's return type.
        return static_cast<TfrmMsg*>(nullptr);
    };
    struct Case {
        const char* Name;
        bool Ok;
        bool PageChanged;
        // The frames expected: unlock and init make 2, and a question that leads to nothing makes
        // 0.
        size_t Sent;
    };
    for (const Case& c : {Case{"cancel", false, false, 0}, Case{"page changed", true, true, 0}, Case{"ok", true, false, 2}}) {
        SCOPED_TRACE(c.Name);
        sent.clear();
        // Needed in every round, because the page changed case leaves the logo page showing.
        form->ShowPage(TfrmZT8UserImage::pgUnit);
        QPushButton* init = Button(QStringLiteral("초기화"));
        ASSERT_TRUE(init && init->isEnabled());
        // The click returns while the question is still open; a box that waited for its answer
        // would hold the test here.
        init->click();
        // The pointer turns null when the box is deleted, which the wait below watches for.
        QPointer<TfrmMsg> box = openBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->findChild<QLabel*>("lbMsg")->text(), "Initialise the user unit glyphs of the recorder?");
        EXPECT_TRUE(sent.empty()) << "nothing is sent before the answer";
        // The question was about the unit glyphs, so OK given on the logo page must not initialise
        // either area.
        if (c.PageChanged)
            form->ShowPage(TfrmZT8UserImage::pgLogo);
        if (c.Ok)
            box->btnOkClick();
        else
            box->btnCancelClick();
        ASSERT_TRUE(WaitFor([&] { return !box; }));
        ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60000));
        // Idle is true at once when nothing was started, so queued work gets its turn here before
        // the frames are counted.
        vqxtest::RunPosted();
        ASSERT_EQ(sent.size(), c.Sent);
        if (c.Sent) {
            EXPECT_EQ(sent[1], InitModeFrame(kAddress, TfrmZT8UserImage::pgUnit));
        }
    }
    // The window goes while its question is open: the box goes along.
    form->ShowPage(TfrmZT8UserImage::pgUnit);
    Button(QStringLiteral("초기화"))->click();
    QPointer<TfrmMsg> box = openBox();
    ASSERT_TRUE(box);
    form.reset();
    EXPECT_TRUE(WaitFor([&] { return !box; }));
}
