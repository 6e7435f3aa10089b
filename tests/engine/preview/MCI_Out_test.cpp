/*
 * Checks TMCI_Out, which collects written bytes in a ring of buffers and hands each full one to a
 * wave-out device, along with the helpers that build the wave format and speaker mask. Most ring
 * tests use a TFakeWaveOut that plays a buffer only when told to, so blocking, cancelling,
 * resetting and closing can be stepped through. A call to Write that may block runs in a second
 * thread while the test thread acts as the device. The last tests send known patterns through
 * SDL's disk driver and look for every sample in its channel's place.
 */
#include "preview/MCI_Out.h"

#include "DiskAudio.h"
#include "TestSupport.h"
#include "waveout/FakeWaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// For six channels a frame is 6 * 16 / 8 = 12 bytes, and 48000 * 12 gives 576000 bytes a second.
// The extra size, valid bits, speaker mask and sub-format are filled in only above two channels;
// for mono and stereo they stay zero or unset, even though a mask is passed in.
TEST(MakeWaveFormat, PlainPcmUpToTwoChannelsExtensibleAbove) {
  struct Case {
    int Channels;
    std::uint16_t Tag, BlockAlign;
    std::uint32_t BytesPerSec;
    std::uint16_t Extra, ValidBits;
    std::uint32_t Mask;
  };
  for (const Case& c : {Case{1, WAVE_FORMAT_PCM, 2, 96000, 0, 0, 0}, Case{2, WAVE_FORMAT_PCM, 4, 192000, 0, 0, 0},
                        Case{6, WAVE_FORMAT_EXTENSIBLE, 12, 576000, 22, 16, 0x63F}}) {
    SCOPED_TRACE(c.Channels);
    const TWaveFormat f = MakeWaveFormat(48000, c.Channels, 16, 0x1377);
    EXPECT_EQ(f.FormatTag, c.Tag);
    EXPECT_EQ(f.Channels, c.Channels);
    EXPECT_EQ(f.SamplesPerSec, 48000u);
    EXPECT_EQ(f.BitsPerSample, 16);
    EXPECT_EQ(f.BlockAlign, c.BlockAlign);
    EXPECT_EQ(f.AvgBytesPerSec, c.BytesPerSec);
    EXPECT_EQ(f.ExtraSize, c.Extra);
    EXPECT_EQ(f.ValidBitsPerSample, c.ValidBits);
    EXPECT_EQ(f.ChannelMask, c.Mask);
    EXPECT_EQ(f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM, c.Channels > 2);
  }
}

TEST(SpeakerMaskFromChannelMask, EachBitAndThePlayersMask) {
  // The row for 0x1377 is the OR of the single-bit rows: 0x1, 0x2, 0x4 and 0x1000 give 0xF, 0x20
  // and 0x40 give 0x30, 0x100 and 0x200 give 0x600, together 0x63F. Its bit 0x10 adds nothing new.
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0x2, 0x1},     {0x4, 0x2},     {0x1, 0x4},       {0x1000, 0x8}, {0x20, 0x10},
      {0x40, 0x20},   {0x100, 0x200}, {0x200, 0x400},   {0x1377, 0x63F},
      {0x8, 0},       {0x80, 0},      {0xFFFFE888, 0},  // bits without a speaker
  };
  for (const auto& [in, out] : table) EXPECT_EQ(SpeakerMaskFromChannelMask(in), out) << std::hex << in;
}

// A ring of 4 buffers of 4096 stereo 16-bit samples over the fake device.
class MCIOutFake : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = std::make_unique<TFakeWaveOut>();
    Dev = d.get();
    Out = std::make_unique<TMCI_Out>(std::move(d));
    ASSERT_TRUE(Out->Open(48000, 2, 16, 4096, 4, 0x1377)) << Out->LastError().toStdString();
  }
  // Out owns the device, so Dev must be used before Out goes. Closing waits for queued buffers to
  // play, and several tests leave some queued.
  void TearDown() override {
    Dev->SetAutoPlay(true);
    Out.reset();
  }
  TFakeWaveOut* Dev = nullptr;
  std::unique_ptr<TMCI_Out> Out;
  // 100,000 bytes are six full buffers of 16,384 and a rest of 1,696.
  std::vector<std::uint8_t> Data = std::vector<std::uint8_t>(100000, 7);
};

TEST_F(MCIOutFake, WriterWaitsForTheDeviceAndKeepsTheRest) {
  // 4096 samples of two channels at two bytes each.
  EXPECT_EQ(Out->BufferSize(), 16384);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    Out->Write(Data.data(), static_cast<int>(Data.size()));
    done = true;
  });
  ASSERT_TRUE(Dev->WaitForQueued(4));
  // The fifth buffer waits for a free one: nothing more is queued meanwhile.
  EXPECT_EQ(Dev->Writes(), 4);
  EXPECT_FALSE(done);
  // Each buffer played frees one for the writer: the fifth, the sixth, and
  // the seventh, which keeps the last 1,696 bytes.
  for (int played = 1; played <= 3; ++played) {
    ASSERT_TRUE(Dev->PlayNext());
    if (played < 3) ASSERT_TRUE(Dev->WaitForWrites(4 + played));
  }
  writer.join();
  EXPECT_EQ(Dev->Writes(), 6);
  // Six buffers written less three played; the fourth of the ring is the one being filled.
  EXPECT_EQ(Dev->Queued(), 3);
  EXPECT_EQ(Out->Fill(), 1696);
  EXPECT_EQ(Dev->Count("Write 16384"), 6);

  // Flush sends the partly filled buffer with its true length and no padding, so the device's
  // total equals the input.
  Out->Flush();
  EXPECT_EQ(Dev->Count("Write 1696"), 1);
  EXPECT_EQ(Out->Fill(), 0);
  EXPECT_EQ(Dev->Written().size(), Data.size());
}

