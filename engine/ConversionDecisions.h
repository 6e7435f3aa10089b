#pragma once
// The choices the conversion run makes for each title set, as plain functions
// of their inputs: output standard, aspect, frame duplication, the encoder's
// frame rate and GOP length, soft pulldown, the bit-rate budget and the peak
// rate, and the encoder option set with what it gives the MPEG-2 encoder.

#include "U_dvd_auth_enum.h"

extern "C" {
#include <libavutil/rational.h>
struct AVCodecContext;
struct AVDictionary;
}

#include <QString>

#include <cstdint>

// DVD limits the choices keep to.
inline constexpr std::int64_t kMaxVideoPeakRate = 8500000;   // video peak within the 10.08 Mbit/s mux
inline constexpr std::int64_t kMinVideoPeakRate = 1000000;   // floor when the audio takes nearly all
inline constexpr std::int64_t kDefaultCapacity = 4509925376; // a single-layer DVD-R
inline constexpr int kDvdMuxRate = 10080000;
inline constexpr int kDvdPacketSize = 2048;
inline constexpr int kRcBufferSize = 1835008;                // 112 x 16 kbit, the MP@ML VBV buffer
inline constexpr int kMaxGopPal = 15;
inline constexpr int kMaxGopNtsc = 18;
inline constexpr int kLambdaPerQ = 118;

// The option set the engine keeps for its encoder; the run rewrites the
// per-title parts before each title set.
struct TEncoderOptions {
  QString OutputFormat;  // empty: none; "dvd_mux" once the DVD target is set
  bool VideoCodecMpeg2 = false;
  int FrameWidth = 0, FrameHeight = 0;
  float FrameAspect = 0;  // 4/3 or 16/9
  int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  int PadColorY = 16, PadColorCb = 128, PadColorCr = 128;
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  int FrameRate = 25, FrameRateBase = 1;
  std::int64_t VideoBitRate = 6000000, BitRateTolerance = 3000000;
  std::int64_t MaxRate = 9000000, MinRate = 0;
  int QMin = 1, LMin = 118, MbLMin = 118;
  int QMax = 31, LMax = 3658, MbLMax = 3658;
  int BFrames = 0;
  int AudioSampleRate = 44100;
  int MuxRate = 0, MuxPacketSize = 0;
  QString StandardName = QStringLiteral("ntsc");
  int ThreadCount = 1;
};

// The DVD target: dvd_mux, 720 x 576 (PAL) or 480, 2048-byte packets at
// 10,080,000 bit/s, two B-frames, 48 kHz audio, MPEG-2 video.
void SetDvdTarget(TEncoderOptions& Options, bool IsPal);
// Maximum rate := Rate, at most 8,500,000 and at least the 1,000,000 floor;
// minimum rate kept at or below it.
void SetMaxRate(TEncoderOptions& Options, std::int64_t Rate);
// Minimum rate := max(Rate, 0); maximum rate kept at or above it.
void SetMinRate(TEncoderOptions& Options, std::int64_t Rate);
// The minimum quantiser and its lambdas (118 per step).
void SetVideoQMin(TEncoderOptions& Options, int Q);

struct TStandardChoice {
  bool IsPal = false;
  bool ByUser = false;
};
// PAL when forced, or automatically for 24.1 < f < 27.485 or 48.2 < f < 54.97.
TStandardChoice ChooseStandard(e_video_standard Standard, double SourceFps);
QString StandardMessage(const TStandardChoice& Choice);

struct TAspectChoice {
  bool Wide = false;
  bool ByUser = false;
};
// 16:9 when forced, or automatically for a display aspect above 1.5.
TAspectChoice ChooseAspect(e_tv_screen Screen, double DisplayAspect);
QString AspectMessage(const TAspectChoice& Choice);

// A source too slow for pulldown has its pictures repeated instead: below 16.5
// fps for PAL, 19.5 for NTSC.
bool NeedsFrameDuplication(bool IsPal, double SourceFps);
// The rate pictures are duplicated to: 25/1 or 30000/1001.
AVRational DuplicationRate(bool IsPal);
// The DVD target rate: 25/1 or 30000/1001.
AVRational TargetRate(bool IsPal);
// The encoder's rate: the nearest of the standard MPEG-2 rates at or below the
// target (PAL: 23.976, 24, 25; NTSC: those and 29.97) to the engine's rate. A
// rate above the target is never chosen: a 29.97 stream cannot stand in a PAL
// title, and the encoder's extended rates are no DVD rates.
AVRational ChooseEncoderRate(AVRational EngineRate, bool IsPal);
// Half a second of pictures at the encoder's rate, within the DVD limit of 15
// pictures (PAL) or 18 (NTSC).
int ChooseGopSize(AVRational EncoderRate, bool IsPal);
// Soft pulldown brings an encoder rate below the target up to it; not when
// pictures are duplicated, or when the rates differ by 0.01 fps or less.
bool NeedsPulldown(AVRational EncoderRate, bool IsPal, bool Duplicating);

// Bytes left for video on the disc: capacity less the audio and, when the
// originals go on the disc, the sources; never below 0.
std::int64_t VideoBudget(std::int64_t Capacity, std::int64_t AudioSize, std::int64_t SourceSize,
                         bool IncludeOriginals);
// The average rate that spends BytesLeft over TimeLeftUs with 4 % to spare,
// 8,500,000 when the time is unknown or the rate would exceed it.
std::int64_t TitleBitrate(std::int64_t BytesLeft, std::int64_t TimeLeftUs);
// The video peak beside the title's audio: 8,500,000 less the audio, but never
// below 1,000,000 (Floored tells when the floor was needed).
std::int64_t VideoPeakRate(std::int64_t AudioBitrate, bool* Floored = nullptr);

// The nearest fraction with terms up to 255 to Height x FrameAspect / Width.
AVRational SampleAspect(int Width, int Height, double FrameAspect);

// What the MPEG-2 encoder is given for one title set.
struct TVideoEncoderSettings {
  std::int64_t BitRate = 0, BitRateTolerance = 0, MaxRate = 0, MinRate = 0;
  AVRational TimeBase{1, 25};
  AVRational FrameRate{25, 1};
  int Width = 720, Height = 576;
  AVRational SampleAspectRatio{16, 15};
  int GopSize = 13;
  int MaxBFrames = 2;
  int QMin = 1, QMax = 31, LMin = 118, LMax = 3658, MbLMin = 118, MbLMax = 3658;
  int MaxQDiff = 3;
  float QBlur = 0.5f, QCompress = 0.5f;
  float IQuantFactor = -0.8f, IQuantOffset = 0, BQuantFactor = 1.25f, BQuantOffset = 1.25f;
  int RcBufferSize = kRcBufferSize;
  int RcInitialBufferOccupancy = kRcBufferSize / 4 * 3;
  int ThreadCount = 1;
};
TVideoEncoderSettings MakeVideoEncoderSettings(const TEncoderOptions& Options, AVRational EncoderRate, bool IsPal);
// Puts the settings into an encoder context before it is opened; the encoder's
// private options (strict GOP, EPZS search, rate-control details) go into
// PrivateOptions for avcodec_open2.
void ApplyVideoEncoderSettings(const TVideoEncoderSettings& Settings, AVCodecContext* Context,
                               AVDictionary** PrivateOptions);
