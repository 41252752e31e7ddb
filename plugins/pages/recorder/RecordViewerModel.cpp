/*
 * Turns ZT8 records into what a viewer shows: grid cell texts and colours, a CSV text, and times,
 * spans and axis keys for a graph. A record of Kind 0 is read through Header and fills at most one
 * channel's columns; any other Kind is read through Data and fills both. SpreadCellText and
 * SpreadCsv share the helpers for names, values, units and states, so a change to one of those
 * shows in both.
 */
#include "RecordViewerModel.h"

#include "LegacyText.h"
#include "ZT8RecordList.h"
#include "ZT8UnitCatalogue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace recorder {

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

// Checks the byte pattern only: a lead byte of 0xE0 has 14 in its upper four bits and so needs two
// bytes of the form 10xxxxxx after it. A character cut off by the end fails.
bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// The fields the grid reads of one channel of a record.
struct TChannelView {
    uint8_t State = 0;
    const char* Name = nullptr;
    int16_t Raw = 0;
    int Decimals = 0;
    int UnitClass = 0, UnitIndex = 0;
};

TChannelView DataChannel(const TZT8RecData& d, int channel)
{
    TChannelView v;
    if (channel == 1) {
        v = {d.State1, d.Name1, d.Value1, ChannelDecimals(d.Decimals, 1), d.UnitClass1, d.UnitIndex1};
    } else {
        v = {d.State2, d.Name2, d.Value2, ChannelDecimals(d.Decimals, 2), d.UnitClass2, d.UnitIndex2};
    }
    return v;
}

// The channel whose columns a header record fills in the grid: 1, 2 or 0 for none.
int HeaderGridChannel(const TZT8RecHeader& h)
{
    return HeaderIsChannel1(h) ? 1 : HeaderIsChannel2(h) ? 2 : 0;
}

// Status and alarm texts of columns offset 3 to 5 after the name (5-7 or 11-13).
std::string StateText(uint8_t state, int offset)
{
    switch (offset) {
    case 3: return StatusText(StateStatus(state));
    case 4: return AlarmText(1, StateAlarm1(state));
    case 5: return AlarmText(2, StateAlarm2(state));
    default: return {};
    }
}

// The state cell (offset 3 to 5) code and whether it is red or white.
int StateCode(uint8_t state, int offset)
{
    return offset == 3 ? StateStatus(state) : offset == 4 ? StateAlarm1(state) : StateAlarm2(state);
}

// The state byte behind a status or alarm column, or false for any other cell.
bool StateCell(const TZT8RecMem& r, int column, uint8_t& state, int& offset)
{
    const bool ch1 = column >= scStatus1 && column <= scAlarm21;
    const bool ch2 = column >= scStatus2 && column <= scAlarm22;
    if (!ch1 && !ch2)
        return false;
    // With the columns given at StateText, column 12 is channel 2's first alarm: 12 - 8 = 4. The
    // offset is set even when false follows, so callers read it only after true.
    offset = ch1 ? column - scName1 : column - scName2;
    if (r.Kind != 0 && r.Data) {
        state = ch1 ? r.Data->State1 : r.Data->State2;
        return true;
    }
    // A header speaks for one channel, so the state cells of the other answer false and count as
    // neither red nor normal.
    if (r.Kind == 0 && r.Header && HeaderGridChannel(*r.Header) == (ch1 ? 1 : 2)) {
        state = r.Header->State;
        return true;
    }
    return false;
}

std::string Number4(int position)
{
    char text[16];
    std::snprintf(text, sizeof text, "%4.4d", position + 1);
    return text;
}

void Join(std::string& out, std::initializer_list<std::string> fields)
{
    bool first = true;
    for (const std::string& f : fields) {
        if (!first)
            out += ',';
        out += f;
        first = false;
    }
    out += "\r\n";
}

}  // namespace

// ---------------------------------------------------------------- record fields

