/*
 * Checks a caption with a blurred shadow by drawing it on a grey bitmap and measuring what
 * changed. White text makes pixels lighter and the black shadow makes them darker, so the position
 * and extent of the ink can be compared with values computed from font metrics. Caption builds the
 * text, Grey the ground, and InkOf reduces a picture to a weighted centre and a bounding box.
 */
#include "TShadowedText.h"

#include <QFontMetrics>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr TColor32 kGrey = 0xFF808080u;

TBitmap32 Grey(int w, int h) {
  TBitmap32 b = NewBitmap32(w, h);
  b.fill(kGrey);
  return b;
}

// Sizes are compared first; otherwise memcmp could read past the end of a smaller bitmap.
bool SameBytes(const TBitmap32& a, const TBitmap32& b) {
  return a.size() == b.size() &&
         std::memcmp(a.constBits(), b.constBits(), static_cast<std::size_t>(a.sizeInBytes())) == 0;
}

// Pixels that differ from the grey ground, weighted by how much.
struct TInk {
  double X = 0, Y = 0, Weight = 0;
  QRect Box;
  // Divides by Weight, so a picture without ink has no centre; callers assert a weight above 0
  // first.
  QPointF Centroid() const { return {X / Weight, Y / Weight}; }
};

TInk InkOf(const TBitmap32& b) {
  TInk ink;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      // One channel is enough, since text, shadow and ground are all shades of grey. Differences
      // below 8 are skipped, so the faintest fringe of the shadow does not widen the box.
      const int d = std::abs(qRed(b.pixel(x, y)) - 0x80);
      if (d < 8) continue;
      ink.X += x * d;
      ink.Y += y * d;
      ink.Weight += d;
      ink.Box |= QRect(x, y, 1, 1);
    }
  return ink;
}

std::unique_ptr<TShadowedText> Caption(const QString& text) {
  auto t = std::make_unique<TShadowedText>();
  t->Font()->SetName(QStringLiteral("DejaVu Sans"));
  t->Font()->SetColor(clWhite);
  t->SetText(text);
  return t;
}

TEST(TShadowedText, PropertiesInOrderWithTheirDefaults) {
  TShadowedText t;
  const QMetaObject* mo = t.metaObject();
  QStringList names;
  // Starting at propertyOffset leaves out the properties inherited from the base class.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) names << QString::fromLatin1(mo->property(i).name());
  EXPECT_EQ(names, (QStringList{"Font", "Text", "AntiAlias_Level", "Radius", "Passes", "ShadowColor", "ShadowStrength",
                                "XOffset", "YOffset"}));
  EXPECT_EQ(t.Font()->Size(), 16);
  // 16 points at 96 dots per inch are 21.3 pixels, rounded to 21; the minus sign marks a character
  // height. In the same way 22 points give 29 further down.
  EXPECT_EQ(t.Font()->Height(), -21);
  EXPECT_EQ(t.AntiAlias_Level(), 3);
  EXPECT_EQ(t.Radius(), 2);
  EXPECT_EQ(t.Passes(), 4);
  EXPECT_EQ(t.ShadowColor(), 0xFF000000u);
  EXPECT_FLOAT_EQ(t.ShadowStrength(), 1.8f);
  EXPECT_EQ(t.XOffset(), -4);
  EXPECT_EQ(t.YOffset(), -3);
  EXPECT_EQ(t.DrawingFont().pixelSize(), 21);

  // Assigning a font copies it; the text keeps its own.
  TFont f;
  f.SetSize(22);
  f.SetName(QStringLiteral("Tahoma"));
  t.SetFont(&f);
  EXPECT_NE(t.Font(), &f);
  EXPECT_EQ(t.Font()->Name(), QStringLiteral("Tahoma"));
  EXPECT_EQ(t.DrawingFont().pixelSize(), 29);
  f.SetSize(8);
  EXPECT_EQ(t.Font()->Size(), 22);
}

