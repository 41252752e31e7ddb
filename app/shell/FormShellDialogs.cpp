/*
 * Implements four modal dialogs and the login settings behind one of them. The project,
 * configuration and login dialogs create their buttons through one helper, and the configuration
 * and login dialogs take translated captions from an indexed text table, falling back to the text
 * already shown. Login credentials are loaded from an ini file, copied into the login dialog and
 * compared there as a salted hash. The folder dialog keeps no result of its own and reads the
 * choice from the tree's current index. A caller should check the dialog result before using a
 * choice, because cancelling does not reset it.
 */
#include "FormShellDialogs.h"

#include "IniFile.h"

#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vqx::app {

namespace {

// Returns builtIn when index lies outside the table, so a short table is allowed: with Count 60,
// index 67 keeps the built-in text while index 54 is taken from the table. An entry that exists
// but is empty still replaces the text.
QString Entry(const TTList<std::string>& t, int index, const QString& builtIn)
{
    return index >= 0 && index < t.Count ? QString::fromStdString(t.Items[index]) : builtIn;
}

// Salt of the factory password.
constexpr const char* kFactorySalt = "b7e1c2d94f03a6e8";
constexpr const char* kFactoryPassword = "7093";

// Push buttons inside a QDialog are auto-default unless told otherwise, and Enter would then click
// one of them. Turning that off leaves Enter to the focused control or to the dialog's own event
// filter. The parent owns the returned button.
QPushButton* Button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// ---------------------------------------------------------------- new project

TfrmProjectNew::TfrmProjectNew(QWidget* parent) : QDialog(parent)
{
    setObjectName("TfrmProjectNew");
    setWindowTitle("New Project");
    auto* header = new QLabel("New Project", this);
    QFont f = header->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    header->setFont(f);
    LMDImageListBox1 = new QListWidget(this);
    LMDImageListBox1->setObjectName("LMDImageListBox1");
    LMDImageListBox1->setIconSize(QSize(32, 32));
    const QStyle::StandardPixmap icons[] = {QStyle::SP_FileIcon, QStyle::SP_FileDialogDetailedView};
    // The order here defines the meaning of Choice(), because the row number is stored directly:
    // row 0 is the empty project and row 1 the wizard. The icons array must keep the same order.
    const char* texts[] = {"빈 프로젝트", "프로젝트 마법사"};
    for (int i = 0; i < 2; ++i) {
        auto* item = new QListWidgetItem(style()->standardIcon(icons[i]), QString::fromUtf8(texts[i]));
        item->setSizeHint(QSize(-1, 70));
        LMDImageListBox1->addItem(item);
    }
    btnOk = Button(this, "btnOk", "확인");
    LMDButton2 = Button(this, "LMDButton2", "취소");
    // OK stays disabled until a row has been clicked, so it cannot accept while FChoice is still
    // -1.
    btnOk->setEnabled(false);
    connect(LMDImageListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        FChoice = LMDImageListBox1->row(item);
        btnOk->setEnabled(true);
    });
    // A double click picks and accepts in one step. It stores the row itself instead of relying on
    // the single-click handler having run before it.
    connect(LMDImageListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        FChoice = LMDImageListBox1->row(item);
        accept();
    });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton2, &QPushButton::clicked, this, &QDialog::reject);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(header);
    lay->addWidget(LMDImageListBox1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton2);
    lay->addLayout(buttons);
    resize(360, 260);
}

// ---------------------------------------------------------------- configuration

TfrmConfig::TfrmConfig(QWidget* parent) : QDialog(parent)
{
    setObjectName("TfrmConfig");
    setWindowTitle("환경설정");
    Label1 = new QLabel("프로젝트 파일 열때", this);
    cbxProjectOpen = new QComboBox(this);
    cbxProjectOpen->setObjectName("cbxProjectOpen");
    cbxProjectOpen->addItems({"없음", "연결하기", "실행하기", "로그"});
    cbxProjectOpen->setCurrentIndex(0);
    btnOk = Button(this, "btnOk", "확인");
    btnCancel = Button(this, "btnCancel", "취    소");
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(Label1);
    row->addWidget(cbxProjectOpen, 1);
    lay->addLayout(row);
    lay->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    lay->addLayout(buttons);
    resize(340, 130);
}

// Each lookup passes the control's present text as the fallback, so a missing entry leaves that
// control unchanged. Calling it again with another table replaces only the texts which that table
// holds.
void TfrmConfig::SetLocalText(const TTList<std::string>& t)
{
    btnOk->setText(Entry(t, 67, btnOk->text()));
    btnCancel->setText(Entry(t, 68, btnCancel->text()));
    Label1->setText(Entry(t, 71, Label1->text()));
    // Table indices in the order of the combo's items: item 0 takes entry 72, and items 1 to 3
    // take 23 to 25. Items are renamed in place, which keeps the current selection; a reordered
    // item list needs the same reordering here.
    const int entries[] = {72, 23, 24, 25};
    for (int i = 0; i < 4; ++i)
        cbxProjectOpen->setItemText(i, Entry(t, entries[i], cbxProjectOpen->itemText(i)));
}

