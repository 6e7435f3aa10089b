/*
 * Turns one title set into one multiplexed DVD output: demuxed packets are put on a repaired time
 * line, then either copied or decoded and encoded again, with subtitle packets slipped in beside
 * the pictures they are due with. OpenOutput must succeed first; it builds the stream list, the
 * multiplexer context and the buffered sink. TranscodeTitleSet then runs Setup (decoders, ids,
 * encoders, header), Transcode (the read loop, the trailer, the close) and CloseStreams. FStreams
 * and the context's Streams are parallel lists, so one index addresses a stream in both. The later
 * files of a chain keep their own decoder and time line but feed the output of the stream their
 * Head points at.
 */
#include "transcode/TitleSetTranscoder.h"

#include "AvConverter.h"
#include "ISubtitleList.h"
#include "mux/BufferedByteSink.h"
#include "codec/PlatformDecoders.h"
#include "codec/U_AvUtils_50.h"
#include "mux/U_DVDMux_50.h"
#include "source/TitleSetSource.h"
#include "mux/U_VobuCollection.h"
#include "source/UserChapterList.h"
#include "authoring/U_DVDMux_50_Ifo.h"
#include "Various_utils.h"

#include "U_FileCluster.h"

#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kOutputBufferSize = 0x20000;
constexpr std::uint8_t kDtsSync[4] = {0x7F, 0xFE, 0x80, 0x01};
constexpr std::int64_t kDtsFrameTicks = 960;  // 512 samples at 48 kHz
// The AC-3 or DTS copy of a frame larger than this is no frame.
constexpr int kMaxCopyFrame = 8192;

