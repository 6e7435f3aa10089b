#include "ProjectFile.h"

#include "AtomicFile.h"
#include "Prompt.h"
#include "PropertyWalker.h"
#include "TextStorage.h"
#include "U_VTHelper.h"
#include "Various_utils.h"
#include "VersionInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>

namespace {

// The loader's texts that the language pack translates.
const char* const TextNotValid = "This file doesn't seem to be a valid %s project file.";
const char* const TextTooOld = "This project file is too old to be loaded. A more recent project file is needed.";
const char* const TextNotLoaded = "At least one file can't be loaded.";
const char* const TextSeeLog = "See the log for more details.";
const char* const TextFileChanged = "File not found or changed: \"%s\"";
const char* const TextSubtitleChanged = "Subtitle file not found or changed: \"%s\"";

const QString CountName = QStringLiteral("Count");
const QString ItemPrefix = QStringLiteral("Item");

// ---------------------------------------------------------------------------
// Writing

// Appends one character of element text in the file's encoding; false for a
// character that XML cannot hold at all, not even as a reference.
bool AppendEncoded(QByteArray& Out, char32_t C) {
  if (C == U'&') {
    Out += "&amp;";
  } else if (C == U'<') {
    Out += "&lt;";
  } else if (C == U'>') {
    Out += "&gt;";
  } else if ((C >= 0x20 && C <= 0x7E) || (C >= 0xA0 && C <= 0xFF)) {
    Out += static_cast<char>(static_cast<unsigned char>(C));
  } else if (C == 0x09 || C == 0x0A || C == 0x0D || (C >= 0x7F && C <= 0x9F) ||
             (C >= 0x100 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) || (C >= 0x10000 && C <= 0x10FFFF)) {
    // Line ends too: a reader would otherwise turn CR LF into LF.
    Out += "&#" + QByteArray::number(static_cast<unsigned>(C)) + ';';
  } else {
    return false;
  }
  return true;
}

// The document as the walker writes it: one element per line, CR LF, two spaces
// per level. A group's start tag waits for its first child, so a group without any
// becomes an empty-element tag.
class TProjectXmlSink : public IValueSink {
public:
  TProjectXmlSink() { FOut += "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"; }

  void BeginGroup(const QString& Name) override {
    OpenPending();
    FPath.push_back(Name);
    FPendingOpen = true;
  }

  void EndGroup() override {
    if (FPath.empty()) return;
    const QString Name = FPath.back();
    if (FPendingOpen) {
      FPendingOpen = false;
      FPath.pop_back();
      Line('<' + Tag(Name) + "/>");
      return;
    }
    FPath.pop_back();
    Line("</" + Tag(Name) + '>');
  }

  void Write(const QString& Name, const TStoredValue& Value) override {
    OpenPending();
    QString Text;
    switch (Value.Kind) {
      case TStoredValue::Text: Text = Value.Str; break;
      case TStoredValue::DWord:
        Text = QString::number(static_cast<std::int32_t>(static_cast<std::uint32_t>(Value.Number)));
        break;
      case TStoredValue::QWord: Text = QString::number(static_cast<qint64>(Value.Number)); break;
      case TStoredValue::Binary: break;
    }
    if (Text.isEmpty()) {
      Line('<' + Tag(Name) + "/>");
      return;
    }
    QByteArray Body;
    const std::u32string Chars = Text.toStdU32String();
    for (const char32_t C : Chars) {
      if (!AppendEncoded(Body, C) && FError.isEmpty())
        FError = Fmt("The value of \"%s\" holds a character that a project file cannot hold (U+%.4X)",
                     WherePath(Name), static_cast<unsigned>(C));
    }
    // Lone surrogates: toStdU32String makes them U+FFFD; look at the text itself.
    for (qsizetype I = 0; I < Text.size() && FError.isEmpty(); ++I) {
      const QChar Ch = Text[I];
      if (Ch.isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
        ++I;
      } else if (Ch.isSurrogate()) {
        FError = Fmt("The value of \"%s\" holds a character that a project file cannot hold (U+%.4X)",
                     WherePath(Name), static_cast<unsigned>(Ch.unicode()));
      }
    }
    Line('<' + Tag(Name) + '>' + Body + "</" + Tag(Name) + '>');
  }

