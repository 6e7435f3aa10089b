/*
 * Holds one menu button's marker picture, its DVD navigation command and the place of its
 * highlight. The constructor gives a plain square marker, which DrawMarker replaces with an arrow.
 * GetHighlightRect measures the marker as it is at that moment, relative to the anchor.
 */
#include "MenuButton.h"

#include "MenuPage.h"

#include <QPainter>
#include <QPolygon>

#include <cmath>

void SetDefaultButtonFont(TFont& Font) {
  Font.SetName(QStringLiteral("Tahoma"));
  Font.SetSize(18);
  Font.SetStyle(fsBold);
  Font.SetColor(clWhite);
}

TMenuButton::TMenuButton(TMenuPage* APage) : Page(APage) {
  SetDefaultButtonFont(Font);
  Marker = QImage(MarkerSize, MarkerSize, QImage::Format_ARGB32);
  Marker.fill(0);
  const std::uint32_t on = Page ? Page->Colour(1) : TMenuPage::DefaultColours[1];
  // The last row and column keep the 0 from the fill above, so they stay transparent.
  for (int y = 0; y < MarkerSize - 1; ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(Marker.scanLine(y));
    for (int x = 0; x < MarkerSize - 1; ++x) line[x] = on;
  }
}

void TMenuButton::SetTarget(int Pgc) { MakeJumpSSVmgmPgcCmd(Command, static_cast<std::uint16_t>(Pgc)); }

// Button 3 gives 3 * 1024 = 3072; 63 is the largest number that still fits the 16 bits.
void TMenuButton::SetPageTarget(int Pgc, int Button) {
  // The highlighted-button register holds the number in its bits 10 to 15.
  MakeSetHLBtnLinkPGCNCmd(Command, static_cast<std::uint16_t>(Pgc), static_cast<std::uint16_t>(Button * 1024));
}

void TMenuButton::DrawMarker(TMarkerDirection Direction) {
  const std::uint32_t off = Page ? Page->Colour(0) : TMenuPage::DefaultColours[0];
  const std::uint32_t on = Page ? Page->Colour(1) : TMenuPage::DefaultColours[1];
  Marker.fill(off);
  QPolygon triangle;
  if (Direction == TMarkerDirection::Left)
    triangle << QPoint(16, 0) << QPoint(0, 8) << QPoint(16, 16);
  else
    triangle << QPoint(0, 0) << QPoint(16, 8) << QPoint(0, 16);
  QPainter p(&Marker);
  // Only the two page colours may appear: an edge pixel of any other value
  // would have no place in the 2-bit highlight.
  p.setRenderHint(QPainter::Antialiasing, false);
  // Source mode stores the colour with its own alpha instead of blending it with the fill.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(on));
  p.drawPolygon(triangle);
}

int TMenuButton::AnchorX(int Width) const { return static_cast<int>(std::trunc(double(Width) * double(X))); }
int TMenuButton::AnchorY(int Height) const { return static_cast<int>(std::trunc(double(Height) * double(Y))); }

// Only the frame's size counts, not its position. The rectangle lies left of the anchor: with a 16
// x 16 marker and the anchor at (100, 100) it runs from 74 to 91 across and from 92 to 109 down.
// The right edge is x - 9 whatever the marker's width.
void TMenuButton::GetHighlightRect(const QRect& FrameRect) {
  const int x = AnchorX(FrameRect.width());
  const int y = AnchorY(FrameRect.height());
  const int w = Marker.width(), h = Marker.height();
  HlLeft = x - (w + 10);
  HlRight = HlLeft + w + 1;
  HlTop = y - h / 2;
  HlBottom = y + h - h / 2 + 1;
}
