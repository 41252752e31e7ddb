/*
 * Converts between calendar parts and a day count whose fraction is the time of day, with whole
 * days since 0001-01-01 as the middle step. Composing checks the parts, counts the days and shifts
 * them by the epoch constant. Decoding shifts back and peels off blocks of 400, 100, 4 and 1
 * years, then months.
 */
#include "MakeDateTime.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr long long kDaysTo1899_12_30 = 693593;  // days from 0001-01-01 to 1899-12-30

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : days[m - 1];
}

// Days since 0001-01-01 of a valid date.
long long DayNumber(int y, int m, int d)
{
    const long long y1 = y - 1;
    // Adds a leap day for each leap year among the completed years; 1 January of year 1 gives 0.
    long long n = y1 * 365 + y1 / 4 - y1 / 100 + y1 / 400;
    for (int i = 1; i < m; ++i)
        n += DaysInMonth(y, i);
    return n + d - 1;
}

}  // namespace

bool TryMakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                     TDateTime& result)
{
    // The month is tested before the day, because DaysInMonth indexes its table with it.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // 1899-12-29 06:00 gives date -1 and time 0.25, stored as -1.25; decoding takes the absolute
    // fraction to get 06:00 back.
    const double date = static_cast<double>(DayNumber(year, month, day) - kDaysTo1899_12_30);
    const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
    // Before 1899-12-30 the whole days count down while the time of day still counts up.
    result = date < 0 ? date - time : date + time;
    return true;
}

TDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    TDateTime t = 0;
    if (!TryMakeDateTime(year, month, day, hour, minute, second, millisecond, t)) {
        char text[96];
        std::snprintf(text, sizeof text, "'%2.2d-%2.2d-%4.4d %2.2d:%2.2d:%2.2d:%3.3d' is not a valid date and time", day,
                      month, year, hour, minute, second, millisecond);
        throw EConvertError(text);
    }
    return t;
}

TDateTimeParts DecodeDateTime(TDateTime t)
{
    TDateTimeParts p;
    if (!std::isfinite(t))
        return p;
    double days = std::trunc(t);
    long long ms = std::llround(std::fabs(t - days) * 86400000.0);
    if (ms >= 86400000LL) {
        ms -= 86400000LL;
        days += t < 0 ? -1 : 1;
    }
    long long n = static_cast<long long>(days) + kDaysTo1899_12_30;  // days since 0001-01-01
    // A day before 0001-01-01 answers the default parts, as a non-finite value does.
    if (n < 0)
        return p;
    // Civil date of a day number (400-year cycles of 146097 days).
    int y = 1 + static_cast<int>(400 * (n / 146097));
    n %= 146097;
    // The last day of a 400-year cycle, n = 146096 (such as 31 December 2000), divides to 4 but
    // still belongs to century 3, counted from 0.
    int c = static_cast<int>(n / 36524);
    if (c == 4)
        c = 3;
    y += 100 * c;
    n -= 36524LL * c;
    y += 4 * static_cast<int>(n / 1461);
    n %= 1461;
    // Likewise day 1460 of a four-year block, 31 December of its leap year, divides to 4 but
    // belongs to year 3.
    int k = static_cast<int>(n / 365);
    if (k == 4)
        k = 3;
    y += k;
    n -= 365LL * k;
    int m = 1;
    while (n >= DaysInMonth(y, m)) {
        n -= DaysInMonth(y, m);
        ++m;
    }
    p.Year = y;
    p.Month = m;
    p.Day = static_cast<int>(n) + 1;
    p.Millisecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3600000);
    return p;
}
