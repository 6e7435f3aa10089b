/*
 * Two flows run through this code: connecting pins and streaming samples. An output pin's Connect
 * settles a media type with the input pin, then an allocator, and keeps both for streaming. When a
 * stopped filter is paused, a source filter commits each connected pin's allocator and starts a
 * thread that takes a buffer, fills it and passes it downstream. Samples circulate: the last
 * Release of one returns it to the allocator's idle list, where the next GetBuffer finds it.
 * Stopping reverses this by decommitting the allocator, which wakes a waiting thread, and then
 * joining it. Connections change only while the filter is stopped, so the type, peer and allocator
 * stay fixed during streaming.
 */
#include "dshow/DShowBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- pins

TBasePin::TBasePin(TBaseFilter* Filter, const QString& Name, PIN_DIRECTION Dir)
    : FFilter(Filter), FName(Name), FDir(Dir) {}

TBasePin::~TBasePin() { FreeMediaType(FMt); }

void* TBasePin::FindInterface(REFIID Iid) {
  if (Iid == IID_IUnknown || Iid == IID_IPin) return static_cast<IPin*>(this);
  return nullptr;
}

// FindInterface is virtual, so a derived pin adds an interface by overriding that alone. The
// reference taken here lands on the filter, as every pin reference does.
HRESULT TBasePin::QueryInterface(REFIID Iid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = FindInterface(Iid);
  if (!*Object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}
ULONG TBasePin::AddRef() { return FFilter->AddRef(); }
ULONG TBasePin::Release() { return FFilter->Release(); }

bool TBasePin::IsConnected() const {
  std::lock_guard lock(FFilter->FilterLock());
  return static_cast<bool>(FConnected);
}

// Returns false and leaves Mt untouched when unconnected. On success the caller owns the copy and
// releases it with FreeMediaType.
bool TBasePin::CurrentMediaType(AM_MEDIA_TYPE* Mt) const {
  std::lock_guard lock(FFilter->FilterLock());
  return FConnected && SUCCEEDED(CopyMediaType(Mt, &FMt));
}

// Drops this side only; the peer is not told and needs its own Disconnect. S_FALSE means there was
// nothing to drop.
HRESULT TBasePin::Disconnect() {
  std::lock_guard lock(FFilter->FilterLock());
  if (FFilter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!FConnected) return S_FALSE;
  // Runs while FConnected and FMt are still set, so an override can use the peer and the type for
  // its cleanup.
  BreakConnect();
  FConnected.Reset();
  FreeMediaType(FMt);
  return S_OK;
}

HRESULT TBasePin::ConnectedTo(IPin** Pin) {
  if (!Pin) return E_POINTER;
  std::lock_guard lock(FFilter->FilterLock());
  *Pin = nullptr;
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  *Pin = ComPtr<IPin>(FConnected).Detach();
  return S_OK;
}

HRESULT TBasePin::ConnectionMediaType(AM_MEDIA_TYPE* Mt) {
  if (!Mt) return E_POINTER;
  std::lock_guard lock(FFilter->FilterLock());
  // Cleared before the connection check, so a caller that frees the type after a failure finds an
  // empty structure rather than stray pointers.
  std::memset(Mt, 0, sizeof *Mt);
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(Mt, &FMt);
}

HRESULT TBasePin::QueryPinInfo(PIN_INFO* Info) {
  if (!Info) return E_POINTER;
  Info->pFilter = static_cast<IBaseFilter*>(FFilter);
  // The caller receives a reference to the filter and must release it.
  Info->pFilter->AddRef();
  Info->dir = FDir;
  ToWide(FName, Info->achName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT TBasePin::QueryDirection(PIN_DIRECTION* Dir) {
  if (!Dir) return E_POINTER;
  *Dir = FDir;
  return S_OK;
}

// The id is the pin's name, which FindPin compares against. The caller frees the string with
// CoTaskMemFree.
HRESULT TBasePin::QueryId(WCHAR** Id) {
  if (!Id) return E_POINTER;
  *Id = nullptr;
  // One extra character for the terminator: a name of 3 characters takes 4 WCHARs.
  const auto bytes = (static_cast<std::size_t>(FName.size()) + 1) * sizeof(WCHAR);
  *Id = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  ToWide(FName, *Id, static_cast<int>(FName.size()) + 1);
  return S_OK;
}

HRESULT TBasePin::QueryAccept(const AM_MEDIA_TYPE* Mt) {
  if (!Mt) return E_POINTER;
  // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is a refusal that
  // SUCCEEDED would let through. Errors from the check also come out as S_FALSE.
  return CheckMediaType(Mt) == S_OK ? S_OK : S_FALSE;
}

// ---- output pins

TBaseOutputPin::TBaseOutputPin(TBaseFilter* Filter, const QString& Name) : TBasePin(Filter, Name, PINDIR_OUTPUT) {}

HRESULT TBaseOutputPin::Connect(IPin* Receive, const AM_MEDIA_TYPE* Mt) {
  if (!Receive) return E_POINTER;
  // Held through the whole negotiation, including the calls into the receiving pin. The lock is
  // recursive, so calls back into this pin on the same thread do not block.
  std::lock_guard lock(FFilter->FilterLock());
  if (FConnected) return VFW_E_ALREADY_CONNECTED;
  if (FFilter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION dir = PINDIR_OUTPUT;
  if (FAILED(Receive->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (Mt) {
    if (CheckMediaType(Mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return TryConnection(Receive, *Mt);
  }
  // Reported when the pin offers no type at all. After that it holds the result of the latest
  // attempt: if types 0 and 1 are refused and position 2 gives S_FALSE, the caller gets the error
  // of type 1.
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0;; ++i) {
    AM_MEDIA_TYPE mt{};
    const HRESULT hr = GetMediaType(i, &mt);
    if (hr != S_OK) {
      FreeMediaType(mt);
      // A pin that cannot say its type says why.
      return FAILED(hr) && i == 0 ? hr : last;
    }
    last = TryConnection(Receive, mt);
    FreeMediaType(mt);
    if (SUCCEEDED(last)) return S_OK;
  }
}

// Expects an unconnected pin and the filter lock held. Either everything is set (type, peer, input
// interface, allocator) or the type and peer are cleared again, so Connect can go on to its next
// type.
HRESULT TBaseOutputPin::TryConnection(IPin* Receive, const AM_MEDIA_TYPE& Mt) {
  HRESULT hr = CopyMediaType(&FMt, &Mt);
  if (FAILED(hr)) return hr;
  // Peer and type are set before ReceiveConnection, so a receiver that asks this pin back during
  // the call already sees the connection.
  FConnected = ComPtr<IPin>(Receive);
  hr = Receive->ReceiveConnection(this, &Mt);
  if (SUCCEEDED(hr)) {
    ComPtr<IMemInputPin> input;
    hr = Receive->QueryInterface(IID_IMemInputPin, input.ReleaseAndGetVoidAddressOf());
    ComPtr<IMemAllocator> allocator;
    if (SUCCEEDED(hr)) hr = DecideAllocator(input.Get(), allocator.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
      FInput = input;
      FAllocator = allocator;
      return S_OK;
    }
    // The receiver had accepted, so it must be released too; otherwise it would answer the next
    // type with VFW_E_ALREADY_CONNECTED.
    Receive->Disconnect();
  }
  FConnected.Reset();
  FreeMediaType(FMt);
  return hr;
}

HRESULT TBaseOutputPin::DecideAllocator(IMemInputPin* Input, IMemAllocator** Chosen) {
  ComPtr<IMemAllocator> allocator;
  // A success code with a null allocator counts as none. TBaseInputPin answers VFW_E_NO_ALLOCATOR,
  // so connections to it use a TMemAllocator unless this method is overridden.
  if (FAILED(Input->GetAllocator(allocator.ReleaseAndGetAddressOf())) || !allocator) {
    HRESULT hr = TMemAllocator::Create(allocator.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  ALLOCATOR_PROPERTIES props;
  HRESULT hr = DecideBufferSize(allocator.Get(), &props);
  // The input pin is told only after sizing, so it can read the final properties from the
  // allocator.
  if (SUCCEEDED(hr)) hr = Input->NotifyAllocator(allocator.Get(), 0);
  if (FAILED(hr)) return hr;
  *Chosen = allocator.Detach();
  return S_OK;
}

// A pin that keeps the default DecideAllocator must override this, or each of its connection
// attempts fails with E_NOTIMPL.
HRESULT TBaseOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

void TBaseOutputPin::BreakConnect() {
  // Decommitting first makes a GetBuffer still waiting return with an error instead of sleeping on
  // an allocator this pin no longer holds.
  if (FAllocator) FAllocator->Decommit();
  FAllocator.Reset();
  FInput.Reset();
}

HRESULT TBaseOutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }
HRESULT TBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

// The copy carries its own reference, so it stays valid after the lock is released, even if the
// pin is disconnected meanwhile.
ComPtr<IMemInputPin> TBaseOutputPin::InputPin() const {
  std::lock_guard lock(FFilter->FilterLock());
  return FInput;
}
ComPtr<IMemAllocator> TBaseOutputPin::Allocator() const {
  std::lock_guard lock(FFilter->FilterLock());
  return FAllocator;
}

// ---- input pins

TBaseInputPin::TBaseInputPin(TBaseFilter* Filter, const QString& Name) : TBasePin(Filter, Name, PINDIR_INPUT) {}

void* TBaseInputPin::FindInterface(REFIID Iid) {
  // The result travels as a void pointer, so the cast must name the exact interface: with two
  // interface bases, the IMemInputPin part lies at another address than the IPin part.
  if (Iid == IID_IMemInputPin) return static_cast<IMemInputPin*>(this);
  return TBasePin::FindInterface(Iid);
}

HRESULT TBaseInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT TBaseInputPin::ReceiveConnection(IPin* Connector, const AM_MEDIA_TYPE* Mt) {
  if (!Connector || !Mt) return E_POINTER;
  std::lock_guard lock(FFilter->FilterLock());
  if (FConnected) return VFW_E_ALREADY_CONNECTED;
  if (FFilter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (CheckMediaType(Mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // The type is copied before the peer is stored, so a failed copy leaves the pin unconnected.
  const HRESULT hr = CopyMediaType(&FMt, Mt);
  if (FAILED(hr)) return hr;
  FConnected = ComPtr<IPin>(Connector);
  return S_OK;
}

HRESULT TBaseInputPin::GetAllocator(IMemAllocator** Allocator) {
  if (!Allocator) return E_POINTER;
  *Allocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

// Called by the output pin after ReceiveConnection has succeeded. A later call replaces the
// earlier allocator, and BreakConnect lets it go.
HRESULT TBaseInputPin::NotifyAllocator(IMemAllocator* Allocator, BOOL) {
  if (!Allocator) return E_POINTER;
  std::lock_guard lock(FFilter->FilterLock());
  FAllocator = ComPtr<IMemAllocator>(Allocator);
  return S_OK;
}

void TBaseInputPin::BreakConnect() { FAllocator.Reset(); }

// ---- filters

namespace {

// Walks a filter's pins by index, asking the filter for the current count at each step instead of
// keeping a list of its own.
class TEnumPins final : public TComObject<IEnumPins> {
public:
  TEnumPins(HRESULT*, TBaseFilter* Filter, ULONG Position)
      : FFilter(static_cast<IBaseFilter*>(Filter)), FBase(Filter), FPosition(Position) {}
  HRESULT Next(ULONG Count, IPin** Pins, ULONG* Fetched) override {
    if (!Pins) return E_POINTER;
    ULONG n = 0;
    std::lock_guard lock(FBase->FilterLock());
    // With 3 pins and the position at 2, a request for 2 yields one pin, Fetched is 1 and the
    // result is S_FALSE. Each pin carries a reference for the caller.
    while (n < Count && FPosition < static_cast<ULONG>(FBase->PinCount())) {
      IPin* p = FBase->GetPin(static_cast<int>(FPosition++));
      p->AddRef();
      Pins[n++] = p;
    }
    if (Fetched) *Fetched = n;
    return n == Count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG Count) override {
    std::lock_guard lock(FBase->FilterLock());
    // The position may pass the end: with 3 pins at position 1, skipping 2 gives 3 and S_OK,
    // skipping 3 gives 4 and S_FALSE. Next then yields nothing until Reset.
    FPosition += Count;
    return FPosition <= static_cast<ULONG>(FBase->PinCount()) ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPosition = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** Enum) override {
    return ComCreateObject<TEnumPins>(IID_IEnumPins, reinterpret_cast<void**>(Enum), FBase, FPosition);
  }

private:
  ComPtr<IBaseFilter> FFilter;  // keeps the filter and its pins alive
  TBaseFilter* FBase;
  ULONG FPosition;
};

}  // namespace

TBaseFilter::TBaseFilter(REFCLSID Clsid, const QString& ObjectName) : FClsid(Clsid), FObjectName(ObjectName) {}

void* TBaseFilter::FindInterface(REFIID Iid) {
  // IBaseFilter derives from IMediaFilter, and that from IPersist, so one pointer serves all
  // three.
  if (Iid == IID_IPersist || Iid == IID_IMediaFilter) return static_cast<IBaseFilter*>(this);
  return TComObject::FindInterface(Iid);
}

HRESULT TBaseFilter::GetClassID(CLSID* ClassId) {
  if (!ClassId) return E_POINTER;
  *ClassId = FClsid;
  return S_OK;
}

HRESULT TBaseFilter::Stop() {
  {
    std::lock_guard lock(FFilterLock);
    if (FState == State_Stopped) return S_OK;
    FState = State_Stopped;
  }
  // Outside the lock because a source's Deactivate joins its threads; a thread waiting for the
  // filter lock could otherwise never finish.
  Deactivate();
  StateChanged();
  return S_OK;
}

// Only the step from stopped calls Activate. From running, just the state changes and the
// streaming threads go on.
HRESULT TBaseFilter::Pause() {
  bool activate = false;
  {
    std::lock_guard lock(FFilterLock);
    if (FState == State_Paused) return S_OK;
    activate = FState == State_Stopped;
  }
  if (activate) {
    // Paused before the streams start, so their first samples are taken.
    FState = State_Paused;
    const HRESULT hr = Activate();
    if (FAILED(hr)) {
      FState = State_Stopped;
      // Activate may have failed halfway. If the second of three pins fails, the first already has
      // a thread, and this ends it.
      Deactivate();
      return hr;
    }
  }
  FState = State_Paused;
  StateChanged();
  return S_OK;
}

HRESULT TBaseFilter::Run(REFERENCE_TIME Start) {
  if (State() == State_Stopped) {
    // Starting from stopped always passes through paused, so Activate runs in one place only, and
    // StateChanged is called twice: once for paused, once for running.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  {
    std::lock_guard lock(FFilterLock);
    // Start time and running state change under one lock, so StreamTime cannot pair the running
    // state with an old start. Running again while already running just moves the start.
    FStart = Start;
    FState = State_Running;
  }
  StateChanged();
  return S_OK;
}

// Answers at once and ignores the timeout, since no transition is left pending.
HRESULT TBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = FState.load();
  return S_OK;
}

HRESULT TBaseFilter::SetSyncSource(IReferenceClock* Clock) {
  {
    std::lock_guard lock(FFilterLock);
    // A null clock is accepted; StreamTime then returns false.
    FClock = ComPtr<IReferenceClock>(Clock);
  }
  StateChanged();
  return S_OK;
}

HRESULT TBaseFilter::GetSyncSource(IReferenceClock** Clock) {
  if (!Clock) return E_POINTER;
  std::lock_guard lock(FFilterLock);
  *Clock = ComPtr<IReferenceClock>(FClock).Detach();
  return S_OK;
}

bool TBaseFilter::StreamTime(REFERENCE_TIME* Time) const {
  ComPtr<IReferenceClock> clock;
  REFERENCE_TIME start = 0;
  {
    std::lock_guard lock(FFilterLock);
    if (FState != State_Running || !FClock) return false;
    clock = FClock;
    start = FStart;
  }
  REFERENCE_TIME now = 0;
  // The clock is asked outside the lock, through a reference of its own, so a slow clock does not
  // hold up the filter. With a start of 20,000,000 and a clock at 50,000,000 the result is
  // 30,000,000, which is 3 seconds in 100 ns units. Before the start is reached it is negative.
  if (FAILED(clock->GetTime(&now))) return false;
  *Time = now - start;
  return true;
}

HRESULT TBaseFilter::EnumPins(IEnumPins** Enum) {
  return ComCreateObject<TEnumPins>(IID_IEnumPins, reinterpret_cast<void**>(Enum), this, ULONG{0});
}

HRESULT TBaseFilter::FindPin(const WCHAR* Id, IPin** Pin) {
  if (!Id || !Pin) return E_POINTER;
  *Pin = nullptr;
  return ComGuard([&] {
    const QString id = FromWide(Id);
    std::lock_guard lock(FFilterLock);
    for (int i = 0; i < PinCount(); ++i) {
      TBasePin* p = GetPin(i);
      if (p->Name() == id) {
        p->AddRef();
        *Pin = p;
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  });
}

HRESULT TBaseFilter::QueryFilterInfo(FILTER_INFO* Info) {
  if (!Info) return E_POINTER;
  std::lock_guard lock(FFilterLock);
  ToWide(FName, Info->achName, MAX_FILTER_NAME);
  // The caller gets a reference to the graph, or null when the filter is in none.
  Info->pGraph = FGraph;
  if (FGraph) FGraph->AddRef();
  return S_OK;
}

HRESULT TBaseFilter::JoinFilterGraph(IFilterGraph* Graph, const WCHAR* Name) {
  return ComGuard([&] {
    // Built before anything is changed: if the conversion throws, graph and name stay as they
    // were. Leaving a graph, with Graph null, also clears the name.
    QString name = Graph && Name ? FromWide(Name) : QString();
    std::lock_guard lock(FFilterLock);
    // Kept without a reference, so the graph must outlive its membership: it has to call this with
    // null before it goes away.
    FGraph = Graph;
    FName.swap(name);
    return S_OK;
  });
}

// ---- allocator and samples

class TMediaSample final : public IMediaSample {
public:
  // Takes over Buffer, which must come from the malloc family because the destructor uses free.
  // Size is the usable length, not the rounded block size.
  TMediaSample(TMemAllocator* Owner, BYTE* Buffer, LONG Size) : FOwner(Owner), FBuffer(Buffer), FSize(Size) {}
  ~TMediaSample() { std::free(FBuffer); }

  HRESULT QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Iid != IID_IUnknown && Iid != IID_IMediaSample) return E_NOINTERFACE;
    *Object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return FRefs.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = FRefs.fetch_sub(1) - 1;
    // May delete this sample if the allocator is decommitted, so only the local count is used
    // afterwards.
    if (left == 0) FOwner->ReleaseBuffer(this);
    return left;
  }
  HRESULT GetPointer(BYTE** Buffer) override {
    if (!Buffer) return E_POINTER;
    *Buffer = FBuffer;
    return S_OK;
  }
  LONG GetSize() override { return FSize; }
  HRESULT GetTime(REFERENCE_TIME* Start, REFERENCE_TIME* End) override {
    if (!Start || !End) return E_POINTER;
    if (!FHasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
    *Start = FStart;
    *End = FEnd;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME* Start, REFERENCE_TIME* End) override {
    // Both times are needed; passing null for either one marks the sample as having no time.
    FHasTime = Start && End;
    if (FHasTime) {
      FStart = *Start;
      FEnd = *End;
    }
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return FSync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL Sync) override {
    FSync = Sync != 0;
    return S_OK;
  }
  LONG GetActualDataLength() override { return FLength; }
  HRESULT SetActualDataLength(LONG Length) override {
    if (Length < 0 || Length > FSize) return VFW_E_BUFFER_OVERFLOW;
    FLength = Length;
    return S_OK;
  }

  // Before the sample is handed out again.
  void Reset() {
    // The single reference belongs to the caller of GetBuffer. The length starts as the whole
    // buffer, so a filler that writes less must call SetActualDataLength.
    FRefs = 1;
    FHasTime = FSync = false;
    FLength = FSize;
  }

private:
  TMemAllocator* FOwner;
  BYTE* FBuffer;
  LONG FSize;
  std::atomic<ULONG> FRefs{0};
  bool FHasTime = false, FSync = false;
  REFERENCE_TIME FStart = 0, FEnd = 0;
  LONG FLength = 0;
};

HRESULT TMemAllocator::Create(IMemAllocator** Allocator) {
  return ComCreateObject<TMemAllocator>(IID_IMemAllocator, reinterpret_cast<void**>(Allocator));
}

TMemAllocator::~TMemAllocator() {
  for (TMediaSample* s : FSamples) delete s;
}

HRESULT TMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* Request, ALLOCATOR_PROPERTIES* Actual) {
  if (!Request || !Actual) return E_POINTER;
  std::lock_guard lock(FLock);
  if (FCommitted) return VFW_E_ALREADY_COMMITTED;
  // While decommitted, unequal lists mean samples of the old size are still in use. Once the last
  // one is back the pool is freed, so new properties always apply to an empty pool.
  if (FIdle.size() != FSamples.size()) return VFW_E_BUFFERS_OUTSTANDING;
  if (Request->cBuffers <= 0 || Request->cbBuffer <= 0 || Request->cbPrefix < 0 || Request->cbAlign < 0 ||
      Request->cbAlign > 4096)
    return E_INVALIDARG;
  // Doubling from 16 gives a power of two: a request of 100 becomes 128, and the limit of 4096 is
  // itself reachable. The stored prefix is 0 whatever was asked, and Actual reports that.
  LONG align = 16;
  while (align < Request->cbAlign) align *= 2;
  FProps = {Request->cBuffers, Request->cbBuffer, align, 0};
  FPropsSet = true;
  *Actual = FProps;
  return S_OK;
}

HRESULT TMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* Props) {
  if (!Props) return E_POINTER;
  std::lock_guard lock(FLock);
  *Props = FProps;
  return S_OK;
}

HRESULT TMemAllocator::Commit() {
  std::lock_guard lock(FLock);
  if (!FPropsSet) return VFW_E_SIZENOTSET;
  if (FCommitted) return S_OK;
  // Not empty when the allocator was decommitted with samples still out. The old pool is then used
  // again, and returning samples rejoin it.
  if (FSamples.empty()) {
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 1000
    // bytes at alignment 128 give 1127 / 128 = 8 blocks, or 1024 bytes.
    const std::size_t size = (static_cast<std::size_t>(FProps.cbBuffer) + FProps.cbAlign - 1) /
                             static_cast<std::size_t>(FProps.cbAlign) * static_cast<std::size_t>(FProps.cbAlign);
    try {
      for (LONG i = 0; i < FProps.cBuffers; ++i) {
        auto* block = static_cast<BYTE*>(std::aligned_alloc(static_cast<std::size_t>(FProps.cbAlign), size));
        if (!block) throw std::bad_alloc();
        FSamples.push_back(new TMediaSample(this, block, FProps.cbBuffer));
        FIdle.push_back(FSamples.back());
      }
    } catch (...) {
      FreeBuffersLocked();
      return E_OUTOFMEMORY;
    }
  }
  FCommitted = true;
  return S_OK;
}

// Expects FLock held. Equal list sizes mean no sample is in use; otherwise nothing is freed and
// the last ReleaseBuffer after a Decommit does it.
void TMemAllocator::FreeBuffersLocked() {
  if (FIdle.size() != FSamples.size()) return;  // freed when the last comes back
  for (TMediaSample* s : FSamples) delete s;
  FSamples.clear();
  FIdle.clear();
}

HRESULT TMemAllocator::Decommit() {
  std::lock_guard lock(FLock);
  FCommitted = false;
  FreeBuffersLocked();
  FFree.notify_all();
  return S_OK;
}

HRESULT TMemAllocator::GetBuffer(IMediaSample** Sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!Sample) return E_POINTER;
  *Sample = nullptr;
  std::unique_lock lock(FLock);
  // The committed flag is part of the condition so that Decommit can end the wait. With every
  // sample in use and no Decommit, this blocks until one is released.
  FFree.wait(lock, [this] { return !FCommitted || !FIdle.empty(); });
  if (!FCommitted) return VFW_E_NOT_COMMITTED;
  // Takes the sample returned last.
  TMediaSample* s = FIdle.back();
  FIdle.pop_back();
  s->Reset();
  AddRef();  // an outstanding sample keeps its allocator
  *Sample = s;
  return S_OK;
}

HRESULT TMemAllocator::ReleaseBuffer(IMediaSample* Sample) {
  if (!Sample) return E_POINTER;
  {
    std::lock_guard lock(FLock);
    FIdle.push_back(static_cast<TMediaSample*>(Sample));
    if (!FCommitted) FreeBuffersLocked();
    FFree.notify_one();
  }
  // Matches the AddRef in GetBuffer and may destroy the allocator, so it comes after the lock is
  // released and nothing touches members after it.
  Release();
  return S_OK;
}

// ---- source filters

TSourceStream::TSourceStream(TSource* Filter, const QString& ObjectName, const QString& PinName)
    : TBaseOutputPin(Filter, PinName), FObjectName(ObjectName) {}

// A std::thread destroyed while joinable ends the process, so it is joined here. This uses the
// filter's lock, so the filter's base part must still exist.
TSourceStream::~TSourceStream() { StopStreaming(); }

void* TSourceStream::FindInterface(REFIID Iid) {
  if (Iid == IID_IQualityControl) return static_cast<IQualityControl*>(this);
  return TBaseOutputPin::FindInterface(Iid);
}

HRESULT TSourceStream::GetMediaType(int Position, AM_MEDIA_TYPE* Mt) {
  if (!Mt) return E_POINTER;
  if (Position < 0) return E_INVALIDARG;
  // A single type at position 0: Connect tries it, gets S_FALSE at position 1 and returns the
  // result of that one attempt.
  if (Position > 0) return S_FALSE;
  return GetMediaType(Mt);
}

HRESULT TSourceStream::CheckMediaType(const AM_MEDIA_TYPE* Mt) {
  if (!Mt) return E_POINTER;
  // Zeroed so that FreeMediaType is valid even if GetMediaType fails before filling it.
  AM_MEDIA_TYPE mine{};
  HRESULT hr = GetMediaType(&mine);
  if (SUCCEEDED(hr)) hr = SameMediaType(mine, *Mt) ? S_OK : S_FALSE;
  FreeMediaType(mine);
  return hr;
}

HRESULT TSourceStream::StartStreaming() {
  ComPtr<IMemInputPin> input = InputPin();
  ComPtr<IMemAllocator> allocator = Allocator();
  ComPtr<IPin> connected;
  ConnectedTo(connected.ReleaseAndGetAddressOf());
  if (!input || !allocator || !connected) return S_OK;  // an unconnected pin streams nothing
  // Ends and joins a thread left from an earlier run; assigning to a joinable std::thread would
  // terminate the process. It also decommits and sets the stop flag, so Commit and clearing the
  // flag must follow it.
  StopStreaming();
  const HRESULT hr = allocator->Commit();
  if (FAILED(hr)) return hr;
  FStopRequested = false;
  try {
    // The thread gets its own references to the input, allocator and peer, so its loop need not
    // read the pin's connection fields.
    FThread = std::thread(&TSourceStream::ThreadProc, this, input, allocator, connected);
  } catch (...) {
    allocator->Decommit();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The order matters: the flag stops the loop, Decommit wakes a thread waiting in GetBuffer, and
// only then can join return. It still waits for a FillBuffer or Receive in progress, and must not
// be called from the streaming thread itself. Calling it with no thread running is allowed.
void TSourceStream::StopStreaming() {
  FStopRequested = true;
  if (ComPtr<IMemAllocator> allocator = Allocator()) allocator->Decommit();
  if (FThread.joinable()) FThread.join();
}

void TSourceStream::ThreadProc(ComPtr<IMemInputPin> Input, ComPtr<IMemAllocator> Allocator, ComPtr<IPin> Connected) {
  bool endOfStream = false;
  try {
    OnThreadStartPlay();
    while (!FStopRequested) {
      // Declared inside the loop so the reference is dropped before the next GetBuffer. With a
      // pool of one buffer, holding it longer would block the thread forever.
      ComPtr<IMediaSample> sample;
      // Fails when the allocator is decommitted, the usual sign of a stop, so no end of stream is
      // sent.
      if (FAILED(Allocator->GetBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0))) break;
      HRESULT hr = FillBuffer(sample.Get());
      if (hr == S_OK) hr = Input->Receive(sample.Get());
      // S_FALSE ends the stream too: from FillBuffer it means no more data and the sample is not
      // delivered, from Receive that downstream wants no more.
      if (hr != S_OK) {
        endOfStream = true;
        break;
      }
    }
  } catch (...) {
    endOfStream = true;
  }
  // Sent only when the stream ended by itself. The filter's state does not change, and streaming
  // starts again only after a Stop followed by Pause or Run.
  if (endOfStream && !FStopRequested) Connected->EndOfStream();
}

TSource::~TSource() {
  // Deleted here, while the TBaseFilter part with its lock is still alive, because each pin's
  // destructor takes that lock.
  for (TSourceStream* p : FPins) delete p;
}

int TSource::PinCount() {
  // Also reached with the lock already held, as from the pin enumerator and FindPin, which works
  // because the mutex is recursive.
  std::lock_guard lock(FFilterLock);
  return static_cast<int>(FPins.size());
}

TBasePin* TSource::GetPin(int Index) {
  std::lock_guard lock(FFilterLock);
  return Index >= 0 && Index < static_cast<int>(FPins.size()) ? FPins[static_cast<std::size_t>(Index)] : nullptr;
}

void TSource::AddPin(TSourceStream* Pin) {
  std::lock_guard lock(FFilterLock);
  FPins.push_back(Pin);
}

// The pins are made with the filter and never removed, so they are walked
// without the filter lock (a streaming pin may need it).
HRESULT TSource::Activate() {
  for (int i = 0; i < PinCount(); ++i) {
    const HRESULT hr = static_cast<TSourceStream*>(GetPin(i))->StartStreaming();
    // Pins started before the failing one keep running; Pause calls Deactivate to end them.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void TSource::Deactivate() {
  // Covers pins that were never started, for which StopStreaming has no thread to join.
  for (int i = 0; i < PinCount(); ++i) static_cast<TSourceStream*>(GetPin(i))->StopStreaming();
}
