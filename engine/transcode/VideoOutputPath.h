#pragma once
// The video output path of a title set: decoded pictures are dropped or repeated
// to keep the output on the DVD rate, brought into the DVD frame (scaled into the
// area inside the pad bands, never stretched; cropped by offsetting the source
// planes), encoded to MPEG-2 and stamped with DVD timing, with or without soft
// pulldown, before they go to the multiplexer with their TDvdPacketInfo.
//
// The MPEG-2 encoder cannot be drained and used again, so the end of each source
// file drains it, ends the video with a sequence end code, and the next file's
// first picture opens a new encoder with the same settings; the counters and the
// pulldown pattern run on across files.
//
// The path is three parts that Write and EndOfFile run one after another, and a
// pipelined transcode runs on three threads, one object each: picture
// conversion (ConvertPicture: drop or repeat, scaling, padding), MPEG-2 encoding
// (EncodePictures, DrainEncoder) and the multiplexer's side (WriteEncoded,
// WriteEndCode, PicturesDone: stamps, chapters, statistics, the writer and the
// hooks). Each part's state belongs to its own thread; what one part tells the
// next travels with the pictures and packets, in order.

#include "codec/AvOwners.h"
#include "ConversionDecisions.h"
#include "transcode/MuxPacketWriter.h"
#include "transcode/Pulldown.h"
#include "U_LogConsts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TUserChapterList;
struct TRunStatistics;
struct TAvPicture;

struct TPadding {
  int Top = 0, Bottom = 0, Left = 0, Right = 0;
  bool Any() const { return Top || Bottom || Left || Right; }
  friend bool operator==(const TPadding&, const TPadding&) = default;
};

// The bands that keep a source of display aspect SourceAspect at its shape in a
// frame of FrameAspect (4/3 or 16/9) and Width x Height pixels: top and bottom
// bands for a wider source, left and right for a narrower one, each a multiple
// of 8 and kept only from 16 on; none within 0.02 of the frame's aspect.
TPadding ComputePadding(double SourceAspect, double FrameAspect, int Width, int Height);

// Pictures to emit for a decoded picture that ends StreamTime seconds into the
// output, with PictureTime seconds per output picture and OutputClock pictures
// emitted so far: 0 (drop) when the output is ahead, the rounded lag (halves to
// even) from 1.5 pictures on, else 1.
int PicturesToEmit(double StreamTime, double PictureTime, std::int64_t OutputClock);

// Paints the pad bands of a planar 4:2:0 picture of Width x Height.
void FillPadBands(AVFrame* Picture, int Width, int Height, const TPadding& Pads, int Y, int Cb, int Cr);

// The picture header of the first picture in an MPEG-2 packet.
struct TMpegPictureHeader {
  int TemporalReference = 0;
  int PictureType = 0;  // 1 I, 2 P, 3 B
};
bool FindPictureHeader(const std::uint8_t* Data, std::size_t Size, TMpegPictureHeader& Header);

// How the title set's video is to be encoded; made by the output opening.
struct TVideoOutputConfig {
  TVideoEncoderSettings Encoder;  // frame size, rates, GOP, VBV, quantisers
  bool IsPal = true;
  TPadding Pads;
  // Source bands cut off before scaling (the engine sets none today).
  TPadding Crop;
  int PadY = 16, PadCb = 128, PadCr = 128;
  // Soft pulldown from the encoder's rate to the DVD rate, when wanted.
  bool Pulldown = false;
  int StreamIndex = 0;
  std::uint16_t CellId = 1;
  TUserChapterList* Chapters = nullptr;  // not owned; may be null
};

// What the path reports while it works; each is optional.
struct TVideoOutputHooks {
  // After a packet went to the multiplexer: its DTS and duration (the subtitle
  // packets due by then are interleaved here), and its chapter and cell.
  std::function<void(std::int64_t Dts, std::int64_t Duration, std::uint8_t ChapterNo)> OnPacket;
  // After the pictures of one decoded picture were encoded, when the last gave a
  // packet: whether it was a key frame, and the encoder's input picture.
  std::function<void(bool KeyFrame, const TAvPicture& Input)> OnPictures;
};

// A converted picture and how many times the encoder is given it. Count 0: the
// picture was dropped; a null Picture: it could not be converted.
struct TPicturesToEncode {
  int Count = 0;
  TAvFramePtr Picture;
  bool Interlaced = false;
  int TopFieldFirst = 0;
};

// Where the encoder's packets go when they do not go straight to the
// multiplexer's side (a pipelined transcode): the packet (to be moved from),
// its number in display order, and whether it came from draining.
using TEncodedVideoSink = std::function<bool(AVPacket& Packet, std::int64_t Display, bool Flushing)>;

class TVideoOutput : public TLoggingObject {
public:
  TVideoOutput() = default;
  ~TVideoOutput();
  TVideoOutput(const TVideoOutput&) = delete;
  TVideoOutput& operator=(const TVideoOutput&) = delete;

  // Checks the settings and opens the encoder once, so that bad parameters are
  // found before the header is written. False with ErrorText set.
  bool Open(const TVideoOutputConfig& Config, TMuxPacketWriter Writer, TRunStatistics* Statistics);
  void SetHooks(TVideoOutputHooks Hooks) { FHooks = std::move(Hooks); }
  // The next file of a chain: its pictures carry its cell and chapters.
  void SetCell(std::uint16_t CellId, TUserChapterList* Chapters) {
    FConfig.CellId = CellId;
    FConfig.Chapters = Chapters;
  }

