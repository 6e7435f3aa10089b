#include "Various_utils.h"

#include "DelphiFormat.h"
#include "U_UnicodeUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

QString FormatByteSize(std::int64_t Size) {
  if (Size < 0) Size = 0;
  if (Size < 1024) return Fmt(QStringLiteral("%-4u %s"), Size, "b.");
  static const char* const kUnits[] = {"Kb.", "Mb.", "Gb.", "Tb."};
  double x = static_cast<double>(Size) / 1024.0;
  int unit = 0;
  while (x >= 1024.0 && unit < 3) {
    x /= 1024.0;
    ++unit;
  }
  // From 999.5 on three significant digits would need an exponent ("1E+003"),
  // so those take the whole-number form as well.
  if (x >= 999.5) return Fmt(QStringLiteral("%u %s"), static_cast<std::uint64_t>(x), kUnits[unit]);
  return Fmt(QStringLiteral("%.3g %s"), x, kUnits[unit]);
}

QString FormatMinutesSeconds(QChar Separator, TDateTime Time) {
  const std::int64_t secs = TimeOfDayMSecs(Time) / 1000;
  return Fmt(QStringLiteral("%.2d%s%.2d"), secs / 60, QString(Separator), secs % 60);
}

namespace {

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsRunChar(QChar c) { return IsAsciiDigit(c) || c == u' ' || c == u'\t'; }

// The next run of digits, blanks and tabs at or after i, as a number: blanks
// are dropped; a run holding a tab, an empty run or one too long for 64 bits
// counts as 0.
std::int64_t NextNumber(const QString& s, qsizetype& i) {
  while (i < s.size() && !IsRunChar(s[i])) ++i;
  std::int64_t n = 0;
  bool valid = true, any = false;
  for (; i < s.size() && IsRunChar(s[i]); ++i) {
    const QChar c = s[i];
    if (c == u' ') continue;
    if (c == u'\t' || n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      valid = false;
      continue;
    }
    n = n * 10 + (c.unicode() - u'0');
    any = true;
  }
  return valid && any ? n : 0;
}

}  // namespace

int CompareNumericText(const QString& A, const QString& B) {
  qsizetype ia = 0, ib = 0;
  for (;;) {
    const std::int64_t na = NextNumber(A, ia);
    const std::int64_t nb = NextNumber(B, ib);
    if (na != nb) return na < nb ? -1 : 1;
    if (ia >= A.size() && ib >= B.size()) return 0;
  }
}

QString TrimLow(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}

void CutLineAtBreak(QString& Text, const QString& BreakChars, int Preferred, QString& Head, int MaxLen) {
  if (Preferred < 1) Preferred = 1;
  const qsizetype len = Text.size();
  if (Preferred >= len) {
    Head = Text;
    Text.clear();
    return;
  }
  // Whole characters are compared: a break set of blank, tab, "-" and "." must
  // not match letters that merely share their low byte.
  auto isBreak = [&](qsizetype pos1) { return BreakChars.contains(Text[pos1 - 1]); };
  const qsizetype forwardLimit = std::min<qsizetype>(len, static_cast<qsizetype>(MaxLen) + 1);
  const qsizetype center = static_cast<qsizetype>(Preferred) + 1;
  qsizetype found = 0;
  if (center <= forwardLimit && isBreak(center)) found = center;
  for (qsizetype k = 1; found == 0; ++k) {
    const qsizetype fwd = center + k, back = center - k;
    const bool fwdOk = fwd <= forwardLimit, backOk = back >= 1;
    if (!fwdOk && !backOk) break;
    if (fwdOk && isBreak(fwd)) found = fwd;
    else if (backOk && isBreak(back)) found = back;
  }
  if (found > 0) {
    Head = TrimLow(Text.left(found));
    Text.remove(0, found);
  } else {
    Head = Text.left(Preferred) + QLatin1Char('-');
    Text.remove(0, Preferred);
  }
}

std::int64_t GetFreeDiskSpace(const QString& Path) {
  std::error_code ec;
  fs::path p = Path.isEmpty() ? fs::current_path(ec) : fs::path(QFile::encodeName(Path).toStdString());
  if (ec) return 0;
  p = fs::absolute(p, ec);
  if (ec) return 0;
  // A folder that is still to be made is measured on the nearest one that exists.
  while (!fs::exists(p, ec)) {
    if (!p.has_relative_path()) return 0;
    p = p.parent_path();
  }
  const fs::space_info si = fs::space(p, ec);
  if (ec || si.available == static_cast<std::uintmax_t>(-1)) return 0;
  return static_cast<std::int64_t>(
      std::min<std::uintmax_t>(si.available, static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())));
}

std::int64_t GetFileSize64(const QString& FileName) { return UnicodeFileSize(FileName); }

namespace {

std::mutex gLauncherLock;
TShellLauncher gLauncher;

bool XdgOpen(const QString& target) { return QProcess::startDetached(QStringLiteral("xdg-open"), {target}); }

bool Launch(const QString& target) {
  TShellLauncher l;
  {
    std::lock_guard lock(gLauncherLock);
    l = gLauncher;
  }
  return l ? l(target) : XdgOpen(target);
}

}  // namespace

void SetShellLauncher(TShellLauncher Launcher) {
  std::lock_guard lock(gLauncherLock);
  gLauncher = std::move(Launcher);
}

bool ShellOpenFile(const QString& FileName) {
  if (FileName.isEmpty()) return false;
  if (UnicodeFileExists(FileName) || UnicodeDirectoryExists(FileName))
    return Launch(QUrl::fromLocalFile(QFileInfo(FileName).absoluteFilePath()).toString(QUrl::FullyEncoded));
  const QUrl url(FileName, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().size() < 2) return false;  // neither a file nor an address
  return Launch(url.toString(QUrl::FullyEncoded));
}

bool ShellOpenWebAddress(const QString& Address) {
  const QUrl url(Address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return Launch(url.toString(QUrl::FullyEncoded));
}

QString GetMyDocumentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

bool IsSafeToDeleteTree(const QString& Path) {
  if (Path.trimmed().isEmpty()) return false;
  std::error_code ec;
  const auto resolve = [&ec](const fs::path& p) { return fs::weakly_canonical(fs::absolute(p, ec), ec); };
  const fs::path target = resolve(fs::path(QFile::encodeName(Path).toStdString()));
  if (ec || target.empty() || !target.has_relative_path()) return false;  // the root
  // True when `inner` is `outer` itself or lies somewhere below it.
  const auto contains = [](const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
      if (o->empty()) continue;  // the empty element of a trailing "/"
      if (i == inner.end() || *o != *i) return false;
    }
    return true;
  };
  const fs::path home = resolve(fs::path(QFile::encodeName(QDir::homePath()).toStdString()));
  if (ec || contains(target, home)) return false;
  const fs::path cwd = resolve(fs::current_path(ec));
  if (ec || contains(target, cwd)) return false;
  return true;
}

std::int64_t RoundHalfEven(double Value) {
  if (std::isnan(Value)) return 0;
  if (Value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (Value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  // nearbyint follows the rounding mode; the program never changes it from
  // to-nearest-even, but a library might, so it is set for the call.
  const int saved = std::fegetround();
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(Value);
  if (saved != FE_TONEAREST) std::fesetround(saved);
  return static_cast<std::int64_t>(r);
}
