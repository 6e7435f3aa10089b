#pragma once
// The shared vocabulary of logging: severities, the log entry, the one logging
// callback and the base class of every object that reports to the log.

#include "DelphiFormat.h"

#include <QString>

#include <cstdint>
#include <functional>

enum TSeverity : std::uint8_t {
  EVT_INFO = 0,
  EVT_WARNING = 1,
  EVT_ERROR = 2,
  EVT_CRITICAL = 3,
  EVT_FILE = 4,
  EVT_READ = 5,
  EVT_WRITE = 6,
  EVT_UNKNOWN = 7,
  EVT_DEBUG = 8,
};

// A set of severities: bit n stands for ordinal n.
class TSeveritySet {
public:
  constexpr TSeveritySet() = default;
  constexpr TSeveritySet(std::initializer_list<TSeverity> s) {
    for (TSeverity v : s) FBits |= bit(v);
  }
  static constexpr TSeveritySet All() { return FromBits(0x1FF); }
  static constexpr TSeveritySet FromBits(std::uint16_t b) {
    TSeveritySet s;
    s.FBits = b & 0x1FF;
    return s;
  }
  constexpr bool Contains(TSeverity v) const { return (FBits & bit(v)) != 0; }
  constexpr void Include(TSeverity v) { FBits |= bit(v); }
  constexpr void Exclude(TSeverity v) { FBits &= static_cast<std::uint16_t>(~bit(v)); }
  constexpr std::uint16_t Bits() const { return FBits; }
  constexpr bool operator==(const TSeveritySet&) const = default;

private:
  static constexpr std::uint16_t bit(TSeverity v) {
    return v <= EVT_DEBUG ? static_cast<std::uint16_t>(1u << v) : 0;
  }
  std::uint16_t FBits = 0;
};

enum TLogFileMode : std::uint8_t { LFM_NORMAL = 0, LFM_DECORELOGFILE = 1, LFM_INCREMENTAL = 2 };

// The system's one logging callback: sender, severity, format string, arguments.
using TLogFmtEvent =
    std::function<void(const void* Sender, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args)>;
// The shape of the log's plain add method: sender, severity, text.
using TLogAddEvent = std::function<void(const void* Sender, TSeverity Severity, const QString& Text)>;

class TLoggingObject {
public:
  TLogFmtEvent OnLog;

  // Text travels as a format without arguments: "%%" arrives as "%", and a text that
  // cannot be formatted arrives as it is.
  void Log(TSeverity Severity, const QString& Text) const {
    if (OnLog) OnLog(this, Severity, Text, TFmtArgs{});
  }
  void LogFmt(TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) const {
    if (OnLog) OnLog(this, Severity, Fmt, Args);
  }
};
