#pragma once
// Checks that a VIDEO_TS folder's navigation files and its VOBs agree, the way
// a player relies on them: every navigation pack points at the next and the
// previous VOBU, the VOBU address map lists exactly the navigation packs, the
// cells of the program chain and of the cell address table start and end on
// the same sectors (at VOBU boundaries), each navigation pack names the cell it
// lies in, time-map entries point at VOBU starts, and a chain lasts as long as
// its cells, and every packet reaches the decoder before its time stamp. The
// navigation files are read with libdvdread, the VOBs with the VOB walker.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct DvdDiscCheck {
  std::vector<std::string> Problems;
  // Per title set: the playback time of its title chain in seconds.
  std::vector<double> TitleSeconds;
  // Over all title VOBs: the timing figures of CheckVobTiming (a late packet is
  // also one of the problems).
  double LargestLateness = -1e9;
  double LongestVobu = 0;
  bool Ok() const { return Problems.empty(); }
  std::string Describe() const;
};

// Folder is the VIDEO_TS folder or the one that holds it.
DvdDiscCheck CheckDvdStructure(const std::filesystem::path& Folder);

}  // namespace testsupport
