#pragma once
// Helpers shared by the test programs.

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Sets an environment variable for one test and restores it afterwards.
class EnvGuard {
public:
  explicit EnvGuard(const char* name) : FName(name) {
    if (const char* v = std::getenv(name)) FOld = v;
  }
  EnvGuard(const char* name, const char* value) : EnvGuard(name) { Set(value); }
  ~EnvGuard() {
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // Null removes the variable.
  void Set(const char* v) { v ? setenv(FName, v, 1) : unsetenv(FName); }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

// Runs a shell command, returns its exit status and what it printed on stdout.
int RunCommand(const std::string& cmd, std::string* out = nullptr);
// S in single quotes for the shell, any quote in it kept.
std::string ShellQuote(const std::string& s);

}  // namespace testsupport
