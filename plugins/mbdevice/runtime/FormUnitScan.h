#pragma once
// The unit scan window of a device entry: the address range and retries of the first
// description's scan settings, the scan under way and two result lists (recognised units, with
// a check box each, and other units that answered).
#include "ScanCore.h"

#include "TTList.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class TWzTrace;

namespace mbdev {

class TMbmCommProc;

// Runs a scan window, modal, without a nested loop (open() by default); tests replace it.
using TScanDialogRunner = std::function<void(QDialog& dialog)>;
TScanDialogRunner& ScanDialogRunner();

class TfrmUnitScan : public QDialog {
public:
    explicit TfrmUnitScan(QWidget* parent = nullptr, bool autoScan = false);
    ~TfrmUnitScan() override;

    void SetTexts(TTList<std::string>* texts);
    void SetCommProc(TMbmCommProc* proc) { CommProc = proc; }
    void SetDevice(TDeviceXML* entry);
    TWzTrace* Trace = nullptr;

    // The start button's click: starts when pressed down, else stops.
    void btnScanStartClick();
    void LMDButton2Click();
    // The ticked rows of the recognised units, in list order.
    std::vector<TLinkDataModel> CheckedRows() const;
    const std::vector<TLinkDataModel>& Recognised() const { return FRows; }
    const std::vector<TLinkDataModel>& Others() const { return FOthers; }
    TUnitScanner* Scanner() const { return FScanner.get(); }

    TDeviceXML* Entry = nullptr;
    TMbmCommProc* CommProc = nullptr;
    TTList<std::string>* Texts = nullptr;

    QComboBox* cbxStart = nullptr;
    QComboBox* cbxEnd = nullptr;
    QComboBox* cbxReTryNum = nullptr;
    QPushButton* btnScanStart = nullptr;
    QProgressBar* prgScan = nullptr;
    QLabel* lbScanAddr = nullptr;
    QLabel* lbRetryStatus = nullptr;
    QLabel* lbScanedUnit = nullptr;
    QLabel* lbScanedUnit2 = nullptr;
    QLabel* lbPort = nullptr;
    QTreeWidget* vst = nullptr;
    QTreeWidget* vst2 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* LMDButton2 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void FormShow();
    void ShowScanProgress(int address);
    void ScanFinished();
    void StopScan();
    void AddRow(const TLinkDataModel& row, bool recognised);
    void cbxChange();
    QString Text(int index, const QString& fallback) const;

    bool FAuto;
    bool FShown = false;
    std::unique_ptr<TUnitScanner> FScanner;
    std::vector<TLinkDataModel> FRows, FOthers;
    QLabel* FLabels[6] = {};
};

// The automatic scan: recognition by the first description only, nothing is added.
class TfrmAutoScan : public TfrmUnitScan {
public:
    explicit TfrmAutoScan(QWidget* parent = nullptr);
    void SetTexts(TTList<std::string>* texts);
    void SetDevice(TDeviceXML* entry);
};

}  // namespace mbdev
