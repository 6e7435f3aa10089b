/*
 * Creates objects by class identifier, either through functions registered inside the program or
 * from plug-in modules, and converts GUIDs to and from text. CoCreateInstance looks through the
 * built-in classes first; failing that, CreateFromModule reads the module's path from the
 * registry, loads it if it is not yet loaded and asks its factory for the object. Loaded modules
 * stay in the shared TComState, under one mutex, until CoFreeUnusedLibraries finds them idle.
 */
#include "com/Com.h"

#include "com/ComServer.h"

#include "registry/Registry.h"

#include <QRegularExpression>

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <vector>

QString GuidToString(const GUID& G) {
  QString s = QString::asprintf("{%08X-%04X-%04X-%02X%02X-", G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1]);
  for (int i = 2; i < 8; ++i) s += QString::asprintf("%02X", G.Data4[i]);
  return s + u'}';
}

std::optional<GUID> GuidFromString(const QString& Text) {
  static const QRegularExpression re(QStringLiteral(
      "^\\{([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\\}$"));
  const auto m = re.match(Text);
  if (!m.hasMatch()) return std::nullopt;
  GUID g{};
  // The pattern admits only hex digits in fixed counts, so these conversions can neither fail nor
  // overflow and go unchecked.
  g.Data1 = m.captured(1).toUInt(nullptr, 16);
  g.Data2 = static_cast<std::uint16_t>(m.captured(2).toUInt(nullptr, 16));
  g.Data3 = static_cast<std::uint16_t>(m.captured(3).toUInt(nullptr, 16));
  // The last two groups together are the 16 digits of Data4, two to a byte: "C000" and
  // "000000000046" give C000000000000046, so Data4[0] is 0xC0 and Data4[7] is 0x46.
  const QString tail = m.captured(4) + m.captured(5);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(tail.mid(2 * i, 2).toUInt(nullptr, 16));
  return g;
}

// malloc(0) may return null, which a caller would take for a lack of memory, so an empty request
// still asks for one byte.
void* CoTaskMemAlloc(std::size_t Size) { return std::malloc(Size ? Size : 1); }
void CoTaskMemFree(void* Block) { std::free(Block); }

QString ComClassKey(REFCLSID Clsid) {
  return QStringLiteral("Software\\Classes\\CLSID\\") + GuidToString(Clsid);
}

namespace {

struct TLoadedModule {
  void* Handle = nullptr;
  TDllGetClassObjectFn GetClassObject = nullptr;
  TDllCanUnloadNowFn CanUnloadNow = nullptr;
};

struct TComState {
  std::mutex Lock;  // guards both maps
  std::vector<std::pair<GUID, TBuiltinCreateFn>> Builtins;
  std::map<QString, TLoadedModule> Modules;  // by path
};
// Built on first use, so classes can be registered even while other static objects are being
// constructed.
TComState& State() {
  static TComState s;
  return s;
}

// One text per thread, so a failure elsewhere cannot replace it before the caller reads it.
thread_local QString LastLoadError;

// A regular file by an absolute path, so the loader never searches for a bare
// name through the current folder or the library path.
bool UsableModulePath(const QString& Path) {
  if (!Path.startsWith(u'/')) return false;
  struct stat st {};
  return ::stat(Path.toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

HRESULT CreateFromModule(REFCLSID Clsid, REFIID Iid, void** Object) {
  const std::optional<QString> path =
      TRegistryStore(TRegRoot::LocalMachine).ReadString(ComClassKey(Clsid) + QStringLiteral("\\InprocServer32"), {});
  if (!path || !UsableModulePath(*path)) return REGDB_E_CLASSNOTREG;

  // The factory is taken under the lock, so no CoFreeUnusedLibraries can unload
  // the module in between; once it exists, the module counts it as a live object
  // and stays loaded while the object is made outside the lock.
  ComPtr<IClassFactory> factory;
  {
    auto& st = State();
    std::lock_guard lock(st.Lock);
    auto it = st.Modules.find(*path);
    if (it == st.Modules.end()) {
      // RTLD_NOW makes unresolved functions fail here, with a message, and not at their first
      // call. RTLD_LOCAL keeps the module's symbols from serving modules loaded later.
      void* handle = ::dlopen(path->toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* e = ::dlerror();
        LastLoadError = e ? QString::fromLocal8Bit(e) : QStringLiteral("cannot load %1").arg(*path);
        return CLASS_E_CLASSNOTAVAILABLE;
      }
      TLoadedModule m;
      m.Handle = handle;
      m.GetClassObject = reinterpret_cast<TDllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
      // May be null: such a module still works, but CoFreeUnusedLibraries leaves it loaded.
      m.CanUnloadNow = reinterpret_cast<TDllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
      if (!m.GetClassObject) {
        LastLoadError = QStringLiteral("%1 has no DllGetClassObject").arg(*path);
        ::dlclose(handle);
        return CLASS_E_CLASSNOTAVAILABLE;
      }
      // Stored before the class is asked for, so a module that refuses this class stays loaded for
      // later requests.
      it = st.Modules.emplace(*path, m).first;
    }
    const HRESULT hr = it->second.GetClassObject(Clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
  }
  // Catches a module that reports success without handing over a factory.
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, Iid, Object);
}

}  // namespace

void CoRegisterBuiltinClass(REFCLSID Clsid, TBuiltinCreateFn Create) {
  auto& st = State();
  std::lock_guard lock(st.Lock);
  // Erasing first keeps at most one entry for a class, so registering again replaces the earlier
  // function.
  std::erase_if(st.Builtins, [&](const auto& E) { return E.first == Clsid; });
  if (Create) st.Builtins.emplace_back(Clsid, Create);
}

HRESULT CoCreateInstance(REFCLSID Clsid, IUnknown* Outer, DWORD Context, REFIID Iid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Outer) return CLASS_E_NOAGGREGATION;
  if (!(Context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  return ComGuard([&] {
    // Cleared so that an older failure is not taken for this call's. Calls turned away above leave
    // the text as it was.
    LastLoadError.clear();
    // The function is only looked up under the lock and called after it is released, so it may
    // itself use CoCreateInstance without blocking on the mutex.
    TBuiltinCreateFn builtin = nullptr;
    {
      auto& st = State();
      std::lock_guard lock(st.Lock);
      for (const auto& [clsid, create] : st.Builtins)
        if (clsid == Clsid) builtin = create;
    }
    if (builtin) return builtin(Iid, Object);
    return CreateFromModule(Clsid, Iid, Object);
  });
}

QString CoLastLoadError() { return LastLoadError; }

void CoFreeUnusedLibraries() {
  auto& st = State();
  // Held over the whole scan, so no factory can be taken from a module between its S_OK and the
  // dlclose.
  std::lock_guard lock(st.Lock);
  for (auto it = st.Modules.begin(); it != st.Modules.end();) {
    if (it->second.CanUnloadNow && it->second.CanUnloadNow() == S_OK) {
      ::dlclose(it->second.Handle);
      it = st.Modules.erase(it);
    } else {
      ++it;
    }
  }
}
