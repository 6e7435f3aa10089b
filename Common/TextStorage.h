#pragma once
// TTextStorage: a form's table of run-time texts, written in English. Code asks
// the table for a text by its English wording and gets the current language's
// text back (or the English text when the table does not hold it). The language
// pack translates a table by replacing its Items; the English keys never change,
// so every switch starts again from English.
//
// The conversion thread translates through the main window's engine table while
// the GUI thread may be switching the language, so the texts are guarded: a
// lookup sees the table either before or after a switch, never half of it.

#include "DelphiFormat.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>
#include <shared_mutex>

// Fills a translated format string through the type-safe formatter. Translations
// come from language files, which are outside input: one whose placeholders do not
// fit the arguments gives the English text filled instead, so the user still
// sees the values (and the English format itself when even that cannot be filled).
QString FillTranslatedFormat(const QString& English, const QString& Translated, std::span<const TFmtArg> Args);

class TTextStorage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ GetItems WRITE SetItems)
public:
  explicit TTextStorage(QObject* Owner = nullptr);
  // A table filled in code: the English texts are both the items and the keys.
  TTextStorage(QObject* Owner, const QString& Name, const QStringList& English);

  QStringList GetItems() const;
  // Replaces the current texts as a whole. A list shorter than the keys leaves the
  // remaining lines at their English text; surplus lines are never looked up.
  void SetItems(const QStringList& Items);
  // Replaces one line; lines outside the table are ignored.
  void SetItem(int Index, const QString& Text);

  // Takes the current items as the English keys (the end of loading the table).
  void Loaded();
  QStringList Keys() const;

  // The current text of the first key equal to Text, ignoring case; Text itself
  // when no key matches.
  QString Translate(const QString& Text) const;
  // Translates a format string and fills it (FillTranslatedFormat).
  QString TranslateFmt(const QString& Fmt, std::span<const TFmtArg> Args) const;
  QString TranslateFmt(const QString& Fmt, const TFmtArgs& Args) const {
    return TranslateFmt(Fmt, std::span<const TFmtArg>(Args));
  }

private:
  mutable std::shared_mutex FLock;  // guards FItems and FKeys
  QStringList FItems;
  QStringList FKeys;
};