// A gap written as "hh:nn:ss.zzz".
QString GapText(std::int64_t Us) {
  // The sign is taken off before the division and printed by itself, so the fields stay positive.
  // A gap of -3723004000 µs gives 3723004 ms and prints as "-01:02:03.004".
  const std::int64_t ms = std::llabs(Us) / 1000;
  return Fmt(QStringLiteral("%s%.2d:%.2d:%.2d.%.3d"), Us < 0 ? "-" : "", static_cast<int>(ms / 3600000),
             static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

// The library's function takes a context that is not const, hence the cast. The text is cut to fit
// the buffer, its closing zero included.
QString Describe(const AVCodecContext* c, bool Encoder) {
  char buf[1024] = {};
  avcodec_string(buf, sizeof buf, const_cast<AVCodecContext*>(c), Encoder ? 1 : 0);
  return QString::fromUtf8(buf);
}

// The library describes codec contexts, not bare parameters, so a context that is never opened is
// filled in for the purpose. When that fails, the plain codec name stands in.
QString DescribeParameters(const AVCodecParameters* p) {
  TAvCodecContextPtr c = MakeAvCodecContext(nullptr);
  if (!c || avcodec_parameters_to_context(c.get(), p) < 0) return QString::fromUtf8(avcodec_get_name(p->codec_id));
  return Describe(c.get(), false);
}

// Timestamps whose audio decoders stamp no holes.
bool MarksNoHoles(AVCodecID Id) {
  // Setup answers a true result with a gap threshold of 0, which turns the filling of holes with
  // silence off for that stream.
  return Id == AV_CODEC_ID_WMAV1 || Id == AV_CODEC_ID_WMAV2 || Id == AV_CODEC_ID_COOK;
}

// Hands a unit's messages on to the engine's log.
TLogFmtEvent LogTo(AvConverter& Engine) {
  // The handler keeps a reference to the engine, so whatever holds it must not log after the
  // engine is gone. Inside it, Fmt is the message parameter and hides the formatting function of
  // that name.
  return [&Engine](const void*, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
    Engine.DoLogFmt(Severity, Fmt, Args);
  };
}

// The "no time" mark is the lowest 64-bit number. Adding an offset would either overflow or give a
// value that no longer compares equal to the mark and would be taken for a real time.
std::int64_t AddIfSet(std::int64_t T, std::int64_t D) { return T == AV_NOPTS_VALUE ? T : T + D; }

}  // namespace

// A step back has to exceed two durations before it counts as a clock reset. Pictures of 40000 µs
// give 80000 µs, unless the fixed minimum is larger; the minimum also covers packets with a
// duration of 0.
std::int64_t BackwardStepUs(std::int64_t Duration) { return std::max(2 * Duration, kMinBackwardStepUs); }

// Compares a packet's time with the one expected after its predecessor and returns the jump to
// take out, 0 for none. Dts and NextDts are both in the source's own time, before the delay is
// added. With 1040000 expected and 21040000 found, the gap of 20000000 µs passes the 15 s limit
// and is returned, and Transcode lowers the stream's offset by it. The first packet has nothing
// expected and so no gap.
std::int64_t RepairTimestamps(TStreamTimeRepair& s, TDiscontinuities& run, int StreamNumber, std::int64_t Dts,
                              std::int64_t Duration, QString& Warning) {
  std::int64_t gap = s.NextDts == AV_NOPTS_VALUE ? 0 : Dts - s.NextDts;
  // A jump forward of more than 15 s (a capture's clock moved on), or any step
  // back beyond the jitter of a frame (a transport stream joined or
  // re-multiplexed, its clock reset): time cannot go back, so the step is taken
  // out of the times rather than the pictures dropped until the clock catches up.
  if (std::llabs(gap) > kDiscontinuityUs || gap < -BackwardStepUs(Duration)) {
    s.LastGap = gap;
    // The streams of a source step together: a stream that meets a step of the
    // size another one met first (and it has not) takes that stream's shift,
    // so they all stay in step; a step of its own is a new discontinuity.
    if (s.GapCount < run.Count && std::llabs(gap - run.FirstGap) <= kSameDiscontinuityUs) {
      s.GapCount = run.Count;
      Warning = Fmt(QStringLiteral("Discontinuity #%d in stream#%d: %s of gap, %.1f ms of gap delta"), run.Count,
                    StreamNumber, GapText(gap), static_cast<double>(gap - run.FirstGap) / 1000.0);
      // The shared shift is returned, not the stream's own. If the video jumped by 20000000 µs and
      // the audio by 20010000, both move by 20000000 and the audio keeps its 10 ms of real
      // difference, provided that lies within the tolerance for one discontinuity.
      gap = run.FirstGap;
    } else {
      // Raising the run's count and copying it marks this stream as having met the step. Streams
      // with a lower count can still join it; this one cannot match it a second time.
      s.GapCount = ++run.Count;
      run.FirstGap = gap;
      Warning = Fmt(QStringLiteral("Discontinuity #%d in stream#%d: %s of gap. This is frequent from TV source (ADVs time)"),
                    run.Count, StreamNumber, GapText(gap));
    }
    // The expectation moves to the source's new clock. Without this the next packet would show the
    // same jump again and be shifted twice.
    s.NextDts = Dts + Duration;
    return gap;
  }
  if (s.NextDts != AV_NOPTS_VALUE && Dts < s.NextDts) {
    // A packet slightly early does not pull the expectation back to its own time; that moves on by
    // one duration. Only a step between one and two durations is partly followed: with a duration
    // of 40, 1000 expected and 940 found, the gap is -60, so NextDts becomes 1040 - 20 = 1020.
    // With 970 found it becomes 1040.
    s.NextDts += Duration;
    if (gap < -Duration && std::llabs(gap + Duration) < Duration) s.NextDts += gap + Duration;
  } else {
    s.NextDts = Dts + Duration;
  }
  // Smaller jumps forward, up to the 15 s limit, are left in the times. The output paths then see
  // them as real holes.
  return 0;
}

TEncodingSpeed EncodingSpeed(std::int64_t Pictures, std::int64_t ElapsedMs, double PictureTime) {
  // Nothing can be divided before the first millisecond has passed. Otherwise 500 pictures in
  // 10000 ms are 50 fps, and with 0.04 s a picture that is a factor of 2.0 against real time.
  if (ElapsedMs <= 0) return {};
  const double fps = static_cast<double>(Pictures) * 1000.0 / static_cast<double>(ElapsedMs);
  return {fps, fps * PictureTime};
}

TTitleSetTranscoder::TTitleSetTranscoder() = default;
TTitleSetTranscoder::~TTitleSetTranscoder() { CloseOutput(); }

// May be called with nothing open, since resetting an empty pointer does nothing. OpenOutput
// relies on that when it starts from a fresh object.
void TTitleSetTranscoder::CloseOutput() {
  // The multiplexer may still refer to the sink, the sink to the stream.
  FContext.reset();
  FSink.reset();
  FWrite.reset();
}

// The one way to the multiplexer: the video and audio paths get it as their writer, and subtitles
// and copied packets call it directly. It needs an open FContext. The first failure's text is kept
// and later ones do not replace it, so the log names the cause and not what followed from it.
int TTitleSetTranscoder::WritePacket(const TMuxPacket& Packet) {
  const int r = FContext->Format->WritePacket(*FContext, Packet);
  if (r < 0 && FWriteError.isEmpty())
    FWriteError = FContext->LastError.isEmpty() ? AvErrorText(r) : FContext->LastError;
  return r;
}

// Prepares everything up to the multiplexer's parameters. The header waits for Setup, because
// stream ids and the final choice of discarded streams are settled there.
bool TTitleSetTranscoder::OpenOutput(AvConverter& Engine, ITitleSet& TitleSet, int /*Index*/) {
  CloseOutput();
  FStreams.clear();
  FWriteError.clear();
  FOwnedSource.reset();
  // A Tav_titleset is wrapped in a source that this object owns. Any other title set has to be a
  // source itself and is only borrowed, so it must outlive the run.
  if (auto* set = dynamic_cast<Tav_titleset*>(&TitleSet)) {
    FOwnedSource = std::make_unique<TTitleSetSource>(*set);
    FSource = FOwnedSource.get();
  } else {
    FSource = dynamic_cast<ITranscodeSource*>(&TitleSet);
  }
  if (!FSource) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("The title set has no sources to read"));
    return false;
  }
  const TEncoderOptions& o = Engine.Options();
  FIsPal = Engine.IsPal();
  if (o.OutputFormat.isEmpty()) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("Output format unknown"));
    return false;
  }
  RegisterDvdMuxFormat();
  // The context stays local until its parameters are accepted, so an early return drops it and
  // FContext stays null. TranscodeTitleSet takes that null as no output being open.
  std::unique_ptr<TOutputContext> ctx = AllocOutputContext(o.OutputFormat.toStdString());
  if (!ctx) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("Encoder engine can't be allocated"));
    return false;
  }
  ctx->OnLog = LogTo(Engine);

  // The external subtitle files become streams of their own.
  if (!FSource->PrepareSubtitles()) {
    // This failure is logged as an error but does not end the run.
    TitleSet.CloseSubtitles();
    Engine.DoLog(EVT_ERROR, QStringLiteral("Subtitle preparation failed, because SUB/IDX of different standard are "
                                           "included in the same sequence."));
  }
  for (const TExtSubtitleStats& st : TitleSet.ExternalSubtitleStats())
    Engine.DoLogFmt(EVT_INFO, QStringLiteral("Ext. Subtitle file %s loaded - %d entries found"),
                    {st.FileName, st.EntriesLoaded});

  // Each pass adds one entry to both lists, also for a discarded stream. Leaving one out would
  // shift the indexes that packets, subtitles and the multiplexer share.
  for (int i = 0; i < FSource->StreamCount(); ++i) {
    auto s = std::make_unique<TAVOutputStream>();
    s->Index = i;
    s->Source = FSource->StreamInfo(i);
    TMuxStreamInfo m;
    m.Language = s->Source.Language;
    switch (s->Source.Kind) {
      case AVMEDIA_TYPE_AUDIO: {
        m.Kind = TMuxStreamKind::Audio;
        const TAudioStreamFacts& f = s->Source.AudioFacts;
        // Copying also needs the codec parameters, since CopyPacket reads the codec from them.
        // Without them the stream is announced as AC-3. The announced channel count comes from
        // Ac3OutputChannels because it can differ from the source's, as with mono AAC that is
        // encoded as stereo.
        if (ChooseAudioOutput(f) == TAudioOutputMode::Copy && s->Source.Codec) {
          s->Copy = true;
          m.Codec = f.Codec;
          m.Channels = f.Channels;
        } else {
          m.Codec = AV_CODEC_ID_AC3;
          m.Channels = Ac3OutputChannels(f.Channels, f.Codec == AV_CODEC_ID_AAC);
          if (f.Codec == AV_CODEC_ID_AC3 || f.Codec == AV_CODEC_ID_DTS)
            Engine.DoLogFmt(EVT_INFO,
                            QStringLiteral("Stream #%d: %s at %d Hz and %d kbit/s is no DVD audio; it is encoded to AC-3"),
                            {i, avcodec_get_name(f.Codec), f.SampleRate, static_cast<int>(f.BitRate / 1000)});
        }
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        m.Kind = TMuxStreamKind::Subpicture;
        // A subtitle stream inside a source is not carried: only subtitle files
        // become sub-pictures. It is left out before the DVD ids are given, so
        // the files' streams take the first sub-picture ids.
        if (s->Source.Codec && !s->Source.Discarded) {
          Engine.DoLogFmt(EVT_INFO, QStringLiteral("Subtitle stream #%d of the source is not carried onto the DVD"), {i});
          FSource->DiscardStream(i);
          // Source is a copy of the source's facts, so the flag has to be set here as well as in
          // the source itself.
          s->Source.Discarded = true;
        }
        break;
      case AVMEDIA_TYPE_VIDEO:
        m.Kind = TMuxStreamKind::Video;
        m.Codec = AV_CODEC_ID_MPEG2VIDEO;
        if (!avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO)) {
          Engine.DoLog(EVT_ERROR, QStringLiteral("Output video stream can't be encoded"));
          return false;
        }
        break;
      default:
        m.Kind = TMuxStreamKind::Other;
        if (!s->Source.Discarded) {
          Engine.DoLogFmt(EVT_WARNING, QStringLiteral("Unknown input Stream #%d - Will be discarded"), {i});
          FSource->DiscardStream(i);
          s->Source.Discarded = true;
        }
        break;
    }
    if (s->Source.Discarded) m.Discarded = true;
    // A later file of a chain goes on in the first file's output stream.
    const int head = s->Source.ChainHead;
    // The head has to stand earlier in the list, or there would be no entry to point at yet. The
    // multiplexer's entry is discarded so that no second output stream is announced, while the
    // stream's own flag stays clear and its packets are still read.
    if (head >= 0 && head < i) {
      TAVOutputStream* h = FStreams[static_cast<std::size_t>(head)].get();
      s->Head = h;
      m.Discarded = true;
      if (s->Copy != h->Copy || (s->Copy && s->Source.AudioFacts.Codec != h->Source.AudioFacts.Codec)) {
        Engine.DoLogFmt(EVT_ERROR,
                        QStringLiteral("Stream #%d does not match the stream #%d of the file before it; the files "
                                       "cannot make one title"),
                        {i, head});
        return false;
      }
    }
    ctx->Streams.push_back(m);
    FStreams.push_back(std::move(s));
  }

  try {
    FWrite = Engine.OutputCluster.OpenWriteStream();
  } catch (const EStreamError& e) {
    Engine.DoLog(EVT_ERROR, e.Message());
    FStreams.clear();
    return false;
  }
  FSink = std::make_unique<TBufferedByteSink>(*FWrite, kOutputBufferSize);
  ctx->Output = FSink.get();
  if (Engine.OutputCluster.Count() > 0)
    ctx->FileName = std::filesystem::path(Engine.OutputCluster.Items(0)->FileName().toStdString());

  TDvdMuxParameters params;
  params.Standard = o.StandardName;
  params.Collection = FSource->Collection();
  if (ConfigureMux) ConfigureMux(params);
  if (OutputSetParameters(*ctx, params) < 0) {
    Engine.DoLogFmt(EVT_ERROR, QStringLiteral("%s: Invalid encoding parameters"),
                    {QString::fromStdString(ctx->FileName.string())});
    // The context is handed over before closing so that CloseOutput destroys it ahead of the sink
    // it points to. Left as a local it would outlive the sink until the return.
    FContext = std::move(ctx);
    CloseOutput();
    FStreams.clear();
    return false;
  }
  FContext = std::move(ctx);
  return true;
}

