#pragma once
// One text subtitle laid out for a 4-colour sub-picture: its lines with their
// inline tags, the font, the four colours a sub-picture can show and the layout
// settings. It registers the colours in the title set's palette, counts the text
// colours the tags use, wraps long lines while keeping the tags, and leaves the
// drawing to a descendant.

#include "Graphics.h"
#include "SrtTags.h"
#include "TextRasterizer.h"

#include <QStringList>

#include <cstdint>
#include <memory>

class TDVDPalette;

class TSubtitleMap {
public:
  // Palette is not owned; it must outlive the map. Rasterizer (not owned)
  // measures text; null means the calling thread's Qt rasterizer.
  explicit TSubtitleMap(TDVDPalette* Palette, ITextRasterizer* Rasterizer = nullptr);
  virtual ~TSubtitleMap();
  TSubtitleMap(const TSubtitleMap&) = delete;
  TSubtitleMap& operator=(const TSubtitleMap&) = delete;

  // The extent of Text in the map's font; the base measures nothing.
  virtual TTextExtent GetTextExtent(const QString& Text);
  // The colour census: how many text colours the tags use, and which.
  virtual void UpdateColors();
  virtual void Render() {}

  // Colours as they stand: red in bits 16-23, green 8-15, blue 0-7, and the top
  // byte marking transparency.
  void SetBackgroundColor(std::uint32_t Value);
  void SetSecondColor(std::uint32_t Value);
  void SetMainColor(std::uint32_t Value);
  void SetThirdColor(std::uint32_t Value);
  // A TColor ($00BBGGRR or a system colour), resolved and turned into the layout above.
  void SetTextColor(TColor Value);
  void SetOutlineColor(TColor Value);
  void SetLines(const QStringList& Lines);

  // Registers the colours, counts them, wraps and draws, when anything changed.
  void Update();
  void WrapLines();
  // Cuts every line longer than N characters (N below 1 counts as 1) at a break
  // near an even share of its length.
  static void SplitLongLines(QStringList& Lines, int N);

  const QStringList& Lines() const { return FLines; }
  const QStringList& WrappedLines() const { return FWrappedLines; }
  int ColorCount() const { return FColorCount; }
  std::uint32_t BackgroundColor() const { return FBackgroundColor; }
  std::uint32_t SecondColor() const { return FSecondColor; }
  std::uint32_t TextColor() const { return FTextColor; }
  std::uint32_t OutlineColor() const { return FOutlineColor; }

  // Set directly by the owner.
  int FCharsPerLine = 0;  // 0: derived from the font
  std::uint8_t FOutlineWidth = 1;
  bool FRightToLeft = false;
  float FVerticalPosition = 90.0f;  // percent of the height where the text block ends
  // The working font; the owner copies its own in with Assign.
  TFont FFont;

protected:
  // The rasterizer style of FFont with Style in place of its own.
  TTextStyle TextStyle(std::uint8_t Style) const;
  std::uint8_t FontStyleBits() const;

  ITextRasterizer& Rasterizer() const { return *FRasterizer; }

  std::uint32_t FBackgroundColor = 0;
  std::uint32_t FOutlineColor = 0;
  std::uint32_t FSecondColor = 0;
  std::uint32_t FTextColor = 0;
  TDVDPalette* FPalette;
  int FColorCount = 1;
  QStringList FLines;
  QStringList FWrappedLines;
  bool FDirty = true;

private:
  ITextRasterizer* FRasterizer;
};

// The census of text colours: up to three distinct tag colours, the caller's
// Default first when any character stands outside every colour tag. Gives the
// count (1 to 3) and the colours in c.
int GetTextColors(const QStringList& Lines, std::uint32_t Default, std::uint32_t (&c)[3]);

// A characters-per-line limit for a font: 3300 divided by the width of "none",
// or 60 when that width is below 1 pixel.
int GetMaxCharsPerLine(const TFont& Font, ITextRasterizer* Rasterizer = nullptr);
int GetMaxCharsPerLineEx(const QString& FontName, int Size, bool Bold, bool Italic,
                         ITextRasterizer* Rasterizer = nullptr);

// The em height of a font in pixels at 96 dpi, taken positive, at most 2048.
int FontPixelSize(const TFont& Font);
// The rasterizer style of a font in pixels at 96 dpi.
TTextStyle TextStyleOf(const TFont& Font);
