/*
 * Reads, applies and writes the language files that translate the program's forms, and manages the
 * choice among them. TLanguageRecord applies a file's texts to live components through an adapter,
 * or builds a file from the texts they show now. TLangList scans the language folder into a list,
 * picks an entry by code, and owns two records, one for saving the original texts and one for the
 * language loaded. A switch runs from SetLanguageIndex through FindLanguageFile to LoadAndApply.
 * Records in a file are read by position, so the reading and writing sequences must stay in step.
 * Choosing a language needs a scan first, because indexes refer to the scanned list.
 */
#include "LangList.h"

#include "AtomicFile.h"
#include "CmdLine.h"
#include "Lang_Names.h"
#include "U_UnicodeUtils.h"
#include "VelmoraVersion.h"
#include "VersionInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

const QString kLanguageFileSignature = QStringLiteral("QUARN LANGUAGE FILE");

namespace {

// Bits in the tag of a component's text record: without 0x20 the text is not applied, and on a
// hint 0x10 decides whether ShowHint is switched on.
constexpr int kTranslated = 0x20;
constexpr int kShowHint = 0x10;
// Files the program writes: Western text, the Windows ANSI character set.
constexpr int kWriteCodePage = 1252;

// Bytes the decoder refuses are read as Latin-1, which has a character for each byte, so the text
// is not lost.
QString Decode(const TCodePageDecoder& Decoder, const QByteArray& Bytes) {
  QString S;
  if (!Decoder.Decode(Bytes, S)) S = QString::fromLatin1(Bytes);
  return S;
}

// A tag of 0x21 applies and a tag of 1 does not. The sign is tested as well because a negative
// number can have the 0x20 bit set.
bool Applies(int Tag) { return Tag > 0 && (Tag & kTranslated) != 0; }

// The unsigned cast keeps a code with its top bit set at eight digits; 0x10409 becomes "00010409".
QString Hex8(int Code) { return QStringLiteral("%1").arg(static_cast<std::uint32_t>(Code), 8, 16, QChar(u'0')).toUpper(); }

// Regular files of a folder by their lower-case names; the first name in sorted
// order wins when two differ only in case.
std::map<QString, QString> ListFolder(const QString& Dir) {
  std::map<QString, QString> Out;
  std::error_code Ec;
  // The error-code forms make a missing or unreadable folder end in an empty map instead of an
  // exception.
  std::filesystem::directory_iterator It(QFile::encodeName(Dir).toStdString(), Ec), End;
  std::vector<QString> Names;
  for (; !Ec && It != End; It.increment(Ec)) {
    std::error_code E2;
    if (!It->is_regular_file(E2)) continue;
    Names.push_back(QFile::decodeName(QByteArray::fromStdString(It->path().filename().string())));
  }
  // Directory order is unspecified, and emplace keeps the entry already there. Sorting first makes
  // "A.SPK" win over "a.spk" on each run.
  std::sort(Names.begin(), Names.end());
  for (const QString& N : Names) Out.emplace(N.toLower(), N);
  return Out;
}

// Reads a whole file of at most the store's size limit. Language files are small;
// reading them at once means a file that changes while it is read cannot mix two
// versions.
std::expected<QByteArray, QString> ReadWholeFile(const QString& Name) {
  QFile F(Name);
  if (!F.open(QIODevice::ReadOnly)) return std::unexpected(F.errorString());
  // Tested before the read, so an oversized file is not loaded into memory just to be refused.
  if (F.size() > TStorefile::MaxFileSize)
    return std::unexpected(QStringLiteral("the file is larger than %1 bytes").arg(TStorefile::MaxFileSize));
  QByteArray Data = F.read(F.size());
  if (F.error() != QFileDevice::NoError) return std::unexpected(F.errorString());
  // A file that grew while it was read is not trusted either.
  if (!F.read(1).isEmpty())
    return std::unexpected(QStringLiteral("the file is larger than %1 bytes").arg(TStorefile::MaxFileSize));
  return Data;
}

// A store over a file's bytes held in memory.
struct TMemoryStore {
  // Declared before Store because members are destroyed in reverse order: the store goes first,
  // then the stream it was opened on.
  TMemoryStream Stream;
  TStorefile Store;
  bool Open(const QByteArray& Bytes) {
    Stream.Data().assign(Bytes.begin(), Bytes.end());
    Store.SetSignature(kLanguageFileSignature);
    Store.SetReadOnly(true);
    return Store.OpenStream(Stream);
  }
};

}  // namespace

// From revision 1 on the header's character set decides: 204 gives 1251. A set without a case,
// such as 1, falls back to the language. Revision 0 carries no character set, and its default 0
// would be mistaken for Western text without the revision test.
int CodePageOfLanguageFile(int Revision, std::uint8_t CharSet, std::uint16_t LanguageId) {
  if (Revision > 0) {
    switch (CharSet) {
      case 0: return 1252;
      case 161: return 1253;
      case 162: return 1254;
      case 163: return 1258;
      case 177: return 1255;
      case 178: return 1256;
      case 186: return 1257;
      case 204: return 1251;
      case 222: return 874;
      case 238: return 1250;
      case 128: return 932;
      case 129: return 949;
      case 130: return 1361;
      case 134: return 936;
      case 136: return 950;
      case 255: return 437;
      default: break;
    }
  }
  return AnsiCodePageOfLanguage(LanguageId);
}