// Returns 0, or -3 when a frame or packet cannot be allocated, -12 for a decoder that fails to
// open or a title without decodable video, -10 for an output path that fails to open and -13 for a
// refused header. The order matters: streams drop out first, then ids are given, then encoders
// opened, and the header comes last.
int TTitleSetTranscoder::Setup(AvConverter& Engine) {
  TEncoderOptions& o = Engine.Options();
  TRunStatistics& stats = Engine.Statistics();
  FDiscontinuities = {};
  FFrame = MakeAvFrame();
  FSubtitlePacket = MakeAvPacket();
  if (!FFrame || !FSubtitlePacket) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("can't allocate video buffer"));
    return -3;
  }

  // Which streams go on, and how.
  for (auto& sp : FStreams) {
    TAVOutputStream& s = *sp;
    if (s.Source.Kind == AVMEDIA_TYPE_VIDEO && !s.Source.Discarded && !s.Source.MainVideo) {
      Engine.DoLogFmt(EVT_WARNING,
                      QStringLiteral("Discarding video stream #%d - I already have one video stream with bigger resolution"),
                      {s.Index});
      FSource->DiscardStream(s.Index);
      s.Source.Discarded = true;
      FContext->Streams[static_cast<std::size_t>(s.Index)].Discarded = true;
    }
    if (s.Source.Discarded) {
      s.Discarded = true;
      continue;
    }
    if (s.Copy) {
      continue;
    }
    // Subtitle streams end up with neither Copy nor Encode. Transcode skips their packets by that,
    // and their data comes from the source's subtitle list in WriteSubtitlesUpTo instead.
    if (s.Source.Kind == AVMEDIA_TYPE_AUDIO || s.Source.Kind == AVMEDIA_TYPE_VIDEO) s.Encode = true;
  }

  // Decoders, with the library's own thread count.
  bool haveVideo = false;
  for (auto& sp : FStreams) {
    TAVOutputStream& s = *sp;
    if (!s.Encode) continue;
    const AVCodec* dec = s.Source.Codec ? FindSourceDecoder(s.Source.Codec->codec_id) : nullptr;
    // A missing decoder costs just this stream, which is marked in the source, here and in the
    // multiplexer's list. A decoder that exists but does not open ends the run further down.
    if (!dec) {
      Engine.DoLogFmt(EVT_WARNING, QStringLiteral("Unsupported decoder (id=%d) for input stream #%d.%d, discarding stream"),
                      {s.Source.Codec ? static_cast<int>(s.Source.Codec->codec_id) : 0, s.Source.FileIndex,
                       s.Source.StreamNumber});
      FSource->DiscardStream(s.Index);
      s.Discarded = true;
      s.Encode = false;
      FContext->Streams[static_cast<std::size_t>(s.Index)].Discarded = true;
      continue;
    }
    TAvCodecContextPtr c = MakeAvCodecContext(dec);
    int r = c ? avcodec_parameters_to_context(c.get(), s.Source.Codec) : AVERROR(ENOMEM);
    if (r >= 0) {
      // Packets reach the decoder in microseconds, so frame times and durations come back in
      // microseconds too. ReceiveFrames counts on that.
      c->pkt_timebase = AVRational{1, AV_TIME_BASE};
      c->thread_count = 0;
      c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
      r = OpenSourceDecoder(c.get(), dec, nullptr);
    }
    if (r < 0) {
      Engine.DoLogFmt(EVT_ERROR, QStringLiteral("Error while opening decoder for stream #%d.%d"),
                      {s.Source.FileIndex, s.Source.StreamNumber});
      return -12;
    }
    // Every file of a chain has a decoder of its own, even though the encoder exists only once, at
    // the head.
    s.Decoder = std::move(c);
    if (s.Source.Kind == AVMEDIA_TYPE_VIDEO) haveVideo = true;
  }
  if (!haveVideo) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("No decodable video stream found. Can't convert."));
    return -12;
  }

  // This has to follow the decoder loop: a stream dropped there is already discarded in the source
  // when the start times are aligned and the DVD ids given.
  FSource->NormalizeStartTimes();
  FSource->AssignStreamIds();

  // Every chapter mark becomes a cell and a chapter of the title, and a DVD
  // title holds 99: the marks beyond are dropped here, before the lists are
  // numbered, rather than the disc refused when its navigation is written.
  {
    // Several streams may point at the same chapter list. Each list is taken once, by its address,
    // so that its marks are not counted again for every stream.
    std::vector<TUserChapterList*> lists;
    for (const auto& sp : FStreams)
      if (TUserChapterList* l = sp->Source.Chapters; l && std::find(lists.begin(), lists.end(), l) == lists.end())
        lists.push_back(l);
    LimitTitleChapterMarks(lists, FTitleNumber,
                           [&](TSeverity Severity, const QString& Text) { Engine.DoLog(Severity, Text); });
  }

  for (auto& sp : FStreams) {
    TAVOutputStream& s = *sp;
    // The copy taken in OpenOutput predates the aligned start times and the ids, so the delay and
    // the id are read afresh.
    const TTranscodeStreamInfo fresh = FSource->StreamInfo(s.Index);
    s.Source.DelayUs = fresh.DelayUs;
    s.Source.DvdStreamId = fresh.DvdStreamId;
    TMuxStreamInfo& m = FContext->Streams[static_cast<std::size_t>(s.Index)];
    m.DvdStreamId = fresh.DvdStreamId;
    if (s.Head != &s) {
      // Its output is the chain's; only its own time line is its own.
      s.SyncOffset = s.Source.DelayUs;
      continue;
    }
    // Streams beyond the DVD's limits were left out when the ids were given.
    if (fresh.Discarded && !s.Discarded) {
      s.Discarded = true;
      s.Copy = s.Encode = false;
      s.Decoder.reset();
      m.Discarded = true;
    }
    if (s.Discarded || m.Discarded) continue;
    if (s.Source.Kind == AVMEDIA_TYPE_SUBTITLE)
      Engine.DoLogFmt(EVT_INFO, QStringLiteral("Output Stream#%d - External subtitle (%s)"), {s.Index, s.Source.Language});
    if (s.Copy) {
      Engine.DoLogFmt(EVT_INFO, QStringLiteral("Output Stream#%d - %s (Copy)"), {s.Index, DescribeParameters(s.Source.Codec)});
    } else if (s.Source.Kind == AVMEDIA_TYPE_VIDEO) {
      // The picture path: the source kept at its shape inside the DVD frame.
      TVideoOutputConfig c;
      const AVRational engineRate{o.FrameRate, o.FrameRateBase};
      const AVRational rate = ChooseEncoderRate(engineRate, FIsPal);
      c.Encoder = MakeVideoEncoderSettings(o, rate, FIsPal);
      c.Encoder.ThreadCount = EncoderThreads;
      c.IsPal = FIsPal;
      c.Pads = ComputePadding(s.Source.DisplayAspect, o.FrameAspect, c.Encoder.Width, c.Encoder.Height);
      o.PadTop = c.Pads.Top;
      o.PadBottom = c.Pads.Bottom;
      o.PadLeft = c.Pads.Left;
      o.PadRight = c.Pads.Right;
      c.Crop = {o.CropTop, o.CropBottom, o.CropLeft, o.CropRight};
      c.PadY = o.PadColorY;
      c.PadCb = o.PadColorCb;
      c.PadCr = o.PadColorCr;
      c.StreamIndex = s.Index;
      c.CellId = s.Source.CellId;
      c.Chapters = s.Source.Chapters;
      if (c.Chapters) c.Chapters->Renumber();
      if (c.Pads.Any())
        Engine.DoLogFmt(EVT_INFO, QStringLiteral("Padded source image : Left %d, Top %d, Right %d, Bottom %d"),
                        {c.Pads.Left, c.Pads.Top, c.Pads.Right, c.Pads.Bottom});
      c.Pulldown = NeedsPulldown(rate, FIsPal, Engine.FrameDuplication());
      const double target = FIsPal ? 25.0 : 29.97;
      if (TVobuCollection* col = FSource->Collection()) col->SetPulldown(c.Pulldown);
      if (c.Pulldown)
        Engine.DoLogFmt(EVT_INFO, QStringLiteral("Video Stream #%d Pulldown : %.3f -> %.2f Fps"),
                        {s.Index, av_q2d(rate), target});
      else
        Engine.DoLogFmt(EVT_INFO, QStringLiteral("Video Stream #%d framerate : %.2f Fps (source %.2f Fps), no pulldown"),
                        {s.Index, target, av_q2d(engineRate)});
      s.Video = std::make_unique<TVideoOutput>();
      s.Video->OnLog = LogTo(Engine);
      if (!s.Video->Open(c, [this](const TMuxPacket& p) { return WritePacket(p); }, &stats)) {
        Engine.DoLog(EVT_ERROR, s.Video->ErrorText());
        return -10;
      }
      TVideoOutput* v = s.Video.get();
      // A subtitle goes in beside the picture it is due with, in that picture's
      // cell and chapter, whichever file of the title its stream was added to.
      v->SetHooks({[this, v](std::int64_t Dts, std::int64_t Duration, std::uint8_t ChapterNo) {
                     // The cell is read from the video path at the moment of the call, so a change
                     // made by SetCell for the next file applies to its subtitles too. Dts +
                     // Duration is the picture's end.
                     WriteSubtitlesUpTo(Dts + Duration, v->Config().CellId, ChapterNo);
                   },
                   [&Engine, v, &stats](bool Key, const TAvPicture& Input) {
                     if (Key) Engine.DoProgress();
                     const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - stats.StartTime)
                                              .count();
                     const TEncodingSpeed speed = EncodingSpeed(v->OutputClock(), elapsed, v->PictureTime());
                     // Bytes times 8 are bits, and 90 kHz ticks over 90 are milliseconds; bits per
                     // millisecond are kbit/s. For example, 1000000 bytes over 180000 ticks (2 s)
                     // give 4000.
                     const int avg = stats.VideoDuration > 0
                                         ? static_cast<int>(stats.VideoBytes * 8 * 90 / stats.VideoDuration)
                                         : 0;
                     Engine.DoStatusText(Engine.TranslateFmt(
                         QStringLiteral("Encoding frame %d - %.1f fps (%.2fx) - average video bitrate %d kbits/s"),
                         {v->FramesOut(), speed.Fps, speed.Factor, avg}));
                     Engine.DoPreviewFrame(&Input);
                   }});
      Engine.DoLogFmt(EVT_INFO, QStringLiteral("Output Stream#%d - %s"), {s.Index, Describe(v->Encoder(), true)});
      stats.ExtraData += v->Encoder()->extradata_size;
    } else if (s.Source.Kind == AVMEDIA_TYPE_AUDIO) {
      TAudioOutputConfig c;
      c.StreamIndex = s.Index;
      c.StreamId = s.Source.DvdStreamId;
      c.CellId = s.Source.CellId;
      c.Chapters = s.Source.Chapters;
      c.IsPal = FIsPal;
      c.SourceChannels = s.Source.Codec->ch_layout.nb_channels;
      c.SourceIsAac = s.Source.Codec->codec_id == AV_CODEC_ID_AAC;
      c.GapThreshold = MarksNoHoles(s.Source.Codec->codec_id) ? 0 : 24000;
      s.Audio = std::make_unique<TAudioOutput>();
      s.Audio->OnLog = LogTo(Engine);
      if (!s.Audio->Open(c, [this](const TMuxPacket& p) { return WritePacket(p); }, &stats)) {
        Engine.DoLog(EVT_ERROR, s.Audio->ErrorText());
        return -10;
      }
      Engine.DoLogFmt(EVT_INFO, QStringLiteral("Output Stream#%d - %s"), {s.Index, Describe(s.Audio->Encoder(), true)});
      stats.ExtraData += s.Audio->Encoder()->extradata_size;
    }
    // The offset starts as the stream's delay. Transcode later takes the jumps found by
    // RepairTimestamps out of it, so it holds the whole correction for a packet.
    s.SyncOffset = s.Source.DelayUs;
    Engine.DoLogFmt(EVT_INFO, QStringLiteral("Stream #%d Sync. delay : %3.2f ms"),
                    {s.Index, static_cast<double>(s.SyncOffset) / 1000.0});
  }

  // Written last because ids and discard flags in the context's list change up to this point.
  if (OutputWriteHeader(*FContext) < 0) {
    Engine.DoLogFmt(EVT_ERROR, QStringLiteral("Could not write header for output file (incorrect codec paramters?)%s"),
                    {FContext->LastError.isEmpty() ? QString() : QStringLiteral(": ") + FContext->LastError});
    return -13;
  }
  return 0;
}

