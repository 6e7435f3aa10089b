#include "transcode/AudioOutputPath.h"

#include "source/AudioFrameHeaders.h"
#include "AvConverter.h"
#include "TranscodeTestSupport.h"

#include <gtest/gtest.h>

using namespace transcodetest;

namespace {

// Writes Seconds of a sine in blocks of Block samples, each stamped where it
// starts on the output (from StartUs).
void FeedSound(TAudioOutput& a, int Rate, int Channels, double Seconds, std::int64_t StartUs = 0, int Block = 1024,
               AVSampleFormat Fmt = AV_SAMPLE_FMT_FLTP) {
  const std::int64_t total = static_cast<std::int64_t>(Seconds * Rate);
  for (std::int64_t i = 0; i < total; i += Block) {
    const int n = static_cast<int>(std::min<std::int64_t>(Block, total - i));
    TAvFramePtr f = MakeSound(Rate, Channels, n, i, Fmt);
    ASSERT_TRUE(a.Write(f.get(), StartUs == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : StartUs + av_rescale(i, AV_TIME_BASE, Rate))) << a.ErrorText().toStdString();
  }
}

// Decodes the recorded AC-3 back to planar float: channels and samples.
std::vector<std::vector<float>> Decode(const TPacketRecorder& Rec, int& Channels, int& Rate) {
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_AC3);
  TAvCodecContextPtr c = MakeAvCodecContext(dec);
  c->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
  EXPECT_EQ(avcodec_open2(c.get(), dec, nullptr), 0);
  TAvPacketPtr pkt = MakeAvPacket();
  TAvFramePtr f = MakeAvFrame();
  std::vector<std::vector<float>> out;
  for (const auto& p : Rec.Packets) {
    av_new_packet(pkt.get(), static_cast<int>(p.Bytes.size()));
    memcpy(pkt->data, p.Bytes.data(), p.Bytes.size());
    avcodec_send_packet(c.get(), pkt.get());
    av_packet_unref(pkt.get());
    while (avcodec_receive_frame(c.get(), f.get()) == 0) {
      Channels = f->ch_layout.nb_channels;
      Rate = f->sample_rate;
      out.resize(static_cast<std::size_t>(Channels));
      for (int ch = 0; ch < Channels; ++ch) {
        const float* s = reinterpret_cast<const float*>(f->extended_data[ch]);
        out[static_cast<std::size_t>(ch)].insert(out[static_cast<std::size_t>(ch)].end(), s, s + f->nb_samples);
      }
      av_frame_unref(f.get());
    }
  }
  return out;
}

TAudioOutputConfig Config(int Channels, bool Pal = true) {
  TAudioOutputConfig c;
  c.SourceChannels = Channels;
  c.IsPal = Pal;
  c.StreamIndex = 1;
  c.StreamId = 0x81;
  return c;
}

}  // namespace

TEST(AudioOutputPath, OutputChannels) {
  struct Case { int Source; bool Aac; int Out; } cases[] = {
      {1, true, 2}, {1, false, 1}, {2, false, 2}, {6, false, 6}, {8, false, 6}, {0, false, 2}};
  for (const auto& c : cases) EXPECT_EQ(Ac3OutputChannels(c.Source, c.Aac), c.Out) << c.Source;
}

// A stereo 48 kHz stream delayed by 500 ms: 24,000 samples of silence first,
// then the sound; frames of 2880 ticks from 3600 on, with the DVD stream id.
TEST(AudioOutputPath, DelayIsSilenceAndFramesAreStampedFromTheSampleClock) {
  TPacketRecorder rec;
  TRunStatistics stats;
  TAudioOutput a;
  ASSERT_TRUE(a.Open(Config(2), rec.Writer(), &stats)) << a.ErrorText().toStdString();
  EXPECT_EQ(a.BitRate(), 192000);
  FeedSound(a, 48000, 2, 1.0, 500000);
  ASSERT_TRUE(a.Finish());
  EXPECT_EQ(a.SilenceUs(), 500000);
  // 1.5 s of samples, the last part frame filled up: 47 frames.
  ASSERT_EQ(rec.Packets.size(), 47u);
  for (std::size_t i = 0; i < rec.Packets.size(); ++i) {
    const auto& p = rec.Packets[i];
    EXPECT_EQ(p.Packet.Pts, 3600 + static_cast<std::int64_t>(i) * 2880);
    EXPECT_EQ(p.Packet.Dts, p.Packet.Pts);
    EXPECT_EQ(p.Packet.Duration, 2880);
    EXPECT_EQ(p.Info.Kind, TDvdPacketKind::Audio);
    EXPECT_EQ(p.Info.StreamId, 0x81);
    EXPECT_EQ(p.Packet.StreamIndex, 1);
  }
  EXPECT_GT(stats.AudioBytes, 0);
  int ch = 0, rate = 0;
  const auto pcm = Decode(rec, ch, rate);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(rate, 48000);
  float early = 0, late = 0;
  for (int i = 0; i < 23000; ++i) early = std::max(early, std::fabs(pcm[0][static_cast<std::size_t>(i)]));
  for (int i = 26000; i < 40000; ++i) late = std::max(late, std::fabs(pcm[0][static_cast<std::size_t>(i)]));
  EXPECT_LT(early, 0.001f);
  EXPECT_GT(late, 0.2f);
}

