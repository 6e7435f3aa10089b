#pragma once
// The transcode of one title set, behind the engine's transcoder seam: the
// output opened over the engine's OutputCluster through dvd_mux, then every
// stream of the title set paired with one output stream and copied (AC-3 and DTS
// a DVD carries), encoded (video to MPEG-2, other audio to AC-3) or dropped, and
// the title set's packets read in time order, their time stamps repaired across
// jumps and resets, decoded and handed to the video and audio output paths or
// straight to the multiplexer, until the sources are read or the run is aborted.
// Decoders are drained at the end of each file, so no last picture or sound is
// lost. Conversion thread only.

#include "source/AudioFrameHeaders.h"
#include "transcode/AudioOutputPath.h"
#include "transcode/HeaderSyncedFifo.h"
#include "IConversionSeams.h"
#include "source/ITranscodeSource.h"
#include "transcode/VideoOutputPath.h"

#include <functional>
#include <memory>
#include <vector>

class TBufferedByteSink;
class TFileClusterRWStream;
class TOutputContext;
struct TDvdMuxParameters;

// Threads of the MPEG-2 encoder. bench_transcode (60 s of 1280x720 H.264 to PAL,
// decoders on automatic threads, on a shared 15-core machine) ran at 300-375
// frames/s with one encoder thread and at 205-325 frames/s with 2, 4 or 8 slice
// threads, slower in every paired run: the decoder's threads already keep the
// cores busy, and slice threads only add their hand-overs. One thread also makes
// the same stream on every machine.
inline constexpr int kMpeg2EncoderThreads = 1;

// Return codes of a title set's transcode besides 0 and the set-up codes.
inline constexpr int kTranscodeWriteFailed = -15;

// The time-stamp repair of one stream: where its next packet is expected, and
// the jumps it has seen. Times in µs.
struct TStreamTimeRepair {
  std::int64_t NextDts = AV_NOPTS_VALUE;
  int GapCount = 0;
  std::int64_t LastGap = 0;
};
// The run's side of it: jumps are numbered across the streams, and a stream that
// meets a jump another stream met first shifts by that stream's gap.
struct TDiscontinuities {
  int Count = 0;
  std::int64_t FirstGap = 0;
};
// A jump is a step in the DTS of more than this either way; a step back is one
// from BackwardStepUs on: beyond two packets (the repair takes up the jitter of
// one) and at least kMinBackwardStepUs.
inline constexpr std::int64_t kDiscontinuityUs = 15 * std::int64_t{AV_TIME_BASE};
inline constexpr std::int64_t kMinBackwardStepUs = 60000;
std::int64_t BackwardStepUs(std::int64_t Duration);
// Steps of two streams that differ by no more than this are one discontinuity.
inline constexpr std::int64_t kSameDiscontinuityUs = std::int64_t{AV_TIME_BASE};

// Applies the repair to a packet of Dts and Duration (µs). Returns the gap to take
// out of the stream's times (0 when none), and fills Warning when a jump was seen.
std::int64_t RepairTimestamps(TStreamTimeRepair& Stream, TDiscontinuities& Run, int StreamNumber, std::int64_t Dts,
                              std::int64_t Duration, QString& Warning);

// The status line's figures: pictures handed to the encoder per second, and
// that against the encoder's own rate (1 is real time). With soft pulldown the
// encoder takes the film's pictures at their rate; the fields the player adds
// are no work and do not count.
struct TEncodingSpeed {
  double Fps = 0;
  double Factor = 0;
};
TEncodingSpeed EncodingSpeed(std::int64_t Pictures, std::int64_t ElapsedMs, double PictureTime);

// One output stream of the title set, paired with the title-set stream of the
// same index.
struct TAVOutputStream {
  int Index = 0;
  // Whose output this stream's pictures and sound go to: itself, or for a
  // later file of a chain the first stream of the chain.
  TAVOutputStream* Head = this;
  TTranscodeStreamInfo Source;
  bool Discarded = false;
  bool Copy = false;
  bool Encode = false;

  TAvCodecContextPtr Decoder;
  std::unique_ptr<TVideoOutput> Video;
  std::unique_ptr<TAudioOutput> Audio;
  // Copied DTS: cut into frames of the size the first core header gives; a
  // size no DVD takes fails the title.
  std::unique_ptr<THeaderSyncedFifo> DtsFifo;
  bool DtsRefused = false;

  TStreamTimeRepair Repair;
  // Time added to the stream's own times: its delay, less the jumps (µs).
  std::int64_t SyncOffset = 0;
  // Video: where the last decoded picture ended (µs); copies: the next time.
  std::int64_t LastEnd = AV_NOPTS_VALUE;
  std::int64_t CopyClock = 0;  // DTS copies, 90 kHz
  int FramesOut = 0;           // copied frames
};

class TTitleSetTranscoder : public ITitleSetTranscoder {
public:
  TTitleSetTranscoder();
  ~TTitleSetTranscoder() override;

  bool OpenOutput(AvConverter& Engine, ITitleSet& TitleSet, int Index) override;
  int TranscodeTitleSet(AvConverter& Engine, ITitleSet& TitleSet, int Index) override;

  // Threads of the MPEG-2 encoder (1 gives output that is the same on every
  // machine).
  int EncoderThreads = kMpeg2EncoderThreads;
  // Changes the multiplexer's parameters before they are set (tests put their
  // VOBU sink here).
  std::function<void(TDvdMuxParameters&)> ConfigureMux;

  // The streams of the last title set, kept after its transcode for inspection.
  const std::vector<std::unique_ptr<TAVOutputStream>>& Streams() const { return FStreams; }

private:
  int Setup(AvConverter& Engine);
  int Transcode(AvConverter& Engine);
  bool OutputPacket(AvConverter& Engine, TAVOutputStream& S, AVPacket& Packet);
  bool Drain(AvConverter& Engine, TAVOutputStream& S);
  bool ReceiveFrames(AvConverter& Engine, TAVOutputStream& S);
  bool CopyPacket(AvConverter& Engine, TAVOutputStream& S, AVPacket& Packet);
  int WritePacket(const TMuxPacket& Packet);
  bool WriteSubtitlesUpTo(std::int64_t Pts, std::uint16_t CellId, std::uint8_t ChapterNo);
  TAvPacketPtr FSubtitlePacket;
  void CloseStreams(AvConverter& Engine);
  void CloseOutput();

  ITranscodeSource* FSource = nullptr;
  std::unique_ptr<ITranscodeSource> FOwnedSource;
  bool FIsPal = true;
  std::unique_ptr<TFileClusterRWStream> FWrite;
  std::unique_ptr<TBufferedByteSink> FSink;
  std::unique_ptr<TOutputContext> FContext;
  std::vector<std::unique_ptr<TAVOutputStream>> FStreams;
  TDiscontinuities FDiscontinuities;
  TAvFramePtr FFrame;
  QString FWriteError;
  int FTitleNumber = 1;  // 1-based, for messages
};
