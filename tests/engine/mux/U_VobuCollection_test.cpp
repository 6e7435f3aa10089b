// The record of a multiplexed VOB set: stream attributes as the IFO tables take
// them, sizes and statistics, and the time map.
#include "U_DVDPalette.h"
#include "U_IfoAddressTables.h"
#include "U_IfoPart.h"
#include "mux/U_VobuCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// At 90,000 ticks a second this is 12 frames of 3,600 ticks, one VOBU at the 25 frames a second
// that the time map tests expect.
constexpr std::int64_t kVobuTicks = 43200;  // 0.48 s
constexpr int kSectorsPerVobu = 10;

// VOBUs of 0.48 s from 3600 ticks (one frame after DTS 0) until EndTicks, the last
// one cut short; chapter 2 from ChapterTwoAt ticks on.
void FillTitle(TVobuCollection& C, std::int64_t EndTicks, std::int64_t ChapterTwoAt = -1) {
  TCell& one = C.Cells().Add();
  one.Chapter = 1;
  one.VobId = 1;
  TCell* two = nullptr;
  std::int32_t sector = 0;
  // The durations add up to EndTicks - 3600, while the last VOBU's end time is EndTicks itself.
  // For 909,000 ticks there are 21 VOBUs; the last starts at 867,600 and lasts 41,400. An EndTicks
  // of 3,600 or less leaves one cell without VOBUs.
  for (std::int64_t start = 3600; start < EndTicks; start += kVobuTicks) {
    TCell* cell = &one;
    if (ChapterTwoAt >= 0 && start >= ChapterTwoAt) {
      // The second cell is added only once a VOBU reaches the chapter time, so a title that ends
      // earlier keeps one cell. Starts only grow, so every later VOBU goes to chapter 2 as well.
      if (!two) {
        two = &C.Cells().Add();
        two->Chapter = 2;
        two->VobId = 1;
      }
      cell = two;
    }
    C.AddVobu(*cell, sector, start, std::min(kVobuTicks, EndTicks - start), kSectorsPerVobu);
    sector += kSectorsPerVobu;
  }
}

// The index of the last VOBU that starts before T, searching on from From.
int LastStartingBefore(const TVobuCollection& C, std::int64_t T, int From = 0) {
  // From must already start before T: its own start is not checked, and it comes back unchanged if
  // no later VOBU qualifies. A VOBU starting exactly at T does not count.
  int i = From;
  while (i + 1 < C.Count() && C.Items(i + 1).StartTime < T) ++i;
  return i;
}

TMuxStreamInfo Audio(AVCodecID Codec, int Channels, const char* Lang) {
  TMuxStreamInfo s;
  s.Kind = TMuxStreamKind::Audio;
  s.Codec = Codec;
  s.Channels = Channels;
  s.Language = QString::fromLatin1(Lang);
  return s;
}

}  // namespace

// The argument 4 is the smallest unit in seconds. 8,192 s still fits 2,048 entries of 4 s; 8,200 s
// would need 2,050, so the unit becomes 5 and 1,640 entries remain. At three hours 5 s would give
// 2,160, hence 6.
TEST(VobuCollection, TimeMapEntryCountsFollowTheTitleLength) {
  struct Case {
    double Seconds;
    int Unit;
    int Entries;
  };
  // Round halves to even: 10 s gives 2 (2.5), 6 s gives 2 (1.5), 2 s none (0.5).
  for (Case c : {Case{10.1, 4, 3}, Case{9.9, 4, 2}, Case{10.0, 4, 2}, Case{6.0, 4, 2}, Case{2.0, 4, 0},
                 Case{1.9, 4, 0}, Case{8192.0, 4, 2048}, Case{8200.0, 5, 1640}, Case{3 * 3600.0, 6, 1800}}) {
    SCOPED_TRACE(c.Seconds);
    TVobuCollection col;
    // A length such as 10.1 has no exact binary form, so the product is rounded; cutting it off
    // could lose a tick.
    FillTitle(col, static_cast<std::int64_t>(std::llround(c.Seconds * 90000)));
    EXPECT_EQ(col.TimeMapUnit(4), c.Unit);
    const auto map = col.BuildTimeMap(4);
    // A title too short for one entry gives no map at all, not a map with zero entries.
    if (c.Entries == 0) {
      EXPECT_EQ(map, nullptr);
      continue;
    }
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetMapCount(), 1);
    EXPECT_EQ(map->GetTimeUnit(0), c.Unit);
    EXPECT_EQ(map->GetEntryCount(0), c.Entries);
    EXPECT_EQ(map->GetFrameRate(), 25);
  }
}

