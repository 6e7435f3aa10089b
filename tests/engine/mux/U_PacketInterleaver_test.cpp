// The interleaver fed with synthetic titles: sort order, group cutting, the wait
// for audio, the spill file and its failures.
#include "MuxTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>

using namespace muxtest;
namespace fs = std::filesystem;

namespace {

struct TFeed {
  explicit TFeed(TAvPacketInterleaver& Il) : I(Il) {}
  TAvPacketInterleaver& I;
  std::vector<TSeen> In;                   // in arrival order
  std::vector<std::vector<TSeen>> Groups;  // as released
  int Arrival = 0;

  void Add(TSynthPacket s) {
    auto r = I.AddPacket(s.Get());
    ASSERT_TRUE(r.has_value()) << r.error().toStdString();
    if (*r >= 0) In.push_back({s.Info.Kind, s.Info.StreamId, s.Info.CellId, s.Info.ChapterNo,
                               s.Packet.Dts, 0, s.Bytes});
  }
  // As the multiplexer does: one release attempt per packet.
  void AddAndRelease(TSynthPacket s) {
    Add(std::move(s));
    auto r = I.ReleaseGroup();
    ASSERT_TRUE(r.has_value()) << r.error().toStdString();
    if (*r) Take();
  }
  void Take() {
    std::vector<TSeen> g;
    for (auto& c : I.Released()) g.push_back(Describe(*c));
    I.Released().clear();
    Groups.push_back(std::move(g));
  }
  void Drain() {
    for (;;) {
      auto r = I.ReleaseRest();
      ASSERT_TRUE(r.has_value()) << r.error().toStdString();
      if (!*r) break;
      Take();
    }
  }
  // Pictures of V, each followed by the frames of A that start by its DTS (and
  // not after AudioStop), calling Each with the picture's number.
  void FeedVideoWithAudio(TVideoGen& V, int Pictures, TAudioGen& A,
                          std::int64_t AudioStop = std::numeric_limits<std::int64_t>::max(),
                          const std::function<void(int)>& Each = {}) {
    for (int k = 0; k < Pictures; ++k) {
      TSynthPacket p = V.Next();
      const std::int64_t t = std::min(p.Packet.Dts, AudioStop);
      AddAndRelease(std::move(p));
      while (A.NextPts() <= t) AddAndRelease(A.Next());
      if (Each) Each(k);
    }
  }
  std::vector<TSeen> Out() const {
    std::vector<TSeen> all;
    for (const auto& g : Groups) all.insert(all.end(), g.begin(), g.end());
    return all;
  }
};

std::vector<TMuxStreamInfo> VideoAndAudio(int AudioCount, int Discarded = -1) {
  std::vector<TMuxStreamInfo> s{Stream(TMuxStreamKind::Video, 0xE0)};
  for (int a = 0; a < AudioCount; ++a)
    s.push_back(Stream(TMuxStreamKind::Audio, static_cast<std::uint8_t>(0x80 + a), a == Discarded));
  return s;
}

// Video GOPs with one or more audio streams that lag the video by Lag ticks, as
// encoders deliver them, and a sub-picture every second.
void FeedTitle(TFeed& F, int Pictures, std::vector<TAudioGen> Audio, std::int64_t Lag, int SubIndex = -1) {
  TVideoGen v;
  std::int64_t nextSub = 90000;
  for (int k = 0; k < Pictures; ++k) {
    TSynthPacket p = v.Next();
    const std::int64_t t = p.Packet.Dts;
    F.AddAndRelease(std::move(p));
    for (auto& a : Audio)
      while (a.NextPts() + Lag <= t) F.AddAndRelease(a.Next());
    if (SubIndex >= 0 && t >= nextSub + Lag) {
      F.AddAndRelease(Subpicture(nextSub, SubIndex));
      nextSub += 90000;
    }
  }
  const std::int64_t end = static_cast<std::int64_t>(Pictures) * 3600;
  for (auto& a : Audio)
    while (a.NextPts() < end) F.AddAndRelease(a.Next());
}

// What the queue order must be: by (CellId, DTS), and among equal keys the packet
// that came later first.
std::vector<TSeen> ExpectedOrder(const std::vector<TSeen>& In) {
  std::vector<std::size_t> idx(In.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    if (In[a].CellId != In[b].CellId) return In[a].CellId < In[b].CellId;
    if (In[a].Dts != In[b].Dts) return In[a].Dts < In[b].Dts;
    return a > b;
  });
  std::vector<TSeen> r;
  for (std::size_t i : idx) r.push_back(In[i]);
  return r;
}

