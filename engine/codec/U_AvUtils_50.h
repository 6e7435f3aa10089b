#pragma once
// libavutil side of the codec-library binding: the run-time check of the linked
// library, the time constants, rational helpers, error texts and the bridge that
// brings the library's log to the program in whole lines.
//
// The libraries are linked, not bound by name, so "loading" a unit means checking
// that the library the program runs with is the one it was built against (same
// major version, hence the same structure layouts) and offers what the program
// cannot work without. The checks read the library through a TFFmpegProbe, which
// tests replace to simulate a different or incomplete library.

#include "DelphiFormat.h"
#include "codec/FFmpegHeaders.h"

#include <QString>

#include <cstdint>
#include <functional>

// AV_NOPTS_VALUE (the smallest Int64, marks an unset time) and AV_TIME_BASE
// (1,000,000: durations and seeks are in microseconds) are the library's own
// macros from libavutil/avutil.h. Its AV_TIME_BASE_Q is a C compound literal; C++
// code uses this constant instead.
inline constexpr AVRational AvTimeBaseQ{1, AV_TIME_BASE};
static_assert(AV_NOPTS_VALUE == INT64_MIN);
static_assert(AV_TIME_BASE == 1000000);

// What the binding asks of the linked libraries. Every member is set by
// LinkedFFmpegProbe(); a test copies that and replaces the members it fakes.
struct TFFmpegProbe {
  // The packed versions as the libraries report them (major << 16 | minor << 8 | micro).
  std::function<unsigned()> AvUtilVersion;
  std::function<unsigned()> AvCodecVersion;
  std::function<unsigned()> AvFormatVersion;
  std::function<unsigned()> SwScaleVersion;
  std::function<unsigned()> SwResampleVersion;
  // True when the library holds an encoder of this name ("mpeg2video", "ac3").
  std::function<bool(const char* Name)> HasEncoder;
};

// The probe that asks the libraries the program is linked with.
const TFFmpegProbe& LinkedFFmpegProbe();

// Checks libavutil. Does nothing when it is loaded already. On failure the unit
// stays unloaded and AvUtilsError() tells why.
bool LoadAvUtils(const TFFmpegProbe& Probe = LinkedFFmpegProbe());
void UnloadAvUtils();
bool AvUtilsLoaded();
QString AvUtilsError();

// The reason text of a version check, or an empty text when Packed has the
// major version the program was built against.
QString CheckMajorVersion(unsigned Packed, unsigned BuiltMajor);

// A - B, reduced.
AVRational SubtractRational(AVRational A, AVRational B);
// The nearest fraction to Value with numerator and denominator at most Max.
AVRational DoubleToRational(int Max, double Value);

// The library's text for an error code (a negative AVERROR value).
QString AvErrorText(int ErrNum);

// Writes a text, or a formatted text, to the library's log. Context is null or
// points to a structure whose first member is an AVClass pointer (a codec or
// format context), which names the message's source.
void AvLogText(void* Context, int Level, const QString& Text);
void AvLogFmt(void* Context, int Level, const QString& Fmt, const TFmtArgs& Args);

// Receives the library's log one whole line at a time, without its line feed.
// The library writes a line in fragments, from any thread (codec worker threads
// too); the fragments of each thread are joined into lines, so lines of different
// threads never mix. Lines above the library's log level and blank lines are
// dropped, control characters become "?", and a runaway message is cut to 16 KiB.
using TAvLogLineEvent = std::function<void(int Level, const QString& Line)>;

// Sets the receiver; an empty one gives the library's own default output back.
// Calls of the receiver are serialised, and once SetAvLogSink returns the old
// receiver is never called again. The receiver must therefore neither change the
// receiver itself nor wait for a thread that may be changing it. Messages the
// receiver itself writes to the library's log are dropped.
void SetAvLogSink(TAvLogLineEvent Sink);
bool AvLogSinkSet();
