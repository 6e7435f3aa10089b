/*
 * Turns version texts into packed integers, numbers and fixed pairs, and answers what is known of
 * a module by file name. SetFileName clears the cached values and runs LoadInfo, which takes the
 * compiled-in data for the running program or else searches a process-wide registry guarded by a
 * mutex. The getters go through EnsureLoaded first, and the numeric ones then parse the version
 * text afresh on each call. Libraries have to be registered before a lookup can find them; a
 * failed lookup leaves empty texts and zeros.
 */
#include "VersionInfo.h"

#include "VelmoraVersion.h"
#include "Lang_Names.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <mutex>

std::uint32_t PackVersionText(const QString& Text) {
  std::uint32_t Group[5] = {0, 0, 0, 0, 0};
  int Count = 0;
  QString Digits;
  for (qsizetype i = 0; i < Text.size() && Count < 5; ++i) {
    const QChar c = Text[i];
    if (c.isDigit() && c.unicode() < 128) Digits += c;
    if (c == u'.' || c == u',' || i == Text.size() - 1) {
      bool Ok = false;
      const uint V = Digits.toUInt(&Ok);
      Group[Count++] = Ok ? V : 0;
      Digits.clear();
    }
  }
  // The first group needs no mask, because the shift pushes everything above its low 8 bits out of
  // the 32-bit result.
  return (Group[0] << 24) | ((Group[1] & 255) << 16) | ((Group[2] & 63) << 10) | (Group[3] & 1023);
}

QString PackedVersionText(std::uint32_t P) {
  return QStringLiteral("%1.%2.%3.%4").arg(P >> 24).arg((P >> 16) & 255).arg((P >> 10) & 63).arg(P & 1023);
}

double VersionTextToFloat(const QString& Text) {
  // Versions are written with "." whatever the user's locale, so the C locale reads
  // them; the locale's separator plays no part.
  const QLocale C = QLocale::c();
  bool Ok = false;
  const double Whole = C.toDouble(Text.trimmed(), &Ok);
  if (Ok) return Whole;
  QString S = Text;
  const qsizetype Comma = S.indexOf(u',');
  // Only the first comma becomes a point, and this happens before the search for the decimal
  // point, so a comma can serve as one.
  if (Comma >= 0) S[Comma] = u'.';
  const qsizetype Point = S.indexOf(u'.');
  if (Point >= 0 && Point == S.size() - 1) S += u'0';
  QString Out;
  for (qsizetype i = 0; i < S.size(); ++i) {
    const QChar c = S[i];
    if (i == Point) {
      Out += u'.';
      continue;
    }
    if (c.isSpace() || c == u',' || c == u'.' || c.isLetter()) continue;
    Out += c;
  }
  const double V = C.toDouble(Out, &Ok);
  return Ok ? V : 0.0;
}

namespace {

// QCoreApplication knows the path only while an application object exists; before that, the /proc
// link of the running process supplies it.
QString ApplicationPath() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// Lock guards Modules, so hold it for every search or change. The constructor enters Qt first,
// with the version reported at run time by qVersion().
struct TRegistryOfModules {
  std::mutex Lock;
  std::vector<std::pair<QString, TModuleVersion>> Modules;
  TRegistryOfModules() {
    TModuleVersion Qt;
    Qt.FileVersion = Qt.ProductVersion = QString::fromLatin1(qVersion());
    Qt.ProductName = QStringLiteral("Qt");
    Modules.emplace_back(QStringLiteral("libQt6Core.so.6"), Qt);
  }
};

TRegistryOfModules& Modules() {
  // Built on first use, which lets a module register itself even during static initialisation.
  static TRegistryOfModules R;
  return R;
}

QString WithoutParentheses(QString S) {
  S.remove(u'(');
  S.remove(u')');
  return S;
}

// "2.1.0.1" as (major shl 16 or minor, release shl 16 or build).
std::pair<int, int> FixedNumbers(const QString& Version) {
  // The copy is needed because replace() edits the string in place.
  const QStringList G = QString(Version).replace(u',', u'.').split(u'.');
  auto N = [&](int i) { return i < G.size() ? G[i].trimmed().section(u' ', 0, 0).toInt() & 0xFFFF : 0; };
  return {(N(0) << 16) | N(1), (N(2) << 16) | N(3)};
}

}  // namespace

void RegisterModuleVersion(const QString& FileName, const TModuleVersion& Version) {
  auto& R = Modules();
  std::lock_guard G(R.Lock);
  for (auto& [Name, V] : R.Modules)
    if (Name == FileName) {
      // Replacing in place keeps the entry's position in the list.
      V = Version;
      return;
    }
  R.Modules.emplace_back(FileName, Version);
}

std::vector<std::pair<QString, QString>> RegisteredModuleVersions() {
  auto& R = Modules();
  std::lock_guard G(R.Lock);
  // The list is copied under the lock, so the caller can walk it while other threads register
  // modules.
  std::vector<std::pair<QString, QString>> Out;
  for (const auto& [Name, V] : R.Modules) Out.emplace_back(Name, V.FileVersion);
  return Out;
}

