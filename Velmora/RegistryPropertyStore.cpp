#include "RegistryPropertyStore.h"

TRegistrySink::TRegistrySink(TRegistryTree& Tree, const QString& Key) : FTree(Tree), FPath{Key} {
  FTree.CreateKey(Key);
}

QString TRegistrySink::Path() const { return FPath.join(u'\\'); }

void TRegistrySink::BeginGroup(const QString& Name) {
  FPath << Name;
  FTree.CreateKey(Path());
}

void TRegistrySink::EndGroup() {
  if (FPath.size() > 1) FPath.removeLast();
}

void TRegistrySink::Write(const QString& Name, const TStoredValue& Value) {
  TRegValue V{Name, QString()};
  switch (Value.Kind) {
    case TStoredValue::Text: V.Data = Value.Str; break;
    case TStoredValue::DWord: V.Data = static_cast<std::uint32_t>(Value.Number); break;
    case TStoredValue::QWord: V.Data = Value.Number; break;
    case TStoredValue::Binary: V.Data = QByteArray(); break;
  }
  FTree.Set(Path(), V);
}

TRegistrySource::TRegistrySource(const TRegistryTree& Tree, const QString& Key) : FTree(Tree), FPath{Key} {}

QString TRegistrySource::Path() const { return FPath.join(u'\\'); }

bool TRegistrySource::EnterGroup(const QString& Name) {
  if (!FTree.HasKey(Path() + u'\\' + Name)) return false;
  FPath << Name;
  return true;
}

void TRegistrySource::LeaveGroup() {
  if (FPath.size() > 1) FPath.removeLast();
}

std::optional<TStoredValue> TRegistrySource::Read(const QString& Name) {
  const TRegValue* V = FTree.Find(Path(), Name);
  if (!V) return std::nullopt;
  switch (V->Type()) {
    case TRegType::String: return TStoredValue::FromText(std::get<QString>(V->Data));
    case TRegType::DWord: return TStoredValue::FromDWord(std::get<std::uint32_t>(V->Data));
    case TRegType::QWord: return TStoredValue::FromQWord(std::get<std::uint64_t>(V->Data));
    case TRegType::Binary: return TStoredValue{TStoredValue::Binary, {}, 0};
  }
  return std::nullopt;
}

QString TRegistrySource::Where(const QString& Name) const { return Path() + u'\\' + Name; }
