/*
 * Keeps a registry of file extensions with optional groups, turns it into the pipe-separated
 * filter text of open dialogs, and tests file names against it. The fill functions clear the
 * registry and load fixed rows through AddGroup and AddExtension; BuildFilter then selects, sorts
 * and joins the entries, and ToQtNameFilters rewrites that text for Qt dialogs. Entries hold raw
 * pointers to groups that the registry owns, so the two lists are cleared together. Insertion
 * order is kept and shows in the output wherever no sorting is asked for.
 */
#include "ExtensionFilter.h"

#include <algorithm>

namespace {

// Covers the kind bits 1, 2, 4 and 8. It stands in for a zero mask, so an entry whose only bit
// lies higher would be missed by "every kind".
constexpr std::uint8_t EveryKind = 15;

struct TFilterItem {
  QString Caption;
  QString Patterns;
};

int CompareFolded(const QString& A, const QString& B) {
  return QString::compare(A.toCaseFolded(), B.toCaseFolded(), Qt::CaseSensitive);
}

QString JoinPatterns(const QStringList& Exts) {
  QStringList P;
  P.reserve(Exts.size());
  for (const QString& E : Exts) P << QStringLiteral("*.") + E;
  return P.join(QStringLiteral("; "));
}

}  // namespace

bool MatchExtension(QStringView Text, QStringView Pattern) {
  const QString T = Text.toString().toCaseFolded();
  const QString P = Pattern.toString().toCaseFolded();
  for (qsizetype I = 0;; ++I) {
    // The end of the pattern is tested before P is read, and the end of the text before T is read,
    // so neither index runs past its string.
    if (I == P.size()) return I == T.size();
    // "*" ends the comparison, and anything behind it in the pattern is ignored. It needs at least
    // one character left: "mp*" matches "mp4" but not "mp".
    if (P[I] == u'*') return I < T.size();
    if (I == T.size()) return false;
    if (P[I] != u'?' && P[I] != T[I]) return false;
  }
}

TExtensionFilter::TExtensionFilter()
    : AllSupportedCaption(QStringLiteral("All supported files")), AnyFileCaption(QStringLiteral("Any files")) {}

TExtensionFilter::~TExtensionFilter() = default;

// Group pointers obtained from AddGroup are invalid after this.
void TExtensionFilter::Clear() {
  FEntries.clear();
  FGroups.clear();
}

int TExtensionFilter::CompareExtensions(const QString& A, const QString& B) const { return CompareFolded(A, B); }

TExtensiongroup* TExtensionFilter::AddGroup(const QString& Name, int Key) {
  TExtensiongroup* G = nullptr;
  if (Key != 0)
    for (const auto& X : FGroups)
      if (X->Key == Key) {
        G = X.get();
        break;
      }
  // A group found by name also takes the new key below, so adding a keyed group's name again with
  // key 0 removes its key.
  if (!G)
    for (const auto& X : FGroups)
      if (CompareFolded(X->Name, Name) == 0) {
        G = X.get();
        break;
      }
  // Each group has its own allocation, so growth of the vector leaves the returned pointer and the
  // entries' Group pointers valid.
  if (!G) G = FGroups.emplace_back(std::make_unique<TExtensiongroup>()).get();
  G->Name = Name;
  G->Key = Key;
  return G;
}

void TExtensionFilter::AddExtension(const QString& Ext, const QString& Description, std::uint8_t Kind,
                                    TExtensiongroup* Group, bool Replace) {
  if (Ext.isEmpty()) return;
  TExtensionEntry* E = nullptr;
  for (const auto& X : FEntries)
    if (CompareExtensions(X->Ext, Ext) == 0) {
      // Without Replace the first registration wins. With it the entry keeps its place in the list
      // but takes the new spelling, description, kind and group.
      if (!Replace) return;
      E = X.get();
      break;
    }
  if (!E) E = FEntries.emplace_back(std::make_unique<TExtensionEntry>()).get();
  E->Ext = Ext;
  E->Description = Description;
  E->Kind = Kind;
  E->Group = Group;
}

