// Subtitles drawn with the real fonts, and read back through FFmpeg's decoder.
#include "SubtitleMap8.h"
#include "U_DVDPalette.h"

#include "SpuDecode.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The visible lines have 20 and 13 characters, below the limit of 40 used here, so two lines stay
// two lines. Yellow adds a second text colour, so the four pixel values 0 to 3 all occur.
const QStringList kCue = {"Hello <i>world</i>, this is", "a <font color=\"#ffff00\">yellow</font> word"};

// A PAL subtitle as the subtitle list makes it: Arial 24 pt at 90 percent, white
// with a black outline on a transparent background.
struct TQtMap {
  // Declared before map, which receives its address: members are built in this order and destroyed
  // in reverse, so the palette outlives the map.
  TDVDPalette palette;
  TSubtitleMap8 map{720, &palette, 572};

  explicit TQtMap(const QStringList& Lines) {
    map.FFont.SetName("Arial");
    map.FFont.SetSize(24);
    // Background and outline are both black, and the palette keeps one entry for them because it
    // ignores alpha. Only the pixel values 0 and 3 tell them apart.
    map.SetBackgroundColor(0xFF000000);
    map.SetTextColor(clWhite);
    map.SetOutlineColor(clBlack);
    map.FCharsPerLine = 40;
    map.SetLines(Lines);
    map.Update();
  }

  // Returns a copy, row after row without padding. The copy stays valid after the map is gone,
  // which the worker thread test relies on.
  std::vector<std::uint8_t> Pixels() {
    const TSubPBitmap& b = map.GetSubPBitmap();
    return {b.pixels, b.pixels + b.width * b.height};
  }
  int Count(int Value) {
    int n = 0;
    for (std::uint8_t p : Pixels()) n += p == Value;
    return n;
  }
  // First and last rows holding Value.
  std::pair<int, int> Rows(int Value) {
    // Both stay -1 if Value does not occur. Rows are visited from the top, so first is set once
    // and last is overwritten until the end.
    int first = -1, last = -1;
    for (int y = 0; y < map.Height(); ++y)
      for (int x = 0; x < map.Width(); ++x)
        if (map.GetPixel(x, y) == Value) {
          if (first < 0) first = y;
          last = y;
        }
    return {first, last};
  }
};

// Does nothing unless the environment variable names a folder, so a normal run writes no files.
void SavePicture(TSubtitleMap8& map, const QString& name) {
  const QString folder = qEnvironmentVariable("VELMORA_SAVE_PICTURES");
  if (folder.isEmpty()) return;
  QImage image(map.Width(), map.Height(), QImage::Format_Indexed8);
  // One colour for each pixel value 0 to 3. The background is shown in dark grey, since black
  // would hide the outline.
  image.setColorTable({qRgb(64, 64, 64), qRgb(255, 255, 0), qRgb(255, 255, 255), qRgb(0, 0, 0)});
  for (int y = 0; y < map.Height(); ++y)
    for (int x = 0; x < map.Width(); ++x) image.setPixel(x, y, map.GetPixel(x, y));
  QDir().mkpath(folder);
  image.save(QDir(folder).filePath(name + ".png"));
}

