// The VOBU builder and the navigation packs, through dvd_mux as the engine feeds
// it: every VOB is read back pack by pack (navigation packs through libdvdread).
#include "mux/U_VobuBuilder.h"
#include "VobuTestSupport.h"

#include <cmath>

using namespace vobutest;
using testsupport::TVobPack;
using testsupport::TVobPes;

namespace {

std::vector<TMuxStreamInfo> VideoAc3Sub() {
  return {muxtest::Stream(TMuxStreamKind::Video, 0xE0), AudioStream(AV_CODEC_ID_AC3, 0x80),
          muxtest::Stream(TMuxStreamKind::Subpicture, 0x20)};
}

TAudioGen Ac3(std::size_t FrameSize = 1792) {
  TAudioGen a;
  a.Size = FrameSize;
  return a;
}

// The packs of the walk that carry the given stream.
std::vector<const TVobPes*> PesOf(const testsupport::TVobWalk& W, std::uint8_t Id,
                                  std::optional<std::uint8_t> Sub = {}) {
  std::vector<const TVobPes*> out;
  for (const TVobPack& p : W.Packs)
    for (const TVobPes& pes : p.Packets)
      if (pes.StreamId == Id && (!Sub || pes.SubStreamId == Sub)) out.push_back(&pes);
  return out;
}

// Video with one audio stream of frames of the given size.
TTitleGen WithAudio(std::uint8_t Id, std::size_t Frame) {
  TTitleGen t;
  TAudioGen a;
  a.StreamId = Id;
  a.Size = Frame;
  t.Audio.push_back(a);
  return t;
}

std::vector<std::uint8_t> Concat(const std::vector<TSynthPacket>& Packets) {
  std::vector<std::uint8_t> all;
  for (const auto& p : Packets) all.insert(all.end(), p.Bytes.begin(), p.Bytes.end());
  return all;
}

}  // namespace

// A title of 6 s with AC-3 and a sub-picture: valid packs throughout, every byte
// of every stream comes back in order, and the AC-3 sub-stream headers count
// exactly the frames that begin in their packs.
TEST(VobuBuilder, TitleReadsBackAsDvdPacksWithEveryByte) {
  TVobRig r(VideoAc3Sub());
  TTitleGen t;
  t.Audio.push_back(Ac3());
  std::vector<TSynthPacket> video, audio, subs;
  for (int k = 0; k < 150; ++k) {
    TSynthPacket p = t.Video.Next();
    const std::int64_t dts = p.Packet.Dts;
    video.push_back(p);
    ASSERT_EQ(r.Write(std::move(p)), 0);
    while (t.Audio[0].NextPts() + 18000 <= dts) {
      audio.push_back(t.Audio[0].Next());
      ASSERT_EQ(r.Write(audio.back()), 0);
    }
    if (k % 50 == 10) {
      subs.push_back(Subpicture(dts + 3600, 2));
      ASSERT_EQ(r.Write(subs.back()), 0);
    }
  }
  while (t.Audio[0].NextPts() < 151 * 3600) {
    audio.push_back(t.Audio[0].Next());
    ASSERT_EQ(r.Write(audio.back()), 0);
  }
  ASSERT_EQ(r.Close(), 0) << r.Ctx->LastError.toStdString();

  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  EXPECT_EQ(r.Collection.Count(), 150 / 12 + 1);
  EXPECT_EQ(r.Collection.BytesWritten(), static_cast<std::int64_t>(r.Bytes().size()));
  EXPECT_EQ(r.Collection.LastSector(), static_cast<std::int32_t>(r.Bytes().size() / 2048 - 1));
  EXPECT_EQ(Elementary(r.Bytes(), 0xE0), Concat(video));
  EXPECT_EQ(Elementary(r.Bytes(), 0xBD, 0x80), Concat(audio));
  EXPECT_EQ(Elementary(r.Bytes(), 0xBD, 0x20), Concat(subs));
  EXPECT_EQ(r.Collection.AudioStreamCount(), 1);
  EXPECT_EQ(r.Collection.GetSubpictureCount(), 1);
  ASSERT_EQ(r.Collection.Cells().Count(), 1);
  EXPECT_EQ(r.Collection.Cells().Items(0).VobuCount, r.Collection.Count());
  EXPECT_EQ(r.Collection.Cells().Items(0).LastSector, r.Collection.LastSector());

  // Frame counts and first-access-unit pointers against the frame boundaries.
  std::size_t esPos = 0;
  int packsWithSync = 0;
  for (const TVobPes* p : PesOf(w, 0xBD, 0x80)) {
    const std::size_t frameSize = 1792;
    const std::size_t firstStart = (esPos + frameSize - 1) / frameSize * frameSize;
    int frames = 0;
    for (std::size_t s = firstStart; s < esPos + p->PayloadSize; s += frameSize) ++frames;
    EXPECT_EQ(p->FrameCount.value_or(-1), frames);
    EXPECT_EQ(p->FirstAccessUnit.value_or(-1), frames ? static_cast<int>(firstStart - esPos) + 1 : 0);
    EXPECT_EQ(p->Pts.has_value(), frames > 0);
    esPos += p->PayloadSize;
    ++packsWithSync;
  }
  EXPECT_GT(packsWithSync, 10);
  EXPECT_EQ(r.Collection.AudioPacks(), packsWithSync);

  // Every VOBU with audio points at its first audio pack.
  for (std::size_t n : w.NavPacks()) {
    const auto a = w.Packs[n].Dsi.synci.a_synca[0];
    if (a == 0) continue;
    ASSERT_LT(n + a, w.Packs.size());
    EXPECT_NE(w.Packs[n + a].Find(0xBD, 0x80), nullptr);
  }
}

