#pragma once
// Synthetic packet sequences and stand-ins for the multiplexer's neighbours.

#include "mux/BufferedByteSink.h"
#include "Stream.h"
#include "mux/U_DVDMux_50.h"
#include "mux/U_DvdPacketInfo.h"
#include "mux/U_PacketInterleaver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace muxtest {

// A packet and the record it points at, kept together so the record outlives the
// call.
struct TSynthPacket {
  TDvdPacketInfo Info;
  TMuxPacket Packet;
  std::vector<std::uint8_t> Bytes;

  TMuxPacket Get() {
    TMuxPacket p = Packet;
    p.Data = Bytes;
    p.Info = &Info;
    return p;
  }
};

// Payload bytes that tell packets apart: a running counter seeds them.
inline std::vector<std::uint8_t> Payload(std::size_t Size, std::uint32_t Seed) {
  std::vector<std::uint8_t> b(Size);
  std::uint32_t x = Seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

// Video at 25 fps in coding order, GOPs of GopLength pictures: I, then P every
// third picture and B between; DTS = picture number x 3600 from DtsBase.
struct TVideoGen {
  int GopLength = 12;
  int StreamIndex = 0;
  std::uint16_t CellId = 1;
  std::uint8_t Chapter = 1;
  std::int64_t DtsBase = 0;
  int Picture = 0;
  bool FirstI = true;
  std::size_t Size = 3000;
  std::uint32_t Seed = 1000;

  TSynthPacket Next() {
    TSynthPacket s;
    const int g = Picture % GopLength;
    s.Info.Kind = TDvdPacketKind::Video;
    s.Info.StreamId = 0xC0;
    s.Info.CellId = CellId;
    s.Info.ChapterNo = Chapter;
    s.Info.PictType = g == 0 ? 1 : (g % 3 == 1 ? 2 : 3);
    s.Info.TemporalRef = static_cast<std::uint8_t>(g);
    if (g == 0) {
      s.Info.Duration = FirstI ? 0 : static_cast<std::int64_t>(GopLength) * 3600;
      FirstI = false;
    } else {
      s.Info.Duration = static_cast<std::int64_t>(g) * 3600;
    }
    s.Packet.Dts = DtsBase + static_cast<std::int64_t>(Picture) * 3600;
    s.Packet.Pts = s.Packet.Dts + 3600;
    s.Packet.StreamIndex = StreamIndex;
    s.Bytes = Payload(g == 0 ? Size * 3 : Size, Seed++);
    ++Picture;
    return s;
  }
};

// AC-3 style audio: frames of 2880 ticks (32 ms), shifted by one frame.
struct TAudioGen {
  std::uint8_t StreamId = 0x80;
  int StreamIndex = 1;
  std::uint16_t CellId = 1;
  std::uint8_t Chapter = 1;
  std::int64_t PtsBase = 3600;
  std::int64_t FrameTicks = 2880;
  int Frame = 0;
  std::size_t Size = 1536;
  std::uint32_t Seed = 50000;

  std::int64_t NextPts() const { return PtsBase + Frame * FrameTicks; }
  TSynthPacket Next() {
    TSynthPacket s;
    s.Info.Kind = TDvdPacketKind::Audio;
    s.Info.StreamId = StreamId;
    s.Info.CellId = CellId;
    s.Info.ChapterNo = Chapter;
    s.Packet.Pts = s.Packet.Dts = NextPts();
    s.Packet.Duration = FrameTicks;
    s.Packet.StreamIndex = StreamIndex;
    s.Bytes = Payload(Size, Seed++);
    ++Frame;
    return s;
  }
};

// The second audio stream of a title ($81, output stream 2).
inline TAudioGen SecondAudio(std::uint32_t Seed) {
  TAudioGen a;
  a.StreamId = 0x81;
  a.StreamIndex = 2;
  a.Seed = Seed;
  return a;
}

inline TSynthPacket Subpicture(std::int64_t Pts, int StreamIndex, std::uint8_t StreamId = 0x20,
                               std::uint16_t CellId = 1, const IMenuHighlight* Page = nullptr) {
  TSynthPacket s;
  s.Info.Kind = TDvdPacketKind::Subpicture;
  s.Info.StreamId = StreamId;
  s.Info.CellId = CellId;
  s.Info.ChapterNo = 1;
  s.Info.MenuPage = Page;
  s.Packet.Pts = s.Packet.Dts = Pts;
  s.Packet.Duration = 90000;
  s.Packet.StreamIndex = StreamIndex;
  s.Bytes = Payload(700, static_cast<std::uint32_t>(Pts));
  return s;
}

inline TMuxStreamInfo Stream(TMuxStreamKind Kind, std::uint8_t DvdId, bool Discarded = false) {
  TMuxStreamInfo s;
  s.Kind = Kind;
  s.DvdStreamId = DvdId;
  s.Discarded = Discarded;
  s.Codec = Kind == TMuxStreamKind::Video   ? AV_CODEC_ID_MPEG2VIDEO
            : Kind == TMuxStreamKind::Audio ? AV_CODEC_ID_AC3
                                            : AV_CODEC_ID_DVD_SUBTITLE;
  s.Channels = Kind == TMuxStreamKind::Audio ? 2 : 0;
  return s;
}

// What a released packet looked like.
struct TSeen {
  TDvdPacketKind Kind;
  std::uint8_t StreamId;
  std::uint16_t CellId;
  std::uint8_t Chapter;
  std::int64_t Dts;
  std::int64_t GroupDuration;
  std::vector<std::uint8_t> Bytes;
};

inline TSeen Describe(const TAvPacketContainer& c) {
  return {c.Kind, c.StreamId, c.CellId, c.ChapterNo, c.DTS, c.GroupDuration,
          std::vector<std::uint8_t>(c.Data().begin(), c.Data().end())};
}

// Records every group and writes the payloads to the output, in place of the
// VOBU builder.
class TRecordingVobuSink : public IVobuSink {
public:
  std::vector<std::vector<TSeen>> Groups;
  std::int64_t StartSector = -1;
  int FrameDuration = 0;
  bool Flushed = false;
  int FailAtGroup = -1;

  explicit TRecordingVobuSink(TOutputContext& Context) {
    if (auto* p = DvdMuxData(Context)) {
      StartSector = p->StartSector;
      FrameDuration = p->FrameDuration;
    }
  }
  bool StoreGroup(TOutputContext& Context, TPacketGroup& Group) override {
    if (static_cast<int>(Groups.size()) == FailAtGroup) {
      Context.LastError = QStringLiteral("recording sink refused the group");
      return false;
    }
    std::vector<TSeen> g;
    for (auto& c : Group) {
      g.push_back(Describe(*c));
      if (Context.Output && !Context.Output->Write(c->Data())) {
        Context.LastError = Context.Output->ErrorText();
        return false;
      }
    }
    Groups.push_back(std::move(g));
    Group.clear();
    return true;
  }
  bool Flush(TOutputContext& Context) override {
    Flushed = true;
    return !Context.Output || Context.Output->Flush();
  }
};

// A stream that accepts only the first Limit bytes written, and whose reads can
// be made to fail.
class TFaultyStream : public TMemoryStream {
public:
  std::int64_t WriteLimit = -1;  // -1: no limit
  bool FailReads = false;
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    return FailReads ? -1 : TMemoryStream::Read(Buffer, Count);
  }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    if (WriteLimit < 0) return TMemoryStream::Write(Buffer, Count);
    const std::int64_t room = std::max<std::int64_t>(WriteLimit - FTotal, 0);
    const std::int64_t n = std::min(room, Count);
    FTotal += n;
    return n > 0 ? TMemoryStream::Write(Buffer, n) : 0;
  }

private:
  std::int64_t FTotal = 0;
};

}  // namespace muxtest
