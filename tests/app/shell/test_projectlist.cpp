// The project list dialog over a throw-away program folder, and the name dialog.
#include "AppTestSupport.h"
#include "FormProjectList.h"
#include "FullDisk.h"
#include "FormSetName.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <pugixml.hpp>

using namespace vqx::app;

namespace {

// The texts go in unescaped, so callers must pass names that are already valid inside XML.
QByteArray ProjectXml(const char* name, const char* company)
{
    return QByteArray("<?xml version=\"1.0\"?><Veltrisan><Project><General><Name>") + name +
           "</Name><Company>" + company + "</Company><Worker>Kim</Worker><Description>line " + name +
           "</Description></General></Project></Veltrisan>";
}

class ProjectListTest : public ::testing::Test {
protected:
    // broken.dqp ends with its elements unclosed, so it exists but does not parse. The tests also
    // use gone.dqp, which is deliberately never written.
    void SetUp() override
    {
        folder.Write("a.dqp", ProjectXml("Alpha", "ACME"));
        folder.Write("b.dqp", ProjectXml("Beta", "Bolt"));
        folder.Write("broken.dqp", "<Veltrisan><Project>");
    }
    // Opens the dialog as a program start would. The hooks must be set before FormShow, because
    // that call reads the list and may already report an error. They capture the fixture, so the
    // dialog must not outlive it.
    std::unique_ptr<TfrmProjectList> Make()
    {
        auto d = std::make_unique<TfrmProjectList>(folder.QPath());
        // Keeps the name the dialog suggests and answers at once with the text the test has put in
        // typed.
        d->AskName = [this](const QString&, const QString&, const QString&, const QString&, const QString& name,
                            auto done) {
            offered = name;
            done(typed);
        };
        // Each confirmation is answered with yes, so deletions go through.
        d->AskConfirm = [](const QString&, const QString&, const QString&, auto done) { done(true); };
        d->AskOpenFileNames = [this](const QString&, const QString& filter, auto done) {
            askedFilter = filter;
            done(picked);
        };
        d->ShowError = [this](const QString& text) { errors << text; };
        d->FormShow();
        return d;
    }
    // Joins without a separator, so it relies on QPath() ending in one.
    QString P(const char* file) const { return folder.QPath() + file; }
    // Element names and "Name"/"Path" attributes of the saved list, depth first.
    QStringList Saved() const
    {
        pugi::xml_document doc;
        QStringList out;
        if (!doc.load_file((folder.Path() + "Projects.xml").c_str()))
            return {"<unreadable>"};
        // A std::function, because the lambda has to call itself by name.
        std::function<void(pugi::xml_node, QString)> walk = [&](pugi::xml_node n, const QString& indent) {
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                // The temporary folder is cut from the path to make results comparable: a File
                // element for a.dqp in a folder becomes " File a.dqp".
                out << indent + c.name() + " " + c.attribute("Name").value() +
                           QString(c.attribute("Path").value()).remove(folder.QPath());
                walk(c, indent + " ");
            }
        };
        walk(doc.document_element().child("List"), "");
        return out;
    }
    // Column 1 of every row, depth first, indented by level.
    static QStringList Rows(QTreeWidget* t)
    {
        QStringList out;
        std::function<void(QTreeWidgetItem*, QString)> walk = [&](QTreeWidgetItem* i, const QString& indent) {
            out << indent + i->text(1);
            for (int c = 0; c < i->childCount(); ++c)
                walk(i->child(c), indent + " ");
        };
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            walk(t->topLevelItem(i), "");
        return out;
    }

    // Shared by every dialog made in one test, so a second Make() reads what the first one wrote,
    // as after a restart.
    apptest::TProgramFolder folder;
    QString typed, offered, askedFilter;
    QStringList picked, errors;
};

}  // namespace

