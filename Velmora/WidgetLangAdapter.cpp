/*
 * Translates the language pack's slots (caption, text, hint, lists, selection, font) into calls on
 * the matching Qt widget class. The accessors try the classes they know in turn; objects that are
 * not widgets go on to TPropertyLangAdapter, while a widget without a match is reported as having
 * no such slot or is left alone. The hint methods share two dynamic properties on the component,
 * so a hint survives while its tip is hidden. BindLangListToWidgets connects one adapter to the
 * list, together with the lookups for forms and the main window.
 */
#include "WidgetLangAdapter.h"

#include "LangList.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>

namespace {

// The hint as the language pack last set it; the shown tip may be empty (ShowHint
// off) or escaped.
constexpr const char* kHint = "langHint";
// Absent on a component whose hints were never switched; an invalid QVariant reads as false, so
// such a component counts as showing its hint.
constexpr const char* kHintHidden = "langHintHidden";

// A page's caption is kept by the tab widget, not by the page. QTabWidget puts its pages in an
// inner QStackedWidget, hence the two steps up. For the third page this gives Index 2; on a null
// result Index may be untouched or -1.
QTabWidget* TabOfPage(const QObject* O, int* Index) {
  const auto* W = qobject_cast<const QWidget*>(O);
  if (!W) return nullptr;
  auto* Stack = qobject_cast<QStackedWidget*>(W->parentWidget());
  auto* Tabs = Stack ? qobject_cast<QTabWidget*>(Stack->parentWidget()) : nullptr;
  if (!Tabs) return nullptr;
  *Index = Tabs->indexOf(const_cast<QWidget*>(W));
  return *Index >= 0 ? Tabs : nullptr;
}

// Plain text passes unchanged. "<b>Cut</b>" becomes "<qt>&lt;b&gt;Cut&lt;/b&gt;</qt>": the outer
// tag makes Qt read the whole as rich text, where the entities turn back into visible characters.
QString ShownTip(const QString& Hint) {
  if (!Qt::mightBeRichText(Hint)) return Hint;
  return QStringLiteral("<qt>") + Hint.toHtmlEscaped() + QStringLiteral("</qt>");
}

bool HasHint(const QObject* O) { return O->isWidgetType() || qobject_cast<const QAction*>(O); }

void ShowTip(QObject* O, const QString& Tip) {
  if (auto* W = qobject_cast<QWidget*>(O)) W->setToolTip(Tip);
  if (auto* A = qobject_cast<QAction*>(O)) {
    A->setToolTip(Tip);
    A->setStatusTip(Tip);
  }
}

}  // namespace

bool TWidgetLangAdapter::IsForm(const QObject* Component) const {
  if (!Component->isWidgetType()) return TPropertyLangAdapter::IsForm(Component);
  return qobject_cast<const QMainWindow*>(Component) || qobject_cast<const QDialog*>(Component) ||
         !Component->parent();
}

// Another component can be marked as an owner with the dynamic property "ownsComponents"; without
// it the value reads as false.
bool TWidgetLangAdapter::OwnsComponents(const QObject* Component) const {
  return IsForm(Component) || Component->property("ownsComponents").toBool();
}

// A component without a parent is fine here, as qobject_cast of null gives null.
bool TWidgetLangAdapter::IsInternal(const QObject* Component) const {
  return TPropertyLangAdapter::IsInternal(Component) || qobject_cast<const QTabBar*>(Component->parent());
}

// An empty string means that the slot exists and is empty; nullopt means that this widget has no
// such slot. Callers must keep the two apart.
std::optional<QString> TWidgetLangAdapter::GetText(const QObject* Component, TLangText Slot) const {
  switch (Slot) {
    case TLangText::Caption: {
      int Index = -1;
      // Asked first, because a page may itself be of a class below: a QGroupBox used as a page
      // yields its tab text, not its title.
      if (QTabWidget* Tabs = TabOfPage(Component, &Index)) return Tabs->tabText(Index);
      if (auto* B = qobject_cast<const QAbstractButton*>(Component)) return B->text();
      if (auto* L = qobject_cast<const QLabel*>(Component)) return L->text();
      if (auto* A = qobject_cast<const QAction*>(Component)) return A->text();
      if (auto* G = qobject_cast<const QGroupBox*>(Component)) return G->title();
      if (auto* M = qobject_cast<const QMenu*>(Component)) return M->title();
      // Comes after the classes above, since a label without a parent also counts as a form and
      // must give its text, not a window title.
      if (Component->isWidgetType() && (IsForm(Component) || qobject_cast<const QDockWidget*>(Component)))
        return static_cast<const QWidget*>(Component)->windowTitle();
      if (Component->isWidgetType()) return std::nullopt;
      break;
    }
    case TLangText::Text: {
      if (auto* E = qobject_cast<const QLineEdit*>(Component)) return E->text();
      // The text of a combo box that cannot be edited is one of its items and is served by
      // GetList.
      if (auto* C = qobject_cast<const QComboBox*>(Component); C && C->isEditable()) return C->currentText();
      if (Component->isWidgetType()) return std::nullopt;
      break;
    }
    case TLangText::Hint: {
      if (!HasHint(Component)) break;
      const QVariant Kept = Component->property(kHint);
      // Tests for validity, not for emptiness, so a hint set to an empty string is still the
      // answer.
      if (Kept.isValid()) return Kept.toString();
      if (auto* W = qobject_cast<const QWidget*>(Component)) return W->toolTip();
      // The cast holds because HasHint admits only widgets and actions. An action without a tip of
      // its own returns one made from its text.
      return static_cast<const QAction*>(Component)->toolTip();
    }
  }
  return TPropertyLangAdapter::GetText(Component, Slot);
}

