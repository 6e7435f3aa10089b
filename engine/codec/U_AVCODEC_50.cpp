/*
 * Checks libavcodec, libswscale and libswresample as one unit, whose state and error text sit in a
 * single TBindingUnit. LoadAvCodec passes that unit a check which returns an empty text on
 * success, or else the message of the first test that failed.
 */
#include "codec/U_AVCODEC_50.h"

#include "codec/BindingUnit.h"

namespace {

TBindingUnit& AvCodecUnit() {
  static TBindingUnit unit;
  return unit;
}

QString CheckAvCodec(const TFFmpegProbe& Probe) {
  QString reason = CheckMajorVersion(Probe.AvCodecVersion(), LIBAVCODEC_VERSION_MAJOR);
  if (reason.isEmpty() && !Probe.HasEncoder(kMpeg2VideoEncoderName))
    reason = QStringLiteral("MPEG-2 video encoder not available");
  if (reason.isEmpty() && !Probe.HasEncoder(kAc3EncoderName))
    reason = QStringLiteral("AC-3 encoder not available");
  // An empty reason gives an empty failure, and only then are the two further libraries asked; a
  // later result never replaces an earlier message.
  QString failure = LoadFailure("libavcodec failed to load - %s", reason);
  if (failure.isEmpty())
    failure = LoadFailure("libswscale failed to load - %s",
                          CheckMajorVersion(Probe.SwScaleVersion(), LIBSWSCALE_VERSION_MAJOR));
  if (failure.isEmpty())
    failure = LoadFailure("libswresample failed to load - %s",
                          CheckMajorVersion(Probe.SwResampleVersion(), LIBSWRESAMPLE_VERSION_MAJOR));
  return failure;
}

}  // namespace

bool LoadAvCodec(const TFFmpegProbe& Probe) {
  return AvCodecUnit().Load([&] { return CheckAvCodec(Probe); });
}

void UnloadAvCodec() { AvCodecUnit().Unload(); }
bool AvCodecLoaded() { return AvCodecUnit().Loaded(); }
QString AvCodecError() { return AvCodecUnit().Error(); }
