#pragma once
// Small modal windows of the main program: the new-project choice, the configuration dialog and
// the login dialog. Each is made by its caller around one showing.
#include "TTList.h"

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeView;
class QFileSystemModel;

namespace vqx::app {

// Empty project or project wizard.
class TfrmProjectNew : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProjectNew(QWidget* parent = nullptr);
    // -1 none, 0 empty project, 1 project wizard.
    int Choice() const { return FChoice; }

    QListWidget* LMDImageListBox1 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* LMDButton2 = nullptr;

private:
    int FChoice = -1;
};

class TfrmConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConfig(QWidget* parent = nullptr);
    void SetLocalText(const TTList<std::string>& mainTable);
    void SetData(void* pointer) { FData = pointer; }
    void* Data() const { return FData; }

    QLabel* Label1 = nullptr;
    QComboBox* cbxProjectOpen = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void* FData = nullptr;
};

// The login's user and password, kept in section "Login" of "config.ini"; the password only as
// a salted hash.
struct TLoginSettings {
    std::string User = "admin";
    std::string Salt;
    std::string PasswordHash;  // hex SHA-256 of salt + password

    TLoginSettings();
    static std::string HashOf(const std::string& salt, const std::string& password);
    bool Matches(const std::string& user, const std::string& password) const;
    // Missing keys keep the defaults: user "admin" and the hash of the factory password.
    void Load(const std::string& iniPath);
    bool Save(const std::string& iniPath) const;
};

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(const TLoginSettings& settings, QWidget* parent = nullptr);
    void SetLocalText(const TTList<std::string>& mainTable);
    // Closes with OK only when user and password match the settings.
    void Login();

    QLineEdit* MaskEdit1 = nullptr;
    QLineEdit* MaskEdit2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lblFailed = nullptr;
    QPushButton* LMDButton2 = nullptr;
    QPushButton* LMDButton1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TLoginSettings FSettings;
    QPoint FDragOffset;
    bool FDragging = false;
};

// The data-folder choice of the project panel: a folder tree starting at the present folder.
class TfrmDataDir : public QDialog {
    Q_OBJECT
public:
    TfrmDataDir(QWidget* parent, const QString& start);
    // Caption, OK, Cancel and the (hidden) create-folder button.
    void SetTexts(const QString& caption, const QString& ok, const QString& cancel, const QString& create);
    // The folder selected in the tree.
    QString Folder() const;

    QTreeView* DirectoryListBox1 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnCreate = nullptr;

private:
    QFileSystemModel* FModel = nullptr;
};

}  // namespace vqx::app
