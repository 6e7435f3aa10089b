/*
 * Tests that a settings object survives the trip to a registry file and back, and the trip to a
 * form and back, and that missing, out-of-range or malformed input ends in the expected value or
 * error. Most round trips build objects with Make(), move them away from the defaults with
 * ChangeAll() and compare the two Dump() texts. Dump() walks the Qt meta-object, so it picks up a
 * new property by itself, while ChangeAll(), the list of saved defaults and the widgets of
 * OptionsForm have to be extended by hand. The tests write real files below a temporary folder.
 * The .moc include at the end belongs to OptionsForm, which declares Q_OBJECT in a .cpp file.
 */
#include "U_VelmoraSettings.h"

#include "PropertyWalker.h"
#include "TestSupport.h"

#include "registry/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using testsupport::EnvGuard;
using testsupport::TempDir;

namespace {

const QString Key = TVelmoraSettings::RegistryKey();
const QString DataFolder = QStringLiteral("/usr/share/velmora");

// Each test has its own home, registry folder and locale.
class Settings : public ::testing::Test {
protected:
  // Must stay the first member: the initializer of home and RegDir() both use its path, and
  // members are built in order of declaration and destroyed in reverse.
  TempDir dir;
  EnvGuard home{"HOME", (dir.path() / "home").c_str()};
  // The XDG rules let this variable replace ~/.config. A value from the developer's shell would
  // lead the lookup of user-dirs.dirs away from the file that LinuxDefaultsFromTheEnvironment
  // writes.
  EnvGuard xdgConfig{"XDG_CONFIG_HOME", nullptr};
  // LC_ALL outranks LC_MESSAGES, which outranks LANG. With "C" no language is derived, which is
  // why the expected default languages of the fresh object are empty.
  EnvGuard lcAll{"LC_ALL", "C"}, lcMessages{"LC_MESSAGES", nullptr}, lang{"LANG", nullptr};

