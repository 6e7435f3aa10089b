#pragma once
// SDL's disk audio driver for tests that compare what was played: while a
// TDiskAudio lives, devices opened write every played byte to its file. The
// test main's dummy driver comes back when it goes.

#include "TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace preview_test {

inline std::vector<std::int16_t> ToSamples(const std::string& Bytes) {
  std::vector<std::int16_t> s(Bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(Bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(Bytes[2 * i + 1]) << 8));
  return s;
}

class TDiskAudio {
public:
  explicit TDiskAudio(const testsupport::TempDir& Dir) : FPath((Dir / "played.raw").string()) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", FPath.c_str(), 1);
  }
  ~TDiskAudio() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("SDL_DISKAUDIOFILE");
  }
  TDiskAudio(const TDiskAudio&) = delete;
  TDiskAudio& operator=(const TDiskAudio&) = delete;

  // The file's 16-bit samples.
  std::vector<std::int16_t> Samples() const { return ToSamples(Bytes()); }
  std::string Bytes() const {
    std::ifstream in(FPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

private:
  std::string FPath;
};

// Samples without the all-zero frames at both ends.
inline std::vector<std::int16_t> TrimSilentFrames(const std::vector<std::int16_t>& S, int Channels) {
  const std::size_t frames = S.size() / static_cast<std::size_t>(Channels);
  auto silent = [&](std::size_t f) {
    for (int c = 0; c < Channels; ++c)
      if (S[f * static_cast<std::size_t>(Channels) + static_cast<std::size_t>(c)] != 0) return false;
    return true;
  };
  std::size_t first = 0, last = frames;
  while (first < last && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  return {S.begin() + static_cast<std::ptrdiff_t>(first * static_cast<std::size_t>(Channels)),
          S.begin() + static_cast<std::ptrdiff_t>(last * static_cast<std::size_t>(Channels))};
}

}  // namespace preview_test
