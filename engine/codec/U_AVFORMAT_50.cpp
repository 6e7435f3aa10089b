/*
 * Checks libavformat and drives the three binding units as a whole. Each unit keeps its own state
 * and error text, and the combined functions only call them in order and copy the text of the one
 * that failed.
 */
#include "codec/U_AVFORMAT_50.h"

#include "codec/BindingUnit.h"

namespace {

TBindingUnit& AvFormatUnit() {
  static TBindingUnit unit;
  return unit;
}

}  // namespace

bool LoadAvFormat(const TFFmpegProbe& Probe) {
  return AvFormatUnit().Load([&] {
    return LoadFailure("libavformat failed to load - %s",
                       CheckMajorVersion(Probe.AvFormatVersion(), LIBAVFORMAT_VERSION_MAJOR));
  });
}

void UnloadAvFormat() { AvFormatUnit().Unload(); }
bool AvFormatLoaded() { return AvFormatUnit().Loaded(); }
QString AvFormatError() { return AvFormatUnit().Error(); }

bool LoadFFmpegLibraries(QString& Msg, const TFFmpegProbe& Probe) {
  if (!LoadAvUtils(Probe)) {
    Msg = AvUtilsError();
    return false;
  }
  // A failure here leaves libavutil's unit loaded; nothing is rolled back, so
  // UnloadFFmpegLibraries is what resets the units.
  if (!LoadAvCodec(Probe)) {
    Msg = AvCodecError();
    return false;
  }
  if (!LoadAvFormat(Probe)) {
    Msg = AvFormatError();
    return false;
  }
  Msg = QStringLiteral("All DLL Loaded");
  return true;
}

bool UnloadFFmpegLibraries() {
  UnloadAvFormat();
  UnloadAvCodec();
  UnloadAvUtils();
  return !AvFormatLoaded() && !AvCodecLoaded() && !AvUtilsLoaded();
}
