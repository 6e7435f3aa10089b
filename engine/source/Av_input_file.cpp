/*
 * Opens a source film, given as a cluster of part files read as one stream, through libavformat
 * with that stream as its only byte source, and answers questions about its streams. Open must
 * succeed first: it finds the format, lets the demuxer analyse the data, then fills the stream
 * tables that the scans, decoders and lookups index by libavformat stream number. ReadPacket feeds
 * callers as well as the scans, so a scan moves the same read position a caller sees unless it
 * runs on a second reader. Decoders are opened apart from the file, and pictures pass from Decode
 * through a queue to DecodeVideo. FLastResult carries the last library code between these steps,
 * and Close takes everything down in dependency order.
 */
#include "source/Av_input_file.h"

#include "codec/PlatformDecoders.h"
#include "codec/U_AvUtils_50.h"

#include "U_IFO_Languages.h"
#include "U_UnicodeUtils.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Stands for "no time seen yet" in ScanStartTimes: a real time is smaller, so taking the minimum
// replaces it.
constexpr std::int64_t kHighTime = std::numeric_limits<std::int64_t>::max();
// Applied to both signs: a time beyond it in either direction is treated as missing, which keeps
// later sums and differences of times far from overflow.
constexpr std::int64_t kMaxPlausibleTime = kMaxSourceTime;
// A bit rate a container claims beyond this (1 Tbit/s) is no real one.
constexpr std::int64_t kMaxPlausibleBitRate = INT64_C(1) << 40;

// Both terms must be positive, so that a rational which passes can be used as it is or inverted
// without dividing by zero.
bool ValidRational(AVRational R) { return R.num > 0 && R.den > 0; }

