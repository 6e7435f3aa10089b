#pragma once
// The encoder of pictures the program draws itself. Frame by frame an event draws
// the picture into a 32-bit bitmap; it is converted to the coded size, encoded to
// MPEG-2 and written, with the sub-pictures that highlight its buttons (and, when
// switched on, MPEG-1 layer II audio), through the program's own "dvd_mux" format
// into a VOB file held by a file cluster. Each EncodeCell appends one cell to that
// file and records its VOBUs and cell in the VOB collection. The menu builder
// encodes one cell per menu page; the still encoder appends one still.
//
// No state is shared between encoders: a menu preview on the GUI thread and a run
// on the conversion thread each use their own. Events are fired on the calling
// thread, only when assigned.

#include "AvConverter.h"  // TAvVideoFormatEvent, TAvPreviewFrameEvent
#include "Bitmap32.h"
#include "codec/AvOwners.h"
#include "mux/U_DvdPacketInfo.h"
#include "U_FileCluster.h"
#include "U_LogConsts.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class TDVDPalette;
class TSubPData;
class TVobuCollection;
class TOutputContext;
class TBufferedByteSink;
class TFileClusterRWStream;
struct TMuxPacket;
class TFFMpeg_encoder;

// A setting the encoder cannot take (an unknown video standard).
class EEncoderSettingError : public std::runtime_error {
public:
  explicit EEncoderSettingError(const QString& Text)
      : std::runtime_error(Text.toStdString()), FText(Text) {}
  const QString& Message() const { return FText; }

private:
  QString FText;
};

// Draws frame FrameNumber into Bitmap (Width x Height). ChapterNo and CellId come
// in with the current values; changed ones take effect at the next key frame.
// Result comes in true; a handler that could not draw sets it false, which fails
// the cell.
using TEncoderPictureEvent =
    std::function<void(TFFMpeg_encoder* Sender, int FrameNumber, bool& Result, std::uint8_t& ChapterNo,
                       std::uint16_t& CellId, TBitmap32& Bitmap, int Height, int Width)>;
// Before frame FrameNumber, once per sub-picture stream (in stream order): Spu
// comes in empty; a handler that wants a unit shown from this frame on hands it
// over there, with the menu page whose buttons it highlights in Page (null for a
// plain sub-picture). The encoder frees the unit once it is written.
using TEncoderSubpictureEvent = std::function<void(TFFMpeg_encoder* Sender, int FrameNumber,
                                                   std::unique_ptr<TSubPData>& Spu, const IMenuHighlight*& Page)>;
// Before each frame: Progress 0 .. 65536 of the cell, and the status text.
using TEncoderProgressEvent = std::function<void(TFFMpeg_encoder* Sender, int Progress, const QString& Text)>;
// One codec frame of PCM for audio stream StreamIndex (0-based) from sample
// SamplePosition on: ByteCount bytes of interleaved signed 16-bit samples, the
// buffer zeroed before the call. Without a handler the audio is silence.
using TEncoderAudioEvent = std::function<void(TFFMpeg_encoder* Sender, int StreamIndex,
                                              std::int64_t SamplePosition, std::uint8_t* Buffer, int ByteCount)>;

class TFFMpeg_encoder : public TLoggingObject {
public:
  static constexpr int MaxSubpictureStreams = 32;
  static constexpr int OutputBufferSize = 1024 * 1024;
  static constexpr int IoBufferSize = 131072;
  static constexpr int AudioBufferSize = 128 * 1024;
  // The peak of video and audio together that SetVideoBitrate keeps to.
  static constexpr std::int64_t MaxTotalBitrate = 9100000;
  // A scene-change threshold no picture reaches: the GOPs stay closed and regular.
  static constexpr int ClosedGopSceneThreshold = 1000000000;

  // The output cluster is empty. Without a Collection a new one on Palette is made
  // and owned; with one, it (and its palette) is used. dvd_mux is registered.
  explicit TFFMpeg_encoder(const TDVDPalette* Palette, TVobuCollection* Collection = nullptr);
  ~TFFMpeg_encoder();
  TFFMpeg_encoder(const TFFMpeg_encoder&) = delete;
  TFFMpeg_encoder& operator=(const TFFMpeg_encoder&) = delete;

  // The collection; the encoder no longer frees it.
  TVobuCollection* TakeVobuCollection();
  TVobuCollection* VobuCollection() const { return FCollection; }
  // The output: its first part's name is the VOB file.
  TFileCluster& OutputCluster() { return FCluster; }

  // Every setting to its default: MPEG-2 at 6,000,000 bit/s, PAL, 4:3, audio on
  // with one MPEG-1 layer II stream of 384,000 bit/s, 48,000 Hz, 2 channels.
  void SetupCodec();

  // "pal" or "ntsc" in any letter case: size, frame rate and GOP of the standard.
  // Throws EEncoderSettingError "Incorrect video standard set" for any other name.
  void SetStandard(const QString& Name);
  void SetPal(bool IsPal);
  QString Standard() const { return FStandard; }
  bool IsPal() const { return FStandard == QStringLiteral("pal"); }

  // Display aspect (4/3, 16/9): the collection's wide flag is aspect > 1.5, the
  // sample aspect the nearest fraction with terms up to 255 to height x aspect / width.
  void SetAspect(double Aspect);
  double Aspect() const { return FAspect; }
  AVRational SampleAspect() const;

