/*
 * Turns source figures and user settings into the numbers an MPEG-2 DVD encode runs on, by pure
 * arithmetic and without logging or state of its own. Some functions edit the caller's
 * TEncoderOptions in place; the others return a value. MakeVideoEncoderSettings reads those
 * options, so the bit rates, quantisers and FrameAspect must be set before it is called.
 * ApplyVideoEncoderSettings then copies its result into the codec context and a dictionary, both
 * of which are meant for avcodec_open2.
 */
#include "ConversionDecisions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A zero denominator yields 0.0 rather than infinity, so an unknown rate counts as very slow in
// the comparisons below.
double ToDouble(AVRational r) { return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0; }

// Round half to even, as the rest of the program rounds.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

void SetDvdTarget(TEncoderOptions& o, bool IsPal) {
  o.OutputFormat = QStringLiteral("dvd_mux");
  o.VideoCodecMpeg2 = true;
  o.FrameWidth = 720;
  o.FrameHeight = IsPal ? 576 : 480;
  o.MuxPacketSize = kDvdPacketSize;
  o.MuxRate = kDvdMuxRate;
  o.BFrames = 2;
  o.AudioSampleRate = 48000;
}

void SetMaxRate(TEncoderOptions& o, std::int64_t Rate) {
  // A peak of 0 or less would leave the encoder without any rate limit at all,
  // so the floor holds here too.
  o.MaxRate = Rate > kMaxVideoPeakRate - 1 ? kMaxVideoPeakRate : std::max(Rate, kMinVideoPeakRate);
  // Must follow the clamp above: a Rate of 0 becomes 1,000,000, and a minimum of 2,000,000 then
  // drops to that, keeping the minimum at or below the maximum.
  o.MinRate = std::min(o.MinRate, o.MaxRate);
}

void SetMinRate(TEncoderOptions& o, std::int64_t Rate) {
  o.MinRate = std::max<std::int64_t>(Rate, 0);
  o.MaxRate = std::max(o.MaxRate, o.MinRate);
}

void SetVideoQMin(TEncoderOptions& o, int Q) {
  // The encoder takes quantisers 1..31; a setting outside them is brought in.
  Q = std::clamp(Q, 1, 31);
  o.QMin = Q;
  // Lambda bounds move with the quantiser: Q 2 gives 236. At 31 the product is 3658, the default
  // upper lambda, so the lower bound cannot pass that default.
  o.LMin = Q * kLambdaPerQ;
  o.MbLMin = Q * kLambdaPerQ;
}

TStandardChoice ChooseStandard(e_video_standard Standard, double f) {
  switch (Standard) {
    case vs_forcepal:
      return {true, true};
    case vs_forcentsc:
      return {false, true};
    default:
      // 27.485 is the midpoint of 25 and 29.97, and the second range is the first doubled, for 50
      // fps material. Film at 23.976 or 24 falls below 24.1 and becomes NTSC, as does an unknown
      // rate of 0.
      return {(f > 24.1 && f < 27.485) || (f > 48.2 && f < 54.97), false};
  }
}

QString StandardMessage(const TStandardChoice& c) {
  if (c.IsPal)
    return c.ByUser ? QStringLiteral("PAL 25 FPS output format set by user")
                    : QStringLiteral("PAL 25 FPS output format set automatically");
  return c.ByUser ? QStringLiteral("NTSC 29.97 FPS output format set by user")
                  : QStringLiteral("NTSC 29.97 FPS output format set automatically");
}

TAspectChoice ChooseAspect(e_tv_screen Screen, double a) {
  switch (Screen) {
    case tvs_forcefull:
      return {false, true};
    case tvs_forcewide:
      return {true, true};
    default:
      return {a > 1.5, false};
  }
}

QString AspectMessage(const TAspectChoice& c) {
  if (c.Wide)
    return c.ByUser ? QStringLiteral("Widescreen (16:9) set by user")
                    : QStringLiteral("Widescreen (16:9) set automatically");
  return c.ByUser ? QStringLiteral("Fullscreen (4:3) set by user")
                  : QStringLiteral("Fullscreen (4:3) set automatically");
}

