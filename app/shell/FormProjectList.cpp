/*
 * Shows a tree of folders and project files, lets the operator change it and leaves the picked
 * file in ChosenPath. FormShow loads the list document and AddEntry turns its elements into rows.
 * A row keeps the handle of its own element, so an edit changes the document in place and SaveList
 * then writes the whole of it. The add, rename and delete buttons ask through replaceable
 * functions, and the change itself is made later, when the answer arrives. As rows point into the
 * document, the tree has to be emptied before the document is reset.
 */
#include "FormProjectList.h"

#include "FormSetName.h"
#include "Formmsg.h"
#include "OpenForAnswer.h"
#include "XmlSaveWhole.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::app {

namespace {

// The form's own texts, by entry of the "ProjectList" table.
const char* const kBuiltIn[] = {"프로젝트 리스트", "이름 변경", "폴더 추가", "추가", "삭제", "프로젝트 이름",
                                "회사명", "담당자", "설명", "경로", "확인", "취소", "이름", "-",
                                "삭제 하시겠습니까?"};

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The open dialog's "text|pattern|text|pattern" filter as Qt writes it.
QString QtFilter(const QString& filter)
{
    // Texts and patterns alternate, so the loop takes them in pairs: "Project|*.dqp;*.xml" becomes
    // "Project (*.dqp *.xml)". A last text without a pattern is dropped, and several pairs are
    // joined with ";;", which Qt reads as separate filters.
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

// Every folder's element: the name is only in its "Name" attribute, so any name can be kept as
// typed (older lists named the element after the folder; element names are never read back).
constexpr const char* kFolderElement = "Folder";

}  // namespace

// Builds the widgets, wires them and installs the default questions. The list itself is not read
// here but on showing, so a caller can still set texts, filter or other questions first.
TfrmProjectList::TfrmProjectList(const QString& programFolder, QWidget* parent)
    : QDialog(parent)
    , FProgramFolder(programFolder)
{
    setObjectName("TfrmProjectList");
    setWindowTitle(kBuiltIn[0]);
    resize(820, 460);

    vst = new QTreeWidget(this);
    vst->setObjectName("vst");
    vst->setColumnCount(6);
    // The branch lines and the indent go to the name column; column 0 is only a 10 pixel strip
    // with no text.
    vst->setTreePosition(1);
    vst->setRootIsDecorated(true);
    vst->setAlternatingRowColors(false);
    vst->header()->resizeSection(0, 10);
    vst->header()->resizeSection(1, 220);
    vst->header()->resizeSection(2, 160);
    vst->header()->resizeSection(3, 100);
    vst->header()->resizeSection(4, 80);
    // Keys arrive at the tree but mouse presses arrive at its viewport, so the filter has to sit
    // on both.
    vst->installEventFilter(this);
    vst->viewport()->installEventFilter(this);
    connect(vst, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { UpdateButtons(item); });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { Choose(item); });
    // The folder icon depends on whether the row is open, so it is painted again on each change of
    // that state.
    connect(vst, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Paint(ItemOf(item)); });
    connect(vst, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { Paint(ItemOf(item)); });

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one of them.
        b->setAutoDefault(false);
        return b;
    };
    btnAdd = button("btnAdd", kBuiltIn[3]);
    btnDel = button("btnDel", kBuiltIn[4]);
    btnAddFolder = button("btnAddFolder", kBuiltIn[2]);
    btnSetName = button("btnSetName", kBuiltIn[1]);
    btnUp = button("btnUp", "Up");
    btnDn = button("btnDn", "Down");
    // The two buttons stay hidden, but UpdateButtons still sets them; the same move is reached
    // with Ctrl+Up and Ctrl+Down in eventFilter.
    btnUp->hide();
    btnDn->hide();
    btnOk = button("btnOk", "확인");
    LMDButton2 = button("LMDButton2", "취소");
    connect(btnAdd, &QPushButton::clicked, this, &TfrmProjectList::btnAddClick);
    connect(btnDel, &QPushButton::clicked, this, &TfrmProjectList::btnDelClick);
    connect(btnAddFolder, &QPushButton::clicked, this, &TfrmProjectList::btnAddFolderClick);
    connect(btnSetName, &QPushButton::clicked, this, &TfrmProjectList::btnSetNameClick);
    connect(btnUp, &QPushButton::clicked, this, [this] { MoveFocused(-1); });
    connect(btnDn, &QPushButton::clicked, this, [this] { MoveFocused(1); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton2, &QPushButton::clicked, this, &QDialog::reject);

    auto* tools = new QHBoxLayout;
    for (QPushButton* b : {btnAdd, btnAddFolder, btnSetName, btnDel, btnUp, btnDn})
        tools->addWidget(b);
    tools->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOk);
    bottom->addWidget(LMDButton2);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(tools);
    lay->addWidget(vst);
    lay->addLayout(bottom);

    // A cancelled dialog still answers, with an empty list, which AddFiles takes as nothing to do.
    AskOpenFileNames = [this](const QString& title, const QString& filter, TAnswer<const QStringList&> done) {
        auto* d = new QFileDialog(this, title, QString(), QtFilter(filter));
        d->setFileMode(QFileDialog::ExistingFiles);
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) {
            done(rc == QDialog::Accepted ? d->selectedFiles() : QStringList());
        });
    };
    // Unlike the file question, a cancelled name question gives no answer at all, so done may
    // never run and must not be relied on for cleaning up.
    AskName = [this](const QString& caption, const QString& label, const QString& ok, const QString& cancel,
                     const QString& name, TAnswer<const QString&> done) {
        auto* d = new TfrmSetName(this);
        d->SetTexts(caption, label, ok, cancel);
        d->SetName(name);
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) {
            if (rc == QDialog::Accepted)
                done(d->Name());
        });
    };
    AskConfirm = [this](const QString& text, const QString& ok, const QString& cancel, TAnswer<bool> done) {
        OpenMsgConfirm(text.toStdString(), ok.toStdString(), cancel.toStdString(), 1, 0, this, std::move(done));
    };
    ShowError = [this](const QString& text) { OpenMsgNotify(text.toStdString(), "OK", this); };
    // Has to come after all widgets exist, because it writes to them. The empty table makes Text
    // fall back to the built-in entries.
    SetLocalText({});
}

