/*
 * Treats a list of file parts as one large file: it finds the parts on disk, reads across them,
 * writes with a cap per part, then cuts or deletes the result. The tests use real files in
 * temporary folders, so what a stream reports can be held against what the disk holds. A read
 * starts with FindParts or AddFile, then OpenReadStream, which compares the parts with their
 * recorded sizes and throws on a difference. A write starts with AddFile or SetupVobOutput, then
 * OpenWriteStream, and leaves the real lengths in FileSize. An open stream shows in CurrentStream
 * until it is destroyed.
 */
#include "U_FileCluster.h"

#include "TestSupport.h"

#include <QMetaObject>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A file that cannot be opened reads as an empty string, so a comparison of two missing files
// would pass; the fixture test therefore asserts that its whole file is not empty.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Opening truncates, so a second call on the same path replaces the content and can change the
// length. The folder must exist, and a failed write is not reported here.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The generator's sequence is fixed by the standard, so one seed gives the same bytes on each run.
// A longer request only extends a shorter one: Bytes(301, 2) is Bytes(300, 2) plus one byte.
// Different seeds let a comparison notice swapped parts.
std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Strips the folder and its slash from each part name, in cluster order. A name outside the folder
// stays whole, so it cannot pass for an expected short name.
std::vector<std::string> PartNames(const TFileCluster& c, const fs::path& dir) {
  std::vector<std::string> names;
  for (int i = 0; i < c.Count(); ++i) {
    const QString n = c.Items(i)->FileName();
    names.push_back(n.startsWith(Q(dir) + "/") ? n.mid(Q(dir).size() + 1).toStdString() : n.toStdString());
  }
  return names;
}

// Offsets must tile the sizes of source parts exactly.
void ExpectTiledBySize(const TFileCluster& c) {
  std::int64_t offset = 0;
  for (int i = 0; i < c.Count(); ++i) {
    const TFileAtom& p = *c.Items(i);
    // With parts of 137 and 174 bytes the offsets must be 0 and 137 and the total 311. Capacity
    // equals size because a source part has no room to grow; spare capacity would open a gap
    // before the next part.
    EXPECT_EQ(p.Cluster_offset(), offset) << p.FileName().toStdString();
    EXPECT_EQ(p.Capacity(), p.FileSize());
    offset += p.FileSize();
  }
  EXPECT_EQ(c.GetTotalSize(), offset);
}

// One folder layout and the parts expected from it, in reading order. Besides the slash for a
// folder, a trailing "|" in a file name makes a FIFO; both marks are stripped before the entry is
// created.
struct DiscoveryRow {
  const char* what;
  std::vector<std::string> files;  // made in the folder; a trailing "/" makes a folder
  std::string chosen;
  std::vector<std::string> expected;
};

}  // namespace

