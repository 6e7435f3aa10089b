// Packs built by our builders, read back by readers we did not write: libdvdread's
// navigation-pack parser and ffprobe's program-stream demuxer.

#include "TestSupport.h"
#include "U_IfoCommands.h"
#include "U_VOB.h"
#include "VobWalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int PackSize = 2048;

// The return type is not void, so EXPECT is used instead of ASSERT. The program-pack header with
// its system header takes 38 bytes and the navigation pack 2010, which together fill one 2048-byte
// sector.
Bytes NavPackSector(const TMPEG2_program_pack& Header, const TMPEG2_Nav_Pack& Nav) {
  TMemoryStream s;
  EXPECT_EQ(Header.WriteToStream(s, true), 38);
  EXPECT_EQ(Nav.WriteToStream(s), TMPEG2_Nav_Pack::WriteSize);
  EXPECT_EQ(s.Size(), PackSize);
  return s.Data();
}

// The fixed-extent span does not measure the vector, so Sector must hold at least PackSize bytes.
// The result is the parser's complaint text, and an empty string means it had none.
std::string ReadNavPack(const Bytes& Sector, pci_t& Pci, dsi_t& Dsi) {
  return testsupport::ReadNavPack(std::span<const std::uint8_t, PackSize>(Sector.data(), PackSize), Pci, Dsi);
}

