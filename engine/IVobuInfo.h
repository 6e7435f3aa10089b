#pragma once
// What the conversion run reads from, and marks on, the record of one multiplexed
// VOB set. The VOBU collection that the multiplexer fills implements it (the
// names are its own, so deriving from this is all it takes); the run never needs
// more of it than this.

#include <cstdint>

class IVobuInfo {
public:
  virtual ~IVobuInfo() = default;

  // 16:9 display; set by the engine for each title set before it is multiplexed.
  virtual void SetWide(bool Wide) = 0;
  virtual bool Wide() const = 0;
  // 25 or 30.
  virtual void SetFrameRate(int Rate) = 0;
  virtual int FrameRate() const = 0;
  // Soft pulldown applied to the title's video; set by the transcode of the title.
  virtual void SetPulldown(bool Pulldown) = 0;
  virtual bool Pulldown() const = 0;

  // Bytes of all VOBUs written.
  virtual std::int64_t BytesWritten() const = 0;
  // Bytes of the audio packs written (audio packs x 2048); the rest of
  // BytesWritten is the video's share of the disc.
  virtual std::int64_t GetSize() const = 0;

  // The decoder-buffer model's statistics.
  virtual int OverflowCount() const = 0;
  virtual int OverflowPeak() const = 0;
  virtual int UnderflowCount() const = 0;
  virtual int UnderflowPeak() const = 0;
};
