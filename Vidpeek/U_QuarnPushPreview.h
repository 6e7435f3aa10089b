#pragma once
// The preview filter: a source filter with one RGB32 output pin that repeats the
// last pushed picture, time-stamped at the set frame rate.
//
// Locks: the filter lock (the base classes') guards connections and state; the
// pin's FStateLock guards the picture state. GetMediaType and DecideBufferSize
// take both, the filter lock first; FillBuffer (on the streaming thread) and the
// control interface take only FStateLock, so there is no cycle.

#include "D_QuarnPushPreview.h"

#include "dshow/DShowBase.h"

#include <cstdint>
#include <mutex>

class TQuarnPushPreview;

class TQuarnPushPinPreview final : public TSourceStream {
public:
  TQuarnPushPinPreview(TQuarnPushPreview* Filter, const QString& ObjectName, const QString& PinName);
  ~TQuarnPushPinPreview() override;

  HRESULT GetMediaType(AM_MEDIA_TYPE* Mt) override;
  using TSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* Allocator, ALLOCATOR_PROPERTIES* Request) override;
  HRESULT FillBuffer(IMediaSample* Sample) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT Notify(IBaseFilter* Self, Quality Q) override;

  // The control interface's work.
  HRESULT SetFrame(const void* Bits);
  HRESULT SetSize(std::int32_t Width, std::int32_t Height);
  HRESULT GetSize(std::int32_t* Width, std::int32_t* Height);
  HRESULT SetFrameRate(std::int32_t Rate);
  HRESULT GetFrameRate(std::int32_t* Rate);
  HRESULT SetPelsPerMeter(std::int32_t X, std::int32_t Y);
  HRESULT GetPelsPerMeter(std::int32_t* X, std::int32_t* Y);
  HRESULT SetFrameWithDuration(const void* Bits, std::int64_t Duration);
  HRESULT SetNotifyEvent(std::intptr_t Event);
  HRESULT SetYUVPicture(const TAvPicture* Picture);

private:
  HRESULT CopyFrame(const void* Bits);
  void FreeBuffers();
  void SignalNotifyEvent();

  // All under FStateLock.
  std::uint32_t FWidth = 720;
  std::int32_t FHeight = 576;
  std::uint32_t FAbsHeight = 576;
  std::int64_t FAvgTimePerFrame = 2000000;
  std::uint32_t FFrameNumber = 0;
  std::int32_t FPelsPerMeterX = 4;
  std::int32_t FPelsPerMeterY = 3;
  std::uint32_t FImageSize = 0;
  std::uint8_t* FFrameBuffer = nullptr;  // FImageSize bytes when not null
  std::mutex FStateLock;
  TAvPicture FYUVPicture;
  int FYUVPictureSize = 0;
  TAvPicture FRGBPicture;  // plane 0 = FFrameBuffer, stride FWidth x 4
  bool FYUVPending = false;
  std::intptr_t FNotifyEvent = 0;
  // The image size of the connected type, for black samples.
  std::uint32_t FConnectedImageSize = 0;
};

class TQuarnPushPreview final : public TSource, public IQuarnPushPreviewControl {
public:
  // Hr is E_OUTOFMEMORY when the pin cannot be made.
  TQuarnPushPreview(HRESULT* Hr, const QString& Name);

  HRESULT QueryInterface(REFIID Iid, void** Object) override { return TSource::QueryInterface(Iid, Object); }
  ULONG AddRef() override { return TSource::AddRef(); }
  ULONG Release() override { return TSource::Release(); }

  HRESULT SetFrame(const void* Bits) override;
  HRESULT SetSize(std::int32_t Width, std::int32_t Height) override;
  HRESULT GetSize(std::int32_t* Width, std::int32_t* Height) override;
  HRESULT SetFrameRate(std::int32_t Rate) override;
  HRESULT GetFrameRate(std::int32_t* Rate) override;
  HRESULT SetPelsPerMeter(std::int32_t X, std::int32_t Y) override;
  HRESULT GetPelsPerMeter(std::int32_t* X, std::int32_t* Y) override;
  HRESULT SetFrameWithDuration(const void* Bits, std::int64_t Duration) override;
  HRESULT SetNotifyEvent(std::intptr_t Event) override;
  HRESULT SetYUVPicture(const TAvPicture* Picture) override;

  static HRESULT CreateInstance(REFIID Iid, void** Object);

protected:
  void* FindInterface(REFIID Iid) override;

private:
  TQuarnPushPinPreview* FPin = nullptr;  // owned by the source filter
};

// The values DllRegisterServer writes.
constexpr DWORD PreviewFilterMerit = 0x00200000;  // never picked by graph building on its own
inline constexpr char PreviewPinRegistrationName[] = "Quarn_Output_Pin";
