#pragma once
// Type-safe formatting of the printf-like format strings the program uses in its
// log and user texts ("%s", "%d", "%.8x", "%0.3f", "%1:s", "%*d", "%%" ...).
// Format strings may come from language files, so a format that cannot be filled
// never leads to undefined behaviour: FormatDelphi throws EFormatError, and
// SafeFormat gives the format string back unchanged.

#include <QString>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class EFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One argument of a format: an integer (signed or unsigned), a floating-point
// number, a text or a pointer.
class TFmtArg {
public:
  using Value = std::variant<std::int64_t, std::uint64_t, double, QString, const void*>;

  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char>)
  TFmtArg(T v) : FValue(static_cast<std::int64_t>(v)), FNarrow(sizeof(T) <= 4) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  TFmtArg(T v) : FValue(static_cast<std::uint64_t>(v)) {}
  template <typename T>
    requires std::is_enum_v<T>
  TFmtArg(T v) : FValue(static_cast<std::int64_t>(v)), FNarrow(sizeof(T) <= 4) {}
  TFmtArg(bool v) : FValue(static_cast<std::int64_t>(v ? 1 : 0)) {}
  TFmtArg(char c) : FValue(QString(QChar(static_cast<unsigned char>(c)))) {}
  TFmtArg(double v) : FValue(v) {}
  TFmtArg(float v) : FValue(static_cast<double>(v)) {}
  TFmtArg(long double v) : FValue(static_cast<double>(v)) {}
  TFmtArg(const QString& s) : FValue(s) {}
  TFmtArg(QString&& s) : FValue(std::move(s)) {}
  TFmtArg(const char* s) : FValue(QString::fromUtf8(s ? s : "")) {}
  TFmtArg(const std::string& s) : FValue(QString::fromStdString(s)) {}
  TFmtArg(std::string_view s) : FValue(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))) {}
  TFmtArg(const void* p) : FValue(p) {}
  TFmtArg(std::nullptr_t) : FValue(static_cast<const void*>(nullptr)) {}

  const Value& value() const { return FValue; }
  bool isInteger() const { return FValue.index() <= 1; }
  bool isFloat() const { return FValue.index() == 2; }
  bool isString() const { return FValue.index() == 3; }
  bool isPointer() const { return FValue.index() == 4; }
  // A signed integer of 32 bits or fewer: "%x" and "%u" show a negative one in
  // 32 bits, as error codes such as 0x80004005 are meant to be read.
  bool isNarrow() const { return FNarrow; }

private:
  Value FValue;
  bool FNarrow = false;
};

using TFmtArgs = std::vector<TFmtArg>;

// Fills Fmt with Args. Throws EFormatError on an unknown type, a missing
// argument, a type mismatch or a lone "%".
QString FormatDelphi(const QString& Fmt, std::span<const TFmtArg> Args);

// As FormatDelphi, but a format that cannot be filled gives Fmt itself.
QString SafeFormat(const QString& Fmt, std::span<const TFmtArg> Args) noexcept;

// Convenience for code that builds its own messages.
template <typename... A>
QString Fmt(const QString& fmt, A&&... args) {
  const TFmtArg list[] = {TFmtArg(std::forward<A>(args))..., TFmtArg(0)};
  return SafeFormat(fmt, std::span<const TFmtArg>(list, sizeof...(A)));
}
