/*
 * Encodes one cell: pictures drawn by a handler become MPEG-2 video, joined by MP2 audio and
 * sub-pictures, and everything goes as time-stamped packets to the DVD multiplexer. The setters
 * fill the settings first; EncodeCell then opens output, video and audio in turn, writes the
 * header and lets the stream that is furthest behind go next. After the last picture it drains the
 * video encoder, fills up the audio and writes the trailer. The stages share one TCellState, and
 * an error goes through Fail, which logs it and raises the flag that stops the loops.
 */
#include "menu/TFFMpeg_encoder.h"

#include "codec/U_AvUtils_50.h"
#include "ConversionDecisions.h"
#include "mux/BufferedByteSink.h"
#include "mux/OutputFormat.h"
#include "mux/U_DVDMux_50.h"
#include "mux/U_VobuCollection.h"
#include "transcode/EncoderLoop.h"
#include "transcode/MuxPacketWriter.h"
#include "transcode/VideoOutputPath.h"
#include "SubPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

constexpr AVRational kTicks{1, 90000};

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

}  // namespace

// Everything one EncodeCell holds, freed in one place when the cell ends.
struct TFFMpeg_encoder::TCellState {
  struct TAudioStream {
    int Index = 0;  // in the output context
    TAvCodecContextPtr Codec;
    TAvFramePtr Frame;
    // Start of the next packet, moved on by each packet that comes out, while SamplePosition moves
    // with each block of samples put in.
    std::int64_t Time = 0;  // 90 kHz
    std::int64_t SamplePosition = 0;
  };

  // Members are destroyed in reverse order, so the context goes before the sink it refers to, and
  // the sink before its stream.
  std::unique_ptr<TFileClusterRWStream> Write;
  std::unique_ptr<TBufferedByteSink> Sink;
  std::unique_ptr<TOutputContext> Context;

  TAvCodecContextPtr Video;
  TAvFramePtr Coded;  // the picture the encoder is given
  TAvPacketPtr Packet;
  TSwsContextPtr Scaler;
  TBitmap32 Bitmap;
  std::vector<TAudioStream> Audio;
  std::vector<std::uint8_t> Pcm;
  int FirstSubpictureIndex = 0;

  std::int64_t FrameTicks = 3600;
  int Submitted = 0;       // frames handed to the encoder
  int CodedCount = 0;         // packets out (the coded-picture number)
  int LastKeyCoded = 0;    // coded number of the last I picture
  // Decoding time of the last packet written, not of the last picture submitted; EncodeCell
  // compares the audio times with it.
  std::int64_t VideoTime = 0;
  std::int64_t LastDts = 0;
  std::uint16_t CellId = 1, PendingCellId = 1;
  std::uint8_t ChapterNo = 1, PendingChapterNo = 1;
  bool Failed = false;

  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration VideoSpent{}, AudioSpent{};
};

// A collection passed in is borrowed and brings its own palette, so Palette is then ignored;
// otherwise the encoder makes and owns one.
TFFMpeg_encoder::TFFMpeg_encoder(const TDVDPalette* Palette, TVobuCollection* Collection) {
  SetupCodec();
  FScale = 1.0;
  if (Collection) {
    FCollection = Collection;
    FPalette = Collection->Palette();
  } else {
    FOwnedCollection = std::make_unique<TVobuCollection>(Palette);
    FCollection = FOwnedCollection.get();
    FPalette = Palette;
  }
  RegisterDvdMuxFormat();
}

TFFMpeg_encoder::~TFFMpeg_encoder() = default;

// Ownership passes to the caller, but the encoder goes on using the same object, so it must stay
// alive for as long as cells are encoded. For a borrowed collection there is nothing to release
// and the pointer is just returned.
TVobuCollection* TFFMpeg_encoder::TakeVobuCollection() {
  FOwnedCollection.release();
  return FCollection;
}

void TFFMpeg_encoder::SetupCodec() {
  FPadTop = FPadBottom = FPadLeft = FPadRight = 0;
  FMaxBFrames = 2;
  FAudio = true;
  FAudioCount = 1;
  FAudioBitrate = 384000;
  FAudioSampleRate = 48000;
  FAudioChannels = 2;
  FSubpictureCount = 0;
  FLanguages = {};
  FThreadCount = 1;
  FIntraOnly = false;
  FClosedGop = false;
  FSquarePixels = false;
  FRcOverrides.clear();
  FVideoBitrate = 6000000;
  FMaxRate = FMinRate = FBitrateTolerance = 0;
  SetPal(true);
  SetAspect(4.0 / 3.0);
}

