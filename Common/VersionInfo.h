#pragma once
// Version information. Linux programs and libraries carry no version resource, so
// the program's own version is the one compiled in by CMake, and the versions of
// the libraries come from the libraries themselves: Qt's is known here, and higher
// layers (the codec binding, the burning layer) register theirs by file name with
// RegisterModuleVersion so that the About box can list them.
//
// The packed form of a version (major shl 24, minor shl 16, release shl 10, build)
// is shared by language files, the update check and project files.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

// "a.b.c.d" (or "a,b,c,d") packed into 32 bits: 8, 8, 6 and 10 bits; larger numbers
// are cut by those masks; missing or unreadable groups count 0.
std::uint32_t PackVersionText(const QString& Text);
// The text form of a packed version: four decimal numbers separated by points.
QString PackedVersionText(std::uint32_t Packed);
// A version text read as a number: "2.0.0.95" gives 2.0095. Lossy ("2.0.0.100"
// gives 2.001), so it must never be used to order versions.
double VersionTextToFloat(const QString& Text);

// What is known of one module.
struct TModuleVersion {
  QString FileVersion;
  QString ProductVersion;
  QString CompanyName;
  QString FileDescription;
  QString InternalName;
  QString LegalCopyright;
  QString LegalTrademark;
  QString OriginalFilename;
  QString ProductName;
  QString Comments;
};

// Makes a library's version known under its file name ("libavcodec.so.59").
// Registering the same name again replaces the entry. Thread-safe.
void RegisterModuleVersion(const QString& FileName, const TModuleVersion& Version);
// Every registered library with its version, in registration order; Qt comes first.
std::vector<std::pair<QString, QString>> RegisteredModuleVersions();

class TVersionInfo {
public:
  // Describes no file until FileName is set or UseApplicationFile is called.
  TVersionInfo() = default;

  QString FileName() const { return FFileName; }
  // Stores the name, clears every value and loads: the running program, or a
  // module registered under the file-name part of Value.
  void SetFileName(const QString& Value);
  void UseApplicationFile();

  bool InfoLoaded() const;
  qint64 FileSize() const;
  // English (United States), Unicode code page: the program's texts are English.
  int TranslationValue() const;
  int LanguageCount() const;
  QString LanguageName() const;
  int FileMajorVersion() const;    // major shl 16 or minor
  int FileMinorVersion() const;    // release shl 16 or build
  int ProductMajorVersion() const;
  int ProductMinorVersion() const;
  int FileFlagsMask() const { return 0; }
  int FileFlags() const { return 0; }
  int FileOS() const { return 0; }
  int FileType() const { return 0; }
  int FileSubtype() const { return 0; }
  double FileDate() const { return 0; }

  QString Comments() const;
  QString CompanyName() const;
  QString FileDescription() const;
  QString InternalName() const;
  QString LegalCopyright() const;
  QString LegalTrademark() const;
  QString OriginalFilename() const;
  QString ProductName() const;
  // Without "(" and ")".
  QString FileVersion() const;
  QString ProductVersion() const;
  double FileVersionFloat() const;
  double ProductVersionFloat() const;
  std::uint32_t FileVersionInt() const;

  // The program's own version information, as compiled in.
  static TModuleVersion ApplicationVersion();

private:
  void LoadInfo() const;
  QString Field(QString TModuleVersion::*Member) const;
  void EnsureLoaded() const {
    if (!FLoaded) LoadInfo();
  }

  QString FFileName;
  mutable bool FLoaded = false;
  mutable qint64 FSize = 0;
  mutable TModuleVersion FInfo;
};
