/*
 * Turns a chart widget into image or PDF bytes and sends them to a file or the clipboard. The menu
 * items end in ExportChart, which picks the file window or one of the two clipboard copies.
 * Picture makes the bitmaps and PdfBytes the PDF; both find out by cast whether the widget is a
 * TScreenChart or a QCustomPlot, and paint any other widget as it stands.
 */
#include "ChartExport.h"

#include "Formmsg.h"
#include "OpenForAnswer.h"
#include "SaveWhole.h"
#include "ScreenChart.h"
#include "Tracedaq.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryFile>
#include <QToolButton>

namespace graphcfg {

namespace {
// In TImageKind order, like kSuffixes: KindOfFilter casts the index found here straight to the
// kind, so index 3 is ikPdf. A new kind needs the same place in the enum and in both arrays.
const char* const kFilters[] = {"PNG File(*.png)", "Bitmap File(*.bmp)", "JPEG File(*.jpg)", "PDF File(*.pdf)"};
const char* const kSuffixes[] = {"png", "bmp", "jpg", "pdf"};
// Has no PDF entry: SaveChartImage must branch off ikPdf before it indexes this.
const char* const kFormats[] = {"PNG", "BMP", "JPG"};

// A PDF page of the widget's size; a plain widget is rendered as it paints, a screen's chart
// as vectors with its overlay.
bool WritePdf(QWidget* chart, QIODevice* device)
{
    if (auto* screen = qobject_cast<TScreenChart*>(chart))
        return screen->WritePdf(device);
    QPdfWriter pdf(device);
    pdf.setPageSize(QPageSize(chart->size(), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dpi one device unit is one point, so a widget 400 by 300 pixels fills a page of 400 by
    // 300 points without scaling.
    pdf.setResolution(72);
    QPainter p;
    if (!p.begin(&pdf))
        return false;
    chart->render(&p);
    return p.end();
}

// The chart's PDF bytes: QCustomPlot writes its vectors only into a file.
bool PdfBytes(QWidget* chart, QByteArray& bytes)
{
    auto* plot = qobject_cast<QCustomPlot*>(chart);
    // A TScreenChart goes on to WritePdf below, which lets it write its own PDF with the overlay.
    if (plot && !qobject_cast<TScreenChart*>(chart)) {
        QTemporaryFile tmp(QDir::tempPath() + "/chartXXXXXX.pdf");
        if (!tmp.open())
            return false;
        // Only the unique name is needed, as savePdf opens the file itself. The file stays on disk
        // until tmp is destroyed, which removes it on every return path.
        tmp.close();
        if (!plot->savePdf(tmp.fileName()))
            return false;
        QFile f(tmp.fileName());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        bytes = f.readAll();
        // The plot does not tell a short write (a full disk): a whole PDF ends with its end mark.
        return bytes.trimmed().endsWith("%%EOF");
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return WritePdf(chart, &buffer);
}

// The picture as shown; a QCustomPlot is replotted first so that pending data is in it, and a
// screen's chart brings its overlay.
QPixmap Picture(QWidget* chart)
{
    if (auto* screen = qobject_cast<TScreenChart*>(chart))
        return screen->Picture();
    if (auto* plot = qobject_cast<QCustomPlot*>(chart)) {
        plot->replot(QCustomPlot::rpImmediateRefresh);
        return plot->toPixmap();
    }
    return chart->grab();
}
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
    // QFileInfo gives "." as the path of a bare name: "a.png" stays without a directory, while a
    // typed "./a.png" keeps its "./".
    const QString dir = fi.path() == "." && !path.startsWith("./") ? QString() : fi.path() + "/";
    // completeBaseName cuts only the last suffix: "trend.v2.bmp" saved as ikPng becomes
    // "trend.v2.png".
    return dir + fi.completeBaseName() + "." + kSuffixes[kind];
}

bool SaveChartImage(QWidget* chart, const QString& path, TImageKind kind, QString* written)
{
    if (!chart || path.isEmpty())
        return false;
    const QString name = ForceExtension(path, kind);
    // Set before anything can fail, so that SaveChartDialog can name the file in its error
    // message.
    if (written)
        *written = name;
    // Made in memory, then written whole over the old file.
    QByteArray bytes;
    if (kind == ikPdf) {
        if (!PdfBytes(chart, bytes))
            return false;
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!Picture(chart).save(&buffer, kFormats[kind]))
            return false;
    }
    // The byte array's toStdString keeps zero bytes, so binary data passes through whole.
    return vqx::SaveWholeFile(name.toStdString(), bytes.toStdString());
}

void CopyChartImage(QWidget* chart)
{
    if (chart)
        QApplication::clipboard()->setPixmap(Picture(chart));
}

bool CopyChartPdf(QWidget* chart)
{
    QByteArray bytes;
    // On failure the clipboard keeps what it held.
    if (!chart || !PdfBytes(chart, bytes))
        return false;
    auto* mime = new QMimeData;
    mime->setData("application/pdf", bytes);
    mime->setImageData(Picture(chart).toImage());
    // The clipboard takes ownership of mime, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
    return true;
}

void SaveChartDialog(QWidget* chart, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName("SaveDialog1");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(ImageFilters());
    // The chart is the owner: a chart that went meanwhile gets no answer.
    OpenForAnswer(dialog, chart, [chart, dialog](int rc) {
        if (rc != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return;
        QString written;
        if (SaveChartImage(chart, dialog->selectedFiles().first(), KindOfFilter(dialog->selectedNameFilter()), &written))
            return;
        TRACE_PLACE("SaveChartDialog", "ChartExport");
        TraceMessage(2, "chart image not written : %s", written.toUtf8().constData());
        OpenMsgNotify("The image could not be written:\n" + written.toStdString(), "OK", chart);
    });
}

void ExportChart(QWidget* chart, int kind, QWidget* dialogParent)
{
    if (!chart)
        return;
    switch (kind) {
    case ceFile: SaveChartDialog(chart, dialogParent); break;
    case ceClipboardBitmap: CopyChartImage(chart); break;
    case ceClipboardVector: CopyChartPdf(chart); break;
    default: break;
    }
}

QMenu* AttachExportMenu(QToolButton* button, QWidget* chart, QWidget* owner, const std::array<QAction**, 3>& items,
                        std::function<void()> after)
{
    auto* menu = new QMenu(owner);
    const QString captions[3] = {QStringLiteral("파일로 저장"), QStringLiteral("클립보드에 저장(Bitmap)"),
                                 QStringLiteral("클립보드에 저장(MetaFile)")};
    // The enum values 0 to 2 index both captions and items, so the three must keep the same order.
    for (int kind = ceFile; kind <= ceClipboardVector; ++kind) {
        QAction* item = menu->addAction(captions[kind]);
        // With owner as the context, the connection goes when owner is destroyed.
        QObject::connect(item, &QAction::triggered, owner, [chart, owner, kind, after] {
            ExportChart(chart, kind, owner);
            // For ceFile this runs while the file window may still be open, since SaveChartDialog
            // returns without waiting for the answer.
            if (after)
                after();
        });
        *items[size_t(kind)] = item;
    }
    button->setMenu(menu);
    // A press opens the menu at once and does not trigger the button's own action.
    button->setPopupMode(QToolButton::InstantPopup);
    return menu;
}

}  // namespace graphcfg
