/*
 * Checks how the FFmpeg units load in the order libavutil, libavcodec, libavformat, and the small
 * rational and time helpers beside them. A probe holds the questions the loader asks, such as a
 * library's version or whether an encoder exists; tests start from the linked libraries' probe and
 * replace single answers to provoke one failure. What is loaded is state shared by the whole
 * process, so the fixture unloads around each test. A loaded unit skips its checks, so a faked
 * probe only has an effect after an unload.
 */
#include "codec/U_AVFORMAT_50.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a version number in FFmpeg's layout: major from bit 16 up, minor in bits 8 to 15, micro
// below. Minor 3 and micro 100 are filler, since the expected messages quote the major alone;
// Packed(59) is 59 * 65536 + 868.
unsigned Packed(unsigned major) { return major << 16 | 3u << 8 | 100u; }

// Each test starts and ends with nothing loaded.
class FFmpegBinding : public ::testing::Test {
protected:
  // Unloading has to succeed with nothing loaded too, as here before the first test. A failure
  // here is fatal, so the test body does not run on leftover state.
  void SetUp() override { ASSERT_TRUE(UnloadFFmpegLibraries()); }
  void TearDown() override { EXPECT_TRUE(UnloadFFmpegLibraries()); }
};

TEST_F(FFmpegBinding, TheLinkedLibrariesPassTheCheck) {
  // Preset so that a load which succeeds without writing its message is noticed.
  QString msg = "unchanged";
  ASSERT_TRUE(LoadFFmpegLibraries(msg));
  EXPECT_EQ(msg.toStdString(), "All DLL Loaded");
  EXPECT_TRUE(AvUtilsLoaded());
  EXPECT_TRUE(AvCodecLoaded());
  EXPECT_TRUE(AvFormatLoaded());

  // Loaded units are not checked again: a library that would now fail is not asked.
  TFFmpegProbe broken = LinkedFFmpegProbe();
  broken.HasEncoder = [](const char*) { return false; };
  EXPECT_TRUE(LoadFFmpegLibraries(msg, broken));
  EXPECT_EQ(msg.toStdString(), "All DLL Loaded");

  EXPECT_TRUE(UnloadFFmpegLibraries());
  EXPECT_FALSE(AvUtilsLoaded());
  EXPECT_FALSE(AvCodecLoaded());
  EXPECT_FALSE(AvFormatLoaded());
}

struct FailRow {
  const char* what;
  // A plain function pointer, so the lambdas in the rows cannot capture anything.
  void (*fake)(TFFmpegProbe&);
  std::string message;
  bool utils, codec;  // which units are loaded after the failure
};

// VersionText("libavutil", 58, 59) gives "libavutil failed to load - major version 58 found, built
// against 59".
std::string VersionText(const char* lib, unsigned found, unsigned built) {
  return std::string(lib) + " failed to load - major version " + std::to_string(found) +
         " found, built against " + std::to_string(built);
}

