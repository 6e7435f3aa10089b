/*
 * Checks how a language pack reaches real widgets, and the picker that lets the user choose a
 * pack. WidgetForm builds a dialog whose object names form the paths that the records of a pack
 * refer to; Group and FrenchWidgets make such a pack in memory, and WriteFile puts it into the
 * folder the language list scans. A pack must be on disk before the scan, and the list must be
 * fully set up before its Loaded call. Picker joins the form, the list and a TLanguageChoice, so
 * that a mouse click runs the whole way from row to translated text.
 */
#include "LangList.h"
#include "LanguageChoice.h"
#include "Prompt.h"
#include "SpkBytes.h"
#include "TestSupport.h"
#include "TextStorage.h"
#include "WidgetLangAdapter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Returns void because ASSERT_TRUE needs that. Truncating lets a test replace a pack by a shorter
// one under the same name without leaving old bytes at its end.
void WriteFile(const QString& Name, const QByteArray& Bytes) {
  QDir().mkpath(QFileInfo(Name).absolutePath());
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Bytes);
}

// Hands the widget back with its own type, so a member can be created and named in a single
// initialiser.
template <class W>
W* Named(W* Widget, const char* Name) {
  Widget->setObjectName(Name);
  return Widget;
}

// A dialog of a few widgets of each kind the language pack translates.
struct WidgetForm {
  // Declared first, since the members below use it as their parent while they are initialised. As
  // the parent it also deletes them, which is why they are plain pointers.
  QDialog Form;
  QPushButton* BtnOk = Named(new QPushButton("OK", &Form), "BtnOk");
  QGroupBox* GbBox = Named(new QGroupBox("Box", &Form), "GbBox");
  QLabel* LbInfo = Named(new QLabel("Info", GbBox), "LbInfo");
  QComboBox* CbItems = Named(new QComboBox(&Form), "CbItems");
  QListWidget* LwList = Named(new QListWidget(&Form), "LwList");
  QLineEdit* EdName = Named(new QLineEdit("name", &Form), "EdName");
  QCheckBox* CkTip = Named(new QCheckBox("Tip", &Form), "CkTip");
  QTabWidget* TabMain = Named(new QTabWidget(&Form), "TabMain");
  // Has no parent until addTab takes it over; its path is still Frm_Test.TsPage1.
  QWidget* TsPage1 = Named(new QWidget, "TsPage1");
  QMenu* MnuFile = Named(new QMenu("File", &Form), "MnuFile");
  QAction* ActOpen = Named(new QAction("Open", MnuFile), "ActOpen");
  QDockWidget* DockLog = Named(new QDockWidget("Log", &Form), "DockLog");
  QFrame* BrowseFolder = Named(new QFrame(&Form), "BrowseFolder");
  QLabel* X = Named(new QLabel("X", BrowseFolder), "X");
  QDialog* Child = Named(new QDialog(&Form), "Frm_Child");
  QLabel* LbChild = Named(new QLabel("Child", Child), "LbChild");
  TTextStorage* Ts = new TTextStorage(&Form, "Ts", {"Cancel", "Duration: %s"});
  TLangList* List;

  explicit WidgetForm(const QString& ProgramDir) {
    Form.setObjectName("Frm_Test");
    Form.setWindowTitle("Test");
    auto* L = new QVBoxLayout(&Form);
    for (QWidget* W : std::initializer_list<QWidget*>{BtnOk, GbBox, CbItems, LwList, EdName, CkTip, TabMain, BrowseFolder})
      L->addWidget(W);
    (new QVBoxLayout(GbBox))->addWidget(LbInfo);
    CbItems->addItems({"One", "Two", "Three", "Four", "Five"});
    // The last item is selected although the French pack translates just three, to show that new
    // item texts leave the selection alone.
    CbItems->setCurrentIndex(4);
    LwList->addItems({"First", "Second"});
    CkTip->setToolTip("A tip");
    TabMain->addTab(TsPage1, "Page");
    MnuFile->addAction(ActOpen);
    DockLog->setFloating(true);
    // Makes the frame a level of its own in the paths: its label is Frm_Test.BrowseFolder.X, while
    // LbInfo inside the group box is plain Frm_Test.LbInfo.
    BrowseFolder->setProperty("ownsComponents", true);
    BrowseFolder->setToolTip("Browse");
    Child->setWindowTitle("Child dialog");
    QFont F("DejaVu Sans", 9);
    Form.setFont(F);
    // Differs from the form's font in both ways that matter to a pack: another face, which has to
    // stay, and a size of 7, below the pack's minimum of 8.
    LbInfo->setFont(QFont("Liberation Serif", 7));
    List = new TLangList(&Form, ProgramDir);
    List->setObjectName("Lng_LangId");
    List->SetFilePrefix("KZP_");
    List->SetSubDir("lang");
    // Letter case doesn't matter in these names. An exclusion covers the component itself and not
    // what it contains, so LbInfo and X are still translated.
    List->SetExcludedComps({"Frm_Test.BrowseFolder", "frm_test.GBBOX"});
    BindLangListToWidgets(*List);
    // Only this test's forms are roots, whatever else the test program has open.
    List->SetFormsProvider([this] { return std::vector<QObject*>{&Form, Child}; });
    List->SetMainFormProvider([this] { return &Form; });
    // Comes last: prefix, folder, exclusions, widget binding and both providers have to be in
    // place when the list records the original texts.
    List->Loaded();
  }
};