// An 18 fps source is duplicated for NTSC but not for PAL.
bool NeedsFrameDuplication(bool IsPal, double f) { return f < (IsPal ? 16.5 : 19.5); }

AVRational DuplicationRate(bool IsPal) { return TargetRate(IsPal); }

AVRational TargetRate(bool IsPal) { return IsPal ? AVRational{25, 1} : AVRational{30000, 1001}; }

AVRational ChooseEncoderRate(AVRational EngineRate, bool IsPal) {
  static constexpr AVRational kPal[] = {{24000, 1001}, {24, 1}, {25, 1}};
  static constexpr AVRational kNtsc[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}};
  const AVRational* begin = IsPal ? std::begin(kPal) : std::begin(kNtsc);
  const AVRational* end = IsPal ? std::end(kPal) : std::end(kNtsc);
  // An unusable engine rate falls back to the target, before any rational arithmetic is done on
  // it.
  if (EngineRate.num <= 0 || EngineRate.den <= 0) return TargetRate(IsPal);
  const AVRational* best = begin;
  AVRational bestDist{0, 1};
  for (const AVRational* r = begin; r != end; ++r) {
    AVRational d = av_sub_q(*r, EngineRate);
    if (d.num < 0) d.num = -d.num;
    // The first entry seeds bestDist, whose initial 0 no distance could beat. The strict
    // comparison lets the lower rate win a tie: 24.5 gives 24, not 25. A 50 fps input for PAL ends
    // at 25.
    if (r == begin || av_cmp_q(d, bestDist) < 0) {
      best = r;
      bestDist = d;
    }
  }
  return *best;
}

int ChooseGopSize(AVRational EncoderRate, bool IsPal) {
  // 25 fps gives 13 and 29.97 gives 15 (from 15.485). At 24 fps the value is exactly 12.5, which
  // half-to-even rounding turns into 12.
  const int gop = RoundEven(ToDouble(EncoderRate) * 0.5 + 0.5);
  return std::clamp(gop, 1, IsPal ? kMaxGopPal : kMaxGopNtsc);
}

bool NeedsPulldown(AVRational EncoderRate, bool IsPal, bool Duplicating) {
  if (Duplicating) return false;
  const double source = ToDouble(EncoderRate);
  const double target = ToDouble(TargetRate(IsPal));
  return source < target && target - source > 0.01;
}

std::int64_t VideoBudget(std::int64_t Capacity, std::int64_t AudioSize, std::int64_t SourceSize,
                         bool IncludeOriginals) {
  std::int64_t v = Capacity - AudioSize;
  if (IncludeOriginals) v -= SourceSize;
  // Audio and sources larger than the disc leave a budget of 0, never a negative one.
  return v < 0 ? 0 : v;
}

std::int64_t TitleBitrate(std::int64_t BytesLeft, std::int64_t TimeLeftUs) {
  // Guards the division below against a zero or negative duration.
  if (TimeLeftUs <= 0) return kMaxVideoPeakRate;
  // In floating point, as bytes x 8,000,000 overflows 64 bits beyond 1 TB.
  const double rate = std::trunc(static_cast<double>(BytesLeft) * 8000000.0 * 0.96 / static_cast<double>(TimeLeftUs));
  // Compared while still floating point, so a huge quotient from a tiny duration never reaches the
  // integer cast. For scale, 4,000,000,000 bytes over 7,200 s give 4,266,666 bit/s.
  if (rate > static_cast<double>(kMaxVideoPeakRate)) return kMaxVideoPeakRate;
  return static_cast<std::int64_t>(rate);
}

std::int64_t VideoPeakRate(std::int64_t AudioBitrate, bool* Floored) {
  const std::int64_t peak = kMaxVideoPeakRate - std::max<std::int64_t>(AudioBitrate, 0);
  // Audio at 448,000 leaves 8,052,000. A peak of exactly 1,000,000 does not count as floored.
  if (Floored) *Floored = peak < kMinVideoPeakRate;
  return std::max(peak, kMinVideoPeakRate);
}

