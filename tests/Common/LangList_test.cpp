/*
 * Exercises the translation of a form from language files, from finding the files to writing one.
 * ScanLanguages lists the files of the language folder, a selection by index, code, saved value or
 * user locale loads one, and its texts are written into the properties of the components named in
 * it. CoreForm builds a small form of plain QObjects around a TLangList, and helpers build the
 * file bytes record by record. Order matters: a file has to be on disk before the scan, and the
 * scan has to run before an index can be selected.
 */
#include "LangList.h"

#include "SpkBytes.h"
#include "TestSupport.h"
#include "TextStorage.h"
#include "VelmoraVersion.h"
#include "VersionInfo.h"
#include "registry/LangChoiceStore.h"
#include "registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// A component of a form built on QtCore alone: the slots as published properties.
class TestComp : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Caption MEMBER Caption)
  Q_PROPERTY(QString Hint MEMBER Hint)
  Q_PROPERTY(bool ShowHint MEMBER ShowHint)
public:
  TestComp(QObject* Parent, const QString& Name, const QString& C, const QString& H = {}) : QObject(Parent) {
    setObjectName(Name);
    Caption = C;
    Hint = H;
  }
  QString Caption;
  QString Hint;
  // Starts true and is turned off by the French test file, which makes it a further sign that a
  // file was applied.
  bool ShowHint = true;
};

// A list component with a selection. A shorter translated list replaces just the first lines, and
// ItemIndex has to survive that; alignment receives the layout value of a revision 3 file.
class TestList : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Caption MEMBER Caption)
  Q_PROPERTY(QStringList Items MEMBER Items)
  Q_PROPERTY(int ItemIndex MEMBER ItemIndex)
  Q_PROPERTY(int alignment MEMBER alignment)
public:
  TestList(QObject* Parent, const QString& Name) : QObject(Parent) { setObjectName(Name); }
  QString Caption;
  QStringList Items;
  int ItemIndex = -1;
  int alignment = 0;
};

const QString kDuration = "Duration: %s";

// The main window of a test program: a form with a button, a message table, a
// label no file translates and a list.
struct CoreForm {
  // Form comes first because the others take its address as their parent. As their QObject parent
  // it also deletes them, so the plain pointers need no delete.
  TestComp Form{nullptr, "Frm_VelmoraMain", "Velmora"};
  TestComp* BtnBuild = new TestComp(&Form, "BtnBuild", "Build DVD", "Start building");
  TTextStorage* Ts = new TTextStorage(&Form, "Ts", {"Cancel", kDuration});
  TestComp* LbUntranslated = new TestComp(&Form, "LbUntranslated", "Untranslated");
  TestList* CbMode = new TestList(&Form, "CbMode");
  TLangList* List;
  std::vector<QString> Warnings;

  CoreForm(const QString& ProgramDir, std::shared_ptr<ILangChoiceStore> Store = nullptr) {
    CbMode->Caption = "Mode";
    CbMode->Items = {"One", "Two", "Three", "Four", "Five"};
    CbMode->ItemIndex = 4;
    List = new TLangList(&Form, ProgramDir, std::move(Store));
    List->setObjectName("Lng_LangId");
    List->SetFilePrefix("KZP_");
    List->SetSubDir("lang");
    List->SetRegKey("Software\\Quarn\\Velmora");
    List->OnLog = [this](const void*, TSeverity S, const QString& Fmt, const TFmtArgs& Args) {
      if (S >= EVT_WARNING) Warnings.push_back(FormatDelphi(Fmt, Args));
    };
    List->Loaded();
    // The records log through handlers of their own; these lines send the warnings of a direct
    // LoadAndApply to Warnings.
    List->LoadedRecord().OnLog = List->OnLog;
    List->BaseRecord().OnLog = List->OnLog;
  }
  bool AllEnglish() const {
    return BtnBuild->Caption == "Build DVD" && BtnBuild->Hint == "Start building" && BtnBuild->ShowHint &&
           Ts->GetItems() == QStringList{"Cancel", kDuration} && LbUntranslated->Caption == "Untranslated" &&
           CbMode->Caption == "Mode" && CbMode->Items.first() == "One" && Form.Caption == "Velmora";
  }
};

