#include "G32_ProgressBar.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace {

// Rectangles as the drawing steps think of them: right and bottom exclusive.
struct TRectI {
  int Left, Top, Right, Bottom;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

QRgb Opaque(const QColor& c) { return qRgb(c.red(), c.green(), c.blue()); }

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Raises red, green and blue by Amount (a negative amount darkens), clamped.
QRgb Lighten(QRgb c, int Amount) {
  return qRgb(Clamp255(qRed(c) + Amount), Clamp255(qGreen(c) + Amount), Clamp255(qBlue(c) + Amount));
}

// Every pixel operation checks the image bounds, so no rectangle can write past it.
class TPixels {
public:
  explicit TPixels(QImage& Image) : FImage(Image) {}
  void Set(int x, int y, QRgb c) {
    if (x >= 0 && y >= 0 && x < FImage.width() && y < FImage.height())
      reinterpret_cast<QRgb*>(FImage.scanLine(y))[x] = c;
  }
  // Source-over of an opaque-destination pixel with c at Alpha.
  void Blend(int x, int y, QRgb c, int Alpha) {
    if (x < 0 || y < 0 || x >= FImage.width() || y >= FImage.height()) return;
    QRgb& d = reinterpret_cast<QRgb*>(FImage.scanLine(y))[x];
    auto mix = [Alpha](int s, int t) { return (s * Alpha + t * (255 - Alpha) + 127) / 255; };
    d = qRgb(mix(qRed(c), qRed(d)), mix(qGreen(c), qGreen(d)), mix(qBlue(c), qBlue(d)));
  }
  // Both ends included.
  void HLine(int x1, int y, int x2, QRgb c) {
    for (int x = x1; x <= x2; ++x) Set(x, y, c);
  }
  void VLine(int x, int y1, int y2, QRgb c) {
    for (int y = y1; y <= y2; ++y) Set(x, y, c);
  }
  void Fill(const TRectI& r, QRgb c) {
    for (int y = r.Top; y < r.Bottom; ++y) HLine(r.Left, y, r.Right - 1, c);
  }
  void Frame(const TRectI& r, QRgb c) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    HLine(r.Left, r.Top, r.Right - 1, c);
    HLine(r.Left, r.Bottom - 1, r.Right - 1, c);
    VLine(r.Left, r.Top, r.Bottom - 1, c);
    VLine(r.Right - 1, r.Top, r.Bottom - 1, c);
  }
  // A raised edge: half-transparent white on the top and left, half-transparent
  // black on the bottom and right.
  void Raise(const TRectI& r) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    constexpr int kAlpha = 128;
    const QRgb light = qRgb(255, 255, 255), dark = qRgb(0, 0, 0);
    for (int x = r.Left; x < r.Right; ++x) Blend(x, r.Top, light, kAlpha);
    for (int y = r.Top + 1; y < r.Bottom; ++y) Blend(r.Left, y, light, kAlpha);
    if (r.Height() > 1)
      for (int x = r.Left + 1; x < r.Right; ++x) Blend(x, r.Bottom - 1, dark, kAlpha);
    if (r.Width() > 1)
      for (int y = r.Top + 1; y < r.Bottom - 1; ++y) Blend(r.Right - 1, y, dark, kAlpha);
  }

private:
  QImage& FImage;
};

}  // namespace

TG32_ProgressBar::TG32_ProgressBar(QWidget* Parent) : QWidget(Parent) {
  resize(150, 16);
}

void TG32_ProgressBar::Invalidate() {
  FBufferValid = false;
  update();
}

void TG32_ProgressBar::SetMin(int Value) {
  FMin = Value;
  Invalidate();
}

void TG32_ProgressBar::SetMax(int Value) {
  FMax = Value;
  Invalidate();
}

void TG32_ProgressBar::SetPosition(int Value) {
  if (Value == FPosition) return;
  FPosition = Value;
  Invalidate();
}