bool TWidgetLangAdapter::SetText(QObject* Component, TLangText Slot, const QString& Value) {
  switch (Slot) {
    case TLangText::Caption: {
      int Index = -1;
      if (QTabWidget* Tabs = TabOfPage(Component, &Index)) return Tabs->setTabText(Index, Value), true;
      if (auto* B = qobject_cast<QAbstractButton*>(Component)) return B->setText(Value), true;
      if (auto* L = qobject_cast<QLabel*>(Component)) {
        // Must precede setText, or the label would guess the format of the new text. A label whose
        // format was set explicitly keeps it.
        if (L->textFormat() == Qt::AutoText) L->setTextFormat(Qt::PlainText);
        L->setText(Value);
        return true;
      }
      if (auto* A = qobject_cast<QAction*>(Component)) return A->setText(Value), true;
      if (auto* G = qobject_cast<QGroupBox*>(Component)) return G->setTitle(Value), true;
      if (auto* M = qobject_cast<QMenu*>(Component)) return M->setTitle(Value), true;
      if (Component->isWidgetType() && (IsForm(Component) || qobject_cast<QDockWidget*>(Component)))
        return static_cast<QWidget*>(Component)->setWindowTitle(Value), true;
      if (Component->isWidgetType()) return false;
      break;
    }
    case TLangText::Text: {
      if (auto* E = qobject_cast<QLineEdit*>(Component)) return E->setText(Value), true;
      if (auto* C = qobject_cast<QComboBox*>(Component); C && C->isEditable()) return C->setEditText(Value), true;
      if (Component->isWidgetType()) return false;
      break;
    }
    case TLangText::Hint: {
      if (!HasHint(Component)) break;
      // The raw text is kept and only the displayed tip is escaped, so GetText returns what was
      // set. While hints are hidden the new text is stored but the tip stays empty.
      Component->setProperty(kHint, Value);
      ShowTip(Component, Component->property(kHintHidden).toBool() ? QString() : ShownTip(Value));
      return true;
    }
  }
  return TPropertyLangAdapter::SetText(Component, Slot, Value);
}

std::optional<bool> TWidgetLangAdapter::GetShowHint(const QObject* Component) const {
  if (HasHint(Component)) return !Component->property(kHintHidden).toBool();
  return TPropertyLangAdapter::GetShowHint(Component);
}

void TWidgetLangAdapter::SetShowHint(QObject* Component, bool Value) {
  if (!HasHint(Component)) return TPropertyLangAdapter::SetShowHint(Component, Value);
  // Read before the tip is cleared, as the tooltip may be the only place that has it. With the tip
  // "Open", hiding stores "Open" and empties the tip; showing again finds the stored text and
  // restores it.
  const QString Hint = GetText(Component, TLangText::Hint).value_or(QString());
  Component->setProperty(kHint, Hint);
  Component->setProperty(kHintHidden, !Value);
  ShowTip(Component, Value ? ShownTip(Hint) : QString());
}

std::optional<QStringList> TWidgetLangAdapter::GetList(const QObject* Component, TLangLines Slot) const {
  if (Slot == TLangLines::Items) {
    if (auto* C = qobject_cast<const QComboBox*>(Component)) {
      QStringList L;
      for (int I = 0; I < C->count(); ++I) L << C->itemText(I);
      return L;
    }
    if (auto* W = qobject_cast<const QListWidget*>(Component)) {
      QStringList L;
      for (int I = 0; I < W->count(); ++I) L << W->item(I)->text();
      return L;
    }
  }
  // An empty editor gives an empty list; splitting its text would give a list with one empty
  // string.
  if (Slot == TLangLines::Lines)
    if (auto* E = qobject_cast<const QPlainTextEdit*>(Component))
      return E->toPlainText().isEmpty() ? QStringList() : E->toPlainText().split(u'\n');
  if (Component->isWidgetType()) return std::nullopt;
  return TPropertyLangAdapter::GetList(Component, Slot);
}

