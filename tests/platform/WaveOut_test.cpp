/*
 * Checks the SDL wave output from outside: which formats CheckPcmFormat and TSdlWaveOut::Open
 * refuse and with what text, and what opening a device does to the process. Pcm and Extensible
 * build valid formats, which the tables then spoil in one field per case. The tests rely on
 * SDL_AUDIODRIVER being "dummy" in the environment, and the one that changes it puts it back.
 */
#include "waveout/SdlWaveOut.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// BlockAlign and AvgBytesPerSec are derived so that they agree: 2 channels of 16 bits give 4 bytes
// a frame and 192000 bytes a second at 48000.
TWaveFormat Pcm(int Channels, int Bits, int Rate = 48000) {
  TWaveFormat f;
  f.Channels = static_cast<std::uint16_t>(Channels);
  f.BitsPerSample = static_cast<std::uint16_t>(Bits);
  f.SamplesPerSec = static_cast<std::uint32_t>(Rate);
  f.BlockAlign = static_cast<std::uint16_t>(Channels * Bits / 8);
  f.AvgBytesPerSec = f.BlockAlign * f.SamplesPerSec;
  return f;
}

TWaveFormat Extensible(int Channels, std::uint32_t Mask) {
  TWaveFormat f = Pcm(Channels, 16);
  f.FormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The extension's size in bytes: valid bits 2, channel mask 4, sub-format GUID 16.
  f.ExtraSize = 22;
  f.ValidBitsPerSample = 16;
  f.ChannelMask = Mask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

TEST(WaveOut, TestsRunOnTheDummyDriver) {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  ASSERT_NE(driver, nullptr);
  EXPECT_STREQ(driver, "dummy");
}

TEST(WaveOut, CheckPcmFormatNamesTheRefusedField) {
  struct Case {
    TWaveFormat Format;
    const char* Refusal;  // null: accepted
  };
  TWaveFormat tag = Pcm(2, 16);
  tag.FormatTag = 3;  // float
  TWaveFormat sub = Extensible(6, 0x63F);
  sub.SubFormat.Data1 = 3;
  TWaveFormat valid = Extensible(6, 0x63F);
  valid.ValidBitsPerSample = 12;
  TWaveFormat align = Pcm(2, 16);
  align.BlockAlign = 3;
  const Case cases[] = {
      {Pcm(1, 8), nullptr},
      {Pcm(2, 16), nullptr},
      {Pcm(8, 32), nullptr},
      {Extensible(6, 0x63F), nullptr},
      {tag, "FormatTag = $3"},
      {sub, "SubFormat = $3"},
      {Pcm(2, 24), "BitsPerSample = 24"},
      {valid, "ValidBitsPerSample = 12"},
      {Pcm(9, 16), "Channels = 9"},
      {Pcm(2, 16, 0), "SamplesPerSec = 0"},
      {align, "BlockAlign = 3"},
  };
  for (const Case& c : cases) {
    const auto r = CheckPcmFormat(c.Format);
    if (!c.Refusal) {
      EXPECT_TRUE(r.has_value()) << r.error().toStdString();
    } else {
      ASSERT_FALSE(r.has_value()) << c.Refusal;
      EXPECT_TRUE(r.error().contains(QLatin1String(c.Refusal))) << r.error().toStdString();
    }
  }
}

TEST(SdlWaveOut, RefusesSpeakersWithoutAPlace) {
  struct Case {
    TWaveFormat Format;
    const char* Refusal;
  };
  // The mask $7 names three speakers for four channels, hence the last refusal.
  const Case cases[] = {
      {Extensible(3, 0x43), "speaker $40"},          // front left of centre
      {Extensible(6, 0x21F), "speaker $200"},  // FL FR FC LFE BL SL: BL and SL share a place
      {Extensible(4, 0x7), "fewer speakers"},
  };
  for (const Case& c : cases) {
    TSdlWaveOut dev;
    const auto r = dev.Open(c.Format, {});
    ASSERT_FALSE(r.has_value()) << c.Refusal;
    EXPECT_TRUE(r.error().contains(QLatin1String(c.Refusal))) << r.error().toStdString();
  }
}

TEST(SdlWaveOut, UnknownDriverFailsWithSdlsReason) {
  ::setenv("SDL_AUDIODRIVER", "nosuch", 1);
  TSdlWaveOut dev;
  const auto r = dev.Open(Pcm(2, 16), {});
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The driver name is restored before this line because a failing ASSERT leaves the test at once,
  // and later tests would inherit "nosuch".
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), QStringLiteral("Audio target 'nosuch' not available"));
  EXPECT_TRUE(dev.Close());
}

bool DefaultDisposition(int Signal) {
  // With a null new action, sigaction only reads the current one.
  struct sigaction now {};
  sigaction(Signal, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

TEST(SdlWaveOut, OpenDeviceLeavesSigtermAndSigintAlone) {
  // Without default handling beforehand, the same check after Open would prove nothing.
  ASSERT_TRUE(DefaultDisposition(SIGTERM));
  ASSERT_TRUE(DefaultDisposition(SIGINT));
  TSdlWaveOut dev;
  ASSERT_TRUE(dev.Open(Pcm(2, 16), {}).has_value());
  EXPECT_TRUE(DefaultDisposition(SIGTERM));
  EXPECT_TRUE(DefaultDisposition(SIGINT));
  EXPECT_TRUE(dev.Close());
}

}  // namespace
