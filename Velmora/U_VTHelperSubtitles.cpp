/*
 * Holds one external subtitle entry of a collection as a thin layer over a TSttFile that it
 * creates and owns. The property getters and setters pass straight through to that object, so
 * font, colour, code page and the rest have no second copy here. The one extra piece of state is
 * the name as it was given, which stays readable when the path was refused and nothing was opened.
 */
#include "U_VTHelper.h"

#include "SttFile.h"

#include <QDir>
#include <QFileInfo>

TExternal_Subt::TExternal_Subt(TCollection* Collection)
    : TCollectionItem(Collection), FSttFile(std::make_unique<TSttFile>(nullptr)) {}

TExternal_Subt::~TExternal_Subt() = default;

void TExternal_Subt::AssignTo(TCollectionItem& Dest) const {
  auto* D = qobject_cast<TExternal_Subt*>(&Dest);
  if (!D || D == this) return;
  // The given name lives outside the TSttFile, so Assign on the line below cannot carry it over.
  D->FGivenName = FGivenName;
  D->FSttFile->Assign(*FSttFile);
}

QString TExternal_Subt::filename() const {
  const QString& Name = FSttFile->FileName();
  return Name.isEmpty() ? FGivenName : Name;
}

void TExternal_Subt::Setfilename(const QString& V) {
  FGivenName = V;
  // The name may come from a project file: only an absolute path to a regular file
  // (or to nothing, which fails to load) is opened, so a FIFO or a device can
  // neither block nor feed the reader.
  const QFileInfo Info(V);
  if (!QDir::isAbsolutePath(V) || (Info.exists() && !Info.isFile())) {
    // The refused name is replaced by an empty one, so it never reaches the reader; while
    // FileName() is empty, filename() answers with FGivenName.
    FSttFile->SetFileName(QString());
    return;
  }
  FSttFile->SetFileName(V);
}

QString TExternal_Subt::language() const { return FSttFile->GetLanguage(0); }
void TExternal_Subt::Setlanguage(const QString& V) { FSttFile->SetLanguage(0, V); }
// The font is a member of the TSttFile, so the pointer stays owned by this entry and must not
// outlive it.
TFont* TExternal_Subt::Font() const { return &FSttFile->FFont; }
void TExternal_Subt::SetFont(TFont* V) { FSttFile->FFont.Assign(V); }
TByteValue TExternal_Subt::Relative_position() const { return TByteValue(FSttFile->FRelativePosition); }
void TExternal_Subt::SetRelative_position(TByteValue V) { FSttFile->FRelativePosition = V; }
TColor TExternal_Subt::outline_color() const { return FSttFile->FOutlineColor; }
void TExternal_Subt::Setoutline_color(TColor V) { FSttFile->FOutlineColor = V; }
uint TExternal_Subt::code_page() const { return static_cast<uint>(FSttFile->FCodePage); }
void TExternal_Subt::Setcode_page(uint V) { FSttFile->FCodePage = static_cast<int>(V); }
TByteValue TExternal_Subt::line_break() const { return TByteValue(FSttFile->FLineBreak); }
void TExternal_Subt::Setline_break(TByteValue V) { FSttFile->FLineBreak = V; }
QString TExternal_Subt::Discard_Streams() const { return FSttFile->GetDiscardStreams(); }
void TExternal_Subt::SetDiscard_Streams(const QString& V) { FSttFile->SetDiscardStreams(V); }

// Folders are ignored and so is case: /a/Film.srt and /b/film.srt count as the same file. An entry
// with nothing loaded matches no name.
bool TExternal_Subt::IsSameFile(const QString& Name) const {
  const QFileInfo Mine(FSttFile->FileName());
  const QFileInfo Other(Name);
  switch (FSttFile->Kind()) {
    case sfkSrt: return Mine.fileName().compare(Other.fileName(), Qt::CaseInsensitive) == 0;
    case sfkVobSub: {
      const QString Ext = Other.suffix();
      // A VobSub title is a .sub and .idx pair, so either half matches: an entry for Film.en.sub
      // accepts film.en.idx, as both have the complete base name film.en.
      if (Ext.compare(u"sub", Qt::CaseInsensitive) != 0 && Ext.compare(u"idx", Qt::CaseInsensitive) != 0) return false;
      return Mine.completeBaseName().compare(Other.completeBaseName(), Qt::CaseInsensitive) == 0;
    }
    case sfkNone: break;
  }
  return false;
}

bool TExternal_Subt::IsLoaded() const { return FSttFile->Kind() != sfkNone; }

TSttFile& TExternal_Subt::SttFile() { return *FSttFile; }
const TSttFile& TExternal_Subt::SttFile() const { return *FSttFile; }