// Bit 0x20 in a tag marks a text as translated: 0x21 is a marked caption, 0x22 a marked hint, 0x23
// marked items. LbUntranslated carries a plain 0x01, so its text must not be applied.
SpkRecords FrenchRecords(SpkHeader H = {}) {
  H.Flag = SpkFlag2x2();
  SpkRecords R = SpkHeaderRecords(H);
  // The literals hold code page 1252 bytes and break after \xe9, because a following e or a would
  // be read as a further digit of the hex escape.
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.BtnBuild", .Texts = 2, .CaptionTag = 0x21,
                                .Caption = "Cr\xe9" "er le DVD", .HintTag = 0x22, .Hint = "Lancer la cr\xe9" "ation"},
                               H.Revision));
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.Ts", .ItemsTag = 0x23,
                                .Items = SpkLines({"Annuler", "Dur\xe9" "e : %s"})},
                               H.Revision));
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.LbUntranslated", .CaptionTag = 0x01, .Caption = "Not marked"},
                               H.Revision));
  return R;
}

QByteArray French(SpkHeader H = {}) { return SpkStore(FrenchRecords(H)); }

void WriteFile(const QString& Name, const QByteArray& Bytes) {
  QDir().mkpath(QFileInfo(Name).absolutePath());
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(F.write(Bytes), Bytes.size());
}

QByteArray ReadFile(const QString& Name) {
  QFile F(Name);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

bool IsFrench(const CoreForm& F) {
  return F.BtnBuild->Caption == QString("Cr\u00e9er le DVD") && F.BtnBuild->Hint == QString("Lancer la cr\u00e9ation") &&
         !F.BtnBuild->ShowHint && F.Ts->GetItems() == QStringList{"Annuler", QString("Dur\u00e9e : %s")} &&
         F.LbUntranslated->Caption == "Untranslated";
}

}  // namespace

