/*
 * Cuts a list of titles into menu pages and encodes each page as one cell of a menu VOB.
 * BuildPages has to come first, as it fills the page list that EncodeMenuVob walks. During a cell
 * the encoder calls back into DoPicture and DoSubpicture, which take no page argument and work on
 * the page SelectPage made current. The pages share one palette, reloaded when a page is selected,
 * so page and colours change together. After the last page a still is appended, and the record
 * handed to both encoders is returned.
 */
#include "DVD_Menu_collection.h"

#include "menu/TFFMpeg_encoder.h"
#include "menu/TStill_Encoder.h"
#include "mux/VobuCollectionInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>

namespace {

void SetDefaultTitleFont(TFont& Font) {
  Font.SetName(QStringLiteral("Tahoma"));
  Font.SetSize(22);
  Font.SetStyle(fsBold | fsUnderline);
  Font.SetColor(clWhite);
}

}  // namespace

TDVD_Menu_collection::TDVD_Menu_collection(bool IsPal) {
  SetPal(IsPal);
  SetDefaultButtonFont(FButtonFont);
  SetDefaultTitleFont(FTitleFont);
}

TDVD_Menu_collection::~TDVD_Menu_collection() = default;

void TDVD_Menu_collection::SetPal(bool IsPal) {
  FIsPal = IsPal;
  FFrameWidth = 720;
  FFrameHeight = IsPal ? 572 : 476;
}

// The page cut depends on this number, so the built pages are dropped and BuildPages has to run
// again. Values out of range are pulled in: 0 becomes 1, 30 becomes 24.
void TDVD_Menu_collection::SetButtonsPerPage(int N) {
  if (N == FButtonsPerPage) return;
  FButtonsPerPage = std::clamp(N, MinButtonsPerPage, MaxButtonsPerPage);
  ClearPages();
}

void TDVD_Menu_collection::ClearPages() {
  // The current page points into FPages, so it is cleared before the pages are destroyed.
  FCurrentPage = nullptr;
  FPages.clear();
  FPageCount = 0;
  FTitleCount = 0;
}

TMenuPage* TDVD_Menu_collection::GetPage(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FPages.size())) return nullptr;
  return FPages[static_cast<std::size_t>(Index)].get();
}

int TDVD_Menu_collection::TitleButtonCount(int Page) const {
  const TMenuPage* page = GetPage(Page);
  return page ? page->TitleButtonCount() : 0;
}

int TDVD_Menu_collection::TitlesOnPage(int Page) const {
  if (Page < 0 || Page >= FPageCount) return 0;
  // The last page takes what is left: 10 titles at 4 per page give 4, 4 and 10 - 2 * 4 = 2.
  return std::min(FButtonsPerPage, FTitleCount - Page * FButtonsPerPage);
}

// A null image stands for the gradient. An empty file name gives it silently; each refusal logs
// its reason first.
QImage TDVD_Menu_collection::LoadBackground() const {
  if (BackgroundFile.isEmpty()) return {};
  const auto refuse = [this](const QString& Reason) {
    LogFmt(EVT_WARNING, QStringLiteral("The menu background \"%s\" cannot be used (%s); the menu gets the gradient"),
           {BackgroundFile, Reason});
    return QImage();
  };
  if (!QFileInfo(BackgroundFile).isFile()) return refuse(QStringLiteral("the file is missing"));
  QImageReader reader(BackgroundFile);
  // Applies the orientation stored in the picture's metadata, so a rotated photo appears upright.
  reader.setAutoTransform(true);
  // The picture's own header says how large it is; a size we would not hold is
  // refused before anything is decoded.
  const QSize size = reader.size();
  if (!reader.canRead()) return refuse(QStringLiteral("it is not a picture"));
  // The product is taken in 64 bits because two large int sides could overflow. 8192 x 8192 is
  // exactly the limit and still passes; a picture whose size is not known in advance goes on to
  // read().
  if (size.isValid() && std::int64_t(size.width()) * size.height() > MaxBackgroundPixels)
    return refuse(QStringLiteral("the picture is too large"));
  QImage picture = reader.read();
  if (picture.isNull()) return refuse(reader.errorString());
  return picture.convertToFormat(QImage::Format_ARGB32);
}

