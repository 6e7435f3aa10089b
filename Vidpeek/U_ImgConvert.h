#pragma once
// Planar YUV 4:2:0 pictures for the preview filter: its own copy of the last pushed
// picture, and the conversion of such a picture into 32-bit RGB (bytes blue,
// green, red, alpha 255 per pixel), studio-range BT.601 in 10-bit fixed point.
//
// The conversion exists in several forms with byte-identical output; the fastest
// one the processor has is chosen once, when the library starts, and published
// through ConvertYUV420ToRGB32. VELMORA_YUV_FORM=plain|sse2|sse3 forces a form
// (for tests and benchmarks); one the processor lacks is refused with a message
// on stderr and the normal choice stands.
//
// Callers guarantee the sizes: the source holds at least Width x Height luma
// pixels and ceil(Width/2) x ceil(Height/2) samples of each chroma plane at its
// strides, and the destination's plane 0 holds Height rows of Width x 4 bytes at
// its stride. Strides may be negative (bottom-up pictures). The conversion never
// touches a byte beyond Width x 4 of a destination row.

#include "AvPicture.h"

#include <array>
#include <cstdint>
#include <string>

// 1,024 zeros, the values 0 to 255, then 1,024 times 255: a result from -1,024 to
// 1,279 is clipped by one lookup at offset 1,024.
constexpr int YuvClipTableSize = 2304;
constexpr int YuvClipTableOffset = 1024;
extern const std::array<std::uint8_t, YuvClipTableSize> YuvClipTable;

using TConvertYUV420ToRGB32Fn = void (*)(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height);

// The chosen form.
extern TConvertYUV420ToRGB32Fn ConvertYUV420ToRGB32;

enum class TYuvForm : std::uint8_t { Plain, Sse2, Sse3 };

const char* YuvFormName(TYuvForm Form);
bool YuvFormSupported(TYuvForm Form);
// The form the processor's features choose: SSE level 3 or more, then 2, else plain.
TYuvForm YuvFormForCpu();
// The form for an override text (empty or null: none): the CPU's choice unless the
// text names a form this processor has. A refused text leaves a message.
TYuvForm ChooseYuvForm(const char* Override, std::string* Message = nullptr);
// The form ConvertYUV420ToRGB32 points at.
TYuvForm ChosenYuvForm();
TConvertYUV420ToRGB32Fn YuvFormFunction(TYuvForm Form);

// Each form, callable directly. The SIMD forms must only be called where
// YuvFormSupported says so.
void ConvertYUV420ToRGB32_Plain(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height);
void ConvertYUV420ToRGB32_SSE2(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height);
void ConvertYUV420ToRGB32_SSE3(const TAvPicture& Dst, const TAvPicture& Src, int Width, int Height);

// (Re)allocates one block for Width x Height: luma stride S = Width rounded up to
// 32, chroma strides S/2, ceil(Height/2) chroma rows; planes and strides 0 to 2
// are set, plane 3 is left as it is. Contents are not kept. Returns the block size;
// 0 (and an empty record) for a size of 0 or less, one that cannot be allocated or
// one above 2^31 - 1 bytes.
int AllocYUV420Picture(TAvPicture& Picture, int Width, int Height);
// Frees the block of plane 0 and empties the whole record.
void FreeYUVPicture(TAvPicture& Picture);
// Copies Height luma rows and ceil(Height/2) rows of each chroma plane into a
// picture from AllocYUV420Picture, min(|source stride|, destination stride) bytes
// a row, each side moving by its own (signed) stride. Returns the bytes copied; 0
// when the destination has no planes, a source plane is missing or Height <= 0.
int CopyYUV420Picture(const TAvPicture& Src, TAvPicture& Dst, int Height);
