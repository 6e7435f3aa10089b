// The program's decoder records for Windows Media: registration, lookup, the
// extradata check before the library's decoder is opened, and the codec tags the
// library maps for these files.

#include "codec/AvOwners.h"
#include "codec/PlatformDecoders.h"
#include "codec/U_AvUtils_50.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool TableIsEmptyAndLookupsAreTheLibrarys() {
  if (!PlatformDecoders().empty()) return false;
  for (AVCodecID id : {AV_CODEC_ID_WMV3, AV_CODEC_ID_WMAPRO, AV_CODEC_ID_WMV2})
    if (FindSourceDecoder(id) != avcodec_find_decoder(id)) return false;
  return FindSourceDecoder(AV_CODEC_ID_NONE) == nullptr;
}

// Before registration there are no records. Other tests of this program register,
// so this runs in a fresh copy of the program that runs this test alone.
TEST(PlatformDecodersDeathTest, BeforeRegistrationTheTableIsEmpty) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(TableIsEmptyAndLookupsAreTheLibrarys() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(PlatformDecoders, RegistrationFillsTwoRecordsOnce) {
  RegisterWindowsMediaDecoders();
  const auto table = PlatformDecoders();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_STREQ(table[0].Name, "wmv3");
  EXPECT_EQ(table[0].Codec, AV_CODEC_ID_WMV3);
  EXPECT_EQ(table[0].Type, AVMEDIA_TYPE_VIDEO);
  EXPECT_STREQ(table[1].Name, "wma3");
  EXPECT_EQ(table[1].Codec, AV_CODEC_ID_WMAPRO);
  EXPECT_EQ(table[1].Type, AVMEDIA_TYPE_AUDIO);
  // wmv3 may hold pictures back, wma3 never holds frames.
  EXPECT_TRUE(table[0].Decoder->capabilities & AV_CODEC_CAP_DELAY);
  EXPECT_FALSE(table[1].Decoder->capabilities & AV_CODEC_CAP_DELAY);

  RegisterWindowsMediaDecoders();
  const auto again = PlatformDecoders();
  EXPECT_EQ(again.data(), table.data());
  EXPECT_EQ(again.size(), 2u);
}

TEST(PlatformDecoders, EveryWindowsMediaCodecFindsItsSoftwareDecoder) {
  RegisterWindowsMediaDecoders();
  const struct {
    AVCodecID Codec;
    const char* Decoder;
  } rows[] = {
      {AV_CODEC_ID_WMV1, "wmv1"},     {AV_CODEC_ID_WMV2, "wmv2"},   {AV_CODEC_ID_WMV3, "wmv3"},
      {AV_CODEC_ID_VC1, "vc1"},       {AV_CODEC_ID_WMAV1, "wmav1"}, {AV_CODEC_ID_WMAV2, "wmav2"},
      {AV_CODEC_ID_WMAPRO, "wmapro"}, {AV_CODEC_ID_WMALOSSLESS, "wmalossless"},
      {AV_CODEC_ID_MSMPEG4V3, "msmpeg4"},
  };
  for (const auto& r : rows) {
    const AVCodec* c = FindSourceDecoder(r.Codec);
    ASSERT_NE(c, nullptr) << r.Decoder;
    EXPECT_STREQ(c->name, r.Decoder);
    EXPECT_FALSE(c->capabilities & AV_CODEC_CAP_HARDWARE) << r.Decoder;
  }
  EXPECT_EQ(FindSourceDecoder(AV_CODEC_ID_NONE), nullptr);
}

// The library's log while a test runs, whole lines.
class LibraryLog {
public:
  LibraryLog() {
    av_log_set_level(AV_LOG_INFO);
    SetAvLogSink([this](int, const QString& Line) { Lines.push_back(Line.toStdString()); });
  }
  ~LibraryLog() { SetAvLogSink({}); }
  std::vector<std::string> Lines;
};

struct OpenCase {
  const char* Name;
  AVCodecID Codec;
  std::vector<std::uint8_t> Extradata;
  bool Opens;
};

// A WMV 9 Main-profile sequence header, and a WMA 9 Professional format block of
// 18 bytes (16 bits, channel mask 3, flags 0x00E0).
const std::vector<std::uint8_t> kWmv3Header = {0x4F, 0xF1, 0x0A, 0x01};
const std::vector<std::uint8_t> kWmaProBlock = {0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00};

TEST(PlatformDecoders, AStreamWithoutExtradataIsRefusedBeforeTheLibrarysDecoderOpens) {
  RegisterWindowsMediaDecoders();
  const OpenCase rows[] = {
      {"wmv3 bare", AV_CODEC_ID_WMV3, {}, false},
      {"wmv3 with header", AV_CODEC_ID_WMV3, kWmv3Header, true},
      {"wmapro bare", AV_CODEC_ID_WMAPRO, {}, false},
      {"wmapro with block", AV_CODEC_ID_WMAPRO, kWmaProBlock, true},
      {"wmv2 has no record", AV_CODEC_ID_WMV2, {}, true},
  };
  for (const OpenCase& r : rows) {
    SCOPED_TRACE(r.Name);
    const AVCodec* codec = FindSourceDecoder(r.Codec);
    ASSERT_NE(codec, nullptr);
    TAvCodecContextPtr ctx = MakeAvCodecContext(codec);
    ASSERT_TRUE(ctx);
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
      ctx->width = 320;
      ctx->height = 240;
    } else {
      ctx->sample_rate = 44100;
      av_channel_layout_default(&ctx->ch_layout, 2);
      ctx->block_align = 2230;
      ctx->bit_rate = 128000;
    }
    if (!r.Extradata.empty()) {
      ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(r.Extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(ctx->extradata, r.Extradata.data(), r.Extradata.size());
      ctx->extradata_size = static_cast<int>(r.Extradata.size());
    }
    LibraryLog log;
    const int result = OpenSourceDecoder(ctx.get(), codec, nullptr);
    if (r.Opens) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_EQ(result, -1);
      // Our refusal alone: the library's decoder was never asked.
      ASSERT_EQ(log.Lines.size(), 1u);
      EXPECT_NE(log.Lines[0].find(kWmvExtradataRequired), std::string::npos) << log.Lines[0];
    }
  }
}