// Reads the header records in file order and leaves the store at the first component record, where
// the apply methods go on. The texts are held as raw bytes until the end, because the character
// set that selects their code page comes after them.
void ReadLanguageHeader(TStorefile& Store, TLangFileHeader& H) {
  H = TLangFileHeader{};
  Store.First();
  std::uint8_t R0[4] = {0, 0, 0, 0};
  int Size = 4;
  // Size goes in as the room in R0 and comes back as the length read. Four bytes hold the language
  // and then the revision, low byte first: 09 04 04 00 is language 0x0409, revision 4. A shorter
  // record has no revision and counts as revision 0.
  Store.ReadData(R0, Size, true);
  if (Size < 4) {
    H.LanguageId = static_cast<std::uint16_t>(R0[0] | (R0[1] << 8));
    H.Revision = 0;
  } else {
    H.LanguageId = static_cast<std::uint16_t>(R0[0] | (R0[1] << 8));
    H.Revision = R0[2] | (R0[3] << 8);
  }
  QByteArray T1, T2, T3, List, Ime, Font, R2a, R2b;
  Store.ReadString(T1, true);
  Store.ReadString(T2, true);
  Store.ReadString(T3, true);
  Store.ReadString(List, true);
  // Kept as raw bytes: LoadFlag hands this same record out as a bitmap, so it must not pass
  // through a code page.
  Store.ReadString(H.Flag, true);
  std::int32_t V = 0;
  std::int32_t CharSet = 0;
  std::int32_t MinFont = 9;
  if (H.Revision >= 1) {
    Store.ReadInteger(V, true);
    H.Version = static_cast<std::uint32_t>(V);
  }
  // A revision above 4 is read no further than its version. That is enough for ScanLanguages to
  // list the file, while LoadAndApplyBytes refuses it.
  if (H.Revision >= 1 && H.Revision <= 4) {
    // These three records sit between the version and the input method from revision 2 on; reading
    // them in a revision 1 file would shift all later fields.
    if (H.Revision >= 2) {
      Store.ReadInteger(H.Rev2Integer, true);
      Store.ReadString(R2a, true);
      Store.ReadString(R2b, true);
    }
    Store.ReadString(Ime, true);
    Store.ReadString(Font, true);
    Store.ReadInteger(CharSet, true);
    // Other revisions keep the default of 9 set above.
    if (H.Revision == 4) Store.ReadInteger(MinFont, true);
  }
  H.CharSet = static_cast<std::uint8_t>(CharSet & 0xFF);
  H.MinFontSize = MinFont;
  const TCodePageDecoder Cp(CodePageOfLanguageFile(H.Revision, H.CharSet, H.LanguageId));
  const auto Dec = [&Cp](const QByteArray& B) { return Decode(Cp, B); };
  H.Text1 = Dec(T1);
  H.Text2 = Dec(T2);
  H.Text3 = Dec(T3);
  H.TextList = SplitTextLines(Dec(List));
  H.Rev2Text1 = Dec(R2a);
  H.Rev2Text2 = Dec(R2b);
  H.InputMethod = Dec(Ime);
  H.FontName = Dec(Font);
}

// ---------------------------------------------------------------------------

TLanguageRecord::TLanguageRecord(int Revision, const QStringList* Excluded, TRoots Roots,
                                 std::shared_ptr<ILangComponentAdapter> Adapter, TMainForm MainForm)
    : FRevision(Revision),
      FExcluded(Excluded),
      FRoots(std::move(Roots)),
      FAdapter(Adapter ? std::move(Adapter) : std::make_shared<TPropertyLangAdapter>()),
      FMainForm(std::move(MainForm)) {
  Header.Revision = Revision;
}

void TLanguageRecord::CollectComponents(const QString& Prefix, TComponentPaths& List, QObject* Component,
                                        const QStringList& Excluded) const {
  CollectComponentPaths(*FAdapter, Prefix, List, Component, Excluded);
}

// Asks for the roots anew on each call, so forms created after the record are covered. The
// exclusion list is held by pointer: it must outlive the record, and later changes to it take
// effect here.
TComponentPaths TLanguageRecord::CollectAll() const {
  TComponentPaths List;
  static const QStringList kNone;
  const QStringList& Excluded = FExcluded ? *FExcluded : kNone;
  if (FRoots)
    for (QObject* Root : FRoots()) CollectComponents(QString(), List, Root, Excluded);
  return List;
}

// The main form's face comes first, then that of the first root with a font. The result is empty
// if none has one, as with the property adapter.
QString TLanguageRecord::ReferenceFace(const std::vector<QObject*>& Roots) const {
  if (QObject* Main = FMainForm ? FMainForm() : nullptr)
    if (auto F = FAdapter->GetFont(Main)) return F->Face;
  for (QObject* Root : Roots)
    if (auto F = FAdapter->GetFont(Root)) return F->Face;
  return {};
}

