/*
 * Checks how a logged event becomes a line of text, how events sort newest first, and how times
 * kept as a double convert to and from QDateTime. The severity words are shared, replaceable
 * globals that are looked up when the text is formed, so a test that changes one puts it back
 * afterwards. Both the text and the order build on Time, a count of days whose fraction is the
 * time of day; SetMoment adds a UTC instant that settles the order when local times agree.
 */
#include "U_LogConsts.h"

#include "LocaleGuard.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <limits>
#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(LoggedEvent, StartsEmptyAndNamesTheSeverity) {
  TLoggedEvent e;
  EXPECT_TRUE(e.Text.isEmpty());
  EXPECT_EQ(e.Time, 0);
  EXPECT_EQ(e.Severity, EVT_INFO);
  EXPECT_EQ(e.Number, 0);
  const std::pair<TSeverity, const char*> rows[] = {
      {EVT_INFO, "info"},  {EVT_WARNING, "warning"}, {EVT_ERROR, "error"},
      {EVT_CRITICAL, "critical"}, {EVT_FILE, "misc"}, {EVT_READ, "misc"},
      {EVT_WRITE, "misc"}, {EVT_UNKNOWN, "misc"},  {EVT_DEBUG, "misc"},
  };
  for (auto [sev, word] : rows) {
    e.SetSeverity(sev);
    EXPECT_EQ(e.SeverityText(), word) << int(sev);
  }
  EXPECT_EQ(QString(STR_SESSION_STARTED).size(), 64);
  EXPECT_EQ(QString(STR_SESSION_CLOSED).size(), 64);
  EXPECT_TRUE(QString(STR_SESSION_CLOSED).endsWith(QString(21, u'*')));
}

TEST(LoggedEvent, AsTextIsDateTimeTabWordTabText) {
  // The date part follows the default locale, so it is pinned for the duration of the test.
  LocaleGuard lg(QLocale::c());
  TLoggedEvent e;
  e.SetText("Build started");
  e.SetSeverity(EVT_WARNING);
  e.SetTime(QDateTimeToDateTime(QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9))));
  const QLocale c = QLocale::c();
  const QString date = c.toString(QDate(2026, 3, 7), QLocale::ShortFormat);
  EXPECT_EQ(e.AsText(), date + " 14:05:09\twarning\tBuild started");
  // Exactly midnight: the time is left out.
  e.SetTime(QDateTimeToDateTime(QDateTime(QDate(2026, 3, 7), QTime(0, 0))));
  EXPECT_EQ(e.AsText(), date + "\twarning\tBuild started");
  // Lines formed after a language switch use the new words.
  STR_WARNING = QStringLiteral("Warnung");
  EXPECT_EQ(e.AsText(), date + "\tWarnung\tBuild started");
  STR_WARNING = QStringLiteral("warning");
}

TEST(LoggedEvent, NewestFirstWithTheStoreOrderAsTieBreak) {
  const TDateTime t0 = QDateTimeToDateTime(QDateTime(QDate(2026, 1, 1), QTime(10, 0)));
  const double ms = 1.0 / kMSecsPerDay;
  std::vector<TLoggedEvent> v(4);
  v[0].SetTime(t0);
  v[0].SetNumber(0);
  // 0.4 ms rounds away, so the times tie and Number decides: the event stored later sorts first.
  v[1].SetTime(t0 + 0.4 * ms);  // the same millisecond as the first
  v[1].SetNumber(1);
  v[2].SetTime(t0 + 5 * ms);
  v[2].SetNumber(2);
  v[3].SetTime(t0 - 1.0);       // a day earlier, stored last
  v[3].SetNumber(3);
  // A positive result puts the first argument later; here it is the gap of 5 ms.
  EXPECT_EQ(CompareEventsNewestFirst(v[0], v[2]), 5);
  EXPECT_EQ(CompareEventsNewestFirst(v[0], v[1]), 1);
  EXPECT_EQ(CompareEventsNewestFirst(v[1], v[0]), -1);
  std::sort(v.begin(), v.end(),
            [](const TLoggedEvent& a, const TLoggedEvent& b) { return CompareEventsNewestFirst(a, b) < 0; });
  std::vector<int> order;
  for (auto& e : v) order.push_back(e.Number);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0, 3}));
}

TEST(LoggedEvent, UtcMomentOrdersAcrossAClockChange) {
  // Two moments an hour apart whose local times are the same, as when clocks go
  // back: the later one must still sort first.
  TLoggedEvent a, b;
  a.SetMoment(QDateTime::fromMSecsSinceEpoch(1'000'000'000'000, Qt::UTC));
  b.SetMoment(QDateTime::fromMSecsSinceEpoch(1'000'003'600'000, Qt::UTC));
  // With equal times and both numbers still 0, only the moments, 3,600,000 ms apart, can decide.
  a.Time = b.Time;
  EXPECT_GT(CompareEventsNewestFirst(a, b), 0);
  EXPECT_EQ(CompareEventsNewestFirst(a, a), 0);
}

TEST(LoggedEvent, WordsReplacedWhileOtherThreadsReadThem) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    TLoggedEvent e;
    e.SetSeverity(EVT_ERROR);
    while (!stop.load()) {
      const QString w = e.SeverityText();
      if (w != "error" && w != "Fehler") ++bad;
    }
  });
  for (int i = 0; i < 20000; ++i) STR_ERROR = (i % 2) ? QStringLiteral("Fehler") : QStringLiteral("error");
  // The last pass has an odd i and leaves "Fehler" behind, which later tests would read.
  STR_ERROR = QStringLiteral("error");
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(DateTime, StoredFormRoundTrips) {
  EXPECT_EQ(DateTimeToQDateTime(0), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
  // The whole part counts days back, but the fraction still runs forward from midnight: one day
  // before the 30th, then a quarter day, gives 06:00 on the 29th.
  EXPECT_EQ(DateTimeToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
  EXPECT_EQ(DateTimeToQDateTime(2.75), QDateTime(QDate(1900, 1, 1), QTime(18, 0)));
  const QDateTime t(QDate(2026, 12, 18), QTime(19, 30, 15, 250));
  EXPECT_EQ(DateTimeToQDateTime(QDateTimeToDateTime(t)), t);
  EXPECT_EQ(TimeOfDayMSecs(0.9999999999), 0);  // rounds up to the next midnight
  EXPECT_EQ(TimeOfDayMSecs(90.0 / 86400.0), 90000);
  // NaN has no date, so it is treated as 0.
  EXPECT_EQ(DateTimeToQDateTime(std::numeric_limits<double>::quiet_NaN()), DateTimeToQDateTime(0));
}

}  // namespace
