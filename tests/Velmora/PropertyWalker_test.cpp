/*
 * Round-trips a QObject through an in-memory store and checks which properties are written, in
 * what order and as what kind of stored value. MapStore serves as both sink and source, so what
 * WriteObject leaves in the map can be read back by ReadObject from the same object. Sample mixes
 * plain, enumerated, unstored, nested and null properties. The later tests fill the map by hand to
 * set the strict policy against the lenient one, and call the text parsers directly.
 */
#include "PropertyWalker.h"

#include "Graphics.h"
#include "PersistedValues.h"
#include "U_dvd_auth_enum.h"

#include <gtest/gtest.h>

#include <QMap>

#include <limits>

namespace {

// Values by path ("Group\Name"), as a text-only document keeps them.
class MapStore : public IValueSink, public IValueSource {
public:
  QMap<QString, TStoredValue> values;
  // QMap iterates by sorted key, so the order of the Write calls has to be kept separately.
  QStringList order;

  void BeginGroup(const QString& name) override { path << name; }
  void EndGroup() override { path.removeLast(); }
  void Write(const QString& name, const TStoredValue& v) override {
    values[Where(name)] = v;
    order << Where(name);
  }
  // A group exists here when at least one key lies below it; an object without stored values is
  // therefore reported as absent.
  bool EnterGroup(const QString& name) override {
    // The trailing backslash keeps a group "Font" from matching a key such as "FontSize".
    const QString prefix = Where(name) + u'\\';
    for (auto it = values.cbegin(); it != values.cend(); ++it)
      if (it.key().startsWith(prefix)) {
        path << name;
        return true;
      }
    // The path is untouched on failure, so LeaveGroup may follow only a successful EnterGroup.
    return false;
  }
  void LeaveGroup() override { path.removeLast(); }
  std::optional<TStoredValue> Read(const QString& name) override {
    auto it = values.constFind(Where(name));
    if (it == values.cend()) return std::nullopt;
    return *it;
  }
  QString Where(const QString& name) const override { return (QStringList(path) << name).join(u'\\'); }

private:
  // The stack of open groups, shared by writing and reading. Calls must balance: a group left open
  // by WriteObject would shift the later reads below it, and removeLast needs a non-empty list.
  QStringList path;
};

class Sample : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Flag MEMBER flag)
  Q_PROPERTY(dvd_auth::e_audio_format Format MEMBER format)
  Q_PROPERTY(uint Count MEMBER count)
  Q_PROPERTY(TByteValue Percent MEMBER percent)
  Q_PROPERTY(QString Runtime MEMBER runtime STORED false)
  Q_PROPERTY(TFont* Font READ Font)
  Q_PROPERTY(QObject* Nothing READ Nothing)
  Q_PROPERTY(QString Name MEMBER name)

public:
  // The property has no WRITE accessor, so reading has to fill the font that is already there
  // instead of putting another in its place.
  TFont* Font() const { return font; }
  // A null object property must be passed over: no "Nothing" group appears in the expected order.
  QObject* Nothing() const { return nullptr; }

  bool flag = false;
  e_audio_format format = af_automatic;
  uint count = 0;
  TByteValue percent{};
  QString runtime;
  TFont* font = new TFont(this);
  QString name;
};

