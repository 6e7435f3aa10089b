// The dvd_mux format end to end in front of the VOBU builder: registration,
// parameters, header, packets, trailer, the spill file's life and every failure
// reaching the caller.
#include "MuxTestSupport.h"
#include "TestSupport.h"
#include "U_FileCluster.h"
#include "mux/U_VobuCollection.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace muxtest;
namespace fs = std::filesystem;

namespace {

// One output context on dvd_mux with a recording VOBU sink, as the engine opens it.
struct TMuxRig {
  testsupport::TempDir Dir;
  TFaultyStream Out;
  std::unique_ptr<TBufferedByteSink> Sink;
  std::unique_ptr<TOutputContext> Ctx;
  TVobuCollection Collection;
  TRecordingVobuSink* Recorder = nullptr;
  int FailAtGroup = -1;
  std::int64_t BytesIn = 0;

  explicit TMuxRig(std::vector<TMuxStreamInfo> Streams = {muxtest::Stream(TMuxStreamKind::Video, 0xE0),
                                                          muxtest::Stream(TMuxStreamKind::Audio, 0x80),
                                                          muxtest::Stream(TMuxStreamKind::Audio, 0x81),
                                                          muxtest::Stream(TMuxStreamKind::Subpicture, 0x20)}) {
    RegisterDvdMuxFormat();
    Ctx = AllocOutputContext("dvd_mux");
    Ctx->Streams = std::move(Streams);
    Ctx->FileName = Dir / "VTS_01_1.VOB";
  }
  TDvdMuxParameters Params(const char* Standard = "pal") {
    TDvdMuxParameters p;
    p.Standard = QString::fromLatin1(Standard);
    p.Collection = &Collection;
    p.VobuSinkFactory = [this](TOutputContext& c) {
      auto r = std::make_unique<TRecordingVobuSink>(c);
      r->FailAtGroup = FailAtGroup;
      Recorder = r.get();
      return r;
    };
    return p;
  }
  int Open(const TDvdMuxParameters& P) {
    Sink = std::make_unique<TBufferedByteSink>(Out, 4096);
    Ctx->Output = Sink.get();
    EXPECT_EQ(OutputSetParameters(*Ctx, P), 0);
    return OutputWriteHeader(*Ctx);
  }
  int Write(TSynthPacket S) {
    BytesIn += static_cast<std::int64_t>(S.Bytes.size());
    return Ctx->Format->WritePacket(*Ctx, S.Get());
  }
  int Close() { return OutputWriteTrailer(*Ctx); }
  fs::path Spill() const { return Dir / "Muxer.Tmp"; }
};

// Four seconds: video, two audio streams a little behind it, a sub-picture each
// second, a chapter change at 2 s (an I picture), and a second source file (a new
// CellId) for the last second. Returns the first failing write_packet result.
int WriteTitle(TMuxRig& R) {
  TVideoGen v;
  TAudioGen a0;
  TAudioGen a1 = SecondAudio(4242);
  std::int64_t nextSub = 90000;
  for (int k = 0; k < 100; ++k) {
    if (k == 48) v.Chapter = a0.Chapter = a1.Chapter = 2;
    if (k == 72) {  // the second file restarts its clock
      for (TAudioGen* a : {&a0, &a1})
        while (a->NextPts() < 72 * 3600)
          if (int r = R.Write(a->Next()); r < 0) return r;
      TVideoGen next;
      next.CellId = 2;
      next.Chapter = 3;
      next.Seed = 9999;
      v = next;
      a0.CellId = a1.CellId = 2;
      a0.Chapter = a1.Chapter = 3;
      for (TAudioGen* a : {&a0, &a1}) a->PtsBase = 3600 - a->Frame * a->FrameTicks;
      nextSub = 1'000'000'000;
    }
    TSynthPacket p = v.Next();
    const std::int64_t t = p.Packet.Dts;
    if (int r = R.Write(std::move(p)); r < 0) return r;
    for (TAudioGen* a : {&a0, &a1})
      while (a->NextPts() + 18000 <= t)
        if (int r = R.Write(a->Next()); r < 0) return r;
    if (t >= nextSub + 9000) {
      if (int r = R.Write(Subpicture(nextSub, 3)); r < 0) return r;
      nextSub += 90000;
    }
  }
  for (TAudioGen* a : {&a0, &a1})
    while (a->NextPts() < 28 * 3600)
      if (int r = R.Write(a->Next()); r < 0) return r;
  return 0;
}

std::int64_t BytesOut(const TRecordingVobuSink& S) {
  std::int64_t n = 0;
  for (const auto& g : S.Groups)
    for (const TSeen& s : g) n += static_cast<std::int64_t>(s.Bytes.size());
  return n;
}

}  // namespace

