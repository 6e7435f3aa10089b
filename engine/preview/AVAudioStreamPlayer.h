#pragma once
// Plays one audio track of a source through the wave output, so that the user
// can hear which track is which. A thread of its own reads the source, decodes
// the track's packets, converts them to 16-bit interleaved PCM and writes them
// to a TMCI_Out, which keeps it at the device's pace, until the source ends or
// Stop is called. The owner learns the end through OnStop and Playing.
//
// Threads: every public call comes from the GUI thread. The playing thread only
// reads the input, decodes and writes to the output. OnStart and OnStop fire on
// the GUI thread; the end of the thread reaches it through the dispatcher's
// queued call, which must run the call later on the GUI thread (never at once
// on the calling thread).

#include "preview/MCI_Out.h"
#include "source/Av_input_file.h"

#include "GuiDispatcher.h"
#include "U_FileCluster.h"
#include "U_LogConsts.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TAVAudioStreamPlayer;

using TPlayerNotifyEvent = std::function<void(const void* Sender)>;
using TWaveOutFactory = std::function<std::unique_ptr<IWaveOutDevice>()>;

// The playing thread: runs the player's Run, catching everything, then tells
// the player it has ended.
class Taudio_play_thread {
public:
  explicit Taudio_play_thread(TAVAudioStreamPlayer& Player);
  void Join();

private:
  std::thread FThread;
};

class TAVAudioStreamPlayer : public TLoggingObject {
public:
  // The output's settings: 4 buffers of 4096 samples, 16 bits, and the
  // channel mask whose speakers are FL FR FC LFE BL BR SL SR.
  static constexpr int BufferCount = 4;
  static constexpr int SamplesPerBuffer = 4096;
  static constexpr std::uint32_t ChannelMask = 0x1377;

  // Opens a new input over Files' parts and picks its audio stream number
  // Track and 7. Factory makes the wave device (the real one when empty).
  TAVAudioStreamPlayer(const TFileCluster& Files, int Track, IGuiDispatcher& Dispatcher,
                       TWaveOutFactory Factory = {});
  ~TAVAudioStreamPlayer();
  TAVAudioStreamPlayer(const TAVAudioStreamPlayer&) = delete;
  TAVAudioStreamPlayer& operator=(const TAVAudioStreamPlayer&) = delete;

  // Nothing while a thread exists.
  void Play();
  // The thread ends after the packet in hand, also when it waits for the device.
  void Stop();
  bool Playing() const { return FPlaying; }
  int StreamIndex() const { return FStreamIndex; }
  TMCI_Out& Output() { return *FOut; }

  TPlayerNotifyEvent OnStart;
  TPlayerNotifyEvent OnStop;

  // The thread's body; true when it played.
  bool Run();

private:
  friend class Taudio_play_thread;
  void DoStart();
  void DoStop();
  void ThreadTerminated();
  bool Fail(TSeverity Severity, const QString& Reason);

  std::unique_ptr<TAv_input_file> FInput;
  int FTrack = 0;
  int FStreamIndex = -1;
  IGuiDispatcher& FDispatcher;
  std::unique_ptr<TMCI_Out> FOut;
  std::unique_ptr<Taudio_play_thread> FThread;  // GUI thread only
  bool FPlaying = false;                        // GUI thread only
  std::atomic<bool> FStopRequest{false};
  bool FReadFromStart = true;  // playing thread only: the input stands at its start
  // Handed weakly to the queued end-of-thread call, which does nothing once
  // the player is gone.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