void TFFMpeg_encoder::SetStandard(const QString& Name) {
  const QString n = Name.toLower();
  if (n == QStringLiteral("pal")) {
    FStandard = n;
    FWidth = 720;
    FHeight = 576;
    FFrameRate = {25, 1};
    FGopSize = 12;
  } else if (n == QStringLiteral("ntsc")) {
    FStandard = n;
    FWidth = 720;
    FHeight = 480;
    FFrameRate = {30000, 1001};
    FGopSize = 15;
  } else {
    throw EEncoderSettingError(QStringLiteral("Incorrect video standard set"));
  }
  // The frame count is what stays fixed, so the duration follows the new rate: 250 frames last 10
  // s in PAL and 250 x 1001 / 30000 = 8.34 s in NTSC.
  if (FDuration > 0) SetFrameCount(FFrameCount);
}

void TFFMpeg_encoder::SetPal(bool IsPal) { SetStandard(IsPal ? QStringLiteral("pal") : QStringLiteral("ntsc")); }

void TFFMpeg_encoder::SetAspect(double Aspect) {
  if (!(Aspect > 0)) return;
  FAspect = Aspect;
  // 4:3 is 1.33 and 16:9 is 1.78, so 1.5 parts the two.
  if (FCollection) FCollection->SetWide(Aspect > 1.5);
}

AVRational TFFMpeg_encoder::SampleAspect() const { return ::SampleAspect(CodedWidth(), CodedHeight(), FAspect); }

bool TFFMpeg_encoder::SetFrameCount(int Count) {
  if (Count < 1) {
    LogFmt(EVT_ERROR, QStringLiteral("A cell needs at least one frame, not %d"), {Count});
    return false;
  }
  FFrameCount = Count;
  FDuration = static_cast<double>(Count) * FFrameRate.den / FFrameRate.num;
  return true;
}

bool TFFMpeg_encoder::SetSubpictureStreamCount(int Count) {
  if (Count < 0 || Count > MaxSubpictureStreams) {
    LogFmt(EVT_ERROR, QStringLiteral("%d sub-picture streams asked; a DVD has at most %d"),
           {Count, MaxSubpictureStreams});
    return false;
  }
  FSubpictureCount = Count;
  return true;
}

// The stream count must be set before. The slot is emptied first, so a text shorter than two
// letters removes the language; a longer one keeps its first two, "English" becoming "en".
bool TFFMpeg_encoder::SetStreamLanguage(int Index, const QString& Text) {
  if (Index < 0 || Index >= FSubpictureCount) {
    LogFmt(EVT_ERROR, QStringLiteral("Sub-picture stream #%d does not exist (%d streams)"), {Index, FSubpictureCount});
    return false;
  }
  const QString t = Text.toLower();
  auto& slot = FLanguages[static_cast<std::size_t>(Index)];
  slot = {};
  if (t.size() >= 2) {
    slot[0] = static_cast<char>(t[0].toLatin1());
    slot[1] = static_cast<char>(t[1].toLatin1());
  }
  return true;
}

QString TFFMpeg_encoder::StreamLanguage(int Index) const {
  if (Index < 0 || Index >= MaxSubpictureStreams) return {};
  const auto& slot = FLanguages[static_cast<std::size_t>(Index)];
  if (!slot[0]) return {};
  return QString::fromLatin1(slot.data(), 2);
}

// At least one stream is kept; FAudio, not a count of zero, is what leaves audio out.
void TFFMpeg_encoder::SetAudioStreamCount(int Count) {
  FAudioCount = std::clamp(Count, 1, TVobuCollection::MaxAudioStreams);
}

// The video's peak is what the audio streams leave of the total, so the audio count and bitrate
// must be set before. Two streams of 384000 take 768000 off, and a wanted rate above the rest is
// cut to it.
void TFFMpeg_encoder::SetVideoBitrate(std::int64_t Rate) {
  FMaxRate = MaxTotalBitrate - static_cast<std::int64_t>(std::max(FAudioCount, 1)) * FAudioBitrate;
  FMinRate = 0;
  FBitrateTolerance = FMaxRate;
  FVideoBitrate = std::min(Rate, FMaxRate);
}

namespace {
// The tiny subtraction keeps a multiple of 4 that carries rounding noise from going up a whole
// step. 853 gives 213.25, rounded up to 214, hence 856.
int UpToFour(double Value) { return std::max(4, static_cast<int>(std::ceil(Value / 4.0 - 1e-9)) * 4); }
}  // namespace

