/*
 * Decodes a media file into memory and measures it, either for the offset between white pictures
 * and beeps or for the pitch and purity of a tone. Decode fills a Decoded with the start times of
 * white runs and with mono sound blocks; MeasureAvSync and MeasureTone work on that alone. Errors
 * travel as text in Decoded::Error into the report. A failed sound conversion sets the text but
 * does not stop the decoding, so a report can hold both an error and figures.
 */
#include "AvSyncProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace testsupport {

namespace {

// Mean luma above which a picture counts as white, and the sample level above
// which the sound counts as loud (the beeps are at 0.5).
constexpr double kWhiteLuma = 128;
constexpr float kLoud = 0.1f;
constexpr double kQuietBeforeOnset = 1.0;  // s
constexpr double kPairWindow = 1.0;        // s

// FFmpeg's close and free functions take the address of a pointer and null it. In these deleters
// that is the by-value parameter, so the owner's copy is not touched.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;

Codec OpenDecoder(AVStream* s) {
  const AVCodec* dec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!dec) return nullptr;
  Codec c(avcodec_alloc_context3(dec));
  if (!c || avcodec_parameters_to_context(c.get(), s->codecpar) < 0) return nullptr;
  // Tells the decoder the unit of the packet timestamps, which it needs when it has to shift them,
  // as for skipped samples.
  c->pkt_timebase = s->time_base;
  if (avcodec_open2(c.get(), dec, nullptr) < 0) return nullptr;
  return c;
}

// Decoded sound as one channel of floats, each block with its start time.
class MonoSound {
public:
  // Converts one frame to mono floats and stores it as a block. The converter is built on the
  // first frame and again whenever sample format, rate or layout changes. Input and output rates
  // are equal, so a sample's index still gives its time within the block.
  bool Add(const AVFrame* f, double Start) {
    if (!FSwr || f->format != FFormat || f->sample_rate != FRate ||
        av_channel_layout_compare(&f->ch_layout, &FLayout) != 0) {
      AVChannelLayout in{};
      // A layout of unspecified order gives only a channel count, so the default layout for that
      // count stands in: 2 channels become stereo.
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
      else
        av_channel_layout_copy(&in, &f->ch_layout);
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      SwrContext* s = nullptr;
      if (swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_FLT, f->sample_rate, &in,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        av_channel_layout_uninit(&in);
        return false;
      }
      FSwr.reset(s);
      FFormat = f->format;
      FRate = f->sample_rate;
      av_channel_layout_uninit(&FLayout);
      // The frame's own layout is remembered, not the substitute in "in", so that the next frame
      // is compared like with like. Otherwise an unspecified layout would rebuild the converter
      // for each frame.
      av_channel_layout_copy(&FLayout, &f->ch_layout);
      av_channel_layout_uninit(&in);
    }
    std::vector<float> out(static_cast<std::size_t>(f->nb_samples) + 64);
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    const int got = swr_convert(FSwr.get(), &o, static_cast<int>(out.size()),
                                const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) return false;
    // Cut to the count actually written, or the zeros left at the end of the buffer would pass for
    // sound.
    out.resize(static_cast<std::size_t>(got));
    Blocks.push_back({Start, FRate, std::move(out)});
    return true;
  }
  ~MonoSound() { av_channel_layout_uninit(&FLayout); }

  struct Block {
    double Start;
    int Rate;
    std::vector<float> Samples;
  };
  std::vector<Block> Blocks;

private:
  std::unique_ptr<SwrContext, SwrFreer> FSwr;
  int FFormat = -1, FRate = 0;
  AVChannelLayout FLayout{};
};

struct Decoded {
  std::string Error;
  int Pictures = 0;
  std::vector<double> WhiteStarts;
  MonoSound Sound;
};

// Reads plane 0 as one byte of luma per pixel and steps by linesize, since rows may be padded. A
// 720x576 picture is averaged over columns 180 to 539 and rows 144 to 431. An empty area gives 0,
// which counts as black.
double MeanLuma(const AVFrame* f) {
  // The middle half of the picture, clear of any bands.
  const int x0 = f->width / 4, x1 = f->width * 3 / 4, y0 = f->height / 4, y1 = f->height * 3 / 4;
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
    for (int x = x0; x < x1; ++x) sum += row[x];
  }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  return n > 0 ? sum / n : 0;
}

