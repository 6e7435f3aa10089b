/*
 * Translates between three ways of naming a language: 16-bit Windows language identifiers, English
 * display names and POSIX locale names such as de_AT.UTF-8. Two constant tables hold the data, one
 * from identifier to name and one from locale to identifier. The default-language functions take a
 * locale string from the environment or from a system locale file and turn it into an identifier,
 * which TLAnguage then looks up to build a readable text. The ANSI code page is derived from the
 * identifier alone, without the tables.
 */
#include "Lang_Names.h"

#include "DelphiFormat.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

// Row order matters within a language: when an identifier has no row of its own, SetLanguageId
// takes the first row with the same low 10 bits. The row placed first for a language is therefore
// its fallback name, such as "French (Standard)" for an unlisted French variant. The table as a
// whole is not sorted by identifier, so a binary search would not work on it.
constexpr TLanguageName kNames[] = {
    {0x0000, "Language Neutral"},
    {0x0400, "Process Default Language"},
    {0x0436, "Afrikaans"},
    {0x041C, "Albanian"},
    {0x0401, "Arabic (Saudi Arabia)"},
    {0x0801, "Arabic (Iraq)"},
    {0x0C01, "Arabic (Egypt)"},
    {0x1001, "Arabic (Libya)"},
    {0x1401, "Arabic (Algeria)"},
    {0x1801, "Arabic (Morocco)"},
    {0x1C01, "Arabic (Tunisia)"},
    {0x2001, "Arabic (Oman)"},
    {0x2401, "Arabic (Yemen)"},
    {0x2801, "Arabic (Syria)"},
    {0x2C01, "Arabic (Jordan)"},
    {0x3001, "Arabic (Lebanon)"},
    {0x3401, "Arabic (Kuwait)"},
    {0x3801, "Arabic (U.A.E.)"},
    {0x3C01, "Arabic (Bahrain)"},
    {0x4001, "Arabic (Qatar)"},
    {0x042B, "Armenian"},
    {0x044D, "Assamese"},
    {0x042C, "Azeri (Latin)"},
    {0x082C, "Azeri (Cyrillic)"},
    {0x042D, "Basque"},
    {0x0423, "Belarussian"},
    {0x0445, "Bengali"},
    {0x0402, "Bulgarian"},
    {0x0455, "Burmese"},
    {0x0403, "Catalan"},
    {0x0404, "Chinese (Taiwan Region)"},
    {0x0804, "Chinese (PRC)"},
    {0x0C04, "Chinese (Hong Kong SAR, PRC)"},
    {0x1004, "Chinese (Singapore)"},
    {0x1404, "Chinese (Macau)"},
    {0x041A, "Croatian"},
    {0x0405, "Czech"},
    {0x0406, "Danish"},
    {0x0413, "Dutch (Netherlands)"},
    {0x0813, "Dutch (Belgium)"},
    {0x0409, "English (United States)"},
    {0x0809, "English (United Kingdom)"},
    {0x0C09, "English (Australian)"},
    {0x1009, "English (Canadian)"},
    {0x1409, "English (New Zealand)"},
    {0x1809, "English (Ireland)"},
    {0x1C09, "English (South Africa)"},
    {0x2009, "English (Jamaica)"},
    {0x2409, "English (Caribbean)"},
    {0x2809, "English (Belize)"},
    {0x2C09, "English (Trinidad)"},
    {0x3009, "English (Zimbabwe)"},
    {0x3409, "English (Philippines)"},
    {0x0425, "Estonian"},
    {0x0438, "Faeroese"},
    {0x0429, "Farsi"},
    {0x040B, "Finnish"},
    {0x040C, "French (Standard)"},
    {0x080C, "French (Belgian)"},
    {0x0C0C, "French (Canadian)"},
    {0x100C, "French (Switzerland)"},
    {0x140C, "French (Luxembourg)"},
    {0x180C, "French (Monaco)"},
    {0x0456, "Galician"},
    {0x0437, "Georgian"},
    {0x0407, "German (Standard)"},
    {0x0807, "German (Switzerland)"},
    {0x0C07, "German (Austria)"},
    {0x1007, "German (Luxembourg)"},
    {0x1407, "German (Liechtenstein)"},
    {0x0408, "Greek"},
    {0x0447, "Gujarati"},
    {0x040D, "Hebrew"},
    {0x0439, "Hindi"},
    {0x040E, "Hungarian"},
    {0x040F, "Icelandic"},
    {0x0421, "Indonesian"},
    {0x0410, "Italian (Standard)"},
    {0x0810, "Italian (Switzerland)"},
    {0x0411, "Japanese"},
    {0x044B, "Kannada"},
    {0x0860, "Kashmiri (India)"},
    {0x043F, "Kazakh"},
    {0x0457, "Konkani"},
    {0x0412, "Korean"},
    {0x0812, "Korean (Johab)"},
    {0x0426, "Latvian"},
    {0x0427, "Lithuanian"},
    {0x0827, "Lithuanian (Classic)"},
    {0x042F, "Macedonian"},
    {0x043E, "Malay (Malaysian)"},
    {0x083E, "Malay (Brunei Darussalam)"},
    {0x044C, "Malayalam"},
    {0x0458, "Manipuri"},
    {0x044E, "Marathi"},
    {0x0861, "Nepali (India)"},
    {0x0414, "Norwegian (Bokmal)"},
    {0x0814, "Norwegian (Nynorsk)"},
    {0x0448, "Oriya"},
    {0x0415, "Polish"},
    {0x0416, "Portuguese (Brazil)"},
    {0x0816, "Portuguese (Standard)"},
    {0x0446, "Punjabi"},
    {0x0418, "Romanian"},
    {0x0419, "Russian"},
    {0x044F, "Sanskrit"},
    {0x0C1A, "Serbian (Cyrillic)"},
    {0x081A, "Serbian (Latin)"},
    {0x0459, "Sindhi"},
    {0x041B, "Slovak"},
    {0x0424, "Slovenian"},
    {0x040A, "Spanish (Traditional Sort)"},
    {0x080A, "Spanish (Mexican)"},
    {0x0C0A, "Spanish (Modern Sort)"},
    {0x100A, "Spanish (Guatemala)"},
    {0x140A, "Spanish (Costa Rica)"},
    {0x180A, "Spanish (Panama)"},
    {0x1C0A, "Spanish (Dominican Republic)"},
    {0x200A, "Spanish (Venezuela)"},
    {0x240A, "Spanish (Colombia)"},
    {0x280A, "Spanish (Peru)"},
    {0x2C0A, "Spanish (Argentina)"},
    {0x300A, "Spanish (Ecuador)"},
    {0x340A, "Spanish (Chile)"},
    {0x380A, "Spanish (Uruguay)"},
    {0x3C0A, "Spanish (Paraguay)"},
    {0x400A, "Spanish (Bolivia)"},
    {0x440A, "Spanish (El Salvador)"},
    {0x480A, "Spanish (Honduras)"},
    {0x4C0A, "Spanish (Nicaragua)"},
    {0x500A, "Spanish (Puerto Rico)"},
    {0x0430, "Sutu"},
    {0x0441, "Swahili (Kenya)"},
    {0x041D, "Swedish"},
    {0x081D, "Swedish (Finland)"},
    {0x0449, "Tamil"},
    {0x0444, "Tatar (Tatarstan)"},
    {0x044A, "Telugu"},
    {0x041E, "Thai"},
    {0x041F, "Turkish"},
    {0x0422, "Ukrainian"},
    {0x0420, "Urdu (Pakistan)"},
    {0x0820, "Urdu (India)"},
    {0x0443, "Uzbek (Latin)"},
    {0x0843, "Uzbek (Cyrillic)"},
    {0x042A, "Vietnamese"},
};
// Stops the build when a row is dropped or doubled by accident; adding a row on purpose means
// raising this number too.
static_assert(std::size(kNames) == 146);