// Pins which neighbours count as further parts. From "film.9.avi" the number goes on to 10 and 11
// although they are wider, while "film.avi.01" is no substitute for "film.avi.001". The letter
// case of an extension may differ between parts, but the stem may not.
TEST(TFileCluster, FindPartsOverRealFolders) {
  const DiscoveryRow rows[] = {
      {"name.NNN parts up to the first gap",
       {"film.avi", "film.avi.001", "film.avi.002", "film.avi.004"},
       "film.avi",
       {"film.avi", "film.avi.001", "film.avi.002"}},
      {"stem.NNN.ext counts on from the chosen number, never back",
       {"film.001.avi", "film.002.avi", "film.003.avi"},
       "film.002.avi",
       {"film.002.avi", "film.003.avi"}},
      {"the digit count is a least width", {"film.9.avi", "film.10.avi", "film.11.avi"}, "film.9.avi",
       {"film.9.avi", "film.10.avi", "film.11.avi"}},
      {"name.NNN wins over stem.NNN.ext", {"a.001.avi", "a.001.avi.001", "a.002.avi"}, "a.001.avi",
       {"a.001.avi", "a.001.avi.001"}},
      {"VOB set stops at a gap", {"VTS_02_1.VOB", "VTS_02_2.VOB", "VTS_02_4.VOB"}, "VTS_02_1.VOB",
       {"VTS_02_1.VOB", "VTS_02_2.VOB"}},
      {"VOB set from a later part", {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_4.VOB"},
       "VTS_01_3.VOB", {"VTS_01_3.VOB", "VTS_01_4.VOB"}},
      {"VIDEO_TS.VOB stands alone", {"VIDEO_TS.VOB", "VIDEO_TS.IFO", "VIDEO_TS.VOB.001"}, "VIDEO_TS.VOB",
       {"VIDEO_TS.VOB"}},
      {"a menu VOB stands alone", {"VTS_02_0.VOB", "VTS_02_1.VOB"}, "VTS_02_0.VOB", {"VTS_02_0.VOB"}},
      {"VOB extensions in any case", {"VTS_03_1.Vob", "VTS_03_2.vob", "VTS_03_3.VOB"}, "VTS_03_1.Vob",
       {"VTS_03_1.Vob", "VTS_03_2.vob", "VTS_03_3.VOB"}},
      {"numbered extensions in any case", {"clip.01.mpg", "clip.02.MPG", "clip.03.Mpg"}, "clip.01.mpg",
       {"clip.01.mpg", "clip.02.MPG", "clip.03.Mpg"}},
      {"the stem matches exactly", {"VTS_04_1.VOB", "vts_04_2.VOB", "film.avi", "FILM.avi.001"}, "VTS_04_1.VOB",
       {"VTS_04_1.VOB"}},
      {"the stem matches exactly (numbered)", {"film.avi", "FILM.avi.001"}, "film.avi", {"film.avi"}},
      {"numeric suffixes match exactly", {"film.avi", "film.avi.01", "film.avi.0001"}, "film.avi", {"film.avi"}},
      {"a folder is no part", {"film.avi", "film.avi.001/", "VTS_05_1.VOB", "VTS_05_2.VOB/"}, "film.avi",
       {"film.avi"}},
      {"a folder is no VOB part", {"VTS_05_1.VOB", "VTS_05_2.VOB/"}, "VTS_05_1.VOB", {"VTS_05_1.VOB"}},
      {"a FIFO is no part", {"film.avi", "film.avi.001|"}, "film.avi", {"film.avi"}},
      {"a FIFO is no VOB part", {"VTS_06_1.VOB", "VTS_06_2.vob|"}, "VTS_06_1.VOB", {"VTS_06_1.VOB"}},
      {"digits are ASCII digits", {"film.\xc4\xb1.avi", "film.1.avi", "film.2.avi"}, "film.\xc4\xb1.avi",
       {"film.\xc4\xb1.avi"}},
      {"wildcard characters are plain characters", {"a*b?.avi", "a*b?.avi.001", "aXbY.avi.002"}, "a*b?.avi",
       {"a*b?.avi", "a*b?.avi.001"}},
      {"a chosen file without parts", {"movie.mkv"}, "movie.mkv", {"movie.mkv"}},
  };
  for (const DiscoveryRow& row : rows) {
    // A fresh folder for each row keeps the files of one row from being found as parts of another.
    TempDir tmp;
    // Rises with each regular file, giving sizes 137, 174, 211 and so on. Unequal sizes make the
    // tiling check notice an offset computed from the wrong part; equal ones would hide that.
    unsigned seed = 1;
    for (const std::string& f : row.files) {
      if (f.back() == '/')
        fs::create_directory(tmp / f.substr(0, f.size() - 1));
      else if (f.back() == '|')
        ASSERT_EQ(::mkfifo((tmp / f.substr(0, f.size() - 1)).c_str(), 0600), 0);
      else
        WriteFile(tmp / f, Bytes(100 + 37 * seed, seed)), ++seed;
    }
    TFileCluster c;
    c.FindParts(Q(tmp / row.chosen));
    // The comparison includes the order, since it decides how the bytes are joined.
    EXPECT_EQ(PartNames(c, tmp.path()), row.expected) << row.what;
    ExpectTiledBySize(c);
    EXPECT_EQ(c.Path(), Q(tmp.path()) + "/");
  }
}

// The media fixture cut in three with split(1) reads back as the uncut file.
TEST(TFileCluster, TheCutFixtureReadsAsTheWholeFile) {
  TFileCluster c;
  c.FindParts(Q(testsupport::Fixture("parts/film.avi")));
  ASSERT_EQ(c.Count(), 3);
  const std::string whole = ReadAll(testsupport::Fixture("whole_of_parts.avi"));
  ASSERT_FALSE(whole.empty());
  auto s = c.OpenReadStream();
  ASSERT_EQ(s->Size(), static_cast<std::int64_t>(whole.size()));
  std::string back;
  std::string buf(32768, '\0');  // the demuxer's custom I/O reads in 32 KiB
  // The loop ends on 0 and on -1 alike, so a read error shows up as missing bytes in the
  // comparison below. Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary
  // content.
  for (std::int64_t n; (n = s->Read(buf.data(), 32768)) > 0;) back.append(buf, 0, static_cast<std::size_t>(n));
  EXPECT_TRUE(back == whole);
}

// The parts hold 5000, 1, 0 and 7777 bytes, 12778 in all, so the boundaries lie at 5000 and 5001,
// with the empty part between the one-byte part and the last.
TEST(TFileCluster, SourcePartsReadAsOneStream) {
  TempDir tmp;
  const std::string a = Bytes(5000, 1), b = Bytes(1, 2), c = Bytes(7777, 3);
  WriteFile(tmp / "film.avi", a);
  WriteFile(tmp / "film.avi.001", b);
  WriteFile(tmp / "film.avi.002", "");  // an empty part is skipped over
  WriteFile(tmp / "film.avi.003", c);
  const std::string whole = a + b + c;
  TFileCluster cluster;
  cluster.FindParts(Q(tmp / "film.avi"));
  ASSERT_EQ(cluster.Count(), 4);
  auto s = cluster.OpenReadStream();
  EXPECT_EQ(cluster.CurrentStream(), s.get());
  EXPECT_EQ(s->Size(), static_cast<std::int64_t>(whole.size()));

  // Odd chunk sizes that end inside, at and across part boundaries.
  std::string got;
  // The reads end at 1, 4999, 5000, 5001, 5004, 9004 and 11051. The third takes the last byte of
  // part 1, the fourth all of part 2, and the fifth has to step over the empty part. The last asks
  // for 10000 and gets the 1727 that remain.
  const int chunks[] = {1, 4998, 1, 1, 3, 4000, 2047, 10000};
  for (int n : chunks) {
    std::string buf(static_cast<std::size_t>(n), '\0');
    const std::int64_t r = s->Read(buf.data(), n);
    ASSERT_GE(r, 0);
    got += buf.substr(0, static_cast<std::size_t>(r));
  }
  EXPECT_EQ(got, whole);
  char x;
  EXPECT_EQ(s->Read(&x, 1), 0);  // the end, not an error

  // Seeks: from the end, back across parts, refused before 0, past the end.
  std::string buf(300, '\0');
  EXPECT_EQ(s->Seek(-300, TSeekOrigin::soEnd), static_cast<std::int64_t>(whole.size()) - 300);
  EXPECT_EQ(s->Read(buf.data(), 300), 300);
  EXPECT_EQ(buf, whole.substr(whole.size() - 300));
  EXPECT_EQ(s->Seek(4900, TSeekOrigin::soBeginning), 4900);
  // One read over three parts that hold data: 100 bytes from the first, 1 from the second and 199
  // from the last.
  EXPECT_EQ(s->Read(buf.data(), 300), 300);
  EXPECT_EQ(buf, whole.substr(4900, 300));
  // One byte more than the position of 5200 would land before 0. The refused seek returns -1 and
  // leaves the position alone, so the caller can read on from where it was.
  EXPECT_EQ(s->Seek(-5201, TSeekOrigin::soCurrent), -1);
  EXPECT_EQ(s->Position(), 5200);
  EXPECT_EQ(s->Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(s->Seek(0, TSeekOrigin::soEnd), s->Size());
  EXPECT_EQ(s->Read(buf.data(), 300), 0);
  // A position past the end is accepted, and reading there gives 0 just as it does at the end
  // itself.
  EXPECT_EQ(s->Seek(10, TSeekOrigin::soEnd), s->Size() + 10);
  EXPECT_EQ(s->Read(buf.data(), 300), 0);

  // Read-only means read-only.
  EXPECT_EQ(s->Write("abc", 3), 0);
  EXPECT_FALSE(s->SetSize(10));
  EXPECT_EQ(ReadAll(tmp / "film.avi"), a);

  // Destroying the stream detaches it from the cluster and from each part; a pointer left in
  // either would dangle.
  s.reset();
  EXPECT_EQ(cluster.CurrentStream(), nullptr);
  for (int i = 0; i < cluster.Count(); ++i) EXPECT_EQ(cluster.Items(i)->Stream(), nullptr);
}

// A part list read back from a project file: the stored offsets are outside
// input and must not decide where bytes come from.
TEST(TFileCluster, StoredPartsWithBadOffsetsStillReadAsTheConcatenation) {
  TempDir tmp;
  const std::string a = Bytes(700, 1), b = Bytes(900, 2);
  WriteFile(tmp / "m.avi", a);
  WriteFile(tmp / "m.avi.001", b);
  TFileCluster c;
  // One offset is negative, and the other would overflow a signed 64-bit value once the part's 900
  // bytes were added, so any sum built on the stored values would go wrong.
  const std::pair<const char*, std::int64_t> stored[] = {{"m.avi", -12345}, {"m.avi.001", INT64_MAX - 10}};
  for (const auto& [name, offset] : stored) {
    TFileAtom* p = c.Add();
    p->SetFileName(Q(tmp / name));
    // The recorded size has to match the disk, or OpenReadStream would refuse the part before the
    // offsets mattered.
    p->SetFileSize(static_cast<std::int64_t>(fs::file_size(tmp / name)));
    p->SetCluster_offset(offset);
  }
  auto s = c.OpenReadStream();
  std::string back(1600, '\0');
  EXPECT_EQ(s->Read(back.data(), 1600), 1600);
  EXPECT_EQ(back, a + b);
  // Opening has rewritten the offsets from the sizes: part 2 starts at 700, where part 1 ends.
  EXPECT_EQ(c.Items(1)->Cluster_offset(), 700);
}

TEST(TFileCluster, APartThatShrinksUnderAReaderIsAnErrorNotTheEnd) {
  TempDir tmp;
  WriteFile(tmp / "v.avi", Bytes(1000, 1));
  WriteFile(tmp / "v.avi.001", Bytes(1000, 2));
  TFileCluster cluster;
  cluster.FindParts(Q(tmp / "v.avi"));
  auto s = cluster.OpenReadStream();
  // The cut comes after OpenReadStream has compared the sizes, so the stream still counts on 2000
  // bytes and finds out only while reading.
  fs::resize_file(tmp / "v.avi.001", 0);
  std::string buf(100, '\0');
  EXPECT_EQ(s->Seek(950, TSeekOrigin::soBeginning), 950);
  EXPECT_EQ(s->Read(buf.data(), 100), 50);  // what was there arrives
  EXPECT_EQ(s->Read(buf.data(), 100), -1);  // then the error, not 0
  // The position stands at 950 + 50, just behind the last byte delivered; the failed read has not
  // moved it.
  EXPECT_EQ(s->Position(), 1000);
}

TEST(TFileCluster, ChangeDetectionNamesTheFirstChangedPart) {
  TempDir tmp;
  WriteFile(tmp / "f.001.mpg", Bytes(300, 1));
  WriteFile(tmp / "f.002.mpg", Bytes(300, 2));
  WriteFile(tmp / "f.003.mpg", Bytes(300, 3));
  WriteFile(tmp / "f.004.mpg", "");
  TFileCluster cluster;
  cluster.FindParts(Q(tmp / "f.001.mpg"));
  ASSERT_EQ(cluster.Count(), 4);
  // Starts non-empty so that the check below proves that an unchanged cluster clears the name.
  QString name = "x";
  EXPECT_TRUE(cluster.FilesUnchanged(name));
  EXPECT_TRUE(name.isEmpty());

  // Parts 2 and 3 grow; part 2 is named.
  WriteFile(tmp / "f.002.mpg", Bytes(301, 2));
  // Part 3 loses the byte that part 2 gained, so the total stays at 900. Comparing totals would
  // miss this change; the parts have to be compared one by one.
  WriteFile(tmp / "f.003.mpg", Bytes(299, 3));
  EXPECT_FALSE(cluster.FilesUnchanged(name));
  EXPECT_EQ(name, Q(tmp / "f.002.mpg"));
  try {
    auto s = cluster.OpenReadStream();
    ADD_FAILURE() << "a changed part must refuse the read stream";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "File \"" + Q(tmp / "f.002.mpg") + "\" missing or modified");
  }
  // Part 1 is intact and comes before the changed part, so a refusal must not leave it open.
  for (int i = 0; i < cluster.Count(); ++i) EXPECT_EQ(cluster.Items(i)->Stream(), nullptr) << i;
  EXPECT_EQ(cluster.CurrentStream(), nullptr);

  // A vanished empty part is a change too.
  WriteFile(tmp / "f.002.mpg", Bytes(300, 2));
  WriteFile(tmp / "f.003.mpg", Bytes(300, 3));
  // With the old lengths back the cluster is unchanged again, which shows that the failed checks
  // did not overwrite the recorded sizes.
  EXPECT_TRUE(cluster.FilesUnchanged(name));
  // The recorded size is 0, which a careless lookup could also yield for a missing file, so a size
  // comparison alone is not enough to notice the loss.
  fs::remove(tmp / "f.004.mpg");
  EXPECT_FALSE(cluster.FilesUnchanged(name));
  EXPECT_EQ(name, Q(tmp / "f.004.mpg"));
  EXPECT_THROW(cluster.OpenReadStream(), EStreamError);

  // A part replaced by a FIFO is a change, and is never opened (which would
  // block until some writer came).
  ASSERT_EQ(::mkfifo((tmp / "f.004.mpg").c_str(), 0600), 0);
  EXPECT_FALSE(cluster.FilesUnchanged(name));
  EXPECT_THROW(cluster.OpenReadStream(), EStreamError);

  // Without parts there is nothing that could differ, so the answer is true.
  TFileCluster empty;
  EXPECT_TRUE(empty.FilesUnchanged(name));
}

TEST(TFileCluster, SetupVobOutputLaysOutNineCappedParts) {
  TFileCluster c;
  c.SetPath("/media/dvd/VIDEO_TS");
  EXPECT_EQ(c.Path(), "/media/dvd/VIDEO_TS/");
  ASSERT_TRUE(c.SetupVobOutput(3));
  ASSERT_EQ(c.Count(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(c.Items(i)->FileName(), QString("/media/dvd/VIDEO_TS/VTS_03_%1.VOB").arg(i + 1));
    // Widening i first keeps the product in 64 bits: from the fourth part on, at 3221127168, it no
    // longer fits an int.
    EXPECT_EQ(c.Items(i)->Cluster_offset(), std::int64_t{i} * 1073709056);
    EXPECT_EQ(c.Items(i)->Capacity(), 1073709056);
    EXPECT_EQ(c.Items(i)->FileSize(), 0);
  }
  ASSERT_TRUE(c.SetupVobOutput(12));
  // The ninth entry belongs to set 12, so the second call has replaced the nine parts of set 3
  // instead of adding to them.
  EXPECT_EQ(c.Items(8)->FileName(), "/media/dvd/VIDEO_TS/VTS_12_9.VOB");
  // Numbers that give no DVD-Video name are refused.
  EXPECT_FALSE(c.SetupVobOutput(0));
  // A refused number also empties the list, so parts from an earlier successful call cannot be
  // written to by mistake.
  EXPECT_EQ(c.Count(), 0);
  EXPECT_FALSE(c.SetupVobOutput(100));

  TFileCluster unset;
  unset.AddFile("/x/y/VTS_01_1.VOB", -1);
  EXPECT_EQ(unset.Path(), "/x/y/");
  // With no path set, Path is taken from the first part's folder, and an empty string brings that
  // fallback back.
  unset.SetPath("");
  EXPECT_EQ(unset.Path(), "/x/y/");
}

// Small caps stand for the DVD cap: the split depends only on logical positions.
TEST(TFileCluster, WriteStreamSplitsByPositionWithOddWriteSizes) {
  TempDir tmp;
  // 10240 bytes for each part, 30720 for all three. The data is 500 bytes longer, so the last
  // write has to come back short.
  constexpr std::int64_t cap = 5 * 2048;
  TFileCluster c;
  for (const char* n : {"out/p1.vob", "out/p2.vob", "out/p3.vob"}) c.AddFile(Q(tmp / n), cap);
  // AddFile only records names; the folder is made when the write stream opens.
  ASSERT_FALSE(fs::exists(tmp / "out"));
  const std::string data = Bytes(3 * cap + 500, 7);

  auto s = c.OpenWriteStream();
  EXPECT_TRUE(fs::exists(tmp / "out/p1.vob"));  // part 1 exists from the start
  EXPECT_EQ(s->Position(), 0);
  std::size_t done = 0;
  // The running total goes 1, 8, 2055, 5056, 10240, 12288, 21288, 21289, 25289. The fifth write
  // fills part 1 exactly, and part 2 must not exist yet; the seventh crosses from part 2 into part
  // 3. The last asks for 7000 and gets the 5431 bytes left under the cap.
  const std::int64_t sizes[] = {1, 7, 2047, 3001, 5184, 2048, 9000, 1, 4000, 7000};
  for (std::int64_t n : sizes) {
    const std::int64_t w = s->Write(data.data() + done, n);
    done += static_cast<std::size_t>(w);
    // A part appears only once the data has reached it.
    for (int k = 1; k < 3; ++k)
      EXPECT_EQ(fs::exists(tmp / ("out/p" + std::to_string(k + 1) + ".vob")),
                static_cast<std::int64_t>(done) > k * cap)
          << "after " << done << " bytes, part " << k + 1;
    if (w < n) {
      // Only the end of the last part stops a write here.
      EXPECT_EQ(static_cast<std::int64_t>(done), 3 * cap);
      EXPECT_TRUE(s->FailedFileName().isEmpty());
      break;
    }
  }
  EXPECT_EQ(static_cast<std::int64_t>(done), 3 * cap);
  // A full set takes nothing more and answers 0, without growing the last part beyond its cap.
  EXPECT_EQ(s->Write(data.data(), 10), 0);
  EXPECT_EQ(s->Size(), 3 * cap);
  s.reset();

  EXPECT_EQ(ReadAll(tmp / "out/p1.vob") + ReadAll(tmp / "out/p2.vob") + ReadAll(tmp / "out/p3.vob"),
            data.substr(0, done));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Items(i)->FileSize(), cap);
  EXPECT_EQ(c.GetTotalSize(), 3 * cap);

  // The written parts read back as one stream.
  TFileCluster r;
  // With -1 no cap is given and the part takes its size from the file on disk, which is what
  // OpenReadStream compares against.
  for (const char* n : {"out/p1.vob", "out/p2.vob", "out/p3.vob"}) r.AddFile(Q(tmp / n), -1);
  auto rs = r.OpenReadStream();
  std::string back(done, '\0');
  EXPECT_EQ(rs->Read(back.data(), static_cast<std::int64_t>(done)), static_cast<std::int64_t>(done));
  EXPECT_EQ(back, data.substr(0, done));
}

// Two parts of 4096 bytes end at 8192. Asking for 8193 returns false, yet the parts are still
// extended to 8192, so after a failure the caller must look at Size and not assume that nothing
// changed.
TEST(TFileCluster, SetSizeSaysWhetherThePartsReachTheSize) {
  struct Row {
    std::int64_t Asked;
    bool Ok;
    std::int64_t Size;
  };
  for (const Row& r : {Row{0, true, 0}, Row{5000, true, 5000}, Row{8192, true, 8192}, Row{8193, false, 8192},
                       Row{20000, false, 8192}}) {
    SCOPED_TRACE(r.Asked);
    TempDir tmp;
    TFileCluster c;
    for (const char* n : {"a.vob", "b.vob"}) c.AddFile(Q(tmp / n), 4096);
    auto s = c.OpenWriteStream();
    EXPECT_EQ(s->SetSize(r.Asked), r.Ok);
    EXPECT_EQ(s->Size(), r.Size);
    EXPECT_EQ(c.Items(0)->FileSize() + c.Items(1)->FileSize(), r.Size);
  }
}

TEST(TFileCluster, WriteStreamAppendsAndSetSizeCutsTheParts) {
  TempDir tmp;
  constexpr std::int64_t cap = 4096;
  TFileCluster c;
  for (const char* n : {"a.vob", "b.vob", "c.vob"}) c.AddFile(Q(tmp / n), cap);
  const std::string data = Bytes(9000, 9);
  {
    auto s = c.OpenWriteStream();
    // A part filled to the last byte does not bring the next one into being; that takes one more
    // byte.
    EXPECT_EQ(s->Write(data.data(), 4096), 4096);  // exactly fills part 1
    EXPECT_FALSE(fs::exists(tmp / "b.vob"));
  }
  {
    auto s = c.OpenWriteStream();  // a new stream goes on at the end
    EXPECT_EQ(s->Position(), 4096);
    // Goes from 4096 to 9000: part 2 takes 4096 bytes and part 3 the remaining 808.
    EXPECT_EQ(s->Write(data.data() + 4096, 4904), 4904);
    EXPECT_EQ(c.Items(2)->FileSize(), 9000 - 2 * 4096);

    // Cuts across parts: 4096 bytes stay in part 1 and 904 in part 2, and part 3 is emptied but
    // remains on disk. The position, 9000 before, is drawn back to the new end.
    EXPECT_TRUE(s->SetSize(5000));
    EXPECT_EQ(s->Size(), 5000);
    EXPECT_EQ(s->Position(), 5000);
    EXPECT_FALSE(s->SetSize(-1));
    // The writer closes the parts itself to learn whether the system took them.
    EXPECT_TRUE(s->Close());
    // The parts are detached by Close, while the stream object itself still exists.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Items(i)->Stream(), nullptr);
  }
  EXPECT_EQ(fs::file_size(tmp / "a.vob"), 4096u);
  EXPECT_EQ(fs::file_size(tmp / "b.vob"), 904u);
  EXPECT_EQ(fs::file_size(tmp / "c.vob"), 0u);
  EXPECT_EQ(c.Items(0)->FileSize(), 4096);
  EXPECT_EQ(c.Items(1)->FileSize(), 904);
  EXPECT_EQ(c.Items(2)->FileSize(), 0);
  EXPECT_EQ(ReadAll(tmp / "a.vob") + ReadAll(tmp / "b.vob"), data.substr(0, 5000));

  // DeleteFiles zeroes every size and reports the part that was not there.
  fs::remove(tmp / "c.vob");
  // The missing part makes the result false but does not stop the work: the files of the other two
  // are gone as well.
  EXPECT_FALSE(c.DeleteFiles());
  EXPECT_EQ(c.GetTotalSize(), 0);
  EXPECT_FALSE(fs::exists(tmp / "a.vob"));
  EXPECT_FALSE(fs::exists(tmp / "b.vob"));
}

// One sparse-file run over the real boundary between VTS_01_1.VOB and
// VTS_01_2.VOB (sparse, so it costs a few kilobytes of disk).
TEST(TFileCluster, WriteAcrossTheRealVobPartBoundary) {
  TempDir tmp;
  TFileCluster c;
  c.SetPath(Q(tmp / "VIDEO_TS"));
  ASSERT_TRUE(c.SetupVobOutput(1));
  c.DeleteFiles();
  const std::string data = Bytes(4096, 11);
  {
    auto s = c.OpenWriteStream();
    // Seeking past the end leaves a hole that the file system need not store. The 4096 bytes then
    // split into 1024 for part 1 and 3072 for part 2.
    ASSERT_EQ(s->Seek(VobPartCapacity - 1024, TSeekOrigin::soBeginning), VobPartCapacity - 1024);
    EXPECT_EQ(s->Write(data.data(), 4096), 4096);
    EXPECT_EQ(s->Position(), VobPartCapacity + 3072);
  }
  EXPECT_EQ(fs::file_size(tmp / "VIDEO_TS/VTS_01_1.VOB"), 1073709056u);
  EXPECT_EQ(fs::file_size(tmp / "VIDEO_TS/VTS_01_2.VOB"), 3072u);
  EXPECT_FALSE(fs::exists(tmp / "VIDEO_TS/VTS_01_3.VOB"));
  EXPECT_EQ(c.Items(0)->FileSize(), 1073709056);
  EXPECT_EQ(c.Items(1)->FileSize(), 3072);
  EXPECT_EQ(c.GetTotalSize(), VobPartCapacity + 3072);

  TFileCluster r;
  r.FindParts(Q(tmp / "VIDEO_TS/VTS_01_1.VOB"));
  ASSERT_EQ(r.Count(), 2);
  auto rs = r.OpenReadStream();
  EXPECT_EQ(rs->Size(), VobPartCapacity + 3072);
  std::string back(4096, '\0');
  // The end is at capacity + 3072, so going back 4096 lands on capacity - 1024, where the write
  // began. The read crosses the same boundary.
  ASSERT_EQ(rs->Seek(-4096, TSeekOrigin::soEnd), VobPartCapacity - 1024);
  EXPECT_EQ(rs->Read(back.data(), 4096), 4096);
  EXPECT_EQ(back, data);
}

// The two failures differ in form. A later part that cannot be created ends the write with a short
// count and is named by FailedFileName; the first part is created on opening, so its failure is an
// exception.
TEST(TFileCluster, APartThatCannotBeCreatedStopsTheWrite) {
  TempDir tmp;
  TFileCluster c;
  c.AddFile(Q(tmp / "p1.vob"), 4096);
  c.AddFile(Q(tmp / "p2.vob"), 4096);
  fs::create_directory(tmp / "p2.vob");  // in the way of part 2
  const std::string data = Bytes(6000, 5);
  {
    auto s = c.OpenWriteStream();
    // Of the 6000 bytes, 4096 fill part 1; the rest needs part 2, whose name is taken by a folder.
    EXPECT_EQ(s->Write(data.data(), 6000), 4096);
    EXPECT_EQ(s->FailedFileName(), Q(tmp / "p2.vob"));
    EXPECT_FALSE(s->FailedReason().isEmpty());
    EXPECT_EQ(s->Position(), 4096);
    EXPECT_EQ(s->Write(data.data(), 10), 0);  // never a write through a missing file
  }
  EXPECT_EQ(c.Items(0)->FileSize(), 4096);
  EXPECT_EQ(c.Items(1)->FileSize(), 0);
  EXPECT_EQ(ReadAll(tmp / "p1.vob"), data.substr(0, 4096));

  // Without part 1 there is no write stream at all.
  TFileCluster d;
  d.AddFile(Q(tmp / "p2.vob"), 4096);
  try {
    auto s = d.OpenWriteStream();
    ADD_FAILURE() << "part 1 cannot be created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + Q(tmp / "p2.vob"));
  }
  EXPECT_EQ(d.CurrentStream(), nullptr);
}

namespace {

// A file-size limit makes the kernel take only part of a write, as a filling
// disk does. Run in a child process so the limit touches nothing else; the child
// says what it saw on stderr and exits 0 only when every check held.
[[noreturn]] void WriteVobSetUnderSizeLimit(const QString& folder) {
  // By default this signal ends the process when a write passes the limit; when it is ignored, the
  // write fails with an error the stream can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  // Below the cap of 4096, so the limit strikes in the middle of part 1 and not at a boundary
  // between parts.
  lim.rlim_cur = lim.rlim_max = 3000;
  setrlimit(RLIMIT_FSIZE, &lim);
  TFileCluster c;
  c.AddFile(folder + "/VTS_01_1.VOB", 4096);
  c.AddFile(folder + "/VTS_01_2.VOB", 4096);
  const std::string data = Bytes(10000, 3);
  auto s = c.OpenWriteStream();
  const std::int64_t first = s->Write(data.data(), 2000);
  // Starts at 2000, so only 1000 of the 8000 bytes fit under the limit.
  const std::int64_t second = s->Write(data.data() + 2000, 8000);
  const QString failed = s->FailedFileName();
  const std::int64_t third = s->Write(data.data(), 100);
  const std::int64_t pos = s->Position();
  s.reset();
  const std::int64_t real = static_cast<std::int64_t>(fs::file_size((folder + "/VTS_01_1.VOB").toStdString()));
  // Part 2 must not exist: going on there while part 1 is short of its cap would leave a gap in
  // the joined data.
  bool ok = first == 2000 && second == 1000 && third == 0 && pos == 3000 && real == 3000 &&
            c.Items(0)->FileSize() == 3000 && c.Items(1)->FileSize() == 0 &&
            c.GetTotalSize() == 3000 && failed == folder + "/VTS_01_1.VOB" &&
            !fs::exists((folder + "/VTS_01_2.VOB").toStdString());
  // Growing an open part past the limit is refused: the recorded size stays the real one.
  TFileAtom& part = *c.Items(0);
  // On an open part SetFileSize changes the file itself. Growing to 4000 passes the limit, so the
  // size stays at 3000 and LastError is set; cutting to 1000 works and shows on disk at once.
  ok = ok && part.OpenForWrite();
  part.SetFileSize(4000);
  ok = ok && part.FileSize() == 3000 && !part.LastError().isEmpty() && part.Capacity() == 4096;
  part.SetFileSize(1000);
  ok = ok && part.FileSize() == 1000 &&
       fs::file_size((folder + "/VTS_01_1.VOB").toStdString()) == 1000u;
  part.CloseStream();
  std::fprintf(stderr, "writes %lld %lld %lld pos %lld real %lld recorded %lld\n", static_cast<long long>(first),
               static_cast<long long>(second), static_cast<long long>(third), static_cast<long long>(pos),
               static_cast<long long>(real), static_cast<long long>(c.GetTotalSize()));
  // Leaves at once, without static destructors or exit handlers. The line above is still seen
  // because stderr is not buffered.
  std::_Exit(ok ? 0 : 1);
}

}  // namespace

TEST(TFileClusterDeathTest, AFullDiskGivesAShortCountAndTheRealSize) {
  TempDir tmp;
  // The empty pattern matches any output, so the exit code alone decides.
  EXPECT_EXIT(WriteVobSetUnderSizeLimit(tmp.qpath()), ::testing::ExitedWithCode(0), "");
}

TEST(TFileCluster, PartsCopyAndPublishTheirStoredFields) {
  TFileCluster a;
  TFileAtom* p = a.Add();
  p->SetFileName("/s/film.avi");
  p->SetCluster_offset(0);
  p->SetFileSize(1234);  // raises the capacity with it
  EXPECT_EQ(p->Capacity(), 1234);
  // A smaller size leaves the capacity where it was, so the part keeps its room and the parts
  // behind it need not move.
  p->SetFileSize(1000);
  EXPECT_EQ(p->Capacity(), 1234);
  a.AddFile("/s/film.avi.001", 5000);
  // The next part starts after the capacity of the one before, 1234, and not after its present
  // size of 1000.
  EXPECT_EQ(a.Items(1)->Cluster_offset(), 1234);

  TFileCluster b;
  b.Assign(a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Items(0)->FileName(), "/s/film.avi");
  EXPECT_EQ(b.Items(0)->FileSize(), 1000);
  EXPECT_EQ(b.Items(0)->Capacity(), 1234);
  EXPECT_EQ(b.Items(1)->Capacity(), 5000);

  // The project file walks exactly these properties, in this order.
  const QMetaObject* mo = p->metaObject();
  QStringList names;
  // Starting at propertyOffset leaves out what is inherited, such as objectName.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) names << mo->property(i).name();
  EXPECT_EQ(names, QStringList({"FileName", "FileSize", "Cluster_offset"}));
  EXPECT_EQ(p->property("FileSize").toLongLong(), 1000);
}

// A stream that owns its cluster frees it, also when it cannot be made (the
// sanitizer build reports a leak or a double free otherwise).
TEST(TFileCluster, AStreamThatOwnsItsClusterFreesIt) {
  TempDir tmp;
  WriteFile(tmp / "o.avi", Bytes(10, 1));
  auto* good = new TFileCluster;
  good->AddFile(Q(tmp / "o.avi"), -1);
  // Passing true hands the cluster to the stream, so resetting the stream frees both, and the raw
  // pointer must not be used afterwards.
  good->OpenReadStream(true).reset();
  auto* bad = new TFileCluster;
  bad->AddFile(Q(tmp / "o.avi"), -1);
  // Records 11 bytes for a file of 10, so opening throws. The caller gets no stream to destroy, so
  // the failed call has to free the cluster itself.
  bad->Items(0)->SetFileSize(11);
  EXPECT_THROW(bad->OpenReadStream(true), EStreamError);
  auto* out = new TFileCluster;
  out->AddFile(Q(tmp / "missing/dir/x.vob"), 4096);
  out->OpenWriteStream(true).reset();
  EXPECT_TRUE(fs::exists(tmp / "missing/dir/x.vob"));  // part 1 and its folders are made
  fs::create_directory(tmp / "in_the_way.vob");
  auto* blocked = new TFileCluster;
  blocked->AddFile(Q(tmp / "in_the_way.vob"), 4096);
  EXPECT_THROW(blocked->OpenWriteStream(true), EFCreateError);
}
