#pragma once
// One button of a menu page. The page's picture carries its caption; the page's
// highlight sub-picture carries its marker, a small picture beside the caption;
// the navigation packs of the page's cell carry its rectangle, its neighbours
// for the remote's arrow keys, its highlight scheme and the command it runs.

#include "Graphics.h"
#include "U_IfoCommands.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>

class TMenuPage;

class TMenuButton {
public:
  static constexpr int MarkerSize = 16;

  enum class TMarkerDirection { Left, Right };

  // A transparent marker with a 15 x 15 square of page colour 1 at its top-left
  // corner; the default button font.
  explicit TMenuButton(TMenuPage* Page);
  TMenuButton(const TMenuButton&) = delete;
  TMenuButton& operator=(const TMenuButton&) = delete;

  void SetCaption(const QString& Text) { Caption = Text; }
  // The button plays the menu program chain Pgc: an unconditional jump to that
  // chain of the disc's menu domain.
  void SetTarget(int Pgc);
  // The button opens another page: it links to that page's chain and lights
  // button Button there, so that a page with fewer buttons than the one left
  // never keeps a lit number it does not have.
  void SetPageTarget(int Pgc, int Button);
  // The marker becomes a triangle of page colour 1 over page colour 0, filling
  // the whole marker, pointing left or right. Drawn without anti-aliasing, so
  // the marker holds only those two colours.
  void DrawMarker(TMarkerDirection Direction);
  // The caption in the button's font onto Bitmap (a page overlay), from
  // X' = trunc(width x X), centred vertically on Y' = trunc(height x Y),
  // squeezed into width - X' - 50. Nothing for an empty caption.
  void DrawCaption(QImage& Bitmap);
  // Sets HlLeft .. HlBottom for a frame of FrameRect's size: the marker's place,
  // ten pixels left of the caption's anchor and centred on its line.
  void GetHighlightRect(const QRect& FrameRect);

  // The anchor in frame pixels; the products are taken in double, so the
  // float fractions give the same pixels on every machine.
  int AnchorX(int Width) const;
  int AnchorY(int Height) const;

  // The fields, in the order the menu has always kept them.
  TMenuPage* Page;
  TFont Font;
  QString Caption;
  float X = 0.15f;
  float Y = 0.0f;
  QImage Marker;  // MarkerSize x MarkerSize, ARGB32, page colours 0 and 1 only
  TIfoCommand Command{};
  TMenuButton* Up = nullptr;  // null: the button itself
  TMenuButton* Left = nullptr;
  std::uint8_t ColourNumber = 0;  // highlight scheme 1 to 3, 0 = none
  TMenuButton* Right = nullptr;
  std::uint8_t AutoAction = 0;
  TMenuButton* Down = nullptr;
  std::int32_t HlLeft = 0, HlRight = 0, HlTop = 0, HlBottom = 0;
};

// The font a menu gives its buttons until told otherwise: 18 points, bold, white.
void SetDefaultButtonFont(TFont& Font);
