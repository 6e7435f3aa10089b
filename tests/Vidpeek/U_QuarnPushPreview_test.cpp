// The filter object itself (from the static library), with FillBuffer called
// directly on samples of the allocator its connection chose.

#include "U_QuarnPushPreview.h"

#include "TestSink.h"
#include "U_ImgConvert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

using vidpeektest::TTestSink;

namespace {

// A solid YUV picture of W x H.
struct TYuvPicture {
  // The constructor allocates the planes and the destructor frees them. A copy of Pic shares these
  // planes, so it must not outlive this object or be freed itself.
  TAvPicture Pic;
  TYuvPicture(int W, int H, int Y, int U, int V) {
    AllocYUV420Picture(Pic, W, H);
    // Each plane is filled over its whole line size, padding included. The chroma planes have half
    // the rows, rounded up, so H = 5 gives 3 rows of U and V.
    std::memset(Pic.Data[0], Y, static_cast<std::size_t>(Pic.Linesize[0]) * H);
    std::memset(Pic.Data[1], U, static_cast<std::size_t>(Pic.Linesize[1]) * ((H + 1) / 2));
    std::memset(Pic.Data[2], V, static_cast<std::size_t>(Pic.Linesize[2]) * ((H + 1) / 2));
  }
  ~TYuvPicture() { FreeYUVPicture(Pic); }
};

std::vector<BYTE> SolidFrame(int W, int H, std::uint32_t Pixel) {
  // W is widened before the multiplication, so the byte count is worked out in size_t and not in
  // int.
  std::vector<BYTE> f(static_cast<std::size_t>(W) * H * 4);
  for (std::size_t i = 0; i < f.size(); i += 4) std::memcpy(&f[i], &Pixel, 4);
  return f;
}

std::uint32_t FirstPixel(IMediaSample* S) {
  BYTE* p = nullptr;
  S->GetPointer(&p);
  std::uint32_t v;
  // The copy avoids reading a BYTE buffer through a pointer of another type. The sample must hold
  // at least 4 bytes.
  std::memcpy(&v, p, 4);
  return v;
}

// An allocator that grants what it is told to, or fails.
class TFakeAllocator final : public TComObject<IMemAllocator> {
public:
  // ComCreateObject supplies the HRESULT pointer, so callers pass only the grant and the result.
  TFakeAllocator(HRESULT*, LONG Grant, HRESULT Result) : FGrant(Grant), FResult(Result) {}
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* R, ALLOCATOR_PROPERTIES* A) override {
    // Kept so that a test can check what the pin asked for after it adjusted the caller's request.
    Requested = *R;
    *A = *R;
    // Only the buffer size can differ from the request. The properties are filled in even when
    // FResult is a failure, so a caller has to look at both.
    A->cbBuffer = FGrant;
    return FResult;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return E_NOTIMPL; }
  HRESULT Decommit() override { return E_NOTIMPL; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES Requested;

private:
  LONG FGrant;
  HRESULT FResult;
};

class PreviewFilter : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TQuarnPushPreview::CreateInstance(IID_IBaseFilter, Filter.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(Filter.As(Ctrl), S_OK);
    // The downcast holds because CreateInstance builds the object in this process from the linked
    // library, so the interface pointer belongs to a TQuarnPushPreview.
    auto* preview = static_cast<TQuarnPushPreview*>(Filter.Get());
    ASSERT_EQ(preview->PinCount(), 1);
    // Not reference counted: Pin is usable only while Filter keeps its filter alive.
    Pin = static_cast<TQuarnPushPinPreview*>(preview->GetPin(0));
    SinkFilter = TTestSink::Make(&Sink);
  }
  // Runs after a test that left early through a failed ASSERT too, so streaming may still be going
  // on. Both filters are stopped before the pins are taken apart.
  void TearDown() override {
    Filter->Stop();
    SinkFilter->Stop();
    // Connected pins hold each other's filters.
    Pin->Disconnect();
    Sink->Input.Disconnect();
  }
  // The null type leaves the choice of media type to the pins. The result is handed back unchecked
  // because one test expects the connection to fail.
  HRESULT Connect() { return Pin->Connect(&Sink->Input, nullptr); }
  // A sample of the connection's allocator.
  ComPtr<IMediaSample> Sample() {
    // There is an allocator only after Connect; without one the result is an empty pointer. The
    // connection has two buffers, so a test may hold one sample while it takes another, but a
    // third would find no free buffer.
    ComPtr<IMemAllocator> a = Pin->Allocator();
    ComPtr<IMediaSample> s;
    if (a && SUCCEEDED(a->Commit())) a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (s) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      // The fill differs from black and from the colours pushed in the tests, so bytes that
      // FillBuffer did not write show up in a comparison.
      std::memset(p, 0xAA, static_cast<std::size_t>(s->GetSize()));
    }
    return s;
  }
  static std::pair<REFERENCE_TIME, REFERENCE_TIME> Times(IMediaSample* S) {
    // Starting from -1 keeps a sample without times from passing as one that starts at 0.
    REFERENCE_TIME a = -1, b = -1;
    S->GetTime(&a, &b);
    return {a, b};
  }

  ComPtr<IBaseFilter> Filter;
  ComPtr<IQuarnPushPreviewControl> Ctrl;
  TQuarnPushPinPreview* Pin = nullptr;
  ComPtr<IBaseFilter> SinkFilter;
  TTestSink* Sink = nullptr;
};