TModuleVersion TVersionInfo::ApplicationVersion() {
  TModuleVersion V;
  V.FileVersion = V.ProductVersion = QStringLiteral(VELMORA_VERSION_TEXT);
  V.CompanyName = QStringLiteral("Quarn");
  V.ProductName = V.InternalName = V.FileDescription = QStringLiteral("Velmora");
  V.OriginalFilename = QStringLiteral("velmora");
  return V;
}

void TVersionInfo::SetFileName(const QString& Value) {
  // LoadInfo only ever raises this flag. Without the reset, a name that is not found would still
  // count as loaded after an earlier success.
  FLoaded = false;
  FFileName = Value;
  FInfo = TModuleVersion{};
  FSize = 0;
  LoadInfo();
}

void TVersionInfo::UseApplicationFile() { SetFileName(ApplicationPath()); }

void TVersionInfo::LoadInfo() const {
  FInfo = TModuleVersion{};
  FSize = 0;
  if (FFileName.isEmpty()) return;
  const QFileInfo Fi(FFileName);
  const QString App = ApplicationPath();
  bool Found = false;
  // Canonical paths let a symbolic link to the program match too. The exists() test matters
  // because a missing file has an empty canonical path, which could equal another empty one.
  if (!App.isEmpty() && Fi.exists() && Fi.canonicalFilePath() == QFileInfo(App).canonicalFilePath()) {
    FInfo = ApplicationVersion();
    Found = true;
  } else {
    auto& R = Modules();
    std::lock_guard G(R.Lock);
    for (const auto& [Name, V] : R.Modules)
      if (Name == Fi.fileName()) {
        FInfo = V;
        Found = true;
        break;
      }
  }
  // FLoaded stays false here, so the next getter searches again and finds a module registered in
  // the meantime.
  if (!Found) return;
  FInfo.FileVersion = WithoutParentheses(FInfo.FileVersion);
  FInfo.ProductVersion = WithoutParentheses(FInfo.ProductVersion);
  FSize = Fi.exists() ? Fi.size() : 0;
  FLoaded = true;
}

bool TVersionInfo::InfoLoaded() const {
  EnsureLoaded();
  return FLoaded;
}
qint64 TVersionInfo::FileSize() const {
  EnsureLoaded();
  return FSize;
}
int TVersionInfo::TranslationValue() const {
  EnsureLoaded();
  // The code page is in the high word and the language in the low word: 1200 x 65536 + 0x0409 =
  // 78644233.
  return FLoaded ? (1200 << 16) | 0x0409 : 0;
}
int TVersionInfo::LanguageCount() const {
  EnsureLoaded();
  return FLoaded ? 1 : 0;
}
QString TVersionInfo::LanguageName() const {
  EnsureLoaded();
  if (!FLoaded) return QString();
  TLAnguage L;
  L.SetLanguageId(TranslationValue() & 0xFFFF);
  return L.GetName();
}
int TVersionInfo::FileMajorVersion() const { return FixedNumbers(FileVersion()).first; }
int TVersionInfo::FileMinorVersion() const { return FixedNumbers(FileVersion()).second; }
int TVersionInfo::ProductMajorVersion() const { return FixedNumbers(ProductVersion()).first; }
int TVersionInfo::ProductMinorVersion() const { return FixedNumbers(ProductVersion()).second; }

// The one path by which the text getters read FInfo: it loads first, then picks the member. The
// text is empty when nothing was found.
QString TVersionInfo::Field(QString TModuleVersion::*Member) const {
  EnsureLoaded();
  return FInfo.*Member;
}
QString TVersionInfo::Comments() const { return Field(&TModuleVersion::Comments); }
QString TVersionInfo::CompanyName() const { return Field(&TModuleVersion::CompanyName); }
QString TVersionInfo::FileDescription() const { return Field(&TModuleVersion::FileDescription); }
QString TVersionInfo::InternalName() const { return Field(&TModuleVersion::InternalName); }
QString TVersionInfo::LegalCopyright() const { return Field(&TModuleVersion::LegalCopyright); }
QString TVersionInfo::LegalTrademark() const { return Field(&TModuleVersion::LegalTrademark); }
QString TVersionInfo::OriginalFilename() const { return Field(&TModuleVersion::OriginalFilename); }
QString TVersionInfo::ProductName() const { return Field(&TModuleVersion::ProductName); }
QString TVersionInfo::FileVersion() const { return Field(&TModuleVersion::FileVersion); }
QString TVersionInfo::ProductVersion() const { return Field(&TModuleVersion::ProductVersion); }

double TVersionInfo::FileVersionFloat() const { return VersionTextToFloat(FileVersion()); }
double TVersionInfo::ProductVersionFloat() const { return VersionTextToFloat(ProductVersion()); }
// Unlike the float form, packed values sort in version order as long as each group fits its bits.
std::uint32_t TVersionInfo::FileVersionInt() const { return PackVersionText(FileVersion()); }
