// One unit over three files with U_DVDMux_50.cpp (the dvd_mux entry points that
// make this builder) and U_NavPackFilling.cpp (the navigation pack of the VOBUs
// built here); they share the context's private data and know each other on
// purpose, and assertions name the unit as U_DVDMux_50.
#include "mux/U_VobuBuilder.h"

#include "mux/BufferedByteSink.h"
#include "DelphiFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* AssertUnit = "U_DVDMux_50";
constexpr int PackHeaderSize = TMPEG2_program_pack::HeaderSize;      // 14
constexpr int SectorSize = TGopStorage::SectorSize;                  // 2048
constexpr int PesPacketLength = SectorSize - PackHeaderSize - 6;     // 2028
constexpr int ImageReserve = 100 * SectorSize;
constexpr int ImageGrowth = 20 * SectorSize;
constexpr std::uint32_t Bit31 = 0x80000000u, Bit30 = 0x40000000u;
constexpr std::uint32_t NoVobu = TGopStorage::NoVobu;

// P-STD buffer fields: '01', the scale bit and the size.
constexpr std::uint16_t VideoPstd = 24808;       // 232 x 1024 bytes
constexpr std::uint16_t PrivatePstd = 24634;     // 58 x 1024 bytes (AC-3, DTS, sub-pictures)
constexpr std::uint16_t MpegAudioPstd = 16416;   // 32 x 128 bytes

// The size of a PES header with the optional fields asked for.
constexpr int PesHeaderSize(bool Pts, bool Dts, bool Extension) {
  return 9 + (Pts ? 5 : 0) + (Dts ? 5 : 0) + (Extension ? 3 : 0);
}
// Payload room of a pack whose PES header has that size.
constexpr int PackRoom(int PesHeader) { return SectorSize - PackHeaderSize - PesHeader; }

[[noreturn]] void Assertion(const char* Text, int Line) {
  throw EDvdMuxAssertion(QString::fromLatin1(Text), AssertUnit, Line);
}

bool IsPcm(AVCodecID Codec) {
  return Codec >= AV_CODEC_ID_PCM_S16LE && Codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

}  // namespace

const std::array<std::int64_t, TGopStorage::SearchCount> TGopBuffer::SearchDistances = {
    45'000,  90'000,  135'000, 180'000, 225'000, 270'000, 315'000,   360'000,   405'000,   450'000,
    495'000, 540'000, 585'000, 630'000, 675'000, 900'000, 2'700'000, 5'400'000, 10'800'000};

// ===========================================================================
// TGopStorage: one VOBU image and its pack primitives

TGopStorage::TGopStorage(TGopBuffer& AOwner, std::int32_t AStartSector)
    : Owner(AOwner), StartSector(AStartSector), FImage(ImageReserve, 0) {
  AudioSync.fill(0x3FFF);
  Backward.fill(NoVobu);
  Forward.fill(NoVobu);
}

int TGopStorage::StartPack(std::int64_t T, TMPEG2_video_pack& Pes) {
  if (FPos % SectorSize != 0) Assertion("Sector boundary problem.", __LINE__);
  if (FPos + SectorSize > FImage.size()) FImage.resize(FImage.size() + ImageGrowth, 0);
  FPackStart = FPos;
  TMPEG2_program_pack header;
  (void)header.SetSCR(Owner.TakeScr(T));  // the SCR is never negative and stays far below 2^33
  std::uint8_t* pack = FImage.data() + FPackStart;
  int n = header.BuildHeader(std::span<std::uint8_t>(pack, SectorSize), false);
  Pes.SetPacketLength(PesPacketLength);
  Pes.SetOriginalOrCopy(true);
  n += Pes.BuildHeader(std::span<std::uint8_t>(pack + n, static_cast<std::size_t>(SectorSize - n)));
  FPos = FPackStart + static_cast<std::size_t>(n);
  Room = SectorSize - n;
  return Packs++;
}

int TGopStorage::WriteData(std::span<const std::uint8_t> Data) {
  const int n = static_cast<int>(std::min<std::size_t>(Data.size(), static_cast<std::size_t>(std::max(Room, 0))));
  if (n > 0) std::memcpy(FImage.data() + FPos, Data.data(), static_cast<std::size_t>(n));
  FPos += static_cast<std::size_t>(n);
  Room -= n;
  return n;
}

void TGopStorage::ZeroFill() {
  if (Room <= 0) return;
  std::memset(FImage.data() + FPos, 0, static_cast<std::size_t>(Room));
  FPos += static_cast<std::size_t>(Room);
  Room = 0;
}