std::string RecordValueText(int16_t raw, int decimals)
{
    if (decimals <= 0 || decimals > 4)
        return std::to_string(raw);
    // Integer arithmetic, so that -2345 with two places is "-23.45" and never "-23.4499".
    int divisor = 1;
    for (int i = 0; i < decimals; ++i)
        divisor *= 10;
    const int v = raw;
    const int a = v < 0 ? -v : v;
    std::string fraction = std::to_string(a % divisor);
    // -5 with two places leaves a remainder of 5, padded to "05". The sign is added separately
    // because 5 / 100 is 0 and an integer zero has none: the result is "-0.05".
    fraction.insert(0, size_t(decimals) - fraction.size(), '0');
    return (v < 0 ? "-" : "") + std::to_string(a / divisor) + "." + fraction;
}

// UTF-8 is tried before CP949, so plain ASCII names pass unchanged. At most four bytes are read,
// so a name of that length needs no terminator.
std::string RecordNameText(const char* name)
{
    const std::string bytes(name, strnlen(name, 4));
    if (ValidUtf8(bytes))
        return bytes;
    std::string text;
    if (vqx::LegacyToUtf8(bytes, "CP949", text))
        return text;
    // The loop's range first assigns bytes to text, discarding whatever the failed conversion left
    // there; the non-ASCII bytes are then replaced in place.
    for (char& c : text = bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return text;
}

// Both numbers come from the record, so each is checked before it indexes the catalogue; one out
// of range gives an empty text.
std::string ZT8UnitName(int unitClass, int unitIndex)
{
    if (unitClass < 0 || unitClass >= kUnitClassCount)
        return {};
    const TUnitClass& c = UnitCatalogue()[size_t(unitClass)];
    return unitIndex >= 0 && unitIndex < c.Count ? c.Units[unitIndex] : std::string();
}

uint32_t RecordTimeOf(const TZT8RecMem& r)
{
    if (r.Kind != 0)
        return r.Data ? r.Data->Time : 0;
    return r.Header ? r.Header->Time : 0;
}

int ListCharset(const std::string& language)
{
    if (language == "Korean")
        return 129;
    if (language == "Japanese")
        return 128;
    if (language == "Simplified Chinese")
        return 136;
    if (language == "Russian")
        return 204;
    return 1;
}

// ---------------------------------------------------------------- grid

std::string SpreadCellText(const TZT8RecMem& r, int position, int column)
{
    if (column == scNo)
        return Number4(position);
    if (column == scTime)
        return RecordTimeToText(RecordTimeOf(r));
    if (column < scName1 || column >= kSpreadColumns)
        return {};
    const int channel = column < scName2 ? 1 : 2;
    const int offset = column - (channel == 1 ? scName1 : scName2);  // 0 name .. 5 alarm 2
    TChannelView v;
    bool headerCh1 = false;
    if (r.Kind != 0) {
        if (!r.Data)
            return {};
        v = DataChannel(*r.Data, channel);
    } else {
        if (!r.Header || HeaderGridChannel(*r.Header) != channel)
            return {};
        const TZT8RecHeader& h = *r.Header;
        v = {h.State, h.Name, h.Value, ChannelDecimals(h.Channel, channel), h.UnitClass, h.UnitIndex};
        headerCh1 = channel == 1;
    }
    switch (offset) {
    case 0: return RecordNameText(v.Name);
    case 1:
        // A channel-1 header record out of range carries no meaningful number.
        if (headerCh1 && StateStatus(v.State) != 0)
            return "-";
        return RecordValueText(v.Raw, v.Decimals);
    case 2: return ZT8UnitName(v.UnitClass, v.UnitIndex);
    default: return StateText(v.State, offset);
    }
}

// A status is red for any code but 0, an alarm only for codes 1 to 5. An alarm code above 5 would
// be neither red here nor normal in SpreadCellNormal.
bool SpreadCellRed(const TZT8RecMem& r, int column)
{
    uint8_t state = 0;
    int offset = 0;
    if (!StateCell(r, column, state, offset))
        return false;
    const int code = StateCode(state, offset);
    return offset == 3 ? code != 0 : code >= 1 && code <= 5;
}

bool SpreadCellNormal(const TZT8RecMem& r, int column)
{
    uint8_t state = 0;
    int offset = 0;
    return StateCell(r, column, state, offset) && StateCode(state, offset) == 0;
}

// The heading follows the first record's kind, but each row is written by its own kind: 8 fields
// for a header, 15 for a data record.
std::string SpreadCsv(const TZT8RecList& rows, const std::string& timeOfDay)
{
    std::string out;
    const std::string stars(52, '*');
    out += stars + "\r\n";
    out += "ZT8 Record Memory Backup Data\r\n";
    out += "Date :  " + timeOfDay + "\r\n";
    out += stars + "\r\n";
    out += "\r\n";
    // An empty grid has no first row to choose by: it gets the two-channel line.
    const bool headerFirst = rows.Count > 0 && rows.Items[0].Kind == 0;
    if (headerFirst)
        out += "No,Time,Ch Name,PV,Unit,Stauts,AL1,AL2\r\n";
    else
        out += "No,Time,Ch1 Name,PV,Unit,Stauts,AL1,AL2,,Ch2 Name,PV,Unit,Stauts,AL1,AL2\r\n";
    out += "\r\n";
    for (int i = 0; i < rows.Count; ++i) {
        const TZT8RecMem& r = rows.Items[i];
        // Numbered by position in the list, as in the grid: a record skipped below for want of its
        // data or header leaves a gap in the numbers.
        const std::string number = Number4(i);
        const std::string time = RecordTimeToText(RecordTimeOf(r));
        if (r.Kind != 0 && r.Data) {
            const TZT8RecData& d = *r.Data;
            std::string fields[2][6];
            for (int ch = 1; ch <= 2; ++ch) {
                const TChannelView v = DataChannel(d, ch);
                std::string* f = fields[ch - 1];
                f[0] = RecordNameText(v.Name);
                f[1] = RecordValueText(v.Raw, v.Decimals);
                f[2] = ZT8UnitName(v.UnitClass, v.UnitIndex);
                f[3] = StatusText(StateStatus(v.State));
                f[4] = AlarmText(1, StateAlarm1(v.State));
                f[5] = AlarmText(2, StateAlarm2(v.State));
            }
            Join(out, {number, time, fields[0][0], fields[0][1], fields[0][2], fields[0][3], fields[0][4], fields[0][5],
                       "", fields[1][0], fields[1][1], fields[1][2], fields[1][3], fields[1][4], fields[1][5]});
        } else if (r.Kind == 0 && r.Header) {
            const TZT8RecHeader& h = *r.Header;
            // The file keeps the number also for a channel out of range, with channel 1's places.
            Join(out, {number, time, RecordNameText(h.Name), RecordValueText(h.Value, ChannelDecimals(h.Channel, 1)),
                       ZT8UnitName(h.UnitClass, h.UnitIndex), StatusText(StateStatus(h.State)),
                       AlarmText(1, StateAlarm1(h.State)), AlarmText(2, StateAlarm2(h.State))});
        }
    }
    return out;
}

// ---------------------------------------------------------------- graph

TDateTime RecordTimeToDateTime(uint32_t t)
{
    const TRecordTime p = SplitRecordTime(t);
    TDateTime result = 0;
    if (TryMakeDateTime(2000 + p.Years, p.Month, p.Day, p.Hour, p.Minute, p.Second, 0, result))
        return result;
    // 30 or 31 February and the 31st of a short month: the days past the month's end carry on.
    TryMakeDateTime(2000 + p.Years, p.Month, 1, p.Hour, p.Minute, p.Second, 0, result);
    // 31 April fails above, so 1 April plus 30 days gives 1 May at the same time of day; one day
    // is 1.0 in a date-time.
    return result + (p.Day - 1);
}

// Overflow carries from seconds to minutes to hours, but the hour wraps at 24 and the date stays:
// 23:59:50 plus 20 seconds gives 00:00:10 of the same day.
TDateTime AddTimeSpan(TDateTime t, int hours, int minutes, int seconds)
{
    // Floored, so that a negative span typed into the settings wraps within the day as well
    // instead of making a time of day that does not exist.
    const auto div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // Gives the remainder that matches div, from 0 to b - 1: for -61 and 60 they answer -2 and 59,
    // since -2 * 60 + 59 = -61.
    const auto mod = [](int a, int b) { return ((a % b) + b) % b; };
    const TDateTimeParts p = DecodeDateTime(t);
    const int second = p.Second + seconds;
    const int minute = p.Minute + minutes + div(second, 60);
    const int hour = mod(p.Hour + hours + div(minute, 60), 24);
    TDateTime result = t;
    TryMakeDateTime(p.Year, p.Month, p.Day, hour, mod(minute, 60), mod(second, 60), 0, result);
    return result;
}

// Types 0 and 1 step by a minute, 2 and 3 by a second; any other leaves the span alone. Stepping
// down keeps the stepped field at 1 or more, so it cannot shrink a span to nothing.
void StepSpan(TGraphSpan& s, int timeType, bool up)
{
    switch (timeType) {
    case 0:
    case 1:
        if (up) {
            s.Minutes += 1;
            // Needs the minutes before they are reduced below. Type 0 lets the hours grow past 23,
            // type 1 wraps them.
            s.Hours = timeType == 0 ? s.Hours + s.Minutes / 60 : (s.Hours + s.Minutes / 60) % 24;
            s.Minutes %= 60;
        } else if (--s.Minutes < 1) {
            // Both 1:00 and 1:01 step down to 0:59, while 0:01 stays as it is.
            if (s.Hours > 0) {
                s.Hours -= 1;
                s.Minutes = 59;
            } else {
                s.Minutes = 1;
            }
        }
        break;
    case 2:
    case 3:
        if (up) {
            s.Seconds += 1;
            s.Minutes += s.Seconds / 60;
            s.Seconds %= 60;
            s.Hours = (s.Hours + s.Minutes / 60) % 24;
            s.Minutes %= 60;
        } else if (--s.Seconds < 1) {
            if (s.Minutes > 0) {
                s.Minutes -= 1;
                s.Seconds = 59;
            } else {
                s.Seconds = 1;
            }
        }
        break;
    default: break;
    }
}

// Keeps the maximum above the minimum: with yMin 0, a maximum of 2 goes down to 1, but 1 stays
// because 0 is not above yMin.
double StepYMax(double yMax, double yMin, bool up)
{
    if (up)
        return yMax + 1;
    const double down = yMax - 1;
    return down > yMin ? down : yMax;
}

// The order decides: Ctrl with Shift must be tested before either alone, and Alt counts only when
// neither is held.
int ModifierStateOf(bool ctrl, bool shift, bool alt)
{
    if (ctrl && shift)
        return 4;
    if (ctrl)
        return 1;
    if (shift)
        return 3;
    return alt ? 2 : 0;
}

// Seconds since 1970 for the time axis: 25570.5 is 1.5 days after the epoch, so its key is 129600.
// FromChartKey is the inverse and must change with it.
double ChartKey(TDateTime t) { return (t - kUnixEpochDays) * 86400.0; }

TDateTime FromChartKey(double key) { return key / 86400.0 + kUnixEpochDays; }

// Turns "hh:nn:ss" into "HH:mm:ss": the incoming format writes minutes as n, Qt as m. Other
// characters are copied as they are.
std::string QtTimeFormat(const std::string& format)
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if ((c == 'n' || c == 'N')) {
            out += 'm';
            continue;
        }
        if (c == 'h' || c == 'H') {
            out += 'H';  // a day has 24 hours on the axis, as the format "hh" means there
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace recorder
