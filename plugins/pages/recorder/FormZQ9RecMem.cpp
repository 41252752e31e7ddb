/*
 * Shows a recorder's log memory as a tree of three folder levels with files below, and downloads
 * one file at a time into a chosen folder. A press on a node starts one session sequence through
 * StartSequence, which remembers the node and locks the tree. The session's signals then add
 * children to that node or fill in its file details, and OnEnded unlocks the tree or goes on to
 * save the download. Saving uses the folder typed in the window, or asks for one with the folder
 * dialog defined first here.
 */
#include "FormZQ9RecMem.h"

#include "Formmsg.h"
#include "OpenForAnswer.h"
#include "RecorderDialog.h"
#include "SaveWhole.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QShowEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace recorder {

namespace {

// The item type is the only guard of this cast: UserType has to mean TZQ9Node in this tree. Null
// and other items give null, so callers need just one test.
TLinkZQ9* LinkOf(QTreeWidgetItem* node)
{
    return node && node->type() == QTreeWidgetItem::UserType ? &static_cast<TZQ9Node*>(node)->Link : nullptr;
}

// A null node or one without a link gives 0, so the result of Up can be passed in unchecked.
int NumberOf(QTreeWidgetItem* node)
{
    const TLinkZQ9* link = LinkOf(node);
    return link ? FolderNumberOf(link->Name) : 0;
}

// Zero levels give the node itself; climbing past a top-level item gives null.
QTreeWidgetItem* Up(QTreeWidgetItem* node, int levels)
{
    for (int i = 0; node && i < levels; ++i)
        node = node->parent();
    return node;
}

}  // namespace

// --- folder dialog ------------------------------------------------------------------------

TfrmDataDir::TfrmDataDir(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmDataDir");
    setWindowTitle(QStringLiteral("데이터 폴더"));
    resize(320, 360);
    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setObjectName("DriveComboBox1");
    for (const QFileInfo& drive : QDir::drives())
        DriveComboBox1->addItem(drive.absoluteFilePath());
    lbFolder = new QLabel(this);
    lbFolder->setWordWrap(true);
    DirectoryListBox1 = new QListWidget(this);
    DirectoryListBox1->setObjectName("DirectoryListBox1");
    Button1 = new QPushButton(QStringLiteral("폴더 생성"), this);
    Button1->setObjectName("Button1");
    Button1->hide();
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DriveComboBox1);
    layout->addWidget(lbFolder);
    layout->addWidget(DirectoryListBox1, 1);
    layout->addLayout(buttons);

    // textActivated reports the user's choice only, so filling the box above does not change the
    // folder.
    connect(DriveComboBox1, &QComboBox::textActivated, this, [this](const QString& drive) { SetFolder(drive); });
    connect(DirectoryListBox1, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        SetFolder(QDir(m_folder).absoluteFilePath(item->text()));
    });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because SetFolder fills the label and the list, which must exist by then. It also
    // gives the dialog a starting folder for callers that set none.
    SetFolder(QDir::homePath());
}

void TfrmDataDir::SetTexts(const QString& caption, const QString& create, const QString& ok, const QString& cancel)
{
    setWindowTitle(caption);
    Button1->setText(create);
    btnOk->setText(ok);
    btnCancel->setText(cancel);
}

// A path that is empty or not a directory is refused, and the folder and list shown before stay as
// they are.
bool TfrmDataDir::SetFolder(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return false;
    // cleanPath resolves the ".." entry of the list: activating it in /a/b passes /a/b/.. in, and
    // /a is stored.
    m_folder = QDir::cleanPath(info.absoluteFilePath());
    Fill();
    return true;
}

void TfrmDataDir::Fill()
{
    lbFolder->setText(m_folder);
    DirectoryListBox1->clear();
    const QDir dir(m_folder);
    // The listing below filters out "..", so the way up is added by hand, and left out at a root,
    // which has no parent.
    if (!dir.isRoot())
        DirectoryListBox1->addItem("..");
    DirectoryListBox1->addItems(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase));
}

// --- window -------------------------------------------------------------------------------