void TGopStorage::ClosePack() {
  std::uint8_t* pack = FImage.data() + FPackStart;
  const std::size_t used = FPos - FPackStart;
  if (Room >= 14) {
    // The PES packet ends where its data ends; a padding packet fills the rest.
    const int length = PesPacketLength - Room;
    pack[PackHeaderSize + 4] = static_cast<std::uint8_t>(length >> 8);
    pack[PackHeaderSize + 5] = static_cast<std::uint8_t>(length);
    std::uint8_t* pad = pack + used;
    const int padLength = Room - 6;
    pad[0] = 0;
    pad[1] = 0;
    pad[2] = 1;
    pad[3] = 0xBE;
    pad[4] = static_cast<std::uint8_t>(padLength >> 8);
    pad[5] = static_cast<std::uint8_t>(padLength);
    std::memset(pad + 6, 0xFF, static_cast<std::size_t>(padLength));
  } else if (Room > 0) {
    // Too few bytes for a padding packet: they become stuffing bytes at the end
    // of the PES header, so the packet still fills the pack to its last byte.
    const std::size_t headerLengthAt = PackHeaderSize + 8;
    const std::size_t headerEnd = headerLengthAt + 1 + pack[headerLengthAt];
    std::memmove(pack + headerEnd + Room, pack + headerEnd, used - headerEnd);
    std::memset(pack + headerEnd, 0xFF, static_cast<std::size_t>(Room));
    pack[headerLengthAt] = static_cast<std::uint8_t>(pack[headerLengthAt] + Room);
  }
  FPos = FPackStart + SectorSize;
  Room = 0;
}

// ===========================================================================
// Routing