TEST(SubtitleQtRender, MetricCompatibleFontsAreInstalled) {
  struct Case {
    const char* name;
    const char* face;
  } cases[] = {{"Arial", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"}};
  // The row and width limits in the tests below depend on these faces. If a family resolves to
  // another face, this test names the cause.
  TQtTextRasterizer r;
  for (const Case& c : cases)
    EXPECT_EQ(r.ResolvedFamily({c.name, 32, 0}), c.face) << c.name << ": is fonts-liberation2 installed?";
}

TEST(SubtitleQtRender, TwoValuedTextInItsBand) {
  TQtMap m(kCue);
  // Saved before the first check, so the picture is there even when the test stops early.
  SavePicture(m.map, "two_lines");
  ASSERT_EQ(m.map.WrappedLines().size(), 2);
  int counts[256] = {};
  for (std::uint8_t p : m.Pixels()) ++counts[p];
  // A DVD sub-picture has two bits per pixel, so only 0 to 3 can be encoded; smoothed edges would
  // show up as other values.
  for (int v = 4; v < 256; ++v) EXPECT_EQ(counts[v], 0) << "value " << v;
  EXPECT_GT(counts[1], 100);  // yellow
  EXPECT_GT(counts[2], 500);  // white
  EXPECT_GT(counts[3], counts[2] / 2);  // outline
  // 515 - 2 x 36: the first line's top at 443, the outline one row above at most.
  const auto [top, bottom] = m.Rows(2);
  EXPECT_GE(top, 443);
  EXPECT_LE(top, 443 + 10);
  // The second line's top is 443 + 36 = 479; with 40 rows more, the last white row may be 519 at
  // most.
  EXPECT_LE(bottom, 443 + 36 + 40);
  EXPECT_GE(m.Rows(3).first, 442);
}

TEST(SubtitleQtRender, BoldDrawsMorePixels) {
  TQtMap regular({"Hello world"}), bold({"<b>Hello world</b>"});
  // Multiplying before dividing keeps the margin in whole numbers: 500 regular pixels require more
  // than 550 bold ones. With 11 / 10 computed first, the factor would be 1.
  EXPECT_GT(bold.Count(2), regular.Count(2) * 11 / 10);
}

TEST(SubtitleQtRender, ArabicIsShapedAsOneRun) {
  const QString arabic = QString::fromUtf16(u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645");
  TQtTextRasterizer r;
  const TTextStyle style{"Arial", 32, 0};
  int separately = 0;
  // Arabic letters change shape and join inside a word, and the joined forms are narrower than the
  // isolated ones. Measuring letter by letter therefore gives a larger sum than the shaped line.
  for (QChar c : arabic) separately += r.GetTextExtent(QString(c), style).cx;
  const int whole = r.GetTextExtent(arabic, style).cx;
  EXPECT_LT(whole, separately);

  // Drawn as a whole line from the left of its mask.
  std::vector<std::uint8_t> mask;
  // The mask is 64 columns wider than the text, so ink that runs too far right is seen and not cut
  // off.
  r.DrawText(arabic, style, true, whole + 64, 48, mask);
  // Start values for an empty search: if no pixel is set, left stays too large and the first check
  // fails.
  int left = whole + 64, right = -1;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < whole + 64; ++x)
      if (mask[static_cast<std::size_t>(y * (whole + 64) + x)]) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_LT(left, 8);
  EXPECT_GT(right, whole - 8);
  EXPECT_LT(right, whole + 8);
}

TEST(SubtitleQtRender, WorkerThreadDrawsTheSamePicture) {
  TQtMap here(kCue);
  std::vector<std::uint8_t> there;
  // The map is built, drawn and destroyed in the worker; only the copied pixels come back. Joining
  // before the comparison ensures that there is complete.
  std::thread([&] { there = TQtMap(kCue).Pixels(); }).join();
  EXPECT_TRUE(there == here.Pixels());
}

// The whole way: cue -> map -> sub-picture unit -> FFmpeg.
TEST(SubtitleQtRender, FFmpegDecodesTheMapExactly) {
  TQtMap m(kCue);
  TSubPEvent event;
  event.start = 1000;
  event.end = 3000;
  event.bitmapCount = 1;
  // The event only points at the map's bitmap, so m has to live until Encode is done.
  event.bitmaps = &m.map.GetSubPBitmap();
  TSPUH spu;
  spu.FPalette = &m.palette;
  const int size = spu.Encode(&event);
  ASSERT_GT(size, 0) << spu.LastError().toStdString();
  std::array<std::uint32_t, 16> colours{};
  // The unit stores palette indexes, not colours, so the decoder needs the table separately. All
  // 16 entries can be read, even those beyond the palette's count.
  for (int i = 0; i < 16; ++i) colours[static_cast<std::size_t>(i)] = m.palette.GetColor(i);
  const auto decoded = testsupport::DecodeSpu({spu.GetData(), static_cast<std::size_t>(size)}, colours);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.rects.size(), 1u);
  // The end time is stored in ticks of 1024/90000 second: 2000 ms are 175.8 ticks, and 176 ticks
  // are 2002.5 ms, cut to 2002.
  EXPECT_EQ(decoded.endMs, 2002u);
  const auto& r = decoded.rects[0];
  // The decoder crops to the visible pixels: background 0 has alpha 0.
  EXPECT_EQ(r.colours[0] >> 24, 0u);
  EXPECT_EQ(r.colours[1], 0xFFFFFF00u);
  EXPECT_EQ(r.colours[2], 0xFFFFFFFFu);
  EXPECT_EQ(r.colours[3], 0xFF000000u);
  EXPECT_GE(r.y - 2, 442);  // frame row = map row + 2
  // The loop sees only the cropped rectangle. Counting the visible pixels as well and comparing
  // with the whole map catches those lost outside it.
  int mismatches = 0, shown = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const std::uint8_t got = r.pixels[static_cast<std::size_t>(y * r.w + x)];
      mismatches += got != m.map.GetPixel(r.x + x, r.y - 2 + y);
      shown += got != 0;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(shown, static_cast<int>(m.Pixels().size()) - m.Count(0));  // nothing visible lies outside
}

}  // namespace