void ExpectSameSequence(const std::vector<TSeen>& A, const std::vector<TSeen>& B) {
  ASSERT_EQ(A.size(), B.size());
  for (std::size_t i = 0; i < A.size(); ++i) {
    EXPECT_EQ(A[i].Dts, B[i].Dts) << "at " << i;
    EXPECT_EQ(A[i].StreamId, B[i].StreamId) << "at " << i;
    EXPECT_EQ(A[i].CellId, B[i].CellId) << "at " << i;
    EXPECT_TRUE(A[i].Bytes == B[i].Bytes) << "payload differs at " << i;
  }
}

// Every group holds exactly one start (an I picture with its duration), and its
// video lies between its start and the next group's start.
void ExpectWellFormedGroups(const std::vector<std::vector<TSeen>>& Groups) {
  for (std::size_t g = 0; g < Groups.size(); ++g) {
    int starts = 0;
    std::int64_t startDts = 0;
    for (const TSeen& s : Groups[g]) {
      if (s.GroupDuration > 0) {
        ++starts;
        startDts = s.Dts;
        EXPECT_EQ(s.Kind, TDvdPacketKind::Video);
      }
    }
    ASSERT_EQ(starts, 1) << "group " << g;
    for (const TSeen& s : Groups[g]) {
      if (s.Kind == TDvdPacketKind::Video) {
        EXPECT_GE(s.Dts, startDts) << "group " << g;
      }
    }
  }
}

class InterleaverTest : public ::testing::Test {
protected:
  testsupport::TempDir Dir;
};

}  // namespace

TEST_F(InterleaverTest, SortsByCellThenDtsAndPutsALaterEqualKeyFirst) {
  TAvPacketInterleaver il(Dir.path(), {});
  TVideoGen v;
  TSynthPacket i0 = v.Next();                      // cell 1, DTS 0
  EXPECT_EQ(il.AddPacket(i0.Get()).value(), 0);
  TAudioGen a;
  a.PtsBase = 0;
  TSynthPacket a0 = a.Next();                      // cell 1, DTS 0: sorts before the picture
  EXPECT_EQ(il.AddPacket(a0.Get()).value(), 0);
  TVideoGen other;
  other.CellId = 2;
  TSynthPacket c2 = other.Next();                  // cell 2, DTS 0: after all of cell 1
  EXPECT_EQ(il.AddPacket(c2.Get()).value(), 2);
  // DTS compared by the low 32 bits' signed difference: right across 2^32.
  TAudioGen big;
  big.PtsBase = (std::int64_t{1} << 32) + 100;
  TSynthPacket high = big.Next();
  TAudioGen big2;
  big2.PtsBase = (std::int64_t{1} << 32) - 100;
  TSynthPacket low = big2.Next();
  testsupport::TempDir other2;
  TAvPacketInterleaver wrap(other2.path(), {});
  EXPECT_EQ(wrap.AddPacket(high.Get()).value(), 0);
  EXPECT_EQ(wrap.AddPacket(low.Get()).value(), 0);
}

