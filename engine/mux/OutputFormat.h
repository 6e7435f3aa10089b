#pragma once
// Output formats of our own. The codec library of this release no longer lets a
// program register a muxer of its own, so the program keeps its own small list of
// formats, found by name, each a record of parameters and four callbacks
// (set_parameters, write_header, write_packet, write_trailer), and its own output
// context. The producers call write_packet directly; header and trailer open and
// close a context.

#include "mux/U_DvdPacketInfo.h"
#include "U_LogConsts.h"

#include <QString>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

class TBufferedByteSink;
class TOutputContext;

enum class TMuxStreamKind : std::uint8_t { Video, Audio, Subpicture, Other };

// One stream of an output context.
struct TMuxStreamInfo {
  TMuxStreamKind Kind = TMuxStreamKind::Video;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int Channels = 0;
  QString Language;  // two-letter DVD code, or empty
  std::uint8_t DvdStreamId = 0;  // audio $80 + n, sub-picture $20 + n
  // The stream is not multiplexed; nothing waits for it.
  bool Discarded = false;
};

// The format-parameters record; a format may take an extended one.
struct TFormatParameters {
  virtual ~TFormatParameters() = default;
  QString Standard;  // "pal" or "ntsc"
};

// A format's data for one context, freed with the context.
class TOutputPrivate {
public:
  virtual ~TOutputPrivate() = default;
};

struct TOutputFormat {
  const char* Name = "";
  const char* LongName = "";
  const char* MimeType = "";
  const char* Extensions = "";
  AVCodecID AudioCodec = AV_CODEC_ID_NONE;
  AVCodecID VideoCodec = AV_CODEC_ID_NONE;
  int Flags = 0;
  // Each returns 0, or a negative code with the reason in the context's LastError.
  int (*SetParameters)(TOutputContext& Context, const TFormatParameters& Parameters) = nullptr;
  int (*WriteHeader)(TOutputContext& Context) = nullptr;
  int (*WritePacket)(TOutputContext& Context, const TMuxPacket& Packet) = nullptr;
  int (*WriteTrailer)(TOutputContext& Context) = nullptr;
};

// The program-wide list of formats. Registering a record that is already listed
// changes nothing.
class TOutputFormatRegistry {
public:
  static void Register(const TOutputFormat& Format);
  static const TOutputFormat* Find(std::string_view Name);
};

class TOutputContext {
public:
  explicit TOutputContext(const TOutputFormat& Format) : Format(&Format) {}
  // Frees the format's private data, so that a title that fails half-way still
  // releases everything its multiplexer holds (and deletes its spill file).
  ~TOutputContext();
  TOutputContext(const TOutputContext&) = delete;
  TOutputContext& operator=(const TOutputContext&) = delete;

  const TOutputFormat* Format;
  std::vector<TMuxStreamInfo> Streams;
  TBufferedByteSink* Output = nullptr;  // not owned
  // The first output file; its folder is the multiplexer's working folder.
  std::filesystem::path FileName;
  std::unique_ptr<TOutputPrivate> PrivData;
  // What made the last call fail.
  QString LastError;
  TLogFmtEvent OnLog;

  // Sets LastError and returns Code.
  int Fail(int Code, const QString& Text) {
    LastError = Text;
    return Code;
  }
};

// Creates a context on the format registered as Name; null when there is none.
std::unique_ptr<TOutputContext> AllocOutputContext(std::string_view Name);
// Open and close a context (the format's header and trailer).
int OutputSetParameters(TOutputContext& Context, const TFormatParameters& Parameters);
int OutputWriteHeader(TOutputContext& Context);
int OutputWriteTrailer(TOutputContext& Context);
