// VIDEO_TS folders written from our tables, read back by libdvdread and lsdvd.

#include "DvdReadCheck.h"
#include "DvdTestFolder.h"
#include "TestSupport.h"
#include "U_IFO.h"

#include "Stream.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testsupport;

namespace {

using Cmd = std::array<std::uint8_t, 8>;

// The bytes are taken unformatted. A file that cannot be opened reads as empty.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A BUP is a byte-for-byte copy of its IFO, for the VMG as for each title set.
void ExpectBupsMatch(const std::filesystem::path& dir, int sets) {
  EXPECT_EQ(ReadFile(dir / "VIDEO_TS.IFO"), ReadFile(dir / "VIDEO_TS.BUP"));
  for (int n = 1; n <= sets; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02d_0.", n);
    EXPECT_EQ(ReadFile(dir / (std::string(name) + "IFO")), ReadFile(dir / (std::string(name) + "BUP"))) << n;
  }
}

// Title set n + 1 starts right after title set n; the first after the VMG.
void ExpectTitleSetsChained(const DvdReadReport& r) {
  // The loop uses one index for titles and sets, so it holds only for folders with one title in
  // each set, in the same order. A failed check here leaves this helper but not the calling test.
  ASSERT_EQ(r.Titles.size(), r.Sets.size());
  std::uint32_t start = r.VmgLastSector + 1;
  for (std::size_t i = 0; i < r.Titles.size(); ++i) {
    EXPECT_EQ(r.Titles[i].StartSector, start) << i;
    // Last sectors count from 0, hence the + 1. If the VMG ends at 9, set 1 starts at 10, and if
    // that set's last sector is 99, set 2 starts at 110.
    start += r.Sets[i].LastSector + 1;
  }
}

TEST(DvdFolderReadBack, OneTitle) {
  TempDir tmp;
  TestDvd dvd;
  dvd.Titles[0].AudioLanguages = {"en", "fr"};
  dvd.Titles[0].SubpictureLanguages = {"de"};
  // The writer returns the VIDEO_TS directory, which the file comparisons need, while the readers
  // are given the folder above it.
  const auto dir = WriteTestDvd(tmp.path(), dvd);
  const DvdReadReport r = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(r.Ok()) << r.Describe();
  ASSERT_EQ(r.TitleSets, 1);
  ASSERT_EQ(r.Titles.size(), 1u);
  EXPECT_EQ(r.Titles[0].Chapters, 3);
  EXPECT_EQ(r.Titles[0].Angles, 1);
  EXPECT_EQ(r.Titles[0].TitleSet, 1);
  ExpectTitleSetsChained(r);
  ASSERT_EQ(r.FirstPlay.PreCommands.size(), 1u);
  // A jump to a title, with the title number in the sixth byte, here 1.
  EXPECT_EQ(r.FirstPlay.PreCommands[0], (Cmd{0x30, 0x02, 0, 0, 0, 1, 0, 0}));

  const DvdReadTitleSet& s = r.Sets[0];
  EXPECT_EQ(s.VideoStandard, 1);
  EXPECT_EQ(s.AudioLanguages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(s.AudioFormats, (std::vector<int>{0, 0}));
  EXPECT_EQ(s.SubpictureLanguages, (std::vector<std::string>{"de"}));
  ASSERT_EQ(s.Pgcs.size(), 1u);
  // The high bit marks an entry PGC and the low bits give the title number, 1.
  EXPECT_EQ(s.Pgcs[0].EntryId, 0x81);
  EXPECT_EQ(s.Pgcs[0].Programs, 3);
  EXPECT_EQ(s.Pgcs[0].Cells, 3);
  // 144 frames at 25 fps are 5.76 s, the length lsdvd has to report further down.
  EXPECT_EQ(s.Pgcs[0].PlaybackFrames, 12u * 12);  // 12 VOBUs of 0.48 s at 25 fps
  ASSERT_EQ(s.Pgcs[0].PostCommands.size(), 2u);
  // A call out of the title to the first play PGC, whose jump then starts title 1 again. The 1 in
  // the fifth byte is the cell to resume at.
  EXPECT_EQ(s.Pgcs[0].PostCommands[1], (Cmd{0x30, 0x08, 0, 0, 1, 0, 0, 0}));
  // Palette entries hold a zero byte, then Y, Cr and Cb. These three are black (Y 16), white (Y
  // 235) and red (Y 81, Cr 239, Cb 90).
  EXPECT_EQ(s.Pgcs[0].Palette[0], 0x00108080u);
  EXPECT_EQ(s.Pgcs[0].Palette[1], 0x00EB8080u);
  EXPECT_EQ(s.Pgcs[0].Palette[2], 0x0051EF5Au);
  EXPECT_EQ(s.ChapterPrograms, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.CellAddresses, 3);
  EXPECT_EQ(s.VobuAddresses, 12);
  ExpectBupsMatch(dir, 1);

  const LsdvdResult ls = RunLsdvd(tmp.path());
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Chapters, 3);
  EXPECT_EQ(ls.Tracks[0].Format, "PAL");
  EXPECT_DOUBLE_EQ(ls.Tracks[0].Length, 5.76);
  EXPECT_EQ(ls.Tracks[0].AudioLanguages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(ls.Tracks[0].SubpictureLanguages, (std::vector<std::string>{"de"}));
  // lsdvd prints palette colours without the leading zero byte, so entry 1 shows as eb8080.
  EXPECT_NE(ls.Output.find("'eb8080'"), std::string::npos);
}

TEST(DvdFolderReadBack, TwoTitlesWithoutLoop) {
  TempDir tmp;
  TestDvd dvd;
  dvd.Titles = {TestDvdTitle{}, TestDvdTitle{}};
  // Cell count and language differ from the first title, so a reader that mixed up the two sets
  // would be noticed.
  dvd.Titles[1].Cells = 2;
  dvd.Titles[1].AudioLanguages = {"de"};
  dvd.Loop = false;
  const auto dir = WriteTestDvd(tmp.path(), dvd);
  const DvdReadReport r = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(r.Ok()) << r.Describe();
  ASSERT_EQ(r.TitleSets, 2);
  ASSERT_EQ(r.Titles.size(), 2u);
  EXPECT_EQ(r.Titles[1].TitleSet, 2);
  EXPECT_EQ(r.Titles[1].Chapters, 2);
  ExpectTitleSetsChained(r);
  ASSERT_EQ(r.FirstPlay.PreCommands.size(), 5u);
  // Command numbers count from 1, so goto 4 lands on index 3, the jump to title 2. The exit behind
  // it is index 4.
  EXPECT_EQ(r.FirstPlay.PreCommands[0], (Cmd{0x00, 0xA1, 0, 0, 0, 1, 0, 4}));  // GPRM0 == 1: goto 4
  EXPECT_EQ(r.FirstPlay.PreCommands[3], (Cmd{0x30, 0x02, 0, 0, 0, 2, 0, 0}));  // jump title 2
  EXPECT_EQ(r.FirstPlay.PreCommands[4], (Cmd{0x30, 0x01, 0, 0, 0, 0, 0, 0}));  // exit
  EXPECT_EQ(r.Sets[1].AudioLanguages, (std::vector<std::string>{"de"}));
  ExpectBupsMatch(dir, 2);

  const LsdvdResult ls = RunLsdvd(tmp.path());
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(ls.Tracks.size(), 2u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Chapters, 3);
  EXPECT_EQ(ls.Tracks[1].Chapters, 2);
  EXPECT_EQ(ls.Tracks[1].AudioLanguages, (std::vector<std::string>{"de"}));
  EXPECT_TRUE(ls.Tracks[1].SubpictureLanguages.empty());
}

TEST(DvdFolderReadBack, MenuWithTwoTitles) {
  TempDir tmp;
  TestDvd dvd;
  dvd.Titles = {TestDvdTitle{}, TestDvdTitle{}};
  dvd.Menu = true;
  dvd.FrameRate = 30;
  WriteTestDvd(tmp.path(), dvd);
  // The reader takes the VIDEO_TS directory itself as well as the folder above it.
  const DvdReadReport r = ReadDvdWithLibdvdread(tmp.path() / "VIDEO_TS");
  ASSERT_TRUE(r.Ok()) << r.Describe();
  ASSERT_EQ(r.MenuPgcs.size(), 1u);
  EXPECT_EQ(r.MenuPgcs[0].EntryId, 0x82);  // the title menu
  EXPECT_EQ(r.MenuPgcs[0].Cells, 1);
  EXPECT_EQ(r.MenuSubpictureStreams, 1);
  EXPECT_EQ(r.MenuAudioStreams, 0);
  // A jump to a PGC of the VMG menu: 0xC0 selects that domain and the fourth byte the PGC number,
  // 1. The title's post command below calls the same PGC, with cell 1 to resume at.
  EXPECT_EQ(r.FirstPlay.PreCommands.at(0), (Cmd{0x30, 0x06, 0, 1, 0, 0xC0, 0, 0}));
  // 0 is NTSC, which follows from the 30 fps; the 25 fps discs above read as 1, PAL.
  EXPECT_EQ(r.Sets.at(0).VideoStandard, 0);
  EXPECT_EQ(r.Sets.at(1).Pgcs.at(0).PostCommands.at(1), (Cmd{0x30, 0x08, 0, 1, 1, 0xC0, 0, 0}));
  ExpectTitleSetsChained(r);

  const LsdvdResult ls = RunLsdvd(tmp.path());
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(ls.Tracks.size(), 2u) << ls.Output;
  EXPECT_EQ(ls.Tracks[1].Format, "NTSC");
  EXPECT_EQ(ls.Tracks[1].Chapters, 3);
}

TEST(DvdFolderReadBack, LongTitleHasAGapFreeTimeMap) {
  TempDir tmp;
  TestDvd dvd;
  dvd.Titles[0].VobusPerCell = 10;  // 30 VOBUs, 14.4 s
  dvd.FrameRate = 30;
  const auto dir = WriteTestDvd(tmp.path(), dvd);
  const DvdReadReport r = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_TRUE(r.Ok()) << r.Describe();
  const DvdReadTitleSet& s = r.Sets.at(0);
  // Entries stand for 4, 8, 12 and 16 s. The title's 14.4 s are 3.6 units, rounded up to four
  // entries.
  EXPECT_EQ(s.TimeUnit, 4);
  ASSERT_EQ(s.TimeMap.size(), 4u);
  // Bit 31 of an entry is a flag, so it is masked off before the sector is tested. A sector of 0
  // would be a gap.
  for (std::size_t i = 1; i < s.TimeMap.size(); ++i) EXPECT_NE(s.TimeMap[i] & 0x7FFFFFFF, 0u) << i;
  // Each VOBU takes 4 sectors, so VOBU 29 starts at sector 116.
  EXPECT_EQ(s.TimeMap[3], 29u * 4);  // the last VOBU, where 16 s lies past the title
  EXPECT_EQ(s.Pgcs.at(0).PlaybackFrames, 432u);  // 14.4 s at 30 fps
  const LsdvdResult ls = RunLsdvd(tmp.path());
  ASSERT_EQ(ls.ExitCode, 0) << ls.Output;
  ASSERT_EQ(ls.Tracks.size(), 1u) << ls.Output;
  EXPECT_EQ(ls.Tracks[0].Chapters, 3);

  // Without the IFO, libdvdread falls back to its backup.
  std::filesystem::remove(dir / "VTS_01_0.IFO");
  const DvdReadReport fromBup = ReadDvdWithLibdvdread(tmp.path());
  ASSERT_EQ(fromBup.Sets.size(), 1u);
  // The backup has to yield the same time map as the IFO read before it was removed.
  EXPECT_EQ(fromBup.Sets[0].TimeMap, s.TimeMap);
}

// Our own reader on the same folder: every table attaches and reads as written.
TEST(DvdFolderReadBack, OurReaderReadsTheFolderBack) {
  TempDir tmp;
  TestDvd dvd;
  dvd.Titles = {TestDvdTitle{}, TestDvdTitle{}};
  dvd.Menu = true;
  const auto dir = WriteTestDvd(tmp.path(), dvd);
  TIfo vmg;
  vmg.LoadFromFile(QString::fromStdString((dir / "VIDEO_TS.IFO").string()));
  ASSERT_TRUE(vmg.IsValid());
  EXPECT_FALSE(vmg.IsVts());
  EXPECT_EQ(vmg.GetFrameRate(), 25);
  EXPECT_EQ(vmg.GetTitleSetCount(), 2);
  EXPECT_EQ(vmg.VMG_PTT_SRPT().GetTitleCount(), 2);
  // Title indexes count from 0 in our reader, so index 1 is the second title, which lies in title
  // set 2.
  EXPECT_EQ(vmg.VMG_PTT_SRPT().GetChapterCount(1), 3);
  EXPECT_EQ(vmg.VMG_PTT_SRPT().GetVtsNumber(1), 2);
  EXPECT_EQ(vmg.FirstPlayPGC().GetPreCommandCount(), 1);
  EXPECT_EQ(vmg.VMGM_PGCI_UT().GetPgcViewCount(), 1);
  EXPECT_EQ(vmg.VMGM_PGCI_UT().GetPgcCategory(0, 0), 0x82);
  EXPECT_EQ(vmg.VMGM_PGCI_UT().GetVMG_PGC(0, 0).GetCellCount(), 1);
  EXPECT_EQ(vmg.VMGM_C_ADT().GetCellEntryCount(), 1);
  EXPECT_EQ(vmg.VMGM_VOBU_ADMAP().GetVobuCount(), 1);
  EXPECT_FALSE(vmg.VMG_VTS_ATRT().IsEmpty());
  EXPECT_EQ(vmg.VMG_VTS_ATRT().GetTitleSetCount(), 2);
  EXPECT_EQ(vmg.MenuAttributes().GetSubpictureStreamCount(), 1);
  // The VMG has no titles of its own, so only its menu attributes are filled.
  EXPECT_TRUE(vmg.TitleAttributes().IsEmpty());

  TIfo vts;
  vts.LoadFromFile(QString::fromStdString((dir / "VTS_02_0.IFO").string()));
  ASSERT_TRUE(vts.IsVts());
  EXPECT_EQ(vts.VTS_PGCIT().GetPgc(0).GetProgramCount(), 3);
  EXPECT_EQ(vts.VTS_PTT_SRPT().GetChapterProgramNumber(2), 3);
  // Three cells of 4 VOBUs with 4 sectors each make 48 sectors, so the last one is 47.
  EXPECT_EQ(vts.VTS_C_ADT().GetLastSector(2), 47u);
  EXPECT_EQ(vts.TitleAttributes().GetAudioStreamCount(), 1);

  // Pointers of the VMG past its end are refused with the table's name.
  auto bytes = ReadFile(dir / "VIDEO_TS.IFO");
  // This is the top byte of a big-endian sector number, which therefore becomes at least
  // 0x01000000, about 16.8 million sectors into a small file.
  bytes[0xC8] = 0x01;  // VMGM_PGCI_UT far beyond the file
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TIfo broken;
  try {
    broken.LoadFromStream(m);
    ADD_FAILURE() << "accepted";
  } catch (const EIfoAssertion& e) {
    EXPECT_TRUE(e.Message().startsWith("VMGM_PGCI_UT: offset")) << e.Message().toStdString();
  }
  // A refused load leaves no tables behind, not even one whose own pointer was untouched.
  EXPECT_TRUE(broken.VMG_PTT_SRPT().IsEmpty());
}

TEST(DvdFolderReadBack, TheCheckSeesACorruptedTable) {
  TempDir tmp;
  const auto dir = WriteTestDvd(tmp.path(), TestDvd{});
  // The reserved byte of the first cell address entry (C_ADT, sector at MAT 0xE0).
  auto ifo = ReadFile(dir / "VTS_01_0.IFO");
  // The MAT stores the table's position as a big-endian sector number, and a sector is 2048 bytes.
  const std::size_t cadt = 2048u * ((ifo[0xE0] << 24) | (ifo[0xE1] << 16) | (ifo[0xE2] << 8) | ifo[0xE3]);
  // An 8-byte table header comes first. In the entry, the VOB id takes two bytes and the cell id
  // one, so the reserved byte is at offset 3.
  ifo.at(cadt + 8 + 3) = 1;
  // The temporary stream is closed at the end of this statement, so the changed bytes are in the
  // file before libdvdread opens it.
  std::ofstream(dir / "VTS_01_0.IFO", std::ios::binary).write(reinterpret_cast<const char*>(ifo.data()), ifo.size());
  const DvdReadReport r = ReadDvdWithLibdvdread(tmp.path());
  EXPECT_FALSE(r.Ok());
  EXPECT_FALSE(r.Problems.empty()) << r.Describe();
}

}  // namespace
