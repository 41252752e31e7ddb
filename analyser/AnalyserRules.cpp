/*
 * Holds the calculations behind the analyser's windows, graphs and sheets, as functions that take
 * plain values and keep no state. Window tiling goes from a near-square grid to group sizes and
 * then to rectangles. Time scrolling measures the hidden part of the data in whole seconds and
 * turns a scroll position back into a start time, with AddSpan doing the date arithmetic. The
 * remaining functions choose time formats, lay out digital bands, find a column under the mouse
 * and write a sheet as text, CSV, HTML or RTF.
 */
#include "AnalyserRules.h"

#include "MarkupText.h"

#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vqx::analyser {

// Goes by the name alone, without looking into the file. Case is ignored and just the part after
// the last dot counts, so "a.ddf.csv" is a CSV file.
TOpenKind OpenKindOf(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == "csv")
        return okCsv;
    if (ext == "ddf")
        return okDataFile;
    if (ext == "zqd")
        return okRecorder;
    return okNone;
}

namespace {
// Groups (rows or columns) and their lengths: g groups of at most per windows.
void TileGrid(int n, bool rowsFirst, int& per, int& groups)
{
    // Grows the two sides in turn until n fits, so they differ by at most one. For n = 5 with rows
    // first: 1×1, 2 rows, 2 columns, 3 rows, which gives 3 groups of up to 2.
    int c = 1, r = 1;
    while (c * r < n) {
        if (c == r)
            (rowsFirst ? r : c) += 1;
        else
            (rowsFirst ? c : r) += 1;
    }
    per = rowsFirst ? c : r;
    groups = rowsFirst ? r : c;
}
}  // namespace

std::vector<int> TileGroups(int n)
{
    if (n <= 0)
        return {};
    int per = 1, groups = 1;
    TileGrid(n, true, per, groups);
    // Free places in the grid, fewer than there are groups, so taking one window from each of the
    // last d groups is enough. Five windows leave 1 place free and give {2, 2, 1}.
    const int d = per * groups - n;
    std::vector<int> out;
    for (int g = 0; g < groups; ++g)
        out.push_back(g < groups - d ? per : per - 1);
    return out;
}

// Each row divides the full width by its own count, so a shorter row gets wider windows. Three
// windows in 805×605 give two of 400×300 above one of 800×300.
std::vector<QRect> TileHorizontal(int n, int width, int height)
{
    std::vector<QRect> out;
    const std::vector<int> rows = TileGroups(n);
    if (rows.empty())
        return out;
    const int h = (height - 5) / int(rows.size());
    for (size_t row = 0; row < rows.size(); ++row) {
        const int w = (width - 5) / rows[row];
        for (int col = 0; col < rows[row]; ++col)
            out.emplace_back(col * w, int(row) * h, w, h);
    }
    return out;
}

// Same groups as TileHorizontal, taken as columns: a column with fewer windows makes them taller.
std::vector<QRect> TileVertical(int n, int width, int height)
{
    std::vector<QRect> out;
    const std::vector<int> cols = TileGroups(n);
    if (cols.empty())
        return out;
    const int w = (width - 5) / int(cols.size());
    for (size_t col = 0; col < cols.size(); ++col) {
        const int h = (height - 5) / cols[col];
        for (int row = 0; row < cols[col]; ++row)
            out.emplace_back(int(col) * w, row * h, w, h);
    }
    return out;
}

// An index the present screen list does not contain falls back to the primary work area, so a
// window is not placed on a monitor that is gone. Index 0 gets the work area as well, not the full
// screen rectangle.
QRect PlaceOnMonitor(int stored, const std::vector<QRect>& screens, const QRect& primaryWorkArea)
{
    if (screens.size() <= 1 || stored < 0 || stored >= int(screens.size()))
        return primaryWorkArea;
    const int taskBarMonitor = 0;
    return stored == taskBarMonitor ? primaryWorkArea : screens[size_t(stored)];
}

TDateTime AddSpan(TDateTime t, int hours, int minutes, int seconds)
{
    const double days = std::floor(t);
    // Whole seconds of the day; the milliseconds go.
    const double secondsOfDay = std::floor((t - days) * 86400.0 + 1e-6);
    // May exceed a day or be negative; the division carries it into the date. 23:59:30 plus 45
    // seconds is 86415, which becomes 00:00:15 on the next day.
    const double total = secondsOfDay + hours * 3600.0 + minutes * 60.0 + seconds;
    return days + total / 86400.0;
}

// Whole seconds of data beyond the visible span, the unit WindowStartAt expects for p. Zero means
// everything fits.
int ScrollRange(TDateTime spanEnd, TDateTime dataEnd)
{
    const double s = (dataEnd - spanEnd) * 86400.0;
    if (s <= 0)
        return 0;
    // The addend absorbs rounding error in the day fractions, and the cap comes before the cast
    // because a larger double does not fit an int.
    return int(std::min(std::floor(s + 1e-4), 2147483647.0));
}

TDateTime WindowStartAt(TDateTime dataStart, int p, int timeType)
{
    if (timeType < 0 || timeType > 4)
        return dataStart;
    // Position 3725 is split into 1 hour, 2 minutes and 5 seconds. Hours may go beyond 23, as
    // AddSpan carries them into the day.
    return AddSpan(dataStart, p / 3600, (p / 60) % 60, p % 60);
}

