/*
 * Answers the burner's questions from plain values: what a disc can take, which speeds to list,
 * how far a write has come, how a text fits its buffer. Profile numbers link the disc rules, with
 * one table for names and a shorter one for the kinds and their capacities. Two larger entry
 * points also look at the file system: one turns a settings text into pseudo writers and collects
 * the reasons for entries it drops, the other checks a DVD-Video folder and stops at the first
 * failure with a code and a message.
 */
#include "hwe/HweRules.h"

#include "hwe/quarn_hwe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace hwe {

// The keys are decimal while the functions below write profiles in hex: 17 is 0x11, 27 is 0x1B and
// 43 is 0x2B.
std::string ProfileName(int Profile) {
  static const std::pair<int, const char*> Names[] = {
      {1, "HDD"},
      {2, "Removable HDD"},
      {3, "MO Erasable"},
      {4, "Optical WORM"},
      {5, "AS-MO"},
      {8, "CD-ROM"},
      {9, "CD-R"},
      {10, "CD-RW"},
      {16, "DVD-ROM"},
      {17, "DVD-R"},
      {18, "DVD-RAM"},
      {19, "DVD-RW"},
      {20, "DVD-RW Sequential"},
      {21, "Dual Layer DVD-R Sequential"},
      {22, "Dual Layer DVD-R Jump recording"},
      {26, "DVD+RW"},
      {27, "DVD+R"},
      {32, "DD CD-ROM"},
      {33, "DD CD-R"},
      {34, "DD CD-RW"},
      {42, "Dual Layer DVD+RW"},
      {43, "Dual Layer DVD+R"},
      {64, "BD-ROM"},
      {65, "BD-R"},
      {66, "BD-RE"},
      {128, "HD-BURN CD-ROM"},
      {129, "HD-BURN CD-R"},
      {130, "HD-BURN CD-RW"},
  };
  for (const auto& [p, name] : Names)
    if (p == Profile) return name;
  return {};
}

// The row order is also the order of the names in both media lists, so moving a row changes the
// text callers get.
const std::vector<TDvdKind>& WritableDvdKinds() {
  // DVD-RW Sequential (0x14) is the same disc as DVD-RW and DVD-RAM has a
  // capacity of its own; neither is offered as a kind to buy.
  static const std::vector<TDvdKind> Kinds = {
      {0x11, SingleLayerSectors},  {0x13, SingleLayerSectors},  {0x1B, SingleLayerSectors},
      {0x1A, SingleLayerSectors},  {0x15, DvdMinusRDlSectors}, {0x2B, DvdPlusRDlSectors},
  };
  return Kinds;
}

namespace {
// Counts 2048 bytes per sector, and an exact fit is enough. A single-layer disc holds 2295104 *
// 2048 = 4700372992 bytes, so 5000000000 leaves the two dual-layer kinds and 8545000000 leaves
// Dual Layer DVD+R alone. If nothing fits, the text is empty.
std::string JoinKinds(std::int64_t Bytes) {
  std::string out;
  for (const TDvdKind& k : WritableDvdKinds()) {
    if (Bytes > k.Sectors * 2048) continue;
    if (!out.empty()) out += ", ";
    out += ProfileName(k.Profile);
  }
  return out;
}
}  // namespace

std::string SuitableMediaList(std::int64_t Bytes) { return JoinKinds(std::max<std::int64_t>(Bytes, 0)); }
// Zero bytes fit on each kind, so this names the whole table.
std::string SupportedMediaList() { return JoinKinds(0); }

// These take new data over old without blanking. DVD-RW Sequential (0x14) is not among them, so
// for a written one the Erasable flag decides in the two functions below.
bool IsOverwritableProfile(int Profile) {
  switch (Profile) {
    case 0x12:  // DVD-RAM
    case 0x13:  // DVD-RW restricted overwrite
    case 0x1A:  // DVD+RW
    case 0x2A:  // DVD+RW DL
    case 0x43:  // BD-RE
    case 0xFFFF:  // a file
      return true;
    default:
      return false;
  }
}

// A full 0x14 disc that is erasable gives true, a full 0x13 gives false because it is simply
// overwritten. False does not mean writable: a full DVD-R also gives false, and MediaStatusFor
// reports it as closed.
bool NeedsBlanking(TDiscState State, int Profile, bool Erasable) {
  return (State == TDiscState::Full || State == TDiscState::Appendable) && !IsOverwritableProfile(Profile) && Erasable;
}

