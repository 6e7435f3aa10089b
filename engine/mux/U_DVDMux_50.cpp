// One unit over three files: the dvd_mux entry points here, the VOBU builder
// (U_VobuBuilder.cpp) and its navigation-pack filling (U_NavPackFilling.cpp).
// They share the context's private data and know each other on purpose: the
// entry points make the builder through CreateVobuBuilder, the builder reads the
// pass's settings from TDvdMuxPrivate.
#include "mux/U_DVDMux_50.h"

#include "mux/BufferedByteSink.h"
#include "DelphiFormat.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr int kSectorSize = 2048;

TDvdMuxPrivate& EnsurePrivate(TOutputContext& Context) {
  if (auto* p = DvdMuxData(Context)) return *p;
  auto p = std::make_unique<TDvdMuxPrivate>();
  TDvdMuxPrivate& ref = *p;
  Context.PrivData = std::move(p);
  return ref;
}

int FailPass(TOutputContext& Context, TDvdMuxPrivate& P, int Code, const QString& Text) {
  if (!P.Failed) Context.LastError = Text;
  P.Failed = true;
  return Code;
}

// Hands one released group to the VOBU builder.
int StoreReleased(TOutputContext& Context, TDvdMuxPrivate& P) {
  TPacketGroup& group = P.Interleaver->Released();
  const bool ok = P.GopBuffer->StoreGroup(Context, group);
  group.clear();  // whatever the builder did not take is freed here
  if (!ok) {
    const QString why = Context.LastError.isEmpty() ? QStringLiteral("The VOBU could not be written")
                                                    : Context.LastError;
    return FailPass(Context, P, AVERROR(EIO), why);
  }
  return 0;
}

}  // namespace

TDvdMuxPrivate::~TDvdMuxPrivate() {
  // The builder may still refer to released packets or the output; it goes first,
  // then the interleaver, which deletes the spill file.
  GopBuffer.reset();
  Interleaver.reset();
}

const TOutputFormat DvdMuxFormat = [] {
  TOutputFormat f;
  f.Name = "dvd_mux";
  f.LongName = "DVD player compliant PS format (VOB)";
  f.MimeType = "video/vob";
  f.Extensions = "vob";
  f.AudioCodec = AV_CODEC_ID_MP2;
  f.VideoCodec = AV_CODEC_ID_MPEG2VIDEO;
  f.Flags = 0;
  f.SetParameters = DvdMuxSetParameters;
  f.WriteHeader = DvdMuxWriteHeader;
  f.WritePacket = DvdMuxWritePacket;
  f.WriteTrailer = DvdMuxWriteTrailer;
  return f;
}();

void RegisterDvdMuxFormat() { TOutputFormatRegistry::Register(DvdMuxFormat); }

TDvdMuxPrivate* DvdMuxData(TOutputContext& Context) {
  if (Context.Format != &DvdMuxFormat) return nullptr;
  return dynamic_cast<TDvdMuxPrivate*>(Context.PrivData.get());
}

int DvdMuxSetParameters(TOutputContext& Context, const TFormatParameters& Parameters) {
  TDvdMuxPrivate& p = EnsurePrivate(Context);
  // The comparison is exact: callers pass the standard in lower case.
  if (Parameters.Standard == QLatin1String("ntsc")) {
    p.FrameRate = 30;
    p.FrameRateNum = 2997;
    p.FrameRateDen = 100;
    p.GopSize = 15;
  } else {
    p.FrameRate = 25;
    p.FrameRateNum = 25;
    p.FrameRateDen = 1;
    p.GopSize = 12;
  }
  if (const auto* d = dynamic_cast<const TDvdMuxParameters*>(&Parameters)) {
    if (d->Collection) p.Collection = d->Collection;
    p.SpillLimit = d->SpillLimit;
    p.VobuSinkFactory = d->VobuSinkFactory;
    p.OpenSpill = d->OpenSpill;
  }
  return 0;
}