// Fills the first list slot the component has and leaves the others alone. The list keeps its
// length, so code that relies on item positions still works: with three items and two lines in the
// file, the third item stays, and surplus lines are dropped.
void TLanguageRecord::ReplaceLines(QObject* Component, const QStringList& Lines) {
  for (TLangLines Slot : {TLangLines::Items, TLangLines::Lines, TLangLines::Strings}) {
    auto Current = FAdapter->GetList(Component, Slot);
    if (!Current) continue;
    const qsizetype N = std::min(Current->size(), Lines.size());
    for (qsizetype I = 0; I < N; ++I) (*Current)[I] = Lines[I];
    FAdapter->SetList(Component, Slot, *Current);
    return;
  }
}

// False means that nothing was applied and the reason was logged. The error value is left for a
// file whose revision is not supported.
std::expected<bool, QString> TLanguageRecord::LoadAndApply(const QString& FileName) {
  if (!QFileInfo(FileName).isFile()) {
    LogFmt(EVT_WARNING, QStringLiteral("Language file %s not found"), {FileName});
    return false;
  }
  auto Bytes = ReadWholeFile(FileName);
  if (!Bytes) {
    LogFmt(EVT_WARNING, QStringLiteral("Language file %s cannot be read: %s"), {FileName, Bytes.error()});
    return false;
  }
  return LoadAndApplyBytes(*Bytes, FileName);
}

// Damage, record count and revision are all checked before the first component is touched, so a
// refused file leaves the forms as they were. Header is replaced only after the texts have been
// applied.
std::expected<bool, QString> TLanguageRecord::LoadAndApplyBytes(const QByteArray& Bytes, const QString& FileName) {
  TMemoryStore M;
  const bool Opened = M.Open(Bytes);
  if (!Opened || M.Store.Damaged()) {
    LogFmt(EVT_WARNING, QStringLiteral("Language file %s is damaged at offset %d: %s; nothing was changed"),
           {FileName, M.Store.DamageOffset(), Opened ? M.Store.DamageReason() : M.Store.LastError()});
    return false;
  }
  // Six records are common to all revisions: the language, three texts, the text list and the
  // flag.
  if (M.Store.RecordsPresent() < 6) {
    LogFmt(EVT_WARNING, QStringLiteral("Language file %s holds only %d records; nothing was changed"),
           {FileName, M.Store.RecordsPresent()});
    return false;
  }
  TLangFileHeader H;
  ReadLanguageHeader(M.Store, H);
  if (H.Revision > 4) return std::unexpected(QStringLiteral("Format not supported in this revision"));
  if (H.Revision == 0)
    ApplyRevision0(M.Store, H);
  else
    ApplyGroups(M.Store, H);
  Header = H;
  return true;
}

// Adjusts the fonts first, then walks the groups. A group is a path followed by an optional
// layout, a caption, a hint and a list, and each of these is read even if it is not applied, to
// keep the position right.
void TLanguageRecord::ApplyGroups(TStorefile& Store, const TLangFileHeader& H) {
  const std::vector<QObject*> Roots = FRoots ? FRoots() : std::vector<QObject*>{};
  const TComponentPaths Paths = CollectAll();
  // Taken before the loop, which may change the main form's own font and with it the face to
  // compare against.
  const QString RefFace = ReferenceFace(Roots);
  for (const auto& [Path, C] : Paths) {
    auto F = FAdapter->GetFont(C);
    if (!F) continue;
    TLangFont New = *F;
    // Only components that show the reference face follow the file's font; one with a face of its
    // own keeps it.
    if (New.Face == RefFace && !H.FontName.isEmpty()) New.Face = H.FontName;
    // With a minimum of 9, a size of 8 becomes 9 and 10 stays. Zero or a negative size is not a
    // point size and is left alone.
    if (H.Revision == 4 && New.PointSize > 0 && New.PointSize < H.MinFontSize) New.PointSize = H.MinFontSize;
    if (New.Face != F->Face || New.PointSize != F->PointSize) FAdapter->SetFont(C, New);
  }
  // The first of equal paths wins.
  QHash<QString, QObject*> ByPath;
  // Walked backwards because insert replaces an earlier value, so the first path is stored last
  // and remains.
  for (auto It = Paths.rbegin(); It != Paths.rend(); ++It) ByPath.insert(It->first.toLower(), It->second);

  const TCodePageDecoder Cp(CodePageOfLanguageFile(H.Revision, H.CharSet, H.LanguageId));
  // The number of records after the path: layout, caption, hint and list, with the layout present
  // from revision 3 on.
  const int Rest = H.Revision >= 3 ? 4 : 3;
  while (!Store.AtEnd()) {
    QByteArray PathBytes;
    Store.ReadString(PathBytes, true);
    QObject* C = ByPath.value(Decode(Cp, PathBytes).toLower(), nullptr);
    // An unknown path must skip exactly its own records, or the next text would be taken for a
    // path. Next returning false ends the skip early.
    if (!C) {
      for (int I = 0; I < Rest && Store.Next(); ++I) {
      }
      continue;
    }
    // Read before the list is replaced, which can disturb the selection, and written back at the
    // end of the group.
    const std::optional<int> Index = FAdapter->GetItemIndex(C);
    if (H.Revision >= 3) {
      std::int32_t Layout = 0;
      // 1 and 2 set the pair to (1, 0) and (0, 1); any other value leaves the component as it is.
      Store.ReadInteger(Layout, true);
      if (Layout == 1) FAdapter->SetAlignmentLayout(C, 1, 0);
      if (Layout == 2) FAdapter->SetAlignmentLayout(C, 0, 1);
    }
    QByteArray B;
    int Tag = Store.ReadString(B, true);
    if (Applies(Tag)) {
      const QString Text = Decode(Cp, B);
      // GetText serves as the test for the slot: a component without a Caption takes the text in
      // Text.
      if (FAdapter->GetText(C, TLangText::Caption))
        FAdapter->SetText(C, TLangText::Caption, Text);
      else
        FAdapter->SetText(C, TLangText::Text, Text);
    }
    Tag = Store.ReadString(B, true);
    // ShowHint changes only together with a hint that was applied, so an untranslated hint keeps
    // its present state.
    if (Applies(Tag) && FAdapter->GetText(C, TLangText::Hint)) {
      FAdapter->SetText(C, TLangText::Hint, Decode(Cp, B));
      FAdapter->SetShowHint(C, (Tag & kShowHint) != 0);
    }
    Tag = Store.ReadString(B, true);
    if (Applies(Tag)) ReplaceLines(C, SplitTextLines(Decode(Cp, B)));
    if (Index) FAdapter->SetItemIndex(C, *Index);
  }
}

