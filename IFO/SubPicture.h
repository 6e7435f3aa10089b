#pragma once
// DVD sub-picture units: run-length coded 2-bit pictures with the control block
// that sets their colours, contrast, display area and start and stop times. Every
// picture shown over the video (text subtitles, menu highlights) becomes one unit;
// its bytes go unchanged into the payload of a sub-picture packet.

#include "BEBytes.h"

#include <QString>

#include <cstdint>
#include <vector>

class TDVDPalette;

// A 4-colour picture and where it sits on the frame.
struct TSubPBitmap {
  std::uint16_t x = 0, y = 0;
  std::uint16_t width = 0, height = 0;
  // Entries of palette; the producers always give 4.
  std::uint16_t colours = 4;
  // Bytes from one line of pixels to the next.
  std::int32_t stride = 0;
  // Entry j is the colour of pixel value j: red in bits 16-23, green 8-15, blue
  // 0-7, and the TRANSPARENCY in the top byte (0 opaque, 255 invisible).
  const std::uint32_t* palette = nullptr;
  // One byte per pixel, values 0 to 3; larger values are coded as 0.
  const std::uint8_t* pixels = nullptr;
};

struct TSubPEvent {
  std::int32_t start = 0;  // milliseconds
  // End <= start: the unit has no stop and stays until the next one replaces it.
  std::int32_t end = 0;
  std::int32_t bitmapCount = 0;
  const TSubPBitmap* bitmaps = nullptr;
  bool forced = false;
  bool PAL = true;  // 25 frames a second, else 30000/1001
};

// One display time in sub-picture delay units (1024/90000 s), from fixed tables:
// the minutes, tens of seconds, seconds and frames are each floored on their own.
// Negative times count as 0.
int MsToSpuDelay(bool IsPal, std::int32_t Milliseconds);

// A unit as a byte block with big-endian access; every access is checked and an
// offset outside the block throws EIfoAssertion.
class TSubPData : public TBigEndianAccess<TSubPData> {
public:
  // Data (Size bytes) is referenced, not owned; it must outlive this object or
  // be replaced by SetSize first.
  explicit TSubPData(std::uint8_t* Data = nullptr, int Size = 0);
  virtual ~TSubPData() = default;
  TSubPData(const TSubPData&) = delete;
  TSubPData& operator=(const TSubPData&) = delete;

  // Owned data keeps its contents and the new bytes are zero; referenced data is
  // replaced by a fresh zeroed block. The data is owned afterwards. False, with
  // the old block and size kept, when the size is negative or memory runs out.
  bool SetSize(int NewSize);

  const std::uint8_t* GetData() const { return FData; }
  int GetSize() const { return FSize; }

  std::uint16_t GetWord(int Offset) const { return GetBE16(Offset); }
  void SetWord(int Offset, std::uint16_t Value) { SetBE16(Offset, Value); }
  using TBigEndianAccess<TSubPData>::SetByte;

  // SPDSZ, the unit's size, at offset 0.
  void SetSpuSize(std::uint16_t Size) { SetWord(0, Size); }
  // SP_DCSQTA, the offset of the first display control sequence, at offset 2.
  std::uint16_t GetControlOffset() const { return GetWord(2); }

  std::span<std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count);
  std::span<const std::uint8_t> Bytes(std::int64_t Offset, std::int64_t Count) const;

private:
  void Check(std::int64_t Offset, std::int64_t Count) const;

  std::uint8_t* FData = nullptr;
  int FSize = 0;
  std::vector<std::uint8_t> FOwned;
  bool FIsOwned = false;
};

// Builds a whole unit from a sub-picture event.
class TSPUH : public TSubPData {
public:
  // The largest unit a player's sub-picture buffer holds.
  static constexpr int MaxUnitSize = 53220;
  static constexpr int MaxFrameWidth = 720;
  static constexpr int MaxFrameHeight = 576;
  // A coded line never exceeds 1440 bits.
  static constexpr int MaxLineBits = 1440;

  explicit TSPUH(std::uint8_t* Data = nullptr, int Size = 0) : TSubPData(Data, Size) {}

  // The unit's size, or 0 for a nil event and for an event no player could show:
  // no bitmap, a bitmap without pixels or reaching outside 720 x 576, or a unit
  // over MaxUnitSize. LastError then says why, for the caller's log; the old
  // data stays as it was.
  int Encode(const TSubPEvent* Event);

  // The run-length data of one bitmap, the even lines (top field) first, then the
  // odd ones; TopSize is the top field's size. Sets FColors from the bitmap's palette.
  std::vector<std::uint8_t> EncodeBitmap(const TSubPBitmap& Bitmap, int& TopSize);

  const QString& LastError() const { return FLastError; }

  std::int64_t FPTS = 0;      // start x 90
  std::int32_t FDuration = 0; // end - start, milliseconds
  // The menu builder's page, carried for the multiplexer; never read here.
  void* FTag = nullptr;
  // Set by the caller before encoding; not owned.
  const TDVDPalette* FPalette = nullptr;
  // The palette indices of pixel values 0 to 3.
  std::uint16_t FColors[4] = {};

private:
  class TBitWriter;
  // Codes one line of Width pixels at the writer's byte-aligned position.
  static void EncodeLine(TBitWriter& Writer, const std::uint8_t* Pixels, int Width);

  QString FLastError;
};
