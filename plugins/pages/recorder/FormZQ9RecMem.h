#pragma once
// Second family: the recorder's log files as a tree of three numbered folder levels, filled on
// demand, a file's information, and the download of a file into a folder of the computer.
#include "IOList.h"
#include "PinzVqx.h"
#include "UnitPages.h"
#include "ZQ9LogSession.h"

#include <QDialog>
#include <QTreeWidgetItem>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace recorder {

// One tree node's record.
struct TLinkZQ9 {
    int32_t Kind = 0;      // 0, 1, 2: folder of that level; 3: log file
    uint8_t Info = 0;      // 1 once the file's information was read
    std::string Name;      // a folder's number as decimal text, or the file's name (UTF-8)
    int32_t Size = 0;
    int32_t Channels = 0;
    std::string Start;
    std::string End;
    std::string NameBytes;  // a file's name as the recorder sent it, for selecting it again
};

class TZQ9Node : public QTreeWidgetItem {
public:
    explicit TZQ9Node(const TLinkZQ9& link) : QTreeWidgetItem(UserType), Link(link) {}
    TLinkZQ9 Link;
};

// The folder dialog: a drive box and a folder list.
class TfrmDataDir : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDataDir(QWidget* owner = nullptr);

    void SetTexts(const QString& caption, const QString& create, const QString& ok, const QString& cancel);
    // Shows the folder; false when it is no folder.
    bool SetFolder(const QString& path);
    QString Folder() const { return m_folder; }

private:
    void Fill();

    QString m_folder;
    QComboBox* DriveComboBox1;
    QLabel* lbFolder;
    QListWidget* DirectoryListBox1;
    QPushButton* Button1;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

class TfrmZQ9RecMem : public QDialog {
    Q_OBJECT
public:
    // replyTimeoutMs: the wait for one request until a master is set.
    explicit TfrmZQ9RecMem(QWidget* parent = nullptr, int replyTimeoutMs = 10000);
    ~TfrmZQ9RecMem() override;

    void SetWriteRequest(const TIOWriteEvent& write) { m_session.SetWriteRequest(write); }
    void SetReadRequest(const TPageReadRequest& read) { m_session.SetReadRequest(read); }
    // The unit's master: each request waits as long as the unit may take for it.
    void SetMaster(const TPinzVqx* master) { m_session.SetMaster(master); }
    void SetFrameTime(const int* frameTimeMs) { m_session.SetFrameTime(frameTimeMs); }
    void SetStatePtr(const int* state) { m_state = state; }
    void SetRunFlagPtr(const uint8_t* running);
    // Stores the unit and applies the "ZQ9RecMem" section of its language node.
    void SetDeviceUnit(void* unit, TXmlNode language);
    // Language entries by index; an entry the section lacks keeps the design text.
    void SetLanguage(const std::vector<std::string>& texts);
    void UpdateButtons();

    void btnMemInfoClick();
    // A press of any mouse button on a node.
    void vstMouseDown(QTreeWidgetItem* node);
    void PopupMenu1Popup();
    void miUploadLogFileClick();
    void LMDSpeedButton1Click();

    QTreeWidget* Tree() const { return vst; }
    TZQ9LogSession& Session() { return m_session; }
    QLabel* Message() const { return lbMessage; }
    QLineEdit* FolderEdit() const { return edtFolder; }
    QAction* DownloadAction() const { return miUploadLogFile; }
    // The folder dialog while it is open.
    TfrmDataDir* DataDir() const { return m_dataDir; }
    static std::string FormatThousands(int64_t n) { return recorder::FormatThousands(n); }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString Text(size_t entry, const QString& design) const;
    bool Blocked() const;
    bool StartSequence(TZQ9LogSequence sequence, QTreeWidgetItem* node, const TZQ9LogTarget& target);
    void EndSequence(bool ok, const QString& message);
    void ShowMessage(const QString& message);
    void RefreshNode(QTreeWidgetItem* node);
    void AddNode(const TLinkZQ9& link);
    void OnFolders(int level, const std::vector<int>& numbers);
    void OnFileName(const std::string& nameBytes);
    void OnFileInfo(const TZQ9FileInfo& info);
    void OnEnded(bool ok, const QString& message);
    void SaveDownload();
    void WriteDownload(const QString& folder);
    void OpenDataDir(std::function<void(bool accepted)> done);

    const int* m_state = nullptr;
    const uint8_t* m_running = nullptr;
    void* m_unit = nullptr;
    std::vector<std::string> m_texts;
    TZQ9LogSession m_session;
    QTreeWidgetItem* m_parentNode = nullptr;
    std::string m_fileName;
    TfrmDataDir* m_dataDir = nullptr;

    QPushButton* btnMemInfo;
    QPushButton* btnDataGet;
    QLabel* lbMaxAddress;
    QTreeWidget* vst;
    QProgressBar* prgData;
    QLabel* Label2;
    QLineEdit* edtFolder;
    QToolButton* LMDSpeedButton1;
    QLabel* lbMessage;
    QLabel* LMDSimpleLabel1;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QMenu* PopupMenu1;
    QAction* miUploadLogFile;
};

}  // namespace recorder
