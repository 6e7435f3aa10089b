#pragma once
// One source of a title: a single video file or a set of numbered part files,
// held in a file cluster and read as one byte stream. The demuxer reads it only
// through custom I/O over the cluster's read stream; it is never given a file
// name to open, and a format that would open further files or URLs (playlists,
// concat scripts, protocol-only formats) is refused.
//
// Opening probes the container, lists the streams as our own stream records,
// picks the main video stream and works out its display aspect, frame rate and
// frame duration. The open source then reads packets, seeks, decodes with the
// library's send/receive calls (decoders are drained at end of file, so no
// picture is lost), converts pictures to YUV 4:2:0, scans the start times of
// its streams and measures its duration.
//
// Threads: an instance is used by one thread at a time (the thread that opened
// it, or the conversion thread that took it over); Cancel alone may be called
// from any thread, it sets a flag that the two scans poll after each packet.

#include "source/AudioFrameHeaders.h"
#include "codec/AvOwners.h"
#include "mux/OutputFormat.h"
#include "source/UserChapterList.h"

#include "DateTimeUtils.h"
#include "U_FileCluster.h"
#include "U_LogConsts.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// What the program knows of one stream of a source, taken from the demuxer's
// stream when the source is opened; times in AV_TIME_BASE units.
struct TSourceStreamInfo {
  int Index = -1;  // the demuxer's stream index
  AVMediaType MediaType = AVMEDIA_TYPE_UNKNOWN;
  TMuxStreamKind Kind = TMuxStreamKind::Other;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  QString Language;  // two-letter DVD code, or empty
  AVRational TimeBase{0, 1};
  std::int64_t StartTime = AV_NOPTS_VALUE;
  int Channels = 0;    // audio; 2 when the file does not say
  int SampleRate = 0;  // audio; 48000 when the file does not say
  std::int64_t BitRate = 0;
  int Profile = FF_PROFILE_UNKNOWN;
  int Width = 0, Height = 0;  // video
  // DTS audio: the core header of the stream's first packet (FrameSize 0 when
  // the packet has none), which says whether the stream can be copied.
  TDtsCoreHeader DtsCore;
};

// (Sender, read position in the cluster's stream, total size of the cluster,
// time reached).
using TAvInputProgressEvent =
    std::function<void(const void* Sender, std::int64_t Position, std::int64_t Size, std::int64_t Time)>;

// Pure derivations of the main video stream's figures.
struct TVideoAspect {
  AVRational SampleAspect{1, 1};
  double DisplayAspect = 0;
};
// The sample aspect the codec gives (1/1 when its denominator is 0) and the
// display aspect it makes; without one, width / height, except for MPEG-2 video
// 480 pixels wide, which is shown at 4:3.
TVideoAspect DeriveVideoAspect(AVCodecID Codec, int Width, int Height, AVRational CodecSampleAspect);

struct TFrameTiming {
  AVRational Rate{0, 1};
  std::int64_t FrameDuration = 0;  // AV_TIME_BASE units
};
// From the stream's real frame rate, else its average rate, else the inverted
// time base; a rate outside 1..1000 frames per second is not believed.
TFrameTiming DeriveFrameTiming(AVRational RealRate, AVRational AverageRate, AVRational TimeBase);

// No time of a source lies beyond this many AV_TIME_BASE units (about 31
// years) either way, so that sums and differences of such times cannot
// overflow.
inline constexpr std::int64_t kMaxSourceTime = INT64_C(1000000000000000);
// Time cut to -kMaxSourceTime .. kMaxSourceTime: for times that come from a
// project or the user rather than from the file.
inline std::int64_t BoundSourceTime(std::int64_t Time) {
  return Time < -kMaxSourceTime ? -kMaxSourceTime : Time > kMaxSourceTime ? kMaxSourceTime : Time;
}

// Ts in TimeBase as AV_TIME_BASE units; AV_NOPTS_VALUE for an unset time, an
// unusable time base, or a time too far out to be a real one (beyond about
// 30 years), so that a missing or absurd timestamp is never used as if real.
std::int64_t RescaleToAvTime(std::int64_t Ts, AVRational TimeBase);

// A duration summed over ReadPosition of Size bytes, scaled up to the whole
// source; Sum itself when the position is not above 0.
std::int64_t ExtrapolateDuration(std::int64_t Sum, std::int64_t Size, std::int64_t ReadPosition);

// "hh:nn:ss.zzz" of a time in AV_TIME_BASE units (an unknown time shows as 0).
QString FormatAvTime(std::int64_t Time);