// The fallback works entry by entry: with a table of 5 texts, index 4 comes from the table and
// index 10 from the built-in list. An index outside both gives an empty string.
QString TfrmProjectList::Text(int index) const
{
    if (index >= 0 && index < FTexts.Count)
        return Q(FTexts.Items[index]);
    return index >= 0 && index < int(std::size(kBuiltIn)) ? QString::fromUtf8(kBuiltIn[index]) : QString();
}

void TfrmProjectList::SetLocalText(const TTList<std::string>& table)
{
    FTexts = table;
    setWindowTitle(Text(0));
    btnSetName->setText(Text(1));
    btnAddFolder->setText(Text(2));
    btnAdd->setText(Text(3));
    btnDel->setText(Text(4));
    btnOk->setText(Text(10));
    LMDButton2->setText(Text(11));
    // The order of the columns is not the order of the text entries: description (8) stands before
    // company (6) and worker (7). Paint fills the columns in this same order, so the two must be
    // changed together.
    vst->setHeaderLabels({QString(), Text(5), Text(8), Text(6), Text(7), Text(9)});
    vst->headerItem()->setTextAlignment(3, Qt::AlignCenter);
    vst->headerItem()->setTextAlignment(4, Qt::AlignCenter);
    PaintAll();
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. They are skipped so that the list is not reread and the focused row is not lost.
void TfrmProjectList::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

// Rebuilds everything from disk, so changes that were never written, such as a move of a row,
// disappear here. It also gives an unreadable list a new chance by setting FListReadable again.
void TfrmProjectList::FormShow()
{
    vst->clear();
    xml.reset();
    FList = pugi::xml_node();
    FListReadable = true;
    const QString path = ListPath();
    if (QFile::exists(path)) {
        const pugi::xml_parse_result r = xml.load_file(path.toLocal8Bit().constData());
        if (!r) {
            // Kept unwritten: a list we could not read is not replaced by an empty one.
            FListReadable = false;
            ShowError(path + " : " + QString::fromUtf8(r.description()));
        }
        // After a failed parse pugixml may hold the part read so far, so rows can still appear
        // then. Otherwise FList is a null node, and the loop below simply finds no children.
        FList = xml.document_element().child("List");
    }
    // A missing file, or a document without a "List" element, is completed in memory only; the
    // file is first written by the next SaveList. An unreadable list is left out, so FList can
    // stay null in that case.
    if (FListReadable && !FList) {
        if (!xml.document_element())
            xml.append_child("Projects");
        FList = xml.document_element().append_child("List");
    }
    for (pugi::xml_node e = FList.first_child(); e; e = e.next_sibling())
        if (e.type() == pugi::node_element)
            AddEntry(e, nullptr);
    vst->clearSelection();
    // ReadHeader turns the button on for any readable project it meets while loading, so it is
    // turned off again before the first row decides.
    btnOk->setEnabled(false);
    QTreeWidgetItem* first = vst->topLevelItem(0);
    vst->setCurrentItem(first);
    // Called directly as well, because no signal comes when the current row does not change, as
    // with an empty list, where it is null before and after.
    UpdateButtons(first);
}

// Makes the row for one element and, for a folder, the rows below it by calling itself, so folders
// may be nested to any depth. A null parent puts the row at the top level.
TProjectListItem* TfrmProjectList::AddEntry(pugi::xml_node e, QTreeWidgetItem* parent)
{
    auto* item = parent ? new TProjectListItem(parent) : new TProjectListItem(vst);
    TProjectListNode& n = item->Node;
    n.Element = e;
    // The "type" attribute decides, not the element's name. A missing attribute reads as an empty
    // string, so anything other than "1" is taken as a folder.
    if (std::string(e.attribute("type").value()) == "1") {
        n.Kind = 1;
        n.Path = QString::fromUtf8(e.attribute("Path").value());
        ReadHeader(item);
    } else {
        n.Kind = 0;
        n.Name = QString::fromUtf8(e.attribute("Name").value());
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                AddEntry(c, item);
        item->setExpanded(true);
    }
    Paint(item);
    return item;
}

// Fills the row from the project file named in Node.Path, which must be set before the call. xmlF
// is a shared work document, overwritten by the next call, so the texts are copied out into the
// node.
void TfrmProjectList::ReadHeader(TProjectListItem* item)
{
    TProjectListNode& n = item->Node;
    n.Exists = QFileInfo(n.Path).isFile();
    if (n.Exists) {
        xmlF.reset();
        // A file that is not a readable project shows like a missing one.
        n.Exists = bool(xmlF.load_file(n.Path.toLocal8Bit().constData()));
    }
    if (n.Exists) {
        // Missing elements give null nodes, and pugixml returns empty text for those, so a project
        // without some of the entries shows blanks and still counts as existing.
        const pugi::xml_node g = xmlF.document_element().child("Project").child("General");
        n.Name = QString::fromUtf8(g.child("Name").text().get());
        n.Company = QString::fromUtf8(g.child("Company").text().get());
        n.Worker = QString::fromUtf8(g.child("Worker").text().get());
        n.Description = QString::fromUtf8(g.child("Description").text().get());
        btnOk->setEnabled(true);
    } else {
        // The path is kept, so the operator can see which file was meant, and the row can still be
        // focused and deleted.
        n.Name = n.Worker = n.Description = "-";
        n.Company = Text(13);
    }
}

// Sets the whole look of a row from its Node, so it can be repeated after any change. The node has
// to be filled and the row already in the tree, since the shading depends on its position.
void TfrmProjectList::Paint(TProjectListItem* item)
{
    if (!item)
        return;
    const TProjectListNode& n = item->Node;
    QStyle* s = style();
    if (n.Kind == 0) {
        // Older lists put "_" in front of a leading digit: shown without it.
        QString shown = n.Name;
        // "_3F" is shown as "3F", while "_" and "_a" stay as they are. Only the shown text
        // changes: Node.Name keeps the underscore, and the rename question starts with it.
        if (shown.size() > 1 && shown[0] == '_' && shown[1].isDigit())
            shown.remove(0, 1);
        for (int c = 0; c < 6; ++c)
            item->setText(c, QString());
        item->setText(1, shown);
        QFont f = item->font(1);
        f.setBold(true);
        item->setFont(1, f);
        QLinearGradient g(0, 0, 0, 25);
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, QColor(192, 192, 192));
        g.setCoordinateMode(QGradient::ObjectMode);
        for (int c = 0; c < 6; ++c) {
            item->setBackground(c, QBrush(g));
            item->setForeground(c, Qt::black);
        }
        item->setSizeHint(1, QSize(-1, 25));
        item->setIcon(1, s->standardIcon(item->isExpanded() ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
        return;
    }
    item->setText(1, n.Name);
    item->setText(2, n.Description);
    item->setText(3, n.Company);
    item->setText(4, n.Worker);
    item->setText(5, n.Path);
    item->setTextAlignment(3, Qt::AlignCenter);
    item->setTextAlignment(4, Qt::AlignCenter);
    const QColor text = n.Exists ? QColor(Qt::black) : QColor(128, 128, 128);
    QTreeWidgetItem* parent = item->parent();
    // The row number counts among the siblings, so the shading starts again in each folder: rows
    // 1, 3 and 5 are tinted, rows 0, 2 and 4 are not.
    const int row = parent ? parent->indexOfChild(item) : vst->indexOfTopLevelItem(item);
    for (int c = 0; c < 6; ++c) {
        item->setForeground(c, text);
        // The empty brush matters when a row moves from an odd to an even place, as it removes the
        // old tint. Column 0 is never tinted.
        item->setBackground(c, c > 0 && row % 2 == 1 ? QBrush(QColor(244, 243, 234)) : QBrush());
    }
    item->setIcon(1, s->standardIcon(n.Exists ? QStyle::SP_FileIcon : QStyle::SP_MessageBoxWarning));
}

// Removing or moving one row changes the position of its siblings and with it their shading, so
// the whole tree is painted again. The std::function lets the lambda call itself.
void TfrmProjectList::PaintAll()
{
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* i) {
        Paint(ItemOf(i));
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c));
    };
    for (int i = 0; i < vst->topLevelItemCount(); ++i)
        walk(vst->topLevelItem(i));
}

