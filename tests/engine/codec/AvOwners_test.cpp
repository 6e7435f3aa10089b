// The owners are tested for freeing on every path by running under
// LeakSanitizer: a test that leaves a library object behind fails at exit.

#include "codec/AvOwners.h"
#include "Stream.h"
#include "TestSupport.h"
#include "codec/U_AvUtils_50.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

void LoadFixture(TMemoryStream& s, const std::string& name) {
  std::ifstream in(testsupport::Fixture(name), std::ios::binary);
  ASSERT_TRUE(in) << name;
  s.Data().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_FALSE(s.Data().empty()) << name;
}

// A decoder for one stream of an opened input.
TAvCodecContextPtr OpenDecoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  TAvCodecContextPtr ctx = MakeAvCodecContext(codec);
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = st->time_base;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// A stream that refuses every byte after the first Room bytes, as a full disk does.
class TFullDiskStream : public TMemoryStream {
public:
  explicit TFullDiskStream(std::int64_t room) : FRoom(room) {}
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    const std::int64_t n = std::min(Count, std::max<std::int64_t>(0, FRoom - Size()));
    return TMemoryStream::Write(Buffer, n);
  }

private:
  std::int64_t FRoom;
};

TEST(AvOwners, DecodeScaleAndResampleThroughOwnersAndStopHalfway) {
  TMemoryStream source;
  LoadFixture(source, "mp4_h264_aac_720p25.mp4");
  TAvInput input;
  ASSERT_EQ(input.Open(source, nullptr, "mp4_h264_aac_720p25.mp4"), 0);
  ASSERT_GE(avformat_find_stream_info(input.Context(), nullptr), 0);
  const int v = av_find_best_stream(input.Context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(input.Context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  ASSERT_GE(v, 0);
  ASSERT_GE(a, 0);

  // Moving the input keeps it usable and leaves the moved-from one empty.
  TAvInput moved;
  moved = std::move(input);
  EXPECT_FALSE(input);
  ASSERT_TRUE(moved);

  TAvCodecContextPtr video = OpenDecoder(moved.Context()->streams[v]);
  TAvCodecContextPtr audio = OpenDecoder(moved.Context()->streams[a]);
  ASSERT_TRUE(video && audio);

  TAvPacketPtr pkt = MakeAvPacket();
  TAvFramePtr frame = MakeAvFrame();
  TAvFramePtr scaled = MakeAvFrame();
  ASSERT_TRUE(pkt && frame && scaled);
  scaled->format = AV_PIX_FMT_YUV420P;
  scaled->width = 720;
  scaled->height = 576;
  ASSERT_EQ(av_frame_get_buffer(scaled.get(), 0), 0);

  TSwsContextPtr sws;
  TSwrContextPtr swr;
  TAvAudioFifoPtr fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 1536));
  ASSERT_TRUE(fifo);
  int pictures = 0;

  // Stop with packets and frames still held by the decoders, as an aborted
  // conversion does: the owners must free all of it.
  for (int n = 0; n < 200 && (pictures < 3 || av_audio_fifo_size(fifo.get()) < 1536); ++n) {
    if (av_read_frame(moved.Context(), pkt.get()) < 0) break;
    AVCodecContext* dec = pkt->stream_index == v ? video.get() : pkt->stream_index == a ? audio.get() : nullptr;
    if (dec && avcodec_send_packet(dec, pkt.get()) == 0) {
      while (avcodec_receive_frame(dec, frame.get()) == 0) {
        if (dec == video.get()) {
          sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), 720, 576,
                                         AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
          ASSERT_TRUE(sws);
          ASSERT_EQ(sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, scaled->data,
                              scaled->linesize),
                    576);
          ++pictures;
        } else {
          if (!swr) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* raw = nullptr;
            ASSERT_EQ(swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, 48000, &frame->ch_layout,
                                          static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                          0, nullptr),
                      0);
            swr.reset(raw);
            ASSERT_EQ(swr_init(swr.get()), 0);
          }
          TAvFramePtr out = MakeAvFrame();
          out->format = AV_SAMPLE_FMT_FLTP;
          out->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
          out->sample_rate = 48000;
          out->nb_samples = swr_get_out_samples(swr.get(), frame->nb_samples);
          ASSERT_EQ(av_frame_get_buffer(out.get(), 0), 0);
          const int got = swr_convert(swr.get(), out->data, out->nb_samples,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
          ASSERT_GE(got, 0);
          ASSERT_EQ(av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out->data), got), got);
        }
        av_frame_unref(frame.get());
      }
    }
    av_packet_unref(pkt.get());
  }
  EXPECT_GE(pictures, 3);
  EXPECT_GE(av_audio_fifo_size(fifo.get()), 1536);
}