// The byte layouts of the packs for the cases that decide them.
TEST(VobuBuilder, PackPayloadsPaddingAndStuffing) {
  // I pictures of 4,024 bytes, each its own VOBU: the first pack takes 2,012 bytes
  // after PTS, DTS and the buffer extension; the 2,012 left are two packs of 1,006.
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0), AudioStream(AV_CODEC_ID_AC3, 0x80)});
  TVideoGen v;
  v.GopLength = 1;
  for (int k = 0; k < 4; ++k) {
    TSynthPacket p = v.Next();
    p.Bytes.resize(4024);
    p.Info.Duration = k == 0 ? 0 : 43200;
    p.Packet.Dts = k * 43200;
    p.Packet.Pts = p.Packet.Dts + 3600;
    v.Picture = 0;
    ASSERT_EQ(r.Write(p), 0);
  }
  // One AC-3 frame of 2,003 bytes leaves 10 bytes in its (final) pack.
  TAudioGen a = Ac3(2003);
  ASSERT_EQ(r.Write(a.Next()), 0);
  ASSERT_EQ(r.Close(), 0) << r.Ctx->LastError.toStdString();
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  ASSERT_GE(w.Packs.size(), 4u);

  const TVobPes* first = w.Packs[1].Find(0xE0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Pts && first->Dts);
  EXPECT_EQ(first->PSTDScale.value_or(-1), 1);
  EXPECT_EQ(first->PSTDSize.value_or(-1), 232);
  EXPECT_EQ(first->PayloadSize, 2012u);
  for (int s : {2, 3}) {
    SCOPED_TRACE(s);
    ASSERT_EQ(w.Packs[s].Packets.size(), 2u);
    EXPECT_EQ(w.Packs[s].Packets[0].StreamId, 0xE0);
    EXPECT_EQ(w.Packs[s].Packets[0].PacketLength, 1009);
    EXPECT_EQ(w.Packs[s].Packets[0].PayloadSize, 1006u);
    EXPECT_FALSE(w.Packs[s].Packets[0].Pts.has_value());
    EXPECT_EQ(w.Packs[s].Packets[1].StreamId, 0xBE);
    EXPECT_EQ(w.Packs[s].Packets[1].PacketLength, 1013);
  }
  // The second VOBU's I picture: no extension any more (2,015 bytes), then one pack
  // of 2,009 bytes and a padding packet of 16.
  const auto navs = w.NavPacks();
  ASSERT_GE(navs.size(), 2u);
  const TVobPes* second = w.Packs[navs[1] + 1].Find(0xE0);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->PSTDSize.has_value());
  EXPECT_EQ(second->PayloadSize, 2015u);

  // The AC-3 pack: PES header stuffing of 10 bytes, no padding packet, no loose bytes.
  const auto ac3 = PesOf(w, 0xBD, 0x80);
  ASSERT_EQ(ac3.size(), 1u);
  EXPECT_EQ(ac3[0]->StuffingBytes, 10);
  EXPECT_EQ(ac3[0]->PacketLength, 2028);
  EXPECT_EQ(ac3[0]->PayloadSize, 2003u);
  EXPECT_EQ(ac3[0]->FrameCount.value_or(-1), 1);
  EXPECT_EQ(ac3[0]->FirstAccessUnit.value_or(-1), 1);
  EXPECT_EQ(ac3[0]->PSTDSize.value_or(-1), 58);
}