TEST_F(InterleaverTest, CutsGroupsAtIPicturesOnceMoreThanFourTenthsOfASecondAccumulated) {
  struct Case {
    int Gop;
    std::int64_t GroupTicks;
  };
  // 0.48 s GOPs: one group each. 0.2 s: joined until more than 0.4 s (three).
  // Exactly 0.4 s does not cut, so those GOPs pair up.
  for (Case c : {Case{12, 43200}, Case{5, 54000}, Case{10, 72000}, Case{11, 39600}}) {
    SCOPED_TRACE(c.Gop);
    TAvPacketInterleaver il(Dir.path(), VideoAndAudio(0));
    TFeed f(il);
    TVideoGen v;
    v.GopLength = c.Gop;
    for (int k = 0; k < 150; ++k) f.AddAndRelease(v.Next());
    f.Drain();
    ASSERT_GE(f.Groups.size(), 3u);
    for (std::size_t g = 0; g + 1 < f.Groups.size(); ++g) {
      ASSERT_FALSE(f.Groups[g].empty());
      EXPECT_EQ(f.Groups[g].front().GroupDuration, c.GroupTicks) << "group " << g;
      EXPECT_EQ(f.Groups[g].front().Dts, static_cast<std::int64_t>(g) * c.GroupTicks);
    }
    // The last group ends at its last packet.
    const auto& last = f.Groups.back();
    EXPECT_EQ(last.front().GroupDuration, last.back().Dts - last.front().Dts);
    ExpectSameSequence(f.Out(), ExpectedOrder(f.In));
  }
}

TEST_F(InterleaverTest, ANewCellAlwaysStartsAGroupAndChaptersTravelWithThePackets) {
  TAvPacketInterleaver il(Dir.path(), VideoAndAudio(0));
  TFeed f(il);
  TVideoGen v;
  for (int k = 0; k < 14; ++k) f.AddAndRelease(v.Next());  // one GOP and a short one
  TVideoGen second;
  second.CellId = 2;
  second.Chapter = 2;
  second.DtsBase = 14 * 3600;
  for (int k = 0; k < 30; ++k) f.AddAndRelease(second.Next());
  f.Drain();
  ExpectWellFormedGroups(f.Groups);
  ASSERT_GE(f.Groups.size(), 3u);
  // The short group of two pictures is a group of its own, closed by the cell change.
  EXPECT_EQ(f.Groups[1].size(), 2u);
  EXPECT_GT(f.Groups[1].front().GroupDuration, 0);
  EXPECT_EQ(f.Groups[2].front().CellId, 2);
  EXPECT_EQ(f.Groups[2].front().Chapter, 2);
  for (const TSeen& s : f.Groups[0]) EXPECT_EQ(s.Chapter, 1);
}

TEST_F(InterleaverTest, ReleasesOnlyWhenEveryAudioStreamHasCaughtUp) {
  // Two audio streams, one lagging the video by 1.2 s, the other by 0.3 s, and
  // sub-pictures: groups come out in queue order, and each release happens only
  // when both streams have queued the oldest group's length.
  TAvPacketInterleaver il(Dir.path(), VideoAndAudio(2));
  TFeed f(il);
  TVideoGen v;
  TAudioGen a0;
  TAudioGen a1 = SecondAudio(90000);
  std::int64_t nextSub = 90000;
  for (int k = 0; k < 250; ++k) {
    TSynthPacket p = v.Next();
    const std::int64_t t = p.Packet.Dts;
    f.Add(std::move(p));
    while (a0.NextPts() + 108000 <= t) f.Add(a0.Next());
    while (a1.NextPts() + 27000 <= t) f.Add(a1.Next());
    if (t >= nextSub + 9000) {
      f.Add(Subpicture(nextSub, 3));
      nextSub += 90000;
    }
    // The condition, checked from outside before each attempt.
    const bool ready = il.GroupStartCount() > 2;
    const std::int64_t a0t = il.AudioTime(0), a1t = il.AudioTime(1);
    auto r = il.ReleaseGroup();
    ASSERT_TRUE(r.has_value());
    if (*r) {
      EXPECT_TRUE(ready);
      const std::int64_t need = il.Released().front()->GroupDuration;
      EXPECT_GE(a0t, need);
      EXPECT_GE(a1t, need);
      f.Take();
    }
  }
  while (a0.NextPts() < 250 * 3600) f.AddAndRelease(a0.Next());
  while (a1.NextPts() < 250 * 3600) f.AddAndRelease(a1.Next());
  const std::size_t beforeEnd = f.Groups.size();
  EXPECT_GT(beforeEnd, 10u);
  f.Drain();
  EXPECT_GT(f.Groups.size(), beforeEnd);
  ExpectWellFormedGroups(f.Groups);
  ExpectSameSequence(f.Out(), ExpectedOrder(f.In));
  EXPECT_EQ(il.QueuedCount(), 0);
  EXPECT_EQ(il.BytesHeld(), 0);
}

