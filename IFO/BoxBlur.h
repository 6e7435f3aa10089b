#pragma once
// A box blur and an alpha copy on 32-bit pictures.

#include "Bitmap32.h"

// Blurs Bitmap in place: every row Passes times, then every column Passes times,
// each pixel's four bytes on their own becoming the mean of the 2 Radius + 1
// pixels centred on it (pixels beyond the ends count as copies of the end
// pixels), computed as sum x round(65536 / (2 Radius + 1)) >> 16. The weight
// loses up to one level per pass on flat areas, as the menus always have.
// Nothing happens for a radius or a number of passes of 0 or less; a picture in
// another format is first converted to the menu's.
void BoxBlur(TBitmap32& Bitmap, int Radius, int Passes);

// Dest takes Source's size, then each pixel's alpha byte from the same pixel of
// Source; Dest's other bytes stay as they were (new pixels are 0).
void CopyAlpha(TBitmap32& Dest, const TBitmap32& Source);
