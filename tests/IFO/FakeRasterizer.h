#pragma once
// A rasterizer of boxes, so layout and drawing are tested without font pixels.
// Every call of DrawText draws one box: as wide as the text's advance less 2
// pixels (so neighbours stay apart), and italic boxes overhang their advance by
// 4 pixels (so neighbours overlap, as slanted glyphs do); as high as the pixel size.

#include "SrtTags.h"
#include "TextRasterizer.h"

#include <optional>
#include <vector>

struct TFakeDraw {
  QString text;
  std::uint8_t style;
  bool rightToLeft;
};

class TFakeRasterizer : public ITextRasterizer {
public:
  // Advance of one UTF-16 unit per style.
  static int UnitWidth(std::uint8_t Style) {
    return (Style & SrtStyleBold) ? 14 : (Style & SrtStyleItalic) ? 12 : 10;
  }

  TTextExtent GetTextExtent(const QString& Text, const TTextStyle& Style) override {
    measured.push_back(Style);
    if (fixedWidth) return {*fixedWidth, Style.PixelSize};
    return {UnitWidth(Style.Style) * static_cast<int>(Text.size()), Style.PixelSize};
  }

  void DrawText(const QString& Text, const TTextStyle& Style, bool RightToLeft, int Width, int Height,
                std::vector<std::uint8_t>& Mask) override {
    draws.push_back({Text, Style.Style, RightToLeft});
    Mask.assign(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height), 0);
    const int advance = GetTextExtent(Text, Style).cx;
    const int w = (Style.Style & SrtStyleItalic) ? advance + 4 : advance - 2;
    for (int y = 0; y < std::min(Style.PixelSize, Height); ++y)
      for (int x = 0; x < std::min(w, Width); ++x) Mask[static_cast<std::size_t>(y * Width + x)] = 1;
  }

  std::optional<int> fixedWidth;
  std::vector<TTextStyle> measured;
  std::vector<TFakeDraw> draws;
};
