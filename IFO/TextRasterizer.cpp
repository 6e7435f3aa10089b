/*
 * Measures text and turns it into byte masks of 0 and 1 with Qt's painter. Measuring, drawing and
 * the family query all fetch their font from one cache, so a text is drawn with the same font it
 * was measured in. Drawing also reuses one grey picture as scratch space, which is why an object
 * must not be shared between threads.
 */
#include "TextRasterizer.h"

#include "SrtTags.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace {

// Grey levels above this count as drawn; with antialiasing off Qt gives only 0
// and 255, the cut is for safety.
constexpr int kThreshold = 127;

// Name, size and style together identify a font; a field left out of the comparison would make
// different styles share one cache entry.
struct TStyleKey {
  QString name;
  int size;
  std::uint8_t style;
  bool operator<(const TStyleKey& o) const { return std::tie(name, size, style) < std::tie(o.name, o.size, o.style); }
};

struct TCachedFont {
  QFont font;
  QFontMetrics metrics;
  explicit TCachedFont(const QFont& f) : font(f), metrics(f) {}
};

}  // namespace

// Fonts are added on first use and stay until the rasterizer is destroyed. Each sits in its own
// allocation, so a returned reference survives later insertions.
struct TQtTextRasterizer::TCache {
  std::map<TStyleKey, std::unique_ptr<TCachedFont>> fonts;
  QImage cell;

  TCachedFont& Font(const TTextStyle& s) {
    TStyleKey key{s.Name, s.PixelSize, s.Style};
    auto it = fonts.find(key);
    if (it == fonts.end()) {
      QFont f(s.Name);
      f.setPixelSize(std::max(1, s.PixelSize));
      f.setBold(s.Style & SrtStyleBold);
      f.setItalic(s.Style & SrtStyleItalic);
      f.setUnderline(s.Style & SrtStyleUnderline);
      f.setStrikeOut(s.Style & SrtStyleStrikeOut);
      // Index pictures take no blended edge pixels.
      f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
      f.setHintingPreference(QFont::PreferFullHinting);
      it = fonts.emplace(std::move(key), std::make_unique<TCachedFont>(f)).first;
    }
    return *it->second;
  }
};

TQtTextRasterizer::TQtTextRasterizer() : FCache(new TCache) {}
// The delete has to stand here, where TCache is a complete type; the header only declares it.
TQtTextRasterizer::~TQtTextRasterizer() { delete FCache; }

TTextExtent TQtTextRasterizer::GetTextExtent(const QString& Text, const TTextStyle& Style) {
  const QFontMetrics& m = FCache->Font(Style).metrics;
  return {m.horizontalAdvance(Text), m.height()};
}

void TQtTextRasterizer::DrawText(const QString& Text, const TTextStyle& Style, bool RightToLeft, int Width,
                                 int Height, std::vector<std::uint8_t>& Mask) {
  Width = std::max(Width, 0);
  Height = std::max(Height, 0);
  // The mask is sized and zeroed before the early return, so an empty text still yields a full
  // mask of zeros.
  Mask.assign(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height), 0);
  if (Width == 0 || Height == 0 || Text.isEmpty()) return;
  QImage& cell = FCache->cell;
  // Each side grows separately and never shrinks: after 100 x 20, a request for 50 x 40 makes the
  // cell 100 x 40.
  if (cell.width() < Width || cell.height() < Height)
    cell = QImage(std::max(Width, cell.width()), std::max(Height, cell.height()), QImage::Format_Grayscale8);
  // The cell still holds the previous text, or uninitialised memory when just created.
  cell.fill(0);
  const TCachedFont& f = FCache->Font(Style);
  {
    // The painter lives in its own block so that it has finished before the pixels are read.
    QPainter painter(&cell);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(f.font);
    painter.setPen(Qt::white);
    painter.setLayoutDirection(RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // Qt draws from the baseline; the caller places the text by its top-left.
    painter.drawText(QPointF(0, f.metrics.ascent()), Text);
  }
  for (int y = 0; y < Height; ++y) {
    // The cell may be larger than the mask, so its rows are addressed by scan line, while mask
    // rows follow each other every Width bytes.
    const uchar* row = cell.constScanLine(y);
    std::uint8_t* out = Mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Width);
    for (int x = 0; x < Width; ++x) out[x] = row[x] > kThreshold ? 1 : 0;
  }
}

QString TQtTextRasterizer::ResolvedFamily(const TTextStyle& Style) {
  return QFontInfo(FCache->Font(Style).font).family();
}

TQtTextRasterizer& TQtTextRasterizer::ForThisThread() {
  thread_local TQtTextRasterizer rasterizer;
  return rasterizer;
}
