// Pages, buttons, navigation, rectangles and highlights of the DVD menu.

#include "menu/DVD_Menu_collection.h"
#include "menu/MenuPage.h"

#include "MenuTestSupport.h"

#include "SpuDecode.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <array>
#include <set>

namespace {

// The menu chain a button's command leads to: an unconditional jump or a
// link that also lights a button.
struct TTarget {
  // Chain number as the command carries it. Page p of the menu is chain p + 2, so 4 here means the
  // page with index 2.
  int Pgc = 0;
  int Button = 0;  // 0: the jump keeps the lit button
};

// Two byte patterns are accepted. The jump holds its chain number in bytes 2 and 3, high byte
// first. The link holds the chain in bytes 6 and 7 and the button in the top six bits of the word
// in bytes 4 and 5, hence the division by 1024: bytes 0x18 0x00 are 6144, which gives button 6.
TTarget TargetOf(const TMenuButton& B) {
  const auto& c = B.Command;
  if (c[0] == 0x30 && c[1] == 0x06 && c[5] == 0xC0) return {c[2] * 256 + c[3], 0};
  if (c[0] == 0x56 && c[1] == 0x04) return {c[6] * 256 + c[7], (c[4] * 256 + c[5]) / 1024};
  // ADD_FAILURE doesn't leave the function, so the caller gets chain 0 and button 0 and its own
  // comparisons run on.
  ADD_FAILURE() << "unexpected command";
  return {};
}

}  // namespace

// Each row fixes how many pages come out, how the title buttons fall on them and whether arrows
// are added.
TEST(MenuPages, BuildPagesCutsTheTitlesIntoPages) {
  struct Row {
    int Titles, PerPage;
    std::vector<int> Buttons;  // title buttons per page
    bool Arrows;
  };
  // Nine titles at four a page give 4, 4 and 1. Arrows come with the second page: four titles
  // still fit on one page and get none. Zero titles give zero pages, not one empty page.
  const Row rows[] = {
      {9, 4, {4, 4, 1}, true},
      {4, 4, {4}, false},
      {5, 2, {2, 2, 1}, true},
      {1, 4, {1}, false},
      {0, 4, {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Titles << " at " << r.PerPage);
    TDVD_Menu_collection menu(true);
    menu.SetButtonsPerPage(r.PerPage);
    // This has to be an ASSERT: the loop below indexes r.Buttons by page number, and a larger page
    // count would read past the end of the vector.
    ASSERT_EQ(menu.BuildPages(Titles(r.Titles)), static_cast<int>(r.Buttons.size()));
    for (int p = 0; p < menu.PageCount(); ++p) {
      const TMenuPage* page = menu.GetPage(p);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->TitleButtonCount(), r.Buttons[p]);
      EXPECT_EQ(menu.TitleButtonCount(p), r.Buttons[p]);
      // Count takes in the arrows while TitleButtonCount leaves them out. When there are arrows,
      // the first and the last page have both of them too.
      EXPECT_EQ(page->Count(), r.Buttons[p] + (r.Arrows ? 2 : 0));
      EXPECT_EQ(page->IsFirst(), p == 0);
      EXPECT_EQ(page->IsLast(), p == menu.PageCount() - 1);
      EXPECT_EQ(page->Index(), p);
    }
    // An index just outside the range on either side gives a null pointer, even for the row
    // without pages, where 0 is already outside.
    EXPECT_EQ(menu.GetPage(-1), nullptr);
    EXPECT_EQ(menu.GetPage(menu.PageCount()), nullptr);
  }
}

TEST(MenuPages, ButtonsPerPageIsClampedAndOnlyAChangeClearsThePages) {
  TDVD_Menu_collection menu(true);
  EXPECT_EQ(menu.ButtonsPerPage(), 4);
  menu.BuildPages(Titles(9));
  // Four is already the value in force, so the three pages built from nine titles survive the
  // call.
  menu.SetButtonsPerPage(4);
  EXPECT_EQ(menu.PageCount(), 3);
  ASSERT_NE(menu.GetPage(0), nullptr);
  // Zero is raised to 1. That differs from the 4 in force, so the pages are dropped and have to be
  // built again before GetPage returns one.
  menu.SetButtonsPerPage(0);
  EXPECT_EQ(menu.ButtonsPerPage(), 1);
  EXPECT_EQ(menu.PageCount(), 0);
  EXPECT_EQ(menu.GetPage(0), nullptr);
  // The upper limit is 24.
  menu.SetButtonsPerPage(30);
  EXPECT_EQ(menu.ButtonsPerPage(), 24);
}

