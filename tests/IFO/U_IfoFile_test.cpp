#include "IfoTestBytes.h"
#include "TestSupport.h"
#include "U_IFO.h"

#include "Stream.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fstream>

using namespace ifotest;

namespace {

// A free-standing table of Size bytes whose every byte is Fill.
void FillTable(TIfoPart& t, std::int64_t Size, std::uint8_t Fill) {
  t.Resize(Size);
  for (std::int64_t i = 0; i < Size; ++i) t.SetByte(i, Fill);
}

Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(IfoFile, BuildVtsLaysTablesOnSectors) {
  TVTS_PTT_SRPT_Table ptt(nullptr);
  TTitle_Program_Chain_Table pgcit(nullptr);
  FillTable(ptt, 20, 0xAA);
  FillTable(pgcit, 300, 0xBB);
  TTime_Map noMap(nullptr);  // a table object without bytes is absent too
  TIfo ifo;
  ifo.BuildVts(&ptt, &pgcit, nullptr, &noMap, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(ifo.GetSize(), 6144);
  EXPECT_EQ(ifo.GetIdentifier(), "DVDVIDEO-VTS");
  EXPECT_EQ(ifo.GetPgciUtOrPttSrptSector(), 1u);
  EXPECT_EQ(ifo.GetPtlMaitOrPgcitSector(), 2u);
  EXPECT_EQ(ifo.GetLastSectorOfIfo(), 2u);
  EXPECT_EQ(ifo.GetBE32(0x80), 2047u);
  EXPECT_EQ(Of(ifo, 0x20, 2), B({0x00, 0x11}));
  for (int p : {0xC0, 0xC4, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4}) EXPECT_EQ(ifo.GetBE32(p), 0u) << p;
  EXPECT_EQ(ifo.GetByte(2048 + 19), 0xAA);
  for (int i = 20; i < 2048; ++i) ASSERT_EQ(ifo.GetByte(2048 + i), 0) << i;
  EXPECT_EQ(ifo.GetByte(4096 + 299), 0xBB);
  EXPECT_EQ(ifo.GetByte(4096 + 300), 0);
  EXPECT_TRUE(ptt.OwnsData());  // the tables keep their own bytes
  EXPECT_TRUE(ifo.VTS_PGCIT().IsEmpty());
  ifo.TitleAttributes().SetAudioStreamCount(1);
  EXPECT_EQ(ifo.GetBE16(0x202), 1);
}

TEST(IfoFile, BuildVmgPlacesTablesAndTheFirstPlayChain) {
  TVMG_PTT_SRPT_Table tt(nullptr);
  TVMG_VTS_ATRT_Table atrt(nullptr);
  FillTable(tt, 20, 1);
  FillTable(atrt, 788, 2);
  TIfo ifo;
  ifo.SetFrameRate(25);
  ifo.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
  ASSERT_EQ(ifo.GetSize(), 3 * 2048);
  EXPECT_EQ(ifo.GetIdentifier(), "DVDVIDEO-VMG");
  EXPECT_EQ(ifo.GetTtSrptOrTitleVobsSector(), 1u);
  EXPECT_EQ(ifo.GetVtsAtrtOrMenuPgciUtSector(), 2u);
  EXPECT_EQ(ifo.GetPgciUtOrPttSrptSector(), 0u);
  EXPECT_EQ(ifo.GetLastSectorOfIfo(), 2u);
  EXPECT_EQ(ifo.GetBE32(0x80), 1275u);
  EXPECT_EQ(ifo.GetBE32(0x84), 1024u);
  EXPECT_EQ(ifo.GetByte(0x23), 0x40);
  EXPECT_EQ(Of(ifo, 0x26, 5), B({0, 1, 0, 1, 1}));
  EXPECT_EQ(ifo.GetBE16(0x3E), 1);
  Bytes provider = B({'Q', 'U', 'A', 'R', 'N', ' ', 'S', 'O', 'F', 'T', 'W', 'A', 'R', 'E'});
  provider.resize(32, 0);
  EXPECT_EQ(Of(ifo, 0x40, 32), provider);
  EXPECT_EQ(Of(ifo, 1024 + 236, 16), B({0, 1, 0, 0, 0, 0, 0, 0x0F, 0x30, 0x02, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(ifo.FirstPlayPGC().GetFrameRate(), 25);

  // The first-play chain may use the rest of the header sector and no more.
  TPGC_Table& fp = ifo.FirstPlayPGC();
  fp.SetPreCommandCount(TIfo::FirstPlayCommandCapacity);
  ifo.UpdateVmgMatEndAddress();
  EXPECT_EQ(ifo.GetBE32(0x80), 1024u + 236 + 97 * 8 + 7);
  EXPECT_LE(ifo.GetBE32(0x80), 2047u);
  EXPECT_THROW(fp.SetPreCommandCount(98), EIfoAssertion);
  EXPECT_EQ(ifo.GetByte(2048), 1);  // TT_SRPT untouched
}

TEST(IfoFile, InvalidStreamsAttachNothing) {
  for (int variant = 0; variant < 3; ++variant) {
    TVMG_PTT_SRPT_Table tt(nullptr);
    tt.Init(1);
    TIfo src;
    src.BuildVmg(&tt, nullptr, nullptr, nullptr, nullptr);
    TMemoryStream m;
    m.WriteBuffer(src.GetData(), variant == 0 ? 2047 : src.GetSize());
    if (variant == 1) m.Data()[0x20] = 1;
    if (variant == 2) m.Data()[11] = 'X';
    TIfo ifo;
    EXPECT_EQ(ifo.LoadFromStream(m), m.Size());
    EXPECT_FALSE(ifo.IsValid()) << variant;
    EXPECT_TRUE(ifo.VMG_PTT_SRPT().IsEmpty());
    EXPECT_TRUE(ifo.FirstPlayPGC().IsEmpty());
  }
}

// A title set of one chain with 2 programs, 3 cells and 2 commands, PAL.
void BuildSmallVts(TIfo& ifo) {
  TVTS_PTT_SRPT_Table ptt(nullptr);
  TTitle_Program_Chain_Table pgcit(nullptr);
  TTime_Map tmap(nullptr);
  TCell_Address_Table cadt(nullptr);
  TVOBU_Address_Map admap(nullptr);
  ifo.SetFrameRate(25);
  ptt.Init(1, 2);
  pgcit.SetFrameRate(25);
  pgcit.Build({{2, 3, 2}});
  TPGC_Table& pgc = pgcit.GetPgc(0);
  pgc.SetPreCommandCount(1);
  pgc.SetPostCommandCount(1);
  MakeSetGPRMImmCmd(pgc.GetPreCommand(0), 1, 3, SET_MOV);
  MakeCallSSFirstPlayCmd(pgc.GetPostCommand(0), 1);
  pgc.SetPlaybackTime(1500);
  tmap.Init({3});
  cadt.Init(3);
  admap.Init(6);
  ifo.BuildVts(&ptt, &pgcit, nullptr, &tmap, nullptr, nullptr, &cadt, &admap);
  ifo.TitleAttributes().SetVideoStandard(1);
}

TEST(IfoFile, SaveIfoAndBupThenReadBack) {
  TIfo ifo;
  BuildSmallVts(ifo);
  testsupport::TempDir dir;
  const QString name = dir.qpath() + "/VTS_01_0.IFO";
  ifo.SaveIfoAndBup(name);
  const Bytes ifoBytes = ReadFile(dir / "VTS_01_0.IFO");
  EXPECT_EQ(ifoBytes.size(), static_cast<std::size_t>(ifo.GetSize()));
  EXPECT_EQ(ifoBytes, ReadFile(dir / "VTS_01_0.BUP"));

  TIfo back;
  back.LoadFromFile(name);
  ASSERT_TRUE(back.IsValid());
  EXPECT_TRUE(back.IsVts());
  EXPECT_EQ(back.GetFrameRate(), 25);  // PAL title attributes
  EXPECT_EQ(back.VTS_PGCIT().GetFrameRate(), 25);
  EXPECT_EQ(back.VTS_PGCIT().GetPgcViewCount(), 1);
  EXPECT_EQ(back.VTS_PGCIT().GetSize(), 2048);
  TPGC_Table& pgc = back.VTS_PGCIT().GetPgc(0);
  EXPECT_EQ(pgc.GetProgramCount(), 2);
  EXPECT_EQ(pgc.GetCellCount(), 3);
  EXPECT_EQ(pgc.GetPreCommandCount(), 1);
  EXPECT_EQ(pgc.GetPostCommandCount(), 1);
  EXPECT_EQ(Of(pgc, 4, 4), B({0, 1, 0, 0x40}));
  EXPECT_EQ(back.VTS_PTT_SRPT().GetChapterProgramNumber(1), 2);
  EXPECT_EQ(back.VTS_TMAPT().GetEntryCount(0), 3);
  EXPECT_EQ(back.VTS_C_ADT().GetCellEntryCount(), 3);
  EXPECT_EQ(back.VTS_VOBU_ADMAP().GetVobuCount(), 6);
  EXPECT_TRUE(back.VTSM_PGCI_UT().IsEmpty());
  EXPECT_TRUE(back.VTSM_C_ADT().IsEmpty());

  EXPECT_THROW(back.LoadFromFile(dir.qpath() + "/missing.IFO"), EFOpenError);
  EXPECT_THROW(ifo.SaveToFile(dir.qpath() + "/no/such/folder/VTS_01_0.IFO"), EFCreateError);
}

TEST(IfoFile, BrokenFilesAreRefusedWithAMessage) {
  TIfo ifo;
  BuildSmallVts(ifo);
  const Bytes good(ifo.GetData(), ifo.GetData() + ifo.GetSize());
  auto load = [](const Bytes& b) {
    TMemoryStream m;
    m.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    TIfo r;
    const QString msg = MessageOf([&] { r.LoadFromStream(m); });
    // Nothing stays attached to a file that was refused.
    if (!msg.isEmpty()) {
      EXPECT_TRUE(r.VTS_PGCIT().IsEmpty() && r.VTS_PTT_SRPT().IsEmpty());
    }
    return msg;
  };
  EXPECT_EQ(load(good), "");

  // Cut after the chapter table: the chain table's sector is missing.
  Bytes cut(good.begin(), good.begin() + 2 * 2048);
  EXPECT_EQ(load(cut), "VTS_PGCIT: offset 4096 lies outside the 4096 bytes of IFO file");
  // Cut inside the chain table.
  Bytes inside(good.begin(), good.begin() + 2 * 2048 + 40);
  EXPECT_EQ(load(inside).left(9), "VTS_PGCIT");

  // Table pointers past the end of the file.
  Bytes far = good;
  far[0xD4] = 0x7F;
  EXPECT_EQ(load(far).left(9), "VTS_TMAPT");
  Bytes farCadt = good;
  farCadt[0xE3] = 0xFF;
  EXPECT_EQ(load(farCadt).left(9), "VTS_C_ADT");

  // A chain offset past the table, and counts that the bytes cannot hold.
  Bytes chain = good;
  chain[2 * 2048 + 12] = 0x40;
  EXPECT_FALSE(load(chain).isEmpty());
  Bytes maps = good;
  maps[3 * 2048 + 1] = 0xFF;  // map count
  EXPECT_FALSE(load(maps).isEmpty());
  Bytes admap = good;
  admap[5 * 2048 + 2] = 0x10;  // end address far beyond
  EXPECT_EQ(load(admap).left(14), "VTS_VOBU_ADMAP");

  // Every cut of the file is refused or read, never read out of bounds.
  for (std::size_t n = 2048; n < good.size(); n += 97) load(Bytes(good.begin(), good.begin() + n));
}

TEST(IfoFile, TitleSetSectorCount) {
  testsupport::TempDir dir;
  auto write = [&](const char* name, std::size_t size) {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, '\0');
  };
  write("VTS_03_1.VOB", 4096);
  write("VTS_03_2.VOB", 2048);
  write("VTS_03_4.VOB", 2048);  // after a gap: not counted
  write("VIDEO_TS.VOB", 8192);
  TIfo ifo;
  ifo.Resize(10240);
  ifo.SetTitleSetNumber(3);
  EXPECT_EQ(ifo.GetTitleSetSectorCount(dir.qpath()), 13);
  ifo.SetTitleSetNumber(0);
  EXPECT_EQ(ifo.GetTitleSetSectorCount(dir.qpath()), 4 + 10);
}

}  // namespace

namespace {

// Random damage to the headers and tables of real files: every load either
// succeeds or is refused with EIfoAssertion, and never touches memory outside
// the file (the sanitizers watch).
TEST(IfoFile, DamagedFilesNeverReadOutOfBounds) {
  TIfo vts;
  BuildSmallVts(vts);
  TVMG_PTT_SRPT_Table tt(nullptr);
  tt.Init(2);
  TMenu_Program_Chain_Table menu(nullptr);
  menu.Build({2, 1}, {{1, 1, 2}, {0, 0, 1}, {1, 2, 0}});
  TIfo vmg;
  vmg.BuildVmg(&tt, nullptr, nullptr, nullptr, &menu);
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  int refused = 0;
  for (const TIfo* src : {&vts, &vmg}) {
    const Bytes good(src->GetData(), src->GetData() + src->GetSize());
    for (int round = 0; round < 1500; ++round) {
      Bytes b = good;
      const int hits = 1 + static_cast<int>(next() % 4);
      for (int h = 0; h < hits; ++h) {
        // Mostly the MAT pointers and the table headers, where counts and offsets live.
        const std::size_t sector = next() % (b.size() / 2048);
        const std::size_t at = sector * 2048 + (next() % 4 == 0 ? next() % 2048 : next() % 64 + (sector ? 0 : 0xC0));
        b[at] = static_cast<std::uint8_t>(next());
      }
      TMemoryStream m;
      m.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
      TIfo r;
      try {
        r.LoadFromStream(m);
      } catch (const EIfoAssertion&) {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 100);  // the damage does reach the checks
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's runtime: the bytes its allocator has taken from the system.
extern "C" std::size_t __sanitizer_get_heap_size();
#endif
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs Body in a child process whose memory is bounded by Limit bytes and
// returns its exit code (or 128 + the signal). Under the address sanitizer an
// address-space limit would break its shadow memory, so there the child
// measures how far the sanitizer's heap grew instead.
int RunWithMemoryLimit(std::size_t Limit, const std::function<int()>& Body) {
  const pid_t child = fork();
  if (child == 0) {
    // Nothing may leave the child but its exit code: it is a copy of the test
    // program and would go on running the tests.
    auto run = [&] {
      try {
        return Body();
      } catch (...) {
        return 98;  // out of memory, or anything else thrown
      }
    };
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t before = __sanitizer_get_heap_size();
    const int code = run();
    _exit(__sanitizer_get_heap_size() - before > Limit ? 99 : code);
#else
    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = Limit + 512u * 1024 * 1024;  // the program itself and its libraries
    setrlimit(RLIMIT_AS, &lim);
    _exit(run());
#endif
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::uint32_t GetBE32At(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void SetBE32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A 64 MiB VMG whose menu table claims 65535 language units, all sharing one
// unit of 65535 search pointers to one chain: far more than the table's end
// address holds. It is refused before anything is made for those counts.
TEST(IfoFile, CountsBeyondATablesEndAreRefusedBeforeTheyCostMemory) {
  TVMG_PTT_SRPT_Table tt(nullptr);
  tt.Init(1);
  TMenu_Program_Chain_Table menu(nullptr);
  menu.Build({1}, {{1, 1, 1}});
  TIfo vmg;
  vmg.BuildVmg(&tt, nullptr, nullptr, nullptr, &menu);
  Bytes b(vmg.GetData(), vmg.GetData() + vmg.GetSize());
  const std::size_t table = std::size_t(GetBE32At(b, 0xC8)) * 2048;
  const std::size_t unit = table + GetBE32At(b, table + 12);
  const std::size_t chain = unit + GetBE32At(b, unit + 12);
  const Bytes entry(b.begin() + static_cast<std::ptrdiff_t>(table + 8), b.begin() + static_cast<std::ptrdiff_t>(table + 16));
  const Bytes header(b.begin() + static_cast<std::ptrdiff_t>(unit), b.begin() + static_cast<std::ptrdiff_t>(unit + 16));
  const Bytes pgc(b.begin() + static_cast<std::ptrdiff_t>(chain), b.end());
  b.resize(64u * 1024 * 1024, 0);
  // 65535 unit entries, then the one unit they all name with 65535 search
  // pointers, then the chain they all name; the stored end address stays small.
  constexpr std::uint32_t Many = 0xFFFF;
  const std::uint32_t newUnit = 8 + 8 * Many, newChain = 8 + 8 * Many;
  b[table] = b[table + 1] = 0xFF;
  for (std::uint32_t u = 0; u < Many; ++u) {
    std::copy(entry.begin(), entry.end(), b.begin() + static_cast<std::ptrdiff_t>(table + 8 + 8 * u));
    SetBE32At(b, table + 12 + 8 * u, newUnit);
  }
  const std::size_t at = table + newUnit;
  std::copy(header.begin(), header.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  b[at] = b[at + 1] = 0xFF;
  for (std::uint32_t j = 0; j < Many; ++j) {
    std::copy(header.begin() + 8, header.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 8 + 8 * j));
    SetBE32At(b, at + 12 + 8 * j, newChain);
  }
  std::copy(pgc.begin(), pgc.end(), b.begin() + static_cast<std::ptrdiff_t>(at + newChain));
  const int code = RunWithMemoryLimit(256u * 1024 * 1024, [&] {
    TMemoryStream m;
    m.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    TIfo r;
    const QString msg = MessageOf([&] { r.LoadFromStream(m); });
    return msg.isEmpty() ? 1 : msg.startsWith("VMGM_PGCI_UT") ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: accepted, 2: refused for another reason, 98: out of memory, 99: over the memory bound";
}

}  // namespace