TEST(DvdMuxFormat, IsFoundByNameOnceWithItsRecord) {
  RegisterDvdMuxFormat();
  RegisterDvdMuxFormat();
  const TOutputFormat* f = TOutputFormatRegistry::Find("dvd_mux");
  ASSERT_EQ(f, &DvdMuxFormat);
  EXPECT_STREQ(f->LongName, "DVD player compliant PS format (VOB)");
  EXPECT_STREQ(f->MimeType, "video/vob");
  EXPECT_STREQ(f->Extensions, "vob");
  EXPECT_EQ(f->AudioCodec, AV_CODEC_ID_MP2);
  EXPECT_EQ(f->VideoCodec, AV_CODEC_ID_MPEG2VIDEO);
  EXPECT_EQ(TOutputFormatRegistry::Find("dvd"), nullptr);
  EXPECT_EQ(AllocOutputContext("mpeg"), nullptr);
}

TEST(DvdMuxFormat, TheStandardTextSelectsRatesAndOnlyExactNtscIsNtsc) {
  struct Case {
    const char* Standard;
    int Rate, Num, Den, Gop, Frame;
  };
  for (Case c : {Case{"ntsc", 30, 2997, 100, 15, 3003}, Case{"pal", 25, 25, 1, 12, 3600},
                 Case{"NTSC", 25, 25, 1, 12, 3600}, Case{"", 25, 25, 1, 12, 3600}}) {
    SCOPED_TRACE(c.Standard);
    TMuxRig r;
    ASSERT_EQ(r.Open(r.Params(c.Standard)), 0);
    TDvdMuxPrivate* p = DvdMuxData(*r.Ctx);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FrameRate, c.Rate);
    EXPECT_EQ(p->FrameRateNum, c.Num);
    EXPECT_EQ(p->FrameRateDen, c.Den);
    EXPECT_EQ(p->GopSize, c.Gop);
    EXPECT_EQ(p->FrameDuration, c.Frame);
    EXPECT_EQ(r.Recorder->FrameDuration, c.Frame);
    EXPECT_EQ(p->Collection, &r.Collection);
    EXPECT_EQ(r.Close(), 0);
  }
}

TEST(DvdMuxFormat, SectorsContinueFromWhatTheOutputAlreadyHolds) {
  TMuxRig r;
  r.Out.Data().assign(10 * 2048, 0xAB);  // ten sectors written before
  ASSERT_EQ(r.Open(r.Params()), 0);
  EXPECT_EQ(r.Recorder->StartSector, 10);
  ASSERT_EQ(WriteTitle(r), 0);
  ASSERT_EQ(r.Close(), 0);
  // The pass appended; what was there is untouched.
  EXPECT_EQ(static_cast<std::int64_t>(r.Out.Data().size()), 10 * 2048 + r.BytesIn);
  EXPECT_EQ(r.Out.Data()[10 * 2048 - 1], 0xAB);
  // A second pass on the same growing output (the next menu page) numbers on.
  const std::int64_t size = static_cast<std::int64_t>(r.Out.Data().size());
  ASSERT_EQ(r.Open(r.Params()), 0);
  EXPECT_EQ(r.Recorder->StartSector, size / 2048);
  EXPECT_EQ(r.Close(), 0);
}

TEST(DvdMuxFormat, ATitleReachesTheBuilderWholeAndInOrderThroughTheSpillFile) {
  TMuxRig r;
  TDvdMuxParameters p = r.Params();
  p.SpillLimit = 30000;
  int warnings = 0;
  r.Ctx->OnLog = [&](const void*, TSeverity s, const QString& f, const TFmtArgs& a) {
    if (s == EVT_WARNING && SafeFormat(f, a).contains(QStringLiteral("Muxer.Tmp"))) ++warnings;
  };
  ASSERT_EQ(r.Open(p), 0);
  EXPECT_TRUE(fs::exists(r.Spill())) << "created with the header, beside the VOB files";
  ASSERT_EQ(WriteTitle(r), 0);
  EXPECT_EQ(warnings, 1) << "the log hears once that payloads go to disk";
  EXPECT_GT(DvdMuxData(*r.Ctx)->Interleaver->BytesSpilled(), 0);
  const std::size_t releasedBeforeEnd = r.Recorder->Groups.size();
  EXPECT_GT(releasedBeforeEnd, 3u);
  ASSERT_EQ(r.Close(), 0);
  EXPECT_FALSE(fs::exists(r.Spill()));
  // The builder stand-in wrote every payload it was given: bytes out equal bytes in.
  EXPECT_EQ(static_cast<std::int64_t>(r.Out.Data().size()), r.BytesIn);
}