// One component's records. A tag of 0 goes with an absent text, so a caller names just the parts
// its component has.
SpkRecords Group(const char* Path, int CaptionTag, const QByteArray& Caption, int HintTag = 0,
                 const QByteArray& Hint = {}, int ItemsTag = 0, const QByteArray& Items = {}, int Layout = 0) {
  return SpkGroupRecords({.Path = Path, .Layout = Layout, .CaptionTag = CaptionTag, .Caption = Caption,
                          .HintTag = HintTag, .Hint = Hint, .ItemsTag = ItemsTag, .Items = Items});
}

// Texts are single bytes, not UTF-8: 0xE9 has to arrive as U+00E9. That literal is split before
// its next "e", because a hex escape takes in each hex digit that follows. Some item lists are
// shorter than the widget's own on purpose.
QByteArray FrenchWidgets(const QByteArray& Info = "Traduction", bool WithFlag = true) {
  SpkHeader H;
  H.Info = Info;
  H.Font = "Liberation Sans";
  H.MinFont = 8;
  if (WithFlag) H.Flag = SpkFlag2x2();
  SpkRecords R = SpkHeaderRecords(H);
  for (const SpkRecords& G : std::vector<SpkRecords>{
           Group("Frm_Test", 0x21, "Essai"),
           Group("Frm_Test.BtnOk", 0x21, "D'accord"),
           Group("Frm_Test.GbBox", 0x21, "Bo\xeete"),
           Group("Frm_Test.LbInfo", 0x21, "<b>x</b>", 0, {}, 0, {}, 1),
           Group("Frm_Test.CbItems", 0, {}, 0, {}, 0x23, SpkLines({"Un", "Deux", "Trois"})),
           Group("Frm_Test.LwList", 0, {}, 0, {}, 0x23, SpkLines({"Premier"})),
           Group("Frm_Test.EdName", 0x21, "nom", 0x32, "Votre <i>nom</i>"),
           Group("Frm_Test.CkTip", 0x01, "Non", 0x22, "Une astuce"),
           Group("Frm_Test.TsPage1", 0x21, "Page FR"),
           Group("Frm_Test.MnuFile", 0x21, "Fichier"),
           Group("Frm_Test.ActOpen", 0x21, "Ouvrir", 0x32, "Ouvrir un fichier"),
           Group("Frm_Test.DockLog", 0x21, "Journal"),
           Group("Frm_Test.BrowseFolder", 0, {}, 0x32, "Parcourir"),
           Group("Frm_Test.BrowseFolder.X", 0x21, "X FR", 0, {}, 0, {}, 2),
           Group("Frm_Child", 0x21, "Enfant"),
           Group("Frm_Child.LbChild", 0x21, "Enfant FR"),
           Group("Frm_Test.Ts", 0, {}, 0, {}, 0x23, SpkLines({"Annuler", "Dur\xe9" "e : %s"}))})
    SpkAppend(R, G);
  return SpkStore(R);
}

}  // namespace