  // One decoded picture that ends StreamTime seconds into the output. False when
  // the encoder or the multiplexer failed (ErrorText); a picture that cannot be
  // converted is dropped with a warning and gives true.
  bool Write(const AVFrame* Picture, double StreamTime);
  // The end of a source file: drains the encoder and writes the sequence end
  // code. The next picture opens a new encoder.
  bool EndOfFile();

  // ---- The parts (a pipelined transcode runs each on its own thread) ----
  // Conversion: the pictures to encode for a decoded picture ending StreamTime
  // seconds into the output.
  void ConvertPicture(const AVFrame* Picture, double StreamTime, TPicturesToEncode& Out);
  // Encoding: packets go to the sink when one is set, else to WriteEncoded.
  // Got: the last picture gave a packet. False on failure (ErrorText), or when
  // the sink refused a packet.
  void SetEncodedSink(TEncodedVideoSink Sink) { FSink = std::move(Sink); }
  bool EncodePictures(const TPicturesToEncode& In, bool& Got);
  // Drains the encoder at the end of a file; EndCode: the file had pictures and
  // its video is to end with a sequence end code.
  bool DrainEncoder(bool& EndCode);
  // Pictures handed to the encoder so far (the encoding part's clock).
  std::int64_t EncodeClock() const { return FEncodeClock; }
  // The multiplexer's side: stamps a packet and hands it to the writer. False
  // with Error set when the writer refused it.
  bool WriteEncoded(AVPacket& Packet, std::int64_t Display, bool Flushing, QString& Error);
  bool WriteEndCode(QString& Error);
  // After the pictures of one decoded picture: publishes the encoder's clock and
  // raises OnPictures when the last picture gave a packet.
  void PicturesDone(bool Got, std::int64_t Clock, const AVFrame* Input);
  // Time spent inside the MPEG-2 encoder (its own work, on whichever thread).
  std::int64_t EncoderNanoseconds() const { return FEncoderNs; }

  const QString& ErrorText() const { return FError; }
  // The encoder now open, or null.
  const AVCodecContext* Encoder() const { return FEncoder.get(); }
  const TVideoOutputConfig& Config() const { return FConfig; }
  // Seconds per output picture (the encoder's time base).
  double PictureTime() const;
  std::int64_t OutputClock() const { return FOutputClock; }
  int FramesOut() const { return FFramesOut; }
  // One picture in 90 kHz ticks.
  std::int64_t FrameDuration() const { return FFrameDuration; }
  const TPulldown* Pulldown() const { return FPulldown.get(); }
  // Encoders opened so far (one per source file that had pictures).
  int EncodersOpened() const { return FEncodersOpened; }
  // Whether the current encoder writes interlaced pictures.
  bool Interlaced() const { return FInterlaced; }

private:
  bool MakeEncoder(bool Interlaced);
  // The picture the encoder is given for Picture: the picture itself when it is
  // already a DVD frame, else a work picture. Null when it cannot be converted.
  AVFrame* Prepare(const AVFrame* Picture);
  AVFrame* WritableWorkPicture();
  bool SendAndReceive(const AVFrame* Picture, bool& GotPacket);
  bool Fail(const QString& Text);

  TVideoOutputConfig FConfig;
  TMuxPacketWriter FWriter;
  TRunStatistics* FStats = nullptr;
  TVideoOutputHooks FHooks;
  QString FError;  // the conversion and encoding parts'

  // ---- Conversion part ----
  std::int64_t FConvertClock = 0;  // pictures scheduled for the encoder
  // Scaling into the work pictures.
  TSwsContextPtr FScaler;
  int FScalerSrcW = 0, FScalerSrcH = 0, FScalerSrcFmt = -1;
  // Work pictures: the encoder may hold on to the ones it was given, so a
  // picture is written only once no one else refers to it.
  std::vector<TAvFramePtr> FWork;

  // ---- Encoding part ----
  TEncodedVideoSink FSink;
  TAvCodecContextPtr FEncoder;
  bool FEncoderUsed = false;  // has been sent a picture
  // Output clock and coded-picture number at this encoder's first picture.
  std::int64_t FEncoderFirstClock = 0;
  int FEncoderFirstCoded = 0;
  bool FInterlaced = false;
  int FEncodersOpened = 0;
  TAvPacketPtr FPacket;
  TAvFramePtr FSendFrame;  // a reference to the picture being sent, with its time
  std::int64_t FEncodeClock = 0;  // pictures handed to the encoder
  int FPacketsEncoded = 0;        // packets given on (the coded-picture number)
  std::int64_t FEncoderNs = 0;

  // ---- Multiplexer's side ----
  // Built by the conversion part before its first picture goes on, used here
  // from then on.
  std::unique_ptr<TPulldown> FPulldown;
  std::int64_t FFrameDuration = 3600;
  std::int64_t FOutputClock = 0;  // the encoder's clock after the last decoded picture
  bool FLastKey = false;          // the last packet written was an I picture
  int FFramesOut = 0;             // packets written (the coded-picture number)
  int FGopStart = 0;              // coded-picture number of the last I picture
  std::int64_t FFieldsSinceGop = 0;
};