// Time types 0 and 1 step by minutes, 2 and 3 by seconds; others leave the span alone. Upwards,
// 0:59 carries to 1:00; downwards, 1:00 borrows to 0:59 and 0:01 stays, so the stepped field does
// not reach zero.
void StepSpan(TSpan& span, int timeType, bool up)
{
    const bool minutes = timeType == 0 || timeType == 1;
    const bool seconds = timeType == 2 || timeType == 3;
    if (!minutes && !seconds)
        return;
    if (up) {
        if (minutes)
            span.Minutes += 1;
        else
            span.Seconds += 1;
        span.Minutes += span.Seconds / 60;
        span.Seconds %= 60;
        span.Hours += span.Minutes / 60;
        span.Minutes %= 60;
        return;
    }
    if (minutes) {
        span.Minutes -= 1;
        if (span.Minutes <= 0) {
            if (span.Hours <= 0) {
                span.Minutes = 1;
            } else {
                span.Hours -= 1;
                span.Minutes = 59;
            }
        }
    } else {
        span.Seconds -= 1;
        if (span.Seconds <= 0) {
            if (span.Minutes <= 0) {
                span.Seconds = 1;
            } else {
                span.Minutes -= 1;
                span.Seconds = 59;
            }
        }
    }
}

// A step down that would meet or pass yMin is refused, so the axis keeps a positive height: 5 over
// a minimum of 4 stays 5.
double StepYMax(double yMax, double yMin, bool up)
{
    if (up)
        return yMax + 1;
    return yMax - 1 > yMin ? yMax - 1 : yMax;
}

// The share is the percentage of the height given to digital channels. Share 30 with 3 channels
// ends the analog part at 70 and puts the bands at 71..81, 81..91 and 91..101.
TBandLayout DigitalBands(int share, int count)
{
    TBandLayout out;
    if (count <= 0)
        return out;
    const double d = std::clamp(share, 0, 100);
    out.AnalogEnd = 100 - d;
    const double each = d / count;
    for (int j = 0; j < count; ++j) {
        const double start = 1 + (100 - d) + j * each;
        out.Bands.emplace_back(start, start + each);
    }
    return out;
}

const char* GraphTimeFormat(int timeType)
{
    static const char* const formats[] = {"dd.hh.nn", "hh.nn", "hh.nn.ss", "nn.ss", "nn.ss.zzz"};
    return timeType >= 0 && timeType <= 4 ? formats[timeType] : "hh.nn.ss";
}

// Translates the 'n' for minutes into Qt's 'm', so "hh.nn" becomes "hh.mm". Other letters are
// quoted, since Qt would otherwise read some of them as format fields.
QString QtDateTimeFormat(const std::string& format)
{
    QString out;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = char(format[i] | 0x20);
        if (c == 'n')
            out += 'm';
        else if (c == 'd' || c == 'h' || c == 's' || c == 'z')
            out += c;
        else if (std::isalpha(static_cast<unsigned char>(format[i])))
            out += QString("'%1'").arg(format[i]);
        else
            out += format[i];
    }
    return out;
}

// Entries 0 to 4 equal those of GraphTimeFormat and should change together with them if both are
// to agree; the last one also serves any index out of range.
const char* SpreadTimeFormat(int index)
{
    static const char* const formats[] = {"dd.hh.nn", "hh.nn", "hh.nn.ss", "nn.ss", "nn.ss.zzz", "hh:nn:ss.zzz"};
    return index >= 0 && index <= 5 ? formats[index] : formats[5];
}

// A point on a border belongs to the column on its right: with widths 50 and 60, position 50 is
// column 1 and 110 is past the end, giving -1.
int ColumnAtX(const std::vector<int>& widths, int x, int scrollOffset)
{
    int right = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        right += widths[i];
        if (right > x + scrollOffset)
            return int(i);
    }
    return -1;
}

std::string SheetToText(const TSheet& sheet, char separator)
{
    std::string out;
    for (const auto& row : sheet) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                out += separator;
            out += row[i];
        }
        out += "\r\n";
    }
    return out;
}

std::string SheetToCSV(const TSheet& sheet)
{
    std::string out;
    for (const auto& row : sheet) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                out += ',';
            const std::string& cell = row[i];
            // Quotes are added just where a cell contains a comma, quote or line break. Inner
            // quotes are doubled, so a"b is written as "a""b".
            if (cell.find_first_of(",\"\r\n") == std::string::npos) {
                out += cell;
                continue;
            }
            out += '"';
            for (char ch : cell) {
                if (ch == '"')
                    out += '"';
                out += ch;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

// The first row becomes the heading cells. The page declares UTF-8, so the cells have to be in
// that encoding.
std::string SheetToHTML(const TSheet& sheet)
{
    std::string out = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                      "<title></title></head><body>\r\n<table border=\"1\" cellspacing=\"0\">\r\n";
    for (size_t r = 0; r < sheet.size(); ++r) {
        out += "<tr>";
        for (const std::string& cell : sheet[r])
            out += (r == 0 ? "<th>" : "<td>") + HtmlEscape(cell) + (r == 0 ? "</th>" : "</td>");
        out += "</tr>\r\n";
    }
    out += "</table>\r\n</body></html>\r\n";
    return out;
}

std::string SheetToRTF(const TSheet& sheet)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\uc1\\f0\\fs18\r\n";
    for (const auto& row : sheet) {
        // RTF has no table-wide definition, so each row repeats its column borders. \cellx takes
        // the right edge measured from the left margin, not a width: 1600, 3200, 4800 twips.
        out += "\\trowd\\trgaph60";
        for (size_t i = 0; i < row.size(); ++i)
            out += "\\cellx" + std::to_string(1600 * (i + 1));
        out += "\r\n";
        for (const std::string& cell : row)
            out += "\\pard\\intbl " + RtfEscape(cell) + "\\cell ";
        out += "\\row\r\n";
    }
    out += "}\r\n";
    return out;
}

}  // namespace vqx::analyser