// 44.1 kHz with the same delay: the silence lasts 500 ms at the output too.
TEST(AudioOutputPath, ResampledSilenceLastsTheDelay) {
  TPacketRecorder rec;
  TAudioOutput a;
  ASSERT_TRUE(a.Open(Config(2), rec.Writer(), nullptr));
  FeedSound(a, 44100, 2, 1.0, 500000, 1152, AV_SAMPLE_FMT_S16);
  ASSERT_TRUE(a.Finish());
  EXPECT_EQ(a.SilenceUs(), 500000);
  int ch = 0, rate = 0;
  const auto pcm = Decode(rec, ch, rate);
  std::size_t first = 0;
  while (first < pcm[0].size() && std::fabs(pcm[0][first]) < 0.01f) ++first;
  // The AC-3 encoder's own start-up delay is 256 samples.
  EXPECT_NEAR(static_cast<double>(first), 24000 + 256, 64);
  EXPECT_NEAR(static_cast<double>(rec.Packets.size()) * 1536, 1.5 * 48000, 1536);
}

// More than six channels are mixed down to 5.1 at 448 kbit/s.
TEST(AudioOutputPath, SevenOneIsMixedDownToFiveOne) {
  TPacketRecorder rec;
  TAudioOutput a;
  ASSERT_TRUE(a.Open(Config(8), rec.Writer(), nullptr)) << a.ErrorText().toStdString();
  EXPECT_EQ(a.Channels(), 6);
  EXPECT_EQ(a.BitRate(), 448000);
  FeedSound(a, 48000, 8, 0.5);
  ASSERT_TRUE(a.Finish());
  int ch = 0, rate = 0;
  Decode(rec, ch, rate);
  EXPECT_EQ(ch, 6);
}

// A hole of 30 ms in the time stamps is filled with silence, 20 ms is not, and
// a stream whose codec marks no holes is never filled.
TEST(AudioOutputPath, HolesAreFilledFromTheThresholdOn) {
  struct Case { std::int64_t HoleUs; std::int64_t Threshold; std::int64_t Filled; } cases[] = {
      {30000, 24000, 30000}, {20000, 24000, 0}, {30000, 0, 0}};
  for (const auto& c : cases) {
    TPacketRecorder rec;
    TAudioOutputConfig cfg = Config(2);
    cfg.GapThreshold = c.Threshold;
    TAudioOutput a;
    ASSERT_TRUE(a.Open(cfg, rec.Writer(), nullptr));
    FeedSound(a, 48000, 2, 0.2, 0, 960);
    FeedSound(a, 48000, 2, 0.2, 200000 + c.HoleUs, 960);
    ASSERT_TRUE(a.Finish());
    EXPECT_EQ(a.SilenceUs(), c.Filled) << c.HoleUs << " " << c.Threshold;
    EXPECT_EQ(a.GapsFilled(), c.Filled ? 1 : 0);
  }
}

