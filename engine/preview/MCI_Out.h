#pragma once
// Interleaved PCM to a wave device through a ring of equal buffers. A buffer
// is queued when full; a semaphore counts the free buffers and the device's
// done callback gives one back for every buffer it has finished, so Write
// blocks while every buffer is queued and the writer keeps the device's pace.
//
// Threads: Open, Write, Flush, Reset and Close come from one thread (the
// player's). Cancel may be called from any other thread; the device's callback
// touches nothing but the semaphore.

#include "waveout/WaveOut.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

// The speaker mask of a channel mask given in the codec library's channel
// bits.
std::uint32_t SpeakerMaskFromChannelMask(std::uint32_t ChannelMask);

// Integer PCM; with more than two channels the extensible format with the
// speakers of ChannelMask.
TWaveFormat MakeWaveFormat(int SampleRate, int Channels, int BitsPerSample, std::uint32_t ChannelMask);

class TMCI_Out {
public:
  static constexpr int MaxBuffers = 16;

  explicit TMCI_Out(std::unique_ptr<IWaveOutDevice> Device = CreateWaveOutDevice());
  ~TMCI_Out();
  TMCI_Out(const TMCI_Out&) = delete;
  TMCI_Out& operator=(const TMCI_Out&) = delete;

  // False, with the reason in LastError, for a buffer count outside
  // 1..MaxBuffers, no samples per buffer, or a format the device refuses.
  bool Open(int SampleRate, int Channels, int BitsPerSample, int SamplesPerBuffer, int BufferCount,
            std::uint32_t ChannelMask);
  // Nothing when not open. Returns early, with the rest not written, once
  // Cancel was called.
  void Write(const void* Data, int Size);
  // Queues the partly filled buffer.
  void Flush();
  // Hands back every queued buffer and empties the one being filled, so that
  // nothing more plays; clears a Cancel.
  void Reset();
  // Waits until the queued buffers have played, for at most their duration
  // plus CloseGrace, then closes the device. False when it had to stop
  // waiting (what was left is dropped) or the device would not close.
  bool Close();
  // Releases a Write that waits for a free buffer; safe from any thread.
  void Cancel() { FCancel = true; }

  bool IsOpen() const { return FOpen; }
  const QString& LastError() const { return FLastError; }
  const TWaveFormat& Format() const { return FFormat; }
  int BufferSize() const { return FBufferSize; }
  int BufferCount() const { return FBufferCount; }
  int Fill() const { return FFill; }
  IWaveOutDevice& Device() { return *FDevice; }

  std::chrono::milliseconds CloseGrace{2000};

private:
  bool WaitForFreeBuffer();
  void UnprepareDone();
  void QueueCurrent(std::uint32_t Length);
  int QueuedBuffers() const;

  std::unique_ptr<IWaveOutDevice> FDevice;
  bool FOpen = false;
  QString FLastError;
  TWaveFormat FFormat;
  int FBufferSize = 0;
  int FBufferCount = 0;
  std::unique_ptr<TWaveHeader[]> FHeaders;
  std::vector<std::uint8_t> FData;
  int FCurrent = -1;
  int FFill = 0;
  // Free buffers, counting the one being filled as taken. Made at each open
  // with the buffer count.
  std::unique_ptr<std::counting_semaphore<MaxBuffers>> FFree;
  std::atomic<bool> FCancel{false};
};