// Button and Items take indices from 0, but the Up, Down, Left and Right fields hold button
// numbers from 1, which is why the formulas below end in + 1.
TEST(MenuPages, SinglePageLinksTheTitlesInACircle) {
  TDVD_Menu_collection menu(true);
  menu.BuildPages(Titles(3));
  const TMenuPage& page = *menu.GetPage(0);
  ASSERT_EQ(page.Count(), 3);
  const float ys[] = {0.26f, 0.42f, 0.58f};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(page.Items(i).Y, ys[i], 1e-6);
    const TMenuHighlightButton h = page.Button(i);
    // Adding 2 instead of subtracting 1 keeps the remainder from going negative. For i = 0 this
    // gives 2 % 3 + 1 = 3, and Down for i = 2 gives 3 % 3 + 1 = 1, which closes the circle.
    EXPECT_EQ(h.Up, (i + 2) % 3 + 1);
    EXPECT_EQ(h.Down, (i + 1) % 3 + 1);
    // A single page has no arrows to move to, so left and right keep the button where it is.
    EXPECT_EQ(h.Left, i + 1);
    EXPECT_EQ(h.Right, i + 1);
    EXPECT_EQ(h.ColourNumber, 1);
    EXPECT_EQ(h.AutoAction, 0);
    // Pages are chains 2 .. P + 1, so title i plays through chain P + 2 + i.
    EXPECT_EQ(TargetOf(page.Items(i)).Pgc, 3 + i);
    EXPECT_EQ(TargetOf(page.Items(i)).Button, 0);
  }
  EXPECT_EQ(page.Button(0).Up, 3);  // up from the first goes to the third
}