TEST_F(ProjectListTest, FoldersAndFilesSurviveARestart)
{
    auto d = Make();
    EXPECT_EQ(d->vst->topLevelItemCount(), 0);  // no list file yet: an empty list
    EXPECT_TRUE(errors.isEmpty());
    // On an empty list only a folder can be added.
    EXPECT_FALSE(d->btnAdd->isEnabled());
    EXPECT_TRUE(d->btnAddFolder->isEnabled());

    typed = "2013";
    d->btnAddFolderClick();
    typed = "Plant";
    d->btnAddFolderClick();
    EXPECT_EQ(Saved(), QStringList({"Folder 2013", "Folder Plant"}));

    // Three files at once beside a selected file, in dialog order, the last one selected.
    d->vst->setCurrentItem(d->vst->topLevelItem(0));
    // With the folder 2013 selected the file goes inside it; the next three then land beside this
    // file, in the same folder.
    picked = {P("a.dqp")};
    d->btnAddClick();
    EXPECT_EQ(askedFilter, "Veltrisan Project(*.dqp)|*.dqp");
    picked = {P("b.dqp"), P("gone.dqp"), P("broken.dqp")};
    d->btnAddClick();
    EXPECT_EQ(d->vst->currentItem()->text(5), P("broken.dqp"));
    // Files that are missing or do not parse still get a row, with "-" in place of the name.
    const QStringList rows = {"2013", " Alpha", " Beta", " -", " -", "Plant"};
    EXPECT_EQ(Rows(d->vst), rows);
    EXPECT_EQ(Saved(), QStringList({"Folder 2013", " File a.dqp", " File b.dqp", " File gone.dqp",
                                    " File broken.dqp", "Folder Plant"}));

    // A missing and an unreadable project file both show greyed and cannot be chosen.
    QTreeWidgetItem* f = d->vst->topLevelItem(0);
    EXPECT_EQ(f->child(0)->text(3), "ACME");
    EXPECT_EQ(f->child(0)->text(2), "line Alpha");
    EXPECT_EQ(f->child(0)->foreground(1).color(), QColor(Qt::black));
    for (int i : {2, 3}) {
        EXPECT_EQ(f->child(i)->foreground(1).color(), QColor(128, 128, 128)) << i;
        EXPECT_EQ(f->child(i)->text(4), "-");
        d->vst->setCurrentItem(f->child(i));
        EXPECT_FALSE(d->btnOk->isEnabled());
    }
    d->vst->setCurrentItem(f->child(1));
    EXPECT_TRUE(d->btnOk->isEnabled());
    // Selecting a readable file is enough to set the chosen path; no button was pressed.
    EXPECT_EQ(d->ChosenPath, P("b.dqp"));

    // A rename keeps the element and takes the name as typed.
    d->vst->setCurrentItem(f);
    EXPECT_TRUE(d->btnSetName->isEnabled());
    typed = "2014";
    d->btnSetNameClick();
    // The rename offers the current name as its starting text.
    EXPECT_EQ(offered, "2013");
    EXPECT_EQ(f->text(1), "2014");

    // Deleting a file entry removes only its element; the project file stays on disk.
    d->vst->setCurrentItem(f->child(2));
    d->btnDelClick();
    // After the deletion the selection moves to the entry just before the removed one.
    EXPECT_EQ(d->vst->currentItem(), f->child(1));
    EXPECT_TRUE(QFile::exists(P("b.dqp")));

    // A second dialog over the same folder builds its rows from the saved file alone, which proves
    // that each change was written when it was made.
    auto again = Make();
    EXPECT_EQ(Rows(again->vst), QStringList({"2014", " Alpha", " Beta", " -", "Plant"}));
    EXPECT_EQ(Saved(), QStringList({"Folder 2014", " File a.dqp", " File b.dqp", " File broken.dqp",
                                    "Folder Plant"}));

    again->resize(900, 300);
    // The picture is for looking at only; nothing checks it.
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    again->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/project_list.png"));

    // Deleting a folder takes its entries with it.
    again->vst->setCurrentItem(again->vst->topLevelItem(0));
    again->btnDelClick();
    EXPECT_EQ(Saved(), QStringList({"Folder Plant"}));
}

// Any folder name is kept as typed, blanks and XML's own characters included, through a restart
// and a rename; no name is refused.
TEST_F(ProjectListTest, AnyFolderNameIsKeptAsTyped)
{
    // "2013" and "-x" could not be XML element names, and the third needs escaping. The last name
    // is spelled as UTF-8 bytes, so it does not depend on the encoding of the source.
    const char* const names[] = {"Plant A", "2013", "a<b & \"c\"", "-x", "xmlish", "\xEA\xB3\xB5\xEC\x9E\xA5 1"};
    {
        auto d = Make();
        for (const char* name : names) {
            typed = QString::fromUtf8(name);
            d->btnAddFolderClick();
        }
    }
    EXPECT_TRUE(errors.isEmpty());
    const QStringList rows = {"Plant A", "2013", "a<b & \"c\"", "-x", "xmlish", QString::fromUtf8("\xEA\xB3\xB5\xEC\x9E\xA5 1")};
    // The elements are all called Folder and the typed text sits in the Name attribute, so the
    // rules for element names do not limit it.
    EXPECT_EQ(Saved(), QStringList({"Folder Plant A", "Folder 2013", "Folder a<b & \"c\"", "Folder -x", "Folder xmlish",
                                    QString::fromUtf8("Folder \xEA\xB3\xB5\xEC\x9E\xA5 1")}));
    auto d = Make();
    EXPECT_EQ(Rows(d->vst), rows);
    d->vst->setCurrentItem(d->vst->topLevelItem(1));
    typed = "Line 2";
    d->btnSetNameClick();
    EXPECT_EQ(d->vst->topLevelItem(1)->text(1), "Line 2");
    EXPECT_EQ(Saved()[1], "Folder Line 2");
}

