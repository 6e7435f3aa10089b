/*
 * Holds one registry key under a chosen root and passes string reads and writes to a
 * TRegistryStore for it. The setters change a part of the key's address and then go through
 * Reopen, so an active key is opened again at its new place. Between BeginLoading and Loaded they
 * only store, and Loaded then does a single Open. A failed open is logged and leaves the holder
 * inactive.
 */
#include "registry/ParamHolder.h"

TParamHolder::TParamHolder(QObject* Owner, const QString& RegistryDir)
    : QObject(Owner), FRegistryDir(RegistryDir) {}

TParamHolder::~TParamHolder() = default;

std::unique_ptr<TRegistryStore> TParamHolder::StoreFor(TRootKey Root) const {
  switch (Root) {
    case RK_LOCAL_MACHINE: return std::make_unique<TRegistryStore>(TRegRoot::LocalMachine, FRegistryDir);
    case RK_CURRENT_USER: return std::make_unique<TRegistryStore>(TRegRoot::CurrentUser, FRegistryDir);
    default: return nullptr;
  }
}

QString TParamHolder::FullKeyPath() const {
  // With an empty BaseKey the path starts with "\", which TRegistryTree drops when it normalizes
  // the path.
  QString Path = FBaseKey;
  if (!Path.endsWith(u'\\')) Path += u'\\';
  Path += FSubKey;
  while (Path.endsWith(u'\\')) Path.chop(1);
  return Path;
}

void TParamHolder::Open() {
  // The state is cleared first, so both failure exits leave the holder inactive. Reopen then has
  // nothing to restore, and a new try needs SetActive(true).
  FKey.reset();
  FActive = false;
  FCreated = false;
  auto Store = StoreFor(FRegRoot);
  if (!Store) {
    LogFmt(EVT_WARNING, QStringLiteral("Registry key \"%s\" can't be opened: root not available"), {FullKeyPath()});
    return;
  }
  auto Made = Store->CreateKey(FullKeyPath());
  if (!Made) {
    LogFmt(EVT_WARNING, QStringLiteral("Registry key \"%s\" can't be opened: %s"), {FullKeyPath(), Made.error()});
    return;
  }
  FCreated = *Made;
  FActive = true;
  FKey = std::move(Store);
}

void TParamHolder::SetActive(bool Value) {
  if (FLoading) {
    FActive = Value;
    return;
  }
  if (Value)
    Open();
  else {
    FKey.reset();
    FActive = false;
  }
}

void TParamHolder::Reopen() {
  if (!FLoading) SetActive(FActive);
}

void TParamHolder::Loaded() {
  FLoading = false;
  if (FActive) Open();
}

void TParamHolder::SetBaseKey(const QString& Value) {
  static const struct {
    const char* Name;
    TRootKey Root;
  } Roots[] = {{"HKEY_CLASSES_ROOT", RK_CLASSES_ROOT},
               {"HKEY_CURRENT_USER", RK_CURRENT_USER},
               {"HKEY_LOCAL_MACHINE", RK_LOCAL_MACHINE},
               {"HKEY_USERS", RK_USERS},
               {"HKEY_CURRENT_CONFIG", RK_CURRENT_CONFIG}};
  QString Key = Value;
  const QString Upper = Key.toUpper();
  for (const auto& R : Roots) {
    const QString Name = QString::fromLatin1(R.Name);
    const qsizetype At = Upper.indexOf(Name);
    // Position 1 allows for a "\" in front: "\HKEY_CURRENT_USER\Software" gives RK_CURRENT_USER
    // and "Software". Without a root name FRegRoot stays as it was.
    if (At == 0 || At == 1) {
      FRegRoot = R.Root;
      Key = Key.mid(At + Name.size());
      break;
    }
  }
  while (Key.startsWith(u'\\')) Key.remove(0, 1);
  FBaseKey = Key;
  Reopen();
}

void TParamHolder::SetSubKey(const QString& Value) {
  FSubKey = Value.startsWith(u'\\') ? Value.mid(1) : Value;
  Reopen();
}

void TParamHolder::SetRegRoot(TRootKey Value) {
  FRegRoot = Value;
  Reopen();
}

void TParamHolder::SetAccess(TOpenMode Value) {
  FAccess = Value;
  Reopen();
}

bool TParamHolder::GetExists() const {
  if (FActive) return true;
  auto Store = StoreFor(FRegRoot);
  return Store && Store->KeyExists(FullKeyPath());
}

bool TParamHolder::WriteString(const QString& Name, const QString& Text) {
  if (FAccess == OM_READONLY) return false;
  if (!FActive || FLoading || !FKey) return true;
  auto R = FKey->WriteString(FullKeyPath(), Name, Text);
  if (!R) LogFmt(EVT_WARNING, QStringLiteral("%s"), {R.error()});
  return R.has_value();
}

QString TParamHolder::ReadString(const QString& Name, const QString& Default) const {
  // While loading, FActive can be true with FKey still null, so both are tested.
  if (!FActive || !FKey) return Default;
  const auto V = FKey->ReadString(FullKeyPath(), Name);
  return V && !V->isEmpty() ? *V : Default;
}