TEST_F(MCIOutFake, CloseReturnsOnceTheLastBufferHasPlayed) {
  // 16,384 bytes fill the first buffer, and Flush queues the other 3,616 as a second one.
  Out->Write(Data.data(), 20000);
  Out->Flush();
  ASSERT_EQ(Dev->Queued(), 2);
  std::thread device([&] {
    Dev->PlayNext();
    Dev->PlayNext();
  });
  EXPECT_TRUE(Out->Close());
  device.join();
  // Had Close not waited, it would have reset the device with buffers queued.
  const auto calls = Dev->Calls();
  // Counting from rend gives the last Play's index plus one, while reset is a plain index, hence
  // the + 1 below. With Play at 5 and Reset at 6, the check is 6 < 7.
  const auto lastPlay = calls.rend() - std::find(calls.rbegin(), calls.rend(), std::string("Play"));
  const auto reset = std::find(calls.begin(), calls.end(), std::string("Reset")) - calls.begin();
  EXPECT_EQ(Dev->Count("Play"), 2);
  EXPECT_LT(lastPlay, reset + 1);
  EXPECT_EQ(calls.back(), "Close");
  EXPECT_FALSE(Dev->IsOpen());
}

TEST_F(MCIOutFake, CloseGivesUpOnADeviceThatNeverPlays) {
  // Close waits at most this long for queued buffers. After that it returns false, but still
  // resets and closes the device.
  Out->CloseGrace = 30ms;
  Out->Write(Data.data(), 16384);
  ASSERT_EQ(Dev->Queued(), 1);
  EXPECT_FALSE(Out->Close());
  EXPECT_EQ(Dev->Count("Reset"), 1);
  EXPECT_EQ(Dev->Calls().back(), "Close");
  EXPECT_FALSE(Dev->IsOpen());
  EXPECT_FALSE(Out->IsOpen());
}

TEST_F(MCIOutFake, ResetReturnsEveryBufferAndEmptiesTheCurrentOne) {
  // That is 65,436 bytes: three buffers take 49,152 and the remaining 16,284 stay in the current
  // one.
  Out->Write(Data.data(), 4 * 16384 - 100);  // three queued, one partly filled
  ASSERT_EQ(Dev->Queued(), 3);
  ASSERT_GT(Out->Fill(), 0);
  Out->Reset();
  EXPECT_EQ(Dev->Count("Play"), 0);
  EXPECT_EQ(Dev->Queued(), 0);
  EXPECT_EQ(Out->Fill(), 0);
  // All four buffers are free again: a whole ring's worth goes out without
  // waiting (the writer is cancelled only if it hangs, failing the test).
  Dev->ClearRecord();
  std::thread writer([&] { Out->Write(Data.data(), 4 * 16384); });
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that hasn't been joined,
  // which ends the whole program.
  EXPECT_TRUE(Dev->WaitForWrites(4, 5s));
  Out->Cancel();
  writer.join();
  EXPECT_EQ(Dev->Writes(), 4);
  EXPECT_EQ(Out->Fill(), 0);
  EXPECT_EQ(Dev->Written(), std::vector<std::uint8_t>(Data.begin(), Data.begin() + 4 * 16384));
}

TEST_F(MCIOutFake, CancelReleasesAWriterOnAFullRing) {
  std::thread writer([&] { Out->Write(Data.data(), static_cast<int>(Data.size())); });
  ASSERT_TRUE(Dev->WaitForQueued(4));
  Out->Cancel();
  writer.join();
  // The cancelled Write returns without queueing the rest of its data.
  EXPECT_EQ(Dev->Writes(), 4);
  // Reset clears the cancel; the ring works as before.
  Out->Reset();
  Out->Write(Data.data(), 16384);
  // The record wasn't cleared, so this is the four earlier writes plus one.
  EXPECT_EQ(Dev->Writes(), 5);
}

