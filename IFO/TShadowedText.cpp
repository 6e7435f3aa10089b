/*
 * Draws one line of text twice into two equal layers, a blurred shadow and the sharp text, and
 * composites them onto a picture. Both public draw calls go through MakeLayers, which takes font,
 * margin and layer size from the layout methods, so callers that use those methods get the same
 * geometry as the drawing. The two layers share one origin: the shift between shadow and text is
 * already inside them, and the draw calls only choose where the pair lands.
 */
#include "TShadowedText.h"

#include "BoxBlur.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

TShadowedText::TShadowedText(QObject* Parent) : QObject(Parent), FFont(new TFont(this)) { FFont->SetSize(16); }

TShadowedText::~TShadowedText() = default;

void TShadowedText::SetFont(TFont* Value) {
  if (Value) FFont->Assign(Value);
}

// The blur can spread by the radius in each pass, so the passes add up. The defaults give 4 + 2 x
// 4 = 12 pixels.
int TShadowedText::Margin() const { return std::abs(FXOffset) + FRadius * FPasses; }

// The floor of 1 matters because Qt rejects a pixel size of 0 or less.
QFont TShadowedText::DrawingFont() const {
  QFont f(FFont->Name());
  // Height is fixed at 96 dpi by the font itself, so the pixel size is the same
  // on every screen and without one.
  f.setPixelSize(std::max(1, std::abs(FFont->Height())));
  const TFontStyles st = FFont->Style();
  f.setBold(st.testFlag(fsBold));
  f.setItalic(st.testFlag(fsItalic));
  f.setUnderline(st.testFlag(fsUnderline));
  f.setStrikeOut(st.testFlag(fsStrikeOut));
  f.setStyleStrategy(FAntiAliasLevel > 0 ? QFont::PreferAntialias : QFont::NoAntialias);
  return f;
}

QSize TShadowedText::TextExtent() const {
  const QFontMetrics fm(DrawingFont());
  return QSize(fm.horizontalAdvance(FText), fm.height());
}

QSize TShadowedText::LayerSize() const {
  const QSize e = TextExtent();
  const int m = Margin();
  // The 10 spare columns lie to the right, since drawing starts at the left margin. A 100 x 20
  // text with margin 12 gives a layer of 134 x 44.
  return QSize(e.width() + 2 * m + 10, e.height() + 2 * m);
}

bool TShadowedText::MakeLayers(TBitmap32& Shadow, TBitmap32& TextLayer) const {
  if (FText.isEmpty()) return false;
  const QSize size = LayerSize();
  Shadow = NewBitmap32(size.width(), size.height());
  TextLayer = NewBitmap32(size.width(), size.height());
  if (Shadow.isNull() || TextLayer.isNull()) return false;
  const QFont font = DrawingFont();
  const int m = Margin();
  // Qt places text on its baseline; the layout counts from the top of the line.
  const int ascent = QFontMetrics(font).ascent();
  auto draw = [&](TBitmap32& Layer, int X, int Y, TColor32 Color) {
    QPainter p(&Layer);
    p.setRenderHint(QPainter::TextAntialiasing, FAntiAliasLevel > 0);
    p.setRenderHint(QPainter::Antialiasing, FAntiAliasLevel > 0);
    p.setFont(font);
    p.setPen(QColor::fromRgba(Color));
    p.drawText(X, Y + ascent, FText);
  };
  draw(Shadow, m, m, FShadowColor);
  // Blurring comes before the strength step, so the clamp below acts on the softened edge.
  BoxBlur(Shadow, FRadius, FPasses);
  for (int y = 0; y < Shadow.height(); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(Shadow.scanLine(y));
    for (int x = 0; x < Shadow.width(); ++x) {
      // Only the alpha byte is scaled. At strength 1.8 an alpha of 100 becomes 180, while 200
      // would give 360 and is held at 255.
      const double a = std::nearbyint(static_cast<double>(line[x] >> 24) * FShadowStrength);
      const auto na = static_cast<std::uint32_t>(std::clamp(a, 0.0, 255.0));
      line[x] = (line[x] & 0x00FFFFFFu) | (na << 24);
    }
  }
  // With the default offsets and margin 12 the shadow starts at (12, 12) and the text at (8, 9),
  // up and to the left of it.
  draw(TextLayer, m + FXOffset, m + FYOffset, Color32(FFont->Color()));
  return true;
}

void TShadowedText::DrawCentered(TBitmap32& Bitmap, int X, int Y) {
  if (Bitmap.isNull()) return;
  TBitmap32 shadow, text;
  if (!MakeLayers(shadow, text)) return;
  const QPoint at(X - shadow.width() / 2, Y - shadow.height() / 2);
  QPainter p(&Bitmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawImage(at, shadow);
  p.drawImage(at, text);
}

void TShadowedText::DrawInWidth(TBitmap32& Bitmap, int X, int Y, int Width) {
  // A caption placed far right gets a width of 0 or less; a negative target
  // rectangle would mirror the text, so nothing is drawn.
  if (Bitmap.isNull() || Width <= 0) return;
  TBitmap32 shadow, text;
  if (!MakeLayers(shadow, text)) return;
  const int m = Margin();
  const int cy = TextExtent().height();
  // Half the line height is rounded up: for a line of 21 and margin 12 the layer's top is at Y -
  // 23.
  const QPoint at(X, Y - (m + (cy + 1) / 2));
  QPainter p(&Bitmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The layer already contains its margins and two more are demanded here: a 134 pixel layer with
  // margin 12 stays unscaled only from a Width of 159. Otherwise just the horizontal size changes.
  if (2 * m + shadow.width() < Width) {
    p.drawImage(at, shadow);
    p.drawImage(at, text);
  } else {
    // The draft resampler: nearest samples, no smoothing.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect target(at, QSize(Width, shadow.height()));
    p.drawImage(target, shadow);
    p.drawImage(target, text);
  }
}
