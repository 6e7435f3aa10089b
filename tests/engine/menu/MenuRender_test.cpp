// Drawing menu pages: background, fade, overlay, title band, backgrounds that
// cannot be used.

#include "menu/DVD_Menu_collection.h"
#include "menu/MenuPage.h"

#include "MenuTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdlib>

namespace {

// With VELMORA_SAVE_PICTURES naming a folder, the rendered pages are kept there
// for a look by eye.
void SavePicture(const QImage& Picture, const QString& Name) {
  // An unset or empty variable turns saving off. A failed save goes unnoticed and doesn't affect
  // the test.
  const char* folder = std::getenv("VELMORA_SAVE_PICTURES");
  if (folder == nullptr || *folder == 0) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  Picture.save(QDir(QString::fromLocal8Bit(folder)).filePath(Name + QStringLiteral(".png")));
}

// Attach hands the menu a handler that points back to this object, so the object must be alive
// whenever the menu logs. Messages of lower weight than a warning are dropped, which lets the
// tests count the lines.
struct TWarnings {
  std::vector<QString> Lines;
  void Attach(TDVD_Menu_collection& Menu) {
    Menu.OnLog = [this](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
      if (S == EVT_WARNING || S == EVT_ERROR) Lines.push_back(SafeFormat(Fmt, Args));
    };
  }
};

// Looks at rows Top up to but not including Bottom over the full width. One pixel that isn't fully
// transparent is enough.
bool HasInk(const QImage& Overlay, int Top, int Bottom) {
  for (int y = Top; y < Bottom; ++y)
    for (int x = 0; x < Overlay.width(); ++x)
      if (qAlpha(Overlay.pixel(x, y)) != 0) return true;
  return false;
}

// A PNG whose header claims Width x Height; nothing behind it is readable.
QByteArray PngHeader(quint32 Width, quint32 Height) {
  // The checksum of a PNG chunk covers its type and its data but not its length, so the type goes
  // into this array and the length is added later.
  QByteArray ihdr("IHDR");
  for (quint32 v : {Width, Height})
    for (int s = 24; s >= 0; s -= 8) ihdr.append(char((v >> s) & 0xFF));
  // The length has to be given, since the bytes contain zeros and a plain string would end at the
  // first of them. They stand for 8 bits a channel, colour with alpha, and the standard
  // compression, filter and no interlacing.
  ihdr.append("\x08\x06\x00\x00\x00", 5);
  quint32 crc = 0xFFFFFFFFu;
  for (char c : ihdr) {
    crc ^= quint8(c);
    // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  // The length is 13: four bytes each for width and height and the five after them. Type and
  // checksum don't count.
  png.append("\x00\x00\x00\x0d", 4);
  png.append(ihdr);
  for (int s = 24; s >= 0; s -= 8) png.append(char((crc >> s) & 0xFF));
  return png;
}

}  // namespace

TEST(MenuRender, GradientTitleCaptionsAndLabel) {
  TDVD_Menu_collection menu(true);
  menu.Title = QStringLiteral("Holidays");
  menu.BuildPages(Titles(9));
  for (int p = 0; p < menu.PageCount(); ++p) {
    TMenuPage& page = *menu.GetPage(p);
    // Render makes the background and the overlay that DrawFrame then puts together and that the
    // checks below read.
    page.Render(720, 540);
    QImage frame;
    page.DrawFrame(frame, 255, true, 540, 720);
    SavePicture(frame, QStringLiteral("menu-page-%1").arg(p + 1));
    // Blue on the left, towards white on the right.
    const QRgb left = page.Background().pixel(1, 300), right = page.Background().pixel(715, 300);
    EXPECT_EQ(left, 0xFF0000FFu);
    EXPECT_GT(qRed(right), 240);
    EXPECT_EQ(qBlue(right), 255);
    // The title band, the caption rows and the page label carry ink.
    EXPECT_TRUE(HasInk(page.Overlay(), 30, 80));
    EXPECT_TRUE(HasInk(page.Overlay(), 470, 510));
    EXPECT_FALSE(HasInk(page.Overlay(), 530, 540));
  }
}

TEST(MenuRender, EmptyTitleLeavesTheTitleBandWithoutInk) {
  TDVD_Menu_collection menu(true);
  menu.BuildPages(Titles(4));
  TMenuPage& page = *menu.GetPage(0);
  page.Render(720, 540);
  EXPECT_FALSE(HasInk(page.Overlay(), 0, 100));
  // One page: no label either, but the captions are there.
  EXPECT_FALSE(HasInk(page.Overlay(), 460, 540));
  // The first caption is at 0.26 of the height, 140.4 of 540 lines, so these rows lie around it.
  EXPECT_TRUE(HasInk(page.Overlay(), 120, 160));
}

TEST(MenuRender, BackgroundIsCroppedToCoverThePage) {
  struct Row {
    QSize Picture;
    int Width, Height;
    QRect Source;
  };
  // The largest part with the page's proportions is taken from the middle. For 1920 x 1080 on 720
  // x 540 that is 1080 x 4 / 3 = 1440 wide, starting at (1920 - 1440) / 2 = 240. The preview needs
  // 1080 x 720 / 406 = 1915.3, cut to 1915, and starts at 2.5, cut to 2.
  const Row rows[] = {
      {{1920, 1080}, 720, 540, {240, 0, 1440, 1080}},
      {{320, 240}, 720, 540, {0, 0, 320, 240}},   // smaller: the whole picture, stretched
      {{720, 540}, 720, 540, {0, 0, 720, 540}},   // the same size
      {{600, 1200}, 720, 540, {0, 375, 600, 450}},  // tall: the middle band
      {{1920, 1080}, 720, 406, {2, 0, 1915, 1080}},  // 16:9 preview: nearly all
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Picture.width() << "x" << r.Picture.height());
    EXPECT_EQ(TMenuPage::CropRect(r.Picture, r.Width, r.Height), r.Source);
  }
  // Drawn: a picture with a red middle and green sides keeps only its middle.
  QImage picture(1920, 1080, QImage::Format_ARGB32);
  picture.fill(0xFF00FF00u);
  // Red fills columns 240 to 1679, exactly the crop of the first row above.
  for (int y = 0; y < 1080; ++y)
    for (int x = 240; x < 1680; ++x) picture.setPixel(x, y, 0xFFFF0000u);
  TDVD_Menu_collection menu(true);
  menu.BuildPages(Titles(1));
  TMenuPage& page = *menu.GetPage(0);
  page.SetPicture(picture);
  page.Render(720, 540);
  ASSERT_EQ(page.Background().size(), QSize(720, 540));
  // The outermost columns are looked at because a crop that is too wide would let green in there
  // first.
  for (int x : {0, 360, 719}) EXPECT_EQ(page.Background().pixel(x, 270), 0xFFFF0000u) << x;
}