TEST(VobuCollection, TimeMapEntriesPointAtThePlayingVobuAlsoPastTheLastStart) {
  for (double seconds : {10.1, 3 * 3600.0}) {
    SCOPED_TRACE(seconds);
    TVobuCollection col;
    FillTitle(col, static_cast<std::int64_t>(std::llround(seconds * 90000)));
    const auto map = col.BuildTimeMap(4);
    ASSERT_NE(map, nullptr);
    int at = 0;
    for (int j = 0; j < map->GetEntryCount(0); ++j) {
      // Entry j stands for the time (j + 1) * unit, so there is no entry for time 0: with a unit
      // of 4 s, entry 0 means 360,000 ticks.
      const std::int64_t t = static_cast<std::int64_t>(j + 1) * map->GetTimeUnit(0) * 90000;
      // The times rise with j, so each search goes on from the last hit, and the three-hour title
      // is walked once instead of once per entry.
      at = LastStartingBefore(col, t, at);
      const TVobuData& v = col.Items(at);
      // The whole value can be compared with the sector because this title has one chapter, which
      // leaves bit 31 clear.
      EXPECT_EQ(map->GetEntry(0, j), static_cast<std::uint32_t>(v.StartSector)) << "entry " << j;
      EXPECT_NE(map->GetEntry(0, j), 0u) << "entry " << j;
    }
  }
  // 10.1 s: the third entry (12 s) lies past the last VOBU's start and takes its sector.
  TVobuCollection col;
  FillTitle(col, 909000);
  const auto map = col.BuildTimeMap(4);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->GetEntryCount(0), 3);
  // The last of the 21 VOBUs starts at sector 200, 20 VOBUs of 10 sectors after the first.
  EXPECT_EQ(map->GetEntry(0, 2), static_cast<std::uint32_t>(col.Items(col.Count() - 1).StartSector));
  EXPECT_DOUBLE_EQ(col.GetEndTimeMs(), 10100.0);
}

TEST(VobuCollection, TimeMapMarksTheEntryWhereTheChapterChanges) {
  TVobuCollection col;
  // Chapter 2 really begins with the first VOBU starting at or after 450,000 ticks: number 11, at
  // 478,800 ticks or 5.32 s.
  FillTitle(col, 20 * 90000, 5 * 90000);  // chapter 2 from 5 s
  const auto map = col.BuildTimeMap(4);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->GetEntryCount(0), 5);
  // At 4 s the next VOBU is still chapter 1; at 8 s it is chapter 2: that entry
  // carries bit 31, the later ones do not.
  EXPECT_EQ(map->GetEntry(0, 0) & 0x80000000u, 0u);
  EXPECT_NE(map->GetEntry(0, 1) & 0x80000000u, 0u);
  for (int j = 2; j < 5; ++j) EXPECT_EQ(map->GetEntry(0, j) & 0x80000000u, 0u);
  // The mark shares the entry with the sector, so bit 31 is masked off first. At 720,000 ticks
  // VOBU 16 is playing (start 694,800), which gives sector 160.
  EXPECT_EQ(map->GetEntry(0, 1) & 0x7FFFFFFFu,
            static_cast<std::uint32_t>(col.Items(LastStartingBefore(col, 8 * 90000)).StartSector));
}

TEST(VobuCollection, AnEmptyCollectionHasNoTimeMapAndNoLength) {
  TVobuCollection col;
  EXPECT_EQ(col.BuildTimeMap(4), nullptr);
  EXPECT_EQ(col.GetEndTimeMs(), 0.0);
  EXPECT_EQ(col.GetPlaybackFrames(), 0);
  EXPECT_EQ(col.LastSector(), 0);
}