namespace {

// The video pack that starts now: every picture still waiting gets it as the
// pack of its first byte.
void MarkPendingPictures(TGopStorage& V) {
  const int recorded = std::min(V.PictureCount, TGopStorage::RecordedPictures);
  for (int i = V.PendingFrom; i < recorded; ++i) V.Pictures[static_cast<std::size_t>(i)].FirstPack = V.Packs;
  V.PendingFrom = V.PictureCount;
}

// Writes the whole buffer into the current pack; it was kept small enough to fit.
void WriteBuffered(TGopStorage& V, TDvdMuxRouteState& R) {
  if (V.WriteData(R.Buffer) != static_cast<int>(R.Buffer.size())) Assertion("Assertion failure", __LINE__);
  R.Buffer.clear();
}

// A PTS alone on the header; a value that does not fit 33 bits is reported.
void SetPtsOnly(TGopBuffer& B, TMPEG2_video_pack& Pes, std::int64_t Pts) {
  Pes.SetPTSDTSFlags(2);
  if (!Pes.SetPTS(Pts)) B.StampOverflow(Pts);
}

// The P-STD buffer extension: sent once per stream and VOB (sub-pictures once
// per output).
void SetBufferExtension(TMPEG2_video_pack& Pes, std::uint16_t Value) {
  Pes.SetExtensionFlag(true);
  Pes.SetPSTDBufferFlag(true);
  Pes.SetPSTDBuffer(Value);
}

// Sets the time stamps of a video pack that begins a picture: PTS, with DTS when
// the picture starts the VOBU, and the buffer extension once per VOB.
void StampVideoPack(TGopBuffer& B, TDvdMuxRouteState& R, TMPEG2_video_pack& Pes, std::int64_t Pts,
                    std::int64_t Dts, bool WithDts) {
  const std::int64_t pts = B.Stamp(Pts);
  if (WithDts) {
    Pes.SetPTSDTSFlags(3);
    if (!Pes.SetDTS(B.Stamp(Dts))) B.StampOverflow(B.Stamp(Dts));
    if (!Pes.SetPTS(pts)) B.StampOverflow(pts);
    if (!R.ExtensionSent) {
      B.SetVideoStart(pts);
      SetBufferExtension(Pes, VideoPstd);
      R.ExtensionSent = true;
    }
  } else {
    SetPtsOnly(B, Pes, pts);
  }
}

// A video pack holding Bytes of the buffer and nothing else (Finish); the first
// one takes the time stamps of a picture that begins the buffer.
void WriteVideoTail(TGopStorage& V, TDvdMuxRouteState& R, std::span<const std::uint8_t> Bytes) {
  TGopBuffer& B = V.Owner;
  TMPEG2_video_pack pes;
  pes.SetStartCode(TMPEG2_video_pack::VideoStartCode);
  pes.Reset();
  if (R.HeadStamped) StampVideoPack(B, R, pes, R.HeadPts, R.HeadDts, R.HeadWithDts);
  R.HeadStamped = false;
  V.LastVideoPack = V.StartPack(B.Rebase(R.FirstPts), pes);
  B.AccountPack(static_cast<int>(Bytes.size()));
  V.WriteData(Bytes);
  V.ClosePack();
}

// Writes what the video buffer holds into packs of its own: one, or two
// half-full ones where one would leave 1 to 13 bytes for a padding packet.
void FlushVideoBuffer(TGopStorage& V, TDvdMuxRouteState& R) {
  MarkPendingPictures(V);
  const std::span<const std::uint8_t> all(R.Buffer);
  const bool dts = R.HeadStamped && R.HeadWithDts;
  const int room = PackRoom(PesHeaderSize(R.HeadStamped, dts, dts && !R.ExtensionSent));
  if (all.size() > static_cast<std::size_t>(room - 14)) {
    const std::size_t half = all.size() / 2;
    WriteVideoTail(V, R, all.first(half));
    WriteVideoTail(V, R, all.subspan(half));
  } else {
    WriteVideoTail(V, R, all);
  }
  R.Buffer.clear();
}

void RouteVideo(TGopStorage& V, TDvdMuxRouteState& R, const TAvPacketContainer& C) {
  TGopBuffer& B = V.Owner;
  const auto data = C.Data();
  // An I picture starts a pack, so its PTS goes out even in the middle of a
  // VOBU of several groups of pictures: video is never left unstamped for
  // longer than a group, and no reader has to guess which picture a PTS on a
  // pack that begins with another picture's tail belongs to.
  if (C.IsIPicture() && !R.Buffer.empty()) FlushVideoBuffer(V, R);
  bool firstPicture = false;
  if (data.size() > 4) {
    if (V.PictureCount < TGopStorage::RecordedPictures)
      V.Pictures[static_cast<std::size_t>(V.PictureCount)] = {C.PictType, 0};
    ++V.PictureCount;
    firstPicture = V.PictureCount == 1;
    B.AddPicture(static_cast<int>(data.size()), C.DTS);
  }
  R.FirstPts = C.DTS;
  bool ptsWanted = C.IsIPicture();
  std::size_t pos = 0;
  while (pos < data.size()) {
    // The time stamps go on the pack where the picture begins: on a pack that
    // starts with this picture, or with the buffered one that wants them. The
    // room follows from the header that pack gets.
    const bool fromBuffer = !R.Buffer.empty();
    const bool withPts = fromBuffer ? R.HeadStamped : ptsWanted;
    const bool withDts = withPts && (fromBuffer ? R.HeadWithDts : firstPicture);
    const bool withExtension = withDts && !R.ExtensionSent;
    const std::size_t room = static_cast<std::size_t>(PackRoom(PesHeaderSize(withPts, withDts, withExtension)));
    const std::size_t remaining = data.size() - pos;
    if (room < R.Buffer.size() + remaining) {
      MarkPendingPictures(V);
      TMPEG2_video_pack pes;
      pes.SetStartCode(TMPEG2_video_pack::VideoStartCode);
      pes.Reset();
      if (withPts) {
        if (fromBuffer)
          StampVideoPack(B, R, pes, R.HeadPts, R.HeadDts, withDts);
        else
          StampVideoPack(B, R, pes, C.PTS, C.DTS, withDts);
      }
      R.HeadStamped = false;
      V.LastVideoPack = V.StartPack(B.Rebase(R.FirstPts), pes);
      B.AccountPack(V.Room);
      WriteBuffered(V, R);
      pos += static_cast<std::size_t>(V.WriteData(data.subspan(pos)));
      if (V.Room > 0) V.ClosePack();
      ptsWanted = false;
    } else {
      if (!fromBuffer && ptsWanted) {
        R.HeadStamped = true;
        R.HeadWithDts = firstPicture;
        R.HeadPts = C.PTS;
        R.HeadDts = C.DTS;
      }
      R.Buffer.insert(R.Buffer.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
      pos = data.size();
    }
  }
}

// Starts an audio pack for the buffer's first frame: PES header, the extension
// once per VOB, the sub-stream header of private stream 1 audio, the stream's
// audio sync address.
void StartAudioPack(TGopStorage& V, TDvdMuxRouteState& R, int Frames, int Pointer) {
  TGopBuffer& B = V.Owner;
  TMPEG2_video_pack pes;
  const bool mpeg = R.Route == TDvdRouteKind::MpegAudio;
  pes.SetStartCode(mpeg ? 0x000001C0u + (R.SubStreamId & 7) : 0x000001BDu);
  pes.Reset();
  // A PTS names the first frame that begins in the packet; a packet that only
  // continues a frame has none.
  if (Frames > 0) SetPtsOnly(B, pes, B.Stamp(R.FirstPts));
  if (!R.ExtensionSent) {
    SetBufferExtension(pes, mpeg ? MpegAudioPstd : PrivatePstd);
    R.ExtensionSent = true;
  } else if (R.Route == TDvdRouteKind::DTS) {
    // Keeps the header as long as with the extension: DTS frames fill packs exactly.
    pes.SetStuffing(true);
  }
  const int pack = V.StartPack(B.Rebase(R.FirstPts), pes);
  if (!mpeg) {
    const std::uint8_t header[4] = {R.SubStreamId, static_cast<std::uint8_t>(Frames),
                                    static_cast<std::uint8_t>(Pointer >> 8), static_cast<std::uint8_t>(Pointer)};
    V.WriteData(header);
  }
  const int slot = R.SubStreamId & 7;
  if (V.AudioSync[static_cast<std::size_t>(slot)] == 0x3FFF) {
    V.AudioSync[static_cast<std::size_t>(slot)] = static_cast<std::uint16_t>(pack);
    V.AudioPresent[static_cast<std::size_t>(slot)] = true;
  }
  B.Collection().AddAudioPack();
}

void RouteFramedAudio(TGopStorage& V, TDvdMuxRouteState& R, const TAvPacketContainer& C) {
  const auto data = C.Data();
  const bool ac3 = R.Route == TDvdRouteKind::AC3;
  if (R.FramesBegun == 0) R.FirstPts = C.PTS;
  std::size_t pos = 0;
  bool frameStart = true;
  while (pos < data.size()) {
    const std::size_t room = static_cast<std::size_t>(
        PackRoom(PesHeaderSize(true, false, !R.ExtensionSent)) - (ac3 ? 4 : 0));
    const std::size_t remaining = data.size() - pos;
    if (R.Buffer.size() + remaining < room) {
      if (frameStart) {
        if (R.FramesBegun == 0) {
          R.FirstAccessUnit = static_cast<int>(R.Buffer.size());
          R.FirstPts = C.PTS;
        }
        ++R.FramesBegun;
      }
      R.Buffer.insert(R.Buffer.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
      pos = data.size();
    } else {
      const int frames = R.FramesBegun + (frameStart ? 1 : 0);
      const int pointer = R.FramesBegun > 0 ? R.FirstAccessUnit + 1
                          : frameStart      ? static_cast<int>(R.Buffer.size()) + 1
                                            : 0;
      StartAudioPack(V, R, frames, pointer);
      WriteBuffered(V, R);
      pos += static_cast<std::size_t>(V.WriteData(data.subspan(pos)));
      if (V.Room > 0) V.ClosePack();
      R.FramesBegun = 0;
      R.FirstAccessUnit = 0;
      frameStart = false;
    }
  }
}

void RouteDts(TGopStorage& V, TDvdMuxRouteState& R, const TAvPacketContainer& C) {
  const auto data = C.Data();
  if (data.size() == 1006 && R.Buffer.empty()) {
    R.Buffer.assign(data.begin(), data.end());
    R.FirstPts = C.PTS;
    R.FramesBegun = 1;
    return;
  }
  if (data.size() == 1006) {
    StartAudioPack(V, R, 2, 1);
  } else if (data.size() == 2013 && R.Buffer.empty()) {
    R.FirstPts = C.PTS;
    StartAudioPack(V, R, 1, 1);
  } else {
    Assertion("Wrong DTS frame size", __LINE__);
  }
  WriteBuffered(V, R);
  V.WriteData(data);
  V.ZeroFill();
  R.FramesBegun = 0;
}

void RouteSubpicture(TGopStorage& V, TDvdMuxRouteState& R, const TAvPacketContainer& C) {
  TGopBuffer& B = V.Owner;
  TGopBuffer::TSubpictureTrack& track = B.Subpictures[R.SubStreamId & 31];
  if (C.MenuPage) {
    V.MenuPage = C.MenuPage;
    B.HighlightStart[C.MenuPage] = C.PTS;
  }
  V.SubpictureHere[R.SubStreamId & 31] = true;
  track.LastSector = V.StartSector;
  track.End = C.PTS + C.Duration;
  track.VobId = V.Cell ? V.Cell->VobId : 0;
  const auto data = C.Data();
  std::size_t pos = 0;
  bool first = true;
  while (pos < data.size()) {
    TMPEG2_video_pack pes;
    pes.SetStartCode(0x000001BD);
    pes.Reset();
    if (first) {
      SetPtsOnly(B, pes, B.Stamp(C.PTS));
      if (!track.Seen) {
        SetBufferExtension(pes, PrivatePstd);
        track.Seen = true;
      }
    }
    V.StartPack(B.Rebase(C.PTS), pes);
    const std::uint8_t id = R.SubStreamId;
    V.WriteData(std::span<const std::uint8_t>(&id, 1));
    B.Collection().AddSubpicturePack();
    const std::size_t remaining = data.size() - pos;
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(V.Room) - static_cast<std::ptrdiff_t>(remaining);
    if (left >= 1 && left <= 13) {
      // Too little would be left for a padding packet: half now, half in the next pack.
      pos += static_cast<std::size_t>(V.WriteData(data.subspan(pos, remaining / 2)));
      V.ClosePack();
    } else {
      pos += static_cast<std::size_t>(V.WriteData(data.subspan(pos)));
      if (V.Room > 0) V.ClosePack();
    }
    first = false;
  }
}

}  // namespace

void DvdMuxRoutePacket(TOutputContext& Context, TGopStorage& VOBU, const TAvPacketContainer& Container) {
  TGopBuffer& B = VOBU.Owner;
  if (Container.StreamIndex < 0 || static_cast<std::size_t>(Container.StreamIndex) >= Context.Streams.size())
    Assertion("Assertion failure", __LINE__);
  const TMuxStreamInfo& stream = Context.Streams[static_cast<std::size_t>(Container.StreamIndex)];
  TDvdMuxRouteState& R = B.Route(Container.StreamIndex);
  if (!R.Created) {
    TDvdMuxPrivate& p = B.Private();
    switch (Container.Kind) {
      case TDvdPacketKind::Video:
        R.Route = TDvdRouteKind::Video;
        R.SubStreamId = 0xE0;
        p.HasVideo = true;
        p.VideoStream = Container.StreamIndex;
        break;
      case TDvdPacketKind::Subpicture:
        R.Route = TDvdRouteKind::Subpicture;
        // Sub-picture sub-streams are $20 to $3F.
        R.SubStreamId = static_cast<std::uint8_t>(0x20 | (Container.StreamId & 31));
        B.Collection().AddSubpictureStream(stream, Container.StreamId);
        ++p.SubpictureStreamCount;
        break;
      case TDvdPacketKind::Audio:
        if (IsPcm(stream.Codec)) Assertion("PCM muxing not yet supported", __LINE__);
        if (B.Collection().AddAudioStream(stream, Container.StreamId)) ++p.AudioStreamCount;
        if (stream.Codec == AV_CODEC_ID_AC3) {
          R.Route = TDvdRouteKind::AC3;
          R.SubStreamId = static_cast<std::uint8_t>(0x80 + (Container.StreamId & 7));
        } else if (stream.Codec == AV_CODEC_ID_DTS) {
          R.Route = TDvdRouteKind::DTS;
          R.SubStreamId = static_cast<std::uint8_t>(0x88 + (Container.StreamId & 7));
        } else {
          R.Route = TDvdRouteKind::MpegAudio;
          R.SubStreamId = static_cast<std::uint8_t>(0xC0 + (Container.StreamId & 7));
        }
        break;
    }
    R.Buffer.reserve(TDvdMuxRouteState::BufferSize);
    R.Created = true;
  }
  // Audio or a sub-picture that begins before its VOB by more than the PTS
  // offset has no time stamp on the VOB's clock; it is left out.
  if (R.Route != TDvdRouteKind::Video && B.Stamp(Container.PTS) < 0) {
    B.StampOverflow(B.Stamp(Container.PTS));
    return;
  }
  switch (R.Route) {
    case TDvdRouteKind::Video: RouteVideo(VOBU, R, Container); break;
    case TDvdRouteKind::AC3:
    case TDvdRouteKind::MpegAudio: RouteFramedAudio(VOBU, R, Container); break;
    case TDvdRouteKind::DTS: RouteDts(VOBU, R, Container); break;
    case TDvdRouteKind::Subpicture: RouteSubpicture(VOBU, R, Container); break;
  }
  ++R.PacketCount;
}

// ===========================================================================
// TGopStorage::Finish

void TGopStorage::Finish(bool Final) {
  TGopBuffer& B = Owner;
  const int streams = static_cast<int>(B.Context().Streams.size());
  for (int s = 0; s < streams; ++s) {
    TDvdMuxRouteState& R = B.Route(s);
    if (!R.Created || R.Buffer.empty()) continue;
    switch (R.Route) {
      case TDvdRouteKind::Video: FlushVideoBuffer(*this, R); break;
      case TDvdRouteKind::AC3:
      case TDvdRouteKind::MpegAudio:
      case TDvdRouteKind::DTS:
        if (!Final) break;
        if (R.Route == TDvdRouteKind::DTS)
          StartAudioPack(*this, R, 1, 1);
        else
          StartAudioPack(*this, R, R.FramesBegun, R.FramesBegun > 0 ? R.FirstAccessUnit + 1 : 0);
        WriteBuffered(*this, R);
        ClosePack();
        R.FramesBegun = 0;
        R.FirstAccessUnit = 0;
        break;
      case TDvdRouteKind::Subpicture: break;
    }
  }
  VobVideoStart = B.VideoStart();
  FImage.resize(static_cast<std::size_t>(Packs) * SectorSize);
  FPos = FImage.size();
}

// ===========================================================================
// TGopBuffer

TGopBuffer::TGopBuffer(TOutputContext& AContext) : FContext(AContext), FPrivate(DvdMuxData(AContext)) {
  if (!FPrivate) Assertion("Assertion failure", __LINE__);
  FCollection = FPrivate->Collection;
  if (!FCollection) {
    FOwnCollection = std::make_unique<TVobuCollection>();
    FCollection = FOwnCollection.get();
  }
  FFrameRate = FPrivate->FrameRate;
  FFrameDuration = FPrivate->FrameDuration > 0 ? FPrivate->FrameDuration : 3600;
  FCollection->SetFrameRate(FFrameRate);
  FNextSector = static_cast<std::int32_t>(FPrivate->StartSector);
  FRoutes.resize(FContext.Streams.size());
}

TGopBuffer::~TGopBuffer() = default;

std::unique_ptr<IVobuSink> CreateVobuBuilder(TOutputContext& Context) {
  if (!DvdMuxData(Context)) return nullptr;
  return std::make_unique<TGopBuffer>(Context);
}

TDvdMuxRouteState& TGopBuffer::Route(int StreamIndex) {
  if (StreamIndex < 0) Assertion("Assertion failure", __LINE__);
  if (static_cast<std::size_t>(StreamIndex) >= FRoutes.size()) FRoutes.resize(static_cast<std::size_t>(StreamIndex) + 1);
  return FRoutes[static_cast<std::size_t>(StreamIndex)];
}

void TGopBuffer::StampOverflow(std::int64_t Value) {
  if (FStampWarned || !FContext.OnLog) return;
  FStampWarned = true;
  FContext.OnLog(this, EVT_WARNING, QStringLiteral("dvd_mux: time stamp %d lies outside the 33-bit clock of its VOB"),
                 TFmtArgs{TFmtArg(Value)});
}

void TGopBuffer::RemovePicturesUpTo(std::int64_t Time) {
  while (!FPictures.empty() && FPictures.front().Time <= Time) {
    FBufferFill -= FPictures.front().Size;
    FPictures.pop_front();
    if (FBufferFill < 0) {
      FCollection->AddUnderflow(FBufferFill);
      FBufferFill = 0;
    }
  }
}

double TGopBuffer::TakeScr(std::int64_t T) {
  // A pack never leads its time stamp by more than a second: jump closer.
  if (static_cast<double>(T) - FScr / 300 > 90'000)
    FScr = std::nearbyint(static_cast<double>(T + FFrameDuration - 90'000) * 300 / PackStep) * PackStep;
  const double scr = FScr;
  FScrTime = static_cast<std::int64_t>(std::trunc(FScr / 300));
  RemovePicturesUpTo(FScrTime);
  FScr += PackStep;
  return scr;
}

void TGopBuffer::AccountPack(int Bytes) {
  FCheckTime = FScrTime + static_cast<std::int64_t>(Bytes) * 72 / 1008;
  RemovePicturesUpTo(FCheckTime);
  FBufferFill += Bytes;
  if (FBufferFill > VideoBufferSize) FCollection->AddOverflow(FBufferFill - VideoBufferSize);
  CheckBuffer(229'376);
}

void TGopBuffer::CheckBuffer(int Limit) {
  std::int64_t sum = 0;
  for (const TPict_Lookup& p : FPictures) {
    if (FBufferFill - sum <= Limit) break;
    sum += p.Size;
    // The next packs wait until the decoder has taken this picture.
    if (sum <= FBufferFill && static_cast<double>(p.Time) * 300 >= FScr + PackStep)
      FScr = std::nearbyint(static_cast<double>(p.Time) * 300 / PackStep) * PackStep;
  }
}

void TGopBuffer::AddPicture(int Size, std::int64_t Dts) { FPictures.push_back({Rebase(Dts) + FPtsOffset, Size}); }

void TGopBuffer::ComputePtsOffset(const TPacketGroup& Released) {
  std::int64_t offset = 6 * static_cast<std::int64_t>(FFrameDuration);
  std::int64_t sum = 0;
  const std::size_t n = Released.size();
  std::size_t i = 0;
  for (; i < n && !Released[i]->IsAudio(); ++i) sum += Released[i]->Size();
  if (i < n) {
    while (i + 3 < n && Released[i]->IsAudio()) ++i;
    while (i < n && Released[i]->IsAudio()) ++i;
    if (i < n) sum += Released[i]->Size();
    offset = std::min<std::int64_t>(offset, (sum + 1) * 147 / 2021);
  }
  FPtsOffset = std::max<std::int64_t>(offset, FFrameDuration / 2);
}

TGopStorage& TGopBuffer::OpenVobu(const TPacketGroup& Released) {
  const TAvPacketContainer* start = nullptr;
  for (const auto& c : Released)
    if (c->GroupDuration > 0) {
      start = c.get();
      break;
    }
  if (!start) Assertion("Assertion failure", __LINE__);

  const bool newVob = !FHaveCell || start->CellId != FCurrentVobId;
  std::unique_ptr<TGopStorage> v;
  if (FCurrent) {
    // A VOB's audio ends in that VOB: its time stamps belong to the VOB's clock.
    FCurrent->Finish(newVob);
    FNextSector += FCurrent->Packs;
    v = std::make_unique<TGopStorage>(*this, FNextSector);
    const std::uint32_t link = static_cast<std::uint32_t>(FCurrent->Packs) | Bit31;
    FCurrent->Next = link;
    v->Previous = link;
    v->MenuPage = FCurrent->MenuPage;
    // The newest complete VOBU sees every VOBU up to 120 s before it.
    ComputeBackwardSearch(HeldCount() - 1);
    while (FlushOld()) FHeld.pop_front();
    if (FFailed) return *FCurrent;
  } else {
    v = std::make_unique<TGopStorage>(*this, FNextSector);
  }

  TCellList& cells = FCollection->Cells();
  TCell* cell = cells.Last();
  if (!FHaveCell || newVob || start->ChapterNo != FCurrentChapter || !cell) {
    if (cell) cell->LastSector = FNextSector - 1;
    cell = &cells.Add();
    cell->VobId = start->CellId;
    cell->Chapter = start->ChapterNo;
    cell->FirstSector = FNextSector;
    cell->StartTime = start->DTS + FFrameDuration;
    if (newVob) {
      FVobStart = start->DTS;
      FScr = 0;
      FBufferFill = 0;
      FPictures.clear();
      if (FPtsOffset == DVDMUX_NOPTS) ComputePtsOffset(Released);
      for (TDvdMuxRouteState& r : FRoutes) r.ExtensionSent = false;
      FVideoStart = 0;
    }
    cell->VobStart = FVobStart;
    FCurrentVobId = start->CellId;
    FCurrentChapter = start->ChapterNo;
    FHaveCell = true;
  }

  v->StartTime = start->DTS + FFrameDuration;
  v->GroupDuration = start->GroupDuration;
  CheckBuffer(213'811);
  v->NavScr = TakeScr(Rebase(start->DTS));
  v->UopCtl = start->UopCtl;
  v->Cell = cell;
  v->IndexInCell = cell->VobuCount;
  ++cell->VobuCount;
  cell->LastVobuStart = FNextSector;
  cell->Duration += v->GroupDuration;
  for (std::size_t s = 0; s < Subpictures.size(); ++s) {
    const TSubpictureTrack& t = Subpictures[s];
    // A unit of an earlier VOB has ended for this one, whatever its clock said.
    const bool ended = t.End < v->StartTime || t.VobId != cell->VobId;
    v->SubpictureSync[s] = !t.Seen  ? 0u
                           : ended ? 0x7FFFFFFFu
                                   : (static_cast<std::uint32_t>(v->StartSector - t.LastSector) | Bit31);
  }
  FHeld.push_back(std::move(v));
  FCurrent = FHeld.back().get();
  return *FCurrent;
}

bool TGopBuffer::StoreGroup(TOutputContext& Context, TPacketGroup& Released) {
  if (FFailed) return false;
  TGopStorage& v = OpenVobu(Released);
  if (FFailed) return false;
  TPacketGroup carried = std::move(FCarried);
  FCarried.clear();
  for (const auto& c : carried) DvdMuxRoutePacket(Context, v, *c);
  for (auto& c : Released) {
    // Packets sort by (CellId, DTS), so audio of the next file that begins before
    // its first picture closes the previous file's last group; its time stamps
    // belong to the next VOB's clock.
    if (!c->IsVideo() && c->CellId > v.Cell->VobId)
      FCarried.push_back(std::move(c));
    else
      DvdMuxRoutePacket(Context, v, *c);
  }
  Released.clear();
  return true;
}

bool TGopBuffer::WriteVobu(TGopStorage& V) {
  V.FillNavPack(FContext);
  const auto bytes = V.Bytes();
  if (!FContext.Output || !FContext.Output->Write(bytes)) {
    FContext.LastError = FContext.Output ? FContext.Output->ErrorText() : QStringLiteral("The multiplexer has no output");
    FFailed = true;
    return false;
  }
  FCollection->AddVobu(*V.Cell, V.StartSector, V.StartTime, V.GroupDuration, V.Packs);
  FCollection->AddBytesWritten(static_cast<std::int64_t>(bytes.size()));
  return true;
}

bool TGopBuffer::FlushOld() {
  if (FFailed || FHeld.size() < 2) return false;
  const TGopStorage& oldest = *FHeld.front();
  const TGopStorage& newest = *FHeld.back();
  if (newest.StartTime - oldest.StartTime <= 10'800'000 && newest.Cell == oldest.Cell) return false;
  ComputeForwardSearch(0);
  return WriteVobu(*FHeld.front());
}

bool TGopBuffer::Flush(TOutputContext& Context) {
  if (FFailed) return false;
  if (FCurrent) {
    for (const auto& c : FCarried) DvdMuxRoutePacket(Context, *FCurrent, *c);
    FCarried.clear();
    FCurrent->Finish(true);
    FNextSector += FCurrent->Packs;
    ComputeBackwardSearch(HeldCount() - 1);
    if (TCell* last = FCollection->Cells().Last()) last->LastSector = FNextSector - 1;
    while (!FHeld.empty()) {
      ComputeForwardSearch(0);
      if (!WriteVobu(*FHeld.front())) return false;
      FHeld.pop_front();
    }
    FCurrent = nullptr;
  }
  if (Context.Output && !Context.Output->Flush()) {
    Context.LastError = Context.Output->ErrorText();
    FFailed = true;
    return false;
  }
  return true;
}

// ===========================================================================
// Search information

void TGopBuffer::ComputeBackwardSearch(int Index) {
  if (Index < 0 || Index >= HeldCount()) return;
  TGopStorage& v = *FHeld[static_cast<std::size_t>(Index)];
  int j = Index - 1;
  int found = -1;  // index in the cell of the VOBU found for the previous distance
  int k = 0;
  for (; k < TGopStorage::SearchCount; ++k) {
    const std::int64_t limit = v.StartTime - SearchDistances[static_cast<std::size_t>(k)];
    while (j >= 0 && FHeld[static_cast<std::size_t>(j)]->Cell == v.Cell &&
           FHeld[static_cast<std::size_t>(j)]->StartTime > limit)
      --j;
    if (j < 0 || FHeld[static_cast<std::size_t>(j)]->Cell != v.Cell) break;
    const TGopStorage& w = *FHeld[static_cast<std::size_t>(j)];
    std::uint32_t e = (static_cast<std::uint32_t>(v.StartSector - w.StartSector) & 0x3FFFFFFF) | Bit31;
    if (found >= 0 && w.IndexInCell < found - 1) e |= Bit30;
    v.Backward[static_cast<std::size_t>(k)] = e;
    found = w.IndexInCell;
    --j;
  }
  for (int r = k; r < TGopStorage::SearchCount; ++r)
    v.Backward[static_cast<std::size_t>(r)] = NoVobu | (r == k && found > 0 ? Bit30 : 0);
}

void TGopBuffer::ComputeForwardSearch(int Index) {
  if (Index < 0 || Index >= HeldCount()) return;
  TGopStorage& v = *FHeld[static_cast<std::size_t>(Index)];
  const int n = HeldCount();
  int j = Index + 1;
  int found = -1;
  int k = 0;
  for (; k < TGopStorage::SearchCount; ++k) {
    const std::int64_t limit = v.StartTime + SearchDistances[static_cast<std::size_t>(k)];
    while (j < n && FHeld[static_cast<std::size_t>(j)]->Cell == v.Cell &&
           FHeld[static_cast<std::size_t>(j)]->StartTime < limit)
      ++j;
    if (j >= n || FHeld[static_cast<std::size_t>(j)]->Cell != v.Cell) break;
    const TGopStorage& w = *FHeld[static_cast<std::size_t>(j)];
    std::uint32_t e = (static_cast<std::uint32_t>(w.StartSector - v.StartSector) & 0x3FFFFFFF) | Bit31;
    if (found >= 0 && w.IndexInCell > found + 1) e |= Bit30;
    v.Forward[static_cast<std::size_t>(k)] = e;
    found = w.IndexInCell;
    ++j;
  }
  const bool moreInCell = found >= 0 && v.Cell && found < v.Cell->VobuCount - 1;
  for (int r = k; r < TGopStorage::SearchCount; ++r)
    v.Forward[static_cast<std::size_t>(r)] = NoVobu | (r == k && moreInCell ? Bit30 : 0);
}