TEST(AvOwners, AFailedOpenLeavesNothingBehind) {
  for (const char* name : {"garbage.avi", ""}) {
    SCOPED_TRACE(name);
    TMemoryStream source;
    if (*name) LoadFixture(source, name);
    TAvInput input;
    av_log_set_level(AV_LOG_QUIET);
    const int err = input.Open(source, nullptr, name);
    av_log_set_level(AV_LOG_INFO);
    EXPECT_LT(err, 0);
    EXPECT_FALSE(input);
    EXPECT_EQ(input.Context(), nullptr);
  }

  // Opening again closes what was open before.
  TMemoryStream good;
  LoadFixture(good, "mpeg2ps_ac3_576i25.mpg");
  TAvInput input;
  ASSERT_EQ(input.Open(good, av_find_input_format("mpeg"), "first"), 0);
  ASSERT_TRUE(good.SetPosition(0));
  EXPECT_EQ(input.Open(good, nullptr, "second"), 0);
  EXPECT_TRUE(input);
}

// Writes an MPEG program stream with one MPEG-2 video stream through custom I/O.
int WriteProgramStream(TAvOutput& out, TStream& sink, bool trailer) {
  int err = out.Create(nullptr, "mpeg", sink);
  if (err < 0) return err;
  AVStream* st = avformat_new_stream(out.Context(), nullptr);
  if (!st) return AVERROR(ENOMEM);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
  st->codecpar->width = 720;
  st->codecpar->height = 576;
  st->time_base = AVRational{1, 90000};
  av_log_set_level(AV_LOG_ERROR);  // the muxer warns about the unset VBV size
  err = avformat_write_header(out.Context(), nullptr);
  av_log_set_level(AV_LOG_INFO);
  if (err < 0) return err;
  // One packet of picture data, starting with a sequence header code.
  TAvPacketPtr pkt = MakeAvPacket();
  if (!pkt || av_new_packet(pkt.get(), 2048) < 0) return AVERROR(ENOMEM);
  std::fill_n(pkt->data, pkt->size, 0x11);
  const uint8_t seq[] = {0x00, 0x00, 0x01, 0xB3};
  std::copy(std::begin(seq), std::end(seq), pkt->data);
  pkt->pts = pkt->dts = 0;
  pkt->flags = AV_PKT_FLAG_KEY;
  if ((err = av_write_frame(out.Context(), pkt.get())) < 0) return err;
  if (!trailer) return 0;
  if ((err = av_write_trailer(out.Context())) < 0) return err;
  return out.Context()->pb->error;
}

TEST(AvOwners, OutputsThroughCustomIoAreFreedFinishedOrNot) {
  {
    TMemoryStream sink;
    TAvOutput out;
    ASSERT_EQ(WriteProgramStream(out, sink, true), 0);
    // A pack header first, and the picture data in the stream.
    const auto& d = sink.Data();
    ASSERT_GE(d.size(), 2048u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xBA}));
    const uint8_t seq[] = {0x00, 0x00, 0x01, 0xB3, 0x11};
    EXPECT_NE(std::search(d.begin(), d.end(), std::begin(seq), std::end(seq)), d.end());
  }
  {
    // Abandoned after the header: the muxer's private data must still be freed.
    TMemoryStream sink;
    TAvOutput out;
    ASSERT_EQ(WriteProgramStream(out, sink, false), 0);
  }
  {
    // A full disk shows as an I/O error, never as success.
    TFullDiskStream sink(10);
    TAvOutput out;
    EXPECT_EQ(WriteProgramStream(out, sink, true), AVERROR(EIO));
  }
  {
    TMemoryStream sink;
    TAvOutput out;
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_LT(out.Create(nullptr, "no-such-format", sink), 0);
    av_log_set_level(AV_LOG_INFO);
    EXPECT_FALSE(out);
  }
}

