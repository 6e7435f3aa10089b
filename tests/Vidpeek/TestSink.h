/*
 * Ends a filter graph in a test and lets the test wait for what arrives. Receive and EndOfStream
 * store their news under the sink's Lock and signal Changed, while the test sleeps in WaitFor.
 * Samples must be read under Lock as long as data may still come.
 */
#pragma once
// A filter with one input pin that takes any type and records what it receives.

#include "dshow/DShowBase.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vidpeektest {

struct TReceived {
  // Stays -1 unless GetTime writes a time.
  REFERENCE_TIME Start = -1, Stop = -1;
  LONG Length = 0;
  std::vector<BYTE> Bytes;
};

class TTestSink final : public TBaseFilter {
public:
  class TInput final : public TBaseInputPin {
  public:
    explicit TInput(TTestSink* F) : TBaseInputPin(F, QStringLiteral("In")), FSink(F) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT Receive(IMediaSample* Sample) override {
      if (FFilter->State() == State_Stopped) return VFW_E_WRONG_STATE;
      TReceived r;
      Sample->GetTime(&r.Start, &r.Stop);
      r.Length = Sample->GetActualDataLength();
      BYTE* p = nullptr;
      Sample->GetPointer(&p);
      // Keeps at most the first 64 bytes; Length still tells the full size, such as 1658880 for
      // 720 x 576 x 4.
      r.Bytes.assign(p, p + std::min<LONG>(r.Length, 64));
      std::lock_guard lock(FSink->Lock);
      FSink->Samples.push_back(std::move(r));
      FSink->Changed.notify_all();
      return S_OK;
    }
    HRESULT EndOfStream() override {
      std::lock_guard lock(FSink->Lock);
      FSink->EndOfStreams++;
      FSink->Changed.notify_all();
      return S_OK;
    }

  private:
    TTestSink* FSink;
  };

  explicit TTestSink(HRESULT*) : TBaseFilter(GUID_NULL, QStringLiteral("Sink")) {}
  int PinCount() override { return 1; }
  TBasePin* GetPin(int I) override { return I == 0 ? &Input : nullptr; }

  // The returned pointer owns the filter; *Sink is borrowed and valid only while that owner lives.
  static ComPtr<IBaseFilter> Make(TTestSink** Sink) {
    ComPtr<IBaseFilter> f;
    ComCreateObject<TTestSink>(IID_IBaseFilter, f.ReleaseAndGetVoidAddressOf());
    *Sink = static_cast<TTestSink*>(f.Get());
    return f;
  }

  // Waits until Count samples or an end of stream have come.
  bool WaitFor(std::size_t Count) {
    std::unique_lock lock(Lock);
    // False means 20 seconds passed. True may also mean an early end of stream, so callers check
    // the count.
    return Changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return Samples.size() >= Count || EndOfStreams > 0; });
  }

  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TReceived> Samples;
  int EndOfStreams = 0;
  TInput Input{this};
};

}  // namespace vidpeektest
