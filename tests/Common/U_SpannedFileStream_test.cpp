#include "U_SpannedFileStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::TempDir;

namespace {

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(TWFileStream, CreateWriteSeekReadWithStrangeNames) {
  TempDir tmp;
  // Names Linux allows and Windows did not: wildcards, colons, spaces, non-ASCII.
  for (const char* n : {"a*b?.vob", "c:d e.ifo", "Überfilm ñ 日本.bup"}) {
    const auto path = tmp / n;
    {
      TWFileStream s(Q(path), fmCreate);
      EXPECT_EQ(s.Write("0123456789", 10), 10);
      EXPECT_EQ(s.Position(), 10);
      EXPECT_EQ(s.Seek(2, TSeekOrigin::soBeginning), 2);
      EXPECT_EQ(s.Write("AB", 2), 2);
      EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 9);
      EXPECT_EQ(s.Seek(-3, TSeekOrigin::soCurrent), 6);
      char buf[16] = {};
      EXPECT_EQ(s.Read(buf, 16), 4);  // a short read says how much came
      EXPECT_EQ(std::string(buf, 4), "6789");
      EXPECT_EQ(s.Read(buf, 16), 0);
      EXPECT_EQ(s.Size(), 10);
      // A seek before the start is refused and reported, the position stays.
      EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), -1);
      EXPECT_EQ(s.Position(), 10);
    }
    EXPECT_EQ(ReadAll(path), "01AB456789") << n;
    TWFileStream r(Q(path), fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(r.Size(), 10);
    EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading only
    EXPECT_NE(r.LastError(), 0);
  }
}

TEST(TWFileStream, CreateEmptiesAnExistingFileAndSetSizeCutsAndExtends) {
  TempDir tmp;
  const auto path = tmp / "x.bin";
  std::ofstream(path) << "old contents";
  TWFileStream s(Q(path), fmCreate);
  EXPECT_EQ(s.Size(), 0);
  ASSERT_EQ(s.Write("abcdef", 6), 6);
  EXPECT_TRUE(s.SetSize(3));
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(s.Position(), 3);
  // Beyond 4 GiB: the sizes and positions are 64-bit (a sparse file costs no space).
  const std::int64_t big = (std::int64_t{5} << 30) + 7;
  ASSERT_TRUE(s.SetSize(big));
  EXPECT_EQ(s.Size(), big);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), big - 1);
  EXPECT_FALSE(s.SetSize(-1));
  EXPECT_TRUE(s.Close());
  EXPECT_TRUE(s.Close());
  char c;
  EXPECT_EQ(s.Read(&c, 1), -1);  // closed: nothing moves
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soBeginning), -1);
}

TEST(TWFileStream, ErrorsNameTheFile) {
  TempDir tmp;
  const QString missing = Q(tmp / "no such: file*.vob");
  try {
    TWFileStream s(missing, fmOpenReadWrite);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + missing);
  }
  const QString inMissingFolder = Q(tmp / "missing dir" / "VTS_01_0.IFO");
  try {
    TWFileStream s(inMissingFolder, fmCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + inMissingFolder);
  }
  // A folder is no file, an access part of 3 is no mode, and an empty name is no name.
  EXPECT_THROW(TWFileStream(tmp.qpath(), fmOpenRead), EFOpenError);
  std::ofstream(tmp / "f") << "x";
  EXPECT_THROW(TWFileStream(Q(tmp / "f"), 3), EFOpenError);
  EXPECT_THROW(TWFileStream(QString(), fmOpenRead), EFOpenError);
  EXPECT_THROW(TWFileStream(QString(), fmCreate), EFCreateError);
  EXPECT_THROW(TWFileStream(Q(tmp / "f"), fmOpenRead, 0644), EStreamError);
}

TEST(TWFileStream, WriteToAFullDeviceReportsNothingWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TWFileStream s(QStringLiteral("/dev/full"), fmOpenWrite);
  EXPECT_EQ(s.Write("abc", 3), 0);
  EXPECT_EQ(s.LastError(), ENOSPC);
  EXPECT_FALSE(s.LastErrorText().isEmpty());
}

// A file-size limit makes the kernel accept only part of a write, as a filling
// disk does; the stream must report exactly the part that landed. Run in a child
// process so the limit touches nothing else.
[[noreturn]] void WriteUnderSizeLimit(const QString& name) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = 1000;
  setrlimit(RLIMIT_FSIZE, &lim);
  TWFileStream s(name, fmCreate);
  std::vector<char> data(4096, 'v');
  const std::int64_t n = s.Write(data.data(), 4096);
  const bool ok = n == 1000 && s.LastError() == EFBIG && s.Size() == 1000 && s.Position() == 1000;
  std::_Exit(ok ? 0 : 1);
}

TEST(TWFileStreamDeathTest, ShortWriteIsReportedAsAShortCount) {
  TempDir tmp;
  EXPECT_EXIT(WriteUnderSizeLimit(Q(tmp / "limited.vob")), ::testing::ExitedWithCode(0), "");
}

// A FIFO where a file is expected must never make the stream wait for another
// program. Run in a child with an alarm, so that a wait fails the test instead
// of hanging it.
[[noreturn]] void UseFifoWithoutWaiting(const QString& name) {
  ::alarm(30);
  bool ok = true;
  {
    TWFileStream r(name, fmOpenRead);  // no writer: the open returns at once
    char c;
    ok = ok && r.Read(&c, 1) == 0;
  }
  try {
    TWFileStream w(name, fmOpenWrite);  // no reader: refused
    ok = false;
  } catch (const EFOpenError&) {
  }
  {
    TWFileStream rw(name, fmCreate);  // nobody drains it: the write comes back short
    std::vector<char> data(1 << 20, 'f');
    const std::int64_t n = rw.Write(data.data(), static_cast<std::int64_t>(data.size()));
    ok = ok && n >= 0 && n < static_cast<std::int64_t>(data.size()) && rw.LastError() == EAGAIN;
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(TWFileStreamDeathTest, AFifoIsUsedWithoutWaiting) {
  TempDir tmp;
  const auto fifo = tmp / "VTS_01_1.VOB";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(UseFifoWithoutWaiting(Q(fifo)), ::testing::ExitedWithCode(0), "");
}
