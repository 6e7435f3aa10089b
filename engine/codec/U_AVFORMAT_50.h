#pragma once
// libavformat side of the codec-library binding, and the binding as a whole.

#include "codec/U_AVCODEC_50.h"
#include "codec/U_AvUtils_50.h"

// Checks libavformat's major version. Does nothing when loaded already.
bool LoadAvFormat(const TFFmpegProbe& Probe = LinkedFFmpegProbe());
void UnloadAvFormat();
bool AvFormatLoaded();
QString AvFormatError();

// Loads (checks) libavutil, libavcodec and libavformat in this order and stops at
// the first failure. Msg becomes "All DLL Loaded" on success, else the failing
// unit's message ("libavcodec failed to load - MPEG-2 video encoder not available").
bool LoadFFmpegLibraries(QString& Msg, const TFFmpegProbe& Probe = LinkedFFmpegProbe());

// Unloads libavformat, libavcodec and libavutil in this order; true when none is
// loaded afterwards.
bool UnloadFFmpegLibraries();
