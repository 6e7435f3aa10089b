// Real MPEG-2 video and AC-3 audio, made by the ffmpeg tool and demuxed into
// packets, multiplexed by dvd_mux into VTS_01_1.VOB through the title set's file
// cluster; the result must decode with ffmpeg without a single error, and walk
// as DVD packs with navigation packs that libdvdread reads.
#include "../mux/VobuTestSupport.h"
#include "U_FileCluster.h"
#include "VobuDvdnavSupport.h"
#include "VobuE2ESupport.h"

#include <fstream>
#include <iterator>

using namespace vobutest;

namespace {

struct TSourcePacket {
  bool Video = false;
  std::int64_t Pts = 0, Dts = 0, Duration = 0;
  std::uint8_t PictType = 0, TemporalRef = 0;
  std::vector<std::uint8_t> Bytes;
};

// The video and AC-3 packets of an MPEG program stream in file order.
std::vector<TSourcePacket> Demux(const std::string& Path) {
  const TShapeSource src = DemuxSource(Path);
  std::vector<TSourcePacket> out;
  for (const TShapePacket& s : src.Packets) {
    const bool video = s.Stream == 0;
    if (!video && src.Audio[static_cast<std::size_t>(s.Stream - 1)] != AV_CODEC_ID_AC3) continue;
    out.push_back({video, s.Pts, s.Dts, s.Duration, s.PictType, s.TemporalRef, s.Bytes});
  }
  return out;
}

// Feeds the packets of one source file as the engine would: video with its GOP
// bookkeeping, audio one frame later than the video.
int Feed(TOutputContext& Ctx, const std::vector<TSourcePacket>& Packets, std::uint16_t CellId, std::int64_t Shift,
         std::int64_t Frame) {
  std::int64_t lastI = -1;
  for (const TSourcePacket& s : Packets) {
    TSynthPacket p;
    p.Info.CellId = CellId;
    p.Info.ChapterNo = static_cast<std::uint8_t>(CellId);
    p.Packet.Pts = s.Pts + Shift;
    p.Packet.Dts = s.Dts + Shift;
    p.Bytes = s.Bytes;
    if (s.Video) {
      p.Info.Kind = TDvdPacketKind::Video;
      p.Info.StreamId = 0xC0;
      p.Info.PictType = s.PictType;
      p.Info.TemporalRef = s.TemporalRef;
      if (s.PictType == 1) {
        p.Info.Duration = lastI < 0 ? 0 : s.Dts - lastI;
        lastI = s.Dts;
      }
      p.Packet.StreamIndex = 0;
    } else {
      if (s.Pts < 0) continue;
      p.Info.Kind = TDvdPacketKind::Audio;
      p.Info.StreamId = 0x80;
      p.Packet.Pts = p.Packet.Dts = s.Pts + Shift + Frame;
      p.Packet.Duration = s.Duration > 0 ? s.Duration : 2880;
      p.Packet.StreamIndex = 1;
    }
    if (int r = Ctx.Format->WritePacket(Ctx, p.Get()); r < 0) return r;
  }
  return 0;
}

}  // namespace

