#include "U_DVDPalette.h"
#include "U_IfoErrors.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(DvdPalette, AddKeepsSixteenDistinctColours) {
  TDVDPalette p;
  EXPECT_EQ(p.Count(), 0);
  for (std::uint32_t i = 0; i < 17; ++i) p.Add(0x010101u * i);
  EXPECT_EQ(p.Count(), 16);
  EXPECT_EQ(p.GetColor(15), 0x0F0F0Fu);
  EXPECT_EQ(p.IndexOf(0x101010), -1);  // the 17th was dropped

  TDVDPalette q;
  q.Add(0x00FF0000);
  q.Add(0xFFFF0000);  // differs only in alpha: the same entry
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.IndexOf(0x7FFF0000), 0);
  EXPECT_EQ(q.IndexOf(0x00FE0000), -1);
}

TEST(DvdPalette, GetColorReadsAllSixteenEntries) {
  TDVDPalette p;
  EXPECT_EQ(p.GetColor(0), 0u);  // a fresh palette reads as zero
  p.Add(0x123456);
  p.Add(0xABCDEF);
  EXPECT_EQ(p.GetColor(1), 0xABCDEFu);
  EXPECT_EQ(p.GetColor(15), 0u);  // beyond Count, still a stored entry
  EXPECT_THROW(p.GetColor(16), EIfoAssertion);
  try {
    p.GetColor(-1);
    ADD_FAILURE() << "index -1 accepted";
  } catch (const EIfoAssertion& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("DVD palette: index -1 outside 0..15"));
  }
}

TEST(DvdPalette, Nearest) {
  TDVDPalette p;
  EXPECT_EQ(p.Nearest(0x123456), 0);  // empty palette
  p.Add(0xFF0000);                    // red
  p.Add(0xFFFFFF);                    // white
  EXPECT_EQ(p.Nearest(0xFF807F), 0);  // equidistant: the lower index wins
  EXPECT_EQ(p.Nearest(0xFF8080), 1);
  EXPECT_EQ(p.Nearest(0x00FE0000), 0);
  p.Add(0x000000);
  EXPECT_EQ(p.Nearest(0xFF101010), 2);  // alpha plays no part
}

TEST(DvdPalette, LoadColorsKeepsDuplicates) {
  std::array<std::uint32_t, 16> colours{};
  colours.fill(0x808080);
  colours[3] = 0xFFFFFF;
  TDVDPalette p;
  p.Add(0x111111);
  p.LoadColors(colours);
  EXPECT_EQ(p.Count(), 16);
  EXPECT_EQ(p.GetColor(0), 0x808080u);
  EXPECT_EQ(p.GetColor(3), 0xFFFFFFu);
  EXPECT_EQ(p.IndexOf(0xFFFFFF), 3);
  p.Add(0x222222);  // full
  EXPECT_EQ(p.IndexOf(0x222222), -1);
}

}  // namespace
