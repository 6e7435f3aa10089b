/*
 * Plays audio tracks of fixture files through TAVAudioStreamPlayer and compares what reaches the
 * sound device with the ffmpeg tool's decoding of the same track. The fixture builds, calls and
 * destroys the player on its TGuiThread, while the test thread waits on a condition variable for
 * OnStop. Some tests put a TFakeWaveOut under the player to record the device calls and, with
 * AutoPlay off, to hold it on a full ring. Others use SDL's disk driver and read the played
 * samples back from a file, so a TDiskAudio has to exist before the player opens its device.
 */
#include "preview/AVAudioStreamPlayer.h"

#include "../EngineFakes.h"
#include "DiskAudio.h"
#include "TestSupport.h"
#include "waveout/FakeWaveOut.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using testsupport::Fixture;

const char* const kMkv = "preview_pcm_aac_48p.mkv";  // video, PCM 48 kHz, AAC 44.1 kHz

// The decoded samples of a fixture's audio stream as the ffmpeg tool gives them.
std::string ReferencePcm(const std::string& Name, const std::string& Args) {
  // The output is headerless 16-bit little-endian PCM on stdout, so its size is frames times
  // channels times two and can be held directly against the bytes a device got.
  std::string out;
  testsupport::RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -i '" + Fixture(Name).string() + "' " + Args +
                              " -f s16le -c:a pcm_s16le -",
                          &out);
  return out;
}

// A player on the GUI thread of TGuiThread, as the window has it: every call
// to the player goes there.
class PlayerTest : public ::testing::Test {
protected:
  // The player is destroyed here, on the GUI thread, and not along with the members: FChanged and
  // FLock are declared after Player and would be gone before it, though its callbacks use them.
  ~PlayerTest() override { Gui.Blocking([&] { Player.reset(); }); }

  // With UseFake false the player gets the real (SDL) device.
  void Make(const std::string& Name, int Track, bool UseFake = true) {
    TFileCluster files;
    files.AddFile(QString::fromStdString(Fixture(Name).string()), -1);
    TWaveOutFactory factory;
    if (UseFake)
      factory = [this] {
        auto d = std::make_unique<TFakeWaveOut>();
        // Ownership leaves with the unique_ptr and Dev only watches the device, so tests read Dev
        // before they reset Player. AutoPlay is taken over at this moment, which is why a test
        // sets it before Make.
        Dev = d.get();
        Dev->SetAutoPlay(AutoPlay);
        return d;
      };
    Gui.Blocking([&] {
      Player = std::make_unique<TAVAudioStreamPlayer>(files, Track, Gui, factory);
      Player->OnLog = [this](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
        if (S != EVT_WARNING && S != EVT_ERROR) return;
        std::lock_guard lk(FLock);
        Problems.push_back(FormatDelphi(Fmt, Args));
      };
      Player->OnStart = [this](const void*) { ++Starts; };
      Player->OnStop = [this](const void*) {
        std::lock_guard lk(FLock);
        ++Stops;
        FChanged.notify_all();
      };
    });
  }
  void Play() {
    Gui.Blocking([&] { Player->Play(); });
  }
  // Waits for the N-th OnStop; false after a bound that only a hang reaches.
  bool WaitForStops(int N) {
    std::unique_lock lk(FLock);
    // The predicate is tested before the first wait, so a stop that came earlier still counts.
    return FChanged.wait_for(lk, 30s, [&] { return Stops >= N; });
  }
  void PlayToEnd() {
    // The count is taken before Play, since a track may stop before the wait begins. On a second
    // run n is 1 and the wait is for 2, so the first run's stop can't satisfy it.
    int n = 0;
    {
      std::lock_guard lk(FLock);
      n = Stops;
    }
    Play();
    ASSERT_TRUE(WaitForStops(n + 1));
  }
  bool Playing() {
    bool p = true;
    Gui.Blocking([&] { p = Player->Playing(); });
    return p;
  }

  fakes::TGuiThread Gui;
  std::unique_ptr<TAVAudioStreamPlayer> Player;
  TFakeWaveOut* Dev = nullptr;
  bool AutoPlay = true;
  int Starts = 0;  // GUI thread
  int Stops = 0;   // under FLock
  std::vector<QString> Problems;
  std::mutex FLock;
  std::condition_variable FChanged;
};

