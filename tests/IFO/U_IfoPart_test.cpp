/*
 * Exercises the byte block that the IFO tables are built on: big-endian access, bounds checks,
 * ownership, frame rate and the attribute records. A part either owns its bytes or is a view
 * attached at an offset inside a parent, and writes through a view change the parent. Resizing a
 * view detaches it, so code that wants to edit the parent must not resize first. The attribute
 * test puts a menu and a title view into one block to show that neither can spill into the other.
 */
#include "IfoTestBytes.h"
#include "U_IFO.h"

#include <gtest/gtest.h>

using namespace ifotest;

namespace {

TEST(IfoPart, BigEndianAccessorsAndLanguageCodes) {
  Holder p(16);
  p.SetBE16(0, 0x1234);
  EXPECT_EQ(Of(p, 0, 2), B({0x12, 0x34}));
  p.SetBE32(4, 0x00000800);
  EXPECT_EQ(Of(p, 4, 4), B({0x00, 0x00, 0x08, 0x00}));
  EXPECT_EQ(p.GetBE32(4), 2048u);
  EXPECT_EQ(p.GetBE16(0), 0x1234);
  // Codes are stored in lower case: "EN" becomes 0x65 0x6E.
  p.SetLanguageCode(8, "EN");
  EXPECT_EQ(Of(p, 8, 2), B({0x65, 0x6E}));
  // A single letter is no usable code, so both bytes are zeroed and the old "en" does not survive.
  p.SetLanguageCode(8, "e");
  EXPECT_EQ(Of(p, 8, 2), B({0, 0}));
  p.SetLanguageCode(10, "deu");
  EXPECT_EQ(Of(p, 10, 2), B({'d', 'e'}));
  p.SetLanguageCode(10, "");
  EXPECT_EQ(Of(p, 10, 2), B({0, 0}));
  // 90000 frames at 30 per second are 3000 s, or 50 minutes, hence BCD 0x50 in the minutes byte.
  p.SetDVDTime(12, 90000);  // default rate 30
  EXPECT_EQ(Of(p, 12, 4), B({0x00, 0x50, 0x00, 0xC0}));
}

TEST(IfoPart, EveryAccessIsBoundsChecked) {
  Holder p(8);
  EXPECT_THROW(p.GetByte(8), EIfoAssertion);
  // The whole access must fit, not just its first byte: two bytes at 7 would need byte 8.
  EXPECT_THROW(p.GetBE16(7), EIfoAssertion);
  EXPECT_THROW(p.SetBE32(5, 1), EIfoAssertion);
  EXPECT_THROW(p.GetByte(-1), EIfoAssertion);
  EXPECT_THROW(p.Bytes(4, 5), EIfoAssertion);
  // Offset 4 plus 4 bytes ends exactly at the size of 8, the last position that fits.
  EXPECT_NO_THROW(p.SetBE32(4, 1));
  EXPECT_EQ(MessageOf([&] { p.GetBE32(6); }), "test block: 4 bytes at offset 6 lie outside the table (8 bytes)");

  TIfoPart empty(nullptr, "empty");
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_THROW(empty.GetByte(0), EIfoAssertion);
}

TEST(IfoPart, ResizeOfAViewGivesAFreshBlock) {
  Holder parent(B({1, 2, 3, 4, 5, 6, 7, 8}));
  TIfoPart view(nullptr, "view");
  view.AttachTo(parent, 2);
  EXPECT_FALSE(view.OwnsData());
  EXPECT_EQ(view.Available(), 6);
  EXPECT_EQ(view.GetByte(0), 3);
  view.SetByte(0, 0x33);  // a view writes through to the parent
  EXPECT_EQ(parent.GetByte(2), 0x33);

  // The new block starts zeroed and takes nothing over from the parent, so byte 0 reads 0 although
  // the view had just shown 0x33.
  EXPECT_TRUE(view.Resize(4096));
  EXPECT_TRUE(view.OwnsData());
  EXPECT_EQ(view.GetSize(), 4096);
  EXPECT_EQ(view.GetByte(0), 0);
  EXPECT_EQ(view.GetByte(4095), 0);
  EXPECT_EQ(Of(parent, 0, 8), B({1, 2, 0x33, 4, 5, 6, 7, 8}));

  view.SetByte(10, 9);
  view.Resize(12);  // an owned block keeps its bytes
  view.Resize(20);
  EXPECT_EQ(view.GetByte(10), 9);
  EXPECT_EQ(view.GetByte(19), 0);

  EXPECT_THROW(view.AttachTo(parent, 8), EIfoAssertion);  // outside the parent
}

TEST(IfoPart, FrameRate) {
  TIfoPart p(nullptr, "p");
  EXPECT_EQ(p.GetFrameRate(), 30);
  // The refused rate must leave the old value in force, which the next check confirms.
  EXPECT_EQ(MessageOf([&] { p.SetFrameRate(29); }), "Invalid Frame Per Second value 29 - Only 25 or 30 allowed");
  EXPECT_EQ(p.GetFrameRate(), 30);
  p.SetFrameRate(25);
  EXPECT_EQ(p.GetFrameRate(), 25);
  p.SetFrameRate(30);
  EXPECT_EQ(p.GetFrameRate(), 30);
}

TEST(IfoPart, VideoAttributes) {
  Holder block(0x400);
  TIFOVideoAttributes title(nullptr, "Title attributes", TIFOVideoAttributes::TKind::Title);
  title.AttachTo(block, 0x200);
  title.SetByte(0, 0x50);  // MPEG-2, PAL
  // The setters change their own bits and keep the neighbours: ratio 3 adds 0x0C to 0x50, standard
  // 0 then clears 0x10, and MPEG version 0 clears 0x40.
  title.SetAspectRatio(3);
  EXPECT_EQ(title.GetByte(0), 0x5C);
  title.SetVideoStandard(0);
  EXPECT_EQ(title.GetByte(0), 0x4C);
  EXPECT_EQ(title.GetVideoStandard(), 0);
  title.SetMpegVersion(0);
  EXPECT_EQ(title.GetByte(0), 0x0C);
  title.SetFilmMode(true);
  EXPECT_EQ(title.GetByte(1), 0x01);

  title.SetAudioStreamCount(8);
  title.SetSubpictureStreamCount(32);
  title.SetAudioStream(0, 0, 6, "EN", 0);
  EXPECT_EQ(Of(title, 4, 8), B({0x04, 0x05, 'e', 'n', 0, 0, 0, 0}));
  // Format 6 goes into the top three bits, 6 * 32 = 0xC0, and the channel count is stored less
  // one. Records take 8 bytes from offset 4, so stream 7 starts at 60.
  title.SetAudioStream(7, 6, 2, "");
  EXPECT_EQ(Of(title, 4 + 56, 8), B({0xC0, 0x01, 0, 0, 0, 0, 0, 0}));
  title.SetSubpictureStream(31, "de", 1);
  EXPECT_EQ(Of(title, 86 + 6 * 31, 6), B({1, 0, 'd', 'e', 0, 1}));
  EXPECT_EQ(block.GetBE16(0x200 + 84), 32);
  EXPECT_THROW(title.SetAudioStreamCount(9), EIfoAssertion);
  EXPECT_THROW(title.GetSubpictureAttributes(32), EIfoAssertion);

  // A menu block has room for one record of each kind; more would reach the
  // title block behind it.
  TIFOVideoAttributes menu(nullptr, "Menu attributes", TIFOVideoAttributes::TKind::Menu);
  menu.AttachTo(block, 0x100);
  menu.SetAudioStreamCount(1);
  menu.SetSubpictureStreamCount(1);
  menu.SetSubpictureStream(0, "");
  EXPECT_EQ(MessageOf([&] { menu.SetSubpictureStreamCount(2); }),
            "Menu attributes: 2 sub-picture streams, at most 1 fit");
  EXPECT_THROW(menu.SetAudioStreamCount(2), EIfoAssertion);
  EXPECT_THROW(menu.GetAudioAttributes(1), EIfoAssertion);
  EXPECT_THROW(menu.GetSubpictureAttributes(1), EIfoAssertion);
  // The title's stream count, written earlier, is still 32 after the refused menu calls.
  EXPECT_EQ(block.GetBE16(0x200 + 84), 32);
}

}  // namespace