// The file number is eight hex digits: a counter in the upper four and the language id in the
// lower four. The scan counts up per language and stops at the first missing number, so with 0000
// and 0002 present the second file is not found. A file that exists but fails to open does not
// stop it.
TEST(LangList, ScanListsFilesUpToTheFirstGap) {
  SpkHeader Rev0;
  Rev0.Revision = 0;
  struct Row {
    const char* What;
    std::vector<std::pair<QString, QByteArray>> Files;
    QStringList Texts;
    std::vector<int> Codes;
  };
  const std::vector<Row> Rows{
      {"two files of one language",
       {{"KZP_0000040C.SPK", French()}, {"KZP_0001040C.SPK", French(Rev0)}},
       {QString("Fran\u00e7ais [2.0.0.95] - French"), QString("Fran\u00e7ais - French")},
       {0x040C, 0x1040C}},
      {"a gap ends the search", {{"KZP_0000040C.SPK", French()}, {"KZP_0002040C.SPK", French()}}, {}, {0x040C}},
      {"a file that fails to open is skipped",
       {{"KZP_0000040C.SPK", "NOT A LANGUAGE FILE AT ALL"}, {"KZP_0001040C.SPK", French()}},
       {},
       {0x1040C}},
      {"names regardless of case", {{"kzp_0000040c.spk", French()}}, {}, {0x040C}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TempDir Dir;
    for (const auto& [Name, Bytes] : R.Files) WriteFile(Dir.qpath() + "/lang/" + Name, Bytes);
    CoreForm F(Dir.qpath());
    EXPECT_EQ(F.List->GetLanguageDir(), Dir.qpath() + "/lang/");
    EXPECT_TRUE(F.List->ScanLanguages());
    std::vector<int> Codes;
    QStringList Texts;
    for (const TLanguageEntry& E : F.List->Languages()) Codes.push_back(E.Code), Texts << E.Text;
    EXPECT_EQ(Codes, R.Codes);
    if (!R.Texts.isEmpty()) EXPECT_EQ(Texts, R.Texts);
  }
}

TEST(LangList, NamesAreDecodedByTheFilesCharacterSet) {
  // 204 is the Russian character set. 1 is the default set, which names no code page, and the
  // Cyrillic name has to come out right for it too.
  for (int CharSet : {204, 1}) {
    SCOPED_TRACE(CharSet);
    TempDir Dir;
    SpkHeader H;
    H.LanguageId = 0x0419;
    H.Name = "\xd0\xf3\xf1\xf1\xea\xe8\xe9";  // cp1251
    H.Text3 = "Russian";
    H.CharSet = CharSet;
    // No lang folder exists directly under the program folder here, so the search has to settle on
    // system/lang.
    WriteFile(Dir.qpath() + "/system/lang/KZP_00000419.SPK", SpkStore(SpkHeaderRecords(H)));
    CoreForm F(Dir.qpath());
    EXPECT_EQ(F.List->GetLanguageDir(), Dir.qpath() + "/system/lang/");
    ASSERT_TRUE(F.List->ScanLanguages());
    EXPECT_EQ(F.List->Languages().at(0).Text, QString("\u0420\u0443\u0441\u0441\u043a\u0438\u0439 [2.0.0.95] - Russian"));
  }
}

// An exact code wins, then the same language id, then the same primary language in the low ten
// bits. 0x2040C finds 0x040C by its lower half; 0x080C shares 0x0C with 0x040C; German 0x0407
// matches nothing. Where both entries fit equally, the first is taken, hence index 0.
TEST(LangList, SelectsByCodeLanguageAndPrimaryLanguage) {
  TempDir Dir;
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", French());
  SpkHeader Second;
  Second.Info = "Second";
  WriteFile(Dir.qpath() + "/lang/KZP_0001040C.SPK", French(Second));
  CoreForm F(Dir.qpath());
  ASSERT_TRUE(F.List->ScanLanguages());
  struct Row {
    int Code;
    bool Found;
    int Index;
  };
  for (const Row& R : std::vector<Row>{{0x1040C, true, 1}, {0x040C, true, 0}, {0x2040C, true, 0},
                                       {0x080C, true, 0}, {0x0407, false, -1}}) {
    SCOPED_TRACE(R.Code);
    // Starts from the other entry, so a selection that did nothing would leave the wrong index and
    // show up.
    F.List->SetLanguageIndex(R.Index == 0 ? 1 : 0).value();
    auto Got = F.List->SelectLanguageCode(R.Code);
    ASSERT_TRUE(Got.has_value());
    EXPECT_EQ(*Got, R.Found);
    if (R.Found) EXPECT_EQ(F.List->GetLanguageIndex(), R.Index);
  }
  F.List->SetLanguageIndex(1).value();
  EXPECT_EQ(F.List->GetLanguageInfo(), "Second");
  EXPECT_TRUE(IsFrench(F));
}

// Belgian French has no file of its own and takes the French one through the primary language.
// German has no match, returns false and leaves the form in English.
TEST(LangList, UserDefaultLanguage) {
  TempDir Dir;
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", French());
  {
    EnvGuard L("LC_ALL", "fr_BE.UTF-8");
    CoreForm F(Dir.qpath());
    F.List->ScanLanguages();
    EXPECT_EQ(F.List->SelectUserDefault(), true);
    EXPECT_TRUE(IsFrench(F));
  }
  {
    EnvGuard L("LC_ALL", "de_DE.UTF-8");
    CoreForm F(Dir.qpath());
    F.List->ScanLanguages();
    EXPECT_EQ(F.List->SelectUserDefault(), false);
    EXPECT_TRUE(F.AllEnglish());
  }
}

TEST(LangList, RemembersTheChoiceInTheRegistry) {
  TempDir Dir;
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", French());
  WriteFile(Dir.qpath() + "/lang/KZP_0001040C.SPK", French());
  const QString Reg = Dir.qpath() + "/reg";
  const QString Key = "Software\\Quarn\\Velmora";
  TRegistryStore Hklm(TRegRoot::LocalMachine, Reg), Hkcu(TRegRoot::CurrentUser, Reg);
  ASSERT_TRUE(Hklm.WriteDWord(Key, "Lng_LangId", 0x1040C));
  ASSERT_TRUE(Hkcu.WriteDWord(Key, "Lng_LangId", 0x040C));
  {
    CoreForm F(Dir.qpath(), std::make_shared<TRegistryLangChoiceStore>(Reg));
    F.List->ScanLanguages();
    EXPECT_EQ(F.List->LoadSavedLanguage(), true);
    EXPECT_EQ(F.List->GetLanguageIndex(), 1);  // HKLM wins
    // The switch wrote HKCU only, as a DWORD.
    EXPECT_EQ(Hkcu.ReadValue(Key, "Lng_LangId")->Data, TRegData(std::uint32_t{0x1040C}));
    EXPECT_EQ(Hklm.ReadDWord(Key, "Lng_LangId"), 0x1040C);

    // A refused switch loads and writes nothing; an index outside the list does nothing.
    ASSERT_TRUE(Hkcu.WriteDWord(Key, "Lng_LangId", 7));
    int Asked = 0;
    F.List->BeforeLanguageSwitch = [&](QObject*, int Old, int New, bool& Can) {
      ++Asked;
      EXPECT_EQ(Old, 0x1040C);
      EXPECT_EQ(New, 0x040C);
      Can = false;
    };
    // Index 0 asks and is refused. The list ends at 1, so 2 and -1 return before asking, and Asked
    // stays at 1.
    F.List->SetLanguageIndex(0).value();
    F.List->SetLanguageIndex(2).value();
    F.List->SetLanguageIndex(-1).value();
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(F.List->GetLanguageIndex(), 1);
    // The 7 written above is still there, so the refused switch stored nothing.
    EXPECT_EQ(Hkcu.ReadDWord(Key, "Lng_LangId"), 7u);
  }
  {
    // A value of another type counts as none, with a warning.
    ASSERT_TRUE(Hklm.WriteString(Key, "Lng_LangId", "1040C"));
    // The HKLM value of the wrong type is passed over, and the search goes on to HKCU.
    CoreForm F(Dir.qpath(), std::make_shared<TRegistryLangChoiceStore>(Reg));
    F.List->SetAutoload(false);
    F.List->ScanLanguages();
    EXPECT_EQ(F.List->LoadSavedLanguage(), false);  // HKCU's 7 matches nothing
    EXPECT_EQ(F.Warnings.size(), 1u);
  }
}

TEST(LangList, AppliesMarkedEntriesOnly) {
  TempDir Dir;
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", French());
  CoreForm F(Dir.qpath());
  int After = 0;
  F.List->AfterLanguageSwitch = [&](QObject* Sender) {
    EXPECT_EQ(Sender, F.List);
    ++After;
  };
  F.List->ScanLanguages();
  F.List->SetLanguageIndex(0).value();
  EXPECT_TRUE(IsFrench(F));
  EXPECT_EQ(After, 1);
  EXPECT_EQ(F.List->GetLanguageInfo(), "Traduction de test");
  // A translation whose placeholders do not fit gives the English text filled.
  EXPECT_EQ(F.Ts->TranslateFmt(kDuration, {QString("1:00")}), QString("Dur\u00e9e : 1:00"));
  // The stored translation asks for more arguments and other types than the call passes, so it
  // cannot be filled.
  SpkRecords R = SpkHeaderRecords({});
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.Ts", .ItemsTag = 0x23,
                                .Items = SpkLines({"Annuler", "%d %n %s %p %x%%%"})}));
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", SpkStore(R));
  // Index 0 is already selected; choosing it again still reads the file anew, which is what brings
  // in the rewritten text.
  F.List->SetLanguageIndex(0).value();
  EXPECT_EQ(F.Ts->TranslateFmt(kDuration, {QString("1:00")}), "Duration: 1:00");
}