TfrmZQ9RecMem::TfrmZQ9RecMem(QWidget* parent, int replyTimeoutMs)
    : QDialog(parent), m_session(this, replyTimeoutMs)
{
    setObjectName("frmZQ9RecMem");
    setWindowTitle("ZQ9 Record Memory Backup");
    setStyleSheet("QDialog { background: white; }");
    resize(789, 484);

    auto* top = new QHBoxLayout;
    btnMemInfo = new QPushButton("Memory Information", this);
    btnMemInfo->setObjectName("btnMemInfo");
    btnDataGet = new QPushButton("Data UpLoad", this);
    btnDataGet->setObjectName("btnDataGet");
    btnDataGet->hide();
    lbMaxAddress = new QLabel(this);
    lbMaxAddress->setObjectName("lbMaxAddress");
    // A QLabel has no clicked signal; eventFilter turns a mouse release on it into a press of
    // btnMemInfo.
    lbMaxAddress->installEventFilter(this);
    top->addWidget(btnMemInfo);
    top->addWidget(btnDataGet);
    top->addWidget(lbMaxAddress, 1);

    vst = new QTreeWidget(this);
    vst->setObjectName("vst");
    vst->setColumnCount(5);
    vst->setHeaderLabels({QStringLiteral("이름"), QStringLiteral("크기"), QStringLiteral("채널수"),
                          QStringLiteral("시작시간"), QStringLiteral("종료시간")});
    const int widths[5] = {350, 80, 80, 130, 130};
    for (int c = 0; c < 5; ++c)
        vst->setColumnWidth(c, widths[c]);
    vst->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    for (int c = 2; c < 5; ++c)
        vst->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    vst->setRootIsDecorated(true);
    vst->setAllColumnsShowFocus(true);
    // Grid lines; a style sheet on items must paint the selection itself.
    vst->setStyleSheet("QTreeView::item { border-right: 1px solid #e0e0e0; border-bottom: 1px solid #e0e0e0; }"
                       "QTreeView::item:selected { background: #3b84c4; color: white; }");
    vst->setContextMenuPolicy(Qt::CustomContextMenu);

    prgData = new QProgressBar(this);
    prgData->setObjectName("prgData");
    prgData->setValue(0);
    auto* folder = new QHBoxLayout;
    Label2 = new QLabel("Download Folder", this);
    Label2->setObjectName("Label2");
    edtFolder = new QLineEdit(this);
    edtFolder->setObjectName("edtFolder");
    LMDSpeedButton1 = new QToolButton(this);
    LMDSpeedButton1->setObjectName("LMDSpeedButton1");
    LMDSpeedButton1->setText("...");
    folder->addWidget(Label2);
    folder->addWidget(edtFolder, 1);
    folder->addWidget(LMDSpeedButton1);

    lbMessage = new QLabel(this);
    lbMessage->setObjectName("lbMessage");
    lbMessage->setWordWrap(true);
    lbMessage->setStyleSheet("color: red;");
    lbMessage->hide();

    const TOkCancelRow closing = OkCancelRow(this, QStringLiteral("연결상태에서만 실행 가능합니다."));
    LMDSimpleLabel1 = closing.Notice;
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(vst, 1);
    layout->addWidget(prgData);
    layout->addLayout(folder);
    layout->addWidget(lbMessage);
    layout->addLayout(closing.Row);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    miUploadLogFile = PopupMenu1->addAction("Download Log File");
    miUploadLogFile->setObjectName("miUploadLogFile");

    connect(btnMemInfo, &QPushButton::clicked, this, &TfrmZQ9RecMem::btnMemInfoClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(LMDSpeedButton1, &QToolButton::clicked, this, &TfrmZQ9RecMem::LMDSpeedButton1Click);
    connect(vst, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* node, int) { vstMouseDown(node); });
    // Expanding and collapsing refresh the node because its folder icon depends on that state.
    connect(vst, &QTreeWidget::itemExpanded, this, &TfrmZQ9RecMem::RefreshNode);
    connect(vst, &QTreeWidget::itemCollapsed, this, &TfrmZQ9RecMem::RefreshNode);
    connect(vst, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Runs before the menu appears, so that its action already matches the selection.
        PopupMenu1Popup();
        PopupMenu1->popup(vst->viewport()->mapToGlobal(at));
    });
    connect(miUploadLogFile, &QAction::triggered, this, &TfrmZQ9RecMem::miUploadLogFileClick);
    connect(&m_session, &TZQ9LogSession::Progress, this, [this](int step, int maximum) {
        // A maximum of 0 would switch the bar to its busy display, so it is raised to 1.
        // QProgressBar ignores a value outside its range, so the step is capped: step 7 of 5 shows
        // 5.
        prgData->setMaximum(std::max(maximum, 1));
        prgData->setValue(std::min(step, prgData->maximum()));
    });
    connect(&m_session, &TZQ9LogSession::FoldersListed, this, &TfrmZQ9RecMem::OnFolders);
    connect(&m_session, &TZQ9LogSession::FileListed, this, &TfrmZQ9RecMem::OnFileName);
    connect(&m_session, &TZQ9LogSession::FileInfoRead, this, &TfrmZQ9RecMem::OnFileInfo);
    connect(&m_session, &TZQ9LogSession::Ended, this, &TfrmZQ9RecMem::OnEnded);
    UpdateButtons();
}

