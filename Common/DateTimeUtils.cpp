/*
 * Converts between the stored day count and Qt's date-times through Julian day numbers. Both
 * readers of a stored value go through Split, so they round alike and a time just before midnight
 * cannot give a date and a time that disagree.
 */
#include "DateTimeUtils.h"

#include <cmath>

namespace {

const qint64 kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();

// Splits a stored value into whole days and milliseconds of the day, rounding to
// the millisecond first so 0.999999999 becomes the next midnight, not 23:59:59.999.
void Split(TDateTime t, qint64& days, qint64& msecs) {
  // Checked before the casts below, as converting NaN or a huge double to an integer is undefined.
  if (!std::isfinite(t) || std::fabs(t) > 3.0e6) {  // beyond year 10000: no date
    days = 0;
    msecs = 0;
    return;
  }
  const double whole = std::trunc(t);
  // The sign is dropped: -1.25 gives whole -1 and 0.25, thus 21600000 ms or 06:00.
  double frac = std::fabs(t - whole);
  qint64 ms = static_cast<qint64>(std::nearbyint(frac * kMSecsPerDay));
  qint64 d = static_cast<qint64>(whole);
  if (ms >= static_cast<qint64>(kMSecsPerDay)) {
    ms -= static_cast<qint64>(kMSecsPerDay);
    d += t < 0 ? -1 : 1;
  }
  days = d;
  msecs = ms;
}

}  // namespace

TDateTime QDateTimeToDateTime(const QDateTime& dt) {
  if (!dt.isValid()) return 0;
  const QDateTime local = dt.toLocalTime();
  const qint64 days = local.date().toJulianDay() - kEpochJulianDay;
  const double frac = local.time().msecsSinceStartOfDay() / kMSecsPerDay;
  // Before the epoch the fraction is subtracted, to match Split: day -1 at 06:00 is stored as -1 -
  // 0.25 = -1.25.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

QDateTime DateTimeToQDateTime(TDateTime t) {
  qint64 days = 0, ms = 0;
  Split(t, days, ms);
  return QDateTime(QDate::fromJulianDay(kEpochJulianDay + days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

std::int64_t TimeOfDayMSecs(TDateTime t) {
  qint64 days = 0, ms = 0;
  Split(t, days, ms);
  return ms;
}

TDateTime NowDateTime() { return QDateTimeToDateTime(QDateTime::currentDateTime()); }