TEST_F(PreviewFilter, OffersItsTypeByteForByte) {
  ASSERT_EQ(Ctrl->SetPelsPerMeter(8, 24), S_OK);
  ASSERT_EQ(Ctrl->SetSize(720, 480), S_OK);
  ASSERT_EQ(Ctrl->SetFrameRate(25), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(Pin->GetMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(mt.bFixedSizeSamples, 1);
  EXPECT_EQ(mt.bTemporalCompression, 0);
  // 720 * 480 * 4 bytes per pixel = 1382400.
  EXPECT_EQ(mt.lSampleSize, 1382400u);
  EXPECT_EQ(mt.pUnk, nullptr);
  ASSERT_EQ(mt.cbFormat, 88u);
  VIDEOINFOHEADER expected;
  // Clears padding and the unused rectangles as well, since the header is compared below as 88 raw
  // bytes.
  std::memset(&expected, 0, sizeof expected);
  // Times are in units of 100 ns: 10000000 / 25 = 400000.
  expected.AvgTimePerFrame = 400000;
  // The height given to SetSize is offered with its sign turned: 480 becomes -480, which in a
  // bitmap header means top-down rows.
  expected.bmiHeader = {40, 720, -480, 1, 32, BI_RGB, 1382400, 8, 24, 0, 0};
  EXPECT_EQ(std::memcmp(mt.pbFormat, &expected, 88), 0);
  FreeMediaType(mt);

  // The other direction: -480 is offered as 480, bottom-up rows, while lSampleSize and GetSize
  // aside, the caller still reads back the height it set.
  ASSERT_EQ(Ctrl->SetSize(720, -480), S_OK);
  ASSERT_EQ(Pin->GetMediaType(&mt), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight, 480);
  FreeMediaType(mt);
  std::int32_t w = 0, h = 0, rate = 0;
  EXPECT_EQ(Ctrl->GetSize(&w, &h), S_OK);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, -480);
  EXPECT_EQ(Ctrl->GetFrameRate(&rate), S_OK);
  EXPECT_EQ(rate, 25);
  std::int32_t x = 0, y = 0;
  EXPECT_EQ(Ctrl->GetPelsPerMeter(&x, &y), S_OK);
  EXPECT_EQ(std::pair(x, y), std::pair(8, 24));
}

TEST_F(PreviewFilter, ErrorCodes) {
  const auto bits = SolidFrame(720, 576, 0);
  TYuvPicture yuv(720, 576, 16, 128, 128);
  // A shallow copy that shares the planes of yuv. Only yuv frees them.
  TAvPicture noPlane = yuv.Pic;
  noPlane.Data[2] = nullptr;
  std::int32_t a = 0, b = 0;
  // Before any size: defaults, but no buffer for a frame.
  EXPECT_EQ(Ctrl->SetFrame(bits.data()), E_OUTOFMEMORY);
  EXPECT_EQ(Ctrl->SetFrame(nullptr), E_POINTER);
  EXPECT_EQ(Ctrl->SetYUVPicture(nullptr), E_POINTER);
  EXPECT_EQ(Ctrl->SetYUVPicture(&noPlane), E_POINTER);
  EXPECT_EQ(Ctrl->SetFrameWithDuration(bits.data(), 0), E_INVALIDARG);
  EXPECT_EQ(Ctrl->SetFrameWithDuration(bits.data(), -1), E_INVALIDARG);
  EXPECT_EQ(Ctrl->GetSize(nullptr, &b), E_POINTER);
  EXPECT_EQ(Ctrl->GetFrameRate(nullptr), E_POINTER);
  EXPECT_EQ(Ctrl->GetPelsPerMeter(&a, nullptr), E_POINTER);
  // The accepted range is 1 to 10000000. A frame lasts 10000000 / rate units, which is 1 at the
  // upper limit and would round down to 0 one step above it.
  for (std::int32_t rate : {0, -25, 10000001}) {
    EXPECT_EQ(Ctrl->SetFrameRate(rate), E_INVALIDARG) << rate;
    EXPECT_EQ(Ctrl->GetFrameRate(&a), S_OK);
    EXPECT_EQ(a, 5) << "a refused rate changes nothing";
  }
  EXPECT_EQ(Ctrl->SetFrameRate(10000000), S_OK);
  EXPECT_EQ(Pin->GetMediaType(nullptr), E_POINTER);
  EXPECT_EQ(Pin->FillBuffer(nullptr), E_POINTER);
  EXPECT_EQ(Pin->Notify(Filter.Get(), Quality{}), E_FAIL);
  ALLOCATOR_PROPERTIES props;
  EXPECT_EQ(Pin->DecideBufferSize(nullptr, &props), E_POINTER);

  // A zero size: recorded, refused, and nothing offered.
  EXPECT_EQ(Ctrl->SetSize(0, 5), E_OUTOFMEMORY);
  EXPECT_EQ(Ctrl->GetSize(&a, &b), S_OK);
  EXPECT_EQ(std::pair(a, b), std::pair(0, 5));
  AM_MEDIA_TYPE mt{};
  // With a zero size the type, both pushes and the connection give E_FAIL, while SetFrame before
  // any size gave E_OUTOFMEMORY. Callers can tell the two states apart.
  EXPECT_EQ(Pin->GetMediaType(&mt), E_FAIL);
  EXPECT_EQ(Ctrl->SetFrame(bits.data()), E_FAIL);
  EXPECT_EQ(Ctrl->SetYUVPicture(&yuv.Pic), E_FAIL);
  EXPECT_EQ(Connect(), E_FAIL);
}

TEST_F(PreviewFilter, BlackAtFiveFramesASecondBeforeAnySize) {
  ASSERT_EQ(Connect(), S_OK);
  for (int n = 0; n < 2; ++n) {
    ComPtr<IMediaSample> s = Sample();
    ASSERT_TRUE(s);
    ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
    ASSERT_EQ(s->GetActualDataLength(), 720 * 576 * 4);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Every byte is 0, the fourth byte of each pixel included. Sample() had filled the block with
    // 0xAA, so FillBuffer must have written all of it.
    EXPECT_TRUE(std::all_of(p, p + 720 * 576 * 4, [](BYTE b) { return b == 0; }));
    // The default of 5 frames a second makes a frame 2000000 units long, so the second sample runs
    // from 2000000 to 4000000.
    EXPECT_EQ(Times(s.Get()), (std::pair<REFERENCE_TIME, REFERENCE_TIME>(n * 2000000, (n + 1) * 2000000)));
    EXPECT_EQ(s->IsSyncPoint(), S_OK);
  }
}

TEST_F(PreviewFilter, TimesFollowTheRateAndRestartWithEachRun) {
  ASSERT_EQ(Ctrl->SetSize(8, 8), S_OK);
  ASSERT_EQ(Ctrl->SetFrameRate(25), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  for (int run = 0; run < 2; ++run) {
    // Called directly, with no streaming thread, to begin a run. Without its reset the tenth
    // sample of the second run would start at 19 * 400000 = 7600000.
    ASSERT_EQ(Pin->OnThreadStartPlay(), S_OK);
    std::pair<REFERENCE_TIME, REFERENCE_TIME> tenth;
    for (int n = 0; n < 10; ++n) {
      ComPtr<IMediaSample> s = Sample();
      ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
      tenth = Times(s.Get());
    }
    // The tenth sample has index 9: 9 * 400000 = 3600000, and it ends one frame later.
    EXPECT_EQ(tenth, (std::pair<REFERENCE_TIME, REFERENCE_TIME>(3600000, 4000000)));
  }
}

TEST_F(PreviewFilter, WhichPushedPictureIsDelivered) {
  const int w = 4, h = 2;
  ASSERT_EQ(Ctrl->SetSize(w, h), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  TYuvPicture red(w, h, 81, 90, 240);
  const auto green = SolidFrame(w, h, 0xFF00FF00u);

  ASSERT_EQ(Ctrl->SetYUVPicture(&red.Pic), S_OK);
  ASSERT_EQ(Ctrl->SetFrame(green.data()), S_OK);  // drops the pending picture
  ComPtr<IMediaSample> s = Sample();
  ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
  EXPECT_EQ(FirstPixel(s.Get()), 0xFF00FF00u);
  EXPECT_EQ(s->GetActualDataLength(), w * h * 4);

  // Same order of pushes as above, but with SetFrameWithDuration. The red picture is converted at
  // the next FillBuffer and so wins over the green frame pushed after it.
  ASSERT_EQ(Ctrl->SetYUVPicture(&red.Pic), S_OK);
  ASSERT_EQ(Ctrl->SetFrameWithDuration(green.data(), 1000000), S_OK);  // the picture stays pending
  s = Sample();
  // Sample 0 had the default length of 2000000. Sample 1 still starts at 1000000, because the step
  // from sample 0 already uses the new duration.
  ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
  EXPECT_EQ(FirstPixel(s.Get()), 0xFFFF0000u);
  // The new duration counts from the sample it applies to.
  EXPECT_EQ(Times(s.Get()), (std::pair<REFERENCE_TIME, REFERENCE_TIME>(1000000, 2000000)));
  // Converted once: the next sample shows the same frame.
  s = Sample();
  ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
  EXPECT_EQ(FirstPixel(s.Get()), 0xFFFF0000u);
}

TEST_F(PreviewFilter, SmallSampleGetsOnlyItsOwnSize) {
  ASSERT_EQ(Ctrl->SetSize(16, 16), S_OK);
  const auto frame = SolidFrame(16, 16, 0xFF123456u);
  ASSERT_EQ(Ctrl->SetFrame(frame.data()), S_OK);
  ComPtr<IMemAllocator> a;
  ASSERT_EQ(TMemAllocator::Create(a.ReleaseAndGetAddressOf()), S_OK);
  // One buffer of 100 bytes with alignment 1, against a frame of 16 * 16 * 4 = 1024 bytes. The
  // allocator raises the alignment to 16.
  ALLOCATOR_PROPERTIES req{1, 100, 1, 0}, actual;
  ASSERT_EQ(a->SetProperties(&req, &actual), S_OK);
  EXPECT_EQ(actual.cbAlign, 16);
  ASSERT_EQ(a->Commit(), S_OK);
  ComPtr<IMediaSample> s;
  ASSERT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  // 100 rounded up to a multiple of 16 is 112. The 12 bytes behind the sample's size belong to the
  // block, so they can serve as a guard that shows an overrun.
  std::memset(p, 0xEE, 112);  // the block is rounded up to the alignment
  ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 100);
  EXPECT_EQ(std::memcmp(p, frame.data(), 100), 0);
  EXPECT_TRUE(std::all_of(p + 100, p + 112, [](BYTE b) { return b == 0xEE; }));
}

TEST_F(PreviewFilter, DecidesTwoBuffersOfTheImageSize) {
  ASSERT_EQ(Ctrl->SetSize(10, 10), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  ComPtr<IMemAllocator> chosen = Pin->Allocator();
  ALLOCATOR_PROPERTIES props;
  ASSERT_EQ(chosen->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 2);
  EXPECT_EQ(props.cbBuffer, 400);

  struct TCase {
    LONG Asked, Grant;
    HRESULT AllocatorResult, Expected;
    LONG BuffersRequested;
  };
  // In order: no count asked for is raised to 2, a larger count of 3 is kept, a grant one byte
  // short of 10 * 10 * 4 = 400 fails, and the allocator's own error is passed on.
  for (const TCase c : {TCase{0, 400, S_OK, S_OK, 2}, TCase{3, 400, S_OK, S_OK, 3}, TCase{0, 399, S_OK, E_FAIL, 2},
                        TCase{0, 400, E_OUTOFMEMORY, E_OUTOFMEMORY, 2}}) {
    ComPtr<IMemAllocator> fake;
    ASSERT_EQ(ComCreateObject<TFakeAllocator>(IID_IMemAllocator, fake.ReleaseAndGetVoidAddressOf(), c.Grant,
                                              c.AllocatorResult),
              S_OK);
    ALLOCATOR_PROPERTIES req;
    // Only the count is given; DecideBufferSize has to fill in the buffer size, which the fake
    // then reports as requested.
    req.cBuffers = c.Asked;
    EXPECT_EQ(Pin->DecideBufferSize(fake.Get(), &req), c.Expected) << c.Asked << " " << c.Grant;
    auto* f = static_cast<TFakeAllocator*>(fake.Get());
    EXPECT_EQ(f->Requested.cBuffers, c.BuffersRequested);
    EXPECT_EQ(f->Requested.cbBuffer, 400);
  }
}

// A size that cannot be had frees both buffers: no push can write into an older,
// smaller block and no sample is converted into a missing frame buffer.
TEST_F(PreviewFilter, RefusedSizeLeavesBlackSamplesAndNoBuffers) {
  // Connecting first fixes the sample size at 720 * 576 * 4 bytes. Later calls of SetSize do not
  // change the samples this test draws.
  ASSERT_EQ(Connect(), S_OK);  // 720 x 576
  TYuvPicture small(16, 16, 81, 90, 240);
  const auto frame = SolidFrame(16, 16, 0xFFFFFFFFu);
  ASSERT_EQ(Ctrl->SetSize(16, 16), S_OK);
  // Left pending on purpose: the refused size has to drop it, or the samples below would show red
  // instead of black.
  ASSERT_EQ(Ctrl->SetYUVPicture(&small.Pic), S_OK);

  // 32768 * 16384 * 4 is 2147483648, one more than a signed 32-bit number holds. INT_MIN has no
  // positive counterpart in 32 bits, so its absolute value cannot be taken as an int.
  for (const auto& [w, h] : {std::pair{32768, 16384}, std::pair{4, INT_MIN}, std::pair{INT_MIN, 4}}) {
    EXPECT_EQ(Ctrl->SetSize(w, h), E_OUTOFMEMORY) << w << "x" << h;
    std::int32_t gw = 0, gh = 0;
    Ctrl->GetSize(&gw, &gh);
    EXPECT_EQ(gh, h) << "the size is recorded";
    EXPECT_EQ(Ctrl->SetYUVPicture(&small.Pic), E_FAIL);
    EXPECT_EQ(Ctrl->SetFrame(frame.data()), E_OUTOFMEMORY);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(Pin->GetMediaType(&mt), E_OUTOFMEMORY);
    ComPtr<IMediaSample> s = Sample();
    // Succeeds although no media type can be offered at this point: the connected stream goes on
    // with black at its old length.
    ASSERT_EQ(Pin->FillBuffer(s.Get()), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(s->GetActualDataLength(), 720 * 576 * 4);
    EXPECT_TRUE(std::all_of(p, p + 720 * 576 * 4, [](BYTE b) { return b == 0; }));
  }
  // A refusal does not last: the next size that can be had brings the buffers back.
  ASSERT_EQ(Ctrl->SetSize(16, 16), S_OK);
  EXPECT_EQ(Ctrl->SetFrame(frame.data()), S_OK);
}

TEST_F(PreviewFilter, NotifyEventCountsSamples) {
  ASSERT_EQ(Ctrl->SetSize(8, 8), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  // Non-blocking, so the last read returns -1 on a count of zero instead of hanging the test.
  const int fd = ::eventfd(0, EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Ctrl->SetNotifyEvent(fd), S_OK);
  // The temporary sample is released at the end of each statement, which is why three samples can
  // be drawn from two buffers.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Pin->FillBuffer(Sample().Get()), S_OK);
  std::uint64_t count = 0;
  // Reading an eventfd returns the sum of the writes in 8 bytes and sets it back to zero, so three
  // signals arrive as one count of 3.
  ASSERT_EQ(::read(fd, &count, sizeof count), 8);
  EXPECT_EQ(count, 3u);
  // Zero turns the signal off. This comes before the descriptor is closed, so the filter no longer
  // writes to it.
  ASSERT_EQ(Ctrl->SetNotifyEvent(0), S_OK);
  ASSERT_EQ(Pin->FillBuffer(Sample().Get()), S_OK);
  EXPECT_EQ(::read(fd, &count, sizeof count), -1);  // nothing more
  ::close(fd);
}

TEST_F(PreviewFilter, StreamingThreadDeliversAndRestartsAtZero) {
  ASSERT_EQ(Ctrl->SetSize(8, 8), S_OK);
  ASSERT_EQ(Ctrl->SetFrameRate(25), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  for (int run = 0; run < 2; ++run) {
    {
      // The streaming thread adds to Samples under the same lock. The inner block releases it
      // before the filters run.
      std::lock_guard lock(Sink->Lock);
      Sink->Samples.clear();
    }
    // The sink runs first and stops last, so it is ready for the first sample the source delivers.
    ASSERT_EQ(SinkFilter->Run(0), S_OK);
    ASSERT_EQ(Filter->Run(0), S_OK);
    ASSERT_TRUE(Sink->WaitFor(10));
    ASSERT_EQ(Filter->Stop(), S_OK);  // returns once the thread has ended
    ASSERT_EQ(SinkFilter->Stop(), S_OK);
    std::lock_guard lock(Sink->Lock);
    // More than ten may have arrived before Stop took effect; only the first ten are checked.
    ASSERT_GE(Sink->Samples.size(), 10u);
    for (std::size_t n = 0; n < 10; ++n)
      EXPECT_EQ(Sink->Samples[n].Start, static_cast<REFERENCE_TIME>(n) * 400000) << "run " << run;
  }
  // A FillBuffer that fails ends the stream downstream.
  ASSERT_EQ(SinkFilter->Run(0), S_OK);
  ASSERT_EQ(Filter->Run(0), S_OK);
  // Makes sure the stream is flowing before the zero size makes the next FillBuffer fail.
  ASSERT_TRUE(Sink->WaitFor(1));
  Ctrl->SetSize(0, 0);
  {
    std::unique_lock lock(Sink->Lock);
    // The wait gives up the lock while it sleeps, so the streaming thread can record the end of
    // the stream.
    EXPECT_TRUE(Sink->Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Sink->EndOfStreams == 1; }));
  }
  EXPECT_EQ(Filter->Stop(), S_OK);
}

}  // namespace
