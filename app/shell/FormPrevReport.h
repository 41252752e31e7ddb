#pragma once
// The print preview of the report: a tool bar with printer setup, print and exit over the
// page preview.
#include <QDialog>

class QAction;
class QPrintPreviewWidget;
class QPrinter;
class QTimer;

namespace vqx::app {

// The report: an A4 portrait page with 10 mm margins, the title "보고서" and a picture at the
// bottom right.
class TfrmReport : public QObject {
public:
    explicit TfrmReport(QObject* parent = nullptr) : QObject(parent) {}
    void Paint(QPrinter* printer) const;
};

class TfrmPrevReport : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPrevReport(QWidget* parent = nullptr);
    ~TfrmPrevReport() override;

    QPrinter* Printer() const { return FPrinter; }

    QAction* actSetPrinter = nullptr;
    QAction* actPrint = nullptr;
    QAction* actExit = nullptr;
    QPrintPreviewWidget* QRPreview1 = nullptr;
    QTimer* TimerPrev = nullptr;
    TfrmReport* Report = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QPrinter* FPrinter;
};

}  // namespace vqx::app
