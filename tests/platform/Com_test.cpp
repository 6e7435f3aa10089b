/*
 * Runs the COM helpers and the DirectShow base code against small live objects. TTwo is the sample
 * object: ComCreateObject builds it, CreateTwo wraps that call as a factory for CoCreateInstance,
 * and its destructor raises Destroyed so that a test can see when the last reference went. The
 * module's unload state is shared by the whole process, so the reference test gets S_OK at its end
 * only when no other object is alive. The DShow tests cover media types that own their format
 * block, error texts, and an allocator that must be sized, committed and decommitted in that
 * order.
 */
#include "com/ComServer.h"
#include "dshow/DShowBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The constexpr makes the parse happen at compile time. Letters are taken in either case, while
// printing gives capitals and braces.
TEST(Com, GuidText) {
  constexpr GUID g = MakeGuid("4a4a67a9-922B-474C-9067-CE6A5CD6558E");
  EXPECT_EQ(g.Data1, 0x4A4A67A9u);
  EXPECT_EQ(g.Data2, 0x922Bu);
  EXPECT_EQ(g.Data3, 0x474Cu);
  EXPECT_EQ(g.Data4[0], 0x90);
  EXPECT_EQ(g.Data4[7], 0x8E);
  EXPECT_EQ(GuidToString(g), QStringLiteral("{4A4A67A9-922B-474C-9067-CE6A5CD6558E}"));
  EXPECT_EQ(GuidFromString(QStringLiteral("{4a4a67a9-922b-474c-9067-ce6a5cd6558e}")), g);
  // Each text breaks one rule: no braces, a digit too few, a digit too many, a plus for a dash, a
  // G among the hex digits, nothing at all.
  for (const char* bad : {"4A4A67A9-922B-474C-9067-CE6A5CD6558E", "{4A4A67A9-922B-474C-9067-CE6A5CD6558}",
                          "{4A4A67A9-922B-474C-9067-CE6A5CD6558EE}", "{4A4A67A9+922B-474C-9067-CE6A5CD6558E}",
                          "{4A4A67A9-922B-474C-9067-CE6A5CD6558G}", ""})
    EXPECT_FALSE(GuidFromString(QString::fromLatin1(bad))) << bad;
  EXPECT_EQ(GuidToString(GUID_NULL), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
}

// An object with two interfaces, for the identity and reference rules.
struct IOther : IUnknown {
  virtual int Value() = 0;
};
constexpr IID IID_IOther = MakeGuid("11111111-2222-3333-4444-555555555555");
}  // namespace
// A specialization must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed here and reopened below.
template <>
inline constexpr const GUID* IidOf<IOther> = &IID_IOther;
namespace {

// Shared by the tests of this file, so a test that counts with it sets it to zero first.
std::atomic<int> Destroyed{0};

class TTwo final : public TComObject<IReferenceClock, IOther> {
public:
  explicit TTwo(HRESULT*) {}
  ~TTwo() override { Destroyed++; }
  HRESULT GetTime(REFERENCE_TIME* T) override {
    *T = 42;
    return S_OK;
  }
  int Value() override { return 7; }
};

TEST(Com, QueryInterfaceRulesAndReferences) {
  Destroyed = 0;
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(ComCreateObject<TTwo>(IID_IReferenceClock, clock.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(ComModuleCanUnloadNow(), S_FALSE);
  ComPtr<IOther> other;
  ASSERT_EQ(clock.As(other), S_OK);
  EXPECT_EQ(other->Value(), 7);
  ComPtr<IUnknown> u1, u2;
  ASSERT_EQ(clock.As(u1), S_OK);
  ASSERT_EQ(other.As(u2), S_OK);
  // COM's identity rule: asking for IUnknown through either interface gives one address. TTwo has
  // two IUnknown bases, so a plain cast from each interface would give two.
  EXPECT_EQ(u1.Get(), u2.Get());
  ComPtr<IReferenceClock> back;
  ASSERT_EQ(other.As(back), S_OK);
  EXPECT_EQ(back.Get(), clock.Get());
  // Starts non-null so that the check below shows a failed query clearing it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(clock->QueryInterface(IID_IMemAllocator, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(clock->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // The copy takes a reference of its own. The five resets that follow therefore leave one, and
  // Destroyed stays 0 until copy goes too.
  ComPtr<IReferenceClock> copy = clock;
  clock.Reset();
  other.Reset();
  u1.Reset();
  u2.Reset();
  back.Reset();
  EXPECT_EQ(Destroyed, 0);
  copy.Reset();
  EXPECT_EQ(Destroyed, 1);
  EXPECT_EQ(ComModuleCanUnloadNow(), S_OK);
  // With no object left, a lock alone is enough to keep the module loaded.
  ComModuleLock(true);
  EXPECT_EQ(ComModuleCanUnloadNow(), S_FALSE);
  ComModuleLock(false);
  ComModuleLock(false);  // an extra unlock does not go below zero
  EXPECT_EQ(ComModuleCanUnloadNow(), S_OK);
}

HRESULT CreateTwo(REFIID Iid, void** Object) { return ComCreateObject<TTwo>(Iid, Object); }

TEST(Com, BuiltinClassesComeFirst) {
  constexpr CLSID clsid = MakeGuid("99999999-2222-3333-4444-555555555555");
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOther, &object), REGDB_E_CLASSNOTREG);
  CoRegisterBuiltinClass(clsid, &CreateTwo);
  ComPtr<IOther> other;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOther, other.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(other->Value(), 7);
  // A non-null outer object asks for aggregation, which is refused even though the class is
  // registered.
  EXPECT_EQ(CoCreateInstance(clsid, other.Get(), CLSCTX_INPROC_SERVER, IID_IOther, &object), CLASS_E_NOAGGREGATION);
  // Registering a null factory takes the class out again, so the next call fails as the first one
  // did.
  CoRegisterBuiltinClass(clsid, nullptr);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOther, &object), REGDB_E_CLASSNOTREG);
}

