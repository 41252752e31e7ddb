// The new-project choice, the configuration dialog and the login dialog.
#include "AppTestSupport.h"
#include "FileFilter.h"
#include "FormPrevReport.h"
#include "FormShellDialogs.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTest>

using namespace vqx::app;

namespace {

// Drives the shell dialogs with simulated clicks and keys, then checks result codes, visibility
// and the dialogs' public widgets. The configuration and login tests each work in their own
// program folder, so config.ini starts from known contents. Login settings go from the ini file
// through Load into the dialog, and back to the file through Save. Pictures saved by Shot are
// output only; nothing compares them.
void Shot(QWidget& w, const char* name)
{
    // save() creates no folders, so the directory has to exist first; mkpath also succeeds when it
    // is already there.
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w.grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

QPoint Centre(QListWidget* list, int row)
{
    // visualItemRect answers in viewport coordinates, so clicks at this point must go to
    // list->viewport(), not to the list itself.
    return list->visualItemRect(list->item(row)).center();
}

}  // namespace

TEST(ProjectNewDialog, AClickChoosesAndEnablesOkADoubleClickCloses)
{
    TfrmProjectNew d;
    d.show();
    EXPECT_EQ(d.Choice(), -1);
    EXPECT_FALSE(d.btnOk->isEnabled());
    QTest::mouseClick(d.LMDImageListBox1->viewport(), Qt::LeftButton, {}, Centre(d.LMDImageListBox1, 1));
    EXPECT_EQ(d.Choice(), 1);
    EXPECT_TRUE(d.btnOk->isEnabled());
    Shot(d, "project_new.png");
    // Cancel after a click still reports the click.
    d.LMDButton2->click();
    // Cancelling does not reset Choice(), so a caller has to look at result() before using the
    // choice.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.Choice(), 1);

    TfrmProjectNew e;
    e.show();
    QTest::mouseClick(e.LMDImageListBox1->viewport(), Qt::LeftButton, {}, Centre(e.LMDImageListBox1, 0));
    // The double click must accept without btnOk. Row 0 also shows that index 0 is a real choice,
    // distinct from the -1 of an untouched dialog.
    QTest::mouseDClick(e.LMDImageListBox1->viewport(), Qt::LeftButton, {}, Centre(e.LMDImageListBox1, 0));
    EXPECT_EQ(e.result(), QDialog::Accepted);
    EXPECT_EQ(e.Choice(), 0);
}

TEST(ConfigDialog, TakesTheMainTextsAndChangesNoSetting)
{
    apptest::TProgramFolder folder;
    folder.Write("config.ini", "[Config]\nLastPath=/tmp\nShowMode=1\n");
    const QByteArray before = folder.Read("config.ini");
    // Each entry spells its own index, so a text such as t67 proves which table entry a widget
    // took.
    TTList<std::string> table;
    for (int i = 0; i < 80; ++i)
        table.Add("t" + std::to_string(i));
    TfrmConfig d;
    d.SetLocalText(table);
    EXPECT_EQ(d.btnOk->text(), "t67");
    EXPECT_EQ(d.btnCancel->text(), "t68");
    EXPECT_EQ(d.Label1->text(), "t71");
    EXPECT_EQ(d.cbxProjectOpen->itemText(0), "t72");
    // The fourth item comes from entry 25, not from 75 as counting on from 72 would suggest.
    EXPECT_EQ(d.cbxProjectOpen->itemText(3), "t25");
    EXPECT_EQ(d.cbxProjectOpen->currentIndex(), 0);
    d.show();
    d.cbxProjectOpen->setCurrentIndex(2);
    d.btnOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(folder.Read("config.ini"), before);
    TfrmConfig plain;
    Shot(plain, "config.png");
}

TEST(LoginDialog, AcceptsOnlyTheStoredUserAndPassword)
{
    apptest::TProgramFolder folder;
    const std::string ini = folder.Path() + "config.ini";
    TLoginSettings s;
    s.Load(ini);  // no file: the factory user and password
    EXPECT_TRUE(s.Matches("admin", "7093"));
    EXPECT_EQ(s.PasswordHash.find("7093"), std::string::npos);

    struct Case {
        const char* User;
        const char* Password;
        bool Accepted;
    };
    const Case cases[] = {{"admin", "7093", true}, {"admin", "", false}, {"", "", false},
                          {"admin", "70931", false}, {"Admin", "7093", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.User) + "/" + c.Password);
        TfrmLogin d(s);
        d.show();
        // The fields start empty.
        EXPECT_TRUE(d.MaskEdit1->text().isEmpty());
        EXPECT_TRUE(d.MaskEdit2->text().isEmpty());
        EXPECT_EQ(d.MaskEdit2->echoMode(), QLineEdit::Password);
        QTest::keyClicks(d.MaskEdit1, c.User);
        QTest::keyClicks(d.MaskEdit2, c.Password);
        QTest::keyClick(d.MaskEdit2, Qt::Key_Return);
        // A dialog that never closed also has a result other than Accepted, so visibility is
        // checked too: a refused login must leave the window open for another try.
        EXPECT_EQ(d.result() == QDialog::Accepted, c.Accepted);
        EXPECT_EQ(d.isVisible(), !c.Accepted);
        if (!c.Accepted) {
            EXPECT_FALSE(d.lblFailed->text().isEmpty());
            EXPECT_TRUE(d.MaskEdit2->text().isEmpty());
        }
    }

