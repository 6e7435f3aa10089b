#pragma once
// The language pack's remembered choice in the registry: a DWORD value named after
// the list under its key, read from HKEY_LOCAL_MACHINE first, then
// HKEY_CURRENT_USER, and written under HKEY_CURRENT_USER only.

#include "LangList.h"

class TRegistryLangChoiceStore : public ILangChoiceStore {
public:
  // Dir empty: the registry layer's default folder.
  explicit TRegistryLangChoiceStore(const QString& Dir = {}) : FDir(Dir) {}

  std::expected<std::optional<std::uint32_t>, QString> ReadCode(TRoot Root, const QString& Key,
                                                                const QString& Name) const override;
  std::expected<void, QString> WriteCode(const QString& Key, const QString& Name, std::uint32_t Code) override;

private:
  QString FDir;
};