TEST(DvdMuxFormat, GroupsFollowCellsAndChapters) {
  TMuxRig r;
  ASSERT_EQ(r.Open(r.Params()), 0);
  ASSERT_EQ(WriteTitle(r), 0);
  // Look at the groups before the trailer frees the builder: take the rest by hand.
  TDvdMuxPrivate* p = DvdMuxData(*r.Ctx);
  TRecordingVobuSink& rec = *r.Recorder;
  for (;;) {
    auto more = p->Interleaver->ReleaseRest();
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
    ASSERT_TRUE(rec.StoreGroup(*r.Ctx, p->Interleaver->Released()));
  }
  EXPECT_EQ(BytesOut(rec), r.BytesIn);
  std::vector<std::pair<int, int>> starts;  // (cell, chapter) of each group start
  std::int64_t lastCellDts = -1;
  int lastCell = 0;
  for (const auto& g : rec.Groups) {
    for (const TSeen& s : g) {
      if (s.GroupDuration > 0) starts.emplace_back(s.CellId, s.Chapter);
      // Release order: by cell, then DTS within the cell.
      EXPECT_GE(s.CellId, lastCell);
      if (s.CellId == lastCell) {
        EXPECT_GE(s.Dts, lastCellDts);
      }
      lastCell = s.CellId;
      lastCellDts = s.Dts;
    }
  }
  ASSERT_GE(starts.size(), 6u);
  // Each chapter and cell begins at a group start of its own.
  EXPECT_EQ(starts.front(), std::make_pair(1, 1));
  EXPECT_NE(std::find(starts.begin(), starts.end(), std::make_pair(1, 2)), starts.end());
  EXPECT_NE(std::find(starts.begin(), starts.end(), std::make_pair(2, 3)), starts.end());
  EXPECT_EQ(starts.back(), std::make_pair(2, 3));
  EXPECT_EQ(r.Close(), 0);
}

TEST(DvdMuxFormat, ATitleWithoutPacketsWritesNothing) {
  TMuxRig r;
  ASSERT_EQ(r.Open(r.Params()), 0);
  TRecordingVobuSink* rec = r.Recorder;
  EXPECT_TRUE(rec->Groups.empty());
  EXPECT_EQ(r.Close(), 0);
  EXPECT_TRUE(r.Out.Data().empty());
  EXPECT_EQ(r.Collection.Count(), 0);
  EXPECT_EQ(r.Collection.Cells().Count(), 0);
  EXPECT_FALSE(fs::exists(r.Spill()));
}

TEST(DvdMuxFormat, FailuresReachTheCallerAndTheSpillFileStillGoes) {
  // The spill file refuses writes (a full disk).
  {
    TMuxRig r;
    TDvdMuxParameters p = r.Params();
    p.SpillLimit = 10000;
    p.OpenSpill = [](const fs::path&) {
      auto s = std::make_unique<TFaultyStream>();
      s->WriteLimit = 20000;
      return s;
    };
    ASSERT_EQ(r.Open(p), 0);
    EXPECT_LT(WriteTitle(r), 0);
    EXPECT_TRUE(r.Ctx->LastError.contains(QStringLiteral("spill file"))) << r.Ctx->LastError.toStdString();
    const QString first = r.Ctx->LastError;
    EXPECT_LT(r.Write(Subpicture(0, 3)), 0) << "a failed pass stays failed";
    EXPECT_LT(r.Close(), 0);
    EXPECT_EQ(r.Ctx->LastError, first);
  }
  // The output refuses writes: the error surfaces by the trailer at the latest.
  {
    TMuxRig r;
    r.Out.WriteLimit = 50000;
    ASSERT_EQ(r.Open(r.Params()), 0);
    const int during = WriteTitle(r);
    const int atEnd = r.Close();
    EXPECT_TRUE(during < 0 || atEnd < 0);
    EXPECT_TRUE(r.Ctx->LastError.contains(QStringLiteral("disk full"))) << r.Ctx->LastError.toStdString();
  }
  // The builder refuses a group.
  {
    TMuxRig r;
    r.FailAtGroup = 2;
    ASSERT_EQ(r.Open(r.Params()), 0);
    EXPECT_LT(WriteTitle(r), 0);
    EXPECT_EQ(r.Ctx->LastError, QStringLiteral("recording sink refused the group"));
    EXPECT_LT(r.Close(), 0);
    EXPECT_FALSE(fs::exists(r.Spill()));
  }
}

