/*
 * Draws cue text into a 720 x 572 map and checks which of the values 0 to 3 each pixel gets. A
 * fake rasterizer draws every glyph as a box of known size, so the expected positions can be
 * worked out by hand and do not depend on installed fonts. Each case sets up a fresh map, gives it
 * lines and settings, calls Update and only then looks at the pixels or at the recorded draw
 * calls. The last test feeds it damaged text and extreme numbers and passes the result on to the
 * encoder.
 */
#include "SubtitleMap8.h"
#include "U_DVDPalette.h"

#include "FakeRasterizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>

namespace {

// The position counts within the map, not the frame. Row 0 of the map is row 2 of the frame.
struct TProbe {
  int x, y, value;
};

// A PAL map in Arial 24 pt (32 px, so lines 36 px apart) on a transparent
// background, white text with a black outline, drawn with boxes.
struct TFakeMap {
  // Palette and rasterizer must stay declared before the map. It receives their addresses on
  // construction, and members are built in this order and destroyed in reverse.
  TDVDPalette palette;
  TFakeRasterizer fake;
  TSubtitleMap8 map{720, &palette, 572, &fake};

  TFakeMap() {
    map.FFont.SetSize(24);
    map.SetBackgroundColor(0xFF000000);
    map.SetTextColor(clWhite);
    map.SetOutlineColor(clBlack);
    map.FCharsPerLine = 200;
  }

