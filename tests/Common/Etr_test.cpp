/*
 * Drives TEtr, which estimates the time left of a job from its position in a range, mostly with a
 * hand-moved clock in place of waiting. Start begins a run, DoPoll asks OnPoll for the position,
 * and the getters project the total from the share done and the time that took, less the time
 * since Start. Times come back as fractions of a day and -1 means unknown. The last test runs the
 * real timers through the Qt event loop.
 */
#include "Etr.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr double kSecondsPerDay = 86400.0;

// An estimator on a clock the test moves by hand, counting its events.
struct EtrFixture : ::testing::Test {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
  std::unique_ptr<TEtr> etr = std::make_unique<TEtr>();
  int position = 0;
  int polls = 0;
  int displays = 0;

  // The lambdas read the fixture's members at call time, so moving now or position later is enough
  // to change what etr sees.
  void SetUp() override {
    etr->SetClock([this] { return now; });
    etr->OnPoll = [this](TEtr*, int& p) {
      ++polls;
      p = position;
    };
    etr->OnDisplay = [this](TEtr*) { ++displays; };
  }
  void Advance(std::chrono::steady_clock::duration d) { now += d; }
  // Moves to Since (measured from the start) and samples Value there.
  void SampleAt(std::chrono::steady_clock::duration sinceStart, int value, std::chrono::steady_clock::time_point start) {
    now = start + sinceStart;
    position = value;
    etr->DoPoll();
  }
  // An unknown estimate of -1 would come out as -86400 here, so the tests for unknown compare the
  // raw value instead.
  double RemainingSeconds() const { return etr->GetEstimatedTimeRemaining() * kSecondsPerDay; }
};

}  // namespace

TEST_F(EtrFixture, NoEstimateDuringTheFirstTwentySeconds) {
  etr->Start();
  const auto start = now;
  SampleAt(10s, 50, start);
  EXPECT_EQ(polls, 0) << "no poll before NoEtrDelay";
  EXPECT_EQ(etr->GetEstimatedTimeRemaining(), -1);
  EXPECT_EQ(etr->GetRemainingText(), QString());
}

// 25 of 0..100 after 60 s projects 240 s in all and leaves 180 s. The text gives whole minutes
// plus one, hence 4 for exactly 3 minutes.
TEST_F(EtrFixture, QuarterDoneAfterAMinuteLeavesThreeMinutes) {
  etr->Start();
  const auto start = now;
  SampleAt(60s, 25, start);
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(etr->GetPosition(), 25);
  EXPECT_FLOAT_EQ(etr->GetPercentage(), 25.0f);
  EXPECT_NEAR(RemainingSeconds(), 180.0, 1e-6);
  EXPECT_EQ(etr->GetRemainingText(), QStringLiteral("4 minutes"));
}

// Half done when sampled at S seconds projects 2 S; asked at A the estimate is 2 S - A.
TEST_F(EtrFixture, RemainingTexts) {
  struct Row {
    double sampleSeconds, askSeconds;
    const char* text;
  } rows[] = {
      {100, 134.1, "65 seconds"},  // 65.9 s: whole seconds down to a multiple of 5
      {100, 133.5, "2 minutes"},   // 66.5 s: one whole minute plus one
      {100, 197, "5 seconds"},     // 3 s
      {100, 195, "5 seconds"},     // exactly 5 s
      {100, 194, "5 seconds"},     // 6 s rounds down to 5
      {100, 134, "65 seconds"},    // exactly 66 s
      {100, 250, "5 seconds"},     // overdue: the estimate is 0
      {5400, 5400, "1 hour"},      // 90 minutes
      {9000, 9000, "2 hours"},     // 150 minutes
      {36000, 36000, "10 hours"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TEtr e;
    auto clock = std::chrono::steady_clock::time_point{} + 1000h;
    e.SetClock([&] { return clock; });
    int pos = 50;
    e.OnPoll = [&](TEtr*, int& p) { p = pos; };
    e.Start();
    const auto start = clock;
    // The clock counts in whole ticks, so a fractional second count needs the explicit cast.
    clock = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(row.sampleSeconds));
    e.DoPoll();
    // Time moves on without a second poll: the projected end stays where the sample put it and the
    // remainder counts down.
    clock = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(row.askSeconds));
    EXPECT_EQ(e.GetRemainingText(), QString::fromUtf8(row.text));
  }
}

// Hours start strictly above 3600 s. At 3600 s the minute rule still holds, 60 + 1 = 61, and at
// 3599 s it gives 59 + 1 = 60.
TEST_F(EtrFixture, OneHourExactlyReadsInMinutesAndJustAboveReadsOneHour) {
  etr->Start();
  const auto start = now;
  SampleAt(3600s, 50, start);
  EXPECT_EQ(etr->GetRemainingText(), QStringLiteral("61 minutes"));
  now += 1s;  // 3599 s
  EXPECT_EQ(etr->GetRemainingText(), QStringLiteral("60 minutes"));
  SampleAt(3601s, 50, start);
  EXPECT_EQ(etr->GetRemainingText(), QStringLiteral("1 hour"));
}

TEST_F(EtrFixture, MaximumCapsTheEstimate) {
  // The maximum is in days like the results, so 120 s is divided by 86400.
  etr->SetMaximumTimeEstimation(120.0 / kSecondsPerDay);
  etr->Start();
  SampleAt(60s, 10, now);  // 540 s projected remaining
  EXPECT_NEAR(RemainingSeconds(), 120.0, 1e-6);
}