TEST(NavPackReaders, LibdvdreadReadsEveryFieldBack) {
  TMPEG2_program_pack header;
  // SetSCR takes 27 MHz ticks. Multiplying by 300 gives a base of 0x0ABCDEF on the 90 kHz clock
  // with extension 0, the same value that SetNavPackSCR stores further down.
  ASSERT_TRUE(header.SetSCR(300.0 * 0x0ABCDEF));
  header.SetAudioBound(1);

  TMPEG2_Nav_Pack nav;
  nav.Init();
  nav.SetFrameRate(25);
  nav.SetNavPackLBN(0x12345);
  // Bits 0, 6 to 9, 11 and 19 are set. Bit 10 stays clear between set neighbours, so a field read
  // one bit off shows up in the checks below.
  nav.SetVobuUopCtl(0x00080BC1);
  nav.SetVobuStartPTM(93600);
  nav.SetVobuEndPTM(136800);
  nav.SetVobuSeqEndPTM(136801);
  nav.SetCellElapsedTime(25 * 3723 + 7);  // 01:02:03 frame 7
  nav.SetHighlightStatus(1);
  nav.SetHighlightStartPTM(93600);
  nav.SetHighlightEndPTM(0xFFFFFFFF);
  nav.SetButtonSelectEndPTM(0xFFFFFFFE);
  nav.SetButtonGroupCount(1);
  // The three display types, the offset and the counts around them mostly differ from their
  // neighbours, so two swapped fields would not read back as equal.
  nav.SetButtonGroup1DisplayType(2);
  nav.SetButtonGroup2DisplayType(3);
  nav.SetButtonGroup3DisplayType(4);
  nav.SetButtonOffsetNumber(5);
  nav.SetButtonCount(3);
  nav.SetNumericSelectButtonCount(2);
  nav.SetForcedSelectButton(1);
  nav.SetForcedActionButton(2);
  // The table is written in place through the returned view. Byte i holds 0x10 + i, so a value
  // read back tells which byte it came from.
  const auto colors = nav.GetButtonColorTable();
  for (std::size_t i = 0; i < colors.size(); ++i) colors[i] = static_cast<std::uint8_t>(0x10 + i);
  const int buttons = 3;
  // Indexes count from 0 but the link targets are button numbers from 1. Up gives 3, 1, 2 and down
  // gives 2, 3, 1, so both wrap around within the three buttons, while left and right point back
  // to the button itself.
  for (int i = 0; i < buttons; ++i) {
    nav.SetButtonColorNumber(i, 1 + i % 3);
    nav.SetButtonXStart(i, 100 + i);
    nav.SetButtonXEnd(i, 700 + i);
    nav.SetButtonYStart(i, 200 + 100 * i);
    nav.SetButtonYEnd(i, 280 + 100 * i);
    nav.SetButtonAutoAction(i, i == 2);
    nav.SetButtonUp(i, i == 0 ? 3 : i);
    nav.SetButtonDown(i, i == 2 ? 1 : i + 2);
    nav.SetButtonLeft(i, i + 1);
    nav.SetButtonRight(i, i + 1);
    // The command is built straight into the button's own bytes in the pack. The button argument
    // is a multiple of 1024, so the button number sits in the upper six bits: 1024, 2048 and 3072
    // for buttons 1 to 3.
    MakeSetHLBtnLinkPGCNCmd(nav.GetButtonCommand(i), static_cast<std::uint16_t>(i + 2),
                            static_cast<std::uint16_t>((i + 1) * 1024));
  }
  nav.SetNavPackSCR(0x0ABCDEF);
  nav.SetVobuEndAddress(250);
  nav.SetFirstRefEndAddress(10);
  nav.SetSecondRefEndAddress(20);
  nav.SetThirdRefEndAddress(30);
  nav.SetVobIdn(2);
  nav.SetCellIdn(3);
  nav.SetVobVideoStartPTM(93600);
  nav.SetVobVideoEndPTM(500000);
  // Forward entries count down from 1000 and backward entries count up from 2000. The top bits
  // differ too, so a mixed-up table or a shifted index changes the value read.
  for (int i = 0; i < TMPEG2_Nav_Pack::SearchEntries; ++i) {
    nav.SetForwardSearch(i, 0x80000000u | static_cast<std::uint32_t>(1000 - i));
    nav.SetBackwardSearch(i, 0x40000000u | static_cast<std::uint32_t>(2000 + i));
  }
  for (int i = 0; i < TMPEG2_Nav_Pack::AudioStreams; ++i) nav.SetAudioSyncAddress(i, static_cast<std::uint16_t>(i + 1));
  for (int i = 0; i < TMPEG2_Nav_Pack::SubpictureStreams; ++i)
    nav.SetSubpictureSyncAddress(i, 0x80000000u | static_cast<std::uint32_t>(i));

  const Bytes sector = NavPackSector(header, nav);
  // Both packets carry stream id 0xBF as the fourth byte of their start code. The PCI packet
  // begins right after the 38 header bytes, the DSI packet at the middle of the sector.
  EXPECT_EQ(sector[38 + 3], 0xBF);
  EXPECT_EQ(sector[1024 + 3], 0xBF);

  pci_t pci{};
  dsi_t dsi{};
  EXPECT_EQ(ReadNavPack(sector, pci, dsi), "");

  // One SetNavPackLBN call has to fill the copy in the PCI and the one in the DSI.
  EXPECT_EQ(pci.pci_gi.nv_pck_lbn, 0x12345u);
  EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, 0x12345u);
  const user_ops_t& uop = pci.pci_gi.vobu_uop_ctl;
  EXPECT_EQ(uop.title_or_time_play, 1u);  // bit 0
  EXPECT_EQ(uop.chapter_search_or_play, 0u);
  EXPECT_EQ(uop.next_pg_search, 1u);   // bit 7
  EXPECT_EQ(uop.root_menu_call, 1u);   // bit 11
  EXPECT_EQ(uop.title_menu_call, 0u);  // bit 10
  EXPECT_EQ(uop.pause_on, 1u);         // bit 19
  EXPECT_EQ(uop.video_pres_mode_change, 0u);
  EXPECT_EQ(pci.pci_gi.vobu_s_ptm, 93600u);
  EXPECT_EQ(pci.pci_gi.vobu_e_ptm, 136800u);
  EXPECT_EQ(pci.pci_gi.vobu_se_e_ptm, 136801u);
  // The elapsed time is also stored twice. Its digits are BCD, and 0x47 is frame 07 with 0x40 on
  // top, the mark for 25 frames per second.
  for (const dvd_time_t& t : {pci.pci_gi.e_eltm, dsi.dsi_gi.c_eltm}) {
    EXPECT_EQ(t.hour, 0x01);
    EXPECT_EQ(t.minute, 0x02);
    EXPECT_EQ(t.second, 0x03);
    EXPECT_EQ(t.frame_u, 0x47);
  }

  const hl_gi_t& hl = pci.hli.hl_gi;
  EXPECT_EQ(hl.hli_ss, 1);
  EXPECT_EQ(hl.hli_s_ptm, 93600u);
  EXPECT_EQ(hl.hli_e_ptm, 0xFFFFFFFFu);
  EXPECT_EQ(hl.btn_se_e_ptm, 0xFFFFFFFEu);
  EXPECT_EQ(hl.btngr_ns, 1u);
  EXPECT_EQ(hl.btngr1_dsp_ty, 2u);
  EXPECT_EQ(hl.btngr2_dsp_ty, 3u);
  EXPECT_EQ(hl.btngr3_dsp_ty, 4u);
  EXPECT_EQ(hl.btn_ofn, 5);
  EXPECT_EQ(hl.btn_ns, 3);
  EXPECT_EQ(hl.nsl_btn_ns, 2);
  EXPECT_EQ(hl.fosl_btnn, 1);
  EXPECT_EQ(hl.foac_btnn, 2);
  // The parser reads the colours as big-endian 32-bit words, two per row. Word [2][1] starts at
  // byte 2 * 8 + 4 = 20, so its first byte is 0x10 + 20 = 0x24.
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][0], 0x10111213u);
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][1], 0x14151617u);
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[2][1], 0x24252627u);
  for (int i = 0; i < buttons; ++i) {
    const btni_t& b = pci.hli.btnit[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.btn_coln, static_cast<unsigned>(1 + i % 3));
    EXPECT_EQ(b.x_start, static_cast<unsigned>(100 + i));
    EXPECT_EQ(b.x_end, static_cast<unsigned>(700 + i));
    EXPECT_EQ(b.y_start, static_cast<unsigned>(200 + 100 * i));
    EXPECT_EQ(b.y_end, static_cast<unsigned>(280 + 100 * i));
    EXPECT_EQ(b.auto_action_mode, i == 2 ? 1u : 0u);
    EXPECT_EQ(b.up, static_cast<unsigned>(i == 0 ? 3 : i));
    EXPECT_EQ(b.down, static_cast<unsigned>(i == 2 ? 1 : i + 2));
    EXPECT_EQ(b.left, static_cast<unsigned>(i + 1));
    EXPECT_EQ(b.right, static_cast<unsigned>(i + 1));
    // The expected command comes from the same builder, so this checks that the eight bytes land
    // in the right button, not how the command is encoded.
    TIfoCommand expected{};
    MakeSetHLBtnLinkPGCNCmd(expected, static_cast<std::uint16_t>(i + 2), static_cast<std::uint16_t>((i + 1) * 1024));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.cmd.bytes));
  }

  EXPECT_EQ(dsi.dsi_gi.nv_pck_scr, 0x0ABCDEFu);
  EXPECT_EQ(dsi.dsi_gi.vobu_ea, 250u);
  EXPECT_EQ(dsi.dsi_gi.vobu_1stref_ea, 10u);
  EXPECT_EQ(dsi.dsi_gi.vobu_2ndref_ea, 20u);
  EXPECT_EQ(dsi.dsi_gi.vobu_3rdref_ea, 30u);
  EXPECT_EQ(dsi.dsi_gi.vobu_vob_idn, 2);
  EXPECT_EQ(dsi.dsi_gi.vobu_c_idn, 3);
  EXPECT_EQ(dsi.sml_pbi.vob_v_s_s_ptm, 93600u);
  EXPECT_EQ(dsi.sml_pbi.vob_v_e_e_ptm, 500000u);
  // The parser names the two ends of the 21 entries separately. Going forward, entry 0 is
  // next_video (1000), entries 1 to 19 are fwda (999 down to 981) and entry 20 is next_vobu (980).
  EXPECT_EQ(dsi.vobu_sri.next_video, 0x80000000u | 1000);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(dsi.vobu_sri.fwda[i], 0x80000000u | static_cast<std::uint32_t>(999 - i));
    EXPECT_EQ(dsi.vobu_sri.bwda[i], 0x40000000u | static_cast<std::uint32_t>(2001 + i));
  }
  EXPECT_EQ(dsi.vobu_sri.next_vobu, 0x80000000u | 980);
  // Going backward the ends are the other way round: entry 0 is prev_vobu (2000) and entry 20 is
  // prev_video (2020).
  EXPECT_EQ(dsi.vobu_sri.prev_vobu, 0x40000000u | 2000);
  EXPECT_EQ(dsi.vobu_sri.prev_video, 0x40000000u | 2020);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dsi.synci.a_synca[i], i + 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(dsi.synci.sp_synca[i], 0x80000000u | static_cast<std::uint32_t>(i));

  // The parser's checks are live: a reserved bit set by hand is reported.
  Bytes broken = sector;
  // PCI data begins at pack byte 45, after the 38 header bytes, the 6-byte packet header and the
  // substream byte. Offset 0x6E holds the button group count under two reserved bits, and 0x80
  // sets the upper one.
  broken[45 + 0x6E] |= 0x80;
  EXPECT_NE(ReadNavPack(broken, pci, dsi).find("CHECK_VALUE"), std::string::npos);
}

