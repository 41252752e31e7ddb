#pragma once
// Date-times as the records carry them: days since 1899-12-30 in local time, the time of day as
// the fraction. Composed and split with plain arithmetic, so that worker threads may use them
// while other threads format dates.
#include <stdexcept>

using TDateTime = double;

// The conversion error of a calendar day or time of day that does not exist.
class EConvertError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The date-time of that calendar day and time of day; false (result untouched) when a part is
// out of its range (month 1..12, a day of that month, hour 0..23, minute and second 0..59,
// millisecond 0..999, year 1..9999).
bool TryMakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                     TDateTime& result);
// The same; an impossible date or time (31 April, 24:00, ...) throws EConvertError.
TDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// The calendar day and time of day of a date-time (milliseconds rounded).
TDateTimeParts DecodeDateTime(TDateTime t);
