/*
 * Turns decoded pictures into MPEG-2 packets for a DVD multiplexer. Write takes a picture through
 * three steps: ConvertPicture decides how many times it is shown and crops, scales and pads it,
 * EncodePictures feeds the encoder, and PicturesDone reports the result. Packets leave the encoder
 * inside SendAndReceive and get their time stamps in WriteEncoded, unless a sink takes them first.
 * The steps keep separate picture clocks, so conversion and encoding do not depend on sharing one
 * counter. Open must succeed first; EndOfFile drains the encoder, and the next picture opens a new
 * one while clocks and frame counts run on.
 */
#include "transcode/VideoOutputPath.h"

#include "AvConverter.h"
#include "transcode/EncoderLoop.h"
#include "codec/U_AvUtils_50.h"
#include "source/UserChapterList.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr AVRational kTicks90k{1, 90000};
// Sources larger than this are refused rather than trusted.
constexpr int kMaxSourceDimension = 16384;
// The encoder holds at most its B-frame queue and its reference pictures; more
// work pictures than this in use means something holds them for ever.
constexpr std::size_t kMaxWorkPictures = 24;
// A lag of more than this is no gap to fill with copies but broken time stamps.
constexpr double kMaxRepeatSeconds = 15.0;

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Bands are cut down to a multiple of 8, and anything under 16 is dropped altogether: 70.1 gives
// 64, 15.2 gives 0. The result is therefore even, which the halved chroma planes need.
int PadOf(double e) {
  const int v = RoundEven(e);
  return v >= 16 ? v / 8 * 8 : 0;
}

// The early return matters for negative sizes too: memset would take a negative W as a huge
// unsigned count.
void FillRect(std::uint8_t* Plane, int Stride, int X, int Y, int W, int H, int Value) {
  if (W <= 0 || H <= 0) return;
  for (int line = 0; line < H; ++line) std::memset(Plane + static_cast<std::ptrdiff_t>(Y + line) * Stride + X, Value, W);
}

}  // namespace

TPadding ComputePadding(double a, double b, int Width, int Height) {
  TPadding p;
  if (!(a > 0) || !(b > 0) || std::fabs(a - b) < 0.02) return p;
  const double x = b >= 1.5 ? 16 : 4;
  const double y = b >= 1.5 ? 9 : 3;
  if (a > b) {
    p.Top = p.Bottom = PadOf((y - x / a) / y * Height / 2.0);
  } else {
    p.Left = p.Right = PadOf((x - a * y) / x * Width / 2.0);
  }
  return p;
}

// Compares the place the picture should have with the number already emitted. At 0.04 s a picture,
// time 0.4 is place 10; with the clock at 7 the lag is 3 and the picture is emitted three times. A
// picture behind the clock is dropped, and a lag under 1.5 counts as normal jitter. The cap limits
// one call to 375 copies at that rate. An unusable picture time or stream time falls back to one
// picture.
int PicturesToEmit(double StreamTime, double PictureTime, std::int64_t OutputClock) {
  if (!(PictureTime > 0)) return 1;
  const double d = StreamTime / PictureTime - static_cast<double>(OutputClock);
  if (!std::isfinite(d)) return 1;
  if (d < 0) return 0;
  if (d < 1.5) return 1;
  const double cap = kMaxRepeatSeconds / PictureTime;
  return RoundEven(std::min(d, cap));
}

