// Burns through the engine and the libburn backend into image files, driven as
// the burn dialog will drive them, and the images read back with real readers.

#include "../BurningEngineProbe.h"

#include "DvdReadCheck.h"
#include "DvdTestFolder.h"
#include "TestSupport.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Appended to the image path in VELMORA_HWE_PSEUDO. With this text the engine reports a blank
// DVD+R of 2295104 sectors and offers the speeds x16, x8 and x4, which the first test checks.
const char* const PseudoDvdPlusR = ";profile=0x1B;sectors=2295104;speeds=16,8,4";

// A DVD-Video folder from the program's own Build, made once and kept in the
// build folder (tests of this program run as separate processes).
fs::path BuiltDvd(const std::string& Name, const std::vector<std::string>& Sources) {
  // The path depends on Name alone. A folder already marked as done is returned whatever Sources
  // holds, so one Name must stand for one list of sources.
  const fs::path dir = fs::path(VELMORA_BINARY_DIR) / "burn-fixtures" / Name;
  fs::create_directories(dir.parent_path());
  // The lock file lies beside the folder, not in it, because remove_all below would otherwise
  // delete it while other processes wait on it. A process that waited here then finds .done and
  // skips the build.
  const int lock = ::open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  // The mark is written last and only after exit status 0. A build that was broken off leaves a
  // folder without it, and that folder is cleared and made again from the start.
  if (!fs::exists(dir / ".done")) {
    fs::remove_all(dir);
    std::string cmd = std::string(VELMORA_BUILD_DVD) + " --out " + ShellQuote(dir.string());
    for (const std::string& s : Sources) cmd += " " + ShellQuote(Fixture(s).string());
    std::string out;
    const int rc = RunCommand(cmd + " 2>&1", &out);
    // Non-fatal on purpose of the signature: a fatal assertion cannot stand in a function that
    // returns a value. The lock below is thus released after a failed build too, and without .done
    // the next caller tries again.
    EXPECT_EQ(rc, 0) << out;
    if (rc == 0) std::ofstream(dir / ".done") << "ok";
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return dir;
}

std::string ReadAll(const fs::path& p) {
  // A file that cannot be opened gives an empty string, not an error. Children relies on this for
  // processes that vanish while it looks at them.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Run(const std::string& Cmd) {
  // The exit status is dropped. A tool that fails shows up as output that lacks what the callers
  // search for.
  std::string out;
  RunCommand(Cmd, &out);
  return out;
}

// The engine over one pseudo writer, Z, writing Iso.
struct TBurner {
  // A pointer, because the probe must be made in the constructor's body, after both variables are
  // set. A plain member would be built before the body runs.
  std::unique_ptr<TEngineProbe> Probe;

  explicit TBurner(const fs::path& Iso, const std::string& Extra = PseudoDvdPlusR) {
    EnvGuard backend("VELMORA_HWE_BACKEND", "libburn");
    EnvGuard pseudo("VELMORA_HWE_PSEUDO", ("Z=" + Iso.string() + Extra).c_str());
    Probe = std::make_unique<TEngineProbe>();
  }
  TBurningEngine& Engine() { return *Probe->Engine; }

  // What the burn dialog does before it starts: the writer, its media, the speeds.
  void Select() {
    // A failed ASSERT in this method leaves only the method; the test that called it goes on.
    TEngineList writers;
    Engine().ListWriters(&writers);
    ASSERT_EQ(writers.size(), 1);
    EXPECT_EQ(writers[0].Object, 'Z');
    Engine().SetEnablePolling(true);
    Engine().SetWriter(0);
    // Either event ends the wait, so a drive reported as empty does not run into the timeout but
    // shows in the checks that follow.
    ASSERT_TRUE(Probe->WaitFor([&] { return Probe->Count(HWE_EVENT_MEDIA) + Probe->Count(HWE_EVENT_NO_MEDIA) > 0; }))
        << Probe->Describe();
  }
  void Start(const fs::path& Folder, const QString& Volume, int SpeedIndex = 0) {
    // SpeedIndex counts in the list as the engine fills it here. With the default writer, index 0
    // is x16.
    TEngineList speeds;
    Engine().FillWriteSpeeds(&speeds);
    Engine().SetWriteSpeed(&speeds, SpeedIndex);
    Engine().SetSendWebStats(true);
    Engine().SetDontAutoEject(false);
    Engine().SetPreferDVDRSao(true);
    // Cleared right before the start: the media events and logs from Select must not count as part
    // of the burn, and clearing after StartWriting could lose its first events.
    Probe->Events.clear();
    Probe->Logs.clear();
    Engine().StartWriting(QString::fromStdString(Folder.string()), Volume);
  }
  // True says that the end came in time, not that the burn succeeded. The failure cases expect
  // true as well and read the outcome from Completions.
  bool Burn(const fs::path& Folder, const QString& Volume, int SpeedIndex = 0) {
    Start(Folder, Volume, SpeedIndex);
    return Probe->WaitForEnd(120);
  }
};

// The events of a good burn: 0, maybe 1, 7 never decreasing to 65535, 8, 9/17.
void ExpectGoodBurnEvents(const TEngineProbe& P) {
  // Holds the event types in order with each run folded into one entry, so 0, 7, 7, 7, 8, 9
  // becomes 0, 7, 8, 9. The number of progress events may then vary from burn to burn.
  std::vector<int> types;
  int last = -1;
  for (const auto& e : P.Events) {
    EXPECT_TRUE(e.OnGuiThread);
    // Messages may come at any point. They are skipped before the folding, since one between two
    // progress events would split their run in two.
    if (e.Type == HWE_EVENT_MESSAGE) continue;
    if (types.empty() || types.back() != e.Type) types.push_back(e.Type);
    if (e.Type == HWE_EVENT_WRITING) {
      EXPECT_GE(e.Value, last);
      last = static_cast<int>(e.Value);
    }
  }
  // Without any progress event the value is still -1, so this fails for a burn that never reported
  // writing.
  EXPECT_EQ(last, 65535) << P.Describe();
  // Caching is accepted in second place only. Anywhere else it stays in the list and the
  // comparison below fails.
  if (types.size() > 1 && types[1] == HWE_EVENT_CACHING) types.erase(types.begin() + 1);
  EXPECT_EQ(types, (std::vector<int>{HWE_EVENT_WRITE_STARTED, HWE_EVENT_WRITING, HWE_EVENT_FINALIZING, HWE_EVENT_COMPLETED}))
      << P.Describe();
  // One completion exactly. A burn that fails with a code of its own reports two, as the table of
  // failures further down expects.
  EXPECT_EQ(P.Completions(), std::vector<std::intptr_t>{HWE_WRITE_SUCCESS}) << P.Describe();
  EXPECT_FALSE(P.HasLog(EVT_ERROR)) << P.Describe();
}

std::int64_t IsoVolumeBlocks(const std::string& Info) {
  std::smatch m;
  static const std::regex re(R"(Volume size is: (\d+))");
  // Without a match the result is -1, which CheckImage turns into -2048 bytes, a size no file can
  // have.
  return std::regex_search(Info, m, re) ? std::stoll(m[1]) : -1;
}

// Extents of the VIDEO_TS files as isoinfo lists them.
std::map<std::string, std::uint32_t> IsoExtents(const fs::path& Iso) {
  // Kept in a named variable because the regex iterators point into the string and must not
  // outlive it.
  const std::string listing = Run("isoinfo -l -i " + ShellQuote(Iso.string()));
  std::map<std::string, std::uint32_t> out;
  // Matches entries such as "[    300 00]  VTS_01_1.VOB;1". Group 1 is the start block, 300, and
  // group 2 the name without its version suffix, which becomes the key.
  static const std::regex re(R"(\[ *(\d+) 00\]  ((VIDEO_TS|VTS_\d\d_\d)\.(IFO|BUP|VOB));1)");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), re); it != std::sregex_iterator(); ++it)
    out[(*it)[2]] = static_cast<std::uint32_t>(std::stoul((*it)[1]));
  return out;
}