QString TExtensionFilter::BuildFilter(std::uint8_t KindMask, int SortMode, std::uint8_t Flags, int GroupKey) const {
  const std::uint8_t Mask = KindMask == 0 ? EveryKind : KindMask;
  const bool SortItems = SortMode == 1 || SortMode == 2;
  const bool SortLists = SortMode == 1 || SortMode == 3;
  const bool WithAll = Flags & ffAllSupported;
  // Kind 0 passes any mask; otherwise one shared bit is enough. Mask 2 selects an entry of kind 6
  // but not one of kind 8.
  const auto Selected = [Mask](const TExtensionEntry& E) { return E.Kind == 0 || (E.Kind & Mask) != 0; };
  // A sorted list of extensions holds each one once.
  const auto Prepare = [&](QStringList& L) {
    if (!SortLists) return;
    // Sorting comes first because std::unique drops only neighbouring duplicates. The stable sort
    // makes the earliest added spelling the one that stays.
    std::stable_sort(L.begin(), L.end(), [&](const QString& A, const QString& B) { return CompareExtensions(A, B) < 0; });
    L.erase(std::unique(L.begin(), L.end(), [&](const QString& A, const QString& B) { return CompareExtensions(A, B) == 0; }),
            L.end());
  };
  // Falls back from the description to the group's name and then to the extension itself, as in
  // "mkv files".
  const auto CaptionOf = [](const TExtensionEntry& E) {
    if (!E.Description.isEmpty()) return E.Description;
    if (E.Group && !E.Group->Name.isEmpty()) return E.Group->Name;
    return E.Ext + QStringLiteral(" files");
  };

  std::vector<TFilterItem> Items;
  QStringList All;
  if (Flags & ffByGroup) {
    for (const auto& G : FGroups) {
      if (GroupKey != 0 && G->Key != GroupKey) continue;
      QStringList Exts;
      for (const auto& E : FEntries)
        if (E->Group == G.get() && Selected(*E)) Exts << E->Ext;
      // A group without a selected extension would give an item with no pattern, so it is left
      // out.
      if (Exts.isEmpty()) continue;
      if (WithAll) All << Exts;
      Prepare(Exts);
      Items.push_back({G->Name, JoinPatterns(Exts)});
    }
    // Entries without a group get an item each, but only when no particular group was asked for.
    if (GroupKey == 0)
      for (const auto& E : FEntries) {
        if (E->Group || !Selected(*E)) continue;
        if (WithAll) All << E->Ext;
        Items.push_back({CaptionOf(*E), QStringLiteral("*.") + E->Ext});
      }
  } else {
    // GroupKey has no effect on this path, which lists single extensions.
    for (const auto& E : FEntries) {
      if (!Selected(*E)) continue;
      if (WithAll) All << E->Ext;
      Items.push_back({CaptionOf(*E), QStringLiteral("*.") + E->Ext});
    }
  }
  if (SortItems)
    // Equal captions are all kept, in the order of their patterns.
    std::stable_sort(Items.begin(), Items.end(), [](const TFilterItem& A, const TFilterItem& B) {
      const int C = CompareFolded(A.Caption, B.Caption);
      return C != 0 ? C < 0 : CompareFolded(A.Patterns, B.Patterns) < 0;
    });

  QString Result;
  Prepare(All);
  // Uses the list after Prepare, so with list sorting on an extension appears once here.
  if (WithAll && !All.isEmpty()) Result += AllSupportedCaption + u'|' + JoinPatterns(All) + u'|';
  const bool ShowPatterns = Flags & ffShowPatterns;
  for (const TFilterItem& I : Items) {
    Result += I.Caption;
    if (ShowPatterns) Result += QStringLiteral(" (") + I.Patterns + u')';
    Result += u'|' + I.Patterns + u'|';
  }
  if (Flags & ffAnyFile) {
    Result += AnyFileCaption;
    if (ShowPatterns) Result += QStringLiteral(" (*.*)");
    Result += QStringLiteral("|*.*|");
  }
  // Each item is written with a closing '|', and the last one must go: "Matroska|*.mkv|" becomes
  // "Matroska|*.mkv".
  if (!Result.isEmpty()) Result.chop(1);
  return Result;
}

bool TExtensionFilter::IsKnownFile(const QString& FileName) const {
  // Cutting off the directory first keeps a point in a folder name from counting: "/data.d/readme"
  // has no extension. Without a slash, lastIndexOf gives -1 and the whole name is kept.
  const QStringView Name = QStringView(FileName).mid(FileName.lastIndexOf(u'/') + 1);
  const qsizetype Dot = Name.lastIndexOf(u'.');
  if (Dot < 0) return false;
  const QStringView Ext = Name.mid(Dot + 1);
  // The stored extensions act as patterns here, so wildcards in them apply, and entries of every
  // kind are tried.
  return std::any_of(FEntries.begin(), FEntries.end(), [&](const auto& E) { return MatchExtension(Ext, E->Ext); });
}