void FillPadBands(AVFrame* f, int W, int H, const TPadding& p, int Y, int Cb, int Cr) {
  std::uint8_t* y = f->data[0];
  std::uint8_t* u = f->data[1];
  std::uint8_t* v = f->data[2];
  const int ys = f->linesize[0], us = f->linesize[1], vs = f->linesize[2];
  // Top and bottom bands across the whole width.
  FillRect(y, ys, 0, 0, W, p.Top, Y);
  FillRect(u, us, 0, 0, W / 2, p.Top / 2, Cb);
  FillRect(v, vs, 0, 0, W / 2, p.Top / 2, Cr);
  FillRect(y, ys, 0, H - p.Bottom, W, p.Bottom, Y);
  FillRect(u, us, 0, (H - p.Bottom) / 2, W / 2, p.Bottom / 2, Cb);
  FillRect(v, vs, 0, (H - p.Bottom) / 2, W / 2, p.Bottom / 2, Cr);
  // Left and right bands on the lines between them.
  const int lines = H - p.Top - p.Bottom;
  // The chroma height is taken from the same halves as the band offsets, so the side bands meet
  // the top and bottom ones exactly.
  const int clines = H / 2 - p.Top / 2 - p.Bottom / 2;
  FillRect(y, ys, 0, p.Top, p.Left, lines, Y);
  FillRect(u, us, 0, p.Top / 2, p.Left / 2, clines, Cb);
  FillRect(v, vs, 0, p.Top / 2, p.Left / 2, clines, Cr);
  FillRect(y, ys, W - p.Right, p.Top, p.Right, lines, Y);
  FillRect(u, us, (W - p.Right) / 2, p.Top / 2, p.Right / 2, clines, Cb);
  FillRect(v, vs, (W - p.Right) / 2, p.Top / 2, p.Right / 2, clines, Cr);
}

// Looks for the start code 00 00 01 00. The ten bits after it are the temporal reference and the
// next three the picture type: bytes 01 50 give reference 5 and type 2. The bound i + 5 < n keeps
// both bytes inside the buffer, also for n below 6. When nothing is found, h is left untouched.
bool FindPictureHeader(const std::uint8_t* d, std::size_t n, TMpegPictureHeader& h) {
  for (std::size_t i = 0; i + 5 < n; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0) {
      h.TemporalReference = (d[i + 4] << 2) | (d[i + 5] >> 6);
      h.PictureType = (d[i + 5] >> 3) & 7;
      return true;
    }
  }
  return false;
}

TVideoOutput::~TVideoOutput() = default;

// Gives 0 for a time base without a denominator; PicturesToEmit then answers 1 instead of dividing
// by it.
double TVideoOutput::PictureTime() const {
  const AVRational tb = FConfig.Encoder.TimeBase;
  return tb.den > 0 ? static_cast<double>(tb.num) / tb.den : 0.0;
}

// Returns false in every case, so a caller can store the text and leave in one statement.
bool TVideoOutput::Fail(const QString& Text) {
  FError = Text;
  return false;
}

// Checks the configuration before anything is allocated, then sets all clocks and counters back to
// zero. The work pictures and the scaler are discarded because they carry the bands and sizes of
// the previous configuration.
bool TVideoOutput::Open(const TVideoOutputConfig& Config, TMuxPacketWriter Writer, TRunStatistics* Statistics) {
  FConfig = Config;
  FWriter = std::move(Writer);
  FStats = Statistics;
  FError.clear();
  const TVideoEncoderSettings& s = FConfig.Encoder;
  if (s.Width != 720 || (s.Height != 576 && s.Height != 480) || s.TimeBase.num <= 0 || s.TimeBase.den <= 0)
    return Fail(Fmt(QStringLiteral("Cannot allocate YUV420P picture of size (%dx%d)"), s.Width, s.Height));
  // At least 16 lines and 16 columns must remain for the picture. Odd bands are refused because
  // the chroma planes use half of each value.
  const TPadding& p = FConfig.Pads;
  if (p.Top < 0 || p.Bottom < 0 || p.Left < 0 || p.Right < 0 || p.Top + p.Bottom > s.Height - 16 ||
      p.Left + p.Right > s.Width - 16 || (p.Top | p.Bottom | p.Left | p.Right) & 1)
    return Fail(QStringLiteral("The pad bands do not fit the DVD frame"));
  // Only the sign can be checked here; whether the crop leaves anything is tested in Prepare
  // against the size of each picture.
  const TPadding& c = FConfig.Crop;
  if (c.Top < 0 || c.Bottom < 0 || c.Left < 0 || c.Right < 0)
    return Fail(QStringLiteral("The crop bands are negative"));

  // Length of one picture in 90 kHz ticks: 3600 for a time base of 1/25, 3003 for 1001/30000.
  FFrameDuration = av_rescale_q(1, s.TimeBase, kTicks90k);
  FPulldown.reset();
  if (FConfig.Pulldown) {
    try {
      FPulldown = std::make_unique<TPulldown>(av_q2d(s.FrameRate), FConfig.IsPal ? 25.0 : 30000.0 / 1001.0);
    } catch (const EPulldownError& e) {
      return Fail(e.Message());
    }
  }
  FPacket = MakeAvPacket();
  FSendFrame = MakeAvFrame();
  if (!FPacket || !FSendFrame) return Fail(QStringLiteral("can't allocate video buffer"));
  FConvertClock = 0;
  FEncodeClock = 0;
  FPacketsEncoded = 0;
  FEncoderNs = 0;
  FOutputClock = 0;
  FLastKey = false;
  FFramesOut = 0;
  FGopStart = 0;
  FFieldsSinceGop = 0;
  FEncodersOpened = 0;
  FWork.clear();
  FScaler.reset();
  // Starts with a progressive encoder. If the first picture turns out to be interlaced,
  // EncodePictures replaces it before use.
  return MakeEncoder(false);
}