TEST(MenuRender, BackgroundFadesInAndTheOverlayIsAlwaysWhole) {
  struct Row {
    int Frame, Alpha;
  };
  // The values follow 2 x (frame + 1), held at 255. Frame 126 gives 254; frame 127 would give 256
  // and is held.
  const Row rows[] = {{0, 2}, {126, 254}, {127, 255}, {249, 255}};
  // White over black turns the alpha straight into the brightness of the pixel, so the red channel
  // can be compared with Alpha.
  QImage white(720, 540, QImage::Format_ARGB32);
  white.fill(0xFFFFFFFFu);
  TDVD_Menu_collection menu(true);
  menu.BuildPages(Titles(1));
  TMenuPage& page = *menu.GetPage(0);
  page.SetPicture(white);
  page.Render(720, 540);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Frame);
    EXPECT_EQ(TDVD_Menu_collection::MasterAlpha(r.Frame), r.Alpha);
    menu.SelectPage(0);
    QImage frame;
    menu.DoPicture(r.Frame, frame, 540, 720);
    ASSERT_EQ(frame.size(), QSize(720, 540));
    // The background over opaque black at the frame's alpha.
    EXPECT_NEAR(qRed(frame.pixel(700, 10)), r.Alpha, 1);
    EXPECT_EQ(qAlpha(frame.pixel(700, 10)), 255);
    // A caption pixel of the overlay is there in full at every frame.
    const QImage& overlay = page.Overlay();
    // Finds a fully opaque, bright pixel of the caption, which starts at 0.15 x 720 = 108. Without
    // the check of found after the loop, a page with no caption would pass unseen.
    bool found = false;
    for (int y = 130; y < 160 && !found; ++y)
      for (int x = 108; x < 300 && !found; ++x)
        if (qAlpha(overlay.pixel(x, y)) == 255 && qRed(overlay.pixel(x, y)) == 255) {
          found = true;
          EXPECT_EQ(frame.pixel(x, y), 0xFFFFFFFFu);
        }
    EXPECT_TRUE(found);
  }
  menu.SelectPage(-1);
}

