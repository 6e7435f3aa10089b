#pragma once
// The audio output path of one encoded audio stream: decoded samples are
// converted to the AC-3 encoder's planar float at 48 kHz (sources with more than
// six channels are mixed down to 5.1), gathered into whole frames of 1536
// samples, encoded to AC-3 and stamped from our own sample clock before they go
// to the multiplexer. The encoder's own stamps are not used: it moves them 256
// samples back for its start-up padding.
//
// The clock counts the time of the samples the stream has put out, silence
// included. A decoded block that starts later than the clock stands behind a gap
// (the stream's delay at its start, or a hole in the source), which is filled
// with silence first; a block that starts before the output's zero is cut to it.
//
// A pipelined transcode runs the conversion and encoding on a thread of their
// own and the multiplexer's side (WriteEncoded: the packet's cell, chapter and
// the writer) on the conversion thread; the sink carries each packet across.

#include "codec/AvOwners.h"
#include "transcode/MuxPacketWriter.h"
#include "U_LogConsts.h"

#include <QString>

#include <cstdint>
#include <functional>

class TUserChapterList;
struct TRunStatistics;

struct TAudioOutputConfig {
  int StreamIndex = 0;
  std::uint8_t StreamId = 0x80;  // $80 + n
  std::uint16_t CellId = 1;
  TUserChapterList* Chapters = nullptr;  // not owned; may be null
  bool IsPal = true;
  // Channels of the source; the output takes as many, at most 6.
  int SourceChannels = 2;
  // A mono AAC source often carries its stereo as parametric side data that the
  // decoder turns into two channels: it is encoded as stereo.
  bool SourceIsAac = false;
  // Holes in the source's time stamps are filled with silence from this size on
  // (µs); 0 never fills them (codecs whose time stamps do not mark holes).
  std::int64_t GapThreshold = 24000;
};

// The channels the AC-3 output of a source of Channels channels carries.
int Ac3OutputChannels(int SourceChannels, bool SourceIsAac);

// Where the encoded frames go when they do not go straight to the multiplexer's
// side: the packet (to be moved from) with its stamps in 90 kHz ticks.
using TEncodedAudioSink = std::function<bool(AVPacket& Packet, std::int64_t Pts, std::int64_t Duration)>;

class TAudioOutput : public TLoggingObject {
public:
  static constexpr int OutputRate = 48000;
  static constexpr int FrameSamples = 1536;

  TAudioOutput() = default;
  ~TAudioOutput();
  TAudioOutput(const TAudioOutput&) = delete;
  TAudioOutput& operator=(const TAudioOutput&) = delete;

  // Opens the AC-3 encoder and the FIFO. False with ErrorText set.
  bool Open(const TAudioOutputConfig& Config, TMuxPacketWriter Writer, TRunStatistics* Statistics);

  // The next file of a chain: its frames carry its cell and chapters.
  void SetCell(std::uint16_t CellId, TUserChapterList* Chapters) {
    FConfig.CellId = CellId;
    FConfig.Chapters = Chapters;
  }

  // One decoded block whose first sample stands PositionUs into the output
  // (AV_NOPTS_VALUE when unknown: it follows on the clock).
  bool Write(const AVFrame* Samples, std::int64_t PositionUs);
  // Silence of Us microseconds before the next block (nothing for Us <= 0). It
  // is made in the format of the last decoded block, so it goes through the
  // resampler in order with the samples; before the first block it is kept and
  // written in front of it.
  bool WriteSilence(std::int64_t Us);
  // The end of the title set: what the resampler holds, the last part frame
  // filled up with silence, and whatever the encoder still holds.
  bool Finish();

  // Encoded frames go to the sink when one is set, else to WriteEncoded.
  void SetEncodedSink(TEncodedAudioSink Sink) { FSink = std::move(Sink); }
  // The multiplexer's side: hands an encoded frame to the writer with the
  // stream's cell and chapter. False with Error when the writer refused it.
  bool WriteEncoded(const AVPacket& Packet, std::int64_t Pts, std::int64_t Duration, QString& Error);

  const QString& ErrorText() const { return FError; }
  // The encoder now open, or null.
  const AVCodecContext* Encoder() const { return FEncoder.get(); }
  int Channels() const { return FChannels; }
  std::int64_t BitRate() const;
  // Time of the samples put out so far, silence included (µs).
  std::int64_t ClockUs() const;
  int FramesOut() const { return FFramesOut; }
  // The output clock: µs of samples encoded.
  std::int64_t OutputClockUs() const { return FOutputClockUs; }
  // Silence written so far (µs), and the number of holes filled.
  std::int64_t SilenceUs() const { return FSilenceUs; }
  int GapsFilled() const { return FGapsFilled; }
  // Resamplers made so far: one per change of the input's rate, format or layout.
  int ResamplerSetups() const { return FResamplerSetups; }

private:
  bool SetupResampler(const AVFrame* Like);
  bool Convert(const std::uint8_t* const* In, int Count);
  bool EnsureOut(int Samples);
  bool EncodeWholeFrames(bool Flushing);
  bool Encode(const AVFrame* Frame);
  bool Fail(const QString& Text);

  TAudioOutputConfig FConfig;
  TMuxPacketWriter FWriter;
  TEncodedAudioSink FSink;
  TRunStatistics* FStats = nullptr;
  QString FError;

  TAvCodecContextPtr FEncoder;
  TAvAudioFifoPtr FFifo;
  TSwrContextPtr FResampler;
  TAvFramePtr FFrame;  // one encoder frame
  TAvPacketPtr FPacket;
  int FChannels = 2;
  AVSampleFormat FOutFormat = AV_SAMPLE_FMT_FLTP;

  // The input the resampler was made for.
  int FInFormat = -1;
  int FInRate = 0;
  AVChannelLayout FInLayout{};
  // Converted samples on their way into the FIFO.
  std::uint8_t** FOut = nullptr;
  int FOutCapacity = 0;
  // Silence asked for before the first block.
  std::int64_t FPendingSilenceUs = 0;

  bool FStarted = false;
  // The clock, kept in samples at the input rate so that it does not drift: the
  // time up to the last change of rate, and the samples since.
  std::int64_t FClockBaseUs = 0;
  std::int64_t FClockSamples = 0;
  void AdvanceClock(std::int64_t Samples) { FClockSamples += Samples; }
  std::int64_t FOutputClockUs = 0;
  int FFramesOut = 0;
  std::int64_t FSilenceUs = 0;
  int FGapsFilled = 0;
  int FResamplerSetups = 0;
};
