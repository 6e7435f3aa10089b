#include "codec/U_AvUtils_50.h"

#include "codec/BindingUnit.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

TBindingUnit& AvUtilsUnit() {
  static TBindingUnit unit;
  return unit;
}

}  // namespace

const TFFmpegProbe& LinkedFFmpegProbe() {
  static const TFFmpegProbe probe{
      [] { return avutil_version(); },
      [] { return avcodec_version(); },
      [] { return avformat_version(); },
      [] { return swscale_version(); },
      [] { return swresample_version(); },
      [](const char* Name) { return avcodec_find_encoder_by_name(Name) != nullptr; },
  };
  return probe;
}

QString CheckMajorVersion(unsigned Packed, unsigned BuiltMajor) {
  const unsigned major = Packed >> 16;
  if (major == BuiltMajor) return {};
  return Fmt("major version %u found, built against %u", major, BuiltMajor);
}

bool LoadAvUtils(const TFFmpegProbe& Probe) {
  return AvUtilsUnit().Load([&] {
    return LoadFailure("libavutil failed to load - %s",
                       CheckMajorVersion(Probe.AvUtilVersion(), LIBAVUTIL_VERSION_MAJOR));
  });
}

void UnloadAvUtils() { AvUtilsUnit().Unload(); }
bool AvUtilsLoaded() { return AvUtilsUnit().Loaded(); }
QString AvUtilsError() { return AvUtilsUnit().Error(); }

AVRational SubtractRational(AVRational A, AVRational B) { return av_sub_q(A, B); }

AVRational DoubleToRational(int Max, double Value) { return av_d2q(Value, Max); }

QString AvErrorText(int ErrNum) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_make_error_string(buf, sizeof buf, ErrNum);
  return QString::fromUtf8(buf);
}

void AvLogText(void* Context, int Level, const QString& Text) {
  // The text goes through "%s": it is never taken as a format itself.
  av_log(Context, Level, "%s", Text.toUtf8().constData());
}

void AvLogFmt(void* Context, int Level, const QString& Fmt, const TFmtArgs& Args) {
  AvLogText(Context, Level, SafeFormat(Fmt, Args));
}

// ---------------------------------------------------------------------------
// Log bridge
//
// The library calls its log callback with fragments of lines ("[mp3 @ 0x..] ",
// "Estimating duration", "\n") from whichever thread logs. Each thread keeps its
// own unfinished line, so the fragments of two threads never end up in one line.
// The callback is installed once and stays: changing the library's callback
// pointer while other threads log would be a data race of its own.

namespace {

// A line that never ends (a broken message) is handed on in pieces of this size
// instead of growing without bound, and a longer message is cut to it. It must
// stay below the library's own cut (64 KiB), which leaves no sign of the cut.
constexpr std::size_t kMaxLogLine = 16 * 1024;

struct TLogBridge {
  std::mutex Lock;  // held while the sink runs, so that calls are serialised
  TAvLogLineEvent Sink;
  std::atomic<bool> HasSink{false};
  // Counts sink changes, so that a fragment left over from before a change does
  // not start a line of the next receiver.
  std::atomic<unsigned> Generation{0};
};

TLogBridge& Bridge() {
  static TLogBridge bridge;
  return bridge;
}

struct TThreadLine {
  std::string Text;
  int Level = AV_LOG_INFO;
  int PrintPrefix = 1;  // the library's "next fragment starts a line" state
  unsigned Generation = 0;
  bool Delivering = false;
};

thread_local TThreadLine tlLine;

void DeliverLine(int Level, std::string& Text) {
  if (!Text.empty() && Text.back() == '\r') Text.pop_back();
  // Blank lines are only spacing; control characters (from a file's metadata, say)
  // are shown as "?", as the library's own output does.
  if (Text.empty()) return;
  for (char& c : Text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
  TLogBridge& b = Bridge();
  std::lock_guard lock(b.Lock);
  if (!b.Sink) return;
  tlLine.Delivering = true;
  try {
    b.Sink(Level, QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())));
  } catch (...) {
    // The library's thread must never see an exception; the line is lost.
  }
  tlLine.Delivering = false;
}

void LogCallback(void* Avcl, int Level, const char* Format, va_list Vl) {
  if (!Bridge().HasSink.load(std::memory_order_acquire)) {
    av_log_default_callback(Avcl, Level, Format, Vl);
    return;
  }
  if (Level > av_log_get_level()) return;
  TThreadLine& line = tlLine;
  if (line.Delivering) return;  // the sink logged through the library
  const unsigned generation = Bridge().Generation.load(std::memory_order_acquire);
  if (line.Generation != generation) {
    line.Text.clear();
    line.PrintPrefix = 1;
    line.Generation = generation;
  }

  // Format the fragment; a long one is formatted again into a buffer of its size.
  char small[1024];
  const int prefix = line.PrintPrefix;
  va_list copy;
  va_copy(copy, Vl);
  int n = av_log_format_line2(Avcl, Level, Format, copy, small, sizeof small, &line.PrintPrefix);
  va_end(copy);
  if (n < 0) return;
  std::string_view fragment;
  std::vector<char> big;
  bool cut = false;
  if (static_cast<std::size_t>(n) < sizeof small) {
    fragment = std::string_view(small, static_cast<std::size_t>(n));
  } else {
    // Longer fragments than a line may hold are cut; the rest is of no use in a log.
    big.resize(std::min(static_cast<std::size_t>(n), kMaxLogLine) + 1);
    line.PrintPrefix = prefix;
    va_copy(copy, Vl);
    n = av_log_format_line2(Avcl, Level, Format, copy, big.data(), static_cast<int>(big.size()),
                            &line.PrintPrefix);
    va_end(copy);
    if (n < 0) return;
    // The line feed at its end is gone with the cut: it ends the line all the same.
    cut = static_cast<std::size_t>(n) >= big.size();
    fragment = std::string_view(big.data(), std::strlen(big.data()));
  }

  while (!fragment.empty()) {
    if (line.Text.empty()) line.Level = Level;
    const std::size_t nl = fragment.find('\n');
    const std::size_t take = nl == std::string_view::npos ? fragment.size() : nl;
    line.Text.append(fragment.substr(0, take));
    const bool ended = nl != std::string_view::npos;
    fragment.remove_prefix(ended ? take + 1 : take);
    if (ended || line.Text.size() >= kMaxLogLine || (cut && fragment.empty())) {
      std::string text;
      text.swap(line.Text);
      DeliverLine(line.Level, text);
    }
  }
}

void InstallLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogCallback); });
}

}  // namespace

void SetAvLogSink(TAvLogLineEvent Sink) {
  InstallLogCallback();
  TLogBridge& b = Bridge();
  std::lock_guard lock(b.Lock);
  b.Sink = std::move(Sink);
  b.Generation.fetch_add(1, std::memory_order_acq_rel);
  b.HasSink.store(static_cast<bool>(b.Sink), std::memory_order_release);
}

bool AvLogSinkSet() { return Bridge().HasSink.load(std::memory_order_acquire); }
