/*
 * Decides which wave formats a backend may open and moves the flags of each buffer from prepared
 * to queued to done. The SDL backend runs the format check before it starts any audio, then passes
 * the writer's calls to the waveheader functions; its audio thread or Reset ends a buffer with
 * Finish.
 */
#include "waveout/WaveOut.h"

namespace {
QString Hex(std::uint32_t V) { return QLatin1String("$") + QString::number(V, 16).toUpper(); }
}  // namespace

std::expected<void, QString> CheckPcmFormat(const TWaveFormat& F) {
  auto refuse = [](const char* Field, const QString& Value) {
    return std::unexpected(QStringLiteral("wave format not supported: %1 = %2").arg(QLatin1String(Field), Value));
  };
  if (F.FormatTag != WAVE_FORMAT_PCM && F.FormatTag != WAVE_FORMAT_EXTENSIBLE)
    return refuse("FormatTag", Hex(F.FormatTag));
  if (F.FormatTag == WAVE_FORMAT_EXTENSIBLE && !(F.SubFormat == KSDATAFORMAT_SUBTYPE_PCM))
    return refuse("SubFormat", Hex(F.SubFormat.Data1));
  if (F.BitsPerSample != 8 && F.BitsPerSample != 16 && F.BitsPerSample != 32)
    return refuse("BitsPerSample", QString::number(F.BitsPerSample));
  if (F.FormatTag == WAVE_FORMAT_EXTENSIBLE && F.ValidBitsPerSample != F.BitsPerSample)
    return refuse("ValidBitsPerSample", QString::number(F.ValidBitsPerSample));
  if (F.Channels < 1 || F.Channels > 8) return refuse("Channels", QString::number(F.Channels));
  if (F.SamplesPerSec < 1 || F.SamplesPerSec > 384000)
    return refuse("SamplesPerSec", QString::number(F.SamplesPerSec));
  // The size of one frame in bytes: 6 channels of 16 bits need 6 * 16 / 8 = 12.
  if (F.BlockAlign != F.Channels * F.BitsPerSample / 8) return refuse("BlockAlign", QString::number(F.BlockAlign));
  return {};
}

namespace waveheader {

bool Prepare(TWaveHeader& H) {
  if (H.Flags.load() & WHDR_INQUEUE) return false;
  H.Flags.fetch_or(WHDR_PREPARED);
  return true;
}

bool Unprepare(TWaveHeader& H) {
  if (H.Flags.load() & WHDR_INQUEUE) return false;
  H.Flags.fetch_and(~WHDR_PREPARED);
  return true;
}

bool Queue(TWaveHeader& H) {
  // One load and one store are enough, as the device's thread changes the flags only of a buffer
  // that is queued.
  const std::uint32_t f = H.Flags.load();
  if (!(f & WHDR_PREPARED) || (f & WHDR_INQUEUE)) return false;
  // DONE from an earlier round goes here, so a reused buffer does not look finished: 0x3 becomes
  // 0x12, and Finish later makes it 0x13, then 0x3.
  H.Flags.store((f & ~WHDR_DONE) | WHDR_INQUEUE);
  return true;
}

// DONE is set before INQUEUE goes, so a reader that sees the buffer out of the
// queue also sees it done.
void Finish(TWaveHeader& H) {
  H.Flags.fetch_or(WHDR_DONE);
  H.Flags.fetch_and(~WHDR_INQUEUE);
}

}  // namespace waveheader
