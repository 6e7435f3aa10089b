#include "transcode/Pulldown.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The walk as a table, entry by entry, to check the closed form against.
std::vector<std::uint8_t> BresenhamTable(std::int64_t S, std::int64_t T, bool top, std::size_t n) {
  std::vector<std::uint8_t> t(n);
  std::int64_t acc = S / 2;
  for (std::size_t i = 0; i < n; ++i) {
    acc += 2 * (T - S);
    const bool repeat = acc >= S;
    if (repeat) acc -= S;
    t[i] = static_cast<std::uint8_t>((repeat ? 1 : 0) | (top ? 2 : 0));
    if (repeat) top = !top;
  }
  return t;
}

TEST(Pulldown, CreateTakesBothRatesOverOneDenominator) {
  struct Row {
    double src, dst;
    std::int64_t S, T, den;
    int code, base, drop, ticks;
  };
  const Row rows[] = {
      {24000.0 / 1001, 30000.0 / 1001, 24000, 30000, 1001, 4, 30, 0x80, 3003},
      {24000.0 / 1001, 25, 48000, 50050, 2002, 3, 25, 0, 3600},
      {24, 25, 48, 50, 2, 3, 25, 0, 3600},
      {25, 30000.0 / 1001, 50050, 60000, 2002, 4, 30, 0x80, 3003},
      {23.976, 29.97, 5999994, 7500000, 250250, 4, 30, 0x80, 3003},
  };
  for (const Row& r : rows) {
    TPulldown p(r.src, r.dst);
    EXPECT_EQ(p.SourceNum(), r.S) << r.src;
    EXPECT_EQ(p.TargetNum(), r.T) << r.src;
    EXPECT_EQ(p.SourceDen(), r.den);
    EXPECT_EQ(p.TargetDen(), r.den);
    EXPECT_EQ(p.FrameRateCode(), r.code);
    EXPECT_EQ(p.TimeCodeBase(), r.base);
    EXPECT_EQ(p.DropFlag(), r.drop);
    EXPECT_EQ(p.TicksPerFrame(), r.ticks);
  }
}

TEST(Pulldown, CreateRefusesUnusablePairs) {
  struct Row {
    double src, dst;
    const char* message;
  };
  const Row rows[] = {
      {15, 25, "Target/Source rate (25.000 / 15.000 ) must not be > 1.5."},
      {25.5, 25, "Target/Source rate (25.000 / 25.500 ) must not be < 1.0."},
      {24, 27, "Target rate (27.000 fps) is not a legal MPEG2 rate."},
      {0, 25, "Target/Source rate (25.000 / 0.000 ) must not be > 1.5."},
  };
  for (const Row& r : rows) {
    try {
      TPulldown p(r.src, r.dst);
      ADD_FAILURE() << "no exception for " << r.src << " -> " << r.dst;
    } catch (const EPulldownError& e) {
      EXPECT_EQ(e.Message().toStdString(), r.message);
    }
  }
}

TEST(Pulldown, PatternEqualsTheWalkAndRunsThreeTwo) {
  const struct {
    double src, dst;
    bool top;
  } rows[] = {{24000.0 / 1001, 30000.0 / 1001, true}, {24000.0 / 1001, 25, false}, {24, 25, true},
              {25, 30000.0 / 1001, false}};
  for (const auto& r : rows) {
    TPulldown p(r.src, r.dst);
    p.BuildPattern(r.top);
    const auto table = BresenhamTable(p.SourceNum(), p.TargetNum(), r.top, 1296000);
    for (std::size_t i = 0; i < table.size(); ++i)
      ASSERT_EQ(p.PatternEntry(static_cast<std::int64_t>(i)), table[i]) << r.src << " -> " << r.dst << " at " << i;
  }
  TPulldown film(24000.0 / 1001, 30000.0 / 1001);
  film.BuildPattern(true);
  // 3, 2, 3, 2 fields, starting with three, parity changing after each three.
  EXPECT_EQ(film.PatternEntry(0), 3);
  EXPECT_EQ(film.PatternEntry(1), 0);
  EXPECT_EQ(film.PatternEntry(2), 1);
  EXPECT_EQ(film.PatternEntry(3), 2);
  // Titles longer than 15 hours keep the same period.
  EXPECT_EQ(film.PatternEntry(2000000000), film.PatternEntry(0));
  TPulldown pal(24000.0 / 1001, 25);
  pal.BuildPattern(true);
  int repeats = 0;
  for (int i = 0; i < 1200; ++i) repeats += pal.PatternEntry(i) & 1;
  EXPECT_NEAR(repeats, 1200 / 11.7, 2);  // about one picture in twelve
}

// Builders of the few MPEG-2 headers the rewriter touches.
void Put(std::vector<std::uint8_t>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<std::uint8_t>(b));
}
void SequenceHeader(std::vector<std::uint8_t>& v) { Put(v, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x31, 0xAA, 0xBB}); }
void SequenceExtension(std::vector<std::uint8_t>& v) { Put(v, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0xFF}); }
void Gop(std::vector<std::uint8_t>& v, int closed) { Put(v, {0, 0, 1, 0xB8, 0, 0, 0, closed ? 0x40 : 0x00}); }
void Picture(std::vector<std::uint8_t>& v, int tr, int type) {
  Put(v, {0, 0, 1, 0x00, (tr >> 2) & 0xFF, ((tr & 3) << 6) | (type << 3), 0xFF, 0xF8});
  // picture coding extension: f-codes, dc precision, frame picture, all flags clear
  Put(v, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x40, 0x00, 0x00});
}

