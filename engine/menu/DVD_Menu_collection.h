#pragma once
// The DVD menu of a disc: pages of title buttons over a background picture or a
// gradient, with a title line and, on several pages, page arrows and a page
// label. It cuts the titles into pages, draws each page, encodes every page as
// one cell of the menu VOB with its highlight sub-picture, and tells the IFO
// authoring how its pages are laid out.
//
// Threads: the engine's collection is used on the conversion thread during a
// run and set up by the application while the engine is idle; a preview makes
// a collection of its own on the GUI thread. Drawing needs a QGuiApplication.

#include "MenuPage.h"
#include "TStill_Encoder.h"

#include "AvConverter.h"
#include "Graphics.h"
#include "U_DVDPalette.h"
#include "U_LogConsts.h"
#include "authoring/U_DVDMux_50_Ifo.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TVobuCollectionInfo;

class TDVD_Menu_collection final : public TLoggingObject, public IMenuPageLayout {
public:
  static constexpr int MinButtonsPerPage = 1;
  static constexpr int MaxButtonsPerPage = 24;
  // The menu VOB is one file of at most this many bytes.
  static constexpr std::int64_t MenuFileCapacity = TStill_Encoder::MenuVobCapacity;
  // A background picture larger than this many pixels is not decoded.
  static constexpr std::int64_t MaxBackgroundPixels = 64ll * 1024 * 1024;

  explicit TDVD_Menu_collection(bool IsPal = true);
  ~TDVD_Menu_collection() override;
  TDVD_Menu_collection(const TDVD_Menu_collection&) = delete;
  TDVD_Menu_collection& operator=(const TDVD_Menu_collection&) = delete;

  // The standard and with it the sub-picture frame: 720 x 572 (PAL) or 720 x 476.
  void SetPal(bool IsPal);
  bool IsPal() const { return FIsPal; }
  QSize FrameSize() const { return {FFrameWidth, FFrameHeight}; }

  // 1 to 24; a change empties the pages, the same value keeps them.
  void SetButtonsPerPage(int N);
  int ButtonsPerPage() const { return FButtonsPerPage; }
  void SetButtonFont(const TFont* Font) { FButtonFont.Assign(Font); }
  void SetTitleFont(const TFont* Font) { FTitleFont.Assign(Font); }
  const TFont& ButtonFont() const { return FButtonFont; }
  const TFont& TitleFont() const { return FTitleFont; }

  // Empty: no title line.
  QString Title;
  // Empty or unreadable: the gradient.
  QString BackgroundFile;

  // Builds the pages from the titles; returns PageCount(). The background
  // picture is read here, once, and shared by the pages; a picture that cannot
  // be read gives the gradient and one warning.
  int BuildPages(const QStringList& TitleNames);
  // Empties the pages.
  void ClearPages();
  // Null out of range.
  TMenuPage* GetPage(int Index) const;

  // The number of titles page Page (0-based) holds after BuildPages.
  int TitlesOnPage(int Page) const;

  // ---- IMenuPageLayout ----
  int PageCount() const override { return FPageCount; }
  int TitleButtonCount(int Page) const override;

  TDVDPalette& Palette() { return FPalette; }
  const TDVDPalette& Palette() const { return FPalette; }
  // The page the encoder's events draw, its colours loaded into the menu
  // palette: EncodeMenuVob selects each page in turn and none at its end; out
  // of range selects none.
  void SelectPage(int Index);
  TMenuPage* CurrentPage() const { return FCurrentPage; }

  // Encodes every page as one cell of FileName, which is written anew, and one
  // still cell after them. Returns the menu VOB's record, or null after logging
  // why; a menu that fails leaves no file that counts as written.
  std::unique_ptr<TVobuCollectionInfo> EncodeMenuVob(const QString& FileName, bool Wide);

  // The encoder's events: the picture of frame FrameNumber of the current page
  // (the background fades in from black over the first 128 frames), and its
  // highlight unit at frame 3 only (null at every other frame).
  void DoPicture(std::int64_t FrameNumber, QImage& Bitmap, int Height, int Width);
  std::unique_ptr<TSPUH> DoSubpicture(std::int64_t FrameNumber);
  // min(2 (n + 1), 255).
  static int MasterAlpha(std::int64_t FrameNumber);

  // Frames of one page: 10 seconds.
  int PageFrameCount() const { return FIsPal ? 250 : 300; }

  TAvPreviewFrameEvent OnPreviewFrame;
  TAvVideoFormatEvent OnVideoFormat;
  // Test seam: the part capacity of the menu VOB (MenuFileCapacity).
  void SetFileCapacity(std::int64_t Bytes) { FFileCapacity = Bytes; }

private:
  QImage LoadBackground() const;

  bool FIsPal = true;
  int FFrameWidth = 720;
  int FFrameHeight = 572;
  int FPageCount = 0;
  int FTitleCount = 0;
  TDVDPalette FPalette;
  std::vector<std::unique_ptr<TMenuPage>> FPages;
  TMenuPage* FCurrentPage = nullptr;
  TFont FButtonFont;
  TFont FTitleFont;
  int FButtonsPerPage = 4;
  std::int64_t FFileCapacity = MenuFileCapacity;
};