// The codec library's one-line description of a stream's codec ("Video: mpeg4
// ..., 320x240 ..."), cut at its first NUL; "Not a valid stream" when there is no
// stream or its parameters cannot be described.
QString AvStreamDescription(const AVStream* Stream);

// The two-letter DVD code of a container's language tag ("eng", "fre", "de",
// "en-US"), or an empty text when it names no DVD language.
QString DvdLanguageCode(const QString& Tag);

class TAv_input_file : public TLoggingObject {
public:
  // Bytes probed when the file's name names no format.
  static constexpr int ProbeSize = 262144;
  static constexpr int IOBufferSize = 32768;
  // Streams beyond this many in one file are ignored with a warning.
  static constexpr int MaxStreams = 100;

  TAv_input_file();
  ~TAv_input_file();
  TAv_input_file(const TAv_input_file&) = delete;
  TAv_input_file& operator=(const TAv_input_file&) = delete;

  TAvInputProgressEvent OnProgress;

  TFileCluster& Cluster() { return *FCluster; }
  const TFileCluster& Cluster() const { return *FCluster; }
  // Close, then take a copy of Files' part list.
  void AssignFiles(const TFileCluster& Files);
  // Empties the cluster, unsets the user duration, workaround setting 1.
  void Clear();

  // Opens and analyses the source; false (logged) leaves it closed.
  bool Open();
  // False when not open.
  bool Close();
  bool IsOpen() const { return FOpened; }
  int LastResult() const { return FLastResult; }

  // av_read_frame into Packet (unreferenced first). True for a packet; at the
  // end or on an error false, a read error that is not the end being logged.
  bool ReadPacket(AVPacket& Packet);
  // Seeks every stream to Time (AV_TIME_BASE units) and flushes the decoders.
  bool Seek(std::int64_t Time);

  // Opens a decoder for every stream that has one; true when at least one
  // opened. True at once when open already.
  bool OpenDecoders();
  void CloseDecoders();
  bool DecodersOpen() const { return FDecodersOpen; }
  // The decoder of stream Index, or null.
  AVCodecContext* DecoderContext(int Index) const;

  // Sends Packet (null: drain at end of file) to stream Index's decoder and
  // hands every frame it gives back to Sink. The number of frames, or a
  // negative AVERROR code.
  using TFrameSink = std::function<void(AVFrame& Frame)>;
  int Decode(int Index, const AVPacket* Packet, const TFrameSink& Sink);
  // Decodes a packet of the main video stream (null: drain) into pictures in
  // YUV 4:2:0 of Width() x Height(). The pictures queue up; each call hands out the oldest queued
  // one through Picture() with GotPicture true. At end of file the caller calls
  // it with null until GotPicture stays false. False on a decoding error.
  bool DecodeVideo(const AVPacket* Packet, bool& GotPicture);
  // The picture the last DecodeVideo handed out (valid until the next call).
  const AVFrame* Picture() const { return FPicture.get(); }
  int PendingPictures() const { return static_cast<int>(FPictureQueue.size()); }

  // Reads on from the current position; see the notes at the definition.
  bool ScanStartTimes();
  // Reads the whole source and sums the durations of the main video stream's
  // packets, then seeks back to the start.
  std::int64_t MeasureDuration();
  void Cancel() { FCancel = true; }
  bool DurationComplete() const { return FDurationComplete; }
  bool SyncFound() const { return FSyncFound; }
  // Whether the start times are known since the file was opened: scanned, or
  // given through SetPtsOffset / SetDtsOffset.
  bool StartsScanned() const { return FStartsScanned; }
  // ScanStartTimes through a second reader of the same files, so this one's
  // read position stays where it is; false when the scan found no sync or the
  // files could not be opened again.
  bool ScanStartTimesApart();

  // The user duration when set, else the container's; 0 when neither is known.
  std::int64_t GetDuration() const;
  std::int64_t UserDuration() const { return FUserDuration; }
  // A negative value unsets it.
  void SetUserDuration(std::int64_t Value);
  // AV_NOPTS_VALUE when the container does not say.
  std::int64_t ContainerDuration() const { return FContainerDuration; }
  // In days; 0 when unknown.
  TDateTime GetDurationAsDateTime() const;

  int GetStreamCount() const;
  QString GetStreamDescription(int Index) const;
  QString GetFormatName() const;
  bool IsMpegTs() const { return FIsMpegTs; }

