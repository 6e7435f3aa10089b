/*
 * Picks and opens the decoder for a source's codec. A lookup tries the table published by
 * RegisterWindowsMediaDecoders first, then the library's own decoders, software ones preferred.
 * Until registration has run the table reads as empty, so Windows Media codecs take the ordinary
 * path without the extradata check.
 */
#include "codec/PlatformDecoders.h"

#include "codec/U_AvUtils_50.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Published once, whole, and kept for the program's lifetime, so a reader that
// loaded the pointer can use the table without a lock.
std::atomic<const std::vector<TPlatformDecoder>*> gTable{nullptr};
std::mutex gRegisterLock;

int OpenWindowsMediaDecoder(AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options) {
  if (!Context || !Codec) return AVERROR(EINVAL);
  // Without this setup data the open is refused before the library is called; the result is a
  // plain -1, so callers should test for a negative value.
  if (!Context->extradata || Context->extradata_size <= 0) {
    AvLogText(Context, AV_LOG_ERROR, QString::fromLatin1(kWmvExtradataRequired) + QLatin1Char('\n'));
    return -1;
  }
  return avcodec_open2(Context, Codec, Options);
}

const TPlatformDecoder* RecordFor(AVCodecID Codec) {
  for (const TPlatformDecoder& d : PlatformDecoders())
    if (d.Codec == Codec) return &d;
  return nullptr;
}

// The library's software decoder for Codec: hardware wrappers (cuvid, qsv, v4l2m2m
// and the like) need devices a source must not depend on.
const AVCodec* SoftwareDecoder(AVCodecID Codec) {
  const AVCodec* first = avcodec_find_decoder(Codec);
  if (!first || !(first->capabilities & AV_CODEC_CAP_HARDWARE)) return first;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it))
    if (c->id == Codec && av_codec_is_decoder(c) && !(c->capabilities & AV_CODEC_CAP_HARDWARE)) return c;
  // Only hardware decoders exist for this codec, so the library's first choice is still better
  // than null.
  return first;
}

}  // namespace

std::span<const TPlatformDecoder> PlatformDecoders() {
  const std::vector<TPlatformDecoder>* t = gTable.load(std::memory_order_acquire);
  if (!t) return {};
  return {t->data(), t->size()};
}

void RegisterWindowsMediaDecoders() {
  std::lock_guard lock(gRegisterLock);
  // Tested under the lock, so repeated or simultaneous calls build one table and never replace one
  // that readers may hold.
  if (gTable.load(std::memory_order_acquire)) return;
  struct TWanted {
    const char* Name;
    AVCodecID Codec;
    AVMediaType Type;
    const char* LibraryName;
  };
  static constexpr TWanted kWanted[] = {
      {"wmv3", AV_CODEC_ID_WMV3, AVMEDIA_TYPE_VIDEO, "wmv3"},
      {"wma3", AV_CODEC_ID_WMAPRO, AVMEDIA_TYPE_AUDIO, "wmapro"},
  };
  auto* table = new std::vector<TPlatformDecoder>();
  for (const TWanted& w : kWanted) {
    const AVCodec* lib = avcodec_find_decoder_by_name(w.LibraryName);
    // A decoder absent from the library build gets no record, and its codec falls back to
    // SoftwareDecoder.
    if (!lib || lib->id != w.Codec) continue;
    table->push_back(TPlatformDecoder{w.Name, w.Codec, w.Type, lib, &OpenWindowsMediaDecoder});
  }
  gTable.store(table, std::memory_order_release);
}

const AVCodec* FindSourceDecoder(AVCodecID Codec) {
  if (const TPlatformDecoder* r = RecordFor(Codec)) return r->Decoder;
  return SoftwareDecoder(Codec);
}

int OpenSourceDecoder(AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options) {
  // The match is by codec id, not by decoder pointer, so another decoder for a registered codec
  // gets the same check.
  if (Codec)
    if (const TPlatformDecoder* r = RecordFor(Codec->id); r && r->Open) return r->Open(Context, Codec, Options);
  return avcodec_open2(Context, Codec, Options);
}
