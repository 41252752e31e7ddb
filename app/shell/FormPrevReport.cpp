/*
 * Paints a one-page report and shows it in a maximised preview dialog that can print it or set up
 * its printer. The preview widget asks for the page through paintRequested, so screen and paper
 * are drawn by the same Paint. Showing the dialog starts a short one-shot timer that renders the
 * page and fits it to the window.
 */
#include "FormPrevReport.h"

#include "OpenForAnswer.h"

#include <QAction>
#include <QKeyEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace vqx::app {

void TfrmReport::Paint(QPrinter* printer) const
{
    QPainter p(printer);
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    // The painter's origin is already the corner of the printable area, so only the size is taken
    // from the page rectangle and its margin offset is dropped.
    const QRect area(0, 0, page.width(), page.height());
    QFont f = p.font();
    f.setPointSize(22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(area.left(), area.top(), area.width(), area.height() / 10), Qt::AlignCenter,
               QString::fromUtf8("보고서"));
    // The picture: the product's mark in the bottom right corner.
    const int side = area.width() / 8;
    const QRect mark(area.right() - side, area.bottom() - side, side, side);
    p.setPen(QPen(QColor(0, 90, 170), side / 20));
    p.setBrush(QColor(0, 120, 215, 60));
    p.drawEllipse(mark);
}

TfrmPrevReport::TfrmPrevReport(QWidget* parent) : QDialog(parent), FPrinter(new QPrinter(QPrinter::ScreenResolution))
{
    setObjectName("TfrmPrevReport");
    setWindowTitle(QString::fromUtf8("미리보기"));
    setMinimumSize(800, 600);
    setWindowState(Qt::WindowMaximized);
    FPrinter->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                        QPageLayout::Millimeter));
    Report = new TfrmReport(this);

    auto* bar = new QToolBar(this);
    actSetPrinter = bar->addAction(QString::fromUtf8("프린터 설정하기"));
    actSetPrinter->setObjectName("actSetPrinter");
    actPrint = bar->addAction(QString::fromUtf8("인쇄하기"));
    actPrint->setObjectName("actPrint");
    actExit = bar->addAction(QString::fromUtf8("나가기"));
    actExit->setObjectName("actExit");
    QRPreview1 = new QPrintPreviewWidget(FPrinter, this);
    QRPreview1->setObjectName("QRPreview1");
    QRPreview1->setZoomFactor(1.0);
    connect(QRPreview1, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) { Report->Paint(p); });
    TimerPrev = new QTimer(this);
    TimerPrev->setSingleShot(true);
    TimerPrev->setInterval(10);
    // The fit is worked out from the widget's size, so it waits until the dialog has been shown.
    connect(TimerPrev, &QTimer::timeout, this, [this] {
        QRPreview1->updatePreview();
        QRPreview1->fitInView();
    });
    connect(actPrint, &QAction::triggered, this, [this] { QRPreview1->print(); });
    connect(actSetPrinter, &QAction::triggered, this, [this] {
        auto* d = new QPrintDialog(FPrinter, this);
        OpenForAnswer(d, this, [this](int rc) {
            // Another printer or paper changes the page's metrics, so the page is painted again.
            if (rc == QDialog::Accepted)
                QRPreview1->updatePreview();
        });
    });
    connect(actExit, &QAction::triggered, this, &QDialog::accept);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(QRPreview1, 1);
}

TfrmPrevReport::~TfrmPrevReport()
{
    // The preview widget works on FPrinter by pointer and must go first; left to the parent, it
    // would be destroyed after the printer.
    delete QRPreview1;
    QRPreview1 = nullptr;
    delete FPrinter;
}

void TfrmPrevReport::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    TimerPrev->start();
}

void TfrmPrevReport::keyPressEvent(QKeyEvent* e)
{
    // QDialog would answer Escape with reject; here it ends like the exit action, with Accepted.
    if (e->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace vqx::app