// Sound before the output's start is cut off; a stream asked to wait keeps
// that silence in front of its first block.
TEST(AudioOutputPath, EarlySoundIsCutAndSilenceBeforeTheFirstBlockIsKept) {
  {
    TPacketRecorder rec;
    TAudioOutput a;
    ASSERT_TRUE(a.Open(Config(2), rec.Writer(), nullptr));
    FeedSound(a, 48000, 2, 1.0, -250000);
    ASSERT_TRUE(a.Finish());
    EXPECT_EQ(a.ClockUs(), 750000);
    EXPECT_EQ(rec.Packets.size(), 24u);  // 36,000 samples in 1536-sample frames
  }
  {
    TPacketRecorder rec;
    TAudioOutput a;
    ASSERT_TRUE(a.Open(Config(2), rec.Writer(), nullptr));
    ASSERT_TRUE(a.WriteSilence(100000));
    FeedSound(a, 48000, 2, 0.1, AV_NOPTS_VALUE);
    ASSERT_TRUE(a.Finish());
    EXPECT_EQ(a.SilenceUs(), 100000);
    EXPECT_EQ(a.ClockUs(), 200000);
  }
}

// A DTS core header: 512 samples at Sfreq, FSIZE + 1 = Frame.
static std::vector<std::uint8_t> DtsHeader(int Frame, int Sfreq, int Blocks = 16) {
  const int fsize = Frame - 1, nblks = Blocks - 1;
  std::vector<std::uint8_t> b = {0x7F, 0xFE, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  b[4] = static_cast<std::uint8_t>(0x80 | (nblks >> 6));
  b[5] = static_cast<std::uint8_t>(((nblks & 0x3F) << 2) | ((fsize >> 12) & 3));
  b[6] = static_cast<std::uint8_t>((fsize >> 4) & 0xFF);
  b[7] = static_cast<std::uint8_t>(((fsize & 0x0F) << 4) | 0x02);
  b[8] = static_cast<std::uint8_t>(0x40 | (Sfreq << 2));
  return b;
}

TEST(AudioFrameHeaders, DtsCoreFramesADvdTakes) {
  struct Case { std::vector<std::uint8_t> Bytes; bool Parsed; int Frame; int Rate; bool Dvd; } cases[] = {
      {DtsHeader(1006, 13), true, 1006, 48000, true},
      {DtsHeader(2013, 13), true, 2013, 48000, true},
      {DtsHeader(2016, 13), true, 2016, 48000, false},  // what a 1536 kbit/s encoder may write
      {DtsHeader(1006, 8), true, 1006, 44100, false},
      {DtsHeader(1006, 13, 8), true, 1006, 48000, false},  // 256 samples
      {{0x7F, 0xFE, 0x80, 0x01, 0}, false, 0, 0, false},   // cut short
      {{0x0B, 0x77, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    TDtsCoreHeader h;
    EXPECT_EQ(ParseDtsCoreHeader(c.Bytes, h), c.Parsed);
    if (!c.Parsed) continue;
    EXPECT_EQ(h.FrameSize, c.Frame);
    EXPECT_EQ(h.SampleRate, c.Rate);
    EXPECT_EQ(IsDvdDtsFrame(h), c.Dvd) << c.Frame;
  }
}

// Decoders of WMA, and PCM in AVI or Matroska, leave the layout unspecified:
// such a stream keeps one resampler (each new one would restart its filter, a
// click and a few samples lost per block); only a real change of the input
// makes a new one.
TEST(AudioOutputPath, AnUnspecifiedLayoutKeepsOneResampler) {
  TPacketRecorder rec;
  TAudioOutput a;
  ASSERT_TRUE(a.Open(Config(2), rec.Writer(), nullptr));
  const int rate = 44100, block = 2048;
  const std::int64_t total = 4 * rate;
  for (std::int64_t i = 0; i < total; i += block) {
    TAvFramePtr f = MakeSound(rate, 2, block, i, AV_SAMPLE_FMT_S16);
    av_channel_layout_uninit(&f->ch_layout);
    f->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    f->ch_layout.nb_channels = 2;
    ASSERT_TRUE(a.Write(f.get(), av_rescale(i, AV_TIME_BASE, rate))) << a.ErrorText().toStdString();
  }
  EXPECT_EQ(a.ResamplerSetups(), 1);
  // The same sound with its layout given is the same input.
  TAvFramePtr same = MakeSound(rate, 2, block, total, AV_SAMPLE_FMT_S16);
  ASSERT_TRUE(a.Write(same.get(), AV_NOPTS_VALUE));
  EXPECT_EQ(a.ResamplerSetups(), 1);
  TAvFramePtr other = MakeSound(48000, 2, block, 0);
  ASSERT_TRUE(a.Write(other.get(), AV_NOPTS_VALUE));
  EXPECT_EQ(a.ResamplerSetups(), 2);
  ASSERT_TRUE(a.Finish());
}