// Here the path record's own tag tells which texts follow, and the texts carry no flags: an empty
// one simply means no change.
void TLanguageRecord::ApplyRevision0(TStorefile& Store, const TLangFileHeader& H) {
  // Files of the first revision name forms and the components forms own directly.
  QHash<QString, QObject*> ByPath;
  const std::vector<QObject*> Roots = FRoots ? FRoots() : std::vector<QObject*>{};
  // Components and roots are both inserted backwards, so the first of equal names wins. A form
  // goes in after its components, and an unnamed form is left out along with them.
  for (auto R = Roots.rbegin(); R != Roots.rend(); ++R) {
    QObject* Form = *R;
    const QString Name = Form->objectName();
    if (Name.isEmpty()) continue;
    const std::vector<QObject*> Owned = OwnedComponents(*FAdapter, Form);
    for (auto O = Owned.rbegin(); O != Owned.rend(); ++O)
      if (!(*O)->objectName().isEmpty()) ByPath.insert((Name + u'.' + (*O)->objectName()).toLower(), *O);
    ByPath.insert(Name.toLower(), Form);
  }
  const TCodePageDecoder Cp(CodePageOfLanguageFile(0, 0, H.LanguageId));
  while (!Store.AtEnd()) {
    QByteArray PathBytes;
    const int Kind = Store.ReadString(PathBytes, true);
    // Kinds 6 to 10 and 13 announce a caption and a hint, 11 adds a list, and 12 has a list alone.
    // After any other kind the next record is read as a path.
    bool Caption = false, Hint = false, Items = false;
    if (Kind >= 6 && Kind <= 10) Caption = Hint = true;
    if (Kind == 11) Caption = Hint = Items = true;
    if (Kind == 12) Items = true;
    if (Kind == 13) Caption = Hint = true;
    QObject* C = ByPath.value(Decode(Cp, PathBytes).toLower(), nullptr);
    QByteArray B;
    // The announced records are read even when the path is unknown, since otherwise they would be
    // taken for the paths that follow.
    if (Caption) {
      Store.ReadString(B, true);
      if (C && !B.isEmpty()) {
        const QString Text = Decode(Cp, B);
        if (FAdapter->GetText(C, TLangText::Caption))
          FAdapter->SetText(C, TLangText::Caption, Text);
        else
          FAdapter->SetText(C, TLangText::Text, Text);
      }
    }
    if (Hint) {
      Store.ReadString(B, true);
      if (C && !B.isEmpty()) FAdapter->SetText(C, TLangText::Hint, Decode(Cp, B));
    }
    if (Items) {
      Store.ReadString(B, true);
      if (C && !B.isEmpty()) ReplaceLines(C, SplitTextLines(Decode(Cp, B)));
    }
  }
}