TEST(VobuBuilderE2E, RealMpeg2AndAc3DecodeWithoutErrorInOneAndTwoFileTitleSets) {
  struct Case {
    const char* Standard;
    const char* Picture;
    int Gop, Frame, Pictures, Files;
  };
  for (const Case c :
       {Case{"pal", "720x576:rate=25", 12, 3600, 125, 1}, Case{"pal", "720x576:rate=25", 12, 3600, 125, 2},
        Case{"ntsc", "720x480:rate=30000/1001", 15, 3003, 150, 1}}) {
    SCOPED_TRACE(std::string(c.Standard) + " " + std::to_string(c.Files));
    const int files = c.Files;
    testsupport::TempDir dir;
    const auto source = dir / "source.mpg";
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y "
        "-f lavfi -i testsrc2=size=" +
        std::string(c.Picture) +
        ":duration=5 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 "
        "-c:v mpeg2video -g " +
        std::to_string(c.Gop) +
        " -bf 2 -flags +cgop -sc_threshold 1000000000 "
        "-b:v 6M -maxrate 8M -bufsize 1835k -pix_fmt yuv420p "
        "-c:a ac3 -b:a 192k -ac 2 -f vob '" +
        source.string() + "'";
    ASSERT_EQ(testsupport::RunCommand(make), 0);
    const auto packets = Demux(source.string());
    ASSERT_GT(packets.size(), 200u);

    {
      const auto out = dir / ("ts" + std::to_string(files)) / "VIDEO_TS";
      std::filesystem::create_directories(out);
      TFileCluster cluster;
      cluster.SetPath(QString::fromStdString(out.string()));
      ASSERT_TRUE(cluster.SetupVobOutput(1));
      auto stream = cluster.OpenWriteStream();
      {
        TVobuCollection collection;
        RegisterDvdMuxFormat();
        auto ctx = AllocOutputContext("dvd_mux");
        TMuxStreamInfo audio = AudioStream(AV_CODEC_ID_AC3, 0x80);
        audio.Language = QStringLiteral("en");
        ctx->Streams = {muxtest::Stream(TMuxStreamKind::Video, 0xE0), audio};
        ctx->FileName = out / "VTS_01_1.VOB";
        TBufferedByteSink sink(*stream);
        ctx->Output = &sink;
        TDvdMuxParameters params;
        params.Standard = QString::fromLatin1(c.Standard);
        params.Collection = &collection;
        ASSERT_EQ(OutputSetParameters(*ctx, params), 0);
        ASSERT_EQ(OutputWriteHeader(*ctx), 0);
        // The second file's clock goes on after the first one's last picture.
        std::int64_t lastDts = 0;
        for (const auto& p : packets)
          if (p.Video) lastDts = std::max(lastDts, p.Dts);
        int result = 0;
        for (int f = 0; f < files && result == 0; ++f)
          result = Feed(*ctx, packets, static_cast<std::uint16_t>(f + 1), f * (lastDts + c.Frame), c.Frame);
        ASSERT_EQ(result, 0) << ctx->LastError.toStdString();
        ASSERT_EQ(OutputWriteTrailer(*ctx), 0) << ctx->LastError.toStdString();
        EXPECT_EQ(collection.Cells().Count(), files);

        const auto vob = out / "VTS_01_1.VOB";
        stream.reset();
        int syncs = 0;
        const auto walk = testsupport::WalkVobFile(vob, [&](const testsupport::TVobPack& p, auto bytes) {
          // The first-access-unit pointer lands on an AC-3 syncword.
          if (const auto* a = p.Find(0xBD, 0x80); a && a->FrameCount.value_or(0) > 0) {
            const std::size_t at = a->PayloadOffset + static_cast<std::size_t>(*a->FirstAccessUnit) - 1;
            if (at + 1 < a->PayloadOffset + a->PayloadSize) {
              EXPECT_EQ(bytes[at], 0x0B) << "sector " << p.Sector;
              EXPECT_EQ(bytes[at + 1], 0x77) << "sector " << p.Sector;
              ++syncs;
            }
          }
        });
        EXPECT_GT(syncs, 20);
        CheckVobStructure(walk, collection);
        // Every pack arrives before its time stamp falls due, and the decoder
        // buffer model saw neither an overflow nor an underflow.
        int late = 0, packs = 0;
        for (const auto& p : walk.Packs)
          for (const auto& pes : p.Packets)
            if (pes.Dts || pes.Pts) {
              ++packs;
              const std::int64_t t = pes.Dts ? *pes.Dts : *pes.Pts;
              if (static_cast<double>(t) < p.Scr27MHz() / 300) ++late;
            }
        EXPECT_GT(packs, 50);
        EXPECT_EQ(late, 0);
        EXPECT_EQ(collection.UnderflowCount(), 0);
        EXPECT_EQ(collection.OverflowCount(), 0);
        EXPECT_EQ(collection.BytesWritten(), static_cast<std::int64_t>(std::filesystem::file_size(vob)));
        // A player plays it from first play to the end: every sector, every
        // navigation pack and every cell, without a complaint.
        WriteNavigationFiles(out, collection);
        const TDvdnavPlay play = PlayWithDvdnav(out, 100000);
        EXPECT_TRUE(play.Opened);
        EXPECT_TRUE(play.Stopped);
        EXPECT_EQ(play.NavPackets, collection.Count());
        EXPECT_EQ(play.Blocks + play.NavPackets, collection.LastSector() + 1);
        EXPECT_EQ(play.CellChanges, collection.Cells().Count());
        for (const std::string& c : play.Complaints) ADD_FAILURE() << "libdvdnav: " << c;

        // Each VOB decodes on its own clock: cut the file where the second one starts.
        if (files == 2) {
          std::ifstream in(vob, std::ios::binary);
          const std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          const std::size_t cut = static_cast<std::size_t>(collection.Cells().Items(1).FirstSector) * 2048;
          ASSERT_LT(cut, all.size());
          std::ofstream(out / "vob1.vob", std::ios::binary).write(all.data(), static_cast<std::streamsize>(cut));
          std::ofstream(out / "vob2.vob", std::ios::binary)
              .write(all.data() + cut, static_cast<std::streamsize>(all.size() - cut));
        }
      }

      const auto vob = out / "VTS_01_1.VOB";
      std::vector<std::filesystem::path> decoded = {vob};
      if (files == 2) decoded = {out / "vob1.vob", out / "vob2.vob"};
      for (const auto& part : decoded) {
        std::string log;
        const int rc = testsupport::RunCommand(
            "ffmpeg -nostdin -hide_banner -v error -xerror -i '" + part.string() + "' -map 0 -f null - 2>&1", &log);
        EXPECT_EQ(rc, 0) << part << log;
        EXPECT_TRUE(log.empty()) << part << log;
      }
      if (files == 2) {
        // The whole file decodes too; only the clock restart at the second VOB is remarked on.
        std::string log;
        EXPECT_EQ(testsupport::RunCommand(
                      "ffmpeg -nostdin -v error -xerror -i '" + vob.string() + "' -map 0 -f null - 2>&1", &log),
                  0)
            << log;
      }
      std::string probe;
      ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -count_frames -show_entries "
                                        "stream=codec_name,nb_read_frames -of csv=p=0 '" +
                                            vob.string() + "' 2>&1",
                                        &probe),
                0);
      EXPECT_NE(probe.find("mpeg2video," + std::to_string(c.Pictures * files)), std::string::npos) << probe;
      EXPECT_NE(probe.find("ac3"), std::string::npos) << probe;
    }
  }
}