// Sets the buttons for the given row; null means that no row is current. It must also be called
// where the current row changes without a signal.
void TfrmProjectList::UpdateButtons(QTreeWidgetItem* qi)
{
    TProjectListItem* item = ItemOf(qi);
    if (!item) {
        for (QPushButton* b : {btnOk, btnSetName, btnAdd, btnDel, btnUp, btnDn})
            b->setEnabled(false);
        // A new folder goes to the top level and needs no focused row, so this is the one action
        // left when nothing is focused.
        btnAddFolder->setEnabled(true);
        return;
    }
    const TProjectListNode& n = item->Node;
    if (n.Kind == 1) {
        // btnOk is tied straight to accept, so the path has to be in place as soon as the row is
        // focused. A missing file leaves the earlier path in ChosenPath, but btnOk is then
        // disabled.
        if (n.Exists)
            ChosenPath = n.Path;
        btnOk->setEnabled(n.Exists);
        btnAdd->setEnabled(true);
        btnDel->setEnabled(true);
        btnAddFolder->setEnabled(true);
        btnSetName->setEnabled(false);
        QTreeWidgetItem* parent = item->parent();
        const int row = parent ? parent->indexOfChild(item) : vst->indexOfTopLevelItem(item);
        const int count = parent ? parent->childCount() : vst->topLevelItemCount();
        // With three siblings, row 0 can only go down and row 2 only up, because 2 + 1 < 3 is
        // false.
        btnUp->setEnabled(row > 0);
        btnDn->setEnabled(row + 1 < count);
    } else {
        btnAdd->setEnabled(true);
        btnSetName->setEnabled(true);
        btnDel->setEnabled(true);
        btnAddFolder->setEnabled(true);
        btnOk->setEnabled(false);
        btnUp->setEnabled(false);
        btnDn->setEnabled(false);
    }
}

