// What the command line asks for at start-up, and which forwarded items count.
#include "StartupCommandLine.h"

#include "CmdLine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& P) { return QString::fromStdString(P.string()); }

// Binary mode keeps line ends and byte order marks exactly as given.
void WriteBytes(const fs::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary);
  out << Bytes;
}

std::string Utf16(const std::u16string& Text, bool BigEndian) {
  std::string bytes;
  for (char16_t c : Text) {
    // Splits one code unit into its bytes: 'i' (0x0069) becomes 69 00 in little-endian order and
    // 00 69 in big-endian order. The zero bytes survive because the strings are built from
    // character lists, not from C strings.
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    bytes += BigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

// Gives each test a folder of its own with two files that exist and a folder named like a video.
class StartupRequest : public ::testing::Test {
protected:
  TempDir Tmp;
  fs::path Video = Tmp / "in.mkv";
  fs::path Other = Tmp / "other.avi";
  void SetUp() override {
    WriteBytes(Video, "v");
    WriteBytes(Other, "o");
    // Has a video's extension but is no file, so a check for mere existence would wrongly accept
    // it.
    fs::create_directory(Tmp / "folder.mkv");
  }
  // The temporary folder is passed as the base for relative names, so results do not depend on the
  // directory the tests run in.
  TStartupRequest Read(const QStringList& Args) { return ReadStartupRequest(TCmdLine(Args), Tmp.qpath()); }
};

}  // namespace

TEST_F(StartupRequest, SwitchesInEitherForm) {
  const struct {
    QStringList Args;
    QStringList Pending;
    bool Auto, Shutdown, Close;
  } rows[] = {
      {{"-file=" + Q(Video), "-auto=true"}, {Q(Video)}, true, false, false},
      {{"-file", Q(Video), "-auto", "TRUE", "-close"}, {Q(Video)}, true, false, true},
      {{"/auto=TRUE"}, {}, true, false, false},
      {{"-auto", "false", "-shutdown"}, {}, false, true, false},
      {{"-file", "in.mkv"}, {Q(Video)}, false, false, false},
      {{Q(Video), "missing.avi", Q(Tmp / "folder.mkv"), "other.avi"}, {Q(Video), Q(Other)}, false, false, false},
  };
  for (const auto& r : rows) {
    // Switch names work with '-' or '/', and values after '=' or as the next item. Bare items
    // count as files when they exist, and keep their order.
    const TStartupRequest got = Read(r.Args);
    EXPECT_EQ(got.PendingFiles, r.Pending) << r.Args.join(' ').toStdString();
    EXPECT_EQ(got.AutoStart, r.Auto) << r.Args.join(' ').toStdString();
    EXPECT_EQ(got.ShutDown, r.Shutdown);
    EXPECT_EQ(got.CloseOnTerminate, r.Close);
  }
}

TEST_F(StartupRequest, FileWinsOverAList) {
  WriteBytes(Tmp / "list.txt", Other.string() + "\n");
  // The list names the other file, so a merge of both sources would show as two entries.
  EXPECT_EQ(Read({"-file", Q(Video), "-fl", Q(Tmp / "list.txt")}).PendingFiles, QStringList{Q(Video)});
}

TEST_F(StartupRequest, ListFilesByTheirByteOrderMark) {
  // The empty line in the middle must not become an entry.
  const std::u16string lines = u"in.mkv\r\n\r\nother.avi\r\n";
  const struct {
    const char* Name;
    std::string Bytes;
  } rows[] = {
      {"utf8", "\xEF\xBB\xBFin.mkv\n\nother.avi\n"},
      {"utf16le", "\xFF\xFE" + Utf16(lines, false)},
      {"utf16be", "\xFE\xFF" + Utf16(lines, true)},
      {"plain", "in.mkv\nother.avi"},
  };
  for (const auto& r : rows) {
    // The "plain" row has no mark and no final line end; its last line must count all the same.
    WriteBytes(Tmp / r.Name, r.Bytes);
    EXPECT_EQ(Read({"-fl", r.Name}).PendingFiles, (QStringList{Q(Video), Q(Other)})) << r.Name;
  }
  EXPECT_TRUE(Read({"-fl", "missing.txt"}).PendingFiles.isEmpty());
  // A list above 1 MiB is ignored like an unreadable one.
  WriteBytes(Tmp / "big", "in.mkv\n" + std::string(MaxFileListBytes, 'a'));
  // The content is 7 bytes above the limit. Its first line names an existing file, so an empty
  // result shows that the list is dropped whole and not cut at the limit.
  EXPECT_TRUE(Read({"-fl", "big"}).PendingFiles.isEmpty());
}

TEST_F(StartupRequest, ForwardedItemsKeepOnlyFilesResolvedInTheSendersFolder) {
  TempDir elsewhere;
  // Relative names are the sender's; switches are dropped; a missing file too.
  const QStringList files =
      ForwardedPendingFiles({"-auto", "TRUE", "in.mkv", "-close", "missing.avi"}, Tmp.qpath());
  EXPECT_EQ(files, QStringList{Q(Video)});
  // The same name yields nothing when resolved in a folder that lacks the file.
  EXPECT_TRUE(ForwardedPendingFiles({"in.mkv"}, elsewhere.qpath()).isEmpty());
  EXPECT_EQ(ForwardedPendingFiles({"-file", "in.mkv"}, Tmp.qpath()), QStringList{Q(Video)});
}