TEST(VobuBuilder, AudioSubStreamHeadersForAc3DtsAndMpegAudio) {
  struct Case {
    AVCodecID Codec;
    std::uint8_t Id;
    std::size_t Frame;
    std::uint8_t PesId, Sub;
    std::size_t FirstPayload;  // of the stream's first pack
    int FirstFrames;
  };
  for (const Case c : {Case{AV_CODEC_ID_AC3, 0x80, 1792, 0xBD, 0x80, 2013, 2},
                       Case{AV_CODEC_ID_DTS, 0x88, 2013, 0xBD, 0x88, 2013, 1},
                       Case{AV_CODEC_ID_DTS, 0x89, 1006, 0xBD, 0x89, 2013, 2},
                       Case{AV_CODEC_ID_MP2, 0xC0, 576, 0xC0, 0, 2017, 4}}) {
    SCOPED_TRACE(c.Frame);
    TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0), AudioStream(c.Codec, c.Id)});
    TTitleGen t = WithAudio(c.Id, c.Frame);
    ASSERT_EQ(t.Run(r, 60), 0);
    ASSERT_EQ(t.End(r), 0);
    ASSERT_EQ(r.Close(), 0) << r.Ctx->LastError.toStdString();
    const auto w = r.Walk();
    CheckVobStructure(w, r.Collection);
    const auto packs = c.Sub ? PesOf(w, c.PesId, c.Sub) : PesOf(w, c.PesId);
    ASSERT_GT(packs.size(), 3u);
    EXPECT_EQ(packs[0]->PayloadSize, c.FirstPayload);
    EXPECT_TRUE(packs[0]->PSTDSize.has_value());
    EXPECT_FALSE(packs[1]->PSTDSize.has_value());
    if (c.Sub) {
      EXPECT_EQ(packs[0]->FrameCount.value_or(-1), c.FirstFrames);
      EXPECT_EQ(packs[0]->FirstAccessUnit.value_or(-1), 1);
    }
    if (c.Codec == AV_CODEC_ID_DTS) {
      // One 2,013-byte frame or two 1,006-byte frames per pack, zero-filled, and the
      // header as long with the extension as without it.
      for (std::size_t i = 0; i + 1 < packs.size(); ++i) {
        const TVobPes* p = packs[i];
        EXPECT_EQ(p->PayloadSize, 2013u);
        EXPECT_EQ(p->FirstAccessUnit.value_or(-1), 1);
        EXPECT_EQ(p->HeaderDataLength, 8);
      }
    }
    if (c.Codec == AV_CODEC_ID_MP2) {
      EXPECT_EQ(packs[0]->PSTDScale.value_or(-1), 0);
    }
  }
}

TEST(VobuBuilder, BrokenInvariantsEndTheRunWithTheirTexts) {
  struct Case {
    AVCodecID Codec;
    std::uint8_t Id;
    std::size_t Frame;
    const char* Text;
  };
  for (const Case c : {Case{AV_CODEC_ID_DTS, 0x88, 1500, "Wrong DTS frame size"},
                       Case{AV_CODEC_ID_PCM_S16BE, 0xA0, 1536, "PCM muxing not yet supported"}}) {
    SCOPED_TRACE(c.Text);
    TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0), AudioStream(c.Codec, c.Id)});
    TTitleGen t = WithAudio(c.Id, c.Frame);
    try {
      (void)t.Run(r, 60);
      (void)r.Close();
      FAIL() << "no assertion";
    } catch (const EDvdMuxAssertion& e) {
      EXPECT_EQ(e.Text(), QString::fromLatin1(c.Text));
      EXPECT_EQ(e.Unit(), QStringLiteral("U_DVDMux_50"));
    }
  }
}

// A jump of 20 s in the time stamps: the navigation pack after it moves the SCR to
// one second (less a frame) before its time, in whole pack steps.
TEST(VobuBuilder, ScrJumpsToOneSecondBeforeAPackThatLeadsTooFar) {
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0)});
  TVideoGen v;
  v.Size = 400;
  for (int k = 0; k < 72; ++k) {
    if (k == 36) v.DtsBase = 20 * 90000;
    ASSERT_EQ(r.Write(v.Next()), 0);
  }
  ASSERT_EQ(r.Close(), 0);
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection, 0, false);
  const auto navs = w.NavPacks();
  ASSERT_EQ(navs.size(), 6u);
  const double step = TGopBuffer::PackStep;
  const std::int64_t t = 20 * 90000 + 36 * 3600;  // DTS of the group after the jump
  const double expected = std::nearbyint(static_cast<double>(t + 3600 - 90000) * 300 / step) * step;
  EXPECT_NEAR(w.Packs[navs[3]].Scr27MHz(), expected, 1.0);
  EXPECT_LT(w.Packs[navs[2]].Scr27MHz(), 5 * 27e6);
  EXPECT_EQ(w.Packs[navs[3]].Dsi.dsi_gi.nv_pck_scr, static_cast<std::uint32_t>(std::trunc(expected / 300)));
}