// Reports a failure itself and returns false. The change is not rolled back: it stays in the tree
// and the document, and a later successful save writes it too.
bool TfrmProjectList::SaveList()
{
    if (!FListReadable) {
        ShowError(ListPath() + " could not be read and is left as it is; the change is not saved");
        return false;
    }
    std::string why;
    if (!vqx::SaveXmlWhole(xml, ListPath().toStdString(), &why)) {
        ShowError(ListPath() + " cannot be written : " + QString::fromStdString(why));
        return false;
    }
    return true;
}

void TfrmProjectList::btnAddClick()
{
    // AddFiles needs a focused row to know where the files go, so the question is not even asked
    // without one.
    if (!vst->currentItem())
        return;
    const QString filter = FileFilter.isEmpty() ? "Veltrisan Project(*.dqp)|*.dqp" : FileFilter;
    AskOpenFileNames(Text(0), filter, [this](const QStringList& files) { AddFiles(files); });
}

// Adds a row and an element for each file, then saves once at the end. Paths are not compared with
// those already listed, so the same file can be added twice.
void TfrmProjectList::AddFiles(const QStringList& files)
{
    if (files.isEmpty())
        return;
    for (const QString& file : files) {
        // The focus is read again for each file, as the row just added becomes the current one.
        // With a folder focused and files a and b chosen, a goes into the folder, and b then finds
        // a focused and goes into the folder that holds a.
        TProjectListItem* focused = ItemOf(vst->currentItem());
        if (!focused)
            break;
        QTreeWidgetItem* target = nullptr;
        pugi::xml_node targetElement;
        if (focused->Node.Kind == 0) {
            target = focused;
            targetElement = focused->Node.Element;
        } else {
            // Next to a file means at the end of the same folder, not directly below the file. For
            // a top-level file the parent row is null, while the parent element is still the
            // "List" element.
            target = focused->parent();
            targetElement = focused->Node.Element.parent();
        }
        auto* item = target ? new TProjectListItem(target) : new TProjectListItem(vst);
        item->Node.Kind = 1;
        item->Node.Path = file;
        ReadHeader(item);
        pugi::xml_node e = targetElement.append_child("File");
        e.append_attribute("Path") = file.toUtf8().constData();
        e.append_attribute("type") = "1";
        // The next pass may ask this row for its element's parent, so the handle has to be stored
        // before the row becomes current.
        item->Node.Element = e;
        Paint(item);
        if (target)
            target->setExpanded(true);
        vst->setCurrentItem(item);
    }
    SaveList();
}

