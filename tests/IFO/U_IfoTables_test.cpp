/*
 * Checks the IFO tables in both directions: building them in memory and attaching to stored bytes.
 * Build tests compare sizes, offsets and raw bytes; read-back tests copy a built table into a file
 * block, change a field or move a part, and attach again. A table's end address is the offset of
 * its last byte, so it is one less than the exact size. Depending on the table, an end address
 * that is too large is corrected in the data or refused. Chains and maps must also lie inside that
 * end, because a matching total size alone does not prove their place.
 */
#include "IfoTestBytes.h"
#include "U_IFO.h"

#include <gtest/gtest.h>

using namespace ifotest;

namespace {

// --- title search pointers, chapters, title-set attributes -------------------

TEST(IfoTitleTables, TitleSearchPointersInit) {
  TVMG_PTT_SRPT_Table t(nullptr);
  t.Init(3);
  // An 8-byte header and three 12-byte entries make 44 bytes, so the end address is 43, or 0x2B.
  ASSERT_EQ(t.GetSize(), 44);
  EXPECT_EQ(Of(t, 0, 8), B({0, 3, 0, 0, 0, 0, 0, 0x2B}));
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(Of(t, 8 + 12 * (n - 1), 12), B({0, 1, 0, 1, 0, 0, n, 1, 0, 0, 0, 0})) << n;
  EXPECT_THROW(t.Init(100), EIfoAssertion);
  // The title index counts from 0, so with three titles index 3 below is already out of range.
  EXPECT_EQ(MessageOf([&] { t.SetChapterCount(0, 100); }), "VMG_PTT_SRPT: 100 chapters, at most 99 are allowed");
  EXPECT_THROW(t.SetTitleType(3, 0), EIfoAssertion);  // no fourth title
}

TEST(IfoTitleTables, TitleSearchPointersReadBack) {
  struct Case {
    std::uint32_t stored, expected;
    const char* message;
  };
  // One title needs 8 + 12 = 20 bytes, which makes 0x13 the exact end address. A larger value is
  // cut down to it, while a smaller one contradicts the count and is refused.
  const Case cases[] = {
      {0x7FF, 0x13, ""},
      {0x13, 0x13, ""},
      {0x12, 0, "VMG_PTT_SRPT: Inconsistent end address 00000012 for the number of titles 1"},
      {0, 0, "VMG_PTT_SRPT: Inconsistent end address 00000000 for the number of titles 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Holder file(4096);
    file.SetBE16(2048, 1);
    file.SetBE32(2048 + 4, c.stored);
    TVMG_PTT_SRPT_Table t(nullptr);
    const QString msg = MessageOf([&] { t.AttachTo(file, 2048); });
    EXPECT_EQ(msg, c.message);
    if (msg.isEmpty()) {
      EXPECT_EQ(file.GetBE32(2048 + 4), c.expected);  // corrected in the data
      // An attached table reports a whole sector, not the 20 bytes in use.
      EXPECT_EQ(t.GetSize(), 2048);
    }
  }
  // A count the bytes cannot hold is refused, not read past the file.
  Holder file(2048 + 64);
  // 99 titles need 8 + 99 * 12 = 1196 bytes, but only 64 follow the table's start.
  file.SetBE16(2048, 99);
  file.SetBE32(2048 + 4, 0xFFFFFFFF);
  TVMG_PTT_SRPT_Table t(nullptr);
  EXPECT_EQ(MessageOf([&] { t.AttachTo(file, 2048); }), "VMG_PTT_SRPT: the title entries needs 1196 bytes, only 64 exist");
}

TEST(IfoTitleTables, ChapterSearchPointers) {
  TVTS_PTT_SRPT_Table t(nullptr);
  t.Init(1, 4);
  // The header takes 8 bytes, the single title offset 4 and the four chapters 4 each, 28 in total.
  // The title offset 0x0C points just behind itself, and each chapter entry holds chain 1 and its
  // own program number.
  ASSERT_EQ(t.GetSize(), 28);
  EXPECT_EQ(Of(t, 0, 28), B({0, 1, 0, 0, 0, 0, 0, 0x1B, 0, 0, 0, 0x0C, 0, 1, 0, 1, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 4}));
  EXPECT_THROW(t.Init(2, 4), EIfoAssertion);
  EXPECT_EQ(MessageOf([&] { t.Init(1, 100); }), "VTS_PTT_SRPT: 100 chapters, 1 to 99 are allowed");
  EXPECT_NO_THROW(t.Init(1, 99));
  EXPECT_EQ(t.GetChapterProgramNumber(98), 99);
  EXPECT_THROW(t.GetChapterProgramNumber(99), EIfoAssertion);

  // The smallest useful table: one chapter, 16 bytes, end address 0x0F.
  Holder file(B({0, 1, 0, 0, 0, 0, 0, 0x0F, 0, 0, 0, 0x0C, 0, 1, 0, 1}));
  TVTS_PTT_SRPT_Table r(nullptr);
  r.AttachTo(file, 0);
  EXPECT_EQ(r.GetSize(), 2048);
  EXPECT_EQ(r.GetChapterProgramNumber(0), 1);
  // Offset 16 is the first byte behind the end address 15.
  file.SetBE32(8, 0x10);  // title offset past the end address
  EXPECT_THROW(r.AttachTo(file, 0), EIfoAssertion);
  // An end address of 16 needs 17 bytes and the block has 16.
  file.SetBE32(4, 0x10);  // end address past the bytes
  EXPECT_THROW(r.AttachTo(file, 0), EIfoAssertion);
}

TEST(IfoTitleTables, TitleSetAttributes) {
  TIfo a, b;
  a.BuildVts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  b.BuildVts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // These marks at 0x22 and 0x3FF, and the audio record between them, show which parts of a title
  // set reach its record.
  a.SetBE32(0x22, 0x01020304);
  b.TitleAttributes().SetAudioStream(0, 0, 2, "fr");
  b.SetByte(0x3FF, 0xAB);
  TVMG_VTS_ATRT_Table t(nullptr);
  t.Build({&a, &b});
  // A record is 8 bytes plus the 768 bytes copied from 0x100 to 0x3FF, 776 in all. Two offsets
  // behind the header put the first record at 16 and the second at 792, which ends the table at
  // 1568.
  ASSERT_EQ(t.GetSize(), 1568);
  EXPECT_EQ(t.GetBE32(4), 1567u);
  EXPECT_EQ(t.GetTitleSetCount(), 2);
  EXPECT_EQ(t.GetAttributeOffset(0), 16u);
  EXPECT_EQ(t.GetAttributeOffset(1), 792u);
  EXPECT_EQ(t.GetBE32(16), 775u);
  EXPECT_EQ(t.GetBE32(792), 775u);
  EXPECT_EQ(t.GetBE32(16 + 4), 0x01020304u);
  // The title attributes at 0x200 land 0x100 into the copied range, and the first audio record
  // follows 4 bytes later.
  EXPECT_EQ(Of(t, 792 + 8 + 0x100 + 4, 4), B({0x04, 0x01, 'f', 'r'}));
  EXPECT_EQ(t.GetByte(792 + 8 + 767), 0xAB);

  // Read back, record offsets must lie inside the table, also ones near 2^32.
  Holder file(Of(t, 0, t.GetSize()));
  TVMG_VTS_ATRT_Table r(nullptr);
  EXPECT_NO_THROW(r.AttachTo(file, 0));
  EXPECT_EQ(r.GetSize(), 0);  // never copied into a new file
  // The first value leaves 7 bytes, one too few for a record's 8-byte header. The other two would
  // wrap around if the header size were added in 32 bits and could then look valid.
  for (std::uint32_t bad : {1568u - 7u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    file.SetBE32(12, bad);
    EXPECT_EQ(MessageOf([&] { r.AttachTo(file, 0); }).left(25), "VMG_VTS_ATRT: record 2 at") << bad;
  }
}

// --- program chain -------------------------------------------------------------

TEST(IfoPgc, PaletteColours) {
  // Entries hold a zero byte, then Y, Cr and Cb. Pure red peaks in the third byte and pure blue in
  // the fourth, both limited to 0xEF.
  struct Case {
    std::uint32_t colour;  // red in the low byte
    Bytes entry;
  };
  const Case cases[] = {
      {0xFFFFFF, B({0, 0xEB, 0x80, 0x80})},
      {0x000000, B({0, 0x10, 0x80, 0x80})},
      {0x0000FF, B({0, 0x51, 0xEF, 0x5A})},  // Cr 111.5 rounds to 112 before the limit
      {0x00FF00, B({0, 0x90, 0x23, 0x36})},
      {0xFF0000, B({0, 0x29, 0x6E, 0xEF})},
  };
  Holder chain(PgcFixedSize);
  TPGC_Table pgc(nullptr);
  pgc.AttachTo(chain, 0);
  for (const Case& c : cases) {
    pgc.SetPaletteColor(15, c.colour);
    EXPECT_EQ(Of(pgc, 164 + 60, 4), c.entry) << std::hex << c.colour;
  }
  // Sixteen colours of 4 bytes fill 164 to 227; a seventeenth would overwrite the command table
  // offset at 228.
  EXPECT_THROW(pgc.SetPaletteColor(16, 0), EIfoAssertion);
}

TEST(IfoPgc, SizesAndLimits) {
  // The arguments are programs, cells and commands. The sum is 236 fixed bytes, 8 + 4 * 8 for
  // commands, 3 programs padded to 4 bytes, and 24 + 4 bytes for each of 2 cells: 336. Without
  // commands the command table header is left out too, as the next line shows.
  EXPECT_EQ(GetPGCSize(3, 2, 4), 336);
  EXPECT_EQ(GetPGCSize(0, 0, 0), 236);
  EXPECT_EQ(GetPGCSize(255, 0, 0), 492);

  TPGC_Table pgc(nullptr);
  // The block must be large enough before the chain is laid out in it.
  pgc.Resize(GetPGCSize(99, 255, 0));
  EXPECT_NO_THROW(pgc.LayOut(99, 255, 0));
  EXPECT_EQ(MessageOf([&] { pgc.SetProgramCount(100); }), "Program chain: 100 programs, at most 99 are allowed");
  EXPECT_EQ(MessageOf([&] { pgc.SetCellCount(256); }), "Program chain: 256 cells, at most 255 are allowed");
  EXPECT_EQ(pgc.GetProgramCount(), 99);  // a refused count leaves the old one
  EXPECT_EQ(pgc.GetCellCount(), 255);
  EXPECT_NO_THROW(pgc.SetCellLastVobuEnd(254, 7));
  EXPECT_THROW(pgc.SetCellLastVobuEnd(255, 7), EIfoAssertion);
  EXPECT_THROW(pgc.SetProgramEntryCell(99, 1), EIfoAssertion);
}

TEST(IfoPgc, CommandTable) {
  Holder sector(2048);
  TPGC_Table pgc(nullptr);
  pgc.AttachTo(sector, 1024);
  EXPECT_EQ(pgc.GetSize(), 236);  // zeroed bytes parse as the fixed part alone
  // Zeroed bytes give no room for commands, so the capacity is declared before any are added. The
  // sector has space behind the fixed part.
  pgc.SetCommandCapacity(4);
  pgc.InitFirstPlayPGC();
  EXPECT_EQ(Of(pgc, 236, 16), B({0, 1, 0, 0, 0, 0, 0, 0x0F, 0x30, 0x02, 0, 0, 0, 1, 0, 0}));
  pgc.SetPreCommandCount(4);
  // Four commands of 8 bytes behind the 8-byte header end at offset 39, or 0x27.
  EXPECT_EQ(Of(pgc, 236, 8), B({0, 4, 0, 0, 0, 0, 0, 0x27}));

  // Lower the pre-commands first: with four still set, two post-commands would exceed the capacity
  // of 4.
  pgc.SetPreCommandCount(2);
  pgc.SetPostCommandCount(2);
  EXPECT_EQ(pgc.GetCommandTableEndAddress(), 39);
  MakeExitCmd(pgc.GetPostCommand(1));
  // Post-commands follow the pre-commands directly, so the second one is the fourth command
  // overall, 24 bytes behind the header.
  EXPECT_EQ(Of(pgc, 236 + 8 + 24, 8), B({0x30, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_THROW(pgc.GetPostCommand(2), EIfoAssertion);
  EXPECT_THROW(pgc.GetPreCommand(2), EIfoAssertion);

  // Counts beyond the commands laid out would overwrite the tables behind.
  EXPECT_EQ(MessageOf([&] { pgc.SetPreCommandCount(3); }),
            "Program chain: 3 pre-, 2 post- and 0 cell commands do not fit the 4 laid out");
  EXPECT_EQ(pgc.GetPreCommandCount(), 2);
}

// --- program chain tables ----------------------------------------------------

TEST(IfoPgcTables, MenuTableBuild) {
  TMenu_Program_Chain_Table t(nullptr);
  t.Build({1}, {{0, 0, 1}});
  // Header and language entry take 16 bytes, the unit's header and search pointer another 16, and
  // the chain with one command 236 + 8 + 8 = 252.
  ASSERT_EQ(t.GetSize(), 284);
  EXPECT_EQ(t.GetEndAddress(), 283u);
  EXPECT_EQ(Of(t, 8, 8), B({'e', 'n', 0, 0x80, 0, 0, 0, 16}));
  EXPECT_EQ(t.GetLanguageUnitOffset(0), 16u);
  // Chain offsets count from the language unit, not from the table: 16 within the unit is byte 32
  // of the table.
  EXPECT_EQ(t.GetPgcOffset(0, 0), 16u);
  EXPECT_EQ(t.GetPgcCategory(0, 0), 0x83);
  EXPECT_EQ(t.GetBE32(16 + 4), 267u);  // unit end address
  TPGC_Table& pgc = t.GetVMG_PGC(0, 0);
  EXPECT_EQ(pgc.GetCommandTableOffset(), 236);
  EXPECT_EQ(t.GetBE16(32 + 228), 236);
  pgc.SetPreCommandCount(1);
  MakeJumpSSVmgmPgcCmd(pgc.GetPreCommand(0), 1);
  EXPECT_EQ(Of(t, 32 + 236, 16), B({0, 1, 0, 0, 0, 0, 0, 0x0F, 0x30, 0x06, 0, 1, 0, 0xC0, 0, 0}));
  // The table was built with room for one command per chain, and the search pointers and sizes
  // depend on that.
  EXPECT_THROW(pgc.SetPreCommandCount(2), EIfoAssertion);

  TMenu_Program_Chain_Table vmgm(nullptr);
  vmgm.Build({1}, {{0, 0, 1}}, 0x82);  // the VMG's title menu
  EXPECT_EQ(vmgm.GetPgcCategory(0, 0), 0x82);
}

TEST(IfoPgcTables, MenuTableUnitsAndIndexes) {
  TMenu_Program_Chain_Table t(nullptr);
  // The first list gives the chains per unit and the second describes them in one flat run, so the
  // fourth description belongs to unit 1, chain 0.
  t.Build({3, 2}, {{0, 0, 0}, {1, 1, 0}, {0, 0, 2}, {2, 3, 1}, {0, 0, 0}});
  EXPECT_EQ(t.GetPgcViewCount(), 5);
  EXPECT_EQ(t.GetPgcCount(1), 2);
  EXPECT_EQ(&t.GetVMG_PGC(1, 0), &t.GetVMG_PGC(0, 3));  // the fourth view
  EXPECT_EQ(t.GetVMG_PGC(1, 0).GetCellCount(), 3);
  EXPECT_EQ(t.GetVMG_PGC(1, 0).GetProgramCount(), 2);
  // The flat index is the 3 chains of unit 0 plus 2, and 5 is one past the last view.
  EXPECT_EQ(MessageOf([&] { t.GetVMG_PGC(1, 2); }), "GetVMG_PGC: Index (5) is out of bound (5) - LuIndex 1, PgcIndex 2");
  // The first chain of the unit gets the menu category; the one after it stays 0.
  EXPECT_EQ(t.GetPgcCategory(1, 0), 0x83);
  EXPECT_EQ(t.GetPgcCategory(1, 1), 0);

  EXPECT_EQ(MessageOf([&] { t.Build({1}, {{100, 1, 0}}); }),
            "Program Chain Table: 100 programs in a chain, at most 99 are allowed");
  EXPECT_THROW(t.Build({1}, {{1, 256, 0}}), EIfoAssertion);
  EXPECT_THROW(t.Build({1}, {{1, 1, 256}}), EIfoAssertion);
  EXPECT_THROW(t.Build({2}, {{1, 1, 0}}), EIfoAssertion);  // counts and chains disagree
}

TEST(IfoPgcTables, TitleTableBuild) {
  TTitle_Program_Chain_Table t(nullptr);
  t.Build({{3, 3, 4}});
  ASSERT_EQ(t.GetSize(), 380);
  EXPECT_EQ(t.GetEndAddress(), 379u);
  // The first chain's category starts with 0x81, its number 1 with the top bit set. The second
  // chain further down has 0x02 without that bit.
  EXPECT_EQ(Of(t, 8, 8), B({0x81, 0, 0, 0, 0, 0, 0, 16}));
  TPGC_Table& pgc = t.GetPgc(0);
  EXPECT_EQ(pgc.GetCommandTableOffset(), 236);
  // The command table takes 8 + 4 * 8 = 40 bytes from 236. The program map then takes 3 bytes
  // padded to 4, and cell playback takes 3 * 24 = 72, which gives 276, 280 and 352.
  EXPECT_EQ(pgc.GetProgramMapOffset(), 276);
  EXPECT_EQ(pgc.GetCellPlaybackOffset(), 280);
  EXPECT_EQ(pgc.GetCellPositionOffset(), 352);
  EXPECT_EQ(Of(t, 16, 4), B({0, 0, 3, 3}));
  EXPECT_THROW(t.GetPgc(1), EIfoAssertion);

  t.Build({{1, 1, 0}, {1, 1, 0}});
  EXPECT_EQ(t.GetPgcCategory(1), 0x02000000u);
  EXPECT_EQ(MessageOf([&] { t.Build({{1, 300, 0}}); }),
            "Title Program chain Table: 300 cells in a chain, at most 255 are allowed");
}

TEST(IfoPgcTables, MenuTableReadBack) {
  // Two search pointers to one chain: its bytes count once.
  TMenu_Program_Chain_Table built(nullptr);
  built.Build({2}, {{1, 1, 0}, {0, 0, 0}});
  const std::int64_t first = built.GetPgcOffset(0, 0);
  // Both pointers now name the first chain, and the second chain's 236 bytes no longer count
  // towards the size.
  built.SetPgcOffset(0, 1, static_cast<std::uint32_t>(first));
  const std::int64_t exact = 8 + 8 + 8 + 16 + GetPGCSize(1, 1, 0);  // header, unit entry, unit, chain
  Holder file(Of(built, 0, built.GetSize()));
  file.SetBE32(4, static_cast<std::uint32_t>(exact - 1));
  TMenu_Program_Chain_Table r(nullptr);
  r.AttachTo(file, 0);
  EXPECT_EQ(r.GetSize(), 2048);
  EXPECT_EQ(r.GetPgcViewCount(), 2);
  // The second view shows the shared chain's one cell, where the chain built for it had none.
  EXPECT_EQ(r.GetVMG_PGC(0, 1).GetCellCount(), 1);

  // Surplus behind the last chain is harmless and the stored end is corrected; an end even one
  // byte short, as below, is refused.
  file.SetBE32(4, static_cast<std::uint32_t>(exact + 100));
  r.AttachTo(file, 0);
  EXPECT_EQ(file.GetBE32(4), static_cast<std::uint32_t>(exact - 1));  // corrected

  file.SetBE32(4, static_cast<std::uint32_t>(exact - 2));
  EXPECT_EQ(MessageOf([&] { r.AttachTo(file, 0); }),
            QString("Program Chain Table: End address %1 doesn't match table size %2").arg(exact - 2).arg(exact));

  // A chain offset past the bytes is refused, not followed; one inside the
  // file but past the table's end address is refused as well.
  file.SetBE32(4, static_cast<std::uint32_t>(exact - 1));
  // Unit at 16, offset field 12 bytes into it, and 8 more for the second pointer.
  file.SetBE32(16 + 12 + 8, 0x7FFFFFF0);
  EXPECT_THROW(r.AttachTo(file, 0), EIfoAssertion);
  Bytes withCopy = Of(built, 0, built.GetSize());
  const Bytes chain = Of(built, 16 + first, GetPGCSize(1, 1, 0));
  withCopy.insert(withCopy.end(), chain.begin(), chain.end());
  Holder behind(withCopy);
  behind.SetBE32(4, static_cast<std::uint32_t>(exact - 1));
  // The offset is relative to the unit at 16, so the built size less 16 names the copy appended
  // behind the table. Both pointers share it, so the counted size still equals the exact one and
  // the chain's position has to be checked separately.
  for (int j = 0; j < 2; ++j) behind.SetBE32(16 + 12 + 8 * j, static_cast<std::uint32_t>(built.GetSize() - 16));
  EXPECT_EQ(MessageOf([&] { r.AttachTo(behind, 0); }),
            QString("Program Chain Table: unit 1, chain 1 reaches byte %1, past the end address %2")
                .arg(withCopy.size() - 1)
                .arg(exact - 1));
}

TEST(IfoPgcTables, TitleTableReadBack) {
  TTitle_Program_Chain_Table built(nullptr);
  built.Build({{2, 2, 3}});
  built.GetPgc(0).SetPreCommandCount(2);
  built.GetPgc(0).SetPostCommandCount(1);
  Holder file(Of(built, 0, built.GetSize()));
  TTitle_Program_Chain_Table r(nullptr);
  r.AttachTo(file, 0);
  EXPECT_EQ(r.GetSize(), 2048);
  EXPECT_EQ(r.GetPgc(0).GetSize(), GetPGCSize(2, 2, 3));
  // The capacity comes from the stored counts, 2 pre-commands and 1 post-command.
  EXPECT_EQ(r.GetPgc(0).GetCommandCapacity(), 3);

  file.SetBE32(4, 0x10);
  EXPECT_EQ(MessageOf([&] { r.AttachTo(file, 0); }),
            QString("Title Program chain Table: End address 16 doesn't match table size %1").arg(built.GetSize()));

  // A cell count that the bytes behind the chain cannot hold.
  file.SetBE32(4, static_cast<std::uint32_t>(built.GetSize() - 1));
  // Byte 3 of the chain is its cell count. 200 cells need 200 * 28 = 5600 bytes, far more than the
  // block holds.
  file.SetByte(16 + 3, 200);
  EXPECT_THROW(r.AttachTo(file, 0), EIfoAssertion);

  // A chain that lies in the file but behind the table's end (in the next
  // table's bytes) is refused too, though its size would match.
  Bytes withTail = Of(built, 0, built.GetSize());
  // Padding to 400 gives the copied chain a known start outside the table.
  withTail.resize(400, 0);
  const Bytes chain = Of(built, 16, built.GetSize() - 16);
  withTail.insert(withTail.end(), chain.begin(), chain.end());
  Holder far(withTail);
  // Unlike in the menu table, this offset counts from the table's own start.
  far.SetBE32(12, 400);
  EXPECT_EQ(MessageOf([&] { r.AttachTo(far, 0); }),
            QString("Title Program chain Table: chain 1 reaches byte %1, past the end address %2")
                .arg(400 + chain.size() - 1)
                .arg(built.GetSize() - 1));
}

// --- address tables and time map ---------------------------------------------

TEST(IfoAddressTables, InitAndReadBack) {
  TCell_Address_Table c(nullptr);
  c.Init(2);
  // 8 header bytes and two entries of 12.
  EXPECT_EQ(c.GetSize(), 32);
  EXPECT_EQ(c.GetEndAddress(), 31u);
  c.SetVobCount(1);
  c.SetVobId(1, 1);
  c.SetCellId(1, 2);
  c.SetStartSector(1, 0x10);
  c.SetLastSector(1, 0x1F);
  // Entry 1 starts at 8 + 12 = 20 and holds the VOB number in two bytes, the cell number, a zero
  // byte, and the first and last sector.
  EXPECT_EQ(Of(c, 20, 12), B({0, 1, 2, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x1F}));
  EXPECT_THROW(c.SetVobId(2, 1), EIfoAssertion);

  TVOBU_Address_Map a(nullptr);
  a.Init(3);
  // The header here is just the 4-byte end address, followed by 4 bytes for each VOBU.
  EXPECT_EQ(a.GetSize(), 16);
  EXPECT_EQ(a.GetEndAddress(), 15u);
  a.SetVobuSector(2, 0x123);
  EXPECT_EQ(a.GetBE32(12), 0x123u);
  EXPECT_THROW(a.SetVobuSector(3, 1), EIfoAssertion);

  Holder file(Of(c, 0, 32));
  TCell_Address_Table r(nullptr);
  r.AttachTo(file, 0);
  EXPECT_EQ(r.GetSize(), 2048);
  EXPECT_EQ(r.GetLastSector(1), 0x1Fu);
  file.SetBE32(4, 32);  // one byte more than exists
  EXPECT_EQ(MessageOf([&] { r.AttachTo(file, 0); }), "C_ADT: end address 32 lies outside the 32 bytes of the table");
}

TEST(IfoAddressTables, TimeMapInitAndReadBack) {
  TTime_Map t(nullptr);
  t.Init({10});
  // Header 8, map offset 4, map header 4 and ten entries of 4 give 56 bytes, with the map starting
  // at 0x0C. The last entry therefore lies at 16 + 9 * 4 = 52.
  ASSERT_EQ(t.GetSize(), 56);
  Bytes expected = B({0, 1, 0, 0, 0, 0, 0, 0x37, 0, 0, 0, 0x0C, 0, 0, 0, 0x0A});
  expected.resize(56, 0);
  EXPECT_EQ(Of(t, 0, 56), expected);
  t.SetTimeUnit(0, 4);
  t.SetEntry(0, 9, 0x80000020);
  EXPECT_EQ(t.GetBE32(52), 0x80000020u);
  EXPECT_THROW(t.SetEntry(0, 10, 1), EIfoAssertion);
  EXPECT_THROW(t.Init({70000}), EIfoAssertion);  // a 16-bit count never wraps

  Holder file(Of(t, 0, 56));
  TTime_Map r(nullptr);
  file.SetBE32(4, 0x7FF);
  r.AttachTo(file, 0);
  EXPECT_EQ(file.GetBE32(4), 55u);
  EXPECT_EQ(r.GetSize(), 2048);
  file.SetBE32(4, 50);
  EXPECT_EQ(MessageOf([&] { r.AttachTo(file, 0); }), "Time Map: End address 50 doesn't match table size 56");
  // Restore a valid end first, so that the entry count is the one thing wrong.
  file.SetBE32(4, 55);
  file.SetBE16(12 + 2, 11);  // one entry more than the bytes hold
  EXPECT_THROW(r.AttachTo(file, 0), EIfoAssertion);

  // The map moved behind the table's end: its size matches, its place does not.
  Bytes moved = Of(t, 0, 56);
  moved.resize(80, 0);
  const Bytes map = Of(t, 12, 44);
  moved.insert(moved.end(), map.begin(), map.end());
  Holder behind(moved);
  // The 44 bytes of the map now run from 80 to 123, while the end address stays 55.
  behind.SetBE32(8, 80);
  EXPECT_EQ(MessageOf([&] { r.AttachTo(behind, 0); }), "Time Map: map 1 reaches byte 123, past the end address 55");
}

TEST(IfoAddressTables, TimeMapEntryCount) {
  const struct {
    // Title length in ticks of 1/90000 s. With a 4 s step the count is the length divided by
    // 360000, rounded.
    std::int64_t end;
    int count;
  } cases[] = {
      {180000, 0},   // 2 s: Round(0.5) is 0, no map
      {0, 0},
      {540000, 2},   // 6 s: Round(1.5)
      {900000, 2},   // 10 s: Round(2.5) is 2, half to even
      {909000, 3},   // 10.1 s
      {1296000, 4},  // 14.4 s
  };
  for (const auto& c : cases) EXPECT_EQ(TTime_Map::EntryCountFor(c.end, 4), c.count) << c.end;
}

TEST(IfoAddressTables, TimeMapEntriesNeverFallBackToZero) {
  // VOBUs of 0.48 s, 17 of them (8.16 s): the 8 s step lies inside the last one.
  std::vector<TTimeMapVobu> vobus;
  for (int i = 0; i < 17; ++i) vobus.push_back({static_cast<std::uint32_t>(4 * i), 43200 * std::int64_t(i), i < 9 ? 1 : 2});
  // The title ends one VOBU length behind the last start: 17 * 43200 = 734400 ticks, and 734400 /
  // 360000 = 2.04 rounds to 2.
  const int count = TTime_Map::EntryCountFor(vobus.back().StartTime + 43200, 4);
  ASSERT_EQ(count, 2);
  // Entry i stands for the time (i + 1) * 4 s. The top bit marks that the next VOBU belongs to
  // another cell; the remaining bits are the sector.
  const auto entries = TTime_Map::ComputeEntries(vobus, count, 4);
  // 4 s: VOBU 8 (3.84 s) is the last before; VOBU 9 starts cell 2.
  EXPECT_EQ(entries[0], 0x80000000u | 32);
  EXPECT_EQ(entries[1], 64u);  // the last VOBU, not 0

  // A count beyond the title (rounded up) keeps pointing at the last VOBU.
  const auto more = TTime_Map::ComputeEntries(vobus, 5, 4);
  EXPECT_EQ(more, (std::vector<std::uint32_t>{0x80000020u, 64, 64, 64, 64}));

  // The steps of a 14.4 s title with 30 VOBUs, 3 cells of 10.
  std::vector<TTimeMapVobu> three;
  for (int i = 0; i < 30; ++i) three.push_back({static_cast<std::uint32_t>(4 * i), 43200 * std::int64_t(i), 1 + i / 10});
  // 14.4 s / 4 s = 3.6 rounds up to 4, so the last step at 16 s lies behind the end of the title.
  const auto e3 = TTime_Map::ComputeEntries(three, TTime_Map::EntryCountFor(30 * 43200, 4), 4);
  ASSERT_EQ(e3.size(), 4u);
  // Mask out the cell-change bit, otherwise a zero sector with the bit set would pass.
  for (std::size_t i = 1; i < e3.size(); ++i) EXPECT_NE(e3[i] & 0x7FFFFFFF, 0u) << i;
  // With no VOBU to point at, the entries stay 0 but the requested count is kept.
  EXPECT_TRUE(TTime_Map::ComputeEntries({}, 3, 4) == (std::vector<std::uint32_t>{0, 0, 0}));
}

}  // namespace
