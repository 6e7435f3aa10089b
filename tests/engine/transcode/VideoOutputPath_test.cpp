#include "transcode/VideoOutputPath.h"

#include "AvConverter.h"
#include "TranscodeTestSupport.h"
#include "source/UserChapterList.h"

#include <gtest/gtest.h>

using namespace transcodetest;

namespace {

TVideoOutputConfig MakeConfig(bool IsPal, bool Wide, AVRational Rate, bool Pulldown = false) {
  TEncoderOptions o;
  SetDvdTarget(o, IsPal);
  o.FrameAspect = Wide ? 16.0f / 9.0f : 4.0f / 3.0f;
  o.VideoBitRate = 5000000;
  o.MaxRate = 8000000;
  TVideoOutputConfig c;
  c.Encoder = MakeVideoEncoderSettings(o, Rate, IsPal);
  c.IsPal = IsPal;
  c.Pulldown = Pulldown;
  return c;
}

// Feeds Count pictures of W x H at one per picture time (from First on).
void Feed(TVideoOutput& v, int W, int H, int Count, int First = 0, AVPixelFormat Fmt = AV_PIX_FMT_YUV420P) {
  for (int i = First; i < First + Count; ++i) {
    TAvFramePtr f = MakePicture(W, H, i, Fmt);
    ASSERT_TRUE(v.Write(f.get(), (i + 1) * v.PictureTime())) << v.ErrorText().toStdString();
  }
}

}  // namespace

TEST(VideoOutputPath, PicturesToEmitDropsRepeatsAndRoundsHalvesToEven) {
  const double t = 0.04;
  struct Case { double Lag; int Expected; } cases[] = {
      {-0.1, 0}, {0.0, 1}, {0.2, 1}, {1.0, 1}, {1.49, 1}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {25.0, 25}};
  for (const auto& c : cases) EXPECT_EQ(PicturesToEmit((10 + c.Lag) * t, t, 10), c.Expected) << c.Lag;
  // Time stamps hours away are no gap to fill picture by picture.
  EXPECT_LE(PicturesToEmit(3600.0, t, 0), 15 / t + 1);
}

TEST(VideoOutputPath, PaddingKeepsTheSourceShape) {
  struct Case { double Src, Frame; int H; TPadding Expected; } cases[] = {
      {16.0 / 9, 16.0 / 9, 576, {}},
      {1.34, 4.0 / 3, 576, {}},                 // within 0.02
      {16.0 / 9, 4.0 / 3, 576, {72, 72, 0, 0}}, // letterbox
      {2.35, 16.0 / 9, 576, {64, 64, 0, 0}},    // e = 70.1 -> 64
      {4.0 / 3, 16.0 / 9, 576, {0, 0, 88, 88}}, // pillarbox, e = 90 -> 88
      {1.80, 16.0 / 9, 480, {}},                // a band under 16 is none
  };
  for (const auto& c : cases) EXPECT_EQ(ComputePadding(c.Src, c.Frame, 720, c.H), c.Expected) << c.Src;
}

TEST(VideoOutputPath, FillPadBandsPaintsOnlyTheBands) {
  TAvFramePtr f = MakePicture(720, 576, 0);
  for (int y = 0; y < 576; ++y) memset(f->data[0] + y * f->linesize[0], 200, 720);
  for (int y = 0; y < 288; ++y) memset(f->data[1] + y * f->linesize[1], 200, 360);
  FillPadBands(f.get(), 720, 576, {64, 64, 0, 0}, 16, 128, 128);
  for (int y : {0, 63, 512, 575}) EXPECT_EQ(f->data[0][y * f->linesize[0] + 300], 16) << y;
  for (int y : {64, 511}) EXPECT_EQ(f->data[0][y * f->linesize[0] + 300], 200) << y;
  for (int y : {0, 31, 256, 287}) EXPECT_EQ(f->data[1][y * f->linesize[1] + 100], 128) << y;
  for (int y : {32, 255}) EXPECT_EQ(f->data[1][y * f->linesize[1] + 100], 200) << y;
}

