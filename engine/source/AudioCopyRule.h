#pragma once
// Whether a source audio stream reaches the DVD as it is or is encoded to AC-3,
// and what bit rate it then takes on the disc. The audio output path and the
// title set's bit-rate and size figures both ask this one rule, so the budget is
// always made for the audio that is really written.

#include "source/AudioFrameHeaders.h"

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

enum class TAudioOutputMode : std::uint8_t {
  Copy,      // the packets go to the disc unchanged (AC-3, DTS core)
  EncodeAc3  // decoded and encoded to AC-3 at 48 kHz
};

// What the rule looks at of a source stream.
struct TAudioStreamFacts {
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int SampleRate = 0;
  int Channels = 0;
  std::int64_t BitRate = 0;  // bit/s, 0 when the container does not say
  // FF_PROFILE_* of a DTS stream (FF_PROFILE_UNKNOWN when not known).
  int Profile = -99;
  // DTS: the core header of the stream's first packet (FrameSize 0 when not
  // known).
  TDtsCoreHeader DtsCore;
};

// DVD-Video limits of copied audio.
inline constexpr int kDvdAudioSampleRate = 48000;
inline constexpr std::int64_t kMaxCopiedAc3Bitrate = 448000;
// The AC-3 rates the encoder is given: 448 kbit/s above two channels, else 192.
inline constexpr std::int64_t kEncodedAc3BitrateMulti = 448000;
inline constexpr std::int64_t kEncodedAc3BitrateStereo = 192000;
// A DTS core whose rate the container does not give is budgeted at the larger
// of the two DVD rates.
inline constexpr std::int64_t kDtsCoreBitrateUnknown = 1509750;

// AC-3 is copied only at 48 kHz with a known rate of at most 448 kbit/s; DTS only
// at 48 kHz, as a plain core (an extension beyond the core, or an unknown
// profile that may hide one, is not a DVD stream) and with a core header of a
// DVD frame size (1006 or 2013 bytes of 512 samples; a stream whose header was
// not read is not copied). Everything else is encoded.
TAudioOutputMode ChooseAudioOutput(const TAudioStreamFacts& Facts);

// Bit/s of the stream as it is written: its own rate when copied, the encoder's
// rate otherwise.
std::int64_t AudioOutputBitrate(const TAudioStreamFacts& Facts);
