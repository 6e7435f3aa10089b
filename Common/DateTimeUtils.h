#pragma once
// Date-times as the program stores them: a double counting days since
// 1899-12-30 00:00 local time, the fraction being the time of day. Project files
// and logs carry this form, so it is kept, with conversions to Qt's types.

#include <QDateTime>

#include <cstdint>

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;

// Days since 1899-12-30 for a local QDateTime (an invalid one gives 0).
TDateTime QDateTimeToDateTime(const QDateTime& dt);
// The local QDateTime of a stored value. Negative values count whole days back
// while the fraction is still the time of day (-1.25 is 1899-12-29 06:00).
QDateTime DateTimeToQDateTime(TDateTime t);
// The time of day of t in whole milliseconds (0 .. 86399999), rounded to the
// nearest millisecond so values written by other programs do not lose one.
std::int64_t TimeOfDayMSecs(TDateTime t);
TDateTime NowDateTime();