TEST_F(InterleaverTest, ALateAudioStreamHoldsTheGroupsUntilItArrives) {
  TAvPacketInterleaver il(Dir.path(), VideoAndAudio(2));
  TFeed f(il);
  TVideoGen v;
  TAudioGen a0;
  f.FeedVideoWithAudio(v, 75, a0);  // 3 s of video and of the first stream
  EXPECT_TRUE(f.Groups.empty()) << "the second stream has sent nothing yet";
  TAudioGen a1 = SecondAudio(60000);
  while (a1.NextPts() <= 75 * 3600) f.AddAndRelease(a1.Next());
  EXPECT_GE(f.Groups.size(), 3u);
  f.Drain();
  ExpectSameSequence(f.Out(), ExpectedOrder(f.In));
}

TEST_F(InterleaverTest, ADiscardedStreamNeverHoldsTheInterleaverBack) {
  // Stream 2 (audio 0x81) is discarded: it sends nothing at first, then a few
  // packets that must not reach the output nor be waited for.
  TAvPacketInterleaver il(Dir.path(), VideoAndAudio(2, /*Discarded=*/1));
  TFeed f(il);
  TAudioGen discarded = SecondAudio(60000);
  TVideoGen v;
  TAudioGen a0;
  f.FeedVideoWithAudio(v, 100, a0, std::numeric_limits<std::int64_t>::max(), [&](int k) {
    if (k != 40) return;
    for (int n = 0; n < 3; ++n) {
      TSynthPacket d = discarded.Next();
      EXPECT_EQ(il.AddPacket(d.Get()).value(), -1);
    }
  });
  EXPECT_GE(f.Groups.size(), 5u);
  EXPECT_FALSE(il.AudioPresent(1));
  f.Drain();
  for (const TSeen& s : f.Out()) EXPECT_NE(s.StreamId, 0x81);
  ExpectSameSequence(f.Out(), ExpectedOrder(f.In));
}

TEST_F(InterleaverTest, AStalledAudioStreamHoldsEverythingUntilTheEndWhereGroupsComeOneByOne) {
  TAvPacketInterleaver il(Dir.path(), VideoAndAudio(1));
  TFeed f(il);
  TVideoGen v;
  TAudioGen a0;
  f.FeedVideoWithAudio(v, 100, a0, 27000);  // the audio stops at 0.3 s
  EXPECT_TRUE(f.Groups.empty());
  const int starts = il.GroupStartCount();
  f.Drain();
  EXPECT_EQ(static_cast<int>(f.Groups.size()), starts);
  ExpectWellFormedGroups(f.Groups);
  ExpectSameSequence(f.Out(), ExpectedOrder(f.In));
}

TEST_F(InterleaverTest, ATitleWithoutVideoHandsOutNothing) {
  TAvPacketInterleaver il(Dir.path(), VideoAndAudio(1));
  TFeed f(il);
  TAudioGen a0;
  for (int k = 0; k < 200; ++k) f.AddAndRelease(a0.Next());
  f.Add(Subpicture(90000, 2));
  f.Drain();
  EXPECT_TRUE(f.Groups.empty());
  EXPECT_EQ(il.QueuedCount(), 201);  // freed with the interleaver
}

TEST_F(InterleaverTest, APacketWithoutItsInformationIsAnAssertionFailure) {
  TAvPacketInterleaver il(Dir.path(), {});
  TVideoGen v;
  TSynthPacket p = v.Next();
  TMuxPacket bare = p.Get();
  bare.Info = nullptr;
  EXPECT_THROW(il.AddPacket(bare), EDvdMuxAssertion);
}

TEST_F(InterleaverTest, SpillFileLivesExactlyAsLongAsTheInterleaverAndALeftoverIsNotReused) {
  const fs::path spill = Dir / "Muxer.Tmp";
  { std::ofstream(spill) << std::string(5000, 'x'); }  // left by an earlier run
  {
    TAvPacketInterleaver il(Dir.path(), {});
    EXPECT_EQ(il.SpillPath(), spill);
    ASSERT_TRUE(fs::exists(spill));
    EXPECT_EQ(fs::file_size(spill), 0u);
  }
  EXPECT_FALSE(fs::exists(spill));
}

