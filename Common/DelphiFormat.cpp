/*
 * Expands percent-style format strings against a list of typed arguments and checks each
 * argument's type before use. FormatDelphi scans the string once and gathers index, alignment,
 * width and precision into a Spec; formatOne turns that Spec and one argument into text, which the
 * scanner then pads. A single cursor, next, walks the arguments for stars, indexes and values
 * alike, so the order in which a specifier's parts are read decides which argument each one gets.
 * Errors leave through fail as EFormatError, and SafeFormat turns them back into the plain format
 * string.
 */
#include "DelphiFormat.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// In width and precision, -1 means "not given", which differs from 0: "%.0f" prints no decimals,
// while "%f" leaves -1 and gets two.
struct Spec {
  bool leftAlign = false;
  int width = -1;
  int precision = -1;
  QChar type;
};

// Being noreturn, it lets takeStar and formatOne end in a call to it without returning a value.
[[noreturn]] void fail(const char* why) { throw EFormatError(why); }

const TFmtArg& takeArg(std::span<const TFmtArg> args, std::size_t& next) {
  if (next >= args.size()) fail("missing argument");
  return args[next++];
}

// Accepts both integer alternatives of the variant, so an unsigned count can serve as a width as
// well as an int.
std::int64_t takeStar(std::span<const TFmtArg> args, std::size_t& next) {
  const TFmtArg& a = takeArg(args, next);
  if (const auto* v = std::get_if<std::int64_t>(&a.value())) {
    // Kept within int so that negating a width or precision can never overflow.
    if (*v > std::numeric_limits<int>::max() || *v < -std::numeric_limits<int>::max()) fail("width too large");
    return *v;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&a.value())) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) fail("width too large");
    return static_cast<std::int64_t>(*u);
  }
  fail("'*' needs an integer argument");
}

// Reads a run of ASCII digits; refuses absurd widths that would only waste memory.
int readNumber(const QString& f, qsizetype& i) {
  // The limit is tested after each digit, so n never passes 1000009 and cannot overflow. With no
  // digits at all the result is 0, which is why "%.f" means precision 0.
  std::int64_t n = 0;
  while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
    n = n * 10 + (f[i].unicode() - u'0');
    if (n > 100000) fail("number too large");
    ++i;
  }
  return static_cast<int>(n);
}

QString decimalSeparator() {
  const QString d = QLocale().decimalPoint();
  return d.isEmpty() ? QStringLiteral(".") : d;
}

// Has to be the last step on a number: the zero trimming and the splitting into whole and fraction
// look for a '.'.
QString withSeparator(QString s) {
  const QString sep = decimalSeparator();
  if (sep != QLatin1String(".")) s.replace(QLatin1Char('.'), sep);
  return s;
}

QString cFormat(const char* pattern, int prec, double v) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, pattern, prec, v);
  if (n < 0) fail("number cannot be formatted");
  // snprintf returns the full length without the terminator, so n equal to the buffer size already
  // means a cut text. The second call then gets n + 1 bytes.
  if (static_cast<std::size_t>(n) >= sizeof buf) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), pattern, prec, v);
    return QString::fromLatin1(big.c_str());
  }
  return QString::fromLatin1(buf);
}

// Exponent written as the program's texts expect it: "E+003" style, at least three digits.
QString exponentForm(double v, int digits, bool trimZeros) {
  // digits counts significant digits, but "%.*E" wants the digits after the point, hence the minus
  // one below. 1234.5 with three digits gives "1.23E+03" and ends as "1.23E+003".
  if (digits < 1) digits = 1;
  if (digits > 18) digits = 18;
  QString s = cFormat("%.*E", digits - 1, v);
  const qsizetype e = s.indexOf(QLatin1Char('E'));
  QString mant = s.left(e);
  QString exp = s.mid(e + 1);
  QChar sign = exp[0];
  QString num = exp.mid(1);
  while (num.size() < 3) num.prepend(QLatin1Char('0'));
  if (trimZeros && mant.contains(QLatin1Char('.'))) {
    while (mant.endsWith(QLatin1Char('0'))) mant.chop(1);
    if (mant.endsWith(QLatin1Char('.'))) mant.chop(1);
  }
  return withSeparator(mant) + QLatin1Char('E') + sign + num;
}

