/*
 * Encodes a picture as a one-frame cell at the end of a menu VOB. A local encoder works on the
 * caller's collection, and its picture event calls back into the drawing routine during encoding.
 * A missing picture therefore still gives a cell, a black one.
 */
#include "menu/TStill_Encoder.h"

#include "menu/TFFMpeg_encoder.h"
#include "mux/U_VobuCollection.h"

#include <QPainter>

void TStill_Encoder::DrawPicture(const QImage* Picture, TBitmap32& Bitmap) {
  if (Bitmap.isNull()) return;
  if (!Picture || Picture->isNull() || Picture->width() <= 0 || Picture->height() <= 0) {
    Bitmap.fill(0xFF000000u);
    return;
  }
  const QImage scaled =
      Picture->scaled(Bitmap.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(kBitmap32Format);
  QPainter p(&Bitmap);
  // Source mode copies alpha as well, so transparent areas replace the bitmap's old pixels instead
  // of blending with them.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, scaled);
}

bool TStill_Encoder::AppendStill(const QString& FileName, const QImage* Picture, TVobuCollection& Collection, bool Wide,
                                 bool IsPal, const TLogFmtEvent& Log) {
  TFFMpeg_encoder e(Collection.Palette(), &Collection);
  e.OnLog = Log;
  // Resets every setting, so it must come before the setters below.
  e.SetupCodec();
  e.SetScale(1.0);
  e.SetSquarePixels(true);
  e.SetVideoBitrate(9000000);
  e.SetPal(IsPal);
  e.SetAspect(Wide ? 16.0 / 9.0 : 4.0 / 3.0);
  e.SetAudio(false);
  e.SetSubpictureStreamCount(0);
  e.SetIntraOnly(true);
  e.SetClosedGop(true);
  e.OnPicture = [Picture](TFFMpeg_encoder*, int, bool&, std::uint8_t&, std::uint16_t&, TBitmap32& Bitmap, int, int) {
    DrawPicture(Picture, Bitmap);
  };
  // The menu VOB written so far goes on in its one part.
  e.OutputCluster().AddFile(FileName, MenuVobCapacity);
  if (!e.SetFrameCount(1)) return false;
  // With 3 cells in the collection the still becomes cell 4.
  return e.EncodeCell(static_cast<std::uint16_t>(Collection.Cells().Count() + 1));
}
