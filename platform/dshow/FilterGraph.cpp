// The built-in graph manager and colour space converter.

#include "dshow/DShowBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct TGraphEntry {
  ComPtr<IBaseFilter> Filter;
  QString Name;
};

// The filters that take samples from F's output pins.
std::vector<IBaseFilter*> Downstream(IBaseFilter* F) {
  // The pointers carry no reference, so they are good only while the graph keeps the filters. A
  // filter reached through two pins appears twice, which does not matter to SinksFirst.
  std::vector<IBaseFilter*> out;
  ForEachPin(F, [&](IPin* Pin, PIN_DIRECTION Dir) {
    ComPtr<IPin> other;
    if (Dir != PINDIR_OUTPUT || FAILED(Pin->ConnectedTo(other.ReleaseAndGetAddressOf()))) return;
    PIN_INFO info{};
    if (SUCCEEDED(other->QueryPinInfo(&info)) && info.pFilter) {
      out.push_back(info.pFilter);
      info.pFilter->Release();  // the graph holds it
    }
  });
  return out;
}

// Each end of a connection keeps its own record of it, so both pins are told. The reference in
// other keeps the peer alive between the two calls.
void DisconnectAll(IBaseFilter* F) {
  ForEachPin(F, [](IPin* Pin, PIN_DIRECTION) {
    ComPtr<IPin> other;
    if (SUCCEEDED(Pin->ConnectedTo(other.ReleaseAndGetAddressOf()))) {
      other->Disconnect();
      Pin->Disconnect();
    }
  });
}

// Keeps a set of filters and moves them together between stopped, paused and running. It accepts
// changes to the filters, the connections and the clock only while stopped, and a failed change of
// state ends in stopped. The private helpers expect the caller to hold FLock where other threads
// can reach the graph.
class TFilterGraph final : public TComObject<IGraphBuilder, IMediaControl, IMediaFilter> {
public:
  explicit TFilterGraph(HRESULT* Hr) {
    if (FAILED(CreateSystemClock(FClock.ReleaseAndGetAddressOf()))) *Hr = E_OUTOFMEMORY;
  }

  // A graph released while it runs stops first; its filters leave it.
  ~TFilterGraph() override {
    Stop();
    // Two passes, so that every connection is broken before the first filter leaves the graph.
    for (auto& e : FFilters) DisconnectAll(e.Filter.Get());
    for (auto& e : FFilters) e.Filter->JoinFilterGraph(nullptr, nullptr);
  }

  // ---- IFilterGraph
  HRESULT AddFilter(IBaseFilter* Filter, const WCHAR* Name) override {
    if (!Filter) return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    // Adding a filter twice succeeds and changes nothing: the first name stays.
    if (Find(Filter) != FFilters.end()) return S_OK;
    return ComGuard([&] {
      FFilters.reserve(FFilters.size() + 1);  // nothing can fail after the join
      HRESULT hr = Filter->JoinFilterGraph(this, Name ? Name : u"");
      if (FAILED(hr)) return hr;
      Filter->SetSyncSource(FClock.Get());
      FFilters.push_back({ComPtr<IBaseFilter>(Filter), FromWide(Name)});
      return S_OK;
    });
  }

  HRESULT RemoveFilter(IBaseFilter* Filter) override {
    if (!Filter) return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    auto it = Find(Filter);
    if (it == FFilters.end()) return VFW_E_NOT_FOUND;
    // The filter is taken apart while the graph still holds it; the erase comes last because it
    // may drop the final reference.
    DisconnectAll(Filter);
    Filter->SetSyncSource(nullptr);
    Filter->JoinFilterGraph(nullptr, nullptr);
    FFilters.erase(it);  // releases the graph's reference
    return S_OK;
  }

  HRESULT ConnectDirect(IPin* Out, IPin* In, const AM_MEDIA_TYPE* Mt) override {
    if (!Out || !In) return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    // Both filters must be in the list, since SinksFirst orders only those and a filter outside it
    // would not be run or stopped with the rest.
    if (!InGraph(Out) || !InGraph(In)) return VFW_E_NOT_IN_GRAPH;
    return Out->Connect(In, Mt);
  }