void TfrmProjectList::btnAddFolderClick()
{
    AskName(Text(2), Text(12), Text(10), Text(11), QString(), [this](const QString& name) { AddFolder(name); });
}

// The folder goes to the top level whatever row is focused, and the focus stays where it was.
// Equal names are accepted, since rows find their element by handle and not by name.
void TfrmProjectList::AddFolder(const QString& name)
{
    if (name.isEmpty())
        return;
    // FList is null only after a list that could not be read; leaving here avoids a row with no
    // element behind it.
    if (!FList)
        return;
    auto* item = new TProjectListItem(vst);
    item->Node.Kind = 0;
    item->Node.Name = name;
    pugi::xml_node e = FList.append_child(kFolderElement);
    e.append_attribute("type") = "0";
    e.append_attribute("Name") = name.toUtf8().constData();
    item->Node.Element = e;
    Paint(item);
    SaveList();
}

void TfrmProjectList::btnSetNameClick()
{
    // Only folders can be renamed here: the name of a file row comes from the project file itself.
    TProjectListItem* item = ItemOf(vst->currentItem());
    if (!item || item->Node.Kind != 0)
        return;
    AskName(Text(2), Text(12), Text(10), Text(11), item->Node.Name, [this, item](const QString& typed) {
        // The row is the one still focused; anything else went meanwhile.
        if (typed.isEmpty() || ItemOf(vst->currentItem()) != item)
            return;
        RenameFolder(item, typed);
    });
}

void TfrmProjectList::RenameFolder(TProjectListItem* item, const QString& typed)
{
    item->Node.Name = typed;
    // An older list's folder may have no "Name" yet: the rename gives it one.
    pugi::xml_attribute a = item->Node.Element.attribute("Name");
    if (!a)
        a = item->Node.Element.append_attribute("Name");
    a.set_value(typed.toUtf8().constData());
    Paint(item);
    SaveList();
}

void TfrmProjectList::btnDelClick()
{
    TProjectListItem* item = ItemOf(vst->currentItem());
    if (!item)
        return;
    // The row may have gone while the question was open, so the pointer is only compared with the
    // current row before it is used.
    AskConfirm(Text(14), Text(10), Text(11), [this, item](bool yes) {
        if (yes && ItemOf(vst->currentItem()) == item)
            DeleteItem(item);
    });
}

