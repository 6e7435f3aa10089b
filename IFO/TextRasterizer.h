#pragma once
// Text measured and drawn as two-valued masks, for pictures whose pixels are
// palette indices: a pixel is either set by the text or not, never blended. The
// subtitle renderer draws through this interface, so its layout can be tested
// with a rasterizer of plain boxes.

#include <QString>

#include <cstdint>
#include <vector>

struct TTextStyle {
  QString Name;
  // The em height in pixels.
  int PixelSize = 0;
  // SrtStyleBold, SrtStyleItalic, SrtStyleUnderline and SrtStyleStrikeOut.
  std::uint8_t Style = 0;

  friend bool operator==(const TTextStyle&, const TTextStyle&) = default;
};

struct TTextExtent {
  int cx = 0, cy = 0;
};

class ITextRasterizer {
public:
  virtual ~ITextRasterizer() = default;

  // The advance and the line height of Text in Style.
  virtual TTextExtent GetTextExtent(const QString& Text, const TTextStyle& Style) = 0;
  // Mask becomes Width x Height bytes, 1 where Text drawn in Style from the top-left
  // corner sets a pixel and 0 elsewhere. RightToLeft lays the text out right to
  // left, shaped as one run.
  virtual void DrawText(const QString& Text, const TTextStyle& Style, bool RightToLeft, int Width, int Height,
                        std::vector<std::uint8_t>& Mask) = 0;
};

// The rasterizer on Qt's text engine: fonts found by name through fontconfig, no
// antialiasing, drawn on a grey-level picture and cut at half brightness. It
// needs a QGuiApplication but not the GUI thread. One object serves one thread.
class TQtTextRasterizer : public ITextRasterizer {
public:
  TQtTextRasterizer();
  ~TQtTextRasterizer() override;

  TTextExtent GetTextExtent(const QString& Text, const TTextStyle& Style) override;
  void DrawText(const QString& Text, const TTextStyle& Style, bool RightToLeft, int Width, int Height,
                std::vector<std::uint8_t>& Mask) override;

  // The family the font database gives for Style (tests check that the
  // metric-compatible faces are installed).
  QString ResolvedFamily(const TTextStyle& Style);

  // The calling thread's own rasterizer, kept for the thread's life so fonts
  // stay cached from one subtitle to the next.
  static TQtTextRasterizer& ForThisThread();

private:
  struct TCache;
  TCache* FCache;
};
