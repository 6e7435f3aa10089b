// The preview graph as the program builds it: the plug-in's filter, the colour
// space converter and the video window's renderer, connected pin by pin.

#include "../VidpeekTestSupport.h"

#include "D_QuarnPushPreview.h"
#include "U_ImgConvert.h"
#include "dshow/DShowBase.h"
#include "videowindow/VideoWindow.h"

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// Written as 0xAARRGGBB, the form QImage::pixel returns, with full alpha.
constexpr std::uint32_t Red = 0xFFFF0000u, Blue = 0xFF0000FFu, Green = 0xFF00FF00u, Black = 0xFF000000u;

// A clock that stands still until a test adds to Now, so the test decides which samples are due.
class TManualClock final : public TComObject<IReferenceClock> {
public:
  explicit TManualClock(HRESULT*) {}
  HRESULT GetTime(REFERENCE_TIME* T) override {
    *T = Now.load();
    return S_OK;
  }
  // Atomic because the test moves it on while the running graph may be reading it from another
  // thread.
  std::atomic<REFERENCE_TIME> Now{1000};
};

// Red in the upper half, blue in the lower.
struct TRedOverBlue {
  // Owned by this object, with the same rule as any allocated picture: freed once, in the
  // destructor.
  TAvPicture Pic;
  TRedOverBlue(int W, int H) {
    AllocYUV420Picture(Pic, W, H);
    // Luma 81 belongs to red and 41 to blue. Only the W visible bytes of each row are set, not the
    // padding.
    for (int y = 0; y < H; ++y) std::memset(Pic.Data[0] + y * Pic.Linesize[0], y < H / 2 ? 81 : 41, static_cast<std::size_t>(W));
    for (int y = 0; y < (H + 1) / 2; ++y) {
      // One chroma row covers two luma rows, so the border is at H / 4 here. With H = 16, luma
      // rows 0 to 7 and chroma rows 0 to 3 are red. H should be a multiple of 4, or the two
      // borders do not meet.
      std::memset(Pic.Data[1] + y * Pic.Linesize[1], y < H / 4 ? 90 : 240, static_cast<std::size_t>(Pic.Linesize[1]));
      std::memset(Pic.Data[2] + y * Pic.Linesize[2], y < H / 4 ? 240 : 110, static_cast<std::size_t>(Pic.Linesize[2]));
    }
  }
  ~TRedOverBlue() { FreeYUVPicture(Pic); }
};