TEST_F(InterleaverTest, PayloadsBeyondTheLimitGoThroughTheSpillFileAndComeBackUnchanged) {
  const fs::path spill = Dir / "Muxer.Tmp";
  TInterleaverOptions o;
  o.MemoryLimit = 20000;
  std::int64_t bytesIn = 0, bytesOut = 0;
  {
    TAvPacketInterleaver il(Dir.path(), VideoAndAudio(2), o);
    TFeed f(il);
    TAudioGen a0;
    TAudioGen a1 = SecondAudio(7777);
    FeedTitle(f, 150, {a0, a1}, 90000, 3);
    EXPECT_GT(il.BytesSpilled(), 100000);
    EXPECT_GT(fs::file_size(spill), 100000u);
    EXPECT_LE(il.BytesHeld(), o.MemoryLimit + 3 * 3000 * 3);
    f.Drain();
    for (const TSeen& s : f.In) bytesIn += static_cast<std::int64_t>(s.Bytes.size());
    for (const TSeen& s : f.Out()) bytesOut += static_cast<std::int64_t>(s.Bytes.size());
    ExpectSameSequence(f.Out(), ExpectedOrder(f.In));
    EXPECT_EQ(il.BytesHeld(), 0);
  }
  EXPECT_EQ(bytesOut, bytesIn);
  EXPECT_FALSE(fs::exists(spill));
}

TEST_F(InterleaverTest, SpillWriteAndReadFailuresAreReported) {
  // Write: the spill file takes 4000 bytes and then no more (a full disk).
  {
    TInterleaverOptions o;
    o.MemoryLimit = 10000;
    o.OpenSpill = [](const fs::path&) {
      auto s = std::make_unique<TFaultyStream>();
      s->WriteLimit = 4000;
      return s;
    };
    TAvPacketInterleaver il(Dir.path(), {}, o);
    TVideoGen v;
    QString error;
    for (int k = 0; k < 40 && error.isEmpty(); ++k) {
      TSynthPacket p = v.Next();
      auto r = il.AddPacket(p.Get());
      if (!r) error = r.error();
    }
    EXPECT_TRUE(error.contains(QStringLiteral("spill file"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Muxer.Tmp"))) << error.toStdString();
    // A payload is missing: nothing after the gap is queued or handed out.
    EXPECT_EQ(il.Failure(), error);
    const int queued = il.QueuedCount();
    TAudioGen a;
    a.Size = 10;
    TSynthPacket small = a.Next();
    auto again = il.AddPacket(small.Get());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), error);
    EXPECT_EQ(il.QueuedCount(), queued);
    EXPECT_FALSE(il.ReleaseGroup().has_value());
    EXPECT_FALSE(il.ReleaseRest().has_value());
  }
  // Read-back: the payloads went out but cannot come back.
  {
    TFaultyStream* spill = nullptr;
    TInterleaverOptions o;
    o.MemoryLimit = 0;
    o.OpenSpill = [&](const fs::path&) {
      auto s = std::make_unique<TFaultyStream>();
      spill = s.get();
      return s;
    };
    TAvPacketInterleaver il(Dir.path(), {}, o);
    TVideoGen v;
    for (int k = 0; k < 20; ++k) {
      TSynthPacket p = v.Next();
      ASSERT_TRUE(il.AddPacket(p.Get()).has_value());
    }
    spill->FailReads = true;
    auto r = il.ReleaseRest();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().contains(QStringLiteral("read back"))) << r.error().toStdString();
    // Asked again, the interleaver neither hands out a group with a hole nor
    // touches what it already let go of; reads that work again change nothing.
    spill->FailReads = false;
    for (int k = 0; k < 3; ++k) {
      auto more = il.ReleaseRest();
      ASSERT_FALSE(more.has_value());
      EXPECT_EQ(more.error(), r.error());
    }
    EXPECT_FALSE(il.ReleaseGroup().has_value());
    TSynthPacket p = v.Next();
    EXPECT_FALSE(il.AddPacket(p.Get()).has_value());
  }
}
