#pragma once
// Helpers of the source and title-set tests: a log that keeps every line, a
// source opened on a fixture, and what ffprobe says about a fixture.

#include "source/Av_input_file.h"
#include "LogLines.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

inline QString FixturePath(const std::string& Name) {
  return QString::fromStdString(testsupport::Fixture(Name).string());
}

// A source on the fixture Name (with its numbered parts), opened or not.
inline std::unique_ptr<TAv_input_file> MakeSource(const QString& Path, TLogLines* Log = nullptr) {
  auto f = std::make_unique<TAv_input_file>();
  if (Log) f->OnLog = Log->Event();
  f->Cluster().FindParts(Path);
  return f;
}

// One line of ffprobe's output for the given entries, as plain values.
inline std::string FfprobeValue(const std::string& Args, const std::string& Path) {
  std::string out;
  testsupport::RunCommand("ffprobe -v error " + Args + " -of default=nw=1:nk=1 '" + Path + "'", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const auto nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

inline double FfprobeDouble(const std::string& Args, const std::string& Path) {
  return std::strtod(FfprobeValue(Args, Path).c_str(), nullptr);
}
