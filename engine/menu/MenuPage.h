#pragma once
// One page of the DVD menu: its title buttons (and, when the menu has several
// pages, two arrows to the neighbouring pages), the picture the page is drawn
// from, its highlight sub-picture and its highlight colour schemes. The
// multiplexer reads the buttons through IMenuHighlight for the navigation packs
// of the page's cell.

#include "MenuButton.h"
#include "SubPicture.h"
#include "mux/U_DvdPacketInfo.h"

#include <QImage>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TDVD_Menu_collection;

class TMenuPage final : public IMenuHighlight {
public:
  static constexpr int ColourCount = 16;
  // The page's colours as 0xAARRGGBB: entry 0 is transparent black, the others
  // opaque. The menu palette is loaded with them while the page is encoded.
  static const std::array<std::uint32_t, ColourCount> DefaultColours;
  // The sub-picture palette entries and transparencies of the highlight's four
  // pixel values: value 0 invisible, 1 to 3 opaque.
  static constexpr std::array<int, 4> HighlightColourIndex{0, 4, 8, 14};
  static constexpr std::array<std::uint8_t, 4> HighlightTransparency{255, 0, 0, 0};

  enum TNavigationMode { SinglePage = 0, WithPageArrows = 2 };

  TMenuPage(TDVD_Menu_collection* Menu, bool IsLast, bool IsFirst, int Index);
  ~TMenuPage() override;
  TMenuPage(const TMenuPage&) = delete;
  TMenuPage& operator=(const TMenuPage&) = delete;

  TDVD_Menu_collection* Menu() const { return FMenu; }
  int Index() const { return FIndex; }
  bool IsFirst() const { return FIsFirst; }
  bool IsLast() const { return FIsLast; }
  int TitleButtonCount() const { return FTitleButtons; }
  std::uint32_t Colour(int Index) const { return FColours.at(static_cast<std::size_t>(Index)); }
  const std::array<std::uint32_t, ColourCount>& Colours() const { return FColours; }

  int Count() const { return static_cast<int>(FButtons.size()); }
  TMenuButton& Items(int Index) const { return *FButtons.at(static_cast<std::size_t>(Index)); }
  // The 0-based position of Button on this page, -1 when it is not one of its.
  int IndexOf(const TMenuButton* Button) const;

  // One button per title, in order, with the menu's button font, linked for the
  // arrow keys (with page arrows when the menu has several pages).
  void BuildButtons(const QStringList& Titles);
  // SinglePage: the title buttons wrap round up and down, left and right stay;
  // WithPageArrows adds the two arrows and makes left and right reach them.
  // Any other mode changes nothing.
  void SetNavigation(int Mode);

  // One nibble of the colour table: Scheme 0..2, Nibble 0..3 the selection
  // colours of pixel values 0..3, 4..7 their contrasts, 8..11 the action
  // colours, 12..15 their contrasts; Value 0..15. False, and nothing changed,
  // for an argument out of range.
  bool SetHighlightNibble(int Scheme, int Nibble, int Value);
  std::array<std::uint8_t, 24> GetButtonColorTable() const { return FColorTable; }

  // The highlight picture of the menu's sub-picture frame: value 1 at every
  // button's marker, 0 elsewhere, and the event that shows it for good from the
  // start of the cell. The event and its bitmap stay valid until the next call
  // or the page's end.
  const TSubPEvent& BuildHighlight();
  // The highlight picture built last (Indexed8, the 16 page colours); null before.
  const QImage& HighlightPicture() const { return FHighlight; }

  // The picture of the page: the background (a gradient or the menu's picture
  // fitted to the frame) and the overlay with the title, the captions and the
  // page label, both Width x Height.
  void Render(int Width, int Height);
  // Composes the page onto Target: with Resize, Target becomes Width x Height of
  // opaque black first; the background is blended at MasterAlpha (0..255), the
  // overlay whole, so only the background fades in.
  void DrawFrame(QImage& Target, int MasterAlpha, bool Resize, int Height, int Width) const;
  // Sizes Bitmap for the square-pixel preview of a page: 720 x 540 for 4:3,
  // 720 x 406 for 16:9, for both standards.
  static void SizePreviewBitmap(QImage& Bitmap, bool IsPal, bool Wide);
  // The part of a Picture that a Width x Height page shows: the picture scaled
  // to cover the page, the excess cut off evenly on both sides.
  static QRect CropRect(QSize Picture, int Width, int Height);

  // The background as the last Render made it.
  const QImage& Background() const { return FBackground; }
  // The picture Render fits to the page (shared, not copied); a null one gives
  // the gradient.
  void SetPicture(const QImage& Picture) { FPicture = Picture; }
  const QImage& Picture() const { return FPicture; }
  const QImage& Overlay() const { return FOverlay; }

  // ---- IMenuHighlight ----
  int ButtonCount() const override { return Count(); }
  TMenuHighlightButton Button(int Index) const override;
  std::array<std::uint8_t, 24> ButtonColorTable() const override { return FColorTable; }

private:
  TDVD_Menu_collection* FMenu;
  std::vector<std::unique_ptr<TMenuButton>> FButtons;
  std::array<std::uint32_t, ColourCount> FColours;
  std::array<std::uint8_t, 24> FColorTable{};
  QImage FHighlight;
  QImage FOverlay;
  QImage FBackground;
  QImage FPicture;
  std::vector<std::uint32_t> FHighlightPalette;
  TSubPBitmap FHighlightBitmap;
  TSubPEvent FHighlightEvent;
  int FIndex;
  int FTitleButtons = 0;
  bool FIsFirst;
  bool FIsLast;
};
