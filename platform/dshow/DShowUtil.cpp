/*
 * Gives the filters and the graph their common helpers, from error texts and pin walks to the
 * default clock and a filter's registry entries. A media type owns its format block and one
 * reference on pUnk, and copying and freeing here keep to that rule together. Both registry calls
 * build their path with FilterInstanceKey, so a filter is removed from the place where it was
 * written. No state is kept between calls.
 */
#include "dshow/DShow.h"

#include "com/ComServer.h"
#include "registry/Registry.h"

#include <chrono>
#include <cstring>

QString DShowErrorText(HRESULT Hr) {
  struct TEntry {
    HRESULT Code;
    const char* Text;
  };
  static constexpr TEntry Texts[] = {
      {S_OK, "Success."},
      {S_FALSE, "Success, with a false answer."},
      {E_NOTIMPL, "Not implemented."},
      {E_NOINTERFACE, "No such interface supported."},
      {E_POINTER, "Invalid pointer."},
      {E_FAIL, "Unspecified error."},
      {E_UNEXPECTED, "Catastrophic failure."},
      {E_OUTOFMEMORY, "Not enough memory."},
      {E_INVALIDARG, "One or more arguments are invalid."},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation."},
      {CLASS_E_CLASSNOTAVAILABLE, "Class not available: its module did not load."},
      {REGDB_E_CLASSNOTREG, "Class not registered."},
      {VFW_E_INVALIDMEDIATYPE, "The specified media type is invalid."},
      {VFW_E_ALREADY_CONNECTED, "The pin is already connected."},
      {VFW_E_NO_ACCEPTABLE_TYPES, "No combination of media types was found for the connection."},
      {VFW_E_INVALID_DIRECTION, "The two pins have the same direction."},
      {VFW_E_NOT_CONNECTED, "The operation needs a connected pin."},
      {VFW_E_NO_ALLOCATOR, "No sample buffer allocator is available."},
      {VFW_E_BUFFER_NOTSET, "No buffer space has been set."},
      {VFW_E_BUFFER_OVERFLOW, "The buffer is not big enough."},
      {VFW_E_ALREADY_COMMITTED, "The allocator's properties cannot change while it is committed."},
      {VFW_E_BUFFERS_OUTSTANDING, "The allocator still has buffers handed out."},
      {VFW_E_NOT_COMMITTED, "The allocator is not committed."},
      {VFW_E_SIZENOTSET, "The allocator's size has not been set."},
      {VFW_E_NOT_FOUND, "The object was not found."},
      {VFW_E_CANNOT_CONNECT, "No combination of filters was found for the connection."},
      {VFW_E_NOT_IN_GRAPH, "The filter is not in the graph."},
      {VFW_E_NOT_STOPPED, "The operation needs a stopped graph."},
      {VFW_E_WRONG_STATE, "The operation cannot be done in the filter's current state."},
      {VFW_E_TYPE_NOT_ACCEPTED, "The media type of the connection is not accepted."},
      {VFW_E_SAMPLE_TIME_NOT_SET, "The sample has no time stamps."},
  };
  for (const TEntry& e : Texts)
    if (e.Code == Hr) return QString::fromLatin1(e.Text);
  // The code prints as eight hex digits padded with zeros: the value 2, which is not in the table,
  // gives "Unknown success code (0x00000002)."
  return QStringLiteral("%1 (0x%2).")
      .arg(FAILED(Hr) ? QStringLiteral("Unknown error") : QStringLiteral("Unknown success code"))
      .arg(static_cast<std::uint32_t>(Hr), 8, 16, QChar(u'0'));
}

// Mt must be filled in or zeroed beforehand, since both pointers are acted on. CoTaskMemFree
// accepts null, and the final memset makes a second call harmless.
void FreeMediaType(AM_MEDIA_TYPE& Mt) {
  CoTaskMemFree(Mt.pbFormat);
  if (Mt.pUnk) Mt.pUnk->Release();
  std::memset(&Mt, 0, sizeof Mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* Dst, const AM_MEDIA_TYPE* Src) {
  if (!Dst || !Src) return E_POINTER;
  if (Dst == Src) return S_OK;
  // The new value is built in a local, so running out of memory leaves Dst as it was.
  AM_MEDIA_TYPE copy = *Src;
  copy.pbFormat = nullptr;
  // The format fields start empty, so a source with a size but a null pointer gives a copy of size
  // 0.
  copy.cbFormat = 0;
  if (Src->cbFormat && Src->pbFormat) {
    copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(Src->cbFormat));
    if (!copy.pbFormat) return E_OUTOFMEMORY;
    std::memcpy(copy.pbFormat, Src->pbFormat, Src->cbFormat);
    copy.cbFormat = Src->cbFormat;
  }
  // The reference is taken before Dst gives up its own: if both share one pUnk, releasing first
  // could destroy it. Dst must already hold a valid or zeroed media type, because its old contents
  // are freed next.
  if (copy.pUnk) copy.pUnk->AddRef();
  FreeMediaType(*Dst);
  *Dst = copy;
  return S_OK;
}

// Compares the three GUIDs and the format bytes; the sample size and the flags do not count. Two
// types with cbFormat 0 match whatever their pointers hold.
bool SameMediaType(const AM_MEDIA_TYPE& A, const AM_MEDIA_TYPE& B) {
  if (A.majortype != B.majortype || A.subtype != B.subtype || A.formattype != B.formattype) return false;
  if (A.cbFormat != B.cbFormat) return false;
  return A.cbFormat == 0 || (A.pbFormat && B.pbFormat && std::memcmp(A.pbFormat, B.pbFormat, A.cbFormat) == 0);
}

