#pragma once
// Date-times as the screens, the analyser and the recorder pages keep them: days since
// 1899-12-30, the time of day as the fraction.
#include <QDate>

#include <cstdio>
#include <stdexcept>
#include <string>

using TDateTime = double;

// The conversion error of a calendar day or time of day that does not exist.
class EConvertError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The date-time of that calendar day and time of day. Pure arithmetic on QDate, so worker threads
// may call it while the main thread formats dates. Throws EConvertError for a day or time that
// does not exist (31 April, 24:00, a year outside 1 to 9999, ...).
inline TDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const QDate date(year, month, day);
    if (year < 1 || year > 9999 || !date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
        char text[96];
        std::snprintf(text, sizeof text, "'%2.2d-%2.2d-%4.4d %2.2d:%2.2d:%2.2d:%3.3d' is not a valid date and time", day,
                      month, year, hour, minute, second, millisecond);
        throw EConvertError(text);
    }
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    return static_cast<double>(date.toJulianDay() - epoch) + ms / 86400000.0;
}
