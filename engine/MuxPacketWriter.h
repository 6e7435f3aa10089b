#pragma once
// Where the output paths hand their packets: the multiplexer's write_packet, or a
// recorder in tests. It returns 0, or a negative code with the reason kept by the
// multiplexer; the packet's data is borrowed for the call only.

#include "U_DvdPacketInfo.h"

#include <functional>

using TMuxPacketWriter = std::function<int(const TMuxPacket& Packet)>;

// Audio and sub-picture packets stand one frame after the video: the first
// picture's presentation time is one frame in, and so is theirs.
inline constexpr std::int64_t StreamShiftTicks(bool IsPal) { return IsPal ? 3600 : 3003; }
