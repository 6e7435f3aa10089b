/*
 * Compares the headers and navigation packs that the builders write with literal bytes, and checks
 * what the setters report for values that do not fit. Most tests set fields, write to a
 * TMemoryStream and compare the result; the rest read the getters or the PCI and DSI buffers
 * directly. Two kinds of bad input are told apart: an oversized time stamp is stored cut down and
 * the setter returns false, while a forbidden flag, a short buffer or an index out of range throws
 * EIfoAssertion. State that survives Reset matters throughout, because a multiplexer uses one
 * object for many packs.
 */
#include "U_VOB.h"

#include "U_IfoErrors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

Bytes Written(const TMemoryStream& s) { return s.Data(); }

Bytes Header(const TMPEG2_program_pack& p, bool WithSystemHeader) {
  TMemoryStream s;
  p.WriteToStream(s, WithSystemHeader);
  return s.Data();
}

// The caller keeps from + count within b.size(), since the iterators are not checked here.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(EncodeTimeStamp, WritesThe33BitsWithMarkersAndReportsTruncation) {
  struct Row {
    std::uint8_t prefix;
    std::int64_t value;
    Bytes expected;
    bool fits;
  };
  // The 33 bits are split 3, 15 and 15, and a marker bit of 1 follows each group. For 93600 the
  // middle group is 2, giving 0x00 0x05, and the low group is 28064, giving 0xDB 0x41. The prefix
  // fills the upper half of the first byte.
  const Row rows[] = {
      {2, 0, {0x21, 0x00, 0x01, 0x00, 0x01}, true},
      {3, 93600, {0x31, 0x00, 0x05, 0xDB, 0x41}, true},
      {1, 90000, {0x11, 0x00, 0x05, 0xBF, 0x21}, true},
      {2, (std::int64_t{1} << 33) - 1, {0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {2, std::int64_t{1} << 32, {0x29, 0x00, 0x01, 0x00, 0x01}, true},
      // Out of range: the low 33 bits are written and the caller is told.
      {2, std::int64_t{1} << 33, {0x21, 0x00, 0x01, 0x00, 0x01}, false},
      {2, (std::int64_t{1} << 33) + 93600, {0x21, 0x00, 0x05, 0xDB, 0x41}, false},
      {2, -1, {0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const Row& r : rows) {
    std::uint8_t out[5] = {};
    EXPECT_EQ(EncodeTimeStamp(out, r.prefix, r.value), r.fits) << r.value;
    EXPECT_THAT(out, ElementsAreArray(r.expected)) << r.value;
  }
}

TEST(ProgramPack, SCRTable) {
  struct Row {
    double time27MHz;
    std::uint64_t base;
    int extension;
    bool fits;
  };
  // The time is rounded to a whole tick first, then divided by 300 into base and remainder: 299.6
  // becomes 300, so base 1 and extension 0. Negative, infinite and NaN times give zero for both,
  // while a base past 33 bits keeps its low bits.
  const Row rows[] = {
      {0, 0, 0, true},
      {27'000'000, 90'000, 0, true},
      {299.6, 1, 0, true},  // a fraction above 299.5 carries into the base
      {299.4, 0, 299, true},
      {300.0 * 1000 + 150, 1000, 150, true},
      {300.0 * (std::uint64_t{1} << 32) + 7, std::uint64_t{1} << 32, 7, true},  // the 33rd bit
      {300.0 * ((std::uint64_t{1} << 33) - 1) + 299, (std::uint64_t{1} << 33) - 1, 299, true},
      {300.0 * ((std::uint64_t{1} << 33) + 5), 5, 0, false},  // wraps, reported
      {-1, 0, 0, false},
      {std::numeric_limits<double>::infinity(), 0, 0, false},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, false},
  };
  for (const Row& r : rows) {
    TMPEG2_program_pack p;
    EXPECT_EQ(p.SetSCR(r.time27MHz), r.fits) << r.time27MHz;
    EXPECT_EQ(p.GetSCRBase(), r.base) << r.time27MHz;
    EXPECT_EQ(p.GetSCRExtension(), r.extension) << r.time27MHz;
  }
}

TEST(ProgramPack, HeaderAndSystemHeaderBytes) {
  TMPEG2_program_pack p;
  TMemoryStream s;
  EXPECT_EQ(p.WriteToStream(s, false), 14);
  // The mux rate of 25200 is shifted left by two over two marker bits, giving 0x01 0x89 0xC3. The
  // last byte has five reserved bits set and a stuffing length of 0.
  EXPECT_THAT(Written(s), ElementsAreArray(Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89,
                                                 0xC3, 0xF8}));

  // One second plus 150 extension ticks, audio bound 2, stuffing 3, another rate.
  ASSERT_TRUE(p.SetSCR(27'000'000 + 150));
  p.SetAudioBound(2);
  p.SetStuffingLength(3);
  TMemoryStream t;
  // The stuffing bytes the header announces are written after it.
  EXPECT_EQ(p.WriteToStream(t, true), 41);
  // Extension 150 is split across two bytes: the low two bits of 0x85 hold 1 (128) and the upper
  // seven of 0x2D hold 22. Audio bound 2 appears as 0x08 because it sits above two flag bits.
  EXPECT_THAT(Written(t),
              ElementsAreArray(Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x16, 0xFC, 0x85, 0x2D, 0x01, 0x89, 0xC3, 0xFB,
                                     0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x08, 0xE1,
                                     0x7F, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02}));

  // Both fields are filled to their limits, 22 bits for the rate and 6 for the audio bound, to
  // show that they reach their full width and leave the bits beside them alone.
  p.SetMuxRate(0x3FFFFF);
  p.SetAudioBound(0x3F);
  // Without stuffing the system header starts at byte 14 again, which the offsets below depend on.
  p.SetStuffingLength(0);
  EXPECT_THAT(Slice(Header(p, true), 10, 3), ElementsAreArray(Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Header(p, true)[14 + 9], 0xFC);

  // Reset has to clear the SCR and the audio bound, or values from the previous pack would carry
  // over into the next.
  p.Reset();
  EXPECT_EQ(p.GetSCRBase(), 0u);
  EXPECT_EQ(Header(p, true)[14 + 9], 0x00);
  EXPECT_EQ(Header(p, false)[13], 0xF8);
}

// How a multiplexer sets up one PES header.
struct PesCase {
  const char* name;
  std::uint32_t startCode;
  // The two-bit PTS/DTS field: 0 announces no stamps, 2 a PTS alone and 3 both. The value 1 is
  // forbidden.
  int flags;
  bool extension, pstd, stuffing;
  Bytes expected;
};

TEST(PesHeader, BytesForGivenPTSAndDTS) {
  // Byte 8 counts the header bytes after it: 5 per stamp, 1 for the extension byte, 2 for the
  // P-STD field and 3 for stuffing. The first case gives 5 + 5 + 1 + 2 = 13 (0x0D), the last 5 + 3
  // + 3 = 11 (0x0B).
  const PesCase cases[] = {
      {"video, PTS, DTS and P-STD", 0x000001E0, 3, true, true, false, {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0xC1,
                                                                       0x0D, 0x31, 0x00, 0x05, 0xDB, 0x41, 0x11, 0x00,
                                                                       0x05, 0xBF, 0x21, 0x1E, 0x60, 0xE8}},
      {"video, PTS only",
       0x000001E0,
       2,
       false,
       false,
       false,
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0x80, 0x05, 0x21, 0x00, 0x05, 0xDB, 0x41}},
      {"video, no time stamps",
       0x000001E0,
       0,
       false,
       false,
       false,
       {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0x00, 0x00}},
      {"audio, PTS and stuffing",
       0x000001BD,
       2,
       false,
       false,
       true,
       {0x00, 0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x08, 0x21, 0x00, 0x05, 0xDB, 0x41, 0xFF, 0xFF, 0xFF}},
      {"audio, PTS and extension without P-STD",
       0x000001C0,
       2,
       true,
       false,
       false,
       {0x00, 0x00, 0x01, 0xC0, 0x07, 0xEC, 0x81, 0x81, 0x06, 0x21, 0x00, 0x05, 0xDB, 0x41, 0x0E}},
      {"audio, PTS, P-STD and stuffing", 0x000001BD, 2, true, true, true, {0x00, 0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81,
                                                                           0x81, 0x0B, 0x21, 0x00, 0x05, 0xDB, 0x41,
                                                                           0x1E, 0x60, 0xE8, 0xFF, 0xFF, 0xFF}},
  };
  for (const PesCase& c : cases) {
    TMPEG2_video_pack h;
    // The start code is set before Reset and must survive it, as the 0xBD and 0xC0 cases show.
    h.SetStartCode(c.startCode);
    h.Reset();
    h.SetOriginalOrCopy(true);
    h.SetPTSDTSFlags(c.flags);
    // Both stamps and the P-STD value are set in all cases, so the flags alone decide what gets
    // written.
    EXPECT_TRUE(h.SetPTS(93600));
    EXPECT_TRUE(h.SetDTS(90000));
    h.SetExtensionFlag(c.extension);
    h.SetPSTDBufferFlag(c.pstd);
    h.SetPSTDBuffer(0x60E8);
    h.SetStuffing(c.stuffing);
    TMemoryStream s;
    EXPECT_EQ(h.WriteToStream(s), static_cast<int>(c.expected.size())) << c.name;
    EXPECT_THAT(Written(s), ElementsAreArray(c.expected)) << c.name;
    EXPECT_EQ(h.GetHeaderDataLength(), c.expected[8]) << c.name;
  }
}

TEST(PesHeader, ResetKeepsStampsPSTDAndStuffingAndPrefixesFollowTheFlags) {
  TMPEG2_video_pack h;
  // Stamped while the flags still said "none": the prefixes are fixed when built.
  EXPECT_TRUE(h.SetPTS(93600));
  EXPECT_TRUE(h.SetDTS(90000));
  h.SetPSTDBuffer(0x403A);
  h.SetStuffing(true);
  // A length other than the default, so that the 2028 checked after Reset proves it was restored:
  // 2048 less the 14-byte pack header and the 6 bytes the length does not count.
  h.SetPacketLength(100);
  h.SetPTSDTSFlags(3);
  h.SetExtensionFlag(true);
  h.SetPSTDBufferFlag(true);
  h.Reset();
  EXPECT_EQ(h.GetPTSDTSFlags(), 0);
  EXPECT_FALSE(h.GetExtensionFlag());
  EXPECT_FALSE(h.GetPSTDBufferFlag());
  EXPECT_EQ(h.GetPacketLength(), 2028);
  // Only the flags are set again. The stamps, P-STD value and stuffing in the bytes below come
  // from before the Reset: 9 + 5 + 5 + 3 + 3 = 25.
  h.SetPTSDTSFlags(3);
  h.SetExtensionFlag(true);
  h.SetPSTDBufferFlag(true);
  std::uint8_t buf[TMPEG2_video_pack::MaxHeaderSize];
  ASSERT_EQ(h.BuildHeader(buf), 25);
  EXPECT_THAT(Bytes(buf, buf + 25),
              ElementsAreArray(Bytes{0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x80, 0xC1, 0x10, 0x31, 0x00, 0x05, 0xDB,
                                     0x41, 0x11, 0x00, 0x05, 0xBF, 0x21, 0x1E, 0x40, 0x3A, 0xFF, 0xFF, 0xFF}));
  // The same stamp announced alone gets the PTS-only prefix.
  h.SetPTSDTSFlags(2);
  h.SetStuffing(false);
  // Extension and P-STD are still on, so the length is 9 + 5 + 3 = 17.
  ASSERT_EQ(h.BuildHeader(buf), 17);
  EXPECT_EQ(buf[9], 0x21);
}

TEST(PesHeader, RefusesForbiddenFlagsShortBuffersAndReportsTruncatedStamps) {
  TMPEG2_video_pack h;
  EXPECT_THROW(h.SetPTSDTSFlags(1), EIfoAssertion);
  EXPECT_THROW(h.SetPTSDTSFlags(4), EIfoAssertion);
  EXPECT_THROW(h.SetPTSDTSFlags(-1), EIfoAssertion);
  // A refused value leaves the earlier flags in place.
  EXPECT_EQ(h.GetPTSDTSFlags(), 0);
  // One byte below the maximum is refused although no stamps are announced, so the limit is the
  // largest possible header and not the length this one needs.
  std::uint8_t small[TMPEG2_video_pack::MaxHeaderSize - 1];
  EXPECT_THROW(h.BuildHeader(small), EIfoAssertion);
  h.SetPTSDTSFlags(2);
  EXPECT_FALSE(h.SetPTS(std::int64_t{1} << 33));
  EXPECT_FALSE(h.SetDTS(-5));
  EXPECT_TRUE(h.SetPTS((std::int64_t{1} << 33) - 1));
}

TEST(NavPack, ClearedPackIsTheTwoHeadersAndZeros) {
  TMPEG2_Nav_Pack n;
  // Two fields are filled first, so the zeros below show that Init clears old contents.
  n.SetNavPackLBN(77);
  n.SetButtonXStart(3, 100);
  n.Init();
  TMemoryStream s;
  ASSERT_EQ(n.WriteToStream(s), 2010);
  Bytes expected(2010, 0);
  // The lengths 0x03D4 (980) and 0x03FA (1018) place the packets: 38 + 6 + 980 = 1024, where the
  // DSI packet starts, and 1024 + 6 + 1018 = 2048. The seventh byte is the substream id, 0 for PCI
  // and 1 for DSI.
  const Bytes pci = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00}, dsi = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
  std::copy(pci.begin(), pci.end(), expected.begin());
  std::copy(dsi.begin(), dsi.end(), expected.begin() + (1024 - 38));
  EXPECT_EQ(Written(s), expected);
}