// Chapter 2 starts a cell in the same VOB; a second source file (a new CellId)
// starts a new VOB: the SCR restarts at 0, every time is rebased to the new VOB
// (video, audio, sub-pictures and the navigation pack alike) and the video and
// audio buffer extensions are sent again; the sub-picture stream's went out once.
TEST(VobuBuilder, TwoSourceFilesMakeTwoVobsWithTheirOwnClocks) {
  TVobRig r(VideoAc3Sub());
  TTitleGen t;
  t.Audio.push_back(Ac3());
  std::vector<TSynthPacket> audio1, audio2;
  t.AudioWritten = &audio1;
  std::vector<std::int64_t> subPts;
  for (int k = 0; k < 144; ++k) {
    if (k == 48) t.Video.Chapter = t.Audio[0].Chapter = 2;
    if (k == 96) {
      // The second file: the title set's clock goes on.
      ASSERT_EQ(t.End(r), 0);
      const std::int64_t base = 96 * 3600;
      TVideoGen next;
      next.CellId = 2;
      next.Chapter = 3;
      next.DtsBase = base;
      next.Seed = 777;
      t.Video = next;
      t.Audio[0].CellId = 2;
      t.Audio[0].Chapter = 3;
      // Its audio begins two frames before its first picture.
      t.Audio[0].PtsBase = base - 7200 - t.Audio[0].Frame * t.Audio[0].FrameTicks;
      t.AudioWritten = &audio2;
    }
    ASSERT_EQ(t.Run(r, 1), 0);
    if (k % 48 == 20) {
      const std::int64_t pts = k * 3600 + 3600;
      TSynthPacket s = Subpicture(pts, 2, 0x20, k < 96 ? 1 : 2);
      s.Info.ChapterNo = k < 48 ? 1 : k < 96 ? 2 : 3;
      subPts.push_back(pts);
      ASSERT_EQ(r.Write(s), 0);
    }
  }
  ASSERT_EQ(t.End(r), 0);
  ASSERT_EQ(r.Close(), 0) << r.Ctx->LastError.toStdString();

  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  const TCellList& cells = r.Collection.Cells();
  ASSERT_EQ(cells.Count(), 3);
  EXPECT_EQ(cells.Items(0).VobId, 1);
  EXPECT_EQ(cells.Items(1).VobId, 1);
  EXPECT_EQ(cells.Items(2).VobId, 2);
  EXPECT_EQ(cells.Items(1).Chapter, 2);
  EXPECT_EQ(cells.Items(1).FirstSector, cells.Items(0).LastSector + 1);
  EXPECT_EQ(cells.Items(2).FirstSector, cells.Items(1).LastSector + 1);

  // Each VOB holds its own file's audio, all of it.
  const std::size_t cut = static_cast<std::size_t>(cells.Items(2).FirstSector) * 2048;
  const std::vector<std::uint8_t> bytes1(r.Bytes().begin(), r.Bytes().begin() + static_cast<std::ptrdiff_t>(cut));
  const std::vector<std::uint8_t> bytes2(r.Bytes().begin() + static_cast<std::ptrdiff_t>(cut), r.Bytes().end());
  EXPECT_EQ(Elementary(bytes1, 0xBD, 0x80), Concat(audio1));
  // Audio that begins before the VOB by more than the PTS offset has no time stamp
  // on the VOB's clock and is left out.
  // (The title's first picture, DTS 0 and PTS 3600, is stamped PTS offset + 3600.)
  const auto firstVideo = PesOf(w, 0xE0);
  ASSERT_TRUE(!firstVideo.empty() && firstVideo[0]->Pts);
  const std::int64_t offset = *firstVideo[0]->Pts - 3600;
  EXPECT_GE(offset, 1800);
  std::vector<TSynthPacket> kept;
  for (const auto& a : audio2)
    if (a.Packet.Pts - 96 * 3600 + offset >= 0) kept.push_back(a);
  ASSERT_LT(kept.size(), audio2.size());
  EXPECT_EQ(Elementary(bytes2, 0xBD, 0x80), Concat(kept));

  // Per VOB and per cell: first video, audio and sub-picture packs.
  struct TFirst {
    const TVobPes* Video = nullptr;
    const TVobPes* Audio = nullptr;
    double NavScr = -1;
    std::uint32_t VobuStart = 0, VobVideoStart = 0;
  };
  std::map<int, TFirst> byCell;
  int cell = -1;
  std::vector<const TVobPes*> subPacks;
  for (const TVobPack& p : w.Packs) {
    if (p.IsNavPack) {
      const int c = p.Dsi.dsi_gi.vobu_vob_idn * 10 + p.Dsi.dsi_gi.vobu_c_idn;
      if (c != cell) {
        byCell[c].NavScr = p.Scr27MHz();
        byCell[c].VobuStart = p.Pci.pci_gi.vobu_s_ptm;
        byCell[c].VobVideoStart = p.Dsi.sml_pbi.vob_v_s_s_ptm;
      }
      cell = c;
      continue;
    }
    if (const auto* v = p.Find(0xE0); v && !byCell[cell].Video) byCell[cell].Video = v;
    if (const auto* a = p.Find(0xBD, 0x80); a && !byCell[cell].Audio && a->Pts) byCell[cell].Audio = a;
    if (const auto* s = p.Find(0xBD, 0x20)) subPacks.push_back(s);
  }
  ASSERT_EQ(byCell.size(), 3u);
  const TFirst &vob1 = byCell[11], &chapter = byCell[12], &vob2 = byCell[23];
  ASSERT_TRUE(vob1.Video && chapter.Video && vob2.Video && vob1.Audio && vob2.Audio);
  EXPECT_TRUE(vob1.Video->PSTDSize && vob2.Video->PSTDSize);
  EXPECT_FALSE(chapter.Video->PSTDSize.has_value());
  EXPECT_TRUE(vob1.Audio->PSTDSize && vob2.Audio->PSTDSize);
  if (chapter.Audio) {
    EXPECT_FALSE(chapter.Audio->PSTDSize.has_value());
  }
  // Both VOBs start on the same clock.
  EXPECT_EQ(vob1.NavScr, 0);
  EXPECT_EQ(vob2.NavScr, 0);
  EXPECT_EQ(*vob1.Video->Pts, *vob2.Video->Pts);
  EXPECT_EQ(*vob1.Video->Dts, *vob2.Video->Dts);
  EXPECT_EQ(vob1.VobuStart, vob2.VobuStart);
  EXPECT_EQ(vob1.VobVideoStart, static_cast<std::uint32_t>(*vob1.Video->Pts));
  EXPECT_EQ(vob2.VobVideoStart, static_cast<std::uint32_t>(*vob2.Video->Pts));
  EXPECT_EQ(*vob1.Audio->Pts - *vob1.Video->Pts, 0);
  EXPECT_EQ(*vob2.Audio->Pts, kept.front().Packet.Pts - 96 * 3600 + offset);
  // Sub-pictures: the extension once per output; PTS on the VOB's clock.
  ASSERT_EQ(subPacks.size(), 3u);
  EXPECT_TRUE(subPacks[0]->PSTDSize.has_value());
  EXPECT_FALSE(subPacks[1]->PSTDSize.has_value());
  EXPECT_FALSE(subPacks[2]->PSTDSize.has_value());
  EXPECT_EQ(*subPacks[2]->Pts - *vob2.Video->Pts, (subPts[2] - 96 * 3600) - 3600);
}

