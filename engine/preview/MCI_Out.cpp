/*
 * Cuts PCM of any length into device buffers and keeps count of who holds each one. Open builds
 * the headers, one data block and the semaphore. Write takes a permit when it starts a buffer, and
 * QueueCurrent passes that permit on to the device, whose done callback returns it. FFill above 0
 * therefore means the writer holds a permit, which Flush or Reset must settle. Close waits for
 * queued buffers only, so Flush has to come first if the tail is to be heard.
 */
#include "preview/MCI_Out.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace {

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 8> kSpeakerOfChannel{{
    {0x2, SPEAKER_FRONT_LEFT},
    {0x4, SPEAKER_FRONT_RIGHT},
    {0x1, SPEAKER_FRONT_CENTER},
    {0x1000, SPEAKER_LOW_FREQUENCY},
    {0x20, SPEAKER_BACK_LEFT},
    {0x40, SPEAKER_BACK_RIGHT},
    {0x100, SPEAKER_SIDE_LEFT},
    {0x200, SPEAKER_SIDE_RIGHT},
}};

// How long Close and Write wait at a time before they look again.
constexpr auto kPollSlice = std::chrono::milliseconds(20);

}  // namespace

// A channel bit without a row in the table is dropped: of 0x1377, bit 0x10 has none and the other
// eight bits give the eight speakers.
std::uint32_t SpeakerMaskFromChannelMask(std::uint32_t ChannelMask) {
  std::uint32_t mask = 0;
  for (const auto& [channel, speaker] : kSpeakerOfChannel)
    if (ChannelMask & channel) mask |= speaker;
  return mask;
}