// libdvdread hands out the volume name with one byte per character, while the tests hold UTF-8.
// The byte 0xC9, for example, becomes 0xC3 0x89, and plain ASCII stays as it is.
std::string Latin1ToUtf8(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).toUtf8().toStdString();
}

// The image of Source's VIDEO_TS, read back.
void CheckImage(const fs::path& Iso, const fs::path& VideoTs, const std::string& Volume, size_t Titles) {
  ASSERT_TRUE(fs::is_regular_file(Iso));
  const std::uintmax_t size = fs::file_size(Iso);
  const std::string info = Run("isoinfo -d -i " + ShellQuote(Iso.string()));
  // The file must end exactly where the volume ends, in blocks of 2048 bytes. A tail left from an
  // older, larger image would make it longer.
  EXPECT_EQ(static_cast<std::int64_t>(size), IsoVolumeBlocks(info) * 2048) << info;
  // Other names are checked through the UDF volume name below, not in the ISO 9660 header.
  if (Volume == "MY_DVD") {
    EXPECT_NE(info.find("Volume id: MY_DVD"), std::string::npos) << info;
  }

  const DvdReadReport rd = ReadDvdWithLibdvdread(Iso);
  EXPECT_TRUE(rd.Ok()) << rd.Describe();
  EXPECT_EQ(rd.Titles.size(), Titles);
  const LsdvdResult ls = RunLsdvd(Iso);
  EXPECT_EQ(ls.ExitCode, 0) << ls.Output;
  EXPECT_EQ(ls.Tracks.size(), Titles) << ls.Output;

  dvd_reader_t* dvd = DVDOpen(Iso.c_str());
  ASSERT_NE(dvd, nullptr);
  char volid[33] = {};
  unsigned char setid[128] = {};
  ASSERT_GE(DVDUDFVolumeInfo(dvd, volid, sizeof volid, setid, sizeof setid), 0);
  EXPECT_EQ(Latin1ToUtf8(volid), Volume);

  // Every VIDEO_TS file where the navigation files say, and byte-equal.
  std::uint32_t s = 0;
  // The start block of VIDEO_TS.IFO, from which the sectors in the title table are counted.
  // UDFFindFile returns 0 for a file it does not find.
  const std::uint32_t vmg = UDFFindFile(dvd, "/VIDEO_TS/VIDEO_TS.IFO", &s);
  ASSERT_NE(vmg, 0u);
  ifo_handle_t* vmgi = ifoOpen(dvd, 0);
  ASSERT_NE(vmgi, nullptr);
  ASSERT_EQ(vmgi->tt_srpt->nr_of_srpts, Titles);
  for (int t = 0; t < vmgi->tt_srpt->nr_of_srpts; ++t) {
    const title_info_t& ti = vmgi->tt_srpt->title[t];
    char name[64];
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.IFO", ti.title_set_nr);
    const std::uint32_t ifo = UDFFindFile(dvd, name, &s);
    // With VIDEO_TS.IFO at block 500 and a title set sector of 40, this IFO has to start at block
    // 540. Files with the right bytes in the wrong places would fail here, as a player follows
    // these offsets and not the names.
    EXPECT_EQ(ifo, vmg + ti.title_set_sector) << name;
    ifo_handle_t* vtsi = ifoOpen(dvd, ti.title_set_nr);
    ASSERT_NE(vtsi, nullptr);
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_1.VOB", ti.title_set_nr);
    // The start of the title VOBs is counted from the IFO of their own title set, not from
    // VIDEO_TS.IFO.
    EXPECT_EQ(UDFFindFile(dvd, name, &s), ifo + vtsi->vtsi_mat->vtstt_vobs) << name;
    ifoClose(vtsi);
  }
  ifoClose(vmgi);

  const auto extents = IsoExtents(Iso);
  std::ifstream image(Iso, std::ios::binary);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(VideoTs)) {
    const std::string name = entry.path().filename().string();
    std::uint32_t bytes = 0;
    const std::uint32_t lba = UDFFindFile(dvd, ("/VIDEO_TS/" + name).c_str(), &bytes);
    ASSERT_NE(lba, 0u) << name;
    // A name missing from the ISO listing becomes 0, which can't equal the block just checked, so
    // it is reported as a difference. Calling at() alone would throw instead.
    EXPECT_EQ(extents.count(name) ? extents.at(name) : 0u, lba) << name << ": ISO 9660 and UDF disagree";
    const std::string want = ReadAll(entry.path());
    ASSERT_EQ(bytes, want.size()) << name;
    std::string got(bytes, '\0');
    // Reads the file as one unbroken run from its start block: block 300 is byte 614400. The cast
    // comes before the multiplication because 32 bits would overflow for offsets from 4 GB on.
    image.seekg(static_cast<std::streamoff>(lba) * 2048);
    image.read(got.data(), bytes);
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not the whole contents of
    // a VOB.
    EXPECT_TRUE(got == want) << name << " differs on the image";
    ++files;
  }
  // Two titles need at least 8 files: VIDEO_TS.IFO and VIDEO_TS.BUP, then three for each of the
  // two sets.
  EXPECT_GE(files, static_cast<int>(2 + 3 * Titles));  // IFO, BUP and a VOB for each set
  DVDClose(dvd);

  const std::string found = Run("isoinfo -f -i " + ShellQuote(Iso.string()));
  // The line break pins the folder's own entry. A slash in its place would mean a file inside, so
  // together the two checks ask for an AUDIO_TS that exists and is empty.
  EXPECT_NE(found.find("/AUDIO_TS\n"), std::string::npos) << found;
  EXPECT_EQ(found.find("/AUDIO_TS/"), std::string::npos) << found;
}

