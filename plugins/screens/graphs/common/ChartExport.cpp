#include "ChartExport.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPdfWriter>

namespace screens {

namespace {
const char* const kBitmapFilter = "Bitmap File(*.bmp)";
const char* const kVectorFilter = "Vector Picture(*.pdf)";
}  // namespace

bool SaveChartToFile(QWidget* chart, const QString& fileName, bool bitmap)
{
    if (!chart || fileName.isEmpty())
        return false;
    QFileInfo fi(fileName);
    const QString base = fi.path() + "/" + fi.completeBaseName();
    if (bitmap)
        return chart->grab().save(base + ".bmp", "BMP");
    // A PDF page of the chart's size stands in for the metafile.
    QPdfWriter pdf(base + ".pdf");
    pdf.setPageSize(QPageSize(chart->size(), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(72);
    QPainter p;
    if (!p.begin(&pdf))
        return false;
    chart->render(&p);
    return p.end();
}

void ExportChart(QWidget* chart, int kind, QWidget* dialogParent)
{
    if (!chart)
        return;
    if (kind == ceFile) {
        auto* d = new QFileDialog(dialogParent, QString(), QString(), QString(kBitmapFilter) + ";;" + kVectorFilter);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setAcceptMode(QFileDialog::AcceptSave);
        // The chart is the context: a chart that went meanwhile gets no answer.
        QObject::connect(d, &QFileDialog::fileSelected, chart, [chart, d](const QString& name) {
            SaveChartToFile(chart, name, d->selectedNameFilter() != kVectorFilter);
        });
        d->open();
        return;
    }
    if (kind == ceClipboardBitmap) {
        QApplication::clipboard()->setPixmap(chart->grab());
        return;
    }
    // The vector copy: the chart as a PDF page, with a bitmap beside it for plain receivers.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setPageSize(QPageSize(chart->size(), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(72);
        QPainter p(&pdf);
        chart->render(&p);
    }
    auto* mime = new QMimeData;
    mime->setData("application/pdf", bytes);
    mime->setImageData(chart->grab().toImage());
    QApplication::clipboard()->setMimeData(mime);
}

}  // namespace screens