namespace {

struct TRegistryRow {
  const char* Group;
  std::vector<std::pair<const char*, const char*>> Extensions;  // extension, description
  std::uint8_t Kind;
};

// An empty Translate leaves the texts as they are in the rows.
void Fill(TExtensionFilter& Filter, const TTranslateText& Translate, const std::vector<TRegistryRow>& Rows) {
  const auto Tr = [&](const char* S) {
    const QString T = QString::fromUtf8(S);
    return Translate ? Translate(T) : T;
  };
  Filter.Clear();
  Filter.AllSupportedCaption = Tr("All supported files");
  Filter.AnyFileCaption = Tr("Any file");
  for (const TRegistryRow& R : Rows) {
    // With key 0 the group is looked up by its translated name, so two rows whose names translate
    // to the same text share one group.
    TExtensiongroup* G = Filter.AddGroup(Tr(R.Group), 0);
    for (const auto& [Ext, Description] : R.Extensions)
      Filter.AddExtension(QString::fromLatin1(Ext), Tr(Description), R.Kind, G, false);
  }
}

}  // namespace

// These rows carry kind 6, bits 2 and 4, so a mask with either bit selects them; the subtitle rows
// use bit 8 and share none with them.
void FillMediaExtensions(TExtensionFilter& Filter, const TTranslateText& Translate) {
  Fill(Filter, Translate,
       {
           {"Audio Video Interleave files", {{"avi", "Windows AVI"}}, 6},
           {"DVB (Sat) packetized MPEG", {{"ps", "DVB MPEG PS"}, {"ts", "DVB MPEG TS"}}, 6},
           {"DVD Packetized MPEG", {{"vob", "DVD VOB"}}, 6},
           {"Matroska", {{"mkv", "Matroska"}}, 6},
           {"Raw MPEG", {{"mpeg", "MPEG"}, {"mpg", "MPEG"}}, 6},
           {"Quicktime", {{"mov", "Quicktime"}, {"mp4", "Quicktime"}, {"m4a", "Quicktime"}, {"3gp", "Quicktime"}}, 6},
           {"Windows Media", {{"wmv", "Windows Media Video"}}, 6},
           {"Digital Video Recorder",
            {{"dvr-ms", "Microsoft Digital Video"}, {"tivo", "TiVo (experimental support)"}},
            6},
           {"Xvid", {{"xvid", "Xvid"}, {"Divx", "Xvid"}}, 6},
       });
}

void FillSubtitleExtensions(TExtensionFilter& Filter, const TTranslateText& Translate) {
  Fill(Filter, Translate,
       {
           {"Text-based subtitles", {{"srt", "SubRip"}}, 8},
           {"Image-based subtitles", {{"sub", "DVD Subtitle"}, {"idx", "DVD Subtitle"}}, 8},
       });
}

QString BuildMediaFilter(const TExtensionFilter& Filter) {
  return Filter.BuildFilter(0, 1,
                            TExtensionFilter::ffAllSupported | TExtensionFilter::ffAnyFile |
                                TExtensionFilter::ffByGroup | TExtensionFilter::ffShowPatterns,
                            0);
}

// Without grouping each extension has its own item. The two captioned "DVD Subtitle" both stay,
// "*.idx" before "*.sub", as equal captions are ordered by pattern.
QString BuildSubtitleFilter(const TExtensionFilter& Filter) {
  return Filter.BuildFilter(
      0, 1, TExtensionFilter::ffAllSupported | TExtensionFilter::ffAnyFile | TExtensionFilter::ffShowPatterns, 0);
}

QStringList ToQtNameFilters(const QString& Filter) {
  QStringList Result;
  if (Filter.isEmpty()) return Result;
  const QStringList Parts = Filter.split(u'|');
  // Parts come in pairs of caption and patterns; an unpaired last part is ignored.
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
    QString Caption = Parts[I];
    const QString& Patterns = Parts[I + 1];
    const QString Shown = QStringLiteral(" (") + Patterns + u')';
    // Removes the pattern list a caption already shows, so it does not appear twice: "MPEG
    // (*.mpeg; *.mpg)" with the same patterns becomes "MPEG (*.mpeg *.mpg)".
    if (Caption.endsWith(Shown)) Caption.chop(Shown.size());
    QStringList List = Patterns.split(u';', Qt::SkipEmptyParts);
    // Splitting at ';' leaves the blank that JoinPatterns puts after it, which would otherwise
    // double the blanks in the joined list.
    for (QString& P : List) P = P.trimmed();
    Result << Caption + QStringLiteral(" (") + List.join(u' ') + u')';
  }
  return Result;
}
