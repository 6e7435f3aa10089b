#pragma once
// A text with a soft drop shadow, drawn onto 32-bit pictures: the menu's title,
// button captions and page label. The text is drawn with Qt's text engine, so a
// QGuiApplication must exist in the process; any thread may draw.

#include "Bitmap32.h"
#include "Graphics.h"

#include <QFont>
#include <QSize>
#include <QObject>
#include <QString>

class TShadowedText : public QObject {
  Q_OBJECT
  // Stored in this order.
  Q_PROPERTY(TFont* Font READ Font WRITE SetFont)
  Q_PROPERTY(QString Text READ Text WRITE SetText)
  Q_PROPERTY(int AntiAlias_Level READ AntiAlias_Level WRITE SetAntiAlias_Level)
  Q_PROPERTY(int Radius READ Radius WRITE SetRadius)
  Q_PROPERTY(int Passes READ Passes WRITE SetPasses)
  Q_PROPERTY(quint32 ShadowColor READ ShadowColor WRITE SetShadowColor)
  Q_PROPERTY(float ShadowStrength READ ShadowStrength WRITE SetShadowStrength)
  Q_PROPERTY(int XOffset READ XOffset WRITE SetXOffset)
  Q_PROPERTY(int YOffset READ YOffset WRITE SetYOffset)

public:
  explicit TShadowedText(QObject* Parent = nullptr);
  ~TShadowedText() override;

  // The font is owned; assigning copies the given one (null changes nothing).
  TFont* Font() const { return FFont; }
  void SetFont(TFont* Value);
  const QString& Text() const { return FText; }
  void SetText(const QString& Value) { FText = Value; }
  int AntiAlias_Level() const { return FAntiAliasLevel; }
  void SetAntiAlias_Level(int Value) { FAntiAliasLevel = Value; }
  int Radius() const { return FRadius; }
  void SetRadius(int Value) { FRadius = Value; }
  int Passes() const { return FPasses; }
  void SetPasses(int Value) { FPasses = Value; }
  TColor32 ShadowColor() const { return FShadowColor; }
  void SetShadowColor(TColor32 Value) { FShadowColor = Value; }
  float ShadowStrength() const { return FShadowStrength; }
  void SetShadowStrength(float Value) { FShadowStrength = Value; }
  int XOffset() const { return FXOffset; }
  void SetXOffset(int Value) { FXOffset = Value; }
  int YOffset() const { return FYOffset; }
  void SetYOffset(int Value) { FYOffset = Value; }

  // Draws both layers with their centre on (X, Y).
  void DrawCentered(TBitmap32& Bitmap, int X, int Y);
  // Draws both layers from X, centred vertically on Y; when 2 Margin() + the
  // layer width is not below Width they are squeezed into Width with the
  // nearest-sample resampler. A Width of 0 or less draws nothing.
  void DrawInWidth(TBitmap32& Bitmap, int X, int Y, int Width);

  // The layout both calls use, for the callers that place several texts.
  // Margin m = |XOffset| + Radius x Passes around the text.
  int Margin() const;
  // The extent of Text in Font (advance and line height).
  QSize TextExtent() const;
  // (cx + 2m + 10) x (cy + 2m).
  QSize LayerSize() const;
  // The font Text is drawn in: the family through fontconfig, pixel size |Height|.
  QFont DrawingFont() const;

private:
  // The shadow and the text layer; false for a text without pixels.
  bool MakeLayers(TBitmap32& Shadow, TBitmap32& TextLayer) const;

  TFont* FFont;
  QString FText;
  int FAntiAliasLevel = 3;
  int FRadius = 2;
  int FPasses = 4;
  TColor32 FShadowColor = 0xFF000000u;
  float FShadowStrength = 1.8f;
  int FXOffset = -4;
  int FYOffset = -3;
};