TEST(MenuPages, PageArrowsWrapRoundAndLightAButtonOfThePageTheyOpen) {
  TDVD_Menu_collection menu(true);
  menu.BuildPages(Titles(9));  // 4, 4 and 1 titles
  struct Row {
    int Page;
    // Pgc and Button as TargetOf reads them. On page 0 the previous arrow wraps to the last page,
    // chain 4, which has one title, so its previous arrow is button 1 + 1 = 2.
    TTarget Previous, Next;
  };
  // Each arrow lights the same arrow on the page it opens: there the previous
  // arrow is button titles + 1 and the next arrow titles + 2.
  const Row rows[] = {
      {0, {4, 2}, {3, 6}},
      {1, {2, 5}, {4, 3}},
      {2, {3, 5}, {2, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Page);
    const TMenuPage& page = *menu.GetPage(r.Page);
    const int n = page.TitleButtonCount();
    // The arrows follow the title buttons, so index n is the previous arrow and n + 1 the next
    // one. As button numbers they are n + 1 and n + 2: on the first page, 5 and 6.
    const TMenuButton& prev = page.Items(n);
    const TMenuButton& next = page.Items(n + 1);
    EXPECT_EQ(TargetOf(prev).Pgc, r.Previous.Pgc);
    EXPECT_EQ(TargetOf(prev).Button, r.Previous.Button);
    EXPECT_EQ(TargetOf(next).Pgc, r.Next.Pgc);
    EXPECT_EQ(TargetOf(next).Button, r.Next.Button);
    EXPECT_FLOAT_EQ(prev.X, 0.12f);
    EXPECT_FLOAT_EQ(next.X, 0.88f);
    EXPECT_FLOAT_EQ(prev.Y, 0.9f);
    EXPECT_TRUE(prev.Caption.isEmpty());
    for (int a : {n, n + 1}) {
      const TMenuHighlightButton h = page.Button(a);
      // Both arrows lead up to the last title and down to the first.
      EXPECT_EQ(h.Up, n);
      EXPECT_EQ(h.Down, 1);
      // With two arrows in the row, left and right do the same thing: each moves to the other
      // arrow.
      EXPECT_EQ(h.Left, a == n ? n + 2 : n + 1);
      EXPECT_EQ(h.Right, a == n ? n + 2 : n + 1);
      EXPECT_EQ(h.ColourNumber, 1);
    }
    for (int i = 0; i < n; ++i) {
      const TMenuHighlightButton h = page.Button(i);
      EXPECT_EQ(h.Left, n + 1);
      EXPECT_EQ(h.Right, n + 2);
      // The titles form a circle of their own, and the arrows are reached by left and right alone.
      // With n = 4 and i = 0, Up is (0 - 1 + 4) % 4 + 1 = 4; without the + n the remainder would
      // be negative.
      EXPECT_EQ(h.Up, (i - 1 + n) % n + 1);
      EXPECT_EQ(h.Down, (i + 1) % n + 1);
    }
  }
  // Title 5 is the first button of page 2 and plays through chain 4 + 0 + 3 + 2.
  EXPECT_EQ(menu.GetPage(1)->Items(0).Caption, QStringLiteral("Title 5"));
  EXPECT_EQ(TargetOf(menu.GetPage(1)->Items(0)).Pgc, 9);
  // The one button of the last page wraps onto itself.
  EXPECT_EQ(menu.GetPage(2)->Button(0).Up, 1);
  EXPECT_EQ(menu.GetPage(2)->Button(0).Down, 1);
}

TEST(MenuPages, OtherNavigationModesChangeNothing) {
  TDVD_Menu_collection menu(true);
  menu.BuildPages(Titles(3));
  TMenuPage& page = *menu.GetPage(0);
  // Neither 1 nor 7 may add, drop or relink a button. The first button's Up still wrapping to 3
  // stands for the whole circle here.
  page.SetNavigation(1);
  page.SetNavigation(7);
  EXPECT_EQ(page.Count(), 3);
  EXPECT_EQ(page.Button(0).Up, 3);
}

// The expected corners come from cutting off the fraction, then going 26 left and 8 up. For X =
// 0.88, 633.6 becomes 633 and the left edge 607, where rounding would give 608. For Y = 0.26 in
// PAL, 148.72 becomes 148 and the top 140. Right and bottom lie 17 beyond left and top.
TEST(MenuButtons, HighlightRectanglesSitLeftOfTheCaption) {
  struct Row {
    bool Pal;
    float X, Y;
    int Left, Right, Top, Bottom;
  };
  const Row rows[] = {
      {true, 0.15f, 0.26f, 82, 99, 140, 157},
      {false, 0.15f, 0.26f, 82, 99, 115, 132},   // 476 x 0.26 = 123.76
      {true, 0.12f, 0.9f, 60, 77, 506, 523},     // 720 x 0.12 = 86.4, 572 x 0.9 = 514.8
      {true, 0.88f, 0.9f, 607, 624, 506, 523},   // 633.6
      {false, 0.88f, 0.9f, 607, 624, 420, 437},  // 428.4
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.X << "," << r.Y << (r.Pal ? " PAL" : " NTSC"));
    TMenuButton b(nullptr);
    b.X = r.X;
    b.Y = r.Y;
    // Only the height differs between the standards, so Left and Right agree in the PAL and NTSC
    // rows with the same X.
    b.GetHighlightRect(QRect(0, 0, 720, r.Pal ? 572 : 476));
    EXPECT_EQ(b.HlLeft, r.Left);
    EXPECT_EQ(b.HlRight, r.Right);
    EXPECT_EQ(b.HlTop, r.Top);
    EXPECT_EQ(b.HlBottom, r.Bottom);
  }
  // The pages' own buttons get the same rectangles.
  TDVD_Menu_collection menu(true);
  // The first title sits at X 0.15 and Y 0.26, so its rectangle has to match the first row of the
  // table.
  menu.BuildPages(Titles(1));
  EXPECT_EQ(menu.GetPage(0)->Button(0).HlLeft, 82);
  EXPECT_EQ(menu.GetPage(0)->Button(0).HlTop, 140);
}