// Field coding is chosen by flags that must be set before avcodec_open2, so changing it means
// building a new encoder. FEncoder is filled only after a successful open; after a failure it
// stays null and the next EncodePictures tries again.
bool TVideoOutput::MakeEncoder(bool Interlaced) {
  FEncoder.reset();
  FEncoderUsed = false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) return Fail(QStringLiteral("Output video stream can't be encoded"));
  TAvCodecContextPtr ctx = MakeAvCodecContext(codec);
  if (!ctx) return Fail(QStringLiteral("can't allocate video buffer"));
  AVDictionary* opts = nullptr;
  ApplyVideoEncoderSettings(FConfig.Encoder, ctx.get(), &opts);
  // Main profile at Main level, as every DVD player decodes.
  ctx->profile = FF_PROFILE_MPEG2_MAIN;
  ctx->level = 8;
  if (FConfig.Encoder.ThreadCount != 1) ctx->thread_type = FF_THREAD_SLICE;
  if (Interlaced) ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  const int r = avcodec_open2(ctx.get(), codec, &opts);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  av_dict_free(&opts);
  if (r < 0)
    return Fail(Fmt(QStringLiteral("Error while opening encoder for stream #%d - maybe incorrect parameters such as "
                                   "bit_rate, frame_rate, frame_rate_base, width or height"),
                    FConfig.StreamIndex));
  FEncoder = std::move(ctx);
  FInterlaced = Interlaced;
  ++FEncodersOpened;
  return true;
}

// A work picture is free again when nobody else holds a reference to its buffers, which is what
// av_frame_is_writable tests. The caller gets a borrowed pointer and must take its own reference
// before the next call, or the same picture may be handed out and overwritten.
AVFrame* TVideoOutput::WritableWorkPicture() {
  for (auto& f : FWork)
    if (av_frame_is_writable(f.get())) return f.get();
  if (FWork.size() >= kMaxWorkPictures) return nullptr;
  TAvFramePtr f = MakeAvFrame();
  if (!f) return nullptr;
  f->format = AV_PIX_FMT_YUV420P;
  f->width = FConfig.Encoder.Width;
  f->height = FConfig.Encoder.Height;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  // The bands are painted once: the scaler writes only the area inside them.
  FillPadBands(f.get(), f->width, f->height, FConfig.Pads, FConfig.PadY, FConfig.PadCb, FConfig.PadCr);
  FWork.push_back(std::move(f));
  return FWork.back().get();
}