TEST(LangList, OlderRevisionsAndRefusedFiles) {
  TempDir Dir;
  const QString Name = Dir.qpath() + "/lang/KZP_0000040C.SPK";
  // Revision 0: the path tag says which texts follow.
  SpkRecords R0{SpkRecord(0, QByteArray("\x07\x04", 2)), SpkRecord(1, "Deutsch"), SpkRecord(2), SpkRecord(3, "German"),
                SpkRecord(4), SpkRecord(5), SpkRecord(11, "Frm_VelmoraMain.CbMode"), SpkRecord(0, "Modus"),
                SpkRecord(0), SpkRecord(0, "Eins\r\nZwei\r\n"), SpkRecord(12, "frm_velmoramain.ts"),
                SpkRecord(0, "Abbrechen\r\n"), SpkRecord(99, "Frm_VelmoraMain.BtnBuild"),
                SpkRecord(6, "Frm_VelmoraMain.Missing"), SpkRecord(0, "x"), SpkRecord(0, "y"),
                SpkRecord(7, "Frm_VelmoraMain.BtnBuild"), SpkRecord(0), SpkRecord(0, "Starten")};
  {
    // In R0 an empty record means no text, so BtnBuild keeps its caption and gets just the hint.
    // Tag 99 is passed over, and so are the two texts of the missing component; otherwise the next
    // path would be read from the wrong record.
    WriteFile(Name, SpkStore(R0));
    CoreForm F(Dir.qpath());
    ASSERT_EQ(F.List->LoadedRecord().LoadAndApply(Name), true);
    EXPECT_EQ(F.CbMode->Caption, "Modus");
    EXPECT_EQ(F.CbMode->Items, (QStringList{"Eins", "Zwei", "Three", "Four", "Five"}));
    EXPECT_EQ(F.Ts->GetItems(), (QStringList{"Abbrechen", kDuration}));
    EXPECT_EQ(F.BtnBuild->Caption, "Build DVD");
    EXPECT_EQ(F.BtnBuild->Hint, "Starten");
  }
  // Revisions 2 and 3: groups of 4 and of 5 records; a missed path skips its group.
  for (int Rev : {2, 3}) {
    SCOPED_TRACE(Rev);
    SpkHeader H;
    H.Revision = Rev;
    SpkRecords R = SpkHeaderRecords(H);
    // This group names a component that does not exist. Skipping it takes the right group size, or
    // the reader would not land on the CbMode path.
    SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.Nobody", .CaptionTag = 0x21, .Caption = "x"}, Rev));
    SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.CbMode", .Layout = 1, .CaptionTag = 0x21,
                                  .Caption = "Mode FR", .ItemsTag = 0x23, .Items = SpkLines({"Un", "Deux", "Trois"})},
                                 Rev));
    WriteFile(Name, SpkStore(R));
    CoreForm F(Dir.qpath());
    ASSERT_EQ(F.List->LoadedRecord().LoadAndApply(Name), true);
    EXPECT_EQ(F.CbMode->Caption, "Mode FR");
    EXPECT_EQ(F.CbMode->Items, (QStringList{"Un", "Deux", "Trois", "Four", "Five"}));
    EXPECT_EQ(F.CbMode->ItemIndex, 4);
    // The layout value takes effect in revision 3 but not in revision 2, whose groups are one
    // record shorter.
    EXPECT_EQ(F.CbMode->alignment, Rev == 3 ? 1 : 0);
  }
  // Revision 5 is refused as a whole; a file of 5 records is not loaded.
  {
    SpkHeader H;
    H.Revision = 5;
    WriteFile(Name, French(H));
    CoreForm F(Dir.qpath());
    F.List->ScanLanguages();
    // The scan still lists a revision 5 file; the refusal comes as an error when it is selected.
    auto R = F.List->SetLanguageIndex(0);
    ASSERT_FALSE(R.has_value());
    EXPECT_EQ(R.error(), "Format not supported in this revision");
    EXPECT_TRUE(F.AllEnglish());
  }
  {
    SpkRecords Five = FrenchRecords();
    Five.resize(5);
    WriteFile(Name, SpkStore(Five));
    CoreForm F(Dir.qpath());
    EXPECT_EQ(F.List->LoadedRecord().LoadAndApply(Name), false);
  }
}