// The handler draws in square pixels and the scaler brings the result to the coded size. Without
// FSquarePixels the coded height stays and the width follows the aspect: 576 lines at 4:3 make
// 768. With it the coded width stays and the height follows: 720 makes 540.
int TFFMpeg_encoder::GetFrameWidth() const {
  const double w = FSquarePixels ? CodedWidth() : std::nearbyint(CodedHeight() * FAspect);
  return UpToFour(w * FScale);
}

int TFFMpeg_encoder::GetFrameHeight() const {
  const double h = FSquarePixels ? std::nearbyint(CodedWidth() / FAspect) : CodedHeight();
  return UpToFour(h * FScale);
}

bool TFFMpeg_encoder::Fail(TCellState& S, const QString& Text) {
  Log(EVT_ERROR, Text);
  S.Failed = true;
  return false;
}

bool TFFMpeg_encoder::WritePacket(TCellState& S, const TMuxPacket& Packet) {
  const int r = S.Context->Format->WritePacket(*S.Context, Packet);
  if (r < 0)
    return Fail(S, Fmt(QStringLiteral("The multiplexer refused a packet: %s"),
                       S.Context->LastError.isEmpty() ? AvErrorText(r) : S.Context->LastError));
  return true;
}

// The order in which streams are added fixes their indices: video 0, audio from 1, sub-pictures
// after them. StampVideo and WriteVideo count on the 0, the other writers on the stored indices.
// The file is opened only after the encoders are found, so a missing one is noticed before that.
bool TFFMpeg_encoder::OpenOutput(TCellState& S) {
  if (FCluster.Count() == 0) return Fail(S, QStringLiteral("Output file is not set"));
  S.Context = AllocOutputContext("dvd_mux");
  if (!S.Context) return Fail(S, QStringLiteral("Could not alloc video stream"));
  S.Context->OnLog = OnLog;

  TMuxStreamInfo video;
  video.Kind = TMuxStreamKind::Video;
  video.Codec = AV_CODEC_ID_MPEG2VIDEO;
  video.DvdStreamId = 0xE0;
  if (!avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO)) return Fail(S, QStringLiteral("Could not alloc video stream"));
  S.Context->Streams.push_back(video);
  if (FAudio) {
    const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
    for (int i = 0; i < std::max(FAudioCount, 1); ++i) {
      if (!mp2) return Fail(S, Fmt(QStringLiteral("Could not create audio stream #%d"), i));
      TMuxStreamInfo a;
      a.Kind = TMuxStreamKind::Audio;
      a.Codec = AV_CODEC_ID_MP2;
      a.Channels = FAudioChannels;
      const int index = static_cast<int>(S.Context->Streams.size());
      // The first audio stream, index 1, is $80; the multiplexer routes MPEG
      // audio to $C0 + (id and 7).
      a.DvdStreamId = static_cast<std::uint8_t>(0x7F + index);
      S.Context->Streams.push_back(a);
      TCellState::TAudioStream st;
      st.Index = index;
      S.Audio.push_back(std::move(st));
    }
  }
  S.FirstSubpictureIndex = static_cast<int>(S.Context->Streams.size());
  for (int k = 0; k < FSubpictureCount; ++k) {
    TMuxStreamInfo sp;
    sp.Kind = TMuxStreamKind::Subpicture;
    sp.Codec = AV_CODEC_ID_NONE;
    sp.Language = StreamLanguage(k);
    sp.DvdStreamId = static_cast<std::uint8_t>(0x20 + k);
    S.Context->Streams.push_back(sp);
  }

  try {
    S.Write = FCluster.OpenWriteStream();
  } catch (const EStreamError& e) {
    return Fail(S, e.Message());
  }
  S.Sink = std::make_unique<TBufferedByteSink>(*S.Write, IoBufferSize);
  S.Context->Output = S.Sink.get();
  S.Context->FileName = std::filesystem::path(FCluster.Items(0)->FileName().toStdString());

  TDvdMuxParameters params;
  params.Standard = FStandard;
  params.Collection = FCollection;
  if (OutputSetParameters(*S.Context, params) < 0)
    return Fail(S, Fmt(QStringLiteral("%s: Invalid encoding parameters"), FCluster.Items(0)->FileName()));
  return true;
}