int TDVD_Menu_collection::BuildPages(const QStringList& TitleNames) {
  ClearPages();
  FTitleCount = static_cast<int>(TitleNames.size());
  // Rounds up: 10 titles at 4 per page give 2 + 1 = 3 pages, 8 give 2, and none give 0, in which
  // case the background is not read either.
  FPageCount = FTitleCount / FButtonsPerPage + (FTitleCount % FButtonsPerPage ? 1 : 0);
  // Read once and shared by every page.
  const QImage picture = FPageCount > 0 ? LoadBackground() : QImage();
  for (int p = 0; p < FPageCount; ++p) {
    // A single page is last and first at once, so both flags are true for it.
    auto page = std::make_unique<TMenuPage>(this, p == FPageCount - 1, p == 0, p);
    page->SetPicture(picture);
    page->BuildButtons(TitleNames.mid(p * FButtonsPerPage, FButtonsPerPage));
    FPages.push_back(std::move(page));
  }
  return FPageCount;
}

void TDVD_Menu_collection::SelectPage(int Index) {
  FCurrentPage = GetPage(Index);
  // With no page selected the palette keeps the colours loaded last.
  if (FCurrentPage) FPalette.LoadColors(FCurrentPage->Colours());
}

int TDVD_Menu_collection::MasterAlpha(std::int64_t FrameNumber) {
  // Frame 0 gives 2, frame 126 gives 254, and from frame 127 on the value is held at 255.
  return static_cast<int>(std::clamp<std::int64_t>(2 * (FrameNumber + 1), 0, 255));
}

// Without a current page Bitmap is left as it came.
void TDVD_Menu_collection::DoPicture(std::int64_t FrameNumber, QImage& Bitmap, int Height, int Width) {
  if (FCurrentPage) FCurrentPage->DrawFrame(Bitmap, MasterAlpha(FrameNumber), true, Height, Width);
}

std::unique_ptr<TSPUH> TDVD_Menu_collection::DoSubpicture(std::int64_t FrameNumber) {
  if (FrameNumber != 3 || FCurrentPage == nullptr) return nullptr;
  const TSubPEvent& event = FCurrentPage->BuildHighlight();
  auto unit = std::make_unique<TSPUH>();
  // The unit holds pointers to this object's palette and to the current page, not copies, so both
  // have to outlive its use.
  unit->FPalette = &FPalette;
  unit->FPTS = 0;
  unit->FTag = static_cast<IMenuHighlight*>(FCurrentPage);
  // A result of 0 means failure. The null returned then makes the encoder's event supply no
  // highlight, while the page's pictures go on being encoded.
  if (unit->Encode(&event) == 0) {
    LogFmt(EVT_ERROR, QStringLiteral("The highlight of menu page %d cannot be encoded: %s"),
           {FCurrentPage->Index() + 1, unit->LastError()});
    return nullptr;
  }
  return unit;
}