// The comparison covers order as well as content. GbBox and BrowseFolder are absent because they
// are excluded, and Frm_Child starts a path of its own, although its parent is the form, because
// it is listed as a root.
TEST(LangWidgets, CollectsPathsByOwners) {
  TempDir Dir;
  WidgetForm F(Dir.qpath());
  QStringList Paths;
  for (const auto& [Path, C] : F.List->LoadedRecord().CollectAll()) Paths << Path;
  EXPECT_EQ(Paths, (QStringList{"Frm_Test", "Frm_Test.BtnOk", "Frm_Test.LbInfo", "Frm_Test.CbItems", "Frm_Test.LwList",
                                "Frm_Test.EdName", "Frm_Test.CkTip", "Frm_Test.TabMain", "Frm_Test.TsPage1",
                                "Frm_Test.MnuFile", "Frm_Test.ActOpen", "Frm_Test.DockLog", "Frm_Test.BrowseFolder.X",
                                "Frm_Test.Ts", "Frm_Test.Lng_LangId", "Frm_Child", "Frm_Child.LbChild"}))
      << Paths.join(", ").toStdString();
}

TEST(LangWidgets, AppliesAFileToWidgets) {
  TempDir Dir;
  // The name has to match what the list looks for: the "lang" folder, the prefix KZP_ and then the
  // language number in hex.
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", FrenchWidgets());
  WidgetForm F(Dir.qpath());
  F.List->ScanLanguages();
  ASSERT_TRUE(F.List->SetLanguageIndex(0).has_value());
  ASSERT_TRUE(F.List->LanguageLoaded());

  EXPECT_EQ(F.Form.windowTitle(), "Essai");
  EXPECT_EQ(F.BtnOk->text(), "D'accord");
  EXPECT_EQ(F.GbBox->title(), "Box");  // excluded, but its label changes
  EXPECT_EQ(F.LbInfo->text(), "<b>x</b>");
  EXPECT_EQ(F.LbInfo->textFormat(), Qt::PlainText);  // shown as written
  // Layout 1 in the pack moves this label to the right, and layout 2 puts X at the left.
  EXPECT_EQ(F.LbInfo->alignment(), Qt::AlignRight | Qt::AlignTop);
  EXPECT_EQ(F.X->text(), "X FR");
  EXPECT_EQ(F.X->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  QStringList Items;
  for (int I = 0; I < F.CbItems->count(); ++I) Items << F.CbItems->itemText(I);
  // Three texts for five items: the first three change, the rest keep their original text.
  EXPECT_EQ(Items, (QStringList{"Un", "Deux", "Trois", "Four", "Five"}));
  EXPECT_EQ(F.CbItems->currentIndex(), 4);
  EXPECT_EQ(F.LwList->item(0)->text(), "Premier");
  EXPECT_EQ(F.LwList->item(1)->text(), "Second");
  EXPECT_EQ(F.EdName->text(), "nom");
  EXPECT_EQ(F.EdName->toolTip(), "<qt>Votre &lt;i&gt;nom&lt;/i&gt;</qt>");  // shown, never as markup
  EXPECT_EQ(F.CkTip->text(), "Tip");                                      // tag 1: not translated
  EXPECT_EQ(F.CkTip->toolTip(), "");                                      // 0x22: ShowHint off
  TWidgetLangAdapter A;
  // The tool tip is empty, yet the adapter still knows the translated hint; it keeps the text and
  // the show flag apart, so the tip can come back later.
  EXPECT_EQ(A.GetText(F.CkTip, TLangText::Hint), "Une astuce");
  EXPECT_EQ(A.GetShowHint(F.CkTip), false);
  EXPECT_EQ(F.TabMain->tabText(0), "Page FR");
  EXPECT_EQ(F.MnuFile->title(), "Fichier");
  EXPECT_EQ(F.ActOpen->text(), "Ouvrir");
  // An action takes its hint as status tip, not as tool tip.
  EXPECT_EQ(F.ActOpen->statusTip(), "Ouvrir un fichier");
  EXPECT_EQ(F.DockLog->windowTitle(), "Journal");
  EXPECT_EQ(F.BrowseFolder->toolTip(), "Browse");  // excluded
  EXPECT_EQ(F.Child->windowTitle(), "Enfant");
  EXPECT_EQ(F.LbChild->text(), "Enfant FR");
  // The lookup key stays the original English text, whichever language is loaded.
  EXPECT_EQ(F.Ts->Translate("Duration: %s"), QString("Dur\u00e9e : %s"));
  // The faces of the main form's face follow the file; another face stays; the
  // minimum size raises smaller fonts.
  EXPECT_EQ(F.BtnOk->font().family(), "Liberation Sans");
  EXPECT_EQ(F.LbInfo->font().family(), "Liberation Serif");
  EXPECT_EQ(F.LbInfo->font().pointSize(), 8);
  EXPECT_EQ(F.BtnOk->font().pointSize(), 9);

  // Hint 0x32 after 0x22 shows the tip again.
  SpkRecords R = SpkHeaderRecords({});
  SpkAppend(R, Group("Frm_Test.CkTip", 0, {}, 0x32, "Une astuce"));
  WriteFile(Dir.qpath() + "/lang/KZP_0000040C.SPK", SpkStore(R));
  // Choosing the index that is already active reads the file again, so the new content counts
  // without another scan.
  ASSERT_TRUE(F.List->SetLanguageIndex(0).has_value());
  EXPECT_EQ(F.CkTip->toolTip(), "Une astuce");
}

namespace {

// Choice is declared after Form and so destroyed before it, while the list it is hooked into still
// exists.
struct Picker {
  TempDir Dir;
  std::unique_ptr<WidgetForm> Form;
  std::unique_ptr<TLanguageChoice> Choice;
  TScriptedPrompt Prompt;

  // Writes the packs before the form is built. The list is not yet given to the picker, so a test
  // can set its own handlers first and see them chained.
  explicit Picker(const std::vector<std::pair<QString, QByteArray>>& Files) {
    for (const auto& [Name, Bytes] : Files) WriteFile(Dir.qpath() + "/lang/" + Name, Bytes);
    Form = std::make_unique<WidgetForm>(Dir.qpath());
    Choice = std::make_unique<TLanguageChoice>();
    Choice->SetPrompt(&Prompt);
  }
  // Sends a real mouse click to the middle of the row, so the row must be laid out and visible:
  // call Show first.
  void Click(int Row) {
    QListWidget* Rows = Choice->Rows();
    QTest::mouseClick(Rows->viewport(), Qt::LeftButton, {}, Rows->visualItemRect(Rows->item(Row)).center());
  }
  void Show() {
    // High enough for the tests' two rows of 32 pixels, so no row needs scrolling before a click.
    Choice->resize(240, 100);
    Choice->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Choice.get()));
  }
};

}  // namespace

