/*
 * Keeps the application's settings as Qt properties and moves them between three places: built-in
 * defaults, the registry and a form. The constructor fills in the defaults, and LoadFromRegistry
 * then overlays what is stored, so a missing key leaves the current values in place. CopyToForm
 * and CopyFromForm both run over ForEachSetting, which pairs a setting with a form component of
 * the same name regardless of case. Conversions between setting, text and widget value go through
 * the small helpers at the top, and several setters bring bad values back into range.
 */
#include "U_VelmoraSettings.h"

#include "PropertyWalker.h"
#include "RegistryPropertyStore.h"
#include "U_IFO_Languages.h"

#include "registry/Registry.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSpinBox>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 MinChapterDurationMs = 15000;
constexpr int MinEntriesPerPage = 1;
constexpr int MaxEntriesPerPage = 10;
constexpr int MinTargetSizeMB = 330;
constexpr int MaxTargetSizeMB = 8500;
constexpr int DefaultVideoQMin = 2;
constexpr int MaxRelativePosition = 100;
// Writers are letters; a code beyond one byte was never one.
constexpr int MaxWriterCode = 255;

QString KnownLanguageCode(const QString& Code) {
  // Entry 0 of DVDLanguages stands for no match here: a code that resolves to it gives an empty
  // string. The result is therefore the table's own spelling or nothing.
  const PDVDLanguage L = FindDVDLanguageByCode(Code);
  return L == &DVDLanguages[0] ? QString() : L->CodeText();
}

void SetFont(TFont* F, int Size, TFontStyles Style) {
  F->SetCharset(DEFAULT_CHARSET);
  F->SetColor(clWhite);
  F->SetName(QStringLiteral("Arial"));
  F->SetOrientation(0);
  F->SetPitch(fpDefault);
  F->SetSize(Size);
  F->SetStyle(Style);
}

// The first property of Form's own classes named Name (regardless of case); the
// properties Qt's classes declare (QWidget's geometry, font …) do not count.
std::optional<QMetaProperty> FormProperty(const QObject* Form, const char* Name) {
  const QMetaObject* M = Form->metaObject();
  int First = QObject::staticMetaObject.propertyCount();
  // Climbs from the form's class to the nearest one whose name starts with Q. propertyCount()
  // includes inherited properties, so that class's count is the index of the first property added
  // below it: with a count of 60, the search starts at index 60. A form class must not itself
  // start with Q, or its properties are skipped.
  for (const QMetaObject* S = M; S; S = S->superClass())
    if (S->className()[0] == 'Q') {
      First = S->propertyCount();
      break;
    }
  for (int I = First; I < M->propertyCount(); ++I)
    if (qstricmp(M->property(I).name(), Name) == 0) return M->property(I);
  return std::nullopt;
}

// A whole number from a widget's text; 0 when it is not one.
std::int64_t DecimalOrZero(const QString& Text) { return ParseStoredDecimal(Text.trimmed()).value_or(0); }

