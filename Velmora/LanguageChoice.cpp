/*
 * Shows the language files of a bound list as rows with flags and switches the language on a
 * click. Binding a list rescans it, fills the rows and hooks the list's after-switch handler, with
 * the former handler kept and chained. A click only asks the list to switch; the hook then moves
 * the current row and sets the info text, so switches started elsewhere show up too. Flags are
 * loaded when a row is first painted and stay cached until the next binding.
 */
#include "LanguageChoice.h"

#include "LangList.h"
#include "Prompt.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The frame around a flag: RGB 255, 251, 240.
const QColor kFrameColor(255, 251, 240);

class TLanguageRowDelegate : public QStyledItemDelegate {
public:
  explicit TLanguageRowDelegate(TLanguageChoice* Choice) : QStyledItemDelegate(Choice), FChoice(Choice) {}

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    return {QStyledItemDelegate::sizeHint(Option, Index).width(), TLanguageChoice::RowHeight};
  }

  // Row numbers double as list indexes, because the rows were added in the list's order. With L =
  // 0, T = 0, B = 32 and a flag 40 wide, Top is 2, the outline starts at (3, 1), the flag at (4,
  // 2) and the text at x = 52. Without a flag the text starts at x = 12.
  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    TLangList* List = FChoice->GetLanguageList();
    if (!List) return;
    const bool Selected = Option.state & QStyle::State_Selected;
    const QPalette& Pal = Option.palette;
    const QRect& R = Option.rect;
    // B is one past the last pixel row, unlike QRect::bottom().
    const int L = R.left(), T = R.top(), B = R.top() + R.height();
    P->save();
    P->fillRect(R, Selected ? Pal.highlight() : Pal.base());
    const QImage Flag = FChoice->Flag(static_cast<std::uint16_t>(List->GetLanguageCode(Index.row()) & 0xFFFF));
    const int W = Flag.isNull() ? 0 : Flag.width();
    const int H = Flag.isNull() ? 0 : Flag.height();
    const int Top = (T + B - 28) / 2;
    P->setPen(kFrameColor);
    P->setBrush(Qt::NoBrush);
    P->drawRect(L + 3, Top - 1, W + 1, H + 1);  // an outline of (W + 2) x (H + 2) pixels
    if (!Flag.isNull()) P->drawImage(L + 4, Top, Flag);
    P->setPen(Selected ? Pal.highlightedText().color() : Pal.text().color());
    P->setFont(Option.font);
    const int X = L + W + 12;
    P->drawText(QRect(X, T, std::max(R.right() + 1 - X, 0), B - T), Qt::AlignLeft | Qt::AlignVCenter,
                Index.data(Qt::DisplayRole).toString());
    P->restore();
  }

private:
  // Also the delegate's Qt parent, so the picker outlives this pointer's use.
  TLanguageChoice* FChoice;
};

}  // namespace

TLanguageChoice::TLanguageChoice(QWidget* Parent) : QFrame(Parent) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  resize(121, 100);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::NoFocus);

  // The inner widgets stay unnamed: the language pack must not walk into them.
  FInfo = new QLabel(this);
  FInfo->setFixedHeight(16);
  FInfo->setTextFormat(Qt::PlainText);
  FBevel = new QFrame(this);
  FBevel->setFrameStyle(QFrame::HLine | QFrame::Raised);
  FBevel->setFixedHeight(2);
  FRows = new QListWidget(this);
  FRows->setFrameShape(QFrame::NoFrame);
  FRows->setUniformItemSizes(true);
  FRows->setItemDelegate(new TLanguageRowDelegate(this));
  FRows->setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(FRows);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(FInfo);
  Layout->addWidget(FBevel);
  Layout->addWidget(FRows, 1);

  // Only mouse clicks switch: moving the current row by keyboard or by AfterSwitch does not emit
  // this signal, so no switch can trigger another.
  connect(FRows, &QListWidget::clicked, this, &TLanguageChoice::RowClicked);
}

TLanguageChoice::~TLanguageChoice() { Unbind(); }

// Puts back the handler saved at binding, overwriting whatever the list holds by now. FList is a
// QPointer, so a list destroyed first is simply skipped.
void TLanguageChoice::Unbind() {
  // The list must never call into a picker that is gone: its handler goes back.
  if (FList) FList->AfterLanguageSwitch = FPrevious;
  FList = nullptr;
  FPrevious = nullptr;
}

void TLanguageChoice::SetLanguageList(TLangList* List) {
  // Must come before the handler is saved below: binding the same list twice would otherwise store
  // this picker's own handler as FPrevious, and AfterSwitch would call itself without end.
  Unbind();
  FRows->clear();
  FFlags.clear();
  if (!List) return;
  FList = List;
  List->ScanLanguages();
  for (const TLanguageEntry& E : List->Languages()) FRows->addItem(E.Text);
  FPrevious = List->AfterLanguageSwitch;
  List->AfterLanguageSwitch = [this](QObject* Sender) { AfterSwitch(Sender); };
}

void TLanguageChoice::AfterSwitch(QObject* Sender) {
  if (FList) FRows->setCurrentRow(FList->GetLanguageIndex());
  if (FPrevious) FPrevious(Sender);
  // FList is tested again because the chained handler ran in between.
  FInfo->setText(QStringLiteral("  ") + (FList ? FList->GetLanguageInfo() : QString()));
}

void TLanguageChoice::RowClicked(const QModelIndex& Index) {
  if (!FList || FSwitching || !Index.isValid()) return;
  // A switch runs to its end before the next click is looked at: no events are
  // processed inside it.
  FSwitching = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto Result = FList->SetLanguageIndex(Index.row());
  FInfo->setText(FList ? FList->GetLanguageInfo() : QString());
  QApplication::restoreOverrideCursor();
  FSwitching = false;
  // Reported only after the cursor is restored and FSwitching is cleared, so the error dialog does
  // not run under the wait cursor.
  if (!Result) {
    Log(EVT_ERROR, Result.error());
    IPrompt* Prompt = FPrompt;
    if (!Prompt) {
      if (!FOwnPrompt) FOwnPrompt = CreatePrompt(window());
      Prompt = FOwnPrompt.get();
    }
    Prompt->Ask(TPromptKind::Error, QApplication::applicationName(), Result.error(), TPromptButtons::Ok,
                TPromptAnswer::Ok);
  }
  // Runs after a failed switch too.
  if (OnClick) OnClick(this);
}

QImage TLanguageChoice::Flag(std::uint16_t LanguageId) {
  if (const auto It = FFlags.find(LanguageId); It != FFlags.end()) return It->second;
  QImage Image;
  QByteArray Bytes;
  if (FList && FList->LoadFlag(LanguageId, Bytes) && !Bytes.isEmpty() && Bytes.size() <= MaxFlagBytes) {
    // The size comes from the header first, so a huge picture is never decoded.
    QBuffer Buffer(&Bytes);
    QImageReader Reader(&Buffer, "BMP");
    const QSize Size = Reader.size();
    if (Size.isValid() && Size.width() <= MaxFlagSide && Size.height() <= MaxFlagSide) Image = Reader.read();
  }
  // Failures are cached as null images as well, so a missing or refused flag is not loaded again
  // at each repaint.
  FFlags.emplace(LanguageId, Image);
  return Image;
}
