// Sound in step with the picture over whole Builds: sources of two minutes with
// a marker every 5 s (a white picture and a beep at the same instant) in the
// shapes people bring (Windows Media, PCM in AVI and Matroska, AAC in MP4, a
// transport stream whose clock steps back) go through velmora-build-dvd, and
// the VOB is decoded to find each white picture and the onset of its beep.
// A steady 1 kHz tone through the WMA and PCM paths keeps its pitch and purity.

#include "AvSyncProbe.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

using namespace testsupport;

namespace {

// Builds a disc of one title from Source; the title's first VOB.
std::filesystem::path BuildOneTitle(const TempDir& Tmp, const std::string& Source, std::string& Log) {
  const auto out = Tmp / "disc";
  const int rc = RunCommand(std::string(VELMORA_BUILD_DVD) + " --out " + ShellQuote(out.string()) + " " +
                                ShellQuote(Fixture(Source).string()) + " 2>&1",
                            &Log);
  if (rc != 0) return {};
  return out / "VIDEO_TS" / "VTS_01_1.VOB";
}

struct SyncCase {
  const char* Name;
  const char* Source;
};

void PrintTo(const SyncCase& C, std::ostream* Os) { *Os << C.Name; }

class AvSync : public ::testing::TestWithParam<SyncCase> {};

}  // namespace

TEST_P(AvSync, EveryBeepLandsWithItsPictureAndNoPictureIsLost) {
  const SyncCase& c = GetParam();
  const AvSyncReport source = MeasureAvSync(Fixture(c.Source));
  ASSERT_TRUE(source.Error.empty()) << source.Describe();
  ASSERT_GE(source.PictureMarks.size(), 23u) << source.Describe();

  TempDir tmp;
  std::string log;
  const auto vob = BuildOneTitle(tmp, c.Source, log);
  ASSERT_FALSE(vob.empty()) << log;
  const AvSyncReport built = MeasureAvSync(vob);
  std::cout << "[ sync     ] " << c.Name << ": " << built.Describe() << "\n";
  ASSERT_TRUE(built.Error.empty()) << built.Describe();
  EXPECT_EQ(built.PictureMarks.size(), source.PictureMarks.size()) << built.Describe();
  EXPECT_EQ(built.Unpaired, 0) << built.Describe();
  EXPECT_LT(built.MaxAbsOffsetMs, 40.0) << built.Describe();
  EXPECT_LT(std::fabs(built.DriftMsPerMinute), 5.0) << built.Describe();
  // Every picture of the source reaches the disc (the rate is kept: 25 and
  // 29.97 fps as they are, 23.976 fps by soft pulldown).
  EXPECT_NEAR(built.Pictures, source.Pictures, 2) << built.Describe() << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    TwoMinuteSources, AvSync,
    ::testing::Values(SyncCase{"Wmv2Wma2At44k", "sync_wmv2_wmav2_44k_25.wmv"},
                      SyncCase{"Mpeg4PcmAt44kInAvi", "sync_mpeg4_pcm_44k_23976.avi"},
                      SyncCase{"H264PcmAt44kInMkv", "sync_h264_pcm_44k_2997.mkv"},
                      SyncCase{"H264AacAt48kInMp4", "sync_h264_aac_48k_25.mp4"},
                      SyncCase{"TransportStreamSteppingBack5s", "sync_ts_step_back_5s_25.ts"}),
    [](const auto& info) { return std::string(info.param.Name); });

class ToneThrough : public ::testing::TestWithParam<const char*> {};

TEST_P(ToneThrough, KeepsItsPitchAndPurity) {
  const ToneReport source = MeasureTone(Fixture(GetParam()));
  ASSERT_TRUE(source.Error.empty()) << source.Error;
  TempDir tmp;
  std::string log;
  const auto vob = BuildOneTitle(tmp, GetParam(), log);
  ASSERT_FALSE(vob.empty()) << log;
  const ToneReport built = MeasureTone(vob);
  std::cout << "[ tone     ] " << GetParam() << ": source " << source.FrequencyHz << " Hz " << source.SnrDb
            << " dB, disc " << built.FrequencyHz << " Hz " << built.SnrDb << " dB\n";
  ASSERT_TRUE(built.Error.empty()) << built.Error;
  EXPECT_NEAR(built.FrequencyHz, 1000.0, 0.5);
  EXPECT_GE(built.SnrDb, 40.0);
}

INSTANTIATE_TEST_SUITE_P(UnspecifiedLayouts, ToneThrough,
                         ::testing::Values("tone1k_wmav2_44k.wmv", "tone1k_pcm_44k.avi"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });
