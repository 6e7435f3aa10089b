/*
 * Holds the fixed language table and searches it by name, code, locale id or locale name. The
 * searches scan from the top and return a pointer into the table, so the first of several matching
 * rows wins and the result stays valid for the life of the program. A locale name is cut down to
 * its language part and passed on to the code lookup; the user's language comes from the
 * environment by the same path. Only the name lookup reports a miss as null, the others fall back
 * to entry 0.
 */
#include "U_IFO_Languages.h"

#include <QByteArray>
#include <QCollator>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// DVDLanguageCount must equal the number of rows: with too few rows the remaining entries would
// hold null pointers, which the lookups dereference. Row order decides between duplicates:
// "Indonesian" finds "id" before "in", "Javanese" finds "jv" before "jw", and id 0x041A finds
// Hrvatski before Serbian.
const std::array<TDVDLanguage, DVDLanguageCount> DVDLanguages = {{
    {0x0000, "", "Unspecified"},
    {0x0001, "aa", "Afar"},
    {0x0001, "ab", "Abkhazian"},
    {0x0436, "af", "Afrikaans"},
    {0x0001, "am", "Amharic"},
    {0x0401, "ar", "Arabic"},
    {0x044D, "as", "Assamese"},
    {0x0001, "ay", "Aymara"},
    {0x082C, "az", "Azerbaijani"},
    {0x0001, "ba", "Bashkir"},
    {0x0423, "be", "Byelorussian"},
    {0x0402, "bg", "Bulgarian"},
    {0x0001, "bh", "Bihari"},
    {0x0001, "bi", "Bislama"},
    {0x0445, "bn", "Bengali; Bangla"},
    {0x0001, "bo", "Tibetan"},
    {0x0001, "br", "Breton"},
    {0x0403, "ca", "Català"},
    {0x0001, "co", "Corsican"},
    {0x0405, "cs", "Czech(Ceske)"},
    {0x0001, "cy", "Welsh"},
    {0x0406, "da", "Dansk"},
    {0x0407, "de", "Deutsch"},
    {0x0001, "dz", "Bhutani"},
    {0x0408, "el", "Greek"},
    {0x0409, "en", "English"},
    {0x0001, "eo", "Esperanto"},
    {0x0C0A, "es", "Español"},
    {0x0425, "et", "Estonian"},
    {0x042D, "eu", "Basque"},
    {0x0429, "fa", "Persian"},
    {0x040B, "fi", "Suomi"},
    {0x0001, "fj", "Fiji"},
    {0x0438, "fo", "Faroese"},
    {0x040C, "fr", "Français"},
    {0x0001, "fy", "Frisian"},
    {0x0001, "ga", "Irish"},
    {0x043C, "gd", "Scots Gaelic"},
    {0x0456, "gl", "Galician"},
    {0x0001, "gn", "Guarani"},
    {0x0447, "gu", "Gujarati"},
    {0x0001, "ha", "Hausa"},
    {0x040D, "he", "Hebrew (he)"},
    {0x0439, "hi", "Hindi"},
    {0x041A, "hr", "Hrvatski"},
    {0x040E, "hu", "Magyar"},
    {0x042B, "hy", "Armenian"},
    {0x0001, "ia", "Interlingua"},
    {0x0421, "id", "Indonesian"},
    {0x0001, "ie", "Interlingue"},
    {0x0001, "ik", "Inupiak"},
    {0x0421, "in", "Indonesian"},
    {0x040F, "is", "Islenska"},
    {0x0410, "it", "Italiano"},
    {0x0001, "iu", "Inuktitut"},
    {0x040D, "iw", "Hebrew (iw)"},
    {0x0411, "ja", "Japanese"},
    {0x0001, "ji", "Yiddish"},
    {0x0001, "jv", "Javanese"},
    {0x0001, "jw", "Javanese"},
    {0x0437, "ka", "Georgian"},
    {0x043F, "kk", "Kazakh"},
    {0x0001, "kl", "Greenlandic"},
    {0x0001, "km", "Cambodian"},
    {0x044B, "kn", "Kannada"},
    {0x0412, "ko", "Korean"},
    {0x0001, "ks", "Kashmiri"},
    {0x0001, "ku", "Kurdish"},
    {0x0001, "ky", "Kirghiz"},
    {0x0001, "la", "Latin"},
    {0x0001, "ln", "Lingala"},
    {0x0001, "lo", "Laothian"},
    {0x0427, "lt", "Lithuanian"},
    {0x0426, "lv", "Latvian, Lettish"},
    {0x0001, "mg", "Malagasy"},
    {0x0001, "mi", "Maori"},
    {0x042F, "mk", "Macedonian"},
    {0x044C, "ml", "Malayalam"},
    {0x0450, "mn", "Mongolian"},
    {0x0001, "mo", "Moldavian"},
    {0x044E, "mr", "Marathi"},
    {0x043E, "ms", "Malay"},
    {0x043A, "mt", "Maltese"},
    {0x0001, "my", "Burmese"},
    {0x0001, "na", "Nauru"},
    {0x0861, "ne", "Nepali"},
    {0x0413, "nl", "Nederlands"},
    {0x0414, "no", "Norsk"},
    {0x0001, "oc", "Occitan"},
    {0x0001, "om", "(Afan) Oromo"},
    {0x0448, "or", "Oriya"},
    {0x0446, "pa", "Punjabi"},
    {0x0415, "pl", "Polish"},
    {0x0001, "ps", "Pashto, Pushto"},
    {0x0416, "pt", "Portugues"},
    {0x0001, "qu", "Quechua"},
    {0x0417, "rm", "Rhaeto-Romance"},
    {0x0001, "rn", "Kirundi"},
    {0x0418, "ro", "Romanian"},
    {0x0419, "ru", "Russian"},
    {0x0001, "rw", "Kinyarwanda"},
    {0x044F, "sa", "Sanskrit"},
    {0x0001, "sd", "Sindhi"},
    {0x0001, "sg", "Sangho"},
    {0x0001, "sh", "Serbo-Croatian"},
    {0x0001, "si", "Sinhalese"},
    {0x041B, "sk", "Slovak"},
    {0x0424, "sl", "Slovenian"},
    {0x0001, "sm", "Samoan"},
    {0x0001, "sn", "Shona"},
    {0x0001, "so", "Somali"},
    {0x041C, "sq", "Albanian"},
    {0x041A, "sr", "Serbian"},
    {0x0001, "ss", "Siswati"},
    {0x0001, "st", "Sesotho"},
    {0x0001, "su", "Sundanese"},
    {0x041D, "sv", "Svenska"},
    {0x0441, "sw", "Swahili"},
    {0x0449, "ta", "Tamil"},
    {0x044A, "te", "Telugu"},
    {0x0001, "tg", "Tajik"},
    {0x041E, "th", "Thai"},
    {0x0001, "ti", "Tigrinya"},
    {0x0001, "tk", "Turkmen"},
    {0x0001, "tl", "Tagalog"},
    {0x0432, "tn", "Setswana"},
    {0x0001, "to", "Tonga"},
    {0x041F, "tr", "Turkish"},
    {0x0431, "ts", "Tsonga"},
    {0x0444, "tt", "Tatar"},
    {0x0001, "tw", "Twi"},
    {0x0001, "ug", "Uighur"},
    {0x0422, "uk", "Ukrainian"},
    {0x0420, "ur", "Urdu"},
    {0x0443, "uz", "Uzbek"},
    {0x042A, "vi", "Vietnamese"},
    {0x0001, "vo", "Volapuk"},
    {0x0001, "wo", "Wolof"},
    {0x0434, "xh", "Xhosa"},
    {0x043D, "yi", "Yiddish"},
    {0x0001, "yo", "Yoruba"},
    {0x0001, "za", "Zhuang"},
    {0x0804, "zh", "Chinese"},
}};