// --- ffprobe reads the time stamps of PES packets our builders wrote --------

// One coded picture with the sequence and GOP headers before it, and the
// position at which it is shown.
struct Picture {
  // A half-open byte range. Neighbouring ranges touch and the first starts at 0, so written one
  // after another they give back the whole stream.
  std::size_t begin, end;
  int display;
};

// Cuts an MPEG-2 video elementary stream at the headers that begin each picture.
std::vector<Picture> SplitPictures(const Bytes& Es) {
  std::vector<Picture> pictures;
  std::size_t unitStart = 0;
  bool unitHasPicture = false;
  int picturesBeforeGop = 0, coded = 0, temporalReference = 0;
  // Adding to i instead of subtracting from the size keeps the test right for streams shorter than
  // six bytes and keeps Es[i + 5] in range.
  for (std::size_t i = 0; i + 5 < Es.size(); ++i) {
    if (Es[i] != 0 || Es[i + 1] != 0 || Es[i + 2] != 1) continue;
    const std::uint8_t code = Es[i + 3];
    // Only sequence (0xB3), GOP (0xB8) and picture (0x00) start codes matter. Slices and
    // extensions are passed over and stay inside the current unit.
    if (code != 0xB3 && code != 0xB8 && code != 0x00) continue;
    if (unitHasPicture) {
      pictures.push_back({unitStart, i, picturesBeforeGop + temporalReference});
      unitStart = i;
      unitHasPicture = false;
    }
    // The temporal reference restarts with each GOP, so the pictures coded earlier are added as a
    // base. With 10 coded before the GOP, temporal reference 2 means display position 12.
    if (code == 0xB8) picturesBeforeGop = coded;
    if (code == 0x00) {
      // The temporal reference has ten bits: eight in the first byte after the start code and two
      // at the top of the next. Bytes 0x00 0x80 give 2.
      temporalReference = Es[i + 4] << 2 | Es[i + 5] >> 6;
      unitHasPicture = true;
      ++coded;
    }
  }
  // No header follows the last picture, so it is closed here and takes the rest of the stream.
  if (unitHasPicture) pictures.push_back({unitStart, Es.size(), picturesBeforeGop + temporalReference});
  return pictures;
}