  QString RegDir() const { return dir.qpath() + QStringLiteral("/reg"); }
  // Uses the same root and folder as the settings from Make(), so a test can look at what was
  // saved, or plant values, without going through the settings object.
  TRegistryStore Store() const { return TRegistryStore(TRegRoot::LocalMachine, RegDir()); }
  std::unique_ptr<TVelmoraSettings> Make() const {
    // The extra "/" is deliberate: ExeFolder() is expected to equal DataFolder, so the constructor
    // has to strip it.
    return std::make_unique<TVelmoraSettings>(DataFolder + u'/', nullptr, RegDir());
  }
};

// A property as text: enumerations by identifier, everything else in decimal.
QString Shown(const QObject& o, const char* name) {
  // The name must match the declared property letter for letter, including the small "e" of
  // enc_Log_Engine_Messages. indexOfProperty() gives -1 for an unknown name, and the property is
  // then invalid.
  const QMetaProperty p = o.metaObject()->property(o.metaObject()->indexOfProperty(name));
  const QVariant v = p.read(&o);
  switch (PropertyKindOf(p)) {
    // valueToKey() returns null for a number without an identifier, so such a value shows as an
    // empty text.
    case TPropertyKind::Enum: return QString::fromLatin1(p.enumerator().valueToKey(int(RawPropertyNumber(v))));
    case TPropertyKind::Bool: return v.toBool() ? "TRUE" : "FALSE";
    case TPropertyKind::String: return v.toString();
    case TPropertyKind::Int64: return QString::number(v.toLongLong());
    // Characters and bytes end up here too and are shown by their code: a Burn_Writer of 'F' reads
    // "70".
    default: return QString::number(RawPropertyNumber(v));
  }
}

// Every setting, fonts included, as one text: equal texts are equal settings.
QString Dump(const TVelmoraSettings& s) {
  QStringList out;
  const QMetaObject* m = s.metaObject();
  // Starting after QObject's own properties leaves out objectName, which is not a setting.
  for (int i = QObject::staticMetaObject.propertyCount(); i < m->propertyCount(); ++i) {
    const QMetaProperty p = m->property(i);
    if (PropertyKindOf(p) == TPropertyKind::Object) {
      // A font property holds a pointer, so its contents are written out. Comparing the pointers
      // would make two equal settings objects look different.
      const TFont* f = qobject_cast<TFont*>(p.read(&s).value<QObject*>());
      for (const char* fp : {"Charset", "Color", "Height", "Name", "Orientation", "Pitch", "Size"})
        out << QString::fromLatin1(p.name()) + u'.' + fp + u'=' + Shown(*f, fp);
      // Style is a set of flags that can be combined, so it is added as a number through its
      // accessor and not through Shown() like the other font properties.
      out << QString::fromLatin1(p.name()) + ".Style=" + QString::number(int(f->Style()));
    } else {
      out << QString::fromLatin1(p.name()) + u'=' + Shown(s, p.name());
    }
  }
  return out.join(u'\n');
}

// Every setting away from its default.
void ChangeAll(TVelmoraSettings& s) {
  // The values here lie inside the accepted ranges (7 entries of 1 to 10, a target size of 8000
  // below 8500), because a value that gets limited would make a round trip differ. Texts with
  // Cyrillic letters, "&" and guillemets check that encoding and escaping lose nothing.
  s.SetGen_Workingfolder(QString::fromUtf8("/home/u/Видео/Velmora 2"));
  s.SetGen_CheckForUpdate(false);
  s.SetGen_BypassPromptForUpdateDialog(true);
  s.SetGen_Theme("Dark");
  s.SetGen_FlipPreview(true);
  s.SetChap_AutoInsertChapter(false);
  s.SetChap_dont_insert_in_small_segments(false);
  s.SetChap_Duration_Ms(600000);
  // Larger than 32 bits can hold: cut down to 32 bits, 5000000000 would come back as 705032704.
  s.SetChap_Minimum_Segment_Duration_Ms(5000000000LL);
  s.SetAuth_Auto_Start(false);
  s.SetAuth_Integrate_Menu(false);
  s.SetAuth_Sequential_Playback(false);
  s.SetAuth_Loop_Playback(false);
  s.SetMenu_Default_title(QString::fromUtf8("Ferien & «Sommer»"));
  s.SetMenu_Default_Background("/pics/bg.png");
  s.SetMenu_Entries_Per_Pages(7);
  // One local font is changed step by step and handed over three times. This works because the
  // settings copy its contents; with a shared pointer all three fonts would end up alike, and
  // would dangle once this function returns. What is not set again carries over, so Menu_Font also
  // gets the name, style, pitch and orientation set for the title font.
  TFont f;
  f.SetName("DejaVu Sans");
  f.SetSize(30);
  f.SetColor(clYellow);
  f.SetStyle(fsItalic | fsStrikeOut);
  f.SetCharset(RUSSIAN_CHARSET);
  f.SetPitch(fpFixed);
  f.SetOrientation(900);
  s.SetMenu_Title_Font(&f);
  f.SetColor(TColor(0x123456));
  f.SetCharset(TFontCharset(3));
  f.SetSize(12);
  s.SetMenu_Font(&f);
  f.SetColor(clBtnFace);
  f.SetStyle(fsBold | fsItalic | fsUnderline | fsStrikeOut);
  // Set after the size of 12 so that the height is what counts. The sign differs from the negative
  // heights which follow from a point size, and it must survive saving.
  f.SetHeight(17);
  s.SetStt_Default_Font(&f);
  s.SetTvFmt_Video_Standard(vs_forcentsc);
  s.SetTvFmt_TV_Screen(tvs_forcewide);
  s.SetTvFmt_Resize(r_panscan);
  s.SetBurn_On_Dvd(false);
  s.SetBurn_Writer(TCharValue(u'F'));
  s.SetBurn_AddOriginalFilesToDvd(true);
  s.SetBurn_Speed("Max");
  s.SetBurn_delete_files(false);
  s.SetBurn_Send_Stats(false);
  s.SetBurn_Dont_Eject_At_Completion(true);
  s.SetBurn_Prefer_SAO_Mode(true);
  s.SetStt_default_language("de");
  s.SetStt_relative_position(TByteValue(75));
  s.SetStt_auto_select_on_dvd(true);
  s.SetAud_default_language("ja");
  s.SetAud_format(af_pcm);
  s.SetAud_auto_select_on_dvd(false);
  s.SetEnc_target_size(8000);
  s.SetEnc_Conversion_priority(tpIdle);
  s.SetEnc_video_qmin(3);
  s.Setenc_Log_Engine_Messages(true);
}

// The C++ type passed in decides the registry type: a QString makes a text value, a std::uint32_t
// a DWORD. The comparisons with stored values depend on both type and content.
TRegValue Sz(const char* name, const QString& text) { return {QString::fromLatin1(name), text}; }
TRegValue Dw(const char* name, std::uint32_t v) { return {QString::fromLatin1(name), v}; }

// A negative height is stored as the DWORD with the same bits, so the caller passes 0xFFFFFFE0 for
// -32. Height and size must agree at 96 dots per inch: 24 points * 96 / 72 = 32. Apart from these
// two, the default fonts differ in their styles alone.
std::vector<TRegValue> FontValues(std::uint32_t height, int size) {
  return {Sz("Charset", "DEFAULT_CHARSET"), Sz("Color", "clWhite"), Dw("Height", height), Sz("Name", "Arial"),
          Dw("Orientation", 0),          Sz("Pitch", "fpDefault"), Dw("Size", std::uint32_t(size))};
}
// Each style flag is a text value of its own in the Style subkey, written even when it is off.
std::vector<TRegValue> StyleValues(bool bold, bool underline) {
  return {Sz("fsBold", bold ? "TRUE" : "FALSE"), Sz("fsItalic", "FALSE"), Sz("fsUnderline", underline ? "TRUE" : "FALSE"),
          Sz("fsStrikeOut", "FALSE")};
}

TEST_F(Settings, FreshObjectSavesTheTypedDefaults) {
  auto s = Make();
  EXPECT_EQ(s->ExeFolder(), DataFolder);
  EXPECT_FALSE(QFile::exists(Store().FileName()));
  // Loading without a file counts as success, so a first start is not an error. Looking for the
  // file before and after shows that neither the constructor nor the load writes one.
  ASSERT_TRUE(s->LoadFromRegistry());  // no file: every default, and still no file
  EXPECT_FALSE(QFile::exists(Store().FileName()));
  const QString fresh = Dump(*s);
  ASSERT_TRUE(s->SaveToRegistry());

  const QString home = dir.qpath() + "/home";
  // Vectors are compared element by element, so the order of the values matters as well as their
  // types. 64-bit durations are saved as decimal text ("300000"), smaller numbers as DWORDs (4),
  // and Booleans and enumerations as identifiers.
  const std::vector<TRegValue> expected = {
      Sz("Gen_Workingfolder", home + "/Videos/Velmora"),
      Sz("Gen_CheckForUpdate", "TRUE"),
      Sz("Gen_BypassPromptForUpdateDialog", "FALSE"),
      Sz("Gen_Theme", "Default"),
      Sz("Gen_FlipPreview", "FALSE"),
      Sz("Chap_AutoInsertChapter", "TRUE"),
      Sz("Chap_dont_insert_in_small_segments", "TRUE"),
      Sz("Chap_Duration_Ms", "300000"),
      Sz("Chap_Minimum_Segment_Duration_Ms", "900000"),
      Sz("Auth_Auto_Start", "TRUE"),
      Sz("Auth_Integrate_Menu", "TRUE"),
      Sz("Auth_Sequential_Playback", "TRUE"),
      Sz("Auth_Loop_Playback", "TRUE"),
      Sz("Menu_Default_title", "My DVD"),
      Sz("Menu_Default_Background", "/usr/share/velmora/background/Quarn.jpg"),
      Dw("Menu_Entries_Per_Pages", 4),
      Sz("TvFmt_Video_Standard", "vs_automatic"),
      Sz("TvFmt_TV_Screen", "tvs_automatic"),
      Sz("TvFmt_Resize", "r_automatic"),
      Sz("Burn_On_Dvd", "TRUE"),
      Dw("Burn_Writer", 0),
      Sz("Burn_AddOriginalFilesToDvd", "FALSE"),
      Sz("Burn_Speed", ""),
      Sz("Burn_delete_files", "TRUE"),
      Sz("Burn_Send_Stats", "TRUE"),
      Sz("Burn_Dont_Eject_At_Completion", "FALSE"),
      Sz("Burn_Prefer_SAO_Mode", "FALSE"),
      Sz("Stt_default_language", ""),
      Dw("Stt_relative_position", 90),
      Sz("Stt_auto_select_on_dvd", "FALSE"),
      Sz("Aud_default_language", ""),
      Sz("Aud_format", "af_automatic"),
      Sz("Aud_auto_select_on_dvd", "TRUE"),
      Dw("Enc_target_size", 4400),
      Sz("Enc_Conversion_priority", "tpNormal"),
      Dw("Enc_video_qmin", 2),
      Sz("enc_Log_Engine_Messages", "FALSE"),
  };
  const TRegistryStore store = Store();
  EXPECT_EQ(store.Values(Key), expected);
  // The subkeys are expected in alphabetical order, independent of the order in which the fonts
  // are set.
  EXPECT_EQ(store.SubKeys(Key), QStringList({"Menu_Font", "Menu_Title_Font", "Stt_Default_Font"}));
  EXPECT_EQ(store.Values(Key + "\\Menu_Title_Font"), FontValues(0xFFFFFFE0, 24));
  EXPECT_EQ(store.Values(Key + "\\Menu_Title_Font\\Style"), StyleValues(true, true));
  // 16 points * 96 / 72 gives 21.33, rounded to 21, and -21 as a DWORD is 0xFFFFFFEB.
  EXPECT_EQ(store.Values(Key + "\\Menu_Font"), FontValues(0xFFFFFFEB, 16));
  EXPECT_EQ(store.Values(Key + "\\Menu_Font\\Style"), StyleValues(true, false));
  EXPECT_EQ(store.Values(Key + "\\Stt_Default_Font"), FontValues(0xFFFFFFE8, 18));
  EXPECT_EQ(store.Values(Key + "\\Stt_Default_Font\\Style"), StyleValues(false, false));

  // The saved list reads back as the same settings.
  auto t = Make();
  // Moves t away from the defaults first. Without this the comparison below would also hold if the
  // load did nothing.
  t->SetGen_Theme("changed");
  ASSERT_TRUE(t->LoadFromRegistry());
  EXPECT_EQ(Dump(*t), fresh);
}

TEST_F(Settings, RoundTripOfEverySettingThroughANewStore) {
  auto s = Make();
  ChangeAll(*s);
  const QString changed = Dump(*s);
  // Guards the comparison further down: if ChangeAll() had no effect, the round trip would merely
  // compare defaults with defaults.
  ASSERT_NE(changed, Dump(*Make()));
  ASSERT_TRUE(s->SaveToRegistry());
  auto t = Make();
  ASSERT_TRUE(t->LoadFromRegistry());
  EXPECT_EQ(Dump(*t), changed);
  EXPECT_EQ(t->Gen_Workingfolder(), QString::fromUtf8("/home/u/Видео/Velmora 2"));
  EXPECT_EQ(t->TvFmt_Resize(), r_panscan);
  // A colour and a character set without identifier are numbers; a positive height is kept.
  EXPECT_EQ(Store().ReadDWord(Key + "\\Menu_Font", "Color"), 0x123456u);
  // The height and colour of the other font are checked as well because a reader has to accept
  // both forms: clBtnFace has an identifier and is stored as text, whereas character set 3 has
  // none.
  EXPECT_EQ(Store().ReadDWord(Key + "\\Menu_Font", "Charset"), 3u);
  EXPECT_EQ(Store().ReadString(Key + "\\Stt_Default_Font", "Color"), u"clBtnFace");
  EXPECT_EQ(t->Stt_Default_Font()->Height(), 17);
  // Checked as text because a DWORD could not hold this number.
  EXPECT_EQ(Store().ReadString(Key, "Chap_Minimum_Segment_Duration_Ms"), u"5000000000");

  // LoadDefaults undoes every change, fonts included.
  t->LoadDefaults();
  EXPECT_EQ(Dump(*t), Dump(*Make()));
}

// One value to plant in an otherwise empty registry and the result of loading it. In error rows
// property stays empty, and expected is split at "|" into parts which must all occur in the
// message, in any order.
struct LoadRow {
  const char* subkey;  // below the settings key; "" for the key itself
  const char* name;
  TRegData data;
  const char* property;  // "Font.Property" for a font's
  const char* expected;  // the property as text, or the parts of the error
  bool error = false;
};

// Shows what loading does with a single value: accept it in another type or letter case, correct
// it, or refuse it with a message that names the value. Values that are well formed but out of
// range are corrected silently; a wrong type or unreadable text is an error.
TEST_F(Settings, LoadTable) {
  // Corrections differ by setting. A number may be moved to the nearest limit: 25 entries become
  // 10, position 300 becomes 100. Or it may fall back to the default: Enc_video_qmin 4 becomes 2,
  // Burn_Writer 300 becomes 0. The DWORD 0xFFFFFFFF for Menu_Entries_Per_Pages counts as -1, so it
  // ends at the lower limit 1 and not at 10. Two error rows sit just past the edge of their type:
  // 9223372036854775808 is one more than a signed 64-bit number holds, and 4294967296 is one more
  // than 32 unsigned bits hold.
  const LoadRow rows[] = {
      {"", "Chap_Duration_Ms", QString("5000"), "Chap_Duration_Ms", "15000"},
      {"", "Chap_Duration_Ms", std::uint32_t(20000), "Chap_Duration_Ms", "20000"},
      {"", "Chap_Duration_Ms", std::uint64_t(5000000000), "Chap_Duration_Ms", "5000000000"},
      {"", "Chap_Minimum_Segment_Duration_Ms", QString("-7"), "Chap_Minimum_Segment_Duration_Ms", "-7"},
      {"", "Menu_Entries_Per_Pages", std::uint32_t(0), "Menu_Entries_Per_Pages", "1"},
      {"", "Menu_Entries_Per_Pages", std::uint32_t(25), "Menu_Entries_Per_Pages", "10"},
      {"", "Menu_Entries_Per_Pages", QString("6"), "Menu_Entries_Per_Pages", "6"},
      {"", "Menu_Entries_Per_Pages", std::uint32_t(0xFFFFFFFF), "Menu_Entries_Per_Pages", "1"},
      {"", "Gen_FlipPreview", QString("YES"), "Gen_FlipPreview", "TRUE"},
      {"", "Gen_BypassPromptForUpdateDialog", QString("y"), "Gen_BypassPromptForUpdateDialog", "TRUE"},
      {"", "Burn_On_Dvd", QString("No"), "Burn_On_Dvd", "FALSE"},
      {"", "TvFmt_Video_Standard", QString("VS_FORCEPAL"), "TvFmt_Video_Standard", "vs_forcepal"},
      {"", "Enc_Conversion_priority", QString("tpidle"), "Enc_Conversion_priority", "tpIdle"},
      {"", "Enc_video_qmin", std::uint32_t(0), "Enc_video_qmin", "2"},
      {"", "Enc_video_qmin", std::uint32_t(4), "Enc_video_qmin", "2"},
      {"", "Enc_video_qmin", std::uint32_t(1), "Enc_video_qmin", "1"},
      {"", "Stt_relative_position", std::uint32_t(300), "Stt_relative_position", "100"},
      {"", "Enc_target_size", std::uint32_t(0), "Enc_target_size", "330"},
      {"", "Enc_target_size", std::uint32_t(9000), "Enc_target_size", "8500"},
      {"", "Burn_Writer", std::uint32_t(300), "Burn_Writer", "0"},
      {"", "Burn_Writer", std::uint32_t(70000), "Burn_Writer", "0"},
      {"", "Burn_Writer", QString("69"), "Burn_Writer", "69"},
      {"", "Stt_default_language", QString("FR"), "Stt_default_language", "fr"},
      {"", "Aud_default_language", QString("xx"), "Aud_default_language", ""},
      {"Menu_Font", "Height", std::uint32_t(0xFFFFFFE0), "Menu_Font.Size", "24"},
      {"Menu_Font", "Size", std::uint32_t(9), "Menu_Font.Height", "-12"},
      {"Menu_Font\\Style", "fsItalic", QString("true"), "Menu_Font.Style", "3"},
      {"Stt_Default_Font", "Color", QString("clbtnface"), "Stt_Default_Font.Color", "-2147483633"},
      {"Stt_Default_Font", "Color", std::uint32_t(0x123456), "Stt_Default_Font.Color", "1193046"},
      {"Stt_Default_Font", "Charset", QString("greek_charset"), "Stt_Default_Font.Charset", "161"},
      {"Stt_Default_Font", "Pitch", QString("FPFIXED"), "Stt_Default_Font.Pitch", "fpFixed"},
      // Named errors: the value, what it holds and what was expected.
      {"", "Gen_FlipPreview", QString("banana"), "", "Gen_FlipPreview|\"banana\"|TRUE or FALSE", true},
      {"", "TvFmt_Video_Standard", QString("vs_secam"), "", "TvFmt_Video_Standard|vs_secam|vs_forcepal", true},
      {"", "Gen_Theme", std::uint32_t(5), "", "Gen_Theme|DWORD|text", true},
      {"", "Chap_Duration_Ms", QString("12x"), "", "Chap_Duration_Ms|12x|decimal", true},
      {"", "Chap_Duration_Ms", QString("9223372036854775808"), "", "Chap_Duration_Ms|9223372036854775808", true},
      {"", "Menu_Entries_Per_Pages", QString("4294967296"), "", "Menu_Entries_Per_Pages|4294967296", true},
      {"", "Menu_Entries_Per_Pages", std::uint64_t(4), "", "Menu_Entries_Per_Pages|QWORD", true},
      {"", "Burn_On_Dvd", std::uint32_t(1), "", "Burn_On_Dvd|DWORD", true},
      {"", "Burn_Speed", QByteArray("x"), "", "Burn_Speed|binary", true},
      {"Menu_Title_Font\\Style", "fsBold", QString("maybe"), "", "Menu_Title_Font\\Style\\fsBold|maybe", true},
      {"Stt_Default_Font", "Color", QString("clBanana"), "", "Stt_Default_Font\\Color|clBanana", true},
      {"Stt_Default_Font", "Charset", std::uint32_t(256), "", "Stt_Default_Font\\Charset|256", true},
  };
  int n = 0;
  for (const LoadRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.subkey << "\\" << row.name << " -> " << row.expected);
    const QString sub = QString::fromLatin1(row.subkey);
    const QString key = sub.isEmpty() ? Key : Key + u'\\' + sub;
    // A new folder for each row ("reg0", "reg1" and so on) keeps a value planted by one row from
    // being loaded by the next.
    const QString regDir = RegDir() + QString::number(n++);
    // Written through the store itself, so a row can hold types that the settings would not save,
    // such as a binary Burn_Speed.
    ASSERT_TRUE(TRegistryStore(TRegRoot::LocalMachine, regDir).WriteValue(key, {QString::fromLatin1(row.name), row.data}));
    TVelmoraSettings s(DataFolder, nullptr, regDir);
    const auto r = s.LoadFromRegistry();
    if (row.error) {
      ASSERT_FALSE(r);
      for (const QString& part : QString::fromLatin1(row.expected).split(u'|'))
        EXPECT_TRUE(r.error().contains(part)) << r.error().toStdString();
      continue;
    }
    ASSERT_TRUE(r) << r.error().toStdString();
    // "Menu_Font.Size" splits into the font and its property; a plain name gives one part and is
    // read from the settings object. Height and Size follow each other: loading Size 9 alone must
    // give Height -12, since 9 * 96 / 72 = 12.
    const QStringList path = QString::fromLatin1(row.property).split(u'.');
    const QObject* o = &s;
    if (path.size() == 2) o = s.property(path[0].toLatin1()).value<QObject*>();
    // The row which loads just fsItalic expects 3: italic (2) is added to the bold (1) that
    // Menu_Font has by default, so flags missing from the file are kept.
    const QString got = path.last() == u"Style" ? QString::number(int(qobject_cast<const TFont*>(o)->Style()))
                                                 : Shown(*o, path.last().toLatin1().constData());
    EXPECT_EQ(got, QString::fromLatin1(row.expected));
  }
}