TEST(AvOwners, AReleasedPacketIsEmptyAndMayBeReleasedAgain) {
  TAvPacketPtr pkt = MakeAvPacket();
  ASSERT_TRUE(pkt);
  EXPECT_EQ(pkt->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(pkt->dts, AV_NOPTS_VALUE);
  EXPECT_EQ(pkt->pos, -1);
  ASSERT_EQ(av_new_packet(pkt.get(), 100), 0);
  pkt->pts = 5;
  pkt->stream_index = 2;
  av_packet_unref(pkt.get());
  EXPECT_EQ(pkt->data, nullptr);
  EXPECT_EQ(pkt->size, 0);
  EXPECT_EQ(pkt->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(pkt->stream_index, 0);
  av_packet_unref(pkt.get());
  EXPECT_EQ(pkt->size, 0);
}

}  // namespace

namespace {

// A playlist names other files; a source must never make the library open them.
TEST(AvOwners, ASourceCannotMakeTheLibraryOpenOtherFilesByName) {
  const std::string target = testsupport::Fixture("jump20s.ts").string();
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n" + target +
                               "\n#EXT-X-ENDLIST\n";
  TMemoryStream source;
  source.Data().assign(playlist.begin(), playlist.end());
  TAvInput input;
  av_log_set_level(AV_LOG_QUIET);
  int err = input.Open(source, nullptr, "list.m3u8");
  if (err == 0) err = avformat_find_stream_info(input.Context(), nullptr);
  av_log_set_level(AV_LOG_INFO);
  EXPECT_TRUE(err < 0 || input.Context()->nb_streams == 0)
      << "streams: " << (input ? input.Context()->nb_streams : 0);
}

// A stream whose every read fails, as a vanished network share does.
class TFailingReadStream : public TMemoryStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return -1; }
};

TEST(AvOwners, StreamCallbacksKeepTheLibrarysIoContract) {
  TMemoryStream s;
  const std::string bytes = "0123456789";
  s.Data().assign(bytes.begin(), bytes.end());
  uint8_t buf[16] = {};
  // The end of the stream is AVERROR_EOF, never 0 (which the library would
  // take for "try again").
  EXPECT_EQ(AvStreamRead(&s, buf, 16), 10);
  EXPECT_EQ(AvStreamRead(&s, buf, 16), AVERROR_EOF);
  // AVSEEK_SIZE answers the size without moving, with or without AVSEEK_FORCE.
  EXPECT_EQ(AvStreamSeek(&s, 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(AvStreamSeek(&s, 0, AVSEEK_SIZE | AVSEEK_FORCE), 10);
  EXPECT_EQ(AvStreamRead(&s, buf, 1), AVERROR_EOF);
  EXPECT_EQ(AvStreamSeek(&s, 3, SEEK_SET | AVSEEK_FORCE), 3);
  EXPECT_EQ(AvStreamRead(&s, buf, 2), 2);
  EXPECT_EQ(buf[0], '3');
  EXPECT_EQ(AvStreamSeek(&s, 1, SEEK_CUR), 6);
  EXPECT_EQ(AvStreamSeek(&s, -2, SEEK_END), 8);
  EXPECT_LT(AvStreamSeek(&s, -20, SEEK_SET), 0);
  EXPECT_LT(AvStreamSeek(&s, 0, 7), 0);
  EXPECT_LT(AvStreamSeek(nullptr, 0, SEEK_SET), 0);
  EXPECT_LT(AvStreamRead(nullptr, buf, 1), 0);

  TFailingReadStream failing;
  failing.Data().assign(bytes.begin(), bytes.end());
  EXPECT_EQ(AvStreamRead(&failing, buf, 4), AVERROR(EIO));

  // A short write fails the whole write.
  TFullDiskStream full(4);
  EXPECT_EQ(AvStreamWrite(&full, buf, 3), 3);
  EXPECT_EQ(AvStreamWrite(&full, buf, 3), AVERROR(EIO));
}

}  // namespace
