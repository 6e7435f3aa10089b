/*
 * Loads a SubRip text file or a VobSub index and turns its cues into frames of the frame list, or
 * only counts them when there is no list. SetFileName picks the kind and finds the other half of a
 * pair, and Load then runs the matching reader. The SubRip reader decodes the whole text and walks
 * its lines as a small state machine; the index reader sends each line to a handler through a
 * keyword table. The current stream id carries from one index line to the next. RepairTiming works
 * on frames already in the list, so it has to follow Load.
 */
#include "SttFile.h"

#include "LangComponents.h"
#include "SttFrames.h"
#include "U_DVDPalette.h"
#include "U_IFO_Languages.h"
#include "U_SpannedFileStream.h"
#include "U_UnicodeUtils.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const QString LoadingErrorText = QStringLiteral("subtitle file loading error: [%s]");
const QString MissingPairText = QStringLiteral("subtitle file (%s.sub or .idx) is missing");
const QString FrameDeletedText =
    QStringLiteral("Subtitle frame #%d (stream %d) deleted as its duration is inferior to 30 ms");
const QString FrameAdjustedText =
    QStringLiteral("Subtitle frame #%d (stream %d) duration adjusted to %d ms to avoir overlap with next subtitle");

// Decimal digits only, at most 18 of them, nothing else (after trimming): no
// sign, no "$" prefix, no locale. -1 when the text is no such number.
std::int64_t ParseDecimal(QStringView Text) {
  // Trimming comes first so that the length counts digits alone. Eighteen nines still fit in 64
  // bits, so the loop needs no overflow check.
  Text = Text.trimmed();
  if (Text.isEmpty() || Text.size() > 18) return -1;
  std::int64_t v = 0;
  for (QChar c : Text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
    v = v * 10 + (c.unicode() - '0');
  }
  return v;
}

// For fields where an unreadable number may count as 0, so one bad field does not spoil the rest
// of the line.
std::int64_t DecimalOrZero(QStringView Text) {
  const std::int64_t v = ParseDecimal(Text);
  return v < 0 ? 0 : v;
}