AVFrame* TVideoOutput::Prepare(const AVFrame* in) {
  const int W = FConfig.Encoder.Width, H = FConfig.Encoder.Height;
  const TPadding& pad = FConfig.Pads;
  const TPadding& crop = FConfig.Crop;
  if (in->format == AV_PIX_FMT_YUV420P && in->width == W && in->height == H && !pad.Any() && !crop.Any())
    return const_cast<AVFrame*>(in);  // sent by reference; never written to

  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format));
  const int srcW = in->width - crop.Left - crop.Right;
  const int srcH = in->height - crop.Top - crop.Bottom;
  // Hardware frames are refused because their data pointers are not plain picture memory that the
  // scaler could read.
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || in->width > kMaxSourceDimension ||
      in->height > kMaxSourceDimension || srcW < 2 || srcH < 2) {
    LogFmt(EVT_WARNING, QStringLiteral("pixel format conversion not handled"), {});
    return nullptr;
  }
  // The scaler is reused while the cropped size and pixel format stay the same. The target size
  // needs no check, since Open discards the scaler along with the old configuration.
  if (!FScaler || FScalerSrcW != srcW || FScalerSrcH != srcH || FScalerSrcFmt != in->format) {
    FScaler.reset(sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(in->format), W - pad.Left - pad.Right,
                                 H - pad.Top - pad.Bottom, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr));
    FScalerSrcW = srcW;
    FScalerSrcH = srcH;
    FScalerSrcFmt = in->format;
    if (!FScaler) {
      LogFmt(EVT_WARNING, QStringLiteral("pixel format conversion not handled"), {});
      return nullptr;
    }
  }
  AVFrame* work = WritableWorkPicture();
  if (!work) {
    LogFmt(EVT_WARNING, QStringLiteral("Can't resample picture"), {});
    return nullptr;
  }
  // Crop by starting each source plane further in; the strides stay.
  const std::uint8_t* src[4] = {};
  int srcStride[4] = {};
  for (int i = 0; i < 4 && in->data[i]; ++i) {
    // Crop values are in luma pixels, so subsampled chroma planes need them shifted: 8 columns of
    // a 4:2:0 source are 4 chroma samples. Planar RGB has full-size planes and is not shifted.
    const bool chroma = (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int top = chroma ? crop.Top >> desc->log2_chroma_h : crop.Top;
    const int left = chroma ? crop.Left >> desc->log2_chroma_w : crop.Left;
    int step = 0;
    for (int c = 0; c < desc->nb_components; ++c)
      if (desc->comp[c].plane == i) step = std::max(step, desc->comp[c].step);
    src[i] = in->data[i] + static_cast<std::ptrdiff_t>(top) * in->linesize[i] +
             ((desc->flags & AV_PIX_FMT_FLAG_PAL) && i == 1 ? 0 : static_cast<std::ptrdiff_t>(left) * step);
    srcStride[i] = in->linesize[i];
  }
  // The targets start inside the bands, at half the offset in the chroma planes, so scaling leaves
  // the painted bands intact and a work picture can be reused without repainting.
  std::uint8_t* dst[4] = {work->data[0] + static_cast<std::ptrdiff_t>(pad.Top) * work->linesize[0] + pad.Left,
                          work->data[1] + static_cast<std::ptrdiff_t>(pad.Top / 2) * work->linesize[1] + pad.Left / 2,
                          work->data[2] + static_cast<std::ptrdiff_t>(pad.Top / 2) * work->linesize[2] + pad.Left / 2,
                          nullptr};
  const int dstStride[4] = {work->linesize[0], work->linesize[1], work->linesize[2], 0};
  if (sws_scale(FScaler.get(), src, srcStride, 0, srcH, dst, dstStride) <= 0) {
    LogFmt(EVT_WARNING, QStringLiteral("Can't resample picture"), {});
    return nullptr;
  }
  return work;
}

// Returns true for a picture that was dropped or could not be converted as well; false means that
// opening the encoder, encoding or writing failed.
bool TVideoOutput::Write(const AVFrame* Picture, double StreamTime) {
  if (!FPacket) return Fail(QStringLiteral("The video output is not open"));
  TPicturesToEncode pictures;
  ConvertPicture(Picture, StreamTime, pictures);
  bool got = false;
  if (!EncodePictures(pictures, got)) return false;
  PicturesDone(got, FEncodeClock, pictures.Picture.get());
  return true;
}