TEST_F(FFmpegBinding, AFailedCheckNamesTheLibraryAndTheReasonAndStopsThere) {
  // libswscale and libswresample belong to the codec unit: their failures leave utils loaded and
  // codec not. Only the libavformat row gets past that unit.
  const FailRow rows[] = {
      {"older libavutil",
       [](TFFmpegProbe& p) { p.AvUtilVersion = [] { return Packed(LIBAVUTIL_VERSION_MAJOR - 1); }; },
       VersionText("libavutil", LIBAVUTIL_VERSION_MAJOR - 1, LIBAVUTIL_VERSION_MAJOR), false, false},
      {"newer libavcodec",
       [](TFFmpegProbe& p) { p.AvCodecVersion = [] { return Packed(LIBAVCODEC_VERSION_MAJOR + 1); }; },
       VersionText("libavcodec", LIBAVCODEC_VERSION_MAJOR + 1, LIBAVCODEC_VERSION_MAJOR), true, false},
      {"no MPEG-2 video encoder",
       [](TFFmpegProbe& p) {
         // Compares text rather than pointers, and denies just this one encoder.
         p.HasEncoder = [](const char* n) { return std::string(n) != kMpeg2VideoEncoderName; };
       },
       "libavcodec failed to load - MPEG-2 video encoder not available", true, false},
      {"no AC-3 encoder",
       [](TFFmpegProbe& p) { p.HasEncoder = [](const char* n) { return std::string(n) != kAc3EncoderName; }; },
       "libavcodec failed to load - AC-3 encoder not available", true, false},
      {"other libswscale",
       [](TFFmpegProbe& p) { p.SwScaleVersion = [] { return Packed(LIBSWSCALE_VERSION_MAJOR + 1); }; },
       VersionText("libswscale", LIBSWSCALE_VERSION_MAJOR + 1, LIBSWSCALE_VERSION_MAJOR), true, false},
      {"other libswresample",
       [](TFFmpegProbe& p) { p.SwResampleVersion = [] { return Packed(LIBSWRESAMPLE_VERSION_MAJOR - 1); }; },
       VersionText("libswresample", LIBSWRESAMPLE_VERSION_MAJOR - 1, LIBSWRESAMPLE_VERSION_MAJOR), true,
       false},
      {"other libavformat",
       [](TFFmpegProbe& p) { p.AvFormatVersion = [] { return Packed(LIBAVFORMAT_VERSION_MAJOR + 2); }; },
       VersionText("libavformat", LIBAVFORMAT_VERSION_MAJOR + 2, LIBAVFORMAT_VERSION_MAJOR), true, true},
  };

  for (const FailRow& r : rows) {
    SCOPED_TRACE(r.what);
    TFFmpegProbe probe = LinkedFFmpegProbe();
    r.fake(probe);
    // Units after the failing one must not even be asked.
    int formatCalls = 0;
    // Copied after the row's fake is applied, so the counting wrapper passes on the faked version
    // in the libavformat row.
    auto format = probe.AvFormatVersion;
    probe.AvFormatVersion = [format, &formatCalls] {
      ++formatCalls;
      return format();
    };
    QString msg;
    EXPECT_FALSE(LoadFFmpegLibraries(msg, probe));
    EXPECT_EQ(msg.toStdString(), r.message);
    EXPECT_EQ(AvUtilsLoaded(), r.utils);
    EXPECT_EQ(AvCodecLoaded(), r.codec);
    EXPECT_FALSE(AvFormatLoaded());
    EXPECT_EQ(formatCalls, r.codec ? 1 : 0);
    // Unloading after a failed load succeeds.
    EXPECT_TRUE(UnloadFFmpegLibraries());

    // The same libraries load once the fault is gone.
    EXPECT_TRUE(LoadFFmpegLibraries(msg));
    EXPECT_EQ(msg.toStdString(), "All DLL Loaded");
    // Without this the next row would find every unit loaded and its fake would never be
    // consulted.
    EXPECT_TRUE(UnloadFFmpegLibraries());
  }
}

TEST_F(FFmpegBinding, EachUnitKeepsTheMessageOfItsLastFailedLoad) {
  TFFmpegProbe probe = LinkedFFmpegProbe();
  probe.HasEncoder = [](const char*) { return false; };
  // With every encoder missing, the MPEG-2 one is the one reported.
  EXPECT_FALSE(LoadAvCodec(probe));
  EXPECT_EQ(AvCodecError().toStdString(), "libavcodec failed to load - MPEG-2 video encoder not available");
  EXPECT_TRUE(LoadAvUtils(probe));  // the encoders are no concern of libavutil
  EXPECT_TRUE(AvUtilsError().isEmpty());
}

TEST(FFmpegHelpers, RationalsAndConstants) {
  struct Row {
    int max;
    double value;
    int num, den;
  };
  // 23.976 is exactly 2997/125 and must stay distinct from 24000/1001. The aspect rows start with
  // a double, so nothing is cut by integer division: 576 * 4 / 3 = 768, and 768 / 720 = 16/15.
  const Row rows[] = {
      {60001, 23.976, 2997, 125},
      {60001, 24000.0 / 1001.0, 24000, 1001},
      {60001, 30000.0 / 1001.0, 30000, 1001},
      {60001, 25.0, 25, 1},
      {255, 576.0 * 4 / 3 / 720, 16, 15},  // PAL 4:3 sample aspect
      {255, 480.0 * 16 / 9 / 720, 32, 27},  // NTSC 16:9 sample aspect
  };
  for (const Row& r : rows) {
    const AVRational q = DoubleToRational(r.max, r.value);
    EXPECT_EQ(q.num, r.num) << r.value;
    EXPECT_EQ(q.den, r.den) << r.value;
  }
  const AVRational d = SubtractRational(AVRational{1, 2}, AVRational{1, 3});
  EXPECT_EQ(d.num, 1);
  EXPECT_EQ(d.den, 6);

  EXPECT_EQ(AV_NOPTS_VALUE, INT64_MIN);
  EXPECT_EQ(AV_TIME_BASE, 1000000);
  // 90000 ticks of 1/90000 s are one second, which is 1000000 in AV_TIME_BASE units.
  EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AvTimeBaseQ), AV_TIME_BASE);
  EXPECT_FALSE(AvErrorText(AVERROR_EOF).isEmpty());
}

}  // namespace
