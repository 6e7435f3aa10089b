/*
 * Checks how subtitle text is cut into lines and how its colours are found, without drawing a
 * picture. Helpers that need no map object are run on tables of cases; the map itself is fed
 * through its setters and SetLines, then Update or WrapLines does the work and the getters show
 * the result. A fake rasterizer takes the place of real fonts, so text widths are numbers chosen
 * by the test.
 */
#include "SubtitleMap.h"
#include "U_DVDPalette.h"

#include "FakeRasterizer.h"

#include <gtest/gtest.h>

namespace {

TEST(SubtitleLayout, SplitLongLines) {
  struct Case {
    QString line;
    int limit;
    QStringList pieces;
  } cases[] = {
      // 100 characters at 47: three pieces near 33, cut at blanks.
      {QString("word ").repeated(20), 47,
       {"word word word word word word word", "word word word word word word word", "word word word word word word "}},
      // A word without breaks: 31 characters and "-", then the rest.
      {QString(60, u'x'), 47, {QString(31, u'x') + "-", QString(29, u'x')}},
      {"short line", 47, {"short line"}},
      {"abc", 0, {"a-", "b-", "c"}},  // a limit below 1 counts as 1
  };
  for (const Case& c : cases) {
    // SplitLongLines replaces the list's content in place, so each case starts from a fresh list.
    // The blank at a cut is dropped but the one at the very end stays: 34 + 1 + 34 + 1 + 30 = 100.
    // The hyphen comes on top of the limit: at a limit of 1, "a-" has two characters.
    QStringList lines{c.line};
    TSubtitleMap::SplitLongLines(lines, c.limit);
    EXPECT_EQ(lines, c.pieces) << c.line.toStdString() << " at " << c.limit;
  }
}

// Text outside a colour tag counts as the default colour D and takes the first slot. A line break
// between two tags counts as such text too, so two fully red lines give 2 with D first, while one
// tag spanning the break gives 1.
TEST(SubtitleLayout, ColourCensus) {
  constexpr std::uint32_t D = 0xFFFFFF, red = 0xFF0000, green = 0x00FF00;
  struct Case {
    QStringList lines;
    int count;
    std::uint32_t c1, c2, c3;
  } cases[] = {
      {{"plain"}, 1, D, D, D},
      {{"plain <font color=\"#ff0000\">red</font>"}, 2, D, red, D},
      {{"<font color=\"#ff0000\">red</font> plain"}, 2, D, red, D},
      {{"plain <font color=\"#ff0000\">red</font> <font color=\"#00ff00\">green</font>"}, 3, D, red, green},
      {{"<font color=\"#ff0000\">all red</font>"}, 1, red, D, D},
      {{"<font color=\"#ff0000\">all", "red</font>"}, 1, red, D, D},  // the line break lies inside the tag
      {{"<font color=\"#ff0000\">red</font>", "<font color=\"#ff0000\">red</font>"}, 2, D, red, D},
      {{"<font >x</font>"}, 1, D, D, D},  // no colour: only a level
      {{"<font >x</font> <font color=\"#ff0000\">y</font>"}, 2, D, red, D},
  };
  for (const Case& c : cases) {
    // Not initialised: GetTextColors has to write all three slots, those beyond the count too,
    // because the comparison below reads them all.
    std::uint32_t got[3];
    const int count = GetTextColors(c.lines, D, got);
    EXPECT_EQ(count, c.count) << c.lines.join('|').toStdString();
    EXPECT_EQ((std::array{got[0], got[1], got[2]}), (std::array{c.c1, c.c2, c.c3})) << c.lines.join('|').toStdString();
  }
}

TEST(SubtitleLayout, UpdateRegistersColoursAndTakesTheCensus) {
  TDVDPalette palette;
  TFakeRasterizer fake;
  TSubtitleMap map(&palette, &fake);
  map.SetBackgroundColor(0x111111);
  map.SetThirdColor(0x222222);
  map.SetSecondColor(0x333333);
  map.SetMainColor(0x444444);
  map.SetLines({"a <font color=\"#ff0000\">b</font> <font color=\"#00ff00\">c</font>"});
  map.FCharsPerLine = 40;
  map.Update();
  ASSERT_EQ(palette.Count(), 6);
  // The four colours set on the map take entries 0 to 3; those found in the text follow in reading
  // order.
  const std::uint32_t order[] = {0x111111, 0x222222, 0x333333, 0x444444, 0xFF0000, 0x00FF00};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(palette.GetColor(i), order[i]) << i;
  EXPECT_EQ(map.ColorCount(), 3);
  EXPECT_EQ(map.TextColor(), 0x444444u);
  EXPECT_EQ(map.SecondColor(), 0xFF0000u);
  EXPECT_EQ(map.OutlineColor(), 0x00FF00u);  // the third colour takes the outline's place

  // TColor is $00BBGGRR; system colours come from the fixed table.
  map.SetTextColor(clRed);
  EXPECT_EQ(map.TextColor(), 0xFF0000u);
  map.SetOutlineColor(clBtnFace);
  EXPECT_EQ(map.OutlineColor(), 0xF0F0F0u);
  // Blue 0x56, green 0x34, red 0x12: the outer bytes change places, which gives 0x123456.
  // SetMainColor below does no such swap.
  map.SetOutlineColor(TColor(0x00563412));
  EXPECT_EQ(map.OutlineColor(), 0x123456u);
  map.SetMainColor(0xFF123456);
  EXPECT_EQ(map.TextColor(), 0xFF123456u);  // taken as it stands
}

TEST(SubtitleLayout, WrappingKeepsTags) {
  struct Case {
    const char* name;
    QStringList lines;
    // Counts visible characters, not tags: "four five" in the last case has exactly 9 and stays
    // whole at a limit of 9. Leading blanks do count, though they are dropped: three of them turn
    // "one two three" into 16 characters, and it breaks into three lines instead of two.
    int limit;
    QStringList tagged, plain;
  } cases[] = {
      {"closers after the last character stay on the line", {"<i>one two</i> three"}, 8,
       {"<i>one two</i>", "three"}, {"one two", "three"}},
      {"an italic tag at a wrap point starts the next line", {"one two <i>three</i>"}, 8,
       {"one two", "<i>three</i>"}, {"one two", "three"}},
      {"a colour over two lines", {"<font color=\"#ffff00\">one two three</font>"}, 8,
       {"<font color=\"#ffff00\">one two", "three</font>"}, {"one two", "three"}},
      {"leading blanks", {"   <b>one</b> two three"}, 8, {"<b>one</b>", "two", "three"}, {"one", "two", "three"}},
      {"a cut word", {"<b>abcdefghij</b>"}, 6, {"<b>abcdef-", "ghij</b>"}, {"abcdef-", "ghij"}},
      {"a rest of blanks and tags", {"one two  </i>", "next"}, 8,
       {"one two</i>", " ", "next"}, {"one two", " ", "next"}},
      {"two lines, one cut", {"<u>one two three</u>", "four <font >five</font>"}, 9,
       {"<u>one two", "three</u>", "four <font >five</font>"}, {"one two", "three", "four five"}},
  };
  TFakeRasterizer fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wrapping needs no palette, only the text and a limit.
    TSubtitleMap map(nullptr, &fake);
    map.SetLines(c.lines);
    map.FCharsPerLine = c.limit;
    map.WrapLines();
    EXPECT_EQ(map.Lines(), c.tagged);
    EXPECT_EQ(map.WrappedLines(), c.plain);
  }
}