void TVideoOutput::ConvertPicture(const AVFrame* Picture, double StreamTime, TPicturesToEncode& Out) {
  Out = {};
  const int n = PicturesToEmit(StreamTime, PictureTime(), FConvertClock);
  if (n == 0) {
    if (FStats) ++FStats->DroppedFrames;
    return;
  }
  // Interlaced sources are coded as fields; pulldown output is progressive film.
  Out.Count = n;
  Out.Interlaced = Picture->interlaced_frame && !FPulldown;
  Out.TopFieldFirst = Out.Interlaced ? Picture->top_field_first : 0;
  AVFrame* in = Prepare(Picture);
  // FConvertClock stays where it is on failure, so the next picture sees a larger lag and is
  // repeated to fill the hole: if one picture fails, the following one has a lag of 2 and is
  // emitted twice.
  if (!in) return;
  // The clone holds a reference to the buffers. It keeps a work picture out of reuse until encoder
  // and caller have let go of it.
  Out.Picture.reset(av_frame_clone(in));
  if (!Out.Picture) {
    LogFmt(EVT_WARNING, QStringLiteral("Can't resample picture"), {});
    return;
  }
  if (n > 1 && FStats) FStats->DuplicatedFrames += n - 1;
  // The pattern starts from the first picture's parity, before any packet of
  // it reaches the multiplexer's side.
  if (FPulldown && !FPulldown->Built()) FPulldown->BuildPattern(Picture->top_field_first != 0);
  FConvertClock += n;
}

bool TVideoOutput::EncodePictures(const TPicturesToEncode& In, bool& Got) {
  Got = false;
  if (In.Count <= 0) return true;
  // An encoder is opened when the last one was drained, or when the first picture needs the other
  // field mode. Once a picture has gone in, the mode stays until the next drain, even if later
  // pictures differ.
  if (!FEncoder || (!FEncoderUsed && In.Interlaced != FInterlaced))
    if (!MakeEncoder(In.Interlaced)) return false;
  if (!In.Picture) return true;
  // Remembers where this encoder begins in the running clock and in the count of coded packets;
  // SendAndReceive uses both to turn its time stamps into display numbers.
  if (!FEncoderUsed) {
    FEncoderFirstClock = FEncodeClock;
    FEncoderFirstCoded = FPacketsEncoded;
  }
  for (int i = 0; i < In.Count; ++i) {
    if (av_frame_ref(FSendFrame.get(), In.Picture.get()) < 0) return Fail(QStringLiteral("can't allocate video buffer"));
    FSendFrame->pts = FEncodeClock;
    // av_frame_ref also copied the picture type the source was coded with. Clearing it leaves the
    // choice of I, P and B pictures to the encoder.
    FSendFrame->pict_type = AV_PICTURE_TYPE_NONE;
    FSendFrame->quality = 0;
    FSendFrame->interlaced_frame = In.Interlaced ? 1 : 0;
    FSendFrame->top_field_first = In.TopFieldFirst;
    FSendFrame->sample_aspect_ratio = FConfig.Encoder.SampleAspectRatio;
    Got = false;
    const bool ok = SendAndReceive(FSendFrame.get(), Got);
    av_frame_unref(FSendFrame.get());
    if (!ok) return false;
    FEncoderUsed = true;
    ++FEncodeClock;
  }
  return true;
}

// The view borrows the planes of Input and is valid only while that frame lives. FLastKey belongs
// to the packet written last, which need not be this picture because the encoder delays and
// reorders.
void TVideoOutput::PicturesDone(bool Got, std::int64_t Clock, const AVFrame* Input) {
  FOutputClock = Clock;
  if (!Got || !Input || !FHooks.OnPictures) return;
  TAvPicture view;
  for (int i = 0; i < 3; ++i) {
    view.Data[i] = Input->data[i];
    view.Linesize[i] = Input->linesize[i];
  }
  view.Width = Input->width;
  view.Height = Input->height;
  FHooks.OnPictures(FLastKey, view);
}