// A list written with folder-named elements reads as before; a leading "_" before a digit is not
// shown, and a rename keeps the element and writes the name as typed.
TEST_F(ProjectListTest, OlderListsWithFolderNamedElementsReadAndRename)
{
    // The second folder has the underscore in its Name attribute as well, and the last one has no
    // Name at all, which shows as an empty row.
    folder.Write("Projects.xml", "<Projects><List><_2013 type=\"0\" Name=\"2013\"/><_2014 type=\"0\" Name=\"_2014\"/>"
                                 "<Plant type=\"0\" Name=\"Plant\"><File type=\"1\" Path=\"" + P("a.dqp").toUtf8() +
                                 "\"/></Plant><x type=\"0\"/></List></Projects>");
    auto d = Make();
    EXPECT_EQ(Rows(d->vst), QStringList({"2013", "2014", "Plant", " Alpha", ""}));
    const struct {
        // Counts top-level rows only: Alpha sits inside Plant, so index 3 is the unnamed element.
        int Row;
        const char* Typed;
        const char* Saved;
    } cases[] = {
        {2, "Plant A", "Plant Plant A"},
        {3, "Unnamed no more", "x Unnamed no more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        d->vst->setCurrentItem(d->vst->topLevelItem(c.Row));
        typed = c.Typed;
        d->btnSetNameClick();
        EXPECT_EQ(d->vst->topLevelItem(c.Row)->text(1), c.Typed);
    }
    // The underscore is dropped for display only; "_2014" remains in the file because that entry
    // was not renamed.
    EXPECT_EQ(Saved(), QStringList({"_2013 2013", "_2014 _2014", "Plant Plant A", " File a.dqp", "x Unnamed no more"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ProjectListTest, MovedOrderIsGoneAtTheNextShowingAndEntriesWithoutTypeAreFolders)
{
    folder.Write("Projects.xml", "<Projects><List><File type=\"1\" Path=\"" + P("a.dqp").toUtf8() +
                                     "\"/><File type=\"1\" Path=\"" + P("b.dqp").toUtf8() +
                                     "\"/><x Name=\"Plain\"/></List></Projects>");
    auto d = Make();
    EXPECT_EQ(Rows(d->vst), QStringList({"Alpha", "Beta", "Plain"}));
    d->vst->setCurrentItem(d->vst->topLevelItem(1));
    d->vst->topLevelItem(1)->setSelected(true);
    const QByteArray before = folder.Read("Projects.xml");
    // Ctrl+Up moves Beta above Alpha on screen, but the list file must keep the same bytes, so the
    // next FormShow brings the saved order back.
    QTest::keyClick(d->vst, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Rows(d->vst), QStringList({"Beta", "Alpha", "Plain"}));
    EXPECT_EQ(folder.Read("Projects.xml"), before);
    d->FormShow();
    EXPECT_EQ(Rows(d->vst), QStringList({"Alpha", "Beta", "Plain"}));

    // Enter on an existing file chooses it; on a folder nothing happens.
    d->vst->setCurrentItem(d->vst->topLevelItem(2));
    QTest::keyClick(d->vst, Qt::Key_Return);
    // Rejected is also a dialog's initial result, so this shows that Enter on a folder did not
    // accept it.
    EXPECT_EQ(d->result(), QDialog::Rejected);
    d->vst->setCurrentItem(d->vst->topLevelItem(1));
    QTest::keyClick(d->vst, Qt::Key_Return);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->ChosenPath, P("b.dqp"));
}

TEST_F(ProjectListTest, AnUnreadableListIsReportedAndNeverOverwritten)
{
    // Cut off in the middle of a tag, so it cannot be parsed.
    const QByteArray bad = "<Projects><List><File type=\"1\"";
    folder.Write("Projects.xml", bad);
    auto d = Make();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Projects.xml"));
    EXPECT_FALSE(d->ListReadable());
    typed = "Plant";
    // Saving now would replace the operator's damaged list with a nearly empty one, so the change
    // is refused with a second error and the bytes stay the same.
    d->btnAddFolderClick();
    EXPECT_EQ(folder.Read("Projects.xml"), bad);
    EXPECT_EQ(errors.size(), 2);
}

TEST_F(ProjectListTest, AListThatCannotBeWrittenStaysAsItWasAndTheReasonIsShown)
{
    auto d = Make();
    typed = "Plant";
    d->btnAddFolderClick();
    const QByteArray before = folder.Read("Projects.xml");
    ASSERT_TRUE(before.contains("Plant"));
    ASSERT_TRUE(errors.isEmpty());
    typed = "SecondPlantLine";
    {
        // Half the size of the present list, so the longer list with the second folder cannot fit
        // either. The first folder was added before the limit to give the file content worth
        // keeping.
        const fixture::TFileSizeLimit full(before.size() / 2);
        d->btnAddFolderClick();
    }
    EXPECT_EQ(folder.Read("Projects.xml"), before);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(P("Projects.xml") + " cannot be written : ")) << errors[0].toStdString();
}

TEST(SetNameDialog, EnterClosesOnlyWithAName)
{
    TfrmSetName d;
    d.SetTexts("Add Folder", "Name", "OK", "Cancel");
    // The dialog must be shown first, or the visibility checks would tell nothing about Enter.
    d.show();
    QTest::keyClick(d.edtName, Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    QTest::keyClicks(d.edtName, "Line 2");
    QTest::keyClick(d.edtName, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Name(), "Line 2");
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    // grab() renders the widget itself, so it works although the dialog has already closed.
    d.grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/set_name.png"));
}
