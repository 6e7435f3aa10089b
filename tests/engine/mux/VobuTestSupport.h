#pragma once
// A dvd_mux context with the program's own VOBU builder writing into memory, and
// the checks every VOB it makes must pass when read back pack by pack.

#include "mux/BufferedByteSink.h"
#include "MuxTestSupport.h"
#include "TestSupport.h"
#include "mux/U_DVDMux_50.h"
#include "mux/U_VobuCollection.h"
#include "VobWalker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vobutest {

using namespace muxtest;

inline TMuxStreamInfo AudioStream(AVCodecID Codec, std::uint8_t Id) {
  TMuxStreamInfo s = muxtest::Stream(TMuxStreamKind::Audio, Id);
  s.Codec = Codec;
  return s;
}

struct TVobRig {
  testsupport::TempDir Dir;
  TFaultyStream Out;
  std::unique_ptr<TBufferedByteSink> Sink;
  std::unique_ptr<TOutputContext> Ctx;
  TVobuCollection Collection;
  int FirstError = 0;

  explicit TVobRig(std::vector<TMuxStreamInfo> Streams, const char* Standard = "pal", std::int64_t WriteLimit = -1) {
    RegisterDvdMuxFormat();
    Ctx = AllocOutputContext("dvd_mux");
    Ctx->Streams = std::move(Streams);
    Ctx->FileName = Dir / "VTS_01_1.VOB";
    Out.WriteLimit = WriteLimit;
    Sink = std::make_unique<TBufferedByteSink>(Out, 4096);
    Ctx->Output = Sink.get();
    TDvdMuxParameters p;
    p.Standard = QString::fromLatin1(Standard);
    p.Collection = &Collection;
    EXPECT_EQ(OutputSetParameters(*Ctx, p), 0);
    EXPECT_EQ(OutputWriteHeader(*Ctx), 0) << Ctx->LastError.toStdString();
  }
  int Write(TSynthPacket S) {
    const int r = Ctx->Format->WritePacket(*Ctx, S.Get());
    if (r < 0 && FirstError == 0) FirstError = r;
    return r;
  }
  int Close() {
    const int r = OutputWriteTrailer(*Ctx);
    if (r < 0 && FirstError == 0) FirstError = r;
    return r;
  }
  const std::vector<std::uint8_t>& Bytes() const { return Out.Data(); }
  testsupport::TVobWalk Walk(const testsupport::TVobPackHandler& OnPack = {}) const {
    return testsupport::WalkVob(Out.Data(), OnPack);
  }
};

// Video pictures of a given size in coding order (I B B P ...), GOPs of 12 at
// 25 fps, DTS from Base; the I picture is three times as large.
struct TTitleGen {
  TVideoGen Video;
  std::vector<TAudioGen> Audio;
  std::int64_t AudioLead = 18'000;  // audio is written up to this far behind the video
  // When set, every audio packet written is kept here.
  std::vector<TSynthPacket>* AudioWritten = nullptr;

  int WriteAudio(TVobRig& R, TAudioGen& A) {
    TSynthPacket p = A.Next();
    if (AudioWritten) AudioWritten->push_back(p);
    return R.Write(std::move(p));
  }

  // Writes Pictures pictures with the audio that belongs to them.
  int Run(TVobRig& R, int Pictures) {
    for (int k = 0; k < Pictures; ++k) {
      TSynthPacket p = Video.Next();
      const std::int64_t t = p.Packet.Dts;
      if (int r = R.Write(std::move(p)); r < 0) return r;
      for (TAudioGen& a : Audio)
        while (a.NextPts() + AudioLead <= t)
          if (int r = WriteAudio(R, a); r < 0) return r;
    }
    return 0;
  }
  // Audio up to the end of the video.
  int End(TVobRig& R) {
    const std::int64_t end = Video.DtsBase + static_cast<std::int64_t>(Video.Picture) * 3600 + 3600;
    for (TAudioGen& a : Audio)
      while (a.NextPts() < end)
        if (int r = WriteAudio(R, a); r < 0) return r;
    return 0;
  }
};

// The elementary-stream bytes of one stream (and sub-stream), in pack order.
inline std::vector<std::uint8_t> Elementary(const std::vector<std::uint8_t>& Vob, std::uint8_t StreamId,
                                            std::optional<std::uint8_t> Sub = {}) {
  std::vector<std::uint8_t> es;
  testsupport::WalkVob(Vob, [&](const testsupport::TVobPack& p, std::span<const std::uint8_t, 2048> b) {
    for (const auto& pes : p.Packets)
      if (pes.StreamId == StreamId && (!Sub || pes.SubStreamId == Sub))
        es.insert(es.end(), b.begin() + static_cast<std::ptrdiff_t>(pes.PayloadOffset),
                  b.begin() + static_cast<std::ptrdiff_t>(pes.PayloadOffset + pes.PayloadSize));
  });
  return es;
}