TEST(LanguageChoice, RowsClicksAndTheChainedHandler) {
  Picker P({{"KZP_0000040C.SPK", FrenchWidgets("Premier")}, {"KZP_0001040C.SPK", FrenchWidgets("Second")}});
  TLanguageChoice& C = *P.Choice;
  EXPECT_EQ(C.size(), QSize(121, 100));
  EXPECT_EQ(C.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(C.Rows()->focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(C.InfoLabel()->objectName().isEmpty());

  std::vector<std::pair<int, QString>> Seen;  // row and label when the previous handler ran
  // Set before SetLanguageList, so the picker finds a handler to pass the call on to. It checks
  // P.Choice because it runs once more after the picker is gone, when C no longer refers to a
  // living object.
  P.Form->List->AfterLanguageSwitch = [&](QObject*) {
    if (P.Choice)
      Seen.emplace_back(C.Rows()->currentRow(), C.InfoLabel()->text());
    else
      Seen.emplace_back(-1, QString());
  };
  C.SetLanguageList(P.Form->List);
  ASSERT_EQ(C.Rows()->count(), 2);
  EXPECT_EQ(C.Rows()->item(0)->text(), QString("Fran\u00e7ais [2.0.0.95] - French"));
  EXPECT_EQ(C.Rows()->visualItemRect(C.Rows()->item(0)).height(), 32);
  P.Show();

  int Clicks = 0;
  bool Waiting = false;
  C.OnClick = [&](QObject* Sender) {
    EXPECT_EQ(Sender, &C);
    ++Clicks;
  };
  // Looks at the cursor in the middle of the switch; after the click the override must be gone
  // again.
  P.Form->List->BeforeLanguageSwitch = [&](QObject*, int, int, bool&) {
    Waiting = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  };
  P.Click(1);
  EXPECT_EQ(P.Form->List->GetLanguageIndex(), 1);
  EXPECT_EQ(P.Form->BtnOk->text(), "D'accord");
  EXPECT_EQ(C.InfoLabel()->text(), "Second");
  EXPECT_EQ(Clicks, 1);
  EXPECT_TRUE(Waiting);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0], (std::pair<int, QString>{1, ""}));  // row selected, label not yet changed

  // The selected row again reloads the file.
  P.Form->BtnOk->setText("by hand");
  P.Click(1);
  EXPECT_EQ(P.Form->BtnOk->text(), "D'accord");
  EXPECT_EQ(Clicks, 2);
  EXPECT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[1].second, "Second");  // the label of the last click

  // A picker that is gone is never called; the previous handler is back.
  P.Choice.reset();
  ASSERT_TRUE(P.Form->List->SetLanguageIndex(0).has_value());
  // The handler ran a third time, now called without the picker between.
  EXPECT_EQ(Seen.size(), 3u);
}

