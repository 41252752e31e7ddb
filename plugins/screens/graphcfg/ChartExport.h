#pragma once
// Saving a chart as an image file and copying it to the clipboard. A QCustomPlot is written
// through its own export (vectors in PDF); any other chart widget as its picture.
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace graphcfg {

enum TImageKind { ikPng, ikBmp, ikJpeg, ikPdf };

// The chart menu's three export items, in menu order.
enum TChartExport { ceFile = 0, ceClipboardBitmap = 1, ceClipboardVector = 2 };

// The save dialog's filters, in TImageKind order.
QStringList ImageFilters();
// The kind of a filter text of ImageFilters(); PNG for any other text.
TImageKind KindOfFilter(const QString& filter);
// The file name with the kind's extension in place of the one typed.
QString ForceExtension(const QString& path, TImageKind kind);
// Writes the chart under path with the kind's extension forced; the name written in *written.
bool SaveChartImage(QWidget* chart, const QString& path, TImageKind kind, QString* written = nullptr);
// The chart as a picture on the clipboard.
void CopyChartImage(QWidget* chart);
// The chart as PDF data ("application/pdf") on the clipboard, its picture beside it for
// receivers that take no PDF.
bool CopyChartPdf(QWidget* chart);
// Opens the file window (filters of ImageFilters()) and returns; the chart is saved once a file
// was chosen.
void SaveChartDialog(QWidget* chart, QWidget* parent);
// One export item of the chart menu: the file window for ceFile, else the clipboard.
void ExportChart(QWidget* chart, int kind, QWidget* dialogParent);

// Style of the buttons on a screen's dark button bar: white text, red under the mouse (the
// hover panel of the style is light), a dark face while checked.
inline constexpr const char* kBarButtonStyle =
    "QToolButton{color:white;} QToolButton:hover{color:red;} QToolButton:checked{background:#404040;}";

// Builds the chart menu that button pops up (owned by owner, built-in captions) and answers it;
// items receive its three items in TChartExport order. Each item exports chart, then calls after.
QMenu* AttachExportMenu(QToolButton* button, QWidget* chart, QWidget* owner, const std::array<QAction**, 3>& items,
                        std::function<void()> after);

}  // namespace graphcfg
