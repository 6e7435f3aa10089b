/*
 * Turns external subtitle entries into sub-picture packets and keeps them in a list ordered by
 * start time. A text cue is drawn on a map, encoded by TSPUH and copied into the packet; a VobSub
 * entry is gathered pack by pack from its stream. Both paths ask the frame's file for the output
 * stream, the discard flag and the log, and leave the packet unreferenced when they return 0. The
 * list owns the frames and has one cursor, which insertion moves too, so a walk from the front
 * needs Rewind first.
 */
#include "SttFrames.h"

#include "SttFile.h"
#include "SubPicture.h"
#include "SubtitleMap8.h"
#include "U_DVDPalette.h"

#include <QGuiApplication>

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

// The top three bits must be 001, so 0x20 to 0x3F give slots 0 to 31: 0x25 is slot 5, while 0 and
// 0x80 give -1.
int TSttFrame::Slot() const { return (FStreamId & 0xE0) == 0x20 ? FStreamId & 31 : -1; }

int TSttFrame::GetStreamIndex() const {
  const int slot = Slot();
  return slot >= 0 && FFile ? FFile->OutputStream(slot) : -1;
}

int TSttFrame::RenderPacket(AVPacket& Packet, bool IsPal, TDVDPalette& Palette) {
  // Released before the first check, so a caller that reuses one packet never finds the previous
  // subtitle in it after a return of 0.
  av_packet_unref(&Packet);
  if (!FFile) return 0;
  const int stream = GetStreamIndex();
  // Nothing to draw for a stream that is not on the disc.
  if (stream < 0 || FFile->GetDiscard(FFile->PresentNumber(Slot()))) return 0;
  if (!QGuiApplication::instance()) {
    if (FFile->FirstDrawingFault())
      FFile->LogFmt(EVT_ERROR, QStringLiteral("%s: text subtitles cannot be drawn without a graphical application"),
                    {FFile->FileName()});
    return 0;
  }
  TSubtitleMap8 map(720, &Palette, IsPal ? 572 : 476);
  map.SetBackgroundColor(0xFF000000);
  map.SetTextColor(FFile->FFont.Color());
  map.FCharsPerLine = FFile->FLineBreak;
  map.SetOutlineColor(FFile->FOutlineColor);
  map.SetLines(FLines);
  map.FFont.Assign(&FFile->FFont);
  map.FRightToLeft = IsRightToLeftCodePage(FFile->ReadCodePage());
  map.FVerticalPosition = FFile->FRelativePosition;
  map.Update();

  constexpr std::int64_t maxMs = std::numeric_limits<std::int32_t>::max();
  TSubPEvent event;
  // The event holds 32-bit milliseconds while the frame holds 64-bit ones, so both ends are
  // clamped instead of cut off. A start of 1000 with a duration of 2500 gives an end of 3500; an
  // end that is not after the start makes Encode write no stop command.
  event.start = static_cast<std::int32_t>(std::clamp<std::int64_t>(FStart, 0, maxMs));
  event.end = static_cast<std::int32_t>(std::clamp<std::int64_t>(FStart + FDuration, -maxMs, maxMs));
  event.bitmapCount = 1;
  // The event only points at the map's bitmap, so the map has to stay alive until Encode has
  // returned.
  event.bitmaps = &map.GetSubPBitmap();
  event.forced = false;
  event.PAL = IsPal;
  TSPUH unit;
  // The same palette the map was given: Encode looks up the bitmap's colours in it, and with no
  // palette every colour index would be 0.
  unit.FPalette = &Palette;
  const int size = unit.Encode(&event);
  if (size <= 0) {
    FFile->LogFmt(EVT_ERROR, QStringLiteral("%s: the subtitle at %d ms cannot be made into a sub-picture: %s"),
                  {FFile->FileName(), static_cast<int>(event.start), unit.LastError()});
    return 0;
  }
  // The unit's bytes belong to the local TSPUH and go away with it, so the packet gets its own
  // buffer and a copy.
  if (av_new_packet(&Packet, size) < 0) return 0;
  std::memcpy(Packet.data, unit.GetData(), static_cast<std::size_t>(size));
  Packet.pts = Packet.dts = GetPTS();
  // Milliseconds to 90 kHz ticks, the same factor as GetPTS: 2500 ms become 225000.
  Packet.duration = FDuration * 90;
  Packet.stream_index = stream;
  FFile->CountProvided();
  return size;
}