QString generalForm(double v, int prec) {
  // A precision outside 1 to 15 is replaced by 15, not moved to the nearest bound, so "%.0g"
  // prints up to 15 digits.
  if (prec < 1 || prec > 15) prec = 15;
  // Negative zero compares equal too, so it loses its sign here.
  if (v == 0) return QStringLiteral("0");
  // The decimal exponent is taken after rounding to prec digits, so 999.96 at
  // three digits counts as 1.00E+003 and is not printed as a four-digit "1000".
  const QString e = cFormat("%.*E", prec - 1, v);
  const int exp10 = e.mid(e.indexOf(QLatin1Char('E')) + 1).toInt();
  // Fixed notation covers exponents from -5 to prec - 1: at 15 digits 0.00001 stays fixed, and
  // 0.000001 becomes "1E-006".
  if (exp10 >= prec || exp10 < -5) return exponentForm(v, prec, true);
  // This many decimals keep prec significant digits. 12.5 at 15 digits has exponent 1, so 13
  // decimals are printed and the zeros trimmed to "12.5".
  QString s = cFormat("%.*f", std::max(0, prec - 1 - exp10), v);
  if (s.contains(QLatin1Char('.'))) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  }
  return withSeparator(s);
}

QString groupThousands(const QString& fixed) {
  qsizetype dot = fixed.indexOf(QLatin1Char('.'));
  QString intPart = dot < 0 ? fixed : fixed.left(dot);
  const QString frac = dot < 0 ? QString() : fixed.mid(dot + 1);
  QString sign;
  // The sign is set aside so that it is not counted as a digit; otherwise "-123456" would get a
  // separator right after the minus.
  if (intPart.startsWith(QLatin1Char('-'))) {
    sign = QStringLiteral("-");
    intPart.remove(0, 1);
  }
  QString sep = QLocale().groupSeparator();
  if (sep.isEmpty()) sep = QStringLiteral(",");
  QString out;
  const qsizetype n = intPart.size();
  for (qsizetype i = 0; i < n; ++i) {
    // Counts from the right: with seven digits a separator goes before positions 1 and 4, so
    // "1234567" becomes "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += intPart[i];
  }
  QString r = sign + out;
  if (!frac.isEmpty()) r += decimalSeparator() + frac;
  return r;
}

// Gives the text without padding; the width is left to the caller. The type letter is matched
// regardless of case, and a mismatched argument fails instead of being converted, so "%d" refuses
// a double.
QString formatOne(const Spec& sp, const TFmtArg& a) {
  const QChar t = sp.type.toLower();
  const auto& v = a.value();
  switch (t.unicode()) {
    case u'd':
    case u'u':
    case u'x': {
      if (!a.isInteger()) fail("integer expected");
      bool neg = false;
      std::uint64_t mag = 0;
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        if (t == u'd') {
          neg = *i < 0;
          // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
          // magnitude does not fit a signed integer.
          mag = neg ? (~static_cast<std::uint64_t>(*i) + 1) : static_cast<std::uint64_t>(*i);
        } else if (*i < 0 && a.isNarrow()) {
          // An int of -1 prints as FFFFFFFF with "%x"; a 64-bit -1 goes through the next branch
          // and prints sixteen F digits.
          mag = static_cast<std::uint32_t>(*i);
        } else {
          mag = static_cast<std::uint64_t>(*i);
        }
      } else {
        mag = std::get<std::uint64_t>(v);
      }
      QString digits = QString::number(mag, t == u'x' ? 16 : 10).toUpper();
      // For integers the precision is a minimum digit count that leaves out the sign: "%.3d" with
      // -7 gives "-007".
      if (sp.precision >= 0)
        while (digits.size() < sp.precision) digits.prepend(QLatin1Char('0'));
      return neg ? QStringLiteral("-") + digits : digits;
    }
    case u'e':
    case u'f':
    case u'g':
    case u'n': {
      if (!a.isFloat()) fail("floating-point number expected");
      const double d = std::get<double>(v);
      // NaN and infinity must be caught before the helpers below, which expect digits and an
      // exponent to take apart.
      if (std::isnan(d)) return QStringLiteral("NAN");
      if (std::isinf(d)) return d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
      // The precision of "%e" counts significant digits, so "%.3e" shows two decimals.
      if (t == u'e') return exponentForm(d, sp.precision < 0 ? 15 : sp.precision, false);
      if (t == u'g') return generalForm(d, sp.precision < 0 ? 15 : sp.precision);
      const int prec = sp.precision < 0 ? 2 : std::min(sp.precision, 18);
      const QString fixed = cFormat("%.*f", prec, d);
      return t == u'f' ? withSeparator(fixed) : groupThousands(fixed);
    }
    case u's': {
      if (!a.isString()) fail("text expected");
      const QString& s = std::get<QString>(v);
      // For text the precision is a maximum length: "%.3s" cuts "abcdef" to "abc".
      return sp.precision >= 0 && sp.precision < s.size() ? s.left(sp.precision) : s;
    }
    case u'p': {
      if (!a.isPointer()) fail("pointer expected");
      const auto p = reinterpret_cast<std::uintptr_t>(std::get<const void*>(v));
      return QString::number(static_cast<qulonglong>(p), 16).toUpper().rightJustified(
          static_cast<qsizetype>(sizeof(void*) * 2), QLatin1Char('0'));
    }
    default:
      fail("unknown format type");
  }
}

}  // namespace

