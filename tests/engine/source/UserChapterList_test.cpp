#include "source/UserChapterList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::int64_t> Times(const TUserChapterList& l) {
  std::vector<std::int64_t> t;
  for (int i = 0; i < l.Count(); ++i) t.push_back(l.Item(i)->Time);
  return t;
}

using namespace std::chrono_literals;

TEST(UserChapterList, AddingKeepsMarksSortedAndMergesNearOnes) {
  struct Row {
    std::vector<std::int64_t> addMs;
    std::vector<std::int64_t> expectTicks;
  };
  const Row rows[] = {
      // 3 s lies within 5 s after 0 and becomes the mark at 0.
      {{0, 3000, 10000}, {0, 900000}},
      {{0, 10000, 5000}, {0, 450000, 900000}},
      // 7 h sorts after 6 h (times above 32 bits).
      {{0, 7 * 3600000LL, 6 * 3600000LL}, {0, 6 * 3600000LL * 90, 7 * 3600000LL * 90}},
      // A negative offset counts by its distance from 0.
      {{0, -20000}, {0, 1800000}},
      // The window is open at its end: exactly 5 s after a mark is a new mark.
      {{0, 5000, 4999}, {0, 450000}},
  };
  for (const Row& r : rows) {
    TUserChapterList l;
    for (auto ms : r.addMs) l.AddAtTime(std::chrono::milliseconds(ms));
    EXPECT_EQ(Times(l), r.expectTicks);
  }
}

TEST(UserChapterList, AddReturnsTheMarkItMergedInto) {
  TUserChapterList l;
  TUserChapter* zero = l.Add(0);
  EXPECT_EQ(l.Add(449999), zero);
  EXPECT_NE(l.Add(450000), zero);
  EXPECT_EQ(l.FindNear(-1), nullptr);
  EXPECT_EQ(l.FindIndex(450000), 1);
  EXPECT_EQ(l.FindIndex(450001), 2);
}

TEST(UserChapterList, DayFractionsGiveTheNearestMillisecond) {
  TUserChapterList l;
  l.AddAtTime(0.0);
  l.AddAtTime(10.0 / 86400.0);  // 10 s, not exact in binary
  EXPECT_EQ(Times(l), (std::vector<std::int64_t>{0, 900000}));
}

TEST(UserChapterList, CursorMovesAheadOfEachMark) {
  TUserChapterList l;
  l.Add(0);
  l.AddAtTime(60s);
  l.AddAtTime(120s);
  l.Renumber();
  EXPECT_EQ(l.CurrentNumber(), 1);
  EXPECT_EQ(l.Item(0)->ActualStart, 0);
  EXPECT_EQ(l.Item(1)->ActualStart, TUserChapter::NoTime);
  EXPECT_FALSE(l.CheckNext(5364000));
  EXPECT_TRUE(l.CheckNext(5364001));
  EXPECT_EQ(l.CurrentNumber(), 2);
  // One mark at a time, even when the time is already past several.
  l.Renumber();
  EXPECT_TRUE(l.CheckNext(20000000));
  EXPECT_EQ(l.CurrentNumber(), 2);
  EXPECT_TRUE(l.CheckNext(20000000));
  EXPECT_FALSE(l.CheckNext(20000000));
  EXPECT_EQ(l.CurrentNumber(), 3);
}

TEST(UserChapterList, OneMarkNeverAdvances) {
  TUserChapterList l;
  l.Add(0);
  l.Renumber();
  EXPECT_FALSE(l.CheckNext(0));
  EXPECT_FALSE(l.CheckNext(INT64_MAX));
  EXPECT_EQ(l.CurrentNumber(), 1);
}

TEST(UserChapterList, ChapterIsKnownBeforeRenumber) {
  // Audio of a file whose video stream was never set up still reads a chapter.
  TUserChapterList l;
  EXPECT_EQ(l.Current(), nullptr);
  EXPECT_EQ(l.CurrentNumber(), 1);
  l.Add(0);
  l.AddAtTime(30s);
  ASSERT_NE(l.Current(), nullptr);
  EXPECT_EQ(l.Current()->Time, 0);
  EXPECT_EQ(l.CurrentNumber(), 1);
}

}  // namespace