// Takes the row and its element out of the list; the project files on disk are not touched. For a
// folder, everything below it goes too, in the tree as well as in the document.
void TfrmProjectList::DeleteItem(TProjectListItem* item)
{
    QTreeWidgetItem* parent = item->parent();
    const int row = parent ? parent->indexOfChild(item) : vst->indexOfTopLevelItem(item);
    // The neighbour has to be found while the row still has a position. Deleting row 2 focuses row
    // 1 of the same parent; deleting row 0 leaves nothing focused, even inside a folder.
    QTreeWidgetItem* previous = row > 0 ? (parent ? parent->child(row - 1) : vst->topLevelItem(row - 1)) : nullptr;
    pugi::xml_node e = item->Node.Element;
    // The element must be removed before the row is deleted, although e is a copy of the handle
    // and not a part of the row.
    if (e)
        e.parent().remove_child(e);
    delete item;
    PaintAll();
    SaveList();
    btnOk->setEnabled(false);
    if (previous) {
        btnDel->setEnabled(true);
        vst->setCurrentItem(previous);
        vst->setFocus();
    } else {
        vst->setCurrentItem(nullptr);
        btnDel->setEnabled(false);
    }
}

void TfrmProjectList::Choose(QTreeWidgetItem* qi)
{
    // Reached by double click and by Enter on any row, so folders and missing files are turned
    // away here and the dialog stays open.
    TProjectListItem* item = ItemOf(qi);
    if (!item || item->Node.Kind != 1 || !item->Node.Exists)
        return;
    ChosenPath = item->Node.Path;
    accept();
}

// Moves a row by step places among its siblings, -1 up and 1 down; it never enters or leaves a
// folder. At either end nothing happens.
void TfrmProjectList::MoveFocused(int step)
{
    QList<QTreeWidgetItem*> sel = vst->selectedItems();
    QTreeWidgetItem* item = sel.isEmpty() ? vst->currentItem() : sel.first();
    if (!item)
        return;
    // Only the tree moves: the list file keeps its order until the next showing.
    QTreeWidgetItem* parent = item->parent();
    const int row = parent ? parent->indexOfChild(item) : vst->indexOfTopLevelItem(item);
    const int count = parent ? parent->childCount() : vst->topLevelItemCount();
    const int to = row + step;
    if (to < 0 || to >= count)
        return;
    const bool expanded = item->isExpanded();
    if (parent) {
        // The target needs no correction after the row is taken out: with A B C, moving A by 1
        // leaves B C, and inserting at 1 gives B A C.
        parent->takeChild(row);
        parent->insertChild(to, item);
    } else {
        vst->takeTopLevelItem(row);
        vst->insertTopLevelItem(to, item);
    }
    // A row taken out of the tree loses its open state, so it is put back here; the folders below
    // it are all opened, whatever they were before.
    item->setExpanded(expanded);
    std::function<void(QTreeWidgetItem*)> expand = [&](QTreeWidgetItem* i) {
        for (int c = 0; c < i->childCount(); ++c) {
            if (ItemOf(i->child(c))->Node.Kind == 0)
                i->child(c)->setExpanded(true);
            expand(i->child(c));
        }
    };
    expand(item);
    PaintAll();
    // Taking the row out moves the focus to another one, so it is set back; repeated Ctrl+Up then
    // keeps moving the same row.
    vst->setCurrentItem(item);
}

// Handled keys return true so that the tree does not act on them a second time; mouse presses are
// always passed on.
bool TfrmProjectList::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == vst && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->modifiers() & Qt::ControlModifier && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) {
            MoveFocused(k->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
        if (k->key() == Qt::Key_Delete) {
            btnDelClick();
            return true;
        }
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            Choose(vst->currentItem());
            return true;
        }
    }
    if (watched == vst->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        // A press below the last row would leave the old row current, so the focus is dropped by
        // hand. That is how the operator gets back to having nothing focused.
        if (!vst->itemAt(m->position().toPoint())) {
            vst->clearSelection();
            vst->setCurrentItem(nullptr);
            UpdateButtons(nullptr);
        }
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace vqx::app
