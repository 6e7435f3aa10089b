#pragma once
// Reads a VIDEO_TS folder back with real readers: libdvdread (every navigation
// file through ifoOpen, with a logger that catches its consistency warnings)
// and lsdvd. A folder is good when libdvdread opens every file and logs no
// "CHECK_VALUE failed" or "Zero check failed" line.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct DvdReadTitle {
  int TitleSet = 0;
  int TitleInSet = 0;
  int Chapters = 0;
  int Angles = 0;
  std::uint32_t StartSector = 0;
};

struct DvdReadPgc {
  int Programs = 0;
  int Cells = 0;
  int EntryId = 0;  // category byte of the search pointer (menus) or its top byte (titles)
  std::vector<std::array<std::uint8_t, 8>> PreCommands, PostCommands;
  std::vector<std::uint32_t> Palette;  // 0x00YYCrCb
  std::uint32_t PlaybackFrames = 0;    // as libdvdread's time decodes it, in frames at the PGC's rate
  std::vector<int> CellStillTimes;     // per cell: 0 none, 255 infinite
  std::vector<std::pair<int, int>> CellIds;  // per cell: (VOB id, cell id)
};

struct DvdReadTitleSet {
  std::vector<std::string> AudioLanguages, SubpictureLanguages;
  std::vector<int> AudioFormats;  // coding mode
  int VideoStandard = 0;          // 0 NTSC, 1 PAL
  std::vector<DvdReadPgc> Pgcs;
  std::vector<int> ChapterPrograms;  // program of each chapter of title 1
  int TimeUnit = 0;
  std::vector<std::uint32_t> TimeMap;  // entries of map 1
  int CellAddresses = 0, VobuAddresses = 0;
  std::uint32_t LastSector = 0, IfoLastSector = 0;
};

struct DvdReadReport {
  bool Opened = false;              // DVDOpen2 and the VMG's ifoOpen worked
  std::vector<std::string> Log;     // every line libdvdread logged
  std::vector<std::string> Problems;  // consistency warnings and files that did not open
  int TitleSets = 0;
  std::vector<DvdReadTitle> Titles;
  std::vector<DvdReadTitleSet> Sets;  // index 0 is title set 1
  DvdReadPgc FirstPlay;
  std::vector<DvdReadPgc> MenuPgcs;  // VMGM, language unit 1
  int MenuSubpictureStreams = 0, MenuAudioStreams = 0;
  int MenuAspect = -1;  // the VMG menu's display aspect: 0 4:3, 3 16:9
  std::uint32_t VmgLastSector = 0;

  bool Ok() const { return Opened && Problems.empty(); }
  // Problems and log, for a failure message.
  std::string Describe() const;
};

// Folder is the VIDEO_TS folder or the one that holds it.
DvdReadReport ReadDvdWithLibdvdread(const std::filesystem::path& Folder);

struct LsdvdTrack {
  int Ix = 0;
  double Length = 0;  // seconds
  std::string Format;  // "PAL" or "NTSC"
  int Chapters = 0;
  std::vector<std::string> AudioLanguages, SubpictureLanguages;
};

struct LsdvdResult {
  int ExitCode = -1;
  std::string Output;
  std::vector<LsdvdTrack> Tracks;  // parsed from the output
};
// lsdvd -x -Oy on the folder (a crash shows as a non-zero exit code).
LsdvdResult RunLsdvd(const std::filesystem::path& Folder);

}  // namespace testsupport
