#include "codec/PlatformDecoders.h"

std::span<const TPlatformDecoder> PlatformDecoders() { return {}; }

const AVCodec* FindSourceDecoder(AVCodecID Codec) {
  for (const TPlatformDecoder& d : PlatformDecoders())
    if (d.Codec == Codec && d.Find)
      if (const AVCodec* c = d.Find()) return c;
  return avcodec_find_decoder(Codec);
}