namespace {

// Independent of the C locale, and the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths are compared in bytes first, so a prefix never matches and the loop stays inside both
// texts. Accented letters must agree exactly: "CATALà" matches "Català", "CATALÀ" does not.
bool SameIgnoringAsciiCase(const char* a, const QByteArray& b) {
  const std::size_t n = std::strlen(a);
  if (n != static_cast<std::size_t>(b.size())) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[static_cast<qsizetype>(i)])) return false;
  return true;
}

}  // namespace

// The table stores names in UTF-8, so the search text is converted once before the scan.
PDVDLanguage FindDVDLanguageByName(const QString& Name) {
  const QByteArray name = Name.toUtf8();
  for (const TDVDLanguage& l : DVDLanguages)
    if (SameIgnoringAsciiCase(l.Name, name)) return &l;
  return nullptr;
}

PDVDLanguage FindDVDLanguageByCode(const QString& Code) {
  if (Code.isEmpty()) return &DVDLanguages[0];
  // The size counts UTF-16 units. Two non-ASCII letters pass this test but become more than two
  // bytes in UTF-8, so they match no row.
  if (Code.size() == 2) {
    const QByteArray code = Code.toUtf8();
    for (const TDVDLanguage& l : DVDLanguages)
      if (l.Code[0] != 0 && SameIgnoringAsciiCase(l.Code, code)) return &l;
  }
  return &DVDLanguages[0];
}

