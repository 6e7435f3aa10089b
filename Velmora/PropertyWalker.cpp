/*
 * Copies an object's Qt properties to a store of named values and back, with the metaobject as the
 * list of what to save. WriteObject and ReadObject skip what IsPersisted refuses and hand the rest
 * to WriteProperty or ReadProperty, which convert by the kind that PropertyKindOf finds. A
 * property that holds an object becomes a group and goes through the same methods again, so a tree
 * of objects is walked depth first. On reading, an absent value leaves its property as it was. A
 * value that does not fit ends the walk under the strict policy, with the properties set so far
 * keeping their new values, and is passed over under the lenient one.
 */
#include "PropertyWalker.h"

#include "DelphiFormat.h"
#include "Graphics.h"
#include "PersistedValues.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QStringList>

#include <cstring>
#include <limits>

TPropertyKind PropertyKindOf(const QMetaProperty& P) {
  const QMetaType T = P.metaType();
  if (T.flags() & QMetaType::PointerToQObject) return TPropertyKind::Object;
  // Asked before the enumeration test, because isEnumType is true for a flag set as well.
  if (P.isFlagType()) return TPropertyKind::Flags;
  if (P.isEnumType()) return TPropertyKind::Enum;
  // These types get their metatype ids at run time, so they are compared here and cannot be cases
  // of the switch below.
  if (T == QMetaType::fromType<TColor>()) return TPropertyKind::Color;
  if (T == QMetaType::fromType<TFontCharset>()) return TPropertyKind::Charset;
  if (T == QMetaType::fromType<TByteValue>()) return TPropertyKind::Byte;
  if (T == QMetaType::fromType<TCharValue>()) return TPropertyKind::Char;
  switch (T.id()) {
    case QMetaType::Bool: return TPropertyKind::Bool;
    case QMetaType::Int: return TPropertyKind::Int;
    case QMetaType::UInt: return TPropertyKind::UInt;
    case QMetaType::LongLong: return TPropertyKind::Int64;
    case QMetaType::QString: return TPropertyKind::String;
    default: return TPropertyKind::Unsupported;
  }
}

// Copies the variant's bytes directly, so enumerations and wrapper types need no registered
// conversion to a number. One and two bytes widen without sign, four bytes with it: FF gives 255,
// but FFFFFFFF gives -1. Other sizes, an invalid variant among them, give 0.
std::int64_t RawPropertyNumber(const QVariant& V) {
  const void* D = V.constData();
  switch (V.metaType().sizeOf()) {
    case 1: { std::uint8_t X; std::memcpy(&X, D, 1); return X; }
    case 2: { std::uint16_t X; std::memcpy(&X, D, 2); return X; }
    case 4: { std::int32_t X; std::memcpy(&X, D, 4); return X; }
    case 8: { std::int64_t X; std::memcpy(&X, D, 8); return X; }
    default: return 0;
  }
}

// The inverse of RawPropertyNumber: a default value of type T has its bytes overwritten with the
// low bytes of N. The range is not checked here, and 256 for a one-byte type would become 0, so a
// caller has to limit N first.
QVariant RawPropertyValue(QMetaType T, std::int64_t N) {
  QVariant V(T, nullptr);
  void* D = V.data();
  switch (T.sizeOf()) {
    case 1: { const auto X = static_cast<std::uint8_t>(N); std::memcpy(D, &X, 1); break; }
    case 2: { const auto X = static_cast<std::uint16_t>(N); std::memcpy(D, &X, 2); break; }
    case 4: { const auto X = static_cast<std::int32_t>(N); std::memcpy(D, &X, 4); break; }
    case 8: std::memcpy(D, &N, 8); break;
    default: break;
  }
  return V;
}

