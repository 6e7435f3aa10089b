#pragma once
// "dvd_mux": the program's own MPEG-2 program-stream multiplexer for DVD-Video,
// as an output format of our format list. The engine and the menu encoder open a
// context on it, hand every packet with its TDvdPacketInfo straight to its
// write_packet, and close it with the trailer. Behind write_packet stand the packet
// interleaver and the VOBU builder; what was written is recorded in the title
// set's TVobuCollection.

#include "mux/OutputFormat.h"
#include "mux/U_PacketInterleaver.h"

#include <functional>
#include <memory>

class TVobuCollection;
class TOutputContext;
struct TDvdMuxPrivate;

// The VOBU builder as the multiplexer sees it: it takes the groups the interleaver
// releases and turns them into VOBUs on the context's output.
class IVobuSink {
public:
  virtual ~IVobuSink() = default;
  // One released group, packets in queue order; the sink takes them out of Group.
  // False when the group could not be stored (the output failed); the reason is in
  // Context.LastError.
  virtual bool StoreGroup(TOutputContext& Context, TPacketGroup& Group) = 0;
  // End of the output: write everything still held.
  virtual bool Flush(TOutputContext& Context) = 0;
};

using TVobuSinkFactory = std::function<std::unique_ptr<IVobuSink>(TOutputContext& Context)>;

// The VOBU builder of the program, made by write_header when the parameters name
// no other. Null while the builder is not part of the program.
std::unique_ptr<IVobuSink> CreateVobuBuilder(TOutputContext& Context);

// The format parameters dvd_mux takes: the standard and the collection to fill.
struct TDvdMuxParameters : TFormatParameters {
  TVobuCollection* Collection = nullptr;
  // Payload held in memory before the interleaver spills to "Muxer.Tmp".
  std::int64_t SpillLimit = 209'715'200;
  // Test seams: the VOBU builder and the spill file.
  TVobuSinkFactory VobuSinkFactory;
  std::function<std::unique_ptr<TStream>(const std::filesystem::path&)> OpenSpill;
};

// The private data of a dvd_mux context.
struct TDvdMuxPrivate : TOutputPrivate {
  ~TDvdMuxPrivate() override;

  int VideoStream = -1;  // set by the first video packet
  std::unique_ptr<IVobuSink> GopBuffer;
  std::unique_ptr<TAvPacketInterleaver> Interleaver;
  int FrameRate = 25;
  int FrameRateNum = 25;
  int FrameRateDen = 1;
  int GopSize = 12;
  int SubpictureStreamCount = 0;
  int AudioStreamCount = 0;  // the audio bound of the system header
  bool HasVideo = false;
  TVobuCollection* Collection = nullptr;

  // Sector of the first navigation pack of this pass: the output's size div 2048.
  std::int64_t StartSector = 0;
  // One frame in 90 kHz ticks: 3600 (25 fps) or 3003 (29.97 fps).
  int FrameDuration = 3600;

  std::int64_t SpillLimit = 209'715'200;
  TVobuSinkFactory VobuSinkFactory;
  std::function<std::unique_ptr<TStream>(const std::filesystem::path&)> OpenSpill;
  // A failed pass stays failed; the engine sees the first reason.
  bool Failed = false;
  // The log has been told that payloads go to the spill file.
  bool SpillReported = false;
};

extern const TOutputFormat DvdMuxFormat;

// Adds dvd_mux to the format list; calling it again changes nothing.
void RegisterDvdMuxFormat();

// The private data of a dvd_mux context, null for any other.
TDvdMuxPrivate* DvdMuxData(TOutputContext& Context);

int DvdMuxSetParameters(TOutputContext& Context, const TFormatParameters& Parameters);
int DvdMuxWriteHeader(TOutputContext& Context);
int DvdMuxWritePacket(TOutputContext& Context, const TMuxPacket& Packet);
int DvdMuxWriteTrailer(TOutputContext& Context);
