// The burning library's decisions that need no drive, as tables.

#include "hwe/HweRules.h"
#include "hwe/quarn_hwe.h"

#include "DvdTestFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace hwe;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Checks two answers drawn from the same three inputs: what the dialog may be told about the disc,
// and whether a burn has to blank it first.
TEST(HweRules, MediaStatusFromDiscStateProfileAndErasable) {
  struct Row {
    TDiscState State;
    int Profile;
    bool Erasable;
    int Status;
    bool Blank;
  };
  // The state alone does not decide. A full 0x1B disc is closed, while a full 0x1A disc is
  // writable although it is not reported erasable. Only the two 0x14 rows need blanking; 0x13 is
  // erasable too but is overwritten in place.
  const Row rows[] = {
      {TDiscState::Blank, 0x1B, false, HWE_MEDIA_BLANK, false},
      {TDiscState::Blank, 0x11, false, HWE_MEDIA_BLANK, false},
      {TDiscState::Appendable, 0x1A, false, HWE_MEDIA_WRITABLE, false},  // DVD+RW is written over
      {TDiscState::Full, 0x1A, false, HWE_MEDIA_WRITABLE, false},
      {TDiscState::Full, 0x13, true, HWE_MEDIA_WRITABLE, false},  // restricted overwrite
      {TDiscState::Full, 0x14, true, HWE_MEDIA_WRITABLE, true},   // sequential RW: blanked first
      {TDiscState::Appendable, 0x14, true, HWE_MEDIA_WRITABLE, true},
      {TDiscState::Full, 0x1B, false, HWE_MEDIA_CLOSED, false},
      {TDiscState::Appendable, 0x11, false, HWE_MEDIA_CLOSED, false},  // appendable write-once
      {TDiscState::Full, 0xFFFF, false, HWE_MEDIA_WRITABLE, false},    // a file
      {TDiscState::Empty, 0, false, HWE_MEDIA_NONE, false},
      {TDiscState::Unready, 0x1B, false, HWE_MEDIA_NOT_READY, false},
      {TDiscState::Unsuitable, 0x08, false, HWE_MEDIA_NOT_READY, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "state " << int(r.State) << " profile " << r.Profile << " erasable " << r.Erasable);
    EXPECT_EQ(MediaStatusFor(r.State, r.Profile, r.Erasable), r.Status);
    EXPECT_EQ(NeedsBlanking(r.State, r.Profile, r.Erasable), r.Blank);
  }
}

TEST(HweRules, SpeedsAreDeduplicatedFastestFirstWithFactorsOfOneDvdSpeed) {
  // Zero and negative speeds are dropped and the second 11080 is merged, so seven entries leave
  // four. The factor is the raw speed divided by 1385: 22160 / 1385 = 16.
  const auto raw = SpeedsFromRaw({11080, 5540, 22160, 11080, 0, -5, 2770});
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0], (TSpeed{16.0f, 22160}));
  EXPECT_EQ(raw[1], (TSpeed{8.0f, 11080}));
  EXPECT_EQ(raw[2], (TSpeed{4.0f, 5540}));
  EXPECT_EQ(raw[3], (TSpeed{2.0f, 2770}));
  // 2.4x is 3324 kB/s: the dialog's 1395 per x preselects it for "2,4x" (3348).
  const auto f = SpeedsFromFactors({4, 16, 2.4f, 0, 16, -1});
  // The same rules seen from the factors: 0, -1 and the second 16 go, which leaves 16, 4 and 2.4
  // in that order.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].Raw, 22160);
  EXPECT_EQ(f[2].Raw, 3324);
  EXPECT_FLOAT_EQ(f[2].Factor, 2.4f);
  // Sixty distinct speeds, 100 to 6000, show that the list is cut at 50 entries.
  std::vector<int> many;
  for (int i = 1; i <= 60; ++i) many.push_back(i * 100);
  EXPECT_EQ(SpeedsFromRaw(many).size(), 50u);
}