namespace {

QString BoolText(bool B) { return B ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// Keeps the low 32 bits: -2 is stored as 4294967294, which NumberOf turns back into -2.
TStoredValue DWordOf(std::int64_t N) { return TStoredValue::FromDWord(static_cast<std::uint32_t>(N)); }

QString Shown(const TStoredValue& V) {
  switch (V.Kind) {
    case TStoredValue::Text: return Fmt("text \"%s\"", V.Str);
    case TStoredValue::DWord: return Fmt("a DWORD (%u)", V.Number);
    case TStoredValue::QWord: return Fmt("a QWORD (%u)", V.Number);
    case TStoredValue::Binary: return QStringLiteral("binary data");
  }
  return {};
}

QString Mismatch(const IValueSource& S, const QString& Name, const TStoredValue& V, const QString& Expected) {
  return Fmt("Value \"%s\" is %s where %s was expected", S.Where(Name), Shown(V), Expected);
}

// A whole number from a DWORD (as a signed 32-bit number: negative values are
// stored as two's complement), a QWORD when allowed, or a decimal text.
std::optional<std::int64_t> NumberOf(const TStoredValue& V, bool AllowQWord) {
  switch (V.Kind) {
    // The inner cast takes the 32 bits, the outer one gives them their sign. An unsigned property
    // must not come this way with a DWORD; see the UInt case of ReadProperty.
    case TStoredValue::DWord: return static_cast<std::int32_t>(static_cast<std::uint32_t>(V.Number));
    case TStoredValue::QWord:
      if (AllowQWord) return static_cast<std::int64_t>(V.Number);
      return std::nullopt;
    case TStoredValue::Text: return ParseStoredDecimal(V.Str);
    case TStoredValue::Binary: return std::nullopt;
  }
  return std::nullopt;
}

QString KeyList(const QMetaEnum& E) {
  QStringList Keys;
  for (int I = 0; I < E.keyCount(); ++I) Keys << QString::fromLatin1(E.key(I));
  return Keys.join(QStringLiteral(", "));
}

std::optional<int> EnumValueOf(const QMetaEnum& E, QStringView Ident) {
  // A loop of its own, since QMetaEnum::keyToValue is sensitive to case.
  for (int I = 0; I < E.keyCount(); ++I)
    if (Ident.compare(QLatin1StringView(E.key(I)), Qt::CaseInsensitive) == 0) return E.value(I);
  return std::nullopt;
}

}  // namespace

QString StoredKindName(TStoredValue::TKind Kind) {
  switch (Kind) {
    case TStoredValue::Text: return QStringLiteral("text");
    case TStoredValue::DWord: return QStringLiteral("DWORD");
    case TStoredValue::QWord: return QStringLiteral("QWORD");
    case TStoredValue::Binary: return QStringLiteral("binary");
  }
  return {};
}

// The whole text must match one of the words. Empty text, "1" or "TRUE " give no value, which is
// different from false.
std::optional<bool> ParseStoredBoolean(QStringView Text) {
  for (const char* T : {"TRUE", "YES", "Y"})
    if (Text.compare(QLatin1StringView(T), Qt::CaseInsensitive) == 0) return true;
  for (const char* F : {"FALSE", "NO", "N"})
    if (Text.compare(QLatin1StringView(F), Qt::CaseInsensitive) == 0) return false;
  return std::nullopt;
}

std::optional<std::int64_t> ParseStoredDecimal(QStringView Text) {
  qsizetype I = 0;
  bool Negative = false;
  if (!Text.isEmpty() && (Text[0] == u'-' || Text[0] == u'+')) {
    Negative = Text[0] == u'-';
    I = 1;
  }
  // Refuses empty text and a sign without digits, which would otherwise pass as 0.
  if (I == Text.size()) return std::nullopt;
  // Gathered as a negative number, whose range is one larger.
  std::int64_t N = 0;
  constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
  for (; I < Text.size(); ++I) {
    const char16_t C = Text[I].unicode();
    // Only ASCII digits pass. QChar::isDigit would also accept digits of other scripts, for which
    // the subtraction below gives wrong values.
    if (C < u'0' || C > u'9') return std::nullopt;
    const int D = C - u'0';
    // Tests for overflow before it can happen: N * 10 - D stays in range exactly when N >= (Min +
    // D) / 10, as the division rounds toward zero. With N at -922337203685477580 a digit 8 passes
    // and reaches Min; for a 9 the limit is -922337203685477579, so the text is refused.
    if (N < (Min + D) / 10) return std::nullopt;
    N = N * 10 - D;
  }
  if (!Negative) {
    // Min has no positive counterpart: 9223372036854775808 without a minus is one too large, and
    // -N would overflow.
    if (N == Min) return std::nullopt;
    return -N;
  }
  return N;
}

// Being writable is not required. A pointer to an object needs no setter to have its object
// filled, and a plain read-only property is written out but skipped on reading.
bool TPropertyWalker::IsPersisted(const QMetaProperty& P) {
  return P.isReadable() && P.isStored() && PropertyKindOf(P) != TPropertyKind::Unsupported;
}

void TPropertyWalker::WriteObject(IValueSink& Sink, const QObject& Object) {
  const QMetaObject* M = Object.metaObject();
  // Starts after QObject's own properties, so objectName is not saved. Properties of a base class
  // come before those of the class derived from it.
  for (int I = QObject::staticMetaObject.propertyCount(); I < M->propertyCount(); ++I) {
    const QMetaProperty P = M->property(I);
    if (IsPersisted(P)) WriteProperty(Sink, Object, P);
  }
}

std::expected<void, QString> TPropertyWalker::ReadObject(IValueSource& Source, QObject& Object) {
  const QMetaObject* M = Object.metaObject();
  // The order is that of the declarations, not of the store, so a setter can count on the
  // properties declared before its own having been read.
  for (int I = QObject::staticMetaObject.propertyCount(); I < M->propertyCount(); ++I) {
    const QMetaProperty P = M->property(I);
    if (!IsPersisted(P)) continue;
    auto R = ReadProperty(Source, Object, P);
    if (!R && FPolicy == TReadPolicy::Strict) return R;
  }
  return {};
}

// The objects must form a tree: a child with a stored property leading back to its owner would be
// walked without end.
void TPropertyWalker::WriteNested(IValueSink& Sink, const QString& Name, const QObject& Child) {
  Sink.BeginGroup(Name);
  WriteObject(Sink, Child);
  Sink.EndGroup();
}

std::expected<void, QString> TPropertyWalker::ReadNested(IValueSource& Source, const QString& Name,
                                                          QObject& Child) {
  // A missing group is no error under either policy; the child keeps its values.
  if (!Source.EnterGroup(Name)) return {};
  auto R = ReadObject(Source, Child);
  // Left before the result is looked at, so that after a failure too the source stands where it
  // stood before the call.
  Source.LeaveGroup();
  return R;
}

void TPropertyWalker::WriteProperty(IValueSink& Sink, const QObject& Object, const QMetaProperty& P) {
  const QString Name = QString::fromLatin1(P.name());
  const QVariant V = P.read(&Object);
  const TPropertyKind Kind = PropertyKindOf(P);
  switch (Kind) {
    case TPropertyKind::Object:
      // A null child leaves no group behind, not even an empty one.
      if (const QObject* Child = V.value<QObject*>()) WriteNested(Sink, Name, *Child);
      break;
    case TPropertyKind::Flags: {
      const QMetaEnum E = P.enumerator();
      const std::int64_t N = RawPropertyNumber(V);
      Sink.BeginGroup(Name);
      // A key counts as set when all its bits are: for a key of value 6, N = 2 gives FALSE and N =
      // 7 gives TRUE.
      for (int K = 0; K < E.keyCount(); ++K)
        Sink.Write(QString::fromLatin1(E.key(K)), TStoredValue::FromText(BoolText((N & E.value(K)) == E.value(K))));
      Sink.EndGroup();
      break;
    }
    case TPropertyKind::Enum: {
      const std::int64_t N = RawPropertyNumber(V);
      if (const char* Key = P.enumerator().valueToKey(static_cast<int>(N)))
        Sink.Write(Name, TStoredValue::FromText(QString::fromLatin1(Key)));
      else
        Sink.Write(Name, DWordOf(N));
      break;
    }
    case TPropertyKind::Color:
    case TPropertyKind::Charset: {
      const std::int64_t N = RawPropertyNumber(V);
      // Both lookups may find no name; the number is then stored as a DWORD, a negative colour as
      // its two's complement.
      const auto Id = Kind == TPropertyKind::Color ? ColorToIdent(static_cast<TColor>(N))
                                                   : CharsetToIdent(static_cast<TFontCharset>(N));
      Sink.Write(Name, Id ? TStoredValue::FromText(*Id) : DWordOf(N));
      break;
    }
    case TPropertyKind::Bool: Sink.Write(Name, TStoredValue::FromText(BoolText(V.toBool()))); break;
    case TPropertyKind::Int: Sink.Write(Name, DWordOf(V.toInt())); break;
    case TPropertyKind::UInt: Sink.Write(Name, TStoredValue::FromDWord(V.toUInt())); break;
    case TPropertyKind::Byte:
    case TPropertyKind::Char: Sink.Write(Name, DWordOf(RawPropertyNumber(V))); break;
    // Written as decimal text although a QWORD exists; reading accepts both.
    case TPropertyKind::Int64: Sink.Write(Name, TStoredValue::FromText(QString::number(V.toLongLong()))); break;
    case TPropertyKind::String: Sink.Write(Name, TStoredValue::FromText(V.toString())); break;
    case TPropertyKind::Unsupported: break;
  }
}

std::expected<void, QString> TPropertyWalker::ReadProperty(IValueSource& Source, QObject& Object,
                                                            const QMetaProperty& P) {
  const QString Name = QString::fromLatin1(P.name());
  const TPropertyKind Type = PropertyKindOf(P);
  if (Type == TPropertyKind::Object) {
    QObject* Child = P.read(&Object).value<QObject*>();
    // Objects are filled here, not created: the owner must have made the child before reading, or
    // its group is ignored.
    if (!Child) return {};
    return ReadNested(Source, Name, *Child);
  }
  // Asked after the object branch, because there the child's contents are set and not the pointer
  // itself.
  if (!P.isWritable()) return {};

  if (Type == TPropertyKind::Flags) {
    if (!Source.EnterGroup(Name)) return {};
    const QMetaEnum E = P.enumerator();
    // Starts from the current flags, so a key that the group lacks keeps its bits.
    std::int64_t N = RawPropertyNumber(P.read(&Object));
    std::expected<void, QString> Result;
    for (int K = 0; K < E.keyCount(); ++K) {
      const QString Key = QString::fromLatin1(E.key(K));
      const auto V = Source.Read(Key);
      if (!V) continue;
      const auto B = V->Kind == TStoredValue::Text ? ParseStoredBoolean(V->Str) : std::nullopt;
      if (!B) {
        if (FPolicy == TReadPolicy::Strict) {
          Result = std::unexpected(Mismatch(Source, Key, *V, QStringLiteral("TRUE or FALSE")));
          // Leaves the loop and not the method, so that LeaveGroup still runs. The flags gathered
          // so far are then dropped and the property stays unchanged.
          break;
        }
        continue;
      }
      // Only this key's bits change: with N = 5, FALSE for a key of value 4 leaves 1.
      N = *B ? (N | E.value(K)) : (N & ~std::int64_t(E.value(K)));
    }
    Source.LeaveGroup();
    if (!Result) return Result;
    // The setter runs once with the complete set, also when the group held none of the keys.
    P.write(&Object, RawPropertyValue(P.metaType(), N));
    return {};
  }

  const auto Stored = Source.Read(Name);
  if (!Stored) return {};
  const TStoredValue& V = *Stored;
  auto Fail = [&](const QString& Expected) -> std::expected<void, QString> {
    return std::unexpected(Mismatch(Source, Name, V, Expected));
  };
  const bool IsText = V.Kind == TStoredValue::Text;

  switch (Type) {
    case TPropertyKind::Enum: {
      const QMetaEnum E = P.enumerator();
      std::optional<int> N = IsText ? EnumValueOf(E, V.Str) : std::nullopt;
      // A document written by hand may give the ordinal; the settings may not.
      if (!N && FPolicy == TReadPolicy::Lenient) {
        // Takes a DWORD as well as text such as "2". The number must belong to a key: for an
        // enumeration of 0 to 3, a 7 is refused.
        if (auto X = NumberOf(V, false); X && E.valueToKey(static_cast<int>(*X))) N = static_cast<int>(*X);
      }
      if (!N) return Fail(Fmt("one of %s", KeyList(E)));
      P.write(&Object, RawPropertyValue(P.metaType(), *N));
      return {};
    }
    case TPropertyKind::Color:
    case TPropertyKind::Charset: {
      // An identifier, else a number in the type's range.
      const bool IsColor = Type == TPropertyKind::Color;
      std::optional<std::int64_t> N;
      if (IsText) {
        if (IsColor) {
          if (auto C = IdentToColor(V.Str)) N = *C;
        } else if (auto C = IdentToCharset(V.Str)) {
          N = *C;
        }
      }
      if (!N) N = NumberOf(V, false);
      // NumberOf has given a DWORD its sign, so a colour with the top bit set arrives negative and
      // still fits the signed range.
      const std::int64_t Min = IsColor ? std::numeric_limits<std::int32_t>::min() : 0;
      const std::int64_t Max = IsColor ? std::numeric_limits<std::int32_t>::max() : 0xFF;
      if (!N || *N < Min || *N > Max)
        return Fail(IsColor ? QStringLiteral("a colour identifier or number")
                            : QStringLiteral("a character set identifier or a number 0..255"));
      P.write(&Object, RawPropertyValue(P.metaType(), *N));
      return {};
    }
    case TPropertyKind::Bool: {
      const auto B = IsText ? ParseStoredBoolean(V.Str) : std::nullopt;
      if (!B) return Fail(QStringLiteral("TRUE or FALSE"));
      P.write(&Object, QVariant(*B));
      return {};
    }
    case TPropertyKind::Int: {
      const auto N = NumberOf(V, false);
      // A DWORD fits by its nature; the limits matter for decimal text, which can hold up to 64
      // bits.
      if (!N || *N < std::numeric_limits<std::int32_t>::min() || *N > std::numeric_limits<std::int32_t>::max())
        return Fail(QStringLiteral("a 32-bit whole number"));
      P.write(&Object, QVariant(static_cast<int>(*N)));
      return {};
    }
    case TPropertyKind::UInt: {
      // A DWORD goes around NumberOf, which would turn 4294967295 into -1 and have it refused.
      // Text still goes through it.
      std::optional<std::int64_t> N = V.Kind == TStoredValue::DWord ? std::optional<std::int64_t>(V.Number)
                                                                    : NumberOf(V, false);
      if (!N || *N < 0 || *N > std::numeric_limits<std::uint32_t>::max())
        return Fail(QStringLiteral("an unsigned 32-bit whole number"));
      P.write(&Object, QVariant(static_cast<uint>(*N)));
      return {};
    }
    case TPropertyKind::Byte:
    case TPropertyKind::Char: {
      auto N = NumberOf(V, false);
      if (!N) return Fail(QStringLiteral("a whole number"));
      // Out of range saturates rather than wraps, so the setter's own limits see
      // a value on the right side: a stored 300 is never the byte 44.
      const std::int64_t Max = Type == TPropertyKind::Byte ? 0xFF : 0xFFFF;
      // A DWORD of 4294967295 has come out of NumberOf as -1, so it ends at 0 and not at Max.
      const std::int64_t X = *N < 0 ? 0 : (*N > Max ? Max : *N);
      P.write(&Object, RawPropertyValue(P.metaType(), X));
      return {};
    }
    case TPropertyKind::Int64: {
      // The one case that lets a QWORD through; the other numeric kinds refuse it whatever its
      // value.
      const auto N = NumberOf(V, true);
      if (!N) return Fail(QStringLiteral("a 64-bit decimal number"));
      // std::int64_t is long on some platforms, for which QVariant has no constructor; the cast
      // picks the type the property has.
      P.write(&Object, QVariant(static_cast<qlonglong>(*N)));
      return {};
    }
    case TPropertyKind::String:
      // A number is not turned into digits: a DWORD stored under a text property counts as a
      // mismatch.
      if (!IsText) return Fail(QStringLiteral("text"));
      P.write(&Object, QVariant(V.Str));
      return {};
    // Objects and flags have returned above. They are listed so that a compiler can warn when a
    // new kind has no case.
    case TPropertyKind::Object:
    case TPropertyKind::Flags:
    case TPropertyKind::Unsupported: break;
  }
  return {};
}