// 160 pictures at 25 fps: DVD timing, GOP bookkeeping that agrees with the
// bitstream, the end code, a new encoder for the next file, and a stream that
// ffprobe reads as DVD video.
TEST(VideoOutputPath, PalStampsAgreeWithTheBitstreamAndEndWithTheEndCode) {
  TPacketRecorder rec;
  TRunStatistics stats;
  TUserChapterList chapters;
  chapters.Add(0);
  chapters.Add(540000);  // 6 s
  chapters.Renumber();
  TVideoOutputConfig c = MakeConfig(true, true, {25, 1});
  c.Chapters = &chapters;
  c.CellId = 3;
  TVideoOutput v;
  ASSERT_TRUE(v.Open(c, rec.Writer(), &stats)) << v.ErrorText().toStdString();
  EXPECT_EQ(v.FrameDuration(), 3600);
  Feed(v, 720, 576, 160);
  ASSERT_TRUE(v.EndOfFile());
  ASSERT_EQ(rec.Packets.size(), 161u);  // no picture lost, then the end code
  const auto& end = rec.Packets.back();
  EXPECT_EQ(end.Bytes, (std::vector<std::uint8_t>{0, 0, 1, 0xB7}));
  EXPECT_EQ(end.Packet.Duration, 0);
  EXPECT_EQ(end.Packet.Dts, 160 * 3600);

  std::int64_t lastI = -1;
  int sinceI = 0;
  int maxGop = 0;
  for (std::size_t i = 0; i < 160; ++i) {
    const auto& p = rec.Packets[i];
    EXPECT_EQ(p.Packet.Dts, static_cast<std::int64_t>(i) * 3600);
    EXPECT_EQ(p.Packet.Duration, 3600);
    EXPECT_EQ(p.Info.CellId, 3);
    TMpegPictureHeader h;
    ASSERT_TRUE(FindPictureHeader(p.Bytes.data(), p.Bytes.size(), h));
    EXPECT_EQ(p.Info.PictType, h.PictureType);
    EXPECT_EQ(p.Info.TemporalRef, h.TemporalReference & 0xFF) << i;
    if (p.Info.PictType == 1) {
      EXPECT_EQ(p.Info.Duration, lastI < 0 ? 0 : (static_cast<std::int64_t>(i) - lastI) * 3600);
      EXPECT_EQ(p.Packet.Pts, p.Packet.Dts + (p.Info.TemporalRef + 1) * 3600);
      if (lastI >= 0) maxGop = std::max(maxGop, static_cast<int>(i - lastI));
      lastI = static_cast<std::int64_t>(i);
      sinceI = 0;
    } else {
      ++sinceI;
      EXPECT_EQ(p.Info.Duration, sinceI * 3600);
    }
    EXPECT_GE(p.Packet.Pts, p.Packet.Dts);
    EXPECT_EQ(p.Info.ChapterNo, p.Packet.Dts > 540000 - 36000 ? 2 : 1) << i;
  }
  EXPECT_GT(maxGop, 0);
  EXPECT_LE(maxGop, 15);
  EXPECT_EQ(chapters.Item(1)->ActualStart, 141 * 3600);
  EXPECT_EQ(stats.VideoDuration, 160 * 3600);
  EXPECT_GT(stats.PeakVideoBitrate, 0);

  // The next source file goes through a new encoder that starts with an I picture.
  Feed(v, 720, 576, 5, 160);
  ASSERT_TRUE(v.EndOfFile());
  EXPECT_EQ(v.EncodersOpened(), 2);
  ASSERT_EQ(rec.Packets.size(), 167u);
  EXPECT_EQ(rec.Packets[161].Info.PictType, 1);
  EXPECT_EQ(rec.Packets[161].Info.TemporalRef, 0);
  EXPECT_EQ(rec.Packets[161].Packet.Dts, 160 * 3600);

  testsupport::TempDir dir;
  rec.SaveStream(0, dir / "v.m2v");
  EXPECT_EQ(Probe(dir / "v.m2v", "codec_name,width,height,display_aspect_ratio,r_frame_rate,profile"),
            "mpeg2video\nMain\n720\n576\n16:9\n25/1");
  EXPECT_EQ(Probe(dir / "v.m2v", "nb_read_frames", "v:0", "-count_frames"), "165");
}

TEST(VideoOutputPath, NtscFourThreeSequenceHeader) {
  TPacketRecorder rec;
  TVideoOutput v;
  ASSERT_TRUE(v.Open(MakeConfig(false, false, {30000, 1001}), rec.Writer(), nullptr));
  EXPECT_EQ(v.FrameDuration(), 3003);
  Feed(v, 720, 480, 12);
  ASSERT_TRUE(v.EndOfFile());
  testsupport::TempDir dir;
  rec.SaveStream(0, dir / "v.m2v");
  EXPECT_EQ(Probe(dir / "v.m2v", "width,height,display_aspect_ratio,r_frame_rate"), "720\n480\n4:3\n30000/1001");
  // The sequence header asks for the whole MP@ML buffer: 112 x 16 kbit.
  const auto& b = rec.Packets[0].Bytes;
  ASSERT_GE(b.size(), 12u);
  ASSERT_EQ(b[3], 0xB3);
  EXPECT_EQ(((b[10] & 0x1F) << 5) | (b[11] >> 3), 112);
}