// Hexadecimal digits only, at most 15 (so the value fits); -1 otherwise.
std::int64_t ParseHex(QStringView Text) {
  // Fifteen digits fill at most 60 bits, so a good value is never negative and -1 stays free to
  // mean failure.
  Text = Text.trimmed();
  if (Text.isEmpty() || Text.size() > 15) return -1;
  std::int64_t v = 0;
  for (QChar c : Text) {
    const char16_t u = c.unicode();
    int d;
    if (u >= '0' && u <= '9') d = u - '0';
    else if (u >= 'a' && u <= 'f') d = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F') d = u - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

// Reads 1 to MaxDigits decimal digits at Pos; -1 when there is none.
std::int64_t TakeDigits(QStringView Text, qsizetype& Pos, int MaxDigits, int* Count = nullptr) {
  // Pos ends behind the digits taken. A digit beyond MaxDigits stays where it is, so "123:" read
  // with a limit of 2 leaves Pos on the '3' and the caller's test for ':' fails.
  std::int64_t v = 0;
  int n = 0;
  while (Pos < Text.size() && n < MaxDigits && Text[Pos] >= QLatin1Char('0') && Text[Pos] <= QLatin1Char('9')) {
    v = v * 10 + (Text[Pos].unicode() - '0');
    ++Pos;
    ++n;
  }
  if (Count) *Count = n;
  return n == 0 ? -1 : v;
}

// One side of a SubRip time line: h:mm:ss,mmm with any count of hour digits,
// '.' as well as ',' before the fraction, and whatever follows ignored.
bool ParseSrtTime(QStringView Text, std::int64_t& Ms) {
  qsizetype p = 0;
  while (p < Text.size() && Text[p].isSpace()) ++p;
  // Nine hour digits come to about 3.6e15 ms at most, well within 64 bits.
  const std::int64_t h = TakeDigits(Text, p, 9);
  if (h < 0 || p >= Text.size() || Text[p] != QLatin1Char(':')) return false;
  ++p;
  const std::int64_t m = TakeDigits(Text, p, 2);
  if (m < 0 || p >= Text.size() || Text[p] != QLatin1Char(':')) return false;
  ++p;
  const std::int64_t s = TakeDigits(Text, p, 2);
  if (s < 0 || p >= Text.size() || (Text[p] != QLatin1Char(',') && Text[p] != QLatin1Char('.'))) return false;
  ++p;
  // The number of digits read is needed to scale the fraction: 5 from ",5" and 5 from ",005" are
  // the same value but mean 500 and 5 ms.
  int digits = 0;
  std::int64_t f = TakeDigits(Text, p, 3, &digits);
  if (f < 0) return false;
  for (int i = digits; i < 3; ++i) f *= 10;  // ",5" is half a second
  // "01:02:03,5" gives 62 minutes, then 3723 seconds, then 3723000 + 500 = 3723500 ms. Ms is
  // written only here, so a failed parse leaves it as it was.
  Ms = ((h * 60 + m) * 60 + s) * 1000 + f;
  return true;
}

// Start may already be set when the right side fails, so the two values count only when the result
// is true.
bool ParseSrtTimeLine(const QString& Line, std::int64_t& Start, std::int64_t& End) {
  const qsizetype arrow = Line.indexOf(QLatin1String("-->"));
  if (arrow < 0) return false;
  return ParseSrtTime(QStringView(Line).left(arrow), Start) && ParseSrtTime(QStringView(Line).mid(arrow + 3), End);
}

// Stateless makes a sequence cut off at the end of the bytes an error, rather than one waiting for
// more input.
bool IsValidUtf8(const QByteArray& Bytes) {
  QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy object; the conversion to QString is what runs the decoder, so
  // hasError() would have nothing to report without it.
  const QString discard = d.decode(Bytes);
  (void)discard;
  return !d.hasError();
}

// Each byte pair becomes one UTF-16 unit, so surrogate pairs pass through as two units. The bytes
// 41 00 give U+0041 in little-endian order.
QString FromUtf16(const QByteArray& Bytes, bool BigEndian) {
  QString text;
  text.reserve(Bytes.size() / 2);
  for (qsizetype i = 0; i + 1 < Bytes.size(); i += 2) {
    // char may be signed: without the cast a byte from 0x80 up would be sign-extended and spoil
    // the other half of the unit.
    const auto a = static_cast<std::uint8_t>(Bytes[i]);
    const auto b = static_cast<std::uint8_t>(Bytes[i + 1]);
    text.append(QChar(static_cast<char16_t>(BigEndian ? (a << 8 | b) : (b << 8 | a))));
  }
  // A lone last byte cannot form a unit; it shows up as a replacement character and is not dropped
  // silently.
  if (Bytes.size() % 2) text.append(QChar(QChar::ReplacementCharacter));
  return text;
}

// "movie.idx" beside "movie.sub": the exact lower-case name first, then the
// extension in the case of the given one, then any case, as Linux names are
// case-sensitive and such pairs are often copied from systems that are not.
QString FindSibling(const QString& Name, const QString& GivenExt, const QString& Ext) {
  const QString base = Name.left(Name.size() - GivenExt.size());
  const QString lower = base + Ext;
  if (UnicodeFileExists(lower)) return lower;
  // For "movie.SUB" the names tried are "movie.idx", then "movie.IDX", then the folder listing.
  const bool upper = GivenExt.size() > 1 && GivenExt.mid(1) == GivenExt.mid(1).toUpper();
  const QString sameCase = base + (upper ? Ext.toUpper() : Ext);
  if (UnicodeFileExists(sameCase)) return sameCase;
  const QString folder = UnicodeExtractFilePath(Name, true);
  const QString title = UnicodeExtractFileName(base);
  // The listing is sorted by name, so the choice among several matches does not depend on the file
  // system. The length test below keeps "movie.en.idx" from matching "movie"; the title itself
  // must match in case.
  QStringList entries = QDir(folder.isEmpty() ? QStringLiteral(".") : folder).entryList(QDir::Files, QDir::Name);
  for (const QString& e : entries)
    if (e.size() == title.size() + Ext.size() && e.startsWith(title) &&
        e.endsWith(Ext, Qt::CaseInsensitive))
      return folder + e;
  // Nothing was found, but a name is still returned: LoadIdx tests both files and uses the index
  // name in its message.
  return upper ? sameCase : lower;
}

}  // namespace

bool IsRightToLeftCodePage(int CodePage) {
  static constexpr int rtl[] = {708, 709, 710, 720, 862, 864, 1255, 1256, 10004, 10005, 20420, 20424, 28596, 28598, 38598};
  return std::find(std::begin(rtl), std::end(rtl), CodePage) != std::end(rtl);
}

TSttFile::TSttFile(TSttFrameList* FrameList) : FFrameList(FrameList) {
  // The array has no initialiser of its own, and 0 is a possible stream number, so unbound has to
  // be written as -1.
  FStreams.fill(-1);
  // Every slot starts with the user's language. A SubRip file names none and keeps it, while an
  // index replaces it for the slots its id lines mention.
  const QString language = GetUserDVDLanguage()->CodeText();
  FLanguages.fill(language);
  FFont.SetName(QStringLiteral("Arial"));
  FFont.SetSize(24);
  FFont.SetColor(clWhite);
  FFont.SetStyle({});
  // The first row whose keyword begins the line wins, so a keyword that begins another one must
  // come after it. Row 0 doubles as the answer for unknown lines and has no handler.
  FIdxKeywords = {{
      {"#", 0, nullptr},
      {"size", 0, &TSttFile::IdxSize},
      {"org", 0, &TSttFile::IdxOrg},
      {"scale", 0, &TSttFile::IdxScale},
      {"alpha", 0, &TSttFile::IdxAlpha},
      {"smooth", 0, &TSttFile::IdxSmooth},
      {"fadein/out", 0, &TSttFile::IdxFadeInOut},
      {"align", 0, &TSttFile::IdxAlign},
      {"time offset", 0, &TSttFile::IdxTimeOffset},
      {"forced subs", 0, &TSttFile::IdxForcedSubs},
      {"palette", 0, &TSttFile::IdxPalette},
      {"custom colors", 0, &TSttFile::IdxCustomColors},
      {"langidx", 0, &TSttFile::IdxLangIdx},
      {"id", 0, &TSttFile::IdxId},
      {"timestamp", 0, &TSttFile::IdxTimestamp},
  }};
}

TSttFile::~TSttFile() { CloseSubStream(); }

void TSttFile::LogLoadingError(const QString& Reason) const { LogFmt(EVT_WARNING, LoadingErrorText, {Reason}); }

void TSttFile::SetFileName(const QString& Name) {
  // Must come before any loading: Load returns a nonzero count as it stands, so the old file's
  // count would be taken for the new one's.
  ResetState();
  const QString ext = UnicodeExtractFileExt(Name);
  const QString lower = ext.toLower();
  if (lower == QLatin1String(".sub")) {
    FKind = sfkVobSub;
    FFileName = Name;
    FIdxFileName = FindSibling(Name, ext, QStringLiteral(".idx"));
  } else if (lower == QLatin1String(".idx")) {
    FKind = sfkVobSub;
    FIdxFileName = Name;
    FFileName = FindSibling(Name, ext, QStringLiteral(".sub"));
  } else if (lower == QLatin1String(".srt")) {
    FKind = sfkSrt;
    FFileName = Name;
    FIdxFileName.clear();
  } else {
    FKind = sfkNone;
    FFileName = Name;
    FIdxFileName.clear();
    return;
  }
  // With a frame list, loading would add frames at once, before Assign has copied the code page
  // and the other settings; there the caller starts it.
  if (!FFrameList && Load() <= 0) FKind = sfkNone;
}

void TSttFile::Assign(const TSttFile& Source) {
  if (&Source == this) return;
  // This has to come first: without a frame list it loads the file, which can overwrite languages
  // and palette, and the copies below then put the source's values back. Output stream bindings
  // are not copied.
  SetFileName(Source.FFileName);
  FLanguages = Source.FLanguages;
  FFont.Assign(&Source.FFont);
  FOutlineColor = Source.FOutlineColor;
  FLineBreak = Source.FLineBreak;
  FCodePage = Source.FCodePage;
  FIdxPalette = Source.FIdxPalette;
  FPaletteLoaded = Source.FPaletteLoaded;
  FRelativePosition = Source.FRelativePosition;
  FDiscard = Source.FDiscard;
}

// Clears only what reading left behind. Settings and stream bindings survive, and the present
// flags are cleared by the readers themselves.
void TSttFile::ResetState() {
  FLoaded = false;
  FEntriesLoaded = 0;
  FEntriesProvided = 0;
  FUsedCodePage = 0;
}

int TSttFile::Load() {
  // A count of 0 is not remembered here, so a file that failed to open can be tried again by
  // another call.
  if (FEntriesLoaded != 0) return FEntriesLoaded;
  // Also drops the flag copied by Assign, so after loading it tells whether this reading met a
  // good palette line.
  FPaletteLoaded = false;
  switch (FKind) {
    case sfkSrt: FEntriesLoaded = LoadSrt(); break;
    case sfkVobSub: FEntriesLoaded = LoadIdx(); break;
    default: FEntriesLoaded = 0; break;
  }
  return FEntriesLoaded;
}

bool TSttFile::ReadWholeFile(const QString& Name, QByteArray& Bytes) {
  QFile f(Name);
  if (!f.open(QIODevice::ReadOnly)) {
    LogLoadingError(Name + QStringLiteral(": ") + f.errorString());
    return false;
  }
  const qint64 size = f.size();
  if (size > MaxFileSize) {
    LogLoadingError(Name + QStringLiteral(": the file is larger than 16 MiB"));
    return false;
  }
  // Asks for one byte over the limit, so a file that grew after the size test is noticed while
  // memory use stays bounded.
  Bytes = f.read(MaxFileSize + 1);
  if (f.error() != QFileDevice::NoError || Bytes.size() > MaxFileSize) {
    LogLoadingError(Name + QStringLiteral(": ") +
                    (Bytes.size() > MaxFileSize ? QStringLiteral("the file is larger than 16 MiB") : f.errorString()));
    return false;
  }
  return true;
}

QString TSttFile::DecodeSrtText(const QByteArray& Bytes) {
  // A byte-order mark says what the text is, whatever the setting says.
  if (Bytes.startsWith("\xEF\xBB\xBF")) {
    FUsedCodePage = 65001;
    return QString::fromUtf8(Bytes.mid(3));
  }
  if (Bytes.startsWith("\xFF\xFE")) {
    FUsedCodePage = 1200;
    return FromUtf16(Bytes.mid(2), false);
  }
  if (Bytes.startsWith("\xFE\xFF")) {
    FUsedCodePage = 1201;
    return FromUtf16(Bytes.mid(2), true);
  }
  int codePage = FCodePage;
  if (codePage == 0) {
    // Text that is all valid UTF-8 is UTF-8, the norm here; anything else is an
    // older 8-bit file of the user's language.
    codePage = IsValidUtf8(Bytes) ? 65001 : SystemAnsiCodePage();
  } else if (CodePageIconvName(codePage).isEmpty()) {
    const int fallback = SystemAnsiCodePage();
    LogFmt(EVT_WARNING, QStringLiteral("%s: code page %d cannot be converted here; the text is read in code page %d"),
           {FFileName, codePage, fallback});
    codePage = fallback;
  }
  FUsedCodePage = codePage;
  QString text;
  if (codePage == 65001) return QString::fromUtf8(Bytes);
  // Should the conversion fail, the text is read as Latin-1, which has a character for every byte
  // and so cannot fail.
  if (CodePageToUnicode(codePage, Bytes, text)) return text;
  FUsedCodePage = 1252;
  return QString::fromLatin1(Bytes);
}

// After reading, this is the page really used. Before that it is a forecast from the setting, so
// under code page 0 it may change to 65001 once the text proves to be UTF-8.
int TSttFile::ReadCodePage() const {
  if (FUsedCodePage != 0) return FUsedCodePage;
  if (FCodePage == 0 || CodePageIconvName(FCodePage).isEmpty()) return SystemAnsiCodePage();
  return FCodePage;
}

int TSttFile::LoadSrt() {
  // A second pass would add every frame again. ResetState clears the flag when a new file is
  // named.
  if (FLoaded) return 0;
  FEntriesLoaded = 0;
  FEntriesProvided = 0;
  // A text file has a single stream, held in slot 0; stream ids are 0x20 plus the slot, as in
  // IdxId.
  FCurrentStreamId = 0x20;
  FPresent.fill(false);
  FPresent[0] = true;

  QByteArray bytes;
  // Leaving here keeps FLoaded false, so a later Load tries the file again.
  if (!ReadWholeFile(FFileName, bytes)) return 0;
  const QStringList lines = SplitTextLines(DecodeSrtText(bytes));

  auto isNumber = [](const QString& s) { return ParseDecimal(s) >= 0; };
  // A number opens a cue only where a time line follows it, so a text line
  // that is a number (a year) stays text.
  auto timeLineFollows = [&](qsizetype i) {
    // Blank lines after the number are passed over; the first line with content decides.
    for (qsizetype j = i + 1; j < lines.size(); ++j) {
      if (lines[j].trimmed().isEmpty()) continue;
      return lines[j].contains(QLatin1String("-->"));
    }
    return false;
  };

  int count = 0;
  bool inside = false, expectTime = false, skipping = false;
  std::int64_t start = 0, end = 0;
  QStringList text;
  QString cueNumber;
  // Ends the cue being gathered. It counts cues even without a frame list, which is all the
  // project's copy needs; a cue without text is neither added nor counted.
  auto store = [&] {
    if (!inside || skipping || text.isEmpty()) return;
    // Empty lines never get into text, so this takes off a closing line made only of blanks.
    if (text.last().trimmed().isEmpty()) text.removeLast();
    // The duration goes before the start: a cue from 00:00:01,000 to 00:00:02,500 is passed as
    // 1500, 1000.
    if (FFrameList) FFrameList->AddTextFrame(this, FCurrentStreamId, false, end - start, start, text);
    text.clear();
    ++count;
  };

  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (isNumber(line) && timeLineFollows(i)) {
      // The previous cue must be stored before its times and text are cleared for the new one.
      store();
      inside = true;
      expectTime = true;
      skipping = false;
      text.clear();
      start = end = 0;
      cueNumber = line.trimmed();
      continue;
    }
    if (!inside) continue;
    if (expectTime) {
      if (line.trimmed().isEmpty()) continue;
      expectTime = false;
      if (!ParseSrtTimeLine(line, start, end)) {
        LogFmt(EVT_WARNING, QStringLiteral("%s: the time line of cue %s cannot be read (\"%s\"); the cue is left out"),
               {FFileName, cueNumber, line.left(80)});
        // The cue's text lines are then passed over until the next cue number.
        skipping = true;
      }
      continue;
    }
    if (skipping) continue;
    // "/n" cuts a line in two; an empty piece ends the line.
    QString rest = line;
    // "one/ntwo" gives the lines "one" and "two"; "one/n/ntwo" gives only "one", as the empty
    // piece in the middle stops the loop.
    for (;;) {
      const qsizetype cut = rest.indexOf(QLatin1String("/n"));
      if (cut < 0) {
        const QString piece = rest.left(1024);
        if (!piece.isEmpty()) text.append(piece);
        break;
      }
      const QString piece = rest.left(cut);
      if (piece.isEmpty()) break;
      text.append(piece);
      rest = rest.mid(cut + 2);
    }
  }
  // No number follows the last cue, so it has to be stored here.
  store();
  FLoaded = true;
  return count;
}