TfrmZQ9RecMem::~TfrmZQ9RecMem()
{
    // Outcomes of a request still on its way find no session to reach.
    m_session.Stop();
    m_session.SetWriteRequest({});
    m_session.SetReadRequest({});
}

// Looks a text up by its position in the language section and falls back to the design text past
// its end. With three texts loaded, entries 0 to 2 come from the section and Text(14, "OK") gives
// "OK".
QString TfrmZQ9RecMem::Text(size_t entry, const QString& design) const
{
    return entry < m_texts.size() ? QString::fromStdString(m_texts[entry]) : design;
}

// The pointer is kept and read again at each Blocked call, so the flag must stay valid while the
// window uses it. The buttons follow the flag only when UpdateButtons runs.
void TfrmZQ9RecMem::SetRunFlagPtr(const uint8_t* running)
{
    m_running = running;
    UpdateButtons();
}

void TfrmZQ9RecMem::SetDeviceUnit(void* unit, TXmlNode language)
{
    m_unit = unit;
    std::vector<std::string> texts;
    // A node without text still adds an empty entry, which keeps the later texts at their
    // positions. A missing section gives no entries, and SetLanguage then leaves the design texts
    // in place.
    for (TXmlNode n = language.child("ZQ9RecMem").first_child(); n; n = n.next_sibling())
        texts.emplace_back(n.text().get());
    SetLanguage(texts);
}

void TfrmZQ9RecMem::SetLanguage(const std::vector<std::string>& texts)
{
    // Stored before the early return and kept afterwards, because OpenDataDir reads its own
    // entries from here each time it creates the dialog.
    m_texts = texts;
    if (m_texts.empty())
        return;
    setWindowTitle(Text(0, windowTitle()));
    btnMemInfo->setText(Text(1, btnMemInfo->text()));
    btnDataGet->setText(Text(2, btnDataGet->text()));
    Label2->setText(Text(3, Label2->text()));
    // The column captions are entries 7 to 11: column 0 takes entry 7 and column 4 takes entry 11.
    for (int c = 0; c < 5; ++c)
        vst->headerItem()->setText(c, Text(size_t(7 + c), vst->headerItem()->text(c)));
    btnOk->setText(Text(14, btnOk->text()));
    btnCancel->setText(Text(15, btnCancel->text()));
    LMDSimpleLabel1->setText(Text(16, LMDSimpleLabel1->text()));
}

// A missing state pointer counts as blocked, a missing run flag as not running. State 1 with flag
// 0 is free; state 1 with flag 1, or any other state, is blocked.
bool TfrmZQ9RecMem::Blocked() const { return !m_state || *m_state != 1 || (m_running && *m_running); }

void TfrmZQ9RecMem::UpdateButtons()
{
    const bool blocked = Blocked();
    LMDSimpleLabel1->setVisible(blocked);
    btnMemInfo->setEnabled(!blocked);
    if (blocked)
        btnDataGet->setEnabled(false);
    // OK stays disabled whether the window is blocked or not.
    btnOk->setEnabled(false);
}

void TfrmZQ9RecMem::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They must not clear the tree and list the root again.
    if (e->spontaneous())
        return;
    prgData->setValue(0);
    if (!Blocked())
        btnMemInfoClick();
}

