// The burning library's C interface: null handles, a backend that failed to
// start, and the completion road of a burn without a writer.

#include "hwe/quarn_hwe.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Gathers what the library reports. Callbacks may arrive on another thread than the test's, so
// Lock guards both lists, and Cv wakes WaitFinal after each event.
struct Recorder {
  std::mutex Lock;
  std::condition_variable Cv;
  std::vector<std::pair<int, std::intptr_t>> Events;
  std::vector<std::string> Texts;

  static void Callback(void*, int Event, std::intptr_t Value, void* User) {
    auto* r = static_cast<Recorder*>(User);
    std::lock_guard l(r->Lock);
    // For a message the value is a pointer to text. The text is copied during the call, and 0 is
    // stored in the event list, since an address could not be compared with a fixed list.
    if (Event == HWE_EVENT_MESSAGE) r->Texts.push_back(reinterpret_cast<const char*>(Value));
    r->Events.emplace_back(Event, Event == HWE_EVENT_MESSAGE ? 0 : Value);
    r->Cv.notify_all();
  }
  // A burn reports completion twice, first with the reason and then with failure or success, so
  // only the second kind ends the wait. Returns false when ten seconds pass without it.
  bool WaitFinal() {
    std::unique_lock l(Lock);
    return Cv.wait_for(l, std::chrono::seconds(10), [this] {
      return !Events.empty() && Events.back().first == HWE_EVENT_COMPLETED &&
             (Events.back().second == HWE_WRITE_FAILED || Events.back().second == HWE_WRITE_SUCCESS);
    });
  }
};

}  // namespace

TEST(Hwe, EveryCallIsSafeOnANullHandle) {
  // The buffers start with contents so that the checks can see them cleared: texts become empty
  // and speed arrays are zeroed.
  char buf[16] = "untouched";
  float f[4] = {1, 1, 1, 1};
  int r[4] = {1, 1, 1, 1};
  EXPECT_EQ(Hwe_GetDvdWritersCount(nullptr), 0);
  EXPECT_EQ(Hwe_GetDvdWriterName(nullptr, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Hwe_GetMediaWriteSpeeds(nullptr, f, 4), 0);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(Hwe_GetWriteSpeeds(nullptr, r, 4), 0);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(Hwe_GetSuitableMediaList(nullptr, 1, buf, sizeof buf), 0);
  EXPECT_EQ(Hwe_GetMediaStatus(nullptr), HWE_MEDIA_NONE);
  EXPECT_EQ(Hwe_EmptyMediaSize(nullptr), 0);
  EXPECT_EQ(Hwe_SetWriter(nullptr, 0), 0);
  EXPECT_EQ(Hwe_OpenTray(nullptr), 0);
  EXPECT_EQ(Hwe_AbortWrite(nullptr), 0);
  EXPECT_NE(Hwe_StartWriting(nullptr, "/x", "V"), HWE_WRITE_INIT_OK);
  EXPECT_EQ(Hwe_GetWriteStatus(nullptr), HWE_NOT_SUPPORTED);
  EXPECT_EQ(Hwe_RegisterCallback(nullptr, &Recorder::Callback, nullptr), 0);
  EXPECT_EQ(Hwe_Free(nullptr), 0);
  EXPECT_EQ(Hwe_Init(nullptr, nullptr, nullptr), -1);
}

TEST(Hwe, AFailedStartHasNoWritersAndEveryBurnEndsWith12Then16) {
  // Has to be set before Hwe_Init, which picks the backend.
  testsupport::EnvGuard backend("VELMORA_HWE_BACKEND", "no-such-backend");
  HWE_HANDLE h = nullptr;
  EXPECT_NE(Hwe_Init("ignored", nullptr, &h), 0);
  // A failed start still hands out a handle. It answers calls like an ordinary one and has to be
  // freed.
  ASSERT_NE(h, nullptr);
  Recorder rec;
  Hwe_RegisterCallback(h, &Recorder::Callback, &rec);
  EXPECT_EQ(Hwe_GetDvdWritersCount(h), 0);
  EXPECT_EQ(Hwe_SetWriter(h, 0), 0);
  EXPECT_EQ(Hwe_IsDvdWriter(h), 0);
  // Flags are stored and read back; the not-supported calls say so.
  EXPECT_EQ(Hwe_GetEnablePolling(h), 1);
  Hwe_SetSendWebStats(h, -1);
  EXPECT_EQ(Hwe_GetSendWebStats(h), -1);
  Hwe_SetDontAutoEject(h, -1);
  EXPECT_NE(Hwe_GetDontAutoEject(h), 0);
  EXPECT_EQ(Hwe_GetPreferDVDRSao(h), 0);
  EXPECT_EQ(Hwe_Blank(h, -1, 0), HWE_NOT_SUPPORTED);
  EXPECT_EQ(Hwe_StartIsoWriting(h, "/x.iso"), HWE_NOT_SUPPORTED);
  EXPECT_EQ(Hwe_CloseTray(h), 0);
  EXPECT_EQ(Hwe_GetWriterMode(h, 1), HWE_NOT_SUPPORTED);

  // The start itself reports success; the failure arrives only through the callback, in the order
  // listed in want.
  EXPECT_EQ(Hwe_StartWriting(h, "/nowhere", "V"), HWE_WRITE_INIT_OK);
  ASSERT_TRUE(rec.WaitFinal());
  // The lists are read without the lock from here on, so the handle goes first.
  Hwe_Free(h);
  const std::vector<std::pair<int, std::intptr_t>> want = {
      {HWE_EVENT_WRITE_STARTED, 0}, {HWE_EVENT_MESSAGE, 0}, {HWE_EVENT_COMPLETED, HWE_WRITE_DEVICE_INIT_FAILED},
      {HWE_EVENT_COMPLETED, HWE_WRITE_FAILED}};
  EXPECT_EQ(rec.Events, want);
  ASSERT_EQ(rec.Texts.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(rec.Texts[0].rfind("Error: ", 0), 0u) << rec.Texts[0];
}

TEST(Hwe, LibburnLeavesTheProgramsSignalHandlingAlone) {
  testsupport::EnvGuard backend("VELMORA_HWE_BACKEND", "libburn");
  testsupport::EnvGuard pseudo("VELMORA_HWE_PSEUDO", "");  // set: no real drive is looked at
  const int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};
  struct sigaction before[std::size(watched)], after[std::size(watched)];
  // With a null new action, sigaction only reads the current one. Handlers belong to the whole
  // process, so one set by a library would replace the program's own.
  for (size_t i = 0; i < std::size(watched); ++i) sigaction(watched[i], nullptr, &before[i]);
  HWE_HANDLE h = nullptr;
  ASSERT_EQ(Hwe_Init(nullptr, nullptr, &h), 0);
  EXPECT_EQ(Hwe_GetDvdWritersCount(h), 0);
  for (size_t i = 0; i < std::size(watched); ++i) {
    sigaction(watched[i], nullptr, &after[i]);
    EXPECT_EQ(before[i].sa_handler, after[i].sa_handler) << "signal " << watched[i];
  }
  Hwe_Free(h);
}
