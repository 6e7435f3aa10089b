/*
 * Writes subtitle units as a .sub file of 2048-byte MPEG-2 packs and an .idx text that points into
 * it. WriteVobSubPair drives the work: for each unit it notes the current offset, appends the
 * packs from VobSubPacks, and once all offsets are known lets VobSubIdxText produce the index.
 * NoiseSpuUnit supplies units to feed in, encoded by the program's own TSPUH. File and encoding
 * failures are thrown as exceptions.
 */
#include "VobSubWriter.h"

#include "SubPicture.h"
#include "U_DVDPalette.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr std::size_t PackSize = 2048;

// Appends the 14-byte pack header. The 33-bit clock is split around fixed marker bits and its 27
// MHz extension stays zero: 90000, one second, gives 44 00 16 FC 84 01 after the start code.
void PackHeader(std::vector<std::uint8_t>& b, std::int64_t Scr) {
  const auto base = static_cast<std::uint64_t>(Scr);
  const std::uint8_t h[] = {0x00, 0x00, 0x01, 0xBA,
                            static_cast<std::uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03)),
                            static_cast<std::uint8_t>((base >> 20) & 0xFF),
                            static_cast<std::uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03)),
                            static_cast<std::uint8_t>((base >> 5) & 0xFF),
                            static_cast<std::uint8_t>(((base << 3) & 0xF8) | 0x04),
                            0x01,
                            0x01, 0x89, 0xC3, 0xF8};  // mux rate, no stuffing
  b.insert(b.end(), std::begin(h), std::end(h));
}

}  // namespace

std::vector<TVobSubPack> VobSubPacks(std::span<const std::uint8_t> Unit, std::int64_t Pts, int Index) {
  std::vector<TVobSubPack> out;
  std::size_t pos = 0;
  bool first = true;
  const auto p = static_cast<std::uint64_t>(Pts);
  while (pos < Unit.size()) {
    std::vector<std::uint8_t> hdr;
    // Only the first pack of a unit carries the time stamp, 33 bits spread over five bytes with
    // marker bits between; 90000 gives 21 00 05 BF 21. Later packs continue the same unit and have
    // no stamp.
    if (first)
      hdr = {static_cast<std::uint8_t>(0x21 | ((p >> 29) & 0x0E)), static_cast<std::uint8_t>((p >> 22) & 0xFF),
             static_cast<std::uint8_t>(((p >> 14) & 0xFE) | 1), static_cast<std::uint8_t>((p >> 7) & 0xFF),
             static_cast<std::uint8_t>(((p << 1) & 0xFE) | 1)};
    // Leaves 2019 unit bytes in the first pack and 2024 in each later one, after the pack header,
    // start code and length, flags, time stamp and stream byte.
    const std::size_t room = PackSize - 14 - 6 - 3 - hdr.size() - 1;
    const std::size_t chunk = std::min(room, Unit.size() - pos);
    // The PES length counts what follows the length field itself: flags, time stamp, stream byte
    // and data.
    const std::size_t pesLength = 3 + hdr.size() + 1 + chunk;
    TVobSubPack pk;
    PackHeader(pk, Pts);
    const std::uint8_t pes[] = {0x00, 0x00, 0x01, 0xBD, static_cast<std::uint8_t>(pesLength >> 8),
                                static_cast<std::uint8_t>(pesLength & 0xFF), 0x81,
                                static_cast<std::uint8_t>(first ? 0x80 : 0x00), static_cast<std::uint8_t>(hdr.size())};
    pk.insert(pk.end(), std::begin(pes), std::end(pes));
    pk.insert(pk.end(), hdr.begin(), hdr.end());
    // The sub-picture stream number is the first payload byte, so Index 3 is written as 0x23.
    pk.push_back(static_cast<std::uint8_t>(0x20 + Index));
    pk.insert(pk.end(), Unit.begin() + static_cast<std::ptrdiff_t>(pos),
              Unit.begin() + static_cast<std::ptrdiff_t>(pos + chunk));
    pos += chunk;
    if (pk.size() < PackSize) {
      const std::size_t pad = PackSize - pk.size();
      // A padding packet needs 6 bytes for its own header, so a smaller gap cannot be filled. A
      // 2016-byte unit leaves 3 bytes and throws; a 2013-byte unit leaves exactly 6 and gets an
      // empty padding packet.
      if (pad < 6) throw std::logic_error("a pack that cannot be padded");
      const std::uint8_t ph[] = {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>((pad - 6) >> 8),
                                 static_cast<std::uint8_t>((pad - 6) & 0xFF)};
      pk.insert(pk.end(), std::begin(ph), std::end(ph));
      pk.insert(pk.end(), pad - 6, 0xFF);
    }
    out.push_back(std::move(pk));
    first = false;
  }
  return out;
}

