#pragma once
// The application's burning engine as the options dialog, the Build, the burn
// dialog and the burn sequence see it. TBurningEngine implements it over the
// burning library; the dialog tests use it over the library's fake backend.

#include <QChar>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class TAbstractHeadlessEngine;

// Value is a number (progress 0..65535, completion code, device count) or, for
// event 10, a pointer to a NUL-terminated UTF-8 text valid only during the call.
using TEngineNotifyEvent = std::function<void(TAbstractHeadlessEngine* Sender, int EventType, std::intptr_t Value)>;

// An item of a writer, device or speed list: the text and what it stands for
// (a drive letter or a raw speed).
struct TEngineListItem {
  QString Text;
  std::intptr_t Object = 0;
  bool operator==(const TEngineListItem&) const = default;
};
using TEngineList = QList<TEngineListItem>;

class TAbstractHeadlessEngine {
public:
  virtual ~TAbstractHeadlessEngine() = default;

  virtual int GetMediaStatus() = 0;
  virtual int GetDvdWritersCount() = 0;
  virtual int GetDvdReadersCount() = 0;
  virtual int GetWriteStatus() = 0;
  virtual int GetLayerStatus() = 0;
  virtual int GetMediaType() = 0;
  virtual void GetDvdWriterName(int Index, QString& Name) = 0;
  virtual TEngineNotifyEvent GetOnNotify() const = 0;
  virtual void SetOnNotify(TEngineNotifyEvent Event) = 0;
  virtual bool GetEnablePolling() = 0;
  virtual void SetEnablePolling(bool Value) = 0;
  virtual bool GetSendWebStats() = 0;
  virtual void SetSendWebStats(bool Value) = 0;
  virtual bool GetDontAutoEject() = 0;
  virtual void SetDontAutoEject(bool Value) = 0;
  virtual bool GetPreferDVDRSao() = 0;
  virtual void SetPreferDVDRSao(bool Value) = 0;
  // The writers 0 ... count - 1 with their letters; a null list does nothing.
  virtual void ListWriters(TEngineList* Writers) = 0;
  // The devices 'D' ... 'Z' that have a name, with their letters.
  virtual void ListDevices(TEngineList* Devices) = 0;
  virtual void StartWriting(const QString& Folder, const QString& VolumeName) = 0;
  virtual void StartDataWriting(const QString& A, const QString& B) = 0;
  virtual void StartIsoWriting(const QString& IsoFile) = 0;
  virtual int Blank(bool A, bool B) = 0;
  virtual int SetWriter(int Index) = 0;
  virtual int AbortWrite() = 0;
  virtual bool OpenTray() = 0;
  virtual bool CloseTray() = 0;
  virtual bool LockTray() = 0;
  virtual bool UnlockTray() = 0;
  virtual int GetMediaVolumeName(QString& Name) = 0;
  virtual int EmptyMediaSize() = 0;
  virtual int GetSuitableMediaList(std::int64_t Sectors, QString& List) = 0;
  virtual int GetWriterMode(int Flag) = 0;
  virtual bool SetWriterMode(int A, int B) = 0;
  virtual bool SetMediaToRom(bool Value) = 0;
  virtual int GetDriveStatus(QChar Letter) = 0;
  virtual void GetDeviceName(QChar Letter, QString& Name) = 0;
  virtual bool SetWriterBydosDevice(QChar Letter) = 0;
  virtual QChar GetWriterDosDevice(int Index) = 0;
  virtual int DmaEnabled(QChar Letter) = 0;
  virtual int GetWriterSupportedMediaList(QString& List) = 0;
  virtual bool IsDvdWriter() = 0;

  // The write speeds of the inserted media, "x16", "x8", ... each with its raw
  // speed; the dialog calls these through this type.
  virtual void FillWriteSpeeds(TEngineList* Speeds) = 0;
  // Index outside the list: nothing happens.
  virtual void SetWriteSpeed(const TEngineList* Speeds, int Index) = 0;
  virtual bool MediaReady() const = 0;
};
