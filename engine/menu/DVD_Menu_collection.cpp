#include "DVD_Menu_collection.h"

#include "mux/VobuCollectionInfo.h"

#include <QFileInfo>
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

void TDVD_Menu_collection::SetButtonsPerPage(int N) {
  if (N == FButtonsPerPage) return;
  FButtonsPerPage = std::clamp(N, MinButtonsPerPage, MaxButtonsPerPage);
  ClearPages();
}

void TDVD_Menu_collection::ClearPages() {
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
  return std::min(FButtonsPerPage, FTitleCount - Page * FButtonsPerPage);
}

QImage TDVD_Menu_collection::LoadBackground() const {
  if (BackgroundFile.isEmpty()) return {};
  const auto refuse = [this](const QString& Reason) {
    LogFmt(EVT_WARNING, QStringLiteral("The menu background \"%s\" cannot be used (%s); the menu gets the gradient"),
           {BackgroundFile, Reason});
    return QImage();
  };
  if (!QFileInfo(BackgroundFile).isFile()) return refuse(QStringLiteral("the file is missing"));
  QImageReader reader(BackgroundFile);
  reader.setAutoTransform(true);
  // The picture's own header says how large it is; a size we would not hold is
  // refused before anything is decoded.
  const QSize size = reader.size();
  if (!reader.canRead()) return refuse(QStringLiteral("it is not a picture"));
  if (size.isValid() && std::int64_t(size.width()) * size.height() > MaxBackgroundPixels)
    return refuse(QStringLiteral("the picture is too large"));
  QImage picture = reader.read();
  if (picture.isNull()) return refuse(reader.errorString());
  return picture.convertToFormat(QImage::Format_ARGB32);
}

int TDVD_Menu_collection::BuildPages(const QStringList& TitleNames) {
  ClearPages();
  FTitleCount = static_cast<int>(TitleNames.size());
  FPageCount = FTitleCount / FButtonsPerPage + (FTitleCount % FButtonsPerPage ? 1 : 0);
  // Read once and shared by every page.
  const QImage picture = FPageCount > 0 ? LoadBackground() : QImage();
  for (int p = 0; p < FPageCount; ++p) {
    auto page = std::make_unique<TMenuPage>(this, p == FPageCount - 1, p == 0, p);
    page->SetPicture(picture);
    page->BuildButtons(TitleNames.mid(p * FButtonsPerPage, FButtonsPerPage));
    FPages.push_back(std::move(page));
  }
  return FPageCount;
}

int TDVD_Menu_collection::MasterAlpha(std::int64_t FrameNumber) {
  return static_cast<int>(std::clamp<std::int64_t>(2 * (FrameNumber + 1), 0, 255));
}

void TDVD_Menu_collection::DoPicture(std::int64_t FrameNumber, QImage& Bitmap, int Height, int Width) {
  if (FCurrentPage) FCurrentPage->DrawFrame(Bitmap, MasterAlpha(FrameNumber), true, Height, Width);
}

std::unique_ptr<TSPUH> TDVD_Menu_collection::DoSubpicture(std::int64_t FrameNumber) {
  if (FrameNumber != 3 || FCurrentPage == nullptr) return nullptr;
  const TSubPEvent& event = FCurrentPage->BuildHighlight();
  auto unit = std::make_unique<TSPUH>();
  unit->FPalette = &FPalette;
  unit->FPTS = 0;
  unit->FTag = static_cast<IMenuHighlight*>(FCurrentPage);
  if (unit->Encode(&event) == 0) {
    LogFmt(EVT_ERROR, QStringLiteral("The highlight of menu page %d cannot be encoded: %s"),
           {FCurrentPage->Index() + 1, unit->LastError()});
    return nullptr;
  }
  return unit;
}

std::unique_ptr<TVobuCollectionInfo> TDVD_Menu_collection::EncodeMenuVob(const QString& FileName, bool Wide) {
  LogFmt(EVT_ERROR, QStringLiteral("The menu \"%s\" cannot be encoded: this build has no menu picture encoder"),
         {FileName});
  return nullptr;
}