// Builds the whole file in memory: the header in the order ReadLanguageHeader expects for revision
// 4, then one group of five records for each component with something to translate. The header is
// read back by position, so inserting or moving a record here needs the same change there.
QByteArray TLanguageRecord::BuildFile() {
  TMemoryStream Stream;
  TStorefile Store;
  Store.SetSignature(kLanguageFileSignature);
  Store.OpenStream(Stream);
  // Header texts pass no Unmapped, so only component texts report characters that could not be
  // written. If the conversion fails as a whole, Latin-1 is used.
  const auto Enc = [](const QString& S, QString* Unmapped = nullptr) {
    QByteArray B;
    if (!UnicodeToCodePage(kWriteCodePage, S, B, Unmapped)) B = S.toLatin1();
    return B;
  };
  const TLangFileHeader& H = Header;
  // The revision goes in the upper half and the language in the lower: 0x0409 gives 0x00040409. It
  // is fixed at 4 because the records below have that layout.
  Store.AppendInteger(0, static_cast<std::int32_t>((4u << 16) | H.LanguageId));
  Store.AppendString(1, Enc(H.Text1));
  Store.AppendString(2, Enc(H.Text2));
  Store.AppendString(3, Enc(H.Text3));
  QString List;
  // A break after each line, the last included; SplitTextLines starts no extra line for it, so the
  // list reads back with the same lines.
  for (const QString& L : H.TextList) List += L + QStringLiteral("\r\n");
  Store.AppendString(4, Enc(List));
  Store.AppendString(5, H.Flag);
  Store.AppendInteger(512, static_cast<std::int32_t>(H.Version));
  Store.AppendInteger(516, H.Rev2Integer);
  Store.AppendString(517, Enc(H.Rev2Text1));
  Store.AppendString(518, Enc(H.Rev2Text2));
  Store.AppendString(513, Enc(H.InputMethod));
  Store.AppendString(514, Enc(H.FontName));
  // The character set is written as 0, whatever Header.CharSet holds, since the texts are encoded
  // in 1252 and 0 selects 1252 on reading.
  Store.AppendInteger(515, 0);
  Store.AppendInteger(516, H.MinFontSize);

  const TComponentPaths Paths = CollectAll();
  for (std::size_t I = 0; I < Paths.size(); ++I) {
    const auto& [Path, C] = Paths[I];
    // Inside the loop, so an exception from one component is logged with its position and the next
    // one still gets its turn.
    try {
      const auto NonBlank = [](const std::optional<QString>& S) { return S && !S->trimmed().isEmpty(); };
      std::optional<QString> Caption = FAdapter->GetText(C, TLangText::Caption);
      // A text of spaces alone counts as none. Text is asked only when Caption is missing or
      // blank.
      if (!NonBlank(Caption)) {
        Caption = FAdapter->GetText(C, TLangText::Text);
        if (!NonBlank(Caption)) Caption.reset();
      }
      std::optional<QString> Hint = FAdapter->GetText(C, TLangText::Hint);
      if (!NonBlank(Hint)) Hint.reset();
      int Count = (Caption ? 1 : 0) + (Hint ? 1 : 0);
      std::optional<QStringList> Lines;
      const auto Counted = [&](TLangLines Slot) {
        auto L = FAdapter->GetList(C, Slot);
        return L && !L->isEmpty() ? L : std::nullopt;
      };
      // Just one list goes into a group: Items if it has entries, else Lines, else Strings.
      const std::optional<QStringList> Items = Counted(TLangLines::Items);
      const std::optional<QStringList> LinesSlot = Items ? std::nullopt : Counted(TLangLines::Lines);
      const std::optional<QStringList> Strings = Items ? std::nullopt : Counted(TLangLines::Strings);
      Count += (Items ? 1 : 0) + (LinesSlot ? 1 : 0) + (Strings ? 1 : 0);
      Lines = Items ? Items : LinesSlot ? LinesSlot : Strings;
      // A component with nothing to translate gets no group at all.
      if (Count == 0) continue;
      QString Unmapped;
      // The path's tag grows with the number of texts found: a caption and a hint give 530.
      Store.AppendString(528 + Count, Enc(Path, &Unmapped));
      // Layout 0 makes ApplyGroups leave the alignment alone.
      Store.AppendInteger(768, 0);
      // A missing text still takes a record, tagged 0, which Applies rejects. Without it the group
      // would be shorter than the four records ApplyGroups expects after a path.
      if (Caption)
        Store.AppendString(1, Enc(*Caption, &Unmapped));
      else
        Store.AppendString(0, {});
      if (Hint) {
        const std::optional<bool> Show = FAdapter->GetShowHint(C);
        // The tag is 2, plus 16 when the hint is to be shown. A component without ShowHint gets
        // 18, as if it were on.
        Store.AppendString(Show ? 2 + 16 * (*Show ? 1 : 0) : 18, Enc(*Hint, &Unmapped));
      } else {
        Store.AppendString(0, {});
      }
      if (Lines) {
        QString Text;
        for (const QString& L : *Lines) Text += L + QStringLiteral("\r\n");
        Store.AppendString(3, Enc(Text, &Unmapped));
      } else {
        Store.AppendString(0, {});
      }
      if (!Unmapped.isEmpty())
        LogFmt(EVT_WARNING, QStringLiteral("%s: characters the language file cannot hold were written as \"?\": %s"),
               {Path, Unmapped});
    } catch (const std::exception& E) {
      LogFmt(EVT_WARNING, QStringLiteral("Exception %s - component No %d"),
             {QString::fromLocal8Bit(E.what()), static_cast<int>(I)});
    }
  }
  Store.Open(false);
  // Copies the bytes, as the stream ends with this method.
  return QByteArray(reinterpret_cast<const char*>(Stream.Data().data()), static_cast<qsizetype>(Stream.Data().size()));
}

