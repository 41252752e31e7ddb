#pragma once
// First family: logo, unit glyphs and boot image, sent as raw frames on the port below the
// Modbus master.
#include "PictureBox.h"
#include "ZT8Exchange.h"
#include "ZT8UnitCatalogue.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QGroupBox;

namespace recorder {

class TfrmZT8UserImage : public QDialog {
    Q_OBJECT
public:
    enum TPage { pgLogo = 0, pgUnit = 1, pgBoot = 2 };

    explicit TfrmZT8UserImage(QWidget* parent = nullptr);

    // The Modbus master; its parent, the port, carries the frames. Its "Timeout" row bounds
    // every wait for a reply.
    void SetParentPinz(TPinzVqx* master);
    // The unit's slave address (-1: not known, no exchange is offered), its running flag and its
    // parameter-reading flag (no exchange while either is set).
    void SetUnit(int address, const uint8_t* running, const bool* reading = nullptr);
    void SetLanguage(const std::vector<std::string>& texts);
    // The "ZT8UserImage" section of the unit's language node.
    void SetLanguageNode(TXmlNode language);
    void UpdateButtons();

    void ShowPage(int page);
    bool LoadLogo(const QString& path);
    bool LoadBoot(const QString& path);
    bool LoadGlyph(const QString& path);
    void ChooseClass(int index);
    void ChooseUnit(int index);
    void ChooseSavePos(int index);
    void btnUnitSaveClick();
    // Without the question the unit page asks first.
    void Init();
    void btnDownloadClick();

    TZT8Exchange* Exchange() const { return m_exchange.get(); }
    const TUserUnitList& UserUnits() const { return m_units; }
    int CurrentUnit() const { return m_current; }
    QLabel* Message() const { return lbCompleted; }
    TPictureBox* Picture(int page) const { return page == pgLogo ? Image1 : page == pgUnit ? Image2 : Image3; }

private:
    QString Text(size_t entry, const QString& design) const;
    void SetBusy(bool busy);
    void ShowMessage(const QString& text, bool error);
    void ExchangeEnded(int kind, bool ok, const QString& message);
    void btnInitClick();
    std::optional<uint16_t> AccessCode();
    void DetachGlyphLoader();
    void OpenPicture(int page);

    TPinzVqx* m_master = nullptr;
    int m_address = -1;
    const uint8_t* m_running = nullptr;
    const bool* m_reading = nullptr;
    std::unique_ptr<TZT8Exchange> m_exchange;
    std::vector<std::string> m_texts;
    TUserUnitList m_units;
    int m_current = -1;
    QTimer TimerOkMsg;

    QToolButton* btnLogoTab;
    QToolButton* btnUnitTab;
    QToolButton* btnBoot;
    QPushButton* btnInit;
    QPushButton* btnDownload;
    QStackedWidget* pgMain;
    QLabel* lbLogoFile;
    QLineEdit* edtLogoFile;
    QToolButton* btnLogoFileOpen;
    QGroupBox* Panel3;
    TPictureBox* Image1;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label8;
    QListWidget* lbxUnitClass;
    QListWidget* lbxUnit;
    QLineEdit* edtSavePos;
    QListWidget* lbxSavePos;
    QLineEdit* edtClass;
    QLineEdit* edtUnit;
    QLineEdit* edtCode;
    QGroupBox* Panel8;
    TPictureBox* Image2;
    QPushButton* btnUnitSave;
    QPushButton* LMDSpeedButton2;
    QPushButton* LMDSpeedButton3;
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