void Decode(const std::filesystem::path& Media, bool WithVideo, Decoded& d) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, Media.c_str(), nullptr, nullptr) < 0) {
    d.Error = "cannot open " + Media.string();
    return;
  }
  // Ownership is taken only after a successful open; on failure avformat_open_input has already
  // freed the context.
  Format fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) {
    d.Error = "no stream info in " + Media.string();
    return;
  }
  const int vi = WithVideo ? av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if ((WithVideo && vi < 0) || ai < 0) {
    d.Error = "no video or no audio stream in " + Media.string();
    return;
  }
  Codec vdec = vi >= 0 ? OpenDecoder(fmt->streams[vi]) : nullptr;
  Codec adec = OpenDecoder(fmt->streams[ai]);
  if ((vi >= 0 && !vdec) || !adec) {
    d.Error = "no decoder for " + Media.string();
    return;
  }
  // The demuxer may drop the packets of streams that nobody decodes.
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != vi && static_cast<int>(i) != ai) fmt->streams[i]->discard = AVDISCARD_ALL;
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  bool white = false;
  // Start time for a sound frame without a timestamp: the end of the one before. After a frame at
  // 2.0 s with 1536 samples at 48000 Hz it is 2.032 s.
  double nextAudio = 0;
  // Takes out every frame the decoder has ready, as one packet may yield none or several. It is
  // called after each packet, so the decoder has room for the next one.
  auto drain = [&](AVCodecContext* c, int index) {
    const AVRational tb = fmt->streams[index]->time_base;
    while (avcodec_receive_frame(c, frame.get()) >= 0) {
      const std::int64_t ts = frame->best_effort_timestamp;
      if (index == vi) {
        ++d.Pictures;
        const bool now = MeanLuma(frame.get()) > kWhiteLuma;
        // Only the step from black to white makes a mark. If that first picture has no timestamp
        // the run gives no mark, because white is set all the same.
        if (now && !white && ts != AV_NOPTS_VALUE) d.WhiteStarts.push_back(ts * av_q2d(tb));
        white = now;
      } else {
        const double start = ts != AV_NOPTS_VALUE ? ts * av_q2d(tb) : nextAudio;
        if (!d.Sound.Add(frame.get(), start)) d.Error = "cannot convert the sound";
        if (frame->sample_rate > 0) nextAudio = start + static_cast<double>(frame->nb_samples) / frame->sample_rate;
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    AVCodecContext* c = pkt->stream_index == vi ? vdec.get() : pkt->stream_index == ai ? adec.get() : nullptr;
    if (c && avcodec_send_packet(c, pkt.get()) >= 0) drain(c, pkt->stream_index);
    av_packet_unref(pkt.get());
  }
  // A null packet ends the input and makes the decoder hand over the frames it still holds, such
  // as pictures delayed for reordering. Without it the last ones would be lost.
  if (vdec) {
    avcodec_send_packet(vdec.get(), nullptr);
    drain(vdec.get(), vi);
  }
  avcodec_send_packet(adec.get(), nullptr);
  drain(adec.get(), ai);
}

}  // namespace

std::string AvSyncReport::Describe() const {
  std::ostringstream o;
  if (!Error.empty()) o << Error << "\n";
  o << Pictures << " pictures, " << PictureMarks.size() << " picture marks, " << SoundMarks.size()
    << " beeps, " << Unpaired << " unpaired; offsets (ms):";
  for (double v : OffsetsMs) o << " " << std::lround(v);
  o << "; max " << MaxAbsOffsetMs << " ms, mean " << MeanOffsetMs << " ms, drift " << DriftMsPerMinute
    << " ms/min";
  return o.str();
}

