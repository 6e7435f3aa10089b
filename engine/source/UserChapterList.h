#pragma once
// The chapter marks of one source file, in 90 kHz ticks on the file's own time
// line, kept in time order, with a cursor on the chapter being encoded. The video
// path moves the cursor as encoded pictures pass each mark; every packet carries
// the cursor's chapter number to the multiplexer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class TUserChapter {
public:
  static constexpr std::int64_t NoTime = static_cast<std::int64_t>(UINT64_C(0x8000000000000000));

  std::int64_t Time = 0;            // where the chapter starts (90 kHz ticks)
  std::int64_t ActualStart = NoTime; // DTS of the picture at which it began in the output
  int Number = 0;                   // 1-based, given by Renumber
};

class TUserChapterList {
public:
  // Marks closer than this after an existing mark are the same mark (5 s).
  static constexpr std::int64_t MergeWindow = 450000;
  // The cursor moves on this much before a mark's nominal time (0.4 s), so that
  // the chapter begins at the I picture nearest to it.
  static constexpr std::int64_t SwitchLead = 36000;

  TUserChapterList() = default;
  TUserChapterList(const TUserChapterList&) = delete;
  TUserChapterList& operator=(const TUserChapterList&) = delete;

  // Adds a mark at the whole milliseconds of |Offset|.
  TUserChapter* AddAtTime(std::chrono::milliseconds Offset);
  // The same for a day fraction (a date-time span as the project holds it).
  TUserChapter* AddAtTime(double OffsetDays);
  // The mark FindNear finds, else a new mark at Time inserted in order.
  TUserChapter* Add(std::int64_t Time);
  // The first mark in list order with mark time <= Time < mark time + 5 s.
  TUserChapter* FindNear(std::int64_t Time) const;
  // Inserts at the index FindIndex gives for its time; the list takes it.
  TUserChapter* InsertSorted(std::unique_ptr<TUserChapter> Mark);
  // The first index whose mark time is not below Time (binary search).
  int FindIndex(std::int64_t Time) const;

  // Numbers the marks 1..n, clears their actual starts, makes the first mark
  // current and gives it the actual start 0.
  void Renumber();
  // False on the last mark; otherwise true when Time has passed the next mark
  // (less the lead), which then becomes current.
  bool CheckNext(std::int64_t Time);

  int Count() const { return static_cast<int>(FItems.size()); }
  // Keeps the first Count marks (the cursor stays within them).
  void Truncate(int Count);
  TUserChapter* Item(int Index) const;

  // The chapter being encoded. Before Renumber this is the first mark, so audio
  // of a file whose video was never set up still finds a chapter.
  TUserChapter* Current() const;
  int CurrentIndex() const { return FCurrent; }
  // Chapter numbers start at 1; a list not yet numbered stands at chapter 1.
  int CurrentNumber() const;

private:
  std::vector<std::unique_ptr<TUserChapter>> FItems;
  int FCurrent = 0;
};
