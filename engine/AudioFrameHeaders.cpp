/*
 * Decides whether a source audio stream is copied or encoded again, and what bit rate results.
 * DecideAudioCopy hands AC-3 and DTS to a check of their own and refuses the copy for other
 * codecs. Each check starts from the declared figures and replaces them with those of the first
 * frame's header when one can be read. AudioOutputBitrate takes the same decision first and then
 * derives the rate from it. No state is kept between calls.
 */
#include "AudioFrameHeaders.h"

#include "DelphiFormat.h"

namespace {

constexpr int kDvdSampleRate = 48000;
constexpr std::int64_t kMaxAc3CopyRate = 448000;
// A frame of 512 samples comes 93.75 times a second at 48 kHz, so 1006 * 8 * 93.75 gives 754,500
// bit/s.
constexpr int kDtsSmallFrame = 1006;  // 754.5 kbit/s
constexpr int kDtsLargeFrame = 2013;  // 1509.75 kbit/s

// The DTS frame size a declared bit rate stands for, 0 when none of the two.
int DtsFrameForRate(std::int64_t Rate) {
  // Nominal and exact rates lead to the same frame: a declared 768,000 also stands for 1006 bytes.
  switch (Rate) {
    case 754500:
    case 768000:
      return kDtsSmallFrame;
    case 1509750:
    case 1536000:
      return kDtsLargeFrame;
    default:
      return 0;
  }
}

// A first frame that does not parse is no refusal here; the declared figures then stand, unlike in
// DecideDts.
TAudioCopyDecision DecideAc3(const TAudioSourceInfo& s) {
  TAudioCopyDecision d;
  int rate = s.SampleRate;
  std::int64_t bits = s.BitRate;
  TAc3Header h;
  if (!s.FirstFrame.empty() && ParseAc3Header(s.FirstFrame, h)) {
    rate = h.SampleRate;
    bits = h.BitRate;
  }
  if (rate != kDvdSampleRate) {
    d.Reason = Fmt(QStringLiteral("AC-3 at %d Hz is not DVD audio; it is encoded again at 48000 Hz"), rate);
    return d;
  }
  if (bits <= 0 || bits > kMaxAc3CopyRate) {
    d.Reason = bits <= 0 ? QStringLiteral("AC-3 of unknown bit rate is encoded again")
                         : Fmt(QStringLiteral("AC-3 at %d kbit/s is above the DVD's 448 kbit/s; it is encoded again"),
                               static_cast<int>(bits / 1000));
    return d;
  }
  d.Copy = true;
  return d;
}

TAudioCopyDecision DecideDts(const TAudioSourceInfo& s) {
  TAudioCopyDecision d;
  // DTS-HD and the other extended profiles carry more than the core a DVD takes.
  if (s.Profile != FF_PROFILE_UNKNOWN && s.Profile != FF_PROFILE_DTS && s.Profile != FF_PROFILE_DTS_96_24 &&
      s.Profile != FF_PROFILE_DTS_ES) {
    d.Reason = QStringLiteral("DTS with extensions is not DVD audio; it is encoded as AC-3");
    return d;
  }
  int rate = s.SampleRate;
  int frame = DtsFrameForRate(s.BitRate);
  TDtsCoreHeader h;
  if (!s.FirstFrame.empty()) {
    if (!ParseDtsCoreHeader(s.FirstFrame, h)) {
      d.Reason = QStringLiteral("DTS without a core header is encoded as AC-3");
      return d;
    }
    rate = h.SampleRate;
    frame = h.FrameSize;
    // The frame size implies the accepted bit rate only at 512 samples. With 1024 samples, 1006
    // bytes would be half the rate, so 0 makes the size test below refuse it.
    if (h.Samples != 512) frame = 0;
  }
  if (rate != kDvdSampleRate) {
    d.Reason = Fmt(QStringLiteral("DTS at %d Hz is not DVD audio; it is encoded as AC-3"), rate);
    return d;
  }
  if (frame != kDtsSmallFrame && frame != kDtsLargeFrame) {
    d.Reason = QStringLiteral("DTS of a bit rate a DVD does not take is encoded as AC-3");
    return d;
  }
  d.Copy = true;
  d.DtsFrameSize = frame;
  return d;
}

}  // namespace

TAudioCopyDecision DecideAudioCopy(const TAudioSourceInfo& Source) {
  switch (Source.Codec) {
    case AV_CODEC_ID_AC3:
      return DecideAc3(Source);
    case AV_CODEC_ID_DTS:
      return DecideDts(Source);
    default:
      return {};
  }
}

std::int64_t Ac3EncodeBitrate(int Channels) { return Channels > 2 ? 448000 : 192000; }

std::int64_t AudioOutputBitrate(const TAudioSourceInfo& Source) {
  const TAudioCopyDecision d = DecideAudioCopy(Source);
  if (d.Copy) {
    // The rate follows from the frame size, not the declaration: a stream declared at 1,536,000 is
    // counted as 1,509,750.
    if (Source.Codec == AV_CODEC_ID_DTS) return d.DtsFrameSize == kDtsLargeFrame ? 1509750 : 754500;
    TAc3Header h;
    if (!Source.FirstFrame.empty() && ParseAc3Header(Source.FirstFrame, h)) return h.BitRate;
    return Source.BitRate;
  }
  return Ac3EncodeBitrate(Source.Channels);
}

bool ParseDtsCoreHeader(std::span<const std::uint8_t> b, TDtsCoreHeader& h) {
  if (b.size() < 10 || b[0] != 0x7F || b[1] != 0xFE || b[2] != 0x80 || b[3] != 0x01) return false;
  const int nblks = ((b[4] & 0x01) << 6) | (b[5] >> 2);
  // The 14-bit field spans three bytes: low bits 0, then 3E and a high nibble of D give 1005, a
  // frame of 1006 bytes.
  const int fsize = ((b[5] & 0x03) << 12) | (b[6] << 4) | (b[7] >> 4);
  const int sfreq = (b[8] >> 2) & 0x0F;
  static constexpr int kRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
  // The header is filled before the size is tested, so it holds figures even when the result is
  // false.
  h.FrameSize = fsize + 1;
  h.SampleRate = kRates[sfreq];
  h.Samples = (nblks + 1) * 32;
  // The format's smallest frame is 96 bytes.
  return fsize >= 95;
}

bool ParseAc3Header(std::span<const std::uint8_t> b, TAc3Header& h) {
  if (b.size() < 6 || b[0] != 0x0B || b[1] != 0x77) return false;
  const int bsid = b[5] >> 3;
  if (bsid > 10) return false;  // E-AC-3 and later share the sync word
  const int fscod = b[4] >> 6;
  const int frmsizecod = b[4] & 0x3F;
  static constexpr int kRates[4] = {48000, 44100, 32000, 0};
  static constexpr int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
  h.SampleRate = kRates[fscod];
  // Two neighbouring codes share a rate: 30 and 31 both give entry 15, 448 kbit/s. Codes from 38
  // up give 0, which DecideAc3 takes as unknown and encodes again.
  h.BitRate = (frmsizecod >> 1) < 19 ? static_cast<std::int64_t>(kKbps[frmsizecod >> 1]) * 1000 : 0;
  return true;
}
