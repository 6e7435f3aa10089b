/*
 * Locates fixtures, makes temporary folders and runs shell commands for the tests. The fixture
 * folder comes from the environment when the variable is set, otherwise from the path compiled in.
 */
#include "TestSupport.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::filesystem::path FixtureDir() {
  if (const char* d = std::getenv("VELMORA_FIXTURES_DIR")) return d;
  return VELMORA_FIXTURES_DIR;
}

std::filesystem::path Fixture(const std::string& name) { return FixtureDir() / name; }

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::path(VELMORA_BINARY_DIR) / "test-tmp";
  std::filesystem::create_directories(base);
  // The process id separates test programs running at once, and the counter separates folders
  // within one process.
  FPath = base / ("t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                  std::to_string(rd() % 100000));
  std::filesystem::create_directories(FPath);
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

int RunCommand(const std::string& cmd, std::string* out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  const int st = ::pclose(p);
  // A command ended by a signal has no exit status and gives -1, as a failed popen does.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace testsupport