namespace {

constexpr int PackSize = 2048;
// Packs of other sub-streams skipped in a row inside one unit before the unit
// counts as broken.
constexpr int MaxForeignPacks = 64;

int BE16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

// Where a private-stream-1 pack's payload starts and how long it is, and its
// sub-stream id; false for anything else (a padding pack, garbage).
bool ParseSubPack(const std::array<std::uint8_t, PackSize>& b, int& Payload, int& Length, int& SubStreamId) {
  // The low three bits of byte 13 count the stuffing bytes after the 14-byte pack header, so the
  // PES header starts at offset 14 to 21.
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return false;
  const int pes = 14 + (b[13] & 7);
  if (pes + 9 >= PackSize) return false;
  if (b[pes] != 0 || b[pes + 1] != 0 || b[pes + 2] != 1 || b[pes + 3] != 0xBD) return false;
  const int pesLength = BE16(&b[pes + 4]);
  const int h = b[pes + 8];
  if (pes + 9 + h >= PackSize) return false;
  SubStreamId = b[pes + 9 + h];
  // The payload starts at 286 at most (21 + 10 + 255), so the upper bound of the clamp stays
  // positive. For a full pack with no stuffing, a PES length of 2028 and 5 header bytes, the
  // payload is at 29 and 2019 bytes long, which ends exactly at 2048.
  Payload = pes + 10 + h;
  // The PES length counts the flags, the header data and the sub-stream id too;
  // nothing reaches past the pack.
  Length = std::clamp(pesLength - h - 4, 0, PackSize - Payload);
  return true;
}

// When a unit's own control sequences stop its display, in 90 kHz ticks after
// its start; 0 when none does (it stays until the next unit).
std::int64_t UnitDisplayTicks(const std::uint8_t* Unit, int Size) {
  if (Size < 4) return 0;
  int at = BE16(Unit + 2);
  // Offsets come from the file and may point backwards, so the count of sequences is capped to end
  // a circle of them.
  for (int sequences = 0; sequences < 64 && at + 4 <= Size; ++sequences) {
    const int delay = BE16(Unit + at);
    const int next = BE16(Unit + at + 2);
    int c = at + 4;
    while (c < Size && Unit[c] != 0xFF) {
      const std::uint8_t command = Unit[c++];
      switch (command) {
        case 0x00:
        case 0x01: break;
        // One delay unit is 1024 ticks: a delay of 220 gives 225280 ticks, about 2.5 seconds.
        case 0x02: return static_cast<std::int64_t>(delay) * 1024;
        case 0x03:
        // The parameters must be stepped over by their exact size, or their bytes would be taken
        // for commands.
        case 0x04: c += 2; break;
        case 0x05: c += 6; break;
        case 0x06: c += 4; break;
        // This command carries its own length, counted from the length word itself; without room
        // for that word the scan of the sequence ends.
        case 0x07: c = c + 2 <= Size ? c + BE16(Unit + c) : Size; break;
        default: return 0;  // not a command a unit holds: read no further
      }
    }
    // The last sequence names itself as the next one.
    if (next == at || next <= 0) break;
    at = next;
  }
  return 0;
}

}  // namespace

// Seeks to the first pack, takes the unit's size from its first two payload bytes, then reads on
// pack by pack until that many bytes are gathered.
int TSttFrame::ReadVobSubPacket(AVPacket& Packet) {
  av_packet_unref(&Packet);
  if (!FFile) return 0;
  const int slot = Slot();
  const int stream = GetStreamIndex();
  if (stream < 0 || FFile->GetDiscard(FFile->PresentNumber(slot))) return 0;
  TStream* sub = FFile->SubStream();
  if (!sub) return 0;

  // Also drops a partly filled packet, so each fault after the allocation can simply return this
  // result.
  auto fault = [&](const QString& Why) {
    FFile->LogFmt(EVT_WARNING, QStringLiteral("%s: the sub-picture unit at position %d is left out: %s"),
                  {FFile->FileName(), FSubPosition, Why});
    av_packet_unref(&Packet);
    return 0;
  };
  std::array<std::uint8_t, PackSize> pack{};
  auto readPack = [&]() { return sub->Read(pack.data(), PackSize) == PackSize; };

  // A negative size skips the upper check; the seek and the read then decide.
  const std::int64_t fileSize = sub->Size();
  if (FSubPosition < 0 || (fileSize >= 0 && FSubPosition >= fileSize))
    return fault(QStringLiteral("the position is past the end of the file"));
  if (!sub->SetPosition(FSubPosition) || !readPack()) return fault(QStringLiteral("the file ends inside the pack"));
  int payload = 0, length = 0, id = 0;
  if (!ParseSubPack(pack, payload, length, id)) return fault(QStringLiteral("no sub-picture pack starts there"));
  // The first pack must be the frame's own, because the unit size is read from it; only later
  // packs may belong to others.
  if (id != FStreamId)
    return fault(QStringLiteral("the pack belongs to sub-stream 0x%1, not 0x%2")
                     .arg(id, 2, 16, QLatin1Char('0'))
                     .arg(FStreamId, 2, 16, QLatin1Char('0')));
  if (length < 2) return fault(QStringLiteral("the pack holds no unit size"));
  const int unitSize = BE16(&pack[static_cast<std::size_t>(payload)]);
  // Four bytes are the size word and the control offset, the least a unit begins with.
  if (unitSize < 4) return fault(QStringLiteral("the unit size %1 is too small").arg(unitSize));
  if (av_new_packet(&Packet, unitSize) < 0) return fault(QStringLiteral("out of memory"));

  // The size word is part of the unit and is copied too. With 2019 payload bytes a pack, a unit of
  // 5000 bytes grows to 2019, 4038 and 5000; what follows the unit in its last pack is left out.
  int got = std::min(unitSize, length);
  std::memcpy(Packet.data, &pack[static_cast<std::size_t>(payload)], static_cast<std::size_t>(got));
  int foreign = 0;
  while (got < unitSize) {
    if (!readPack()) return fault(QStringLiteral("the file ends inside the unit"));
    // Packs that ParseSubPack refuses, such as padding, count here as well; the 65th in a row is a
    // fault.
    if (!ParseSubPack(pack, payload, length, id) || id != FStreamId) {
      // A pack of another language between the packs of this unit: its bytes
      // are not this unit's.
      if (++foreign > MaxForeignPacks) return fault(QStringLiteral("the rest of the unit is not found"));
      continue;
    }
    foreign = 0;
    const int n = std::min(unitSize - got, length);
    std::memcpy(Packet.data + got, &pack[static_cast<std::size_t>(payload)], static_cast<std::size_t>(n));
    got += n;
  }
  Packet.pts = Packet.dts = GetPTS();
  // The unit's own stop, so the multiplexer knows how long it shows.
  Packet.duration = UnitDisplayTicks(Packet.data, unitSize);
  Packet.stream_index = stream;
  FFile->CountProvided();
  return unitSize;
}

