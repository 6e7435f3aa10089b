// Real streams of different shapes, made by the ffmpeg tool, multiplexed by
// dvd_mux into one VOB and checked as a player reads them: every pack in
// program-stream syntax, navigation packs read by libdvdread whose addresses and
// times match the packs, VOBUs of 0.4 to 1.0 s, the first video pack of a VOBU
// with PTS and DTS, audio first-access-unit pointers on frame starts, no data
// after its time stamp, audio and video stamped with one clock offset all
// through the title, an ffmpeg decode without an error and libdvdnav playing it.
#include "../mux/VobuTestSupport.h"
#include "U_FileCluster.h"
#include "VobuDvdnavSupport.h"
#include "VobuE2ESupport.h"

#include <cmath>

using namespace vobutest;

namespace {

std::uint8_t AudioId(AVCodecID Codec, int N) {
  return static_cast<std::uint8_t>((Codec == AV_CODEC_ID_AC3 ? 0x80 : Codec == AV_CODEC_ID_DTS ? 0x88 : 0xC0) + N);
}

struct TShape {
  const char* Name;
  const char* Standard;
  const char* Video;  // lavfi source and ffmpeg video options
  const char* Audio;  // lavfi sources and audio options, with the maps
  int Seconds;
};

// What the source's audio frames were: per output audio stream, the byte offset
// of every frame in its elementary stream and the frame's PTS.
struct TAudioFrames {
  std::vector<std::int64_t> Offset, Pts;
};

void RunShape(const TShape& S) {
  SCOPED_TRACE(S.Name);
  testsupport::TempDir dir;
  const auto source = dir / "source.mpg";
  const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y " + std::string(S.Video) + " " +
                           S.Audio + " -t " + std::to_string(S.Seconds) + " -f vob '" + source.string() + "'";
  ASSERT_EQ(testsupport::RunCommand(make), 0) << make;
  const TShapeSource src = DemuxSource(source.string());
  ASSERT_GT(src.Packets.size(), 50u);

  const auto out = dir / "VIDEO_TS";
  std::filesystem::create_directories(out);
  TFileCluster cluster;
  cluster.SetPath(QString::fromStdString(out.string()));
  ASSERT_TRUE(cluster.SetupVobOutput(1));
  auto stream = cluster.OpenWriteStream();
  TVobuCollection collection;
  RegisterDvdMuxFormat();
  auto ctx = AllocOutputContext("dvd_mux");
  ctx->Streams = {muxtest::Stream(TMuxStreamKind::Video, 0xE0)};
  std::vector<int> counts(3, 0);
  std::vector<std::uint8_t> ids;
  for (AVCodecID codec : src.Audio) {
    const int kind = codec == AV_CODEC_ID_AC3 ? 0 : codec == AV_CODEC_ID_DTS ? 1 : 2;
    const std::uint8_t id = AudioId(codec, counts[static_cast<std::size_t>(kind)]++);
    ids.push_back(id);
    TMuxStreamInfo a = AudioStream(codec, id);
    a.Language = QStringLiteral("en");
    ctx->Streams.push_back(a);
  }
  ctx->FileName = out / "VTS_01_1.VOB";
  TBufferedByteSink sink(*stream);
  ctx->Output = &sink;
  TDvdMuxParameters params;
  params.Standard = QString::fromLatin1(S.Standard);
  params.Collection = &collection;
  ASSERT_EQ(OutputSetParameters(*ctx, params), 0);
  ASSERT_EQ(OutputWriteHeader(*ctx), 0);

  // Feeds the packets as the engine would: video with its GOP bookkeeping.
  std::vector<TAudioFrames> frames(src.Audio.size());
  std::vector<std::int64_t> esBytes(src.Audio.size(), 0);
  std::vector<std::int64_t> iPts;  // source PTS of each I picture, in order
  std::vector<std::int64_t> gopFirst;  // earliest source PTS of the pictures from each I picture to the next
  std::int64_t lastI = -1;
  for (const TShapePacket& s : src.Packets) {
    TSynthPacket p;
    p.Info.CellId = 1;
    p.Info.ChapterNo = 1;
    p.Packet.Pts = s.Pts;
    p.Packet.Dts = s.Dts;
    p.Bytes = s.Bytes;
    p.Packet.StreamIndex = s.Stream;
    if (s.Stream == 0) {
      p.Info.Kind = TDvdPacketKind::Video;
      p.Info.StreamId = 0xC0;
      p.Info.PictType = s.PictType;
      p.Info.TemporalRef = s.TemporalRef;
      if (s.PictType == 1) {
        p.Info.Duration = lastI < 0 ? 0 : s.Dts - lastI;
        lastI = s.Dts;
        iPts.push_back(s.Pts);
        gopFirst.push_back(s.Pts);
      } else if (!gopFirst.empty()) {
        gopFirst.back() = std::min(gopFirst.back(), s.Pts);
      }
    } else {
      if (s.Pts < 0) continue;
      const std::size_t a = static_cast<std::size_t>(s.Stream - 1);
      p.Info.Kind = TDvdPacketKind::Audio;
      p.Info.StreamId = ids[a];
      p.Packet.Pts = p.Packet.Dts = s.Pts;
      p.Packet.Duration = s.Duration > 0 ? s.Duration : 2880;
      frames[a].Offset.push_back(esBytes[a]);
      frames[a].Pts.push_back(s.Pts);
      esBytes[a] += static_cast<std::int64_t>(s.Bytes.size());
    }
    ASSERT_EQ(ctx->Format->WritePacket(*ctx, p.Get()), 0) << ctx->LastError.toStdString();
  }
  ASSERT_EQ(OutputWriteTrailer(*ctx), 0) << ctx->LastError.toStdString();
  stream.reset();
  const auto vob = out / "VTS_01_1.VOB";

  // Audio packets: frame counts and first-access-unit pointers against the
  // source's frame starts, and their PTS against the source's.
  std::vector<std::int64_t> esAt(src.Audio.size(), 0);
  std::vector<std::int64_t> offsets;  // output PTS - source PTS, audio and I pictures
  std::vector<std::string> where;     // the stream and sector of each
  std::size_t iSeen = 0;
  int late = 0, stamped = 0;
  std::int64_t lastVideoStamp = -1;
  std::vector<std::int64_t> vobuStarts;  // expected vobu_s_ptm, from the VOBUs' first video packs
  const auto walk = testsupport::WalkVobFile(vob, [&](const testsupport::TVobPack& p, auto) {
    for (const auto& pes : p.Packets) {
      if (pes.Pts) {
        ++stamped;
        const std::int64_t t = pes.Dts ? *pes.Dts : *pes.Pts;
        if (static_cast<double>(t) < p.Scr27MHz() / 300) {
          ++late;
          ADD_FAILURE() << "sector " << p.Sector << " stream " << std::hex << int(pes.StreamId) << std::dec
                        << ": time stamp " << t << " before SCR " << p.Scr27MHz() / 300;
        }
      }
      // Video time stamps come at least every 0.7 s, as MPEG asks.
      if (pes.StreamId == 0xE0 && pes.Pts) {
        const std::int64_t t = pes.Dts ? *pes.Dts : *pes.Pts;
        if (lastVideoStamp >= 0) {
          EXPECT_LE(t - lastVideoStamp, 63000) << "sector " << p.Sector;
        }
        lastVideoStamp = t;
      }
      if (pes.StreamId == 0xE0 && pes.Pts && iSeen < iPts.size()) {
        offsets.push_back(*pes.Pts - iPts[iSeen]);
        where.push_back("video sector " + std::to_string(p.Sector));
        // A VOBU starts with its first picture in display order.
        if (pes.Dts) vobuStarts.push_back(*pes.Pts - (iPts[iSeen] - gopFirst[iSeen]));
        ++iSeen;
      }
      for (std::size_t a = 0; a < ids.size(); ++a) {
        const bool mpeg = pes.StreamId == ids[a] && ids[a] >= 0xC0;
        if (!mpeg && !(pes.StreamId == 0xBD && pes.SubStreamId == ids[a])) continue;
        const auto& f = frames[a];
        const std::int64_t from = esAt[a], to = from + static_cast<std::int64_t>(pes.PayloadSize);
        const auto first = std::lower_bound(f.Offset.begin(), f.Offset.end(), from);
        const auto end = std::lower_bound(f.Offset.begin(), f.Offset.end(), to);
        const int begun = static_cast<int>(end - first);
        if (!mpeg) {
          EXPECT_EQ(pes.FrameCount.value_or(-1), begun) << "sector " << p.Sector;
          if (begun > 0) {
            EXPECT_EQ(pes.FirstAccessUnit.value_or(-1), *first - from + 1) << "sector " << p.Sector;
          }
        }
        EXPECT_EQ(pes.Pts.has_value(), begun > 0) << "sector " << p.Sector;
        if (pes.Pts && begun > 0) {
          offsets.push_back(*pes.Pts - f.Pts[static_cast<std::size_t>(first - f.Offset.begin())]);
          where.push_back("audio " + std::to_string(a) + " sector " + std::to_string(p.Sector));
        }
        esAt[a] = to;
      }
    }
  });
  CheckVobStructure(walk, collection, 0, true, true);
  for (std::size_t a = 0; a < ids.size(); ++a) EXPECT_EQ(esAt[a], esBytes[a]) << "audio " << a;
  EXPECT_GT(stamped, 20);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(collection.UnderflowCount(), 0);
  EXPECT_EQ(collection.OverflowCount(), 0);
  // One clock offset for every stream: no drift between audio and video.
  ASSERT_FALSE(offsets.empty());
  for (std::size_t i = 0; i < offsets.size(); ++i)
    EXPECT_NEAR(offsets[i], offsets.front(), 1) << "drift at " << where[i] << " from " << where.front();

  // VOBUs last 0.4 to 1.0 s, the cell's last one excepted.
  const auto navPacks = walk.NavPacks();
  ASSERT_EQ(vobuStarts.size(), navPacks.size());
  for (std::size_t k = 0; k < navPacks.size(); ++k)
    EXPECT_EQ(walk.Packs[navPacks[k]].Pci.pci_gi.vobu_s_ptm, vobuStarts[k]) << "VOBU " << k;
  for (std::size_t k = 0; k + 1 < navPacks.size(); ++k) {
    const auto& g = walk.Packs[navPacks[k]].Pci.pci_gi;
    const std::int64_t d = static_cast<std::int64_t>(g.vobu_e_ptm) - g.vobu_s_ptm;
    EXPECT_GE(d, 36000) << "VOBU " << k;
    EXPECT_LE(d, 90000) << "VOBU " << k;
  }

  if (const char* keep = std::getenv("VELMORA_KEEP_SHAPES"))
    std::filesystem::copy_file(vob, std::filesystem::path(keep) / (std::string(S.Name) + ".vob"),
                               std::filesystem::copy_options::overwrite_existing);
  std::string log;
  const int rc =
      testsupport::RunCommand("ffmpeg -nostdin -hide_banner -v error -xerror -i '" + vob.string() + "' -map 0 -f null - 2>&1", &log);
  EXPECT_EQ(rc, 0) << log;
  EXPECT_TRUE(log.empty()) << log;

  WriteNavigationFiles(out, collection);
  const TDvdnavPlay play = PlayWithDvdnav(out, 1'000'000);
  EXPECT_TRUE(play.Stopped);
  EXPECT_EQ(play.NavPackets, collection.Count());
  EXPECT_EQ(play.Blocks + play.NavPackets, collection.LastSector() + 1);
  for (const std::string& c : play.Complaints) ADD_FAILURE() << "libdvdnav: " << c;
}

const char* const Pal = "-f lavfi -i testsrc2=size=720x576:rate=25 ";
const char* const Ntsc = "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 ";
const char* const Sine = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
const char* const Sine2 = "-f lavfi -i sine=frequency=660:sample_rate=48000 ";
const char* const Mpeg2 = "-map 0:v -c:v mpeg2video -pix_fmt yuv420p -bf 2 ";

}  // namespace

