/*
 * Drives the FIFO through its public calls with synthetic frames, each a four-byte sync header
 * followed by one fill byte repeated. A test sets the frame size, then the header, pushes bytes in
 * pieces and pops whole frames, with Held() showing what stays behind. The fill values differ from
 * the header bytes, so a match can only start where a header was placed.
 */
#include "transcode/HeaderSyncedFifo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::uint8_t kDts[] = {0x7F, 0xFE, 0x80, 0x01};

// size must be at least 4, since the header is copied over the start without a bounds check.
std::vector<std::uint8_t> Frame(int size, std::uint8_t fill) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(size), fill);
  std::copy(std::begin(kDts), std::end(kDts), f.begin());
  return f;
}

// FrameSize is assigned first because SetHeader checks the header length against it and returns 0
// when the frame is smaller.
THeaderSyncedFifo MakeFifo(int frameSize) {
  THeaderSyncedFifo f;
  f.FrameSize = frameSize;
  EXPECT_EQ(f.SetHeader(kDts, 4), 4);
  return f;
}

TEST(HeaderSyncedFifo, HandsOutAFrameOnceItIsWhole) {
  THeaderSyncedFifo f = MakeFifo(1006);
  std::vector<std::uint8_t> data = Frame(1500, 0x11);
  std::vector<std::uint8_t> out(2048);
  int size = 2048;
  EXPECT_EQ(f.Push(data.data(), 1000), 1000);
  EXPECT_FALSE(f.PopFrame(out.data(), size));
  // Push returns the total now held, not the bytes just added: 1000 + 500 = 1500.
  EXPECT_EQ(f.Push(data.data() + 1000, 500), 1500);
  // size is the room in the destination on entry and the frame length after a successful pop.
  size = 2048;
  ASSERT_TRUE(f.PopFrame(out.data(), size));
  EXPECT_EQ(size, 1006);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1006, data.begin()));
  EXPECT_EQ(f.Held(), 494);
}

TEST(HeaderSyncedFifo, DropsBytesBeforeTheHeader) {
  THeaderSyncedFifo f = MakeFifo(16);
  std::vector<std::uint8_t> data = {1, 2, 3};
  auto frame = Frame(16, 0x22);
  data.insert(data.end(), frame.begin(), frame.end());
  data.insert(data.end(), {9, 9});
  f.Push(data.data(), static_cast<int>(data.size()));
  std::uint8_t out[16];
  int size = 16;
  ASSERT_TRUE(f.PopFrame(out, size));
  EXPECT_TRUE(std::equal(out, out + 16, frame.begin()));
  // Of 21 bytes pushed, 3 precede the header and 16 form the frame, which leaves the two trailing
  // 9s.
  EXPECT_EQ(f.Held(), 2);
}

TEST(HeaderSyncedFifo, ResumesAShortSearchAfterTheNextPush) {
  THeaderSyncedFifo f = MakeFifo(16);
  std::vector<std::uint8_t> garbage(20, 0x55);
  f.Push(garbage.data(), 20);
  std::uint8_t out[16];
  int size = 16;
  EXPECT_FALSE(f.PopFrame(out, size));
  // A header and less than a frame after it: still no frame.
  auto frame = Frame(16, 0x33);
  f.Push(frame.data(), 10);
  size = 16;
  EXPECT_FALSE(f.PopFrame(out, size));
  // The 10 bytes already pushed plus these 6 complete the 16-byte frame.
  f.Push(frame.data() + 10, 6);
  size = 16;
  ASSERT_TRUE(f.PopFrame(out, size));
  EXPECT_TRUE(std::equal(out, out + 16, frame.begin()));
  EXPECT_EQ(f.Held(), 0);
  // Garbage that never syncs is not kept beyond what a search needs.
  std::vector<std::uint8_t> lots(100000, 0x66);
  f.Push(lots.data(), 100000);
  size = 16;
  EXPECT_FALSE(f.PopFrame(out, size));
  EXPECT_LT(f.Held(), 16);
}

TEST(HeaderSyncedFifo, RefusesUnworkableSettingsAndSmallDestinations) {
  THeaderSyncedFifo f;
  f.FrameSize = 0;
  EXPECT_EQ(f.SetHeader(kDts, 4), 0);
  f.FrameSize = 3;  // smaller than the header
  EXPECT_EQ(f.SetHeader(kDts, 4), 0);
  EXPECT_EQ(f.Push(kDts, 4), 0);
  std::uint8_t out[8];
  int size = 8;
  EXPECT_FALSE(f.PopFrame(out, size));

  THeaderSyncedFifo g = MakeFifo(8);
  auto frame = Frame(8, 0x44);
  g.Push(frame.data(), 8);
  size = 4;
  EXPECT_FALSE(g.PopFrame(out, size));  // no room: nothing is lost
  size = 8;
  EXPECT_TRUE(g.PopFrame(out, size));

  // A frame size cut below the header after SetHeader hands out nothing, and the
  // header is never compared past the bytes held.
  THeaderSyncedFifo h = MakeFifo(8);
  h.FrameSize = 2;
  // Two bytes satisfy the reduced frame size but are only half of the header.
  h.Push(kDts, 2);
  size = 8;
  EXPECT_FALSE(h.PopFrame(out, size));
  h.FrameSize = 8;
  h.Push(kDts + 2, 2);
  // 2 + 2 + 4 bytes make the 8-byte frame, so the halves of the header must have survived the
  // failed pop.
  h.Push(frame.data(), 4);
  EXPECT_TRUE(h.PopFrame(out, size));
  EXPECT_EQ(size, 8);
}

}  // namespace
