#pragma once
// The program's key store in place of the system registry: roots, keys and typed
// values, keys and value names compared regardless of case (the case first written
// is kept), one text file per root.
//
// Up to four instances of the program, and programs that follow its work, read and
// write the same files. Every change therefore takes a lock file, re-reads the file,
// applies the change and replaces the file atomically (write a new file, rename it
// over the old one), so no instance loses another's values and a reader never sees
// half a file.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <variant>
#include <vector>

enum class TRegRoot : std::uint8_t { LocalMachine, CurrentUser };

// "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER".
QString RegRootName(TRegRoot Root);
// The root of a name, compared regardless of case.
std::optional<TRegRoot> RegRootFromName(const QString& Name);

// The order of the alternatives is the order of TRegType.
enum class TRegType : std::uint8_t { String = 0, DWord = 1, QWord = 2, Binary = 3 };
using TRegData = std::variant<QString, std::uint32_t, std::uint64_t, QByteArray>;

struct TRegValue {
  QString Name;  // empty: the key's default value
  TRegData Data;
  TRegType Type() const { return static_cast<TRegType>(Data.index()); }
  bool operator==(const TRegValue&) const = default;
};

// The keys and values of one root, without any file access. Key paths are names
// joined by "\"; empty names (leading, trailing or doubled "\") are ignored, so
// "\Software\X\" and "Software\X" are the same key. The empty path is the root.
class TRegistryTree {
public:
  TRegistryTree();

  // Reads the text form. Lines that cannot be read (an unknown value type, a
  // hand-edit, keys of another root) are counted in BadLines and kept as they
  // stand: Serialize writes them back in their key (or before the first key), so
  // a rewrite by this program never drops what a newer one or a person wrote.
  static TRegistryTree Parse(const QByteArray& Text, TRegRoot Root, int* BadLines = nullptr);
  QByteArray Serialize(TRegRoot Root) const;

  static QString NormalizePath(const QString& Path);

  bool HasKey(const QString& Path) const;
  // Creates the key and its missing parents; true when the key itself was new.
  bool CreateKey(const QString& Path);
  // Removes the key with all its subkeys and values (the root only loses its content).
  bool DeleteKey(const QString& Path);
  QStringList SubKeys(const QString& Path) const;

  const TRegValue* Find(const QString& Path, const QString& Name) const;
  // Stores the value (creating the key); a value of the same name, in any case,
  // is replaced in place and keeps its first-written name.
  void Set(const QString& Path, const TRegValue& Value);
  bool DeleteValue(const QString& Path, const QString& Name);
  std::vector<TRegValue> Values(const QString& Path) const;

  bool operator==(const TRegistryTree&) const = default;

private:
  struct TKey {
    QString Path;  // as first written
    std::vector<TRegValue> Values;
    QStringList Kept;  // lines of the key that could not be read, verbatim
    bool operator==(const TKey&) const = default;
  };
  TKey& Ensure(const QString& NormalPath);
  const TKey* Lookup(const QString& Path) const;
  // Keyed by the case-folded normal path, so a key's subkeys follow it directly.
  std::map<QString, TKey> FKeys;
  // Unreadable lines outside any readable key, verbatim, in file order.
  QStringList FKeptOutside;
};

class TRegistryStore {
public:
  // Dir empty: DefaultDirectory().
  explicit TRegistryStore(TRegRoot Root, const QString& Dir = {});

  // $VELMORA_REGISTRY_DIR when set, else <user configuration folder>/Quarn/Velmora.
  static QString DefaultDirectory();
  // "HKLM.reg" / "HKCU.reg" in the directory.
  QString FileName() const { return FFileName; }
  TRegRoot Root() const { return FRoot; }

  // Reads see the file as it is now (re-read whenever another writer replaced it).
  bool KeyExists(const QString& Key) const;
  std::optional<TRegValue> ReadValue(const QString& Key, const QString& Name) const;
  std::optional<QString> ReadString(const QString& Key, const QString& Name) const;
  std::optional<std::uint32_t> ReadDWord(const QString& Key, const QString& Name) const;
  std::optional<std::uint64_t> ReadQWord(const QString& Key, const QString& Name) const;
  std::optional<QByteArray> ReadBinary(const QString& Key, const QString& Name) const;
  QStringList SubKeys(const QString& Key) const;
  std::vector<TRegValue> Values(const QString& Key) const;
  TRegistryTree Snapshot() const;
  // The file as it is now, read once; an error when it cannot be read or is larger
  // than MaxFileSize (the readers above see such a file as empty). A missing file
  // is an empty tree.
  std::expected<TRegistryTree, QString> Load() const;

  // Each change is one locked read-change-replace of the file.
  std::expected<bool, QString> CreateKey(const QString& Key);  // true: the key is new
  std::expected<void, QString> WriteValue(const QString& Key, const TRegValue& Value);
  std::expected<void, QString> WriteString(const QString& Key, const QString& Name, const QString& Text);
  std::expected<void, QString> WriteDWord(const QString& Key, const QString& Name, std::uint32_t V);
  std::expected<void, QString> WriteQWord(const QString& Key, const QString& Name, std::uint64_t V);
  std::expected<void, QString> WriteBinary(const QString& Key, const QString& Name, const QByteArray& V);
  std::expected<bool, QString> DeleteValue(const QString& Key, const QString& Name);
  std::expected<bool, QString> DeleteKey(const QString& Key);
  // Several changes under one lock and one save. Fn returns false to save nothing.
  std::expected<void, QString> Modify(const std::function<bool(TRegistryTree&)>& Fn);

  // Files larger than this are refused: the store is for settings, not data.
  static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

private:
  struct TFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = -1;
    std::int64_t MTimeNs = 0;
    bool operator==(const TFileId&) const = default;
  };
  // Reads the file into a tree. A missing file is an empty tree.
  std::expected<TRegistryTree, QString> ReadFile(TFileId* Id) const;
  // The current contents for readers (cached while the file stays the same).
  TRegistryTree Current() const;

  // How long before it is read a file must have been written for its contents
  // to be cached by its identity (inode, size, time stamp).
  static constexpr std::int64_t SettledNs = 2000000000;

  TRegRoot FRoot;
  QString FDir;
  QString FFileName;
  mutable std::mutex FCacheLock;  // guards FCache and FCacheId
  mutable TRegistryTree FCache;
  mutable std::optional<TFileId> FCacheId;
};
