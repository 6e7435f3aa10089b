/*
 * A push source filter whose pin turns still pictures handed in by a client into a stream of timed
 * RGB32 samples. The filter object exposes the control interface and forwards its calls to the
 * pin, where the state lives. SetSize must succeed before pictures can be pushed: it creates the
 * frame buffer and the YUV copy that the push calls fill. On connection GetMediaType offers the
 * format and DecideBufferSize fixes the sample size; FillBuffer then converts a pending YUV
 * picture, copies the frame buffer into the sample and stamps its time. FStateLock guards this
 * state between client calls and streaming; where the filter lock is needed too, it is taken
 * first.
 */
#include "U_QuarnPushPreview.h"

#include "U_ImgConvert.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Image sizes end up in signed 32-bit values such as cbBuffer and the length given to
// SetActualDataLength, so larger ones are refused.
constexpr std::int64_t MaxImageSize = INT32_MAX;

// Negating in unsigned arithmetic also handles INT32_MIN, whose magnitude 2147483648 does not fit
// a signed 32-bit value.
std::uint32_t Magnitude(std::int32_t V) {
  return V < 0 ? static_cast<std::uint32_t>(0) - static_cast<std::uint32_t>(V) : static_cast<std::uint32_t>(V);
}

// The byte size of a 32-bit bitmap (rows are whole 32-bit words already).
std::int64_t DibSize(std::uint32_t Width, std::uint32_t Height) {
  return static_cast<std::int64_t>(Width) * 4 * static_cast<std::int64_t>(Height);
}

}  // namespace

TQuarnPushPinPreview::TQuarnPushPinPreview(TQuarnPushPreview* Filter, const QString& ObjectName,
                                           const QString& PinName)
    : TSourceStream(Filter, ObjectName, PinName) {}

TQuarnPushPinPreview::~TQuarnPushPinPreview() {
  // The streaming thread fills from these fields: it ends before they go.
  StopStreaming();
  FreeBuffers();
}

// FRGBPicture only borrows FFrameBuffer, so it is cleared and not freed. Must run under FStateLock
// or, as in the destructor, after streaming has stopped.
void TQuarnPushPinPreview::FreeBuffers() {
  std::free(FFrameBuffer);
  FFrameBuffer = nullptr;
  FreeYUVPicture(FYUVPicture);
  FYUVPictureSize = 0;
  FRGBPicture = TAvPicture{};
}

void TQuarnPushPinPreview::SignalNotifyEvent() {
  if (!FNotifyEvent) return;
  // An eventfd takes writes of eight bytes and adds the value to its counter, hence the 64-bit
  // integer.
  const std::uint64_t one = 1;
  // A full counter or a closed descriptor only loses the signal.
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(FNotifyEvent), &one, sizeof one);
}

// ---- operations of the base classes

HRESULT TQuarnPushPinPreview::GetMediaType(AM_MEDIA_TYPE* Mt) {
  if (!Mt) return E_POINTER;
  std::lock_guard filterLock(FFilter->FilterLock());
  std::lock_guard stateLock(FStateLock);
  if (FWidth == 0 || FHeight == 0) return E_FAIL;
  const std::int64_t size = DibSize(FWidth, FAbsHeight);
  // INT32_MIN is refused because biHeight below is the negated height, which would overflow.
  if (size > MaxImageSize || FHeight == INT32_MIN || FWidth > INT32_MAX) return E_OUTOFMEMORY;
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = FAvgTimePerFrame;
  BITMAPINFOHEADER& b = vih->bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = static_cast<LONG>(FWidth);
  // In a bitmap header a negative height means top row first, the reverse of the sign convention
  // in SetSize. SetSize(640, 480) is offered as biHeight -480 with a biSizeImage of 1,228,800.
  b.biHeight = -FHeight;
  b.biPlanes = 1;
  b.biBitCount = 32;
  b.biCompression = BI_RGB;
  b.biSizeImage = static_cast<DWORD>(size);
  b.biXPelsPerMeter = FPelsPerMeterX;
  b.biYPelsPerMeter = FPelsPerMeterY;
  FImageSize = static_cast<std::uint32_t>(size);

  std::memset(Mt, 0, sizeof *Mt);
  Mt->majortype = MEDIATYPE_Video;
  Mt->subtype = MEDIASUBTYPE_RGB32;
  Mt->bFixedSizeSamples = 1;
  Mt->bTemporalCompression = 0;
  Mt->lSampleSize = static_cast<ULONG>(size);
  Mt->formattype = FORMAT_VideoInfo;
  Mt->cbFormat = sizeof(VIDEOINFOHEADER);
  // The format block passes to the media type and is released with it, which is why it comes from
  // CoTaskMemAlloc.
  Mt->pbFormat = reinterpret_cast<BYTE*>(vih);
  return S_OK;
}

