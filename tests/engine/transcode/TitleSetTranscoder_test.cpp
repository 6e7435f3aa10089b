#include "transcode/TitleSetTranscoder.h"

#include <gtest/gtest.h>

// Jumps of more than 15 s either way are one discontinuity, numbered once,
// which every stream takes out by the same amount; smaller steps are kept.
TEST(TimestampRepair, JumpsForwardAndBackAreSharedAcrossStreams) {
  struct Step { int Stream; std::int64_t Dts; std::int64_t Shift; const char* Warning; };
  const std::int64_t s = AV_TIME_BASE;
  const Step steps[] = {
      {0, 0, 0, ""}, {1, 0, 0, ""},
      {0, 40000, 0, ""}, {1, 40000, 0, ""},
      {0, 20 * s + 80000, 20 * s, "Discontinuity #1 in stream#0: 00:00:20.000 of gap. This is"},
      {1, 20 * s + 90000, 20 * s, "Discontinuity #1 in stream#1: 00:00:20.010 of gap, 10.0 ms of gap delta"},
      {0, 20 * s + 120000, 0, ""},
      {0, 30 * s + 160000, 0, ""},  // 10 s is no discontinuity
      {0, 160000 + 40000, -30 * s, "Discontinuity #2 in stream#0: -00:00:30.000 of gap. This is"},
      {0, 240000, 0, ""},
  };
  TStreamTimeRepair streams[2];
  TDiscontinuities run;
  for (const auto& st : steps) {
    QString warning;
    EXPECT_EQ(RepairTimestamps(streams[st.Stream], run, st.Stream, st.Dts, 40000, warning), st.Shift) << st.Dts;
    EXPECT_TRUE(std::string(st.Warning).empty() ? warning.isEmpty() : warning.startsWith(QString::fromUtf8(st.Warning)))
        << warning.toStdString();
  }
  EXPECT_EQ(run.Count, 2);
}

