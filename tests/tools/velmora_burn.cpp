// velmora-burn: burns a DVD-Video folder into an image file through the burning
// library, as the application does, for the tests.
//
//   velmora-burn --writer FILE [--volume NAME] FOLDER
//
// FILE becomes the library's only (pseudo) writer. Every event is printed on a
// line of its own ("event TYPE VALUE", "message TEXT"); the exit status is 0
// only when the burn ends with 17.

#include "hwe/quarn_hwe.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex gLock;
std::condition_variable gCv;
bool gMedia = false;
int gFinal = -1;

void OnEvent(void*, int Type, std::intptr_t Value, void*) {
  std::lock_guard l(gLock);
  if (Type == HWE_EVENT_MESSAGE) std::printf("message %s\n", reinterpret_cast<const char*>(Value));
  else std::printf("event %d %ld\n", Type, static_cast<long>(Value));
  std::fflush(stdout);
  if (Type == HWE_EVENT_MEDIA || Type == HWE_EVENT_NO_MEDIA) gMedia = true;
  if (Type == HWE_EVENT_COMPLETED && (Value == HWE_WRITE_FAILED || Value == HWE_WRITE_SUCCESS)) gFinal = static_cast<int>(Value);
  gCv.notify_all();
}

int Usage() {
  std::fprintf(stderr, "usage: velmora-burn --writer FILE [--volume NAME] FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string writer, volume, folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--writer" || a == "--volume") && i + 1 < argc) (a == "--writer" ? writer : volume) = argv[++i];
    else if (!a.empty() && a[0] != '-' && folder.empty()) folder = a;
    else return Usage();
  }
  if (writer.empty() || folder.empty()) return Usage();
  if (writer.find_first_of(";|\n") != std::string::npos) {
    std::fprintf(stderr, "velmora-burn: the writer file name may not hold ';', '|' or a line break\n");
    return 2;
  }
  ::setenv("VELMORA_HWE_BACKEND", "libburn", 1);
  ::setenv("VELMORA_HWE_PSEUDO", ("Z=" + writer).c_str(), 1);
  HWE_HANDLE h = nullptr;
  if (Hwe_Init(nullptr, nullptr, &h) != 0) std::fprintf(stderr, "velmora-burn: the burning library did not start\n");
  Hwe_RegisterCallback(h, &OnEvent, nullptr);
  Hwe_SetWriter(h, 0);
  {
    std::unique_lock l(gLock);
    gCv.wait_for(l, std::chrono::seconds(30), [] { return gMedia; });
  }
  Hwe_StartWriting(h, folder.c_str(), volume.c_str());
  {
    std::unique_lock l(gLock);
    gCv.wait(l, [] { return gFinal >= 0; });
  }
  Hwe_Free(h);
  return gFinal == HWE_WRITE_SUCCESS ? 0 : 1;
}
