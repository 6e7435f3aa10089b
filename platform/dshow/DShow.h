#pragma once
// The few streaming-graph interfaces the preview needs: filters with pins, media
// types, allocators and samples, a clock, the graph manager and its control.
// Method names and identifiers are the usual ones of such graphs, so that code
// written against them reads as expected; only what the preview uses exists.
//
// Integer types are fixed 32-bit (LONG, ULONG, DWORD, BOOL), never `long`; names
// are UTF-16.

#include "com/Com.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using REFERENCE_TIME = std::int64_t;  // 100-ns units
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IReferenceClock;

struct RECT {
  LONG left, top, right, bottom;
};
static_assert(sizeof(RECT) == 16);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
constexpr DWORD BI_RGB = 0;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // from CoTaskMemAlloc
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers = 0;
  LONG cbBuffer = 0;
  LONG cbAlign = 0;
  LONG cbPrefix = 0;
};

enum PIN_DIRECTION : std::int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : std::int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

constexpr int MAX_FILTER_NAME = 128;
constexpr int MAX_PIN_NAME = 128;

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference the caller releases
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // with a reference the caller releases
};

struct Quality {
  std::int32_t Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// Media types and formats.
constexpr GUID MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
constexpr GUID FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");

// Classes.
constexpr CLSID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
constexpr CLSID CLSID_Colour = MakeGuid("1643E180-90F5-11CE-97D5-00AA0055595A");
// The category under which filters are listed for the filter mapper.
constexpr CLSID CLSID_LegacyAmFilterCategory = MakeGuid("083863F1-70DE-11D0-BD40-00A0C911CE86");

// Interfaces.
constexpr IID IID_IPersist = MakeGuid("0000010C-0000-0000-C000-000000000046");
constexpr IID IID_IMediaFilter = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IBaseFilter = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IEnumPins = MakeGuid("56A86892-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IPin = MakeGuid("56A86891-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IMemInputPin = MakeGuid("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IMemAllocator = MakeGuid("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IMediaSample = MakeGuid("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IQualityControl = MakeGuid("56A868A5-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IReferenceClock = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IFilterGraph = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IGraphBuilder = MakeGuid("56A868A9-0AD4-11CE-B03A-0020AF0BA770");
constexpr IID IID_IMediaControl = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");

// Graph error codes.
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x8004020Au);
constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHResult(0x8004020Cu);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020Du);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHResult(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHResult(0x80040210u);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040212u);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217u);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004021Bu);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022Au);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249u);

// A text for every code: the known ones by name and meaning, others by number.
QString DShowErrorText(HRESULT Hr);

struct IReferenceClock : IUnknown {
  virtual HRESULT GetTime(REFERENCE_TIME* Time) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** Buffer) = 0;
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* Start, REFERENCE_TIME* End) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* Start, REFERENCE_TIME* End) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL SyncPoint) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG Length) = 0;
};

struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* Request, ALLOCATOR_PROPERTIES* Actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* Props) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** Sample, REFERENCE_TIME* Start, REFERENCE_TIME* End, DWORD Flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* Sample) = 0;
};

struct IPin : IUnknown {
  virtual HRESULT Connect(IPin* Receive, const AM_MEDIA_TYPE* Mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* Connector, const AM_MEDIA_TYPE* Mt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** Pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* Mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* Info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* Dir) = 0;
  virtual HRESULT QueryId(WCHAR** Id) = 0;  // from CoTaskMemAlloc
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* Mt) = 0;
  virtual HRESULT EndOfStream() = 0;
};

struct IEnumPins : IUnknown {
  virtual HRESULT Next(ULONG Count, IPin** Pins, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** Enum) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** Allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* Allocator, BOOL ReadOnly) = 0;
  virtual HRESULT Receive(IMediaSample* Sample) = 0;
};

