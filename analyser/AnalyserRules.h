#pragma once
// The analyser's rules that need no window: the choice of reader, the tiling grid, the monitor
// placement, the graph's time window and the sheet's exports.
#include "MakeDateTime.h"

#include <QRect>
#include <QString>

#include <string>
#include <vector>

namespace vqx::analyser {

enum TOpenKind { okNone, okCsv, okDataFile, okRecorder };
// Reader by the lower-cased extension: ".csv", ".ddf", ".zqd"; anything else none.
TOpenKind OpenKindOf(const QString& path);

// Row lengths of the horizontal tiling of n windows (columns of the vertical one).
std::vector<int> TileGroups(int n);
// Rectangles of n windows tiled in a workspace of that size, in window-list order.
std::vector<QRect> TileHorizontal(int n, int width, int height);
std::vector<QRect> TileVertical(int n, int width, int height);

// The main window's rectangle for the stored monitor number. Without a task bar the bar's
// monitor is 0, which gets the primary work area like a single monitor does.
QRect PlaceOnMonitor(int stored, const std::vector<QRect>& screens, const QRect& primaryWorkArea);

// --- graph time window --------------------------------------------------------------------

// The date-time plus a span, whole seconds: milliseconds of the date-time are dropped.
TDateTime AddSpan(TDateTime t, int hours, int minutes, int seconds);
// Whole seconds from the span end to the data end.
int ScrollRange(TDateTime spanEnd, TDateTime dataEnd);
// Start of the window shown at scroll position p (seconds) from the data start.
TDateTime WindowStartAt(TDateTime dataStart, int p, int timeType);

struct TSpan {
    int Hours = 0, Minutes = 1, Seconds = 0;
};
// One wheel step of the span by time type (0, 1 minutes; 2, 3 seconds; 4 nothing).
void StepSpan(TSpan& span, int timeType, bool up);
// One wheel step of the Y maximum: up adds 1; down subtracts 1 while it stays above yMin.
double StepYMax(double yMax, double yMin, bool up);

// Vertical placement of the analog area and the digital bands, in percent of the chart height
// from its top.
struct TBandLayout {
    double AnalogEnd = 100;
    std::vector<std::pair<double, double>> Bands;  // start and end of each digital band
};
TBandLayout DigitalBands(int share, int count);

// Date-time format of the graph's time types ("." in place of ":").
const char* GraphTimeFormat(int timeType);
// A format of "dd", "hh", "nn", "ss", "zzz" as a Qt date-time format.
QString QtDateTimeFormat(const std::string& format);

// --- sheet --------------------------------------------------------------------------------

// The six time formats of the spreadsheet.
const char* SpreadTimeFormat(int index);

// The column under x: the first whose right edge, counted from the sheet's left edge and moved
// by the horizontal scroll offset, lies right of x; -1 when none.
int ColumnAtX(const std::vector<int>& widths, int x, int scrollOffset);

using TSheet = std::vector<std::vector<std::string>>;  // first row: the header captions
std::string SheetToText(const TSheet& sheet, char separator);
// Comma-separated; cells with a comma, a quote or a line break are quoted, quotes doubled.
std::string SheetToCSV(const TSheet& sheet);
std::string SheetToHTML(const TSheet& sheet);
std::string SheetToRTF(const TSheet& sheet);

}  // namespace vqx::analyser