  // Empty when every value could be written.
  const QString& Error() const { return FError; }
  const QByteArray& Bytes() const { return FOut; }

private:
  static QByteArray Tag(const QString& Name) { return Name.toLatin1(); }

  QString WherePath(const QString& Name) const {
    QStringList P(FPath.begin(), FPath.end());
    P << Name;
    return P.join(u'/');
  }

  void OpenPending() {
    if (!FPendingOpen) return;
    FPendingOpen = false;
    const QString Name = FPath.back();
    FPath.pop_back();
    Line('<' + Tag(Name) + '>');
    FPath.push_back(Name);
  }

  void Line(const QByteArray& Text) {
    FOut += QByteArray(static_cast<qsizetype>(FPath.size()) * 2, ' ');
    FOut += Text;
    FOut += "\r\n";
  }

  QByteArray FOut;
  std::vector<QString> FPath;
  bool FPendingOpen = false;
  QString FError;
};

// ---------------------------------------------------------------------------
// Reading

struct TXmlNode {
  QString Name;
  QString Text;
  std::vector<std::unique_ptr<TXmlNode>> Children;

  const TXmlNode* Child(QStringView ChildName) const {
    for (const auto& C : Children)
      if (C->Name == ChildName) return C.get();
    return nullptr;
  }
};

// The text of the file in its declared encoding, with the declaration's encoding
// taken out (the text is handed to the parser already decoded).
std::expected<QString, QString> DecodeProjectText(const QByteArray& Data) {
  QByteArray Bytes = Data;
  bool Utf8 = true;
  if (Bytes.startsWith("\xEF\xBB\xBF")) {
    Bytes.remove(0, 3);
  } else if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
    return std::unexpected(QStringLiteral("the file is in UTF-16, which project files never are"));
  }
  qsizetype EncFrom = -1, EncLen = 0;
  if (Bytes.startsWith("<?xml")) {
    const qsizetype End = Bytes.indexOf("?>");
    if (End > 0) {
      static const QRegularExpression Enc(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z0-9._-]*)\\1"));
      const QString Decl = QString::fromLatin1(Bytes.left(End));
      const QRegularExpressionMatch M = Enc.match(Decl);
      if (M.hasMatch()) {
        EncFrom = M.capturedStart(0);
        EncLen = M.capturedLength(0);
        const QString Name = M.captured(2).toLower();
        if (Name == u"utf-8" || Name == u"utf8") {
          Utf8 = true;
        } else if (Name == u"iso-8859-1" || Name == u"iso8859-1" || Name == u"latin1" || Name == u"latin-1" ||
                   Name == u"windows-1252" || Name == u"cp1252" || Name == u"us-ascii" || Name == u"ascii") {
          Utf8 = false;
        } else {
          return std::unexpected(Fmt("the encoding \"%s\" is not one project files are written in", M.captured(2)));
        }
      }
    }
  }
  QString Text;
  if (Utf8) {
    QStringDecoder D(QStringDecoder::Utf8);
    Text = D.decode(Bytes);
    if (D.hasError()) return std::unexpected(QStringLiteral("the file is declared UTF-8 but is not"));
  } else {
    // Windows writers put their ANSI code page (windows-1252) under this header, so
    // 0x80-0x9F are read as that code page's characters ("€" is 0x80); the C1
    // controls they would be in Latin-1 never occur in a project.
    static const char16_t Cp1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    Text.resize(Bytes.size());
    for (qsizetype I = 0; I < Bytes.size(); ++I) {
      const auto B = static_cast<unsigned char>(Bytes[I]);
      Text[I] = QChar(B >= 0x80 && B <= 0x9F ? Cp1252[B - 0x80] : char16_t(B));
    }
  }
  // Blanks in place of the encoding keep every line and column where it was.
  if (EncFrom >= 0) Text.replace(EncFrom, EncLen, QString(EncLen, u' '));
  // Characters XML does not allow (a NUL byte among them) make the file not well
  // formed, wherever they are.
  qint64 Line = 1, Column = 1;
  for (const QChar Ch : std::as_const(Text)) {
    const char16_t U = Ch.unicode();
    if ((U < 0x20 && U != 0x09 && U != 0x0A && U != 0x0D) || U == 0xFFFE || U == 0xFFFF)
      return std::unexpected(Fmt("line %d, column %d: the character U+%.4X is not allowed in XML", Line, Column,
                                 static_cast<unsigned>(U)));
    if (U == 0x0A) {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
  }
  return Text;
}