TEST(DvdMuxFormat, ATitleThatFailsHalfWayLeavesNoSpillFile) {
  fs::path spill;
  {
    TMuxRig r;
    spill = r.Spill();
    TDvdMuxParameters p = r.Params();
    p.SpillLimit = 0;
    ASSERT_EQ(r.Open(p), 0);
    TVideoGen v;
    for (int k = 0; k < 10; ++k) ASSERT_EQ(r.Write(v.Next()), 0);
    EXPECT_GT(fs::file_size(spill), 0u);
    // A packet without its information ends the run with an assertion ...
    TSynthPacket bad = v.Next();
    TMuxPacket bare = bad.Get();
    bare.Info = nullptr;
    EXPECT_THROW(r.Ctx->Format->WritePacket(*r.Ctx, bare), EDvdMuxAssertion);
    // ... and the engine drops the context without a trailer.
    r.Ctx.reset();
    EXPECT_FALSE(fs::exists(spill));
  }
}

TEST(DvdMuxFormat, RefusesToRunWithoutHeaderOutputOrBuilder) {
  TMuxRig r;
  TVideoGen v;
  EXPECT_LT(r.Write(v.Next()), 0);
  EXPECT_FALSE(r.Ctx->LastError.isEmpty());
  EXPECT_EQ(r.Close(), 0) << "a trailer without a header has nothing to do";

  // Without a builder in the parameters the program's own VOBU builder is used.
  TDvdMuxParameters noBuilder;
  noBuilder.Standard = QStringLiteral("pal");
  r.Sink = std::make_unique<TBufferedByteSink>(r.Out);
  r.Ctx->Output = r.Sink.get();
  ASSERT_EQ(OutputSetParameters(*r.Ctx, noBuilder), 0);
  EXPECT_EQ(OutputWriteHeader(*r.Ctx), 0);
  EXPECT_EQ(OutputWriteTrailer(*r.Ctx), 0);
  EXPECT_FALSE(fs::exists(r.Spill()));

  r.Ctx->Output = nullptr;
  EXPECT_LT(OutputWriteHeader(*r.Ctx), 0);

  // The spill file cannot be made: the folder of the output does not exist.
  r.Ctx->Output = r.Sink.get();
  r.Ctx->FileName = r.Dir / "gone" / "VTS_01_1.VOB";
  ASSERT_EQ(OutputSetParameters(*r.Ctx, r.Params()), 0);
  EXPECT_LT(OutputWriteHeader(*r.Ctx), 0);
  EXPECT_TRUE(r.Ctx->LastError.startsWith(QStringLiteral("Cannot create file"))) << r.Ctx->LastError.toStdString();
}