TEST(MCIOut, OpenRefusesWhatNoDeviceCanPlay) {
  struct Case {
    int Channels, Bits, Buffers;
    const char* Field;
  };
  // Bad arguments are refused before the device is asked to open, and LastError names the
  // offending field.
  for (const Case& c : {Case{2, 16, 0, "buffer count"}, Case{2, 16, 17, "buffer count"},
                        Case{2, 24, 4, "BitsPerSample"}, Case{2, 64, 4, "BitsPerSample"},
                        Case{9, 16, 4, "Channels"}, Case{0, 16, 4, "Channels"}}) {
    auto d = std::make_unique<TFakeWaveOut>();
    TFakeWaveOut* dev = d.get();
    TMCI_Out out(std::move(d));
    EXPECT_FALSE(out.Open(48000, c.Channels, c.Bits, 4096, c.Buffers, 0x1377));
    EXPECT_TRUE(out.LastError().contains(QLatin1String(c.Field))) << out.LastError().toStdString();
    EXPECT_EQ(dev->Count("Open"), 0);
  }
  auto d = std::make_unique<TFakeWaveOut>();
  TFakeWaveOut* dev = d.get();
  // Here the arguments are good and the device itself refuses, so its own text must come through
  // unchanged.
  dev->RefuseOpen(QStringLiteral("device gone"));
  TMCI_Out out(std::move(d));
  EXPECT_FALSE(out.Open(48000, 2, 16, 4096, 4, 0x1377));
  EXPECT_EQ(out.LastError(), QStringLiteral("device gone"));
  EXPECT_FALSE(out.Open(48000, 2, 16, 0, 4, 0x1377));
  // Not open: writing does nothing and never waits.
  std::vector<std::uint8_t> data(100000);
  out.Write(data.data(), static_cast<int>(data.size()));
  out.Flush();
  EXPECT_EQ(dev->Count("Write"), 0);
  EXPECT_TRUE(out.Close());
}

// ---------------------------------------------------------------------------
// The SDL backend, through SDL's disk driver.

// Frames of Channels channels where channel c of frame i holds (c + 1) * 1000 + i
// modulo a range that never gives 0.
std::vector<std::int16_t> Pattern(int Frames, int Channels) {
  // Channel 0 runs from 4001 to 7000, channel 1 from 8001 to 11000, and channel 5 ends at 27000.
  // The ranges don't overlap, so a value tells its channel, and without zeros the trimming removes
  // only silence the device added.
  std::vector<std::int16_t> s;
  for (int i = 0; i < Frames; ++i)
    for (int c = 0; c < Channels; ++c) s.push_back(static_cast<std::int16_t>((c + 1) * 4000 + i % 3000 + 1));
  return s;
}

std::vector<std::int16_t> PlayThroughDisk(const std::vector<std::int16_t>& Samples, int Channels,
                                          std::uint32_t Mask) {
  testsupport::TempDir dir;
  // The disk driver has to be chosen before Open, and the file is read only after Close has waited
  // for the last buffer to play.
  preview_test::TDiskAudio disk(dir);
  TMCI_Out out;
  EXPECT_TRUE(out.Open(48000, Channels, 16, 4096, 4, Mask)) << out.LastError().toStdString();
  out.Write(Samples.data(), static_cast<int>(Samples.size() * 2));
  out.Flush();
  EXPECT_TRUE(out.Close());
  return disk.Samples();
}

TEST(SdlWaveOut, StereoPatternComesOutWholeAndInOrder) {
  // 12,000 frames make two full buffers of 4,096 and a flushed one of 3,808, so both kinds are
  // covered.
  const auto pattern = Pattern(12000, 2);
  const auto played = PlayThroughDisk(pattern, 2, 0x1377);
  EXPECT_EQ(played.size() % 2, 0u);
  EXPECT_EQ(preview_test::TrimSilentFrames(played, 2), pattern);
}

TEST(SdlWaveOut, ChannelsGoToTheirSpeakersPlaces) {
  struct Case {
    int Channels;
    std::uint32_t Mask;
    int OutChannels;
    std::vector<int> Places;
  };
  // Places gives the output channel for each input channel. The five-channel case skips place 3,
  // and three channels still open a six-channel output.
  for (const Case& c : {Case{6, 0x1377, 6, {0, 1, 2, 3, 4, 5}}, Case{3, 0x1377, 6, {0, 1, 2}},
                        Case{5, 0x307, 6, {0, 1, 2, 4, 5}},  // FL FR FC SL SR: sides in the 5.1 back places
                        Case{1, 0x1377, 1, {0}}}) {
    SCOPED_TRACE(c.Channels);
    const int frames = 4800;
    const auto pattern = Pattern(frames, c.Channels);
    const auto played = preview_test::TrimSilentFrames(PlayThroughDisk(pattern, c.Channels, c.Mask), c.OutChannels);
    ASSERT_EQ(played.size(), static_cast<std::size_t>(frames * c.OutChannels));
    // Output places that no input channel feeds must hold silence, so the expected samples start
    // at zero.
    std::vector<std::int16_t> expected(played.size(), 0);
    // With five channels, input channel 3 of frame 1 is pattern[8], which is 16002, and must turn
    // up at 1 * 6 + 4 = 10.
    for (int f = 0; f < frames; ++f)
      for (int ch = 0; ch < c.Channels; ++ch)
        expected[static_cast<std::size_t>(f * c.OutChannels + c.Places[static_cast<std::size_t>(ch)])] =
            pattern[static_cast<std::size_t>(f * c.Channels + ch)];
    EXPECT_EQ(played, expected);
  }
}

}  // namespace