// Empty means no disc in the drive, Blank a disc without data. Appendable is judged like Full: a
// DVD-R with room left that is not erasable still counts as closed.
int MediaStatusFor(TDiscState State, int Profile, bool Erasable) {
  switch (State) {
    case TDiscState::Blank:
      return HWE_MEDIA_BLANK;
    case TDiscState::Appendable:
    case TDiscState::Full:
      if (IsOverwritableProfile(Profile) || Erasable) return HWE_MEDIA_WRITABLE;
      return HWE_MEDIA_CLOSED;
    case TDiscState::Empty:
      return HWE_MEDIA_NONE;
    case TDiscState::Unready:
    case TDiscState::Unsuitable:
      break;
  }
  return HWE_MEDIA_NOT_READY;
}

namespace {
std::vector<TSpeed> SortSpeeds(std::vector<TSpeed> v) {
  // std::unique drops only neighbouring duplicates, so the sort has to come first. It also makes
  // the cut to MaxSpeeds drop the slowest entries.
  std::sort(v.begin(), v.end(), [](const TSpeed& a, const TSpeed& b) { return a.Raw > b.Raw; });
  v.erase(std::unique(v.begin(), v.end(), [](const TSpeed& a, const TSpeed& b) { return a.Raw == b.Raw; }), v.end());
  if (v.size() > static_cast<size_t>(MaxSpeeds)) v.resize(MaxSpeeds);
  return v;
}
}  // namespace

// The factor is the raw speed over 1385, so 5540 becomes 4.0.
std::vector<TSpeed> SpeedsFromRaw(const std::vector<int>& Raw) {
  std::vector<TSpeed> v;
  for (int r : Raw)
    if (r > 0) v.push_back({static_cast<float>(r) / DvdSpeedUnit, r});
  return SortSpeeds(std::move(v));
}

std::vector<TSpeed> SpeedsFromFactors(const std::vector<float>& Factors) {
  std::vector<TSpeed> v;
  for (float f : Factors) {
    // Written as !(f > 0) so that NaN is dropped too. The upper limit keeps the raw value small
    // enough for an int: 1000 * 1385 = 1385000, while 2.4 becomes 3324.
    if (!(f > 0) || f > 1000) continue;
    v.push_back({f, static_cast<int>(std::lround(f * DvdSpeedUnit))});
  }
  return SortSpeeds(std::move(v));
}

std::string MessagePrefix(const std::string& Severity) {
  if (Severity == "FATAL" || Severity == "ABORT") return "Critical error: ";
  if (Severity == "FAILURE" || Severity == "SORRY" || Severity == "MISHAP") return "Error: ";
  if (Severity == "WARNING" || Severity == "HINT") return "Warning: ";
  if (Severity == "NOTE" || Severity == "UPDATE") return "Info: ";
  return {};
}

int ScaleProgress(std::int64_t Done, std::int64_t Total) {
  // Catches a zero Total before the division below, and an unknown or negative amount shows as no
  // progress.
  if (Total <= 0 || Done <= 0) return 0;
  if (Done >= Total) return 65535;
  // Multiplies first, since Done / Total alone would round down to 0. Half done gives 32767. The
  // product fits 64 bits up to a Done of about 140 trillion.
  return static_cast<int>(Done * 65535 / Total);
}