bool TfrmZQ9RecMem::eventFilter(QObject* watched, QEvent* e)
{
    // The label follows the button's enabled state, since a release caught here does not pass
    // through the button. The event still goes on to the base class.
    if (watched == lbMaxAddress && e->type() == QEvent::MouseButtonRelease && btnMemInfo->isEnabled())
        btnMemInfoClick();
    return QDialog::eventFilter(watched, e);
}

// An empty message hides the label.
void TfrmZQ9RecMem::ShowMessage(const QString& message)
{
    lbMessage->setText(message);
    lbMessage->setVisible(!message.isEmpty());
}

// Starts one sequence for node, which is null for the root listing. Returns false when the session
// is busy or refuses to start; in the second case the tree is unlocked again, as no end will be
// reported to do it.
bool TfrmZQ9RecMem::StartSequence(TZQ9LogSequence sequence, QTreeWidgetItem* node, const TZQ9LogTarget& target)
{
    if (m_session.Running())
        return false;
    ShowMessage({});
    // Set before Start, because the result slots find their target only through this member. The
    // locked tree keeps the user from pressing another node meanwhile.
    m_parentNode = node;
    vst->setEnabled(false);
    if (!m_session.Start(sequence, target)) {
        vst->setEnabled(true);
        return false;
    }
    return true;
}

// Undoes the lock set by StartSequence. The message is shown only on failure. For a download this
// runs after the file was written or given up, not when the transfer ends.
void TfrmZQ9RecMem::EndSequence(bool ok, const QString& message)
{
    prgData->setValue(0);
    vst->setEnabled(true);
    vst->viewport()->update();
    if (!ok)
        ShowMessage(message);
}

void TfrmZQ9RecMem::btnMemInfoClick()
{
    // Must be checked before the tree is cleared: a running sequence still holds m_parentNode, and
    // clearing would delete that item under it.
    if (m_session.Running())
        return;
    // Listing the root again replaces what the tree showed.
    vst->clear();
    StartSequence(TZQ9LogSequence::ListRoot, nullptr, {});
}

// Kind selects the request: 0, 1 and 2 are the folder levels from the top, and 3 is a file. Each
// request names the whole path, so the numbers of the parent folders are gathered by climbing the
// tree.
void TfrmZQ9RecMem::vstMouseDown(QTreeWidgetItem* node)
{
    const TLinkZQ9* link = LinkOf(node);
    // A node with children has been listed already. A folder that came back empty has none, so
    // another press asks for it again.
    if (!link || node->childCount() > 0 || m_session.Running())
        return;
    TZQ9LogTarget target;
    switch (link->Kind) {
    case 0:
        target.Folder0 = NumberOf(node);
        StartSequence(TZQ9LogSequence::ListFolder1, node, target);
        break;
    case 1:
        target.Folder0 = NumberOf(Up(node, 1));
        target.Folder1 = NumberOf(node);
        StartSequence(TZQ9LogSequence::ListFolder2, node, target);
        break;
    case 2:
        target.Folder0 = NumberOf(Up(node, 2));
        target.Folder1 = NumberOf(Up(node, 1));
        target.Folder2 = NumberOf(node);
        StartSequence(TZQ9LogSequence::ListFiles, node, target);
        break;
    case 3:
        // Details that were read once are kept in the link, so a further press sends nothing.
        if (link->Info)
            break;
        m_fileName = link->Name;
        // For a file below the nodes 12, 3 and 45, one level up is 45 for Folder2, two levels up
        // is 3 for Folder1, and three levels up is 12 for Folder0.
        target.Folder2 = NumberOf(Up(node, 1));
        target.Folder1 = NumberOf(Up(node, 2));
        target.Folder0 = NumberOf(Up(node, 3));
        // The request carries the name in the recorder's own bytes; Name is the converted text for
        // display and for the local file.
        target.NameBytes = link->NameBytes;
        StartSequence(TZQ9LogSequence::GetFileInfo, node, target);
        break;
    default:
        break;
    }
}

void TfrmZQ9RecMem::PopupMenu1Popup()
{
    const QList<QTreeWidgetItem*> selected = vst->selectedItems();
    if (selected.isEmpty())
        return;
    // Several rows can be selected, but the first one decides, and it is also the one
    // miUploadLogFileClick downloads.
    const TLinkZQ9* link = LinkOf(selected.first());
    miUploadLogFile->setEnabled(link && link->Kind == 3);
}

