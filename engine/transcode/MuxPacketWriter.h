#pragma once
// Where the output paths hand their packets: the multiplexer's write_packet, or a
// recorder in tests. It returns 0, or a negative code with the reason kept by the
// multiplexer; the packet's data is borrowed for the call only.

#include "mux/U_DvdPacketInfo.h"
#include "source/UserChapterList.h"

#include <algorithm>

#include <functional>

using TMuxPacketWriter = std::function<int(const TMuxPacket& Packet)>;

// Audio and sub-picture packets stand one frame after the video: the first
// picture's presentation time is one frame in, and so is theirs.
inline constexpr std::int64_t StreamShiftTicks(bool IsPal) { return IsPal ? 3600 : 3003; }

// The chapter a packet belongs to: the mark list's current chapter, 1 without
// marks; DVD chapter numbers are bytes.
inline std::uint8_t ChapterNumberOf(const TUserChapterList* Chapters) {
  return Chapters ? static_cast<std::uint8_t>(std::clamp(Chapters->CurrentNumber(), 1, 255)) : std::uint8_t{1};
}
