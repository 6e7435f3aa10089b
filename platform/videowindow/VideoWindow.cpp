/*
 * The streaming thread turns each sample into a QImage, waits for its start time and puts it into
 * a store shared by the widget, its IFilter object and the renderer. The GUI thread paints
 * whatever picture the store holds when a repaint runs, so a picture posted before the last one
 * was painted simply replaces it. The widget creates the store and the IFilter object, which makes
 * the renderer on Adding. Because each holds the store by shared pointer, any of them may go
 * first.
 */
#include "videowindow/VideoWindow.h"

#include "dshow/DShowBase.h"

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

// The pictures the renderer hands to its window. The widget detaches itself when
// it is destroyed; the renderer may outlive it.
class TVideoFrameStore {
public:
  void Post(QImage Frame) {
    std::lock_guard lock(FLock);
    FFrame.swap(Frame);  // the old picture is freed after the lock
    ++FCount;
    // FLock stays held here so that SetTarget cannot clear the pointer between the test and the
    // call. The call must be queued: painting takes FLock again through Frame.
    if (FTarget) QMetaObject::invokeMethod(FTarget, "update", Qt::QueuedConnection);
  }
  QImage Frame() const {
    std::lock_guard lock(FLock);
    return FFrame;  // shared, not copied
  }
  std::uint64_t Count() const {
    std::lock_guard lock(FLock);
    return FCount;
  }
  void SetTarget(QWidget* Target) {
    std::lock_guard lock(FLock);
    FTarget = Target;
  }

private:
  mutable std::mutex FLock;  // held only to swap or read, never while copying pixels
  QImage FFrame;
  std::uint64_t FCount = 0;
  QWidget* FTarget = nullptr;
};

namespace {

class TVideoRenderer;

class TRendererInput final : public TBaseInputPin {
public:
  TRendererInput(TVideoRenderer* F);
  // The size is widened to 64 bits before the sign is dropped, so even the most negative LONG
  // height negates without overflow and then fails the limit. Receive relies on an accepted type
  // having a width above zero and a height that a LONG can negate.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* Mt) override {
    const VIDEOINFOHEADER* v = Rgb32VideoInfo(Mt);
    if (!v) return S_FALSE;
    const std::int64_t w = v->bmiHeader.biWidth, h = v->bmiHeader.biHeight;
    const std::int64_t rows = h < 0 ? -h : h;
    return w > 0 && h != 0 && w <= 32767 && rows <= 32767 ? S_OK : S_FALSE;
  }
  HRESULT Receive(IMediaSample* Sample) override;

  // Hands out the height with its sign, which tells Receive the row order. When the pin is not
  // connected, W and H are left untouched.
  bool Size(LONG* W, LONG* H) {
    std::lock_guard lock(FFilter->FilterLock());
    const VIDEOINFOHEADER* v = FConnected ? Rgb32VideoInfo(&FMt) : nullptr;
    if (!v) return false;
    *W = v->bmiHeader.biWidth;
    *H = v->bmiHeader.biHeight;
    return true;
  }
};

class TVideoRenderer final : public TBaseFilter {
public:
  TVideoRenderer(HRESULT*, std::shared_ptr<TVideoFrameStore> Store)
      : TBaseFilter(CLSID_VelmoraVideoRenderer, QStringLiteral("Video Renderer")), FStore(std::move(Store)) {}
  int PinCount() override { return 1; }
  TBasePin* GetPin(int Index) override { return Index == 0 ? &FIn : nullptr; }

  // Waits until Start on the stream clock; false when the renderer stops first.
  bool WaitFor(REFERENCE_TIME Start) {
    std::unique_lock lock(FWaitLock);
    for (;;) {
      const FILTER_STATE s = State();
      if (s == State_Stopped) return false;
      REFERENCE_TIME now = 0;
      if (s == State_Running && StreamTime(&now)) {
        // A late sample passes at once too, so it is shown rather than dropped.
        if (now >= Start) return true;
        // The clock may be anyone's and does not signal: look again soon.
        const auto wait = std::chrono::microseconds(std::min<REFERENCE_TIME>((Start - now) / 10, 5000));
        // Stream times count 100 ns units, so dividing by 10 gives microseconds. With 300000 units
        // (30 ms) to go the wait is capped at 5000 us; with 400 units the 40 us are raised to 100,
        // which keeps the loop from spinning.
        FWake.wait_for(lock, std::max(wait, std::chrono::microseconds(100)));
      } else {
        // Paused, or running without a stream time: the sample is held here until the state
        // changes.
        FWake.wait_for(lock, std::chrono::milliseconds(5));
      }
    }
  }
  void Show(QImage Frame) { FStore->Post(std::move(Frame)); }

protected:
  void StateChanged() override {
    // Taking the lock means a change cannot be announced between WaitFor's look at the state and
    // its wait, where the wake-up would be lost.
    std::lock_guard lock(FWaitLock);
    FWake.notify_all();
  }

private:
  std::shared_ptr<TVideoFrameStore> FStore;
  std::mutex FWaitLock;
  std::condition_variable FWake;
  TRendererInput FIn{this};
};