// Writes Payload in video packs; the first pack carries the given stamps.
void WriteVideoPacks(TMemoryStream& Out, TMPEG2_program_pack& Pack, TMPEG2_video_pack& Pes, const std::uint8_t* Payload,
                     std::size_t Size, std::int64_t Pts, std::int64_t Dts, bool FirstOfStream, double& Scr27MHz) {
  bool first = true;
  while (Size > 0) {
    // Reset clears the SCR, so it has to come before SetSCR.
    Pack.Reset();
    ASSERT_TRUE(Pack.SetSCR(Scr27MHz));
    // Time to send one pack: the mux rate counts units of 50 bytes per second, so 25200 is
    // 10,080,000 bits per second and a pack lasts about 43885.7 ticks. Keeping the sum as a double
    // preserves the fraction.
    Scr27MHz += PackSize * 8 * 27e6 / (TMPEG2_program_pack::DefaultMuxRate * 50 * 8);
    // Reset drops the time stamp, extension and P-STD flags, which leaves the later packs of a
    // picture unstamped. It keeps the stuffing setting, so that is turned off explicitly.
    Pes.Reset();
    Pes.SetOriginalOrCopy(true);
    Pes.SetStuffing(false);
    if (first) {
      Pes.SetPTSDTSFlags(3);
      ASSERT_TRUE(Pes.SetPTS(Pts));
      ASSERT_TRUE(Pes.SetDTS(Dts));
      Pes.SetExtensionFlag(FirstOfStream);
      Pes.SetPSTDBufferFlag(FirstOfStream);
      Pes.SetPSTDBuffer(0x60E8);  // scale 1024, 232 units: the DVD video buffer
    }
    // The header is built once just to learn its length, which depends on the flags: 22 bytes with
    // both stamps and P-STD, 19 with the stamps alone, 9 with neither. The room for payload is
    // then 2012, 2015 or 2025 bytes.
    std::uint8_t probe[TMPEG2_video_pack::MaxHeaderSize];
    const std::size_t headerSize = static_cast<std::size_t>(Pes.BuildHeader(probe));
    const std::size_t room = PackSize - TMPEG2_program_pack::HeaderSize - headerSize;
    std::size_t chunk = std::min(room, Size);
    // What a short pack leaves must hold a padding packet's 6-byte header.
    if (chunk < room && room - chunk < 6) chunk = room - 6;
    // The length field does not count the start code or itself, 6 bytes in all. A full pack with a
    // 9-byte header gives 3 + 2025 = 2028.
    Pes.SetPacketLength(static_cast<std::uint16_t>(headerSize - 6 + chunk));
    ASSERT_EQ(Pack.WriteToStream(Out, false), TMPEG2_program_pack::HeaderSize);
    ASSERT_EQ(Pes.WriteToStream(Out), static_cast<int>(headerSize));
    ASSERT_EQ(Out.Write(Payload, static_cast<std::int64_t>(chunk)), static_cast<std::int64_t>(chunk));
    if (chunk < room) {
      const std::size_t padding = room - chunk - 6;
      const Bytes pad = {
          0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(padding >> 8), static_cast<std::uint8_t>(padding)};
      Out.Write(pad.data(), 6);
      const Bytes fill(padding, 0xFF);
      Out.Write(fill.data(), static_cast<std::int64_t>(padding));
    }
    ASSERT_EQ(Out.Size() % PackSize, 0);
    Payload += chunk;
    Size -= chunk;
    first = false;
    FirstOfStream = false;
  }
}