// Formats that read other files or URLs by name (a session description names
// network streams), or need no byte stream at all.
bool RefusedFormat(const AVInputFormat* Format) {
  if (Format->flags & AVFMT_NOFILE) return true;
  static constexpr std::string_view refused[] = {"concat", "hls", "applehttp", "dash", "tee", "sdp"};
  const std::string_view name(Format->name ? Format->name : "");
  return std::any_of(std::begin(refused), std::end(refused), [&](std::string_view r) { return r == name; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure derivations

TVideoAspect DeriveVideoAspect(AVCodecID Codec, int Width, int Height, AVRational CodecSampleAspect) {
  // Display aspect is sample aspect times width over height: 720x576 with 16:15 samples gives
  // 1.0667 x 720 / 576 = 1.333. An unknown aspect of 0/1 gives 0 here and so falls through to the
  // guesses below.
  TVideoAspect r;
  // A zero denominator would make av_q2d divide by zero, so it is replaced by square samples
  // before any arithmetic.
  r.SampleAspect = CodecSampleAspect.den == 0 ? AVRational{1, 1} : CodecSampleAspect;
  if (Width <= 0 || Height <= 0) return r;
  r.DisplayAspect = av_q2d(r.SampleAspect) * Width / Height;
  if (r.DisplayAspect <= 0) {
    if (Codec == AV_CODEC_ID_MPEG2VIDEO && Width == 480) {
      // Half-D1 MPEG-2 without aspect information is a 4:3 picture.
      r.SampleAspect = DoubleToRational(1000, 4.0 * Height / (3.0 * Width));
      // Computed back from the rounded rational, so the two aspects agree with each other. For
      // 480x576 the sample aspect is 4 x 576 / (3 x 480) = 1.6, and 480 x 1.6 / 576 gives 1.333
      // again.
      r.DisplayAspect = Width * av_q2d(r.SampleAspect) / Height;
    } else {
      r.SampleAspect = {1, 1};
      r.DisplayAspect = static_cast<double>(Width) / Height;
    }
  }
  return r;
}

// Takes the first plausible rate in the order real rate, average rate, inverted time base. The
// range of 1 to 1000 pictures a second matters most for the last: a time base of 1/90000 would
// otherwise pass as 90000 pictures a second, and instead ends at the default of 25.
TFrameTiming DeriveFrameTiming(AVRational RealRate, AVRational AverageRate, AVRational TimeBase) {
  auto plausible = [](AVRational R) {
    if (!ValidRational(R)) return false;
    const double fps = av_q2d(R);
    return fps >= 1.0 && fps <= 1000.0;
  };
  TFrameTiming t;
  if (plausible(RealRate)) t.Rate = RealRate;
  else if (plausible(AverageRate)) t.Rate = AverageRate;
  else if (ValidRational(TimeBase) && plausible(AVRational{TimeBase.den, TimeBase.num}))
    t.Rate = AVRational{TimeBase.den, TimeBase.num};
  else
    t.Rate = AVRational{25, 1};  // nothing usable: a PAL picture rate
  // One picture in microseconds, rounded to nearest: 25/1 gives 40000 and 30000/1001 gives 33367.
  // The rate has a positive numerator on every path above, so the division is defined.
  t.FrameDuration = av_rescale(AV_TIME_BASE, t.Rate.den, t.Rate.num);
  return t;
}

// Converts stream ticks to microseconds: 90000 ticks of 1/90000 become 1000000. A missing time, an
// unusable time base, an overflow and an implausible result all come back as AV_NOPTS_VALUE, so
// callers need a single test.
std::int64_t RescaleToAvTime(std::int64_t Ts, AVRational TimeBase) {
  if (Ts == AV_NOPTS_VALUE || !ValidRational(TimeBase)) return AV_NOPTS_VALUE;
  const std::int64_t r = av_rescale_q(Ts, TimeBase, AvTimeBaseQ);
  if (r == AV_NOPTS_VALUE || r > kMaxPlausibleTime || r < -kMaxPlausibleTime) return AV_NOPTS_VALUE;
  return r;
}

// Scales what was summed so far by the share of the source read: 60 s found in the first 1 GB of 4
// GB gives 240 s. With no known size or position there is no share to scale by, and the sum is
// returned unchanged.
std::int64_t ExtrapolateDuration(std::int64_t Sum, std::int64_t Size, std::int64_t ReadPosition) {
  if (ReadPosition <= 0 || Size <= 0) return Sum;
  // Sum x Size overflows 64 bits for long films on large discs; av_rescale
  // works in 128 bits.
  return av_rescale(Sum, Size, ReadPosition);
}

// Microseconds below a millisecond are cut, not rounded: 3723004999 prints as 01:02:03.004. A
// missing or negative time prints as zero, and hours are not wrapped, so they may take more than
// two digits.
QString FormatAvTime(std::int64_t Time) {
  if (Time == AV_NOPTS_VALUE || Time < 0) Time = 0;
  const std::int64_t ms = Time / 1000;
  return QString::asprintf("%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                           static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                           static_cast<long long>(ms % 1000));
}

QString DvdLanguageCode(const QString& Tag) {
  // A language tag with a region or script ("en-US", "pt_BR", "zh-Hant")
  // names its language first.
  QString t = Tag.trimmed().toLower();
  // Reduces the tag to a two-letter code for the DVD table: "en-US" is cut to "en", and "ger" and
  // "deu" both become "de" through QLocale. What is neither two nor three letters long after the
  // cut gives an empty string.
  const qsizetype sub = t.indexOf(QRegularExpression(QStringLiteral("[-_]")));
  if (sub >= 0) t.truncate(sub);
  if (t.size() != 2 && t.size() != 3) return QString();
  QString code = t;
  if (t.size() == 3) {
    const QLocale::Language lang = QLocale::codeToLanguage(t, QLocale::AnyLanguageCode);
    if (lang == QLocale::AnyLanguage || lang == QLocale::C) return QString();
    code = QLocale::languageToCode(lang, QLocale::ISO639Part1);
  }
  // Entry 0 of the table counts as no language, so a match on it gives an empty string just like a
  // code that is not found.
  const PDVDLanguage found = FindDVDLanguageByCode(code);
  return found && found != &DVDLanguages[0] ? found->CodeText() : QString();
}

// ---------------------------------------------------------------------------

TAv_input_file::TAv_input_file()
    : FCluster(std::make_unique<TFileCluster>()), FChapters(std::make_unique<TUserChapterList>()) {
  // Clear works on the cluster, which the initialiser list has already created.
  Clear();
  FChapters->Add(0);
}

TAv_input_file::~TAv_input_file() {
  FChapters.reset();
  Close();
}

void TAv_input_file::AssignFiles(const TFileCluster& Files) {
  // Closed before the parts are replaced, so that no demuxer goes on reading through the previous
  // ones.
  Close();
  FCluster->Assign(Files);
}

// Resets the part list, the user's duration and the decoder setting. The demuxer, its stream and
// the stream tables belong to Close.
void TAv_input_file::Clear() {
  FCluster->Clear();
  FUserDuration = AV_NOPTS_VALUE;
  WorkaroundBugs = 1;
}

QString TAv_input_file::FirstFileName() const {
  return FCluster->Count() > 0 ? FCluster->Items(0)->FileName() : QString();
}

QString TAv_input_file::ShortFileName() const { return UnicodeExtractFileName(FirstFileName()); }

// Returns false so that a failing step of Open can log, clean up and leave in one statement. Close
// does not touch FLastResult, so the library code of the failure can still be read afterwards.
bool TAv_input_file::OpenFailed(TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
  LogFmt(Severity, Fmt, Args);
  Close();
  return false;
}

const AVInputFormat* TAv_input_file::FindFormat(const QString& Name) {
  // A file named exactly like a format ("mpegts", "matroska") is read as that
  // format without probing.
  const QByteArray shortName = UnicodeExtractFileName(Name).toLower().toUtf8();
  if (const AVInputFormat* f = av_find_input_format(shortName.constData())) return f;

  // libavformat's probing may read past the data, so AVPROBE_PADDING_SIZE zero bytes must follow
  // it. The buffer is zeroed as a whole, which also covers a file shorter than ProbeSize.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ProbeSize) + AVPROBE_PADDING_SIZE, 0);
  if (!FReadStream->SetPosition(0)) return nullptr;
  const std::int64_t n = FReadStream->Read(buffer.data(), ProbeSize);
  // Back to the first byte, because the demuxer opened next reads from wherever the stream stands.
  FReadStream->SetPosition(0);
  if (n <= 0) return nullptr;
  const QByteArray utf8 = Name.toUtf8();
  AVProbeData pd{};
  pd.filename = utf8.constData();
  pd.buf = buffer.data();
  pd.buf_size = static_cast<int>(n);
  pd.mime_type = nullptr;
  // The 1 says that the data is already at hand, which leaves formats that need no file out of the
  // probe.
  return av_probe_input_format(&pd, 1);
}

bool TAv_input_file::Open() {
  // Makes Open usable again on an open object, as MeasureDuration does. Close leaves the flags
  // that follow as they are, so they have to be reset here for the new pass over the file.
  Close();
  FDurationComplete = false;
  FSyncFound = false;
  FStartsScanned = false;
  FHasVideo = false;
  FReadErrorLogged = false;
  EndOfFile = false;
  FLastResult = 0;

  const QString name = FirstFileName();
  if (name.isEmpty()) return OpenFailed(EVT_ERROR, QStringLiteral("Cannot determine format of input file \"%s\""), {name});

  try {
    FReadStream = FCluster->OpenReadStream();
  } catch (const EStreamError& e) {
    return OpenFailed(EVT_ERROR, QStringLiteral("%s - Cannot open input file \"%s\""), {QString::fromUtf8(e.what()), name});
  }

  const AVInputFormat* format = FindFormat(name);
  if (!format) return OpenFailed(EVT_ERROR, QStringLiteral("Cannot determine format of input file \"%s\""), {name});
  if (RefusedFormat(format))
    return OpenFailed(EVT_ERROR,
                      QStringLiteral("Input file \"%s\" is of format \"%s\", which refers to other files; it is not read"),
                      {name, format->name});
  FIsMpegTs = std::string_view(format->name) == "mpegts";

  const QByteArray utf8 = name.toUtf8();
  // The demuxer reads through FReadStream from here on, so the stream must outlive it.
  FLastResult = FInput.Open(*FReadStream, format, utf8.constData(), IOBufferSize);
  if (FLastResult < 0)
    return OpenFailed(EVT_ERROR, QStringLiteral("[Code 0x%.8xh] - Cannot open input file \"%s\""), {FLastResult, name});
  AVFormatContext* ic = FInput.Context();

  if (FCluster->Count() > 1) {
    Log(EVT_INFO, QStringLiteral("Cluster of files opened:"));
    for (int i = 0; i < FCluster->Count(); ++i)
      LogFmt(EVT_INFO, QStringLiteral("#%d - \"%s\""), {i + 1, UnicodeExtractFileName(FCluster->Items(i)->FileName())});
  }
  // Asks libavformat to fill in presentation times that transport stream packets lack.
  if (FIsMpegTs) ic->flags |= AVFMT_FLAG_GENPTS;

  // Streams beyond the limit are dropped by the demuxer from the start, and the
  // stream-info analysis does not spend its probe on them.
  for (unsigned i = MaxStreams; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;

  FLastResult = avformat_find_stream_info(ic, nullptr);
  if (FLastResult < 0)
    return OpenFailed(EVT_ERROR, QStringLiteral("[Code 0x%.8xh] - \"%s\": Cannot find stream info"), {FLastResult, name});
  // CheckComplete has already logged the reason and closed the file when it returns false.
  if (!CheckComplete()) return false;

  FOpened = true;
  // An unknown, zero or absurd duration is stored as missing, which GetDuration later reports as
  // 0.
  FContainerDuration = (ic->duration > 0 && ic->duration <= kMaxPlausibleTime) ? ic->duration : AV_NOPTS_VALUE;
  LogFmt(EVT_INFO, QStringLiteral("Opening file \"%s\""), {name});
  LogFmt(EVT_INFO, QStringLiteral("%d Stream(s) found - est. duration %s"),
         {static_cast<int>(ic->nb_streams), FormatAvTime(FContainerDuration)});

  // The order matters: ReadDtsCoreHeaders looks for DTS entries in the table that ReadStreams
  // fills. Attached pictures are not counted as video, so a file with a cover picture and nothing
  // else is refused below, as is one with subtitles alone.
  ReadStreams();
  ReadDtsCoreHeaders(format, utf8.constData());
  if (FVideoCount == 0 && FAudioStreams.empty())
    return OpenFailed(EVT_ERROR, QStringLiteral("Input file \"%s\" holds no video or audio stream"), {name});

  // UserStart counts from the beginning of the film, whereas the demuxer's times begin at
  // start_time. With a start_time of 1400000 and a user start of 10 s, the position sought is
  // 11400000.
  FSeekStart = BoundSourceTime(UserStart);
  const std::int64_t start = ic->start_time;
  if (start != AV_NOPTS_VALUE && start > -kMaxPlausibleTime && start < kMaxPlausibleTime) FSeekStart += start;
  // Only a start the user chose is sought. Without one the demuxer already
  // stands at the first packet, and a seek to the container's start time can
  // land past it (a transport stream is searched by timestamp, and lands
  // behind the first key picture), losing every picture before the next key.
  if (UserStart != 0 && av_seek_frame(ic, -1, FSeekStart, AVSEEK_FLAG_BACKWARD) < 0)
    LogFmt(EVT_WARNING, QStringLiteral("%s: could not seek to position %0.3f"),
           {ShortFileName(), static_cast<double>(FSeekStart) / AV_TIME_BASE});
  // A failed seek only warns: the file stays open and usable.
  return true;
}

// A container whose index places data beyond the end of the source has lost
// its tail (an interrupted copy or download): refused, since its packets would
// stop short of the duration it announces.
bool TAv_input_file::CheckComplete() {
  AVFormatContext* ic = FInput.Context();
  const std::int64_t size = FReadStream->Size();
  for (unsigned i = 0; i < ic->nb_streams && i < static_cast<unsigned>(MaxStreams); ++i) {
    AVStream* st = ic->streams[i];
    const int n = avformat_index_get_entries_count(st);
    // Without index entries there is nothing to compare, so such a stream passes.
    if (n <= 0) continue;
    const AVIndexEntry* last = avformat_index_get_entry(st, n - 1);
    // The entry's end may equal the size: data at byte 1000 with 200 bytes fits a source of 1200
    // bytes and is refused at 1199. An entry with a negative position says nothing about the file
    // and is ignored.
    if (last && last->pos >= 0 && last->pos + last->size > size) {
      return OpenFailed(EVT_ERROR,
                        QStringLiteral("Input file \"%s\" is incomplete: its data ends at byte %d, but stream #%d "
                                       "refers to byte %d"),
                        {FirstFileName(), size, static_cast<int>(i), last->pos + last->size});
    }
  }
  return true;
}

// Rebuilds the stream tables from the demuxer. Each kept stream gets an entry even if it is
// skipped further down, because an index into FStreams, the offset tables and the decoders must
// equal the libavformat stream index.
void TAv_input_file::ReadStreams() {
  AVFormatContext* ic = FInput.Context();
  const int count = static_cast<int>(std::min<unsigned>(ic->nb_streams, MaxStreams));
  FStreams.assign(static_cast<std::size_t>(count), TSourceStreamInfo{});
  FPtsOffsets.assign(static_cast<std::size_t>(count), 0);
  FDtsOffsets.assign(static_cast<std::size_t>(count), 0);
  FAudioStreams.clear();
  FSubtitleStreams.clear();
  FVideoCount = 0;
  FVideoStream = -1;
  // Below any real area, so that even a video stream of unknown size, whose area is 0, becomes the
  // main stream when there is no better one.
  std::int64_t mainArea = -1;

  for (int i = 0; i < count; ++i) {
    AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    TSourceStreamInfo& info = FStreams[static_cast<std::size_t>(i)];
    info.Index = i;
    info.MediaType = par->codec_type;
    info.Codec = par->codec_id;
    info.TimeBase = st->time_base;
    info.StartTime = RescaleToAvTime(st->start_time, st->time_base);
    info.BitRate = par->bit_rate > 0 && par->bit_rate <= kMaxPlausibleBitRate ? par->bit_rate : 0;
    info.Profile = par->profile;
    if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
      info.Language = DvdLanguageCode(QString::fromUtf8(lang->value));
    LogFmt(EVT_INFO, QStringLiteral("Stream #%d - %s"), {i, GetStreamDescription(i)});

    // A cover picture stored as a one-picture "video" stream (music files,
    // films with artwork) is no picture of the film: taken as video it would
    // become the main stream whenever it is the larger one.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      LogFmt(EVT_WARNING, QStringLiteral("Stream #%d (attached picture): skipped"), {i});
      continue;
    }
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        info.Kind = TMuxStreamKind::Video;
        info.Width = std::max(par->width, 0);
        info.Height = std::max(par->height, 0);
        FHasVideo = true;
        ++FVideoCount;
        const std::int64_t area = static_cast<std::int64_t>(info.Width) * info.Height;
        // The largest picture wins. The comparison is strict, so of two streams of equal size the
        // first stays the main one, and all the figures below are replaced together to describe
        // one and the same stream.
        if (area > mainArea) {
          mainArea = area;
          FVideoStream = i;
          FWidth = info.Width;
          FHeight = info.Height;
          // The aspect the container states for the stream goes before the one in the codec
          // parameters. A numerator of 0 means that it is not known.
          const AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
          const TVideoAspect aspect = DeriveVideoAspect(par->codec_id, FWidth, FHeight, sar);
          FSampleAspect = aspect.SampleAspect;
          FDisplayAspect = aspect.DisplayAspect;
          FPixelFormat = static_cast<AVPixelFormat>(par->format);
          const TFrameTiming timing = DeriveFrameTiming(st->r_frame_rate, st->avg_frame_rate, st->time_base);
          FFrameRate = timing.Rate;
          FFrameDuration = timing.FrameDuration;
        }
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        info.Kind = TMuxStreamKind::Audio;
        FAudioStreams.push_back(i);
        info.Channels = par->ch_layout.nb_channels;
        if (info.Channels <= 0) {
          LogFmt(EVT_WARNING, QStringLiteral("Stream #%d (audio): Cannot get # of channels, assuming 2"), {i});
          info.Channels = 2;
        }
        // A missing sample rate is taken as 48 kHz, so later code does not meet a rate of 0.
        info.SampleRate = par->sample_rate > 0 ? par->sample_rate : 48000;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        info.Kind = TMuxStreamKind::Subpicture;
        FSubtitleStreams.push_back(i);
        break;
      case AVMEDIA_TYPE_DATA:
        LogFmt(EVT_WARNING, QStringLiteral("Stream #%d (data): skipped (codec type %d)"), {i, static_cast<int>(par->codec_type)});
        break;
      default:
        LogFmt(EVT_WARNING, QStringLiteral("Stream #%d (unknown): skipped (codec type %d)"), {i, static_cast<int>(par->codec_type)});
        break;
    }
  }
  for (unsigned i = MaxStreams; i < ic->nb_streams; ++i)
    LogFmt(EVT_WARNING, QStringLiteral("Stream #%d: the file holds more than %d streams; this one is ignored"),
           {static_cast<int>(i), MaxStreams});
}

bool TAv_input_file::Close() {
  // Tests all three, since an Open that failed half way leaves a stream or demuxer behind while
  // FOpened is still false. The result tells only whether a fully opened file was closed.
  if (!FOpened && !FInput && !FReadStream) return false;
  const bool wasOpen = FOpened;
  CloseDecoders();
  // The demuxer goes before the stream it reads through; the other way round it would hold a
  // dangling reference while closing.
  FInput.Close();
  FReadStream.reset();
  FStreams.clear();
  FAudioStreams.clear();
  FSubtitleStreams.clear();
  FVideoCount = 0;
  FVideoStream = -1;
  FOpened = false;
  return wasOpen;
}

// Releases the packet's previous content first, so callers can loop with one packet and release it
// once after the loop. On false, FLastResult separates the end of the file (AVERROR_EOF) from a
// read error; MeasureDuration depends on that difference.
bool TAv_input_file::ReadPacket(AVPacket& Packet) {
  av_packet_unref(&Packet);
  if (!FOpened) {
    FLastResult = AVERROR(EINVAL);
    return false;
  }
  FLastResult = av_read_frame(FInput.Context(), &Packet);
  if (FLastResult >= 0) return true;
  // Logged once per Open, so that a caller who keeps trying after an error does not fill the log.
  if (FLastResult != AVERROR_EOF && !FReadErrorLogged) {
    FReadErrorLogged = true;
    LogFmt(EVT_ERROR, QStringLiteral("\"%s\": read error at byte %d (%s); the rest of the file is not read"),
           {ShortFileName(), ReadPosition(), AvErrorText(FLastResult)});
  }
  return false;
}

// Time is in microseconds on the demuxer's own timeline; the container's start time is not added
// here, as it is in Open. When the seek fails, decoders and queued pictures are left as they were.
bool TAv_input_file::Seek(std::int64_t Time) {
  if (!FOpened) return false;
  FLastResult = av_seek_frame(FInput.Context(), -1, Time, 0);
  if (FLastResult < 0) {
    LogFmt(EVT_WARNING, QStringLiteral("%s: could not seek to position %0.3f"),
           {ShortFileName(), static_cast<double>(Time) / AV_TIME_BASE});
    return false;
  }
  // Decoders still hold reference pictures and delayed output from before the jump, which would
  // mix with the new position. Slots of streams without a decoder are null.
  for (auto& d : FDecoders)
    if (d) avcodec_flush_buffers(d.get());
  FPictureQueue.clear();
  EndOfFile = false;
  return true;
}

// ---------------------------------------------------------------------------
// Decoding

bool TAv_input_file::OpenDecoders() {
  if (FDecodersOpen) return true;
  if (!FOpened) return false;
  bool result = false;
  FDecoders.clear();
  // One slot per stream, so that a decoder is found by its stream index. A slot stays null when
  // its decoder is missing or won't open, and a single opened decoder is enough for success.
  FDecoders.resize(FStreams.size());
  for (std::size_t i = 0; i < FStreams.size(); ++i) {
    AVStream* st = FInput.Context()->streams[i];
    const AVCodec* codec = FindSourceDecoder(st->codecpar->codec_id);
    if (!codec) {
      LogFmt(EVT_WARNING, QStringLiteral("Unsupported decoder (id=%d) for input stream #%d"),
             {static_cast<int>(st->codecpar->codec_id), static_cast<int>(i)});
      continue;
    }
    TAvCodecContextPtr ctx = MakeAvCodecContext(codec);
    if (!ctx) continue;
    int err = avcodec_parameters_to_context(ctx.get(), st->codecpar);
    if (err >= 0) {
      // The decoder needs the time base to make sense of packet times, and it must be set before
      // the decoder is opened.
      ctx->pkt_timebase = st->time_base;
      ctx->thread_count = std::max(ThreadCount, 1);
      if (codec->type == AVMEDIA_TYPE_VIDEO) ctx->workaround_bugs = WorkaroundBugs;
      err = OpenSourceDecoder(ctx.get(), codec, nullptr);
    }
    FLastResult = err;
    if (err < 0) {
      LogFmt(EVT_ERROR, QStringLiteral("[Code 0x%.8xh] - Decoder %s won't open"), {err, codec->name});
      continue;
    }
    FDecoders[i] = std::move(ctx);
    result = true;
  }
  if (!FDecodeFrame) FDecodeFrame = MakeAvFrame();
  FDecodersOpen = result && FDecodeFrame;
  if (!FDecodersOpen) FDecoders.clear();
  return FDecodersOpen;
}

void TAv_input_file::CloseDecoders() {
  FDecoders.clear();
  FDecodersOpen = false;
  FScaler.reset();
  FPictureQueue.clear();
  FPicture.reset();
}

// Gives null for an index out of range as well as for a stream whose decoder did not open, so
// Decode needs no other check.
AVCodecContext* TAv_input_file::DecoderContext(int Index) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FDecoders.size()) return nullptr;
  return FDecoders[static_cast<std::size_t>(Index)].get();
}

// Sends one packet and hands each frame that comes out to Sink. Returns the number of frames, 0
// included, or a negative error, and stores the same value in FLastResult. A null Packet asks the
// decoder for the frames it still holds back.
int TAv_input_file::Decode(int Index, const AVPacket* Packet, const TFrameSink& Sink) {
  AVCodecContext* ctx = DecoderContext(Index);
  if (!ctx || !FDecodeFrame) return FLastResult = AVERROR_DECODER_NOT_FOUND;
  int frames = 0;
  auto receiveAll = [&]() {
    for (;;) {
      const int r = avcodec_receive_frame(ctx, FDecodeFrame.get());
      // EAGAIN means that the decoder wants more input and EOF that it is drained; both end the
      // loop normally.
      if (r < 0) return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? 0 : r;
      ++frames;
      if (Sink) Sink(*FDecodeFrame);
      // One frame is reused throughout. Sink may move the content out, as QueuePicture does, and
      // releasing the emptied frame is then harmless.
      av_frame_unref(FDecodeFrame.get());
    }
  };
  int r = avcodec_send_packet(ctx, Packet);
  if (r == AVERROR(EAGAIN)) {
    // The decoder holds output it wants taken first; then it accepts the packet.
    if ((r = receiveAll()) < 0) return FLastResult = r;
    r = avcodec_send_packet(ctx, Packet);
  }
  // A second drain request after the decoder was drained is no error.
  if (r == AVERROR_EOF && !Packet) r = 0;
  if (r < 0) return FLastResult = r;
  if ((r = receiveAll()) < 0) return FLastResult = r;
  return FLastResult = frames;
}

// Every picture handed out has the main stream's size, whatever the decoder
// gives: the pictures of a stream whose size changes on the way (joined
// broadcasts, a new sequence header) are scaled to it, so that a reader set up
// for Width() x Height() never reads beyond a smaller picture.
void TAv_input_file::QueuePicture(AVFrame& Frame) {
  TAvFramePtr out = MakeAvFrame();
  if (!out) return;
  // If the main stream's size is unknown, the picture keeps its own.
  const int width = FWidth > 0 ? FWidth : Frame.width;
  const int height = FHeight > 0 ? FHeight : Frame.height;
  if (Frame.format == AV_PIX_FMT_YUV420P && Frame.width == width && Frame.height == height) {
    // Format and size already fit, so the reference is moved and no pixels are copied.
    av_frame_move_ref(out.get(), &Frame);
    FPictureQueue.push_back(std::move(out));
    return;
  }
  const auto format = static_cast<AVPixelFormat>(Frame.format);
  // The cached context is either kept or freed and replaced by this call, so FScaler must give up
  // ownership first and take the result back. A null result simply leaves it empty.
  SwsContext* sws = sws_getCachedContext(FScaler.release(), Frame.width, Frame.height, format, width, height,
                                         AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  FScaler.reset(sws);
  out->format = AV_PIX_FMT_YUV420P;
  out->width = width;
  out->height = height;
  // Format and size are set above because av_frame_get_buffer allocates by them. The properties
  // carry the picture's times over to the scaled copy. A picture that fails any step is dropped
  // with a warning, and decoding goes on.
  if (!sws || av_frame_get_buffer(out.get(), 0) < 0 || av_frame_copy_props(out.get(), &Frame) < 0 ||
      sws_scale(sws, Frame.data, Frame.linesize, 0, Frame.height, out->data, out->linesize) <= 0) {
    Log(EVT_WARNING, QStringLiteral("pixel format conversion not handled"));
    return;
  }
  FPictureQueue.push_back(std::move(out));
}

// Hands out at most one picture a call, though a packet may yield several. If one packet gives
// three, this call delivers the first and the others wait for later calls. At the end, call with a
// null Packet until GotPicture is false. FPicture is replaced at the next call, so a picture must
// be used or taken before then.
bool TAv_input_file::DecodeVideo(const AVPacket* Packet, bool& GotPicture) {
  GotPicture = false;
  FPicture.reset();
  const int r = Decode(FVideoStream, Packet, [this](AVFrame& F) { QueuePicture(F); });
  if (!FPictureQueue.empty()) {
    FPicture = std::move(FPictureQueue.front());
    FPictureQueue.pop_front();
    GotPicture = true;
  }
  // Tells only how decoding went: a picture queued earlier can be delivered even when this packet
  // failed.
  return r >= 0;
}

// ---------------------------------------------------------------------------
// Scans

// Whether a DTS stream may be copied depends on the frame size in its core
// header, which the stream parameters do not give. The first packets are read
// through a demuxer and file handles of their own, so the file's read position
// is not touched.
void TAv_input_file::ReadDtsCoreHeaders(const AVInputFormat* Format, const char* Name) {
  std::size_t pending = 0;
  for (const TSourceStreamInfo& info : FStreams) pending += info.Codec == AV_CODEC_ID_DTS;
  if (pending == 0) return;
  // DTS packets come every 10.7 ms; far more other packets than this before
  // the first of each is not a file worth reading further.
  constexpr int kMaxPackets = 2000;
  std::vector<bool> seen(FStreams.size(), false);
  try {
    // The parts' file handles belong to the cluster's one stream, so the
    // second reader goes through a copy of the cluster.
    TFileCluster parts;
    parts.Assign(*FCluster);
    // Declared in this order on purpose: destruction runs backwards, so the demuxer goes before
    // its stream and the stream before the parts.
    std::unique_ptr<TStream> stream = parts.OpenReadStream();
    TAvInput input;
    TAvPacketPtr packet = MakeAvPacket();
    if (!packet || input.Open(*stream, Format, Name, IOBufferSize) < 0) return;
    AVFormatContext* ic = input.Context();
    for (int n = 0; n < kMaxPackets && pending > 0 && av_read_frame(ic, packet.get()) >= 0; ++n) {
      const int i = packet->stream_index;
      // The second demuxer builds its own stream list, so the index is checked against both lists
      // and the codec must be DTS in both before the result is stored.
      if (i >= 0 && static_cast<std::size_t>(i) < FStreams.size() && static_cast<unsigned>(i) < ic->nb_streams &&
          !seen[static_cast<std::size_t>(i)] && FStreams[static_cast<std::size_t>(i)].Codec == AV_CODEC_ID_DTS &&
          ic->streams[i]->codecpar->codec_id == AV_CODEC_ID_DTS) {
        // Marked before parsing: only the first packet of each stream is examined, and a header
        // that cannot be parsed leaves DtsCore at its defaults.
        seen[static_cast<std::size_t>(i)] = true;
        --pending;
        TDtsCoreHeader h;
        if (ParseDtsCoreHeader(std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(packet->size)), h))
          FStreams[static_cast<std::size_t>(i)].DtsCore = h;
      }
      av_packet_unref(packet.get());
    }
  } catch (const EStreamError&) {
    // Without the header the stream is encoded, which is always safe.
  }
}

// Reads on from the current position (without seeking back) until every video
// and audio stream has delivered 12 timed packets, or some stream 48, and
// records each stream's first time against the smallest over all streams.
bool TAv_input_file::ScanStartTimes() {
  FCancel = false;
  FStartsScanned = true;
  const std::size_t n = FStreams.size();
  std::vector<std::int64_t> firstPts(n, kHighTime), firstDts(n, kHighTime);
  std::vector<int> counts(n, 0);
  // Streams that are neither video nor audio start at the required count, so that the minimum
  // below does not wait for sparse subtitles.
  for (std::size_t i = 0; i < n; ++i)
    if (FStreams[i].Kind != TMuxStreamKind::Video && FStreams[i].Kind != TMuxStreamKind::Audio) counts[i] = 12;
  bool result = false;
  TAvPacketPtr packet = MakeAvPacket();
  if (FOpened && packet && n > 0) {
    while (ReadPacket(*packet)) {
      const int idx = packet->stream_index;
      if (idx >= 0 && static_cast<std::size_t>(idx) < n) {
        const AVRational tb = FStreams[static_cast<std::size_t>(idx)].TimeBase;
        const std::int64_t pts = RescaleToAvTime(packet->pts, tb);
        const std::int64_t dts = RescaleToAvTime(packet->dts, tb);
        if (pts != AV_NOPTS_VALUE || dts != AV_NOPTS_VALUE) ++counts[static_cast<std::size_t>(idx)];
        // The smallest time is kept, not the first one seen, since packets arrive in decoding
        // order and a later packet can be shown earlier.
        if (pts != AV_NOPTS_VALUE) firstPts[idx] = std::min(firstPts[idx], pts);
        if (dts != AV_NOPTS_VALUE) firstDts[idx] = std::min(firstDts[idx], dts);
      }
      // Succeeds once the lowest count reaches 12. With video at 48 and audio at 3 it gives up and
      // returns false, but the offsets are still worked out from the times seen so far.
      const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
      result = *lo > 11;
      if (result || FCancel || *hi >= 48) break;
    }
    av_packet_unref(packet.get());
  }
  // The earliest start becomes the zero point. If video starts at 1400000 and audio at 1350000,
  // the start is 1350000 and the offsets are 50000 and 0. A stream without any time gets offset 0.
  StartPtsOffset = n ? *std::min_element(firstPts.begin(), firstPts.end()) : kHighTime;
  StartDtsOffset = n ? *std::min_element(firstDts.begin(), firstDts.end()) : kHighTime;
  for (std::size_t i = 0; i < n; ++i) {
    FPtsOffsets[i] = firstPts[i] == kHighTime ? 0 : firstPts[i] - StartPtsOffset;
    FDtsOffsets[i] = firstDts[i] == kHighTime ? 0 : firstDts[i] - StartDtsOffset;
  }
  // With no timed packet at all there is no start to report.
  if (StartPtsOffset == kHighTime) StartPtsOffset = 0;
  if (StartDtsOffset == kHighTime) StartDtsOffset = 0;
  FSyncFound = result;
  return result;
}

bool TAv_input_file::ScanStartTimesApart() {
  // The scan reads packets; a second reader of the same parts does it, since a
  // seek back to the start does not land on the first packet with every
  // demuxer (a transport stream may come back one picture late).
  TAv_input_file probe;
  probe.AssignFiles(*FCluster);
  // The same start makes the probe measure from the same place as this file. If it cannot be
  // opened, nothing in this object changes.
  probe.UserStart = UserStart;
  if (!probe.Open()) return false;
  const bool found = probe.ScanStartTimes();
  StartPtsOffset = probe.StartPtsOffset;
  StartDtsOffset = probe.StartDtsOffset;
  // The copy is limited to the streams both readers have. The figures are taken over even when the
  // scan did not find enough packets; FSyncFound records which case it was.
  const int n = static_cast<int>(std::min(probe.FStreams.size(), FStreams.size()));
  for (int i = 0; i < n; ++i) {
    SetPtsOffset(i, probe.GetPtsOffset(i));
    SetDtsOffset(i, probe.GetDtsOffset(i));
  }
  FStartsScanned = true;
  FSyncFound = found;
  return found;
}

// Adds up the durations of the main video stream's packets over the rest of the file. Decoding is
// not needed, but every packet is read, and the file is set back to its start afterwards.
std::int64_t TAv_input_file::MeasureDuration() {
  FCancel = false;
  FDurationComplete = false;
  std::int64_t sum = 0;
  TAvPacketPtr packet = MakeAvPacket();
  if (!FOpened || !packet) return 0;
  // Without video no packet index equals -1, so nothing is added and the result is 0.
  const AVRational tb = FVideoStream >= 0 ? FStreams[static_cast<std::size_t>(FVideoStream)].TimeBase : AVRational{0, 1};
  bool cancelled = false;
  while (ReadPacket(*packet)) {
    if (packet->stream_index == FVideoStream) {
      const std::int64_t d = RescaleToAvTime(packet->duration, tb);
      if (d != AV_NOPTS_VALUE && d > 0) sum += d;
      DoProgress(sum);
    }
    // Tested after the progress call, so a cancel set from within the callback takes effect at
    // this very packet.
    if (FCancel) {
      cancelled = true;
      break;
    }
  }
  av_packet_unref(packet.get());
  // Must be taken before the seek below, which moves the position.
  const std::int64_t pos = ReadPosition();
  if (cancelled && pos > 0) sum = ExtrapolateDuration(sum, SourceSize(), pos);
  // A read error is no end of file: the sum then covers only what was read.
  else if (!cancelled && FLastResult == AVERROR_EOF) FDurationComplete = true;
  if (av_seek_frame(FInput.Context(), -1, 0, AVSEEK_FLAG_BACKWARD) < 0) {
    // A demuxer that cannot seek back is opened afresh.
    const bool complete = FDurationComplete;
    // Open resets FDurationComplete, hence the copy kept around it. It also closes the decoders,
    // so these have to be opened again after such a restart.
    Open();
    FDurationComplete = complete;
  }
  return sum;
}

void TAv_input_file::DoProgress(std::int64_t Time) {
  if (OnProgress && FReadStream) OnProgress(this, ReadPosition(), SourceSize(), Time);
}

// The byte position in the joined source, or -1 when nothing is open. It can run ahead of the
// packet last delivered, because the demuxer reads in buffers.
std::int64_t TAv_input_file::ReadPosition() const { return FReadStream ? FReadStream->Position() : -1; }

// ---------------------------------------------------------------------------
// Figures

std::int64_t TAv_input_file::GetDuration() const {
  // The user's duration goes before the container's. Unknown gives 0, so callers cannot tell it
  // from an empty film.
  const std::int64_t d = FUserDuration != AV_NOPTS_VALUE ? FUserDuration : FContainerDuration;
  return d == AV_NOPTS_VALUE || d < 0 ? 0 : d;
}

void TAv_input_file::SetUserDuration(std::int64_t Value) {
  // A negative value withdraws the user's duration, and the container's counts again.
  FUserDuration = Value < 0 ? AV_NOPTS_VALUE : BoundSourceTime(Value);
}

TDateTime TAv_input_file::GetDurationAsDateTime() const {
  if (FContainerDuration == AV_NOPTS_VALUE) return 0;
  // As a fraction of a day: six hours, 21600000000 microseconds, give 0.25. The user's duration
  // has no part in this figure.
  return static_cast<double>(FContainerDuration) / AV_TIME_BASE / 86400.0;
}

int TAv_input_file::GetStreamCount() const {
  // Counts all the streams the demuxer has, including those past MaxStreams, for which StreamInfo
  // and GetStream return null.
  return FOpened ? static_cast<int>(FInput.Context()->nb_streams) : 0;
}

QString TAv_input_file::GetStreamDescription(int Index) const {
  if (!FInput || Index < 0 || Index >= static_cast<int>(FInput.Context()->nb_streams))
    return QStringLiteral("Not a valid stream");
  return AvStreamDescription(FInput.Context()->streams[Index]);
}

QString AvStreamDescription(const AVStream* Stream) {
  if (!Stream || !Stream->codecpar) return QStringLiteral("Not a valid stream");
  // The library describes a codec context, not codec parameters.
  TAvCodecContextPtr ctx = MakeAvCodecContext(nullptr);
  if (!ctx || avcodec_parameters_to_context(ctx.get(), Stream->codecpar) < 0)
    return QStringLiteral("Not a valid stream");
  char buffer[1024] = {};
  avcodec_string(buffer, sizeof buffer, ctx.get(), 0);
  buffer[sizeof buffer - 1] = 0;
  return QString::fromUtf8(buffer);
}

QString TAv_input_file::GetFormatName() const {
  const AVFormatContext* ic = FInput.Context();
  return ic && ic->iformat && ic->iformat->name ? QString::fromUtf8(ic->iformat->name) : QStringLiteral("unknown");
}

float TAv_input_file::GetFrameRate() const {
  return FFrameRate.den ? static_cast<float>(FFrameRate.num) / static_cast<float>(FFrameRate.den) : 0.0f;
}

const TSourceStreamInfo* TAv_input_file::StreamInfo(int Index) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FStreams.size()) return nullptr;
  // Points into the table, so it holds only until the next Close or Open.
  return &FStreams[static_cast<std::size_t>(Index)];
}