// The result points into Mt's own format block and is valid only as long as that block. Width and
// height are not checked here; TConverterInput::CheckMediaType does that.
const VIDEOINFOHEADER* Rgb32VideoInfo(const AM_MEDIA_TYPE* Mt) {
  if (!Mt || Mt->majortype != MEDIATYPE_Video || Mt->subtype != MEDIASUBTYPE_RGB32 ||
      Mt->formattype != FORMAT_VideoInfo || Mt->cbFormat < sizeof(VIDEOINFOHEADER) || !Mt->pbFormat)
    return nullptr;
  // Format blocks come from CoTaskMemAlloc, aligned for any record.
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(Mt->pbFormat);
  const BITMAPINFOHEADER& b = vih->bmiHeader;
  if (b.biBitCount != 32 || b.biCompression != BI_RGB || b.biPlanes != 1) return nullptr;
  return vih;
}

void ForEachPin(IBaseFilter* Filter, const std::function<void(IPin* Pin, PIN_DIRECTION Dir)>& Fn) {
  ComPtr<IEnumPins> pins;
  if (!Filter || FAILED(Filter->EnumPins(pins.ReleaseAndGetAddressOf()))) return;
  IPin* raw = nullptr;
  while (pins->Next(1, &raw, nullptr) == S_OK) {
    ComPtr<IPin> pin;
    // Next hands over a reference, and Attach takes it without adding another, so the pin is
    // released at the end of each round.
    pin.Attach(raw);
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&dir))) Fn(pin.Get(), dir);
  }
}

QString FromWide(const WCHAR* Text) {
  if (!Text) return {};
  return QString::fromUtf16(Text);
}

void ToWide(const QString& Text, WCHAR* Buffer, int Capacity) {
  if (!Buffer || Capacity <= 0) return;
  // Capacity includes the terminator: with 128, a text of 200 units is cut to 127 and the zero
  // goes to index 127.
  const int n = std::min(static_cast<int>(Text.size()), Capacity - 1);
  std::memcpy(Buffer, Text.utf16(), static_cast<std::size_t>(n) * sizeof(WCHAR));
  Buffer[n] = 0;
}

namespace {

class TSystemClock final : public TComObject<IReferenceClock> {
public:
  explicit TSystemClock(HRESULT*) {}
  HRESULT GetTime(REFERENCE_TIME* Time) override {
    if (!Time) return E_POINTER;
    // A steady clock does not jump when the wall time is set. Reference time counts in units of
    // 100 ns, hence the division: 1 ms is 1,000,000 ns and becomes 10,000.
    const auto ns = std::chrono::steady_clock::now().time_since_epoch();
    *Time = std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count() / 100;
    return S_OK;
  }
};

std::uint32_t BoolValue(bool B) { return B ? 1u : 0u; }

}  // namespace

HRESULT CreateSystemClock(IReferenceClock** Clock) {
  return ComCreateObject<TSystemClock>(IID_IReferenceClock, reinterpret_cast<void**>(Clock));
}

QString FilterInstanceKey(REFCLSID Category, REFCLSID Clsid) {
  return ComClassKey(Category) + QStringLiteral("\\Instance\\") + GuidToString(Clsid);
}

// Describes one pin with one media type, stored under Types\0. Any failure of the store comes back
// as E_FAIL.
HRESULT RegisterFilter(const TFilterRegistration& F) {
  const QString key = FilterInstanceKey(F.Category, F.Clsid);
  const QString pin = key + QStringLiteral("\\Pins\\") + F.Pin.Name;
  const QString type = pin + QStringLiteral("\\Types\\0");
  const auto r = TRegistryStore(TRegRoot::LocalMachine).Modify([&](TRegistryTree& T) {
    // Must come before the Set calls: it clears an earlier registration, and after them it would
    // wipe the new values.
    T.DeleteKey(key);
    T.Set(key, {QStringLiteral("FriendlyName"), F.FriendlyName});
    T.Set(key, {QStringLiteral("CLSID"), GuidToString(F.Clsid)});
    T.Set(key, {QStringLiteral("Merit"), std::uint32_t{F.Merit}});
    T.Set(pin, {QStringLiteral("Rendered"), BoolValue(F.Pin.Rendered)});
    T.Set(pin, {QStringLiteral("Output"), BoolValue(F.Pin.Output)});
    T.Set(pin, {QStringLiteral("Zero"), BoolValue(F.Pin.Zero)});
    T.Set(pin, {QStringLiteral("Many"), BoolValue(F.Pin.Many)});
    T.Set(pin, {QStringLiteral("ConnectsToFilter"), GuidToString(GUID_NULL)});
    T.Set(pin, {QStringLiteral("ConnectsToPin"), QString()});
    T.Set(type, {QStringLiteral("MajorType"), GuidToString(F.Pin.MajorType)});
    T.Set(type, {QStringLiteral("SubType"), GuidToString(F.Pin.SubType)});
    return true;
  });
  return r ? S_OK : E_FAIL;
}

HRESULT UnregisterFilter(REFCLSID Category, REFCLSID Clsid) {
  const auto r = TRegistryStore(TRegRoot::LocalMachine).DeleteKey(FilterInstanceKey(Category, Clsid));
  return r ? S_OK : E_FAIL;
}
