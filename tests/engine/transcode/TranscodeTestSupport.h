#pragma once
// A recording stand-in for the multiplexer's write_packet, synthetic decoded
// pictures and sound, and ffprobe over the elementary streams recorded.

#include "codec/AvOwners.h"
#include "transcode/MuxPacketWriter.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace transcodetest {

struct TRecordedPacket {
  TMuxPacket Packet;  // Data and Info point nowhere after the call
  TDvdPacketInfo Info;
  std::vector<std::uint8_t> Bytes;
};

struct TPacketRecorder {
  std::vector<TRecordedPacket> Packets;
  int FailAfter = -1;  // refuse the packet with this index

  TMuxPacketWriter Writer() {
    return [this](const TMuxPacket& p) {
      if (FailAfter >= 0 && static_cast<int>(Packets.size()) == FailAfter) return AVERROR(EIO);
      TRecordedPacket r;
      r.Packet = p;
      r.Packet.Data = {};
      r.Packet.Info = nullptr;
      r.Info = *p.Info;
      r.Bytes.assign(p.Data.begin(), p.Data.end());
      Packets.push_back(std::move(r));
      return 0;
    };
  }
  std::vector<const TRecordedPacket*> OfStream(int Index) const {
    std::vector<const TRecordedPacket*> v;
    for (const auto& p : Packets)
      if (p.Packet.StreamIndex == Index) v.push_back(&p);
    return v;
  }
  // Writes the payloads of one stream, in the order they came, as one file.
  void SaveStream(int Index, const std::filesystem::path& File) const {
    std::ofstream out(File, std::ios::binary);
    for (const auto* p : OfStream(Index))
      out.write(reinterpret_cast<const char*>(p->Bytes.data()), static_cast<std::streamsize>(p->Bytes.size()));
  }
};

// A picture of W x H in Format (converted from a moving YUV 4:2:0 pattern).
inline TAvFramePtr MakePicture(int W, int H, int Index, AVPixelFormat Format = AV_PIX_FMT_YUV420P) {
  TAvFramePtr f = MakeAvFrame();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = W;
  f->height = H;
  av_frame_get_buffer(f.get(), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(60 + ((x + y + Index * 4) % 128));
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      f->data[1][y * f->linesize[1] + x] = static_cast<std::uint8_t>(100 + (x % 50));
      f->data[2][y * f->linesize[2] + x] = static_cast<std::uint8_t>(110 + (y % 40));
    }
  if (Format == AV_PIX_FMT_YUV420P) return f;
  TAvFramePtr g = MakeAvFrame();
  g->format = Format;
  g->width = W;
  g->height = H;
  av_frame_get_buffer(g.get(), 0);
  SwsContext* s = sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, Format, SWS_POINT, nullptr, nullptr, nullptr);
  sws_scale(s, f->data, f->linesize, 0, H, g->data, g->linesize);
  sws_freeContext(s);
  return g;
}

// Samples of a sine in planar float.
inline TAvFramePtr MakeSound(int Rate, int Channels, int Samples, std::int64_t Start, AVSampleFormat Format = AV_SAMPLE_FMT_FLTP) {
  TAvFramePtr f = MakeAvFrame();
  f->format = Format;
  f->sample_rate = Rate;
  f->nb_samples = Samples;
  av_channel_layout_default(&f->ch_layout, Channels);
  av_frame_get_buffer(f.get(), 0);
  for (int c = 0; c < Channels; ++c)
    for (int i = 0; i < Samples; ++i) {
      const float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(Start + i) / Rate));
      if (Format == AV_SAMPLE_FMT_FLTP)
        reinterpret_cast<float*>(f->extended_data[c])[i] = v;
      else if (Format == AV_SAMPLE_FMT_S16)
        reinterpret_cast<std::int16_t*>(f->data[0])[i * Channels + c] = static_cast<std::int16_t>(v * 32767);
    }
  return f;
}

// ffprobe's value of Entry for the first stream of File ("" when it fails).
inline std::string Probe(const std::filesystem::path& File, const std::string& Entry,
                         const std::string& Select = "v:0", const std::string& Extra = "") {
  std::string out;
  const std::string cmd = "ffprobe -v error " + Extra + " -select_streams " + Select + " -show_entries stream=" + Entry +
                          " -of default=nw=1:nk=1 '" + File.string() + "'";
  if (testsupport::RunCommand(cmd, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace transcodetest

#include "source/Av_titleset.h"
#include "mux/U_DVDMux_50.h"
#include "mux/U_PacketInterleaver.h"

namespace transcodetest {

// What the interleaver released of one packet.
struct TReleased {
  int StreamIndex = 0;
  std::int64_t Pts = DVDMUX_NOPTS, Dts = DVDMUX_NOPTS, Duration = 0, Size = 0;
  std::uint16_t CellId = 0;
};

// Notes every packet the interleaver releases, then hands the group on to the
// program's VOBU builder (or drops it without one).
class TTeeVobuSink : public IVobuSink {
public:
  TTeeVobuSink(std::unique_ptr<IVobuSink> Inner, std::vector<TReleased>* Out) : FInner(std::move(Inner)), FOut(Out) {}
  bool StoreGroup(TOutputContext& C, TPacketGroup& Group) override {
    for (const auto& p : Group) FOut->push_back({p->StreamIndex, p->PTS, p->DTS, p->Duration, p->Size(), p->CellId});
    if (!FInner) {
      Group.clear();
      return true;
    }
    return FInner->StoreGroup(C, Group);
  }
  bool Flush(TOutputContext& C) override { return !FInner || FInner->Flush(C); }

private:
  std::unique_ptr<IVobuSink> FInner;
  std::vector<TReleased>* FOut;
};

// A title set of one fixture with every stream kept, its start times scanned
// as the application does when it adds a file.
// With Files of more than one, the later files follow as a chain.
inline std::unique_ptr<Tav_titleset> MakeTitleSet(const std::vector<std::filesystem::path>& Files) {
  auto ts = std::make_unique<Tav_titleset>();
  TAv_input_file* before = nullptr;
  for (const auto& file : Files) {
    TFileCluster c;
    c.FindParts(QString::fromStdString(file.string()));
    TAv_input_file* f = ts->AddFile(c, before, AV_NOPTS_VALUE);
    if (!f) return nullptr;
    f->ScanStartTimes();
    f->Seek(0);
    before = f;
  }
  for (int i = 0; i < ts->Streams().Count(); ++i) ts->Streams().GetItem(i)->Discard = false;
  return ts;
}
inline std::unique_ptr<Tav_titleset> MakeTitleSet(const std::filesystem::path& File) {
  return MakeTitleSet(std::vector<std::filesystem::path>{File});
}

}  // namespace transcodetest
