/*
 * Turns decoded audio frames into AC-3 packets for the multiplexer. After Open, Write sets each
 * frame against the input clock, adding silence or cutting samples where needed, and Convert
 * resamples it into a FIFO from which EncodeWholeFrames feeds the encoder in fixed-size frames.
 * The input clock runs on samples taken in and finds gaps; a separate output clock runs on packets
 * sent out and stamps them. Finish has to come last, as it empties the resampler, the FIFO and the
 * encoder in that order.
 */
#include "transcode/AudioOutputPath.h"

#include "source/AudioCopyRule.h"
#include "AvConverter.h"
#include "transcode/EncoderLoop.h"
#include "codec/U_AvUtils_50.h"
#include "source/UserChapterList.h"

#include <algorithm>
#include <vector>

namespace {

// Silence is made and converted in blocks of this many samples.
constexpr int kSilenceBlock = 8192;
// A source rate outside this range is refused rather than trusted.
constexpr int kMinRate = 1000, kMaxRate = 768000;
constexpr int kMaxSourceChannels = 64;

bool SameLayout(const AVChannelLayout& a, const AVChannelLayout& b) { return av_channel_layout_compare(&a, &b) == 0; }

// The layout a block really has: one the decoder leaves unspecified (WMA, PCM
// and ADPCM in AVI or Matroska, ...) is the usual layout of its channel count,
// for the resampler and for telling whether the input changed alike.
bool EffectiveLayout(const AVChannelLayout& Given, AVChannelLayout& Out) {
  if (Given.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&Out, Given.nb_channels);
    return true;
  }
  return av_channel_layout_copy(&Out, &Given) == 0;
}

// A layout of Channels channels that the encoder takes: the usual one for the
// count when it can, else the first it lists of that count.
bool ChooseLayout(const AVCodec* Codec, int Channels, AVChannelLayout& Out) {
  AVChannelLayout want{};
  av_channel_layout_default(&want, Channels);
  // An encoder that lists no layouts is given the usual one, and avcodec_open2 decides whether it
  // will do.
  if (!Codec->ch_layouts) {
    Out = want;
    return true;
  }
  const AVChannelLayout* sameCount = nullptr;
  // The list ends with an entry of zero channels. An exact match returns at once, while the first
  // layout of the same count is only remembered, since the usual one may still follow.
  for (const AVChannelLayout* l = Codec->ch_layouts; l->nb_channels; ++l) {
    if (SameLayout(*l, want)) {
      Out = want;
      return true;
    }
    if (!sameCount && l->nb_channels == Channels) sameCount = l;
  }
  av_channel_layout_uninit(&want);
  if (!sameCount) return false;
  return av_channel_layout_copy(&Out, sameCount) == 0;
}

}  // namespace

// An unknown count gives stereo, and so does mono AAC; other counts are kept up to the six
// channels AC-3 can carry, so 8 becomes 6.
int Ac3OutputChannels(int SourceChannels, bool SourceIsAac) {
  if (SourceChannels <= 0) return 2;
  if (SourceChannels == 1 && SourceIsAac) return 2;
  return std::min(SourceChannels, 6);
}

TAudioOutput::~TAudioOutput() {
  // The sample planes share one allocation that begins at FOut[0], so it is freed before the array
  // of pointers to it.
  if (FOut) av_freep(&FOut[0]);
  av_freep(&FOut);
  av_channel_layout_uninit(&FInLayout);
}

bool TAudioOutput::Fail(const QString& Text) {
  FError = Text;
  return false;
}

// Time taken in so far: the base holds what passed under earlier input rates, and the samples
// since then are counted at the present one. With a base of 1000000 and 22050 samples at 44100 Hz
// it gives 1500000.
std::int64_t TAudioOutput::ClockUs() const {
  return FClockBaseUs + (FInRate > 0 ? av_rescale(FClockSamples, AV_TIME_BASE, FInRate) : 0);
}

std::int64_t TAudioOutput::BitRate() const { return FEncoder ? FEncoder->bit_rate : 0; }