// A source whose shape differs from the frame is scaled into the area inside
// the bands, never stretched over them; the bands are black.
TEST(VideoOutputPath, ScalesIntoThePaddedAreaAndPaintsTheBands) {
  TPacketRecorder rec;
  TVideoOutputConfig c = MakeConfig(true, true, {25, 1});
  c.Pads = ComputePadding(4.0 / 3.0, 16.0 / 9.0, 720, 576);
  ASSERT_EQ(c.Pads.Left, 88);
  TVideoOutput v;
  std::vector<int> leftY, innerY;
  v.SetHooks({nullptr, [&](bool, const TAvPicture& p) {
                leftY.push_back(p.Data[0][300 * p.Linesize[0] + 40]);
                innerY.push_back(p.Data[0][300 * p.Linesize[0] + 360]);
              }});
  ASSERT_TRUE(v.Open(c, rec.Writer(), nullptr));
  // 720 x 576 itself (the case once encoded unscaled) and a packed RGB source.
  Feed(v, 720, 576, 6);
  Feed(v, 640, 480, 6, 6, AV_PIX_FMT_RGB24);
  ASSERT_TRUE(v.EndOfFile());
  ASSERT_FALSE(leftY.empty());
  for (int y : leftY) EXPECT_EQ(y, 16);
  for (int y : innerY) EXPECT_NE(y, 16);
  EXPECT_EQ(rec.Packets.size(), 13u);
}

TEST(VideoOutputPath, RepeatsAndDropsToFollowTheSourceClock) {
  TPacketRecorder rec;
  TRunStatistics stats;
  TVideoOutput v;
  ASSERT_TRUE(v.Open(MakeConfig(true, false, {25, 1}), rec.Writer(), &stats));
  TAvFramePtr f = MakePicture(720, 576, 0);
  // The first picture of a stream delayed by 1 s stands for 26 pictures.
  ASSERT_TRUE(v.Write(f.get(), 1.0 + 0.04));
  EXPECT_EQ(v.OutputClock(), 26);
  EXPECT_EQ(stats.DuplicatedFrames, 25);
  // A picture that ends before the output clock is dropped.
  ASSERT_TRUE(v.Write(f.get(), 0.5));
  EXPECT_EQ(stats.DroppedFrames, 1);
  EXPECT_EQ(v.OutputClock(), 26);
  ASSERT_TRUE(v.EndOfFile());
  EXPECT_EQ(rec.Packets.size(), 27u);
}

// 23.976 fps film with soft pulldown to 29.97: pictures of three and two
// fields, and a stream ffprobe reads at 29.97 with repeated fields.
TEST(VideoOutputPath, PulldownStampsFieldsAndFlagsRepeats) {
  TPacketRecorder rec;
  TVideoOutput v;
  ASSERT_TRUE(v.Open(MakeConfig(false, true, {24000, 1001}, true), rec.Writer(), nullptr));
  Feed(v, 720, 480, 24);
  ASSERT_TRUE(v.EndOfFile());
  ASSERT_EQ(rec.Packets.size(), 25u);
  std::int64_t total = 0;
  for (std::size_t i = 0; i + 1 < rec.Packets.size(); ++i) {
    const std::int64_t d = rec.Packets[i].Packet.Duration;
    EXPECT_TRUE(d == 4504 || d == 3003) << d;
    // Half ticks of the three-field pictures fall to the next picture.
    EXPECT_NEAR(static_cast<double>(rec.Packets[i + 1].Packet.Dts - rec.Packets[i].Packet.Dts), d, 1) << i;
    total += d;
  }
  // 24 film pictures last one second of 29.97 video: 30 frames.
  EXPECT_NEAR(static_cast<double>(total), 30 * 3003, 3003);
  testsupport::TempDir dir;
  rec.SaveStream(0, dir / "v.m2v");
  // The sequence header says 29.97 (frame_rate_code 4).
  ASSERT_EQ(rec.Packets[0].Bytes[3], 0xB3);
  EXPECT_EQ(rec.Packets[0].Bytes[7] & 0x0F, 4);
  std::string out;
  testsupport::RunCommand("ffprobe -v error -show_entries frame=repeat_pict -of csv=p=0 '" + (dir / "v.m2v").string() +
                              "' | grep -c '^1'",
                          &out);
  EXPECT_EQ(out, "12\n");  // every other picture repeats a field
}

TEST(VideoOutputPath, AMultiplexerFailureStopsTheEncode) {
  TPacketRecorder rec;
  rec.FailAfter = 2;
  TVideoOutput v;
  ASSERT_TRUE(v.Open(MakeConfig(true, false, {25, 1}), rec.Writer(), nullptr));
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) {
    TAvFramePtr f = MakePicture(720, 576, i);
    failed = !v.Write(f.get(), (i + 1) * 0.04);
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(v.ErrorText().contains(QStringLiteral("multiplexer")));
}
