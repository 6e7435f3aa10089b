/*
 * Unpacks the bit fields of a DTS core frame header and checks them against the DVD frame shape.
 */
#include "source/AudioFrameHeaders.h"

// A short buffer or wrong sync word leaves h untouched, but a too small frame size returns false
// with h already filled.
bool ParseDtsCoreHeader(std::span<const std::uint8_t> b, TDtsCoreHeader& h) {
  if (b.size() < 10 || b[0] != 0x7F || b[1] != 0xFE || b[2] != 0x80 || b[3] != 0x01) return false;
  const int nblks = ((b[4] & 0x01) << 6) | (b[5] >> 2);
  const int fsize = ((b[5] & 0x03) << 12) | (b[6] << 4) | (b[7] >> 4);
  const int sfreq = (b[8] >> 2) & 0x0F;
  static constexpr int kRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
  h.FrameSize = fsize + 1;
  h.SampleRate = kRates[sfreq];
  // The field holds blocks minus one: 15 gives 16 * 32 = 512 samples.
  h.Samples = (nblks + 1) * 32;
  // The format's smallest frame is 96 bytes.
  return fsize >= 95;
}

bool IsDvdDtsFrame(const TDtsCoreHeader& h) {
  return h.SampleRate == 48000 && h.Samples == 512 &&
         (h.FrameSize == kDvdDtsSmallFrame || h.FrameSize == kDvdDtsLargeFrame);
}