// Stream is the index within the container, where the video is 0, PCM 1 and AAC 2, while -map
// 0:a:1 counts audio streams only. The ten-channel file is expected to come out with six channels
// and the DTS file with two.
TEST_F(PlayerTest, OpensTheOutputForTheTrackAndWritesAllItsSamples) {
  struct Case {
    const char* Name;
    int Track;
    int Stream;
    unsigned Rate;
    int Channels;
    const char* Reference;
  };
  for (const Case& c : {
           Case{kMkv, 9, 2, 44100, 2, "-map 0:a:1"},  // track 9 is audio stream 1
           Case{"preview_dts51.dts", 0, 0, 48000, 2, "-ac 2"},
           Case{"preview_10ch.wav", 0, 0, 48000, 6, "-ac 6"},
       }) {
    SCOPED_TRACE(c.Name);
    Make(c.Name, c.Track);
    EXPECT_EQ(Player->StreamIndex(), c.Stream);
    PlayToEnd();
    EXPECT_EQ(Dev->Count("Open"), 1);
    EXPECT_EQ(Dev->Format().SamplesPerSec, c.Rate);
    EXPECT_EQ(Dev->Format().Channels, c.Channels);
    EXPECT_EQ(Dev->Format().BitsPerSample, 16);
    // Only lengths are compared here; PlayedSamplesEqualTheSource compares the values.
    EXPECT_EQ(Dev->Written().size(), ReferencePcm(c.Name, c.Reference).size());
    // The device is closed before OnStop arrives, so the record is complete once PlayToEnd
    // returns.
    EXPECT_EQ(Dev->Calls().back(), "Close");
    EXPECT_TRUE(Problems.empty()) << Problems.front().toStdString();
    EXPECT_FALSE(Playing());
    Gui.Blocking([&] { Player.reset(); });
  }
}

// A track that can't be played still ends in OnStop, so a caller waiting for the end isn't left
// hanging. Play must give exactly one reason, naming the file, and must not open the device.
TEST_F(PlayerTest, NothingToPlayEndsAtOnceWithAReason) {
  struct Case {
    const char* Name;
    int Track;
    const char* Reason;
  };
  for (const Case& c : {Case{kMkv, 2, "has 2 audio track(s)"}, Case{"garbage.avi", 0, "could not be opened"},
                        Case{"noaudio_720x576p25.mp4", 0, "has 0 audio track(s)"}}) {
    SCOPED_TRACE(c.Name);
    Problems.clear();
    Make(c.Name, c.Track);
    Problems.clear();  // what opening the input said
    PlayToEnd();
    EXPECT_EQ(Dev->Count("Open"), 0);
    ASSERT_EQ(Problems.size(), 1u);
    EXPECT_TRUE(Problems[0].contains(QString::fromLatin1(c.Name))) << Problems[0].toStdString();
    EXPECT_TRUE(Problems[0].contains(QLatin1String(c.Reason))) << Problems[0].toStdString();
    EXPECT_FALSE(Playing());
    Gui.Blocking([&] { Player.reset(); });
  }
}

// SDL reads SDL_AUDIODRIVER when its audio subsystem starts, so the unknown name is set before the
// player is made. The dummy driver is put back ahead of the ASSERT, which could leave the test
// early.
TEST_F(PlayerTest, NoUsableSoundDeviceEndsAtOnceWithSdlsReason) {
  ::setenv("SDL_AUDIODRIVER", "nosuch", 1);
  Make(kMkv, 0, false);
  PlayToEnd();
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(Problems.size(), 1u);
  EXPECT_TRUE(Problems[0].contains(QLatin1String("Audio target 'nosuch' not available"))) << Problems[0].toStdString();
}

TEST_F(PlayerTest, PlayWhilePlayingIsIgnoredAndStopEndsABlockedPlayer) {
  AutoPlay = false;
  Make(kMkv, 0);
  Play();
  ASSERT_TRUE(Dev->WaitForQueued(4));  // the ring is full: the player waits for the device
  Play();
  EXPECT_EQ(Starts, 1);
  EXPECT_TRUE(Playing());
  // Calls recorded up to here are cut off, leaving what follows Stop: Reset first, which gives the
  // queued buffers back, then no further Write, and Close last.
  const std::size_t before = Dev->Calls().size();
  Gui.Blocking([&] { Player->Stop(); });
  ASSERT_TRUE(WaitForStops(1));
  EXPECT_FALSE(Playing());
  const auto calls = Dev->Calls();
  const std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "Reset");
  // rfind with position 0 tests for a prefix, since the record adds the byte count, as in "Write
  // 16384".
  for (const auto& c : after) EXPECT_NE(c.rfind("Write", 0), 0u) << c;
  EXPECT_EQ(after.back(), "Close");
  EXPECT_EQ(Dev->Count("Open"), 1);
  EXPECT_FALSE(Dev->IsOpen());
}

TEST_F(PlayerTest, PlayAfterTheEndPlaysTheTrackAgain) {
  Make(kMkv, 0);
  PlayToEnd();
  const auto first = Dev->Written();
  ASSERT_EQ(first.size(), ReferencePcm(kMkv, "-map 0:a:0").size());
  // The record is emptied so that the second run is compared alone. Equal bytes mean that Play
  // went back to the start of the track.
  Dev->ClearRecord();
  PlayToEnd();
  EXPECT_EQ(Dev->Written(), first);
  EXPECT_EQ(Starts, 2);
}

