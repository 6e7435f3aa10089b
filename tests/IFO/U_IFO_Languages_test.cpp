/*
 * Checks the table of DVD languages and the ways to find an entry: by code, name, LCID, locale
 * name or the user's environment. Results are pointers into the one shared table, so tests compare
 * addresses as well as texts. Entry 0, "Unspecified", is the answer when most lookups fail.
 */
#include "U_IFO.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCollator>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

TEST(DvdLanguages, TableInvariants) {
  ASSERT_EQ(DVDLanguages.size(), 143u);
  EXPECT_EQ(DVDLanguages[0].LCID, 0u);
  EXPECT_STREQ(DVDLanguages[0].Code, "");
  EXPECT_STREQ(DVDLanguages[0].Name, "Unspecified");
  for (std::size_t i = 1; i < DVDLanguages.size(); ++i) {
    const TDVDLanguage& l = DVDLanguages[i];
    SCOPED_TRACE(l.Code);
    ASSERT_EQ(std::strlen(l.Code), 2u);
    EXPECT_TRUE(l.Code[0] >= 'a' && l.Code[0] <= 'z' && l.Code[1] >= 'a' && l.Code[1] <= 'z');
    // Strict order also rules out duplicate codes. Entry 0 has an empty code, which sorts before
    // any other, so the comparison holds from i = 1.
    EXPECT_LT(std::strcmp(DVDLanguages[i - 1].Code, l.Code), 0);  // strictly ordered by code
    EXPECT_LE(l.NameText().size(), 16);
    EXPECT_NE(l.LCID, 0u);
  }
  EXPECT_EQ(FindDVDLanguageByCode("lv")->NameText(), QStringLiteral("Latvian, Lettish"));  // 16 characters
  EXPECT_EQ(FindDVDLanguageByCode("fr")->NameText(), QStringLiteral("Français"));
  EXPECT_EQ(FindDVDLanguageByCode("zh")->LCID, 0x0804u);
  EXPECT_EQ(FindDVDLanguageByCode("aa")->LCID, 1u);
}

TEST(DvdLanguages, Lookups) {
  // Lookups by code and LCID fall back to this entry, so their result can be used directly. The
  // lookup by name returns null instead, and its callers must check.
  const PDVDLanguage unspecified = &DVDLanguages[0];
  EXPECT_EQ(FindDVDLanguageByCode(""), unspecified);
  EXPECT_EQ(FindDVDLanguageByCode("xx"), unspecified);
  EXPECT_EQ(FindDVDLanguageByCode("deu"), unspecified);
  EXPECT_EQ(FindDVDLanguageByCode("d"), unspecified);
  EXPECT_STREQ(FindDVDLanguageByCode("DE")->Name, "Deutsch");
  EXPECT_STREQ(FindDVDLanguageByCode("iw")->Name, "Hebrew (iw)");

  EXPECT_EQ(FindDVDLanguageByName("unspecified"), unspecified);
  EXPECT_EQ(FindDVDLanguageByName("Klingon"), nullptr);
  EXPECT_EQ(FindDVDLanguageByName(""), nullptr);
  // Two entries bear this name, as FillList counts below; the search has to give "id".
  EXPECT_STREQ(FindDVDLanguageByName("Indonesian")->Code, "id");
  EXPECT_STREQ(FindDVDLanguageByName("JAVANESE")->Code, "jv");
  EXPECT_EQ(FindDVDLanguageByName("fRANÇAIS"), nullptr);  // only ASCII letters fold
  EXPECT_STREQ(FindDVDLanguageByName("FRANçAIS")->Code, "fr");

  EXPECT_STREQ(FindDVDLanguageByLCID(0x0407)->Name, "Deutsch");
  EXPECT_EQ(FindDVDLanguageByLCID(0x0809), unspecified);  // no fallback to the primary language
  EXPECT_STREQ(FindDVDLanguageByLCID(0x041A)->Code, "hr");
  EXPECT_STREQ(FindDVDLanguageByLCID(0x040D)->Code, "he");
  EXPECT_STREQ(FindDVDLanguageByLCID(1)->Code, "aa");
  EXPECT_EQ(FindDVDLanguageByLCID(0), unspecified);
}

TEST(DvdLanguages, LocaleNames) {
  // The language is the part before the first "_", "." or "@", and it must match a whole code:
  // "fil" is not shortened to "fi". "C" and "POSIX" name no language.
  const struct {
    const char* locale;
    const char* code;
  } cases[] = {
      {"en_GB.UTF-8", "en"}, {"de_DE.UTF-8@euro", "de"}, {"fr", "fr"}, {"pt_BR", "pt"},
      {"C", ""},            {"POSIX", ""},              {"C.UTF-8", ""}, {"fil_PH", ""},
      {"", ""},             {"xx_YY", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_STREQ(FindDVDLanguageByLocaleName(c.locale)->Code, c.code);
  }
}

using testsupport::EnvGuard;

TEST(DvdLanguages, UserLanguageFromTheLocaleEnvironment) {
  EnvGuard all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
  all.Set(nullptr);
  messages.Set(nullptr);
  lang.Set("en_GB.UTF-8");
  EXPECT_STREQ(GetUserDVDLanguage()->Name, "English");
  // LC_MESSAGES outranks LANG. The changed answer also shows that the environment is read again on
  // each call.
  messages.Set("de_AT.UTF-8");
  EXPECT_STREQ(GetUserDVDLanguage()->Name, "Deutsch");
  // LC_ALL outranks both others. Its "C" settles the matter: the search does not go on to the
  // German LC_MESSAGES.
  all.Set("C");
  EXPECT_STREQ(GetUserDVDLanguage()->Name, "Unspecified");
  all.Set(nullptr);
  messages.Set(nullptr);
  lang.Set(nullptr);
  EXPECT_STREQ(GetUserDVDLanguage()->Name, "Unspecified");
}

TEST(DvdLanguages, FillList) {
  // The old item must vanish, as the list is replaced and not extended; the second fill below
  // again expects 143 and not 286.
  std::vector<TDVDLanguageItem> list{{"stale", nullptr}};
  FillDVDLanguageList(list, false);
  ASSERT_EQ(list.size(), 143u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Language, &DVDLanguages[i]);
    EXPECT_EQ(list[i].Name, DVDLanguages[i].NameText());
  }

  FillDVDLanguageList(list, true);
  ASSERT_EQ(list.size(), 143u);
  QCollator collator;
  // Must match the sort order of the list; a case-sensitive comparison could rank names
  // differently.
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  int indonesian = 0;
  bool unspecified = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Name and pointer have to move together when the list is sorted.
    EXPECT_EQ(list[i].Name, list[i].Language->NameText());
    if (i) {
      EXPECT_LE(collator.compare(list[i - 1].Name, list[i].Name), 0) << list[i].Name.toStdString();
    }
    indonesian += list[i].Name == "Indonesian";
    unspecified |= list[i].Language == &DVDLanguages[0];
  }
  EXPECT_EQ(indonesian, 2);  // duplicates are kept, each with its own entry
  EXPECT_TRUE(unspecified);
}

}  // namespace
