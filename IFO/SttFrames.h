#pragma once
// Subtitle events of a title set's external subtitle files, in one list sorted
// by start time that the conversion walks once, front to back, beside the
// video. A frame is a SubRip cue (its text lines, start and duration) or a
// VobSub index entry (its start and where its sub-picture unit sits in the
// ".sub" file).

#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
struct AVPacket;
}

class TDVDPalette;
class TSttFile;

class TSttFrame {
public:
  TSttFile* FFile = nullptr;  // not owned
  QStringList FLines;         // a cue's lines with their inline tags; empty for VobSub
  std::int64_t FStart = 0;    // milliseconds
  std::int64_t FDuration = 0; // milliseconds; 0 for VobSub (the unit holds its own stop)
  bool FForced = false;
  std::uint8_t FStreamId = 0;  // 0x20 + slot; 0 when the index named no stream before it
  std::int64_t FSubPosition = 0;

  // 90 kHz ticks.
  std::int64_t GetPTS() const { return FStart * 90; }
  // The slot of FStreamId, or -1 when it names no sub-picture stream.
  int Slot() const;
  // The output stream number bound to the frame's slot, or -1 when none is.
  int GetStreamIndex() const;

  // Draws the cue and encodes it as one sub-picture unit into Packet (which is
  // unreferenced first). The packet size, or 0 with an error logged when the
  // unit cannot be made, the slot has no bound stream or no GUI application
  // is there to draw text.
  int RenderPacket(AVPacket& Packet, bool IsPal, TDVDPalette& Palette);
  // Copies the frame's unit out of the ".sub" file into Packet. The unit size,
  // or 0 for a discarded or unbound stream, a closed file and any fault of the
  // file (logged with its position).
  int ReadVobSubPacket(AVPacket& Packet);
};

class TSttFrameList {
public:
  TSttFrameList() = default;
  TSttFrameList(const TSttFrameList&) = delete;
  TSttFrameList& operator=(const TSttFrameList&) = delete;

  TSttFrame* AddTextFrame(TSttFile* File, std::uint8_t StreamId, bool Forced, std::int64_t Duration,
                          std::int64_t Start, const QStringList& Lines);
  TSttFrame* AddVobSubFrame(TSttFile* File, std::uint8_t StreamId, std::int64_t Start, std::int64_t SubPosition);

  // The lowest index whose frame does not start before Start, so a new frame
  // goes in front of every frame of the same start; Equal tells whether such a
  // frame was met.
  int FindInsertIndex(std::int64_t Start, bool& Equal) const;
  // The frame's index; -1 for null.
  int InsertSorted(std::unique_ptr<TSttFrame> Frame);
  // Takes the frame out and frees it; the cursor goes back to the start.
  void Remove(const TSttFrame* Frame);

  void Rewind();
  // True while a frame remains.
  bool Next();
  TSttFrame* Current() const { return FCurrent; }
  int Index() const { return FIndex; }
  // The current frame's PTS, or the largest signed 64-bit number when none is.
  std::int64_t CurrentPTS() const;

  int Count() const { return static_cast<int>(FItems.size()); }
  TSttFrame* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }

private:
  // A new frame in its place, the cursor on it.
  TSttFrame* AddFrame(TSttFile* File, std::uint8_t StreamId, std::int64_t Start);

  std::vector<std::unique_ptr<TSttFrame>> FItems;
  TSttFrame* FCurrent = nullptr;
  int FIndex = 0;
};