TEST(Pulldown, RewritesHeadersInPlaceAndKeepsOtherBits) {
  TPulldown p(24000.0 / 1001, 30000.0 / 1001);
  p.BuildPattern(true);
  std::vector<std::uint8_t> pkt;
  SequenceHeader(pkt);
  SequenceExtension(pkt);
  Gop(pkt, 1);
  Picture(pkt, 2, 1);
  const std::size_t seq = 4, ext = 14, gop = 24, pce = 40;
  ASSERT_TRUE(p.ProcessPacket(pkt.data(), pkt.size()));
  EXPECT_EQ(pkt[seq + 3], 0x34);                  // aspect 3 kept, frame_rate_code 4
  EXPECT_EQ(pkt[seq + 4], 0xAA);                  // nothing further touched
  EXPECT_EQ(pkt[ext + 1], 0x82);                  // progressive_sequence cleared
  EXPECT_EQ(pkt[ext + 5], 0x80);                  // frame-rate extension cleared, low_delay kept
  EXPECT_EQ(pkt[gop + 0], 0x80);                  // drop-frame time code 00:00:00;00
  EXPECT_EQ(pkt[gop + 1], 0x08);                  // marker bit
  EXPECT_EQ(pkt[gop + 3] & 0x7F, 0x40);           // closed_gop kept
  // Display index 2 repeats its first field; after the three fields of display 0
  // it starts on the bottom field.
  EXPECT_EQ(pkt[pce + 3], 0x40 | 0x02 | 0x01);
  EXPECT_EQ(pkt[pce + 4] & 0x80, 0x80);           // progressive_frame
  EXPECT_EQ(p.PictureFields(), 3);
  EXPECT_EQ(p.FieldCount(), 3);
  EXPECT_EQ(p.EarlierFields(), 5);                // display 0 (3 fields) and 1 (2)
  EXPECT_EQ(p.TemporalReference(), 2);

  std::vector<std::uint8_t> b;
  Picture(b, 0, 3);
  ASSERT_TRUE(p.ProcessPacket(b.data(), b.size()));
  EXPECT_EQ(b[12 + 3] & 0x82, 0x82);              // display 0: three fields, top first
  EXPECT_EQ(p.EarlierFields(), 0);
  EXPECT_EQ(p.FieldCount(), 6);
  EXPECT_EQ(p.GopFields(), 6);

  // No picture in the packet: nothing counted.
  std::vector<std::uint8_t> end = {0, 0, 1, 0xB7};
  EXPECT_FALSE(p.ProcessPacket(end.data(), end.size()));
  EXPECT_EQ(p.FieldCount(), 6);
}

TEST(Pulldown, TruncatedHeadersAreLeftAlone) {
  TPulldown p(24000.0 / 1001, 30000.0 / 1001);
  p.BuildPattern(false);
  std::vector<std::uint8_t> full;
  Picture(full, 0, 1);
  // The rewriter needs five bytes after the extension's code byte (17 in all).
  for (std::size_t n = 0; n < 17; ++n) {
    // Exactly n bytes on the heap, so a read or write past them is caught.
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    cut.shrink_to_fit();
    EXPECT_FALSE(p.ProcessPacket(cut.data(), cut.size()));
  }
  EXPECT_EQ(p.FieldCount(), 0);
  std::vector<std::uint8_t> just(full.begin(), full.begin() + 17);
  just.shrink_to_fit();
  EXPECT_TRUE(p.ProcessPacket(just.data(), just.size()));
}

TEST(Pulldown, GopTimeCodesCountTargetFramesWithDroppedNumbers) {
  // Equal rates make every picture two fields, so one picture per GOP counts frames.
  TPulldown p(30000.0 / 1001, 30000.0 / 1001);
  p.BuildPattern(true);
  struct Want {
    int frame, h, m, s, f;
  };
  const Want wants[] = {{0, 0, 0, 0, 0}, {1799, 0, 0, 59, 29}, {1800, 0, 1, 0, 2}, {17982, 0, 10, 0, 0}};
  std::size_t next = 0;
  for (int frame = 0; frame <= 17982; ++frame) {
    std::vector<std::uint8_t> pkt;
    Gop(pkt, 0);
    Picture(pkt, 0, 1);
    ASSERT_TRUE(p.ProcessPacket(pkt.data(), pkt.size()));
    if (next < std::size(wants) && frame == wants[next].frame) {
      const Want& w = wants[next++];
      EXPECT_EQ(p.TcHours(), w.h) << frame;
      EXPECT_EQ(p.TcMinutes(), w.m) << frame;
      EXPECT_EQ(p.TcSeconds(), w.s) << frame;
      EXPECT_EQ(p.TcFrames(), w.f) << frame;
      const int h = w.h, m = w.m, s = w.s, f = w.f;
      EXPECT_EQ(pkt[4], 0x80 | (h << 2) | (m >> 4));
      EXPECT_EQ(pkt[5], ((m << 4) & 0xF0) | 0x08 | (s >> 3));
      EXPECT_EQ(pkt[6], ((s << 5) & 0xE0) | (f >> 1));
      EXPECT_EQ(pkt[7] & 0x80, (f & 1) << 7);
    }
  }
  EXPECT_EQ(next, std::size(wants));
}

}  // namespace
