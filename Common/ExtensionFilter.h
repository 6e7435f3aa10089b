#pragma once
// A small registry of the file extensions the program knows, each with a
// description, a set of kind bits and an optional group. It builds the filter
// texts of the open dialogs ("Caption|*.a; *.b|…") and tells whether a named or
// dropped file is one the program knows.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TExtensiongroup {
public:
  QString Name;
  int Key = 0;  // 0: no key
};

class TExtensionEntry {
public:
  QString Ext;  // without the point; may hold "*" and "?"
  QString Description;
  std::uint8_t Kind = 0;  // kind bits; 0: every kind
  TExtensiongroup* Group = nullptr;
};

// Character by character regardless of case; "?" in Pattern matches any one
// character, "*" matches the rest when Text still has characters.
bool MatchExtension(QStringView Text, QStringView Pattern);

class TExtensionFilter {
public:
  // BuildFilter's flags.
  enum : std::uint8_t {
    ffAllSupported = 1,  // begin with the item of every selected extension
    ffAnyFile = 2,       // end with the any-file item
    ffByGroup = 4,       // one item per group, else one per extension
    ffShowPatterns = 8,  // the patterns in each item's caption
  };

  TExtensionFilter();
  virtual ~TExtensionFilter();
  TExtensionFilter(const TExtensionFilter&) = delete;
  TExtensionFilter& operator=(const TExtensionFilter&) = delete;

  QString AllSupportedCaption;
  QString AnyFileCaption;

  void Clear();
  // 0 when equal, regardless of case (Unicode case folding).
  virtual int CompareExtensions(const QString& A, const QString& B) const;
  // The group with this non-zero Key, else the one with this Name, else a new one;
  // it then takes Name and Key.
  TExtensiongroup* AddGroup(const QString& Name, int Key);
  // An empty Ext is ignored. A known extension changes only with Replace.
  void AddExtension(const QString& Ext, const QString& Description, std::uint8_t Kind,
                    TExtensiongroup* Group, bool Replace);
  // KindMask 0 selects every kind. SortMode 0: no sorting; 1: items by caption and
  // extension lists; 2: items only; 3: extension lists only.
  QString BuildFilter(std::uint8_t KindMask, int SortMode, std::uint8_t Flags, int GroupKey) const;
  // The extension of the name part of FileName matches a known one.
  bool IsKnownFile(const QString& FileName) const;

  const std::vector<std::unique_ptr<TExtensiongroup>>& Groups() const { return FGroups; }
  const std::vector<std::unique_ptr<TExtensionEntry>>& Entries() const { return FEntries; }

private:
  std::vector<std::unique_ptr<TExtensiongroup>> FGroups;
  std::vector<std::unique_ptr<TExtensionEntry>> FEntries;
};

// The main window's two registries, with captions and descriptions through
// Translate (the message table). Each call starts from an empty registry.
using TTranslateText = std::function<QString(const QString&)>;
void FillMediaExtensions(TExtensionFilter& Filter, const TTranslateText& Translate);
void FillSubtitleExtensions(TExtensionFilter& Filter, const TTranslateText& Translate);
// The open dialogs' filters built from them.
QString BuildMediaFilter(const TExtensionFilter& Filter);
QString BuildSubtitleFilter(const TExtensionFilter& Filter);

// A filter text as the name filters of a Qt file dialog: "Caption (*.a *.b)" per
// item, the patterns a caption already shows replaced by the blank-separated list.
QStringList ToQtNameFilters(const QString& Filter);
