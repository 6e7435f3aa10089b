#pragma once
// Writes and reads the published properties (Q_PROPERTY) of an object, in their
// declaration order, into a store of named values: the registry for the settings,
// a document for the project file. The walker decides how each property type is
// stored; the sink and source only keep values and groups; the policy decides what
// a value that cannot be read does.
//
// Parsing and range checks are our own: QVariant's conversions turn "banana" into
// true and 300 into the byte 44, and both would go unnoticed.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <expected>
#include <optional>

class QMetaProperty;

// A value as a store keeps it. Text-only stores hold everything as Text; the
// registry also holds numbers.
struct TStoredValue {
  enum TKind : std::uint8_t { Text, DWord, QWord, Binary };
  TKind Kind = Text;
  QString Str;              // Text
  std::uint64_t Number = 0;  // DWord, QWord

  static TStoredValue FromText(QString S) { return {Text, std::move(S), 0}; }
  static TStoredValue FromDWord(std::uint32_t V) { return {DWord, {}, V}; }
  static TStoredValue FromQWord(std::uint64_t V) { return {QWord, {}, V}; }
  bool operator==(const TStoredValue&) const = default;
};

// "text", "DWORD", "QWORD", "binary".
QString StoredKindName(TStoredValue::TKind Kind);

class IValueSink {
public:
  virtual ~IValueSink() = default;
  virtual void BeginGroup(const QString& Name) = 0;
  virtual void EndGroup() = 0;
  // Value is Text or DWord; a store without numbers writes a DWord in decimal
  // (as a signed 32-bit number).
  virtual void Write(const QString& Name, const TStoredValue& Value) = 0;
};

class IValueSource {
public:
  virtual ~IValueSource() = default;
  // False when the group is missing (its object keeps what it holds).
  virtual bool EnterGroup(const QString& Name) = 0;
  virtual void LeaveGroup() = 0;
  virtual std::optional<TStoredValue> Read(const QString& Name) = 0;
  // Where a value of the current group lives, for messages.
  virtual QString Where(const QString& Name) const = 0;
};

enum class TReadPolicy : std::uint8_t {
  // A value that cannot be read is an error that names it; reading stops there.
  Strict,
  // A value that cannot be read is left at what the object holds.
  Lenient,
};

// Our own parsers of stored texts.
// "TRUE", "YES", "Y" / "FALSE", "NO", "N" in any letter case.
std::optional<bool> ParseStoredBoolean(QStringView Text);
// An optional "-" or "+" and decimal digits that fit 64 bits; nothing else.
std::optional<std::int64_t> ParseStoredDecimal(QStringView Text);

// How the walker (and the dialog mapping) treats a property's type.
enum class TPropertyKind : std::uint8_t {
  Unsupported,
  Object,   // an owned object (QObject*), stored as a group
  Flags,    // a set: a group with one Boolean per member
  Enum,     // by identifier
  Color,    // TColor: by identifier, else as a number
  Charset,  // TFontCharset: likewise
  Bool,
  Int,
  UInt,
  Byte,     // TByteValue
  Char,     // TCharValue
  Int64,    // as decimal text
  String,
};
TPropertyKind PropertyKindOf(const QMetaProperty& P);
// The number behind an integer-like value (enumerations, sets, our own small
// types), taken from its bytes so that no QVariant conversion is involved.
std::int64_t RawPropertyNumber(const QVariant& V);
// A value of type T (integer-like) holding N, cut to T's size.
QVariant RawPropertyValue(QMetaType T, std::int64_t N);

class TPropertyWalker {
public:
  explicit TPropertyWalker(TReadPolicy Policy = TReadPolicy::Strict) : FPolicy(Policy) {}
  virtual ~TPropertyWalker() = default;

  TReadPolicy Policy() const { return FPolicy; }

  // Every stored property, in declaration order (QObject's objectName excluded).
  void WriteObject(IValueSink& Sink, const QObject& Object);
  // Every stored, writable property through its setter; an object property is read
  // into the object it already holds. A missing value keeps the property as it is.
  std::expected<void, QString> ReadObject(IValueSource& Source, QObject& Object);

  // Whether the walker stores a property at all.
  static bool IsPersisted(const QMetaProperty& P);

protected:
  // An object-valued property; by default a group holding the object's properties.
  virtual void WriteNested(IValueSink& Sink, const QString& Name, const QObject& Child);
  virtual std::expected<void, QString> ReadNested(IValueSource& Source, const QString& Name, QObject& Child);

private:
  void WriteProperty(IValueSink& Sink, const QObject& Object, const QMetaProperty& P);
  std::expected<void, QString> ReadProperty(IValueSource& Source, QObject& Object, const QMetaProperty& P);

  TReadPolicy FPolicy;
};