// Processes events until Done or a generous limit (a safeguard, not a timing).
bool WaitUntil(const std::function<bool()>& Done) {
  QElapsedTimer t;
  t.start();
  // Done is tested before any event is processed, so a condition that already holds returns at
  // once. Call this on the GUI thread, as the window needs its events to show pictures.
  while (!Done()) {
    if (t.elapsed() > 20000) return false;
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// For checks that something does not happen: there is no condition to wait for, so events are
// processed for a fixed time and the state is compared afterwards.
void Idle(int Ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Ms) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::uint32_t PixelAt(const QImage& I, int X, int Y) { return I.pixel(X, Y); }

// Build and Remove are a pair. An object can be built again after Remove, but not before it, since
// Build overwrites the pointers without taking the old graph apart.
struct TPreviewGraph {
  ComPtr<IBaseFilter> Filter, Converter, Renderer;
  ComPtr<IQuarnPushPreviewControl> Ctrl;
  ComPtr<IGraphBuilder> Graph;
  ComPtr<IMediaControl> Control;
  ComPtr<IFilter> Window;
  ComPtr<IPin> Out;

  // Also clears up after a Build that stopped half way, because Remove tests the pointers it calls
  // through.
  ~TPreviewGraph() { Remove(); }

  HRESULT Build(TVideoWindow& W, int Width, int Height, int Rate, IReferenceClock* Clock = nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_QuarnPushPreview, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IBaseFilter, Filter.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    // The steps run in this order. Size and rate are set before the pins connect, because the
    // connection fixes the media type, and the graph runs only when everything is in place.
    const std::function<HRESULT()> steps[] = {
        [&] { return Filter.As(Ctrl); },
        [&] { return Ctrl->SetPelsPerMeter(8, 24); },
        [&] { return Ctrl->SetSize(Width, Height); },
        [&] { return Ctrl->SetFrameRate(Rate); },
        [&] {
          return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  Graph.ReleaseAndGetVoidAddressOf());
        },
        [&] {
          return CoCreateInstance(CLSID_Colour, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  Converter.ReleaseAndGetVoidAddressOf());
        },
        [&] { return Graph.As(Control); },
        [&] {
          // The window hands out its renderer only after it was told of Adding; before that
          // GetFilter returns VFW_E_NOT_FOUND.
          Window = W.FilterInterface();
          return Window->NotifyFilter(TFilterOperation::Adding);
        },
        [&] { return Window->GetFilter(Renderer.ReleaseAndGetAddressOf()); },
        [&] { return Graph->AddFilter(Filter.Get(), PreviewFilterName); },
        [&] { return Graph->AddFilter(Converter.Get(), u"Color Space converter"); },
        [&] { return Graph->AddFilter(Renderer.Get(), u"VideoRenderer"); },
        [&] { return Filter->FindPin(u"Out", Out.ReleaseAndGetAddressOf()); },
        [&] { return Window->NotifyFilter(TFilterOperation::Added); },
        [&] { return ConnectConverter(); },
        [&] {
          // Without a clock the graph keeps whatever it uses by default, and the step counts as
          // done.
          if (!Clock) return S_OK;
          ComPtr<IMediaFilter> mf;
          const HRESULT r = Graph.As(mf);
          return FAILED(r) ? r : mf->SetSyncSource(Clock);
        },
        [&] { return Control->Run(); },
    };
    // The first failure ends the build and is returned. Other success codes, such as S_FALSE, do
    // not stop it and are not passed on.
    for (const auto& step : steps)
      if (FAILED(hr = step())) return hr;
    return S_OK;
  }

  // Converter inputs from "Out", its outputs to every renderer input.
  HRESULT ConnectConverter() {
    // Shared by the nested callbacks: after the first failed connection the remaining pins are
    // skipped and that error is returned. Connections are made in the order in which ForEachPin
    // visits the pins.
    HRESULT hr = S_OK;
    ForEachPin(Converter.Get(), [&](IPin* Pin, PIN_DIRECTION Dir) {
      if (Dir == PINDIR_INPUT) {
        if (SUCCEEDED(hr)) hr = Graph->ConnectDirect(Out.Get(), Pin, nullptr);
        return;
      }
      ForEachPin(Renderer.Get(), [&](IPin* In, PIN_DIRECTION InDir) {
        if (InDir == PINDIR_INPUT && SUCCEEDED(hr)) hr = Graph->ConnectDirect(Pin, In, nullptr);
      });
    });
    return hr;
  }

  void Remove() {
    // Filter is the first thing Build creates, so an empty one means there is nothing to take
    // down. This makes a second call harmless, such as the destructor's after an explicit Remove.
    if (!Filter) return;
    // Has to come first: a running graph refuses RemoveFilter with VFW_E_NOT_STOPPED.
    if (Control) Control->Stop();
    if (Graph) {
      Graph->RemoveFilter(Filter.Get());
      if (Converter) Graph->RemoveFilter(Converter.Get());
      // The window is told before and after its renderer leaves the graph, mirroring Adding and
      // Added in Build.
      if (Window) Window->NotifyFilter(TFilterOperation::Removing);
      if (Renderer) Graph->RemoveFilter(Renderer.Get());
      if (Window) Window->NotifyFilter(TFilterOperation::Removed);
    }
    Ctrl.Reset();
    Out.Reset();
    Filter.Reset();
    Converter.Reset();
    Renderer.Reset();
    Window.Reset();
    Control.Reset();
    Graph.Reset();
  }
};

class PreviewGraph : public testing::Test {
protected:
  // Runs once for the suite, while the plug-in is registered again for each test, because each
  // fixture has a registry folder of its own.
  static void SetUpTestSuite() { RegisterDShowClasses(); }
  void SetUp() override {
    // Registry is a member and thus already constructed, so the command inherits the environment
    // variable that points to the temporary folder.
    ASSERT_EQ(vidpeektest::Regsvr(false), 0);
    Window = std::make_unique<TVideoWindow>();
    Window->resize(200, 200);
    Window->show();
  }
  // Pushes until the window has shown a new picture.
  bool ShowNext(const std::function<void()>& Push) {
    const auto before = Window->ShownPictures();
    Push();
    // Waits for two new pictures, since the first may have been filled before the push and still
    // be on its way. With 7 shown before, it returns true at 9.
    return WaitUntil([&] { return Window->ShownPictures() > before + 1; });
  }
  // Declared before Window and so destroyed after it: the temporary registry stays in force until
  // the window is gone.
  vidpeektest::TTempRegistry Registry;
  std::unique_ptr<TVideoWindow> Window;
};

TEST_F(PreviewGraph, RedAboveBlueTheRightWayUpAndFlipped) {
  const int w = 32, h = 16;
  TRedOverBlue picture(w, h);
  TPreviewGraph g;
  ASSERT_EQ(g.Build(*Window, w, h, 50), S_OK);

  // The converter passes on exactly the filter's type.
  AM_MEDIA_TYPE offered{}, shown{};
  // Both calls hand over a type whose format block the caller has to free, hence the two
  // FreeMediaType calls below.
  ASSERT_EQ(g.Out->ConnectionMediaType(&offered), S_OK);
  ComPtr<IPin> rin;
  ASSERT_EQ(g.Renderer->FindPin(u"Input", rin.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(rin->ConnectionMediaType(&shown), S_OK);
  EXPECT_TRUE(SameMediaType(offered, shown));
  FreeMediaType(offered);
  FreeMediaType(shown);

  // A failed ASSERT inside the lambda leaves only the lambda; the wait in ShowNext still follows.
  ASSERT_TRUE(ShowNext([&] { ASSERT_EQ(g.Ctrl->SetYUVPicture(&picture.Pic), S_OK); }));
  QImage frame = Window->LastFrame();
  ASSERT_EQ(frame.size(), QSize(w, h));
  // Rows 1 and h - 2 lie well inside their halves, away from the border between the colours.
  EXPECT_EQ(PixelAt(frame, 5, 1), Red);
  EXPECT_EQ(PixelAt(frame, 5, h - 2), Blue);

  // What the window paints: scaled to fit, aspect kept, black around.
  Idle(50);
  // 32 x 16 grows by 6.25 to 200 x 100 and is centred, so it covers rows 50 to 149: red to 99,
  // blue from 100. Rows 20 and 180 fall in the black bars.
  const QImage shot = Window->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(200, 200));
  EXPECT_EQ(PixelAt(shot, 100, 20), Black);
  EXPECT_EQ(PixelAt(shot, 100, 60), Red);
  EXPECT_EQ(PixelAt(shot, 100, 140), Blue);
  EXPECT_EQ(PixelAt(shot, 100, 180), Black);

  // SetFrame replaces the picture.
  std::vector<std::uint32_t> green(static_cast<std::size_t>(w) * h, Green);
  ASSERT_TRUE(ShowNext([&] { ASSERT_EQ(g.Ctrl->SetFrame(green.data()), S_OK); }));
  EXPECT_EQ(PixelAt(Window->LastFrame(), 5, 1), Green);

  // A negative height offers bottom-up rows: the picture shows the other way up.
  g.Remove();
  ASSERT_EQ(g.Build(*Window, w, -h, 50), S_OK);
  ASSERT_TRUE(ShowNext([&] { ASSERT_EQ(g.Ctrl->SetYUVPicture(&picture.Pic), S_OK); }));
  frame = Window->LastFrame();
  EXPECT_EQ(PixelAt(frame, 5, 1), Blue);
  EXPECT_EQ(PixelAt(frame, 5, h - 2), Red);
}

TEST_F(PreviewGraph, SamplesShowOnTheGraphClock) {
  ComPtr<IReferenceClock> clockRef;
  ASSERT_EQ(ComCreateObject<TManualClock>(IID_IReferenceClock, clockRef.ReleaseAndGetVoidAddressOf()), S_OK);
  auto* clock = static_cast<TManualClock*>(clockRef.Get());
  // One frame in units of 100 ns: 10000000 / 10.
  constexpr REFERENCE_TIME T = 1000000;  // 10 frames a second
  TPreviewGraph g;
  ASSERT_EQ(g.Build(*Window, 16, 16, 10, clockRef.Get()), S_OK);

  ASSERT_TRUE(WaitUntil([&] { return Window->ShownPictures() == 1; }));  // sample 0 at stream time 0
  Idle(150);
  EXPECT_EQ(Window->ShownPictures(), 1u) << "sample 1 waits for its time";
  // Stream time reaches T, the start of sample 1, and nothing later is due.
  clock->Now += T;
  ASSERT_TRUE(WaitUntil([&] { return Window->ShownPictures() == 2; }));
  // Two frames at once: samples 2 and 3 both become due, which makes 4 pictures in all.
  clock->Now += 2 * T;
  ASSERT_TRUE(WaitUntil([&] { return Window->ShownPictures() == 4; }));
  Idle(150);
  EXPECT_EQ(Window->ShownPictures(), 4u);

  // Stop returns while the renderer waits for sample 4; a new run starts at 0.
  ASSERT_EQ(g.Control->Stop(), S_OK);
  FILTER_STATE state;
  ASSERT_EQ(g.Filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // Time that passes while the graph is stopped must not count. If it did, many samples would be
  // due at once after Run, not just the first.
  clock->Now += 100 * T;
  ASSERT_EQ(g.Control->Run(), S_OK);
  // The window's count goes on across runs, so the first sample of the new run is picture 5.
  ASSERT_TRUE(WaitUntil([&] { return Window->ShownPictures() == 5; }));
  Idle(150);
  EXPECT_EQ(Window->ShownPictures(), 5u) << "the run's times restart at 0";
}

TEST_F(PreviewGraph, PushesWhileStreamingAndResizing) {
  const int w = 64, h = 48;
  TRedOverBlue picture(w, h);
  TPreviewGraph g;
  ASSERT_EQ(g.Build(*Window, w, h, 1000), S_OK);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Pushes from a second thread while the graph streams and the GUI thread resizes. The pictures
  // keep their 64 x 48 planes throughout, which is why the size may shrink but never grow beyond
  // that.
  std::thread pusher([&] {
    for (int i = 0; i < 10000; ++i)
      if (g.Ctrl->SetYUVPicture(&picture.Pic) != S_OK) failures++;
    done = true;
  });
  // The GUI thread changes the size meanwhile (never above the pushed pictures').
  for (int i = 0; !done; ++i) {
    const bool small = i % 2;
    // EXPECT rather than ASSERT: leaving the test from this loop would destroy a thread that is
    // not joined, which ends the program.
    EXPECT_EQ(g.Ctrl->SetSize(small ? w / 2 : w, small ? h / 2 : h), S_OK);
    std::int32_t gw = 0, gh = 0;
    g.Ctrl->GetSize(&gw, &gh);
    // Both sizes are 4:3: 64 * 3 = 48 * 4 and 32 * 3 = 24 * 4. A mix such as 64 x 24 would give
    // 192 against 96.
    EXPECT_EQ(gw * 3, gh * 4);  // never a torn pair
    QApplication::processEvents();
  }
  // The thread uses g and the picture by reference, so it has to end before they are destroyed.
  pusher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(Window->ShownPictures(), 0u);
}

TEST_F(PreviewGraph, RendererOutlivesItsWindow) {
  TPreviewGraph g;
  ASSERT_EQ(g.Build(*Window, 16, 16, 200), S_OK);
  // Blocking this time: each read below sleeps until the filter has filled at least one more
  // sample.
  const int fd = ::eventfd(0, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(g.Ctrl->SetNotifyEvent(fd), S_OK);
  // Destroys the window while the graph is running; g still holds the renderer and the window's
  // interface.
  Window.reset();
  std::uint64_t n = 0, total = 0;
  while (total < 20) {  // samples keep coming and are drawn nowhere
    ASSERT_EQ(::read(fd, &n, sizeof n), 8);
    // Each read empties the counter and may cover several samples, so the values are added up.
    total += n;
    QApplication::processEvents();
  }
  // Signals are turned off before the graph is taken down and the descriptor closed.
  g.Ctrl->SetNotifyEvent(0);
  g.Remove();
  ::close(fd);
}

TEST_F(PreviewGraph, TypesTheRendererAndConverterTake) {
  ComPtr<IFilter> win = Window->FilterInterface();
  ComPtr<IBaseFilter> renderer, converter;
  EXPECT_EQ(win->GetFilter(renderer.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
  ASSERT_EQ(win->NotifyFilter(TFilterOperation::Adding), S_OK);
  ASSERT_EQ(win->GetFilter(renderer.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Colour, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             converter.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IPin> rin, cin;
  ASSERT_EQ(renderer->FindPin(u"Input", rin.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(converter->FindPin(u"Input", cin.ReleaseAndGetAddressOf()), S_OK);
  struct TCase {
    LONG W, H;
    WORD Bits;
    GUID Sub;
    bool Taken;
  };
  // Either sign of the height is taken, as it only gives the row order, but a zero or negative
  // width and a zero height are refused. Depth and subtype must both say 32-bit RGB.
  for (const TCase c : {TCase{16, 16, 32, MEDIASUBTYPE_RGB32, true}, TCase{16, -9, 32, MEDIASUBTYPE_RGB32, true},
                        TCase{1, 1, 32, MEDIASUBTYPE_RGB32, true}, TCase{0, 16, 32, MEDIASUBTYPE_RGB32, false},
                        TCase{-16, 16, 32, MEDIASUBTYPE_RGB32, false}, TCase{16, 0, 32, MEDIASUBTYPE_RGB32, false},
                        TCase{16, 16, 24, MEDIASUBTYPE_RGB32, false}, TCase{16, 16, 32, GUID_NULL, false}}) {
    VIDEOINFOHEADER vih{};
    vih.bmiHeader = {40, c.W, c.H, 1, c.Bits, BI_RGB, 0, 0, 0, 0, 0};
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = c.Sub;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof vih;
    // Points at a local variable, so this type must not go through FreeMediaType.
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
    // A refusal is S_FALSE, which SUCCEEDED would count as success, so the exact code is compared.
    EXPECT_EQ(rin->QueryAccept(&mt), c.Taken ? S_OK : S_FALSE) << c.W << "x" << c.H << " " << c.Bits;
    EXPECT_EQ(cin->QueryAccept(&mt), c.Taken ? S_OK : S_FALSE) << c.W << "x" << c.H << " " << c.Bits;
  }
  win->NotifyFilter(TFilterOperation::Removed);
  EXPECT_EQ(win->GetFilter(renderer.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
}

TEST_F(PreviewGraph, GraphChangesNeedAStoppedGraph) {
  TPreviewGraph g;
  // Build leaves the graph running, which is the state the refusals below depend on.
  ASSERT_EQ(g.Build(*Window, 16, 16, 25), S_OK);
  ComPtr<IBaseFilter> extra;
  ASSERT_EQ(CoCreateInstance(CLSID_Colour, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             extra.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(g.Graph->AddFilter(extra.Get(), u"x"), VFW_E_NOT_STOPPED);
  EXPECT_EQ(g.Graph->RemoveFilter(g.Converter.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(g.Graph->Disconnect(g.Out.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(g.Graph->Connect(g.Out.Get(), g.Out.Get()), E_NOTIMPL);
  EXPECT_EQ(g.Graph->Render(g.Out.Get()), E_NOTIMPL);
  // Released while running: the graph stops first and lets its filters go.
  ComPtr<IBaseFilter> filter = g.Filter;
  g.Ctrl.Reset();
  g.Out.Reset();
  // Control and Graph are interfaces of the same object, so both must be released before it is
  // destroyed.
  g.Control.Reset();
  g.Graph.Reset();
  FILTER_STATE state;
  ASSERT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  FILTER_INFO info;
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  // A null graph shows that the filter was let go. There is also no reference to release here.
  EXPECT_EQ(info.pGraph, nullptr);
  // With Filter empty, the destructor's Remove returns at once instead of working on the released
  // graph.
  g.Filter.Reset();
}

}  // namespace
