/*
 * Keeps a memory stream as a byte vector plus one position, and gives other streams a size
 * measured by seeking. Reads stop at the end of the data, while writes extend it.
 */
#include "Stream.h"

#include <algorithm>
#include <cstring>

// Seeks to the end and then back, so a caller in the middle of reading keeps its place.
std::int64_t TStream::Size() {
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  if (pos < 0) return -1;
  const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  // Negative when a seek went past the end; the clamp below then reads nothing. With 10 bytes,
  // position 7 and Count 5, this is 3 and 3 bytes are copied.
  const std::int64_t avail = static_cast<std::int64_t>(FData.size()) - FPosition;
  const std::int64_t n = std::clamp<std::int64_t>(Count, 0, std::max<std::int64_t>(avail, 0));
  if (n > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  const std::int64_t end = FPosition + Count;
  // Bytes between the old end and a position beyond it become zero.
  if (end > static_cast<std::int64_t>(FData.size())) FData.resize(static_cast<std::size_t>(end));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = end;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = FPosition; break;
    case TSeekOrigin::soEnd: base = static_cast<std::int64_t>(FData.size()); break;
  }
  const std::int64_t pos = base + Offset;
  // A refused seek leaves the position as it was.
  if (pos < 0) return -1;
  FPosition = pos;
  return pos;
}

bool TMemoryStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) return false;
  FData.resize(static_cast<std::size_t>(NewSize));
  FPosition = std::min(FPosition, NewSize);
  return true;
}