// The parts of a specifier are recognised in one fixed order: index, '-', width, precision, type.
// A character out of place is taken as the type, so "%5-d" ends in an error.
QString FormatDelphi(const QString& f, std::span<const TFmtArg> args) {
  QString out;
  out.reserve(f.size() + 16);
  std::size_t next = 0;
  qsizetype i = 0;
  const qsizetype n = f.size();
  while (i < n) {
    const QChar c = f[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) fail("lone '%' at the end");
    if (f[i] == u'%') {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    Spec sp;
    // Optional index: digits or '*' followed by ':'.
    {
      // A run of digits may be an index or a width, so j looks ahead and i moves only when ':'
      // follows. For "%5d" i stays put and the 5 is read again as the width.
      qsizetype j = i;
      std::int64_t idx = -1;
      if (j < n && f[j] == u'*') {
        std::size_t probe = next;
        if (j + 1 < n && f[j + 1] == u':') {
          idx = takeStar(args, probe);
          if (idx < 0) fail("negative argument index");
          next = probe;
          i = j + 2;
        }
      } else if (j < n && f[j] >= u'0' && f[j] <= u'9') {
        const int num = readNumber(f, j);
        if (j < n && f[j] == u':') {
          idx = num;
          i = j + 1;
        }
      }
      if (idx >= 0) {
        if (static_cast<std::uint64_t>(idx) >= args.size()) fail("argument index out of range");
        // The index is zero-based and moves the cursor for the specifiers that follow too: "%1:s
        // %s" uses arguments 1 and 2.
        next = static_cast<std::size_t>(idx);
      }
    }
    if (i < n && f[i] == u'-') {
      sp.leftAlign = true;
      ++i;
    }
    if (i < n && f[i] == u'*') {
      std::int64_t w = takeStar(args, next);
      // A negative width from an argument means left alignment: "%*s" with -5 and "ab" gives "ab"
      // and three blanks.
      if (w < 0) {
        sp.leftAlign = true;
        w = -w;
      }
      if (w > 100000) fail("width too large");
      sp.width = static_cast<int>(w);
      ++i;
    } else if (i < n && f[i] >= u'0' && f[i] <= u'9') {
      sp.width = readNumber(f, i);
    }
    if (i < n && f[i] == u'.') {
      ++i;
      if (i < n && f[i] == u'*') {
        const std::int64_t p = takeStar(args, next);
        if (p > 100000) fail("precision too large");
        sp.precision = p < 0 ? -1 : static_cast<int>(p);
        ++i;
      } else {
        sp.precision = readNumber(f, i);
      }
    }
    if (i >= n) fail("format ends inside a specifier");
    sp.type = f[i++];
    // The value is taken after any starred width and precision, so "%*.*f" consumes width,
    // precision and number in that order.
    const QString text = formatOne(sp, takeArg(args, next));
    // The width is a minimum; longer text is added uncut.
    if (sp.width > text.size()) {
      const QString pad(sp.width - text.size(), QLatin1Char(' '));
      out += sp.leftAlign ? text + pad : pad + text;
    } else {
      out += text;
    }
  }
  return out;
}

QString SafeFormat(const QString& f, std::span<const TFmtArg> args) noexcept {
  try {
    // An exception leaving a noexcept function would end the program, so the handler catches every
    // type and not just EFormatError.
    return FormatDelphi(f, args);
  } catch (...) {
    return f;
  }
}