TEST(PropertyWalker, WritesStoredPropertiesInOrder) {
  Sample s;
  s.flag = true;
  s.format = af_mpeg1;
  // Above 2147483647, so a detour through a signed 32-bit integer would change it.
  s.count = 4000000000u;
  s.percent = TByteValue(200);
  s.runtime = "not stored";
  s.font->SetStyle(fsUnderline);
  MapStore m;
  TPropertyWalker().WriteObject(m, s);
  // Runtime is absent because of STORED false, and so is the objectName inherited from QObject.
  // The font style is spread over one value per flag, and flags that are off are written too.
  EXPECT_EQ(m.order.join(u','), "Flag,Format,Count,Percent,Font\\Charset,Font\\Color,Font\\Height,Font\\Name,"
                                "Font\\Orientation,Font\\Pitch,Font\\Size,Font\\Style\\fsBold,Font\\Style\\fsItalic,"
                                "Font\\Style\\fsUnderline,Font\\Style\\fsStrikeOut,Name");
  EXPECT_EQ(m.values["Format"], TStoredValue::FromText("af_mpeg1"));
  EXPECT_EQ(m.values["Count"], TStoredValue::FromDWord(4000000000u));
  EXPECT_EQ(m.values["Percent"], TStoredValue::FromDWord(200));  // a number, never the character "È"
  EXPECT_EQ(m.values["Font\\Color"], TStoredValue::FromText("clWindowText"));
  EXPECT_EQ(m.values["Font\\Style\\fsUnderline"], TStoredValue::FromText("TRUE"));

  // A fresh object with default values, so each match below must come from the store.
  Sample t;
  ASSERT_TRUE(TPropertyWalker().ReadObject(m, t));
  EXPECT_EQ(t.format, af_mpeg1);
  EXPECT_EQ(t.count, 4000000000u);
  EXPECT_EQ(t.percent, 200);
  EXPECT_TRUE(t.runtime.isEmpty());
  EXPECT_TRUE(t.font->SameAs(*s.font));
}

// The strict policy stops at the first value it cannot read; the lenient one
// leaves such values as they are, reads the rest, and takes ordinals for
// enumerations.
TEST(PropertyWalker, StrictAndLenientPolicies) {
  MapStore m;
  m.values["Flag"] = TStoredValue::FromText("maybe");
  // An ordinal in place of a name; the lenient reader takes 2 as af_mpeg1.
  m.values["Format"] = TStoredValue::FromText("2");
  m.values["Percent"] = TStoredValue::FromText("300");
  m.values["Font\\Style\\fsBold"] = TStoredValue::FromText("oui");
  m.values["Font\\Style\\fsItalic"] = TStoredValue::FromText("yes");
  m.values["Name"] = TStoredValue::FromText("read");

  Sample strict;
  const auto r = TPropertyWalker(TReadPolicy::Strict).ReadObject(m, strict);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().contains(u"\"Flag\" is text \"maybe\"")) << r.error().toStdString();
  // Name is declared last, so its being empty shows that reading stopped at Flag.
  EXPECT_TRUE(strict.name.isEmpty());

  Sample lenient;
  // Differs from the default false, which tells "left as it was" from "reset".
  lenient.flag = true;
  ASSERT_TRUE(TPropertyWalker(TReadPolicy::Lenient).ReadObject(m, lenient));
  EXPECT_TRUE(lenient.flag);
  EXPECT_EQ(lenient.format, af_mpeg1);
  EXPECT_EQ(lenient.percent, 255);  // saturated, not wrapped to 44
  // "oui" is no accepted Boolean, so bold stays off, while "yes" turns italic on.
  EXPECT_EQ(lenient.font->Style(), fsItalic);
  EXPECT_EQ(lenient.name, u"read");

  // With the bad Boolean gone, the ordinal in Format is the next value in property order, and the
  // strict policy must refuse it.
  m.values.remove("Flag");
  Sample strictOrdinal;
  EXPECT_FALSE(TPropertyWalker(TReadPolicy::Strict).ReadObject(m, strictOrdinal));
}

TEST(PropertyWalker, OwnParsers) {
  // The pairs around the 64-bit limits check that one step beyond either end gives nullopt instead
  // of a wrapped number.
  const std::pair<const char*, std::optional<std::int64_t>> decimals[] = {
      {"0", 0},
      {"+15", 15},
      {"-40000", -40000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"12x", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is not a decimal digit here
  };
  for (const auto& [text, value] : decimals) EXPECT_EQ(ParseStoredDecimal(QString::fromUtf8(text)), value) << text;

  // Case does not matter, but digits and surrounding spaces do: "1" and "TRUE " are refused.
  const std::pair<const char*, std::optional<bool>> booleans[] = {
      {"TRUE", true}, {"yes", true}, {"Y", true},      {"false", false}, {"No", false},
      {"n", false},   {"1", {}},     {"banana", {}},   {"", {}},         {"TRUE ", {}},
  };
  for (const auto& [text, value] : booleans) EXPECT_EQ(ParseStoredBoolean(QString::fromUtf8(text)), value) << text;
}

}  // namespace

#include "PropertyWalker_test.moc"