QColor TG32_ProgressBar::GetBackColor() const {
  return FBackColor.isValid() ? FBackColor : palette().color(QPalette::Dark);
}

void TG32_ProgressBar::SetBackColor(const QColor& Value) {
  FBackColor = Value;
  Invalidate();
}

void TG32_ProgressBar::SetContrast(int Value) {
  FContrast = Value;
  Invalidate();
}

void TG32_ProgressBar::SetFramed(bool Value) {
  FFramed = Value;
  Invalidate();
}

QColor TG32_ProgressBar::GetColor() const {
  return FColor.isValid() ? FColor : palette().color(QPalette::Highlight);
}

void TG32_ProgressBar::SetColor(const QColor& Value) {
  FColor = Value;
  Invalidate();
}

QColor TG32_ProgressBar::FrameColor() const { return palette().color(QPalette::Shadow); }

void TG32_ProgressBar::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::PaletteChange || Event->type() == QEvent::StyleChange) Invalidate();
  QWidget::changeEvent(Event);
}

void TG32_ProgressBar::paintEvent(QPaintEvent*) {
  if (FBuffer.size() != size()) {
    FBuffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    FBufferValid = false;
  }
  if (!FBufferValid && !FBuffer.isNull()) {
    DoPaintBuffer(FBuffer);
    FBufferValid = true;
  }
  QPainter p(this);
  p.drawImage(0, 0, FBuffer);
}

void TG32_ProgressBar::DoPaintBuffer(QImage& Buffer) {
  Buffer.fill(Qt::transparent);
  const int frame = FFramed ? 1 : 0;
  // Nothing fits inside the frame: nothing is drawn.
  if (Buffer.width() <= 2 * frame || Buffer.height() <= 2 * frame) return;

  TPixels px(Buffer);
  const QRgb frameColor = Opaque(FrameColor());
  TRectI r{0, 0, Buffer.width(), Buffer.height()};

  // Background: a recessed field, darker along its top and left.
  if (FFramed) {
    px.Frame(r, frameColor);
    r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  }
  const QRgb back = Opaque(GetBackColor());
  px.Fill(r, back);
  const TRectI edges{r.Left, r.Top, r.Right - 1, r.Bottom - 1};  // right and bottom now inclusive
  const QRgb shade = Lighten(back, -32);
  px.HLine(edges.Left, edges.Top, edges.Right, shade);
  px.VLine(edges.Left, edges.Top + 1, edges.Bottom, shade);
  if (!FFramed) {
    const QRgb light = Lighten(shade, 64);
    px.HLine(edges.Left, edges.Bottom, edges.Right, light);
    px.VLine(edges.Right, edges.Top + 1, edges.Bottom, light);
  }

  // The bar, from the inside of the frame; 64 bits so that wide ranges cannot overflow.
  TRectI bar{frame, frame, Buffer.width() - frame, Buffer.height() - frame};
  if (!(FMin < FPosition && FMin < FMax)) return;
  const std::int64_t fullWidth = bar.Width();
  const std::int64_t filled = (static_cast<std::int64_t>(FPosition) - FMin) * fullWidth /
                              (static_cast<std::int64_t>(FMax) - FMin);
  bar.Right = bar.Left + static_cast<int>(std::min(filled, fullWidth));
  if (bar.Width() <= 0) return;

  const QRgb color = Opaque(GetColor());
  if (FContrast == 0) {
    px.Fill(bar, color);
  } else {
    const int middle = (bar.Top + bar.Bottom) / 2;
    const int height = bar.Height();
    for (int y = bar.Top; y < bar.Bottom; ++y) {
      // Integer division truncates toward zero, as the shading expects below the middle.
      const int amount = static_cast<int>(static_cast<std::int64_t>(FContrast) * (middle - y) / height);
      px.HLine(bar.Left, y, bar.Right - 1, Lighten(color, amount));
    }
    px.Raise(bar);
  }
  if (FFramed) px.VLine(bar.Right, bar.Top, bar.Bottom - 1, frameColor);
}