bool TFFMpeg_encoder::OpenVideo(TCellState& S) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  S.Video.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
  S.Packet = MakeAvPacket();
  S.Coded = MakeAvFrame();
  if (!S.Video || !S.Packet || !S.Coded) return Fail(S, QStringLiteral("Could not alloc video stream"));

  TVideoEncoderSettings s;
  s.MaxRate = FMaxRate;
  s.MinRate = FMinRate;
  s.BitRateTolerance = FBitrateTolerance > 0 ? FBitrateTolerance : FVideoBitrate;
  s.BitRate = FVideoBitrate;
  // The rate control cannot keep an average equal to its peak; it is held a
  // little below, as for the titles.
  if (s.MaxRate > 0 && s.MinRate != s.MaxRate && s.BitRate >= s.MaxRate)
    s.BitRate = std::max(s.MaxRate - s.MaxRate / kPeakHeadroomDivisor, s.MinRate);
  // One tick of the encoder is one picture, which lets StampVideo use a packet's pts as the
  // picture's display number.
  s.TimeBase = av_inv_q(FFrameRate);
  s.FrameRate = FFrameRate;
  s.Width = CodedWidth();
  s.Height = CodedHeight();
  s.SampleAspectRatio = SampleAspect();
  s.GopSize = GopSize();
  // Pictures coded on their own have no B pictures between them.
  s.MaxBFrames = FIntraOnly ? 0 : FMaxBFrames;
  s.ThreadCount = std::max(1, FThreadCount);
  AVDictionary* opts = nullptr;
  ApplyVideoEncoderSettings(s, S.Video.get(), &opts);
  // The buffer aggressivity of 1.0 is the library's own and only value now.
  if (FClosedGop) {
    S.Video->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // The library's MPEG-2 encoder does not take closed groups together with scene-change
    // detection, so the threshold goes with the flag.
    av_dict_set_int(&opts, "sc_threshold", ClosedGopSceneThreshold, 0);
  }
  // Rate-control overrides: "start,end,q"; q below 1 is a quality factor of -q / 100.
  if (!FRcOverrides.isEmpty()) {
    std::vector<RcOverride> list;
    for (const QString& o : FRcOverrides) {
      const QStringList parts = o.split(QLatin1Char(','));
      // The flags start out false, so an entry without exactly three parts ends in the same error
      // as one with a bad number. "0,49,3" fixes quantizer 3 for frames 0 to 49; "0,49,-50" leaves
      // it open with a quality factor of 0.5.
      bool ok1 = false, ok2 = false, ok3 = false;
      if (parts.size() != 3) ok1 = false;
      RcOverride r{};
      if (parts.size() == 3) {
        r.start_frame = parts[0].trimmed().toInt(&ok1);
        r.end_frame = parts[1].trimmed().toInt(&ok2);
        const int q = parts[2].trimmed().toInt(&ok3);
        if (q > 0) {
          r.qscale = q;
          r.quality_factor = 1.0f;
        } else {
          r.qscale = 0;
          r.quality_factor = static_cast<float>(-q) / 100.0f;
        }
      }
      if (!ok1 || !ok2 || !ok3) {
        av_dict_free(&opts);
        return Fail(S, Fmt(QStringLiteral("Error parsing rc_override %s"), o));
      }
      list.push_back(r);
    }
    // The context releases this array with the library's own free, so it has to come from the
    // library's allocator.
    auto* arr = static_cast<RcOverride*>(av_calloc(list.size(), sizeof(RcOverride)));
    if (!arr) {
      av_dict_free(&opts);
      return Fail(S, QStringLiteral("Could not alloc video stream"));
    }
    std::copy(list.begin(), list.end(), arr);
    S.Video->rc_override = arr;  // freed with the context
    S.Video->rc_override_count = static_cast<int>(list.size());
  }
  const int r = avcodec_open2(S.Video.get(), codec, &opts);
  av_dict_free(&opts);
  if (r < 0)
    return Fail(S, Fmt(QStringLiteral("The video encoder could not be opened: %s"), AvErrorText(r)));

  // av_frame_get_buffer works out the planes from these three, so they must be set before it.
  S.Coded->format = S.Video->pix_fmt;
  S.Coded->width = CodedWidth();
  S.Coded->height = CodedHeight();
  if (av_frame_get_buffer(S.Coded.get(), 0) < 0)
    return Fail(S, Fmt(QStringLiteral("Cannot allocate YUV420P picture of size (%dx%d)"), CodedWidth(), CodedHeight()));

  // The scaler is made for exactly this source size and BGRA layout, so a picture of another size
  // must be brought to it before sws_scale; EncodeVideoFrame does that after the handler.
  const int dw = GetFrameWidth(), dh = GetFrameHeight();
  S.Bitmap = NewBitmap32(dw, dh);
  // QImage's ARGB32 lies in memory as B, G, R, A.
  S.Scaler.reset(sws_getContext(dw, dh, AV_PIX_FMT_BGRA, CodedWidth(), CodedHeight(), S.Video->pix_fmt, SWS_BICUBIC,
                                nullptr, nullptr, nullptr));
  if (S.Bitmap.isNull() || !S.Scaler)
    return Fail(S, Fmt(QStringLiteral("Cannot allocate a picture of size (%dx%d)"), dw, dh));
  return true;
}

