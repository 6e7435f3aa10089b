/*
 * Defines the shared severity words and session banners, forms the text line of a log entry, and
 * orders entries newest first. AsText takes its word from SeverityText, which reads the
 * replaceable texts at each call, so a line formed after a language switch carries the new words.
 * SetMoment fills both clocks of an entry, and the comparison prefers the UTC one.
 */
#include "U_LogConsts.h"

#include <QLocale>

#include <cmath>
#include <limits>

TSharedText STR_INFO(QStringLiteral("info"));
TSharedText STR_WARNING(QStringLiteral("warning"));
TSharedText STR_ERROR(QStringLiteral("error"));
TSharedText STR_CRITICAL(QStringLiteral("critical"));
TSharedText STR_MISC(QStringLiteral("misc"));
TSharedText STR_SESSION_STARTED(
    QStringLiteral("******************** Report session started ********************"));
TSharedText STR_SESSION_CLOSED(
    QStringLiteral("******************** Report session closed *********************"));

namespace {

// A plain cast could flip the sign of a large difference and so the order: 3,000,000,000 ms, about
// 35 days, does not fit an int.
int ClampToInt(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The locale's long time form without the time-zone name, which a log line
// stored locally does not carry.
QString LongTimeFormat(const QLocale& loc) {
  const QString f = loc.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  for (const QChar c : f) {
    // Quoted parts of a Qt time format are literal text, so a "t" inside them is kept.
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out += c;
  }
  return out.simplified();
}

}  // namespace

void TLoggedEvent::SetMoment(const QDateTime& Moment) {
  Time = QDateTimeToDateTime(Moment);
  UtcMSecs = Moment.isValid() ? Moment.toMSecsSinceEpoch() : 0;
}

QString TLoggedEvent::SeverityText() const {
  switch (Severity) {
    case EVT_INFO: return STR_INFO;
    case EVT_WARNING: return STR_WARNING;
    case EVT_ERROR: return STR_ERROR;
    case EVT_CRITICAL: return STR_CRITICAL;
    default: return STR_MISC;
  }
}

QString TLoggedEvent::AsText() const {
  const QLocale loc;
  const QDateTime dt = DateTimeToQDateTime(Time);
  QString when = loc.toString(dt.date(), QLocale::ShortFormat);
  if (dt.time().msecsSinceStartOfDay() != 0) when += QLatin1Char(' ') + loc.toString(dt.time(), LongTimeFormat(loc));
  return when + QLatin1Char('\t') + SeverityText() + QLatin1Char('\t') + Text;
}

int CompareEventsNewestFirst(const TLoggedEvent& A, const TLoggedEvent& B) {
  std::int64_t d = 0;
  if (A.UtcMSecs != 0 && B.UtcMSecs != 0) {
    d = B.UtcMSecs - A.UtcMSecs;
  } else {
    // TDateTime counts days, hence the scaling. The 9.0e18 bounds lie inside the 64-bit range, so
    // the final cast stays defined.
    const double ms = std::trunc((B.Time - A.Time) * kMSecsPerDay);
    if (std::isnan(ms)) d = 0;
    else if (ms > 9.0e18) d = std::numeric_limits<std::int64_t>::max();
    else if (ms < -9.0e18) d = std::numeric_limits<std::int64_t>::min();
    else d = static_cast<std::int64_t>(ms);
  }
  if (d != 0) return ClampToInt(d);
  // Widened before subtracting, so the difference cannot overflow.
  return ClampToInt(static_cast<std::int64_t>(B.Number) - A.Number);
}
