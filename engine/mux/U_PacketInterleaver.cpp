#include "mux/U_PacketInterleaver.h"

#include "DelphiFormat.h"
#include "U_SpannedFileStream.h"
#include "U_UnicodeUtils.h"

#include <algorithm>

namespace {

// Differences of 90 kHz times that wrap instead of overflowing on bad input.
std::int64_t TickDiff(std::int64_t A, std::int64_t B) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(A) - static_cast<std::uint64_t>(B));
}

QString PathText(const std::filesystem::path& P) { return QString::fromStdString(P.string()); }

}  // namespace

// The cell decides first, then the signed 32-bit difference of the DTS, so the order survives a
// wrap of the low 32 bits: 0xFFFFFFF0 against 0x10 gives -32 and sorts first. This holds while
// times within one cell lie less than 2^31 ticks apart, about 6.6 hours.
bool PacketKeyLess(const TAvPacketContainer& A, const TAvPacketContainer& B) {
  if (A.CellId != B.CellId) return A.CellId < B.CellId;
  const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(A.DTS) - static_cast<std::uint32_t>(B.DTS));
  return d < 0;
}

TAvPacketInterleaver::TAvPacketInterleaver(const std::filesystem::path& Folder,
                                           std::span<const TMuxStreamInfo> Streams,
                                           TInterleaverOptions Options)
    : FOptions(std::move(Options)), FSpillPath(Folder / SpillFileName) {
  if (FOptions.FrameDuration <= 0) FOptions.FrameDuration = 3600;
  // A spill file left by a run that crashed could hold gigabytes; it is never
  // reused, so it goes before the new one is made.
  UnicodeDeleteFile(PathText(FSpillPath));
  if (FOptions.OpenSpill)
    FSpill = FOptions.OpenSpill(FSpillPath);
  else
    FSpill = std::make_unique<TWFileStream>(PathText(FSpillPath), fmCreate);  // throws EFCreateError
  if (!FSpill) throw EFCreateError(Fmt("Cannot create file %s", PathText(FSpillPath)));

  FDiscarded.resize(Streams.size());
  for (std::size_t i = 0; i < Streams.size(); ++i) {
    FDiscarded[i] = Streams[i].Discarded;
    // Streams announced here hold back ReleaseGroup even before their first packet arrives, so
    // audio that starts late is still waited for; $82 & 7 selects slot 2.
    if (Streams[i].Kind == TMuxStreamKind::Audio && !Streams[i].Discarded)
      FAudioPresent[Streams[i].DvdStreamId & 7] = true;
  }
}

TAvPacketInterleaver::~TAvPacketInterleaver() {
  // The stream is closed before the delete, because Windows normally refuses to delete a file that
  // is still open.
  FSpill.reset();
  UnicodeDeleteFile(PathText(FSpillPath));
}

std::unexpected<QString> TAvPacketInterleaver::StopWith(const QString& Why) {
  if (FFailure.isEmpty()) FFailure = Why;
  return std::unexpected(FFailure);
}