TEST(LangList, DamagedFilesChangeNothing) {
  const QByteArray Good = French();
  // Offset of the first group record: the file head is 23 bytes, ending with the four-byte count
  // at 19, and the header records follow.
  const int FirstGroup = 23 + [] {
    int N = 0;
    SpkHeader H;
    H.Flag = SpkFlag2x2();
    for (const QByteArray& R : SpkHeaderRecords(H)) N += R.size();
    return N;
  }();
  const auto WithInt = [&](int At, std::int32_t V) { return QByteArray(Good).replace(At, 4, SpkInt(V)); };
  struct Row {
    const char* What;
    QByteArray Bytes;
  };
  // A record has 8 bytes in front of its text and the closing length behind. The first group's
  // path is 24 characters long, so its closing length sits at FirstGroup + 8 + 24.
  const std::vector<Row> Rows{
      {"forward length -4", WithInt(FirstGroup, -4)},
      {"forward length 0", WithInt(FirstGroup, 0)},
      {"forward length 7", WithInt(FirstGroup, 7)},
      {"forward length past the end", WithInt(FirstGroup, Good.size())},
      {"wrong closing length", WithInt(FirstGroup + 8 + 24, 5)},
      {"last closing length cut off", Good.left(Good.size() - 1)},
      {"wrong signature", QByteArray(Good).replace(1, 1, "u")},
      {"count -1", WithInt(19, -1)},
      {"count 2^31-1", WithInt(19, 0x7FFFFFFF)},
      {"17 MiB", Good + QByteArray(17 * 1024 * 1024, '\0')},
      {"empty file", QByteArray()},
  };
  TempDir Dir;
  const QString Name = Dir.qpath() + "/lang/KZP_0000040C.SPK";
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    WriteFile(Name, R.Bytes);
    CoreForm F(Dir.qpath());
    EXPECT_EQ(F.List->LoadedRecord().LoadAndApply(Name), false);
    EXPECT_TRUE(F.AllEnglish());
    ASSERT_EQ(F.Warnings.size(), 1u);
    EXPECT_TRUE(F.Warnings[0].contains(Name)) << F.Warnings[0].toStdString();
  }
  // Random damage: never a hang or a crash, and a file that is refused changed nothing.
  std::mt19937 Rng(20061219);
  int Refused = 0;
  for (int I = 0; I < 2000; ++I) {
    QByteArray Bytes = Good;
    const int N = 1 + static_cast<int>(Rng() % 4);
    for (int K = 0; K < N; ++K) {
      const int At = static_cast<int>(Rng() % Bytes.size());
      switch (Rng() % 3) {
        case 0: Bytes[At] = static_cast<char>(Rng()); break;
        case 1: Bytes.truncate(At); break;
        default: Bytes.replace(At, std::min<qsizetype>(4, Bytes.size() - At), SpkInt(static_cast<std::int32_t>(Rng())));
      }
      // An empty array would make the next modulo divide by zero.
      if (Bytes.isEmpty()) break;
    }
    CoreForm F(Dir.qpath());
    const auto Result = F.List->LoadedRecord().LoadAndApplyBytes(Bytes, Name);
    // A refusal is either an error, as for an unsupported revision, or a plain false; the form has
    // to be untouched in both cases.
    if (!Result || !*Result) {
      ++Refused;
      ASSERT_TRUE(F.AllEnglish()) << "mutation " << I;
    }
  }
  // Guards against mutations that mostly miss: if few were refused, the check above would hardly
  // have run.
  EXPECT_GT(Refused, 1000);
}