void TfrmZQ9RecMem::miUploadLogFileClick()
{
    const QList<QTreeWidgetItem*> selected = vst->selectedItems();
    // The state is checked again here, because a sequence may have started while the menu was
    // open.
    if (selected.isEmpty() || m_session.Running())
        return;
    QTreeWidgetItem* node = selected.first();
    const TLinkZQ9* link = LinkOf(node);
    if (!link || link->Kind != 3)
        return;
    // The name becomes a file of the computer: it must not reach outside the chosen folder.
    if (!PlainFileName(link->Name)) {
        ShowMessage(tr("The recorder's file name \"%1\" is not a plain file name; nothing was downloaded.")
                        .arg(QString::fromStdString(link->Name)));
        return;
    }
    // Kept in the window for WriteDownload, which runs after the transfer and takes the name from
    // here, not from the tree.
    m_fileName = link->Name;
    TZQ9LogTarget target;
    target.Folder2 = NumberOf(Up(node, 1));
    target.Folder1 = NumberOf(Up(node, 2));
    target.Folder0 = NumberOf(Up(node, 3));
    target.NameBytes = link->NameBytes;
    StartSequence(TZQ9LogSequence::GetLogFile, node, target);
}

void TfrmZQ9RecMem::LMDSpeedButton1Click()
{
    // No follow-up is needed: the dialog's answer itself puts the folder into edtFolder.
    OpenDataDir({});
}

void TfrmZQ9RecMem::OpenDataDir(std::function<void(bool accepted)> done)
{
    if (m_dataDir)
        return;
    m_dataDir = new TfrmDataDir(this);
    // The dialog takes its texts from the section even when it is short or empty.
    m_dataDir->SetTexts(Text(4, QStringLiteral("데이터 폴더")), Text(5, QStringLiteral("폴더 생성")), Text(14, "OK"),
                        Text(15, "Cancel"));
    // Opens at the folder typed in the window if it exists; otherwise the dialog stays at the home
    // folder its constructor chose.
    const QString current = edtFolder->text();
    if (!current.isEmpty() && QFileInfo(current).isDir())
        m_dataDir->SetFolder(current);
    OpenKeptForAnswer(m_dataDir, this, [this, done = std::move(done)](int result) {
        const bool accepted = result == QDialog::Accepted;
        if (accepted)
            edtFolder->setText(m_dataDir->Folder());
        // The dialog is deleted later because its own answer is still being handled. The member is
        // cleared before done runs, so done may open a new dialog, and edtFolder already holds the
        // accepted folder by then.
        m_dataDir->deleteLater();
        m_dataDir = nullptr;
        if (done)
            done(accepted);
    });
}

// Rewrites the whole row from its link, so call it after each change to the link or to the
// expanded state. Size, channels and times stay blank for folders, and for files until OnFileInfo
// has set Info.
void TfrmZQ9RecMem::RefreshNode(QTreeWidgetItem* node)
{
    const TLinkZQ9* link = LinkOf(node);
    if (!link)
        return;
    node->setText(0, QString::fromStdString(link->Name));
    const bool file = link->Kind == 3;
    const bool shown = file && link->Info;
    node->setText(1, shown ? QString::fromStdString(FormatThousands(link->Size)) : QString());
    node->setText(2, shown ? QString::number(link->Channels) : QString());
    node->setText(3, shown ? QString::fromStdString(link->Start) : QString());
    node->setText(4, shown ? QString::fromStdString(link->End) : QString());
    node->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    for (int c = 2; c < 5; ++c)
        node->setTextAlignment(c, Qt::AlignCenter);
    const QStyle::StandardPixmap icon = file               ? QStyle::SP_FileIcon
                                        : node->isExpanded() ? QStyle::SP_DirOpenIcon
                                                             : QStyle::SP_DirClosedIcon;
    node->setIcon(0, style()->standardIcon(icon));
}

void TfrmZQ9RecMem::AddNode(const TLinkZQ9& link)
{
    // The parent item or the tree takes ownership of the node when it is added.
    auto* node = new TZQ9Node(link);
    if (m_parentNode)
        m_parentNode->addChild(node);
    else
        vst->addTopLevelItem(node);
    RefreshNode(node);
    if (m_parentNode)
        m_parentNode->setExpanded(true);
}

