#pragma once
// Writes VobSub pairs (an ".idx" index and its ".sub" file of MPEG-2 packs) the
// way the usual subtitle rippers lay them out, so the subtitle readers are
// tested on files that FFmpeg's own VobSub reader also accepts.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

// One 2048-byte pack.
using TVobSubPack = std::vector<std::uint8_t>;

// The packs of one sub-picture unit of sub-stream 0x20 + Index: the first
// carries the PTS (90 kHz); each pack is padded to 2048 bytes.
std::vector<TVobSubPack> VobSubPacks(std::span<const std::uint8_t> Unit, std::int64_t Pts, int Index);

struct TVobSubEntry {
  std::int64_t StartMs = 0;
  std::int64_t FilePos = 0;
};

struct TVobSubStream {
  std::string Language;  // two letters
  int Index = 0;         // 0..31
  std::vector<TVobSubEntry> Entries;
};

// The index text: size, palette (0xRRGGBB) and the streams with their entries.
std::string VobSubIdxText(int Width, int Height, std::span<const std::uint32_t, 16> Palette,
                          const std::vector<TVobSubStream>& Streams);

struct TVobSubUnit {
  int StreamIndex = 0;  // into the streams given to WriteVobSubPair
  std::int64_t StartMs = 0;
  std::vector<std::uint8_t> Unit;
};

// Base + ".idx" and Base + ".sub", the units in the order given, each unit's
// packs one after the other.
void WriteVobSubPair(const std::string& Base, int Width, int Height, std::span<const std::uint32_t, 16> Palette,
                     std::vector<TVobSubStream> Streams, const std::vector<TVobSubUnit>& Units);

// A sub-picture unit of a Width x Height picture of random pixel values (the
// seed fixed), shown from StartMs for 1.5 s over the 16 colours of Palette.
// Noise codes badly, so a picture of some height spans several packs.
std::vector<std::uint8_t> NoiseSpuUnit(int Width, int Height, unsigned Seed, int StartMs,
                                       std::span<const std::uint32_t, 16> Palette);

void WriteFileBytes(const std::string& Path, std::span<const std::uint8_t> Bytes);
void WriteFileText(const std::string& Path, const std::string& Text);

}  // namespace testsupport
