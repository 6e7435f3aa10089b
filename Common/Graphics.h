#pragma once
// Fonts and colours as the program stores them: in the settings, the project file,
// the subtitle items and the menus. These are values, not drawing objects; whoever
// draws turns them into a Qt font and colour at the last moment, so a stored file
// reads the same on every machine.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

// A colour as $00BBGGRR. Negative values ($80000000 + index) name a system colour,
// which ColorToRGB resolves from a fixed table. A distinct type, so the property
// walker can store it by identifier.
enum TColor : std::int32_t {
  clBlack = 0x000000,
  clMaroon = 0x000080,
  clGreen = 0x008000,
  clOlive = 0x008080,
  clNavy = 0x800000,
  clPurple = 0x800080,
  clTeal = 0x808000,
  clGray = 0x808080,
  clSilver = 0xC0C0C0,
  clRed = 0x0000FF,
  clLime = 0x00FF00,
  clYellow = 0x00FFFF,
  clBlue = 0xFF0000,
  clFuchsia = 0xFF00FF,
  clAqua = 0xFFFF00,
  clWhite = 0xFFFFFF,
  clMoneyGreen = 0xC0DCC0,
  clSkyBlue = 0xF0CAA6,
  clCream = 0xF0FBFF,
  clMedGray = 0xA4A0A0,
  clNone = 0x1FFFFFFF,
  clDefault = 0x20000000,

  clScrollBar = std::int32_t(0x80000000u + 0),
  clBackground = std::int32_t(0x80000000u + 1),
  clActiveCaption = std::int32_t(0x80000000u + 2),
  clInactiveCaption = std::int32_t(0x80000000u + 3),
  clMenu = std::int32_t(0x80000000u + 4),
  clWindow = std::int32_t(0x80000000u + 5),
  clWindowFrame = std::int32_t(0x80000000u + 6),
  clMenuText = std::int32_t(0x80000000u + 7),
  clWindowText = std::int32_t(0x80000000u + 8),
  clCaptionText = std::int32_t(0x80000000u + 9),
  clActiveBorder = std::int32_t(0x80000000u + 10),
  clInactiveBorder = std::int32_t(0x80000000u + 11),
  clAppWorkSpace = std::int32_t(0x80000000u + 12),
  clHighlight = std::int32_t(0x80000000u + 13),
  clHighlightText = std::int32_t(0x80000000u + 14),
  clBtnFace = std::int32_t(0x80000000u + 15),
  clBtnShadow = std::int32_t(0x80000000u + 16),
  clGrayText = std::int32_t(0x80000000u + 17),
  clBtnText = std::int32_t(0x80000000u + 18),
  clInactiveCaptionText = std::int32_t(0x80000000u + 19),
  clBtnHighlight = std::int32_t(0x80000000u + 20),
  cl3DDkShadow = std::int32_t(0x80000000u + 21),
  cl3DLight = std::int32_t(0x80000000u + 22),
  clInfoText = std::int32_t(0x80000000u + 23),
  clInfoBk = std::int32_t(0x80000000u + 24),
  clHotLight = std::int32_t(0x80000000u + 26),
  clGradientActiveCaption = std::int32_t(0x80000000u + 27),
  clGradientInactiveCaption = std::int32_t(0x80000000u + 28),
  clMenuHighlight = std::int32_t(0x80000000u + 29),
  clMenuBar = std::int32_t(0x80000000u + 30),
};

// A system colour from the fixed table of default desktop colours (so no theme or
// machine changes a disc); a system index the table lacks gives 0 (black). Every
// other value, clNone and clDefault included, is returned unchanged.
TColor ColorToRGB(TColor Color);

// The identifier of a colour, written as listed above; none for other values.
std::optional<QString> ColorToIdent(TColor Color);
// Reads an identifier in any letter case.
std::optional<TColor> IdentToColor(QStringView Ident);