// Search pointers over more than two minutes, and the three-VOBU cell of the
// pointer rules: backward entries of the first VOBU empty, its 0.5 s forward
// entry on the third VOBU.
TEST(VobuBuilder, SearchPointersOverTwoMinutesLandOnVobuStarts) {
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0)});
  TVideoGen v;
  v.Size = 200;
  for (int k = 0; k < 36; ++k) ASSERT_EQ(r.Write(v.Next()), 0);  // chapter 1: three VOBUs
  v.Chapter = 2;
  for (int k = 0; k < 12 * 280; ++k) ASSERT_EQ(r.Write(v.Next()), 0);
  ASSERT_EQ(r.Close(), 0);
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  const auto navs = w.NavPacks();
  ASSERT_EQ(navs.size(), 283u);

  const dsi_t& first = w.Packs[navs[0]].Dsi;
  for (int i = 0; i < 19; ++i) EXPECT_EQ(first.vobu_sri.bwda[i], 0x3FFFFFFFu) << i;
  EXPECT_EQ(first.vobu_sri.fwda[18], 0x80000000u | static_cast<std::uint32_t>(navs[2] - navs[0]));
  for (int i = 0; i < 18; ++i) EXPECT_EQ(first.vobu_sri.fwda[i], 0x3FFFFFFFu) << i;

  // In the long cell the 120 s entries exist both ways.
  const dsi_t& early = w.Packs[navs[3 + 5]].Dsi;
  EXPECT_TRUE(early.vobu_sri.fwda[0] & 0x80000000u);
  EXPECT_FALSE(early.vobu_sri.bwda[18] & 0x80000000u);
  // Up to 7.5 s the entries point at VOBUs one after the other; from 10 s on VOBUs
  // are skipped, which bit 30 says.
  EXPECT_EQ(early.vobu_sri.fwda[18] & 0xC0000000u, 0x80000000u);
  EXPECT_EQ(early.vobu_sri.fwda[4] & 0xC0000000u, 0x80000000u);
  EXPECT_EQ(early.vobu_sri.fwda[3] & 0xC0000000u, 0xC0000000u);
  // The first VOBU of the long cell: no backward entries, and nothing skipped.
  EXPECT_EQ(w.Packs[navs[3]].Dsi.vobu_sri.bwda[0], 0x3FFFFFFFu);
  // The last one of the first cell: the VOBUs before it are found, and the first
  // unused entry says nothing more lies back in the cell.
  const dsi_t& third = w.Packs[navs[2]].Dsi;
  EXPECT_EQ(third.vobu_sri.bwda[0], 0x80000000u | static_cast<std::uint32_t>(navs[2] - navs[0]));
  EXPECT_EQ(third.vobu_sri.bwda[1], 0x3FFFFFFFu);
  const dsi_t& late = w.Packs[navs[3 + 260]].Dsi;
  EXPECT_TRUE(late.vobu_sri.bwda[18] & 0x80000000u);
  EXPECT_EQ(late.vobu_sri.fwda[0], 0x3FFFFFFFu);
}

