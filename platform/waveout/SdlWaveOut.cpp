#include "waveout/SdlWaveOut.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// SDL counts the starts of its audio subsystem, but the count itself is not
// guarded; devices opened on several threads start and stop it one at a time.
std::mutex& SdlAudioLock() {
  static std::mutex m;
  return m;
}

std::expected<void, QString> StartSdlAudio() {
  std::lock_guard lk(SdlAudioLock());
  // Starting SDL's audio also starts its events, which would catch SIGINT and
  // SIGTERM; the program must still end on them while a preview plays.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    const QString reason = QString::fromUtf8(SDL_GetError());
    SDL_TLSCleanup();
    return std::unexpected(reason);
  }
  return {};
}

// SDL keeps per-thread data (its error text) that nothing frees when a thread
// of ours ends, so the thread that opened the device frees it when it is done.
void StopSdlAudio() {
  {
    std::lock_guard lk(SdlAudioLock());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SDL_TLSCleanup();
}

QString Hex(std::uint32_t V) { return QLatin1String("$") + QString::number(V, 16).toUpper(); }

// The speakers in the order of SDL's 8-channel layout; its 6-channel layout is
// the first four, then back or side left, then back or side right.
constexpr std::array<std::uint32_t, 8> kSdlSpeakers{SPEAKER_FRONT_LEFT,  SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTER,
                                                    SPEAKER_LOW_FREQUENCY, SPEAKER_BACK_LEFT, SPEAKER_BACK_RIGHT,
                                                    SPEAKER_SIDE_LEFT,   SPEAKER_SIDE_RIGHT};

int SdlPlace(std::uint32_t Speaker, int OutChannels) {
  if (OutChannels == 6) {
    if (Speaker == SPEAKER_SIDE_LEFT) return 4;
    if (Speaker == SPEAKER_SIDE_RIGHT) return 5;
    for (int i = 0; i < 6; ++i)
      if (kSdlSpeakers[static_cast<std::size_t>(i)] == Speaker) return i;
    return -1;
  }
  for (int i = 0; i < 8; ++i)
    if (kSdlSpeakers[static_cast<std::size_t>(i)] == Speaker) return i;
  return -1;
}

struct TPlacement {
  int OutChannels = 0;
  std::array<int, 8> Place{};
};

// Mono and stereo go out as they are. More channels go to SDL's 6- or
// 8-channel layout, channel i to the place of its speaker: the i-th set bit
// of the extensible format's mask, or of the usual order without a mask.
std::expected<TPlacement, QString> PlaceChannels(const TWaveFormat& F) {
  TPlacement p;
  const int n = F.Channels;
  if (n <= 2) {
    p.OutChannels = n;
    for (int i = 0; i < n; ++i) p.Place[static_cast<std::size_t>(i)] = i;
    return p;
  }
  std::vector<std::uint32_t> speakers;
  const std::uint32_t mask = F.FormatTag == WAVE_FORMAT_EXTENSIBLE ? F.ChannelMask : 0;
  if (mask == 0) {
    speakers.assign(kSdlSpeakers.begin(), kSdlSpeakers.begin() + n);
  } else {
    for (std::uint32_t bit = 1; bit != 0 && static_cast<int>(speakers.size()) < n; bit <<= 1)
      if (mask & bit) speakers.push_back(bit);
    if (static_cast<int>(speakers.size()) < n)
      return std::unexpected(QStringLiteral("wave format not supported: ChannelMask = %1 names fewer speakers "
                                            "than Channels = %2")
                                 .arg(Hex(mask))
                                 .arg(n));
  }
  p.OutChannels = n <= 6 ? 6 : 8;
  std::uint32_t used = 0;
  for (int i = 0; i < n; ++i) {
    const int place = SdlPlace(speakers[static_cast<std::size_t>(i)], p.OutChannels);
    if (place < 0 || (used & (1u << place)))
      return std::unexpected(QStringLiteral("wave format not supported: speaker %1 of ChannelMask = %2 has no "
                                            "place among %3 output channels")
                                 .arg(Hex(speakers[static_cast<std::size_t>(i)]), Hex(mask))
                                 .arg(p.OutChannels));
    used |= 1u << place;
    p.Place[static_cast<std::size_t>(i)] = place;
  }
  return p;
}

}  // namespace

std::unique_ptr<IWaveOutDevice> CreateWaveOutDevice() { return std::make_unique<TSdlWaveOut>(); }

TSdlWaveOut::~TSdlWaveOut() {
  if (!FDevice) return;
  Reset();
  Close();
}

