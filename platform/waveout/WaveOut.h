#pragma once
// Wave output: a sound device that plays interleaved PCM from buffers the caller
// owns. The caller prepares a buffer, queues it, and learns through the
// per-buffer callback when the device is finished with it; Reset hands every
// queued buffer back at once. CreateWaveOutDevice gives the real backend (SDL2
// audio); TFakeWaveOut (FakeWaveOut.h) plays only when a test says so.

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct TWaveGuid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};
  constexpr bool operator==(const TWaveGuid&) const = default;
};

// The sub-format of integer PCM in the extensible format.
inline constexpr TWaveGuid KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Speaker bits of ChannelMask, in the order channels are interleaved.
inline constexpr std::uint32_t SPEAKER_FRONT_LEFT = 0x1;
inline constexpr std::uint32_t SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr std::uint32_t SPEAKER_FRONT_CENTER = 0x4;
inline constexpr std::uint32_t SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr std::uint32_t SPEAKER_BACK_LEFT = 0x10;
inline constexpr std::uint32_t SPEAKER_BACK_RIGHT = 0x20;
inline constexpr std::uint32_t SPEAKER_SIDE_LEFT = 0x200;
inline constexpr std::uint32_t SPEAKER_SIDE_RIGHT = 0x400;

struct TWaveFormat {
  std::uint16_t FormatTag = WAVE_FORMAT_PCM;
  std::uint16_t Channels = 0;
  std::uint32_t SamplesPerSec = 0;
  std::uint32_t AvgBytesPerSec = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  // Bytes of the extensible part below; 0 for plain PCM, which ignores it.
  std::uint16_t ExtraSize = 0;
  std::uint16_t ValidBitsPerSample = 0;
  std::uint32_t ChannelMask = 0;  // speaker mask
  TWaveGuid SubFormat{};
};

// Whether Format is integer PCM that a backend can play: tag 1 or the
// extensible tag with the PCM sub-format, 8, 16 or 32 bits (all of them valid),
// 1 to 8 channels, a rate above 0 and a block align that fits. The refusal
// names the field and its value.
std::expected<void, QString> CheckPcmFormat(const TWaveFormat& Format);

inline constexpr std::uint32_t WHDR_DONE = 0x1;
inline constexpr std::uint32_t WHDR_PREPARED = 0x2;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// One buffer. Data and BufferLength belong to the caller and stay unchanged
// while the buffer is queued. Flags are atomic because the device's thread sets
// DONE (and clears INQUEUE) while the writer reads them.
struct TWaveHeader {
  std::uint8_t* Data = nullptr;
  std::uint32_t BufferLength = 0;
  std::atomic<std::uint32_t> Flags{0};
};

// Fired once for each queued buffer, when the device has played it or Reset has
// handed it back; on the device's thread, which may hold the device's lock, so
// it must not call back into the device.
using TWaveDoneEvent = std::function<void(TWaveHeader& Header)>;

class IWaveOutDevice {
public:
  virtual ~IWaveOutDevice() = default;
  virtual std::expected<void, QString> Open(const TWaveFormat& Format, TWaveDoneEvent OnDone) = 0;
  // False while the buffer is queued.
  virtual bool Prepare(TWaveHeader& Header) = 0;
  virtual bool Unprepare(TWaveHeader& Header) = 0;
  // Queues a prepared buffer; false when not open, not prepared or queued already.
  virtual bool Write(TWaveHeader& Header) = 0;
  // Stops what plays and returns every queued buffer as done.
  virtual void Reset() = 0;
  // False while buffers are queued (the device stays open then).
  virtual bool Close() = 0;
};

std::unique_ptr<IWaveOutDevice> CreateWaveOutDevice();

// Shared by the backends: the flag changes of Prepare, Unprepare and Write and
// the end of a buffer. Each is false where the call is not allowed.
namespace waveheader {
bool Prepare(TWaveHeader& Header);
bool Unprepare(TWaveHeader& Header);
bool Queue(TWaveHeader& Header);
void Finish(TWaveHeader& Header);
}  // namespace waveheader
