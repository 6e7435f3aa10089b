#pragma once
// The burning library's fake backend (VELMORA_HWE_BACKEND=fake), for the tests
// of everything that drives a burn. Writers, media and burns are scripted; the
// fake raises its events from its worker thread in the order a drive gives them
// and records every call with its arguments. Every member may be used from any
// thread.

#include "hwe/HweCore.h"

#include <string>
#include <vector>

struct THweFakeWriter {
  std::string Name = "Fake DVD writer";
  char Letter = 'E';
  THweMedia Media;  // no disc
  bool Busy = false;  // another program holds the drive: a burn gives 11
};

// One step of a scripted burn. Event 10 raises Text; 9 with 16 or 17 ends the
// burn. A held step waits until the burn is aborted.
struct THweFakeStep {
  int Event = 0;
  std::intptr_t Value = 0;
  std::string Text;
  bool Hold = false;
};

struct THweFakeSetup {
  std::vector<THweFakeWriter> Writers = {THweFakeWriter{}};
  int DeviceCount = -1;  // -1: the number of writers
};

class THweFake final : public THweHandle {
public:
  // The media states a drive reports.
  static THweMedia NoDisc();
  static THweMedia ClosedDisc(int Profile = 0x1B);
  static THweMedia BlankDisc(int Profile, std::int64_t Sectors, std::vector<float> Factors = {});
  static THweMedia FullRewritable(int Profile = 0x13, std::int64_t Sectors = hwe::SingleLayerSectors);
  // The default burn: caching, writing in four steps to 65535, finalizing, 17.
  static std::vector<THweFakeStep> GoodBurn();

  // Used by the next Hwe_Init with the fake backend.
  static void SetNextSetup(const THweFakeSetup& Setup);
  // The fake behind a handle, or null.
  static THweFake* Of(HWE_HANDLE Handle);

  THweFake();
  ~THweFake() override;

  void SetMedia(int Writer, const THweMedia& Media);  // seen at the next poll
  void SetBusy(int Writer, bool Busy);
  void SetDeviceCount(int Count);                     // seen at the next poll
  void SetBurnScript(std::vector<THweFakeStep> Steps);
  // Raises an event from the worker, as the library would.
  void Inject(int Event, std::intptr_t Value);
  void InjectText(const std::string& Text);
  // Returns once the worker has done everything queued before the call.
  void WaitIdle();

  // "Hwe_SetWriter(0)", "Hwe_GetDvdWriterName(0,256)", ...
  std::vector<std::string> Calls() const;
  void ClearCalls();

  void Note(const char* Call, const std::string& Args) override;

protected:
  void ReadMedia(int Index, const THweWriter& Writer) override;
  void Poll() override;
  void Burn(const THweWriter* Writer, const std::string& Folder, const std::string& Volume) override;
  void Eject(const THweWriter& Writer) override;
  std::chrono::milliseconds PollInterval() const override { return std::chrono::milliseconds(20); }

private:
  mutable std::mutex FFakeLock;  // guards what follows
  std::vector<THweFakeWriter> FFakeWriters;
  int FDeviceCount = 0;
  int FReportedDeviceCount = 0;
  std::vector<THweFakeStep> FScript;
  std::vector<std::string> FCalls;
};