TEST(HweRules, SeverityGivesTheMessagePrefix) {
  const std::pair<const char*, const char*> rows[] = {
      {"FATAL", "Critical error: "}, {"ABORT", "Critical error: "}, {"FAILURE", "Error: "},
      {"SORRY", "Error: "},          {"MISHAP", "Error: "},         {"WARNING", "Warning: "},
      {"HINT", "Warning: "},         {"NOTE", "Info: "},            {"UPDATE", "Info: "},
      {"DEBUG", ""},                 {"ALL", ""},                   {"sorry", ""},
  };
  // The match is case-sensitive: "SORRY" is an error, "sorry" gets no prefix, like DEBUG and ALL.
  for (const auto& [sev, prefix] : rows) EXPECT_EQ(MessagePrefix(sev), prefix) << sev;
}

// The result is cut, not rounded: 50 of 100 is 32767.5 and gives 32767, and one sector short of
// 2295104 gives 65534, so in these rows full scale shows up only when done has reached total. A
// total of zero gives 0 instead of a division, and a negative count gives 0 as well.
TEST(HweRules, ProgressIsScaledTo65535AndClamped) {
  const std::tuple<std::int64_t, std::int64_t, int> rows[] = {
      {0, 100, 0},         {50, 100, 32767},       {100, 100, 65535},      {150, 100, 65535},
      {5, 0, 0},           {-1, 10, 0},            {2295103, 2295104, 65534},
      {4000000000LL, 4173824LL * 2048, 30666},  // no overflow with 64-bit byte counts
  };
  for (const auto& [done, total, v] : rows) EXPECT_EQ(ScaleProgress(done, total), v) << done << "/" << total;
}

