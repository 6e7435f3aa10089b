/*
 * Checks the colour, charset and font types. TColor values are either plain colours or references
 * into a table of system colours, which ColorToRGB resolves; names and values convert both ways
 * through optional results. TFont links Size to Height at 96 dpi, reports real changes through
 * OnChange, and publishes its properties to Qt's meta-object system in a fixed order.
 */
#include "Graphics.h"

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QMetaProperty>

namespace {

// The high bit marks a system colour and the rest is the table index, so 0x8000000F is entry 15. A
// value whose remaining bits are not a valid index gives 0, black, while clNone, clDefault and
// plain colours pass through unchanged.
TEST(Graphics, ColorToRGBResolvesSystemColoursFromTheFixedTable) {
  const std::pair<TColor, std::uint32_t> rows[] = {
      {clWhite, 0x00FFFFFF},
      {clBtnFace, 0x00F0F0F0},
      {clHighlight, 0x00D77800},
      {clWindowText, 0},
      {clInfoBk, 0x00E1FFFF},
      {clHotLight, 0x00CC6600},
      {clMenuBar, 0x00F0F0F0},
      {TColor(std::int32_t(0x80000019u)), 0},  // no colour at index 25
      {TColor(std::int32_t(0x8000001Fu)), 0},  // beyond the table
      {TColor(std::int32_t(0x80000105u)), 0},  // low byte of clWindow, but not clWindow
      {TColor(std::int32_t(0xFFFFFFFFu)), 0},
      {clNone, 0x1FFFFFFF},
      {clDefault, 0x20000000},
      {TColor(0x00123456), 0x00123456},
  };
  for (const auto& [in, out] : rows)
    EXPECT_EQ(static_cast<std::uint32_t>(ColorToRGB(in)), out) << std::hex << std::uint32_t(in);
}

TEST(Graphics, IdentifiersReadInAnyCaseAndWriteAsListed) {
  EXPECT_EQ(IdentToColor(u"clbtnface"), clBtnFace);
  EXPECT_EQ(std::uint32_t(clBtnFace), 0x8000000Fu);
  EXPECT_EQ(ColorToIdent(clBtnFace), QStringLiteral("clBtnFace"));
  EXPECT_EQ(IdentToColor(u"CL3DDKSHADOW"), cl3DDkShadow);
  EXPECT_EQ(ColorToIdent(clNone), QStringLiteral("clNone"));
  EXPECT_EQ(ColorToIdent(clMoneyGreen), QStringLiteral("clMoneyGreen"));
  // An unnamed value or unknown name gives an empty optional, which a caller can tell from
  // clBlack, whose value is 0.
  EXPECT_FALSE(ColorToIdent(TColor(0x123456)));
  EXPECT_FALSE(ColorToIdent(TColor(std::int32_t(0x80000019u))));
  EXPECT_FALSE(IdentToColor(u"clBanana"));
  EXPECT_FALSE(IdentToColor(u""));

  EXPECT_EQ(IdentToCharset(u"default_charset"), DEFAULT_CHARSET);
  EXPECT_EQ(CharsetToIdent(OEM_CHARSET), QStringLiteral("OEM_CHARSET"));
  EXPECT_EQ(CharsetToIdent(RUSSIAN_CHARSET), QStringLiteral("RUSSIAN_CHARSET"));
  EXPECT_FALSE(CharsetToIdent(TFontCharset(3)));
  EXPECT_FALSE(IdentToCharset(u"KLINGON_CHARSET"));
}

// Every identifier reads back as its own value, and no two differ only in case.
TEST(Graphics, EveryIdentifierRoundTrips) {
  int colours = 0;
  // Scans the low byte with and without the system bit. Of the system indices 0 to 30, number 25
  // has no name, which leaves 30; named colours above 0xFF, such as clMoneyGreen, are outside this
  // scan.
  for (std::int64_t v = 0; v < 0x100; ++v) {
    for (std::uint32_t base : {0x0u, 0x80000000u}) {
      const TColor c = TColor(std::int32_t(base + std::uint32_t(v)));
      if (auto id = ColorToIdent(c)) {
        EXPECT_EQ(IdentToColor(id->toLower()), c) << id->toStdString();
        ++colours;
      }
    }
  }
  EXPECT_EQ(colours, 33);  // clBlack, clMaroon, clRed and the 30 system colours
  int charsets = 0;
  for (int v = 0; v < 256; ++v)
    if (auto id = CharsetToIdent(TFontCharset(v))) {
      EXPECT_EQ(IdentToCharset(id->toUpper()), TFontCharset(v));
      ++charsets;
    }
  EXPECT_EQ(charsets, 19);
}

// The quotient is rounded from the full product: 3 * 1 / 2 = 1.5 gives 2, and -1.5 gives -2. A
// zero divisor or a result beyond 32 bits gives 0.
TEST(Graphics, MulDivRoundsHalvesAwayFromZero) {
  const std::array<std::array<std::int32_t, 4>, 9> rows = {{
      {24, 96, 72, 32},
      {18, 96, 72, 24},
      {16, 96, 72, 21},  // 21.33
      {-21, 72, 96, -16},  // -15.75
      {3, 1, 2, 2},
      {-3, 1, 2, -2},
      {3, 1, -2, -2},
      {5, 1, 0, 0},
      {0x7FFFFFFF, 4, 1, 0},  // does not fit
  }};
  for (const auto& r : rows) EXPECT_EQ(MulDiv(r[0], r[1], r[2]), r[3]) << r[0] << " " << r[1] << " " << r[2];
}

// Height is -Size * 96 / 72 and Size is -Height * 72 / 96, both rounded. Size 8 gives -10.67, so
// -11, and back 8.25, so 8: the round trip survives the rounding.
TEST(Graphics, SizeAndHeightAreLinkedAt96Dpi) {
  TFont f;
  for (auto [size, height] : {std::pair{24, -32}, {18, -24}, {16, -21}, {8, -11}}) {
    f.SetSize(size);
    EXPECT_EQ(f.Height(), height);
    EXPECT_EQ(f.Size(), size);
  }
  f.SetHeight(-21);
  EXPECT_EQ(f.Size(), 16);
  f.SetHeight(20);  // a positive height is a cell height; Size follows the same rule
  EXPECT_EQ(f.Size(), -15);
}

TEST(Graphics, FreshFontAssignAndChangeEvent) {
  TFont f;
  EXPECT_EQ(f.Charset(), DEFAULT_CHARSET);
  EXPECT_EQ(f.Pitch(), fpDefault);
  EXPECT_EQ(f.Orientation(), 0);
  EXPECT_EQ(f.Style(), TFontStyles());

  TFont g;
  g.SetName(QStringLiteral("DejaVu Sans"));
  g.SetSize(18);
  g.SetColor(clYellow);
  g.SetCharset(GREEK_CHARSET);
  g.SetOrientation(900);
  g.SetPitch(fpFixed);
  g.SetStyle(fsBold | fsUnderline);
  EXPECT_FALSE(f.SameAs(g));

  int changes = 0;
  f.OnChange = [&](TFont* sender) {
    EXPECT_EQ(sender, &f);
    ++changes;
  };
  // One event covers the whole copy, although several properties differ. Assigning null or the
  // font itself changes nothing and fires nothing.
  f.Assign(&g);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(f.SameAs(g));
  f.Assign(nullptr);
  f.Assign(&f);
  f.SetColor(clYellow);  // no change, no event
  EXPECT_EQ(changes, 1);
  f.SetStyle(fsItalic);
  EXPECT_EQ(changes, 2);
}

// The stored order of a font, and the identifiers its enumerations are stored by.
TEST(Graphics, FontPublishesItsPropertiesInStoredOrder) {
  const QMetaObject* mo = &TFont::staticMetaObject;
  QStringList names;
  // Starting past QObject's own properties leaves out objectName, which is not part of the font.
  for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
    names << QString::fromLatin1(mo->property(i).name());
  EXPECT_EQ(names.join(u','), QStringLiteral("Charset,Color,Height,Name,Orientation,Pitch,Size,Style"));

  const QMetaProperty pitch = mo->property(mo->indexOfProperty("Pitch"));
  ASSERT_TRUE(pitch.isEnumType());
  EXPECT_STREQ(pitch.enumerator().valueToKey(fpVariable), "fpVariable");
  const QMetaProperty style = mo->property(mo->indexOfProperty("Style"));
  ASSERT_TRUE(style.isFlagType());
  QStringList keys;
  for (int k = 0; k < style.enumerator().keyCount(); ++k) keys << QString::fromLatin1(style.enumerator().key(k));
  EXPECT_EQ(keys.join(u','), QStringLiteral("fsBold,fsItalic,fsUnderline,fsStrikeOut"));
  // Colour and charset are types of their own, told apart from plain integers.
  EXPECT_EQ(mo->property(mo->indexOfProperty("Color")).metaType(), QMetaType::fromType<TColor>());
  EXPECT_EQ(mo->property(mo->indexOfProperty("Charset")).metaType(), QMetaType::fromType<TFontCharset>());
  EXPECT_FALSE(mo->property(mo->indexOfProperty("Color")).isEnumType());

  TFont f;
  // setProperty returns true just for a declared property that accepts the value, so a mistyped
  // name or an unsuitable type would stop the test here.
  ASSERT_TRUE(f.setProperty("Style", QVariant::fromValue(TFontStyles(fsBold | fsStrikeOut))));
  EXPECT_EQ(f.Style(), fsBold | fsStrikeOut);
  ASSERT_TRUE(f.setProperty("Color", QVariant::fromValue(clAqua)));
  EXPECT_EQ(f.property("Color").value<TColor>(), clAqua);
}

}  // namespace