  // Scans the whole map, so pixels drawn in a wrong place change the count even where no probe
  // looks.
  int Count(int value) const {
    int n = 0;
    for (int y = 0; y < map.Height(); ++y)
      for (int x = 0; x < map.Width(); ++x) n += map.GetPixel(x, y) == value;
    return n;
  }
};

// The probes follow from the fake sizes: a glyph box is 8 px wide and 32 high, and the next one
// starts 10 px on. So "a" starts at (720 - 10) / 2 = 355, and a single line at 90 percent starts
// at row 515 - 36 = 479.
TEST(SubtitleRender, FakeGlyphTable) {
  const QString red = "<font color=\"#ff0000\">", green = "<font color=\"#00ff00\">";
  struct Case {
    const char* name;
    QStringList lines;
    // Runs after SetLines and before Update, and may be empty. At 104 percent the base is row 595,
    // so the line starts at 595 - 36 = 559. Its outline is at 558, and the boxes are cut off at
    // the last row, 571.
    std::function<void(TFakeMap&)> setup;
    // Probes sit in pairs on both sides of an edge, so a shift by one pixel fails.
    std::vector<TProbe> probes;
    // Pixels of each value 0..3 when given.
    std::vector<int> counts = {};
  } cases[] = {
      // 515 - 2 x 36: the first line's top at 443; "ab" is 20 px wide at x 350,
      // "abcd" 40 px at x 340 one pitch lower; boxes leave 2 px between glyphs.
      {"two lines at 90 percent, centred",
       {"ab", "abcd"},
       {},
       {{350, 443, 2}, {357, 474, 2}, {358, 443, 3}, {349, 443, 3}, {350, 442, 3}, {350, 441, 0}, {350, 475, 3},
        {348, 443, 0}, {360, 443, 2}, {340, 479, 2}, {339, 479, 3}, {377, 510, 2}},
       {}},
      {"a line wider than the picture starts at 0",
       {QString(80, u'x')},
       {},
       {{0, 479, 2}, {1, 479, 2}, {717, 479, 2}, {718, 479, 3}},
       {}},
      {"lines above the top are clipped",
       QStringList(30, "x"),
       {},
       {{355, 479, 2}, {355, 0, 2}},
       {}},
      {"right and bottom edges are clipped",
       {QString(90, u'w')},
       [](TFakeMap& m) { m.map.FVerticalPosition = 104.0f; },
       {{0, 571, 2}, {717, 571, 2}, {0, 558, 3}, {0, 557, 0}},
       {}},
      {"italic overhang meeting the next colour ORs to 3",
       {"<i>" + red + "a</font></i>b"},
       [](TFakeMap& m) { m.map.FOutlineWidth = 0; },
       // a: 12 px italic box of 16 at x 349 in index 1, b: 8 px at x 361 in index 2.
       {{349, 479, 1}, {360, 479, 1}, {361, 479, 3}, {364, 479, 3}, {365, 479, 2}, {368, 479, 2}, {369, 479, 0}},
       {}},
      {"one colour: every text pixel 2, a 1 px outline of 3",
       {"a"},
       {},
       {{355, 479, 2}, {354, 479, 3}, {363, 479, 3}, {355, 478, 3}, {355, 511, 3}, {354, 478, 0}},
       {0, 0, 8 * 32, 2 * 32 + 2 * 8}},
      {"two colours: both get the outline",
       {red + "a</font>b"},
       {},
       {{350, 479, 1}, {349, 479, 3}, {358, 479, 3}, {359, 479, 3}, {360, 479, 2}, {368, 479, 3}},
       {}},
      {"three colours: the third is index 3 and nothing is outlined",
       {red + "a</font>b" + green + "c</font>"},
       {},
       {{345, 479, 1}, {355, 479, 2}, {365, 479, 3}, {344, 479, 0}, {345, 478, 0}},
       {0, 8 * 32, 8 * 32, 8 * 32}},
      {"outline width 0",
       {"a"},
       [](TFakeMap& m) { m.map.FOutlineWidth = 0; },
       {{355, 479, 2}, {354, 479, 0}},
       {0, 0, 8 * 32, 0}},
      {"outline width 2",
       {"a"},
       [](TFakeMap& m) { m.map.FOutlineWidth = 2; },
       {{353, 479, 3}, {352, 479, 0}, {355, 477, 3}, {355, 476, 0}, {364, 479, 3}, {365, 479, 0}},
       {}},
      {"black text keeps index 2 and its outline",
       {"a"},
       [](TFakeMap& m) {
         // The default colours swapped: the index depends on the role of a colour, not on how dark
         // it is.
         m.map.SetTextColor(clBlack);
         m.map.SetOutlineColor(clWhite);
       },
       {{355, 479, 2}, {354, 479, 3}},
       {}},
      {"a stray closer keeps the base style",
       {"</font></i>ab"},
       {},
       {{350, 479, 2}, {368, 479, 3}, {369, 479, 0}},
       {}},
      {"styles carry over to the next line",
       {"<i>a", "b</i>c"},
       [](TFakeMap& m) { m.map.FOutlineWidth = 0; },
       // "b" is italic (12 px and an overhang), "c" upright after it.
       {{354, 443, 2}, {369, 443, 2}, {370, 443, 0}, {349, 479, 2}, {364, 479, 2}, {368, 479, 2}, {369, 479, 0}},
       {}},
      {"closers after the last character apply",
       {"<i>a</i>", "b"},
       [](TFakeMap& m) { m.map.FOutlineWidth = 0; },
       {{355, 479, 2}, {362, 479, 2}, {363, 479, 0}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map for each case, so no setting or pixel is carried over.
    TFakeMap m;
    m.map.SetLines(c.lines);
    // Calling an empty std::function would throw, and several cases have no setup.
    if (c.setup) c.setup(m);
    m.map.Update();
    for (const TProbe& p : c.probes)
      EXPECT_EQ(m.map.GetPixel(p.x, p.y), p.value) << "at " << p.x << ", " << p.y;
    // Value 0 only holds a place in the list and is not compared. For one "a" the text has 8 x 32
    // = 256 pixels and the outline 2 x 32 + 2 x 8 = 80: its four corners stay empty.
    for (std::size_t v = 0; v < c.counts.size(); ++v)
      if (v > 0) {
        EXPECT_EQ(m.Count(static_cast<int>(v)), c.counts[v]) << "pixels of value " << v;
      }
  }
}

// Fixes which index each colour gets: background 0, second colour 1, text 2, outline 3. A colour
// that matches none of them falls to 1.
TEST(SubtitleRender, ColourIndexOrder) {
  TFakeMap m;
  m.map.SetSecondColor(0x00FF00);
  m.map.SetLines({"x"});
  m.map.Update();
  EXPECT_EQ(m.map.ColourIndex(0xFF000000), 0);
  EXPECT_EQ(m.map.ColourIndex(0xFFFFFF), 2);
  EXPECT_EQ(m.map.ColourIndex(0x00FF00), 1);
  EXPECT_EQ(m.map.ColourIndex(0x000000), 3);
  EXPECT_EQ(m.map.ColourIndex(0x123456), 1);
  EXPECT_EQ(m.map.ColourIndex(0x00000000), 3);  // full 32-bit compare: not the background

  const TSubPBitmap& b = m.map.GetSubPBitmap();
  EXPECT_EQ((std::array{int(b.x), int(b.y), int(b.width), int(b.height), b.stride}),
            (std::array{0, 2, 720, 572, 720}));
  // The palette in the bitmap has the same order as the indices, so a pixel value can be used
  // directly to look up its colour.
  EXPECT_EQ((std::array{b.palette[0], b.palette[1], b.palette[2], b.palette[3]}),
            (std::array{0xFF000000u, 0x00FF00u, 0xFFFFFFu, 0x000000u}));
  // Rows are 720 bytes apart, so this is column 355 of row 479, the first text pixel of "x".
  EXPECT_EQ(b.pixels[479 * 720 + 355], 2);
}

// Checks how a line is divided into draw calls. Left-to-right text is drawn one visible character
// at a time, each with its own style. A right-to-left line goes out whole and without styles,
// because its characters cannot be placed one by one from the left.
TEST(SubtitleRender, WholeLinesAndClusters) {
  struct Case {
    const char* name;
    QStringList lines;
    bool rightToLeft;
    std::vector<TFakeDraw> draws;
  } cases[] = {
      {"right to left: the untagged line in one call", {"<b>ab</b> c"}, true, {{"ab c", 0, true}}},
      {"a right-to-left line in left-to-right mode",
       {QString::fromUtf16(u"<i>\u05E9\u05DC\u05D5\u05DD</i>"), "ab"},
       false,
       {{QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD"), 0, true}, {"a", 0, false}, {"b", 0, false}}},
      {"a surrogate pair is one glyph",
       {QString::fromUtf16(u"a\U0001F600<b>b")},
       false,
       {{"a", 0, false}, {QString::fromUtf16(u"\U0001F600"), 0, false}, {"b", SrtStyleBold, false}}},
      {"a combining mark stays with its letter",
       {QString::fromUtf16(u"e\u0301x")},
       false,
       {{QString::fromUtf16(u"e\u0301"), 0, false}, {"x", 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeMap m;
    m.map.SetLines(c.lines);
    m.map.FRightToLeft = c.rightToLeft;
    m.map.Update();
    // The lengths must match before the loop, which indexes both lists.
    ASSERT_EQ(m.fake.draws.size(), c.draws.size());
    for (std::size_t i = 0; i < c.draws.size(); ++i) {
      EXPECT_EQ(m.fake.draws[i].text, c.draws[i].text) << i;
      EXPECT_EQ(m.fake.draws[i].style, c.draws[i].style) << i;
      EXPECT_EQ(m.fake.draws[i].rightToLeft, c.draws[i].rightToLeft) << i;
    }
  }
  // The right-to-left line is centred on its whole width, in the text colour.
  TFakeMap m;
  m.map.SetLines({"<font color=\"#ff0000\">ab</font> c"});
  m.map.FRightToLeft = true;
  m.map.FOutlineWidth = 0;
  m.map.Update();
  // "ab c" is four characters of 10 px, so it starts at (720 - 40) / 2 = 340 and its last box ends
  // at 377. The index is 2 although "ab" is tagged red.
  EXPECT_EQ(m.map.GetPixel(340, 479), 2);
  EXPECT_EQ(m.map.GetPixel(339, 479), 0);
  EXPECT_EQ(m.map.GetPixel(377, 479), 2);
  EXPECT_EQ(m.map.GetPixel(378, 479), 0);
}

TEST(SubtitleRender, HostileCueText) {
  // Dozens of long lines, unbalanced tags, stray characters: nothing may write
  // outside the picture (the sanitizers watch), and the unit is refused or made.
  QStringList lines;
  QString junk;
  // The literal has 24 UTF-16 units, and the last two are the halves of a surrogate pair. The 1024
  // units end in the middle of a round, and the combining mark follows ordinary letters.
  for (int i = 0; i < 1024; ++i) junk += QChar(u"<>/!ibu#\"= font color\u0301\U0001F600"[i % 24]);
  // Odd lines are junk. Even lines are far wider than the picture and open three tags that they do
  // not close, so the styles pile up over the lines.
  for (int i = 0; i < 40; ++i) lines += (i % 2 ? junk : QString(1024, u'W') + "<i><b><u>");
  // More closers than openers, a colour that is too short and a font tag without a colour.
  lines += "</font></font></i></b></u><font color=\"#12\"><font >";
  TFakeMap m;
  m.map.SetLines(lines);
  m.map.FCharsPerLine = 0;
  m.map.Update();
  TSubPEvent event;
  event.end = 1000;
  event.bitmapCount = 1;
  // The bitmap belongs to the map, so the map has to outlive the call to Encode.
  event.bitmaps = &m.map.GetSubPBitmap();
  TSPUH spu;
  spu.FPalette = &m.palette;
  const int size = spu.Encode(&event);
  // Either outcome is accepted, but a refusal must come with a reason.
  EXPECT_TRUE(size > 0 || !spu.LastError().isEmpty());

  // A font height from a damaged file, and a position beyond any picture.
  TFakeMap big;
  big.map.SetLines({"abc"});
  // INT_MIN has no positive counterpart in an int, so simply changing its sign would overflow.
  big.map.FFont.SetHeight(INT_MIN);
  // A NaN fails every comparison with a limit, so a check written as "too small or too large"
  // would let it through.
  big.map.FVerticalPosition = std::numeric_limits<float>::quiet_NaN();
  big.map.Update();
  EXPECT_EQ(big.map.GetPixel(345, 100), 2);  // 2048 px boxes from far above the top
}

}  // namespace