// A null picture starts the flush, and packets that come out then are passed on with the flushing
// mark set. GotPacket is only ever set to true here, so callers clear it first.
bool TVideoOutput::SendAndReceive(const AVFrame* Picture, bool& GotPacket) {
  const bool flushing = Picture == nullptr;
  // The encoder's own time: the round less what the packets' way on takes.
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  TClock::duration onward{};
  const int r = EncodeRound(FEncoder.get(), Picture, FPacket.get(), [&](AVPacket& p) {
    if (p.size <= 0) return true;
    GotPacket = true;
    const TClock::time_point t = TClock::now();
    // Display numbers count on from the coded pictures before this encoder.
    const std::int64_t display =
        p.pts != AV_NOPTS_VALUE ? p.pts - FEncoderFirstClock + FEncoderFirstCoded : FPacketsEncoded;
    ++FPacketsEncoded;
    bool ok;
    if (FSink) {
      ok = FSink(p, display, flushing);
    } else {
      QString error;
      ok = WriteEncoded(p, display, flushing, error) || Fail(error);
    }
    onward += TClock::now() - t;
    return ok;
  });
  FEncoderNs += std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - start - onward).count();
  // A negative result is a codec error and gets its text here. A positive one fails too but leaves
  // FError alone, so a text stored by the callback survives.
  if (r < 0)
    return Fail(Fmt(QStringLiteral("Video encoding failed for stream #%d: %s"), FConfig.StreamIndex, AvErrorText(r)));
  return r == 0;
}

bool TVideoOutput::WriteEncoded(AVPacket& Packet, std::int64_t Display, bool Flushing, QString& Error) {
  AVPacket* pkt = &Packet;
  TMpegPictureHeader ph;
  int pictType = 0;
  if (FindPictureHeader(pkt->data, static_cast<std::size_t>(pkt->size), ph)) {
    pictType = ph.PictureType;
  } else {
    // Without a picture header the type comes from byte 4 of the encoder's quality statistics, and
    // failing that from the key flag. Types are 1 for I, 2 for P and 3 for B.
    std::size_t sdSize = 0;
    const std::uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize);
    if (sd && sdSize > 4) pictType = sd[4];
  }
  if (pictType < 1 || pictType > 3) pictType = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 2;
  const bool key = pictType == 1;
  FLastKey = key;
  const int coded = FFramesOut;

  std::int64_t dts, pts, duration, gopDuration;
  if (FPulldown) {
    const std::int64_t ticks = FPulldown->TicksPerFrame();
    // FieldCount must be read before ProcessPacket counts this picture. Multiplying before halving
    // keeps odd frame lengths from drifting: 5 fields of a 3003-tick frame start at 7507, not at 5
    // * 1501 = 7505.
    dts = FPulldown->FieldCount() * ticks / 2;
    gopDuration = ticks * FFieldsSinceGop / 2;
    // ProcessPacket gets a mutable pointer to the bytes, so the packet must own its data and not
    // share it.
    if (av_packet_make_writable(pkt) < 0) {
      Error = QStringLiteral("can't allocate video buffer");
      return false;
    }
    FPulldown->ProcessPacket(pkt->data, static_cast<std::size_t>(pkt->size));
    duration = FPulldown->PictureFields() * ticks / 2;
    ++FFramesOut;
    if (key) {
      FGopStart = coded;
      FFieldsSinceGop = FPulldown->PictureFields();
    } else {
      FFieldsSinceGop += FPulldown->PictureFields();
    }
    pts = dts + ticks * (FPulldown->EarlierFields() + 2) / 2;
  } else {
    // Decoding times follow coding order, presentation times follow display order. With 3600 ticks
    // and pictures coded I P B B, shown as 0, 3, 1, 2, the dts are 0, 3600, 7200, 10800 and the
    // pts 3600, 14400, 7200, 10800. The added picture keeps pts from falling below dts.
    dts = static_cast<std::int64_t>(coded) * FFrameDuration;
    duration = FFrameDuration;
    gopDuration = static_cast<std::int64_t>(coded - FGopStart) * FFrameDuration;
    ++FFramesOut;
    if (key) FGopStart = coded;
    // The true presentation time: one picture of reordering delay after its
    // place in display order (the multiplexer writes it on I pictures).
    pts = (Display + 1) * FFrameDuration;
  }

  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Video;
  info.StreamId = 0xC0;
  info.CellId = FConfig.CellId;
  info.PictType = static_cast<std::uint8_t>(pictType);
  info.TemporalRef = static_cast<std::uint8_t>((Display - FGopStart) & 0xFF);
  info.Duration = gopDuration;
  if (FConfig.Chapters) {
    // No new chapter begins while flushing. The message splits 90 kHz ticks into minutes, seconds
    // and milliseconds: 5535000 reads 1:1.500.
    if (!Flushing && FConfig.Chapters->CheckNext(dts)) {
      TUserChapter* c = FConfig.Chapters->Current();
      LogFmt(EVT_INFO, QStringLiteral("Chapter #%d start at %d:%d.%.3d"),
             {c->Number, static_cast<int>(dts / 5400000), static_cast<int>((dts / 90000) % 60),
              static_cast<int>((dts / 90) % 1000)});
      c->ActualStart = dts;
    }
  }
  info.ChapterNo = ChapterNumberOf(FConfig.Chapters);

  TMuxPacket out;
  out.Pts = pts;
  out.Dts = dts;
  out.Duration = duration;
  out.StreamIndex = FConfig.StreamIndex;
  // The data and the info are borrowed from the packet and from this function's stack, so they are
  // valid only during the FWriter call.
  out.Data = std::span<const std::uint8_t>(pkt->data, static_cast<std::size_t>(pkt->size));
  out.Info = &info;
  if (FStats) {
    FStats->VideoBytes += pkt->size;
    FStats->VideoDuration += duration;
    // The peak is the rate of a single picture: 50000 bytes over 3600 ticks count as 10000000
    // bits/s. A zero duration is skipped to avoid dividing by it.
    if (duration > 0)
      FStats->PeakVideoBitrate =
          std::max<std::int64_t>(FStats->PeakVideoBitrate, static_cast<std::int64_t>(pkt->size) * 8 * 90000 / duration);
  }
  // Without a writer the packet counts as written. The frame counters have moved on already, so a
  // refused packet cannot simply be passed in again.
  const int r = FWriter ? FWriter(out) : 0;
  if (r < 0) {
    Error = Fmt(QStringLiteral("The multiplexer refused a video packet: %s"), AvErrorText(r));
    return false;
  }
  if (!Flushing && FHooks.OnPacket) FHooks.OnPacket(dts, duration, info.ChapterNo);
  return true;
}