bool TAudioOutput::Open(const TAudioOutputConfig& Config, TMuxPacketWriter Writer, TRunStatistics* Statistics) {
  FConfig = Config;
  FWriter = std::move(Writer);
  FStats = Statistics;
  FChannels = Ac3OutputChannels(Config.SourceChannels, Config.SourceIsAac);

  const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_AC3);
  if (!codec) return Fail(Fmt(QStringLiteral("Unsupported encoder for output stream #%d"), Config.StreamIndex));
  FEncoder = MakeAvCodecContext(codec);
  FPacket = MakeAvPacket();
  FFrame = MakeAvFrame();
  if (!FEncoder || !FPacket || !FFrame) return Fail(QStringLiteral("can't allocate audio buffer"));
  FOutFormat = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  FEncoder->sample_fmt = FOutFormat;
  FEncoder->sample_rate = OutputRate;
  FEncoder->time_base = {1, OutputRate};
  // Only the channel count is filled in, so the bit rate follows from the output's channels and
  // not from the source's own rate.
  TAudioStreamFacts encoded;
  encoded.Channels = FChannels;
  FEncoder->bit_rate = AudioOutputBitrate(encoded);
  if (!ChooseLayout(codec, FChannels, FEncoder->ch_layout))
    return Fail(Fmt(QStringLiteral("Error while opening encoder for stream #%d - maybe incorrect parameters such as "
                                   "bit_rate, frame_rate, frame_rate_base, width or height"),
                    Config.StreamIndex));
  if (avcodec_open2(FEncoder.get(), codec, nullptr) < 0)
    return Fail(Fmt(QStringLiteral("Error while opening encoder for stream #%d - maybe incorrect parameters such as "
                                   "bit_rate, frame_rate, frame_rate_base, width or height"),
                    Config.StreamIndex));
  // The frame size is known only once the encoder is open. The FIFO reads, the padding and the
  // packet durations all count in FrameSamples, so an encoder with another size cannot be used.
  if (FEncoder->frame_size != FrameSamples)
    return Fail(Fmt(QStringLiteral("Unsupported encoder for output stream #%d"), Config.StreamIndex));
  FFifo.reset(av_audio_fifo_alloc(FOutFormat, FChannels, FrameSamples * 4));
  if (!FFifo) return Fail(QStringLiteral("audio fifo can't be initialized"));
  // av_frame_get_buffer works out the buffer size from the format, sample count and layout, so
  // these are set before it is called.
  FFrame->format = FOutFormat;
  FFrame->nb_samples = FrameSamples;
  FFrame->sample_rate = OutputRate;
  if (av_channel_layout_copy(&FFrame->ch_layout, &FEncoder->ch_layout) < 0 || av_frame_get_buffer(FFrame.get(), 0) < 0)
    return Fail(QStringLiteral("can't allocate audio frame buffer"));
  return true;
}