TRendererInput::TRendererInput(TVideoRenderer* F) : TBaseInputPin(F, QStringLiteral("Input")) {}

HRESULT TRendererInput::Receive(IMediaSample* Sample) {
  if (!Sample) return E_POINTER;
  auto* renderer = static_cast<TVideoRenderer*>(FFilter);
  LONG w = 0, h = 0;
  if (renderer->State() == State_Stopped || !Size(&w, &h)) return VFW_E_WRONG_STATE;
  REFERENCE_TIME start = 0, end = 0;
  // A sample without a time skips the wait and is shown immediately.
  if (SUCCEEDED(Sample->GetTime(&start, &end)) && !renderer->WaitFor(start)) return VFW_E_WRONG_STATE;
  BYTE* bits = nullptr;
  if (FAILED(Sample->GetPointer(&bits)) || !bits) return E_POINTER;
  try {
    const int rows = h < 0 ? -h : h;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    const LONG length = std::min(Sample->GetActualDataLength(), Sample->GetSize());
    const int filled = static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(std::max(length, 0)) / rowBytes));
    QImage frame(w, rows, QImage::Format_RGB32);
    if (frame.isNull()) return E_OUTOFMEMORY;
    // A new QImage has uninitialised pixels, which would show in the rows a short sample leaves
    // out.
    frame.fill(Qt::black);
    // A positive height means the rows arrive bottom-up.
    for (int r = 0; r < filled; ++r) {
      const int target = h > 0 ? rows - 1 - r : r;
      std::memcpy(frame.scanLine(target), bits + rowBytes * static_cast<std::size_t>(r), rowBytes);
    }
    renderer->Show(std::move(frame));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

class TVideoWindowFilter final : public TComObject<IFilter> {
public:
  TVideoWindowFilter(HRESULT*, std::shared_ptr<TVideoFrameStore> Store) : FStore(std::move(Store)) {}
  // The copied ComPtr adds a reference, and Detach passes it to the caller, who must release it.
  HRESULT GetFilter(IBaseFilter** Filter) override {
    if (!Filter) return E_POINTER;
    *Filter = ComPtr<IBaseFilter>(FRenderer).Detach();
    return *Filter ? S_OK : VFW_E_NOT_FOUND;
  }
  // A repeated Adding keeps the existing renderer. Removed drops only this object's reference, so
  // the next Adding makes a new one.
  HRESULT NotifyFilter(TFilterOperation Operation) override {
    switch (Operation) {
      case TFilterOperation::Adding:
        if (!FRenderer)
          return ComCreateObject<TVideoRenderer>(IID_IBaseFilter, FRenderer.ReleaseAndGetVoidAddressOf(), FStore);
        return S_OK;
      case TFilterOperation::Removed:
        FRenderer.Reset();
        return S_OK;
      case TFilterOperation::Added:
      case TFilterOperation::Removing:
        return S_OK;
    }
    return E_INVALIDARG;
  }

private:
  std::shared_ptr<TVideoFrameStore> FStore;
  ComPtr<IBaseFilter> FRenderer;  // the GUI thread's
};

}  // namespace

TVideoWindow::TVideoWindow(QWidget* Parent) : QWidget(Parent), FStore(std::make_shared<TVideoFrameStore>()) {
  // This attribute promises Qt that paintEvent covers every pixel; its first fillRect keeps the
  // promise even before a picture has arrived.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  setAutoFillBackground(true);
  FStore->SetTarget(this);
  ComCreateObject<TVideoWindowFilter>(IID_IFilter, FFilter.ReleaseAndGetVoidAddressOf(), FStore);
}

// Waits for a Post in progress, after which later ones find no target and only store and count.
TVideoWindow::~TVideoWindow() { FStore->SetTarget(nullptr); }

ComPtr<IFilter> TVideoWindow::FilterInterface() const { return FFilter; }
QImage TVideoWindow::LastFrame() const { return FStore->Frame(); }
std::uint64_t TVideoWindow::ShownPictures() const { return FStore->Count(); }

void TVideoWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // This copy shares the pixels and keeps them alive if a new picture is posted during drawing, so
  // no lock is held meanwhile.
  const QImage frame = FStore->Frame();
  if (frame.isNull() || width() <= 0 || height() <= 0) return;
  // A 1920 x 1080 picture in an 800 x 600 widget becomes 800 x 450, placed 75 pixels down.
  const QSize fit = frame.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame);
}
