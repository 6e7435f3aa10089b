/*
 * Looks up and saves a language code as a DWORD registry value, using a new TRegistryStore for
 * each call and keeping nothing but the folder between calls.
 */
#include "registry/LangChoiceStore.h"

#include "registry/Registry.h"

std::expected<std::optional<std::uint32_t>, QString> TRegistryLangChoiceStore::ReadCode(TRoot Root,
                                                                                        const QString& Key,
                                                                                        const QString& Name) const {
  const TRegRoot R = Root == TRoot::LocalMachine ? TRegRoot::LocalMachine : TRegRoot::CurrentUser;
  const TRegistryStore Store(R, FDir);
  // ReadValue is used rather than ReadDWord because ReadDWord gives nullopt both for a missing
  // value and for one of another type; here only the wrong type is an error.
  const std::optional<TRegValue> V = Store.ReadValue(Key, Name);
  if (!V) return std::optional<std::uint32_t>{};
  if (V->Type() != TRegType::DWord)
    return std::unexpected(QStringLiteral("The remembered language %1\\%2\\%3 is not a DWORD value; it is ignored")
                               .arg(RegRootName(R), Key, Name));
  return std::optional<std::uint32_t>{std::get<std::uint32_t>(V->Data)};
}

std::expected<void, QString> TRegistryLangChoiceStore::WriteCode(const QString& Key, const QString& Name,
                                                                 std::uint32_t Code) {
  TRegistryStore Store(TRegRoot::CurrentUser, FDir);
  return Store.WriteDWord(Key, Name, Code);
}
