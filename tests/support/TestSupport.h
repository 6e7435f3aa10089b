#pragma once
// Helpers shared by the test programs.

#include <QString>

#include <filesystem>
#include <string>

namespace testsupport {

// Folder of the media fixtures made by tests/fixtures/make_fixtures.sh.
std::filesystem::path FixtureDir();
std::filesystem::path Fixture(const std::string& name);

// A fresh folder below the build folder, removed when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }
  QString qpath() const { return QString::fromStdString(FPath.string()); }

private:
  std::filesystem::path FPath;
};

// Runs a shell command, returns its exit status and what it printed on stdout.
int RunCommand(const std::string& cmd, std::string* out = nullptr);
// S in single quotes for the shell, any quote in it kept.
std::string ShellQuote(const std::string& s);

}  // namespace testsupport