std::expected<void, QString> TSdlWaveOut::Open(const TWaveFormat& Format, TWaveDoneEvent OnDone) {
  if (FDevice) return std::unexpected(QStringLiteral("wave output is open already"));
  if (auto ok = CheckPcmFormat(Format); !ok) return ok;
  auto placement = PlaceChannels(Format);
  if (!placement) return std::unexpected(placement.error());
  if (auto started = StartSdlAudio(); !started) return started;

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(Format.SamplesPerSec);
  want.format = Format.BitsPerSample == 8 ? AUDIO_U8 : Format.BitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_S32LSB;
  want.channels = static_cast<Uint8>(placement->OutChannels);
  want.samples = Period;
  want.callback = &TSdlWaveOut::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts for the hardware, so the callback always
  // gives the format asked for.
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    const QString reason = QString::fromUtf8(SDL_GetError());
    StopSdlAudio();
    return std::unexpected(reason);
  }
  FOnDone = std::move(OnDone);
  FSampleBytes = Format.BitsPerSample / 8;
  FInChannels = Format.Channels;
  FOutChannels = placement->OutChannels;
  FPlace = placement->Place;
  FIdentity = FInChannels == FOutChannels;
  for (int i = 0; i < FInChannels; ++i) FIdentity = FIdentity && FPlace[static_cast<std::size_t>(i)] == i;
  FSilence = have.silence;
  FPeriodMs = static_cast<int>((static_cast<std::int64_t>(have.samples) * 1000 + have.freq - 1) / have.freq);
  FStarted = false;
  FQueue.clear();
  FOffset = 0;
  FDevice = dev;
  return {};
}

bool TSdlWaveOut::Prepare(TWaveHeader& Header) { return waveheader::Prepare(Header); }

bool TSdlWaveOut::Unprepare(TWaveHeader& Header) { return waveheader::Unprepare(Header); }

bool TSdlWaveOut::Write(TWaveHeader& Header) {
  if (!FDevice || !Header.Data) return false;
  SDL_LockAudioDevice(FDevice);
  const bool queued = waveheader::Queue(Header);
  if (queued) FQueue.push_back(&Header);
  SDL_UnlockAudioDevice(FDevice);
  if (queued && !FStarted) {
    FStarted = true;
    SDL_PauseAudioDevice(FDevice, 0);
  }
  return queued;
}

void TSdlWaveOut::Reset() {
  if (!FDevice) return;
  SDL_LockAudioDevice(FDevice);
  std::deque<TWaveHeader*> queued;
  queued.swap(FQueue);
  FOffset = 0;
  // The callback cannot run while the lock is held, so the buffers are handed
  // back here, each once, as the callback would.
  for (TWaveHeader* h : queued) {
    waveheader::Finish(*h);
    if (FOnDone) FOnDone(*h);
  }
  SDL_UnlockAudioDevice(FDevice);
}

bool TSdlWaveOut::Close() {
  if (!FDevice) return true;
  SDL_LockAudioDevice(FDevice);
  const bool busy = !FQueue.empty();
  SDL_UnlockAudioDevice(FDevice);
  if (busy) return false;
  // The last buffer is done once the callback has copied it; the device still
  // has to play that copy.
  if (FStarted) SDL_Delay(static_cast<Uint32>(FPeriodMs));
  SDL_CloseAudioDevice(FDevice);
  FDevice = 0;
  FOnDone = nullptr;
  StopSdlAudio();
  return true;
}

void SDLCALL TSdlWaveOut::Callback(void* User, Uint8* Stream, int Len) {
  static_cast<TSdlWaveOut*>(User)->Fill(Stream, Len);
}

void TSdlWaveOut::CopyFrames(Uint8* Out, const std::uint8_t* In, int Frames) const {
  const int inBlock = FInChannels * FSampleBytes;
  if (FIdentity) {
    std::memcpy(Out, In, static_cast<std::size_t>(Frames) * static_cast<std::size_t>(inBlock));
    return;
  }
  const int outBlock = FOutChannels * FSampleBytes;
  for (int f = 0; f < Frames; ++f) {
    const std::uint8_t* src = In + static_cast<std::ptrdiff_t>(f) * inBlock;
    Uint8* dst = Out + static_cast<std::ptrdiff_t>(f) * outBlock;
    for (int c = 0; c < FInChannels; ++c)
      std::memcpy(dst + FPlace[static_cast<std::size_t>(c)] * FSampleBytes, src + c * FSampleBytes,
                  static_cast<std::size_t>(FSampleBytes));
  }
}

// Runs on SDL's audio thread with the device's lock held.
void TSdlWaveOut::Fill(Uint8* Stream, int Len) {
  std::memset(Stream, FSilence, static_cast<std::size_t>(Len));
  const int inBlock = FInChannels * FSampleBytes;
  const int outBlock = FOutChannels * FSampleBytes;
  int pos = 0;
  while (!FQueue.empty()) {
    TWaveHeader& h = *FQueue.front();
    const int frames = std::min(static_cast<int>((h.BufferLength - FOffset) / static_cast<std::uint32_t>(inBlock)),
                                (Len - pos) / outBlock);
    if (frames > 0) {
      CopyFrames(Stream + pos, h.Data + FOffset, frames);
      FOffset += static_cast<std::uint32_t>(frames * inBlock);
      pos += frames * outBlock;
    }
    // A piece shorter than a frame at the end of a buffer cannot be played.
    if (h.BufferLength - FOffset >= static_cast<std::uint32_t>(inBlock)) break;
    FQueue.pop_front();
    FOffset = 0;
    waveheader::Finish(h);
    if (FOnDone) FOnDone(h);
  }
}