int TSttFile::MatchIdxKeyword(const QString& Line, QString& Value) const {
  const QString trimmed = Line.trimmed();
  const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
  // Only the first colon separates, so the colons inside a time stay in the value. Handlers that
  // read fixed columns count from the start of this trimmed text.
  Value = colon >= 0 ? trimmed.mid(colon + 1, 255).trimmed() : QString();
  for (int i = 0; i < IdxKeywordCount; ++i)
    if (trimmed.startsWith(QLatin1String(FIdxKeywords[static_cast<std::size_t>(i)].Keyword))) return i;
  return 0;
}

int TSttFile::LoadIdx() {
  FEntriesLoaded = 0;
  FEntriesProvided = 0;
  FPresent.fill(false);
  // Timestamps belong to the stream of the latest id line, so the lines have to be handled in file
  // order.
  FCurrentStreamId = 0;
  // Both halves must exist even when entries are only counted, since an index without its packs
  // has nothing to show.
  if (!UnicodeFileExists(FIdxFileName) || !UnicodeFileExists(FFileName)) {
    LogFmt(EVT_ERROR, MissingPairText, {UnicodeExtractFileTitle(FIdxFileName)});
    return 0;
  }
  QByteArray bytes;
  if (!ReadWholeFile(FIdxFileName, bytes)) return 0;
  // Latin-1 maps each byte to one character, so no index text can fail to decode.
  const QStringList lines = SplitTextLines(QString::fromLatin1(bytes));
  int count = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    FIdxLineNumber = static_cast<int>(i + 1);
    QString value;
    const TIdx_keyword_handler& row = FIdxKeywords[static_cast<std::size_t>(MatchIdxKeyword(lines[i], value))];
    // Of the handlers only IdxTimestamp returns 1, so the sum is the number of index entries with
    // a readable position.
    if (row.Handler) count += (this->*row.Handler)(value);
  }
  FIdxLineNumber = 0;
  return count;
}