AvSyncReport MeasureAvSync(const std::filesystem::path& Media) {
  Decoded d;
  Decode(Media, true, d);
  AvSyncReport r;
  r.Error = d.Error;
  r.Pictures = d.Pictures;
  r.PictureMarks = d.WhiteStarts;
  // Far enough in the past for a loud sample at time 0 to count as an onset.
  double lastLoud = -1e9;
  for (const auto& b : d.Sound.Blocks)
    for (std::size_t i = 0; i < b.Samples.size(); ++i) {
      if (std::fabs(b.Samples[i]) < kLoud) continue;
      const double t = b.Start + static_cast<double>(i) / b.Rate;
      // lastLoud follows each loud sample, so the zero crossings inside a beep do not start a new
      // one. After a beep ending at 2.1 s, a loud sample at 3.0 s is no onset, but one at 4.0 s
      // is.
      if (t - lastLoud > kQuietBeforeOnset) r.SoundMarks.push_back(t);
      lastLoud = t;
    }
  std::vector<bool> used(r.SoundMarks.size(), false);
  std::vector<double> times;
  for (double p : r.PictureMarks) {
    auto it = std::lower_bound(r.SoundMarks.begin(), r.SoundMarks.end(), p);
    double best = 1e9;
    std::size_t at = 0;
    // The nearest onset is either the first one not before the mark or the one ahead of it. The
    // sign is kept: a mark at 5.00 s with onsets at 3.00 and 5.04 s gives +40 ms, sound late.
    for (auto c : {it, it == r.SoundMarks.begin() ? it : it - 1})
      if (c != r.SoundMarks.end() && std::fabs(*c - p) < std::fabs(best)) {
        best = *c - p;
        at = static_cast<std::size_t>(c - r.SoundMarks.begin());
      }
    if (std::fabs(best) > kPairWindow) {
      ++r.Unpaired;
      continue;
    }
    used[at] = true;
    r.OffsetsMs.push_back(best * 1000);
    times.push_back(p);
  }
  // Adds the beeps no mark chose. A mark at 10 s with its beep at 12 s therefore counts twice,
  // once for each side.
  r.Unpaired += static_cast<int>(std::count(used.begin(), used.end(), false));
  const double n = static_cast<double>(r.OffsetsMs.size());
  // Without pairs the figures keep their zeros and nothing is divided by n.
  if (n > 0) {
    double st = 0, so = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      st += times[i];
      so += r.OffsetsMs[i];
      r.MaxAbsOffsetMs = std::max(r.MaxAbsOffsetMs, std::fabs(r.OffsetsMs[i]));
    }
    r.MeanOffsetMs = so / n;
    double num = 0, den = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      num += (times[i] - st / n) * (r.OffsetsMs[i] - so / n);
      den += (times[i] - st / n) * (times[i] - st / n);
    }
    // The slope is in ms per second, hence the 60: offsets of 0, 10 and 20 ms at 0, 60 and 120 s
    // give 10 ms per minute. A single pair has no spread in time and reports 0.
    r.DriftMsPerMinute = den > 0 ? num / den * 60 : 0;
  }
  return r;
}

ToneReport MeasureTone(const std::filesystem::path& Media) {
  Decoded d;
  Decode(Media, false, d);
  ToneReport r;
  r.Error = d.Error;
  if (d.Sound.Blocks.empty()) {
    if (r.Error.empty()) r.Error = "no sound";
    return r;
  }
  // The samples laid end to end, as a player plays them.
  const int rate = d.Sound.Blocks.front().Rate;
  std::vector<float> all;
  for (const auto& b : d.Sound.Blocks) all.insert(all.end(), b.Samples.begin(), b.Samples.end());
  const std::size_t skip = static_cast<std::size_t>(rate / 2);
  // Asks for about two seconds, so that one is left after half a second is cut from each end: at
  // 48000 Hz, 96000 samples with 24000 cut twice.
  if (all.size() < 4 * skip) {
    r.Error = "too little sound";
    return r;
  }
  const std::size_t from = skip, to = all.size() - skip;
  // Pitch from the rising zero crossings, each placed between its two samples.
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (all[i - 1] < 0 && all[i] >= 0) {
      // Straight-line interpolation: samples of -0.1 and 0.3 put the crossing 0.25 of a sample
      // after the first.
      const double t = static_cast<double>(i - 1) + all[i - 1] / (all[i - 1] - all[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  if (crossings < 2) {
    r.Error = "no tone";
    return r;
  }
  // n crossings enclose n - 1 periods: 1001 crossings over 48000 samples at 48000 Hz make 1000 Hz.
  r.FrequencyHz = (crossings - 1) / ((last - first) / rate);
  // Purity: per block of 10 ms, the best fit of a sine of that pitch.
  const std::size_t block = static_cast<std::size_t>(rate / 100);
  const double w = 2 * M_PI * r.FrequencyHz / rate;
  double signal = 0, rest = 0;
  for (std::size_t b = from; b + block <= to; b += block) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = b; i < b + block; ++i) {
      const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
      ss += s * s;
      cc += c * c;
      sc += s * c;
      ys += all[i] * s;
      yc += all[i] * c;
    }
    // Least squares for a*sin + k*cos, solved from the two normal equations by Cramer's rule. A
    // determinant of zero means the block cannot tell sine from cosine, and it is left out.
    const double det = ss * cc - sc * sc;
    if (det <= 0) continue;
    const double a = (ys * cc - yc * sc) / det, k = (yc * ss - ys * sc) / det;
    for (std::size_t i = b; i < b + block; ++i) {
      const double fit = a * std::sin(w * static_cast<double>(i)) + k * std::cos(w * static_cast<double>(i));
      signal += fit * fit;
      rest += (all[i] - fit) * (all[i] - fit);
    }
  }
  // Power ratio in dB: a tone with 1000 times the power of the rest gives 30. With no rest at all,
  // 200 stands for a perfect fit and avoids a division by zero.
  r.SnrDb = rest > 0 ? 10 * std::log10(signal / rest) : 200;
  return r;
}

}  // namespace testsupport
