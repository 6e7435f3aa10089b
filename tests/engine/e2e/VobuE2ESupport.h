#pragma once
// Real streams for the end-to-end VOB tests: the packets of a program stream
// that the ffmpeg tool made, as the engine would hand them to dvd_mux.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace vobutest {

struct TShapePacket {
  int Stream = 0;  // 0 video, 1.. audio in source order
  std::int64_t Pts = 0, Dts = 0, Duration = 0;
  std::uint8_t PictType = 0, TemporalRef = 0;
  std::vector<std::uint8_t> Bytes;
};

struct TShapeSource {
  std::vector<TShapePacket> Packets;
  std::vector<AVCodecID> Audio;  // codec of audio stream 1, 2, ...
};

// The packets of a program stream in file order, times in 90 kHz from the first
// video DTS; picture type and temporal reference read from the picture header.
inline TShapeSource DemuxSource(const std::string& Path) {
  TShapeSource src;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, Path.c_str(), nullptr, nullptr) < 0) return src;
  avformat_find_stream_info(fmt, nullptr);
  std::vector<int> map(fmt->nb_streams, -1);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* c = fmt->streams[i]->codecpar;
    if (c->codec_type == AVMEDIA_TYPE_VIDEO)
      map[i] = 0;
    else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
      src.Audio.push_back(c->codec_id);
      map[i] = static_cast<int>(src.Audio.size());
    }
  }
  AVPacket* pkt = av_packet_alloc();
  std::int64_t base = AV_NOPTS_VALUE;
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVStream* st = fmt->streams[pkt->stream_index];
    const int s = map[static_cast<std::size_t>(pkt->stream_index)];
    if (s >= 0 && pkt->pts != AV_NOPTS_VALUE) {
      TShapePacket p;
      p.Stream = s;
      const AVRational tick{1, 90000};
      p.Pts = av_rescale_q(pkt->pts, st->time_base, tick);
      p.Dts = av_rescale_q(pkt->dts == AV_NOPTS_VALUE ? pkt->pts : pkt->dts, st->time_base, tick);
      p.Duration = av_rescale_q(pkt->duration, st->time_base, tick);
      p.Bytes.assign(pkt->data, pkt->data + pkt->size);
      if (s == 0) {
        if (base == AV_NOPTS_VALUE) base = p.Dts;
        for (int i = 0; i + 5 < pkt->size; ++i)
          if (pkt->data[i] == 0 && pkt->data[i + 1] == 0 && pkt->data[i + 2] == 1 && pkt->data[i + 3] == 0) {
            p.TemporalRef = static_cast<std::uint8_t>(pkt->data[i + 4] << 2 | pkt->data[i + 5] >> 6);
            p.PictType = (pkt->data[i + 5] >> 3) & 7;
            break;
          }
      }
      src.Packets.push_back(std::move(p));
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  for (auto& p : src.Packets) {
    p.Pts -= base;
    p.Dts -= base;
  }
  return src;
}

}  // namespace vobutest
