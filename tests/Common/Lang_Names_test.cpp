/*
 * Checks the language name table and the lookup that falls back to a related language. POSIX
 * locale names are then mapped to numeric identifiers. The last test takes its locale from
 * environment variables and a file, so it changes process-wide state and puts it back at the end.
 */
#include "Lang_Names.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>

TEST(LangNames, TheTableAndItsSelection) {
  const auto Names = LanguageNames();
  ASSERT_EQ(Names.size(), 146u);
  EXPECT_STREQ(Names[0].Name, "Language Neutral");
  // A set drops duplicates, so 146 again means that no identifier occurs twice.
  std::set<int> Ids;
  for (const auto& N : Names) Ids.insert(N.Id);
  EXPECT_EQ(Ids.size(), 146u);

  TLAnguage L;
  EXPECT_TRUE(L.SetLanguageId(0x040C));
  EXPECT_TRUE(L.ExactMatch());
  EXPECT_EQ(L.GetName(), "French (Standard)");
  EXPECT_FALSE(L.SetLanguageId(0x0462));
  EXPECT_EQ(L.GetName(), "");
  // The low ten bits hold the primary language: 0x240C & 0x3FF is 0x0C, the same as for 0x040C.
  EXPECT_TRUE(L.SetLanguageId(0x240C));  // no entry of its own: the first French one
  EXPECT_FALSE(L.ExactMatch());
  EXPECT_EQ(L.GetName(), "French (Standard)");
  EXPECT_EQ(L.DefaultText(1036), "1036 (0x040Ch) - French (Standard)");
  EXPECT_EQ(L.DefaultText(0x0462), "1122 (0x0462h) - ");
}

TEST(LangNames, PosixLocalesMapToIdentifiers) {
  // A modifier can change the result: sr_RS gives 0x0C1A but sr_RS@latin 0x081A, while @euro
  // leaves de_DE at 0x0407.
  struct Case {
    const char* Locale;
    std::uint16_t Id;
  } Cases[] = {{"fr_BE.UTF-8", 0x080C}, {"en_US", 0x0409}, {"zh_TW.Big5", 0x0404}, {"C", 0x0409},
               {"POSIX", 0x0409},       {"C.UTF-8", 0x0409}, {"de_DE.UTF-8@euro", 0x0407}, {"de_AT", 0x0C07},
               {"pt", 0x0816},          {"pt_BR.UTF-8", 0x0416}, {"sr_RS", 0x0C1A}, {"sr_RS@latin", 0x081A},
               {"es_ES", 0x0C0A},       {"es_US", 0x0C0A}, {"en_BS", 0x2409}, {"xx_YY", 0}, {"", 0x0409}};
  for (const Case& C : Cases) EXPECT_EQ(LanguageIdFromPosixLocale(C.Locale), C.Id) << C.Locale;
}

TEST(LangNames, DefaultLanguagesComeFromTheLocale) {
  const QByteArray Saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
  qunsetenv("LC_ALL");
  qputenv("LC_MESSAGES", "fr_CA.UTF-8");
  qputenv("LANG", "de_DE.UTF-8");
  EXPECT_EQ(UserDefaultLangId(), 0x0C0C);
  testsupport::TempDir Dir;
  QFile F(Dir.qpath() + "/locale");
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  // The LANGUAGE line must not be taken for LANG, and the quotes must come off before it_CH can
  // give 0x0810.
  F.write("# set by the installer\nLANGUAGE=en\nLANG=\"it_CH.UTF-8\"\n");
  F.close();
  EXPECT_EQ(SystemDefaultLangId(F.fileName()), 0x0810);
  EXPECT_EQ(SystemDefaultLangId(Dir.qpath() + "/missing"), 0x0C0C);
  const char* Vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // A null array means the variable was not set at all, so it is removed and not set to an empty
  // value.
  for (int i = 0; i < 3; ++i)
    if (Saved[i].isNull()) qunsetenv(Vars[i]); else qputenv(Vars[i], Saved[i]);
}