// Called from the video path's hook with the end of the picture being written. A negative size
// from the list ends the search quietly, and a packet that is empty or belongs to a stream not
// carried is dropped. False comes back only when the multiplexer refused a packet.
bool TTitleSetTranscoder::WriteSubtitlesUpTo(std::int64_t Pts, std::uint16_t CellId, std::uint8_t ChapterNo) {
  ISubtitleList* list = FSource->Subtitles();
  if (!list || !FSubtitlePacket) return true;
  // Every subtitle packet due by the end of this picture goes in beside it.
  while (list->GetNextPTS() <= Pts) {
    const int size = list->ReadPacket(*FSubtitlePacket, FIsPal);
    if (size < 0) break;
    const int stream = FSubtitlePacket->stream_index;
    if (size > 0 && stream >= 0 && stream < static_cast<int>(FStreams.size()) &&
        FStreams[static_cast<std::size_t>(stream)]->Source.Kind == AVMEDIA_TYPE_SUBTITLE &&
        !FStreams[static_cast<std::size_t>(stream)]->Discarded) {
      const TAVOutputStream& s = *FStreams[static_cast<std::size_t>(stream)];
      TDvdPacketInfo info;
      info.Kind = TDvdPacketKind::Subpicture;
      info.StreamId = s.Source.DvdStreamId;
      info.CellId = CellId;
      info.ChapterNo = ChapterNo;
      TMuxPacket p;
      // The packet's time is used as 90 kHz ticks without conversion, unlike the microseconds in
      // CopyPacket. It is shifted by one frame like the audio, so both stand right against the
      // video.
      p.Pts = p.Dts = FSubtitlePacket->pts + StreamShiftTicks(FIsPal);
      // How long it shows, so the navigation packs point at it all that time.
      p.Duration = std::max<std::int64_t>(FSubtitlePacket->duration, 0);
      p.StreamIndex = stream;
      p.Data = std::span<const std::uint8_t>(FSubtitlePacket->data, static_cast<std::size_t>(FSubtitlePacket->size));
      p.Info = &info;
      if (WritePacket(p) < 0) {
        av_packet_unref(FSubtitlePacket.get());
        return false;
      }
    }
    av_packet_unref(FSubtitlePacket.get());
  }
  return true;
}