TEST(MenuButtons, MarkersHoldOnlyPageColoursZeroAndOne) {
  TMenuButton b(nullptr);
  const std::uint32_t off = TMenuPage::DefaultColours[0], on = TMenuPage::DefaultColours[1];
  int lit = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const std::uint32_t c = b.Marker.pixel(x, y);
      // Before DrawMarker is called the marker is a filled square of 15 x 15, with the last column
      // and the last row left off.
      EXPECT_EQ(c, x < 15 && y < 15 ? on : off) << x << "," << y;
    }
  for (auto dir : {TMenuButton::TMarkerDirection::Left, TMenuButton::TMarkerDirection::Right}) {
    b.DrawMarker(dir);
    // The count starts again for each direction, so each triangle is measured by itself.
    lit = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const std::uint32_t c = b.Marker.pixel(x, y);
        // A smoothed edge would bring in blended colours, and a pixel of such a colour would be
        // neither lit nor unlit.
        ASSERT_TRUE(c == on || c == off) << std::hex << c;
        lit += c == on;
      }
    // About half the square, with the point on the middle line.
    EXPECT_GT(lit, 100);
    EXPECT_LT(lit, 160);
    // The two triangles mirror each other, column x against 15 - x. The left one has its point at
    // column 1 and its back at column 15; the right one has them at 14 and 0. Row 1 is lit at the
    // back but not at the point, which tells a triangle from a square.
    const int tip = dir == TMenuButton::TMarkerDirection::Left ? 1 : 14;
    const int back = dir == TMenuButton::TMarkerDirection::Left ? 15 : 0;
    EXPECT_EQ(b.Marker.pixel(tip, 8), on);
    EXPECT_EQ(b.Marker.pixel(tip, 1), off);
    EXPECT_EQ(b.Marker.pixel(back, 1), on);
  }
}

