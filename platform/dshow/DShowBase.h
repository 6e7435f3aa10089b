#pragma once
// Base classes for filters: a filter with its state and clock, pins whose
// reference counts are their filter's, output pins that negotiate a type and an
// allocator, input pins that take samples, a fixed-pool allocator, and a source
// filter whose output pins run a streaming thread each.
//
// Locks: each filter has one filter lock (recursive) for its state and its pins'
// connections. A streaming thread never takes it, so Stop may wait for the thread
// without a cycle; Stop is never called with the filter lock held.

#include "dshow/DShow.h"

#include "com/ComServer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TBaseFilter;

class TBasePin : public IPin {
public:
  TBasePin(TBaseFilter* Filter, const QString& Name, PIN_DIRECTION Dir);
  virtual ~TBasePin();
  TBasePin(const TBasePin&) = delete;
  TBasePin& operator=(const TBasePin&) = delete;

  // The pin lives inside its filter: its references are the filter's.
  HRESULT QueryInterface(REFIID Iid, void** Object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** Pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* Mt) override;
  HRESULT QueryPinInfo(PIN_INFO* Info) override;
  HRESULT QueryDirection(PIN_DIRECTION* Dir) override;
  HRESULT QueryId(WCHAR** Id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* Mt) override;

  // S_OK when the pin takes or offers this type.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* Mt) = 0;

  const QString& Name() const { return FName; }
  bool IsConnected() const;
  // The connected type (a copy), under the filter lock.
  bool CurrentMediaType(AM_MEDIA_TYPE* Mt) const;
  TBaseFilter* Filter() const { return FFilter; }

protected:
  virtual void* FindInterface(REFIID Iid);
  // Called by Disconnect before the connection is dropped, under the filter lock.
  virtual void BreakConnect() {}

  TBaseFilter* const FFilter;
  const QString FName;
  const PIN_DIRECTION FDir;
  // Under the filter lock.
  ComPtr<IPin> FConnected;
  AM_MEDIA_TYPE FMt{};
};

class TBaseOutputPin : public TBasePin {
public:
  TBaseOutputPin(TBaseFilter* Filter, const QString& Name);

  // With a type: that type only. Without: each type of GetMediaType in turn.
  HRESULT Connect(IPin* Receive, const AM_MEDIA_TYPE* Mt) override;
  HRESULT ReceiveConnection(IPin* Connector, const AM_MEDIA_TYPE* Mt) override;
  HRESULT EndOfStream() override;

  // The Position-th offered type; S_FALSE past the last.
  virtual HRESULT GetMediaType(int Position, AM_MEDIA_TYPE* Mt) = 0;
  // Sizes the allocator the connection uses.
  virtual HRESULT DecideBufferSize(IMemAllocator* Allocator, ALLOCATOR_PROPERTIES* Request);

  // The connected pin's sample input and the allocator, with references.
  ComPtr<IMemInputPin> InputPin() const;
  ComPtr<IMemAllocator> Allocator() const;

protected:
  // Chooses the allocator: the input pin's, else one of ours; sizes it with
  // DecideBufferSize and tells the input pin.
  virtual HRESULT DecideAllocator(IMemInputPin* Input, IMemAllocator** Chosen);
  void BreakConnect() override;

  // Under the filter lock.
  ComPtr<IMemInputPin> FInput;
  ComPtr<IMemAllocator> FAllocator;

private:
  HRESULT TryConnection(IPin* Receive, const AM_MEDIA_TYPE& Mt);
};

class TBaseInputPin : public TBasePin, public IMemInputPin {
public:
  TBaseInputPin(TBaseFilter* Filter, const QString& Name);

  HRESULT QueryInterface(REFIID Iid, void** Object) override { return TBasePin::QueryInterface(Iid, Object); }
  ULONG AddRef() override { return TBasePin::AddRef(); }
  ULONG Release() override { return TBasePin::Release(); }

  HRESULT Connect(IPin* Receive, const AM_MEDIA_TYPE* Mt) override;
  HRESULT ReceiveConnection(IPin* Connector, const AM_MEDIA_TYPE* Mt) override;
  HRESULT EndOfStream() override { return S_OK; }

  // No allocator of its own: the output pin brings one.
  HRESULT GetAllocator(IMemAllocator** Allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* Allocator, BOOL ReadOnly) override;

protected:
  void* FindInterface(REFIID Iid) override;
  void BreakConnect() override;
  ComPtr<IMemAllocator> FAllocator;  // under the filter lock
};

class TBaseFilter : public TComObject<IBaseFilter> {
public:
  TBaseFilter(REFCLSID Clsid, const QString& ObjectName);

