#pragma once
// The program's table of language identifiers (16-bit, primary language in the
// low 10 bits) with their English names, the selection of one entry (TLAnguage),
// and the mapping from POSIX locale names (fr_BE.UTF-8) to those identifiers,
// which stand in for the system's and the user's default language.
//
// Language files and stored settings carry these identifiers, so they are kept
// as they are, on every system.

#include <QString>

#include <cstdint>
#include <span>

struct TLanguageName {
  std::uint16_t Id;
  const char* Name;
};

// 146 entries; entry 0 ("Language Neutral") only names the identifier 0, the
// language-file search walks entries 1 to 145 in this order.
std::span<const TLanguageName> LanguageNames();

class TLAnguage {
public:
  TLAnguage() = default;
  // Selects the first entry of exactly Id, else the first of the same primary
  // language; false and no selection when there is neither.
  bool SetLanguageId(std::uint16_t Id);
  // The selected entry's name; empty when none.
  QString GetName() const;
  int Index() const { return FIndex; }
  bool ExactMatch() const { return FExact; }

  // "%d (0x%.4xh) - %s": "1036 (0x040Ch) - French (Standard)".
  QString SystemDefaultText();
  QString UserDefaultText();
  QString DefaultText(std::uint16_t Id);

private:
  int FIndex = -1;
  bool FExact = false;
};

// The 8-bit code page a system of that language wrote texts in (Windows numbers:
// 1252 for Western languages and for any identifier not known otherwise).
int AnsiCodePageOfLanguage(std::uint16_t Id);

// The identifier of a POSIX locale name such as "fr_BE.UTF-8", "sr_RS@latin" or
// "pt"; "C" and "POSIX" are English (United States). 0 when the language is unknown.
std::uint16_t LanguageIdFromPosixLocale(const QString& Locale);
// The user's language: LC_ALL, else LC_MESSAGES, else LANG.
std::uint16_t UserDefaultLangId();
// The system's language: LANG of the system's locale file (LocaleFile empty:
// /etc/default/locale, then /etc/locale.conf), else the user's.
std::uint16_t SystemDefaultLangId(const QString& LocaleFile = {});