bool TFFMpeg_encoder::OpenAudio(TCellState& S) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  for (std::size_t i = 0; i < S.Audio.size(); ++i) {
    TCellState::TAudioStream& a = S.Audio[i];
    a.Codec.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    a.Frame = MakeAvFrame();
    if (!a.Codec || !a.Frame) return Fail(S, Fmt(QStringLiteral("Could not create audio stream #%d"), static_cast<int>(i)));
    AVCodecContext* c = a.Codec.get();
    c->bit_rate = FAudioBitrate;
    c->sample_rate = FAudioSampleRate;
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c->ch_layout, FAudioChannels);
    c->time_base = {1, FAudioSampleRate};
    const int r = avcodec_open2(c, codec, nullptr);
    // A frame size of 0 means the encoder takes any number of samples, but EncodeAudio needs a
    // fixed block.
    if (r < 0 || c->frame_size <= 0)
      return Fail(S, Fmt(QStringLiteral("Could not create audio stream #%d"), static_cast<int>(i)));
    a.Frame->format = c->sample_fmt;
    a.Frame->nb_samples = c->frame_size;
    a.Frame->sample_rate = c->sample_rate;
    if (av_channel_layout_copy(&a.Frame->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(a.Frame.get(), 0) < 0)
      return Fail(S, Fmt(QStringLiteral("Could not create audio stream #%d"), static_cast<int>(i)));
    // One block must fit into Pcm, which the streams use in turn: 1152 samples of MP2 in two
    // channels of 16 bits take 4608 bytes.
    if (static_cast<std::size_t>(c->frame_size) * FAudioChannels * 2 > AudioBufferSize)
      return Fail(S, Fmt(QStringLiteral("Could not create audio stream #%d"), static_cast<int>(i)));
  }
  if (!S.Audio.empty()) S.Pcm.assign(AudioBufferSize, 0);
  return true;
}

void TFFMpeg_encoder::DoProgressText(TCellState& S) {
  if (!OnProgressText) return;
  const int n = S.Submitted;
  // Progress runs in 65536ths: frame 50 of 200 gives 16384. The product is taken in 64 bits, since
  // in 32 it would overflow from 32768 frames on.
  const int progress = static_cast<int>(static_cast<std::int64_t>(n) * 65536 / FFrameCount);
  QString text;
  if (n < 10) {
    text = Fmt(QStringLiteral("encoding frame %d / %d"), n + 1, FFrameCount);
  } else {
    const double elapsed = Seconds(std::chrono::steady_clock::now() - S.Start);
    const double fps = elapsed > 0 ? n / elapsed : 0.0;
    const double video = elapsed > 0 ? Seconds(S.VideoSpent) * 100 / elapsed : 0.0;
    const double audio = elapsed > 0 ? Seconds(S.AudioSpent) * 100 / elapsed : 0.0;
    text = Fmt(QStringLiteral("encoding frame %d / %d - Fps %.2f - build time video %2.2f%%, audio %2.2f%%"), n + 1,
               FFrameCount, fps, video, audio);
  }
  OnProgressText(this, progress, text);
}

