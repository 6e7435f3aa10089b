#pragma once
// A laid-out text subtitle drawn into a picture of the sub-picture's size whose
// pixels hold the colour indices 0 to 3 (background, second colour, text colour,
// outline), with an outline around the text, handed to the sub-picture encoder.
// Each character is drawn on its own through a small cell, so it can take its
// own style and colour; the cells are ORed into the picture, so a 1 meeting a 2
// gives 3.

#include "SubPicture.h"
#include "SubtitleMap.h"

#include <cstdint>
#include <vector>

class TSubtitleMap8 : public TSubtitleMap {
public:
  // 720 x 572 for PAL, 720 x 476 for NTSC. Rasterizer as for TSubtitleMap.
  TSubtitleMap8(int Width, TDVDPalette* Palette, int Height, ITextRasterizer* Rasterizer = nullptr);
  ~TSubtitleMap8() override;

  TTextExtent GetTextExtent(const QString& Text) override;
  void Render() override;

  // 0 background, 2 text, 1 second colour, 3 outline, else 1. The text colour
  // is tested before the second, which is 0 while unused: black text must keep
  // its index and so its outline.
  int ColourIndex(std::uint32_t Colour) const;

  // The picture at (0, 2) with the four colours; valid until the map is freed.
  const TSubPBitmap& GetSubPBitmap();

  // 0 outside the picture; writes outside it are ignored.
  std::uint8_t GetPixel(int X, int Y) const;
  void SetPixel(int X, int Y, std::uint8_t Value);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

private:
  // ORs Value into the picture where Mask (MaskWidth wide) is set, at (X, Y),
  // clipped to the picture.
  void OrMask(const std::vector<std::uint8_t>& Mask, int MaskWidth, int MaskHeight, int X, int Y,
              std::uint8_t Value);
  void DrawOutline();
  // Draws Text in one piece, right to left, in the text colour, centred on Y's row.
  void DrawRightToLeftLine(const QString& Text, int Y, int Pitch);

  int FWidth, FHeight;
  std::vector<std::uint8_t> FPixels;
  std::uint32_t FSubPColors[4] = {};
  TSubPBitmap FBitmap;
};
