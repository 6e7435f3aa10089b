#pragma once
// The queue between write_packet and the VOBU builder. Producers deliver video in
// coding order and audio and sub-pictures whenever their encoders have them, so
// audio may run well ahead of or behind the video. The interleaver keeps a copy of
// every packet sorted by (CellId, DTS), cuts the video into groups at I pictures
// (one group becomes one VOBU), and hands out the oldest group with the audio and
// sub-pictures that sort before the next one only when every audio stream has
// queued at least as much time as that group lasts. Payloads beyond a memory limit
// go to a spill file beside the output, "Muxer.Tmp", and come back when their group
// is released.

#include "mux/OutputFormat.h"
#include "Stream.h"
#include "mux/U_DvdPacketInfo.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// One queued packet.
class TAvPacketContainer {
public:
  std::int64_t PTS = DVDMUX_NOPTS;
  std::int64_t DTS = DVDMUX_NOPTS;
  std::int64_t Duration = 0;
  int StreamIndex = 0;
  TDvdPacketKind Kind = TDvdPacketKind::Video;
  std::uint8_t StreamId = 0;
  std::uint8_t ChapterNo = 0;
  std::uint16_t CellId = 0;
  // A video I picture, or any audio or sub-picture packet.
  bool Key = false;
  std::uint8_t PictType = 0;
  std::uint8_t TemporalRef = 0;
  std::int64_t GopDuration = 0;  // the record's Duration (video)
  const IMenuHighlight* MenuPage = nullptr;
  std::uint32_t UopCtl = 0;
  // Set on the packets that start a group, once the group's end is known.
  std::int64_t GroupDuration = 0;

  bool Spilled = false;
  std::int64_t SpillOffset = 0;

  // The payload; empty while it lies in the spill file.
  std::span<const std::uint8_t> Data() const { return FPayload; }
  std::int64_t Size() const { return FSize; }
  bool IsVideo() const { return Kind == TDvdPacketKind::Video; }
  bool IsAudio() const { return Kind == TDvdPacketKind::Audio; }
  bool IsIPicture() const { return IsVideo() && PictType == 1; }

private:
  friend class TAvPacketInterleaver;
  std::vector<std::uint8_t> FPayload;
  std::int64_t FSize = 0;
};

using TPacketGroup = std::vector<std::unique_ptr<TAvPacketContainer>>;

// Orders containers by (CellId as unsigned 16-bit, DTS). DTS values are compared by
// the signed 32-bit difference of their low halves, which stays right while the
// queued packets lie within 2^31 ticks (6.6 hours) of each other.
bool PacketKeyLess(const TAvPacketContainer& A, const TAvPacketContainer& B);

struct TInterleaverOptions {
  // Payload bytes held in memory before further payloads go to the spill file.
  std::int64_t MemoryLimit = 209'715'200;  // 200 MiB
  // One frame in 90 kHz ticks; the length given to a group whose end cannot be
  // told from the time stamps (a single picture).
  std::int64_t FrameDuration = 3600;
  // Opens the spill file, created empty. Tests put memory or a failing stream here;
  // by default it is a file.
  std::function<std::unique_ptr<TStream>(const std::filesystem::path&)> OpenSpill;
};

class TAvPacketInterleaver {
public:
  static constexpr const char* SpillFileName = "Muxer.Tmp";
  static constexpr std::int64_t GroupCutTicks = 36'000;  // 0.4 s

  // Deletes a spill file left behind by an earlier run in Folder, then creates it
  // empty. Audio streams of Streams that are not discarded are expected from the
  // start: groups wait for them. Throws EFCreateError when the spill file cannot
  // be created.
  TAvPacketInterleaver(const std::filesystem::path& Folder, std::span<const TMuxStreamInfo> Streams,
                       TInterleaverOptions Options = {});
  // Closes and deletes the spill file; containers still queued are freed.
  ~TAvPacketInterleaver();
  TAvPacketInterleaver(const TAvPacketInterleaver&) = delete;
  TAvPacketInterleaver& operator=(const TAvPacketInterleaver&) = delete;

  // Queues a copy of Packet; returns its position in the queue, or what failed
  // (the spill file could not be written). A packet without its packet
  // information is an assertion failure. Once a spill write or read-back has
  // failed, a payload is missing: every later call gives that failure again, so
  // that nothing after the gap is queued or handed out.
  std::expected<int, QString> AddPacket(const TMuxPacket& Packet);
  // Releases the oldest group when it is complete: true when Released() holds it.
  std::expected<bool, QString> ReleaseGroup();
  // At the end of the stream: releases the next group regardless of audio.
  std::expected<bool, QString> ReleaseRest();
  // What the last release handed out, in queue order; the caller takes them.
  TPacketGroup& Released() { return FReleased; }

  // The spill failure that stopped the interleaver, empty while it works.
  const QString& Failure() const { return FFailure; }
  const std::filesystem::path& SpillPath() const { return FSpillPath; }
  std::int64_t BytesHeld() const { return FBytesHeld; }
  std::int64_t BytesSpilled() const { return FBytesSpilled; }
  int QueuedCount() const { return static_cast<int>(FQueue.size()); }
  int GroupStartCount() const { return static_cast<int>(FGroupStarts.size()); }
  bool AudioPresent(int Slot) const { return FAudioPresent[Slot & 7]; }
  std::int64_t AudioTime(int Slot) const { return FAudioTime[Slot & 7]; }

private:
  std::expected<void, QString> Spill(TAvPacketContainer& C);
  std::expected<void, QString> ReadBack(TAvPacketContainer& C);
  // Moves containers from the head of the queue into Released() until Stop (or the
  // end of the queue) is at the head.
  std::expected<void, QString> MoveHead(const TAvPacketContainer* Stop);
  std::int64_t PositiveGroupDuration(std::int64_t D) const { return D > 0 ? D : FOptions.FrameDuration; }
  // Records the first failure and returns it.
  std::unexpected<QString> StopWith(const QString& Why);

  TInterleaverOptions FOptions;
  std::filesystem::path FSpillPath;
  std::unique_ptr<TStream> FSpill;
  std::int64_t FSpillEnd = 0;  // the spill file only grows while the interleaver lives
  std::deque<std::unique_ptr<TAvPacketContainer>> FQueue;
  std::deque<TAvPacketContainer*> FGroupStarts;
  TPacketGroup FReleased;
  std::int64_t FAccumulated = 0;
  bool FHaveCellId = false;
  std::uint16_t FCurrentCellId = 0;
  std::array<bool, 8> FAudioPresent{};
  std::array<std::int64_t, 8> FAudioTime{};
  std::int64_t FBytesHeld = 0;
  std::int64_t FBytesSpilled = 0;
  std::vector<bool> FDiscarded;  // by stream index
  QString FFailure;
};
