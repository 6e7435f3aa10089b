#include "codec/AvOwners.h"

#include "Stream.h"

#include <cerrno>
#include <cstdio>

TAvIOContextPtr MakeAvIOContext(int BufferSize, bool Writable, void* Opaque, TAvReadPacketFn Read,
                                TAvWritePacketFn Write, TAvSeekFn Seek) {
  if (BufferSize <= 0) return nullptr;
  auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(BufferSize)));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, BufferSize, Writable ? 1 : 0, Opaque, Read, Write, Seek);
  if (!io) {
    av_free(buffer);
    return nullptr;
  }
  return TAvIOContextPtr(io);
}

int AvStreamRead(void* Opaque, uint8_t* Buf, int BufSize) {
  auto* stream = static_cast<TStream*>(Opaque);
  if (!stream || BufSize < 0) return AVERROR(EINVAL);
  const std::int64_t n = stream->Read(Buf, BufSize);
  if (n < 0) return AVERROR(EIO);
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

int AvStreamWrite(void* Opaque, uint8_t* Buf, int BufSize) {
  auto* stream = static_cast<TStream*>(Opaque);
  if (!stream || BufSize < 0) return AVERROR(EINVAL);
  // A short write (a full disk) fails the whole write: the library would count
  // the missing bytes as written otherwise.
  if (stream->Write(Buf, BufSize) != BufSize) return AVERROR(EIO);
  return BufSize;
}

int64_t AvStreamSeek(void* Opaque, int64_t Offset, int Whence) {
  auto* stream = static_cast<TStream*>(Opaque);
  if (!stream) return AVERROR(EINVAL);
  Whence &= ~AVSEEK_FORCE;
  if (Whence == AVSEEK_SIZE) {
    const std::int64_t size = stream->Size();
    return size < 0 ? AVERROR(ENOSYS) : size;
  }
  TSeekOrigin origin;
  switch (Whence) {
    case SEEK_SET: origin = TSeekOrigin::soBeginning; break;
    case SEEK_CUR: origin = TSeekOrigin::soCurrent; break;
    case SEEK_END: origin = TSeekOrigin::soEnd; break;
    default: return AVERROR(EINVAL);
  }
  const std::int64_t pos = stream->Seek(Offset, origin);
  return pos < 0 ? AVERROR(EINVAL) : pos;
}

// ---------------------------------------------------------------------------

namespace {

// Some demuxers (playlists, concat scripts, references in a container) open
// further files or URLs by name. A source is read only through its own custom
// I/O, so every such open is refused.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

int TAvInput::Open(void* Opaque, TAvReadPacketFn Read, TAvSeekFn Seek, const AVInputFormat* Format,
                   const char* Name, int BufferSize) {
  Close();
  TAvIOContextPtr io = MakeAvIOContext(BufferSize, false, Opaque, Read, nullptr, Seek);
  if (!io) return AVERROR(ENOMEM);
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return AVERROR(ENOMEM);
  // With pb set the context is marked as custom I/O: the library never closes it.
  ctx->pb = io.get();
  ctx->io_open = RefuseNestedOpen;
  // And should a demuxer reach for a protocol all the same, only local files are
  // allowed: never the network, never a concat or pipe protocol.
  ctx->protocol_whitelist = av_strdup("file");
  if (!ctx->protocol_whitelist) {
    avformat_free_context(ctx);
    return AVERROR(ENOMEM);
  }
  // On failure the library frees the context itself and sets ctx to null; the
  // I/O context is still ours and goes with `io`.
  const int err = avformat_open_input(&ctx, Name ? Name : "", Format, nullptr);
  if (err < 0) return err;
  Take(std::move(io), TAvInputContextPtr(ctx));
  return 0;
}

int TAvInput::Open(TStream& Stream, const AVInputFormat* Format, const char* Name, int BufferSize) {
  return Open(&Stream, AvStreamRead, AvStreamSeek, Format, Name, BufferSize);
}

// ---------------------------------------------------------------------------

int TAvOutput::Create(const AVOutputFormat* Format, const char* FormatName, void* Opaque,
                      TAvWritePacketFn Write, TAvSeekFn Seek, int BufferSize) {
  Close();
  AVFormatContext* raw = nullptr;
  const int err = avformat_alloc_output_context2(&raw, Format, FormatName, nullptr);
  if (err < 0 || !raw) return err < 0 ? err : AVERROR(ENOMEM);
  TAvOutputContextPtr ctx(raw);
  TAvIOContextPtr io = MakeAvIOContext(BufferSize, true, Opaque, nullptr, Write, Seek);
  if (!io) return AVERROR(ENOMEM);
  ctx->pb = io.get();
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  Take(std::move(io), std::move(ctx));
  return 0;
}

int TAvOutput::Create(const AVOutputFormat* Format, const char* FormatName, TStream& Stream,
                      int BufferSize) {
  return Create(Format, FormatName, &Stream, AvStreamWrite, AvStreamSeek, BufferSize);
}