// POSIX language (and territory, modifier) to identifier. A territory of no entry
// of its own falls back to the language alone, and a language alone to its main
// entry (the one a system set to that language uses by default).
struct TLocaleId {
  // Must be spelled as LanguageIdFromPosixLocale builds its keys: language in lower case,
  // territory in upper case, modifier in lower case with its @. The comparison is case-sensitive,
  // so a row spelled otherwise would never be found.
  const char* Locale;
  std::uint16_t Id;
};
// Keys are compared whole, so row order has no effect here. Several keys may share an identifier,
// as he and iw do, or the Caribbean territories under 0x2409.
constexpr TLocaleId kLocales[] = {
    {"af", 0x0436},    {"sq", 0x041C},    {"ar", 0x0401},    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801},
    {"ar_EG", 0x0C01}, {"ar_LY", 0x1001}, {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01},
    {"ar_OM", 0x2001}, {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001},
    {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"hy", 0x042B},
    {"as", 0x044D},    {"az", 0x042C},    {"az@cyrillic", 0x082C}, {"eu", 0x042D}, {"be", 0x0423},
    {"bn", 0x0445},    {"bg", 0x0402},    {"my", 0x0455},    {"ca", 0x0403},    {"zh", 0x0804},
    {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"hr", 0x041A},    {"cs", 0x0405},    {"da", 0x0406},    {"nl", 0x0413},    {"nl_BE", 0x0813},
    {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_AG", 0x2409},
    {"en_BS", 0x2409}, {"en_BB", 0x2409}, {"en_DM", 0x2409}, {"en_GD", 0x2409}, {"en_KN", 0x2409},
    {"en_LC", 0x2409}, {"en_VC", 0x2409}, {"en_BZ", 0x2809}, {"en_TT", 0x2C09}, {"en_ZW", 0x3009},
    {"en_PH", 0x3409}, {"et", 0x0425},    {"fo", 0x0438},    {"fa", 0x0429},    {"fi", 0x040B},
    {"fr", 0x040C},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C},
    {"fr_MC", 0x180C}, {"gl", 0x0456},    {"ka", 0x0437},    {"de", 0x0407},    {"de_CH", 0x0807},
    {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"el", 0x0408},    {"gu", 0x0447},
    {"he", 0x040D},    {"iw", 0x040D},    {"hi", 0x0439},    {"hu", 0x040E},    {"is", 0x040F},
    {"id", 0x0421},    {"in", 0x0421},    {"it", 0x0410},    {"it_CH", 0x0810}, {"ja", 0x0411},
    {"kn", 0x044B},    {"ks", 0x0860},    {"kk", 0x043F},    {"kok", 0x0457},   {"ko", 0x0412},
    {"lv", 0x0426},    {"lt", 0x0427},    {"mk", 0x042F},    {"ms", 0x043E},    {"ms_BN", 0x083E},
    {"ml", 0x044C},    {"mni", 0x0458},   {"mr", 0x044E},    {"ne", 0x0861},    {"nb", 0x0414},
    {"no", 0x0414},    {"nn", 0x0814},    {"or", 0x0448},    {"pl", 0x0415},    {"pt", 0x0816},
    {"pt_BR", 0x0416}, {"pa", 0x0446},    {"ro", 0x0418},    {"ru", 0x0419},    {"sa", 0x044F},
    {"sr", 0x0C1A},    {"sr@latin", 0x081A}, {"sd", 0x0459}, {"sk", 0x041B},    {"sl", 0x0424},
    {"es", 0x0C0A},    {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A},
    {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A},
    {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A},
    {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"st", 0x0430},
    {"sw", 0x0441},    {"sv", 0x041D},    {"sv_FI", 0x081D}, {"ta", 0x0449},    {"tt", 0x0444},
    {"te", 0x044A},    {"th", 0x041E},    {"tr", 0x041F},    {"uk", 0x0422},    {"ur", 0x0420},
    {"ur_IN", 0x0820}, {"uz", 0x0443},    {"uz@cyrillic", 0x0843}, {"vi", 0x042A},
};