// The second argument makes no difference to the size; the third one picks the wide format. 720 x
// 9 / 16 is 405 and the expected height is the even number above it.
TEST(MenuRender, PreviewSizes) {
  QImage b;
  TMenuPage::SizePreviewBitmap(b, true, false);
  EXPECT_EQ(b.size(), QSize(720, 540));
  TMenuPage::SizePreviewBitmap(b, false, false);
  EXPECT_EQ(b.size(), QSize(720, 540));
  TMenuPage::SizePreviewBitmap(b, true, true);
  EXPECT_EQ(b.size(), QSize(720, 406));
  TMenuPage::SizePreviewBitmap(b, false, true);
  EXPECT_EQ(b.size(), QSize(720, 406));
}

TEST(MenuRender, BackgroundThatCannotBeUsedGivesTheGradientAndOneWarning) {
  testsupport::TempDir dir;
  const QString text = dir.qpath() + QStringLiteral("/notes.jpg");
  {
    // The inner block closes the file, so its contents are on disk before the menu reads it.
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no picture\n");
  }
  const QString huge = dir.qpath() + QStringLiteral("/huge.png");
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // At four bytes a pixel a picture of this size would need 14.4 GB, while the file holds just
    // 33 bytes.
    f.write(PngHeader(60000, 60000));
  }
  const QString files[] = {dir.qpath() + QStringLiteral("/missing.jpg"), text, huge};
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    TDVD_Menu_collection menu(true);
    TWarnings w;
    w.Attach(menu);
    menu.BackgroundFile = file;
    ASSERT_EQ(menu.BuildPages(Titles(9)), 3);
    // Three pages, one line: the warning belongs to the file and isn't repeated for each page.
    ASSERT_EQ(w.Lines.size(), 1u);
    EXPECT_TRUE(w.Lines[0].contains(file)) << w.Lines[0].toStdString();
    for (int p = 0; p < 3; ++p) {
      EXPECT_TRUE(menu.GetPage(p)->Picture().isNull());
      menu.GetPage(p)->Render(720, 540);
      EXPECT_EQ(menu.GetPage(p)->Background().pixel(1, 1), 0xFF0000FFu);
    }
  }
}

TEST(MenuRender, BackgroundIsReadOnceAndSharedByThePages) {
  testsupport::TempDir dir;
  const QString file = dir.qpath() + QStringLiteral("/back.png");
  QImage picture(64, 48, QImage::Format_ARGB32);
  picture.fill(0xFF336699u);
  ASSERT_TRUE(picture.save(file));
  TDVD_Menu_collection menu(true);
  menu.BackgroundFile = file;
  menu.BuildPages(Titles(9));
  const QImage& first = menu.GetPage(0)->Picture();
  ASSERT_FALSE(first.isNull());
  // Equal addresses show that the pages share one pixel buffer and not just equal pictures.
  // constBits matters here, because bits would make a QImage take its own copy.
  for (int p = 1; p < 3; ++p) EXPECT_EQ(menu.GetPage(p)->Picture().constBits(), first.constBits());
}

TEST(MenuRender, TheDefaultBackgroundShipsBesideTheProgram) {
  // The picture is expected in the source tree and in the build folder alike; each is loaded
  // without a warning at the full page size.
  for (const char* folder : {VELMORA_SOURCE_DIR "/data", VELMORA_BINARY_DIR}) {
    const QString file = QString::fromUtf8(folder) + QStringLiteral("/background/Quarn.jpg");
    SCOPED_TRACE(file.toStdString());
    TDVD_Menu_collection menu(true);
    TWarnings w;
    w.Attach(menu);
    menu.BackgroundFile = file;
    menu.BuildPages(Titles(1));
    EXPECT_TRUE(w.Lines.empty());
    EXPECT_EQ(menu.GetPage(0)->Picture().size(), QSize(720, 540));
  }
}
