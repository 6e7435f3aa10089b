/*
 * Each library's running version is unpacked into dotted text and registered as a module record,
 * under a file name built from the major version of the headers compiled in.
 */
#include "codec/CodecLibraryVersions.h"

#include "codec/FFmpegHeaders.h"
#include "VersionInfo.h"

namespace {

// The library packs major, minor and micro into one integer, 16, 8 and 8 bits apart: 0x3B2564
// becomes 59.37.100.
QString VersionText(unsigned Packed) {
  return QStringLiteral("%1.%2.%3").arg(AV_VERSION_MAJOR(Packed)).arg(AV_VERSION_MINOR(Packed)).arg(AV_VERSION_MICRO(Packed));
}

void Register(const char* Library, int BuiltMajor, unsigned RunningVersion, const QString& Release) {
  TModuleVersion V;
  V.FileVersion = VersionText(RunningVersion);
  V.ProductVersion = Release;
  V.ProductName = QStringLiteral("FFmpeg");
  V.InternalName = V.FileDescription = QString::fromLatin1(Library);
  V.OriginalFilename = QStringLiteral("%1.so.%2").arg(QString::fromLatin1(Library)).arg(BuiltMajor);
  RegisterModuleVersion(V.OriginalFilename, V);
}

}  // namespace

void RegisterCodecLibraryVersions() {
  // This function belongs to libavutil, so all five records carry that library's release text as
  // ProductVersion.
  const QString Release = QString::fromUtf8(av_version_info());
  Register("libavutil", LIBAVUTIL_VERSION_MAJOR, avutil_version(), Release);
  Register("libavcodec", LIBAVCODEC_VERSION_MAJOR, avcodec_version(), Release);
  Register("libavformat", LIBAVFORMAT_VERSION_MAJOR, avformat_version(), Release);
  Register("libswscale", LIBSWSCALE_VERSION_MAJOR, swscale_version(), Release);
  Register("libswresample", LIBSWRESAMPLE_VERSION_MAJOR, swresample_version(), Release);
}