// Runs for each packet the video encoder yields, in coded order, whereas pictures are submitted in
// display order; the stamps need both numbers. An empty packet is passed over.
bool TFFMpeg_encoder::StampVideo(TCellState& S, AVPacket& Packet, bool Draining) {
  if (Packet.size <= 0) return true;
  TMpegPictureHeader ph;
  int pictType = 0;
  if (FindPictureHeader(Packet.data, static_cast<std::size_t>(Packet.size), ph)) pictType = ph.PictureType;
  if (pictType < 1 || pictType > 3) pictType = (Packet.flags & AV_PKT_FLAG_KEY) ? 1 : 2;
  const bool key = pictType == 1;
  const int coded = S.CodedCount;
  const std::int64_t display = Packet.pts != AV_NOPTS_VALUE ? Packet.pts : coded;

  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Video;
  info.StreamId = 0xE0;
  info.PictType = static_cast<std::uint8_t>(pictType);
  info.UopCtl = 0;
  info.Duration = av_rescale_q(coded - S.LastKeyCoded, av_inv_q(FFrameRate), kTicks);
  ++S.CodedCount;
  if (key) {
    S.LastKeyCoded = coded;
    // What the drawing asked for begins with a group of pictures.
    if (!Draining) {
      S.CellId = S.PendingCellId;
      S.ChapterNo = S.PendingChapterNo;
    }
  }
  info.CellId = S.CellId;
  info.ChapterNo = S.ChapterNo;
  info.TemporalRef = static_cast<std::uint8_t>((display - S.LastKeyCoded) & 0xFF);

  TMuxPacket out;
  out.Dts = av_rescale_q(coded, av_inv_q(FFrameRate), kTicks);
  // One picture of reordering delay after its place in display order.
  out.Pts = av_rescale_q(display + 1, av_inv_q(FFrameRate), kTicks);
  out.Duration = S.FrameTicks;
  out.StreamIndex = 0;
  out.Data = std::span<const std::uint8_t>(Packet.data, static_cast<std::size_t>(Packet.size));
  out.Info = &info;
  S.VideoTime = out.Dts;
  S.LastDts = out.Dts;
  return WritePacket(S, out);
}

