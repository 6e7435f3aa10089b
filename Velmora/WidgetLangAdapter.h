#pragma once
// The language pack's view of widgets: which Qt property holds a component's
// caption, text, hint, item list, selection, alignment and font. Objects that are
// not widgets (message tables, QtCore components) are served by their published
// properties.
//
// Texts from language files are outside input and are shown as written, never as
// markup: a label that would guess rich text is made plain first, and a tip with
// markup is escaped.

#include "LangComponents.h"

class TLangList;

class TWidgetLangAdapter : public TPropertyLangAdapter {
public:
  // A main window, a dialog or a widget without a parent. Menus, docks and other
  // popups are not forms, even while they float or show.
  bool IsForm(const QObject* Component) const override;
  bool OwnsComponents(const QObject* Component) const override;
  // Also the scroll buttons a tab bar makes for itself.
  bool IsInternal(const QObject* Component) const override;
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

// Hands the list the widget side: the widget adapter, the application's forms as
// roots, the main window (the first QMainWindow among them, else the list's owner)
// for the reference font, and the application's beep.
void BindLangListToWidgets(TLangList& List);