// Makes sure the resampler fits the frame's rate, format and layout. Write calls it before
// anything else touches the samples, because WriteSilence and Convert rely on the input format
// recorded here.
bool TAudioOutput::SetupResampler(const AVFrame* f) {
  if (f->sample_rate < kMinRate || f->sample_rate > kMaxRate || f->ch_layout.nb_channels <= 0 ||
      f->ch_layout.nb_channels > kMaxSourceChannels || f->format < 0)
    return Fail(Fmt(QStringLiteral("Cannot resample input audio %d channels, %d kb/s to output audio %d channels, %d kb/s"),
                    f->ch_layout.nb_channels, f->sample_rate, FChannels, OutputRate));
  AVChannelLayout in{};
  if (!EffectiveLayout(f->ch_layout, in)) return Fail(QStringLiteral("can't allocate audio buffer"));
  // One resampler for the whole stream: it is made again only when the rate,
  // the format or the layout really change, since each new one starts its
  // filter afresh and every restart is heard as a click and lost time.
  if (FResampler && f->format == FInFormat && f->sample_rate == FInRate && SameLayout(in, FInLayout)) {
    av_channel_layout_uninit(&in);
    return true;
  }
  // A change of format mid-stream: what the old resampler holds goes out first.
  if (FResampler && !Convert(nullptr, 0)) {
    av_channel_layout_uninit(&in);
    return false;
  }
  SwrContext* swr = nullptr;
  // More than six channels are mixed down by the resampler's matrix.
  int r = swr_alloc_set_opts2(&swr, &FEncoder->ch_layout, FOutFormat, OutputRate, &in,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  if (r >= 0) r = swr_init(swr);
  if (r < 0) {
    swr_free(&swr);
    av_channel_layout_uninit(&in);
    return Fail(Fmt(QStringLiteral("Cannot resample input audio %d channels, %d kb/s to output audio %d channels, %d kb/s"),
                    f->ch_layout.nb_channels, f->sample_rate, FChannels, OutputRate));
  }
  FResampler.reset(swr);
  ++FResamplerSetups;
  // ClockUs still has to see the old rate and count here, so the base is taken before either
  // changes. After 48000 samples at 48000 Hz, a switch to 44100 Hz sets the base to 1000000 and
  // counts again from 0.
  FClockBaseUs = ClockUs();
  FClockSamples = 0;
  FInFormat = f->format;
  FInRate = f->sample_rate;
  av_channel_layout_uninit(&FInLayout);
  // FInLayout takes over the layout by plain assignment, which is why it is not released on this
  // path.
  FInLayout = in;
  return true;
}

// The buffer only grows, and its old contents are dropped because each Convert fills it afresh.
// The capacity is zeroed before allocating, so after a failure the next call tries again instead
// of using a freed buffer.
bool TAudioOutput::EnsureOut(int Samples) {
  if (Samples <= FOutCapacity) return true;
  if (FOut) av_freep(&FOut[0]);
  av_freep(&FOut);
  FOutCapacity = 0;
  const int want = std::max(Samples, 16384);
  if (av_samples_alloc_array_and_samples(&FOut, nullptr, FChannels, want, FOutFormat, 0) < 0)
    return Fail(QStringLiteral("can't allocate audio buffer"));
  FOutCapacity = want;
  return true;
}

// Resamples Count samples per channel into the FIFO and encodes whatever whole frames that
// completes. A null In with a Count of 0 drains the samples the resampler still holds.
bool TAudioOutput::Convert(const std::uint8_t* const* In, int Count) {
  // This is an upper bound that includes samples held from earlier calls, so the output can be
  // larger than Count and the rates alone suggest.
  const int room = swr_get_out_samples(FResampler.get(), Count);
  if (room < 0 || !EnsureOut(room + 16)) return Fail(QStringLiteral("can't allocate audio buffer"));
  const int got = swr_convert(FResampler.get(), FOut, FOutCapacity, const_cast<const std::uint8_t**>(In), Count);
  if (got < 0)
    return Fail(Fmt(QStringLiteral("Cannot resample input audio %d channels, %d kb/s to output audio %d channels, %d kb/s"),
                    FInLayout.nb_channels, FInRate, FChannels, OutputRate));
  if (got > 0 && av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FOut), got) < got)
    return Fail(QStringLiteral("audio fifo can't be initialized"));
  return EncodeWholeFrames(false);
}

// Feeds silence in the input's format through the same resampler as the real samples, which keeps
// both in order and leaves the filter running.
bool TAudioOutput::WriteSilence(std::int64_t Us) {
  if (Us <= 0) return true;
  // Without a resampler the input's rate and format are unknown, so the time is saved up and Write
  // adds it to the lead of the first frame.
  if (!FResampler) {
    FPendingSilenceUs += Us;
    return true;
  }
  const auto fmt = static_cast<AVSampleFormat>(FInFormat);
  const int ch = FInLayout.nb_channels;
  // Counted at the input rate: 10000 µs at 44100 Hz is 441 samples. A span that rounds to no
  // sample adds nothing.
  std::int64_t left = av_rescale(Us, FInRate, AV_TIME_BASE);
  if (left <= 0) return true;
  std::uint8_t** block = nullptr;
  if (av_samples_alloc_array_and_samples(&block, nullptr, ch, kSilenceBlock, fmt, 0) < 0)
    return Fail(QStringLiteral("can't allocate audio buffer"));
  // Silence is not zero in every format; unsigned 8-bit samples rest at 128.
  av_samples_set_silence(block, 0, kSilenceBlock, ch, fmt);
  bool ok = true;
  const std::int64_t total = left;
  while (ok && left > 0) {
    // The last block may be shorter: 20000 samples go out as 8192, 8192 and 3616.
    const int n = static_cast<int>(std::min<std::int64_t>(left, kSilenceBlock));
    ok = Convert(block, n);
    left -= n;
  }
  av_freep(&block[0]);
  av_freep(&block);
  AdvanceClock(total);
  // Worked out from the samples really added, so rounding to whole samples is reflected in the
  // total.
  FSilenceUs += av_rescale(total, AV_TIME_BASE, FInRate);
  return ok;
}

