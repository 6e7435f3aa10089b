#include "U_VTHelper.h"

#include <QFileInfo>

// Until the subtitle file reader is part of the program, an item only keeps what it
// is given and loads nothing (IsLoaded is false, so loaded projects drop it).
struct TExternal_Subt::TState {
  QString FileName;
  QString Language;
  TFont Font;
  TByteValue RelativePosition = TByteValue(90);
  TColor OutlineColor = clBlack;
  uint CodePage = 0;
  TByteValue LineBreak = TByteValue(47);
};

TExternal_Subt::TExternal_Subt(TCollection* Collection)
    : TCollectionItem(Collection), FState(std::make_unique<TState>()) {}

TExternal_Subt::~TExternal_Subt() = default;

void TExternal_Subt::AssignTo(TCollectionItem& Dest) const {
  auto* D = qobject_cast<TExternal_Subt*>(&Dest);
  if (!D || D == this) return;
  D->FState->FileName = FState->FileName;
  D->FState->Language = FState->Language;
  D->FState->Font.Assign(&FState->Font);
  D->FState->RelativePosition = FState->RelativePosition;
  D->FState->OutlineColor = FState->OutlineColor;
  D->FState->CodePage = FState->CodePage;
  D->FState->LineBreak = FState->LineBreak;
}

QString TExternal_Subt::filename() const { return FState->FileName; }
void TExternal_Subt::Setfilename(const QString& V) { FState->FileName = V; }
QString TExternal_Subt::language() const { return FState->Language; }
void TExternal_Subt::Setlanguage(const QString& V) { FState->Language = V; }
TFont* TExternal_Subt::Font() const { return &FState->Font; }
void TExternal_Subt::SetFont(TFont* V) { FState->Font.Assign(V); }
TByteValue TExternal_Subt::Relative_position() const { return FState->RelativePosition; }
void TExternal_Subt::SetRelative_position(TByteValue V) { FState->RelativePosition = V; }
TColor TExternal_Subt::outline_color() const { return FState->OutlineColor; }
void TExternal_Subt::Setoutline_color(TColor V) { FState->OutlineColor = V; }
uint TExternal_Subt::code_page() const { return FState->CodePage; }
void TExternal_Subt::Setcode_page(uint V) { FState->CodePage = V; }
TByteValue TExternal_Subt::line_break() const { return FState->LineBreak; }
void TExternal_Subt::Setline_break(TByteValue V) { FState->LineBreak = V; }
QString TExternal_Subt::Discard_Streams() const { return {}; }
void TExternal_Subt::SetDiscard_Streams(const QString&) {}
bool TExternal_Subt::IsSameFile(const QString&) const { return false; }
bool TExternal_Subt::IsLoaded() const { return false; }