TEST(VobuCollection, AudioAttributesAsTheIfoTablesTakeThem) {
  TVobuCollection col;
  // The result is true when the stream takes a free slot; the slot is the low three bits of the
  // id.
  EXPECT_TRUE(col.AddAudioStream(Audio(AV_CODEC_ID_AC3, 2, "EN"), 0x80));
  EXPECT_TRUE(col.AddAudioStream(Audio(AV_CODEC_ID_DTS, 6, ""), 0x81));
  EXPECT_TRUE(col.AddAudioStream(Audio(AV_CODEC_ID_MP2, 2, "fre"), 0x82));
  EXPECT_TRUE(col.AddAudioStream(Audio(AV_CODEC_ID_PCM_S16BE, 2, "d"), 0x83));
  EXPECT_EQ(col.AudioStreamCount(), 4);
  using A = std::array<std::uint8_t, 8>;
  // The first byte holds the coding mode in its top three bits (AC-3 0, MPEG audio 2, PCM 4, DTS
  // 6) and $04 when a language follows. The second byte is the channel count less one.
  EXPECT_EQ(col.GetAudioAttributes(0), (A{0x04, 1, 'e', 'n', 0, 0, 0, 0}));  // AC-3, language given
  EXPECT_EQ(col.GetAudioAttributes(1), (A{0xC0, 5, 0, 0, 0, 0, 0, 0}));     // DTS 5.1, none
  EXPECT_EQ(col.GetAudioAttributes(2), (A{0x44, 1, 'f', 'r', 0, 0, 0, 0}));  // MPEG audio
  EXPECT_EQ(col.GetAudioAttributes(3), (A{0x80, 1, 0, 0, 0, 0, 0, 0}));     // PCM, one letter is none
  EXPECT_EQ(col.GetAudioAttributes(4), A{});
  EXPECT_EQ(col.GetAudioStreamControl(0), 0x8000);
  // Bit 15 says the stream is present and the slot number stands in the bits from 8 up, so slot 3
  // gives $8300.
  EXPECT_EQ(col.GetAudioStreamControl(3), 0x8300);
  EXPECT_EQ(col.GetAudioStreamControl(4), 0);
  EXPECT_EQ(col.GetAudioCodeExtension(9), 0);

  // The navigation file's attribute block makes the same records from the same figures.
  TIFOVideoAttributes block(nullptr, QStringLiteral("VTS attributes"), TIFOVideoAttributes::TKind::Title);
  block.Resize(86 + 6 * 32);  // through the last sub-picture record
  for (int n = 0; n < 4; ++n) {
    // Both sides build the record separately from the same mode, channels and language, so a
    // change to the layout in only one of them fails here.
    block.SetAudioStream(n, col.GetAudioCodingMode(n), col.GetAudioChannels(n), col.GetAudioLanguage(n));
    const auto rec = block.GetAudioAttributes(n);
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), col.GetAudioAttributes(n).begin())) << "stream " << n;
  }

  // A stream in a slot already taken ($88 and 7 = 0) overwrites it, the count stays.
  EXPECT_FALSE(col.AddAudioStream(Audio(AV_CODEC_ID_DTS, 6, "ja"), 0x88));
  EXPECT_EQ(col.AudioStreamCount(), 4);
  EXPECT_EQ(col.GetAudioAttributes(0), (A{0xC4, 5, 'j', 'a', 0, 0, 0, 0}));
}

TEST(VobuCollection, LanguagesAreTwoLowerCaseLettersOrNothing) {
  TVobuCollection col;
  struct Case {
    const char* In;
    const char* Stored;
  };
  for (Case c : {Case{"EN", "en"}, Case{"De", "de"}, Case{"eng", "en"}, Case{"E", ""}, Case{"", ""}}) {
    col.SetAudioLanguage(7, QString::fromLatin1(c.In));
    col.SetSubpictureLanguage(31, QString::fromLatin1(c.In));
    EXPECT_EQ(col.GetAudioLanguage(7), QString::fromLatin1(c.Stored)) << c.In;
    EXPECT_EQ(col.GetSubpictureLanguage(31), QString::fromLatin1(c.Stored)) << c.In;
  }
  col.SetAudioLanguage(8, QStringLiteral("en"));  // outside: ignored
  col.SetSubpictureLanguage(-1, QStringLiteral("en"));
  EXPECT_EQ(col.GetAudioLanguage(8), QString());
  // These are two characters, an accented e and an n, so a check of the length alone would let
  // them through.
  col.SetAudioLanguage(0, QString::fromUtf8("\xC3\xA9n"));  // not a DVD code
  EXPECT_EQ(col.GetAudioLanguage(0), QString());
}