// Returns the packet's position in the queue, or -1 when its stream is discarded. A missing time
// stamp rejects the packet without setting FFailure, whereas a failed spill does set it.
std::expected<int, QString> TAvPacketInterleaver::AddPacket(const TMuxPacket& Packet) {
  const TDvdPacketInfo* info = Packet.Info;
  if (!info) throw EDvdMuxAssertion(QStringLiteral("Assertion failure"), "U_PacketInterleaver", 372);
  if (!FFailure.isEmpty()) return std::unexpected(FFailure);
  // A discarded stream is not part of the output, whatever reaches us from it.
  if (Packet.StreamIndex >= 0 && static_cast<std::size_t>(Packet.StreamIndex) < FDiscarded.size() &&
      FDiscarded[static_cast<std::size_t>(Packet.StreamIndex)])
    return -1;
  std::int64_t dts = Packet.Dts != DVDMUX_NOPTS ? Packet.Dts : Packet.Pts;
  if (dts == DVDMUX_NOPTS)
    return std::unexpected(Fmt("A packet of stream %d reached the multiplexer without a time stamp",
                               Packet.StreamIndex));

  auto owned = std::make_unique<TAvPacketContainer>();
  TAvPacketContainer& c = *owned;
  c.PTS = Packet.Pts != DVDMUX_NOPTS ? Packet.Pts : dts;
  c.DTS = dts;
  c.Duration = std::max<std::int64_t>(Packet.Duration, 0);
  c.StreamIndex = Packet.StreamIndex;
  c.Kind = info->Kind;
  c.StreamId = info->StreamId;
  c.ChapterNo = info->ChapterNo;
  c.CellId = info->CellId;
  c.Key = c.Kind != TDvdPacketKind::Video || info->PictType == 1;
  if (c.Kind == TDvdPacketKind::Video) {
    c.PictType = info->PictType;
    c.TemporalRef = info->TemporalRef;
    c.GopDuration = std::max<std::int64_t>(info->Duration, 0);
    c.UopCtl = info->UopCtl;
  } else if (c.Kind == TDvdPacketKind::Subpicture) {
    c.MenuPage = info->MenuPage;
  }
  c.FPayload.assign(Packet.Data.begin(), Packet.Data.end());
  c.FSize = static_cast<std::int64_t>(Packet.Data.size());

  // The first position whose key is not smaller: a packet goes before queued
  // packets with an equal key.
  auto at = std::lower_bound(FQueue.begin(), FQueue.end(), c,
                             [](const std::unique_ptr<TAvPacketContainer>& q, const TAvPacketContainer& n) {
                               return PacketKeyLess(*q, n);
                             });
  const auto pos = static_cast<std::size_t>(at - FQueue.begin());

  // Tested before the packet is counted, so memory can exceed the limit by one payload: with a
  // limit of 100 and 90 held, a packet of 30 stays in memory (120) and the next one spills.
  if (FBytesHeld <= FOptions.MemoryLimit) {
    FBytesHeld += c.FSize;
  } else if (auto r = Spill(c); !r) {
    return StopWith(r.error());
  }

  TAvPacketContainer* added = owned.get();
  // Insertion moves only the owning pointers, so the addresses in FGroupStarts stay valid.
  FQueue.insert(FQueue.begin() + static_cast<std::ptrdiff_t>(pos), std::move(owned));

  if (added->IsIPicture()) {
    FAccumulated += added->GopDuration;
    if (!FHaveCellId || added->CellId != FCurrentCellId || FAccumulated > GroupCutTicks) {
      FGroupStarts.push_back(added);
      FHaveCellId = true;
      FCurrentCellId = added->CellId;
      if (FGroupStarts.size() >= 2) {
        TAvPacketContainer* prev = FGroupStarts[FGroupStarts.size() - 2];
        std::int64_t d = FAccumulated;
        if (d == 0) {
          // No GOP lengths were given: the group reaches up to the packet before
          // the new start (or to the new start itself when it sorts first).
          const TAvPacketContainer* before = pos > 0 ? FQueue[pos - 1].get() : added;
          d = TickDiff(before->DTS, prev->DTS);
          if (d <= 0) d = TickDiff(added->DTS, prev->DTS);
        }
        prev->GroupDuration = PositiveGroupDuration(d);
      }
      FAccumulated = 0;
    }
  } else if (added->IsAudio()) {
    const int slot = added->StreamId & 7;
    FAudioPresent[slot] = true;
    FAudioTime[slot] += added->Duration;
  }
  return static_cast<int>(pos);
}

std::expected<void, QString> TAvPacketInterleaver::Spill(TAvPacketContainer& C) {
  if (FSpill->Seek(FSpillEnd, TSeekOrigin::soBeginning) != FSpillEnd)
    return std::unexpected(Fmt("Cannot write to the spill file %s", PathText(FSpillPath)));
  const std::int64_t done = C.FSize > 0 ? FSpill->Write(C.FPayload.data(), C.FSize) : 0;
  if (done != C.FSize) {
    // The payload stays in memory; the title fails, so nothing is lost silently.
    return std::unexpected(Fmt("Cannot write to the spill file %s: %d of %d bytes written (disk full?)",
                               PathText(FSpillPath), std::max<std::int64_t>(done, 0), C.FSize));
  }
  C.SpillOffset = FSpillEnd;
  C.Spilled = true;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(C.FPayload);
  FSpillEnd += C.FSize;
  FBytesSpilled += C.FSize;
  return {};
}

