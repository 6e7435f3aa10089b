// The VOB walker of the test support, on a VOB that FFmpeg's DVD muxer wrote
// and on broken copies of its first packs.

#include "TestSupport.h"
#include "U_VOB.h"
#include "VobWalker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::TVobPack;
using testsupport::TVobPes;
using testsupport::TVobWalk;
using testsupport::VobPackSize;
using Bytes = std::vector<std::uint8_t>;

// A DVD VOB remuxed from the MPEG-2 + AC-3 fixture, made once for this program.
const std::filesystem::path& FfmpegVob() {
  // Both objects are function statics: the muxer runs on the first call and later calls get the
  // same path. The directory is declared before the path built inside it, so it is also destroyed
  // after it.
  static testsupport::TempDir dir;
  static const std::filesystem::path vob = [] {
    const auto p = dir / "ffmpeg.vob";
    // The copy keeps the encoded pictures as they are. A mux rate of 10080 kbit/s is 1,260,000
    // bytes per second, or 25200 in the pack header's unit of 50 bytes per second, the number the
    // walk is checked for below.
    const int rc = testsupport::RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" +
                                           testsupport::Fixture("mpeg2ps_ac3_576i25.mpg").string() +
                                           "' -c copy -f dvd -muxrate 10080k '" + p.string() + "'");
    // ASSERT_EQ would need a void function, so a failed run is recorded here and the path is
    // returned all the same.
    EXPECT_EQ(rc, 0);
    return p;
  }();
  return vob;
}

Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Stream buffer iterators copy each byte, whereas istream_iterator would skip bytes that look
  // like white space. A file that cannot be opened gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// (pts, dts) of every packet ffprobe shows for one kind of stream; dts -1 when absent.
std::set<std::pair<std::int64_t, std::int64_t>> FfprobeStamps(const std::filesystem::path& File,
                                                              const std::string& Kind, bool KeyOnly) {
  std::string listing;
  // With p=0 the section name is left out, so a line is just pts,dts,flags and can be split at its
  // commas.
  EXPECT_EQ(testsupport::RunCommand("ffprobe -v error -select_streams " + Kind +
                                        " -show_entries packet=pts,dts,flags -of csv=p=0 '" + File.string() + "'",
                                    &listing),
            0);
  std::set<std::pair<std::int64_t, std::int64_t>> stamps;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pts, dts, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, flags, ',');
    // A packet without a pts cannot match a stamp read from a PES header. The K among the flags
    // marks a key frame.
    if (pts == "N/A" || (KeyOnly && flags.find('K') == std::string::npos)) continue;
    stamps.insert({std::stoll(pts), dts == "N/A" ? -1 : std::stoll(dts)});
  }
  return stamps;
}

TEST(VobWalker, WalksAVobOfFfmpegsDvdMuxer) {
  const auto vob = FfmpegVob();
  const TVobWalk walk = testsupport::WalkVobFile(vob);
  ASSERT_TRUE(walk.Ok()) << walk.Report();
  // Whole packs have to account for each byte of the file, so the walk cannot have stopped early
  // or dropped a tail.
  ASSERT_EQ(walk.Packs.size() * VobPackSize, std::filesystem::file_size(vob));

  // A navigation pack heads every VOBU, with the system header of a DVD, and the
  // pack after it starts an I picture.
  const std::vector<std::size_t> navs = walk.NavPacks();
  ASSERT_GE(navs.size(), 2u);
  EXPECT_EQ(navs.front(), 0u);
  const std::set<std::pair<std::int64_t, std::int64_t>> keyFrames = FfprobeStamps(vob, "v", true);
  // Equal counts, together with the lookup in the loop, tie one key frame to each navigation pack.
  EXPECT_EQ(keyFrames.size(), navs.size());
  for (const std::size_t n : navs) {
    const TVobPack& nav = walk.Packs[n];
    // The fatal checks in this loop stand before the dereferences that rely on them: the system
    // header here, the pack index and the two stamps further down.
    ASSERT_TRUE(nav.SystemHeader);
    EXPECT_EQ(nav.MuxRate, 25200u);
    EXPECT_EQ(nav.SystemHeader->VideoBound, 1);
    EXPECT_EQ(nav.SystemHeader->AudioBound, 1);
    ASSERT_LT(n + 1, walk.Packs.size());
    const TVobPes* video = walk.Packs[n + 1].Find(0xE0);
    ASSERT_TRUE(video && video->Pts && video->Dts) << "pack " << n + 1;
    EXPECT_TRUE(keyFrames.count({*video->Pts, *video->Dts})) << *video->Pts;
  }

  // Every stamp the walker read is one ffprobe shows; the AC-3 packets carry
  // their sub-stream header; the SCR never goes back.
  const auto video = FfprobeStamps(vob, "v", false), audio = FfprobeStamps(vob, "a", false);
  int videoStamps = 0, audioPackets = 0;
  // Starting below zero lets a first pack with an SCR of 0 pass. Equal neighbours pass too, only a
  // step back fails.
  double scr = -1;
  for (const TVobPack& p : walk.Packs) {
    EXPECT_GE(p.Scr27MHz(), scr) << "sector " << p.Sector;
    scr = p.Scr27MHz();
    for (const TVobPes& pes : p.Packets) {
      if (pes.StreamId == 0xE0 && pes.Pts) {
        ++videoStamps;
        // A PES header leaves the DTS out when it equals the PTS, so the PTS stands in for it to
        // match the pair ffprobe lists.
        EXPECT_TRUE(video.count({*pes.Pts, pes.Dts.value_or(*pes.Pts)})) << *pes.Pts;
      }
      // AC-3 travels in private stream 1, id 0xBD, where the first payload byte names the
      // sub-stream. 0x80 is the first AC-3 track.
      if (pes.StreamId == 0xBD) {
        ++audioPackets;
        EXPECT_EQ(pes.SubStreamId, 0x80);
        ASSERT_TRUE(pes.FrameCount && pes.FirstAccessUnit);
        EXPECT_LE(*pes.FirstAccessUnit, static_cast<int>(pes.PayloadSize));
        if (pes.Pts) {
          EXPECT_TRUE(audio.count({*pes.Pts, *pes.Pts})) << *pes.Pts;
        }
      }
    }
  }
  // These two counts keep the loop from passing on a walk that found no packets. A PES header
  // stamps only the first picture starting in its packet, so the number may stay below the clip's
  // 100 pictures.
  EXPECT_GE(videoStamps, 90);  // 4 s at 25 fps
  EXPECT_GT(audioPackets, 10);
}

