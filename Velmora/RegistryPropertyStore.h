#pragma once
// The property walker's sink and source over one root's tree of the registry
// layer: a group is a subkey, a value is named after its property. Text becomes
// a string value and a number a DWORD; reading takes what the tree holds.

#include "PropertyWalker.h"

#include "registry/Registry.h"

#include <QStringList>

// Writes into a tree under Key (a whole save is then one replacement of the file).
class TRegistrySink : public IValueSink {
public:
  TRegistrySink(TRegistryTree& Tree, const QString& Key);
  void BeginGroup(const QString& Name) override;
  void EndGroup() override;
  void Write(const QString& Name, const TStoredValue& Value) override;

private:
  QString Path() const;
  TRegistryTree& FTree;
  QStringList FPath;
};

// Reads from a snapshot of a tree under Key.
class TRegistrySource : public IValueSource {
public:
  TRegistrySource(const TRegistryTree& Tree, const QString& Key);
  bool EnterGroup(const QString& Name) override;
  void LeaveGroup() override;
  std::optional<TStoredValue> Read(const QString& Name) override;
  QString Where(const QString& Name) const override;

private:
  QString Path() const;
  const TRegistryTree& FTree;
  QStringList FPath;
};