// Header.Revision becomes 4 to match what BuildFile writes, and stays so even if the writing
// fails. Failures are logged here; the caller only gets false.
bool TLanguageRecord::SaveToFile(const QString& FileName) {
  Header.Revision = 4;
  const QByteArray Bytes = BuildFile();
  const QString Dir = QFileInfo(FileName).absolutePath();
  if (!QDir().mkpath(Dir)) {
    LogFmt(EVT_ERROR, QStringLiteral("Cannot write the language file %s: the folder %s cannot be made"),
           {FileName, Dir});
    return false;
  }
  if (auto R = WriteFileAtomically(FileName, Bytes, false); !R) {
    LogFmt(EVT_ERROR, QStringLiteral("Cannot write the language file %s: %s"), {FileName, R.error()});
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

TLangList::TLangList(QObject* Owner, const QString& ProgramDir, std::shared_ptr<ILangChoiceStore> Store)
    : QObject(Owner),
      FProgramDir(ProgramDir.isEmpty() ? QDir::currentPath() : ProgramDir),
      FStore(std::move(Store)),
      FAdapter(std::make_shared<TPropertyLangAdapter>()) {
  while (FProgramDir.size() > 1 && FProgramDir.endsWith(u'/')) FProgramDir.chop(1);
}

TLangList::~TLangList() = default;

// Both records hold the old adapter, so they are dropped, and Loaded makes new ones when next
// needed. References obtained from BaseRecord or LoadedRecord before this call are no longer
// valid.
void TLangList::SetComponentAdapter(std::shared_ptr<ILangComponentAdapter> Adapter) {
  FAdapter = Adapter ? std::move(Adapter) : std::make_shared<TPropertyLangAdapter>();
  FBase.reset();
  FLoadedRecord.reset();
}

// Inserts each name at its sorted place, the order InSortedList depends on. Of names that differ
// only in case, the first one given stays.
void TLangList::SetExcludedComps(const QStringList& Value) {
  QStringList L;
  for (const QString& S : Value) {
    const auto Less = [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; };
    const auto It = std::lower_bound(L.begin(), L.end(), S, Less);
    if (It != L.end() && It->compare(S, Qt::CaseInsensitive) == 0) continue;
    L.insert(It, S);
  }
  FExcluded = L;
}

// With FCplCompatibility the direct parent is the only root. Otherwise the FForms callback
// decides, or, without one, the topmost object of the parent chain. A list without a parent may
// thus have no roots.
std::vector<QObject*> TLangList::Roots() const {
  if (!FCplCompatibility && FForms) return FForms();
  QObject* Root = parent();
  if (!FCplCompatibility)
    while (Root && Root->parent()) Root = Root->parent();
  return Root ? std::vector<QObject*>{Root} : std::vector<QObject*>{};
}

QObject* TLangList::MainForm() const {
  if (FMainForm) return FMainForm();
  return parent();
}

// Creates only the records that are missing, so it can be called at any time. Roots and main form
// are passed as callbacks and looked up at use, but OnLog is copied: a handler set after a record
// was made does not reach that record.
void TLangList::Loaded() {
  const auto RootsFn = [this] { return Roots(); };
  const auto MainFn = [this] { return MainForm(); };
  if (!FBase) {
    FBase = std::make_unique<TLanguageRecord>(FRevision, &FExcluded, RootsFn, FAdapter, MainFn);
    FBase->OnLog = OnLog;
  }
  if (!FLoadedRecord) {
    FLoadedRecord = std::make_unique<TLanguageRecord>(FRevision, &FExcluded, RootsFn, FAdapter, MainFn);
    FLoadedRecord->OnLog = OnLog;
  }
}

TLanguageRecord& TLangList::BaseRecord() {
  Loaded();
  return *FBase;
}

TLanguageRecord& TLangList::LoadedRecord() {
  Loaded();
  return *FLoadedRecord;
}

// Looks beside the program, then in its system folder. The current directory is the last resort
// and is returned without a check that it exists. The result ends with a separator, so callers
// append a bare file name.
QString TLangList::GetLanguageDir() const {
  const QString Own = FProgramDir + u'/' + FSubDir;
  if (QFileInfo(Own).isDir()) return UnicodeIncludeTrailingBackslash(Own);
  const QString System = FProgramDir + QStringLiteral("/system/") + FSubDir;
  if (QFileInfo(System).isDir()) return UnicodeIncludeTrailingBackslash(System);
  return UnicodeIncludeTrailingBackslash(QDir::currentPath() + u'/' + FSubDir);
}

// The exact name is tried first, then one that differs in case. If neither exists, the plain path
// is returned, so LoadAndApply can name the missing file in its warning.
QString TLangList::FindLanguageFile(const QString& Name) const {
  const QString Dir = GetLanguageDir();
  if (QFileInfo(Dir + Name).isFile()) return Dir + Name;
  const auto Files = ListFolder(Dir);
  const auto It = Files.find(Name.toLower());
  return It != Files.end() ? Dir + It->second : Dir + Name;
}

// An index outside the list gives 0, which is also what the switch event receives as the old code
// if no valid language was chosen before.
int TLangList::GetLanguageCode(int Index) const {
  if (Index < 0 || Index >= LanguageCount()) return 0;
  return FLanguages[static_cast<std::size_t>(Index)].Code;
}

QString TLangList::GetLanguageInfo() const { return FLoaded && FLoadedRecord ? FLoadedRecord->Header.Text2 : QString(); }

QString TLangList::GetFlagFileName(std::uint16_t LanguageId, const QString& Infix) const {
  return GetLanguageDir() + FFilePrefix + Infix + QStringLiteral("%1").arg(LanguageId, 4, 16, QChar(u'0')).toUpper() +
         QStringLiteral(".SPK");
}

bool TLangList::LoadFlag(std::uint16_t LanguageId, QByteArray& Bitmap) {
  Bitmap.clear();
  // Only the file name is passed on, because FindLanguageFile puts the folder in front again.
  const QString Name = FindLanguageFile(QFileInfo(GetFlagFileName(LanguageId, QStringLiteral("0000"))).fileName());
  if (!QFileInfo(Name).isFile()) return false;
  auto Bytes = ReadWholeFile(Name);
  if (!Bytes) return false;
  TMemoryStore M;
  if (!M.Open(*Bytes) || M.Store.RecordsPresent() < 6) return false;
  // Counted from 0, the flag follows the language, three texts and the text list. The position is
  // checked afterwards in case the seek did not arrive there.
  M.Store.Seek(5);
  if (M.Store.RecordNo() != 5) return false;
  M.Store.ReadString(Bitmap, false);
  return true;
}

// For each known language, tries numbered files from 0 up until a name is missing, so numbers must
// have no gaps: with 00000409 and 00020409 present but 00010409 absent, only the first is listed.
// Returns whether at least one file could be opened.
bool TLangList::ScanLanguages() {
  FLanguages.clear();
  const QString Dir = GetLanguageDir();
  const auto Files = ListFolder(Dir);
  bool Any = false;
  const auto Names = LanguageNames();
  for (std::size_t E = 1; E < Names.size(); ++E) {
    for (int N = 0;; ++N) {
      // The number sits above the 16-bit language id: number 1 of 0x0409 is 0x00010409.
      const int Code = (N << 16) | Names[E].Id;
      const QString Name = FFilePrefix + Hex8(Code) + QStringLiteral(".SPK");
      const auto It = Files.find(Name.toLower());
      if (It == Files.end()) break;
      auto Bytes = ReadWholeFile(Dir + It->second);
      // An unreadable file is left out of the list, but the search goes on with the next number.
      if (!Bytes) continue;
      TMemoryStore M;
      if (!M.Open(*Bytes)) continue;
      Any = true;
      TLangFileHeader H;
      ReadLanguageHeader(M.Store, H);
      QString Text = H.Text1;
      if (H.Revision >= 1) Text += QStringLiteral(" [") + PackedVersionText(H.Version) + u']';
      Text += QStringLiteral(" - ") + H.Text3;
      FLanguages.push_back({Text, Code});
      if (N >= 0xFFFF) break;
    }
  }
  return Any;
}

// The handler gets CanChange by reference and can refuse the switch by clearing it; without a
// handler it stays true.
void TLangList::DoBeforeLanguageSwitch(int OldCode, int NewCode, bool& CanChange) {
  if (BeforeLanguageSwitch) BeforeLanguageSwitch(this, OldCode, NewCode, CanChange);
}

void TLangList::DoAfterLanguageSwitch() {
  if (AfterLanguageSwitch) AfterLanguageSwitch(this);
}

void TLangList::SetLanguageIndexProperty(int Value) {
  if (auto R = SetLanguageIndex(Value); !R) Log(EVT_ERROR, R.error());
}

// An index out of range or a refused switch returns without an error and without a change. An
// error comes only from a file of an unsupported revision.
std::expected<void, QString> TLangList::SetLanguageIndex(int Value) {
  if (Value < 0 || Value >= LanguageCount()) return {};
  bool CanChange = true;
  DoBeforeLanguageSwitch(GetLanguageCode(FLanguageIndex), GetLanguageCode(Value), CanChange);
  if (!CanChange) return {};
  FLanguageIndex = Value;
  // Saved before the file is read, so the choice is remembered even if loading then fails.
  if (FAutoload) SaveLanguage();
  const QString File = FindLanguageFile(FFilePrefix + Hex8(GetLanguageCode(Value)) + QStringLiteral(".SPK"));
  auto R = LoadedRecord().LoadAndApply(File);
  if (!R) {
    FLoaded = false;
    return std::unexpected(R.error());
  }
  // False when the file was missing or damaged; the event below is then not fired, as no text
  // changed.
  FLoaded = *R;
  if (FLoaded) DoAfterLanguageSwitch();
  return {};
}

// Three passes, each run only if the one before found nothing: the full code, the language without
// the file number, then the primary language in the low 10 bits. Code 0x00010409 can so end at
// 0x0809, as both have 9 there. False means no match.
std::expected<bool, QString> TLangList::SelectLanguageCode(int Code) {
  int Found = -1;
  for (int I = 0; I < LanguageCount() && Found < 0; ++I)
    if (GetLanguageCode(I) == Code) Found = I;
  for (int I = 0; I < LanguageCount() && Found < 0; ++I)
    if ((GetLanguageCode(I) & 0xFFFF) == (Code & 0xFFFF)) Found = I;
  for (int I = 0; I < LanguageCount() && Found < 0; ++I)
    if ((GetLanguageCode(I) & 0x3FF) == (Code & 0x3FF)) Found = I;
  if (Found < 0) return false;
  if (auto R = SetLanguageIndex(Found); !R) return std::unexpected(R.error());
  return true;
}

// Has no pass for the full code, as a system language has no file number. 0x0C07 falls back to
// 0x0407, since both have 7 in the low 10 bits.
std::expected<bool, QString> TLangList::SelectUserDefault() {
  const int Id = UserDefaultLangId();
  int Found = -1;
  for (int I = 0; I < LanguageCount() && Found < 0; ++I)
    if ((GetLanguageCode(I) & 0xFFFF) == Id) Found = I;
  for (int I = 0; I < LanguageCount() && Found < 0; ++I)
    if ((GetLanguageCode(I) & 0x3FF) == (Id & 0x3FF)) Found = I;
  if (Found < 0) return false;
  if (auto R = SetLanguageIndex(Found); !R) return std::unexpected(R.error());
  return true;
}

// The machine-wide choice is asked before the user's, and the first one found is final: if no
// listed language matches it, the result is false and the user default is not tried. A read error
// is logged and passes on to the next place.
std::expected<bool, QString> TLangList::LoadSavedLanguage() {
  if (!FRegKey.isEmpty() && FStore) {
    for (auto Root : {ILangChoiceStore::TRoot::LocalMachine, ILangChoiceStore::TRoot::CurrentUser}) {
      auto V = FStore->ReadCode(Root, FRegKey, objectName());
      if (!V) {
        Log(EVT_WARNING, V.error());
        continue;
      }
      if (*V) return SelectLanguageCode(static_cast<int>(**V));
    }
  }
  return SelectUserDefault();
}

// Without a key, a store or a chosen language there is nothing to save. A failed write is just a
// warning, so the switch itself goes on.
void TLangList::SaveLanguage() {
  if (FRegKey.isEmpty() || !FStore || FLanguageIndex < 0) return;
  if (auto R = FStore->WriteCode(FRegKey, objectName(), static_cast<std::uint32_t>(GetLanguageCode(FLanguageIndex)));
      !R)
    LogFmt(EVT_WARNING, QStringLiteral("The chosen language cannot be remembered: %s"), {R.error()});
}

// Writes the texts the components show at this moment, so it yields the original ones only before
// a translation has been applied.
bool TLangList::SaveOriginal() {
  return BaseRecord().SaveToFile(GetLanguageDir() + FFilePrefix + QStringLiteral("ORIGINAL.SPK"));
}

// Does its work once; the flag is set first, so a call made from within it returns at once. The
// original texts are exported before the saved language is loaded, which would replace them.
std::expected<void, QString> TLangList::FirstActivation(const QStringList& Arguments) {
  if (FFirstActivationDone) return {};
  FFirstActivationDone = true;
  Loaded();
  for (const QString& Arg : Arguments) {
    if (!TCmdLine::IsSwitchArgument(Arg)) continue;
    QString L = Arg.toLower();
    // Gives both spellings of a switch one form, so "/CO" is matched as "-co". Only the beginning
    // is compared.
    L[0] = u'-';
    if (!L.startsWith(QLatin1String("-co"))) continue;
    if (Beep) Beep();
    ScanLanguages();
    // FBase exists because Loaded ran above. These fields go into the header BuildFile writes.
    TLangFileHeader& H = FBase->Header;
    H.Version = PackVersionText(QStringLiteral(VELMORA_VERSION_TEXT));
    H.InputMethod = qEnvironmentVariable("QT_IM_MODULE");
    if (QObject* Main = MainForm())
      if (auto F = FAdapter->GetFont(Main)) H.FontName = F->Face;
    H.CharSet = 0;
    SaveOriginal();
    // One export is enough, even if the switch is given twice.
    break;
  }
  // Fills the list that LoadSavedLanguage searches, so it must come before it.
  ScanLanguages();
  if (FAutoload) {
    if (auto R = LoadSavedLanguage(); !R) return std::unexpected(R.error());
  }
  return {};
}