// The value for an integer-like setting, kept to the type's range so that a
// setter sees a value on the right side rather than a wrapped one.
QVariant IntegerValue(const QMetaProperty& P, TPropertyKind Kind, std::int64_t N) {
  switch (Kind) {
    // Clamped to the byte range: 300 becomes 255 and -5 becomes 0.
    case TPropertyKind::Byte: return RawPropertyValue(P.metaType(), std::clamp<std::int64_t>(N, 0, 0xFF));
    // A character code has no nearest sensible value, so one out of range becomes 0 instead of
    // being clamped: 70000 gives 0, not 65535.
    case TPropertyKind::Char: return RawPropertyValue(P.metaType(), (N < 0 || N > 0xFFFF) ? 0 : N);
    case TPropertyKind::Int64: return QVariant(static_cast<qlonglong>(N));
    default:
      return QVariant(static_cast<int>(
          std::clamp<std::int64_t>(N, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
  }
}

// Int64 is left out on purpose of the widget code: these kinds pass through an int or a combo box
// index, while a 64-bit value travels as text.
bool IsIntegerKind(TPropertyKind K) {
  return K == TPropertyKind::Int || K == TPropertyKind::UInt || K == TPropertyKind::Byte || K == TPropertyKind::Char;
}

// A setting as it goes into a text property of the form.
QString AsText(const QMetaProperty& P, TPropertyKind Kind, const QVariant& V) {
  switch (Kind) {
    case TPropertyKind::Enum: return QString::fromLatin1(P.enumerator().valueToKey(int(RawPropertyNumber(V))));
    case TPropertyKind::Bool: return V.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case TPropertyKind::String: return V.toString();
    case TPropertyKind::Int64: return QString::number(V.toLongLong());
    default: return QString::number(RawPropertyNumber(V));
  }
}

// A text property of the form, read back into the setting; nothing when it does
// not read as one.
std::optional<QVariant> FromText(const QMetaProperty& P, TPropertyKind Kind, const QString& Text) {
  switch (Kind) {
    case TPropertyKind::Enum: {
      const QMetaEnum E = P.enumerator();
      // Matches key names, not numbers, and ignores case; this reverses what AsText writes for an
      // enumeration.
      for (int K = 0; K < E.keyCount(); ++K)
        if (Text.compare(QLatin1StringView(E.key(K)), Qt::CaseInsensitive) == 0)
          return RawPropertyValue(P.metaType(), E.value(K));
      return std::nullopt;
    }
    case TPropertyKind::Bool:
      if (auto B = ParseStoredBoolean(Text)) return QVariant(*B);
      return std::nullopt;
    case TPropertyKind::String: return QVariant(Text);
    default:
      if (auto N = ParseStoredDecimal(Text)) return IntegerValue(P, Kind, *N);
      return std::nullopt;
  }
}

}  // namespace

bool TComponentList::Add(const QString& Name, QObject* Object) {
  // The first object with a name keeps it; later ones are turned away. Names are case-folded here
  // and in Find, so both must fold the same way.
  if (Find(Name)) return false;
  FItems.emplace_back(Name.toCaseFolded(), Object);
  return true;
}

QObject* TComponentList::Find(const QString& Name) const {
  const QString Key = Name.toCaseFolded();
  for (const auto& [N, O] : FItems)
    if (N == Key) return O;
  return nullptr;
}

QString TVelmoraSettings::RegistryKey() { return QStringLiteral("Software\\Quarn\\Velmora\\settings"); }

TVelmoraSettings::TVelmoraSettings(const QString& ExeFolder, QObject* Parent, const QString& RegistryDir)
    : QObject(Parent),
      FExeFolder(ExeFolder),
      FRegistryDir(RegistryDir),
      FMenu_Title_Font(new TFont(this)),
      FMenu_Font(new TFont(this)),
      FStt_Default_Font(new TFont(this)) {
  while (FExeFolder.size() > 1 && FExeFolder.endsWith(u'/')) FExeFolder.chop(1);
  // Must come last: the defaults need the folder without its trailing slashes (/opt/app// becomes
  // /opt/app, while / stays) and write into the three fonts created above.
  LoadDefaults();
}

TVelmoraSettings::~TVelmoraSettings() = default;

QString TVelmoraSettings::DefaultWorkingFolder() {
  QString Base = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (Base.isEmpty()) Base = QDir::homePath();
  return Base + QStringLiteral("/Velmora");
}

QString TVelmoraSettings::DefaultLanguage() { return GetUserDVDLanguage()->CodeText(); }

// Writes the fields directly, past the setters, so a new default must itself respect their limits,
// as 4400 does for the range 330 to 8500.
void TVelmoraSettings::LoadDefaults() {
  FGen_Workingfolder = DefaultWorkingFolder();
  FGen_CheckForUpdate = true;
  FGen_BypassPromptForUpdateDialog = false;
  FGen_Theme = QStringLiteral("Default");
  FGen_FlipPreview = false;
  FChap_AutoInsertChapter = true;
  FChap_dont_insert_in_small_segments = true;
  // Five minutes in milliseconds; the minimum segment on the next line is fifteen.
  FChap_Duration_Ms = 300000;
  FChap_Minimum_Segment_Duration_Ms = 900000;
  FAuth_Auto_Start = true;
  FAuth_Integrate_Menu = true;
  FAuth_Sequential_Playback = true;
  FAuth_Loop_Playback = true;
  FMenu_Default_title = QStringLiteral("My DVD");
  // With the root folder the prefix is dropped, giving /background/Quarn.jpg rather than a path
  // with two leading slashes.
  FMenu_Default_Background = (FExeFolder == u"/" ? QString() : FExeFolder) + QStringLiteral("/background/Quarn.jpg");
  FMenu_Entries_Per_Pages = 4;
  SetFont(FMenu_Title_Font, 24, fsBold | fsUnderline);
  SetFont(FMenu_Font, 16, fsBold);
  FTvFmt_Video_Standard = vs_automatic;
  FTvFmt_TV_Screen = tvs_automatic;
  FTvFmt_Resize = r_automatic;
  FBurn_On_Dvd = true;
  FBurn_Writer = TCharValue(0);
  FBurn_AddOriginalFilesToDvd = false;
  FBurn_Speed.clear();
  FBurn_delete_files = true;
  FBurn_Send_Stats = true;
  FBurn_Dont_Eject_At_Completion = false;
  FBurn_Prefer_SAO_Mode = false;
  FStt_default_language = DefaultLanguage();
  SetFont(FStt_Default_Font, 18, {});
  FStt_relative_position = TByteValue(90);
  FStt_auto_select_on_dvd = false;
  // Reuses the subtitle language, so that one has to be set first.
  FAud_default_language = FStt_default_language;
  FAud_format = af_automatic;
  FAud_auto_select_on_dvd = true;
  FEnc_target_size = 4400;
  FEnc_Conversion_priority = tpNormal;
  FEnc_video_qmin = DefaultVideoQMin;
  Fenc_Log_Engine_Messages = false;
}

TRegistryStore TVelmoraSettings::Store() const { return TRegistryStore(TRegRoot::LocalMachine, FRegistryDir); }

std::expected<void, QString> TVelmoraSettings::LoadFromRegistry() {
  auto Tree = Store().Load();
  if (!Tree) return std::unexpected(Tree.error());
  // No stored settings yet is a success, not an error, and the values already held stay as they
  // are.
  if (!Tree->HasKey(RegistryKey())) return {};
  TRegistrySource Source(*Tree, RegistryKey());
  return TPropertyWalker(TReadPolicy::Strict).ReadObject(Source, *this);
}

std::expected<void, QString> TVelmoraSettings::SaveToRegistry() {
  // Writes under the same key that LoadFromRegistry reads, and hands the outcome of Modify back to
  // the caller.
  return Store().Modify([this](TRegistryTree& Tree) {
    TRegistrySink Sink(Tree, RegistryKey());
    TPropertyWalker().WriteObject(Sink, *this);
    return true;
  });
}

// There is a lower limit but no upper one: 5000 becomes 15000, and larger values pass unchanged.
void TVelmoraSettings::SetChap_Duration_Ms(qint64 V) { FChap_Duration_Ms = std::max(V, MinChapterDurationMs); }

void TVelmoraSettings::SetMenu_Entries_Per_Pages(int V) {
  FMenu_Entries_Per_Pages = std::clamp(V, MinEntriesPerPage, MaxEntriesPerPage);
}

// A code above 255 is reset to 0, the default, rather than cut down to some other writer.
void TVelmoraSettings::SetBurn_Writer(TCharValue V) { FBurn_Writer = V > MaxWriterCode ? TCharValue(0) : V; }

void TVelmoraSettings::SetStt_default_language(const QString& V) { FStt_default_language = KnownLanguageCode(V); }

void TVelmoraSettings::SetStt_relative_position(TByteValue V) {
  FStt_relative_position = V > MaxRelativePosition ? TByteValue(MaxRelativePosition) : V;
}

void TVelmoraSettings::SetAud_default_language(const QString& V) { FAud_default_language = KnownLanguageCode(V); }

void TVelmoraSettings::SetEnc_target_size(int V) { FEnc_target_size = std::clamp(V, MinTargetSizeMB, MaxTargetSizeMB); }

// Anything outside 1 to 3 falls back to the default instead of the nearest limit: 9 becomes 2, not
// 3.
void TVelmoraSettings::SetEnc_video_qmin(int V) { FEnc_video_qmin = (V >= 1 && V <= 3) ? V : DefaultVideoQMin; }

// Adds Root and its descendants to List and returns how many were new. A null Root adds nothing.
int TVelmoraSettings::CollectComponents(QObject* Root, TComponentList& List) {
  if (!Root) return 0;
  int Added = List.Add(Root->objectName(), Root) ? 1 : 0;
  // Depth first, in creation order.
  std::vector<QObject*> Stack;
  const auto PushChildren = [&Stack](QObject* O) {
    const QObjectList& C = O->children();
    // Children are pushed in reverse so that the first one is popped first. With children A and B,
    // B goes in before A; A is popped, its own children land above B, and B waits until they are
    // done.
    for (auto It = C.rbegin(); It != C.rend(); ++It) Stack.push_back(*It);
  };
  PushChildren(Root);
  while (!Stack.empty()) {
    QObject* O = Stack.back();
    Stack.pop_back();
    // An object without a name, or with one already taken, is not listed, but its children are
    // still visited below.
    if (!O->objectName().isEmpty() && List.Add(O->objectName(), O)) ++Added;
    PushChildren(O);
  }
  return Added;
}

void TVelmoraSettings::ForEachSetting(QObject* Form,
                                      const std::function<void(const QMetaProperty&, TPropertyKind, QObject*)>& Fn) {
  if (!Form) return;
  TComponentList Components;
  CollectComponents(Form, Components);
  const QMetaObject* M = metaObject();
  // Starts past the properties QObject itself declares, such as objectName, which are not
  // settings.
  for (int I = QObject::staticMetaObject.propertyCount(); I < M->propertyCount(); ++I) {
    const QMetaProperty P = M->property(I);
    if (!TPropertyWalker::IsPersisted(P) || !P.isWritable()) continue;
    QObject* W = Components.Find(QString::fromLatin1(P.name()));
    // The form is in the component list too. If its own name equals a setting's, it must not be
    // taken for the widget, so Fn gets null.
    Fn(P, PropertyKindOf(P), W == Form ? nullptr : W);
  }
}

// A property of the form takes precedence over a widget of the same name. A setting that has
// neither is skipped.
void TVelmoraSettings::CopyToForm(QObject* Form) {
  ForEachSetting(Form, [&](const QMetaProperty& P, TPropertyKind Kind, QObject* W) {
    const QVariant V = P.read(this);

    if (auto FP = FormProperty(Form, P.name())) {
      if (FP->metaType() == P.metaType()) FP->write(Form, V);
      else if (FP->metaType().id() == QMetaType::QString && Kind != TPropertyKind::Object)
        FP->write(Form, AsText(P, Kind, V));
      // Leaves even when the types did not fit, so a widget of that name is not tried as a second
      // choice.
      return;
    }
    if (!W) return;
    if (IsIntegerKind(Kind)) {
      const int N = static_cast<int>(RawPropertyNumber(V));
      // The number is used as the item index, so the order of the items in the combo box must
      // follow the setting's values.
      if (auto* C = qobject_cast<QComboBox*>(W)) C->setCurrentIndex(N);
      else if (auto* S = qobject_cast<QSpinBox*>(W)) S->setValue(N);
      else W->setProperty("text", QString::number(N));
    } else if (Kind == TPropertyKind::Bool) {
      if (auto* B = qobject_cast<QAbstractButton*>(W); B && B->isCheckable()) B->setChecked(V.toBool());
    } else if (Kind == TPropertyKind::Enum) {
      if (auto* C = qobject_cast<QComboBox*>(W)) C->setCurrentIndex(static_cast<int>(RawPropertyNumber(V)));
    } else if (Kind == TPropertyKind::String || Kind == TPropertyKind::Int64) {
      const QString Text = AsText(P, Kind, V);
      if (auto* L = qobject_cast<QListWidget*>(W)) {
        // Empty text means nothing chosen, so it is not searched for and cannot select a blank
        // item.
        const auto Found = Text.isEmpty() ? QList<QListWidgetItem*>() : L->findItems(Text, Qt::MatchExactly);
        if (Found.isEmpty()) {
          L->setCurrentRow(-1);
          // Current item and selection are separate in Qt's views. CopyFromForm reads the
          // selection, so a leftover one would come back as the setting.
          L->clearSelection();
        } else {
          L->setCurrentItem(Found.first());
        }
      } else {
        W->setProperty("text", Text);
      }
    }
  });
}

// The reverse of CopyToForm, with the same precedence and the same choice of widget by kind; the
// two must change together.
void TVelmoraSettings::CopyFromForm(QObject* Form) {
  ForEachSetting(Form, [&](const QMetaProperty& P, TPropertyKind Kind, QObject* W) {
    if (auto FP = FormProperty(Form, P.name())) {
      const QVariant V = FP->read(Form);
      if (FP->metaType() == P.metaType()) P.write(this, V);
      else if (FP->metaType().id() == QMetaType::QString && Kind != TPropertyKind::Object)
        if (auto X = FromText(P, Kind, V.toString())) P.write(this, *X);
      return;
    }
    if (!W) return;
    if (IsIntegerKind(Kind)) {
      std::int64_t N;
      // With nothing selected the index is -1, which IntegerValue turns into 0 for the Byte and
      // Char kinds and passes on as -1 for Int.
      if (auto* C = qobject_cast<QComboBox*>(W)) N = C->currentIndex();
      else if (auto* S = qobject_cast<QSpinBox*>(W)) N = S->value();
      else N = DecimalOrZero(W->property("text").toString());
      // Text that is not a whole number has become 0 by now and is written, unlike on the form
      // property path, where the setting would be kept.
      P.write(this, IntegerValue(P, Kind, N));
    } else if (Kind == TPropertyKind::Bool) {
      // A plain push button has no checked state to read, so the setting stays unchanged.
      if (auto* B = qobject_cast<QAbstractButton*>(W); B && B->isCheckable()) P.write(this, QVariant(B->isChecked()));
    } else if (Kind == TPropertyKind::Enum) {
      // Nothing selected (-1), or an index the enumeration lacks, leaves the setting.
      if (auto* C = qobject_cast<QComboBox*>(W); C && P.enumerator().valueToKey(C->currentIndex()))
        P.write(this, RawPropertyValue(P.metaType(), C->currentIndex()));
    } else if (Kind == TPropertyKind::String || Kind == TPropertyKind::Int64) {
      QString Text;
      if (auto* L = qobject_cast<QListWidget*>(W)) {
        const auto Selected = L->selectedItems();
        // An empty selection is written as empty text, matching CopyToForm, which clears the
        // selection for an empty setting.
        Text = Selected.isEmpty() ? QString() : Selected.first()->text();
      } else {
        const QVariant T = W->property("text");
        // A widget without a text property has nothing to offer; returning here keeps the setting
        // from being overwritten with an empty string.
        if (!T.isValid()) return;
        Text = T.toString();
      }
      if (Kind == TPropertyKind::String) P.write(this, QVariant(Text));
      else P.write(this, QVariant(static_cast<qlonglong>(DecimalOrZero(Text))));
    }
  });
}