void TfrmZQ9RecMem::OnFolders(int level, const std::vector<int>& numbers)
{
    for (const int n : numbers) {
        TLinkZQ9 link;
        // The level becomes the Kind that vstMouseDown switches on, so both must count alike.
        // Numbers 3 and 12 at level 1 become the nodes "3" and "12" under the pressed node, and a
        // press on either asks for ListFolder2.
        link.Kind = level;
        link.Name = std::to_string(n);
        AddNode(link);
    }
}

void TfrmZQ9RecMem::OnFileName(const std::string& nameBytes)
{
    TLinkZQ9 link;
    link.Kind = 3;
    // Both forms are kept: the raw bytes to ask the recorder for this file, the UTF-8 text to show
    // and save it.
    link.NameBytes = nameBytes;
    link.Name = NameToUtf8(nameBytes);
    AddNode(link);
}

void TfrmZQ9RecMem::OnFileInfo(const TZQ9FileInfo& info)
{
    // For this sequence m_parentNode is the pressed file itself, not a parent of new nodes.
    TLinkZQ9* link = LinkOf(m_parentNode);
    if (!link)
        return;
    link->Size = info.Size;
    link->Channels = info.Channels;
    link->Start = info.Start;
    link->End = info.End;
    // Marks the fields above as valid: RefreshNode shows them from now on, and vstMouseDown stops
    // asking for them.
    link->Info = 1;
    RefreshNode(m_parentNode);
}

void TfrmZQ9RecMem::OnEnded(bool ok, const QString& message)
{
    // Only a download that succeeded and has content is saved. Other outcomes, an empty file
    // included, end here without writing anything.
    if (ok && m_session.LastSequence() == TZQ9LogSequence::GetLogFile && m_session.Total() > 0) {
        SaveDownload();
        return;
    }
    EndSequence(ok, message);
}

void TfrmZQ9RecMem::SaveDownload()
{
    prgData->setValue(0);
    const QString folder = edtFolder->text();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        WriteDownload(folder);
        return;
    }
    // Without a usable folder the operator is asked, and the call returns at once; the tree stays
    // locked until the answer. Cancelling is no error, so the sequence ends without a message and
    // without a file.
    OpenDataDir([this](bool accepted) {
        const QString chosen = edtFolder->text();
        if (accepted && !chosen.isEmpty() && QFileInfo(chosen).isDir())
            WriteDownload(chosen);
        else
            EndSequence(true, {});
    });
}

void TfrmZQ9RecMem::WriteDownload(const QString& folder)
{
    const QString name = QString::fromStdString(m_fileName);
    const QDir dir(folder);
    const QString path = dir.absoluteFilePath(name);
    // The name came from the recorder, so it is checked again right before writing, together with
    // the folder it leads to. In /data, a name like sub/x.csv would lead to /data/sub, which
    // differs from /data and is refused.
    if (!PlainFileName(m_fileName) || QFileInfo(path).absolutePath() != dir.absolutePath()) {
        EndSequence(false, tr("The recorder's file name \"%1\" is not a plain file name; nothing was written.").arg(name));
        return;
    }
    // The recorder's data window fills the last block past the file's end; the file is the
    // size it reported.
    const std::vector<uint8_t>& bytes = m_session.FileData();
    // With 1000 bytes reported and 1024 received, 1000 are written. Taking the smaller number also
    // keeps the copy below from reading past the buffer.
    const qint64 size = std::min<qint64>(m_session.Total(), qint64(bytes.size()));
    // A failed write leaves no file under the name, and an earlier one as it was.
    std::string why;
    // The length is passed explicitly, so zero bytes inside the data are written like any others.
    if (!vqx::SaveWholeFile(path.toStdString(), std::string(reinterpret_cast<const char*>(bytes.data()), size_t(size)), &why)) {
        EndSequence(false, tr("The file %1 could not be written: %2").arg(path, QString::fromStdString(why)));
        return;
    }
    // The tree is unlocked before the box appears. open() returns at once and nothing here keeps
    // the box, so WA_DeleteOnClose has it delete itself.
    EndSequence(true, {});
    auto* box = new TfrmMsg(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->SetCaptions({}, "Ok");
    box->SetButtons(0, 0);
    box->SetMessage("Download Completed", true);
    box->open();
}

}  // namespace recorder