TEST(LanguageChoice, ASwitchThatFailsGoesToThePrompt) {
  SpkHeader H;
  // The file is still listed with this revision; the switch is what fails. The widgets then keep
  // their texts, and the wait cursor must be taken off on this path too.
  H.Revision = 5;
  Picker P({{"KZP_0000040C.SPK", SpkStore(SpkHeaderRecords(H))}});
  P.Choice->SetLanguageList(P.Form->List);
  P.Show();
  P.Click(0);
  ASSERT_EQ(P.Prompt.Records().size(), 1u);
  EXPECT_EQ(P.Prompt.Records()[0].Kind, TPromptKind::Error);
  EXPECT_EQ(P.Prompt.Records()[0].Text, "Format not supported in this revision");
  EXPECT_EQ(P.Form->BtnOk->text(), "OK");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(LanguageChoice, RowsShowFlagFrameAndText) {
  SpkHeader German;
  German.LanguageId = 0x0407;
  German.Name = "Deutsch";
  German.Text3 = "German";
  // French is row 0 although 00000407 sorts before 0000040C, so the rows don't follow the order of
  // the file names.
  Picker P({{"KZP_0000040C.SPK", FrenchWidgets()}, {"KZP_00000407.SPK", SpkStore(SpkHeaderRecords(German))}});
  P.Choice->SetLanguageList(P.Form->List);
  P.Show();
  // Grabs the viewport and not the whole list, because visualItemRect counts from the viewport's
  // corner.
  const QImage Shot = P.Choice->Rows()->viewport()->grab().toImage();
  const QColor Frame(255, 251, 240);
  // Row 0, French: the 2 x 2 flag inside its frame.
  const int L = P.Choice->Rows()->visualItemRect(P.Choice->Rows()->item(0)).left();
  // The frame is one pixel wide: corners at 3,1 and 6,4 leave columns 4 and 5 and rows 2 and 3 for
  // the flag.
  EXPECT_EQ(Shot.pixelColor(L + 3, 1), Frame);
  EXPECT_EQ(Shot.pixelColor(L + 4, 2), QColor(Qt::blue));
  EXPECT_EQ(Shot.pixelColor(L + 5, 2), QColor(Qt::white));
  EXPECT_EQ(Shot.pixelColor(L + 4, 3), QColor(Qt::red));
  EXPECT_EQ(Shot.pixelColor(L + 5, 3), QColor(Qt::white));
  EXPECT_EQ(Shot.pixelColor(L + 6, 4), Frame);
  // Row 1, German without a flag: the empty 2 x 2 frame.
  const int T = P.Choice->Rows()->visualItemRect(P.Choice->Rows()->item(1)).top();
  for (const QPoint Pt : {QPoint(L + 3, T + 1), QPoint(L + 4, T + 1), QPoint(L + 3, T + 2), QPoint(L + 4, T + 2)})
    EXPECT_EQ(Shot.pixelColor(Pt), Frame) << Pt.x() << "," << Pt.y();
  // Just past the small frame, which shows that it ends after two pixels.
  EXPECT_NE(Shot.pixelColor(L + 5, T + 3), Frame);
  // Some text is drawn right of the frame.
  bool Ink = false;
  // Starts well clear of the frame, which ends at column 6, and takes the pixel at the far right
  // of the same line as background. The first pixel that differs ends the search.
  for (int X = L + 12; X < Shot.width() && !Ink; ++X)
    for (int Y = 8; Y < 24 && !Ink; ++Y) Ink = Shot.pixelColor(X, Y) != Shot.pixelColor(Shot.width() - 1, Y);
  EXPECT_TRUE(Ink);

  const QString Out = QString::fromUtf8(VELMORA_BINARY_DIR) + "/test-output";
  QDir().mkpath(Out);
  // The picture is for looking at; the test checks that it could be saved, not what it shows.
  EXPECT_TRUE(P.Choice->grab().save(Out + "/LanguageChoice.png"));
}