bool TTitleSetTranscoder::CopyPacket(AvConverter& Engine, TAVOutputStream& s, AVPacket& pkt) {
  TDvdPacketInfo info;
  info.Kind = TDvdPacketKind::Audio;
  info.StreamId = s.Source.DvdStreamId;
  info.CellId = s.Source.CellId;
  info.ChapterNo = ChapterNumberOf(s.Source.Chapters);
  const std::int64_t shift = StreamShiftTicks(FIsPal);
  // What must go on across the files of a chain (the DTS FIFO, the frame clock, the frame count)
  // lives in the head o. The cell, chapters and delay are those of the file being read, s.
  TAVOutputStream& o = *s.Head;
  if (s.Source.Codec->codec_id == AV_CODEC_ID_DTS) {
    // Copied DTS is cut into whole core frames, each 960 ticks after the last,
    // of the size its first core header gives; a DVD takes only two sizes.
    // The frames are counted, not stamped from the source: a jump the repair
    // took out of the other streams is not in the count either, so the stamps
    // go on from the stream's delay and never go back.
    if (o.DtsRefused) return false;
    if (!o.DtsFifo) {
      const std::span<const std::uint8_t> data(pkt.data, static_cast<std::size_t>(pkt.size));
      TDtsCoreHeader h;
      std::size_t at = 0;
      while (at + 10 <= data.size() && !ParseDtsCoreHeader(data.subspan(at), h)) ++at;
      // A core header needs ten bytes to be read. Packets before the first one are dropped whole
      // and do not move the frame clock.
      if (at + 10 > data.size()) return true;  // no header yet
      if (!IsDvdDtsFrame(h)) {
        // The disc already announces a DTS stream; one without its frames is
        // a disc players refuse, so the title fails with the reason.
        Engine.DoLogFmt(EVT_ERROR,
                        QStringLiteral("Stream #%d: DTS frames of %d bytes at %d Hz cannot go onto a DVD as they are; "
                                       "leave the stream out or convert it first"),
                        {o.Index, h.FrameSize, h.SampleRate});
        o.DtsRefused = true;
        return false;
      }
      o.DtsFifo = std::make_unique<THeaderSyncedFifo>();
      o.DtsFifo->FrameSize = h.FrameSize;
      o.DtsFifo->SetHeader(kDtsSync, 4);
    }
    // The whole packet goes in, including bytes in front of the header just found; the FIFO drops
    // those while it looks for the sync word. One packet may yield no frame or several, as a frame
    // can run over into the next packet.
    o.DtsFifo->Push(pkt.data, pkt.size);
    std::uint8_t frame[kMaxCopyFrame];
    int size = sizeof frame;
    while (o.DtsFifo->PopFrame(frame, size)) {
      TMuxPacket p;
      // Microseconds times 9 / 100 are 90 kHz ticks. With a delay of 20000 µs on PAL the first
      // frame stands at 1800 + 0 + 3600 = 5400 and the second at 6360.
      p.Pts = p.Dts = s.Source.DelayUs * 9 / 100 + o.CopyClock + shift;
      p.Duration = kDtsFrameTicks;
      p.StreamIndex = o.Index;
      p.Data = std::span<const std::uint8_t>(frame, static_cast<std::size_t>(size));
      p.Info = &info;
      o.CopyClock += kDtsFrameTicks;
      ++o.FramesOut;
      if (WritePacket(p) < 0) return false;
      size = sizeof frame;
    }
    return true;
  }
  // Other copied audio keeps its source times. A packet without any follows the end of the one
  // before, or starts at 0. LastEnd stays in microseconds; the ticks are worked out from it for
  // each packet, so rounding does not add up. A 32000 µs packet lasts 2880 ticks.
  std::int64_t t = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
  if (t == AV_NOPTS_VALUE) t = s.LastEnd == AV_NOPTS_VALUE ? 0 : s.LastEnd;
  s.LastEnd = t + pkt.duration;
  TMuxPacket p;
  p.Pts = p.Dts = t * 9 / 100 + shift;
  p.Duration = pkt.duration * 9 / 100;
  p.StreamIndex = o.Index;
  p.Data = std::span<const std::uint8_t>(pkt.data, static_cast<std::size_t>(pkt.size));
  p.Info = &info;
  ++o.FramesOut;
  return WritePacket(p) >= 0;
}

