/*
 * Resolves colour values to plain RGB, translates colours and character sets to and from
 * identifiers, and keeps a font description that reports its own changes. Each identifier table
 * serves both directions through a pair of templates, so a name written from a table reads back as
 * the same value. MulDiv does the scaling between points and pixels: TFont stores just the height,
 * and the size is computed from it on demand. The setters compare before they write and end in
 * Changed, which hands the font to OnChange.
 */
#include "Graphics.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The lowest negative 32-bit value, equal to system index 0. Subtracting it in unsigned arithmetic
// leaves the index: 0x8000000F gives 15.
constexpr std::uint32_t SystemColorBase = 0x80000000u;

// Known tells a real black, such as index 7, from an index without a colour, since both have zero
// components.
struct TSystemColor {
  std::uint8_t R, G, B;
  bool Known;
};

// The default desktop colours, by system colour index. Index 25 has no colour.
constexpr std::array<TSystemColor, 31> SystemColors = {{
    {200, 200, 200, true},  // 0 clScrollBar
    {0, 0, 0, true},        // 1 clBackground
    {153, 180, 209, true},  // 2 clActiveCaption
    {191, 205, 219, true},  // 3 clInactiveCaption
    {240, 240, 240, true},  // 4 clMenu
    {255, 255, 255, true},  // 5 clWindow
    {100, 100, 100, true},  // 6 clWindowFrame
    {0, 0, 0, true},        // 7 clMenuText
    {0, 0, 0, true},        // 8 clWindowText
    {0, 0, 0, true},        // 9 clCaptionText
    {180, 180, 180, true},  // 10 clActiveBorder
    {244, 247, 252, true},  // 11 clInactiveBorder
    {171, 171, 171, true},  // 12 clAppWorkSpace
    {0, 120, 215, true},    // 13 clHighlight
    {255, 255, 255, true},  // 14 clHighlightText
    {240, 240, 240, true},  // 15 clBtnFace
    {160, 160, 160, true},  // 16 clBtnShadow
    {109, 109, 109, true},  // 17 clGrayText
    {0, 0, 0, true},        // 18 clBtnText
    {0, 0, 0, true},        // 19 clInactiveCaptionText
    {255, 255, 255, true},  // 20 clBtnHighlight
    {105, 105, 105, true},  // 21 cl3DDkShadow
    {227, 227, 227, true},  // 22 cl3DLight
    {0, 0, 0, true},        // 23 clInfoText
    {255, 255, 225, true},  // 24 clInfoBk
    {0, 0, 0, false},       // 25
    {0, 102, 204, true},    // 26 clHotLight
    {185, 209, 234, true},  // 27 clGradientActiveCaption
    {215, 228, 242, true},  // 28 clGradientInactiveCaption
    {0, 120, 215, true},    // 29 clMenuHighlight
    {240, 240, 240, true},  // 30 clMenuBar
}};

// Identifiers in the order they are looked up when writing: the first of two
// identifiers of one value wins.
constexpr std::pair<TColor, const char*> ColorIdents[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
};

// No two rows share a value or a name, so the row order does not affect the result in either
// direction.
constexpr std::pair<TFontCharset, const char*> CharsetIdents[] = {
    {ANSI_CHARSET, "ANSI_CHARSET"},
    {DEFAULT_CHARSET, "DEFAULT_CHARSET"},
    {SYMBOL_CHARSET, "SYMBOL_CHARSET"},
    {MAC_CHARSET, "MAC_CHARSET"},
    {SHIFTJIS_CHARSET, "SHIFTJIS_CHARSET"},
    {HANGEUL_CHARSET, "HANGEUL_CHARSET"},
    {JOHAB_CHARSET, "JOHAB_CHARSET"},
    {GB2312_CHARSET, "GB2312_CHARSET"},
    {CHINESEBIG5_CHARSET, "CHINESEBIG5_CHARSET"},
    {GREEK_CHARSET, "GREEK_CHARSET"},
    {TURKISH_CHARSET, "TURKISH_CHARSET"},
    {VIETNAMESE_CHARSET, "VIETNAMESE_CHARSET"},
    {HEBREW_CHARSET, "HEBREW_CHARSET"},
    {ARABIC_CHARSET, "ARABIC_CHARSET"},
    {BALTIC_CHARSET, "BALTIC_CHARSET"},
    {RUSSIAN_CHARSET, "RUSSIAN_CHARSET"},
    {THAI_CHARSET, "THAI_CHARSET"},
    {EASTEUROPE_CHARSET, "EASTEUROPE_CHARSET"},
    {OEM_CHARSET, "OEM_CHARSET"},
};

// The table is taken by reference to an array, so its length comes with its type. The first row
// with the value wins.
template <typename T, std::size_t N>
std::optional<QString> ToIdent(const std::pair<T, const char*> (&Table)[N], T V) {
  for (const auto& [Value, Ident] : Table)
    if (Value == V) return QString::fromLatin1(Ident);
  return std::nullopt;
}

// Whole names are compared: "CLRED" gives clRed, but "clRe" gives nothing.
template <typename T, std::size_t N>
std::optional<T> FromIdent(const std::pair<T, const char*> (&Table)[N], QStringView Ident) {
  for (const auto& [Value, Name] : Table)
    if (Ident.compare(QLatin1StringView(Name), Qt::CaseInsensitive) == 0) return Value;
  return std::nullopt;
}

}  // namespace

