#pragma once
// The language pack: TLangList finds the language files in the language folder,
// remembers the chosen language and switches the running interface to it;
// TLanguageRecord reads one language file and applies it to every named component
// of every form, and writes the file of the interface's own texts that translators
// start from.
//
// Language files are shared between people, so each is outside input: it is read
// whole and checked before anything is applied, and a damaged file changes nothing
// (one warning names the file, the offset and the reason).
//
// A language code is (file index shl 16) or the 16-bit language identifier; the
// file index tells apart several files of one language.

#include "LangComponents.h"
#include "Storefile.h"
#include "U_LogConsts.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// "QUARN LANGUAGE FILE"
extern const QString kLanguageFileSignature;

// The header of a language file: records 0 to 5, and for revisions 1 to 4 the
// records that follow them. Texts are decoded by the file's character set.
struct TLangFileHeader {
  int Revision = 0;
  std::uint16_t LanguageId = 0;
  QString Text1, Text2, Text3;
  QStringList TextList;
  QByteArray Flag;  // a complete bitmap file, or empty
  std::uint32_t Version = 0;
  std::int32_t Rev2Integer = 0;
  QString Rev2Text1, Rev2Text2;
  QString InputMethod;
  QString FontName;
  std::uint8_t CharSet = 0;
  int MinFontSize = 8;
};

// The code page that the texts of a file with this character set (a Windows font
// character set) and language were written in.
int CodePageOfLanguageFile(int Revision, std::uint8_t CharSet, std::uint16_t LanguageId);

// Reads the header records in order from the first record (tags are not looked at).
// Leaves the store on the first record after the header.
void ReadLanguageHeader(TStorefile& Store, TLangFileHeader& Header);

// Where the language pack remembers the chosen language (a registry key in the
// program; a value named after the list, holding the language code).
class ILangChoiceStore {
public:
  enum class TRoot { LocalMachine, CurrentUser };
  virtual ~ILangChoiceStore() = default;
  // Nothing when there is no such value; an error when the value has another type.
  virtual std::expected<std::optional<std::uint32_t>, QString> ReadCode(TRoot Root, const QString& Key,
                                                                        const QString& Name) const = 0;
  // Writes under the current user only.
  virtual std::expected<void, QString> WriteCode(const QString& Key, const QString& Name, std::uint32_t Code) = 0;
};

class TLanguageRecord : public TLoggingObject {
public:
  using TRoots = std::function<std::vector<QObject*>()>;
  using TMainForm = std::function<QObject*()>;

  TLanguageRecord(int Revision, const QStringList* Excluded, TRoots Roots,
                  std::shared_ptr<ILangComponentAdapter> Adapter, TMainForm MainForm = {});

  TLangFileHeader Header;

  // Reads the file and applies it. False (and nothing applied) when the file is
  // missing, damaged or holds fewer than 6 records; an error for a revision this
  // program cannot read ("Format not supported in this revision").
  std::expected<bool, QString> LoadAndApply(const QString& FileName);
  // The same over a file's bytes already read; FileName names it in messages.
  std::expected<bool, QString> LoadAndApplyBytes(const QByteArray& Bytes, const QString& FileName);
  // Writes the header and the running interface's texts (revision 4), replacing
  // the file as a whole. False, with a message in the log, when it cannot be written.
  bool SaveToFile(const QString& FileName);
  // The bytes SaveToFile writes.
  QByteArray BuildFile();
  void CollectComponents(const QString& Prefix, TComponentPaths& List, QObject* Component,
                         const QStringList& Excluded) const;
  TComponentPaths CollectAll() const;

private:
  void ApplyGroups(TStorefile& Store, const TLangFileHeader& H);
  void ApplyRevision0(TStorefile& Store, const TLangFileHeader& H);
  void ReplaceLines(QObject* Component, const QStringList& Lines);
  QString ReferenceFace(const std::vector<QObject*>& Roots) const;

  int FRevision;
  const QStringList* FExcluded;
  TRoots FRoots;
  std::shared_ptr<ILangComponentAdapter> FAdapter;
  TMainForm FMainForm;
};

struct TLanguageEntry {
  QString Text;
  int Code = 0;
};

class TLangList : public QObject, public TLoggingObject {
  Q_OBJECT
  Q_PROPERTY(QStringList ExcludedComps READ GetExcludedComps WRITE SetExcludedComps)
  Q_PROPERTY(int LanguageIndex READ GetLanguageIndex WRITE SetLanguageIndexProperty)
  Q_PROPERTY(bool CplCompatibility READ GetCplCompatibility WRITE SetCplCompatibility)
  Q_PROPERTY(QString FilePrefix READ GetFilePrefix WRITE SetFilePrefix)
  Q_PROPERTY(QString SubDir READ GetSubDir WRITE SetSubDir)
  Q_PROPERTY(QString RegKey READ GetRegKey WRITE SetRegKey)
  Q_PROPERTY(bool Autoload READ GetAutoload WRITE SetAutoload)
public:
  using TBeforeChangeEvent = std::function<void(QObject* Sender, int OldCode, int NewCode, bool& CanChange)>;
  using TNotifyEvent = std::function<void(QObject* Sender)>;