namespace {
// Length of the valid UTF-8 sequence at S[i] and its code point; 0 when invalid.
int DecodeUtf8(const std::string& S, size_t i, char32_t& Cp) {
  const auto b0 = static_cast<unsigned char>(S[i]);
  int len = 0;
  if (b0 < 0x80) {
    Cp = b0;
    return 1;
  }
  // The high bits of the first byte give the length and the low bits start the code point. For C3
  // A9 that is length 2 and 3, then (3 << 6) | 0x29 = 0xE9. A stray continuation byte matches no
  // pattern and is invalid.
  if ((b0 & 0xE0) == 0xC0) len = 2, Cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 3, Cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) len = 4, Cp = b0 & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes would be read.
  if (i + len > S.size()) return 0;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(S[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    Cp = (Cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed per length, indexed by len. It refuses overlong forms: C0 80
  // decodes to 0, below the 0x80 a two-byte sequence must reach. Surrogates and values above
  // 0x10FFFF are refused as well.
  static constexpr char32_t Min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Cp < Min[len] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::string CleanVolumeName(const std::string& Name) {
  std::string out;
  for (size_t i = 0; i < Name.size();) {
    char32_t cp = 0;
    const int len = DecodeUtf8(Name, i, cp);
    // Skips a single byte, not a whole supposed sequence, so a valid character right after a
    // broken one is kept.
    if (len == 0) {
      ++i;
      continue;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (!control) {
      // Stops at the first character that does not fit instead of trying later ones, so the result
      // has no gap at its end. After 31 ASCII letters a two-byte character ends the name at 31
      // bytes.
      if (out.size() + len > 32) break;
      out.append(Name, i, len);
    }
    i += len;
  }
  return out;
}

int CopyText(const std::string& Text, char* Buffer, int Size) {
  if (!Buffer || Size <= 0) return 0;
  // One byte of Size is kept for the closing NUL, so a Size of 1 gives an empty text.
  size_t n = std::min(Text.size(), static_cast<size_t>(Size - 1));
  // Text[n] is the first byte left out; if it continues a character, the cut lies inside it and
  // moves back to its start. The bytes 61 C3 A9 with Size 3 start at n = 2 and end at n = 1,
  // leaving "a".
  if (n < Text.size())
    while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(Buffer, Text.data(), n);
  Buffer[n] = 0;
  return static_cast<int>(n);
}

namespace {

// Carriage returns go too, so a list with CRLF line ends parses like one with LF.
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Empty parts are kept and the result has at least one element, even for an empty text.
// ParsePseudoWriters relies on that when it reads fields[0].
std::vector<std::string> Split(const std::string& s, const std::string& seps) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (seps.find(c) != std::string::npos) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

template <class T>
bool ParseNumber(const std::string& s, T& v, T lo, T hi) {
  const char* b = s.data();
  const char* e = b + s.size();
  int base = 10;
  // std::from_chars takes no 0x prefix, so it is skipped here: "0x1B" gives 27. A bare "0x" stays
  // decimal and fails because the x is left over.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) b += 2, base = 16;
  auto [p, ec] = std::from_chars(b, e, v, base);
  // The number must use up the whole text and lie in lo..hi. v may have been changed even when the
  // result is false, so callers use it only on true.
  return ec == std::errc() && p == e && b != e && v >= lo && v <= hi;
}

bool ParseFactor(const std::string& s, float& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() && v > 0 && v <= 1000;
}

// Empty when the path may be a pseudo target, else why not.
std::string TargetProblem(const fs::path& Target) {
  // stat follows links: a link to a regular file is accepted, a link to a device is not.
  struct stat st {};
  if (::stat(Target.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? std::string() : "it is not a regular file";
  // Only a missing file may go on, as it can still be created if its folder exists. Other errors
  // are reported as they are.
  if (errno != ENOENT) return std::strerror(errno);
  struct stat dir {};
  if (::stat(Target.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return "its folder does not exist";
  return {};
}

}  // namespace

// Works in two passes so that letters asked for win over letters handed out, wherever they stand
// in the list. With "/tmp/a.iso|Z=/tmp/b.iso" the second entry keeps Z and the first gets Y. The
// writers keep the order of Spec.
TPseudoList ParsePseudoWriters(const std::string& Spec) {
  TPseudoList list;
  std::set<char> used;
  std::vector<std::pair<std::optional<char>, TPseudoWriter>> entries;
  for (std::string entry : Split(Spec, "\n|")) {
    entry = Trim(entry);
    if (entry.empty()) continue;
    std::optional<char> letter;
    // A single letter before '=' is taken as the drive letter and upper-cased, so "d=" and "D="
    // clash.
    if (entry.size() >= 2 && entry[1] == '=' && std::isalpha(static_cast<unsigned char>(entry[0]))) {
      letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
      entry = entry.substr(2);
    }
    const auto fields = Split(entry, ";");
    std::string target = Trim(fields[0]);
    if (target.rfind("stdio:", 0) == 0) target = target.substr(6);
    TPseudoWriter w;
    std::string problem;
    if (target.empty()) problem = "no target file";
    else w.Target = fs::absolute(fs::path(target)).lexically_normal();
    // Ends at the first problem, so one entry yields one reason.
    for (size_t i = 1; i < fields.size() && problem.empty(); ++i) {
      const std::string f = Trim(fields[i]);
      if (f.empty()) continue;
      const auto eq = f.find('=');
      const std::string key = Trim(f.substr(0, eq));
      const std::string val = eq == std::string::npos ? std::string() : Trim(f.substr(eq + 1));
      if (key == "profile") {
        int p = 0;
        if (ParseNumber(val, p, 0, 0xFFFF)) w.Profile = p;
        else problem = "bad profile \"" + val + "\"";
      } else if (key == "sectors") {
        std::int64_t n = 0;
        if (ParseNumber<std::int64_t>(val, n, 0, std::int64_t(1) << 40)) w.Sectors = n;
        else problem = "bad sector count \"" + val + "\"";
      } else if (key == "speeds") {
        std::vector<float> speeds;
        for (const std::string& s : Split(val, ",")) {
          float v = 0;
          // A bad or empty item, as in "4,,8", refuses the whole entry, and so does a list longer
          // than MaxSpeeds, which is not cut short here.
          if (!ParseFactor(Trim(s), v) || speeds.size() >= static_cast<size_t>(MaxSpeeds)) {
            problem = "bad speed list \"" + val + "\"";
            break;
          }
          speeds.push_back(v);
        }
        w.Speeds = speeds;
      } else {
        problem = "unknown setting \"" + key + "\"";
      }
    }
    if (problem.empty()) problem = TargetProblem(w.Target);
    // The letter is claimed last, after the other checks have passed, so a rejected entry does not
    // block its letter for a later one.
    if (problem.empty() && letter && !used.insert(*letter).second) problem = "the letter is used twice";
    if (!problem.empty()) {
      list.Problems.push_back("pseudo writer \"" + Trim(fields[0]) + "\" left out: " + problem);
      continue;
    }
    entries.emplace_back(letter, w);
  }
  // Runs down from Z and never back up, since a letter once used is not released. Below A, each
  // remaining entry without a letter is reported and left out.
  char next = 'Z';
  for (auto& [letter, w] : entries) {
    if (letter) {
      w.Letter = *letter;
    } else {
      while (next >= 'A' && used.count(next)) --next;
      if (next < 'A') {
        list.Problems.push_back("pseudo writer \"" + w.Target.string() + "\" left out: no letter is free");
        continue;
      }
      w.Letter = next;
      used.insert(next);
    }
    list.Writers.push_back(w);
  }
  return list;
}

namespace {

constexpr std::uint64_t MaxFolderEntries = 200000;
constexpr int MaxFolderDepth = 32;

// 0 when Path is a readable regular file; else the code with a message.
int CheckFile(const fs::path& Path, std::string& Message) {
  struct stat st {};
  // lstat does not follow links, so a name that is absent gives the missing code, while a link to
  // nowhere passes here and fails the stat below as unreadable.
  if (::lstat(Path.c_str(), &st) != 0) {
    Message = Path.string() + " is missing";
    return HWE_WRITE_IFO_BUP_MISSING;
  }
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Message = Path.string() + " is not a readable file";
    return HWE_WRITE_NO_ACCESS;
  }
  // Opening the file tests the actual right to read it. O_NONBLOCK keeps the call from waiting if
  // the path has become a FIFO since the stat.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Message = Path.string() + " cannot be read: " + std::strerror(errno);
    return HWE_WRITE_NO_ACCESS;
  }
  ::close(fd);
  return 0;
}

// Checks an IFO's mark; reads the number of title sets of the VMG.
int CheckIfo(const fs::path& Path, const char* Mark, int* TitleSets, std::string& Message) {
  if (int c = CheckFile(Path, Message)) return c;
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  // 0x40 bytes just reach offset 0x3F, the low byte of the title set count.
  std::array<unsigned char, 0x40> head{};
  ssize_t got = fd < 0 ? -1 : ::pread(fd, head.data(), head.size(), 0);
  if (fd >= 0) ::close(fd);
  if (got < 0) {
    Message = Path.string() + " cannot be read: " + std::strerror(errno);
    return HWE_WRITE_NO_ACCESS;
  }
  // Both marks in use are exactly 12 characters long; another length would need this count
  // changed. A file shorter than the header is invalid too.
  if (got < static_cast<ssize_t>(head.size()) || std::memcmp(head.data(), Mark, 12) != 0) {
    Message = Path.string() + " has no " + Mark + " mark";
    return HWE_WRITE_IFO_INVALID;
  }
  if (TitleSets) {
    *TitleSets = head[0x3E] << 8 | head[0x3F];
    // File names have two digits for the title set, so 99 is the highest number CheckDvdFolder can
    // form a name for.
    if (*TitleSets > 99) {
      Message = Path.string() + " counts " + std::to_string(*TitleSets) + " title sets, more than 99";
      return HWE_WRITE_IFO_INVALID;
    }
  }
  return 0;
}

// Shared by the whole recursion, so the limit on entries holds for the tree and not per folder.
// Entries counts subfolders as well as files.
struct TWalk {
  std::set<std::pair<dev_t, ino_t>> Seen;
  std::uint64_t Entries = 0;
  std::string Message;
};

int WalkFolder(const fs::path& Dir, int Depth, TWalk& W) {
  struct stat st {};
  if (::stat(Dir.c_str(), &st) != 0) {
    W.Message = Dir.string() + " cannot be read";
    return HWE_WRITE_NO_ACCESS;
  }
  // Device and inode identify a folder whatever path led to it, which ends loops made by links.
  // Seen is not cleared on the way back, so a second link to the same folder is refused anywhere
  // in the tree.
  if (Depth > MaxFolderDepth || !W.Seen.insert({st.st_dev, st.st_ino}).second) {
    W.Message = Dir.string() + " is nested too deep or links back to a folder above it";
    return HWE_WRITE_NO_ACCESS;
  }
  std::error_code ec;
  // The error_code forms do not throw. A failed step ends the loop, and the check after it tells
  // that from a normal end.
  fs::directory_iterator it(Dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++W.Entries > MaxFolderEntries) {
      W.Message = Dir.string() + " holds more than " + std::to_string(MaxFolderEntries) + " files";
      return HWE_WRITE_NO_ACCESS;
    }
    const fs::path p = it->path();
    struct stat s {};
    if (::stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
      if (int c = WalkFolder(p, Depth + 1, W)) return c;
      continue;
    }
    std::string msg;
    if (int c = CheckFile(p, msg)) {
      // The missing code speaks of IFO and BUP files, so a file of the walk that cannot be found
      // is reported as no access instead.
      W.Message = c == HWE_WRITE_IFO_BUP_MISSING ? p.string() + " is not a readable file" : msg;
      return HWE_WRITE_NO_ACCESS;
    }
  }
  if (ec) {
    W.Message = Dir.string() + " cannot be listed: " + ec.message();
    return HWE_WRITE_NO_ACCESS;
  }
  return 0;
}

// A link to nowhere counts as existing, so CheckFile later names it as unreadable instead of the
// folder being said to hold no VIDEO_TS.IFO.
bool Exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

char Digit(int v) { return static_cast<char>('0' + v); }

}  // namespace

TFolderCheck CheckDvdFolder(const fs::path& Folder) {
  TFolderCheck r;
  if (Folder.empty()) {
    r.Code = HWE_WRITE_NO_FILES;
    r.Message = "no folder was given";
    return r;
  }
  r.Root = fs::absolute(Folder).lexically_normal();
  // A trailing slash leaves an empty file name: "/a/b/" becomes "/a/b". The root itself is kept.
  if (r.Root.has_filename() == false && r.Root != r.Root.root_path()) r.Root = r.Root.parent_path();
  if (Exists(r.Root / "VIDEO_TS.IFO")) {
    r.VideoTs = r.Root;
    r.NeedsStaging = true;
  } else if (Exists(r.Root / "VIDEO_TS" / "VIDEO_TS.IFO")) {
    r.VideoTs = r.Root / "VIDEO_TS";
    struct stat st {};
    // An AUDIO_TS that is a link to a folder is good enough; a plain file of that name is not.
    r.NeedsStaging = !(::stat((r.Root / "AUDIO_TS").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  } else {
    r.Code = HWE_WRITE_NO_FILES;
    r.Message = "there is no VIDEO_TS/VIDEO_TS.IFO in " + r.Root.string();
    return r;
  }
  int sets = 0;
  // The assignment inside the condition stores the code and returns when it is not 0. The checks
  // up to the walk share this form, so Code is 0 again after each one that passes.
  if ((r.Code = CheckIfo(r.VideoTs / "VIDEO_TS.IFO", "DVDVIDEO-VMG", &sets, r.Message))) return r;
  if ((r.Code = CheckFile(r.VideoTs / "VIDEO_TS.BUP", r.Message))) return r;
  for (int n = 1; n <= sets; ++n) {
    const std::string base = std::string("VTS_") + Digit(n / 10) + Digit(n % 10) + "_0.";
    // Both files of a title set are looked for before the IFO is read, so a missing BUP is
    // reported ahead of a bad mark. For n = 7 the names are VTS_07_0.IFO and VTS_07_0.BUP.
    if ((r.Code = CheckFile(r.VideoTs / (base + "IFO"), r.Message))) return r;
    if ((r.Code = CheckFile(r.VideoTs / (base + "BUP"), r.Message))) return r;
    if ((r.Code = CheckIfo(r.VideoTs / (base + "IFO"), "DVDVIDEO-VTS", nullptr, r.Message))) return r;
  }
  // Runs last because it is the widest check: it opens the files of the whole tree, the VOBs
  // included, so an unreadable one is found before the burn.
  TWalk walk;
  const fs::path& burned = r.VideoTs == r.Root ? r.VideoTs : r.Root;
  if ((r.Code = WalkFolder(burned, 0, walk))) {
    r.Message = walk.Message;
    return r;
  }
  r.Files = walk.Entries;
  return r;
}

}  // namespace hwe
