/*
 * Lays out the buttons of a menu page, links them for the arrow keys and turns them into button
 * records, a colour table and a highlight picture. BuildButtons makes one button per title and
 * hands over to SetNavigation, which adds the page arrows, sets neighbours and rows and places the
 * highlight rectangles. Button and BuildHighlight read that layout, while DrawFrame composes the
 * background and overlay that Render made beforehand. Without a menu object the code falls back to
 * four buttons per page, one page and a 720 x 572 frame.
 */
#include "MenuPage.h"

#include "DVD_Menu_collection.h"

#include <QPainter>

#include <cmath>

const std::array<std::uint32_t, TMenuPage::ColourCount> TMenuPage::DefaultColours{
    0x00000000u, 0xFF9B6600u, 0xFFCC9B00u, 0xFFFFFF00u, 0xFFFFFF9Bu, 0xFFFFCC66u, 0xFFFF3300u, 0xFF980000u,
    0xFFFFFFFFu, 0xFF003398u, 0xFF009BFFu, 0xFF9BCCFFu, 0xFFCCFFFFu, 0xFF006600u, 0xFF66CC33u, 0xFF9BFF66u,
};

namespace {

// One scheme of the button colour table: for selection and for action, the
// colours and the contrasts of pixel values 0 to 3.
struct TScheme {
  std::array<int, 4> SelColour, SelContrast, ActColour, ActContrast;
};

// The index is one less than a button's ColourNumber. Contrast 0 for pixel value 0 keeps the
// ground around a marker transparent, and the third scheme has contrast 0 throughout. Markers are
// drawn in value 1, so under the first scheme a marker goes from palette entry 6 when selected to
// entry 10 when activated.
constexpr TScheme DefaultSchemes[3] = {
    {{0, 6, 8, 8}, {0, 15, 15, 15}, {0, 10, 8, 8}, {0, 15, 15, 15}},
    {{0, 10, 11, 12}, {0, 8, 8, 8}, {0, 13, 14, 15}, {0, 8, 8, 8}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
};

}  // namespace

TMenuPage::TMenuPage(TDVD_Menu_collection* Menu, bool IsLast, bool IsFirst, int Index)
    : FMenu(Menu), FColours(DefaultColours), FIndex(Index), FIsFirst(IsFirst), FIsLast(IsLast) {
  for (int s = 0; s < 3; ++s)
    for (int j = 0; j < 4; ++j) {
      SetHighlightNibble(s, j, DefaultSchemes[s].SelColour[j]);
      SetHighlightNibble(s, 4 + j, DefaultSchemes[s].SelContrast[j]);
      SetHighlightNibble(s, 8 + j, DefaultSchemes[s].ActColour[j]);
      SetHighlightNibble(s, 12 + j, DefaultSchemes[s].ActContrast[j]);
    }
}

TMenuPage::~TMenuPage() = default;

int TMenuPage::IndexOf(const TMenuButton* Button) const {
  for (std::size_t i = 0; i < FButtons.size(); ++i)
    if (FButtons[i].get() == Button) return static_cast<int>(i);
  return -1;
}

bool TMenuPage::SetHighlightNibble(int Scheme, int Nibble, int Value) {
  if (Scheme < 0 || Scheme > 2 || Nibble < 0 || Nibble > 15 || Value < 0 || Value > 15) return false;
  // Four big-endian words per scheme; pixel value j lies in bits 4j .. 4j + 3.
  const int word = Nibble / 4, pixel = Nibble % 4;
  // The high byte of a word comes first, so pixel values 0 and 1 share its second byte and 2 and 3
  // its first. Scheme 1, nibble 6 gives word 1, pixel 2, hence byte 8 + 2 + 0 = 10 and shift 0.
  // The first scheme's selection colours 0, 6, 8, 8 end up as bytes 0x88 0x60.
  const std::size_t at = static_cast<std::size_t>(8 * Scheme + 2 * word + (pixel < 2 ? 1 : 0));
  const int shift = (pixel % 2) * 4;
  FColorTable[at] = static_cast<std::uint8_t>((FColorTable[at] & ~(0x0F << shift)) | (Value << shift));
  return true;
}

void TMenuPage::BuildButtons(const QStringList& Titles) {
  // Clearing destroys the old buttons, so pointers to them taken earlier are dead from here on.
  FButtons.clear();
  FTitleButtons = static_cast<int>(Titles.size());
  const int perPage = FMenu ? FMenu->ButtonsPerPage() : 4;
  const int pages = FMenu ? FMenu->PageCount() : 1;
  // With 4 buttons a page and 3 pages the title chains start at 5; the third button of page index
  // 1 gets 4 x 1 + 2 + 3 + 2 = 11, the chain of the seventh title.
  for (int i = 0; i < FTitleButtons; ++i) {
    auto button = std::make_unique<TMenuButton>(this);
    if (FMenu) button->Font.Assign(&FMenu->ButtonFont());
    button->SetCaption(Titles[i]);
    // The menu domain's chains: 1 the entry, 2 .. pages + 1 the pages, then one
    // per title that plays it.
    button->SetTarget(perPage * FIndex + i + pages + 2);
    FButtons.push_back(std::move(button));
  }
  SetNavigation(pages > 1 ? WithPageArrows : SinglePage);
}

void TMenuPage::SetNavigation(int Mode) {
  if (Mode != SinglePage && Mode != WithPageArrows) return;
  const int n = FTitleButtons;
  const int perPage = FMenu ? FMenu->ButtonsPerPage() : 4;
  // The rows are spaced for a full page, also on a shorter last one.
  const float step = static_cast<float>(0.8 / (perPage + 1));
  TMenuButton* previous = nullptr;
  TMenuButton* next = nullptr;
  if (Mode == WithPageArrows && n > 0) {
    const int pages = FMenu ? FMenu->PageCount() : 1;
    // Drops arrows left by an earlier call, so that a repeated call does not pile up more of them.
    FButtons.resize(static_cast<std::size_t>(n));
    auto prev = std::make_unique<TMenuButton>(this);
    auto nxt = std::make_unique<TMenuButton>(this);
    previous = prev.get();
    next = nxt.get();
    previous->X = 0.12f;
    previous->Y = 0.9f;
    previous->DrawMarker(TMenuButton::TMarkerDirection::Left);
    next->X = 0.88f;
    next->Y = 0.9f;
    next->DrawMarker(TMenuButton::TMarkerDirection::Right);
    // The first page's previous page is the last, the last page's next the
    // first. Each arrow lights the same arrow on the page it opens, so that
    // pressing it again walks on.
    const int prevPage = FIsFirst ? pages - 1 : FIndex - 1;
    const int nextPage = FIsLast ? 0 : FIndex + 1;
    const int prevTitles = FMenu ? FMenu->TitlesOnPage(prevPage) : n;
    const int nextTitles = FMenu ? FMenu->TitlesOnPage(nextPage) : n;
    // Chain numbers start at 2 for page 0, and button numbers start at 1 with the arrows after the
    // titles. Going back from the first of three pages gives page 2, chain 4; if that page holds 2
    // titles, its back arrow is button 3.
    previous->SetPageTarget(prevPage + 2, prevTitles + 1);
    next->SetPageTarget(nextPage + 2, nextTitles + 2);
    for (TMenuButton* arrow : {previous, next}) {
      arrow->Up = FButtons[static_cast<std::size_t>(n - 1)].get();
      arrow->Down = FButtons[0].get();
      arrow->ColourNumber = 1;
    }
    previous->Left = previous->Right = next;
    next->Left = next->Right = previous;
    FButtons.push_back(std::move(prev));
    FButtons.push_back(std::move(nxt));
  }
  for (int i = 0; i < n; ++i) {
    TMenuButton& b = *FButtons[static_cast<std::size_t>(i)];
    b.Up = FButtons[static_cast<std::size_t>((i - 1 + n) % n)].get();
    b.Down = FButtons[static_cast<std::size_t>((i + 1) % n)].get();
    b.Left = previous ? previous : &b;
    b.Right = next ? next : &b;
    b.ColourNumber = 1;
    // With four rows a page the step is 0.8 / 5 = 0.16, so the rows sit at 0.26, 0.42, 0.58 and
    // 0.74 of the height, above the arrows at 0.9.
    b.Y = static_cast<float>(step * static_cast<float>(i + 1) + 0.1);
  }
  const QRect frame(QPoint(0, 0), FMenu ? FMenu->FrameSize() : QSize(720, 572));
  for (auto& b : FButtons) b->GetHighlightRect(frame);
}

TMenuHighlightButton TMenuPage::Button(int Index) const {
  const TMenuButton& b = Items(Index);
  TMenuHighlightButton h;
  h.HlLeft = b.HlLeft;
  h.HlRight = b.HlRight;
  h.HlTop = b.HlTop;
  h.HlBottom = b.HlBottom;
  // Neighbours are numbered from 1; a null pointer or a button that is not on this page is
  // replaced by the button itself.
  auto position = [&](const TMenuButton* n) {
    const int at = n ? IndexOf(n) : -1;
    return static_cast<std::uint8_t>((at < 0 ? Index : at) + 1);
  };
  h.Up = position(b.Up);
  h.Down = position(b.Down);
  h.Left = position(b.Left);
  h.Right = position(b.Right);
  h.ColourNumber = b.ColourNumber;
  h.AutoAction = b.AutoAction;
  h.Command = b.Command;
  return h;
}

const TSubPEvent& TMenuPage::BuildHighlight() {
  const QSize size = FMenu ? FMenu->FrameSize() : QSize(720, 572);
  if (FHighlight.size() != size) {
    FHighlight = QImage(size, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (std::uint32_t c : FColours) table.append(c);
    FHighlight.setColorTable(table);
  }
  FHighlight.fill(0);
  const QRect frame(QPoint(0, 0), size);
  const std::uint32_t on = FColours[1];
  for (auto& b : FButtons) {
    b->GetHighlightRect(frame);
    for (int y = 0; y < b->Marker.height(); ++y) {
      const int fy = b->HlTop + y;
      if (fy < 0 || fy >= size.height()) continue;
      const auto* src = reinterpret_cast<const std::uint32_t*>(b->Marker.constScanLine(y));
      std::uint8_t* dst = FHighlight.scanLine(fy);
      for (int x = 0; x < b->Marker.width(); ++x) {
        const int fx = b->HlLeft + x;
        if (fx < 0 || fx >= size.width()) continue;
        // The comparison is exact, which works because DrawMarker draws without anti-aliasing.
        // Other marker pixels write 0, also over what an earlier button has set.
        dst[fx] = src[x] == on ? 1 : 0;
      }
    }
  }
  FHighlightPalette.clear();
  for (std::size_t j = 0; j < 4; ++j)
    FHighlightPalette.push_back((FColours[static_cast<std::size_t>(HighlightColourIndex[j])] & 0x00FFFFFFu) |
                                (std::uint32_t(HighlightTransparency[j]) << 24));
  FHighlightBitmap = TSubPBitmap{};
  FHighlightBitmap.x = 0;
  FHighlightBitmap.y = 2;
  FHighlightBitmap.width = static_cast<std::uint16_t>(size.width());
  FHighlightBitmap.height = static_cast<std::uint16_t>(size.height());
  FHighlightBitmap.colours = 4;
  FHighlightBitmap.stride = static_cast<std::int32_t>(FHighlight.bytesPerLine());
  // The bitmap borrows the memory of the palette and the picture, so both must be complete before
  // their addresses are taken.
  FHighlightBitmap.palette = FHighlightPalette.data();
  FHighlightBitmap.pixels = FHighlight.constBits();
  FHighlightEvent = TSubPEvent{};
  FHighlightEvent.start = 0;
  FHighlightEvent.end = 0;
  FHighlightEvent.bitmapCount = 1;
  FHighlightEvent.bitmaps = &FHighlightBitmap;
  FHighlightEvent.forced = true;
  FHighlightEvent.PAL = FMenu ? FMenu->IsPal() : true;
  return FHighlightEvent;
}

void TMenuPage::SizePreviewBitmap(QImage& Bitmap, bool IsPal, bool Wide) {
  // 720 / (16 / 9) is 405; the height is rounded up to an even number.
  const QSize size(720, Wide ? 406 : 540);
  if (Bitmap.size() != size || Bitmap.format() != QImage::Format_ARGB32)
    Bitmap = QImage(size, QImage::Format_ARGB32);
}

QRect TMenuPage::CropRect(QSize Picture, int Width, int Height) {
  const int pw = Picture.width(), ph = Picture.height();
  if (pw <= 0 || ph <= 0 || Width <= 0 || Height <= 0) return {};
  // The width sets the scale first; if the scaled height then falls short, the height sets it. For
  // a 1000 x 500 picture on a 720 x 576 page, 0.72 gives 360 rows, too few, so 1.152 is used and
  // the part is 625 x 500 at x = 187.
  double s = double(Width) / pw;
  if (std::nearbyint(ph * s) < Height) s = double(Height) / ph;
  const int w = std::min(pw, static_cast<int>(std::nearbyint(Width / s)));
  const int h = std::min(ph, static_cast<int>(std::nearbyint(Height / s)));
  return QRect((pw - w) / 2, (ph - h) / 2, w, h);
}

void TMenuPage::DrawFrame(QImage& Target, int MasterAlpha, bool Resize, int Height, int Width) const {
  if (Resize) {
    if (Target.size() != QSize(Width, Height) || Target.format() != QImage::Format_ARGB32)
      Target = QImage(Width, Height, QImage::Format_ARGB32);
    Target.fill(0xFF000000u);
  }
  if (Target.isNull()) return;
  QPainter p(&Target);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!FBackground.isNull() && MasterAlpha > 0) {
    p.setOpacity(std::clamp(MasterAlpha, 0, 255) / 255.0);
    // Nothing is scaled here, so Render must have run for the size of Target.
    p.drawImage(0, 0, FBackground);
  }
  p.setOpacity(1.0);
  if (!FOverlay.isNull()) p.drawImage(0, 0, FOverlay);
}