int TSttFile::IdxSize(const QString& Value) {
  const qsizetype x = Value.indexOf(QLatin1Char('x'));
  // Covers a missing 'x' as well as one with no width before it; both reset the size to 0.
  if (x < 1) {
    FWidth = FHeight = 0;
    return 0;
  }
  // "720x576" has its 'x' at 3, giving 720 and 576. The width is capped at 4096, and three
  // characters limit the height to 999.
  FWidth = static_cast<int>(std::min<std::int64_t>(DecimalOrZero(QStringView(Value).left(x)), 4096));
  FHeight = static_cast<int>(DecimalOrZero(QStringView(Value).mid(x + 1, 3)));
  return 0;
}

int TSttFile::IdxScale(const QString& Value) {
  // "100%, 50%" gives 100 from the text before the first '%', then 50 from the text between the
  // comma and the next '%'. A missing second part gives 0.
  qsizetype end = Value.indexOf(QLatin1Char('%'));
  if (end < 0) end = Value.indexOf(QLatin1Char(','));
  FScaleX = static_cast<int>(std::min<std::int64_t>(DecimalOrZero(end < 0 ? QStringView(Value) : QStringView(Value).left(end)), 100000));
  const qsizetype comma = Value.indexOf(QLatin1Char(','));
  const QString rest = comma >= 0 ? Value.mid(comma + 1) : QString();
  const qsizetype pct = rest.indexOf(QLatin1Char('%'));
  FScaleY = static_cast<int>(std::min<std::int64_t>(DecimalOrZero(pct < 0 ? QStringView(rest) : QStringView(rest).left(pct)), 100000));
  return 0;
}

