#pragma once
// TParamHolder keeps one registry key of a form open and writes and reads string
// values under it (the main window's "Completion_Status" and "Dvd_Folder", which
// other programs read to follow the work).
//
// Only the two roots the program uses are backed by a file (HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER; both are per-user files, since nothing machine-wide is writable
// by a user here); a holder on any other root cannot be opened and stays inactive.

#include "U_LogConsts.h"
#include "registry/Registry.h"

#include <QObject>
#include <QString>

#include <memory>

class TParamHolder : public QObject, public TLoggingObject {
  Q_OBJECT
public:
  enum TRootKey {
    RK_CLASSES_ROOT,
    RK_CURRENT_CONFIG,
    RK_CURRENT_USER,
    RK_LOCAL_MACHINE,
    RK_USERS,
    RK_PERFORMANCE_DATA,
    RK_DYN_DATA
  };
  Q_ENUM(TRootKey)
  enum TOpenMode { OM_READONLY, OM_READWRITE, OM_ALLACCESS };
  Q_ENUM(TOpenMode)

  Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
  Q_PROPERTY(QString BaseKey READ GetBaseKey WRITE SetBaseKey)
  Q_PROPERTY(QString SubKey READ GetSubKey WRITE SetSubKey)
  Q_PROPERTY(TRootKey RegRoot READ GetRegRoot WRITE SetRegRoot)
  Q_PROPERTY(TOpenMode Access READ GetAccess WRITE SetAccess)
  Q_PROPERTY(bool Created READ GetCreated)
  Q_PROPERTY(bool Exists READ GetExists)

  // RegistryDir empty: the registry layer's default folder.
  explicit TParamHolder(QObject* Owner = nullptr, const QString& RegistryDir = {});
  ~TParamHolder() override;

  bool GetActive() const { return FActive; }
  void SetActive(bool Value);
  QString GetBaseKey() const { return FBaseKey; }
  void SetBaseKey(const QString& Value);
  QString GetSubKey() const { return FSubKey; }
  void SetSubKey(const QString& Value);
  TRootKey GetRegRoot() const { return FRegRoot; }
  void SetRegRoot(TRootKey Value);
  TOpenMode GetAccess() const { return FAccess; }
  void SetAccess(TOpenMode Value);
  bool GetCreated() const { return FCreated; }
  bool GetExists() const;

  // BaseKey with one "\" ensured, then SubKey, without a trailing "\".
  QString FullKeyPath() const;

  // False when read-only. While inactive (or loading) it writes nothing and returns
  // true, so that callers that ignore the result are not disturbed.
  bool WriteString(const QString& Name, const QString& Text);
  // The value when the holder is active and the value is a non-empty string.
  QString ReadString(const QString& Name, const QString& Default) const;

  // Form building: while loading the setters only store; Loaded applies Active.
  void BeginLoading() { FLoading = true; }
  void Loaded();

private:
  void Reopen();
  void Open();
  std::unique_ptr<TRegistryStore> StoreFor(TRootKey Root) const;

  QString FRegistryDir;
  bool FActive = false;
  bool FCreated = false;
  bool FLoading = false;
  QString FBaseKey;
  QString FSubKey;
  TRootKey FRegRoot = RK_CURRENT_USER;
  TOpenMode FAccess = OM_ALLACCESS;
  std::unique_ptr<TRegistryStore> FKey;  // the open key's store; null while inactive
};
