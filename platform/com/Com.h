#pragma once
// A small COM-style binary interface, enough for the program to create the preview
// filter from its plug-in and to talk to it and to the graph through interfaces.
//
// Interfaces are structs of pure virtual methods, with no data and no virtual
// destructor, so that their slot order is their declaration order on both sides
// of a module boundary (the program and its plug-ins are built by the same
// compiler). Objects are reached through QueryInterface only: type information is
// not shared across modules, so no dynamic_cast ever crosses one. No C++ exception
// leaves an interface method; failures are HRESULT codes at their usual values.
// There is no per-thread initialisation: every call works on every thread.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using WCHAR = char16_t;

constexpr HRESULT MakeHResult(std::uint32_t Code) { return static_cast<HRESULT>(Code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);

constexpr bool SUCCEEDED(HRESULT Hr) { return Hr >= 0; }
constexpr bool FAILED(HRESULT Hr) { return Hr < 0; }

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  constexpr bool operator==(const GUID&) const = default;
};
static_assert(sizeof(GUID) == 16 && std::is_trivial_v<GUID>);
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

namespace ComDetail {
constexpr int HexDigit(char C) {
  return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
}
constexpr std::uint32_t HexField(const char* S, int Pos, int Digits) {
  std::uint32_t v = 0;
  for (int i = 0; i < Digits; ++i) {
    const int d = HexDigit(S[Pos + i]);
    if (d < 0) throw "not a hex digit";  // a compile-time error in MakeGuid
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}
}  // namespace ComDetail

// A GUID from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", at compile time.
consteval GUID MakeGuid(const char (&S)[37]) {
  using ComDetail::HexField;
  if (S[8] != '-' || S[13] != '-' || S[18] != '-' || S[23] != '-') throw "bad GUID text";
  GUID g{};
  g.Data1 = HexField(S, 0, 8);
  g.Data2 = static_cast<std::uint16_t>(HexField(S, 9, 4));
  g.Data3 = static_cast<std::uint16_t>(HexField(S, 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(HexField(S, 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(HexField(S, 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(HexField(S, 24 + 2 * i, 2));
  return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
QString GuidToString(const GUID& G);
// Reads that form (either case, braces required); nothing for any other text.
std::optional<GUID> GuidFromString(const QString& Text);

constexpr GUID GUID_NULL{};
constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");
constexpr IID IID_IClassFactory = MakeGuid("00000001-0000-0000-C000-000000000046");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID Iid, void** Object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* Outer, REFIID Iid, void** Object) = 0;
  virtual HRESULT LockServer(BOOL Lock) = 0;
};

// The interface identifier of an interface type, for ComPtr::As and the server
// kit's interface tables; each interface header adds its own.
template <typename T>
inline constexpr const GUID* IidOf = nullptr;
template <>
inline constexpr const GUID* IidOf<IUnknown> = &IID_IUnknown;
template <>
inline constexpr const GUID* IidOf<IClassFactory> = &IID_IClassFactory;

// An owning interface pointer.
template <typename T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(T* P) : FP(P) {
    if (FP) FP->AddRef();
  }
  ComPtr(const ComPtr& O) : ComPtr(O.FP) {}
  ComPtr(ComPtr&& O) noexcept : FP(std::exchange(O.FP, nullptr)) {}
  ComPtr& operator=(ComPtr O) noexcept {
    std::swap(FP, O.FP);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return FP; }
  T* operator->() const { return FP; }
  explicit operator bool() const { return FP != nullptr; }
  void Reset() {
    if (T* p = std::exchange(FP, nullptr)) p->Release();
  }
  // Adopts a reference the caller already owns.
  void Attach(T* P) {
    Reset();
    FP = P;
  }
  T* Detach() { return std::exchange(FP, nullptr); }
  // For out parameters: releases what is held first.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &FP;
  }
  void** ReleaseAndGetVoidAddressOf() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }
  // QueryInterface for U into Out.
  template <typename U>
  HRESULT As(ComPtr<U>& Out) const {
    static_assert(IidOf<U> != nullptr, "the interface has no identifier");
    if (!FP) return E_POINTER;
    return FP->QueryInterface(*IidOf<U>, Out.ReleaseAndGetVoidAddressOf());
  }

private:
  T* FP = nullptr;
};

// The task allocator: blocks that cross an interface and are freed by the other
// side (media type formats).
void* CoTaskMemAlloc(std::size_t Size);
void CoTaskMemFree(void* Block);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;

// A class of the program itself, created without a plug-in.
using TBuiltinCreateFn = HRESULT (*)(REFIID Iid, void** Object);
// Registers (or, with a null Create, removes) a built-in class. Built-in classes
// are found before any registration.
void CoRegisterBuiltinClass(REFCLSID Clsid, TBuiltinCreateFn Create);

// Creates an object of a class: a built-in class first, else the plug-in module
// registered under HKEY_LOCAL_MACHINE "Software\Classes\CLSID\{class}\InprocServer32".
// The module path must be absolute and name a regular file; it is loaded with
// dlopen and asked for the class's factory.
//   REGDB_E_CLASSNOTREG        no usable registration (or a context without the
//                              in-process bits)
//   CLASS_E_CLASSNOTAVAILABLE  the module does not load or has no DllGetClassObject
//                              (CoLastLoadError says why)
//   CLASS_E_NOAGGREGATION      any outer object
HRESULT CoCreateInstance(REFCLSID Clsid, IUnknown* Outer, DWORD Context, REFIID Iid, void** Object);
// The loader's message of this thread's last CoCreateInstance that failed to load
// a module, for the caller's log; empty after a success.
QString CoLastLoadError();
// Unloads the modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// The registry key of a class's registration, below HKEY_LOCAL_MACHINE.
QString ComClassKey(REFCLSID Clsid);

// The entry points of a plug-in module.
using TDllGetClassObjectFn = HRESULT (*)(REFCLSID Clsid, REFIID Iid, void** Object);
using TDllCanUnloadNowFn = HRESULT (*)();
using TDllRegisterServerFn = HRESULT (*)();
