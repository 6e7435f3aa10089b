// The set-up scripts: the dependency installer run against fake package tools,
// and CI running exactly the README's test command.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kSource = VELMORA_SOURCE_DIR;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteScript(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

struct InstallerRun {
  int exitCode = -1;
  std::string output;
  std::string calls;  // what the fake apt-get was asked, one line per call
};

// Runs scripts/install-deps.sh with a PATH that holds only fakes (and env), so
// no real package tool and no real sudo can ever be reached.
InstallerRun RunInstaller(const std::string& missing, int uid, bool withSudo) {
  TempDir tmp;
  const fs::path bin = tmp / "bin";
  fs::create_directory(bin);
  const std::string log = (tmp / "calls.log").string();
  // A held package answers "hold ok installed" in ${Status}; installed it is all the same.
  WriteScript(bin / "dpkg-query",
              "for a; do pkg=$a; done\n"
              "case \" " + missing + " \" in *\" $pkg \"*) exit 1;; esac\n"
              "case \"$2\" in *db:Status-Status*) printf installed;; *) printf 'hold ok installed';; esac\n");
  WriteScript(bin / "apt-get", "echo \"apt-get $* [$DEBIAN_FRONTEND]\" >> '" + log + "'\n");
  WriteScript(bin / "id", "echo " + std::to_string(uid) + "\n");
  if (withSudo) WriteScript(bin / "sudo", "printf 'sudo ' >> '" + log + "'\nexec \"$@\"\n");
  fs::create_symlink(fs::canonical("/usr/bin/env"), bin / "env");

  InstallerRun r;
  r.exitCode = testsupport::RunCommand("env -i PATH='" + bin.string() + "' /bin/bash '" +
                                           (kSource / "scripts/install-deps.sh").string() + "' 2>&1",
                                       &r.output);
  r.calls = ReadAll(log);
  return r;
}

TEST(Scripts, InstallerInstallsOnlyWhatIsMissingAndOtherwiseNothing) {
  struct Row {
    const char* what;
    std::string missing;
    int uid;
    bool withSudo;
    int exitCode;
    std::string calls;
  };
  const std::string install = "install -y -qq --no-install-recommends ";
  const Row rows[] = {
      {"everything there, held packages too", "", 1000, false, 0, ""},
      {"as root", "lsdvd ffmpeg", 0, false, 0,
       "apt-get update -qq [noninteractive]\napt-get " + install + "ffmpeg lsdvd [noninteractive]\n"},
      {"through sudo", "lsdvd", 1000, true, 0,
       "sudo apt-get update -qq [noninteractive]\nsudo apt-get " + install + "lsdvd [noninteractive]\n"},
      {"neither root nor sudo", "lsdvd", 1000, false, 1, ""},
  };
  for (const Row& r : rows) {
    const InstallerRun run = RunInstaller(r.missing, r.uid, r.withSudo);
    EXPECT_EQ(run.exitCode, r.exitCode) << r.what << "\n" << run.output;
    EXPECT_EQ(run.calls, r.calls) << r.what;
    if (r.missing.empty()) EXPECT_NE(run.output.find("all packages present"), std::string::npos) << r.what;
    else EXPECT_NE(run.output.find("lsdvd"), std::string::npos) << r.what << ": says what it installs";
  }
}

TEST(Scripts, CiRunsExactlyTheReadmeTestCommand) {
  // The README's set-up holds exactly two commands: the main job and the tests.
  const std::string readme = ReadAll(kSource / "README.md");
  std::vector<std::string> commands;  // the indented (code) lines
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("    ") && line.find_first_not_of(' ') != std::string::npos) commands.push_back(line.substr(4));
  ASSERT_EQ(commands, (std::vector<std::string>{"bash scripts/run.sh [ARGUMENTS...]", "bash scripts/test.sh"}));

  const std::string ci = ReadAll(kSource / ".ci/run");
  EXPECT_NE(ci.find("set -e"), std::string::npos);
  EXPECT_NE(ci.find("\ncd \"$(dirname \"$0\")/..\"\n"), std::string::npos);
  EXPECT_TRUE(ci.ends_with("\n" + commands[1] + "\n")) << ci;
  EXPECT_TRUE(fs::status(kSource / ".ci/run").permissions() != fs::perms::none &&
              (fs::status(kSource / ".ci/run").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The test command configures the sanitizer build and runs the whole suite.
  const std::string test = ReadAll(kSource / "scripts/test.sh");
  EXPECT_NE(test.find("scripts/install-deps.sh"), std::string::npos);
  EXPECT_NE(test.find("-DVELMORA_SANITIZE=ON"), std::string::npos);
  EXPECT_NE(test.find("\nctest "), std::string::npos);
  EXPECT_EQ(test.find(" -L "), std::string::npos) << "no label filter: the whole suite runs";
}

}  // namespace
