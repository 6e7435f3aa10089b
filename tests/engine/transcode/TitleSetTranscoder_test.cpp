#include "transcode/TitleSetTranscoder.h"

#include <gtest/gtest.h>

#include <span>

namespace {

// A packet of 40 ms of Stream at Dts: the shift the repair gives it and the
// start of its warning ("" for none).
struct TRepairStep {
  int Stream;
  std::int64_t Dts;
  std::int64_t Shift;
  const char* Warning;
};

void RunRepairSteps(std::span<const TRepairStep> Steps, int Discontinuities) {
  TStreamTimeRepair streams[2];
  TDiscontinuities run;
  for (const auto& st : Steps) {
    QString warning;
    EXPECT_EQ(RepairTimestamps(streams[st.Stream], run, st.Stream, st.Dts, 40000, warning), st.Shift) << st.Dts;
    EXPECT_TRUE(std::string(st.Warning).empty() ? warning.isEmpty() : warning.startsWith(QString::fromUtf8(st.Warning)))
        << warning.toStdString();
  }
  EXPECT_EQ(run.Count, Discontinuities);
}

}  // namespace

// Jumps of more than 15 s either way are one discontinuity, numbered once,
// which every stream takes out by the same amount; smaller steps forward are kept.
TEST(TimestampRepair, JumpsForwardAndBackAreSharedAcrossStreams) {
  const std::int64_t s = AV_TIME_BASE;
  const TRepairStep steps[] = {
      {0, 0, 0, ""}, {1, 0, 0, ""},
      {0, 40000, 0, ""}, {1, 40000, 0, ""},
      {0, 20 * s + 80000, 20 * s, "Discontinuity #1 in stream#0: 00:00:20.000 of gap. This is"},
      {1, 20 * s + 90000, 20 * s, "Discontinuity #1 in stream#1: 00:00:20.010 of gap, 10.0 ms of gap delta"},
      {0, 20 * s + 120000, 0, ""},
      {0, 30 * s + 160000, 0, ""},  // 10 s is no discontinuity
      {0, 160000 + 40000, -30 * s, "Discontinuity #2 in stream#0: -00:00:30.000 of gap. This is"},
      {0, 240000, 0, ""},
  };
  RunRepairSteps(steps, 2);
}

// A step back of a few seconds (a joined transport stream) is taken out like a
// large jump, by the same shift in every stream; the jitter of a frame is not,
// and a step forward under 15 s stays a hole for the output paths to fill.
TEST(TimestampRepair, StepsBackBeyondAFrameAreTakenOutOfEveryStream) {
  const std::int64_t s = AV_TIME_BASE;
  const TRepairStep steps[] = {
      {0, 10 * s, 0, ""}, {1, 10 * s, 0, ""},
      {0, 10 * s + 40000, 0, ""}, {1, 10 * s + 40000, 0, ""},
      {1, 5 * s + 70000, -5 * s - 10000, "Discontinuity #1 in stream#1: -00:00:05.010 of gap. This is"},
      {0, 5 * s + 80000, -5 * s - 10000, "Discontinuity #1 in stream#0: -00:00:05.000 of gap, 10.0 ms of gap delta"},
      {0, 5 * s + 110000, 0, ""},   // 10 ms early: jitter
      {0, 5 * s + 100000, 0, ""},   // 60 ms early, within two frames
      {0, 5 * s + 40000, -140000, "Discontinuity #2 in stream#0: -00:00:00.140 of gap. This is"},
      {0, 8 * s, 0, ""},            // about 3 s forward: a hole, not a jump
      // A step of its own in the other stream is no part of the last one.
      {1, 2 * s, -3 * s - 110000, "Discontinuity #3 in stream#1: -00:00:03.110 of gap. This is"},
  };
  RunRepairSteps(steps, 3);
}

// The status line's speed is against the encoder's own rate: film encoded
// with soft pulldown at 23.976 pictures a second in real time is 1x.
TEST(TranscodeStatus, SpeedIsAgainstTheEncodersRate) {
  struct Case { std::int64_t Pictures, Ms; double PictureTime, Fps, Factor; } cases[] = {
      {2398, 100000, 1001.0 / 24000, 23.98, 0.9999},
      {5000, 100000, 1.0 / 25, 50.0, 2.0},
      {2997, 50000, 1001.0 / 30000, 59.94, 2.0},
      {10, 0, 1.0 / 25, 0, 0},
  };
  for (const auto& c : cases) {
    const TEncodingSpeed v = EncodingSpeed(c.Pictures, c.Ms, c.PictureTime);
    EXPECT_NEAR(v.Fps, c.Fps, 0.005) << c.Pictures;
    EXPECT_NEAR(v.Factor, c.Factor, 0.001) << c.Pictures;
  }
}