TEST_F(PlayerTest, DestructionWhilePlayingReturnsWithoutOnStop) {
  AutoPlay = false;
  Make(kMkv, 0);
  Play();
  ASSERT_TRUE(Dev->WaitForQueued(4));
  Gui.Blocking([&] { Player.reset(); });
  Gui.Blocking([] {});  // a DoStop the thread posted has run by now
  std::lock_guard lk(FLock);
  EXPECT_EQ(Stops, 0);
}

// ---------------------------------------------------------------------------
// Through SDL's disk driver: what the device played against the source.

TEST_F(PlayerTest, PlayedSamplesEqualTheSource) {
  struct Case {
    int Track;
    int Tolerance;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}}) {  // PCM byte for byte; AAC within 1 LSB
    SCOPED_TRACE(c.Track);
    testsupport::TempDir dir;
    preview_test::TDiskAudio disk(dir);
    Make(kMkv, c.Track, false);
    PlayToEnd();
    // The device may put silence around the sound, so both sides lose their silent ends before
    // they are compared sample by sample.
    const auto played = preview_test::TrimSilentFrames(disk.Samples(), 2);
    const auto source = preview_test::TrimSilentFrames(
        preview_test::ToSamples(ReferencePcm(kMkv, "-map 0:a:" + std::to_string(c.Track))), 2);
    ASSERT_EQ(played.size(), source.size());
    int worst = 0;
    // The difference is taken in int, so even 32767 against -32768 gives 65535 and doesn't wrap.
    for (std::size_t i = 0; i < played.size(); ++i) worst = std::max(worst, std::abs(played[i] - source[i]));
    EXPECT_LE(worst, c.Tolerance);
    EXPECT_TRUE(Problems.empty());
    Gui.Blocking([&] { Player.reset(); });
  }
}

// The SDL device, telling the test how many buffers were queued.
class TWatchedDevice : public IWaveOutDevice {
public:
  std::expected<void, QString> Open(const TWaveFormat& F, TWaveDoneEvent D) override { return FReal->Open(F, D); }
  bool Prepare(TWaveHeader& H) override { return FReal->Prepare(H); }
  bool Unprepare(TWaveHeader& H) override { return FReal->Unprepare(H); }
  bool Write(TWaveHeader& H) override {
    const bool ok = FReal->Write(H);
    std::lock_guard lk(FLock);
    // Counted after the real Write has returned, so whoever sees N here knows that N buffers were
    // handed on.
    ++FWrites;
    FChanged.notify_all();
    return ok;
  }
  void Reset() override { FReal->Reset(); }
  bool Close() override { return FReal->Close(); }
  bool WaitForWrites(int N) {
    std::unique_lock lk(FLock);
    return FChanged.wait_for(lk, 30s, [&] { return FWrites >= N; });
  }

private:
  std::unique_ptr<IWaveOutDevice> FReal = CreateWaveOutDevice();
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWrites = 0;
};

TEST_F(PlayerTest, StopHalfWayLeavesAPrefixOfTheTrack) {
  testsupport::TempDir dir;
  preview_test::TDiskAudio disk(dir);
  TFileCluster files;
  files.AddFile(QString::fromStdString(Fixture(kMkv).string()), -1);
  TWatchedDevice* watched = nullptr;
  // Make offers only the fake or the plain SDL device, so the player is built by hand, with just
  // the OnStop that WaitForStops needs.
  Gui.Blocking([&] {
    Player = std::make_unique<TAVAudioStreamPlayer>(files, 0, Gui, [&] {
      auto d = std::make_unique<TWatchedDevice>();
      watched = d.get();
      return d;
    });
    Player->OnStop = [this](const void*) {
      std::lock_guard lk(FLock);
      ++Stops;
      FChanged.notify_all();
    };
  });
  Play();
  // The fifth buffer goes out once SDL has taken the first: some sound is out.
  ASSERT_TRUE(watched->WaitForWrites(5));
  Gui.Blocking([&] { Player->Stop(); });
  ASSERT_TRUE(WaitForStops(1));
  const auto played = preview_test::TrimSilentFrames(disk.Samples(), 2);
  const auto source = preview_test::TrimSilentFrames(preview_test::ToSamples(ReferencePcm(kMkv, "-map 0:a:0")), 2);
  ASSERT_FALSE(played.empty());
  // This also guards the std::equal below, which reads as many samples from source as played has.
  ASSERT_LT(played.size(), source.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), source.begin()));
}

}  // namespace