// clHighlight is 0x8000000D, so its index is 13 and its row {0, 120, 215} packs to 0x00D77800.
TColor ColorToRGB(TColor Color) {
  // clNone and clDefault are positive too and leave here, so a result is not necessarily a plain
  // RGB value.
  if (Color >= 0) return Color;
  // The whole value above the system flag is the index, so a value that only
  // shares its low bits with a system colour does not alias it.
  const std::uint32_t Index = static_cast<std::uint32_t>(Color) - SystemColorBase;
  // The range test comes first because it guards the table access. Index 25 passes it and is
  // stopped by Known.
  if (Index >= SystemColors.size() || !SystemColors[Index].Known) return clBlack;
  const TSystemColor& C = SystemColors[Index];
  return static_cast<TColor>(C.R | (C.G << 8) | (C.B << 16));
}

// The system flag is part of the compared value, so clWindowText keeps its own identifier although
// it resolves to the same black as clBlack.
std::optional<QString> ColorToIdent(TColor Color) { return ToIdent(ColorIdents, Color); }
std::optional<TColor> IdentToColor(QStringView Ident) { return FromIdent(ColorIdents, Ident); }
std::optional<QString> CharsetToIdent(TFontCharset Charset) { return ToIdent(CharsetIdents, Charset); }
std::optional<TFontCharset> IdentToCharset(QStringView Ident) { return FromIdent(CharsetIdents, Ident); }

// 8 * 96 / 72 is 768 / 72, or 10 with remainder 48; twice 48 reaches 72, so the result is 11.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return 0;
  // Widened before multiplying: two 32-bit factors give at most 2^62 in magnitude, which fits.
  const std::int64_t n = std::int64_t(a) * b;
  const std::int64_t q = n / c;
  // The remainder takes the sign of n, which is why magnitudes are compared below.
  const std::int64_t r = n % c;
  std::int64_t Result = q;
  // Twice the remainder against the divisor, both as magnitudes: a half or more
  // rounds away from zero.
  if (2 * (r < 0 ? -r : r) >= (c < 0 ? -std::int64_t(c) : std::int64_t(c)))
    Result += ((n < 0) != (c < 0)) ? -1 : 1;
  // The lowest 32-bit value divided by -1 gives 2^31, one more than fits, and so returns 0.
  if (Result < std::numeric_limits<std::int32_t>::min() || Result > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(Result);
}

// FHeight has no default in the class, so it must be set here: 8 points give -11.
TFont::TFont(QObject* Parent) : QObject(Parent), FHeight(-MulDiv(8, PixelsPerInch, 72)), FName(QStringLiteral("Arial")) {}

// Runs the handler directly, after the field has its new value. The test is needed because calling
// an empty std::function throws.
void TFont::Changed() {
  if (OnChange) OnChange(this);
}

// OnChange and the QObject parent stay those of this font.
void TFont::Assign(const TFont* Source) {
  if (!Source || Source == this) return;
  FCharset = Source->FCharset;
  FColor = Source->FColor;
  FHeight = Source->FHeight;
  FName = Source->FName;
  FOrientation = Source->FOrientation;
  FPitch = Source->FPitch;
  FStyle = Source->FStyle;
  // One call after the last field, so a handler never sees a half-copied font. Unlike the setters,
  // this fires even if nothing differed.
  Changed();
}

bool TFont::SameAs(const TFont& Other) const {
  return FCharset == Other.FCharset && FColor == Other.FColor && FHeight == Other.FHeight &&
         FName == Other.FName && FOrientation == Other.FOrientation && FPitch == Other.FPitch &&
         FStyle == Other.FStyle;
}

// An equal value returns before Changed, here and in the other setters, so a handler that writes
// the same value back does not start a loop.
void TFont::SetCharset(TFontCharset V) {
  if (V == FCharset) return;
  FCharset = V;
  Changed();
}

void TFont::SetColor(TColor V) {
  if (V == FColor) return;
  FColor = V;
  Changed();
}

void TFont::SetHeight(int V) {
  if (V == FHeight) return;
  FHeight = V;
  Changed();
}

void TFont::SetName(const QString& V) {
  if (V == FName) return;
  FName = V;
  Changed();
}

void TFont::SetOrientation(int V) {
  if (V == FOrientation) return;
  FOrientation = V;
  Changed();
}

void TFont::SetPitch(TFontPitch V) {
  if (V == FPitch) return;
  FPitch = V;
  Changed();
}

// Height -21 gives 21 * 72 / 96 = 15.75, rounded to 16 points. A pixel is smaller than a point, so
// a size set through SetSize reads back unchanged.
int TFont::Size() const { return -MulDiv(FHeight, 72, PixelsPerInch); }

// Goes through SetHeight, so a size that rounds to the present height fires nothing.
void TFont::SetSize(int V) { SetHeight(-MulDiv(V, PixelsPerInch, 72)); }

void TFont::SetStyle(TFontStyles V) {
  if (V == FStyle) return;
  FStyle = V;
  Changed();
}
