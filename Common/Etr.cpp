/*
 * Projects the time a job still needs by scaling the time taken to reach the last sampled position
 * up to the whole range, then subtracting the time since the start. Start resets the run and
 * launches both timers; DoPoll feeds samples into SetPosition, and DoDisplay tells the owner to
 * refresh. Between samples the position stands still while the clock goes on, so the estimate
 * counts down by itself. OnPoll must be assigned before Start. Times are read through Now, so a
 * replaced clock governs the estimate, but the QTimers keep running on real time.
 */
#include "Etr.h"

#include "DelphiFormat.h"

#include <QTimer>

QString ETR_HOURS = QStringLiteral("hours");
QString ETR_HOUR = QStringLiteral("hour");
QString ETR_MINUTES = QStringLiteral("minutes");
QString ETR_MINUTE = QStringLiteral("minute");
QString ETR_SECONDS = QStringLiteral("seconds");
QString ETR_SECOND = QStringLiteral("second");

namespace {

constexpr double kNanosPerDay = 86400.0 * 1e9;

TDateTime ToDays(std::chrono::steady_clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / kNanosPerDay;
}

}  // namespace

TEtr::TEtr(QObject* Owner)
    : QObject(Owner), FPollTimer(new QTimer(this)), FDisplayTimer(new QTimer(this)) {
  FPollTimer->setInterval(FPollPeriod);
  FDisplayTimer->setInterval(FDisplayPeriod);
  // The timers call the virtual methods, so an override in a subclass is reached as well.
  connect(FPollTimer, &QTimer::timeout, this, [this] { DoPoll(); });
  connect(FDisplayTimer, &QTimer::timeout, this, [this] { DoDisplay(); });
}

TEtr::~TEtr() {
  // The owner's handlers are not called from here: the owner may be in its own
  // destructor already.
  OnDisplay = nullptr;
  OnPoll = nullptr;
  // During a run this still reads the clock, so whatever a replaced clock refers to must outlive
  // the estimator.
  StopTimers();
}

void TEtr::SetClock(TClock Clock) { FClock = std::move(Clock); }

TEtr::TTime TEtr::Now() const { return FClock ? FClock() : std::chrono::steady_clock::now(); }

void TEtr::SetMin(int Value) {
  // The bounds stay fixed during a run because the projection measures its samples against them.
  if (!FStarted) FMin = Value;
}

void TEtr::SetMax(int Value) {
  if (!FStarted) FMax = Value;
}

float TEtr::GetPercentage() const {
  if (FMin == FMax) return 0;
  // Widening to double first keeps the int subtractions from overflowing. The result is not
  // limited to 0 to 100: position 150 in that range gives 150.
  return static_cast<float>((static_cast<double>(FPosition) - FMin) * 100.0 /
                            (static_cast<double>(FMax) - FMin));
}

void TEtr::SetPollPeriod(int Value) {
  FPollPeriod = Value;
  FPollTimer->setInterval(Value);
}

void TEtr::SetDisplayPeriod(int Value) {
  FDisplayPeriod = Value;
  FDisplayTimer->setInterval(Value);
}

TDateTime TEtr::GetElapsedTime() const {
  if (FStarted) return ToDays(Now() - FStartTime);
  if (FEverStarted) return ToDays(FStopTime - FStartTime);
  return 0;
}

TDateTime TEtr::GetCompletionTime() const {
  if (FStarted || !FEverStarted) return -1;
  return ToDays(FStopTime - FStartTime);
}