std::int64_t PrintSize(const fs::path& Folder, const std::string& Volume) {
  // Asks genisoimage for the image's size in 2048-byte blocks without making it. The figure can be
  // compared with a burn only while these options give the same layout as the burn's own. Output
  // that is no number counts as 0.
  const std::string out = Run("genisoimage -quiet -input-charset utf-8 -dvd-video -udf -f -V " + ShellQuote(Volume) +
                              " -print-size " + ShellQuote(Folder.string()) + " 2>/dev/null");
  return std::atoll(out.c_str());
}

// Child processes of this one (a genisoimage left running would be one).
std::vector<std::string> Children() {
  std::vector<std::string> out;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The process may have ended since the folder was listed; the text is then empty and the entry
    // is skipped below.
    const std::string stat = ReadAll(e.path() / "stat");
    // A line looks like "1234 (name) S 99 ...", and the name may itself hold spaces and brackets.
    // Parsing therefore starts after the last closing bracket, where state and parent follow.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    // A zombie has already ended and only waits to be collected, so it does not count as left
    // running.
    if (ppid == me && state != "Z") out.push_back(stat.substr(0, close + 1));
  }
  return out;
}

// A small folder with a big file beside VIDEO_TS, burned whole: slow enough at
// 1x for a burn to be caught while it writes.
fs::path BigFolder(const fs::path& Root, std::size_t Bytes) {
  WriteTestDvd(Root, TestDvd{});
  fs::create_directories(Root / "AUDIO_TS");
  fs::create_directories(Root / "ORIGINAL");
  std::string data(Bytes, '\0');
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  std::ofstream(Root / "ORIGINAL" / "film.bin", std::ios::binary) << data;
  return Root;
}

}  // namespace