TEST(VobWalker, ReportsBrokenPacksWithoutReadingPastThem) {
  Bytes good = ReadFile(FfmpegVob());
  ASSERT_GE(good.size(), 2 * VobPackSize);
  good.resize(2 * VobPackSize);  // the navigation pack and the first video pack
  // The two packs must pass undamaged, otherwise a complaint below could come from the cut rather
  // than from the row's damage.
  ASSERT_TRUE(testsupport::WalkVob(good).Ok());
  const std::size_t video = VobPackSize;

  // The damage is done to a private copy of the two packs. The expected text may stand anywhere in
  // the report, so further complaints do not matter.
  struct Row {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* expected;
  };
  // The offsets follow from a 14-byte pack header: the PES start code is at 14, its length at 18,
  // the flags at 20 and 21, the header data length at 22 and the PTS at 23. A length high byte of
  // 0x08 means at least 2048 bytes where only 2028 are left. In the navigation pack the DSI packet
  // starts at 1024, with its sub-stream id 6 bytes in.
  const Row rows[] = {
      {"pack start code", [](Bytes& b) { b[0] = 0x47; }, "sector 0, byte 0: no pack start code"},
      {"MPEG-1 pack header", [](Bytes& b) { b[4] = 0x21; }, "not an MPEG-2 pack header"},
      {"mux rate markers", [](Bytes& b) { b[12] &= 0xFC; }, "mux rate marker bits"},
      {"PES length past the pack", [&](Bytes& b) { b[video + 18] = 0x08; }, "runs past the pack end"},
      {"header data length past the packet",
       [&](Bytes& b) {
         // The length becomes 4. Two flag bytes and the header data length byte use 3 of them,
         // which leaves 1 byte for header data that claims 10.
         b[video + 18] = 0x00;
         b[video + 19] = 0x04;  // 10 bytes, then a padding packet would be needed
       },
       "sector 1, byte 22: PES header data length runs past the packet"},
      {"PTS marker", [&](Bytes& b) { b[video + 23] &= 0xFE; }, "sector 1, byte 23: PTS marker bits"},
      {"forbidden PTS_DTS_flags", [&](Bytes& b) { b[video + 21] = (b[video + 21] & 0x3F) | 0x40; }, "forbidden"},
      {"DSI without its sub-stream", [](Bytes& b) { b[1024 + 6] = 0x02; }, "not laid out as a navigation pack"},
      {"reserved bit of the highlight", [](Bytes& b) { b[45 + 0x6E] |= 0x80; }, "hl_gi.zero1"},
      {"cut short", [](Bytes& b) { b.erase(b.end() - 100, b.end()); },
       "sector 1: 1948 bytes at the end do not make a pack"},
  };
  for (const Row& r : rows) {
    Bytes broken = good;
    r.damage(broken);
    const TVobWalk walk = testsupport::WalkVob(broken);
    EXPECT_NE(walk.Report().find(r.expected), std::string::npos) << r.name << ":\n" << walk.Report();
  }
}