struct IQualityControl : IUnknown {
  virtual HRESULT Notify(IBaseFilter* Self, Quality Q) = 0;
  virtual HRESULT SetSink(IQualityControl* Sink) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* ClassId) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME Start) = 0;
  virtual HRESULT GetState(DWORD MilliSecsTimeout, FILTER_STATE* State) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* Clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** Clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** Enum) = 0;
  virtual HRESULT FindPin(const WCHAR* Id, IPin** Pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* Info) = 0;
  // The graph passes itself (a plain pointer: the graph holds the filter, never
  // the other way round) or null when the filter leaves it.
  virtual HRESULT JoinFilterGraph(IFilterGraph* Graph, const WCHAR* Name) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* Filter, const WCHAR* Name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* Filter) = 0;
  virtual HRESULT ConnectDirect(IPin* Out, IPin* In, const AM_MEDIA_TYPE* Mt) = 0;
  virtual HRESULT Disconnect(IPin* Pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
  // Intelligent connection is not offered: both give E_NOTIMPL.
  virtual HRESULT Connect(IPin* Out, IPin* In) = 0;
  virtual HRESULT Render(IPin* Out) = 0;
};

struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG MsTimeout, LONG* State) = 0;
};

template <> inline constexpr const GUID* IidOf<IReferenceClock> = &IID_IReferenceClock;
template <> inline constexpr const GUID* IidOf<IMediaSample> = &IID_IMediaSample;
template <> inline constexpr const GUID* IidOf<IMemAllocator> = &IID_IMemAllocator;
template <> inline constexpr const GUID* IidOf<IPin> = &IID_IPin;
template <> inline constexpr const GUID* IidOf<IEnumPins> = &IID_IEnumPins;
template <> inline constexpr const GUID* IidOf<IMemInputPin> = &IID_IMemInputPin;
template <> inline constexpr const GUID* IidOf<IQualityControl> = &IID_IQualityControl;
template <> inline constexpr const GUID* IidOf<IPersist> = &IID_IPersist;
template <> inline constexpr const GUID* IidOf<IMediaFilter> = &IID_IMediaFilter;
template <> inline constexpr const GUID* IidOf<IBaseFilter> = &IID_IBaseFilter;
template <> inline constexpr const GUID* IidOf<IFilterGraph> = &IID_IFilterGraph;
template <> inline constexpr const GUID* IidOf<IGraphBuilder> = &IID_IGraphBuilder;
template <> inline constexpr const GUID* IidOf<IMediaControl> = &IID_IMediaControl;

// Frees the format block and the unknown of a media type and empties it.
void FreeMediaType(AM_MEDIA_TYPE& Mt);
// A deep copy (the format block from CoTaskMemAlloc).
HRESULT CopyMediaType(AM_MEDIA_TYPE* Dst, const AM_MEDIA_TYPE* Src);
// The same major type, subtype, format type and format bytes.
bool SameMediaType(const AM_MEDIA_TYPE& A, const AM_MEDIA_TYPE& B);
// The video header of an RGB32 VIDEOINFOHEADER type, or null for any other type.
const VIDEOINFOHEADER* Rgb32VideoInfo(const AM_MEDIA_TYPE* Mt);

// Calls Fn for every pin of the filter, in order.
void ForEachPin(IBaseFilter* Filter, const std::function<void(IPin* Pin, PIN_DIRECTION Dir)>& Fn);

// UTF-16 names.
QString FromWide(const WCHAR* Text);
// Copies Text into a fixed array of Capacity units, cut to fit, always terminated.
void ToWide(const QString& Text, WCHAR* Buffer, int Capacity);

// Makes the graph manager and the colour space converter creatable by
// CoCreateInstance. Called once by the program before its first graph; calling it
// again does no harm.
void RegisterDShowClasses();

// The clock of a graph without another: the steady clock in 100-ns units.
HRESULT CreateSystemClock(IReferenceClock** Clock);

// One filter in the filter mapper's list of a category. The keys are ours: see
// platform/registry/FORMAT.md.
struct TFilterPinRegistration {
  QString Name;
  bool Rendered = false, Output = true, Zero = false, Many = false;
  GUID MajorType = GUID_NULL, SubType = GUID_NULL;
};
struct TFilterRegistration {
  CLSID Clsid;
  QString FriendlyName;
  DWORD Merit = 0;
  CLSID Category = CLSID_LegacyAmFilterCategory;
  TFilterPinRegistration Pin;
};
HRESULT RegisterFilter(const TFilterRegistration& Filter);
HRESULT UnregisterFilter(REFCLSID Category, REFCLSID Clsid);
QString FilterInstanceKey(REFCLSID Category, REFCLSID Clsid);
