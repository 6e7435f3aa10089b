#include "SubtitleMap.h"

#include "U_DVDPalette.h"
#include "Various_utils.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A TColor ($00BBGGRR) in the layout of every subtitle and palette colour.
std::uint32_t ToSubtitleRgb(TColor Value) {
  const auto c = static_cast<std::uint32_t>(ColorToRGB(Value));
  return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20; }

QString TrimmedLow(QStringView s) { return TrimLow(s.toString()); }

// Appends the text of every tag at the head of Source to Out.
void MoveHeadTags(TSrtTagFactory& Factory, QStringView& Source, QString& Out) {
  while (TSrtTag* tag = Factory.NextTag(Source)) Out += tag->GetText();
}

const QString kBreakChars = QStringLiteral("\t -.");

}  // namespace

TSubtitleMap::TSubtitleMap(TDVDPalette* Palette, ITextRasterizer* Rasterizer)
    : FPalette(Palette), FRasterizer(Rasterizer ? Rasterizer : &TQtTextRasterizer::ForThisThread()) {
  FFont.SetName(QStringLiteral("Arial"));
  FFont.SetSize(18);
  FFont.SetColor(clWhite);
  FFont.SetStyle({});
}

TSubtitleMap::~TSubtitleMap() = default;

TTextExtent TSubtitleMap::GetTextExtent(const QString&) { return {}; }

void TSubtitleMap::SetBackgroundColor(std::uint32_t Value) {
  FBackgroundColor = Value;
  FDirty = true;
}
void TSubtitleMap::SetSecondColor(std::uint32_t Value) {
  FSecondColor = Value;
  FDirty = true;
}
void TSubtitleMap::SetMainColor(std::uint32_t Value) {
  FTextColor = Value;
  FDirty = true;
}
void TSubtitleMap::SetThirdColor(std::uint32_t Value) {
  FOutlineColor = Value;
  FDirty = true;
}
void TSubtitleMap::SetTextColor(TColor Value) { SetMainColor(ToSubtitleRgb(Value)); }
void TSubtitleMap::SetOutlineColor(TColor Value) { SetThirdColor(ToSubtitleRgb(Value)); }

void TSubtitleMap::SetLines(const QStringList& Lines) {
  FLines = Lines;
  FDirty = true;
}

void TSubtitleMap::Update() {
  if (!FDirty) return;
  if (FPalette) {
    for (std::uint32_t c : {FBackgroundColor, FOutlineColor, FSecondColor, FTextColor}) FPalette->Add(c);
  }
  UpdateColors();
  WrapLines();
  Render();
  FDirty = false;
}

int GetTextColors(const QStringList& Lines, std::uint32_t Default, std::uint32_t (&c)[3]) {
  c[0] = c[1] = c[2] = Default;
  int found = 0, depth = 0;
  bool defaultText = false;
  const QString text = Lines.join(QLatin1Char('\n'));
  TSrtTagFactory& factory = SrtTagFactory();
  QStringView rest(text);
  while (!rest.isEmpty()) {
    TSrtTag* tag = factory.NextTag(rest);
    if (!tag) {
      factory.PopChar(rest);
      if (depth <= 0) defaultText = true;
    } else if (auto* colour = dynamic_cast<TSrtTagColor*>(tag)) {
      ++depth;
      // A font tag without a colour only opens a level.
      if (!colour->HasColor()) continue;
      const std::uint32_t v = colour->FColor;
      if (found == 0) {
        c[0] = v;
        found = 1;
      } else if (found == 1 && v != c[0]) {
        c[1] = v;
        found = 2;
      } else if (found == 2 && v != c[0] && v != c[1]) {
        c[2] = v;
        found = 3;
      }
    } else if (dynamic_cast<TSrtTagSColor*>(tag)) {
      --depth;
    }
  }
  if (defaultText) {
    bool moved = false;
    if (found == 1 && c[0] != Default) {
      c[1] = c[0];
      c[0] = Default;
      moved = true;
    } else if (found >= 2 && c[0] != Default && c[1] != Default) {
      c[2] = c[1];
      c[1] = c[0];
      c[0] = Default;
      moved = true;
    }
    if (moved && found < 3) ++found;
  }
  return std::max(found, 1);
}

void TSubtitleMap::UpdateColors() {
  std::uint32_t c[3];
  FColorCount = GetTextColors(FLines, FTextColor, c);
  auto add = [&](std::uint32_t v) {
    if (FPalette) FPalette->Add(v);
  };
  add(c[0]);
  FTextColor = c[0];
  if (FColorCount > 1) {
    add(c[1]);
    FSecondColor = c[1];
  }
  // A third text colour takes the outline's index, so no outline is drawn.
  if (FColorCount > 2) {
    add(c[2]);
    FOutlineColor = c[2];
  }
}