TEST(SubtitleLayout, CharsPerLineFromTheFont) {
  TFakeRasterizer fake;
  TFont font;
  font.SetName("Arial");
  font.SetSize(24);
  fake.fixedWidth = 66;
  // 24 points at 96 dots per inch are 32 pixels, the size that must reach the rasterizer. 66 x 50
  // and, further down, 100 x 33 both make 3300; a width of 0 gives 60 instead of a division by
  // zero.
  EXPECT_EQ(GetMaxCharsPerLine(font, &fake), 50);
  EXPECT_EQ(fake.measured.back(), (TTextStyle{"Arial", 32, 0}));
  fake.fixedWidth = 0;
  EXPECT_EQ(GetMaxCharsPerLine(font, &fake), 60);
  fake.fixedWidth = 100;
  EXPECT_EQ(GetMaxCharsPerLineEx("Times New Roman", 18, true, true, &fake), 33);
  EXPECT_EQ(fake.measured.back(), (TTextStyle{"Times New Roman", 24, SrtStyleBold | SrtStyleItalic}));

  // A limit of 0 is derived from the map's font when the lines are wrapped.
  fake.fixedWidth = 66;
  TSubtitleMap map(nullptr, &fake);
  // 60 characters, just over the derived limit of 50, so two lines must come out. The limit is
  // also written back to FCharsPerLine.
  map.SetLines({QString("word ").repeated(12)});
  map.WrapLines();
  EXPECT_EQ(map.FCharsPerLine, 50);
  EXPECT_EQ(map.WrappedLines().size(), 2);
}

}  // namespace