int DvdMuxWriteHeader(TOutputContext& Context) {
  TDvdMuxPrivate& p = EnsurePrivate(Context);
  p.GopBuffer.reset();
  p.Interleaver.reset();
  p.Failed = false;
  p.SpillReported = false;
  p.VideoStream = -1;
  p.SubpictureStreamCount = 0;
  p.AudioStreamCount = 0;
  p.HasVideo = false;
  Context.LastError.clear();

  if (!Context.Output) return FailPass(Context, p, AVERROR(EINVAL), QStringLiteral("The multiplexer has no output"));
  if (Context.Output->Failed()) return FailPass(Context, p, AVERROR(EIO), Context.Output->ErrorText());

  p.FrameDuration = static_cast<int>(static_cast<std::int64_t>(p.FrameRateDen) * 90000 / p.FrameRateNum);

  TInterleaverOptions options;
  options.MemoryLimit = p.SpillLimit;
  options.FrameDuration = p.FrameDuration;
  options.OpenSpill = p.OpenSpill;
  try {
    // The spill file lies beside the output files.
    p.Interleaver = std::make_unique<TAvPacketInterleaver>(Context.FileName.parent_path(), Context.Streams,
                                                           std::move(options));
  } catch (const EStreamError& e) {
    return FailPass(Context, p, AVERROR(EIO), e.Message());
  }

  // Sector numbers continue from what the output already holds, so the passes of
  // the menu pages number their sectors one after the other.
  p.StartSector = Context.Output->Size() / kSectorSize;

  p.GopBuffer = p.VobuSinkFactory ? p.VobuSinkFactory(Context) : CreateVobuBuilder(Context);
  if (!p.GopBuffer) {
    p.Interleaver.reset();
    return FailPass(Context, p, AVERROR(ENOSYS), QStringLiteral("The multiplexer has no VOBU builder"));
  }
  return 0;
}

int DvdMuxWritePacket(TOutputContext& Context, const TMuxPacket& Packet) {
  TDvdMuxPrivate* p = DvdMuxData(Context);
  if (!p || !p->Interleaver) {
    Context.LastError = QStringLiteral("A packet reached the multiplexer before its header was written");
    return AVERROR(EINVAL);
  }
  if (p->Failed) return AVERROR(EIO);

  if (auto added = p->Interleaver->AddPacket(Packet); !added)
    return FailPass(Context, *p, AVERROR(EIO), added.error());
  if (!p->SpillReported && p->Interleaver->BytesSpilled() > 0) {
    // Usually an audio stream that stopped delivering: everything now waits for it
    // on disk, which costs the title's size again in free space.
    p->SpillReported = true;
    if (Context.OnLog)
      Context.OnLog(&Context, EVT_WARNING,
                    QStringLiteral("The multiplexer holds more than %d MiB of packets; the rest goes to %s"),
                    TFmtArgs{TFmtArg(p->SpillLimit >> 20),
                             TFmtArg(QString::fromStdString(p->Interleaver->SpillPath().string()))});
  }

  // At most one group per packet: the queue is cut at I pictures, so no more than
  // one group can have become complete.
  auto released = p->Interleaver->ReleaseGroup();
  if (!released) return FailPass(Context, *p, AVERROR(EIO), released.error());
  if (*released) return StoreReleased(Context, *p);
  return 0;
}

int DvdMuxWriteTrailer(TOutputContext& Context) {
  TDvdMuxPrivate* p = DvdMuxData(Context);
  // Without a header there is nothing to close; after a header that failed the
  // pass stays failed, also here.
  if (!p || !p->Interleaver) return p && p->Failed ? AVERROR(EIO) : 0;
  int result = p->Failed ? AVERROR(EIO) : 0;
  while (result == 0) {
    auto released = p->Interleaver->ReleaseRest();
    if (!released) {
      result = FailPass(Context, *p, AVERROR(EIO), released.error());
      break;
    }
    if (!*released) break;
    result = StoreReleased(Context, *p);
  }
  if (result == 0 && !p->GopBuffer->Flush(Context)) {
    result = FailPass(Context, *p, AVERROR(EIO),
                      Context.LastError.isEmpty() ? QStringLiteral("The last VOBUs could not be written")
                                                  : Context.LastError);
  }
  if (result == 0 && Context.Output && !Context.Output->Flush())
    result = FailPass(Context, *p, AVERROR(EIO), Context.Output->ErrorText());
  p->GopBuffer.reset();
  p->Interleaver.reset();
  return result;
}