int TSttFile::IdxPalette(const QString& Value) {
  // Sixteen colours RRGGBB, comma-separated, spaced as the writer liked. A bad
  // line leaves the palette unset; the subtitles themselves stay usable.
  const QStringList entries = Value.split(QLatin1Char(','));
  // Filled apart from the member, so a line that fails halfway leaves no mixed palette behind.
  std::array<std::uint32_t, 16> colours{};
  // Entries past the sixteenth are ignored.
  bool good = entries.size() >= 16;
  for (int i = 0; good && i < 16; ++i) {
    const QString e = entries[i].trimmed();
    // The length test rejects anything above 24 bits; "FF8000" becomes 0xFF8000.
    const std::int64_t v = e.size() <= 6 ? ParseHex(e) : -1;
    if (v < 0) good = false;
    else colours[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(v);
  }
  if (!good) {
    LogLoadingError(QStringLiteral("%1, line %2: palette: %3").arg(FIdxFileName).arg(FIdxLineNumber).arg(Value.left(160)));
    return 0;
  }
  FIdxPalette = colours;
  FPaletteLoaded = true;
  return 0;
}

int TSttFile::IdxId(const QString& Value) {
  // In "en, index: 3" the number stands at offset 11, so this gives slot 3 and stream id 0x23. An
  // unreadable number counts as 0.
  const std::int64_t number = ParseDecimal(QStringView(Value).mid(11, 2));
  // The mask keeps the slot inside the 32-element arrays: 33 would become 1.
  const int slot = static_cast<int>((number < 0 ? 0 : number) & 31);
  FLanguages[static_cast<std::size_t>(slot)] = Value.left(2);
  FPresent[static_cast<std::size_t>(slot)] = true;
  FCurrentStreamId = static_cast<std::uint8_t>(0x20 + slot);
  return 0;
}

int TSttFile::IdxTimestamp(const QString& Value) {
  const QStringView v(Value);
  // In "00:01:02:500, filepos: 00000a000" the hexadecimal position starts at offset 23. A line
  // without a readable position adds no entry.
  const std::int64_t position = ParseHex(v.mid(23, 20));
  if (position < 0) return 0;
  const std::int64_t h = DecimalOrZero(v.mid(0, 2)), m = DecimalOrZero(v.mid(3, 2)), s = DecimalOrZero(v.mid(6, 2)),
                     ms = DecimalOrZero(v.mid(9, 3));
  // For 00:01:02:500 this is 62 seconds, so 62500 ms.
  const std::int64_t start = ((h * 60 + m) * 60 + s) * 1000 + ms;
  if (FFrameList) FFrameList->AddVobSubFrame(this, FCurrentStreamId, start, position);
  return 1;
}

int TSttFile::RepairTiming() {
  // Index entries are added with a start and a position but no duration, so there is nothing here
  // to repair.
  if (!FFrameList || FKind == sfkVobSub) return 0;
  // Works on a list of its own, so removing frames from the shared list cannot upset the loop, and
  // frames of other files are left alone.
  std::vector<TSttFrame*> work;
  for (int i = 0; i < FFrameList->Count(); ++i)
    if (FFrameList->Items(i)->FFile == this) work.push_back(FFrameList->Items(i));
  int repaired = 0;
  std::size_t index = 0;
  TSttFrame* previous = nullptr;
  while (index < work.size()) {
    TSttFrame* f = work[index];
    if (f->FDuration <= 30) {
      // Too short to be seen, and a unit without a stop would stay on screen.
      LogFmt(EVT_WARNING, FrameDeletedText, {static_cast<int>(index), static_cast<int>(f->FStreamId)});
      // The next frame moves into this place, so index must not advance; previous also stays, and
      // the next frame is compared with the last one kept.
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(index));
      FFrameList->Remove(f);
      continue;
    }
    if (previous && f->FStart - (previous->FStart + previous->FDuration) < 50) {
      // Leaves a gap of 50 ms. A cue at 1000 lasting 2000 with the next at 2900 is cut to 2900 -
      // 1000 - 50 = 1850, and so ends at 2850.
      previous->FDuration = f->FStart - previous->FStart - 50;
      ++repaired;
      LogFmt(EVT_WARNING, FrameAdjustedText,
             {static_cast<int>(index) - 1, static_cast<int>(previous->FStreamId), static_cast<int>(previous->FDuration)});
    }
    previous = f;
    ++index;
  }
  return repaired;
}

