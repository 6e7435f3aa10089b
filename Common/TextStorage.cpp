/*
 * Pairs two lists by index: a lookup finds the key, then takes the item at the same place. Readers
 * share the lock, and writers hold it alone.
 */
#include "TextStorage.h"

TTextStorage::TTextStorage(QObject* Owner) : QObject(Owner) {}

TTextStorage::TTextStorage(QObject* Owner, const QString& Name, const QStringList& English)
    : QObject(Owner), FItems(English), FKeys(English) {
  setObjectName(Name);
}

QStringList TTextStorage::GetItems() const {
  std::shared_lock L(FLock);
  return FItems;
}

void TTextStorage::SetItems(const QStringList& Items) {
  std::unique_lock L(FLock);
  FItems = Items;
}

void TTextStorage::SetItem(int Index, const QString& Text) {
  std::unique_lock L(FLock);
  if (Index >= 0 && Index < FItems.size()) FItems[Index] = Text;
}

void TTextStorage::Loaded() {
  // Must run while the items are still English, because later lookups match against this copy.
  std::unique_lock L(FLock);
  FKeys = FItems;
}

QStringList TTextStorage::Keys() const {
  std::shared_lock L(FLock);
  return FKeys;
}

QString TTextStorage::Translate(const QString& Text) const {
  std::shared_lock L(FLock);
  // One lock covers both lists, as the index links them. With three keys and two items, a match at
  // index 2 returns the key.
  for (qsizetype i = 0; i < FKeys.size(); ++i)
    if (FKeys[i].compare(Text, Qt::CaseInsensitive) == 0) return i < FItems.size() ? FItems[i] : FKeys[i];
  return Text;
}

QString FillTranslatedFormat(const QString& English, const QString& Translated, std::span<const TFmtArg> Args) {
  try {
    return FormatDelphi(Translated, Args);
  } catch (const EFormatError&) {
    return SafeFormat(English, Args);
  }
}

QString TTextStorage::TranslateFmt(const QString& Fmt, std::span<const TFmtArg> Args) const {
  // Takes no lock here: Translate locks for itself and has released it before the formatting
  // starts.
  return FillTranslatedFormat(Fmt, Translate(Fmt), Args);
}