TEST(VobuShapesE2E, ShapesOfRealStreams) {
  const std::string pal = Pal, ntsc = Ntsc, sine = Sine, sine2 = Sine2, mpeg2 = Mpeg2;
  const std::string ac3 = " -map 1:a -c:a ac3 -b:a 192k -ac 2";
  struct TRow {
    std::string Name, Standard, Inputs, Options;
    int Seconds;
  };
  const std::vector<TRow> rows = {
      {"open GOPs of 15", "pal", pal + sine, mpeg2 + "-g 15 -b:v 6M -maxrate 8M -bufsize 1835k" + ac3, 4},
      {"closed GOPs of 6", "pal", pal + sine, mpeg2 + "-g 6 -flags +cgop -sc_threshold 1000000000 -b:v 5M -maxrate 8M -bufsize 1835k" + ac3, 4},
      {"open GOPs of 4", "pal", pal + sine, mpeg2 + "-g 4 -b:v 5M -maxrate 8M -bufsize 1835k" + ac3, 4},
      {"NTSC open GOPs of 18", "ntsc", ntsc + sine, mpeg2 + "-g 18 -b:v 6M -maxrate 8M -bufsize 1835k" + ac3, 4},
      {"9.3 Mbps with AC-3 448k", "pal", "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=40:allf=t " + sine,
       mpeg2 + "-g 12 -b:v 9.2M -minrate 9.2M -maxrate 9.3M -bufsize 1835k -muxrate 10080k -packetsize 2048 -map 1:a -c:a ac3 -b:a 448k -ac 2", 4},
      {"two AC-3", "pal", pal + sine + sine2,
       mpeg2 + "-g 12 -b:v 5M -maxrate 7M -bufsize 1835k -map 1:a -map 2:a -c:a ac3 -b:a:0 192k -b:a:1 448k -ac 2", 4},
      {"MP2", "pal", pal + sine, mpeg2 + "-g 12 -b:v 5M -maxrate 7M -bufsize 1835k -map 1:a -c:a mp2 -b:a 224k -ac 2", 4},
      {"AC-3 and MP2", "ntsc", ntsc + sine + sine2,
       mpeg2 + "-g 15 -b:v 5M -maxrate 7M -bufsize 1835k -map 1:a -map 2:a -c:a:0 ac3 -b:a:0 384k -c:a:1 mp2 -b:a:1 192k -ac 2", 4},
  };
  for (const TRow& r : rows) {
    const std::string v = r.Inputs, a = r.Options;
    RunShape(TShape{r.Name.c_str(), r.Standard.c_str(), v.c_str(), a.c_str(), r.Seconds});
  }
}
