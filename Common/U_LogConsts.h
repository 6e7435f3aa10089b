#pragma once
// The shared vocabulary of logging: severities, the log entry, the one logging
// callback and the base class of every object that reports to the log.

#include "DateTimeUtils.h"
#include "DelphiFormat.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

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

// The sender handed on is the object that logged, not this base: a class that
// derives from another base first (QObject, an interface) has this part at an
// offset, and a receiver compares the sender with the object it knows.
class TLoggingObject {
public:
  TLoggingObject() = default;
  TLoggingObject(const TLoggingObject&) = default;
  TLoggingObject& operator=(const TLoggingObject&) = default;
  virtual ~TLoggingObject() = default;
  TLogFmtEvent OnLog;

  // Text travels as a format without arguments: "%%" arrives as "%", and a text that
  // cannot be formatted arrives as it is.
  void Log(TSeverity Severity, const QString& Text) const {
    if (OnLog) OnLog(Sender(), Severity, Text, TFmtArgs{});
  }
  void LogFmt(TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) const {
    if (OnLog) OnLog(Sender(), Severity, Fmt, Args);
  }

private:
  const void* Sender() const { return dynamic_cast<const void*>(this); }
};

// A text that the GUI thread replaces at a language switch while other threads
// read it to form log lines. Each read gets a whole copy (QString copies share
// their data with an atomic count), each write replaces the whole text.
class TSharedText {
public:
  explicit TSharedText(const QString& Initial) : FText(Initial) {}
  TSharedText(const TSharedText&) = delete;
  TSharedText& operator=(const TSharedText&) = delete;

  QString Get() const {
    std::lock_guard lock(FLock);
    return FText;
  }
  void Set(const QString& Text) {
    std::lock_guard lock(FLock);
    FText = Text;
  }
  operator QString() const { return Get(); }
  TSharedText& operator=(const QString& Text) {
    Set(Text);
    return *this;
  }

private:
  mutable std::mutex FLock;
  QString FText;
};

// The severity words and session banners of log lines; the application
// replaces them with their translations after every language switch.
extern TSharedText STR_INFO;      // "info"
extern TSharedText STR_WARNING;   // "warning"
extern TSharedText STR_ERROR;     // "error"
extern TSharedText STR_CRITICAL;  // "critical"
extern TSharedText STR_MISC;      // "misc": file, read, write, unknown and debug entries
extern TSharedText STR_SESSION_STARTED;
extern TSharedText STR_SESSION_CLOSED;

// One entry of the log.
class TLoggedEvent {
public:
  QString Text;
  // Local time when the entry was stored; 0 when no time is known.
  TDateTime Time = 0;
  TSeverity Severity = EVT_INFO;
  // Entries the log held when this one was stored: the tie-break of the order.
  int Number = 0;
  // The same moment in UTC milliseconds (0 when unknown). Local times repeat an
  // hour when the clocks go back, so ordering uses this when both entries have it.
  std::int64_t UtcMSecs = 0;

  void SetText(const QString& Value) { Text = Value; }
  // Sets the local time alone; the UTC moment is then unknown.
  void SetTime(TDateTime Value) {
    Time = Value;
    UtcMSecs = 0;
  }
  void SetSeverity(TSeverity Value) { Severity = Value; }
  void SetNumber(int Value) { Number = Value; }
  // Sets both the local time and the UTC moment.
  void SetMoment(const QDateTime& Moment);

  // "info", "warning", "error", "critical" for those severities, "misc" for all others.
  QString SeverityText() const;
  // The entry as one log-file line: date-time (the time left out at exactly
  // midnight), TAB, severity word, TAB, text.
  QString AsText() const;
};

// The order of entries in written log files, newest first: the difference B - A
// in whole milliseconds, or B.Number - A.Number within the same millisecond.
int CompareEventsNewestFirst(const TLoggedEvent& A, const TLoggedEvent& B);