// Empties the decoder into the head's encoder. A decoding error is logged and still gives true, so
// damaged data does not end the run; false means that the output path failed.
bool TTitleSetTranscoder::ReceiveFrames(AvConverter& Engine, TAVOutputStream& s) {
  for (;;) {
    const int r = avcodec_receive_frame(s.Decoder.get(), FFrame.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      Engine.DoLogFmt(EVT_WARNING, QStringLiteral("Error while decoding stream #%d.%d"),
                      {s.Source.FileIndex, s.Source.StreamNumber});
      return true;
    }
    bool ok = true;
    const std::int64_t ts = FFrame->best_effort_timestamp;
    TAVOutputStream& o = *s.Head;
    // The cell changes as a decoded frame comes out, not as a packet goes in, because a decoder
    // can hold frames back. Comparing the cell ids keeps the marks from being renumbered on every
    // picture.
    if (o.Video && o.Video->Config().CellId != s.Source.CellId) {
      if (s.Source.Chapters) s.Source.Chapters->Renumber();
      o.Video->SetCell(s.Source.CellId, s.Source.Chapters);
    }
    if (o.Audio) o.Audio->SetCell(s.Source.CellId, s.Source.Chapters);
    if (o.Video) {
      // The video clock follows the decoded pictures, whatever the decoder's delay.
      std::int64_t dur = FFrame->pkt_duration;
      if (dur <= 0)
        dur = s.Source.FrameRate.num > 0 ? av_rescale(AV_TIME_BASE, s.Source.FrameRate.den, s.Source.FrameRate.num)
                                         : static_cast<std::int64_t>(o.Video->PictureTime() * AV_TIME_BASE);
      // A picture without a time starts where the last one ended. The output is given the
      // picture's end in seconds: a start of 400000 and a duration of 40000 pass 0.44.
      const std::int64_t start = ts != AV_NOPTS_VALUE ? ts : (s.LastEnd == AV_NOPTS_VALUE ? 0 : s.LastEnd);
      s.LastEnd = start + dur;
      ok = o.Video->Write(FFrame.get(), static_cast<double>(s.LastEnd) / AV_TIME_BASE);
      if (!ok) Engine.DoLog(EVT_ERROR, o.Video->ErrorText());
    } else if (o.Audio) {
      // A container marks a stream's last part frame by a shorter packet; the
      // decoder still gives a whole frame, whose end is padding.
      if (FFrame->pkt_duration > 0 && FFrame->sample_rate > 0) {
        // The frame is cut only when at most half of it is to be kept. For 1024 samples at 48 kHz,
        // a duration of 5333 µs keeps 256, while 15000 µs would be 720 samples and leaves the
        // frame whole. Small rounding in the durations therefore cuts nothing.
        const std::int64_t keep = av_rescale(FFrame->pkt_duration, FFrame->sample_rate, AV_TIME_BASE);
        if (keep > 0 && keep * 2 <= FFrame->nb_samples) FFrame->nb_samples = static_cast<int>(keep);
      }
      ok = o.Audio->Write(FFrame.get(), ts);
      if (!ok) Engine.DoLog(EVT_ERROR, o.Audio->ErrorText());
    }
    av_frame_unref(FFrame.get());
    if (!ok) return false;
  }
}