// The value 1 marks languages without an id of their own, so searching for 1 gives the first such
// row, Afar, and says nothing about the language.
PDVDLanguage FindDVDLanguageByLCID(std::uint32_t LCID) {
  for (const TDVDLanguage& l : DVDLanguages)
    if (l.LCID == LCID) return &l;
  return &DVDLanguages[0];
}

PDVDLanguage FindDVDLanguageByLocaleName(const QString& LocaleName) {
  // language[_territory][.codeset][@modifier]
  qsizetype end = 0;
  while (end < LocaleName.size() && LocaleName[end].isLetter() && LocaleName[end].unicode() < 128) ++end;
  // The scan stops at the first character that is not an ASCII letter: "pt_BR.UTF-8" leaves "pt",
  // so the territory plays no part. A two-letter language missing from the table, such as "nb" in
  // "nb_NO", ends at entry 0.
  const QString language = LocaleName.left(end);
  if (language.size() != 2) return &DVDLanguages[0];  // "C", "POSIX", three-letter codes
  return FindDVDLanguageByCode(language);
}

PDVDLanguage GetUserDVDLanguage() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // The first variable with a value decides, even if it names no language: LC_ALL=C gives entry
    // 0 although LANG may be de_DE. An empty variable counts as unset.
    if (value && *value) return FindDVDLanguageByLocaleName(QString::fromLocal8Bit(value));
  }
  return &DVDLanguages[0];
}

void FillDVDLanguageList(std::vector<TDVDLanguageItem>& Strings, bool Sorted) {
  // The list is built aside and moved over at the end, so Strings keeps its old rows until the new
  // ones are complete.
  std::vector<TDVDLanguageItem> items;
  items.reserve(DVDLanguages.size());
  for (const TDVDLanguage& l : DVDLanguages) items.push_back({l.NameText(), &l});
  if (Sorted) {
    // A default QCollator follows Qt's default locale, so the order of the rows can differ between
    // systems. Callers should identify a language by the entry pointer, not by its row number.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort leaves equal names in table order, "id" ahead of "in" for Indonesian.
    // "Unspecified" loses its place as first row here and is sorted by its name like the others.
    std::stable_sort(items.begin(), items.end(), [&](const TDVDLanguageItem& a, const TDVDLanguageItem& b) {
      return collator.compare(a.Name, b.Name) < 0;
    });
  }
  Strings = std::move(items);
}