  HRESULT Disconnect(IPin* Pin) override {
    if (!Pin) return E_POINTER;
    std::lock_guard lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    // Calls only the given pin, whereas DisconnectAll calls both ends.
    return Pin->Disconnect();
  }

  HRESULT Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  HRESULT Render(IPin*) override { return E_NOTIMPL; }

  // ---- IMediaControl and IMediaFilter
  HRESULT Run() override { return Run(0); }

  // The time passed in is not used; the start comes from the graph's own clock. A stopped graph is
  // paused first, so its filters go through paused on the way to running.
  HRESULT Run(REFERENCE_TIME) override {
    std::lock_guard lock(FLock);
    if (FState == State_Running) return S_OK;
    if (FState == State_Stopped) {
      const HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
    }
    // Stream time 0 is now: samples stamped from 0 show at once.
    REFERENCE_TIME start = 0;
    // One reading serves all the filters, so they share a time base: if the clock says 50,000,000,
    // a sample stamped 10,000,000 is due at 60,000,000, one second later. Without a clock the
    // start stays 0.
    if (FClock) FClock->GetTime(&start);
    const HRESULT hr = OnEveryFilter([start](IBaseFilter* F) { return F->Run(start); });
    if (SUCCEEDED(hr)) FState = State_Running;
    return hr;
  }

  HRESULT Pause() override {
    std::lock_guard lock(FLock);
    return PauseLocked();
  }

  // Returns once every filter has stopped, streaming threads included. Sinks stop
  // first, so a renderer that holds a sample wakes before its source is joined.
  HRESULT Stop() override {
    std::lock_guard lock(FLock);
    StopLocked();
    return S_OK;
  }

  // The timeout is not used: the answer is the state last recorded, read once any change under way
  // on another thread has released the lock.
  HRESULT GetState(LONG, LONG* State) override {
    if (!State) return E_POINTER;
    std::lock_guard lock(FLock);
    *State = FState;
    return S_OK;
  }
  HRESULT GetState(DWORD, FILTER_STATE* State) override {
    if (!State) return E_POINTER;
    std::lock_guard lock(FLock);
    *State = FState;
    return S_OK;
  }

  HRESULT SetSyncSource(IReferenceClock* Clock) override {
    std::lock_guard lock(FLock);
    if (FState != State_Stopped) return VFW_E_NOT_STOPPED;
    // Filters added later get this clock from AddFilter.
    FClock = ComPtr<IReferenceClock>(Clock);
    for (auto& e : FFilters) e.Filter->SetSyncSource(Clock);
    return S_OK;
  }
  // The temporary copy adds a reference and Detach passes it to the caller, who must release it.
  // Without a clock the result is null.
  HRESULT GetSyncSource(IReferenceClock** Clock) override {
    if (!Clock) return E_POINTER;
    std::lock_guard lock(FLock);
    *Clock = ComPtr<IReferenceClock>(FClock).Detach();
    return S_OK;
  }
  HRESULT GetClassID(CLSID* ClassId) override {
    if (!ClassId) return E_POINTER;
    *ClassId = CLSID_FilterGraph;
    return S_OK;
  }

protected:
  // These two are bases of interfaces the class implements. Each cast goes through the derived
  // interface, so the pointer is right before it turns into void*.
  void* FindInterface(REFIID Iid) override {
    if (Iid == IID_IFilterGraph) return static_cast<IGraphBuilder*>(this);
    if (Iid == IID_IPersist) return static_cast<IMediaFilter*>(this);
    return TComObject::FindInterface(Iid);
  }

private:
  std::vector<TGraphEntry>::iterator Find(IBaseFilter* F) {
    return std::find_if(FFilters.begin(), FFilters.end(), [F](const TGraphEntry& E) { return E.Filter.Get() == F; });
  }

