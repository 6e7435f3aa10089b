/*
 * Encodes a subtitle event's bitmaps into one DVD sub-picture unit. Encode checks the event,
 * run-length codes each bitmap with its even lines before its odd ones, adds up the exact size and
 * only then writes. The unit holds a size word, a control offset, the coded pixels, a display
 * sequence and, for a positive duration, a stop sequence. EncodeBitmap leaves the colour indexes
 * in FColors, which Encode reads after the first bitmap. Refused input returns 0 with FLastError
 * set, while broken internal sums throw EIfoAssertion.
 */
#include "SubPicture.h"

#include "DelphiFormat.h"
#include "U_DVDPalette.h"
#include "U_IfoErrors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

namespace {

// Delay units of tens of seconds, seconds and frames, each floored on its own:
// a unit is 1024/90000 s, so n x 878.90625, n x 87.890625 and n x 40 ms (PAL) or
// n x 1001/30 ms (NTSC) in units.
template <std::size_t N>
constexpr std::array<int, N> FlooredSteps(double Step) {
  std::array<int, N> t{};
  // The cast drops the fraction: three seconds are 263.67 units and are stored as 263.
  for (std::size_t n = 0; n < N; ++n) t[n] = static_cast<int>(static_cast<double>(n) * Step);
  return t;
}
constexpr auto kTens = FlooredSteps<6>(878.90625);
constexpr auto kSeconds = FlooredSteps<10>(87.890625);
constexpr auto kPalFrames = FlooredSteps<25>(3.515625);
constexpr auto kNtscFrames = FlooredSteps<30>(2.9296875);
// 60 x 90000 / 1024 is 5273.4, floored like the tables.
constexpr int kUnitsPerMinute = 5273;

// Display control commands.
constexpr std::uint8_t kForcedStart = 0x00, kStart = 0x01, kStop = 0x02, kSetColor = 0x03, kSetContrast = 0x04,
                       kSetArea = 0x05, kSetFieldOffsets = 0x06, kEndOfCommands = 0xFF;
// Delay, next-sequence offset, start command, SET_COLOR and SET_CONTR with their
// words, and the end of commands; each bitmap adds SET_DAREA and SET_DSPXA.
constexpr int kFirstSequenceFixed = 12, kFirstSequencePerBitmap = 12;
// Delay and next-sequence offset of two bytes each, then the stop command and the end of commands.
constexpr int kStopSequenceSize = 6;

}  // namespace

// Splits the time into minutes, tens of seconds, seconds and whole frames and adds their floored
// steps. For PAL, 83450 ms is 1 minute, 2 tens, 3 seconds and 11 frames: 5273 + 1757 + 263 + 38 =
// 7331.
int MsToSpuDelay(bool IsPal, std::int32_t Milliseconds) {
  if (Milliseconds <= 0) return 0;
  const int minutes = Milliseconds / 60000;
  int rest = Milliseconds % 60000;
  const int tens = rest / 10000;
  rest %= 10000;
  const int seconds = rest / 1000;
  rest %= 1000;
  // The rest is at most 999 ms, which gives frame 24 for PAL and 29 for NTSC, the last entries of
  // the tables.
  const int frame = IsPal ? kPalFrames[static_cast<std::size_t>(rest / 40)]
                          : kNtscFrames[static_cast<std::size_t>(rest * 30 / 1001)];
  return minutes * kUnitsPerMinute + kTens[static_cast<std::size_t>(tens)] +
         kSeconds[static_cast<std::size_t>(seconds)] + frame;
}

// ---------------------------------------------------------------------------
// TSubPData

TSubPData::TSubPData(std::uint8_t* Data, int Size) : FData(Data), FSize(Data ? std::max(Size, 0) : 0) {}