bool TFFMpeg_encoder::EncodeVideoFrame(TCellState& S) {
  const int n = S.Submitted;
  const auto t0 = std::chrono::steady_clock::now();
  if (OnPicture) {
    bool result = true;
    std::uint8_t chapter = S.PendingChapterNo;
    std::uint16_t cell = S.PendingCellId;
    OnPicture(this, n, result, chapter, cell, S.Bitmap, S.Bitmap.height(), S.Bitmap.width());
    if (!result) return Fail(S, Fmt(QStringLiteral("Frame %d could not be drawn"), n));
    // The handler may have replaced the picture; the converter reads this size.
    if (S.Bitmap.size() != QSize(GetFrameWidth(), GetFrameHeight()) || S.Bitmap.format() != kBitmap32Format)
      S.Bitmap = S.Bitmap.convertToFormat(kBitmap32Format).scaled(GetFrameWidth(), GetFrameHeight());
    S.PendingChapterNo = chapter;
    S.PendingCellId = cell;
  }
  // The encoder may still hold a reference to the last picture while it waits for B pictures;
  // without a buffer of its own the new drawing would overwrite it.
  if (av_frame_make_writable(S.Coded.get()) < 0) return Fail(S, QStringLiteral("can't allocate video buffer"));
  const std::uint8_t* src[4] = {S.Bitmap.constBits(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {static_cast<int>(S.Bitmap.bytesPerLine()), 0, 0, 0};
  if (sws_scale(S.Scaler.get(), src, srcStride, 0, S.Bitmap.height(), S.Coded->data, S.Coded->linesize) <= 0)
    return Fail(S, Fmt(QStringLiteral("Frame %d could not be converted"), n));
  S.VideoSpent += std::chrono::steady_clock::now() - t0;
  if (OnPreviewFrame) {
    // The view points into the encoder's picture, whose memory the next frame may reuse, so a
    // handler must copy what it wants to keep.
    TAvPicture view;
    for (int i = 0; i < 4; ++i) {
      view.Data[i] = S.Coded->data[i];
      view.Linesize[i] = S.Coded->linesize[i];
    }
    view.Width = S.Coded->width;
    view.Height = S.Coded->height;
    OnPreviewFrame(this, &view, n);
  }
  S.Coded->pts = n;
  S.Coded->quality = 0;
  S.Coded->pict_type = AV_PICTURE_TYPE_NONE;
  S.Coded->sample_aspect_ratio = SampleAspect();
  const int r = EncodeRound(S.Video.get(), S.Coded.get(), S.Packet.get(),
                            [&](AVPacket& p) { return StampVideo(S, p, false); });
  if (r < 0) return Fail(S, Fmt(QStringLiteral("Frame %d could not be encoded: %s"), n, AvErrorText(r)));
  // A positive result comes from a packet StampVideo could not write; Fail has reported that
  // already.
  if (r > 0) return false;
  ++S.Submitted;
  return true;
}

// Asks the handler before each picture and skips the stream when nothing comes back. The packet
// starts with picture n, allowing for the delay the video has, and lasts to the end of the cell:
// asked at frame 0 of 250 in PAL it runs 250 x 3600 = 900000 ticks.
bool TFFMpeg_encoder::EncodeSubpicture(TCellState& S, int Stream) {
  if (!OnSubpicture) return true;
  const int n = S.Submitted;
  std::unique_ptr<TSubPData> spu;
  const IMenuHighlight* page = nullptr;
  OnSubpicture(this, n, spu, page);
  if (!spu || spu->GetSize() <= 0 || !spu->GetData()) return true;
  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Subpicture;
  info.StreamId = static_cast<std::uint8_t>(0x20 + Stream);
  info.CellId = S.CellId;
  info.ChapterNo = S.ChapterNo;
  info.MenuPage = page;
  TMuxPacket out;
  out.Pts = out.Dts = av_rescale_q(n, av_inv_q(FFrameRate), kTicks) + S.FrameTicks;
  out.Duration = av_rescale_q(FFrameCount - n, av_inv_q(FFrameRate), kTicks);
  out.StreamIndex = S.FirstSubpictureIndex + Stream;
  out.Data = std::span<const std::uint8_t>(spu->GetData(), static_cast<std::size_t>(spu->GetSize()));
  out.Info = &info;
  return WritePacket(S, out);
}

bool TFFMpeg_encoder::EncodeAudio(TCellState& S, int Stream) {
  TCellState::TAudioStream& a = S.Audio[static_cast<std::size_t>(Stream)];
  const auto t0 = std::chrono::steady_clock::now();
  AVCodecContext* c = a.Codec.get();
  const int bytes = c->frame_size * FAudioChannels * 2;
  // Zeros are silence, so a missing handler or one that fills only part of the block still gives a
  // block of full length.
  std::fill(S.Pcm.begin(), S.Pcm.begin() + bytes, std::uint8_t{0});
  if (OnAudioSamples) OnAudioSamples(this, Stream, a.SamplePosition, S.Pcm.data(), bytes);
  if (av_frame_make_writable(a.Frame.get()) < 0) return Fail(S, QStringLiteral("can't allocate audio buffer"));
  std::memcpy(a.Frame->data[0], S.Pcm.data(), static_cast<std::size_t>(bytes));
  a.Frame->pts = a.SamplePosition;
  a.SamplePosition += c->frame_size;
  S.AudioSpent += std::chrono::steady_clock::now() - t0;

  // Microseconds first, then 90 kHz ticks: 1152 samples at 48000 Hz are 24000 microseconds, and
  // 24000 x 9 / 100 = 2160.
  const std::int64_t duration = std::int64_t{1000000} * c->frame_size / c->sample_rate * 9 / 100;
  const int r = EncodeRound(c, a.Frame.get(), S.Packet.get(), [&](AVPacket& p) {
    if (p.size <= 0) return true;
    TDvdPacketInfo info;
    info.Kind = TDvdPacketKind::Audio;
    info.StreamId = static_cast<std::uint8_t>(0x7F + a.Index);
    info.CellId = S.CellId;
    info.ChapterNo = S.ChapterNo;
    TMuxPacket out;
    out.Pts = out.Dts = a.Time + S.FrameTicks;
    out.Duration = duration;
    out.StreamIndex = a.Index;
    out.Data = std::span<const std::uint8_t>(p.data, static_cast<std::size_t>(p.size));
    out.Info = &info;
    a.Time += duration;
    return WritePacket(S, out);
  });
  if (r < 0)
    return Fail(S, Fmt(QStringLiteral("Audio stream #%d could not be encoded: %s"), Stream, AvErrorText(r)));
  return r == 0;
}

bool TFFMpeg_encoder::WriteVideo(TCellState& S) {
  // A null frame makes the encoder hand out the pictures it still holds back; the true marks them
  // as drained, so pending cell and chapter numbers are not taken over any more.
  const int r = EncodeRound(S.Video.get(), nullptr, S.Packet.get(), [&](AVPacket& p) { return StampVideo(S, p, true); });
  if (r < 0) return Fail(S, Fmt(QStringLiteral("The video encoder could not be drained: %s"), AvErrorText(r)));
  if (r > 0) return false;
  static constexpr std::uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Video;
  info.StreamId = 0xE0;
  info.CellId = S.CellId;
  info.ChapterNo = S.ChapterNo;
  TMuxPacket out;
  // One picture after the last: the interleaver puts an equal key first, and the
  // end code must follow the last picture.
  out.Dts = out.Pts = av_rescale_q(S.CodedCount, av_inv_q(FFrameRate), kTicks);
  out.Duration = 0;
  out.StreamIndex = 0;
  out.Data = kEnd;
  out.Info = &info;
  return WritePacket(S, out);
}

bool TFFMpeg_encoder::EncodeCell(std::uint16_t CellId) {
  TCellState S;
  if (FFrameCount < 1) {
    Log(EVT_ERROR, QStringLiteral("A cell needs at least one frame, not 0"));
    return false;
  }
  FCollection->SetFrameRate(IsPal() ? 25 : 30);
  S.FrameTicks = StreamShiftTicks(IsPal());
  S.CellId = S.PendingCellId = CellId;
  S.ChapterNo = S.PendingChapterNo = 1;

  auto finish = [&](bool Ok) {
    // The multiplexer refers to the sink, the sink to the stream.
    // A failed cell gets no trailer: nothing more of it is written.
    S.Context.reset();
    S.Sink.reset();
    S.Write.reset();
    return Ok;
  };

  // Handlers and the multiplexer can throw; a standard, stream or multiplexer exception ends as a
  // logged failure of this cell.
  try {
    if (!OpenOutput(S) || !OpenVideo(S) || !OpenAudio(S)) return finish(false);
    if (OutputWriteHeader(*S.Context) < 0) {
      Fail(S, Fmt(QStringLiteral("%s: Invalid encoding parameters"), FCluster.Items(0)->FileName()));
      return finish(false);
    }
    if (OnVideoFormat) {
      const AVRational a = DoubleToRational(100, FAspect);
      OnVideoFormat(this, CodedWidth(), CodedHeight(), a.num, a.den, IsPal() ? 25 : 30);
    }
    S.Start = std::chrono::steady_clock::now();
    while (!S.Failed && S.Submitted < FFrameCount) {
      // The stream with the smallest time goes next; video wins a tie.
      int next = -1;
      // Audio has to be strictly behind to go first. With video at 3600 and audio at 0, two blocks
      // of 2160 bring the audio to 4320, and then the next picture is due.
      std::int64_t best = S.VideoTime;
      for (std::size_t i = 0; i < S.Audio.size(); ++i)
        if (S.Audio[i].Time < best) {
          best = S.Audio[i].Time;
          next = static_cast<int>(i);
        }
      if (next >= 0) {
        if (!EncodeAudio(S, next)) break;
        continue;
      }
      DoProgressText(S);
      for (int k = 0; k < FSubpictureCount && !S.Failed; ++k)
        if (!EncodeSubpicture(S, k)) break;
      if (S.Failed || !EncodeVideoFrame(S)) break;
    }
    if (!S.Failed) WriteVideo(S);
    // The audio runs to the end of the cell, short of it by less than one frame.
    const std::int64_t cellEnd = av_rescale_q(FFrameCount, av_inv_q(FFrameRate), kTicks);
    for (std::size_t i = 0; i < S.Audio.size() && !S.Failed; ++i) {
      const AVCodecContext* c = S.Audio[i].Codec.get();
      const std::int64_t duration = std::int64_t{1000000} * c->frame_size / c->sample_rate * 9 / 100;
      // A cell of 250 PAL frames ends at 900000; 416 blocks of 2160 reach 898560 and a further one
      // would pass the end.
      while (!S.Failed && S.Audio[i].Time + duration <= cellEnd)
        if (!EncodeAudio(S, static_cast<int>(i))) break;
    }
    if (S.Failed) return finish(false);
    if (OutputWriteTrailer(*S.Context) < 0) {
      Fail(S, Fmt(QStringLiteral("The multiplexer could not finish the cell: %s"), S.Context->LastError));
      return finish(false);
    }
    // The trailer may still put bytes into the sink, so flushing follows it, and closing comes
    // last. Both are checked because a write error, such as a full disk, may show up only here.
    if (!S.Sink->Flush()) {
      Fail(S, S.Sink->ErrorText());
      return finish(false);
    }
    if (!S.Write->Close()) {
      Fail(S, Fmt(QStringLiteral("%s could not be closed"), S.Write->FailedFileName()));
      return finish(false);
    }
  } catch (const EDvdMuxAssertion& e) {
    Fail(S, e.Message());
    return finish(false);
  } catch (const EStreamError& e) {
    Fail(S, e.Message());
    return finish(false);
  } catch (const std::exception& e) {
    Fail(S, QString::fromLocal8Bit(e.what()));
    return finish(false);
  }
  return finish(true);
}