std::string VobSubIdxText(int Width, int Height, std::span<const std::uint32_t, 16> Palette,
                          const std::vector<TVobSubStream>& Streams) {
  std::string t = "# VobSub index file, v7 (do not modify this line!)\n";
  char line[256];
  std::snprintf(line, sizeof line, "size: %dx%d\norg: 0, 0\nscale: 100%%, 100%%\nalpha: 100%%\nsmooth: OFF\n", Width,
                Height);
  t += line;
  t += "fadein/out: 50, 50\nalign: OFF at LEFT TOP\ntime offset: 0\nforced subs: OFF\npalette: ";
  for (std::size_t i = 0; i < 16; ++i) {
    std::snprintf(line, sizeof line, "%s%06x", i ? ", " : "", Palette[i] & 0xFFFFFFu);
    t += line;
  }
  t += "\ncustom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\nlangidx: 0\n";
  for (const TVobSubStream& s : Streams) {
    std::snprintf(line, sizeof line, "\n# %s\nid: %s, index: %d\n", s.Language.c_str(), s.Language.c_str(), s.Index);
    t += line;
    for (const TVobSubEntry& e : s.Entries) {
      const std::int64_t ms = e.StartMs;
      // 3723004 ms is written as 01:02:03:004. The file position is hexadecimal, so the second
      // pack of the file is 000000800.
      std::snprintf(line, sizeof line, "timestamp: %02d:%02d:%02d:%03d, filepos: %09llX\n",
                    static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                    static_cast<int>(ms % 1000), static_cast<unsigned long long>(e.FilePos));
      t += line;
    }
  }
  return t;
}

void WriteVobSubPair(const std::string& Base, int Width, int Height, std::span<const std::uint32_t, 16> Palette,
                     std::vector<TVobSubStream> Streams, const std::vector<TVobSubUnit>& Units) {
  std::vector<std::uint8_t> sub;
  for (const TVobSubUnit& u : Units) {
    // StreamIndex is a position in Streams, and one out of range throws; the stream's own Index is
    // what goes into the packs. Streams was passed by value, so the entries added here do not
    // reach the caller.
    TVobSubStream& s = Streams.at(static_cast<std::size_t>(u.StreamIndex));
    // The offset must be taken before the packs are appended, so that it points at the unit's
    // first pack.
    s.Entries.push_back({u.StartMs, static_cast<std::int64_t>(sub.size())});
    // Milliseconds times 90 gives the 90 kHz clock.
    for (const TVobSubPack& p : VobSubPacks(u.Unit, u.StartMs * 90, s.Index)) sub.insert(sub.end(), p.begin(), p.end());
  }
  WriteFileBytes(Base + ".sub", sub);
  WriteFileText(Base + ".idx", VobSubIdxText(Width, Height, Palette, Streams));
}

std::vector<std::uint8_t> NoiseSpuUnit(int Width, int Height, unsigned Seed, int StartMs,
                                       std::span<const std::uint32_t, 16> Palette) {
  std::mt19937 rng(Seed);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width * Height));
  // Random values 0 to 3 leave few runs to compress, so the unit grows with the area. The same
  // seed repeats the same pixels.
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng() % 4);
  const std::uint32_t colours[4] = {0xFF000000, 0xFFFFFF, 0x0000FF, 0x000000};
  TSubPBitmap b;
  b.x = static_cast<std::uint16_t>(Width > 700 ? 0 : 10);
  b.y = 400;
  b.width = static_cast<std::uint16_t>(Width);
  b.height = static_cast<std::uint16_t>(Height);
  b.stride = Width;
  // The bitmap only points at the colours and pixels, so both must live until Encode returns.
  b.palette = colours;
  b.pixels = pixels.data();
  TSubPEvent e;
  e.start = StartMs;
  e.end = StartMs + 1500;
  e.bitmapCount = 1;
  e.bitmaps = &b;
  TDVDPalette palette;
  palette.LoadColors(Palette);
  TSPUH spu;
  spu.FPalette = &palette;
  const int size = spu.Encode(&e);
  if (size <= 0) throw std::logic_error("the noise unit cannot be encoded: " + spu.LastError().toStdString());
  // Copies the bytes out while the encoder that provides them still exists.
  return {spu.GetData(), spu.GetData() + size};
}

void WriteFileBytes(const std::string& Path, std::span<const std::uint8_t> Bytes) {
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // A stream that failed to open stays failed through the write, so this check also catches a bad
  // path.
  if (!f) throw std::runtime_error("cannot write " + Path);
}

void WriteFileText(const std::string& Path, const std::string& Text) {
  WriteFileBytes(Path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
}

}  // namespace testsupport
