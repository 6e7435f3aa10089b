#pragma once
// Appends one cell of a single still picture to a menu VOB.

#include "Bitmap32.h"
#include "U_LogConsts.h"

#include <QImage>
#include <QString>

#include <cstdint>

class TVobuCollection;
class TFFMpeg_encoder;

class TStill_Encoder {
public:
  // Encodes Picture as one intra-only, closed-GOP frame (4:3 or, Wide, 16:9; PAL
  // or NTSC) and appends it to FileName as cell count + 1 of Collection. FileName
  // holds what was written so far; its one part may grow to 1,073,709,056 bytes.
  // True when the cell was written; failures are logged to Log when given.
  static bool AppendStill(const QString& FileName, const QImage* Picture, TVobuCollection& Collection, bool Wide,
                          bool IsPal, const TLogFmtEvent& Log = {});

  // The still's picture: opaque black without a picture or for an empty one,
  // else the picture stretched smoothly over the whole bitmap.
  static void DrawPicture(const QImage* Picture, TBitmap32& Bitmap);

  // The part size of a menu VOB: 1 GiB less 16 sectors.
  static constexpr std::int64_t MenuVobCapacity = 1073709056;
};
