#pragma once
// What the two record viewers show of a first-family record list, without widgets: the grid's
// cell texts, colours and CSV lines, and the graph's date-times, span and value steps.
#include "MakeDateTime.h"
#include "ZT8Records.h"

#include <string>

namespace recorder {

// ---------------------------------------------------------------- record fields

// The raw value as text: d = 0 the integer, else v / 10^d with exactly d decimals.
std::string RecordValueText(int16_t raw, int decimals);
// Up to four name bytes, ending early at a zero byte; bytes that are no UTF-8 are read as CP949.
std::string RecordNameText(const char* name);
// The unit's name in the catalogue; empty for a class above 43 or an index past its class.
std::string ZT8UnitName(int unitClass, int unitIndex);
// The recorder time of a record (data record bytes 18-21, header record bytes 9-12).
uint32_t RecordTimeOf(const TZT8RecMem& r);
// The record's kind byte 1 for a header record: bit 6 channel 1, bit 7 channel 2.
inline bool HeaderIsChannel1(const TZT8RecHeader& h) { return (h.Channel & 0x40) != 0; }
inline bool HeaderIsChannel2(const TZT8RecHeader& h) { return (h.Channel & 0x80) != 0; }

// Character-set number of the list fonts by the configured language name.
int ListCharset(const std::string& language);

// ---------------------------------------------------------------- grid

constexpr int kSpreadColumns = 14;
// Column 5/11 status, 6/12 alarm 1, 7/13 alarm 2 of channel 1/2.
enum TSpreadColumn : int {
    scNo = 0, scTime, scName1, scValue1, scUnit1, scStatus1, scAlarm11, scAlarm21,
    scName2, scValue2, scUnit2, scStatus2, scAlarm12, scAlarm22,
};

// The text of one cell of the row at position (from 0).
std::string SpreadCellText(const TZT8RecMem& r, int position, int column);
// True for a status or alarm cell that is written in red (status 1-3, alarm 1-5).
bool SpreadCellRed(const TZT8RecMem& r, int column);
// True for a status or alarm cell written in white for its code 0.
bool SpreadCellNormal(const TZT8RecMem& r, int column);

// The CSV file of the rows: the banner with the time-of-day text, the column header line chosen
// by the first row, one line per row; every line ends with CR LF.
std::string SpreadCsv(const TZT8RecList& rows, const std::string& timeOfDay);

// ---------------------------------------------------------------- graph

// Year 2000 + years, month, day and time of day of the recorder time. A day the calendar month
// does not have (the recorder's months all have 31 days) carries into the next month.
TDateTime RecordTimeToDateTime(uint32_t t);
// The same date at the time of day plus h:m:s, wrapped at midnight; the date never advances.
TDateTime AddTimeSpan(TDateTime t, int hours, int minutes, int seconds);

struct TGraphSpan {
    int Hours = 0, Minutes = 1, Seconds = 0;
    bool operator==(const TGraphSpan&) const = default;
};
// One wheel step of the span by the time type (0-1 minutes, 2-3 seconds, 4 and above none).
void StepSpan(TGraphSpan& span, int timeType, bool up);
// One wheel step of the value axis top; a step down that would reach yMin is not taken.
double StepYMax(double yMax, double yMin, bool up);
// 0 none, 1 Ctrl, 2 Alt, 3 Shift, 4 Ctrl and Shift.
int ModifierStateOf(bool ctrl, bool shift, bool alt);

// A date-time as the chart's key (seconds since 1970 as UTC) and back.
double ChartKey(TDateTime t);
TDateTime FromChartKey(double key);
// A format of "dd", "hh", "nn", "ss", "zzz" as a Qt date-time format.
std::string QtTimeFormat(const std::string& format);

}  // namespace recorder