  // The accepted streams (indexes 0 .. n-1, n at most MaxStreams).
  const std::vector<TSourceStreamInfo>& Streams() const { return FStreams; }
  // Null for an index outside them.
  const TSourceStreamInfo* StreamInfo(int Index) const;
  AVStream* GetStream(int Index) const;
  int AudioStreamCount() const { return static_cast<int>(FAudioStreams.size()); }
  int SubtitleStreamCount() const { return static_cast<int>(FSubtitleStreams.size()); }
  int VideoStreamCount() const { return FVideoCount; }
  // The n-th audio stream, or null.
  AVStream* GetAudioStream(int n) const;
  int AudioStreamIndex(int n) const;

  bool HasVideo() const { return FHasVideo; }
  int VideoStream() const { return FVideoStream; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  AVPixelFormat PixelFormat() const { return FPixelFormat; }
  double DisplayAspect() const { return FDisplayAspect; }
  AVRational SampleAspect() const { return FSampleAspect; }
  AVRational FrameRate() const { return FFrameRate; }
  float GetFrameRate() const;
  std::int64_t FrameDuration() const { return FFrameDuration; }

  // Per-stream offsets (AV_TIME_BASE units) by stream index; an index outside
  // the accepted streams reads 0 and is not stored.
  std::int64_t GetPtsOffset(int Index) const;
  std::int64_t GetDtsOffset(int Index) const;
  void SetPtsOffset(int Index, std::int64_t Value);
  void SetDtsOffset(int Index, std::int64_t Value);
  std::int64_t StartPtsOffset = 0;
  std::int64_t StartDtsOffset = 0;

  // Settings the owner gives before Open.
  int ThreadCount = 1;
  int WorkaroundBugs = 1;
  std::int64_t UserStart = 0;
  std::int64_t SeekStart() const { return FSeekStart; }

  // Kept for the title set.
  bool EndOfFile = false;
  std::uint16_t CellId = 0;
  TUserChapterList& Chapters() { return *FChapters; }

  void DoProgress(std::int64_t Time);
  // Position of the cluster's read stream; -1 while closed.
  std::int64_t ReadPosition() const;
  std::int64_t SourceSize() const { return FCluster->GetTotalSize(); }
  // The first part's full name, and the same without its folder.
  QString FirstFileName() const;
  QString ShortFileName() const;

  AVFormatContext* FormatContext() const { return FInput.Context(); }

private:
  bool OpenFailed(TSeverity Severity, const QString& Fmt, const TFmtArgs& Args);
  const AVInputFormat* FindFormat(const QString& Name);
  bool CheckComplete();
  void ReadStreams();
  void ReadDtsCoreHeaders(const AVInputFormat* Format, const char* Name);
  void QueuePicture(AVFrame& Frame);

  std::unique_ptr<TFileCluster> FCluster;
  std::unique_ptr<TUserChapterList> FChapters;
  std::unique_ptr<TFileClusterReadOnlyStream> FReadStream;
  TAvInput FInput;  // closed before the read stream goes
  bool FOpened = false;
  bool FIsMpegTs = false;
  int FLastResult = 0;
  bool FReadErrorLogged = false;
  std::int64_t FUserDuration = AV_NOPTS_VALUE;
  std::int64_t FContainerDuration = AV_NOPTS_VALUE;
  std::int64_t FSeekStart = 0;

  std::vector<TSourceStreamInfo> FStreams;
  std::vector<int> FAudioStreams;
  std::vector<int> FSubtitleStreams;
  int FVideoCount = 0;
  bool FHasVideo = false;
  int FVideoStream = -1;
  int FWidth = 0, FHeight = 0;
  AVPixelFormat FPixelFormat = AV_PIX_FMT_NONE;
  AVRational FFrameRate{0, 1};
  AVRational FSampleAspect{1, 1};
  double FDisplayAspect = 0;
  std::int64_t FFrameDuration = 0;

  std::vector<std::int64_t> FPtsOffsets;
  std::vector<std::int64_t> FDtsOffsets;

  std::vector<TAvCodecContextPtr> FDecoders;
  bool FDecodersOpen = false;
  TAvFramePtr FDecodeFrame;
  TSwsContextPtr FScaler;
  std::deque<TAvFramePtr> FPictureQueue;
  TAvFramePtr FPicture;

  bool FDurationComplete = false;
  bool FSyncFound = false;
  bool FStartsScanned = false;
  std::atomic<bool> FCancel{false};
};

// The owning list of sources.
class Tav_input_file_array {
public:
  TAv_input_file* Add(std::unique_ptr<TAv_input_file> Item);
  // Removes Item from the list and gives it back to the caller.
  std::unique_ptr<TAv_input_file> Extract(TAv_input_file* Item);
  TAv_input_file* GetItem(int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  int IndexOf(const TAv_input_file* Item) const;
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TAv_input_file>> FItems;
};