// Takes one decoded frame whose first sample belongs at PositionUs on the output's time line, or
// AV_NOPTS_VALUE to have it simply follow what came before. The first frame sets the start; later
// ones are only checked for gaps.
bool TAudioOutput::Write(const AVFrame* f, std::int64_t PositionUs) {
  if (!FEncoder) return Fail(QStringLiteral("The audio output is not open"));
  if (f->nb_samples <= 0) return true;
  if (!SetupResampler(f)) return false;
  int skip = 0;
  if (!FStarted) {
    // The stream's delay (or what it was asked to wait) comes first.
    std::int64_t lead = FPendingSilenceUs;
    FPendingSilenceUs = 0;
    // A wait and a negative position offset each other: 100000 µs pending and a position of -30000
    // leave 70000 µs of silence.
    if (PositionUs != AV_NOPTS_VALUE) lead += PositionUs;
    if (lead > 0) {
      if (!WriteSilence(lead)) return false;
    } else if (lead < 0) {
      // Samples before the output's start are cut off.
      const std::int64_t cut = av_rescale(-lead, f->sample_rate, AV_TIME_BASE);
      if (cut >= f->nb_samples) return true;
      skip = static_cast<int>(cut);
    }
    FStarted = true;
  } else if (PositionUs != AV_NOPTS_VALUE && FConfig.GapThreshold > 0) {
    // Only a jump forward beyond the threshold is filled: with a threshold of 100000, a clock of
    // 2000000 and a position of 2250000, 250000 µs of silence go in. Smaller differences, and
    // frames that lie behind the clock, are written on without a correction.
    const std::int64_t gap = PositionUs - ClockUs();
    if (gap > FConfig.GapThreshold) {
      LogFmt(EVT_INFO, QStringLiteral("Audio discontinuity fixed at %.2f ms: %.2f ms added"),
             {static_cast<double>(PositionUs) / 1000.0, static_cast<double>(gap) / 1000.0});
      ++FGapsFilled;
      if (!WriteSilence(gap)) return false;
    }
  }
  const int count = f->nb_samples - skip;
  const std::uint8_t* in[AV_NUM_DATA_POINTERS] = {};
  const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
  // Planar formats have one pointer per channel, packed formats a single one for all channels.
  // More planes than AV_NUM_DATA_POINTERS do not fit the fixed array, so their pointers go into
  // the vector.
  const int planes = planar ? f->ch_layout.nb_channels : 1;
  std::vector<const std::uint8_t*> many;
  const std::uint8_t* const* src = in;
  if (planes > AV_NUM_DATA_POINTERS) {
    many.resize(static_cast<std::size_t>(planes));
    src = many.data();
  }
  // Skipping 480 samples of 16-bit stereo is 1920 bytes in the one packed plane, but 960 bytes in
  // each plane when planar.
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(skip) * bps * (planar ? 1 : f->ch_layout.nb_channels);
  for (int i = 0; i < planes; ++i) {
    const std::uint8_t* p = f->extended_data[i] + offset;
    if (planes > AV_NUM_DATA_POINTERS)
      many[static_cast<std::size_t>(i)] = p;
    else
      in[i] = p;
  }
  if (!Convert(src, count)) return false;
  AdvanceClock(count);
  return true;
}