  // Frames of the next cell; false (nothing changed, logged) below 1.
  bool SetFrameCount(int Count);
  int FrameCount() const { return FFrameCount; }
  // The cell's length in seconds.
  double Duration() const { return FDuration; }

  // Sub-picture streams of the next cell; false (logged) outside 0 .. 32.
  bool SetSubpictureStreamCount(int Count);
  int SubpictureStreamCount() const { return FSubpictureCount; }
  // Two letters in lower case, zeros for a shorter text; false (logged) for an
  // index outside the sub-picture streams.
  bool SetStreamLanguage(int Index, const QString& Text);
  QString StreamLanguage(int Index) const;

  // Audio streams when audio is on; 0 counts as 1.
  void SetAudioStreamCount(int Count);
  int AudioStreamCount() const { return FAudioCount; }
  void SetAudio(bool On) { FAudio = On; }
  bool Audio() const { return FAudio; }
  std::int64_t AudioBitrate() const { return FAudioBitrate; }
  int AudioSampleRate() const { return FAudioSampleRate; }
  int AudioChannels() const { return FAudioChannels; }

  // Maximum := 9,100,000 - audio streams x audio bit rate, minimum 0, tolerance the
  // maximum, bit rate the smaller of Rate and the maximum (9,000,000 asked gives
  // 8,716,000 with the default audio).
  void SetVideoBitrate(std::int64_t Rate);
  std::int64_t VideoBitrate() const { return FVideoBitrate; }
  std::int64_t MaxRate() const { return FMaxRate; }
  std::int64_t MinRate() const { return FMinRate; }
  std::int64_t BitrateTolerance() const { return FBitrateTolerance; }

  // The drawn frame size: with square pixels width x round(width / aspect), else
  // round(height x aspect) x height; each times the scale, up to a multiple of 4.
  int GetFrameWidth() const;
  int GetFrameHeight() const;
  // The coded size (frame size and pads).
  int CodedWidth() const { return FWidth + FPadLeft + FPadRight; }
  int CodedHeight() const { return FHeight + FPadTop + FPadBottom; }
  int GopSize() const { return FIntraOnly ? 0 : FGopSize; }
  AVRational FrameRate() const { return FFrameRate; }

  void SetIntraOnly(bool On) { FIntraOnly = On; }
  bool IntraOnly() const { return FIntraOnly; }
  void SetClosedGop(bool On) { FClosedGop = On; }
  bool ClosedGop() const { return FClosedGop; }
  void SetSquarePixels(bool On) { FSquarePixels = On; }
  bool SquarePixels() const { return FSquarePixels; }
  void SetScale(double Scale) { FScale = Scale; }
  double Scale() const { return FScale; }
  void SetThreadCount(int Count) { FThreadCount = Count; }
  int ThreadCount() const { return FThreadCount; }
  // Rate-control overrides, each "start,end,q"; q below 1 is a quality factor of
  // -q / 100. Empty unless set.
  void SetRcOverrides(const QStringList& Overrides) { FRcOverrides = Overrides; }
  const QStringList& RcOverrides() const { return FRcOverrides; }

  // Encodes FrameCount frames as one cell appended to the output. True only when
  // nothing failed; every failure is logged with its reason.
  bool EncodeCell(std::uint16_t CellId);

  TEncoderPictureEvent OnPicture;
  TEncoderSubpictureEvent OnSubpicture;
  TAvPreviewFrameEvent OnPreviewFrame;
  TEncoderProgressEvent OnProgressText;
  TAvVideoFormatEvent OnVideoFormat;
  TEncoderAudioEvent OnAudioSamples;

private:
  struct TCellState;

  bool OpenOutput(TCellState& S);
  bool OpenVideo(TCellState& S);
  bool OpenAudio(TCellState& S);
  void DoProgressText(TCellState& S);
  bool EncodeVideoFrame(TCellState& S);
  bool EncodeSubpicture(TCellState& S, int Stream);
  bool EncodeAudio(TCellState& S, int Stream);
  bool WriteVideo(TCellState& S);
  bool StampVideo(TCellState& S, AVPacket& Packet, bool Draining);
  bool WritePacket(TCellState& S, const TMuxPacket& Packet);
  bool Fail(TCellState& S, const QString& Text);

  TFileCluster FCluster;
  TVobuCollection* FCollection = nullptr;
  std::unique_ptr<TVobuCollection> FOwnedCollection;
  const TDVDPalette* FPalette = nullptr;

  // Settings.
  QString FStandard;
  int FWidth = 720, FHeight = 576;
  int FPadTop = 0, FPadBottom = 0, FPadLeft = 0, FPadRight = 0;
  AVRational FFrameRate{25, 1};
  double FAspect = 4.0 / 3.0;
  int FGopSize = 12;
  int FMaxBFrames = 2;
  std::int64_t FVideoBitrate = 6000000;
  std::int64_t FMaxRate = 0, FMinRate = 0, FBitrateTolerance = 0;
  bool FAudio = true;
  int FAudioCount = 1;
  std::int64_t FAudioBitrate = 384000;
  int FAudioSampleRate = 48000;
  int FAudioChannels = 2;
  int FSubpictureCount = 0;
  std::array<std::array<char, 2>, MaxSubpictureStreams> FLanguages{};
  int FFrameCount = 0;
  double FDuration = 0;
  int FThreadCount = 1;
  double FScale = 1.0;
  bool FIntraOnly = false;
  bool FClosedGop = false;
  bool FSquarePixels = false;
  QStringList FRcOverrides;
};
