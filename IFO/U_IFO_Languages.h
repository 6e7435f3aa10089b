#pragma once
// The table of DVD languages (locale identifier, two-letter code, display name)
// and its lookups. It feeds the language pickers, the default subtitle language
// and the two-letter codes the navigation files carry.

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct TDVDLanguage {
  std::uint32_t LCID;  // Windows locale id; 1 where none exists; 0 only in entry 0
  const char* Code;    // ISO 639-1 code, lower case; "" in entry 0
  const char* Name;    // display name, UTF-8, at most 16 characters

  QString CodeText() const { return QString::fromLatin1(Code); }
  QString NameText() const { return QString::fromUtf8(Name); }
};
using PDVDLanguage = const TDVDLanguage*;

constexpr int DVDLanguageCount = 143;
// Ordered by code; entry 0 is "Unspecified".
extern const std::array<TDVDLanguage, DVDLanguageCount> DVDLanguages;

// Compares the name with ASCII case ignored; nullptr when none matches.
PDVDLanguage FindDVDLanguageByName(const QString& Name);
// Empty text, a text that is not two characters, or no match: entry 0.
PDVDLanguage FindDVDLanguageByCode(const QString& Code);
// Exact match of the locale id (0x0809 finds nothing); no match: entry 0.
PDVDLanguage FindDVDLanguageByLCID(std::uint32_t LCID);

// The language of a POSIX locale name such as "de_DE.UTF-8@euro", looked up by
// its code; "C", "POSIX" and names without a two-letter language give entry 0.
PDVDLanguage FindDVDLanguageByLocaleName(const QString& LocaleName);
// The user's language from the locale environment (LC_ALL, LC_MESSAGES, LANG,
// the first that is set), by FindDVDLanguageByLocaleName.
PDVDLanguage GetUserDVDLanguage();

// One row of a language picker: the name to show and the entry behind it.
struct TDVDLanguageItem {
  QString Name;
  PDVDLanguage Language;
};
// Replaces Strings with every entry's name, in table order, or sorted by name
// (case-insensitive, in the locale's collation; duplicate names kept).
void FillDVDLanguageList(std::vector<TDVDLanguageItem>& Strings, bool Sorted);
