#pragma once
// Collects a byte stream and hands it out again in frames of a fixed size that
// each begin with a given header pattern, dropping any bytes before a header.
// Copied DTS audio is cut into whole frames with it before it reaches the
// multiplexer.

#include <cstdint>
#include <vector>

class THeaderSyncedFifo {
public:
  // Bytes per frame handed out; set by the owner before SetHeader.
  int FrameSize = 0;

  // Copies the header and empties the FIFO, sized to one frame. Returns Size, or
  // 0 when the pair cannot work (no header, or a frame smaller than its header):
  // such a FIFO keeps nothing and hands out no frame.
  int SetHeader(const void* Header, int Size);
  // Appends Size bytes; returns the bytes held.
  int Push(const void* Data, int Size);
  // Hands out the next whole frame. Size is in: the room at Dest; out: the frame
  // size. False when no whole frame is held yet (the search goes on from where it
  // stopped after the next Push) or when Dest has too little room.
  bool PopFrame(void* Dest, int& Size);

  int Held() const { return static_cast<int>(FBuffer.size()); }
  int ScanPosition() const { return FScan; }
  bool Usable() const { return FUsable; }

private:
  std::vector<std::uint8_t> FHeader;
  std::vector<std::uint8_t> FBuffer;
  int FScan = 0;
  bool FUsable = false;
};
