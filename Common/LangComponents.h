#pragma once
// How the language pack sees the objects it translates. Language files name
// components by paths of owners' names ("Frm_Options.BtnOk",
// "Frm_Options.BrowseFolder.X"), as the program's forms were built, not by Qt's
// parent chain, which runs deep through layouts and containers. So a path is made of
// the names of forms and of objects that own components, and the texts of a
// component are read and written through an adapter: one for QtCore objects by
// property names, one in the application for widgets.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

enum class TLangText { Caption, Text, Hint };
enum class TLangLines { Items, Lines, Strings };

struct TLangFont {
  QString Face;
  int PointSize = 0;
};

class ILangComponentAdapter {
public:
  virtual ~ILangComponentAdapter() = default;
  // A form is a root of its own; an owner's components carry its name in their path.
  virtual bool IsForm(const QObject* Component) const = 0;
  virtual bool OwnsComponents(const QObject* Component) const = 0;
  // Qt's own parts of a widget ("qt_" names): never collected, their children walked.
  virtual bool IsInternal(const QObject* Component) const {
    return Component->objectName().startsWith(QLatin1String("qt_"));
  }
  // Each getter gives nothing when the component has no such slot.
  virtual std::optional<QString> GetText(const QObject* Component, TLangText Slot) const = 0;
  virtual bool SetText(QObject* Component, TLangText Slot, const QString& Value) = 0;
  virtual std::optional<bool> GetShowHint(const QObject* Component) const = 0;
  virtual void SetShowHint(QObject* Component, bool Value) = 0;
  virtual std::optional<QStringList> GetList(const QObject* Component, TLangLines Slot) const = 0;
  // The whole list in one call, so a reader on another thread never sees half.
  virtual bool SetList(QObject* Component, TLangLines Slot, const QStringList& Value) = 0;
  virtual std::optional<int> GetItemIndex(const QObject* Component) const = 0;
  virtual void SetItemIndex(QObject* Component, int Value) = 0;
  // "alignment" and "Layout", each only where the component has it.
  virtual void SetAlignmentLayout(QObject* Component, int Alignment, int Layout) = 0;
  virtual std::optional<TLangFont> GetFont(const QObject* Component) const = 0;
  virtual void SetFont(QObject* Component, const TLangFont& Font) = 0;
};

// Q_PROPERTYs of exactly the slot names: Caption, Text, Hint, ShowHint, Items,
// Lines, Strings, ItemIndex, alignment, Layout. Forms are objects without a parent
// or with the dynamic property "isForm"; owners are forms and objects with the
// dynamic property "ownsComponents" set to true. QtCore objects have no fonts.
class TPropertyLangAdapter : public ILangComponentAdapter {
public:
  bool IsForm(const QObject* Component) const override;
  bool OwnsComponents(const QObject* Component) const override;
  std::optional<QString> GetText(const QObject* Component, TLangText Slot) const override;
  bool SetText(QObject* Component, TLangText Slot, const QString& Value) override;
  std::optional<bool> GetShowHint(const QObject* Component) const override;
  void SetShowHint(QObject* Component, bool Value) override;
  std::optional<QStringList> GetList(const QObject* Component, TLangLines Slot) const override;
  bool SetList(QObject* Component, TLangLines Slot, const QStringList& Value) override;
  std::optional<int> GetItemIndex(const QObject* Component) const override;
  void SetItemIndex(QObject* Component, int Value) override;
  void SetAlignmentLayout(QObject* Component, int Alignment, int Layout) override;
  std::optional<TLangFont> GetFont(const QObject* Component) const override;
  void SetFont(QObject* Component, const TLangFont& Font) override;
};

const char* LangTextName(TLangText Slot);
const char* LangLinesName(TLangLines Slot);

// The components Owner owns, in children() order: its descendants, walked through
// objects that own nothing, down to and including the first owner on each branch.
// Forms below Owner are roots of their own; Qt's own objects ("qt_" names) are not
// components, but their children are walked.
std::vector<QObject*> OwnedComponents(const ILangComponentAdapter& Adapter, QObject* Owner);

using TComponentPaths = std::vector<std::pair<QString, QObject*>>;

// Adds Prefix + name of Component and the paths of everything it owns. Excluded
// (sorted, compared regardless of case) names and paths are left out themselves,
// but what they own is still visited; an unnamed owner passes an empty prefix on.
void CollectComponentPaths(const ILangComponentAdapter& Adapter, const QString& Prefix, TComponentPaths& List,
                           QObject* Component, const QStringList& Excluded);

// Splits a text list as it is stored: lines end with CR LF, LF or CR, and a break
// at the very end does not start another line.
QStringList SplitTextLines(const QString& Text);