// The casts narrow without a check, so Open tests the ranges first. Six channels of 16 bits at
// 48000 Hz give a BlockAlign of 12 and 576000 bytes per second.
TWaveFormat MakeWaveFormat(int SampleRate, int Channels, int BitsPerSample, std::uint32_t ChannelMask) {
  TWaveFormat f;
  f.FormatTag = WAVE_FORMAT_PCM;
  f.Channels = static_cast<std::uint16_t>(Channels);
  f.SamplesPerSec = static_cast<std::uint32_t>(SampleRate);
  f.BitsPerSample = static_cast<std::uint16_t>(BitsPerSample);
  f.BlockAlign = static_cast<std::uint16_t>(Channels * BitsPerSample / 8);
  f.AvgBytesPerSec = static_cast<std::uint32_t>(f.BlockAlign) * f.SamplesPerSec;
  if (Channels > 2) {
    f.FormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.ExtraSize = 22;
    f.ValidBitsPerSample = static_cast<std::uint16_t>(BitsPerSample);
    f.ChannelMask = SpeakerMaskFromChannelMask(ChannelMask);
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  return f;
}

TMCI_Out::TMCI_Out(std::unique_ptr<IWaveOutDevice> Device) : FDevice(std::move(Device)) {}

TMCI_Out::~TMCI_Out() { Close(); }

bool TMCI_Out::Open(int SampleRate, int Channels, int BitsPerSample, int SamplesPerBuffer, int BufferCount,
                    std::uint32_t ChannelMask) {
  FLastError.clear();
  auto fail = [this](const QString& Reason) {
    FLastError = Reason;
    return false;
  };
  if (FOpen) return fail(QStringLiteral("wave output is open already"));
  if (!FDevice) return fail(QStringLiteral("no wave device"));
  if (BufferCount < 1 || BufferCount > MaxBuffers)
    return fail(QStringLiteral("buffer count %1 is outside 1..%2").arg(BufferCount).arg(MaxBuffers));
  if (SamplesPerBuffer <= 0) return fail(QStringLiteral("samples per buffer %1 is not above 0").arg(SamplesPerBuffer));
  // Values that do not fit the format's fields are refused before they are
  // used for sizes.
  if (Channels < 0 || Channels > 0xFFFF) return fail(QStringLiteral("wave format not supported: Channels = %1").arg(Channels));
  if (BitsPerSample < 0 || BitsPerSample > 0xFFFF)
    return fail(QStringLiteral("wave format not supported: BitsPerSample = %1").arg(BitsPerSample));
  if (SampleRate < 0) return fail(QStringLiteral("wave format not supported: SamplesPerSec = %1").arg(SampleRate));
  const TWaveFormat format = MakeWaveFormat(SampleRate, Channels, BitsPerSample, ChannelMask);
  if (auto ok = CheckPcmFormat(format); !ok) return fail(ok.error());
  // Computed in 64 bits, so the limit below is tested on the true size; 4096 samples of 12 bytes
  // make 49152. Under that limit the size also fits the int FBufferSize.
  const std::int64_t size = static_cast<std::int64_t>(SamplesPerBuffer) * format.BlockAlign;
  if (size > (std::int64_t{1} << 26)) return fail(QStringLiteral("buffer of %1 bytes is too large").arg(size));

  try {
    FHeaders = std::make_unique<TWaveHeader[]>(static_cast<std::size_t>(BufferCount));
    FData.assign(static_cast<std::size_t>(size * BufferCount), 0);
  } catch (const std::bad_alloc&) {
    FHeaders.reset();
    return fail(QStringLiteral("no memory for %1 buffers of %2 bytes").arg(BufferCount).arg(size));
  }
  FBufferSize = static_cast<int>(size);
  FBufferCount = BufferCount;
  FFree = std::make_unique<std::counting_semaphore<MaxBuffers>>(BufferCount);
  std::counting_semaphore<MaxBuffers>* free = FFree.get();
  // The callback keeps a bare pointer to the semaphore, so FFree must outlive the device's open
  // state; Close closes the device before it frees it.
  auto opened = FDevice->Open(format, [free](TWaveHeader&) { free->release(); });
  if (!opened) {
    FFree.reset();
    FHeaders.reset();
    FData.clear();
    return fail(opened.error());
  }
  FFormat = format;
  FCurrent = -1;
  FFill = 0;
  FCancel = false;
  FOpen = true;
  return true;
}

// Cancel only sets a flag and does not wake the semaphore, hence the short timed waits. True means
// one permit was taken, which the caller must queue or release.
bool TMCI_Out::WaitForFreeBuffer() {
  while (!FCancel)
    if (FFree->try_acquire_for(kPollSlice)) return true;
  return false;
}

// Runs on the writer's thread because the done callback only releases the semaphore. Write looks
// for a header without the prepared flag, so finished ones are cleaned up here first.
void TMCI_Out::UnprepareDone() {
  for (int i = 0; i < FBufferCount; ++i) {
    TWaveHeader& h = FHeaders[static_cast<std::size_t>(i)];
    const std::uint32_t f = h.Flags.load();
    if ((f & WHDR_DONE) && (f & WHDR_PREPARED) && !(f & WHDR_INQUEUE)) FDevice->Unprepare(h);
  }
}

void TMCI_Out::QueueCurrent(std::uint32_t Length) {
  TWaveHeader& h = FHeaders[static_cast<std::size_t>(FCurrent)];
  h.Data = FData.data() + static_cast<std::ptrdiff_t>(FCurrent) * FBufferSize;
  h.BufferLength = Length;
  h.Flags = 0;
  // Cleared before the device is asked, so that the next Write starts with a new buffer whether or
  // not queueing succeeds.
  FFill = 0;
  if (FDevice->Prepare(h) && FDevice->Write(h)) return;
  // Not queued: no done callback will give the buffer back.
  FDevice->Unprepare(h);
  FFree->release();
}

void TMCI_Out::Write(const void* Data, int Size) {
  if (!FOpen || !Data || Size <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(Data);
  while (Size > 0) {
    // An empty fill means no buffer is held yet. With 16384-byte buffers, a first write of 20000
    // bytes queues one full buffer and leaves 3616 bytes in the next.
    if (FFill == 0) {
      if (!WaitForFreeBuffer()) return;
      UnprepareDone();
      FCurrent = -1;
      for (int i = 0; i < FBufferCount && FCurrent < 0; ++i)
        if (!(FHeaders[static_cast<std::size_t>(i)].Flags.load() & WHDR_PREPARED)) FCurrent = i;
      if (FCurrent < 0) {  // every buffer still held by the device: a device that broke its word
        FFree->release();
        return;
      }
    }
    const int n = std::min(Size, FBufferSize - FFill);
    std::memcpy(FData.data() + static_cast<std::ptrdiff_t>(FCurrent) * FBufferSize + FFill, p,
                static_cast<std::size_t>(n));
    FFill += n;
    p += n;
    Size -= n;
    if (FFill == FBufferSize) QueueCurrent(static_cast<std::uint32_t>(FBufferSize));
  }
}

void TMCI_Out::Flush() {
  if (!FOpen || FFill == 0) return;
  QueueCurrent(static_cast<std::uint32_t>(FFill));
}

void TMCI_Out::Reset() {
  if (!FOpen) return;
  // Comes before UnprepareDone, which passes over headers still in the device's queue.
  FDevice->Reset();
  // A partly filled buffer was never queued, so no callback will return its permit.
  if (FFill > 0) {
    FFill = 0;
    FFree->release();
  }
  UnprepareDone();
  FCancel = false;
}

int TMCI_Out::QueuedBuffers() const {
  int n = 0;
  for (int i = 0; i < FBufferCount; ++i)
    if (FHeaders[static_cast<std::size_t>(i)].Flags.load() & WHDR_INQUEUE) ++n;
  return n;
}

bool TMCI_Out::Close() {
  if (!FOpen) return true;
  std::int64_t queuedBytes = 0;
  for (int i = 0; i < FBufferCount; ++i) {
    const TWaveHeader& h = FHeaders[static_cast<std::size_t>(i)];
    if (h.Flags.load() & WHDR_INQUEUE) queuedBytes += h.BufferLength;
  }
  // Four queued buffers of 16384 bytes at 192000 bytes per second give 341 + 1 = 342 ms; the extra
  // one makes up for the division rounding down.
  const auto queuedTime = std::chrono::milliseconds(
      FFormat.AvgBytesPerSec ? queuedBytes * 1000 / FFormat.AvgBytesPerSec + 1 : 0);
  const auto deadline = std::chrono::steady_clock::now() + queuedTime + CloseGrace;
  bool played = true;
  while (QueuedBuffers() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      played = false;
      break;
    }
    std::this_thread::sleep_for(kPollSlice);
  }
  // Takes back whatever is still queued after a timeout, before the headers are unprepared and
  // their memory is freed.
  FDevice->Reset();
  for (int i = 0; i < FBufferCount; ++i) {
    TWaveHeader& h = FHeaders[static_cast<std::size_t>(i)];
    if (h.Flags.load() & WHDR_PREPARED) FDevice->Unprepare(h);
  }
  // Must precede the resets below, as the open device may still use the headers, the data and the
  // semaphore.
  if (!FDevice->Close()) played = false;
  FOpen = false;
  FFill = 0;
  FCurrent = -1;
  FHeaders.reset();
  FData.clear();
  FData.shrink_to_fit();
  FFree.reset();
  return played;
}