// The start must be set before InsertSorted, which sorts by it; changing FStart later does not
// move the frame. The returned pointer stays good while the vector grows, since only the owning
// pointers move, and ends with Remove or the list.
TSttFrame* TSttFrameList::AddFrame(TSttFile* File, std::uint8_t StreamId, std::int64_t Start) {
  auto f = std::make_unique<TSttFrame>();
  f->FFile = File;
  f->FStreamId = StreamId;
  f->FStart = Start;
  TSttFrame* raw = f.get();
  InsertSorted(std::move(f));
  return raw;
}

TSttFrame* TSttFrameList::AddTextFrame(TSttFile* File, std::uint8_t StreamId, bool Forced, std::int64_t Duration,
                                       std::int64_t Start, const QStringList& Lines) {
  TSttFrame* f = AddFrame(File, StreamId, Start);
  f->FForced = Forced;
  f->FDuration = Duration;
  f->FLines = Lines;
  return f;
}

TSttFrame* TSttFrameList::AddVobSubFrame(TSttFile* File, std::uint8_t StreamId, std::int64_t Start,
                                         std::int64_t SubPosition) {
  TSttFrame* f = AddFrame(File, StreamId, Start);
  f->FSubPosition = SubPosition;
  return f;
}

int TSttFrameList::FindInsertIndex(std::int64_t Start, bool& Equal) const {
  // With starts 1000, 2000, 2000 and 3000, a Start of 2000 gives index 1 and Equal true; 2500
  // gives index 3 and Equal false.
  const auto it = std::lower_bound(FItems.begin(), FItems.end(), Start,
                                   [](const std::unique_ptr<TSttFrame>& f, std::int64_t s) { return f->FStart < s; });
  Equal = it != FItems.end() && (*it)->FStart == Start;
  return static_cast<int>(it - FItems.begin());
}

int TSttFrameList::InsertSorted(std::unique_ptr<TSttFrame> Frame) {
  if (!Frame) return -1;
  bool equal = false;
  const int index = FindInsertIndex(Frame->FStart, equal);
  // The cursor is set before the move, which leaves Frame null.
  FCurrent = Frame.get();
  FIndex = index;
  FItems.insert(FItems.begin() + index, std::move(Frame));
  return index;
}

void TSttFrameList::Remove(const TSttFrame* Frame) {
  // Compared by address, so null or a frame of another list is not found and the cursor stays
  // where it was.
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& f) { return f.get() == Frame; });
  if (it == FItems.end()) return;
  FItems.erase(it);
  // FCurrent may point at the freed frame, and the indexes behind it have shifted.
  Rewind();
}

void TSttFrameList::Rewind() {
  FIndex = 0;
  FCurrent = FItems.empty() ? nullptr : FItems.front().get();
}

bool TSttFrameList::Next() {
  // The index stops at Count(), so further calls at the end keep returning false with no current
  // frame.
  if (FIndex < Count()) ++FIndex;
  FCurrent = FIndex < Count() ? FItems[static_cast<std::size_t>(FIndex)].get() : nullptr;
  return FCurrent != nullptr;
}

std::int64_t TSttFrameList::CurrentPTS() const {
  // The largest value sorts behind any real time, so a caller waiting for the video to reach it
  // finds nothing due.
  return FCurrent ? FCurrent->GetPTS() : std::numeric_limits<std::int64_t>::max();
}