TEST(DShow, MediaTypeCopiesOwnTheirFormat) {
  VIDEOINFOHEADER vih{};
  // 8 by 8 pixels at 32 bits make the 256 bytes of image size; the negative height means top-down
  // rows.
  vih.bmiHeader = {40, 8, -8, 1, 32, BI_RGB, 256, 0, 0, 0, 0};
  AM_MEDIA_TYPE a{};
  a.majortype = MEDIATYPE_Video;
  a.subtype = MEDIASUBTYPE_RGB32;
  a.formattype = FORMAT_VideoInfo;
  a.cbFormat = sizeof vih;
  a.pbFormat = reinterpret_cast<BYTE*>(&vih);
  AM_MEDIA_TYPE b{};
  ASSERT_EQ(CopyMediaType(&b, &a), S_OK);
  EXPECT_NE(b.pbFormat, a.pbFormat);
  // The two format blocks lie at different addresses, so equality has to come from their bytes.
  EXPECT_TRUE(SameMediaType(a, b));
  EXPECT_NE(Rgb32VideoInfo(&b), nullptr);
  // Only the copy's header changes; the subtype still says RGB32, so Rgb32VideoInfo must look at
  // the bit count as well.
  reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biBitCount = 24;
  EXPECT_FALSE(SameMediaType(a, b));
  EXPECT_EQ(Rgb32VideoInfo(&b), nullptr);
  // Only b is freed: a's format pointer leads to vih on the stack.
  FreeMediaType(b);
  EXPECT_EQ(b.pbFormat, nullptr);
  EXPECT_EQ(b.cbFormat, 0u);
}

TEST(DShow, EveryCodeHasAText) {
  for (HRESULT hr : {S_OK, E_FAIL, E_POINTER, E_OUTOFMEMORY, E_INVALIDARG, E_NOINTERFACE, E_NOTIMPL,
                     CLASS_E_NOAGGREGATION, CLASS_E_CLASSNOTAVAILABLE, REGDB_E_CLASSNOTREG, VFW_E_NOT_STOPPED,
                     VFW_E_TYPE_NOT_ACCEPTED, VFW_E_NOT_CONNECTED, VFW_E_NOT_COMMITTED})
    EXPECT_FALSE(DShowErrorText(hr).contains(QStringLiteral("Unknown"))) << std::hex << hr;
  EXPECT_EQ(DShowErrorText(MakeHResult(0x8123ABCDu)), QStringLiteral("Unknown error (0x8123abcd)."));
}

TEST(DShow, AllocatorHandsOutItsBuffersAndWaitsForThem) {
  ComPtr<IMemAllocator> a;
  ASSERT_EQ(TMemAllocator::Create(a.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IMediaSample> s;
  EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
  // One buffer of 64 bytes: the single buffer makes a second GetBuffer wait, and 65 bytes are one
  // too many.
  ALLOCATOR_PROPERTIES req{1, 64, 0, 0}, actual;
  ASSERT_EQ(a->SetProperties(&req, &actual), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->GetSize(), 64);
  EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  REFERENCE_TIME t0, t1;
  EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
  // The only buffer is out: a second GetBuffer waits until Decommit wakes it.
  std::thread waiter([&] {
    ComPtr<IMediaSample> second;
    EXPECT_EQ(a->GetBuffer(second.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  });
  // Gives the waiter time to block. Should Decommit still come first, GetBuffer returns the same
  // code.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a->Decommit();
  waiter.join();
  s.Reset();  // the buffers go once the last sample is back
  // Commit works again without another SetProperties, so the sizes outlive a Decommit.
  ASSERT_EQ(a->Commit(), S_OK);
  ASSERT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
}

}  // namespace