  HRESULT GetClassID(CLSID* ClassId) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME Start) override;
  HRESULT GetState(DWORD MilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* Clock) override;
  HRESULT GetSyncSource(IReferenceClock** Clock) override;
  HRESULT EnumPins(IEnumPins** Enum) override;
  HRESULT FindPin(const WCHAR* Id, IPin** Pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* Info) override;
  HRESULT JoinFilterGraph(IFilterGraph* Graph, const WCHAR* Name) override;

  virtual int PinCount() = 0;
  virtual TBasePin* GetPin(int Index) = 0;

  std::recursive_mutex& FilterLock() const { return FFilterLock; }
  FILTER_STATE State() const { return FState.load(); }
  // Clock time minus the start given to Run; false while not running or
  // without a clock.
  bool StreamTime(REFERENCE_TIME* Time) const;
  const QString& ObjectName() const { return FObjectName; }

protected:
  void* FindInterface(REFIID Iid) override;
  // Stopped -> paused: start what streams (outside the filter lock).
  virtual HRESULT Activate() { return S_OK; }
  // -> stopped: end every streaming thread (outside the filter lock).
  virtual void Deactivate() {}
  // After every change of state (outside the filter lock).
  virtual void StateChanged() {}

  mutable std::recursive_mutex FFilterLock;

private:
  const CLSID FClsid;
  const QString FObjectName;
  std::atomic<FILTER_STATE> FState{State_Stopped};
  // Under the filter lock.
  REFERENCE_TIME FStart = 0;
  ComPtr<IReferenceClock> FClock;
  IFilterGraph* FGraph = nullptr;
  QString FName;
};

// A sample of a TMemAllocator: its buffer, times and flags. The last Release
// hands it back to its allocator.
class TMediaSample;

class TMemAllocator final : public TComObject<IMemAllocator> {
public:
  explicit TMemAllocator(HRESULT*) {}
  ~TMemAllocator() override;

  // Alignment is at least 16 bytes, rounded up to a power of two.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* Request, ALLOCATOR_PROPERTIES* Actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* Props) override;
  HRESULT Commit() override;
  // Wakes every GetBuffer waiting; buffers are freed once all are back.
  HRESULT Decommit() override;
  // Waits for a free buffer; VFW_E_NOT_COMMITTED when decommitted.
  HRESULT GetBuffer(IMediaSample** Sample, REFERENCE_TIME* Start, REFERENCE_TIME* End, DWORD Flags) override;
  HRESULT ReleaseBuffer(IMediaSample* Sample) override;

  static HRESULT Create(IMemAllocator** Allocator);

private:
  void FreeBuffersLocked();
  std::mutex FLock;
  std::condition_variable FFree;
  ALLOCATOR_PROPERTIES FProps;
  bool FPropsSet = false;
  bool FCommitted = false;
  std::vector<TMediaSample*> FSamples;  // all of them, owned
  std::vector<TMediaSample*> FIdle;     // those not handed out
};

class TSource;

// An output pin of a source filter with its streaming thread: from the run on,
// OnThreadStartPlay, then for every buffer the allocator gives: FillBuffer and
// delivery downstream. A FillBuffer or a Receive that fails ends the stream
// (EndOfStream downstream) and the thread.
class TSourceStream : public TBaseOutputPin, public IQualityControl {
public:
  TSourceStream(TSource* Filter, const QString& ObjectName, const QString& PinName);
  ~TSourceStream() override;

  HRESULT QueryInterface(REFIID Iid, void** Object) override { return TBasePin::QueryInterface(Iid, Object); }
  ULONG AddRef() override { return TBasePin::AddRef(); }
  ULONG Release() override { return TBasePin::Release(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* Mt) override;
  HRESULT GetMediaType(int Position, AM_MEDIA_TYPE* Mt) override;
  // The one type the pin offers.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE* Mt) = 0;
  virtual HRESULT FillBuffer(IMediaSample* Sample) = 0;
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  HRESULT Notify(IBaseFilter* Self, Quality Q) override = 0;
  HRESULT SetSink(IQualityControl* Sink) override { return S_OK; }

  // Called by the filter.
  HRESULT StartStreaming();
  void StopStreaming();
  const QString& PinObjectName() const { return FObjectName; }

protected:
  void* FindInterface(REFIID Iid) override;

private:
  void ThreadProc(ComPtr<IMemInputPin> Input, ComPtr<IMemAllocator> Allocator, ComPtr<IPin> Connected);
  const QString FObjectName;
  std::thread FThread;  // touched only by Start/StopStreaming (the graph's thread)
  std::atomic<bool> FStopRequested{false};
};

// A source filter owning its output pins (they are deleted with it).
class TSource : public TBaseFilter {
public:
  TSource(REFCLSID Clsid, const QString& ObjectName) : TBaseFilter(Clsid, ObjectName) {}
  ~TSource() override;
  int PinCount() override;
  TBasePin* GetPin(int Index) override;
  // Takes ownership.
  void AddPin(TSourceStream* Pin);

protected:
  HRESULT Activate() override;
  void Deactivate() override;

private:
  std::vector<TSourceStream*> FPins;
};