void TSttFile::ApplyPalette(TDVDPalette& Palette) const {
  // Without a good palette line the title set's own colours stay untouched.
  if (FPaletteLoaded) Palette.LoadColors(std::span<const std::uint32_t, 16>(FIdxPalette));
}

bool TSttFile::OpenSubStream() {
  if (FKind != sfkVobSub) return true;
  // Lets the call be repeated: an earlier stream is released before the file is opened again.
  CloseSubStream();
  FSubStreamError.clear();
  try {
    FSubStream = std::make_unique<TWFileStream>(FFileName, fmOpenRead | fmShareDenyNone);
  } catch (const EStreamError& e) {
    // errno is saved first because the calls that build the message could change it.
    const int err = errno;
    FSubStreamError = e.Message() + (err ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(err))) : QString());
    return false;
  }
  return true;
}

void TSttFile::CloseSubStream() { FSubStream.reset(); }

int TSttFile::GetStreamCount() const { return static_cast<int>(std::count(FPresent.begin(), FPresent.end(), true)); }

int TSttFile::StreamSlot(int n) const {
  if (n < 0) return 0;
  // n goes down only on present slots, as && skips the decrement for the others. With slots 0, 3
  // and 5 present, n = 1 gives 3. The result is always a valid index.
  for (int slot = 0; slot < MaxStreams; ++slot)
    if (FPresent[static_cast<std::size_t>(slot)] && n-- == 0) return slot;
  return 0;
}