// Items are renamed in place and never added or removed, so the selection and item data stay. With
// four items and three new texts the fourth keeps its old text, and the result is still true.
bool TWidgetLangAdapter::SetList(QObject* Component, TLangLines Slot, const QStringList& Value) {
  if (Slot == TLangLines::Items) {
    if (auto* C = qobject_cast<QComboBox*>(Component)) {
      for (int I = 0; I < C->count() && I < Value.size(); ++I) C->setItemText(I, Value[I]);
      return true;
    }
    if (auto* W = qobject_cast<QListWidget*>(Component)) {
      for (int I = 0; I < W->count() && I < Value.size(); ++I) W->item(I)->setText(Value[I]);
      return true;
    }
  }
  if (Slot == TLangLines::Lines)
    if (auto* E = qobject_cast<QPlainTextEdit*>(Component)) return E->setPlainText(Value.join(u'\n')), true;
  if (Component->isWidgetType()) return false;
  return TPropertyLangAdapter::SetList(Component, Slot, Value);
}

std::optional<int> TWidgetLangAdapter::GetItemIndex(const QObject* Component) const {
  if (auto* C = qobject_cast<const QComboBox*>(Component)) return C->currentIndex();
  if (auto* W = qobject_cast<const QListWidget*>(Component)) return W->currentRow();
  if (Component->isWidgetType()) return std::nullopt;
  return TPropertyLangAdapter::GetItemIndex(Component);
}

void TWidgetLangAdapter::SetItemIndex(QObject* Component, int Value) {
  if (auto* C = qobject_cast<QComboBox*>(Component)) return C->setCurrentIndex(Value);
  if (auto* W = qobject_cast<QListWidget*>(Component)) return W->setCurrentRow(Value);
  if (!Component->isWidgetType()) TPropertyLangAdapter::SetItemIndex(Component, Value);
}

// Only the value 1 has an effect. If both arguments are 1, the Layout step runs last and wins,
// leaving a label at the left and centred vertically.
void TWidgetLangAdapter::SetAlignmentLayout(QObject* Component, int Alignment, int Layout) {
  if (auto* L = qobject_cast<QLabel*>(Component)) {
    if (Alignment == 1) L->setAlignment(Qt::AlignRight | Qt::AlignTop);
    if (Layout == 1) L->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return;
  }
  if (auto* E = qobject_cast<QLineEdit*>(Component)) {
    // setAlignment replaces all flags, so the vertical part is saved and added again.
    const Qt::Alignment V = E->alignment() & Qt::AlignVertical_Mask;
    if (Alignment == 1) E->setAlignment(Qt::AlignRight | V);
    if (Layout == 1) E->setAlignment(Qt::AlignLeft | V);
    return;
  }
  if (!Component->isWidgetType()) TPropertyLangAdapter::SetAlignmentLayout(Component, Alignment, Layout);
}

std::optional<TLangFont> TWidgetLangAdapter::GetFont(const QObject* Component) const {
  const auto* W = qobject_cast<const QWidget*>(Component);
  if (!W) return TPropertyLangAdapter::GetFont(Component);
  const QFont F = W->font();
  // A font sized in pixels reports a point size of -1; QFontInfo then supplies the size of the
  // font in use.
  return TLangFont{F.family(), F.pointSize() > 0 ? F.pointSize() : QFontInfo(F).pointSize()};
}

void TWidgetLangAdapter::SetFont(QObject* Component, const TLangFont& Font) {
  auto* W = qobject_cast<QWidget*>(Component);
  if (!W) return TPropertyLangAdapter::SetFont(Component, Font);
  // Starting from the current font keeps weight, style and, when no positive size is given, the
  // size.
  QFont F = W->font();
  F.setFamily(Font.Face);
  if (Font.PointSize > 0) F.setPointSize(Font.PointSize);
  W->setFont(F);
}

void BindLangListToWidgets(TLangList& List) {
  auto Adapter = std::make_shared<TWidgetLangAdapter>();
  List.SetComponentAdapter(Adapter);
  // Runs at each request, so windows opened after the binding are found too. The captured shared
  // pointer keeps the adapter alive as long as the provider.
  List.SetFormsProvider([Adapter] {
    std::vector<QObject*> Forms;
    for (QWidget* W : QApplication::topLevelWidgets())
      if (Adapter->IsForm(W)) Forms.push_back(W);
    return Forms;
  });
  // Taken once at binding; giving the list another parent later does not change the fallback.
  QObject* Owner = List.parent();
  // The cast to QObject* is needed because both returns of the lambda must have the same type.
  List.SetMainFormProvider([Owner] {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (qobject_cast<QMainWindow*>(W)) return static_cast<QObject*>(W);
    return Owner;
  });
  List.Beep = [] { QApplication::beep(); };
}