TEST(DvdMuxFormat, WritesIntoTheVobPartsOfAFileClusterPassAfterPass) {
  // Small parts so that the title spreads over several files; the spill file
  // lies beside them while the title is multiplexed.
  TMuxRig r;
  TFileCluster cluster;
  for (int n = 1; n <= 3; ++n)
    cluster.AddFile(QString::fromStdString((r.Dir / ("VTS_01_" + std::to_string(n) + ".VOB")).string()),
                    n < 3 ? 100 * 2048 : 100 * 1024 * 1024);
  std::int64_t firstPassBytes = 0;
  {
    auto out = cluster.OpenWriteStream();
    auto sink = std::make_unique<TBufferedByteSink>(*out);
    r.Ctx->Output = sink.get();
    TDvdMuxParameters p = r.Params();
    p.SpillLimit = 50000;
    ASSERT_EQ(OutputSetParameters(*r.Ctx, p), 0);
    ASSERT_EQ(OutputWriteHeader(*r.Ctx), 0);
    EXPECT_EQ(r.Recorder->StartSector, 0);
    EXPECT_TRUE(fs::exists(r.Spill()));
    ASSERT_EQ(WriteTitle(r), 0);
    ASSERT_EQ(OutputWriteTrailer(*r.Ctx), 0) << r.Ctx->LastError.toStdString();
    firstPassBytes = sink->Size();
  }
  EXPECT_FALSE(fs::exists(r.Spill()));
  EXPECT_EQ(firstPassBytes, r.BytesIn);
  EXPECT_EQ(cluster.GetTotalSize(), r.BytesIn);
  EXPECT_EQ(fs::file_size(r.Dir / "VTS_01_1.VOB"), 100u * 2048);
  EXPECT_EQ(fs::file_size(r.Dir / "VTS_01_2.VOB"), 100u * 2048);
  EXPECT_GT(fs::file_size(r.Dir / "VTS_01_3.VOB"), 0u);

  // The next pass appends and numbers its sectors after what is there.
  auto out = cluster.OpenWriteStream();
  TBufferedByteSink sink(*out);
  r.Ctx->Output = &sink;
  ASSERT_EQ(OutputSetParameters(*r.Ctx, r.Params()), 0);
  ASSERT_EQ(OutputWriteHeader(*r.Ctx), 0);
  EXPECT_EQ(r.Recorder->StartSector, r.BytesIn / 2048);
  TVideoGen v;
  for (int k = 0; k < 30; ++k) ASSERT_EQ(r.Write(v.Next()), 0);
  ASSERT_EQ(OutputWriteTrailer(*r.Ctx), 0);
  EXPECT_EQ(cluster.GetTotalSize(), r.BytesIn);
}

TEST(DvdMuxFormat, AFullVobSetFailsTheTitle) {
  TMuxRig r;
  TFileCluster cluster;
  cluster.AddFile(QString::fromStdString((r.Dir / "VTS_01_1.VOB").string()), 40 * 2048);
  auto out = cluster.OpenWriteStream();
  TBufferedByteSink sink(*out, 8192);
  r.Ctx->Output = &sink;
  ASSERT_EQ(OutputSetParameters(*r.Ctx, r.Params()), 0);
  ASSERT_EQ(OutputWriteHeader(*r.Ctx), 0);
  const int during = WriteTitle(r);
  const int atEnd = OutputWriteTrailer(*r.Ctx);
  EXPECT_TRUE(during < 0 || atEnd < 0);
  EXPECT_TRUE(r.Ctx->LastError.startsWith(QStringLiteral("Writing the output failed"))) << r.Ctx->LastError.toStdString();
  EXPECT_FALSE(fs::exists(r.Spill()));
}

TEST(BufferedByteSink, CountsWhatItHoldsAndKeepsItsFirstError) {
  TFaultyStream s;
  s.Data().assign(100, 1);
  s.WriteLimit = 5500;
  TBufferedByteSink sink(s, 2048);
  EXPECT_EQ(sink.Size(), 100);
  const std::vector<std::uint8_t> small(1000, 2), big(4096, 3);
  EXPECT_TRUE(sink.Write(small));
  EXPECT_EQ(sink.Size(), 1100);
  EXPECT_EQ(s.Data().size(), 100u) << "still buffered";
  EXPECT_TRUE(sink.Write(big));  // drains the 1000 and passes the block through
  EXPECT_EQ(s.Data().size(), 5196u);
  EXPECT_FALSE(sink.Write(small) && sink.Flush());
  EXPECT_TRUE(sink.Failed());
  EXPECT_EQ(s.Data().size(), 5600u);
  EXPECT_TRUE(sink.ErrorText().contains(QStringLiteral("disk full")));
  EXPECT_FALSE(sink.Write(small));
  EXPECT_FALSE(sink.Flush());
}

TEST(DvdMuxFormat, TheTrailerOfAFailedHeaderIsNoSuccess) {
  TMuxRig r;
  r.Ctx->FileName = r.Dir / "gone" / "VTS_01_1.VOB";  // no folder for the spill file
  EXPECT_LT(r.Open(r.Params()), 0);
  const QString why = r.Ctx->LastError;
  EXPECT_TRUE(why.startsWith(QStringLiteral("Cannot create file"))) << why.toStdString();
  EXPECT_LT(r.Close(), 0);
  EXPECT_EQ(r.Ctx->LastError, why);
  // A header that works again starts a fresh pass.
  r.Ctx->FileName = r.Dir / "VTS_01_1.VOB";
  ASSERT_EQ(r.Open(r.Params()), 0);
  EXPECT_EQ(r.Close(), 0);
}