void TSubtitleMap::SplitLongLines(QStringList& Lines, int N) {
  if (N < 1) N = 1;
  QStringList result;
  for (const QString& line : Lines) {
    const int length = static_cast<int>(line.size());
    if (length <= N) {
      result += line;
      continue;
    }
    const int share = length / (length / N + 1);
    QString rest = line;
    while (!rest.isEmpty()) {
      QString piece;
      CutLineAtBreak(rest, kBreakChars, share + 1, piece, N);
      result += piece;
    }
  }
  Lines = result;
}

void TSubtitleMap::WrapLines() {
  TSrtTagFactory factory;
  FWrappedLines = FLines;
  StripSrtTagsFromLines(FWrappedLines);
  if (FCharsPerLine == 0) FCharsPerLine = GetMaxCharsPerLine(FFont, FRasterizer);
  SplitLongLines(FWrappedLines, FCharsPerLine);

  // The tags go back in by walking each wrapped piece against its tagged source.
  // Tags right after a piece's last character stay on its line, tags at the head
  // of the rest start the next piece, so no style is lost at a wrap point.
  const qsizetype count = FWrappedLines.size();
  for (qsizetype k = 0; k < count; ++k) {
    const QString& piece = FWrappedLines[k];
    const QString source = k < FLines.size() ? FLines[k] : QString();
    QStringView src(source);
    QString out;
    for (qsizetype i = 0; i < piece.size(); ++i) {
      const QChar want = piece[i];
      for (;;) {
        MoveHeadTags(factory, src, out);
        if (src.isEmpty() || src.front() == want || !IsBlankOrControl(src.front())) break;
        // A blank that the cut trimmed away: the piece lacks it.
        src = src.mid(1);
      }
      if (!src.isEmpty() && src.front() == want) src = src.mid(1);
      // Otherwise the piece's own character, such as the "-" of a cut word.
      out += want;
    }
    MoveHeadTags(factory, src, out);
    QString rest = TrimmedLow(src);
    // A rest of tags alone belongs to this line, not to a piece of its own.
    QString visible = rest;
    StripSrtTags(visible);
    if (TrimLow(visible).isEmpty()) {
      QStringView tags(rest);
      while (!tags.isEmpty()) {
        MoveHeadTags(factory, tags, out);
        if (!tags.isEmpty()) tags = tags.mid(1);
      }
      rest.clear();
    }
    if (!rest.isEmpty() && k + 1 < count) {
      FLines.insert(k, out);
      FLines[k + 1] = rest;
    } else {
      if (k < FLines.size()) FLines[k] = out;
      else FLines += out;
    }
  }
  while (FLines.size() > count) FLines.removeLast();
}

int FontPixelSize(const TFont& Font) {
  // A font from a damaged file must not make a picture of gigantic cells.
  constexpr std::int64_t kLargest = 2048;
  return static_cast<int>(std::min(std::abs(static_cast<std::int64_t>(Font.Height())), kLargest));
}

TTextStyle TextStyleOf(const TFont& Font) {
  return {Font.Name(), FontPixelSize(Font), static_cast<std::uint8_t>(Font.Style().toInt() & 0x0F)};
}

TTextStyle TSubtitleMap::TextStyle(std::uint8_t Style) const {
  TTextStyle s = TextStyleOf(FFont);
  s.Style = Style;
  return s;
}

std::uint8_t TSubtitleMap::FontStyleBits() const { return TextStyleOf(FFont).Style; }

namespace {
int CharsPerLineFromWidth(int Width) { return Width < 1 ? 60 : 3300 / Width; }
}  // namespace

int GetMaxCharsPerLine(const TFont& Font, ITextRasterizer* Rasterizer) {
  ITextRasterizer& r = Rasterizer ? *Rasterizer : TQtTextRasterizer::ForThisThread();
  return CharsPerLineFromWidth(r.GetTextExtent(QStringLiteral("none"), TextStyleOf(Font)).cx);
}

int GetMaxCharsPerLineEx(const QString& FontName, int Size, bool Bold, bool Italic, ITextRasterizer* Rasterizer) {
  TFont font;
  font.SetName(FontName);
  font.SetSize(Size);
  TFontStyles style;
  if (Bold) style |= fsBold;
  if (Italic) style |= fsItalic;
  font.SetStyle(style);
  return GetMaxCharsPerLine(font, Rasterizer);
}