TEST(BurnToFile, OneAndTwoTitleBuildsAsTheDialogDrivesThem) {
  const fs::path one = BuiltDvd("one", {"audioshort05_176p25.mp4"});
  const fs::path two = BuiltDvd("two", {"audioshort05_176p25.mp4", "audioshort02_176p25.mp4"});
  for (const auto& [folder, titles] : {std::pair{one, size_t{1}}, std::pair{two, size_t{2}}}) {
    SCOPED_TRACE(folder.string());
    TempDir tmp;
    const fs::path iso = tmp / "out.iso";
    // An older, larger image in the target: its tail must not remain.
    std::ofstream(iso, std::ios::binary) << std::string(48 << 20, 'X');
    TBurner b(iso);
    b.Select();
    EXPECT_TRUE(b.Engine().MediaReady());
    QString name;
    MediaProfileName(b.Engine().GetMediaType(), name);
    EXPECT_EQ(name, "DVD+R");
    EXPECT_EQ(b.Engine().EmptyMediaSize(), 2295104);
    TEngineList speeds;
    b.Engine().FillWriteSpeeds(&speeds);
    // The list runs from fast to slow, and each value is 1385 times its factor: 16 x 1385 = 22160.
    EXPECT_EQ(speeds, (TEngineList{{"x16", 22160}, {"x8", 11080}, {"x4", 5540}}));
    ASSERT_TRUE(b.Burn(folder, "MY_DVD")) << b.Probe->Describe();
    ExpectGoodBurnEvents(*b.Probe);
    // Ties the image to the size genisoimage itself foretells for this folder and name, so neither
    // missing nor extra blocks pass.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(iso)), PrintSize(folder, "MY_DVD") * 2048);
    CheckImage(iso, folder / "VIDEO_TS", "MY_DVD", titles);
  }
}

