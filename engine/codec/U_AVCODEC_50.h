#pragma once
// libavcodec side of the codec-library binding. Besides libavcodec itself the unit
// checks libswscale and libswresample, which do the picture scaling and sound
// resampling that were part of the codec library when the program was designed.

#include "codec/U_AvUtils_50.h"

// The encoders a DVD needs; the program cannot work without them.
inline constexpr const char* kMpeg2VideoEncoderName = "mpeg2video";
inline constexpr const char* kAc3EncoderName = "ac3";

// Checks, in this order: libavcodec's major version, the MPEG-2 video encoder, the
// AC-3 encoder, libswscale's and libswresample's major versions. Does nothing when
// the unit is loaded already. On failure AvCodecError() holds the message, which
// names the library that failed.
bool LoadAvCodec(const TFFmpegProbe& Probe = LinkedFFmpegProbe());
void UnloadAvCodec();
bool AvCodecLoaded();
QString AvCodecError();