// Encodes one frame, or drains the encoder when Frame is null, and stamps and hands on each packet
// that comes out.
bool TAudioOutput::Encode(const AVFrame* Frame) {
  const int r = EncodeRound(FEncoder.get(), Frame, FPacket.get(), [&](AVPacket& p) {
    const std::int64_t frameUs = static_cast<std::int64_t>(FrameSamples) * AV_TIME_BASE / OutputRate;
    // Times come from counting packets, not from the packet's own PTS. The factor 9/100 turns
    // microseconds into 90 kHz ticks, so a frame of 1536 samples at 48000 Hz lasts 32000 µs or
    // 2880 ticks.
    const std::int64_t pts = FOutputClockUs * 9 / 100 + StreamShiftTicks(FConfig.IsPal);
    FOutputClockUs += frameUs;
    ++FFramesOut;
    if (FStats) FStats->AudioBytes += p.size;
    // A sink, when set, takes the packet in place of the multiplexer.
    if (FSink) return FSink(p, pts, frameUs * 9 / 100);
    QString error;
    return WriteEncoded(p, pts, frameUs * 9 / 100, error) || Fail(error);
  });
  if (r < 0)
    return Fail(Fmt(QStringLiteral("Audio encoding failed for stream #%d: %s"), FConfig.StreamIndex, AvErrorText(r)));
  // A result above zero fails as well, but leaves FError as the packet handler left it.
  return r == 0;
}

bool TAudioOutput::WriteEncoded(const AVPacket& Packet, std::int64_t Pts, std::int64_t Duration, QString& Error) {
  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Audio;
  info.StreamId = FConfig.StreamId;
  info.CellId = FConfig.CellId;
  // The chapter is looked up for each packet as it is written, because the cursor moves on while
  // the file is encoded.
  info.ChapterNo = ChapterNumberOf(FConfig.Chapters);
  TMuxPacket out;
  out.Pts = out.Dts = Pts;
  out.Duration = Duration;
  out.StreamIndex = FConfig.StreamIndex;
  // The span borrows the encoder's packet and Info points to a local, so both are valid only
  // during the call to the writer. With no writer set, the packet counts as written.
  out.Data = std::span<const std::uint8_t>(Packet.data, static_cast<std::size_t>(Packet.size));
  out.Info = &info;
  const int w = FWriter ? FWriter(out) : 0;
  if (w < 0) {
    Error = Fmt(QStringLiteral("The multiplexer refused an audio packet: %s"), AvErrorText(w));
    return false;
  }
  return true;
}

// Takes full frames from the FIFO and leaves the remainder for the next call. With 4000 samples
// held and frames of 1536, two go out and 928 stay; when flushing, those 928 are sent with 608
// samples of silence.
bool TAudioOutput::EncodeWholeFrames(bool Flushing) {
  for (;;) {
    const int held = av_audio_fifo_size(FFifo.get());
    if (held <= 0 || (held < FrameSamples && !Flushing)) return true;
    // The encoder may still hold a reference to the last frame's buffer, so it is made writable
    // before new samples overwrite it.
    if (av_frame_make_writable(FFrame.get()) < 0) return Fail(QStringLiteral("can't allocate audio frame buffer"));
    const int n = std::min(held, FrameSamples);
    if (av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FFrame->extended_data), n) < n)
      return Fail(QStringLiteral("audio fifo can't be initialized"));
    // The last part frame is filled up with silence rather than lost.
    if (n < FrameSamples)
      av_samples_set_silence(FFrame->extended_data, n, FrameSamples - n, FChannels, FOutFormat);
    FFrame->nb_samples = FrameSamples;
    if (!Encode(FFrame.get())) return false;
  }
}

// Each stage feeds the next, so the resampler's tail has to reach the FIFO before the part frame
// is padded, and the encoder is drained last. It accepts no more frames after that. Without an
// open encoder there is nothing to do.
bool TAudioOutput::Finish() {
  if (!FEncoder) return true;
  if (FResampler && !Convert(nullptr, 0)) return false;
  if (!EncodeWholeFrames(true)) return false;
  return Encode(nullptr);
}