AVStream* TAv_input_file::GetStream(int Index) const {
  // The table is emptied by Close, so an index found in it also shows that the demuxer is there to
  // be asked.
  if (!StreamInfo(Index)) return nullptr;
  return FInput.Context()->streams[Index];
}

// Here n counts audio streams alone: with video 0, audio 1, subtitle 2 and audio 3, n = 1 gives
// stream 3. Out of range gives -1, which GetStream turns into null.
int TAv_input_file::AudioStreamIndex(int n) const {
  return n >= 0 && static_cast<std::size_t>(n) < FAudioStreams.size() ? FAudioStreams[static_cast<std::size_t>(n)] : -1;
}

AVStream* TAv_input_file::GetAudioStream(int n) const { return GetStream(AudioStreamIndex(n)); }

std::int64_t TAv_input_file::GetPtsOffset(int Index) const {
  return Index >= 0 && static_cast<std::size_t>(Index) < FPtsOffsets.size() ? FPtsOffsets[static_cast<std::size_t>(Index)] : 0;
}
std::int64_t TAv_input_file::GetDtsOffset(int Index) const {
  return Index >= 0 && static_cast<std::size_t>(Index) < FDtsOffsets.size() ? FDtsOffsets[static_cast<std::size_t>(Index)] : 0;
}
// Values for an index outside the table are dropped, though the file still counts as scanned.
void TAv_input_file::SetPtsOffset(int Index, std::int64_t Value) {
  FStartsScanned = true;  // the caller knows the file's start times
  if (Index >= 0 && static_cast<std::size_t>(Index) < FPtsOffsets.size()) FPtsOffsets[static_cast<std::size_t>(Index)] = Value;
}
void TAv_input_file::SetDtsOffset(int Index, std::int64_t Value) {
  FStartsScanned = true;
  if (Index >= 0 && static_cast<std::size_t>(Index) < FDtsOffsets.size()) FDtsOffsets[static_cast<std::size_t>(Index)] = Value;
}

// ---------------------------------------------------------------------------

TAv_input_file* Tav_input_file_array::Add(std::unique_ptr<TAv_input_file> Item) {
  FItems.push_back(std::move(Item));
  // The array owns the item from here on. The pointer returned stays good while the array grows,
  // since only the owning pointers move.
  return FItems.back().get();
}

// Gives ownership back to the caller, or null if the item is not in the array. The items behind it
// move down by one, so indices obtained earlier no longer hold.
std::unique_ptr<TAv_input_file> Tav_input_file_array::Extract(TAv_input_file* Item) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == Item; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TAv_input_file> out = std::move(*it);
  FItems.erase(it);
  return out;
}

int Tav_input_file_array::IndexOf(const TAv_input_file* Item) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int>(i);
  return -1;
}