// The library's RIFF tables map the Windows Media tags of AVI and ASF files;
// nothing of ours maps tags, so this pins what the library does.
TEST(PlatformDecoders, TheLibraryMapsTheWindowsMediaTags) {
  const AVCodecTag* const video[] = {avformat_get_riff_video_tags(), nullptr};
  const AVCodecTag* const audio[] = {avformat_get_riff_audio_tags(), nullptr};
  const struct {
    unsigned Tag;
    const char* Codec;
  } videoRows[] = {
      {MKTAG('W', 'M', 'V', '1'), "wmv1"},      {MKTAG('W', 'M', 'V', '2'), "wmv2"},
      {MKTAG('W', 'M', 'V', '3'), "wmv3"},      {MKTAG('W', 'V', 'C', '1'), "vc1"},
      {MKTAG('W', 'M', 'V', 'A'), "vc1"},       {MKTAG('M', 'P', '4', '3'), "msmpeg4v3"},
      {MKTAG('M', 'P', '4', '2'), "msmpeg4v2"}, {MKTAG('W', 'V', 'P', '2'), "vc1image"},
      {MKTAG('W', 'M', 'V', 'P'), "wmv3image"},
  };
  for (const auto& r : videoRows) EXPECT_STREQ(avcodec_get_name(av_codec_get_id(video, r.Tag)), r.Codec) << r.Codec;
  const struct {
    unsigned Tag;
    const char* Codec;
  } audioRows[] = {{0x0160, "wmav1"}, {0x0161, "wmav2"}, {0x0162, "wmapro"}, {0x0163, "wmalossless"}};
  for (const auto& r : audioRows) EXPECT_STREQ(avcodec_get_name(av_codec_get_id(audio, r.Tag)), r.Codec) << r.Codec;
}

}  // namespace