namespace {

class TFakePage : public IMenuHighlight {
public:
  int ButtonCount() const override { return 2; }
  TMenuHighlightButton Button(int Index) const override {
    TMenuHighlightButton b;
    b.HlLeft = 100 + 200 * Index;
    b.HlRight = 250 + 200 * Index;
    b.HlTop = 400;
    b.HlBottom = 460;
    b.Up = b.Down = static_cast<std::uint8_t>(Index + 1);
    b.Left = 1;
    b.Right = 2;
    b.ColourNumber = 1;
    b.AutoAction = Index == 1;
    b.Command = {0x30, 0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(Index + 1), 0x00, 0x00};
    return b;
  }
  std::array<std::uint8_t, 24> ButtonColorTable() const override {
    std::array<std::uint8_t, 24> t{};
    for (int i = 0; i < 24; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x10 + i);
    return t;
  }
};

}  // namespace

// A menu page of one picture: its VOBU lasts 12 frames and carries the page's
// buttons in its highlight information.
TEST(VobuBuilder, NtscStillVobuLastsFourteenFrames) {
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0)}, "ntsc");
  TVideoGen v;
  TSynthPacket still = v.Next();
  still.Packet.Pts = 3003;
  ASSERT_EQ(r.Write(still), 0);
  ASSERT_EQ(r.Close(), 0);
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  ASSERT_EQ(w.NavPacks().size(), 1u);
  const pci_t& pci = w.Packs[0].Pci;
  EXPECT_EQ(pci.pci_gi.vobu_e_ptm - pci.pci_gi.vobu_s_ptm, 42042u);
  EXPECT_EQ(pci.pci_gi.e_eltm.frame_u & 0xC0, 0xC0) << "30 fps flag";
  EXPECT_EQ(pci.hli.hl_gi.hli_ss, 0);
}

