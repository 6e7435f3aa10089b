#include "source/AudioCopyRule.h"

#include "codec/FFmpegHeaders.h"

namespace {

bool IsPlainDtsCore(int Profile) {
  // Core-only streams; ES and 96/24 carry their extension beside a core that a
  // DVD player decodes on its own, and are copied as they are.
  return Profile == FF_PROFILE_DTS || Profile == FF_PROFILE_DTS_ES || Profile == FF_PROFILE_DTS_96_24;
}

}  // namespace

TAudioOutputMode ChooseAudioOutput(const TAudioStreamFacts& Facts) {
  if (Facts.SampleRate != kDvdAudioSampleRate) return TAudioOutputMode::EncodeAc3;
  switch (Facts.Codec) {
    case AV_CODEC_ID_AC3:
      if (Facts.BitRate > 0 && Facts.BitRate <= kMaxCopiedAc3Bitrate) return TAudioOutputMode::Copy;
      return TAudioOutputMode::EncodeAc3;
    case AV_CODEC_ID_DTS:
      return IsPlainDtsCore(Facts.Profile) && IsDvdDtsFrame(Facts.DtsCore) ? TAudioOutputMode::Copy
                                                                           : TAudioOutputMode::EncodeAc3;
    default:
      return TAudioOutputMode::EncodeAc3;
  }
}

std::int64_t AudioOutputBitrate(const TAudioStreamFacts& Facts) {
  if (ChooseAudioOutput(Facts) == TAudioOutputMode::Copy)
    return Facts.BitRate > 0 ? Facts.BitRate : kDtsCoreBitrateUnknown;
  return Facts.Channels > 2 ? kEncodedAc3BitrateMulti : kEncodedAc3BitrateStereo;
}