// What real readers rely on in every VOB: packs in program-stream syntax, a
// navigation pack (read by libdvdread) at the head of every VOBU, addresses,
// links and search pointers that land on navigation packs, presentation times
// that join within a cell, ids that match the collection's records, an SCR that
// never goes back within a VOB, and a first video pack with PTS and DTS.
// Continuous: the source's time stamps have no jump, so presentation times join.
// OpenGops: pictures before the I picture in display order may open a VOBU, so
// its start lies at or before the I picture's PTS.
inline void CheckVobStructure(const testsupport::TVobWalk& W, const TVobuCollection& C, std::int64_t FirstSector = 0,
                              bool Continuous = true, bool OpenGops = false) {
  ASSERT_TRUE(W.Ok()) << W.Report();
  for (const std::string& e : testsupport::CheckVobuAddresses(W, static_cast<std::uint32_t>(FirstSector)))
    ADD_FAILURE() << e;
  const auto navs = W.NavPacks();
  ASSERT_EQ(static_cast<int>(navs.size()), C.Count());
  std::set<std::int64_t> starts;
  for (std::size_t n : navs) starts.insert(static_cast<std::int64_t>(n) + FirstSector);
  auto lands = [&](std::int64_t From, std::uint32_t Entry, bool Forward) {
    if (!(Entry & 0x80000000u)) return true;
    const std::int64_t d = Entry & 0x3FFFFFFF;
    return starts.count(Forward ? From + d : From - d) == 1;
  };
  double lastScr = -1;
  std::uint16_t lastVob = 0;
  for (std::size_t k = 0; k < navs.size(); ++k) {
    SCOPED_TRACE("VOBU " + std::to_string(k));
    const auto& nav = W.Packs[navs[k]];
    const std::int64_t sector = static_cast<std::int64_t>(navs[k]) + FirstSector;
    const TVobuData& rec = C.Items(static_cast<int>(k));
    EXPECT_EQ(nav.Pci.pci_gi.nv_pck_lbn, sector);
    EXPECT_EQ(nav.Dsi.dsi_gi.nv_pck_lbn, sector);
    EXPECT_EQ(rec.StartSector, sector);
    const std::size_t next = k + 1 < navs.size() ? navs[k + 1] : W.Packs.size();
    EXPECT_EQ(nav.Dsi.dsi_gi.vobu_ea + 1, next - navs[k]);
    EXPECT_EQ(nav.Dsi.dsi_gi.vobu_vob_idn, rec.VobId);
    EXPECT_EQ(nav.Dsi.dsi_gi.vobu_c_idn, rec.Chapter);
    EXPECT_EQ(nav.SystemHeader.has_value(), true);
    const auto& sri = nav.Dsi.vobu_sri;
    const bool lastInCell = k + 1 == navs.size() || C.Items(static_cast<int>(k) + 1).Chapter != rec.Chapter ||
                            C.Items(static_cast<int>(k) + 1).VobId != rec.VobId;
    const bool firstInCell = k == 0 || C.Items(static_cast<int>(k) - 1).Chapter != rec.Chapter ||
                             C.Items(static_cast<int>(k) - 1).VobId != rec.VobId;
    if (lastInCell) {
      EXPECT_EQ(sri.next_vobu, 0x3FFFFFFFu);
      EXPECT_EQ(sri.next_video, 0xBFFFFFFFu);
    } else {
      EXPECT_EQ(sri.next_vobu, 0x80000000u | (nav.Dsi.dsi_gi.vobu_ea + 1));
      // Within a cell one VOBU's end is the next one's start.
      if (Continuous) {
        EXPECT_EQ(nav.Pci.pci_gi.vobu_e_ptm, W.Packs[navs[k + 1]].Pci.pci_gi.vobu_s_ptm);
      }
    }
    if (firstInCell) {
      EXPECT_EQ(sri.prev_vobu, 0x3FFFFFFFu);
      EXPECT_EQ(sri.prev_video, 0xBFFFFFFFu);
    } else {
      EXPECT_TRUE(lands(sector, sri.prev_vobu, false));
      EXPECT_EQ(sri.prev_vobu & 0x3FFFFFFF, static_cast<std::uint32_t>(navs[k] - navs[k - 1]));
    }
    for (int i = 0; i < 19; ++i) {
      EXPECT_TRUE(lands(sector, sri.fwda[i], true)) << "fwda " << i << " " << std::hex << sri.fwda[i];
      EXPECT_TRUE(lands(sector, sri.bwda[i], false)) << "bwda " << i << " " << std::hex << sri.bwda[i];
    }
    EXPECT_GT(nav.Pci.pci_gi.vobu_e_ptm, nav.Pci.pci_gi.vobu_s_ptm);
    if (rec.VobId != lastVob) lastScr = -1;
    lastVob = rec.VobId;
    for (std::size_t i = navs[k]; i < next; ++i) {
      EXPECT_GE(W.Packs[i].Scr27MHz(), lastScr) << "SCR goes back at sector " << i;
      lastScr = W.Packs[i].Scr27MHz();
      EXPECT_EQ(W.Packs[i].MuxRate, 25200u);
    }
    // The VOBU's first video pack starts its I picture with PTS and DTS.
    for (std::size_t i = navs[k] + 1; i < next; ++i)
      if (const auto* v = W.Packs[i].Find(0xE0)) {
        EXPECT_TRUE(v->Pts.has_value() && v->Dts.has_value()) << "sector " << i;
        // The VOBU starts with the presentation of its I picture.
        if (v->Pts && OpenGops) {
          EXPECT_LE(nav.Pci.pci_gi.vobu_s_ptm, static_cast<std::uint32_t>(*v->Pts));
        } else if (v->Pts) {
          EXPECT_EQ(nav.Pci.pci_gi.vobu_s_ptm, static_cast<std::uint32_t>(*v->Pts));
        }
        break;
      }
  }
}

}  // namespace vobutest