// A buffer that is already owned keeps its bytes and grows with zeros; a borrowed one is replaced
// by a zeroed buffer without copying its content. When memory runs out the old data and size stay
// as they were.
bool TSubPData::SetSize(int NewSize) {
  if (NewSize < 0) return false;
  try {
    if (FIsOwned) {
      FOwned.resize(static_cast<std::size_t>(NewSize), 0);
    } else {
      std::vector<std::uint8_t> fresh(static_cast<std::size_t>(NewSize), 0);
      FOwned.swap(fresh);
      FIsOwned = true;
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // Resizing can move the storage, so FData is taken anew, and spans handed out earlier must not
  // be used any more.
  FData = FOwned.data();
  FSize = NewSize;
  return true;
}

void TSubPData::Check(std::int64_t Offset, std::int64_t Count) const {
  if (!BigEndianRangeFits(FSize, Offset, Count))
    throw EIfoAssertion(
        Fmt(QStringLiteral("Sub-picture unit of %d bytes: %d bytes at offset %d"), FSize, Count, Offset));
}

std::span<std::uint8_t> TSubPData::Bytes(std::int64_t Offset, std::int64_t Count) {
  // Checked before the pointer is formed, so a bad range throws instead of giving a span outside
  // the unit.
  Check(Offset, Count);
  return {FData + Offset, static_cast<std::size_t>(Count)};
}

std::span<const std::uint8_t> TSubPData::Bytes(std::int64_t Offset, std::int64_t Count) const {
  Check(Offset, Count);
  return {FData + Offset, static_cast<std::size_t>(Count)};
}

// ---------------------------------------------------------------------------
// TSPUH

// Writes 2-bit units, most significant first, into a block that is large enough
// for the worst case (180 bytes a line), so no write is ever cut short.
class TSPUH::TBitWriter {
public:
  explicit TBitWriter(std::vector<std::uint8_t>& Block) : FBlock(Block) {}

  void Put(unsigned Value, int Bits) {
    for (int i = Bits - 1; i >= 0; --i) {
      const std::size_t byte = FBits >> 3;
      if (byte >= FBlock.size())
        throw EIfoAssertion(Fmt(QStringLiteral("Sub-picture line buffer of %d bytes overrun"),
                                static_cast<int>(FBlock.size())));
      // Only one bits are written, so the block must be zeroed beforehand.
      if ((Value >> i) & 1u) FBlock[byte] |= static_cast<std::uint8_t>(0x80u >> (FBits & 7));
      ++FBits;
    }
  }
  // 12 bits become 16, while 16 stay 16; the skipped bits remain zero.
  void AlignToByte() { FBits = (FBits + 7) & ~std::size_t{7}; }
  std::size_t Bits() const { return FBits; }
  int Bytes() const { return static_cast<int>((FBits + 7) >> 3); }

private:
  std::vector<std::uint8_t>& FBlock;
  std::size_t FBits = 0;
};

void TSPUH::EncodeLine(TBitWriter& Writer, const std::uint8_t* Pixels, int Width) {
  // A unit has four pixel values, so anything above 3 is coded as 0.
  auto coded = [&](int x) { return Pixels[x] > 3 ? 0u : static_cast<unsigned>(Pixels[x]); };
  const std::size_t lineStart = Writer.Bits();
  int x = 0;
  while (x < Width) {
    const int used = static_cast<int>(Writer.Bits() - lineStart);
    const unsigned v = coded(x);
    int run = 1;
    while (x + run < Width && coded(x + run) == v) ++run;
    // A long run to the line's end is one fill code, and always fits: every
    // earlier code left at least 16 bits of the budget.
    if (run >= 64 && x + run == Width) {
      // A 16-bit code with a run count of 0 means "to the end of the line", so only the value is
      // written.
      Writer.Put(v, 16);
      x = Width;
      break;
    }
    // The longest code has eight bits for the count: a run of 300 inside a line becomes 255 and
    // then 45.
    run = std::min(run, 255);
    // The shortest code that holds the run; leading zeros tell a reader its length. Three pixels
    // of value 2 are 1110 in 4 bits, ten pixels of value 1 are 0x29 in 8 bits.
    const int bits = run < 4 ? 4 : run < 16 ? 8 : run < 64 ? 12 : 16;
    // The last code must leave room for the closing fill within 1440 bits.
    if (used >= 1424 || used > MaxLineBits - 16 - bits) {
      // For a 720-pixel line whose value changes at every pixel, 356 codes of 4 bits use 1424
      // bits, and this fill brings the line to exactly 1440.
      Writer.Put(0, 16);  // the rest of the line shows value 0
      break;
    }
    Writer.Put(static_cast<unsigned>(run) << 2 | v, bits);
    x += run;
  }
  // Every line starts on a byte boundary. The budget is a multiple of 8, so the alignment cannot
  // push a line beyond it.
  Writer.AlignToByte();
  const int lineBits = static_cast<int>(Writer.Bits() - lineStart);
  if (lineBits > MaxLineBits)
    throw EIfoAssertion(Fmt(QStringLiteral("Sub-picture line of %d bits exceeds %d bits"), lineBits, MaxLineBits));
}

std::vector<std::uint8_t> TSPUH::EncodeBitmap(const TSubPBitmap& Bitmap, int& TopSize) {
  // Replaces the FColors of the bitmap before, so a caller must read them before encoding the next
  // one.
  for (std::size_t j = 0; j < 4; ++j)
    FColors[j] = static_cast<std::uint16_t>(FPalette ? FPalette->Nearest(Bitmap.palette[j]) : 0);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(Bitmap.height) * (MaxLineBits / 8) + 4, 0);
  TBitWriter writer(block);
  auto line = [&](int y) {
    EncodeLine(writer, Bitmap.pixels + static_cast<std::ptrdiff_t>(y) * Bitmap.stride, Bitmap.width);
  };
  // The two fields are stored one after the other, even lines first. TopSize is therefore also the
  // distance from the bitmap's start to its odd lines; for a picture one line high it is the whole
  // size.
  for (int y = 0; y < Bitmap.height; y += 2) line(y);
  TopSize = writer.Bytes();
  for (int y = 1; y < Bitmap.height; y += 2) line(y);
  block.resize(static_cast<std::size_t>(writer.Bytes()));
  return block;
}

int TSPUH::Encode(const TSubPEvent* Event) {
  FLastError.clear();
  if (!Event) return 0;
  auto refuse = [&](const QString& Why) {
    FLastError = Why;
    return 0;
  };
  if (Event->bitmapCount < 1 || !Event->bitmaps)
    return refuse(Fmt(QStringLiteral("Sub-picture event at %d ms has no picture"), Event->start));
  for (int i = 0; i < Event->bitmapCount; ++i) {
    const TSubPBitmap& b = Event->bitmaps[i];
    if (b.width == 0 || b.height == 0 || !b.pixels || !b.palette || b.colours < 4 || b.stride < b.width)
      return refuse(Fmt(QStringLiteral("Sub-picture event at %d ms: picture %d has no pixels"), Event->start, i));
    if (b.x + b.width > MaxFrameWidth || b.y + b.height > MaxFrameHeight)
      return refuse(Fmt(QStringLiteral("Sub-picture event at %d ms: picture %d (%d x %d at %d, %d) reaches outside "
                                       "%d x %d"),
                        Event->start, i, b.width, b.height, b.x, b.y, MaxFrameWidth, MaxFrameHeight));
  }

  FPTS = static_cast<std::int64_t>(Event->start) * 90;
  // Subtracted in 64 bits, since two 32-bit times can differ by more than 32 bits hold.
  const std::int64_t duration = static_cast<std::int64_t>(Event->end) - Event->start;
  FDuration = static_cast<std::int32_t>(std::clamp<std::int64_t>(duration, INT32_MIN, INT32_MAX));
  // Without a positive duration no stop sequence is written and the unit itself sets no end to its
  // display.
  const bool hasStop = duration > 0;

  std::vector<std::vector<std::uint8_t>> coded(static_cast<std::size_t>(Event->bitmapCount));
  std::vector<int> topSizes(coded.size());
  std::uint16_t colourWord = 0, contrastWord = 0;
  std::int64_t rleSize = 0;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    coded[i] = EncodeBitmap(Event->bitmaps[i], topSizes[i]);
    rleSize += static_cast<std::int64_t>(coded[i].size());
    // The unit has one colour and one contrast command, so the first bitmap's palette serves all
    // of them.
    if (i == 0) {
      const std::uint32_t* palette = Event->bitmaps[0].palette;
      for (unsigned j = 0; j < 4; ++j) {
        colourWord |= static_cast<std::uint16_t>((FColors[j] & 15u) << (4 * j));
        // Pixel value j takes the nibble j counted from the lowest. The contrast is the inverted
        // top byte cut to four bits: 0x00 gives 15, 0x80 gives 7 and 0xFF gives 0.
        contrastWord |= static_cast<std::uint16_t>(((255u - (palette[j] >> 24)) >> 4) << (4 * j));
      }
    }
  }

  const std::int64_t control = 4 + rleSize;
  std::int64_t size = control + kFirstSequenceFixed + kFirstSequencePerBitmap * static_cast<std::int64_t>(coded.size()) +
                      (hasStop ? kStopSequenceSize : 0);
  // Units have an even size. One bitmap of 1001 coded bytes with a stop needs 4 + 1001 + 12 + 12 +
  // 6 = 1035 bytes, rounded up to 1036.
  size += size & 1;
  if (size > MaxUnitSize)
    return refuse(Fmt(QStringLiteral("Sub-picture event at %d ms needs %d bytes, more than the %d a player holds"),
                      Event->start, size, MaxUnitSize));
  if (!SetSize(static_cast<int>(size)))
    return refuse(Fmt(QStringLiteral("Sub-picture event at %d ms: no memory for %d bytes"), Event->start, size));
  // SetSize keeps the old bytes of an owned buffer, so a second Encode would otherwise start on
  // the previous unit.
  std::ranges::fill(Bytes(0, size), std::uint8_t{0});

  SetSpuSize(static_cast<std::uint16_t>(size));
  SetWord(2, static_cast<std::uint16_t>(control));
  int pos = 4;
  std::vector<int> topOffsets(coded.size());
  for (std::size_t i = 0; i < coded.size(); ++i) {
    topOffsets[i] = pos;
    if (!coded[i].empty()) std::copy(coded[i].begin(), coded[i].end(), Bytes(pos, std::ssize(coded[i])).begin());
    pos += static_cast<int>(coded[i].size());
  }
  if (GetControlOffset() != pos)
    throw EIfoAssertion(Fmt(QStringLiteral("Sub-picture control data at %d, expected at %d"), pos,
                            static_cast<int>(GetControlOffset())));

  const int stopOffset = pos + kFirstSequenceFixed + kFirstSequencePerBitmap * static_cast<int>(coded.size());
  auto byte = [&](int value) { SetByte(pos++, static_cast<std::uint8_t>(value)); };
  auto word = [&](int value) {
    SetWord(pos, static_cast<std::uint16_t>(value));
    pos += 2;
  };
  const int first = pos;
  word(0);
  // Points at the stop sequence, or at this sequence itself when it is the last.
  word(hasStop ? stopOffset : first);
  byte(Event->forced ? kForcedStart : kStart);
  byte(kSetColor);
  word(colourWord);
  byte(kSetContrast);
  word(contrastWord);
  for (std::size_t i = 0; i < coded.size(); ++i) {
    const TSubPBitmap& b = Event->bitmaps[i];
    // The area's right and bottom edges are inclusive: x 100 with a width of 520 ends at 619.
    const int x1 = b.x + b.width - 1, y1 = b.y + b.height - 1;
    byte(kSetArea);
    // Two 12-bit coordinates share three bytes: 100 (0x064) and 619 (0x26B) become 06 42 6B. The
    // vertical pair is packed the same way.
    byte(b.x >> 4);
    byte((b.x & 15) << 4 | ((x1 >> 8) & 15));
    byte(x1 & 255);
    byte(b.y >> 4);
    byte((b.y & 15) << 4 | ((y1 >> 8) & 15));
    byte(y1 & 255);
    byte(kSetFieldOffsets);
    // Both offsets count from the start of the unit, not of the bitmap.
    word(topOffsets[i]);
    word(topOffsets[i] + topSizes[i]);
  }
  byte(kEndOfCommands);
  // For PAL, 2500 ms give 217 units, plus one 218. A cue of 10 ms would give 1 and is raised to 3,
  // and 65535 units are about 745 seconds.
  if (hasStop) {
    // Clamped, so a cue longer than 16 bits of delay stops at the longest time
    // a unit can say instead of wrapping round to a few frames.
    const int delay = std::clamp(MsToSpuDelay(Event->PAL, FDuration) + 1, Event->PAL ? 3 : 2, 65535);
    word(delay);
    // Naming its own offset marks this as the last sequence.
    word(stopOffset);
    byte(kStop);
    byte(kEndOfCommands);
  }
  // Fills the byte that rounding the size up to even has added; without it the check below would
  // throw.
  if (pos & 1) byte(0xFF);
  if (pos != size)
    throw EIfoAssertion(Fmt(QStringLiteral("Sub-picture unit written with %d bytes, computed %d"), pos, size));
  return static_cast<int>(size);
}
