#pragma once
// Writes small VIDEO_TS folders from the IFO tables, for tests that read DVD
// output back with real readers. Each title is its own title set; its VOB is
// made of VOBUs of one navigation pack and padding packs, so the folder is
// small but complete: every sector the navigation files point at exists.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct TestDvdTitle {
  int Cells = 3;         // one chapter per cell
  int VobusPerCell = 4;  // each VOBU lasts VobuTicks
  std::vector<std::string> AudioLanguages = {"en"};  // AC-3 stereo streams
  std::vector<std::string> SubpictureLanguages;
  bool Wide = false;     // 16:9
};

struct TestDvd {
  std::vector<TestDvdTitle> Titles = {TestDvdTitle{}};
  bool Menu = false;  // a VMG menu page with one button per title
  bool Loop = true;   // without a menu: play the first title again after the last
  int FrameRate = 25;
};

constexpr int TestDvdPacksPerVobu = 4;
constexpr std::int64_t TestDvdVobuTicks = 43200;  // 0.48 s at 90 kHz

// Writes Folder/VIDEO_TS and returns its path.
std::filesystem::path WriteTestDvd(const std::filesystem::path& Folder, const TestDvd& Dvd);

// A 2048-byte navigation pack / padding pack as the test folders use them.
struct TestNavPack {
  std::uint32_t Lbn = 0;           // sector from the start of the VOB set
  std::uint32_t VobuEndAddress = 0;
  std::uint32_t StartPtm = 0, EndPtm = 0, SeqEndPtm = 0;
  std::uint32_t ElapsedFrames = 0;
  int FrameRate = 25;
  int VobId = 1, CellId = 1;
  std::uint32_t NextVobu = 0x3FFFFFFF, PrevVobu = 0x3FFFFFFF;
  // Menu buttons: rectangles and one 8-byte command each.
  struct Button {
    int X0, X1, Y0, Y1;
    std::uint8_t Command[8];
  };
  std::vector<Button> Buttons;
};
std::vector<std::uint8_t> MakeTestNavPack(const TestNavPack& Nav);
std::vector<std::uint8_t> MakeTestPaddingPack(std::uint32_t Sector);

}  // namespace testsupport