// A file that cannot be opened reads as empty, so the failure shows in the caller's checks on the
// contents.
Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(PesReaders, FfprobeReadsThePTSAndDTSWeWrote) {
  testsupport::TempDir dir;
  const auto es = dir / "es.m2v";
  // 0.96 seconds at 25 frames per second is 24 pictures. The B-frames make coded and display order
  // differ, so PTS and DTS are not simply one constant apart.
  ASSERT_EQ(testsupport::RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                    "testsrc2=size=176x144:rate=25:duration=0.96 -c:v mpeg2video -g 12 -bf 2 "
                                    "-f mpeg2video '" +
                                    es.string() + "'"),
            0);
  const Bytes video = ReadFile(es);
  const std::vector<Picture> pictures = SplitPictures(video);
  ASSERT_EQ(pictures.size(), 24u);

  // A navigation pack first, then every picture from a fresh pack, stamped one
  // second in with a one-frame decoding delay.
  constexpr std::int64_t Start = 90000, Frame = 3600;
  TMemoryStream out;
  TMPEG2_program_pack pack;
  TMPEG2_video_pack pes;
  TMPEG2_Nav_Pack nav;
  // The unit starts at the PTS of the first picture shown, 93600, and ends at 180000, one frame
  // after the last picture's 176400.
  nav.SetVobuStartPTM(Start + Frame);
  nav.SetVobuEndPTM(static_cast<std::uint32_t>(Start + Frame * 25));
  double scr = 0;
  ASSERT_TRUE(pack.SetSCR(scr));
  pack.SetAudioBound(0);
  ASSERT_EQ(pack.WriteToStream(out, true), 38);
  ASSERT_EQ(nav.WriteToStream(out), TMPEG2_Nav_Pack::WriteSize);
  // The navigation pack takes one pack time at the default mux rate, so the first video pack
  // follows it on the clock.
  scr += PackSize * 8 * 27e6 / 10'080'000;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    // DTS follows coded order and PTS follows display order. A B-picture coded third (i = 2) and
    // shown second (display 1) gets 97200 for both, which is why the one-frame delay is enough to
    // keep PTS from falling below DTS.
    const std::int64_t dts = Start + Frame * static_cast<std::int64_t>(i);
    const std::int64_t pts = Start + Frame + Frame * p.display;
    ASSERT_GE(pts, dts);
    WriteVideoPacks(out, pack, pes, video.data() + p.begin, p.end - p.begin, pts, dts, i == 0, scr);
    expected.push_back("video," + std::to_string(pts) + "," + std::to_string(dts));
  }
  // Our own walker agrees: a clean program stream whose picture packs carry the stamps.
  const testsupport::TVobWalk walk = testsupport::WalkVob(out.Data());
  EXPECT_TRUE(walk.Ok()) << walk.Report();
  ASSERT_EQ(walk.NavPacks(), std::vector<std::size_t>{0});
  EXPECT_EQ(walk.Packs[0].Pci.pci_gi.vobu_s_ptm, 93600u);
  std::vector<std::string> walked;
  // Packs without a PTS are skipped, leaving one entry per picture. A missing DTS becomes -1,
  // which shows as a mismatch in the comparison.
  for (const testsupport::TVobPack& p : walk.Packs)
    if (const testsupport::TVobPes* v = p.Find(0xE0); v && v->Pts)
      walked.push_back("video," + std::to_string(*v->Pts) + "," + std::to_string(v->Dts.value_or(-1)));
  EXPECT_EQ(walked, expected);
  ASSERT_GT(walk.Packs.size(), 1u);
  // Pack 1 is the first after the navigation pack and the one written with FirstOfStream set, so
  // the P-STD fields are expected here.
  const testsupport::TVobPes* first = walk.Packs[1].Find(0xE0);
  ASSERT_TRUE(first && first->PSTDSize);
  EXPECT_EQ(*first->PSTDScale, 1);
  EXPECT_EQ(*first->PSTDSize, 232);

  const auto mpg = dir / "packs.mpg";
  {
    // The inner block closes the stream, and so flushes the file, before ffprobe opens it.
    std::ofstream f(mpg, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.Data().data()), static_cast<std::streamsize>(out.Data().size()));
  }

  std::string listing;
  const auto errors = dir / "ffprobe.err";
  // Standard error goes to its own file, so warnings cannot mix with the packet lines and can be
  // checked separately below.
  ASSERT_EQ(testsupport::RunCommand("ffprobe -v warning -show_entries packet=codec_type,pts,dts -of csv=p=0 '" +
                                        mpg.string() + "' 2>'" + errors.string() + "'",
                                    &listing),
            0);
  std::vector<std::string> videoPackets, dataPackets;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("video,", 0) == 0) videoPackets.push_back(line);
    if (line.rfind("data,", 0) == 0) dataPackets.push_back(line);
  }
  // ffprobe must join the packs of a picture into one packet, so this compares one line per
  // picture in coded order.
  EXPECT_EQ(videoPackets, expected);
  // The navigation pack's PCI shows as a data packet stamped with vobu_s_ptm.
  ASSERT_FALSE(dataPackets.empty());
  // The 11 characters cover the type and the PTS with its comma. The DTS that follows is left out
  // of the comparison.
  EXPECT_EQ(dataPackets.front().substr(0, 11), "data,93600,");
  // Nothing to complain about but the navigation stream (dvd_nav_packet), which
  // has no decoder.
  const Bytes warnings = ReadFile(errors);
  std::istringstream warningLines(std::string(warnings.begin(), warnings.end()));
  // A run without warnings passes as well, since the loop then has no lines to check.
  for (std::string line; std::getline(warningLines, line);)
    EXPECT_NE(line.find("Unsupported codec with id 98312 for input stream 0"), std::string::npos) << line;
}

}  // namespace
