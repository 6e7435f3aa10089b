#pragma once
// The wave-output backend over SDL2 audio. SDL chooses the driver (on a desktop
// the sound server), or SDL_AUDIODRIVER names it: "dummy" consumes the sound at
// the real pace, "disk" does the same and writes every played byte to the file
// SDL_DISKAUDIOFILE names.
//
// Threads: Open, Prepare, Unprepare, Write, Reset and Close come from one thread
// (the writer); SDL's audio thread runs the callback, which takes buffers off
// the queue. The queue and the read offset are guarded by the device's lock.

#include "waveout/WaveOut.h"

#include <SDL.h>

#include <array>
#include <deque>

class TSdlWaveOut : public IWaveOutDevice {
public:
  TSdlWaveOut() = default;
  ~TSdlWaveOut() override;
  TSdlWaveOut(const TSdlWaveOut&) = delete;
  TSdlWaveOut& operator=(const TSdlWaveOut&) = delete;

  std::expected<void, QString> Open(const TWaveFormat& Format, TWaveDoneEvent OnDone) override;
  bool Prepare(TWaveHeader& Header) override;
  bool Unprepare(TWaveHeader& Header) override;
  bool Write(TWaveHeader& Header) override;
  void Reset() override;
  bool Close() override;

  // SDL's frames per callback, asked for at open.
  static constexpr int Period = 1024;

private:
  static void SDLCALL Callback(void* User, Uint8* Stream, int Len);
  void Fill(Uint8* Stream, int Len);
  void CopyFrames(Uint8* Out, const std::uint8_t* In, int Frames) const;

  SDL_AudioDeviceID FDevice = 0;
  TWaveDoneEvent FOnDone;
  bool FStarted = false;
  int FPeriodMs = 0;
  Uint8 FSilence = 0;
  int FSampleBytes = 0;
  int FInChannels = 0;
  int FOutChannels = 0;
  bool FIdentity = true;
  std::array<int, 8> FPlace{};  // output place of each input channel
  // Guarded by the device's lock.
  std::deque<TWaveHeader*> FQueue;
  std::uint32_t FOffset = 0;  // bytes of the front buffer already played
};