bool TTitleSetTranscoder::OutputPacket(AvConverter& Engine, TAVOutputStream& s, AVPacket& pkt) {
  // The decoder takes a packet without data as the end of the stream and would accept nothing
  // after it, so empty packets stop here.
  if (pkt.size <= 0) return true;
  if (s.Copy) return CopyPacket(Engine, s, pkt);
  if (!s.Encode || !s.Decoder) return true;
  const int r = avcodec_send_packet(s.Decoder.get(), &pkt);
  if (r < 0 && r != AVERROR(EAGAIN)) {
    Engine.DoLogFmt(EVT_WARNING, QStringLiteral("Error while decoding stream #%d.%d"),
                    {s.Source.FileIndex, s.Source.StreamNumber});
    return true;
  }
  return ReceiveFrames(Engine, s);
}

bool TTitleSetTranscoder::Drain(AvConverter& Engine, TAVOutputStream& s) {
  if (!s.Decoder) return true;
  // The null packet announces the end, which makes the decoder give up the frames it held back for
  // reordering or for its threads.
  avcodec_send_packet(s.Decoder.get(), nullptr);
  const bool ok = ReceiveFrames(Engine, s);
  // A drained decoder takes the next file's packets after a flush.
  avcodec_flush_buffers(s.Decoder.get());
  return ok;
}