// The character set a font asks for. A distinct type for the same reason as TColor.
enum TFontCharset : std::uint8_t {
  ANSI_CHARSET = 0,
  DEFAULT_CHARSET = 1,
  SYMBOL_CHARSET = 2,
  MAC_CHARSET = 77,
  SHIFTJIS_CHARSET = 128,
  HANGEUL_CHARSET = 129,
  JOHAB_CHARSET = 130,
  GB2312_CHARSET = 134,
  CHINESEBIG5_CHARSET = 136,
  GREEK_CHARSET = 161,
  TURKISH_CHARSET = 162,
  VIETNAMESE_CHARSET = 163,
  HEBREW_CHARSET = 177,
  ARABIC_CHARSET = 178,
  BALTIC_CHARSET = 186,
  RUSSIAN_CHARSET = 204,
  THAI_CHARSET = 222,
  EASTEUROPE_CHARSET = 238,
  OEM_CHARSET = 255,
};

std::optional<QString> CharsetToIdent(TFontCharset Charset);
std::optional<TFontCharset> IdentToCharset(QStringView Ident);

// a * b / c rounded to the nearest integer, halves away from zero; 0 when c is 0
// or the result does not fit.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

namespace FontKit {
Q_NAMESPACE

enum TFontPitch { fpDefault, fpVariable, fpFixed };
Q_ENUM_NS(TFontPitch)

enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_FLAG_NS(TFontStyles)
}  // namespace FontKit
Q_DECLARE_OPERATORS_FOR_FLAGS(FontKit::TFontStyles)

using FontKit::TFontPitch;
using FontKit::TFontStyle;
using FontKit::TFontStyles;
using FontKit::fpDefault;
using FontKit::fpVariable;
using FontKit::fpFixed;
using FontKit::fsBold;
using FontKit::fsItalic;
using FontKit::fsUnderline;
using FontKit::fsStrikeOut;

// A font description. Size (points) and Height (pixels, negative: the character
// height without the internal leading) are one value, linked at a fixed 96 dpi so
// that a stored font gives the same height on every machine: 24, 18 and 16 points
// are the heights -32, -24 and -21.
class TFont : public QObject {
  Q_OBJECT
  // The order of the properties is the order in which they are stored and read;
  // Size comes after Height, so on reading Size wins.
  Q_PROPERTY(TFontCharset Charset READ Charset WRITE SetCharset)
  Q_PROPERTY(TColor Color READ Color WRITE SetColor)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QString Name READ Name WRITE SetName)
  Q_PROPERTY(int Orientation READ Orientation WRITE SetOrientation)
  Q_PROPERTY(FontKit::TFontPitch Pitch READ Pitch WRITE SetPitch)
  Q_PROPERTY(int Size READ Size WRITE SetSize)
  Q_PROPERTY(FontKit::TFontStyles Style READ Style WRITE SetStyle)

public:
  static constexpr int PixelsPerInch = 96;

  explicit TFont(QObject* Parent = nullptr);

  // Copies every property of Source (nothing when Source is null or this font).
  void Assign(const TFont* Source);

  TFontCharset Charset() const { return FCharset; }
  void SetCharset(TFontCharset V);
  TColor Color() const { return FColor; }
  void SetColor(TColor V);
  int Height() const { return FHeight; }
  void SetHeight(int V);
  QString Name() const { return FName; }
  void SetName(const QString& V);
  int Orientation() const { return FOrientation; }
  void SetOrientation(int V);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch V);
  int Size() const;
  void SetSize(int V);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles V);

  // The same description (every stored property equal).
  bool SameAs(const TFont& Other) const;

  // Fired after any property changed (once per Assign).
  std::function<void(TFont* Sender)> OnChange;

private:
  void Changed();

  TFontCharset FCharset = DEFAULT_CHARSET;
  TColor FColor = clWindowText;
  int FHeight;
  QString FName;
  int FOrientation = 0;
  TFontPitch FPitch = fpDefault;
  TFontStyles FStyle;
};
