#include "transcode/HeaderSyncedFifo.h"

#include <algorithm>
#include <climits>
#include <cstring>

int THeaderSyncedFifo::SetHeader(const void* Header, int Size) {
  FBuffer.clear();
  FScan = 0;
  FUsable = Header != nullptr && Size > 0 && FrameSize >= Size;
  if (!FUsable) {
    FHeader.clear();
    return 0;
  }
  const auto* h = static_cast<const std::uint8_t*>(Header);
  FHeader.assign(h, h + Size);
  FBuffer.reserve(static_cast<std::size_t>(FrameSize));
  return Size;
}

int THeaderSyncedFifo::Push(const void* Data, int Size) {
  if (!FUsable || Data == nullptr || Size <= 0) return Held();
  // The held count is an int for callers; never let it wrap.
  if (Size > INT_MAX - Held()) return Held();
  const auto* d = static_cast<const std::uint8_t*>(Data);
  FBuffer.insert(FBuffer.end(), d, d + Size);
  return Held();
}

bool THeaderSyncedFifo::PopFrame(void* Dest, int& Size) {
  if (!FUsable || Dest == nullptr) return false;
  const int held = Held();
  const int hsize = static_cast<int>(FHeader.size());
  // The owner may change the frame size after SetHeader; a frame shorter than its
  // header cannot be compared within the bytes held.
  if (FrameSize < hsize) return false;
  while (held - FScan >= FrameSize) {
    if (std::memcmp(FBuffer.data() + FScan, FHeader.data(), static_cast<std::size_t>(hsize)) == 0) {
      if (Size < FrameSize) return false;
      std::memcpy(Dest, FBuffer.data() + FScan, static_cast<std::size_t>(FrameSize));
      Size = FrameSize;
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + FScan + FrameSize);
      FScan = 0;
      return true;
    }
    ++FScan;
  }
  // The bytes before the scan position can never start a frame; they would leave
  // with the next frame anyway. Dropping them now keeps a stream that never
  // syncs from growing the buffer without bound.
  if (FScan > 0) {
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + FScan);
    FScan = 0;
  }
  return false;
}