TEST(BurnToFile, FoldersThatGoThroughATemporaryFolderOfLinks) {
  struct Row {
    const char* Name;
    bool FromVideoTs;
    QString Volume;
  };
  const Row rows[] = {
      {"the VIDEO_TS folder itself", true, "MY_DVD"},
      {"a folder without AUDIO_TS", false, "MY_DVD"},
      {"an accented name", false, QString::fromUtf8("\xC3\x89t\xC3\xA9 \xC3\xA0 Paris")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TempDir tmp;
    TestDvd dvd;
    dvd.Titles = {TestDvdTitle{}, TestDvdTitle{}};
    const fs::path videoTs = WriteTestDvd(tmp / "disc", dvd);
    const fs::path iso = tmp / "out.iso";
    TBurner b(iso);
    b.Select();
    ASSERT_TRUE(b.Burn(r.FromVideoTs ? videoTs : tmp / "disc", r.Volume)) << b.Probe->Describe();
    ExpectGoodBurnEvents(*b.Probe);
    // Compared with the same VIDEO_TS whichever folder was handed to the burn, because the image
    // must come out alike for both.
    CheckImage(iso, videoTs, r.Volume.toStdString(), 2);
    EXPECT_FALSE(fs::exists(tmp / "disc" / "AUDIO_TS"));  // the source is left as it was
  }
}

TEST(BurnToFile, EachFailureEndsWithItsCodeThen16) {
  struct Row {
    const char* Name;
    // Runs after Select and before the burn, so the writer and its media are already accepted and
    // the damage is met by the burn itself.
    std::function<void(const fs::path& Disc)> Spoil;
    int Code;
    std::string Extra = PseudoDvdPlusR;
  };
  const Row rows[] = {
      {"no VIDEO_TS", [](const fs::path& d) { fs::remove_all(d / "VIDEO_TS"); }, HWE_WRITE_NO_FILES},
      {"a BUP missing", [](const fs::path& d) { fs::remove(d / "VIDEO_TS" / "VTS_01_0.BUP"); }, HWE_WRITE_IFO_BUP_MISSING},
      {"an IFO without its mark",
       [](const fs::path& d) { std::ofstream(d / "VIDEO_TS" / "VTS_01_0.IFO", std::ios::binary) << std::string(4096, 'x'); },
       HWE_WRITE_IFO_INVALID},
      {"a FIFO as the VOB",
       [](const fs::path& d) {
         // Opening a FIFO for reading normally blocks until someone writes to it. The case thus
         // also shows that the burn ends with a code and does not hang.
         fs::remove(d / "VIDEO_TS" / "VTS_01_1.VOB");
         ASSERT_EQ(::mkfifo((d / "VIDEO_TS" / "VTS_01_1.VOB").c_str(), 0600), 0);
       },
       HWE_WRITE_NO_ACCESS},
      {"a capacity below the image", [](const fs::path&) {}, HWE_WRITE_TOO_BIG, ";profile=0x1B;sectors=100"},
      {"the target's folder removed", [](const fs::path& d) { fs::remove_all(d.parent_path() / "target"); },
       HWE_WRITE_DEVICE_INIT_FAILED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TempDir tmp;
    WriteTestDvd(tmp / "disc", TestDvd{});
    fs::create_directories(tmp / "target");
    // The target has a folder of its own so that the last row can remove it and leave the disc
    // folder whole.
    const fs::path iso = tmp / "target" / "out.iso";
    std::ofstream(iso) << "OLD IMAGE";
    TBurner b(iso, r.Extra);
    b.Select();
    r.Spoil(tmp / "disc");
    ASSERT_TRUE(b.Burn(tmp / "disc", "MY_DVD")) << b.Probe->Describe();
    // The order matters: first the code that names the cause, then the general failure that closes
    // the burn.
    EXPECT_EQ(b.Probe->Completions(), (std::vector<std::intptr_t>{r.Code, HWE_WRITE_FAILED})) << b.Probe->Describe();
    EXPECT_EQ(b.Probe->Events.back().Type, HWE_EVENT_COMPLETED);
    EXPECT_TRUE(b.Probe->HasLog(EVT_ERROR)) << b.Probe->Describe();
    // In the row that removes the target's folder the old image is gone with it, so there is
    // nothing to compare.
    if (fs::exists(iso)) {
      EXPECT_EQ(ReadAll(iso), "OLD IMAGE");  // nothing was written
    }
  }
}

TEST(BurnToFile, AnAbortWhileWritingEndsWith16AndTheNextBurnSucceeds) {
  TempDir tmp;
  const fs::path disc = BigFolder(tmp / "disc", 6 << 20);
  const fs::path iso = tmp / "out.iso";
  TBurner b(iso, ";profile=0x1B;sectors=2295104;speeds=1");
  b.Select();
  b.Start(disc, "MY_DVD");  // at 1x: about 5 s for the image
  // An early end also stops the wait, so a burn that breaks off is reported by the next line at
  // once and not after a full minute.
  ASSERT_TRUE(b.Probe->WaitFor([&] { return b.Probe->Count(HWE_EVENT_WRITING) > 0 || b.Probe->Ended(); }, 60));
  ASSERT_FALSE(b.Probe->Ended()) << "the burn ended before it could be aborted: " << b.Probe->Describe();
  EXPECT_EQ(b.Engine().AbortWrite(), 1);
  ASSERT_TRUE(b.Probe->WaitForEnd(60));
  // An abort has no cause code of its own: the general failure comes alone, unlike in the table of
  // failures above.
  EXPECT_EQ(b.Probe->Completions(), std::vector<std::intptr_t>{HWE_WRITE_FAILED}) << b.Probe->Describe();
  EXPECT_TRUE(b.Probe->HasLog(EVT_ERROR));
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(Children().empty()) << Children().front();

  Hwe_SetWriteSpeed(b.Engine().FHandle, 0);  // as fast as the file takes it
  b.Probe->Events.clear();
  b.Probe->Logs.clear();
  // Called directly because Start would pick the speed from the list again, and this writer lists
  // nothing but 1x.
  b.Engine().StartWriting(QString::fromStdString(disc.string()), "MY_DVD");
  ASSERT_TRUE(b.Probe->WaitForEnd(120));
  ExpectGoodBurnEvents(*b.Probe);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(iso)), PrintSize(disc, "MY_DVD") * 2048);
}