int TTitleSetTranscoder::Transcode(AvConverter& Engine) {
  TAvPacketPtr pkt = MakeAvPacket();
  if (!pkt) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("can't allocate video buffer"));
    return -3;
  }
  TRunStatistics& stats = Engine.Statistics();
  // Logs the multiplexer's or file's reason if there is one. Other failures were logged where they
  // happened, and all of them end in the same code.
  auto failed = [&] {
    if (!FWriteError.isEmpty())
      Engine.DoLogFmt(EVT_ERROR, QStringLiteral("The title set could not be written: %s"), {FWriteError});
    return kTranscodeWriteFailed;
  };
  bool aborted = false;
  for (;;) {
    if (Engine.PollAbortAndPause()) {
      // An abort skips the draining below, but the trailer is still written and the file closed,
      // and the result is 0 like that of a full run.
      aborted = true;
      break;
    }
    int index = -1, file = -1;
    const TSourceRead got = FSource->ReadPacket(*pkt, index, file);
    if (got == TSourceRead::End) break;
    if (got == TSourceRead::EndOfFile) {
      // The file's last pictures and sound come out of the decoders, then its
      // video ends with a sequence end code.
      for (auto& sp : FStreams)
        if (sp->Source.FileIndex == file && !Drain(Engine, *sp)) return failed();
      // This is a second pass, so every decoder of the file is empty before its video is ended.
      // The encoder belongs to the chain's head, hence the way through Head.
      for (auto& sp : FStreams)
        if (sp->Source.FileIndex == file && sp->Head->Video && !sp->Head->Video->EndOfFile()) {
          Engine.DoLog(EVT_ERROR, sp->Head->Video->ErrorText());
          return failed();
        }
      continue;
    }
    if (index < 0 || index >= static_cast<int>(FStreams.size())) {
      av_packet_unref(pkt.get());
      continue;
    }
    TAVOutputStream& s = *FStreams[static_cast<std::size_t>(index)];
    if (s.Discarded || (!s.Copy && !s.Encode)) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
      QString warning;
      // The repair sees the time before the offset is added, as its expectation is in source time.
      // After a jump of 20 s the offset falls by 20 s, so a packet stamped 30 s goes on at 10 s
      // when there is no delay.
      const std::int64_t gap = RepairTimestamps(s.Repair, FDiscontinuities, s.Index, pkt->dts, pkt->duration, warning);
      if (!warning.isEmpty()) Engine.DoLog(EVT_WARNING, warning);
      s.SyncOffset -= gap;
      FSource->SetExpectedDts(s.Index, s.Repair.NextDts);
    }
    // The packet goes on with its delay, less the jumps.
    pkt->pts = AddIfSet(pkt->pts, s.SyncOffset);
    pkt->dts = AddIfSet(pkt->dts, s.SyncOffset);
    const bool ok = OutputPacket(Engine, s, *pkt);
    av_packet_unref(pkt.get());
    if (!ok) return failed();
  }
  stats.Discontinuities = FDiscontinuities.Count;
  stats.FirstGap = FDiscontinuities.FirstGap;
  if (!aborted) {
    // All decoders are emptied before any encoder is finished, because a later stream of a chain
    // still delivers its frames into an earlier stream's output.
    for (auto& sp : FStreams)
      if (!Drain(Engine, *sp)) return failed();
    for (auto& sp : FStreams) {
      if (sp->Video && !sp->Video->EndOfFile()) {
        Engine.DoLog(EVT_ERROR, sp->Video->ErrorText());
        return failed();
      }
      if (sp->Audio && !sp->Audio->Finish()) {
        Engine.DoLog(EVT_ERROR, sp->Audio->ErrorText());
        return failed();
      }
    }
  }
  if (OutputWriteTrailer(*FContext) < 0) {
    if (FWriteError.isEmpty()) FWriteError = FContext->LastError;
    return failed();
  }
  // Closing is checked as well, since a write can fail as late as here; without the check a
  // cut-off file would pass as a success.
  if (!FWrite->Close()) {
    FWriteError = Fmt(QStringLiteral("%s could not be closed"), FWrite->FailedFileName());
    return failed();
  }
  return 0;
}

// Runs after failures too. Copied streams have neither a video nor an audio path and so give no
// warning. The paths are dropped before CloseOutput because their writer goes through FContext.
void TTitleSetTranscoder::CloseStreams(AvConverter& Engine) {
  for (auto& sp : FStreams) {
    const TAVOutputStream& s = *sp;
    const bool produced = (s.Video && s.Video->FramesOut() > 0) || (s.Audio && s.Audio->FramesOut() > 0);
    if ((s.Video || s.Audio) && !produced)
      Engine.DoLogFmt(EVT_WARNING, QStringLiteral("Stream #%d has produced NO data (empty). Result may miss some stream(s)."),
                      {s.Index});
    sp->Decoder.reset();
    sp->Video.reset();
    sp->Audio.reset();
    sp->DtsFifo.reset();
  }
  CloseOutput();
}

int TTitleSetTranscoder::TranscodeTitleSet(AvConverter& Engine, ITitleSet& /*TitleSet*/, int Index) {
  // Index counts from 0, titles from 1. It is set before Setup, which passes the number on when it
  // limits the chapter marks.
  FTitleNumber = Index + 1;
  if (!FContext || !FSource) {
    Engine.DoLog(EVT_ERROR, QStringLiteral("Output format unknown"));
    return -13;
  }
  int result = Setup(Engine);
  if (result == 0) result = Transcode(Engine);
  // This leaves FContext null whatever the result, so another run needs a new OpenOutput first.
  CloseStreams(Engine);
  return result;
}