// Returns 0 for a key without a row. That can serve as "not found" because no row carries the
// identifier 0.
std::uint16_t FindLocale(const QString& Key) {
  for (const TLocaleId& L : kLocales)
    if (Key == QLatin1String(L.Locale)) return L.Id;
  return 0;
}

// The value of LANG in a shell-style locale file ("LANG=fr_FR.UTF-8", maybe quoted).
QString LangOfFile(const QString& Path) {
  // A file that cannot be opened gives the same empty result as one without a LANG line, so the
  // caller simply moves on to its next source.
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return QString();
  // A locale file is a few lines; anything longer is not one.
  const QByteArray Text = F.read(64 * 1024);
  for (const QByteArray& Raw : Text.split('\n')) {
    // Trimming also removes the carriage return of a file with CR LF line ends.
    const QString Line = QString::fromUtf8(Raw).trimmed();
    // The equals sign is part of the test, so LANGUAGE= is not taken for LANG=.
    if (!Line.startsWith(QLatin1String("LANG="))) continue;
    QString V = Line.mid(5).trimmed();
    // Quotes are removed only as a matching pair. The length test keeps a value of one lone quote
    // character from counting as both its opening and closing quote.
    if (V.size() >= 2 && (V.front() == u'"' || V.front() == u'\'') && V.back() == V.front()) V = V.mid(1, V.size() - 2);
    // The first LANG line decides, even when its value is empty.
    return V;
  }
  return QString();
}

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const TLanguageName> LanguageNames() { return kNames; }

