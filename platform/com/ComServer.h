#pragma once
// The server kit: what a module needs to hand out COM-style objects, the program's
// built-in classes and a plug-in's alike.
//
// Each module that links this layer has its own object and lock counts (the
// layer's globals are not exported from a plug-in), so DllCanUnloadNow answers for
// that module only.

#include "com/Com.h"

#include <atomic>
#include <new>

// The live objects and LockServer locks of this module.
void ComModuleObjectCreated();
void ComModuleObjectDestroyed();
void ComModuleLock(bool Lock);
// S_OK when no object and no lock is left, else S_FALSE.
HRESULT ComModuleCanUnloadNow();

// The absolute path of the module holding Address (dladdr), resolved through
// symbolic links; empty when it cannot be told.
QString ComModulePath(const void* Address);

// Writes the class key (default value Name), its InprocServer32 key (default value
// ModulePath) and "ThreadingModel" = Threading under HKEY_LOCAL_MACHINE. A failed
// write is an error.
HRESULT ComRegisterClass(REFCLSID Clsid, const QString& Name, const QString& ModulePath, const QString& Threading);
// Removes the class key with everything below it.
HRESULT ComUnregisterClass(REFCLSID Clsid);

// The reference count and QueryInterface of an object implementing Interfaces;
// the first interface is the object's identity (its IUnknown). A class adds
// interfaces outside the list (base interfaces) by overriding FindInterface and
// asking this one for the rest.
template <typename First, typename... Rest>
class TComObject : public First, public Rest... {
public:
  TComObject() { ComModuleObjectCreated(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  HRESULT QueryInterface(REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = FindInterface(Iid);
    if (!*Object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  IUnknown* Identity() { return static_cast<First*>(this); }

protected:
  virtual ~TComObject() { ComModuleObjectDestroyed(); }

  // The interface pointer for Iid, without a reference; null when not implemented.
  virtual void* FindInterface(REFIID Iid) {
    if (Iid == IID_IUnknown) return Identity();
    void* found = nullptr;
    ((found = found ? found : Match<First>(Iid)), ..., (found = found ? found : Match<Rest>(Iid)));
    return found;
  }

private:
  template <typename I>
  void* Match(REFIID Iid) {
    return IidOf<I> && *IidOf<I> == Iid ? static_cast<I*>(this) : nullptr;
  }
  std::atomic<ULONG> FRefCount{0};
};

// Runs the body of an interface method: no C++ exception leaves it. Out of memory
// gives E_OUTOFMEMORY, anything else E_FAIL.
template <typename Fn>
HRESULT ComGuard(Fn&& Body) noexcept {
  try {
    return Body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Creates T (T's constructor takes an HRESULT* it may set to a failure) and asks it
// for Iid; the new object is released again when the interface is refused.
template <typename T, typename... Args>
HRESULT ComCreateObject(REFIID Iid, void** Object, Args&&... A) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  return ComGuard([&] {
    HRESULT hr = S_OK;
    T* obj = new T(&hr, std::forward<Args>(A)...);
    obj->AddRef();
    if (SUCCEEDED(hr)) hr = obj->QueryInterface(Iid, Object);
    obj->Release();
    return hr;
  });
}

// The class factory of one class: Create makes the object and asks it for the
// interface. Outer objects are refused; nothing here aggregates.
template <HRESULT (*Create)(REFIID, void**)>
class TClassFactory final : public TComObject<IClassFactory> {
public:
  explicit TClassFactory(HRESULT*) {}
  HRESULT CreateInstance(IUnknown* Outer, REFIID Iid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    return Create(Iid, Object);
  }
  HRESULT LockServer(BOOL Lock) override {
    ComModuleLock(Lock != 0);
    return S_OK;
  }
};

// The four entry points a plug-in module defines and exports.
#define VELMORA_COM_EXPORT extern "C" __attribute__((visibility("default")))
VELMORA_COM_EXPORT HRESULT DllGetClassObject(REFCLSID Clsid, REFIID Iid, void** Object);
VELMORA_COM_EXPORT HRESULT DllCanUnloadNow();
VELMORA_COM_EXPORT HRESULT DllRegisterServer();
VELMORA_COM_EXPORT HRESULT DllUnregisterServer();
