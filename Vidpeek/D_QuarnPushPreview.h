#pragma once
// The preview filter's control interface and identifiers, compiled into the
// program and into the plug-in alike: the slot order below is the binary
// interface between them.

#include "com/Com.h"

#include "AvPicture.h"

#include <cstdint>

constexpr CLSID CLSID_QuarnPushPreview = MakeGuid("4A4A67A9-922B-474C-9067-CE6A5CD6558E");
constexpr IID IID_IQuarnPushPreviewControl = MakeGuid("16BF956A-94AC-4C96-B33F-B8131E58C5B7");
// The filter's name, in graphs and in its registration.
inline constexpr char16_t PreviewFilterName[] = u"_ Quarn Preview Filter";

// The client pushes still pictures; the filter's output pin delivers the last one
// again and again at the set frame rate. Pictures are copied before a call returns.
struct IQuarnPushPreviewControl : IUnknown {
  // An RGB32 frame of the set size, top row first: at least width x 4 x |height| bytes.
  virtual HRESULT SetFrame(const void* Bits) = 0;
  // A negative height makes the offered rows run bottom-up. Reallocates the
  // buffers; a size that cannot be allocated (or 0) gives E_OUTOFMEMORY and is
  // still recorded, and the pictures are black until a size succeeds.
  virtual HRESULT SetSize(std::int32_t Width, std::int32_t Height) = 0;
  virtual HRESULT GetSize(std::int32_t* Width, std::int32_t* Height) = 0;
  // Frames a second, 1 to 10,000,000.
  virtual HRESULT SetFrameRate(std::int32_t Rate) = 0;
  virtual HRESULT GetFrameRate(std::int32_t* Rate) = 0;
  virtual HRESULT SetPelsPerMeter(std::int32_t X, std::int32_t Y) = 0;
  virtual HRESULT GetPelsPerMeter(std::int32_t* X, std::int32_t* Y) = 0;
  // SetFrame with a frame duration in 100-ns units (above 0); a pending YUV
  // picture stays pending and replaces this frame at the next sample.
  virtual HRESULT SetFrameWithDuration(const void* Bits, std::int64_t Duration) = 0;
  // An eventfd the filter writes 1 to after every filled sample; 0: none.
  virtual HRESULT SetNotifyEvent(std::intptr_t Event) = 0;
  // A planar YUV 4:2:0 picture of at least the set size; only its planes and
  // strides are read.
  virtual HRESULT SetYUVPicture(const TAvPicture* Picture) = 0;
};
template <>
inline constexpr const GUID* IidOf<IQuarnPushPreviewControl> = &IID_IQuarnPushPreviewControl;
