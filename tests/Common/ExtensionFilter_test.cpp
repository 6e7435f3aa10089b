/*
 * Checks a registry of file extensions and the file dialog filter texts built from it. AddGroup
 * and AddExtension fill a TExtensionFilter, BuildFilter turns it into caption and pattern pairs
 * separated by |, and ToQtNameFilters converts such a text into the list form Qt uses. The media
 * and subtitle functions fill and build two ready-made registries. IsKnownFile and MatchExtension
 * go the other way and check a file name against the registry, or an extension against a pattern.
 */
#include "ExtensionFilter.h"

#include <gtest/gtest.h>

namespace {

const char* const MediaFilter =
    "All supported files|*.3gp; *.avi; *.Divx; *.dvr-ms; *.m4a; *.mkv; *.mov; *.mp4; *.mpeg; *.mpg; *.ps; "
    "*.tivo; *.ts; *.vob; *.wmv; *.xvid|Audio Video Interleave files (*.avi)|*.avi|Digital Video Recorder "
    "(*.dvr-ms; *.tivo)|*.dvr-ms; *.tivo|DVB (Sat) packetized MPEG (*.ps; *.ts)|*.ps; *.ts|DVD Packetized MPEG "
    "(*.vob)|*.vob|Matroska (*.mkv)|*.mkv|Quicktime (*.3gp; *.m4a; *.mov; *.mp4)|*.3gp; *.m4a; *.mov; *.mp4|Raw "
    "MPEG (*.mpeg; *.mpg)|*.mpeg; *.mpg|Windows Media (*.wmv)|*.wmv|Xvid (*.Divx; *.xvid)|*.Divx; *.xvid|Any "
    "file (*.*)|*.*";
// idx and sub have the same caption but stay two items, told apart by the pattern added to the
// caption.
const char* const SubtitleFilter =
    "All supported files|*.idx; *.srt; *.sub|DVD Subtitle (*.idx)|*.idx|DVD Subtitle (*.sub)|*.sub|SubRip "
    "(*.srt)|*.srt|Any file (*.*)|*.*";

TEST(ExtensionFilter, TheMainWindowsFilters) {
  TExtensionFilter media, subtitles;
  FillMediaExtensions(media, nullptr);
  FillSubtitleExtensions(subtitles, nullptr);
  EXPECT_EQ(BuildMediaFilter(media), QString::fromLatin1(MediaFilter));
  EXPECT_EQ(BuildSubtitleFilter(subtitles), QString::fromLatin1(SubtitleFilter));

  // Texts pass through the translation; filling again starts afresh.
  FillSubtitleExtensions(subtitles, [](const QString& s) { return s == u"SubRip" ? QStringLiteral("Sous-titres") : s; });
  EXPECT_EQ(subtitles.Entries().size(), 3u);
  EXPECT_TRUE(BuildSubtitleFilter(subtitles).contains(u"|Sous-titres (*.srt)|*.srt|"));
}

TEST(ExtensionFilter, QtNameFilters) {
  TExtensionFilter media, subtitles;
  FillMediaExtensions(media, nullptr);
  FillSubtitleExtensions(subtitles, nullptr);
  const QStringList m = ToQtNameFilters(BuildMediaFilter(media));
  // Nine group items between the all-supported and the any-file item.
  ASSERT_EQ(m.size(), 11);
  EXPECT_EQ(m[0], u"All supported files (*.3gp *.avi *.Divx *.dvr-ms *.m4a *.mkv *.mov *.mp4 *.mpeg *.mpg *.ps "
                  u"*.tivo *.ts *.vob *.wmv *.xvid)");
  // The closing parentheses with the patterns are rewritten with spaces, while (Sat) in the middle
  // of the caption stays.
  EXPECT_EQ(m[3], u"DVB (Sat) packetized MPEG (*.ps *.ts)");
  EXPECT_EQ(m[10], u"Any file (*.*)");
  EXPECT_EQ(ToQtNameFilters(BuildSubtitleFilter(subtitles)),
            QStringList({"All supported files (*.idx *.srt *.sub)", "DVD Subtitle (*.idx)", "DVD Subtitle (*.sub)",
                         "SubRip (*.srt)", "Any file (*.*)"}));
  // Without the patterns in the captions they are added once.
  EXPECT_EQ(ToQtNameFilters(subtitles.BuildFilter(0, 1, 1, 0)), QStringList({"All supported files (*.idx *.srt *.sub)",
                                                                               "DVD Subtitle (*.idx)", "DVD Subtitle (*.sub)",
                                                                               "SubRip (*.srt)"}));
  EXPECT_TRUE(ToQtNameFilters(QString()).isEmpty());
}

// A small registry: two groups (one with a key), an entry without a group and one
// of kind 0 (every kind), added out of order.
struct SmallRegistry : TExtensionFilter {
  SmallRegistry() {
    TExtensiongroup* video = AddGroup("Video", 0);
    TExtensiongroup* text = AddGroup("Text", 7);
    // The last argument of AddExtension says whether an existing extension is replaced; with false
    // the second avi leaves AVI, its case and its empty description alone.
    AddExtension("mkv", "Matroska", 2, video, false);
    AddExtension("AVI", "", 2, video, false);
    AddExtension("srt", "SubRip", 8, text, false);
    AddExtension("txt", "", 8, nullptr, false);
    AddExtension("bin", "Raw", 0, nullptr, false);
    AddExtension("avi", "again", 2, video, false);  // a duplicate: ignored
  }
};

TEST(ExtensionFilter, BuildFilterTable) {
  SmallRegistry r;
  struct Row {
    // 0 filters nothing. With another mask the entry's kind has to match, but an entry of kind 0
    // passes too, so 2 gives the Video group and bin.
    std::uint8_t kindMask;
    // 0 keeps insertion order, 1 sorts both captions and patterns, 2 sorts captions and leaves
    // patterns, 3 sorts patterns and leaves captions.
    int sortMode;
    // Bits that add up: 1 puts an all-supported item first, 2 an any-file item last, 4 makes one
    // item per group, 8 appends the patterns to the captions.
    std::uint8_t flags;
    // 0 selects no particular group. Another value picks the group with that key and drops
    // ungrouped entries, so an unused key such as 99 gives an empty text.
    int groupKey;
    const char* expected;
  };
  const Row rows[] = {
      // One item per extension, in insertion order; captions from the description,
      // else the group's name, else the extension.
      {0, 0, 0, 0, "Matroska|*.mkv|Video|*.AVI|SubRip|*.srt|txt files|*.txt|Raw|*.bin"},
      {0, 1, 0, 0, "Matroska|*.mkv|Raw|*.bin|SubRip|*.srt|txt files|*.txt|Video|*.AVI"},
      {0, 2, 1, 0, "All supported files|*.mkv; *.AVI; *.srt; *.txt; *.bin|Matroska|*.mkv|Raw|*.bin|SubRip|*.srt|"
                   "txt files|*.txt|Video|*.AVI"},
      {0, 3, 1, 0, "All supported files|*.AVI; *.bin; *.mkv; *.srt; *.txt|Matroska|*.mkv|Video|*.AVI|SubRip|*.srt|"
                   "txt files|*.txt|Raw|*.bin"},
      // Groups, then the entries without a group.
      {0, 0, 4, 0, "Video|*.mkv; *.AVI|Text|*.srt|txt files|*.txt|Raw|*.bin"},
      {0, 1, 4 | 8, 0, "Raw (*.bin)|*.bin|Text (*.srt)|*.srt|txt files (*.txt)|*.txt|Video (*.AVI; *.mkv)|*.AVI; *.mkv"},
      {0, 3, 4 | 2, 0, "Video|*.AVI; *.mkv|Text|*.srt|txt files|*.txt|Raw|*.bin|Any files|*.*"},
      // A group key: that group only, no ungrouped entries.
      {0, 0, 1 | 4 | 8, 7, "All supported files|*.srt|Text (*.srt)|*.srt"},
      {0, 0, 4, 99, ""},
      // Kind 8 keeps the kind-8 entries and the one of kind 0.
      {8, 1, 1 | 2, 0, "All supported files|*.bin; *.srt; *.txt|Raw|*.bin|SubRip|*.srt|txt files|*.txt|Any files|*.*"},
      {2, 0, 4, 0, "Video|*.mkv; *.AVI|Raw|*.bin"},
      {0, 0, 2 | 8, 0, "Matroska (*.mkv)|*.mkv|Video (*.AVI)|*.AVI|SubRip (*.srt)|*.srt|txt files (*.txt)|*.txt|"
                       "Raw (*.bin)|*.bin|Any files (*.*)|*.*"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(r.BuildFilter(row.kindMask, row.sortMode, row.flags, row.groupKey), QString::fromLatin1(row.expected))
        << int(row.kindMask) << " " << row.sortMode << " " << int(row.flags) << " " << row.groupKey;

  // Nothing registered: nothing but the any-file item, and an empty text without it.
  TExtensionFilter empty;
  // The all-supported item is left out when it would have no patterns; 15 below adds the any-file
  // bit 2, which needs no entries.
  EXPECT_EQ(empty.BuildFilter(0, 1, 1 | 4 | 8, 0), QString());
  EXPECT_EQ(empty.BuildFilter(0, 1, 15, 0), u"Any files (*.*)|*.*");
  // A caption holding "%" is text, not a format.
  empty.AllSupportedCaption = "100% %s";
  empty.AddExtension("ts", "%d%s", 1, nullptr, false);
  EXPECT_EQ(empty.BuildFilter(0, 1, 1 | 8, 0), u"100% %s|*.ts|%d%s (*.ts)|*.ts");
}

TEST(ExtensionFilter, KnownFilesAndMatching) {
  TExtensionFilter media;
  FillMediaExtensions(media, nullptr);
  // What counts is the text after the last dot of the last path part: /a.avi/README has none, and
  // movie. has an empty one.
  const std::pair<const char*, bool> files[] = {
      {"MOVIE.AVI", true},      {"archive.tar.avi", true}, {"README", false}, {"movie.", false},
      {"/a.b/README", false},   {"/films/x.Mkv", true},    {"clip.DIVX", true}, {"x.avi.txt", false},
      {"/a.avi/README", false}, {"", false},
  };
  for (const auto& [name, known] : files) EXPECT_EQ(media.IsKnownFile(QString::fromUtf8(name)), known) << name;

  // A ? stands for one character and a * for at least one, so mp* takes mpeg but not mp, and *
  // does not match an empty text.
  const std::tuple<const char*, const char*, bool> matches[] = {
      {"mp4", "mp?", true}, {"mp", "mp*", false}, {"mpeg", "mp*", true}, {"MPG", "mpg", true},
      {"mpg", "mpgx", false}, {"mpgx", "mpg", false}, {"", "", true}, {"", "*", false}, {"x", "*", true},
      {"ΜΑΣ", "μας", true},  // case folding: the final sigma is a sigma
  };
  for (const auto& [text, pattern, result] : matches)
    EXPECT_EQ(MatchExtension(QString::fromUtf8(text), QString::fromUtf8(pattern)), result) << text << " " << pattern;
}

TEST(ExtensionFilter, ReplaceAndGroups) {
  TExtensionFilter f;
  TExtensiongroup* a = f.AddGroup("Video", 0);
  f.AddExtension("avi", "first", 1, a, false);
  // Without the replace flag an extension that is already there, in whatever case, keeps its old
  // entry; with it, spelling, description, kind and group are overwritten, here clearing the
  // group.
  f.AddExtension("AVI", "second", 2, nullptr, false);
  ASSERT_EQ(f.Entries().size(), 1u);
  EXPECT_EQ(f.Entries()[0]->Description, u"first");
  f.AddExtension("AVI", "second", 2, nullptr, true);
  ASSERT_EQ(f.Entries().size(), 1u);
  EXPECT_EQ(f.Entries()[0]->Ext, u"AVI");
  EXPECT_EQ(f.Entries()[0]->Description, u"second");
  EXPECT_EQ(f.Entries()[0]->Kind, 2);
  EXPECT_EQ(f.Entries()[0]->Group, nullptr);
  // An empty extension is ignored even with the replace flag.
  f.AddExtension("", "nothing", 1, nullptr, true);
  EXPECT_EQ(f.Entries().size(), 1u);

  // Found by name regardless of case, then by key; either way it takes the new name and key.
  EXPECT_EQ(f.AddGroup("VIDEO", 5), a);
  EXPECT_EQ(a->Name, u"VIDEO");
  EXPECT_EQ(a->Key, 5);
  // No group is called Films, so it is the key 5 that finds this one.
  EXPECT_EQ(f.AddGroup("Films", 5), a);
  EXPECT_EQ(a->Name, u"Films");
  TExtensiongroup* b = f.AddGroup("Other", 0);
  EXPECT_NE(b, a);
  EXPECT_EQ(f.Groups().size(), 2u);
  EXPECT_EQ(f.CompareExtensions("Mkv", "mKV"), 0);
  EXPECT_LT(f.CompareExtensions("avi", "MKV"), 0);
  f.Clear();
  EXPECT_TRUE(f.Groups().empty());
  EXPECT_TRUE(f.Entries().empty());
}

}  // namespace
