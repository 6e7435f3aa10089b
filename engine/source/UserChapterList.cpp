#include "source/UserChapterList.h"

#include <cmath>
#include <cstdlib>

TUserChapter* TUserChapterList::AddAtTime(std::chrono::milliseconds Offset) {
  const std::int64_t ms = Offset.count() < 0 ? -Offset.count() : Offset.count();
  return Add(ms * 90);
}

TUserChapter* TUserChapterList::AddAtTime(double OffsetDays) {
  // A date-time span of a whole number of milliseconds is rarely exact in
  // binary, so take the nearest millisecond rather than cutting 2999.9999 to 2999.
  double ms = std::nearbyint(std::fabs(OffsetDays) * 86400000.0);
  if (!std::isfinite(ms) || ms > 9.0e15) ms = 0;  // nonsense from outside gives the start
  return AddAtTime(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

TUserChapter* TUserChapterList::Add(std::int64_t Time) {
  if (TUserChapter* near = FindNear(Time)) return near;
  auto mark = std::make_unique<TUserChapter>();
  mark->Time = Time;
  return InsertSorted(std::move(mark));
}

TUserChapter* TUserChapterList::FindNear(std::int64_t Time) const {
  for (const auto& m : FItems) {
    // Written without "m->Time + window" so that times near the top of the range
    // cannot overflow.
    if (m->Time <= Time && Time - m->Time < MergeWindow) return m.get();
  }
  return nullptr;
}

TUserChapter* TUserChapterList::InsertSorted(std::unique_ptr<TUserChapter> Mark) {
  if (!Mark) return nullptr;
  const int index = FindIndex(Mark->Time);
  TUserChapter* raw = Mark.get();
  FItems.insert(FItems.begin() + index, std::move(Mark));
  // The cursor stays on the same mark when one is inserted before it.
  if (FItems.size() > 1 && index <= FCurrent) ++FCurrent;
  return raw;
}

int TUserChapterList::FindIndex(std::int64_t Time) const {
  int lo = 0;
  int hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (FItems[static_cast<std::size_t>(mid)]->Time < Time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void TUserChapterList::Renumber() {
  int n = 0;
  for (auto& m : FItems) {
    m->Number = ++n;
    m->ActualStart = TUserChapter::NoTime;
  }
  FCurrent = 0;
  if (!FItems.empty()) FItems.front()->ActualStart = 0;
}

bool TUserChapterList::CheckNext(std::int64_t Time) {
  if (FCurrent + 1 >= Count()) return false;
  const TUserChapter* next = FItems[static_cast<std::size_t>(FCurrent + 1)].get();
  if (Time > next->Time - SwitchLead) {
    ++FCurrent;
    return true;
  }
  return false;
}

TUserChapter* TUserChapterList::Item(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FItems[static_cast<std::size_t>(Index)].get();
}

TUserChapter* TUserChapterList::Current() const { return Item(FCurrent); }

int TUserChapterList::CurrentNumber() const {
  const TUserChapter* c = Current();
  return c && c->Number > 0 ? c->Number : 1;
}

void TUserChapterList::Truncate(int Count) {
  if (Count < 0) Count = 0;
  if (Count >= this->Count()) return;
  FItems.resize(static_cast<std::size_t>(Count));
  if (FCurrent >= Count) FCurrent = Count > 0 ? Count - 1 : 0;
}
