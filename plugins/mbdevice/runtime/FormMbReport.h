#pragma once
// The Modbus memory map of a device's first description: one row per register row of group 0,
// drawn on A4 pages, previewed, printed, or saved as PDF, HTML or CSV.
#include "TTList.h"

#include <QDateTime>
#include <QDialog>
#include <QImage>

#include <string>
#include <vector>

class QAction;
class QComboBox;
class QPagedPaintDevice;
class QPrinter;
class QPrintPreviewWidget;

namespace mbdev {

class TDeviceBase;
class TDeviceXML;

inline constexpr const char* kReportTitle = "ModBus Memory Map Table";

struct TMapRow {
    int No = 0;
    int Reference = 0;  // the Modbus reference of the address (without the printed report's 1)
    int Address = 0;
    std::string Access;
    int Size = 0;
    std::string Parameter;
};

std::vector<TMapRow> MapRows(const TDeviceBase* device);
// "R", "W", "R/W" or empty, with "(bit n)" for a bit of a bit field.
std::string AccessText(int r, int w, int paramType, int bitIndex);
std::string MapCsvText(const TDeviceBase* device, const QDateTime& now);
std::string MapHtmlText(const TDeviceBase* device, const QDateTime& now);

// The report layout (never shown): fills and draws the pages.
class TfrmMbReport {
public:
    void SetDeviceEntry(TDeviceXML* entry);
    void SetDevice(TDeviceBase* device) { Device = device; }
    void SetIcon(const std::string& base64);
    // Draws every page on the device; answers the number of pages.
    int Render(QPagedPaintDevice* device, const QDateTime& now);
    // The number of pages the rows need.
    int PageCount() const;
    // The CSV, PDF and HTML files written whole over the file (SaveChosenFile): a failure keeps an
    // old file and, with an owner, is told to the operator.
    bool SaveCsv(const QString& path, const QDateTime& now, QWidget* owner = nullptr) const;
    bool SavePdf(const QString& path, const QDateTime& now, QWidget* owner = nullptr);
    bool SaveHtml(const QString& path, const QDateTime& now, QWidget* owner = nullptr) const;

    TDeviceXML* DeviceEntry = nullptr;
    TDeviceBase* Device = nullptr;
    QImage Icon64, Icon32;
};

// Modal preview of the report with save, printer setup, print and exit.
class TfrmPrevReport : public QDialog {
public:
    explicit TfrmPrevReport(QWidget* parent = nullptr);
    ~TfrmPrevReport() override;
    void SetTexts(const TTList<std::string>& texts);
    TfrmMbReport* Report() { return &FReport; }
    // Saves by filter position (1 PDF, 2 HTML, 3 CSV); the extension follows the filter.
    void SaveAs(const QString& name, int filter);
    void UpdatePage();
    QPrintPreviewWidget* Preview() const { return FPreview; }
    QAction* PageAction() const { return FPage; }
    QAction* PrintAction() const { return FPrint; }
    QComboBox* Printers() const { return FPrinters; }
    void NextPage(int step);

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnPreview();
    void Save();
    void Print();
    void SetPrinter();
    void Exit();
    TfrmMbReport FReport;
    QPrinter* FPrinter = nullptr;
    QPrintPreviewWidget* FPreview = nullptr;
    QAction* FSave = nullptr;
    QAction* FSetup = nullptr;
    QAction* FPrint = nullptr;
    QAction* FExit = nullptr;
    QAction* FPage = nullptr;
    QComboBox* FPrinters = nullptr;
    bool FCtrlDown = false;
    bool FExiting = false;
    bool FBuilt = false;
};

}  // namespace mbdev
