#pragma once
// A temporary registry with the built plug-in registered in it, for the tests
// that reach the filter through the plug-in as the program does.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vidpeektest {

inline const std::string ModulePath = VIDPEEK_MODULE;
inline const std::string RegsvrPath = VELMORA_REGSVR;

// VELMORA_REGISTRY_DIR points at a fresh folder while the object lives.
class TTempRegistry {
public:
  TTempRegistry() {
    if (const char* old = std::getenv("VELMORA_REGISTRY_DIR")) FOld = old, FHadOld = true;
    ::setenv("VELMORA_REGISTRY_DIR", FDir.path().c_str(), 1);
  }
  ~TTempRegistry() {
    if (FHadOld)
      ::setenv("VELMORA_REGISTRY_DIR", FOld.c_str(), 1);
    else
      ::unsetenv("VELMORA_REGISTRY_DIR");
  }
  const testsupport::TempDir& Dir() const { return FDir; }

private:
  testsupport::TempDir FDir;
  std::string FOld;
  bool FHadOld = false;
};

// Runs velmora-regsvr on the built plug-in; its exit status.
inline int Regsvr(bool Unregister, std::string* Out = nullptr) {
  return testsupport::RunCommand(RegsvrPath + (Unregister ? " -u " : " ") + ModulePath + " 2>&1", Out);
}

}  // namespace vidpeektest