std::unique_ptr<TVobuCollectionInfo> TDVD_Menu_collection::EncodeMenuVob(const QString& FileName, bool Wide) {
  const QString name = QFileInfo(FileName).fileName();
  // Captions and labels are drawn with Qt's fonts, which need the GUI application.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    LogFmt(EVT_ERROR, QStringLiteral("The menu \"%s\" cannot be drawn: the program runs without its graphical "
                                     "application object"),
           {name});
    return nullptr;
  }
  if (FPages.empty()) {
    LogFmt(EVT_ERROR, QStringLiteral("The menu \"%s\" has no pages: there is no title to show"), {name});
    return nullptr;
  }
  // This Build's pages start the file; what an earlier Build left goes first.
  if (QFileInfo::exists(FileName) && !QFile::remove(FileName)) {
    LogFmt(EVT_ERROR, QStringLiteral("The menu file \"%s\" left by an earlier Build cannot be replaced"), {FileName});
    return nullptr;
  }
  auto collection = std::make_unique<TVobuCollectionInfo>(&FPalette);
  // Nothing of a menu that failed stays behind as if it had been written.
  const auto failed = [&](const QString& Text) {
    SelectPage(-1);
    QFile::remove(FileName);
    // The text goes in as an argument, so a percent sign in a file name is not read as a format.
    LogFmt(EVT_ERROR, QStringLiteral("%s"), {Text});
    return std::unique_ptr<TVobuCollectionInfo>();
  };
  const auto tooLarge = [&]() {
    return Fmt(QStringLiteral("The menu does not fit into \"%s\": a menu file holds at most %d bytes"), name,
               FFileCapacity);
  };
  // A failed write close to the end of the file's room is the menu outgrowing it.
  const auto outgrown = [&]() {
    // The file may stop short of its capacity by the data still buffered when the write failed, so
    // a gap of up to one I/O buffer counts as full.
    return QFileInfo(FileName).size() + TFFMpeg_encoder::IoBufferSize >= FFileCapacity;
  };
  try {
    TFFMpeg_encoder encoder(&FPalette, collection.get());
    encoder.OnLog = OnLog;
    encoder.SetupCodec();
    encoder.SetScale(1.0);
    encoder.SetSquarePixels(true);
    // The one audio stream of the settings only keeps room for it in the peak
    // rate; the menu itself carries no sound.
    encoder.SetVideoBitrate(9000000);
    encoder.SetAudio(false);
    encoder.OnPreviewFrame = OnPreviewFrame;
    encoder.OnVideoFormat = OnVideoFormat;
    encoder.SetStandard(FIsPal ? QStringLiteral("pal") : QStringLiteral("ntsc"));
    encoder.SetAspect(Wide ? 16.0 / 9.0 : 4.0 / 3.0);
    encoder.OutputCluster().AddFile(FileName, FFileCapacity);
    // Called during EncodeCell. Result turns false when DoPicture left no image to encode.
    encoder.OnPicture = [this](TFFMpeg_encoder*, int FrameNumber, bool& Result, std::uint8_t&, std::uint16_t&,
                               TBitmap32& Bitmap, int Height, int Width) {
      DoPicture(FrameNumber, Bitmap, Height, Width);
      Result = !Bitmap.isNull();
    };
    encoder.OnSubpicture = [this](TFFMpeg_encoder*, int FrameNumber, std::unique_ptr<TSubPData>& Spu,
                                  const IMenuHighlight*& Page) {
      std::unique_ptr<TSPUH> unit = DoSubpicture(FrameNumber);
      if (!unit) return;
      // Page and Spu are set together or not at all, so a page is never named without its
      // highlight unit.
      Page = FCurrentPage;
      Spu = std::move(unit);
    };
    encoder.SetSubpictureStreamCount(1);
    encoder.SetClosedGop(true);
    for (int i = 0; i < FPageCount; ++i) {
      // The events above read FCurrentPage, so the page is selected before it is rendered and its
      // cell encoded. Cells are numbered from 1, pages from 0.
      SelectPage(i);
      TMenuPage& page = *FCurrentPage;
      encoder.SetFrameCount(PageFrameCount());
      page.Render(encoder.GetFrameWidth(), encoder.GetFrameHeight());
      if (!encoder.EncodeCell(static_cast<std::uint16_t>(i + 1))) {
        // The file size has to be read before failed() runs, because that deletes the file.
        if (outgrown()) return failed(tooLarge());
        return failed(Fmt(QStringLiteral("Page %d of the menu could not be encoded into \"%s\""), i + 1, name));
      }
    }
    SelectPage(-1);
  } catch (const std::exception& e) {
    return failed(Fmt(QStringLiteral("The menu \"%s\" could not be encoded: %s"), name, QString::fromUtf8(e.what())));
  }
  // The encoder went out of scope with the try block, so it no longer exists when the still is
  // added to the same file.
  if (!TStill_Encoder::AppendStill(FileName, nullptr, *collection, Wide, FIsPal, OnLog)) {
    if (outgrown()) return failed(tooLarge());
    return failed(Fmt(QStringLiteral("The still after the menu pages could not be encoded into \"%s\""), name));
  }
  return collection;
}