int TSttFile::PresentNumber(int Slot) const {
  if (!Present(Slot)) return -1;
  // Counts the present slots before this one, the reverse of StreamSlot: with 0, 3 and 5 present,
  // slot 5 gives 2.
  return static_cast<int>(std::count(FPresent.begin(), FPresent.begin() + Slot, true));
}

QString TSttFile::GetLanguage(int n) const { return FLanguages[static_cast<std::size_t>(StreamSlot(n))]; }

void TSttFile::SetLanguage(int n, const QString& Code) {
  QString& l = FLanguages[static_cast<std::size_t>(StreamSlot(n))];
  // A code shorter than two characters clears the language instead of storing half a code.
  if (Code.size() < 2) {
    l.clear();
    return;
  }
  // Only ASCII capitals are lowered, whatever the locale: "FRA" is stored as "fr".
  l = Code.left(2);
  for (QChar& c : l)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
}

// Indexed by present-stream number, whereas languages and output bindings are indexed by slot. The
// number must not go through StreamSlot here.
bool TSttFile::GetDiscard(int n) const { return n >= 0 && n < MaxStreams && FDiscard[static_cast<std::size_t>(n)]; }

void TSttFile::SetDiscard(int n, bool Flag) {
  if (n >= 0 && n < MaxStreams) FDiscard[static_cast<std::size_t>(n)] = Flag;
}