// A position at or below Min says nothing about the speed: the Part's formula
// would give an estimate of 0 ("5 seconds") for a job that went backwards.
TEST_F(EtrFixture, PositionAtOrBelowMinIsUnknown) {
  etr->SetMin(10);
  etr->Start();
  const auto start = now;
  for (int p : {10, 5, -100}) {
    SampleAt(60s, p, start);
    EXPECT_EQ(etr->GetEstimatedTimeRemaining(), -1) << p;
    EXPECT_EQ(etr->GetRemainingText(), QString()) << p;
  }
  // The new maximum is set between Stop and Start because a running estimator ignores range
  // changes; the minimum of 10 stays, so 55 is 45 of 180.
  etr->Stop();
  etr->SetMax(190);
  etr->Start();
  SampleAt(60s, 55, now);  // a quarter of 10..190 after 60 s
  EXPECT_NEAR(RemainingSeconds(), 180.0, 1e-6);
}

TEST_F(EtrFixture, StartNeedsOnPollAndRunsWithoutOnDisplay) {
  TEtr bare;
  bare.Start();
  EXPECT_FALSE(bare.GetStarted());
  EXPECT_FALSE(bare.PollTimer()->isActive());

  bare.OnPoll = [](TEtr*, int&) {};
  bare.Start();
  EXPECT_TRUE(bare.GetStarted());
  bare.Stop();
  EXPECT_FALSE(bare.GetStarted());
}

// The repeated Start and Stop must not count: displays goes to 1 at Start, 2 at DoDisplay and 3 at
// Stop.
TEST_F(EtrFixture, StartAndStopFireOnDisplayOnceAndDriveTheTimers) {
  etr->SetPollPeriod(500);
  etr->SetDisplayPeriod(40);
  etr->Start();
  etr->Start();
  EXPECT_EQ(displays, 1);
  EXPECT_TRUE(etr->PollTimer()->isActive());
  EXPECT_TRUE(etr->DisplayTimer()->isActive());
  EXPECT_EQ(etr->PollTimer()->interval(), 500);
  EXPECT_EQ(etr->DisplayTimer()->interval(), 40);
  etr->DoDisplay();
  EXPECT_EQ(displays, 2);
  etr->Stop();
  etr->Stop();
  EXPECT_EQ(displays, 3);
  EXPECT_FALSE(etr->PollTimer()->isActive());
  EXPECT_FALSE(etr->DisplayTimer()->isActive());
  // Stopped: a late tick asks nothing.
  Advance(60s);
  etr->DoPoll();
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(etr->GetEstimatedTimeRemaining(), -1);
}

TEST_F(EtrFixture, RangeChangesWaitForTheNextStart) {
  etr->Start();
  const auto start = now;
  etr->SetMax(1000);
  etr->SetMin(-5);
  EXPECT_EQ(etr->GetMax(), 100);
  EXPECT_EQ(etr->GetMin(), 0);
  // With the range still 0..100, 25 is a quarter. Had 1000 been taken over, the estimate would be
  // far longer than 180 s.
  SampleAt(60s, 25, start);
  EXPECT_NEAR(RemainingSeconds(), 180.0, 1e-6);
  etr->Stop();
  etr->SetMax(1000);
  EXPECT_EQ(etr->GetMax(), 1000);
}

TEST_F(EtrFixture, ElapsedAndCompletionTimes) {
  EXPECT_EQ(etr->GetCompletionTime(), -1);
  etr->Start();
  Advance(90s);
  EXPECT_NEAR(etr->GetElapsedTime() * kSecondsPerDay, 90.0, 1e-6);
  // The completion time stays unknown while running; Stop freezes both values, so the 30 s that
  // follow add nothing.
  EXPECT_EQ(etr->GetCompletionTime(), -1);
  etr->Stop();
  Advance(30s);
  EXPECT_NEAR(etr->GetElapsedTime() * kSecondsPerDay, 90.0, 1e-6);
  EXPECT_NEAR(etr->GetCompletionTime() * kSecondsPerDay, 90.0, 1e-6);
  EXPECT_FLOAT_EQ(TEtr().GetPercentage(), 0.0f);
  TEtr empty;
  // A range of 0..0 has no width to divide by; the percentage is 0 then.
  empty.SetMax(0);
  EXPECT_FLOAT_EQ(empty.GetPercentage(), 0.0f);
}

TEST_F(EtrFixture, UnitWordsComeFromTheProgramWideTexts) {
  // The unit word is shared by the whole program, so it is put back at the end; EXPECT_EQ lets the
  // test reach that line even on a mismatch.
  const QString saved = ETR_MINUTES;
  ETR_MINUTES = QStringLiteral("Minuten");
  etr->Start();
  SampleAt(60s, 25, now);
  EXPECT_EQ(etr->GetRemainingText(), QStringLiteral("4 Minuten"));
  ETR_MINUTES = saved;
}

TEST_F(EtrFixture, DestroyingAStartedEstimatorStopsWithoutTellingTheOwner) {
  etr->Start();
  ASSERT_EQ(displays, 1);
  QTimer* poll = etr->PollTimer();
  EXPECT_TRUE(poll->isActive());
  etr.reset();
  EXPECT_EQ(displays, 1);
}

TEST(Etr, RealTimersPollAndDisplay) {
  TEtr etr;
  int polls = 0, displays = 0;
  etr.SetNoEtrDelay(0);
  etr.SetPollPeriod(1);
  etr.SetDisplayPeriod(1);
  etr.OnPoll = [&](TEtr*, int& p) {
    ++polls;
    p = 50;
  };
  etr.OnDisplay = [&](TEtr*) { ++displays; };
  // Start itself calls OnDisplay once, so a second display is what proves a timer tick.
  etr.Start();
  // Wait for events, not for a time: the loop runs until both timers have fired.
  while (polls == 0 || displays < 2) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(etr.GetPosition(), 50);
  etr.Stop();
}