// ---------------------------------------------------------------- login

TLoginSettings::TLoginSettings() : Salt(kFactorySalt), PasswordHash(HashOf(kFactorySalt, kFactoryPassword)) {}

// Hashes the salt directly followed by the password, with no separator, and returns 64 lowercase
// hex digits. Changing the order, the encoding or the letter case would make hashes already stored
// in an ini file stop matching.
std::string TLoginSettings::HashOf(const std::string& salt, const std::string& password)
{
    const QByteArray bytes = QByteArray::fromStdString(salt + password);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Both comparisons are exact and case-sensitive. The typed password is hashed with the stored
// Salt, so Salt and PasswordHash must always be replaced together.
bool TLoginSettings::Matches(const std::string& user, const std::string& password) const
{
    return user == User && HashOf(Salt, password) == PasswordHash;
}

// Fallbacks come from a freshly built object, not from the present members, so loading a file
// without these keys resets earlier values to the defaults.
void TLoginSettings::Load(const std::string& iniPath)
{
    const TLoginSettings defaults;
    TIniFile ini(iniPath);
    User = ini.ReadString("Login", "User", defaults.User);
    const std::string salt = ini.ReadString("Login", "PasswordSalt", "");
    const std::string hash = ini.ReadString("Login", "PasswordHash", "");
    // Salt and hash only count as a pair.
    if (salt.empty() || hash.empty()) {
        Salt = defaults.Salt;
        PasswordHash = defaults.PasswordHash;
    } else {
        Salt = salt;
        PasswordHash = hash;
    }
}

// The writes run in order and stop at the first failure, so a false result can leave the user name
// already written while the salt or hash is still the old one.
bool TLoginSettings::Save(const std::string& iniPath) const
{
    TIniFile ini(iniPath);
    return ini.WriteString("Login", "User", User) && ini.WriteString("Login", "PasswordSalt", Salt) &&
           ini.WriteString("Login", "PasswordHash", PasswordHash);
}

// The settings are copied into FSettings, so changes the caller makes to its own object afterwards
// do not affect an open dialog.
TfrmLogin::TfrmLogin(const TLoginSettings& settings, QWidget* parent) : QDialog(parent), FSettings(settings)
{
    setObjectName("TfrmLogin");
    setWindowTitle("로그인");
    setWindowFlag(Qt::FramelessWindowHint);
    auto* product = new QLabel("Veltrisan", this);
    QFont f = product->font();
    f.setPointSize(f.pointSize() + 8);
    f.setBold(true);
    product->setFont(f);
    auto* subtitle = new QLabel("Data acquisition and monitoring", this);
    auto* login = new QLabel("Login", this);
    Label1 = new QLabel("사용자 아이디", this);
    Label2 = new QLabel("사용자 비밀번호", this);
    MaskEdit1 = new QLineEdit(this);
    MaskEdit1->setObjectName("MaskEdit1");
    MaskEdit2 = new QLineEdit(this);
    MaskEdit2->setObjectName("MaskEdit2");
    MaskEdit2->setEchoMode(QLineEdit::Password);
    lblFailed = new QLabel(this);
    lblFailed->setObjectName("lblFailed");
    lblFailed->setStyleSheet("color: red");
    LMDButton2 = Button(this, "LMDButton2", "로그인");
    LMDButton1 = Button(this, "LMDButton1", "취    소");
    connect(LMDButton2, &QPushButton::clicked, this, &TfrmLogin::Login);
    connect(LMDButton1, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* e : {MaskEdit1, MaskEdit2})
        e->installEventFilter(this);
    // These labels act as the drag handles of the frameless window. lblFailed is left out, so
    // dragging does not start from the error text.
    for (QLabel* l : {product, subtitle, login, Label1, Label2})
        l->installEventFilter(this);

    auto* lay = new QGridLayout(this);
    lay->addWidget(product, 0, 0, 1, 2);
    lay->addWidget(subtitle, 1, 0, 1, 2);
    lay->addWidget(login, 2, 0, 1, 2);
    lay->addWidget(Label1, 3, 0);
    lay->addWidget(MaskEdit1, 3, 1);
    lay->addWidget(Label2, 4, 0);
    lay->addWidget(MaskEdit2, 4, 1);
    lay->addWidget(lblFailed, 5, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(LMDButton2);
    buttons->addWidget(LMDButton1);
    lay->addLayout(buttons, 6, 0, 1, 2);
    setStyleSheet("TfrmLogin { border: 1px solid gray; }");
    resize(380, 240);
}

void TfrmLogin::SetLocalText(const TTList<std::string>& t)
{
    Label1->setText(Entry(t, 54, Label1->text()));
    Label2->setText(Entry(t, 55, Label2->text()));
    LMDButton2->setText(Entry(t, 49, LMDButton2->text()));
    LMDButton1->setText(Entry(t, 52, LMDButton1->text()));
}

// On a mismatch the dialog stays open, keeps the user name, and empties and focuses the password
// field for another try. The message does not tell which of the two was wrong, and it stays
// visible until the dialog closes.
void TfrmLogin::Login()
{
    if (FSettings.Matches(MaskEdit1->text().toStdString(), MaskEdit2->text().toStdString())) {
        accept();
        return;
    }
    lblFailed->setText("User or password is wrong");
    MaskEdit2->clear();
    MaskEdit2->setFocus();
}

// Serves two kinds of watched widgets: the edits get focus colouring and Enter handling, the
// labels move the window. Everything except Enter is passed on, so normal editing still works.
bool TfrmLogin::eventFilter(QObject* watched, QEvent* e)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit) {
        if (e->type() == QEvent::FocusIn) {
            edit->setStyleSheet("background: yellow");
            // Queued so that it runs after the current event. When a mouse click gives the focus,
            // the press that follows places the cursor and would clear a selection made right
            // here.
            QMetaObject::invokeMethod(edit, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (e->type() == QEvent::FocusOut) {
            edit->setStyleSheet("background: white");
        } else if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Enter in the user field moves on to the password only if a user was typed; in
                // the password field it tries the login, even with an empty password.
                if (edit == MaskEdit1) {
                    if (!MaskEdit1->text().isEmpty())
                        MaskEdit2->setFocus();
                } else {
                    Login();
                }
                return true;
            }
        }
    } else if (qobject_cast<QLabel*>(watched)) {
        // The borderless window is dragged by its labels.
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            FDragging = true;
            // Remembers where inside the window the cursor grabbed it. A press at (500, 300) with
            // the frame at (400, 250) stores (100, 50); moving the cursor to (520, 310) then puts
            // the window at (420, 260).
            FDragOffset = static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - frameGeometry().topLeft();
        } else if (e->type() == QEvent::MouseMove && FDragging) {
            move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - FDragOffset);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            FDragging = false;
        }
    }
    return QDialog::eventFilter(watched, e);
}