  bool InGraph(IPin* Pin) {
    PIN_INFO info{};
    if (FAILED(Pin->QueryPinInfo(&info)) || !info.pFilter) return false;
    const bool in = Find(info.pFilter) != FFilters.end();
    // QueryPinInfo returned the filter with a reference, which is given back once the lookup is
    // done.
    info.pFilter->Release();
    return in;
  }

  // Every filter after all the filters it delivers to.
  std::vector<IBaseFilter*> SinksFirst() {
    // For a source S feeding C feeding R, added in that order, left is S, C, R. S waits for C and
    // C for R, so R is taken first, then C, then S.
    std::vector<IBaseFilter*> order, left;
    for (auto& e : FFilters) left.push_back(e.Filter.Get());
    while (!left.empty()) {
      auto ready = std::find_if(left.begin(), left.end(), [&](IBaseFilter* F) {
        // A receiver in neither list is outside the graph and holds nothing up.
        for (IBaseFilter* d : Downstream(F))
          if (std::find(order.begin(), order.end(), d) == order.end() &&
              std::find(left.begin(), left.end(), d) != left.end())
            return false;
        return true;
      });
      if (ready == left.end()) ready = left.begin();  // a loop: take any
      order.push_back(*ready);
      left.erase(ready);
    }
    return order;
  }

  // Also used from running. Sinks go first because a source may deliver as soon as it is paused,
  // and a receiver that is still stopped would refuse the sample, as TConverterInput::Receive
  // does.
  HRESULT PauseLocked() {
    if (FState == State_Paused) return S_OK;
    const HRESULT hr = OnEveryFilter([](IBaseFilter* F) { return F->Pause(); });
    if (SUCCEEDED(hr)) FState = State_Paused;
    return hr;
  }

  // Fn on every filter, sinks first; a failure stops the graph again.
  template <typename Fn>
  HRESULT OnEveryFilter(Fn F) {
    const HRESULT hr = ComGuard([&] {
      for (IBaseFilter* f : SinksFirst()) {
        const HRESULT r = F(f);
        if (FAILED(r)) return r;
      }
      return S_OK;
    });
    // Filters before the failing one have already changed state, so all of them are stopped, not
    // just the one that failed.
    if (FAILED(hr)) StopLocked();
    return hr;
  }

  // Never fails: without memory for the order, the filters stop last added first.
  void StopLocked() noexcept {
    // Runs even when FState is already stopped: after a pause that failed halfway, some filters
    // are paused while FState still says stopped. The fallback walks the list in place and needs
    // no memory.
    try {
      for (IBaseFilter* f : SinksFirst()) f->Stop();
    } catch (...) {
      for (auto it = FFilters.rbegin(); it != FFilters.rend(); ++it) it->Filter->Stop();
    }
    FState = State_Stopped;
  }

  // Recursive, so a filter that calls the graph back on the same thread during a call does not
  // deadlock.
  std::recursive_mutex FLock;  // the graph's state and filter list; the GUI thread's
  std::vector<TGraphEntry> FFilters;
  ComPtr<IReferenceClock> FClock;
  FILTER_STATE FState = State_Stopped;
};

// ---- the colour space converter: RGB32 in, the same type out, samples passed on.

class TColorConverter;

class TConverterInput final : public TBaseInputPin {
public:
  TConverterInput(TBaseFilter* F) : TBaseInputPin(F, QStringLiteral("Input")) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* Mt) override {
    const VIDEOINFOHEADER* v = Rgb32VideoInfo(Mt);
    // A negative height is accepted, as it marks a top-down image. Refusal is S_FALSE, which
    // SUCCEEDED counts as success, so callers must compare with S_OK.
    return v && v->bmiHeader.biWidth > 0 && v->bmiHeader.biHeight != 0 ? S_OK : S_FALSE;
  }
  HRESULT Receive(IMediaSample* Sample) override;
  HRESULT EndOfStream() override;
  // Null until upstream has settled on an allocator. The copy holds its own reference, so it
  // outlasts a disconnect on another thread.
  ComPtr<IMemAllocator> UpstreamAllocator() {
    std::lock_guard lock(FFilter->FilterLock());
    return FAllocator;
  }
};

