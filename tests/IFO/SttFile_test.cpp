/*
 * Checks how SubRip and VobSub files become frames in a list ordered by start time, and what is
 * done with them afterwards: choice of code page, stream settings, timing repair and copying.
 * SetFileName settles the kind of file; with a frame list attached the frames come only with Load,
 * while a TSttFile without a list reads its entries at once. Problems are reported through OnLog,
 * so tests that check messages set it before the file name. Locale variables are set by the tests,
 * because code page 0 and the default language depend on them.
 */
#include "SttFile.h"
#include "SttFrames.h"
#include "U_DVDPalette.h"
#include "U_UnicodeUtils.h"

#include "LogLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>

using testsupport::EnvGuard;
using testsupport::TempDir;

namespace {

// A failed ASSERT leaves only this function, so the calling test runs on. The file is opened
// without text mode, which keeps CR and LF bytes exactly as given.
void WriteBytes(const QString& Path, const QByteArray& Bytes) {
  QFile f(Path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(Bytes), Bytes.size());
}

// The byte order mark comes first, then two bytes per UTF-16 unit: 'H' (0x0048) is written as 48
// 00 in little endian and 00 48 in big endian.
QByteArray Utf16(const QString& Text, bool BigEndian) {
  QByteArray b = BigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
  for (QChar c : Text) {
    const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
    b.append(BigEndian ? hi : lo);
    b.append(BigEndian ? lo : hi);
  }
  return b;
}

// The parts of a frame that the tests compare, with times in milliseconds. The defaulted
// comparison lets whole vectors be checked in one step.
struct TCue {
  std::int64_t Start, Duration;
  QStringList Lines;
  bool operator==(const TCue&) const = default;
};

// Text for failure messages: the first standard cue prints as [1600+2600 Hello|World].
std::string Show(const std::vector<TCue>& Cues) {
  std::ostringstream o;
  for (const TCue& c : Cues) o << "[" << c.Start << "+" << c.Duration << " " << c.Lines.join("|").toStdString() << "] ";
  return o.str();
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<TCue> CuesOf(const TSttFrameList& List) {
  std::vector<TCue> cues;
  for (int i = 0; i < List.Count(); ++i) cues.push_back({List.Items(i)->FStart, List.Items(i)->FDuration, List.Items(i)->FLines});
  return cues;
}

const QByteArray Standard = "1\n00:00:01,600 --> 00:00:04,200\nHello\nWorld\n\n2\n00:00:05,000 --> 00:00:06,000\nBye\n";
// The second number is a duration, not an end time: 4200 - 1600 = 2600.
const std::vector<TCue> StandardCues = {{1600, 2600, {"Hello", "World"}}, {5000, 1000, {"Bye"}}};

struct TSrtRow {
  const char* Name;
  QByteArray Bytes;
  // The setting made before loading. 0 leaves the choice to the bytes and, if they are not valid
  // UTF-8, to the locale.
  int CodePage;
  const char* Locale;  // LC_ALL
  std::vector<TCue> Cues;
  // The code page really used. A byte order mark overrides the setting, so the marked UTF-8 row
  // set to 1252 expects 65001.
  int ReadCodePage;
  const char* Warning;  // a part of the one warning expected, or null for none
  // True needs ffprobe on the search path, and then compares times only, not text.
  bool CheckWithFFmpeg;
};

}  // namespace

TEST(SttFileSrt, RowsOfBytesGiveCues) {
  // A lone E9 byte is e acute in code page 1252 but is not valid UTF-8, so with code page 0 these
  // bytes force the fallback to the locale's code page.
  const QByteArray cafe1252 = "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n";
  const std::vector<TCue> cafe = {{1000, 1000, {QString::fromUtf8("caf\xC3\xA9")}}};
  // Each row isolates one reading rule. A line of digits starts a new cue only when a time line
  // follows, so 1984 stays text. The first of two "/n" in a row leaves an empty line, which ends
  // the cue's text, so World is lost. In the last row 01:02:03,004 is 3600000 + 120000 + 3000 + 4
  // = 3723004 ms, and the end 996 ms later gives the duration.
  const std::vector<TSrtRow> rows = {
      {"LF", Standard, 0, "C", StandardCues, 65001, nullptr, true},
      {"CRLF", QByteArray(Standard).replace("\n", "\r\n"), 0, "C", StandardCues, 65001, nullptr, true},
      {"CR", QByteArray(Standard).replace("\n", "\r"), 0, "C", StandardCues, 65001, nullptr, false},
      {"UTF-8 mark keeps the first cue", "\xEF\xBB\xBF" + Standard, 1252, "C", StandardCues, 65001, nullptr, true},
      {"UTF-16 LE mark", Utf16(QString::fromLatin1(Standard), false), 1252, "C", StandardCues, 1200, nullptr, false},
      {"UTF-16 BE mark", Utf16(QString::fromLatin1(Standard), true), 0, "C", StandardCues, 1201, nullptr, false},
      {"1252 bytes at 1252", cafe1252, 1252, "C", cafe, 1252, nullptr, false},
      {"code page 0, UTF-8 text", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xC3\xA9\n", 0, "ru_RU.UTF-8", cafe, 65001,
       nullptr, false},
      {"code page 0, 1252 bytes in French", cafe1252, 0, "fr_FR.UTF-8", cafe, 1252, nullptr, false},
      {"code page 0, 1251 bytes in Russian", "1\n00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\xE2\xE5\xF2\n", 0,
       "ru_RU.UTF-8", {{1000, 1000, {QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")}}}, 1251,
       nullptr, false},
      {"code page 720 falls back", "1\n00:00:01,000 --> 00:00:02,000\nplain\n", 720, "de_DE.UTF-8",
       {{1000, 1000, {"plain"}}}, 1252, "code page 720", false},
      {"/n cuts", "1\n00:00:01,000 --> 00:00:02,000\nHello/nWorld\n\n2\n00:00:03,000 --> 00:00:04,000\nHello/n/nWorld\n",
       0, "C", {{1000, 1000, {"Hello", "World"}}, {3000, 1000, {"Hello"}}}, 65001, nullptr, false},
      {"blank last line dropped", "1\n00:00:01,000 --> 00:00:02,000\nHello\n   \n", 0, "C", {{1000, 1000, {"Hello"}}},
       65001, nullptr, false},
      {"cue without text", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nText\n", 0, "C",
       {{3000, 1000, {"Text"}}}, 65001, nullptr, true},
      {"bad time line", "1\n00:00:xx,000 --> 00:00:02,000\nLost\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n", 0, "C",
       {{3000, 1000, {"Kept"}}}, 65001, "cue 1", false},
      {"dot and one-digit hour", "1\n0:00:01.500 --> 0:00:02.750 X1:10 X2:20\nDot\n", 0, "C", {{1500, 1250, {"Dot"}}},
       65001, nullptr, true},
      {"a year stays text",
       "1\n00:00:01,000 --> 00:00:02,000\nIn\n1984\n\n2\n00:00:03,000 --> 00:00:04,000\n2001\n", 0, "C",
       {{1000, 1000, {"In", "1984"}}, {3000, 1000, {"2001"}}}, 65001, nullptr, true},
      {"lines before the first cue", "junk\n\n7\n01:02:03,004 --> 01:02:04,000\nLate\n", 0, "C",
       {{3723004, 996, {"Late"}}}, 65001, nullptr, false},
  };
  for (const TSrtRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Must be in place before Load, which consults the locale for bytes that are not UTF-8.
    EnvGuard lcAll("LC_ALL", row.Locale);
    TempDir tmp;
    const QString path = tmp.qpath() + "/cues.srt";
    WriteBytes(path, row.Bytes);
    // Declared before the file that fills it, so it is destroyed after it.
    TSttFrameList frames;
    TSttFile file(&frames);
    TLogLines log;
    file.OnLog = log.Event();
    file.FCodePage = row.CodePage;
    file.SetFileName(path);
    EXPECT_EQ(file.Load(), static_cast<int>(row.Cues.size()));
    EXPECT_EQ(CuesOf(frames), row.Cues) << Show(CuesOf(frames));
    EXPECT_EQ(file.ReadCodePage(), row.ReadCodePage);
    EXPECT_EQ(file.GetStreamCount(), 1);
    if (row.Warning) {
      // The exact count also catches a problem that is reported twice.
      EXPECT_EQ(log.Count(EVT_WARNING), 1) << log.All().toStdString();
      EXPECT_TRUE(log.Has(EVT_WARNING, row.Warning)) << log.All().toStdString();
    } else {
      EXPECT_TRUE(log.Lines.empty()) << log.All().toStdString();
    }
    if (row.CheckWithFFmpeg) {
      // FFmpeg's own SubRip reader agrees on every cue's time.
      std::string out;
      // Prints one line per packet with start and duration in seconds, such as 1.600000,2.600000
      // for the first standard cue.
      ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                                            testsupport::ShellQuote(path.toStdString()),
                                        &out),
                0);
      std::vector<TCue> probed;
      std::istringstream in(out);
      std::string line;
      while (std::getline(in, line)) {
        double pts = 0, dur = 0;
        char comma = 0;
        std::istringstream l(line);
        // A line that does not parse is left out, which the size check below then reports.
        // Rounding is needed because a decimal fraction such as 1.6 has no exact double, and plain
        // truncation could lose a millisecond.
        if (l >> pts >> comma >> dur)
          probed.push_back({std::llround(pts * 1000), std::llround(dur * 1000), {}});
      }
      // Must stop the test on a mismatch, as the loop below indexes both vectors with one counter.
      ASSERT_EQ(probed.size(), row.Cues.size()) << out;
      for (std::size_t i = 0; i < probed.size(); ++i) {
        EXPECT_EQ(probed[i].Start, row.Cues[i].Start);
        EXPECT_EQ(probed[i].Duration, row.Cues[i].Duration);
      }
    }
  }
}

TEST(SttFileSrt, SecondLoadAddsNothingAndANewNameReads) {
  TempDir tmp;
  const QString path = tmp.qpath() + "/a.srt";
  WriteBytes(path, Standard);
  TSttFrameList frames;
  TSttFile file(&frames);
  file.SetFileName(path);
  EXPECT_EQ(file.Load(), 2);
  EXPECT_EQ(file.Load(), 2);
  // Calling the reader directly after a load adds nothing either and returns 0, whereas Load
  // repeats the count of 2.
  EXPECT_EQ(file.LoadSrt(), 0);
  EXPECT_EQ(frames.Count(), 2);
  EXPECT_TRUE(file.Loaded());
}

TEST(SttFileSrt, UnreadableAndOversizedFilesGiveTheLoadingWarning) {
  TempDir tmp;
  TLogLines log;
  TSttFile missing;
  missing.OnLog = log.Event();
  missing.SetFileName(tmp.qpath() + "/none.srt");
  EXPECT_EQ(missing.Kind(), sfkNone);
  EXPECT_FALSE(missing.Loaded());
  EXPECT_TRUE(log.Has(EVT_WARNING, "subtitle file loading error: [")) << log.All().toStdString();

  const QString big = tmp.qpath() + "/big.srt";
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte over the limit. Resizing gives the file its length without writing 16 MiB, and the
    // enclosing block closes it before it is read.
    ASSERT_TRUE(f.resize(TSttFile::MaxFileSize + 1));
  }
  // Drops the message of the missing file, so the check below can only match the new one.
  log.Lines.clear();
  TSttFile large;
  large.OnLog = log.Event();
  large.SetFileName(big);
  // The extension is .srt, yet a file that cannot be loaded ends with no kind at all.
  EXPECT_EQ(large.Kind(), sfkNone);
  EXPECT_TRUE(log.Has(EVT_WARNING, "larger than 16 MiB")) << log.All().toStdString();
}

// The language decides in most rows. Chinese also needs the territory (zh_CN 936, zh_TW 950) and
// Serbian the modifier: @latin gives 1250, with or without an encoding before it, and otherwise
// 1251. Names without a rule of their own, the empty one included, give 1252.
TEST(SttFileCodePages, AnsiCodePageForLocale) {
  const std::vector<std::pair<const char*, int>> rows = {
      {"th_TH.UTF-8", 874}, {"ja_JP.UTF-8", 932}, {"zh_CN.UTF-8", 936}, {"zh_TW.UTF-8", 950}, {"zh_HK", 950},
      {"zh_MO.UTF-8", 950}, {"ko_KR.UTF-8", 949}, {"cs_CZ.UTF-8", 1250}, {"pl_PL", 1250}, {"hr_HR.UTF-8", 1250},
      {"sq_AL.UTF-8", 1250}, {"sr_RS@latin", 1250}, {"sr_RS.UTF-8@latin", 1250}, {"sr_RS.UTF-8", 1251},
      {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251}, {"mn_MN.UTF-8", 1251}, {"el_GR.UTF-8", 1253}, {"tr_TR.UTF-8", 1254},
      {"az_AZ", 1254}, {"he_IL.UTF-8", 1255}, {"ar_EG.UTF-8", 1256}, {"fa_IR", 1256}, {"ur_PK", 1256},
      {"et_EE.UTF-8", 1257}, {"lt_LT", 1257}, {"vi_VN", 1258}, {"fr_FR.UTF-8", 1252}, {"de_DE@euro", 1252},
      {"en_US.UTF-8", 1252}, {"C", 1252}, {"POSIX", 1252}, {"C.UTF-8", 1252}, {"", 1252},
  };
  for (const auto& [name, cp] : rows) EXPECT_EQ(AnsiCodePageForLocale(name), cp) << name;

  // LC_ALL beats LC_CTYPE, which beats LANG. The steps below set or remove one variable at a time,
  // so each result comes from a different level: Greek 1253, Hebrew 1255, Russian 1251, then the
  // default.
  EnvGuard all("LC_ALL", nullptr), ctype("LC_CTYPE", "el_GR.UTF-8"), lang("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(SystemAnsiCodePage(), 1253);
  all.Set("he_IL.UTF-8");
  EXPECT_EQ(SystemAnsiCodePage(), 1255);
  all.Set(nullptr);
  ctype.Set(nullptr);
  EXPECT_EQ(SystemAnsiCodePage(), 1251);
  lang.Set(nullptr);
  EXPECT_EQ(SystemAnsiCodePage(), 1252);
}

TEST(SttFileCodePages, RightToLeftCodePagesAreExactlyTheArabicAndHebrewOnes) {
  const std::set<int> rtl = {708, 709, 710, 720, 862, 864, 1255, 1256, 10004, 10005, 20420, 20424, 28596, 28598, 38598};
  // Walks the whole range instead of the set, so a code page wrongly taken as right-to-left fails
  // as well as a missed one.
  for (int cp = 0; cp < 70000; ++cp) EXPECT_EQ(IsRightToLeftCodePage(cp), rtl.count(cp) == 1) << cp;
}

TEST(SttFileNames, KindFromTheExtension) {
  TempDir tmp;
  const QString d = tmp.qpath() + "/";
  // FileName and IdxName are the two names expected after SetFileName; an empty IdxName means that
  // no index file belongs to this kind.
  struct TRow {
    const char* Name;
    TSttFileKind Kind;
    const char* FileName;
    const char* IdxName;
  };
  const std::vector<TRow> rows = {
      {"a.IDX", sfkVobSub, "a.SUB", "a.IDX"}, {"a.Sub", sfkVobSub, "a.Sub", "a.idx"},
      {"a.SRT", sfkSrt, "a.SRT", ""},        {"a.txt", sfkNone, "a.txt", ""},
      {"movie.SUB", sfkVobSub, "movie.SUB", "movie.idx"},  // the pair exists in this case
      {"movie.idx", sfkVobSub, "movie.SUB", "movie.idx"},
  };
  // Only this pair exists on disk, and its names mix cases, so the partner's name must come from
  // the directory. For the a.* rows it is formed from the given extension: a.IDX leads to a.SUB,
  // but a.Sub to a.idx.
  WriteBytes(d + "movie.SUB", QByteArray(2048, '\0'));
  WriteBytes(d + "movie.idx", "# nothing\n");
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TSttFrameList frames;  // on a frame list, nothing is loaded
    TSttFile f(&frames);
    f.SetFileName(d + r.Name);
    EXPECT_EQ(f.Kind(), r.Kind);
    EXPECT_EQ(f.FileName(), d + r.FileName);
    EXPECT_EQ(f.IdxFileName(), *r.IdxName ? d + r.IdxName : QString());
    EXPECT_FALSE(f.Loaded());
  }
}

namespace {

const char* const TwoStreamIdx =
    "# VobSub index file, v7\n"
    "size: 720x576\r\n"
    "scale: 100%, 90%\n"
    "palette: 000000, ffffff, 80 80 80, 0000ff\n"  // replaced below
    "langidx: 0\n"
    "id: de, index: 1\n"
    "timestamp: 00:00:01:000, filepos: 000000000\n"
    "timestamp: 00:01:02:345, filepos: 000001800\n"
    "id: fr, index: 3\n"
    "timestamp: 00:00:01:500, filepos: 000000800\n"
    "timestamp: 00:00:04:000, filepos: zzz\n";

// The searched text must equal the palette line above character for character; otherwise nothing
// is replaced and the four-colour palette stays.
QByteArray IdxWithPalette(const char* Palette) {
  QByteArray idx(TwoStreamIdx);
  idx.replace("palette: 000000, ffffff, 80 80 80, 0000ff", QByteArray("palette: ") + Palette);
  return idx;
}

// Sixteen colours with uneven blanks and both letter cases, all of which the reader must accept.
const char* const GoodPalette =
    "000000,ffffff,  808080 , 0000ff, ff0000, 00ff00, 112233, 445566, 778899, aabbcc, ddeeff, 010203, 040506, "
    "070809, 0a0b0c, FFFF00";

}  // namespace

TEST(SttFileIdx, StreamsPaletteAndTimestamps) {
  TempDir tmp;
  const QString idx = tmp.qpath() + "/two.idx";
  WriteBytes(idx, IdxWithPalette(GoodPalette));
  // The .sub file has to exist, but its content is not needed for the frames. Position 0x1800 is
  // 6144, beyond these 4096 bytes, and is still accepted.
  WriteBytes(tmp.qpath() + "/two.sub", QByteArray(4096, '\0'));
  TSttFrameList frames;
  TSttFile file(&frames);
  TLogLines log;
  file.OnLog = log.Event();
  file.SetFileName(idx);
  // Three of the four timestamps; the one with the bad position is dropped without a message, as
  // the next check shows.
  EXPECT_EQ(file.Load(), 3);
  EXPECT_TRUE(log.Lines.empty()) << log.All().toStdString();
  EXPECT_EQ(file.Width(), 720);
  EXPECT_EQ(file.Height(), 576);
  EXPECT_EQ(file.ScaleX(), 100);
  EXPECT_EQ(file.ScaleY(), 90);
  ASSERT_TRUE(file.PaletteLoaded());
  EXPECT_EQ(file.IdxPaletteColors()[2], 0x808080u);
  EXPECT_EQ(file.IdxPaletteColors()[6], 0x112233u);
  EXPECT_EQ(file.IdxPaletteColors()[15], 0xFFFF00u);

  EXPECT_EQ(file.GetStreamCount(), 2);
  // Streams are counted without gaps, 0 and 1, while slots are the index numbers written in the
  // file. A stream that is not present gives slot 0.
  EXPECT_EQ(file.StreamSlot(0), 1);
  EXPECT_EQ(file.StreamSlot(1), 3);
  EXPECT_EQ(file.StreamSlot(2), 0);
  EXPECT_EQ(file.GetLanguage(0), "de");
  EXPECT_EQ(file.GetLanguage(1), "fr");
  // The string is read from its right end: the last character belongs to stream 0, so "10"
  // discards stream 1 only.
  file.SetDiscardStreams("10");
  EXPECT_FALSE(file.GetDiscard(0));
  EXPECT_TRUE(file.GetDiscard(1));
  EXPECT_EQ(file.GetDiscardStreams(), "10");
  file.SetDiscardStreams("1");  // the missing character counts as '0'
  EXPECT_EQ(file.GetDiscardStreams(), "01");
  // Only the last two characters of "1110" meet a stream, which leaves "10".
  file.SetDiscardStreams("1110");  // characters past the present streams do nothing here
  EXPECT_EQ(file.GetDiscardStreams(), "10");

  ASSERT_EQ(frames.Count(), 3);  // the bad file position gave no frame
  const TSttFrame* f0 = frames.Items(0);
  const TSttFrame* f1 = frames.Items(1);
  // The last frame comes from the first stream: 00:01:02:345 is 62345 ms, later than both others.
  // Stream ids are 0x20 plus the slot, so slot 3 gives 0x23.
  const TSttFrame* f2 = frames.Items(2);
  EXPECT_EQ(f0->FStart, 1000);
  EXPECT_EQ(f0->FStreamId, 0x21);
  EXPECT_EQ(f0->FSubPosition, 0);
  EXPECT_EQ(f1->FStart, 1500);
  EXPECT_EQ(f1->FStreamId, 0x23);
  EXPECT_EQ(f1->FSubPosition, 0x800);
  EXPECT_EQ(f2->FStart, 62345);
  EXPECT_EQ(f2->FSubPosition, 0x1800);
  // The index holds start times only. RepairTiming must leave such frames alone, since a duration
  // of 0 would otherwise fall under its 30 ms limit and delete them.
  EXPECT_EQ(f2->FDuration, 0);
  EXPECT_EQ(file.RepairTiming(), 0);  // VobSub units carry their own stop
  EXPECT_EQ(frames.Count(), 3);
  EXPECT_TRUE(log.Lines.empty()) << log.All().toStdString();

  TDVDPalette palette;
  file.ApplyPalette(palette);
  EXPECT_EQ(palette.Count(), 16);
  EXPECT_EQ(palette.GetColor(15), 0xFFFF00u);
}

TEST(SttFileIdx, BadPaletteKeepsTheSubtitles) {
  TempDir tmp;
  // Too few colours, a last colour with letters that are not hexadecimal, and a list holding both
  // "$12" and a seven-digit value.
  for (const char* bad : {"000000, ffffff", "000000,ffffff,808080,0000ff,ff0000,00ff00,112233,445566,778899,aabbcc,ddeeff,"
                                             "010203,040506,070809,0a0b0c,GG0000",
                          "$12,ffffff,808080,0000ff,ff0000,00ff00,112233,445566,778899,aabbcc,ddeeff,010203,040506,"
                          "070809,0a0b0c,1234567"}) {
    SCOPED_TRACE(bad);
    const QString idx = tmp.qpath() + "/bad.idx";
    WriteBytes(idx, IdxWithPalette(bad));
    WriteBytes(tmp.qpath() + "/bad.sub", QByteArray(4096, '\0'));
    TLogLines log;
    TSttFile file;
    file.OnLog = log.Event();
    file.SetFileName(idx);
    EXPECT_EQ(file.Kind(), sfkVobSub);
    // The timestamps follow the palette line in the file, so this shows that reading goes on after
    // the palette has been rejected.
    EXPECT_EQ(file.EntriesLoaded(), 3);
    EXPECT_FALSE(file.PaletteLoaded());
    EXPECT_EQ(log.Count(EVT_WARNING), 1) << log.All().toStdString();
    EXPECT_TRUE(log.Has(EVT_WARNING, "subtitle file loading error: [")) << log.All().toStdString();
    EXPECT_TRUE(log.Has(EVT_WARNING, "line 4")) << log.All().toStdString();
    TDVDPalette palette;
    // Without a loaded palette this must leave the target empty instead of filling in part of the
    // colours.
    file.ApplyPalette(palette);
    EXPECT_EQ(palette.Count(), 0);
  }
}

TEST(SttFileIdx, MissingSubIsAnError) {
  TempDir tmp;
  const QString idx = tmp.qpath() + "/lonely.idx";
  WriteBytes(idx, IdxWithPalette(GoodPalette));
  TLogLines log;
  TSttFile file;
  file.OnLog = log.Event();
  file.SetFileName(idx);
  EXPECT_EQ(file.Kind(), sfkNone);
  EXPECT_EQ(file.EntriesLoaded(), 0);
  // A missing half of the pair is logged as an error, not a warning, and the message names the
  // base name with both extensions.
  EXPECT_TRUE(log.Has(EVT_ERROR, "subtitle file (lonely.sub or .idx) is missing")) << log.All().toStdString();
}

TEST(SttFileIdx, KeywordTable) {
  TSttFile file;
  const char* const keywords[] = {"#",     "size",        "org",         "scale",   "alpha",
                                  "smooth", "fadein/out", "align",       "time offset", "forced subs",
                                  "palette", "custom colors", "langidx", "id",      "timestamp"};
  // The order matters, because MatchIdxKeyword returns a position in this table: 13 for id and 14
  // for timestamp.
  for (int i = 0; i < TSttFile::IdxKeywordCount; ++i) EXPECT_STREQ(file.IdxKeywords()[i].Keyword, keywords[i]);
  QString value;
  // Blanks before the keyword and around the value are dropped.
  EXPECT_EQ(file.MatchIdxKeyword("  timestamp: 00:00:01:000, filepos: 0 ", value), 14);
  EXPECT_EQ(value, "00:00:01:000, filepos: 0");
  // 0 is the position of "#", so an unknown keyword is treated like a comment line.
  EXPECT_EQ(file.MatchIdxKeyword("Size: 1x1", value), 0);  // keywords are case-sensitive
  EXPECT_EQ(file.MatchIdxKeyword("# id: en", value), 0);
  EXPECT_EQ(file.MatchIdxKeyword("id: en, index: 31", value), 13);
  // Works on the value that the match above has just stored, "en, index: 31", and makes 31 the
  // slot of stream 0.
  EXPECT_EQ(file.IdxId(value), 0);
  EXPECT_EQ(file.StreamSlot(0), 31);
  EXPECT_EQ(file.IdxOrg("1, 2"), 0);
  // With the width missing, the height must not be taken alone: both stay 0.
  EXPECT_EQ(file.IdxSize("x576"), 0);
  EXPECT_EQ(file.Width(), 0);
  EXPECT_EQ(file.Height(), 0);
}

namespace {

// A SubRip file of the given cues (start, end in ms) on a new frame list.
struct TSrtFixture {
  TempDir Tmp;
  TSttFrameList Frames;
  // Takes the address of Frames, so Frames has to be declared above it; members are built in that
  // order and destroyed in reverse.
  TSttFile File{&Frames};
  TLogLines Log;