TEST(NavPack, FieldsLandAtTheirPackBytes) {
  // Offsets below are pack bytes; the object writes from pack byte 38 on.
  TMPEG2_Nav_Pack n;
  n.SetNavPackLBN(0x12345678);
  n.SetButtonXStart(0, 0x3FF);
  n.SetButtonXEnd(0, 0x155);
  n.SetCellElapsedTime(1500);  // one minute at the default 25 fps
  TMemoryStream s;
  n.WriteToStream(s);
  Bytes b = Written(s);
  // The 38 zeros stand in for the pack and system headers. From here on b is a snapshot that later
  // setter calls do not change.
  b.insert(b.begin(), 38, 0);
  EXPECT_THAT(Slice(b, 45, 4), ElementsAreArray(Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_THAT(Slice(b, 1035, 4), ElementsAreArray(Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_THAT(Slice(b, 69, 4), ElementsAreArray(Bytes{0x00, 0x01, 0x00, 0x40}));
  EXPECT_THAT(Slice(b, 1059, 4), ElementsAreArray(Bytes{0x00, 0x01, 0x00, 0x40}));
  n.SetFrameRate(30);
  // 01:01:01 and frame 29. At 30 frames per second the frame byte has 0xC0 on top of BCD 29,
  // giving 0xE9.
  n.SetCellElapsedTime(30 * 3661 + 29);
  EXPECT_EQ(n.PCI().GetBE32(0x18), 0x010101E9u);
  EXPECT_EQ(n.DSI().GetBE32(0x1C), 0x010101E9u);
  const std::size_t button0 = 45 + 0x8E;
  // Two bits of colour number, ten of X start, two unused and ten of X end: 0x3FF and 0x155 pack
  // into 0x3F 0xF1 0x55.
  EXPECT_THAT(Slice(b, button0, 3), ElementsAreArray(Bytes{0x3F, 0xF1, 0x55}));

  n.SetButtonColorNumber(0, 1);
  n.SetButtonYStart(0, 0x3FF);
  n.SetButtonAutoAction(0, true);
  n.SetButtonYEnd(0, 0x2AA);
  n.SetButtonYStart(0, 0);  // clears only its own bits
  // The link field has six bits, so 0xFF is stored as 0x3F.
  n.SetButtonUp(0, 0xFF);
  EXPECT_THAT(Slice(Bytes(n.PCI().Bytes().begin(), n.PCI().Bytes().end()), 0x8E, 7),
              ElementsAreArray(Bytes{0x7F, 0xF1, 0x55, 0x40, 0x02, 0xAA, 0x3F}));

  // The group count is a 2-bit field under two reserved bits; the display types
  // keep each other.
  n.SetButtonGroup1DisplayType(5);
  // 7 is cut to 3 and lands in bits 4 and 5. With type 5 in the low three bits the byte is 0x35.
  n.SetButtonGroupCount(7);
  n.SetButtonGroup2DisplayType(6);
  n.SetButtonGroup3DisplayType(7);
  EXPECT_EQ(n.PCI().GetByte(0x6E), 0x35);
  EXPECT_EQ(n.PCI().GetByte(0x6F), 0x67);
  n.SetHighlightStatus(0xFFFF);
  EXPECT_EQ(n.PCI().GetBE16(0x60), 3);
}

TEST(NavPack, FrameRateAndIndexLimits) {
  TMPEG2_Nav_Pack n;
  struct Row {
    std::uint8_t in, stored;
  };
  // Rates up to 25 are stored as 25 and anything above as 30, so no other rate can reach the time
  // code.
  for (const Row r : {Row{0, 25}, Row{24, 25}, Row{25, 25}, Row{26, 30}, Row{29, 30}, Row{30, 30}, Row{60, 30}}) {
    n.SetFrameRate(r.in);
    EXPECT_EQ(n.GetFrameRate(), r.stored) << int(r.in);
  }
  // Index 35 is the last of 36 buttons, and byte 7 is the last of its eight-byte command.
  EXPECT_NO_THROW(n.SetButtonRight(35, 1));
  EXPECT_NO_THROW(n.GetButtonCommand(35)[7] = 1);
  EXPECT_THROW(n.SetButtonRight(36, 1), EIfoAssertion);
  EXPECT_THROW(n.SetButtonXStart(-1, 1), EIfoAssertion);
  EXPECT_THROW(n.GetButtonCommand(46), EIfoAssertion);
  EXPECT_THROW(n.SetAudioSyncAddress(8, 1), EIfoAssertion);
  EXPECT_THROW(n.SetSubpictureSyncAddress(32, 1), EIfoAssertion);
  EXPECT_THROW(n.SetForwardSearch(21, 1), EIfoAssertion);
  EXPECT_THROW(n.SetBackwardSearch(-1, 1), EIfoAssertion);
  // Nothing was written by the refused calls.
  EXPECT_EQ(n.DSI().GetBE16(0x192 + 14), 0);
}

}  // namespace
