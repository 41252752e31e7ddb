#pragma once
// Second family: unit images of ten user positions and the boot image, written register by
// register through the unit's write request.
#include "IOList.h"
#include "PictureBox.h"
#include "PinzVqx.h"
#include "ZQ9Sequence.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace recorder {

class TfrmZQ9UserImage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZQ9UserImage(QWidget* parent = nullptr);

    void SetWriteRequest(const TIOWriteEvent& write);
    // The unit's master: each write waits as long as the unit may take for it.
    void SetMaster(const TPinzVqx* master) { m_sequence.SetMaster(master); }
    void SetFrameTime(const int* frameTimeMs) { m_sequence.SetFrameTime(frameTimeMs); }
    void SetStatePtr(const int* state) { m_state = state; }
    void SetRunFlagPtr(const uint8_t* running);
    // Language entries of the "ZQ9UserImage" section, by index.
    void SetLanguage(const std::vector<std::string>& texts);
    // The "ZQ9UserImage" section of the unit's language node.
    void SetLanguageNode(TXmlNode language);
    void UpdateButtons();

    // The loaders after their dialogs: false when the file holds no picture.
    bool LoadUnitPicture(int tag, const QString& path);
    bool LoadBootPicture(const QString& path);
    void ShowPage(int page);

    void btnDownloadClick();
    // Without the question (the button asks first).
    void Delete();

    TZQ9Sequence& Sequence() { return m_sequence; }
    QLabel* Message() const { return lbCompleted; }

private:
    QString Text(size_t entry, const QString& design) const;
    void SetBusy(bool busy);
    void SequenceEnded(bool ok, const QString& message);
    void btnDelClick();
    void OpenUnitPicture(int tag);
    void OpenBootPicture();
    void OpenFileWindow(const QString& filter, std::function<void(const QString&)> chosen);

    const int* m_state = nullptr;
    const uint8_t* m_running = nullptr;
    std::vector<std::string> m_texts;
    TZQ9Sequence m_sequence;

    QToolButton* btnUnitTab;
    QToolButton* btnBoot;
    QPushButton* btnDel;
    QPushButton* btnDownload;
    QStackedWidget* pgMain;
    QListWidget* lbxUnitPos;
    TPictureBox* imgUnit[3];
    QLabel* LMDLabel1;
    QLabel* Label3;
    QLabel* LabelUnit[3];
    QLabel* Label10;
    QLineEdit* edtBootFile;
    QToolButton* LMDSpeedButton4;
    TPictureBox* Image3;
    QLabel* Label6;
    QLabel* lbCompleted;
    QProgressBar* prgData;
    QLabel* LMDSimpleLabel1;
    QPushButton* btnOk;
};

}  // namespace recorder