bool TVideoOutput::WriteEndCode(QString& Error) {
  // The MPEG-2 sequence end code. It closes the sequence of a drained encoder, since the next
  // encoder starts a new one.
  static constexpr std::uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Video;
  info.StreamId = 0xC0;
  info.CellId = FConfig.CellId;
  info.ChapterNo = ChapterNumberOf(FConfig.Chapters);
  TMuxPacket out;
  // One picture after the last one, so that the end code sorts after it.
  out.Dts = out.Pts = FPulldown ? FPulldown->FieldCount() * FPulldown->TicksPerFrame() / 2
                                : static_cast<std::int64_t>(FFramesOut) * FFrameDuration;
  // The end code takes up no time, and FFramesOut is not raised, so the next file's first picture
  // starts at this same decoding time.
  out.Duration = 0;
  out.StreamIndex = FConfig.StreamIndex;
  out.Data = kEnd;
  out.Info = &info;
  const int r = FWriter ? FWriter(out) : 0;
  if (r < 0) {
    Error = Fmt(QStringLiteral("The multiplexer refused a video packet: %s"), AvErrorText(r));
    return false;
  }
  return true;
}

// EndCode tells the caller whether a sequence was really ended; it stays false when no picture
// went in or the flush failed.
bool TVideoOutput::DrainEncoder(bool& EndCode) {
  EndCode = false;
  if (!FEncoder || !FEncoderUsed) return true;  // no picture of this file was encoded
  bool got = false;
  if (!SendAndReceive(nullptr, got)) return false;
  // A drained encoder takes no more pictures; the next file opens its own.
  FEncoder.reset();
  FEncoderUsed = false;
  EndCode = true;
  return true;
}

// The end code must follow the drain, because the delayed pictures still belong in front of it.
// Clocks are not reset, so the next file continues the same time line.
bool TVideoOutput::EndOfFile() {
  bool endCode = false;
  if (!DrainEncoder(endCode)) return false;
  QString error;
  if (endCode && !WriteEndCode(error)) return Fail(error);
  return true;
}
