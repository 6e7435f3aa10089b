/*
 * Checks the functions that turn a source's frame rate, aspect and sizes into DVD encoding
 * choices, mostly through tables of inputs and expected results. The frame rate decisions form a
 * chain: the standard comes first, then duplication, the encoder rate, and from that the GOP size
 * and pulldown. Bit rate checks go from disc capacity to an average and a peak, which the option
 * setters then keep in order. The last two tests pass the finished settings to the real MPEG-2
 * encoder, so they also depend on the codec library that is linked in.
 */
#include "ConversionDecisions.h"
#include "codec/U_AvUtils_50.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include <gtest/gtest.h>

#include <QStringList>

#include <mutex>

namespace {

// Compares by value, so an unreduced fraction such as 50/2 matches 25/1. An undefined 0/0 matches
// nothing.
bool Same(AVRational a, AVRational b) { return av_cmp_q(a, b) == 0; }

TEST(ConversionDecisions, StandardRateGopAndPulldownPerSource) {
  // The first two fields are the input; the others are what each step of the chain must give for
  // it.
  struct Row {
    AVRational source;
    e_video_standard forced;
    bool pal, byUser, duplicate;
    AVRational encoder;
    int gop;
    bool pulldown;
  };
  const Row rows[] = {
      {{25, 1}, vs_automatic, true, false, false, {25, 1}, 13, false},
      {{30000, 1001}, vs_automatic, false, false, false, {30000, 1001}, 15, false},
      {{24000, 1001}, vs_automatic, false, false, false, {24000, 1001}, 12, true},
      {{50, 1}, vs_automatic, true, false, false, {25, 1}, 13, false},
      {{60000, 1001}, vs_automatic, false, false, false, {30000, 1001}, 15, false},
      {{55, 2}, vs_automatic, false, false, false, {30000, 1001}, 15, false},  // 27.5
      {{24, 1}, vs_automatic, false, false, false, {24, 1}, 12, true},        // 12.5 rounds to even
      {{20, 1}, vs_automatic, false, false, false, {24000, 1001}, 12, true},
      {{18, 1}, vs_automatic, false, false, true, {30000, 1001}, 15, false},
      {{0, 1}, vs_automatic, false, false, true, {30000, 1001}, 15, false},    // rate unknown
      {{15, 1}, vs_forcepal, true, true, true, {25, 1}, 13, false},
      {{30000, 1001}, vs_forcepal, true, true, false, {25, 1}, 13, false},      // never above the target
      {{60000, 1001}, vs_forcepal, true, true, false, {25, 1}, 13, false},
      {{24000, 1001}, vs_forcepal, true, true, false, {24000, 1001}, 12, true},
      {{25, 1}, vs_forcentsc, false, true, false, {25, 1}, 13, true},
      {{50, 1}, vs_forcentsc, false, true, false, {30000, 1001}, 15, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.source.num << "/" << r.source.den << " forced " << r.forced);
    // An unknown rate, 0/1 in the table, becomes 0 fps, which must end in duplication rather than
    // in a rate of zero.
    const double fps = r.source.den ? double(r.source.num) / r.source.den : 0;
    const TStandardChoice s = ChooseStandard(r.forced, fps);
    EXPECT_EQ(s.IsPal, r.pal);
    EXPECT_EQ(s.ByUser, r.byUser);
    const bool dup = NeedsFrameDuplication(s.IsPal, fps);
    EXPECT_EQ(dup, r.duplicate);
    // Duplication replaces the source rate before the encoder rate is chosen. 15 fps forced to PAL
    // becomes 25/1 here, so the encoder gets 25/1, a GOP of 13 and no pulldown.
    const AVRational engineRate = dup ? DuplicationRate(s.IsPal) : r.source;
    const AVRational enc = ChooseEncoderRate(engineRate, s.IsPal);
    EXPECT_TRUE(Same(enc, r.encoder)) << enc.num << "/" << enc.den;
    EXPECT_EQ(ChooseGopSize(enc, s.IsPal), r.gop);
    // The table expects pulldown just where the encoder rate stays below the standard's own rate:
    // 25 fps forced to NTSC keeps 25/1 and needs it, while 50 fps goes to 30000/1001 and does not.
    EXPECT_EQ(NeedsPulldown(enc, s.IsPal, dup), r.pulldown);
  }
}

TEST(ConversionDecisions, StandardBoundsAndMessages) {
  struct Row {
    double fps;
    bool pal;
  };
  // Neighbouring values bracket the edges of the two PAL ranges, one around 25 fps and one around
  // its double. 24.1 is still NTSC and 24.11 is PAL; 27.48 is PAL and 27.485 is NTSC again.
  const Row rows[] = {{24.1, false}, {24.11, true}, {27.48, true}, {27.485, false},
                      {48.2, false}, {48.3, true},  {54.96, true}, {54.97, false}};
  for (const Row& r : rows) EXPECT_EQ(ChooseStandard(vs_automatic, r.fps).IsPal, r.pal) << r.fps;
  // The braces hold IsPal first and ByUser second.
  EXPECT_EQ(StandardMessage({true, false}), "PAL 25 FPS output format set automatically");
  EXPECT_EQ(StandardMessage({true, true}), "PAL 25 FPS output format set by user");
  EXPECT_EQ(StandardMessage({false, false}), "NTSC 29.97 FPS output format set automatically");
  EXPECT_EQ(StandardMessage({false, true}), "NTSC 29.97 FPS output format set by user");
  // A GOP never exceeds the DVD limit, whatever rate comes in.
  EXPECT_EQ(ChooseGopSize({50, 1}, true), 15);
  // The limit depends on the standard, 15 frames for PAL and 18 for NTSC. Half a second at 59.94
  // fps would be about 30 frames, so the cap decides here.
  EXPECT_EQ(ChooseGopSize({60000, 1001}, false), 18);
  // The limit for duplication depends on the standard as well: 18 fps is duplicated for NTSC in
  // the table above, but lies over the PAL limit of 16.5.
  EXPECT_FALSE(NeedsFrameDuplication(true, 16.5));
  EXPECT_TRUE(NeedsFrameDuplication(true, 16.49));
  EXPECT_FALSE(NeedsFrameDuplication(false, 19.5));
}

TEST(ConversionDecisions, AspectFromSourceOrUser) {
  struct Row {
    e_tv_screen screen;
    double dar;
    bool wide;
    const char* message;
  };
  // The automatic switch to wide lies between 1.5 and 16:9, and an unknown aspect of 0 counts as
  // full screen. A forced screen overrides the source even when they disagree.
  const Row rows[] = {
      {tvs_automatic, 4.0 / 3, false, "Fullscreen (4:3) set automatically"},
      {tvs_automatic, 16.0 / 9, true, "Widescreen (16:9) set automatically"},
      {tvs_automatic, 2.35, true, "Widescreen (16:9) set automatically"},
      {tvs_automatic, 1.5, false, "Fullscreen (4:3) set automatically"},
      {tvs_automatic, 0, false, "Fullscreen (4:3) set automatically"},
      {tvs_forcefull, 2.35, false, "Fullscreen (4:3) set by user"},
      {tvs_forcewide, 4.0 / 3, true, "Widescreen (16:9) set by user"},
  };
  for (const Row& r : rows) {
    const TAspectChoice a = ChooseAspect(r.screen, r.dar);
    EXPECT_EQ(a.Wide, r.wide) << r.dar;
    EXPECT_EQ(AspectMessage(a), r.message);
  }
  struct Sar {
    int h;
    double aspect;
    AVRational sar;
  };
  // The pixel shape is the display aspect times height over width: 576 * 4/3 / 720 = 16/15, and
  // 480 * 16/9 / 720 = 32/27.
  const Sar sars[] = {{576, 4.0 / 3, {16, 15}}, {576, 16.0 / 9, {64, 45}}, {480, 4.0 / 3, {8, 9}}, {480, 16.0 / 9, {32, 27}}};
  for (const Sar& s : sars) EXPECT_TRUE(Same(SampleAspect(720, s.h, s.aspect), s.sar)) << s.h << " " << s.aspect;
}

TEST(ConversionDecisions, BitRatesFromCapacityAndDurations) {
  // Durations are in microseconds.
  const std::int64_t hour = 3600LL * 1000000;
  struct Row {
    std::int64_t bytesLeft, timeLeft, rate;
  };
  // The uncapped results are 96 percent of the plain quotient: 2,000,000,000 bytes * 8 / 3600 s is
  // 4,444,444 bit/s, of which 4,266,666 remain. A time of 0 must give the cap instead of a
  // division by zero, while 0 bytes over a known time gives 0.
  const Row rows[] = {
      {2000000000, 3600000000, 4266666},
      {VideoBudget(kDefaultCapacity, 200000000, 0, false), 2 * hour, 4597253},
      {VideoBudget(kDefaultCapacity, 2 * 96000000, 0, false), 2 * hour, 4605787},
      {VideoBudget(kDefaultCapacity, 0, 0, false), hour / 2, 8500000},  // short: capped
      {123456, 0, 8500000},                                             // duration unknown
      {0, hour, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(TitleBitrate(r.bytesLeft, r.timeLeft), r.rate) << r.bytesLeft;
  // Audio is always subtracted, the originals only when the last argument is true. 1000 - 500 -
  // 700 would be negative and is held at 0.
  EXPECT_EQ(VideoBudget(4509925376, 500000000, 700000000, false), 4009925376);
  EXPECT_EQ(VideoBudget(4509925376, 500000000, 700000000, true), 3309925376);
  EXPECT_EQ(VideoBudget(1000, 500, 700, true), 0);

  // Starts as true so that the next call has to write false itself to pass.
  bool floored = true;
  EXPECT_EQ(VideoPeakRate(0, &floored), 8500000);
  EXPECT_FALSE(floored);
  EXPECT_EQ(VideoPeakRate(448000 + 192000), 7860000);
  // 6 * 1,509,750 is 9,058,500 bit/s, more than the whole 8,500,000, so the subtraction alone
  // would give a negative peak.
  EXPECT_EQ(VideoPeakRate(6 * 1509750, &floored), kMinVideoPeakRate);  // six DTS tracks
  EXPECT_TRUE(floored);

  TEncoderOptions o;
  SetMaxRate(o, 9000000);
  EXPECT_EQ(o.MaxRate, 8500000);
  SetMinRate(o, -5);
  EXPECT_EQ(o.MinRate, 0);
  // Each setter moves the other bound when they would cross: this floor lifts the peak to
  // 9,000,000, and the later peak of 2,000,000 pulls the floor down with it. The calls build on
  // each other, so their order matters.
  SetMinRate(o, 9000000);
  EXPECT_EQ(o.MaxRate, 9000000);
  SetMaxRate(o, 2000000);
  EXPECT_EQ(o.MinRate, 2000000);
  // A peak never goes negative or to 0, which the encoder takes as no limit.
  for (std::int64_t nonsense : {std::int64_t(-500000), std::int64_t(0), std::int64_t(999999)}) {
    SetMaxRate(o, nonsense);
    EXPECT_EQ(o.MaxRate, kMinVideoPeakRate) << nonsense;
    EXPECT_LE(o.MinRate, o.MaxRate);
  }
  // The quantizer is stored in the library's lambda units, 118 per step, so 2 becomes 236.
  SetVideoQMin(o, 2);
  EXPECT_EQ(o.LMin, 236);
  EXPECT_EQ(o.MbLMin, 236);
}

TEST(ConversionDecisions, OptionSetDefaultsAndDvdTarget) {
  TEncoderOptions o;
  EXPECT_TRUE(o.OutputFormat.isEmpty());
  EXPECT_EQ(o.VideoBitRate, 6000000);
  EXPECT_EQ(o.BitRateTolerance, 3000000);
  EXPECT_EQ(o.MaxRate, 9000000);
  EXPECT_EQ(o.StandardName, "ntsc");
  EXPECT_EQ(o.AudioSampleRate, 44100);
  SetDvdTarget(o, false);
  EXPECT_EQ(o.OutputFormat, "dvd_mux");
  EXPECT_EQ(o.FrameHeight, 480);
  EXPECT_EQ(o.MuxRate, 10080000);
  EXPECT_EQ(o.MuxPacketSize, 2048);
  EXPECT_EQ(o.BFrames, 2);
  EXPECT_EQ(o.AudioSampleRate, 48000);
  // Applied to the same object again, the target must overwrite the NTSC height left by the first
  // call.
  SetDvdTarget(o, true);
  EXPECT_EQ(o.FrameHeight, 576);
}

// The option set must open the library's MPEG-2 encoder as it stands, every
// private option understood, for each standard and aspect.
TEST(ConversionDecisions, EncoderSettingsOpenTheMpeg2Encoder) {
  const struct {
    bool pal;
    AVRational rate;
    float aspect;
    AVRational sar;
  } rows[] = {{true, {25, 1}, 16.0f / 9, {64, 45}}, {false, {24000, 1001}, 4.0f / 3, {8, 9}}, {false, {30000, 1001}, 16.0f / 9, {32, 27}}};
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(codec, nullptr);
  for (const auto& r : rows) {
    TEncoderOptions o;
    SetDvdTarget(o, r.pal);
    o.FrameAspect = r.aspect;
    SetMaxRate(o, 8500000 - 448000);
    o.VideoBitRate = 5000000;
    const TVideoEncoderSettings s = MakeVideoEncoderSettings(o, r.rate, r.pal);
    // FrameAspect is only a float, yet the ratio must come out as the exact small fraction, not a
    // close neighbour.
    EXPECT_TRUE(Same(s.SampleAspectRatio, r.sar));
    EXPECT_EQ(s.BitRateTolerance, 8052000);
    // Three quarters of the 1,835,008 bit rate control buffer.
    EXPECT_EQ(s.RcInitialBufferOccupancy, 1376256);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    ASSERT_NE(c, nullptr);
    AVDictionary* opts = nullptr;
    ApplyVideoEncoderSettings(s, c, &opts);
    EXPECT_EQ(avcodec_open2(c, codec, &opts), 0);
    // avcodec_open2 takes out the entries it recognises and leaves the rest in the dictionary, so
    // a misspelt private option shows up here although the open itself succeeds.
    EXPECT_EQ(av_dict_count(opts), 0) << "an option the encoder does not know";
    EXPECT_EQ(c->gop_size, r.pal ? 13 : (r.rate.num == 24000 ? 12 : 15));
    av_dict_free(&opts);
    avcodec_free_context(&c);
  }
}

// A title with room to spare asks for the whole peak as its average, which the
// encoder's rate control refuses to plan for; the settings keep the average a
// little below the peak, within the DVD limits, and the encoder opens quietly.
TEST(ConversionDecisions, AverageAtThePeakIsHeldBelowIt) {
  const struct {
    bool pal;
    AVRational rate;
    std::int64_t audio;
  } rows[] = {{true, {25, 1}, 448000}, {false, {30000, 1001}, 192000}};
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(codec, nullptr);
  // The library may log from a thread of its own, so the sink and the test share the list under
  // this lock.
  std::mutex lock;
  QStringList lines;
  SetAvLogSink([&](int, const QString& Line) {
    std::lock_guard lk(lock);
    lines << Line;
  });
  // The library's log is given back however the test ends.
  struct TRestore {
    // Declared after the lock and the list, so it is destroyed first and the sink is gone before
    // what it refers to. The level is read here, before the test changes it, and a failed ASSERT
    // that returns early still restores it.
    int Level = av_log_get_level();
    ~TRestore() {
      av_log_set_level(Level);
      SetAvLogSink({});
    }
  } restore;
  av_log_set_level(AV_LOG_INFO);
  for (const auto& r : rows) {
    TEncoderOptions o;
    SetDvdTarget(o, r.pal);
    SetMaxRate(o, VideoPeakRate(r.audio));
    // 4 GiB over 10 seconds is far above the cap, so the average lands on the peak: 8,052,000 for
    // the first row, 8,308,000 for the second. The cast keeps the shift from overflowing an int.
    o.VideoBitRate = std::min(o.MaxRate, TitleBitrate(std::int64_t(4) << 30, 10 * AV_TIME_BASE));
    ASSERT_EQ(o.VideoBitRate, o.MaxRate);
    const TVideoEncoderSettings s = MakeVideoEncoderSettings(o, r.rate, r.pal);
    EXPECT_EQ(s.MaxRate, kMaxVideoPeakRate - r.audio);
    EXPECT_LT(s.BitRate, s.MaxRate);
    // The average may give up at most 2 percent: for a peak of 8,052,000 it must be at least
    // 7,890,960.
    EXPECT_GE(s.BitRate, s.MaxRate - s.MaxRate / 50);
    // The encoder's own complaint, seen when the average is the peak, and
    // gone with the settings.
    for (const bool atPeak : {true, false}) {
      // A copy, so that the pass at the peak leaves the settings untouched for the second pass.
      // The first pass proves that the complaint can be seen at all; without it, silence in the
      // second would show nothing.
      TVideoEncoderSettings t = s;
      if (atPeak) t.BitRate = t.MaxRate;
      {
        // Held only for the clearing: the sink takes the same mutex, and keeping it over the
        // encoder calls below would deadlock on the first logged line.
        std::lock_guard lk(lock);
        lines.clear();
      }
      AVCodecContext* c = avcodec_alloc_context3(codec);
      ASSERT_NE(c, nullptr);
      AVDictionary* opts = nullptr;
      ApplyVideoEncoderSettings(t, c, &opts);
      EXPECT_EQ(avcodec_open2(c, codec, &opts), 0);
      EXPECT_EQ(c->rc_buffer_size, 1835008);
      EXPECT_LE(c->rc_max_rate + r.audio, 9800000);
      av_dict_free(&opts);
      avcodec_free_context(&c);
      std::lock_guard lk(lock);
      EXPECT_EQ(lines.filter(QStringLiteral("impossible bitrate constraints")).size(), atPeak ? 1 : 0)
          << r.rate.num << "/" << r.rate.den << " " << lines.join(QStringLiteral("\n")).toStdString();
    }
  }

  // A constant rate (floor = peak) is what the user asked for and stays as it is.
  TEncoderOptions o;
  SetDvdTarget(o, true);
  SetMaxRate(o, 6000000);
  SetMinRate(o, 6000000);
  o.VideoBitRate = 6000000;
  // Here the 2 percent margin must not apply, or the average would fall below the floor.
  EXPECT_EQ(MakeVideoEncoderSettings(o, {25, 1}, true).BitRate, 6000000);
}

}  // namespace