bool TLAnguage::SetLanguageId(std::uint16_t Id) {
  // Cleared first so that a failed lookup does not leave the previous language selected; GetName
  // then returns an empty text.
  FIndex = -1;
  FExact = false;
  // The exact pass must finish before the looser one starts. For 0x0C0C the looser test would
  // already stop at 0x040C, "French (Standard)", and never reach "French (Canadian)".
  for (int i = 0; i < int(std::size(kNames)); ++i)
    if (kNames[i].Id == Id) {
      FIndex = i;
      FExact = true;
      return true;
    }
  // The low 10 bits of an identifier are the primary language and the high 6 the regional variant.
  // The unlisted 0x2C0C has the low bits 0x00C and so gets the row 0x040C. The result is true here
  // as well; only FExact, left false, tells that the region was not matched.
  for (int i = 0; i < int(std::size(kNames)); ++i)
    if ((kNames[i].Id & 0x3FF) == (Id & 0x3FF)) {
      FIndex = i;
      return true;
    }
  return false;
}

QString TLAnguage::GetName() const {
  return FIndex < 0 ? QString() : QString::fromLatin1(kNames[FIndex].Name);
}

// Leaves this object set to Id as a side effect. The numbers shown are those of the requested Id
// even when the name comes from a related row: 0x0409 gives "1033 (0x0409h) - English (United
// States)". For an unknown language the text ends after the dash.
QString TLAnguage::DefaultText(std::uint16_t Id) {
  SetLanguageId(Id);
  return Fmt(QStringLiteral("%d (0x%.4xh) - %s"), int(Id), unsigned(Id), GetName());
}

QString TLAnguage::SystemDefaultText() { return DefaultText(SystemDefaultLangId()); }
QString TLAnguage::UserDefaultText() { return DefaultText(UserDefaultLangId()); }

