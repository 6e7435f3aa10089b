/*
 * Finds the objects a language file can address, names them by dotted paths of owners, and reads
 * and writes their texts as Qt properties. CollectComponentPaths recurses from owner to owner and
 * takes the components of each level from OwnedComponents, which descends through objects that own
 * nothing. The property adapter asks the meta-object for a slot before using it, so a missing slot
 * differs from an empty one.
 */
#include "LangComponents.h"

#include <QMetaProperty>
#include <QVariant>

#include <algorithm>

namespace {

// Finds declared and inherited properties, not dynamic ones. Without this test setProperty would
// add a dynamic property under the slot's name to an object that lacks it. Names are
// case-sensitive.
bool Published(const QObject* O, const char* Name) { return O->metaObject()->indexOfProperty(Name) >= 0; }

// ExcludedComps is kept sorted regardless of case, so a lookup is a binary search.
bool InSortedList(const QStringList& List, const QString& Name) {
  // Must be the order the list was sorted by, or the binary search misses entries.
  const auto Less = [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; };
  const auto It = std::lower_bound(List.begin(), List.end(), Name, Less);
  return It != List.end() && It->compare(Name, Qt::CaseInsensitive) == 0;
}

void WalkOwned(const ILangComponentAdapter& Adapter, QObject* Parent, std::vector<QObject*>& Out) {
  for (QObject* Child : Parent->children()) {
    // Skips the form together with everything below it.
    if (Adapter.IsForm(Child)) continue;
    const bool Internal = Adapter.IsInternal(Child);
    if (!Internal) Out.push_back(Child);
    // An internal object is walked through even if it owns components. Another owner is listed but
    // not entered, as its components belong under its own name.
    if (Internal || !Adapter.OwnsComponents(Child)) WalkOwned(Adapter, Child, Out);
  }
}

}  // namespace

// The results are used as property names, so their spelling must match the Q_PROPERTY
// declarations.
const char* LangTextName(TLangText Slot) {
  switch (Slot) {
    case TLangText::Caption: return "Caption";
    case TLangText::Text: return "Text";
    case TLangText::Hint: return "Hint";
  }
  return "";
}

const char* LangLinesName(TLangLines Slot) {
  switch (Slot) {
    case TLangLines::Items: return "Items";
    case TLangLines::Lines: return "Lines";
    case TLangLines::Strings: return "Strings";
  }
  return "";
}

bool TPropertyLangAdapter::IsForm(const QObject* Component) const {
  // An unset "isForm" is an invalid variant, which converts to false.
  return !Component->parent() || Component->property("isForm").toBool();
}

bool TPropertyLangAdapter::OwnsComponents(const QObject* Component) const {
  return IsForm(Component) || Component->property("ownsComponents").toBool();
}

std::optional<QString> TPropertyLangAdapter::GetText(const QObject* Component, TLangText Slot) const {
  if (!Published(Component, LangTextName(Slot))) return std::nullopt;
  return Component->property(LangTextName(Slot)).toString();
}

bool TPropertyLangAdapter::SetText(QObject* Component, TLangText Slot, const QString& Value) {
  if (!Published(Component, LangTextName(Slot))) return false;
  return Component->setProperty(LangTextName(Slot), Value);
}

std::optional<bool> TPropertyLangAdapter::GetShowHint(const QObject* Component) const {
  if (!Published(Component, "ShowHint")) return std::nullopt;
  return Component->property("ShowHint").toBool();
}

void TPropertyLangAdapter::SetShowHint(QObject* Component, bool Value) {
  if (Published(Component, "ShowHint")) Component->setProperty("ShowHint", Value);
}

std::optional<QStringList> TPropertyLangAdapter::GetList(const QObject* Component, TLangLines Slot) const {
  if (!Published(Component, LangLinesName(Slot))) return std::nullopt;
  return Component->property(LangLinesName(Slot)).toStringList();
}

bool TPropertyLangAdapter::SetList(QObject* Component, TLangLines Slot, const QStringList& Value) {
  if (!Published(Component, LangLinesName(Slot))) return false;
  return Component->setProperty(LangLinesName(Slot), Value);
}

std::optional<int> TPropertyLangAdapter::GetItemIndex(const QObject* Component) const {
  if (!Published(Component, "ItemIndex")) return std::nullopt;
  return Component->property("ItemIndex").toInt();
}

void TPropertyLangAdapter::SetItemIndex(QObject* Component, int Value) {
  if (Published(Component, "ItemIndex")) Component->setProperty("ItemIndex", Value);
}

void TPropertyLangAdapter::SetAlignmentLayout(QObject* Component, int Alignment, int Layout) {
  if (Published(Component, "alignment")) Component->setProperty("alignment", Alignment);
  if (Published(Component, "Layout")) Component->setProperty("Layout", Layout);
}

// Having no font makes the callers leave the component's font alone.
std::optional<TLangFont> TPropertyLangAdapter::GetFont(const QObject*) const { return std::nullopt; }

void TPropertyLangAdapter::SetFont(QObject*, const TLangFont&) {}

std::vector<QObject*> OwnedComponents(const ILangComponentAdapter& Adapter, QObject* Owner) {
  std::vector<QObject*> Out;
  WalkOwned(Adapter, Owner, Out);
  return Out;
}

void CollectComponentPaths(const ILangComponentAdapter& Adapter, const QString& Prefix, TComponentPaths& List,
                           QObject* Component, const QStringList& Excluded) {
  const QString Name = Component->objectName();
  if (!Name.isEmpty() && !Adapter.IsInternal(Component) && !InSortedList(Excluded, Name)) {
    const QString Path = Prefix + Name;
    // Excluding "BtnOk" drops that name under every owner; excluding "Frm_Options.BtnOk" drops it
    // only there.
    if (!InSortedList(Excluded, Path)) List.emplace_back(Path, Component);
  }
  if (!Adapter.OwnsComponents(Component)) return;
  // Prefix "Frm_Options." and name "BrowseFolder" give "Frm_Options.BrowseFolder." for the level
  // below.
  const QString Inner = Name.isEmpty() ? QString() : Prefix + Name + u'.';
  for (QObject* Owned : OwnedComponents(Adapter, Component)) CollectComponentPaths(Adapter, Inner, List, Owned, Excluded);
}

// "a", CR LF, LF, "b" gives "a", an empty line and "b". An empty text gives no lines.
QStringList SplitTextLines(const QString& Text) {
  QStringList Lines;
  qsizetype Start = 0;
  const qsizetype N = Text.size();
  for (qsizetype I = 0; I < N; ++I) {
    const QChar C = Text[I];
    if (C != u'\r' && C != u'\n') continue;
    Lines.append(Text.mid(Start, I - Start));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (C == u'\r' && I + 1 < N && Text[I + 1] == u'\n') ++I;
    Start = I + 1;
  }
  if (Start < N) Lines.append(Text.mid(Start));
  return Lines;
}
