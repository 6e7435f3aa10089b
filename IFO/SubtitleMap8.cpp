#include "SubtitleMap8.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Calls Each(cluster) for every grapheme cluster of Run, so a surrogate pair or a
// letter with its combining marks is drawn as one piece.
template <class F>
void ForEachCluster(const QString& Run, F&& Each) {
  if (Run.isEmpty()) return;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, Run);
  qsizetype start = 0;
  while (start < Run.size()) {
    qsizetype next = finder.toNextBoundary();
    if (next <= start || next > Run.size()) next = Run.size();
    Each(Run.mid(start, next - start));
    start = next;
  }
}

// Walks a tagged line: tags change the factory's stack (never popping its base),
// and each run of characters between tags goes to Run in the style then on top.
template <class F>
void WalkTaggedLine(TSrtTagFactory& Factory, const QString& Line, F&& Run) {
  QStringView rest(Line);
  QString run;
  auto flush = [&] {
    if (!run.isEmpty()) Run(run, Factory.Top());
    run.clear();
  };
  while (!rest.isEmpty()) {
    if (TSrtTag* tag = Factory.NextTag(rest)) {
      flush();
      Factory.ApplyKeepingBase(*tag);
    } else {
      run += Factory.PopChar(rest);
    }
  }
  flush();
}

}  // namespace

TSubtitleMap8::TSubtitleMap8(int Width, TDVDPalette* Palette, int Height, ITextRasterizer* Rasterizer)
    : TSubtitleMap(Palette, Rasterizer),
      FWidth(std::clamp(Width, 0, 0xFFFF)),
      FHeight(std::clamp(Height, 0, 0xFFFF)),
      FPixels(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0) {}

TSubtitleMap8::~TSubtitleMap8() = default;

TTextExtent TSubtitleMap8::GetTextExtent(const QString& Text) {
  return Rasterizer().GetTextExtent(Text, TextStyle(FontStyleBits()));
}

int TSubtitleMap8::ColourIndex(std::uint32_t Colour) const {
  if (Colour == FBackgroundColor) return 0;
  if (Colour == FTextColor) return 2;
  if (Colour == FSecondColor) return 1;
  if (Colour == FOutlineColor) return 3;
  return 1;
}

const TSubPBitmap& TSubtitleMap8::GetSubPBitmap() {
  FSubPColors[0] = FBackgroundColor;
  FSubPColors[1] = FSecondColor;
  FSubPColors[2] = FTextColor;
  FSubPColors[3] = FOutlineColor;
  FBitmap.x = 0;
  FBitmap.y = 2;
  FBitmap.width = static_cast<std::uint16_t>(FWidth);
  FBitmap.height = static_cast<std::uint16_t>(FHeight);
  FBitmap.colours = 4;
  FBitmap.stride = FWidth;
  FBitmap.palette = FSubPColors;
  FBitmap.pixels = FPixels.data();
  return FBitmap;
}

std::uint8_t TSubtitleMap8::GetPixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
  return FPixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(X)];
}

void TSubtitleMap8::SetPixel(int X, int Y, std::uint8_t Value) {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  FPixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(X)] = Value;
}

void TSubtitleMap8::OrMask(const std::vector<std::uint8_t>& Mask, int MaskWidth, int MaskHeight, int X, int Y,
                           std::uint8_t Value) {
  // Cells run past the picture's edges and the first line can start above it.
  const int x0 = std::max(0, -X), x1 = std::min(MaskWidth, FWidth - X);
  const int y0 = std::max(0, -Y), y1 = std::min(MaskHeight, FHeight - Y);
  for (int my = y0; my < y1; ++my) {
    const std::uint8_t* m = Mask.data() + static_cast<std::size_t>(my) * static_cast<std::size_t>(MaskWidth);
    std::uint8_t* p = FPixels.data() + static_cast<std::size_t>(Y + my) * static_cast<std::size_t>(FWidth);
    for (int mx = x0; mx < x1; ++mx)
      if (m[mx]) p[X + mx] |= Value;
  }
}

void TSubtitleMap8::DrawRightToLeftLine(const QString& Text, int Y, int Pitch) {
  const TTextStyle style = TextStyle(FontStyleBits());
  const TTextExtent e = Rasterizer().GetTextExtent(Text, style);
  const int x = (FWidth - e.cx) / 2;
  // Room for overhanging glyphs beyond the advance and below the line.
  const int w = std::min(e.cx + 2 * Pitch, 4 * FWidth + 2 * Pitch), h = std::max(e.cy, Pitch) + Pitch;
  std::vector<std::uint8_t> mask;
  Rasterizer().DrawText(Text, style, true, w, h, mask);
  OrMask(mask, w, h, x, Y, static_cast<std::uint8_t>(ColourIndex(FTextColor)));
}

