#pragma once
// The send/receive round of an encoder: one input (null drains it) and every
// packet the encoder has for it.

#include "codec/FFmpegHeaders.h"

#include <functional>

// Hands each packet to OnPacket and unreferences it afterwards. Returns 0, the
// codec library's negative error code, or 1 when OnPacket returned false.
inline int EncodeRound(AVCodecContext* Encoder, const AVFrame* Input, AVPacket* Packet,
                       const std::function<bool(AVPacket& Packet)>& OnPacket) {
  int r = avcodec_send_frame(Encoder, Input);
  if (r < 0 && r != AVERROR_EOF) return r;
  for (;;) {
    r = avcodec_receive_packet(Encoder, Packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    const bool ok = OnPacket(*Packet);
    av_packet_unref(Packet);
    if (!ok) return 1;
  }
}