HRESULT TQuarnPushPinPreview::DecideBufferSize(IMemAllocator* Allocator, ALLOCATOR_PROPERTIES* Request) {
  if (!Allocator || !Request) return E_POINTER;
  std::lock_guard filterLock(FFilter->FilterLock());
  std::lock_guard stateLock(FStateLock);
  if (FWidth == 0 || FHeight == 0) return E_FAIL;
  // The sample size is taken from the media type in FMt and not from the current size, which a
  // client may have changed since that type was offered.
  const VIDEOINFOHEADER* vih = Rgb32VideoInfo(&FMt);
  if (!vih || vih->bmiHeader.biSizeImage == 0 || vih->bmiHeader.biSizeImage > MaxImageSize) return E_FAIL;
  if (Request->cBuffers == 0) Request->cBuffers = 2;
  Request->cbBuffer = static_cast<LONG>(vih->bmiHeader.biSizeImage);
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = Allocator->SetProperties(Request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant other values than requested; samples too small for a whole image fail
  // the negotiation here.
  if (actual.cbBuffer < Request->cbBuffer) return E_FAIL;
  // Kept for FillBuffer, which needs the size of a black picture when there is no frame buffer.
  FConnectedImageSize = vih->bmiHeader.biSizeImage;
  return S_OK;
}

HRESULT TQuarnPushPinPreview::OnThreadStartPlay() {
  std::lock_guard lock(FStateLock);
  // Sample times are computed from the frame number, so each start of streaming begins again at
  // time 0.
  FFrameNumber = 0;
  return S_OK;
}

// Quality messages are declined: neither the frame rate nor the frame number reacts to a late or
// overloaded renderer.
HRESULT TQuarnPushPinPreview::Notify(IBaseFilter*, Quality) { return E_FAIL; }

HRESULT TQuarnPushPinPreview::FillBuffer(IMediaSample* Sample) {
  if (!Sample) return E_POINTER;
  std::lock_guard lock(FStateLock);
  if (FWidth == 0 || FHeight == 0) return E_FAIL;
  // Signals from its destructor, so every return below notifies the client, the E_POINTER one
  // included. It is declared after the lock and therefore destroyed before it: the write happens
  // with FStateLock still held.
  struct TSignal {
    TQuarnPushPinPreview* Pin;
    ~TSignal() { Pin->SignalNotifyEvent(); }
  } signal{this};

  BYTE* bits = nullptr;
  const LONG size = Sample->GetSize();
  if (FAILED(Sample->GetPointer(&bits)) || !bits || size <= 0) return E_POINTER;

  // Only into a frame buffer and from planes of the current size.
  if (FYUVPending && FFrameBuffer && FYUVPicture.Data[0]) {
    // Writes straight into FFrameBuffer, which FRGBPicture points at. Clearing the flag makes a
    // pushed picture cost one conversion, however often it is repeated afterwards.
    ConvertYUV420ToRGB32(FRGBPicture, FYUVPicture, static_cast<int>(FWidth), static_cast<int>(FAbsHeight));
    FYUVPending = false;
  }
  std::uint32_t filled = 0;
  if (FFrameBuffer) {
    // SetSize may have changed the image since connection. If a sample holds 1,228,800 bytes and
    // the size is now 800 x 600, the 1,920,000-byte frame is cut to the sample; a smaller frame
    // gives a shorter data length.
    filled = std::min(FImageSize, static_cast<std::uint32_t>(size));
    std::memcpy(bits, FFrameBuffer, filled);
  } else {
    // FImageSize can be 0 after a refused size, so the black picture uses the connected size
    // instead.
    filled = std::min(FConnectedImageSize, static_cast<std::uint32_t>(size));
    std::memset(bits, 0, filled);
  }
  Sample->SetActualDataLength(static_cast<LONG>(filled));

  // At 25 frames a second the duration is 400,000 units, so frame 3 runs from 1,200,000 to
  // 1,600,000.
  REFERENCE_TIME start = static_cast<REFERENCE_TIME>(FFrameNumber) * FAvgTimePerFrame;
  REFERENCE_TIME stop = start + FAvgTimePerFrame;
  Sample->SetTime(&start, &stop);
  ++FFrameNumber;
  // Each sample is a complete picture, so a receiver can start at any of them.
  Sample->SetSyncPoint(1);
  return S_OK;
}

// ---- the control interface

HRESULT TQuarnPushPinPreview::CopyFrame(const void* Bits) {
  if (FWidth == 0 || FHeight == 0) return E_FAIL;
  if (!FFrameBuffer) return E_OUTOFMEMORY;
  std::memcpy(FFrameBuffer, Bits, FImageSize);
  return S_OK;
}

HRESULT TQuarnPushPinPreview::SetFrame(const void* Bits) {
  if (!Bits) return E_POINTER;
  std::lock_guard lock(FStateLock);
  const HRESULT hr = CopyFrame(Bits);
  // The newest push wins: without this an older YUV picture would overwrite the frame at the next
  // sample. A failed copy leaves the pending picture alone.
  if (SUCCEEDED(hr)) FYUVPending = false;
  return hr;
}

HRESULT TQuarnPushPinPreview::SetFrameWithDuration(const void* Bits, std::int64_t Duration) {
  if (!Bits) return E_POINTER;
  // A duration of 0 would have the streaming thread deliver without pause.
  if (Duration <= 0) return E_INVALIDARG;
  std::lock_guard lock(FStateLock);
  const HRESULT hr = CopyFrame(Bits);
  // The duration stays in force for later samples too, until another duration or SetFrameRate
  // replaces it.
  if (SUCCEEDED(hr)) FAvgTimePerFrame = Duration;
  return hr;
}

HRESULT TQuarnPushPinPreview::SetSize(std::int32_t Width, std::int32_t Height) {
  std::lock_guard lock(FStateLock);
  FWidth = Magnitude(Width);
  FHeight = Height;
  FAbsHeight = Magnitude(Height);
  FYUVPending = false;
  // Both buffers go first: a failure must not leave an older, smaller block
  // behind for the next push or conversion.
  FreeBuffers();
  const std::int64_t size = DibSize(FWidth, FAbsHeight);
  FImageSize = size <= MaxImageSize ? static_cast<std::uint32_t>(size) : 0;
  if (size == 0 || size > MaxImageSize || Height == INT32_MIN) return E_OUTOFMEMORY;
  FFrameBuffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
  if (FFrameBuffer) FYUVPictureSize = AllocYUV420Picture(FYUVPicture, static_cast<int>(FWidth), static_cast<int>(FAbsHeight));
  if (!FFrameBuffer || FYUVPictureSize == 0) {
    FreeBuffers();
    return E_OUTOFMEMORY;
  }
  // Lets the conversion write into the frame buffer. The stride is positive whatever the sign of
  // the height, so converted rows are stored in the order of the source rows.
  FRGBPicture.Data[0] = FFrameBuffer;
  FRGBPicture.Linesize[0] = static_cast<int>(FWidth) * 4;
  return S_OK;
}

// The width comes back as its magnitude while the height keeps its sign: after SetSize(-640, -480)
// this gives 640 and -480.
HRESULT TQuarnPushPinPreview::GetSize(std::int32_t* Width, std::int32_t* Height) {
  if (!Width || !Height) return E_POINTER;
  std::lock_guard lock(FStateLock);
  *Width = static_cast<std::int32_t>(FWidth);
  *Height = FHeight;
  return S_OK;
}

HRESULT TQuarnPushPinPreview::SetFrameRate(std::int32_t Rate) {
  if (Rate <= 0 || Rate > 10000000) return E_INVALIDARG;
  std::lock_guard lock(FStateLock);
  // The upper limit on Rate keeps this at 1 or more. Division truncates: 30 gives 333,333, which
  // GetFrameRate reads back as 30, but 6,000,000 gives 1 and reads back as 10,000,000.
  FAvgTimePerFrame = 10000000 / Rate;
  return S_OK;
}

HRESULT TQuarnPushPinPreview::GetFrameRate(std::int32_t* Rate) {
  if (!Rate) return E_POINTER;
  std::lock_guard lock(FStateLock);
  *Rate = FAvgTimePerFrame > 0 ? static_cast<std::int32_t>(10000000 / FAvgTimePerFrame) : 0;
  return S_OK;
}

// The values are only stored here; they reach a receiver through the next media type GetMediaType
// builds.
HRESULT TQuarnPushPinPreview::SetPelsPerMeter(std::int32_t X, std::int32_t Y) {
  std::lock_guard lock(FStateLock);
  FPelsPerMeterX = X;
  FPelsPerMeterY = Y;
  return S_OK;
}

HRESULT TQuarnPushPinPreview::GetPelsPerMeter(std::int32_t* X, std::int32_t* Y) {
  if (!X || !Y) return E_POINTER;
  std::lock_guard lock(FStateLock);
  *X = FPelsPerMeterX;
  *Y = FPelsPerMeterY;
  return S_OK;
}

// FillBuffer signals under the same lock, so once this returns the previous descriptor gets no
// more writes and its owner may close it.
HRESULT TQuarnPushPinPreview::SetNotifyEvent(std::intptr_t Event) {
  std::lock_guard lock(FStateLock);
  FNotifyEvent = Event;
  return S_OK;
}

// Only copies the planes; the conversion waits for FillBuffer. Of several pictures pushed between
// two samples just the last is converted. After a failed SetSize there are no planes to copy into,
// so the result is E_FAIL.
HRESULT TQuarnPushPinPreview::SetYUVPicture(const TAvPicture* Picture) {
  if (!Picture || !Picture->Data[0] || !Picture->Data[1] || !Picture->Data[2]) return E_POINTER;
  std::lock_guard lock(FStateLock);
  if (FWidth == 0 || FHeight == 0) return E_FAIL;
  if (CopyYUV420Picture(*Picture, FYUVPicture, static_cast<int>(FAbsHeight)) == 0) return E_FAIL;
  FYUVPending = true;
  return S_OK;
}

// ---- the filter

TQuarnPushPreview::TQuarnPushPreview(HRESULT* Hr, const QString& Name) : TSource(CLSID_QuarnPushPreview, Name) {
  // No exception leaves the constructor: a failure is reported through Hr, and the null FPin makes
  // the forwarding methods below return E_FAIL.
  try {
    FPin = new TQuarnPushPinPreview(this, QStringLiteral("Quarn Preview filter"), QStringLiteral("Out"));
    AddPin(FPin);
  } catch (...) {
    delete FPin;
    FPin = nullptr;
    if (Hr) *Hr = E_OUTOFMEMORY;
  }
}

void* TQuarnPushPreview::FindInterface(REFIID Iid) {
  // The cast selects the control interface's part of the object; a plain this converted to void*
  // could carry the wrong method table.
  if (Iid == IID_IQuarnPushPreviewControl) return static_cast<IQuarnPushPreviewControl*>(this);
  return TSource::FindInterface(Iid);
}

HRESULT TQuarnPushPreview::CreateInstance(REFIID Iid, void** Object) {
  return ComCreateObject<TQuarnPushPreview>(Iid, Object, QString::fromUtf16(PreviewFilterName));
}

HRESULT TQuarnPushPreview::SetFrame(const void* Bits) { return FPin ? FPin->SetFrame(Bits) : E_FAIL; }
HRESULT TQuarnPushPreview::SetSize(std::int32_t Width, std::int32_t Height) {
  return FPin ? FPin->SetSize(Width, Height) : E_FAIL;
}
// Without a pin the outputs are still set to 0, so a caller that ignores the result does not read
// stale values. GetFrameRate does the same; GetPelsPerMeter leaves its outputs as they are.
HRESULT TQuarnPushPreview::GetSize(std::int32_t* Width, std::int32_t* Height) {
  if (FPin) return FPin->GetSize(Width, Height);
  if (Width) *Width = 0;
  if (Height) *Height = 0;
  return E_FAIL;
}
HRESULT TQuarnPushPreview::SetFrameRate(std::int32_t Rate) { return FPin ? FPin->SetFrameRate(Rate) : E_FAIL; }
HRESULT TQuarnPushPreview::GetFrameRate(std::int32_t* Rate) {
  if (FPin) return FPin->GetFrameRate(Rate);
  if (Rate) *Rate = 0;
  return E_FAIL;
}
HRESULT TQuarnPushPreview::SetPelsPerMeter(std::int32_t X, std::int32_t Y) {
  return FPin ? FPin->SetPelsPerMeter(X, Y) : E_FAIL;
}
HRESULT TQuarnPushPreview::GetPelsPerMeter(std::int32_t* X, std::int32_t* Y) {
  return FPin ? FPin->GetPelsPerMeter(X, Y) : E_FAIL;
}
HRESULT TQuarnPushPreview::SetFrameWithDuration(const void* Bits, std::int64_t Duration) {
  return FPin ? FPin->SetFrameWithDuration(Bits, Duration) : E_FAIL;
}
HRESULT TQuarnPushPreview::SetNotifyEvent(std::intptr_t Event) { return FPin ? FPin->SetNotifyEvent(Event) : E_FAIL; }
HRESULT TQuarnPushPreview::SetYUVPicture(const TAvPicture* Picture) {
  return FPin ? FPin->SetYUVPicture(Picture) : E_FAIL;
}
