#pragma once
// Owners of the codec library's objects. Each frees its object with the library's
// own release call on every path, early returns and exceptions included, so the
// engine never calls a release function by hand.

#include "codec/FFmpegHeaders.h"

#include <memory>

class TStream;

struct TAvPacketDeleter {
  void operator()(AVPacket* P) const noexcept { av_packet_free(&P); }
};
struct TAvFrameDeleter {
  void operator()(AVFrame* F) const noexcept { av_frame_free(&F); }
};
struct TAvCodecContextDeleter {
  void operator()(AVCodecContext* C) const noexcept { avcodec_free_context(&C); }
};
struct TSwsContextDeleter {
  void operator()(SwsContext* C) const noexcept { sws_freeContext(C); }
};
struct TSwrContextDeleter {
  void operator()(SwrContext* C) const noexcept { swr_free(&C); }
};
struct TAvAudioFifoDeleter {
  void operator()(AVAudioFifo* F) const noexcept { av_audio_fifo_free(F); }
};
// A custom I/O context and its buffer. The library may have replaced the buffer
// it was given by one of another size, so the context's current buffer is freed.
struct TAvIOContextDeleter {
  void operator()(AVIOContext* C) const noexcept {
    if (!C) return;
    av_freep(&C->buffer);
    avio_context_free(&C);
  }
};
// An opened input: the demuxer is closed and the context freed; a custom I/O
// context is left alone (it has its own owner).
struct TAvInputContextDeleter {
  void operator()(AVFormatContext* C) const noexcept { avformat_close_input(&C); }
};
// An output context with its streams and the muxer's private data; a custom I/O
// context is left alone (it has its own owner).
struct TAvOutputContextDeleter {
  void operator()(AVFormatContext* C) const noexcept { avformat_free_context(C); }
};

using TAvPacketPtr = std::unique_ptr<AVPacket, TAvPacketDeleter>;
using TAvFramePtr = std::unique_ptr<AVFrame, TAvFrameDeleter>;
using TAvCodecContextPtr = std::unique_ptr<AVCodecContext, TAvCodecContextDeleter>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextDeleter>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextDeleter>;
using TAvAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAvAudioFifoDeleter>;
using TAvIOContextPtr = std::unique_ptr<AVIOContext, TAvIOContextDeleter>;
using TAvInputContextPtr = std::unique_ptr<AVFormatContext, TAvInputContextDeleter>;
using TAvOutputContextPtr = std::unique_ptr<AVFormatContext, TAvOutputContextDeleter>;

// Each gives null when the library cannot allocate.
// A packet with the library's defaults: no data, PTS and DTS unset, position -1.
// av_packet_unref brings it back to that state and may be called again harmlessly.
inline TAvPacketPtr MakeAvPacket() { return TAvPacketPtr(av_packet_alloc()); }
inline TAvFramePtr MakeAvFrame() { return TAvFramePtr(av_frame_alloc()); }
inline TAvCodecContextPtr MakeAvCodecContext(const AVCodec* Codec) {
  return TAvCodecContextPtr(avcodec_alloc_context3(Codec));
}

using TAvReadPacketFn = int (*)(void* Opaque, uint8_t* Buf, int BufSize);
using TAvWritePacketFn = int (*)(void* Opaque, uint8_t* Buf, int BufSize);
using TAvSeekFn = int64_t (*)(void* Opaque, int64_t Offset, int Whence);

// A custom I/O context over BufferSize bytes of the library's memory; null when
// that cannot be allocated (nothing is left behind then).
TAvIOContextPtr MakeAvIOContext(int BufferSize, bool Writable, void* Opaque, TAvReadPacketFn Read,
                                TAvWritePacketFn Write, TAvSeekFn Seek);

// I/O callbacks over one of the program's streams (Opaque is the TStream*). A read
// error and a short write are I/O errors, the end of the stream is AVERROR_EOF,
// AVSEEK_SIZE answers the stream's size.
int AvStreamRead(void* Opaque, uint8_t* Buf, int BufSize);
int AvStreamWrite(void* Opaque, uint8_t* Buf, int BufSize);
int64_t AvStreamSeek(void* Opaque, int64_t Offset, int Whence);

// A format context and the custom I/O context it works through. The format
// context goes first, since it may still touch the I/O context while it closes.
template <typename TFormatPtr>
class TAvCustomIOFormat {
public:
  TAvCustomIOFormat() = default;
  TAvCustomIOFormat(TAvCustomIOFormat&&) noexcept = default;
  TAvCustomIOFormat& operator=(TAvCustomIOFormat&& Other) noexcept {
    if (this != &Other) {
      Close();
      FIO = std::move(Other.FIO);
      FFormat = std::move(Other.FFormat);
    }
    return *this;
  }
  ~TAvCustomIOFormat() { Close(); }

  void Close() noexcept {
    FFormat.reset();
    FIO.reset();
  }
  AVFormatContext* Context() const { return FFormat.get(); }
  explicit operator bool() const { return static_cast<bool>(FFormat); }

protected:
  void Take(TAvIOContextPtr IO, TFormatPtr Format) {
    Close();
    FIO = std::move(IO);
    FFormat = std::move(Format);
  }

private:
  TAvIOContextPtr FIO;  // declared first: it must outlive the format context
  TFormatPtr FFormat;
};

// An input read through custom I/O: the demuxer context and the I/O context it
// reads through.
class TAvInput : public TAvCustomIOFormat<TAvInputContextPtr> {
public:
  // Opens Name (used only in the library's messages; nothing is opened by name)
  // with the demuxer Format, or by probing when Format is null, reading through
  // Read and Seek (Seek may be null for a stream that cannot seek). Gives 0, or a
  // negative AVERROR code with the input left closed. The demuxer may not open
  // anything else (a playlist's entries, a reference to another file).
  int Open(void* Opaque, TAvReadPacketFn Read, TAvSeekFn Seek, const AVInputFormat* Format,
           const char* Name, int BufferSize = 32768);
  // The same over one of the program's streams.
  int Open(TStream& Stream, const AVInputFormat* Format, const char* Name, int BufferSize = 32768);
};

// An output written through custom I/O: the muxer context and the I/O context it
// writes through. Freeing does not flush: a writer calls av_write_trailer or
// avio_flush and checks the I/O context's error itself.
class TAvOutput : public TAvCustomIOFormat<TAvOutputContextPtr> {
public:
  // Creates a muxer context for Format (or the format named FormatName) writing
  // through Write and Seek. Gives 0, or a negative AVERROR code with nothing held.
  int Create(const AVOutputFormat* Format, const char* FormatName, void* Opaque, TAvWritePacketFn Write,
             TAvSeekFn Seek, int BufferSize = 0x20000);
  int Create(const AVOutputFormat* Format, const char* FormatName, TStream& Stream,
             int BufferSize = 0x20000);
};
