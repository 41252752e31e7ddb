#pragma once
// Saving a chart as an image file and copying it to the clipboard.
#include <QString>
#include <QStringList>

class QCustomPlot;
class QWidget;

namespace graphcfg {

enum TImageKind { ikPng, ikBmp, ikJpeg, ikPdf };

// The save dialog's filters, in TImageKind order.
QStringList ImageFilters();
// The kind of a filter text of ImageFilters(); PNG for any other text.
TImageKind KindOfFilter(const QString& filter);
// The file name with the kind's extension in place of the one typed.
QString ForceExtension(const QString& path, TImageKind kind);
// Writes the chart under path with the kind's extension forced; the name written in *written.
bool SaveChartImage(QCustomPlot* chart, const QString& path, TImageKind kind, QString* written = nullptr);
// The chart as a picture on the clipboard.
void CopyChartImage(QCustomPlot* chart);
// The chart as PDF data ("application/pdf") on the clipboard, the vector form of the chart.
bool CopyChartPdf(QCustomPlot* chart);
// Opens the file window (filters of ImageFilters()) and returns; the chart is saved once a file
// was chosen.
void SaveChartDialog(QCustomPlot* chart, QWidget* parent);

}  // namespace graphcfg