class TConverterOutput final : public TBaseOutputPin {
public:
  TConverterOutput(TBaseFilter* F, TConverterInput* In) : TBaseOutputPin(F, QStringLiteral("XForm Out")), FIn(In) {}
  // Exactly the input's type, once the input is connected.
  HRESULT GetMediaType(int Position, AM_MEDIA_TYPE* Mt) override {
    if (!Mt) return E_POINTER;
    // Only position 0 has a type; S_FALSE tells the caller that the list has ended.
    if (Position > 0) return S_FALSE;
    return FIn->CurrentMediaType(Mt) ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* Mt) override {
    // Zeroed because FreeMediaType runs on every path, even when Mt is null and nothing was filled
    // in.
    AM_MEDIA_TYPE in{};
    const bool same = Mt && FIn->CurrentMediaType(&in) && SameMediaType(in, *Mt);
    FreeMediaType(in);
    return same ? S_OK : S_FALSE;
  }

protected:
  // Samples pass through unchanged, so downstream gets the upstream allocator.
  HRESULT DecideAllocator(IMemInputPin* Input, IMemAllocator** Chosen) override {
    ComPtr<IMemAllocator> a = FIn->UpstreamAllocator();
    if (!a) return VFW_E_NO_ALLOCATOR;
    // The 1 marks the buffers as read-only: downstream sees the very samples upstream owns and
    // must not write to them.
    const HRESULT hr = Input->NotifyAllocator(a.Get(), 1);
    if (FAILED(hr)) return hr;
    *Chosen = a.Detach();
    return S_OK;
  }
  void BreakConnect() override {
    // The allocator is upstream's: only forgotten here.
    FAllocator.Reset();
    FInput.Reset();
  }

private:
  TConverterInput* FIn;
};

class TColorConverter final : public TBaseFilter {
public:
  explicit TColorConverter(HRESULT*) : TBaseFilter(CLSID_Colour, QStringLiteral("Color Space Converter")) {}
  int PinCount() override { return 2; }
  TBasePin* GetPin(int Index) override {
    return Index == 0 ? static_cast<TBasePin*>(&FIn) : Index == 1 ? static_cast<TBasePin*>(&FOut) : nullptr;
  }
  // FOut keeps a plain pointer to FIn. Declared second, it is destroyed first, so that pointer
  // stays good for its whole life.
  TConverterInput FIn{this};
  TConverterOutput FOut{this, &FIn};
};

HRESULT TConverterInput::Receive(IMediaSample* Sample) {
  if (!Sample) return E_POINTER;
  if (FFilter->State() == State_Stopped) return VFW_E_WRONG_STATE;
  // The local reference keeps the next pin alive during the call, even if the output is
  // disconnected meanwhile. Its result goes straight back to the source.
  ComPtr<IMemInputPin> next = static_cast<TColorConverter*>(FFilter)->FOut.InputPin();
  if (!next) return VFW_E_NOT_CONNECTED;
  return next->Receive(Sample);
}

HRESULT TConverterInput::EndOfStream() {
  ComPtr<IPin> next;
  // With nothing connected there is nobody to tell, so the end of the stream counts as handled.
  if (FAILED(static_cast<TColorConverter*>(FFilter)->FOut.ConnectedTo(next.ReleaseAndGetAddressOf()))) return S_OK;
  return next->EndOfStream();
}

HRESULT CreateGraph(REFIID Iid, void** Object) { return ComCreateObject<TFilterGraph>(Iid, Object); }
HRESULT CreateConverter(REFIID Iid, void** Object) { return ComCreateObject<TColorConverter>(Iid, Object); }

}  // namespace

// Both classes are local to this source, so other code creates them through these class ids.
void RegisterDShowClasses() {
  CoRegisterBuiltinClass(CLSID_FilterGraph, &CreateGraph);
  CoRegisterBuiltinClass(CLSID_Colour, &CreateConverter);
}