TfrmDataDir::TfrmDataDir(QWidget* parent, const QString& start) : QDialog(parent)
{
    setObjectName("TfrmDataDir");
    setWindowTitle(QString::fromUtf8("데이터 폴더"));
    FModel = new QFileSystemModel(this);
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // The model reads the file system only once a root path is set. The view is given no root
    // index, so the tree still shows everything from the top and not just the start folder.
    FModel->setRootPath(QDir::rootPath());
    DirectoryListBox1 = new QTreeView(this);
    DirectoryListBox1->setObjectName("DirectoryListBox1");
    DirectoryListBox1->setModel(FModel);
    // Column 0 holds the name; the others, such as size and date, are hidden to leave a plain
    // folder tree.
    for (int c = 1; c < FModel->columnCount(); ++c)
        DirectoryListBox1->hideColumn(c);
    DirectoryListBox1->header()->hide();
    // The empty test is needed because QDir treats an empty path as the current directory, which
    // would pass exists(). An empty or missing start folder falls back to the home folder, and a
    // relative one is made absolute.
    const QString first = !start.isEmpty() && QDir(start).exists() ? QDir(start).absolutePath() : QDir::homePath();
    const QModelIndex at = FModel->index(first);
    // Setting the current index also makes Folder() return the start folder when OK is pressed
    // without selecting anything.
    DirectoryListBox1->setCurrentIndex(at);
    DirectoryListBox1->scrollTo(at);
    DirectoryListBox1->expand(at);

    btnCreate = new QPushButton(QString::fromUtf8("폴더 만들기"), this);
    btnCreate->setObjectName("btnCreate");
    btnCreate->hide();
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCreate);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(DirectoryListBox1, 1);
    lay->addLayout(buttons);
    resize(420, 460);
}

void TfrmDataDir::SetTexts(const QString& caption, const QString& ok, const QString& cancel, const QString& create)
{
    setWindowTitle(caption);
    btnOk->setText(ok);
    btnCancel->setText(cancel);
    btnCreate->setText(create);
}

// Follows the tree's current index at the time of the call, so it must be read while the dialog
// still exists. With no valid index the result is an empty string.
QString TfrmDataDir::Folder() const { return FModel->filePath(DirectoryListBox1->currentIndex()); }

}  // namespace vqx::app
