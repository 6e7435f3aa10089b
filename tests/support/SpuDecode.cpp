/*
 * Opens a fresh decoder for each call, hands it the palette as text and the unit as one packet,
 * then copies the resulting rectangles into plain vectors. Failures come back as ok = false with a
 * text in error, and the caller never holds memory owned by FFmpeg.
 */
#include "SpuDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include <cstdio>
#include <memory>

namespace testsupport {

TDecodedSpu DecodeSpu(std::span<const std::uint8_t> Unit, std::span<const std::uint32_t, 16> Palette) {
  TDecodedSpu result;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (!codec) {
    result.error = "no DVD subtitle decoder";
    return result;
  }
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
    avcodec_free_context(&c);
  });
  std::string palette;
  for (std::uint32_t c : Palette) {
    char entry[8];
    // Six hex digits and the terminator fit the 8 bytes because the mask drops the top byte;
    // 0x00FF8000 becomes "ff8000".
    std::snprintf(entry, sizeof entry, "%06x", c & 0xFFFFFFu);
    if (!palette.empty()) palette += ',';
    palette += entry;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "palette", palette.c_str(), 0);
  const int opened = avcodec_open2(ctx.get(), codec, &options);
  // Opening leaves unused options in the dictionary, so it is freed on success and failure alike.
  av_dict_free(&options);
  if (opened < 0) {
    result.error = "decoder did not open";
    return result;
  }
  // The decoder reads a little past the end of a packet: give it padding.
  std::vector<std::uint8_t> data(Unit.begin(), Unit.end());
  data.resize(Unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  packet->data = data.data();
  // The size leaves out the padding, so the decoder does not take the zeros for part of the unit.
  // The packet only borrows the vector's memory.
  packet->size = static_cast<int>(Unit.size());
  packet->pts = 0;
  AVSubtitle sub{};
  int got = 0;
  const int used = avcodec_decode_subtitle2(ctx.get(), &sub, &got, packet.get());
  if (used < 0 || !got) {
    result.error = used < 0 ? "decoder refused the unit" : "decoder gave no subtitle";
    return result;
  }
  result.ok = true;
  result.startMs = sub.start_display_time;
  result.endMs = sub.end_display_time;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* r = sub.rects[i];
    TDecodedSpuRect rect;
    rect.x = r->x;
    rect.y = r->y;
    rect.w = r->w;
    rect.h = r->h;
    rect.forced = (r->flags & AV_SUBTITLE_FLAG_FORCED) != 0;
    rect.pixels.resize(static_cast<std::size_t>(r->w) * static_cast<std::size_t>(r->h));
    for (int y = 0; y < r->h; ++y)
      for (int x = 0; x < r->w; ++x)
        rect.pixels[static_cast<std::size_t>(y * r->w + x)] = r->data[0][y * r->linesize[0] + x];
    const auto* colours = reinterpret_cast<const std::uint32_t*>(r->data[1]);
    // With fewer than four colours, the remaining entries stay zero.
    for (int j = 0; j < 4 && j < r->nb_colors; ++j) rect.colours[j] = colours[j];
    result.rects.push_back(std::move(rect));
  }
  avsubtitle_free(&sub);
  return result;
}

}  // namespace testsupport
