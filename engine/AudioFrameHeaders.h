#pragma once
// Whether a source audio stream goes onto the disc as it is or is encoded to
// AC-3. A DVD player takes AC-3 only at 48 kHz and at most 448 kbit/s, and DTS
// only as a 48 kHz core in frames of 1006 or 2013 bytes; anything else is
// encoded. Every caller (the output opening, the transcode loop and the title
// set's budget figures) asks this one function, so they never disagree.

#include "FFmpegHeaders.h"

#include <QString>

#include <cstdint>
#include <span>

// What is known of the stream. FirstFrame, when the caller has one, holds the
// first bytes of a frame (a packet's payload); its header then decides over the
// stream's declared figures.
struct TAudioSourceInfo {
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int SampleRate = 0;
  std::int64_t BitRate = 0;  // bit/s, 0 when unknown
  int Channels = 0;
  int Profile = FF_PROFILE_UNKNOWN;
  std::span<const std::uint8_t> FirstFrame;
};

struct TAudioCopyDecision {
  bool Copy = false;
  // DTS only: the bytes of one frame (1006 or 2013) the copy is cut into.
  int DtsFrameSize = 0;
  // Why a stream of a copyable kind is encoded after all (empty when copied or
  // when the kind is never copied).
  QString Reason;
};

TAudioCopyDecision DecideAudioCopy(const TAudioSourceInfo& Source);

// Bit/s of the stream as the disc will carry it: a copy keeps its own rate, an
// AC-3 encode takes 448,000 for more than two channels and 192,000 otherwise.
std::int64_t AudioOutputBitrate(const TAudioSourceInfo& Source);
// The bit rate the AC-3 encoder is given for a source of Channels channels.
std::int64_t Ac3EncodeBitrate(int Channels);

// The figures of a DTS core frame header (sync word 7F FE 80 01).
struct TDtsCoreHeader {
  int FrameSize = 0;   // bytes, FSIZE + 1
  int SampleRate = 0;  // Hz, 0 for a code the format does not define
  int Samples = 0;     // per frame
};
// False when Data does not begin with a whole core header.
bool ParseDtsCoreHeader(std::span<const std::uint8_t> Data, TDtsCoreHeader& Header);

// The figures of an AC-3 frame header (sync word 0B 77).
struct TAc3Header {
  int SampleRate = 0;        // Hz, 0 for the reserved code
  std::int64_t BitRate = 0;  // bit/s, 0 for a code the format does not define
};
bool ParseAc3Header(std::span<const std::uint8_t> Data, TAc3Header& Header);
