#pragma once
// Saving a screen's chart: to a picture file chosen by the operator, or to the clipboard.
#include <QString>

class QWidget;

namespace screens {

enum TChartExport { ceFile = 0, ceClipboardBitmap = 1, ceClipboardVector = 2 };

// Writes the widget's picture: ".bmp" when the bitmap filter is chosen, else a vector picture
// (".pdf" in place of the metafile). An empty file name does nothing; false when writing fails.
bool SaveChartToFile(QWidget* chart, const QString& fileName, bool bitmap);
// The file dialog of ceFile, then SaveChartToFile; the clipboard for the others.
void ExportChart(QWidget* chart, int kind, QWidget* dialogParent);

}  // namespace screens