TEST(VobuCollection, SubpictureSlotsAttributesAndStreamControl) {
  TVobuCollection col;
  TMuxStreamInfo s;
  s.Kind = TMuxStreamKind::Subpicture;
  s.Language = QStringLiteral("De");
  // Slot 1 is filled before slot 0 to show that the id, not the order of adding, picks the slot.
  col.AddSubpictureStream(s, 0x21);
  s.Language.clear();
  col.AddSubpictureStream(s, 0x20);
  EXPECT_EQ(col.GetSubpictureCount(), 2);
  using A = std::array<std::uint8_t, 6>;
  EXPECT_EQ(col.GetSubpictureAttributes(1), (A{1, 0, 'd', 'e', 0, 0}));
  // The attributes cannot tell a stream without a language from a missing one; only the stream
  // control below does, through bit 31.
  EXPECT_EQ(col.GetSubpictureAttributes(0), A{});  // present, no language
  EXPECT_EQ(col.GetSubpictureAttributes(2), A{});  // absent
  // The slot number is repeated in all four bytes, under the present bit.
  EXPECT_EQ(col.GetSubpictureStreamControl(1), 0x81010101u);
  EXPECT_EQ(col.GetSubpictureStreamControl(0), 0x80000000u);
  EXPECT_EQ(col.GetSubpictureStreamControl(2), 0u);
  // Slot 5 was never added, yet each of the four display modes is reported for it.
  for (int mode = 0; mode < 4; ++mode) EXPECT_TRUE(col.GetSubpictureDisplayMode(5, mode));
}

TEST(VobuCollection, SizesStatisticsAndClear) {
  TDVDPalette palette;
  palette.Add(0x00FF0000);
  palette.Add(0x00FFFFFF);
  TVobuCollection col(&palette);
  col.SetWide(true);
  col.SetFrameRate(30);
  TCell& cell = col.Cells().Add();
  cell.Chapter = 3;
  cell.VobId = 2;
  const TVobuData& v = col.AddVobu(cell, 100, 3003, 45045, 25);
  EXPECT_EQ(v.Chapter, 3);
  EXPECT_EQ(v.VobId, 2);
  EXPECT_EQ(v.EndTime, 48048);
  // This VOBU ends at sector 54, while the first one ended at 100 + 25 - 1 = 124.
  col.AddVobu(cell, 50, 48048, 45045, 5);  // lower sectors do not lower the last sector
  EXPECT_EQ(col.LastSector(), 124);
  // The division cuts off: 30.03 frames count as 30.
  EXPECT_EQ(col.GetPlaybackFrames(), 90090 * 30 / 90000);
  for (int n = 0; n < 3; ++n) col.AddAudioPack();
  col.AddSubpicturePack();
  // Only the three audio packs count here; neither the sub-picture pack nor the VOBUs' 30 sectors
  // add to the size.
  EXPECT_EQ(col.GetSize(), 3 * 2048);
  col.AddOverflow(100);
  col.AddOverflow(50);
  // Underflows are passed in as negative amounts, and the peak keeps the largest magnitude, here
  // 70.
  col.AddUnderflow(-30);
  col.AddUnderflow(-70);
  EXPECT_EQ(col.OverflowCount(), 2);
  EXPECT_EQ(col.OverflowPeak(), 100);
  EXPECT_EQ(col.UnderflowCount(), 2);
  EXPECT_EQ(col.UnderflowPeak(), 70);
  EXPECT_EQ(col.GetPaletteColor(1), 0x00FFFFFFu);
  EXPECT_EQ(col.GetPaletteColor(16), 0u);
  EXPECT_EQ(TVobuCollection().GetPaletteColor(0), 0u);
  TMuxStreamInfo s;
  // Streams are added now so that Clear has slots, counts and a language to drop.
  col.AddSubpictureStream(s, 0x20);
  col.AddAudioStream(Audio(AV_CODEC_ID_AC3, 2, "en"), 0x80);

  col.Clear();
  EXPECT_EQ(col.Count(), 0);
  EXPECT_EQ(col.Cells().Count(), 0);
  EXPECT_EQ(col.LastSector(), 0);
  // Clear puts the rate back to the default of 25, so a caller with 30 frames a second must set it
  // again.
  EXPECT_EQ(col.FrameRate(), 25);
  EXPECT_EQ(col.AudioStreamCount(), 0);
  EXPECT_EQ(col.GetSubpictureCount(), 0);
  EXPECT_EQ(col.GetAudioLanguage(0), QString());
  EXPECT_EQ(col.GetSize(), 0);
  EXPECT_EQ(col.OverflowCount() + col.UnderflowCount() + col.OverflowPeak() + col.UnderflowPeak(), 0);
  EXPECT_TRUE(col.Wide()) << "the title set's display flag stays";
  // The collection keeps a pointer to the caller's palette, which therefore has to outlive it.
  EXPECT_EQ(col.Palette(), &palette);
}