  explicit TSrtFixture(const std::vector<std::pair<int, int>>& Cues) {
    QByteArray srt;
    int n = 1;
    // Turns 2500 into 00:00:02,500. The hour is fixed at 00, so times must stay below 3600000 ms.
    auto t = [](int ms) {
      return QStringLiteral("00:%1:%2,%3")
          .arg(ms / 60000, 2, 10, QLatin1Char('0'))
          .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
          .arg(ms % 1000, 3, 10, QLatin1Char('0'))
          .toLatin1();
    };
    // Cue numbers start at 1, while the frame numbers in the log messages start at 0.
    for (auto [s, e] : Cues) srt += QByteArray::number(n++) + "\n" + t(s) + " --> " + t(e) + "\nCue\n\n";
    WriteBytes(Tmp.qpath() + "/f.srt", srt);
    File.OnLog = Log.Event();
    File.SetFileName(Tmp.qpath() + "/f.srt");
    File.Load();
  }
  std::vector<std::int64_t> Durations() const {
    std::vector<std::int64_t> d;
    for (int i = 0; i < Frames.Count(); ++i) d.push_back(Frames.Items(i)->FDuration);
    return d;
  }
};

}  // namespace

TEST(SttFileRepair, OverlapsShortened) {
  TSrtFixture f({{0, 2000}, {1000, 3000}, {2500, 4000}});
  EXPECT_EQ(f.File.RepairTiming(), 2);
  // A shortened cue ends 50 ms before the next start: 1000 - 0 - 50 = 950 and 2500 - 1000 - 50 =
  // 1450. The last cue has no successor and keeps 4000 - 2500 = 1500.
  EXPECT_EQ(f.Durations(), (std::vector<std::int64_t>{950, 1450, 1500}));
  ASSERT_EQ(f.Log.Count(EVT_WARNING), 2);
  // Stream 32 is 0x20, the stream id of SubRip frames.
  EXPECT_EQ(f.Log.Lines[0].Text,
            "Subtitle frame #0 (stream 32) duration adjusted to 950 ms to avoir overlap with next subtitle");
  EXPECT_EQ(f.Log.Lines[1].Text,
            "Subtitle frame #1 (stream 32) duration adjusted to 1450 ms to avoir overlap with next subtitle");
}

TEST(SttFileRepair, ShortAndReversedCuesAreRemoved) {
  // A 20 ms first cue, a good one, a reversed one, a good one 30 ms after it.
  TSrtFixture f({{0, 20}, {1000, 2000}, {3000, 2500}, {5000, 5031}});
  // The result counts shortened frames only, so two deletions still give 0.
  EXPECT_EQ(f.File.RepairTiming(), 0);
  ASSERT_EQ(f.Frames.Count(), 2);
  EXPECT_EQ(f.Frames.Items(0)->FStart, 1000);
  // Lasts 5031 - 5000 = 31 ms, just above the limit, and so stays.
  EXPECT_EQ(f.Frames.Items(1)->FStart, 5000);
  ASSERT_EQ(f.Log.Count(EVT_WARNING), 2) << f.Log.All().toStdString();
  EXPECT_EQ(f.Log.Lines[0].Text, "Subtitle frame #0 (stream 32) deleted as its duration is inferior to 30 ms");
  // The reversed cue was third in the file, but it is #1 here because deleting the first cue moved
  // the others down.
  EXPECT_EQ(f.Log.Lines[1].Text, "Subtitle frame #1 (stream 32) deleted as its duration is inferior to 30 ms");
}

TEST(SttFrameListTest, OrderCursorAndEmptyList) {
  TSttFrameList list;
  // Without a current frame the time is the largest possible value, so an exhausted list sorts
  // after any real frame.
  EXPECT_EQ(list.CurrentPTS(), std::numeric_limits<std::int64_t>::max());
  list.Rewind();
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_FALSE(list.Next());

  TSttFile a, b;
  // 2000 is the start time, as the FindInsertIndex checks below confirm; 500 is not.
  TSttFrame* first = list.AddTextFrame(&a, 0x20, false, 500, 2000, {"a"});
  EXPECT_EQ(list.Current(), first);
  TSttFrame* early = list.AddVobSubFrame(&b, 0x21, 1000, 0);
  TSttFrame* same = list.AddTextFrame(&b, 0x20, false, 500, 2000, {"b"});
  // The frame just added becomes the current one, and it stands at index 1, between the start at
  // 1000 and the older one at 2000.
  EXPECT_EQ(list.Current(), same);
  EXPECT_EQ(list.Index(), 1);
  bool equal = false;
  // An equal start gives the place in front of the existing frames, here 1. For 1500 the place is
  // also 1, so only the flag tells the two cases apart. 9000 gives 3, the end of the list.
  EXPECT_EQ(list.FindInsertIndex(2000, equal), 1);
  EXPECT_TRUE(equal);
  EXPECT_EQ(list.FindInsertIndex(1500, equal), 1);
  EXPECT_FALSE(equal);
  EXPECT_EQ(list.FindInsertIndex(9000, equal), 3);
  EXPECT_EQ(list.InsertSorted(nullptr), -1);

  // Needed before walking the list, because adding frames has moved the cursor.
  list.Rewind();
  EXPECT_EQ(list.Current(), early);
  // Times are kept in ms and the PTS counts 90 ticks per ms: 1000 * 90 = 90000.
  EXPECT_EQ(list.CurrentPTS(), 90000);
  ASSERT_TRUE(list.Next());
  EXPECT_EQ(list.Current(), same);  // the later of two equal starts comes first
  ASSERT_TRUE(list.Next());
  EXPECT_EQ(list.Current(), first);
  // The failing step also leaves the last frame, so no frame is current afterwards and a further
  // call fails again.
  EXPECT_FALSE(list.Next());
  EXPECT_EQ(list.CurrentPTS(), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(list.Next());
}

TEST(SttFileSettings, DefaultsLanguagesAndAssign) {
  // Fixes the locale from which the default language "de" is taken.
  EnvGuard all("LC_ALL", "de_DE.UTF-8");
  TSttFile source;
  EXPECT_EQ(source.GetLanguage(0), "de");
  EXPECT_EQ(source.FFont.Name(), "Arial");
  EXPECT_EQ(source.FFont.Size(), 24);
  EXPECT_EQ(source.FFont.Color(), clWhite);
  EXPECT_EQ(source.FOutlineColor, clBlack);
  EXPECT_EQ(source.FRelativePosition, 90);
  EXPECT_EQ(source.FLineBreak, 47);
  EXPECT_EQ(source.FCodePage, 0);
  EXPECT_EQ(source.Kind(), sfkNone);
  EXPECT_EQ(source.GetStreamCount(), 0);

  source.SetLanguage(0, "EN");
  EXPECT_EQ(source.GetLanguage(0), "en");
  // A single letter is not accepted as a language and leaves an empty one, not the former "en".
  source.SetLanguage(0, "X");
  EXPECT_EQ(source.GetLanguage(0), "");
  source.SetLanguage(0, QString::fromUtf8("\xC3\x89s"));  // only A to Z are lowered
  EXPECT_EQ(source.GetLanguage(0), QString::fromUtf8("\xC3\x89s"));

  TempDir tmp;
  WriteBytes(tmp.qpath() + "/s.srt", Standard);
  source.SetFileName(tmp.qpath() + "/s.srt");
  ASSERT_EQ(source.Kind(), sfkSrt);
  // No frame list is attached, so SetFileName alone has read both cues.
  EXPECT_EQ(source.EntriesLoaded(), 2);
  source.SetLanguage(0, "it");
  // These values differ from the defaults checked above, so the comparisons after Assign cannot
  // pass by chance.
  source.FFont.SetName("DejaVu Serif");
  source.FOutlineColor = clRed;
  source.FLineBreak = 30;
  source.FCodePage = 1250;
  source.FRelativePosition = 70;
  source.SetDiscard(0, true);

  TSttFrameList frames;
  TSttFile copy(&frames);
  copy.Assign(source);
  EXPECT_EQ(copy.FileName(), source.FileName());
  EXPECT_EQ(copy.Kind(), sfkSrt);
  EXPECT_EQ(copy.EntriesLoaded(), 0);  // frames come from loading the copy
  EXPECT_EQ(frames.Count(), 0);
  EXPECT_EQ(copy.GetLanguage(0), "it");
  EXPECT_EQ(copy.FFont.Name(), "DejaVu Serif");
  EXPECT_EQ(copy.FOutlineColor, clRed);
  EXPECT_EQ(copy.FLineBreak, 30);
  EXPECT_EQ(copy.FCodePage, 1250);
  EXPECT_EQ(copy.FRelativePosition, 70);
  EXPECT_TRUE(copy.GetDiscard(0));
  // Assign has copied the name and kind, which is enough for the copy to read the file into its
  // own list.
  EXPECT_EQ(copy.Load(), 2);
  EXPECT_EQ(frames.Count(), 2);

  EXPECT_TRUE(copy.SetOutputStream(0, 5));
  // The second call returns false, yet its number 6 replaces 5, and the frames already loaded
  // report it too.
  EXPECT_FALSE(copy.SetOutputStream(0, 6));
  EXPECT_EQ(copy.OutputStream(0), 6);
  EXPECT_EQ(frames.Items(0)->GetStreamIndex(), 6);
  EXPECT_EQ(frames.Items(0)->GetPTS(), 1600 * 90);
}
