#pragma once
// Decoders the program brings itself, consulted before the codec library's own.
//
// Windows Media Video 9 ("wmv3") and Windows Media Audio 9 Professional ("wma3")
// have records of their own. Decoding, flushing and closing are the library's own
// "wmv3" and "wmapro" decoders; what the record adds is the check made before the
// library's decoder is opened: a stream without the extradata these codecs need
// is refused with a message of ours in the library's log, rather than failing
// later with a bare error code (wmv3) or a request for a sample upload (wmapro).
//
// The records are filled once at start-up by RegisterWindowsMediaDecoders; until
// then the table is empty and every lookup gives the library's decoder.

#include "codec/FFmpegHeaders.h"

#include <span>

struct TPlatformDecoder {
  // The record's own name ("wmv3", "wma3").
  const char* Name = nullptr;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  // The library's decoder that does the work.
  const AVCodec* Decoder = nullptr;
  // Opens Context with Codec; the library's convention: 0 or more on success,
  // a negative code on failure.
  int (*Open)(AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options) = nullptr;
};

// The program's own decoder records; empty before registration.
std::span<const TPlatformDecoder> PlatformDecoders();

// Fills the table with the "wmv3" and "wma3" records. A record whose library
// decoder is missing is left out. A second call changes nothing. Lookups are safe
// from any thread, also while this runs: the table is published whole.
void RegisterWindowsMediaDecoders();

// The decoder for Codec: the record's when there is one, else the library's
// (the software decoder: for VC-1 "vc1", never a hardware wrapper); null when
// neither has one.
const AVCodec* FindSourceDecoder(AVCodecID Codec);

// The one way a source decoder is opened: through the record's Open for a codec
// that has a record, otherwise avcodec_open2. The library's result convention.
int OpenSourceDecoder(AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options);

// The text a Windows Media record logs when the stream carries no extradata.
inline constexpr const char* kWmvExtradataRequired = "Demux problem: Some extradata are required for Wmv decoding";