    // A stored user and salted hash take the place of the factory ones; other keys stay.
    vqx::TIniFile(ini).WriteString("Config", "LastPath", "/data");
    TLoginSettings mine;
    mine.User = "operator";
    mine.Salt = "s1";
    // The hash has to be made with the same salt that is stored beside it, or the typed password
    // could not be matched against it after loading.
    mine.PasswordHash = TLoginSettings::HashOf("s1", "secret");
    ASSERT_TRUE(mine.Save(ini));
    TLoginSettings back;
    back.Load(ini);
    EXPECT_TRUE(back.Matches("operator", "secret"));
    EXPECT_FALSE(back.Matches("admin", "7093"));
    EXPECT_EQ(vqx::TIniFile(ini).ReadString("Config", "LastPath", ""), "/data");
    EXPECT_EQ(folder.Read("config.ini").indexOf("secret"), -1);

    TfrmLogin shown(back);
    shown.show();
    Shot(shown, "login.png");
}

TEST(PrintPreview, ShowsTheReportPageAndEscapeCloses)
{
    TfrmPrevReport d;
    d.setWindowState(Qt::WindowNoState);
    d.resize(800, 600);
    d.show();
    ASSERT_TRUE(apptest::WaitFor([&] { return d.QRPreview1->pageCount() == 1; }));
    EXPECT_EQ(d.Printer()->pageLayout().pageSize().id(), QPageSize::A4);
    EXPECT_EQ(d.Printer()->pageLayout().orientation(), QPageLayout::Portrait);
    Shot(d, "print_preview.png");
    QTest::keyClick(&d, Qt::Key_Escape);
    // Escape ends this dialog as Accepted, unlike a plain QDialog, where it rejects.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
}

// A name typed in a save window without an extension takes the kind chosen in the window.
TEST(SaveWindowName, TakesTheExtensionOfTheChosenKind)
{
    // An extension already on the name wins, so night.ddf stays even under the CSV kind. The dot
    // in /d/v1.2/night belongs to a folder and does not count, giving night.csv. A *.* pattern, an
    // empty filter or an empty name adds nothing.
    const struct {
        const char* file;
        const char* filter;
        const char* expected;
    } cases[] = {
        {"/d/night", "CSV File(*.csv)", "/d/night.csv"},
        {"/d/night", "DAQ Data File(*.ddf)", "/d/night.ddf"},
        {"/d/night", "Project File(*.dqp)", "/d/night.dqp"},
        {"/d/night.ddf", "CSV File(*.csv)", "/d/night.ddf"},
        {"/d/v1.2/night", "CSV File(*.csv)", "/d/v1.2/night.csv"},
        {"/d/night", "All Files(*.*)", "/d/night"},
        {"/d/night", "", "/d/night"},
        {"", "CSV File(*.csv)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithFilterExtension(c.file, c.filter), c.expected) << c.file << " / " << c.filter;
}