TEST(TShadowedText, LayersAreSizedAndPlacedFromTheFontMetrics) {
  auto t = Caption(QStringLiteral("Chapter 1"));
  const QFontMetrics fm(t->DrawingFont());
  // With the default XOffset of -4, Radius 2 and Passes 4 the margin is 12 on each side.
  const int m = 4 + 2 * 4;
  ASSERT_EQ(t->Margin(), m);
  const QSize layer(fm.horizontalAdvance(t->Text()) + 2 * m + 10, fm.height() + 2 * m);
  EXPECT_EQ(t->LayerSize(), layer);

  TBitmap32 b = Grey(400, 200);
  t->DrawCentered(b, 200, 100);
  const QRect centred(200 - layer.width() / 2, 100 - layer.height() / 2, layer.width(), layer.height());
  const TInk c = InkOf(b);
  ASSERT_GT(c.Weight, 0);
  EXPECT_TRUE(centred.contains(c.Box)) << c.Box.x() << "," << c.Box.y() << " " << c.Box.width() << "x" << c.Box.height();

  TBitmap32 w = Grey(400, 200);
  t->DrawInWidth(w, 30, 80, 300);
  // DrawInWidth takes the left edge and the vertical middle, not a centre point. Half the text
  // height is rounded up here, whereas DrawCentered halves the whole layer, so the two rows must
  // be worked out separately.
  const QRect placed(30, 80 - (m + (fm.height() + 1) / 2), layer.width(), layer.height());
  const TInk d = InkOf(w);
  ASSERT_GT(d.Weight, 0);
  EXPECT_TRUE(placed.contains(d.Box));
  // The same drawing, moved.
  EXPECT_NEAR(d.Centroid().x() - c.Centroid().x(), placed.x() - centred.x(), 0.01);
  EXPECT_NEAR(d.Centroid().y() - c.Centroid().y(), placed.y() - centred.y(), 0.01);
}

TEST(TShadowedText, ShadowLiesBelowRightOfTheText) {
  // White text with its black shadow on grey: the light ink is the text, the
  // dark ink the shadow. The text covers part of its own shadow, which pulls the
  // visible shadow away from it; a short thin text keeps that small.
  {
    auto t = Caption(QStringLiteral("- -"));
    TBitmap32 b = Grey(300, 120);
    t->DrawCentered(b, 150, 60);
    TInk light, dark;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) {
        const int d = qRed(b.pixel(x, y)) - 0x80;
        // The sign of the difference picks the sum to add to; ground pixels land in dark but are
        // skipped on the next line.
        TInk& ink = d > 0 ? light : dark;
        if (std::abs(d) < 8) continue;
        ink.X += x * std::abs(d);
        ink.Y += y * std::abs(d);
        ink.Weight += std::abs(d);
      }
    ASSERT_GT(light.Weight, 0);
    ASSERT_GT(dark.Weight, 0);
    // The default offsets are -4 and -3, yet the shadow lies 4 to the right and 3 below: negative
    // offsets put the text up and left of its shadow.
    EXPECT_NEAR(dark.Centroid().x() - light.Centroid().x(), 4, 1);
    EXPECT_NEAR(dark.Centroid().y() - light.Centroid().y(), 3, 1);
  }
}

TEST(TShadowedText, DrawInWidthSqueezesWithoutChangingTheHeight) {
  auto t = Caption(QStringLiteral("A rather long caption for a menu button"));
  TBitmap32 wide = Grey(720, 100);
  t->DrawInWidth(wide, 10, 50, 700);
  TBitmap32 narrow = Grey(720, 100);
  t->DrawInWidth(narrow, 10, 50, 150);
  const TInk w = InkOf(wide), n = InkOf(narrow);
  // Guards the test itself: if the caption already fitted into 150 pixels, nothing would be
  // squeezed and the checks below would prove nothing.
  ASSERT_GT(w.Box.width(), 150);
  EXPECT_GE(n.Box.left(), 10);
  // QRect::right() is the last column inside the box, so 159 is the largest value allowed.
  EXPECT_LT(n.Box.right(), 10 + 150);
  EXPECT_EQ(n.Box.top(), w.Box.top());
  EXPECT_EQ(n.Box.bottom(), w.Box.bottom());
}

TEST(TShadowedText, NothingForNoWidthOrNoText) {
  auto t = Caption(QStringLiteral("Far right"));
  const TBitmap32 original = Grey(200, 80);
  for (const int width : {0, -1, -50}) {
    // A deep copy for each width, so ink from one round cannot hide in the next and original stays
    // the reference.
    TBitmap32 b = original.copy();
    t->DrawInWidth(b, 150, 40, width);
    EXPECT_TRUE(SameBytes(b, original)) << width;
  }
  auto empty = Caption(QString());
  TBitmap32 b = original.copy();
  // Margins alone would still give a layer some size, but without text neither method may change a
  // pixel.
  empty->DrawCentered(b, 100, 40);
  empty->DrawInWidth(b, 10, 40, 100);
  EXPECT_TRUE(SameBytes(b, original));
}

}  // namespace