namespace {

// What the program writes for the core form: the revision-4 header of the base
// record, then one group per component with texts.
QByteArray OriginalFor(int Marked, const QByteArray& Version) {
  // Builds the expected file independently of the form. The original belongs to no language, so
  // its id is 0 and its name, info and font are empty. Marked is or-ed into the text tags: 0 as
  // the program writes them, 0x20 for a file whose texts count as translated.
  SpkHeader H;
  H.LanguageId = 0;
  H.Name = H.Info = H.Text3 = H.Font = {};
  H.Version = PackVersionText(QString::fromLatin1(Version));
  SpkRecords R = SpkHeaderRecords(H);
  // The groups follow the order in which CoreForm creates its components, the form first; the
  // comparison is byte by byte, so a new component needs its group in the same place.
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain", .CaptionTag = 1 | Marked, .Caption = "Velmora"}));
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.BtnBuild", .Texts = 2, .CaptionTag = 1 | Marked,
                                .Caption = "Build DVD", .HintTag = 18 | Marked, .Hint = "Start building"}));
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.Ts", .ItemsTag = 3 | Marked,
                                .Items = SpkLines({"Cancel", "Duration: %s"})}));
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.LbUntranslated", .CaptionTag = 1 | Marked,
                                .Caption = "Untranslated"}));
  SpkAppend(R, SpkGroupRecords({.Path = "Frm_VelmoraMain.CbMode", .Texts = 2, .CaptionTag = 1 | Marked,
                                .Caption = "Mode", .ItemsTag = 3 | Marked,
                                .Items = SpkLines({"One", "Two", "Three", "Four", "Five"})}));
  return SpkStore(R);
}

}  // namespace