// The table holds three schemes of eight bytes: four for selection, then four for action. Each
// four are two bytes of colour and two of contrast, with pixel value 3 in the first high nibble
// and pixel value 0 in the last low one.
TEST(MenuPages, ColourTableDefaultsAndNibbles) {
  TMenuPage page(nullptr, true, true, 0);
  const std::array<std::uint8_t, 24> expected{0x88, 0x60, 0xFF, 0xF0, 0x88, 0xA0, 0xFF, 0xF0,
                                              0xCB, 0xA0, 0x88, 0x80, 0xFE, 0xD0, 0x88, 0x80,
                                              0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(page.GetButtonColorTable(), expected);
  EXPECT_EQ(page.ButtonColorTable(), expected);
  struct Row {
    int Scheme, Nibble, Value;
    bool Ok;
    int Byte;
    std::uint8_t After;
  };
  // Nibbles 0 to 3 are the selection colours of pixel values 0 to 3, 4 to 7 the selection
  // contrasts, and 8 to 15 the same for action. Scheme 2, nibble 5 starts from byte 16, goes 2 on
  // to the contrasts and 1 more for pixel values 1 and 0: byte 19, high half.
  const Row rows[] = {
      {2, 5, 0xA, true, 19, 0xA0},   // scheme 3, selection contrast of pixel value 1
      {0, 15, 0x3, true, 6, 0x3F},   // scheme 1, action contrast of pixel value 3
      {0, 0, 0x7, true, 1, 0x67},    // scheme 1, selection colour of pixel value 0
      {3, 0, 1, false, 0, 0},
      {-1, 0, 1, false, 0, 0},
      {0, 16, 1, false, 0, 0},
      {0, 0, 16, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Scheme << "/" << r.Nibble << "=" << r.Value);
    // A new page for each row keeps one row's nibble out of the next row's table.
    TMenuPage p(nullptr, true, true, 0);
    EXPECT_EQ(p.SetHighlightNibble(r.Scheme, r.Nibble, r.Value), r.Ok);
    auto table = expected;
    // Refused rows leave the expected table untouched, so a call that returns false must not have
    // written anything.
    if (r.Ok) table[static_cast<std::size_t>(r.Byte)] = r.After;
    EXPECT_EQ(p.GetButtonColorTable(), table);
  }
}

TEST(MenuHighlights, MarkersAreTheOnlyLitPixelsAndDecodeThere) {
  TDVD_Menu_collection menu(true);
  // Five titles at two a page give 2, 2 and 1. Page 1 therefore has four buttons: two titles, then
  // the previous arrow at index 2 and the next arrow at index 3.
  menu.SetButtonsPerPage(2);
  menu.BuildPages(Titles(5));
  TMenuPage& page = *menu.GetPage(1);
  const TSubPEvent& event = page.BuildHighlight();
  const QImage& pic = page.HighlightPicture();
  ASSERT_EQ(pic.size(), QSize(720, 572));
  ASSERT_EQ(pic.format(), QImage::Format_Indexed8);
  ASSERT_EQ(pic.colorCount(), 16);
  // Expected picture: each button's marker at its rectangle's corner.
  std::vector<std::uint8_t> want(720 * 572, 0);
  // The expectation is built from the markers and rectangles alone, so a caption that got into the
  // highlight picture would show up as a wrong pixel below.
  for (int b = 0; b < page.Count(); ++b) {
    const TMenuButton& btn = page.Items(b);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (btn.Marker.pixel(x, y) == TMenuPage::DefaultColours[1])
          want[static_cast<std::size_t>((btn.HlTop + y) * 720 + btn.HlLeft + x)] = 1;
  }
  // The arrows' triangles are there, though the arrows have no caption.
  const TMenuButton& next = page.Items(3);
  // Column 14 is the point of the right-hand triangle: lit in row 8 and unlit in row 1. A marker
  // left as the filled square would be lit in both.
  EXPECT_EQ(want[static_cast<std::size_t>((next.HlTop + 8) * 720 + next.HlLeft + 14)], 1);
  EXPECT_EQ(want[static_cast<std::size_t>((next.HlTop + 1) * 720 + next.HlLeft + 14)], 0);
  for (int y = 0; y < 572; ++y)
    for (int x = 0; x < 720; ++x)
      ASSERT_EQ(pic.pixelIndex(x, y), want[static_cast<std::size_t>(y * 720 + x)]) << x << "," << y;

  EXPECT_EQ(event.start, 0);
  EXPECT_EQ(event.end, 0);
  EXPECT_EQ(event.bitmapCount, 1);
  EXPECT_TRUE(event.forced);
  EXPECT_TRUE(event.PAL);
  EXPECT_EQ(event.bitmaps[0].x, 0);
  EXPECT_EQ(event.bitmaps[0].y, 2);

  // FFmpeg's decoder shows the page colour 4 exactly at the markers, two lines down.
  EXPECT_EQ(menu.DoSubpicture(3), nullptr);  // only while a page is being encoded
  menu.SelectPage(1);
  // Once a page is selected the unit comes with frame 3 and with none of the other frames tried.
  for (int frame : {0, 2, 4, 249}) EXPECT_EQ(menu.DoSubpicture(frame), nullptr) << frame;
  std::unique_ptr<TSPUH> unit = menu.DoSubpicture(3);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->FPTS, 0);
  // FTag is a void pointer made from the interface, so the page has to be cast to IMenuHighlight
  // first. A direct cast from TMenuPage could give another address if the interface is not at the
  // start of the object.
  EXPECT_EQ(unit->FTag, static_cast<void*>(static_cast<IMenuHighlight*>(&page)));
  std::array<std::uint32_t, 16> palette{};
  for (int i = 0; i < 16; ++i) palette[static_cast<std::size_t>(i)] = page.Colour(i) & 0xFFFFFF;
  const testsupport::TDecodedSpu spu =
      testsupport::DecodeSpu({unit->GetData(), static_cast<std::size_t>(unit->GetSize())}, palette);
  ASSERT_TRUE(spu.ok) << spu.error;
  ASSERT_EQ(spu.rects.size(), 1u);
  const auto& r = spu.rects[0];
  EXPECT_TRUE(r.forced);
  std::size_t opaque = 0, wanted = 0;
  for (std::uint8_t v : want) wanted += v;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const std::uint8_t v = r.pixels[static_cast<std::size_t>(y * r.w + x)];
      const bool shown = (r.colours[v] >> 24) != 0;
      const int fx = r.x + x, fy = r.y + y - 2;
      ASSERT_TRUE(fy >= 0 && fy < 572);
      ASSERT_EQ(shown, want[static_cast<std::size_t>(fy * 720 + fx)] == 1) << fx << "," << fy;
      if (shown) {
        ++opaque;
        EXPECT_EQ(r.colours[v] & 0xFFFFFF, page.Colour(4) & 0xFFFFFF);
      }
    }
  // The decoded rectangle may be smaller than the picture, and the loop sees only what lies inside
  // it. A marker cut off by the rectangle would pass the pixel checks but leave this count short.
  EXPECT_EQ(opaque, wanted);
}