TEST_F(Settings, ReadingIsTolerantOnlyOfWhatIsMissing) {
  // A key with one value and no font subkeys: everything else keeps its default.
  ASSERT_TRUE(Store().WriteString(Key, "Gen_Theme", "Dark"));
  // The Menu_Font subkey gets a name but no size and no Style subkey, so an incomplete font has to
  // load too, keeping its size of 16.
  ASSERT_TRUE(Store().WriteString(Key + "\\Menu_Font", "Name", "DejaVu Serif"));
  auto s = Make();
  // Differs from the default "", which shows that a missing value leaves the current setting alone
  // and does not reset it to the default.
  s->SetBurn_Speed("8x");
  ASSERT_TRUE(s->LoadFromRegistry());
  EXPECT_EQ(s->Gen_Theme(), u"Dark");
  EXPECT_EQ(s->Burn_Speed(), u"8x");  // missing: kept as it is
  EXPECT_EQ(s->Menu_Font()->Name(), u"DejaVu Serif");
  EXPECT_EQ(s->Menu_Font()->Size(), 16);
  EXPECT_TRUE(s->Menu_Font()->SameAs(*s->Menu_Font()));
  auto d = Make();
  for (TFont* f : {s->Menu_Title_Font(), s->Stt_Default_Font()})
    EXPECT_TRUE(f->SameAs(f == s->Menu_Title_Font() ? *d->Menu_Title_Font() : *d->Stt_Default_Font()));

  // A Boolean read as "YES" is written back as "TRUE"; other values of the key stay.
  ASSERT_TRUE(Store().WriteString(Key, "Gen_FlipPreview", "YES"));
  // A name that the settings do not know. Saving has to merge into the key; replacing the whole
  // key would lose this value.
  ASSERT_TRUE(Store().WriteString(Key, "Old_Value", "kept"));
  ASSERT_TRUE(s->LoadFromRegistry());
  ASSERT_TRUE(s->SaveToRegistry());
  EXPECT_EQ(Store().ReadString(Key, "Gen_FlipPreview"), u"TRUE");
  EXPECT_EQ(Store().ReadString(Key, "Old_Value"), u"kept");
}