void TSubtitleMap8::Render() {
  std::ranges::fill(FPixels, std::uint8_t{0});
  if (FWidth == 0 || FHeight == 0) return;
  TSrtTagFactory factory;
  const TSrtTagState base{FontStyleBits(), FTextColor};
  const int pitch = FontPixelSize(FFont) + 4;
  const int lineCount = static_cast<int>(FWrappedLines.size());
  double end = std::nearbyint(FHeight * static_cast<double>(FVerticalPosition) / 100.0);
  if (!std::isfinite(end)) end = FHeight;
  const int y0 = static_cast<int>(std::clamp(end, -1e6, 1e6)) - lineCount * pitch;
  auto tagged = [&](int k) { return k < FLines.size() ? FLines[k] : QString(); };

  if (FRightToLeft) {
    for (int k = 0, y = y0; k < lineCount; ++k, y += pitch) DrawRightToLeftLine(FWrappedLines[k], y, pitch);
    DrawOutline();
    return;
  }

  // Measuring: every character in its own style, tags applied as they come.
  std::vector<int> widths(static_cast<std::size_t>(lineCount), 0);
  int maxCx = 0, maxCy = 0;
  factory.Reset(base);
  for (int k = 0; k < lineCount; ++k) {
    WalkTaggedLine(factory, tagged(k), [&](const QString& run, const TSrtTagState& state) {
      ForEachCluster(run, [&](const QString& cluster) {
        const TTextExtent e = Rasterizer().GetTextExtent(cluster, TextStyle(state.Style));
        widths[static_cast<std::size_t>(k)] += e.cx;
        maxCx = std::max(maxCx, e.cx);
        maxCy = std::max(maxCy, e.cy);
      });
    });
  }

  // A cell of twice the largest character; nothing beyond twice the picture
  // could reach it anyway.
  const int cellW = std::min(2 * maxCx, 2 * FWidth + 2 * pitch);
  const int cellH = std::min(2 * maxCy, 2 * FHeight + 2 * pitch);
  std::vector<std::uint8_t> cell;
  factory.Reset(base);
  for (int k = 0, y = y0; k < lineCount; ++k, y += pitch) {
    const QString line = tagged(k);
    // A line of Hebrew or Arabic is shaped and laid out as one right-to-left
    // run; drawn a character at a time it would come out reversed and unjoined.
    if (FWrappedLines[k].isRightToLeft()) {
      WalkTaggedLine(factory, line, [](const QString&, const TSrtTagState&) {});
      DrawRightToLeftLine(FWrappedLines[k], y, pitch);
      continue;
    }
    int x = std::max(0, (FWidth - widths[static_cast<std::size_t>(k)]) / 2);
    WalkTaggedLine(factory, line, [&](const QString& run, const TSrtTagState& state) {
      const TTextStyle style = TextStyle(state.Style);
      const auto n = static_cast<std::uint8_t>(ColourIndex(state.Color));
      ForEachCluster(run, [&](const QString& cluster) {
        Rasterizer().DrawText(cluster, style, false, cellW, cellH, cell);
        OrMask(cell, cellW, cellH, x, y, n);
        x += Rasterizer().GetTextExtent(cluster, style).cx;
      });
    });
  }
  DrawOutline();
}

void TSubtitleMap8::DrawOutline() {
  const int w = FOutlineWidth;
  if (FColorCount >= 3 || w <= 0) return;
  auto qualifies = [&](std::uint8_t v) { return v == 2 || (v == 1 && FColorCount == 2); };
  const int W = FWidth, H = FHeight;
  auto at = [&](int x, int y) -> std::uint8_t& {
    return FPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)];
  };
  // Four passes in place, so later comparisons see earlier outline pixels
  // (value 3 never qualifies); every write stays inside the picture.
  for (int y = 0; y < H; ++y) {
    for (int x = W - 2; x >= w - 1 && x >= 0; --x)
      if (at(x, y) != at(x + 1, y) && qualifies(at(x, y)))
        for (int i = 1; i <= w && x + i < W; ++i) at(x + i, y) = 3;
    for (int x = 1; x <= W - w && x < W; ++x)
      if (at(x, y) != at(x - 1, y) && qualifies(at(x, y)))
        for (int i = 1; i <= w && x - i >= 0; ++i) at(x - i, y) = 3;
  }
  for (int x = 0; x < W; ++x) {
    for (int y = H - 2; y >= w - 1 && y >= 0; --y)
      if (at(x, y) != at(x, y + 1) && qualifies(at(x, y)))
        for (int i = 1; i <= w && y + i < H; ++i) at(x, y + i) = 3;
    for (int y = 1; y <= H - 1; ++y)
      if (at(x, y) != at(x, y - 1) && qualifies(at(x, y)))
        for (int i = 1; i <= w && y - i >= 0; ++i) at(x, y - i) = 3;
  }
}
