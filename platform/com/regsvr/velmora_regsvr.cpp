// velmora-regsvr [-u] MODULE: registers (or with -u unregisters) a plug-in module
// by calling its DllRegisterServer (DllUnregisterServer).

#include "com/Com.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <vector>

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  const bool unregister = !args.empty() && std::strcmp(args.front(), "-u") == 0;
  if (unregister) args.erase(args.begin());
  // The exit status is 2 for wrong usage, 1 when the module cannot be loaded, lacks the entry
  // point or reports failure, and 0 for success.
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: velmora-regsvr [-u] MODULE\n");
    return 2;
  }
  // A relative name counts from the current folder: in /opt/p, "x.so" becomes /opt/p/x.so.
  const char* module = args.front();
  // Loaded by its absolute path, never searched for.
  const QByteArray path = QFileInfo(QString::fromLocal8Bit(module)).absoluteFilePath().toLocal8Bit();
  void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    std::fprintf(stderr, "velmora-regsvr: cannot load %s: %s\n", path.constData(), e ? e : "unknown error");
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // Both entry points take nothing and return an HRESULT, so one function type serves for either.
  auto fn = reinterpret_cast<TDllRegisterServerFn>(::dlsym(handle, entry));
  if (!fn) {
    std::fprintf(stderr, "velmora-regsvr: %s has no %s\n", path.constData(), entry);
    ::dlclose(handle);
    return 1;
  }
  // Must come before dlclose, after which fn may point at unmapped code; the plain number it
  // returns stays valid.
  const HRESULT hr = fn();
  ::dlclose(handle);
  // Only negative codes count as failure, so S_FALSE passes. E_FAIL is printed as 0x80004005.
  if (FAILED(hr)) {
    std::fprintf(stderr, "velmora-regsvr: %s in %s failed (0x%08X)\n", entry, path.constData(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("velmora-regsvr: %s in %s succeeded\n", entry, path.constData());
  return 0;
}