// VOBUs of the given pack counts made by our builders, starting at sector
// FirstSector of the VOB set; Adjust may change a navigation pack's fields.
Bytes BuiltVobus(const std::vector<std::uint32_t>& Packs, std::uint32_t FirstSector,
                 const std::function<void(std::size_t, TMPEG2_Nav_Pack&)>& Adjust) {
  TMemoryStream out;
  TMPEG2_program_pack header;
  TMPEG2_video_pack pes;
  TMPEG2_Nav_Pack nav;
  // A pack is filled by 14 bytes of pack header, 9 bytes of bare PES header and these 2025 bytes,
  // 2048 in all.
  const Bytes payload(2025, 0);
  std::uint32_t sector = 0;
  for (std::size_t v = 0; v < Packs.size(); ++v) {
    header.Reset();
    // The clock grows by the same step per sector and counts from the start of the built data,
    // while the LBN below also includes FirstSector.
    EXPECT_TRUE(header.SetSCR(sector * 43885.0));
    nav.Init();
    nav.SetNavPackLBN(FirstSector + sector);
    nav.SetNavPackSCR(static_cast<std::uint32_t>(header.GetSCRBase()));
    // Addresses count from the navigation pack, so a VOBU of 5 packs ends at 4. Each count must be
    // at least 2, or the first reference address of 1 would lie beyond the VOBU.
    nav.SetVobuEndAddress(Packs[v] - 1);
    nav.SetFirstRefEndAddress(1);
    // Forward slot 20 and backward slot 0 hold the nearest neighbours. Bit 31 marks the distance
    // as valid, and 0x3FFFFFFF says there is no such VOBU. With packs 3, 5, 2 the middle VOBU at
    // sector 3 points 5 ahead to sector 8 and 3 back to sector 0.
    nav.SetForwardSearch(20, v + 1 < Packs.size() ? 0x80000000u | Packs[v] : 0x3FFFFFFFu);
    nav.SetBackwardSearch(0, v > 0 ? 0x80000000u | Packs[v - 1] : 0x3FFFFFFFu);
    // Adjust comes after the correct values are set and before the pack is written, so whatever it
    // changes is what the walker reads.
    if (Adjust) Adjust(v, nav);
    header.WriteToStream(out, true);
    nav.WriteToStream(out);
    for (std::uint32_t i = 1; i < Packs[v]; ++i) {
      header.Reset();
      EXPECT_TRUE(header.SetSCR((sector + i) * 43885.0));
      header.WriteToStream(out, false);
      pes.Reset();
      pes.WriteToStream(out);
      out.Write(payload.data(), static_cast<std::int64_t>(payload.size()));
    }
    sector += Packs[v];
  }
  return out.Data();
}

TEST(VobWalker, ChecksTheAddressesOfTheNavigationPacks) {
  // These counts put the navigation packs at sectors 0, 3 and 8, and with a first sector of 100
  // their LBNs are 100, 103 and 108.
  const std::vector<std::uint32_t> packs = {3, 5, 2};
  using Nav = TMPEG2_Nav_Pack;
  struct Row {
    const char* name;
    std::size_t vobu;  // whose navigation pack is changed
    std::function<void(Nav&)> change;
    const char* expected;  // the first complaint; null: none
    std::size_t count = 1;
  };
  // The expected numbers come from the counts 3, 5, 2. VOBU 1 has 5 packs, so its vobu_ea is 4 and
  // a reference at 5 lies outside. VOBU 0 is 3 packs long, so a next distance of 4 misses sector 3
  // by one.
  const Row rows[] = {
      {"as built", 0, [](Nav&) {}, nullptr, 0},
      {"vobu_ea one short", 1, [](Nav& n) { n.SetVobuEndAddress(3); }, "sector 3: vobu_ea 3, expected 4"},
      {"LBN from the file, not the VOB set", 2, [](Nav& n) { n.SetNavPackLBN(8); },
       "sector 8: PCI nv_pck_lbn 8, expected 108", 2},  // and the DSI's
      {"next VOBU off by one", 0, [](Nav& n) { n.SetForwardSearch(20, 0x80000004); },
       "sector 0: next_vobu distance 4, expected 3"},
      {"previous VOBU on the first", 0, [](Nav& n) { n.SetBackwardSearch(0, 0x80000001); },
       "sector 0: prev_vobu distance 1, expected 0"},
      {"SCR of another pack", 2, [](Nav& n) { n.SetNavPackSCR(0); }, "sector 8: nv_pck_scr 0"},
      {"reference beyond the VOBU", 1, [](Nav& n) { n.SetThirdRefEndAddress(5); },
       "sector 3: reference end address beyond vobu_ea 5, expected 4"},
  };
  for (const Row& r : rows) {
    const TVobWalk walk = testsupport::WalkVob(BuiltVobus(packs, 100, [&](std::size_t v, Nav& n) {
      if (v == r.vobu) r.change(n);
    }));
    // A wrong address leaves the pack structure intact, so the walk itself succeeds and only
    // CheckVobuAddresses complains.
    ASSERT_TRUE(walk.Ok()) << r.name << ":\n" << walk.Report();
    ASSERT_EQ(walk.NavPacks(), (std::vector<std::size_t>{0, 3, 8})) << r.name;
    const std::vector<std::string> errors = testsupport::CheckVobuAddresses(walk, 100);
    ASSERT_EQ(errors.size(), r.count) << r.name;
    if (r.expected) {
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(errors[0].rfind(r.expected, 0), 0u) << r.name << ": " << errors[0];
    }
  }
}

}  // namespace