AVRational SampleAspect(int Width, int Height, double FrameAspect) {
  // The negated test also rejects NaN; a frame aspect still at its default 0 gives square pixels.
  if (Width <= 0 || Height <= 0 || !(FrameAspect > 0)) return {1, 1};
  // PAL 4:3 is 576 x 1.3333 / 720, which becomes 16/15; the limit of 255 absorbs the rounding
  // error of the float aspect.
  return av_d2q(Height * FrameAspect / Width, 255);
}

TVideoEncoderSettings MakeVideoEncoderSettings(const TEncoderOptions& o, AVRational EncoderRate, bool IsPal) {
  TVideoEncoderSettings s;
  s.BitRate = o.VideoBitRate;
  // The tolerance follows the peak rate, not the option set's BitRateTolerance.
  s.BitRateTolerance = o.MaxRate;
  s.MaxRate = o.MaxRate;
  s.MinRate = o.MinRate;
  s.FrameRate = EncoderRate;
  // One tick per picture, such as 1001/30000 s for NTSC.
  s.TimeBase = av_inv_q(EncoderRate);
  s.Width = 720;
  s.Height = IsPal ? 576 : 480;
  s.SampleAspectRatio = SampleAspect(s.Width, s.Height, o.FrameAspect);
  s.GopSize = ChooseGopSize(EncoderRate, IsPal);
  s.MaxBFrames = 2;
  s.QMin = o.QMin;
  s.QMax = o.QMax;
  s.LMin = o.LMin;
  s.MbLMin = o.MbLMin;
  s.LMax = o.LMax;
  s.MbLMax = o.MbLMax;
  return s;
}

void ApplyVideoEncoderSettings(const TVideoEncoderSettings& s, AVCodecContext* c, AVDictionary** opts) {
  c->bit_rate = s.BitRate;
  // The codec's field is a plain int, so the 64-bit value is capped before narrowing.
  c->bit_rate_tolerance = static_cast<int>(std::min<std::int64_t>(s.BitRateTolerance, INT32_MAX));
  c->rc_max_rate = s.MaxRate;
  c->rc_min_rate = s.MinRate;
  c->time_base = s.TimeBase;
  c->framerate = s.FrameRate;
  c->width = s.Width;
  c->height = s.Height;
  c->sample_aspect_ratio = s.SampleAspectRatio;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = s.GopSize;
  c->max_b_frames = s.MaxBFrames;
  c->qmin = s.QMin;
  c->qmax = s.QMax;
  c->mb_lmin = s.MbLMin;
  c->mb_lmax = s.MbLMax;
  c->max_qdiff = s.MaxQDiff;
  c->qblur = s.QBlur;
  c->qcompress = s.QCompress;
  c->i_quant_factor = s.IQuantFactor;
  c->i_quant_offset = s.IQuantOffset;
  c->b_quant_factor = s.BQuantFactor;
  c->b_quant_offset = s.BQuantOffset;
  c->rc_buffer_size = s.RcBufferSize;
  c->rc_initial_buffer_occupancy = s.RcInitialBufferOccupancy;
  c->intra_dc_precision = 0;
  c->thread_count = s.ThreadCount;
  // The lambda limits go in as encoder options, since the context has no fields for them. The
  // dictionary is allocated on the first entry if *opts is null, and the caller has to free it.
  av_dict_set_int(opts, "lmin", s.LMin, 0);
  av_dict_set_int(opts, "lmax", s.LMax, 0);
  av_dict_set_int(opts, "b_strategy", 0, 0);
  av_dict_set(opts, "mpv_flags", "+strict_gop", 0);
  av_dict_set(opts, "motion_est", "epzs", 0);
  av_dict_set_int(opts, "mepc", 256, 0);
  av_dict_set_int(opts, "sc_threshold", 0, 0);
  av_dict_set(opts, "qsquish", "0", 0);
  av_dict_set(opts, "rc_eq", "tex^qComp", 0);
  av_dict_set(opts, "rc_init_cplx", "0", 0);
}
