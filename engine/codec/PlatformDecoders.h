#pragma once
// Decoders the program brings itself, consulted before the codec library's own.
// Windows Media sources (wmv1/2/3, vc1, wmav1/2, wmapro) are decoded by the
// library's own decoders on this platform, so the table is empty; it stays the
// first place a decoder is looked for, so that one can be added without touching
// the callers.

#include "codec/FFmpegHeaders.h"

#include <span>

struct TPlatformDecoder {
  AVCodecID Codec = AV_CODEC_ID_NONE;
  const AVCodec* (*Find)() = nullptr;
};

// The program's own decoders (none on this platform).
std::span<const TPlatformDecoder> PlatformDecoders();

// The decoder for Codec: the program's own when it has one, else the library's;
// null when neither has one.
const AVCodec* FindSourceDecoder(AVCodecID Codec);
