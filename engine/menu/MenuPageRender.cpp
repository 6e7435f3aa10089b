// Drawing a menu page: background, title, captions and page label.

#include "MenuPage.h"

#include "DVD_Menu_collection.h"
#include "TBitmap32Gradient.h"
#include "TShadowedText.h"

#include <QGuiApplication>

#include <cmath>

namespace {

// Text needs Qt's font machinery, which exists only with a QGuiApplication.
bool CanDrawText() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The font is copied, so the caller's stays unchanged, and the copy is declared before the text
// object so that it outlives it.
void DrawCenteredText(QImage& Bitmap, const TFont& Font, const QString& Text, int X, int Y) {
  TFont font;
  font.Assign(&Font);
  TShadowedText text;
  text.SetFont(&font);
  text.SetText(Text);
  text.DrawCentered(Bitmap, X, Y);
}

}  // namespace

// Without a QGuiApplication the caption is left out. On a 720 pixel wide page with X at 0.15 the
// text starts at 108 and has 720 - 108 - 50 = 562 pixels.
void TMenuButton::DrawCaption(QImage& Bitmap) {
  if (Caption.isEmpty() || !CanDrawText()) return;
  const int x = AnchorX(Bitmap.width());
  const int y = AnchorY(Bitmap.height());
  TShadowedText text;
  text.SetFont(&Font);
  text.SetText(Caption);
  text.DrawInWidth(Bitmap, x, y, Bitmap.width() - x - 50);
}

// Makes both layers anew and keeps them apart, so that DrawFrame can fade the background alone.
// Buttons and menu title must be set before, since later changes show only after another call. A
// size of zero or less leaves both layers null, which DrawFrame skips.
void TMenuPage::Render(int Width, int Height) {
  if (Width <= 0 || Height <= 0) {
    FBackground = QImage();
    FOverlay = QImage();
    return;
  }
  if (FPicture.isNull()) {
    FBackground = NewBitmap32(Width, Height);
    TBitmap32Gradient gradient(&FBackground);
    gradient.SetKind(TBitmap32Gradient::VerticalBands);
    gradient.SetStartColor(0xFF0000FFu);
    gradient.SetEndColor(0xFFFFFFFFu);
    gradient.SetSteps(100);
    gradient.Paint();
  } else if (FPicture.size() == QSize(Width, Height)) {
    FBackground = FPicture.convertToFormat(kBitmap32Format);
  } else {
    // Cover the page, keep the picture's shape, cut the excess evenly.
    const QRect source = CropRect(FPicture.size(), Width, Height);
    // The part cut out already has the page's shape up to rounding, so the aspect ratio can be
    // ignored in the scaling.
    FBackground = FPicture.copy(source)
                      .scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                      .convertToFormat(kBitmap32Format);
  }
  FOverlay = NewBitmap32(Width, Height);
  if (!CanDrawText()) return;
  const bool hasMenu = FMenu != nullptr;
  if (hasMenu && !FMenu->Title.isEmpty())
    DrawCenteredText(FOverlay, FMenu->TitleFont(), FMenu->Title, Width >> 1,
                     static_cast<int>(std::trunc(Height * 0.1)));
  // The page arrows get no caption from SetNavigation and so add nothing here.
  for (auto& b : FButtons) b->DrawCaption(FOverlay);
  if (hasMenu && FMenu->PageCount() > 1)
    DrawCenteredText(FOverlay, FMenu->ButtonFont(),
                     QString::asprintf("%d / %d", FIndex + 1, FMenu->PageCount()), Width >> 1,
                     static_cast<int>(std::trunc(Height * 0.9)));
}