TEST(LangList, WritesTheOriginalFileOnRequest) {
  EnvGuard Ime("QT_IM_MODULE", nullptr);
  struct Row {
    QStringList Args;
    bool Writes;
  };
  // After a dash a name that merely begins with co is enough, as in -coXYZ; after a slash co has
  // to be the whole name, with or without a value. Giving the switch twice still writes and beeps
  // once.
  const std::vector<Row> Rows{{{"-co"}, true},        {{"/CO"}, true},         {{"-coXYZ"}, true},
                              {{"/co=x"}, true},      {{"co"}, false},         {{"/content/film.avi"}, false},
                              {{"/cox"}, false},      {{"x.avi", "-co", "-co"}, true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Args.join(' ').toStdString());
    TempDir Dir;
    QDir().mkpath(Dir.qpath() + "/lang");
    CoreForm F(Dir.qpath());
    int Beeps = 0;
    F.List->Beep = [&] { ++Beeps; };
    ASSERT_TRUE(F.List->FirstActivation(R.Args).has_value());
    ASSERT_TRUE(F.List->FirstActivation(R.Args).has_value());  // runs once
    const QString Name = Dir.qpath() + "/lang/KZP_ORIGINAL.SPK";
    EXPECT_EQ(QFileInfo::exists(Name), R.Writes);
    EXPECT_EQ(Beeps, R.Writes ? 1 : 0);
    if (R.Writes) EXPECT_EQ(ReadFile(Name), OriginalFor(0, VELMORA_VERSION_TEXT));
  }
}

TEST(LangList, OriginalFileRoundTrip) {
  TempDir Dir;
  QDir().mkpath(Dir.qpath() + "/lang");
  CoreForm F(Dir.qpath());
  F.List->BaseRecord().Header.Version = PackVersionText("2.0.0.95");
  ASSERT_TRUE(F.List->SaveOriginal());
  const QString Name = Dir.qpath() + "/lang/KZP_ORIGINAL.SPK";
  const QByteArray Written = ReadFile(Name);
  EXPECT_EQ(Written, OriginalFor(0, "2.0.0.95"));

  // Nothing in a fresh file is marked translated; marked, every text applies.
  F.BtnBuild->Caption = "changed";
  F.Ts->SetItems({"changed", "changed"});
  // Loading succeeds, yet the caption stays changed, since no text carries the mark.
  EXPECT_EQ(F.List->LoadedRecord().LoadAndApply(Name), true);
  EXPECT_EQ(F.BtnBuild->Caption, "changed");
  WriteFile(Dir.qpath() + "/marked.SPK", OriginalFor(0x20, "2.0.0.95"));
  EXPECT_EQ(F.List->LoadedRecord().LoadAndApply(Dir.qpath() + "/marked.SPK"), true);
  EXPECT_TRUE(F.AllEnglish());

  // A character code page 1252 lacks becomes "?", with one warning naming the component.
  F.LbUntranslated->Caption = QString("A \u2192 B");
  ASSERT_TRUE(F.List->SaveOriginal());
  EXPECT_TRUE(ReadFile(Name).contains("A ? B"));
  ASSERT_EQ(F.Warnings.size(), 1u);
  EXPECT_TRUE(F.Warnings[0].contains("Frm_VelmoraMain.LbUntranslated"));

  // A folder that cannot be written: false, and the old file stays whole.
  if (::geteuid() != 0) {
    // Root is not bound by permission bits, so this check is left to other users.
    const QByteArray Before = ReadFile(Name);
    // Mode 0555 bars new files in the folder but not writing to the existing one, so false here
    // shows that saving needs to create a file beside it. The mode is set back below so that the
    // folder's contents can be removed again.
    ASSERT_EQ(::chmod(QFile::encodeName(Dir.qpath() + "/lang").constData(), 0555), 0);
    F.LbUntranslated->Caption = "other";
    EXPECT_FALSE(F.List->SaveOriginal());
    ::chmod(QFile::encodeName(Dir.qpath() + "/lang").constData(), 0755);
    EXPECT_EQ(ReadFile(Name), Before);
    EXPECT_TRUE(F.Warnings.back().contains(Name));
  }
}

#include "LangList_test.moc"