TEST(VobuBuilder, MenuVobuCarriesTheButtonsOfItsPage) {
  TFakePage page;
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0), muxtest::Stream(TMuxStreamKind::Subpicture, 0x20)});
  TVideoGen v;
  TSynthPacket still = v.Next();
  still.Bytes.resize(20000);
  ASSERT_EQ(r.Write(still), 0);
  ASSERT_EQ(r.Write(Subpicture(3600, 1, 0x20, 1, &page)), 0);
  ASSERT_EQ(r.Close(), 0);
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  ASSERT_EQ(w.NavPacks().size(), 1u);
  const pci_t& pci = w.Packs[0].Pci;
  EXPECT_EQ(pci.pci_gi.vobu_e_ptm - pci.pci_gi.vobu_s_ptm, 43200u);
  EXPECT_EQ(pci.hli.hl_gi.hli_ss, 1);
  EXPECT_EQ(pci.hli.hl_gi.hli_e_ptm, 0xFFFFFFFFu);
  EXPECT_EQ(pci.hli.hl_gi.btn_se_e_ptm, 0xFFFFFFFFu);
  EXPECT_EQ(pci.hli.hl_gi.btngr_ns, 1);
  EXPECT_EQ(pci.hli.hl_gi.btn_ns, 2);
  EXPECT_EQ(pci.hli.hl_gi.nsl_btn_ns, 2);
  const auto sps = PesOf(w, 0xBD, 0x20);
  ASSERT_EQ(sps.size(), 1u);
  const TVobPes* sp = sps[0];
  EXPECT_EQ(pci.hli.hl_gi.hli_s_ptm, static_cast<std::uint32_t>(*sp->Pts));
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][0], 0x10111213u);
  EXPECT_EQ(pci.hli.btn_colit.btn_coli[2][1], 0x24252627u);
  const btni_t& b1 = pci.hli.btnit[1];
  EXPECT_EQ(b1.x_start, 300u);
  EXPECT_EQ(b1.x_end, 450u);
  EXPECT_EQ(b1.y_start, 400u);
  EXPECT_EQ(b1.y_end, 460u);
  EXPECT_EQ(b1.btn_coln, 1);
  EXPECT_EQ(b1.auto_action_mode, 1);
  EXPECT_EQ(b1.up, 2);
  EXPECT_EQ(b1.right, 2);
  EXPECT_EQ(b1.cmd.bytes[5], 2);
  EXPECT_EQ(pci.hli.btnit[0].auto_action_mode, 0);
  EXPECT_EQ(r.Collection.Cells().Items(0).MenuPage, &page);
  // The still's only reference picture ends in the VOBU's last video pack.
  EXPECT_GT(w.Packs[0].Dsi.dsi_gi.vobu_1stref_ea, 0u);
}

// Sub-picture sync addresses: unseen 0, the VOBU with the last unit pointed at,
// and $7FFFFFFF once that unit has ended.
TEST(VobuBuilder, SubpictureSyncAddresses) {
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0), muxtest::Stream(TMuxStreamKind::Subpicture, 0x20)});
  TVideoGen v;
  v.Size = 300;
  for (int k = 0; k < 12 * 20; ++k) {
    ASSERT_EQ(r.Write(v.Next()), 0);
    if (k == 13) {  // 1 s long, in VOBU 1
      ASSERT_EQ(r.Write(Subpicture(k * 3600 + 3600, 1)), 0);
    }
  }
  ASSERT_EQ(r.Close(), 0);
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  const auto navs = w.NavPacks();
  EXPECT_EQ(w.Packs[navs[0]].Dsi.synci.sp_synca[0], 0u);
  EXPECT_EQ(w.Packs[navs[1]].Dsi.synci.sp_synca[0], 0x7FFFFFFFu);  // its first unit is here
  EXPECT_EQ(w.Packs[navs[2]].Dsi.synci.sp_synca[0], 0x80000000u | static_cast<std::uint32_t>(navs[2] - navs[1]));
  // 5 s after the unit ended.
  EXPECT_EQ(w.Packs[navs[15]].Dsi.synci.sp_synca[0], 0x7FFFFFFFu);
  EXPECT_EQ(w.Packs[navs[15]].Dsi.synci.sp_synca[1], 0u);
}

// A disk that fills up: the title fails with the sink's reason, and what the
// collection records is only what was written.
TEST(VobuBuilder, AFailingOutputFailsTheTitle) {
  for (std::int64_t limit : {0LL, 50'000LL, 400'000LL}) {
    SCOPED_TRACE(limit);
    TVobRig r(VideoAc3Sub(), "pal", limit);
    TTitleGen t;
    t.Audio.push_back(Ac3());
    t.Video.Size = 2000;
    int result = t.Run(r, 12 * 300);
    if (result == 0) result = t.End(r);
    const int closed = r.Close();
    EXPECT_TRUE(result < 0 || closed < 0);
    EXPECT_TRUE(r.Ctx->LastError.contains(QStringLiteral("disk full"))) << r.Ctx->LastError.toStdString();
    EXPECT_LE(r.Collection.BytesWritten(), limit + 256 * 1024);
    EXPECT_LE(static_cast<std::int64_t>(r.Out.Data().size()), limit);
  }
}