// Returns 0 when the language has no row. The keys are tried from most to least specific:
// "sr_RS.UTF-8@latin" tries sr_RS@latin, then finds sr@latin, 0x081A. Trying the plain language
// earlier would give the Cyrillic 0x0C1A.
std::uint16_t LanguageIdFromPosixLocale(const QString& Locale) {
  QString L = Locale.trimmed();
  QString Modifier;
  // The modifier is cut off before the character set because it stands after it; truncating at the
  // dot first would lose it. The @ stays in Modifier since the table keys contain it.
  if (const qsizetype At = L.indexOf(u'@'); At >= 0) {
    Modifier = L.mid(At).toLower();
    L.truncate(At);
  }
  if (const qsizetype Dot = L.indexOf(u'.'); Dot >= 0) L.truncate(Dot);
  // Tested after the character set is gone, so that "C.UTF-8" counts as C too. These locales name
  // no language and are taken as US English.
  if (L.isEmpty() || L == QLatin1String("C") || L == QLatin1String("POSIX")) return 0x0409;
  // The split yields at least one part, so Parts[0] exists even without an underscore.
  const QStringList Parts = L.split(u'_');
  const QString Lang = Parts[0].toLower();
  const QString Territory = Parts.size() > 1 ? Parts[1].toUpper() : QString();
  // Serbian is written in Cyrillic unless the locale says Latin; Azeri and Uzbek in
  // Latin unless it says Cyrillic.
  for (const QString& Key : {Lang + u'_' + Territory + Modifier, Lang + Modifier, Lang + u'_' + Territory, Lang})
    if (const std::uint16_t Id = FindLocale(Key)) return Id;
  return 0;
}

std::uint16_t UserDefaultLangId() {
  // This is the POSIX order of precedence for messages, and an empty variable counts as unset. The
  // first non-empty one decides, even if its language is unknown and the result is 0.
  for (const char* Var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString V = qEnvironmentVariable(Var);
    if (!V.isEmpty()) return LanguageIdFromPosixLocale(V);
  }
  return LanguageIdFromPosixLocale(QStringLiteral("C"));
}

std::uint16_t SystemDefaultLangId(const QString& LocaleFile) {
  // A given file replaces both standard paths instead of being tried ahead of them.
  const QStringList Files = LocaleFile.isEmpty()
                                ? QStringList{QStringLiteral("/etc/default/locale"), QStringLiteral("/etc/locale.conf")}
                                : QStringList{LocaleFile};
  for (const QString& F : Files) {
    const QString Lang = LangOfFile(F);
    // As with the environment, the first file with a LANG value decides, even when that value maps
    // to 0.
    if (!Lang.isEmpty()) return LanguageIdFromPosixLocale(Lang);
  }
  return UserDefaultLangId();
}

int AnsiCodePageOfLanguage(std::uint16_t Id) {
  // Full identifiers come first because these variants use another script or encoding than the
  // rest of their language. Taiwan's 0x0404 gives 950, while 0x0804 falls through to the primary
  // language 0x04 and gives 936; likewise Serbian 0x0C1A gives 1251 but 0x081A gives 1250.
  switch (Id) {
    case 0x0404: case 0x0C04: case 0x1404: return 950;
    case 0x0C1A: case 0x082C: case 0x0843: return 1251;
    case 0x0812: return 1361;
    default: break;
  }
  switch (Id & 0x3FF) {
    case 0x1C: case 0x1A: case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x24: return 1250;
    case 0x23: case 0x02: case 0x3F: case 0x2F: case 0x19: case 0x44: case 0x22: return 1251;
    case 0x08: return 1253;
    case 0x1F: case 0x2C: case 0x43: return 1254;
    case 0x0D: return 1255;
    case 0x01: case 0x29: case 0x20: return 1256;
    case 0x25: case 0x26: case 0x27: return 1257;
    case 0x2A: return 1258;
    case 0x1E: return 874;
    case 0x11: return 932;
    case 0x04: return 936;
    case 0x12: return 949;
    // Also reached for languages not listed above and for 0, the result of a failed locale lookup,
    // so the caller gets a code page for any identifier.
    default: return 1252;
  }
}