// An "&" that begins no reference is taken literally, as files written without
// escaping have it.
QString EscapeBareAmpersands(const QString& Text) {
  static const QRegularExpression Bare(
      QStringLiteral("&(?!(?:amp|lt|gt|quot|apos|#[0-9]+|#x[0-9A-Fa-f]+);)"));
  QString Out = Text;
  Out.replace(Bare, QStringLiteral("&amp;"));
  return Out;
}

std::expected<std::unique_ptr<TXmlNode>, QString> ParseProjectXml(const QString& Text) {
  QXmlStreamReader R(Text);
  std::unique_ptr<TXmlNode> Root;
  std::vector<TXmlNode*> Stack;
  int Elements = 0;
  // Element names repeat; one shared copy of each.
  QHash<QString, QString> Names;
  while (!R.atEnd()) {
    switch (R.readNext()) {
      case QXmlStreamReader::DTD:
        return std::unexpected(QStringLiteral("a document type declaration is not allowed in a project file"));
      case QXmlStreamReader::EntityReference:
        return std::unexpected(QStringLiteral("entity references are not allowed in a project file"));
      case QXmlStreamReader::StartElement: {
        if (++Elements > MaxProjectElements)
          return std::unexpected(Fmt("the file holds more than %d elements", MaxProjectElements));
        if (static_cast<int>(Stack.size()) >= MaxProjectNesting)
          return std::unexpected(Fmt("line %d: elements are nested deeper than %d levels",
                                     static_cast<qint64>(R.lineNumber()), MaxProjectNesting));
        auto Node = std::make_unique<TXmlNode>();
        const QString Name = R.name().toString();
        auto It = Names.constFind(Name);
        if (It == Names.constEnd()) It = Names.insert(Name, Name);
        Node->Name = *It;
        TXmlNode* Raw = Node.get();
        if (Stack.empty())
          Root = std::move(Node);
        else
          Stack.back()->Children.push_back(std::move(Node));
        Stack.push_back(Raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (!Stack.empty()) Stack.pop_back();
        break;
      case QXmlStreamReader::Characters:
        if (!Stack.empty()) Stack.back()->Text += R.text();
        break;
      default: break;
    }
  }
  if (R.hasError())
    return std::unexpected(Fmt("line %d, column %d: %s", static_cast<qint64>(R.lineNumber()),
                               static_cast<qint64>(R.columnNumber()), R.errorString()));
  if (!Root) return std::unexpected(QStringLiteral("the file holds no element"));
  return Root;
}

// The walker's source over the parsed document. A group is entered by name (the
// first match) or, for the items of a collection, by node.
class TProjectXmlSource : public IValueSource {
public:
  explicit TProjectXmlSource(const TXmlNode& Root) { FStack.push_back(&Root); }

  bool EnterGroup(const QString& Name) override {
    const TXmlNode* C = FStack.back()->Child(Name);
    if (!C) return false;
    FStack.push_back(C);
    return true;
  }
  void EnterNode(const TXmlNode& Node) { FStack.push_back(&Node); }
  void LeaveGroup() override {
    if (FStack.size() > 1) FStack.pop_back();
  }
  std::optional<TStoredValue> Read(const QString& Name) override {
    const TXmlNode* C = FStack.back()->Child(Name);
    if (!C) return std::nullopt;
    return TStoredValue::FromText(C->Text);
  }
  QString Where(const QString& Name) const override {
    QStringList P;
    for (const TXmlNode* N : FStack) P << N->Name;
    P << Name;
    return P.join(u'/');
  }

  // The item groups of the current collection group: "Item<N>" with N below its
  // Count, the first of each N, in the order of N. Count only limits: no item is
  // made for a group that is not there.
  std::vector<const TXmlNode*> ItemGroups() const {
    const TXmlNode& G = *FStack.back();
    const TXmlNode* CountNode = G.Child(CountName);
    const auto Count = CountNode ? ParseStoredDecimal(CountNode->Text) : std::nullopt;
    std::vector<const TXmlNode*> Items;
    if (!Count || *Count <= 0) return Items;
    std::map<qint64, const TXmlNode*> ByIndex;
    for (const auto& C : G.Children) {
      const QStringView Name(C->Name);
      if (!Name.startsWith(ItemPrefix) || Name.size() == ItemPrefix.size()) continue;
      const QStringView Digits = Name.mid(ItemPrefix.size());
      // Plain decimal without sign or leading zero, so each index has one name.
      if (Digits[0] < u'0' || Digits[0] > u'9' || (Digits.size() > 1 && Digits[0] == u'0')) continue;
      const auto N = ParseStoredDecimal(Digits);
      if (!N || *N >= *Count) continue;
      ByIndex.emplace(*N, C.get());
    }
    Items.reserve(ByIndex.size());
    for (const auto& [N, Node] : ByIndex) Items.push_back(Node);
    return Items;
  }

private:
  std::vector<const TXmlNode*> FStack;
};

// The walker for project files: a collection is "Count" and "Item0".. groups,
// values that cannot be read keep the default, and a list's own cap applies.
class TProjectWalker : public TPropertyWalker {
public:
  TProjectWalker() : TPropertyWalker(TReadPolicy::Lenient) {}

  // What the caps dropped since the last call, as "n of m <list>" parts.
  QStringList TakeDropped() { return std::exchange(FDropped, {}); }

  // The items a collection group holds (for the titles, which the loader reads).
  static std::vector<const TXmlNode*> Items(TProjectXmlSource& Source) { return Source.ItemGroups(); }

protected:
  void WriteNested(IValueSink& Sink, const QString& Name, const QObject& Child) override {
    const auto* List = dynamic_cast<const IPersistentList*>(&Child);
    if (!List) {
      TPropertyWalker::WriteNested(Sink, Name, Child);
      return;
    }
    Sink.BeginGroup(Name);
    WriteObject(Sink, Child);
    Sink.Write(CountName, TStoredValue::FromText(QString::number(List->ListCount())));
    for (int I = 0; I < List->ListCount(); ++I)
      if (const QObject* Item = List->ListItem(I)) TPropertyWalker::WriteNested(Sink, ItemPrefix + QString::number(I), *Item);
    Sink.EndGroup();
  }

  std::expected<void, QString> ReadNested(IValueSource& Source, const QString& Name, QObject& Child) override {
    auto* List = dynamic_cast<IPersistentList*>(&Child);
    if (!List) return TPropertyWalker::ReadNested(Source, Name, Child);
    auto& S = static_cast<TProjectXmlSource&>(Source);
    if (!S.EnterGroup(Name)) return {};
    (void)ReadObject(S, Child);
    const std::vector<const TXmlNode*> Groups = S.ItemGroups();
    List->ListClear();
    const std::size_t Kept = std::min<std::size_t>(Groups.size(), static_cast<std::size_t>(List->ListReadLimit()));
    for (std::size_t I = 0; I < Kept; ++I) {
      QObject* Item = List->ListAdd();
      S.EnterNode(*Groups[I]);
      (void)ReadObject(S, *Item);
      S.LeaveGroup();
    }
    if (Kept < Groups.size())
      FDropped << Fmt("%d of %d %s", static_cast<qint64>(Groups.size() - Kept), static_cast<qint64>(Groups.size()),
                      Name);
    List->ListLoaded();
    S.LeaveGroup();
    return {};
  }

private:
  QStringList FDropped;
};

QString Translated(const TProjectLoadContext& C, const char* English) {
  const QString E = QString::fromUtf8(English);
  return C.Texts ? C.Texts->Translate(E) : E;
}

QString TranslatedFmt(const TProjectLoadContext& C, const char* English, const TFmtArgs& Args) {
  const QString E = QString::fromUtf8(English);
  return C.Texts ? C.Texts->TranslateFmt(E, Args) : SafeFormat(E, Args);
}

void LogLine(const TProjectLoadContext& C, TSeverity Severity, const QString& Fmt, const TFmtArgs& Args) {
  if (C.Log) C.Log(nullptr, Severity, Fmt, Args);
}

void Box(const TProjectLoadContext& C, const QString& Text) {
  if (C.Prompt) C.Prompt->Ask(TPromptKind::Warning, C.AppTitle, Text, TPromptButtons::Ok, TPromptAnswer::Ok);
}

// "File "%s" is not a valid project file" and its box; Reason, when given, as a
// second line.
bool RefuseNotValid(const TProjectLoadContext& C, const QString& FileName, const QString& Reason) {
  LogLine(C, EVT_ERROR, QStringLiteral("File \"%s\" is not a valid project file"), {FileName});
  Box(C, TranslatedFmt(C, TextNotValid, {QStringLiteral("Velmora")}));
  if (!Reason.isEmpty()) LogLine(C, EVT_ERROR, QStringLiteral("%s"), {Reason});
  return false;
}

std::expected<QByteArray, QString> ReadProjectBytes(const QString& FileName) {
  const QFileInfo Info(FileName);
  // Only a regular file is opened: a FIFO or a device could block or never end.
  if (!Info.exists()) return std::unexpected(QStringLiteral("the file does not exist"));
  if (!Info.isFile()) return std::unexpected(QStringLiteral("it is not a regular file"));
  if (Info.size() > MaxProjectFileSize)
    return std::unexpected(Fmt("the file is larger than %d bytes", static_cast<qint64>(MaxProjectFileSize)));
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return std::unexpected(F.errorString());
  QByteArray Data = F.read(MaxProjectFileSize + 1);
  if (F.error() != QFileDevice::NoError) return std::unexpected(F.errorString());
  if (Data.size() > MaxProjectFileSize)
    return std::unexpected(Fmt("the file is larger than %d bytes", static_cast<qint64>(MaxProjectFileSize)));
  return Data;
}

// The part of the first source that makes the title unusable, or empty when every
// part is an absolute path to a regular file of its recorded size. Sources are
// only looked at here, never opened.
std::optional<QString> ChangedSourcePart(const TVideoSegmentstorage& Title) {
  const TAvFileCluster* Source = Title.FileSet()->Items(0);
  if (!Source || Source->Cluster().Count() == 0) return Title.friendly_name();
  const TFileCluster& Parts = Source->Cluster();
  for (int I = 0; I < Parts.Count(); ++I) {
    const QString Name = Parts.Items(I)->FileName();
    if (!QDir::isAbsolutePath(Name) || !QFileInfo(Name).isFile()) return Name;
  }
  QString Name;
  if (!Parts.FilesUnchanged(Name)) return Name;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

QString ProgramProjectVersion() {
  TVersionInfo V;
  V.UseApplicationFile();
  return V.FileVersion();
}

QStringList ProjectFileTexts() {
  QStringList L;
  for (const char* T : {TextNotValid, TextTooOld, TextNotLoaded, TextSeeLog, TextFileChanged, TextSubtitleChanged})
    L << QString::fromUtf8(T);
  return L;
}

void AddProjectFileTexts(TTextStorage& Texts) {
  const QStringList Keys = Texts.Keys();
  QStringList Missing;
  for (const QString& T : ProjectFileTexts())
    if (!Keys.contains(T, Qt::CaseInsensitive)) Missing << T;
  if (Missing.isEmpty()) return;
  // The keys grow by the English texts; the current texts keep their language.
  const QStringList Items = Texts.GetItems();
  Texts.SetItems(Keys + Missing);
  Texts.Loaded();
  QStringList NewItems = Items;
  while (NewItems.size() < Keys.size()) NewItems << Keys[NewItems.size()];
  NewItems = NewItems.mid(0, Keys.size()) + Missing;
  Texts.SetItems(NewItems);
}

QString DefaultProjectFileName(const QString& WorkingFolder, const TVideo_segments_collection& Project) {
  QString Folder = WorkingFolder;
  if (!Folder.endsWith(u'/')) Folder += u'/';
  QString Name = Project.GetProject_Name();
  Name.replace(u'/', u'_');
  return Folder + Name + u'.' + QLatin1StringView(ProjectFileExtension);
}

std::expected<QString, QString> SaveProject(const QString& FileName, const TMenuStorage& Menu,
                                            TVideo_segments_collection& Project, const TLogFmtEvent& Log) {
  if (Project.Count() == 0) return std::unexpected(QStringLiteral("The project holds no title; nothing was written."));
  const QFileInfo Chosen(FileName);
  const QString Base = Chosen.completeBaseName();
  if (FileName.isEmpty() || Base.isEmpty())
    return std::unexpected(Fmt("\"%s\" names no project file", FileName));
  const QString Name = Chosen.path() + u'/' + Base + u'.' + QLatin1StringView(ProjectFileExtension);

  // The name is the file's base name, written as such; it is kept only when the
  // file is.
  const QString OldName = Project.StoredProject_Name();
  Project.SetProject_Name(Base);
  TProjectXmlSink Sink;
  TProjectWalker Walker;
  Sink.BeginGroup(QStringLiteral("Velmora"));
  Sink.Write(QStringLiteral("AppName"), TStoredValue::FromText(QStringLiteral("Velmora")));
  Sink.Write(QStringLiteral("AppVersion"), TStoredValue::FromText(ProgramProjectVersion()));
  Sink.Write(QStringLiteral("AppMinVersion"), TStoredValue::FromText(QString::fromLatin1(ProjectMinVersion)));
  Sink.BeginGroup(QStringLiteral("menu"));
  Walker.WriteObject(Sink, Menu);
  Sink.EndGroup();
  Sink.BeginGroup(QStringLiteral("segments"));
  Walker.WriteObject(Sink, Project);
  Sink.Write(CountName, TStoredValue::FromText(QString::number(Project.Count())));
  for (int I = 0; I < Project.Count(); ++I) {
    Sink.BeginGroup(ItemPrefix + QString::number(I));
    Walker.WriteObject(Sink, *Project.Items(I));
    Sink.EndGroup();
  }
  Sink.EndGroup();
  Sink.EndGroup();
  if (!Sink.Error().isEmpty()) {
    Project.SetProject_Name(OldName);
    return std::unexpected(Sink.Error());
  }
  if (auto W = WriteFileAtomically(Name, Sink.Bytes(), true); !W) {
    Project.SetProject_Name(OldName);
    return std::unexpected(Fmt("Project \"%s\" could not be written: %s", Name, W.error()));
  }
  if (Log) Log(nullptr, EVT_INFO, QStringLiteral("Project \"%s\" saved."), {Name});
  return Name;
}

bool LoadProject(const QString& FileName, TMenuStorage& Menu, TVideo_segments_collection& Project,
                 const TProjectLoadContext& Context) {
  const TProjectLoadContext& C = Context;
  auto Bytes = ReadProjectBytes(FileName);
  if (!Bytes) return RefuseNotValid(C, FileName, Bytes.error());
  auto Text = DecodeProjectText(*Bytes);
  if (!Text) return RefuseNotValid(C, FileName, Text.error());
  auto Root = ParseProjectXml(EscapeBareAmpersands(*Text));
  if (!Root) return RefuseNotValid(C, FileName, Root.error());
  const TXmlNode& Doc = **Root;

  // 1. The application's name, exactly.
  const TXmlNode* AppName = Doc.Name == u"Velmora" ? Doc.Child(u"AppName") : nullptr;
  if (!AppName || AppName->Text != u"Velmora") return RefuseNotValid(C, FileName, {});

  // 2. and 3. The version, compared number by number.
  const TXmlNode* AppVersion = Doc.Child(u"AppVersion");
  const QString Version = AppVersion ? AppVersion->Text : QString();
  if (CompareNumericText(QString::fromLatin1(ProjectMinVersion), Version) > 0) {
    LogLine(C, EVT_ERROR, QStringLiteral("File \"%s\" comes from an older version (%s) that is no longer supported."),
            {FileName, Version});
    Box(C, Translated(C, TextTooOld));
    return false;
  }
  if (!C.ProgramVersion.isEmpty() && CompareNumericText(C.ProgramVersion, Version) > 0)
    LogLine(C, EVT_WARNING,
            QStringLiteral("File \"%s\" was created with an earlier version, you should save to update to this version."),
            {FileName});

  // 4. Everything is read into new objects; the menu starts as the current one, so
  // an element the file lacks keeps the current value.
  TProjectWalker Walker;
  TProjectXmlSource Source(Doc);
  TMenuStorage NewMenu;
  NewMenu.Assign(Menu);
  if (Source.EnterGroup(QStringLiteral("menu"))) {
    (void)Walker.ReadObject(Source, NewMenu);
    Source.LeaveGroup();
  }
  TVideo_segments_collection NewProject;
  qint64 Held = 0;
  if (Source.EnterGroup(QStringLiteral("segments"))) {
    (void)Walker.ReadObject(Source, NewProject);
    const std::vector<const TXmlNode*> Titles = TProjectWalker::Items(Source);
    Held = static_cast<qint64>(Titles.size());
    for (const TXmlNode* Node : Titles) {
      if (NewProject.Count() >= TVideo_segments_collection::MaxTitles) break;
      TVideoSegmentstorage* Title = NewProject.Add();
      Source.EnterNode(*Node);
      (void)Walker.ReadObject(Source, *Title);
      Source.LeaveGroup();
      if (const QStringList Dropped = Walker.TakeDropped(); !Dropped.isEmpty())
        LogLine(C, EVT_WARNING, QStringLiteral("Title \"%s\" holds more than a title may have; left out: %s"),
                {Title->friendly_name(), Dropped.join(QStringLiteral(", "))});
    }
    Source.LeaveGroup();
  }

  // 5. The titles beyond the limit were never made; they are only counted.
  if (Held > TVideo_segments_collection::MaxTitles)
    LogLine(C, EVT_WARNING,
            QStringLiteral("This save contains more segments (%d) than the limit (%d). Last segments will be removed."),
            {Held, static_cast<qint64>(TVideo_segments_collection::MaxTitles)});

  // 6. Titles whose source is gone or changed, and subtitle files that did not load.
  bool Dropped = false;
  for (int I = 0; I < NewProject.Count();) {
    TVideoSegmentstorage* Title = NewProject.Items(I);
    if (const auto Part = ChangedSourcePart(*Title)) {
      LogLine(C, EVT_WARNING, QStringLiteral("%s"), {TranslatedFmt(C, TextFileChanged, {*Part})});
      NewProject.Delete(I);
      Dropped = true;
      continue;
    }
    Texternal_subt_collection* Subs = Title->External_Subts();
    for (int K = 0; K < Subs->Count();) {
      if (Subs->Items(K)->IsLoaded()) {
        ++K;
        continue;
      }
      LogLine(C, EVT_WARNING, QStringLiteral("%s"), {TranslatedFmt(C, TextSubtitleChanged, {Subs->Items(K)->filename()})});
      Subs->Delete(K);
    }
    ++I;
  }

  // The file has been read to its end: now the current project changes.
  const QString StoredName = NewProject.StoredProject_Name();
  if (C.BeforeReplace) C.BeforeReplace();
  Menu.Assign(NewMenu);
  Project.Clear();
  Project.TakeItemsFrom(NewProject);
  if (Project.Count() > 0) Project.SetProject_Name(StoredName);

  // 8.
  if (Dropped) Box(C, Translated(C, TextNotLoaded) + QStringLiteral("\r\n") + Translated(C, TextSeeLog));
  // 9.
  return Project.Count() > 0;
}