TEST(BurnToFile, FreeingTheLibraryDuringABurnReturnsInTimeWithNoCallbackAfter) {
  TempDir tmp;
  const fs::path disc = BigFolder(tmp / "disc", 6 << 20);
  EnvGuard backend("VELMORA_HWE_BACKEND", "libburn");
  EnvGuard pseudo("VELMORA_HWE_PSEUDO", ("Z=" + (tmp / "out.iso").string() + ";speeds=1").c_str());
  struct Counter {
    // Atomic because the callback is registered with the library directly and may run on another
    // thread than the test, which polls these counts.
    std::atomic<int> Calls{0};
    std::atomic<int> Writing{0};
  } counter;
  HWE_HANDLE h = nullptr;
  ASSERT_EQ(Hwe_Init(nullptr, nullptr, &h), 0);
  Hwe_RegisterCallback(
      h,
      [](void*, int Type, std::intptr_t, void* User) {
        auto* c = static_cast<Counter*>(User);
        ++c->Calls;
        if (Type == HWE_EVENT_WRITING) ++c->Writing;
      },
      &counter);
  ASSERT_EQ(Hwe_SetWriter(h, 0), 1);
  {
    float f[4];
    int r[4];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The speeds become known only once the medium has been read, so the test polls for up to 10
    // seconds until the single speed of this writer appears.
    while (Hwe_GetMediaWriteSpeeds(h, f, 4) != 1 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Hwe_GetWriteSpeeds(h, r, 4), 1);
    Hwe_SetWriteSpeed(h, r[0]);
  }
  ASSERT_EQ(Hwe_StartWriting(h, disc.c_str(), "MY_DVD"), HWE_WRITE_INIT_OK);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Hwe_Free must meet a burn that is really writing; called earlier, it would test little more
  // than the start.
  while (counter.Writing == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(counter.Writing.load(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Hwe_Free(h), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(31));
  // Taken after Hwe_Free has returned. Any call during the 300 ms that follow would raise the
  // count and fail the test.
  const int after = counter.Calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(counter.Calls.load(), after);
  EXPECT_TRUE(Children().empty()) << Children().front();
}

TEST(BurnToFile, AFileThatCannotGrowEndsWith16AndLibburnsMessage) {
  TempDir tmp;
  // The big file alone is 1 MB, four times the limit set below, so the image cannot fit.
  const fs::path disc = BigFolder(tmp / "disc", 1 << 20);
  const fs::path iso = tmp / "out.iso";
  std::string out;
  // 256 KB at most per file; ignored, the limit makes writes fail instead of
  // ending the program.
  const int rc = RunCommand("bash -c " +
                                ShellQuote("ulimit -f 256; trap '' XFSZ; exec " + std::string(VELMORA_BURN) + " --writer " +
                                           ShellQuote(iso.string()) + " --volume MY_DVD " + ShellQuote(disc.string())) +
                                " 2>&1",
                            &out);
  // exec replaces bash with the burn program, so this is the program's own exit status.
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("event 9 16"), std::string::npos) << out;
  EXPECT_EQ(out.find("event 9 17"), std::string::npos) << out;
  // libburn's own account of the failed write, besides ours.
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
}
