#pragma once
// The burning library's decisions that need no drive: media status from the
// disc state, speeds, message prefixes, progress, volume names, the DVD kinds
// and their capacities, the pseudo-writer list and the check of a DVD-Video
// folder before it is burned. Pure functions, so each is tested as a table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hwe {

// 1x DVD in kB/s (1000 bytes), the unit of the raw speeds.
constexpr int DvdSpeedUnit = 1385;
constexpr std::int64_t SingleLayerSectors = 2295104;
constexpr std::int64_t DvdMinusRDlSectors = 4171712;
constexpr std::int64_t DvdPlusRDlSectors = 4173824;
constexpr int MaxSpeeds = 50;

// The 28 named MMC profiles; any other number gives an empty text.
std::string ProfileName(int Profile);

// The DVD kinds a writer is taken to write, with their capacity.
struct TDvdKind {
  int Profile;
  std::int64_t Sectors;
};
const std::vector<TDvdKind>& WritableDvdKinds();
// Names of the kinds whose capacity holds Bytes, joined with ", ".
std::string SuitableMediaList(std::int64_t Bytes);
std::string SupportedMediaList();

enum class TDiscState { Unready, Blank, Empty, Appendable, Full, Unsuitable };
bool IsOverwritableProfile(int Profile);
// Media status (HWE_MEDIA_*) of a disc.
int MediaStatusFor(TDiscState State, int Profile, bool Erasable);
// The media has data that must be blanked before the write.
bool NeedsBlanking(TDiscState State, int Profile, bool Erasable);

struct TSpeed {
  float Factor = 0;
  int Raw = 0;
  bool operator==(const TSpeed&) const = default;
};
// Raw write speeds (kB/s) as a drive lists them: duplicates and values <= 0
// dropped, fastest first, at most MaxSpeeds.
std::vector<TSpeed> SpeedsFromRaw(const std::vector<int>& Raw);
// Speeds given as x factors (a pseudo writer's list).
std::vector<TSpeed> SpeedsFromFactors(const std::vector<float>& Factors);

// The event-10 prefix of a libburn severity name ("FATAL", "SORRY", ...); empty
// for severities below NOTE, which are not passed on.
std::string MessagePrefix(const std::string& Severity);

// Progress 0..65535 of Done of Total, clamped.
int ScaleProgress(std::int64_t Done, std::int64_t Total);

// The volume name genisoimage gets: invalid UTF-8 and control characters
// dropped, cut to 32 bytes at a character boundary.
std::string CleanVolumeName(const std::string& Name);

// Copies Text into Buffer (Size bytes) cut at a character boundary, ends it with
// NUL and returns the length written. Nothing happens without a buffer.
int CopyText(const std::string& Text, char* Buffer, int Size);

struct TPseudoWriter {
  char Letter = 0;
  std::filesystem::path Target;  // absolute
  std::optional<int> Profile;
  std::optional<std::int64_t> Sectors;
  std::optional<std::vector<float>> Speeds;
};
struct TPseudoList {
  std::vector<TPseudoWriter> Writers;
  std::vector<std::string> Problems;  // entries left out, and why
};
// Parses VELMORA_HWE_PSEUDO (see quarn_hwe.h). A bad entry is left out with a
// reason; a target that exists and is not a regular file is never taken.
TPseudoList ParsePseudoWriters(const std::string& Spec);

// What a DVD-Video folder looks like to the burn.
struct TFolderCheck {
  int Code = 0;             // 0, or the completion code of the failure
  std::string Message;      // names the file for a failure
  std::filesystem::path Root;     // the folder as given, absolute
  std::filesystem::path VideoTs;  // its VIDEO_TS folder
  // The folder is VIDEO_TS itself, or has no AUDIO_TS: genisoimage gets a
  // temporary folder of links in its place.
  bool NeedsStaging = false;
  std::uint64_t Files = 0;
};
TFolderCheck CheckDvdFolder(const std::filesystem::path& Folder);

}  // namespace hwe