std::expected<void, QString> TAvPacketInterleaver::ReadBack(TAvPacketContainer& C) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(C.FSize));
  const bool placed = FSpill->Seek(C.SpillOffset, TSeekOrigin::soBeginning) == C.SpillOffset;
  // A failed seek yields -1, so even an empty payload is reported as an error instead of matching
  // its size of 0.
  const std::int64_t done = placed && C.FSize > 0 ? FSpill->Read(data.data(), C.FSize) : (placed ? 0 : -1);
  FSpill->Seek(FSpillEnd, TSeekOrigin::soBeginning);
  if (done != C.FSize)
    return std::unexpected(Fmt("Cannot read back the spill file %s: %d of %d bytes read at offset %d",
                               PathText(FSpillPath), std::max<std::int64_t>(done, 0), C.FSize,
                               C.SpillOffset));
  C.FPayload = std::move(data);
  C.Spilled = false;
  return {};
}

// Moves packets to FReleased up to, but not including, Stop; null drains the queue. A Stop that is
// no longer queued would drain it too.
std::expected<void, QString> TAvPacketInterleaver::MoveHead(const TAvPacketContainer* Stop) {
  while (!FQueue.empty() && FQueue.front().get() != Stop) {
    std::unique_ptr<TAvPacketContainer> c = std::move(FQueue.front());
    FQueue.pop_front();
    if (c->IsAudio()) FAudioTime[c->StreamId & 7] -= c->Duration;
    if (c->Spilled) {
      if (auto r = ReadBack(*c); !r) {
        // Kept with the released ones: a group start may still point at it.
        FReleased.push_back(std::move(c));
        return StopWith(r.error());
      }
    } else {
      // Only payloads kept in memory were added to FBytesHeld, so one read back from the file is
      // not subtracted.
      FBytesHeld -= c->FSize;
    }
    FReleased.push_back(std::move(c));
  }
  return {};
}

std::expected<bool, QString> TAvPacketInterleaver::ReleaseGroup() {
  if (!FFailure.isEmpty()) return std::unexpected(FFailure);
  // The newest group is still growing; the one after the oldest must exist to
  // bound it.
  if (FGroupStarts.size() <= 2) return false;
  const std::int64_t need = FGroupStarts.front()->GroupDuration;
  // Each audio slot in use must hold at least the group's duration: a group of 86400 ticks waits
  // while one slot has 86399. Sub-pictures do not delay a release.
  for (int slot = 0; slot < 8; ++slot)
    if (FAudioPresent[slot] && FAudioTime[slot] < need) return false;
  FReleased.clear();
  if (auto r = MoveHead(FGroupStarts[1]); !r) return std::unexpected(r.error());
  FGroupStarts.pop_front();
  return true;
}

std::expected<bool, QString> TAvPacketInterleaver::ReleaseRest() {
  if (!FFailure.isEmpty()) return std::unexpected(FFailure);
  FReleased.clear();
  if (FGroupStarts.empty()) return false;
  if (FGroupStarts.size() == 1) {
    TAvPacketContainer* start = FGroupStarts.front();
    const TAvPacketContainer& last = FQueue.empty() ? *start : *FQueue.back();
    // No later start bounds the last group, so it runs to the end of the last packet: start 0 and
    // a last DTS of 40000 with duration 2160 give 42160.
    start->GroupDuration = PositiveGroupDuration(TickDiff(last.DTS, start->DTS) + last.Duration);
    if (auto r = MoveHead(nullptr); !r) return std::unexpected(r.error());
    FGroupStarts.clear();
    return true;
  }
  if (auto r = MoveHead(FGroupStarts[1]); !r) return std::unexpected(r.error());
  FGroupStarts.pop_front();
  return true;
}