// The decoder buffer model counts a picture too large for the buffer.
TEST(VobuBuilder, BufferModelCountsOverflows) {
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0)});
  TVideoGen v;
  for (int k = 0; k < 48; ++k) {
    TSynthPacket p = v.Next();
    if (k == 12) p.Bytes.resize(300'000);
    ASSERT_EQ(r.Write(p), 0);
  }
  ASSERT_EQ(r.Close(), 0);
  CheckVobStructure(r.Walk(), r.Collection);
  EXPECT_GT(r.Collection.OverflowCount(), 0);
  EXPECT_GT(r.Collection.OverflowPeak(), 0);
}

// Menu pages are multiplexed one pass each onto one growing output: sector
// numbers and the collection go on from pass to pass.
TEST(VobuBuilder, PassesOnOneOutputNumberTheirSectorsOnFromEachOther) {
  TFakePage first, second;
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0), muxtest::Stream(TMuxStreamKind::Subpicture, 0x20)});
  const TFakePage* pages[] = {&first, &second};
  for (int page = 0; page < 2; ++page) {
    if (page > 0) {
      TDvdMuxParameters p;
      p.Standard = QStringLiteral("pal");
      p.Collection = &r.Collection;
      ASSERT_EQ(OutputSetParameters(*r.Ctx, p), 0);
      ASSERT_EQ(OutputWriteHeader(*r.Ctx), 0);
    }
    TVideoGen v;
    v.CellId = static_cast<std::uint16_t>(page + 1);
    TSynthPacket still = v.Next();
    still.Bytes.resize(30000);
    ASSERT_EQ(r.Write(still), 0);
    ASSERT_EQ(r.Write(Subpicture(3600, 1, 0x20, v.CellId, pages[page])), 0);
    ASSERT_EQ(r.Close(), 0);
  }
  const auto w = r.Walk();
  CheckVobStructure(w, r.Collection);
  ASSERT_EQ(r.Collection.Cells().Count(), 2);
  EXPECT_EQ(r.Collection.Cells().Items(1).FirstSector, r.Collection.Cells().Items(0).LastSector + 1);
  EXPECT_EQ(r.Collection.Cells().Items(1).MenuPage, &second);
  EXPECT_EQ(w.Packs[w.NavPacks()[1]].Dsi.dsi_gi.vobu_vob_idn, 2);
}

// Short groups of pictures make VOBUs of several groups: every I picture starts a
// pack of its own with its PTS, also where the picture before it left a tail
// that did not fill a pack, so no stretch of video goes unstamped for longer
// than a group.
TEST(VobuBuilder, EveryIPictureStartsAPackWithItsPts) {
  TVobRig r({muxtest::Stream(TMuxStreamKind::Video, 0xE0)});
  TVideoGen v;
  v.GopLength = 4;
  v.Size = 1500;
  std::vector<std::vector<std::uint8_t>> iPictures;
  for (int k = 0; k < 48; ++k) {
    TSynthPacket p = v.Next();
    if (p.Info.PictType == 1) iPictures.push_back(p.Bytes);
    ASSERT_EQ(r.Write(std::move(p)), 0);
  }
  ASSERT_EQ(r.Close(), 0);
  std::vector<std::int64_t> pts;
  std::size_t matched = 0;
  const auto w = r.Walk([&](const TVobPack& p, std::span<const std::uint8_t, 2048> b) {
    const TVobPes* pes = p.Find(0xE0);
    if (!pes || !pes->Pts) return;
    pts.push_back(*pes->Pts);
    // The pack's payload begins with the I picture.
    if (matched < iPictures.size() &&
        std::equal(b.begin() + static_cast<std::ptrdiff_t>(pes->PayloadOffset),
                   b.begin() + static_cast<std::ptrdiff_t>(pes->PayloadOffset + 16), iPictures[matched].begin()))
      ++matched;
  });
  CheckVobStructure(w, r.Collection);
  EXPECT_LT(r.Collection.Count(), 12);  // VOBUs of more than one group
  ASSERT_EQ(pts.size(), iPictures.size());
  EXPECT_EQ(matched, iPictures.size());
  for (std::size_t k = 1; k < pts.size(); ++k) EXPECT_EQ(pts[k] - pts[k - 1], 4 * 3600);
}
