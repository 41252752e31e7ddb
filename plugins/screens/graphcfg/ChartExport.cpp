#include "ChartExport.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryFile>

namespace graphcfg {

namespace {
const char* const kFilters[] = {"PNG File(*.png)", "Bitmap File(*.bmp)", "JPEG File(*.jpg)", "PDF File(*.pdf)"};
const char* const kSuffixes[] = {"png", "bmp", "jpg", "pdf"};
}  // namespace

QStringList ImageFilters()
{
    QStringList list;
    for (const char* f : kFilters)
        list << QString::fromLatin1(f);
    return list;
}

TImageKind KindOfFilter(const QString& filter)
{
    const int i = int(ImageFilters().indexOf(filter));
    return i < 0 ? ikPng : TImageKind(i);
}

QString ForceExtension(const QString& path, TImageKind kind)
{
    const QFileInfo fi(path);
    const QString dir = fi.path() == "." && !path.startsWith("./") ? QString() : fi.path() + "/";
    return dir + fi.completeBaseName() + "." + kSuffixes[kind];
}

bool SaveChartImage(QCustomPlot* chart, const QString& path, TImageKind kind, QString* written)
{
    if (!chart || path.isEmpty())
        return false;
    const QString name = ForceExtension(path, kind);
    if (written)
        *written = name;
    chart->replot(QCustomPlot::rpImmediateRefresh);
    switch (kind) {
    case ikBmp: return chart->saveBmp(name);
    case ikJpeg: return chart->saveJpg(name);
    case ikPdf: return chart->savePdf(name);
    default: return chart->savePng(name);
    }
}

void CopyChartImage(QCustomPlot* chart)
{
    if (!chart)
        return;
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QApplication::clipboard()->setPixmap(chart->toPixmap());
}

bool CopyChartPdf(QCustomPlot* chart)
{
    if (!chart)
        return false;
    QTemporaryFile tmp(QDir::tempPath() + "/chartXXXXXX.pdf");
    if (!tmp.open())
        return false;
    tmp.close();
    if (!chart->savePdf(tmp.fileName()))
        return false;
    QFile f(tmp.fileName());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    auto* mime = new QMimeData;
    mime->setData("application/pdf", f.readAll());
    QApplication::clipboard()->setMimeData(mime);
    return true;
}

void SaveChartDialog(QCustomPlot* chart, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName("SaveDialog1");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(ImageFilters());
    // The chart is the context: a chart that went meanwhile gets no answer.
    QObject::connect(dialog, &QFileDialog::fileSelected, chart, [chart, dialog](const QString& file) {
        SaveChartImage(chart, file, KindOfFilter(dialog->selectedNameFilter()));
    });
    dialog->open();
}

}  // namespace graphcfg
