/*
 * Keeps the counts that decide whether a module may be unloaded, finds the file a module was
 * loaded from, and writes or removes a class registration. TComObject and TClassFactory drive the
 * counts; the registration goes where CreateFromModule looks for it.
 */
#include "com/ComServer.h"

#include "registry/Registry.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace {
std::atomic<long> Objects{0};
std::atomic<long> Locks{0};
}  // namespace

void ComModuleObjectCreated() { Objects.fetch_add(1); }
void ComModuleObjectDestroyed() { Objects.fetch_sub(1); }
void ComModuleLock(bool Lock) {
  if (Lock) {
    Locks.fetch_add(1);
    return;
  }
  // More unlocks than locks leave the count at 0.
  long v = Locks.load();
  // A failed exchange reloads v, so the limit is tested again before each try. With a plain
  // subtraction, two unlocks racing for one lock could take the count to -1.
  while (v > 0 && !Locks.compare_exchange_weak(v, v - 1)) {
  }
}
HRESULT ComModuleCanUnloadNow() { return Objects.load() == 0 && Locks.load() == 0 ? S_OK : S_FALSE; }

QString ComModulePath(const void* Address) {
  Dl_info info{};
  if (!::dladdr(Address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  const QString canonical = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
  return canonical.startsWith(u'/') ? canonical : QString();
}

HRESULT ComRegisterClass(REFCLSID Clsid, const QString& Name, const QString& ModulePath, const QString& Threading) {
  // CreateFromModule accepts only absolute paths, so any other is refused before something is
  // written.
  if (!ModulePath.startsWith(u'/')) return E_FAIL;
  const QString key = ComClassKey(Clsid);
  const auto r = TRegistryStore(TRegRoot::LocalMachine).Modify([&](TRegistryTree& T) {
    T.Set(key, {QString(), Name});
    T.Set(key + QStringLiteral("\\InprocServer32"), {QString(), ModulePath});
    T.Set(key + QStringLiteral("\\InprocServer32"), {QStringLiteral("ThreadingModel"), Threading});
    return true;
  });
  return r ? S_OK : E_FAIL;
}

HRESULT ComUnregisterClass(REFCLSID Clsid) {
  const auto r = TRegistryStore(TRegRoot::LocalMachine).DeleteKey(ComClassKey(Clsid));
  return r ? S_OK : E_FAIL;
}
