#pragma once
// TLanguageChoice, the language picker: a list of the language files found, each
// row with the language's flag and its display text, bound to a TLangList.
// Clicking a row switches the running interface to that language.

#include "LangList.h"
#include "U_LogConsts.h"

#include <QFrame>
#include <QImage>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class IPrompt;
class QLabel;
class QListWidget;
class QModelIndex;

class TLanguageChoice : public QFrame, public TLoggingObject {
  Q_OBJECT
  Q_PROPERTY(TLangList* LanguageList READ GetLanguageList WRITE SetLanguageList)
public:
  // Flags larger than this are not drawn.
  static constexpr qsizetype MaxFlagBytes = 1024 * 1024;
  static constexpr int MaxFlagSide = 256;
  static constexpr int RowHeight = 32;

  explicit TLanguageChoice(QWidget* Parent = nullptr);
  ~TLanguageChoice() override;

  TLangList* GetLanguageList() const { return FList; }
  // Rescans the list's folder, fills the rows and follows the list's switches; the
  // list's previous after-switch handler keeps running. Null empties the rows.
  void SetLanguageList(TLangList* List);

  std::function<void(QObject* Sender)> OnClick;
  // Where errors of a switch are shown; none set: the program's prompt.
  void SetPrompt(IPrompt* Prompt) { FPrompt = Prompt; }

  QLabel* InfoLabel() const { return FInfo; }
  QListWidget* Rows() const { return FRows; }

  // The decoded flag of a language's first file (cached until the next scan); a
  // null image when there is none or it cannot be drawn.
  QImage Flag(std::uint16_t LanguageId);

private:
  void Unbind();
  void AfterSwitch(QObject* Sender);
  void RowClicked(const QModelIndex& Index);

  QLabel* FInfo;
  QFrame* FBevel;
  QListWidget* FRows;
  QPointer<TLangList> FList;
  std::function<void(QObject*)> FPrevious;
  std::map<std::uint16_t, QImage> FFlags;
  IPrompt* FPrompt = nullptr;
  std::unique_ptr<IPrompt> FOwnPrompt;
  bool FSwitching = false;
};