  // ProgramDir: the program's data folder, where the language folder is looked for.
  // Store: where the choice is remembered (none: nothing is remembered).
  TLangList(QObject* Owner, const QString& ProgramDir, std::shared_ptr<ILangChoiceStore> Store = nullptr);
  ~TLangList() override;

  TBeforeChangeEvent BeforeLanguageSwitch;
  TNotifyEvent AfterLanguageSwitch;
  // Sounds the signal that the original-language file is being written.
  std::function<void()> Beep;

  // The forms the walk starts from while CplCompatibility is false (the widget
  // side hands in the application's forms); none given: the owner's top object.
  void SetFormsProvider(TLanguageRecord::TRoots Forms) { FForms = std::move(Forms); }
  // The main window, whose font face the others follow; none given: the owner.
  void SetMainFormProvider(TLanguageRecord::TMainForm MainForm) { FMainForm = std::move(MainForm); }
  void SetComponentAdapter(std::shared_ptr<ILangComponentAdapter> Adapter);

  QStringList GetExcludedComps() const { return FExcluded; }
  void SetExcludedComps(const QStringList& Value);
  int GetLanguageIndex() const { return FLanguageIndex; }
  bool GetCplCompatibility() const { return FCplCompatibility; }
  void SetCplCompatibility(bool Value) { FCplCompatibility = Value; }
  QString GetFilePrefix() const { return FFilePrefix; }
  void SetFilePrefix(const QString& Value) { FFilePrefix = Value; }
  QString GetSubDir() const { return FSubDir; }
  void SetSubDir(const QString& Value) { FSubDir = Value; }
  QString GetRegKey() const { return FRegKey; }
  void SetRegKey(const QString& Value) { FRegKey = Value; }
  bool GetAutoload() const { return FAutoload; }
  void SetAutoload(bool Value) { FAutoload = Value; }

  // The end of building the form: makes the base and the loaded record.
  void Loaded();
  // At the start of the program, once: writes the original-language file when an
  // argument asks for it, scans and loads the remembered language.
  std::expected<void, QString> FirstActivation(const QStringList& Arguments);
  bool ScanLanguages();
  std::expected<void, QString> SetLanguageIndex(int Value);
  std::expected<bool, QString> SelectLanguageCode(int Code);
  std::expected<bool, QString> SelectUserDefault();
  std::expected<bool, QString> LoadSavedLanguage();
  void SaveLanguage();
  QString GetLanguageDir() const;
  int GetLanguageCode(int Index) const;
  QString GetLanguageInfo() const;
  QString GetFlagFileName(std::uint16_t LanguageId, const QString& Infix) const;
  // The flag picture (the bitmap file's bytes) of the language's first file; false
  // and empty when that file is missing or unreadable. Never creates a file.
  bool LoadFlag(std::uint16_t LanguageId, QByteArray& Bitmap);
  bool SaveOriginal();

  const std::vector<TLanguageEntry>& Languages() const { return FLanguages; }
  int LanguageCount() const { return static_cast<int>(FLanguages.size()); }
  bool LanguageLoaded() const { return FLoaded; }
  TLanguageRecord& BaseRecord();
  TLanguageRecord& LoadedRecord();

protected:
  virtual void DoBeforeLanguageSwitch(int OldCode, int NewCode, bool& CanChange);
  virtual void DoAfterLanguageSwitch();

private:
  void SetLanguageIndexProperty(int Value);
  std::vector<QObject*> Roots() const;
  QObject* MainForm() const;
  // The name of a file in the language folder, matched regardless of case.
  QString FindLanguageFile(const QString& Name) const;

  QString FProgramDir;
  std::shared_ptr<ILangChoiceStore> FStore;
  std::shared_ptr<ILangComponentAdapter> FAdapter;
  TLanguageRecord::TRoots FForms;
  TLanguageRecord::TMainForm FMainForm;
  std::unique_ptr<TLanguageRecord> FBase;
  std::unique_ptr<TLanguageRecord> FLoadedRecord;
  std::vector<TLanguageEntry> FLanguages;

  QStringList FExcluded;
  int FLanguageIndex = 0;
  bool FCplCompatibility = false;
  QString FFilePrefix;
  QString FSubDir;
  QString FRegKey = QStringLiteral("Software\\Quarn\\Localization");
  bool FAutoload = true;
  bool FLoaded = false;
  bool FFirstActivationDone = false;
  int FRevision = 4;
};