std::optional<std::int64_t> TEtr::RemainingNanoseconds() const {
  using std::chrono::nanoseconds;
  if (!FStarted) return std::nullopt;
  const TTime now = Now();
  const std::int64_t sinceStart = std::chrono::duration_cast<nanoseconds>(now - FStartTime).count();
  if (sinceStart < static_cast<std::int64_t>(FNoEtrDelay) * 1'000'000) return std::nullopt;
  // Nothing done yet, or a position below the start, says nothing about the speed.
  if (FPosition <= FMin) return std::nullopt;
  // With a range of 0 to 100 and position 25 sampled 30 s after the start, the projected total is
  // 120 s. Asked at 40 s, the estimate is 80 s.
  const long double atSample =
      static_cast<long double>(std::chrono::duration_cast<nanoseconds>(FSampleTime - FStartTime).count());
  const long double projected =
      atSample * (static_cast<long double>(FMax) - FMin) / (static_cast<long double>(FPosition) - FMin);
  long double remaining = projected - static_cast<long double>(sinceStart);
  if (FMaximumTimeEstimation > 0) {
    const long double cap = static_cast<long double>(FMaximumTimeEstimation) * kNanosPerDay;
    if (remaining > cap) remaining = cap;
  }
  // A job that overruns its projection between two samples shows zero, not a negative time.
  if (remaining < 0) remaining = 0;
  // A span beyond what 64 bits of nanoseconds hold (about 292 years) is shown as that.
  constexpr long double kLimit = static_cast<long double>(INT64_MAX) / 2;
  if (remaining > kLimit) remaining = kLimit;
  return static_cast<std::int64_t>(remaining);
}

TDateTime TEtr::GetEstimatedTimeRemaining() const {
  const auto ns = RemainingNanoseconds();
  if (!ns) return -1;
  return static_cast<double>(*ns) / kNanosPerDay;
}

void TEtr::Start() {
  if (FStarted || !OnPoll) return;
  // Going back to FMin keeps the previous run's position out of the new estimate, which stays
  // unknown until a sample above FMin arrives.
  FPosition = FMin;
  FStartTime = Now();
  FSampleTime = FStartTime;
  FStarted = true;
  FEverStarted = true;
  FPollTimer->start(FPollPeriod);
  FDisplayTimer->start(FDisplayPeriod);
  if (OnDisplay) OnDisplay(this);
}

// Calls no handler, so the destructor can share it with Stop. The stop time is written only when a
// run was active; a repeated call therefore cannot lengthen a finished run.
bool TEtr::StopTimers() {
  FPollTimer->stop();
  FDisplayTimer->stop();
  if (!FStarted) return false;
  FStarted = false;
  FStopTime = Now();
  return true;
}

void TEtr::Stop() {
  if (!FStarted) return;
  StopTimers();
  // Fired after the timers are stopped, so the handler already sees GetStarted as false and the
  // final completion time.
  if (OnDisplay) OnDisplay(this);
}

void TEtr::DoPoll() {
  if (!FStarted || !OnPoll) return;
  // With the default periods the tick at 15 s falls within the 20 s delay and is skipped, so the
  // first sample comes at about 30 s.
  if (Now() - FStartTime < std::chrono::milliseconds(FNoEtrDelay)) return;
  // Starts from the last position, so a handler that leaves it unchanged records a standstill, and
  // the estimate grows.
  int position = FPosition;
  OnPoll(this, position);
  SetPosition(position);
}

void TEtr::DoDisplay() {
  if (OnDisplay) OnDisplay(this);
}

void TEtr::SetPosition(int Value) {
  // Position and sample time must change together, since the projection divides one by the other.
  FPosition = Value;
  FSampleTime = Now();
}

QString TEtr::GetRemainingText() const {
  const auto ns = RemainingNanoseconds();
  if (!ns) return {};
  const std::int64_t seconds = *ns / 1'000'000'000;
  const bool wholeSeconds = *ns % 1'000'000'000 == 0;
  // "up to" a bound includes it; a fraction above a whole second is above it.
  auto atMost = [&](std::int64_t limit) { return seconds < limit || (seconds == limit && wholeSeconds); };
  // Handled apart because rounding down to a multiple of five would turn anything under 5 s into
  // 0.
  if (atMost(5)) return QStringLiteral("5 ") + ETR_SECONDS;
  // Rounds down in steps of five: 47 s shows as 45.
  if (atMost(66)) return Fmt(QStringLiteral("%d %s"), static_cast<int>(seconds / 5 * 5), ETR_SECONDS);
  // Whole minutes plus one, so 130 s shows as 3 minutes.
  if (atMost(3600)) return Fmt(QStringLiteral("%d %s"), static_cast<int>(seconds / 60 + 1), ETR_MINUTES);
  if (atMost(7200)) return QStringLiteral("1 ") + ETR_HOUR;
  return Fmt(QStringLiteral("%d %s"), static_cast<std::int64_t>(seconds / 3600), ETR_HOURS);
}