TEST(HweRules, VolumeNamesLoseControlCharactersAndAreCutAt32BytesOnACharacterBoundary) {
  const std::string ascii40(40, 'A');
  // Twenty characters of two bytes make 40 bytes, so the cut at 32 leaves sixteen whole ones.
  std::string twoByte20;
  for (int i = 0; i < 20; ++i) twoByte20 += "\xC3\xA9";  // é
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // without the break, the D after \x7f and the B after \x85 would become part of the escape.
  const std::pair<std::string, std::string> rows[] = {
      {"\xC3\x89t\xC3\xA9 \xC3\xA0 Paris", "\xC3\x89t\xC3\xA9 \xC3\xA0 Paris"},
      {ascii40, std::string(32, 'A')},
      {twoByte20, twoByte20.substr(0, 32)},
      {"A\tB\nC\x7f" "D\r", "ABCD"},
      {"A\xC2\x85" "B", "AB"},          // a C1 control character
      {"A\xFF\xC3" "B", "AB"},          // broken UTF-8
      {std::string(31, 'x') + "\xE2\x82\xAC", std::string(31, 'x')},  // € would end at byte 34
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(CleanVolumeName(in), out) << in;
}

TEST(HweRules, TextsAreCopiedWithTheirSizeAndCutOnACharacterBoundary) {
  char buf[8];
  // Filled with x so that a terminator found later must have been written by CopyText.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CopyText("abc", buf, 8), 3);
  EXPECT_STREQ(buf, "abc");
  // The size counts the terminator but the result does not: ten characters into eight bytes leave
  // seven and a zero.
  EXPECT_EQ(CopyText("abcdefghij", buf, 8), 7);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(CopyText("abcdef\xC3\xA9", buf, 8), 6);  // é would need bytes 7 and 8
  EXPECT_STREQ(buf, "abcdef");
  // One byte has room for the terminator alone. With size 0 or a null buffer there is not even
  // that, and the result is again 0.
  EXPECT_EQ(CopyText("abc", buf, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(CopyText("abc", buf, 0), 0);
  EXPECT_EQ(CopyText("abc", nullptr, 8), 0);
}

TEST(HweRules, ProfileNamesAndSuitableKinds) {
  EXPECT_EQ(ProfileName(0x1B), "DVD+R");
  EXPECT_EQ(ProfileName(0x2F), "");
  // The sizes are bytes, given as sectors of 2048. 2295104 sectors still fit all six kinds,
  // 2300000 are too many for a single layer, 4172000 fit only the dual layer DVD+R, and 5000000
  // fit nothing, which gives an empty list.
  EXPECT_EQ(SuitableMediaList(2295104LL * 2048), "DVD-R, DVD-RW, DVD+R, DVD+RW, Dual Layer DVD-R Sequential, Dual Layer DVD+R");
  EXPECT_EQ(SuitableMediaList(2300000LL * 2048), "Dual Layer DVD-R Sequential, Dual Layer DVD+R");
  EXPECT_EQ(SuitableMediaList(4172000LL * 2048), "Dual Layer DVD+R");
  EXPECT_EQ(SuitableMediaList(5000000LL * 2048), "");
  // A negative size rules nothing out and yields the full list.
  EXPECT_EQ(SuitableMediaList(-5), SupportedMediaList());
}

TEST(HweRules, PseudoWritersFromTheEnvironment) {
  TempDir tmp;
  const std::string a = (tmp / "a.iso").string(), b = (tmp / "b.iso").string();
  {
    // The temporary stream closes at the end of the statement, so the file exists before the
    // parse. It stands for a target that is already there; a.iso and b.iso are not created, and
    // only their folder has to exist.
    std::ofstream(tmp / "old.iso") << "old";
  }
  // Three entries in the forms the parser takes: a line break or a bar separates them, the letter
  // and the "stdio:" mark may be left out, a small letter counts as a capital, and options follow
  // after semicolons.
  auto list = ParsePseudoWriters("Z=stdio:" + a + ";profile=0x1B;sectors=2295104;speeds=16,8,4\n" + (tmp / "old.iso").string() +
                                 " | y=" + b);
  ASSERT_EQ(list.Writers.size(), 3u) << (list.Problems.empty() ? "" : list.Problems[0]);
  EXPECT_TRUE(list.Problems.empty());
  EXPECT_EQ(list.Writers[0].Letter, 'Z');
  EXPECT_EQ(list.Writers[0].Target, fs::path(a));
  EXPECT_EQ(list.Writers[0].Profile, 0x1B);
  EXPECT_EQ(list.Writers[0].Sectors, 2295104);
  EXPECT_EQ(list.Writers[0].Speeds, (std::vector<float>{16, 8, 4}));
  // Z is taken by the first entry and Y by the third, which comes later in the text. Letters that
  // are named must therefore be set aside before free ones are handed out; otherwise this entry
  // would get Y.
  EXPECT_EQ(list.Writers[1].Letter, 'X');  // the next free letter from Z down
  EXPECT_FALSE(list.Writers[1].Profile);
  EXPECT_EQ(list.Writers[2].Letter, 'Y');

  const std::string bad[] = {
      "/dev/null",                                   // a device
      (tmp / "missing" / "x.iso").string(),          // no such folder
      tmp.path().string(),                           // a folder
      a + ";profile=abc", a + ";sectors=-1", a + ";speeds=8,x", a + ";colour=red",
      "Z=",
  };
  // Every bad entry costs its writer and leaves exactly one problem text; an unknown or malformed
  // option is not just skipped.
  for (const std::string& s : bad) {
    const auto l = ParsePseudoWriters(s);
    EXPECT_TRUE(l.Writers.empty()) << s;
    EXPECT_EQ(l.Problems.size(), 1u) << s;
  }
  // A letter can belong to one writer only, so two entries for Z give a single writer.
  EXPECT_EQ(ParsePseudoWriters("Z=" + a + "\nZ=" + b).Writers.size(), 1u);
}

namespace {

// Replaces the whole file. The stream is a temporary, so the bytes are flushed and the file closed
// when the statement ends, before CheckDvdFolder reads it.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST(HweRules, DvdFoldersAreCheckedBeforeTheBurn) {
  testsupport::TestDvd two;
  // Two titles, because some rows remove the files of the second title set and must find them
  // there.
  two.Titles = {testsupport::TestDvdTitle{}, testsupport::TestDvdTitle{}};
  struct Row {
    const char* Name;
    // Damages a freshly written good disc, so each row differs from it by this one change.
    std::function<void(const fs::path& Root)> Spoil;
    int Code;
    bool FromVideoTs = false;
    // The NeedsStaging value expected of a good folder; rows with an error code never reach that
    // check.
    bool Staging = false;
  };
  // Staging is expected when AUDIO_TS is absent or when VIDEO_TS itself is given. The row "VTS
  // without its mark" carries the VMG mark in a title set file: 12 bytes of mark and 2036 zeros,
  // one sector of 2048, so the mark has to suit the kind of file. The link back up would send a
  // walk that follows it round in circles.
  const Row rows[] = {
      {"good, with AUDIO_TS", [](const fs::path& r) { fs::create_directory(r / "AUDIO_TS"); }, 0},
      {"without AUDIO_TS", [](const fs::path&) {}, 0, false, true},
      {"the VIDEO_TS folder itself", [](const fs::path&) {}, 0, true, true},
      {"empty folder", [](const fs::path& r) { fs::remove_all(r / "VIDEO_TS"); }, HWE_WRITE_NO_FILES},
      {"VIDEO_TS.BUP missing", [](const fs::path& r) { fs::remove(r / "VIDEO_TS" / "VIDEO_TS.BUP"); },
       HWE_WRITE_IFO_BUP_MISSING},
      {"second title set's IFO missing", [](const fs::path& r) { fs::remove(r / "VIDEO_TS" / "VTS_02_0.IFO"); },
       HWE_WRITE_IFO_BUP_MISSING},
      {"second title set's BUP missing", [](const fs::path& r) { fs::remove(r / "VIDEO_TS" / "VTS_02_0.BUP"); },
       HWE_WRITE_IFO_BUP_MISSING},
      {"VMG without its mark", [](const fs::path& r) { WriteBytes(r / "VIDEO_TS" / "VIDEO_TS.IFO", std::string(2048, 'x')); },
       HWE_WRITE_IFO_INVALID},
      {"VTS without its mark",
       [](const fs::path& r) { WriteBytes(r / "VIDEO_TS" / "VTS_01_0.IFO", "DVDVIDEO-VMG" + std::string(2036, 0)); },
       HWE_WRITE_IFO_INVALID},
      {"a FIFO as a VOB",
       [](const fs::path& r) {
         fs::remove(r / "VIDEO_TS" / "VTS_01_1.VOB");
         // Opening a FIFO for reading blocks until a writer comes, so the check has to tell its
         // type without opening it, or this row would hang.
         ASSERT_EQ(::mkfifo((r / "VIDEO_TS" / "VTS_01_1.VOB").c_str(), 0600), 0);
       },
       HWE_WRITE_NO_ACCESS},
      {"a dangling link", [](const fs::path& r) { fs::create_symlink(r / "gone", r / "VIDEO_TS" / "VTS_01_2.VOB"); },
       HWE_WRITE_NO_ACCESS},
      {"a link back up", [](const fs::path& r) { fs::create_directory_symlink(r, r / "VIDEO_TS" / "loop"); },
       HWE_WRITE_NO_ACCESS},
      {"a FIFO in another folder",
       [](const fs::path& r) {
         // The bad entry lies outside VIDEO_TS: the check covers the other folders of the disc as
         // well.
         fs::create_directories(r / "ORIGINAL");
         ASSERT_EQ(::mkfifo((r / "ORIGINAL" / "film.avi").c_str(), 0600), 0);
       },
       HWE_WRITE_NO_ACCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TempDir tmp;
    const fs::path root = tmp / "disc";
    testsupport::WriteTestDvd(root, two);
    row.Spoil(root);
    const fs::path given = row.FromVideoTs ? root / "VIDEO_TS" : root;
    const TFolderCheck c = CheckDvdFolder(given);
    EXPECT_EQ(c.Code, row.Code) << c.Message;
    // A refusal must come with a text; the other fields of the result are not looked at then.
    if (row.Code) {
      EXPECT_FALSE(c.Message.empty());
      continue;
    }
    EXPECT_EQ(c.NeedsStaging, row.Staging);
    // Whichever of the two folders was given, the result names the VIDEO_TS folder.
    EXPECT_EQ(c.VideoTs, root / "VIDEO_TS");
  }
  EXPECT_EQ(CheckDvdFolder("").Code, HWE_WRITE_NO_FILES);
}
