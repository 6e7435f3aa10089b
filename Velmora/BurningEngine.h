#pragma once
// TBurningEngine: the application's burning engine over the burning library
// (quarn_hwe). It calls the library only from the GUI thread. The library's
// events arrive on its own thread; they are copied (event 10's text with them)
// and handed to the GUI thread through the dispatcher, so OnNotify and OnLog
// always run there, after the library call that raised them has returned.
// Events still queued when the engine goes are dropped.

#include "U_EngineBase.h"
#include "U_LogConsts.h"

#include "hwe/quarn_hwe.h"

#include <QString>

#include <memory>
#include <span>

class IGuiDispatcher;

// The completion codes of a burn and the texts the application shows for them.
struct TWriteCompletion {
  int Code;
  const char* Name;
  const char* Text;
};
// Codes 0 ... 17, then the text of any other code (Code -1).
std::span<const TWriteCompletion> WriteCompletionTable();
QString WriteCompletionText(int Code);

// The name of an MMC profile; empty for one without a name.
void MediaProfileName(int Profile, QString& Name);

class TBurningEngine : public TAbstractHeadlessEngine {
public:
  // LibraryPath is handed on (the library does not use it). OwnerWindow is the
  // dispatcher that brings events to the GUI thread; null: Qt's.
  TBurningEngine(const QString& LibraryPath, IGuiDispatcher* OwnerWindow);
  ~TBurningEngine() override;
  TBurningEngine(const TBurningEngine&) = delete;
  TBurningEngine& operator=(const TBurningEngine&) = delete;

  HWE_HANDLE FHandle = nullptr;
  TEngineNotifyEvent OnNotify;
  TLogFmtEvent OnLog;

  int GetMediaStatus() override;
  int GetDvdWritersCount() override;
  int GetDvdReadersCount() override;
  int GetWriteStatus() override;
  int GetLayerStatus() override;
  int GetMediaType() override;
  void GetDvdWriterName(int Index, QString& Name) override;
  TEngineNotifyEvent GetOnNotify() const override { return OnNotify; }
  void SetOnNotify(TEngineNotifyEvent Event) override { OnNotify = std::move(Event); }
  bool GetEnablePolling() override;
  void SetEnablePolling(bool Value) override;
  bool GetSendWebStats() override;
  void SetSendWebStats(bool Value) override;
  bool GetDontAutoEject() override;
  void SetDontAutoEject(bool Value) override;
  bool GetPreferDVDRSao() override;
  void SetPreferDVDRSao(bool Value) override;
  void ListWriters(TEngineList* Writers) override;
  void ListDevices(TEngineList* Devices) override;
  void StartWriting(const QString& Folder, const QString& VolumeName) override;
  void StartDataWriting(const QString& A, const QString& B) override;
  void StartIsoWriting(const QString& IsoFile) override;
  int Blank(bool A, bool B) override;
  int SetWriter(int Index) override;
  int AbortWrite() override;
  bool OpenTray() override;
  bool CloseTray() override;
  bool LockTray() override;
  bool UnlockTray() override;
  int GetMediaVolumeName(QString& Name) override;
  int EmptyMediaSize() override;
  int GetSuitableMediaList(std::int64_t Sectors, QString& List) override;
  int GetWriterMode(int Flag) override;
  bool SetWriterMode(int A, int B) override;
  bool SetMediaToRom(bool Value) override;
  int GetDriveStatus(QChar Letter) override;
  void GetDeviceName(QChar Letter, QString& Name) override;
  bool SetWriterBydosDevice(QChar Letter) override;
  QChar GetWriterDosDevice(int Index) override;
  int DmaEnabled(QChar Letter) override;
  int GetWriterSupportedMediaList(QString& List) override;
  bool IsDvdWriter() override;
  void FillWriteSpeeds(TEngineList* Speeds) override;
  void SetWriteSpeed(const TEngineList* Speeds, int Index) override;
  bool MediaReady() const override { return FMediaReady; }

  // The library's callback (its thread): copies the event and queues its dispatch.
  static void HweEventCallback(void* Reserved, int EventType, std::intptr_t Value, void* UserData);
  // GUI thread: media state, log routing and the notify event.
  void DispatchEngineEvent(int EventType, std::intptr_t Value);

private:
  bool FMediaReady = false;
  IGuiDispatcher* FDispatcher = nullptr;
  std::unique_ptr<IGuiDispatcher> FOwnDispatcher;
  // Queued dispatches hold a weak copy; it expires when the engine goes.
  std::shared_ptr<TBurningEngine*> FAlive;
};