TEST_F(Settings, UnreadableAndOversizedFilesAreErrors) {
  auto s = Make();
  const std::filesystem::path file = Store().FileName().toStdString();
  std::filesystem::create_directories(file);  // a folder where the file belongs cannot be read
  auto r = s->LoadFromRegistry();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().contains(Store().FileName())) << r.error().toStdString();
  // Saving must fail as well on a file that cannot be read, since overwriting it could destroy
  // other values stored there.
  EXPECT_FALSE(s->SaveToRegistry());

  std::filesystem::remove(file);
  // The temporary stream is closed at the end of this statement, before the file is resized.
  std::ofstream(file).put('\n');
  // One byte over the limit, the smallest size that has to be refused.
  std::filesystem::resize_file(file, TRegistryStore::MaxFileSize + 1);
  r = s->LoadFromRegistry();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().contains(u"larger")) << r.error().toStdString();
  // A failed save leaves the file as it was, and the settings as they are.
  s->SetGen_Theme("Dark");
  EXPECT_FALSE(s->SaveToRegistry());
  EXPECT_EQ(std::filesystem::file_size(file), std::uintmax_t(TRegistryStore::MaxFileSize + 1));
  EXPECT_EQ(s->Gen_Theme(), u"Dark");
}

TEST_F(Settings, LinuxDefaultsFromTheEnvironment) {
  const QString home = dir.qpath() + "/home";
  // No user-dirs.dirs exists yet, so this is the fallback: "Videos" below the home folder.
  EXPECT_EQ(TVelmoraSettings::DefaultWorkingFolder(), home + "/Videos/Velmora");
  std::filesystem::create_directories(dir.path() / "home/.config");
  // "$HOME" is written literally and has to be expanded by the code that reads the file. The
  // temporary stream is closed, and so flushed, before the next lookup.
  std::ofstream(dir.path() / "home/.config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  std::filesystem::create_directories(dir.path() / "home/Filme");
  EXPECT_EQ(TVelmoraSettings::DefaultWorkingFolder(), home + "/Filme/Velmora");
  EXPECT_EQ(Make()->Gen_Workingfolder(), home + "/Filme/Velmora");
  // Nothing is created for it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home/Filme/Velmora"));

  const std::pair<const char*, const char*> locales[] = {{"fr_FR.UTF-8", "fr"}, {"C", ""}, {"xx_YY.UTF-8", ""}};
  for (const auto& [locale, code] : locales) {
    // Must come before Make(), because the default languages are worked out from the locale when
    // the object is built. "fr_FR.UTF-8" gives "fr"; "C" names no language and "xx" is not a known
    // one, so both give "".
    lcAll.Set(locale);
    auto s = Make();
    EXPECT_EQ(s->Stt_default_language(), QString::fromLatin1(code)) << locale;
    EXPECT_EQ(s->Aud_default_language(), QString::fromLatin1(code)) << locale;
  }
  // The program folder is kept without its trailing "/".
  EXPECT_EQ(TVelmoraSettings("/opt/v///", nullptr, RegDir()).Menu_Default_Background(), u"/opt/v/background/Quarn.jpg");
}

TEST_F(Settings, ConcurrentSavesLeaveOneCompleteSet) {
  auto a = Make();
  auto b = Make();
  ChangeAll(*b);
  // Taken before the threads start, while nothing else uses the two objects. From then on each
  // object belongs to one thread, and what the threads share is the registry file.
  const QString da = Dump(*a), db = Dump(*b);
  // Atomic because both threads may set it; it is read after both have been joined.
  std::atomic<bool> failed{false};
  auto saver = [&failed](TVelmoraSettings* s) {
    for (int i = 0; i < 15; ++i)
      if (!s->SaveToRegistry()) failed = true;
  };
  std::thread ta(saver, a.get()), tb(saver, b.get());
  // Meanwhile every load sees one complete set.
  for (int i = 0; i < 15; ++i) {
    // A load may come before the first save. That is fine for the check below: without a file the
    // load gives the defaults, and a still has those, so the text equals da.
    auto r = Make();
    ASSERT_TRUE(r->LoadFromRegistry());
    const QString d = Dump(*r);
    EXPECT_TRUE(d == da || d == db);
  }
  ta.join();
  tb.join();
  EXPECT_FALSE(failed);
  // Either thread may have saved last, so both texts are valid. A mixture of the two sets is not.
  auto r = Make();
  ASSERT_TRUE(r->LoadFromRegistry());
  const QString d = Dump(*r);
  EXPECT_TRUE(d == da || d == db);
}

// An options form: widgets of each kind, named in another letter case, and form
// properties for an Int64, the fonts and an enumeration as text.
class OptionsForm : public QDialog {
  Q_OBJECT
  Q_PROPERTY(qint64 chap_duration_ms READ Duration WRITE SetDuration)
  Q_PROPERTY(TFont* MENU_TITLE_FONT READ TitleFont WRITE SetTitleFont)
  Q_PROPERTY(TFont* menu_font READ ItemFont WRITE SetItemFont)
  Q_PROPERTY(TFont* Stt_Default_Font READ SubtitleFont WRITE SetSubtitleFont)
  Q_PROPERTY(QString aud_format READ AudioFormat WRITE SetAudioFormat)

public:
  OptionsForm() {
    auto* layout = new QVBoxLayout(this);
    // A group created first: its "gen_theme" comes before the later "GEN_THEME".
    auto* group = new QWidget(this);
    group->setObjectName("GeneralGroup");
    firstTheme = new QLineEdit(group);
    firstTheme->setObjectName("gen_theme");
    layout->addWidget(group);
    // Adding a widget to the form's layout also makes it a child of the form. That puts it in the
    // object tree in which the settings look for names, and has it deleted with the form.
    auto add = [&](QWidget* w, const char* name) {
      w->setObjectName(QString::fromLatin1(name));
      layout->addWidget(w);
      return w;
    };
    secondTheme = static_cast<QLineEdit*>(add(new QLineEdit, "GEN_THEME"));
    add(new QLineEdit, "GEN_WORKINGFOLDER");
    for (const char* name :
         {"gen_checkforupdate", "GEN_BYPASSPROMPTFORUPDATEDIALOG", "gen_flippreview", "chap_autoinsertchapter",
          "CHAP_DONT_INSERT_IN_SMALL_SEGMENTS", "auth_auto_start", "auth_integrate_menu", "auth_sequential_playback",
          "auth_loop_playback", "burn_on_dvd", "burn_addoriginalfilestodvd", "burn_delete_files", "burn_send_stats",
          "burn_dont_eject_at_completion", "burn_prefer_sao_mode", "stt_auto_select_on_dvd", "aud_auto_select_on_dvd",
          "ENC_LOG_ENGINE_MESSAGES"})
      add(new QCheckBox, name);
    // A label can be used in both directions: its text must bring 5000000000 back unchanged when
    // the form is read.
    add(new QLabel, "chap_minimum_segment_duration_ms");
    add(new QLineEdit, "menu_default_title");
    add(new QLineEdit, "Menu_Default_background");
    entries = static_cast<QLineEdit*>(add(new QLineEdit, "menu_entries_per_pages"));
    // Combo boxes are matched by position, not by text. The items must therefore follow the
    // numbers of the setting: index 2 of the video standard stands for vs_forcentsc although it
    // reads "NTSC".
    const auto combo = [&](const char* name, QStringList items) {
      auto* c = new QComboBox;
      c->addItems(items);
      return static_cast<QComboBox*>(add(c, name));
    };
    standard = combo("tvfmt_video_standard", {"Automatic", "PAL", "NTSC"});
    combo("TVFMT_TV_SCREEN", {"Automatic", "4:3", "16:9"});
    combo("tvfmt_resize", {"Automatic", "Letterbox", "Pan & scan"});
    combo("enc_conversion_priority", {"0", "1", "2", "3", "4", "5", "6"});
    combo("Enc_Video_QMin", {"0", "1", "2", "3"});
    add(new QLineEdit, "burn_writer");
    // Unlike the combo boxes, the list is matched by text: the entry equal to Burn_Speed gets
    // selected, and the selected text is read back.
    speed = new QListWidget;
    speed->addItems({"Max", "16x", "8x"});
    add(speed, "burn_speed");
    add(new QLineEdit, "stt_default_language");
    add(new QLineEdit, "aud_default_language");
    auto* position = new QSpinBox;
    position->setRange(0, 255);
    add(position, "STT_RELATIVE_POSITION");
    auto* target = new QSpinBox;
    // A QSpinBox stops at 99 by default and would turn the target size of 8000 into 99.
    target->setRange(0, 20000);
    add(target, "enc_target_size");
    // Loses to the form property of the same name.
    durationWidget = static_cast<QLineEdit*>(add(new QLineEdit("777"), "Chap_Duration_Ms"));
  }

  qint64 Duration() const { return duration; }
  void SetDuration(qint64 v) { duration = v; }
  TFont* TitleFont() const { return fonts[0]; }
  // Copies the contents into the form's own font, so the form stays valid when the settings go
  // away, and editing one does not change the other.
  void SetTitleFont(TFont* f) { fonts[0]->Assign(f); }
  TFont* ItemFont() const { return fonts[1]; }
  void SetItemFont(TFont* f) { fonts[1]->Assign(f); }
  TFont* SubtitleFont() const { return fonts[2]; }
  void SetSubtitleFont(TFont* f) { fonts[2]->Assign(f); }
  QString AudioFormat() const { return audioFormat; }
  void SetAudioFormat(const QString& v) { audioFormat = v; }

  qint64 duration = 0;
  // Children of the form, which deletes them. They exist before the constructor body runs.
  TFont* fonts[3] = {new TFont(this), new TFont(this), new TFont(this)};
  QString audioFormat;
  QLineEdit* firstTheme;
  QLineEdit* secondTheme;
  QLineEdit* entries;
  QLineEdit* durationWidget;
  QComboBox* standard;
  QListWidget* speed;
};

TEST_F(Settings, FormMapping) {
  OptionsForm form;
  form.show();
  auto s = Make();
  ChangeAll(*s);
  s->CopyToForm(&form);
  EXPECT_EQ(form.duration, 600000);
  EXPECT_EQ(form.durationWidget->text(), u"777");
  EXPECT_TRUE(form.fonts[0]->SameAs(*s->Menu_Title_Font()));
  EXPECT_NE(form.fonts[0], s->Menu_Title_Font());  // copied, not shared
  EXPECT_EQ(form.audioFormat, u"af_pcm");
  EXPECT_EQ(form.firstTheme->text(), u"Dark");
  EXPECT_EQ(form.secondTheme->text(), u"");  // of two equal names the first wins
  EXPECT_EQ(form.standard->currentIndex(), 2);
  EXPECT_EQ(form.speed->selectedItems().size(), 1);
  // The character 'F' appears in a line edit as its code, 70.
  EXPECT_EQ(form.findChild<QLineEdit*>("burn_writer")->text(), u"70");

  // Back into fresh settings: equal to the ones shown.
  auto t = Make();
  t->CopyFromForm(&form);
  // Holds only if each changed setting has a widget or form property that carries it both ways;
  // one without a counterpart would keep its default in t and show up here.
  EXPECT_EQ(Dump(*t), Dump(*s));

  // Nothing selected in the list: ""; nothing selected in the combo box: kept.
  form.speed->clearSelection();
  form.standard->setCurrentIndex(-1);
  // Text that is not a number does not keep the old 7; the setting ends at its lower limit 1.
  form.entries->setText("abc");
  // This text and the one in durationWidget must not arrive: the order of precedence used for
  // filling the form applies to reading it too.
  form.secondTheme->setText("ignored");
  form.durationWidget->setText("1");
  // Enumerations passed as text are matched regardless of case, so this means af_ac3.
  form.audioFormat = "AF_AC3";
  t->CopyFromForm(&form);
  EXPECT_EQ(t->Burn_Speed(), u"");
  EXPECT_EQ(t->TvFmt_Video_Standard(), vs_forcentsc);
  EXPECT_EQ(t->Menu_Entries_Per_Pages(), 1);
  EXPECT_EQ(t->Gen_Theme(), u"Dark");
  EXPECT_EQ(t->Chap_Duration_Ms(), 600000);
  EXPECT_EQ(t->Aud_format(), af_ac3);
  form.audioFormat = "af_secam";  // not an identifier: the setting stays
  t->CopyFromForm(&form);
  EXPECT_EQ(t->Aud_format(), af_ac3);

  // Settings without a value in the list select nothing.
  s->SetBurn_Speed("");
  s->CopyToForm(&form);
  EXPECT_TRUE(form.speed->selectedItems().isEmpty());
}

TEST(SettingsComponents, CollectComponentsDepthFirstInCreationOrder) {
  // Owns the objects below through their parent pointers. Being on the stack, it deletes them at
  // the end of the test.
  QObject root;
  root.setObjectName("Root");
  auto* a = new QObject(&root);
  a->setObjectName("A");
  auto* a1 = new QObject(a);
  a1->setObjectName("a1");
  new QObject(a);  // no name: not listed, but its children are
  auto* b = new QObject(&root);
  b->setObjectName("a");  // equal to "A" regardless of case: the first wins
  auto* b1 = new QObject(b);
  b1->setObjectName("B1");
  TComponentList list;
  // The four are Root, A, a1 and B1. The nameless object and the second "a" are not counted, yet
  // the walk still goes on below that second "a" and finds B1.
  EXPECT_EQ(TVelmoraSettings::CollectComponents(&root, list), 4);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Find("root"), &root);
  EXPECT_EQ(list.Find("a"), a);
  EXPECT_EQ(list.Find("A1"), a1);
  EXPECT_EQ(list.Find("b1"), b1);
  // A name that is not in the list gives a null pointer, so callers have to check the result.
  EXPECT_EQ(list.Find("none"), nullptr);
}

}  // namespace

#include "U_VelmoraSettings_test.moc"