QString TSttFile::GetDiscardStreams() const {
  QString text;
  // Runs downwards so that stream 0 comes last: with three streams and only stream 0 discarded the
  // text is "001".
  for (int n = GetStreamCount() - 1; n >= 0; --n) text.append(GetDiscard(n) ? QLatin1Char('1') : QLatin1Char('0'));
  return text;
}

void TSttFile::SetDiscardStreams(const QString& Text) {
  for (int n = 0; n < MaxStreams; ++n) {
    // Counts from the end of the text: in "001" stream 0 reads offset 2. All 32 flags are written,
    // so a short text also clears the old ones.
    const qsizetype at = Text.size() - 1 - n;
    FDiscard[static_cast<std::size_t>(n)] = at >= 0 && Text[at] == QLatin1Char('1');
  }
}

bool TSttFile::SetOutputStream(int n, int StreamNumber) {
  int& bound = FStreams[static_cast<std::size_t>(StreamSlot(n))];
  // Noted before the write, since the new number replaces an existing binding as well.
  const bool wasFree = bound < 0;
  bound = StreamNumber;
  return wasFree;
}

// Takes a slot, not a present-stream number as SetOutputStream does; a slot out of range counts as
// unbound.
int TSttFile::OutputStream(int Slot) const {
  return Slot >= 0 && Slot < MaxStreams ? FStreams[static_cast<std::size_t>(Slot)] : -1;
}
